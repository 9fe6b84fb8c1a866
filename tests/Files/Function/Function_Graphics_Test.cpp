// The camera, view, window, draw and surface builtins: their registration
// tables in order, the camera builtins' results and messages, the view
// builtins' index and rounding rules, and the surface builtins' checks.
#include "Function_ValueSupport.h"

#include "Files/Function/Function_Graphics.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Graphics/Graphics_RoomDraw.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_TestSupport.h"
#include "Files/Room/Room_Class.h"
#include "Files/Support/Support_DebugLink.h"
#include "Files/Support/Support_Settings.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace fntest;

namespace
{

// One name stands for each family: if it is not in the table, the whole family is registered.
// Other tests empty or refill the shared table, so this is asked before each call instead of once.
// The index is required by the lookup and is not used.
void EnsureGraphicsBuiltins()
{
    int index;
    if (!FindFunctionIndex("camera_create", &index))
        InitCameraFunctions();
    if (!FindFunctionIndex("draw_set_colour", &index))
        Graphic_RegisterFamily();
}

// Calls a builtin after making sure the families are registered; the tests below go through this
// or through GE and so do not depend on what ran before them.
Value G(const char* name, std::initializer_list<Value> args = {})
{
    EnsureGraphicsBuiltins();
    return Call(name, args);
}

// Like G, but for calls expected to fail: it returns the error text, which is empty when the call
// raised none.
std::string GE(const char* name, std::initializer_list<Value> args = {})
{
    EnsureGraphicsBuiltins();
    return CallError(name, args);
}

// A value that is no array gives an empty list, since the null test is part of the loop condition.
// Callers check the size before they index the result.
std::vector<double> Reals(const Value& array)
{
    std::vector<double> out;
    const RefDynamicArrayOfRValue* a = ArrayObject(array);
    for (int32_t i = 0; a != nullptr && i < a->length; ++i)
        out.push_back(a->items[i].real);
    return out;
}

// Cameras live in a global manager, so they are reset before a test, which makes its first camera
// id 0, and again after it. The reset comes before the base class takes the graphics down, the
// reverse of the order in SetUp.
class CameraBuiltins : public RecordedGraphics
{
protected:
    void SetUp() override
    {
        RecordedGraphics::SetUp();
        Camera_Reset();
    }
    void TearDown() override
    {
        Camera_Reset();
        RecordedGraphics::TearDown();
    }
};

} // namespace

TEST(GraphicsRegistration, CameraAndViewBuiltinsRegisterInTheirTableOrder)
{
    const Table table = RegisteredBy(InitCameraFunctions);
    // The table has 33 camera builtins, at 0 to 32, followed by 14 view builtins, at 33 to 46. The
    // size is asserted because the last check indexes entry 46.
    ASSERT_EQ(table.size(), 47u);
    EXPECT_EQ(table[0], (std::pair<std::string, int>("camera_create", 0)));
    EXPECT_EQ(table[1], (std::pair<std::string, int>("camera_create_view", 4)));
    EXPECT_EQ(table[7], (std::pair<std::string, int>("camera_set_view_mat", 2)));
    EXPECT_EQ(table[9], (std::pair<std::string, int>("camera_set_update_script", 2)));
    EXPECT_EQ(table[32], (std::pair<std::string, int>("camera_get_view_target", 1)));
    EXPECT_EQ(table[33], (std::pair<std::string, int>("view_get_camera", 1)));
    EXPECT_EQ(table[46], (std::pair<std::string, int>("view_set_surface_id", 2)));
}

// Takes landmark names from the window, draw and surface groups and checks that each one comes
// after the one before it. The names between them may change without touching this test.
TEST(GraphicsRegistration, TheGraphicsFamilyKeepsTheFamilyTableOrder)
{
    const Table table = RegisteredBy(Graphic_RegisterFamily);
    auto at = [&](const std::string& name)
    {
        for (size_t i = 0; i < table.size(); ++i)
        {
            if (table[i].first == name)
                return int(i);
        }
        return -1;
    };
    const char* order[] = {
        "window_set_caption", "window_views_mouse_set", "draw_getpixel",    "draw_set_colour",
        "draw_clear",         "draw_healthbar",         "draw_point_color", "draw_vertex_texture_colour",
        "surface_create",     "surface_reset_target",   "draw_surface",     "draw_surface_tiled_ext"};
    for (size_t i = 1; i < std::size(order); ++i)
    {
        // A missing name has the index -1, which would pass as being earlier. The assertion rules
        // this out for the left name; the right one then has to exceed an index of at least 0, so
        // it cannot be missing either.
        ASSERT_GE(at(order[i - 1]), 0) << order[i - 1];
        EXPECT_LT(at(order[i - 1]), at(order[i])) << order[i];
    }
    EXPECT_EQ(table[size_t(at("draw_healthbar"))].second, 11);
    EXPECT_EQ(table[size_t(at("draw_surface_general"))].second, 15);
}

