/* The flow and module facts the built-in dissectors read and set through
 * oxlo_dissector_engine.h. Kept out of line so that the flow state and the
 * module stay the engine's: a change of their layout rebuilds the engine
 * alone. Each call is a field read or write; none allocates. */
#include "oxlo_dissector_kit.h"
#include "oxlo_private.h"

#include <cstring>

extern "C" {

// Returns the 16-byte address of the chosen side, where any nonzero server picks the server. A
// null flow gets a shared all-zero buffer, so callers can still read 16 bytes.
const uint8_t *oxlo_flow_address(const oxlo_flow_state *flow, int server)
{
    static const uint8_t none[16] = {0};
    if (!flow)
        return none;
    return server ? flow->server_address : flow->client_address;
}

// Ports are stored in network byte order and come back in host order. A null flow gives 0.
uint16_t oxlo_flow_port(const oxlo_flow_state *flow, int server)
{
    if (!flow)
        return 0;
    return ntohs(server ? flow->server_port : flow->client_port);
}

void oxlo_flow_forget_host(oxlo_flow_state *flow)
{
    if (flow)
        oxlo_flow_host_clear(flow);
}

const char *oxlo_flow_kept_user_agent(const oxlo_flow_state *flow)
{
    return flow ? oxlo_flow_stored_user_agent(flow) : nullptr;
}

// Each flag query like this one yields exactly 0 or 1, and 0 for a null flow.
int oxlo_flow_lines_seen(const oxlo_flow_state *flow) { return flow && (flow->flags_a & OXLO_FLOW_LINES_SEEN) != 0; }

int oxlo_flow_encrypted_protocol(const oxlo_flow_state *flow)
{
    return flow && (flow->flags_a & OXLO_FLOW_ENCRYPTED_PROTO) != 0;
}

uint16_t oxlo_flow_address_guess(const oxlo_flow_state *flow) { return flow ? flow->guess_by_address : 0; }

uint16_t oxlo_flow_partial_guess(const oxlo_flow_state *flow) { return flow ? flow->partial_guess : 0; }

void oxlo_flow_set_partial_guess(oxlo_flow_state *flow, uint16_t protocol)
{
    if (flow)
        flow->partial_guess = protocol;
}

void oxlo_flow_set_category(oxlo_flow_state *flow, uint32_t category)
{
    if (flow)
        flow->category = category;
}

void oxlo_flow_set_breed(oxlo_flow_state *flow, uint32_t breed)
{
    if (flow)
        flow->breed = breed;
}

int oxlo_flow_monitored(const oxlo_flow_state *flow) { return flow && flow->state == OXLO_STATE_MONITORING; }

void oxlo_flow_monitor(oxlo_flow_state *flow)
{
    if (flow)
        flow->state = OXLO_STATE_MONITORING;
}

// Sets or clears only the STARTTLS bit and leaves the other bits in flags_c as they are.
void oxlo_flow_set_imap_starttls(oxlo_flow_state *flow, int on)
{
    if (!flow)
        return;
    if (on)
        flow->flags_c |= OXLO_FLOW_IMAP_STARTTLS;
    else
        flow->flags_c &= ~OXLO_FLOW_IMAP_STARTTLS;
}

// Replaces the whole media set, while oxlo_flow_add_stream_content only ORs new bits in.
void oxlo_flow_set_stream_content(oxlo_flow_state *flow, uint8_t media)
{
    if (flow)
        flow->media_types = media;
}

void oxlo_flow_add_stream_content(oxlo_flow_state *flow, uint8_t media)
{
    if (flow)
        flow->media_types |= media;
}

void oxlo_flow_set_entropy(oxlo_flow_state *flow, float entropy)
{
    if (flow)
        flow->entropy = entropy;
}

uint16_t oxlo_flow_payload_packets(const oxlo_flow_state *flow) { return flow ? flow->payload_packets : 0; }

// Any nonzero direction reads slot 1, so for example 2 counts the same as 1.
uint16_t oxlo_flow_packets_in(const oxlo_flow_state *flow, int direction)
{
    return flow ? flow->packets_dir[direction ? 1 : 0] : 0;
}

// The stored length is clamped to the buffer size, so the reader never runs past the array even if
// the length field holds more.
oxlo_reader oxlo_flow_body_start(const oxlo_flow_state *flow)
{
    if (!flow)
        return oxlo_reader_make(nullptr, 0);
    const size_t n = flow->body_start_length < sizeof flow->body_start ? flow->body_start_length
                                                                       : sizeof flow->body_start;
    return oxlo_reader_make(flow->body_start, n);
}

// Keeps at most sizeof body_start bytes, so a longer body is cut to its first bytes. An empty body
// stores a length of 0 and copies nothing.
void oxlo_flow_set_body_start(oxlo_flow_state *flow, const oxlo_reader *body)
{
    if (!flow || !body)
        return;
    const size_t n = body->length < sizeof flow->body_start ? body->length : sizeof flow->body_start;
    flow->body_start_length = uint8_t(n);
    if (n)
        memcpy(flow->body_start, oxlo_rd_bytes_at(body, 0, n), n);
}

void oxlo_flow_stack_clear(oxlo_flow_state *flow)
{
    if (flow)
        oxlo_protocol_stack_clear(&flow->stack);
}

// Copies the full fixed-size host buffer, trailing bytes included. It does nothing when the flow
// has no text block.
void oxlo_flow_keep_classified_host(oxlo_flow_state *flow)
{
    if (flow && flow->texts)
        memcpy(flow->texts->last_classified_host, flow->texts->host_name, OXLO_HOST_NAME_SIZE);
}

// Flows without TCP state report 0, as do null flows.
uint64_t oxlo_flow_syn_ms(const oxlo_flow_state *flow) { return flow && flow->tcp ? flow->tcp->syn_ms : 0; }

uint64_t oxlo_flow_first_ack_ms(const oxlo_flow_state *flow)
{
    return flow && flow->tcp ? flow->tcp->first_ack_ms : 0;
}

// This is the one module query here that reads through module without a null test, so callers must
// pass a module.
const module_config *oxlo_dissector_knobs(const oxlo_module *module) { return &module->cfg; }

// A negative or too-large kind gives nullptr rather than reading outside the table.
oxlo_lru_table *oxlo_dissector_cache(const oxlo_module *module, int kind)
{
    if (!module || kind < 0 || kind >= OXLO_LRU_KIND_COUNT)
        return nullptr;
    return module->lru[kind];
}

// The cache is built on the first call with a nonzero capacity, and later capacities are ignored.
// A capacity of 0 before that returns nullptr and creates nothing.
string_lru_cache *oxlo_dissector_tinc_cache(oxlo_module *module, uint32_t capacity)
{
    if (!module)
        return nullptr;
    if (!module->tinc_cache && capacity)
        module->tinc_cache = string_lru_cache_new(capacity);
    return module->tinc_cache;
}

// A null module gives nullptr here and in the two map getters below.
struct oxlo_automaton *oxlo_dissector_tls_cert_automaton(const oxlo_module *module)
{
    return module ? module->tls_cert_automaton : nullptr;
}

struct oxlo_string_map *oxlo_dissector_malicious_ja4(const oxlo_module *module)
{
    return module ? module->malicious_ja4 : nullptr;
}

struct oxlo_string_map *oxlo_dissector_malicious_sha1_certs(const oxlo_module *module)
{
    return module ? module->malicious_sha1_certs : nullptr;
}

} // extern "C"
