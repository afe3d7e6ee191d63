/* STUN and TURN (the classic form without the magic cookie and the current
 * one with it), and the real-time call services that run over them.
 *
 * A STUN flow is followed after classification: the same 5-tuple later
 * carries the media the exchange set up (RTP, RTCP, SRTP, DTLS), TURN relays
 * it inside DATA attributes or ChannelData frames, and attributes, realms and
 * the addresses seen tell which call service it belongs to. The service found
 * is cached per endpoint so that the next flow to the same peer is known from
 * its first STUN packet.
 *
 * Service hints that are not in the messages themselves (realm domains and
 * the networks of Google's call media servers) come from public facts:
 * - Google publishes the IPv4 and IPv6 ranges of its Meet media servers in
 *   its Workspace help page "Prepare your network for Meet meetings and live
 *   streams" (74.125.250.0/24, 142.250.82.0/24, 2001:4860:4864:5::/64,
 *   2001:4860:4864:6::/64).
 * - The realm domains are the services' own registered domains: google.com,
 *   signal.org and whispersystems.org, the adult CDN domain phncdn.com and
 *   Cloudflare's TURN service turn.cloudflare.com. */
#include "oxlo_dissector.h"
#include "oxlo_dissector_slots.h"
#include "oxlo_protocol_ids.h"
#include "oxlo_flow_json.h"
#include "oxlo_hash.h"
#include "oxlo_lru.h"
#include "oxlo_memory.h"
#include "oxlo_dissector_engine.h"
#include "oxlo_names.h"
#include "oxlo_serializer.h"
#include "protocols/media_private.h"
#include "protocols/tls/tls_private.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace {

// A message with this value at offset 4 is the current form; a cookieless one must pass the
// classic checks in parse. decode_address XORs the port with its top 16 bits and the IPv4 address
// with its bytes.
constexpr uint32_t COOKIE = 0x2112A442;
/* The message header: type, the length of the attributes, the magic
 * cookie and the transaction id; then the attributes (type, length, the
 * value padded to 4 bytes). */
constexpr size_t STUN_TYPE = 0, STUN_LENGTH = 2, STUN_COOKIE = 4, STUN_HEADER = 20;
// Offsets from the start of one attribute; the value is padded to a multiple of 4.
constexpr size_t ATTR_TYPE = 0, ATTR_LENGTH = 2, ATTR_VALUE = 4;
/* An address value: a reserved byte, the family, the port, the address
 * (4 or 16 bytes); the XOR forms mask it with the cookie and transaction id. */
constexpr size_t ADDRESS_FAMILY = 1, ADDRESS_PORT = 2, ADDRESS_ADDRESS = 4, ADDRESS_MASK_SIZE = 16;
// Whole value lengths: 4 header bytes plus a 4-byte or 16-byte address. decode_address rejects any
// other length for the family.
constexpr size_t ADDRESS_IPV4_SIZE = 8, ADDRESS_IPV6_SIZE = 20;
constexpr uint8_t FAMILY_IPV4 = 1, FAMILY_IPV6 = 2;
enum : uint16_t {
    ATTR_MAPPED_ADDRESS = 0x0001,
    ATTR_XOR_PEER_ADDRESS = 0x0012,
    ATTR_DATA = 0x0013,
    ATTR_REALM = 0x0014,
    ATTR_XOR_RELAYED_ADDRESS = 0x0016,
    ATTR_XOR_MAPPED_ADDRESS = 0x0020,
    ATTR_SOFTWARE = 0x8022,
    ATTR_ICE_CONTROLLED = 0x8029,
    ATTR_ICE_CONTROLLING = 0x802A,
    ATTR_RESPONSE_ORIGIN = 0x802B,
    ATTR_OTHER_ADDRESS = 0x802C,
};
/* Over TCP a message may follow a 2-byte length. ChannelData: the channel
 * number, the length, the data. The Teams envelope: FF 10, the length of
 * what follows its first 4 bytes, the message at 12. */
constexpr size_t TCP_FRAMING = 2, CHANNEL_LENGTH = 2, CHANNEL_DATA = 4, ENVELOPE_LENGTH = 2, ENVELOPE_LENGTH_BASE = 4,
                 ENVELOPE_MESSAGE = 12;
// The category the realm table gives its row with no application; stun_set_protocol stores it on
// the flow.
constexpr uint32_t CATEGORY_ADULT = 34;
/* Packets the follow-up reads longer while it tries a DTLS handshake. */
constexpr int DTLS_EXTRA_PACKETS = 10;

/* A STUN payload may carry another (DATA attribute, ChannelData, the Teams
 * envelope) and that one again; each level costs only a few bytes, so one
 * datagram could nest thousands deep. Three levels cover every real relay
 * path (TURN inside TURN is already unusual). */
constexpr int MAX_NESTING = 3;

// Bits of stun_state::stun_flags. FLAG_TURN enables ChannelData unwrapping in again_payload and
// blocks parse's port-10000 guess. FLAG_DTLS is set while dtls runs the DTLS reader.
enum { FLAG_DTLS = 0x01, FLAG_RTCP = 0x02, FLAG_TURN = 0x04, FLAG_ICE_CONTROLLING_CLIENT = 0x08 };
// Indexes into stun_state::addr, the monitoring slots, ADDRESS_KEYS and wanted.
enum { A_MAPPED, A_PEER, A_RELAYED, A_RESPONSE_ORIGIN, A_OTHER, A_COUNT };

// A port of 0 marks an empty slot: store_address, keep_going and stun_json all test it.
struct stun_address {
    uint8_t address[16];
    uint16_t port; /* host order */
    uint8_t flags; /* bit 0 IPv6 */
};

/* The monitoring copy: one slot per kind, in A_* order; each later value
 * overwrites the slot (last value wins). */
struct stun_monitoring_addresses {
    stun_address slot[A_COUNT];
};

struct stun_state {
    uint8_t stun_flags;
    // keep_going sets bit 0x02 on a large non-DTLS packet of a Telegram VoIP flow.
    uint8_t telegram_non_dtls;
    // Saturating counters that stop at 255.
    uint8_t relayed_address_count, xor_mapped_address_count;
    stun_address addr[A_COUNT];      /* first value wins */
    // Allocated in parse on the first message read while monitoring is on; freed by release_stun.
    stun_monitoring_addresses *monitoring_addresses;
    // Lengths, cut to 8 bits, of up to two UDP packets from port 3478 whose first byte exceeds 1.
    // A 300-byte payload records 44 (300 mod 256).
    uint8_t stun_response_lengths[2];
    uint8_t response_length_count;
    // Limits the first DTLS attempt, with its budget change, to once per flow.
    uint8_t dtls_tried;
    // Indexed by the packet's direction and saturating at 0xFFFF. The two times are set only once
    // both directions carried RTP.
    uint16_t rtp_packets[2];         /* per direction */
    uint32_t rtp_first_sec, rtp_last_sec;
    // The classification before the DTLS attempt, restored when no hello is seen.
    uint16_t saved_app, saved_master;
};

