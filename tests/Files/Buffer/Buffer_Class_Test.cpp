// IBuffer and its kinds: the byte image of every data type, alignment and
// the wrap offset, the ends of fixed, grow, wrap and fast buffers, seek,
// peek and poke, fill, the copy routine, resize, raw blocks, strings,
// digests, base64 and zlib compression.
#include "Files/Buffer/Buffer_Class.h"
#include "Files/Buffer/Buffer_Main.h"

#include "Files/Support/Support_Console.h"
#include "Platform/MemoryManager.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace
{

using Bytes = std::vector<uint8_t>;

struct Val
{
    RValue v;
    Val() { RValue_SetUndefined(&v); }
    explicit Val(double d) { RValue_SetReal(&v, d); }
    explicit Val(const char* text)
    {
        v.flags = 0;
        MakeStringValue(&v, text);
        v.kind = KIND_STRING;
    }
    ~Val() { RValue_Free(&v); }
    Val(const Val&) = delete;
    Val& operator=(const Val&) = delete;
};

Bytes Data(const IBuffer& b, int32_t n = -1)
{
    return Bytes(b.m_pData, b.m_pData + (n < 0 ? b.m_Size : n));
}

int Write(IBuffer& b, int32_t type, double d)
{
    Val v(d);
    return b.Write(type, &v.v);
}

int WriteText(IBuffer& b, int32_t type, const char* text)
{
    Val v(text);
    return b.Write(type, &v.v);
}

// Kind and payload of a read, as "kind:value".
std::string Describe(const RValue& v)
{
    switch (RValue_Kind(&v))
    {
    case KIND_INT32:
        return "i32:" + std::to_string(v.i32);
    case KIND_INT64:
        return "i64:" + std::to_string(v.i64);
    case KIND_REAL:
    {
        char text[64];
        snprintf(text, sizeof text, "real:%.17g", v.real);
        return text;
    }
    case KIND_STRING:
        return "str:" + std::string(v.str != nullptr ? v.str->Text() : "");
    case KIND_UNDEFINED:
        return "undefined";
    default:
        return "kind " + std::to_string(RValue_Kind(&v));
    }
}

std::string ReadAt(IBuffer& b, int32_t position, int32_t type, int* result = nullptr)
{
    b.m_Position = position;
    Val out;
    const int r = b.Read(type, &out.v);
    if (result != nullptr)
        *result = r;
    return Describe(out.v);
}

TEST(Buffer, EveryDataTypeHasItsByteImageAndReadsBackAsItsKind)
{
    struct Case
    {
        int32_t type;
        double value;
        Bytes image;
        const char* read;
    };
    const Case cases[] = {
        {eBuffer_U8, 300, {0x2C}, "i32:44"},
        {eBuffer_S8, -2, {0xFE}, "i32:-2"},
        {eBuffer_U16, 65535, {0xFF, 0xFF}, "i32:65535"},
        {eBuffer_S16, -2, {0xFE, 0xFF}, "i32:-2"},
        {eBuffer_U32, 4294967295.0, {0xFF, 0xFF, 0xFF, 0xFF}, "i64:4294967295"},
        {eBuffer_S32, -1, {0xFF, 0xFF, 0xFF, 0xFF}, "i32:-1"},
        {eBuffer_S32, -2.9, {0xFE, 0xFF, 0xFF, 0xFF}, "i32:-2"},
        {eBuffer_F16, 1.5, {0x00, 0x3E}, "real:1.5"},
        {eBuffer_F32, 0.1, {0xCD, 0xCC, 0xCC, 0x3D}, "real:0.10000000149011612"},
        {eBuffer_F64, 2.5, {0, 0, 0, 0, 0, 0, 0x04, 0x40}, "real:2.5"},
        {eBuffer_Bool, 0.7, {0x01}, "i32:1"},
        {eBuffer_Bool, 0.2, {0x00}, "i32:0"},
        {eBuffer_U64, 4294967296.0, {0, 0, 0, 0, 1, 0, 0, 0}, "i64:4294967296"},
    };
    for (const Case& c : cases)
    {
        Buffer_Standard b(16, eBuffer_Fixed, 1);
        ASSERT_EQ(Write(b, c.type, c.value), 0) << c.type;
        EXPECT_EQ(b.m_Position, int32_t(c.image.size())) << c.type;
        EXPECT_EQ(b.m_UsedSize, int32_t(c.image.size())) << c.type;
        EXPECT_EQ(Data(b, int32_t(c.image.size())), c.image) << c.type;
        EXPECT_EQ(ReadAt(b, 0, c.type), c.read) << c.type;
        EXPECT_EQ(Buffer_SizeOf(c.type), int32_t(c.image.size())) << c.type;
    }
    // A stored bool byte 7 reads back as 7; u32 and s32 of FF FF FF FF.
    Buffer_Standard b(4, eBuffer_Fixed, 1);
    memset(b.m_pData, 0xFF, 4);
    b.m_pData[0] = 7;
    EXPECT_EQ(ReadAt(b, 0, eBuffer_Bool), "i32:7");
    b.m_pData[0] = 0xFF;
    EXPECT_EQ(ReadAt(b, 0, eBuffer_U32), "i64:4294967295");
    EXPECT_EQ(ReadAt(b, 0, eBuffer_S32), "i32:-1");
    // buffer_sizeof of the text types and of unknown types.
    EXPECT_EQ(Buffer_SizeOf(eBuffer_String), 0);
    EXPECT_EQ(Buffer_SizeOf(eBuffer_Text), 0);
    EXPECT_EQ(Buffer_SizeOf(0), 0);
    EXPECT_EQ(Buffer_SizeOf(14), 0);
}

TEST(Buffer, StringsAndTextEndWhereTheirBytesSay)
{
    Buffer_Standard b(16, eBuffer_Fixed, 1);
    ASSERT_EQ(WriteText(b, eBuffer_String, "hi"), 0);
    EXPECT_EQ(b.m_Position, 3);
    ASSERT_EQ(WriteText(b, eBuffer_Text, "abc"), 0); // no terminator
    EXPECT_EQ(b.m_Position, 6);
    EXPECT_EQ(Data(b, 7), (Bytes{'h', 'i', 0, 'a', 'b', 'c', 0}));
    EXPECT_EQ(ReadAt(b, 0, eBuffer_String), "str:hi");
    EXPECT_EQ(b.m_Position, 3);
    // Text reads like a string: on to the next zero, one past it.
    EXPECT_EQ(ReadAt(b, 3, eBuffer_Text), "str:abc");
    EXPECT_EQ(b.m_Position, 7);
    // Without a zero the text runs to the end of the block.
    Buffer_Standard end(4, eBuffer_Fixed, 1);
    memcpy(end.m_pData, "wxyz", 4);
    EXPECT_EQ(ReadAt(end, 1, eBuffer_String), "str:xyz");
    EXPECT_EQ(end.m_Position, 5);
    // A number argument is written as its text.
    Buffer_Standard n(8, eBuffer_Fixed, 1);
    ASSERT_EQ(Write(n, eBuffer_String, 42), 0);
    EXPECT_EQ(ReadAt(n, 0, eBuffer_String), "str:42");

    // WriteString and ReadString, the runner's own pair; a null text is
    // the one byte 0x04.
    Buffer_Standard s(1, eBuffer_Grow, 1);
    EXPECT_EQ(s.WriteString("saved"), 0);
    EXPECT_EQ(s.WriteString(nullptr), 0);
    EXPECT_EQ(Data(s, s.m_UsedSize), (Bytes{'s', 'a', 'v', 'e', 'd', 0, 4, 0}));
    EXPECT_EQ(RValue_Kind(&s.m_Value), uint32_t(KIND_UNDEFINED));
    s.m_Position = 0;
    char* first = s.ReadString();
    char* second = s.ReadString();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_STREQ(first, "saved");
    EXPECT_STREQ(second, "\x04");
    MemFree(first);
    MemFree(second);
    s.m_Position = s.m_Size;
    EXPECT_EQ(s.ReadString(), nullptr);
}

TEST(Buffer, AlignmentRoundsUpToAPowerOfTwoAndAlignsTheStreamPosition)
{
    const std::pair<int32_t, int32_t> rounding[] = {
        {-5, 1}, {0, 1}, {1, 1}, {3, 4}, {4, 4}, {5, 8}, {257, 512}, {512, 512}, {513, 1024}, {600, 1024}};
    for (const auto& [asked, got] : rounding)
    {
        EXPECT_EQ(Buffer_RoundAlignment(asked), got) << asked;
        Buffer_Standard b(8, eBuffer_Fixed, asked);
        EXPECT_EQ(b.m_Alignment, got) << asked;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(b.m_pData) % uintptr_t(got), 0u) << asked;
    }
    // A u8 then a u32 with alignment 4: the u32 goes to 4.
    Buffer_Standard b(16, eBuffer_Fixed, 4);
    Write(b, eBuffer_U8, 1);
    Write(b, eBuffer_U32, 0x01020304);
    EXPECT_EQ(Data(b, 8), (Bytes{1, 0, 0, 0, 4, 3, 2, 1}));
    EXPECT_EQ(b.m_Position, 8);
    // Reads align the same way.
    b.m_Position = 1;
    Val out;
    ASSERT_EQ(b.Read(eBuffer_U32, &out.v), 0);
    EXPECT_EQ(out.v.i64, 0x01020304);
}

