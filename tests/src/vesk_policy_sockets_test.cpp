/* The facade's socket-monitor functions: their answers without a monitor
 * and without root, the JSON texts as root, and a verifier load of the
 * BPF program. Attaching the program is left to the end-to-end test. */
#include <arpa/inet.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <json-c/json.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "EBPFMonitor.h"
#include "PolicyJson.h"
#include "ProcScan.h"
#include "oxlo_serializer.h"
#include "policy_test_util.h"
#include "vesk_policy.h"

namespace {
// A socket of the test bound to an address; port 0 picks one.
struct Bound {
  // The port is read back with getsockname once the socket is bound, so asking for port 0 leaves
  // the kernel's chosen port here and the tests can look their own socket up by it.
  int fd = -1;
  uint16_t port = 0;
  // The address text is parsed into the sockaddr of the given family; any family other than
  // AF_INET is treated as IPv6.
  Bound(int family, int type, const char *address) {
    fd = socket(family, type, 0);
    sockaddr_storage ss{};
    socklen_t len;
    if (family == AF_INET) {
      auto *a = (sockaddr_in *)&ss;
      a->sin_family = AF_INET;
      inet_pton(AF_INET, address, &a->sin_addr);
      len = sizeof(*a);
    } else {
      auto *a = (sockaddr_in6 *)&ss;
      a->sin6_family = AF_INET6;
      inet_pton(AF_INET6, address, &a->sin6_addr);
      len = sizeof(*a);
    }
    int one = 1;
    // The result is not checked. On the IPv6 sockets it keeps "::" to IPv6 alone, which is why the
    // tcp6 listener is expected as exactly one record with ip_version 6.
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof(one));
    EXPECT_EQ(bind(fd, (sockaddr *)&ss, len), 0);
    // Only stream sockets are put into listening state (backlog 4), as the listings report
    // listening TCP and not unconnected TCP sockets.
    if (type == SOCK_STREAM) listen(fd, 4);
    getsockname(fd, (sockaddr *)&ss, &len);
    port = ntohs(family == AF_INET ? ((sockaddr_in *)&ss)->sin_port : ((sockaddr_in6 *)&ss)->sin6_port);
  }
  // Closes whatever socket() returned, including -1 when it failed.
  ~Bound() { close(fd); }
};

// The records of local_sockets_json for one port.
std::vector<json_object *> recordsFor(json_object *list, uint16_t port) {
  std::vector<json_object *> out;
  for (size_t i = 0; i < json_object_array_length(list); i++) {
    json_object *r = json_object_array_get_idx(list, i), *p;
    if (json_object_object_get_ex(r, "local_port", &p) && json_object_get_int(p) == port)
      out.push_back(r);
  }
  return out;
}

// Returns the member as text, so numbers compare as strings such as "4" or "17". "(absent)" keeps
// a missing key apart from an empty string.
std::string field(json_object *o, const char *key) {
  json_object *v;
  return json_object_object_get_ex(o, key, &v) ? json_object_get_string(v) : "(absent)";
}
}  // namespace

// A null monitor gives -1 for the descriptor and 0 events from poll. Destroying or freeing null
// must return quietly.
TEST(SocketMonitorFacade, no_monitor_gives_the_neutral_answers) {
  EXPECT_EQ(socket_monitor_fd(nullptr), -1);
  EXPECT_EQ(socket_monitor_poll(nullptr), 0);
  socket_monitor_destroy(nullptr);
  // Every answer clears the owner first, whatever the caller left in it.
  vesk_address v4 = {4, {127, 0, 0, 1}}, v6 = {6, {0}}, bad = {5, {0}};
  const vesk_address *cases[] = {&v4, &v6, &bad, nullptr};
  for (const vesk_address *a : cases) {
    vesk_socket_owner owner;
    // Every byte is set to 'x' and both package pointers to "stale", so the checks below pass only
    // if find_owner overwrote every field itself.
    memset(&owner, 'x', sizeof(owner));
    owner.package = owner.parent_package = "stale";
    EXPECT_EQ(socket_monitor_find_owner(nullptr, a, 80, a == &v6, &owner), -1);
    EXPECT_STREQ(owner.package, "");
    EXPECT_STREQ(owner.parent_package, "");
    EXPECT_STREQ(owner.container, "");
    EXPECT_STREQ(owner.path, "");
    EXPECT_EQ(owner.pid, 0u);
  }
  // Even without an owner to fill, the answer is still -1.
  EXPECT_EQ(socket_monitor_find_owner(nullptr, &v4, 80, 0, nullptr), -1);
  vesk_policy_free(nullptr);
}

