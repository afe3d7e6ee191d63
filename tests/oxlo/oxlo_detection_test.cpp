/*
 * Exercises the classification engine at two levels: the bare header walk of oxlo_l4_decode,
 * checked case by case for return code, transport protocol and transport length, and the
 * per-packet entry point driven through the fixture's feed on its module m and flow f. The
 * fixture's log records each dissector call, so tests can tell a packet that was dissected from
 * one that was only counted. Derived fixtures override knobs() with option triples to change the
 * module's settings. The tests cover direction choice, the packet limit, risk bits, both TCP
 * fingerprint formats, counter caps, a corpus of truncated and corrupted packets, payload sniffing
 * and payload tracking.
 */
#include "detect_fixture.h"
#include "oxlo_protocol_ids.h"

using namespace detect_test;
using pkt::bytes;

namespace {

// ---- header walk ---------------------------------------------------------

struct walk_case {
    const char *name;
    bytes packet;
    // Passed as the last argument of oxlo_l4_decode; the refused cases use 2 for IPv4 and 1 for
    // IPv6, and every other case uses 0.
    uint32_t flags;
    // 0 when the walk must succeed and 1 when it must refuse; proto and l4_length are compared
    // only when this is 0.
    int rc;
    uint8_t proto;
    uint16_t l4_length;
};

// Builds an 8-byte IPv6 fragment header: the next header in byte 0, the offset in 8-byte units
// shifted left by 3 above the more-fragments bit in bytes 2-3, and a nonzero last identification
// byte. For example, offset_words 4 with more false stores 0x0020.
bytes frag_header(uint8_t next, uint16_t offset_words, bool more)
{
    bytes h(8, 0);
    h[0] = next;
    pkt::put16(h, 2, uint16_t((offset_words << 3) | (more ? 1 : 0)));
    h[7] = 9;
    return h;
}

std::vector<walk_case> walk_cases()
{
    const bytes t = pkt::tcp(40000, 80, "GET /");
    const bytes u = pkt::udp(40000, 53, "query");
    pkt::ip4_opts bad_ihl;
    // An IHL of 4 gives a 16-byte header, below the 20-byte minimum.
    bad_ihl.ihl = 4;
    pkt::ip4_opts long_ihl;
    long_ihl.ihl = 15; // 60 bytes of header in a 45-byte packet
    pkt::ip4_opts udp_long_total;
    // The total length announces 200 bytes while far fewer are captured.
    udp_long_total.total = 200;
    pkt::ip4_opts second_frag;
    // Offset 16 units (128 bytes) with more-fragments clear, so this is a later fragment with no
    // transport header.
    second_frag.frag = 0x0010;
    pkt::ip4_opts first_frag;
    // Only the more-fragments bit is set and the offset is 0, so the transport header is present.
    first_frag.frag = 0x2000;
    bytes hbh_too_long(8, 0);
    hbh_too_long[0] = 17;
    // The announced size follows from (3 + 1) * 8.
    hbh_too_long[1] = 3; // 32 bytes announced, 8 + 13 present
    bytes v5 = pkt::ipv4(6, t);
    // Version nibble 5 with IHL 5, so only the version is wrong.
    v5[0] = 0x55;
    bytes v6_short_payload = pkt::ipv6(17, u);
    // The payload length field at byte 4 claims 400 bytes, more than the packet holds.
    pkt::put16(v6_short_payload, 4, 400);
    // GSO packets: cut by the queue's copy range, or beyond 64 KiB with a
    // length field of 0; what was captured is walked.
    pkt::ip4_opts gso_total;
    // With a total of 0 the walk must still succeed and report the whole captured segment (the
    // ipv4_tcp_gso_total_0 row).
    gso_total.total = 0;
    // A 65000-byte payload plus the 20-byte TCP header still fits the uint16_t size passed to
    // oxlo_l4_decode, even with the 40-byte IPv6 header in front.
    const bytes big = pkt::tcp(40000, 80, std::string(65000, 'g'));
    bytes v6_cut = pkt::ipv6(6, big);
    // The length field still announces the full segment, but the expected length is only what
    // remains after the cut.
    v6_cut.resize(v6_cut.size() - 500);
    bytes v6_zero = pkt::ipv6(6, big);
    // A payload length of 0 must be walked as the full captured segment.
    pkt::put16(v6_zero, 4, 0);
    // Fragments split on the offset: a first fragment is walked to its UDP header, while a later
    // one is refused for TCP and UDP alike.
    return {
        {"ipv4_tcp", pkt::ipv4(6, t), 0, 0, 6, uint16_t(t.size())},
        {"ipv4_header_below_20", pkt::ipv4(6, t, bad_ihl), 0, 1, 0, 0},
        {"ipv4_header_beyond_packet", pkt::ipv4(6, bytes(25, 0), long_ihl), 0, 1, 0, 0},
        {"ipv4_udp_total_beyond_capture", pkt::ipv4(17, u, udp_long_total), 0, 1, 0, 0},
        {"ipv4_udp_first_fragment", pkt::ipv4(17, u, first_frag), 0, 0, 17, uint16_t(u.size())},
        {"ipv4_udp_later_fragment", pkt::ipv4(17, u, second_frag), 0, 1, 0, 0},
        {"ipv4_tcp_later_fragment", pkt::ipv4(6, t, second_frag), 0, 1, 0, 0},
        {"ipv4_refused", pkt::ipv4(6, t), 2, 1, 0, 0},
        {"ipv6_udp", pkt::ipv6(17, u), 0, 0, 17, uint16_t(u.size())},
        {"ipv6_first_fragment", pkt::ipv6(44, pkt::cat(frag_header(17, 0, true), u)), 0, 0, 17, uint16_t(u.size())},
        {"ipv6_later_fragment", pkt::ipv6(44, pkt::cat(frag_header(17, 4, false), u)), 0, 1, 0, 0},
        {"ipv6_hop_by_hop_beyond_packet", pkt::ipv6(0, pkt::cat(hbh_too_long, u)), 0, 1, 0, 0},
        {"ipv6_no_next_header", pkt::ipv6(59, u), 0, 1, 0, 0},
        {"ipv6_payload_beyond_capture", v6_short_payload, 0, 1, 0, 0},
        {"ipv6_refused", pkt::ipv6(17, u), 1, 1, 0, 0},
        {"ipv4_tcp_gso_total_0", pkt::ipv4(6, big, gso_total), 0, 0, 6, uint16_t(big.size())},
        {"ipv6_tcp_cut_by_the_copy_range", v6_cut, 0, 0, 6, uint16_t(big.size() - 500)},
        {"ipv6_tcp_gso_length_0", v6_zero, 0, 0, 6, uint16_t(big.size())},
        {"version_5", v5, 0, 1, 0, 0},
    };
}

TEST(L4Decode, walks_headers_and_refuses_what_does_not_fit)
{
    for (const walk_case &c : walk_cases()) {
        const uint8_t *l4 = nullptr;
        uint16_t len = 0;
        uint8_t proto = 0;
        // The size is narrowed to uint16_t, so every packet in the table must stay under 65536
        // bytes.
        EXPECT_EQ(oxlo_l4_decode(c.packet.data(), uint16_t(c.packet.size()), &l4, &len, &proto, c.flags), c.rc)
            << c.name;
        if (c.rc == 0) {
            EXPECT_EQ(proto, c.proto) << c.name;
            EXPECT_EQ(len, c.l4_length) << c.name;
        }
    }
}

// ---- per-packet walk -----------------------------------------------------

using Detection = module_fixture;

TEST_F(Detection, refuses_null_arguments_and_unfinalized_modules)
{
    const bytes p = pkt::ipv4(6, pkt::tcp(40000, 80, "MATCH"));
    // A null module yields app 0; the 1 passed after the length is the packet time.
    oxlo_classification r = oxlo_classify_packet(nullptr, f, p.data(), uint16_t(p.size()), 1, nullptr);
    EXPECT_EQ(r.app, 0);
    oxlo_module *raw = oxlo_module_new(nullptr);
    // A module that has only been created, and not finalized, is refused too, and the flow's
    // packet counter is left at 0.
    r = oxlo_classify_packet(raw, f, p.data(), uint16_t(p.size()), 1, nullptr);
    EXPECT_EQ(r.app, 0);
    EXPECT_EQ(f->packets_processed, 0);
    oxlo_module_free(raw);
}

TEST_F(Detection, bare_ipv4_header_is_counted_without_dissection)
{
    // A header with no transport bytes still raises packets_processed but calls no dissector.
    feed(pkt::ipv4(6, bytes()));
    EXPECT_EQ(f->packets_processed, 1);
    EXPECT_TRUE(log().calls.empty());
}

TEST_F(Detection, malformed_tcp_headers_are_counted_not_dissected)
{
    pkt::tcp_opts below_five;
    // A data offset of 2 gives 8 bytes, below the 20-byte TCP minimum.
    below_five.data_offset = 2; // would put the payload inside the header
    pkt::tcp_opts beyond;
    beyond.data_offset = 15;    // 60 bytes in a 25-byte segment
    pkt::ip4_opts later_fragment;
    // A fragment offset of 4 units (32 bytes) marks both the TCP and the UDP case as later
    // fragments.
    later_fragment.frag = 0x0004;
    const bytes cases[] = {
        pkt::ipv4(6, pkt::tcp(40000, 1883, "MATCH", below_five)),
        pkt::ipv4(6, pkt::tcp(40000, 1883, "MATCH", beyond)),
        pkt::ipv4(6, pkt::tcp(40000, 1883, "MATCH"), later_fragment),
        pkt::ipv4(17, pkt::udp(40000, 5683, "MATCH"), later_fragment),
    };
    uint16_t n = 0;
    for (const bytes &p : cases) {
        feed(p);
        // Each malformed packet is still counted, one per feed, even though none is dissected.
        EXPECT_EQ(f->packets_processed, ++n);
    }
    EXPECT_TRUE(log().calls.empty());
    EXPECT_EQ(f->app, 0);
}

TEST_F(Detection, first_udp_fragment_is_inspected)
{
    pkt::ip4_opts first;
    first.frag = 0x2000;
    feed(pkt::ipv4(17, pkt::udp(40000, 5683, "MATCH"), first));
    // A first fragment reaches the UDP dissector on port 5683, which classifies it.
    EXPECT_EQ(f->app, P_COAP);
}

TEST_F(Detection, decides_the_client_from_the_first_packet)
{
    struct dir_case {
        const char *name;
        bytes packet;
        uint16_t client_port;
    };
    pkt::tcp_opts synack;
    synack.flags = 0x12;
    pkt::tcp_opts syn;
    syn.flags = 0x02;
    // Port 80 marks the server whichever side sends first; between two high ports, the sender of a
    // SYN is the client and the sender of a SYN+ACK is the server.
    const dir_case cases[] = {
        {"reply_from_port_80", pkt::ipv4(6, pkt::tcp(80, 40000, "")), 40000},
        {"request_to_port_80", pkt::ipv4(6, pkt::tcp(40000, 80, "")), 40000},
        {"syn_ack_from_high_port", pkt::ipv4(6, pkt::tcp(5000, 6000, "", synack)), 6000},
        {"syn_from_high_port", pkt::ipv4(6, pkt::tcp(6000, 5000, "", syn)), 6000},
    };
    for (const dir_case &c : cases) {
        oxlo_flow_state *fl = new_flow();
        feed(c.packet, fl);
        // client_port is kept in network order, hence the swap before comparing.
        EXPECT_EQ(oxlo_swap16(fl->client_port), c.client_port) << c.name;
        oxlo_flow_state_free(fl);
    }
}

TEST_F(Detection, caller_direction_hint_is_followed_and_filled_in)
{
    // The first byte is the caller's direction hint, here 2.
    uint8_t info[2] = {2, 0};
    const bytes p = pkt::ipv4(17, pkt::udp(40000, 53, "x"));
    oxlo_classify_packet(m, f, p.data(), uint16_t(p.size()), now, info);
    EXPECT_EQ(oxlo_swap16(f->client_port), 53); // hint 2: the first packet came from the server
    oxlo_flow_state *fl = new_flow();
    uint8_t unknown[2] = {0, 0};
    oxlo_classify_packet(m, fl, p.data(), uint16_t(p.size()), now, unknown);
    // With the hint left at 0, the engine writes its own decision, 1, back into the caller's
    // array.
    EXPECT_EQ(unknown[0], 1);
    oxlo_flow_state_free(fl);
}

TEST_F(Detection, gives_up_on_the_packet_limit)
{
    const bytes p = pkt::ipv4(17, pkt::udp(40000, 53, "wait"));
    for (int i = 1; i <= 31; i++)
        feed(p);
    // The first 31 packets each run one dissector without classifying.
    EXPECT_EQ(log().calls.size(), 31u);
    EXPECT_EQ(f->app, 0);
    const oxlo_classification r = feed(p);
    // The 32nd packet runs no dissector and ends the flow with the port guess, DNS for port 53.
    EXPECT_EQ(log().calls.size(), 31u);
    EXPECT_EQ(r.app, P_DNS);
    EXPECT_EQ(f->confidence, OXLO_CONFIDENCE_MATCH_BY_PORT);
    EXPECT_EQ(r.state, OXLO_STATE_FINISHED);
}

TEST_F(Detection, undissected_payload_gives_up_to_the_port_guess)
{
    // No test dissector takes plain TCP without the 0x0b2 bits: ICMP here.
    bytes icmp(16, 0);
    icmp[0] = 8;
    const oxlo_classification r = feed(pkt::ipv4(1, icmp));
    EXPECT_EQ(r.app, OXLO_PROTOCOL_ICMP);
    EXPECT_EQ(oxlo_flow_confidence(f), OXLO_CONFIDENCE_MATCH_BY_PORT);
}

// A ping's echo request, as iputils ping sends it (a timestamp, then bytes
// counting up), is decided on its own packet without false risks: its
// entropy is no sign of anything, and no reply could have come yet.
TEST_F(Detection, ping_echo_request_raises_no_risk)
{
    // Type 8 (echo request), code 0, zero checksum, identifier 0x1234, sequence 1; the 16
    // timestamp bytes and 40 counting bytes that follow make a 64-byte message.
    bytes icmp = {8, 0, 0, 0, 0x12, 0x34, 0, 1};
    for (uint8_t b : {0x5f, 0x2a, 0x61, 0x69, 0, 0, 0, 0, 0x3c, 0x9f, 0x0b, 0, 0, 0, 0, 0})
        icmp.push_back(b);
    for (uint8_t b = 0x10; b < 0x38; b++)
        icmp.push_back(b);
    const oxlo_classification r = feed(pkt::ipv4(1, icmp));
    EXPECT_EQ(r.app, OXLO_PROTOCOL_ICMP);
    EXPECT_EQ(r.state, OXLO_STATE_FINISHED);
    EXPECT_EQ(oxlo_flow_risk_bits(f), 0u);
}

TEST_F(Detection, scanner_syns_raise_risk_28)
{
    struct scan_case {
        uint16_t window;
        bytes options;
        uint32_t src;
        bool risk;
    };
    // Bare SYNs with these window sizes raise the risk whatever the source; an MSS-only SYN raises
    // it only from a public source, and adding more options clears it.
    const scan_case cases[] = {
        {65535, {}, 0x0a000002, true},                  // zmap
        {1024, {}, 0x0a000002, true},                   // masscan
        {512, {}, 0x0a000002, true},
        {64240, {2, 4, 5, 0xb4}, 0x08080808, true},     // only an MSS, public source
        {64240, {2, 4, 5, 0xb4}, 0x0a000002, false},    // only an MSS, private source
        {64240, {2, 4, 5, 0xb4, 1, 3, 3, 7}, 0x08080808, false},
    };
    for (const scan_case &c : cases) {
        pkt::tcp_opts o;
        o.flags = 0x02;
        o.window = c.window;
        o.options = c.options;
        pkt::ip4_opts ip;
        ip.src = c.src;
        oxlo_flow_state *fl = new_flow();
        feed(pkt::ipv4(6, pkt::tcp(40000, 80, "", o), ip), fl);
        // Only bit 28 of the flow's risk bits is compared, per case.
        EXPECT_EQ((oxlo_flow_risk_bits(fl) >> 28) & 1, c.risk ? 1u : 0u) << c.window;
        // A fingerprint text must be built for every SYN, whether or not it was flagged.
        ASSERT_NE(oxlo_flow_tcp_fingerprint_text(fl->tcp), nullptr);
        oxlo_flow_state_free(fl);
    }
}

TEST_F(Detection, tcp_flag_scans_raise_risk_50)
{
    // 0x00 sets no flags and 0x29 sets FIN, PSH and URG; both must set bit 50.
    for (uint8_t flags : {uint8_t(0x00), uint8_t(0x29)}) {
        pkt::tcp_opts o;
        o.flags = flags;
        oxlo_flow_state *fl = new_flow();
        feed(pkt::ipv4(6, pkt::tcp(40000, 80, "", o)), fl);
        EXPECT_TRUE((oxlo_flow_risk_bits(fl) >> 50) & 1) << int(flags);
        oxlo_flow_state_free(fl);
    }
}

TEST_F(Detection, fingerprint_format_zero_hashes_the_options)
{
    pkt::tcp_opts o;
    o.flags = 0x02;
    o.window = 64240;
    o.options = {2, 4, 5, 0xb4, 1, 3, 3, 7};
    feed(pkt::ipv4(6, pkt::tcp(40000, 80, "", o)));
    ASSERT_NE(oxlo_flow_tcp_fingerprint_text(f->tcp), nullptr);
    // flag word 2, TTL 64, window, then 12 hex digits of SHA-256("020405b401030307")
    const std::string fp = oxlo_flow_tcp_fingerprint_text(f->tcp);
    // rfind with position 0 checks only that fp starts with the prefix.
    EXPECT_EQ(fp.rfind("2_64_64240_", 0), 0u) << fp;
    EXPECT_EQ(fp.size(), std::string("2_64_64240_").size() + 12) << fp;
}

struct FingerprintFormat1 : module_fixture {
    std::vector<std::array<const char *, 3>> knobs() override
    {
        // Each knob is a triple; a null first element applies the option module-wide, with the
        // option name and its value after it.
        return {{{nullptr, "metadata.tcp_fingerprint_format", "1"}}};
    }
};

TEST_F(FingerprintFormat1, lists_window_options_mss_and_scale)
{
    pkt::tcp_opts o;
    o.flags = 0x02;
    o.window = 64240;
    // The options are MSS 1460, SACK permitted, a timestamp, a NOP and window scale 7, giving
    // window, option kinds in order, MSS, then scale.
    o.options = {2, 4, 5, 0xb4, 4, 2, 8, 10, 0, 0, 0, 0, 0, 0, 0, 0, 1, 3, 3, 7};
    feed(pkt::ipv4(6, pkt::tcp(40000, 80, "", o)));
    ASSERT_NE(oxlo_flow_tcp_fingerprint_text(f->tcp), nullptr);
    EXPECT_STREQ(oxlo_flow_tcp_fingerprint_text(f->tcp), "64240:2-4-8-1-3:1460:7");
}

// A text longer than the TCP block's room for one is kept whole all the same.
TEST_F(FingerprintFormat1, long_option_list_is_kept_whole)
{
    pkt::tcp_opts o;
    o.flags = 0x02;
    o.window = 1024;
    o.options.assign(36, 1);  // 36 NOPs, then an MSS
    o.options.insert(o.options.end(), {2, 4, 5, 0xb4});
    feed(pkt::ipv4(6, pkt::tcp(40000, 80, "", o)));
    std::string expected = "1024:";
    for (int i = 0; i < 36; i++)
        expected += "1-";
    // With no window-scale option, the scale field after the last colon stays empty; the text is 5
    // + 72 + 7 = 84 characters.
    expected += "2:1460:";
    // Guards that the case really exceeds the inline room, so the test checks the longer path.
    ASSERT_GT(expected.size(), size_t(OXLO_TCP_FINGERPRINT_INLINE));
    ASSERT_NE(oxlo_flow_tcp_fingerprint_text(f->tcp), nullptr);
    EXPECT_EQ(oxlo_flow_tcp_fingerprint_text(f->tcp), expected);
}

struct NoPacketLimit : module_fixture {
    std::vector<std::array<const char *, 3>> knobs() override
    {
        // A limit of 0 leaves the flow with no packet limit, so all 65010 packets pass through.
        return {{{nullptr, "packets_limit_per_flow", "0"}}};
    }
};

TEST_F(NoPacketLimit, counters_stop_at_65000)
{
    pkt::tcp_opts ack;
    ack.flags = 0x10;
    // Bare ACK segments carry no payload, so no dissector runs and only the counters move.
    const bytes p = pkt::ipv4(6, pkt::tcp(40000, 1883, "", ack));
    for (int i = 0; i < 65010; i++)
        feed(p);
    EXPECT_EQ(f->packets, 65000);
    EXPECT_EQ(f->packets_dir[0] + f->packets_dir[1], 65000);
    // packets and the per-direction counts stop at 65000, while packets_processed keeps counting
    // every call.
    EXPECT_EQ(f->packets_processed, 65010);
}

TEST_F(Detection, finished_flows_only_rebuild_the_result)
{
    feed(pkt::ipv4(6, pkt::tcp(40000, 1883, "MATCH")));
    EXPECT_EQ(f->app, P_MQTT);
    const uint16_t before = f->packets_processed;
    const oxlo_classification r = feed(pkt::ipv4(6, pkt::tcp(40000, 1883, "more")));
    EXPECT_EQ(r.app, P_MQTT);
    EXPECT_EQ(r.state, OXLO_STATE_FINISHED);
    // A finished flow only rebuilds its result: no dissector runs and the packet counter does not
    // move.
    EXPECT_EQ(f->packets_processed, before);
}

// ---- malformed headers ---------------------------------------------------

// Base packets whose every truncation and every single-byte corruption is
// fed to the engine: lengths and offsets from the wire must never be
// trusted beyond the captured bytes.
std::vector<bytes> corpus_bases()
{
    pkt::tcp_opts syn;
    syn.flags = 0x02;
    // The SYN carries the full option list, so option parsing is reached for each corruption.
    syn.options = {2, 4, 5, 0xb4, 4, 2, 8, 10, 0, 0, 0, 0, 0, 0, 0, 0, 1, 3, 3, 7};
    bytes hbh(8, 0);
    // This hop-by-hop header points on to a fragment header, which the IPv6 base chains in front
    // of UDP.
    hbh[0] = 44;
    bytes icmp(16, 0);
    icmp[0] = 8;
    return {
        pkt::ipv4(6, pkt::tcp(40000, 1883, "", syn)),
        pkt::ipv4(6, pkt::tcp(40000, 1883, "MATCH payload bytes")),
        pkt::ipv4(17, pkt::udp(40000, 5683, "EXCL udp payload")),
        pkt::ipv6(0, pkt::cat(pkt::cat(hbh, frag_header(17, 0, true)), pkt::udp(40000, 5683, "v6 payload"))),
        pkt::ipv6(6, pkt::tcp(40000, 1883, "MZ", syn)),
        pkt::ipv4(1, icmp),
    };
}

TEST_F(Detection, malformed_header_corpus_is_survived)
{
    size_t fed = 0;
    for (const bytes &base : corpus_bases()) {
        // Every prefix length from 0 to the whole packet is fed, each on a fresh flow.
        for (size_t cut = 0; cut <= base.size(); cut++) {
            oxlo_flow_state *fl = new_flow();
            feed(bytes(base.begin(), base.begin() + long(cut)), fl);
            oxlo_flow_state_free(fl);
            fed++;
        }
        // Only the first 80 bytes are corrupted, which covers the IP, extension and transport
        // headers of every base.
        for (size_t at = 0; at < base.size() && at < 80; at++) {
            for (uint8_t v : {uint8_t(0x00), uint8_t(0xff), uint8_t(0x0f), uint8_t(0x45), uint8_t(0x60)}) {
                bytes bad = base;
                bad[at] = v;
                oxlo_flow_state *fl = new_flow();
                feed(bad, fl);
                // Feeding twice lets the second call run on whatever state the first left in the
                // flow.
                feed(bad, fl);
                oxlo_flow_state_free(fl);
                fed++;
            }
        }
    }
    // Guards against the loops being skipped or the corpus shrinking unnoticed.
    EXPECT_GT(fed, 1000u);
}

} // namespace

