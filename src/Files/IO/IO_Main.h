// The keyboard and mouse input state. The window system's events (through
// the input device edge, InputDevice/InputDevice.h) write into the live
// state as they arrive; once per game step IO_Update copies the live state
// into the step state, which is all that builtins, events and virtual keys
// ever read, so one step sees one consistent input and pressed and released
// edges last exactly one step. Keys are Windows-style virtual-key codes
// 0-255 (0 and 1 double as no key and any key in queries); mouse buttons
// are 1 left, 2 right, 3 middle, 4 and 5 the side buttons, on 10 devices of
// which device 0 is the mouse (the others only ever get input from
// playback). Main thread only: the event pump, the step and the builtins
// all run there.
#pragma once

#include <cstdint>

class IBuffer;
class IniFile;

constexpr int32_t IO_KEY_COUNT = 256;
constexpr int32_t IO_MOUSE_DEVICES = 10;
constexpr int32_t IO_MOUSE_BUTTONS = 5;
// Characters of the keyboard string buffer, its terminator included.
constexpr int32_t IO_KEYBOARD_STRING_CAPACITY = 1025;
// At most this many characters are taken from a script's keyboard_string.
constexpr int32_t IO_KEYBOARD_STRING_SET_LIMIT = 1024;
// Typing onto a string that holds this many restarts it.
constexpr int32_t IO_KEYBOARD_STRING_TYPED_LIMIT = 1023;
constexpr int32_t IO_TOUCH_POINTS = 128;
constexpr int32_t IO_VIRTUAL_KEY_CAPACITY = 128;

// Key codes the input layer itself names.
constexpr int32_t VK_BACKSPACE = 8;
constexpr int32_t VK_SHIFT = 16;
constexpr int32_t VK_CONTROL = 17;
constexpr int32_t VK_ALT = 18;
constexpr int32_t VK_LSHIFT = 160;
constexpr int32_t VK_RSHIFT = 161;
constexpr int32_t VK_LCONTROL = 162;
constexpr int32_t VK_RCONTROL = 163;
constexpr int32_t VK_LALT = 164;
constexpr int32_t VK_RALT = 165;

// One touch of a touch screen (20 bytes). A negative state marks a touch
// reported since the last update.
struct IOTouchPoint
{
    int32_t state;
    int32_t windowX;
    int32_t windowY;
    int32_t reserved[2];
};

struct VirtualKey;

// What a step sees. Field order follows the raw recording frame.
struct IOStepState
{
    int32_t lastChar;                                    // keyboard_lastchar
    int32_t keyboardString[IO_KEYBOARD_STRING_CAPACITY]; // characters, 0-terminated
    int32_t keyboardStringLength;                        // shared with the live string
    int32_t lastKey;                                     // keyboard_lastkey
    int32_t currentKey;                                  // keyboard_key
    uint8_t keyDown[IO_KEY_COUNT];
    uint8_t keyReleased[IO_KEY_COUNT];
    uint8_t keyPressed[IO_KEY_COUNT];
    // Extra inputs of the any-key events; only playback sets them.
    uint8_t pressedAny, releasedAny, heldAny;
    int32_t mouseLastButton[IO_MOUSE_DEVICES];
    int32_t mouseButton[IO_MOUSE_DEVICES];
    uint8_t mouseDown[IO_MOUSE_DEVICES][IO_MOUSE_BUTTONS];
    uint8_t mouseReleased[IO_MOUSE_DEVICES][IO_MOUSE_BUTTONS];
    uint8_t mousePressed[IO_MOUSE_DEVICES][IO_MOUSE_BUTTONS];
    uint8_t wheelUp[IO_MOUSE_DEVICES];
    uint8_t wheelDown[IO_MOUSE_DEVICES];
    uint8_t reserved[8];
    int32_t windowX0, windowY0; // device 0's position again (debug overlay)
    int32_t windowX[IO_MOUSE_DEVICES];
    int32_t windowY[IO_MOUSE_DEVICES];
    int32_t keyMap[IO_KEY_COUNT];
    int32_t virtualKeyCapacity;
    VirtualKey* virtualKeys;
    int32_t previousVirtualKeyMask;
    IOTouchPoint touch[IO_TOUCH_POINTS];
};

// What the window's events write between two steps.
struct IOLiveState
{
    int32_t lastChar;
    int32_t keyboardString[IO_KEYBOARD_STRING_CAPACITY];
    int32_t lastKey;
    int32_t currentKey;
    int32_t previousCurrentKey;
    uint8_t keyDown[IO_KEY_COUNT];
    uint8_t keyReleased[IO_KEY_COUNT];
    uint8_t keyPressed[IO_KEY_COUNT];
    // Device 0 only.
    int32_t mouseLastButton;
    int32_t mouseButton;
    uint8_t mouseDown[IO_MOUSE_BUTTONS];
    uint8_t mouseReleased[IO_MOUSE_BUTTONS];
    uint8_t mousePressed[IO_MOUSE_BUTTONS];
    uint8_t wheelUp, wheelDown;
    // Filled from the step state by the first update.
    bool filled;
};

