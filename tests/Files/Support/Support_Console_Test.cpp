/*
 * Exercises the console that collects formatted text in a growing buffer, the one that discards
 * it, and the helper that writes a whole line to a console. A single Output call keeps at most
 * 16383 characters, so the tests feed long text in chunks, while Console_OutputLine has to split
 * it itself.
 */
#include "Files/Support/Support_Console.h"

#include <gtest/gtest.h>

#include <string>

TEST(ErrStreamConsole, StartsEmptyAndAppends)
{
    TErrStreamConsole c;
    EXPECT_EQ(c.Capacity(), 102400);
    EXPECT_STREQ(c.Text(), "");
    c.Output("line %d\n", 1);
    c.Output("%s", "two");
    EXPECT_STREQ(c.Text(), "line 1\ntwo");
    c.Clear();
    c.Output("x");
    EXPECT_STREQ(c.Text(), "x");
}

TEST(ErrStreamConsole, GrowsOnlyWhenTextReachesCapacityLessTwo)
{
    struct Case
    {
        int fill;   // bytes already in the stream
        int append; // bytes appended
        bool grows;
    };
    const int cap = 102400;
    // The stream grows once its length reaches capacity less two: 1000 + 101398 = 102398 grows,
    // and one byte less does not.
    const Case cases[] = {
        {1000, cap - 1000 - 2, true},
        {1000, cap - 1000 - 3, false},
        {0, cap - 2, true},
        {0, cap - 3, false},
    };
    for (const Case& k : cases)
    {
        TErrStreamConsole c;
        // Pieces are cut at 16383 characters, so fill in chunks.
        for (int left = k.fill; left > 0; left -= 10000)
            c.Output("%s", std::string(std::min(left, 10000), 'a').c_str());
        for (int left = k.append; left > 0; left -= 10000)
        {
            int n = std::min(left, 10000);
            int before = c.Capacity();
            c.Output("%s", std::string(n, 'b').c_str());
            if (left - n > 0)
                EXPECT_EQ(c.Capacity(), before) << "grew early";
            else if (k.grows)
                EXPECT_EQ(c.Capacity(), cap + n + 1024) << k.fill << "+" << k.append;
            else
                EXPECT_EQ(c.Capacity(), cap) << k.fill << "+" << k.append;
        }
        EXPECT_EQ(std::string(c.Text()).size(), size_t(k.fill + k.append));
    }
}

TEST(ErrStreamConsole, CutsPiecesLongerThanScratch)
{
    TErrStreamConsole c;
    c.Output("%s", std::string(20000, 'z').c_str());
    EXPECT_EQ(std::string(c.Text()).size(), 16383u);
}

TEST(DummyConsole, DiscardsOutput)
{
    DummyConsole d;
    // Discarded output reports 0, yet the console still counts as available.
    EXPECT_EQ(d.Output("%s %d", "ignored", 42), 0);
    EXPECT_TRUE(d.IsAvailable());
}

// A line of any length arrives whole, with one line break after it, however
// the console's bounded buffer makes it go out in pieces.
TEST(ConsoleLine, LinesOfAnyLengthArriveWholeWithOneBreak)
{
    for (size_t length : {size_t(0), size_t(1024), size_t(1025), size_t(1023 * 3), size_t(20000)})
    {
        TErrStreamConsole c;
        std::string text(length, 'x');
        // Varying every seventh character makes a lost, repeated or swapped piece visible, which a
        // run of equal letters would show only by its length.
        for (size_t i = 0; i < length; i += 7)
            text[i] = char('a' + i % 26);
        Console_OutputLine(&c, text.c_str());
        EXPECT_EQ(std::string(c.Text()), text + "\n") << length;
    }
}
