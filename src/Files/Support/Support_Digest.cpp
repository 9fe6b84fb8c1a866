/*
 * Computes MD5 and SHA-1 over input that may arrive in pieces of any size. Each context carries
 * the running state, a 64-byte block being filled and the message length in bits. The input calls
 * run the block step whenever a block is full, and the finishing call pads the rest and appends
 * the length. A context must be initialised or reset before its first input. MD5 handles its words
 * low byte first, SHA-1 high byte first.
 */
#include "Files/Support/Support_Digest.h"

#include <cstring>

namespace
{

// n must lie between 1 and 31, because shifting a 32-bit value by 32 is undefined; the callers
// here pass 1 to 30.
inline uint32_t RotateLeft(uint32_t x, int n)
{
    return (x << n) | (x >> (32 - n));
}

inline uint32_t ReadLE32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline void WriteLE32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// ---- MD5 -----------------------------------------------------------------

constexpr uint32_t kMD5Sine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// One row for each round of 16 steps; step i takes column i & 3.
constexpr int kMD5Shift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

void MD5_Transform(uint32_t state[4], const uint8_t block[64])
{
    uint32_t x[16];
    for (int i = 0; i < 16; ++i)
        x[i] = ReadLE32(block + i * 4);

    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 64; ++i)
    {
        const int round = i / 16;
        uint32_t f;
        int k;
        switch (round)
        {
        case 0:
            f = (b & c) | (~b & d);
            k = i;
            break;
        case 1:
            f = (b & d) | (c & ~d);
            // Each round reads all 16 words once, in an order of its own: here i = 16, 17, 18 pick
            // words 1, 6, 11.
            k = (5 * i + 1) & 15;
            break;
        case 2:
            f = b ^ c ^ d;
            k = (3 * i + 5) & 15;
            break;
        default:
            f = c ^ (b | ~d);
            k = (7 * i) & 15;
            break;
        }
        const uint32_t next = b + RotateLeft(a + f + x[k] + kMD5Sine[i], kMD5Shift[round][i & 3]);
        a = d;
        d = c;
        c = b;
        b = next;
    }
    // Adding the incoming state back keeps the block step from being undone by running its rounds
    // backwards.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

// ---- SHA-1 -----------------------------------------------------------------

void SHA1_ProcessBlock(SHA1Context* context)
{
    constexpr uint32_t K[4] = {0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC, 0xCA62C1D6};
    uint32_t w[80];
    for (int t = 0; t < 16; ++t)
    {
        const uint8_t* p = context->block + t * 4;
        w[t] = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
    }
    for (int t = 16; t < 80; ++t)
        w[t] = RotateLeft(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);

    uint32_t a = context->digest[0], b = context->digest[1], c = context->digest[2];
    uint32_t d = context->digest[3], e = context->digest[4];
    for (int t = 0; t < 80; ++t)
    {
        uint32_t f;
        if (t < 20)
            f = (b & c) | (~b & d);
        else if (t < 40)
            f = b ^ c ^ d;
        else if (t < 60)
            f = (b & c) | (b & d) | (c & d);
        else
            f = b ^ c ^ d;
        const uint32_t temp = RotateLeft(a, 5) + f + e + w[t] + K[t / 20];
        e = d;
        d = c;
        c = RotateLeft(b, 30);
        b = a;
        a = temp;
    }
    context->digest[0] += a;
    context->digest[1] += b;
    context->digest[2] += c;
    context->digest[3] += d;
    context->digest[4] += e;
    // The next byte starts a fresh block; SHA1_PadMessage relies on this when the padding spills
    // into a second one.
    context->blockIndex = 0;
}

// Pads the last block with 0x80, zeros and the 64-bit bit length.
void SHA1_PadMessage(SHA1Context* context)
{
    // There is room for this byte, since SHA1_Input processes a block as soon as it holds 64.
    context->block[context->blockIndex++] = 0x80;
    // The length needs the last 8 bytes of a block. After 55 message bytes the marker makes 56 and
    // one block is enough; after 56 it makes 57, so this block is filled with zeros and processed,
    // and the length goes into another.
    if (context->blockIndex > 56)
    {
        while (context->blockIndex < 64)
            context->block[context->blockIndex++] = 0;
        SHA1_ProcessBlock(context);
    }
    while (context->blockIndex < 56)
        context->block[context->blockIndex++] = 0;
    for (int i = 0; i < 4; ++i)
    {
        context->block[56 + i] = uint8_t(context->lengthHigh >> (24 - 8 * i));
        context->block[60 + i] = uint8_t(context->lengthLow >> (24 - 8 * i));
    }
    SHA1_ProcessBlock(context);
}

} // namespace

