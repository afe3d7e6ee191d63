/* What the built-in dissectors reach in the engine beyond oxlo_dissector.h:
 * the facts of a flow they read or set, the knobs, the module's caches, the
 * payload line table and the calls the engine keeps for several dissectors.
 * The flow state and the module stay opaque here: a change of either
 * rebuilds the engine, not the dissectors. The accessors are plain calls
 * into the engine (none allocates); NULL flows read as empty. */
#ifndef OXLO_DISSECTOR_ENGINE_H
#define OXLO_DISSECTOR_ENGINE_H

#include "oxlo_dissector.h"
#include "oxlo_config.h"
#include "oxlo_lru.h"

/* -- payload line parser section (oxlo_line_parser.cpp) -- */
#define OXLO_MAX_PAYLOAD_LINES 64

/* A stretch of the current payload: absent when len is 0. */
typedef struct oxlo_payload_line {
    const uint8_t *ptr;
    uint16_t len;
} oxlo_payload_line;

/* What the line parser found in the current payload. */
typedef struct oxlo_line_table {
    oxlo_payload_line line[OXLO_MAX_PAYLOAD_LINES];
    uint16_t header_end;     /* offset of the empty line ending the headers */
    uint8_t headers_complete;
    oxlo_payload_line accept, authorization, bootid, content_disposition, content_type,
        cache_control, host, location, man, mx, nt, nts, origin, referer, server,
        securelocation, st, user_agent, upgrade, usn, forwarded, response_status;
} oxlo_line_table;

/* ---- the flow's facts ---------------------------------------------------- */
/* The application and master protocol: oxlo_flow_app_protocol and
 * oxlo_flow_master_protocol (oxlo_api.h), set with oxlo_flow_set_protocol. */
