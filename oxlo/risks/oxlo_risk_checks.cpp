/* Risks that need the whole flow, checked once when its classification ends
 * (one-way traffic, refused connections, slow handshakes, probing, a protocol
 * off its usual ports or away from its usual servers), and the test for host
 * names that look made by a domain-generation algorithm. */
#include "oxlo_private.h"
#include "oxlo_log.h"
#include "oxlo_risk_ids.h"
#include "oxlo_protocol_ids.h"
#include "oxlo_risks.h"
#include "oxlo_tcp_flags.h"
#include "oxlo_hosts.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace {

// Handshake steps longer than this many milliseconds raise the slow-DoS risk; a difference of
// exactly 1500 ms does not, because slow_step returns on 1500 or less.
constexpr uint64_t SLOW_HANDSHAKE_MS = 1500;

// An ID found in either the application or the master field counts as present.
bool flow_has(const oxlo_flow_state *f, uint16_t id) { return f->app == id || f->master == id; }

// Gives the index into packets_dir, and the other per-direction arrays, that holds the
// client-to-server counts; 1 minus this index is the server side.
uint8_t client_direction(const oxlo_flow_state *f) { return (f->flags_a & OXLO_FLOW_CLIENT_DIR) ? 1 : 0; }

bool server_is_group_address(const oxlo_flow_state *f)
{
    // IPv6 addresses starting with 0xFF and IPv4 addresses in 224-239 count as group addresses,
    // and so does any IPv4 address ending in 255 or 0, such as 192.168.1.255. one_way_traffic
    // returns before raising for these.
    const uint8_t *a = f->server_address;
    if (f->flags_a & OXLO_FLOW_IPV6)
        return a[0] == 0xFF;
    return (a[0] >= 224 && a[0] <= 239) || a[3] == 255 || a[3] == 0;
}

/* Returns true when the checks go straight to the fingerprint step. */
bool one_way_traffic(oxlo_module *module, oxlo_flow_state *f)
{
    if (server_is_group_address(f))
        return false;
    // For these UDP protocols no one-way risk is raised. The result is true only when they were
    // matched by port or address.
    if (f->l4_protocol == 17 && (flow_has(f, OXLO_PROTOCOL_MDNS) || flow_has(f, OXLO_PROTOCOL_SYSLOG) ||
                                 flow_has(f, OXLO_PROTOCOL_RTP) || flow_has(f, OXLO_PROTOCOL_SONOS)))
        return f->confidence == OXLO_CONFIDENCE_MATCH_BY_PORT || f->confidence == OXLO_CONFIDENCE_MATCH_BY_IP;
    if (flow_has(f, OXLO_PROTOCOL_NETFLOW) || flow_has(f, OXLO_PROTOCOL_SFLOW) || flow_has(f, OXLO_PROTOCOL_COLLECTD))
        return false;
    /* A ping decided on its echo request has had no chance to hear the
     * reply yet: that is not one-way traffic. */
    if ((f->l4_protocol == 1 || f->l4_protocol == 58) && uint32_t(f->packets_dir[0]) + f->packets_dir[1] <= 1)
        return false;
    const uint8_t c = client_direction(f);
    // The server side is tested only when the client side sent something, so each flow gets at
    // most one of the two messages.
    if (f->packets_dir[c] == 0)
        oxlo_flow_risk_raise(module, f, OXLO_UNIDIRECTIONAL_TRAFFIC, "No client to server traffic");
    else if (f->packets_dir[1 - c] == 0)
        oxlo_flow_risk_raise(module, f, OXLO_UNIDIRECTIONAL_TRAFFIC, "No server to client traffic");
    // The fingerprint step is never skipped from here, even after the risk was raised.
    return false;
}

