/* Flow risks: the risk table with identifiers, texts and severities, raising
 * and clearing risks on a flow with their messages, the exception rules that
 * drop risks for listed hosts and addresses, scores and the message text. */
#include "oxlo_private.h"
#include "oxlo_protocol_ids.h"
#include "oxlo_automaton.h"
#include "oxlo_risks.h"
#include "oxlo_risk_ids.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>

namespace {

struct risk_info {
    uint32_t id;
    const char *identifier;
    const char *description; /* nullptr: shown as its number */
    const char *short_name;  /* the "flow_risk.<name>" knob name */
    uint32_t severity;
    uint32_t client_share;
    uint32_t weight;
};

constexpr risk_info risk_infos[] = {
#define OXLO_RISK(id, ident, description, short_name, severity, client_share, weight) \
    {id, "OXLO_" #ident, sizeof(description) > 1 ? description : nullptr, short_name, OXLO_SEVERITY_##severity, client_share, weight},
#include "data/oxlo_risks.def"
#undef OXLO_RISK
};
static_assert(sizeof(risk_infos) / sizeof(risk_infos[0]) == OXLO_MAX_RISK, "one row per risk id");
static_assert(OXLO_MAX_RISK <= 64, "a flow's risk mask has a bit per risk");

// Checked at compile time so that `risk_infos[risk]` can be indexed directly by risk number in the
// identifier, description, short name and dump lookups below, with no search.
constexpr bool rows_in_id_order()
{
    for (uint32_t i = 0; i < OXLO_MAX_RISK; i++)
        if (risk_infos[i].id != i)
            return false;
    return true;
}
static_assert(rows_in_id_order(), "row i describes risk i");

// Rows at or past OXLO_MAX_RISK get id OXLO_MAX_RISK, low severity, a 50 percent client share and
// weight 0. An unknown risk id passed to `oxlo_risk_table_lookup` is sent to row OXLO_MAX_RISK, so
// it scores with these values.
oxlo_risk_table_entry make_entry(uint32_t i)
{
    if (i < OXLO_MAX_RISK)
        return {risk_infos[i].id, risk_infos[i].severity, risk_infos[i].client_share, risk_infos[i].weight};
    return {OXLO_MAX_RISK, OXLO_SEVERITY_LOW, 50, 0};
}

// Built once, when `table_rows` is constructed during static initialisation. Lookups hand out
// pointers into it, so those pointers stay valid for the life of the program.
struct risk_table {
    oxlo_risk_table_entry rows[OXLO_RISK_TABLE_SIZE];
    risk_table()
    {
        for (uint32_t i = 0; i < OXLO_RISK_TABLE_SIZE; i++)
            rows[i] = make_entry(i);
    }
};

const risk_table table_rows;

// Both arrays are indexed by severity value. `oxlo_severity_name` and `oxlo_severity_score` reject
// values outside 0 to OXLO_SEVERITY_EMERGENCY before indexing. For example, a severity with score
// 100 contributes 100 to a mask's total.
const char *const severity_names[] = {"Low", "Medium", "High", "Severe", "Critical", "Emergency"};
const uint16_t severity_scores[] = {10, 50, 100, 150, 200, 250};

// `merge_message` always allocates MAX_MESSAGE + 1 bytes and lets `snprintf` cut the joined text.
// A merged message therefore never grows past 1023 characters, however often it is merged.
constexpr size_t MAX_MESSAGE = 1023; /* a merged message is cut to this */

/* Risk 0 (bit 0 of the mask) stands for no risk and is never raised. */
bool valid_risk(int risk) { return risk > OXLO_NO_RISK && risk < OXLO_MAX_RISK; }

// The `% 64` keeps the shift defined for any int. Valid risks are below OXLO_MAX_RISK, which the
// static_assert keeps at 64 or fewer, so for them it gives exactly bit `risk`.
uint64_t bit_of(int risk) { return uint64_t(1) << (unsigned(risk) % 64); }

// Linear scan of the stored messages, returning the slot index or -1. The count is clamped to the
// slot array's capacity. The count only rises in `store_message` after the flow's texts exist, so
// `flow->texts` is dereferenced only when there is at least one slot.
int find_slot(const oxlo_flow_state *flow, int risk)
{
    const uint8_t n = std::min<uint8_t>(flow->risk_message_count, OXLO_FLOW_RISK_MESSAGES);
    for (uint8_t i = 0; i < n; i++)
        if (flow->texts->risk_messages[i].risk == uint32_t(risk))
            return i;
    return -1;
}

/* Without memory for the flow's texts the message is lost; the risk stays. */
void store_message(oxlo_module *module, oxlo_flow_state *flow, int risk, const char *message)
{
    // With every slot taken the message is dropped. The caller has already set the risk bit, so
    // the risk itself is kept.
    if (flow->risk_message_count >= OXLO_FLOW_RISK_MESSAGES)
        return;
    oxlo_flow_texts *t = oxlo_flow_texts_make(module, flow, 0);
    if (!t)
        return;
    // The text is copied to the heap because callers may pass a stack buffer, as
    // `oxlo_flow_entropy_risk_update` does. From here on the slot owns the copy.
    char *copy = oxlo_heap_strdup(message);
    if (!copy)
        return;
    // New messages are appended, so slots keep the order in which they were raised. Sorting by
    // risk happens only when the text is produced.
    t->risk_messages[flow->risk_message_count].risk = uint32_t(risk);
    t->risk_messages[flow->risk_message_count].text = copy;
    flow->risk_message_count++;
}

/* Frees one message slot; the later ones move down, keeping their order. */
void drop_slot(oxlo_flow_state *flow, int slot)
{
    // Requires `slot` < the stored count. The text is freed first; the shifted copies then carry
    // the remaining text pointers. The last slot is cleared so no two slots share a pointer. For
    // example, with 3 slots, dropping slot 0 moves 1→0 and 2→1, clears slot 2 and leaves a count
    // of 2.
    oxlo_risk_message *m = flow->texts->risk_messages;
    oxlo_heap_free(m[slot].text);
    const uint8_t n = std::min<uint8_t>(flow->risk_message_count, OXLO_FLOW_RISK_MESSAGES);
    for (int i = slot; i + 1 < n; i++)
        m[i] = m[i + 1];
    m[n - 1].risk = 0;
    m[n - 1].text = nullptr;
    flow->risk_message_count = uint8_t(n - 1);
}

/* The messages of risks the flow no longer has go with them: a message
 * explains a risk of the flow, and a risk raised again later must find its
 * slot free rather than take a second one (two members with one key). */
void drop_messages_of_cleared(oxlo_flow_state *flow)
{
    // Walks backwards so that `drop_slot` shifting later slots down never skips an entry that has
    // not been checked yet.
    for (int i = std::min<int>(flow->risk_message_count, OXLO_FLOW_RISK_MESSAGES) - 1; i >= 0; i--)
        if (!(flow->risk_mask & bit_of(int(flow->texts->risk_messages[i].risk))))
            drop_slot(flow, i);
}

/* A second message for a risk already set joins the first as "old;new". */
void merge_message(oxlo_flow_state *flow, int slot, const char *message)
{
    oxlo_risk_message *m = &flow->texts->risk_messages[slot];
    // A message already contained anywhere in the stored text (including being equal to it) is not
    // appended again. Repeated raises with the same text therefore leave it unchanged.
    if (m->text && (strcmp(m->text, message) == 0 || strstr(m->text, message)))
        return;
    // A slot whose text is null merges into ";message", since the old part is taken as empty.
    const char *old = m->text ? m->text : "";
    char *joined = static_cast<char *>(oxlo_heap_alloc(MAX_MESSAGE + 1));
    // If the allocation fails, the old text stays as it was and the new message is lost.
    if (!joined)
        return;
    snprintf(joined, MAX_MESSAGE + 1, "%s;%s", old, message);
    oxlo_heap_free(m->text);
    m->text = joined;
}

// Frees every text but leaves the risk ids in the slots. Because the count becomes 0, `find_slot`
// and the output functions no longer see those slots.
void free_all_messages(oxlo_flow_state *flow)
{
    const uint8_t n = std::min<uint8_t>(flow->risk_message_count, OXLO_FLOW_RISK_MESSAGES);
    for (uint8_t i = 0; i < n; i++) {
        oxlo_heap_free(flow->texts->risk_messages[i].text);
        flow->texts->risk_messages[i].text = nullptr;
    }
    flow->risk_message_count = 0;
}

// Builds a full-length prefix (/32 or /128) of the address and asks the tree for the most specific
// stored prefix that covers it. A null tree or a prefix that cannot be built gives no match.
const oxlo_patricia_node *best_node(oxlo_patricia_tree *tree, const uint8_t *address, bool v6)
{
    if (!tree)
        return nullptr;
    oxlo_prefix prefix;
    int rc;
    if (v6) {
        struct in6_addr a;
        // The bytes are copied into a real `in6_addr`/`in_addr` object, so the prefix setters get
        // a properly typed and aligned address whatever the alignment of `address`.
        memcpy(&a, address, 16);
        rc = oxlo_prefix_set_ipv6(&prefix, &a, 128, 128);
    } else {
        struct in_addr a;
        memcpy(&a, address, 4);
        rc = oxlo_prefix_set_ipv4(&prefix, &a, 32, 32);
    }
    if (rc != 0)
        return nullptr;
    return oxlo_patricia_search_best_inclusive(tree, &prefix);
}

// The matched node's value is a mask of risks still allowed. ANDing it in can only narrow
// `risk_allowed_mask`, so applying the client and then the server address keeps only risks that
// both allow.
void address_exception(oxlo_module *module, oxlo_flow_state *flow, const uint8_t *address, bool v6)
{
    if (!module || !flow || !address || !module->risk_exception_ip)
        return;
    const oxlo_patricia_node *node =
        best_node(v6 ? module->risk_exception_ip->v6 : module->risk_exception_ip->v4, address, v6);
    if (node)
        flow->risk_allowed_mask &= oxlo_patricia_node_value(node);
}

/* 1 with the match's allowed mask when the host exception automaton knows
 * the name. */
int host_exception_match(oxlo_module *module, const char *host, uint64_t *allowed)
{
    // An empty or missing host, or a module without the automaton, is never a match, and
    // `*allowed` is left untouched.
    if (!module || !module->host_risk_exception_automaton || !host || !*host)
        return 0;
    oxlo_automaton *a = module->host_risk_exception_automaton;
    const size_t len = strlen(host);
    automaton_text text{};
    text.text = host;
    // The text length field is 16 bits, so a longer name is searched only in its first 65535
    // bytes.
    text.length = uint16_t(len > 0xFFFF ? 0xFFFF : len);
    automaton_match match{};
    if (automaton_search(a, &text, &match) <= 0)
        return 0;
    /* The label-boundary check may pass patterns without keeping any
     * ("notcdn.example.net" contains "cdn.example.net"): only a kept pattern
     * excuses risks, otherwise its empty mask would clear them all. */
    if (a->match_cb && !text.chosen)
        return 0;
    *allowed = match.data.value;
    return 1;
}

/* JSON writer into a fixed buffer that never leaves a half member behind. */
struct json_out {
    // `size` leaves one byte of the caller's buffer free, so `buf[len]` can always take the
    // terminating NUL after any number of appends.
    char *buf;
    size_t size; /* room for text, the NUL excluded */
    size_t len;
};

/* Length of the valid UTF-8 sequence at s (at most avail bytes), 0 when the
 * bytes there are not one. */
size_t utf8_sequence(const unsigned char *s, size_t avail)
{
    // Applies the UTF-8 well-formedness rules. C0, C1 and F5 to FF never lead a sequence. E0 needs
    // a second byte of A0 or more (no overlong form). ED needs a second byte of 9F or less (no
    // surrogates). F0 needs 90 or more, and F4 at most 8F (nothing above U+10FFFF). For example,
    // "\xC3\xA9" gives 2, while "\xC0\xAF" gives 0.
    const unsigned char c = s[0];
    size_t n;
    if (c < 0x80)
        return 1;
    if (c >= 0xC2 && c <= 0xDF)
        n = 2;
    else if (c >= 0xE0 && c <= 0xEF)
        n = 3;
    else if (c >= 0xF0 && c <= 0xF4)
        n = 4;
    else
        return 0;
    // A sequence cut short by the end of the text counts as invalid, so its lead byte is escaped
    // on its own rather than read past the end.
    if (n > avail)
        return 0;
    for (size_t i = 1; i < n; i++)
        if ((s[i] & 0xC0) != 0x80)
            return 0;
    if (n == 3 && ((c == 0xE0 && s[1] < 0xA0) || (c == 0xED && s[1] > 0x9F)))
        return 0;
    if (n == 4 && ((c == 0xF0 && s[1] < 0x90) || (c == 0xF4 && s[1] > 0x8F)))
        return 0;
    return n;
}

/* Appends the text as a JSON string body, whole characters only, leaving
 * `reserve` bytes free for what must follow. */
void json_string_body(json_out *o, const char *text, size_t reserve)
{
    const unsigned char *s = reinterpret_cast<const unsigned char *>(text);
    size_t remaining = strlen(text);
    while (remaining > 0) {
        char piece[8];
        size_t piece_len;
        size_t used = utf8_sequence(s, remaining);
        if (used == 1 && (*s == '"' || *s == '\\')) {
            piece[0] = '\\';
            piece[1] = char(*s);
            piece_len = 2;
        } else if (used == 1 && *s < 0x20) {
            piece_len = size_t(snprintf(piece, sizeof(piece), "\\u%04x", *s));
        } else if (used == 0) {
            /* A byte that is not UTF-8 is kept as the character of its value. */
            piece_len = size_t(snprintf(piece, sizeof(piece), "\\u%04x", *s));
            used = 1;
        } else {
            memcpy(piece, s, used);
            piece_len = used;
        }
        // `reserve` keeps room for what the caller still has to close, such as the closing quote
        // and brace in `messages_json`.
        if (o->len + piece_len + reserve > o->size)
            return;
        memcpy(o->buf + o->len, piece, piece_len);
        o->len += piece_len;
        s += used;
        remaining -= used;
    }
}

// All-or-nothing append: when the text plus `reserve` would pass `size`, nothing is written and
// false is returned.
bool json_raw(json_out *o, const char *text, size_t reserve)
{
    const size_t n = strlen(text);
    if (o->len + n + reserve > o->size)
        return false;
    memcpy(o->buf + o->len, text, n);
    o->len += n;
    return true;
}

// The structs are copied shallowly, so `out` shares the text pointers the flow still owns. The
// sort puts higher risk ids first; being stable, any equal ids keep their stored order.
void sorted_messages(const oxlo_flow_state *flow, oxlo_risk_message *out, uint8_t *count)
{
    const uint8_t n = std::min<uint8_t>(flow->risk_message_count, OXLO_FLOW_RISK_MESSAGES);
    if (n)
        memcpy(out, flow->texts->risk_messages, n * sizeof(*out));
    std::stable_sort(out, out + n, [](const oxlo_risk_message &a, const oxlo_risk_message &b) {
        return a.risk > b.risk;
    });
    *count = n;
}

char *messages_json(const oxlo_risk_message *m, uint8_t n, char *buffer, size_t size)
{
    // The `- 1` keeps the NUL out of the writable room. The caller guarantees size >= 1, so a
    // 1-byte buffer has room 0: the "{" check fails and the result is an empty string.
    json_out o{buffer, size - 1, 0};
    /* "{}" always fits a buffer of 3 bytes; a smaller one gets what fits. */
    if (!json_raw(&o, "{", 1)) {
        buffer[0] = '\0';
        return buffer;
    }
    for (uint8_t i = 0; i < n; i++) {
        char head[24];
        // A member head looks like `,"12":"` (no comma for the first member). 24 bytes covers the
        // comma, four quotes, the colon and any 32-bit number.
        snprintf(head, sizeof(head), "%s\"%u\":\"", i ? "," : "", m[i].risk);
        /* A member goes in only when its key, both quotes and the closing
         * brace fit; its text is then cut to the room that is left. */
        if (!json_raw(&o, head, 2))
            break;
        json_string_body(&o, m[i].text ? m[i].text : "", 2);
        // This append always succeeds, because the body reserved 2 bytes; its own reserve of 1
        // keeps room for the brace.
        json_raw(&o, "\"", 1);
    }
    // The brace always fits, because every earlier append reserved room for it.
    json_raw(&o, "}", 0);
    buffer[o.len] = '\0';
    return buffer;
}

// Joins the sorted texts with ';'. `snprintf` returns the untruncated length, so `len` is clamped
// to what was really written. For example, with size 8 and texts "abcdef" and "xyz", the result is
// "abcdef;". Unlike the JSON form, nullptr is returned when nothing was written, for instance when
// all texts are empty.
char *messages_plain(const oxlo_risk_message *m, uint8_t n, char *buffer, size_t size)
{
    size_t len = 0;
    buffer[0] = '\0';
    for (uint8_t i = 0; i < n && len + 1 < size; i++) {
        const int w = snprintf(buffer + len, size - len, "%s%s", i ? ";" : "", m[i].text ? m[i].text : "");
        if (w < 0)
            break;
        len += std::min(size_t(w), size - len - 1);
    }
    return len ? buffer : nullptr;
}

// Thresholds are checked from the top down and the first one met wins. For example, 7.2 gives
// "Encrypted Executable" and 5.0 gives "Executable".
const char *entropy_verdict(float e)
{
    if (e >= 7.312f)
        return "Encrypted or Random";
    if (e >= 7.174f)
        return "Encrypted Executable";
    if (e >= 6.677f)
        return "Compressed Executable";
    if (e >= 4.941f)
        return "Executable";
    return "Unknown";
}

// Category ids compared against `flow->category` in `oxlo_flow_entropy_risk_update`.
constexpr uint32_t CAT_UNSPECIFIED = 0, CAT_DATA_TRANSFER = 4, CAT_WEB = 5, CAT_DOWNLOAD = 7;

// True when either the detected application protocol or the master protocol is `id`, so a protocol
// carried over or inside another one still counts.
bool flow_is(const oxlo_flow_state *flow, uint16_t id) { return flow->app == id || flow->master == id; }

} // namespace

extern "C" {

// Any id at or past the table size reads row OXLO_MAX_RISK instead of running off the array, so
// the returned pointer is never null.
const oxlo_risk_table_entry *oxlo_risk_table_lookup(uint32_t risk)
{
    return &table_rows.rows[risk < OXLO_RISK_TABLE_SIZE ? risk : uint32_t(OXLO_MAX_RISK)];
}

// Row 0 exists, so risk 0 gets its identifier here, while `oxlo_flow_risk_description` prints 0 as
// a number.
const char *oxlo_flow_risk_identifier(int risk)
{
    if (risk < 0 || risk >= OXLO_MAX_RISK)
        return "Unknown risk";
    return risk_infos[risk].identifier;
}

// Exact, case-sensitive match on the full identifier, including its "OXLO_" prefix. OXLO_MAX_RISK
// is the not-found value, and a null identifier also gives it.
int oxlo_flow_risk_by_identifier(const char *identifier)
{
    if (!identifier)
        return OXLO_MAX_RISK;
    for (int i = 0; i < OXLO_MAX_RISK; i++)
        if (strcmp(identifier, risk_infos[i].identifier) == 0)
            return i;
    return OXLO_MAX_RISK;
}

const char *oxlo_flow_risk_description(int risk)
{
    if (risk > 0 && risk < OXLO_MAX_RISK)
        return risk_infos[risk].description;
    // Risk 0 and out-of-range values come back as decimal text in a per-thread buffer. The next
    // call on the same thread overwrites it, so callers must use or copy it first.
    static thread_local char number[16];
    snprintf(number, sizeof(number), "%d", risk);
    return number;
}

const char *oxlo_flow_risk_short_name(int risk)
{
    if (risk < 0 || risk >= OXLO_MAX_RISK)
        return nullptr;
    return risk_infos[risk].short_name;
}

const char *oxlo_severity_name(int severity)
{
    if (severity < 0 || severity > OXLO_SEVERITY_EMERGENCY)
        return "";
    return severity_names[severity];
}

uint16_t oxlo_severity_score(int severity)
{
    if (severity < 0 || severity > OXLO_SEVERITY_EMERGENCY)
        return 0;
    return severity_scores[severity];
}

// Each set risk adds its severity score to the total. The client part is `score * client_share /
// 100`, rounded down, and the server gets the rest, so client + server always equals the total.
// For example, score 50 with a share of 33 gives a client part of 16 and a server part of 34.
uint16_t oxlo_risk_mask_score(oxlo_risk_mask mask, uint16_t *client_score, uint16_t *server_score)
{
    uint32_t total = 0, client = 0, server = 0;
    for (uint32_t i = 0; i < OXLO_MAX_RISK; i++) {
        if (!(mask & (uint64_t(1) << i)))
            continue;
        const oxlo_risk_table_entry *e = oxlo_risk_table_lookup(i);
        const uint32_t s = oxlo_severity_score(int(e->severity));
        const uint32_t c = s * e->client_share / 100;
        total += s;
        client += c;
        server += s - c;
    }
    if (client_score)
        *client_score = uint16_t(client);
    if (server_score)
        *server_score = uint16_t(server);
    return uint16_t(total);
}

// A missing module or a negative risk counts as enabled. Otherwise the answer is the risk's bit in
// the configured bitmap. The message variant below works the same way on its own bitmap.
int oxlo_module_risk_enabled(const oxlo_module *module, int risk)
{
    if (!module || risk < 0)
        return 1;
    return oxlo_knob_bit_test(&module->cfg.flowrisk_bitmap, uint32_t(risk)) != 0;
}

int oxlo_module_risk_message_enabled(const oxlo_module *module, int risk)
{
    if (!module || risk < 0)
        return 1;
    return oxlo_knob_bit_test(&module->cfg.flowrisk_info_bitmap, uint32_t(risk)) != 0;
}

int oxlo_flow_risk_is_set(const oxlo_flow_state *flow, int risk)
{
    if (!flow || risk < 0)
        return 0;
    return (flow->risk_mask & bit_of(risk)) != 0;
}

// Always returns 0. For a risk that is already set, only its message is handled: it is merged into
// the existing slot, or stored in a new one when the risk has no slot, for example because slots
// were full earlier. A suspicious-entropy message is never merged, so the first entropy text
// stored is the one kept.
int oxlo_flow_risk_raise(oxlo_module *module, oxlo_flow_state *flow, int risk, const char *message)
{
    if (!valid_risk(risk) || !flow || !oxlo_module_risk_enabled(module, risk))
        return 0;
    const bool keep = message && oxlo_module_risk_message_enabled(module, risk);
    const uint64_t bit = bit_of(risk);
    if (flow->risk_mask & bit) {
        if (!keep)
            return 0;
        const int slot = find_slot(flow, risk);
        if (slot >= 0) {
            if (risk != OXLO_SUSPICIOUS_ENTROPY)
                merge_message(flow, slot, message);
            return 0;
        }
        store_message(module, flow, risk, message);
        return 0;
    }
    // Bit 2 means the host exception has already been applied. From then on new risks are filtered
    // here against the allowed mask. Before that, risks are set freely and trimmed later by
    // `oxlo_flow_apply_risk_exceptions`.
    if (flow->risk_exception_state & 2) {
        flow->risk_mask |= bit & flow->risk_allowed_mask;
        /* An excepted risk stays off, and so does its message. */
        if (!(flow->risk_mask & bit))
            return 0;
    } else {
        flow->risk_mask |= bit;
    }
    if (keep)
        store_message(module, flow, risk, message);
    return 0;
}

// Clearing a risk that is not set does nothing. The message slot is freed only when messages are
// enabled for the risk; otherwise just the bit goes.
int oxlo_flow_risk_clear(oxlo_module *module, oxlo_flow_state *flow, int risk)
{
    if (!valid_risk(risk) || !flow || !(flow->risk_mask & bit_of(risk)))
        return 0;
    flow->risk_mask &= ~bit_of(risk);
    if (!oxlo_module_risk_message_enabled(module, risk))
        return 0;
    const int slot = find_slot(flow, risk);
    if (slot >= 0)
        drop_slot(flow, slot);
    return 0;
}

// Returns 1 on a host match even with a null flow, so a caller can test a name without a flow.
int host_risk_exception_apply(oxlo_module *module, oxlo_flow_state *flow, const char *host_name)
{
    uint64_t allowed = 0;
    if (!host_exception_match(module, host_name, &allowed))
        return 0;
    if (flow)
        flow->risk_allowed_mask &= allowed;
    return 1;
}

void ipv6_risk_exception_apply(oxlo_module *module, oxlo_flow_state *flow, const uint8_t address[16])
{
    address_exception(module, flow, address, true);
}

void ipv4_risk_exception_apply(oxlo_module *module, oxlo_flow_state *flow, const uint8_t address[4])
{
    address_exception(module, flow, address, false);
}

// Does nothing until the flow has a risk. Bit 1 of the state marks the address checks as done and
// bit 2 the host check. Until either has run, the allowed mask starts as all ones. The host check
// waits for a non-empty host, so a name seen later is still checked once. Each check narrows the
// mask, and at the end the risks and their messages are cut down to it.
void oxlo_flow_apply_risk_exceptions(oxlo_module *module, oxlo_flow_state *flow)
{
    if (!module || !flow || flow->risk_mask == 0)
        return;
    if ((flow->risk_exception_state & 3) == 0)
        flow->risk_allowed_mask = ~uint64_t(0);
    if (!(flow->risk_exception_state & 2) && oxlo_flow_host(flow)[0] != '\0') {
        host_risk_exception_apply(module, flow, oxlo_flow_host(flow));
        // An allowed mask of 0 excepts every risk, so every message is freed at once. This skips
        // the slot-by-slot drop that comes at the end.
        if (flow->risk_allowed_mask == 0)
            free_all_messages(flow);
        flow->risk_exception_state |= 2;
    }
    if (!(flow->risk_exception_state & 1)) {
        // Whether both addresses are read as IPv6 comes from the flow's flag.
        const bool v6 = flow->flags_a & OXLO_FLOW_IPV6;
        address_exception(module, flow, flow->client_address, v6);
        address_exception(module, flow, flow->server_address, v6);
        flow->risk_exception_state |= 1;
    }
    flow->risk_mask &= flow->risk_allowed_mask;
    drop_messages_of_cleared(flow);
}

// Exact string comparison against each entry of the module's list, in list order.
int oxlo_issuer_dn_is_trusted(const oxlo_module *module, const char *issuer_dn)
{
    if (!module || !issuer_dn)
        return 0;
    for (const oxlo_text_list *t = module->trusted_issuers; t; t = t->next)
        if (t->text && strcmp(t->text, issuer_dn) == 0)
            return 1;
    return 0;
}

// Returns 1 when any item falls under an exception. Hosts use the automaton, and issuer DNs use
// the trusted list. For IPv4, a covering node whose mask is all ones allows every risk and so does
// not count. Items of any other kind never match.
int oxlo_risk_exception_list_match(oxlo_module *module, uint32_t count, const risk_exception_item *items)
{
    if (!module || !items)
        return 0;
    for (uint32_t i = 0; i < count; i++) {
        const risk_exception_item *it = &items[i];
        uint64_t allowed;
        switch (it->kind) {
        case OXLO_RISK_EXCEPTION_HOST:
            if (host_exception_match(module, it->value.text, &allowed))
                return 1;
            break;
        case OXLO_RISK_EXCEPTION_ISSUER_DN:
            if (oxlo_issuer_dn_is_trusted(module, it->value.text))
                return 1;
            break;
        case OXLO_RISK_EXCEPTION_IPV4: {
            if (!module->risk_exception_ip)
                break;
            uint8_t a[4];
            memcpy(a, &it->value.ipv4, 4);
            const oxlo_patricia_node *node = best_node(module->risk_exception_ip->v4, a, false);
            if (node && oxlo_patricia_node_value(node) != ~uint64_t(0))
                return 1;
            break;
        }
        default:
            break;
        }
    }
    return 0;
}

// Returns nullptr when the flow has no messages. The sorted copy lives on the stack, so the flow's
// own slots keep their insertion order.
char *oxlo_flow_risk_messages_text(const oxlo_flow_state *flow, char *buffer, size_t size, int json)
{
    if (!flow || !buffer || size == 0 || flow->risk_message_count == 0)
        return nullptr;
    oxlo_risk_message sorted[OXLO_FLOW_RISK_MESSAGES];
    uint8_t n = 0;
    sorted_messages(flow, sorted, &n);
    return json ? messages_json(sorted, n, buffer, size) : messages_plain(sorted, n, buffer, size);
}

void oxlo_flow_entropy_risk_update(oxlo_module *module, oxlo_flow_state *flow)
{
    if (!flow)
        return;
    const float e = flow->entropy;
    if (e < 4.941f) {
        oxlo_flow_risk_clear(module, flow, OXLO_SUSPICIOUS_ENTROPY);
        return;
    }
    if (flow_is(flow, OXLO_PROTOCOL_TLS) || flow_is(flow, OXLO_PROTOCOL_QUIC) || flow_is(flow, OXLO_PROTOCOL_DTLS)) {
        flow->flags_a |= OXLO_FLOW_ENCRYPTED_PROTO;
        oxlo_flow_risk_clear(module, flow, OXLO_SUSPICIOUS_ENTROPY);
        return;
    }
    bool raise = true;
    if (flow->confidence == OXLO_CONFIDENCE_DPI_CACHE || flow->confidence == OXLO_CONFIDENCE_DPI) {
        static const int telling[] = {OXLO_MALWARE_HOST_CONTACTED, OXLO_BINARY_DATA_TRANSFER,
                                      OXLO_BINARY_APPLICATION_TRANSFER, OXLO_POSSIBLE_EXPLOIT,
                                      OXLO_HTTP_SUSPICIOUS_CONTENT, OXLO_DNS_SUSPICIOUS_TRAFFIC,
                                      OXLO_MALFORMED_PACKET};
        bool any = false;
        for (int r : telling)
            any = any || oxlo_flow_risk_is_set(flow, r);
        if (!any) {
            switch (flow->category) {
            case CAT_UNSPECIFIED:
            case CAT_DATA_TRANSFER:
            case CAT_WEB:
                break;
            case CAT_DOWNLOAD:
                raise = flow_is(flow, OXLO_PROTOCOL_HTTP);
                break;
            default:
                raise = false;
            }
        }
    }
    if (!raise) {
        oxlo_flow_risk_clear(module, flow, OXLO_SUSPICIOUS_ENTROPY);
        return;
    }
    char message[64];
    snprintf(message, sizeof(message), "Entropy: %.3f (%s?)", double(e), entropy_verdict(e));
    oxlo_flow_risk_raise(module, flow, OXLO_SUSPICIOUS_ENTROPY, message);
}

// Prints one row per risk from 1 up, leaving out risk 0. The score columns come from a mask
// holding only that risk's bit.
void oxlo_risk_table_dump(FILE *out)
{
    if (!out)
        return;
    fprintf(out, "%3s %-46s %-44s %-8s %s %-8s %-8s\n", "Id", "Code", "Risk", "Severity", "Score", "CliScore",
            "SrvScore");
    for (int i = 1; i < OXLO_MAX_RISK; i++) {
        uint16_t client = 0, server = 0;
        const uint16_t score = oxlo_risk_mask_score(uint64_t(1) << i, &client, &server);
        fprintf(out, "%3d %-46s %-44s %-8s %-8u %-8u %-8u\n", i, risk_infos[i].identifier,
                risk_infos[i].description, oxlo_severity_name(int(risk_infos[i].severity)), score, client,
                server);
    }
}

} // extern "C"