/* One packet's walk through nested payloads: how deep it is and whether its
 * RTP was already counted (a frame relayed inside another counts once). */
struct walk {
    // depth counts the levels above this payload; parse and again_payload refuse a new level
    // unless depth + 1 < MAX_NESTING.
    int depth;
    bool rtp_counted;
};

// Frees only the monitoring copy; the rest of the state is inline.
void release_stun(void *state)
{
    stun_state *s = static_cast<stun_state *>(state);
    oxlo_heap_free(s->monitoring_addresses);
    s->monitoring_addresses = nullptr;
}

// May return null; every caller checks before using the state.
stun_state *state_of(oxlo_module *m, oxlo_flow_state *f)
{
    return static_cast<stun_state *>(oxlo_dissector_state_of(m, f, OXLO_PROTOCOL_STUN, 1));
}

// Counts only a return value of exactly 1 as on.
bool monitoring_on(oxlo_module *m) { return oxlo_protocol_monitoring_enabled(m, OXLO_PROTOCOL_STUN) == 1; }

// A kind outside the first four, A_OTHER included, uses the other-address knob.
bool wanted(const oxlo_module *m, int kind)
{
    switch (kind) {
    case A_MAPPED: return oxlo_dissector_knobs(m)->stun_mapped_address;
    case A_PEER: return oxlo_dissector_knobs(m)->stun_peer_address;
    case A_RELAYED: return oxlo_dissector_knobs(m)->stun_relayed_address;
    case A_RESPONSE_ORIGIN: return oxlo_dissector_knobs(m)->stun_response_origin;
    default: return oxlo_dissector_knobs(m)->stun_other_address;
    }
}

/* ---- caches ---- */
uint64_t endpoint_key_v4(const uint8_t address[4], uint16_t port_network)
{
    // The four address bytes, as they lie in memory, go into bits 32-63; the port field passed in
    // goes into bits 0-15.
    uint32_t a;
    memcpy(&a, address, 4);
    return (uint64_t)a << 32 | port_network;
}
uint64_t endpoint_key_v6(const uint8_t address[16], uint16_t port_host)
{
    // A folded hash of the 16 bytes, cut to 32 bits, shifted over the 16-bit port. Two addresses
    // whose hashes collide share keys.
    return (uint64_t)(uint32_t)address_fold_hash(address, 16) << 16 | port_host;
}
// true keys endpoint 0 and false endpoint 1. Keys here and in address_key must agree, so a peer
// address learned from an attribute finds a later flow's entry.
uint64_t flow_key(const oxlo_flow_state *f, bool client)
{
    const uint8_t *a = client ? oxlo_flow_address(f, 0) : oxlo_flow_address(f, 1);
    const uint16_t port = htons(oxlo_flow_port(f, client ? 0 : 1));
    if (oxlo_flow_is_ipv6(f))
        return endpoint_key_v6(a, (uint16_t)((port >> 8) | (port << 8)));
    return endpoint_key_v4(a, port);
}
/* The same key form for an address read from an attribute (port in host
 * order there, so it is put back into network order for IPv4). */
uint64_t address_key(const stun_address &a)
{
    if (a.flags & 1)
        return endpoint_key_v6(a.address, a.port);
    uint16_t network;
    // The attribute's port is rebuilt big-endian, so 3478 (0x0D96) becomes the bytes 0D 96, as
    // flow_key gets it from htons.
    const uint8_t be[2] = {uint8_t(a.port >> 8), uint8_t(a.port)};
    memcpy(&network, be, 2);
    return endpoint_key_v4(a.address, network);
}

// The flow's last-seen time in seconds, cut to 32 bits; used as the LRU timestamp.
uint32_t now_sec(const oxlo_flow_state *f) { return (uint32_t)oxlo_flow_last_seen_sec(f); }

// Stores the application under both endpoints, so the next flow to either peer is known from its
// first STUN packet. Does nothing without the cache.
void cache_both(oxlo_module *m, oxlo_flow_state *f, uint16_t app)
{
    oxlo_lru_table *c = oxlo_dissector_cache(m, OXLO_LRU_STUN);
    if (!c)
        return;
    oxlo_lru_table_add(c, flow_key(f, true), app, now_sec(f));
    oxlo_lru_table_add(c, flow_key(f, false), app, now_sec(f));
}

// Keys only endpoint 0's address, with no port: the IPv6 hash or the four IPv4 bytes.
uint64_t signal_key(const oxlo_flow_state *f)
{
    if (oxlo_flow_is_ipv6(f))
        return address_fold_hash(oxlo_flow_address(f, 0), 16);
    uint32_t a;
    memcpy(&a, oxlo_flow_address(f, 0), 4);
    return a;
}

bool packet_from_client(const oxlo_module *m, const oxlo_flow_state *f)
{
    return oxlo_dissector_packet(m, f).from_client;
}

/* ---- attributes ---- */
void store_address(oxlo_module *m, stun_state *s, int kind, const stun_address &a)
{
    // The kept copy is set once, from the first address with a non-zero port; an address with port
    // 0 never fills it.
    if (s->addr[kind].port == 0)
        s->addr[kind] = a;
    // The monitoring copy takes every decoded address, so it ends with the last one.
    if (s->monitoring_addresses)
        s->monitoring_addresses->slot[kind] = a;
    (void)m;
}

/* Decodes a (XOR-)address attribute value; false when its family is
 * unknown or does not match its length. */
bool decode_address(const oxlo_reader &value, bool xored, const oxlo_reader &message, stun_address *out)
{
    uint8_t family = 0;
    uint16_t port = 0;
    if (!oxlo_rd_u8_at(&value, ADDRESS_FAMILY, &family) || !oxlo_rd_u16_at(&value, ADDRESS_PORT, &port))
        return false;
    memset(out, 0, sizeof(*out));
    // The 16 bytes at offset 4: the cookie and then the 12-byte transaction id. IPv4 uses the
    // first four (the cookie); IPv6 uses all sixteen.
    const uint8_t *tid = oxlo_rd_bytes_at(&message, STUN_COOKIE, ADDRESS_MASK_SIZE); /* cookie + transaction id */
    if (family == FAMILY_IPV4 && value.length == ADDRESS_IPV4_SIZE) {
        const uint8_t *a = oxlo_rd_bytes_at(&value, ADDRESS_ADDRESS, 4);
        for (int i = 0; i < 4; i++)
            out->address[i] = uint8_t(a[i] ^ (xored ? tid[i] : 0));
    } else if (family == FAMILY_IPV6 && value.length == ADDRESS_IPV6_SIZE) {
        const uint8_t *a = oxlo_rd_bytes_at(&value, ADDRESS_ADDRESS, 16);
        for (int i = 0; i < 16; i++)
            out->address[i] = uint8_t(a[i] ^ (xored ? tid[i] : 0));
        // Bit 0 marks IPv6. The other address bytes stay zero from the memset, which stun_json
        // copies with the rest.
        out->flags = 1;
    } else {
        return false;
    }
    // 0x2112 is the cookie's top half. A wire port of 0x2C84 decodes to 0x2C84 ^ 0x2112 = 0x0D96,
    // which is 3478.
    out->port = xored ? uint16_t(port ^ (COOKIE >> 16)) : port;
    return true;
}