void refused_connection(oxlo_module *module, oxlo_flow_state *f)
{
    // d0 and d1 are the flags seen in directions 0 and 1. tcp is dereferenced without a test, so
    // callers pass only flows that have a TCP block.
    const uint8_t d0 = f->tcp->tcp_flags_dir[0], d1 = f->tcp->tcp_flags_dir[1];
    const bool no_payload = f->payload_packets == 0;
    const char *text = nullptr;
    // The patterns are tried in order. First, a reset from direction 1 with no SYN from direction
    // 0 and a single direction-1 packet. Second, a SYN answered by a reset, called server-refused
    // without payload and otherwise raised only if direction 1 sent one packet. Third, a client
    // that sent both SYN and reset with no payload.
    if ((d1 & OXLO_TCP_RST) && !(d0 & OXLO_TCP_SYN) && f->packets_dir[1] == 1)
        text = "Connection refused";
    else if ((d0 & OXLO_TCP_SYN) && (d1 & OXLO_TCP_RST))
        text = no_payload ? "Connection refused (server)" : (f->packets_dir[1] == 1 ? "Connection refused" : nullptr);
    else if ((d0 & OXLO_TCP_SYN) && (d0 & OXLO_TCP_RST) && no_payload)
        text = "Connection refused (client)";
    if (!text)
        return;
    // Each refused pattern raises two risks: the TCP issue with its text, and a probing attempt.
    oxlo_flow_risk_raise(module, f, OXLO_TCP_ISSUES, text);
    oxlo_flow_risk_raise(module, f, OXLO_PROBING_ATTEMPT, "TCP probing attempt");
}

/* Both times must exist and be in order: a flow first seen mid-stream has
 * no SYN time, and a subtraction of a later time would wrap. */
void slow_step(oxlo_module *module, oxlo_flow_state *f, uint64_t from, uint64_t to, const char *format)
{
    // Example: syn_ms 1000 and synack_ms 3200 differ by 2200 ms, which is above 1500, so the text
    // reads "Slow TCP 3WH (SYN_ACK): 2.2 sec".
    if (from == 0 || to == 0 || to <= from || to - from <= SLOW_HANDSHAKE_MS)
        return;
    // snprintf cuts text longer than 63 characters rather than writing past the buffer.
    char msg[64];
    snprintf(msg, sizeof(msg), format, double(to - from) / 1000.0);
    oxlo_flow_risk_raise(module, f, OXLO_SLOW_DOS, msg);
}

bool tls_family(uint16_t id)
{
    // These are TLS itself, DTLS and the three mail protocols over TLS; a flow of any of them with
    // an empty host name is reported as TLS probing.
    return id == OXLO_PROTOCOL_POPS || id == OXLO_PROTOCOL_SMTPS || id == OXLO_PROTOCOL_DTLS ||
           id == OXLO_PROTOCOL_IMAPS || id == OXLO_PROTOCOL_TLS;
}

void probing(oxlo_module *module, oxlo_flow_state *f)
{
    // The check goes on only when PSH was seen in both directions, at least one direction carried
    // no payload packet, and the application was found by DPI.
    if (!(f->tcp->tcp_flags_dir[0] & OXLO_TCP_PSH) || !(f->tcp->tcp_flags_dir[1] & OXLO_TCP_PSH))
        return;
    if (f->payload_packets_dir[0] != 0 && f->payload_packets_dir[1] != 0)
        return;
    if (f->confidence != OXLO_CONFIDENCE_DPI)
        return;
    if (tls_family(f->app) && oxlo_flow_host(f)[0] == '\0')
        oxlo_flow_risk_raise(module, f, OXLO_PROBING_ATTEMPT, "TLS Probing");
    /* The client banner is the client's first payload: none was sent. */
    else if (f->app == OXLO_PROTOCOL_SSH && f->payload_packets_dir[client_direction(f)] == 0)
        oxlo_flow_risk_raise(module, f, OXLO_PROBING_ATTEMPT, "SSH Probing");
}

bool port_in_ranges(uint16_t port, const default_port_range *r)
{
    // Slots whose low bound is 0 are unused and skipped. Bounds are inclusive: with the range
    // 8801-8810, both 8801 and 8810 match.
    for (int i = 0; i < OXLO_DEFAULT_PORT_RANGES; i++)
        if (r[i].low != 0 && port >= r[i].low && port <= r[i].high)
            return true;
    return false;
}

