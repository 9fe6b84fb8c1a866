// A started version-2 game for the layer tests, torn down again; the debug
// console's lines are kept.
#pragma once

#include "Files/Object/Object_TestSupport.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Game.h"
#include "Files/Run/Run_GameState.h"
#include "Files/Run/Run_Main.h"
#include "Files/Support/Support_Console.h"
#include "gamebuilder/GameFile.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace objtest
{

// A started version-2 game, torn down again.
struct LayerGame
{
    explicit LayerGame(const std::string& source, vmtest::GameOptions options = {})
        : game((ResetWorldState(), source), std::move(options))
    {
        Start();
    }
    explicit LayerGame(const gamebuilder::GameFile& model) : game((ResetWorldState(), model)) { Start(); }
    void Start()
    {
        g_pDebugLog = &console;
        GameState_Reset();
        EXPECT_TRUE(StartGame());
    }
    ~LayerGame()
    {
        EndGame();
        g_bGameRunning = false;
        PendingRoomCommand = ROOM_COMMAND_NONE;
        Room_FreeAll();
        ResetWorldState();
        GameState_Free();
        g_pDebugLog = oldDebug;
    }
    LayerGame(const LayerGame&) = delete;
    LayerGame& operator=(const LayerGame&) = delete;

    TErrStreamConsole console;
    tagIConsole* oldDebug = g_pDebugLog;
    vmtest::Game game;
};

} // namespace objtest
