// User vertex formats: the builder behind the vertex_format_* builtins
// (offsets, stride, masks, the element limit, custom usages, the errors),
// ids and deletion, a deleted format in the batch, and the byte-order
// conversion with and without wrapping.
#include "Files/Graphics/Graphics_VertexFormat.h"

#include "Files/Function/Function_TestSupport.h"
#include "Files/Function/Function_VertexFormat.h"
#include "Files/Graphics/Graphics_TestSupport.h"
#include "Files/Graphics/Graphics_Vertex.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_VertexBatchM.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <vector>

using fntest::Call;
using fntest::CallError;
using fntest::Value;

namespace
{

class VertexFormats : public RecordedGraphics
{
protected:
    void SetUp() override
    {
        RecordedGraphics::SetUp();
        int index = -1;
        if (!FindFunctionIndex("vertex_format_begin", &index))
            VertexFormat_RegisterBuiltins();
    }

    // begin, the named adds, end: the new format.
    static VertexFormat* Build(std::initializer_list<const char*> adds)
    {
        Call("vertex_format_begin");
        for (const char* add : adds)
            Call(add);
        const Value id = Call("vertex_format_end");
        return VertexFormat_Find(int32_t(id.Real()));
    }
};

} // namespace

TEST_F(VertexFormats, ElementsArePackedInOrderWithTheirBitsAndUsages)
{
    const VertexFormat* f =
        Build({"vertex_format_add_position", "vertex_format_add_colour", "vertex_format_add_textcoord"});
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->elements.Count(), 3);
    EXPECT_EQ(f->elements[0].offset, 0);
    EXPECT_EQ(f->elements[1].offset, 8);
    EXPECT_EQ(f->elements[2].offset, 12);
    EXPECT_EQ(f->stride, 20);
    EXPECT_EQ(f->elementMask, 7);
    EXPECT_EQ(f->usageMask, 0x16);
    // Two texture coordinates get usage indices 0 and 1 in the GL table.
    const VertexFormat* two = Build({"vertex_format_add_position_3d", "vertex_format_add_texcoord",
                                     "vertex_format_add_normal", "vertex_format_add_textcoord"});
    ASSERT_NE(two, nullptr);
    ASSERT_NE(two->glElements, nullptr);
    EXPECT_EQ(two->glElements[1].usageIndex, 0);
    EXPECT_EQ(two->glElements[3].usageIndex, 1);
    EXPECT_EQ(two->stride, 12 + 8 + 12 + 8);
}

TEST_F(VertexFormats, IdsCountUpAndAreNeverReused)
{
    Call("vertex_format_begin");
    Call("vertex_format_add_position");
    const Value first = Call("vertex_format_end");
    Call("vertex_format_begin");
    Call("vertex_format_add_colour");
    const Value second = Call("vertex_format_end");
    EXPECT_EQ(first.Real() + 1, second.Real());
    EXPECT_EQ(int32_t(first.Real()) & kVertexFormatIdBit, kVertexFormatIdBit);
    // Deleted, also while it is the cached one, it is gone; unknown ids are
    // ignored.
    ASSERT_NE(VertexFormat_Find(int32_t(second.Real())), nullptr);
    Call("vertex_format_delete", {second.Real()});
    EXPECT_EQ(VertexFormat_Find(int32_t(second.Real())), nullptr);
    EXPECT_EQ(CallError("vertex_format_delete", {12345.0}), "");
    Call("vertex_format_begin");
    Call("vertex_format_add_normal");
    EXPECT_EQ(Call("vertex_format_end").Real(), second.Real() + 1);
}

