// The options chunk in both layouts, its constants and the defaults.
#include "Files/Code/VM_TestSupport.h"
#include "Files/Option/Option_Main.h"
#include "Files/Runner/Runner_CommandLine.h"
#include "Files/Runner/Runner_GameFlags.h"

#include <gtest/gtest.h>

#include <vector>

using namespace vmtest;

namespace
{

// Joins the stored constants as name=value; in stored order, so one string comparison checks their
// number, their order and their text. A null pointer becomes "<null>", because building a
// std::string from null is undefined.
std::string Constants()
{
    std::string out;
    for (int32_t i = 0; i < g_Options.constantCount; ++i)
        out += std::string(g_Options.constantNames[i] ? g_Options.constantNames[i] : "<null>") + "=" +
               (g_Options.constantValues[i] ? g_Options.constantValues[i] : "<null>") + ";";
    return out;
}

} // namespace

TEST(Options, BothLayoutsReadTheSameSettings)
{
    // The source differs only in the layout word, so a field that one layout reads from the wrong
    // place fails under that layout's name.
    for (const char* layout : {"new", "old"})
    {
        SCOPED_TRACE(layout);
        // Starts each pass at a value other than 5, so the 5 checked below must come from this
        // load and not from the pass before.
        g_SleepMargin = 10;
        Game game(std::string("bytecode 17\noptions ") + layout +
                  "\noption 0 on\noption 4 off\noption 9 off\noption 21 on\noption 23 on\n"
                  "option 2 on\noption_value a 7\noption_value window_colour 0x123456\noption_value b 8\n"
                  "option_value c 9\noption_value e 5\noption_text \"dee\"\n"
                  "constant \"VersionMajor\" \"3\"\nconstant \"@@SleepMargin\" \"5\"\n"
                  "constant \"@@DrawColour\" \"0xFF0000\"\nconstant \"VersionMinor\" \"14\"\n"
                  "constant \"Other\" null\n");
        EXPECT_TRUE(g_Options.flags[0]);
        EXPECT_FALSE(g_Options.flags[4]);
        EXPECT_FALSE(g_bOptionCursorShown);
        EXPECT_FALSE(g_Options.flags[9]);
        EXPECT_TRUE(g_Options.flags[10]);
        EXPECT_TRUE(g_bOptionErrorsAlwaysAbort);
        EXPECT_TRUE(g_bOptionAudioEnabled);
        EXPECT_TRUE(g_Options.flags[23]);
        EXPECT_EQ(g_Options.valueA, 7);
        EXPECT_EQ(g_Options.windowColour, 0x123456);
        EXPECT_EQ(g_Options.valueB, 8);
        EXPECT_EQ(g_Options.valueC, 9);
        EXPECT_EQ(g_Options.optionE, 1); // read as 0 or 1
        EXPECT_STREQ(g_Options.textD, "dee");
        // The two settings leave the stored constants.
        EXPECT_EQ(g_SleepMargin, 5);
        // The text "0xFF0000" is parsed as hexadecimal: 0xFF * 65536 = 16711680.
        EXPECT_EQ(g_OptionDefaultDrawColour, 16711680u);
        // Five constants go in and three stay, in their order. One with a null value is still an
        // entry.
        EXPECT_EQ(Constants(), "VersionMajor=3;VersionMinor=14;Other=<null>;");
        // The version numbers are taken from constants that stay in the list, unlike the two
        // settings above.
        EXPECT_EQ(g_GameVersionMajor, 3);
        EXPECT_EQ(g_GameVersionMinor, 14);
    }
    // The load leaves its values in these globals, so they are put back by hand; later tests would
    // otherwise start with 5 and 0xFF0000.
    g_SleepMargin = 10;
    g_OptionDefaultDrawColour = 0xFFFFFFFFu;
}

