/*
 * Tests a table that learns socket owners from raw kernel event records and answers lookups by
 * local address, port and protocol. Each record goes through handleEvent with the current time;
 * find returns 1 or 0 and fills a vesk_socket_owner, taking process details from /proc through
 * ProcScan when the process is still there. The tests cover size checks, filtering by interface
 * and process, which events set an owner, exiting processes, expiry after 180 seconds, eviction of
 * the least recently used record, the separate IPv6 table, container ids, JSON output and sockets
 * added at start. The helpers build an IPv4 TCP record for this test process and wrap find.
 */
#include "SocketOwnerTable.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <json-c/json.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "Log.h"
#include "ProcScan.h"

namespace {

// A record as the BPF program sends it, for this test process.
eBPFevent tcpEvent(uint16_t etype, const char *src, uint16_t sport, const char *dst,
                       uint16_t dport, bool sent = true) {
  eBPFevent e;
  // Zeroed first, so fields the helper leaves unset (cgroup_id, retransmissions, the parent's task
  // name) read as 0 or empty.
  memset(&e, 0, sizeof(e));
  e.ip_version = 4;
  e.proto = 6;
  e.etype = etype;
  e.sent_packet = sent ? 1 : 0;
  uint32_t s, d;
  // inet_pton writes the address in network byte order, and it is stored as is.
  inet_pton(AF_INET, src, &s);
  inet_pton(AF_INET, dst, &d);
  e.addr.v4.saddr = s;
  e.addr.v4.daddr = d;
  e.sport = sport;
  e.dport = dport;
  // 1500 microseconds becomes the owner's latency_ms of 1.5.
  e.latency_usec = 1500;
  e.proc.pid = (uint32_t)getpid() + 1;  // a thread id
  e.proc.tid = (uint32_t)getpid();      // the process id
  e.proc.uid = getuid();
  snprintf(e.proc.task, sizeof(e.proc.task), "%s", "unit-test");
  e.father.pid = e.father.tid = (uint32_t)getppid();
  snprintf(e.ifname, sizeof(e.ifname), "%s", "lo");
  return e;
}

// An owner lookup's answer.
struct Owner : vesk_socket_owner {
  // Holds find's return: 1 when the socket is known, 0 when it is not.
  int found = 0;
};

Owner lookup(SocketOwnerTable &t, const vesk_address &a, uint16_t port, bool udp, time_t now) {
  Owner o;
  // Zeroes only the vesk_socket_owner part, so any field find does not write reads as 0 or empty.
  memset(static_cast<vesk_socket_owner *>(&o), 0, sizeof(vesk_socket_owner));
  o.found = t.find(a, port, udp, now, &o);
  return o;
}

Owner find4(SocketOwnerTable &t, const char *address, uint16_t port, bool udp, time_t now) {
  // Family 4; inet_pton fills the first 4 bytes and the rest stay zero.
  vesk_address a = {4, {0}};
  inet_pton(AF_INET, address, a.bytes);
  return lookup(t, a, port, udp, now);
}

}  // namespace

TEST(SocketOwnerTable, records_of_the_wrong_size_are_refused_and_not_stored) {
  SocketOwnerTable t(nullptr);
  eBPFevent e = tcpEvent(VONTREL_CONNECT, "127.0.0.1", 40000, "127.0.0.1", 80);
  // One byte larger than the record, so a size of 257 still reads only memory the test owns.
  char bigger[257] = {0};
  memcpy(bigger, &e, sizeof(e));
  // The sizes are one below, one above and well below the 256-byte record; each one is refused
  // with a return of 1 and a line printed to stdout.
  for (size_t size : {(size_t)255, (size_t)257, (size_t)248}) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(t.handleEvent(bigger, size, 1000), 1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "Invalid event size: " + std::to_string(size) + " vs 256\n");
  }
  EXPECT_EQ(t.size(), 0u);
  // Only the exact size is stored, and it returns 0.
  EXPECT_EQ(t.handleEvent(&e, sizeof(e), 1000), 0);
  EXPECT_EQ(t.size(), 1u);
}

