/*
 * Simulates the system OpenAL library in memory, so that tests decide when sound is played or
 * captured. Install creates fresh state and switches the backend; SystemAL_Acquire then resolves
 * names to the Test functions, which act on the single TestState, while the SystemALTest functions
 * drive and inspect the same state from the test's side. One lock guards that state, since a
 * device thread and a test may both reach it. Install must come before any other call here, and
 * the library should have no users when Install or Uninstall runs, because the backend cannot
 * change while it is loaded.
 */
#include "Files/Sound/ZrOpenAL/SystemAL_Test.h"

#include "Files/Sound/ZrOpenAL/SystemAL.h"
#include "Files/Sound/ZrOpenAL/ZrOpenAL.h"
#include "Platform/Platform_Thread.h"

#include <cstring>
#include <deque>
#include <map>

namespace
{

struct TestBuffer
{
    std::vector<int16_t> samples;
};

struct TestState
{
    SystemALTest::Options options;
    int32_t error = 0;
    bool deviceOpen = false;
    bool contextMade = false;
    // Buffers and sources draw from one counter that starts at 1, so a name is never 0 and a
    // buffer never shares one with a source.
    uint32_t nextName = 1;
    std::map<uint32_t, TestBuffer> buffers;
    bool sourceExists = false;
    bool playing = false;
    std::deque<uint32_t> queue;
    // How many buffers, counted from the head of the queue, have been played but not yet unqueued;
    // it stays between 0 and the queue's size.
    int processed = 0;
    int bufferDataCalls = 0;
    int sourcePlayCalls = 0;
    std::string captureName;
    bool capturing = false;
    std::deque<int16_t> captured;
    std::string deviceList;
};

Mutex g_Lock{"SystemALTest"};
TestState* g_State = nullptr;

// Only the addresses matter: they serve as distinct, non-null handles.
int g_DeviceToken, g_ContextToken, g_CaptureToken, g_LibraryToken;

// Holds the lock for a scope, so the early returns below release it too.
struct Hold
{
    Hold() { g_Lock.Lock(); }
    ~Hold() { g_Lock.Unlock(); }
};

// Call with the lock held and between Install and Uninstall; outside that span g_State is null.
TestState& S()
{
    return *g_State;
}

void* TestCreateContext(void*, const int32_t*)
{
    Hold h;
    if (S().options.contextFails)
        return nullptr;
    S().contextMade = true;
    return &g_ContextToken;
}
void* TestOpenDevice(const char*)
{
    Hold h;
    if (S().options.deviceFails)
        return nullptr;
    S().deviceOpen = true;
    return &g_DeviceToken;
}
char TestMakeContextCurrent(void* context)
{
    Hold h;
    // Clearing the current context with null succeeds even when the option makes setting one fail,
    // so teardown still works in that test.
    return context == nullptr || !S().options.makeCurrentFails;
}
void TestGenBuffers(int32_t n, uint32_t* names)
{
    Hold h;
    for (int32_t i = 0; i < n; ++i)
    {
        names[i] = S().nextName++;
        S().buffers[names[i]];
    }
}
void TestGenSources(int32_t n, uint32_t* names)
{
    Hold h;
    // Affects sources only; buffer names are still handed out, and the caller's array is left
    // untouched.
    if (S().options.genFails)
    {
        S().error = AL_INVALID_VALUE;
        return;
    }
    for (int32_t i = 0; i < n; ++i)
        names[i] = S().nextName++;
    S().sourceExists = true;
}
int32_t TestGetError()
{
    Hold h;
    // Reading the error clears it, as in OpenAL, so a second call in a row returns 0.
    const int32_t e = S().error;
    S().error = 0;
    return e;
}
void TestBufferData(uint32_t buffer, int32_t, const void* data, int32_t size, int32_t)
{
    Hold h;
    // The first four uploads succeed (count 0 to 3) and the fifth and later ones fail. Failed
    // calls are counted as well, so the total shows every attempt.
    if (S().options.bufferDataFailsLater && S().bufferDataCalls >= 4)
    {
        ++S().bufferDataCalls;
        S().error = AL_INVALID_OPERATION;
        return;
    }
    ++S().bufferDataCalls;
    auto& samples = S().buffers[buffer].samples;
    // The size is in bytes and a sample takes two: 4096 bytes become 2048 values, counted over all
    // channels. The data is copied, so the caller may reuse its memory at once.
    samples.assign(static_cast<const int16_t*>(data), static_cast<const int16_t*>(data) + size / 2);
}
void TestQueueBuffers(uint32_t, int32_t n, const uint32_t* names)
{
    Hold h;
    for (int32_t i = 0; i < n; ++i)
        S().queue.push_back(names[i]);
}
void TestSourcePlay(uint32_t)
{
    Hold h;
    ++S().sourcePlayCalls;
    // As in the library: playing starts from the head of the queue, so
    // buffers played before and still queued are played again.
    S().playing = true;
    S().processed = 0;
}
void TestSourceStop(uint32_t)
{
    Hold h;
    S().playing = false;
    // Stopping marks the whole queue as processed, which lets the caller unqueue everything.
    S().processed = int(S().queue.size());
}
void TestGetSourcei(uint32_t, int32_t param, int32_t* value)
{
    Hold h;
    if (param == AL_BUFFERS_PROCESSED)
        *value = S().processed;
    else if (param == AL_SOURCE_STATE)
        *value = S().playing ? AL_PLAYING : AL_STOPPED;
    else if (param == AL_BUFFERS_QUEUED)
        *value = int32_t(S().queue.size());
}
void TestUnqueueBuffers(uint32_t, int32_t n, uint32_t* names)
{
    Hold h;
    // All or nothing: asking for more than was processed sets the error and leaves the queue and
    // the names as they were.
    if (n > S().processed)
    {
        S().error = AL_INVALID_VALUE;
        return;
    }
    for (int32_t i = 0; i < n; ++i)
    {
        names[i] = S().queue.front();
        S().queue.pop_front();
        // The count is relative to the head, so it drops with each buffer removed: with 4 queued
        // and 2 processed, unqueuing 2 leaves 2 queued and 0 processed.
        --S().processed;
    }
}
void TestDeleteSources(int32_t, const uint32_t*)
{
    Hold h;
    S().sourceExists = false;
    S().queue.clear();
    S().processed = 0;
}
void TestDeleteBuffers(int32_t n, const uint32_t* names)
{
    Hold h;
    for (int32_t i = 0; i < n; ++i)
        S().buffers.erase(names[i]);
}
void TestDestroyContext(void*)
{
    Hold h;
    S().contextMade = false;
}
char TestCloseDevice(void*)
{
    Hold h;
    S().deviceOpen = false;
    return 1;
}
const char* TestGetString(void*, int32_t param)
{
    Hold h;
    if (param != ALC_CAPTURE_DEVICE_SPECIFIER)
        return nullptr;
    // The list lives in the state so the returned pointer outlasts this call; the next request
    // rebuilds it. Each name ends with a null character and one more ends the list, so "A" and "B"
    // give A, null, B, null, null.
    S().deviceList.clear();
    for (const std::string& name : S().options.captureDevices)
    {
        S().deviceList += name;
        S().deviceList.push_back('\0');
    }
    S().deviceList.push_back('\0');
    return S().deviceList.c_str();
}
void TestGetIntegerv(void*, int32_t param, int32_t size, int32_t* values)
{
    Hold h;
    // Samples pushed before the capture starts are kept but reported as 0 until it does.
    if (param == ALC_CAPTURE_SAMPLES && size > 0)
        values[0] = S().capturing ? int32_t(S().captured.size()) : 0;
}
void* TestCaptureOpenDevice(const char* name, uint32_t, int32_t, int32_t)
{
    Hold h;
    const std::string wanted = name != nullptr ? name : "";
    bool known = false;
    for (const std::string& n : S().options.captureDevices)
        known = known || n == wanted;
    // The stored name doubles as the open marker, so a second open fails until the first device is
    // closed.
    if (!known || !S().captureName.empty())
        return nullptr;
    S().captureName = wanted;
    return &g_CaptureToken;
}
char TestCaptureCloseDevice(void*)
{
    Hold h;
    S().captureName.clear();
    S().capturing = false;
    return 1;
}
void TestCaptureStart(void*)
{
    Hold h;
    S().capturing = true;
}
void TestCaptureStop(void*)
{
    Hold h;
    S().capturing = false;
}
void TestCaptureSamples(void*, void* buffer, int32_t samples)
{
    Hold h;
    auto* out = static_cast<int16_t*>(buffer);
    // Stops when the samples run out, leaving the rest of the caller's buffer unwritten.
    for (int32_t i = 0; i < samples && !S().captured.empty(); ++i)
    {
        out[i] = S().captured.front();
        S().captured.pop_front();
    }
}

// Same order as kSystemALEntryPointNames, since ResolveTest uses one index for both.
void* const kEntryPoints[kSystemALEntryPoints] = {
    reinterpret_cast<void*>(TestCreateContext),      reinterpret_cast<void*>(TestOpenDevice),
    reinterpret_cast<void*>(TestMakeContextCurrent), reinterpret_cast<void*>(TestGenBuffers),
    reinterpret_cast<void*>(TestGenSources),         reinterpret_cast<void*>(TestGetError),
    reinterpret_cast<void*>(TestBufferData),         reinterpret_cast<void*>(TestQueueBuffers),
    reinterpret_cast<void*>(TestSourcePlay),         reinterpret_cast<void*>(TestSourceStop),
    reinterpret_cast<void*>(TestGetSourcei),         reinterpret_cast<void*>(TestUnqueueBuffers),
    reinterpret_cast<void*>(TestDeleteSources),      reinterpret_cast<void*>(TestDeleteBuffers),
    reinterpret_cast<void*>(TestDestroyContext),     reinterpret_cast<void*>(TestCloseDevice),
    reinterpret_cast<void*>(TestGetString),          reinterpret_cast<void*>(TestGetIntegerv),
    reinterpret_cast<void*>(TestCaptureOpenDevice),  reinterpret_cast<void*>(TestCaptureCloseDevice),
    reinterpret_cast<void*>(TestCaptureStart),       reinterpret_cast<void*>(TestCaptureStop),
    reinterpret_cast<void*>(TestCaptureSamples),
};

void* OpenTest()
{
    Hold h;
    return S().options.libraryMissing ? nullptr : &g_LibraryToken;
}

void* ResolveTest(void*, const char* name)
{
    Hold h;
    for (int i = 0; i < kSystemALEntryPoints; ++i)
        if (std::strcmp(kSystemALEntryPointNames[i], name) == 0)
            return i == S().options.missingEntryPoint ? nullptr : kEntryPoints[i];
    return nullptr;
}

// The state outlives the close, so a test can still inspect it after the last release.
void CloseTest(void*) {}

const SystemALBackend kTestBackend = {OpenTest, ResolveTest, CloseTest};

} // namespace