TEST(Buffer, TheEndOfTheBlockByKind)
{
    // Fixed: a value that does not fit is refused whole (-2); reads past the
    // end give -3.0 and -1.
    Buffer_Standard fixed(6, eBuffer_Fixed, 1);
    EXPECT_EQ(Write(fixed, eBuffer_U32, 7), 0);
    EXPECT_EQ(Write(fixed, eBuffer_U32, 7), -2);
    EXPECT_EQ(WriteText(fixed, eBuffer_String, "abc"), -2);
    EXPECT_EQ(fixed.m_Position, 4);
    EXPECT_EQ(fixed.m_UsedSize, 4);
    int result = 0;
    EXPECT_EQ(ReadAt(fixed, 4, eBuffer_U32, &result), "real:-3");
    EXPECT_EQ(result, -1);
    EXPECT_EQ(fixed.m_Position, 4);
    EXPECT_EQ(Write(fixed, 14, 1), -1); // unknown type
    EXPECT_EQ(Write(fixed, 0, 1), -1);

    // Grow: from 0 to 4 for a u8, then 16 for an f64 at 1 (4, 8, 16).
    Buffer_Standard grow(0, eBuffer_Grow, 1);
    EXPECT_EQ(Write(grow, eBuffer_U8, 1), 0);
    EXPECT_EQ(grow.m_Size, 4);
    EXPECT_EQ(Write(grow, eBuffer_F64, 1), 0);
    EXPECT_EQ(grow.m_Size, 16);
    EXPECT_EQ(grow.m_UsedSize, 9);
    EXPECT_EQ(ReadAt(grow, 16, eBuffer_U8, &result), "real:-3");

    // A seek far past the end of a fixed buffer is kept; the next read fails.
    Buffer_Standard ten(10, eBuffer_Fixed, 1);
    EXPECT_EQ(ten.Seek(eBuffer_SeekStart, 100), 100);
    Val out;
    EXPECT_EQ(ten.Read(eBuffer_U8, &out.v), -1);
    EXPECT_EQ(out.v.real, -3.0);

    // vbuffer behaves as fixed and keeps its kind.
    Buffer_Standard v(2, eBuffer_VBuffer, 1);
    EXPECT_EQ(v.m_Type, eBuffer_VBuffer);
    EXPECT_EQ(Write(v, eBuffer_U32, 1), -2);

    // A wrap buffer of size 0 has nowhere to go round to.
    Buffer_Standard empty(0, eBuffer_Wrap, 1);
    EXPECT_EQ(Write(empty, eBuffer_U8, 1), -2);
}

