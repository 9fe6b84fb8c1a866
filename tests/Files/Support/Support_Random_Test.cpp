/*
 * Checks a random generator against fixed reference numbers, and an error hook that logs, keeps
 * and counts messages. The generator's whole state is the global g_RandomState: 16 words, an index
 * and the seed. Most tests set a seed, copy that struct, draw, then put the copy back to replay
 * the same draws through another function. The RandomTest fixture saves and restores the state
 * around each test. The hook test stands outside the fixture and swaps the global log for a
 * capturing one while it runs.
 */
#include "Files/Support/Support_Random.h"

#include "Files/Support/Support_Console.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

namespace
{
// Taken during static initialisation, before any test draws: the generator
// must already hold the state of seed 0 then.
const RandomState kStateBeforeMain = g_RandomState;

// Restores the generator after each test, so tests do not depend on order.
class RandomTest : public testing::Test
{
protected:
    void SetUp() override { saved = g_RandomState; }
    // The framework runs this also when an ASSERT ends a test early, so a failure does not leak
    // state into the next test.
    void TearDown() override { g_RandomState = saved; }
    RandomState saved;
};

// The 16 words of seed 0: x(k+1) = ((x(k) * 214013 + 2531011) mod 2^32) >> 16
// from x(0) = 0, worked out independently of the code under test.
constexpr uint32_t kSeed0Words[16] = {38,   162,   567,   1890,  6210, 20317, 849, 2811,
                                      9218, 30140, 32927, 42028, 6212, 20324, 872, 2886};

// First draws of three seeds, from an independent reference computation of
// the generator (and its 40th draw, after which the index is back at 8).
struct SeedCase
{
    uint32_t seed;
    uint32_t first[8];
    uint32_t fortieth;
};
constexpr SeedCase kSeedCases[] = {
    {0u,
     {0xcf0c5fec, 0xe6e40fce, 0x4d8d590e, 0xee447205, 0x8ca676e8, 0x53ea9f82, 0x77e5a50e, 0xa138bb3d},
     0x12275446},
    {12345u,
     {0x9f2e1bc8, 0xea6d9b00, 0x3610b680, 0x57740f7f, 0x855f164b, 0x7c933449, 0xb6eed111, 0xec909511},
     0x918f3923},
    {0xFFFFFFFFu,
     {0x012963b2, 0xd56008e0, 0xa3ed13c4, 0xc68d1b96, 0x0df8cfa6, 0x81a730e8, 0x1a0d6bee, 0x4dc5de40},
     0x46f9ac9f},
};
} // namespace

TEST_F(RandomTest, SeededWithZeroBeforeMain)
{
    // The copy is checked and not the live state, which draws may have moved by now.
    // Initialisation order across source files is not fixed, so the copy is reliable only if
    // g_RandomState has its values before dynamic initialisation starts.
    EXPECT_EQ(kStateBeforeMain.seed, 0u);
    EXPECT_EQ(kStateBeforeMain.index, 0u);
    for (int k = 0; k < 16; ++k)
        EXPECT_EQ(kStateBeforeMain.state[k], kSeed0Words[k]) << "word " << k;
}

TEST_F(RandomTest, SetSeedFillsWordsAndResetsIndex)
{
    // Two draws move the index from 0 to 14 and disturb the words, so the checks below show that
    // seeding puts everything back.
    Random_Next();
    Random_Next();
    EXPECT_EQ(Random_SetSeed(0), 0u);
    EXPECT_EQ(g_RandomState.seed, 0u);
    EXPECT_EQ(g_RandomState.index, 0u);
    for (int k = 0; k < 16; ++k)
        EXPECT_EQ(g_RandomState.state[k], kSeed0Words[k]) << "word " << k;

    EXPECT_EQ(Random_SetSeed(0xDEADBEEF), 0xDEADBEEFu);
    EXPECT_EQ(g_RandomState.seed, 0xDEADBEEFu);
    // Seeding keeps the upper half of a 32-bit product in each word, which leaves the top 16 bits
    // at 0.
    for (uint32_t w : g_RandomState.state)
        EXPECT_LE(w, 0xFFFFu) << "each word holds at most 16 significant bits";
}

