// The flow's own calls for the end of its life: computeMarker asks the rules
// in force with the flow's MACs, addresses and classification; serialize
// writes its export record.
#include "Flow.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "Configuration.h"
#include "EngineRules.h"
#include "FlowHash.h"
#include "Trace.h"
#include "zmq_test_util.h"

namespace {

// Each test gets a fresh finalized module and a detection engine over it, plus a flow table whose
// flows must be released after use.
class FlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!trace) trace = new Trace();
    // Level 0 silences tracing during the test; TearDown restores TRACE_NORMAL for the shared
    // global trace.
    trace->setLevel(0);
    module = oxlo_module_new(nullptr);
    ASSERT_NE(module, nullptr);
    ASSERT_EQ(oxlo_finalize_initialization(module), 0);
    engine = std::make_shared<DetectionEngine>(module, nullptr, "");
  }
  void TearDown() override { trace->setLevel(TRACE_NORMAL); }

  // Rules resolved against the test's engine, from a rules text.
  std::unique_ptr<EngineRules> rules(const std::string &text) {
    // mkstemp needs a writable array ending in XXXXXX, which it replaces in place with the created
    // file's name.
    char path[] = "/tmp/vesk-flow-test-XXXXXX";
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
    vesk_rule_manager *manager = rule_manager_create(module, 16, 16);
    EXPECT_EQ(rule_manager_load_rules(manager, path), 0);
    // The file is only needed while rule_manager_load_rules reads it, so it is removed right after
    // the load.
    unlink(path);
    return std::make_unique<EngineRules>(engine, manager, 1);
  }

  Flow *flow(const uint8_t *source, const uint8_t *destination) {
    // The fifth argument is the IP version: 4 here, 6 in the IPv6 test below, and it is exported
    // as field 60. The ports 40000 and 443 come back as fields 7 and 11.
    return table.create(engine, 0, 100, 6, 4, source, 40000, destination, 443, 3, 4);
  }

  oxlo_module *module = nullptr;
  DetectionEnginePtr engine;
  FlowHash table{16, 16};
};

// Addresses in the flow's form: IPv4 host order in the first word.
const uint8_t *hostOrder(uint32_t address, uint8_t (&buffer)[16]) {
  // Zeroing matters: an IPv4 flow uses only the first 4 bytes, and the other 12 must not hold
  // stale bytes.
  memset(buffer, 0, sizeof(buffer));
  memcpy(buffer, &address, 4);
  return buffer;
}

TEST_F(FlowTest, computeMarker_asks_the_rules_with_macs_addresses_and_classification) {
  std::unique_ptr<EngineRules> inForce = rules(
      R"({"pool":{"id":1,"ip":["192.0.2.10"]},"policy":{"id":5}})" "\n"
      R"({"pool":{"id":2,"mac":["02:00:00:00:00:07"]},"policy":{"id":6}})" "\n"
      R"({"policy":{"id":5,"default_marker":21,"markers":{}}})" "\n"
      R"({"policy":{"id":6,"default_marker":22,"markers":{}}})" "\n"
      R"({"policy":{"id":0,"default_marker":"pass","markers":{}}})");
  // Two buffers, because both address pointers are used at once by the same create call.
  uint8_t a[16], b[16];
  struct {
    uint32_t source, destination;
    bool mac;
    uint16_t marker;
  } cases[] = {
      {0xC000020A, 0xC6336401, false, 21},  // 192.0.2.10 is the pool's: by its source
      {0xC6336401, 0xC000020A, false, 21},  // ... or by its destination
      {0xC6336401, 0xC6336402, false, 1},   // no pool: the default policy
      {0xC6336401, 0xC6336402, true, 22},   // the pool of its source MAC
  };
  for (const auto &c : cases) {
    Flow *f = flow(hostOrder(c.source, a), hostOrder(c.destination, b));
    ASSERT_NE(f, nullptr);
    // The MAC is only consulted once FLOW_MAC_SOURCE is set. In that case neither address is in
    // pool 1, so the 22 can only come from pool 2.
    if (c.mac) {
      const uint8_t mac[6] = {0x02, 0, 0, 0, 0, 0x07};
      memcpy(f->sourceMac, mac, 6);
      f->macFlags |= FLOW_MAC_SOURCE;
    }
    f->computeMarker(*inForce, module);
    EXPECT_EQ(f->marker, c.marker) << std::hex << c.source << " " << c.destination;
    // Each case's flow is released before the next one is created, so the same tuple can be
    // created again.
    table.release(f);
  }
  // Without rules every flow passes.
  EngineRules none(engine, nullptr, 0);
  Flow *f = flow(hostOrder(0xC000020A, a), hostOrder(0xC6336401, b));
  f->computeMarker(none, module);
  EXPECT_EQ(f->marker, 1);
  table.release(f);
}

