/*
 * Keeps one owner record per local socket (protocol, local address, local port) in a table per
 * address family, built from kernel events or from a start-time socket dump. Each record is
 * completed with path and command line from /proc and a container id from the cgroup directory.
 * Both entry points go through complete and then store, which merges with or replaces an existing
 * record and evicts the least recently used one when full. find reads a record out and counts as a
 * use. A purge of idle records runs from handleEvent at most once per lifetime and also empties
 * the container-id cache.
 */
#include "SocketOwnerTable.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <json-c/json.h>

#include <cstdio>
#include <cstring>

#include "Log.h"
#include "PackageCache.h"
#include "ProcScan.h"

// The process id of a task record: the high half of the kernel's pid/tgid
// word (the thread-group id, what ps and ss call the pid).
static uint32_t processId(const taskInfo &t) { return t.tid; }

SocketOwnerTable::SocketOwnerTable(const char *name)
    : ifname(name ? name : ""),
      users(ProcScan::userNames()),
      nextPurge(time(nullptr) + kRecordLifetime) {}

const char *SocketOwnerTable::eventName(uint16_t etype, char *buf, size_t size) {
  switch (etype) {
    case VONTREL_ACCEPT: return "ACCEPT";
    case VONTREL_CONNECT: return "CONNECT";
    case VONTREL_RETRANSMIT: return "RETRANSMIT";
    case VONTREL_RECV: return "RECV";
    case VONTREL_SEND: return "SEND";
    case VONTREL_CLOSE: return "CLOSE";
    case VONTREL_CONNECT_FAILED: return "CONNECT_FAILED";
    // Unknown types are written in decimal into the caller's buffer, which is returned; 8 bytes
    // hold any 16-bit value, e.g. "65535" plus NUL.
    default: snprintf(buf, size, "%u", etype); return buf;
  }
}

const char *SocketOwnerTable::userNameOf(uint32_t uid) const {
  auto it = users.find(uid);
  // An unknown uid gives ""; the pointer refers into the name map filled at construction and stays
  // valid while the table lives.
  return it == users.end() ? "" : it->second.c_str();
}

// Path and command line of one task, from /proc as far as it still holds
// them. What the kernel reported (ids, uid, command name) stays as it is: a
// process that exits right after its event (a refused connect) has no
// readable /proc/PID/exe any more, yet it is still the owner.
static void completeTask(const taskInfo &t, std::string &path, std::string &cmd) {
  uint32_t pid = processId(t);
  // Pid 0 has no /proc entry to read, so both strings stay as they were (empty for a new record).
  if (pid == 0) return;
  path = ProcScan::exePath(pid);
  cmd = ProcScan::cmdline(pid);
}

void SocketOwnerTable::complete(Record &r) {
  // The event's own path and command-line fields are zeroed; the record's strings from /proc carry
  // these values instead.
  r.event.proc.full_task_path = r.event.proc.cmdline = 0;
  r.event.father.full_task_path = r.event.father.cmdline = 0;
  completeTask(r.event.proc, r.procPath, r.procCmd);
  completeTask(r.event.father, r.fatherPath, r.fatherCmd);
  r.event.container_id[0] = '\0';
  // Cgroup ids 0 and 1 are not looked up and leave the container id empty.
  if (r.event.cgroup_id > 1) {
    std::string id = containerId(r.event.cgroup_id);
    snprintf(r.event.container_id, sizeof(r.event.container_id), "%s", id.c_str());
  }
}

std::string SocketOwnerTable::containerId(uint64_t cgroupId) {
  auto it = containers.find(cgroupId);
  // Misses are cached too (as an empty id), so one unknown cgroup does not rescan the directory on
  // every event until the purge clears the cache.
  if (it != containers.end()) return it->second;
  std::string found;
  if (DIR *dir = opendir(cgroupDir.c_str())) {
    while (struct dirent *d = readdir(dir)) {
      // Only entries whose names begin with "docker-" count; the id is at most the next 12
      // characters of the entry whose inode number equals the cgroup id.
      if (strncmp(d->d_name, "docker-", 7) != 0) continue;
      struct stat st;
      std::string full = cgroupDir + d->d_name;
      if (stat(full.c_str(), &st) == 0 && (uint64_t)st.st_ino == cgroupId) {
        found.assign(d->d_name + 7, strnlen(d->d_name + 7, 12));
        break;
      }
    }
    closedir(dir);
  }
  // The cache stops growing at 4096 entries; later ids are still found, but looked up again each
  // time.
  if (containers.size() < 4096) containers.emplace(cgroupId, found);
  return found;
}

void SocketOwnerTable::Table::touch(Record &r, time_t now) {
  r.touched = now;
  // splice moves the list node to the back without invalidating r.use, so the record keeps its
  // handle into the use order.
  use.splice(use.end(), use, r.use);
}