// Run as an ordinary user (forked and switched when the test runs as root):
// every function answers "not available" and the caller goes on.
TEST(SocketMonitorFacade, without_root_the_functions_answer_not_available) {
  // The identity is dropped in a child, so the test process keeps root for the tests after this
  // one.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Supplementary groups and the gid are dropped before the uid, because once the uid is no
    // longer root the process may no longer change its groups. A failure exits with 10.
    if (getuid() == 0 && (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
                          setresuid(65534, 65534, 65534) != 0))
      _exit(10);
    // Each function that unexpectedly answers sets its own bit. Exiting with 20 plus the bits
    // keeps an all-clear result (20) apart from the setuid failure (10) and from a crash.
    int bad = 0;
    if (local_sockets_json() != nullptr) bad |= 1;
    if (host_info_json("lab-1") != nullptr) bad |= 2;
    // Whatever creation returned is passed to destroy, so both the null and the non-null result
    // are covered.
    vesk_socket_monitor *m = ebpf_socket_monitor_create("lo");
    if (m != nullptr) bad |= 4;
    socket_monitor_destroy(m);
    _exit(20 + bad);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child crashed";
  EXPECT_EQ(WEXITSTATUS(status), 20) << "bits: 1 sockets, 2 host, 4 monitor; 10 setuid failed";
}

TEST(SocketMonitorFacade, local_sockets_lists_udp_and_listening_tcp_with_their_owner) {
  if (getuid() != 0) GTEST_SKIP() << "needs root";
  // There are four listeners: UDP on every IPv4 address, UDP on loopback only, TCP on every IPv6
  // address, and a TCP listener on loopback that the client below connects to.
  Bound udpAny(AF_INET, SOCK_DGRAM, "0.0.0.0"), udpLo(AF_INET, SOCK_DGRAM, "127.0.0.1"),
      tcp6(AF_INET6, SOCK_STREAM, "::"), tcpLo(AF_INET, SOCK_STREAM, "127.0.0.1");
  // An established connection to the loopback listener: not listed.
  int client = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(tcpLo.port);
  to.sin_addr.s_addr = htonl(0x7F000001);
  ASSERT_EQ(connect(client, (sockaddr *)&to, sizeof(to)), 0);
  sockaddr_in from{};
  socklen_t len = sizeof(from);
  // The client's ephemeral port is read back so its established connection can be looked up in the
  // listing.
  getsockname(client, (sockaddr *)&from, &len);

  char *text = local_sockets_json();
  ASSERT_NE(text, nullptr);
  // The parsed list is freed with json_object_put. The text itself belongs to the facade and goes
  // back through vesk_policy_free.
  json_object *list = json_tokener_parse(text);
  ASSERT_TRUE(list && json_object_is_type(list, json_type_array)) << text;

  auto any = recordsFor(list, udpAny.port);
  ASSERT_EQ(any.size(), 1u) << text;
  EXPECT_EQ(field(any[0], "ip_version"), "4");
  EXPECT_EQ(field(any[0], "l4_proto"), "17");
  EXPECT_EQ(field(any[0], "local_ip"), "0.0.0.0");
  EXPECT_EQ(field(any[0], "pid"), std::to_string(getpid()));
  EXPECT_EQ(field(any[0], "user_id"), "0");
  EXPECT_EQ(field(any[0], "user_name"), "root");
  EXPECT_EQ(field(any[0], "proc_name"), ProcScan::exePath(getpid()));
  EXPECT_EQ(field(any[0], "proc_pkg"), "");
  auto six = recordsFor(list, tcp6.port);
  ASSERT_EQ(six.size(), 1u);
  EXPECT_EQ(field(six[0], "ip_version"), "6");
  EXPECT_EQ(field(six[0], "l4_proto"), "6");
  EXPECT_EQ(field(six[0], "local_ip"), "::");
  EXPECT_TRUE(recordsFor(list, udpLo.port).empty()) << "127.0.0.1 is left out";
  EXPECT_TRUE(recordsFor(list, ntohs(from.sin_port)).empty()) << "established TCP is not listed";
  json_object_put(list);
  vesk_policy_free(text);
  close(client);
}

// The one shape of the socket listings and port tables: records as an
// array, also a lone one (which the serializer writes as a bare object);
// none at all as the serializer's empty object.
TEST(SocketListings, records_are_an_array_and_no_record_the_empty_object) {
  // Each case is a number of one-field records and the exact plain JSON expected. Zero records
  // gives "{}", and a single record must still come out inside an array.
  const struct {
    unsigned records;
    const char *expected;
  } cases[] = {{0, "{}"}, {1, "[{\"port\":1}]"}, {2, "[{\"port\":1},{\"port\":2}]"}};
  for (const auto &c : cases) {
    oxlo_recbuf s;
    ASSERT_EQ(oxlo_recbuf_init(&s, OXLO_SER_FORMAT_JSON), 0);
    for (unsigned i = 1; i <= c.records; i++) {
      ASSERT_EQ(oxlo_recbuf_put_u32(&s, "port", i), 0);
      ASSERT_EQ(oxlo_recbuf_end_record(&s), 0);
    }
    // The record count is passed alongside the buffer. With one record the serializer's bare
    // object is wrapped into an array.
    std::string text = policyRecordsAsArray(&s, c.records);
    oxlo_recbuf_release(&s);
    json_object *o = json_tokener_parse(text.c_str());
    ASSERT_NE(o, nullptr) << text;
    // The text is re-serialised in plain form, so the comparison ignores the spacing the producer
    // chose.
    EXPECT_STREQ(json_object_to_json_string_ext(o, JSON_C_TO_STRING_PLAIN), c.expected);
    json_object_put(o);
  }
}

