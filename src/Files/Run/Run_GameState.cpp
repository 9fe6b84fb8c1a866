/*
 * Holds the one game state and gives up its three caption references before the defaults return.
 */
#include "Files/Run/Run_GameState.h"

#include "Files/Code/Code_RValue.h"

GameState g_GameState;

namespace
{

void ReleaseCaption(RefString** caption)
{
    if (*caption != nullptr)
        (*caption)->Release();
    *caption = nullptr;
}

} // namespace

void GameState_Free()
{
    ReleaseCaption(&g_GameState.captionScore);
    ReleaseCaption(&g_GameState.captionLives);
    ReleaseCaption(&g_GameState.captionHealth);
    // Every caption is null by now, so overwriting the struct loses no reference.
    g_GameState = GameState{};
}

void GameState_Reset()
{
    GameState_Free();
    g_GameState.captionHealth = RefString::Make("Health: ");
}
