// Variable access by target, the parts the interpreter tests do not reach:
// the global variables in saved games, the debug text of values, and
// accessor pairs among the globals.
#include "Files/Buffer/Buffer_Class.h"
#include "Files/Code/Code_JSObject.h"
#include "Files/Code/Code_VariableAccess.h"
#include "Files/Code/VM_TestSupport.h"
#include "Files/Runner/Runner_CodeFixup.h"
#include "Files/Support/Support_Console.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace vmtest;

namespace
{

// A program with three globals whose main code exits at once. The tests fill and read the globals
// from C++, so the script does nothing itself.
const char kGlobals[] = R"(
var a kind=global
var b kind=global
var c kind=global
vari globals=3
code main
    exit.i
end
)";

// An empty result means f returned without throwing a ZrTXSException. Other exception types pass
// through and fail the test.
std::string ErrorOf(const std::function<void()>& f)
{
    try
    {
        f();
    }
    catch (const ZrTXSException& e)
    {
        return e.Message();
    }
    return "";
}

// The array is built from raw fields, so flags and kind have to be set by hand. The caller owns
// the result and must release it with RValue_Free.
RValue NumberArray(std::initializer_list<double> numbers)
{
    RValue v;
    v.flags = 0;
    v.kind = KIND_ARRAY;
    v.arr = NewArrayObject();
    for (double d : numbers)
    {
        RValue e = Real(d);
        v.arr->Append(&e);
    }
    return v;
}

class GlobalSaves : public ::testing::Test
{
protected:
    GlobalSaves() : game(kGlobals) {}

    // Uses up the value: the caller's share is released here once the member is set, so tests can
    // pass temporaries and must not free them again.
    void SetGlobal(const char* name, RValue value)
    {
        SetMember(g_pGlobalObject, name, value);
        RValue_Free(&value);
    }
    const RValue* Get(const char* name) const { return game.Global(name); }
    // The buffer starts at 16 bytes and grows as the save is written. Only the used part is copied
    // out, so the size of the result is the exact length of the save, which the damage test counts
    // back from.
    std::vector<uint8_t> Save()
    {
        Buffer_Standard buffer(16, eBuffer_Grow);
        Variable_SaveAll(&buffer);
        return std::vector<uint8_t>(buffer.m_pData, buffer.m_pData + buffer.m_UsedSize);
    }
    // Returns the error message, or an empty string. If the load throws, the assignment is skipped
    // and *loaded keeps the value the caller gave it.
    std::string Load(const std::vector<uint8_t>& bytes, bool* loaded = nullptr)
    {
        Buffer_Standard buffer(bytes.data(), int32_t(bytes.size()));
        return ErrorOf(
            [&]
            {
                const bool ok = Variable_LoadAll(&buffer);
                if (loaded != nullptr)
                    *loaded = ok;
            });
    }

    Game game;
};

TEST_F(GlobalSaves, TheGlobalsAndTheDefinedFlagsComeBack)
{
    ASSERT_EQ(g_VariCounts.globals, 3);
    // A global's slot is its id minus VARIABLE_ID_USER_BASE. All three must lie below the slot
    // count of 3 to be covered by the save.
    for (const char* name : {"a", "b", "c"})
        ASSERT_LT(game.Id(name) - VARIABLE_ID_USER_BASE, 3) << name;
    SetGlobal("a", Real(1.5));
    SetGlobal("b", Str("kept"));
    SetGlobal("c", NumberArray({4, 5}));
    g_VariableDefinedFlags.flags[game.Id("b") - VARIABLE_ID_USER_BASE] = 1;
    const std::vector<uint8_t> saved = Save();
    // The slot count, 3 values, the flag count and 10000 flags of 4 bytes.
    int32_t count;
    memcpy(&count, saved.data(), 4);
    EXPECT_EQ(count, 3);

    // Values and flag are overwritten first, so the checks below can only pass if the load brings
    // the saved state back.
    SetGlobal("a", Real(0));
    SetGlobal("b", Real(0));
    SetGlobal("c", Real(0));
    g_VariableDefinedFlags.flags[game.Id("b") - VARIABLE_ID_USER_BASE] = 0;
    bool loaded = false;
    EXPECT_EQ(Load(saved, &loaded), "");
    EXPECT_TRUE(loaded);
    EXPECT_EQ(Get("a")->real, 1.5);
    ASSERT_EQ(Get("b")->kind, KIND_STRING);
    EXPECT_STREQ(Get("b")->str->Text(), "kept");
    ASSERT_EQ(Get("c")->kind, KIND_ARRAY);
    ASSERT_EQ(Get("c")->arr->length, 2);
    EXPECT_EQ(Get("c")->arr->items[1].real, 5.0);
    EXPECT_TRUE(Variable_IsDefined(game.Id("b")));
    EXPECT_EQ(g_VariableDefinedFlags.count, VARIABLE_DEFINED_FLAG_COUNT);
}

