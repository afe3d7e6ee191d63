/* Dissector registration and dispatch.
 *
 * Every dissector registers once per module while the module is finalized.
 * The registration order below fixes the dissector indexes and so the order
 * in which the call lists try them. The engine sorts the registered
 * dissectors into four call lists by the packet conditions they need and,
 * for each packet of an unclassified flow, walks the matching list until a
 * dissector stores a protocol. */
#include "oxlo_private.h"
#include "oxlo_log.h"
#include "oxlo_dissector_kit.h"
#include "oxlo_dissector_slots.h"
#include "oxlo_stream.h"
#include "oxlo_protocol_ids.h"
#include "protocols/quic_private.h"

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>

/* Every built-in dissector defines one descriptor; the list names them in
 * registration order. */
extern "C" {
#define OXLO_DISSECTOR(file) extern const oxlo_dissector_def oxlo_dissector_def_##file;
#define OXLO_DISSECTOR_SHORTEST(file) \
    OXLO_DISSECTOR(file)              \
    extern const uint16_t oxlo_dissector_shortest_##file;
#define OXLO_DISSECTOR_OPENS(file) \
    OXLO_DISSECTOR(file)           \
    extern const oxlo_byte_set oxlo_dissector_opening_##file;
#define OXLO_DISSECTOR_SHORTEST_OPENS(file) \
    OXLO_DISSECTOR_SHORTEST(file)           \
    extern const oxlo_byte_set oxlo_dissector_opening_##file;
#define OXLO_DISSECTOR_TODO(file)
#include "protocols/oxlo_dissector_list.def"
#undef OXLO_DISSECTOR
#undef OXLO_DISSECTOR_SHORTEST
#undef OXLO_DISSECTOR_OPENS
#undef OXLO_DISSECTOR_SHORTEST_OPENS
#undef OXLO_DISSECTOR_TODO
}