/* No ranges, or every range flagged: the protocol has no usual port. */
bool no_usual_port(const default_port_range *r)
{
    // A slot with both bounds zero is empty, and a filled slot with its flag set does not count;
    // an all-empty table therefore also returns true.
    for (int i = 0; i < OXLO_DEFAULT_PORT_RANGES; i++)
        if ((r[i].low != 0 || r[i].high != 0) && !r[i].flag)
            return false;
    return true;
}

void non_standard_port(oxlo_module *module, oxlo_flow_state *f)
{
    if (!oxlo_module_risk_enabled(module, OXLO_KNOWN_PROTOCOL_ON_NON_STANDARD_PORT))
        return;
    if (f->l4_protocol != 6 && f->l4_protocol != 17)
        return;
    // Besides disabled risks and flows that are neither TCP (6) nor UDP (17), the check skips
    // unclassified flows, STUN and Ookla found by aggressive DPI.
    if (f->app == 0 || flow_has(f, OXLO_PROTOCOL_STUN) ||
        (f->app == OXLO_PROTOCOL_OOKLA && f->confidence == OXLO_CONFIDENCE_DPI_AGGRESSIVE))
        return;
    // Both ports pass through oxlo_swap16 before the lookup and the range tests.
    const uint16_t cport = oxlo_swap16(f->client_port), sport = oxlo_swap16(f->server_port);
    const oxlo_default_port_node *found = oxlo_default_port_lookup(module, f->l4_protocol, cport, sport);
    // The expected ports are the master protocol's when there is one, otherwise the application's
    // own.
    const oxlo_proto_defaults *p = oxlo_proto_defaults_get(module, f->master ? f->master : f->app);
    if (!p)
        return;
    const default_port_range *ranges = f->l4_protocol == 6 ? p->tcp_default_ports : p->udp_default_ports;
    // No risk is raised when the by-port guess already names this flow's app or master, or when
    // either port lies in the expected ranges.
    if (found && (found->protocol_id == f->app || found->protocol_id == f->master))
        return;
    if (port_in_ranges(sport, ranges) || port_in_ranges(cport, ranges))
        return;
    /* An application on its own registered port is where it belongs, also
     * when that port is another protocol's in the by-port guess and the
     * carrier has other ports (SMBv1 over NetBIOS on 445, which the guess
     * gives to SMBv2/3). */
    if (f->master) {
        const oxlo_proto_defaults *own = oxlo_proto_defaults_get(module, f->app);
        const default_port_range *own_ranges =
            own ? (f->l4_protocol == 6 ? own->tcp_default_ports : own->udp_default_ports) : nullptr;
        if (own_ranges && (port_in_ranges(sport, own_ranges) || port_in_ranges(cport, own_ranges)))
            return;
    }
    // Two more exemptions: HTTP carrying BRIX, and a TLS flow whose port the guess gives to POPS,
    // SMTPS or IMAPS.
    if (f->master == OXLO_PROTOCOL_HTTP && f->app == OXLO_PROTOCOL_BRIX)
        return;
    if (f->master == OXLO_PROTOCOL_TLS && found &&
        (found->protocol_id == OXLO_PROTOCOL_POPS || found->protocol_id == OXLO_PROTOCOL_SMTPS ||
         found->protocol_id == OXLO_PROTOCOL_IMAPS))
        return;
    /* A session upgraded by STARTTLS keeps the clear-text protocol's port. */
    if (found && ((f->app == OXLO_PROTOCOL_IMAPS && found->protocol_id == OXLO_PROTOCOL_IMAP) ||
                  (f->app == OXLO_PROTOCOL_POPS && found->protocol_id == OXLO_PROTOCOL_POP3) ||
                  (f->app == OXLO_PROTOCOL_SMTPS && found->protocol_id == OXLO_PROTOCOL_SMTP) ||
                  (f->app == OXLO_PROTOCOL_FTPS && found->protocol_id == OXLO_PROTOCOL_FTP_CONTROL)))
        return;
    // FTP data flows and protocols with no usual port are exempt. Otherwise the risk text is the
    // expected-port list, written by oxlo_expected_ports_text into 64 bytes.
    if (f->app == OXLO_PROTOCOL_FTP_DATA || no_usual_port(ranges))
        return;
    char text[64];
    oxlo_expected_ports_text(ranges, text, sizeof(text));
    oxlo_flow_risk_raise(module, f, OXLO_KNOWN_PROTOCOL_ON_NON_STANDARD_PORT, text);
}

