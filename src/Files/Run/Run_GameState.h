// The game's own state that scripts see through builtin variables: score,
// lives and health with their display settings, the cursor sprite, the
// font texture page size, and the input state of device 0.
#pragma once

#include <cstdint>

struct RefString;

struct GameState
{
    int32_t score = 0;
    int32_t lives = -1;
    double health = 100.0;
    bool showScore = true;
    bool showLives = false;
    bool showHealth = false;
    bool showScoreWritten = false; // kept in saved games
    RefString* captionScore = nullptr;
    RefString* captionLives = nullptr;
    RefString* captionHealth = nullptr; // "Health: " once reset
    int32_t cursorSprite = -1;
    int32_t fontTexturePageSize = 1024;
};
extern GameState g_GameState;

// Back to the values of a game's start (releases the captions).
void GameState_Reset();
// The end of the runner: releases the captions.
void GameState_Free();

// Input state of device 0. The setters take only what the device could
// report: buttons 1 to 5, keys 0 to 255, at most 1024 characters typed.
int32_t IO_GetMouseButton(int32_t device);
void IO_SetMouseButton(int32_t button, int32_t device);
int32_t IO_GetMouseLastButton(int32_t device);
void IO_SetMouseLastButton(int32_t button, int32_t device);
int32_t IO_GetCurrentKey();
void IO_SetCurrentKey(int32_t key);
int32_t IO_GetLastKey();
void IO_SetLastKey(int32_t key);
uint32_t IO_GetLastChar();
void IO_SetLastChar(uint32_t character);
const char* IO_GetKeyboardString();
void IO_SetKeyboardString(const char* text);
// The mouse position in room coordinates.
float Window_GetMouseRoomX(int32_t device);
float Window_GetMouseRoomY(int32_t device);

// Forgets every key, button and character held or last pressed.
void IO_ResetState();
