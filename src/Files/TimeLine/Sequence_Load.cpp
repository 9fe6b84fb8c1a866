// The SEQN and ACRV chunks and the sequence record a sprite entry may carry:
// sequences, their track trees, keyframes and key data, and animation
// curves, read in place from the game data image. Every offset and count is
// checked against the file; what does not fit raises "Error on load" as the
// other chunk readers do. After the scripts are known, the event functions
// and moment functions named by the sequences are bound.
#include "Files/TimeLine/Sequence_Load.h"

#include "Files/Code/Code_Builtin.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_VMGameData.h"
#include "Files/Runner/Runner_GameFile.h"
#include "Files/TimeLine/Sequence_Manager.h"

#include <cstring>

namespace
{

// The smallest keyframe record: time, length, stretch, disabled and the channel count, five words
// of four bytes.
constexpr int32_t kHeaderBytes = 20;

// Reads words one after another from the game file. The first failure is sticky: it is reported
// once, and every later read gives 0 or null without moving. Callers can therefore read several
// fields in a row and test Good() once, but must test it before trusting the values or going round
// a loop again.
class Cursor
{
public:
    Cursor(const char* chunk, uint64_t at) : m_chunk(chunk), m_at(at) {}

    bool Good() const { return m_good; }
    uint64_t At() const { return m_at; }
    // Rounds the file offset up: 13 becomes 16, and 16 stays 16.
    void AlignTo4() { m_at = (m_at + 3) & ~uint64_t(3); }

