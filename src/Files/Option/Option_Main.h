// The game's option settings from the options chunk ("OPTN"), in either of
// its two layouts, with the named constants that follow them. The main pass
// resets every option to its default before any chunk is read, so a file
// without the chunk runs with the defaults.
#pragma once

#include <cstdint>

struct OptionSettings
{
    // Option n of the chunk: bit n of the new layout's flag word, or the
    // word of the old layout that holds it. Options that the runner uses
    // are also kept under their own names (Runner_GameFlags.h).
    bool flags[32];
    int32_t valueA;
    int32_t windowColour;
    int32_t valueB;
    int32_t valueC;
    const char* textD; // in the game data image; null for none
    int32_t optionE;
    // The stored constants (special names removed), texts in the image.
    int32_t constantCount;
    const char** constantNames;
    const char** constantValues;
};
extern OptionSettings g_Options;

// Option numbers with a meaning.
constexpr int kOptionAudio = 2;
constexpr int kOptionCursorShown = 4;
constexpr int kOptionErrorsAlwaysAbort = 21;
constexpr int kOptionIntegerCollisionBoxes = 27;
constexpr int kOptionFileSandboxOff = 28;

// The default draw colour that "@@DrawColour" sets (-1 when no chunk set one).
extern uint32_t g_OptionDefaultDrawColour;

// What reading the options hands to the renderer, which installs it at its
// start: "@@DrawColour" becomes the current draw colour too (its low 24
// bits; the draw alpha stays). Nothing while it is null.
struct OptionGraphicsServices
{
    void (*setDrawColour)(uint32_t colour) = nullptr;
};
extern OptionGraphicsServices g_OptionGraphics;
// The game's version numbers from the constants "VersionMajor" and
// "VersionMinor" (shown by the debug overlay).
extern int32_t g_GameVersionMajor;
extern int32_t g_GameVersionMinor;

// The defaults; also sets the show-error-dialog flag again, which -noerrors
// cleared. Audio, options 23 to 25, 27 and 28 and text D keep their values.
void Options_Reset();
// The program's reset: every option, also those no game load touches (23 on),
// back to how it is before main runs.
void Options_ResetState();

// The options chunk. A payload whose first word is negative uses the new
// layout when its second word is 2 and is otherwise ignored; else it is the
// old layout. Fields that run past the payload, and constants whose texts
// lie outside the file, raise "Error on load\n...".
void OPTN_Load(const uint8_t* payload, uint32_t length);

// Frees the constant tables (the game data image they point into is going).
void Options_Free();
