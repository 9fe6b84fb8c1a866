#include "Files/Run/Run_Save.h"
#include "Files/Support/Support_DebugLink.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_EventContext.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_RValue.h"
#include "Files/Code/Code_VariableAccess.h"
#include "Platform/FileSystem/LoadSave.h"
#include "Files/Object/Collision_Tree.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_LayerServices.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Deferred.h"
#include "Files/Run/Run_Game.h"
#include "Files/Run/Run_GameState.h"
#include "Files/Run/Run_InputHooks.h"
#include "Files/Run/Run_Main.h"
#include "Files/Run/Run_SaveStream.h"
#include "Files/Runner/Runner_GameFile.h"
#include "Files/Runner/Runner_GameFlags.h"
#include "Files/Support/Support_Console.h"
#include "Platform/MemoryManager.h"

#include <cstdio>
#include <cstring>
#include <new>

GameSaveCameraServices g_GameSaveCameras;

namespace
{

// The longest save-area path a game save is written to.
constexpr size_t kSavePathMax = 1024;
// The virtual-key section's marker: without the input layer the section is
// written with no keys.
constexpr int32_t kVirtualKeyMarker = 852;
// A camera record: id, six matrices of 16 floats, 9 floats, the target,
// three scripts, is-2D and dirty.
constexpr int32_t kCameraFloats = 6 * 16 + 9;
constexpr int32_t kCameraIntsAfter = 6;
// Every kept-room slot takes at least its flag.
constexpr int32_t kSlotMinBytes = 4;

// The queued load: the buffer to apply (a user of it while it waits) and
// the buffer game_load made for it, freed once it has been applied.
struct PendingLoad
{
    int32_t buffer = -1;
    int32_t temporary = -1;
};
PendingLoad g_Pending;

// Rows 1 to 18 of a save: the run globals.
struct SavedGlobals
{
    int32_t formatId = 0;
    int32_t gameId = 0;
    int32_t roomIndex = -1;
    int32_t roomCommand = ROOM_COMMAND_NONE;
    int32_t transitionKind = 0;
    int32_t score = 0;
    bool showScore = false;
    bool showScoreWritten = false;
    char* captionScore = nullptr;
    int32_t lives = 0;
    bool showLives = false;
    char* captionLives = nullptr;
    double health = 0.0;
    bool showHealth = false;
    char* captionHealth = nullptr;
    int32_t cursorSprite = -1;
    int32_t stepCounter = 0;
    bool drawingEnabled = true;

    SavedGlobals() = default;
    SavedGlobals(const SavedGlobals&) = delete;
    SavedGlobals& operator=(const SavedGlobals&) = delete;
    ~SavedGlobals()
    {
        MemFree(captionScore);
        MemFree(captionLives);
        MemFree(captionHealth);
    }
};

// Everything a save holds, read and checked, waiting to replace the game.
struct LoadedGame
{
    SavedGlobals globals;
    VariableSaveRead* variables = nullptr;
    int32_t cameraBlock = -1; // position of the camera block
    int32_t lastInstanceId = 0;
    int32_t lastTileId = 0;
    TArray<CRoom*> rooms; // null for empty slots