// A row with a non-zero app names an application; otherwise realm sets its category.
struct service_domain {
    const char *text;
    uint16_t app;
    uint32_t category;
};
// Each text is searched for as a substring, in this order, and the first hit wins. The bare words
// match anywhere in the realm.
const service_domain REALMS[] = {
    {"google.com", OXLO_PROTOCOL_GOOGLECALL, 0},
    {"signal.org", OXLO_PROTOCOL_SIGNALVOIP, 0},
    {"whispersystems.org", OXLO_PROTOCOL_SIGNALVOIP, 0},
    {"facebook", OXLO_PROTOCOL_FACEBOOKVOIP, 0},
    {"phncdn.com", 0, CATEGORY_ADULT},
    {"telegram", OXLO_PROTOCOL_TELEGRAMVOIP, 0},
    {"viber", OXLO_PROTOCOL_VIBERVOIP, 0},
};
// Names Signal only when the Signal cache holds this flow's endpoint-0 address.
constexpr const char *CLOUDFLARE_TURN = "turn.cloudflare.com";

void realm(oxlo_module *m, oxlo_flow_state *f, const oxlo_reader &value, uint16_t *app, uint32_t *category)
{
    // Only the first realm counts: once the flow has a host name, later realms are ignored.
    if (oxlo_flow_host_name(f)[0])
        return;
    const char *name = oxlo_flow_store_host_name(f, reinterpret_cast<const char *>(value.data), value.length, 7);
    if (!name)
        return;
    // A '?' in the stored name drops it again, and no service is inferred from it.
    if (strchr(name, '?')) {
        oxlo_flow_forget_host(f);
        return;
    }
    // For example, the realm "turn.signal.org" contains "signal.org" and sets Signal VoIP.
    for (const service_domain &d : REALMS)
        if (strstr(name, d.text)) {
            if (d.app)
                *app = d.app;
            else
                *category = d.category;
            return;
        }
    if (strstr(name, CLOUDFLARE_TURN) && signal_cache_contains(m, f))
        *app = OXLO_PROTOCOL_SIGNALVOIP;
}

// The only message types a cookieless message may have.
bool classic_type(uint16_t t)
{
    static const uint16_t types[] = {0x0001, 0x0101, 0x0111, 0x0002, 0x0102, 0x0112, 0x0003, 0x0103,
                                     0x0113, 0x0004, 0x0104, 0x0114, 0x0006, 0x0106, 0x0115, 0x0116};
    for (uint16_t x : types)
        if (x == t)
            return true;
    return false;
}

// Steps over each attribute by its padded length. Returns true only when the last one ends exactly
// at the message end. With one attribute of length 5, the message must be 20 + 4 + 8 = 32 bytes; a
// bare 20-byte header passes.
bool attributes_end_exactly(const oxlo_reader &msg)
{
    size_t off = STUN_HEADER;
    while (off < msg.length) {
        uint16_t len = 0;
        if (!oxlo_rd_u16_at(&msg, off + ATTR_LENGTH, &len))
            return false;
        off += ATTR_VALUE + ((size_t(len) + 3) & ~size_t(3));
    }
    return off == msg.length;
}

void again_payload(oxlo_module *m, oxlo_flow_state *f, const oxlo_reader &p, walk *w);