    // Returns false in every case, so a check can end with it directly. Failures after the first
    // are not reported again.
    bool Fail(const char* what)
    {
        if (m_good)
            GameFile_LoadFailure(m_chunk, "%s lies outside the file", what);
        m_good = false;
        return false;
    }
    // The next n bytes lie inside the file.
    bool Need(uint64_t n, const char* what)
    {
        if (!m_good)
            return false;
        if (!GameFile_Fits(m_at, n))
            return Fail(what);
        return true;
    }
    uint32_t U32(const char* what)
    {
        if (!Need(4, what))
            return 0;
        const uint32_t v = GameFile_U32At(m_at);
        m_at += 4;
        return v;
    }
    int32_t I32(const char* what) { return int32_t(U32(what)); }
    float F32(const char* what)
    {
        // The four bytes are the float's bit pattern, so they are copied and not converted as a
        // number.
        const uint32_t bits = U32(what);
        float v;
        memcpy(&v, &bits, sizeof(v));
        return v;
    }
    // A count: not negative, and each of its entries at least `bytes` long
    // must fit what is left of the file.
    int32_t Count(uint32_t bytes, const char* what)
    {
        const int32_t n = I32(what);
        if (!m_good)
            return 0;
        // The product is made in 64 bits, so a large count cannot wrap round to a small size.
        // Three points of 24 bytes need 72 bytes after the count. The check bounds the loops that
        // follow; entries longer than the minimum are still checked as they are read.
        if (n < 0 || !GameFile_Fits(m_at, uint64_t(uint32_t(n)) * bytes))
        {
            Fail(what);
            return 0;
        }
        return n;
    }
    // A string reference: null for 0, else a text inside the file.
    const char* String(const char* what)
    {
        // Null stands both for no text and for a failed read; Good() tells them apart.
        const uint32_t ref = U32(what);
        if (!m_good || ref == 0)
            return nullptr;
        const char* text = GameFile_StringAt(ref);
        if (text == nullptr)
            Fail(what);
        return text;
    }

private:
    // The chunk's name for the failure message. The pointer is kept as given, so the text must
    // outlive the cursor.
    const char* m_chunk;
    // Counted from the start of the file, not of the chunk.
    uint64_t m_at;
    bool m_good = true;
};

// Model names after their two-character prefix, and the types they build.
int32_t TrackTypeOfModel(const char* model)
{
    // Names are compared whole and with their case. A name missing here gives -1, on which
    // ReadTrack gives up the load.
    static const struct
    {
        const char* name;
        int32_t type;
    } kModels[] = {
        {"RealTrack", TRACK_REAL},
        {"GraphicTrack", TRACK_GRAPHIC},
        {"InstanceTrack", TRACK_INSTANCE},
        {"ColourTrack", TRACK_COLOUR},
        {"SpriteFramesTrack", TRACK_SPRITE_FRAMES},
        {"SequenceTrack", TRACK_SEQUENCE},
        {"AudioTrack", TRACK_AUDIO},
        {"GroupTrack", TRACK_GROUP},
        {"ClipMaskTrack", TRACK_CLIPMASK},
        {"ClipMask_Mask", TRACK_CLIPMASK_MASK},
        {"ClipMask_Subject", TRACK_CLIPMASK_SUBJECT},
        {"StringTrack", TRACK_STRING},
        {"BoolTrack", TRACK_BOOL},
    };
    for (const auto& m : kModels)
    {
        if (strcmp(model, m.name) == 0)
            return m.type;
    }
    return -1;
}

// The curve body: one word not read, the channel count, the channels.
CAnimCurve* ReadCurveBody(Cursor& in, bool registerCurve, bool skipFirstWord = true)
{
    if (skipFirstWord)
        in.U32("a curve");
    // A channel takes at least 16 bytes: name, type, iterations and the point count.
    const int32_t channels = in.Count(16, "the channels of a curve");
    if (!in.Good())
        return nullptr;
    // A registered curve comes from the curve manager; an unregistered one is a plain object that
    // whoever asked for it must keep reachable.
    CAnimCurve* curve = registerCurve ? AnimCurveManager_NewCurve() : new CAnimCurve();
    if (curve == nullptr)
        return nullptr;
    curve->MarkModified();
    for (int32_t c = 0; c < channels && in.Good(); ++c)
    {
        auto* channel = new CAnimCurveChannel();
        channel->SetName(in.String("a curve channel's name"));
        channel->m_type = in.I32("a curve channel");
        channel->m_iterations = in.I32("a curve channel");
        // A point is six floats, 24 bytes.
        const int32_t points = in.Count(24, "the points of a curve channel");
        for (int32_t p = 0; p < points && in.Good(); ++p)
        {
            auto* point = new CCurvePoint();
            point->m_posx = in.F32("a curve point");
            point->m_value = in.F32("a curve point");
            point->m_inHandleX = in.F32("a curve point");
            point->m_inHandleY = in.F32("a curve point");
            point->m_outHandleX = in.F32("a curve point");
            point->m_outHandleY = in.F32("a curve point");
            point->MarkModified();
            // The barrier tells the collector about the new reference, so it is called just when
            // the array took the point. The same holds for the channels below.
            if (channel->m_points.Add(point) != nullptr)
                GC_WriteBarrier(channel, point);
        }
        channel->MarkModified();
        if (curve->m_channels.Add(channel) != nullptr)
            GC_WriteBarrier(curve, channel);
    }
    // After a failed read this may be a partly filled curve, so callers have to look at Good() as
    // well as at the pointer.
    return curve;
}

// One channel record of a track key into a new key data object.
CTrackKeyBase* ReadChannel(Cursor& in, int32_t kind)
{
    CTrackKeyBase* data = TrackKey_New(kind);
    if (data == nullptr)
        return nullptr;
    // The channel number leads the record for every kind; what follows depends on the kind alone.
    data->m_channel = in.I32("a keyframe channel");
    switch (kind)
    {
    case TRACK_GRAPHIC:
        static_cast<CGraphicTrackKey*>(data)->m_spriteIndex = in.I32("a graphic key");
        break;
    case TRACK_AUDIO:
    {
        auto* audio = static_cast<CAudioTrackKey*>(data);
        audio->m_soundIndex = in.I32("an audio key");
        audio->m_emitterIndex = in.I32("an audio key");
        audio->m_playbackMode = in.I32("an audio key");
        break;
    }
    case TRACK_REAL:
    case TRACK_COLOUR:
    {
        // Real and colour keys differ just in their first word. Both go on with the embedded flag
        // and a curve index, and a non-zero flag means that a whole curve body follows in place.
        // That body must be read here, or the next record would start in the middle of it.
        auto* key = static_cast<CCurveTrackKey*>(data);
        if (kind == TRACK_REAL)
            static_cast<CRealTrackKey*>(data)->m_value = in.F32("a real key");
        else
            static_cast<CColorTrackKey*>(data)->m_colour = in.U32("a colour key");
        key->m_curveEmbedded = in.I32("a parameter key");
        key->m_curveIndex = in.I32("a parameter key");
        if (key->m_curveEmbedded != 0 && in.Good())
        {
            // Not registered with the manager: the key's own reference is what holds this curve,
            // hence the barrier.
            key->m_curveObject = ReadCurveBody(in, false);
            GC_WriteBarrier(key, key->m_curveObject);
        }
        break;
    }
    case TRACK_BOOL:
        // One byte of value, then three not read.
        static_cast<CBoolTrackKey*>(data)->m_value = (in.U32("a bool key") & 0xFFu) != 0;
        break;
    case TRACK_STRING:
        static_cast<CStringTrackKey*>(data)->SetText(in.String("a string key"));
        break;
    case TRACK_SEQUENCE:
        static_cast<CSequenceTrackKey*>(data)->m_sequence = in.I32("a sequence key");
        break;
    case TRACK_SPRITE_FRAMES:
        static_cast<CSpriteFramesTrackKey*>(data)->m_imageIndex = in.I32("a sprite-frames key");
        break;
    case TRACK_INSTANCE:
        static_cast<CInstanceTrackKey*>(data)->m_objectIndex = in.I32("an instance key");
        break;
    // Other kinds have nothing after the channel number.
    default:
        break;
    }
    return data;
}

// A keyframe's channels into a map; null (nothing kept) on a read failure.
template <typename ReadOne> KeyChannelMap* ReadChannels(Cursor& in, int32_t count, ReadOne&& readOne)
{
    KeyChannelMap* map = KeyChannelMap_New();
    for (int32_t c = 0; c < count && in.Good(); ++c)
    {
        // readOne has to move the cursor past exactly one channel record, since the next pass
        // starts where it stopped.
        CTrackKeyBase* data = readOne();
        if (data != nullptr && in.Good())
            map->Insert(data->m_channel, data);
    }
    // One bad channel discards the whole keyframe; AddKey takes the null map as nothing to add.
    if (!in.Good())
    {
        delete map;
        return nullptr;
    }
    return map;
}

// Adds the keyframe; a second key at the same time is refused and its
// channels are dropped.
void AddKey(CKeyFrameStore* store, KeyChannelMap* map, bool stretch, bool disabled, float time, float length)
{
    if (map == nullptr)
        return;
    // The map belongs to the store once AddKeyframe accepts it. In the other cases, no store or a
    // refused key, it is still ours and is deleted here.
    if (store == nullptr || !store->AddKeyframe(stretch, disabled, map, time, length))
        delete map;
}

// Reads the keyframe list that ends a track record. The track's type decides the layout of the
// channels, and GetLinkedKeyframeStore decides where the keys go.
void ReadKeyframes(Cursor& in, CSequenceBaseTrack* track)
{
    in.AlignTo4();
    // Just these two types have an interpolation word ahead of the count; reading it for another
    // type would take the key count for it.
    if (track->m_type == TRACK_REAL || track->m_type == TRACK_COLOUR)
        static_cast<CSequenceParameterTrack*>(track)->m_interpolation = in.I32("a parameter track's keyframes");
    const int32_t keys = in.Count(kHeaderBytes, "the keyframes of a track");
    // Keys read for a linked track go to the end of its link chain, when
    // that store holds keys of the same kind; otherwise they are read and
    // dropped.
    CKeyFrameStore* store = track->GetLinkedKeyframeStore();
    if (store != nullptr && store->m_keyKind != track->m_type)
        store = nullptr;
    // The records are read in full even when there is no store to take them, because the cursor
    // must arrive at whatever follows this track.
    for (int32_t k = 0; k < keys && in.Good(); ++k)
    {
        const float time = in.F32("a keyframe");
        const float length = in.F32("a keyframe");
        const bool stretch = in.I32("a keyframe") != 0;
        const bool disabled = in.I32("a keyframe") != 0;
        const int32_t channels = in.Count(8, "the channels of a keyframe");
        KeyChannelMap* map = ReadChannels(in, channels, [&] { return ReadChannel(in, track->m_type); });
        AddKey(store, map, stretch, disabled, time, length);
    }
}

// Reads one track and, by recursion, its subtracks. The record holds eight fixed words, then the
// tags, resources, subtracks and keyframes in that order. Null means the cursor has failed, which
// also ends the loops of the parent tracks.
CSequenceBaseTrack* ReadTrack(Cursor& in, int32_t depth)
{
    // Track records nest their subtracks; deeper files are refused rather
    // than read with a recursion the file decides.
    if (depth > SEQUENCE_MAX_TRACK_DEPTH)
    {
        GameFile_LoadFailure("SEQN", "tracks are nested more than %d deep", SEQUENCE_MAX_TRACK_DEPTH);
        in.Fail("a track record");
        return nullptr;
    }
    // Eight words: model, name, subtype, traits, the creation flag and three counts.
    if (!in.Need(32, "a track record"))
        return nullptr;
    const char* model = in.String("a track's model name");
    const char* name = in.String("a track's name");
    const int32_t subType = in.I32("a track record");
    const int32_t traits = in.I32("a track record");
    const int32_t creationOnly = in.I32("a track record");
    // The three counts stand together ahead of their lists, so each check here is a lower bound on
    // the space, and the lists are checked again while being read.
    const int32_t tags = in.Count(4, "the tags of a track");
    const int32_t resources = in.Count(4, "the resources of a track");
    const int32_t subtracks = in.Count(32, "the subtracks of a track");
    if (!in.Good())
        return nullptr;
    // The length test keeps model + 2 from pointing past the end of a shorter name. A missing or
    // too short name is treated like an unknown one.
    const int32_t type = model != nullptr && strlen(model) >= 2 ? TrackTypeOfModel(model + 2) : -1;
    if (type < 0)
    {
        // The rest of the record cannot be told apart without its model.
        GameFile_LoadFailure("SEQN", "a track record has the unknown model \"%s\"",
                             model != nullptr ? model : "<none>");
        in.Fail("a track record");
        return nullptr;
    }
    CSequenceBaseTrack* track = SequenceTrack_New(type);
    if (name != nullptr)
        track->m_name = MemCopyText(name);
    track->m_subType = subType;
    track->m_traits = traits;
    track->m_creationOnly = creationOnly != 0;
    for (int32_t g = 0; g < tags && in.Good(); ++g)
    {
        // Tag 0 takes a second word, the link; tags 1 and 2 are complete in themselves. An unknown
        // tag is passed over as a single word. Links are set here, before ReadKeyframes asks for
        // the linked store.
        switch (in.I32("a track tag"))
        {
        case 0:
            track->SetLink(in.I32("a track link"));
            break;
        case 1:
            track->SetVisible(false);
            break;
        case 2:
            track->SetEnabled(false);
            break;
        default:
            break;
        }
    }
    for (int32_t r = 0; r < resources && in.Good(); ++r)
    {
        const char* kind = in.String("a track resource");
        // For another kind of resource just its name is read, with no body.
        if (kind != nullptr && strcmp(kind, "TXAnimCurve") == 0)
            track->AddOwnedCurve(ReadCurveBody(in, true));
    }
    for (int32_t s = 0; s < subtracks && in.Good(); ++s)
    {
        if (CSequenceBaseTrack* sub = ReadTrack(in, depth + 1))
            track->AppendSubtrack(sub);
    }
    // Types without keys have no keyframe list in the record, so nothing may be read for them.
    if (in.Good() && SequenceTrack_TypeHasKeys(type))
        ReadKeyframes(in, track);
    // A track that was cut short is not handed out, so no parent attaches it.
    return in.Good() ? track : nullptr;
}

// A broadcast-message or moment frame: one within 0.0002 below the length
// counts as the length.
float SnapFrame(float frame, float length)
{
    // With a length of 60, a frame of 59.9999 becomes 60, while 59.5 and 60.5 stay as they are.
    if (length - 0.0002f < frame && frame < length)
        return length;
    return frame;
}

// Reads the message keys or the moment keys of a sequence. Both have the same keyframe header;
// they differ in the channel data and in the store they go to. The sequence's length must be set
// already, as SnapFrame uses it.
bool ReadEventKeys(Cursor& in, CSequence* sequence, bool moments)
{
    const int32_t keys = in.Count(kHeaderBytes, moments ? "the moments of a sequence" : "the messages of a sequence");
    for (int32_t k = 0; k < keys && in.Good(); ++k)
    {
        const float time = SnapFrame(in.F32("an event keyframe"), sequence->m_length);
        // Still read, to move past it; the key is added with length 0.
        in.F32("an event keyframe"); // the stored length is not used
        const bool stretch = in.I32("an event keyframe") != 0;
        const bool disabled = in.I32("an event keyframe") != 0;
        const int32_t channels = in.Count(8, "the channels of an event keyframe");
        KeyChannelMap* map = ReadChannels(
            in, channels,
            [&]() -> CTrackKeyBase*
            {
                const int32_t channel = in.I32("an event channel");
                // For a moment the number just says whether a name follows, so no space per entry
                // is asked for. A message channel has that many string references of four bytes.
                const int32_t n = in.Count(moments ? 0 : 4, "the texts of an event channel");
                if (!in.Good())
                    return nullptr;
                if (moments)
                {
                    auto* key = new CMomentEventKey();
                    key->m_channel = channel;
                    if (n > 0)
                    {
                        const char* name = in.String("a moment's function name");
                        // The key owns this copy until Sequence_BindEventFunctions looks the
                        // function up and frees it.
                        if (name != nullptr)
                            key->m_eventName = MemCopyText(name);
                    }
                    return key;
                }
                auto* key = new CMessageEventKey();
                key->m_channel = channel;
                // Gathered first, because SetEvents takes all the texts in one call.
                TArray<const char*> texts;
                for (int32_t i = 0; i < n && in.Good(); ++i)
                    texts.Add(in.String("a broadcast message"));
                key->SetEvents(texts.Data(), texts.Count());
                return key;
            });
        AddKey(moments ? sequence->m_momentKeys : sequence->m_messageKeys, map, stretch, disabled, time, 0.0f);
    }
    return in.Good();
}

} // namespace

