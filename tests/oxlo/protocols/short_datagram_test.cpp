// Dissectors that declare a shortest first datagram, or the first bytes of
// one they read on, are not called on a flow's shorter first datagram or on
// one that opens with another byte: the engine sets their exclusion itself.
// A declaration that is too long or too narrow would drop real matches
// silently, so every declared dissector is run alone on such first
// datagrams (lengths, bytes of several kinds, the ports its routine tests)
// once called and once skipped: it must exclude itself when called, and the
// flow must come out the same both ways.
#include "dissector_kit.h"
#include "oxlo_protocol_ids.h"

#include <algorithm>
#include <cstdio>
#include <vector>

extern "C" {
#define OXLO_DISSECTOR(file)
#define OXLO_DISSECTOR_SHORTEST(file) extern const uint16_t oxlo_dissector_shortest_##file;
#define OXLO_DISSECTOR_OPENS(file)    extern const oxlo_byte_set oxlo_dissector_opening_##file;
#define OXLO_DISSECTOR_SHORTEST_OPENS(file)                                                                            \
    OXLO_DISSECTOR_SHORTEST(file)                                                                                      \
    OXLO_DISSECTOR_OPENS(file)
#define OXLO_DISSECTOR_TODO(file)
#include "protocols/oxlo_dissector_list.def"
#undef OXLO_DISSECTOR
#undef OXLO_DISSECTOR_SHORTEST
#undef OXLO_DISSECTOR_OPENS
#undef OXLO_DISSECTOR_SHORTEST_OPENS
#undef OXLO_DISSECTOR_TODO
}