    LoadedGame() = default;
    LoadedGame(const LoadedGame&) = delete;
    LoadedGame& operator=(const LoadedGame&) = delete;
    // Whatever was not handed over goes, without any event.
    ~LoadedGame()
    {
        Variable_DiscardSaved(variables);
        for (CRoom* room : rooms)
        {
            if (room != nullptr)
            {
                room->ClearActiveList();
                room->ClearDeactivatedList();
                delete room;
            }
        }
    }
};

const char* CaptionText(const RefString* caption)
{
    return caption != nullptr ? caption->Text() : "";
}

void ReplaceCaption(RefString** caption, const char* text)
{
    if (*caption != nullptr)
        (*caption)->Release();
    *caption = RefString::Make(text != nullptr ? text : "");
}

bool BuffersReady()
{
    if (g_GameSaveBuffers.get != nullptr)
        return true;
    g_pMainLog->Output("ERROR: game saves are not available: the buffer layer did not start\n");
    return false;
}

// --- Writing ---

// A save cannot hold a physics world: refused before anything is written.
void RefusePhysicsRooms()
{
    for (int32_t i = 0; i < Run_KeptRoomCount(); ++i)
    {
        const CRoom* room = Run_KeptRoom(i);
        if (room != nullptr && room->m_bPhysicsWorldEnabled)
            RuntimeError("ERROR: game_save unavailable for rooms using physics");
    }
}

void WriteGlobals(SaveWriter& out)
{
    const GameState& g = g_GameState;
    out.S32(GAME_SAVE_FORMAT_ID);
    out.S32(g_GameHeader.gameId);
    out.S32(CurrentEventContext.roomIndex);
    out.S32(PendingRoomCommand);
    out.S32(g_RunGlobals.transitionKind);
    out.S32(g.score);
    out.Bool(g.showScore);
    out.Bool(g.showScoreWritten);
    out.String(CaptionText(g.captionScore));
    out.S32(g.lives);
    out.Bool(g.showLives);
    out.String(CaptionText(g.captionLives));
    out.F64(g.health);
    out.Bool(g.showHealth);
    out.String(CaptionText(g.captionHealth));
    out.S32(g.cursorSprite);
    out.S32(g_RunGlobals.stepCounter);
    out.Bool(g_RunGlobals.drawingEnabled);
}

// The whole save at the buffer's position; false when a write failed.
bool WriteSave(IBuffer* buffer)
{
    SaveWriter out(buffer);
    WriteGlobals(out);
    Variable_SaveAll(buffer);
    if (g_GameSaveCameras.save != nullptr)
        g_GameSaveCameras.save(buffer);
    else
        out.S32(0); // no camera manager, no cameras
    const int32_t slots = Run_KeptRoomCount();
    out.S32(slots);
    out.S32(g_RoomLastInstanceId);
    out.S32(g_RoomLastTileId);
    for (int32_t i = 0; i < slots; ++i)
    {
        CRoom* room = Run_KeptRoom(i);
        out.Bool(room != nullptr);
        if (room != nullptr)
            room->Serialise(out);
    }
    if (g_RunInputHooks.saveState != nullptr)
    {
        g_RunInputHooks.saveState(buffer);
    }
    else
    {
        out.S32(kVirtualKeyMarker);
        out.S32(0);
    }
    if (Debug_MessagesWanted())
        Debug_AddMessage(DEBUG_MESSAGE_STATE, "%s", "Save game");
    return out.Ok();
}

// A save of the running game in a new stream (destroyed by the caller);
// null when it could not be written.
IBuffer* WriteSaveStream(IBuffer* target)
{
    RefusePhysicsRooms();
    IBuffer* stream = g_GameSaveBuffers.createStream(target);
    if (stream == nullptr)
        return nullptr;
    bool ok = false;
    try
    {
        ok = WriteSave(stream);
    }
    catch (...)
    {
        g_GameSaveBuffers.destroy(stream);
        throw;
    }
    if (!ok)
    {
        g_GameSaveBuffers.destroy(stream);
        return nullptr;
    }
    return stream;
}

// --- Reading ---

bool ReadGlobals(SaveReader& in, SavedGlobals* g)
{
    if (!in.S32(&g->formatId))
        return in.Fail("the data holds no game save");
    if (g->formatId != GAME_SAVE_FORMAT_ID)
        return in.Fail("the data holds no game save (its first value is %d, not %d)", g->formatId,
                       GAME_SAVE_FORMAT_ID);
    if (!(in.S32(&g->gameId) && in.S32(&g->roomIndex) && in.S32(&g->roomCommand) &&
          in.S32(&g->transitionKind) && in.S32(&g->score) && in.Bool(&g->showScore) &&
          in.Bool(&g->showScoreWritten) && in.String(&g->captionScore) && in.S32(&g->lives) &&
          in.Bool(&g->showLives) && in.String(&g->captionLives) && in.F64(&g->health) &&
          in.Bool(&g->showHealth) && in.String(&g->captionHealth) && in.S32(&g->cursorSprite) &&
          in.S32(&g->stepCounter) && in.Bool(&g->drawingEnabled)))
        return false;
    if (g->gameId != g_GameHeader.gameId)
        return in.Fail("the save belongs to another game (game id %d, this game's is %d)", g->gameId,
                       g_GameHeader.gameId);
    if (g->roomIndex < -1 || g->roomIndex >= Room_Number())
        return in.Fail("the save's room %d is not a room of this game", g->roomIndex);
    const int32_t c = g->roomCommand;
    const bool known = c == ROOM_COMMAND_NONE || c == ROOM_COMMAND_GAME_END || c == ROOM_COMMAND_RESTART ||
                       c == ROOM_COMMAND_QUIT || (c >= 0 && c < Room_Number());
    if (!known)
        return in.Fail("the save's room command %d is not one of this game", c);
    return true;
}

// Reads past a camera block when no camera manager can take it.
bool SkipCameras(SaveReader& in)
{
    int32_t slots = 0;
    if (!in.Count(&slots, kSlotMinBytes, "camera slots"))
        return false;
    for (int32_t i = 0; i < slots; ++i)
    {
        bool present = false;
        if (!in.Bool(&present))
            return false;
        if (!present)
            continue;
        int32_t word = 0;
        float value = 0.0f;
        if (!in.S32(&word))
            return false;
        for (int32_t k = 0; k < kCameraFloats; ++k)
        {
            if (!in.F32(&value))
                return false;
        }
        for (int32_t k = 0; k < kCameraIntsAfter; ++k)
        {
            if (!in.S32(&word))
                return false;
        }
    }
    return true;
}

bool ReadRooms(SaveReader& in, LoadedGame* game)
{
    int32_t roomCount = 0;
    if (!in.Count(&roomCount, kSlotMinBytes, "kept-room slots") || !in.S32(&game->lastInstanceId) ||
        !in.S32(&game->lastTileId))
        return false;
    if (!game->rooms.Resize(roomCount))
        return in.Fail("no memory for %d kept rooms", roomCount);
    for (int32_t i = 0; i < roomCount; ++i)
    {
        int32_t flag = 0;
        if (!in.S32(&flag))
            return false;
        if (flag == 0)
            continue;
        if (flag != 1)
            return in.Fail("kept-room slot %d is marked %d", i, flag);
        auto* room = new CRoom();
        room->m_bPendingLoad = true;
        game->rooms[i] = room;
        // Read into the room alone: nothing of the running game sees its
        // instances until the whole save has been read.
        if (!room->Deserialise(in, false))
            return false;
    }
    if (game->globals.roomIndex >= 0 &&
        (game->globals.roomIndex >= roomCount || game->rooms[game->globals.roomIndex] == nullptr))
        return in.Fail("the save's running room %d is not among its kept rooms", game->globals.roomIndex);
    return true;
}

// Reads and checks every section up to the virtual keys; nothing of the
// running game changes.
bool ReadSave(SaveReader& in, LoadedGame* game)
{
    if (!ReadGlobals(in, &game->globals))
        return false;
    game->variables = Variable_ReadSaved(in.Buffer());
    if (game->variables == nullptr)
        return in.Fail("Save game format has changed (its global variables do not match this game)");
    game->cameraBlock = in.Position();
    if (g_GameSaveCameras.check != nullptr)
    {
        if (!g_GameSaveCameras.check(in.Buffer()))
            return in.Fail("its camera block is damaged");
    }
    else if (!SkipCameras(in))
    {
        return false;
    }
    return ReadRooms(in, game);
}

void ApplyGlobals(const SavedGlobals& s)
{
    GameState& g = g_GameState;
    CurrentEventContext.roomIndex = s.roomIndex;
    PendingRoomCommand = s.roomCommand;
    g_RunGlobals.transitionKind = s.transitionKind;
    g.score = s.score;
    g.showScore = s.showScore;
    g.showScoreWritten = s.showScoreWritten;
    ReplaceCaption(&g.captionScore, s.captionScore);
    g.lives = s.lives;
    g.showLives = s.showLives;
    ReplaceCaption(&g.captionLives, s.captionLives);
    g.health = s.health;
    g.showHealth = s.showHealth;
    ReplaceCaption(&g.captionHealth, s.captionHealth);
    g.cursorSprite = s.cursorSprite;
    g_RunGlobals.stepCounter = s.stepCounter;
    g_RunGlobals.drawingEnabled = s.drawingEnabled;
}

// The running room's instances take their places in the object lists, the
// id map and their layers; what was queued or dead when the game was saved
// is queued again.
void EnterRunningRoom(CRoom* room)
{
    for (CInstance* instance = room->m_pActiveFirst; instance != nullptr; instance = instance->m_pRoomNext)
    {
        const uint32_t flags = instance->m_instanceFlags;
        if ((flags & INSTANCE_DEACTIVATED) == 0 && instance->m_pObject != nullptr)
            instance->m_pObject->AddInstance(instance);
        else if ((flags & INSTANCE_DEACTIVATED) != 0)
            Run_QueueActivation(instance); // deactivated in the step that saved
        if ((flags & INSTANCE_DEAD) != 0)
            ++g_InstancesDeadCount;
        InstanceIdMap_Insert(instance);
        g_RoomLayerServices.addInstance(room, instance);
        instance->m_instanceFlags &= ~INSTANCE_IN_TREE;
        Collision_AddCreatedInstance(instance);
    }
    for (CInstance* instance = room->m_pDeactivatedFirst; instance != nullptr;
         instance = instance->m_pRoomNext)
    {
        const uint32_t flags = instance->m_instanceFlags;
        if ((flags & INSTANCE_DEACTIVATED) == 0)
            Run_QueueActivation(instance); // reactivated in the step that saved
        if ((flags & INSTANCE_DEAD) != 0)
            ++g_InstancesDeadCount;
        InstanceIdMap_Insert(instance);
        g_RoomLayerServices.addInstance(room, instance);
    }
    Collision_RebuildTree(true);
    room->m_bActiveListDirty = true;
    room->m_bDeactivatedListDirty = true;
}

// The running game becomes the save: nothing here can fail.
void Swap(LoadedGame* game, IBuffer* save)
{
    ApplyGlobals(game->globals);
    Variable_ApplySaved(game->variables);
    game->variables = nullptr;
    if (g_GameSaveCameras.load != nullptr)
    {
        g_GameSaveBuffers.seek(save, game->cameraBlock);
        g_GameSaveCameras.load(save);
    }
    if (Run_Room != nullptr)
    {
        Run_Room->ClearActiveList();
        Run_Room->ClearDeactivatedList();
    }
    Object_ClearInstanceLists();
    InstanceIdMap_ReleaseAll();
    Room_SetLastInstanceId(game->lastInstanceId);
    Room_SetLastTileId(game->lastTileId);
    for (CRoom* room : game->rooms)
    {
        if (room != nullptr)
            room->m_bPendingLoad = false;
    }
    Run_ReplaceKeptRooms(std::move(game->rooms));
    // The tree and the dead of the room that ran go with it.
    Collision_ResetTree();
    g_InstancesDeadCount = 0;
    Run_Room = Run_KeptRoom(CurrentEventContext.roomIndex);
    if (Run_Room != nullptr)
        EnterRunningRoom(Run_Room);
    // The window takes the size the running room needs.
    if (g_RunGraphics.roomWindowSize != nullptr)
        g_RunGraphics.roomWindowSize();
}

constexpr const char* kNoMemoryToRead = "no memory to read the save";

// Reads the whole save into game; nothing of the running game changes but
// the virtual keys, which come last and are taken whole or not at all, so
// they are the last check before the game is replaced. False, with the
// reason in in, when the save cannot be taken.
bool ReadWhole(SaveReader& in, IBuffer* view, LoadedGame* game)
{
    if (!ReadSave(in, game))
        return false;
    if (g_RunInputHooks.loadState != nullptr && !g_RunInputHooks.loadState(view))
        return in.Fail("its virtual-key section is damaged or cut short");
    return true;
}

// The load is the game's request: what reading the save takes is the
// game's memory (it leaves the runner's cushion), and a save that cannot be
// read for want of it fails the load with its line in the log, the game
// going on as it was, as a damaged one does. Only the replacement itself
// is the runner's work.
bool ApplySave(IBuffer* buffer)
{
    IBuffer* view = nullptr;
    const uint64_t failuresBefore = MemoryManager::Failures();
    const char* failure = kNoMemoryToRead;
    char raised[256];
    bool ok = false;
    {
        LoadedGame game;
        try
        {
            const MemoryShareScope request(MemoryShare::kGame);
            view = g_GameSaveBuffers.openView(buffer);
            if (view != nullptr)
            {
                SaveReader in(view);
                ok = ReadWhole(in, view, &game);
                if (!ok)
                    g_pMainLog->Output("ERROR: Game load failed, %s; the game goes on as it was\n",
                                       in.Error());
                failure = nullptr;
            }
        }
        catch (const ZrTXSException& e)
        {
            // Raised for want of memory (or by a reader): the save's rooms
            // and values read so far go with game.
            ok = false;
            snprintf(raised, sizeof raised, "%s", e.Message());
            raised[strcspn(raised, "\n")] = '\0';
            failure = MemoryManager::Failures() != failuresBefore ? kNoMemoryToRead : raised;
        }
        catch (const std::bad_alloc&)
        {
            ok = false;
            failure = kNoMemoryToRead;
        }
        if (ok)
            Swap(&game, view);
    }
    // A failure's report is over once the load failed into itself: the
    // margin is others' again and the reserve is taken back, as at a catch.
    if (MemoryManager::Failures() != failuresBefore)
        MemoryManager::RestoreReserve(false);
    if (failure != nullptr)
        g_pMainLog->Output("ERROR: Game load failed, %s; the game goes on as it was\n", failure);
    if (view != nullptr)
        g_GameSaveBuffers.destroy(view);
    return ok;
}

void ReleasePending()
{
    if (g_Pending.buffer >= 0 && g_GameSaveBuffers.removeUser != nullptr &&
        g_GameSaveBuffers.get(g_Pending.buffer) != nullptr)
        g_GameSaveBuffers.removeUser(g_Pending.buffer);
    g_Pending.buffer = -1;
}

void Queue(int32_t index)
{
    ReleasePending();
    g_GameSaveBuffers.addUser(index);
    g_Pending.buffer = index;
    if (Debug_MessagesWanted())
        Debug_AddMessage(DEBUG_MESSAGE_STATE, "%s", "Load game");
}

} // namespace

