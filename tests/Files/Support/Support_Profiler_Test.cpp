// The profiler's call tree on a clock that stands still until the test
// moves it: the nodes, counts and times a known workload leaves, the block a
// status reply carries, the merged dump, and the debugger's message queue and
// console output block.
#include "Files/Support/Support_DebugLink.h"
#include "Files/Support/Support_Profiler.h"
#include "Platform/Clock/Clock_Test.h"
#include "Platform/FileSystem/FileSystem.h"
#include "Platform/FileSystem/FileSystem_Test.h"
#include "Platform/MemoryManager.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace
{

// Copies the bytes rather than casting the pointer, so the offset need not be aligned. The four
// bytes at the offset must lie inside the block.
uint32_t Word(const std::vector<uint8_t>& b, size_t at)
{
    uint32_t w = 0;
    memcpy(&w, b.data() + at, 4);
    return w;
}

// Keeps the bit pattern as it is; converting the result of Word to float would turn the bits into
// a different number.
float Float(const std::vector<uint8_t>& b, size_t at)
{
    float f = 0;
    memcpy(&f, b.data() + at, 4);
    return f;
}

// One frame: code 5 calls builtin 3 (10 us), code 6 calls builtin 3
// (20 us); 100 us in code 5 before its call.
void KnownFrame()
{
    // The clock moves 100 + 10 + 20 + 5 = 135 us from Begin to EndFrame, but only 130 us from
    // BeginFrame to PopFrame. The tests expect these two sums as frame time and step time.
    Profiler::Begin();
    Profiler::BeginFrame();
    Profiler::Push(PROFILE_KIND_CODE, 5);
    TestClock_Advance(100);
    Profiler::Push(PROFILE_KIND_BUILTIN, 3);
    TestClock_Advance(10);
    Profiler::Pop();
    Profiler::Pop();
    Profiler::Push(PROFILE_KIND_CODE, 6);
    {
        // The scope pops its marker at the closing brace, so the braces must end before the Pop
        // that closes code 6.
        const ProfileScope builtin(PROFILE_KIND_BUILTIN, 3);
        TestClock_Advance(20);
    }
    Profiler::Pop();
    Profiler::PopFrame();
    // This time falls after the step has closed and counts for the frame alone.
    TestClock_Advance(5);
    Profiler::EndFrame();
}

// One 20-byte node record of a reply. The links are indices into the node list: child is the first
// node below this one, sibling the next node under the same parent.
struct Node
{
    uint32_t key, calls, time;
    int32_t child, sibling;
};

// The count sits at byte 16 and the records follow from byte 20, so node 2 starts at 20 + 2 * 20 =
// 60. The block needs its full 20-byte header; the 4-byte reply sent for empty totals does not
// have one.
std::vector<Node> Nodes(const std::vector<uint8_t>& block)
{
    std::vector<Node> nodes;
    const int32_t count = int32_t(Word(block, 16));
    for (int32_t i = 0; i < count; ++i)
    {
        const size_t at = 20 + size_t(i) * 20;
        nodes.push_back(Node{Word(block, at), Word(block, at + 4), Word(block, at + 8), int32_t(Word(block, at + 12)),
                             int32_t(Word(block, at + 16))});
    }
    return nodes;
}

} // namespace

