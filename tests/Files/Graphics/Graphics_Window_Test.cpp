// The window mapping: the letterboxed rectangle of the application surface,
// window positions through the views of the last frame into the room (and
// back), which view is under the pointer, the version-2 mapping through a
// camera, the GUI's coordinates, and windows with no room for a picture.
#include "Files/Graphics/Graphics_Window.h"

#include "Files/Function/Function_Platform.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Graphics/Graphics_RoomDraw.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_TestSupport.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Room/Room_Class.h"
#include "Files/Runner/Runner_GameFile.h"
#include "Linux/Window/X11_WindowM.h"

#include <gtest/gtest.h>

#include <array>

namespace
{

class WindowMapping : public RecordedGraphics
{
protected:
    void SetUp() override
    {
        RecordedGraphics::SetUp();
        m_savedRoom = Run_Room;
        Run_Room = nullptr;
    }
    void TearDown() override
    {
        Run_Room = m_savedRoom;
        g_GameFile.version2Mode = false;
        DisplayGui_Reset();
        RecordedGraphics::TearDown();
    }

    // A window (screen and client) of that size showing an application
    // surface of that size, the aspect kept or not.
    static void Window(int32_t width, int32_t height, int32_t surfaceWidth, int32_t surfaceHeight, bool keep)
    {
        g_GraphicsState.screenWidth = g_ClientWidth = width;
        g_GraphicsState.screenHeight = g_ClientHeight = height;
        g_ApplicationSurface = {0, surfaceWidth, surfaceHeight};
        g_GraphicsOptions.keepAspect = keep;
        g_WindowState.appSurfaceInUse = true;
    }

    static std::array<int32_t, 4> Rect()
    {
        std::array<int32_t, 4> r;
        Window_GetAppSurfaceRect(&r[0], &r[1], &r[2], &r[3]);
        return r;
    }

    static std::array<int32_t, 2> ToRoom(int32_t x, int32_t y)
    {
        std::array<int32_t, 2> r;
        Window_ToRoomCoords(x, y, &r[0], &r[1]);
        return r;
    }

    CRoom m_room;
    CRoom* m_savedRoom = nullptr;
};

using Pair = std::array<int32_t, 2>;
using Quad = std::array<int32_t, 4>;

} // namespace

TEST_F(WindowMapping, TheLetterboxCentresTheSurfaceInTheWindow)
{
    Window(1000, 600, 800, 600, true);
    EXPECT_EQ(Rect(), (Quad{100, 0, 900, 600}));
    // The left edge of the picture is surface pixel 0; without a room a
    // window position loses the letterbox offset.
    EXPECT_EQ(ToRoom(100, 50), (Pair{0, 50}));

    Window(800, 800, 800, 600, true);
    EXPECT_EQ(Rect(), (Quad{0, 100, 800, 700}));
    EXPECT_EQ(ToRoom(10, 100), (Pair{10, 0}));

    Window(1000, 600, 800, 600, false);
    EXPECT_EQ(Rect(), (Quad{0, 0, 1000, 600}));
    EXPECT_EQ(ToRoom(100, 50), (Pair{100, 50}));

    // Keep aspect with the surface out of use: no letterbox either.
    Window(1000, 600, 800, 600, true);
    g_WindowState.appSurfaceInUse = false;
    EXPECT_EQ(Rect(), (Quad{0, 0, 1000, 600}));
}

TEST_F(WindowMapping, AMinimisedOrEmptyWindowMapsWithoutDividingByZero)
{
    Run_Room = &m_room;
    m_room.m_width = 640;
    m_room.m_height = 480;
    m_room.m_views[0].visible = true;
    Window(0, 0, 0, 0, true);
    Window_SetViewMapping(0, -1, -1, 0, 0, 640, 480, 0, 0, 640, 480, 0);
    EXPECT_EQ(Rect(), (Quad{0, 0, 640, 480}));
    int32_t x = 7, y = 7;
    EXPECT_TRUE(Window_ToViewCoords(0, 10, 10, &x, &y));
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(ToRoom(10, 10), (Pair{0, 0}));
    Window_ClearViewMappings();
    EXPECT_EQ(ToRoom(10, 10), (Pair{0, 0}));
    // A port scale of 0 and a surface of no width maps to 0 too.
    Window(640, 480, 0, 480, true);
    g_RoomDraw.portScaleX = 0.0f;
    Window_SetViewMapping(0, -1, -1, 0, 0, 640, 480, 0, 0, 640, 480, 0);
    EXPECT_EQ(ToRoom(100, 10)[0], 0);
    g_RoomDraw.portScaleX = 1.0f;
}