bool Game_SaveToBuffer(int32_t bufferIndex)
{
    if (!BuffersReady())
        return false;
    IBuffer* target = g_GameSaveBuffers.get(bufferIndex);
    if (target == nullptr)
        return false;
    // Written whole first, so that a buffer too small for it keeps what it
    // held instead of taking part of a save.
    IBuffer* stream = WriteSaveStream(target);
    if (stream == nullptr)
    {
        g_pMainLog->Output("ERROR: game_save_buffer: the save could not be written\n");
        return false;
    }
    const bool placed = g_GameSaveBuffers.place(target, stream);
    int32_t length = 0;
    g_GameSaveBuffers.bytes(stream, &length);
    g_GameSaveBuffers.destroy(stream);
    if (!placed)
        g_pMainLog->Output(
            "ERROR: game_save_buffer: buffer %d cannot hold the save (%d bytes) from its position; "
            "nothing was written\n",
            bufferIndex, length);
    return placed;
}

void Game_SaveToFile(const char* name)
{
    if (!BuffersReady())
        return;
    char path[kSavePathMax];
    if (name == nullptr || LoadSave_MapSavePath(path, sizeof path, 0, name) != 0)
    {
        g_pMainLog->Output("ERROR: game_save: no save-area file for the name %.200s\n",
                           name != nullptr ? name : "(null)");
        return;
    }
    IBuffer* stream = WriteSaveStream(nullptr);
    if (stream == nullptr)
    {
        g_pMainLog->Output("ERROR: game_save: the save could not be written\n");
        return;
    }
    int32_t length = 0;
    const uint8_t* bytes = g_GameSaveBuffers.bytes(stream, &length);
    // The file is replaced only once the new one is complete.
    LoadSave_WriteFile(name, bytes, size_t(length));
    g_GameSaveBuffers.destroy(stream);
}

