/*
 * Reads, writes, measures, compares and searches UTF-8 text. The forward walks go through
 * DecodeAt, which yields a code point and the bytes it took, so lengths, comparisons and searches
 * agree on where a character starts. UTF8_CutLength and UTF8_FindLastOf, which step backwards, go
 * by the continuation-byte pattern instead. Nothing is allocated or kept between calls, and a
 * search result points into the caller's text.
 */
#include "Files/Support/Support_UTF8.h"

#include <cctype>
#include <cstring>

namespace
{

inline int LeadLength(uint8_t b0)
{
    if (b0 < 0x80)
        return 1;
    // Has to come before the 0x20 test, since 0xF0 to 0xF7 have that bit set too and would be
    // taken as three bytes.
    if ((b0 & 0xF8) == 0xF0)
        return 4;
    if (b0 & 0x20)
        return 3;
    return 2;
}

// Decodes the character at p and tells how many bytes it takes. A character
// cut off by the terminator stops at the terminator; missing bytes count as 0.
inline uint32_t DecodeAt(const uint8_t* p, int* consumed)
{
    const uint8_t b0 = p[0];
    const int length = LeadLength(b0);
    if (length == 1)
    {
        *consumed = 1;
        return b0;
    }
    uint32_t b[4] = {b0, 0, 0, 0};
    int n = 1;
    // Stopping at the terminator keeps the walk inside the text: E2 followed by NUL has length 3
    // but leaves n at 1, so the next read lands on the terminator.
    while (n < length && p[n] != 0)
    {
        b[n] = p[n];
        ++n;
    }
    *consumed = n;
    switch (length)
    {
    case 2:
        return ((b[0] << 6) & 0x7FF) | (b[1] & 0x3F);
    case 3:
        // Each mask drops the marker bits that the shift carried up. E2 82 AC gives 0x2000 | 0x080
        // | 0x2C = 0x20AC.
        return ((b[0] << 12) & 0xFFFF) | ((b[1] << 6) & 0xFFF) | (b[2] & 0x3F);
    default:
        return ((b[0] << 18) & 0x1FFFFF) | ((b[1] << 12) & 0x3FFFF) | ((b[2] << 6) & 0xFFF) | (b[3] & 0x3F);
    }
}

// tolower() is only defined for values of unsigned char; larger code points
// have no single-byte case and stay as they are.
inline int FoldCase(uint32_t cp)
{
    return cp < 256 ? tolower(int(cp)) : int(cp);
}

template <bool NoCase> int CompareChars(const uint8_t* a, const uint8_t* b, int n)
{
    for (int i = 0; i < n; ++i)
    {
        int na, nb;
        const uint32_t ca = DecodeAt(a, &na);
        const uint32_t cb = DecodeAt(b, &nb);
        const bool differ = NoCase ? FoldCase(ca) != FoldCase(cb) : ca != cb;
        // The test for 0 ends the walk when both texts finish together; without it a large n would
        // read past the terminators.
        if (differ || ca == 0 || cb == 0)
            return int(ca) - int(cb);
        a += na;
        b += nb;
    }
    return 0;
}

} // namespace

// At the terminator this returns 0 and still advances one byte, so a loop must test the byte
// before it calls.
uint32_t UTF8_DecodeNext(const uint8_t** cursor)
{
    int n;
    const uint32_t cp = DecodeAt(*cursor, &n);
    *cursor += n;
    return cp;
}

uint32_t UTF8_Decode(const uint8_t* p)
{
    int n;
    return DecodeAt(p, &n);
}

// The buffer needs UTF8_EncodedLength(cp) bytes of room, four at most; nothing here checks it.
void UTF8_EncodeNext(uint8_t** cursor, uint32_t cp)
{
    uint8_t* p = *cursor;
    if (cp < 0x80)
    {
        *p++ = uint8_t(cp);
    }
    else if (cp < 0x800)
    {
        *p++ = uint8_t(0xC0 | (cp >> 6));
        *p++ = uint8_t(0x80 | (cp & 0x3F));
    }
    else if (cp >= 0x10000)
    {
        *p++ = uint8_t(0xF0 | ((cp >> 18) & 7));
        *p++ = uint8_t(0x80 | ((cp >> 12) & 0x3F));
        *p++ = uint8_t(0x80 | ((cp >> 6) & 0x3F));
        *p++ = uint8_t(0x80 | (cp & 0x3F));
    }
    else
    {
        *p++ = uint8_t(0xE0 | ((cp >> 12) & 0xF));
        *p++ = uint8_t(0x80 | ((cp >> 6) & 0x3F));
        *p++ = uint8_t(0x80 | (cp & 0x3F));
    }
    *cursor = p;
}

int UTF8_EncodedLength(uint32_t cp)
{
    if (cp < 0x80)
        return 1;
    if (cp < 0x800)
        return 2;
    if (cp < 0x10000)
        return 3;
    return 4;
}

size_t UTF8_CutLength(const uint8_t* text, size_t limit)
{
    size_t cut = limit;
    // Reads text[limit] itself, the first byte left out. For 61 C3 A9 and limit 2 that byte is A9,
    // so cut drops to 1, where C3 ends the loop.
    while (cut > 0 && (text[cut] & 0xC0) == 0x80)
        --cut;
    return cut;
}

int UTF8_Length(const uint8_t* s)
{
    int count = 0;
    while (*s != 0)
    {
        int n;
        DecodeAt(s, &n);
        s += n;
        ++count;
    }
    return count;
}

int UTF8_Compare(const uint8_t* a, const uint8_t* b)
{
    for (;;)
    {
        int na, nb;
        const uint32_t ca = DecodeAt(a, &na);
        const uint32_t cb = DecodeAt(b, &nb);
        if (ca != cb || ca == 0 || cb == 0)
            return int(ca) - int(cb);
        a += na;
        b += nb;
    }
}

int UTF8_CompareNoCase(const uint8_t* a, const uint8_t* b)
{
    for (;;)
    {
        int na, nb;
        const uint32_t ca = DecodeAt(a, &na);
        const uint32_t cb = DecodeAt(b, &nb);
        if (FoldCase(ca) != FoldCase(cb) || ca == 0 || cb == 0)
            return int(ca) - int(cb);
        a += na;
        b += nb;
    }
}

int UTF8_CompareN(const uint8_t* a, const uint8_t* b, int n)
{
    if (n < 0)
        n = 1;
    return CompareChars<false>(a, b, n);
}

const uint8_t* UTF8_Find(const uint8_t* haystack, const uint8_t* needle)
{
    const int needleLength = UTF8_Length(needle);
    for (const uint8_t* p = haystack; *p != 0;)
    {
        // The needle's length is counted in characters, and a haystack that ends early differs at
        // its terminator, so the comparison stays inside both texts.
        if (CompareChars<false>(p, needle, needleLength) == 0)
            return p;
        int n;
        DecodeAt(p, &n);
        p += n;
    }
    return nullptr;
}

const uint8_t* UTF8_FindLastOf(const uint8_t* s, int c1, int c2)
{
    const int k1 = static_cast<int8_t>(c1);
    const int k2 = static_cast<int8_t>(c2);
    const uint8_t* p = s + strlen(reinterpret_cast<const char*>(s));
    for (;;)
    {
        const int cp = int(UTF8_Decode(p));
        if (cp == k1 || cp == k2)
            return p;
        // Checked before stepping back, so p never goes below s; an empty text ends here at once.
        if (p == s)
            return nullptr;
        --p;
        while (p > s && (*p & 0xC0) == 0x80)
            --p;
    }
}