TEST_F(VertexFormats, BuilderMisuseRaisesTheBuiltinsErrorsAndChangesNothing)
{
    struct Case
    {
        const char* builtin;
        std::vector<Value> args;
        const char* error;
    };
    const Case closed[] = {
        {"vertex_format_add_position", {}, "vertex_format_add_position(): haven't started a new format."},
        {"vertex_format_add_position_3d", {}, "vertex_format_add_position_3d(): haven't started a new format."},
        {"vertex_format_add_colour", {}, "vertex_format_add_colour(): haven't started a new format."},
        {"vertex_format_add_color", {}, "vertex_format_add_colour(): haven't started a new format."},
        {"vertex_format_add_normal", {}, "vertex_format_add_normal(): haven't started a new format."},
        {"vertex_format_add_texcoord", {}, "vertex_format_add_textcoord(): haven't started a new format."},
        // Without an open format there is nothing to add to: an error, not a
        // write through a missing format.
        {"vertex_format_add_custom", {Value(1), Value(1)}, "vertex_format_add_custom(): haven't started a new format."},
        {"vertex_format_add_custom", {Value(7), Value(1)}, "vertex_format_add_custom(): illegal types"},
        {"vertex_format_add_custom", {Value(1), Value(15)}, "vertex_format_add_custom(): illegal usage"},
        {"vertex_format_end", {}, "vertex_format_end(): Can't end format, you haven't started one yet."},
        {"vertex_format_begin", {Value(1)}, "vertex_format_begin(): Illegal argument count"},
    };
    for (const Case& c : closed)
    {
        EXPECT_NE(fntest::CallArgs("vertex_format_begin", {}).Real(), 0.0); // opens (result -1)
        Call("vertex_format_add_position");
        const Value id = Call("vertex_format_end");
        const std::string error = [&]
        {
            try
            {
                fntest::CallArgs(c.builtin, c.args);
            }
            catch (const ZrTXSException& e)
            {
                return std::string(e.Message());
            }
            return std::string();
        }();
        EXPECT_NE(error.find(c.error), std::string::npos) << c.builtin << ": " << error;
        EXPECT_FALSE(VertexFormat_IsOpen()) << c.builtin;
        EXPECT_NE(VertexFormat_Find(int32_t(id.Real())), nullptr);
    }
    // A second begin while one is open; the first stays open.
    Call("vertex_format_begin");
    EXPECT_NE(CallError("vertex_format_begin").find(
                  "vertex_format_begin(): Can't start a new format, still creating another one."),
              std::string::npos);
    EXPECT_TRUE(VertexFormat_IsOpen());
    EXPECT_EQ(CallError("vertex_format_end"), "");
}

TEST_F(VertexFormats, ThirtyTwoElementsFitAndTheThirtyThirdIsRefused)
{
    Call("vertex_format_begin");
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(CallError("vertex_format_add_position"), "") << i;
    EXPECT_NE(CallError("vertex_format_add_position").find("vertex_format_add_position(): Too many elements"),
              std::string::npos);
    // A custom element would get bit 0, which no vertex builder could see
    // written: refused too.
    EXPECT_NE(CallError("vertex_format_add_custom", {Value(1), Value(1)}).find("Too many elements"),
              std::string::npos);
    const VertexFormat* f = VertexFormat_Find(int32_t(Call("vertex_format_end").Real()));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->elements.Count(), 32);
    EXPECT_EQ(uint32_t(f->elementMask), 0xFFFFFFFFu);
    // Custom usages 5 and 6 are stored as 4; 7-14 as given.
    Call("vertex_format_begin");
    Call("vertex_format_add_custom", {Value(6), Value(5)});
    Call("vertex_format_add_custom", {Value(4), Value(6)});
    Call("vertex_format_add_custom", {Value(1), Value(14)});
    const VertexFormat* custom = VertexFormat_Find(int32_t(Call("vertex_format_end").Real()));
    ASSERT_NE(custom, nullptr);
    EXPECT_EQ(custom->elements[0].usage, 4);
    EXPECT_EQ(custom->elements[1].usage, 4);
    EXPECT_EQ(custom->elements[2].usage, 14);
    EXPECT_EQ(custom->stride, 4 + 16 + 4);
}