// Returns 1 for a STUN message, with app and category filled from what it names. Returns 0 or -1
// otherwise; oxlo_search_stun and again_payload act only on 1. Besides the verdict, it updates the
// flow's state and the peer cache.
int parse(oxlo_module *m, oxlo_flow_state *f, const oxlo_reader *payload, uint16_t *app, uint32_t *category,
          walk *w)
{
    const oxlo_packet_view pkt = oxlo_dissector_packet(m, f);
    oxlo_reader p = *payload;
    if (p.length < STUN_HEADER)
        return -1;
    // A text reply with "RSP/" at 0 and " STUN_" at 7 counts as STUN without any further check.
    if (oxlo_rd_match(&p, 0, "RSP/", 0) && oxlo_rd_match(&p, 7, " STUN_", 0))
        return 1;
    const bool tcp = pkt.l4 == OXLO_L4_TCP;
    uint32_t cookie = 0;
    uint16_t v = 0;
    if (tcp) {
        // A TCP payload of 20 or 21 bytes cannot carry the framing. It must have the cookie at
        // offset 4, or it returns 0.
        if (p.length < STUN_HEADER + TCP_FRAMING) {
            if (!oxlo_rd_u32_at(&p, STUN_COOKIE, &cookie) || cookie != COOKIE)
                return 0;
        } else if (oxlo_rd_u16_at(&p, 0, &v) && size_t(v) + TCP_FRAMING == p.length) {
            p = oxlo_rd_from(&p, TCP_FRAMING);
        }
    }
    // The Teams envelope is unwrapped when its length plus 4 equals the payload, which needs at
    // least 32 bytes; the message starts at 12.
    if (p.length >= ENVELOPE_MESSAGE + STUN_HEADER && oxlo_rd_match_n(&p, 0, "\xFF\x10", 2, 0) &&
        oxlo_rd_u16_at(&p, ENVELOPE_LENGTH, &v) && size_t(v) + ENVELOPE_LENGTH_BASE == p.length)
        p = oxlo_rd_from(&p, ENVELOPE_MESSAGE);
    uint16_t type = 0, length = 0;
    if (!oxlo_rd_u16_at(&p, STUN_TYPE, &type) || !oxlo_rd_u16_at(&p, STUN_LENGTH, &length) ||
        !oxlo_rd_u32_at(&p, STUN_COOKIE, &cookie))
        return -1;
    const bool has_cookie = cookie == COOKIE;
    // TCP needs the cookie and may carry more bytes after the message, so the view is cut to
    // header plus length. UDP must match exactly and have a non-zero type.
    if (tcp) {
        if (!has_cookie || size_t(length) + STUN_HEADER > p.length)
            return 0;
        p = oxlo_rd_upto(&p, size_t(length) + STUN_HEADER);
    } else if (size_t(length) + STUN_HEADER != p.length || type == 0) {
        return -1;
    }
    // Drops the two class bits (4 and 8) from the type. 0x0101 gives method 1; 0x0800 gives 0x200,
    // which is why the test below names 0x0800 and 0x0801.
    const uint16_t method = uint16_t((type & 0xF) | ((type >> 1) & 0x70) | ((type >> 2) & 0xF80));
    const bool whatsapp_type = type >= 0x0800 && type <= 0x0805 && type != 0x0803;
    // Of the types whose method is above 11, 0x0802, 0x0804 and 0x0805 need the cookie and the
    // rest are refused. 0x0800 and 0x0801 fall to the classic test, which they fail without a
    // cookie, so each WhatsApp type passes only with it.
    if (method > 11 && type != 0x0800 && type != 0x0801) {
        if (type == 0x0805 || type == 0x0802 || type == 0x0804) {
            if (!has_cookie)
                return 0;
        } else {
            return -1;
        }
    } else if (!has_cookie && (!classic_type(type) || !attributes_end_exactly(p))) {
        return 0;
    }
    stun_state *s = state_of(m, f);
    // A failed allocation leaves the pointer null, and the monitoring copy is simply skipped.
    if (s && monitoring_on(m) && !s->monitoring_addresses)
        s->monitoring_addresses = static_cast<stun_monitoring_addresses *>(
            oxlo_heap_calloc(1, sizeof(stun_monitoring_addresses)));
    // A WhatsApp type returns before the attributes, so no address, TURN flag or other hint is
    // read from it.
    if (whatsapp_type) {
        *app = OXLO_PROTOCOL_WHATSAPPCALL;
        return 1;
    }
    // Methods 3 to 12 mark the flow as TURN.
    if (method >= 3 && method <= 12 && s)
        s->stun_flags |= FLAG_TURN;
    // From the fifth packet, a non-TURN flow without a real application, on port 10000, is guessed
    // as Signal. An attribute in the loop below may still overwrite this guess.
    if (pkt.packets >= 5 && s && !(s->stun_flags & FLAG_TURN) &&
        (!oxlo_flow_master_protocol(f) || !stun_subclassification_is_real(oxlo_flow_app_protocol(f))) &&
        (pkt.src_port == 10000 || pkt.dst_port == 10000))
        *app = OXLO_PROTOCOL_SIGNALVOIP;
    if (oxlo_flow_app_protocol(f) == OXLO_PROTOCOL_TELEGRAM)
        *app = OXLO_PROTOCOL_TELEGRAMVOIP;

    size_t off = STUN_HEADER;
    // Each step reads a type and length and moves by the padded length, so 5 steps to 8. When the
    // value runs past the message, inside is false and the value is empty; only REALM still reads
    // what is left.
    while (off + ATTR_VALUE < p.length) {
        uint16_t a = 0, n = 0;
        oxlo_rd_u16_at(&p, off + ATTR_TYPE, &a);
        oxlo_rd_u16_at(&p, off + ATTR_LENGTH, &n);
        const size_t padded = (size_t(n) + 3) & ~size_t(3);
        const bool inside = oxlo_rd_has(&p, off + ATTR_VALUE, n);
        const oxlo_reader value = inside ? oxlo_rd_sub_at(&p, off + ATTR_VALUE, n) : oxlo_reader_make(nullptr, 0);
        const size_t remaining = p.length - off - ATTR_VALUE;
        stun_address addr;
        int kind = -1;
        bool xored = false;
        switch (a) {
        case 0x0000: break;
        case ATTR_MAPPED_ADDRESS: kind = A_MAPPED; break;
        case ATTR_XOR_MAPPED_ADDRESS: kind = A_MAPPED; xored = true; break;
        case ATTR_XOR_PEER_ADDRESS: kind = A_PEER; xored = true; break;
        case ATTR_XOR_RELAYED_ADDRESS: kind = A_RELAYED; xored = true; break;
        case ATTR_RESPONSE_ORIGIN: kind = A_RESPONSE_ORIGIN; break;
        case ATTR_OTHER_ADDRESS: kind = A_OTHER; break;
        case ATTR_DATA:
            /* TURN DATA: the relayed datagram, read as a packet of its own. */
            if (w && inside && w->depth + 1 < MAX_NESTING) {
                walk inner = {w->depth + 1, w->rtp_counted};
                again_payload(m, f, value, &inner);
                // Carries the flag back, so RTP relayed inside the message is counted once for the
                // packet.
                w->rtp_counted = inner.rtp_counted;
            }
            break;
        case ATTR_REALM: {
            /* the value, cut to what is left of the message */
            const size_t cap = remaining;
            const oxlo_reader r = oxlo_rd_sub_at(&p, off + ATTR_VALUE, n < cap ? n : cap);
            if (!r.error)
                realm(m, f, r, app, category);
            break;
        }
        case ATTR_SOFTWARE:
            if (inside && oxlo_rd_contains(&value, "Cisco-Spark", 0))
                *app = OXLO_PROTOCOL_WEBEX;
            break;
        case ATTR_ICE_CONTROLLED:
        case ATTR_ICE_CONTROLLING:
            if (s) {
                // The last such attribute the flow carries decides the flag.
                const bool client = packet_from_client(m, f);
                /* ICE-CONTROLLED from the server, or ICE-CONTROLLING from the client */
                if ((a == ATTR_ICE_CONTROLLED) != client)
                    s->stun_flags |= FLAG_ICE_CONTROLLING_CLIENT;
                else
                    s->stun_flags &= uint8_t(~FLAG_ICE_CONTROLLING_CLIENT);
            }
            break;
        // These attribute types name WhatsApp calls, and the walk goes on.
        case 0x4000: case 0x4001: case 0x4002: case 0x4003: case 0x4004: case 0x4007:
            *app = OXLO_PROTOCOL_WHATSAPPCALL;
            break;
        // Zoom returns at once, so later attributes of this message, addresses included, are not
        // read.
        case 0x0101:
        case 0x0103:
            *app = OXLO_PROTOCOL_ZOOM;
            return 1;
        case 0x0800: case 0x3802: case 0x24DF: case 0x8006: case 0x8036: case 0x8054: case 0x8055: case 0x8070:
        case 0x8095:
            *app = OXLO_PROTOCOL_TEAMSCALL;
            break;
        case 0xFF03:
            *app = OXLO_PROTOCOL_GOOGLECALL;
            break;
        default: break;
        }
        // An address is kept only when its kind is wanted by a knob, its whole value is present
        // and it decodes.
        if (kind >= 0 && s && inside && wanted(m, kind) && decode_address(value, xored, p, &addr)) {
            store_address(m, s, kind, addr);
            if (a == ATTR_XOR_MAPPED_ADDRESS && s->xor_mapped_address_count < 255)
                s->xor_mapped_address_count++;
            if (a == ATTR_XOR_RELAYED_ADDRESS && s->relayed_address_count < 255)
                s->relayed_address_count++;
            // A peer address seen on a flow with a real application is cached under the peer's
            // key, so a later flow to that peer gets the same service from stun_set_protocol's
            // lookup.
            if (a == ATTR_XOR_PEER_ADDRESS && oxlo_dissector_cache(m, OXLO_LRU_STUN) && oxlo_flow_master_protocol(f) &&
                stun_subclassification_is_real(oxlo_flow_app_protocol(f)))
                oxlo_lru_table_add(oxlo_dissector_cache(m, OXLO_LRU_STUN), address_key(addr), oxlo_flow_app_protocol(f),
                                   now_sec(f));
        }
        off += ATTR_VALUE + padded;
    }
    // A message that names nothing still counts as STUN.
    return 1;
}

