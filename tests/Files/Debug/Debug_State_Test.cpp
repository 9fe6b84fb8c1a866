// The debugger's state replies written into a reply buffer: container dumps
// with their count limits, element replacement, value forms, and members of
// a struct that holds itself.
#include "Files/Support/DS_TestSupport.h"

#include "Files/Buffer/Buffer_Class.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Debug/Debug_Main.h"
#include "Files/Debug/Debug_Wire.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{

using dstest::Ds;

// The writer is given the buffer's address, so the buffer is declared first and the two stay
// together. 1024 bytes is only the starting size; the whole 10 x 40 grid dumped below needs 12 +
// 12 * 400 = 4812 and relies on growth.
struct Reply
{
    Buffer_Standard buffer{1024, eBuffer_Grow, 1};
    DebugWriter out{&buffer};

    // The index counts 32-bit words, so Word(2) reads bytes 8 to 11. It is not checked against
    // Size(), so ask only for words the reply holds.
    uint32_t Word(int32_t index) const
    {
        uint32_t w = 0;
        memcpy(&w, buffer.m_pData + 4 * index, 4);
        return w;
    }
    int32_t Size() const { return buffer.m_Position; }
};

// Each element equals its own index, so the first value dumped from a start position must be that
// position.
int32_t List(int32_t count)
{
    const int32_t list = int32_t(Ds("ds_list_create").Real());
    for (int32_t i = 0; i < count; ++i)
        Ds("ds_list_add", {list, i});
    return list;
}

} // namespace

TEST(DebugState, ListDumpsCountAtMostFiftyFromTheStart)
{
    const int32_t list = List(60);
    const struct
    {
        int32_t start;
        uint32_t n;
        double first;
    } cases[] = {{-1, 0, 0}, {0, 50, 0}, {50, 10, 50}, {59, 1, 59}, {60, 0, 0}, {80, 0, 0}};
    for (const auto& c : cases)
    {
        Reply r;
        Debug_WriteContainer(r.out, 0, uint32_t(list), c.start);
        EXPECT_EQ(r.Word(0), 60u) << c.start;
        EXPECT_EQ(r.Word(1), c.n) << c.start;
        // Each element: its kind word and the f64.
        EXPECT_EQ(r.Size(), int32_t(8 + 12 * c.n)) << c.start;
        if (c.n > 0)
        {
            double first;
            // The first value begins at byte 12, after the size word, the count word and the
            // element's kind word.
            memcpy(&first, r.buffer.m_pData + 12, 8);
            EXPECT_EQ(first, c.first) << c.start;
        }
    }
    // A start of -1 asks for the whole list. All 3 elements come here, while the list of 60 above
    // reported its size but a count of 0.
    const int32_t small = List(3);
    Reply whole;
    Debug_WriteContainer(whole.out, 0, uint32_t(small), -1);
    EXPECT_EQ(whole.Word(1), 3u);
    Reply missing;
    // An unknown container is answered with the single word 0xFFFFFFFF and no count after it.
    Debug_WriteContainer(missing.out, 0, 9999, 0);
    EXPECT_EQ(missing.Word(0), 0xFFFFFFFFu);
    EXPECT_EQ(missing.Size(), 4);
}

TEST(DebugState, GridDumpsAWholeGridOnlyUpTo400CellsAndNothingPastItsWidth)
{
    // 10 x 50 is 500 cells, too many for a whole dump; 10 x 40 is exactly 400 and still allowed.
    const int32_t tall = int32_t(Ds("ds_grid_create", {10, 50}).Real());
    const int32_t shorter = int32_t(Ds("ds_grid_create", {10, 40}).Real());
    const struct
    {
        int32_t grid;
        int32_t start;
        uint32_t columns;
    } cases[] = {{tall, -1, 0}, {shorter, -1, 10}, {shorter, 3, 1}, {shorter, 10, 0}, {shorter, 99, 0}};
    for (const auto& c : cases)
    {
        Reply r;
        Debug_WriteContainer(r.out, 5, uint32_t(c.grid), c.start);
        EXPECT_EQ(r.Word(0), 10u);
        EXPECT_EQ(r.Word(2), c.columns) << c.grid << " " << c.start;
        // Word 1 is the number of cells in a column, so one column of 40 takes 12 + 12 * 40 = 492
        // bytes.
        EXPECT_EQ(r.Size(), int32_t(12 + 12 * c.columns * r.Word(1))) << c.start;
    }
}

TEST(DebugState, ElementsAreReplacedOnlyInsideTheirContainer)
{
    const int32_t list = List(4);
    RValue v;
    RValue_SetReal(&v, 42.0);
    EXPECT_TRUE(Debug_SetContainerElement(0, uint32_t(list), 3, 0, &v));
    EXPECT_EQ(Ds("ds_list_find_value", {list, 3}).Real(), 42.0);
    // Index 4 is one past the end. The write must fail, not append, which the size check at the
    // end confirms.
    EXPECT_FALSE(Debug_SetContainerElement(0, uint32_t(list), 4, 0, &v));
    EXPECT_FALSE(Debug_SetContainerElement(0, 9999, 0, 0, &v));
    const int32_t grid = int32_t(Ds("ds_grid_create", {2, 2}).Real());
    EXPECT_TRUE(Debug_SetContainerElement(5, uint32_t(grid), 1, 1, &v));
    EXPECT_EQ(Ds("ds_grid_get", {grid, 1, 1}).Real(), 42.0);
    EXPECT_FALSE(Debug_SetContainerElement(5, uint32_t(grid), 2, 0, &v));
    EXPECT_FALSE(Debug_SetContainerElement(5, uint32_t(grid), 0, 2, &v));
    EXPECT_EQ(Ds("ds_list_size", {list}).Real(), 4.0);
}

TEST(DebugState, ValuesKeepTheirFormsAndAStructThatHoldsItselfIsWrittenOnce)
{
    Reply r;
    RValue text;
    text.kind = KIND_STRING;
    text.flags = 0;
    text.str = nullptr;
    Debug_WriteValue(r.out, &text);
    EXPECT_EQ(r.Word(0), uint32_t(KIND_STRING));
    // The length counts the six characters of the text and its terminating zero.
    EXPECT_EQ(r.Word(1), 7u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(r.buffer.m_pData + 8)), "<null>");

    ZrObjectBase* s = new ZrObjectBase(0, 0);
    RValue self;
    self.kind = KIND_OBJECT;
    self.flags = 0;
    self.obj = s;
    // The member points back at its own struct, so a writer that followed members without a stop
    // would never finish.
    s->SetMemberValue("me", &self, 0);
    Reply members;
    Debug_WriteMembers(members.out, s, true);
    EXPECT_EQ(members.Word(0), 1u);
    EXPECT_EQ(Debug_LiveObject(0x1234), nullptr);
}