TEST(SocketOwnerTable, a_connect_is_found_by_its_local_socket_with_the_process_filled_from_proc) {
  SocketOwnerTable t(nullptr);
  eBPFevent e = tcpEvent(VONTREL_CONNECT, "127.0.0.1", 40001, "127.0.0.2", 80);
  ASSERT_EQ(t.handleEvent(&e, sizeof(e), 1000), 0);
  Owner o = find4(t, "127.0.0.1", 40001, false, 1001);
  ASSERT_EQ(o.found, 1);
  EXPECT_EQ(o.pid, (uint32_t)getpid()) << "the process id, not the thread id";
  EXPECT_EQ(o.parent_pid, (uint32_t)getppid());
  EXPECT_EQ(o.uid, getuid());
  EXPECT_STREQ(o.user_name, ProcScan::userName(getuid()).c_str());
  EXPECT_EQ(std::string(o.path), ProcScan::exePath(getpid()));
  // The cmdline comes from /proc, so it holds the name of this test binary.
  EXPECT_NE(std::string(o.cmdline).find("SocketOwnerTable_test"), std::string::npos) << o.cmdline;
  EXPECT_EQ(std::string(o.parent_path), ProcScan::exePath(getppid()));
  EXPECT_STREQ(o.container, "");
  EXPECT_FLOAT_EQ(o.latency_ms, 1.5f);
  // Same port, other protocol or address: not the same socket.
  EXPECT_EQ(find4(t, "127.0.0.1", 40001, true, 1001).found, 0);
  EXPECT_EQ(find4(t, "127.0.0.2", 40001, false, 1001).found, 0);
  EXPECT_EQ(find4(t, "127.0.0.2", 80, false, 1001).found, 0);
}

TEST(SocketOwnerTable, an_accept_is_kept_under_its_destination_side) {
  SocketOwnerTable t(nullptr);
  eBPFevent e = tcpEvent(VONTREL_ACCEPT, "10.0.0.9", 51000, "10.0.0.1", 8080, false);
  ASSERT_EQ(t.handleEvent(&e, sizeof(e), 1000), 0);
  EXPECT_EQ(find4(t, "10.0.0.1", 8080, false, 1000).found, 1);
  EXPECT_EQ(find4(t, "10.0.0.9", 51000, false, 1000).found, 0);
}

TEST(SocketOwnerTable, events_are_filtered_by_interface_and_process) {
  struct Case {
    const char *monitorIf, *eventIf;
    bool zeroPid;
    bool kept;
  } cases[] = {
      {"lo", "lo", false, true},     {"lo", "eth0", false, true},  {"lo", "wlan0", false, false},
      {nullptr, "wlan0", false, true}, {nullptr, "lo", true, false},
  };
  for (const Case &c : cases) {
    SocketOwnerTable t(c.monitorIf);
    eBPFevent e = tcpEvent(VONTREL_CONNECT, "127.0.0.1", 40002, "127.0.0.1", 80);
    snprintf(e.ifname, sizeof(e.ifname), "%s", c.eventIf);
    if (c.zeroPid) e.proc.tid = 0;
    t.handleEvent(&e, sizeof(e), 1000);
    EXPECT_EQ(t.size(), c.kept ? 1u : 0u) << (c.monitorIf ? c.monitorIf : "(none)") << " " << c.eventIf;
  }
}

TEST(SocketOwnerTable, a_retransmission_or_close_does_not_replace_the_owner) {
  SocketOwnerTable t(nullptr);
  eBPFevent e = tcpEvent(VONTREL_CONNECT, "127.0.0.1", 40003, "127.0.0.1", 80);
  t.handleEvent(&e, sizeof(e), 1000);
  // Each later event on the same socket carries tid 1 at a later time, yet the lookup still gives
  // the connect's process.
  for (uint16_t etype : {VONTREL_RETRANSMIT, VONTREL_CONNECT_FAILED, VONTREL_CLOSE}) {
    eBPFevent other = e;
    other.etype = etype;
    other.proc.tid = 1;  // whatever task the softirq interrupted
    other.retransmissions = etype == VONTREL_RETRANSMIT;
    t.handleEvent(&other, sizeof(other), 1001);
  }
  Owner o = find4(t, "127.0.0.1", 40003, false, 1002);
  ASSERT_EQ(o.found, 1);
  EXPECT_EQ(o.pid, (uint32_t)getpid());
}

