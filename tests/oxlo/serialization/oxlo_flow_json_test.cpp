// Flow metadata as JSON: the generic members, the endpoint and address
// texts, and the DNS and TLS blocks on flows fed through the engine or set
// up in the TLS dissector's state.
#include "../protocols/dissector_kit.h"
#include "oxlo_risk_ids.h"
#include "oxlo_protocol_ids.h"
#include "oxlo_flow_json.h"
#include "oxlo_hosts.h"
#include "oxlo_names.h"
#include "oxlo_tls_dns.h"
#include "protocols/tls/tls_private.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// Runs one writer against a fresh JSON buffer and returns the text it produced. The writer must
// return 0. A null output pointer yields an empty string. The text is copied before the buffer is
// released.
std::string json_of(const std::function<int(oxlo_recbuf *)> &write)
{
    oxlo_recbuf s;
    EXPECT_EQ(oxlo_recbuf_init(&s, OXLO_SER_FORMAT_JSON), 0);
    EXPECT_EQ(write(&s), 0);
    uint32_t len = 0;
    const char *out = oxlo_recbuf_output(&s, &len);
    std::string text(out ? out : "", len);
    oxlo_recbuf_release(&s);
    return text;
}

// Big-endian byte strings, used to assemble DNS wire messages by hand; be32 is the high 16 bits
// followed by the low 16.
std::string be16(uint16_t v) { return std::string{char(v >> 8), char(v & 0xFF)}; }
std::string be32(uint32_t v) { return be16(uint16_t(v >> 16)) + be16(uint16_t(v)); }

// Fixture: an engine plus one zeroed flow state that the tests fill in directly rather than
// through packets.
struct flow_json : kit::engine {
    // Module settings applied to the engine; the TLS block limit is set to 16.
    std::vector<std::array<const char *, 3>> knobs() override
    {
        return {{"tls", "max_num_blocks_to_analyze", "16"}};
    }
    oxlo_flow_state *f = nullptr;
    void SetUp() override
    {
        kit::engine::SetUp();
        // The whole allocation is zeroed, so every protocol state, name and extension starts
        // empty.
        f = static_cast<oxlo_flow_state *>(oxlo_flow_alloc(oxlo_flow_state_size()));
        memset(f, 0, oxlo_flow_state_size());
    }
    void TearDown() override
    {
        // The flow is freed before the engine is torn down, the reverse of the order in SetUp.
        oxlo_flow_state_free(f);
        kit::engine::TearDown();
    }
    // A TLS state as the dissector leaves it after a ServerHello.
    oxlo_tls_flow &tls(uint16_t version = 0x0303)
    {
        oxlo_tls_flow *t = oxlo_tls_state(m, f, 1);
        EXPECT_NE(t, nullptr);
        t->tls_version = version;
        // Marks both master and app as TLS with DPI confidence, alongside the version written into
        // the state.
        oxlo_flow_set_protocol(m, f, OXLO_PROTOCOL_TLS, OXLO_PROTOCOL_TLS, OXLO_CONFIDENCE_DPI);
        return *t;
    }
    // Serializes the flow-info object for classification c, of the given flow when one is passed
    // and of the fixture flow otherwise.
    std::string info(oxlo_classification c, const oxlo_flow_state *flow = nullptr)
    {
        return json_of([&](oxlo_recbuf *s) { return oxlo_flow_info_serialize(m, flow ? flow : f, s, c); });
    }
};

// Zero-initialized classification with only master and app set; every other member stays 0.
oxlo_classification classified(uint16_t master, uint16_t app)
{
    oxlo_classification c{};
    c.master = master;
    c.app = app;
    return c;
}

