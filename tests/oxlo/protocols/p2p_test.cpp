// BitTorrent, mining and the other peer-to-peer dissectors on their
// messages' layouts, with near misses; the BitTorrent cache names a later
// flow of the same peer.
#include "dissector_kit.h"
#include "oxlo_protocol_ids.h"
#include "oxlo_tls_dns.h"

#include <cstring>

namespace {

struct P2p : kit::engine {};

std::string handshake(char hash_byte)
{
    return std::string(1, char(19)) + "BitTorrent protocol" + std::string(8, '\0') + std::string(20, hash_byte) +
           std::string("-AR1370-", 8) + std::string(12, 'p');
}

TEST_F(P2p, bittorrent_handshake_split_and_cache)
{
    kit::conversation whole(m, 51413);
    whole.handshake();
    whole.client(handshake('\x11'));
    EXPECT_EQ(whole.app(), OXLO_PROTOCOL_BITTORRENT);
    EXPECT_TRUE(whole.by_inspection());

    kit::conversation split(m, 51414);
    split.handshake();
    split.client(std::string(1, char(19)));
    EXPECT_EQ(split.app(), 0);
    split.client(handshake('\x22').substr(1));
    EXPECT_EQ(split.app(), OXLO_PROTOCOL_BITTORRENT);

    // The same client, one port up, to another peer, with nothing to go by:
    // the cache names it when the dissector would give up.
    kit::conversation later(m, 51413, OXLO_L4_TCP, 40001);
    later.handshake();
    for (int i = 0; i < 7 && !later.app(); i++)
        later.client(std::string(64, char('a' + i)));
    EXPECT_EQ(later.app(), OXLO_PROTOCOL_BITTORRENT);
    EXPECT_EQ(oxlo_flow_confidence(later.f), OXLO_CONFIDENCE_DPI_CACHE);
}

TEST_F(P2p, bittorrent_over_udp)
{
    // Before any BitTorrent flow between these hosts fills the cache.
    kit::conversation dns(m, 53, OXLO_L4_UDP, 40000);
    dns.client("d1:ad2:id20:abcdefghij0123456789e1:q4:ping1:t2:aa1:y1:qe");
    EXPECT_NE(dns.app(), OXLO_PROTOCOL_BITTORRENT) << "ports below 1024 are not examined";

    kit::conversation dht(m, 6881, OXLO_L4_UDP, 40000);
    dht.client("d1:ad2:id20:abcdefghij0123456789e1:q4:ping1:t2:aa1:y1:qe");
    EXPECT_EQ(dht.app(), OXLO_PROTOCOL_BITTORRENT);
}

// Without the BitTorrent cache, which would name a near miss between the
// addresses of an earlier row once the dissector gives up.
struct P2pUncached : kit::engine {
    std::vector<std::array<const char *, 3>> knobs() override { return {{nullptr, "lru.bittorrent.size", "0"}}; }
};

// BitTorrent over HTTP: a tracker's announce, a web seed's header set and
// the portal's host, each with a near miss, are named from the request as
// the stream puts it together: whole, and cut into pieces of 88 and 7 bytes.
TEST_F(P2pUncached, bittorrent_http_requests_however_cut)
{
    const std::string hash = "%5e%ec%83_%1f%a3%09%b4%beF%c4j%ea%00%fd%af%f0%85%a2%06";
    // The hash last in the query, so that 19 characters end at the blank.
    const auto announce = [](const std::string &h, const std::string &host) {
        return "GET /announce?peer_id=-TR3000-12p7wktulo0p&port=51413&left=0&compact=1&info_hash=" + h + " HTTP/1.1\r\n"
               "Host: " + host + "\r\nUser-Agent: Transmission/3.00\r\nAccept: */*\r\n\r\n";
    };
    const std::string agent = "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)\r\n";
    const std::string seed_long = "GET /files/vesk.bin HTTP/1.1\r\nAccept: */*\r\nReferer: http://vesk.test/\r\n"
                                  "Range: bytes=0-16383\r\n" + agent + "Host: vesk.test\r\nPragma: no-cache\r\n"
                                  "Cache-Control: no-cache\r\nConnection: Keep-Alive\r\n\r\n";
    const std::string seed_short = "GET /files/vesk.bin HTTP/1.1\r\nAccept: */*\r\nRange: bytes=0-16383\r\n" + agent +
                                   "Host: vesk.test\r\nConnection: Keep-alive\r\n\r\n";
    std::string swapped = seed_long;
    swapped.replace(swapped.find("Referer"), 7, "Rafafer");
    const struct {
        const char *what;
        uint16_t port;
        std::string request;
        bool bittorrent;
    } rows[] = {
        {"tracker announce on 6969", 6969, announce(hash, "10.200.0.31:6969"), true},
        {"tracker announce on 80", 80, announce(hash, "tracker.vesk.test"), true},
        {"info_hash= with 19 characters", 80, announce(hash.substr(0, hash.size() - 3), "tracker.vesk.test"), false},
        {"web seed, long header set (10 lines)", 80, seed_long, true},
        {"web seed, short header set (7 lines)", 80, seed_short, true},
        {"web seed, long set with its Referer misspelt", 80, swapped, false},
        {"web seed, long set and one header too many (12 lines)", 80,
         seed_long.substr(0, seed_long.size() - 2) + "X-A: 1\r\nX-B: 2\r\n\r\n", false},
        {"the portal's host with its port", 80, "GET /scrape HTTP/1.1\r\nHost: tracker.opentrackr.org:1337\r\n\r\n", true},
        {"the portal's host without a port", 80, "GET /scrape HTTP/1.1\r\nHost: tracker.opentrackr.org\r\n\r\n", false},
    };
    for (const auto &r : rows)
        for (size_t n : {size_t(0), size_t(88), size_t(7)}) {
            kit::conversation c(m, r.port);
            c.handshake();
            c.send(kit::pieces({{true, r.request}}, n));
            c.server("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
            if (r.bittorrent)
                EXPECT_EQ(c.app(), OXLO_PROTOCOL_BITTORRENT) << r.what << ", pieces of " << n;
            else
                EXPECT_NE(c.app(), OXLO_PROTOCOL_BITTORRENT) << r.what << ", pieces of " << n;
        }
}

TEST_F(P2p, mining_sessions)
{
    kit::conversation stratum(m, 3333);
    stratum.handshake();
    stratum.client("{\"id\": 1, \"method\": \"mining.subscribe\", \"params\": [\"cpuminer/2.5\"]}\n");
    EXPECT_EQ(stratum.app(), OXLO_PROTOCOL_MINING);
    EXPECT_STREQ(oxlo_flow_mining_currency(stratum.f), "");

    kit::conversation blank(m, 3333);
    blank.handshake();
    blank.client(" {\"id\": 1, \"method\": \"mining.subscribe\"}\n");
    EXPECT_NE(blank.app(), OXLO_PROTOCOL_MINING);

    kit::conversation monero(m, 18080);
    monero.handshake();
    monero.client(std::string("\x01\x21\x01\x01\x01\x01\x01\x01", 8) + std::string(25, '\0'));
    EXPECT_EQ(monero.app(), OXLO_PROTOCOL_MONERO);
}

// A peer handshake cut inside its signature or name waits for the rest.
TEST_F(P2p, handshakes_cut_in_their_signature)
{
    const std::string levin = std::string("\x01\x21\x01\x01\x01\x01\x01\x01", 8) + std::string(25, '\0');
    const std::string wire = "\x13" "BitTorrent protocol" + std::string(8, '\0') + std::string(40, 'h');
    const struct {
        const char *what;
        uint16_t port;
        kit::segments segments;
        uint16_t expected;
    } rows[] = {
        {"Levin signature cut after 3 bytes", 18080, kit::cut(true, levin, {3}), OXLO_PROTOCOL_MONERO},
        {"Levin signature a byte per segment", 18080, kit::cut(true, levin, {1, 2, 3, 4, 5, 6, 7}), OXLO_PROTOCOL_MONERO},
        {"BitTorrent name length alone", 51413, kit::cut(true, wire, {1}), OXLO_PROTOCOL_BITTORRENT},
        {"BitTorrent name cut in its middle", 51413, kit::cut(true, wire, {1, 10}), OXLO_PROTOCOL_BITTORRENT},
    };
    for (const auto &r : rows) {
        kit::conversation c(m, r.port);
        c.handshake();
        c.send(r.segments);
        EXPECT_EQ(c.app(), r.expected) << r.what;
    }
}

TEST_F(P2p, small_matchers_and_near_misses)
{
    struct one {
        const char *what;
        uint16_t port;
        uint8_t l4;
        std::string payload;
        uint16_t expected, near_miss_of;
    } cases[] = {
        {"Gnutella connect", 6346, OXLO_L4_TCP, "GNUTELLA CONNECT/0.6\r\nUser-Agent: gtk-gnutella/1.2\r\n\r\n", OXLO_PROTOCOL_GNUTELLA, 0},
        {"Gnutella GND", 6346, OXLO_L4_UDP, std::string("\x47\x4E\x44\x10\x01\x02", 6), OXLO_PROTOCOL_GNUTELLA, 0},
        {"Gnutella: lower case", 6346, OXLO_L4_TCP, "gnutella connect/0.6\r\n\r\n", 0, OXLO_PROTOCOL_GNUTELLA},
        {"Delivery Optimization", 7680, OXLO_L4_TCP, std::string(1, char(14)) + "Swarm protocol" + std::string(8, 's'), OXLO_PROTOCOL_MSDO, 0},
        {"Syncthing discovery", 21027, OXLO_L4_UDP, std::string("\x2E\xA7\xD9\x0B\x0a", 5), OXLO_PROTOCOL_SYNCTHING, 0},
        {"Syncthing: wrong magic", 21027, OXLO_L4_UDP, std::string("\x2E\xA7\xD9\x0C\x0a", 5), 0, OXLO_PROTOCOL_SYNCTHING},
        {"Nano keepalive", 7075, OXLO_L4_TCP, std::string("RC\x14\x13\x12\x02", 6) + std::string(40, '\0'), OXLO_PROTOCOL_NANO, 0},
        {"Nano: old protocol", 7075, OXLO_L4_TCP, std::string("RC\x14\x10\x12\x02", 6) + std::string(40, '\0'), 0, OXLO_PROTOCOL_NANO},
        // A uTP SYN header without a connection id, which the tests by type
        // refuse, its timestamp read as seconds: within a day of the
        // packet's time (1,000 s here) or not.
        {"uTP header, timestamp near the packet's time", 51413, OXLO_L4_UDP,
         std::string("\x41\x00\x00\x00\x00\x00\x03\xE8\x00\x10\x00\x00\x00\x00\x00\x00\x00\x01\x02\x00", 20) +
             std::string(12, 'u'),
         OXLO_PROTOCOL_BITTORRENT, 0},
        {"uTP header, timestamp two days off", 51413, OXLO_L4_UDP,
         std::string("\x41\x00\x00\x00\x00\x03\x0D\x40\x00\x10\x00\x00\x00\x00\x00\x00\x00\x01\x02\x00", 20) +
             std::string(12, 'u'),
         0, OXLO_PROTOCOL_BITTORRENT},
        {"uTP header, byte 18 above 5", 51413, OXLO_L4_UDP,
         std::string("\x41\x00\x00\x00\x00\x00\x03\xE8\x00\x10\x00\x00\x00\x00\x00\x00\x00\x01\x06\x00", 20) +
             std::string(12, 'u'),
         0, OXLO_PROTOCOL_BITTORRENT},
    };
    for (const one &c : cases) {
        kit::conversation conv(m, c.port, c.l4);
        if (c.l4 == OXLO_L4_TCP)
            conv.handshake();
        conv.client(c.payload);
        if (c.expected)
            EXPECT_EQ(conv.app(), c.expected) << c.what;
        else
            EXPECT_NE(conv.app(), c.near_miss_of) << c.what;
    }
}

// Hamachi over UDP: each side records its (session, sequence) pair and
// repeats it; a side that sends another pair gives the flow up, also
// while the other side's pair is still to come.
TEST_F(P2p, hamachi_udp_sides_repeat_their_pair)
{
    auto datagram = [](uint32_t session, uint16_t sequence) {
        std::string d = {char(session >> 24), char(session >> 16), char(session >> 8), char(session), 0, 0, 0x01, 0x00,
                         char(sequence >> 8), char(sequence)};
        return d + std::string(50, 'h');
    };
    const std::string a = datagram(0x11223344, 7), b = datagram(0x55667788, 9);
    const struct {
        const char *what;
        std::vector<std::pair<bool, std::string>> packets; // from the client, payload
        bool hamachi;
    } cases[] = {
        {"both pairs, then a repeat", {{true, a}, {false, b}, {true, a}}, true},
        {"a repeat before the answer waits", {{true, a}, {true, a}, {false, b}, {false, b}}, true},
        {"the client changes its pair", {{true, a}, {false, b}, {true, datagram(0x11223344, 8)}, {true, a}}, false},
        {"another pair before the answer", {{true, a}, {true, datagram(0x99999999, 7)}, {false, b}, {true, a}}, false},
        {"the answer repeats the client's session", {{true, a}, {false, datagram(0x11223344, 9)}, {true, a}}, false},
    };
    for (const auto &k : cases) {
        kit::conversation c(m, 17771, OXLO_L4_UDP);
        for (const auto &[from_client, payload] : k.packets)
            from_client ? c.client(payload) : c.server(payload);
        EXPECT_EQ(c.app() == OXLO_PROTOCOL_HAMACHI, k.hamachi) << k.what << " (app " << c.app() << ")";
    }
}

} // namespace
