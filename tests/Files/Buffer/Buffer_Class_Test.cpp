// The byte buffer under value serialisation: growing and fixed buffers,
// the typed numbers and strings, and reads that find no data.
#include "Files/Buffer/Buffer_Class.h"

#include "Platform/MemoryManager.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{

int WriteReal(IBuffer& b, int32_t type, double d)
{
    RValue_Free(&b.m_Value);
    RValue_SetReal(&b.m_Value, d);
    return b.Write(type, &b.m_Value);
}

TEST(BufferStandard, GrowingBufferGrowsAndFixedBufferRefusesWhatDoesNotFit)
{
    Buffer_Standard grow(2, eBuffer_Grow);
    EXPECT_EQ(WriteReal(grow, eBuffer_F64, 1.5), 0);
    EXPECT_EQ(grow.WriteString("abc"), 0);
    EXPECT_EQ(grow.m_UsedSize, 12);
    EXPECT_GE(grow.m_Size, 12);

    Buffer_Standard fixed(6, eBuffer_Fixed);
    EXPECT_EQ(WriteReal(fixed, eBuffer_U32, 7), 0);
    EXPECT_EQ(WriteReal(fixed, eBuffer_S32, 7), -1); // 2 bytes left
    EXPECT_EQ(fixed.WriteString("abc"), -1);
    EXPECT_EQ(fixed.m_Position, 4);
    EXPECT_EQ(fixed.m_UsedSize, 4);
}

TEST(BufferStandard, TypedNumbersKeepTheirWidthAndSign)
{
    Buffer_Standard b(1, eBuffer_Grow);
    WriteReal(b, eBuffer_U32, 4294967295.0);
    WriteReal(b, eBuffer_S32, -2.9);   // truncated toward zero
    WriteReal(b, eBuffer_S16, -32769); // keeps its low 16 bits: 32767
    RValue_Free(&b.m_Value);
    RValue_SetInt64(&b.m_Value, INT64_MIN + 5);
    b.Write(eBuffer_U64, &b.m_Value);
    b.m_Position = 0;

    ASSERT_EQ(b.Read(eBuffer_U32, &b.m_Value), 0);
    EXPECT_EQ(b.m_Value.real, 4294967295.0);
    ASSERT_EQ(b.Read(eBuffer_S32, &b.m_Value), 0);
    EXPECT_EQ(b.m_Value.real, -2.0);
    ASSERT_EQ(b.Read(eBuffer_S16, &b.m_Value), 0);
    EXPECT_EQ(b.m_Value.real, 32767.0);
    ASSERT_EQ(b.Read(eBuffer_U64, &b.m_Value), 0);
    EXPECT_EQ(b.m_Value.kind, KIND_INT64);
    EXPECT_EQ(b.m_Value.i64, INT64_MIN + 5);
    // Nothing left: the read fails and leaves value and position alone.
    EXPECT_EQ(b.Read(eBuffer_S32, &b.m_Value), -1);
    EXPECT_EQ(b.m_Value.i64, INT64_MIN + 5);
    EXPECT_EQ(b.m_Position, 18);
}

TEST(BufferStandard, StringsNeedTheirTerminator)
{
    const char bytes[] = {'h', 'i', 0, 'n', 'o'};
    Buffer_Standard b(bytes, int32_t(sizeof bytes));
    char* first = b.ReadString();
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first, "hi");
    MemFree(first);
    EXPECT_EQ(b.ReadString(), nullptr); // "no" runs into the end
    EXPECT_EQ(b.m_Position, 3);

    Buffer_Standard empty(4, eBuffer_Grow);
    empty.WriteString(nullptr);
    empty.m_Position = 0;
    char* text = empty.ReadString();
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "");
    MemFree(text);
}

} // namespace
