// Stacks, queues, lists and priority queues: how their slots grow, queue
// compaction, the slots a list keeps between its end and a far set, sorting
// and shuffling, priority ties, and the sizes a script cannot ask for.
#include "DS_TestSupport.h"

#include "Files/Code/Code_JSCompare.h"
#include "Files/Code/Code_TestSupport.h"
#include "Files/Support/Support_Random.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{

using dstest::Ds;
using dstest::DsError;
using dstest::Show;
using fntest::Value;

// Runs the containers both as local objects, whose slots and capacity can be read directly, and
// through the ds builtins by index. The tests share the comparison tolerance and the table of
// indices, so the fixture sets the first before each test and resets both afterwards. Local
// containers go with their scope, while those made through a builtin last until DS_FreeAll.
class DsContainers : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dstest::EnsureDsRegistered();
        // Sorting and priority ties below depend on this tolerance: 1 and 1.000000001 differ by
        // 1e-09 and so count as equal.
        SetCompareEpsilon(1e-08);
    }
    void TearDown() override
    {
        SetCompareEpsilon(1e-08);
        DS_FreeAll();
    }
};

TEST_F(DsContainers, AStackPopsInReverseAndGrowsBySixteen)
{
    CDS_Stack stack;
    for (int i = 1; i <= 17; ++i)
        stack.Push(&Value(i).Raw());
    // The first 16 pushes fill one step of slots, and the 17th adds another 16, giving 32.
    EXPECT_EQ(stack.Capacity(), 32);
    Value out;
    std::string popped;
    while (stack.Pop(&out.Raw()))
        popped += Show(out) + " ";
    EXPECT_EQ(popped, "17 16 15 14 13 12 11 10 9 8 7 6 5 4 3 2 1 ");
    // A pop from an empty stack reports false instead of raising, which is also what ends the loop
    // above.
    EXPECT_FALSE(stack.Pop(&out.Raw()));
    EXPECT_EQ(stack.Top(), nullptr);
}

TEST_F(DsContainers, AQueueCompactsOncePastHalfItsSlots)
{
    CDS_Queue queue;
    for (int i = 1; i <= 40; ++i)
        queue.Enqueue(&Value(i).Raw());
    Value out;
    for (int i = 1; i <= 20; ++i)
    {
        ASSERT_TRUE(queue.Dequeue(&out.Raw()));
        EXPECT_EQ(out.Real(), double(i));
    }
    // After 20 of 40 values have left, the head has merely moved on. The next dequeue takes it
    // past half of the used slots, so the 19 values left move to the front and head and tail
    // become 0 and 19.
    EXPECT_EQ(queue.m_head, 20);
    EXPECT_EQ(queue.m_tail, 40);
    ASSERT_TRUE(queue.Dequeue(&out.Raw()));
    EXPECT_EQ(out.Real(), 21.0);
    EXPECT_EQ(queue.m_head, 0);
    EXPECT_EQ(queue.m_tail, 19);
    EXPECT_EQ(queue.Size(), 19);
    // The order must survive the move: 22 is next, and 40 comes last.
    for (int i = 22; i <= 40; ++i)
    {
        ASSERT_TRUE(queue.Dequeue(&out.Raw()));
        EXPECT_EQ(out.Real(), double(i));
    }
    EXPECT_TRUE(queue.Empty());
    // Slots behind the tail keep no values after compaction.
    for (int32_t i = 0; i < queue.Capacity(); ++i)
        EXPECT_EQ(Show(&queue.m_values[i]), "0") << i;

    // A long-lived queue stays within a few slots per value it holds.
    CDS_Queue flowing;
    // The first ten rounds just enqueue; from then on each round also dequeues one, so the queue
    // holds 10 or 11 values. Without reuse of the slots in front of the head, the capacity would
    // grow towards 100000.
    for (int i = 0; i < 100000; ++i)
    {
        flowing.Enqueue(&Value(i).Raw());
        if (i >= 10)
            flowing.Dequeue(&out.Raw());
    }
    EXPECT_EQ(flowing.Size(), 10);
    EXPECT_LE(flowing.Capacity(), 64);
}

TEST_F(DsContainers, AListGrowsBySixteenThenByAnEighth)
{
    CDS_List list;
    std::vector<int32_t> capacities;
    for (int i = 0; i < 150; ++i)
    {
        list.Add(&Value(i).Raw());
        if (capacities.empty() || capacities.back() != list.Capacity())
            capacities.push_back(list.Capacity());
    }
    // Up to 128 an eighth is at most 16, so the step stays 16. At 144 an eighth is 18, which gives
    // 162 when the 145th value arrives.
    EXPECT_EQ(capacities, (std::vector<int32_t>{16, 32, 48, 64, 80, 96, 112, 128, 144, 162}));
}

