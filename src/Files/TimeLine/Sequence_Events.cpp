// Collecting and dispatching broadcast messages and moments, and running the
// event members of sequences.
#include "Files/TimeLine/Sequence_Events.h"

#include "Files/Code/Code_Door.h"
#include "Files/Code/Code_EventContext.h"
#include "Files/Code/Code_EventContextMap.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_GCHeld.h"
#include "Files/Code/Code_JSCall.h"
#include "Files/Code/Code_ScriptRef.h"
#include "Files/Code/Code_Walk.h"
#include "Files/Code/Code_Services.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Object/Object_Event.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Run/Run_Step.h"
#include "Files/Runner/Runner_AsyncEvents.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/TimeLine/Sequence_Manager.h"

#include <cmath>
#include <string>
#include <vector>

namespace
{

// This type and subtype pair selects the Broadcast Message listeners in DispatchList;
// RoomEventMember maps the same pair to "event_broadcast_message", so the room's sequences and its
// instances are both told of one message.
constexpr int32_t kEventOther = 7;
constexpr int32_t kBroadcastMessage = 76;

// One message key waiting for DispatchList. It names no sequence instance, just an id that is
// passed on to the listeners.
struct MessageRecord
{
    Keyframe* key;
    // An element id, or the ownerId given for a sprite's sequence; it reaches the listeners as
    // "element_id".
    int32_t id;
};
// One moment key waiting for Sequence_RunPendingMoments, with the sequence instance that becomes
// self in the call.
struct MomentRecord
{
    Keyframe* key;
    CSequenceInstance* instance;
};

// Records wait from the heads' moves to their dispatch, and each dispatch
// runs game code (a listener, a moment) before the next record's turn: a
// moment may destroy another record's sequence instance, replace the keys
// of a game-made sequence and let a collection run. So a pending list keeps
// what its records name (the keys and the instances) from the collector
// until it is emptied: a record whose instance went still runs, with that
// instance as self, as a record met before its instance went would; none
// reads what was freed.
template <typename Record> class PendingList
{
public:
    int32_t Count() const { return m_records.Count(); }
    const Record& operator[](int32_t i) const { return m_records[i]; }
    void Add(const Record& record, ZrObjectBase* key, ZrObjectBase* instance)
    {
        // A record whose objects find no room is dropped whole.
        const int32_t held = m_held.Count();
        ZrObjectBase* const both[2] = {key, instance};
        // The objects are held before the record is stored, so a stored record has its key held
        // already. If either step fails, Truncate takes the held list back to its earlier length
        // and nothing of the record stays behind. Message records pass a null instance, so one
        // object is held for them and two for a moment.
        if (!m_held.Append(both, instance != nullptr ? 2 : 1) || m_records.Add(record) == nullptr)
            m_held.Truncate(held);
    }
    // Records and holds go together: a record left without its hold could name a key that the
    // collector has freed.
    void Clear()
    {
        m_records.Clear();
        m_held.Clear();
    }
    void Free()
    {
        Clear();
        m_records.Free();
        m_held.Free();
    }

private:
    TArray<Record> m_records;
    GCHeldObjects m_held;
};

// The collecting functions fill these lists while the heads move, and the dispatching functions
// read them later. Dispatching does not empty a list: Sequence_ClearPendingLists clears the first
// two and Sequence_ClearPendingMessages the third, and without that clear a second dispatch would
// run the same records again.
PendingList<MessageRecord> g_messages;
PendingList<MomentRecord> g_moments;
PendingList<MessageRecord> g_spriteMessages;

// Appends every key of the ranges the head passed, in the order met.
template <typename F> void CollectPassed(const CKeyFrameStore* store, int32_t loopMode, bool wrapped, float rate,
                                         float length, float from, float to, float direction, F&& append)
{
    int32_t first[2], last[2];
    // The search takes the reciprocal of the rate, that is game steps per sequence frame: a rate
    // of 0.5 is passed as 2. Both callers make the rate absolute first and put its sign into the
    // direction.
    if (!store->FindKeysInRange(loopMode, first, last, true, wrapped, 1.0f / rate, length, from, to, direction))
        return;
    KeyRanges_Visit(store, first, last, append);
}

// Turns the instance's speed and head movement into a range search and hands the passed keys to
// append. The function pointer decides which pending list receives them, and id is carried through
// for it untouched.
void CollectForInstance(CSequenceInstance* instance, CSequence* sequence, const CKeyFrameStore* store,
                        double frameRate, void (*append)(Keyframe*, CSequenceInstance*, int32_t), int32_t id)
{
    if (instance == nullptr || sequence == nullptr || store == nullptr || store->GetNumKeys() == 0)
        return;
    // Type 0 counts sequence frames per second: a speed of 30 at 60 game frames per second gives
    // 0.5 frames per step. Otherwise the speed is per step already and is used as it stands.
    float rate = sequence->m_playbackSpeedType == 0 ? float(double(sequence->m_playbackSpeed) / frameRate)
                                                    : sequence->m_playbackSpeed;
    // A scale of 0 counts as no scale and leaves the rate alone.
    if (instance->m_speedScale != 0.0f)
        rate *= instance->m_speedScale;
    float direction = instance->m_headDirection;
    // The sign of the rate moves into the direction: a rate of -0.5 with direction 1 becomes 0.5
    // with direction -1, and a head already running backwards is turned forwards.
    if (rate < 0.0f)
        direction = -direction;
    rate = std::fabs(rate);
    CollectPassed(store, sequence->m_loopMode, instance->m_wrapped, rate, sequence->m_length,
                  instance->m_prevHeadPosition, instance->m_headPosition, direction,
                  [&](Keyframe* key) { append(key, instance, id); });
}

// A method member called with self, its bound self reset first; anything
// else is ignored.
void CallMember(RValue* member, ZrObjectBase* self)
{
    // Callers pass the result of FindMemberByName unchecked, so this test is what makes event
    // members optional: a missing member, a number or an object that is no method ends here
    // quietly.
    if (member == nullptr || RValue_Kind(member) != KIND_OBJECT || member->obj == nullptr ||
        member->obj->m_kind != OBJECT_KIND_SCRIPTREF)
        return;
    auto* method = static_cast<CScriptRef*>(member->obj);
    // The reset is written into the method object itself, so it outlasts this call and holds
    // wherever else the same method value is used.
    RValue_Free(&method->m_boundSelf);
    RValue_SetReal(&method->m_boundSelf, 0.0);
    // The call works on its own copy: the member may be replaced meanwhile.
    ScopedRValue callee;
    RValue_Copy(&callee.v, member);
    ScopedRValue result;
    // A sequence's event or moment is one of the frame loop's events.
    const CodeDoorIfRunnerClosed openIfRunnerClosed;
    JS_CallValue(self, &result.v, &callee.v, 0, nullptr);
}

// Gives the member name for a room event, or null for a pair that sequences have no member for;
// the callers stop on null. CSequenceManager_PerformInstanceEvent uses it too, for the step names.
const char* RoomEventMember(int32_t type, int32_t subtype)
{
    if (type == 3)
    {
        switch (subtype)
        {
        case 0:
            return "event_step";
        case 1:
            return "event_step_begin";
        case 2:
            return "event_step_end";
        default:
            return nullptr;
        }
    }
    if (type == kEventOther && subtype == kBroadcastMessage)
        return "event_broadcast_message";
    if (type == kEventOther && subtype == 75)
        return "event_async_system";
    return nullptr;
}

void DispatchList(PendingList<MessageRecord>& list, const char* eventType)
{
    // Records added while the events run are dispatched too.
    for (int32_t i = 0; i < list.Count(); ++i)
    {
        // Taken by value, because an event may add records and the list's storage may move under a
        // reference.
        const MessageRecord record = list[i];
        // The first channel alone is looked at, and its kind is checked before the cast below.
        const auto* data = record.key != nullptr ? record.key->FirstChannel() : nullptr;
        if (data == nullptr || data->m_keyKind != KEY_MESSAGE)
            continue;
        // The texts are copied first: the events may replace the key's messages.
        const auto* messages = static_cast<const CMessageEventKey*>(data);
        std::vector<std::string> texts;
        // A null text becomes an empty string, so it is still sent as a message of its own.
        for (int32_t m = 0; m < messages->m_eventCount; ++m)
            texts.emplace_back(messages->m_events[m] != nullptr ? messages->m_events[m] : "");
        for (const std::string& text : texts)
        {
            // Every text gets its own map of three entries: "event_type" and "message" hold text,
            // "element_id" holds the number. A key with two texts therefore runs the listeners
            // twice.
            const int32_t map = g_DataServices.mapCreateWith(3, "event_type", 0.0, eventType, "element_id",
                                                             double(record.id), static_cast<const char*>(nullptr),
                                                             "message", 0.0, text.c_str());
            // Must stay in scope over both calls below, since the sequences' members and the
            // instances' events read the same map.
            const EventDataMapScope eventData(map);
            // Sequences hear the message before the instances do.
            CSequenceManager_PerformRoomEvent(Run_Room, kEventOther, kBroadcastMessage);
            // All instances of this walk are tested against one serial number. The counter moves
            // on at once, so the next text, or a dispatch started from inside an event, gets a
            // different one.
            const int64_t stamp = g_DispatchSerial++;
            ForEachListed(kEventOther, kBroadcastMessage,
                          [&](CInstance* instance)
                          {
                              if (!Dispatch_Skips(instance, stamp))
                                  PerformEventInstance(instance, instance, kEventOther, kBroadcastMessage);
                          });
        }
    }
}

} // namespace

