/* Spotify: the desktop client's LAN discovery broadcast between two 57621
 * ports ("SpotUdp..."), and the access-point handshake over TCP, whose hello
 * opens 00 04 00 00 with a fixed field tag at 6 and 8. */
#include "oxlo_dissector.h"
#include "oxlo_protocol_ids.h"

namespace {


bool matches(const oxlo_packet_view &pkt)
{
    const oxlo_reader &p = pkt.payload;
    if (pkt.l4 == OXLO_L4_UDP)
        return pkt.src_port == 57621 && pkt.dst_port == 57621 && p.length > 6 && oxlo_rd_match_n(&p, 0, "SpotUdp", 7, 0);
    if (pkt.l4 == OXLO_L4_TCP)
        return p.length > 8 && oxlo_rd_match_n(&p, 0, "\x00\x04\x00\x00", 4, 0) && oxlo_rd_peek8(&p, 6) == 0x52 &&
               (oxlo_rd_peek8(&p, 7) == 0x0E || oxlo_rd_peek8(&p, 7) == 0x0F) && oxlo_rd_peek8(&p, 8) == 0x50;
    return false;
}

void oxlo_check_spotify(oxlo_module *m, oxlo_flow_state *f)
{
    if (matches(oxlo_dissector_packet(m, f)))
        oxlo_dissector_classify(m, f, OXLO_PROTOCOL_SPOTIFY, OXLO_PROTOCOL_UNKNOWN);
    else
        OXLO_EXCLUDE(m, f);
}

const uint16_t protocols[] = {OXLO_PROTOCOL_SPOTIFY};

} // namespace

extern "C" {
extern const oxlo_dissector_def oxlo_dissector_def_spotify = {
    "SPOTIFY", oxlo_check_spotify,
    OXLO_SEL_IPV4_OR_IPV6 | OXLO_SEL_TCP_OR_UDP | OXLO_SEL_PAYLOAD | OXLO_SEL_NO_RETRANSMISSION,
    protocols, 1, 0, nullptr, nullptr,
};
/* Over UDP a datagram of six bytes or fewer cannot hold the discovery tag:
 * the length test fails on any port and it only excludes itself. */
extern const uint16_t oxlo_dissector_shortest_spotify = 7;
/* The first bytes of a first datagram its routine reads on: the discovery text. */
extern const oxlo_byte_set oxlo_dissector_opening_spotify = oxlo_bytes('S');
} // extern "C"