// A program that reports a refused connect and exits at once: by the time
// its event is handled, /proc/PID still stands but /proc/PID/exe is gone
// (then the whole of /proc/PID). The owner is still that program: its pid,
// uid and command name as the kernel gave them, nothing from another process.
TEST(SocketOwnerTable, a_refused_connect_of_a_program_that_exits_at_once_stays_its_own) {
  // A loopback port that refuses: bound, then closed.
  int probe = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(probe, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // Binds to port 0 on loopback so the kernel picks a free port, and getsockname reads it back;
  // after close, nothing listens on that port.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  ASSERT_EQ(bind(probe, (sockaddr *)&addr, sizeof(addr)), 0);
  ASSERT_EQ(getsockname(probe, (sockaddr *)&addr, &len), 0);
  close(probe);

  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    int rc = connect(s, (sockaddr *)&addr, sizeof(addr));
    // Exit status 0 only if the connect was refused, which the parent checks.
    _exit(rc != 0 && errno == ECONNREFUSED ? 0 : 1);
  }
  // Exited, not yet reaped: what an exiting program looks like.
  siginfo_t info{};
  // WNOWAIT leaves the child a zombie: /proc/PID still exists, but its exe link reads empty.
  ASSERT_EQ(waitid(P_PID, (id_t)child, &info, WEXITED | WNOWAIT), 0);
  ASSERT_EQ(info.si_status, 0) << "the connect was not refused";
  ASSERT_TRUE(ProcScan::exists((uint32_t)child));
  ASSERT_EQ(ProcScan::exePath((uint32_t)child), "");

  struct Case {
    const char *what;
    uint16_t port;
  } cases[] = {{"exiting", 40020}, {"gone", 40021}};
  for (const Case &c : cases) {
    // The second case reaps the child first, so /proc/PID is gone too.
    if (std::string(c.what) == "gone") {
      ASSERT_EQ(waitpid(child, nullptr, 0), child);
      ASSERT_FALSE(ProcScan::exists((uint32_t)child));
    }
    SocketOwnerTable t(nullptr);
    eBPFevent e = tcpEvent(VONTREL_CONNECT_FAILED, "127.0.0.1", c.port, "127.0.0.1",
                               ntohs(addr.sin_port));
    // pid and tid both name the child, and its parent is this test process.
    e.proc.pid = e.proc.tid = (uint32_t)child;
    snprintf(e.proc.task, sizeof(e.proc.task), "%s", "refuser");
    e.father.pid = e.father.tid = (uint32_t)getpid();
    ASSERT_EQ(t.handleEvent(&e, sizeof(e), 1000), 0);
    Owner o = find4(t, "127.0.0.1", c.port, false, 1000);
    ASSERT_EQ(o.found, 1) << c.what;
    EXPECT_EQ(o.pid, (uint32_t)child) << c.what;
    EXPECT_EQ(o.uid, getuid()) << c.what;
    EXPECT_STREQ(o.user_name, ProcScan::userName(getuid()).c_str()) << c.what;
    EXPECT_STREQ(o.path, "refuser") << c.what << ": the command name stands for the path";
    // No cmdline is read in either case; it stays empty.
    EXPECT_STREQ(o.cmdline, "") << c.what;
    EXPECT_EQ(o.parent_pid, (uint32_t)getpid()) << c.what;
    EXPECT_EQ(std::string(o.parent_path), ProcScan::exePath(getpid())) << c.what;
  }
}

TEST(SocketOwnerTable, records_unused_for_180_seconds_go_at_the_next_purge) {
  SocketOwnerTable t(nullptr);
  time_t start = time(nullptr);
  eBPFevent a = tcpEvent(VONTREL_CONNECT, "127.0.0.1", 40004, "127.0.0.1", 80);
  eBPFevent b = tcpEvent(VONTREL_CONNECT, "127.0.0.1", 40005, "127.0.0.1", 80);
  t.handleEvent(&a, sizeof(a), start);
  t.handleEvent(&b, sizeof(b), start);
  // b is used at +100 s, so only a is older than 180 s at +181 s.
  EXPECT_EQ(find4(t, "127.0.0.1", 40005, false, start + 100).found, 1);
  eBPFevent c = tcpEvent(VONTREL_CONNECT, "127.0.0.1", 40006, "127.0.0.1", 80);
  t.handleEvent(&c, sizeof(c), start + 181);
  EXPECT_EQ(find4(t, "127.0.0.1", 40004, false, start + 181).found, 0);
  EXPECT_EQ(find4(t, "127.0.0.1", 40005, false, start + 181).found, 1);
  EXPECT_EQ(find4(t, "127.0.0.1", 40006, false, start + 181).found, 1);
}

