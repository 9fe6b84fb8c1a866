/*
 * Brings the graphics globals, the GL device or window and the memory manager's room reading into
 * a known state around a test, and undoes it in reverse. Both fixtures build a
 * GraphicsGlobalsScope before they set sizes or start graphics, so it saves the untouched values,
 * and they drop it only after its last use. DriverRoomScope stands apart: its static room value is
 * what the memory manager reads through an installed callback.
 */
#include "Files/Graphics/Graphics_TestSupport.h"

#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Runner/Runner_GameFlags.h"
#include "Linux/Window/X11_WindowM.h"
#include "Platform/MemoryManager.h"
#include "Platform/MemoryManager_Quiet.h"
#include "TestSupport/TestFileArea.h"
#include "TestSupport/TestXServer.h"

GraphicsGlobalsScope::GraphicsGlobalsScope()
    : m_oldMain(g_pMainLog),
      m_oldDebug(g_pDebugLog), m_sizes{g_DeviceWidth,  g_DeviceHeight, g_ClientWidth,
                                       g_ClientHeight, g_DisplayWidth, g_DisplayHeight},
      m_flags(g_HeaderInfoFlags)
{
    g_pMainLog = &m_log;
    g_pDebugLog = &m_log;
    Graphics_Reset();
}

GraphicsGlobalsScope::~GraphicsGlobalsScope()
{
    // Reset runs while both log pointers still lead to m_log; they must be put back before this
    // body ends, since m_log is destroyed right after it.
    Graphics_Reset();
    g_DeviceWidth = m_sizes[0];
    g_DeviceHeight = m_sizes[1];
    g_ClientWidth = m_sizes[2];
    g_ClientHeight = m_sizes[3];
    g_DisplayWidth = m_sizes[4];
    g_DisplayHeight = m_sizes[5];
    g_HeaderInfoFlags = m_flags;
    g_pMainLog = m_oldMain;
    g_pDebugLog = m_oldDebug;
}

void RecordedGraphics::SetUp()
{
    m_globals = std::make_unique<GraphicsGlobalsScope>();
    m_recorder = std::make_unique<GLRecorder>();
    g_DisplayWidth = 1920;
    g_DisplayHeight = 1080;
    g_ClientWidth = kWidth;
    g_ClientHeight = kHeight;
    ASSERT_TRUE(GR_D3D_Init(0, kWidth, kHeight, 0));
    m_recorder->Clear();
    ClearLog();
}

void RecordedGraphics::TearDown()
{
    // Graphics go down (and their records are forgotten) while the recorder
    // still answers.
    m_globals.reset();
    m_recorder.reset();
}

void WindowGraphics::SetUp()
{
    // A failed assertion here skips the test body, but GoogleTest still calls TearDown.
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    m_globals = std::make_unique<GraphicsGlobalsScope>();
    m_area = std::make_unique<TestFileArea>();
    g_HeaderInfoFlags = 0;
    CreateDesktopWindow(kWidth, kHeight);
    ASSERT_TRUE(GR_D3D_Init(X11_GetWindow(), kWidth, kHeight, 0));
}

void WindowGraphics::TearDown()
{
    // Graphics, textures and the finish all come before the context is released.
    Graphics_Shutdown();
    GR_Texture_FreeAll();
    GR_Finish();
    X11_ReleaseContext();
    m_area.reset();
    m_globals.reset();
}

int64_t DriverRoomScope::s_room = 0;

DriverRoomScope::DriverRoomScope() : m_pools(MemoryManager::PoolsEnabled())
{
    MemoryManager::Init();
    // The lambda captures nothing and reads the static on each call, so later changes to s_room
    // need no new registration.
    MemoryManager::SetAddressRoomSource([] { return s_room; });
    Plenty();
}

DriverRoomScope::~DriverRoomScope()
{
    MemoryManager::SetAddressRoomSource(nullptr);
    MemoryManager::FrameTick();
    MemoryManager::SetPoolsEnabled(m_pools);
}

void DriverRoomScope::Plenty()
{
    s_room = int64_t(1) << 40;
    MemoryManager::RestoreReserve(true);
    MemoryManager::FrameTick();
}

void DriverRoomScope::Leave(int64_t fits, int64_t refused, MemoryShare share)
{
    // The game's blocks go on within what the last reading showed (a reading
    // holds for a step of blocks); the driver's copy is read for anew each
    // time.
    Plenty();
    MemoryManager::Free(MemoryManager::Alloc(size_t(refused), __FILE__, __LINE__, false));
    s_room = 0;
    const auto mayTake = [share](int64_t bytes)
    {
        return share == MemoryShare::kRunner ? MemoryManager_RunnerMayTakeOutside(size_t(bytes))
                                             : MemoryManager_GameMayTakeOutside(size_t(bytes));
    };
    // Room grows from zero in 64 KiB steps until fits passes. If fits needed 200000 bytes, the
    // loop would stop at 262144, so refused must be large enough to fail despite that overshoot.
    while (!mayTake(fits))
        s_room += 64 * 1024;
    EXPECT_FALSE(mayTake(refused));
}
