/*
 * Loads an embedded BPF object through libbpf, attaches its probes with fallbacks, and feeds their
 * ring-buffer events to a socket table that answers owner lookups. The constructor opens and loads
 * the object, then attaches the kprobes all or none, falling back to TCP tracepoints. Next it
 * attaches each UDP probe or its raw twin and creates the ring buffer over the "ebpf_events" map.
 * Last, bootstrap adds the IPv4 TCP sockets that already exist. poll drains the ring without
 * waiting and passes each record through onEvent to the table. The find*SocketOwner methods turn
 * an address into a vesk_address and hand a found owner to giveOwner.
 */
#include "EBPFMonitor.h"

#include <arpa/inet.h>
#include <bpf/libbpf.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <new>
#include <stdexcept>
#include <unordered_map>

#include "Log.h"
#include "PolicyError.h"
#include "ProcScan.h"
#include "SockDiag.h"
#include "vontrel_object.h"

namespace {
// The kprobe programs, all or none: a connect seen at entry but not at
// return (or the other way round) would give half the story.
const char *const kKprobePrograms[] = {
    "tcp_v4_connect",      "tcp_v6_connect",      "tcp_v4_connect_exit",      "tcp_v6_connect_exit",
    "inet_csk_accept",     "trace_tcp_set_state", "trace_tcp_retransmit_skb"};
// What stands in for them on a kernel without kprobes.
const char *const kTcpTracepointPrograms[] = {"trace_inet_sock_set_state",
                                              "trace_tcp_retransmit_tp"};
// UDP: each tracepoint program, or its raw-tracepoint twin when the
// tracepoint cannot be resolved (tracefs not mounted).
const char *const kUdpPrograms[][2] = {{"handle_netif_receive_skb", "raw_netif_receive_skb"},
                                       {"trace_netif_tx_entry", "raw_net_dev_queue"}};

// libbpf's own messages go to our log at debug level only.
int libbpfPrint(enum libbpf_print_level level, const char *format, va_list args) {
  // libbpf's debug messages are dropped. The others are checked against the trace level before
  // formatting, so at normal level no time is spent on vsnprintf.
  if (level == LIBBPF_DEBUG) return 0;
  if (!trace || trace->getLevel() < TRACE_DEBUG) return 0;
  char line[1024];
  // Longer libbpf messages are cut at 1023 characters.
  vsnprintf(line, sizeof(line), format, args);
  VESK_LOG(TRACE_DEBUG, "libbpf: %s", line);
  return 0;
}

bpf_object *openObject() {
  libbpf_set_print(libbpfPrint);
  LIBBPF_OPTS(bpf_object_open_opts, opts, .object_name = "vontrel_bpf");
  bpf_object *obj = bpf_object__open_mem(vontrelObject(), vontrelObjectSize(), &opts);
  if (!obj || libbpf_get_error(obj)) {
    // libbpf reports a negative errno; it is stored positive so callers can pass errno to
    // strerror. When obj is null, the errno libbpf set is kept.
    errno = obj ? (int)-libbpf_get_error(obj) : errno;
    return nullptr;
  }
  return obj;
}
}  // namespace

// A separate object that is loaded, listed and closed without attaching anything. Names of
// programs with a valid file descriptor are appended to programs, which is not cleared. Failures
// return false with an "open: " or "load: " reason.
bool EBPFMonitor::loadOnly(std::vector<std::string> &programs, std::string &error) {
  bpf_object *obj = openObject();
  if (!obj) {
    error = std::string("open: ") + strerror(errno);
    return false;
  }
  int rc = bpf_object__load(obj);
  if (rc != 0) {
    error = std::string("load: ") + strerror(-rc);
    bpf_object__close(obj);
    return false;
  }
  bpf_program *prog;
  bpf_object__for_each_program(prog, obj) {
    if (bpf_program__fd(prog) >= 0) programs.push_back(bpf_program__name(prog));
  }
  bpf_object__close(obj);
  return true;
}