// --- Collecting ---

void CSequenceInstance_CollectMessageEvents(CSequenceInstance* instance, CSequence* sequence, int32_t elementId,
                                            double frameRate)
{
    // A null sequence yields a null store, which CollectForInstance turns away, so no check is
    // needed here.
    CollectForInstance(
        instance, sequence, sequence != nullptr ? sequence->m_messageKeys : nullptr, frameRate,
        [](Keyframe* key, CSequenceInstance*, int32_t id) {
            g_messages.Add(MessageRecord{key, id}, key, nullptr);
        },
        elementId);
}

void CSequenceInstance_RunMomentEvents(CSequenceInstance* instance, CSequence* sequence, double frameRate)
{
    // The owner is held along with the key, because it must still exist as self when the moment
    // runs. The id is not used for moments, hence the 0.
    CollectForInstance(
        instance, sequence, sequence != nullptr ? sequence->m_momentKeys : nullptr, frameRate,
        [](Keyframe* key, CSequenceInstance* owner, int32_t) {
            g_moments.Add(MomentRecord{key, owner}, key, owner);
        },
        0);
}

// The counterpart of CollectForInstance for a sprite's sequence, which has no instance of its own:
// speed scale, direction and both positions come from the caller, and the movement is always
// searched as not wrapped.
void CSequence_CollectMessageEvents(CSequence* sequence, int32_t ownerId, double frameRate, float speedScale,
                                    float direction, float previous, float position)
{
    if (sequence == nullptr || sequence->m_messageKeys->GetNumKeys() == 0)
        return;
    float rate = sequence->m_playbackSpeedType == 0 ? float(double(sequence->m_playbackSpeed) / frameRate)
                                                    : sequence->m_playbackSpeed;
    if (speedScale != 0.0f)
        rate *= speedScale;
    if (rate < 0.0f)
        direction = -direction;
    rate = std::fabs(rate);
    CollectPassed(sequence->m_messageKeys, sequence->m_loopMode, false, rate, sequence->m_length, previous,
                  position, direction,
                  [&](Keyframe* key) {
                      g_spriteMessages.Add(MessageRecord{key, ownerId}, key, nullptr);
                  });
}

