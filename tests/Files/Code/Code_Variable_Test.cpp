/*
 * Checks how variable names turn into ids and back, which ids count as defined, how the local
 * names of functions are read from a byte block, and how the built-in table fills up. Built-in
 * variables answer with their table index, counted from 0, while other names get ids from 100000
 * upwards when an adding look-up first meets them. Both tables are global state, so the fixture
 * rebuilds them before each test and clears them afterwards. It puts x, image_index and fps at 0,
 * 1 and 2, and the tests rely on those numbers.
 */
#include "Code_TestSupport.h"

#include "Files/Code/Code_Variable.h"
#include "Files/Code/Variable_BuiltIn.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{

// Writes a real 0, so a test can tell from the kind of the result that the getter ran.
bool GetZero(CInstance*, int32_t, RValue* result)
{
    RValue_SetReal(result, 0.0);
    return true;
}
bool SetAny(CInstance*, int32_t, RValue*)
{
    return true;
}

class VariableNames : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Clearing first gives "x" index 0 whatever an earlier test left in the table.
        Variable_BuiltIn_Clear();
        Variable_BuiltIn_Add("x", GetZero, SetAny);
        Variable_BuiltIn_Add("image_index", GetZero, SetAny);
        // Built-ins added after this call are globals. The index runs on, so fps gets 2, but the
        // instance count stays at 2.
        Variable_BuiltIn_BeginGlobals();
        // The null setter makes fps read-only.
        Variable_BuiltIn_Add("fps", GetZero, nullptr);
        Variable_InitTables(0, 0);
        Variable_SetLegacyIds(false);
    }
    void TearDown() override
    {
        Variable_BuiltIn_Clear();
        Variable_InitTables(0, 0);
        // Names that other tests rely on come back as they would at run time.
        Variable_SetLegacyIds(false);
    }
};

TEST_F(VariableNames, UserIdsStartAt100000AndNameBothWays)
{
    EXPECT_EQ(Variable_FindOrAddInstance("first_name"), 100000);
    EXPECT_EQ(Variable_FindOrAddInstance("second_name"), 100001);
    // Asking again gives the first id back and uses up no new one.
    EXPECT_EQ(Variable_FindOrAddInstance("first_name"), 100000);
    EXPECT_STREQ(Variable_GetName(100001), "second_name");
    EXPECT_EQ(Variable_FindInstance("second_name"), 100001);
    // Both adding look-ups draw on one numbering, so the third name follows at 100002.
    EXPECT_EQ(Variable_GetOrAddInstance("third_name"), 100002);
    EXPECT_EQ(Variable_NameCount(), 3);
    // Ids from 100000 up and ids below it have separate texts for a miss. 100003 is one past the
    // three names added above, and negative ids fall on the built-in side.
    EXPECT_STREQ(Variable_GetName(5000000), "<unknown variable>");
    EXPECT_STREQ(Variable_GetName(100003), "<unknown variable>");
    EXPECT_STREQ(Variable_GetName(1), "image_index");
    EXPECT_STREQ(Variable_GetName(77), "<unknown built-in variable>");
    EXPECT_STREQ(Variable_GetName(-4), "<unknown built-in variable>");
}

TEST_F(VariableNames, BuiltinNamesResolveToTheirIndex)
{
    EXPECT_EQ(Variable_FindOrAddInstance("x"), 0);
    EXPECT_EQ(Variable_GetOrAddInstance("image_index"), 1);
    EXPECT_EQ(Variable_FindOrAddGlobal("fps"), 2);
    // Names found among the built-ins are not added to the user names.
    EXPECT_EQ(Variable_NameCount(), 0);
    EXPECT_EQ(Variable_Find("fps", 3), 2);
    // Plain lookups never add.
    EXPECT_EQ(Variable_FindInstance("never_seen"), -1);
    EXPECT_EQ(Variable_FindInstance(nullptr, "never_seen"), -1);
    EXPECT_EQ(Variable_NameCount(), 0);

    Variable_GetOrAddInstance("member");
    // The second argument chooses where to look. An instance member is found with 0 and 4, while
    // 3, which found the global fps above, and 5 give -1.
    EXPECT_EQ(Variable_Find("member", 0), 100000);
    EXPECT_EQ(Variable_Find("member", 4), 100000);
    EXPECT_EQ(Variable_Find("member", 3), -1);
    EXPECT_EQ(Variable_Find("member", 5), -1);
}

