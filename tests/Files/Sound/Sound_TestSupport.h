// Helpers of the audio tests: a context on a hand-driven device (the test
// calls the mixer itself), a log capture that device and decoder threads
// may write to, and the generated sound material.
#pragma once

#include "Files/Sound/ZrOpenAL/ALCdevice.h"
#include "Files/Sound/ZrOpenAL/ALu.h"
#include "Files/Sound/ZrOpenAL/ZrOpenAL.h"
#include "Files/Support/Support_Console.h"
#include "Platform/Platform_Thread.h"
#include "TestSupport/TestWait.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace soundtest
{

// Swaps the main and debug logs for one that keeps the text; any thread may
// write to it.
class LogCapture final : public tagIConsole
{
public:
    LogCapture() : m_main(g_pMainLog), m_debug(g_pDebugLog)
    {
        g_pMainLog = this;
        g_pDebugLog = this;
    }
    ~LogCapture() override
    {
        g_pMainLog = m_main;
        g_pDebugLog = m_debug;
    }
    int Output(const char* format, ...) override __attribute__((format(printf, 2, 3)))
    {
        char line[4096];
        va_list args;
        va_start(args, format);
        const int n = vsnprintf(line, sizeof line, format, args);
        va_end(args);
        m_lock.Lock();
        m_text += line;
        m_lock.Unlock();
        return n;
    }
    std::string Text()
    {
        m_lock.Lock();
        std::string copy = m_text;
        m_lock.Unlock();
        return copy;
    }
    bool Contains(const std::string& part) { return Text().find(part) != std::string::npos; }

private:
    tagIConsole* m_main;
    tagIConsole* m_debug;
    Mutex m_lock{"LogCapture"};
    std::string m_text;
};

// A current context on a device that has no thread: the test mixes blocks
// itself. Everything is freed afterwards, and the context that was current
// before is current again.
class ManualContext
{
public:
    ManualContext() : m_previous(alcGetCurrentContext())
    {
        if (m_previous == nullptr)
            ALu_Reset();
        ALu_BuildPanning(&device);
        context = alcCreateContext(&device, nullptr);
        alcMakeContextCurrent(context);
        alGetError();
    }
    ~ManualContext()
    {
        alcDestroyContext(context);
        alcMakeContextCurrent(m_previous);
        if (m_previous == nullptr)
        {
            ALu_Reset();
            ZrAL_SetAudioClock(0);
        }
    }
    ManualContext(const ManualContext&) = delete;
    ManualContext& operator=(const ManualContext&) = delete;

    // Mixes and advances one block; the interleaved stereo samples.
    std::vector<int16_t> Mix(int32_t frames)
    {
        std::vector<int16_t> out(size_t(frames) * 2, int16_t(0x5555));
        ALu_MixAndAdvance(&device, out.data(), frames);
        return out;
    }

    ALCdevice_struct device;
    ALCcontext* context = nullptr;

private:
    ALCcontext* m_previous;
};

inline std::string DataPath(const std::string& name)
{
    return std::string(TALVEXION_AUDIO_TESTDATA) + "/" + name;
}

inline std::string ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Waits for a condition, looking once a millisecond; false after timeoutMs,
// a hang guard never shorter than the tests' guard (TestWait.h): decoder
// and mixer threads run late on a loaded machine.
template <typename F> bool WaitFor(F condition, int timeoutMs)
{
    return TestWaitUntil(condition, std::max(timeoutMs, kTestGuardMs), 1);
}

} // namespace soundtest
