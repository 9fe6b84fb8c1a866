// The display and window builtins against a real X11 window under Xvfb:
// the display's size and pointer, the window's position, size, caption
// flags, fullscreen request and cursor, its handle, and the settings
// accepted and ignored on this platform.
#include "Function_ValueSupport.h"

#include "Files/Function/Function_Platform.h"
#include "Files/Function/Function_Window.h"
#include "Files/Graphics/Graphics_TestSupport.h"
#include "Linux/TalvexionM.h"
#include "Linux/Window/X11_WindowM.h"
#include "TestSupport/TestWait.h"
#include "TestSupport/TestXServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

using namespace fntest;

namespace
{

class WindowBuiltins : public WindowGraphics
{
protected:
    void SetUp() override
    {
        WindowGraphics::SetUp();
        Graphic_RegisterFamily();
    }

    // Waits for the X server to carry out a request; the getters ask the
    // server each time.
    static bool Eventually(const std::function<bool()>& done)
    {
        return TestWaitUntil(
            [&]
            {
                X11_DrainEvents(); // the window learns its new size from its events
                return done();
            },
            kTestGuardMs, 20);
    }
};

} // namespace

TEST_F(WindowBuiltins, DisplaySizeAndPointer)
{
    // The pointer is moved only while the window has the focus.
    g_bWindowHasFocus = true;
    EXPECT_GT(Call("display_get_width").Real(), 0.0);
    EXPECT_GT(Call("display_get_height").Real(), 0.0);
    EXPECT_EQ(Call("display_get_orientation").Real(), 0.0);
    Call("display_mouse_set", {37, 41});
    EXPECT_TRUE(Eventually([] {
        return Call("display_mouse_get_x").Real() == 37.0 && Call("display_mouse_get_y").Real() == 41.0;
    }));
}

TEST_F(WindowBuiltins, PositionSizeAndCursorOfTheRealWindow)
{
    EXPECT_EQ(Call("window_get_width").Real(), double(kWidth));
    EXPECT_EQ(Call("window_get_height").Real(), double(kHeight));
    Call("window_set_size", {200, 150});
    EXPECT_TRUE(Eventually([] { return Call("window_get_width").Real() == 200.0; }))
        << Call("window_get_width").Real();
    EXPECT_EQ(Call("window_get_height").Real(), 150.0);
    Call("window_set_position", {30, 20});
    EXPECT_TRUE(Eventually([] { return Call("window_get_x").Real() == 30.0 && Call("window_get_y").Real() == 20.0; }))
        << Call("window_get_x").Real() << "," << Call("window_get_y").Real();

    Call("window_set_cursor", {-1});
    EXPECT_EQ(Call("window_get_cursor").Real(), -1.0);
    Call("window_set_cursor", {0});
    EXPECT_EQ(Call("window_get_cursor").Real(), 0.0);

    Call("window_set_fullscreen", {Value::Bool(true)});
    EXPECT_EQ(Call("window_get_fullscreen").Real(), 1.0);
    Call("window_set_fullscreen", {Value::Bool(false)});
    EXPECT_EQ(Call("window_get_fullscreen").Real(), 0.0);
}

TEST_F(WindowBuiltins, SettingsThisWindowDoesNotHave)
{
    Call("window_set_showborder", {Value::Bool(false)});
    EXPECT_EQ(Call("window_get_showborder").Real(), 0.0);
    Call("window_set_visible", {Value::Bool(false)});
    EXPECT_EQ(Call("window_get_visible").Real(), 1.0);
    const Value rects = Call("window_get_visible_rects", {0, 0, 100, 100});
    ASSERT_EQ(rects.Kind(), KIND_ARRAY);
    EXPECT_EQ(rects.Raw().arr->length, 0);
    EXPECT_EQ(Call("display_get_frequency").Real(), 60.0);
}

TEST_F(WindowBuiltins, TheWindowHandleIsTheWindowsIdAndTheClipboardIsAbsent)
{
    Window_RegisterHandleFunctions();
    InitClipboardFunctions();
    const Value handle = Call("window_handle");
    ASSERT_EQ(handle.Kind(), uint32_t(KIND_PTR));
    const unsigned long window = X11_GetWindow();
    EXPECT_NE(window, 0ul);
    EXPECT_EQ(reinterpret_cast<unsigned long>(handle.Raw().ptr), window);
    EXPECT_NE(Log().find("Window is " + std::to_string(window) + "\n"), std::string::npos) << Log();
    // Stubs on this platform: nothing is answered and nothing kept.
    EXPECT_EQ(Call("window_device").Kind(), uint32_t(KIND_UNDEFINED));
    Call("clipboard_set_text", {"kept nowhere"});
    EXPECT_EQ(Call("clipboard_has_text").Kind(), uint32_t(KIND_UNDEFINED));
    EXPECT_EQ(Call("clipboard_get_text").Kind(), uint32_t(KIND_UNDEFINED));
}
