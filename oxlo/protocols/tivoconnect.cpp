/* TiVoConnect discovery beacons (UDP broadcast or TCP 2190): text lines
 * key=value, the first "tivoconnect=1", then the device's identity,
 * platform, machine name and services. */
#include "oxlo_dissector.h"
#include "oxlo_dissector_slots.h"
#include "oxlo_risk_ids.h"
#include "oxlo_protocol_ids.h"
#include "oxlo_discovery.h"
#include "oxlo_serializer.h"

namespace {

// Read_beacon fills these and tivo_json and oxlo_flow_tivo_field read them; the identity's 37
// bytes fit the 36 characters of a textual UUID plus one more.
struct tivo_state {
    char tivo_identity[37];
    char tivo_platform[32];
    char tivo_services[48];
    char tivo_machine[48];
};

// Each line splits at its first '='; a line with none adds a risk but the walk goes on, unknown
// keys are passed over, and a key that repeats overwrites the earlier value.
void read_beacon(oxlo_module *m, oxlo_flow_state *f, tivo_state *s, const oxlo_reader &p)
{
    oxlo_reader r = p, line;
    while (oxlo_rd_line(&r, &line)) {
        const ptrdiff_t eq = oxlo_rd_find_byte(&line, 0, '=');
        if (eq < 0) {
            oxlo_dissector_risk(m, f, OXLO_MALFORMED_PACKET, "Missing value type in TiViConnect beacon");
            continue;
        }
        const oxlo_reader key = oxlo_rd_upto(&line, size_t(eq)), value = oxlo_rd_from(&line, size_t(eq) + 1);
        // Only an identity starting "uuid:" is kept, and those 5 bytes are skipped.
        if (oxlo_rd_equals(&key, "identity", 1) && oxlo_rd_match(&value, 0, "uuid:", 1)) {
            const oxlo_reader uuid = oxlo_rd_from(&value, 5);
            oxlo_rd_text(&uuid, s->tivo_identity, sizeof(s->tivo_identity));
        } else if (oxlo_rd_equals(&key, "platform", 1)) {
            oxlo_rd_text(&value, s->tivo_platform, sizeof(s->tivo_platform));
        } else if (oxlo_rd_equals(&key, "services", 1)) {
            oxlo_rd_text(&value, s->tivo_services, sizeof(s->tivo_services));
        } else if (oxlo_rd_equals(&key, "machine", 1)) {
            oxlo_rd_text(&value, s->tivo_machine, sizeof(s->tivo_machine));
        }
    }
    // Bytes that oxlo_rd_line left unread after the loop mark the whole beacon as malformed.
    if (oxlo_rd_left(&r) > 0)
        oxlo_dissector_risk(m, f, OXLO_MALFORMED_PACKET, "TiViConnect beacon malformed packet");
}

// 12 is the length of "tivoconnect=", so a payload shorter than that can never match. The first
// payload that passes classifies the flow, and its lines are read into the state.
void oxlo_search_tivoconnect(oxlo_module *m, oxlo_flow_state *f)
{
    const oxlo_reader p = oxlo_dissector_packet(m, f).payload;
    tivo_state *s = static_cast<tivo_state *>(oxlo_dissector_state(m, f));
    if (!s || p.length < 12 || !oxlo_rd_match(&p, 0, "tivoconnect=", 1)) {
        OXLO_EXCLUDE(m, f);
        return;
    }
    oxlo_dissector_classify(m, f, OXLO_PROTOCOL_TIVOCONNECT, OXLO_PROTOCOL_UNKNOWN);
    read_beacon(m, f, s, p);
}

// Reads the state through the dissector's slot, so callers outside the search can use it; a null
// flow gives null.
const tivo_state *state_of(const oxlo_flow_state *f)
{
    return f ? static_cast<const tivo_state *>(oxlo_flow_slot_state(f, OXLO_DISSECTOR_tivoconnect)) : nullptr;
}

// A flow without state writes empty strings; each put's result is ORed into rc, so any single
// failure returns -1.
int tivo_json(oxlo_module *, const oxlo_flow_state *f, oxlo_recbuf *out)
{
    const tivo_state *s = state_of(f);
    int rc = oxlo_recbuf_open_block(out, "tivoconnect");
    rc |= oxlo_recbuf_put_text(out, "identity_uuid", s ? s->tivo_identity : "");
    rc |= oxlo_recbuf_put_text(out, "machine", s ? s->tivo_machine : "");
    rc |= oxlo_recbuf_put_text(out, "platform", s ? s->tivo_platform : "");
    rc |= oxlo_recbuf_put_text(out, "services", s ? s->tivo_services : "");
    rc |= oxlo_recbuf_close_block(out);
    return rc ? -1 : 0;
}

const uint16_t protocols[] = {OXLO_PROTOCOL_TIVOCONNECT};

} // namespace

extern "C" {

// A null name, a missing state or an unknown field name all give "" rather than null.
const char *oxlo_flow_tivo_field(const oxlo_flow_state *flow, const char *name)
{
    const tivo_state *s = state_of(flow);
    if (!s || !name)
        return "";
    if (strcmp(name, "identity_uuid") == 0)
        return s->tivo_identity;
    if (strcmp(name, "machine") == 0)
        return s->tivo_machine;
    if (strcmp(name, "platform") == 0)
        return s->tivo_platform;
    return strcmp(name, "services") == 0 ? s->tivo_services : "";
}

extern const oxlo_dissector_def oxlo_dissector_def_tivoconnect = {
    "TiVoConnect", oxlo_search_tivoconnect,
    OXLO_SEL_IPV4_OR_IPV6 | OXLO_SEL_TCP_OR_UDP | OXLO_SEL_PAYLOAD | OXLO_SEL_NO_RETRANSMISSION,
    protocols, 1, sizeof(tivo_state), nullptr, tivo_json,
};

/* Shorter first datagrams fail the length test oxlo_search_tivoconnect starts with, whatever
 * their bytes, and end in its exclusion alone. */
extern const uint16_t oxlo_dissector_shortest_tivoconnect = 12;
} // extern "C"
