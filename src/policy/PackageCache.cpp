/*
 * Answers which package owns an executable path, caching each answer in a map under one Mutex. The
 * first query for a path calls lookup(), which uses rpm when the dpkg database directory is absent
 * and dpkg-query otherwise, also trying the alias without /usr, and takes the first owning package
 * from the output. Both tools run through runCapture(), which spawns them directly with stdout on
 * a pipe and a ten-second limit.
 */
#include "PackageCache.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

extern char **environ;

PackageCache &PackageCache::instance() {
  static PackageCache cache;
  return cache;
}

PackageCache::PackageCache() {
  struct stat st;
  // Checked once: without the dpkg database directory every lookup goes to rpm.
  dpkgMissing = stat("/var/lib/dpkg/info", &st) != 0;
}

const char *PackageCache::packageFile(const char *path) {
  // A null path is treated as the empty path, cached with the answer "".
  if (!path) path = "";
  // The whole lookup under the lock, the package manager's run included:
  // a path is asked of it once however many threads want it.
  mutex.lock("packageFile", __LINE__);
  const char *answer;
  try {
    auto it = packages.find(path);
    // Cached even when "", so a path no package owns runs the package manager only once.
    if (it == packages.end()) it = packages.emplace(path, lookup(path)).first;
    // Stays valid after unlocking because std::map never moves its nodes and entries are never
    // erased.
    answer = it->second.c_str();
  } catch (const std::bad_alloc &) {
    // Out of memory the package is unknown, as for a path no package owns.
    answer = "";
  } catch (...) {
    // Released before rethrowing so later callers are not blocked forever.
    mutex.unlock("packageFile", __LINE__);
    throw;
  }
  mutex.unlock("packageFile", __LINE__);
  return answer;
}

std::string PackageCache::dpkgPattern(const std::string &path) {
  std::string out;
  for (char c : path) {
    // Example: "/opt/a[1]" becomes "/opt/a\[1\]", which dpkg-query matches literally.
    if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

std::string PackageCache::parseDpkgLine(const std::string &line, const std::string &path) {
  // "diversion by X from: PATH" and "diversion by X to: PATH" name no owner.
  if (line.rfind("diversion by ", 0) == 0) return "";
  std::string tail = ": " + path;
  // The line must end with ": " plus exactly this path, with text before it; a line for another
  // path yields "".
  if (line.size() <= tail.size() || line.compare(line.size() - tail.size(), tail.size(), tail) != 0)
    return "";
  // Example: "coreutils:amd64, foo: /bin/ls" for "/bin/ls" gives owners "coreutils:amd64, foo",
  // first "coreutils:amd64", result "coreutils".
  std::string owners = line.substr(0, line.size() - tail.size());
  std::string first = owners.substr(0, owners.find(", "));
  first = first.substr(0, first.find(':'));
  return first;
}

std::string PackageCache::lookup(const std::string &path) {
  // Relative and empty paths get "" without running any tool.
  if (path.empty() || path[0] != '/') return "";
  if (dpkgMissing) {
    runs++;
    std::string out = runCapture({"/usr/bin/rpm", "-q", "--whatprovides", "--", path});
    std::string line = out.substr(0, out.find('\n'));
    // Only rpm's first line is used; one starting with "error:" or containing "not owned" means no
    // package.
    if (line.empty() || line.rfind("error:", 0) == 0 || line.find("not owned") != std::string::npos)
      return "";
    return line;
  }
  // With the merged /usr, dpkg's lists may hold /bin/x for what the kernel
  // shows as /usr/bin/x: ask for the alias when the path itself is unknown.
  std::vector<std::string> candidates{path};
  static const char *const merged[] = {"/usr/bin/", "/usr/sbin/", "/usr/lib/", "/usr/lib64/"};
  // Dropping four characters removes "/usr", e.g. "/usr/bin/ls" also tries "/bin/ls"; a path
  // matches at most one prefix, so at most two queries run.
  for (const char *prefix : merged)
    if (path.rfind(prefix, 0) == 0) candidates.push_back(path.substr(4));
  for (const std::string &candidate : candidates) {
    runs++;
    std::string out =
        runCapture({"/usr/bin/dpkg-query", "--search", "--", dpkgPattern(candidate)});
    size_t start = 0;
    while (start < out.size()) {
      size_t end = out.find('\n', start);
      if (end == std::string::npos) end = out.size();
      std::string package = parseDpkgLine(out.substr(start, end - start), candidate);
      if (!package.empty()) return package;
      start = end + 1;
    }
  }
  return "";
}

std::string PackageCache::runCapture(const std::vector<std::string> &args) {
  if (args.empty()) return "";
  int pipefd[2];
  // Both ends are close-on-exec; the child's stdout survives because dup2 clears that flag on the
  // new descriptor.
  if (pipe2(pipefd, O_CLOEXEC) != 0) return "";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipefd[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char *> argv;
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  pid_t child = -1;
  int rc = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end is closed so read() sees end of file once no other process holds it
  // open.
  close(pipefd[1]);
  if (rc != 0) {
    close(pipefd[0]);
    return "";
  }

  std::string out;
  struct timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  bool killed = false;
  for (;;) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    long elapsedMs = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
    // Measured from just after the spawn; e.g. at 3200 ms elapsed the poll below waits at most
    // 6800 ms more.
    if (elapsedMs >= 10000) {
      kill(child, SIGKILL);
      killed = true;
      break;
    }
    struct pollfd p = {pipefd[0], POLLIN, 0};
    int ready = poll(&p, 1, (int)(10000 - elapsedMs));
    if (ready < 0 && errno == EINTR) continue;
    // A poll timeout loops back to the deadline check, which then kills the child.
    if (ready <= 0) continue;
    char buf[4096];
    ssize_t n = read(pipefd[0], buf, sizeof(buf));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Past 64 KiB output is still read and discarded, so the child is not blocked on a full pipe.
    if (out.size() < 65536) out.append(buf, (size_t)std::min<size_t>((size_t)n, 65536 - out.size()));
  }
  close(pipefd[0]);
  // The child is reaped in every case, including after SIGKILL, so no zombie is left.
  while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
  // A killed child's partial output is discarded.
  return killed ? "" : out;
}