TEST_F(VariableNames, TheMapGrowsPastItsFirstCapacity)
{
    char name[32];
    for (int i = 0; i < 500; ++i)
    {
        snprintf(name, sizeof name, "grow_%d", i);
        ASSERT_EQ(Variable_GetOrAddInstance(name), 100000 + i);
    }
    // Once the map has grown, every 37th name (0, 37, up to 481) is looked up both ways, to show
    // that growing kept the early ids.
    for (int i = 0; i < 500; i += 37)
    {
        snprintf(name, sizeof name, "grow_%d", i);
        EXPECT_EQ(Variable_FindInstance(name), 100000 + i);
        EXPECT_STREQ(Variable_GetName(100000 + i), name);
    }
}

TEST_F(VariableNames, OlderGamesNameGlobalsByTheirListPosition)
{
    EXPECT_EQ(Variable_FindOrAddGlobal("legacy_a"), 100000);
    EXPECT_EQ(Variable_FindOrAddGlobal("legacy_b"), 100001);
    EXPECT_EQ(Variable_FindOrAddGlobal("legacy_a"), 100000);
    Variable_SetLegacyIds(true);
    EXPECT_STREQ(Variable_GetName(100001), "legacy_b");
}

TEST_F(VariableNames, DefinedFlags)
{
    EXPECT_FALSE(Variable_IsDefined(100000)); // no array yet
    Variable_InitDefinedFlags();
    // The flag of an id is at the id minus 100000, so 10000 flags cover 100000 to 109999. Ids on
    // either side of that range count as undefined and must not index the array.
    ASSERT_EQ(g_VariableDefinedFlags.count, 10000);
    EXPECT_FALSE(Variable_IsDefined(99999));
    EXPECT_FALSE(Variable_IsDefined(100000));
    g_VariableDefinedFlags.flags[9999] = 1;
    EXPECT_TRUE(Variable_IsDefined(109999));
    EXPECT_FALSE(Variable_IsDefined(110000));
    EXPECT_FALSE(Variable_IsDefined(-5));
    // Variable_Free empties the built-in table as well as dropping the flags.
    Variable_Free();
    EXPECT_EQ(g_VariableDefinedFlags.flags, nullptr);
    EXPECT_EQ(Variable_BuiltIn_Count(), 0);
}

TEST_F(VariableNames, LocalNamesAreReadFromTheFunctionChunkBlock)
{
    // The image holds the texts, and the block refers to them by offset: 8, 20 and 24. Each copy
    // includes the terminating zero, hence 10 bytes for nine letters.
    std::vector<uint8_t> image(64, 0);
    memcpy(&image[8], "main_code", 10);
    memcpy(&image[20], "i", 2);
    memcpy(&image[24], "total", 6);
    std::vector<uint8_t> block;
    // Appends a word with its lowest byte first: 60000 (0xEA60) becomes 60 EA 00 00.
    auto u32 = [&](uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            block.push_back(uint8_t(v >> (8 * i)));
    };
    // The layout is the entry count, then for each entry its number of locals and the offset of
    // its code name, then for each local its index and the offset of its name.
    u32(2);             // entries
    u32(2), u32(8);     // two locals of "main_code"
    u32(0), u32(20);    // "i"
    u32(1), u32(24);    // "total"
    u32(1), u32(0);     // one local, no code name
    u32(0), u32(60000); // name outside the image: empty
    ASSERT_TRUE(
        Variable_LoadLocalNames(block.data(), uint32_t(block.size()), image.data(), uint32_t(image.size())));
    ASSERT_EQ(Variable_LocalNameEntryCount(), 2);
    const LocalNameEntry* first = Variable_LocalNameEntry(0);
    EXPECT_STREQ(first->codeName, "main_code");
    ASSERT_EQ(first->count, 2);
    EXPECT_STREQ(first->names[0], "i");
    EXPECT_STREQ(first->names[1], "total");
    EXPECT_STREQ(Variable_LocalNameEntry(1)->codeName, "");
    EXPECT_STREQ(Variable_LocalNameEntry(1)->names[0], "");
    EXPECT_EQ(Variable_LocalNameEntry(2), nullptr);

    // A block cut short, or a count that cannot fit, is refused.
    EXPECT_FALSE(Variable_LoadLocalNames(block.data(), uint32_t(block.size() - 4), image.data(),
                                         uint32_t(image.size())));
    // The first word asks for 4294967295 entries, though only four bytes follow it.
    const uint8_t huge[] = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
    EXPECT_FALSE(Variable_LoadLocalNames(huge, sizeof huge, image.data(), uint32_t(image.size())));
    Variable_FreeLocalNames();
    EXPECT_EQ(Variable_LocalNameEntryCount(), 0);
}

