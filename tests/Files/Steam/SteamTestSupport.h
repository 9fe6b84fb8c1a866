// The Steam tests' fixture: the stand-in client library (opened by the test
// too, to script it and read its call log), a private file area, the main
// log captured and the test clock; helpers to start Steam, run steps and
// take the Steam events that were queued.
#pragma once

#include "Files/Code/Code_Exception.h"
#include "Files/Runner/Runner_AsyncEvents.h"
#include "Files/Runner/Runner_GameFlags.h"
#include "Files/Steam/SteamLibrary/SteamLibrary_Test.h"
#include "Files/Steam/Steam_Areas.h"
#include "Files/Steam/Steam_Main.h"
#include "Files/Support/Support_DsMap.h"
#include "Platform/Clock/Clock_Test.h"
#include "TestSupport/TestAsync.h"
#include "TestSupport/TestFileArea.h"
#include "TestSupport/TestLog.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <dlfcn.h>
#include <map>
#include <string>
#include <vector>

// The stand-in's control functions, through a handle of the test's own (so
// its state lives while the runner closes and opens the library).
class SteamStandIn
{
public:
    SteamStandIn() : m_handle(dlopen(TALVEXION_STEAM_STANDIN, RTLD_NOW))
    {
        if (m_handle == nullptr)
            return;
        m_reset = reinterpret_cast<void (*)()>(dlsym(m_handle, "StandIn_Reset"));
        m_command = reinterpret_cast<bool (*)(const char*)>(dlsym(m_handle, "StandIn_Command"));
        m_calls = reinterpret_cast<const char* (*)()>(dlsym(m_handle, "StandIn_Calls"));
        m_clear = reinterpret_cast<void (*)()>(dlsym(m_handle, "StandIn_ClearCalls"));
        m_callbacks = reinterpret_cast<int (*)()>(dlsym(m_handle, "StandIn_RegisteredCallbacks"));
        m_results = reinterpret_cast<int (*)()>(dlsym(m_handle, "StandIn_WaitingResults"));
        m_reset();
    }
    ~SteamStandIn()
    {
        if (m_handle != nullptr)
            dlclose(m_handle);
    }
    SteamStandIn(const SteamStandIn&) = delete;
    SteamStandIn& operator=(const SteamStandIn&) = delete;

    bool Loaded() const { return m_handle != nullptr; }
    void Command(const std::string& line) { EXPECT_TRUE(m_command(line.c_str())) << line; }
    std::string Calls() const { return m_calls(); }
    void ClearCalls() { m_clear(); }
    // How often the call log holds the text.
    int Count(const std::string& text) const
    {
        const std::string calls = Calls();
        int n = 0;
        for (size_t at = calls.find(text); at != std::string::npos; at = calls.find(text, at + 1))
            ++n;
        return n;
    }
    int RegisteredCallbacks() const { return m_callbacks(); }
    int WaitingResults() const { return m_results(); }

private:
    void* m_handle;
    void (*m_reset)() = nullptr;
    bool (*m_command)(const char*) = nullptr;
    const char* (*m_calls)() = nullptr;
    void (*m_clear)() = nullptr;
    int (*m_callbacks)() = nullptr;
    int (*m_results)() = nullptr;
};

// One queued Steam event: its keys with their values as text (texts as they
// are, numbers in the shortest exact form, 64-bit integers in decimal).
struct SteamEvent
{
    std::map<std::string, std::string> keys;
    std::string operator[](const std::string& key) const
    {
        auto it = keys.find(key);
        return it != keys.end() ? it->second : "<absent>";
    }
    bool Has(const std::string& key) const { return keys.count(key) != 0; }
};

inline std::string SteamValueText(const RValue& v)
{
    switch (v.kind & KIND_MASK)
    {
    case KIND_STRING:
        return v.str != nullptr ? v.str->Text() : "";
    case KIND_INT64:
        return std::to_string(v.i64);
    case KIND_INT32:
        return std::to_string(v.i32);
    default:
    {
        char text[64];
        snprintf(text, sizeof text, "%.17g", v.real);
        return text;
    }
    }
}

inline SteamEvent SteamMapEvent(int32_t index)
{
    SteamEvent event;
    CDS_Map* map = DsMap_Get(index);
    if (map == nullptr)
        return event;
    map->ForEach([&](const DsMapEntry* e) { event.keys[SteamValueText(e->key)] = SteamValueText(e->value); });
    return event;
}

class SteamTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(standIn.Loaded()) << dlerror(); }
    void TearDown() override { Steam_ResetState(); }

    // Starts Steam for the app id with the stand-in scripted by the lines.
    void Start(int32_t appId = 480, const std::vector<std::string>& script = {})
    {
        for (const std::string& line : script)
            standIn.Command(line);
        g_GameHeader.steamAppId = uint32_t(appId);
        Steam_SetAppIdFolder(area.Root());
        Steam_Init();
    }
    // Starts Steam and lets the statistics arrive.
    void StartReady(const std::vector<std::string>& script = {})
    {
        Start(480, script);
        Steam_Process();
        ASSERT_TRUE(Steam_StatsReady()) << log.Text();
    }
    void Step(int n = 1)
    {
        for (int i = 0; i < n; ++i)
            Steam_Process();
    }
    // Unlinks the completed entries of the asynchronous list, in order,
    // and gives the Steam events among them.
    std::vector<SteamEvent> TakeEvents()
    {
        std::vector<SteamEvent> events;
        TestAsync_TakeCompleted(
            [&](int32_t kind, int32_t map)
            {
                if (kind == kSteamAsyncEvent)
                    events.push_back(SteamMapEvent(map));
            });
        return events;
    }
    std::string Log() const { return log.Text(); }
    bool Logged(const std::string& line) const { return Log().find(line) != std::string::npos; }

    TestClockScope clock;
    TestFileArea area;
    SteamStandIn standIn;
    TestSteamLibraryScope library{TALVEXION_STEAM_STANDIN};
    MainLogCapture log;
};