TEST_F(GlobalSaves, AnotherGameOrDamagedDataLeavesEverythingAsItWas)
{
    SetGlobal("a", Real(1));
    SetGlobal("b", Str("b"));
    const std::vector<uint8_t> saved = Save();
    // The save holds 1 for a and the live value is now 2, so a load that applied some values
    // before failing would show up in the checks below.
    SetGlobal("a", Real(2));
    g_VariableDefinedFlags.flags[7] = 1;

    std::vector<uint8_t> otherGame = saved;
    otherGame[0] = 4; // four slots
    // Keeps the 4-byte slot count and 16 bytes of what follows it.
    std::vector<uint8_t> cutInValues(saved.begin(), saved.begin() + 20);
    // Cuts the last 4-byte flag in half. All the values before it are intact, so this catches a
    // load that stores values before it has read the flags.
    std::vector<uint8_t> cutInFlags(saved.begin(), saved.end() - 2);
    std::vector<uint8_t> hugeFlagCount(saved.begin(), saved.end());
    // The values vary in length, so the flag count is found from the end: 10000 flags and the
    // count itself, 4 bytes each, put it 40004 bytes back.
    const size_t flagCountAt = saved.size() - 4 * (VARIABLE_DEFINED_FLAG_COUNT + 1);
    // The largest int32: multiplied by 4 bytes a flag, it no longer fits in 32 bits.
    const int32_t huge = 0x7FFFFFFF;
    memcpy(hugeFlagCount.data() + flagCountAt, &huge, 4);
    std::vector<uint8_t> negativeFlagCount = hugeFlagCount;
    const int32_t negative = -1;
    memcpy(negativeFlagCount.data() + flagCountAt, &negative, 4);

    for (const auto* bytes : {&otherGame, &cutInValues, &cutInFlags, &hugeFlagCount, &negativeFlagCount})
    {
        bool loaded = true;
        EXPECT_EQ(Load(*bytes, &loaded), "Save game format has changed");
        EXPECT_EQ(Get("a")->real, 2.0);
        EXPECT_STREQ(Get("b")->str->Text(), "b");
        EXPECT_EQ(g_VariableDefinedFlags.count, VARIABLE_DEFINED_FLAG_COUNT);
        EXPECT_EQ(g_VariableDefinedFlags.flags[7], 1);
    }
    // With errors suppressed the failure is the answer.
    ErrorSuppressScope quiet;
    // Starts as true so that the false checked below must come from the load's own return value.
    bool loaded = true;
    EXPECT_EQ(Load(otherGame, &loaded), "");
    EXPECT_FALSE(loaded);
}

TEST_F(GlobalSaves, AZeroFlagCountFreesTheFlags)
{
    // A save written by hand: slot count 3, three unset values that are a bare kind with no data
    // after it, then a flag count of 0.
    std::vector<uint8_t> bytes;
    auto put = [&](int32_t n)
    {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(&n);
        bytes.insert(bytes.end(), p, p + 4);
    };
    put(3);
    for (int i = 0; i < 3; ++i)
        put(int32_t(KIND_UNSET));
    put(0);
    SetGlobal("a", Real(9));
    EXPECT_EQ(Load(bytes), "");
    EXPECT_EQ(g_VariableDefinedFlags.flags, nullptr);
    EXPECT_EQ(g_VariableDefinedFlags.count, 0);
    // With the flag table gone, the query has to answer false without reading it.
    EXPECT_FALSE(Variable_IsDefined(VARIABLE_ID_USER_BASE));
    // An unset slot comes back unset.
    EXPECT_EQ(Get("a"), nullptr);
}

std::string DebugText(const RValue& v)
{
    TErrStreamConsole console;
    Variable_ValueToDebugString(&console, &v);
    return console.Text();
}

// Clears the 64-bit payload before setting the kind, so a kind used without a value has defined
// content; a bare KIND_BOOL prints as false.
RValue OfKind(uint32_t kind)
{
    RValue v;
    v.i64 = 0;
    v.flags = 0;
    v.kind = kind;
    return v;
}