TEST_F(VariableNames, BuiltinTableRecordsAndLimits)
{
    EXPECT_EQ(Variable_BuiltIn_Find("x"), 0);
    EXPECT_EQ(Variable_BuiltIn_Find("fps"), 2);
    EXPECT_EQ(Variable_BuiltIn_Find("user_name"), -1);
    EXPECT_EQ(Variable_BuiltIn_InstanceCount(), 2);
    const BuiltinVariable* fps = Variable_BuiltIn_Record(2);
    ASSERT_NE(fps, nullptr);
    EXPECT_FALSE(fps->canSet);
    EXPECT_TRUE(Variable_BuiltIn_Record(0)->canSet);

    RValue v;
    EXPECT_TRUE(Variable_BuiltIn_Get(nullptr, 2, BUILTIN_VARIABLE_NO_INDEX, &v));
    EXPECT_EQ(v.kind, KIND_REAL);
    // The result still holds the real from the call above, so a refused index has to reset it to
    // unset.
    EXPECT_FALSE(Variable_BuiltIn_Get(nullptr, 10000, 0, &v));
    EXPECT_EQ(v.kind, KIND_UNSET);
    EXPECT_FALSE(Variable_BuiltIn_Get(nullptr, 50, 0, &v)); // no such record
    EXPECT_FALSE(Variable_BuiltIn_Set(nullptr, 2, 0, &v));  // read-only
    EXPECT_TRUE(Variable_BuiltIn_Set(nullptr, 0, 0, &v));

    char name[16];
    // Three built-ins are there already, so starting at 3 puts each bv_i at index i, and bv_499
    // takes the last of 500 places.
    for (int i = 3; i < 500; ++i)
    {
        snprintf(name, sizeof name, "bv_%d", i);
        Variable_BuiltIn_Add(name, GetZero, nullptr);
    }
    EXPECT_EQ(Variable_BuiltIn_Count(), 500);
    // A full table drops the addition without an error: the count stays and the name is not found.
    Variable_BuiltIn_Add("one_too_many", GetZero, nullptr);
    EXPECT_EQ(Variable_BuiltIn_Count(), 500);
    EXPECT_EQ(Variable_BuiltIn_Find("one_too_many"), -1);
    EXPECT_EQ(Variable_BuiltIn_Find("bv_499"), 499);
}

} // namespace

// A cached look-up finds nothing for an unknown name (and keeps nothing, so
// the name is found once it is added), keeps a found id, and lets it go when
// the tables are made anew, where the name may have another id.
TEST_F(VariableNames, ACachedLookUpFollowsTheTables)
{
    VariableIdCache cache{};
    EXPECT_EQ(Variable_FindInstanceCached(&cache, "speedy"), -1);
    const int32_t first = Variable_GetOrAddInstance("speedy");
    EXPECT_EQ(Variable_FindInstanceCached(&cache, "speedy"), first);
    EXPECT_EQ(Variable_FindInstanceCached(&cache, "speedy"), first);

    Variable_InitTables(0, 0);
    EXPECT_EQ(Variable_FindInstanceCached(&cache, "speedy"), -1);
    // Taking the first id with another name moves "speedy" from 100000 to 100001, so an id left
    // over in the cache would show.
    Variable_GetOrAddInstance("other");
    const int32_t second = Variable_GetOrAddInstance("speedy");
    EXPECT_NE(second, first);
    EXPECT_EQ(Variable_FindInstanceCached(&cache, "speedy"), second);
}
