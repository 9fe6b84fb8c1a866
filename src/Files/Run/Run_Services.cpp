#include "Files/Run/Run_Services.h"

#include "Files/Code/Code_GCCollect.h"
#include "Files/Code/Code_InstanceLookup.h"
#include "Files/Code/Code_Instruction.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Object/Instance_Iterator.h"
#include "Files/Object/Instance_Walk.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Main.h"
#include "Files/Path/Path_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Object/Object_Lists.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Deferred.h"
#include "Files/Run/Run_Game.h"
#include "Files/Run/Run_GameState.h"
#include "Files/Run/Run_AudioHooks.h"
#include "Files/Run/Run_Main.h"
#include "Files/Run/Run_Save.h"
#include "Files/Runner/Runner_GameFile.h"
#include "Files/Runner/Runner_GameFlags.h"
#include "Files/TimeLine/TimeLine_Main.h"
#include "Platform/MemoryManager.h"

namespace
{

bool IsActive(const CInstance* instance)
{
    return (instance->m_instanceFlags & (INSTANCE_DEAD | INSTANCE_DEACTIVATED)) == 0;
}

int32_t VisitTarget(int32_t target, InstanceVisitor visit, void* user)
{
    if (target == VM_TARGET_ALL)
    {
        if (Run_Room == nullptr)
            return INSTANCE_TARGET_NO_ROOM;
        int32_t visited = 0;
        CInstance* next = nullptr;
        for (CInstance* instance = Run_Room->m_pActiveFirst; instance != nullptr; instance = next)
        {
            next = instance->m_pRoomNext;
            if (!IsActive(instance))
                continue;
            ++visited;
            if (!visit(instance, user))
                break;
        }
        return visited;
    }
    if (target >= VM_TARGET_INSTANCE_BASE)
    {
        CInstance* instance = InstanceIdMap_Find(target);
        if (instance == nullptr)
            return 0;
        if ((instance->m_instanceFlags & INSTANCE_DEAD) != 0)
            return INSTANCE_TARGET_DESTROYED;
        visit(instance, user);
        return 1;
    }
    if (target < 0 || target > VM_TARGET_OBJECT_LAST)
        return 0;
    // Object changes and activations wait for the end of the stage, so the
    // lists stay as they are while visitors run.
    int32_t visited = 0;
    InstanceIterator it;
    it.Init(target, nullptr, nullptr, false);
    for (ZrObjectBase* object = it.Current(); object != nullptr; it.Next(), object = it.Current())
    {
        CInstance* instance = CInstance::From(object);
        if (instance == nullptr || !IsActive(instance))
            continue;
        ++visited;
        if (!visit(instance, user))
            break;
    }
    return visited;
}

bool IsActiveObject(ZrObjectBase* object)
{
    const CInstance* instance = CInstance::From(object);
    return instance == nullptr || IsActive(instance);
}

const char* InstanceObjectName(ZrObjectBase* instance)
{
    const CInstance* i = CInstance::From(instance);
    if (i == nullptr)
        return nullptr;
    // By index: a destroyed instance may outlive its object.
    const CObject* object = Object_Get(i->m_objectIndex);
    return object != nullptr ? object->m_pName : nullptr;
}

int32_t InstanceId(ZrObjectBase* instance)
{
    const CInstance* i = CInstance::From(instance);
    return i != nullptr ? i->m_id : -1;
}

void HeaderRead(const uint8_t* payload, uint32_t length)
{
    Room_SetLastInstanceId(g_GameHeader.lastInstanceId);
    Room_SetLastTileId(g_GameHeader.lastTileId);
    Room_LoadOrder(payload, length);
}

void ResetTables()
{
    // Sprites, backgrounds and fonts are emptied by their chunk readers'
    // resets, which run right after this.
    Path_FreeAllOnLoad();
    TimeLine_FreeAll();
    Room_Init();
    if (g_GameFile.version2Mode && g_RunGraphics.resetCameras != nullptr)
        g_RunGraphics.resetCameras();
    Object_Init();
}

void FreeTables()
{
    Path_FreeAll();
    TimeLine_FreeAll();
}

void QuitGame()
{
    PendingRoomCommand = ROOM_COMMAND_QUIT;
}

bool GameEndPending()
{
    return PendingRoomCommand == ROOM_COMMAND_GAME_END;
}

// The walk is the runner's own small block whatever the game made: the
// game's memory may be full of the instances it walks.
void* WithWalkBegin(int32_t target, int64_t* count)
{
    const MemoryShareScope runner(MemoryShare::kRunner);
    auto* walk = new InstanceTargetWalk("a with-block's walk of its target's instances", target, nullptr, nullptr,
                                        InstanceTargetWalkWay{true, true, true});
    *count = walk->Count();
    return walk;
}

ZrObjectBase* WithWalkNext(void* walk)
{
    return static_cast<InstanceTargetWalk*>(walk)->Next();
}

void WithWalkEnd(void* walk)
{
    delete static_cast<InstanceTargetWalk*>(walk);
}

void WithWalkHeld(void* walk, void (*visit)(const void* instance, void* user), void* user)
{
    static_cast<const InstanceTargetWalk*>(walk)->ForEachHeld(visit, user);
}

} // namespace

