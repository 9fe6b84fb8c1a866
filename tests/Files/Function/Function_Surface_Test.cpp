// Surface saving, pixels and copies, and screen saving, on a real GL
// context under Xvfb: files go into the save area only (a name climbing out
// of it stays inside), pixels read back with and without alpha, copies are
// straight.
#include "Files/Function/Function_TestSupport.h"
#include "Files/Graphics/Graphics_TestSupport.h"

#include <gtest/gtest.h>

#include <string>

using namespace fntest;

namespace
{

class SurfaceBuiltins : public WindowGraphics
{
protected:
    void SetUp() override
    {
        WindowGraphics::SetUp();
        Graphic_RegisterFamily();
    }
    // A surface of 8 x 8 cleared to the colour.
    static double Filled(int colour)
    {
        const double s = Call("surface_create", {8, 8}).Real();
        Call("surface_set_target", {s});
        Call("draw_clear", {colour});
        Call("surface_reset_target");
        return s;
    }
};

} // namespace

TEST_F(SurfaceBuiltins, PixelsCopiesAndTheDepthOption)
{
    const double red = Filled(0x0000FF);
    EXPECT_EQ(Call("surface_getpixel", {red, 2, 3}).Real(), 255.0);
    EXPECT_EQ(Call("surface_getpixel_ext", {red, 2, 3}).Real(), 4278190335.0);
    const double other = Filled(0xFF0000);
    Call("surface_copy_part", {other, 4, 4, red, 0, 0, 2, 2});
    EXPECT_EQ(Call("surface_getpixel", {other, 5, 5}).Real(), 255.0);
    EXPECT_EQ(Call("surface_getpixel", {other, 1, 1}).Real(), double(0xFF0000));
    Call("surface_copy", {other, 0, 0, red});
    EXPECT_EQ(Call("surface_getpixel", {other, 1, 1}).Real(), 255.0);

    Call("surface_depth_disable", {Value::Bool(true)});
    EXPECT_EQ(Call("surface_get_depth_disable").Real(), 1.0);
    Call("surface_depth_disable", {Value::Bool(false)});
    EXPECT_NE(CallError("surface_create_ext", {1, 2, 3}).find("surface_create_ext() not supported"),
              std::string::npos);
    for (const char* name : {"surface_getpixel", "surface_getpixel_ext"})
        EXPECT_NE(CallError(name, {99, 0, 0}).find("Trying to use non-existing surface."), std::string::npos);
    EXPECT_NE(CallError("surface_save", {99, "x.png"}).find("Trying to use non-existing surface."), std::string::npos);
}

TEST_F(SurfaceBuiltins, SavesGoIntoTheSaveAreaOnly)
{
    const double red = Filled(0x0000FF);
    Call("surface_save", {red, "shots/surface.png"});
    Call("surface_save_part", {red, "../../part.png", 0, 0, 4, 4});
    Call("screen_save", {"screen.png"});
    Call("screen_save_part", {"/tmp/../screen_part.png", -10, 0, 50, 20});
    const std::string area = Area().SaveArea();
    for (const char* file : {"shots/surface.png", "part.png", "screen.png"})
        EXPECT_EQ(TestFileArea::ReadFile(area + file).substr(1, 3), "PNG") << file;
    EXPECT_EQ(TestFileArea::ReadFile(Area().Root() + "/part.png"), "<missing>");
    // A rectangle wholly outside the window writes nothing.
    Call("screen_save_part", {"outside.png", 1000, 1000, 10, 10});
    EXPECT_EQ(TestFileArea::ReadFile(area + "outside.png"), "<missing>");
}