// Fills a sequence from its record: the fixed fields, then messages, tracks, event functions and
// moments. No part has an offset of its own, so each must be read completely for the next one to
// be found. Returns false once something has failed, with the sequence possibly half filled.
bool Sequence_ReadSequence(CSequence* sequence, uint32_t record, const char* chunk)
{
    // An empty entry is no failure: the sequence stays as it was constructed.
    if (record == 0)
        return true;
    Cursor in(chunk, record);
    // Nine words: eight fields and the count of the message keys.
    if (!in.Need(36, "a sequence record"))
        return false;
    sequence->SetName(in.String("a sequence's name"));
    sequence->m_loopMode = in.I32("a sequence record");
    sequence->m_playbackSpeed = in.F32("a sequence record");
    sequence->m_playbackSpeedType = in.I32("a sequence record");
    // Must be read before the event keys, whose times are snapped to it.
    sequence->m_length = in.F32("a sequence record");
    sequence->m_xorigin = float(in.I32("a sequence record"));
    sequence->m_yorigin = float(in.I32("a sequence record"));
    sequence->m_volume = in.F32("a sequence record");
    if (!ReadEventKeys(in, sequence, false))
        return false;
    const int32_t tracks = in.Count(32, "the tracks of a sequence");
    for (int32_t t = 0; t < tracks && in.Good(); ++t)
    {
        // Track depth counts from 0 at the top of each sequence.
        if (CSequenceBaseTrack* track = ReadTrack(in, 0))
            sequence->AppendTrack(track);
    }
    const int32_t entries = in.Count(8, "the event functions of a sequence");
    sequence->m_eventFunctionCount = 0;
    for (int32_t e = 0; e < entries && in.Good(); ++e)
    {
        const int32_t event = in.I32("an event function");
        const char* name = in.String("an event function's name");
        if (name == nullptr || name[0] == '\0')
            continue;
        // Counts every entry with a name, including those whose function is not found below.
        ++sequence->m_eventFunctionCount;
        int index = -1;
        // Just the function's index is stored under the event number here;
        // Sequence_BindEventFunctions turns it into a method later.
        if (event != -1 && FindFunctionIndex(name, &index))
            sequence->m_eventFunctions->Insert(event, index);
    }
    if (!in.Good())
        return false;
    return ReadEventKeys(in, sequence, true);
}

