// TLS and DTLS dissector, fingerprints and certificates: crafted hellos,
#include "oxlo_dissector_kit.h"
#include "oxlo_dissector_slots.h"
#include "oxlo_protocol_ids.h"
#include "oxlo_risk_ids.h"
#include "protocols/tls/tls_private.h"
// records and certificates through the per-packet walk.
#include "../detect_fixture.h"
#include "oxlo_names.h"

#include <string>
#include <vector>


namespace {

/* The TLS dissector's state of a flow (an empty one when it has none). */
const oxlo_tls_flow *tls_state_of(const oxlo_flow_state *f)
{
    // Returned when the flow holds no TLS state, so a test can read any field of a flow the
    // dissector never touched and get zeros and null pointers.
    static const oxlo_tls_flow empty = {};
    const void *t = oxlo_flow_slot_state(f, OXLO_DISSECTOR_tls);
    return t ? static_cast<const oxlo_tls_flow *>(t) : &empty;
}

using namespace detect_test;
using pkt::bytes;

std::string u8(unsigned v) { return std::string(1, char(v & 0xFF)); }
std::string be16(unsigned v) { return u8(v >> 8) + u8(v); }
// Big-endian 24-bit length, as in a handshake header: the top byte, then the low 16 bits, so
// be24(0x010203) gives 01 02 03.
std::string be24(unsigned v) { return u8(v >> 16) + be16(v & 0xFFFF); }
// A TLS extension: its 2-byte type, its 2-byte data length, then the data.
std::string ext(unsigned id, const std::string &data) { return be16(id) + be16(unsigned(data.size())) + data; }
// A server_name extension (type 0) holding one host_name entry: the list length (name plus 3),
// name type 0, the name's length, the name. For "a.vesk.test" (11 bytes) the list length is 14,
// and the whole extension is 20 bytes.
std::string sni(const std::string &name) { return ext(0, be16(unsigned(name.size() + 3)) + u8(0) + be16(unsigned(name.size())) + name); }
// An ALPN extension (type 16): each protocol name prefixed by its 1-byte length, the list by a
// 2-byte length; {"h2", "http/1.1"} makes a 12-byte list.
std::string alpn(const std::vector<std::string> &names)
{
    std::string list;
    for (auto &n : names)
        list += u8(unsigned(n.size())) + n;
    return ext(16, be16(unsigned(list.size())) + list);
}
// A supported_versions extension (type 43): a 1-byte list length, then 2 bytes per version in the
// order given, so a test controls which version comes first.
std::string versions(const std::vector<unsigned> &v)
{
    std::string list;
    for (unsigned x : v)
        list += be16(x);
    return ext(43, u8(unsigned(list.size())) + list);
}

// Defaults give a TCP hello with legacy version 0x0303, three cipher suites and no extensions;
// each test sets only what it checks.
struct hello_opts {
    unsigned legacy = 0x0303;
    std::vector<unsigned> ciphers = {0x1301, 0x1302, 0xc02f};
    std::string extensions;
    bool dtls = false;
};

// The ClientHello message (handshake header included).
std::string client_hello(const hello_opts &o)
{
    // Legacy version, a 32-byte random of 'r', and an empty session id (length byte 0), which puts
    // the session id length at byte 38 of the message.
    std::string body = be16(o.legacy) + std::string(32, 'r') + u8(0);
    // A DTLS hello carries a cookie after the session id; an empty one is a single zero length
    // byte.
    if (o.dtls)
        body += u8(0); // empty cookie
    std::string c;
    for (unsigned x : o.ciphers)
        c += be16(x);
    // The cipher list with its 2-byte length, then one compression method (null). With the default
    // three ciphers the compression count sits at byte 47 and the extensions length at byte 49.
    body += be16(unsigned(c.size())) + c + u8(1) + u8(0);
    body += be16(unsigned(o.extensions.size())) + o.extensions;
    // The DTLS handshake header is 12 bytes: type, length, message sequence, fragment offset and
    // fragment length. Here it is unfragmented, so the offset is 0 and the fragment length equals
    // the body length.
    if (o.dtls) // message sequence, fragment offset and length
        return u8(1) + be24(unsigned(body.size())) + be16(0) + be24(0) + be24(unsigned(body.size())) + body;
    // The TLS handshake header: type 1 (ClientHello) and the 24-bit body length, 4 bytes in all.
    return u8(1) + be24(unsigned(body.size())) + body;
}

// A record of the given content type (22 handshake, 21 alert, 23 application data) with version
// 0x0303 and a 2-byte length; no length check, so a body over 65,535 bytes would be mislabelled.
std::string record(unsigned type, const std::string &body) { return u8(type) + "\x03\x03" + be16(unsigned(body.size())) + body; }

struct tls_fixture : module_fixture {
    // Next sequence number of each side: the client's stream starts at 1000, the server's at 5000.
    uint32_t seq[2] = {1000, 5000};
    void register_dissectors() override { ASSERT_EQ(register_tls_dissector(m), 0); }
    // With `at` 0 the packet takes the running sequence number and advances it. A nonzero `at`
    // places it at that number without moving the counter, which is how tests send segments out of
    // order.
    bytes client(const std::string &payload, uint32_t at = 0)
    {
        pkt::tcp_opts o;
        o.seq = at ? at : seq[0];
        if (!at)
            seq[0] += uint32_t(payload.size());
        return pkt::ipv4(6, pkt::tcp(40000, 443, payload, o));
    }
    bytes server(const std::string &payload)
    {
        pkt::tcp_opts o;
        o.seq = seq[1];
        seq[1] += uint32_t(payload.size());
        pkt::ip4_opts ip;
        ip.src = 0x0a000001;
        ip.dst = 0x0a000002;
        return pkt::ipv4(6, pkt::tcp(443, 40000, payload, o), ip);
    }
    // DTLS packets go only from the client, over UDP from port 40000 to 4433.
    bytes dtls(const std::string &payload)
    {
        return pkt::ipv4(17, pkt::udp(40000, 4433, payload));
    }
    // Bit r of the flow's risk mask.
    bool risk(uint32_t r) const { return (f->risk_mask >> r) & 1; }
    // Returns the text of the first stored message for risk r, or "" when the flow has none for
    // it.
    std::string risk_text(uint32_t r) const
    {
        for (uint8_t i = 0; i < f->risk_message_count; i++)
            if (f->texts->risk_messages[i].risk == r)
                return f->texts->risk_messages[i].text;
        return "";
    }
    // Each case of a loop needs a fresh flow, and the client's stream must start again at 1000, or
    // the next hello would be taken for a continuation of the old stream.
    void reset()
    {
        oxlo_flow_state_free(f);
        f = new_flow();
        seq[0] = 1000;
        seq[1] = 5000;
    }
};

TEST_F(tls_fixture, client_hello_split_over_three_segments_is_parsed_at_the_last)
{
    hello_opts o;
    o.extensions = sni("www.vesk.test") + alpn({"h2", "http/1.1"}) + versions({0x0304, 0x0303});
    const std::string rec = record(22, client_hello(o));
    // Cut points at a third and two thirds of the record, so neither of the first two segments
    // holds the whole hello.
    const size_t a = rec.size() / 3, b = 2 * rec.size() / 3;
    feed(client(rec.substr(0, a)));
    feed(client(rec.substr(a, b - a)));
    // Two of three segments in: nothing may be decided before the hello is whole.
    EXPECT_EQ(f->app, 0);
    feed(client(rec.substr(b)));
    EXPECT_EQ(f->app, OXLO_PROTOCOL_TLS);
    EXPECT_STREQ(oxlo_flow_host(f), "www.vesk.test");
    EXPECT_STREQ(tls_state_of(f)->tls_alpn_offered, "h2,http/1.1");
    // The JA4 prefix traced: t for TCP, 13 for the newest version offered, d for a server name
    // present, 03 cipher suites, 03 extensions (sni, alpn, supported_versions), h2 as the first
    // ALPN.
    EXPECT_EQ(std::string(tls_state_of(f)->ja4_client).substr(0, 11), "t13d0303h2_");

    // The same segments out of order: the last one is held until the
    // middle one fills the gap, and the hello is read in sequence order.
    reset();
    feed(client(rec.substr(0, a), 1000));
    feed(client(rec.substr(b), 1000 + uint32_t(b)));
    // The last segment arrived ahead of a gap, so it must not be parsed yet.
    EXPECT_EQ(f->app, 0);
    feed(client(rec.substr(a, b - a), 1000 + uint32_t(a)));
    EXPECT_EQ(f->app, OXLO_PROTOCOL_TLS);
    EXPECT_STREQ(oxlo_flow_host(f), "www.vesk.test");
}

// A hello cut into several records, as clients that limit their record size
// send it: the message is joined across records and segments, also from
// 1-byte records and from segments cut inside a record header.
TEST_F(tls_fixture, client_hello_split_over_records_is_joined)
{
    hello_opts o;
    o.extensions = sni("blocked.vesk.test") + alpn({"h2"}) + versions({0x0304, 0x0303});
    const std::string msg = client_hello(o);
    struct {
        const char *what;
        size_t record_size;
        size_t segments;
    } cases[] = {
        {"two records in one segment", msg.size() / 2 + 1, 1},
        {"two records over two segments", msg.size() / 2 + 1, 2},
        {"1-byte records in one segment", 1, 1},
        {"1-byte records over three segments", 1, 3},
        {"7-byte records over five segments", 7, 5},
    };
    for (const auto &c : cases) {
        reset();
        std::string stream;
        // Each slice of the message becomes a handshake record of its own; the last slice may be
        // shorter.
        for (size_t i = 0; i < msg.size(); i += c.record_size)
            stream += record(22, msg.substr(i, c.record_size));
        size_t at = 0;
        for (size_t k = 1; k <= c.segments; k++) {
            // Segment ends at k/segments of the stream, so the last one ends exactly at the
            // stream's end and cuts can fall inside a 5-byte record header.
            const size_t end = stream.size() * k / c.segments;
            feed(client(stream.substr(at, end - at)));
            at = end;
        }
        EXPECT_EQ(f->app, OXLO_PROTOCOL_TLS) << c.what;
        EXPECT_STREQ(oxlo_flow_host(f), "blocked.vesk.test") << c.what;
        EXPECT_STREQ(tls_state_of(f)->tls_alpn_offered, "h2") << c.what;
    }
}

// A packet of 13,000 empty records is walked once (no move of the buffer per
// record) and leaves the flow able to take the hello that follows.
TEST_F(tls_fixture, packet_of_empty_records_then_a_hello)
{
    std::string many;
    // Each empty record is 5 header bytes; the loop stops once another would pass 65,000 bytes,
    // giving exactly 13,000 records.
    while (many.size() + 5 <= 65000)
        many += record(22, "");
    ASSERT_EQ(many.size() / 5, 13000u);
    feed(client(many));
    // Empty handshake records carry no message, so the flow stays undecided and open to the real
    // hello.
    EXPECT_EQ(f->app, 0);
    hello_opts o;
    o.extensions = sni("www.vesk.test");
    feed(client(record(22, client_hello(o))));
    EXPECT_EQ(f->app, OXLO_PROTOCOL_TLS);
    EXPECT_STREQ(oxlo_flow_host(f), "www.vesk.test");
}

TEST_F(tls_fixture, records_that_are_not_tls_end_the_search)
{
    // The first record has content type 0x13, which TLS does not use; the second has major version
    // 0x02 instead of 0x03.
    for (const std::string &bad : {std::string("\x13\x03\x03\x00\x05hello", 10), std::string("\x16\x02\x03\x00\x05hello", 10)}) {
        reset();
        feed(client(bad));
        EXPECT_EQ(f->app, 0);
        // Beyond staying unclassified, the flow is marked as excluded.
        EXPECT_TRUE(oxlo_flow_dissector_excluded(f, 0)) << int(bad[0]) << "/" << int(bad[1]);
    }
}

// A server name is stored in the canonical form a host rule is matched in.
TEST_F(tls_fixture, server_name_is_stored_in_canonical_form)
{
    // Canonical form drops one trailing dot and lowercases; a name that merely starts with another
    // is kept whole.
    struct {
        const char *sni, *host;
    } cases[] = {{"Blocked.Example.", "blocked.example"}, {"blocked.example", "blocked.example"},
                 {"blocked.example.evil", "blocked.example.evil"}};
    for (const auto &c : cases) {
        reset();
        hello_opts o;
        o.extensions = sni(c.sni);
        feed(client(record(22, client_hello(o))));
        EXPECT_EQ(f->app, OXLO_PROTOCOL_TLS) << c.sni;
        EXPECT_STREQ(oxlo_flow_host(f), c.host) << c.sni;
    }
}

TEST_F(tls_fixture, hello_risks)
{
    struct {
        const char *what;
        std::string extensions;
        unsigned legacy;
        uint32_t risk;
        const char *text;
    } cases[] = {
        {"ALPN without SNI", alpn({"h2"}), 0x0303, 24, "SNI should always be present"},
        {"ALPN h2 without SNI", alpn({"h2"}), 0x0303, 52, "h2"},
        {"TLS 1.1 without ALPN", "", 0x0302, 24, "SNI should always be present"},
        {"obsolete version", sni("a.vesk.test"), 0x0301, 7, "TLSv1"},
        {"unknown extension", sni("a.vesk.test") + ext(0x1234, ""), 0x0303, 33, "Extn id 4660"},
        {"extension 53 over TCP", sni("a.vesk.test") + ext(53, ""), 0x0303, 33, "Extn id 53"},
        {"padding", sni("a.vesk.test") + ext(21, std::string(501, '\0')), 0x0303, 56, "Abnormal Client Hello/Padding length"},
        {"uncommon ALPN", sni("a.vesk.test") + alpn({"vesk-proto"}), 0x0303, 31, "vesk-proto"},
    };
    for (auto &c : cases) {
        reset();
        hello_opts o;
        o.legacy = c.legacy;
        o.extensions = c.extensions;
        feed(client(record(22, client_hello(o))));
        EXPECT_TRUE(risk(c.risk)) << c.what;
        EXPECT_EQ(risk_text(c.risk), c.text) << c.what;
    }
    // A TLS 1.1 hello with no extensions at all: bits 15 and 52 must stay clear while the cases
    // above raise others.
    reset();
    hello_opts o;
    o.legacy = 0x0302;
    feed(client(record(22, client_hello(o))));
    EXPECT_FALSE(risk(15)) << "TLS 1.1 without ALPN is not 'No ALPN'";
    EXPECT_FALSE(risk(52));
}

TEST_F(tls_fixture, onion_router_hello_is_recognised)
{
    hello_opts o;
    o.extensions = sni("www.a1b2c3.com") + ext(0x16, "");
    feed(client(record(22, client_hello(o))));
    EXPECT_EQ(f->app, OXLO_PROTOCOL_TOR);
}

TEST_F(tls_fixture, lengths_that_pass_the_message_stop_the_parse)
{
    struct {
        const char *what;
        // Offsets follow client_hello's layout with one SNI extension: 38 session id length, 39
        // cipher list length, 47 compression count, 49 extensions length, 53 first extension's
        // length, 58 host name length.
        size_t offset; // byte of the ClientHello message to overwrite
        std::string bytes;
    } cases[] = {
        {"session id past the end", 38, u8(0xFF)},
        {"cipher list past the end", 39, be16(0xFFF0)},
        {"compression methods past the end", 47, u8(0xF0)},
        {"extensions past the end", 49, be16(0xFFF0)},
        {"extension past the extensions", 53, be16(0x7FFF)},
        {"server name past its extension", 58, be16(0x7FFF)},
    };
    for (auto &c : cases) {
        reset();
        hello_opts o;
        o.extensions = sni("a.vesk.test");
        std::string msg = client_hello(o);
        msg.replace(c.offset, c.bytes.size(), c.bytes);
        feed(client(record(22, msg)));
        // An empty host shows the parse stopped before any name was stored.
        EXPECT_STREQ(oxlo_flow_host(f), "") << c.what;
    }
}

TEST_F(tls_fixture, alerts)
{
    hello_opts o;
    o.extensions = sni("a.vesk.test");
    feed(client(record(22, client_hello(o))));
    // Alert body is level then description: level 1 is a warning.
    feed(server(record(21, std::string("\x01\x00", 2))));
    EXPECT_FALSE(tls_state_of(f)->tls_state_flags & STATE_ALERT) << "a warning clears the alert mark";
    // Level 2, fatal, raises bit 34 with its text.
    feed(server(record(21, std::string("\x02\x28", 2))));
    EXPECT_TRUE(risk(34));
    EXPECT_EQ(risk_text(34), "Found fatal TLS alert");
}

struct tls_blocks_fixture : tls_fixture {
    std::vector<std::array<const char *, 3>> knobs() override
    {
        return {{{"tls", "max_num_blocks_to_analyze", "256"}}};
    }
};

TEST_F(tls_blocks_fixture, block_count_stops_at_the_knobs_maximum)
{
    hello_opts o;
    o.extensions = sni("a.vesk.test");
    // The hello is block 0; 300 one-byte application-data records follow in one packet.
    feed(client(record(22, client_hello(o))));
    std::string many;
    for (int i = 0; i < 300; i++)
        many += record(23, "x");
    feed(client(many));
    // Counting stops at the knob's 256: the hello plus 255 application-data blocks, the last 45
    // records unrecorded.
    EXPECT_EQ(tls_state_of(f)->block_count, 256);
    EXPECT_EQ(tls_state_of(f)->tls_blocks[0].kind, TLS_BLOCK_HS_CLIENT_HELLO);
    EXPECT_EQ(tls_state_of(f)->tls_blocks[255].kind, TLS_BLOCK_APPLICATION_DATA);
}

// A server the certificate cache knows names the flow from its hello; one
// known as a desktop-sharing service raises that risk as the certificate
// itself would, over TLS and DTLS alike.
TEST_F(tls_fixture, cached_server_names_the_flow_and_raises_desktop_sharing)
{
    const struct {
        const char *what;
        bool dtls;
        uint16_t cached;
        bool sharing;
    } cases[] = {
        {"TLS to a cached AnyDesk server", false, OXLO_PROTOCOL_ANYDESK, true},
        {"DTLS to a cached AnyDesk server", true, OXLO_PROTOCOL_ANYDESK, true},
        {"near miss: DTLS to another cached service", true, OXLO_PROTOCOL_GMAIL, false},
    };
    for (const auto &k : cases) {
        reset();
        oxlo_lru_table *cache = oxlo_dissector_cache(m, OXLO_LRU_TLS_CERT);
        ASSERT_NE(cache, nullptr);
        const uint64_t server = (uint64_t(0x0a000001) << 32) | (k.dtls ? 4433 : 443);
        // The entry's time is in seconds, taken from the millisecond clock.
        oxlo_lru_table_add(cache, server, k.cached, uint32_t((now + 10) / 1000));
        hello_opts o;
        if (k.dtls) {
            o.dtls = true;
            o.legacy = 0xFEFD;
            // DTLS record header: type 22, version FE FD, a 2-byte epoch and 6-byte sequence
            // number (all zero), then the 2-byte length.
            feed(dtls(std::string("\x16\xfe\xfd", 3) + be16(0) + std::string(6, '\0') +
                      be16(unsigned(client_hello(o).size())) + client_hello(o)));
        } else {
            feed(client(record(22, client_hello(o))));
        }
        // The cached protocol names the flow outright, without the server's certificate.
        EXPECT_EQ(f->app, k.cached) << k.what;
        EXPECT_EQ(risk(OXLO_DESKTOP_OR_FILE_SHARING_SESSION), k.sharing) << k.what;
    }
}

TEST_F(tls_fixture, dtls_hello_in_three_fragments_and_the_reassembly_bound)
{
    hello_opts o;
    o.dtls = true;
    o.legacy = 0xFEFD;
    o.extensions = sni("www.vesk.test") + versions({0xFEFD, 0xFEFC});
    const std::string whole = client_hello(o);
    // Skips the 12-byte DTLS handshake header so fragments can be cut from the body alone.
    const std::string body = whole.substr(12);
    const unsigned total = unsigned(body.size());
    auto fragment = [&](unsigned off, unsigned len) {
        // Every fragment repeats the full message length and sequence 0, with its own offset and
        // length.
        const std::string hs = u8(1) + be24(total) + be16(0) + be24(off) + be24(len) + body.substr(off, len);
        return std::string("\x16\xfe\xfd", 3) + be16(0) + std::string(6, '\0') + be16(unsigned(hs.size())) + hs;
    };
    const unsigned a = total / 3, b = 2 * total / 3;
    feed(dtls(fragment(0, a)));
    feed(dtls(fragment(a, b - a)));
    // Two of three fragments: no name yet.
    EXPECT_STREQ(oxlo_flow_host(f), "");
    feed(dtls(fragment(b, total - b)));
    EXPECT_STREQ(oxlo_flow_host(f), "www.vesk.test");
    EXPECT_EQ(f->app, OXLO_PROTOCOL_DTLS);
    // DTLS 1.3 (0xFEFC) is newer than DTLS 1.2 (0xFEFD) although smaller.
    EXPECT_EQ(std::string(tls_state_of(f)->ja4_client).substr(0, 4), "dd3d");

    // A fragment announcing a message beyond the bound is not buffered.
    reset();
    // The fragment claims a 1 MiB (0x100000) message while carrying only 20 bytes.
    const std::string hs = u8(1) + be24(0x100000) + be16(0) + be24(0) + be24(20) + std::string(20, 'x');
    feed(dtls(std::string("\x16\xfe\xfd", 3) + be16(0) + std::string(6, '\0') + be16(unsigned(hs.size())) + hs));
    // Neither reassembly slot gets a buffer for it.
    EXPECT_EQ(tls_state_of(f)->dtls_reassembly[0].buffer, nullptr);
    EXPECT_EQ(tls_state_of(f)->dtls_reassembly[1].buffer, nullptr);
}

// DTLS numbers its versions downwards: a client offering DTLS 1.3 lists
// 0xFEFC beside 0xFEFD (DTLS 1.2) in supported_versions and keeps 0xFEFD as
// its legacy version, as RFC 9147 has every DTLS 1.3 ClientHello do. The
// JA4 version is the newest offered, not the largest number; a DTLS 1.2
// hello without the list (openssl s_client -dtls, tls_cases.pcap) is "d2".
TEST_F(tls_fixture, ja4_version_of_dtls_hellos_is_the_newest_offered)
{
    const struct {
        unsigned legacy;
        std::vector<unsigned> offered;
        const char *prefix;
    } cases[] = {
        {0xFEFD, {0xFEFC, 0xFEFD}, "dd3d"},
        {0xFEFD, {0xFEFD, 0xFEFC}, "dd3d"},
        {0xFEFD, {0x3A3A, 0xFEFC, 0xFEFD}, "dd3d"}, /* GREASE first */
        {0xFEFD, {}, "dd2d"},                       /* DTLS 1.2 only */
        {0xFEFF, {0xFEFF, 0xFEFD}, "dd2d"},         /* DTLS 1.0 and 1.2 */
    };
    for (const auto &k : cases) {
        reset();
        hello_opts o;
        o.dtls = true;
        o.legacy = k.legacy;
        o.extensions = sni("www.vesk.test") + (k.offered.empty() ? std::string() : versions(k.offered));
        const std::string hs = client_hello(o);
        feed(dtls(std::string("\x16\xfe\xfd", 3) + be16(0) + std::string(6, '\0') + be16(unsigned(hs.size())) + hs));
        ASSERT_NE(tls_state_of(f)->ja4_client[0], '\0') << k.prefix;
        // "dd3d": d for DTLS, "d3" for DTLS 1.3, d for a server name; GREASE values are skipped
        // when picking the version.
        EXPECT_EQ(std::string(tls_state_of(f)->ja4_client).substr(0, 4), k.prefix) << std::hex << k.legacy;
    }
}

TEST(tls_certificate_names, a_wildcard_covers_one_leftmost_label)
{
    struct {
        const char *name, *server;
        int match;
    } cases[] = {
        {"*.example.com", "mail.example.com", 1},
        {"*.example.com", "x.example.com.evil.net", 0},
        {"*.example.com", "a.b.example.com", 0},
        {"*.example.com", "example.com", 0},
        {"*.example.com", "mail.example.org", 0},
        {"www.example.com", "www.example.com", 1},
        {"www.example.com", "www.example.co", 0},
        {"*.local", "printer-local", 1},
    };
    for (auto &c : cases)
        EXPECT_EQ(tls_cert_name_matches(c.name, c.server), c.match) << c.name << " / " << c.server;
}

// A small DER certificate body: issuer, validity, subject, SAN.
std::string attr(unsigned x, const std::string &v) { return std::string("\x06\x03\x55\x04", 4) + u8(x) + u8(0x0c) + u8(unsigned(v.size())) + v; }
// ASN.1 UTCTime (tag 0x17) or GeneralizedTime (0x18); a 1-byte short-form length, so these helpers
// only build values under 128 bytes.
std::string der_time(bool generalized, const std::string &t) { return u8(generalized ? 0x18 : 0x17) + u8(unsigned(t.size())) + t; }
std::string validity(const std::string &from, const std::string &until)
{
    const std::string inner = from + until;
    return u8(0x30) + u8(unsigned(inner.size())) + inner;
}
// Each name as a dNSName (tag 0x82) inside a SEQUENCE, wrapped in an OCTET STRING after the
// subjectAltName OID bytes 55 1D 11.
std::string san(const std::vector<std::string> &names)
{
    std::string seq;
    for (auto &n : names)
        seq += u8(0x82) + u8(unsigned(n.size())) + n;
    const std::string octet = u8(0x30) + u8(unsigned(seq.size())) + seq;
    return std::string("\x55\x1d\x11\x04", 4) + u8(unsigned(octet.size())) + octet;
}

TEST_F(tls_fixture, certificate_facts_and_bounds)
{
    // Not a whole certificate, only the pieces in the order the walk reads them: issuer CN,
    // validity from 2024 to 2055, subject CN, SAN.
    const std::string cert = attr(3, "Vesk CA") + validity(der_time(false, "240101000000Z"), der_time(true, "20550101000000Z")) +
                             attr(3, "www.vesk.test") + san({"*.vesk.test"});
    // Gives the flow a server name so the certificate's names are checked against it.
    std::strcpy(oxlo_flow_texts_make(nullptr, f, 1)->host_name, "mail.vesk.test");
    m->det.packet.time_ms = 1735689600000ull; // 2025-01-01
    // A heap copy of exactly the certificate's size, so a read past its end falls outside the
    // allocation.
    auto *exact = static_cast<uint8_t *>(std::malloc(cert.size()));
    std::memcpy(exact, cert.data(), cert.size());
    tls_process_certificate(m, f, exact, cert.size());
    std::free(exact);
    EXPECT_STREQ(tls_state_of(f)->tls_cert_issuer_dn, "CN=Vesk CA");
    EXPECT_STREQ(tls_state_of(f)->tls_cert_subject_dn, "CN=www.vesk.test");
    EXPECT_STREQ(tls_state_of(f)->tls_cert_server_names, "*.vesk.test");
    // 1704067200 is 2024-01-01 00:00 UTC; UTCTime "24" is read as 2024.
    EXPECT_EQ(tls_state_of(f)->tls_cert_not_before, 1704067200u);
    // 85 years with 21 leap days from 1970 give 31,046 days, times 86,400 seconds.
    EXPECT_EQ(tls_state_of(f)->tls_cert_not_after, 2682374400u) << "GeneralizedTime in 2055";
    EXPECT_FALSE(risk(10)) << "mail.vesk.test is covered by *.vesk.test";
    EXPECT_FALSE(risk(9));
    EXPECT_TRUE(risk(32)) << "a validity of 31 years";

    // An attribute whose value runs past the certificate's end is not read,
    // even when the bytes after the certificate would hold it.
    reset();
    const std::string cut = attr(3, "Vesk CA") + validity(der_time(false, "240101000000Z"), der_time(false, "250101000000Z")) +
                            attr(3, "spill-over-value");
    // Six bytes short, the last attribute's declared length runs past the given size, though the
    // string's bytes are still in memory after it.
    tls_process_certificate(m, f, reinterpret_cast<const uint8_t *>(cut.data()), cut.size() - 6);
    EXPECT_EQ(tls_state_of(f)->tls_cert_subject_dn, nullptr);
}

TEST(tls_fingerprints, version_chars)
{
    // Unknown values such as 0x0200 and 0x7F1C give "00".
    const std::pair<unsigned, const char *> cases[] = {{0x0002, "s2"}, {0x0200, "00"}, {0x0300, "s3"}, {0x0301, "10"},
                                                       {0x0304, "13"}, {0xFEFF, "d1"}, {0xFEFD, "d2"}, {0xFEFC, "d3"},
                                                       {0x7F1C, "00"}};
    for (auto &c : cases) {
        // tls_version_chars writes exactly two characters and no terminator, hence the comparison
        // on std::string(out, 2).
        char out[2];
        tls_version_chars(out, uint16_t(c.first));
        EXPECT_EQ(std::string(out, 2), c.second) << std::hex << c.first;
    }
}

} // namespace