TEST_F(RandomTest, SequencesMatchReference)
{
    for (const SeedCase& c : kSeedCases)
    {
        Random_SetSeed(c.seed);
        for (int k = 0; k < 8; ++k)
            EXPECT_EQ(Random_Next(), c.first[k]) << "seed " << c.seed << " draw " << k;
        // The first 8 draws are compared one by one; the next 32 only bring the generator to its
        // 40th draw.
        uint32_t last = 0;
        for (int k = 8; k < 40; ++k)
            last = Random_Next();
        EXPECT_EQ(last, c.fortieth) << "seed " << c.seed;
        // The index starts at 0 and wraps below it to 15, so 40 draws end at -40 mod 16 = 8.
        EXPECT_EQ(g_RandomState.index, 8u) << "the index moves down by one per draw";
    }
}

TEST_F(RandomTest, RestoringSavedWordsResumesSequence)
{
    Random_SetSeed(777);
    // After 23 draws the index is 9, so the copy is taken in the middle of a round and not at a
    // fresh start.
    for (int k = 0; k < 23; ++k)
        Random_Next();
    uint32_t words[18];
    // The state is copied as raw bytes, so an added field or padding must stop the build here.
    static_assert(sizeof(RandomState) == sizeof words);
    std::memcpy(words, &g_RandomState, sizeof words);

    uint32_t expected[50];
    for (uint32_t& v : expected)
        v = Random_Next();

    Random_SetSeed(1); // disturb everything
    Random_Next();
    std::memcpy(&g_RandomState, words, sizeof words);
    // The seed is one of the 18 copied words and returns with them.
    EXPECT_EQ(g_RandomState.seed, 777u);
    for (int k = 0; k < 50; ++k)
        EXPECT_EQ(Random_Next(), expected[k]) << "draw " << k;
}

TEST_F(RandomTest, OutOfRangeRestoredIndexStaysInsideState)
{
    // A damaged recording may hold any index; it must not reach past the
    // 16 words. Index 16 + 5 draws like index 5.
    Random_SetSeed(4242);
    // Both draws start from the same words and differ only in the index: 21 mod 16 is 5, so the
    // results must agree and both leave index 4.
    g_RandomState.index = 5;
    const RandomState start = g_RandomState;
    const uint32_t expected = Random_Next();
    g_RandomState = start;
    g_RandomState.index = 16 + 5;
    EXPECT_EQ(Random_Next(), expected);
    EXPECT_EQ(g_RandomState.index, 4u);

    // For the largest index only the range is checked, not the value drawn.
    g_RandomState.index = 0xFFFFFFFFu;
    Random_Next();
    EXPECT_LT(g_RandomState.index, 16u);
}

TEST_F(RandomTest, DerivedDrawsFollowRandomNext)
{
    // Each derived draw consumes exactly one Random_Next and is computed
    // from it; replaying the same state gives the raw values to check with.
    struct Case
    {
        int32_t n;
        // The size of n without its sign. It is unsigned because the size of INT32_MIN,
        // 2147483648, does not fit an int32_t.
        uint32_t modulus;
    };
    const Case cases[] = {{6, 6},
                          {-6, 6},
                          {1, 1},
                          {-1, 1},
                          {1000003, 1000003},
                          {INT32_MIN, 0x80000000u},
                          {INT32_MAX, 0x7FFFFFFFu}};
    for (const Case& c : cases)
    {
        Random_SetSeed(99);
        const RandomState start = g_RandomState;
        uint32_t raw[64];
        for (uint32_t& v : raw)
            v = Random_Next();
        // Going back to the start lets Random_Int use the same 64 raw values. A draw too many or
        // too few would shift the comparisons that follow.
        g_RandomState = start;
        for (uint32_t v : raw)
        {
            const uint32_t r = Random_Int(c.n);
            EXPECT_EQ(r, v % c.modulus) << "n " << c.n;
            EXPECT_LT(r, c.modulus);
        }
    }

    Random_SetSeed(5);
    const RandomState start = g_RandomState;
    uint32_t raw[64];
    for (uint32_t& v : raw)
        v = Random_Next();
    g_RandomState = start;
    for (uint32_t v : raw)
        EXPECT_EQ(Random_Next31(), v & 0x7FFFFFFFu);
    g_RandomState = start;
    // Dividing by 2^32 keeps the result below 1, and a 32-bit value over a power of two is exact
    // in a double, so comparing for equality is sound.
    for (uint32_t v : raw)
        EXPECT_EQ(Random_Real(1.0), v / 4294967296.0);
}

