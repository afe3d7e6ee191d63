/* The facade's socket-monitor functions: process attribution for a host
 * program. Every exception stops here (all the library throws derives from
 * std::exception: its PolicyError, the standard library's own); a monitor
 * that cannot be built is a NULL handle, never an ended process. */
#include <arpa/inet.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "EBPFMonitor.h"
#include "LinuxSocketMonitor.h"
#include "Log.h"
#include "SocketLister.h"
#include "vesk_process.h"

// A monitor handle is the SocketMonitor pointer itself, cast with no wrapper.
static SocketMonitor *unwrap(vesk_socket_monitor *m) { return reinterpret_cast<SocketMonitor *>(m); }

// The copy, with its terminating NUL, is made with malloc so that the caller frees it with
// vesk_policy_free. It is NULL when malloc fails.
static char *copyText(const std::string &text) {
  char *out = (char *)malloc(text.size() + 1);
  if (out) memcpy(out, text.c_str(), text.size() + 1);
  return out;
}

extern "C" {

// Any std::exception from the EBPFMonitor constructor is logged with its message and becomes a
// NULL handle.
vesk_socket_monitor *ebpf_socket_monitor_create(const char *ifname) {
  try {
    return reinterpret_cast<vesk_socket_monitor *>(new EBPFMonitor(ifname));
  } catch (const std::exception &e) {
    VESK_LOG(TRACE_ERROR, "%s", e.what());
    return nullptr;
  }
}

void socket_monitor_destroy(vesk_socket_monitor *monitor) { delete unwrap(monitor); }

// A NULL monitor is -1; otherwise the answer is socketFd's, with no exception guard.
int socket_monitor_fd(vesk_socket_monitor *monitor) {
  return monitor ? unwrap(monitor)->socketFd() : -1;
}

// A NULL monitor gives 0 and an exception gives -1 after logging; any other value is poll's own.
int socket_monitor_poll(vesk_socket_monitor *monitor) {
  if (!monitor) return 0;
  try {
    return unwrap(monitor)->poll();
  } catch (const std::exception &e) {
    VESK_LOG(TRACE_ERROR, "Socket monitor: %s", e.what());
    return -1;
  }
}

int socket_monitor_find_owner(vesk_socket_monitor *monitor, const vesk_address *address,
                              uint16_t port, int udp, vesk_socket_owner *owner) {
  // The record is cleared before any other check, so on every failure after this point its numbers
  // are zero and its text pointers are "" rather than NULL. With a NULL owner, nothing is written.
  if (!owner) return -1;
  memset(owner, 0, sizeof(*owner));
  owner->user_name = owner->parent_user_name = "";
  owner->package = owner->parent_package = "";
  if (!address || (address->family != 4 && address->family != 6)) return -1;
  // The first four bytes hold the address in network order, and ntohl turns them into host order:
  // bytes 0a 00 00 01 become 0x0A000001 on any host. Every buffer goes with its sizeof, so the
  // lookup is bounded by the record's arrays.
  if (address->family == 4) {
    uint32_t wire;
    memcpy(&wire, address->bytes, 4);
    return socket_monitor_find_ipv4_owner(
        monitor, ntohl(wire), port, udp, &owner->uid, &owner->user_name, &owner->pid,
        &owner->parent_pid, &owner->parent_uid, &owner->parent_user_name, owner->path,
        sizeof(owner->path), owner->cmdline, sizeof(owner->cmdline), &owner->package,
        owner->parent_path, sizeof(owner->parent_path), &owner->parent_package, owner->container,
        sizeof(owner->container), &owner->latency_ms);
  }
  // For family 6 all 16 bytes go on as they are, in wire order.
  return socket_monitor_find_ipv6_owner(
      monitor, address->bytes, port, udp, &owner->uid, &owner->user_name, &owner->pid,
      &owner->parent_pid, &owner->parent_uid, &owner->parent_user_name, owner->path,
      sizeof(owner->path), owner->cmdline, sizeof(owner->cmdline), &owner->package,
      owner->parent_path, sizeof(owner->parent_path), &owner->parent_package, owner->container,
      sizeof(owner->container), &owner->latency_ms);
}

}  // extern "C"

