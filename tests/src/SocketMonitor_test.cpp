/* The monitors' owner lookups by family, the calls the facade's
 * socket_monitor_find_ipv4_owner / _ipv6_owner (and the record form) make:
 * the base answers nothing, a monitor's own lookup answers through them. */
#include "SocketMonitor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "vesk_process.h"

namespace {

// Knows one UDP socket on 127.0.0.1:5353 and one TCP socket on [::1]:8080.
class TwoSockets : public SocketMonitor {
 public:
  // Zeroes every field of the owner and then fills it. The pointer fields get string literals,
  // which live for the whole program, and the arrays get strcpy copies. The cmdline (34
  // characters) and the container (12 characters) are longer than Outputs' 16- and 8-byte buffers,
  // so the facade lookups below must cut them.
  TwoSockets() : SocketMonitor("lo") {
    memset(&owner, 0, sizeof(owner));
    owner.pid = 4242;
    owner.uid = 1000;
    owner.user_name = "alice";
    owner.parent_pid = 1;
    owner.parent_uid = 0;
    owner.parent_user_name = "root";
    owner.package = "avahi-daemon";
    owner.parent_package = "systemd";
    strcpy(owner.path, "/usr/sbin/avahi-daemon");
    strcpy(owner.cmdline, "avahi-daemon: running [host.local]");
    strcpy(owner.parent_path, "/usr/lib/systemd/systemd");
    strcpy(owner.container, "0123456789ab");
    owner.latency_ms = 1.5f;
  }
  // Answers true, so the facade lookups reach the two overrides below; the first test checks that
  // a plain SocketMonitor, with the base answer, gets -1 from the facade.
  bool hasOwnerLookup() const override { return true; }
  int findIPv4SocketOwner(uint32_t address, uint16_t port, bool udp, uint32_t *uid,
                          const char **userName, uint32_t *pid, uint32_t *parentPid,
                          uint32_t *parentUid, const char **parentUserName, char *path,
                          size_t pathSize, char *cmdline, size_t cmdlineSize,
                          const char **package, char *parentPath, size_t parentPathSize,
                          const char **parentPackage, char *container, size_t containerSize,
                          float *latencyMs) override {
    if (address != 0x7F000001 || port != 5353 || !udp) return 0;
    // On a hit, hands the stored owner to giveOwner along with every output and each buffer's
    // size.
    return giveOwner(owner, uid, userName, pid, parentPid, parentUid, parentUserName, path,
                     pathSize, cmdline, cmdlineSize, package, parentPath, parentPathSize,
                     parentPackage, container, containerSize, latencyMs);
  }
  int findIPv6SocketOwner(const uint8_t *address, uint16_t port, bool udp, uint32_t *uid,
                          const char **userName, uint32_t *pid, uint32_t *parentPid,
                          uint32_t *parentUid, const char **parentUserName, char *path,
                          size_t pathSize, char *cmdline, size_t cmdlineSize,
                          const char **package, char *parentPath, size_t parentPathSize,
                          const char **parentPackage, char *container, size_t containerSize,
                          float *latencyMs) override {
    // ::1, the IPv6 loopback; only TCP on port 8080 there is known, so the same address over UDP
    // is a miss.
    static const uint8_t loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    if (memcmp(address, loopback, 16) != 0 || port != 8080 || udp) return 0;
    return giveOwner(owner, uid, userName, pid, parentPid, parentUid, parentUserName, path,
                     pathSize, cmdline, cmdlineSize, package, parentPath, parentPathSize,
                     parentPackage, container, containerSize, latencyMs);
  }
  // Filled once by the constructor; both lookups answer from this one record.
  vesk_socket_owner owner;
};

// The facade takes the C handle type, so the monitor pointer is reinterpreted as one; the facade
// must cast it back to a SocketMonitor.
vesk_socket_monitor *handle(SocketMonitor *m) { return reinterpret_cast<vesk_socket_monitor *>(m); }

// Every output of one lookup, preset to garbage.
struct Outputs {
  // The presets 7 and "stale" let a test tell an output the lookup left alone from one it wrote.
  uint32_t uid = 7, pid = 7, parentPid = 7, parentUid = 7;
  const char *userName = "stale", *parentUserName = "stale", *package = "stale",
             *parentPackage = "stale";
  // cmdline holds 15 characters plus the terminator and container holds 7, so a longer value is
  // cut to "avahi-daemon: r" and "0123456".
  char path[64] = "stale", cmdline[16] = "stale", parentPath[64] = "stale", container[8] = "stale";
  float latency = -1;
};

// The facade's IPv4 lookup into every output of `o`.
int facadeIPv4(SocketMonitor *m, uint32_t address, uint16_t port, int udp, Outputs &o) {
  // Passes sizeof of each array, so any cut follows Outputs' own buffer sizes.
  return socket_monitor_find_ipv4_owner(handle(m), address, port, udp, &o.uid, &o.userName, &o.pid,
                                        &o.parentPid, &o.parentUid, &o.parentUserName, o.path,
                                        sizeof(o.path), o.cmdline, sizeof(o.cmdline), &o.package,
                                        o.parentPath, sizeof(o.parentPath), &o.parentPackage,
                                        o.container, sizeof(o.container), &o.latency);
}

TEST(SocketMonitor, the_base_lookups_know_no_socket_and_the_facade_does_not_ask_them) {
  SocketMonitor base("lo");
  Outputs o;
  // Called directly, the base lookups return 0 for any socket and write nothing; the uid and path
  // checks after them prove the outputs kept their presets.
  EXPECT_EQ(base.findIPv4SocketOwner(0x7F000001, 5353, true, &o.uid, &o.userName, &o.pid,
                                     &o.parentPid, &o.parentUid, &o.parentUserName, o.path,
                                     sizeof(o.path), o.cmdline, sizeof(o.cmdline), &o.package,
                                     o.parentPath, sizeof(o.parentPath), &o.parentPackage,
                                     o.container, sizeof(o.container), &o.latency),
            0);
  // All-zero address; the base answers 0 whatever it is given.
  const uint8_t any[16] = {};
  EXPECT_EQ(base.findIPv6SocketOwner(any, 8080, false, &o.uid, &o.userName, &o.pid, &o.parentPid,
                                     &o.parentUid, &o.parentUserName, o.path, sizeof(o.path),
                                     o.cmdline, sizeof(o.cmdline), &o.package, o.parentPath,
                                     sizeof(o.parentPath), &o.parentPackage, o.container,
                                     sizeof(o.container), &o.latency),
            0);
  EXPECT_EQ(o.uid, 7u);
  EXPECT_STREQ(o.path, "stale");
  // Through the facade: not found, the packages and the container cleared.
  EXPECT_EQ(facadeIPv4(&base, 0x7F000001, 5353, 1, o), -1);
  // On a miss the facade points the package outputs at an empty string instead of leaving "stale".
  EXPECT_STREQ(o.package, "");
  EXPECT_STREQ(o.parentPackage, "");
  EXPECT_STREQ(o.container, "");
}

TEST(SocketMonitor, facade_lookups_answer_through_the_monitors_ipv4_and_ipv6_calls) {
  TwoSockets m;
  Outputs o;
  // For the facade, 0 means found and -1 means not found.
  ASSERT_EQ(facadeIPv4(&m, 0x7F000001, 5353, 1, o), 0);
  EXPECT_EQ(o.uid, 1000u);
  EXPECT_STREQ(o.userName, "alice");
  EXPECT_EQ(o.pid, 4242u);
  EXPECT_EQ(o.parentPid, 1u);
  EXPECT_EQ(o.parentUid, 0u);
  EXPECT_STREQ(o.parentUserName, "root");
  EXPECT_STREQ(o.path, "/usr/sbin/avahi-daemon");
  EXPECT_STREQ(o.cmdline, "avahi-daemon: r");  // cut to its buffer
  EXPECT_STREQ(o.package, "avahi-daemon");
  EXPECT_STREQ(o.parentPath, "/usr/lib/systemd/systemd");
  EXPECT_STREQ(o.parentPackage, "systemd");
  // The 12-character container, cut to the 8-byte buffer: 7 characters and the terminator.
  EXPECT_STREQ(o.container, "0123456");
  EXPECT_FLOAT_EQ(o.latency, 1.5f);

  // The same socket over TCP, or another port: not known.
  Outputs n;
  // Same address and port, but TCP: TwoSockets returns 0 and the facade returns -1.
  EXPECT_EQ(facadeIPv4(&m, 0x7F000001, 5353, 0, n), -1);
  EXPECT_STREQ(n.package, "");
  // The numeric outputs are not cleared on a miss: pid keeps its preset 7.
  EXPECT_EQ(n.pid, 7u);

  // IPv6, every output but the package optional.
  const uint8_t loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  const char *package = nullptr;
  // Every pointer is null and every size is 0 except the package output; the lookup still succeeds
  // and fills only the package.
  EXPECT_EQ(socket_monitor_find_ipv6_owner(handle(&m), loopback, 8080, 0, nullptr, nullptr,
                                           nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr,
                                           0, &package, nullptr, 0, nullptr, nullptr, 0, nullptr),
            0);
  EXPECT_STREQ(package, "avahi-daemon");

  // The record form asks the same calls, by the address's family.
  vesk_socket_owner owner;
  // The v4 bytes 127,0,0,1 must reach TwoSockets as 0x7F000001, so the record form turns them into
  // the host-order value before it asks.
  vesk_address v4 = {4, {127, 0, 0, 1}}, v6 = {6, {}};
  memcpy(v6.bytes, loopback, 16);
  ASSERT_EQ(socket_monitor_find_owner(handle(&m), &v4, 5353, 1, &owner), 0);
  EXPECT_EQ(owner.pid, 4242u);
  // The record keeps the whole 34-character cmdline; it is not cut to Outputs' 16 bytes.
  EXPECT_STREQ(owner.cmdline, "avahi-daemon: running [host.local]");
  ASSERT_EQ(socket_monitor_find_owner(handle(&m), &v6, 8080, 0, &owner), 0);
  EXPECT_STREQ(owner.container, "0123456789ab");
  // ::1 over UDP is unknown, so the record form returns -1.
  EXPECT_EQ(socket_monitor_find_owner(handle(&m), &v6, 8080, 1, &owner), -1);
  // The miss clears the record: pid is 0, although the previous hit had left 4242 in it.
  EXPECT_EQ(owner.pid, 0u);
}

}  // namespace
