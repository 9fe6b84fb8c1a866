/*
 * Turns the options chunk into g_Options, the named runner flags and the table of named constants.
 * OPTN_Load measures the chunk and checks its text reference before it changes a setting, then
 * lets the reader of the matching layout fill g_Options, copies the named flags out and reads the
 * constants last. The layout readers skip some options, so these keep what they held before, which
 * is why the defaults must be in place first. Constant names and values are pointers into the game
 * data image; only the two pointer tables are owned here.
 */
#include "Files/Option/Option_Main.h"

#include "Files/Code/Code_RuntimeError.h"

#include "Files/Code/Code_Error.h"
#include "Files/Runner/Runner_CommandLine.h"
#include "Files/Runner/Runner_GameFile.h"
#include "Files/Runner/Runner_GameFlags.h"
#include "Platform/MemoryManager.h"

#include <cstdlib>
#include <cstring>

OptionSettings g_Options = {};
uint32_t g_OptionDefaultDrawColour = 0xFFFFFFFFu;
OptionGraphicsServices g_OptionGraphics;
int32_t g_GameVersionMajor = 0;
int32_t g_GameVersionMinor = 0;

namespace
{

constexpr uint32_t kNewHeaderSize = 0x40;
constexpr uint32_t kOldHeaderSize = 0x90;

int32_t I32(const uint8_t* p)
{
    return int32_t(GameFile_ReadU32(p));
}

// The options that the runner reads under their own names.
void PublishNamedOptions()
{
    g_bOptionAudioEnabled = g_Options.flags[kOptionAudio];
    g_bOptionCursorShown = g_Options.flags[kOptionCursorShown];
    g_bOptionErrorsAlwaysAbort = g_Options.flags[kOptionErrorsAlwaysAbort];
    g_bOptionIntegerCollisionBoxes = g_Options.flags[kOptionIntegerCollisionBoxes];
    g_bOptionFileSandboxOff = g_Options.flags[kOptionFileSandboxOff];
}

// Frees the two pointer tables but not the texts, which belong to the game data image. Clearing
// the pointers and the count keeps a later call from freeing the same tables twice.
void FreeConstants()
{
    MemFree(g_Options.constantNames);
    MemFree(g_Options.constantValues);
    g_Options.constantNames = nullptr;
    g_Options.constantValues = nullptr;
    g_Options.constantCount = 0;
}

// A string reference of the chunk: null for 0; one that names no text
// inside the file is a load error.
bool ChunkString(uint32_t ref, const char** text)
{
    *text = GameFile_StringAt(ref);
    if (ref != 0 && *text == nullptr)
    {
        RuntimeError("Error on load\nOPTN: a string reference lies outside the file\n");
        return false;
    }
    return true;
}

void ReadNewLayout(const uint8_t* p)
{
    uint64_t flags;
    // Copied rather than read through a cast pointer, as nothing here guarantees that the payload
    // is aligned for a 64-bit read.
    memcpy(&flags, p + 0x08, sizeof flags);
    for (int bit = 0; bit < 29; ++bit)
    {
        // Bits 7, 19 and 26 mean nothing; 23 exists from bytecode 5 on.
        if (bit == 7 || bit == 19 || bit == 26 || (bit == 23 && g_GameFile.bytecodeVersion < 5))
            continue;
        // Example: a flag word of 0x14 has bits 2 and 4 set, so audio and the shown cursor are on
        // and the other bits read here are off.
        g_Options.flags[bit] = ((flags >> bit) & 1) != 0;
    }
    g_Options.valueA = I32(p + 0x10);
    g_Options.windowColour = I32(p + 0x14);
    g_Options.valueB = I32(p + 0x24);
    g_Options.valueC = I32(p + 0x28);
    g_Options.optionE = I32(p + 0x38) != 0 ? 1 : 0;
}

// The word offsets have gaps because other fields sit between the flags: option 4 is at 0x10 and
// option 5 at 0x18, with valueA at 0x14. Options 27 and 28 have no word in this layout and keep
// their values.
void ReadOldLayout(const uint8_t* p)
{
    // Option number -> word offset of the old layout.
    static constexpr struct
    {
        int option;
        uint32_t at;
    } kWords[] = {
        {0, 0x00},  {1, 0x04},  {2, 0x08},  {3, 0x0C},  {4, 0x10},  {5, 0x18},  {6, 0x1C},
        {8, 0x34},  {9, 0x3C},  {10, 0x40}, {11, 0x44}, {12, 0x48}, {13, 0x4C}, {14, 0x50},
        {15, 0x58}, {16, 0x5C}, {17, 0x6C}, {18, 0x74}, {20, 0x7C}, {21, 0x80}, {22, 0x84},
    };
    for (const auto& w : kWords)
        g_Options.flags[w.option] = GameFile_ReadU32(p + w.at) != 0;
    if (g_GameFile.bytecodeVersion >= 5)
        g_Options.flags[23] = GameFile_ReadU32(p + 0x88) != 0;
    g_Options.flags[24] = false;
    g_Options.flags[25] = false;
    g_Options.valueA = I32(p + 0x14);
    g_Options.windowColour = I32(p + 0x20);
    g_Options.valueB = I32(p + 0x38);
    g_Options.valueC = I32(p + 0x54);
    g_Options.optionE = GameFile_ReadU32(p + 0x70) != 0 ? 1 : 0;
}

// Each pair is 8 bytes, a name reference and then a value reference. A bad reference ends the
// first pass before the old tables are freed, though a special constant met earlier has already
// taken effect.
void ReadConstants(const uint8_t* pairs, uint32_t count)
{
    // First pass: the two settings carried as constants.
    uint32_t stored = count;
    for (uint32_t i = 0; i < count; ++i)
    {
        const char* name;
        const char* value;
        if (!ChunkString(GameFile_ReadU32(pairs + 8ull * i), &name) ||
            !ChunkString(GameFile_ReadU32(pairs + 8ull * i + 4), &value))
            return;
        if (name == nullptr)
            continue;
        if (strcmp(name, "@@SleepMargin") == 0)
        {
            g_SleepMargin = Text_Base10(value);
            --stored;
        }
        else if (strcmp(name, "@@DrawColour") == 0)
        {
            // Base 0 lets the text choose its notation: "255" and "0xFF" give the same number. The
            // fallback text keeps a null pointer from strtoul.
            g_OptionDefaultDrawColour = uint32_t(strtoul(value != nullptr ? value : "", nullptr, 0));
            if (g_OptionGraphics.setDrawColour != nullptr)
                g_OptionGraphics.setDrawColour(g_OptionDefaultDrawColour);
            --stored;
        }
    }

    FreeConstants();
    if (stored > 0)
    {
        g_Options.constantNames = static_cast<const char**>(MemAlloc(sizeof(char*) * stored));
        g_Options.constantValues = static_cast<const char**>(MemAlloc(sizeof(char*) * stored));
    }
    uint32_t n = 0;
    // References need no check here, since the first pass went through every one. The names
    // skipped must be exactly those that lowered the stored count, or n would run past the end of
    // the tables.
    for (uint32_t i = 0; i < count; ++i)
    {
        const char* name = GameFile_StringAt(GameFile_ReadU32(pairs + 8ull * i));
        const char* value = GameFile_StringAt(GameFile_ReadU32(pairs + 8ull * i + 4));
        if (name != nullptr && (strcmp(name, "@@SleepMargin") == 0 || strcmp(name, "@@DrawColour") == 0))
            continue;
        g_Options.constantNames[n] = name;
        g_Options.constantValues[n] = value;
        ++n;
        if (name != nullptr && strcmp(name, "VersionMajor") == 0)
            g_GameVersionMajor = Text_Base10(value);
        else if (name != nullptr && strcmp(name, "VersionMinor") == 0)
            g_GameVersionMinor = Text_Base10(value);
    }
    g_Options.constantCount = int32_t(stored);
}

} // namespace