TEST_F(WindowMapping, TheHigherViewWinsAndViewsIntoSurfacesNeverHoldThePointer)
{
    Window(640, 480, 640, 480, false);
    Run_Room = &m_room;
    for (int32_t k : {1, 2, 3})
        m_room.m_views[k].visible = true;
    m_room.m_views[3].surface = 5;
    // View 1: the left half; view 2: the middle, over it; view 3 into a
    // surface over everything.
    Window_SetViewMapping(1, -1, -1, 0, 0, 320, 480, 1000, 0, 320, 480, 0);
    Window_SetViewMapping(2, -1, -1, 160, 0, 320, 480, 2000, 0, 320, 480, 0);
    Window_SetViewMapping(3, 5, -1, 0, 0, 640, 480, 3000, 0, 640, 480, 0);
    EXPECT_EQ(Window_FindViewAt(200, 10), 2);
    EXPECT_EQ(ToRoom(200, 10), (Pair{2040, 10}));
    EXPECT_EQ(Window_FindViewAt(100, 10), 1);
    EXPECT_EQ(ToRoom(100, 10), (Pair{1100, 10}));
    // Outside every view: the last view tried (the lowest) maps it.
    EXPECT_EQ(Window_FindViewAt(600, 10), -1);
    EXPECT_EQ(ToRoom(600, 10), (Pair{1600, 10}));
    m_room.m_views[2].visible = false;
    EXPECT_EQ(Window_FindViewAt(200, 10), 1);
}

TEST_F(WindowMapping, ARotatedViewMapsItsPortCentreToItsViewCentreBothWays)
{
    Window(640, 480, 640, 480, false);
    Run_Room = &m_room;
    m_room.m_views[0].visible = true;
    Window_SetViewMapping(0, -1, -1, 100, 100, 200, 100, 500, 500, 400, 200, 90);
    int32_t x = 0, y = 0;
    ASSERT_TRUE(Window_ToViewCoords(0, 200, 150, &x, &y));
    EXPECT_EQ(x, 700);
    EXPECT_EQ(y, 600);
    Window_FromViewCoords(0, 700, 600, &x, &y);
    EXPECT_EQ(x, 200);
    EXPECT_EQ(y, 150);
    // An inactive mapping gives the rounded room position.
    Window_FromViewCoords(5, 10.5f, 11.6f, &x, &y);
    EXPECT_EQ(x, 10);
    EXPECT_EQ(y, 12);
    EXPECT_FALSE(Window_ToViewCoords(5, 1, 1, &x, &y));
}

TEST_F(WindowMapping, VersionTwoViewsMapThroughTheirCameras)
{
    g_GameFile.version2Mode = true;
    Window(640, 480, 640, 480, false);
    Run_Room = &m_room;
    m_room.m_views[0].visible = true;
    CCamera* camera = g_CameraManager.CreateCamera();
    camera->SetViewX(100);
    camera->SetViewY(50);
    camera->SetViewWidth(320);
    camera->SetViewHeight(240);
    camera->MarkDirty();
    Window_SetViewMapping(0, -1, camera->GetID(), 0, 0, 640, 480, 100, 50, 320, 240, 0);
    EXPECT_EQ(ToRoom(320, 240), (Pair{260, 170}));
    EXPECT_EQ(ToRoom(0, 0), (Pair{100, 50}));
    int32_t x = 0, y = 0;
    Window_FromViewCoords(0, 260, 170, &x, &y);
    EXPECT_EQ(x, 320);
    EXPECT_EQ(y, 240);
    Camera_Reset();
}

TEST_F(WindowMapping, GuiCoordinatesFollowTheGuiSize)
{
    Window(640, 480, 640, 480, false);
    int32_t x = 0, y = 0;
    Window_ToGuiCoords(320, 240, &x, &y);
    EXPECT_EQ(x, 320);
    EXPECT_EQ(y, 240);
    g_DisplayGui.guiWidth = 320;
    g_DisplayGui.guiHeight = 120;
    Window_ToGuiCoords(320, 240, &x, &y);
    EXPECT_EQ(x, 160);
    EXPECT_EQ(y, 60);
}

TEST_F(WindowMapping, CaptionColourAndSizeLimitsAreStored)
{
    EXPECT_STREQ(Window_GetCaption(), "");
    Window_SetCaption("Hello");
    EXPECT_STREQ(Window_GetCaption(), "Hello");
    Window_SetCaption(nullptr);
    EXPECT_STREQ(Window_GetCaption(), "");
    Window_SetColour(0x123456);
    EXPECT_EQ(Window_GetColour(), 0x123456u);
    Window_SetMinWidth(200);
    EXPECT_EQ(g_WindowState.minWidth, 200);
}