// Walks the table of record offsets and makes one sequence per entry, with the entry's position as
// its id. Sequence_ReadSequence uses a cursor of its own, so this one stays on the table.
bool Sequence_Load(const uint8_t* payload, uint32_t length)
{
    (void)length;
    // Cursors count from the start of the file, so the payload pointer is turned into a file
    // offset.
    const uint64_t at = uint64_t(payload - g_GameFile.base);
    Cursor in("SEQN", at);
    in.U32("the sequence table");
    const int32_t count = in.Count(4, "the sequence table");
    for (int32_t i = 0; i < count && in.Good(); ++i)
    {
        const uint32_t record = in.U32("the sequence table");
        // Made for an entry with offset 0 too, so that later sequences keep their positions.
        CSequence* sequence = SequenceManager_NewSequence();
        if (sequence == nullptr)
            return GameFile_LoadFailure("SEQN", "no memory for sequence %d", i);
        if (!Sequence_ReadSequence(sequence, record, "SEQN"))
            return false;
        sequence->m_id = i;
        sequence->m_gameData = true;
    }
    return in.Good();
}

// The curve counterpart of Sequence_Load: a table of offsets, where each entry gives one
// registered curve whose id is its position.
bool AnimCurve_Load(const uint8_t* payload, uint32_t length)
{
    (void)length;
    const uint64_t at = uint64_t(payload - g_GameFile.base);
    Cursor in("ACRV", at);
    in.U32("the curve table");
    const int32_t count = in.Count(4, "the curve table");
    for (int32_t i = 0; i < count && in.Good(); ++i)
    {
        const uint32_t record = in.U32("the curve table");
        CAnimCurve* curve = nullptr;
        // An empty entry still gets an empty curve, which keeps the numbering of those after it.
        if (record == 0)
            curve = AnimCurveManager_NewCurve();
        else
        {
            // A separate cursor follows the offset while the outer one stays on the table. The
            // name comes ahead of the curve body, so it is kept aside until the curve exists.
            Cursor body("ACRV", record);
            const char* name = body.String("a curve's name");
            curve = ReadCurveBody(body, true);
            if (!body.Good() || curve == nullptr)
                return false;
            curve->SetName(name);
        }
        if (curve == nullptr)
            return GameFile_LoadFailure("ACRV", "no memory for curve %d", i);
        curve->m_id = i;
        curve->m_gameData = true;
    }
    return in.Good();
}