// A server name that looks generated is a DGA risk; dressed as a web site
// ("www.<random>.com" or ".net") it is how Tor clients name a relay.
TEST_F(tls_fixture, generated_server_names)
{
    struct {
        const char *sni;
        uint16_t app;
        bool dga;
    } cases[] = {
        {"www.xjkqzvbwplr.com", OXLO_PROTOCOL_TOR, true},
        {"www.qxzvkjtrwpm.net", OXLO_PROTOCOL_TOR, true},
        {"www.xjkqzvbwplr.org", OXLO_PROTOCOL_TLS, true},
        {"xjkqzvbwplr.com", OXLO_PROTOCOL_TLS, true},
        {"www.bookshop.com", OXLO_PROTOCOL_TLS, false},
        {"www.gardenstore.net", OXLO_PROTOCOL_TLS, false},
    };
    for (const auto &c : cases) {
        reset();
        hello_opts o;
        o.extensions = sni(c.sni) + alpn({"h2", "http/1.1"});
        feed(client(record(22, client_hello(o))));
        EXPECT_EQ(f->app, c.app) << c.sni;
        EXPECT_EQ(risk(OXLO_SUSPICIOUS_DGA_DOMAIN), c.dga) << c.sni;
        if (c.dga) {
            EXPECT_EQ(risk_text(OXLO_SUSPICIOUS_DGA_DOMAIN), c.sni);
        }
    }
}

namespace {
struct tls_no_subclassification_fixture : tls_fixture {
    // Sub-classification set to 0: the server name may no longer name the service.
    std::vector<std::array<const char *, 3>> knobs() override { return {{"tls", "subclassification", "0"}}; }
};
} // namespace

// The server name names the service unless sub-classification is off.
TEST_F(tls_fixture, server_name_sub_classifies)
{
    hello_opts o;
    o.extensions = sni("www.youtube.com");
    feed(client(record(22, client_hello(o))));
    EXPECT_EQ(f->app, OXLO_PROTOCOL_YOUTUBE);
    // The service becomes the application and TLS its master protocol.
    EXPECT_EQ(f->master, OXLO_PROTOCOL_TLS);
}

TEST_F(tls_no_subclassification_fixture, knob_off_keeps_tls)
{
    hello_opts o;
    o.extensions = sni("www.youtube.com");
    feed(client(record(22, client_hello(o))));
    EXPECT_EQ(f->app, OXLO_PROTOCOL_TLS);
    // With the knob off the flow stays plain TLS with no master, yet the name is still stored.
    EXPECT_EQ(f->master, 0);
    EXPECT_STREQ(oxlo_flow_host(f), "www.youtube.com");
}
