// The argument, game, input, time and system builtin variables. They never
// look at self.
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Builtin.h"
#include "Files/Code/Code_Conversion.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_VM.h"
#include "Files/Run/Variable_BuiltIn_Accessors.h"
#include "Files/Code/Variable_BuiltIn_Input.h"
#include "Files/Function/Function_Misc.h"
#include "Platform/FileSystem/LoadSave.h"
#include "Files/Object/Object_Event.h"
#include "Files/Run/Run_GameState.h"
#include "Files/Run/Run_Main.h"
#include "Files/Support/Support_Settings.h"
#include "Files/Support/Linux/Support_Platform.h"
#include "Platform/Clock/Clock.h"
#include "Files/Support/Support_UTF8.h"
#include "Files/Support/Support_Util.h"
#include "Linux/Window/X11_WindowM.h"
#include "Platform/MemoryManager.h"

#include <cmath>
#include <cstring>
#include <ctime>
#include <string>

namespace
{

// Frees what r held before overwriting it, and returns true: reading undefined counts as a
// successful read. Getters can therefore return this call directly.
bool SetUndefinedResult(RValue* r)
{
    RValue_Free(r);
    RValue_SetUndefined(r);
    return true;
}

// A null text becomes the empty string, so callers can pass on a pointer from the platform layer
// or the input hooks without checking it first. The true result lets a getter return this call as
// its own.
bool SetText(RValue* r, const char* text)
{
    SetStringValue(r, text != nullptr ? text : "");
    return true;
}

// Gives the directory with a separator at its end, so scripts can append a file name directly.
// "/tmp" becomes "/tmp/", while "/tmp/" and a path ending in a backslash stay as they are.
bool SetDirectory(RValue* r, const char* text)
{
    std::string dir = text != nullptr ? text : "";
    // The empty test has to come first, because back() on an empty std::string is undefined
    // behaviour.
    if (dir.empty() || (dir.back() != '/' && dir.back() != '\\'))
        dir += '/';
    return SetText(r, dir.c_str());
}

// The argument slot n, or null when the running call has fewer arguments.
RValue* ArgumentSlot(int32_t n)
{
    // The arguments are asked for on each access and not kept, because they belong to whichever
    // script call is running at that moment.
    const VMArguments current = VM_CurrentArguments();
    // Valid slots run from 0 to count - 1. In a call with two arguments, n = 1 gives the second
    // one and n = 2 gives null.
    if (current.arguments == nullptr || n < 0 || n >= current.count)
        return nullptr;
    // This points into the call's own argument area, not at a copy, so what WriteArgument stores
    // through it is what later reads of the same argument see.
    return &current.arguments[n];
}

void ArgumentError()
{
    RuntimeError("illegal access of argument, argument is not provided to script");
}

// Serves argument0 to argument15. An argument the caller did not pass reads as undefined and
// succeeds, whereas GV_argument raises an error for the same case.
bool ReadArgument(int32_t n, int32_t index, RValue* r)
{
    RValue* slot = ArgumentSlot(n);
    RValue_Free(r);
    if (slot == nullptr)
    {
        RValue_SetUndefined(r);
        return true;
    }
    // Without an index the whole argument is copied out. With one, as in argument0[3], the slot is
    // taken as an array and element 3 is read from it.
    if (index == BUILTIN_VARIABLE_NO_INDEX)
    {
        RValue_Copy(r, slot);
        return true;
    }
    return ArrayGetElement(r, slot, nullptr, index, false, false);
}

bool WriteArgument(int32_t n, int32_t index, const RValue* value)
{
    // The argument area holds exactly the argument count's slots: a write
    // past them would land beyond the call's arguments.
    RValue* slot = ArgumentSlot(n);
    // Unlike a read, a write to a missing argument raises the error and returns false, and the
    // value is stored nowhere.
    if (slot == nullptr)
    {
        ArgumentError();
        return false;
    }
    // The accessors and the array code each have their own marker for "no index", so it is
    // translated here. This way a plain assignment and an element assignment go through the same
    // call.
    AssignArrayElement(slot, value, nullptr, index == BUILTIN_VARIABLE_NO_INDEX ? ARRAY_INDEX_NONE : index);
    return true;
}

// A caption or error text: the value's text, kept as a counted string.
void StoreText(RefString** kept, const RValue* value)
{
    // The new text ends up holding one reference of its own in either branch, and that reference
    // passes to *kept.
    RefString* text;
    if ((value->kind & KIND_MASK) == KIND_STRING && value->str != nullptr)
    {
        // A string value is shared, not copied, so it needs a reference of its own to outlive the
        // script value it came from.
        text = value->str;
        text->AddRef();
    }
    else
    {
        // Other kinds, and a string without data, are converted to text in a temporary buffer that
        // is freed in this branch. If the conversion leaves the buffer null, the empty text is
        // kept.
        char* converted = nullptr;
        RValue_ToNewString(&converted, value, 64);
        text = RefString::Make(converted != nullptr ? converted : "");
        MemFree(converted);
    }
    // The old text is released only after the new one has its reference. When a variable is
    // assigned its own text, both are the same object, and releasing first could free it while it
    // is still needed.
    if (*kept != nullptr)
        (*kept)->Release();
    *kept = text;
}

// A text that has not been set is a null pointer and reads as the empty string. Otherwise the
// result shares the kept string.
bool ReadText(RefString* kept, RValue* r)
{
    if (kept == nullptr)
        return SetText(r, "");
    SetSharedStringValue(r, kept);
    return true;
}

// The pointer to member picks the field of std::tm, so one function serves the whole current_ date
// family. The offset turns the C library's counting into the script's: a tm_year of 124 with
// offset 1900 reads 2024.
bool DatePart(RValue* r, int std::tm::*field, int offset)
{
    // The clock is read anew for each variable. Two of them read one after the other can fall on
    // either side of a minute or a midnight.
    const time_t now = time(nullptr);
    std::tm parts{};
    // The date setting chooses between UTC and local time. Both functions return null when the
    // time cannot be broken down, and the variable then reads undefined.
    if ((Date_UseUTC() ? gmtime_r(&now, &parts) : localtime_r(&now, &parts)) == nullptr)
        return SetUndefinedResult(r);
    BuiltinVar_SetReal(r, double(parts.*field + offset));
    return true;
}

} // namespace

