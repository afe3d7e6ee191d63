/* The base of the process-attribution back ends: something that can be
 * polled for kernel events and asked which process owns a local socket. */
#ifndef VESK_SOCKET_MONITOR_H
#define VESK_SOCKET_MONITOR_H

#include <cstddef>
#include <cstdint>

#include "vesk_process.h"

class SocketMonitor {
 public:
  // The interface name is copied; none is kept when it holds ':' (an alias
  // label, not a device).
  explicit SocketMonitor(const char *ifname);
  virtual ~SocketMonitor();
  SocketMonitor(const SocketMonitor &) = delete;
  SocketMonitor &operator=(const SocketMonitor &) = delete;

  // Handles waiting events without blocking; the back end's count.
  virtual int poll() { return 0; }
  // A descriptor the caller can wait on, -1 when there is none.
  virtual int socketFd() { return -1; }
  // Whether the owner lookups below answer anything at all.
  virtual bool hasOwnerLookup() const { return false; }

  // Who owns a local socket: its address (IPv4 a 32-bit value in host byte
  // order, IPv6 its 16 bytes), its port (host order), `udp` for UDP (else
  // TCP); then the results: uid, user name, pid, parent pid, parent uid,
  // parent user name, process path, command line, package of the path,
  // parent path, package of the parent path, container id, latency in
  // milliseconds. Names and packages point to texts the monitor or the
  // package cache keeps; paths, command line and container id are copied
  // into the caller's buffers, cut to their size. Any output may be null (a
  // buffer with size 0). 1 when a record for the socket is known (the
  // results filled), 0 otherwise.
  virtual int findIPv4SocketOwner(uint32_t address, uint16_t port, bool udp, uint32_t *uid,
                                  const char **userName, uint32_t *pid, uint32_t *parentPid,
                                  uint32_t *parentUid, const char **parentUserName, char *path,
                                  size_t pathSize, char *cmdline, size_t cmdlineSize,
                                  const char **package, char *parentPath, size_t parentPathSize,
                                  const char **parentPackage, char *container,
                                  size_t containerSize, float *latencyMs);
  virtual int findIPv6SocketOwner(const uint8_t *address, uint16_t port, bool udp, uint32_t *uid,
                                  const char **userName, uint32_t *pid, uint32_t *parentPid,
                                  uint32_t *parentUid, const char **parentUserName, char *path,
                                  size_t pathSize, char *cmdline, size_t cmdlineSize,
                                  const char **package, char *parentPath, size_t parentPathSize,
                                  const char **parentPackage, char *container,
                                  size_t containerSize, float *latencyMs);

  const char *getInterfaceName() const { return ifname; }

 protected:
  // Hands a found owner record out through the lookup's outputs; 1.
  static int giveOwner(const vesk_socket_owner &owner, uint32_t *uid, const char **userName,
                       uint32_t *pid, uint32_t *parentPid, uint32_t *parentUid,
                       const char **parentUserName, char *path, size_t pathSize, char *cmdline,
                       size_t cmdlineSize, const char **package, char *parentPath,
                       size_t parentPathSize, const char **parentPackage, char *container,
                       size_t containerSize, float *latencyMs);

 private:
  char *ifname;
};

#endif
