// Finding and reading the game data file with its companions: options.ini
// beside it and the debug-information file (".zrdebug") with its line
// tables (DBGI), instance names (INST) and source texts (SCPT).
#pragma once

#include <cstdint>

#include "Files/Support/Support_Settings.h"

// The game data file as read: a MemAlloc block that the passes read in place
// until Runner_FreeGameFile.
struct LoadedGameFile
{
    uint8_t* image;
    uint32_t size;
    char* gamePath;  // where it was read from: the bundle or the save area
    char* iniPath;   // options.ini beside it; null when the path has no directory
    char* debugPath; // the debug-information file's path
};
extern LoadedGameFile g_LoadedGame;

// The debug-information file as read, with the tables its chunks give.
struct DebugFileState
{
    uint8_t* data; // null when no file was read
    uint32_t size;
    // DBGI: n block indices (one per code index), m block offsets.
    const uint8_t* blockIndices;
    uint32_t blockIndexCount;
    const uint8_t* blockOffsets;
    uint32_t blockCount;
    // INST and SCPT payloads, kept for the debugger.
    const uint8_t* inst;
    uint32_t instLength;
    const uint8_t* scpt;
    uint32_t scptLength;
};
extern DebugFileState g_DebugFile;

class IniFile;
// The options store: options.ini beside the game data file, kept from the
// start until the game data file is released; null without the file.
inline IniFile*& g_pOptionsIni = g_Settings.optionsIni.ini;

// Locates and reads the game data file named by -game (the bundle first,
// else the save area), applies options.ini and reads the debug-information
// file. A missing name exits with code 1; a file that cannot be read shows
// "Unable to find game!!: %s" and exits with code 1. Returns 0.
int RunnerLoadGame();

// Takes ownership of a debug-information file (a MemAlloc block) and, when
// its size word matches, records its tables and gives every code index its
// source text and line table. Every count and offset is checked against the
// file: one that points outside it raises "Error on load\n...". False when
// the chunks were not read (size mismatch).
bool DebugFile_Load(uint8_t* data, uint32_t size);

// The line-table block of one code entry in the debug-information file
// ({u32 word count; the words}); null without one.
const uint8_t* DBGI_GetCodeInfo(int32_t codeIndex);

// Logs "LoadGameData()" and runs the main chunk pass over the loaded file.
bool LoadGameData();

// Frees the game data file and the debug-information file and forgets
// everything read from them (the paths, options constants, languages, the
// header's settings).
void Runner_FreeGameFile();