bool one_of(uint16_t id, std::initializer_list<uint16_t> ids)
{
    // A linear scan of the braced list; an empty list gives false.
    for (uint16_t x : ids)
        if (x == id)
            return true;
    return false;
}

/* With a guess by address: does the app contradict it? */
bool mismatch_with_guess(uint16_t app, uint16_t guess)
{
    // A true result raises the risk. Each app family has the address owners it may be served from:
    // Gmail on an address guessed as GOOGLECLOUD gives false, while under any other guess it gives
    // true. Apps outside these families never raise here.
    if (one_of(app, {OXLO_PROTOCOL_GMAIL, OXLO_PROTOCOL_GOOGLEMAPS, OXLO_PROTOCOL_YOUTUBE, OXLO_PROTOCOL_GOOGLE,
                     OXLO_PROTOCOL_YOUTUBEUPLOAD, OXLO_PROTOCOL_PLAYSTORE, OXLO_PROTOCOL_YOUTUBEKIDS}))
        return guess != OXLO_PROTOCOL_GOOGLECLOUD;
    if (one_of(app, {OXLO_PROTOCOL_FACEBOOK, OXLO_PROTOCOL_FACEBOOKMESSENGER, OXLO_PROTOCOL_FACEBOOKVOIP,
                     OXLO_PROTOCOL_FBOOKREELSTORY}))
        return guess != OXLO_PROTOCOL_FACEBOOK;
    if (one_of(app,
               {OXLO_PROTOCOL_APPLE, OXLO_PROTOCOL_APPLEICLOUD, OXLO_PROTOCOL_APPLEITUNES, OXLO_PROTOCOL_APPLESTORE,
                OXLO_PROTOCOL_APPLEPUSH, OXLO_PROTOCOL_APPLESIRI, OXLO_PROTOCOL_APPLETVPLUS}))
        return guess != OXLO_PROTOCOL_APPLE && guess != OXLO_PROTOCOL_AKAMAI;
    if (one_of(app, {OXLO_PROTOCOL_OUTLOOK, OXLO_PROTOCOL_TEAMSCALL, OXLO_PROTOCOL_MICROSOFT,
                     OXLO_PROTOCOL_MICROSOFT365, OXLO_PROTOCOL_TEAMS}))
        return guess != OXLO_PROTOCOL_OUTLOOK && guess != OXLO_PROTOCOL_TEAMS && guess != OXLO_PROTOCOL_AZURE;
    if (app == OXLO_PROTOCOL_AMAZONAWS)
        return guess < OXLO_PROTOCOL_AWS_COGNITO || guess > OXLO_PROTOCOL_AWS_DYNAMODB;
    return false;
}