TEST_F(RandomTest, IntOfNegativeMatchesPositive)
{
    Random_SetSeed(31337);
    const RandomState start = g_RandomState;
    uint32_t positive[200];
    for (uint32_t& v : positive)
        v = Random_Int(6);
    g_RandomState = start;
    bool seen[6] = {};
    for (uint32_t v : positive)
    {
        EXPECT_EQ(Random_Int(-6), v);
        // This one must stop the test, because v is the index into seen on the next line.
        ASSERT_LT(v, 6u);
        seen[v] = true;
    }
    // The seed is fixed, so this gives the same answer on every run and does not depend on luck.
    for (int k = 0; k < 6; ++k)
        EXPECT_TRUE(seen[k]) << "value " << k << " never drawn in 200 draws";
}

TEST_F(RandomTest, IntOfZeroGivesZeroWithoutDrawing)
{
    Random_SetSeed(8);
    const RandomState before = g_RandomState;
    // A modulus of 0 has no result, so 0 is returned early. Comparing the whole struct proves that
    // neither the words nor the index moved.
    EXPECT_EQ(Random_Int(0), 0u);
    EXPECT_EQ(std::memcmp(&before, &g_RandomState, sizeof before), 0);
}

TEST_F(RandomTest, RealRanges)
{
    Random_SetSeed(2024);
    for (int k = 0; k < 1000; ++k)
    {
        EXPECT_EQ(Random_Real(0.0), 0.0);
        const double up = Random_Real(10.0);
        EXPECT_GE(up, 0.0);
        EXPECT_LT(up, 10.0);
        // A negative limit mirrors the range: the fraction can be 0 but never 1, so 0 is possible
        // and -3.5 is not.
        const double down = Random_Real(-3.5);
        EXPECT_GT(down, -3.5);
        EXPECT_LE(down, 0.0);
    }
}

TEST(SpineErrorHook, LogsKeepsAndCounts)
{
    // The hook writes to g_pMainLog, so a local console takes its place to catch the line.
    TErrStreamConsole capture;
    tagIConsole* const mainLog = g_pMainLog;
    g_pMainLog = &capture;
    // The counter is global and may have grown already, so the checks are relative to this value.
    const int countBefore = g_SpineErrorCount;

    // The message holds a format mark on purpose: it must come out as plain text and not be
    // expanded.
    SpineErrorHook("atlas page missing %s");
    EXPECT_STREQ(capture.Text(), "Spine Error:atlas page missing %s\n");
    EXPECT_STREQ(g_SpineErrorBuffer, "atlas page missing %s");
    EXPECT_EQ(g_SpineErrorCount, countBefore + 1);

    // A text longer than the buffer is kept cut to fit, terminated.
    const std::string longText(3000, 'x');
    SpineErrorHook(longText.c_str());
    EXPECT_EQ(std::string(g_SpineErrorBuffer), longText.substr(0, kSpineErrorBufferSize - 1));
    EXPECT_EQ(g_SpineErrorCount, countBefore + 2);

    // A short text after a long one shows that nothing of the old text remains visible.
    SpineErrorHook("short");
    EXPECT_STREQ(g_SpineErrorBuffer, "short");
    EXPECT_EQ(g_SpineErrorCount, countBefore + 3);

    // The capture is a local object, so the global must stop pointing at it before the test
    // returns.
    g_pMainLog = mainLog;
}
