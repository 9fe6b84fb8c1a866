/*
 * Finds out where frame time goes by building a tree of call paths: a push enters the current
 * node's child for its key, and a pop adds the elapsed ticks to that node and returns to the
 * marker below. A sampled frame runs through Begin, BeginFrame, the pushes and pops of the step,
 * PopFrame and EndFrame. Results add up over the frames until SendToDebugger sends them and starts
 * afresh, or Dump writes them as a text report. Everything works on one global state without
 * locks, and the cost of pushes is gathered there so it can be subtracted from marker, step and
 * frame times.
 */
#include "Files/Support/Support_Profiler.h"

#include "Files/Code/Code_Builtin.h"
#include "Files/Support/Support_Console.h"
#include "Platform/Clock/Clock.h"
#include "Platform/FileSystem/FileSystem.h"
#include "Platform/FileSystem/LoadSave.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>

// Push and Pop do not look at this flag themselves. Begin sets it for each frame, and pausing or
// disabling clears it at once.
bool g_ProfilerSampling = false;
// Each callback may be null and is tested before it is called.
ProfilerServices g_ProfilerServices = {nullptr, nullptr, nullptr};

namespace
{

// Indexed by section number, so a new section needs its name at the same position as its constant.
constexpr const char* kSectionNames[PROFILE_SECTION_COUNT] = {
    "HandleCollision",  "Collision_Instance", "Compute_BoundingBox",
    "PreciseCollision", "HandleStep",         "HandleInstanceMovement",
    "PhysicsWorldUpdate", "UpdateActiveLists", "HandleAlarm",
    "HandleMouse",      "HandleOther",        "ParticleSystem_UpdateAll",
    "DrawRoom",         "DrawTheRoom",        "GraphicsFlush",
    "SpriteDraw",       "SpriteDrawSimple",   "SoundTick",
    "ProcessMessages",  "Mainloop_Process",   "RoomSpeedSync",
    "DoAStep",          "RoundTrip",          "ProfileCode",
    "TickDebugger",     "Start_Frame",        "End_Frame",
    "None"};

// The deepest marker nesting kept; deeper pushes are counted but not
// recorded (a runaway recursion must not grow the stack without end).
constexpr size_t kMaxDepth = 65536;
// The most nodes of one tree; further keys fold into their parent.
constexpr size_t kMaxNodes = 1u << 20;
constexpr size_t kRecordStartWords = 32768;

// Times inside the profiler are ticks of the clock's fine counter
// (Timing_Ticks): markers come and go millions of times a second, and the
// counter is far cheaper to read than the monotonic clock. They become
// microseconds where they leave it (the status reply, the per-frame
// record, the dump) at the rate measured once per frame.
struct Node
{
    // Nodes refer to each other by index into the vector, with -1 for none, because growing the
    // vector moves them.
    uint32_t key;
    int32_t firstChild;
    int32_t nextSibling;
    uint64_t calls;
    uint64_t total;
    // Time since the last recorded frame; EndFrame sets it back to 0 when it records, while total
    // goes on adding up.
    uint64_t frameTime;
};

struct Marker
{
    int32_t node;
    int64_t start;
};

struct ProfilerState
{
    bool initialised = false;
    bool enabled = false;
    bool paused = false;
    // While this is set, SendToDebugger sends no data and leaves the tree alone.
    bool frameInProgress = false;
    bool recordFrames = false;
    bool dumpMode = false;
    std::string dumpPath;
    int32_t dumpInterval = 0;
    int64_t lastDump = 0;
    double ticksPerMicrosecond = 1.0;
    // The profiler's own time within the current frame (ticks), left out of
    // every measurement: a marker's start, the step and the frame are all
    // taken less it.
    int64_t overhead = 0;
    int32_t frameCount = 0;
    uint64_t totalFrame = 0;
    uint64_t totalStep = 0;
    uint64_t totalFrameToFrame = 0;
    // 0 means there is no previous frame to measure from, as after a pause.
    int64_t frameStart = 0;
    int64_t stepStart = 0;
    int64_t lastStep = 0;
    // The node of the innermost open marker, or 0, the root, when none is open.
    int32_t current = 0;
    size_t skipped = 0; // pushes beyond kMaxDepth still open
    std::vector<Node> nodes;
    // The open markers are stack[0 .. depth); the vector only grows.
    std::vector<Marker> stack;
    size_t depth = 0;
    // Recorded frames one after another as plain words: frame time, step time, node count, then
    // three words per node if there is more than the root.
    std::vector<uint32_t> record;
};

ProfilerState g_Profiler;

// The kind sits in the top 4 bits and the id in the lower 28: kind 2 with id 5 gives 0x20000005.
uint32_t KeyOf(int32_t kind, int32_t id)
{
    return (uint32_t(kind) << 28) | (uint32_t(id) & 0x0FFFFFFFu);
}

int32_t KindOf(uint32_t key)
{
    return int32_t(key >> 28);
}

int32_t IdOf(uint32_t key)
{
    return int32_t(key & 0x0FFFFFFFu);
}

// The key as the debugger reads it: id + kind * 100000.
uint32_t WireKey(uint32_t key)
{
    // Kind 2 with id 5 gives 200005.
    return uint32_t(IdOf(key)) + uint32_t(KindOf(key)) * 100000u;
}

// Leaves only the root, at index 0. The open markers are dropped as well, because they hold
// indexes into the old tree.
void ResetTree()
{
    ProfilerState& p = g_Profiler;
    p.nodes.clear();
    p.nodes.reserve(128);
    p.nodes.push_back(Node{0, -1, -1, 0, 0, 0});
    p.current = 0;
    p.depth = 0;
    p.skipped = 0;
}

void EnsureTree()
{
    if (g_Profiler.nodes.empty())
        ResetTree();
}

// A new last child of parent (after last, or the first), or parent itself
// when the tree is full.
__attribute__((noinline)) int32_t AddChild(int32_t parent, int32_t last, uint32_t key)
{
    std::vector<Node>& nodes = g_Profiler.nodes;
    // The caller then pushes its marker on the parent's node, so the time and the call are counted
    // there.
    if (nodes.size() >= kMaxNodes)
        return parent;
    const int32_t made = int32_t(nodes.size());
    nodes.push_back(Node{key, -1, -1, 0, 0, 0});
    // Linked by index only after push_back, which may have moved the nodes.
    if (last < 0)
        nodes[size_t(parent)].firstChild = made;
    else
        nodes[size_t(last)].nextSibling = made;
    return made;
}

// Walks the children in order and remembers the last one, so that AddChild can append without a
// second walk.
inline int32_t ChildWithKey(int32_t parent, uint32_t key)
{
    const Node* nodes = g_Profiler.nodes.data();
    int32_t last = -1;
    for (int32_t child = nodes[size_t(parent)].firstChild; child >= 0; child = nodes[size_t(child)].nextSibling)
    {
        if (nodes[size_t(child)].key == key)
            return child;
        last = child;
    }
    return AddChild(parent, last, key);
}

// Goes from 0 to 16 and then doubles. As 16 doubled twelve times is 65536, growth ends exactly at
// kMaxDepth, beyond which Push does not ask for more.
__attribute__((noinline)) void GrowStack()
{
    std::vector<Marker>& stack = g_Profiler.stack;
    stack.resize(std::max<size_t>(16, stack.size() * 2));
}

void Put32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

void PutF32(std::vector<uint8_t>& out, float f)
{
    uint32_t v;
    memcpy(&v, &f, 4);
    Put32(out, v);
}

// Closes the top marker at tick now.
inline void PopAt(int64_t now)
{
    ProfilerState& p = g_Profiler;
    // Unrecorded pushes are the innermost ones, so they are closed first and the stack stays
    // untouched.
    if (__builtin_expect(p.skipped > 0, 0))
    {
        --p.skipped;
        return;
    }
    // A pop may arrive with nothing open, for example after Begin has emptied the stack; it is
    // ignored.
    if (__builtin_expect(p.depth == 0, 0))
        return;
    const Marker m = p.stack[--p.depth];
    // A marker pushed at tick 1000 with an overhead of 40 has start 960. Popped at 1500 with an
    // overhead of 70, its end is 1430 and it gets 470 ticks: the 500 that passed less the 30 spent
    // in pushes meanwhile, its own included.
    const int64_t end = now - p.overhead;
    // Held at 0, since a negative difference would become a huge unsigned number.
    const uint64_t elapsed = end > m.start ? uint64_t(end - m.start) : 0;
    Node& node = p.nodes[size_t(m.node)];
    node.total += elapsed;
    node.frameTime += elapsed;
    ++node.calls;
    p.current = p.depth == 0 ? 0 : p.stack[p.depth - 1].node;
}

// Ticks as whole microseconds, at the latest rate.
uint64_t Microseconds(uint64_t ticks)
{
    // At 24 ticks per microsecond, 2400 ticks give 100; fractions are cut off. The rate starts at
    // 1.0, so the division is defined even before the first measurement.
    return uint64_t(double(ticks) / g_Profiler.ticksPerMicrosecond);
}

double Milliseconds(uint64_t ticks)
{
    return double(Microseconds(ticks)) / 1000.0;
}

void MeasureRate()
{
    g_Profiler.ticksPerMicrosecond = Timing_TicksPerMicrosecond();
}

// The result may point into scratch and is then valid only until scratch is next changed. Ids come
// out of the 28-bit mask and cannot be negative, so testing the upper bound is enough.
const char* NameOf(uint32_t key, std::string& scratch)
{
    const int32_t id = IdOf(key);
    switch (KindOf(key))
    {
    case PROFILE_KIND_BUILTIN:
        if (id < g_Builtins.Count() && g_Builtins[id].name != nullptr)
            return g_Builtins[id].name;
        return "<?>";
    case PROFILE_KIND_CODE:
    {
        const char* name = g_ProfilerServices.codeName != nullptr ? g_ProfilerServices.codeName(id) : nullptr;
        return name != nullptr ? name : "<?>";
    }
    case PROFILE_KIND_SECTION:
        if (id < PROFILE_SECTION_COUNT)
        {
            scratch = std::string("[") + kSectionNames[id] + "]";
            return scratch.c_str();
        }
        return "<?>";
    default:
        return "<?>";
    }
}

void Append(std::string& text, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Append(std::string& text, const char* format, ...)
{
    // A formatted piece longer than 511 characters is cut.
    char line[512];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    text += line;
}

} // namespace

const char* Profiler_SectionName(int32_t section)
{
    return section >= 0 && section < PROFILE_SECTION_COUNT ? kSectionNames[section] : "None";
}

namespace Profiler
{

void Init(const char* dumpPath, int32_t intervalSeconds)
{
    ProfilerState& p = g_Profiler;
    p.initialised = true;
    ResetTree();
    p.record.clear();
    // A path switches dump mode on and enables the profiler right away; without one, the enabled
    // state stays as it was.
    p.dumpMode = dumpPath != nullptr && dumpPath[0] != '\0';
    p.dumpPath.clear();
    if (p.dumpMode)
    {
        p.dumpPath = dumpPath;
        // An interval of 0 means no periodic dumps; DumpAtExit still writes one.
        p.dumpInterval = intervalSeconds > 0 ? intervalSeconds : 0;
        p.lastDump = 0;
        p.enabled = true;
    }
}

void SetRecordFrames(bool on)
{
    // Dump mode never records single frames. Switching recording off also drops the frames not yet
    // sent.
    g_Profiler.recordFrames = on && !g_Profiler.dumpMode;
    if (!g_Profiler.recordFrames)
        g_Profiler.record.clear();
}

void Begin()
{
    ProfilerState& p = g_Profiler;
    if (!p.enabled)
    {
        g_ProfilerSampling = false;
        // Forgets the last frame, so the time spent disabled does not count as a frame-to-frame
        // time later.
        p.frameStart = 0;
        return;
    }
    const bool was = g_ProfilerSampling;
    g_ProfilerSampling = !p.paused;
    // Called only when sampling goes from off to on, not for each frame.
    if (!was && g_ProfilerSampling && g_ProfilerServices.samplingStarted != nullptr)
        g_ProfilerServices.samplingStarted();
    if (p.paused)
    {
        p.frameStart = 0;
        return;
    }
    // The tree can be gone here, since Free releases it.
    EnsureTree();
    MeasureRate();
    p.frameInProgress = true;
    p.overhead = 0;
    // Markers left open by an earlier frame are dropped without being counted.
    p.depth = 0;
    p.skipped = 0;
    p.current = 0;
    // Read after the set-up above, which therefore stays out of the frame's time.
    const int64_t now = Timing_Ticks();
    if (p.frameStart != 0)
        p.totalFrameToFrame += uint64_t(now - p.frameStart);
    p.frameStart = now;
}

void BeginFrame()
{
    ProfilerState& p = g_Profiler;
    // Taken less the overhead so far, like a marker's start, so that PopFrame can subtract it from
    // an end on the same scale.
    p.stepStart = Timing_Ticks() - p.overhead;
    p.lastStep = 0;
    Push(PROFILE_KIND_SECTION, PROFILE_DoAStep);
}

// A push reads the counter on entry and again when done, and counts the
// time between into the overhead, so that the measured times (the marker's
// own, its parents', the step's and the frame's) leave the profiler out.
void Push(int32_t kind, int32_t id)
{
    ProfilerState& p = g_Profiler;
    const int64_t t0 = Timing_Ticks();
    if (__builtin_expect(p.nodes.empty(), 0))
        ResetTree();
    if (__builtin_expect(p.depth >= kMaxDepth, 0))
    {
        ++p.skipped;
        return;
    }
    if (__builtin_expect(p.depth == p.stack.size(), 0))
        GrowStack();
    // Must come before the marker is filled in: the search starts at the current node, which the
    // next line replaces.
    const int32_t node = ChildWithKey(p.current, KeyOf(kind, id));
    p.current = node;
    Marker& marker = p.stack[p.depth++];
    marker.node = node;
    // Uses the overhead from before this push; the line below then adds the push's own cost, which
    // the matching pop subtracts.
    marker.start = t0 - p.overhead;
    p.overhead += Timing_Ticks() - t0;
}

void Pop()
{
    PopAt(Timing_Ticks());
}

// Counts the unrecorded pushes too, so a depth noted beyond kMaxDepth still works with PopTo.
int32_t Depth()
{
    return int32_t(g_Profiler.depth + g_Profiler.skipped);
}

void PopTo(int32_t depth)
{
    // One reading serves all the markers closed here, so they end at the same tick.
    const int64_t now = Timing_Ticks();
    while (Depth() > depth && Depth() > 0)
        PopAt(now);
}

void PopFrame()
{
    ProfilerState& p = g_Profiler;
    const int64_t now = Timing_Ticks();
    // Whatever the step left open closes with the frame.
    while (p.skipped > 0 || p.depth > 1)
        PopAt(now);
    // Closes the outermost marker, normally the step's own from BeginFrame; with nothing open it
    // does nothing.
    PopAt(now);
    const int64_t end = now - p.overhead;
    p.lastStep = end > p.stepStart ? end - p.stepStart : 0;
    p.totalStep += uint64_t(p.lastStep);
}

void EndFrame()
{
    ProfilerState& p = g_Profiler;
    // Cleared before the sampling test, so a frame paused halfway does not keep SendToDebugger
    // from replying with data.
    p.frameInProgress = false;
    // A frame in which sampling was switched off is neither counted nor added to the frame total.
    if (!g_ProfilerSampling)
        return;
    ++p.frameCount;
    const int64_t ticks = Timing_Ticks();
    const int64_t end = ticks - p.overhead;
    const uint64_t frame = end > p.frameStart ? uint64_t(end - p.frameStart) : 0;
    p.totalFrame += frame;
    if (p.recordFrames)
    {
        if (p.record.capacity() == 0)
            p.record.reserve(kRecordStartWords);
        p.record.push_back(uint32_t(Microseconds(frame)));
        p.record.push_back(uint32_t(Microseconds(uint64_t(p.lastStep))));
        p.record.push_back(uint32_t(p.nodes.size()));
        if (p.nodes.size() > 1)
        {
            for (Node& n : p.nodes)
            {
                p.record.push_back(WireKey(n.key));
                p.record.push_back(uint32_t(Microseconds(n.frameTime)));
                n.frameTime = 0;
                // The sibling goes into the high half and the child into the low half, with 0xFFFF
                // for none: sibling 3 and no child give 0x0003FFFF.
                p.record.push_back((uint32_t(n.nextSibling) << 16) | (uint32_t(n.firstChild) & 0xFFFFu));
            }
        }
    }
    if (p.dumpMode && p.dumpInterval >= 1)
    {
        const int64_t now = Timing_Time();
        // The first sampled frame only starts the interval. With an interval of 5, a dump follows
        // at the first frame more than 5000000 microseconds later.
        if (p.lastDump == 0)
            p.lastDump = now;
        else if (now - p.lastDump > int64_t(p.dumpInterval) * 1000000)
        {
            Dump();
            // Read again, so the time the dump itself took does not count towards the next
            // interval.
            p.lastDump = Timing_Time();
        }
    }
}

// Pausing stops sampling at once, but resuming waits for the next Begin, so that sampling never
// starts in the middle of a frame.
void SetPaused(bool paused)
{
    g_Profiler.paused = paused;
    if (paused)
        g_ProfilerSampling = false;
}

void SetEnabled(bool enabled)
{
    g_Profiler.enabled = enabled;
    if (!enabled)
        g_ProfilerSampling = false;
}

bool Enabled()
{
    return g_Profiler.enabled;
}

bool Paused()
{
    return g_Profiler.paused;
}

// Appends the reply as little-endian words: a single 0 when there is nothing to send, else frame
// count, three totals in milliseconds, the nodes and the recorded frames. Sending empties the
// totals and the tree, so each reply covers only the frames since the last.
void SendToDebugger(std::vector<uint8_t>& out)
{
    ProfilerState& p = g_Profiler;
    // Refusing during a frame also protects the open markers, whose node indexes the reset at the
    // end would make void.
    if (p.frameInProgress || p.frameCount == 0)
    {
        Put32(out, 0);
        return;
    }
    MeasureRate();
    Put32(out, uint32_t(p.frameCount));
    PutF32(out, float(Milliseconds(p.totalFrame)));
    PutF32(out, float(Milliseconds(p.totalStep)));
    PutF32(out, float(Milliseconds(p.totalFrameToFrame)));
    Put32(out, uint32_t(p.nodes.size()));
    if (p.nodes.size() >= 2)
    {
        for (const Node& n : p.nodes)
        {
            Put32(out, WireKey(n.key));
            Put32(out, uint32_t(n.calls));
            Put32(out, uint32_t(Microseconds(n.total)));
            Put32(out, uint32_t(n.firstChild));
            Put32(out, uint32_t(n.nextSibling));
        }
    }
    if (p.recordFrames)
    {
        // 1 announces the recorded words, which follow without a length of their own; 0 means
        // none.
        Put32(out, 1);
        for (uint32_t w : p.record)
            Put32(out, w);
        p.record.clear();
    }
    else
    {
        Put32(out, 0);
    }
    p.frameCount = 0;
    p.totalFrame = p.totalStep = p.totalFrameToFrame = 0;
    ResetTree();
}

bool Dump()
{
    ProfilerState& p = g_Profiler;
    g_pMainLog->Output("Dumping profile data to %s\n", p.dumpPath.c_str());
    MeasureRate();
    struct Merged
    {
        uint32_t key;
        uint64_t calls;
        uint64_t total;
    };
    // One row per key: a function reached along several paths has several nodes, which are added
    // together here. A node's time includes its children's, so rows overlap and do not add up to
    // the frame time.
    std::vector<Merged> merged;
    std::unordered_map<uint32_t, size_t> at;
    // Starts at 1 to leave out the root, which stands for no call.
    for (size_t i = 1; i < p.nodes.size(); ++i)
    {
        const Node& n = p.nodes[i];
        auto found = at.find(n.key);
        if (found == at.end())
        {
            at.emplace(n.key, merged.size());
            merged.push_back(Merged{n.key, n.calls, n.total});
        }
        else
        {
            merged[found->second].calls += n.calls;
            merged[found->second].total += n.total;
        }
    }
    // Stable, so keys with equal times keep the order in which they first appeared in the tree.
    std::stable_sort(merged.begin(), merged.end(),
                     [](const Merged& a, const Merged& b) { return a.total > b.total; });
    // Avoids a division by zero when no frame has been counted yet.
    const double frames = p.frameCount > 0 ? double(p.frameCount) : 1.0;
    std::string text;
    const char* game = g_ProfilerServices.gameFileName != nullptr ? g_ProfilerServices.gameFileName() : nullptr;
    Append(text, "%s (%s)\n\n", game != nullptr ? game : "", "Linux");
    Append(text, "%-30s %d\n", "Frame Count:", p.frameCount);
    Append(text, "%-30s %d\n", "Frame total ms:", int32_t(Microseconds(p.totalFrame) / 1000));
    Append(text, "%-30s %.2f\n", "Average frame time(ms):", Milliseconds(p.totalFrame) / frames);
    Append(text, "%-30s %.2f\n", "Average step time(ms):", Milliseconds(p.totalStep) / frames);
    Append(text, "\n");
    Append(text, "%-50s %-12s %-12s %s\n", "CALL", "MS/FRAME", "MS/CALL", "CALLS/FRAME");
    std::string scratch;
    for (const Merged& m : merged)
    {
        const double ms = Milliseconds(m.total);
        Append(text, "%-50s %-12.3f %-12.3f %.3f\n", NameOf(m.key, scratch), ms / frames,
               m.calls > 0 ? ms / double(m.calls) : 0.0, double(m.calls) / frames);
    }
    bool written;
    // A bare file name goes into the save area; a path with a slash is written where it points.
    if (strchr(p.dumpPath.c_str(), '/') == nullptr)
        written = LoadSave_WriteFile(p.dumpPath.c_str(), text.data(), text.size());
    else
        written = FileSystem().writeFileReplacing(p.dumpPath.c_str(), text.data(), text.size());
    if (!written)
        g_pMainLog->Output("...FAILED to open file\n");
    return written;
}

// Has to run before Free, which clears the path.
void DumpAtExit()
{
    if (g_Profiler.dumpMode && !g_Profiler.dumpPath.empty())
        Dump();
}

// Assigning new vectors gives their memory back, which clear() need not do. Begin and Push build a
// new tree when they find none, so profiling can go on afterwards.
void Free()
{
    ProfilerState& p = g_Profiler;
    p.nodes = std::vector<Node>();
    p.stack = std::vector<Marker>();
    p.depth = 0;
    p.record = std::vector<uint32_t>();
    p.dumpPath.clear();
}

int32_t NodeCount()
{
    return int32_t(g_Profiler.nodes.size());
}

int32_t FrameCount()
{
    return g_Profiler.frameCount;
}

} // namespace Profiler

// Puts back every start value, including the enabled, paused and dump settings; the callbacks in
// g_ProfilerServices stay.
void Profiler_ResetState()
{
    g_Profiler = ProfilerState();
    g_ProfilerSampling = false;
}