std::map<SocketOwnerTable::Key, SocketOwnerTable::Record>::iterator SocketOwnerTable::Table::erase(
    std::map<Key, Record>::iterator it) {
  // List and map lose the key together, which keeps one use-order entry per record.
  use.erase(it->second.use);
  return records.erase(it);
}

void SocketOwnerTable::store(Table &table, const Key &key, Record &&r) {
  auto it = table.records.find(key);
  if (it != table.records.end()) {
    uint16_t etype = r.event.etype;
    // Retransmissions, failed connects and closes say something about a
    // connection whose owner is already known: they add to it and never
    // replace the owner.
    if (etype == VONTREL_RETRANSMIT || etype == VONTREL_CONNECT_FAILED ||
        etype == VONTREL_CLOSE) {
      it->second.event.retransmissions += r.event.retransmissions;
      table.touch(it->second, r.touched);
      return;
    }
    // The new record takes over the old list position before the move, then touch sends it to the
    // back as the most recent.
    r.use = it->second.use;
    it->second = std::move(r);
    table.touch(it->second, it->second.touched);
    return;
  }
  // For example, at 65536 records a new key first evicts the key at the front, so the table stays
  // at 65536.
  if (table.size() >= kMaxRecords) table.erase(table.records.find(table.use.front()));
  r.use = table.use.insert(table.use.end(), key);
  table.records.emplace(key, std::move(r));
}

void SocketOwnerTable::purgeIfDue(time_t now) {
  // Runs at most once per kRecordLifetime. For example, with now at 1200, a record touched at 1010
  // (190 s idle) is erased, while one touched at 1020 (exactly 180 s) is kept.
  if (now < nextPurge) return;
  for (Table *t : {&v4, &v6})
    for (auto it = t->records.begin(); it != t->records.end();)
      it = now - it->second.touched > kRecordLifetime ? t->erase(it) : std::next(it);
  // Container ids are forgotten at each purge, so cgroups created or removed in the meantime are
  // looked up afresh.
  containers.clear();
  nextPurge = now + kRecordLifetime;
}

int SocketOwnerTable::handleEvent(const void *data, size_t size, time_t now) {
  if (size != sizeof(eBPFevent)) {
    printf("Invalid event size: %u vs %u\n", (unsigned)size, (unsigned)sizeof(eBPFevent));
    fflush(stdout);
    return 1;
  }
  Record r;
  memcpy(&r.event, data, sizeof(r.event));
  eBPFevent &e = r.event;
  // The last byte of each kernel text is forced to NUL, so later string reads stop inside the
  // field.
  e.ifname[sizeof(e.ifname) - 1] = '\0';
  e.proc.task[sizeof(e.proc.task) - 1] = e.father.task[sizeof(e.father.task) - 1] = '\0';
  if (processId(e.proc) == 0) return 0;
  if (!ifname.empty() && ifname != e.ifname && strcmp(e.ifname, "eth0") != 0) return 0;
  if (e.ip_version != 4 && e.ip_version != 6) return 0;

  complete(r);
  r.touched = now;

  if (trace && trace->getLevel() > TRACE_NORMAL) {
    std::string json = eventJson(e, r.procPath, r.procCmd, r.fatherPath, r.fatherCmd);
    printf("%s\n", json.c_str());
    fflush(stdout);
  }

  Key key{};
  key.proto = e.proto;
  // The key is the local end: the source when the packet was sent, the destination when it was
  // received, so both directions of one socket meet in one record.
  bool local_is_source = e.sent_packet != 0;
  key.port = local_is_source ? e.sport : e.dport;
  if (e.ip_version == 4) {
    uint32_t a = (uint32_t)(local_is_source ? e.addr.v4.saddr : e.addr.v4.daddr);
    // IPv4 keys hold the four address bytes as the event stores them and zeros in the rest,
    // matching find, which also copies four bytes.
    memcpy(key.address.data(), &a, 4);
    store(v4, key, std::move(r));
  } else {
    memcpy(key.address.data(), local_is_source ? e.addr.v6.saddr : e.addr.v6.daddr, 16);
    store(v6, key, std::move(r));
  }
  purgeIfDue(now);
  return 0;
}

