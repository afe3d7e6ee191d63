/*
 * Checks the AES-256 block routines against known-answer vectors and probes their edge behaviour.
 * Tests build an aes256_context from a hex key, run ECB, CBC or CTR over a buffer in place, and
 * compare the buffer and ctx.iv as hex text. The CBC and CTR calls advance ctx.iv, so
 * aes256_set_iv rewinds it before each second pass. Error cases expect -2 and also check that
 * neither the buffer nor the stored iv changed.
 */
#include "hex_text.h"
#include "oxlo_aes256.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using hex_text::hex;
using hex_text::to_hex;


/* The key and plaintext of the CBC and CTR examples of NIST SP 800-38A. */
const std::string sp_key = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4";
const std::string sp_plain = "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51";

} // namespace

TEST(aes256, fips197_example_in_ecb)
{
    aes256_context ctx;
    // The same key is used for ECB encryption and decryption. Decrypting the ciphertext in place
    // must give back the original block.
    std::vector<uint8_t> key = hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    aes256_init(&ctx, key.data());
    std::vector<uint8_t> block = hex("00112233445566778899aabbccddeeff");
    ASSERT_EQ(aes256_ecb_encrypt(&ctx, block.data()), 0);
    EXPECT_EQ(to_hex(block.data(), 16), "8ea2b7ca516745bfeafc49904b496089");
    ASSERT_EQ(aes256_ecb_decrypt(&ctx, block.data()), 0);
    EXPECT_EQ(to_hex(block.data(), 16), "00112233445566778899aabbccddeeff");
}

TEST(aes256, key_expansion_matches_fips197)
{
    aes256_context ctx;
    std::vector<uint8_t> key = hex(sp_key);
    // The expanded schedule is 60 four-byte words (240 bytes). Its first 32 bytes are the key
    // itself, so w[8] starts at byte 32 and w[59] starts at byte 59 * 4 = 236.
    aes256_key_expansion(&ctx, key.data());
    EXPECT_EQ(to_hex(ctx.round_key, 32), sp_key);
    EXPECT_EQ(to_hex(ctx.round_key + 32, 4), "9ba35411");       /* w[8] */
    EXPECT_EQ(to_hex(ctx.round_key + 236, 4), "706c631e");      /* w[59] */
}

TEST(aes256, cbc_vectors_round_trip_and_chain_the_iv)
{
    aes256_context ctx;
    std::vector<uint8_t> key = hex(sp_key), iv = hex("000102030405060708090a0b0c0d0e0f");
    std::vector<uint8_t> buf = hex(sp_plain);
    aes256_init_with_iv(&ctx, key.data(), iv.data());
    ASSERT_EQ(aes256_cbc_encrypt(&ctx, buf.data(), buf.size()), 0);
    EXPECT_EQ(to_hex(buf.data(), 32), "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d");
    // After encryption the iv holds the last ciphertext block, the second half of the line above,
    // so a following call would chain on from it.
    EXPECT_EQ(to_hex(ctx.iv, 16), "9cfc4e967edb808d679f777bc6702c7d");
    // Rewound because encryption left the iv at the last ciphertext block. Decryption likewise
    // leaves the last ciphertext block as the iv.
    aes256_set_iv(&ctx, iv.data());
    ASSERT_EQ(aes256_cbc_decrypt(&ctx, buf.data(), buf.size()), 0);
    EXPECT_EQ(to_hex(buf.data(), 32), sp_plain);
    EXPECT_EQ(to_hex(ctx.iv, 16), "9cfc4e967edb808d679f777bc6702c7d");
}

TEST(aes256, cbc_refuses_a_partial_block)
{
    aes256_context ctx;
    std::vector<uint8_t> key = hex(sp_key), iv(16, 0x11);
    aes256_init_with_iv(&ctx, key.data(), iv.data());
    uint8_t buf[17];
    std::memset(buf, 0x5a, sizeof buf);
    // 17 and 15 bytes are not multiples of 16, and both directions refuse them. The loop and the
    // iv check below show that nothing was written before the refusal.
    EXPECT_EQ(aes256_cbc_encrypt(&ctx, buf, sizeof buf), -2);
    EXPECT_EQ(aes256_cbc_decrypt(&ctx, buf, 15), -2);
    for (uint8_t b : buf)
        EXPECT_EQ(b, 0x5a);
    EXPECT_EQ(to_hex(ctx.iv, 16), std::string(32, '1'));
    // A zero-length buffer counts as a whole number of blocks and succeeds as a no-op.
    EXPECT_EQ(aes256_cbc_encrypt(&ctx, buf, 0), 0);
}

