/* TLV reader: walks a serializer TLV buffer item by item. Every item is
 * measured against the end of the buffer before any of its bytes is read;
 * an item that runs past the end ends the reading. */
#include "oxlo_serializer.h"

#include "oxlo_private.h"

#include <cstring>

namespace {

// Reader-only mark in the cursor flags: the reading stopped at an item that
// ran past the end of the buffer.
constexpr uint32_t kTruncated = 0x40000000u;

struct item {
    uint8_t key_code;
    uint8_t value_code;
    uint32_t key_at, key_len;     // bytes of the key (after a length field)
    uint32_t value_at, value_len; // bytes of the value (after a length field)
    uint32_t size;
};

// Gives the buffer as bytes so the length and big-endian reads below work on unsigned values.
const uint8_t *bytes(const oxlo_recbuf *d) { return reinterpret_cast<const uint8_t *>(d->output.data); }

// Only strings, block starts and list starts carry a two-byte length before their bytes; every
// other code has a fixed size or none.
bool length_prefixed(uint8_t code)
{
    return code == OXLO_SER_TYPE_STRING || code == OXLO_SER_TYPE_BLOCK_START ||
           code == OXLO_SER_TYPE_LIST_START;
}

// Size in bytes of a value with no length field; 0 covers codes that carry no bytes, such as ends
// of blocks, lists or records.
uint32_t fixed_size(uint8_t code)
{
    switch (code) {
    case OXLO_SER_TYPE_UINT8:
    case OXLO_SER_TYPE_INT8: return 1;
    case OXLO_SER_TYPE_UINT16:
    case OXLO_SER_TYPE_INT16: return 2;
    case OXLO_SER_TYPE_UINT32:
    case OXLO_SER_TYPE_INT32:
    case OXLO_SER_TYPE_FLOAT: return 4;
    case OXLO_SER_TYPE_UINT64:
    case OXLO_SER_TYPE_INT64: return 8;
    default: return 0;
    }
}

// Measures one key or value part at pos; false when it does not fit.
bool measure_part(const uint8_t *b, uint32_t end, uint32_t &pos, uint8_t code, uint32_t &at,
                  uint32_t &len)
{
    // The length field is two bytes, high byte first: 0x01 0x05 gives 261. Sizes are checked as
    // end - pos, never pos + len, so a large length cannot wrap around; pos never passes end, so
    // the subtraction cannot go below zero.
    if (length_prefixed(code)) {
        if (end - pos < 2)
            return false;
        len = uint32_t(b[pos]) << 8 | b[pos + 1];
        pos += 2;
    } else {
        len = fixed_size(code);
    }
    if (end - pos < len)
        return false;
    at = pos;
    pos += len;
    return true;
}

// 0 with the current item measured, -2 at (or past) the end.
int current(oxlo_recbuf *d, item &it)
{
    // A reader that was never given a buffer, or failed init, reads as an empty buffer.
    if (!d || !d->output.data)
        return -2;
    uint32_t end = d->output.size, pos = d->cursor.size_used;
    if (pos >= end)
        return -2;
    const uint8_t *b = bytes(d);
    // One type byte opens each item: the high nibble is the key code, the low nibble the value
    // code.
    uint8_t type = b[pos];
    it.key_code = type >> 4;
    it.value_code = type & 0x0F;
    // The key part is measured before the value part, because the value starts where the key ends.
    // A text key of 3 bytes with a 4-byte value gives size 1 + 2 + 3 + 4 = 10.
    uint32_t p = pos + 1;
    if (!measure_part(b, end, p, it.key_code, it.key_at, it.key_len) ||
        !measure_part(b, end, p, it.value_code, it.value_at, it.value_len)) {
        // Moving the cursor to the end makes every later call return -2 as well; the flag lets
        // copy_all tell this apart from a normal end.
        d->cursor.size_used = end;
        d->cursor.flags |= kTruncated;
        return -2;
    }
    it.size = p - pos;
    return 0;
}

// Big-endian: bytes 0x01 0x02 with n = 2 give 258.
uint64_t read_be(const uint8_t *p, uint32_t n)
{
    uint64_t v = 0;
    for (uint32_t i = 0; i < n; i++)
        v = v << 8 | p[i];
    return v;
}

// Shifts the n-byte value to the top of 64 bits and back with an arithmetic shift, so the top bit
// of the stored value spreads upward: 0xFF with n = 1 becomes -1.
int64_t sign_extend(uint64_t v, uint32_t n)
{
    unsigned shift = 64 - 8 * n;
    return int64_t(v << shift) >> shift;
}

// These range tests rely on the 8-, 16- and 32-bit codes of each kind being consecutive values.
bool is_unsigned(uint8_t code) { return code >= OXLO_SER_TYPE_UINT8 && code <= OXLO_SER_TYPE_UINT32; }
bool is_signed(uint8_t code) { return code >= OXLO_SER_TYPE_INT8 && code <= OXLO_SER_TYPE_INT32; }

// Every narrow integer is reported as its 32-bit type, so a caller needs only read_u32 or read_i32
// for all of them; 64-bit codes and others are returned as they are.
oxlo_recbuf_item_type widen(uint8_t code)
{
    if (is_unsigned(code))
        return OXLO_SER_TYPE_UINT32;
    if (is_signed(code))
        return OXLO_SER_TYPE_INT32;
    return oxlo_recbuf_item_type(code);
}

// The span points into the reader's buffer, so it stays usable only while that buffer lives.
// Lengths come from a two-byte field or a fixed size, so they fit in 16 bits.
oxlo_text_span span(const oxlo_recbuf *d, uint32_t at, uint32_t len)
{
    return {d->output.data + at, uint16_t(len)};
}

// Reads the current item's number key and value and writes the same pair into w. Value reads
// ignore their result, because current() has already succeeded and vt came from this same item.
// Returns -2 for value types it does not copy.
int copy_numeric_key(oxlo_recbuf *d, oxlo_recbuf *w, oxlo_recbuf_item_type vt)
{
    uint32_t key = 0;
    if (oxlo_deserializer_read_key_id(d, &key))
        return -1;
    switch (vt) {
    case OXLO_SER_TYPE_UINT32: {
        uint32_t v = 0;
        oxlo_deserializer_read_u32(d, &v);
        return oxlo_recbuf_put_id_u32(w, key, v) ? -1 : 0;
    }
    case OXLO_SER_TYPE_UINT64: {
        uint64_t v = 0;
        oxlo_deserializer_read_u64(d, &v);
        return oxlo_recbuf_put_id_u64(w, key, v) ? -1 : 0;
    }
    case OXLO_SER_TYPE_INT32: {
        int32_t v = 0;
        oxlo_deserializer_read_i32(d, &v);
        return oxlo_recbuf_put_id_i32(w, key, v) ? -1 : 0;
    }
    case OXLO_SER_TYPE_INT64: {
        int64_t v = 0;
        oxlo_deserializer_read_i64(d, &v);
        return oxlo_recbuf_put_id_i64(w, key, v) ? -1 : 0;
    }
    case OXLO_SER_TYPE_FLOAT: {
        float v = 0;
        oxlo_deserializer_read_float(d, &v);
        return oxlo_recbuf_put_id_float(w, key, v, "%.3f") ? -1 : 0;
    }
    case OXLO_SER_TYPE_STRING: {
        oxlo_text_span t{};
        oxlo_deserializer_read_text(d, &t);
        return oxlo_recbuf_put_id_text_len(w, key, t.str, t.len) ? -1 : 0;
    }
    default:
        return -2;
    }
}

// Same as copy_numeric_key, but for items whose key is text, which goes to the _len writer calls
// with its length.
int copy_text_key(oxlo_recbuf *d, oxlo_recbuf *w, oxlo_recbuf_item_type vt)
{
    oxlo_text_span k{};
    if (oxlo_deserializer_read_key_name(d, &k))
        return -1;
    switch (vt) {
    case OXLO_SER_TYPE_UINT32: {
        uint32_t v = 0;
        oxlo_deserializer_read_u32(d, &v);
        return oxlo_recbuf_put_u32_len(w, k.str, k.len, v) ? -1 : 0;
    }
    case OXLO_SER_TYPE_UINT64: {
        uint64_t v = 0;
        oxlo_deserializer_read_u64(d, &v);
        return oxlo_recbuf_put_u64_len(w, k.str, k.len, v) ? -1 : 0;
    }
    case OXLO_SER_TYPE_INT32: {
        int32_t v = 0;
        oxlo_deserializer_read_i32(d, &v);
        return oxlo_recbuf_put_i32_len(w, k.str, k.len, v) ? -1 : 0;
    }
    case OXLO_SER_TYPE_INT64: {
        int64_t v = 0;
        oxlo_deserializer_read_i64(d, &v);
        return oxlo_recbuf_put_i64_len(w, k.str, k.len, v) ? -1 : 0;
    }
    case OXLO_SER_TYPE_FLOAT: {
        float v = 0;
        oxlo_deserializer_read_float(d, &v);
        return oxlo_recbuf_put_float_len(w, k.str, k.len, v, "%.3f") ? -1 : 0;
    }
    case OXLO_SER_TYPE_STRING: {
        oxlo_text_span t{};
        oxlo_deserializer_read_text(d, &t);
        return oxlo_recbuf_put_text_len(w, k.str, k.len, t.str, t.len) ? -1 : 0;
    }
    default:
        return -2;
    }
}

// Re-encodes the current item into the writer: 0, -1 or -2 as copy_all.
int copy_one(oxlo_recbuf *d, oxlo_recbuf *w, oxlo_recbuf_item_type vt, oxlo_recbuf_item_type kt)
{
    // Structure items come first: the name of a block or list is read back through read_key_name,
    // which falls back to the value part when the key is not text.
    oxlo_text_span name{};
    switch (vt) {
    case OXLO_SER_TYPE_END_OF_RECORD: return oxlo_recbuf_end_record(w) ? -1 : 0;
    case OXLO_SER_TYPE_BLOCK_START:
        oxlo_deserializer_read_key_name(d, &name);
        return oxlo_recbuf_open_block_len(w, name.str, name.len) ? -1 : 0;
    case OXLO_SER_TYPE_BLOCK_END: return oxlo_recbuf_close_block(w) ? -1 : 0;
    case OXLO_SER_TYPE_LIST_START:
        oxlo_deserializer_read_key_name(d, &name);
        return oxlo_recbuf_open_list_len(w, name.str, name.len) ? -1 : 0;
    case OXLO_SER_TYPE_LIST_END: return oxlo_recbuf_close_list(w) ? -1 : 0;
    default: break;
    }
    if (kt == OXLO_SER_TYPE_UINT32)
        return copy_numeric_key(d, w, vt);
    if (kt == OXLO_SER_TYPE_STRING)
        return copy_text_key(d, w, vt);
    // A key code that is neither a widened unsigned number nor text cannot be re-encoded.
    return -1;
}

} // namespace

