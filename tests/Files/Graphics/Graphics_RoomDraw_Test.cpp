// Room drawing in a running room on the recording device: the draw events
// of one frame in their order, instances back to front, once per view, the
// window clear postponed past the views, layers deepest first in
// version-2 rooms, the application surface made, resized and made again
// after it was lost, the view mappings and port scales, an unbalanced
// surface stack, an application surface passed over until there is room
// for it, a view surface that cannot be the target, and the per-step
// scrolling of backgrounds and layers.
#include "Files/Graphics/Graphics_RoomDraw.h"

#include "Files/Code/Code_Exception.h"
#include "Files/Function/Function_Platform.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_TestSupport.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/Object/Object_Lists.h"
#include "Files/Object/Object_TestSupport.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Runner/Runner_GameFile.h"
#include "Platform/MemoryManager.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace objtest;

namespace
{

// push_surface(): a surface as the target, never reset.
void PushSurfaceBuiltin(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    Surface_SetTarget(0, Surface_Create(8, 8, -1));
    RValue_SetUndefined(&result);
}

vmtest::GameOptions Options()
{
    vmtest::GameOptions options;
    options.builtins.push_back({"push_surface", PushSurfaceBuiltin, 0});
    return options;
}

std::string Events(const std::string& prefix)
{
    std::string code;
    for (const char* e : {"draw", "begin", "end", "pre", "post", "guibegin", "gui", "guiend"})
        code += TraceCode(prefix + "_" + e, prefix + " " + e);
    return code;
}

std::string ObjectWithEvents(const std::string& name, const std::string& prefix)
{
    return "object " + name + "\n    event draw 0 " + prefix + "_draw\n    event draw 72 " + prefix +
           "_begin\n    event draw 73 " + prefix + "_end\n    event draw 76 " + prefix +
           "_pre\n    event draw 77 " + prefix + "_post\n    event draw 74 " + prefix +
           "_guibegin\n    event draw 64 " + prefix + "_gui\n    event draw 75 " + prefix + "_guiend\nend\n";
}

const std::string kGame = Events("a") + Events("b") + ObjectWithEvents("obj_a", "a") +
                          ObjectWithEvents("obj_b", "b") + "object obj_plain\nend\n";

class RoomDrawing : public RecordedGraphics
{
protected:
    void TearDown() override
    {
        g_GameFile.version2Mode = false;
        g_RoomLayerDraw = RoomLayerDrawServices{};
        DisplayGui_Reset();
        RecordedGraphics::TearDown();
    }
};

std::vector<std::string> Expected(std::initializer_list<const char*> tags)
{
    return std::vector<std::string>(tags.begin(), tags.end());
}

} // namespace

TEST_F(RoomDrawing, TheEventsOfAFrameRunInTheirOrderWithInstancesBackToFront)
{
    World w(kGame, Options());
    w.Create(0, -5); // a, in front
    w.Create(1, 10); // b, deepest
    w.Create(2, 0);  // no events
    w.Create(1, 20)->m_instanceFlags &= ~INSTANCE_VISIBLE;
    DrawRoom();
    EXPECT_EQ(TraceTags(), Expected({"b pre", "a pre", "b begin", "a begin", "b draw", "a draw", "b end",
                                     "a end", "b post", "a post", "b guibegin", "a guibegin", "b gui",
                                     "a gui", "b guiend", "a guiend"}));
    EXPECT_TRUE(Surface_Exists(g_ApplicationSurface.id));
    EXPECT_EQ(Surface_StackDepth(), 0);
    EXPECT_EQ(g_ApplicationSurface.width, kWidth);
}

TEST_F(RoomDrawing, EachVisibleViewDrawsTheRoomAndRecordsItsMapping)
{
    World w(kGame, Options());
    w.Create(0, 0);
    w.room.m_bViewsEnabled = true;
    RoomView& left = w.room.m_views[0];
    RoomView& right = w.room.m_views[1];
    left = RoomView{};
    right = RoomView{};
    left.visible = right.visible = true;
    left.portWidth = right.portWidth = 320;
    right.portX = 320;
    left.portHeight = right.portHeight = 240;
    g_ApplicationSurface = {kNoApplicationSurface, 1280, 480};
    DrawRoom();
    EXPECT_EQ(TraceTags(), Expected({"a pre", "a begin", "a draw", "a end", "a begin", "a draw", "a end",
                                     "a post", "a guibegin", "a gui", "a guiend"}));
    EXPECT_EQ(g_WindowState.activeMappings, 2);
    EXPECT_EQ(g_RoomDraw.portScaleX, 2.0f);
    EXPECT_EQ(g_RoomDraw.portScaleY, 2.0f);
    // Hiding a view clears its mapping at the next frame.
    right.visible = false;
    DrawRoom();
    EXPECT_EQ(g_WindowState.activeMappings, 1);
}