void MD5_Init(MD5Context* context)
{
    context->count[0] = context->count[1] = 0;
    context->state[0] = 0x67452301;
    context->state[1] = 0xefcdab89;
    context->state[2] = 0x98badcfe;
    context->state[3] = 0x10325476;
    memset(context->buffer, 0, sizeof context->buffer);
    memset(context->digest, 0, sizeof context->digest);
}

void MD5_Update(MD5Context* context, const uint8_t* bytes, size_t length)
{
    if (length == 0)
        return;
    // The bytes already buffered, read before count grows: after 70 bytes count is 560, and 70 &
    // 63 leaves 6.
    size_t index = (context->count[0] >> 3) & 0x3F;

    const uint64_t bits = (uint64_t(context->count[1]) << 32 | context->count[0]) + uint64_t(length) * 8;
    context->count[0] = uint32_t(bits);
    context->count[1] = uint32_t(bits >> 32);

    const size_t partLength = 64 - index;
    size_t i = 0;
    // With 6 bytes buffered and 150 new ones, 58 complete the buffer, the next 64 are transformed
    // straight from the input, and the last 28 wait in the buffer.
    if (length >= partLength)
    {
        memcpy(context->buffer + index, bytes, partLength);
        MD5_Transform(context->state, context->buffer);
        for (i = partLength; i + 63 < length; i += 64)
            MD5_Transform(context->state, bytes + i);
        index = 0;
    }
    memcpy(context->buffer + index, bytes + i, length - i);
}

void MD5_Final(MD5Context* context)
{
    // The length is saved first, because MD5_Update counts the padding as message too.
    uint8_t bits[8];
    WriteLE32(bits, context->count[0]);
    WriteLE32(bits + 4, context->count[1]);

    static const uint8_t padding[64] = {0x80};
    const size_t index = (context->count[0] >> 3) & 0x3F;
    // The marker byte 0x80 must go in even when 56 bytes are waiting, so the padding runs from 1
    // to 64 bytes: index 55 gives 1, index 56 gives 64. The buffer then holds 56 bytes, and the 8
    // length bytes complete the final block.
    const size_t padLength = index < 56 ? 56 - index : 120 - index;
    MD5_Update(context, padding, padLength);
    MD5_Update(context, bits, 8);

    for (int i = 0; i < 4; ++i)
        WriteLE32(context->digest + i * 4, context->state[i]);
}

void SHA1_Reset(SHA1Context* context)
{
    context->digest[0] = 0x67452301;
    context->digest[1] = 0xEFCDAB89;
    context->digest[2] = 0x98BADCFE;
    context->digest[3] = 0x10325476;
    context->digest[4] = 0xC3D2E1F0;
    context->lengthLow = context->lengthHigh = 0;
    memset(context->block, 0, sizeof context->block);
    context->blockIndex = 0;
    context->computed = false;
    context->corrupted = false;
}

void SHA1_Input(SHA1Context* context, const uint8_t* bytes, size_t length)
{
    if (length == 0 || context->corrupted)
        return;
    if (context->computed)
    {
        // Empty input has already returned above, so it does not corrupt a finished context.
        context->corrupted = true;
        return;
    }
    for (size_t i = 0; i < length; ++i)
    {
        context->block[context->blockIndex++] = bytes[i];
        context->lengthLow += 8;
        // The low word grows by 8 and so lands exactly on 0 when it wraps, after 2^29 bytes; that
        // is when the carry goes into the high word.
        if (context->lengthLow == 0 && ++context->lengthHigh == 0)
        {
            context->corrupted = true; // more than 2^64 - 1 bits
            return;
        }
        if (context->blockIndex == 64)
            SHA1_ProcessBlock(context);
    }
}

bool SHA1_Result(SHA1Context* context)
{
    if (context->corrupted)
        return false;
    if (!context->computed)
    {
        // The padding changes the digest, so computed guards against doing it twice. The leftover
        // message bytes and the length are cleared afterwards, and only the digest remains.
        SHA1_PadMessage(context);
        memset(context->block, 0, sizeof context->block);
        context->lengthLow = context->lengthHigh = 0;
        context->computed = true;
    }
    return true;
}
