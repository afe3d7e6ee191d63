// The TCP stream view: segments put back in order before dissection, the
// overlap policy of a Linux receiver, the receiver's window, sequence wrap,
// every bound hit and counted, and the kit's need / consume with a small
// length-framed dissector.
#include "detect_fixture.h"
#include "oxlo_dissector.h"
#include "oxlo_stream.h"

#include <string>
#include <vector>

using namespace detect_test;

namespace {

constexpr uint16_t kClientPort = 40000, kServerPort = 40001;
constexpr uint32_t kClient = 0x0a000002, kServer = 0x0a000001;

// What the recording dissector was given: the bytes each call added in
// order, per side, and how many calls.
struct seen_log {
    std::string client, server;
    std::vector<uint32_t> offsets; // stream_offset of each client call
    int calls = 0;
};
seen_log &seen()
{
    static seen_log s;
    return s;
}

void recorder(oxlo_module *m, oxlo_flow_state *f)
{
    const oxlo_packet_view v = oxlo_dissector_packet(m, f);
    std::string bytes(reinterpret_cast<const char *>(v.segment.data), v.segment.length);
    (v.from_client ? seen().client : seen().server) += bytes;
    if (v.from_client)
        seen().offsets.push_back(v.stream_offset);
    seen().calls++;
}

struct seg {
    bool from_client;
    int32_t at;          // offset from the side's first byte after the SYN
    std::string payload;
    uint8_t flags = 0x18;
};

struct Stream : module_fixture {
    uint32_t client_isn = 1000, server_isn = 5000;

