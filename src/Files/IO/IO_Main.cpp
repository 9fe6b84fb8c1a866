/*
 * Gathers keyboard, mouse and wheel reports as they arrive and hands them to the game as a state
 * that is renewed once per update. The X11_ feed functions write into g_IO.live at any moment
 * between updates. IO_Update first wipes the last step's pressed, released and wheel entries in
 * g_IO.step, then X11_UpdateInput carries the live state over and empties its events. The
 * accessors read the step state, so a setter whose value has to outlast the next update writes
 * both states. IO_Init has to come first, since it fills the key map and installs the hooks
 * through which other subsystems call in; IO_Reset undoes this.
 */
#include "Files/IO/IO_Main.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Variable_BuiltIn_Input.h"
#include "Files/Graphics/Graphics_InputService.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Function/Function_Platform.h"
#include "Files/IO/IO_Dispatch.h"
#include "Files/IO/IO_Gamepad.h"
#include "Files/IO/IO_GamepadLinux.h"
#include "Files/IO/IO_Gesture.h"
#include "Files/IO/IO_Record.h"
#include "Files/IO/IO_VirtualKey.h"
#include "Files/IO/InputDevice/InputDevice.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_InputHooks.h"
#include "Files/Support/Support_IniFile.h"
#include "Files/Support/Support_UTF8.h"

#include <cstring>

IOState g_IO;