// --- Arguments ---

bool GV_argument_relative(CInstance*, int32_t, RValue* r)
{
    BuiltinVar_SetReal(r, Code_GetArgumentRelative() ? 1.0 : 0.0);
    return true;
}

// Here the index chooses the argument, not an array element: argument[2] reads slot 2, where
// argument2[0] would read the first element of the array held in that slot.
bool GV_argument(CInstance*, int32_t index, RValue* r)
{
    RValue* slot = ArgumentSlot(index);
    if (slot == nullptr)
    {
        // The result is set before the error is raised, so r holds a proper value even though the
        // read fails.
        SetUndefinedResult(r);
        ArgumentError();
        return false;
    }
    RValue_Free(r);
    RValue_Copy(r, slot);
    return true;
}

bool SV_argument(CInstance*, int32_t index, RValue* value)
{
    // The clamp is given 15, the highest numbered argument. The slot it yields must still be below
    // the running call's argument count, or WriteArgument raises the error. Passing no index means
    // that the whole argument is replaced.
    return WriteArgument(BuiltinVar_ClampSlot(index, 15), BUILTIN_VARIABLE_NO_INDEX, value);
}

// Defines the getter and setter of one numbered argument. The number is fixed by the name, which
// leaves the index free to mean an element of an array passed in that argument.
#define ARGUMENT_N(n)                                                                                        \
    bool GV_argument##n(CInstance*, int32_t index, RValue* r)                                                \
    {                                                                                                        \
        return ReadArgument(n, index, r);                                                                    \
    }                                                                                                        \
    bool SV_argument##n(CInstance*, int32_t index, RValue* v)                                                \
    {                                                                                                        \
        return WriteArgument(n, index, v);                                                                   \
    }
// The numbers stop at 15, which matches the limit that SV_argument gives to its clamp.
ARGUMENT_N(0)
ARGUMENT_N(1)
ARGUMENT_N(2)
ARGUMENT_N(3)
ARGUMENT_N(4)
ARGUMENT_N(5)
ARGUMENT_N(6)
ARGUMENT_N(7)
ARGUMENT_N(8)
ARGUMENT_N(9)
ARGUMENT_N(10)
ARGUMENT_N(11)
ARGUMENT_N(12)
ARGUMENT_N(13)
ARGUMENT_N(14)
ARGUMENT_N(15)