TEST(SocketOwnerTable, a_full_table_makes_room_by_dropping_the_least_recently_used_record) {
  SocketOwnerTable t(nullptr);
  // Fills the table with one record per port of 127.0.0.1 (a process id
  // with no /proc entry keeps the 65,536 events quick).
  auto connect = [&](const char *address, uint16_t port, time_t now) {
    eBPFevent e = tcpEvent(VONTREL_CONNECT, address, port, "127.0.0.1", 80);
    e.proc.tid = e.father.tid = 0x7ffffff0u;
    t.handleEvent(&e, sizeof(e), now);
  };
  // The port counter is 32 bits wide so the loop can reach kMaxRecords without wrapping; each
  // value is then cut to 16 bits.
  for (uint32_t port = 0; port < SocketOwnerTable::kMaxRecords; port++)
    connect("127.0.0.1", (uint16_t)port, 1000);
  ASSERT_EQ(t.size(), SocketOwnerTable::kMaxRecords);
  // Used by a lookup, by a retransmission and by a new connect on the same
  // socket: each of these three becomes the most recently used.
  EXPECT_EQ(find4(t, "127.0.0.1", 0, false, 1001).found, 1);
  // The retransmission does not replace the owner, but it does count as a use of port 2.
  eBPFevent again = tcpEvent(VONTREL_RETRANSMIT, "127.0.0.1", 2, "127.0.0.1", 80);
  again.retransmissions = 1;
  t.handleEvent(&again, sizeof(again), 1001);
  connect("127.0.0.1", 4, 1001);
  // Four new sockets force four evictions. Ports 0, 2 and 4 were used at 1001; of the rest, all
  // last used at 1000, the earliest inserted go first, so ports 1, 3, 5 and 6 are dropped and 7
  // stays.
  for (uint16_t port = 1; port <= 4; port++) connect("127.0.0.2", port, 1002);
  EXPECT_EQ(t.size(), SocketOwnerTable::kMaxRecords);
  for (uint16_t port : {0, 2, 4, 7})
    EXPECT_EQ(find4(t, "127.0.0.1", port, false, 1003).found, 1) << port;
  for (uint16_t port : {1, 3, 5, 6})
    EXPECT_EQ(find4(t, "127.0.0.1", port, false, 1003).found, 0) << port;
  for (uint16_t port = 1; port <= 4; port++)
    EXPECT_EQ(find4(t, "127.0.0.2", port, false, 1003).found, 1) << port;
}

TEST(SocketOwnerTable, ipv6_records_have_their_own_table) {
  SocketOwnerTable t(nullptr);
  eBPFevent e = tcpEvent(VONTREL_CONNECT, "127.0.0.1", 40007, "127.0.0.1", 80);
  // ip_version 6 makes the record use the v6 address fields, both set to ::1.
  e.ip_version = 6;
  inet_pton(AF_INET6, "::1", e.addr.v6.saddr);
  inet_pton(AF_INET6, "::1", e.addr.v6.daddr);
  t.handleEvent(&e, sizeof(e), 1000);
  vesk_address a = {6, {0}};
  inet_pton(AF_INET6, "::1", a.bytes);
  EXPECT_EQ(lookup(t, a, 40007, false, 1000).found, 1);
  // An IPv4 lookup on the same port does not see the IPv6 record.
  EXPECT_EQ(find4(t, "0.0.0.0", 40007, false, 1000).found, 0);
}

TEST(SocketOwnerTable, container_ids_come_from_the_cgroup_directory_by_inode) {
  char dir[] = "/tmp/vesk-cgroup-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string base = std::string(dir) + "/";
  // The scope directory's name holds the id; its inode serves as the cgroup id an event carries.
  std::string scope = base + "docker-0123456789abcdef0123.scope";
  ASSERT_EQ(mkdir(scope.c_str(), 0755), 0);
  struct stat st;
  ASSERT_EQ(stat(scope.c_str(), &st), 0);
  SocketOwnerTable t(nullptr);
  t.setCgroupDirectory(base);
  // Only the scope's own inode gives a container, its first 12 id characters; inode 1 and an
  // unused inode give "". Each pass sends a new connect on the same socket, and its container
  // replaces the previous one.
  for (uint64_t cgroup : {(uint64_t)st.st_ino, (uint64_t)1, (uint64_t)st.st_ino + 1000000}) {
    eBPFevent e = tcpEvent(VONTREL_CONNECT, "127.0.0.1", 40008, "127.0.0.1", 80);
    e.cgroup_id = cgroup;
    t.handleEvent(&e, sizeof(e), 1000);
    Owner o = find4(t, "127.0.0.1", 40008, false, 1000);
    EXPECT_STREQ(o.container, cgroup == st.st_ino ? "0123456789ab" : "") << cgroup;
  }
  // The cleanup is skipped if an ASSERT above fails.
  rmdir(scope.c_str());
  rmdir(dir);
}

