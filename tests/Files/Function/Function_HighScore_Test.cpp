// The highscore table and its builtins: places and ties, the changed flag,
// "hiscore.dat" written, read back and refused, a file that cannot be
// written, and the layout of draw_highscore.
#include "Function_FileTestSupport.h"

#include "Files/Code/Code_Builtin.h"
#include "Files/Function/Function_HighScore.h"
#include "Files/Support/Support_HighScore.h"
#include "TestSupport/TestFileArea.h"
#include "TestSupport/TestLog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace fntest;

namespace
{

Value H(const char* name, std::initializer_list<Value> args = {})
{
    return FileCall(name, args);
}

// Built from the iterator range, so the zero bytes in the file's length and score fields stay in
// the string and can be compared.
std::string Bytes(const std::vector<uint8_t>& v)
{
    return std::string(v.begin(), v.end());
}

// The table is reached through free functions and outlives a test, so every test starts by
// resetting it. gtest builds a new fixture for each test, so area exists before SetUp runs.
class HighScores : public ::testing::Test
{
protected:
    void SetUp() override { HighScore_Init(); }
    std::string Path() const { return area.SaveArea() + "hiscore.dat"; }
    TestFileArea area;
};

} // namespace

TEST_F(HighScores, AScoreTakesTheFirstPlaceItBeatsStrictly)
{
    H("highscore_clear");
    EXPECT_EQ(H("highscore_name", {1}).Text(), "<nobody>");
    EXPECT_EQ(H("highscore_value", {10}).Real(), 0.0);
    // Clearing a table that is already empty does not mark it changed.
    EXPECT_FALSE(HighScore_Changed());

    H("highscore_add", {"first", 50});
    H("highscore_add", {"best", 70});
    // This ties with "first" at 50; a tie does not beat the earlier entry, so it lands below it in
    // place 3.
    H("highscore_add", {"second", 50});
    EXPECT_EQ(H("highscore_name", {1}).Text(), "best");
    EXPECT_EQ(H("highscore_name", {2}).Text(), "first");
    EXPECT_EQ(H("highscore_name", {3}).Text(), "second");
    EXPECT_EQ(H("highscore_value", {3}).Real(), 50.0);
    EXPECT_EQ(H("highscore_name", {4}).Text(), "<nobody>");
    EXPECT_TRUE(HighScore_Changed());
    // Outside the table: 0 and "".
    EXPECT_EQ(H("highscore_value", {0}).Real(), 0.0);
    EXPECT_EQ(H("highscore_name", {11}).Text(), "");

    // Fill the table; a score not above place 10 changes nothing.
    for (int i = 0; i < 10; ++i)
        H("highscore_add", {"p", 100 + i});
    // The scores 100 to 109 have pushed out 70, 50 and 50, leaving 100 in place 10. Saving resets
    // the changed flag, so the checks below show that a refused score does not set it again.
    ASSERT_TRUE(HighScore_Save());
    H("highscore_add", {"low", 100});
    EXPECT_FALSE(HighScore_Changed());
    EXPECT_EQ(H("highscore_value", {10}).Real(), 100.0);
    H("highscore_add", {"low", -5});
    EXPECT_FALSE(HighScore_Changed());
}

TEST_F(HighScores, TheFileHoldsPaddedNamesAndReadsBack)
{
    HighScore_Add("abc", 7);
    HighScore_Add("four", 5);
    const std::vector<uint8_t> bytes = HighScore_FileBytes();
    const std::string text = Bytes(bytes);
    // Stops the test here if the header and two 12-byte entries are not all there, since substr
    // throws when its start is past the end.
    ASSERT_GE(bytes.size(), 8u + 12u + 12u);
    EXPECT_EQ(text.substr(0, 4), "HISC");
    // The second field is the whole file's size, low byte first. The count of 3 is needed because
    // the literal begins with a zero byte.
    EXPECT_EQ(text.substr(4, 4), std::string(1, char(bytes.size())) + std::string("\0\0\0", 3));
    // An entry is the name's length, the name padded with 0xF0 to a multiple of four, then the
    // score: 4 + 4 + 4 = 12 bytes. "four" below needs no padding.
    EXPECT_EQ(text.substr(8, 12), std::string("\x03\0\0\0abc\xF0\x07\0\0\0", 12));
    EXPECT_EQ(text.substr(20, 12), std::string("\x04\0\0\0four\x05\0\0\0", 12));

    ASSERT_TRUE(HighScore_Save());
    EXPECT_EQ(TestFileArea::ReadFile(Path()), text);
    // Empties the table, so the names checked next can only come from the file.
    HighScore_Init();
    HighScore_Load();
    EXPECT_EQ(HighScore_GetName(1), "abc");
    EXPECT_EQ(HighScore_GetValue(2), 5);
    EXPECT_EQ(HighScore_GetName(3), "<nobody>");
    EXPECT_FALSE(HighScore_Changed());
    // Nothing changed since: nothing is written.
    std::filesystem::remove(Path());
    EXPECT_TRUE(HighScore_Save());
    EXPECT_FALSE(TestFileArea::Exists(Path()));
}