TEST(Profiler, AKnownWorkloadGivesItsTreeWithExactCountsAndTimes)
{
    TestClockScope clock;
    Profiler::Init(nullptr, 0);
    Profiler::SetEnabled(true);
    // Time that passes before the first Begin must not show up in any total below.
    TestClock_Advance(1000);
    KnownFrame();
    KnownFrame();
    std::vector<uint8_t> block;
    Profiler::SendToDebugger(block);
    ASSERT_GE(block.size(), 20u);
    EXPECT_EQ(Word(block, 0), 2u); // frames
    EXPECT_FLOAT_EQ(Float(block, 4), 0.27f);  // 2 x 135 us
    EXPECT_FLOAT_EQ(Float(block, 8), 0.26f);  // 2 x 130 us
    // Two frames have a single gap between their starts, so this is 135 us and not 270.
    EXPECT_FLOAT_EQ(Float(block, 12), 0.135f); // one frame start to the next
    const std::vector<Node> nodes = Nodes(block);
    // Root, the step, code 5, builtin 3 under it, code 6, builtin 3 under it.
    ASSERT_EQ(nodes.size(), 6u);
    EXPECT_EQ(Word(block, 20 + 6 * 20), 0u); // no per-frame records
    EXPECT_EQ(block.size(), 20u + 6 * 20 + 4);
    // Code keys are the number plus 100000, while builtins keep their plain number. Times include
    // the calls below: code 5 has 2 * (100 + 10) = 220 us, of which 20 belong to the builtin.
    // Builtin 3 has one node per caller, and the root carries no calls or time.
    const struct
    {
        uint32_t key, calls, time;
    } expected[] = {{0, 0, 0}, {600021, 2, 260}, {100005, 2, 220}, {3, 2, 20}, {100006, 2, 40}, {3, 2, 40}};
    for (size_t i = 0; i < nodes.size(); ++i)
    {
        EXPECT_EQ(nodes[i].key, expected[i].key) << i;
        EXPECT_EQ(nodes[i].calls, expected[i].calls) << i;
        EXPECT_EQ(nodes[i].time, expected[i].time) << i;
    }
    // Code 5 and code 6 are siblings under the step, and each has its own builtin node as its
    // child.
    EXPECT_EQ(nodes[0].child, 1);
    EXPECT_EQ(nodes[1].child, 2);
    EXPECT_EQ(nodes[2].child, 3);
    EXPECT_EQ(nodes[2].sibling, 4);
    EXPECT_EQ(nodes[4].child, 5);
    // The reply emptied the totals: the next block is 0 alone.
    block.clear();
    Profiler::SendToDebugger(block);
    EXPECT_EQ(block, std::vector<uint8_t>(4, 0));
}

TEST(Profiler, NothingIsRecordedWhilePausedOrDisabledAndOpenMarkersCloseWithTheFrame)
{
    TestClockScope clock;
    Profiler::Init(nullptr, 0);
    Profiler::SetEnabled(true);
    Profiler::SetPaused(true);
    Profiler::Begin();
    EXPECT_FALSE(g_ProfilerSampling);
    // Ending a frame that was never sampled must add nothing, so the reply stays at its 4-byte
    // empty form.
    Profiler::EndFrame();
    std::vector<uint8_t> block;
    Profiler::SendToDebugger(block);
    EXPECT_EQ(block.size(), 4u);

    Profiler::SetPaused(false);
    Profiler::Begin();
    Profiler::BeginFrame();
    Profiler::Push(PROFILE_KIND_CODE, 1);
    Profiler::Push(PROFILE_KIND_CODE, 2); // left open, as an exception leaves them
    TestClock_Advance(7);
    // PopFrame closes both open markers along with the step, which brings the depth back to 0 and
    // still gives them their 7 us.
    Profiler::PopFrame();
    Profiler::EndFrame();
    EXPECT_EQ(Profiler::Depth(), 0);
    block.clear();
    Profiler::SendToDebugger(block);
    const std::vector<Node> nodes = Nodes(block);
    ASSERT_EQ(nodes.size(), 4u);
    // The order is root, step, code 1, code 2, so index 3 is the inner marker.
    EXPECT_EQ(nodes[3].key, 100002u);
    EXPECT_EQ(nodes[3].calls, 1u);
    EXPECT_EQ(nodes[3].time, 7u);

    Profiler::SetEnabled(false);
    Profiler::Begin();
    EXPECT_FALSE(g_ProfilerSampling);
}

TEST(Profiler, TheOlderProtocolGetsEveryFramesTree)
{
    TestClockScope clock;
    Profiler::Init(nullptr, 0);
    // Set before the frame runs, so that its tree is kept besides the totals.
    Profiler::SetRecordFrames(true);
    Profiler::SetEnabled(true);
    KnownFrame();
    std::vector<uint8_t> block;
    Profiler::SendToDebugger(block);
    // The header and six nodes take 140 bytes, and the number of frame records comes right after
    // them.
    const size_t records = 20 + 6 * 20;
    ASSERT_GT(block.size(), records + 4);
    EXPECT_EQ(Word(block, records), 1u);
    EXPECT_EQ(Word(block, records + 4), 135u);     // the frame's time
    EXPECT_EQ(Word(block, records + 8), 130u);     // the step's
    EXPECT_EQ(Word(block, records + 12), 6u);      // nodes
    // A frame record has 12 bytes per node after its 16-byte start, with the time in the second
    // word. Code 5 is node 2, and one of its two equal halves, 110 us, belongs to this frame.
    EXPECT_EQ(Word(block, records + 16 + 12 * 2 + 4), 220u / 2); // code 5's frame time
    EXPECT_EQ(block.size(), records + 16 + 6 * 12);
}