bool Game_QueueLoadBuffer(int32_t bufferIndex)
{
    if (!BuffersReady())
        return false;
    if (g_Pending.temporary >= 0)
    {
        g_pMainLog->Output("WARNING: Load game being ignored due to load game already queued\n");
        return false;
    }
    if (g_GameSaveBuffers.get(bufferIndex) == nullptr)
    {
        g_pMainLog->Output("WARNING: No buffer available for %d\n", bufferIndex);
        return false;
    }
    Queue(bufferIndex);
    return true;
}

void Game_QueueLoadFile(const char* name)
{
    if (!BuffersReady())
        return;
    if (name == nullptr)
    {
        g_pMainLog->Output("WARNING: Game load failed, null filename passed\n");
        return;
    }
    char path[kLoadSavePathMax] = "";
    if (!(LoadSave_SaveFileExists(name) && LoadSave_MapSavePath(path, sizeof path, 0, name) == 0) &&
        !(LoadSave_BundleFileExists(name) && LoadSave_MapBundlePath(path, sizeof path, 0, name) == 0))
        path[0] = '\0';
    int64_t size = 0;
    uint8_t* bytes = path[0] != '\0' ? LoadSave_ReadFile(path, &size) : nullptr;
    if (bytes == nullptr)
    {
        g_pMainLog->Output("WARNING: Game load failed, %s not found\n", path);
        return;
    }
    if (size > INT32_MAX - 4096)
    {
        MemFree(bytes);
        g_pMainLog->Output("WARNING: Game load failed, %s is too large for a buffer\n", path);
        return;
    }
    const int32_t index = g_GameSaveBuffers.adopt(bytes, int32_t(size));
    if (g_Pending.temporary >= 0)
    {
        g_pMainLog->Output("WARNING: Load game being ignored due to load game already queued\n");
        if (index >= 0)
            g_GameSaveBuffers.release(index);
        return;
    }
    if (index < 0 || g_GameSaveBuffers.get(index) == nullptr)
    {
        g_pMainLog->Output("WARNING: No buffer available for %d\n", index);
        return;
    }
    Queue(index);
    g_Pending.temporary = index;
}

bool Command_ApplyLoadGame()
{
    if (g_Pending.buffer < 0)
        return false;
    // Taken off the queue first: a load that an event queues while this one
    // is applied waits for the next step.
    const PendingLoad taken = g_Pending;
    g_Pending = PendingLoad{};
    IBuffer* buffer = g_GameSaveBuffers.get(taken.buffer);
    const bool applied = buffer != nullptr && ApplySave(buffer);
    if (buffer != nullptr)
        g_GameSaveBuffers.removeUser(taken.buffer);
    if (taken.temporary >= 0)
        g_GameSaveBuffers.release(taken.temporary);
    return applied;
}

void Game_ClearPendingLoad()
{
    ReleasePending();
    if (g_Pending.temporary >= 0 && g_GameSaveBuffers.release != nullptr)
        g_GameSaveBuffers.release(g_Pending.temporary);
    g_Pending = PendingLoad{};
}