TEST(Buffer, WrapBuffersGoRoundAndKeepTheStreamAlignment)
{
    // Size 10, alignment 4: the third u32 lands on 8, 9, 0, 1; the wrap
    // offset is then 2, so the next u32 goes to position 2 (stream 12).
    Buffer_Standard b(10, eBuffer_Wrap, 4);
    for (uint32_t v : {0x11111111u, 0x22222222u, 0x33333333u})
        ASSERT_EQ(Write(b, eBuffer_U32, v), 0);
    EXPECT_EQ(b.m_WrapOffset, 2);
    EXPECT_EQ(b.m_Position, 2);
    EXPECT_EQ(Data(b), (Bytes{0x33, 0x33, 0x11, 0x11, 0x22, 0x22, 0x22, 0x22, 0x33, 0x33}));
    ASSERT_EQ(Write(b, eBuffer_U32, 0x44444444u), 0);
    EXPECT_EQ(Data(b, 6), (Bytes{0x33, 0x33, 0x44, 0x44, 0x44, 0x44}));
    EXPECT_EQ(b.m_Position, 6);
    EXPECT_EQ(b.m_UsedSize, 8); // the used size follows the position

    // Reads wrap the same way, across the end.
    b.Seek(eBuffer_SeekStart, 8);
    Val out;
    ASSERT_EQ(b.Read(eBuffer_U32, &out.v), 0);
    EXPECT_EQ(out.v.i64, 0x33333333);
    EXPECT_EQ(b.m_Position, 2);
    EXPECT_EQ(b.m_WrapOffset, 2);

    // Relative seeks round the end move the wrap offset by the size each
    // time, forwards and backwards, however far they go.
    Buffer_Standard s(10, eBuffer_Wrap, 4);
    EXPECT_EQ(s.Seek(eBuffer_SeekRelative, 25), 5);
    EXPECT_EQ(s.m_WrapOffset, (10 + 10) % 4);
    EXPECT_EQ(s.Seek(eBuffer_SeekRelative, -7), 8);
    EXPECT_EQ(s.m_WrapOffset, (4 + 0 - 2) % 4);
    EXPECT_EQ(s.Seek(eBuffer_SeekRelative, 2000000005), 3);
    EXPECT_EQ(s.Seek(eBuffer_SeekEnd, 3), 7);
    EXPECT_EQ(s.m_WrapOffset, 0);
    EXPECT_EQ(s.Seek(eBuffer_SeekEnd, 30), 0);
    EXPECT_EQ(s.Seek(7, 3), 0); // an unknown base changes nothing

    // Other kinds stop at 0 going back and have no upper limit.
    Buffer_Standard f(10, eBuffer_Fixed, 1);
    EXPECT_EQ(f.Seek(eBuffer_SeekRelative, -5), 0);
    EXPECT_EQ(f.Seek(eBuffer_SeekRelative, 50), 50);
    EXPECT_EQ(f.Seek(eBuffer_SeekStart, -3), 0);
}

