/*
 * Checks TArray with int, string, byte and shared_ptr elements. Each test builds its own arrays,
 * so the tests share no state and can run in any order. Within a test the steps build on one
 * another: indices and counts expected late depend on the calls before them. Bad arguments are
 * expected to come back as null, false or a fallback value with the contents unchanged.
 */
#include "Platform/Platform_Array.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace
{

TEST(TArray, GrowsKeepsOrderAndRemoves)
{
    TArray<int> a;
    for (int i = 0; i < 100; ++i)
        ASSERT_NE(a.Add(i), nullptr);
    EXPECT_EQ(a.Count(), 100);
    EXPECT_GE(a.Capacity(), 100);
    a.RemoveAt(0);
    a.RemoveAtSwap(10); // 11 moves out, 99 moves in
    EXPECT_EQ(a[0], 1);
    EXPECT_EQ(a[10], 99);
    EXPECT_EQ(a.Count(), 98);
    ASSERT_NE(a.Insert(0, -5), nullptr);
    EXPECT_EQ(a[0], -5);
    EXPECT_EQ(a[1], 1);
    // The insertion at the front pushed 99 from index 10 to 11.
    EXPECT_EQ(a.IndexOf(99), 11);
    EXPECT_EQ(a.IndexOf(12345), -1);
}

TEST(TArray, CheckedAccessAndBadIndicesChangeNothing)
{
    TArray<int> a;
    a.Add(7);
    EXPECT_EQ(a.At(-1), nullptr);
    EXPECT_EQ(a.At(1), nullptr);
    ASSERT_NE(a.At(0), nullptr);
    EXPECT_EQ(*a.At(0), 7);
    EXPECT_EQ(a.ValueAt(0), 7);
    // Without a fallback argument a bad index yields 0 for int; the next line passes its own.
    EXPECT_EQ(a.ValueAt(1), 0);
    EXPECT_EQ(a.ValueAt(-1, -9), -9);
    EXPECT_EQ(a.Insert(5, 1), nullptr);
    EXPECT_EQ(a.Insert(-1, 1), nullptr);
    a.RemoveAt(3);
    a.RemoveAtSwap(-2);
    EXPECT_FALSE(a.Resize(-1));
    EXPECT_EQ(a.Count(), 1);
}

TEST(TArray, NonTrivialElementsAreMovedAndDestroyedOnce)
{
    auto counter = std::make_shared<int>(0);
    {
        TArray<std::shared_ptr<int>> a;
        for (int i = 0; i < 50; ++i)
            a.Add(counter);
        // 50 copies in the array plus the local pointer.
        EXPECT_EQ(counter.use_count(), 51);
        a.RemoveAt(3);
        a.Insert(2, counter);
        a.RemoveAtSwap(0);
        // One removed, one inserted, one removed: 49 elements and the local pointer.
        EXPECT_EQ(counter.use_count(), 50);
        // Shrinking must destroy the 39 dropped elements, or their references would stay counted.
        a.Resize(10);
        EXPECT_EQ(counter.use_count(), 11);
        a.Resize(12);
        // Slots added by Resize hold null pointers, so the use count stays at 11.
        EXPECT_EQ(a[11], nullptr);
        // The count is still 11 after the move: the elements were neither copied nor lost.
        TArray<std::shared_ptr<int>> b(std::move(a));
        EXPECT_EQ(a.Count(), 0);
        EXPECT_EQ(b.Count(), 12);
        EXPECT_EQ(counter.use_count(), 11);
    }
    EXPECT_EQ(counter.use_count(), 1);
}

TEST(TArray, ClearKeepsTheBlockAndFreeGivesItBack)
{
    TArray<std::string> a;
    a.Add("one");
    a.Add("two");
    const int32_t capacity = a.Capacity();
    a.Clear();
    EXPECT_EQ(a.Count(), 0);
    EXPECT_EQ(a.Capacity(), capacity);
    a.Free();
    EXPECT_EQ(a.Capacity(), 0);
    EXPECT_EQ(a.Data(), nullptr);
}

TEST(TArray, AppendCopiesRunsAndRefusesBadCounts)
{
    TArray<uint8_t> a;
    const uint8_t bytes[20] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
    ASSERT_NE(a.Append(bytes, 5), nullptr);
    uint8_t* second = a.Append(bytes, 20); // grows past the first block
    ASSERT_NE(second, nullptr);
    // Append returns the first new element, so it is compared with Data() read after the call,
    // when the block may have moved.
    EXPECT_EQ(second, a.Data() + 5);
    EXPECT_EQ(a.Count(), 25);
    EXPECT_EQ(a[4], 5);
    EXPECT_EQ(a[5], 1);
    EXPECT_EQ(a[24], 20);
    EXPECT_EQ(a.Append(bytes, -1), nullptr);
    // Read through a volatile: with the constant in view the compiler warns
    // of the copy that the count check refuses to make.
    volatile int32_t huge = INT32_MAX;
    // 25 + INT32_MAX does not fit in 32 bits, so the count must be refused before anything is
    // copied.
    EXPECT_EQ(a.Append(bytes, huge), nullptr);
    EXPECT_EQ(a.Count(), 25);
    // An empty run is a success even from a null source; null is kept for refusals.
    EXPECT_NE(a.Append(nullptr, 0), nullptr);
    EXPECT_EQ(a.Count(), 25);
}

TEST(TArray, ReleaseHandsTheBlockToTheCallerAndLeavesTheArrayEmpty)
{
    TArray<int> empty;
    // Starts at -1 to show that Release writes the count even when there is no block.
    int32_t count = -1;
    EXPECT_EQ(empty.Release(&count), nullptr);
    EXPECT_EQ(count, 0);

    TArray<int> a;
    for (int i = 0; i < 10; ++i)
        a.Add(i * i);
    int* items = a.Release(&count);
    ASSERT_NE(items, nullptr);
    EXPECT_EQ(count, 10);
    EXPECT_EQ(items[9], 81);
    EXPECT_EQ(a.Count(), 0);
    EXPECT_EQ(a.Capacity(), 0);
    EXPECT_EQ(a.Data(), nullptr);
    a.Add(5); // usable again, with a block of its own
    // The released block is still allocated, so the new one cannot have the same address.
    EXPECT_NE(a.Data(), items);
    MemFree(items);
}

} // namespace