TEST_F(CameraBuiltins, CreateAndDestroyGiveIdsAndMinusOne)
{
    EXPECT_EQ(G("camera_create").Real(), 0);
    EXPECT_EQ(G("camera_create").Real(), 1);
    // Destroying an id without a camera gives -1 and raises no error.
    EXPECT_EQ(G("camera_destroy", {7}).Real(), -1);
    EXPECT_EQ(GE("camera_create", {1}), "camera_create() - doesn't take any arguments");
    EXPECT_EQ(GE("camera_create_view", {0, 0, 640}), "camera_create_view() - must have at least 4 arguments");
    EXPECT_EQ(GE("camera_destroy"), "camera_destroy() - wrong number of arguments");

    // A view camera follows at once; a plain one waits for a speed.
    const int view = int(G("camera_create_view", {0, 0, 640, 360}).Real());
    // A view camera starts with speed -1, while the plain camera 0 below has speed 0.
    EXPECT_EQ(G("camera_get_view_speed_x", {view}).Real(), -1);
    EXPECT_EQ(G("camera_get_view_width", {view}).Real(), 640);
    EXPECT_EQ(G("camera_get_view_speed_x", {0}).Real(), 0);
    EXPECT_EQ(G("camera_get_view_target", {view}).Real(), -1);
    // An id without a camera also reads as -1, so from the result alone it cannot be told from a
    // target that is not set.
    EXPECT_EQ(G("camera_get_view_x", {99}).Real(), -1);
}

// Covers the matrix checks, the round trip of a view matrix, and the projection on the window and
// on a surface.
TEST_F(CameraBuiltins, MatricesFromAndToArrays)
{
    const int camera = int(G("camera_create_view", {0, 0, 640, 360}).Real());
    EXPECT_EQ(GE("camera_set_view_mat", {camera, 3}),
              "camera_set_view_mat() - array invalid (has it been created properly?)");
    EXPECT_EQ(GE("camera_set_proj_mat", {camera, ArrayOf({1, 2})}),
              "camera_set_proj_mat() - must be 16 entries in array");
    Value array = ArrayOf({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1});
    // Fifteen entries, one too few: the length has to be exactly right, not merely close.
    EXPECT_EQ(GE("camera_set_view_mat", {camera, ArrayOf({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7})}),
              "camera_set_view_mat() - must be 16 entries in array");
    G("camera_set_view_mat", {camera, array});
    std::vector<double> view = Reals(G("camera_get_view_mat", {camera}));
    ASSERT_EQ(view.size(), 16u);
    // Element 12 holds the x offset of the matrix just set. It must be gone once the position is
    // set, which shows that a matrix set by hand lasts until the view is built anew.
    EXPECT_EQ(view[12], 5);
    // A new position rebuilds the view from the view fields.
    G("camera_set_view_pos", {camera, 100, 50});
    view = Reals(G("camera_get_view_mat", {camera}));
    EXPECT_NE(view[12], 5);

    // The projection as it would be sent: negated second column on the back
    // buffer, as stored on a surface.
    const std::vector<double> window = Reals(G("camera_get_proj_mat", {camera}));
    // The projection getter depends on the current target, so the same camera is asked once with
    // the window and once with this surface as the target. The target is popped before the results
    // are compared.
    const int32_t surface = Surface_Create(8, 8, -1);
    ASSERT_TRUE(Surface_SetTarget(0, surface));
    const std::vector<double> onSurface = Reals(G("camera_get_proj_mat", {camera}));
    ASSERT_TRUE(Surface_PopTarget());
    // Element 5 is the vertical scale: its sign differs between the two targets, while the
    // horizontal scale in element 0 is the same.
    EXPECT_EQ(window[5], -onSurface[5]);
    EXPECT_EQ(window[0], onSurface[0]);
}

