/*
 * Tests how names and addresses get categories: entries come from tab-separated category files,
 * per-category list files and directories, direct add calls, or the built-in host table. Entries
 * are only visible to lookups after oxlo_finalize_initialization; anything added later waits
 * unseen. Most checks go through category_of, which wraps the text lookup and returns -1 on
 * failure. Further tests check that flows take a category and a malware risk from their addresses,
 * that the host name overrides the protocol category, and how user custom category names are
 * stored.
 */
#include "list_fixture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "oxlo_hosts.h"
#include "oxlo_private.h"
#include "oxlo_risk_ids.h"
#include "oxlo_protocol_ids.h"
#include "oxlo_risks.h"
#include "packet_builder.h"

namespace {

using namespace list_test;

/* Category of a text, or -1 when none is found. */
int category_of(oxlo_module *m, const char *text, uint32_t *breed = nullptr)
{
    // Both outputs start at zero; the lookup reports a miss through a non-zero return, which
    // becomes -1 here.
    uint32_t c = 0, b = 0;
    if (oxlo_category_by_address_or_host(m, text, strlen(text), &c, &b) != 0)
        return -1;
    // The breed is optional and only written on a hit, so on a miss the caller's variable keeps
    // its old value.
    if (breed)
        *breed = b;
    return (int)c;
}

TEST(Categories, category_file_lines)
{
    ModuleGuard g;
    TempDir d;
    // Static storage keeps the tag alive while the module holds it; the tag lookups below compare
    // pointers, so the module keeps this pointer rather than a copy of the text.
    static char tag[] = "mine.txt";
    // Seven entry lines: CRLF endings are accepted, 164 and 0 are refused as categories, a space
    // instead of a tab is refused, IPv6 prefixes may be bracketed, and the last line needs no
    // newline.
    std::string file = d.write("mine.txt", "# categories\n"
                                           "web.example\t5\r\n"
                                           "out.example\t164\n"
                                           "zero.example\t0\n"
                                           "notab.example 5\n"
                                           "10.0.0.0/8\t14\n"
                                           "[2001:db8:1::]/64\t13\n"
                                           "last.example\t9");
    // Returns how many entries were accepted: web, the IPv4 prefix, the IPv6 prefix and last, so
    // 4.
    EXPECT_EQ(oxlo_load_category_file(g.m, file.c_str(), tag), 4);
    ASSERT_EQ(oxlo_finalize_initialization(g.m), 0);
    uint32_t breed = 0;
    // A subdomain matches its listed parent name at a label boundary.
    EXPECT_EQ(category_of(g.m, "www.web.example", &breed), 5);
    EXPECT_EQ(breed, (uint32_t)OXLO_BREED_ACCEPTABLE);
    EXPECT_EQ(category_of(g.m, "last.example"), 9);
    EXPECT_EQ(category_of(g.m, "out.example"), -1);
    EXPECT_EQ(category_of(g.m, "zero.example"), -1);
    EXPECT_EQ(category_of(g.m, "10.1.2.3", &breed), 14);
    EXPECT_EQ(breed, (uint32_t)OXLO_BREED_ACCEPTABLE);
    // Address text with a /32 suffix also resolves through the same prefix.
    EXPECT_EQ(category_of(g.m, "10.1.2.3/32"), 14);
    EXPECT_EQ(category_of(g.m, "2001:db8:1::ffff"), 13) << "a /64 covers the whole /64";
    EXPECT_EQ(category_of(g.m, "2001:db8:2::1"), -1);
    // An address inside a file prefix reports the file's tag; an address outside any prefix, or 0,
    // reports none.
    EXPECT_EQ(oxlo_category_tag_ipv4(g.m, ipv4("10.9.9.9")), tag);
    EXPECT_EQ(oxlo_category_tag_ipv4(g.m, ipv4("11.9.9.9")), nullptr);
    EXPECT_EQ(oxlo_category_tag_ipv4(g.m, 0), nullptr);

    /* Added after enabling: waits in the loading structures. */
    EXPECT_EQ(oxlo_add_category_entry(g.m, "late.example", 5, 2, nullptr), 0);
    // The entry was accepted but stays unseen by lookups, and enabling again reports -1.
    EXPECT_EQ(category_of(g.m, "late.example"), -1);
    EXPECT_EQ(oxlo_enable_loaded_categories(g.m), -1);

    // printed captures what the loader prints so the error message can be checked.
    std::string out = printed([&] { EXPECT_EQ(oxlo_load_category_file(g.m, "/nonexistent", tag), -1); });
    EXPECT_NE(out.find("Unable to open file /nonexistent ["), std::string::npos);
}

struct builtin_host {
    const char *host;
    uint32_t category;
    uint32_t breed;
};

// Each OXLO_CATEGORY_HOST line in the def file becomes one row, with the category and breed names
// pasted onto their enum prefixes.
const builtin_host builtin_hosts[] = {
#define OXLO_CATEGORY_HOST(host, category, breed) {host, OXLO_CATEGORY_##category, OXLO_BREED_##breed},
#include "data/oxlo_category_hosts.def"
#undef OXLO_CATEGORY_HOST
};

/* The built-in list holds 255 sites in 14 categories, each category with
 * one breed; every entry is found after enabling with its own category and
 * breed (a name that normalises onto another entry, or one the domain set
 * refuses, would show here), and a name matches at label boundaries only. */
TEST(Categories, built_in_hosts)
{
    const struct {
        uint32_t category, breed;
        size_t count;
    } expected[] = {
        {OXLO_CATEGORY_ADULTCONTENT, OXLO_BREED_ACCEPTABLE, 91},
        {OXLO_CATEGORY_ADVERTISEMENT, OXLO_BREED_TRACKER_ADS, 72},
        {OXLO_CATEGORY_WEAPONS, OXLO_BREED_ACCEPTABLE, 26},
        {OXLO_CATEGORY_STREAMING, OXLO_BREED_FUN, 10},
        {OXLO_CATEGORY_VIOLENCE, OXLO_BREED_ACCEPTABLE, 10},
        {OXLO_CATEGORY_DRUGS, OXLO_BREED_ACCEPTABLE, 10},
        {OXLO_CATEGORY_MEDIA, OXLO_BREED_FUN, 10},
        {OXLO_CATEGORY_ARTIFINTELLIGENCE, OXLO_BREED_ACCEPTABLE, 9},
        {OXLO_CATEGORY_CHILDREN, OXLO_BREED_SAFE, 6},
        {OXLO_CATEGORY_CONNCHECK, OXLO_BREED_SAFE, 5},
        {OXLO_CATEGORY_GAME, OXLO_BREED_FUN, 3},
        {OXLO_CATEGORY_CLOUD, OXLO_BREED_ACCEPTABLE, 1},
        {OXLO_CATEGORY_SEARCH_ENGINE, OXLO_BREED_SAFE, 1},
        {OXLO_CATEGORY_CHAT, OXLO_BREED_ACCEPTABLE, 1},
    };
    // The expected counts sum to 91+72+26+4*10+9+6+5+3+1+1+1 = 255, so this also proves every
    // built-in entry lies in one of the listed categories.
    EXPECT_EQ(std::size(builtin_hosts), 255u);
    for (const auto &e : expected) {
        size_t count = 0;
        for (const builtin_host &h : builtin_hosts) {
            // Counts the entries of one category and checks that each of them carries that
            // category's breed.
            if (h.category != e.category)
                continue;
            count++;
            EXPECT_EQ(h.breed, e.breed) << h.host;
        }
        EXPECT_EQ(count, e.count) << "category " << e.category;
    }

    // A fresh module holding only the built-in list, enabled before the lookups.
    ModuleGuard g;
    ASSERT_EQ(oxlo_finalize_initialization(g.m), 0);
    for (const builtin_host &h : builtin_hosts) {
        uint32_t breed = 0;
        EXPECT_EQ(category_of(g.m, h.host, &breed), (int)h.category) << h.host;
        EXPECT_EQ(breed, h.breed) << h.host;
    }
    // Lookups ignore letter case and match subdomains, but neither a suffix of a listed name nor a
    // longer label containing it.
    const struct {
        const char *name;
        int category;
    } lookups[] = {
        {"stats.g.doubleclick.net", OXLO_CATEGORY_ADVERTISEMENT},
        {"WWW.Pornhub.COM", OXLO_CATEGORY_ADULTCONTENT},
        {"captive.apple.com", OXLO_CATEGORY_CONNCHECK},
        {"api.deepseek.com", OXLO_CATEGORY_ARTIFINTELLIGENCE},
        {"www.bbc.co.uk", OXLO_CATEGORY_MEDIA},
        {"apple.com", -1},          /* only the check host is listed */
        {"co.uk", -1},              /* a suffix of a listed name */
        {"notpornhub.com", -1},     /* the name inside a longer label */
        {"pornhub.com.example", -1},
    };
    for (const auto &l : lookups)
        EXPECT_EQ(category_of(g.m, l.name), l.category) << l.name;
}

TEST(Categories, list_files_and_directories)
{
    ModuleGuard g;
    TempDir d;
    std::string list = d.write("101_ads.list", "ads.example\n"
                                               "\n"
                                               "# comment\n"
                                               "bad host.example\n"
                                               "192.0.2.0/24\r\n" +
                                                   std::string(300, 'a') + "\n"
                                                                           "more-ads.example");
    std::string out;
    int rc = 0;
    out = printed([&] { rc = oxlo_load_category_list(g.m, list.c_str(), OXLO_CATEGORY_ADVERTISEMENT); });
    // The negative return counts the failed lines, while the good lines are still kept.
    EXPECT_EQ(rc, -3) << "the empty line, the blank in a name and the long line";
    EXPECT_NE(out.find("[OXLO] Failed to read file line #2, line too short/long\n"), std::string::npos) << out;
    EXPECT_NE(out.find("line #4 [bad host.example], invalid characters [ ] found [pos: 3]"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("[OXLO] Failed to read file line #6, line too short/long\n"), std::string::npos) << out;

    // The directory loader takes number_name.list files: 100 feeds malware, 101 advertisement; a
    // .txt file, number 999 and a name without an underscore are skipped.
    d.write("100_malware.list", "malware.example\n198.51.100.7\n");
    d.write("7_x.txt", "skipped.example\n");
    d.write("999_x.list", "skipped.example\n");
    d.write("nounderscore.list", "skipped.example\n");
    // Returns -1 because 101_ads.list had bad lines, yet its good entries still load, as the
    // lookups below show.
    out = printed([&] { EXPECT_EQ(oxlo_load_category_dir(g.m, d.path.c_str()), -1); });
    EXPECT_NE(out.find("Failed to load '" + d.path + "/101_ads.list'"), std::string::npos);
    ASSERT_EQ(oxlo_finalize_initialization(g.m), 0);

    uint32_t breed = 0;
    EXPECT_EQ(category_of(g.m, "x.ads.example", &breed), OXLO_CATEGORY_ADVERTISEMENT);
    EXPECT_EQ(breed, (uint32_t)OXLO_BREED_TRACKER_ADS);
    EXPECT_EQ(category_of(g.m, "more-ads.example"), OXLO_CATEGORY_ADVERTISEMENT);
    EXPECT_EQ(category_of(g.m, "192.0.2.44"), OXLO_CATEGORY_ADVERTISEMENT);
    // Entries of the malware file take the malware category and the unsafe breed.
    EXPECT_EQ(category_of(g.m, "malware.example", &breed), OXLO_CATEGORY_MALWARE);
    EXPECT_EQ(breed, (uint32_t)OXLO_BREED_UNSAFE);
    EXPECT_EQ(category_of(g.m, "skipped.example"), -1);
    // A missing directory also gives -1.
    EXPECT_EQ(oxlo_load_category_dir(g.m, "/nonexistent"), -1);
}

TEST(Categories, flow_categories_and_malware_risk)
{
    ModuleGuard g;
    // Address categories take CIDR text, bracketed IPv6 included; text that is not an address is
    // refused with -1.
    ASSERT_EQ(oxlo_add_ip_category(g.m, "198.51.100.0/24", OXLO_CATEGORY_MALWARE, nullptr), 0);
    ASSERT_EQ(oxlo_add_ip_category(g.m, "[2001:db8::]/32", OXLO_CATEGORY_CLOUD, nullptr), 0);
    ASSERT_EQ(oxlo_add_ip_category(g.m, "not-an-address", 5, nullptr), -1);
    // A host entry with its own category 17 and breed 3.
    ASSERT_EQ(oxlo_add_host_category(g.m, "site.example", 17, 3, nullptr), 0);
    ASSERT_EQ(oxlo_finalize_initialization(g.m), 0);

    // Zeroed flow state, so no risk, host name or app is set before the calls.
    auto *flow = static_cast<oxlo_flow_state *>(oxlo_heap_calloc(1, oxlo_flow_state_size()));
    ASSERT_NE(flow, nullptr);
    oxlo_category_result r{};
    // A destination inside the malware prefix returns 1, sets the malware-contact risk and records
    // its message.
    EXPECT_EQ(oxlo_fill_ipv4_category(g.m, flow, ipv4("192.0.2.1"), ipv4("198.51.100.9"), &r), 1);
    EXPECT_EQ(r.category, (uint32_t)OXLO_CATEGORY_MALWARE);
    EXPECT_TRUE(oxlo_flow_risk_is_set(flow, OXLO_MALWARE_HOST_CONTACTED));
    ASSERT_GE(flow->risk_message_count, 1);
    EXPECT_STREQ(flow->texts->risk_messages[0].text, "Client contacted malware host");

    in6_addr a6{};
    inet_pton(AF_INET6, "2001:db8::1", &a6);
    r = {};
    // The second address may be null; one matching address is enough.
    EXPECT_EQ(oxlo_fill_ipv6_category(g.m, flow, a6.s6_addr, nullptr, &r), 1);
    EXPECT_EQ(r.category, (uint32_t)OXLO_CATEGORY_CLOUD);

    r = {};
    flow->app = OXLO_PROTOCOL_HTTP;
    // With no address match the call returns 0 and the category comes from the flow's app, shifted
    // into the upper 16 bits of the pair key.
    EXPECT_EQ(oxlo_fill_ipv4_category(g.m, flow, ipv4("192.0.2.1"), ipv4("192.0.2.2"), &r), 0);
    EXPECT_EQ(r.category, oxlo_protocol_pair_category(g.m, (uint32_t)OXLO_PROTOCOL_HTTP << 16));

    oxlo_classification c{};
    // Makes the flow's text block and sets a host name; its subdomain match gives category 17 and
    // breed 3.
    snprintf(oxlo_flow_texts_make(nullptr, flow, 1)->host_name, OXLO_HOST_NAME_SIZE, "www.site.example");
    oxlo_fill_protocol_category(g.m, flow, &c);
    EXPECT_EQ(c.category, 17u);
    EXPECT_EQ(c.breed, 3u);
    // Once the host name is cleared, the category falls back to the app's pair category.
    oxlo_flow_host_clear(flow);
    oxlo_fill_protocol_category(g.m, flow, &c);
    EXPECT_EQ(c.category, oxlo_protocol_pair_category(g.m, (uint32_t)OXLO_PROTOCOL_HTTP << 16));
    oxlo_flow_state_free(flow);
}

/* The address category one UDP packet from client to server gives its flow
 * (0 when no address has one). */
uint64_t address_category_of_flow(oxlo_module *m, const char *client, const char *server)
{
    // The flow memory is zeroed by hand so the classifier starts from a clean state.
    auto *f = static_cast<oxlo_flow_state *>(oxlo_flow_alloc(oxlo_flow_state_size()));
    memset(f, 0, oxlo_flow_state_size());
    // IPv6 header with next header 17 (UDP); the source address sits at byte 8 and the destination
    // at byte 24, filled in below.
    pkt::bytes b = pkt::ipv6(17, pkt::udp(40000, 7777, std::string(24, 'x')));
    EXPECT_EQ(inet_pton(AF_INET6, client, b.data() + 8), 1) << client;
    EXPECT_EQ(inet_pton(AF_INET6, server, b.data() + 24), 1) << server;
    oxlo_classify_packet(m, f, b.data(), uint16_t(b.size()), 1000, nullptr);
    // Read before the flow is freed; it stays 0 when neither address has a category.
    const uint64_t category = f->address_category_protocol;
    oxlo_flow_state_free(f);
    return category;
}

TEST(Categories, ipv6_prefixes_with_or_without_brackets_give_flows_their_category)
{
    ModuleGuard g;
    TempDir d;
    /* One bad entry: a text with ':' that is no address is not a host name. */
    std::string list = d.write("101_ads.list", "2001:db8:a::/48\n"
                                               "[2001:db8:b::]/48\n"
                                               "2001:db8:c::7\n"
                                               "2001:db8:zz::/48\n");
    // Only the zz line fails, so the list load returns -1 and the other three entries are kept.
    std::string out = printed([&] {
        EXPECT_EQ(oxlo_load_category_list(g.m, list.c_str(), OXLO_CATEGORY_ADVERTISEMENT), -1);
    });
    std::string file = d.write("mine.txt", "2001:db8:d::/64\t14\n"
                                           "[2001:db8:e::]/64\t13\n"
                                           "2001:db8:zz::\t5\n");
    // Two of the three lines are accepted; the zz line is refused.
    EXPECT_EQ(oxlo_load_category_file(g.m, file.c_str(), nullptr), 2);
    ASSERT_EQ(oxlo_finalize_initialization(g.m), 0);

    // /48 covers the first three groups, so a0 differs from a; /64 covers four, so d:1 differs
    // from d:0; a bare address matches only itself, so c::8 misses.
    const struct {
        const char *server;
        uint64_t category;
    } cases[] = {
        {"2001:db8:a:ffff::1", OXLO_CATEGORY_ADVERTISEMENT}, {"2001:db8:b::9", OXLO_CATEGORY_ADVERTISEMENT},
        {"2001:db8:c::7", OXLO_CATEGORY_ADVERTISEMENT},      {"2001:db8:d::1:2", 14},
        {"2001:db8:e::ffff", 13},                            {"2001:db8:c::8", 0},
        {"2001:db8:a0::1", 0},                               {"2001:db8:d:1::1", 0},
        {"2001:db8:f::1", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(address_category_of_flow(g.m, "fd00::1", c.server), c.category) << c.server;
    // The text lookup sees the same bracketed prefix as the flow path.
    EXPECT_EQ(category_of(g.m, "2001:db8:e::1"), 13);
}

TEST(Categories, user_custom_names)
{
    ModuleGuard g;
    // Custom category ids run from 20 to 24 inclusive.
    EXPECT_EQ(oxlo_is_user_custom_category(19), 0);
    EXPECT_EQ(oxlo_is_user_custom_category(20), 1);
    EXPECT_EQ(oxlo_is_user_custom_category(24), 1);
    EXPECT_EQ(oxlo_is_user_custom_category(25), 0);
    // Name slots are indexed by id minus 20; a 40-character name is cut to 31 characters.
    oxlo_set_user_custom_category_name(g.m, 21, std::string(40, 'n').c_str());
    EXPECT_EQ(std::string(g.m->custom_category_names[1]), std::string(31, 'n'));
    // An id outside 20–24 is ignored, so slot 0 keeps its default name.
    oxlo_set_user_custom_category_name(g.m, 30, "ignored");
    EXPECT_STREQ(g.m->custom_category_names[0], "User custom category 1");
}

} // namespace