TEST_F(VertexFormats, ADeletedFormatGetsNoRoomInTheBatch)
{
    const VertexFormat* f = Build({"vertex_format_add_position", "vertex_format_add_colour"});
    ASSERT_NE(f, nullptr);
    const int32_t id = f->id;
    ASSERT_NE(Graphics_AllocVertices(PRIMITIVE_TRIANGLE_LIST, nullptr, id, 3), nullptr);
    Call("vertex_format_delete", {double(id)});
    // The batch was drawn before the delete; afterwards a vertex of the id
    // has no size, so nothing is reserved and nothing may be written.
    EXPECT_EQ(Graphics_GetBatchInfo().kind, -1);
    EXPECT_EQ(Graphics_AllocVertices(PRIMITIVE_TRIANGLE_LIST, nullptr, id, 3), nullptr);
    EXPECT_NE(Log().find("Invalid vertex format: 0x"), std::string::npos);
    EXPECT_EQ(Graphics_GetBatchInfo().kind, -1);
}

TEST(VertexFormatSwap, ReversesEveryUnitOfEveryElementStraightOrWrapped)
{
    VertexFormat f;
    VertexFormat_AddElement(&f, 2, 1, 1); // two floats
    VertexFormat_AddElement(&f, 5, 2, 2); // colour
    VertexFormat_AddElement(&f, 1, 4, 4); // one float
    ASSERT_EQ(f.stride, 16);
    // Straight: two vertices at offset 4; the bytes before and after stay.
    std::vector<uint8_t> data(40);
    std::iota(data.begin(), data.end(), uint8_t(0));
    std::vector<uint8_t> expected = data;
    for (int v = 0; v < 2; ++v)
        for (int u = 0; u < 4; ++u)
            std::reverse(expected.begin() + 4 + 16 * v + 4 * u, expected.begin() + 4 + 16 * v + 4 * u + 4);
    VertexFormat_SwapBytes(&f, data.data(), 2, 4, 40, false);
    EXPECT_EQ(data, expected);
    // A count beyond the size is cut to what fits: (40 - 4) / 16 = 2.
    std::vector<uint8_t> again(40);
    std::iota(again.begin(), again.end(), uint8_t(0));
    VertexFormat_SwapBytes(&f, again.data(), 5, 4, 40, false);
    EXPECT_EQ(again, expected);

    // Wrapped: size 48, stride 20, offset 40, count 2: the first vertex
    // starts at byte 40 and continues at byte 0.
    VertexFormat g;
    VertexFormat_AddElement(&g, 3, 1, 1);
    VertexFormat_AddElement(&g, 2, 4, 2);
    ASSERT_EQ(g.stride, 20);
    std::vector<uint8_t> ring(48);
    std::iota(ring.begin(), ring.end(), uint8_t(0));
    std::vector<uint8_t> wrapped = ring;
    auto swapAt = [&](int position)
    {
        uint8_t* b[4];
        for (int k = 0; k < 4; ++k)
            b[k] = &wrapped[size_t((position + k) % 48)];
        std::swap(*b[0], *b[3]);
        std::swap(*b[1], *b[2]);
    };
    for (int v = 0; v < 2; ++v)
        for (int u = 0; u < 5; ++u)
            swapAt((40 + 20 * v + 4 * u) % 48);
    VertexFormat_SwapBytes(&g, ring.data(), 2, 40, 48, true);
    EXPECT_EQ(ring, wrapped);
    // Nothing without data, and nothing with wrap and a negative size.
    VertexFormat_SwapBytes(&g, nullptr, 2, 0, 48, false);
    std::vector<uint8_t> untouched(48, 7);
    VertexFormat_SwapBytes(&g, untouched.data(), 2, 0, -1, true);
    EXPECT_EQ(untouched, std::vector<uint8_t>(48, 7));
}