namespace
{

// Guards the per-key arrays, which have IO_KEY_COUNT entries. Code 0 passes, although a current
// key of 0 also stands for no key.
bool ValidKey(int32_t key)
{
    return key >= 0 && key < IO_KEY_COUNT;
}

// Buttons count from 1 while their arrays count from 0, so button 1 lives at index 0. Button 0,
// meaning none, is refused.
bool ValidButton(int32_t button)
{
    return button >= 1 && button <= IO_MOUSE_BUTTONS;
}

bool ValidDevice(int32_t device)
{
    return device >= 0 && device < IO_MOUSE_DEVICES;
}

// Wheel "buttons" of the feed, and the side buttons as the pump numbers them.
constexpr int32_t kWheelUpButton = 4;
constexpr int32_t kWheelDownButton = 5;
// In the feed 4 and 5 are wheel notches, so the side buttons arrive under other numbers and become
// 4 and 5 only once the wheel has been ruled out.
constexpr int32_t kSideButton1 = 8;
constexpr int32_t kSideButton2 = 9;

// UTF-8 of the keyboard string: at most 4 bytes for each of its characters.
char s_KeyboardStringText[(IO_KEYBOARD_STRING_CAPACITY - 1) * 4 + 1];

// Both states are cleared together: a value left in the live one would come back with the next
// X11_UpdateInput. A key still held reads as up until its next down report, which then counts as a
// fresh press.
void ClearKeyboard(IOStepState& step, IOLiveState& live)
{
    step.keyboardStringLength = 0;
    step.keyboardString[0] = 0;
    memcpy(live.keyboardString, step.keyboardString, sizeof live.keyboardString);
    step.lastKey = live.lastKey = 0;
    step.currentKey = live.currentKey = 0;
    step.lastChar = live.lastChar = 0;
    step.pressedAny = step.releasedAny = step.heldAny = 0;
    memset(step.keyDown, 0, sizeof step.keyDown);
    memset(step.keyPressed, 0, sizeof step.keyPressed);
    memset(step.keyReleased, 0, sizeof step.keyReleased);
    memset(live.keyDown, 0, sizeof live.keyDown);
    memset(live.keyPressed, 0, sizeof live.keyPressed);
    memset(live.keyReleased, 0, sizeof live.keyReleased);
}

// Clears device 0 alone, the one device the live state mirrors. The pointer position stays, as do
// the buttons of the other devices.
void ClearMouse0(IOStepState& step, IOLiveState& live)
{
    step.mouseLastButton[0] = live.mouseLastButton = 0;
    step.mouseButton[0] = live.mouseButton = 0;
    memset(step.mouseDown[0], 0, IO_MOUSE_BUTTONS);
    memset(step.mousePressed[0], 0, IO_MOUSE_BUTTONS);
    memset(step.mouseReleased[0], 0, IO_MOUSE_BUTTONS);
    memset(live.mouseDown, 0, sizeof live.mouseDown);
    memset(live.mousePressed, 0, sizeof live.mousePressed);
    memset(live.mouseReleased, 0, sizeof live.mouseReleased);
    step.wheelUp[0] = step.wheelDown[0] = 0;
    live.wheelUp = live.wheelDown = 0;
}

// entry[pair] = 1 when the left key's entry is set, else the right key's.
void FoldModifier(uint8_t* entries, int32_t pair, int32_t left, int32_t right)
{
    // The codes go through the key map because X11_KeyDown stored them under their mapped codes.
    // If left shift is mapped to another key, its entry is found there.
    const int32_t p = IO_MapKey(pair), l = IO_MapKey(left), r = IO_MapKey(right);
    if (!ValidKey(p) || !ValidKey(l) || !ValidKey(r))
        return;
    // The result overwrites the pair's entry even with 0, which is how the pair comes up again:
    // with left up and right down it is 1, and once both are up it is 0.
    entries[p] = entries[l] != 0 ? 1 : entries[r];
}

void FoldModifiers(IOLiveState& live)
{
    static constexpr int32_t kPairs[3][3] = {
        {VK_SHIFT, VK_LSHIFT, VK_RSHIFT}, {VK_CONTROL, VK_LCONTROL, VK_RCONTROL}, {VK_ALT, VK_LALT, VK_RALT}};
    for (const auto& pair : kPairs)
    {
        // All three arrays are folded, so the plain shift, control and alt codes give presses and
        // releases as well as a held state, though the keysym table yields only the left and right
        // codes.
        FoldModifier(live.keyPressed, pair[0], pair[1], pair[2]);
        FoldModifier(live.keyReleased, pair[0], pair[1], pair[2]);
        FoldModifier(live.keyDown, pair[0], pair[1], pair[2]);
    }
}

// The live state takes the step state the first time an update runs.
void FillLiveFromStep(IOLiveState& live, const IOStepState& step)
{
    live.lastChar = step.lastChar;
    memcpy(live.keyboardString, step.keyboardString, sizeof live.keyboardString);
    live.lastKey = step.lastKey;
    live.currentKey = step.currentKey;
    memcpy(live.keyDown, step.keyDown, sizeof live.keyDown);
    memcpy(live.keyReleased, step.keyReleased, sizeof live.keyReleased);
    memcpy(live.keyPressed, step.keyPressed, sizeof live.keyPressed);
    live.mouseLastButton = step.mouseLastButton[0];
    live.mouseButton = step.mouseButton[0];
    memcpy(live.mouseDown, step.mouseDown[0], IO_MOUSE_BUTTONS);
    memcpy(live.mouseReleased, step.mouseReleased[0], IO_MOUSE_BUTTONS);
    memcpy(live.mousePressed, step.mousePressed[0], IO_MOUSE_BUTTONS);
    live.wheelUp = step.wheelUp[0];
    live.wheelDown = step.wheelDown[0];
    // Stays set until IO_Reset zeroes the state, so later updates keep what the feed has gathered
    // instead of copying over it.
    live.filled = true;
}

// Side buttons come from the pump as 8 and 9.
int32_t SideButton(int32_t button)
{
    if (button == kSideButton1)
        return 4;
    if (button == kSideButton2)
        return 5;
    return button;
}

// A device's window position, for the graphics layer's window mapping.
void DevicePosition(int32_t device, int32_t* x, int32_t* y)
{
    *x = IO_GetMouseRawX(device);
    *y = IO_GetMouseRawY(device);
}

void InstallServices()
{
    // Assigning a whole table puts the members not named here back to their defaults. The tables
    // shared with other code are set member by member further down, which leaves their other
    // entries alone.
    g_BuiltinInputHooks = BuiltinInputHooks{.mouseRoomX = IO_GetMouseRoomX,
                                            .mouseRoomY = IO_GetMouseRoomY,
                                            .getMouseButton = IO_GetMouseButton,
                                            .setMouseButton = IO_SetMouseButton,
                                            .getMouseLastButton = IO_GetMouseLastButton,
                                            .setMouseLastButton = IO_SetMouseLastButton,
                                            .getCurrentKey = IO_GetCurrentKey,
                                            .setCurrentKey = IO_SetCurrentKey,
                                            .getLastKey = IO_GetLastKey,
                                            .setLastKey = IO_SetLastKey,
                                            .getLastChar = IO_GetLastChar,
                                            .setLastChar = IO_SetLastChar,
                                            .getKeyboardString = IO_GetKeyboardString,
                                            .setKeyboardString = IO_SetKeyboardString};
    g_RunInputHooks = RunInputHooks{.update = IO_Update,
                                    .handleKeyboard = HandleKeyboard,
                                    .handleMouse = HandleMouse,
                                    .clear = IO_Clear,
                                    .roomEnded = VirtualKey_ClearAll,
                                    .drawVirtualKeys = IO_DrawVirtualKeys,
                                    .saveState = IO_SaveState,
                                    .loadState = IO_LoadState,
                                    .gameRestarted = Gamepad_ReportConnected};
    g_ErrorHostHooks.clearInput = IO_Clear;
    g_PlatformLaterServices.recordStart = IO_RecordStart;
    g_PlatformLaterServices.recordSave = IO_RecordSave;
    g_PlatformLaterServices.playbackLoad = IO_PlaybackLoad;
    g_PlatformLaterServices.playbackStart = IO_PlaybackStart;
    g_WindowInput = WindowInputServices{.devicePosition = DevicePosition, .mouseReleased = IO_MouseReleased};
}

void RemoveServices()
{
    g_WindowInput = WindowInputServices{};
    g_BuiltinInputHooks = BuiltinInputHooks{};
    g_RunInputHooks = RunInputHooks{};
    g_PlatformLaterServices.recordStart = nullptr;
    g_PlatformLaterServices.recordSave = nullptr;
    g_PlatformLaterServices.playbackLoad = nullptr;
    g_PlatformLaterServices.playbackStart = nullptr;
    // Removed only while it still points here, so a handler that someone else installed in the
    // meantime survives.
    if (g_ErrorHostHooks.clearInput == IO_Clear)
        g_ErrorHostHooks.clearInput = nullptr;
}

} // namespace