namespace {

// Payload sniffing on the first packets of an unclassified flow; the PE
// header offset comes from the payload and must stay inside it.
TEST_F(Detection, executables_and_scripts_in_payload_raise_risks)
{
    struct sniff_case {
        const char *name;
        std::string payload;
        int risk;
        bool raised;
    };
    std::string pe(128, 'x');
    pe[0] = 'M';
    pe[1] = 'Z';
    // The 4-byte field at offset 60 holds 64, which points at the "PE\0\0" signature written next.
    pe.replace(60, 4, std::string("\x40\0\0\0", 4)); // little-endian 64
    pe.replace(64, 4, std::string("PE\0\0", 4));
    std::string pe_beyond = pe;
    pe_beyond[60] = char(0xF0); // offset past the payload
    // The offset becomes 0xFFF0 (65520) with the upper bytes 0, far past the 128-byte payload, so
    // no risk may be raised and nothing may be read beyond the payload.
    pe_beyond[61] = char(0xFF);
    std::string elf(32, '\0');
    elf.replace(0, 4, "\x7f" "ELF");
    elf[20] = 1;
    const sniff_case cases[] = {
        {"pe", pe, 4, true},
        {"pe_offset_beyond_payload", pe_beyond, 4, false},
        {"elf", elf, 4, true},
        {"shell_script", "#!/bin/sh\necho", 40, true},
        {"plain_text", "hello there", 4, false},
    };
    for (const sniff_case &c : cases) {
        oxlo_flow_state *fl = new_flow();
        // Ports 40000 and 40001 guess no protocol, so the sniffing runs on an unclassified flow.
        feed(pkt::ipv4(6, pkt::tcp(40000, 40001, c.payload)), fl);
        EXPECT_EQ(((oxlo_flow_risk_bits(fl) >> c.risk) & 1) != 0, c.raised) << c.name;
        oxlo_flow_state_free(fl);
    }
}

} // namespace