extern "C" {

int oxlo_deserializer_init(oxlo_recbuf *d, const char *buffer, uint32_t len)
{
    if (!d || !buffer)
        return -3;
    // The reader is zeroed before the checks, so even after a failed init it reads as empty rather
    // than holding stale state.
    memset(d, 0, sizeof *d);
    if (len < 2)
        return -1;
    // The first byte must be 1 and the second gives the format; reading starts after these two
    // header bytes.
    if (buffer[0] != 1)
        return -2;
    // The reader only ever reads through this pointer.
    d->output.data = const_cast<char *>(buffer);
    d->output.size = len;
    d->cursor.size_used = 2;
    d->format = uint8_t(buffer[1]);
    return 0;
}

int oxlo_deserializer_init_from(oxlo_recbuf *d, const oxlo_recbuf *writer)
{
    if (!writer)
        return -3;
    // Uses the writer's bytes written so far, not its capacity, as the length to read.
    return oxlo_deserializer_init(d, writer->output.data, writer->cursor.size_used);
}

uint8_t oxlo_deserializer_format(const oxlo_recbuf *d) { return d ? uint8_t(d->format) : 0; }

// Returns NONE, and sets the key type to NONE, at the end, after a truncated item, or without a
// buffer.
oxlo_recbuf_item_type oxlo_deserializer_item_type(oxlo_recbuf *d, oxlo_recbuf_item_type *key_type)
{
    item it;
    oxlo_recbuf_item_type kt = OXLO_SER_TYPE_NONE, vt = OXLO_SER_TYPE_NONE;
    if (current(d, it) == 0) {
        // Keys come only as unsigned numbers or texts; other codes stand as they are.
        kt = is_unsigned(it.key_code) ? OXLO_SER_TYPE_UINT32 : oxlo_recbuf_item_type(it.key_code);
        vt = widen(it.value_code);
    }
    if (key_type)
        *key_type = kt;
    return vt;
}

// Moves past the whole current item, length fields included. At the end it returns -2 and does not
// move the cursor.
int oxlo_deserializer_skip_item(oxlo_recbuf *d)
{
    item it;
    if (current(d, it))
        return -2;
    d->cursor.size_used += it.size;
    return 0;
}

int oxlo_deserializer_read_key_id(oxlo_recbuf *d, uint32_t *key)
{
    item it;
    if (current(d, it))
        return -2;
    // Only an unsigned key code of any width is an id; a text key gives -1.
    if (!is_unsigned(it.key_code))
        return -1;
    if (key)
        *key = uint32_t(read_be(bytes(d) + it.key_at, it.key_len));
    return 0;
}

int oxlo_deserializer_read_key_name(oxlo_recbuf *d, oxlo_text_span *key)
{
    item it;
    if (current(d, it))
        return -2;
    oxlo_text_span s{};
    // A text key gives its own bytes. A block or list start with another key code gives its value
    // part, which holds its name.
    if (it.key_code == OXLO_SER_TYPE_STRING)
        s = span(d, it.key_at, it.key_len);
    else if (it.value_code == OXLO_SER_TYPE_BLOCK_START || it.value_code == OXLO_SER_TYPE_LIST_START)
        s = span(d, it.value_at, it.value_len);
    else
        return -1; // a numeric key has no name
    if (key)
        *key = s;
    return 0;
}

// The output is set to 0 first, so a caller sees 0 at the end and for other types. A type mismatch
// still returns 0, so the result cannot tell a stored zero from another type.
int oxlo_deserializer_read_u32(oxlo_recbuf *d, uint32_t *value)
{
    item it;
    if (value)
        *value = 0;
    if (current(d, it))
        return -2;
    if (!is_unsigned(it.value_code))
        return 0; /* another type reads as 0 */
    if (value)
        *value = uint32_t(read_be(bytes(d) + it.value_at, it.value_len));
    return 0;
}

int oxlo_deserializer_read_u64(oxlo_recbuf *d, uint64_t *value)
{
    item it;
    if (value)
        *value = 0;
    if (current(d, it))
        return -2;
    // Any unsigned width is accepted as well as 64-bit, since read_be builds the value from
    // whatever length was stored.
    if (it.value_code != OXLO_SER_TYPE_UINT64 && !is_unsigned(it.value_code))
        return 0; /* another type reads as 0 */
    if (value)
        *value = read_be(bytes(d) + it.value_at, it.value_len);
    return 0;
}

int oxlo_deserializer_read_i32(oxlo_recbuf *d, int32_t *value)
{
    item it;
    if (value)
        *value = 0;
    if (current(d, it))
        return -2;
    if (!is_signed(it.value_code))
        return 0; /* another type reads as 0 */
    if (value)
        *value = int32_t(sign_extend(read_be(bytes(d) + it.value_at, it.value_len), it.value_len));
    return 0;
}

int oxlo_deserializer_read_i64(oxlo_recbuf *d, int64_t *value)
{
    item it;
    if (value)
        *value = 0;
    if (current(d, it))
        return -2;
    if (it.value_code != OXLO_SER_TYPE_INT64 && !is_signed(it.value_code))
        return 0; /* another type reads as 0 */
    if (value)
        *value = sign_extend(read_be(bytes(d) + it.value_at, it.value_len), it.value_len);
    return 0;
}

int oxlo_deserializer_read_float(oxlo_recbuf *d, float *value)
{
    item it;
    if (value)
        *value = 0;
    if (current(d, it))
        return -2;
    // Unlike the integer reads, a float mismatch returns -1, and the bytes are copied as stored,
    // not read big-endian.
    if (it.value_code != OXLO_SER_TYPE_FLOAT)
        return -1;
    if (value)
        memcpy(value, bytes(d) + it.value_at, sizeof *value); // host order
    return 0;
}

int oxlo_deserializer_read_double(oxlo_recbuf *d, double *value)
{
    item it;
    if (value)
        *value = 0;
    // Always fails: -2 at the end, else -1, with the output left at 0.
    return current(d, it) ? -2 : -1; // TLV carries no doubles
}

int oxlo_deserializer_read_text(oxlo_recbuf *d, oxlo_text_span *value)
{
    item it;
    if (current(d, it))
        return -2;
    if (it.value_code != OXLO_SER_TYPE_STRING)
        return -1;
    if (value)
        *value = span(d, it.value_at, it.value_len);
    return 0;
}

// Copies the raw bytes of the current item into a TLV writer without decoding it. The reader's
// cursor does not move, so the caller must skip the item afterwards.
int oxlo_deserializer_copy_item(oxlo_recbuf *d, oxlo_recbuf *writer)
{
    if (!writer || writer->format != OXLO_SER_FORMAT_TLV || writer->output.initial_size == 0)
        return -3;
    item it;
    if (current(d, it))
        return -2;
    if (oxlo_recbuf_reserve(writer, it.size + 1))
        return -1;
    // The copy goes at the writer's current end, and the writer's length grows by exactly the item
    // size.
    memcpy(writer->output.data + writer->cursor.size_used, d->output.data + d->cursor.size_used,
           it.size);
    writer->cursor.size_used += it.size;
    return 0;
}

// Walks every remaining item: find its type, re-encode it through copy_one, then skip it. Stops at
// the first error and returns that code, so the reader's cursor is left on the item that failed.
int oxlo_deserializer_copy_all(oxlo_recbuf *d, oxlo_recbuf *writer)
{
    if (!d || !writer)
        return -1;
    for (;;) {
        oxlo_recbuf_item_type kt;
        oxlo_recbuf_item_type vt = oxlo_deserializer_item_type(d, &kt);
        if (vt == OXLO_SER_TYPE_NONE) {
            // A clean end is success; a truncated item or a type byte with
            // no value type in the middle of the data is not.
            if (d->cursor.flags & kTruncated || d->cursor.size_used < d->output.size)
                return -1;
            return 0;
        }
        int rc = copy_one(d, writer, vt, kt);
        if (rc)
            return rc;
        oxlo_deserializer_skip_item(d);
    }
}

} // extern "C"