bool GV_argument_count(CInstance*, int32_t, RValue* r)
{
    const VMArguments current = VM_CurrentArguments();
    // Without an argument area the count reads 0, whatever the count field holds. This agrees with
    // ArgumentSlot, which finds no slot in that case.
    BuiltinVar_SetReal(r, current.arguments != nullptr ? current.count : 0);
    return true;
}

// --- Constants ---

bool GV_debug_mode(CInstance*, int32_t, RValue* r)
{
    // The test is inverted: the variable reads 1 while the lowest bit is clear. Flags of 0 or 2
    // give 1, and flags of 1 or 3 give 0.
    BuiltinVar_SetReal(r, (g_Settings.header.info.debugFlags & 1) == 0 ? 1.0 : 0.0);
    return true;
}
bool GV_pointer_invalid(CInstance*, int32_t, RValue* r)
{
    RValue_Free(r);
    // The address with every bit set, which differs from the null pointer that pointer_null gives.
    RValue_SetPtr(r, reinterpret_cast<void*>(~uintptr_t(0)));
    return true;
}
bool GV_pointer_null(CInstance*, int32_t, RValue* r)
{
    RValue_Free(r);
    RValue_SetPtr(r, nullptr);
    return true;
}
bool GV_undefined(CInstance*, int32_t, RValue* r)
{
    return SetUndefinedResult(r);
}
bool GV_NaN(CInstance*, int32_t, RValue* r)
{
    // NaN compares unequal to everything, itself included, so a script cannot find it by comparing
    // a value with this variable.
    BuiltinVar_SetReal(r, std::nan(""));
    return true;
}
bool GV_infinity(CInstance*, int32_t, RValue* r)
{
    BuiltinVar_SetReal(r, INFINITY);
    return true;
}

// --- Score, lives, health and their display ---

bool GV_score(CInstance*, int32_t, RValue* r)
{
    BuiltinVar_SetReal(r, g_GameState.score);
    return true;
}
bool SV_score(CInstance*, int32_t, RValue* v)
{
    g_GameState.score = BuiltinVar_AsInteger(v);
    return true;
}
bool GV_lives(CInstance*, int32_t, RValue* r)
{
    BuiltinVar_SetReal(r, g_GameState.lives);
    return true;
}
// The event is raised on the step from above zero to zero or below, not whenever lives is low.
// Going from 3 to 0 raises it; going from 0 to -1 does not, and neither does writing 0 again.
bool SV_lives(CInstance*, int32_t, RValue* v)
{
    const int32_t old = g_GameState.lives;
    g_GameState.lives = BuiltinVar_AsInteger(v);
    // The new value is already stored here, so code run by the event reads the new lives. If that
    // code writes lives itself, the comparison starts from the new value and the event does not
    // repeat for the same drop.
    if (old > 0 && g_GameState.lives <= 0)
        PerformEventAll(7, 6);
    return true;
}
bool GV_health(CInstance*, int32_t, RValue* r)
{
    BuiltinVar_SetReal(r, g_GameState.health);
    return true;
}
// Works like SV_lives, but on a fractional number: a drop from 10 to 0.5 raises nothing, and the
// next one from 0.5 to 0 raises the event.
bool SV_health(CInstance*, int32_t, RValue* v)
{
    const double old = g_GameState.health;
    g_GameState.health = BuiltinVar_AsNumber(v);
    if (old > 0.0 && g_GameState.health <= 0.0)
        PerformEventAll(7, 9);
    return true;
}
// Defines a flag that reads as 1 or 0 and is set by a number above zero; negative numbers clear
// it. The extra statement runs on each write, after the flag has been stored.
#define SHOW_FLAG(name, field, extra)                                                                        \
    bool GV_##name(CInstance*, int32_t, RValue* r)                                                           \
    {                                                                                                        \
        BuiltinVar_SetReal(r, g_GameState.field ? 1.0 : 0.0);                                                \
        return true;                                                                                         \
    }                                                                                                        \
    bool SV_##name(CInstance*, int32_t, RValue* v)                                                           \
    {                                                                                                        \
        g_GameState.field = BuiltinVar_AsInteger(v) > 0;                                                     \
        extra;                                                                                               \
        return true;                                                                                         \
    }