TEST(Profiler, TheDumpMergesAKeyOverEveryPlaceInTheTree)
{
    TestClockScope clock;
    TestFileSystemScope files;
    ASSERT_TRUE(FileSystem().makeDirectory("/profiles"));
    Profiler::Init("/profiles/out.txt", 0);
    KnownFrame();
    KnownFrame();
    ASSERT_TRUE(Profiler::Dump());
    int64_t size = 0;
    uint8_t* data = FileSystem().readFile("/profiles/out.txt", &size);
    ASSERT_NE(data, nullptr);
    const std::string text(reinterpret_cast<char*>(data), size_t(size));
    // The file's bytes come in a block the caller owns, and the string above already holds its
    // copy.
    MemFree(data);
    EXPECT_NE(text.find(" (Linux)\n\n"), std::string::npos) << text;
    char line[128];
    snprintf(line, sizeof line, "%-30s %d\n", "Frame Count:", 2);
    EXPECT_NE(text.find(line), std::string::npos) << text;
    // The average is 260 us over 2 frames, which is 0.13 ms.
    snprintf(line, sizeof line, "%-30s %.2f\n", "Average step time(ms):", 0.13);
    EXPECT_NE(text.find(line), std::string::npos) << text;
    EXPECT_NE(text.find("[DoAStep]"), std::string::npos) << text;
    // Builtin 3 from both scripts is one line: 60 us over 2 frames, 4 calls.
    snprintf(line, sizeof line, " %-12.3f %-12.3f %.3f\n", 0.030, 0.015, 2.0);
    // The columns are time per frame, 60 / 2 = 30 us, then time per call, 60 / 4 = 15 us, then
    // calls per frame, 4 / 2 = 2.
    EXPECT_NE(text.find(line), std::string::npos) << text;
    // The step first: the lines are sorted by time.
    snprintf(line, sizeof line, "%-50s %-12.3f", "[DoAStep]", 0.130);
    // A missing line would give npos, the largest position, so the comparison also fails when the
    // step's line is not there.
    EXPECT_LT(text.find(line), text.find("0.015")) << text;
}

TEST(DebugLink, TheQueueKeeps4096MessagesAndTheOutputBlockItsLimit)
{
    // This adds 4097 messages. The queue keeps the oldest, so "message 4096" is the one dropped.
    for (int i = 0; i < kDebugMessageMax + 1; ++i)
        Debug_AddMessage(DEBUG_MESSAGE_STATE, "message %d", i);
    EXPECT_EQ(Debug_MessageCount(), kDebugMessageMax);
    EXPECT_TRUE(Debug_MessagesOverflowed());
    // Taking the messages empties the queue and clears the overflow mark together.
    const std::vector<DebugMessage> taken = Debug_TakeMessages();
    ASSERT_EQ(taken.size(), size_t(kDebugMessageMax));
    EXPECT_EQ(taken.back().text, "message 4095");
    EXPECT_FALSE(Debug_MessagesOverflowed());
    EXPECT_EQ(Debug_MessageCount(), 0);

    Debug_AddMessage(DEBUG_MESSAGE_EVENT, "%s", std::string(600, 'x').c_str());
    EXPECT_EQ(Debug_TakeMessages().front().text.size(), size_t(kDebugMessageTextMax));

    std::string text;
    EXPECT_FALSE(Debug_TakeOutput(&text));
    const std::string line(1000, 'y');
    // 40 lines of 1000 bytes offer 40000 bytes, of which the block keeps 32000.
    for (int i = 0; i < 40; ++i)
        Debug_AppendOutput(line.c_str());
    ASSERT_TRUE(Debug_TakeOutput(&text));
    EXPECT_EQ(text.size(), 32000u);
    // After output has once been appended, taking it succeeds even with nothing new, whereas the
    // call before the first append returned false.
    ASSERT_TRUE(Debug_TakeOutput(&text));
    EXPECT_TRUE(text.empty());
}