#ifdef __cplusplus
extern "C" {
#endif
/* The client's (server 0) or the server's address, 16 bytes (an IPv4
 * address in the first 4), and port in host order. */
const uint8_t *oxlo_flow_address(const oxlo_flow_state *flow, int server);
uint16_t oxlo_flow_port(const oxlo_flow_state *flow, int server);
/* The keys the peer caches file a flow under (an IPv6 address folded to
 * its 32-bit hash): the address pair (client high, server low), and one
 * side's address with its port, that port moved on by port_delta. */
uint64_t oxlo_flow_address_pair_key(const oxlo_flow_state *flow);
uint64_t oxlo_flow_endpoint_key(const oxlo_flow_state *flow, int server, uint16_t port_delta);
/* The stored host name is oxlo_flow_host_name (oxlo_api.h); forget drops it
 * (a name read from bytes that turned out not to carry one). */
void oxlo_flow_forget_host(oxlo_flow_state *flow);
/* The user agent stored for the flow, NULL when none. */
const char *oxlo_flow_kept_user_agent(const oxlo_flow_state *flow);
/* 1 once a CR LF was seen in the flow's payload. */
int oxlo_flow_lines_seen(const oxlo_flow_state *flow);
/* 1 when the flow's protocol is an encrypted one. */
int oxlo_flow_encrypted_protocol(const oxlo_flow_state *flow);
/* The protocol the flow's addresses guess, 0 none. */
uint16_t oxlo_flow_address_guess(const oxlo_flow_state *flow);
/* The protocol a dissector guessed without classifying, 0 none. */
uint16_t oxlo_flow_partial_guess(const oxlo_flow_state *flow);
void oxlo_flow_set_partial_guess(oxlo_flow_state *flow, uint16_t protocol);
/* Category and breed set by a dissector that knows better than the table. */
void oxlo_flow_set_category(oxlo_flow_state *flow, uint32_t category);
void oxlo_flow_set_breed(oxlo_flow_state *flow, uint32_t breed);
/* 1 while the flow is being monitored (read on after its classification);
 * oxlo_flow_monitor starts that. */
int oxlo_flow_monitored(const oxlo_flow_state *flow);
void oxlo_flow_monitor(oxlo_flow_state *flow);
/* The kinds of media seen (OXLO_MEDIA_* bits; read with
 * oxlo_flow_stream_content): set replaces them, add ors bits in. */
void oxlo_flow_set_stream_content(oxlo_flow_state *flow, uint8_t media);
void oxlo_flow_add_stream_content(oxlo_flow_state *flow, uint8_t media);
/* IMAP's STARTTLS mark: set while a STARTTLS waits for its answer, so the
 * TLS that follows is reported as IMAPS whatever the port. */
void oxlo_flow_set_imap_starttls(oxlo_flow_state *flow, int on);
/* The payload's entropy (read with oxlo_flow_entropy). */
void oxlo_flow_set_entropy(oxlo_flow_state *flow, float entropy);
/* Packets of the flow that carried payload, in all and in one direction,
 * and every packet of one direction. */
uint16_t oxlo_flow_payload_packets(const oxlo_flow_state *flow);
uint16_t oxlo_flow_packets_in(const oxlo_flow_state *flow, int direction);
/* The first bytes (at most 8) after a message's empty line, kept with the
 * flow for the later content checks. */
oxlo_reader oxlo_flow_body_start(const oxlo_flow_state *flow);
void oxlo_flow_set_body_start(oxlo_flow_state *flow, const oxlo_reader *body);
/* Forgets the protocol stack the flow was named with. */
void oxlo_flow_stack_clear(oxlo_flow_state *flow);
/* Keeps the stored host name as the one the flow was last classified by. */
void oxlo_flow_keep_classified_host(oxlo_flow_state *flow);
/* The TCP handshake's times (ms; 0 when not seen): SYN and the first ACK. */
uint64_t oxlo_flow_syn_ms(const oxlo_flow_state *flow);
uint64_t oxlo_flow_first_ack_ms(const oxlo_flow_state *flow);

/* Room for a host name and its NUL in the flow. */
#define OXLO_HOST_NAME_SIZE 80
/* Sets the flow's category again from what it is named now (after a
 * dissector changed its protocols or host name). */
void oxlo_flow_fill_category(oxlo_module *module, oxlo_flow_state *flow);

/* ---- the module ----------------------------------------------------------- */
/* Every knob's value (oxlo_config.h). */
const module_config *oxlo_dissector_knobs(const oxlo_module *module);
/* The module's cache of that kind (lru_cache_kind), NULL when off. */
oxlo_lru_table *oxlo_dissector_cache(const oxlo_module *module, int kind);

/* The module's cache of the Tinc peers seen, made with capacity entries on
 * the first call that passes one (0: only look); NULL when none. */
string_lru_cache *oxlo_dissector_tinc_cache(oxlo_module *module, uint32_t capacity);
/* The automaton of the certificate names that name a service, NULL when none. */
struct oxlo_automaton *oxlo_dissector_tls_cert_automaton(const oxlo_module *module);
/* The loaded lists of malicious JA4 fingerprints and certificate SHA-1
 * digests, NULL when none was loaded. */
struct oxlo_string_map *oxlo_dissector_malicious_ja4(const oxlo_module *module);
struct oxlo_string_map *oxlo_dissector_malicious_sha1_certs(const oxlo_module *module);

/* Guarded automaton search used by every host, certificate and content
 * match: -2 NULL automaton or empty text, -1 not finalized (a message is
 * printed), else the search result with the match, protocol and category
 * filled (zero when nothing matched). */
int automaton_match_core(struct oxlo_automaton *a, const char *text, uint16_t length, struct automaton_match *match,
                         uint16_t *protocol, uint16_t *category);

/* The state block of slot (oxlo_dissector_slots.h) on the flow, or NULL;
 * free releases and frees it (nothing when absent). */
void *oxlo_flow_slot_state(const oxlo_flow_state *flow, uint32_t slot);
void oxlo_flow_slot_state_free(oxlo_flow_state *flow, uint32_t slot);
#ifdef __cplusplus
}
#endif

