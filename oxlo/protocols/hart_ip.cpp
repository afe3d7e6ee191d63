/* HART-IP: version 1 or 2, a message type or id of the known ones and a
 * length covering the packet. */
#include "oxlo_dissector.h"
#include "oxlo_protocol_ids.h"
#include "protocols/framing.h"

namespace {

/* Version, message type, message id, status, sequence number and the
 * length of the whole message. */
constexpr size_t HART_VERSION = 0, HART_MESSAGE_TYPE = 1, HART_MESSAGE_ID = 2, HART_LENGTH = 6, HART_HEADER = 8;

void oxlo_search_hart_ip(oxlo_module *m, oxlo_flow_state *f)
{
    const oxlo_packet_view pkt = oxlo_dissector_packet(m, f);
    oxlo_reader p = pkt.payload;
    /* Over TCP messages (version 1 or 2, a length at 6 covering the 8-byte
     * header) are read whole from the stream. */
    auto size = [](const oxlo_reader &r) -> int64_t {
        uint8_t version = 1;
        uint16_t n = 0;
        if (oxlo_rd_u8_at(&r, HART_VERSION, &version) && version != 1 && version != 2)
            return 0;
        if (!oxlo_rd_u16_at(&r, HART_LENGTH, &n))
            return -1;
        return n >= HART_HEADER ? int64_t(n) : 0;
    };
    if (pkt.l4 == OXLO_L4_TCP && oxlo_framing::whole(m, f, pkt, HART_HEADER, 16, size, &p) == oxlo_framing::FIRST_WAITING)
        return;
    const uint8_t version = oxlo_rd_peek8(&p, HART_VERSION), type = oxlo_rd_peek8(&p, HART_MESSAGE_TYPE) & 0x0F;
    if (!(p.length >= HART_HEADER && (version == 1 || version == 2) &&
          (type <= 2 || type == 15 || oxlo_rd_peek8(&p, HART_MESSAGE_ID) <= 5) &&
          oxlo_rd_peek16(&p, HART_LENGTH) == p.length)) {
        OXLO_EXCLUDE(m, f);
        return;
    }
    oxlo_dissector_classify(m, f, OXLO_PROTOCOL_HART_IP, OXLO_PROTOCOL_UNKNOWN);
}

const uint16_t protocols[] = {OXLO_PROTOCOL_HART_IP};

} // namespace

extern "C" {

extern const oxlo_dissector_def oxlo_dissector_def_hart_ip = {
    "HART-IP", oxlo_search_hart_ip, OXLO_SEL_IPV4_OR_IPV6 | OXLO_SEL_TCP_OR_UDP | OXLO_SEL_PAYLOAD | OXLO_SEL_NO_RETRANSMISSION,
    protocols, 1, 0, nullptr, nullptr,
};
/* Shorter first datagrams cannot hold the header the UDP test asks for, so
 * they end in its exclusion alone. */
extern const uint16_t oxlo_dissector_shortest_hart_ip = HART_HEADER;
/* The first bytes of a first datagram its routine reads on: the versions. */
extern const oxlo_byte_set oxlo_dissector_opening_hart_ip = oxlo_bytes(0x01, 0x02);

} // extern "C"
