/*
 * Checks the host-name automaton, the address-rule and prefix-tree lookups, and a set of small
 * matching helpers. Most cases build a module through ModuleGuard, add host patterns or address
 * rules, finalize where the automaton must be compiled, then query it and compare the protocol id
 * that comes back. Host patterns match on whole labels, the pattern with more labels wins, and a
 * repeated pattern keeps its first id. Private IPv4 addresses answer only once a custom protocol
 * exists, so some cases parse a custom rule line before the lookup. Table-driven cases put the
 * failing input in the assertion message.
 */
#include "list_fixture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "oxlo_hosts.h"
#include "oxlo_private.h"
#include "oxlo_risk_ids.h"
#include "oxlo_protocol_ids.h"
#include "oxlo_risks.h"

namespace {

using namespace list_test;

// Lets a case write an IPv6 literal inline. A parse failure is a non-fatal expectation that names
// the text. The 16 bytes are in network order, which is how the by_ipv6 lookups take them.
struct Ipv6 {
    uint8_t b[16];
    explicit Ipv6(const char *text) { EXPECT_EQ(inet_pton(AF_INET6, text, b), 1) << text; }
};

// The lookups take ports in network byte order, so 443 is passed as htons(443). A literal 0 is the
// same in either order.
uint16_t port(uint16_t p) { return htons(p); }

// Four short aliases for real protocol ids keep the case tables compact. Their values are only
// compared.
constexpr uint16_t P_A = OXLO_PROTOCOL_HTTP, P_B = OXLO_PROTOCOL_DNS, P_C = OXLO_PROTOCOL_TLS, P_D = OXLO_PROTOCOL_TWITTER;

TEST(HostMatch, label_boundaries_levels_and_case)
{
    ModuleGuard g;
    ASSERT_NE(g.m, nullptr);
    oxlo_automaton *a = g.m->host_automaton;
    // Every add passes the same trailing arguments; only the pattern text and the protocol id
    // change.
    ASSERT_EQ(oxlo_host_pattern_add(a, "example.com", P_A, 5, 2, 0), 0);
    ASSERT_EQ(oxlo_host_pattern_add(a, "cdn.example.com", P_B, 5, 2, 0), 0);
    ASSERT_EQ(oxlo_host_pattern_add(a, "b.sample.", P_C, 5, 2, 0), 0);
    // The repeated add still returns 0, but "example.com" goes on answering P_A in the table
    // below.
    ASSERT_EQ(oxlo_host_pattern_add(a, "example.com", P_D, 5, 2, 0), 0) << "duplicate keeps the first";
    // Finalization compiles the added patterns, and oxlo_host_match relies on it.
    ASSERT_EQ(oxlo_finalize_initialization(g.m), 0);

    // The value in expected is checked both as the return value and as the protocol_id written to
    // the result, with 0 meaning no match. "badexample.com" and "example.com.evil" fail because a
    // match must start on a label boundary and end at the end of the host. "xcdn.example.com"
    // falls back to the two-label pattern because "xcdn" is not the label "cdn".
    struct Case {
        const char *host;
        int expected;
    } cases[] = {
        {"example.com", P_A},
        {"a.example.com", P_A},
        {"a.b.example.com", P_A},
        {"WWW.EXAMPLE.COM", P_A},
        {"example.com.evil", 0},
        {"badexample.com", 0},
        {"myexample.com", 0},
        {"example.co", 0},
        {"cdn.example.com", P_B},
        {"a.cdn.example.com", P_B},        /* level 3 beats level 2 */
        {"xcdn.example.com", P_A},
        {"b.sample.org", P_C},             /* trailing '.': matched from the start */
        {"ab.sample.org", 0},
    };
    for (const Case &c : cases) {
        // The result is zeroed so that a miss can be checked as protocol_id 0 rather than as
        // leftover data.
        oxlo_host_match_result r{};
        EXPECT_EQ(oxlo_host_match(g.m, c.host, strlen(c.host), &r), c.expected) << c.host;
        EXPECT_EQ(r.protocol_id, c.expected) << c.host;
    }
    // Both a null module and a zero length give 0, and neither touches the null result pointer.
    EXPECT_EQ(oxlo_host_match(nullptr, "example.com", 11, nullptr), 0);
    EXPECT_EQ(oxlo_host_match(g.m, "example.com", 0, nullptr), 0);
}

TEST(HostMatch, pattern_levels_and_flags)
{
    // The level is the number of labels; a leading or trailing dot does not count. An empty label
    // ("a..b") or a hyphen right after a dot ("a.-b") gives 0, while a leading hyphen ("-cdn.net")
    // still counts as 2.
    struct Case {
        const char *pattern;
        int level;
    } cases[] = {
        {"example.com", 2}, {".example.com", 2}, {"example.com.", 2}, {"a.b.example.com", 4},
        {"com", 1},         {"a..b", 0},         {"a.-b", 0},         {"-cdn.net", 2},
    };
    for (const Case &c : cases)
        EXPECT_EQ(oxlo_host_pattern_level(c.pattern), c.level) << c.pattern;

    // This uses a bare domain automaton rather than a module, so the flags stored with each
    // pattern can be read back by walking its nodes.
    oxlo_automaton *a = oxlo_automaton_new_domain();
    ASSERT_NE(a, nullptr);
    // An empty pattern and a null pattern are both refused with -2, before anything is stored.
    EXPECT_EQ(oxlo_host_pattern_add(a, "", 1, 0, 0, 0), -2);
    EXPECT_EQ(oxlo_host_pattern_add(a, nullptr, 1, 0, 0, 0), -2);
    EXPECT_EQ(oxlo_host_pattern_add(a, "tail-", 3, 0, 0, 0), 0);
    EXPECT_EQ(oxlo_host_pattern_add(a, "x.org", 4, 0, 0, 0), 0);
    // The array is indexed by protocol id, so the ids used here (3 and 4) must stay below its 5
    // entries.
    uint8_t flags[5] = {};
    // The walk visits every node. The callback copies the flags of each pattern stored at that
    // node into the slot for its id, skipping entries marked inherited, and returns 0 so the walk
    // goes on.
    automaton_walk(
        a,
        [](oxlo_automaton *, automaton_node *n, uint16_t, void *user) {
            auto *f = static_cast<uint8_t *>(user);
            for (uint16_t i = 0; n->patterns && i < n->patterns->count; i++)
                if (!n->patterns->entries[i].inherited)
                    f[n->patterns->entries[i].data.id] = n->patterns->entries[i].data.flags;
            return 0;
        },
        nullptr, flags);
    EXPECT_EQ(flags[3], 0) << "ends in '-': not anchored, no dot";
    EXPECT_EQ(flags[4], OXLO_HOST_PATTERN_END_ANCHORED | OXLO_HOST_PATTERN_HAS_DOT);
    oxlo_automaton_free(a);
}

TEST(HostMatch, plain_automaton_values)
{
    // Unlike the domain automaton, the plain one finds a value anywhere inside the text, with no
    // label boundaries.
    oxlo_automaton *a = oxlo_automaton_new_plain();
    ASSERT_NE(a, nullptr);
    // Return codes: 0 for a new value, -2 for a string already present, -1 when there is no
    // automaton.
    EXPECT_EQ(oxlo_automaton_add_value(a, "needle", 42), 0);
    EXPECT_EQ(oxlo_automaton_add_value(a, "needle", 43), -2) << "a duplicate";
    EXPECT_EQ(oxlo_automaton_add_value(nullptr, "needle", 43), -1) << "no automaton is no duplicate";
    EXPECT_EQ(oxlo_automaton_add(a, "other"), 0);
    // Before finalization a match returns -1. After it, a match returns the stored value (42), 0
    // when nothing is found, and -2 for an empty text.
    EXPECT_EQ(oxlo_automaton_match(a, "haystack needle"), -1) << "not finalized";
    ASSERT_EQ(oxlo_automaton_finalize(a), 0);
    EXPECT_EQ(oxlo_automaton_match(a, "haystack needle"), 42);
    EXPECT_EQ(oxlo_automaton_match(a, "nothing"), 0);
    EXPECT_EQ(oxlo_automaton_match(a, ""), -2);
    // The id starts at 9 so the checks show that match_id overwrites it: 1 on the hit for "other",
    // which was added without a value, and 0 on the miss that returns -1.
    uint32_t id = 9;
    EXPECT_EQ(oxlo_automaton_match_id(a, "other", 5, &id), 0);
    EXPECT_EQ(id, 1u);
    EXPECT_EQ(oxlo_automaton_match_id(a, "zzz", 3, &id), -1);
    EXPECT_EQ(id, 0u);
    // n_search counts the searches made on the automaton, so the finalized calls above must give
    // at least four.
    automaton_stats st{};
    EXPECT_EQ(oxlo_automaton_stats(a, &st), 0);
    EXPECT_GE(st.n_search, 4u);
    oxlo_automaton_free(a);
}

TEST(AddressMatch, port_rules_fill_two_entries_then_the_list)
{
    ModuleGuard g;
    char r1[] = "1.2.3.4:443", r2[] = "1.2.3.4:80", r3[] = "1.2.3.4";
    ASSERT_EQ(oxlo_add_address_rule(g.m, r1, P_A, 0), 0);
    ASSERT_EQ(oxlo_add_address_rule(g.m, r2, P_B, 0), 0);
    ASSERT_EQ(oxlo_add_address_rule(g.m, r3, P_C, 0), 0);
    const uint32_t a = ipv4("1.2.3.4");
    // Ports 443 and 80 hit their own rules. Port 22 misses even though a port-less rule exists,
    // while port 0 falls back to that rule (P_C). The port-less lookup returns P_A, the first rule
    // added for the address.
    EXPECT_EQ(oxlo_protocol_by_ipv4_port(g.m, a, port(443)), P_A);
    EXPECT_EQ(oxlo_protocol_by_ipv4_port(g.m, a, port(80)), P_B);
    EXPECT_EQ(oxlo_protocol_by_ipv4_port(g.m, a, port(22)), 0);
    EXPECT_EQ(oxlo_protocol_by_ipv4_port(g.m, a, 0), P_C);
    EXPECT_EQ(oxlo_protocol_by_ipv4(g.m, a), P_A);
    EXPECT_EQ(oxlo_protocol_by_ipv4(g.m, ipv4("1.2.3.5")), 0);
}

TEST(AddressMatch, rule_forms_and_family_from_the_text)
{
    ModuleGuard g;
    // The ipv6 field is the flag passed to add_address_rule, and rc is the expected return code. A
    // bracketed form is read as IPv6 even when the flag is 0.
    struct Case {
        const char *spec;
        int ipv6;
        int rc;
    } cases[] = {
        {"10.20.0.0/16", 0, 0},
        {"10.30.0.0/99", 0, 0},            /* bad length: the address alone */
        {"10.40.0.0/24:8080", 0, 0},
        {"[2001:db8:1::1]:53", 0, 0},
        {"[2001:db8:2::]/48:443", 0, 0},
        {"2001:db8::/32", 1, 0},
        {"::/0", 1, 0},
        {"1.2.3.4:99999", 0, -1},
        {"1.2.3.4:abc", 0, -1},
        {"[2001:db8::1", 0, -1},
        {"localhost:8080", 0, 0},          /* a name, resolved from the hosts file */
        {"", 0, -1},
    };
    // Ids start at 200 and rise by one for every case, rejected ones included, so each id asserted
    // below is 200 plus the case's index. For example, "::/0" is index 6, giving 206, and
    // "localhost:8080" is index 10, giving 210.
    uint16_t id = 200;
    for (const Case &c : cases) {
        char buf[64];
        // The rule text is copied into a local writable buffer, because add_address_rule takes
        // non-const text.
        snprintf(buf, sizeof(buf), "%s", c.spec);
        EXPECT_EQ(oxlo_add_address_rule(g.m, buf, id++, c.ipv6), c.rc) << c.spec;
    }
    /* ::/0 is IPv6: it catches every IPv6 address and no IPv4 one. */
    EXPECT_EQ(oxlo_protocol_by_ipv6(g.m, Ipv6("2600::1").b), 206);
    // This address falls only under 2001:db8::/32 (205), since it lies outside the /48 rule.
    EXPECT_EQ(oxlo_protocol_by_ipv6(g.m, Ipv6("2001:db8:ffff::1").b), 205);
    // The rule written with port 53 also answers a port-less lookup.
    EXPECT_EQ(oxlo_protocol_by_ipv6(g.m, Ipv6("2001:db8:1::1").b), 203);
    // The /48 rule carries port 443, so only that port matches and port 80 gives 0.
    EXPECT_EQ(oxlo_protocol_by_ipv6_port(g.m, Ipv6("2001:db8:2::9").b, port(443)), 204);
    EXPECT_EQ(oxlo_protocol_by_ipv6_port(g.m, Ipv6("2001:db8:2::9").b, port(80)), 0);
    EXPECT_EQ(oxlo_protocol_by_ipv4(g.m, ipv4("8.8.8.8")), 0);
    EXPECT_EQ(oxlo_protocol_by_ipv4_port(g.m, ipv4("10.40.0.7"), port(8080)), 0)
        << "private addresses are not looked up without custom protocols";
    char custom[] = "tcp:1@Anything";
    custom_rule_line_parse(g.m, custom);
    EXPECT_EQ(oxlo_protocol_by_ipv4_port(g.m, ipv4("127.0.0.1"), port(8080)), 210);
    char null_pair[] = "1.1.1.1";
    // A null module is refused with -1.
    EXPECT_EQ(oxlo_add_address_rule(nullptr, null_pair, 1, 0), -1);
}

TEST(AddressMatch, private_addresses_looked_up_once_a_custom_protocol_exists)
{
    ModuleGuard g;
    char rule[] = "192.168.1.0/24";
    ASSERT_EQ(oxlo_add_address_rule(g.m, rule, P_A, 0), 0);
    // Before the custom line, the private address gives 0 even though its rule is loaded.
    EXPECT_EQ(oxlo_protocol_by_ipv4(g.m, ipv4("192.168.1.1")), 0);
    char line[] = "tcp:9999@LocalThing";
    custom_rule_line_parse(g.m, line);
    EXPECT_EQ(oxlo_protocol_by_ipv4(g.m, ipv4("192.168.1.1")), P_A);

    EXPECT_EQ(oxlo_ipv4_is_public(0x0A010203u), 0);
    EXPECT_EQ(oxlo_ipv4_is_public(0xAC1F0001u), 0);
    EXPECT_EQ(oxlo_ipv4_is_public(0xAC200001u), 1);
    EXPECT_EQ(oxlo_ipv4_is_public(0xE0000001u), 0);
    EXPECT_EQ(oxlo_ipv4_is_public(0x08080808u), 1);
}

TEST(AddressMatch, tree_pair_insert_and_match)
{
    oxlo_tree_pair *pair = oxlo_tree_pair_new();
    ASSERT_NE(pair, nullptr);
    oxlo_ip_address a{};
    // oxlo_parse_ip_address returns the address family, 4 or 6, or -1 on failure.
    ASSERT_EQ(oxlo_parse_ip_address("10.0.0.0", &a), 4);
    int tag1 = 1, tag2 = 2;
    EXPECT_EQ(oxlo_tree_pair_insert(pair, &a, 8, &tag1), 0);
    EXPECT_EQ(oxlo_tree_pair_insert(pair, &a, 8, &tag1), -2);
    EXPECT_EQ(oxlo_tree_pair_insert(pair, &a, 16, &tag2), 0);
    EXPECT_EQ(oxlo_tree_pair_insert(pair, &a, 33, &tag2), -1);
    EXPECT_EQ(oxlo_tree_pair_insert(nullptr, &a, 8, &tag2), -4);
    void *out = nullptr;
    oxlo_ip_address q{};
    oxlo_parse_ip_address("10.0.9.9", &q);
    EXPECT_EQ(oxlo_tree_pair_match(pair, &q, &out), 0);
    EXPECT_EQ(out, &tag2);
    oxlo_parse_ip_address("10.9.9.9", &q);
    EXPECT_EQ(oxlo_tree_pair_match(pair, &q, &out), 0);
    EXPECT_EQ(out, &tag1);
    oxlo_parse_ip_address("11.0.0.1", &q);
    EXPECT_EQ(oxlo_tree_pair_match(pair, &q, &out), -1);
    oxlo_parse_ip_address("2001:db8::1", &q);
    // No IPv6 prefix was inserted, so an IPv6 query misses with -1.
    EXPECT_EQ(oxlo_tree_pair_match(pair, &q, &out), -1);
    oxlo_tree_pair_free(pair);
}

// Every one of the host-match lists reaches the host automaton: a name of
// the general list, of an operator's list and of the one-entry list.
TEST(HostMatch, every_list_is_loaded)
{
    ModuleGuard g;
    // Finalization loads the built-in host lists into the automaton, so no patterns are added by
    // hand here.
    ASSERT_EQ(oxlo_finalize_initialization(g.m), 0);
    struct list_case {
        const char *host;
        uint16_t id;
    } cases[] = {
        {"www.wikipedia.org", OXLO_PROTOCOL_WIKIPEDIA}, // general
        {"www.youtube.com", OXLO_PROTOCOL_YOUTUBE},     // Google's
        {"disk.yandex.ru", OXLO_PROTOCOL_YANDEXDISK},   // Yandex's
        {"www.torproject.org", OXLO_PROTOCOL_TOR},      // the one entry
        {"www.torproject.org.example", 0},              // a near miss
    };
    for (const list_case &c : cases) {
        oxlo_host_match_result r;
        // The result struct is left uninitialised here, because only the return value is checked.
        EXPECT_EQ(oxlo_host_match(g.m, c.host, strlen(c.host), &r), c.id) << c.host;
    }
}

// Where an operator's host sits under a wider domain of another entry,
// possibly in another list, the pattern with more labels wins whichever
// list was loaded first; the wider one still answers for the rest.
TEST(HostMatch, deeper_builtin_pattern_wins_across_lists)
{
    ModuleGuard g;
    ASSERT_EQ(oxlo_finalize_initialization(g.m), 0);
    // Each deeper host is paired with a sibling that only the wider pattern covers, so both the
    // winner and the fallback are checked.
    struct list_case {
        const char *host;
        uint16_t id;
    } cases[] = {
        {"music.apple.com", OXLO_PROTOCOL_APPLEITUNES},
        {"www.apple.com", OXLO_PROTOCOL_APPLE},
        {"outlook.live.com", OXLO_PROTOCOL_OUTLOOK},
        {"login.live.com", OXLO_PROTOCOL_MICROSOFT},
        {"steamcdn-a.akamaihd.net", OXLO_PROTOCOL_STEAM},           // Valve's list over the general one
        {"a1.akamaihd.net", OXLO_PROTOCOL_AKAMAI},
        {"1-courier.push-apple.com.akadns.net", OXLO_PROTOCOL_APPLEPUSH},
        {"a2.akadns.net", OXLO_PROTOCOL_AKAMAI},
        {"bucket.s3.eu-west-1.amazonaws.com", OXLO_PROTOCOL_AWS_S3},
        {"ec2-192-0-2-1.eu-west-1.compute.amazonaws.com", OXLO_PROTOCOL_AWS_EC2},
        {"sqs.eu-west-1.amazonaws.com", OXLO_PROTOCOL_AMAZONAWS},
        {"doh.opendns.com", OXLO_PROTOCOL_DOH_DOT},
        {"www.opendns.com", OXLO_PROTOCOL_OPENDNS},
        {"r3.o.lencr.org", OXLO_PROTOCOL_OCSP},
        {"0.debian.pool.ntp.org", OXLO_PROTOCOL_NTP},
    };
    for (const list_case &c : cases) {
        oxlo_host_match_result r;
        EXPECT_EQ(oxlo_host_match(g.m, c.host, strlen(c.host), &r), c.id) << c.host;
    }
}

// The module's second tree pair is there from the start, as its lookups
// expect: an entry put in it answers, an address outside it gives 0.
TEST(AddressMatch, second_pair_made_with_the_module)
{
    ModuleGuard g;
    // The lookups below read this pair directly, so it must exist straight after module creation,
    // without finalization.
    ASSERT_NE(g.m->hosts.protocols_by_ip_second, nullptr);
    const in_addr net{htonl(0xc6336400)}; // 198.51.100.0/24
    // The entry is added straight to the pair's IPv4 tree. The first u16pair slot's user_value is
    // the field the second-pair lookup returns.
    oxlo_patricia_node *n = oxlo_patricia_add_address(g.m->hosts.protocols_by_ip_second->v4, OXLO_PREFIX_FAMILY_IPV4,
                                                      &net, 24);
    ASSERT_NE(n, nullptr);
    n->value.u16pair[0].user_value = OXLO_PROTOCOL_GOOGLE;
    in6_addr net6{};
    inet_pton(AF_INET6, "2001:db8::", &net6);
    n = oxlo_patricia_add_address(g.m->hosts.protocols_by_ip_second->v6, OXLO_PREFIX_FAMILY_IPV6, &net6, 32);
    ASSERT_NE(n, nullptr);
    n->value.u16pair[0].user_value = OXLO_PROTOCOL_NETFLIX;
    struct second_case {
        const char *address;
        uint16_t id;
    } cases[] = {
        {"198.51.100.7", OXLO_PROTOCOL_GOOGLE}, {"198.51.101.7", 0},
        {"2001:db8::1", OXLO_PROTOCOL_NETFLIX}, {"2001:db9::1", 0},
    };
    for (const second_case &c : cases) {
        in6_addr a6{};
        in_addr a4{};
        // Which lookup runs depends on which inet_pton call succeeds. s_addr is passed unchanged,
        // in network order.
        if (inet_pton(AF_INET, c.address, &a4) == 1)
            EXPECT_EQ(oxlo_second_pair_by_ipv4(g.m, a4.s_addr), c.id) << c.address;
        else if (inet_pton(AF_INET6, c.address, &a6) == 1)
            EXPECT_EQ(oxlo_second_pair_by_ipv6(g.m, a6.s6_addr), c.id) << c.address;
        else
            ADD_FAILURE() << c.address;
    }
}

TEST(AddressMatch, address_texts)
{
    oxlo_ip_address a{};
    char buf[64];
    // The return value is the family, and the text function writes the address back in its usual
    // form.
    EXPECT_EQ(oxlo_parse_ip_address("192.0.2.1", &a), 4);
    EXPECT_EQ(oxlo_ip_address_is_ipv6(&a), 0);
    EXPECT_STREQ(oxlo_ip_address_text(&a, buf, sizeof(buf)), "192.0.2.1");
    EXPECT_EQ(oxlo_parse_ip_address("2001:db8::1", &a), 6);
    EXPECT_EQ(oxlo_ip_address_is_ipv6(&a), 1);
    EXPECT_STREQ(oxlo_ip_address_text(&a, buf, sizeof(buf)), "2001:db8::1");
    EXPECT_EQ(oxlo_parse_ip_address("300.1.1.1", &a), -1);
    EXPECT_EQ(oxlo_parse_ip_address("zz", &a), -1);
    char tiny[4];
    // After the failed parses the address reads as an all-zero IPv4 address. A 4-byte buffer then
    // keeps only three characters of its text plus the terminator.
    EXPECT_STREQ(oxlo_ip_address_text(&a, tiny, sizeof(tiny)), "0.0");
}

TEST(AddressMatch, built_in_lists_load_at_finalization)
{
    ModuleGuard g;
    // The built-in address lists are loaded during finalization, so these lookups need no rules
    // added by hand.
    ASSERT_EQ(oxlo_finalize_initialization(g.m), 0);
    EXPECT_EQ(oxlo_protocol_by_ipv4(g.m, ipv4("104.16.1.1")), OXLO_PROTOCOL_CLOUDFLARE);
    EXPECT_EQ(oxlo_protocol_by_ipv4(g.m, ipv4("149.154.167.50")), OXLO_PROTOCOL_TELEGRAM);
    EXPECT_EQ(oxlo_protocol_by_ipv6(g.m, Ipv6("2606:4700::1111").b), OXLO_PROTOCOL_CLOUDFLARE);

    // The table ends at the entry with a null address. The loader returns how many entries it
    // stored: here 1, because the unparsable entry is skipped with a printed message.
    const oxlo_static_ipv6_entry bad[] = {{"not-an-address", 64, 1}, {"2001:db8::", 32, 2},
                                          {nullptr, 0, 0}};
    oxlo_patricia_tree *t = oxlo_patricia_new(128);
    // Stdout is captured so the skip message can be checked.
    testing::internal::CaptureStdout();
    EXPECT_EQ(oxlo_load_static_ipv6_list(t, bad), 1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Invalid ipv6 address [not-an-address]"),
              std::string::npos);
    oxlo_patricia_free(t, nullptr);
}

TEST(Matching, bounded_searches_and_prefixes)
{
    const char *h = "Host: Example.COM";
    // The third argument limits how many bytes of the haystack are searched. "Example" spans bytes
    // 6 to 12, so a limit of 17 finds it at h + 6, while 12 cuts off its last byte.
    EXPECT_EQ(oxlo_bounded_strstr(h, "Example", 17), h + 6);
    EXPECT_EQ(oxlo_bounded_strstr(h, "Example", 12), nullptr);
    EXPECT_EQ(oxlo_bounded_strstr(h, "zz", 100), nullptr);
    EXPECT_EQ(oxlo_bounded_strcasestr(h, "example.com", 100), h + 6);
    // An empty needle matches at the start of the haystack, and a needle longer than the haystack
    // gives null.
    EXPECT_EQ(oxlo_bounded_strcasestr(h, "", 100), h);
    EXPECT_EQ(oxlo_bounded_strcasestr("ab", "abc", 100), nullptr);
    EXPECT_EQ(oxlo_bounded_strstr(nullptr, "a", 1), nullptr);
    // The buffer must be at least as long as the prefix, so a 2-byte "GE" fails against "GET ".
    EXPECT_EQ(oxlo_buffer_has_prefix("GET /", 5, "GET ", 4), 1);
    EXPECT_EQ(oxlo_buffer_has_prefix("GE", 2, "GET ", 4), 0);
}

TEST(Matching, protocol_pairs_and_id_texts)
{
    // A pair holds the app id in the high 16 bits and the master id in the low 16 bits. Formatting
    // prints "master.app", or a single id when one half is zero or both halves are equal.
    const uint32_t pair = (7u << 16) | 5u;
    char buf[16];
    EXPECT_STREQ(oxlo_format_protocol_ids(pair, buf, sizeof(buf)), "5.7");
    EXPECT_STREQ(oxlo_format_protocol_ids(7u, buf, sizeof(buf)), "7");
    EXPECT_STREQ(oxlo_format_protocol_ids(7u << 16, buf, sizeof(buf)), "7");
    EXPECT_STREQ(oxlo_format_protocol_ids((7u << 16) | 7u, buf, sizeof(buf)), "7");
    EXPECT_EQ(oxlo_protocol_pair_has(pair, 7), 1);
    EXPECT_EQ(oxlo_protocol_pair_has(pair, 6), 0);
    EXPECT_EQ(oxlo_protocol_pair_is_unknown(0), 1);
    // With the exact flag, the two pairs must be equal. Without it, a b holding only master 5
    // matches, while a b holding only app 9, or holding nothing, does not.
    EXPECT_EQ(oxlo_protocol_pair_match(pair, pair, 1), 1);
    EXPECT_EQ(oxlo_protocol_pair_match(pair, 5u, 0), 1);
    EXPECT_EQ(oxlo_protocol_pair_match(pair, 9u << 16, 0), 0);
    EXPECT_EQ(oxlo_protocol_pair_match(pair, 0, 0), 0);
    /* Not exact: b's master first, then b's app. Google (126) over HTTP
     * against Google over TLS (91) meets on the app; a pair that has
     * neither of b's ids does not match. */
    struct pair_case {
        uint32_t a, b;
        int match;
    } loose[] = {
        {(126u << 16) | 7u, (126u << 16) | 91u, 1},
        {(7u << 16) | 91u, (126u << 16) | 91u, 1},
        {(126u << 16) | 7u, (125u << 16) | 91u, 0},
    };
    for (const pair_case &c : loose)
        EXPECT_EQ(oxlo_protocol_pair_match(c.a, c.b, 0), c.match) << std::hex << c.a << " " << c.b;
    // master_or_app returns the master id, or the app id when the master is 0; app_or_master is
    // the reverse.
    EXPECT_EQ(oxlo_protocol_pair_master_or_app(pair), 5);
    EXPECT_EQ(oxlo_protocol_pair_master_or_app(7u << 16), 7);
    EXPECT_EQ(oxlo_protocol_pair_app_or_master(pair), 7);
    EXPECT_EQ(oxlo_protocol_pair_app_or_master(5u), 5);
}

TEST(Matching, xgram_tests_stop_at_the_end_of_the_name)
{
    /* Exact-size heap copies so that a read past the NUL shows under ASan. */
    for (const char *text : {"", "a", "th", "q"}) {
        // The copy includes the terminator, so each test is given a block exactly as long as the
        // name.
        size_t n = strlen(text) + 1;
        char *copy = static_cast<char *>(malloc(n));
        memcpy(copy, text, n);
        (void)oxlo_common_bigram_test(copy);
        (void)oxlo_impossible_bigram_test(copy);
        (void)oxlo_trigram_test(copy);
        free(copy);
    }
    // Only the "th" result is asserted; the loop checks only that each test reads within the name.
    EXPECT_EQ(oxlo_common_bigram_test("th"), 1);
}

TEST(Matching, anydesk_risk)
{
    ModuleGuard g;
    // The flow is allocated at the size the library reports and released with
    // oxlo_flow_state_free, not with free.
    auto *flow = static_cast<oxlo_flow_state *>(oxlo_heap_calloc(1, oxlo_flow_state_size()));
    oxlo_anydesk_risk_check(g.m, flow, OXLO_PROTOCOL_HTTP);
    EXPECT_FALSE(oxlo_flow_risk_is_set(flow, OXLO_DESKTOP_OR_FILE_SHARING_SESSION));
    // Only the remote-desktop protocol id sets the sharing-session risk; the HTTP call before it
    // leaves the risk clear.
    oxlo_anydesk_risk_check(g.m, flow, OXLO_PROTOCOL_ANYDESK);
    EXPECT_TRUE(oxlo_flow_risk_is_set(flow, OXLO_DESKTOP_OR_FILE_SHARING_SESSION));
    oxlo_flow_state_free(flow);
}

TEST(Matching, md5_one_call)
{
    uint8_t d[16];
    // The one-call digest is compared byte for byte with a fixed 16-byte expectation.
    oxlo_md5_digest(reinterpret_cast<const uint8_t *>("abc"), 3, d);
    const uint8_t expected[16] = {0x90, 0x01, 0x50, 0x98, 0x3c, 0xd2, 0x4f, 0xb0,
                                  0xd6, 0x96, 0x3f, 0x7d, 0x28, 0xe1, 0x7f, 0x72};
    EXPECT_EQ(memcmp(d, expected, 16), 0);
}

} // namespace
