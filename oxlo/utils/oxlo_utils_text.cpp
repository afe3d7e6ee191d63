/* Text helpers: printable checks, the readable-text finder, host-name checks,
 * searches, bounded copies and Latin-1 to UTF-8. Every copy is bounded by
 * the destination size given by the caller. */
#include "oxlo_utils.h"

#include <arpa/inet.h>

#include <cctype>
#include <cstring>

#include "oxlo_memory.h"
#include "oxlo_private.h"

namespace {

// Only bytes 0x20 through 0x7E pass, so tab, newline, DEL and every byte from 0x80 up count as
// unprintable.
bool printable(uint8_t c) { return c >= 0x20 && c <= 0x7E; }

bool is_readable_mark(uint8_t c) { return c == ' ' || c == '.' || c == '/' || c == '@'; }

/* The readable-text character class: letters, digits and ' ', '.', '/', '@'.
 * Built once; a function-local static is initialised thread-safely. */
struct char_class {
    bool in[256];
    // A byte that std::isalnum accepts is kept only below 0x80, so high bytes a locale calls
    // letters stay out. Any other byte is in only if it is one of the four marks.
    char_class() : in{}
    {
        for (int c = 0; c < 256; c++)
            in[c] = std::isalnum(c) != 0 ? (c < 0x80) : is_readable_mark(static_cast<uint8_t>(c));
    }
};

const char_class &readable_class()
{
    // Every caller gets this one table, built on the first call.
    static const char_class table;
    return table;
}

// Keeps the caller's buffer NUL-terminated after every add. Once the buffer is full, further bytes
// are dropped silently, so with size 4 only the first three characters of a run are kept.
struct run_output {
    char *out;
    size_t size;
    size_t used = 0;
    // Writes out[0], so size must be at least 1. oxlo_find_readable_text checks this before
    // building one.
    void reset()
    {
        used = 0;
        out[0] = '\0';
    }
    void add(uint8_t c)
    {
        if (used + 1 < size) {
            out[used++] = static_cast<char>(c);
            out[used] = '\0';
        }
    }
};

// Two digits, or a pair that has one of the four marks, always continue a run. Any other pair is
// lowercased and passed to oxlo_common_bigram_test.
bool pair_accepted(uint8_t a, uint8_t b)
{
    if (std::isdigit(a) && std::isdigit(b))
        return true;
    if (is_readable_mark(a) || is_readable_mark(b))
        return true;
    const char pair[3] = {static_cast<char>(std::tolower(a)), static_cast<char>(std::tolower(b)), '\0'};
    return oxlo_common_bigram_test(pair) != 0;
}

bool dns_label_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-'; }

} // namespace