// A write to show_score is also recorded, even one that leaves the flag as it was, so a value
// chosen by a script can be told from the initial one. The other two flags have no such record and
// pass an empty statement.
SHOW_FLAG(show_score, showScore, g_GameState.showScoreWritten = true)
SHOW_FLAG(show_lives, showLives, (void)0)
SHOW_FLAG(show_health, showHealth, (void)0)

#define CAPTION(name, field)                                                                                 \
    bool GV_##name(CInstance*, int32_t, RValue* r)                                                           \
    {                                                                                                        \
        return ReadText(g_GameState.field, r);                                                               \
    }                                                                                                        \
    bool SV_##name(CInstance*, int32_t, RValue* v)                                                           \
    {                                                                                                        \
        StoreText(&g_GameState.field, v);                                                                    \
        return true;                                                                                         \
    }
CAPTION(caption_score, captionScore)
CAPTION(caption_lives, captionLives)
CAPTION(caption_health, captionHealth)

bool GV_cursor_sprite(CInstance*, int32_t, RValue* r)
{
    BuiltinVar_SetReal(r, g_GameState.cursorSprite);
    return true;
}
bool SV_cursor_sprite(CInstance*, int32_t, RValue* v)
{
    g_GameState.cursorSprite = BuiltinVar_AsInteger(v);
    return true;
}

// --- Game identity and directories ---

bool GV_game_id(CInstance*, int32_t, RValue* r)
{
    BuiltinVar_SetReal(r, g_Settings.header.info.gameId);
    return true;
}
bool GV_game_display_name(CInstance*, int32_t, RValue* r)
{
    return SetText(r, g_Settings.header.displayName);
}
bool GV_game_project_name(CInstance*, int32_t, RValue* r)
{
    return SetText(r, g_Settings.header.gameName);
}
bool GV_game_save_id(CInstance*, int32_t, RValue* r)
{
    return SetDirectory(r, Platform_GetSavePrePend());
}
bool GV_working_directory(CInstance*, int32_t, RValue* r)
{
    // The bundle path is set up before its prefix is asked for. Keep this order, because the
    // prefix is read straight after.
    Bundle_InitPath();
    return SetDirectory(r, Platform_GetBundlePrefix());
}
bool GV_temp_directory(CInstance*, int32_t, RValue* r)
{
    return SetDirectory(r, Platform_GetTempDirectory());
}
bool GV_program_directory(CInstance*, int32_t, RValue* r)
{
    // The directory comes back in a buffer that this function must free. That can be done right
    // after SetDirectory, which builds the result from its own std::string copy.
    char* dir = Path_GetDirectory(Platform_GetExePath(), false);
    SetDirectory(r, dir);
    MemFree(dir);
    return true;
}

// --- Mouse and keyboard (device 0, through the input layer's accessors) ---

BuiltinInputHooks g_BuiltinInputHooks = {};

namespace
{

// The input layer is reached through hooks that may be null. A missing hook reads as 0, so the
// input variables still work without an input layer.
int32_t ReadInput(int32_t (*get)(int32_t), int32_t device)
{
    return get != nullptr ? get(device) : 0;
}
// The overload for hooks that take no device, such as the keyboard ones. The argument list that
// INPUT_INT builds decides which overload is called.
int32_t ReadInput(int32_t (*get)())
{
    return get != nullptr ? get() : 0;
}

} // namespace

bool GV_mouse_x(CInstance*, int32_t, RValue* r)
{
    BuiltinVar_SetReal(r, ReadInput(g_BuiltinInputHooks.mouseRoomX, 0));
    return true;
}
bool GV_mouse_y(CInstance*, int32_t, RValue* r)
{
    BuiltinVar_SetReal(r, ReadInput(g_BuiltinInputHooks.mouseRoomY, 0));
    return true;
}
// The trailing arguments are passed on to both hooks. With the device 0 the calls become get(0)
// and set(value, 0). With none, __VA_OPT__ also drops the comma, giving get() and set(value). A
// write without a hook is dropped and still counts as done.
#define INPUT_INT(name, get, set, ...)                                                                       \
    bool GV_##name(CInstance*, int32_t, RValue* r)                                                           \
    {                                                                                                        \
        BuiltinVar_SetReal(r, ReadInput(g_BuiltinInputHooks.get __VA_OPT__(, ) __VA_ARGS__));                \
        return true;                                                                                         \
    }                                                                                                        \
    bool SV_##name(CInstance*, int32_t, RValue* v)                                                           \
    {                                                                                                        \
        if (g_BuiltinInputHooks.set != nullptr)                                                              \
            g_BuiltinInputHooks.set(BuiltinVar_AsInteger(v) __VA_OPT__(, ) __VA_ARGS__);                     \
        return true;                                                                                         \
    }
