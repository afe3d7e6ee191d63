/* BitTorrent: the peer wire handshake (19, "BitTorrent protocol", reserved
 * bytes, the info hash, the peer id), BitTorrent over HTTP (web seeds,
 * trackers, client headers), the DHT and the uTP transport over UDP. Peers
 * found are remembered, so later flows between them are named too. */
#include "oxlo_dissector.h"
#include "oxlo_dissector_slots.h"
#include "oxlo_protocol_ids.h"
#include "oxlo_serializer.h"
#include "protocols/p2p_private.h"
#include "protocols/framing.h"

#include <cctype>
#include <cstdio>
#include <initializer_list>

namespace {

constexpr char PROTOCOL_NAME[] = "BitTorrent protocol";
constexpr uint8_t HASH_PACKETS = 3;
/* The peer handshake: the name's length (19) and the name, 8 reserved
 * bytes, the 20-byte info hash and the peer id. */
constexpr size_t HANDSHAKE_NAME_LENGTH = 0, HANDSHAKE_NAME = 1, HANDSHAKE_INFO_HASH_AFTER_NAME = 27,
                 INFO_HASH_SIZE = 20;
constexpr uint8_t NAME_LENGTH = sizeof(PROTOCOL_NAME) - 1;
/* uTP: type and version in byte 0, the first extension's type, the
 * connection id and timestamp; extensions follow the 20-byte header. */
constexpr size_t UTP_TYPE_VERSION = 0, UTP_EXTENSION = 1, UTP_CONNECTION_ID = 2, UTP_TIMESTAMP = 4, UTP_HEADER = 20;

struct bittorrent_state {
    uint8_t hash[20];
    uint8_t have_hash;
    uint8_t udp_attempts;
    uint8_t cache_checked;
};

bittorrent_state *state_of(oxlo_module *m, oxlo_flow_state *f, int create)
{
    return static_cast<bittorrent_state *>(oxlo_dissector_state_of(m, f, OXLO_PROTOCOL_BITTORRENT, create));
}

/* The keys are the ones the core's cache lookups (give-up, guess) read. */
uint64_t bittorrent_endpoint_key(const oxlo_flow_state *f, bool client, uint16_t delta)
{
    return oxlo_flow_endpoint_key(f, client ? 0 : 1, delta);
}

uint64_t bittorrent_address_pair_key(const oxlo_flow_state *f) { return oxlo_flow_address_pair_key(f); }

/* The info hash 27 bytes after the start of "BitTorrent protocol". */
void take_hash(bittorrent_state *s, const oxlo_reader &p)
{
    const ptrdiff_t at = oxlo_rd_find(&p, 0, PROTOCOL_NAME, 0);
    const uint8_t *h = at >= 0 ? oxlo_rd_bytes_at(&p, size_t(at) + HANDSHAKE_INFO_HASH_AFTER_NAME, INFO_HASH_SIZE) : nullptr;
    if (h) {
        memcpy(s->hash, h, INFO_HASH_SIZE);
        s->have_hash = 1;
    }
}

int hash_later(oxlo_module *m, oxlo_flow_state *f)
{
    bittorrent_state *s = state_of(m, f, 0);
    if (!s)
        return 0;
    take_hash(s, oxlo_dissector_packet(m, f).payload);
    return s->have_hash ? 0 : 1;
}

void oxlo_bittorrent_found(oxlo_module *m, oxlo_flow_state *f, bittorrent_state *s, bool handshake,
                           oxlo_confidence_level confidence)
{
    const oxlo_reader p = oxlo_dissector_packet(m, f).payload;
    if (oxlo_dissector_knobs(m)->bittorrent_hash && handshake)
        take_hash(s, p);
    oxlo_flow_refine_protocol(m, f, OXLO_PROTOCOL_BITTORRENT, confidence);
    if (oxlo_dissector_knobs(m)->bittorrent_hash && !s->have_hash && !oxlo_dissector_extra_active(f, nullptr))
        oxlo_dissector_extra(f, hash_later, HASH_PACKETS);
    oxlo_lru_table *cache = oxlo_dissector_cache(m, OXLO_LRU_BITTORRENT);
    if (!cache)
        return;
    const uint32_t now = uint32_t(oxlo_flow_last_seen_sec(f));
    for (uint16_t delta : {0, 1, 2})
        oxlo_lru_table_add(cache, bittorrent_endpoint_key(f, true, delta), OXLO_PROTOCOL_BITTORRENT, now);
    oxlo_lru_table_add(cache, bittorrent_endpoint_key(f, false, 0), OXLO_PROTOCOL_BITTORRENT, now);
    oxlo_lru_table_add(cache, bittorrent_address_pair_key(f), OXLO_PROTOCOL_BITTORRENT, now);
}

/* Gives up on the flow, unless the cache knows its peers. */
void oxlo_skip_bittorrent(oxlo_module *m, oxlo_flow_state *f, bittorrent_state *s)
{
    if (oxlo_flow_app_protocol(f) == OXLO_PROTOCOL_BITTORRENT)
        return;
    oxlo_lru_table *cache = oxlo_dissector_cache(m, OXLO_LRU_BITTORRENT);
    if (cache && !s->cache_checked) {
        s->cache_checked = 1;
        uint16_t value = 0;
        const uint32_t now = uint32_t(oxlo_flow_last_seen_sec(f));
        if (oxlo_lru_table_find(cache, bittorrent_endpoint_key(f, true, 0), &value, 0, now) ||
            oxlo_lru_table_find(cache, bittorrent_endpoint_key(f, false, 0), &value, 0, now) ||
            oxlo_lru_table_find(cache, bittorrent_address_pair_key(f), &value, 0, now)) {
            oxlo_bittorrent_found(m, f, s, false, OXLO_CONFIDENCE_DPI_CACHE);
            return;
        }
    }
    OXLO_EXCLUDE(m, f);
}

/* "info_hash=" followed by 20 characters, "%XX" counting as one. */
bool info_hash_param(const oxlo_reader &line)
{
    const ptrdiff_t at = oxlo_rd_find(&line, 0, "info_hash=", 0);
    if (at < 0)
        return false;
    size_t i = size_t(at) + 10;
    for (int n = 0; n < 20; n++) {
        if (i >= line.length || oxlo_rd_peek8(&line, i) < 0x21 || oxlo_rd_peek8(&line, i) > 0x7E)
            return false;
        if (oxlo_rd_peek8(&line, i) == '%') {
            if (i + 2 >= line.length || !isxdigit(oxlo_rd_peek8(&line, i + 1)) || !isxdigit(oxlo_rd_peek8(&line, i + 2)))
                return false;
            i += 3;
        } else {
            i++;
        }
    }
    return true;
}

/* The most bytes of a request's header block waited for; a longer one is
 * read as it stands. */
constexpr size_t REQUEST_HEAD_MAX = 4096;

/* A request to a web seed or a tracker, or with a client's headers, is read
 * as its server reads it: up to the blank line that ends its header block,
 * however the client's writes were cut. True while the rest is asked for. */
bool request_waits(oxlo_module *m, oxlo_flow_state *f, const oxlo_packet_view &pkt)
{
    const oxlo_reader &p = pkt.payload;
    if (pkt.l4 != OXLO_L4_TCP || !p.length || p.length >= REQUEST_HEAD_MAX)
        return false;
    bool method = false;
    for (const char *verb : {"GET ", "POST "}) {
        const size_t n = strlen(verb);
        method = method || oxlo_rd_match_n(&p, 0, verb, p.length < n ? p.length : n, 0);
    }
    if (!method || oxlo_rd_find(&p, 0, "\r\n\r\n", 0) >= 0 || oxlo_rd_find(&p, 0, "\n\n", 0) >= 0)
        return false;
    return oxlo_dissector_need(m, f, p.length + 1) == 0;
}

oxlo_reader line_of(const oxlo_line_table &t, uint16_t i)
{
    return oxlo_reader_make(t.line[i].ptr, t.line[i].ptr ? t.line[i].len : 0);
}

/* A web seed request of a client that calls itself "Mozilla/4.0
 * (compatible; ...)": its header lines come in one order. The table counts
 * the request line, the headers and the blank line that ends them: 7 or 8
 * lines in the short form, 10 or 11 in the long one (the second of each
 * with one more header in the middle). From the top: an Accept of every
 * type, then (long form) "Referer: ", then "Range: bytes="; last before
 * the blank line: (long form) "Pragma: no-cache" and "Cache-Control:
 * no-cache", then "Connection: Keep-Alive" (or "Keep-alive"). */
bool web_seed_headers(const oxlo_line_table &t, uint16_t line_count)
{
    const bool long_form = line_count == 10 || line_count == 11;
    if (!long_form && line_count != 7 && line_count != 8)
        return false;
    const uint16_t last = uint16_t(line_count - 2); /* the last header line */
    const oxlo_reader accept = line_of(t, 1), referer = line_of(t, 2), range = line_of(t, long_form ? 3 : 2),
                      pragma = line_of(t, uint16_t(last - 2)), cache = line_of(t, uint16_t(last - 1)),
                      connection = line_of(t, last);
    if (!oxlo_rd_match(&accept, 0, "Accept: */*", 0) || !oxlo_rd_match(&range, 0, "Range: bytes=", 0) ||
        !(oxlo_rd_match(&connection, 0, "Connection: Keep-Alive", 0) ||
          oxlo_rd_match(&connection, 0, "Connection: Keep-alive", 0)))
        return false;
    return !long_form || (oxlo_rd_match(&referer, 0, "Referer: ", 0) &&
                          oxlo_rd_match(&pragma, 0, "Pragma: no-cache", 0) &&
                          oxlo_rd_match(&cache, 0, "Cache-Control: no-cache", 0));
}

/* The host of a peer-to-peer portal whose clients name it with its port
 * ("host:port") in their requests: the public tracker of the opentrackr.org
 * project, as its announce address http://tracker.opentrackr.org:1337/announce
 * is published on the project's home page. */
const char PORTAL_HOST[] = "tracker.opentrackr.org:";

/* The rules on the request's lines: client agents and header sets, a
 * tracker's "info_hash=" and the portal's host (a GET of 51 bytes or more). */
bool request_lines(oxlo_module *m, const oxlo_reader &p)
{
    uint16_t line_count = 0;
    const oxlo_line_table &t = *oxlo_dissector_lines(m, &line_count);
    if (p.length > 90 && (oxlo_rd_match(&p, 0, "GET ", 0) || oxlo_rd_match(&p, 0, "POST ", 0))) {
        const oxlo_reader ua = oxlo_reader_make(t.user_agent.ptr, t.user_agent.ptr ? t.user_agent.len : 0);
        if (oxlo_rd_match(&ua, 0, "Azureus ", 0) || oxlo_rd_match(&ua, 0, "BitTorrent", 0) ||
            oxlo_rd_match(&ua, 0, "BTWebClient", 0))
            return true;
        if (oxlo_rd_match(&ua, 0, "Shareaza ", 0) && line_count > 8 && oxlo_rd_contains(&p, "X-Queue: ", 0))
            return true;
        if (oxlo_rd_match(&ua, 0, "Mozilla/4.0 (compatible;", 0) && web_seed_headers(t, line_count))
            return true;
        if (info_hash_param(line_of(t, 0)))
            return true;
    }
    const oxlo_reader host = oxlo_reader_make(t.host.ptr, t.host.ptr ? t.host.len : 0);
    return oxlo_rd_match(&p, 0, "GET", 0) && oxlo_rd_match(&host, 0, PORTAL_HOST, 1);
}

bool http_request(oxlo_module *m, oxlo_flow_state *f, const oxlo_packet_view &pkt)
{
    const oxlo_reader &p = pkt.payload;
    if (p.length > 23 && oxlo_rd_match(&p, 0, "GET /webseed?info_hash=", 0))
        return true;
    if (p.length > 60 && oxlo_rd_match(&p, 0, "GET /data?fid=", 0) && oxlo_rd_contains(&p, "&size=", 0))
        return true;
    if (!(p.length > 90 && oxlo_rd_match(&p, 0, "POST ", 0)) && !(p.length >= 51 && oxlo_rd_match(&p, 0, "GET", 0)))
        return false;
    /* The lines of the request as the stream put it together; the table
     * then points into this call's view, and is forgotten after it. A view
     * of the packet's own bytes uses the packet's table. */
    const bool joined = !oxlo_rd_same_start(&p, &pkt.segment) && p.length <= UINT16_MAX;
    if (joined)
        oxlo_parse_lines_of(m, f, p.data, uint16_t(p.length));
    else
        oxlo_parse_payload_lines(m, f);
    const bool named = request_lines(m, p);
    if (joined)
        oxlo_dissector_lines_forget(m);
    return named;
}

const uint8_t binary_pattern_a[] = {0x4C, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x57, 0, 0, 0, 0, 0, 0, 0};
const uint8_t binary_pattern_b[] = {0x28, 0x23, 0, 0, 1, 0, 0, 0};

void search_tcp(oxlo_module *m, oxlo_flow_state *f, bittorrent_state *s, const oxlo_packet_view &pkt)
{
    const oxlo_reader &p = pkt.payload;
    /* A handshake cut inside its name waits for the rest of the name. */
    uint8_t name_length = 0;
    if (p.length <= HANDSHAKE_NAME + NAME_LENGTH && oxlo_rd_u8_at(&p, HANDSHAKE_NAME_LENGTH, &name_length) &&
        name_length == NAME_LENGTH &&
        (p.length == HANDSHAKE_NAME || oxlo_rd_match_n(&p, HANDSHAKE_NAME, PROTOCOL_NAME, p.length - HANDSHAKE_NAME, 0)) &&
        oxlo_framing::wait_for(m, f, pkt, HANDSHAKE_NAME + NAME_LENGTH + 1))
        return;
    if (request_waits(m, f, pkt))
        return;
    if (p.length < 2)
        return;
    if (!oxlo_flow_is_ipv6(f)) {
        static const uint8_t broadcast[4] = {0xFF, 0xFF, 0xFF, 0xFF};
        if (!memcmp(oxlo_flow_address(f, 0), broadcast, 4) || !memcmp(oxlo_flow_address(f, 1), broadcast, 4)) {
            OXLO_EXCLUDE(m, f);
            return;
        }
    }
    if (pkt.payload_packets == 2 && oxlo_rd_match(&p, 0, PROTOCOL_NAME, 0)) {
        oxlo_bittorrent_found(m, f, s, true, OXLO_CONFIDENCE_DPI);
        return;
    }
    if (p.length > NAME_LENGTH + 1 && oxlo_rd_peek8(&p, HANDSHAKE_NAME_LENGTH) == NAME_LENGTH &&
        oxlo_rd_match(&p, HANDSHAKE_NAME, PROTOCOL_NAME, 0)) {
        oxlo_bittorrent_found(m, f, s, true, OXLO_CONFIDENCE_DPI);
        return;
    }
    uint32_t v16 = 0, v60 = 0;
    if (http_request(m, f, pkt) ||
        (p.length == 80 && oxlo_rd_match_n(&p, 0, reinterpret_cast<const char *>(binary_pattern_a), 16, 0) &&
         oxlo_rd_le32_at(&p, 16, &v16) && v16 == 32 &&
         oxlo_rd_match_n(&p, 52, reinterpret_cast<const char *>(binary_pattern_b), 8, 0) &&
         oxlo_rd_le32_at(&p, 60, &v60) && v60 == 16)) {
        oxlo_bittorrent_found(m, f, s, false, OXLO_CONFIDENCE_DPI);
        return;
    }
    if (pkt.payload_packets > 5)
        oxlo_skip_bittorrent(m, f, s);
}

/* A uTP header: version 1, a known type, extensions ending in the
 * payload. */
bool utp_header(const oxlo_packet_view &pkt)
{
    const oxlo_reader &p = pkt.payload;
    uint8_t b0 = 0, ext = 0;
    if (p.length < UTP_HEADER || !oxlo_rd_u8_at(&p, UTP_TYPE_VERSION, &b0) || (b0 & 0x0F) != 1 || (b0 >> 4) > 4 ||
        !oxlo_rd_u8_at(&p, UTP_EXTENSION, &ext) || ext > 2)
        return false;
    size_t at = UTP_HEADER;
    for (int n = 0; ext != 0 && n < 5; n++) {
        uint8_t next = 0, length = 0;
        if (!oxlo_rd_u8_at(&p, at, &next) || next > 2 || !oxlo_rd_u8_at(&p, at + 1, &length) ||
            at + 2 + length > p.length)
            return false;
        ext = next;
        at += 2 + size_t(length);
    }
    return true;
}

/* The header names a connection and a time. */
bool utp_ids(const oxlo_packet_view &pkt)
{
    const oxlo_reader &p = pkt.payload;
    uint16_t connection = 0;
    uint32_t timestamp = 0;
    return oxlo_rd_u16_at(&p, UTP_CONNECTION_ID, &connection) && connection != 0 &&
           oxlo_rd_u32_at(&p, UTP_TIMESTAMP, &timestamp) && timestamp != 0;
}

/* A uTP header that the tests by packet type do not take is still taken
 * when bytes 17 and 18 are small and its timestamp, read as seconds, lies
 * within a day of the packet's time. */
constexpr size_t UTP_LOOSE_17 = 17, UTP_LOOSE_18 = 18;
constexpr uint64_t UTP_TIMESTAMP_WINDOW = 86400;

bool utp_loose(const oxlo_packet_view &pkt)
{
    const oxlo_reader &p = pkt.payload;
    uint8_t b17 = 0, b18 = 0;
    uint32_t timestamp = 0;
    if (!oxlo_rd_u8_at(&p, UTP_LOOSE_17, &b17) || b17 > 2 || !oxlo_rd_u8_at(&p, UTP_LOOSE_18, &b18) || b18 > 5 ||
        !oxlo_rd_u32_at(&p, UTP_TIMESTAMP, &timestamp))
        return false;
    const uint64_t now = pkt.time_ms / 1000, then = timestamp;
    return (now > then ? now - then : then - now) < UTP_TIMESTAMP_WINDOW;
}

void search_udp(oxlo_module *m, oxlo_flow_state *f, bittorrent_state *s, const oxlo_packet_view &pkt)
{
    const oxlo_reader &p = pkt.payload;
    auto port_is = [&](uint16_t lo, uint16_t hi) {
        return (pkt.src_port >= lo && pkt.src_port <= hi) || (pkt.dst_port >= lo && pkt.dst_port <= hi);
    };
    if (port_is(3544, 3544) || port_is(5246, 5247)) {
        OXLO_EXCLUDE(m, f);
        return;
    }
    if (pkt.src_port < 1024 || pkt.dst_port < 1024) {
        oxlo_skip_bittorrent(m, f, s);
        return;
    }
    if ((p.length >= 23 && oxlo_rd_match(&p, 0, "BT-SEARCH * HTTP/1.1\r\n", 0)) ||
        (p.length >= 13 && oxlo_rd_match(&p, 0, "d1:ad2:id20:", 0))) {
        oxlo_bittorrent_found(m, f, s, false, OXLO_CONFIDENCE_DPI);
        return;
    }
    if (p.length >= UTP_HEADER && utp_header(pkt)) {
        const uint8_t type = oxlo_rd_peek8(&p, UTP_TYPE_VERSION) >> 4;
        const bool handshake = oxlo_rd_find(&p, UTP_HEADER, PROTOCOL_NAME, 0) >= 0;
        if ((utp_ids(pkt) && (type != 0 /* DATA */ || handshake || pkt.payload_packets >= 3)) || utp_loose(pkt) ||
            handshake) {
            oxlo_bittorrent_found(m, f, s, handshake, OXLO_CONFIDENCE_DPI);
            return;
        }
    }
    if (p.length >= 20 && s->udp_attempts < 4) {
        s->udp_attempts++;
        for (const char *t : {":target20:", ":find_node1:", "d1:ad2:id20:", ":info_hash20:", ":filter64", "d1:rd2:id20:"})
            if (oxlo_rd_contains(&p, t, 0)) {
                oxlo_bittorrent_found(m, f, s, false, OXLO_CONFIDENCE_DPI);
                return;
            }
        if (oxlo_rd_contains(&p, PROTOCOL_NAME, 0)) {
            oxlo_bittorrent_found(m, f, s, true, OXLO_CONFIDENCE_DPI);
            return;
        }
    } else if (s->udp_attempts >= 4) {
        oxlo_skip_bittorrent(m, f, s);
        return;
    }
    if (pkt.payload_packets > 5)
        oxlo_skip_bittorrent(m, f, s);
}

void oxlo_search_bittorrent(oxlo_module *m, oxlo_flow_state *f)
{
    bittorrent_state *s = state_of(m, f, 1);
    const oxlo_packet_view pkt = oxlo_dissector_packet(m, f);
    if (!s) {
        OXLO_EXCLUDE(m, f);
        return;
    }
    if (pkt.l4 == OXLO_L4_TCP)
        search_tcp(m, f, s, pkt);
    else
        search_udp(m, f, s, pkt);
}

int bittorrent_json(oxlo_module *, const oxlo_flow_state *f, oxlo_recbuf *out)
{
    const void *st = oxlo_flow_slot_state(f, OXLO_DISSECTOR_bittorrent);
    char hex[41] = "";
    if (st && static_cast<const bittorrent_state *>(st)->have_hash) {
        const uint8_t *h = static_cast<const bittorrent_state *>(st)->hash;
        bool zero = true;
        for (int i = 0; i < 20; i++)
            zero = zero && h[i] == 0;
        for (int i = 0; !zero && i < 20; i++)
            snprintf(hex + 2 * i, 3, "%02x", h[i]);
    }
    int rc = oxlo_recbuf_open_block(out, "bittorrent");
    rc |= oxlo_recbuf_put_text(out, "hash", hex);
    rc |= oxlo_recbuf_close_block(out);
    return rc ? -1 : 0;
}

const uint16_t protocols[] = {OXLO_PROTOCOL_BITTORRENT};

} // namespace

extern "C" {
extern const oxlo_dissector_def oxlo_dissector_def_bittorrent = {
    "BitTorrent", oxlo_search_bittorrent,
    OXLO_SEL_IPV4_OR_IPV6 | OXLO_SEL_NO_RETRANSMISSION | OXLO_SEL_PAYLOAD | OXLO_SEL_TCP_OR_UDP, protocols, 1,
    sizeof(bittorrent_state), nullptr, bittorrent_json,
};
} // extern "C"