// ---- Lifecycle ------------------------------------------------------------

void IO_Init()
{
    IO_Clear();
    // IO_Clear covers the keyboard and mouse device 0 but not the touch entries, so they are
    // cleared separately.
    memset(g_IO.step.touch, 0, sizeof g_IO.step.touch);
    // Both states are alike now: the live state needs no filling from the
    // step state at the first update, which would drop what the window
    // reports before the first step (a key held from the start would never
    // be seen).
    g_IO.live.filled = true;
    // Has to precede any key report: in a zeroed map every key would turn into key 0.
    IO_ResetKeyMap();
    IO_RawOpen();
    VirtualKey_AllocateTable();
    InstallServices();
    // Attached last, so the key map, the virtual-key table and the hooks are in place before a
    // device starts to report.
    InputDevice_Attach();
}

void IO_ReadIniOptions(const IniFile& ini)
{
    g_IO.clickOnTap = ini.ReadInt("IPAD_OPTIONS", "CLICK_ON_TAP", 0);
}

void IO_Clear()
{
    // Goes through both states, so it takes effect within the current step and still holds after
    // the next update.
    ClearKeyboard(g_IO.step, g_IO.live);
    ClearMouse0(g_IO.step, g_IO.live);
}

void IO_Update()
{
    IOStepState& step = g_IO.step;
    // Events last one step, so they are wiped before any source adds new ones. Held keys and
    // buttons are left for the sources to overwrite.
    memset(step.keyReleased, 0, sizeof step.keyReleased);
    memset(step.keyPressed, 0, sizeof step.keyPressed);
    memset(step.mouseReleased, 0, sizeof step.mouseReleased);
    memset(step.mousePressed, 0, sizeof step.mousePressed);
    memset(step.wheelUp, 0, sizeof step.wheelUp);
    memset(step.wheelDown, 0, sizeof step.wheelDown);
    if (IO_RawPlaying())
    {
        // A raw playback stands in for every device.
        IO_RawReadFrame();
    }
    else
    {
        X11_UpdateInput();
        Gamepad_LinuxUpdate();
        IO_UpdateVirtualKeys();
        // Comes after the device updates, so a recorded frame can include their input and a played
        // one is applied on top of it. Recording wins if both flags are set.
        if (g_InputRecorder.recording)
            IO_RecordFrame();
        else if (g_InputRecorder.playing)
            IO_PlaybackFrame();
    }
    // Outside the branch above, so the frame is written after whichever source filled the step, a
    // playback included.
    if (IO_RawRecording())
        IO_RawWriteFrame();
}

