// Industrial, automation, metering, building and IoT dissectors on the byte
// layouts of their messages, each with a near miss that must not match.
// MQTT, Modbus and CoAP are also replayed from tests/captures/industrial.
#include "dissector_kit.h"
#include "oxlo_crc.h"
#include "oxlo_dissector_kit.h"
#include "oxlo_private.h"
#include "oxlo_risk_ids.h"
#include "oxlo_protocol_ids.h"

// Reads the S7comm tallies kept on a flow into the four out-parameters; the monitoring test
// expects 0 back when the flow has them.
extern "C" int oxlo_flow_s7comm_counts(const oxlo_flow_state *flow, uint16_t *jobs, uint16_t *ack_data,
                                       uint8_t *read_var, uint8_t *write_var);

namespace {

// Fixture with the engine's default setup and no knobs; the table-driven tests and the near misses
// run against it.
struct Industrial : kit::engine {};
// A stand-in for the DCE/RPC dissector (connectionless version 4 headers)
// in its place before PROFINET IO, which is registered after it alone.
void stand_in_dcerpc(oxlo_module *m, oxlo_flow_state *f)
{
    const oxlo_reader p = oxlo_dissector_packet(m, f).payload;
    if (oxlo_rd_match_n(&p, 0, "\x04\x00", 2, 0))
        oxlo_dissector_classify(m, f, OXLO_PROTOCOL_DCERPC, OXLO_PROTOCOL_UNKNOWN);
    else
        OXLO_EXCLUDE(m, f);
}
// Single-entry list handed to the definition below, whose count field is 1 to match.
const uint16_t dcerpc_ids[] = {OXLO_PROTOCOL_DCERPC};
const oxlo_dissector_def stand_in_dcerpc_def = {
    "DCERPC", stand_in_dcerpc, OXLO_SEL_IPV4_OR_IPV6 | OXLO_SEL_UDP | OXLO_SEL_PAYLOAD, dcerpc_ids, 1, 0, nullptr, nullptr,
};
struct IndustrialWithDcerpc : kit::engine {
    void SetUp() override
    {
        kit::engine::SetUp();
        // Each step is asserted so that a failed init, registration or finish stops the test
        // before any packet is fed.
        ASSERT_EQ(oxlo_dissectors_init(m), 0);
        // Called after init and before the two registrations below.
        forget_builtin_dissectors();
        // Registered before PROFINET IO; the profinet test relies on DCE/RPC being in place when
        // PROFINET IO runs.
        ASSERT_EQ(oxlo_dissector_register(m, &stand_in_dcerpc_def), 0);
        ASSERT_EQ(oxlo_dissector_register_builtin(m, "profinet_io"), 0);
        ASSERT_EQ(oxlo_dissectors_finish(m), 0);
    }
};
// Fixture that turns on the S7Comm monitoring knob; with it an S7 flow stays in
// OXLO_STATE_MONITORING after it is named, and without it (the plain fixture) the flow is only
// classified.
struct IndustrialMonitoring : kit::engine {
    std::vector<std::array<const char *, 3>> knobs() override { return {{"S7Comm", "monitoring", "enable"}}; }
};

using kit::raw;
// Byte helpers for building messages: be16(0x0101) gives 01 01, le16(27) gives 1B 00; the char
// casts keep only the low 8 bits of each shift.
std::string be16(unsigned v) { return std::string{char(v >> 8), char(v)}; }
std::string le16(unsigned v) { return std::string{char(v), char(v >> 8)}; }
// be32(12) gives 00 00 00 0C and le32(12) gives 0C 00 00 00.
std::string be32(uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }
std::string le32(uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }
// n zero bytes, used for reserved and padding fields.
std::string z(size_t n) { return std::string(n, '\0'); }

// One table case: a labelled conversation, the packets to feed, and either the protocol it must be
// named or, when expected is 0, the protocol it must not get.
struct exchange {
    // Printed with every failed expectation so that a failure can be traced to its case.
    const char *what;
    // Server port of the conversation; several near misses differ from their positive case only
    // here.
    uint16_t port;
    uint8_t l4;
    // Fed in order; the first member picks the direction (true for client to server), the second
    // is the payload.
    std::vector<std::pair<bool, std::string>> packets; // from_client, payload
    uint16_t expected;                                 // 0: must not be named
    // Checked only when expected is 0; any other name, including unknown, passes.
    uint16_t protocol;                                 // the protocol the near miss must not get
    // Cases that need a given source port set it, for example PTP with 319 on both ends and 320
    // for its near miss, and CIP with 2222.
    uint16_t client_port = 40000;
    bool ipv6 = false;
    // Master protocol required when expected is set; the default 0 means none, and only the UMAS
    // case needs Modbus here.
    uint16_t master = 0;
};

// The CRC skips the leading flag byte, is appended little-endian and is followed by a closing
// flag: the 6-byte DLMS frame becomes 9 bytes, with the CRC at positions 6 and 7.
std::string with_x25(std::string frame) // 7E A0 ... FCS 7E
{
    const uint16_t c = crc16_x25(frame.data() + 1, frame.size() - 1);
    return frame + le16(c) + "\x7e";
}
std::string with_ccitt(std::string frame)
{
    // CRC over the whole frame, appended big-endian: the 18-byte C37.118 frame becomes 20 bytes,
    // and flip_byte(c37, 1) changes the low CRC byte.
    return frame + be16(crc16_ccitt_false(frame.data(), frame.size()));
}
// Same layout as with_ccitt but with the XMODEM CRC; the 14-byte S-Bus frame becomes 16 bytes,
// which equals the be32(16) it starts with.
std::string with_xmodem(std::string frame) { return frame + be16(crc16_xmodem(frame.data(), frame.size())); }
std::string trdp_pd()
{
    // Header of 36 bytes: 4 + 2 + 2 + four 4-byte fields + 4 + 8.
    std::string h = be32(1) + be16(0x0101) + "Pd" + be32(1000) + be32(0) + be32(0) + be32(0) + z(4) + z(8);
    // CRC-32 of those 36 bytes appended little-endian gives a 40-byte message;
    // flip_byte(trdp_pd(), 1) changes its top CRC byte.
    return h + le32(crc32_update(h.data(), h.size(), 0));
}
std::string trdp_md(uint32_t dataset)
{
    // Message-data header of 112 bytes, with the dataset length in the fourth be32 after the type.
    std::string h = be32(1) + be16(0x0101) + "Mr" + be32(2000) + be32(0) + be32(0) + be32(dataset) + z(4) + z(84);
    // Payload is padded up to a multiple of 4: dataset 5 gives (5 + 3) & ~3 = 8 bytes, so
    // trdp_md(5) is 112 + 4 + 8 = 124 bytes.
    return h + le32(crc32_update(h.data(), h.size(), 0)) + std::string((dataset + 3) & ~3u, 'd');
}
// Length covers the 4-byte header as well: an 18-byte body gets length 22.
std::string tpkt(const std::string &body) { return "\x03" + z(1) + be16(unsigned(body.size() + 4)) + body; }
// Toggles the lowest bit of the byte counted from the end (1 is the last byte); from_end must lie
// between 1 and the string's size.
std::string flip_byte(std::string s, size_t from_end)
{
    s[s.size() - from_end] ^= 1;
    return s;
}

std::vector<exchange> cases()
{
    // The literal is split before "c" because a hex escape would otherwise swallow it; the second
    // byte, 13, is the 15 bytes minus the 2-byte fixed header, and the near miss says 12.
    const std::string mqtt_connect = raw("\x10\x0d\x00\x04MQTT\x04\x02\x00\x3c\x00\x01" "c", 15);
    // MBAP length 6 counts the six PDU bytes after it; the near miss says 7.
    const std::string modbus = be16(1) + z(2) + be16(6) + raw("\x01\x03\x00\x00\x00\x0a", 6);
    // COTP connection request and, below, confirm, each 18 bytes that tpkt turns into 22.
    const std::string cr = tpkt(raw("\x11\xe0\x00\x00\x00\x01\x00\xc1\x02\x01\x00\xc2\x02\x01\x02\xc0\x01\x0a", 18));
    const std::string cc = tpkt(raw("\x11\xd0\x00\x01\x00\x01\x00\xc0\x01\x0a\xc1\x02\x01\x00\xc2\x02\x01\x02", 18));
    const std::string setup = tpkt(raw("\x02\xf0\x80\x32\x01\x00\x00\x00\x00\x00\x08\x00\x00\xf0\x00\x00\x01\x00\x01\x01\xe0", 21));
    // Body of 7 + 26 + 4 = 37 bytes, 41 with the TPKT header.
    const std::string s7plus = tpkt(raw("\x02\xf0\x80\x72\x01\x00\x1e", 7) + std::string(26, 'p') + raw("\x72\x01\x00\x00", 4));
    // The low nibble of the first byte, 8, is the token length, matched by the eight bytes of
    // "tokentok"; the near miss sets 9 and sends nine.
    const std::string coap8 = raw("\x48\x01\x12\x34", 4) + "tokentok" + raw("\xb4test", 5);
    const std::string knx = raw("\x06\x10\x02\x01\x00\x0e\x08\x01\x7f\x00\x00\x01\x0e\x57", 14);
    // The length field, 12, counts the 4-byte id after it, the four following bytes and "data".
    const std::string someip = be32(0x12340001) + be32(12) + be32(0x00010002) + raw("\x01\x01\x00\x00", 4) + "data";
    // Length 8 covers the eight bytes after it; the near miss replaces the four bytes at offset 8
    // with be32(1).
    const std::string cookie = be32(0xFFFF0000) + be32(8) + be32(0xDEADBEEF) + raw("\x01\x01\x01\x00", 4);
    const std::string dlms = with_x25(raw("\x7e\xa0\x07\x03\x21\x93", 6));
    const std::string c37 = with_ccitt(raw("\xaa\x41\x00\x14\x00\x01", 6) + std::string(12, '\x01'));
    const std::string hart = raw("\x01\x00\x00\x00\x00\x01\x00\x0d\x01\x02\x03\x04\x05", 13);
    // 8 + 4 + 4 + 4 = 20 bytes, with be32(4) matching "ping"; the near miss says 5 and sends the
    // same four bytes.
    const std::string hislip = raw("HS\x00\x00\x00\x00\x00\x00", 8) + z(4) + be32(4) + "ping";
    const std::string matter = raw("\x00\x00\x00\x00", 4) + le32(7) + std::string(12, 'm');
    // le16(27) matches the 27 bytes that follow; the near miss replaces only the byte at offset 5.
    std::string melsec = raw("\x57\x00\x00\x00\x00\x11\x11", 7) + z(12) + le16(27) + std::string(27, '\x01');
    // A 70-byte message of zeros, with its first nine bytes and the bytes at offsets 33 and 34 (70
    // - 37 and 70 - 36) set below.
    std::string mms(70, '\0');
    memcpy(&mms[0], "\x03\x00\x00\x46\x02\xf0\x80\x0d\x3d", 9);
    mms[70 - 37] = '\x80';
    mms[70 - 36] = '\x02';
    const std::string rtps = raw("RTPS\x02\x03\x01\x0f", 8) + std::string(12, 'g');
    const std::string tuya = raw("\x00\x00\x55\xaa", 4) + be32(1) + be32(10) + be32(8) + be32(0x1234) + raw("\x00\x00\xaa\x55", 4);
    // 44 bytes in all; le32(38) equals the 44 - 6 bytes after the first six, and the near miss
    // replaces the le16(2) at offset 22 with 10.
    const std::string ads = z(2) + le32(38) + std::string(16, '\x05') + le16(2) + le16(4) + le32(6) + le32(0) +
                            le32(7) + std::string(6, 'a');
    // 50 bytes, with the second byte 48 equal to the 50 - 2 bytes after it; the near miss says 49.
    std::string c1222 = raw("\x60\x30\xa2\x04\x06\x02\x7b\x01", 8) + std::string(42, 'c');
    // Two items filling all 24 bytes: 6 + 8 + 4 + 6; the near misses add one byte or drop the last
    // item's six data bytes.
    const std::string cip = raw("\x02\x00\x02\x80\x08\x00", 6) + std::string(8, 's') + raw("\xb1\x00\x06\x00", 4) + std::string(6, 'd');
    // be16(24) equals the 2 + 4 + 18 bytes of the message.
    const std::string cnp = be16(24) + raw("\x01\x01\x00\x01", 4) + std::string(18, 'l');
    const std::string egd = raw("\x0d\x01\x00\x01\x0a\x00\x00\x02", 8) + be32(5) + z(8) + z(4) + be32(3) + z(4) + std::string(8, 'e');
    // Frame before the CRC is 4 + 8 + 2 = 14 bytes.
    const std::string sbus = with_xmodem(be32(16) + raw("\x01\x00\x00\x01\x06\x00\x05\x00", 8) + "zz");
    const std::string fins_udp = raw("\x80\x00\x02\x00\x01\x00\x00\x01\x00\x10\x05\x01", 12);
    // 39 bytes: a 12-byte header, "abcd" and 23 bytes of fields.
    std::string xiaomi = raw("\xc2\xfe\x00\x05", 4) + be32(0) + raw("\x00\x02\x00\x16", 4) + "abcd" + raw("\x08\x01\x12\x04MIUI\x3a\x0dpush.mi.test:5222", 23);
    // Rewrites bytes 4..7 with the length after the 12-byte header, 39 - 12 = 27; the near miss
    // appends "x" without updating it.
    xiaomi.replace(4, 4, be32(uint32_t(xiaomi.size() - 12)));
    // Aggregates fill exchange in field order: what, port, l4, packets, expected, protocol, then
    // client_port, ipv6 and master where a case needs them.
    std::vector<exchange> all = {
        {"MQTT CONNECT", 1883, OXLO_L4_TCP, {{true, mqtt_connect}}, OXLO_PROTOCOL_MQTT, 0},
        {"MQTT CONNECT on 18830", 18830, OXLO_L4_TCP, {{true, mqtt_connect}}, OXLO_PROTOCOL_MQTT, 0},
        {"MQTT PINGREQ", 1883, OXLO_L4_TCP, {{true, raw("\xc0\x00", 2)}}, OXLO_PROTOCOL_MQTT, 0},
        {"MQTT: remaining length one short", 1883, OXLO_L4_TCP, {{true, raw("\x10\x0c", 2) + mqtt_connect.substr(2)}}, 0, OXLO_PROTOCOL_MQTT},
        {"MQTT: a length continued past the payload", 1883, OXLO_L4_TCP, {{true, raw("\x30\x80", 2)}}, 0, OXLO_PROTOCOL_MQTT},
        {"MQTT: PINGREQ with flags", 1883, OXLO_L4_TCP, {{true, raw("\xc2\x00", 2)}}, 0, OXLO_PROTOCOL_MQTT},
        {"MQTT: PUBLISH QoS 3", 1883, OXLO_L4_TCP, {{true, raw("\x36\x05\x00\x01tab", 7)}}, 0, OXLO_PROTOCOL_MQTT},
        {"Modbus read holding registers", 502, OXLO_L4_TCP, {{true, modbus}}, OXLO_PROTOCOL_MODBUS, 0},
        {"Modbus function 0x5A is UMAS", 502, OXLO_L4_TCP, {{true, be16(1) + z(2) + be16(6) + raw("\x01\x5a\x00\x02\x00\x00", 6)}},
         OXLO_PROTOCOL_UMAS, 0, 40000, false, OXLO_PROTOCOL_MODBUS},
        {"Modbus: not on port 502", 5020, OXLO_L4_TCP, {{true, modbus}}, 0, OXLO_PROTOCOL_MODBUS},
        {"Modbus: length one off", 502, OXLO_L4_TCP, {{true, be16(1) + z(2) + be16(7) + modbus.substr(6)}}, 0, OXLO_PROTOCOL_MODBUS},
        {"IEC 104 STARTDT and a second APDU", 2404, OXLO_L4_TCP, {{true, raw("\x68\x04\x07\x00\x00\x00\x68\x04\x43\x00\x00\x00", 12)}},
         OXLO_PROTOCOL_IEC60870, 0},
        {"IEC 104: an APDU cut short", 2404, OXLO_L4_TCP, {{true, raw("\x68\x04\x07\x00\x00", 5)}}, 0, OXLO_PROTOCOL_IEC60870},
        {"DNP3 link frame", 20000, OXLO_L4_TCP, {{true, raw("\x05\x64\x05\xc0\x01\x00\x00\x04\xe9\x21", 10)}}, OXLO_PROTOCOL_DNP3, 0},
        {"DNP3: wrong start", 20000, OXLO_L4_TCP, {{true, raw("\x05\x65\x05\xc0\x01\x00\x00\x04\xe9\x21", 10)}}, 0, OXLO_PROTOCOL_DNP3},
        {"S7 after the COTP connection exchange", 102, OXLO_L4_TCP, {{true, cr}, {false, cc}, {true, setup}}, OXLO_PROTOCOL_S7COMM, 0},
        {"S7comm-plus after the exchange", 102, OXLO_L4_TCP, {{true, cr}, {false, cc}, {true, s7plus}}, OXLO_PROTOCOL_S7COMMPLUS, 0},
        {"S7: not on port 102", 1020, OXLO_L4_TCP, {{true, cr}, {false, cc}, {true, setup}}, 0, OXLO_PROTOCOL_S7COMM},
        {"S7: ROSCTR 4", 102, OXLO_L4_TCP, {{true, cr}, {false, cc}, {true, tpkt(raw("\x02\xf0\x80\x32\x04", 5) + z(16))}}, 0, OXLO_PROTOCOL_S7COMM},
        {"CoAP GET with an 8-byte token", 5683, OXLO_L4_UDP, {{true, coap8}}, OXLO_PROTOCOL_COAP, 0},
        {"CoAP on 61620", 61620, OXLO_L4_UDP, {{true, raw("\x40\x01\x00\x01", 4)}}, OXLO_PROTOCOL_COAP, 0},
        {"CoAP: token length 9", 5683, OXLO_L4_UDP, {{true, raw("\x49\x01\x12\x34", 4) + "tokentoke"}}, 0, OXLO_PROTOCOL_COAP},
        {"CoAP: code 6.00", 5683, OXLO_L4_UDP, {{true, raw("\x40\xc0\x00\x01", 4)}}, 0, OXLO_PROTOCOL_COAP},
        {"BACnet Who-Is", 47808, OXLO_L4_UDP, {{true, raw("\x81\x0b\x00\x0c\x01\x20\xff\xff\x00\xff\x10\x08", 12)}}, OXLO_PROTOCOL_BACNET, 0},
        {"BACnet: length one off", 47808, OXLO_L4_UDP, {{true, raw("\x81\x0b\x00\x0d\x01\x20\xff\xff\x00\xff\x10\x08", 12)}}, 0, OXLO_PROTOCOL_BACNET},
        {"KNXnet/IP search request", 3671, OXLO_L4_UDP, {{true, knx}}, OXLO_PROTOCOL_KNXNET_IP, 0},
        {"KNXnet/IP two frames in a TCP segment", 3671, OXLO_L4_TCP, {{true, knx + knx}}, OXLO_PROTOCOL_KNXNET_IP, 0},
        {"KNXnet/IP: unknown service 0x020F", 3671, OXLO_L4_UDP, {{true, raw("\x06\x10\x02\x0f", 4) + knx.substr(4)}}, 0, OXLO_PROTOCOL_KNXNET_IP},
        {"SOME/IP request", 30490, OXLO_L4_UDP, {{true, someip}}, OXLO_PROTOCOL_SOMEIP, 0},
        {"SOME/IP magic cookie", 30490, OXLO_L4_TCP, {{true, cookie}}, OXLO_PROTOCOL_SOMEIP, 0},
        {"SOME/IP: a cookie with another request id", 30490, OXLO_L4_TCP, {{true, cookie.substr(0, 8) + be32(1) + cookie.substr(12)}}, 0, OXLO_PROTOCOL_SOMEIP},
        {"IEC 62056 HDLC frame", 4059, OXLO_L4_TCP, {{true, dlms}}, OXLO_PROTOCOL_IEC62056, 0},
        {"IEC 62056: frame check flipped", 4059, OXLO_L4_TCP, {{true, flip_byte(dlms, 2)}}, 0, OXLO_PROTOCOL_IEC62056},
        {"C37.118 data frame", 4712, OXLO_L4_TCP, {{true, c37}}, OXLO_PROTOCOL_IEEE_C37118, 0},
        {"C37.118: CRC flipped", 4712, OXLO_L4_TCP, {{true, flip_byte(c37, 1)}}, 0, OXLO_PROTOCOL_IEEE_C37118},
        {"HART-IP session initiate", 5094, OXLO_L4_UDP, {{true, hart}}, OXLO_PROTOCOL_HART_IP, 0},
        {"HART-IP: version 3", 5094, OXLO_L4_UDP, {{true, "\x03" + hart.substr(1)}}, 0, OXLO_PROTOCOL_HART_IP},
        {"HiSLIP initialize", 4880, OXLO_L4_TCP, {{true, hislip}}, OXLO_PROTOCOL_HISLIP, 0},
        {"HiSLIP: length past the segment", 4880, OXLO_L4_TCP, {{true, hislip.substr(0, 12) + be32(5) + "ping"}}, 0, OXLO_PROTOCOL_HISLIP},
        {"Matter unsecured message", 5540, OXLO_L4_UDP, {{true, matter}}, OXLO_PROTOCOL_MATTER, 0, 40000, true},
        {"Matter: a session id with session type 0", 5540, OXLO_L4_UDP, {{true, raw("\x00\x05\x00\x00", 4) + matter.substr(4)}}, 0,
         OXLO_PROTOCOL_MATTER, 40000, true},
        {"MELSEC 3E frame", 5007, OXLO_L4_TCP, {{true, melsec}}, OXLO_PROTOCOL_MELSEC, 0},
        {"MELSEC: wrong fixed bytes", 5007, OXLO_L4_TCP, {{true, melsec.substr(0, 5) + "\x12" + melsec.substr(6)}}, 0, OXLO_PROTOCOL_MELSEC},
        {"MMS initiate from the client", 102, OXLO_L4_TCP, {{true, mms}}, OXLO_PROTOCOL_ISO9506_1_MMS, 0},
        {"MMS: the same from the server", 102, OXLO_L4_TCP, {{false, mms}}, 0, OXLO_PROTOCOL_ISO9506_1_MMS},
        {"RTPS", 7400, OXLO_L4_UDP, {{true, rtps}}, OXLO_PROTOCOL_RTPS, 0},
        {"RTPS: major version 3", 7400, OXLO_L4_UDP, {{true, raw("RTPS\x03", 5) + rtps.substr(5)}}, 0, OXLO_PROTOCOL_RTPS},
        {"OPC UA hello", 4840, OXLO_L4_TCP, {{true, "HELF" + le32(20) + std::string(12, '\0')}}, OXLO_PROTOCOL_OPC_UA, 0},
        {"OPC UA: unfinished chunk type", 4840, OXLO_L4_TCP, {{true, "HELC" + le32(20) + std::string(12, '\0')}}, 0, OXLO_PROTOCOL_OPC_UA},
        {"TRDP process data", 17224, OXLO_L4_UDP, {{true, trdp_pd()}}, OXLO_PROTOCOL_TRDP, 0},
        {"TRDP message data with padding", 17225, OXLO_L4_TCP, {{true, trdp_md(5)}}, OXLO_PROTOCOL_TRDP, 0},
        {"TRDP: header CRC flipped", 17224, OXLO_L4_UDP, {{true, flip_byte(trdp_pd(), 1)}}, 0, OXLO_PROTOCOL_TRDP},
        {"TriStation", 1502, OXLO_L4_UDP, {{true, raw("\x05\x00\x02\x00\x00\x00\xaa\xbb", 8)}}, OXLO_PROTOCOL_TRISTATION, 0},
        {"TriStation: direction 2", 1502, OXLO_L4_UDP, {{true, raw("\x05\x00\x02\x00\x02\x00\xaa\xbb", 8)}}, 0, OXLO_PROTOCOL_TRISTATION},
        {"Tuya LP", 6667, OXLO_L4_UDP, {{true, tuya}}, OXLO_PROTOCOL_TUYALP, 0},
        {"Tuya LP: wrong suffix", 6667, OXLO_L4_UDP, {{true, flip_byte(tuya, 1)}}, 0, OXLO_PROTOCOL_TUYALP},
        {"TP-Link SHP over UDP", 9999, OXLO_L4_UDP, {{true, raw("\xd0\xf2\x81\xf8", 4)}}, OXLO_PROTOCOL_TPLINK_SHP, 0},
        {"TP-Link SHP over TCP", 9999, OXLO_L4_TCP, {{true, be32(4) + raw("\xd0\xf2\x81\xf8", 4)}}, OXLO_PROTOCOL_TPLINK_SHP, 0},
        {"TP-Link SHP: plain JSON", 9999, OXLO_L4_UDP, {{true, "{\"system\":1}"}}, 0, OXLO_PROTOCOL_TPLINK_SHP},
        {"Xiaomi push", 5222, OXLO_L4_TCP, {{true, xiaomi}}, OXLO_PROTOCOL_XIAOMI, 0},
        {"Xiaomi: length one off", 5222, OXLO_L4_TCP, {{true, xiaomi + "x"}}, 0, OXLO_PROTOCOL_XIAOMI},
        {"PTPv2 sync", 319, OXLO_L4_UDP, {{true, raw("\x00\x02\x00\x2c", 4) + std::string(40, '\0')}}, OXLO_PROTOCOL_PTPV2, 0, 319},
        {"PTPv2: version 1", 319, OXLO_L4_UDP, {{true, raw("\x00\x01\x00\x2c", 4) + std::string(40, '\0')}}, 0, OXLO_PROTOCOL_PTPV2, 319},
        /* the 2019 edition of the standard puts its minor version in the
         * high nibble of the version byte (1: 0x12); only the low nibble is
         * the protocol's version */
        {"PTPv2.1 sync (minor version 1)", 319, OXLO_L4_UDP, {{true, raw("\x00\x12\x00\x2c", 4) + std::string(40, '\0')}}, OXLO_PROTOCOL_PTPV2, 0, 319},
        {"PTPv2: version 3, minor 1", 319, OXLO_L4_UDP, {{true, raw("\x00\x13\x00\x2c", 4) + std::string(40, '\0')}}, 0, OXLO_PROTOCOL_PTPV2, 319},
        {"PTPv2: ports differ", 319, OXLO_L4_UDP, {{true, raw("\x00\x02\x00\x2c", 4) + std::string(40, '\0')}}, 0, OXLO_PROTOCOL_PTPV2, 320},
        {"ATG inventory command", 10001, OXLO_L4_TCP, {{true, raw("\x01I20100\r\n", 9)}}, OXLO_PROTOCOL_ATG, 0},
        {"ATG: no line end", 10001, OXLO_L4_TCP, {{true, raw("\x01I201000", 9)}}, 0, OXLO_PROTOCOL_ATG},
        {"Beckhoff ADS read state", 48898, OXLO_L4_TCP, {{true, ads}}, OXLO_PROTOCOL_BECKHOFFADS, 0},
        {"Beckhoff ADS: command 10", 48898, OXLO_L4_TCP, {{true, ads.substr(0, 22) + le16(10) + ads.substr(24)}}, 0, OXLO_PROTOCOL_BECKHOFFADS},
        {"ANSI C12.22", 1153, OXLO_L4_UDP, {{true, c1222}}, OXLO_PROTOCOL_ANSI_C1222, 0},
        {"ANSI C12.22: length byte off", 1153, OXLO_L4_UDP, {{true, "\x60\x31" + c1222.substr(2)}}, 0, OXLO_PROTOCOL_ANSI_C1222},
        {"CIP two items covering the datagram", 2222, OXLO_L4_UDP, {{true, cip}}, OXLO_PROTOCOL_CIP, 0, 2222},
        {"CIP: one byte more", 2222, OXLO_L4_UDP, {{true, cip + "x"}}, 0, OXLO_PROTOCOL_CIP, 2222},
        {"CIP: the last item a bare header", 2222, OXLO_L4_UDP,
         {{true, raw("\x02\x00\x02\x80\x08\x00", 6) + std::string(8, 's') + raw("\xb1\x00\x00\x00", 4)}}, 0, OXLO_PROTOCOL_CIP, 2222},
        {"CNP-IP", 1628, OXLO_L4_UDP, {{true, cnp}}, OXLO_PROTOCOL_CNP_IP, 0},
        {"CNP-IP: version 2", 1628, OXLO_L4_UDP, {{true, cnp.substr(0, 3) + "\x02" + cnp.substr(4)}}, 0, OXLO_PROTOCOL_CNP_IP},
        {"DLEP discovery over UDP", 854, OXLO_L4_UDP, {{true, "DLEP" + std::string(24, '\x01')}}, OXLO_PROTOCOL_DLEP, 0},
        {"DLEP session message over TCP", 854, OXLO_L4_TCP, {{true, be16(1) + be16(8) + std::string(8, '\x02')}}, OXLO_PROTOCOL_DLEP, 0},
        {"DLEP: TCP message type 17", 854, OXLO_L4_TCP, {{true, be16(17) + be16(8) + std::string(8, '\x02')}}, 0, OXLO_PROTOCOL_DLEP},
        {"EasyWeather discovery", 46000, OXLO_L4_UDP, {{true, raw("\xff\xff\x12\x00\x04\x16", 6)}}, OXLO_PROTOCOL_EASYWEATHER, 0},
        {"EGD from its producer", 18246, OXLO_L4_UDP, {{true, egd}}, OXLO_PROTOCOL_ETHERNETGLOBALDATA, 0},
        {"EGD: producer id of another host", 18246, OXLO_L4_UDP, {{false, egd}}, 0, OXLO_PROTOCOL_ETHERNETGLOBALDATA},
        {"EtherNet/IP list identity", 44818, OXLO_L4_TCP, {{true, raw("\x63\x00", 2) + z(22)}}, OXLO_PROTOCOL_ETHERNETIP, 0},
        {"EtherNet/IP: length past the segment", 44818, OXLO_L4_TCP, {{true, raw("\x63\x00\x01\x00", 4) + z(20)}}, 0, OXLO_PROTOCOL_ETHERNETIP},
        {"Ether-S-Bus", 5050, OXLO_L4_UDP, {{true, sbus}}, OXLO_PROTOCOL_ETHER_S_BUS, 0},
        {"Ether-S-Bus: wrong CRC", 5050, OXLO_L4_UDP, {{true, flip_byte(sbus, 1)}}, 0, OXLO_PROTOCOL_ETHER_S_BUS},
        {"EtherSIO", 6060, OXLO_L4_UDP, {{true, raw("ESIO\x00\x01\x00", 7) + std::string(13, 'i')}}, OXLO_PROTOCOL_ETHERSIO, 0},
        {"EtherSIO: type 3", 6060, OXLO_L4_UDP, {{true, raw("ESIO\x00\x03\x00", 7) + std::string(13, 'i')}}, 0, OXLO_PROTOCOL_ETHERSIO},
        {"FINS over UDP", 9600, OXLO_L4_UDP, {{true, fins_udp}}, OXLO_PROTOCOL_FINS, 0},
        {"FINS over TCP", 9600, OXLO_L4_TCP, {{true, "FINS" + be32(12) + z(12)}}, OXLO_PROTOCOL_FINS, 0},
        {"FINS: gateway count 3", 9600, OXLO_L4_UDP, {{true, fins_udp.substr(0, 2) + "\x03" + fins_udp.substr(3)}}, 0, OXLO_PROTOCOL_FINS},
    };
    // The same messages as a TCP stream may carry them: cut at the length
    // field and at a middle byte, several at once with the last cut, and a
    // length that never completes. Modbus's request is the one of
    // tests/captures/industrial/modbus.pcap.
    const std::string mb = kit::capture_first("industrial/modbus.pcap", 502, true);
    const std::string startdt = raw("\x68\x04\x07\x00\x00\x00", 6);
    const std::string dnp3 = raw("\x05\x64\x05\xc0\x01\x00\x00\x04\xe9\x21", 10);
    const std::string hello = "HELF" + le32(20) + std::string(12, '\0');
    // Appends b to a copy of a, so that the COTP exchange can come before the cut segments of the
    // S7 cases.
    auto then = [](kit::segments a, const kit::segments &b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // For mb + modbus the cut at mb.size() + 4 leaves the second request's MBAP header split
    // inside the same stream.
    const std::vector<exchange> framed = {
        {"Modbus (recorded): MBAP header alone", 502, OXLO_L4_TCP, kit::cut(true, mb, {6}), OXLO_PROTOCOL_MODBUS, 0},
        {"Modbus (recorded): cut in the header and in the PDU", 502, OXLO_L4_TCP, kit::cut(true, mb, {3, 9}),
         OXLO_PROTOCOL_MODBUS, 0},
        {"Modbus: two requests at once, the second cut", 502, OXLO_L4_TCP, kit::cut(true, mb + modbus, {mb.size() + 4}),
         OXLO_PROTOCOL_MODBUS, 0},
        {"Modbus: a length that never completes", 502, OXLO_L4_TCP,
         kit::cut(true, mb.substr(0, 4) + be16(200) + mb.substr(6), {6}), 0, OXLO_PROTOCOL_MODBUS},
        {"IEC 104: start byte alone", 2404, OXLO_L4_TCP, kit::cut(true, startdt, {1}), OXLO_PROTOCOL_IEC60870, 0},
        {"IEC 104: two APDUs, the second cut", 2404, OXLO_L4_TCP, kit::cut(true, startdt + startdt, {9}),
         OXLO_PROTOCOL_IEC60870, 0},
        {"DNP3: start bytes alone", 20000, OXLO_L4_TCP, kit::cut(true, dnp3, {2}), OXLO_PROTOCOL_DNP3, 0},
        {"OPC UA: message type alone", 4840, OXLO_L4_TCP, kit::cut(true, hello, {4}), OXLO_PROTOCOL_OPC_UA, 0},
        {"S7: the data TPKT cut after its header and in the middle", 102, OXLO_L4_TCP,
         then({{true, cr}, {false, cc}}, kit::cut(true, setup, {4, 12})), OXLO_PROTOCOL_S7COMM, 0},
        {"MQTT CONNECT: fixed header byte alone, then cut", 1883, OXLO_L4_TCP, kit::cut(true, mqtt_connect, {1, 6}),
         OXLO_PROTOCOL_MQTT, 0},
        {"MQTT: CONNECT and PINGREQ at once", 1883, OXLO_L4_TCP, {{true, mqtt_connect + raw("\xc0\x00", 2)}},
         OXLO_PROTOCOL_MQTT, 0},
        {"MQTT: sixteen PINGREQs, then bytes the walk's cap leaves unread", 1883, OXLO_L4_TCP,
         {{true, [] { std::string s; for (int i = 0; i < 16; i++) s += std::string("\xc0\x00", 2); return s + "\xff\xff"; }()}},
         0, OXLO_PROTOCOL_MQTT},
        {"MQTT: a PUBLISH whose topic runs past it", 1883, OXLO_L4_TCP, {{true, raw("\x30\x05\x00\x09" "abc", 7)}}, 0,
         OXLO_PROTOCOL_MQTT},
        {"MQTT: digits read as a PUBLISH whose length the line meets (an FTP greeting)", 2221, OXLO_L4_TCP,
         kit::cut(false, "220 Welcome to the FTP service of this test host!!\r\n", {1, 2, 3, 4}), 0, OXLO_PROTOCOL_MQTT},
        {"SOME/IP over TCP: header cut", 30490, OXLO_L4_TCP, kit::cut(true, cookie, {8}), OXLO_PROTOCOL_SOMEIP, 0},
        {"EtherNet/IP: encapsulation header cut", 44818, OXLO_L4_TCP, kit::cut(true, raw("\x63\x00", 2) + z(22), {4}),
         OXLO_PROTOCOL_ETHERNETIP, 0},
        {"S7: a TPKT length that never completes", 102, OXLO_L4_TCP,
         then({{true, cr}, {false, cc}}, kit::cut(true, setup.substr(0, 2) + be16(300) + setup.substr(4), {4})), 0,
         OXLO_PROTOCOL_S7COMM},
    };
    // Stream cases run after the single-message ones in the same loop.
    all.insert(all.end(), framed.begin(), framed.end());
    return all;
}

TEST_F(Industrial, messages_and_near_misses)
{
    // Each case gets its own conversation, so no state carries from one case to the next.
    for (const exchange &e : cases()) {
        kit::conversation c(m, e.port, e.l4, e.client_port, e.ipv6);
        // Only TCP cases open with a handshake; UDP cases start with the first payload.
        if (e.l4 == OXLO_L4_TCP)
            c.handshake();
        for (const auto &p : e.packets)
            p.first ? c.client(p.second) : c.server(p.second);
        // Positive cases must be named through payload inspection and with the given master;
        // negative cases only must not get the named protocol.
        if (e.expected) {
            EXPECT_EQ(c.app(), e.expected) << e.what;
            EXPECT_EQ(c.master(), e.master) << e.what;
            EXPECT_TRUE(c.by_inspection()) << e.what;
        } else {
            EXPECT_NE(c.app(), e.protocol) << e.what;
        }
    }
}

TEST_F(Industrial, can_header_version_other_than_one_is_flagged)
{
    // Version 1 and version 2 headers are both named CAN; only the second must raise the
    // malformed-packet risk and its message.
    for (const char version : {'\x01', '\x02'}) {
        kit::conversation c(m, 11898, OXLO_L4_UDP);
        // 8-byte tag, one version byte and four bytes after it: 13 bytes.
        c.client(raw("ISO11898", 8) + version + raw("\x00\x08\x01\x02", 4));
        EXPECT_EQ(c.app(), OXLO_PROTOCOL_CONTROLLER_AREA_NETWORK);
        EXPECT_EQ(c.risk(OXLO_MALFORMED_PACKET), version != 1);
        if (version != 1) {
            EXPECT_NE(c.messages().find("Invalid CAN Header"), std::string::npos) << c.messages();
        }
    }
}

TEST_F(Industrial, xiaomi_push_names_user_agent_and_host)
{
    // Same message as the xiaomi table case.
    std::string x = raw("\xc2\xfe\x00\x05", 4) + be32(0) + raw("\x00\x02\x00\x16", 4) + "abcd" +
                    raw("\x08\x01\x12\x04MIUI\x3a\x0dpush.mi.test:5222", 23);
    x.replace(4, 4, be32(uint32_t(x.size() - 12)));
    kit::conversation c(m, 5222);
    c.handshake();
    c.client(x);
    ASSERT_EQ(c.app(), OXLO_PROTOCOL_XIAOMI);
    // The user-agent field gives "MIUI"; the host is taken from the field ahead of ":5222",
    // without the port.
    EXPECT_STREQ(oxlo_flow_user_agent(c.f), "MIUI");
    EXPECT_STREQ(oxlo_flow_host_name(c.f), "push.mi.test");
    // A field whose length runs past the segment ends the walk, nothing read.
    std::string cut = x.substr(0, 16) + raw("\x12\x40MIUI", 6);
    // Length after the 12-byte header becomes 22 - 12 = 10, so the frame itself still checks out
    // and the flow is named.
    cut.replace(4, 4, be32(uint32_t(cut.size() - 12)));
    kit::conversation d(m, 5222);
    d.handshake();
    d.client(cut);
    EXPECT_EQ(d.app(), OXLO_PROTOCOL_XIAOMI);
    // A null user agent and an empty one both pass.
    EXPECT_STREQ(oxlo_flow_user_agent(d.f) ? oxlo_flow_user_agent(d.f) : "", "");
}

TEST_F(IndustrialWithDcerpc, profinet_io_on_a_dcerpc_flow)
{
    // The DCE/RPC dissector names the flow; PROFINET IO is one of its
    // sub-protocols and is tried right after on the same packet.
    auto rpc = [](bool little, uint32_t d1) {
        // Byte 4 picks the byte order: 0x10 for little-endian, 0 for big-endian; the three fields
        // after the 8-byte start follow that order.
        std::string h = raw("\x04\x00\x20\x00", 4) + std::string(1, little ? '\x10' : '\x00') + raw("\x00\x00\x00", 3);
        h += little ? le32(d1) + le16(0x6C97) + le16(0x11D1) : be32(d1) + be16(0x6C97) + be16(0x11D1);
        return h + std::string(60, '\x01');
    };
    // 34964 is PROFINET's own port, where it is tried first (before DCE/RPC
    // has named the flow); 34970 is not.
    for (const uint16_t port : {34964, 34970}) {
        for (const bool little : {true, false}) {
            // Only 0xDEA00000 must be named PROFINET IO, on top of DCE/RPC; 0xDEA00001 must leave
            // the flow as plain DCE/RPC, on both ports and in both byte orders.
            for (const uint32_t d1 : {0xDEA00000u, 0xDEA00001u}) {
                kit::conversation c(m, port, OXLO_L4_UDP);
                c.client(rpc(little, d1));
                if (d1 == 0xDEA00000u) {
                    EXPECT_EQ(c.app(), OXLO_PROTOCOL_PROFINET_IO) << port << little;
                    EXPECT_EQ(c.master(), OXLO_PROTOCOL_DCERPC) << port << little;
                } else {
                    EXPECT_EQ(c.app(), OXLO_PROTOCOL_DCERPC) << port << little;
                }
            }
        }
    }
}

TEST_F(Industrial, profinet_io_needs_dcerpc_underneath)
{
    std::string h = raw("\x04\x00\x20\x00\x10\x00\x00\x00", 8) + le32(0xDEA00000u) + le16(0x6C97) + le16(0x11D1);
    kit::conversation c(m, 34964, OXLO_L4_UDP);
    c.client(h + std::string(60, '\x01'));
    EXPECT_NE(c.app(), OXLO_PROTOCOL_PROFINET_IO);
}

TEST_F(IndustrialMonitoring, s7comm_counts_jobs_by_function)
{
    // Same COTP request and S7 setup as in the table; read is a 27-byte job and ack_data a 22-byte
    // reply, 31 and 26 bytes with TPKT.
    const std::string cr = tpkt(raw("\x11\xe0\x00\x00\x00\x01\x00\xc1\x02\x01\x00\xc2\x02\x01\x02\xc0\x01\x0a", 18));
    const std::string setup = tpkt(raw("\x02\xf0\x80\x32\x01\x00\x00\x00\x00\x00\x08\x00\x00\xf0\x00\x00\x01\x00\x01\x01\xe0", 21));
    const std::string read = tpkt(raw("\x02\xf0\x80\x32\x01\x00\x00\x00\x01\x00\x0e\x00\x00\x04\x01\x12\x0a\x10\x02\x00\x01\x00\x01\x84\x00\x00\x00", 27));
    const std::string ack_data = tpkt(raw("\x02\xf0\x80\x32\x03\x00\x00\x00\x01\x00\x02\x00\x05\x00\x00\x04\x01\xff\x04\x00\x08\x2a", 22));
    kit::conversation c(m, 102);
    c.handshake();
    c.client(cr);
    // The server answers with the request bytes, not with cc.
    c.server(cr);
    c.client(setup);
    ASSERT_EQ(c.app(), OXLO_PROTOCOL_S7COMM);
    EXPECT_EQ(c.f->state, OXLO_STATE_MONITORING);
    // Every later PDU is counted, well past any follow-up packet budget.
    for (int i = 0; i < 300; i++) {
        c.client(read);
        c.server(ack_data);
    }
    EXPECT_EQ(c.f->state, OXLO_STATE_MONITORING);
    EXPECT_NE(c.f->extra_dissection, nullptr);
    uint16_t jobs = 0, acks = 0;
    uint8_t reads = 0, writes = 0;
    ASSERT_EQ(oxlo_flow_s7comm_counts(c.f, &jobs, &acks, &reads, &writes), 0);
    // Jobs count the setup plus the 300 reads, 301, and replies 300; reads stay at 255 rather than
    // wrapping to 300 mod 256 = 44, so that 8-bit count stops at its maximum.
    EXPECT_EQ(jobs, 301);
    EXPECT_EQ(acks, 300);
    EXPECT_EQ(reads, 255);
    EXPECT_EQ(writes, 0);
}

TEST_F(Industrial, s7comm_without_monitoring_is_only_classified)
{
    // Same exchange as the monitoring test but under the plain fixture, with no knob set.
    const std::string cr = tpkt(raw("\x11\xe0\x00\x00\x00\x01\x00\xc1\x02\x01\x00\xc2\x02\x01\x02\xc0\x01\x0a", 18));
    const std::string setup = tpkt(raw("\x02\xf0\x80\x32\x01\x00\x00\x00\x00\x00\x08\x00\x00\xf0\x00\x00\x01\x00\x01\x01\xe0", 21));
    kit::conversation c(m, 102);
    c.handshake();
    c.client(cr);
    c.server(cr);
    c.client(setup);
    ASSERT_EQ(c.app(), OXLO_PROTOCOL_S7COMM);
    EXPECT_NE(c.f->state, OXLO_STATE_MONITORING);
    // Without monitoring no extra dissection is attached to the flow after it is named.
    EXPECT_EQ(c.f->extra_dissection, nullptr);
}

} // namespace
