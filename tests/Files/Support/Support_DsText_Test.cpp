// The serialised text of the containers: the byte images of the current
// form, every container written and read back, the older generations
// (rows, oldest, legacy) and the textual map form read from hand-built
// images, and damaged text refused with the container left as it was.
#include "DS_TestSupport.h"

#include "Files/Support/Support_DsText.h"
#include "Files/Support/Support_Stream.h"
#include "Platform/MemoryManager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{

using dstest::ConsoleCapture;
using dstest::Ds;
using dstest::Show;
using fntest::ArrayOf;
using fntest::Value;

// --- Hexadecimal pieces of an image ---

std::string Hex(const void* data, size_t n)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (size_t i = 0; i < n; ++i)
    {
        const uint8_t b = static_cast<const uint8_t*>(data)[i];
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}
std::string I32(int32_t v)
{
    return Hex(&v, 4);
}
std::string I64(int64_t v)
{
    return Hex(&v, 8);
}
std::string D(double d)
{
    return Hex(&d, 8);
}
std::string Str(const std::string& t)
{
    return I32(int32_t(t.size())) + Hex(t.data(), t.size());
}
// Values of the current generation.
std::string VReal(double d)
{
    return I32(0) + D(d);
}
std::string VText(const std::string& t)
{
    return I32(1) + Str(t);
}

std::string Take(char* text)
{
    std::string s = text != nullptr ? text : "<null>";
    MemFree(text);
    return s;
}

class DsText : public ::testing::Test
{
protected:
    void SetUp() override { dstest::EnsureDsRegistered(); }
    void TearDown() override { DS_FreeAll(); }
};

TEST_F(DsText, ByteImagesOfTheCurrentForm)
{
    CDS_Stack stack;
    EXPECT_EQ(Take(stack.WriteToString()), "6700000000000000");
    CDS_List list;
    list.Add(&Value(1.0).Raw());
    EXPECT_EQ(Take(list.WriteToString()), "2F0100000100000000000000000000000000F03F");

    // Every kind the format holds, in a list.
    CDS_List kinds;
    const Value values[] = {
        Value(2.5), Value("h\xC3\xA9"), ArrayOf({1, ArrayOf({"x"})}),   Value::Ptr(nullptr),
        Value(),    Value::Int32(-7),   Value::Int64(int64_t(1) << 40), Value::Bool(true)};
    for (const Value& v : values)
        kinds.Add(&v.Raw());
    const std::string image = I32(303) + I32(8) + VReal(2.5) + VText("h\xC3\xA9") + I32(2) + I32(2) +
                              VReal(1) + I32(2) + I32(1) + VText("x") + I32(3) + I64(0) + I32(5) + I32(7) +
                              I32(-7) + I32(10) + I64(int64_t(1) << 40) + I32(13) + D(1.0);
    EXPECT_EQ(Take(kinds.WriteToString()), image);
    CDS_List back;
    ASSERT_TRUE(back.ReadFromString(image.c_str(), false));
    EXPECT_EQ(dstest::ShowList(&back), dstest::ShowList(&kinds));
    EXPECT_EQ(dstest::ShowList(&back),
              "[2.5,\"h\xC3\xA9\",[1,[\"x\"]],ptr,undefined,i32:-7,i64:1099511627776,true]");

    // A queue that had 20 values enqueued and 5 dequeued: tail 20, head 5,
    // 32 slots, and every slot.
    CDS_Queue queue;
    for (int i = 0; i < 20; ++i)
        queue.Enqueue(&Value(i).Raw());
    Value out;
    for (int i = 0; i < 5; ++i)
        queue.Dequeue(&out.Raw());
    std::string slots;
    for (int i = 0; i < 32; ++i)
        slots += VReal(i >= 5 && i < 20 ? i : 0);
    EXPECT_EQ(Take(queue.WriteToString()), I32(203) + I32(20) + I32(5) + I32(32) + slots);
}