TEST_F(HighScores, DamagedFilesLoadNothingOrStopAtTheBadEntry)
{
    HighScore_Add("kept", 9);
    const std::string good = Bytes(HighScore_FileBytes());
    struct Case
    {
        std::string bytes;
        std::string firstName;
    };
    std::string longName = good;
    longName.replace(8, 4, std::string("\x01\x01\0\0", 4)); // 257 bytes
    std::string shortLength = good;
    shortLength[4] = char(good.size() + 1);
    std::string secondTooLong = good;
    // "kept" fills its four bytes, so the first entry covers bytes 8 to 19 and the second one's
    // length starts at 20.
    secondTooLong.replace(20, 4, std::string("\xFF\0\0\0", 4));
    const std::vector<Case> cases = {
        {"HISX" + good.substr(4), "<nobody>"}, // wrong magic
        {shortLength, "<nobody>"},             // claims more than there is
        {longName, "<nobody>"},                // stops at the first entry
        {secondTooLong, "kept"},               // the first entry read, then stop
        {"HIS", "<nobody>"},
    };
    for (const Case& c : cases)
    {
        TestFileArea::WriteFile(Path(), c.bytes);
        // Without this reset, a name loaded by an earlier case could satisfy a later one.
        HighScore_Init();
        HighScore_Load();
        EXPECT_EQ(HighScore_GetName(1), c.firstName);
        EXPECT_EQ(HighScore_GetName(2), "<nobody>");
    }
}

TEST_F(HighScores, AFileThatCannotBeWrittenKeepsTheTableMarkedChanged)
{
    HighScore_Add("winner", 3);
    std::filesystem::create_directories(Path()); // a directory where the file belongs
    {
        MainLogCapture log;
        EXPECT_FALSE(HighScore_Save());
        EXPECT_NE(log.Text().find("HighScore_Save: hiscore.dat could not be written"), std::string::npos);
    }
    EXPECT_TRUE(HighScore_Changed());
    std::filesystem::remove(Path());
    // The flag is still set, so this call really writes; with it cleared, Save would return true
    // without writing and the load below would not find "winner".
    EXPECT_TRUE(HighScore_Save());
    EXPECT_FALSE(HighScore_Changed());
    HighScore_Init();
    HighScore_Load();
    EXPECT_EQ(HighScore_GetName(1), "winner");
}

TEST_F(HighScores, DrawLaysNamesOutOnTheLeftAndScoresRightAligned)
{
    HighScore_Add("ann", 1200);
    struct Drawn
    {
        std::string text;
        int32_t x, y;
    };
    std::vector<Drawn> drawn;
    // The callbacks capture nothing and reach the vector through the user pointer. Text is
    // measured at 8 units a character, so widths are predictable.
    HighScoreTextSink sink{[](void* user, const char* text, int32_t x, int32_t y) {
                               static_cast<std::vector<Drawn>*>(user)->push_back({text, x, y});
                           },
                           [](void*, const char* text) { return int32_t(strlen(text)) * 8; }, &drawn};
    HighScore_Draw(10, 20, 200, 125, sink);
    // Ten places give a name and then a score each, so even indices are names and odd ones scores.
    ASSERT_EQ(drawn.size(), 20u);
    EXPECT_EQ(drawn[0].text, "ann");
    EXPECT_EQ(drawn[0].x, 10);
    EXPECT_EQ(drawn[0].y, 20);
    EXPECT_EQ(drawn[1].text, "1200");
    // "1200" measures 4 * 8 = 32, so it starts at 168 to end at the right edge, 200.
    EXPECT_EQ(drawn[1].x, 200 - 32);
    EXPECT_EQ(drawn[3].text, "0");
    EXPECT_EQ(drawn[3].y, 30); // (125 - 20) / 10 = 10 per place
    // The row height 10.5 is cut to 10, so the last place is at 20 + 9 * 10 = 110.
    EXPECT_EQ(drawn[19].y, 110);
}
