/*
 * Tests the mutex, the thread and the ring buffer, and at the end the ring buffer shared by two
 * threads. Thread bodies are captureless lambdas: each gets its own Thread and reaches the test's
 * locals through the argument pointer. A started thread is joined before those locals go out of
 * scope, while atomics carry the signals that pass during the run.
 */
#include "Platform/Platform_RingBuffer.h"
#include "Platform/Platform_Thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

TEST(Mutex, LockedTwiceUnlockedTwiceIsFree)
{
    Mutex m("TestMutex");
    EXPECT_TRUE(m.Lock());
    EXPECT_TRUE(m.Lock()); // recursive: the owner may take it again
    m.Unlock();
    m.Unlock();

    // Free again: another thread can take it (this would hang otherwise).
    std::atomic<bool> taken{false};
    struct Args
    {
        Mutex* m;
        std::atomic<bool>* taken;
    } args{&m, &taken};
    Thread t;
    ASSERT_TRUE(Thread::Start(
        &t,
        [](Thread* self)
        {
            auto* a = static_cast<Args*>(self->argument);
            if (a->m->Lock())
            {
                a->taken->store(true);
                a->m->Unlock();
            }
        },
        &args, "locker", 0));
    t.Join();
    EXPECT_TRUE(taken);

    m.Destroy();
    m.Destroy(); // and the destructor after it: each releases at most once
}

TEST(Thread, RunsProcedureWithItselfAndClearsRunning)
{
    struct Shared
    {
        // Keeps the worker alive until the test has looked at running; without it the procedure
        // could end before the check for true.
        std::atomic<bool> go{false};
        std::atomic<Thread*> seenSelf{nullptr};
    } shared;
    Thread t;
    EXPECT_FALSE(t.running);
    ASSERT_TRUE(Thread::Start(
        &t,
        [](Thread* self)
        {
            auto* s = static_cast<Shared*>(self->argument);
            s->seenSelf = self;
            while (!s->go)
                Thread::Sleep(1);
        },
        &shared, "worker", 0));
    EXPECT_EQ(t.createResult, 0);
    EXPECT_TRUE(t.running); // still waiting for go
    shared.go = true;
    t.Join();
    EXPECT_FALSE(t.running);
    EXPECT_EQ(shared.seenSelf.load(), &t);
    t.Join(); // joining twice does nothing
}

TEST(Thread, StopRequestEndsPollingProcedure)
{
    std::atomic<int> passes{0};
    Thread t;
    ASSERT_TRUE(Thread::Start(
        &t,
        [](Thread* self)
        {
            while (!self->stopRequested)
            {
                ++*static_cast<std::atomic<int>*>(self->argument);
                Thread::Sleep(1);
            }
        },
        &passes, "poller", 0));
    // Three passes show that the loop is really turning before the stop is asked for; otherwise
    // the request could arrive before the first pass.
    while (passes < 3)
        Thread::Sleep(1);
    t.stopRequested = true;
    t.Join();
    EXPECT_FALSE(t.running);
}

TEST(Thread, JoinWithoutStartReturns)
{
    Thread t;
    t.Join();
    EXPECT_FALSE(t.running);
}

TEST(Thread, SleepLastsAtLeastTheTimeAsked)
{
    const auto start = std::chrono::steady_clock::now();
    Thread::Sleep(30);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
    // Zero and negative times need only return; no length is checked for them.
    Thread::Sleep(0);
    Thread::Sleep(-5);
}

TEST(RingBuffer, HoldsCapacityLessOneAndWraps)
{
    RingBuffer ring;
    ASSERT_TRUE(ring.Init(8));
    const uint8_t src[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    EXPECT_EQ(ring.BytesFree(), 7u);
    EXPECT_EQ(ring.Write(src, 7), 7);
    EXPECT_EQ(ring.Write(src + 7, 1), 0); // full
    EXPECT_EQ(ring.BytesUsed(), 7u);
    EXPECT_EQ(ring.BytesFree(), 0u);

    uint8_t out[16] = {};
    EXPECT_EQ(ring.Read(out, 3), 3);
    EXPECT_EQ(memcmp(out, src, 3), 0);
    // Three more fit; they wrap around the end of the block.
    EXPECT_EQ(ring.Write(src + 7, 10), 3);
    // Seven bytes written and three more make 10, which wraps to position 2 in a block of 8.
    EXPECT_EQ(ring.writePos, 2);
    EXPECT_EQ(ring.Available(), 7u);
    EXPECT_EQ(ring.Read(out, sizeof out), 7);
    // The four bytes left from the first write come out before the three new ones, across the
    // wrap.
    EXPECT_EQ(memcmp(out, src + 3, 7), 0);
    EXPECT_EQ(ring.Read(out, sizeof out), 0); // empty
    ring.Free();
    ring.Free();
}

TEST(RingBuffer, BadUseGivesNothing)
{
    RingBuffer ring; // never initialised
    uint8_t byte = 1;
    EXPECT_EQ(ring.Write(&byte, 1), 0);
    EXPECT_EQ(ring.Read(&byte, 1), 0);
    EXPECT_EQ(ring.BytesUsed(), 0u);
    EXPECT_EQ(ring.BytesFree(), 0u);
    EXPECT_FALSE(ring.Init(0));
    ASSERT_TRUE(ring.Init(4));
    EXPECT_EQ(ring.Write(nullptr, 2), 0);
    EXPECT_EQ(ring.Read(nullptr, 2), 0);
    ring.Free();
}

TEST(RingBuffer, ProducerAndConsumerOnTwoThreads)
{
    constexpr int kTotal = 200000;
    RingBuffer ring;
    // Writes of 1 to 23 bytes and reads of 1 to 37 against a block of 61 make the wrap fall at
    // shifting places.
    ASSERT_TRUE(ring.Init(61));
    Thread producer;
    ASSERT_TRUE(Thread::Start(
        &producer,
        [](Thread* self)
        {
            auto* r = static_cast<RingBuffer*>(self->argument);
            uint8_t chunk[23];
            int sent = 0;
            int step = 0;
            while (sent < kTotal)
            {
                const int want = std::min<int>(1 + step++ % 23, kTotal - sent);
                // Each byte follows from its place in the stream, so bytes refused by a full ring
                // come out the same when offered again. Position 36 gives 252 % 251 = 1.
                for (int i = 0; i < want; ++i)
                    chunk[i] = static_cast<uint8_t>((sent + i) * 7 % 251);
                // Whatever did not fit is offered again next time.
                sent += r->Write(chunk, want);
            }
        },
        &ring, "producer", 0));

    std::vector<uint8_t> received;
    received.reserve(kTotal);
    uint8_t buf[37];
    int pass = 0;
    while (static_cast<int>(received.size()) < kTotal)
    {
        const int n = ring.Read(buf, 1 + pass++ % 37);
        // An empty ring gives n = 0 and nothing is added, so the loop just polls again.
        received.insert(received.end(), buf, buf + n);
    }
    producer.Join();
    int wrong = 0;
    // Counting mismatches gives one result instead of 200000 separate checks.
    for (int i = 0; i < kTotal; ++i)
        wrong += received[i] != static_cast<uint8_t>(i * 7 % 251);
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(ring.BytesUsed(), 0u);
    ring.Free();
}
