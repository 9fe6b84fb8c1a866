#include "Files/Support/Support_Base64.h"

#include "Platform/MemoryManager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
constexpr unsigned char kGuard = 0xAA;

struct Vector
{
    const char* plain;
    const char* padded;
    const char* unpadded;
};
// RFC 4648, section 10, plus the two characters beyond letters and digits.
const Vector kVectors[] = {
    {"", "", ""},
    {"f", "Zg==", "Zg"},
    {"fo", "Zm8=", "Zm8"},
    {"foo", "Zm9v", "Zm9v"},
    {"foob", "Zm9vYg==", "Zm9vYg"},
    {"fooba", "Zm9vYmE=", "Zm9vYmE"},
    {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
    {"\xfb\xff", "+/8=", "+/8"},
    {"\xfb\xef\xbe", "++++", "++++"},
};

std::string Encode(const std::string& in)
{
    const size_t room = 4 * ((in.size() + 2) / 3) + 1;
    std::vector<char> out(room + 8, static_cast<char>(kGuard));
    Base64_Encode(in.data(), static_cast<int32_t>(in.size()), out.data());
    for (size_t k = room; k < out.size(); ++k)
        EXPECT_EQ(static_cast<unsigned char>(out[k]), kGuard) << "wrote past the stated room";
    return std::string(out.data());
}

// Decodes into a buffer of the given size, followed by guard bytes; returns
// the whole buffer so callers can see what was and was not written.
std::vector<unsigned char> Decode(const char* text, int32_t size, bool terminate)
{
    std::vector<unsigned char> out(static_cast<size_t>(size > 0 ? size : 0) + 8, kGuard);
    Base64_Decode(text, size, out.data(), terminate);
    for (size_t k = static_cast<size_t>(size > 0 ? size : 0); k < out.size(); ++k)
        EXPECT_EQ(out[k], kGuard) << "wrote past size " << size << " for \"" << text << "\"";
    return out;
}

std::vector<unsigned char> Bytes(const char* s, size_t n)
{
    return {s, s + n};
}
std::vector<unsigned char> WithGuards(std::vector<unsigned char> v, size_t total)
{
    v.resize(total, kGuard);
    return v;
}
} // namespace

TEST(Base64, EncodesReferenceVectors)
{
    for (const Vector& v : kVectors)
        EXPECT_EQ(Encode(v.plain), v.padded) << "plain \"" << v.plain << "\"";
}

TEST(Base64, NonPositiveLengthWritesOnlyNul)
{
    for (int32_t length : {0, -1, -100})
    {
        char out[4] = {'x', 'x', 'x', 'x'};
        Base64_Encode("abc", length, out);
        EXPECT_EQ(out[0], '\0');
        EXPECT_EQ(out[1], 'x');
    }
}

TEST(Base64, DecodesPaddedAndUnpaddedVectors)
{
    for (const Vector& v : kVectors)
    {
        const size_t n = strlen(v.plain);
        for (const char* text : {v.padded, v.unpadded})
        {
            if (n > 0)
            {
                EXPECT_EQ(Base64_DecodedLength(text), static_cast<int32_t>(n)) << text;
            }
            // Sized as length + 1 with the terminate flag: data then NUL.
            const int32_t size = static_cast<int32_t>(n) + 1;
            std::vector<unsigned char> expected = Bytes(v.plain, n);
            expected.push_back(0);
            EXPECT_EQ(Decode(text, size, true), WithGuards(expected, size + 8)) << text;
            // Without the flag the byte after the data is left alone.
            expected.back() = kGuard;
            EXPECT_EQ(Decode(text, size, false), WithGuards(expected, size + 8)) << text;
        }
    }
}

TEST(Base64, RoundTripsEveryByteValueAtEveryLength)
{
    std::string all;
    for (int k = 0; k < 256; ++k)
        all.push_back(static_cast<char>(k * 167 + 13));
    for (size_t n = 1; n <= all.size(); n += (n < 16 ? 1 : 37))
    {
        const std::string in = all.substr(0, n);
        const std::string text = Encode(in);
        ASSERT_EQ(Base64_DecodedLength(text.c_str()), static_cast<int32_t>(n));
        const auto out = Decode(text.c_str(), static_cast<int32_t>(n), false);
        EXPECT_EQ(std::string(out.begin(), out.begin() + n), in) << "length " << n;
    }
}