namespace {

// ---- payload tracking ------------------------------------------------------

struct TrackPayload : detect_test::module_fixture {
    // Turns on payload tracking for the flows of these tests.
    std::vector<std::array<const char *, 3>> knobs() override { return {{{nullptr, "flow.track_payload", "1"}}}; }
};

// The tracked text grows with the flow's payload up to the 1,024-byte limit,
// over small packets and a 60 KB one alike, non-printable bytes as '.'; a
// short text stays in the flow's own buffer, a longer one moves out of it
// whole (and the heap block it moves to is freed with the flow, the buffer
// never is).
TEST_F(TrackPayload, keeps_the_first_1024_bytes_over_packets_of_any_size)
{
    std::string expected;
    // The lengths 3, 3, 70 and 300 reach 376 bytes; the 60000-byte payload then fills the text to
    // 1024, and "late" adds nothing.
    const std::vector<std::string> payloads = {"ab\x01", "xyz", std::string(70, 'c'), std::string(300, 'd'),
                                               std::string(60000, 'e'), "late"};
    for (const std::string &p : payloads) {
        feed(pkt::ipv4(17, pkt::udp(40000, 9999, p)));
        for (char c : p)
            expected += (c >= 0x20 && c <= 0x7E) ? c : '.';
        // Both texts are capped at 1024 bytes.
        expected.resize(std::min<size_t>(expected.size(), 1024));
        ASSERT_NE(f->track_payload, nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(f->track_payload), f->track_payload_length), expected);
        // The tracked text must be followed by a NUL byte.
        EXPECT_EQ(f->track_payload[f->track_payload_length], '\0');
        // The text stays in track_inline exactly while it is shorter than OXLO_TRACK_SHORT_BLOCK,
        // and moves out of it once it grows past that.
        EXPECT_EQ(f->track_payload == f->track_inline, expected.size() < OXLO_TRACK_SHORT_BLOCK) << expected.size();
    }
}

} // namespace