void Options_Reset()
{
    static constexpr int kFalse[] = {0, 1, 3, 5, 6, 8, 15, 17, 20, 21, 22};
    static constexpr int kTrue[] = {4, 9, 10, 11, 12, 13, 14, 16, 18};
    for (int option : kFalse)
        g_Options.flags[option] = false;
    for (int option : kTrue)
        g_Options.flags[option] = true;
    g_Options.valueA = 100;
    g_Options.windowColour = 0xFFFFFF;
    g_Options.valueB = 0;
    g_Options.valueC = 0;
    g_Options.optionE = 255;
    FreeConstants();
    g_bShowErrorDialog = true;
    // The named flags are copies, so they must be refreshed whenever g_Options.flags changes.
    PublishNamedOptions();
}

void Options_ResetState()
{
    // Must come before the assignment below, which overwrites the table pointers and would leak
    // the tables.
    FreeConstants();
    g_Options = OptionSettings{};
    g_OptionDefaultDrawColour = 0xFFFFFFFFu;
    g_GameVersionMajor = 0;
    g_GameVersionMinor = 0;
    // The renderer's, installed as it starts.
    g_OptionGraphics = OptionGraphicsServices{};
}

void OPTN_Load(const uint8_t* payload, uint32_t length)
{
    if (length < 4)
    {
        RuntimeError("Error on load\nOPTN: the chunk is %u bytes long, too short for its fields\n", length);
        return;
    }
    uint32_t headerSize = kOldHeaderSize;
    // The sign of the first word picks the layout; in the old one that word is option 0.
    if (I32(payload) < 0)
    {
        if (length < 8 || I32(payload + 4) != 2)
            return;
        headerSize = kNewHeaderSize;
    }
    if (length < headerSize)
    {
        RuntimeError("Error on load\nOPTN: the chunk is %u bytes long, too short for its fields\n", length);
        return;
    }
    // The count is the last word of either header, at 0x3C or 0x8C.
    const uint32_t count = GameFile_ReadU32(payload + headerSize - 4);
    // Computed in 64 bits: a count of 0x20000000 times 8 would wrap to 0 in 32 bits and pass. With
    // the new header, 3 constants need 64 + 24 = 88 bytes.
    if (headerSize + 8ull * count > length)
    {
        RuntimeError("Error on load\nOPTN: %u constants run past the end of the chunk\n", count);
        return;
    }
    const char* textD;
    if (!ChunkString(GameFile_ReadU32(payload + (headerSize == kNewHeaderSize ? 0x34 : 0x68)), &textD))
        return;

    if (headerSize == kNewHeaderSize)
        ReadNewLayout(payload);
    else
        ReadOldLayout(payload);
    g_Options.textD = textD;
    // Has to follow the layout reader, which would otherwise set option 0 again from the chunk.
    if (g_bInAWindow)
        g_Options.flags[0] = false;
    // The window colour is room drawing's clear colour from here on: the
    // renderer reads and window_set_colour writes it in g_Options.
    PublishNamedOptions();
    ReadConstants(payload + headerSize, count);
}

void Options_Free()
{
    FreeConstants();
    // This text lies in the same image as the constants, so the pointer must not outlive it.
    g_Options.textD = nullptr;
}