EBPFMonitor::EBPFMonitor(const char *name) : SocketMonitor(name), table(getInterfaceName()) {
  Log::instance();
  object = openObject();
  if (!object) throw PolicyError("Failed to open BPF skeleton");
  int rc = bpf_object__load(object);
  if (rc != 0) {
    // bpf_object__load returns a negative errno. It is made positive, so errno holds the reason
    // when the PolicyError is thrown.
    errno = -rc;
    VESK_LOG(TRACE_ERROR, "Unable to load the BPF program: %s", strerror(-rc));
    release();
    throw PolicyError("Failed to load and verify BPF skeleton");
  }

  bool kprobes = true;
  // attachProgram comes first in the &&, so every program is tried and every failure logged even
  // after one has failed.
  for (const char *p : kKprobePrograms) kprobes = attachProgram(p) && kprobes;
  if (!kprobes) {
    // Links that did attach are destroyed and both lists emptied, so no kprobe stays attached next
    // to the tracepoints.
    for (bpf_link *l : links) bpf_link__destroy(l);
    links.clear();
    attached.clear();
    VESK_LOG(TRACE_NORMAL, "No kprobes here: TCP events come from the sock:inet_sock_set_state tracepoint");
    tcpTracepoint = true;
    bool ok = true;
    for (const char *p : kTcpTracepointPrograms) ok = attachProgram(p) && ok;
    if (!ok) {
      release();
      throw PolicyError("Failed to attach BPF skeleton");
    }
  }
  // Each UDP probe has a raw twin for kernels without the typed
  // tracepoint; without either the monitor would never see a UDP owner.
  for (const auto &pair : kUdpPrograms)
    if (!attachProgram(pair[0]) && !attachProgram(pair[1])) {
      release();
      throw PolicyError("Failed to attach BPF skeleton");
    }
  VESK_LOG(TRACE_NORMAL,
           "Successfully started! Please run `sudo cat /sys/kernel/debug/tracing/trace_pipe` "
           "to see output of the BPF programs.\n");

  bpf_map *events = bpf_object__find_map_by_name(object, "ebpf_events");
  ring = events ? ring_buffer__new(bpf_map__fd(events), onEvent, this, nullptr) : nullptr;
  // A missing map also leaves ring null and ends up here. ring is reset first so release does not
  // free an error pointer.
  if (!ring || libbpf_get_error(ring)) {
    ring = nullptr;
    release();
    throw PolicyError("Failed to create ring buffer");
  }
  bootstrap();
}

// On failure it logs a warning and leaves links and attached unchanged. On success both grow by
// one, in step.
bool EBPFMonitor::attachProgram(const char *name) {
  bpf_program *prog = bpf_object__find_program_by_name(object, name);
  if (!prog) {
    VESK_LOG(TRACE_WARNING, "Unable to attach %s: no such program", name);
    return false;
  }
  bpf_link *link = bpf_program__attach(prog);
  long err = libbpf_get_error(link);
  if (!link || err) {
    // When libbpf gives no error code, errno is used instead.
    int e = err ? (int)-err : errno;
    VESK_LOG(TRACE_WARNING, "Unable to attach %s (%s): %s", name, bpf_program__section_name(prog),
             strerror(e));
    return false;
  }
  links.push_back(link);
  attached.push_back(name);
  return true;
}

// The IPv4 TCP connections that exist already when the monitor starts.
void EBPFMonitor::bootstrap() {
  std::unordered_map<uint32_t, uint32_t> inodes;
  // Filled by ProcScan and keyed by socket inode. A socket whose inode is missing from it is added
  // with 0.
  ProcScan::scanAll(inodes, nullptr);
  time_t now = time(nullptr);
  SockDiag::dump(AF_INET, IPPROTO_TCP, 79, 4095, [&](const inet_diag_msg &m) {
    auto it = inodes.find(m.idiag_inode);
    // The addresses are passed as the kernel gives them, in network byte order; only the ports are
    // converted to host order.
    table.addBootstrapSocket(4, (const uint8_t *)m.id.idiag_src, (const uint8_t *)m.id.idiag_dst,
                             ntohs(m.id.idiag_sport), ntohs(m.id.idiag_dport),
                             it == inodes.end() ? 0 : it->second, now, m.idiag_uid);
  });
}