// Script references, the default camera and the active camera read as -1 until they are set.
TEST_F(CameraBuiltins, ScriptsDefaultAndActiveCamera)
{
    const int camera = int(G("camera_create").Real());
    EXPECT_EQ(G("camera_get_begin_script", {camera}).Real(), -1);
    G("camera_set_begin_script", {camera, 100004});
    EXPECT_EQ(G("camera_get_begin_script", {camera}).Real(), 100004);
    EXPECT_EQ(GE("camera_set_end_script", {camera, "not a script"}),
              "camera_set_end_script :: invalid script reference");

    EXPECT_EQ(G("camera_get_default").Real(), -1);
    // There is no camera 5, so the call is ignored and the default stays unset.
    G("camera_set_default", {5});
    EXPECT_EQ(G("camera_get_default").Real(), -1);
    G("camera_set_default", {camera});
    EXPECT_EQ(G("camera_get_default").Real(), camera);
    // Choosing a default camera does not make it active. The test sets the active one through the
    // manager.
    EXPECT_EQ(G("camera_get_active").Real(), -1);
    g_CameraManager.SetActiveCamera(camera);
    EXPECT_EQ(G("camera_get_active").Real(), camera);
}

TEST_F(CameraBuiltins, ViewBuiltinsTakeViewZeroForOtherIndicesAndRoundTheirValues)
{
    // Asked before the test provides a room: the port then reads -1, but the camera reads 0.
    EXPECT_EQ(G("view_get_xport", {0}).Real(), -1);
    EXPECT_EQ(G("view_get_camera", {0}).Real(), 0);
    CRoom room;
    CRoom* saved = Run_Room;
    // The global now points at a local room. It has to be put back before the function ends, or it
    // would point at a destroyed object.
    Run_Room = &room;
    room.m_views[0].portX = 33;
    // 8 and -1 name no view, so both read view 0 and find its 33.
    EXPECT_EQ(G("view_get_xport", {8}).Real(), 33);
    EXPECT_EQ(G("view_get_xport", {-1}).Real(), 33);
    // A flag is true above one half: 0.5 is stored as false, 0.6 as true.
    G("view_set_visible", {0, 0.5});
    EXPECT_EQ(G("view_get_visible", {0}).Real(), 0);
    G("view_set_visible", {0, 0.6});
    EXPECT_EQ(G("view_get_visible", {0}).Real(), 1);
    // 2.5 is stored as 2, not 3.
    G("view_set_wport", {3, 2.5});
    EXPECT_EQ(room.m_views[3].portWidth, 2);
    // The camera id is stored as given; no camera 7 exists in this test.
    G("view_set_camera", {3, 7});
    EXPECT_EQ(G("view_get_camera", {3}).Real(), 7);
    G("view_set_surface_id", {3, 4});
    EXPECT_EQ(G("view_get_surface_id", {3}).Real(), 4);
    Run_Room = saved;
}

// Follows one surface through its life: created, resized, used as the application surface, set as
// a target, freed, and refused for drawing afterwards. The steps build on each other, so their
// order matters.
TEST_F(CameraBuiltins, SurfaceBuiltinsCheckTheirArguments)
{
    EXPECT_EQ(GE("surface_create", {0, 10}),
              "Can't create a surface with either a width or height with a value less than or equal to zero");
    const int surface = int(G("surface_create", {10, 10}).Real());
    EXPECT_EQ(G("surface_exists", {surface}).Real(), 1);
    // 8193 is beyond the limit the builtin checks itself and raises an error. 8192 passes that
    // check further down but is too large for the device, and there the call gives undefined
    // without an error.
    EXPECT_EQ(GE("surface_resize", {surface, 8193, 10}), "Invalid surface dimensions");
    EXPECT_EQ(GE("surface_resize", {surface + 1, 10, 10}), "Surface does not exist");
    EXPECT_EQ(G("surface_resize", {surface, 4000, 8}).Real(), 1);
    EXPECT_EQ(G("surface_get_width", {surface}).Real(), 4000);
    // Larger than the device's textures: the surface stays as it was.
    EXPECT_EQ(G("surface_resize", {surface, 8192, 8}).Kind(), uint32_t(KIND_UNDEFINED));
    EXPECT_EQ(G("surface_get_width", {surface}).Real(), 4000);
    EXPECT_EQ(G("surface_exists", {surface}).Real(), 1);
    // The next id was not created. Its width reads -1, and its texture below is still a value of
    // the pointer kind.
    EXPECT_EQ(G("surface_get_width", {surface + 1}).Real(), -1);
    const Value texture = G("surface_get_texture", {surface + 1});
    EXPECT_EQ(texture.Kind(), uint32_t(KIND_PTR));

    // The application surface is resized by room drawing later.
    g_ApplicationSurface = {surface, 4000, 8};
    // For the application surface the call succeeds but just records the request: the pending flag
    // is set and the width is still 4000.
    EXPECT_EQ(G("surface_resize", {surface, 20, 20}).Real(), 1);
    EXPECT_TRUE(g_RoomDraw.appSurfaceResizePending);
    EXPECT_EQ(G("surface_get_width", {surface}).Real(), 4000);
    // Makes the surface an ordinary one again, so the target and free checks below do not meet the
    // application surface.
    g_ApplicationSurface.id = kNoApplicationSurface;

    // While the surface is on the target stack it cannot be freed. The reset takes it off, and a
    // second reset finds the stack empty and fails.
    EXPECT_EQ(G("surface_set_target", {surface}).Real(), 1);
    EXPECT_EQ(G("surface_get_target").Real(), surface);
    EXPECT_EQ(
        GE("surface_free", {surface}),
        "Surface in use via surface_set_target(). It can not be freed until it has been removed from the "
        "surface stack.");
    EXPECT_EQ(G("surface_reset_target").Real(), 1);
    EXPECT_EQ(GE("surface_reset_target"),
              "Unbalanced surface stack. you are trying to pop a surface that has not been set.");
    // Freeing -1 is accepted without an error.
    G("surface_free", {-1});
    G("surface_free", {surface});
    EXPECT_EQ(G("surface_exists", {surface}).Real(), 0);
    EXPECT_EQ(GE("draw_surface", {surface, 0, 0}), "Trying to use non-existing surface.");
    EXPECT_EQ(GE("draw_surface_part", {surface, 0, 0, 1, 1, 0, 0}), "Trying to use non-existing surface.");
}