void SocketOwnerTable::addBootstrapSocket(uint8_t ipVersion, const uint8_t *localAddress,
                                          const uint8_t *remoteAddress, uint16_t localPort,
                                          uint16_t remotePort, uint32_t pid, time_t now,
                                          uint32_t uid) {
  Record r;
  memset(&r.event, 0, sizeof(r.event));
  eBPFevent &e = r.event;
  e.ip_version = ipVersion;
  // Marked as sent, with the local end as source, so the record reads like a send event of the
  // same TCP socket and find's key matches it.
  e.sent_packet = 1;
  e.proto = 6;
  e.sport = localPort;
  e.dport = remotePort;
  Key key{};
  key.proto = 6;
  key.port = localPort;
  if (ipVersion == 4) {
    uint32_t l, rem;
    memcpy(&l, localAddress, 4);
    memcpy(&rem, remoteAddress, 4);
    e.addr.v4.saddr = l;
    e.addr.v4.daddr = rem;
    memcpy(key.address.data(), localAddress, 4);
  } else {
    memcpy(e.addr.v6.saddr, localAddress, 16);
    memcpy(e.addr.v6.daddr, remoteAddress, 16);
    memcpy(key.address.data(), localAddress, 16);
  }
  e.proc.pid = e.proc.tid = pid;
  e.proc.uid = uid;
  // Owner and parent ids from /proc (the kernel did not report them here);
  // for a socket held by no visible process its own uid is all there is.
  if (pid != 0) {
    char file[48];
    snprintf(file, sizeof(file), "/proc/%u/status", pid);
    if (FILE *f = fopen(file, "re")) {
      char line[256];
      while (fgets(line, sizeof(line), f)) {
        // The first number after each label is taken: atol skips the tab after the label and stops
        // at the next one, so "Uid:\t1000\t1000..." gives 1000.
        if (strncmp(line, "PPid:", 5) == 0) e.father.pid = e.father.tid = (uint32_t)atol(line + 5);
        if (strncmp(line, "Uid:", 4) == 0) e.proc.uid = (uint32_t)atol(line + 4);
        if (strncmp(line, "Gid:", 4) == 0) e.proc.gid = (uint32_t)atol(line + 4);
      }
      fclose(f);
    } else {
      VESK_LOG(TRACE_DEBUG, "Unable to read %s", file);
    }
  }
  complete(r);
  r.touched = now;
  store(ipVersion == 4 ? v4 : v6, key, std::move(r));
}

static void copyOut(char *dst, uint32_t size, const std::string &src) {
  // Null or zero-size destinations are skipped; otherwise the text is cut to size-1 bytes and
  // NUL-terminated.
  if (!dst || size == 0) return;
  snprintf(dst, size, "%s", src.c_str());
}

int SocketOwnerTable::find(const vesk_address &address, uint16_t port, bool udp, time_t now,
                           vesk_socket_owner *owner) {
  if (!owner || (address.family != 4 && address.family != 6)) return 0;
  Key key{};
  key.proto = udp ? 17 : 6;
  key.port = port;
  memcpy(key.address.data(), address.bytes, address.family == 4 ? 4 : 16);
  Table &table = address.family == 4 ? v4 : v6;
  auto it = table.records.find(key);
  if (it == table.records.end()) return 0;
  Record &r = it->second;
  const eBPFevent &e = r.event;
  // When /proc gave no path, the kernel's task name stands in as the path; the package is asked
  // for only when there is a real path.
  std::string procPath = r.procPath.empty() ? e.proc.task : r.procPath;
  std::string fatherPath = r.fatherPath.empty() ? e.father.task : r.fatherPath;
  owner->uid = e.proc.uid;
  owner->user_name = userNameOf(e.proc.uid);
  owner->pid = processId(e.proc);
  owner->parent_pid = processId(e.father);
  owner->parent_uid = e.father.uid;
  owner->parent_user_name = userNameOf(e.father.uid);
  copyOut(owner->path, sizeof(owner->path), procPath);
  if (!r.procPath.empty())
    owner->package = PackageCache::instance().packageFile(r.procPath.c_str());
  copyOut(owner->cmdline, sizeof(owner->cmdline), r.procCmd);
  copyOut(owner->parent_path, sizeof(owner->parent_path), fatherPath);
  if (!r.fatherPath.empty())
    owner->parent_package = PackageCache::instance().packageFile(r.fatherPath.c_str());
  copyOut(owner->container, sizeof(owner->container), e.container_id);
  // Microseconds to milliseconds: 2500 gives 2.5.
  owner->latency_ms = (float)e.latency_usec / 1000.0f;
  // A lookup counts as a use: it renews the record's age and moves it to the back of the eviction
  // order.
  table.touch(r, now);
  return 1;
}