    std::vector<std::array<const char *, 3>> knobs() override
    {
        return {{{nullptr, "packets_limit_per_flow", "0"}}};
    }
    void register_dissectors() override
    {
        oxlo_dissector_add("Recorder", m, recorder, 0x0b2, 1, int(P_MQTT));
    }
    void SetUp() override
    {
        seen() = seen_log{};
        module_fixture::SetUp();
    }
    pkt::bytes packet(bool from_client, uint32_t seq, const std::string &payload, uint8_t flags,
                      uint32_t ack = 0, uint16_t window = 64240, pkt::bytes options = {},
                      uint16_t urgent = 0)
    {
        pkt::tcp_opts o;
        o.flags = flags;
        o.urgent = urgent;
        o.seq = seq;
        o.ack = ack ? ack : (from_client ? server_isn + 1 : client_isn + 1);
        o.window = window;
        o.options = std::move(options);
        pkt::ip4_opts ip;
        ip.src = from_client ? kClient : kServer;
        ip.dst = from_client ? kServer : kClient;
        return pkt::ipv4(6, pkt::tcp(from_client ? kClientPort : kServerPort,
                                     from_client ? kServerPort : kClientPort, payload, o),
                         ip);
    }
    // SYN, SYN-ACK (with the server's window and options), ACK.
    void handshake(uint16_t server_window = 64240, pkt::bytes client_options = {},
                   pkt::bytes server_options = {})
    {
        feed(packet(true, client_isn, "", 0x02, 1, 64240, client_options));
        feed(packet(false, server_isn, "", 0x12, client_isn + 1, server_window, server_options));
        feed(packet(true, client_isn + 1, "", 0x10));
    }
    void send(const seg &s)
    {
        const uint32_t isn = s.from_client ? client_isn : server_isn;
        feed(packet(s.from_client, isn + 1 + uint32_t(s.at), s.payload, s.flags));
    }
    // A fresh module and flow for the next case of a table.
    void reset()
    {
        oxlo_flow_state_free(f);
        oxlo_module_free(m);
        f = nullptr;
        m = nullptr;
        SetUp();
    }
    oxlo_stream_stats stats()
    {
        oxlo_stream_stats st{};
        EXPECT_EQ(oxlo_stream_statistics(m, &st), 0);
        return st;
    }
};

struct stream_case {
    const char *name;
    uint32_t client_isn;
    std::vector<seg> segments;
    std::string client;  // what the client side delivered, in order
    int calls;           // dissector calls (held and stale segments make none)
    uint64_t held, stale, differing;
};

TEST_F(Stream, segments_are_delivered_in_sequence_order_with_the_receivers_overlap_policy)
{
    const stream_case cases[] = {
        {"in order", 1000, {{true, 0, "GET "}, {true, 4, "/ HT"}, {true, 8, "TP"}}, "GET / HTTP", 3, 0, 0, 0},
        {"a segment ahead waits for the gap", 1000, {{true, 4, "BBBB"}, {true, 0, "AAAA"}}, "AAAABBBB", 1, 1, 0, 0},
        {"a fill delivers every held segment after it",
         1000,
         {{true, 9, "DDD"}, {true, 3, "BBB"}, {true, 6, "CCC"}, {true, 0, "AAA"}},
         "AAABBBCCCDDD",
         1,
         3,
         0,
         0},
        {"reversed tiny segments",
         1000,
         {{true, 3, "d"}, {true, 2, "c"}, {true, 1, "b"}, {true, 0, "a"}},
         "abcd",
         1,
         3,
         0,
         0},
        {"a duplicate is a retransmission", 1000, {{true, 0, "ABC"}, {true, 0, "ABC"}, {true, 3, "D"}}, "ABCD", 2, 0, 1, 0},
        {"a decoy before the first byte is never dissected",
         1000,
         {{true, -10, "EVIL"}, {true, 0, "GOOD"}},
         "GOOD",
         1,
         0,
         1,
         0},
        {"a partial retransmission brings only its new bytes", 1000, {{true, 0, "ABCD"}, {true, 2, "CDEF"}}, "ABCDEF", 2, 0, 0, 0},
        {"delivered bytes keep their first copy", 1000, {{true, 0, "ABCD"}, {true, 2, "XXEF"}}, "ABCDEF", 2, 0, 0, 0},
        {"held: the earlier start wins (it came second)",
         1000,
         {{true, 4, "CCCC"}, {true, 2, "bbbbb"}, {true, 0, "AA"}},
         "AAbbbbbC",
         1,
         2,
         0,
         1},
        {"held: the earlier start wins (it came first)",
         1000,
         {{true, 2, "bbbbb"}, {true, 4, "CCCC"}, {true, 0, "AA"}},
         "AAbbbbbC",
         1,
         2,
         0,
         1},
        {"held: an earlier start covering a held one replaces it",
         1000,
         {{true, 4, "CC"}, {true, 2, "bbbbbb"}, {true, 0, "AA"}},
         "AAbbbbbb",
         1,
         2,
         0,
         1},
        {"held: equal start, a longer newcomer replaces",
         1000,
         {{true, 2, "BB"}, {true, 2, "CCCC"}, {true, 0, "AA"}},
         "AACCCC",
         1,
         2,
         0,
         1},
        {"held: equal start, a shorter newcomer is dropped",
         1000,
         {{true, 2, "CCCC"}, {true, 2, "BB"}, {true, 0, "AA"}},
         "AACCCC",
         1,
         1,
         0,
         1},
        {"held: equal start and length, the held copy stays",
         1000,
         {{true, 2, "CC"}, {true, 2, "BB"}, {true, 0, "AA"}},
         "AACC",
         1,
         1,
         0,
         1},
        {"the fill wins over the held bytes it overlaps",
         1000,
         {{true, 2, "xxYY"}, {true, 0, "AAAA"}},
         "AAAAYY",
         1,
         1,
         0,
         1},
        {"sequence numbers wrap at 2^32",
         0xFFFFFFFCu,
         {{true, 4, "EFGH"}, {true, 0, "ABCD"}, {true, 8, "IJ"}},
         "ABCDEFGHIJ",
         2,
         1,
         0,
         0},
    };
    for (const stream_case &c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        client_isn = c.client_isn;
        handshake();
        for (const seg &s : c.segments)
            send(s);
        EXPECT_EQ(seen().client, c.client);
        EXPECT_EQ(seen().calls, c.calls);
        const oxlo_stream_stats st = stats();
        EXPECT_EQ(st.segments_held, c.held);
        EXPECT_EQ(st.segments_stale, c.stale);
        EXPECT_EQ(st.overlaps_differing, c.differing);
        EXPECT_EQ(oxlo_flow_risk_bits(f) >> 50 & 1, c.differing ? 1u : 0u);
        // Every held byte was delivered: nothing stays held.
        EXPECT_EQ(st.bytes_now, 0u);
    }
}

TEST_F(Stream, in_order_flow_allocates_nothing_and_offsets_count_from_the_syn)
{
    handshake();
    send({true, 0, "abc"});
    send({false, 0, "server"});
    send({true, 3, "defg"});
    EXPECT_EQ(oxlo_flow_stream(f), nullptr);
    EXPECT_EQ(seen().server, "server");
    EXPECT_EQ(seen().offsets, (std::vector<uint32_t>{0, 3}));
}

TEST_F(Stream, segments_beyond_the_receivers_window_are_ignored)
{
    // Window 100, not scaled (the SYN-ACK has no window-scale option).
    handshake(100, {1, 3, 3, 4});
    send({true, 150, "far"});
    EXPECT_EQ(stats().segments_out_of_window, 1u);
    EXPECT_EQ(stats().segments_held, 0u);
    send({true, 50, "near"});
    EXPECT_EQ(stats().segments_held, 1u);

    // Both SYNs scale by 2^4: the server's next window of 100 means 1,600
    // (the SYN-ACK's own window is never scaled).
    oxlo_flow_state_free(f);
    f = new_flow();
    handshake(100, {1, 3, 3, 4}, {1, 3, 3, 4});
    send({true, 150, "far"});
    EXPECT_EQ(stats().segments_out_of_window, 2u);
    feed(packet(false, server_isn + 1, "", 0x10, client_isn + 1, 100));
    send({true, 150, "far"});
    EXPECT_EQ(stats().segments_out_of_window, 2u);
    EXPECT_EQ(stats().segments_held, 2u);
    send({true, 1700, "beyond"});
    EXPECT_EQ(stats().segments_out_of_window, 3u);
}

// The receiver's checks: a segment the server's host would discard is not
// read, however it sits in the stream (a decoy placed before the real bytes
// would otherwise make them a retransmission), and the near misses a
// receiver takes are read.
namespace receiver {

pkt::bytes timestamps(uint32_t tsval)
{
    return {1, 1, 8, 10, uint8_t(tsval >> 24), uint8_t(tsval >> 16), uint8_t(tsval >> 8), uint8_t(tsval), 0, 0, 0, 0};
}
pkt::bytes md5()
{
    pkt::bytes o = {19, 18};
    o.resize(18, 0xA5);
    o.push_back(1);
    o.push_back(1);
    return o;
}

// The packet with the checksum of its TCP segment (from tcp_at to the end)
// filled in under the pseudo-header of the addresses at addr (plus `off` to
// spoil it).
pkt::bytes with_checksum(pkt::bytes b, size_t addr, size_t addr_len, size_t tcp_at, uint16_t off = 0)
{
    const size_t n = b.size() - tcp_at;
    uint64_t sum = 6 + n;
    auto add = [&](size_t from, size_t len) {
        for (size_t i = 0; i < len; i += 2)
            sum += uint32_t(b[from + i]) << 8 | (i + 1 < len ? b[from + i + 1] : 0);
    };
    b[tcp_at + 16] = b[tcp_at + 17] = 0;
    add(addr, addr_len);
    add(tcp_at, n);
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    const uint16_t c = uint16_t(~sum + off);
    b[tcp_at + 16] = uint8_t(c >> 8);
    b[tcp_at + 17] = uint8_t(c);
    return b;
}

// The IPv4 packet with its TCP checksum filled in (plus `off` to spoil it).
pkt::bytes checksummed(pkt::bytes b, uint16_t off = 0)
{
    const size_t ihl = size_t(b[0] & 15) * 4;
    return with_checksum(std::move(b), 12, 8, ihl, off);
}

struct decoy_case {
    const char *name;
    bool with_timestamps, with_md5;  // what the handshake carried
    // The first segment at offset 0 (the one the stream would read as the
    // real one): its flags, ACK (offset from the server's ISN + 1), options,
    // checksum (0 right, else spoiled) and whether the caller says it is ready.
    uint8_t flags;
    int32_t ack;
    pkt::bytes options;
    uint16_t spoil;
    bool ready;
    std::string client;                       // what the stream read: the first copy wins
    uint64_t oxlo_stream_stats::*counter;     // the discard counted, or none
};

} // namespace receiver

TEST_F(Stream, segments_the_receiver_discards_are_not_read)
{
    using namespace receiver;
    const decoy_case cases[] = {
        {"bad checksum, ready", false, false, 0x18, 0, {}, 1, true, "GOOD", &oxlo_stream_stats::segments_bad_checksum},
        {"bad checksum left to the card (not ready): read", false, false, 0x18, 0, {}, 1, false, "EVIL", nullptr},
        {"good checksum, ready: read", false, false, 0x18, 0, {}, 0, true, "EVIL", nullptr},
        {"bytes without ACK", false, false, 0x08, 0, {}, 0, false, "GOOD", &oxlo_stream_stats::segments_without_ack},
        {"ACK of bytes never sent", false, false, 0x18, 1000, {}, 0, false, "GOOD",
         &oxlo_stream_stats::segments_ack_unsent},
        {"ACK of the server's last byte: read", false, false, 0x18, 4, {}, 0, false, "EVIL", nullptr},
        {"ACK older than the window allows", false, false, 0x18, -100000, {}, 0, false, "GOOD",
         &oxlo_stream_stats::segments_ack_too_old},
        {"ACK older, within the window: read", false, false, 0x18, -1000, {}, 0, false, "EVIL", nullptr},
        {"MD5 option the handshake did not carry", false, false, 0x18, 0, md5(), 0, false, "GOOD",
         &oxlo_stream_stats::segments_md5_mismatch},
        {"no MD5 option where the handshake had one", false, true, 0x18, 0, {}, 0, false, "GOOD",
         &oxlo_stream_stats::segments_md5_mismatch},
        {"MD5 option as the handshake: read", false, true, 0x18, 0, md5(), 0, false, "EVIL", nullptr},
        {"timestamp older than the last (PAWS)", true, false, 0x18, 0, timestamps(50), 0, false, "GOOD",
         &oxlo_stream_stats::segments_paws},
        {"timestamp equal to the last: read", true, false, 0x18, 0, timestamps(101), 0, false, "EVIL", nullptr},
        {"timestamp one tick older (the receiver's margin): read", true, false, 0x18, 0, timestamps(100), 0, false,
         "EVIL", nullptr},
        {"an old timestamp without timestamps agreed: read", false, false, 0x18, 0, timestamps(1), 0, false,
         "EVIL", nullptr},
    };
    for (const decoy_case &c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        const pkt::bytes syn_opts = c.with_md5 ? md5() : c.with_timestamps ? timestamps(100) : pkt::bytes{};
        const pkt::bytes synack_opts = c.with_md5 ? md5() : c.with_timestamps ? timestamps(500) : pkt::bytes{};
        const pkt::bytes ack_opts = c.with_md5 ? md5() : c.with_timestamps ? timestamps(101) : pkt::bytes{};
        feed(packet(true, client_isn, "", 0x02, 1, 64240, syn_opts));
        feed(packet(false, server_isn, "", 0x12, client_isn + 1, 64240, synack_opts));
        feed(packet(true, client_isn + 1, "", 0x10, 0, 64240, ack_opts));
        // The server greets first (4 bytes): its last byte is ISN + 4.
        feed(packet(false, server_isn + 1, "HI!\n", 0x18, client_isn + 1, 64240, synack_opts));
        pkt::bytes first = packet(true, client_isn + 1, "EVIL", c.flags, uint32_t(int64_t(server_isn) + 1 + c.ack),
                                  64240, c.options);
        if (c.spoil || c.ready)
            first = checksummed(first, c.spoil);
        if (c.ready)
            oxlo_packet_checksum_ready(m, 1);
        feed(first);
        // The real bytes at the same place, as the client's stack sends them.
        const pkt::bytes real_opts = c.with_md5 ? md5() : c.with_timestamps ? timestamps(102) : pkt::bytes{};
        feed(packet(true, client_isn + 1, "GOOD", 0x18, server_isn + 5, 64240, real_opts));
        EXPECT_EQ(seen().client, c.client);
        const oxlo_stream_stats st = stats();
        const uint64_t discards = st.segments_bad_checksum + st.segments_without_ack + st.segments_ack_unsent +
                                  st.segments_ack_too_old + st.segments_md5_mismatch + st.segments_paws;
        EXPECT_EQ(discards, c.counter ? 1u : 0u);
        if (c.counter) {
            EXPECT_EQ(st.*c.counter, 1u);
        }
        EXPECT_EQ(oxlo_flow_packets_discarded(f), c.counter ? 1u : 0u);
        // The flag is for one packet: the next one is not checked.
        EXPECT_EQ(m->det.checksum_ready, 0u);
    }
}

// The checksum of a fragmented segment covers bytes the first fragment does
// not carry (and an IPv6 routing header changes the pseudo-header): a
// segment whose checksum cannot be checked is read, not discarded as bad.
TEST_F(Stream, a_first_fragment_is_not_discarded_for_its_checksum)
{
    using namespace receiver;
    // The whole segment with its right checksum, then cut to its header and
    // the first 4 bytes, as the first fragment carries it.
    const pkt::bytes v4_whole = checksummed(packet(true, client_isn + 1, "EVILBYTES", 0x18));
    pkt::bytes v4_first(v4_whole.begin(), v4_whole.begin() + 20 + 20 + 4);
    pkt::put16(v4_first, 2, uint16_t(v4_first.size()));
    pkt::put16(v4_first, 6, 0x2000); // more fragments, offset 0
    pkt::tcp_opts o;
    o.flags = 0x18;
    o.seq = client_isn + 1;
    o.ack = server_isn + 1;
    const pkt::bytes fragment_header = {6, 0, 0x00, 0x01, 0, 0, 0, 7}; // TCP next, offset 0, more
    const pkt::bytes v6_whole =
        with_checksum(pkt::ipv6(44, pkt::cat(fragment_header, pkt::tcp(kClientPort, kServerPort, "EVILBYTES", o))),
                      8, 32, 40 + 8);
    pkt::bytes v6_first(v6_whole.begin(), v6_whole.begin() + 40 + 8 + 20 + 4);
    pkt::put16(v6_first, 4, uint16_t(v6_first.size() - 40));
    const struct {
        const char *name;
        pkt::bytes packet;
    } cases[] = {{"IPv4, more fragments", v4_first}, {"IPv6, fragment header", v6_first}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        oxlo_packet_checksum_ready(m, 1);
        feed(c.packet);
        EXPECT_EQ(stats().segments_bad_checksum, 0u);
        EXPECT_EQ(oxlo_flow_packets_discarded(f), 0u);
    }
}

TEST_F(Stream, a_retransmission_and_a_window_probe_are_taken_by_the_receiver_checks)
{
    using namespace receiver;
    feed(packet(true, client_isn, "", 0x02, 1, 64240, timestamps(100)));
    feed(packet(false, server_isn, "", 0x12, client_isn + 1, 64240, timestamps(500)));
    feed(packet(true, client_isn + 1, "", 0x10, 0, 64240, timestamps(101)));
    feed(packet(true, client_isn + 1, "ABCD", 0x18, 0, 64240, timestamps(102)));
    // A real retransmission: the same bytes, a later timestamp.
    feed(packet(true, client_isn + 1, "ABCD", 0x18, 0, 64240, timestamps(140)));
    // The server closes its window; the client's probe: one byte past it.
    feed(packet(false, server_isn + 1, "", 0x10, client_isn + 5, 0, timestamps(520)));
    feed(packet(true, client_isn + 5, "E", 0x10, 0, 64240, timestamps(180)));
    // Its zero-length form, one byte before the next expected one.
    feed(packet(true, client_isn + 4, "", 0x10, 0, 64240, timestamps(181)));
    // The window opens: the byte comes again and is read.
    feed(packet(false, server_isn + 1, "", 0x10, client_isn + 5, 1000, timestamps(530)));
    feed(packet(true, client_isn + 5, "E", 0x18, 0, 64240, timestamps(190)));
    EXPECT_EQ(seen().client, "ABCDE");
    const oxlo_stream_stats st = stats();
    EXPECT_EQ(st.segments_stale, 2u);
    EXPECT_EQ(st.segments_bad_checksum + st.segments_without_ack + st.segments_ack_unsent + st.segments_ack_too_old +
                  st.segments_md5_mismatch + st.segments_paws,
              0u);
    EXPECT_EQ(oxlo_flow_packets_discarded(f), 0u);
}

TEST_F(Stream, a_flow_seen_without_its_handshake_starts_at_its_first_segment)
{
    send({true, 0, "first"});
    send({true, 10, "later"}); // a gap of five bytes: held
    send({true, 5, "gap!!"});
    EXPECT_EQ(seen().client, "firstgap!!later");
    EXPECT_EQ(seen().calls, 2);
}

// Each bound, once passed, is counted; the direction then drops what it
// held and delivers segments as they come (the gap is skipped).
TEST_F(Stream, every_bound_is_counted_and_the_direction_degrades)
{
    struct bound_case {
        const char *name;
        std::function<void(Stream &)> run;
        uint64_t oxlo_stream_stats::*counter;
    };
    const bound_case cases[] = {
        {"held segments",
         [](Stream &t) {
             for (int i = 0; i <= int(OXLO_STREAM_DIR_SEGMENTS); i++)
                 t.send({true, 2 + 2 * i, "x"});
         },
         &oxlo_stream_stats::segment_cap_hits},
        {"held bytes",
         [](Stream &t) {
             for (int i = 0; i < 33; i++)
                 t.send({true, 1000 + 1000 * i, std::string(1000, 'y')});
         },
         &oxlo_stream_stats::byte_cap_hits},
        {"gap timeout",
         [](Stream &t) {
             t.send({true, 4, "late"});
             t.now += OXLO_STREAM_GAP_TIMEOUT_MS + 1;
             t.send({false, 0, "tick"});
         },
         &oxlo_stream_stats::gap_timeouts},
    };
    for (const bound_case &c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        handshake();
        c.run(*this);
        const oxlo_stream_stats st = stats();
        EXPECT_EQ(st.*c.counter, 1u);
        EXPECT_TRUE(f->tcp->stream_flags[1] & OXLO_STREAM_DEGRADED); // the client's direction bit is 1
        EXPECT_EQ(st.bytes_now, 0u);
        // Degraded: a segment ahead is delivered at once.
        const size_t before = seen().client.size();
        send({true, 60000, "jump"});
        EXPECT_EQ(seen().client.substr(before), "jump");
    }
}

TEST_F(Stream, the_module_cap_bounds_the_bytes_of_all_flows)
{
    std::vector<oxlo_flow_state *> flows;
    const std::string big(32000, 'z');
    uint64_t hits = 0;
    for (int i = 0; i < 2100 && hits == 0; i++) {
        oxlo_flow_state *fl = new_flow();
        flows.push_back(fl);
        pkt::tcp_opts o;
        o.seq = 1;
        feed(pkt::ipv4(6, pkt::tcp(uint16_t(20000 + i), kServerPort, "s", o)), fl);
        o.seq = 10;
        feed(pkt::ipv4(6, pkt::tcp(uint16_t(20000 + i), kServerPort, big, o)), fl);
        hits = stats().module_cap_hits;
    }
    EXPECT_EQ(hits, 1u);
    EXPECT_LE(stats().bytes_now, uint64_t(OXLO_STREAM_MODULE_BYTES));
    EXPECT_GT(stats().bytes_now, uint64_t(OXLO_STREAM_MODULE_BYTES) - 32000u);
    for (oxlo_flow_state *fl : flows)
        oxlo_flow_state_free(fl);
    EXPECT_EQ(stats().bytes_now, 0u);
}

struct WriteBudget : Stream {
    std::vector<std::array<const char *, 3>> knobs() override
    {
        return {{{nullptr, "packets_limit_per_flow", "6"}}};
    }
};

// The flow's packet budget counts the sender's writes: segments without PSH
// are charged one packet per full segment's worth of bytes, so a write cut
// in tiny segments costs what it costs whole, and a flood of them is still
// bounded.
TEST_F(WriteBudget, a_write_cut_in_tiny_segments_costs_the_budget_its_full_segments)
{
    struct budget_case {
        const char *name;
        size_t segment, count;
        bool read_whole; // every byte reached the dissector
    };
    const budget_case cases[] = {
        {"a 40-byte write, a byte per segment", 1, 40, true},
        {"full segments without PSH", 1448, 8, false},
    };
    for (const budget_case &c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        handshake();
        for (size_t i = 0; i < c.count; i++)
            send({true, int32_t(i * c.segment), std::string(c.segment, 'w'), uint8_t(i + 1 == c.count ? 0x18 : 0x10)});
        EXPECT_EQ(seen().client.size() == c.segment * c.count, c.read_whole);
    }
}

// ---- the kit: a length-framed dissector ------------------------------------
// Its PDU is a 2-byte length and that many bytes; "PING" classifies, "SKIP"
// is consumed and the next PDU read from the rest.
struct framed_log {
    std::vector<std::string> views;      // each call's whole view
    std::vector<uint16_t> payload_packets;
    std::vector<uint32_t> offsets;
    int need_result = 0;
};
framed_log &framed()
{
    static framed_log l;
    return l;
}

void framed_dissector(oxlo_module *m, oxlo_flow_state *f)
{
    const oxlo_packet_view v = oxlo_dissector_packet(m, f);
    if (!v.from_client)
        return;
    framed().views.emplace_back(reinterpret_cast<const char *>(v.payload.data), v.payload.length);
    framed().payload_packets.push_back(v.payload_packets);
    framed().offsets.push_back(v.stream_offset);
    size_t at = 0;
    for (;;) {
        uint16_t len = 0;
        if (!oxlo_rd_u16_at(&v.payload, at, &len) || !oxlo_rd_has(&v.payload, at + 2, len)) {
            oxlo_dissector_consume(m, f, at);
            framed().need_result = oxlo_dissector_need(m, f, len ? 2u + len : 2u);
            return;
        }
        if ((oxlo_rd_match(&v.payload, at + 2, "PING", 0) && len == 4) || oxlo_rd_match(&v.payload, at + 2, "LONG", 0)) {
            oxlo_dissector_classify(m, f, P_MQTT, 0);
            return;
        }
        if (!oxlo_rd_match(&v.payload, at + 2, "SKIP", 0)) {
            OXLO_EXCLUDE(m, f);
            return;
        }
        at += 2u + len;
    }
}

struct Framed : Stream {
    std::vector<std::array<const char *, 3>> knobs() override
    {
        // A budget that tiny segments would spend long before the PDU ends.
        return {{{nullptr, "packets_limit_per_flow", "6"}}};
    }
    void register_dissectors() override
    {
        framed() = framed_log{};
        oxlo_dissector_add("Framed", m, framed_dissector, 0x0b2, 1, int(P_MQTT));
    }
};

TEST_F(Framed, a_pdu_over_tiny_segments_is_read_whole_without_spending_the_budget)
{
    handshake();
    const std::string pdu = std::string("\x00\x04", 2) + "PING";
    for (size_t i = 0; i < pdu.size(); i++) {
        EXPECT_EQ(f->app, 0);
        if (i) {
            EXPECT_EQ(oxlo_flow_detection_pending(m, f), 1) << i;
        }
        send({true, int32_t(i), pdu.substr(i, 1)});
        // The server's ACK of every byte: packets that carry nothing.
        feed(packet(false, server_isn + 1, "", 0x10, client_isn + 2 + uint32_t(i)));
    }
    // Called with 1 byte (needs 2), with 2 (needs 6), then once whole;
    // the three segments in between and the two calls that only asked for
    // more went to its discount: the PDU counts as one packet, as if sent
    // whole.
    EXPECT_EQ(f->app, P_MQTT);
    ASSERT_EQ(framed().views.size(), 3u);
    EXPECT_EQ(framed().views[2], pdu);
    EXPECT_EQ(framed().payload_packets, (std::vector<uint16_t>{1, 1, 1}));
    EXPECT_EQ(f->payload_packets, 6u);
    // No give-up mid-PDU, and the packets that only brought more of it
    // (segments and ACKs alike) count as the PDU does: the handshake and
    // the first byte are all the limit of 6 saw.
    EXPECT_EQ(f->packets_processed, 4u);
    EXPECT_EQ(oxlo_flow_detection_pending(m, f), 0);
    EXPECT_EQ(oxlo_flow_stream(f), nullptr); // detection ended: the kept bytes went
}

// Kept bytes count by bytes: a PDU of kilobytes sent one byte per segment
// is read whole, however many segments carried it; segments held ahead of
// a gap still count against the segment bound.
TEST_F(Framed, kept_bytes_are_bounded_by_bytes_and_held_segments_by_count)
{
    struct cut_case {
        const char *name;
        size_t body;
        bool swap; // each pair of adjacent segments sent in reverse order
    };
    const cut_case cases[] = {
        {"2 KiB", 2048, false},
        {"16 KiB", 16384, false},
        {"8 KiB, adjacent segments swapped", 8192, true},
    };
    for (const cut_case &c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        handshake();
        std::string pdu = "LONG" + std::string(c.body - 4, 'k');
        pdu.insert(0, 1, char(c.body & 0xFF));
        pdu.insert(0, 1, char(c.body >> 8));
        for (size_t i = 0; i < pdu.size(); i += 2) {
            const bool pair = i + 1 < pdu.size();
            if (c.swap && pair)
                send({true, int32_t(i + 1), pdu.substr(i + 1, 1)});
            send({true, int32_t(i), pdu.substr(i, 1)});
            if (!c.swap && pair)
                send({true, int32_t(i + 1), pdu.substr(i + 1, 1)});
        }
        EXPECT_EQ(f->app, P_MQTT);
        ASSERT_FALSE(framed().views.empty());
        EXPECT_EQ(framed().views.back(), pdu);
        EXPECT_FALSE(f->tcp->stream_flags[1] & OXLO_STREAM_DEGRADED);
        EXPECT_EQ(stats().segment_cap_hits, 0u);
        EXPECT_EQ(stats().byte_cap_hits, 0u);
    }

    // A PDU kept in part, then more tiny segments ahead of a gap than the
    // bound allows: the direction degrades as without a keep.
    reset();
    handshake();
    send({true, 0, std::string("\x01\x00", 2) + "LONG"});
    EXPECT_EQ(oxlo_flow_detection_pending(m, f), 1);
    for (uint32_t i = 0; i <= OXLO_STREAM_DIR_SEGMENTS; i++)
        send({true, int32_t(8 + 2 * i), "x"});
    EXPECT_EQ(stats().segment_cap_hits, 1u);
    EXPECT_TRUE(f->tcp->stream_flags[1] & OXLO_STREAM_DEGRADED);
    EXPECT_EQ(oxlo_flow_detection_pending(m, f), 0);
}

TEST_F(Framed, consume_keeps_the_rest_for_the_next_view)
{
    handshake();
    // A whole PDU to skip and the first byte of the next one.
    send({true, 0, std::string("\x00\x04", 2) + "SKIP" + std::string("\x00", 1)});
    send({true, 7, std::string("\x04", 1) + "PI"});
    send({true, 10, "NG"});
    EXPECT_EQ(f->app, P_MQTT);
    ASSERT_EQ(framed().views.size(), 3u);
    EXPECT_EQ(framed().views[1], std::string("\x00\x04PI", 4));
    EXPECT_EQ(framed().offsets, (std::vector<uint32_t>{0, 6, 6}));
}

TEST_F(Framed, a_waiting_dissector_keeps_the_flow_alive_and_the_bounds_end_the_wait)
{
    handshake();
    send({true, 0, std::string("\x00\x10", 2)}); // 16 bytes to come
    EXPECT_EQ(oxlo_flow_detection_pending(m, f), 1);
    // Duplicates only: they bring nothing, and the idle bound ends the wait.
    for (uint32_t i = 0; i <= OXLO_STREAM_IDLE_PACKETS; i++)
        send({true, 0, std::string("\x00\x10", 2)});
    EXPECT_EQ(stats().idle_packet_cap_hits, 1u);
    EXPECT_EQ(oxlo_flow_detection_pending(m, f), 0);
    // No kept view any more: from here packets count again, and the limit
    // of 6 gives the flow up (the duplicates of the wait did not count).
    EXPECT_LT(f->packets_processed, 6u);
    for (int i = 0; i < 6 && f->state != OXLO_STATE_FINISHED; i++)
        send({true, 2 + 16 * i, "0123456789abcdef"});
    EXPECT_EQ(f->state, OXLO_STATE_FINISHED);
}

TEST_F(Framed, need_is_refused_beyond_the_bound_and_outside_tcp)
{
    handshake();
    // A length of 65,535 bytes: more than a direction may keep.
    send({true, 0, std::string("\xff\xff", 2)});
    EXPECT_EQ(framed().need_result, -1);
    EXPECT_EQ(oxlo_flow_detection_pending(m, f), 0);
    EXPECT_EQ(oxlo_dissector_need(m, f, 10), -1); // outside a dissector's call
    EXPECT_EQ(oxlo_dissector_need(nullptr, f, 10), -1);
}

TEST_F(Stream, the_pending_flag_holds_until_a_bound_or_the_end)
{
    handshake();
    oxlo_dissector_pending(m, f, 1);
    EXPECT_EQ(oxlo_flow_detection_pending(m, f), 1);
    oxlo_dissector_pending(m, f, 0);
    EXPECT_EQ(oxlo_flow_detection_pending(m, f), 0);
    oxlo_dissector_pending(m, f, 1);
    for (uint32_t i = 0; i <= OXLO_STREAM_IDLE_PACKETS; i++)
        feed(packet(true, client_isn - 50, "old", 0x18));
    EXPECT_EQ(oxlo_flow_detection_pending(m, f), 0);
}

// Bytes held ahead of a gap were never dissected: the flow stays pending
// until the gap fills or the direction degrades.
TEST_F(Stream, held_bytes_keep_the_flow_pending_until_the_gap_fills_or_a_bound)
{
    handshake();
    send({true, 4, "late"});
    EXPECT_EQ(oxlo_flow_detection_pending(m, f), 1);
    send({true, 0, "head"});
    EXPECT_EQ(seen().client, "headlate");
    EXPECT_EQ(oxlo_flow_detection_pending(m, f), 0);

    reset();
    handshake();
    for (uint32_t i = 0; i <= OXLO_STREAM_DIR_SEGMENTS; i++)
        send({true, int32_t(2 + 2 * i), "x"});
    EXPECT_TRUE(f->tcp->stream_flags[1] & OXLO_STREAM_DEGRADED);
    EXPECT_EQ(oxlo_flow_detection_pending(m, f), 0);
}

// With the engine's packet budget in force: 15 segments held ahead of a gap
// and the server's duplicate ACK for each take the flow past 32 packets
// before the first segment comes; the flow still waits for it.
struct Budget : Stream {
    std::vector<std::array<const char *, 3>> knobs() override { return {}; }
};

TEST_F(Budget, held_segments_and_their_duplicate_acks_do_not_spend_the_packet_budget)
{
    handshake();
    for (int32_t i = 1; i <= 15; i++) {
        send({true, 2 * i, "xx"});
        feed(packet(false, server_isn + 1, "", 0x10, client_isn + 1));
    }
    EXPECT_EQ(oxlo_flow_detection_pending(m, f), 1);
    EXPECT_EQ(seen().client, "");
    send({true, 0, "GO"});
    EXPECT_EQ(seen().client, "GO" + std::string(30, 'x'));
}

// ---- the follow-up reader keeps bytes too ----------------------------------
std::vector<std::string> &followed()
{
    static std::vector<std::string> v;
    return v;
}

// Reads length-framed PDUs of the server after classification; done once it
// has read one whole.
int follow_server(oxlo_module *m, oxlo_flow_state *f)
{
    const oxlo_packet_view v = oxlo_dissector_packet(m, f);
    if (v.from_client || v.payload.length == 0)
        return 1;
    uint16_t len = 0;
    if (!oxlo_rd_u16_at(&v.payload, 0, &len) || !oxlo_rd_has(&v.payload, 2, len))
        return oxlo_dissector_need(m, f, 2u + len) == 0 ? 1 : 0;
    followed().emplace_back(reinterpret_cast<const char *>(v.payload.data) + 2, len);
    if (len == 4 && oxlo_rd_match(&v.payload, 2, "more", 0)) {
        oxlo_dissector_consume(m, f, 2u + len);
        return 1;
    }
    return 0;
}

void classify_and_follow(oxlo_module *m, oxlo_flow_state *f)
{
    const oxlo_packet_view v = oxlo_dissector_packet(m, f);
    if (!v.from_client)
        return;
    oxlo_dissector_classify(m, f, P_MQTT, 0);
    oxlo_dissector_extra(f, follow_server, 4);
}

struct Follow : Stream {
    void register_dissectors() override
    {
        followed().clear();
        oxlo_dissector_add("Follow", m, classify_and_follow, 0x0b2, 1, int(P_MQTT));
    }
};

TEST_F(Follow, the_follow_up_reader_waits_for_its_pdu_without_spending_its_budget)
{
    handshake();
    send({true, 0, "hello"});
    ASSERT_EQ(f->app, P_MQTT);
    const std::string pdu = std::string("\x00\x08", 2) + "certname";
    for (size_t i = 0; i < pdu.size(); i++) {
        EXPECT_EQ(oxlo_flow_detection_pending(m, f), i ? 1 : 0) << i;
        send({false, int32_t(i), pdu.substr(i, 1)});
    }
    // Called for the first byte, the second, then the whole PDU; the calls
    // that only asked for the rest are not charged: one of its four packets.
    EXPECT_EQ(f->extra_packets, 1u);
    ASSERT_EQ(followed().size(), 1u);
    EXPECT_EQ(followed()[0], "certname");
    EXPECT_EQ(f->state, OXLO_STATE_FINISHED);
    EXPECT_EQ(oxlo_flow_detection_pending(m, f), 0);
}

} // namespace