TEST_F(DsText, EveryContainerReadsBackEqual)
{
    const Value mixed[] = {Value(1), Value("two"), ArrayOf({3, "four"}), Value::Int64(5)};
    CDS_Stack stack, stack2;
    CDS_Queue queue, queue2;
    CDS_List list, list2;
    CDS_Priority priority, priority2;
    CDS_Map map, map2;
    CDS_Grid grid(3, 2), grid2(1, 1);
    for (int i = 0; i < 4; ++i)
    {
        stack.Push(&mixed[i].Raw());
        queue.Enqueue(&mixed[i].Raw());
        list.Add(&mixed[i].Raw());
        priority.Add(&mixed[i].Raw(), &mixed[3 - i].Raw());
        // (An array key hashes by its address, and the array read back is
        // another one: the keys here are texts.)
        map.Add(&Value("k" + std::to_string(i)).Raw(), &mixed[3 - i].Raw());
        grid.SetCell(i % 3, i / 3, &mixed[i].Raw());
    }
    ASSERT_TRUE(stack2.ReadFromString(Take(stack.WriteToString()).c_str(), false));
    ASSERT_TRUE(queue2.ReadFromString(Take(queue.WriteToString()).c_str(), false));
    ASSERT_TRUE(list2.ReadFromString(Take(list.WriteToString()).c_str(), false));
    ASSERT_TRUE(priority2.ReadFromString(Take(priority.WriteToString()).c_str(), false));
    ASSERT_TRUE(map2.ReadFromString(Take(map.WriteToString()).c_str()));
    ASSERT_TRUE(grid2.ReadFromString(Take(grid.WriteToString()).c_str(), false));
    EXPECT_EQ(dstest::ShowStack(&stack2), dstest::ShowStack(&stack));
    EXPECT_EQ(dstest::ShowQueue(&queue2), dstest::ShowQueue(&queue));
    EXPECT_EQ(queue2.Capacity(), queue.Capacity());
    EXPECT_EQ(dstest::ShowList(&list2), dstest::ShowList(&list));
    EXPECT_EQ(dstest::ShowPriority(&priority2), dstest::ShowPriority(&priority));
    EXPECT_EQ(dstest::ShowMap(&map2), dstest::ShowMap(&map));
    EXPECT_EQ(dstest::ShowGrid(&grid2), dstest::ShowGrid(&grid));
    EXPECT_EQ(dstest::ShowGrid(&grid2), "1,\"two\",[3,\"four\"];i64:5,0,0");
    // Arrays read back are new arrays under the container's proxy.
    EXPECT_NE(list2.Proxy(), nullptr);

    // Lower-case text reads like upper-case text.
    std::string lower = Take(list.WriteToString());
    for (char& c : lower)
        c = char(tolower(c));
    CDS_List list3;
    ASSERT_TRUE(list3.ReadFromString(lower.c_str(), false));
    EXPECT_EQ(dstest::ShowList(&list3), dstest::ShowList(&list));
}

TEST_F(DsText, KindsTheFormCannotHoldAreWrittenAloneAndReadAsUndefined)
{
    ConsoleCapture console;
    CDS_List list;
    ZrObjectBase* object = AllocObject(4, KIND_UNSET, OBJECT_KIND_STRUCT);
    list.Add(&fntest::ObjectValue(object).Raw());
    list.Add(&fntest::OfKind(KIND_VEC3).Raw());
    const std::string text = Take(list.WriteToString());
    EXPECT_EQ(text, I32(303) + I32(2) + I32(6) + I32(4));
    EXPECT_EQ(console.Text(), "Attempting to WriteValue for unsupported type 6\n"
                              "Attempting to WriteValue for unsupported type 4\n");
    console.Clear();
    CDS_List back;
    ASSERT_TRUE(back.ReadFromString(text.c_str(), false));
    EXPECT_EQ(dstest::ShowList(&back), "[undefined,undefined]");
    EXPECT_EQ(console.Text(), "Attempting to ReadValue for unsupported type 6\n"
                              "Attempting to ReadValue for unsupported type 4\n");
    list.Clear();

    // An array that holds itself is cut where it recurs.
    Value cyclic = ArrayOf({1});
    cyclic.Raw().arr->Append(&cyclic.Raw());
    CDS_List holder;
    holder.Add(&cyclic.Raw());
    EXPECT_EQ(Take(holder.WriteToString()), I32(303) + I32(1) + I32(2) + I32(2) + VReal(1) + I32(5));
    holder.Clear();
    RValue_Free(&cyclic.Raw().arr->items[1]); // break the cycle again
}

TEST_F(DsText, OlderGenerationsAndTheLegacyForm)
{
    // Rows (x02): a one-row array is a plain array, two rows an array of rows.
    CDS_Grid grid(1, 1);
    const std::string oneRow = I32(602) + I32(1) + I32(2) + I32(2) + I32(1) + I32(2) + VReal(1) + VReal(2) +
                               I32(2) + I32(2) + I32(1) + VReal(3) + I32(2) + VText("a") + VText("b");
    ASSERT_TRUE(grid.ReadFromString(oneRow.c_str(), false));
    EXPECT_EQ(dstest::ShowGrid(&grid), "[1,2];[[3],[\"a\",\"b\"]]");

    // Oldest (x01): only reals, strings and row arrays carry data; other
    // kinds read with a zero payload, or as undefined where that would be a
    // null reference.
    CDS_List list;
    const std::string oldest = I32(301) + I32(6) + VReal(4) + VText("t") + I32(2) + I32(1) + I32(1) +
                               VReal(5) + I32(7) + I32(13) + I32(6);
    ASSERT_TRUE(list.ReadFromString(oldest.c_str(), false));
    EXPECT_EQ(dstest::ShowList(&list), "[4,\"t\",[[5]],i32:0,false,undefined]");

    // Legacy, on request: each value an int32, a double and a string; the
    // string is what is kept.
    CDS_Stack stack;
    const std::string legacy =
        I32(103) + I32(2) + I32(0) + D(9) + Str("first") + I32(1) + D(0) + Str("second");
    ASSERT_TRUE(stack.ReadFromString(legacy.c_str(), true));
    EXPECT_EQ(dstest::ShowStack(&stack), "(\"first\",\"second\")");
    const int32_t s = int32_t(Ds("ds_stack_create").Real());
    Ds("ds_stack_read", {s, legacy, 1});
    EXPECT_EQ(dstest::ShowStack(DsStack_Find(s)), "(\"first\",\"second\")");
    const int32_t p = int32_t(Ds("ds_priority_create").Real());
    const std::string legacyPriority =
        I32(503) + I32(1) + I32(0) + D(0) + Str("prio") + I32(0) + D(0) + Str("value");
    Ds("ds_priority_read", {p, legacyPriority, true});
    EXPECT_EQ(dstest::ShowPriority(DsPriority_Find(p)), "<\"value\"/\"prio\">");

    // Maps of the older generations.
    CDS_Map map;
    const std::string map402 = I32(402) + I32(1) + VText("k") + I32(2) + I32(1) + I32(1) + VReal(6);
    ASSERT_TRUE(map.ReadFromString(map402.c_str()));
    EXPECT_EQ(dstest::ShowMap(&map), "{\"k\":[6]}");
}