TEST(VariableDebugText, EachKindHasItsText)
{
    char pointerText[32];
    int target = 0;
    // The address differs from run to run and %p is formatted by the C library, so the expected
    // text is made here.
    snprintf(pointerText, sizeof pointerText, "%p", static_cast<void*>(&target));
    RValue pointer = OfKind(KIND_PTR);
    pointer.ptr = &target;
    RValue object = OfKind(KIND_OBJECT);
    // The target is really an int, so this case holds only while the debug text prints the
    // object's address and never reads through it.
    object.obj = reinterpret_cast<ZrObjectBase*>(&target);
    RValue i32 = OfKind(KIND_INT32);
    i32.i32 = -12;
    RValue i64 = OfKind(KIND_INT64);
    // This is 2 to the power 40, which would be cut off if printed as 32 bits.
    i64.i64 = 1099511627776LL;
    RValue yes = OfKind(KIND_BOOL);
    // A bool keeps its value in the real field, and any nonzero number such as 2 counts as true.
    yes.real = 2.0;
    RValue text = Str("hi");
    RValue inner = NumberArray({1});
    RValue nested = NumberArray({});
    nested.arr->Append(&inner);
    RValue two = Real(2);
    nested.arr->Append(&two);

    struct Case
    {
        RValue value;
        std::string expected;
    };
    // Whole reals print without decimals and others with six. The array values are released
    // through their own variables after the loop, not through this table.
    const Case cases[] = {
        {Real(3), "3"},
        {Real(3.5), "3.500000"},
        {Real(-2), "-2"},
        {text, "\"hi\""},
        {nested, "{ { 1 } ,2 }"},
        {pointer, pointerText},
        {OfKind(KIND_UNDEFINED), "undefined"},
        {object, std::string("[[Object ") + pointerText + "]]"},
        {i32, "-12"},
        {i64, "1099511627776"},
        {yes, "true"},
        {OfKind(KIND_BOOL), "false"},
        {OfKind(KIND_ITERATOR), "iterator"},
        {OfKind(KIND_UNSET), "unset"},
        {OfKind(KIND_VEC3), "UNKNOWN TYPE!!!"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DebugText(c.value), c.expected);

    RValue_Free(&text);
    RValue_Free(&inner);
    RValue_Free(&nested);
}

TEST(VariableDebugText, LongArraysShowThirtyElementsAndCyclesStop)
{
    RValue numbers = NumberArray({});
    std::string expected = "{ ";
    // Appends 0 to 30 but expects only 0 to 29 in the text, so the one element past the limit must
    // turn into the dots.
    for (int i = 0; i < 31; ++i)
    {
        RValue e = Real(i);
        numbers.arr->Append(&e);
        if (i < 30)
            expected += (i > 0 ? " ," : "") + std::to_string(i);
    }
    expected += " ...  }";
    EXPECT_EQ(DebugText(numbers), expected);

    RValue looped = NumberArray({7});
    // Both values point to the same array, so appending self makes the array its own second
    // element. The printer must put the warning there instead of descending again.
    RValue self = looped;
    looped.arr->Append(&self);
    EXPECT_EQ(DebugText(looped), "{ 7 ,\"Warning: recursive array found\" }");
    RValue_Free(&numbers);
    RValue_Free(&looped);
}

double g_SetterValue = 0.0;
ZrObjectBase* g_AccessorSelf = nullptr;

void PairGetter(RValue& result, CInstance* self, CInstance*, int, RValue*)
{
    g_AccessorSelf = SelfObject(self);
    RValue_SetReal(&result, 42.0);
}
void PairSetter(RValue&, CInstance* self, CInstance*, int argc, RValue* args)
{
    g_AccessorSelf = SelfObject(self);
    g_SetterValue = argc > 0 ? args[0].real : -1.0;
}

TEST(GlobalAccessors, AGlobalHoldingAnAccessorPairRunsItsGetterAndSetter)
{
    Game game(kGlobals, GameOptions{{}, {}, {}, true});
    RValue pair;
    RValue_SetObject(&pair, NewNativeAccessorPair(PairGetter, PairSetter));
    pair.flags = RVALUE_FLAG_CONFIGURABLE;
    SetMember(g_pGlobalObject, "a", pair);
    const int32_t id = game.Id("a");

    RValue read;
    // Cleared so that the check after the read proves this getter call received the global object
    // as self.
    g_AccessorSelf = nullptr;
    ASSERT_TRUE(Variable_GlobalGet(id, ARRAY_INDEX_NONE, &read));
    EXPECT_EQ(read.kind, KIND_REAL);
    EXPECT_EQ(read.real, 42.0);
    EXPECT_EQ(g_AccessorSelf, g_pGlobalObject);

    // A plain store would replace the pair with 6.5. The checks below want the number to reach the
    // setter and the global to still hold the pair.
    const RValue value = Real(6.5);
    Variable_GlobalSet(id, ARRAY_INDEX_NONE, &value);
    EXPECT_EQ(g_SetterValue, 6.5);
    // The pair stays in place.
    EXPECT_TRUE(JS_IsAccessorPair(game.Global("a")));
}

} // namespace
