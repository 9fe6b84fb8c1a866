/*
 * Checks MD5 and SHA-1 against published digests and checks how their contexts behave between
 * calls. Each computation prepares a context, feeds it zero or more pieces and then finishes it,
 * after which the hex helpers turn the stored digest into text. SHA-1 contexts also carry a
 * corrupted flag, which makes the result call fail until the context is reset.
 */
#include "Files/Support/Support_Digest.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace
{

std::string MD5Hex(const MD5Context& c)
{
    std::string s;
    // Two hex digits and the NUL.
    char part[3];
    for (uint8_t b : c.digest)
    {
        snprintf(part, sizeof part, "%02x", b);
        s += part;
    }
    return s;
}

std::string SHA1Hex(const SHA1Context& c)
{
    std::string s;
    char part[9];
    for (uint32_t w : c.digest)
    {
        // The SHA-1 digest is held as 32-bit words, so each is printed by value with leading zeros
        // kept; the text does not depend on the host's byte order.
        snprintf(part, sizeof part, "%08x", w);
        s += part;
    }
    return s;
}

const uint8_t* Bytes(const char* s)
{
    return reinterpret_cast<const uint8_t*>(s);
}

// RFC 1321, appendix A.5.
TEST(MD5, TestSuite)
{
    const std::pair<const char*, const char*> cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (auto [text, digest] : cases)
    {
        MD5Context whole;
        MD5_Init(&whole);
        MD5_Update(&whole, Bytes(text), strlen(text));
        MD5_Final(&whole);
        EXPECT_EQ(MD5Hex(whole), digest) << text;

        // Fed in uneven pieces, the result is the same.
        MD5Context pieces;
        MD5_Init(&pieces);
        const size_t n = strlen(text);
        // Steps run 1, 3, 7, 15, 31, 63, so pieces start at offsets 0, 1, 4, 11, 26 and 57. For
        // the 80-byte text the last piece is 23 bytes and crosses the 64-byte block boundary. The
        // empty text gets no update at all.
        for (size_t i = 0, step = 1; i < n; i += step, step = step * 2 + 1)
            MD5_Update(&pieces, Bytes(text) + i, std::min(step, n - i));
        MD5_Final(&pieces);
        EXPECT_EQ(MD5Hex(pieces), digest) << text;
    }
}

// RFC 3174, section 7.3.
TEST(SHA1, TestVectors)
{
    struct Case
    {
        const char* text;
        int repeat;
        const char* digest;
    };
    // The repeats test buffering between calls: a million one-byte inputs, and 10 inputs of 64
    // bytes that end exactly on a block, leaving the padding a block of its own.
    const Case cases[] = {
        {"abc", 1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 1,
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {"a", 1000000, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        {"0123456701234567012345670123456701234567012345670123456701234567", 10,
         "dea356a2cddd90c7a7ecedc5ebb563934f460452"},
    };
    for (const Case& c : cases)
    {
        SHA1Context context;
        SHA1_Reset(&context);
        for (int i = 0; i < c.repeat; ++i)
            SHA1_Input(&context, Bytes(c.text), strlen(c.text));
        ASSERT_TRUE(SHA1_Result(&context)) << c.text;
        EXPECT_EQ(SHA1Hex(context), c.digest) << c.text;
        // A second result call keeps the digest.
        ASSERT_TRUE(SHA1_Result(&context));
        EXPECT_EQ(SHA1Hex(context), c.digest);
    }
}

// Padding needs one marker byte and an 8-byte length: 55 + 1 + 8 = 64 just fits one block, while
// 56 spills into a second.
TEST(SHA1, PaddingAtBlockBoundaries)
{
    // Lengths around the 56-byte point where the length no longer fits.
    const std::pair<size_t, const char*> cases[] = {
        {55, "c1c8bbdc22796e28c0e15163d20899b65621d65a"},
        {56, "c2db330f6083854c99d4b5bfb6e8f29f201be699"},
        {63, "03f09f5b158a7a8cdad920bddc29b81c18a551f5"},
        {64, "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
    };
    for (auto [n, digest] : cases)
    {
        const std::string text(n, 'a');
        SHA1Context context;
        SHA1_Reset(&context);
        SHA1_Input(&context, Bytes(text.c_str()), n);
        ASSERT_TRUE(SHA1_Result(&context));
        EXPECT_EQ(SHA1Hex(context), digest) << n;
    }
}

TEST(SHA1, CorruptedContexts)
{
    SHA1Context context;
    SHA1_Reset(&context);
    SHA1_Input(&context, Bytes("abc"), 3);
    ASSERT_TRUE(SHA1_Result(&context));
    // Input after the result marks the context corrupted.
    SHA1_Input(&context, Bytes("d"), 1);
    EXPECT_TRUE(context.corrupted);
    EXPECT_FALSE(SHA1_Result(&context));
    // Empty input changes nothing.
    SHA1_Reset(&context);
    SHA1_Input(&context, Bytes(""), 0);
    EXPECT_FALSE(context.corrupted);

    // A message one byte past 2^64 - 1 bits.
    SHA1_Reset(&context);
    // The two halves form 2^64 - 8, the largest count of whole bytes in bits. One more byte adds 8
    // and overflows the counter, without having to feed that much data.
    context.lengthLow = 0xFFFFFFF8u;
    context.lengthHigh = 0xFFFFFFFFu;
    SHA1_Input(&context, Bytes("x"), 1);
    EXPECT_TRUE(context.corrupted);
    EXPECT_FALSE(SHA1_Result(&context));
    // Further input does not clear the flag, so the result still fails.
    SHA1_Input(&context, Bytes("x"), 1);
    EXPECT_FALSE(SHA1_Result(&context));
}

} // namespace