/* ---- classification ---- */
bool in_google_call_networks(const oxlo_flow_state *f)
{
    // The /24 and /64 prefixes from the file comment, compared as 3 and 8 leading bytes, at either
    // endpoint.
    static const uint8_t v4[][3] = {{74, 125, 250}, {142, 250, 82}};
    static const uint8_t v6[][8] = {{0x20, 0x01, 0x48, 0x60, 0x48, 0x64, 0x00, 0x05},
                                    {0x20, 0x01, 0x48, 0x60, 0x48, 0x64, 0x00, 0x06}};
    const bool ipv6 = oxlo_flow_is_ipv6(f);
    for (const uint8_t *a : {oxlo_flow_address(f, 0), oxlo_flow_address(f, 1)}) {
        if (ipv6) {
            for (const auto &net : v6)
                if (!memcmp(a, net, 8))
                    return true;
        } else {
            for (const auto &net : v4)
                if (!memcmp(a, net, 3))
                    return true;
        }
    }
    return false;
}

bool google_port(uint16_t p) { return p == 3478 || (p >= 19302 && p <= 19309); }

// Settles application, master and confidence for the flow. It tries the Google fallback, then the
// endpoint cache, promotes RTP or RTCP masters to SRTP, and writes the result. It then starts the
// follow-up.
void stun_set_protocol(oxlo_module *m, oxlo_flow_state *f, uint16_t app, uint16_t master, uint32_t category)
{
    // A monitored flow is neither reclassified nor given a new follow-up.
    if (oxlo_flow_monitored(f))
        return;
    const oxlo_packet_view pkt = oxlo_dissector_packet(m, f);
    if (!app && (google_port(pkt.src_port) || google_port(pkt.dst_port)) && in_google_call_networks(f))
        app = OXLO_PROTOCOL_GOOGLECALL;
    oxlo_confidence_level confidence = OXLO_CONFIDENCE_DPI;
    // A named service's media is SRTP, and both endpoints are cached with it.
    if (stun_subclassification_is_real(app)) {
        if (master == OXLO_PROTOCOL_RTP || master == OXLO_PROTOCOL_RTCP)
            master = OXLO_PROTOCOL_SRTP;
        cache_both(m, f, app);
    } else {
        // Looks up the key for the packet's direction first, then the other endpoint's.
        uint16_t found = 0;
        oxlo_lru_table *c = oxlo_dissector_cache(m, OXLO_LRU_STUN);
        if (c) {
            const bool from_client = pkt.from_client;
            if (!oxlo_lru_table_find(c, flow_key(f, from_client), &found, 0, now_sec(f)))
                oxlo_lru_table_find(c, flow_key(f, !from_client), &found, 0, now_sec(f));
        }
        // A cache hit replaces the application, lowers confidence to the cache level and refreshes
        // both endpoints when the hit is real.
        if (found) {
            if (found == OXLO_PROTOCOL_RTP || app == OXLO_PROTOCOL_RTP || master == OXLO_PROTOCOL_RTP || master == OXLO_PROTOCOL_RTCP)
                master = OXLO_PROTOCOL_SRTP;
            app = found;
            confidence = OXLO_CONFIDENCE_DPI_CACHE;
            if (stun_subclassification_is_real(found))
                cache_both(m, f, found);
        } else if (master == OXLO_PROTOCOL_RTP || master == OXLO_PROTOCOL_RTCP) {
            if (app) {
                master = OXLO_PROTOCOL_SRTP;
            } else {
                app = OXLO_PROTOCOL_RTP;
                master = OXLO_PROTOCOL_STUN;
            }
        }
    }
    if (category)
        oxlo_flow_set_category(f, category);
    // An empty result never erases an application the flow already has; the category and the
    // follow-up start still happen.
    if (!(app == 0 && oxlo_flow_app_protocol(f) != 0)) {
        /* A service the messages named is more precise than what the realm
         * alone would give (a Signal TURN realm is Signal's calls, not its
         * messenger): the realm is not classified again. */
        if (stun_subclassification_is_real(app) && oxlo_flow_host_name(f)[0])
            oxlo_flow_keep_classified_host(f);
        oxlo_flow_set_protocol(m, f, app, master, confidence);
        // While the follow-up runs, category and breed come from the new application/master pair,
        // unless a category was given.
        if (oxlo_dissector_extra_active(f, nullptr)) {
            const uint32_t pair = (uint32_t)oxlo_flow_app_protocol(f) << 16 | oxlo_flow_master_protocol(f);
            if (!category)
                oxlo_flow_set_category(f, oxlo_protocol_pair_category(m, pair));
            oxlo_flow_set_breed(f, oxlo_protocol_pair_breed(m, pair));
        }
    }
    stun_extra_dissection_start(m, f, 1);
}

/* The keep-going decision, once per packet (never per nested payload, so
 * nothing is counted twice). */
