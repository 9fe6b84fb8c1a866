// Controller mappings: the parser against the forms a mapping line takes
// and what a line cannot apply, the public mapping database, the text a
// mapping prints as, and where the list takes its lines from.
#include "Files/IO/IO_GamepadMapping.h"
#include "TestSupport/TestFileArea.h"
#include "TestSupport/TestLog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace
{

struct MappingDeleter
{
    void operator()(GamepadMapping* m) const { Gamepad_FreeMapping(m); }
};
using Mapping = std::unique_ptr<GamepadMapping, MappingDeleter>;

Mapping Parse(const std::string& text)
{
    return Mapping(Gamepad_ParseMapping(text.c_str()));
}

class GamepadMappings : public ::testing::Test
{
protected:
    void SetUp() override { Gamepad_FreeMappings(); }
    void TearDown() override { Gamepad_FreeMappings(); }
};

std::string Database()
{
    std::ifstream in(std::string(TALVEXION_SOURCE_DIR) + "/tests/Files/IO/controller-mappings/gamecontrollerdb.txt");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
    {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty() && line[0] != '#')
            lines.push_back(line);
    }
    return lines;
}

// target -> "kind index mask" of every binding, for comparing two records.
std::map<std::string, std::string> Bindings(const GamepadMapping& m)
{
    std::map<std::string, std::string> out;
    for (int32_t t = 0; t < GP_TARGET_COUNT; ++t)
    {
        const GamepadBinding& b = m.bindings[t];
        if (b.kind != GP_BIND_NONE)
            out[Gamepad_TargetName(t)] =
                std::to_string(b.kind) + " " + std::to_string(b.index) + " " + std::to_string(b.hatMask);
    }
    return out;
}

const uint8_t kXboxGuid[16] = {0x03, 0, 0, 0, 0x5e, 0x04, 0, 0, 0x8e, 0x02, 0, 0, 0x10, 0x01, 0, 0};

} // namespace

TEST_F(GamepadMappings, ParsesEveryBindingFormWithItsModifiers)
{
    const Mapping m = Parse("0300aa,Pad Name,a:b0,b:b12,leftx:a0,lefty:a1~,lefttrigger:+a2,righttrigger:-a5,"
                            "dpup:h0.1,dpleft:h3.8,guide:,platform:Linux,");
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->guid, "0300aa");
    EXPECT_STREQ(m->name, "Pad Name");
    EXPECT_EQ(m->platform, GAMEPAD_PLATFORM_LINUX);
    EXPECT_FALSE(m->inList);
    struct Case
    {
        int32_t target, kind, index, mask, modifiers;
    };
    const Case cases[] = {
        {GP_A, GP_BIND_BUTTON, 0, -1, 0},
        {GP_B, GP_BIND_BUTTON, 12, -1, 0},
        {GP_LEFTX, GP_BIND_AXIS, 0, -1, 0},
        {GP_LEFTY, GP_BIND_AXIS, 1, -1, GP_MOD_INVERTED},
        {GP_LEFTTRIGGER, GP_BIND_AXIS, 2, -1, GP_MOD_POSITIVE},
        {GP_RIGHTTRIGGER, GP_BIND_AXIS, 5, -1, GP_MOD_NEGATIVE},
        {GP_DPUP, GP_BIND_HAT, 0, 1, 0},
        {GP_DPLEFT, GP_BIND_HAT, 3, 8, 0},
        {GP_GUIDE, GP_BIND_NONE, -1, -1, 0}, // an empty value binds nothing
        {GP_BACK, GP_BIND_NONE, -1, -1, 0},
    };
    for (const Case& c : cases)
    {
        const GamepadBinding& b = m->bindings[c.target];
        EXPECT_EQ(b.kind, c.kind) << Gamepad_TargetName(c.target);
        EXPECT_EQ(b.index, c.index) << Gamepad_TargetName(c.target);
        EXPECT_EQ(b.hatMask, c.mask) << Gamepad_TargetName(c.target);
        EXPECT_EQ(b.modifiers, c.modifiers) << Gamepad_TargetName(c.target);
    }
}