TEST(Base64, DecodingStopsAtFirstCharacterOutsideAlphabet)
{
    struct Case
    {
        const char* text;
        const char* plain;
    };
    const Case cases[] = {
        {"Zm9v Ymfy", "foo"},     // blank after a full group
        {"Zm9vY\nmFy", "foo"},    // a single leftover character gives nothing
        {"Zm9vYm\r\nFy", "foob"}, // two leftover characters give one byte
        {"Zm9vYmE\tFy", "fooba"}, // three give two
        {"Zm=9v", "f"},           // "=" ends the text
        {"Zm9v-_8", "foo"},       // the URL-safe alphabet is not accepted
        {"\xC3Zm9v", ""},         // nor bytes above 0x7F
        {" Zm9v", ""},
    };
    for (const Case& c : cases)
    {
        const size_t n = strlen(c.plain);
        std::vector<unsigned char> expected = Bytes(c.plain, n);
        expected.push_back(0);
        EXPECT_EQ(Decode(c.text, 16, true), WithGuards(expected, 16 + 8)) << c.text;
        // The length never undercounts, so a buffer sized by it is enough.
        EXPECT_GE(Base64_DecodedLength(c.text), static_cast<int32_t>(n)) << c.text;
    }
}

TEST(Base64, WritesNoMoreThanTheOutputSize)
{
    struct Case
    {
        const char* text;
        int32_t size;
        bool terminate;
        std::vector<unsigned char> written; // the first size bytes afterwards
    };
    const std::vector<unsigned char> g = {kGuard};
    auto b = [](const char* s, size_t n) { return std::vector<unsigned char>(s, s + n); };
    const Case cases[] = {
        // Eight characters (six bytes) into four: four bytes, never a NUL.
        {"Zm9vYmFy", 4, true, b("foob", 4)},
        {"Zm9vYmFy", 4, false, b("foob", 4)},
        // Full groups may fill the last byte; a partial group leaves it for
        // the NUL when terminating.
        {"Zm9vYmE", 5, true, b("foob\0", 5)},
        {"Zm9vYmE", 5, false, b("fooba", 5)},
        {"Zm9vYmE=", 4, true, b("foo\0", 4)},
        {"Zm9vYmE=", 6, true, b("fooba\0", 6)},
        {"Zm8", 1, true, b("\0", 1)},
        {"Zm8", 2, true, b("f\0", 2)},
        {"Zm8", 2, false, b("fo", 2)},
        {"Zm9v", 3, true, b("foo", 3)},
        {"", 1, true, b("\0", 1)},
        {"", 1, false, g},
    };
    for (const Case& c : cases)
    {
        const auto out = Decode(c.text, c.size, c.terminate);
        EXPECT_EQ(std::vector<unsigned char>(out.begin(), out.begin() + c.size), c.written)
            << c.text << " size " << c.size << " terminate " << c.terminate;
    }
    // Nothing at all for a size of zero or less, or a null text.
    for (int32_t size : {0, -1})
        EXPECT_EQ(Decode("Zm9v", size, true), std::vector<unsigned char>(8, kGuard));
    EXPECT_EQ(Decode(nullptr, 4, true), std::vector<unsigned char>(12, kGuard));
}

TEST(Base64, DecodedLength)
{
    struct Case
    {
        const char* text;
        int32_t length;
    };
    const Case cases[] = {
        {"", -3},
        {"Z", 0},
        {"Zg", 1},
        {"Zm8", 2},
        {"Zm9v", 3},
        {"Zm9vY", 3},
        {"Zm9vYmFyZg==", 7}, // 4k characters ending in "==": 3k - 2
        {"Zm9vYmFyZm8=", 8}, // ending in "=": 3k - 1
        {"Zm9vYmFy", 6},
        {"QQ==QUJD", 6}, // "=" early: an upper bound of what decodes (1 byte)
    };
    for (const Case& c : cases)
        EXPECT_EQ(Base64_DecodedLength(c.text), c.length) << "\"" << c.text << "\"";
    EXPECT_EQ(Base64_DecodedLength(nullptr), -3);
}

TEST(UrlEncode, PercentEncodesAllButUnreserved)
{
    struct Case
    {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"AZaz09-._~", "AZaz09-._~"},
        {" ", "%20"},
        {"/", "%2F"},
        {"\xC3", "%C3"},
        {"caf\xC3\xA9 & co/?q=1+2", "caf%C3%A9%20%26%20co%2F%3Fq%3D1%2B2"},
        {"\x01\x7F\xFF%", "%01%7F%FF%25"},
    };
    for (const Case& c : cases)
    {
        char* out = URL_Encode(c.in);
        ASSERT_NE(out, nullptr) << c.in;
        EXPECT_STREQ(out, c.out);
        MemFree(out);
    }
    EXPECT_EQ(URL_Encode(""), nullptr);
    EXPECT_EQ(URL_Encode(nullptr), nullptr);
}

TEST(QuotesToSpaces, ReplacesEveryDoubleQuoteInPlace)
{
    char text[] = "say \"hi\" 'there' \"\"";
    EXPECT_EQ(String_QuotesToSpaces(text), text);
    EXPECT_STREQ(text, "say  hi  'there'   ");
    char empty[] = "";
    EXPECT_EQ(String_QuotesToSpaces(empty), empty);
    EXPECT_EQ(String_QuotesToSpaces(nullptr), nullptr);
}