void IO_Shutdown()
{
    // IO_Reset calls this again, so it must tolerate a second call.
    Gamepad_LinuxShutdown();
    IO_RawClose();
    IO_Reset();
}

void IO_Reset()
{
    // Detached before anything is torn down, the reverse of IO_Init, where attaching comes last.
    InputDevice_Detach();
    Gamepad_LinuxShutdown();
    Gamepad_Reset();
    Gestures_Reset();
    IO_RecordReset();
    RemoveServices();
    VirtualKey_FreeTable();
    // Also zeroes the key map, the filled flag and the click-on-tap option. IO_Init restores the
    // first two; the option has to be read from the ini file again.
    memset(&g_IO, 0, sizeof g_IO);
}

// ---- Accessors ------------------------------------------------------------

bool IO_KeyDown(int32_t key)
{
    // Takes the code as it is after mapping. With 65 mapped to 66, pressing key 65 shows up under
    // 66. A code out of range reads as up.
    return ValidKey(key) && g_IO.step.keyDown[key] != 0;
}

bool IO_KeyPressed(int32_t key)
{
    return ValidKey(key) && g_IO.step.keyPressed[key] != 0;
}

bool IO_KeyReleased(int32_t key)
{
    return ValidKey(key) && g_IO.step.keyReleased[key] != 0;
}

void IO_ClearKey(int32_t key)
{
    if (!ValidKey(key))
        return;
    // Cleared in both states, because keyDown is copied from the live state at each
    // X11_UpdateInput and a held key would otherwise reappear.
    g_IO.step.keyDown[key] = g_IO.step.keyPressed[key] = g_IO.step.keyReleased[key] = 0;
    g_IO.live.keyDown[key] = g_IO.live.keyPressed[key] = g_IO.live.keyReleased[key] = 0;
}

int32_t IO_MapKey(int32_t key)
{
    return ValidKey(key) ? g_IO.step.keyMap[key] : key;
}

void IO_SetKeyMap(int32_t key, int32_t value)
{
    // The value is not checked here. The feed drops a key whose mapped code is out of range, so
    // mapping a key to -1 silences it.
    if (ValidKey(key))
        g_IO.step.keyMap[key] = value;
}

void IO_ResetKeyMap()
{
    for (int32_t key = 0; key < IO_KEY_COUNT; ++key)
        g_IO.step.keyMap[key] = key;
}

bool IO_MouseDown(int32_t button, int32_t device)
{
    return ValidButton(button) && ValidDevice(device) && g_IO.step.mouseDown[device][button - 1] != 0;
}