TEST(flow_json_endpoint, ipv6_in_brackets_and_no_cut_text)
{
    struct {
        const char *address;
        bool ipv6;
        uint16_t port;
        size_t size;
        const char *text;
    } cases[] = {
        {"192.0.2.1", false, 443, 64, "192.0.2.1:443"},
        {"2001:db8::1", true, 443, 64, "2001:db8::1:443"},
        {"2001:db8:0:1:0:1:0:1", true, 53, 64, "2001:db8:0:1:0:1:0:1:53"},
        {"2001:db8::1", true, 443, 12, ""}, // too small: nothing rather than a wrong endpoint
    };
    // Each endpoint is written into a 64-byte buffer, but the function is told c.size. In the last
    // case "2001:db8::1:443" needs 16 bytes with its terminator, more than 12, so the result is
    // empty.
    for (auto &c : cases) {
        oxlo_endpoint e{};
        ASSERT_EQ(inet_pton(c.ipv6 ? AF_INET6 : AF_INET, c.address, e.address), 1);
        e.port = c.port;
        e.flags = c.ipv6 ? OXLO_ENDPOINT_IPV6 : 0;
        char buffer[64];
        EXPECT_STREQ(oxlo_endpoint_to_text(&e, buffer, c.size), c.text) << c.address;
    }
    // A null endpoint yields an empty string even though the buffer held "x" beforehand.
    char buffer[8] = "x";
    EXPECT_STREQ(oxlo_endpoint_to_text(nullptr, buffer, sizeof(buffer)), "");
}

TEST(flow_json_members, algorithm_list_leaves_out_ext_info)
{
    struct {
        const char *text;
        const char *json;
    } cases[] = {
        {"curve25519-sha256,ext-info-c,kex-strict-c", "{\"kex\": [\"curve25519-sha256\",\"kex-strict-c\"]}"},
        {"ext-info-s", "{\"kex\": []}"},
        {"", "{\"kex\": []}"},
        {"a,,b,", "{\"kex\": [\"a\",\"b\"]}"},
    };
    // The text is split on commas. The entries ext-info-c and ext-info-s are left out, as are
    // empty entries between or after commas. An empty or fully dropped list still writes the key
    // with an empty array.
    for (auto &c : cases)
        EXPECT_EQ(json_of([&](oxlo_recbuf *s) { return oxlo_recbuf_put_algorithm_list(s, c.text, "kex"); }), c.json)
            << c.text;
}

TEST(flow_json_members, risks_and_confidence)
{
    // The risk member is keyed by a number and carries a name, a severity and a score whose total
    // is the client plus the server part: 90 + 10 = 100.
    EXPECT_EQ(json_of([](oxlo_recbuf *s) { return oxlo_recbuf_put_risks(s, 1ULL << OXLO_TLS_OBSOLETE_VERSION); }),
              "{\"flow_risk\": {\"7\": {\"risk\":\"Obsolete TLS (v1.1 or older)\",\"severity\":\"High\","
              "\"risk_score\": {\"total\":100,\"client\":90,\"server\":10}}}}");
    EXPECT_EQ(json_of([](oxlo_recbuf *s) { return oxlo_recbuf_put_confidence(s, OXLO_CONFIDENCE_DPI); }),
              "{\"confidence\": {\"6\":\"DPI\"}}");
    // Empty mask and confidence 0 write nothing.
    EXPECT_EQ(json_of([](oxlo_recbuf *s) {
                  // The three return values are OR-ed, so any nonzero return fails the check, and
                  // all three calls must write nothing.
                  return oxlo_recbuf_put_risks(s, 0) | oxlo_recbuf_put_risk_score(s, 0) |
                         oxlo_recbuf_put_confidence(s, OXLO_CONFIDENCE_UNKNOWN);
              }),
              "{}");
    // A null buffer is reported as -2.
    EXPECT_EQ(oxlo_recbuf_put_risks(nullptr, 1), -2);
}

