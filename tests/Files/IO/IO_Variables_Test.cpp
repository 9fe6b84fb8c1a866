// The mouse and keyboard builtin variables on the real input state.
#include "IO_TestSupport.h"

#include "Files/Code/Variable_BuiltIn.h"

#include <X11/keysym.h>

#include <string>

namespace
{

class InputVariables : public InputTest
{
protected:
    void SetUp() override
    {
        InputTest::SetUp();
        Variable_BuiltIn_Init();
    }
    void TearDown() override
    {
        Variable_BuiltIn_Clear();
        InputTest::TearDown();
    }

    void Set(const char* name, RValue value)
    {
        Variable_BuiltIn_Set(nullptr, Variable_BuiltIn_Find(name), BUILTIN_VARIABLE_NO_INDEX, &value);
        RValue_Free(&value);
    }
    RValue Get(const char* name)
    {
        RValue r;
        RValue_SetUndefined(&r);
        Variable_BuiltIn_Get(nullptr, Variable_BuiltIn_Find(name), BUILTIN_VARIABLE_NO_INDEX, &r);
        return r;
    }
    double Real(const char* name)
    {
        RValue r = Get(name);
        const double d = r.real;
        RValue_Free(&r);
        return d;
    }
    std::string Text(const char* name)
    {
        RValue r = Get(name);
        std::string s =
            (r.kind & KIND_MASK) == KIND_STRING && r.str != nullptr ? r.str->Text() : "<not a string>";
        RValue_Free(&r);
        return s;
    }
    static RValue Num(double d)
    {
        RValue v;
        RValue_SetReal(&v, d);
        return v;
    }
    static RValue Str(const char* text)
    {
        RValue v;
        v.flags = 0;
        v.kind = KIND_STRING;
        v.str = RefString::Make(text);
        return v;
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
    EXPECT_EQ(Real("keyboard_key"), 'Q');
    EXPECT_EQ(Real("keyboard_lastkey"), 'Q');
    EXPECT_EQ(Text("keyboard_lastchar"), "q");
    EXPECT_EQ(Text("keyboard_string"), "q");
    EXPECT_EQ(Real("mouse_button"), 2);
    EXPECT_EQ(Real("mouse_lastbutton"), 2);
}

TEST_F(InputVariables, TakeOnlyWhatTheDeviceCouldReport)
{
    Set("mouse_button", Num(2));
    Set("mouse_button", Num(7));
    EXPECT_EQ(Real("mouse_button"), 2);
    Set("mouse_lastbutton", Num(0));
    Set("mouse_lastbutton", Num(5));
    EXPECT_EQ(Real("mouse_lastbutton"), 5);
    Set("keyboard_key", Num(65));
    Set("keyboard_key", Num(300));
    EXPECT_EQ(Real("keyboard_key"), 65);
    Set("keyboard_string", Str("abc"));
    EXPECT_EQ(Text("keyboard_string"), "abc");
    Set("keyboard_string", Num(12));
    EXPECT_EQ(Text("keyboard_string"), "");
    Set("keyboard_lastchar", Str("\xC3\xA9t\xC3\xA9"));
    EXPECT_EQ(Text("keyboard_lastchar"), "\xC3\xA9");
    Set("keyboard_lastchar", Num(5));
    EXPECT_EQ(Text("keyboard_lastchar"), "\xC3\xA9");

    // What a script writes into the typed text and the last character is
    // what the next typing goes on from.
    Set("keyboard_string", Str("ab"));
    device.KeyPress(XK_c, 'c');
    IO_Update();
    EXPECT_EQ(Text("keyboard_string"), "abc");
    Set("keyboard_lastchar", Str("z"));
    IO_Update();
    EXPECT_EQ(Text("keyboard_lastchar"), "z");
}
