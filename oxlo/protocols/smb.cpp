/* SMB over TCP port 445: a 4-byte NetBIOS session header, then "\xFFSMB"
 * (version 1) or "\xFESMB" (versions 2 and 3). SMBv1 is flagged as
 * insecure. The session header may come in a segment of its own: the
 * first bytes of a message are read from the stream. */
#include "oxlo_dissector.h"
#include "oxlo_risk_ids.h"
#include "oxlo_protocol_ids.h"
#include "protocols/framing.h"

namespace {

constexpr uint8_t SMB1_NEGOTIATE = 0x72, SMB1_TRANSACTION = 0x25;
constexpr size_t ENOUGH = 41;      /* the session header and the SMB header's start */
constexpr uint32_t MESSAGE_MIN = 37; /* a message shorter than that is no SMB one */
/* The session message: type 0 and a 24-bit length; the SMB header then
 * starts with its protocol id, and SMBv1 has its command next. */
constexpr size_t SESSION_TYPE = 0, SESSION_LENGTH = 1, SESSION_HEADER = 4, SMB_PROTOCOL_ID = 4, SMB1_COMMAND = 8;
constexpr uint16_t SMB_PORT = 445;

void oxlo_search_smb_tcp(oxlo_module *m, oxlo_flow_state *f)
{
    const oxlo_packet_view pkt = oxlo_dissector_packet(m, f);
    const oxlo_reader &p = pkt.payload;
    const bool port = pkt.src_port == SMB_PORT || pkt.dst_port == SMB_PORT;
    uint8_t zero = 1, command = 0;
    uint32_t length = 0;
    if (port && p.length < ENOUGH && oxlo_rd_u8_at(&p, SESSION_TYPE, &zero) && zero == 0 &&
        (!oxlo_rd_u24_at(&p, SESSION_LENGTH, &length) || length >= MESSAGE_MIN) &&
        oxlo_framing::wait_for(m, f, pkt, ENOUGH))
        return;
    /* The first message runs to the end of what was read, or past it: a
     * peer writes one message and waits for its answer, so bytes behind a
     * shorter one are not SMB's. */
    if (!port || p.length < ENOUGH || !oxlo_rd_u8_at(&p, SESSION_TYPE, &zero) || zero != 0 ||
        !oxlo_rd_u24_at(&p, SESSION_LENGTH, &length) || uint64_t(length) + SESSION_HEADER < p.length) {
        OXLO_EXCLUDE(m, f);
        return;
    }
    if (oxlo_rd_match_n(&p, SMB_PROTOCOL_ID, "\xFFSMB", 4, 0)) {
        oxlo_rd_u8_at(&p, SMB1_COMMAND, &command);
        if (command == SMB1_NEGOTIATE) {
            /* Every client offers SMBv1 in its first negotiation: it tells
             * nothing and is passed over whole, so that the message after
             * it is read from its start however the bytes were cut. */
            const uint64_t total = uint64_t(length) + SESSION_HEADER;
            if (p.length < total)
                oxlo_framing::wait_for(m, f, pkt, total);
            else
                oxlo_dissector_consume(m, f, p.length);
            return;
        }
        oxlo_flow_set_protocol(m, f, OXLO_PROTOCOL_SMBV1, OXLO_PROTOCOL_NETBIOS, OXLO_CONFIDENCE_DPI);
        if (command != SMB1_TRANSACTION)
            oxlo_dissector_risk(m, f, OXLO_SMB_INSECURE_VERSION, "Found SMBv1");
        return;
    }
    if (oxlo_rd_match_n(&p, SMB_PROTOCOL_ID, "\xFESMB", 4, 0)) {
        oxlo_flow_set_protocol(m, f, OXLO_PROTOCOL_SMBV23, OXLO_PROTOCOL_NETBIOS, OXLO_CONFIDENCE_DPI);
        return;
    }
    OXLO_EXCLUDE(m, f);
}

const uint16_t protocols[] = {OXLO_PROTOCOL_SMBV23, OXLO_PROTOCOL_SMBV1};

} // namespace

extern "C" {

extern const oxlo_dissector_def oxlo_dissector_def_smb = {
    "SMB", oxlo_search_smb_tcp, OXLO_SEL_IPV4_OR_IPV6 | OXLO_SEL_NO_RETRANSMISSION | OXLO_SEL_PAYLOAD | OXLO_SEL_TCP,
    protocols, 2, 0, nullptr, nullptr,
};

} // extern "C"