TEST_F(GamepadMappings, PlatformsKeysInAnyCaseAndLaterFieldsWin)
{
    struct Case
    {
        const char* platform;
        int32_t expected;
    };
    for (const Case& c : {Case{"Windows", 0}, Case{"Mac OS X", 1}, Case{"LINUX", 6}, Case{"android", 4},
                          Case{"iOS", 0}})
    {
        const Mapping m = Parse(std::string("g,n,platform:") + c.platform);
        ASSERT_NE(m, nullptr) << c.platform;
        EXPECT_EQ(m->platform, c.expected) << c.platform;
    }
    const Mapping m = Parse("g,n,A:b1,a:b2,LeftX:a3,platform:linux");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->bindings[GP_A].index, 2);
    EXPECT_EQ(m->bindings[GP_LEFTX].index, 3);
    // Without a platform field a line is this platform's.
    EXPECT_EQ(Parse("g,n,a:b0")->platform, GAMEPAD_PLATFORM_LINUX);
}

TEST_F(GamepadMappings, OnlyLinesWithoutTwoCommasAreRefused)
{
    MainLogCapture log;
    for (const char* line : {"0300,only one comma", "nocommas", ""})
        EXPECT_EQ(Parse(line), nullptr) << line;
    EXPECT_FALSE(Gamepad_AddMappingString("0300,only one comma"));
    EXPECT_NE(log.Text().find("Unable to parse mapping string - 0300,only one comma\n"), std::string::npos);
    EXPECT_EQ(Gamepad_MappingCount(), 0);
}

// A line keeps every binding it could read: a field without a colon ends
// it, keys that name no target (newer inputs, checksums, hints, halves of
// output axes, unknown words) are passed over, and a value that is no
// binding, or names an index no device can have, is logged and leaves its
// target as it was.
TEST_F(GamepadMappings, WhatALineCannotApplyIsPassedOverAndTheRestKept)
{
    using B = std::map<std::string, std::string>;
    const B a0 = {{"a", "2 0 -1"}};
    struct Case
    {
        const char* line;
        B bindings;
        const char* logged; // a value named on the log, or null
    };
    const Case cases[] = {
        {"g,n,a:b0,notafield,b:b1", a0, nullptr},
        {"g,n,a:b0,,b:b1", a0, nullptr},
        {"g,n,a:b0,turbo:b3", a0, nullptr},
        {"g,n,turbo:b3,a:b0", a0, nullptr},
        {"g,n,a:b0,misc1:b15,paddle1:b16,touchpad:b300,crc:1234,hint:!X:=1,sdk>=:10,+leftx:h0.2,-leftx:b4,"
         "+turbo:b1,platform:Linux,",
         a0, nullptr},
        {"g,n,a:b0,b:x3", a0, "x3"},
        {"g,n,a:b0,b:b", a0, "b\n"},
        {"g,n,a:b0,b:b3x", a0, "b3x"},
        {"g,n,a:b0,b:b255", a0, "b255"},
        {"g,n,a:b0,leftx:a63", a0, "a63"},
        {"g,n,a:b0,dpup:h4.1", a0, "h4.1"},
        {"g,n,a:b0,dpup:h0.16", a0, "h0.16"},
        {"g,n,a:b0,dpup:h0.0", a0, "h0.0"},
        {"g,n,a:b0,dpup:h10.1", a0, "h10.1"},
        {"g,n,a:b0,b:-b99999999999999999", a0, "-b99999999999999999"},
        // A binding that does not parse leaves the earlier one of its target.
        {"g,n,a:b0,a:b999", a0, "b999"},
        {"g,n,a:b0,b:zz,x:b2", {{"a", "2 0 -1"}, {"x", "2 2 -1"}}, "zz"},
    };
    for (const Case& c : cases)
    {
        MainLogCapture log;
        const Mapping m = Parse(c.line);
        ASSERT_NE(m, nullptr) << c.line;
        EXPECT_EQ(Bindings(*m), c.bindings) << c.line;
        if (c.logged != nullptr)
            EXPECT_NE((log.Text() + "\n").find(std::string("Unable to parse gamepad mapping value - ") + c.logged),
                      std::string::npos)
                << c.line;
        else
            EXPECT_EQ(log.Text().find("Unable to parse"), std::string::npos) << c.line;
    }
    EXPECT_EQ(Parse("g,n,a:b0,notafield,platform:windows")->platform, GAMEPAD_PLATFORM_LINUX);

    // Added to the list, such a line is there with what it could apply.
    EXPECT_TRUE(Gamepad_AddMappingString("g,n,a:b0,turbo:b3"));
    EXPECT_EQ(Gamepad_MappingCount(), 1);
    EXPECT_EQ(Gamepad_ListText(), "g,n,platform:linux,a:b0,\n");
}