TEST_F(flow_json, a_bare_flow_writes_only_the_protocol_members_and_its_block)
{
    // With no host name, TLS or extension data, only the generic members and the protocol's own
    // block follow; SNMP's block has its three counters at zero.
    EXPECT_EQ(info(classified(OXLO_PROTOCOL_SNMP, 0)),
              "{\"oxlo\": {\"proto\":\"SNMP\",\"proto_id\":\"14\",\"proto_by_ip\":\"Unknown\",\"encrypted\":0,"
              "\"breed\":\"Unrated\",\"category_id\":0,\"category\":\"Unspecified\",\"snmp\": {\"version\":0,"
              "\"primitive\":0,\"error_status\":0}}}");
    // A protocol that carries a host name has both members before the name
    // is seen.
    EXPECT_EQ(info(classified(OXLO_PROTOCOL_MDNS, 0)),
              "{\"oxlo\": {\"proto\":\"MDNS\",\"proto_id\":\"8\",\"proto_by_ip\":\"Unknown\",\"encrypted\":0,"
              "\"breed\":\"Unrated\",\"category_id\":0,\"category\":\"Unspecified\",\"hostname\":\"\","
              "\"domainame\":\"\",\"mdns\": {}}}");
    oxlo_recbuf s;
    ASSERT_EQ(oxlo_recbuf_init(&s, OXLO_SER_FORMAT_JSON), 0);
    // A null flow returns -1 and a null buffer returns -2.
    EXPECT_EQ(oxlo_flow_info_serialize(m, nullptr, &s, classified(7, 0)), -1);
    EXPECT_EQ(oxlo_flow_info_serialize(m, f, nullptr, classified(7, 0)), -2);
    oxlo_recbuf_release(&s);
}

TEST_F(flow_json, a_flow_extension_adds_its_members_after_the_protocol_block)
{
    // An extension is a pair whose second member is a callback that adds members to the open
    // object.
    static const oxlo_flow_extension extension = {
        nullptr, [](oxlo_module *, const oxlo_flow_state *, oxlo_recbuf *s) {
            return oxlo_recbuf_put_text(s, "tenant", "blue");
        }};
    // Both members are null, so nothing is written for this extension.
    static const oxlo_flow_extension silent = {nullptr, nullptr};
    oxlo_flow_set_extension(f, &extension, nullptr);
    EXPECT_EQ(info(classified(OXLO_PROTOCOL_SNMP, 0)),
              "{\"oxlo\": {\"proto\":\"SNMP\",\"proto_id\":\"14\",\"proto_by_ip\":\"Unknown\",\"encrypted\":0,"
              "\"breed\":\"Unrated\",\"category_id\":0,\"category\":\"Unspecified\",\"snmp\": {\"version\":0,"
              "\"primitive\":0,\"error_status\":0},\"tenant\":\"blue\"}}");
    oxlo_flow_set_extension(f, &silent, nullptr);
    EXPECT_EQ(info(classified(OXLO_PROTOCOL_SNMP, 0)).find("tenant"), std::string::npos);
    // An extension that cannot write its members fails the block.
    static const oxlo_flow_extension failing = {
        nullptr, [](oxlo_module *, const oxlo_flow_state *, oxlo_recbuf *) { return -1; }};
    // A callback that returns -1 makes the whole serialize call return -1.
    oxlo_flow_set_extension(f, &failing, nullptr);
    oxlo_recbuf s;
    ASSERT_EQ(oxlo_recbuf_init(&s, OXLO_SER_FORMAT_JSON), 0);
    EXPECT_EQ(oxlo_flow_info_serialize(m, f, &s, classified(OXLO_PROTOCOL_SNMP, 0)), -1);
    oxlo_recbuf_release(&s);
    // The extension is cleared before TearDown frees the flow.
    oxlo_flow_set_extension(f, nullptr, nullptr);
}

TEST_F(flow_json, encrypted_follows_the_clear_text_flag)
{
    // The argument packs the app in the high 16 bits and the master in the low 16. The result is 1
    // when either half is an encrypted protocol, as HTTP over a TLS master shows.
    EXPECT_EQ(oxlo_protocol_is_encrypted(m, OXLO_PROTOCOL_TLS), 1);
    EXPECT_EQ(oxlo_protocol_is_encrypted(m, OXLO_PROTOCOL_HTTP), 0);
    EXPECT_EQ(oxlo_protocol_is_encrypted(m, (uint32_t(OXLO_PROTOCOL_TLS) << 16)), 1); // app only
    EXPECT_EQ(oxlo_protocol_is_encrypted(m, (uint32_t(OXLO_PROTOCOL_HTTP) << 16) | OXLO_PROTOCOL_TLS), 1);
    // A value that names no protocol gives 0.
    EXPECT_EQ(oxlo_protocol_is_encrypted(m, 0xFFF0u), 0); // not a protocol
}

