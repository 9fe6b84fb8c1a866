#include "Files/Support/Support_Random.h"

#include "Files/Support/Support_Console.h"

#include <cstring>

namespace
{
// Fills the words from the seed with the linear congruential sequence; each
// word keeps the top 16 bits of the 32-bit step. constexpr so that the
// state of seed 0 is built at compile time: the generator is then valid
// before any dynamic initialiser of another file can draw from it.
constexpr RandomState SeededState(uint32_t seed)
{
    RandomState s{};
    s.seed = seed;
    uint32_t x = seed;
    for (uint32_t& word : s.state)
    {
        x = x * 214013u + 2531011u;
        x >>= 16;
        word = x;
    }
    s.index = 0;
    return s;
}
} // namespace

constinit RandomState g_RandomState = SeededState(0);

char g_SpineErrorBuffer[kSpineErrorBufferSize];
int g_SpineErrorCount = 0;

uint32_t Random_SetSeed(uint32_t seed)
{
    g_RandomState = SeededState(seed);
    return seed;
}

uint32_t Random_Next()
{
    uint32_t* S = g_RandomState.state;
    // The index may come from a restored input recording; keep it in range.
    uint32_t i = g_RandomState.index & 15u;

    uint32_t a = S[i];
    uint32_t c = S[(i + 13) & 15u];
    const uint32_t b = a ^ c ^ (a << 16) ^ (c << 15);
    c = S[(i + 9) & 15u];
    c ^= c >> 11;
    a = b ^ c;
    S[i] = a;
    const uint32_t d = a ^ ((a << 5) & 0xDA442D20u);
    i = (i + 15) & 15u;
    a = S[i];
    S[i] = a ^ b ^ d ^ (a << 2) ^ (b << 18) ^ (c << 28);
    g_RandomState.index = i;
    return S[i];
}

uint32_t Random_Next31()
{
    return Random_Next() & 0x7FFFFFFFu;
}

double Random_Real(double n)
{
    // 2^-32 times a 32-bit value is below 1 and exact in a double, so the
    // product never reaches n.
    return static_cast<double>(Random_Next()) * (1.0 / 4294967296.0) * n;
}

uint32_t Random_Int(int32_t n)
{
    if (n == 0)
        return 0;
    // |n| in unsigned arithmetic, so that INT32_MIN gives 2^31.
    const uint32_t m = n < 0 ? 0u - static_cast<uint32_t>(n) : static_cast<uint32_t>(n);
    return Random_Next() % m;
}

void SpineErrorLog(const char* text)
{
    g_pMainLog->Output("Spine Error:%s\n", text != nullptr ? text : "");
}

void SpineErrorHook(const char* text)
{
    if (!text)
        text = "";
    SpineErrorLog(text);
    const size_t n = strnlen(text, kSpineErrorBufferSize - 1);
    memcpy(g_SpineErrorBuffer, text, n);
    g_SpineErrorBuffer[n] = '\0';
    ++g_SpineErrorCount;
}