namespace {

// The monitor's lookup, or -1 for no monitor or one whose lookup is the
// base one (answering nothing); 0 when found, -1 when not.
template <typename Lookup>
int find_owner(vesk_socket_monitor *monitor, const char **package, const char **parent_package,
               char *container, size_t container_size, Lookup lookup) {
  // The out texts and the container are preset first so they are defined on every -1 path. A
  // container of size 0 is left untouched.
  if (package) *package = "";
  if (parent_package) *parent_package = "";
  if (container && container_size) container[0] = '\0';
  SocketMonitor *m = unwrap(monitor);
  // A missing monitor, or one without an owner lookup of its own, answers -1 without calling the
  // lookup.
  if (!m || !m->hasOwnerLookup()) return -1;
  try {
    // Only a lookup result of exactly 1 counts as found. The C result is 0 for found and -1 for
    // anything else, including 0 and negative values from the monitor.
    return lookup(m) == 1 ? 0 : -1;
  } catch (const std::exception &e) {
    VESK_LOG(TRACE_ERROR, "Socket owner lookup: %s", e.what());
    return -1;
  }
}

}  // namespace

extern "C" {

int socket_monitor_find_ipv4_owner(vesk_socket_monitor *monitor, uint32_t address, uint16_t port, int udp,
                                   uint32_t *uid, const char **user_name, uint32_t *pid,
                                   uint32_t *parent_pid, uint32_t *parent_uid, const char **parent_user_name,
                                   char *path, size_t path_size, char *cmdline, size_t cmdline_size,
                                   const char **package, char *parent_path, size_t parent_path_size,
                                   const char **parent_package, char *container, size_t container_size,
                                   float *latency_ms) {
  // The lambda captures every argument by reference and runs at most once, inside find_owner, so
  // none of the references outlive this call; udp becomes a bool.
  return find_owner(monitor, package, parent_package, container, container_size, [&](SocketMonitor *m) {
    return m->findIPv4SocketOwner(address, port, udp != 0, uid, user_name, pid, parent_pid, parent_uid,
                                  parent_user_name, path, path_size, cmdline, cmdline_size, package,
                                  parent_path, parent_path_size, parent_package, container, container_size,
                                  latency_ms);
  });
}

int socket_monitor_find_ipv6_owner(vesk_socket_monitor *monitor, const uint8_t address[16], uint16_t port,
                                   int udp, uint32_t *uid, const char **user_name, uint32_t *pid,
                                   uint32_t *parent_pid, uint32_t *parent_uid, const char **parent_user_name,
                                   char *path, size_t path_size, char *cmdline, size_t cmdline_size,
                                   const char **package, char *parent_path, size_t parent_path_size,
                                   const char **parent_package, char *container, size_t container_size,
                                   float *latency_ms) {
  // Clearing the monitor makes find_owner set its defaults and return -1 without running the
  // lambda, which would otherwise hand a NULL address to the lookup.
  if (!address) monitor = nullptr; /* no address: not found */
  return find_owner(monitor, package, parent_package, container, container_size, [&](SocketMonitor *m) {
    return m->findIPv6SocketOwner(address, port, udp != 0, uid, user_name, pid, parent_pid, parent_uid,
                                  parent_user_name, path, path_size, cmdline, cmdline_size, package,
                                  parent_path, parent_path_size, parent_package, container, container_size,
                                  latency_ms);
  });
}

void socket_monitor_set_debug(void) {
  if (trace) trace->setLevel(9);
}

char *local_sockets_json(void) {
  // A process that is not root gets NULL without any listing being tried.
  if (getuid() != 0) return nullptr;
  try {
    SocketLister lister(htonl(0x7F000001));
    std::string json;
    // A false result from list gives NULL; a good list is copied into malloc memory, to be freed
    // with vesk_policy_free.
    if (!lister.list(json)) return nullptr;
    return copyText(json);
  } catch (const std::exception &e) {
    VESK_LOG(TRACE_ERROR, "No socket list: %s", e.what());
    return nullptr;
  }
}

char *host_info_json(const char *instance_name) {
  try {
    // This monitor exists only for the description and is destroyed on return; the text is copied
    // first.
    LinuxSocketMonitor monitor(nullptr, true, true);
    return copyText(monitor.hostDescription(instance_name));
  } catch (const std::exception &e) {
    VESK_LOG(TRACE_ERROR, "No host description: %s", e.what());
    return nullptr;
  }
}

// free ignores NULL; the text must come from this library's malloc copies.
void vesk_policy_free(void *text) { free(text); }

}  // extern "C"
