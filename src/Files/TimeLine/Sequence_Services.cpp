#include "Files/TimeLine/Sequence_Services.h"

#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_VMGameData.h"
#include "Files/Room/Room_Layers_SequenceServices.h"
#include "Files/Run/Run_SequenceHooks.h"
#include "Files/Runner/Runner_GameFile.h"
#include "Files/Sprite/Sprite_SequenceServices.h"
#include "Files/Tags/Asset_Lookup.h"
#include "Files/TimeLine/Sequence_Draw.h"
#include "Files/TimeLine/Sequence_Events.h"
#include "Files/TimeLine/Sequence_Load.h"
#include "Files/TimeLine/Sequence_Manager.h"
#include "Files/TimeLine/Sequence_Update.h"

namespace
{

void DispatchSpriteMessages()
{
    Sequence_DispatchSpriteMessageEvents();
    Sequence_ClearPendingMessages();
}

// The tables a game file fills start empty.
void ResetTables()
{
    Sequence_FreeAll(true);
}

void ReleaseSpriteSequence(ZrObjectBase* sequence)
{
    GC_RemoveRoot(sequence);
}

float SpriteSequenceSpeed(const ZrObjectBase* sequence)
{
    return static_cast<const CSequence*>(sequence)->m_playbackSpeed;
}

int32_t SpriteSequenceSpeedType(const ZrObjectBase* sequence)
{
    return static_cast<const CSequence*>(sequence)->m_playbackSpeedType;
}

void SetSpriteSequenceSpeed(ZrObjectBase* sequence, float speed, int32_t speedType)
{
    auto* s = static_cast<CSequence*>(sequence);
    s->m_playbackSpeed = speed;
    s->m_playbackSpeedType = speedType;
}

} // namespace

void Sequences_InstallServices()
{
    g_RunSequenceHooks.roomEvent = CSequenceManager_PerformRoomEvent;
    g_RunSequenceHooks.update = Sequence_UpdateElements;
    g_RunSequenceHooks.dispatchSpriteMessages = DispatchSpriteMessages;
    g_RunSequenceHooks.advanceInstance = Sequence_AdvanceInstance;
    g_RunSequenceHooks.imageIndexSet = Sequence_InstanceImageIndexSet;
    g_RunSequenceHooks.addElementsToRoom = Sequence_AddElementsToRoom;

    g_LayerSequenceServices.createElement = Sequence_CreateElementInstance;
    g_LayerSequenceServices.releaseElement = Sequence_ReleaseElementInstance;
    g_LayerSequenceServices.drawElement = Sequence_DrawElement;
    g_LayerSequenceServices.advanceSprite = Sequence_AdvanceSpriteElement;
    g_LayerSequenceServices.setSpriteIndex = Sequence_SetSpriteElementIndex;

    g_SpriteSequenceServices.read = Sequence_ReadSpriteSequence;
    g_SpriteSequenceServices.release = ReleaseSpriteSequence;
    g_SpriteSequenceServices.speed = SpriteSequenceSpeed;
    g_SpriteSequenceServices.speedType = SpriteSequenceSpeedType;
    g_SpriteSequenceServices.setSpeed = SetSpriteSequenceSpeed;

    g_AssetLookupServices.findSequence = Sequence_Find;
    g_AssetLookupServices.findAnimCurve = AnimCurve_Find;
    g_AssetLookupServices.sequenceName = Sequence_GetName;
    g_AssetLookupServices.animCurveName = AnimCurve_GetName;

    GameFile_SetChunkReader(GameFile_Tag("SEQN"), Sequence_Load, ResetTables);
    GameFile_SetChunkReader(GameFile_Tag("ACRV"), AnimCurve_Load, ResetTables);
}

void Sequences_ResetState()
{
    Sequence_FreeAll(false);
    Sequence_ResetEvents();
    Sequence_ResetDrawing();
    Sequence_ResetCounters();
}
