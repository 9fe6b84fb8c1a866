// sequence_*: finding, reading, creating and destroying sequences, reading
// tracks and keyframes as values and ds_maps, making tracks, keyframes and
// key data as structs, the objects a sequence's instance tracks use, and
// rebinding the instances of a playing sequence. Version-2 games only.
#include "Files/Function/Function_SequenceSupport.h"

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Builtin.h"
#include "Files/Code/Code_BuiltinBind.h"
#include "Files/Code/Code_RuntimeError.h"
#include "Files/Code/Code_Services.h"
#include "Files/TimeLine/Sequence_Manager.h"
#include "Platform/MemoryManager.h"

#include <cmath>
#include <vector>

namespace
{

using seqfn::Arity;

void SetObject(RValue& result, ZrObjectBase* object)
{
    // The old value is released first, because RValue_SetObject is used here to fill a result that
    // may already hold something. Callers usually arrive with the -1 they set as their default.
    RValue_Free(&result);
    RValue_SetObject(&result, object);
}

void SetNumbers(RValue& result, const std::vector<double>& numbers)
{
    // The array is built in a local and reaches the result only when complete. An empty list
    // therefore gives an empty array, which a script can tell from the -1 or 0 of a failed call.
    RValue array;
    array.arr = NewArrayObject();
    array.flags = 0;
    array.kind = KIND_ARRAY;
    for (double n : numbers)
    {
        RValue e;
        RValue_SetReal(&e, n);
        array.arr->Append(&e);
    }
    // The result's old value goes before it is overwritten. The local is not freed afterwards,
    // since its reference to the array now belongs to the result.
    RValue_Free(&result);
    result = array;
}

// A sequence argument that resolves (a struct of another kind resolves to
// none).
CSequence* SequenceArg(const RValue* args, int index)
{
    // The flag is required by SequenceOf but dropped here: the callers of this function treat an
    // unknown id, an unknown name and a struct of another kind alike, as no sequence.
    bool otherKind = false;
    return seqfn::SequenceOf(args, index, &otherKind);
}

// A track argument: a track struct, or a track id.
CSequenceBaseTrack* TrackArg(const RValue* args, int index)
{
    const RValue& v = args[index];
    // A struct never falls through to the id lookup. A null object or one of another kind gives
    // null at once, and the kind test has to come before the cast, which checks nothing itself.
    if (RValue_Kind(&v) == KIND_OBJECT)
        return v.obj != nullptr && v.obj->m_kind == OBJECT_KIND_SEQUENCE_TRACK ? static_cast<CSequenceBaseTrack*>(v.obj)
                                                                              : nullptr;
    return SequenceManager_FindTrack(GetArgInt32(args, index));
}

std::vector<double> TrackIds(CSequenceBaseTrack* last)
{
    std::vector<double> ids;
    // The walk starts at the last sibling and follows m_prevSibling, so the ids come out back to
    // front: tracks 10, 11, 12 in sibling order give 12, 11, 10. Passing a track from the middle
    // would leave out those after it.
    for (CSequenceBaseTrack* t = last; t != nullptr; t = t->m_prevSibling)
        ids.push_back(double(t->m_id));
    return ids;
}

// --- Sequence settings ---

// A setting of a sequence argument that resolves: the value (argument 1) is
// read only then, and the sequence resolved again before it takes it.
template <typename T, typename Take> void SetOnSequence(RValue* args, Take take)
{
    // Argument 1 is read without a count check, so callers must have passed Arity with 2 first. T
    // decides how the value is converted, and take receives the sequence found by the second
    // lookup.
    Builtin_ReadFor([&] { return SequenceArg(args, 0); }, [&] { return BuiltinReadArg<T>(args, 1); }, take);
}

void SequenceLength(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    // The setters leave this -1 in place on success too, so their result says nothing about
    // whether the value was stored.
    RValue_SetReal(&result, -1.0);
    if (!Arity(argc, 2, "sequence_length() - wrong number of arguments"))
        return;
    // The length is read as a whole number, held at 0 or above and then stored as a float: -5
    // becomes 0. A float holds whole numbers exactly up to 16777216, so 16777217 would be stored
    // as 16777216.
    SetOnSequence<int32_t>(args, [](CSequence* s, int32_t length)
                           { s->m_length = float(length < 0 ? 0 : length); });
}

void SequenceFps(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    RValue_SetReal(&result, -1.0);
    if (!Arity(argc, 2, "sequence_fps() - wrong number of arguments"))
        return;
    // The comparison is written so that a NaN, which is not greater than zero, also ends up as 0,
    // like a negative speed. A speed of 0.5 is kept.
    SetOnSequence<float>(args, [](CSequence* s, float fps) { s->m_playbackSpeed = fps > 0.0f ? fps : 0.0f; });
}

void SequenceLoopMode(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    RValue_SetReal(&result, -1.0);
    if (!Arity(argc, 2, "sequence_loopmode() - wrong number of arguments"))
        return;
    // The mode is stored as given, with no range test, and sequence_get_loopmode reads the same
    // field back.
    SetOnSequence<int32_t>(args, [](CSequence* s, int32_t mode) { s->m_loopMode = mode; });
}

void SequenceName(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    RValue_SetReal(&result, -1.0);
    if (!Arity(argc, 2, "sequence_name() - wrong number of arguments"))
        return;
    SetOnSequence<const char*>(args, [](CSequence* s, const char* name) { s->SetName(name); });
}

void SequenceGetLength(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    RValue_SetReal(&result, -1.0);
    if (!Arity(argc, 1, "sequence_get_length() - wrong number of arguments"))
        return;
    // Like the other getters, this one raises no error for a sequence that does not resolve: the
    // -1 set above is the answer.
    if (const CSequence* s = SequenceArg(args, 0))
        RValue_SetReal(&result, double(s->m_length));
}

void SequenceGetFps(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    RValue_SetReal(&result, -1.0);
    if (!Arity(argc, 1, "sequence_get_fps() - wrong number of arguments"))
        return;
    if (const CSequence* s = SequenceArg(args, 0))
        RValue_SetReal(&result, double(s->m_playbackSpeed));
}

void SequenceGetLoopMode(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    RValue_SetReal(&result, -1.0);
    if (!Arity(argc, 1, "sequence_get_loopmode() - wrong number of arguments"))
        return;
    if (const CSequence* s = SequenceArg(args, 0))
        RValue_SetReal(&result, double(s->m_loopMode));
}

void SequenceGetName(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    RValue_SetReal(&result, -1.0);
    if (!Arity(argc, 1, "sequence_get_name() - wrong number of arguments"))
        return;
    // A sequence without a name gives an empty string, while one that does not resolve leaves the
    // number -1, so the type of the result tells the two apart.
    if (const CSequence* s = SequenceArg(args, 0))
        SetStringValue(&result, s->m_name != nullptr ? s->m_name : "");
}

void SequenceGetTracks(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    RValue_SetReal(&result, -1.0);
    if (!Arity(argc, 1, "sequence_get_tracks() - wrong number of arguments"))
        return;
    // Only the sequence's top level is listed; the tracks below one of these come from
    // sequence_track_get_tracks. TrackIds needs the last track, as it walks backwards.
    if (const CSequence* s = SequenceArg(args, 0))
        SetNumbers(result, TrackIds(s->m_lastTrack));
}

// --- Tracks ---

void TrackGetName(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    RValue_SetReal(&result, -1.0);
    if (!Arity(argc, 1, "sequence_track_get_name() - wrong number of arguments"))
        return;
    if (const CSequenceBaseTrack* t = TrackArg(args, 0))
        SetStringValue(&result, t->m_name != nullptr ? t->m_name : "");
}

void TrackGetType(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    RValue_SetReal(&result, -1.0);
    if (!Arity(argc, 1, "sequence_track_get_type() - wrong number of arguments"))
        return;
    if (const CSequenceBaseTrack* t = TrackArg(args, 0))
        RValue_SetReal(&result, double(t->m_type));
}

void TrackGetAnimCurves(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    RValue_SetReal(&result, -1.0);
    if (!Arity(argc, 1, "sequence_track_get_animcurves() - wrong number of arguments"))
        return;
    if (const CSequenceBaseTrack* t = TrackArg(args, 0))
    {
        // Only curves the track owns are listed, in their stored order. A curve that a key takes
        // from AnimCurveManager does not appear here, though the key's map can still name it.
        std::vector<double> ids;
        for (const CAnimCurve* curve : t->m_ownedCurves)
            ids.push_back(double(curve->m_id));
        SetNumbers(result, ids);
    }
}

void TrackGetNumKeyframes(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    // The default is 0 and not -1, so a track that does not resolve gives the same answer as one
    // without keys.
    RValue_SetReal(&result, 0.0);
    if (!Arity(argc, 1, "sequence_track_get_numkeyframes() - wrong number of arguments"))
        return;
    if (CSequenceBaseTrack* t = TrackArg(args, 0))
        RValue_SetReal(&result, double(t->GetNumKeyframes()));
}

void TrackGetTracks(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    RValue_SetReal(&result, 0.0);
    if (!Arity(argc, 1, "sequence_track_get_numkeyframes() - wrong number of arguments"))
        return;
    // A track without subtracks gives an empty array; the number 0 is left only when the argument
    // names no track or the count is wrong.
    if (const CSequenceBaseTrack* t = TrackArg(args, 0))
        SetNumbers(result, TrackIds(t->m_lastSubtrack));
}

// The curve id a real key names as sequence_track_get_keyframe shows it.
double KeyCurveIndex(const CSequenceBaseTrack* track, const CRealTrackKey* key)
{
    // An index of -1 marks a key without a curve and must not be looked up.
    if (key->m_curveIndex == -1)
        return -1.0;
    // The flag chooses where the index is looked up: among the curves this track owns, or among
    // those of the manager. The track is needed for the first case only.
    const CAnimCurve* curve = key->m_curveEmbedded != 0 ? track->FindOwnedCurve(key->m_curveIndex)
                                                        : AnimCurveManager_GetCurve(key->m_curveIndex);
    // The id comes from the curve that was found, not from the key, so a key whose curve cannot be
    // found reads as -1, the same as a key without one.
    return curve != nullptr ? double(curve->m_id) : -1.0;
}

void TrackGetKeyframe(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    RValue_SetReal(&result, -1.0);
    if (!Arity(argc, 2, "sequence_track_get_keyframe() - wrong number of arguments"))
        return;
    // (The thing as it is, the setting made plain before it is looked up.)
    BuiltinPlainArgs<2> plain(args, argc, 0, {BuiltinWant::AsIs, BuiltinWant::Int32});
    // From here on the plain copies are used, not args: the conversion of the index may run game
    // code, and it is over before the track pointer is taken.
    CSequenceBaseTrack* track = TrackArg(plain.Args(), 0);
    const int32_t index = GetArgInt32(plain.Args(), 1);
    // Only the lower end is tested here. An index the store has no key for shows up as a null key
    // below.
    if (track == nullptr || index < 0)
        return;
    const CKeyFrameStore* store = track->GetLinkedKeyframeStore();
    const Keyframe* key = store != nullptr ? store->Key(index) : nullptr;
    if (key == nullptr)
        return;
    // Clip masks and groups hold no keys; sprite frames give no map either.
    if (!SequenceTrack_TypeHasKeys(track->m_type) || track->m_type == TRACK_SPRITE_FRAMES)
        return;
    // The value entries come from the key data of the first occupied cell;
    // key data of another kind than the track's gives no map.
    const CTrackKeyBase* data = key->FirstChannel();
    // This test is what makes the casts in the switch below valid, as they rely on the data being
    // of the track's type. A key with no data passes and gets a map without value entries.
    if (data != nullptr && data->m_keyKind != track->m_type)
        return;
    // The map is made after the last early return, so a refused key leaves no map behind. The game
    // code that receives its id has to destroy it.
    const int32_t map = g_DataServices.mapCreate();
    g_DataServices.mapAddReal(map, "key", double(key->m_time));
    g_DataServices.mapAddReal(map, "length", double(key->m_length));
    g_DataServices.mapAddReal(map, "stretch", key->m_stretch ? 1.0 : 0.0);
    g_DataServices.mapAddReal(map, "disabled", key->m_disabled ? 1.0 : 0.0);
    // The four entries above come from the key itself and are there even when it has no data;
    // those below depend on the track type.
    if (data != nullptr)
    {
        // Only the first occupied cell is shown, so a key with data in several channels gives the
        // values of one of them. A new case must cast to the class that goes with its track type.
        switch (track->m_type)
        {
        case TRACK_GRAPHIC:
            g_DataServices.mapAddReal(map, "sprite_index",
                                      double(static_cast<const CGraphicTrackKey*>(data)->m_spriteIndex));
            break;
        case TRACK_AUDIO:
        {
            const auto* audio = static_cast<const CAudioTrackKey*>(data);
            g_DataServices.mapAddReal(map, "sound_index", double(audio->m_soundIndex));
            g_DataServices.mapAddReal(map, "emitter_index", double(audio->m_emitterIndex));
            g_DataServices.mapAddReal(map, "mode", double(audio->m_playbackMode));
            break;
        }
        case TRACK_REAL:
        {
            const auto* real = static_cast<const CRealTrackKey*>(data);
            g_DataServices.mapAddReal(map, "value", double(real->m_value));
            // The key's raw index is not shown, because it means different things for owned and
            // shared curves; KeyCurveIndex turns both into a curve id.
            g_DataServices.mapAddReal(map, "curve_index", KeyCurveIndex(track, real));
            break;
        }
        case TRACK_COLOUR:
            g_DataServices.mapAddReal(map, "value", double(static_cast<const CColorTrackKey*>(data)->m_colour));
            break;
        case TRACK_BOOL:
            g_DataServices.mapAddReal(map, "value", static_cast<const CBoolTrackKey*>(data)->m_value ? 1.0 : 0.0);
            break;
        case TRACK_STRING:
        {
            const char* text = static_cast<const CStringTrackKey*>(data)->m_value;
            // A null text is stored as an empty string, so the entry is present for each string
            // key.
            g_DataServices.mapAddString(map, "value", text != nullptr ? text : "");
            break;
        }
        case TRACK_SEQUENCE:
            g_DataServices.mapAddReal(map, "sequence_index",
                                      double(static_cast<const CSequenceTrackKey*>(data)->m_sequence));
            break;
        case TRACK_INSTANCE:
            g_DataServices.mapAddReal(map, "object_index",
                                      double(static_cast<const CInstanceTrackKey*>(data)->m_objectIndex));
            break;
        // A type with keys but no case here still gives a map, holding just the four general
        // entries.
        default:
            break;
        }
    }
    RValue_SetReal(&result, double(map));
}

// --- Creating, finding and destroying ---

void SequenceCreate(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    RValue_SetReal(&result, -1.0);
    CSequence* s = SequenceManager_NewSequence();
    // The error is raised with the result still at -1, so no half-made struct reaches the script.
    if (s == nullptr)
    {
        RuntimeError("sequence_create() - could not create new sequence");
        return;
    }
    SetObject(result, s);
}

// The sequence of sequence_get and sequence_destroy; raises the message
// when none.
CSequence* RequireSequence(const RValue* args, const char* message)
{
    // The flag is not used: a struct of another kind raises the same message as an unknown id or
    // name.
    bool otherKind = false;
    CSequence* s = seqfn::SequenceOf(args, 0, &otherKind);
    // The message is passed as an argument and not as the format, so a percent sign in it would be
    // printed as it stands. Callers still have to test for null and stop.
    if (s == nullptr)
        RuntimeError("%s", message);
    return s;
}

void SequenceDestroy(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    RValue_SetReal(&result, -1.0);
    if (!Arity(argc, 1, "sequence_destroy() - requires a sequence ID or object"))
        return;
    CSequence* s = RequireSequence(args, "sequence_destroy() - specified sequence not valid");
    if (s == nullptr)
        return;
    // Sequences marked as game data are refused before anything is changed; only the others reach
    // the manager's removal.
    if (s->m_gameData)
    {
        RuntimeError("sequence_destroy() - can't delete a sequence created in the IDE");
        return;
    }
    SequenceManager_RemoveSequence(s);
}

void SequenceGet(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    RValue_SetReal(&result, -1.0);
    if (!Arity(argc, 1, "sequence_get() - requires a sequence ID"))
        return;
    // The result is the sequence struct itself, not a copy, so a script that changes it changes
    // the sequence others see. Passing a struct in gives the same struct back.
    if (CSequence* s = RequireSequence(args, "sequence_get() - specified sequence not valid"))
        SetObject(result, s);
}

void SequenceExists(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    RValue_SetReal(&result, -1.0);
    if (!Arity(argc, 1, "sequence_exists() - requires a sequence ID or struct"))
        return;
    const RValue& v = args[0];
    bool exists;
    // The right kind is not enough for a struct: a script may still hold one that the manager no
    // longer lists, and that counts as not existing. A null object or another kind gives 0 without
    // asking the manager.
    if (RValue_Kind(&v) == KIND_OBJECT)
        exists = v.obj != nullptr && v.obj->m_kind == OBJECT_KIND_SEQUENCE &&
                 SequenceManager_ContainsSequence(static_cast<const CSequence*>(v.obj));
    else
        exists = SequenceManager_GetSequence(GetArgInt32(args, 0)) != nullptr;
    // A missing sequence is a normal answer here and raises no error; -1 is left only for a wrong
    // argument count.
    RValue_SetReal(&result, exists ? 1.0 : 0.0);
}

void KeyframeNew(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    RValue_SetReal(&result, -1.0);
    if (!Arity(argc, 1, "sequencekeyframe_new() - requires a type parameter"))
        return;
    const int32_t kind = BuiltinReadArg<int32_t>(args, 0);
    // The kind is tested before the keyframe is made, since the constructor cannot return null as
    // the factory functions used for key data and tracks do.
    if (!SequenceKey_KindValid(kind))
    {
        RuntimeError("Unsupported keyframe type");
        return;
    }
    // The new keyframe is handed to the result and no other pointer to it is kept here. It belongs
    // to no track until game code puts it into one.
    SetObject(result, new Keyframe(kind));
}

void KeyframeDataNew(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    RValue_SetReal(&result, -1.0);
    if (!Arity(argc, 1, "sequencekeyframedata_new() - requires a type parameter"))
        return;
    // TrackKey_New tests the type itself and gives null for one it does not know, so there is no
    // separate check before it.
    CTrackKeyBase* data = TrackKey_New(BuiltinReadArg<int32_t>(args, 0));
    if (data == nullptr)
    {
        RuntimeError("Unsupported keyframe type");
        return;
    }
    SetObject(result, data);
}

void TrackNew(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    RValue_SetReal(&result, -1.0);
    if (!Arity(argc, 1, "sequencetrack_new() - requires a type parameter"))
        return;
    CSequenceBaseTrack* track = SequenceTrack_New(BuiltinReadArg<int32_t>(args, 0));
    if (track == nullptr)
    {
        RuntimeError("Unsupported track type");
        return;
    }
    // The track stands alone at this point: nothing here links it to a sequence, so it will not be
    // in the list sequence_get_tracks gives.
    SetObject(result, track);
}

void SequenceGetObjects(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    RValue_SetReal(&result, -1.0);
    if (!Arity(argc, 1, "sequence_get_objects() - wrong number of arguments"))
        return;
    const CSequence* s = SequenceArg(args, 0);
    if (s == nullptr)
        return;
    // GetObjects fills an integer array, which is copied into doubles because SetNumbers takes
    // only those. A sequence that uses no objects gives an empty array, not -1.
    TArray<int32_t> objects;
    s->GetObjects(objects);
    std::vector<double> numbers;
    for (int32_t object : objects)
        numbers.push_back(double(object));
    SetNumbers(result, numbers);
}

// The object and its replacement are read only for a sequence instance
// whose sequence lives, through the builtin's door; the instance (an
// argument, so it stays) is asked for its sequence again afterwards.
void InstanceOverrideObject(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    RValue_SetReal(&result, -1.0);
    if (!Arity(argc, 3, "sequence_instance_override_object() - wrong number of arguments"))
        return;
    const RValue& v = args[0];
    // The kind is tested before the cast, and unlike a sequence argument, an id or a name is not
    // accepted here.
    if (RValue_Kind(&v) != KIND_OBJECT || v.obj == nullptr || v.obj->m_kind != OBJECT_KIND_SEQUENCE_INSTANCE)
    {
        RuntimeError("sequence_instance_override_object() - specified sequence instance is not valid");
        return;
    }
    auto* instance = static_cast<CSequenceInstance*>(v.obj);
    struct Override
    {
        int32_t object, replacement;
    };
    // An instance whose sequence is gone raises no error: the lookup gives null, the two objects
    // are not read and nothing is rebound.
    Builtin_ReadFor([&] { return instance->Sequence(); },
                    [&] {
                        // Both values are read before the tracks are touched, the object first, as
                        // braces evaluate from left to right.
                        return Override{BuiltinReadArg<int32_t>(args, 1), BuiltinReadArg<int32_t>(args, 2)};
                    },
                    [&](CSequence* sequence, const Override& o)
                    {
                        // The scope is opened before the push and lasts until the lambda ends, so
                        // the sequence is on the path for the whole of InstantiateTracks.
                        SequencePathScope scope;
                        SequencePath_Push(sequence);
                        instance->InstantiateTracks(sequence->m_firstTrack, o.object, o.replacement, -1);
                    });
}

} // namespace

