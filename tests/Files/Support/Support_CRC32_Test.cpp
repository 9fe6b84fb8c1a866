/*
 * Pins down a CRC-32 that leaves out the usual final inversion, so its results are the complements
 * of zlib's. For that reason a result can be passed straight back in as the seed of a Continue
 * call. Fixed values, split input, integers and a comparison with zlib cover the same computation
 * from different sides.
 */
#include "Files/Support/Support_CRC32.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>
#include <zlib.h>

TEST(CRC32, KnownValuesAreComplementsOfTheUsualCRC)
{
    struct Case
    {
        const char* text;
        uint32_t crc;
    };
    const Case cases[] = {
        {"", 0xFFFFFFFFu},
        {"abc", 0xCADBBE3Du},
        {"123456789", 0x340BC6D9u},
        {"The quick brown fox jumps over the lazy dog", ~0x414FA339u},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(CRC32_String(c.text), c.crc) << c.text;
        EXPECT_EQ(CRC32_Buffer(reinterpret_cast<const uint8_t*>(c.text), static_cast<int>(strlen(c.text))),
                  c.crc)
            << c.text;
    }
}

TEST(CRC32, EmptyAndMissingInput)
{
    const uint8_t byte = 0x41;
    // With no bytes to process, the starting value 0xFFFFFFFF comes back, or the caller's seed for
    // the Continue forms.
    EXPECT_EQ(CRC32_Buffer(&byte, 0), 0xFFFFFFFFu);
    EXPECT_EQ(CRC32_Buffer(&byte, -3), 0xFFFFFFFFu);
    EXPECT_EQ(CRC32_Buffer(nullptr, 10), 0xFFFFFFFFu);
    EXPECT_EQ(CRC32_String(nullptr), 0xFFFFFFFFu);
    EXPECT_EQ(CRC32_BufferContinue(&byte, 0, 0x12345678u), 0x12345678u);
    EXPECT_EQ(CRC32_StringContinue(nullptr, 0x12345678u), 0x12345678u);
    EXPECT_EQ(CRC32_StringContinue("", 0x12345678u), 0x12345678u);
}

TEST(CRC32, ContinuingAndIntegersMatchWholeBuffers)
{
    EXPECT_EQ(CRC32_StringContinue("56789", CRC32_String("1234")), 0x340BC6D9u);
    const uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(CRC32_BufferContinue(digits + 4, 5, CRC32_Buffer(digits, 4)), 0x340BC6D9u);

    const uint8_t le32[] = {0x01, 0x02, 0x03, 0x04};
    // Integers are hashed as their little-endian bytes, so 0x04030201 goes in as 01 02 03 04.
    EXPECT_EQ(CRC32_Int32(0x04030201), CRC32_Buffer(le32, 4));
    const uint8_t le64[] = {0xF8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(CRC32_Int64(-8), CRC32_Buffer(le64, 8));
    EXPECT_TRUE(CRC32_CheckTable());
}

TEST(CRC32, AgreesWithZlibOverArbitraryBytes)
{
    std::vector<uint8_t> data(4099);
    uint32_t x = 1;
    for (uint8_t& b : data)
    {
        // A fixed seed makes the data the same on each run. The top byte is used because the low
        // bits of such a generator repeat quickly.
        x = x * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(x >> 24);
    }
    for (int length : {1, 2, 255, 256, 4099})
    {
        const uint32_t standard = static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(length)));
        EXPECT_EQ(CRC32_Buffer(data.data(), length), ~standard) << length;
    }
}