bool IO_MousePressed(int32_t button, int32_t device)
{
    return ValidButton(button) && ValidDevice(device) && g_IO.step.mousePressed[device][button - 1] != 0;
}

bool IO_MouseReleased(int32_t button, int32_t device)
{
    return ValidButton(button) && ValidDevice(device) && g_IO.step.mouseReleased[device][button - 1] != 0;
}

bool IO_WheelUp(int32_t device)
{
    return ValidDevice(device) && g_IO.step.wheelUp[device] != 0;
}

bool IO_WheelDown(int32_t device)
{
    return ValidDevice(device) && g_IO.step.wheelDown[device] != 0;
}

void IO_ClearMouseButton(int32_t button, int32_t device)
{
    if (!ValidButton(button) || !ValidDevice(device))
        return;
    const int32_t b = button - 1;
    g_IO.step.mouseDown[device][b] = g_IO.step.mousePressed[device][b] = g_IO.step.mouseReleased[device][b] =
        0;
    // The live state holds the buttons of device 0 only.
    if (device == 0)
        g_IO.live.mouseDown[b] = g_IO.live.mousePressed[b] = g_IO.live.mouseReleased[b] = 0;
}

int32_t IO_GetLastChar()
{
    return g_IO.step.lastChar;
}

void IO_SetLastChar(int32_t character)
{
    g_IO.step.lastChar = g_IO.live.lastChar = character;
}

// Returns a shared static buffer that the next call overwrites, so a caller that needs the text
// for longer must copy it. Characters are stored as code points: 233 becomes two bytes here.
const char* IO_GetKeyboardString()
{
    uint8_t* cursor = reinterpret_cast<uint8_t*>(s_KeyboardStringText);
    const int32_t* string = g_IO.step.keyboardString;
    for (int32_t i = 0; i < IO_KEYBOARD_STRING_CAPACITY - 1 && string[i] != 0; ++i)
        UTF8_EncodeNext(&cursor, uint32_t(string[i]));
    *cursor = 0;
    return s_KeyboardStringText;
}

void IO_SetKeyboardString(const char* text)
{
    IOStepState& step = g_IO.step;
    int32_t length = 0;
    if (text != nullptr)
    {
        const uint8_t* cursor = reinterpret_cast<const uint8_t*>(text);
        // Text past the limit is cut off. The limit must stay below IO_KEYBOARD_STRING_CAPACITY,
        // since the terminating 0 goes at index length.
        while (*cursor != 0 && length < IO_KEYBOARD_STRING_SET_LIMIT)
            step.keyboardString[length++] = int32_t(UTF8_DecodeNext(&cursor));
    }
    step.keyboardString[length] = 0;
    // The length exists only in the step state, and X11_AddChar uses it to index the live string.
    // Text and length must therefore change together, or typing would continue at the wrong place.
    step.keyboardStringLength = length;
    memcpy(g_IO.live.keyboardString, step.keyboardString, sizeof g_IO.live.keyboardString);
}

int32_t IO_GetLastKey()
{
    return g_IO.step.lastKey;
}

void IO_SetLastKey(int32_t key)
{
    g_IO.step.lastKey = g_IO.live.lastKey = key;
    // The step's current key stays as it is for now and becomes 0 at the next update, unless a key
    // goes down before that.
    g_IO.live.currentKey = 0;
}

int32_t IO_GetCurrentKey()
{
    return g_IO.step.currentKey;
}

void IO_SetCurrentKey(int32_t key)
{
    // Written to the step state alone, so the next X11_UpdateInput replaces it with the live
    // value. 0 is accepted and means no key.
    if (ValidKey(key))
        g_IO.step.currentKey = key;
}

int32_t IO_GetMouseLastButton(int32_t device)
{
    return ValidDevice(device) ? g_IO.step.mouseLastButton[device] : 0;
}

