// The mouse and keyboard builtin variables on the real input state.
#include "IO_TestSupport.h"

#include "Files/Run/Variable_BuiltIn_Accessors.h"
#include "Files/Code/Code_TestSupport.h"
#include "Files/Run/Variable_BuiltIn_TestSupport.h"

#include <X11/keysym.h>

#include <string>

namespace
{

// Joins the running input layer of InputTest with access to the builtin variables by name, so a
// test can drive the device and read back what a script would see.
class InputVariables : public InputTest, protected BuiltinVariableAccess
{
protected:
    void SetUp() override
    {
        InputTest::SetUp();
        Variable_BuiltIn_Init();
    }
    void TearDown() override
    {
        // Undoes SetUp in reverse order: the variables are cleared before the input layer under
        // them is reset.
        Variable_BuiltIn_Clear();
        InputTest::TearDown();
    }
};

} // namespace

TEST_F(InputVariables, ReadTheStepState)
{
    device.MoveTo(12, 34);
    device.KeyPress(XK_q, 'q');
    device.ButtonPress(3);
    IO_Update();
    EXPECT_EQ(Real("mouse_x"), 12);
    EXPECT_EQ(Real("mouse_y"), 34);
    // Key and character differ: one press of XK_q gives the key code 'Q' but the typed text "q".
    EXPECT_EQ(Real("keyboard_key"), 'Q');
    EXPECT_EQ(Real("keyboard_lastkey"), 'Q');
    EXPECT_EQ(Text("keyboard_lastchar"), "q");
    EXPECT_EQ(Text("keyboard_string"), "q");
    // Device button 3 reads back as 2, the variable's own numbering.
    EXPECT_EQ(Real("mouse_button"), 2);
    EXPECT_EQ(Real("mouse_lastbutton"), 2);
}

TEST_F(InputVariables, TakeOnlyWhatTheDeviceCouldReport)
{
    Set("mouse_button", testsupport::Real(2));
    // A value out of range is ignored, so 2 stays; likewise 300 leaves keyboard_key at 65 below.
    Set("mouse_button", testsupport::Real(7));
    EXPECT_EQ(Real("mouse_button"), 2);
    Set("mouse_lastbutton", testsupport::Real(0));
    Set("mouse_lastbutton", testsupport::Real(5));
    EXPECT_EQ(Real("mouse_lastbutton"), 5);
    Set("keyboard_key", testsupport::Real(65));
    Set("keyboard_key", testsupport::Real(300));
    EXPECT_EQ(Real("keyboard_key"), 65);
    Set("keyboard_string", testsupport::String("abc"));
    EXPECT_EQ(Text("keyboard_string"), "abc");
    // A number empties the typed text, whereas a number given to keyboard_lastchar below changes
    // nothing.
    Set("keyboard_string", testsupport::Real(12));
    EXPECT_EQ(Text("keyboard_string"), "");
    // Three characters in five bytes; only the first, which takes two bytes in UTF-8, is kept.
    Set("keyboard_lastchar", testsupport::String("\xC3\xA9t\xC3\xA9"));
    EXPECT_EQ(Text("keyboard_lastchar"), "\xC3\xA9");
    Set("keyboard_lastchar", testsupport::Real(5));
    EXPECT_EQ(Text("keyboard_lastchar"), "\xC3\xA9");

    // What a script writes into the typed text and the last character is
    // what the next typing goes on from.
    Set("keyboard_string", testsupport::String("ab"));
    device.KeyPress(XK_c, 'c');
    IO_Update();
    EXPECT_EQ(Text("keyboard_string"), "abc");
    Set("keyboard_lastchar", testsupport::String("z"));
    // Nothing new is typed in this step, so the written "z" survives it.
    IO_Update();
    EXPECT_EQ(Text("keyboard_lastchar"), "z");
}
