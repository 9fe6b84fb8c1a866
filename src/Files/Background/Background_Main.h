// The background table: every background (and tileset) of the game by its
// asset index, with its name, read from the BGND chunk. Rooms, layers,
// tilemaps and scripts name backgrounds by these indices. Main thread only.
#pragma once

#include <cstdint>

class CBackground;

// Deletes every background and name and empties the table (before the game
// data file's chunks are read).
void Background_Free();
// Reads the BGND chunk: {u32 count, count x u32 entry offset (0 = empty
// slot)}; entry {name, transparent, smooth, preload, texture-page entry,
// [version-2 games: tileset format version; from version 2: tile width,
// tile height, border x, border y, columns, frames per tile, tile count,
// 4 reserved bytes, i64 frame time in microseconds, tile count x frames per
// tile u32 tile ids]}. Every offset and count is checked against the file;
// a bad one raises "Error on load\nBGND: ..." and gives false.
bool Background_Load(const uint8_t* payload, uint32_t length);
// Start-up after the texture pages exist: backgrounds keep the entries they
// were loaded with and hold no pixels of their own.
void Background_InitTextures();

bool Background_Exists(int32_t index);
CBackground* Background_Get(int32_t index);
// The asset name; "<undefined>" when the index names no background.
const char* Background_GetName(int32_t index);
// The lowest index of an existing background with exactly that name; -1.
int32_t Background_Find(const char* name);
// Slots that hold a background / slots in all.
int32_t Background_Count();
int32_t Background_Number();

// The BGND reader, with Background_Free before each file's chunks are read.
void Background_InstallChunkReaders();
// Rooms' sizes and draws of backgrounds (g_RoomBackgrounds).
void Background_InstallServices();

// Runner shutdown: every name and background freed, the table emptied.
void Background_Shutdown();