int32_t IO_GetMouseButton(int32_t device)
{
    return ValidDevice(device) ? g_IO.step.mouseButton[device] : 0;
}

void IO_SetMouseLastButton(int32_t button, int32_t device)
{
    if (ValidButton(button) && ValidDevice(device))
        g_IO.step.mouseLastButton[device] = button;
}

void IO_SetMouseButton(int32_t button, int32_t device)
{
    // Cannot set 0, as ValidButton starts at 1. For device 0 the value lasts until the next
    // X11_UpdateInput.
    if (ValidButton(button) && ValidDevice(device))
        g_IO.step.mouseButton[device] = button;
}

int32_t IO_GetMouseRawX(int32_t device)
{
    return ValidDevice(device) ? g_IO.step.windowX[device] : 0;
}

int32_t IO_GetMouseRawY(int32_t device)
{
    return ValidDevice(device) ? g_IO.step.windowY[device] : 0;
}

namespace
{

void MouseRoomPosition(int32_t device, int32_t* x, int32_t* y)
{
    *x = *y = 0;
    if (!ValidDevice(device))
        return;
    *x = g_IO.step.windowX[device];
    *y = g_IO.step.windowY[device];
    // Without a room there is nothing to convert to, so the window position is returned as it is.
    // An invalid device gives 0, 0.
    if (Run_Room != nullptr)
        g_GraphicsInputService.windowToRoom(*x, *y, x, y);
}

} // namespace

int32_t IO_GetMouseRoomX(int32_t device)
{
    int32_t x, y;
    MouseRoomPosition(device, &x, &y);
    return x;
}

int32_t IO_GetMouseRoomY(int32_t device)
{
    int32_t x, y;
    MouseRoomPosition(device, &x, &y);
    return y;
}

// ---- Platform feed --------------------------------------------------------

void X11_KeysymDown(unsigned long keysym, int32_t character)
{
    X11_KeyDown(X11_KeysymToKey(keysym, character));
}

void X11_KeysymUp(unsigned long keysym, int32_t character)
{
    X11_KeyUp(X11_KeysymToKey(keysym, character));
}

void X11_KeyDown(int32_t key)
{
    key = IO_MapKey(key);
    if (!ValidKey(key))
        return;
    IOLiveState& live = g_IO.live;
    live.previousCurrentKey = live.currentKey;
    live.lastKey = key;
    live.currentKey = key;
    // A repeated down report of a held key adds no second press, though it does make the key its
    // own previousCurrentKey.
    if (live.keyDown[key] == 0)
        live.keyPressed[key] = 1;
    live.keyDown[key] = 1;
}

void X11_KeyUp(int32_t key)
{
    key = IO_MapKey(key);
    if (!ValidKey(key))
        return;
    IOLiveState& live = g_IO.live;
    if (live.currentKey == key)
    {
        const int32_t previous = live.previousCurrentKey;
        // Falls back to the key held before: with A held, pressing and releasing B makes A current
        // again. The test against key matters after a repeat, when previous is the key itself and
        // its keyDown is still 1; without it, the released key would stay current.
        live.currentKey = previous != key && ValidKey(previous) && live.keyDown[previous] != 0 ? previous : 0;
    }
    // The pressed entry stays: a key pressed and released between two steps
    // is seen as pressed and as released in the next one.
    live.keyDown[key] = 0;
    live.keyReleased[key] = 1;
}

void X11_AddChar(unsigned long, int32_t character)
{
    // Keeps one byte, so a negative character becomes positive: -23 is stored as 233.
    character &= 0xFF;
    IOLiveState& live = g_IO.live;
    int32_t& length = g_IO.step.keyboardStringLength;
    // Control characters count as the last character too: Enter sets it to 13 but adds nothing to
    // the string.
    if (character != 0)
        live.lastChar = character;
    if (length >= IO_KEYBOARD_STRING_TYPED_LIMIT)
    {
        // The string restarts from its last character.
        live.keyboardString[0] = live.keyboardString[length - 1];
        // A full string ending in z, followed by a typed a, becomes "za".
        length = 1;
    }
    if (character == VK_BACKSPACE)
    {
        if (length > 0)
            --length;
    }
    else if (character >= 32)
    {
        // The typed limit must stay below the capacity: the last character lands at index limit -
        // 1 and the terminating 0 at index limit.
        live.keyboardString[length++] = character;
    }
    live.keyboardString[length] = 0;
}

