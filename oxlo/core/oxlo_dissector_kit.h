/* The engine's side of the dissector kit: what each registered dissector
 * declared besides its entry (state size, release, JSON block) and the
 * per-flow state blocks, found by slot (the slots of the built-in dissectors
 * are in oxlo_dissector_slots.h). Dissectors use oxlo_dissector.h instead. */
#ifndef OXLO_DISSECTOR_KIT_H
#define OXLO_DISSECTOR_KIT_H

#include "oxlo_dissector_engine.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What a registered dissector declared besides its table entry; kept per
 * dissector index next to the table. */
typedef struct oxlo_dissector_kit {
    uint16_t slot;
    uint32_t state_size;
    void (*release)(void *state);
    oxlo_json_block_fn json_block;
    /* Built-in dissectors that declare it: the shortest first UDP datagram
     * of a flow their routine does more on than exclude itself (0: any). */
    uint16_t shortest_first;
    /* Built-in dissectors that declare them: the values of that datagram's
     * first byte their routine does more on than exclude itself. */
    uint8_t has_opening;
    oxlo_byte_set opening;
} oxlo_dissector_kit;

/* A dissector's per-flow state: a header, then state_size zeroed bytes. */
typedef struct oxlo_dstate {
    struct oxlo_dstate *next;
    void (*release)(void *state);
    uint32_t slot;
    uint32_t size;
    uint8_t from_slab;
} oxlo_dstate;

/* The state block of slot on the flow, made (zeroed) when missing; NULL
 * without memory. */
void *oxlo_flow_slot_state_make(oxlo_flow_state *flow, uint32_t slot, uint32_t size, void (*release)(void *));
/* Around a dissector's call (oxlo_dissectors.cpp): arm gives the call the
 * scratch block, 0 when it cannot (a call inside another one); commit turns
 * what the call left in it into the flow's block, also a zero state when
 * `settled` (the call classified the flow or set a follow-up reader). */
int oxlo_dstate_arm(oxlo_module *module, oxlo_flow_state *flow, uint32_t index);
void oxlo_dstate_commit(oxlo_module *module, oxlo_flow_state *flow, uint32_t index, int settled);
/* Frees the scratch block; the slabs go once their last block is freed. */
void oxlo_dstate_free(oxlo_module *module);
/* Frees every block of the flow. */
void oxlo_flow_states_free(oxlo_flow_state *flow);
/* The registration calls of the dissectors that have one of their own, each
 * defined in its protocol file and registering its built-in descriptor with
 * oxlo_dissector_register_builtin (oxlo_dissector_engine.h; same return
 * codes). */
int register_tls_dissector(oxlo_module *module);
int register_ssh_dissector(oxlo_module *module);
int register_kerberos_dissector(oxlo_module *module);
int register_ldap_dissector(oxlo_module *module);
int register_hcl_notes_dissector(oxlo_module *module);
int register_mail_imap_dissector(oxlo_module *module);
int register_mail_pop_dissector(oxlo_module *module);
int register_mail_smtp_dissector(oxlo_module *module);
int register_usenet_dissector(oxlo_module *module);
int register_quic_dissector(oxlo_module *module);
/* The JSON block writer of the dissector that registered protocol id. */
oxlo_json_block_fn oxlo_dissector_json_block(const oxlo_module *module, uint16_t protocol_id);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include "oxlo_module.h"

/* The detection part whose scratch block the dissector in its call on this
 * thread was given (oxlo_dissector_kit.cpp); the dispatch arms and disarms it
 * in line when nothing else is to be done. */
extern thread_local oxlo_detection_part *oxlo_armed_part __attribute__((tls_model("initial-exec")));

/* The scratch block given to dissector index for its call on flow, and
 * taken back; what the call left in it is the commit's (see above). */
inline void oxlo_dstate_set_armed(oxlo_detection_part *det, oxlo_flow_state *flow, uint32_t index)
{
    det->dstate_owner = index + 1;
    det->dstate_flow = flow;
    det->dstate_claimed = 0;
    oxlo_armed_part = det;
}

inline void oxlo_dstate_clear_armed(oxlo_detection_part *det)
{
    det->dstate_owner = 0;
    det->dstate_flow = nullptr;
    oxlo_armed_part = nullptr;
}
#endif

#endif