float Sequence_SpriteRatio(const CSequence* spriteSequence, const CSequence* playing, double frameRate)
{
    // A standing sequence would make the divisions below divide by zero.
    if (playing->m_playbackSpeed == 0.0f)
        return 1.0f;
    // With the sprite at 15 frames per second and the playing sequence at 30, half a sprite frame
    // passes per sequence frame; the frame rate cancels out.
    if (spriteSequence->m_playbackSpeedType == 0)
        return spriteSequence->m_playbackSpeed / playing->m_playbackSpeed;
    // Here the sprite's speed is per game frame: at 60 game frames per second, a playing speed of
    // 30 and a sprite speed of 0.25, the result is 60 / 30 * 0.25 = 0.5.
    return float(frameRate / double(playing->m_playbackSpeed) * double(spriteSequence->m_playbackSpeed));
}

float Sequence_WrapSpriteTime(const CSequence* spriteSequence, float t)
{
    const float length = spriteSequence->m_length;
    switch (spriteSequence->m_loopMode)
    {
    case SEQUENCE_PINGPONG:
        if (t < 0.0f || t >= length)
        {
            // The count of whole lengths tells the direction: odd runs back, even runs forward.
            // With length 10, 13 gives one length and a rest of 3, so 7; 23 gives two lengths, so
            // 3; and -3 is mirrored to 3. A length of 0 counts no lengths, which avoids the
            // division.
            const float a = std::fabs(t);
            const double lengths = length > 0.0f ? std::trunc(double(a) / double(length)) : 0.0;
            t = Sequence_PositiveMod(a, length);
            if (std::isfinite(lengths) && std::fmod(lengths, 2.0) == 1.0)
                t = length - t;
        }
        return t;
    case SEQUENCE_LOOP:
        if (t < 0.0f || t >= length)
            t = Sequence_PositiveMod(t, length);
        return t;
    case SEQUENCE_PLAY_ONCE:
        return t < 0.0f ? 0.0f : (t > length ? length : t);
    default:
        return t;
    }
}