// Frees the ring before the links and the object it reads from. Each pointer is reset after
// freeing, so a second call frees nothing.
void EBPFMonitor::release() {
  if (ring) ring_buffer__free(ring);
  ring = nullptr;
  for (bpf_link *l : links) bpf_link__destroy(l);
  links.clear();
  if (object) bpf_object__close(object);
  object = nullptr;
}

EBPFMonitor::~EBPFMonitor() { release(); }

// ctx is the this pointer given to ring_buffer__new. Each record is stamped with the current time
// and passed to the table, whose result goes back to libbpf.
int EBPFMonitor::onEvent(void *ctx, void *data, size_t size) {
  return static_cast<EBPFMonitor *>(ctx)->table.handleEvent(data, size, time(nullptr));
}

// Timeout 0: only the records already waiting are handled. Without a ring, 0 is returned.
int EBPFMonitor::poll() { return ring ? ring_buffer__poll(ring, 0) : 0; }

std::unique_ptr<vesk_socket_owner> EBPFMonitor::lookup(const vesk_address &address,
                                                       uint16_t port, bool udp) {
  // Three paths long: too large for the stack of a caller's thread.
  std::unique_ptr<vesk_socket_owner> owner(new (std::nothrow) vesk_socket_owner());
  // nothrow: a failed allocation gives no owner instead of an exception on the caller's thread.
  if (!owner) return nullptr;
  // The string fields start empty, so giveOwner never sees them null when the table leaves them
  // unset.
  owner->user_name = owner->parent_user_name = owner->package = owner->parent_package = "";
  // Any result other than 1 counts as not found.
  if (table.find(address, port, udp, time(nullptr), owner.get()) != 1) return nullptr;
  return owner;
}

int EBPFMonitor::findIPv4SocketOwner(uint32_t address, uint16_t port, bool udp, uint32_t *uid,
                                     const char **userName, uint32_t *pid, uint32_t *parentPid,
                                     uint32_t *parentUid, const char **parentUserName,
                                     char *path, size_t pathSize, char *cmdline,
                                     size_t cmdlineSize, const char **package, char *parentPath,
                                     size_t parentPathSize, const char **parentPackage,
                                     char *container, size_t containerSize, float *latencyMs) {
  vesk_address a{};
  a.family = 4;
  // The host-order value becomes network-order bytes, the layout bootstrap stores. Example:
  // 0x01020304 gives bytes 01 02 03 04.
  const uint32_t wire = htonl(address);
  memcpy(a.bytes, &wire, 4);
  std::unique_ptr<vesk_socket_owner> owner = lookup(a, port, udp);
  if (!owner) return 0;
  return giveOwner(*owner, uid, userName, pid, parentPid, parentUid, parentUserName, path,
                   pathSize, cmdline, cmdlineSize, package, parentPath, parentPathSize,
                   parentPackage, container, containerSize, latencyMs);
}

int EBPFMonitor::findIPv6SocketOwner(const uint8_t *address, uint16_t port, bool udp,
                                     uint32_t *uid, const char **userName, uint32_t *pid,
                                     uint32_t *parentPid, uint32_t *parentUid,
                                     const char **parentUserName, char *path, size_t pathSize,
                                     char *cmdline, size_t cmdlineSize, const char **package,
                                     char *parentPath, size_t parentPathSize,
                                     const char **parentPackage, char *container,
                                     size_t containerSize, float *latencyMs) {
  // No address means no lookup and a result of 0.
  if (!address) return 0;
  vesk_address a{};
  a.family = 6;
  memcpy(a.bytes, address, 16);
  std::unique_ptr<vesk_socket_owner> owner = lookup(a, port, udp);
  if (!owner) return 0;
  return giveOwner(*owner, uid, userName, pid, parentPid, parentUid, parentUserName, path,
                   pathSize, cmdline, cmdlineSize, package, parentPath, parentPathSize,
                   parentPackage, container, containerSize, latencyMs);
}
