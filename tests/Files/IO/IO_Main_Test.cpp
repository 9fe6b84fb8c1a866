// The input state: what each step sees of keys, typed text, buttons, the
// wheel and the pointer, fed through the test device as the X11 pump feeds
// it, and the keysym table.
#include "IO_TestSupport.h"

#include "Files/Graphics/Graphics_InputService.h"
#include "Files/Room/Room_Class.h"

#include <X11/keysym.h>

#include <string>
#include <vector>

namespace
{

struct KeyEdges
{
    bool down, pressed, released;
    bool operator==(const KeyEdges&) const = default;
};
KeyEdges Edges(int32_t key)
{
    return {IO_KeyDown(key), IO_KeyPressed(key), IO_KeyReleased(key)};
}
KeyEdges ButtonEdges(int32_t button)
{
    return {IO_MouseDown(button, 0), IO_MousePressed(button, 0), IO_MouseReleased(button, 0)};
}

std::ostream& operator<<(std::ostream& out, const KeyEdges& e)
{
    return out << "{down " << e.down << ", pressed " << e.pressed << ", released " << e.released << "}";
}

constexpr KeyEdges kNothing{false, false, false};
constexpr KeyEdges kJustPressed{true, true, false};
constexpr KeyEdges kHeld{true, false, false};
constexpr KeyEdges kJustReleased{false, false, true};
constexpr KeyEdges kTapped{false, true, true}; // pressed and released between two steps

} // namespace

TEST_F(InputTest, EdgesLastOneStepAndHeldKeysStayDown)
{
    // Also what arrives before the first step is kept.
    device.KeyPress(XK_a, 'a');
    EXPECT_EQ(Edges('A'), kNothing) << "nothing before the next step";
    IO_Update();
    EXPECT_EQ(Edges('A'), kJustPressed);
    IO_Update();
    EXPECT_EQ(Edges('A'), kHeld);
    device.KeyRelease(XK_a, 'a');
    IO_Update();
    EXPECT_EQ(Edges('A'), kJustReleased);
    IO_Update();
    EXPECT_EQ(Edges('A'), kNothing);
}

TEST_F(InputTest, APressAndReleaseBetweenTwoStepsIsSeenAsBoth)
{
    device.KeyPress(XK_b, 'b');
    device.KeyRelease(XK_b, 'b');
    device.ButtonPress(1);
    device.ButtonRelease(1);
    IO_Update();
    EXPECT_EQ(Edges('B'), kTapped);
    EXPECT_EQ(ButtonEdges(1), kTapped);
    IO_Update();
    EXPECT_EQ(Edges('B'), kNothing);
    EXPECT_EQ(ButtonEdges(1), kNothing);

    // Released and pressed again between two steps: both edges, still down.
    device.KeyPress(XK_c, 'c');
    IO_Update();
    device.KeyRelease(XK_c, 'c');
    device.KeyPress(XK_c, 'c');
    IO_Update();
    EXPECT_EQ(Edges('C'), (KeyEdges{true, true, true}));
}

TEST_F(InputTest, TheCurrentKeyFallsBackToTheKeyStillHeld)
{
    device.KeyPress(XK_a, 'a');
    device.KeyPress(XK_b, 'b');
    IO_Update();
    EXPECT_EQ(IO_GetCurrentKey(), 'B');
    EXPECT_EQ(IO_GetLastKey(), 'B');
    device.KeyRelease(XK_b, 'b');
    IO_Update();
    EXPECT_EQ(IO_GetCurrentKey(), 'A');
    device.KeyRelease(XK_a, 'a');
    IO_Update();
    EXPECT_EQ(IO_GetCurrentKey(), 0);
    EXPECT_EQ(IO_GetLastKey(), 'B');

    // A script's keyboard_key lasts until the next update puts the live
    // value back; keyboard_lastkey also clears the live current key.
    device.KeyPress(XK_d, 'd');
    IO_Update();
    IO_SetCurrentKey(300);
    EXPECT_EQ(IO_GetCurrentKey(), 'D');
    IO_SetCurrentKey(7);
    EXPECT_EQ(IO_GetCurrentKey(), 7);
    IO_Update();
    EXPECT_EQ(IO_GetCurrentKey(), 'D');
    IO_SetLastKey(42);
    IO_Update();
    EXPECT_EQ(IO_GetLastKey(), 42);
    EXPECT_EQ(IO_GetCurrentKey(), 0);
}