TEST(SocketOwnerTable, event_json_is_valid_whatever_the_names_hold) {
  SocketOwnerTable t(nullptr);
  // 999 is not a known event type, so TCP_EVENT_TYPE shows it as the number "999".
  eBPFevent e = tcpEvent(999, "127.0.0.1", 40009, "127.0.0.1", 80);
  // The task holds a quote, a backslash, a newline, a control byte and 0xff, which is never valid
  // UTF-8; the JSON must still parse.
  memcpy(e.proc.task, "a\"b\\c\n$(x)\x01\xff", 13);
  e.retransmissions = 2;
  std::string json = t.eventJson(e, "/tmp/x\"y\n", "cmd \"q\" $(touch z)", "", "");
  json_object *o = json_tokener_parse(json.c_str());
  ASSERT_NE(o, nullptr) << json;
  json_object *v;
  ASSERT_TRUE(json_object_object_get_ex(o, "TCP_EVENT_TYPE", &v));
  EXPECT_STREQ(json_object_get_string(v), "999");
  ASSERT_TRUE(json_object_object_get_ex(o, "NW_LATENCY_MS", &v));
  EXPECT_NEAR(json_object_get_double(v), 1.5, 1e-9);
  // Present because retransmissions is non-zero; its value is not checked.
  ASSERT_TRUE(json_object_object_get_ex(o, "RETRAN_PKTS", &v));
  json_object *proc, *path;
  ASSERT_TRUE(json_object_object_get_ex(o, "LOCAL_PROCESS", &proc));
  ASSERT_TRUE(json_object_object_get_ex(proc, "PROCESS_PATH", &path));
  EXPECT_STREQ(json_object_get_string(path), "/tmp/x\"y\n");
  // The parent's task is empty in this record, and then the object has no LOCAL_FATHER_PROCESS
  // key.
  EXPECT_FALSE(json_object_object_get_ex(o, "LOCAL_FATHER_PROCESS", &v)) << "no parent command name";
  json_object_put(o);
  // At 8 bytes, buf cannot hold "CONNECT_FAILED", so a known name is returned without going
  // through buf, while an unknown type, 65535, is written into buf as digits.
  char buf[8];
  EXPECT_STREQ(SocketOwnerTable::eventName(VONTREL_CONNECT_FAILED, buf, sizeof(buf)), "CONNECT_FAILED");
  EXPECT_STREQ(SocketOwnerTable::eventName(65535, buf, sizeof(buf)), "65535");
}

// A connection found at start that no visible process holds is kept with
// process 0 and the socket's own uid; one held by this process names it.
TEST(SocketOwnerTable, bootstrap_keeps_sockets_without_a_visible_process) {
  SocketOwnerTable t(nullptr);
  const uint8_t local[4] = {127, 0, 0, 1}, remote[4] = {127, 0, 0, 2};
  // Arguments: family, local and remote address, local and remote port, pid, time, uid. With pid
  // 0, the owner keeps process 0 and uid 1234 as given.
  t.addBootstrapSocket(4, local, remote, 40100, 80, 0, 1000, 1234);
  Owner o = find4(t, "127.0.0.1", 40100, false, 1000);
  EXPECT_EQ(o.found, 1);
  EXPECT_EQ(o.pid, 0u);
  EXPECT_EQ(o.uid, 1234u);
  t.addBootstrapSocket(4, local, remote, 40101, 80, (uint32_t)getpid(), 1000, getuid());
  o = find4(t, "127.0.0.1", 40101, false, 1000);
  EXPECT_EQ(o.found, 1);
  EXPECT_EQ(o.pid, (uint32_t)getpid());
  // A real pid gets its path filled from /proc like an event's process.
  EXPECT_EQ(std::string(o.path), ProcScan::exePath(getpid()));
}