bool mismatch_without_guess(uint16_t app)
{
    // When the address gave no guess at all, any app in this set, or in the AWS service range,
    // raises.
    return (app >= OXLO_PROTOCOL_AWS_COGNITO && app <= OXLO_PROTOCOL_AWS_DYNAMODB) ||
           one_of(app, {OXLO_PROTOCOL_OUTLOOK,
                        OXLO_PROTOCOL_TEAMSCALL,
                        OXLO_PROTOCOL_YOUTUBEKIDS,
                        OXLO_PROTOCOL_FACEBOOK,
                        OXLO_PROTOCOL_GMAIL,
                        OXLO_PROTOCOL_GOOGLEMAPS,
                        OXLO_PROTOCOL_YOUTUBE,
                        OXLO_PROTOCOL_GOOGLE,
                        OXLO_PROTOCOL_YOUTUBEUPLOAD,
                        OXLO_PROTOCOL_APPLE,
                        OXLO_PROTOCOL_APPLEICLOUD,
                        OXLO_PROTOCOL_APPLEITUNES,
                        OXLO_PROTOCOL_FACEBOOKMESSENGER,
                        OXLO_PROTOCOL_MICROSOFT,
                        OXLO_PROTOCOL_MICROSOFT365,
                        OXLO_PROTOCOL_APPLESTORE,
                        OXLO_PROTOCOL_PLAYSTORE,
                        OXLO_PROTOCOL_APPLEPUSH,
                        OXLO_PROTOCOL_TEAMS,
                        OXLO_PROTOCOL_APPLESIRI,
                        OXLO_PROTOCOL_AMAZONAWS,
                        OXLO_PROTOCOL_FACEBOOKVOIP,
                        OXLO_PROTOCOL_AZURE,
                        OXLO_PROTOCOL_APPLETVPLUS,
                        OXLO_PROTOCOL_FBOOKREELSTORY});
}

void protocol_address_mismatch(oxlo_module *module, oxlo_flow_state *f)
{
    // The check is skipped for unclassified flows, custom protocols, flows whose address guess
    // equals the app, and apps whose defaults lack OXLO_PROTO_FLAG_IP_LIST.
    if (f->app == 0 || oxlo_is_custom_protocol(module, f->app) || f->guess_by_address == f->app)
        return;
    const oxlo_proto_defaults *p = oxlo_proto_defaults_get(module, f->app);
    if (!p || !(p->flags & OXLO_PROTO_FLAG_IP_LIST))
        return;
    // A zero guess selects the list-based test that needs no guess.
    const bool raise =
        f->guess_by_address ? mismatch_with_guess(f->app, f->guess_by_address) : mismatch_without_guess(f->app);
    if (raise)
        oxlo_flow_risk_raise(module, f, OXLO_MISMATCHING_PROTOCOL_WITH_IP,
                             "Oxlo protocol does not match the server IP address");
}

/* ---- generated host names -------------------------------------------------- */

