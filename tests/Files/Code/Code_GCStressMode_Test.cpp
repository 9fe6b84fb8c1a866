// The collector's stress mode: a complete collection wherever one may run
// (every entry into game code, the instruction after every Nth object made,
// every point where a collection the game asked for runs at once), and the
// objects it frees kept poisoned, never handed out again.
#include "Files/Code/Code_Door.h"
#include "Files/Code/GC_TestSupport.h"
#include "Files/Code/VM_TestSupport.h"

#include "Files/Code/Code_GCCollect.h"
#include "Files/Code/Code_GCStressMode.h"
#include "Platform/MemoryManager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace
{

using namespace vmtest;

using StressMode = gctest::StressModeScope;

// Completed collections, as each call of "note" saw them.
std::vector<int32_t> g_Notes;

void Note(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    g_Notes.push_back(g_GCCollector.completedCollections);
    RValue_SetReal(&result, 0.0);
}

void Nested(RValue& result, CInstance* self, CInstance* other, int, RValue* args)
{
    // (Runs game code on purpose: a door.)
    const CodeDoor door;
    Script_Execute(GetArgInt32(args, 0), SelfObject(self), SelfObject(other), 0, &result, nullptr);
}

GameOptions Options()
{
    GameOptions options;
    options.languageBuiltins = true;
    options.builtins.push_back({"note", Note, 0});
    options.builtins.push_back({"nested", Nested, 1});
    return options;
}

std::string MakeAndNote(int count)
{
    std::string code;
    for (int i = 0; i < count; ++i)
        code += "    push.i 1\n    conv.i.v\n    push.s \"v\"\n    conv.s.v\n"
                "    call.i \"@@NewObject@@\" 2\n    popz.v\n    call.i note 0\n    popz.v\n";
    return code;
}

const std::string kSource = R"(
code txs_Script_inner
    call.i note 0
    popz.v
    exit.i
end
code make_seven
)" + MakeAndNote(7) + R"(    push.i txs_Script_inner
    conv.i.v
    call.i nested 1
    popz.v
    exit.i
end
script txs_Script_inner txs_Script_inner
)";

bool Poisoned(const void* p, size_t bytes)
{
#if defined(__SANITIZE_ADDRESS__)
    return __asan_region_is_poisoned(const_cast<void*>(p), bytes) == p;
#else
    const auto* b = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < bytes; ++i)
    {
        if (b[i] != 0xDB)
            return false;
    }
    return true;
#endif
}

} // namespace

// With every 3rd object: the run's start collects, so does the instruction
// after the 3rd and the 6th struct, and the start of the nested run.
TEST(GCStressMode, ACollectionRunsAsCodeStartsAndAfterEveryNthObject)
{
    Game game(kSource, Options());
    StressMode stress(3);
    g_Notes.clear();
    const int32_t before = g_GCCollector.completedCollections;
    ASSERT_EQ(game.RunError("make_seven"), "");
    std::vector<int32_t> collections;
    for (const int32_t seen : g_Notes)
        collections.push_back(seen - before);
    EXPECT_EQ(collections, (std::vector<int32_t>{1, 1, 2, 2, 2, 3, 3, 4}));
}

// Where a collection the game asked for runs at once, the mode collects
// whether or not an allocation failed or a collection was asked for.
TEST(GCStressMode, EveryPointOfAnAtOnceCollectionCollects)
{
    Game game(kSource, Options());
    StressMode stress(1000);
    const int32_t before = g_GCCollector.completedCollections;
    GC_CollectAskedWhenShort();
    EXPECT_EQ(g_GCCollector.completedCollections, before + 1);
    EXPECT_FALSE(g_GCCollector.requested);
    // One the game asked for still runs at the end of the step.
    GC_RequestCollection();
    GC_CollectAskedWhenShort();
    EXPECT_EQ(g_GCCollector.completedCollections, before + 2);
    EXPECT_TRUE(g_GCCollector.requested);
    GC_Collect(-1);
}

// A struct, an array and a struct freed by hand (as a run frees its
// locals) are filled with 0xDB and poisoned, and no new object takes
// their place.
TEST(GCStressMode, FreedObjectsAreKeptPoisonedAndNeverHandedOutAgain)
{
    Game game(kSource, Options());
    StressMode stress(1000);
    const int64_t keptBefore = GC_StressKeptCount();
    ZrObjectBase* deadStruct = NewStruct();
    ZrObjectBase* deadArray = NewArrayObject();
    ZrObjectBase* freedByHand = NewStruct();
    GC_ForgetObject(freedByHand);
    freedByHand->Free(true);
    GC_StressCollect();
    EXPECT_GE(GC_StressKeptCount(), keptBefore + 3);
    for (const ZrObjectBase* freed : {deadStruct, freedByHand})
        EXPECT_TRUE(Poisoned(freed, sizeof(ZrObjectBase)));
    EXPECT_TRUE(Poisoned(deadArray, sizeof(RefDynamicArrayOfRValue)));
    for (int i = 0; i < 1000; ++i)
    {
        const ZrObjectBase* made = i % 2 == 0 ? NewStruct() : static_cast<ZrObjectBase*>(NewArrayObject());
        ASSERT_NE(made, deadStruct);
        ASSERT_NE(made, deadArray);
        ASSERT_NE(made, freedByHand);
    }
}