// Reads the sequence stored with a sprite and reports its origin. On success the sequence is still
// a root, which has to be removed when the sprite lets go of it. On failure the root is removed
// here, null is returned and the origins are left unwritten.
ZrObjectBase* Sequence_ReadSpriteSequence(uint32_t record, float* xorigin, float* yorigin)
{
    // The sprite's sequence is no entry of the sequence table: a root of
    // its own while the sprite holds it.
    auto* sequence = new CSequence();
    // Rooted before the read, so it is already held while its tracks and keys are being allocated.
    GC_AddRoot(sequence);
    if (!Sequence_ReadSequence(sequence, record, "SPRT"))
    {
        GC_RemoveRoot(sequence);
        return nullptr;
    }
    *xorigin = sequence->m_xorigin;
    *yorigin = sequence->m_yorigin;
    return sequence;
}

namespace
{

// A method value for a function index with no bound self, made as the
// builtin `method` makes it.
bool MakeMethod(int32_t functionIndex, RValue* out)
{
    int methodIndex = -1;
    // The builtin is looked up by name and called directly; if it cannot be found, no method is
    // made.
    if (!FindFunctionIndex("method", &methodIndex))
        return false;
    BuiltinEntry* entry = nullptr;
    BuiltinFn fn = nullptr;
    int argc = 0;
    GetBuiltinEntry(methodIndex, &entry, &fn, &argc);
    if (fn == nullptr)
        return false;
    RValue args[2];
    // The first argument is the self to bind, undefined for none; the second is the function's
    // index as a number.
    RValue_SetUndefined(&args[0]);
    RValue_SetReal(&args[1], double(functionIndex));
    RValue_SetUndefined(out);
    fn(*out, nullptr, nullptr, 2, args);
    // Callers use the object pointer of the result without checking it, so anything but a non-null
    // object counts as failure.
    return RValue_Kind(out) == KIND_OBJECT && out->obj != nullptr;
}

const char* EventMemberName(int32_t event)
{
    // The position is the event number stored in the sequence record, so the order must not
    // change: 3 is "event_step", and 7 gives null. These are not the numbers
    // CSequenceManager_PerformInstanceEvent takes, where clean up is 12 and not 2.
    static const char* const kNames[] = {"event_create",     "event_destroy",  "event_clean_up",    "event_step",
                                         "event_step_begin", "event_step_end", "event_async_system"};
    return event >= 0 && event < 7 ? kNames[event] : nullptr;
}

} // namespace