INPUT_INT(mouse_button, getMouseButton, setMouseButton, 0)
INPUT_INT(mouse_lastbutton, getMouseLastButton, setMouseLastButton, 0)
INPUT_INT(keyboard_key, getCurrentKey, setCurrentKey)
INPUT_INT(keyboard_lastkey, getLastKey, setLastKey)

bool GV_keyboard_lastchar(CInstance*, int32_t, RValue* r)
{
    // UTF-8 needs at most four bytes for a character, so in this zeroed buffer the bytes after it
    // end the string.
    char text[8] = {};
    const int32_t c = ReadInput(g_BuiltinInputHooks.getLastChar);
    // Character 0 means that there is none, and the text stays empty. Otherwise the code point is
    // encoded: 0xE9 becomes the two bytes C3 A9.
    if (c != 0)
    {
        uint8_t* cursor = reinterpret_cast<uint8_t*>(text);
        UTF8_EncodeNext(&cursor, uint32_t(c));
    }
    return SetText(r, text);
}
bool SV_keyboard_lastchar(CInstance*, int32_t, RValue* v)
{
    // Values that are not strings, and empty strings, leave the last character as it was. The
    // write still reports success, so a script sees no error.
    if ((v->kind & KIND_MASK) != KIND_STRING || v->str == nullptr || v->str->text == nullptr ||
        v->str->text[0] == '\0' || g_BuiltinInputHooks.setLastChar == nullptr)
        return true;
    // The whole first character, also when it takes more than one byte.
    const uint8_t* cursor = reinterpret_cast<const uint8_t*>(v->str->text);
    // Only the first character counts: writing "abc" passes on 97, the code of "a".
    g_BuiltinInputHooks.setLastChar(int32_t(UTF8_DecodeNext(&cursor)));
    return true;
}
bool GV_keyboard_string(CInstance*, int32_t, RValue* r)
{
    const char* text =
        g_BuiltinInputHooks.getKeyboardString != nullptr ? g_BuiltinInputHooks.getKeyboardString() : "";
    return SetText(r, text);
}
bool SV_keyboard_string(CInstance*, int32_t, RValue* v)
{
    if (g_BuiltinInputHooks.setKeyboardString == nullptr)
        return true;
    // A value that is not a string is not converted to text. The keyboard string is emptied
    // instead, so writing 0 has the same effect as writing "".
    const bool text = (v->kind & KIND_MASK) == KIND_STRING && v->str != nullptr;
    g_BuiltinInputHooks.setKeyboardString(text ? v->str->Text() : "");
    return true;
}

// --- Time ---

bool GV_fps(CInstance*, int32_t, RValue* r)
{
    BuiltinVar_SetReal(r, g_RunCounters.fps);
    return true;
}
// The frames per second of the last frame's real duration, as the graphics
// frame measured it; 0 without graphics.
bool GV_fps_real(CInstance*, int32_t, RValue* r)
{
    BuiltinVar_SetReal(r,
                       g_RunGraphics.realFrameRate != nullptr ? double(g_RunGraphics.realFrameRate()) : 0.0);
    return true;
}
bool GV_current_time(CInstance*, int32_t, RValue* r)
{
    // The division is done before the conversion to double, in the clock's own type.
    BuiltinVar_SetReal(r, double(Timing_Time() / 1000));
    return true;
}
bool GV_current_year(CInstance*, int32_t, RValue* r)
{
    return DatePart(r, &std::tm::tm_year, 1900);
}
bool GV_current_month(CInstance*, int32_t, RValue* r)
{
    // The C library counts months from 0, so January is moved from 0 to 1 and December from 11 to
    // 12.
    return DatePart(r, &std::tm::tm_mon, 1);
}
bool GV_current_day(CInstance*, int32_t, RValue* r)
{
    // Days of the month already start at 1 in std::tm, so no offset is needed here.
    return DatePart(r, &std::tm::tm_mday, 0);
}
bool GV_current_weekday(CInstance*, int32_t, RValue* r)
{
    // Weekdays run from 0 for Sunday to 6 for Saturday.
    return DatePart(r, &std::tm::tm_wday, 0);
}
bool GV_current_hour(CInstance*, int32_t, RValue* r)
{
    return DatePart(r, &std::tm::tm_hour, 0);
}
bool GV_current_minute(CInstance*, int32_t, RValue* r)
{
    return DatePart(r, &std::tm::tm_min, 0);
}
bool GV_current_second(CInstance*, int32_t, RValue* r)
{
    return DatePart(r, &std::tm::tm_sec, 0);
}