TEST_F(RoomDrawing, TheApplicationSurfaceIsResizedBetweenFramesAndMadeAgainWhenLost)
{
    World w("object obj\nend\n", Options());
    DrawRoom();
    const int32_t first = g_ApplicationSurface.id;
    ASSERT_TRUE(Surface_Exists(first));
    g_RoomDraw.appSurfaceResizePending = true;
    g_RoomDraw.appSurfaceNewWidth = 100;
    g_RoomDraw.appSurfaceNewHeight = 50;
    DrawRoom();
    EXPECT_EQ(g_ApplicationSurface.id, first);
    EXPECT_EQ(Surface_GetWidth(first), 100);
    EXPECT_EQ(Surface_GetHeight(first), 50);

    // A device reset loses every surface; the next frame makes it again.
    ASSERT_TRUE(GR_ResetDevice());
    EXPECT_FALSE(Surface_Exists(first));
    DrawRoom();
    EXPECT_TRUE(Surface_Exists(g_ApplicationSurface.id));
    EXPECT_NE(g_ApplicationSurface.id, first);
    EXPECT_EQ(g_ApplicationSurface.width, 100);

    // Disabled: freed in the next frame and the marker id again.
    g_DisplayGui.appSurfaceEnabled = false;
    const int32_t made = g_ApplicationSurface.id;
    DrawRoom();
    EXPECT_FALSE(Surface_Exists(made));
    EXPECT_EQ(g_ApplicationSurface.id, kNoApplicationSurface);
    EXPECT_FALSE(g_WindowState.appSurfaceInUse);
}

// The room drawing makes the application surface as the runner's own work
// between events. A surface the driver cannot be given room for now (more
// than the runner's own work may give it beside a game that filled its
// memory and keeps it), or one the driver refuses, is
// passed over for the frame: the frame is drawn to the window at the
// window's size, every event runs, nothing is left on the stack, and a
// resize asked for meanwhile waits without an error. It is made at the size
// it is to have at the first frame with room, the driver never asked in
// vain meanwhile.
TEST_F(RoomDrawing, AnApplicationSurfaceWithoutRoomIsPassedOverAndMadeAtItsSizeWhenThereIsRoom)
{
    constexpr int64_t kKB = 1024;
    World w(kGame, Options());
    w.Create(0, 0);
    DriverRoomScope room;
    // The stage of the game step room drawing runs in.
    const auto drawRoom = []
    {
        const MemoryShareScope runner(MemoryShare::kRunner);
        DrawRoom();
    };
    const auto resize = [](int32_t width, int32_t height)
    {
        g_RoomDraw.appSurfaceResizePending = true;
        g_RoomDraw.appSurfaceNewWidth = width;
        g_RoomDraw.appSurfaceNewHeight = height;
    };
    resize(400, 300);
    drawRoom();
    ASSERT_TRUE(g_WindowState.appSurfaceInUse);
    ASSERT_TRUE(GR_ResetDevice());

    // The driver's uploads of one frame that is drawn to the window.
    const auto passedOver = [&](const char* what)
    {
        Traces().clear();
        const size_t uploads = Gl().Count(GL_ENTRY_TexImage2D);
        drawRoom();
        EXPECT_FALSE(Surface_Exists(g_ApplicationSurface.id)) << what;
        EXPECT_FALSE(g_WindowState.appSurfaceInUse) << what;
        EXPECT_EQ(g_ApplicationSurface.width, kWidth) << what;
        EXPECT_EQ(g_ApplicationSurface.height, kHeight) << what;
        EXPECT_EQ(TraceTags(), Expected({"a pre", "a begin", "a draw", "a end", "a post", "a guibegin",
                                         "a gui", "a guiend"}))
            << what;
        EXPECT_EQ(Surface_StackDepth(), 0) << what;
        return Gl().Count(GL_ENTRY_TexImage2D) - uploads;
    };
    // 400 x 300 with depth: 960,000 bytes the driver would hold, past what
    // the runner's own work may give it.
    DriverRoomScope::Leave(64 * kKB, 900 * kKB, MemoryShare::kRunner);
    ClearLog();
    EXPECT_EQ(passedOver("no room"), 0u);
    resize(480, 360);
    EXPECT_EQ(passedOver("no room, a resize waiting"), 0u);
    EXPECT_EQ(Log().find("no memory"), std::string::npos) << Log();

    // The driver refuses it with room: asked each frame, never made smaller.
    DriverRoomScope::Plenty();
    Gl().storageLimit = 64 * kKB;
    EXPECT_EQ(passedOver("refused by the driver"), 1u);
    EXPECT_EQ(passedOver("refused again"), 1u);
    Gl().storageLimit = 0;

    drawRoom();
    const Surface* surface = Surface_Get(g_ApplicationSurface.id);
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(surface->width, 480);
    EXPECT_EQ(surface->height, 360);
    EXPECT_EQ(g_ApplicationSurface.width, 480);
    EXPECT_TRUE(g_WindowState.appSurfaceInUse);
    EXPECT_EQ(Surface_StackDepth(), 0);
}