TEST_F(DsContainers, ListSlotsBetweenTheEndAndAFarSet)
{
    const int32_t l = int32_t(Ds("ds_list_create").Real());
    Ds("ds_list_set", {l, 5, "x"});
    EXPECT_EQ(dstest::ShowList(DsList_Find(l)), "[0,0,0,0,0,\"x\"]");
    // Slots vacated by a clear read undefined, by a delete the real 0.
    Ds("ds_list_clear", {l});
    // The earlier set used slots 0 to 5, so these six read undefined after the clear. Slot 6 had
    // not been used and still reads 0.
    Ds("ds_list_set", {l, 7, "y"});
    EXPECT_EQ(dstest::ShowList(DsList_Find(l)),
              "[undefined,undefined,undefined,undefined,undefined,undefined,0,\"y\"]");
    Ds("ds_list_delete", {l, 7});
    Ds("ds_list_set", {l, 7, "z"});
    EXPECT_EQ(Show(DsList_Find(l)->GetValue(6)), "0");
    // Insert at the count appends; one further does nothing.
    const int32_t n = int32_t(Ds("ds_list_size", {l}).Real());
    // Here n is 8, so the first insert makes the count 9. The second aims at 10, past the new end,
    // and is ignored.
    Ds("ds_list_insert", {l, n, "end"});
    Ds("ds_list_insert", {l, n + 2, "beyond"});
    EXPECT_EQ(Ds("ds_list_size", {l}).Real(), double(n + 1));
    EXPECT_EQ(Show(Ds("ds_list_find_value", {l, n})), "\"end\"");
}

TEST_F(DsContainers, SortingOrdersWithTheToleranceKeepsEqualsAndFlagsAndUndoesOnError)
{
    CDS_List list;
    const Value values[] = {Value(3), Value("b"), Value(1.000000001), Value(1), Value("a"), Value(-2)};
    for (const Value& v : values)
        list.Add(&v.Raw());
    // The flag sits in the value's kind, so it has to travel with the 3 wherever a sort moves it.
    list.Mark(0, KIND_FLAG_MAP);
    // Strings against numbers that are no numbers compare "after" from both
    // sides, so sort the numbers and the strings apart.
    CDS_List numbers;
    for (const Value* v : {&values[0], &values[2], &values[3], &values[5]})
        numbers.Add(&v->Raw());
    numbers.Mark(0, KIND_FLAG_MAP);
    numbers.Sort(true);
    // 1.000000001 and 1 are equal within the tolerance and keep their order.
    EXPECT_EQ(dstest::ShowList(&numbers), "[-2,1.000000001,1,3@map]");
    // Descending is not the ascending result reversed: 1.000000001 still stands before 1, because
    // equal values keep their order in both directions.
    numbers.Sort(false);
    EXPECT_EQ(dstest::ShowList(&numbers), "[3@map,1.000000001,1,-2]");

    CDS_List strings;
    for (const char* t : {"pear", "apple", "fig"})
        strings.Add(&Value(t).Raw());
    strings.Sort(true);
    EXPECT_EQ(dstest::ShowList(&strings), "[\"apple\",\"fig\",\"pear\"]");

    // A value that cannot be compared raises; the list is as it was.
    list.Add(&fntest::OfKind(KIND_UNSET).Raw());
    // Taken after the unset value went in, so it shows the exact order and flags that a sort
    // stopped midway must leave behind.
    const std::string before = dstest::ShowList(&list);
    EXPECT_EQ(testsupport::ErrorOf([&] { list.Sort(true); }), "Cannot compare unset variables");
    EXPECT_EQ(dstest::ShowList(&list), before);
}

TEST_F(DsContainers, ShufflingDrawsTwoNumbersPerSwapAndKeepsTheValues)
{
    CDS_List one;
    one.Add(&Value("only").Raw());
    one.Shuffle();
    EXPECT_EQ(dstest::ShowList(&one), "[\"only\"]");

    CDS_List list;
    for (int i = 0; i < 10; ++i)
        list.Add(&Value(i).Raw());
    // The fixed seed makes the shuffle repeatable, so its use of the generator can be replayed
    // below.
    Random_SetSeed(1234);
    list.Shuffle();
    const RandomState after = g_RandomState;
    Random_SetSeed(1234);
    // Ten values take 8 swaps each and every swap draws twice, 160 draws in all. Ending in the
    // same state pins that number, on which all later random results of a seeded run depend.
    for (int i = 0; i < 2 * 10 * 8; ++i)
        Random_Int(10);
    EXPECT_EQ(memcmp(&after, &g_RandomState, sizeof after), 0);
    double sum = 0;
    for (int i = 0; i < 10; ++i)
        sum += list.GetValue(i)->real;
    EXPECT_EQ(sum, 45.0);
    EXPECT_NE(dstest::ShowList(&list), "[0,1,2,3,4,5,6,7,8,9]");
}