TEST(SocketMonitorFacade, host_description_is_valid_json_whatever_the_instance_name) {
  // A non-empty string names what is missing for the process connector, and the test is then
  // skipped with that reason.
  std::string missing = processConnectorMissing();
  if (!missing.empty()) GTEST_SKIP() << missing;
  Bound tcpAny(AF_INET, SOCK_STREAM, "0.0.0.0"), tcpLo(AF_INET, SOCK_STREAM, "127.0.0.1");
  // The names include a quote, a backslash, a newline and a shell command substitution, plus an
  // empty name and a null one. All of them must still yield JSON that parses.
  for (const char *name : {"lab-1", "a\"b\\c\n$(touch /tmp/vesk-never)", "", (const char *)nullptr}) {
    char *text = host_info_json(name);
    ASSERT_NE(text, nullptr);
    json_object *o = json_tokener_parse(text);
    ASSERT_NE(o, nullptr) << text;
    json_object *v, *ports, *tcp4;
    if (name && *name) {
      ASSERT_TRUE(json_object_object_get_ex(o, "instance-name", &v));
      EXPECT_STREQ(json_object_get_string(v), name);
    } else {
      // Without a usable name, instance-name is left out, so the text must begin with the
      // ip-addresses key (rfind at position 0 works as a prefix test).
      EXPECT_EQ(std::string(text).rfind("{\"ip-addresses\":", 0), 0u) << text;
    }
    ASSERT_TRUE(json_object_object_get_ex(o, "ip-addresses", &v));
    for (size_t i = 0; i < json_object_array_length(v); i++) {
      std::string a = json_object_get_string(json_object_array_get_idx(v, i));
      EXPECT_NE(a, "127.0.0.1");
      EXPECT_NE(a, "192.168.122.1");
    }
    ASSERT_TRUE(json_object_object_get_ex(o, "listening-ports", &ports));
    // Each of the four port tables must exist, whether it holds records or is empty.
    for (const char *t : {"tcp4", "tcp6", "udp4", "udp6"}) {
      ASSERT_TRUE(json_object_object_get_ex(ports, t, &v)) << t;
      // records as an array; a table without any is the serializer's "{}"
      EXPECT_TRUE(json_object_is_type(v, json_type_array) ||
                  (json_object_is_type(v, json_type_object) && json_object_object_length(v) == 0))
          << t << " " << text;
    }
    json_object_object_get_ex(ports, "tcp4", &tcp4);
    int mine = 0, loopback = 0;
    for (size_t i = 0; i < json_object_array_length(tcp4); i++) {
      json_object *r = json_object_array_get_idx(tcp4, i);
      if (field(r, "port") == std::to_string(tcpAny.port)) {
        mine++;
        EXPECT_EQ(field(r, "proc"), ProcScan::exePath(getpid()));
        EXPECT_EQ(field(r, "pkg"), "");
      }
      if (field(r, "port") == std::to_string(tcpLo.port)) loopback++;
    }
    EXPECT_EQ(mine, 1) << text;
    EXPECT_EQ(loopback, 0);
    json_object_put(o);
    vesk_policy_free(text);
  }
  // The file named in the shell substitution must not exist afterwards, so the instance name was
  // never run as a command.
  EXPECT_NE(access("/tmp/vesk-never", F_OK), 0);
}

TEST(EBPFMonitor, every_program_of_the_object_passes_the_verifier) {
  if (getuid() != 0) GTEST_SKIP() << "loading BPF programs needs root";
  std::vector<std::string> programs;
  std::string error;
  // loadOnly loads every program through the verifier without attaching any, and fills in their
  // names. The error text is printed on failure.
  ASSERT_TRUE(EBPFMonitor::loadOnly(programs, error)) << error;
  std::vector<std::string> expected = {
      "tcp_v4_connect",           "tcp_v6_connect",         "tcp_v4_connect_exit",
      "tcp_v6_connect_exit",      "inet_csk_accept",        "trace_tcp_set_state",
      "trace_tcp_retransmit_skb", "trace_inet_sock_set_state", "trace_tcp_retransmit_tp",
      "handle_netif_receive_skb", "trace_netif_tx_entry",   "raw_netif_receive_skb",
      "raw_net_dev_queue"};
  // Both lists are sorted, so only the set of names is compared and not the order of loading.
  std::sort(programs.begin(), programs.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(programs, expected);
}