extern "C" {

// Builds the character table ahead of time, so the first text search does not pay for building it.
void oxlo_utils_init_tables(void) { (void)readable_class(); }

int oxlo_is_printable_text(const char *text, size_t length)
{
    // A null pointer counts as printable text only when it has no bytes.
    if (!text)
        return length == 0;
    for (size_t i = 0; i < length; i++)
        if (!printable(static_cast<uint8_t>(text[i])))
            return 0;
    return 1;
}

// Unprintable bytes are replaced with '?' in place. It returns 1 only when nothing was replaced,
// and a null text returns 1.
int oxlo_make_printable(char *text, size_t length)
{
    if (!text)
        return 1;
    int clean = 1;
    for (size_t i = 0; i < length; i++) {
        if (!printable(static_cast<uint8_t>(text[i]))) {
            text[i] = '?';
            clean = 0;
        }
    }
    return clean;
}

// A run grows two bytes at a time while pairs are accepted. It returns 1 as soon as a run is
// longer than minimum, and out then holds that run, cut to out_size-1 bytes. Trace "123" followed
// by three 0x01 bytes, with minimum 2: '1','2' make a digit pair, run 2, j 2. Then '3' sits before
// a byte outside the class, so it is added, run becomes 3, which is above 2, and "123" is
// returned.
int oxlo_find_readable_text(const uint8_t *bytes, size_t length, size_t minimum, char *out,
                            size_t out_size)
{
    if (!out || out_size == 0)
        return 0;
    run_output o{out, out_size};
    o.reset();
    out[out_size - 1] = '\0';
    if (!bytes)
        return 0;
    const char_class &cls = readable_class();
    size_t run = 0;
    size_t j = 0;
    // The length > 2 test keeps length - 2 from wrapping around for short inputs.
    while (length > 2 && j < length - 2) {
        uint8_t a = bytes[j], b = bytes[j + 1];
        // A readable byte before an unreadable one closes the run with that byte included. Then a
        // single check is made against minimum.
        if (cls.in[a] && !cls.in[b]) {
            o.add(a);
            if (++run > minimum)
                return 1;
            run = 0;
            o.reset();
            j++;
            continue;
        }
        // By this point b is in the class as well, so pair_accepted alone decides whether the run
        // goes on.
        if (cls.in[a] && pair_accepted(a, b)) {
            o.add(a);
            o.add(b);
            run += 2;
            j += 2;
            continue;
        }
        /* The run, if any, ends before a. */
        if (run > minimum)
            return 1;
        run = 0;
        o.reset();
        j++;
    }
    return 0;
}

int oxlo_has_punycode(const char *text, size_t length)
{
    // With three bytes or fewer there is no room for the four-byte "xn--". The match is
    // case-sensitive and can sit anywhere in the name.
    if (!text || length <= 3)
        return 0;
    for (size_t i = 0; i + 4 <= length; i++)
        if (std::memcmp(text + i, "xn--", 4) == 0)
            return 1;
    return 0;
}

int oxlo_is_valid_dns_name(const char *text, size_t length)
{
    if (!text)
        return 0;
    // The name ends at the first NUL, if one comes before length. Names of 1 to 253 characters are
    // checked; anything outside that range is rejected.
    length = strnlen(text, length);
    if (length == 0 || length > 253)
        return 0;
    size_t label = 0;
    for (size_t i = 0; i < length; i++) {
        char c = text[i];
        if (c == '.') {
            // label > 0 means i > 0, so reading text[i - 1] stays inside the name. This rejects
            // empty labels ("a..b", ".a") and labels ending in a hyphen ("a-.b").
            if (label == 0 || text[i - 1] == '-')
                return 0;
            label = 0;
            continue;
        }
        // Labels hold letters, digits and hyphens only. A label may not start with a hyphen and
        // may not be longer than 63 characters.
        if (!dns_label_char(c) || (c == '-' && label == 0) || ++label > 63)
            return 0;
    }
    // This also rejects a trailing dot or hyphen, so "host.net." fails.
    return std::isalnum(static_cast<unsigned char>(text[length - 1])) ? 1 : 0;
}

int oxlo_is_ip_literal(const char *text)
{
    if (!text)
        return 0;
    unsigned char addr[16];
    // The whole string must parse as IPv4 dotted text or IPv6 text. The 16-byte buffer fits either
    // result.
    return inet_pton(AF_INET, text, addr) == 1 || inet_pton(AF_INET6, text, addr) == 1;
}

int oxlo_has_suffix(const char *text, const char *suffix)
{
    if (!text || !suffix)
        return 0;
    size_t t = std::strlen(text), s = std::strlen(suffix);
    // The match is case-sensitive, and an empty suffix always matches.
    return s <= t && std::memcmp(text + t - s, suffix, s) == 0;
}

int oxlo_name_in_domain(const char *name, size_t length, const char *domain)
{
    if (!name || !domain)
        return 0;
    const size_t n = std::strlen(domain);
    // The name needs no NUL terminator because its length is given. The tail is compared without
    // regard to case.
    if (length < n || oxlo_compare_nocase(name + length - n, domain, n) != 0)
        return 0;
    // The domain must match the whole name or start right after a dot: "mail.host.net" is in
    // "host.net", "myhost.net" is not.
    return length == n || name[length - n - 1] == '.';
}

const void *oxlo_find_bytes(const void *range, size_t length, const void *needle,
                            size_t needle_length)
{
    if (!range)
        return nullptr;
    // An empty needle matches at the start of the range.
    if (needle_length == 0)
        return range;
    if (!needle || needle_length > length)
        return nullptr;
    const auto *r = static_cast<const uint8_t *>(range);
    const auto *n = static_cast<const uint8_t *>(needle);
    // With a length of 10 and a needle of 3, starts 0 to 7 are possible, so end is r + 8. memchr
    // searches only those starts for the first needle byte.
    const uint8_t *end = r + length - needle_length + 1;   /* last possible start + 1 */
    for (const uint8_t *p = r; p < end;) {
        p = static_cast<const uint8_t *>(std::memchr(p, n[0], static_cast<size_t>(end - p)));
        if (!p)
            return nullptr;
        if (std::memcmp(p, n, needle_length) == 0)
            return p;
        p++;
    }
    return nullptr;
}

const char *oxlo_find_last_substring(const char *text, const char *pattern)
{
    if (!text || !pattern)
        return nullptr;
    size_t t = std::strlen(text), p = std::strlen(pattern);
    // An empty pattern matches at the terminating NUL, which is the last possible place.
    if (p == 0)
        return text + t;
    if (p > t)
        return nullptr;
    // i starts one past the last possible start, t - p, and counts down to 0. The first hit found
    // is therefore the last one in the text.
    for (size_t i = t - p + 1; i-- > 0;)
        if (text[i] == pattern[0] && std::memcmp(text + i, pattern, p) == 0)
            return text + i;
    return nullptr;
}

const void *oxlo_find_last_byte(const void *range, int byte, size_t length)
{
    if (!range || length == 0)
        return nullptr;
    // memrchr is a GNU extension that scans backwards from range + length.
    return memrchr(range, byte, length);
}

int oxlo_compare_nocase(const char *a, const char *b, size_t n)
{
    if (!a || !b)
        return (a == b) ? 0 : (!a ? -1 : 1);
    if (n == 0)
        return 0;
    // Exactly n bytes of each side are read, with no stop at a NUL.
    auto diff = [&](size_t i) {
        return std::tolower(static_cast<unsigned char>(a[i])) -
               std::tolower(static_cast<unsigned char>(b[i]));
    };
    /* First and last bytes first: names that differ mostly differ there. */
    if (int d = diff(0))
        return d;
    // Because the last byte is compared before the middle ones, the sign can come from a later
    // position than strncasecmp would use. Equality is still exact.
    if (int d = diff(n - 1))
        return d;
    for (size_t i = 1; i + 1 < n; i++)
        if (int d = diff(i))
            return d;
    return 0;
}

const char *oxlo_trim_spaces(const char *text, size_t *length)
{
    if (!text || !length)
        return nullptr;
    size_t start = 0, end = *length;
    // Only spaces and tabs are trimmed.
    while (start < end && (text[start] == ' ' || text[start] == '\t'))
        start++;
    while (end > start && (text[end - 1] == ' ' || text[end - 1] == '\t'))
        end--;
    // A text made only of blanks gives a length of 0 and a null pointer.
    if (start == end) {
        *length = 0;
        return nullptr;
    }
    *length = end - start;
    return text + start;
}

size_t oxlo_copy_bounded(char *destination, size_t size, const char *source, size_t length)
{
    if (!destination || !source || size == 0)
        return 0;
    size_t n = length < size - 1 ? length : size - 1;
    std::memcpy(destination, source, n);
    destination[n] = '\0';
    // The return value is the source length, not the number of bytes copied. With size 8 and
    // length 10, seven bytes are copied and 10 is returned, so a result of size or more means the
    // copy was cut short.
    return length;
}

char *oxlo_copy_bytes_as_string(const void *bytes, size_t length)
{
    // A null pointer with zero length still gives an empty, NUL-terminated string.
    if (!bytes && length > 0)
        return nullptr;
    // The string comes from oxlo_heap_alloc.
    char *copy = static_cast<char *>(oxlo_heap_alloc(length + 1));
    if (!copy)
        return nullptr;
    if (length)
        std::memcpy(copy, bytes, length);
    copy[length] = '\0';
    return copy;
}

size_t oxlo_copy_payload_text(const uint8_t *payload, size_t length, size_t offset, char *buffer,
                              size_t size)
{
    if (!buffer || size == 0)
        return 0;
    buffer[0] = '\0';
    if (!payload || offset >= length)
        return 0;
    size_t n = 0;
    // Copying stops at the end of the payload, when the buffer is full, or at the first byte below
    // 0x20. Bytes from 0x80 up are copied unchanged.
    while (offset + n < length && n + 1 < size && payload[offset + n] >= 0x20) {
        buffer[n] = static_cast<char>(payload[offset + n]);
        n++;
    }
    buffer[n] = '\0';
    return n;
}

size_t oxlo_latin1_to_utf8(const uint8_t *source, size_t length, char *destination, size_t size)
{
    if (!destination || size == 0)
        return 0;
    destination[0] = '\0';
    // The worst case, two output bytes per input byte plus the NUL, must fit before anything is
    // written. Otherwise the result is an empty string and 0. The first test keeps 2 * length from
    // overflowing.
    if (!source || length > (SIZE_MAX - 1) / 2 || size < 2 * length + 1)
        return 0;
    size_t o = 0;
    // A zero byte ends the input early.
    for (size_t i = 0; i < length && source[i] != 0; i++) {
        uint8_t b = source[i];
        if (b < 0x80) {
            destination[o++] = static_cast<char>(b);
        } else {
            // Each Latin-1 byte is its own code point. 0xE9 becomes 0xC3 (0xC0 | 3) followed by
            // 0xA9 (0x80 | 0x29).
            destination[o++] = static_cast<char>(0xC0 | (b >> 6));
            destination[o++] = static_cast<char>(0x80 | (b & 0x3F));
        }
    }
    destination[o] = '\0';
    return o;
}

} // extern "C"