TEST(Options, TheDrawColourConstantBecomesTheCurrentDrawColourToo)
{
    // Static, because the lambda below has no capture and could not name an ordinary local. It
    // keeps its content if the test is repeated, hence the clear.
    static std::vector<uint32_t> set;
    set.clear();
    const OptionGraphicsServices saved = g_OptionGraphics;
    g_OptionGraphics.setDrawColour = [](uint32_t colour) { set.push_back(colour); };
    {
        Game game("options new\nconstant \"@@DrawColour\" \"0377\"\n"); // octal 255: red
        // The leading 0 makes the text octal: 3 * 64 + 7 * 8 + 7 = 255. Comparing the whole vector
        // also demands exactly one call.
        EXPECT_EQ(set, (std::vector<uint32_t>{255u}));
    }
    set.clear();
    {
        Game game("options new\nconstant \"Other\" \"1\"\n"); // no draw colour: nothing is set
        EXPECT_TRUE(set.empty());
    }
    g_OptionGraphics = saved;
    g_OptionDefaultDrawColour = 0xFFFFFFFFu;
}

TEST(Options, DefaultsUnknownLayoutVersionsAndTheWindowSwitch)
{
    {
        Game game("room_order 0\n");
        EXPECT_TRUE(g_Options.flags[4]);
        EXPECT_TRUE(g_Options.flags[16]);
        EXPECT_FALSE(g_Options.flags[21]);
        EXPECT_EQ(g_Options.valueA, 100);
        EXPECT_EQ(g_Options.windowColour, 0xFFFFFF);
        // A value read from the chunk is reduced to 0 or 1, so 255 can only be the default.
        EXPECT_EQ(g_Options.optionE, 255);
        EXPECT_EQ(g_Options.constantCount, 0);
    }
    {
        // A later layout version is not read: the defaults stay.
        Game game("options new version=3\noption_value a 1\noption 21 on\n");
        EXPECT_EQ(g_Options.valueA, 100);
        EXPECT_FALSE(g_bOptionErrorsAlwaysAbort);
    }
    {
        // Starts false so that the load has to turn it on. With the window switch set as well,
        // option 0 ends up off although the source turns it on.
        g_bShowErrorDialog = false; // -noerrors
        g_bInAWindow = true;
        Game game("options new\noption 0 on\noption 27 on\noption 28 on\n");
        g_bInAWindow = false;
        EXPECT_TRUE(g_bShowErrorDialog);
        EXPECT_FALSE(g_Options.flags[0]);
        EXPECT_TRUE(g_bOptionIntegerCollisionBoxes);
        EXPECT_TRUE(g_bOptionFileSandboxOff);
    }
    // Option 23 exists from bytecode 5 on, and no reset touches it.
    g_Options.flags[23] = true;
    {
        // The flag is true before the load and the source does not name it, so a default written
        // by the load would show here.
        Game game("bytecode 4\noptions old\n");
        EXPECT_TRUE(g_Options.flags[23]);
    }
    // Starts the opposite way: if bytecode 4 did read option 23, the flag would now become true.
    g_Options.flags[23] = false;
    {
        Game game("bytecode 4\noptions old\noption 23 on\n");
        EXPECT_FALSE(g_Options.flags[23]);
    }
    g_bOptionFileSandboxOff = false;
    g_bOptionIntegerCollisionBoxes = false;
}

TEST(Options, FieldsPastTheChunkAreLoadErrors)
{
    // The first two cases overwrite one field of a well-formed chunk, the constant count and then
    // a string reference; the third replaces the chunk with one too short to hold the fields.
    const std::pair<std::string, std::string> cases[] = {
        {"options new\nconstant \"a\" \"b\"\nmalform poke OPTN 0x3c 1000\n",
         "Error on load\nOPTN: 1000 constants run past the end of the chunk\n"},
        {"options new\nconstant \"a\" \"b\"\nmalform poke OPTN 0x40 0x7ffffff0\n",
         "Error on load\nOPTN: a string reference lies outside the file\n"},
        {"chunk OPTN 05 00 00 00\n",
         "Error on load\nOPTN: the chunk is 4 bytes long, too short for its fields\n"},
    };
    for (const auto& [source, message] : cases)
    {
        SCOPED_TRACE(source);
        try
        {
            Game game(source);
            // Reached only when the load did not throw. It records the failure without leaving the
            // loop, so the other cases still run.
            ADD_FAILURE() << "loaded";
        }
        catch (const ZrTXSException& e)
        {
            EXPECT_EQ(std::string(e.Message()), message);
        }
        // The constructor threw, so no destructor of Game runs; what the broken load left must be
        // cleared before the next case.
        ResetProgramState();
    }
}