TEST_F(flow_json, header_writes_ipv6_as_inet_ntop_gives_it)
{
    uint8_t src[16], dst[16];
    // No "::" in the standard text: a shortening of every ":0:" would make
    // it "2001:db8::1::1::1", which names no address.
    inet_pton(AF_INET6, "2001:db8:0:1:0:1:0:1", src);
    inet_pton(AF_INET6, "2001:db8::2", dst);
    const std::string out = json_of([&](oxlo_recbuf *s) {
        // Arguments are IP version 6, layer-4 protocol 17, VLAN 0 and zeroed IPv4 addresses, with
        // the IPv6 arrays and the ports in network order.
        return oxlo_flow_header_serialize(m, f, 6, 17, 0, 0, 0, src, dst, htons(5353), htons(53),
                                          classified(OXLO_PROTOCOL_MDNS, 0), s);
    });
    // rfind from position 0 can only match at the start, so this checks that the output begins
    // with this prefix; no vlan_id appears for VLAN 0.
    EXPECT_EQ(out.rfind("{\"src_ip\":\"2001:db8:0:1:0:1:0:1\",\"dest_ip\":\"2001:db8::2\",\"src_port\":5353,"
                        "\"dst_port\":53,\"ip\":6,\"proto\":\"UDP\",\"oxlo\": {",
                        0),
              0u)
        << out;
    // 0xC0000201 in network order is written as 192.0.2.1.
    const uint32_t a = htonl(0xC0000201), b = htonl(0xC0000202);
    const std::string v4 = json_of([&](oxlo_recbuf *s) {
        return oxlo_flow_header_serialize(m, f, 4, 6, 12, a, b, nullptr, nullptr, 0, htons(80),
                                          classified(OXLO_PROTOCOL_HTTP, 0), s);
    });
    // A VLAN of 12 adds vlan_id first. The zero source port is left out, while dst_port 80 stays.
    EXPECT_EQ(v4.rfind("{\"vlan_id\":12,\"src_ip\":\"192.0.2.1\",\"dest_ip\":\"192.0.2.2\",\"dst_port\":80,\"ip\":4,"
                       "\"proto\":\"TCP\",\"oxlo\":",
                       0),
              0u)
        << v4;
}

TEST_F(flow_json, dns_answers_are_listed_with_their_ttl)
{
    char path[] = "/tmp/flow_json_psl_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "test\n", 5), 5);
    close(fd);
    ASSERT_EQ(oxlo_load_public_suffix_list(m, path), 0);
    // The file can be removed once loaded, since the path is not used again.
    unlink(path);
    kit::conversation c(m, 53, OXLO_L4_UDP);
    // Labels are length-prefixed: 1+3, 1+7 and 1+4 bytes plus the zero terminator make 18. Type 1
    // and class 1 follow.
    const std::string question = std::string("\x03www\x07" "example\x04test\x00", 18) + be16(1) + be16(1);
    auto answer = [](uint32_t ttl, uint32_t address) {
        // 0xC00C is a compression pointer to offset 12, which is the question name just after the
        // 12-byte header. Then come the type, class and TTL, a 4-byte length and the IPv4 address.
        return be16(0xC00C) + be16(1) + be16(1) + be32(ttl) + be16(4) + be32(address);
    };
    // A query with id 0x4242, the recursion-desired flag and one question.
    c.client(be16(0x4242) + be16(0x0100) + be16(1) + be16(0) + be16(0) + be16(0) + question);
    // A response with the same id, the standard reply flags, one question and two answers. Their
    // TTLs, 300 and 60, must appear beside each address.
    c.server(be16(0x4242) + be16(0x8180) + be16(1) + be16(2) + be16(0) + be16(0) + question +
             answer(300, 0xC0000201) + answer(60, 0xC0000202));
    const std::string out = info(c.last, c.f);
    EXPECT_NE(out.find("\"hostname\":\"www.example.test\",\"domainame\":\"example.test\""), std::string::npos)
        << out;
    EXPECT_NE(out.find("\"dns\": {\"num_queries\":1,\"num_answers\":2,\"reply_code\":0,\"query_type\":1,"
                       "\"rsp_type\":1,\"rsp_addr\": [\"192.0.2.1,ttl=300\",\"192.0.2.2,ttl=60\"]}"),
              std::string::npos)
        << out;
    // Parsing the reply leaves no error code on the flow.
    EXPECT_EQ(oxlo_flow_error_code(c.f), 0);
}