namespace SystemALTest
{

void Install(const Options& options)
{
    {
        // The lock is dropped before the backend is set. SystemAL_Acquire takes the library lock
        // first and this one inside OpenTest, so nesting them the other way round here could
        // deadlock.
        Hold h;
        delete g_State;
        g_State = new TestState;
        g_State->options = options;
    }
    SystemAL_SetBackend(&kTestBackend);
}

void Uninstall()
{
    // The backend goes back first, so that no new open reaches the state once it is deleted.
    SystemAL_SetBackend(&g_SystemALLinux);
    Hold h;
    delete g_State;
    g_State = nullptr;
}

int QueuedBuffers()
{
    Hold h;
    return int(S().queue.size());
}

int ProcessedBuffers()
{
    Hold h;
    return S().processed;
}

bool SourcePlaying()
{
    Hold h;
    return S().playing;
}

// Plays up to n buffers on from the processed count, appends their samples to played if given, and
// returns how many it played. They stay queued until the caller unqueues them. With 4 queued and 1
// processed, a request for 5 plays 3.
int Play(int n, std::vector<int16_t>* played)
{
    Hold h;
    int done = 0;
    while (done < n && S().processed < int(S().queue.size()))
    {
        const uint32_t name = S().queue[size_t(S().processed)];
        const auto& samples = S().buffers[name].samples;
        if (played != nullptr)
            played->insert(played->end(), samples.begin(), samples.end());
        ++S().processed;
        ++done;
    }
    if (S().processed == int(S().queue.size()))
        S().playing = false; // ran dry
    return done;
}

bool WaitUntilRefilled(int n, int timeoutMs)
{
    // The lock is held only for the check, not during the sleep, so a device thread can refill in
    // between. A timeout of 0 still checks once.
    for (int waited = 0; waited <= timeoutMs; ++waited)
    {
        {
            Hold h;
            if (int(S().queue.size()) >= n && S().processed == 0)
                return true;
        }
        Thread::Sleep(1);
    }
    return false;
}

bool DeviceOpen()
{
    Hold h;
    // Becomes false only when the source, the context and the device are all gone, which shows a
    // full teardown.
    return S().deviceOpen || S().contextMade || S().sourceExists;
}

int BufferDataCalls()
{
    Hold h;
    return S().bufferDataCalls;
}

int SourcePlayCalls()
{
    Hold h;
    return S().sourcePlayCalls;
}

std::string CaptureDeviceName()
{
    Hold h;
    return S().captureName;
}

bool Capturing()
{
    Hold h;
    return S().capturing;
}

void PushCaptureSamples(const int16_t* samples, int count)
{
    Hold h;
    S().captured.insert(S().captured.end(), samples, samples + count);
}

int PendingCaptureSamples()
{
    Hold h;
    return int(S().captured.size());
}

} // namespace SystemALTest
