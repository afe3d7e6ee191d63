/* Nintendo's online play: a fixed 5-byte start. */
#include "oxlo_dissector.h"
#include "oxlo_protocol_ids.h"

namespace {

void oxlo_search_nintendo(oxlo_module *m, oxlo_flow_state *f)
{
    const oxlo_packet_view pkt = oxlo_dissector_packet(m, f);
    const oxlo_reader &p = pkt.payload;
    bool ok = false;
    ok = p.length > 48 && oxlo_rd_match_n(&p, 0, "\x32\xAB\x98\x64\x02", 5, 0);
    if (ok)
        oxlo_dissector_classify(m, f, OXLO_PROTOCOL_NINTENDO, OXLO_PROTOCOL_UNKNOWN);
    else
        OXLO_EXCLUDE(m, f);
}

const uint16_t protocols[] = {OXLO_PROTOCOL_NINTENDO};

} // namespace

extern "C" {
extern const oxlo_dissector_def oxlo_dissector_def_nintendo = {
    "Nintendo", oxlo_search_nintendo, OXLO_SEL_IPV4_OR_IPV6 | OXLO_SEL_UDP | OXLO_SEL_PAYLOAD,
    protocols, 1, 0, nullptr, nullptr,
};
/* Shorter first datagrams fail the length test oxlo_search_nintendo starts with, whatever
 * their bytes, and end in its exclusion alone. */
extern const uint16_t oxlo_dissector_shortest_nintendo = 49;
} // extern "C"