void X11_MouseDown(int32_t button)
{
    IOLiveState& live = g_IO.live;
    if (button == kWheelUpButton)
    {
        // A flag and not a count, so several notches between two updates are seen as one.
        live.wheelUp = 1;
        return;
    }
    if (button == kWheelDownButton)
    {
        live.wheelDown = 1;
        return;
    }
    // Must follow the wheel tests. Translated earlier, side button 8 would become 4 and be taken
    // for the wheel.
    button = SideButton(button);
    if (!ValidButton(button))
        return;
    live.mouseLastButton = button;
    live.mouseButton = button;
    if (live.mouseDown[button - 1] == 0)
        live.mousePressed[button - 1] = 1;
    live.mouseDown[button - 1] = 1;
}

void X11_MouseUp(int32_t button)
{
    // A wheel notch has no held state, so its release is ignored.
    if (button == kWheelUpButton || button == kWheelDownButton)
        return;
    button = SideButton(button);
    if (!ValidButton(button))
        return;
    IOLiveState& live = g_IO.live;
    // The current button is 0 after any release, even while another button
    // stays down. As with keys, the pressed entry stays until the update.
    live.mouseButton = 0;
    live.mouseDown[button - 1] = 0;
    live.mouseReleased[button - 1] = 1;
}

void X11_UpdateInput()
{
    IOStepState& step = g_IO.step;
    IOLiveState& live = g_IO.live;
    if (!live.filled)
        FillLiveFromStep(live, step);

    int32_t x = 0, y = 0;
    // The position is asked for at each update and not fed by reports, so it holds still between
    // updates.
    InputDevice_Backend().pointer(&x, &y);
    step.windowX[0] = step.windowX0 = x;
    step.windowY[0] = step.windowY0 = y;

    // Runs before the copy so that the step state receives the folded entries.
    FoldModifiers(live);

    step.lastChar = live.lastChar;
    memcpy(step.keyboardString, live.keyboardString, sizeof step.keyboardString);
    step.lastKey = live.lastKey;
    step.currentKey = live.currentKey;
    memcpy(step.keyDown, live.keyDown, sizeof step.keyDown);
    for (int32_t key = 0; key < IO_KEY_COUNT; ++key)
    {
        // Events are merged while held states are copied, so a second call before IO_Update wipes
        // the step loses no press or release.
        step.keyPressed[key] |= live.keyPressed[key];
        step.keyReleased[key] |= live.keyReleased[key];
    }

    step.mouseLastButton[0] = live.mouseLastButton;
    step.mouseButton[0] = live.mouseButton;
    memcpy(step.mouseDown[0], live.mouseDown, IO_MOUSE_BUTTONS);
    step.wheelUp[0] = live.wheelUp;
    step.wheelDown[0] = live.wheelDown;
    for (int32_t b = 0; b < IO_MOUSE_BUTTONS; ++b)
    {
        step.mousePressed[0][b] |= live.mousePressed[b];
        step.mouseReleased[0][b] |= live.mouseReleased[b];
    }

    // Emptied only after the copy, so each report reaches one update. The held entries stay, since
    // they change with the next down or up report.
    memset(live.mousePressed, 0, sizeof live.mousePressed);
    memset(live.mouseReleased, 0, sizeof live.mouseReleased);
    memset(live.keyPressed, 0, sizeof live.keyPressed);
    memset(live.keyReleased, 0, sizeof live.keyReleased);
    live.wheelUp = live.wheelDown = 0;
}
