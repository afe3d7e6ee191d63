/*
 * Default behaviour of the process-attribution base. The interface name is held as a private copy,
 * and both owner lookups answer 0 (no record), so a back end without lookups needs no overrides.
 * giveOwner is the shared way for a back end that found a record to fill the caller's outputs.
 */
#include "SocketMonitor.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// A strdup copy, freed by the destructor; when the name is null or holds ':', the member stays
// null and free does nothing with it.
SocketMonitor::SocketMonitor(const char *name)
    : ifname(name && !strchr(name, ':') ? strdup(name) : nullptr) {}

SocketMonitor::~SocketMonitor() { free(ifname); }

int SocketMonitor::findIPv4SocketOwner(uint32_t, uint16_t, bool, uint32_t *, const char **,
                                       uint32_t *, uint32_t *, uint32_t *, const char **, char *,
                                       size_t, char *, size_t, const char **, char *, size_t,
                                       const char **, char *, size_t, float *) {
  return 0;
}

int SocketMonitor::findIPv6SocketOwner(const uint8_t *, uint16_t, bool, uint32_t *, const char **,
                                       uint32_t *, uint32_t *, uint32_t *, const char **, char *,
                                       size_t, char *, size_t, const char **, char *, size_t,
                                       const char **, char *, size_t, float *) {
  return 0;
}

static void copyOut(char *to, size_t size, const char *from) {
  // A null source gives an empty text; snprintf cuts to size-1 bytes and always ends with NUL, so
  // a 4-byte buffer given "/usr/bin/x" holds "/us".
  if (to && size) snprintf(to, size, "%s", from ? from : "");
}

int SocketMonitor::giveOwner(const vesk_socket_owner &owner, uint32_t *uid, const char **userName,
                             uint32_t *pid, uint32_t *parentPid, uint32_t *parentUid,
                             const char **parentUserName, char *path, size_t pathSize,
                             char *cmdline, size_t cmdlineSize, const char **package,
                             char *parentPath, size_t parentPathSize, const char **parentPackage,
                             char *container, size_t containerSize, float *latencyMs) {
  if (uid) *uid = owner.uid;
  // Names and packages are handed out as the record's own pointers, not copied, so they stay valid
  // only while the texts they point to do.
  if (userName) *userName = owner.user_name;
  if (pid) *pid = owner.pid;
  if (parentPid) *parentPid = owner.parent_pid;
  if (parentUid) *parentUid = owner.parent_uid;
  if (parentUserName) *parentUserName = owner.parent_user_name;
  copyOut(path, pathSize, owner.path);
  copyOut(cmdline, cmdlineSize, owner.cmdline);
  if (package) *package = owner.package;
  copyOut(parentPath, parentPathSize, owner.parent_path);
  if (parentPackage) *parentPackage = owner.parent_package;
  copyOut(container, containerSize, owner.container);
  if (latencyMs) *latencyMs = owner.latency_ms;
  return 1;
}
