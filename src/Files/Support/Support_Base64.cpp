#include "Files/Support/Support_Base64.h"

#include "Platform/MemoryManager.h"

#include <array>
#include <cstring>

namespace
{
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint8_t kNotInAlphabet = 0xFF;

// Sextet of each byte value, kNotInAlphabet for bytes outside the alphabet.
// Indexed by the byte as unsigned, so bytes of 0x80 and above are covered.
constexpr std::array<uint8_t, 256> MakeDecodeTable()
{
    std::array<uint8_t, 256> t{};
    for (auto& v : t)
        v = kNotInAlphabet;
    for (int i = 0; i < 64; ++i)
        t[static_cast<uint8_t>(kAlphabet[i])] = static_cast<uint8_t>(i);
    return t;
}
constexpr std::array<uint8_t, 256> kDecode = MakeDecodeTable();

inline uint8_t Sextet(char c)
{
    return kDecode[static_cast<uint8_t>(c)];
}

// Number of leading alphabet characters of text, from start to the first
// "=", other character or the end.
int32_t AcceptedRun(const char* text)
{
    int32_t n = 0;
    while (Sextet(text[n]) != kNotInAlphabet)
        ++n;
    return n;
}
} // namespace

void Base64_Encode(const void* data, int32_t length, char* out)
{
    const auto* in = static_cast<const uint8_t*>(data);
    int32_t i = 0;
    for (; length - i >= 3; i += 3)
    {
        const uint8_t b0 = in[i], b1 = in[i + 1], b2 = in[i + 2];
        *out++ = kAlphabet[b0 >> 2];
        *out++ = kAlphabet[((b0 & 3) << 4) | (b1 >> 4)];
        *out++ = kAlphabet[((b1 & 15) << 2) | (b2 >> 6)];
        *out++ = kAlphabet[b2 & 63];
    }
    const int32_t left = length - i;
    if (left > 0)
    {
        const uint8_t b0 = in[i];
        const uint8_t b1 = left == 2 ? in[i + 1] : 0;
        *out++ = kAlphabet[b0 >> 2];
        *out++ = kAlphabet[((b0 & 3) << 4) | (b1 >> 4)];
        *out++ = left == 2 ? kAlphabet[(b1 & 15) << 2] : '=';
        *out++ = '=';
    }
    *out = '\0';
}

void Base64_Decode(const char* text, int32_t size, void* out, bool terminate)
{
    if (!text || !out || size <= 0)
        return;
    auto* dst = static_cast<uint8_t*>(out);
    // Positions are indices into out; last is the last writable one.
    const int32_t last = size - 1;
    int32_t pos = 0;
    // A byte that does not fit is dropped and the position stays, so a
    // later NUL lands right after the bytes that were written.
    auto put = [&](uint8_t byte, bool keepLastForNul)
    {
        if (keepLastForNul ? pos < last : pos <= last)
            dst[pos++] = byte;
    };

    const int32_t run = AcceptedRun(text);
    int32_t i = 0;
    for (; run - i >= 4 && pos <= last; i += 4)
    {
        const uint8_t s0 = Sextet(text[i]), s1 = Sextet(text[i + 1]);
        const uint8_t s2 = Sextet(text[i + 2]), s3 = Sextet(text[i + 3]);
        put(static_cast<uint8_t>((s0 << 2) | (s1 >> 4)), false);
        put(static_cast<uint8_t>((s1 << 4) | (s2 >> 2)), false);
        put(static_cast<uint8_t>((s2 << 6) | s3), false);
    }
    if (pos > last)
        return; // full: no partial group and no NUL fit
    const int32_t left = run - i;
    if (left >= 2)
    {
        const uint8_t s0 = Sextet(text[i]), s1 = Sextet(text[i + 1]);
        put(static_cast<uint8_t>((s0 << 2) | (s1 >> 4)), terminate);
        if (left == 3)
        {
            const uint8_t s2 = Sextet(text[i + 2]);
            put(static_cast<uint8_t>((s1 << 4) | (s2 >> 2)), terminate);
        }
    }
    // The NUL may take the last byte: that is the room a partial group
    // keeps free, and a caller that sized out as length + 1 gets its
    // terminator.
    if (terminate && pos <= last)
        dst[pos] = '\0';
}

int32_t Base64_DecodedLength(const char* text)
{
    if (!text || !*text)
        return -3;
    const size_t n = strlen(text);
    // Complete groups before the last one count three bytes each; the last
    // group, from its second character on, counts one byte per accepted
    // character.
    const size_t lastGroup = (n - 1) / 4 * 4;
    return static_cast<int32_t>(3 * ((n - 1) / 4)) + AcceptedRun(text + lastGroup + 1);
}

char* URL_Encode(const char* text)
{
    if (!text || !*text)
        return nullptr;
    static constexpr char kHex[] = "0123456789ABCDEF";
    const size_t n = strlen(text);
    char* result = static_cast<char*>(MemAllocNoClear(n * 3 + 1));
    if (!result)
        return nullptr;
    char* o = result;
    for (size_t i = 0; i < n; ++i)
    {
        const uint8_t c = static_cast<uint8_t>(text[i]);
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                          c == '-' || c == '.' || c == '_' || c == '~';
        if (keep)
        {
            *o++ = static_cast<char>(c);
            continue;
        }
        *o++ = '%';
        *o++ = kHex[c >> 4];
        *o++ = kHex[c & 15];
    }
    *o = '\0';
    return result;
}

char* String_QuotesToSpaces(char* text)
{
    if (!text)
        return nullptr;
    for (char* p = text; *p; ++p)
        if (*p == '"')
            *p = ' ';
    return text;
}
