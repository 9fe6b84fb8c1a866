// The profiler: frame by frame, how long the game spends in each script,
// each builtin and each of a fixed list of engine sections, kept as a call
// tree under the frame's root. The interpreter's debug loop, the builtin
// calls it makes and the engine's sections push and pop markers while
// sampling is on; the frame tick opens and closes every frame. The debugger
// reads the tree with every status reply; "-profiledump" writes it to a text
// file instead.
//
// Markers time themselves with the clock's fine counter (Timing_Ticks),
// read once per edge, and the times become microseconds at the counter's
// rate as they leave for the debugger or the dump.
//
// Main thread only. It lives in the foundation because sections of every
// layer mark their work; the debugger switches it on and off.
#pragma once

#include <cstdint>
#include <vector>

// Marker kinds.
constexpr int32_t PROFILE_KIND_BUILTIN = 0; // id: the builtin's registry index
constexpr int32_t PROFILE_KIND_CODE = 1;    // id: the code index of a code block
constexpr int32_t PROFILE_KIND_SECTION = 6; // id: one of ProfileSection

enum ProfileSection : int32_t
{
    PROFILE_HandleCollision = 0,
    PROFILE_Collision_Instance,
    PROFILE_Compute_BoundingBox,
    PROFILE_PreciseCollision,
    PROFILE_HandleStep,
    PROFILE_HandleInstanceMovement,
    PROFILE_PhysicsWorldUpdate,
    PROFILE_UpdateActiveLists,
    PROFILE_HandleAlarm,
    PROFILE_HandleMouse,
    PROFILE_HandleOther,
    PROFILE_ParticleSystem_UpdateAll,
    PROFILE_DrawRoom,
    PROFILE_DrawTheRoom,
    PROFILE_GraphicsFlush,
    PROFILE_SpriteDraw,
    PROFILE_SpriteDrawSimple,
    PROFILE_SoundTick,
    PROFILE_ProcessMessages,
    PROFILE_Mainloop_Process,
    PROFILE_RoomSpeedSync,
    PROFILE_DoAStep,
    PROFILE_RoundTrip,
    PROFILE_ProfileCode,
    PROFILE_TickDebugger,
    PROFILE_Start_Frame,
    PROFILE_End_Frame,
    PROFILE_None,
    PROFILE_SECTION_COUNT
};

// The section's name as the dump prints it (without the brackets).
const char* Profiler_SectionName(int32_t section);

// Markers are recorded only while this is set; every caller of Push and Pop
// tests it first.
extern bool g_ProfilerSampling;

// What the profiler reads of later layers (names for the dump); null
// entries give "<?>".
struct ProfilerServices
{
    // The name of the code block with this code index, or null.
    const char* (*codeName)(int32_t codeIndex);
    // The game data file's name for the dump's first line.
    const char* (*gameFileName)();
    // Sampling has just started (the interpreter then marks script calls).
    void (*samplingStarted)();
};
extern ProfilerServices g_ProfilerServices;

namespace Profiler
{

// When the game starts: a dump path (or null) and the seconds between
// dumps (0: only at exit). A path without a directory part lands in the
// save area. With a path the profiler is on at once.
void Init(const char* dumpPath, int32_t intervalSeconds);
// Per-frame record mode: every frame's tree is kept for the next status
// reply (an older debugger reads them). Set by the debugger.
void SetRecordFrames(bool on);
void Begin();
void BeginFrame();
void Push(int32_t kind, int32_t id);
void Pop();
void PopFrame();
// The number of open markers, and closing them down to such a number.
int32_t Depth();
void PopTo(int32_t depth);
void EndFrame();
void SetPaused(bool paused);
void SetEnabled(bool enabled);
bool Enabled();
bool Paused();
// The profiler block of a status reply, appended little-endian to out; the
// totals are cleared and the tree starts again from a lone root.
void SendToDebugger(std::vector<uint8_t>& out);
// Writes the profile text file; false when it could not be opened.
bool Dump();
// At shutdown: the dump when a path is set.
void DumpAtExit();
void Free();

// For tests: the number of nodes and the frame count.
int32_t NodeCount();
int32_t FrameCount();

} // namespace Profiler

// A marker for the whole scope, while sampling.
class ProfileScope
{
public:
    ProfileScope(int32_t kind, int32_t id) : m_on(g_ProfilerSampling)
    {
        if (__builtin_expect(m_on, 0))
            Profiler::Push(kind, id);
    }
    explicit ProfileScope(ProfileSection section) : ProfileScope(PROFILE_KIND_SECTION, int32_t(section)) {}
    ~ProfileScope()
    {
        if (__builtin_expect(m_on, 0) && g_ProfilerSampling)
            Profiler::Pop();
    }
    ProfileScope(const ProfileScope&) = delete;
    ProfileScope& operator=(const ProfileScope&) = delete;

private:
    bool m_on;
};

// Back to the state before main: off, no tree, no dump path.
void Profiler_ResetState();