namespace seqfn
{

bool Arity(int argc, int n, const char* message)
{
    // The count must match exactly; extra arguments are refused as well. Callers have to return on
    // false, since they go on to read args by fixed index.
    if (argc == n)
        return true;
    RuntimeErrorText(message);
    return false;
}

CSequence* SequenceOf(const RValue* args, int index, bool* otherKind)
{
    // Text is looked up by name, a struct is taken as it is, and other kinds are converted to a
    // number and used as an id. Null with otherKind false means that the name or id is unknown;
    // with true, that the object was not a sequence.
    const RValue& v = args[index];
    *otherKind = false;
    switch (RValue_Kind(&v))
    {
    case KIND_STRING:
        // A string value without text is looked up as an empty name, so FindByName does not get a
        // null pointer.
        return SequenceManager_FindByName(v.str != nullptr ? v.str->Text() : "");
    case KIND_OBJECT:
        // The struct is not checked against the manager here; sequence_exists does that for
        // itself. A null object fails this test and is reported as another kind.
        if (v.obj != nullptr && v.obj->m_kind == OBJECT_KIND_SEQUENCE)
            return static_cast<CSequence*>(v.obj);
        *otherKind = true;
        return nullptr;
    default:
        return SequenceManager_GetSequence(GetArgInt32(args, index));
    }
}

} // namespace seqfn