float Sequence_OffsetInKey(const CKeyFrameStore* store, const Keyframe* key, float head, float length)
{
    // A head before the key counts as standing on its start, so the offset is not negative there.
    float t = head > key->m_time ? head : key->m_time;
    float span = key->m_length;
    if (key->m_stretch)
    {
        // The end for the last key, which has no next key to stretch to.
        float end = length;
        for (int32_t i = 0; i + 1 < store->GetNumKeys(); ++i)
        {
            if (store->Key(i) == key)
            {
                end = store->Key(i + 1)->m_time;
                break;
            }
        }
        // A key at 10 with the next one at 20 spans 20 - 10 - 1 = 9: a head at 12 gives 2, and one
        // at 19.5 is held at 9.
        span = end - key->m_time - 1.0f;
    }
    if (t < key->m_time + span)
        return t - key->m_time;
    return span;
}

CSprite* Sequence_GraphicKeySprite(const Keyframe* key, int32_t* index)
{
    const CTrackKeyBase* data = key != nullptr ? key->FirstChannel() : nullptr;
    // On this return the index is left unwritten. Past it the index is written even when the
    // sprite does not exist and null is returned.
    if (data == nullptr || data->m_keyKind != TRACK_GRAPHIC)
        return nullptr;
    *index = static_cast<const CGraphicTrackKey*>(data)->m_spriteIndex;
    return Sprite_Exists(*index) ? Sprite_Get(*index) : nullptr;
}

// Maps the head's old and new positions in the playing sequence to positions in the sprite's own
// sequence, then collects the message keys between them into the sprite-message list.
void Sequence_CollectGraphicSpriteMessages(TrackEvalNode* node, int32_t elementId, CSequenceInstance* instance,
                                           CSequence* playing, CSprite* sprite, CKeyFrameStore* store,
                                           double frameRate, float head, float previousHead, float direction)
{
    (void)instance;
    auto* own = static_cast<CSequence*>(sprite->m_pSequence);
    if (own == nullptr || (node->m_setFlags & NODE_SET_IMAGE_INDEX) != 0 || store == nullptr ||
        store->GetNumKeys() == 0 || sprite->m_frameCount < 2)
        return;
    // The key under the new head serves for both positions. If the head has just entered it, with
    // the key at 10 and the head going from 9 to 11, OffsetInKey gives 0 for the old position and
    // 1 for the new.
    const Keyframe* key = Sequence_KeyAtHead(store, head, playing->m_length);
    if (key == nullptr)
        return;
    const float ratio = Sequence_SpriteRatio(own, playing, frameRate);
    // The previous position is mapped the same way, so that the range is one
    // of the sprite's sequence.
    auto position = [&](float h)
    {
        float t = Sequence_OffsetInKey(store, key, h, playing->m_length) * ratio;
        if ((node->m_setFlags & NODE_SET_IMAGE_SPEED) != 0 && node->m_speedFramePosition >= 0.0f)
            t = ratio * node->m_speedFramePosition;
        return Sequence_WrapSpriteTime(own, t);
    };
    const float t = position(head);
    const float previous = position(previousHead);
    if (own->m_firstTrack != nullptr && own->m_firstTrack->m_type == TRACK_SPRITE_FRAMES)
        CSequence_CollectMessageEvents(own, elementId, frameRate, 1.0f, direction, previous, t);
}

