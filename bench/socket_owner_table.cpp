// The socket-owner table under a storm of short connections: each new
// connection's record goes into a table already holding its 65,536 records,
// so every insert makes room for itself. Prints ns per insert while the
// table fills (nothing to evict) and for N inserts into the full table, by
// the clock and in this process's CPU time (what a loaded machine does not
// inflate).
//   socket_owner_table [N, default 1000000]
// The events name a process id that does not exist, so the /proc look-ups
// each event makes fail at once and the figure is mostly the table's own.
#include <arpa/inet.h>

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "SocketOwnerTable.h"

namespace {

// Above the kernel's largest pid (2^22): never a live process.
constexpr uint32_t kNoSuchPid = 0x7ffffff0u;

// A connect from local socket number i (distinct address and port for each i).
void connectEvent(eBPFevent &e, uint32_t i) {
  memset(&e, 0, sizeof(e));
  e.ip_version = 4;
  e.proto = 6;
  e.etype = VONTREL_CONNECT;
  e.sent_packet = 1;
  e.addr.v4.saddr = htonl(0x0a000000u | (i >> 16));
  e.addr.v4.daddr = htonl(0xc0000201u);
  e.sport = (uint16_t)i;
  e.dport = 443;
  e.proc.pid = e.proc.tid = kNoSuchPid;
  snprintf(e.proc.task, sizeof(e.proc.task), "%s", "storm");
  snprintf(e.ifname, sizeof(e.ifname), "%s", "lo");
}

double nowNs(clockid_t clock) {
  struct timespec ts;
  clock_gettime(clock, &ts);
  return (double)ts.tv_sec * 1e9 + (double)ts.tv_nsec;
}

struct PerInsert {
  double wall, cpu;
};

PerInsert nsPerInsert(SocketOwnerTable &t, uint32_t first, uint32_t count, time_t now) {
  eBPFevent e;
  double wall = nowNs(CLOCK_MONOTONIC), cpu = nowNs(CLOCK_PROCESS_CPUTIME_ID);
  for (uint32_t i = first; i < first + count; i++) {
    connectEvent(e, i);
    t.handleEvent(&e, sizeof(e), now);
  }
  return {(nowNs(CLOCK_MONOTONIC) - wall) / count, (nowNs(CLOCK_PROCESS_CPUTIME_ID) - cpu) / count};
}

}  // namespace

int main(int argc, char **argv) {
  long n = argc > 1 ? strtol(argv[1], nullptr, 10) : 1000000;
  if (n <= 0 || n > 100000000) {
    fprintf(stderr, "usage: %s [inserts into the full table, 1-100000000]\n", argv[0]);
    return 2;
  }
  SocketOwnerTable t(nullptr);
  // One clock reading for the whole run: nothing becomes old enough to be
  // purged, so only making room removes records.
  time_t now = time(nullptr);
  const uint32_t full = (uint32_t)SocketOwnerTable::kMaxRecords;
  PerInsert fill = nsPerInsert(t, 0, full, now);
  printf("filling to %u records: %.0f ns per insert (%.0f ns of CPU)\n", full, fill.wall, fill.cpu);
  PerInsert storm = nsPerInsert(t, full, (uint32_t)n, now);
  printf("%ld inserts into the full table: %.0f ns per insert (%.0f ns of CPU), %zu records kept\n", n,
         storm.wall, storm.cpu, t.size());
  return 0;
}