TEST_F(DsText, TheTextualMapForm)
{
    CDS_Map map;
    // Type 3: string key and string value; 0: numbers (doubles' bytes, most
    // significant first, missing low digits 0); a repeated key keeps its first value.
    ASSERT_TRUE(map.ReadFromString("3:6B6579,76616C7565,0:3FF0,4000,1:6B6579,4008000000000000"));
    EXPECT_EQ(dstest::ShowMap(&map), "{1:2,\"key\":\"value\"}");
    // Damaged forms leave the map as it was.
    for (const char* damaged : {"4:61,62", "3:616,62", "0:11223344556677889,1", "3:61", "3", "1:6Z,00", ":"})
    {
        EXPECT_FALSE(map.ReadFromString(damaged)) << damaged;
        EXPECT_EQ(dstest::ShowMap(&map), "{1:2,\"key\":\"value\"}") << damaged;
    }
}

TEST_F(DsText, DamagedTextIsRefusedAndChangesNothing)
{
    CDS_List list;
    list.Add(&Value("keep").Raw());
    CDS_Queue queue;
    queue.Enqueue(&Value("keep").Raw());
    CDS_Map map;
    map.Add(&Value("k").Raw(), &Value("keep").Raw());
    CDS_Grid grid(1, 1);
    grid.SetCell(0, 0, &Value("keep").Raw());
    std::string deep = I32(1);
    for (int i = 0; i < 300; ++i)
        deep += I32(2) + I32(1);
    deep += VReal(1);
    // Each damaged text as a list's (version 303) and as a map's (403).
    for (int32_t base : {300, 400})
    {
        const std::vector<std::pair<const char*, std::string>> cases = {
            {"not hexadecimal", "hello"},
            {"empty", ""},
            {"another container", I32(700 - base + 3) + I32(0)},
            {"an unknown version", I32(base + 4) + I32(0)},
            {"a negative count", I32(base + 3) + I32(-1)},
            {"a count the data cannot hold", I32(base + 3) + I32(0x7FFFFFFF) + VReal(1)},
            {"an array count the data cannot hold", I32(base + 3) + I32(1) + I32(2) + I32(1000000)},
            {"nesting too deep", I32(base + 3) + deep},
        };
        for (const auto& [what, text] : cases)
        {
            if (base == 300)
            {
                EXPECT_FALSE(list.ReadFromString(text.c_str(), false)) << what;
                EXPECT_EQ(dstest::ShowList(&list), "[\"keep\"]") << what;
            }
            else
            {
                EXPECT_FALSE(map.ReadFromString(text.c_str())) << what;
                EXPECT_EQ(dstest::ShowMap(&map), "{\"k\":\"keep\"}") << what;
            }
        }
    }
    for (const std::string& text : {I32(203) + I32(2) + I32(3) + I32(4) + std::string(4 * 24, '0'),
                                    I32(203) + I32(9) + I32(0) + I32(4) + std::string(4 * 24, '0'),
                                    I32(203) + I32(1) + I32(-1) + I32(4) + std::string(4 * 24, '0')})
    {
        EXPECT_FALSE(queue.ReadFromString(text.c_str(), false)) << text;
        EXPECT_EQ(dstest::ShowQueue(&queue), "(\"keep\")");
    }
    for (const std::string& text :
         {I32(603) + I32(100000) + I32(100000), I32(603) + I32(2) + I32(2) + VReal(1)})
    {
        EXPECT_FALSE(grid.ReadFromString(text.c_str(), false)) << text;
        EXPECT_EQ(dstest::ShowGrid(&grid), "\"keep\"");
    }
    // A slightly short text still reads, the missing values as zeros.
    ASSERT_TRUE(list.ReadFromString((I32(303) + I32(2) + VReal(7)).c_str(), false));
    EXPECT_EQ(dstest::ShowList(&list), "[7,0]");
    // The builtins: a list's text leaves a map as it was, a map's text a list.
    const int32_t m = int32_t(Ds("ds_map_create").Real());
    Ds("ds_map_add", {m, "a", 1});
    Ds("ds_map_read", {m, "2F01000000000000"});
    EXPECT_EQ(Ds("ds_map_size", {m}).Real(), 1.0);
}

} // namespace