TEST(Buffer, PeekAndPokeStayInsideTheBuffer)
{
    Buffer_Standard b(4, eBuffer_Fixed, 1);
    memcpy(b.m_pData, "\x01\x02\x03\x04", 4);
    Val out;
    b.Peek(3, eBuffer_U16, &out.v); // one byte short: nothing stored
    EXPECT_EQ(Describe(out.v), "undefined");
    b.Peek(-1, eBuffer_U8, &out.v);
    EXPECT_EQ(Describe(out.v), "undefined");
    b.Peek(2, eBuffer_U16, &out.v);
    EXPECT_EQ(Describe(out.v), "i32:1027");
    b.Peek(0, 99, &out.v);
    EXPECT_EQ(Describe(out.v), "real:0");
    EXPECT_EQ(b.m_Position, 0);

    Val big(0x0A0B0C0D);
    b.Poke(1, eBuffer_U32, &big.v); // does not fit: nothing happens
    b.Poke(4, eBuffer_U8, &big.v);
    b.Poke(-1, eBuffer_U8, &big.v);
    b.Poke(2147483647, eBuffer_U32, &big.v);
    EXPECT_EQ(Data(b), (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(b.m_UsedSize, 0);
    b.Poke(2, eBuffer_U16, &big.v);
    EXPECT_EQ(Data(b), (Bytes{1, 2, 0x0D, 0x0C}));
    EXPECT_EQ(b.m_UsedSize, 4);
    EXPECT_EQ(b.m_Position, 0);

    // Wrap buffers take the offset modulo the size and go round the end.
    Buffer_Standard w(4, eBuffer_Wrap, 1);
    memcpy(w.m_pData, "\x01\x02\x03\x04", 4);
    w.Peek(3, eBuffer_U16, &out.v);
    EXPECT_EQ(Describe(out.v), "i32:260"); // 0x04, 0x01
    w.Poke(7, eBuffer_U16, &big.v);        // 7 mod 4 = 3
    EXPECT_EQ(Data(w), (Bytes{0x0C, 2, 3, 0x0D}));
    Val text("xyzzy");
    w.Poke(1, eBuffer_String, &text.v); // six bytes round a four-byte block
    EXPECT_EQ(Data(w), (Bytes{'z', 'y', 0, 'z'}));
    w.Peek(3, eBuffer_String, &out.v); // strings do not wrap
    EXPECT_EQ(Describe(out.v), "str:z");
}

TEST(Buffer, FillRepeatsTheValueWithAlignedOrStridedGaps)
{
    struct Case
    {
        const char* what;
        int32_t size, alignment, offset, range, type, stride;
        bool zeroGaps;
        Bytes image;
    };
    const Case cases[] = {
        // Ten bytes of u32 at alignment 1: two values, bytes 8 and 9 zeroed.
        {"u32 align 1", 10, 1, 0, 10, eBuffer_U32, 0, true, {7, 0, 0, 0, 7, 0, 0, 0, 0, 0}},
        // u8 at alignment 4: one value at each multiple of 4.
        {"u8 align 4", 10, 4, 0, -1, eBuffer_U8, 0, true, {7, 0, 0, 0, 7, 0, 0, 0, 7, 0}},
        // A misaligned start begins with a gap.
        {"u8 from 2", 10, 4, 2, -1, eBuffer_U8, 0, true, {0xEE, 0xEE, 0, 0, 7, 0, 0, 0, 7, 0}},
        // Gaps keep their bytes without zeroing.
        {"keep gaps", 8, 4, 0, -1, eBuffer_U8, 0, false, {7, 0xEE, 0xEE, 0xEE, 7, 0xEE, 0xEE, 0xEE}},
        // A stride larger than the value: gaps up to start + stride.
        {"stride 3", 8, 1, 0, -1, eBuffer_U16, 3, true, {7, 0, 0, 7, 0, 0, 7, 0}},
        // A stride shorter than the value cuts each element.
        {"stride 1", 4, 1, 0, -1, eBuffer_U16, 1, true, {7, 7, 7, 7}},
        // A value larger than the range is all gap.
        {"too big", 4, 1, 1, 2, eBuffer_F64, 0, true, {0xEE, 0, 0, 0xEE}},
        // The range is cut at the end of the block.
        {"cut", 4, 1, 2, 100, eBuffer_U8, 0, true, {0xEE, 0xEE, 7, 7}},
        {"offset outside", 4, 1, 4, 2, eBuffer_U8, 0, true, {0xEE, 0xEE, 0xEE, 0xEE}},
        {"negative offset", 4, 1, -1, 2, eBuffer_U8, 0, true, {0xEE, 0xEE, 0xEE, 0xEE}},
        {"unknown type", 4, 1, 0, 4, 0, 0, true, {0xEE, 0xEE, 0xEE, 0xEE}},
    };
    for (const Case& c : cases)
    {
        Buffer_Standard b(c.size, eBuffer_Fixed, c.alignment);
        memset(b.m_pData, 0xEE, size_t(c.size));
        Val seven(7);
        b.Fill(c.offset, c.range, c.type, &seven.v, c.stride, c.zeroGaps);
        EXPECT_EQ(Data(b), c.image) << c.what;
    }
    // Wrap buffers go round: 6 bytes from 2 in a 4-byte block.
    Buffer_Standard w(4, eBuffer_Wrap, 1);
    Val nine(9);
    w.Fill(6, 6, eBuffer_U8, &nine.v, 0, true);
    EXPECT_EQ(Data(w), (Bytes{9, 9, 9, 9}));
    EXPECT_EQ(w.m_UsedSize, 4);
    // Fill takes u32 from the signed reading: -1 is FF FF FF FF.
    Buffer_Standard s(4, eBuffer_Fixed, 1);
    Val minus(-1);
    s.Fill(0, 4, eBuffer_U32, &minus.v, 0, true);
    EXPECT_EQ(Data(s), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
    // An empty text has no bytes to repeat.
    Val empty("");
    s.Fill(0, 4, eBuffer_Text, &empty.v, 0, true);
    EXPECT_EQ(Data(s), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(Buffer, CopyMemoryFollowsTheSourceAndDestinationRules)
{
    const uint8_t src[] = {1, 2, 3, 4, 5};
    struct Case
    {
        const char* what;
        int32_t type, size, sourceOffset, count, destinationOffset;
        bool mayGrow, destinationWraps, sourceWraps;
        int32_t result;
        Bytes image;
        int32_t used;
    };
    const Case cases[] = {
        {"all", eBuffer_Fixed, 6, 0, -1, 0, false, false, false, 5, {1, 2, 3, 4, 5, 0}, 5},
        {"cut at the destination", eBuffer_Fixed, 4, 1, -1, 2, false, false, false, 4, {0, 0, 2, 3}, 4},
        {"source clamped", eBuffer_Fixed, 4, 9, -1, 0, false, false, false, 1, {5, 0, 0, 0}, 1},
        {"negative source offset clamped",
         eBuffer_Fixed,
         4,
         -3,
         2,
         0,
         false,
         false,
         false,
         2,
         {1, 2, 0, 0},
         2},
        {"destination past the end", eBuffer_Fixed, 4, 0, -1, 4, false, false, false, -1, {0, 0, 0, 0}, 0},
        {"grow to fit", eBuffer_Grow, 2, 0, 3, 4, true, false, false, 7, {0, 0, 0, 0, 1, 2, 3}, 7},
        {"grow not allowed", eBuffer_Grow, 2, 0, 3, 0, false, false, false, 2, {1, 2}, 2},
        {"destination wraps", eBuffer_Wrap, 4, 0, 5, -2, false, true, false, 3, {3, 4, 5, 2}, 4},
        {"source wraps", eBuffer_Fixed, 6, -1, 6, 0, false, false, true, 6, {5, 1, 2, 3, 4, 5}, 6},
        {"size 0 destination", eBuffer_Fixed, 0, 0, -1, 0, false, false, false, -1, {}, 0},
    };
    for (const Case& c : cases)
    {
        Buffer_Standard b(c.size, c.type, 1);
        const int32_t r = Buffer_CopyMemory(&b, src, 5, c.sourceOffset, c.count, c.destinationOffset,
                                            c.mayGrow, c.destinationWraps, c.sourceWraps);
        EXPECT_EQ(r, c.result) << c.what;
        EXPECT_EQ(Data(b), c.image) << c.what;
        EXPECT_EQ(b.m_UsedSize, c.used) << c.what;
    }
    Buffer_Standard b(4, eBuffer_Fixed, 1);
    EXPECT_EQ(Buffer_CopyMemory(nullptr, src, 5, 0, -1, 0, false, false, false), -1);
    EXPECT_EQ(Buffer_CopyMemory(&b, nullptr, 5, 0, -1, 0, false, false, false), -1);
    EXPECT_EQ(Buffer_CopyMemory(&b, src, 0, 0, -1, 0, false, false, false), -1);

    uint8_t raw[3] = {0, 0, 0};
    EXPECT_EQ(Buffer_CopyMemoryRaw(raw, 3, src, 5, 3, -1, 1, true, false), 0);
    EXPECT_EQ(Bytes(raw, raw + 3), (Bytes{0, 4, 5}));

    // Copy between buffers: a wrap source is read round its end.
    Buffer_Standard wrap(4, eBuffer_Wrap, 1);
    memcpy(wrap.m_pData, "\x01\x02\x03\x04", 4);
    Buffer_Standard target(0, eBuffer_Grow, 1);
    wrap.Copy(3, 3, &target, 0);
    EXPECT_EQ(Data(target), (Bytes{4, 1, 2}));
    wrap.Copy(0, 1, nullptr, 0); // no destination: nothing
}

TEST(Buffer, ResizeKeepsTheBytesAndIsRefusedForPinnedMemory)
{
    Buffer_Standard b(4, eBuffer_Fixed, 8);
    memcpy(b.m_pData, "\x01\x02\x03\x04", 4);
    b.m_UsedSize = 4;
    b.m_Position = 3;
    ASSERT_TRUE(b.Resize(6));
    EXPECT_EQ(Data(b), (Bytes{1, 2, 3, 4, 0, 0}));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b.m_pData) % 8u, 0u);
    EXPECT_EQ(b.m_Position, 3);
    ASSERT_TRUE(b.Resize(2));
    EXPECT_EQ(Data(b), (Bytes{1, 2}));
    EXPECT_EQ(b.m_Position, 0); // past the new end
    EXPECT_EQ(b.m_UsedSize, 2);
    EXPECT_FALSE(b.Resize(-1));
    EXPECT_FALSE(b.Resize(kBufferMaxSize + 1));
    EXPECT_EQ(b.m_Size, 2);

    // While a sound plays from the memory, the block stays where it is: no
    // resize, and a grow buffer's writes fail as a fixed buffer's would.
    Buffer_Standard grow(2, eBuffer_Grow, 1);
    grow.AddPinnedUser();
    const uint8_t* where = grow.m_pData;
    EXPECT_FALSE(grow.Resize(10));
    EXPECT_EQ(Write(grow, eBuffer_U32, 1), -2);
    EXPECT_EQ(grow.m_pData, where);
    EXPECT_EQ(grow.m_Users, 1);
}

TEST(Buffer, RawBlocksWriteAndReadByKind)
{
    const uint8_t bytes[] = {1, 2, 3, 4, 5, 6};
    Buffer_Standard grow(2, eBuffer_Grow, 1);
    EXPECT_EQ(grow.WriteBlock(bytes, 2, 3), 6);
    EXPECT_EQ(grow.m_Size, 6);
    EXPECT_EQ(grow.m_Position, 6);
    EXPECT_EQ(grow.WriteBlock(nullptr, 1, 3), 0);
    EXPECT_EQ(grow.WriteBlock(bytes, 0, 3), 0);

    Buffer_Standard fixed(4, eBuffer_Fixed, 1);
    fixed.m_Position = 2;
    EXPECT_EQ(fixed.WriteBlock(bytes, 1, 6), 2); // cut at the end
    EXPECT_EQ(fixed.WriteBlock(bytes, 1, 6), 0);
    EXPECT_EQ(Data(fixed), (Bytes{0, 0, 1, 2}));

    Buffer_Standard wrap(4, eBuffer_Wrap, 1);
    wrap.m_Position = 6; // 6 mod 4
    EXPECT_EQ(wrap.WriteBlock(bytes, 1, 3), 3);
    EXPECT_EQ(Data(wrap), (Bytes{3, 0, 1, 2}));
    EXPECT_EQ(wrap.m_Position, 1);
    EXPECT_EQ(wrap.m_UsedSize, 4);

    uint8_t out[6] = {};
    wrap.m_Position = 2;
    EXPECT_EQ(wrap.ReadBlock(out, 1, 6), 6);
    EXPECT_EQ(Bytes(out, out + 6), (Bytes{1, 2, 3, 0, 1, 2}));
    fixed.m_Position = 3;
    EXPECT_EQ(fixed.ReadBlock(out, 2, 2), 1);
    EXPECT_EQ(fixed.m_Position, 4);
    EXPECT_EQ(fixed.ReadBlock(out, 1, 1), 0);

    // WriteArray: u8 only; grow buffers grow to max(2 * size, end).
    Buffer_Standard a(4, eBuffer_Grow, 1);
    EXPECT_EQ(a.WriteArray(eBuffer_U16, bytes, 2), -4);
    a.m_Position = 3;
    EXPECT_EQ(a.WriteArray(eBuffer_U8, bytes, 2), 0);
    EXPECT_EQ(a.m_Size, 8);
    Buffer_Standard w(4, eBuffer_Wrap, 1);
    w.m_Position = 3;
    EXPECT_EQ(w.WriteArray(eBuffer_U8, bytes, 2), -2); // arrays never wrap
}

TEST(Buffer, FastBuffersTakeBytesOnly)
{
    Buffer_Fast f(2);
    Val one(1);
    EXPECT_EQ(f.Write(eBuffer_U16, &one.v), -4);
    EXPECT_EQ(Write(f, eBuffer_U8, 257), 0);
    EXPECT_EQ(Write(f, eBuffer_U8, 2), 0);
    EXPECT_EQ(Write(f, eBuffer_U8, 3), -2);
    EXPECT_EQ(f.m_UsedSize, 2);
    Val out;
    f.m_Position = 0;
    EXPECT_EQ(f.Read(eBuffer_S8, &out.v), -4);
    EXPECT_EQ(Describe(out.v), "real:0");
    EXPECT_EQ(f.Read(eBuffer_U8, &out.v), 0);
    EXPECT_EQ(Describe(out.v), "real:1");
    f.m_Position = 2;
    EXPECT_EQ(f.Read(eBuffer_U8, &out.v), -2);
    EXPECT_EQ(Describe(out.v), "real:0"); // no error value
    f.Peek(1, eBuffer_U8, &out.v);
    EXPECT_EQ(Describe(out.v), "real:2");
    f.Peek(2, eBuffer_U8, &out.v);
    EXPECT_EQ(Describe(out.v), "real:0");
    Val nine(9);
    f.Poke(1, eBuffer_U8, &nine.v);
    f.Poke(2, eBuffer_U8, &nine.v);
    EXPECT_EQ(Data(f), (Bytes{1, 9}));
}

TEST(Buffer, DigestsCoverRangesOfTheWholeBlock)
{
    Buffer_Standard b(3, eBuffer_Fixed, 1);
    memcpy(b.m_pData, "abc", 3);
    Val md5, sha1, crc;
    b.MD5(&md5.v, 0, -1);
    b.SHA1(&sha1.v, 0, -1);
    b.CRC32(&crc.v, 0, -1);
    EXPECT_EQ(Describe(md5.v), "str:900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(Describe(sha1.v), "str:a9993e364706816aba3e25717850c26c9cd0d89d");
    // The register is preset and not inverted: the complement of zlib's.
    EXPECT_EQ(crc.v.real,
              double(~uint32_t(crc32(0, reinterpret_cast<const Bytef*>("abc"), 3)) & 0xFFFFFFFFu));
    // The empty range.
    b.CRC32(&crc.v, 1, 0);
    EXPECT_EQ(crc.v.real, 4294967295.0);
    b.SHA1(&sha1.v, 0, 0);
    EXPECT_EQ(Describe(sha1.v), "str:da39a3ee5e6b4b0d3255bfef95601890afd80709");
    // Ranges are clamped at both ends, and cover the block, not the used part.
    b.MD5(&md5.v, -5, 100);
    EXPECT_EQ(Describe(md5.v), "str:900150983cd24fb0d6963f7d28e17f72");
    b.MD5(&md5.v, 1, 1);
    EXPECT_EQ(Describe(md5.v), "str:92eb5ffee6ae2fec3ad71c777531578f"); // "b"
    // Wrap buffers go round as often as the size asks: "cab" then "cabc".
    Buffer_Standard w(3, eBuffer_Wrap, 1);
    memcpy(w.m_pData, "abc", 3);
    w.MD5(&md5.v, -1, 4);
    EXPECT_EQ(Describe(md5.v), "str:c37aea192cd9086cace3ebca564eeccd");
    // An empty buffer leaves the MD5 result as it was.
    Buffer_Standard empty(0, eBuffer_Fixed, 1);
    Val untouched;
    empty.MD5(&untouched.v, 0, -1);
    EXPECT_EQ(Describe(untouched.v), "undefined");
    empty.CRC32(&crc.v, 0, -1);
    EXPECT_EQ(crc.v.real, 4294967295.0);
}

TEST(Buffer, Base64OfTheUsedPartAndBack)
{
    Buffer_Standard b(8, eBuffer_Fixed, 1);
    WriteText(b, eBuffer_Text, "hello");
    Val text;
    b.Base64Encode(&text.v, 0, -1);
    EXPECT_EQ(Describe(text.v), "str:aGVsbG8=");
    b.Base64Encode(&text.v, 1, 3);
    EXPECT_EQ(Describe(text.v), "str:ZWxs");
    Buffer_Standard empty(4, eBuffer_Fixed, 1);
    empty.Base64Encode(&text.v, 0, -1);
    EXPECT_EQ(Describe(text.v), "str:");

    Buffer_Standard decoded;
    ASSERT_TRUE(decoded.Base64Decode("aGVsbG8=", 0, -1));
    EXPECT_EQ(decoded.m_Type, eBuffer_Grow);
    EXPECT_EQ(Data(decoded), (Bytes{'h', 'e', 'l', 'l', 'o'}));
    EXPECT_EQ(decoded.m_UsedSize, 5);
    EXPECT_FALSE(decoded.Base64Decode("", 0, -1));
    // Into a fixed buffer at an offset, cut at its end.
    Buffer_Standard fixed(4, eBuffer_Fixed, 1);
    ASSERT_TRUE(fixed.Base64Decode("aGVsbG8=", 1, -1));
    EXPECT_EQ(Data(fixed), (Bytes{0, 'h', 'e', 'l'}));
}

TEST(Buffer, CompressionRoundTripsThroughZlib)
{
    std::string text;
    for (int i = 0; i < 200; ++i)
        text += "the same words again and again ";
    Buffer_Standard b(0, eBuffer_Grow, 1);
    b.WriteBlock(text.data(), 1, int32_t(text.size()));
    int32_t length = 0;
    uint8_t* packed = b.Compress(0, -1, &length);
    ASSERT_NE(packed, nullptr);
    EXPECT_LT(length, int32_t(text.size()) / 10);
    // zlib reads it as its own stream.
    std::vector<uint8_t> check(text.size());
    uLongf checkLength = uLongf(check.size());
    ASSERT_EQ(uncompress(check.data(), &checkLength, packed, uLong(length)), Z_OK);
    EXPECT_EQ(std::string(check.begin(), check.end()), text);

    Buffer_Standard p(packed, length, eBuffer_Fixed, 1, true);
    int32_t outLength = 0;
    uint8_t* unpacked = p.Decompress(&outLength);
    ASSERT_NE(unpacked, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(unpacked), size_t(outLength)), text);
    MemFree(unpacked);

    // A range; one byte that does not shrink still fits its block.
    packed = b.Compress(4, 5, &length);
    Buffer_Standard range(packed, length, eBuffer_Fixed, 1, true);
    unpacked = range.Decompress(&outLength);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(unpacked), size_t(outLength)), "same ");
    MemFree(unpacked);
    packed = b.Compress(0, 1, &length);
    ASSERT_NE(packed, nullptr);
    MemFree(packed);

    // Nothing to compress or inflate; bytes that are no zlib stream.
    Buffer_Standard empty(4, eBuffer_Fixed, 1);
    EXPECT_EQ(empty.Compress(0, -1, &length), nullptr);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(empty.Decompress(&length), nullptr);
    Buffer_Standard junk("not zlib", 8);
    TErrStreamConsole log;
    tagIConsole* mainLog = g_pMainLog;
    g_pMainLog = &log;
    EXPECT_EQ(junk.Decompress(&length), nullptr);
    g_pMainLog = mainLog;
    EXPECT_STREQ(log.Text(), "inflate failed with error:-3 incorrect header check\n");
}

// A compression of several mebibytes takes its input a piece at a time;
// the stream is byte for byte what zlib's one call makes.
TEST(Buffer, ALargeCompressionIsZlibsOwnStream)
{
    std::string text;
    for (int i = 0; text.size() < (size_t(3) << 20) + 12345; ++i)
        text += "line " + std::to_string(i * 7919 % 100003) + " of the text\n";
    Buffer_Standard b(0, eBuffer_Grow, 1);
    b.WriteBlock(text.data(), 1, int32_t(text.size()));
    int32_t length = 0;
    uint8_t* packed = b.Compress(0, -1, &length);
    ASSERT_NE(packed, nullptr);
    std::vector<uint8_t> expected(compressBound(uLong(text.size())));
    uLongf expectedLength = uLongf(expected.size());
    ASSERT_EQ(compress(expected.data(), &expectedLength, reinterpret_cast<const Bytef*>(text.data()),
                       uLong(text.size())),
              Z_OK);
    expected.resize(expectedLength);
    EXPECT_EQ(std::vector<uint8_t>(packed, packed + length), expected);
    MemFree(packed);
}

// A zlib bomb: 16 MiB of zeros with a marker byte in every MiB packs into
// about 16 KB. It inflates whole, byte for byte, within a bound of its own
// size and is refused one byte below it.
TEST(Buffer, ABombInflatesWholeUpToItsBoundAndNoFurther)
{
    constexpr int32_t kOutput = 16 << 20;
    Bytes plain(size_t(kOutput), 0);
    for (int32_t i = 0; i < kOutput; i += 1 << 20)
        plain[size_t(i) + 7] = uint8_t(1 + i / (1 << 20));
    uLongf packedLength = compressBound(uLong(kOutput));
    Bytes packed(packedLength);
    ASSERT_EQ(compress(packed.data(), &packedLength, plain.data(), uLong(kOutput)), Z_OK);
    packed.resize(packedLength);
    ASSERT_LT(packed.size(), size_t(20000));

    // The pieces the output's block grows by: the step, then an eighth of
    // what it holds (at least the step), together the bound.
    const int64_t step = std::max<int64_t>(2 * int64_t(packed.size()), 8192);
    int64_t held = 0, pieces = 0;
    while (held < int64_t(kOutput) + 1)
    {
        const int64_t piece = Buffer_InflatePieceSize(held, step, int64_t(kOutput) + 1 - held);
        EXPECT_LE(piece, std::max(step, held / 8));
        held += piece;
        ++pieces;
    }
    EXPECT_EQ(held, int64_t(kOutput) + 1); // the last one cut to the bound
    EXPECT_LE(pieces, 48);

    // Through a buffer, bounded by the largest buffer.
    Buffer_Standard bomb(packed.data(), int32_t(packed.size()), eBuffer_Fixed, 1, false);
    bomb.m_UsedSize = int32_t(packed.size());
    int32_t length = 0;
    uint8_t* unpacked = bomb.Decompress(&length);
    ASSERT_NE(unpacked, nullptr);
    ASSERT_EQ(length, kOutput);
    EXPECT_EQ(memcmp(unpacked, plain.data(), plain.size()), 0);
    MemFree(unpacked);

    // Exactly at a bound of the output's size, and one byte below it.
    unpacked = Buffer_Inflate(packed.data(), int32_t(packed.size()), kOutput, &length);
    ASSERT_NE(unpacked, nullptr);
    EXPECT_EQ(length, kOutput);
    EXPECT_EQ(memcmp(unpacked, plain.data(), plain.size()), 0);
    MemFree(unpacked);
    TErrStreamConsole log;
    tagIConsole* mainLog = g_pMainLog;
    g_pMainLog = &log;
    EXPECT_EQ(Buffer_Inflate(packed.data(), int32_t(packed.size()), kOutput - 1, &length), nullptr);
    EXPECT_EQ(length, 0);
    g_pMainLog = mainLog;
    EXPECT_STREQ(log.Text(), "inflate failed with error:-4 output too large\n");
}

// A stream of 1 GiB of zeros (about 1 MB) is inflated into a block that
// grows by pieces of an eighth of what it holds, at most 64 MiB: past the
// output it holds at most the unwritten end of its last piece, where
// doubling pieces (or a block grown by doubling) held up to twice the
// output. The sizes alone are checked here; the memory held at once is
// checked under a limit below.
TEST(Buffer, ALargeInflationGrowsByAnEighthOfItsOutputAtMost)
{
    const int64_t output = int64_t(1) << 30;
    const int64_t step = 2 * (int64_t(1) << 20);
    const int64_t limit = int64_t(kBufferMaxSize) + 1;
    int64_t held = 0, largest = 0, pieces = 0;
    while (held < output)
    {
        const int64_t piece = Buffer_InflatePieceSize(held, step, limit - held);
        EXPECT_GE(piece, std::min(step, limit - held));
        largest = std::max(largest, piece);
        held += piece;
        ++pieces;
    }
    // Past the output only the unwritten end of the last piece.
    EXPECT_LT(held - output, kBufferInflatePieceMax);
    EXPECT_LE(held - output, output / 8);
    EXPECT_EQ(largest, kBufferInflatePieceMax);
    EXPECT_LE(pieces, 48);
    // The first piece is the step, however small the stream; a huge block
    // grows by the largest piece.
    EXPECT_EQ(Buffer_InflatePieceSize(0, 8192, limit), 8192);
    EXPECT_EQ(Buffer_InflatePieceSize(0, 8192, 100), 100);
    EXPECT_EQ(Buffer_InflatePieceSize(int64_t(1) << 30, step, limit), kBufferInflatePieceMax);
}

// 64 MiB inflate under a limit of the output and a quarter more: the output
// is held once, beside its last piece (joining pieces into one block at the
// end, or copying a block to grow it, needed twice the output and failed).
// A fast buffer takes the inflated block itself instead of a copy of it.
TEST(Buffer, AnInflationHoldsItsOutputOnceWithItsLastPiece)
{
#if TALVEXION_SANITIZED
    GTEST_SKIP() << "sanitizer builds grow blocks by copying";
#endif
    constexpr int64_t kOutput = int64_t(64) << 20;
    auto byteAt = [](int64_t i) { return uint8_t((i * 7) % 251); };
    Bytes packed;
    {
        Bytes plain(size_t(kOutput), 0);
        for (int64_t i = 0; i < kOutput; ++i)
            plain[size_t(i)] = byteAt(i);
        uLongf packedLength = compressBound(uLong(kOutput));
        packed.resize(packedLength);
        ASSERT_EQ(compress(packed.data(), &packedLength, plain.data(), uLong(kOutput)), Z_OK);
        packed.resize(packedLength);
    }
    struct LimitScope
    {
        explicit LimitScope(int64_t bytes) { MemoryManager::SetLimit(bytes); }
        ~LimitScope() { MemoryManager::SetLimit(0); }
    } limit(MemoryManager::TotalAllocated() + kOutput + kOutput / 4);

    Buffer_Fast source(int32_t(packed.size()));
    source.WriteArray(eBuffer_U8, packed.data(), int32_t(packed.size()));
    int32_t length = 0;
    uint8_t* unpacked = source.Decompress(&length);
    ASSERT_NE(unpacked, nullptr);
    ASSERT_EQ(length, kOutput);
    int64_t wrong = 0;
    for (int64_t i = 0; i < kOutput; ++i)
        wrong += unpacked[i] != byteAt(i);
    EXPECT_EQ(wrong, 0);
    const int32_t index = Buffer_CreateFromMemory(unpacked, length, true, eBuffer_Fast, 1);
    ASSERT_GE(index, 0);
    IBuffer* fast = Buffer_Get(index);
    ASSERT_NE(fast, nullptr);
    EXPECT_EQ(fast->m_pData, unpacked);
    EXPECT_EQ(fast->m_Type, int32_t(eBuffer_Fast));
    EXPECT_EQ(fast->m_UsedSize, length);
    EXPECT_EQ(fast->m_Position, length);
    Buffer_Free(index);
}

} // namespace