// --- Events and errors ---

bool GV_event_type(CInstance*, int32_t, RValue* r)
{
    BuiltinVar_SetReal(r, g_EventType);
    return true;
}
bool GV_event_number(CInstance*, int32_t, RValue* r)
{
    BuiltinVar_SetReal(r, g_EventNumber);
    return true;
}
bool GV_event_object(CInstance*, int32_t, RValue* r)
{
    BuiltinVar_SetReal(r, g_EventObject);
    return true;
}
bool GV_event_action(CInstance*, int32_t, RValue* r)
{
    BuiltinVar_SetReal(r, 0.0);
    return true;
}
bool GV_error_occurred(CInstance*, int32_t, RValue* r)
{
    BuiltinVar_SetReal(r, g_bErrorOccurred ? 1.0 : 0.0);
    return true;
}
bool SV_error_occurred(CInstance*, int32_t, RValue* v)
{
    // The threshold is one half, not nonzero: 0.4 and -1 clear the flag, while 0.5 and 1 set it.
    g_bErrorOccurred = BuiltinVar_AsNumber(v) >= 0.5;
    return true;
}
bool GV_error_last(CInstance*, int32_t, RValue* r)
{
    return ReadText(g_pErrorLast, r);
}
bool SV_error_last(CInstance*, int32_t, RValue* v)
{
    // Goes through StoreText like the captions, so a number written here is kept as its text, and
    // the string held before is released.
    StoreText(&g_pErrorLast, v);
    return true;
}

// --- Graphics ---

bool GV_application_surface(CInstance*, int32_t, RValue* r)
{
    // The graphics layer makes the application surface; without graphics
    // there is none.
    BuiltinVar_SetReal(r,
                       g_RunGraphics.applicationSurface != nullptr ? g_RunGraphics.applicationSurface() : -1);
    return true;
}
bool GV_font_texture_page_size(CInstance*, int32_t, RValue* r)
{
    BuiltinVar_SetReal(r, g_GameState.fontTexturePageSize);
    return true;
}
bool SV_font_texture_page_size(CInstance*, int32_t, RValue* v)
{
    // The conversion helper works on an argument list. The single value is passed as a list of
    // one, so its position must be 0.
    g_GameState.fontTexturePageSize = GetArgInt32(v, 0);
    return true;
}

// --- Platform ---

bool GV_os_type(CInstance*, int32_t, RValue* r)
{
    BuiltinVar_SetReal(r, 6.0); // Linux
    return true;
}
bool GV_os_device(CInstance*, int32_t, RValue* r)
{
    BuiltinVar_SetReal(r, -1.0);
    return true;
}
bool GV_os_version(CInstance*, int32_t, RValue* r)
{
    // Asked of lsb_release once: -1 when it cannot be run.
    static const double version = Platform_GetOSVersion();
    BuiltinVar_SetReal(r, version);
    return true;
}
bool GV_os_browser(CInstance*, int32_t, RValue* r)
{
    BuiltinVar_SetReal(r, -1.0);
    return true;
}
// The window's size.
bool GV_browser_width(CInstance*, int32_t, RValue* r)
{
    BuiltinVar_SetReal(r, X11_GetWindowWidth());
    return true;
}
// Like browser_width, this asks for the window's size on each read, so it follows the window when
// it is resized.
bool GV_browser_height(CInstance*, int32_t, RValue* r)
{
    BuiltinVar_SetReal(r, X11_GetWindowHeight());
    return true;
}
