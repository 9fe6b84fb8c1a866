/*
 * Connects the sequence code to the rest of the runner: one install call fills tables of function
 * pointers that the run loop, room layers, sprites and asset lookup call through, and registers
 * the readers for the two game-file chunks. Most entries point straight at sequence functions;
 * small adapters cover sprite sequences, which callers hold as plain ZrObjectBase pointers and
 * which are cast back to CSequence here. A separate reset call clears the state and leaves the
 * installed pointers in place.
 */
#include "Files/TimeLine/Sequence_Services.h"

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_JSObject.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_RValue.h"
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
#include "Files/TimeLine/Sequence_Object.h"
#include "Files/TimeLine/Sequence_Update.h"

#include <vector>

namespace
{

// Dispatch comes before the clear, because clearing first would empty the pending messages before
// their events could run.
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

// Nothing is deleted here: dropping the root only stops it keeping the sequence alive, and the
// memory is left to the collector.
void ReleaseSpriteSequence(ZrObjectBase* sequence)
{
    GC_RemoveRoot(sequence);
}

// The cast is unchecked, here and in the other sprite adapters, so the caller must pass a non-null
// object that really is a CSequence.
float SpriteSequenceSpeed(const ZrObjectBase* sequence)
{
    return static_cast<const CSequence*>(sequence)->m_playbackSpeed;
}

int32_t SpriteSequenceSpeedType(const ZrObjectBase* sequence)
{
    return static_cast<const CSequence*>(sequence)->m_playbackSpeedType;
}

// Speed and speed type are replaced together and stored as given, with no range check or
// conversion between types.
void SetSpriteSequenceSpeed(ZrObjectBase* sequence, float speed, int32_t speedType)
{
    auto* s = static_cast<CSequence*>(sequence);
    s->m_playbackSpeed = speed;
    s->m_playbackSpeedType = speedType;
}

// A new struct into slot.
ZrObjectBase* NewInfoStruct(RValue* slot)
{
    MakeStructValue(slot);
    Object_InitStruct(slot);
    return slot->obj;
}

// An array member of count structs, filled from the last one down (the
// first store sets the length); fill(i, item) fills struct i.
template <typename F> void AddStructArray(ZrObjectBase* info, const char* name, int32_t count, F&& fill)
{
    ScopedRValue array;
    array.v.arr = NewArrayObject();
    array.v.flags = 0;
    array.v.kind = KIND_ARRAY;
    // Resize creates the slots before any is filled, so each struct is built in place. With a
    // count of 3 the fill runs for 2, 1, 0, yet every item lands at its own index. A count of zero
    // or a failed Resize skips the filling, but the member is still set below.
    if (count > 0 && array.v.arr->Resize(count))
        for (int32_t i = count - 1; i >= 0; --i)
            fill(i, NewInfoStruct(&array.v.arr->items[i]));
    info->SetMemberValue(name, &array.v, 0);
}

// "messages": one struct per message text of the broadcast-message keys
// ("frame", "message"); "frame_info": one per key of the sprite-frames
// track ("frame", "image_index").
void AddSpriteSequenceInfo(const ZrObjectBase* object, ZrObjectBase* info)
{
    const auto* sequence = static_cast<const CSequence*>(object);
    struct Message
    {
        float frame;
        const char* text;
    };
    // The texts are borrowed pointers into the keys, so this list is valid only while the keys
    // are; it lasts for this call alone.
    std::vector<Message> messages;
    const CKeyFrameStore* keys = sequence->m_messageKeys;
    for (int32_t k = 0; keys != nullptr && k < keys->GetNumKeys(); ++k)
    {
        const Keyframe* key = keys->Key(k);
        const CTrackKeyBase* data = key != nullptr ? key->FirstChannel() : nullptr;
        // Only the first channel of a key is looked at, and this kind check is what makes the cast
        // to CMessageEventKey below valid.
        if (data == nullptr || data->m_keyKind != KEY_MESSAGE)
            continue;
        const auto* m = static_cast<const CMessageEventKey*>(data);
        // Each text gets its own entry with its key's time: a key at 10 with texts A and B and a
        // key at 25 with C give (10, A), (10, B), (25, C). A null text becomes an empty string, so
        // the entry is kept.
        for (int32_t i = 0; i < m->m_eventCount; ++i)
            messages.push_back({key->m_time, m->m_events[i] != nullptr ? m->m_events[i] : ""});
    }
    // Without messages the member is not added at all, so a reader must test for it.
    if (!messages.empty())
        AddStructArray(info, "messages", int32_t(messages.size()),
                       [&](int32_t i, ZrObjectBase* item)
                       {
                           item->SetMemberReal("frame", double(messages[size_t(i)].frame), 0);
                           item->SetMemberString("message", messages[size_t(i)].text, 0);
                       });
    // Only the first track is tested; a sprite-frames track further along would not be found.
    const CSequenceBaseTrack* track = sequence->m_firstTrack;
    const CKeyFrameStore* frames =
        track != nullptr && track->m_type == TRACK_SPRITE_FRAMES ? track->m_store : nullptr;
    if (frames == nullptr)
        return;
    // Unlike the messages, a frames track with no keys still yields the member, as an empty array.
    AddStructArray(info, "frame_info", frames->GetNumKeys(),
                   [&](int32_t i, ZrObjectBase* item)
                   {
                       const Keyframe* key = frames->Key(i);
                       item->SetMemberReal("frame", double(key->m_time), 0);
                       item->SetMemberInt("image_index", int32_t(SpriteFramesKey_ImageIndex(key)), 0);
                   });
}

} // namespace

// Must run before the run loop, layers, sprites or file loading use these tables. The hook
// assignments are plain overwrites.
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
    g_SpriteSequenceServices.addInfoMembers = AddSpriteSequenceInfo;

    g_AssetLookupServices.findSequence = Sequence_Find;
    g_AssetLookupServices.findAnimCurve = AnimCurve_Find;
    g_AssetLookupServices.sequenceName = Sequence_GetName;
    g_AssetLookupServices.animCurveName = AnimCurve_GetName;

    // Both chunks share one reset function, so a reset for either goes through the same
    // Sequence_FreeAll call and is not limited to that chunk's own data.
    GameFile_SetChunkReader(GameFile_Tag("SEQN"), Sequence_Load, ResetTables);
    GameFile_SetChunkReader(GameFile_Tag("ACRV"), AnimCurve_Load, ResetTables);
}

void Sequences_ResetState()
{
    // Passes false where the chunk reset passes true, so the two paths are not interchangeable.
    Sequence_FreeAll(false);
    Sequence_ResetEvents();
    Sequence_ResetDrawing();
    Sequence_ResetCounters();
}