/* ---- payload lines and HTTP (oxlo_line_parser.cpp, protocols/http.cpp) ---- */
#ifdef __cplusplus
extern "C" {
#endif
/* Splits the current payload into lines once per packet (no result). */
void oxlo_parse_payload_lines(oxlo_module *module, oxlo_flow_state *flow);
/* The same over other bytes than the packet's payload (a message put back
 * together from several segments); the table then points into them, so the
 * caller clears OXLO_PACKET_LINES_PARSED once done with it. */
void oxlo_parse_lines_of(oxlo_module *module, oxlo_flow_state *flow, const uint8_t *p, uint16_t n);
/* The same over a copy of the bytes that the module keeps until the next
 * message is copied: the table stays good for the packet's later readers,
 * so it is left set as the packet's table. Should the call name the flow,
 * the protocols carried in the caller's read the copy as the packet's
 * payload in the same packet. Without memory for the copy, the bytes are
 * parsed where they are and the caller forgets the table after it (-1). */
int oxlo_parse_lines_kept(oxlo_module *module, oxlo_flow_state *flow, const uint8_t *p, uint16_t n);
/* Offset of the URL after a known request method, 0 when no request. */
uint32_t oxlo_http_request_start(oxlo_module *module);
/* The JSON and MessagePack checks on bytes other than the packet's payload
 * (an HTTP body): JSON 1 or 0; MessagePack 1 (it is), 0 (wait) or -1. */
int oxlo_json_payload_check(const uint8_t *data, size_t length);
int oxlo_msgpack_payload_check(const uint8_t *data, size_t length, int udp, uint32_t payload_packets);
/* HTTP's user-agent handling for an agent another protocol carries: stored
 * once, and the suspicious-agent, exploit and crawler checks. */
void oxlo_http_user_agent_checks(oxlo_module *module, oxlo_flow_state *flow, const uint8_t *text, size_t length);
/* The HTTP dissector's exchange state: 0 none, 1/2 a request seen in
 * direction 0/1 and no response yet, 3/4 a response came first. */
uint8_t oxlo_http_conversation(const oxlo_flow_state *flow);
/* 1 while HTTP waits for the rest of a request's header block (the flow is
 * not classified on a part of it). */
int oxlo_http_request_waiting(const oxlo_flow_state *flow);
/* 1 while the flow's payload is HTTP messages: HTTP names it or carries
 * the protocol it was named (a body's content), or a request is still
 * arriving; 0 once it switched protocols (an upgrade) or is no HTTP. */
int oxlo_http_messages(const oxlo_flow_state *flow);
#ifdef __cplusplus
}
#endif

/* ---- registration -------------------------------------------------------- */

#ifdef __cplusplus
extern "C" {
#endif
/* Registers one built-in dissector by its file name, as the engine does at
 * start-up (the registration calls some dissectors have of their own
 * forward to it; tests run a dissector alone with it); 0, -1 when the row
 * is not written, -2 on bad arguments. */
int oxlo_dissector_register_builtin(oxlo_module *module, const char *file);
#ifdef __cplusplus
}
#endif

/* ---- serializer ---------------------------------------------------------- */

#ifdef __cplusplus
extern "C" {
#endif
struct oxlo_recbuf;
/* Grows a writer's output so that `need` more bytes fit (the TLV reader's
 * item copy uses it); 0, or -1 when it cannot grow. */
int oxlo_recbuf_reserve(struct oxlo_recbuf *s, size_t need);
/* 1 when the flow's client was seen greeting the speed-test service (the
 * ookla cache; ipv6 picks the key form of the client address). */
int ookla_cache_contains(oxlo_module *module, const oxlo_flow_state *flow, int ipv6);
/* Remembers the flow's client as a speed-test client (the key the
 * contains check, the TLS port-8080 check and the give-up read). */
void ookla_cache_insert(oxlo_module *module, const oxlo_flow_state *flow);
/* Marks the flow's stored host name as already looked up, for a dissector
 * that pairs its protocol with the name's service itself: storing the pair
 * then does not classify the name again. */
void oxlo_flow_host_name_looked_up(oxlo_flow_state *flow);

#ifdef __cplusplus
}
#endif

#endif
