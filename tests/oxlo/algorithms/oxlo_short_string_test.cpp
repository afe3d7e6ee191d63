/*
 * Checks a compressor for short texts such as host names, through helpers that give it ample
 * buffers. Host-name text is expected to shrink and come back intact, other bytes to be copied or
 * escaped, and a NUL to end the input even inside an explicit length. A fixed-seed generator feeds
 * many random texts to a round-trip check, and the last test covers buffers one byte short, packed
 * input cut mid-pack and NUL termination of the output.
 */
#include "oxlo_short_string.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

std::string compress(const std::string &text)
{
    // The high-byte test shows single bytes taking two output bytes each; twice the input plus 8
    // covers that, so this helper does not exercise the too-small case.
    std::vector<char> out(2 * text.size() + 8);
    int n = short_string_compress(text.data(), text.size(), out.data(), out.size());
    EXPECT_GE(n, 0);
    return std::string(out.data(), static_cast<size_t>(n));
}

int decompress(const std::string &packed, std::string *text, size_t room = 256)
{
    std::vector<char> out(room + 1, 'z');
    int n = short_string_decompress(packed.data(), packed.size(), out.data(), room);
    // A result above room is the length the text needed, not what was written (see the
    // one-byte-short test), so text is set only when the whole result fit; a negative result means
    // the input was refused.
    if (n >= 0 && static_cast<size_t>(n) <= room)
        *text = std::string(out.data(), static_cast<size_t>(n));
    return n;
}

/* A tiny fixed generator, so the property test sees the same inputs on
 * every run. */
struct lcg {
    uint64_t s;
    uint32_t next(uint32_t n)
    {
        // One step of a 64-bit linear congruential generator with wraparound; the top 31 bits are
        // kept, as the low bits of such a generator cycle quickly, then reduced modulo n.
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(s >> 33) % n;
    }
};

} // namespace

TEST(short_string, host_names_shrink_and_come_back)
{
    for (const char *host : {"www.example.com", "mail.google.com", "api.ocean.net", "cdn-1.static.org"}) {
        std::string c = compress(host);
        // Every listed host must come out strictly shorter than it went in.
        EXPECT_LT(c.size(), std::string(host).size()) << host;
        std::string back;
        EXPECT_EQ(decompress(c, &back), static_cast<int>(std::string(host).size()));
        EXPECT_EQ(back, host);
    }
    /* Length 0: up to the NUL; a text starting with NUL gives nothing. */
    char out[32];
    EXPECT_GT(short_string_compress("www.example.com", 0, out, sizeof out), 0);
    EXPECT_EQ(short_string_compress("", 0, out, sizeof out), 0);
    EXPECT_EQ(compress(""), "");
}

TEST(short_string, unknown_bytes_are_copied_or_escaped)
{
    // These upper-case letters and digits come back byte for byte, so the output equals the input.
    EXPECT_EQ(compress("ABC456XYZ"), "ABC456XYZ");
    std::string high;
    for (int c = 0x80; c <= 0xff; c++)
        high += static_cast<char>(c);
    // All 128 bytes from 0x80 to 0xff are escaped at two output bytes each, giving 256.
    EXPECT_EQ(compress(high).size(), 2 * high.size());
    /* A NUL ends the text also within an explicit length. */
    std::string with_nul("a\0b", 3);
    std::string back;
    EXPECT_EQ(compress(with_nul), "a");
    EXPECT_EQ(decompress(compress(with_nul), &back), 1);
    EXPECT_EQ(back, "a");
    // A NUL first ends the text before anything is read, so the output is empty.
    EXPECT_EQ(compress(std::string("\0abc", 4)), "");
}

TEST(short_string, round_trip_for_every_input)
{
    lcg rng{42};
    const std::string host_chars = "abcdefghijklmnopqrstuvwxyz0123456789.-";
    for (int i = 0; i < 100000; i++) {
        std::string text;
        size_t len = rng.next(40);
        // Every fourth text may hold any byte, NUL and high bytes included; the others use only
        // host-name characters.
        bool any_byte = i % 4 == 0;
        for (size_t j = 0; j < len; j++)
            text += any_byte ? static_cast<char>(rng.next(256)) : host_chars[rng.next(host_chars.size())];
        // The expected result stops at the first NUL; with no NUL, find gives npos and substr
        // keeps the whole text.
        const std::string upto_nul = text.substr(0, text.find('\0'));
        std::string back;
        ASSERT_EQ(decompress(compress(text), &back), static_cast<int>(upto_nul.size())) << i;
        ASSERT_EQ(back, upto_nul) << i;
    }
}

TEST(short_string, output_one_byte_short_and_cut_input)
{
    const std::string host = "www.example.com";
    std::string c = compress(host);
    std::vector<char> out(c.size());
    // One byte short, the call still returns the full length it needs rather than an error, so a
    // caller spots truncation by comparing the result with the size it passed.
    EXPECT_EQ(short_string_compress(host.data(), host.size(), out.data(), c.size() - 1),
              static_cast<int>(c.size()));
    std::string back;
    // With room one short of the host, decompress likewise returns the full host length, and the
    // helper then leaves back untouched.
    EXPECT_EQ(decompress(c, &back, host.size() - 1), static_cast<int>(host.size()));

    /* A 4-byte pack (leading bits 1110) cut in its middle. */
    std::string eight = compress("ocean.co");
    // The premise is checked first: the first byte's high nibble must be 1110, the 4-byte pack
    // that the next line cuts to two bytes.
    ASSERT_EQ(static_cast<unsigned char>(eight[0]) & 0xf0, 0xe0) << "no 4-byte pack";
    // Two bytes of a 4-byte pack are refused with -1.
    EXPECT_EQ(decompress(eight.substr(0, 2), &back), -1);
    /* An escape byte at the end, and a byte no pack starts with. */
    EXPECT_EQ(decompress(std::string("a\0", 2), &back), -1);
    EXPECT_EQ(decompress("\xf0", &back), -1);
    EXPECT_EQ(decompress("\xff\xff\xff\xff", &back), -1);
    /* The decompressed text is NUL-terminated when there is room. */
    std::vector<char> buf(8, 'z');
    // Two bytes decoded into an 8-byte buffer, so the NUL goes at index 2 over the prefilled z.
    EXPECT_EQ(short_string_decompress("ab", 2, buf.data(), buf.size()), 2);
    EXPECT_EQ(buf[2], '\0');
}