TEST_F(GamepadMappings, MappingTextLeavesModifiersOut)
{
    const Mapping m = Parse("030000005e0400008e02000010010000,X Pad,righty:a4~,a:b0,dpup:h0.1,lefttrigger:+a2,"
                            "back:b6,platform:Linux,");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(Gamepad_MappingText(*m), "030000005e0400008e02000010010000,X Pad,platform:linux,a:b0,"
                                       "lefttrigger:a2,dpup:h0.1,righty:a4,back:b6,");
    for (const auto& [platform, text] : std::vector<std::pair<std::string, std::string>>{
             {"windows", "Windows"}, {"mac os x", "Mac OS X"}, {"android", "android"}, {"ios", "Windows"}})
    {
        const Mapping p = Parse("g,n,platform:" + platform);
        EXPECT_EQ(Gamepad_MappingText(*p), "g,n,platform:" + text + ",") << platform;
    }
}

TEST_F(GamepadMappings, EveryDatabaseLineParsesPrintsBackAndIsFound)
{
    const std::vector<std::string> lines = Lines(Database());
    ASSERT_GT(lines.size(), 2000u);
    int linux = 0;
    for (const std::string& line : lines)
    {
        const Mapping m = Parse(line);
        ASSERT_NE(m, nullptr) << line;
        if (m->platform != GAMEPAD_PLATFORM_LINUX)
            continue;
        ++linux;
        // The printed line reads back to the same bindings.
        const Mapping again = Parse(Gamepad_MappingText(*m));
        ASSERT_NE(again, nullptr) << line;
        EXPECT_EQ(Bindings(*again), Bindings(*m)) << line;
        EXPECT_STREQ(again->name, m->name);
    }
    EXPECT_EQ(linux, 734);

    // The whole file through the list: every line added, and each Linux
    // GUID found (the line nearest the end of the file wins).
    const std::string text = Database();
    EXPECT_EQ(Gamepad_AddMappingText(text.data(), text.size()), int32_t(lines.size()));
    std::map<std::string, std::string> lastName;
    for (const std::string& line : lines)
    {
        const Mapping m = Parse(line);
        if (m->platform == GAMEPAD_PLATFORM_LINUX && strlen(m->guid) == 32)
            lastName[m->guid] = m->name;
    }
    for (const auto& [guid, name] : lastName)
    {
        uint8_t bytes[16];
        for (int i = 0; i < 16; ++i)
            bytes[i] = uint8_t(std::stoi(guid.substr(size_t(2 * i), 2), nullptr, 16));
        const GamepadMapping* found = Gamepad_FindMapping(bytes);
        ASSERT_NE(found, nullptr) << guid;
        EXPECT_STREQ(found->name, name.c_str()) << guid;
        EXPECT_EQ(found->platform, GAMEPAD_PLATFORM_LINUX);
    }
}