// Turns the function indices and names left by the load into method members, which the event code
// then finds by name. It runs over all sequences of the manager, and an entry that cannot be bound
// is passed over, not reported.
bool Sequence_BindEventFunctions()
{
    for (int32_t s = 0; s < SequenceManager_SequenceCapacity(); ++s)
    {
        CSequence* sequence = SequenceManager_GetSequence(s);
        if (sequence == nullptr)
            continue;
        const auto* functions = sequence->m_eventFunctions;
        for (int32_t i = 0; i < functions->Capacity(); ++i)
        {
            const auto* e = functions->EntryAt(i);
            // A hash of 0 marks a free slot of the map.
            if (e == nullptr || e->hash == 0)
                continue;
            const char* member = EventMemberName(e->key);
            ScopedRValue method;
            // The member is writable, so game code may put another method in its place.
            if (member != nullptr && MakeMethod(e->value, &method.v))
                sequence->SetMemberObject(member, method.v.obj,
                                          RVALUE_FLAG_ENUMERABLE | RVALUE_FLAG_CONFIGURABLE | RVALUE_FLAG_WRITABLE);
        }
        CKeyFrameStore* moments = sequence->m_momentKeys;
        for (int32_t k = 0; k < moments->GetNumKeys(); ++k)
        {
            Keyframe* key = moments->Key(k);
            CTrackKeyBase* data = key != nullptr ? key->FirstChannel() : nullptr;
            // The kind is checked before the cast, as the first channel need not be a moment.
            if (data == nullptr || data->m_keyKind != KEY_MOMENT)
                continue;
            auto* moment = static_cast<CMomentEventKey*>(data);
            // Null when the key had no name, or when an earlier pass has dealt with it already.
            if (moment->m_eventName == nullptr)
                continue;
            int index = -1;
            if (FindFunctionIndex(moment->m_eventName, &index))
            {
                // Set first as a placeholder: if no method can be made, "event" stays the number
                // -1, which CallMember ignores because it is no object. A name that matches no
                // function gets no member at all.
                moment->SetMemberReal("event", -1.0,
                                      RVALUE_FLAG_ENUMERABLE | RVALUE_FLAG_CONFIGURABLE | RVALUE_FLAG_WRITABLE);
                ScopedRValue method;
                if (MakeMethod(index, &method.v))
                    moment->SetMemberObject("event", method.v.obj,
                                            RVALUE_FLAG_ENUMERABLE | RVALUE_FLAG_CONFIGURABLE | RVALUE_FLAG_WRITABLE);
            }
            // The name is used up whether or not it was found. Setting it to null keeps a later
            // pass from reading or freeing it again.
            MemFree(moment->m_eventName);
            moment->m_eventName = nullptr;
        }
    }
    return true;
}