int keep_going(oxlo_module *m, oxlo_flow_state *f)
{
    // Returns 1 to keep the follow-up going and 0 to end it. On the last packet with monitoring
    // on, or once nothing is missing, a monitored module switches the flow to monitoring and
    // continues.
    stun_state *s = state_of(m, f);
    if (!s)
        return 0;
    const oxlo_packet_view pkt = oxlo_dissector_packet(m, f);
    uint8_t first = 0;
    if (pkt.l4 == OXLO_L4_UDP && pkt.src_port == 3478 && s->response_length_count < 2 && oxlo_rd_u8_at(&pkt.payload, 0, &first) && first > 1)
        s->stun_response_lengths[s->response_length_count++] = uint8_t(pkt.payload.length);
    // Marks a Telegram VoIP packet of 700 bytes or more that starts with neither of the two 3-byte
    // prefixes.
    if (oxlo_flow_app_protocol(f) == OXLO_PROTOCOL_TELEGRAMVOIP && pkt.payload.length >= 700 &&
        !oxlo_rd_match_n(&pkt.payload, 0, "\x16\xFE\xFD", 3, 0) && !oxlo_rd_match_n(&pkt.payload, 0, "\x16\xFE\xFF", 3, 0))
        s->telegram_non_dtls |= 0x02;
    if (oxlo_flow_monitored(f))
        return 1;
    const bool monitor = monitoring_on(m);
    const bool last = oxlo_dissector_extra_last(f);
    // Except on the last packet with monitoring on, it continues while a real application or
    // master is missing, or while wanted addresses are still empty. Zoom never waits for
    // addresses; WhatsApp stops waiting once it is SRTP with mapped and relayed addresses.
    if (!(last && monitor)) {
        if (!oxlo_flow_master_protocol(f) || !stun_subclassification_is_real(oxlo_flow_app_protocol(f)))
            return 1;
        if (monitor && oxlo_flow_master_protocol(f) != OXLO_PROTOCOL_SRTP && oxlo_flow_master_protocol(f) != OXLO_PROTOCOL_DTLS)
            return 1;
        if (oxlo_flow_app_protocol(f) == OXLO_PROTOCOL_TELEGRAMVOIP) {
            if (wanted(m, A_PEER) || (wanted(m, A_MAPPED) && !s->addr[A_MAPPED].port))
                return 1;
        } else if (oxlo_flow_app_protocol(f) != OXLO_PROTOCOL_ZOOM) {
            const bool whatsapp_done = oxlo_flow_app_protocol(f) == OXLO_PROTOCOL_WHATSAPPCALL &&
                                       oxlo_flow_master_protocol(f) == OXLO_PROTOCOL_SRTP && s->addr[A_MAPPED].port &&
                                       s->addr[A_RELAYED].port;
            if (!whatsapp_done)
                for (int k = 0; k < A_COUNT; k++)
                    if (wanted(m, k) && !s->addr[k].port)
                        return 1;
        }
    }
    // Reached with nothing left to wait for, or on the last packet with monitoring on.
    if (monitor) {
        oxlo_flow_monitor(f);
        return 1;
    }
    return 0;
}

void media(oxlo_module *m, oxlo_flow_state *f, stun_state *s, const oxlo_reader &p, walk *w)
{
    // rtp_or_rtcp_check returns 2 for RTCP, which only sets the flag, and 1 for RTP.
    const int kind = rtp_or_rtcp_check(&p, nullptr);
    if (kind == 2) {
        s->stun_flags |= FLAG_RTCP;
        return;
    }
    if (kind != 1)
        return;
    const oxlo_packet_view pkt = oxlo_dissector_packet(m, f);
    // Only the first RTP payload of a packet, at any nesting level, is counted.
    if (!w->rtp_counted) {
        w->rtp_counted = true;
        if (s->rtp_packets[pkt.direction] < 0xFFFF)
            s->rtp_packets[pkt.direction]++;
        if (s->rtp_packets[0] && s->rtp_packets[1]) {
            if (!s->rtp_first_sec)
                s->rtp_first_sec = now_sec(f);
            s->rtp_last_sec = now_sec(f);
        }
    }
    // Byte 1 holds the marker bit and payload type; masking 0xE0 gives type 96.
    uint8_t pt = 0;
    oxlo_rd_u8_at(&p, 1, &pt);
    uint8_t media = oxlo_flow_stream_content(f);
    rtp_media_type_by_payload_type(uint8_t(pt & 0x7F), &media, oxlo_flow_app_protocol(f));
    oxlo_flow_set_stream_content(f, media);
    /* RTP in a flow named plain RTCP: its media is RTP. */
    if (oxlo_flow_app_protocol(f) == OXLO_PROTOCOL_RTCP && !oxlo_flow_master_protocol(f) && !oxlo_flow_monitored(f)) {
        oxlo_flow_set_protocol(m, f, OXLO_PROTOCOL_RTP, OXLO_PROTOCOL_UNKNOWN, OXLO_CONFIDENCE_DPI);
        return;
    }
    // A flow already named RTP, RTCP or SRTP, or one being monitored, keeps its name.
    if (oxlo_flow_app_protocol(f) == OXLO_PROTOCOL_RTP || oxlo_flow_app_protocol(f) == OXLO_PROTOCOL_RTCP ||
        oxlo_flow_master_protocol(f) == OXLO_PROTOCOL_SRTP || oxlo_flow_monitored(f))
        return;
    // A master other than DTLS becomes SRTP and keeps its application. With no master, a STUN-only
    // or Telegram flow becomes RTP over STUN; any other app becomes SRTP over that app.
    if (oxlo_flow_master_protocol(f) && oxlo_flow_master_protocol(f) != OXLO_PROTOCOL_DTLS) {
        oxlo_flow_set_protocol(m, f, oxlo_flow_app_protocol(f), OXLO_PROTOCOL_SRTP, OXLO_CONFIDENCE_DPI);
    } else if (!oxlo_flow_master_protocol(f)) {
        const uint16_t app = oxlo_flow_app_protocol(f) == OXLO_PROTOCOL_TELEGRAM ? uint16_t(OXLO_PROTOCOL_STUN) : oxlo_flow_app_protocol(f);
        if (!app || app == OXLO_PROTOCOL_STUN)
            oxlo_flow_set_protocol(m, f, OXLO_PROTOCOL_RTP, OXLO_PROTOCOL_STUN, OXLO_CONFIDENCE_DPI);
        else
            oxlo_flow_set_protocol(m, f, OXLO_PROTOCOL_SRTP, app, OXLO_CONFIDENCE_DPI);
    }
}

// Hands a payload that passes the DTLS record header check to the TLS family. The first attempt
// grows the budget and judges whether a hello appeared; later records are read only while
// FLAG_DTLS stays set.
void dtls(oxlo_module *m, oxlo_flow_state *f, stun_state *s, const oxlo_reader &p)
{
    if (!oxlo_dissector_knobs(m)->stun_tls_dissection || oxlo_flow_monitored(f))
        return;
    /* Once application data went both ways the handshake is over. */
    const oxlo_tls_flow *done = oxlo_tls_state(m, f, 0);
    if (done && (done->tls_state_flags & STATE_BOTH_CCS))
        return;
    uint16_t record = 0;
    if (!dtls_record_header_check(p.data, p.length, &record))
        return;
    /* The TLS family reads the packet in process: point it at this payload. */
    const oxlo_reader saved = oxlo_dissector_swap_payload(m, p);
    if (s->stun_flags & FLAG_DTLS) {
        tls_reset_and_search(m, f, 0);
    } else if (!s->dtls_tried) {
        s->dtls_tried = 1;
        s->saved_app = oxlo_flow_app_protocol(f);
        s->saved_master = oxlo_flow_master_protocol(f);
        s->stun_flags |= FLAG_DTLS;
        // Ten more packets for the handshake; taken back at the rollback below when no hello
        // appears.
        oxlo_dissector_extra_grow(f, DTLS_EXTRA_PACKETS);
        tls_reset_and_search(m, f, 1);
        /* A hello read counts as recognised: the DTLS reader names the
         * protocol itself only when application data shows up. */
        const oxlo_tls_flow *t = oxlo_tls_state(m, f, 0);
        const bool seen = oxlo_flow_app_protocol(f) == OXLO_PROTOCOL_DTLS || oxlo_flow_master_protocol(f) == OXLO_PROTOCOL_DTLS ||
                          (t && (t->tls_hello_flags & (HELLO_CLIENT_SEEN | HELLO_SERVER_SEEN)));
        // A hello with a saved app other than STUN reclassifies as that app over DTLS, with RTP
        // turned into SRTP. With app 0 or STUN, what the DTLS reader set stands.
        if (seen && s->saved_app && s->saved_app != OXLO_PROTOCOL_STUN) {
            stun_set_protocol(m, f, s->saved_app == OXLO_PROTOCOL_RTP ? uint16_t(OXLO_PROTOCOL_SRTP) : s->saved_app, OXLO_PROTOCOL_DTLS, 0);
        } else if (!seen) {
            // No hello: the earlier classification, flag and budget are all rolled back.
            oxlo_flow_set_protocol(m, f, s->saved_app, s->saved_master, OXLO_CONFIDENCE_DPI);
            s->stun_flags &= uint8_t(~FLAG_DTLS);
            oxlo_dissector_extra_grow(f, -DTLS_EXTRA_PACKETS);
        }
    }
    oxlo_dissector_swap_payload(m, saved);
}