TEST_F(InputTest, ModifierPairsFoldIntoTheirCombinedKey)
{
    device.KeyPress(XK_Shift_L);
    IO_Update();
    EXPECT_EQ(Edges(VK_LSHIFT), kJustPressed);
    EXPECT_EQ(Edges(VK_SHIFT), kJustPressed);
    device.KeyPress(XK_Shift_R);
    device.KeyRelease(XK_Shift_L);
    IO_Update();
    // Right went down as left went up: the pair has all three.
    EXPECT_EQ(Edges(VK_SHIFT), (KeyEdges{true, true, true}));
    device.KeyRelease(XK_Shift_R);
    IO_Update();
    EXPECT_EQ(Edges(VK_SHIFT), kJustReleased);

    device.KeyPress(XK_Control_R);
    device.KeyPress(XK_Alt_L);
    IO_Update();
    EXPECT_EQ(Edges(VK_CONTROL), kJustPressed);
    EXPECT_EQ(Edges(VK_RCONTROL), kJustPressed);
    EXPECT_EQ(Edges(VK_ALT), kJustPressed);
    device.KeyRelease(XK_Control_R);
    device.KeyRelease(XK_Alt_L);
    IO_Update();
    EXPECT_EQ(Edges(VK_CONTROL), kJustReleased);
    EXPECT_EQ(Edges(VK_ALT), kJustReleased);
}

TEST_F(InputTest, TheKeyMapRenamesKeysOnTheirWayIn)
{
    IO_SetKeyMap('A', 'B');
    device.KeyPress(XK_a, 'a');
    IO_Update();
    EXPECT_TRUE(IO_KeyDown('B'));
    EXPECT_FALSE(IO_KeyDown('A'));
    EXPECT_EQ(IO_MapKey('A'), 'B');
    EXPECT_EQ(IO_MapKey(300), 300);
    EXPECT_EQ(IO_MapKey(-1), -1);
    IO_SetKeyMap(300, 1); // outside the map: nothing
    // A key mapped outside 0-255 is no key.
    IO_SetKeyMap('C', 999);
    device.KeyPress(XK_c, 'c');
    IO_Update();
    EXPECT_FALSE(IO_KeyDown('C'));
    IO_ResetKeyMap();
    EXPECT_EQ(IO_MapKey('A'), 'A');
}

