/* Kismet's server protocol: lines starting "*KISMET: ". */
#include "oxlo_dissector.h"
#include "oxlo_protocol_ids.h"

namespace {

// Classifies the flow as Kismet when its payload opens with the 9-byte "*KISMET: " marker, and
// excludes it otherwise.
void oxlo_search_kismet(oxlo_module *m, oxlo_flow_state *f)
{
    const oxlo_reader p = oxlo_dissector_packet(m, f).payload;
    // Payloads shorter than the 9-byte marker fail here whatever their bytes, and go straight to
    // exclusion.
    if (p.length >= 9 && oxlo_rd_match(&p, 0, "*KISMET: ", 0))
        oxlo_dissector_classify(m, f, OXLO_PROTOCOL_KISMET, OXLO_PROTOCOL_UNKNOWN);
    else
        OXLO_EXCLUDE(m, f);
}

const uint16_t protocols[] = {OXLO_PROTOCOL_KISMET};

} // namespace

extern "C" {

// Runs only on TCP payloads over IPv4 or IPv6, with retransmissions skipped. It keeps no per-flow
// state, since its state size is 0.
extern const oxlo_dissector_def oxlo_dissector_def_kismet = {
    "kismet", oxlo_search_kismet, OXLO_SEL_IPV4_OR_IPV6 | OXLO_SEL_TCP | OXLO_SEL_PAYLOAD | OXLO_SEL_NO_RETRANSMISSION, protocols, sizeof(protocols) / sizeof(protocols[0]), 0, nullptr, nullptr,
};

} // extern "C"
