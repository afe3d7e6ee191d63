/* Protocol Buffers sent bare: a payload that reads as a sequence of
 * key/value fields (varint keys with a field number and a wire type). A
 * loose test, which is why it sits late in the registration order. */
#include "oxlo_dissector.h"
#include "oxlo_protocol_ids.h"
#include "oxlo_dissector_engine.h"
#include "protocols/media_private.h"

namespace {

constexpr int MAX_FIELDS = 32;

/* A varint of at most max bytes at *at; false when it does not end in time. */
bool varint(const oxlo_reader &p, size_t *at, int max, uint64_t *value)
{
    uint64_t v = 0;
    for (int i = 0; i < max; i++) {
        uint8_t b = 0;
        if (!oxlo_rd_u8_at(&p, *at, &b))
            return false;
        (*at)++;
        v |= uint64_t(b & 0x7F) << (7 * i);
        if (!(b & 0x80)) {
            *value = v;
            return true;
        }
    }
    return false;
}

/* Walks the fields; -1 when the payload is not protobuf. */
int walk(const oxlo_reader &p, int *delimited)
{
    size_t at = 0;
    int fields = 0;
    *delimited = 0;
    while (at < p.length && fields < MAX_FIELDS) {
        uint64_t key = 0;
        if (!varint(p, &at, 9, &key) || (key >> 3) == 0)
            return -1;
        uint64_t skip = 0;
        switch (key & 7) {
        case 0:
            if (!varint(p, &at, 10, &skip))
                return -1;
            skip = 0;
            break;
        case 1:
            skip = 8;
            break;
        case 2:
            if (!varint(p, &at, 5, &skip) || skip < 1 || skip > 0x7FFFFFFF)
                return -1;
            (*delimited)++;
            break;
        case 5:
            skip = 4;
            break;
        default:
            return -1;
        }
        if (skip > p.length - at)
            return -1;
        at += size_t(skip);
        fields++;
    }
    return fields;
}

void oxlo_search_protobuf(oxlo_module *m, oxlo_flow_state *f)
{
    /* A request HTTP still reads may yet make the flow HTTP. The empty
     * lines a client may send before it walk as fields (CR is a fixed32
     * key, LF a length-delimited one), so they would name the flow before
     * the request's Host is read. */
    if (!oxlo_flow_app_protocol(f) && oxlo_http_request_waiting(f))
        return;
    const oxlo_packet_view pkt = oxlo_dissector_packet(m, f);
    int delimited = 0;
    const int fields = walk(pkt.payload, &delimited);
    if (fields < 0) {
        OXLO_EXCLUDE(m, f);
        return;
    }
    /* A UDP flow's first packet could also be media: once the RTP
     * dissector counts it, RTP decides on the next ones first. */
    if (delimited > 0 && (fields > 7 || fields == MAX_FIELDS)) {
        if (pkt.payload_packets > 1 || pkt.l4 == OXLO_L4_TCP || !rtp_counting_started(f))
            oxlo_dissector_classify(m, f, OXLO_PROTOCOL_PROTOBUF, OXLO_PROTOCOL_UNKNOWN);
        return;
    }
    if (pkt.payload_packets > 3) {
        if (fields > 1)
            oxlo_dissector_classify(m, f, OXLO_PROTOCOL_PROTOBUF, OXLO_PROTOCOL_UNKNOWN);
        else if (pkt.payload_packets > 8)
            OXLO_EXCLUDE(m, f);
        return;
    }
    if (fields == 0)
        OXLO_EXCLUDE(m, f);
}

const uint16_t protocols[] = {OXLO_PROTOCOL_PROTOBUF};

/* A key's first byte: a field number above 0 (or more varint bytes to
 * come) and one of the wire types the walk reads. */
constexpr oxlo_byte_set protobuf_opening()
{
    oxlo_byte_set set{};
    for (unsigned b = 0x08; b <= 0xFF; b++) {
        const unsigned type = b & 7;
        if (type == 0 || type == 1 || type == 2 || type == 5)
            set = set | oxlo_bytes(b);
    }
    return set;
}

} // namespace

extern "C" {

extern const oxlo_dissector_def oxlo_dissector_def_protobuf = {
    "Protobuf", oxlo_search_protobuf, OXLO_SEL_IPV4_OR_IPV6 | OXLO_SEL_NO_RETRANSMISSION | OXLO_SEL_PAYLOAD | OXLO_SEL_TCP_OR_UDP,
    protocols, 1, 0, nullptr, nullptr,
};
/* A 1-byte payload cannot hold a whole field (a key with no value, or a
 * cut varint): the walk fails and the call ends in its exclusion alone. */
extern const uint16_t oxlo_dissector_shortest_protobuf = 2;
/* The first bytes of a first datagram its routine reads on: the key of a first field: a field number and a wire type it reads. */
extern const oxlo_byte_set oxlo_dissector_opening_protobuf = protobuf_opening();

} // extern "C"
