// Message digests: MD5 (RFC 1321) and SHA-1 (FIPS 180-1). Callers format
// the results as text. (The 32-bit MurmurHash3 of the hash maps is in
// Platform_Hash.h.)
#pragma once

#include <cstddef>
#include <cstdint>

struct MD5Context
{
    uint32_t count[2]; // message length in bits, low word first
    uint32_t state[4];
    uint8_t buffer[64];
    uint8_t digest[16]; // valid after MD5_Final
};

void MD5_Init(MD5Context* context);
void MD5_Update(MD5Context* context, const uint8_t* bytes, size_t length);
// Pads, finishes and leaves the 16 digest bytes in context->digest.
void MD5_Final(MD5Context* context);

struct SHA1Context
{
    uint32_t digest[5];
    uint32_t lengthLow; // message length in bits
    uint32_t lengthHigh;
    uint8_t block[64];
    int32_t blockIndex;
    bool computed;
    bool corrupted;
};

void SHA1_Reset(SHA1Context* context);
// Input after the result was computed, or a message longer than 2^64 - 1
// bits, marks the context corrupted and is ignored.
void SHA1_Input(SHA1Context* context, const uint8_t* bytes, size_t length);
// Pads and finishes once; later calls keep the same digest. False when the
// context is corrupted.
bool SHA1_Result(SHA1Context* context);

