// The table of the ten best scores with their players' names, kept in
// "hiscore.dat" in the save area: loaded when the builtins are registered,
// saved at runner shutdown when it changed.
//
// hiscore.dat (little-endian): "HISC", the file's total length (u32), then
// ten entries, place 1 first: name length n (u32, 0 for none), the n name
// bytes, (4 - n mod 4) mod 4 padding bytes 0xF0, the score (s32).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr int32_t kHighScorePlaces = 10;

// Every place gets the default name "<nobody>" and the score 0; the table
// is unchanged afterwards (start-up, and highscore_clear).
void HighScore_Init();
void HighScore_Clear();
// The new entry goes to the first place whose score is strictly lower; the
// places below move down and place 10 drops out. Nothing changes when no
// place has a lower score; otherwise the table is marked changed.
void HighScore_Add(const char* name, int32_t score);
// Places 1..10; 0 and "" outside them and for an entry without a name.
int32_t HighScore_GetValue(int32_t place);
std::string HighScore_GetName(int32_t place);
bool HighScore_Changed();

// Reads "hiscore.dat" from the save area; a missing file, a wrong magic or a
// stored length beyond the bytes read loads nothing. A name longer than 256
// bytes (or running past the data) stops the load there. Clears the flag.
void HighScore_Load();
// Writes the file when the table changed. A file that cannot be written is
// logged and the table stays marked changed, so a later save tries again.
// False when a write was needed and failed.
bool HighScore_Save();
// The file's bytes for the current table.
std::vector<uint8_t> HighScore_FileBytes();

// Lays out draw_highscore: for places 1..10, from y1 down in steps of
// (y2 - y1) / 10, the name at x1 and the score ("%d") right-aligned on x2.
struct HighScoreTextSink
{
    void (*draw)(void* user, const char* text, int32_t x, int32_t y);
    int32_t (*width)(void* user, const char* text);
    void* user;
};
void HighScore_Draw(int32_t x1, int32_t y1, int32_t x2, int32_t y2, const HighScoreTextSink& sink);
