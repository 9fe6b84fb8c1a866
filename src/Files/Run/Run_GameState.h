// The game's own state that scripts see through builtin variables: score,
// lives and health with their display settings, the cursor sprite and the
// font texture page size.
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