bool is_vowel(char c) { return c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u' || c == 'x' || c == 'y'; }

// strchr also finds the terminator of its set, so the '\0' test keeps the end of a string from
// counting as a separator.
bool is_separator(char c) { return strchr(" ()-./:;[]_", c) != nullptr && c != '\0'; }

bool is_dotted_ipv4(const char *s)
{
    int parts = 0, digits = 0;
    for (; *s; s++) {
        if (isdigit(static_cast<unsigned char>(*s))) {
            if (++digits > 3)
                return false;
        } else if (*s == '.' && digits > 0) {
            parts++;
            digits = 0;
        } else {
            return false;
        }
    }
    return digits > 0 && parts == 3;
}

bool has_suffix(const char *text, const char *suffix)
{
    const size_t t = strlen(text), s = strlen(suffix);
    // The s <= t test keeps text + t - s inside the text before memcmp reads it.
    return s <= t && memcmp(text + t - s, suffix, s) == 0;
}

bool letter(char c) { return c >= 'a' && c <= 'z'; }

struct label_score {
    // Totals are summed across both scored labels; first_digit_run is updated only while the first
    // label is scored.
    int letters = 0, impossible = 0, common = 0, trigram_tests = 0, trigram_hits = 0, trigram_vowels = 0,
        dashes = 0, first_digit_run = 0;
};

/* Scores one label; false when it holds "--" (not generated). */
bool score_label(const char *w, int len, bool first, label_score *s)
{
    int digit_run = 0, next_trigram = 0;
    // prev_common makes adjacent common bigrams count once: if the bigrams at 0 and 1 are common
    // and the one at 2 is not, common rises by 1.
    bool prev_common = false;
    for (int j = 0; j < len; j++) {
        const char c = w[j];
        if (isdigit(static_cast<unsigned char>(c))) {
            digit_run++;
            if (first && digit_run > s->first_digit_run)
                s->first_digit_run = digit_run;
            prev_common = false;
            continue;
        }
        digit_run = 0;
        if (c == '-') {
            // A double dash returns false, which makes builtin_dga_test return 0 for the whole
            // name; single dashes are only counted.
            if (j + 1 < len && w[j + 1] == '-')
                return false;
            s->dashes++;
            prev_common = false;
            continue;
        }
        // Every character that is neither digit nor dash counts here, although the bigram and
        // trigram tests need runs of lowercase a-z.
        s->letters++;
        const bool pair = j + 1 < len && letter(c) && letter(w[j + 1]);
        if (pair && oxlo_impossible_bigram_test(w + j))
            s->impossible++;
        const bool common = pair && oxlo_common_bigram_test(w + j);
        if (common && !prev_common)
            s->common++;
        prev_common = common;
        // After a trigram hit the next test starts three characters on, so hits never overlap;
        // after a miss the test slides by one. Vowels are summed over every tested trigram.
        if (j >= next_trigram && j + 2 < len && letter(c) && letter(w[j + 1]) && letter(w[j + 2])) {
            s->trigram_tests++;
            s->trigram_vowels += is_vowel(w[j]) + is_vowel(w[j + 1]) + is_vowel(w[j + 2]);
            if (oxlo_trigram_test(w + j)) {
                s->trigram_hits++;
                next_trigram = j + 3;
            }
        }
    }
    return true;
}

int builtin_dga_test(const char *name, int label_count_rule)
{
    if (strncmp(name, "www.", 4) == 0)
        name += 4;
    if (strlen(name) <= 4)
        return 0;
    // The lowercase copy holds at most 127 characters, and nothing past that is scored.
    char buf[128];
    size_t n = 0;
    for (; name[n] && n < sizeof(buf) - 1; n++)
        buf[n] = char(tolower(static_cast<unsigned char>(name[n])));
    buf[n] = '\0';

    int dots = 0, vowels = 0, digits = 0, repeat = 1, max_repeat = 0, stretch = 0, max_stretch = 0;
    bool first_label_digits = true, in_first_label = true;
    for (size_t i = 0; i < n; i++) {
        const char c = buf[i];
        const bool digit = isdigit(static_cast<unsigned char>(c));
        if (c == '.') {
            dots++;
            in_first_label = false;
        } else if (in_first_label && !digit) {
            first_label_digits = false;
        }
        if (digit) {
            digits++;
            // Example: in "a12.example.com" the '1' is followed by '2' and a dot while digits is
            // 1, so the name returns 0 at once. The test stops applying after four digits.
            if (i + 2 < n && isdigit(static_cast<unsigned char>(buf[i + 1])) && buf[i + 2] == '.' && digits < 4)
                return 0;
        }
        if (is_vowel(c))
            vowels++;
        // repeat is the current run of one character and stretch the current run without a
        // separator; after the loop, repeat holds the run at the name's end.
        repeat = (i > 0 && buf[i - 1] == c) ? repeat + 1 : 1;
        if (repeat > max_repeat)
            max_repeat = repeat;
        stretch = is_separator(c) ? 0 : stretch + 1;
        if (stretch > max_stretch)
            max_stretch = stretch;
    }
    if (dots == 0)
        return 0;
    // The name is flagged at once in three cases. One is more than five dots with a first label
    // not all digits, when label_count_rule is set. Another is a character six or more times in a
    // row. The last is over 18 characters without a separator plus more than one digit or a
    // repeated final character.
    if ((dots > 5 && !first_label_digits && label_count_rule) || max_repeat > 5 ||
        (max_stretch > 18 && (digits > 1 || repeat > 1)))
        return 1;

    label_score s;
    int label = 0;
    // Only the first two labels are scored. Labels of four or fewer characters, and those of 3 to
    // 9 characters ending in "cdn", are passed over but still count as a label.
    for (const char *w = buf; *w && label < 2; label++) {
        const char *dot = strchr(w, '.');
        const int len = dot ? int(dot - w) : int(strlen(w));
        const bool skip = len <= 4 || (len < 10 && len >= 3 && memcmp(w + len - 3, "cdn", 3) == 0);
        if (!skip && !score_label(w, len, label == 0, &s))
            return 0;
        w += len + (dot ? 1 : 0);
        if (!dot)
            break;
    }

    const int L = int(n), D = dots, V = vowels, T = s.trigram_tests, H = s.trigram_hits, VT = s.trigram_vowels,
              I = s.impossible, C = s.common, G = digits, S = s.dashes;
    bool answer;
    // The base answer is no for 16 or fewer characters or more than two dots, and no when vowels
    // are at least a quarter of the non-dot characters. Otherwise, with three or more trigram
    // tests it is yes only when VT < H - 1, and plain yes below that. Example: L 20, D 1, V 4
    // gives 16 < 19, so the name goes on.
    if (L <= 16 || D > 2)
        answer = false;
    else if (4 * V >= L - D)
        answer = false;
    else if (T > 2)
        answer = VT < H - 1;
    else
        answer = true;

    bool skip_last = false;
    if (s.letters > 0) {
        if (C == 0 || (G < 6 && I > 1 && (20 * C + 20) / 100 < I) || (G >= 6 && I > 0)) {
            answer = true;
        } else if (T > 2) {
            if (H < T / 2) {
                answer = true;
            } else if (VT < H - 1 && S == 0 && D > 1 && I > 0) {
                answer = true;
                // skip_last keeps the dash and vowel gate below from changing this answer.
                skip_last = true;
            }
        }
    }
    if (!skip_last)
        answer = T < 3 ? (answer && S < 3) : ((answer || V == 0) && S < 3);
    // A first label holding three or more digits in a row is never flagged, whatever was decided
    // before.
    if (s.first_digit_run > 2)
        answer = false;
    return answer ? 1 : 0;
}

} // namespace