// A missing context or buffer is a bad argument, refused instead of read.
TEST(aes256, null_context_or_buffer_is_a_bad_argument)
{
    aes256_context ctx;
    std::vector<uint8_t> key = hex(sp_key), iv(16, 0x11);
    aes256_init_with_iv(&ctx, key.data(), iv.data());
    uint8_t block[16] = {};
    // Each lambda ignores one of its arguments so that nullptr reaches the routine in that place,
    // while the other argument is a real context or block.
    const struct {
        const char *call;
        int (*run)(aes256_context *, uint8_t *);
    } cases[] = {
        {"encrypt_block(NULL block)", [](aes256_context *c, uint8_t *) { return aes256_encrypt_block(nullptr, c); }},
        {"decrypt_block(NULL context)", [](aes256_context *, uint8_t *b) { return aes256_decrypt_block(b, nullptr); }},
        {"ecb_encrypt(NULL context)", [](aes256_context *, uint8_t *b) { return aes256_ecb_encrypt(nullptr, b); }},
        {"ecb_decrypt(NULL block)", [](aes256_context *c, uint8_t *) { return aes256_ecb_decrypt(c, nullptr); }},
        {"cbc_encrypt(NULL context)", [](aes256_context *, uint8_t *b) { return aes256_cbc_encrypt(nullptr, b, 16); }},
        {"cbc_decrypt(NULL buffer)", [](aes256_context *c, uint8_t *) { return aes256_cbc_decrypt(c, nullptr, 16); }},
        {"ctr_crypt(NULL context)", [](aes256_context *, uint8_t *b) { return aes256_ctr_crypt(nullptr, b, 16); }},
        {"ctr_crypt(NULL buffer)", [](aes256_context *c, uint8_t *) { return aes256_ctr_crypt(c, nullptr, 5); }},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.run(&ctx, block), -2) << c.call;
    EXPECT_EQ(to_hex(block, 16), std::string(32, '0'));
    EXPECT_EQ(to_hex(ctx.iv, 16), std::string(32, '1'));
    // A null buffer with zero length is accepted, since there are no bytes to read.
    EXPECT_EQ(aes256_ctr_crypt(&ctx, nullptr, 0), 0);
}

TEST(aes256, ctr_vectors_wrap_and_fresh_blocks_per_call)
{
    aes256_context ctx;
    std::vector<uint8_t> key = hex(sp_key), counter = hex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
    std::vector<uint8_t> buf = hex(sp_plain);
    aes256_init_with_iv(&ctx, key.data(), counter.data());
    ASSERT_EQ(aes256_ctr_crypt(&ctx, buf.data(), buf.size()), 0);
    EXPECT_EQ(to_hex(buf.data(), 32), "601ec313775789a5b7a7f504bbf3d228f443e3ca4d62b59aca84e990cacaf5c5");
    aes256_set_iv(&ctx, counter.data());
    // CTR XORs the same key stream again, so running it a second time from the same counter
    // decrypts.
    ASSERT_EQ(aes256_ctr_crypt(&ctx, buf.data(), buf.size()), 0);
    EXPECT_EQ(to_hex(buf.data(), 32), sp_plain);

    /* ff..ff wraps to 00..00: the second key-stream block is E(0). */
    std::vector<uint8_t> ones(16, 0xff);
    aes256_set_iv(&ctx, ones.data());
    uint8_t zeros[32] = {};
    ASSERT_EQ(aes256_ctr_crypt(&ctx, zeros, sizeof zeros), 0);
    uint8_t e0[16] = {};
    // Encrypting the all-zero e0 with the same key gives E(0), the key stream for the wrapped
    // counter.
    ASSERT_EQ(aes256_encrypt_block(e0, &ctx), 0);
    EXPECT_EQ(to_hex(zeros + 16, 16), to_hex(e0, 16));
    EXPECT_EQ(to_hex(ctx.iv, 16), "00000000000000000000000000000001");

    /* Two calls of 8 bytes use the first halves of two key-stream blocks. */
    aes256_set_iv(&ctx, counter.data());
    uint8_t a[8] = {}, b[8] = {};
    // Leftover key stream is not carried between calls: b matches bytes 16 to 23 of the whole run,
    // not bytes 8 to 15.
    aes256_ctr_crypt(&ctx, a, 8);
    aes256_ctr_crypt(&ctx, b, 8);
    aes256_set_iv(&ctx, counter.data());
    std::vector<uint8_t> whole(32, 0);
    aes256_ctr_crypt(&ctx, whole.data(), 32);
    EXPECT_EQ(to_hex(a, 8), to_hex(whole.data(), 8));
    EXPECT_EQ(to_hex(b, 8), to_hex(whole.data() + 16, 8));
}