// A view whose surface cannot be the target now draws into its port, and
// the frame pops nothing of it: the application surface's entry stays
// until its own pop, and the stack ends balanced.
TEST_F(RoomDrawing, AViewSurfaceThatCannotBeTheTargetDrawsIntoItsPort)
{
    World w(kGame, Options());
    w.Create(0, 0);
    w.room.m_bViewsEnabled = true;
    RoomView& view = w.room.m_views[0];
    view = RoomView{};
    view.visible = true;
    view.portWidth = 320;
    view.portHeight = 240;
    // Its texture released, or its GL target unloaded and not to be made
    // again (a framebuffer the driver cannot draw to).
    const std::function<void(int32_t)> losses[] = {
        [](int32_t surface) { ASSERT_TRUE(Surface_ReleaseTexture(surface)); },
        [this](int32_t surface)
        {
            FlushTexture(GR_Texture_GetGLTexture(Surface_GetTexture(surface)));
            Gl().framebufferStatus = GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT;
        },
    };
    for (const auto& lose : losses)
    {
        view.surface = Surface_Create(32, 32, -1);
        ASSERT_GE(view.surface, 0);
        DrawRoom();
        ASSERT_TRUE(g_WindowState.appSurfaceInUse);
        lose(view.surface);
        Traces().clear();
        DrawRoom();
        Gl().framebufferStatus = GL_FRAMEBUFFER_COMPLETE;
        EXPECT_EQ(TraceTags(), Expected({"a pre", "a begin", "a draw", "a end", "a post", "a guibegin",
                                         "a gui", "a guiend"}));
        EXPECT_EQ(Surface_StackDepth(), 0);
        EXPECT_EQ(Textures_RenderTargetTop(), 0);
    }
}

// An application surface that cannot be the target (its texture was
// released) is neither set nor popped: the frame draws to the window, every
// event runs, and no unbalanced stack is reported.
TEST_F(RoomDrawing, AnApplicationSurfaceThatCannotBeTheTargetLeavesTheFrameToTheWindow)
{
    World w(kGame, Options());
    w.Create(0, 0);
    DrawRoom();
    ASSERT_TRUE(g_WindowState.appSurfaceInUse);
    ASSERT_TRUE(Surface_ReleaseTexture(g_ApplicationSurface.id));
    Traces().clear();
    DrawRoom();
    EXPECT_EQ(TraceTags(), Expected({"a pre", "a begin", "a draw", "a end", "a post", "a guibegin", "a gui",
                                     "a guiend"}));
    EXPECT_EQ(Surface_StackDepth(), 0);
}

TEST_F(RoomDrawing, ASurfaceLeftAsTargetAfterThePostDrawEventIsAnError)
{
    World w(TraceCode("gui", "gui") + "code push\n    call.i push_surface 0\n    popz.v\n    exit.i\nend\n" +
                "object obj\n    event draw 77 push\n    event draw 64 gui\nend\n",
            Options());
    w.Create(0, 0);
    try
    {
        DrawRoom();
        ADD_FAILURE() << "no error";
    }
    catch (const ZrTXSException& e)
    {
        EXPECT_STREQ(e.Message(),
                     "Unbalanced surface stack. You MUST use surface_reset_target() for each set.");
    }
    // The GUI events of that frame did not run.
    EXPECT_TRUE(TraceTags().empty());
}

TEST_F(RoomDrawing, LayersDrawDeepestFirstWithTheirInstances)
{
    g_GameFile.version2Mode = true;
    Room_CreateDefaultCamera();
    Layer_InstallDrawServices();
    World w(kGame, Options());
    ObjectLists_Build(); // as a loaded game has them
    CLayer* front = Layer_Create(&w.room, -100, "front");
    CLayer* back = Layer_Create(&w.room, 100, "back");
    CInstance* a = w.Create(0, -100);
    CInstance* b = w.Create(1, 100);
    Layer_AddInstanceToLayer(&w.room, front, a);
    Layer_AddInstanceToLayer(&w.room, back, b);
    DrawRoom();
    const std::vector<std::string> tags = TraceTags();
    ASSERT_GE(tags.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(tags.begin() + 2, tags.begin() + 6),
              Expected({"b begin", "a begin", "b draw", "a draw"}));
    // Invisible layers draw nothing.
    back->m_bVisible = false;
    Traces().clear();
    DrawRoom();
    EXPECT_EQ(TraceTags()[0], "a pre");
    Camera_Reset();
}

TEST_F(RoomDrawing, BackgroundsAndLayersScrollByTheirSpeeds)
{
    CRoom room;
    room.m_backgrounds[3].hspeed = 2;
    room.m_backgrounds[3].vspeed = -1;
    room.ScrollBackgrounds();
    room.ScrollBackgrounds();
    EXPECT_EQ(room.m_backgrounds[3].x, 4);
    EXPECT_EQ(room.m_backgrounds[3].y, -2);

    CLayer* layer = Layer_Create(&room, 0, "scrolling");
    layer->m_hSpeed = 1.5f;
    room.UpdateLayers();
    EXPECT_EQ(layer->m_xOffset, 0.0f); // older games have no layer scrolling
    g_GameFile.version2Mode = true;
    room.UpdateLayers();
    EXPECT_EQ(layer->m_xOffset, 1.5f);
}
