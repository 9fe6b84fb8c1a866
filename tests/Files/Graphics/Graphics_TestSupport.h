// Fixtures for the graphics tests.
//
// RecordedGraphics: the graphics core started on the recording GL device
// (GR_D3D_Init at 640 x 480 on a 1920 x 1080 display), with the main log
// captured; the recording is cleared after start-up. Every graphics global,
// the window sizes and the logs are put back afterwards.
//
// WindowGraphics: the same on a real X11 window with its GLX context under
// Xvfb (Mesa's software OpenGL), for tests that read pixels back.
#pragma once

#include "Files/Graphics_API/CommonOpenGL/GLDevice/GL_Recorder.h"
#include "Files/Support/Support_Console.h"
#include "Platform/MemoryManager.h"
#include "TestSupport/TestFileArea.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

class GraphicsGlobalsScope
{
public:
    GraphicsGlobalsScope();
    ~GraphicsGlobalsScope();
    GraphicsGlobalsScope(const GraphicsGlobalsScope&) = delete;
    GraphicsGlobalsScope& operator=(const GraphicsGlobalsScope&) = delete;

    std::string Log() const { return m_log.Text(); }
    void ClearLog() { m_log.Clear(); }

private:
    TErrStreamConsole m_log;
    tagIConsole* m_oldMain;
    tagIConsole* m_oldDebug;
    int32_t m_sizes[6];
    uint32_t m_flags;
};

class RecordedGraphics : public testing::Test
{
protected:
    static constexpr int32_t kWidth = 640;
    static constexpr int32_t kHeight = 480;

    void SetUp() override;
    void TearDown() override;

    GLRecorder& Gl() { return *m_recorder; }
    std::string Log() const { return m_globals->Log(); }
    void ClearLog() { m_globals->ClearLog(); }

private:
    std::unique_ptr<GraphicsGlobalsScope> m_globals;
    std::unique_ptr<GLRecorder> m_recorder;
};

class WindowGraphics : public testing::Test
{
protected:
    static constexpr int32_t kWidth = 160;
    static constexpr int32_t kHeight = 120;

    void SetUp() override;
    void TearDown() override;

    std::string Log() const { return m_globals->Log(); }
    // The test's file area (the bundle under Area().Run() + "/assets").
    TestFileArea& Area() { return *m_area; }

private:
    std::unique_ptr<GraphicsGlobalsScope> m_globals;
    std::unique_ptr<TestFileArea> m_area;
};

// While one stands, the address room the memory manager reads is the test's,
// as under an address-space limit (Init run: the calling thread is the main
// one, whose share is the game's), at first more than enough. Leave(fits,
// refused) sets it so that the graphics driver may be given a copy of fits
// bytes outside the manager but not one of refused bytes, for the game's
// work or, with MemoryShare::kRunner, for the runner's own; Plenty() gives
// it all back. What it changed is put back.
class DriverRoomScope
{
public:
    DriverRoomScope();
    ~DriverRoomScope();
    DriverRoomScope(const DriverRoomScope&) = delete;
    DriverRoomScope& operator=(const DriverRoomScope&) = delete;

    static void Plenty();
    static void Leave(int64_t fits, int64_t refused, MemoryShare share = MemoryShare::kGame);

private:
    static int64_t s_room;
    bool m_pools;
};