void Sequence_RegisterBuiltins()
{
    // Each count here repeats the one its function passes to Arity, so the two have to be changed
    // together. SequenceCreate takes no arguments and makes no such check.
    RegisterBuiltin("sequence_length", SequenceLength, 2);
    RegisterBuiltin("sequence_fps", SequenceFps, 2);
    RegisterBuiltin("sequence_loopmode", SequenceLoopMode, 2);
    RegisterBuiltin("sequence_name", SequenceName, 2);
    RegisterBuiltin("sequence_get_length", SequenceGetLength, 1);
    RegisterBuiltin("sequence_get_fps", SequenceGetFps, 1);
    RegisterBuiltin("sequence_get_loopmode", SequenceGetLoopMode, 1);
    RegisterBuiltin("sequence_get_name", SequenceGetName, 1);
    RegisterBuiltin("sequence_get_tracks", SequenceGetTracks, 1);
    RegisterBuiltin("sequence_track_get_name", TrackGetName, 1);
    RegisterBuiltin("sequence_track_get_type", TrackGetType, 1);
    RegisterBuiltin("sequence_track_get_animcurves", TrackGetAnimCurves, 1);
    RegisterBuiltin("sequence_track_get_numkeyframes", TrackGetNumKeyframes, 1);
    RegisterBuiltin("sequence_track_get_keyframe", TrackGetKeyframe, 2);
    RegisterBuiltin("sequence_track_get_tracks", TrackGetTracks, 1);
    RegisterBuiltin("sequence_create", SequenceCreate, 0);
    RegisterBuiltin("sequence_destroy", SequenceDestroy, 1);
    RegisterBuiltin("sequence_get", SequenceGet, 1);
    RegisterBuiltin("sequence_exists", SequenceExists, 1);
    RegisterBuiltin("sequence_keyframe_new", KeyframeNew, 1);
    RegisterBuiltin("sequence_keyframedata_new", KeyframeDataNew, 1);
    RegisterBuiltin("sequence_track_new", TrackNew, 1);
    RegisterBuiltin("sequence_get_objects", SequenceGetObjects, 1);
    RegisterBuiltin("sequence_instance_override_object", InstanceOverrideObject, 3);
}