// --- Dispatching ---

void Sequence_ClearPendingLists()
{
    // Sprite messages are left alone here; they have their own clear.
    g_messages.Clear();
    g_moments.Clear();
}

void Sequence_DispatchMessageEvents()
{
    DispatchList(g_messages, "sequence event");
}

void Sequence_DispatchSpriteMessageEvents()
{
    DispatchList(g_spriteMessages, "sprite event");
}

void Sequence_RunPendingMoments()
{
    for (int32_t i = 0; i < g_moments.Count(); ++i)
    {
        // Copied for the same reason as in DispatchList: the moment's code may make the list grow.
        const MomentRecord record = g_moments[i];
        if (record.key == nullptr || record.instance == nullptr)
            continue;
        CTrackKeyBase* data = record.key->FirstChannel();
        if (data == nullptr)
            continue;
        // "event" is the member Sequence_BindEventFunctions sets on keys from the game data. A key
        // without a method there does nothing.
        CallMember(data->FindMemberByName("event"), record.instance);
    }
}

void Sequence_ClearPendingMessages()
{
    g_spriteMessages.Clear();
}

void Sequence_ResetEvents()
{
    g_messages.Free();
    g_moments.Free();
    g_spriteMessages.Free();
}

void CSequenceManager_PerformRoomEvent(CRoom* room, int32_t type, int32_t subtype)
{
    const char* name = RoomEventMember(type, subtype);
    if (room == nullptr || name == nullptr)
        return;
    // The list may change while the members run: its ids are taken first.
    WalkScratch<int32_t> ids;
    ids.Items().assign(room->m_sequenceElements.Data(),
                       room->m_sequenceElements.Data() + room->m_sequenceElements.Count());
    for (const int32_t id : ids.Items())
    {
        // Looked up again by id, since a member run earlier in this loop may have removed the
        // element. Elements added meanwhile are not in the copied ids and miss this event.
        CLayerElement* element = Layer_GetElement(room, id);
        if (element == nullptr || element->m_kind != LAYER_ELEMENT_SEQUENCE)
            continue;
        CSequenceInstance* instance = Sequence_ElementInstance(static_cast<CLayerSequenceElement*>(element));
        CSequence* sequence = instance != nullptr ? instance->Sequence() : nullptr;
        // Tested at each one's turn, so a sequence that an earlier member paused no longer hears
        // the event.
        if (sequence == nullptr || instance->m_paused || instance->m_finished)
            continue;
        CallMember(sequence->FindMemberByName(name), instance);
    }
}

// Runs one event member of a single instance's sequence. Unlike the room version it does not look
// at paused or finished, so destroy and clean-up also reach an instance that has stopped.
void CSequenceManager_PerformInstanceEvent(CSequenceInstance* instance, int32_t type, int32_t subtype)
{
    const char* name = nullptr;
    switch (type)
    {
    case 0:
        name = "event_create";
        break;
    case 1:
        name = "event_destroy";
        break;
    case 3:
        name = RoomEventMember(3, subtype);
        break;
    case 12:
        name = "event_clean_up";
        break;
    default:
        break;
    }
    CSequence* sequence = instance != nullptr ? instance->Sequence() : nullptr;
    if (name == nullptr || sequence == nullptr)
        return;
    CallMember(sequence->FindMemberByName(name), instance);
}