static void addTask(json_object *obj, const char *key, const taskInfo &t,
                    const std::string &path, const std::string &cmd, const char *userName) {
  json_object *p = json_object_new_object();
  json_object_object_add(p, "PID", json_object_new_int64(processId(t)));
  json_object_object_add(p, "UID", json_object_new_int64(t.uid));
  if (userName && *userName) json_object_object_add(p, "UID_NAME", json_object_new_string(userName));
  json_object_object_add(p, "GID", json_object_new_int64(t.gid));
  std::string group = ProcScan::groupName(t.gid);
  if (!group.empty()) json_object_object_add(p, "GID_NAME", json_object_new_string(group.c_str()));
  json_object_object_add(p, "TID", json_object_new_int64(t.pid));
  json_object_object_add(p, "PROCESS_PATH",
                         json_object_new_string(path.empty() ? t.task : path.c_str()));
  json_object_object_add(p, "PROCESS_CMDLINE", json_object_new_string(cmd.c_str()));
  json_object_object_add(obj, key, p);
}

std::string SocketOwnerTable::eventJson(const eBPFevent &e, const std::string &procPath,
                                        const std::string &procCmd, const std::string &fatherPath,
                                        const std::string &fatherCmd) const {
  json_object *obj = json_object_new_object();
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  char stamp[32];
  // Wall-clock seconds and microseconds, e.g. "12.000045" for 12 s and 45 µs.
  snprintf(stamp, sizeof(stamp), "%u.%06u", (unsigned)tv.tv_sec, (unsigned)tv.tv_usec);
  json_object_object_add(obj, "timestamp", json_object_new_string(stamp));
  json_object_object_add(obj, "DIRECTION", json_object_new_string(e.sent_packet ? "TX" : "RX"));
  // One byte longer than the field and zero-filled, so the copy ends with NUL even when the field
  // fills its whole width.
  char ifn[sizeof(e.ifname) + 1] = {0};
  memcpy(ifn, e.ifname, sizeof(e.ifname));
  json_object_object_add(obj, "INTERFACE_NAME", json_object_new_string(ifn));
  json_object_object_add(obj, "IP_PROTOCOL_VERSION", json_object_new_int(e.ip_version));
  char nbuf[8];
  json_object_object_add(obj, e.proto == 6 ? "TCP_EVENT_TYPE" : "UDP_EVENT_TYPE",
                         json_object_new_string(eventName(e.etype, nbuf, sizeof(nbuf))));
  char src[INET6_ADDRSTRLEN] = "", dst[INET6_ADDRSTRLEN] = "";
  if (e.ip_version == 4) {
    uint32_t s = (uint32_t)e.addr.v4.saddr, d = (uint32_t)e.addr.v4.daddr;
    inet_ntop(AF_INET, &s, src, sizeof(src));
    inet_ntop(AF_INET, &d, dst, sizeof(dst));
    json_object_object_add(obj, "IPV4_SRC_ADDR", json_object_new_string(src));
    json_object_object_add(obj, "IPV4_DST_ADDR", json_object_new_string(dst));
  } else {
    inet_ntop(AF_INET6, e.addr.v6.saddr, src, sizeof(src));
    inet_ntop(AF_INET6, e.addr.v6.daddr, dst, sizeof(dst));
    json_object_object_add(obj, "IPV6_SRC_ADDR", json_object_new_string(src));
    json_object_object_add(obj, "IPV6_DST_ADDR", json_object_new_string(dst));
  }
  json_object_object_add(obj, "PROTOCOL", json_object_new_int(e.proto));
  json_object_object_add(obj, "L4_SRC_PORT", json_object_new_int(e.sport));
  json_object_object_add(obj, "L4_DST_PORT", json_object_new_int(e.dport));
  if (e.latency_usec) {
    char lat[32];
    // The number carries its own text with three decimals: 1234 microseconds is written as 1.234.
    snprintf(lat, sizeof(lat), "%.3f", e.latency_usec / 1000.0);
    json_object_object_add(obj, "NW_LATENCY_MS", json_object_new_double_s(e.latency_usec / 1000.0, lat));
  }
  if (e.retransmissions)
    json_object_object_add(obj, "RETRAN_PKTS", json_object_new_int(e.retransmissions));
  if (e.proc.task[0])
    addTask(obj, "LOCAL_PROCESS", e.proc, procPath, procCmd, userNameOf(e.proc.uid));
  if (e.father.task[0])
    addTask(obj, "LOCAL_FATHER_PROCESS", e.father, fatherPath, fatherCmd, userNameOf(e.father.uid));
  if (e.container_id[0]) {
    json_object *docker = json_object_new_object();
    char id[sizeof(e.container_id) + 1] = {0};
    memcpy(id, e.container_id, sizeof(e.container_id));
    json_object_object_add(docker, "ID", json_object_new_string(id));
    json_object *container = json_object_new_object();
    json_object_object_add(container, "DOCKER", docker);
    json_object_object_add(obj, "LOCAL_CONTAINER", container);
  }
  // The string is copied out before json_object_put frees the object tree that owns it.
  std::string out = json_object_to_json_string_ext(obj, JSON_C_TO_STRING_PLAIN);
  json_object_put(obj);
  return out;
}