TEST_F(FlowTest, serialize_writes_the_export_record_and_marks_the_flow_exported) {
  // These globals appear in the record as fields 58061 and 130.
  configuration.uniqueSourceId = 0xA1B2C3D4;
  configuration.localAddress = 0x0A000002;
  uint8_t a[16], b[16];
  Flow *f = flow(hostOrder(0xC000020A, a), hostOrder(0xC6336401, b));
  ASSERT_NE(f, nullptr);
  f->packetsSrc2Dst = 3;
  f->bytesSrc2Dst = 300;
  f->packetsDst2Src = 2;
  f->bytesDst2Src = 1200;
  // The create time of 100 is exported as field 22 and lastSeen 104 as field 21.
  f->lastSeen = 104;
  const uint8_t mac[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
  memcpy(f->sourceMac, mac, 6);
  f->macFlags |= FLOW_MAC_SOURCE;
  oxlo_recbuf records;
  ASSERT_EQ(oxlo_recbuf_init(&records, OXLO_SER_FORMAT_TLV), 0);
  EXPECT_EQ(f->exported, 0);
  f->serialize(&records, module);
  EXPECT_EQ(f->exported, 1);
  uint32_t length = 0;
  const char *out = oxlo_recbuf_output(&records, &length);
  // The std::string copies the output, which is why the buffer can be released on the next line
  // before the records are checked.
  std::vector<zmqtest::Record> batch = zmqtest::records(std::string(out, length));
  oxlo_recbuf_release(&records);
  table.release(f);
  ASSERT_EQ(batch.size(), 1u);
  zmqtest::Record &r = batch[0];
  struct {
    uint32_t key;
    uint64_t number;
  } numbers[] = {{1, 300},        {2, 3},   {23, 1200}, {24, 2},         {22, 100},
                 {21, 104},       {8, 0xC000020A},      {12, 0xC6336401}, {7, 40000},
                 {11, 443},       {4, 6},   {60, 4},    {10, 3},         {14, 4},
                 {58061, 0xA1B2C3D4},       {130, 0x0A000002}};
  for (const auto &n : numbers) {
    // Checking presence first means a missing field is reported by its key instead of being read.
    ASSERT_TRUE(r.count(n.key)) << n.key;
    EXPECT_EQ(r[n.key].number, n.number) << n.key;
  }
  EXPECT_EQ(r[56].text, "00:1A:2B:3C:4D:5E");
  EXPECT_FALSE(r.count(57)) << "the destination MAC is not known";
  EXPECT_FALSE(r.count(27)) << "no IPv6 text for an IPv4 flow";
  EXPECT_EQ(r[57590].text, "0");  // not classified: Unknown
  EXPECT_TRUE(r.count(58065)) << "the engine's metadata";
  EXPECT_TRUE(r.count(58011));
}

TEST_F(FlowTest, serialize_writes_ipv6_addresses_as_text) {
  // IPv6 addresses are given in network byte order, unlike the host-order first word used for
  // IPv4.
  uint8_t a[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01};
  uint8_t b[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0a, 0x0b};
  Flow *f = table.create(engine, 0, 100, 6, 6, a, 40000, b, 443, 3, 4);
  ASSERT_NE(f, nullptr);
  oxlo_recbuf records;
  ASSERT_EQ(oxlo_recbuf_init(&records, OXLO_SER_FORMAT_TLV), 0);
  f->serialize(&records, module);
  uint32_t length = 0;
  const char *out = oxlo_recbuf_output(&records, &length);
  std::vector<zmqtest::Record> batch = zmqtest::records(std::string(out, length));
  oxlo_recbuf_release(&records);
  table.release(f);
  ASSERT_EQ(batch.size(), 1u);
  zmqtest::Record &r = batch[0];
  EXPECT_EQ(r[27].text, "2001:db8::1");
  EXPECT_EQ(r[28].text, "2001:db8::a0b");
  EXPECT_EQ(r[60].number, 6u);
  // An IPv6 flow gets text fields 27 and 28 instead of the numeric address fields 8 and 12.
  EXPECT_FALSE(r.count(8)) << "no IPv4 number for an IPv6 flow";
  EXPECT_FALSE(r.count(12));
}

}  // namespace
