// Controller mappings: lines of the common game-controller mapping text
// ("GUID,name,target:binding,...,platform:Linux,") that tell which raw
// button, axis or hat of a pad with that GUID plays which part of the
// standard layout. They come from the built-in list, "gamecontrollerdb.txt"
// (save area first, then the bundle), the environment variable
// SDL_GAMECONTROLLERCONFIG and the mapping builtins; the list keeps the
// newest first, and a pad takes the first record for its GUID on this
// platform. Main thread only.
#pragma once

#include <cstdint>
#include <string>

// Platforms a mapping line names.
constexpr int32_t GAMEPAD_PLATFORM_WINDOWS = 0;
constexpr int32_t GAMEPAD_PLATFORM_MACOS = 1;
constexpr int32_t GAMEPAD_PLATFORM_ANDROID = 4;
constexpr int32_t GAMEPAD_PLATFORM_LINUX = 6;

// The mapping targets in their fixed order.
enum GamepadTarget : int32_t
{
    GP_A,
    GP_B,
    GP_X,
    GP_Y,
    GP_LEFTSHOULDER,
    GP_RIGHTSHOULDER,
    GP_LEFTTRIGGER,
    GP_RIGHTTRIGGER,
    GP_GUIDE,
    GP_START,
    GP_LEFTSTICK,
    GP_RIGHTSTICK,
    GP_DPUP,
    GP_DPDOWN,
    GP_DPLEFT,
    GP_DPRIGHT,
    GP_LEFTX,
    GP_LEFTY,
    GP_RIGHTX,
    GP_RIGHTY,
    GP_BACK,
    GP_TARGET_COUNT
};

enum GamepadBindingKind : int32_t
{
    GP_BIND_NONE = 0,
    GP_BIND_AXIS = 1,
    GP_BIND_BUTTON = 2,
    GP_BIND_HAT = 3,
};

// Binding modifiers.
constexpr int32_t GP_MOD_POSITIVE = 1; // "+aN": the positive half of the axis
constexpr int32_t GP_MOD_NEGATIVE = 2; // "-aN": the negative half
constexpr int32_t GP_MOD_INVERTED = 4; // "aN~"

// The largest raw indices a device can report through the kernel's event
// interface: key codes give at most 255 buttons here, absolute axes 63,
// hats 4 (one digit in a mapping line), hat masks the four directions.
constexpr int32_t GP_MAX_BUTTON_INDEX = 254;
constexpr int32_t GP_MAX_AXIS_INDEX = 62;
constexpr int32_t GP_MAX_HAT_INDEX = 3;

struct GamepadBinding
{
    int32_t kind = GP_BIND_NONE;
    int32_t index = -1;
    int32_t hatMask = -1;
    int32_t modifiers = 0;
};

struct GamepadMapping
{
    GamepadMapping* next = nullptr;
    char* guid = nullptr; // the text of the line's first field
    char* name = nullptr;
    int32_t platform = GAMEPAD_PLATFORM_LINUX;
    bool inList = false;
    GamepadBinding bindings[GP_TARGET_COUNT];
};

// The target's name in mapping lines ("a" ... "back").
const char* Gamepad_TargetName(int32_t target);

// One mapping line as a record outside the list (delete with
// Gamepad_FreeMapping), or null when the line has fewer than two commas. A
// field without a colon ends the line, keeping what came before; a key that
// names no target is passed over; a binding that does not parse (or names
// an index no device can have) logs "Unable to parse gamepad mapping value
// - %s" and leaves its target as it was.
GamepadMapping* Gamepad_ParseMapping(const char* text);
void Gamepad_FreeMapping(GamepadMapping* mapping);

// Parses one line and puts it at the front of the list; a line without a
// record logs "Unable to parse mapping string - %s\n". False then.
bool Gamepad_AddMappingString(const char* text);
// Every line of a mapping text (split at line feeds and carriage returns;
// lines starting with # skipped) through Gamepad_AddMappingString; the
// number added.
int32_t Gamepad_AddMappingText(const char* text, size_t length);
// Adds the built-in mapping text.
int32_t Gamepad_AddBuiltinMappings();
// Adds the mapping file of that name from the save area when it is there,
// else from the bundle; the number added (0 without a file).
int32_t Gamepad_AddMappingFile(const char* name);
// The list afresh: the built-in mappings, then "gamecontrollerdb.txt", then
// the mapping in SDL_GAMECONTROLLERCONFIG (so the latter come first).
void Gamepad_LoadMappings();
// The built-in mapping text itself.
const char* Gamepad_BuiltinMappingText();

// The first record of the list whose platform is this one and whose GUID
// text is the 16 bytes' 32 lower-case hexadecimal digits (either case
// matches); null when none.
GamepadMapping* Gamepad_FindMapping(const uint8_t guid[16]);
// The 16 bytes as 32 lower-case hexadecimal digits.
std::string Gamepad_GuidText(const uint8_t guid[16]);

// "GUID,name,platform:linux,target:binding,..." with modifiers left out.
std::string Gamepad_MappingText(const GamepadMapping& mapping);
// Every record of the list as text, each followed by a line feed, front
// first.
std::string Gamepad_ListText();
// The records in the list.
int32_t Gamepad_MappingCount();
// Frees every record of the list.
void Gamepad_FreeMappings();
