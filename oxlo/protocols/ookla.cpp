/* The speed-test service on port 8080: the client says "HI", the server
 * answers "HELLO". A client seen doing so is remembered, so that its
 * encrypted test connections that follow can be named too. */
#include "oxlo_dissector.h"
#include "oxlo_protocol_ids.h"
#include "oxlo_hash.h"
#include "oxlo_lru.h"
#include "oxlo_dissector_engine.h"

namespace {

struct ookla_state {
    uint8_t handshake;
};

/* The key the give-up's cache check builds: the IPv4 address, or the low
 * 32 bits of an IPv6 address's hash. */
uint64_t client_key(const oxlo_flow_state *f, bool ipv6)
{
    if (ipv6)
        return uint32_t(address_fold_hash(oxlo_flow_address(f, 0), 16));
    uint32_t v4 = 0;
    memcpy(&v4, oxlo_flow_address(f, 0), 4);
    return v4;
}

void oxlo_search_ookla(oxlo_module *m, oxlo_flow_state *f)
{
    const oxlo_packet_view pkt = oxlo_dissector_packet(m, f);
    ookla_state *s = static_cast<ookla_state *>(oxlo_dissector_state(m, f));
    const oxlo_reader &p = pkt.payload;
    if (!s || (pkt.src_port != 8080 && pkt.dst_port != 8080)) {
        OXLO_EXCLUDE(m, f);
        return;
    }
    if (pkt.payload_packets == 1 && p.length > 1 && oxlo_rd_match(&p, 0, "HI", 0)) {
        s->handshake = 1;
        return;
    }
    if (pkt.payload_packets == 2 && s->handshake && p.length > 4 && oxlo_rd_match(&p, 0, "HELLO", 0)) {
        oxlo_dissector_classify(m, f, OXLO_PROTOCOL_OOKLA, OXLO_PROTOCOL_UNKNOWN);
        ookla_cache_insert(m, f);
        return;
    }
    OXLO_EXCLUDE(m, f);
}

const uint16_t protocols[] = {OXLO_PROTOCOL_OOKLA};

} // namespace

extern "C" {

void ookla_cache_insert(oxlo_module *m, const oxlo_flow_state *f)
{
    if (m && f && oxlo_dissector_cache(m, OXLO_LRU_OOKLA))
        oxlo_lru_table_add(oxlo_dissector_cache(m, OXLO_LRU_OOKLA), client_key(f, oxlo_flow_is_ipv6(f) != 0), 1,
                           uint32_t(oxlo_flow_last_seen_sec(f)));
}

int ookla_cache_contains(oxlo_module *m, const oxlo_flow_state *f, int ipv6)
{
    uint16_t value = 0;
    return m && f && oxlo_dissector_cache(m, OXLO_LRU_OOKLA) &&
           oxlo_lru_table_find(oxlo_dissector_cache(m, OXLO_LRU_OOKLA), client_key(f, ipv6 != 0), &value, 0,
                               uint32_t(oxlo_flow_last_seen_sec(f))) != 0;
}

extern const oxlo_dissector_def oxlo_dissector_def_ookla = {
    "Ookla", oxlo_search_ookla, OXLO_SEL_IPV4_OR_IPV6 | OXLO_SEL_TCP_OR_UDP | OXLO_SEL_PAYLOAD | OXLO_SEL_NO_RETRANSMISSION,
    protocols, 1, sizeof(ookla_state), nullptr, nullptr,
};
/* A lone byte cannot be the client's "HI": excluded on any port, the
 * state asked for left all zeros. */
extern const uint16_t oxlo_dissector_shortest_ookla = 2;
/* The first bytes of a first datagram its routine reads on: the greeting. */
extern const oxlo_byte_set oxlo_dissector_opening_ookla = oxlo_bytes('H');

} // extern "C"