void World_InstallServices()
{
    g_WorldServices.visitTarget = VisitTarget;
    g_WorldServices.isActive = IsActiveObject;
    g_WorldServices.instanceId = InstanceId;
    g_WorldServices.instanceObjectName = InstanceObjectName;
    g_WorldServices.objectName = Object_GetName;
    g_WorldServices.objectExists = Object_Exists;
    g_WorldServices.eventName = EventToString;
    g_WorldServices.timelineName = TimeLine_GetName;
    g_WorldServices.roomName = Room_GetName;
    g_WorldServices.quitGame = QuitGame;
    g_WorldServices.gameEndPending = GameEndPending;
    g_WorldServices.withWalkBegin = WithWalkBegin;
    g_WorldServices.withWalkNext = WithWalkNext;
    g_WorldServices.withWalkEnd = WithWalkEnd;
    g_WorldServices.withWalkHeld = WithWalkHeld;
    g_GameFileServices.headerRead = HeaderRead;
    g_GameFileServices.resetTables = ResetTables;
    g_GameFileServices.freeTables = FreeTables;
    GameFile_SetChunkReader(GameFile_Tag("OBJT"), Object_Load);
    GameFile_SetChunkReader(GameFile_Tag("ROOM"), Room_Load);
    GameFile_SetChunkReader(GameFile_Tag("TMLN"), TimeLine_Load);
    GameFile_SetChunkReader(GameFile_Tag("PATH"), Path_Load);
    // Dead instances leave their room and object lists on this thread
    // before the collector thread clears them.
    GC_InstanceRetireHook = Instance_PrepareRetire;
}

void World_ResetState()
{
    Room_Reset();
    Run_ClearCarriedInstances();
    InstanceIdMap_Clear();
    Instance_FreeSnapshots();
    ObjectLists_Free();
    Object_Shutdown();
    Instance_ForgetPrototype();
    TimeLine_FreeAll();
    Command_FreeGlobals();
    Command_InitGlobals();
    Command_ResetGameEndList();
    Run_ClearLoopCounters();
    Run_ClearDeferredQueues();
    PendingRoomCommand = ROOM_COMMAND_NONE;
    g_bSwapAfterFrame = true;
    g_bPausedByDebugger = false;
    g_bFrameTimingWait = true;
    g_bGamePreparationFailed = false;
    Run_ExtensionInit = nullptr;
    Run_ExtensionFinal = nullptr;
    Run_FrameMutex = nullptr; // the buffer layer's, installed with its builtins
    Game_ClearPendingLoad();
    // Installed while the sound system runs (Audio_Init).
    g_RunAudioHooks = RunAudioHooks{};
    // Installed by the runner's start with the graphics (room drawing, the
    // frame brackets): a world without them draws nothing.
    g_RunGraphics = RunGraphicsServices{};
    // The camera block of a save comes from the graphics too, installed with
    // them: without them a save holds no cameras, as it did before the
    // graphics started.
    g_GameSaveCameras = GameSaveCameraServices{};
    // Without a world, an instance object the collector retires has no room
    // or body to leave (and a test's bare instance object is no CInstance);
    // the services' install puts the hook back.
    GC_InstanceRetireHook = nullptr;
}