// The first byte picks the reader: 0-3 STUN, 64-79 ChannelData, 128-191 RTP or RTCP, 0xFF with
// 0x10 the Teams envelope, 20-63 DTLS. The nested forms call back here one level deeper.
void again_payload(oxlo_module *m, oxlo_flow_state *f, const oxlo_reader &p, walk *w)
{
    stun_state *s = state_of(m, f);
    uint8_t b0 = 0, b1 = 0;
    if (!s || p.length < 2 || !oxlo_rd_u8_at(&p, 0, &b0) || !oxlo_rd_u8_at(&p, 1, &b1))
        return;
    const uint16_t first_two = uint16_t(b0 << 8 | b1);
    const bool whatsapp = oxlo_flow_app_protocol(f) == OXLO_PROTOCOL_WHATSAPPCALL && first_two >= 0x0800 &&
                          first_two <= 0x0805 && first_two != 0x0803;
    // WhatsApp types start with 0x08, outside the STUN range, so they are read only on a flow
    // already named WhatsApp.
    if (b0 < 4 || whatsapp) {
        uint16_t app = 0;
        uint32_t category = 0;
        if (parse(m, f, &p, &app, &category, w) != 1)
            return;
        if (oxlo_flow_master_protocol(f)) {
            /* A real application is changed only for another one. */
            const uint16_t now = oxlo_flow_app_protocol(f);
            // With STUN as the app, an empty result still reclassifies. With WhatsApp as the app,
            // an empty result changes nothing.
            if (app != now && (app || !stun_subclassification_is_real(now)))
                stun_set_protocol(m, f, app, oxlo_flow_master_protocol(f), category);
        } else if (app != oxlo_flow_app_protocol(f)) {
            // Without a master, the old application becomes the master, unless it is none or
            // Telegram; then STUN is used.
            const uint16_t master = (!oxlo_flow_app_protocol(f) || oxlo_flow_app_protocol(f) == OXLO_PROTOCOL_TELEGRAM)
                                        ? uint16_t(OXLO_PROTOCOL_STUN)
                                        : oxlo_flow_app_protocol(f);
            stun_set_protocol(m, f, app, master, category);
        }
    } else if (b0 >= 0x40 && b0 <= 0x4F) {
        uint16_t len = 0;
        // Needs TURN seen first. len must be at most the payload length minus 4, so a 104-byte
        // frame allows up to 100 bytes; padding after the data is allowed.
        if ((s->stun_flags & FLAG_TURN) && p.length >= CHANNEL_DATA && oxlo_rd_u16_at(&p, CHANNEL_LENGTH, &len) &&
            size_t(len) < p.length - (CHANNEL_DATA - 1) && w->depth + 1 < MAX_NESTING) {
            walk inner = {w->depth + 1, w->rtp_counted};
            again_payload(m, f, oxlo_rd_sub_at(&p, CHANNEL_DATA, len), &inner);
            w->rtp_counted = inner.rtp_counted;
        }
    } else if (b0 >= 0x80 && b0 <= 0xBF) {
        media(m, f, s, p, w);
    } else if (b0 == 0xFF && oxlo_flow_app_protocol(f) == OXLO_PROTOCOL_TEAMSCALL && p.length > 11 && b1 == 0x10) {
        uint16_t len = 0;
        // len must be at least 8, so the inner slice of len - 8 bytes starts at 12 and ends at the
        // payload's end. A 60-byte payload with len 56 gives 48 bytes.
        if (oxlo_rd_u16_at(&p, ENVELOPE_LENGTH, &len) && size_t(len) + ENVELOPE_LENGTH_BASE == p.length &&
            len >= ENVELOPE_MESSAGE - ENVELOPE_LENGTH_BASE && w->depth + 1 < MAX_NESTING) {
            walk inner = {w->depth + 1, w->rtp_counted};
            again_payload(m, f, oxlo_rd_sub_at(&p, ENVELOPE_MESSAGE, size_t(len) - (ENVELOPE_MESSAGE - ENVELOPE_LENGTH_BASE)),
                          &inner);
            w->rtp_counted = inner.rtp_counted;
        }
    } else if (b0 >= 20 && b0 <= 63) {
        dtls(m, f, s, p);
    }
}

void oxlo_search_stun(oxlo_module *m, oxlo_flow_state *f)
{
    const oxlo_packet_view pkt = oxlo_dissector_packet(m, f);
    if (!pkt.ipv6) {
        const uint8_t *dst = pkt.from_client ? oxlo_flow_address(f, 1) : oxlo_flow_address(f, 0);
        if ((dst[0] == 255 && dst[1] == 255 && dst[2] == 255 && dst[3] == 255) || (dst[0] & 0xF0) == 0xE0) {
            OXLO_EXCLUDE(m, f);
            return;
        }
    }
    if (!state_of(m, f)) {
        OXLO_EXCLUDE(m, f);
        return;
    }
    uint16_t app = 0;
    uint32_t category = 0;
    walk w = {0, false};
    // The master is the existing master, else the existing app unless it is Telegram, else STUN.
    if (parse(m, f, &pkt.payload, &app, &category, &w) == 1) {
        const uint16_t master =
            oxlo_flow_master_protocol(f)
                ? oxlo_flow_master_protocol(f)
                : (oxlo_flow_app_protocol(f) && oxlo_flow_app_protocol(f) != OXLO_PROTOCOL_TELEGRAM ? oxlo_flow_app_protocol(f)
                                                                                        : uint16_t(OXLO_PROTOCOL_STUN));
        stun_set_protocol(m, f, app, master, category);
        return;
    }
    // Up to the fifth packet a miss leaves the flow open for later packets.
    if (pkt.packets > 5)
        OXLO_EXCLUDE(m, f);
}