TEST_F(DsContainers, EqualPrioritiesLeaveByPositionAfterTheLastMovesIn)
{
    CDS_Priority queue;
    // All three priorities tie within the tolerance, so position decides. A leaves slot 0 and C,
    // the last, moves into it; C therefore leaves next and B last.
    const Value one(1), close(1.000000001);
    queue.Add(&Value("A").Raw(), &one.Raw());
    queue.Add(&Value("B").Raw(), &close.Raw());
    queue.Add(&Value("C").Raw(), &one.Raw());
    std::string order;
    Value out;
    for (int i = 0; i < 3; ++i)
    {
        queue.DeleteMin(&out.Raw());
        order += Show(out);
    }
    EXPECT_EQ(order, "\"A\"\"C\"\"B\"");
    // The queue is empty by now, yet out is still written: the "B" left from the loop is replaced
    // by 0.
    queue.DeleteMax(&out.Raw());
    EXPECT_EQ(Show(out), "0") << "empty: the real 0";
}

TEST_F(DsContainers, CopiesAreEqualAndIndependent)
{
    CDS_Stack stack, stackCopy;
    CDS_Queue queue, queueCopy;
    CDS_Priority priority, priorityCopy;
    for (int i = 0; i < 20; ++i)
    {
        const Value v("v" + std::to_string(i));
        stack.Push(&v.Raw());
        queue.Enqueue(&v.Raw());
        priority.Add(&v.Raw(), &Value(i % 3).Raw());
    }
    Value out;
    // Moves the head to 1, so the copy has to take over the head position as well as the values.
    queue.Dequeue(&out.Raw());
    stackCopy.Assign(&stack);
    queueCopy.Assign(&queue);
    priorityCopy.Assign(&priority);
    EXPECT_EQ(dstest::ShowStack(&stackCopy), dstest::ShowStack(&stack));
    EXPECT_EQ(queueCopy.m_head, 1);
    EXPECT_EQ(dstest::ShowQueue(&queueCopy), dstest::ShowQueue(&queue));
    EXPECT_EQ(dstest::ShowPriority(&priorityCopy), dstest::ShowPriority(&priority));
    // Emptying the sources shows that the copies have slots of their own; the queue copy holds 19
    // because one value had left before the copy.
    stack.Clear();
    queue.Clear();
    priority.Clear();
    EXPECT_EQ(stackCopy.Size(), 20);
    EXPECT_EQ(queueCopy.Size(), 19);
    EXPECT_EQ(priorityCopy.Size(), 20);
    // Assigning null empties the container.
    stackCopy.Assign(nullptr);
    EXPECT_EQ(stackCopy.Size(), 0);
}

TEST_F(DsContainers, SizesBeyondTheLimitAreRefusedAndChangeNothing)
{
    const int32_t l = int32_t(Ds("ds_list_create").Real());
    Ds("ds_list_add", {l, 1});
    // Setting index 67108864 needs 67108865 slots, and the growth step of 16 brings the request to
    // the 67108881 in the message. The refusal comes before the list changes.
    EXPECT_EQ(DsError("ds_list_set", {l, kDsMaxElements, 2}),
              "Data structure cannot hold 67108881 values (at most 67108864)");
    EXPECT_EQ(dstest::ShowList(DsList_Find(l)), "[1]");
    // The product is 2^40, which does not fit in 32 bits, so the cell count must be computed wider
    // before it is checked.
    EXPECT_EQ(DsError("ds_grid_create", {1 << 20, 1 << 20}),
              "ds_grid: a grid of 1048576 x 1048576 cells is larger than 67108864 cells");
    const int32_t g = int32_t(Ds("ds_grid_create", {2, 2}).Real());
    // Each side is small, but 16384 x 16384 is 268435456 cells, four times the limit.
    EXPECT_NE(DsError("ds_grid_resize", {g, 1 << 14, 1 << 14}), "");
    EXPECT_EQ(Ds("ds_grid_width", {g}).Real(), 2.0) << "a refused resize keeps the grid";
    // Sides below 1 make a grid without cells.
    const int32_t empty = int32_t(Ds("ds_grid_create", {0, -3}).Real());
    // The negative height is kept as given, so code that loops over or multiplies the sides must
    // allow for values below 1.
    EXPECT_EQ(Ds("ds_grid_height", {empty}).Real(), -3.0);
    EXPECT_EQ(Show(Ds("ds_grid_get_max", {empty, 0, 0, 5, 5})), "undefined");
}

} // namespace