namespace {

struct builtin_dissector {
    const char *file;               /* protocols/<file>.cpp */
    const oxlo_dissector_def *def;  /* nullptr until the file exists */
    const uint16_t *shortest;       /* its shortest first datagram, nullptr when not declared */
    const oxlo_byte_set *opening;   /* its opening bytes, nullptr when not declared */
};

const builtin_dissector builtin_order[] = {
#define OXLO_DISSECTOR(file) {#file, &oxlo_dissector_def_##file, nullptr, nullptr},
#define OXLO_DISSECTOR_SHORTEST(file) {#file, &oxlo_dissector_def_##file, &oxlo_dissector_shortest_##file, nullptr},
#define OXLO_DISSECTOR_OPENS(file) {#file, &oxlo_dissector_def_##file, nullptr, &oxlo_dissector_opening_##file},
#define OXLO_DISSECTOR_SHORTEST_OPENS(file) \
    {#file, &oxlo_dissector_def_##file, &oxlo_dissector_shortest_##file, &oxlo_dissector_opening_##file},
#define OXLO_DISSECTOR_TODO(file) {#file, nullptr, nullptr, nullptr},
#include "protocols/oxlo_dissector_list.def"
#undef OXLO_DISSECTOR
#undef OXLO_DISSECTOR_SHORTEST
#undef OXLO_DISSECTOR_OPENS
#undef OXLO_DISSECTOR_SHORTEST_OPENS
#undef OXLO_DISSECTOR_TODO
};

static_assert(sizeof(builtin_order) / sizeof(builtin_order[0]) == OXLO_DISSECTOR_BUILTIN_SLOTS,
              "every built-in dissector has its slot");

constexpr uint32_t list_tcp_payload = 0;
constexpr uint32_t list_tcp_no_payload = 1;
constexpr uint32_t list_udp = 2;

bool in_list(uint32_t list, dissector_flow_mask sel)
{
    const bool any = sel & OXLO_SEL_ANY;
    const bool tcp = sel & (OXLO_SEL_TCP | OXLO_SEL_TCP_OR_UDP);
    const bool udp = sel & (OXLO_SEL_UDP | OXLO_SEL_TCP_OR_UDP);
    switch (list) {
    case list_tcp_payload:
        return tcp || any;
    case list_tcp_no_payload:
        return (tcp || any) && !(sel & OXLO_SEL_PAYLOAD);
    case list_udp:
        return udp || any;
    default: /* other IP */
        return !(sel & (OXLO_SEL_TCP | OXLO_SEL_UDP | OXLO_SEL_TCP_OR_UDP)) || any;
    }
}

bool eligible(dissector_flow_mask selection, dissector_flow_mask packet_set)
{
    return (selection & packet_set) == selection;
}

const oxlo_dissector_entry *dissector_of(const oxlo_module *module, uint16_t id)
{
    const oxlo_proto_defaults *p = oxlo_proto_defaults_get(const_cast<oxlo_module *>(module), id);
    if (!p || p->dissector_index >= module->det.dissector_count)
        return nullptr;
    return &module->det.dissectors[p->dissector_index];
}

/* An entry's bit in the flow's exclusions: entries are indexed below the
 * table's bound, so no check of it on the way. */
inline bool index_excluded(const oxlo_flow_state *flow, uint32_t index)
{
    return (flow->excluded[index / 64] >> (index % 64)) & 1u;
}

inline bool stateful(const oxlo_module *module, uint32_t index)
{
    return (module->det.stateful[index / 64] >> (index % 64)) & 1u;
}

/* The scratch block's arming around a call, in line when the block is
 * there and big enough (the kit's function makes it and checks the rest),
 * and its disarming in line when the call did not ask for its state (the
 * kit's commit keeps what it left otherwise). */
inline __attribute__((always_inline)) int arm_scratch(oxlo_module *module, oxlo_flow_state *flow, uint32_t index)
{
    oxlo_detection_part *det = &module->det;
    if (det->dstate_owner || !det->dstate_scratch || det->kits[index].state_size > det->dstate_scratch_size)
        return oxlo_dstate_arm(module, flow, index);
    oxlo_dstate_set_armed(det, flow, index);
    return 1;
}

inline __attribute__((always_inline)) void disarm_scratch(oxlo_module *module, oxlo_flow_state *flow, uint32_t index,
                                                          uint16_t app_before,
                                                          oxlo_extra_dissection_callback extra_before)
{
    oxlo_detection_part *det = &module->det;
    if (det->dstate_claimed || det->dstate_owner != index + 1) {
        oxlo_dstate_commit(module, flow, index, flow->app != app_before || flow->extra_dissection != extra_before);
        return;
    }
    oxlo_dstate_clear_armed(det);
}

/* Calls a dissector unless it waits for more bytes of this packet's
 * direction (false then: the packet goes to its discount). A dissector
 * that excluded itself is done with the flow: its state goes now, once the
 * routine has returned and can no longer touch it.
 * Inlined into the dispatch loop: a new flow's datagram is offered to most
 * of the list, and the call's own set-up was a good part of each offer. It
 * reads the dissector's kit only when the dissector keeps state. */
inline __attribute__((always_inline)) bool call_dissector(oxlo_module *module, oxlo_flow_state *flow,
                                                          uint16_t index, oxlo_dissector_callback callback)
{
    if (oxlo_flow_stream(flow) && oxlo_stream_skip(module, flow, index))
        return false;
    module->det.current_dissector = index;
    flow->calling_dissector = uint16_t(index + 1);
    const uint16_t app_before = flow->app;
    const oxlo_extra_dissection_callback extra_before = flow->extra_dissection;
    const bool host_before = oxlo_flow_host(flow)[0] != '\0';
    /* Most first guesses keep no state: those skip the scratch block's
     * arming and its commit. */
    const bool keeps_state = stateful(module, index);
    const int scratch = keeps_state ? arm_scratch(module, flow, index) : 0;
    callback(module, flow);
    if (scratch)
        disarm_scratch(module, flow, index, app_before, extra_before);
    flow->calling_dissector = 0;
    if (!host_before && oxlo_flow_host(flow)[0])
        flow->host_name_setter = uint16_t(index + 1);
    /* The follow-up reader belongs to the dissector that set it (also when
     * it was set without the kit): that one may keep bytes in it. */
    if (flow->extra_dissection != extra_before && flow->extra_dissection)
        flow->extra_installer = uint16_t(index + 1);
    if (module->det.stream_call || oxlo_flow_stream(flow))
        oxlo_stream_after_call(module, flow, index, app_before);
    /* A dissector that gives up on the flow takes back the host name it
     * read from bytes that turned out not to be its protocol (a mail
     * greeting parser reading "welcome" from an FTP banner). */
    if (flow->host_name_setter == index + 1 && index_excluded(flow, index) && flow->app == app_before) {
        if (flow->texts) {
            flow->texts->host_name[0] = '\0';
            flow->texts->last_classified_host[0] = '\0';
        }
        flow->host_name_setter = 0;
    }
    if (flow->dstates && module->det.kits && index_excluded(flow, index))
        oxlo_flow_slot_state_free(flow, module->det.kits[index].slot);
    return true;
}

inline __attribute__((always_inline)) bool call_dissector(oxlo_module *module, oxlo_flow_state *flow,
                                                          const oxlo_dissector_entry *e)
{
    return call_dissector(module, flow, e->index, e->callback);
}

uint16_t shortest_of(uint32_t slot) { return builtin_order[slot].shortest ? *builtin_order[slot].shortest : 0; }

constexpr uint32_t skip_words = OXLO_EXCLUDED_WORDS;

uint64_t *skip_row(const oxlo_detection_part *det, uint32_t row) { return det->first_skip + size_t(row) * skip_words; }

/* The first-datagram skip rows (see first_skip), from the kits; -1 without
 * memory. */
int build_first_skip(oxlo_detection_part *det)
{
    oxlo_heap_free(det->first_skip);
    det->first_skip = nullptr;
    uint16_t longest = 0;
    for (uint32_t i = 0; i < det->dissector_count; i++)
        if (det->kits[i].shortest_first > longest)
            longest = det->kits[i].shortest_first;
    const uint32_t rows = uint32_t(longest) + 1 + 256;
    det->first_skip = static_cast<uint64_t *>(oxlo_heap_calloc(size_t(rows) * skip_words, sizeof(uint64_t)));
    if (!det->first_skip)
        return -1;
    det->first_skip_longest = longest;
    for (uint32_t i = 0; i < det->dissector_count; i++) {
        const oxlo_dissector_kit *k = &det->kits[i];
        const uint64_t bit = uint64_t(1) << (i % 64);
        for (uint32_t length = 0; length < k->shortest_first; length++)
            skip_row(det, length)[i / 64] |= bit;
        if (k->has_opening)
            for (uint32_t value = 0; value < 256; value++)
                if (!oxlo_byte_set_has(&k->opening, uint8_t(value)))
                    skip_row(det, longest + 1 + value)[i / 64] |= bit;
    }
    return 0;
}

/* Fills skip with the dissectors a flow's first datagram of this length
 * and first byte is not offered to. */
void fill_first_skip(const oxlo_detection_part *det, const oxlo_packet_state *pkt, uint64_t *skip)
{
    const uint64_t *by_length =
        skip_row(det, pkt->payload_length < det->first_skip_longest ? pkt->payload_length : det->first_skip_longest);
    const uint64_t *by_byte =
        pkt->payload_length ? skip_row(det, det->first_skip_longest + 1 + pkt->payload[0]) : nullptr;
    for (uint32_t w = 0; w < skip_words; w++)
        skip[w] = by_length[w] | (by_byte ? by_byte[w] : 0);
}

/* The tables of the first-datagram walk over the UDP list (see
 * udp_members), from the list. */
void build_udp_walk(oxlo_detection_part *det)
{
    det->udp_walk_ready = 0;
    memset(det->udp_members, 0, sizeof(det->udp_members));
    memset(det->udp_eligible, 0, sizeof(det->udp_eligible));
    if (!det->call_slots)
        return;
    const oxlo_call_slot *udp = det->call_slots + det->tcp_payload_count + det->tcp_no_payload_count;
    const dissector_flow_mask datagram =
        OXLO_SEL_ANY | OXLO_SEL_UDP | OXLO_SEL_TCP_OR_UDP | OXLO_SEL_IPV4_OR_IPV6 | OXLO_SEL_NO_RETRANSMISSION;
    for (uint32_t k = 0; k < 4; k++)
        det->udp_sets[k] = datagram | (k & 1 ? OXLO_SEL_IPV6 : OXLO_SEL_IPV4) | (k & 2 ? OXLO_SEL_PAYLOAD : 0);
    for (uint32_t p = 0; p < det->udp_count; p++) {
        const uint16_t index = udp[p].index;
        /* The walk visits members by index: the list must be in that order. */
        if (p > 0 && index <= udp[p - 1].index)
            return;
        for (uint32_t q = 0; q < p; q++)
            if (udp[q].callback == udp[p].callback)
                return;
        det->udp_members[index / 64] |= uint64_t(1) << (index % 64);
        det->udp_entry[index] = udp[p];
        for (uint32_t k = 0; k < 4; k++)
            if (eligible(udp[p].selection, det->udp_sets[k]))
                det->udp_eligible[k][index / 64] |= uint64_t(1) << (index % 64);
    }
    det->udp_walk_ready = 1;
}

/* Registers name/callback for the given protocol ids; the index the entry
 * took, OXLO_NO_DISSECTOR when an earlier dissector's callback was replaced,
 * -1 when nothing was registered. */
int add_entry(const char *name, oxlo_module *module, oxlo_dissector_callback callback,
              dissector_flow_mask selection, const int *ids, int count)
{
    oxlo_detection_part *det = &module->det;
    if (!det->registering) {
        oxlo_log(module, OXLO_LOG_ERROR, "[OXLO] Dissector \"%s\" not registered: registration is closed\n",
                 name ? name : "");
        return -1;
    }
    if (det->dissector_count > OXLO_MAX_DISSECTORS - 1) {
        oxlo_log(module, OXLO_LOG_ERROR, "[OXLO] Internal Error. Too many dissectors!!\n");
        return -1;
    }
    const uint32_t index = det->dissector_count;
    int first = -1;
    for (int i = 0; i < count; i++) {
        const int id = ids[i];
        if (id < 0 || id > 0xFFFF || !oxlo_protocol_enabled(module, id))
            continue;
        oxlo_proto_defaults *p = oxlo_proto_defaults_get(module, (uint16_t)id);
        if (!p)
            continue;
        if (p->dissector_index != OXLO_NO_DISSECTOR) {
            /* The protocol has a dissector already: the newcomer only takes
             * over its routine. */
            if (p->dissector_index < det->dissector_count) {
                det->dissectors[p->dissector_index].callback = callback;
                /* What the replaced routine declared says nothing of this one. */
                if (det->kits) {
                    det->kits[p->dissector_index].shortest_first = 0;
                    det->kits[p->dissector_index].has_opening = 0;
                }
            }
            return OXLO_NO_DISSECTOR;
        }
        p->dissector_index = (uint16_t)index;
        if (first < 0)
            first = id;
    }
    if (first < 0)
        return -1;
    oxlo_dissector_entry *e = &det->dissectors[index];
    memset(e, 0, sizeof(*e));
    snprintf(e->name, sizeof(e->name), "%s", name ? name : "");
    e->index = (uint16_t)index;
    e->callback = callback;
    e->first_protocol = (uint16_t)first;
    e->selection = selection;
    if (det->kits) {
        memset(&det->kits[index], 0, sizeof(det->kits[index]));
        det->kits[index].slot = 0xFFFF;
    }
    det->stateful[index / 64] &= ~(uint64_t(1) << (index % 64));
    det->dissector_count++;
    return (int)index;
}

int register_def(oxlo_module *module, const oxlo_dissector_def *def, uint32_t slot, uint16_t shortest,
                 const oxlo_byte_set *opening)
{
    if (!def->search || !def->protocols || def->protocol_count == 0)
        return -2;
    int ids[256];
    for (uint8_t i = 0; i < def->protocol_count; i++)
        ids[i] = def->protocols[i];
    const int index = add_entry(def->name, module, def->search, def->selection, ids, def->protocol_count);
    if (index < 0)
        return -1;
    if (index == OXLO_NO_DISSECTOR)
        return 0;
    oxlo_dissector_kit *k = &module->det.kits[index];
    k->slot = (uint16_t)slot;
    k->state_size = def->state_size;
    k->release = def->release;
    k->json_block = def->json_block;
    k->shortest_first = shortest;
    k->has_opening = opening != nullptr;
    if (opening)
        k->opening = *opening;
    if (k->state_size)
        module->det.stateful[index / 64] |= uint64_t(1) << (index % 64);
    return 0;
}

/* Runs the dissectors of P's sub-protocols; returns how many were called. */
uint32_t subprotocol_pass(oxlo_module *module, oxlo_flow_state *flow, uint16_t proto,
                          dissector_flow_mask packet_set)
{
    const oxlo_proto_defaults *p = oxlo_proto_defaults_get(module, proto);
    if (!p || !p->subprotocols)
        return 0;
    /* The message the flow was just named on, put together from several
     * segments, is what they read (not the segment that ended it). */
    oxlo_reader was = oxlo_reader_make(nullptr, 0);
    const bool offered = module->det.offered != nullptr;
    if (offered) {
        was = oxlo_dissector_swap_payload(module, oxlo_reader_make(module->det.offered, module->det.offered_length));
        module->det.offering = 1;
    }
    uint32_t calls = 0;
    for (uint32_t i = 0; i < p->subprotocol_count; i++) {
        const uint16_t sub = p->subprotocols[i];
        if (sub == 0xFFFE || sub == flow->app || sub == flow->master)
            continue;
        const oxlo_proto_defaults *sp = oxlo_proto_defaults_get(module, sub);
        if (!sp || sp->dissector_index >= module->det.dissector_count)
            continue;
        const oxlo_dissector_entry *e = &module->det.dissectors[sp->dissector_index];
        if (!e->callback || !eligible(e->selection, packet_set) ||
            oxlo_flow_dissector_excluded(flow, e->index))
            continue;
        if (call_dissector(module, flow, e))
            calls++;
    }
    if (offered) {
        oxlo_dissector_swap_payload(module, was);
        module->det.offering = 0;
        module->det.offered = nullptr;
        oxlo_dissector_lines_forget(module);
    }
    return calls;
}

} // namespace

extern "C" {

int oxlo_dissector_add(const char *name, oxlo_module *module, oxlo_dissector_callback callback,
                       dissector_flow_mask selection, int count, ...)
{
    if (!module || !callback || !module->det.dissectors)
        return -2;
    if (count < 0 || count > 256)
        return -1;
    int ids[256];
    va_list ap;
    va_start(ap, count);
    for (int i = 0; i < count; i++)
        ids[i] = va_arg(ap, int);
    va_end(ap);
    return add_entry(name, module, callback, selection, ids, count) < 0 ? -1 : 0;
}

int oxlo_dissector_register(oxlo_module *module, const oxlo_dissector_def *def)
{
    if (!module || !def || !module->det.dissectors)
        return -2;
    const uint32_t slot = OXLO_DISSECTOR_BUILTIN_SLOTS + module->det.plugin_slots;
    const int rc = register_def(module, def, slot, 0, nullptr);
    if (rc == 0)
        module->det.plugin_slots++;
    return rc;
}

int oxlo_dissector_register_builtin(oxlo_module *module, const char *file)
{
    if (!module || !file || !module->det.dissectors)
        return -2;
    for (uint32_t slot = 0; slot < OXLO_DISSECTOR_BUILTIN_SLOTS; slot++)
        if (strcmp(builtin_order[slot].file, file) == 0)
            return builtin_order[slot].def ? register_def(module, builtin_order[slot].def, slot, shortest_of(slot),
                                                          builtin_order[slot].opening)
                                           : -1;
    return -1;
}

int oxlo_dissectors_init(oxlo_module *module)
{
    if (!module)
        return -1;
    oxlo_dissectors_free(module);
    /* A protocol's dissector index is only meaningful for this table. */
    for (uint32_t id = 0;; id++) {
        oxlo_proto_defaults *p = oxlo_proto_defaults_get(module, (uint16_t)id);
        if (!p || id >= 0xFFFF)
            break;
        p->dissector_index = OXLO_NO_DISSECTOR;
    }
    module->det.dissectors = static_cast<oxlo_dissector_entry *>(
        oxlo_heap_calloc(OXLO_MAX_DISSECTORS, sizeof(oxlo_dissector_entry)));
    module->det.kits = static_cast<oxlo_dissector_kit *>(
        oxlo_heap_calloc(OXLO_MAX_DISSECTORS, sizeof(oxlo_dissector_kit)));
    if (!module->det.dissectors || !module->det.kits) {
        oxlo_log(module, OXLO_LOG_ERROR, "Error dissectors_init\n");
        oxlo_dissectors_free(module);
        return -1;
    }
    module->det.dissector_count = 0;
    module->det.plugin_slots = 0;
    module->det.registering = 1;
    for (uint32_t slot = 0; slot < OXLO_DISSECTOR_BUILTIN_SLOTS; slot++)
        if (builtin_order[slot].def)
            register_def(module, builtin_order[slot].def, slot, shortest_of(slot), builtin_order[slot].opening);
    return 0;
}

int oxlo_dissectors_finish(oxlo_module *module)
{
    if (!module || !module->det.dissectors)
        return -1;
    oxlo_detection_part *det = &module->det;
    det->registering = 0;
    oxlo_detection_settings_load(module);
    void *smaller = oxlo_heap_realloc(det->dissectors,
                                      (det->dissector_count + 1) * sizeof(oxlo_dissector_entry));
    if (smaller)
        det->dissectors = static_cast<oxlo_dissector_entry *>(smaller);

    uint32_t counts[4] = {0, 0, 0, 0};
    for (uint32_t l = 0; l < 4; l++)
        for (uint32_t i = 0; i < det->dissector_count; i++)
            if (in_list(l, det->dissectors[i].selection))
                counts[l]++;
    const uint32_t total = counts[0] + counts[1] + counts[2] + counts[3];
    oxlo_heap_free(det->call_lists);
    det->call_lists = static_cast<oxlo_dissector_entry **>(
        oxlo_heap_calloc(total + 1, sizeof(oxlo_dissector_entry *)));
    if (!det->call_lists) {
        oxlo_log(module, OXLO_LOG_ERROR, "Error dissectors_init\n");
        return -1;
    }
    oxlo_heap_free(det->call_slots);
    det->call_slots = static_cast<oxlo_call_slot *>(oxlo_heap_calloc(total + 1, sizeof(oxlo_call_slot)));
    if (!det->call_slots) {
        oxlo_log(module, OXLO_LOG_ERROR, "Error dissectors_init\n");
        return -1;
    }
    uint32_t pos = 0;
    for (uint32_t l = 0; l < 4; l++)
        for (uint32_t i = 0; i < det->dissector_count; i++)
            if (in_list(l, det->dissectors[i].selection)) {
                const oxlo_dissector_entry *e = &det->dissectors[i];
                det->call_slots[pos] = {e->callback, e->selection, e->index};
                det->call_lists[pos++] = &det->dissectors[i];
            }
    det->tcp_payload_count = counts[0];
    det->tcp_no_payload_count = counts[1];
    det->udp_count = counts[2];
    det->other_count = counts[3];
    if (build_first_skip(det) != 0) {
        oxlo_log(module, OXLO_LOG_ERROR, "Error dissectors_init\n");
        return -1;
    }
    build_udp_walk(det);
    return 0;
}

void oxlo_dissectors_free(oxlo_module *module)
{
    if (!module)
        return;
    oxlo_dstate_free(module);
    oxlo_heap_free(module->det.call_lists);
    oxlo_heap_free(module->det.call_slots);
    oxlo_heap_free(module->det.first_skip);
    module->det.first_skip = nullptr;
    module->det.first_skip_longest = 0;
    module->det.udp_walk_ready = 0;
    oxlo_heap_free(module->det.dissectors);
    oxlo_heap_free(module->det.kits);
    oxlo_heap_free(module->det.message_copy);
    module->det.message_copy = nullptr;
    module->det.message_capacity = 0;
    module->det.call_lists = nullptr;
    module->det.call_slots = nullptr;
    memset(module->det.stateful, 0, sizeof(module->det.stateful));
    module->det.dissectors = nullptr;
    module->det.kits = nullptr;
    module->det.dissector_count = 0;
    module->det.registering = 0;
    module->det.tcp_payload_count = module->det.tcp_no_payload_count = 0;
    module->det.udp_count = module->det.other_count = 0;
}

/* Where call list `which` starts in the lists' allocations, and its length. */
static uint32_t list_offset(const oxlo_detection_part *det, uint32_t which, uint32_t *count)
{
    const uint32_t counts[4] = {det->tcp_payload_count, det->tcp_no_payload_count, det->udp_count,
                                det->other_count};
    uint32_t offset = 0;
    for (uint32_t l = 0; l < which; l++)
        offset += counts[l];
    *count = counts[which];
    return offset;
}

oxlo_dissector_entry **oxlo_dissector_list(oxlo_module *module, uint32_t which, uint32_t *count)
{
    oxlo_detection_part *det = &module->det;
    *count = 0;
    if (!det->call_lists || which > 3)
        return nullptr;
    return det->call_lists + list_offset(det, which, count);
}

const oxlo_call_slot *oxlo_call_slots(oxlo_module *module, uint32_t which, uint32_t *count)
{
    oxlo_detection_part *det = &module->det;
    *count = 0;
    if (!det->call_slots || which > 3)
        return nullptr;
    return det->call_slots + list_offset(det, which, count);
}

int oxlo_flow_dissector_excluded(const oxlo_flow_state *flow, uint32_t index)
{
    if (index >= OXLO_MAX_DISSECTORS)
        return 1;
    return (flow->excluded[index / 64] >> (index % 64)) & 1u;
}

void oxlo_flow_skip_dissector(oxlo_module *module, oxlo_flow_state *flow, uint16_t index,
                              const char *file, const char *function, int line)
{
    (void)module;
    (void)file;
    (void)function;
    (void)line;
    if (flow)
        oxlo_flow_mark_excluded(flow, index);
}

/* A UDP datagram shaped like a QUIC client Initial goes to QUIC before the
 * call list (after the guess by port): an Initial that decrypts and holds a
 * whole ClientHello is QUIC whatever else its bytes might resemble, and the
 * other UDP dissectors' tests on it are not paid. When QUIC neither
 * decides the flow on it nor claims it (a decrypted Initial that holds only
 * a part of the hello), the list runs as usual without QUIC. */
static const oxlo_dissector_entry *quic_first(oxlo_module *module, const oxlo_flow_state *flow,
                                              dissector_flow_mask packet_set)
{
    const oxlo_packet_state *pkt = &module->det.packet;
    if (!pkt->udp || !quic_initial_shape(pkt->payload, pkt->payload_length))
        return nullptr;
    const oxlo_dissector_entry *q = dissector_of(module, OXLO_PROTOCOL_QUIC);
    if (!q || !q->callback || !eligible(q->selection, packet_set) || oxlo_flow_dissector_excluded(flow, q->index))
        return nullptr;
    return q;
}

/* On a flow's first datagram: the dissector declared that a datagram this
 * short, or opening with this byte, only makes it exclude itself. Only
 * while the flow holds no dissector state, which is all the declaration
 * speaks of. */
static bool declined(const uint64_t *skip, const oxlo_flow_state *flow, uint32_t index)
{
    return ((skip[index / 64] >> (index % 64)) & 1u) && !flow->dstates;
}

/* The bits set in m, counted in line: without the instruction in the
 * target the builtin is a library call, on every first datagram. */
static inline uint32_t bits_set(uint64_t m)
{
    uint64_t c = m - ((m >> 1) & 0x5555555555555555ull);
    c = (c & 0x3333333333333333ull) + ((c >> 2) & 0x3333333333333333ull);
    c = (c + (c >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return uint32_t((c * 0x0101010101010101ull) >> 56);
}

/* Sets the exclusion of the dissectors of word w of the flow's exclusions
 * in `declined` that are not excluded yet, as the walk over them would have,
 * and adds them to `set`: they are counted once, after the walk (they come
 * in the list's order, so the last of them is the highest). */
static inline void decline(oxlo_flow_state *flow, uint64_t declined, uint32_t w, uint64_t *set)
{
    const uint64_t m = declined & ~flow->excluded[w];
    flow->excluded[w] |= m;
    set[w] |= m;
}

/* The position in the UDP list of its member at index. */
static uint32_t udp_position(const oxlo_detection_part *det, uint32_t index)
{
    uint32_t position = bits_set(det->udp_members[index / 64] & ((uint64_t(1) << (index % 64)) - 1));
    for (uint32_t w = 0; w < index / 64; w++)
        position += bits_set(det->udp_members[w]);
    return position;
}

/* The dissectors of the messages that carry the host name rules match. */
static bool carries_host_name(const oxlo_dissector_entry *e)
{
    return e->first_protocol == OXLO_PROTOCOL_HTTP || e->first_protocol == OXLO_PROTOCOL_TLS;
}

uint32_t oxlo_dissect_flow(oxlo_module *module, oxlo_flow_state *flow, dissector_flow_mask packet_set,
                           const oxlo_call_slot *list, uint32_t count)
{
    uint32_t calls = 0;
    oxlo_dissector_callback guessed_cb = nullptr;

    bool continues_pdu = false; /* this segment continues HTTP's or TLS's message: see below */

    module->det.packet_claimed = 0;
    module->det.view_pass = 1;
    module->det.view_flow = nullptr;
    module->det.offered = nullptr;
    const uint16_t guess = flow->partial_guess ? flow->partial_guess : flow->guess_by_port;
    const oxlo_dissector_entry *g = guess ? dissector_of(module, guess) : nullptr;
    if (g && g->callback && !oxlo_flow_dissector_excluded(flow, g->index) &&
        eligible(g->selection, packet_set)) {
        if (call_dissector(module, flow, g))
            calls++;
        else
            continues_pdu = carries_host_name(g);
        guessed_cb = g->callback;
    }

    if (flow->app) {
        calls += subprotocol_pass(module, flow, flow->app, packet_set);
    } else if (!module->det.packet_claimed) {
        /* A segment that continues a request or hello that HTTP or TLS
         * waits for belongs to that message: read alone, its bytes are
         * whatever the sender put at that point of it (a session id, a
         * header value), and a looser matcher later in the order could take
         * them for another protocol's opening and decide the flow before
         * the host name is read. Such a segment is offered only to
         * dissectors that keep bytes of their own. (Other dissectors'
         * waits do not hold the rest back: many wait on any two bytes that
         * read as a length.) */
        oxlo_dissector_callback first_cb = nullptr;
        const bool first_datagram = module->det.packet.udp && flow->packets == 1 && !module->det.call_every_dissector;
        uint64_t skip[skip_words] = {};
        if (first_datagram && module->det.first_skip)
            fill_first_skip(&module->det, &module->det.packet, skip);
        const oxlo_dissector_entry *q = continues_pdu ? nullptr : quic_first(module, flow, packet_set);
        if (q && q->callback != guessed_cb) {
            if (call_dissector(module, flow, q))
                calls++;
            first_cb = q->callback;
            if (flow->app)
                calls += subprotocol_pass(module, flow, flow->app, packet_set);
            if (flow->app || module->det.packet_claimed)
                count = 0;
        }
        uint32_t start = 0;
        const oxlo_detection_part *det = &module->det;
        const uint32_t set = (module->det.packet.iph6 ? 1u : 0u) | (module->det.packet.payload_length ? 2u : 0u);
        if (first_datagram && count && !continues_pdu && !flow->dstates && det->udp_walk_ready &&
            list == det->call_slots + det->tcp_payload_count + det->tcp_no_payload_count &&
            packet_set == det->udp_sets[set]) {
            /* Most of the list declines a first datagram (too short, or
             * opening with a byte it does not read on). The walk visits
             * only the others, in the list's order, and sets the
             * exclusions of those declined in between before each call:
             * what each routine finds is what it would find after the
             * walk over every entry. When a call leaves a dissector state
             * on the flow, the declarations no longer hold and the rest
             * of the list is walked entry by entry. */
            uint64_t declined[skip_words], visit[skip_words];
            for (uint32_t w = 0; w < skip_words; w++) {
                declined[w] = skip[w] & det->udp_eligible[set][w];
                visit[w] = det->udp_members[w] & ~skip[w];
            }
            /* The entries the walk passes over without a call. */
            for (const oxlo_dissector_entry *passed : std::array<const oxlo_dissector_entry *, 2>{g, q})
                if (passed && passed->callback && (passed->callback == guessed_cb || passed->callback == first_cb))
                    declined[passed->index / 64] &= ~(uint64_t(1) << (passed->index % 64));
            uint64_t declined_set[skip_words] = {};
            int32_t last_called = -1;
            bool ended = false;
            uint32_t w = 0;
            for (; w < skip_words && !ended; w++) {
                for (uint64_t bits = visit[w]; bits && !ended; bits &= bits - 1) {
                    const uint32_t bit = uint32_t(__builtin_ctzll(bits));
                    const uint32_t index = w * 64 + bit;
                    const oxlo_call_slot *c = &det->udp_entry[index];
                    /* The next entry on its way while this one is called:
                     * the kernel's work between two datagrams evicts them. */
                    if (const uint64_t rest = bits & (bits - 1))
                        __builtin_prefetch(&det->udp_entry[w * 64 + uint32_t(__builtin_ctzll(rest))]);
                    if (c->callback == guessed_cb || c->callback == first_cb || !eligible(c->selection, packet_set) ||
                        index_excluded(flow, index))
                        continue;
                    /* Those declined before it, first. */
                    const uint64_t before = declined[w] & ((uint64_t(1) << bit) - 1);
                    decline(flow, before, w, declined_set);
                    declined[w] &= ~before;
                    if (!call_dissector(module, flow, c->index, c->callback)) {
                        /* (Only a stream's segments are held back; as below.) */
                        continues_pdu = carries_host_name(&module->det.dissectors[c->index]);
                        start = udp_position(det, index) + 1u;
                        ended = true;
                        continue;
                    }
                    calls++;
                    last_called = int32_t(index);
                    if (flow->app) {
                        calls += subprotocol_pass(module, flow, flow->app, packet_set);
                        count = 0;
                        ended = true;
                    } else if (module->det.packet_claimed) {
                        count = 0;
                        ended = true;
                    } else if (flow->dstates) {
                        start = udp_position(det, index) + 1u;
                        ended = true;
                    }
                }
                if (!ended)
                    decline(flow, declined[w], w, declined_set);
            }
            int32_t last_declined = -1;
            for (uint32_t d = 0; d < skip_words; d++)
                if (declined_set[d]) {
                    calls += bits_set(declined_set[d]);
                    last_declined = int32_t(d * 64 + 63 - uint32_t(__builtin_clzll(declined_set[d])));
                }
            if (!ended) {
                if (last_declined > last_called)
                    module->det.current_dissector = uint32_t(last_declined);
                count = 0;
            }
        }
        for (uint32_t i = start; i < count; i++) {
            const oxlo_call_slot *c = &list[i];
            if (c->callback == guessed_cb || c->callback == first_cb || !eligible(c->selection, packet_set) ||
                index_excluded(flow, c->index))
                continue;
            if (continues_pdu && !oxlo_stream_keeping(module, flow, c->index))
                continue;
            if (declined(skip, flow, c->index)) {
                /* What its call would have done: it excluded itself. */
                module->det.current_dissector = c->index;
                oxlo_flow_skip_dissector(module, flow, c->index, __FILE__, __func__, __LINE__);
                calls++;
                continue;
            }
            if (!call_dissector(module, flow, c->index, c->callback)) {
                continues_pdu = continues_pdu || carries_host_name(&module->det.dissectors[c->index]);
                continue;
            }
            calls++;
            if (flow->app) {
                calls += subprotocol_pass(module, flow, flow->app, packet_set);
                break;
            }
            if (module->det.packet_claimed)
                break;
        }
    }
    if (flow->master)
        calls += subprotocol_pass(module, flow, flow->master, packet_set);
    module->det.view_pass = 0;
    module->det.view_flow = nullptr;
    module->det.offered = nullptr;
    return calls;
}

const char *oxlo_transport_name(int transport)
{
    switch (transport) {
    case 1:
        return "TCP";
    case 2:
        return "UDP";
    case 3:
        return "TCP/UDP";
    default:
        return "";
    }
}

int oxlo_protocol_dissector_transport(oxlo_module *module, uint16_t id)
{
    if (!module || !module->det.dissectors)
        return 0;
    const oxlo_dissector_entry *e = dissector_of(module, id);
    if (!e || !e->callback)
        return 0;
    if (e->selection & OXLO_SEL_TCP)
        return 1;
    if (e->selection & OXLO_SEL_UDP)
        return 2;
    if (e->selection & OXLO_SEL_TCP_OR_UDP)
        return 3;
    return 0;
}

} // extern "C"