namespace {

struct declared {
    const char *file;
    uint16_t shortest;
};

const declared declarations[] = {
#define OXLO_DISSECTOR(file)
#define OXLO_DISSECTOR_SHORTEST(file) {#file, oxlo_dissector_shortest_##file},
#define OXLO_DISSECTOR_TODO(file)
#include "protocols/oxlo_dissector_list.def"
#undef OXLO_DISSECTOR
#undef OXLO_DISSECTOR_SHORTEST
#undef OXLO_DISSECTOR_TODO
};

struct opening {
    const char *file;
    const oxlo_byte_set *bytes;
};

const opening openings[] = {
#define OXLO_DISSECTOR(file)
#define OXLO_DISSECTOR_SHORTEST(file)
#define OXLO_DISSECTOR_OPENS(file)          {#file, &oxlo_dissector_opening_##file},
#define OXLO_DISSECTOR_SHORTEST_OPENS(file) OXLO_DISSECTOR_OPENS(file)
#define OXLO_DISSECTOR_TODO(file)
#include "protocols/oxlo_dissector_list.def"
#undef OXLO_DISSECTOR
#undef OXLO_DISSECTOR_SHORTEST
#undef OXLO_DISSECTOR_OPENS
#undef OXLO_DISSECTOR_SHORTEST_OPENS
#undef OXLO_DISSECTOR_TODO
};

// The flow's bytes with its out-of-line blocks' addresses left out and
// their contents in.
std::string flat(const oxlo_flow_state *f)
{
    oxlo_flow_state c;
    std::memcpy(&c, f, sizeof(c));
    c.texts = nullptr;
    c.track_payload = nullptr;
    c.dstates = nullptr;
    c.tcp = nullptr;  // datagram flows never make one: its presence is compared below
    std::string out(reinterpret_cast<const char *>(&c), sizeof(c));
    out += std::string("|host:") + oxlo_flow_host(f) + "|dstates:" + (f->dstates ? "1" : "0") +
           "|tcp:" + (f->tcp ? "1" : "0");
    if (f->track_payload)
        out.append(reinterpret_cast<const char *>(f->track_payload), f->track_payload_length);
    char messages[2048];
    const char *text = oxlo_flow_risk_messages_text(f, messages, sizeof(messages), 0);
    out += text ? text : "";
    return out;
}

// Payload bytes of the given kind: 0 zeros, 1 0xFF, 2 ASCII text, 3 and up
// pseudo-random (seeded by the kind and the length).
std::string payload(int kind, size_t length)
{
    std::string p(length, '\0');
    uint32_t seed = uint32_t(kind * 7919 + length * 104729 + 1);
    for (size_t i = 0; i < length; i++) {
        seed = seed * 1103515245u + 12345u;
        p[i] = kind == 0 ? '\0' : kind == 1 ? char(0xFF) : kind == 2 ? "<tivoconnect=M-SEARCH * \r\n"[i % 26]
                                                                     : char(seed >> 16);
    }
    return p;
}

struct short_datagram : kit::engine {
    // Only the one dissector, registered as the engine registers it.
    bool alone(const char *file)
    {
        oxlo_module_free(m);
        m = oxlo_module_new(nullptr);
        if (!m || oxlo_finalize_initialization(m) != 0 || oxlo_dissectors_init(m) != 0)
            return false;
        forget_builtin_dissectors();
        return oxlo_dissector_register_builtin(m, file) == 0 && m->det.dissector_count == 1 &&
               oxlo_dissectors_finish(m) == 0;
    }
};

// One test per declared dissector, so that each sweep is short and a slow
// machine runs them side by side.
struct short_datagram_declared : short_datagram, ::testing::WithParamInterface<declared> {};

TEST(short_datagram_list, some_dissectors_declare_a_shortest_datagram)
{
    EXPECT_GT(sizeof(declarations) / sizeof(declarations[0]), 0u);
}

TEST_P(short_datagram_declared, excludes_itself_only_below_its_shortest)
{
    const declared &d = GetParam();
    // Ports the declared routines test, and one none of them does.
    const uint16_t ports[] = {9999, 53, 67, 68, 161, 319, 320, 500, 514, 902, 1119, 1719, 1900, 2049,
                              2055, 2222, 3222, 3544, 3702, 3784, 3785, 4500, 4569, 5353, 5355, 6000, 6343, 8116,
                              8805, 9600, 11211, 17500, 51820};
    ASSERT_TRUE(alone(d.file));
    ASSERT_GT(d.shortest, 1u);
    EXPECT_EQ(m->det.kits[0].shortest_first, d.shortest);
    for (size_t length = 1; length < d.shortest; length++) {
        for (int kind = 0; kind < 6; kind++) {
            for (uint16_t port : ports) {
                for (bool from_client : {true, false}) {
                    const std::string p = payload(kind, length);
                    m->det.call_every_dissector = 1;
                    kit::conversation called(m, port, OXLO_L4_UDP, uint16_t(port == 9999 ? 40000 : port));
                    from_client ? called.client(p) : called.server(p);
                    m->det.call_every_dissector = 0;
                    kit::conversation skipped(m, port, OXLO_L4_UDP, uint16_t(port == 9999 ? 40000 : port));
                    from_client ? skipped.client(p) : skipped.server(p);
                    const std::string where = "length " + std::to_string(length) + " kind " +
                                              std::to_string(kind) + " port " + std::to_string(port);
                    ASSERT_TRUE(oxlo_flow_dissector_excluded(called.f, 0)) << where;
                    ASSERT_EQ(called.app(), 0) << where;
                    ASSERT_EQ(flat(called.f), flat(skipped.f)) << where;
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(each, short_datagram_declared, ::testing::ValuesIn(declarations),
                         [](const ::testing::TestParamInfo<declared> &i) { return std::string(i.param.file); });

struct opening_declared : short_datagram, ::testing::WithParamInterface<opening> {
    // The ports the routine's protocols expect (either transport), and
    // ports some declared routines test besides.
    std::vector<uint16_t> ports_to_try()
    {
        std::vector<uint16_t> ports = {9999, 53, 443, 8080, 10000, 61088};
        for (uint32_t id = 0; id < 0xFFFF; id++) {
            const oxlo_proto_defaults *p = oxlo_proto_defaults_get(m, uint16_t(id));
            if (!p)
                break;
            if (p->dissector_index != 0)
                continue;
            for (const default_port_range *ranges : {p->udp_default_ports, p->tcp_default_ports})
                for (int r = 0; r < OXLO_DEFAULT_PORT_RANGES; r++)
                    for (uint16_t port : {ranges[r].low, ranges[r].high})
                        if (port && std::find(ports.begin(), ports.end(), port) == ports.end())
                            ports.push_back(port);
        }
        return ports;
    }
};

TEST_P(opening_declared, excludes_itself_on_any_other_first_byte)
{
    const opening &o = GetParam();
    ASSERT_TRUE(alone(o.file));
    ASSERT_TRUE(m->det.kits[0].has_opening);
    const size_t shortest = m->det.kits[0].shortest_first > 1 ? m->det.kits[0].shortest_first : 1;
    // Lengths at and just above the shortest, and those at which some
    // routines change their reading.
    std::vector<size_t> lengths = {shortest, shortest + 1};
    for (size_t length : {5, 8, 12, 25, 40, 100, 1300})
        if (length > shortest + 1)
            lengths.push_back(length);
    const std::vector<uint16_t> ports = ports_to_try();
    size_t tried = 0;
    for (unsigned first = 0; first < 256; first++) {
        if (oxlo_byte_set_has(o.bytes, uint8_t(first)))
            continue;
        for (size_t length : lengths) {
            for (int kind = 0; kind < 6; kind++) {
                std::string p = payload(kind, length);
                p[0] = char(first);
                for (uint16_t port : ports) {
                    for (bool from_client : {true, false}) {
                        const uint16_t client_port = uint16_t(port == 9999 ? 40000 : port);
                        const bool v6 = (first + length) % 2 != 0; // both versions, by turns
                        m->det.call_every_dissector = 1;
                        kit::conversation called(m, port, OXLO_L4_UDP, client_port, v6);
                        from_client ? called.client(p) : called.server(p);
                        m->det.call_every_dissector = 0;
                        kit::conversation skipped(m, port, OXLO_L4_UDP, client_port, v6);
                        from_client ? skipped.client(p) : skipped.server(p);
                        const std::string where = "first byte " + std::to_string(first) + " length " +
                                                  std::to_string(length) + " kind " + std::to_string(kind) + " port " +
                                                  std::to_string(port) + (v6 ? " IPv6" : "");
                        ASSERT_TRUE(oxlo_flow_dissector_excluded(called.f, 0)) << where;
                        ASSERT_EQ(called.app(), 0) << where;
                        ASSERT_EQ(flat(called.f), flat(skipped.f)) << where;
                        tried++;
                    }
                }
            }
        }
    }
    EXPECT_GT(tried, 0u);
}

INSTANTIATE_TEST_SUITE_P(each, opening_declared, ::testing::ValuesIn(openings),
                         [](const ::testing::TestParamInfo<opening> &i) { return std::string(i.param.file); });

// The walk over a first datagram visits only the entries that do not
// decline it and sets the others' exclusions in between: every flow must
// come out of it as out of the walk over every entry, with every
// dissector registered (random, zero and text datagrams of many lengths
// and first bytes, on ports that some routines test, over IPv4 and IPv6).
TEST_F(short_datagram, the_walk_past_declining_entries_ends_as_the_walk_over_each)
{
    ASSERT_TRUE(m->det.udp_walk_ready);
    const uint16_t ports[] = {9999, 53, 123, 161, 443, 1812, 3478, 4789, 5060, 5683, 8080, 10000, 27015};
    // (Run one after the other on the same tuple: what some dissectors
    // remember of an address or port is there for both, or for neither.)
    auto run = [&](bool each, uint16_t port, const std::string &p, bool from_client, bool v6, uint32_t *dissector) {
        m->det.udp_walk_ready = each ? 0 : 1;
        kit::conversation c(m, port, OXLO_L4_UDP, uint16_t(port == 9999 ? 40000 : port), v6);
        from_client ? c.client(p) : c.server(p);
        m->det.udp_walk_ready = 1;
        *dissector = m->det.current_dissector;
        return flat(c.f);
    };
    for (unsigned first = 0; first < 256; first++)
        for (size_t length : {1, 2, 3, 4, 5, 8, 12, 20, 40, 100, 300})
            for (int kind : {0, 1, 2, 3})
                for (uint16_t port : ports) {
                    std::string p = payload(kind, length);
                    p[0] = char(first);
                    const bool from_client = (first + length) % 3 != 0;
                    const bool v6 = (first + port) % 2 != 0;
                    uint32_t last_each = 0, last_past = 0;
                    const std::string each = run(true, port, p, from_client, v6, &last_each);
                    const std::string past = run(false, port, p, from_client, v6, &last_past);
                    const std::string where = "first byte " + std::to_string(first) + " length " +
                                              std::to_string(length) + " kind " + std::to_string(kind) + " port " +
                                              std::to_string(port) + (v6 ? " IPv6" : "");
                    ASSERT_EQ(each, past) << where;
                    ASSERT_EQ(last_each, last_past) << where;
                }
}

// A first byte inside the opening still reaches the routine: a datagram of
// the protocol is named, and with its first byte changed it is not.
TEST_F(short_datagram, a_datagram_that_opens_with_a_declared_byte_is_still_read)
{
    ASSERT_TRUE(alone("bacnet"));
    ASSERT_TRUE(m->det.kits[0].has_opening);
    const std::string message("\x81\x0a\x00\x08\x01\x00\x10\x08", 8); // BVLC unicast, whole length
    kit::conversation c(m, 47808, OXLO_L4_UDP, 47808);
    c.client(message);
    EXPECT_EQ(c.app(), OXLO_PROTOCOL_BACNET);
    std::string other = message;
    other[0] = '\x82';
    kit::conversation d(m, 47808, OXLO_L4_UDP, 47808);
    d.client(other);
    EXPECT_EQ(d.app(), 0);
    EXPECT_TRUE(oxlo_flow_dissector_excluded(d.f, 0));
}

// At and above the declared length the routine is called again: a datagram
// of the protocol that is just long enough still gets its name.
TEST_F(short_datagram, a_datagram_of_the_declared_length_is_still_read)
{
    ASSERT_TRUE(alone("syslog"));
    const std::string line = "<34>Oct 11 22:14:15 x"; // 21 bytes, syslog's shortest
    ASSERT_EQ(line.size(), m->det.kits[0].shortest_first);
    kit::conversation c(m, 514, OXLO_L4_UDP, 40000);
    c.client(line);
    EXPECT_EQ(c.app(), OXLO_PROTOCOL_SYSLOG);
    kit::conversation shorter(m, 514, OXLO_L4_UDP, 40001);
    shorter.client(line.substr(0, line.size() - 1));
    EXPECT_EQ(shorter.app(), 0);
    EXPECT_TRUE(oxlo_flow_dissector_excluded(shorter.f, 0));
}

// Names every datagram for the dissector it replaced.
void takes_any(oxlo_module *m, oxlo_flow_state *f)
{
    oxlo_dissector_classify(m, f, m->det.dissectors[0].first_protocol, OXLO_PROTOCOL_UNKNOWN);
}

// A routine that takes over a declared dissector's protocol is called on
// every datagram: the declaration was the replaced routine's.
TEST_F(short_datagram, a_replacing_routine_drops_the_declaration)
{
    ASSERT_EQ(oxlo_dissectors_init(m), 0);
    forget_builtin_dissectors();
    ASSERT_EQ(oxlo_dissector_register_builtin(m, "syslog"), 0);
    ASSERT_GT(m->det.kits[0].shortest_first, 5u);
    ASSERT_EQ(oxlo_dissector_add("Any", m, takes_any, m->det.dissectors[0].selection, 1, int(OXLO_PROTOCOL_SYSLOG)),
              0);
    ASSERT_EQ(oxlo_dissectors_finish(m), 0);
    EXPECT_EQ(m->det.kits[0].shortest_first, 0u);
    kit::conversation c(m, 9999, OXLO_L4_UDP, 40000);
    c.client("short");
    EXPECT_EQ(c.app(), OXLO_PROTOCOL_SYSLOG);
}

TEST_F(short_datagram, a_replacing_routine_drops_the_opening_bytes)
{
    ASSERT_EQ(oxlo_dissectors_init(m), 0);
    forget_builtin_dissectors();
    ASSERT_EQ(oxlo_dissector_register_builtin(m, "bacnet"), 0);
    ASSERT_TRUE(m->det.kits[0].has_opening);
    ASSERT_EQ(oxlo_dissector_add("Any", m, takes_any, m->det.dissectors[0].selection, 1, int(OXLO_PROTOCOL_BACNET)), 0);
    EXPECT_FALSE(m->det.kits[0].has_opening);
    ASSERT_EQ(oxlo_dissectors_finish(m), 0);
    kit::conversation c(m, 9999, OXLO_L4_UDP, 40000);
    c.client("not a BVLC header");
    EXPECT_EQ(c.app(), OXLO_PROTOCOL_BACNET);
}

} // namespace