// The handshake as the server reads it: a SYN's bytes are not the stream's
// (a receiver without a Fast Open cookie discards them), and the ISN is the
// one the server's SYN-ACK acknowledged, whatever other SYN came after; and
// urgent data, which the server's stack takes out of the stream.
TEST_F(Stream, the_stream_starts_at_the_isn_the_server_acknowledged)
{
    struct raw {
        bool from_client;
        uint32_t seq, ack;
        uint8_t flags;
        std::string payload;
        uint16_t urgent = 0;
    };
    struct handshake_case {
        const char *name;
        std::vector<raw> packets;
        std::string client;
        bool tcp_issues, degraded;
    };
    const handshake_case cases[] = {
        {"SYN data the server did not acknowledge is not read; its retransmission is",
         {{true, 1000, 0, 0x02, "DECOY"}, {false, 5000, 1001, 0x12, ""}, {true, 1001, 5001, 0x18, "REAL"}},
         "REAL",
         false,
         false},
        {"SYN data the server acknowledged was taken unread: the direction degrades",
         {{true, 1000, 0, 0x02, "HELLO"}, {false, 5000, 1006, 0x12, ""}, {true, 1006, 5001, 0x18, "MORE"}},
         "MORE",
         true,
         true},
        {"a second SYN after the SYN-ACK does not move the stream",
         {{true, 1000, 0, 0x02, ""},
          {false, 5000, 1001, 0x12, ""},
          {true, 90000, 0, 0x02, ""},
          {true, 90001, 5001, 0x18, "DECOY"},
          {true, 1001, 5001, 0x18, "REAL"}},
         "REAL",
         true,
         false},
        {"a second SYN before the SYN-ACK: the acknowledged ISN wins",
         {{true, 1000, 0, 0x02, ""},
          {true, 90000, 0, 0x02, ""},
          {false, 5000, 1001, 0x12, ""},
          {true, 90001, 5001, 0x18, "DECOY"},
          {true, 1001, 5001, 0x18, "REAL"}},
         "REAL",
         true,
         false},
        // A receiver without SO_OOBINLINE takes the urgent byte out of the
        // stream: nothing of the direction is read from there on, not the
        // urgent segment itself, nor what follows.
        {"urgent data: the direction is read no further",
         {{true, 1000, 0, 0x02, ""},
          {false, 5000, 1001, 0x12, ""},
          {true, 1001, 5001, 0x18, "GET "},
          {true, 1005, 5001, 0x38, "blockXed", 6},
          {true, 1013, 5001, 0x18, "REST"}},
         "GET ",
         true,
         true},
        {"an urgent pointer without bytes marks a byte still to come",
         {{true, 1000, 0, 0x02, ""},
          {false, 5000, 1001, 0x12, ""},
          {true, 1001, 5001, 0x30, "", 6},
          {true, 1001, 5001, 0x18, "blockXed"}},
         "",
         true,
         true},
        {"a retransmitted SYN with the same ISN changes nothing",
         {{true, 1000, 0, 0x02, ""},
          {false, 5000, 1001, 0x12, ""},
          {true, 1000, 0, 0x02, ""},
          {true, 1001, 5001, 0x18, "REAL"}},
         "REAL",
         false,
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        for (const auto &p : c.packets)
            feed(packet(p.from_client, p.seq, p.payload, p.flags, p.ack ? p.ack : 1, 64240, {}, p.urgent));
        EXPECT_EQ(seen().client, c.client);
        EXPECT_EQ(oxlo_flow_risk_bits(f) >> 50 & 1, c.tcp_issues ? 1u : 0u);
        EXPECT_EQ((f->tcp->stream_flags[1] & OXLO_STREAM_DEGRADED) != 0, c.degraded); // client: bit 1
    }
}

struct FollowBudget : Follow {
    std::vector<std::array<const char *, 3>> knobs() override
    {
        return {{{nullptr, "packets_limit_per_flow", "8"}}};
    }
};

// The flow's packet budget is charged per PDU read, not per segment: two
// PDUs the reader reads one after the other, sent whole or a byte per
// segment, are both read within a budget of 8 packets.
TEST_F(FollowBudget, tiny_segments_do_not_spend_the_flows_packet_budget)
{
    const std::string pdus[] = {std::string("\x00\x04", 2) + "more", std::string("\x00\x08", 2) + "certname"};
    for (const size_t cut : {size_t(0), size_t(1)}) {
        SCOPED_TRACE(cut ? "one byte per segment" : "one segment per PDU");
        reset();
        handshake();
        send({true, 0, "hello"});
        ASSERT_EQ(f->app, P_MQTT);
        int32_t at = 0;
        for (const std::string &pdu : pdus) {
            const size_t step = cut ? cut : pdu.size();
            for (size_t i = 0; i < pdu.size(); i += step)
                send({false, at + int32_t(i), pdu.substr(i, step)});
            at += int32_t(pdu.size());
        }
        EXPECT_EQ(followed(), (std::vector<std::string>{"more", "certname"}));
        EXPECT_EQ(f->state, OXLO_STATE_FINISHED);
    }
}