TEST_F(flow_json, certificate_fingerprint_beginning_with_zero_is_written)
{
    oxlo_tls_flow &t = tls();
    // The bytes run from 0 to 19, so the hex text begins with 00 and must keep it.
    for (uint8_t i = 0; i < 20; i++)
        t.tls_cert_sha1[i] = i; // the first byte is 0
    t.tls_hello_flags |= 0x10;  // the SHA-1 was taken
    const std::string out = json_of([&](oxlo_recbuf *s) { return oxlo_flow_tls_serialize(m, s, f); });
    const std::string want = "00:01:02:03:04:05:06:07:08:09:0A:0B:0C:0D:0E:0F:10:11:12:13";
    // 20 bytes at two hex digits each plus 19 colons: 40 + 19 = 59 characters.
    EXPECT_EQ(want.size(), 59u);
    EXPECT_NE(out.find("\"fingerprint\":\"" + want + "\""), std::string::npos) << out;
    // Without the flag there is no fingerprint, whatever the bytes hold.
    t.tls_hello_flags &= uint8_t(~0x10);
    EXPECT_EQ(json_of([&](oxlo_recbuf *s) { return oxlo_flow_tls_serialize(m, s, f); }).find("fingerprint"),
              std::string::npos);
}

TEST_F(flow_json, fingerprint_members_of_a_tls_flow)
{
    // Without TLS state the call returns 0 and writes nothing; the lambda turns the expected
    // return into the 0 that json_of requires.
    EXPECT_EQ(json_of([&](oxlo_recbuf *s) { return oxlo_flow_fingerprint_serialize(m, f, s) == 0 ? 0 : -1; }),
              "{}");
    oxlo_tls_flow &t = tls();
    strcpy(t.ja4_client, "t13d311000_e8f1e7e78f70_1f22a2ca17c4");
    oxlo_flow_store_host_name(f, "www.vesk.test", 13, OXLO_HOST_LOWER);
    // With a JA4 and a host name stored, the call returns 1 and writes all three members.
    EXPECT_EQ(json_of([&](oxlo_recbuf *s) { return oxlo_flow_fingerprint_serialize(m, f, s) == 1 ? 0 : -1; }),
              "{\"JA4\":\"t13d311000_e8f1e7e78f70_1f22a2ca17c4\",\"sni\":\"www.vesk.test\","
              "\"sni_domain\":\"www.vesk.test\"}"); // no suffix list loaded: the whole name
}

TEST_F(flow_json, tls_block_needs_a_known_version)
{
    // Version 0 and an unrecognized value both leave out the tls block entirely.
    for (uint16_t version : {uint16_t(0), uint16_t(0x1234)}) {
        tls(version);
        EXPECT_EQ(info(classified(OXLO_PROTOCOL_TLS, 0)).find("\"tls\""), std::string::npos) << version;
    }
    // The returned reference sets the expiry that appears as notafter; the empty JA3S and JA4 are
    // still written.
    tls(0x0304).tls_cert_not_after = 2112226901;
    const std::string out = info(classified(OXLO_PROTOCOL_TLS, 0));
    EXPECT_NE(out.find("\"tls\": {\"version\":\"TLSv1.3\",\"notafter\":\"2036-12-07 01:41:41\",\"ja3s\":\"\","
                       "\"ja4\":\"\",\"unsafe_cipher\":0}"),
              std::string::npos)
        << out;
}