const char *const ADDRESS_KEYS[A_COUNT] = {"mapped_address", "peer_address", "relayed_address", "response_origin",
                                           "other_address"};

// Writes every kept address with a non-zero port and the media types, or "Unknown". Without state
// only the media field is written.
int stun_json(oxlo_module *, const oxlo_flow_state *f, oxlo_recbuf *out)
{
    const stun_state *s = static_cast<const stun_state *>(oxlo_flow_slot_state(f, OXLO_DISSECTOR_stun));
    int rc = oxlo_recbuf_open_block(out, "stun");
    for (int k = 0; s && k < A_COUNT; k++) {
        if (!s->addr[k].port)
            continue;
        oxlo_endpoint e;
        memcpy(e.address, s->addr[k].address, 16);
        e.port = s->addr[k].port;
        e.flags = s->addr[k].flags & 1 ? OXLO_ENDPOINT_IPV6 : 0;
        char text[64];
        rc |= oxlo_recbuf_put_text(out, ADDRESS_KEYS[k], oxlo_endpoint_to_text(&e, text, sizeof(text)));
    }
    char media[64];
    const char *t = oxlo_stream_content_text(oxlo_flow_stream_content(f), media, sizeof(media));
    rc |= oxlo_recbuf_put_text(out, "multimedia_flow_types", t ? t : "Unknown");
    rc |= oxlo_recbuf_close_block(out);
    return rc ? -1 : 0;
}

const uint16_t protocols[] = {OXLO_PROTOCOL_STUN};

} // namespace

extern "C" {

// Entry for other dissectors. Null outputs go to locals. Nesting counts from the given depth. A
// walk already marked counted keeps relayed RTP out of the tally.
int stun_parse_message(oxlo_module *module, oxlo_flow_state *flow, const oxlo_reader *payload, uint16_t *app,
                       uint32_t *category, int depth)
{
    uint16_t a = 0;
    uint32_t c = 0;
    walk w = {depth, true};
    const int rc = parse(module, flow, payload, app ? app : &a, category ? category : &c, &w);
    return rc;
}

// Real means it names a service rather than a transport or media layer; 0 and Telegram are not
// real.
int stun_subclassification_is_real(uint16_t id)
{
    return !(id == 0 || id == OXLO_PROTOCOL_DTLS || id == OXLO_PROTOCOL_STUN || id == OXLO_PROTOCOL_RTP || id == OXLO_PROTOCOL_RTCP || id == OXLO_PROTOCOL_SRTP ||
             id == OXLO_PROTOCOL_TELEGRAM);
}

// Reads the whole payload once per packet, then decides exactly once whether to go on.
int stun_search_again(oxlo_module *module, oxlo_flow_state *flow)
{
    const oxlo_packet_view pkt = oxlo_dissector_packet(module, flow);
    walk w = {0, false};
    if (pkt.payload.length >= 2)
        again_payload(module, flow, pkt.payload, &w);
    return keep_going(module, flow);
}

// Reads a payload that wraps another. It needs more than 28 bytes, 12 bytes at 16 that are not all
// 0xFF, and a length at 22 with len + 23 below the total. From 100 bytes, len may be at most 76,
// read from offset 24.
int stun_search_again_encapsulated(oxlo_module *module, oxlo_flow_state *flow)
{
    const oxlo_packet_view pkt = oxlo_dissector_packet(module, flow);
    const oxlo_reader &p = pkt.payload;
    const uint8_t *marks = oxlo_rd_bytes_at(&p, 16, 12);
    uint16_t len = 0;
    if (p.length > 28 && marks && oxlo_rd_u16_at(&p, 22, &len) && size_t(len) + 23 < p.length) {
        bool all_ff = true;
        for (int i = 0; i < 12; i++)
            all_ff = all_ff && marks[i] == 0xFF;
        if (!all_ff) {
            walk w = {0, false};
            const oxlo_reader inner = oxlo_rd_sub_at(&p, 24, len);
            if (!inner.error && inner.length >= 2)
                again_payload(module, flow, inner, &w);
        }
    }
    return keep_going(module, flow);
}

void stun_extra_dissection_start(oxlo_module *module, oxlo_flow_state *flow, int plain)
{
    // Never starts twice, and never without state.
    if (oxlo_dissector_extra_active(flow, nullptr) || !state_of(module, flow))
        return;
    /* The decision reads the packet budget: judge it as for a fresh reader. */
    oxlo_dissector_extra(flow, nullptr, uint8_t(oxlo_dissector_knobs(module)->stun_max_packets_extra_dissection));
    stun_state *s = state_of(module, flow);
    const uint8_t saved_count = s->response_length_count, saved_telegram = s->telegram_non_dtls;
    const int more = keep_going(module, flow);
    s->response_length_count = saved_count; /* recorded when the packet is read, not here */
    s->telegram_non_dtls = saved_telegram;
    // With a zero budget or a 0 from keep_going, no reader is installed.
    if (more && oxlo_dissector_knobs(module)->stun_max_packets_extra_dissection > 0)
        oxlo_dissector_extra(flow, plain ? stun_search_again : stun_search_again_encapsulated,
                             uint8_t(oxlo_dissector_knobs(module)->stun_max_packets_extra_dissection));
}

// Stores value 1 under endpoint 0's address alone, with no port.
void signal_cache_insert(oxlo_module *module, oxlo_flow_state *flow)
{
    if (module && oxlo_dissector_cache(module, OXLO_LRU_SIGNAL))
        oxlo_lru_table_add(oxlo_dissector_cache(module, OXLO_LRU_SIGNAL), signal_key(flow), 1, now_sec(flow));
}

// Returns 0 without a module or without the Signal cache.
int signal_cache_contains(oxlo_module *module, oxlo_flow_state *flow)
{
    uint16_t v = 0;
    if (!module || !oxlo_dissector_cache(module, OXLO_LRU_SIGNAL))
        return 0;
    return oxlo_lru_table_find(oxlo_dissector_cache(module, OXLO_LRU_SIGNAL), signal_key(flow), &v, 0, now_sec(flow))
               ? 1
               : 0;
}

// Ties stun_state, its release and stun_json to the STUN slot, over TCP and UDP, with
// retransmissions skipped.
extern const oxlo_dissector_def oxlo_dissector_def_stun = {
    "STUN", oxlo_search_stun,
    OXLO_SEL_IPV4_OR_IPV6 | OXLO_SEL_TCP_OR_UDP | OXLO_SEL_PAYLOAD | OXLO_SEL_NO_RETRANSMISSION,
    protocols, 1, sizeof(stun_state), release_stun, stun_json,
};

} // extern "C"