// Creating, resizing and freeing a surface each queue one graphics message
// for the debugger, and only while it wants messages; a resize that does
// not happen or that only records the application surface's size, and a
// free that is refused, queue nothing.
TEST_F(CameraBuiltins, SurfaceChangesQueueTheirDebuggerMessages)
{
    // The running server, the protocol flag and the cleared header flags together let messages be
    // queued. They are globals and are put back at the end of the test.
    g_DebugServerRunning = true;
    g_DebugProtocolVersion2 = true;
    g_Settings.header.info.debugFlags = 0;
    const int surface = int(G("surface_create", {10, 10}).Real());
    EXPECT_EQ(G("surface_resize", {surface, 20, 30}).Real(), 1);
    // Larger than the device's textures: not resized.
    EXPECT_EQ(G("surface_resize", {surface, 8192, 8}).Kind(), uint32_t(KIND_UNDEFINED));
    // As the application surface it has its new size recorded but is not resized at once, so 40x40
    // must not appear among the messages.
    g_ApplicationSurface = {surface, 20, 30};
    EXPECT_EQ(G("surface_resize", {surface, 40, 40}).Real(), 1);
    g_ApplicationSurface.id = kNoApplicationSurface;
    EXPECT_EQ(G("surface_set_target", {surface}).Real(), 1);
    // Refused because the surface is the current target; it must leave no message.
    EXPECT_FALSE(GE("surface_free", {surface}).empty());
    EXPECT_EQ(G("surface_reset_target").Real(), 1);
    G("surface_free", {-1});
    G("surface_free", {surface});
    const std::string id = std::to_string(surface);
    std::vector<std::pair<int32_t, std::string>> queued;
    // Taking the messages also empties the queue, which the count of 0 near the end of the test
    // relies on.
    for (const DebugMessage& m : Debug_TakeMessages())
        queued.emplace_back(m.kind, m.text);
    // The whole list is compared, so an extra message, a missing one or another order fails the
    // test.
    EXPECT_EQ(queued, (std::vector<std::pair<int32_t, std::string>>{
                          {DEBUG_MESSAGE_GRAPHICS, "Create 10x10 surface (id " + id + ")"},
                          {DEBUG_MESSAGE_GRAPHICS, "Resize surface to 20x30 (id " + id + ")"},
                          {DEBUG_MESSAGE_GRAPHICS, "Free surface (id " + id + ")"}}));

    // A game whose header turns the debugger off tells it nothing.
    g_Settings.header.info.debugFlags = 1;
    // Repeats the three steps that queued a message above, this time with the debugger turned off
    // by the header.
    const int other = int(G("surface_create", {10, 10}).Real());
    EXPECT_EQ(G("surface_resize", {other, 20, 20}).Real(), 1);
    G("surface_free", {other});
    EXPECT_EQ(Debug_MessageCount(), 0);
    g_Settings.header.info.debugFlags = 0;
    g_DebugServerRunning = false;
    g_DebugProtocolVersion2 = false;
}