TEST_F(flow_json, tls_blocks_start_an_item_when_the_direction_changes)
{
    oxlo_tls_flow &t = tls();
    // Responder blocks carry flag bit 0 and a negative length.
    const tls_block script[] = {
        {TLS_BLOCK_HS_CLIENT_HELLO, 297, 0, 0},   {TLS_BLOCK_HS_SERVER_HELLO, -118, 1, 3},
        {TLS_BLOCK_CHANGE_CIPHER, -1, 1, 0},      {TLS_BLOCK_APPLICATION_DATA, -23, 1, 0},
        {TLS_BLOCK_CHANGE_CIPHER, 1, 0, 9},       {TLS_BLOCK_APPLICATION_DATA, 69, 0, 0},
        {TLS_BLOCK_APPLICATION_DATA, -5238, 1, 65535},
    };
    // 64 slots are allocated although the script uses seven, so the second half of the test can
    // fill all 64.
    t.tls_blocks = static_cast<tls_block *>(oxlo_heap_calloc(64, sizeof(tls_block)));
    ASSERT_NE(t.tls_blocks, nullptr);
    memcpy(t.tls_blocks, script, sizeof(script));
    // Items split where the direction changes. The client hello stands alone, then come the three
    // responder blocks, then the two initiator blocks, then the last responder block, giving four
    // items. The fourth field is not printed, because timing is off here.
    t.block_count = uint16_t(sizeof(script) / sizeof(script[0]));
    std::string out = info(classified(OXLO_PROTOCOL_TLS, 0));
    EXPECT_NE(out.find("\"tls_blocks\": [\"22:1=297\",\"22:2=-118,20=-1,23=-23\",\"20=1,23=69\",\"23=-5238\"]"),
              std::string::npos)
        << out;

    // A run longer than one item goes on in the next item.
    for (uint16_t i = 0; i < 64; i++)
        t.tls_blocks[i] = {TLS_BLOCK_APPLICATION_DATA, -16000, 1, 0};
    t.block_count = 64;
    out = info(classified(OXLO_PROTOCOL_TLS, 0));
    const size_t list = out.find("\"tls_blocks\": [\"");
    ASSERT_NE(list, std::string::npos) << out;
    // 16 is the length of "tls_blocks": [" so this measures the first item's text, which must stay
    // within 255 characters. At ten characters per "23=-16000," entry, that is at most 25 blocks
    // per item.
    const size_t first_end = out.find('"', list + 16);
    EXPECT_LE(first_end - (list + 16), 255u);
    size_t pieces = 0;
    // Counting every occurrence after the list start checks that all 64 blocks appear across the
    // items.
    for (size_t p = out.find("23=-16000", list); p != std::string::npos; p = out.find("23=-16000", p + 1))
        pieces++;
    EXPECT_EQ(pieces, 64u) << "no block lost when an item is full";
}

// The same fixture with the TLS timing option on, which appends each block's time offset after
// "@".
struct flow_json_timing : flow_json {
    std::vector<std::array<const char *, 3>> knobs() override
    {
        return {{"tls", "max_num_blocks_to_analyze", "16"}, {"tls", "tls_blocks_show_timing", "1"}};
    }
};

TEST_F(flow_json_timing, tls_blocks_show_their_time_offset)
{
    oxlo_tls_flow &t = tls();
    t.tls_blocks = static_cast<tls_block *>(oxlo_heap_calloc(2, sizeof(tls_block)));
    ASSERT_NE(t.tls_blocks, nullptr);
    t.tls_blocks[0] = {TLS_BLOCK_HS_CLIENT_HELLO, 200, 0, 0};
    // The fourth field, 12, is what prints after "@", and the first block's 0 prints as "@0". The
    // blocks land in separate items because their directions differ.
    t.tls_blocks[1] = {TLS_BLOCK_HS_SERVER_HELLO, -90, 1, 12};
    t.block_count = 2;
    const std::string out = info(classified(OXLO_PROTOCOL_TLS, 0));
    EXPECT_NE(out.find("\"tls_blocks\": [\"22:1=200@0\",\"22:2=-90@12\"]"), std::string::npos) << out;
}

} // namespace