TEST_F(GamepadMappings, FindingMatchesThisPlatformAndTheGuidInAnyCase)
{
    Gamepad_AddMappingString("030000005E0400008E02000010010000,Upper,a:b1,platform:Linux");
    EXPECT_STREQ(Gamepad_FindMapping(kXboxGuid)->name, "Upper");
    // A Windows line of the same GUID is listed but never found here.
    Gamepad_AddMappingString("030000005e0400008e02000010010000,Windows one,a:b0,platform:Windows");
    EXPECT_STREQ(Gamepad_FindMapping(kXboxGuid)->name, "Upper");
    EXPECT_EQ(Gamepad_MappingCount(), 2);
    Gamepad_AddMappingString("030000005e0400008e02000010010000,Newest,a:b0,platform:Linux");
    EXPECT_STREQ(Gamepad_FindMapping(kXboxGuid)->name, "Newest");
    const uint8_t other[16] = {1};
    EXPECT_EQ(Gamepad_FindMapping(other), nullptr);
    EXPECT_EQ(Gamepad_GuidText(kXboxGuid), "030000005e0400008e02000010010000");
}

TEST_F(GamepadMappings, TextFilesSplitAtAnyLineEndAndSkipComments)
{
    MainLogCapture log;
    const std::string text = "# comment\r\n\r\ng1,One,a:b0\n\n\rg2,Two,a:b1\rbroken\r\n#g3,Three,a:b2\ng4,Four,a:b3";
    EXPECT_EQ(Gamepad_AddMappingText(text.data(), text.size()), 3);
    EXPECT_EQ(Gamepad_ListText(), "g4,Four,platform:linux,a:b3,\ng2,Two,platform:linux,a:b1,\n"
                                  "g1,One,platform:linux,a:b0,\n");
    EXPECT_NE(log.Text().find("Unable to parse mapping string - broken\n"), std::string::npos);
}

TEST_F(GamepadMappings, TheListTakesTheEnvironmentThenTheFileThenTheBuiltInLines)
{
    TestFileArea area;
    // The save area's file is taken over the bundle's.
    area.WriteBundleFile("gamecontrollerdb.txt", "b1,Bundle,a:b0\n");
    area.WriteFile(area.SaveArea() + "gamecontrollerdb.txt", "f1,File one,a:b0\nf2,File two,a:b1\n");
    setenv("SDL_GAMECONTROLLERCONFIG", "e1,From env,a:b2", 1);
    Gamepad_LoadMappings();
    unsetenv("SDL_GAMECONTROLLERCONFIG");

    const std::vector<std::string> listed = Lines(Gamepad_ListText());
    const std::vector<std::string> builtin = Lines(Gamepad_BuiltinMappingText());
    ASSERT_EQ(builtin.size(), 138u);
    ASSERT_EQ(listed.size(), 3 + builtin.size());
    EXPECT_EQ(listed[0], "e1,From env,platform:linux,a:b2,");
    EXPECT_EQ(listed[1], "f2,File two,platform:linux,a:b1,");
    EXPECT_EQ(listed[2], "f1,File one,platform:linux,a:b0,");
    // The built-in lines follow, the last of them first.
    EXPECT_EQ(listed[3], Gamepad_MappingText(*Parse(builtin.back())));
    EXPECT_EQ(listed.back(), Gamepad_MappingText(*Parse(builtin.front())));
    for (const std::string& line : builtin)
        EXPECT_EQ(Parse(line)->platform, GAMEPAD_PLATFORM_LINUX) << line;

    // Without a save-area file the bundle's is read.
    TestFileArea bundleOnly;
    bundleOnly.WriteBundleFile("gamecontrollerdb.txt", "b1,Bundle,a:b0\n");
    EXPECT_EQ(Gamepad_AddMappingFile("gamecontrollerdb.txt"), 1);
    EXPECT_EQ(Gamepad_AddMappingFile("absent.txt"), 0);
}