TEST(InputKeysyms, TranslateToVirtualKeyCodes)
{
    struct Case
    {
        unsigned long keysym;
        int32_t character;
        int32_t key;
    };
    const Case cases[] = {
        {XK_space, ' ', 32},
        {XK_numbersign, '#', 222},
        {XK_apostrophe, '\'', 192},
        {XK_comma, ',', 188},
        {XK_minus, '-', 189},
        {XK_period, '.', 190},
        {XK_slash, '/', 191},
        {XK_semicolon, ';', 186},
        {XK_equal, '=', 187},
        {XK_bracketleft, '[', 219},
        {XK_backslash, '\\', 220},
        {XK_bracketright, ']', 221},
        {XK_grave, '`', 223},
        {0xFE03, 0, 165},
        {XK_BackSpace, 8, 8},
        {XK_Tab, 9, 9},
        {XK_Return, 13, 13},
        {XK_Pause, 0, 19},
        {XK_Escape, 27, 27},
        {XK_Home, 0, 36},
        {XK_Left, 0, 37},
        {XK_Up, 0, 38},
        {XK_Right, 0, 39},
        {XK_Down, 0, 40},
        {XK_Prior, 0, 33},
        {XK_Next, 0, 34},
        {XK_End, 0, 35},
        {XK_Insert, 0, 45},
        {XK_Menu, 0, 93},
        {XK_KP_Home, 0, 103},
        {XK_KP_Left, 0, 100},
        {XK_KP_Up, 0, 104},
        {XK_KP_Right, 0, 102},
        {XK_KP_Down, 0, 98},
        {XK_KP_Prior, 0, 105},
        {XK_KP_Next, 0, 99},
        {XK_KP_End, 0, 97},
        {XK_KP_Begin, 0, 101},
        {XK_KP_Insert, 0, 96},
        {XK_KP_Delete, 0, 110},
        {XK_KP_Multiply, '*', 106},
        {XK_KP_Add, '+', 107},
        {XK_KP_Subtract, '-', 109},
        {XK_KP_Decimal, '.', 110},
        {XK_KP_Divide, '/', 111},
        {XK_KP_0, '0', 96},
        {XK_KP_5, '5', 101},
        {XK_KP_9, '9', 105},
        {XK_F1, 0, 112},
        {XK_F10, 0, 121},
        {XK_F11, 0, 128},
        {XK_F12, 0, 129},
        {XK_Shift_L, 0, 160},
        {XK_Shift_R, 0, 161},
        {XK_Control_L, 0, 162},
        {XK_Control_R, 0, 163},
        {XK_Caps_Lock, 0, 20},
        {XK_Alt_L, 0, 164},
        {XK_Alt_R, 0, 165},
        {XK_Super_L, 0, 91},
        {XK_Super_R, 0, 92},
        {XK_Delete, 127, 46},
        // Everything else follows its character, upper-cased.
        {XK_a, 'a', 'A'},
        {XK_z, 'z', 'Z'},
        {XK_A, 'A', 'A'},
        {XK_7, '7', '7'},
        {XK_exclam, '!', 33},
        {XK_F13, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(X11_KeysymToKey(c.keysym, c.character), c.key) << std::hex << c.keysym;
    // A byte of 128 or more names no key.
    EXPECT_LT(X11_KeysymToKey(XK_eacute, 0xE9), 0);
}

TEST_F(InputTest, KeysWithoutACodeAreKeyZeroOrNothing)
{
    // A character byte of 128 or more names no key at all; a key without a
    // character is key 0, which counts as a key held (keyboard_check(0) is
    // then false) but makes no key event.
    device.KeyPress(XK_eacute, 0xE9);
    IO_Update();
    for (int32_t key = 0; key < IO_KEY_COUNT; ++key)
        EXPECT_FALSE(IO_KeyDown(key)) << key;
    device.KeyPress(XK_F13);
    IO_Update();
    EXPECT_TRUE(IO_KeyDown(0));
    for (int32_t key = 1; key < IO_KEY_COUNT; ++key)
        EXPECT_FALSE(IO_KeyDown(key)) << key;
    EXPECT_FALSE(IO_KeyDown(-1));
    EXPECT_FALSE(IO_KeyDown(256));
}

TEST_F(InputTest, TypedTextBuildsTheKeyboardString)
{
    for (const char c : std::string("hey"))
        device.KeyPress(c, c);
    device.KeyPress(XK_BackSpace, 8);
    device.KeyPress(XK_Tab, 9);  // control characters are not stored
    device.KeyPress(XK_Shift_L); // no character: the last character stays
    device.KeyPress(XK_eacute, 0xE9);
    IO_Update();
    EXPECT_STREQ(IO_GetKeyboardString(), "he\xC3\xA9");
    EXPECT_EQ(IO_GetLastChar(), 0xE9);
    // Key releases type nothing.
    device.KeyRelease(XK_a, 'a');
    IO_Update();
    EXPECT_STREQ(IO_GetKeyboardString(), "he\xC3\xA9");

    // A backspace on the empty string leaves it empty.
    IO_SetKeyboardString("");
    device.KeyPress(XK_BackSpace, 8);
    IO_Update();
    EXPECT_STREQ(IO_GetKeyboardString(), "");
    EXPECT_EQ(IO_GetLastChar(), 8);
}

TEST_F(InputTest, TheKeyboardStringRestartsFromItsLastCharacterWhenFull)
{
    std::string typed;
    for (int i = 0; i < IO_KEYBOARD_STRING_TYPED_LIMIT; ++i)
    {
        const char c = char('a' + i % 26);
        typed += c;
        device.KeyPress(c, c);
    }
    IO_Update();
    EXPECT_EQ(std::string(IO_GetKeyboardString()), typed);
    // The 1,024th character: the 1,023rd followed by the new one.
    device.KeyPress(XK_1, '1');
    IO_Update();
    EXPECT_EQ(std::string(IO_GetKeyboardString()), std::string(1, typed.back()) + "1");
}

TEST_F(InputTest, AScriptsKeyboardStringKeepsItsFirst1024CharactersAndSurvivesTheUpdate)
{
    IO_SetKeyboardString(std::string(2000, 'x').c_str());
    IO_Update();
    EXPECT_EQ(std::string(IO_GetKeyboardString()), std::string(1024, 'x'));
    // Full: typing restarts it.
    device.KeyPress(XK_y, 'y');
    IO_Update();
    EXPECT_STREQ(IO_GetKeyboardString(), "xy");
    // 1,024 characters of four UTF-8 bytes each come back whole.
    std::string wide;
    for (int i = 0; i < 1100; ++i)
        wide += "\xF0\x9F\x98\x80";
    IO_SetKeyboardString(wide.c_str());
    EXPECT_EQ(std::string(IO_GetKeyboardString()), wide.substr(0, 4 * 1024));
    IO_SetKeyboardString(nullptr);
    EXPECT_STREQ(IO_GetKeyboardString(), "");
    device.KeyPress(XK_k, 'k');
    IO_Update();
    EXPECT_STREQ(IO_GetKeyboardString(), "k");
}

TEST_F(InputTest, ButtonsAndTheWheelArriveByTheirInputNumbers)
{
    // X middle and right are this system's right and middle; 8 and 9 are the
    // side buttons 4 and 5; 6 and 7 mean nothing.
    const struct
    {
        unsigned int x11;
        int32_t button;
    } cases[] = {{1, 1}, {2, 3}, {3, 2}, {8, 4}, {9, 5}};
    for (const auto& c : cases)
    {
        device.ButtonPress(c.x11);
        IO_Update();
        EXPECT_EQ(ButtonEdges(c.button), kJustPressed) << c.x11;
        EXPECT_EQ(IO_GetMouseButton(0), c.button);
        EXPECT_EQ(IO_GetMouseLastButton(0), c.button);
        device.ButtonRelease(c.x11);
        IO_Update();
        EXPECT_EQ(ButtonEdges(c.button), kJustReleased) << c.x11;
    }
    device.ButtonPress(6);
    device.ButtonPress(7);
    IO_Update();
    for (int32_t b = 1; b <= IO_MOUSE_BUTTONS; ++b)
        EXPECT_EQ(ButtonEdges(b), kNothing) << b;

    // The current button is 0 after any release, even with another held.
    device.ButtonPress(1);
    device.ButtonPress(3);
    device.ButtonRelease(3);
    IO_Update();
    EXPECT_EQ(IO_GetMouseButton(0), 0);
    EXPECT_EQ(IO_GetMouseLastButton(0), 2);
    EXPECT_TRUE(IO_MouseDown(1, 0));

    // The wheel turns for one step and is no button.
    device.Wheel(true);
    IO_Update();
    EXPECT_TRUE(IO_WheelUp(0));
    EXPECT_FALSE(IO_WheelDown(0));
    EXPECT_EQ(IO_GetMouseLastButton(0), 2);
    device.Wheel(false);
    IO_Update();
    EXPECT_FALSE(IO_WheelUp(0));
    EXPECT_TRUE(IO_WheelDown(0));
    IO_Update();
    EXPECT_FALSE(IO_WheelDown(0));

    // Other devices and numbers read nothing.
    EXPECT_FALSE(IO_MouseDown(1, 10));
    EXPECT_FALSE(IO_MouseDown(0, 0));
    EXPECT_FALSE(IO_MouseDown(6, 0));
    EXPECT_EQ(IO_GetMouseButton(-1), 0);
}

TEST_F(InputTest, ClearingForgetsHeldInputUntilItIsPressedAgain)
{
    device.KeyPress(XK_a, 'a');
    device.ButtonPress(1);
    IO_Update();
    IO_Clear();
    EXPECT_FALSE(IO_KeyDown('A'));
    EXPECT_STREQ(IO_GetKeyboardString(), "");
    IO_Update();
    EXPECT_EQ(Edges('A'), kNothing) << "the live state was cleared too";
    EXPECT_EQ(ButtonEdges(1), kNothing);
    device.KeyRelease(XK_a, 'a');
    device.KeyPress(XK_a, 'a');
    IO_Update();
    EXPECT_EQ(Edges('A'), (KeyEdges{true, true, true}));

    // One key, one button.
    IO_ClearKey('A');
    EXPECT_EQ(Edges('A'), kNothing);
    IO_ClearMouseButton(1, 0);
    IO_Update();
    EXPECT_EQ(ButtonEdges(1), kNothing);
    device.ButtonRelease(1);
    device.ButtonPress(1);
    IO_Update();
    EXPECT_TRUE(IO_MousePressed(1, 0));
}

TEST_F(InputTest, ThePointerIsReadOnceAStepAndMappedIntoTheRoom)
{
    device.MoveTo(40, 30);
    EXPECT_EQ(IO_GetMouseRawX(0), 0);
    IO_Update();
    EXPECT_EQ(IO_GetMouseRawX(0), 40);
    EXPECT_EQ(IO_GetMouseRawY(0), 30);
    EXPECT_EQ(g_IO.step.windowX0, 40);
    EXPECT_EQ(IO_GetMouseRawX(10), 0);
    // Without a running room the room position is the window position;
    // devices outside 0-9 are at (0, 0).
    EXPECT_EQ(IO_GetMouseRoomX(0), 40);
    EXPECT_EQ(IO_GetMouseRoomY(0), 30);
    EXPECT_EQ(IO_GetMouseRoomX(10), 0);

    // In a room, through the graphics layer's mapping: the same position
    // until views exist.
    CRoom room;
    Run_Room = &room;
    EXPECT_EQ(IO_GetMouseRoomX(0), 40);
    const GraphicsInputService saved = g_GraphicsInputService;
    g_GraphicsInputService.windowToRoom = [](int32_t x, int32_t y, int32_t* rx, int32_t* ry)
    {
        *rx = x * 2;
        *ry = y + 100;
    };
    EXPECT_EQ(IO_GetMouseRoomX(0), 80);
    EXPECT_EQ(IO_GetMouseRoomY(0), 130);
    g_GraphicsInputService = saved;
    Run_Room = nullptr;
}