extern "C" {

int oxlo_str_has_suffix(const oxlo_module *module, const char *text, const char *suffix)
{
    (void)module;
    // The module argument is unused, and a null text or suffix gives 0.
    if (!text || !suffix)
        return 0;
    return has_suffix(text, suffix) ? 1 : 0;
}

const oxlo_default_port_node *oxlo_default_port_lookup(oxlo_module *module, uint8_t ip_protocol,
                                                       uint16_t client_port, uint16_t server_port)
{
    // A zero port on either side gives no guess. Protocol 6 picks the TCP tree, and any other
    // value picks the UDP tree.
    if (!module || client_port == 0 || server_port == 0)
        return nullptr;
    const oxlo_default_port_node *tree = ip_protocol == 6 ? module->protocols.tcp_ports : module->protocols.udp_ports;
    const oxlo_default_port_node *node = oxlo_default_port_find(tree, server_port);
    // The client port is tried only when the server port found nothing and the config allows it.
    if (!node && module->cfg.use_client_port_in_guess)
        node = oxlo_default_port_find(tree, client_port);
    return node;
}

int oxlo_set_dga_callback(oxlo_module *module, oxlo_dga_callback callback)
{
    // A null module gives -2. A null callback is stored as well, which sends
    // oxlo_host_name_dga_test back to its built-in checks.
    if (!module)
        return -2;
    module->dga_callback = callback;
    return 0;
}

int oxlo_host_name_dga_test(oxlo_module *module, oxlo_flow_state *flow, const char *name, int label_count_rule,
                            int check_known_hosts, int skip)
{
    if (!name)
        return 0;
    /* The test looks at the registered domain: the labels a CDN or cloud
     * service puts in front of its own domain ("d3k2xq7v9w1m0.cloudfront.net")
     * are chosen by the service, not by a generator on the client. Without a
     * public suffix list the name is tested as given. The message keeps the
     * name as given. */
    const char *full = name;
    if (module) {
        const char *domain = oxlo_host_registered_domain(module, name);
        if (domain && *domain)
            name = domain;
    }
    // A callback replaces every check below, the name filters included. Its nonzero result raises
    // the risk when a flow is given and is returned unchanged.
    if (module && module->dga_callback) {
        const int rc = module->dga_callback(name, label_count_rule);
        if (rc && flow)
            oxlo_flow_risk_raise(module, flow, OXLO_SUSPICIOUS_DGA_DOMAIN, full);
        return rc;
    }
    // Some names are never tested: empty ones, any holding '_' or '-', reverse-lookup names and
    // local suffixes. Flows with a master protocol, and calls with skip set, also return 0.
    if (name[0] == '\0' || strchr(name, '_') || strchr(name, '-') || has_suffix(name, "in-addr.arpa") ||
        has_suffix(name, "ip6.arpa") || has_suffix(name, ".local") || has_suffix(name, ".lan") ||
        has_suffix(name, ".home"))
        return 0;
    if ((flow && flow->master) || skip)
        return 0;
    if (check_known_hosts && module && module->host_automaton) {
        const size_t len = strlen(name);
        automaton_match match;
        memset(&match, 0, sizeof(match));
        // A match in the known-hosts automaton returns 0. The length is capped at 0xFFFF because
        // the matcher takes a 16-bit length.
        if (automaton_match_core(module->host_automaton, name, uint16_t(len > 0xFFFF ? 0xFFFF : len), &match,
                                 nullptr, nullptr) > 0)
            return 0;
    }
    // Testing the first character first spares the is_dotted_ipv4 scan for names that start with a
    // letter.
    if (isdigit(static_cast<unsigned char>(name[0])) && is_dotted_ipv4(name))
        return 0;
    const int answer = builtin_dga_test(name, label_count_rule);
    if (answer && flow)
        oxlo_flow_risk_raise(module, flow, OXLO_SUSPICIOUS_DGA_DOMAIN, full);
    return answer;
}

void end_of_detection_risks(oxlo_module *module, oxlo_flow_state *flow)
{
    if (!module || !flow)
        return;
    // The done flag is set before any check runs, whatever the checks find.
    flow->flags_b |= OXLO_FLOW_EOD_DONE;
    /* A TCP flow's block holds its flags and handshake times; a flow
     * without one has seen no TCP packet. */
    const oxlo_flow_tcp *t = flow->l4_protocol == 6 ? flow->tcp : nullptr;
    // The TCP checks run only for TCP flows with a tcp block, and only when one_way_traffic
    // returned false. Refused, slow SYN-ACK, slow ACK and probing follow in that order.
    if (!one_way_traffic(module, flow) && t) {
        refused_connection(module, flow);
        slow_step(module, flow, t->syn_ms, t->synack_ms, "Slow TCP 3WH (SYN_ACK): %.1f sec");
        slow_step(module, flow, t->synack_ms, t->first_ack_ms, "Slow TCP 3WH (ACK): %.1f sec");
        probing(module, flow);
    }
    /* A guess by port or address says nothing a fingerprint could match. */
    if (flow->confidence != OXLO_CONFIDENCE_MATCH_BY_PORT && flow->confidence != OXLO_CONFIDENCE_MATCH_BY_IP)
        oxlo_flow_fingerprint_compute(module, flow);
    // The port and address checks run for every flow, after the fingerprint.
    non_standard_port(module, flow);
    protocol_address_mismatch(module, flow);
    // A flow that is already finished logs a warning yet still went through every check; a flow in
    // monitoring keeps that state, and any other becomes finished.
    if (flow->state == OXLO_STATE_FINISHED)
        oxlo_log(module, OXLO_LOG_WARNING, "Already classified!\n");
    if (flow->state != OXLO_STATE_MONITORING)
        flow->state = OXLO_STATE_FINISHED;
}

} // extern "C"