// The input state's one home; zero at program start and after IO_Reset.
// clickOnTap is options.ini's [IPAD_OPTIONS] CLICK_ON_TAP (0 without it):
// whether a tap on a touch screen counts as a click; there is no touch
// screen on this platform.
struct IOState
{
    IOStepState step;
    IOLiveState live;
    int32_t clickOnTap;
};
extern IOState g_IO;

// ---- Lifecycle ------------------------------------------------------------

// While the game file is located, before IO_Init: the input layer's key of
// options.ini, [IPAD_OPTIONS] CLICK_ON_TAP (default 0).
void IO_ReadIniOptions(const IniFile& ini);

// Once in the start sequence, after the window exists: clears both states
// as IO_Clear does and the touch points (what the window reports from then
// on reaches the first step), makes the key map the identity,
// allocates the virtual key table, installs the input layer's services in
// the layers below it and attaches the input device.
void IO_Init();
// Forgets all keyboard, mouse-0 and wheel input, typed text included, in
// both states, so that nothing held before reaches the game afterwards.
// Devices 1-9 keep their values.
void IO_Clear();
// The per-step update, at the start of every game step.
void IO_Update();
// Detaches the input device and frees the virtual key table; the state is
// back to its program-start value.
void IO_Shutdown();
// Everything back to the program-start state (zero, no virtual key table).
void IO_Reset();

// ---- Accessors (every index tested: out of range reads 0, writes nothing) --

bool IO_KeyDown(int32_t key);
bool IO_KeyPressed(int32_t key);
bool IO_KeyReleased(int32_t key);
// Clears down, pressed and released of the key in both states.
void IO_ClearKey(int32_t key);
// The key map's entry for 0-255; any other value unchanged.
int32_t IO_MapKey(int32_t key);
void IO_SetKeyMap(int32_t key, int32_t value);
void IO_ResetKeyMap();

// button 1-5, device 0-9.
bool IO_MouseDown(int32_t button, int32_t device);
bool IO_MousePressed(int32_t button, int32_t device);
bool IO_MouseReleased(int32_t button, int32_t device);
bool IO_WheelUp(int32_t device);
bool IO_WheelDown(int32_t device);
// Clears down, pressed and released of the button; for device 0 also in
// the live state.
void IO_ClearMouseButton(int32_t button, int32_t device);

int32_t IO_GetLastChar();
// Writes the step and the live value.
void IO_SetLastChar(int32_t character);
// The step string as UTF-8 in a buffer every call reuses.
const char* IO_GetKeyboardString();
// At most the first 1,024 characters of the UTF-8 text (null empties it);
// the live string takes the change at once, so it survives the next update.
void IO_SetKeyboardString(const char* text);
int32_t IO_GetLastKey();
// Writes the step and the live last key and sets the live current key to 0.
void IO_SetLastKey(int32_t key);
int32_t IO_GetCurrentKey();
// 0-255, step value only: the next update puts the live value back.
void IO_SetCurrentKey(int32_t key);
int32_t IO_GetMouseLastButton(int32_t device);
int32_t IO_GetMouseButton(int32_t device);
// value 1-5, device 0-9, step state only.
void IO_SetMouseLastButton(int32_t button, int32_t device);
void IO_SetMouseButton(int32_t button, int32_t device);
// A device's window position (0 outside 0-9).
int32_t IO_GetMouseRawX(int32_t device);
int32_t IO_GetMouseRawY(int32_t device);
// A device's room position through the view under its window position; the
// window position while no room runs; 0 outside 0-9.
int32_t IO_GetMouseRoomX(int32_t device);
int32_t IO_GetMouseRoomY(int32_t device);

// ---- Platform feed --------------------------------------------------------
// What the window system's key and button events become (the input device
// edge says who calls them); the key simulation builtins use them too.

// A key event by X keysym and the one character its text lookup gave.
void X11_KeysymDown(unsigned long keysym, int32_t character);
void X11_KeysymUp(unsigned long keysym, int32_t character);
// A key code (already a virtual-key code), through the key map; codes
// outside 0-255 are ignored.
void X11_KeyDown(int32_t key);
void X11_KeyUp(int32_t key);
// A typed character (one byte, 0-255) for the live keyboard string.
void X11_AddChar(unsigned long keysym, int32_t character);
// An input button (1 left, 2 right, 3 middle, 4 and 5 the wheel, 8 and 9
// the side buttons).
void X11_MouseDown(int32_t button);
void X11_MouseUp(int32_t button);
// The keysym's key code before the key map; 0 (no key) when there is none.
int32_t X11_KeysymToKey(unsigned long keysym, int32_t character);
// Copies the live state into the step state (called only by IO_Update).
void X11_UpdateInput();
