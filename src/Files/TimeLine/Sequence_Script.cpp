// The script view of sequence objects: one shared prototype per class with
// accessor properties (key data, keyframes, stores, tracks, curves, curve
// channels and points, sequences, sequence instances and evaluation nodes).
// An accessor receives the element index the script gave, or
// ARRAY_INDEX_NONE; a property that is not an array refuses an index.
#include "Files/TimeLine/Sequence_Script.h"

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Builtin.h"
#include "Files/Code/Code_BuiltinBind.h"
#include "Files/Code/Code_Conversion.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_EventContext.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_JSObject.h"
#include "Files/Code/Code_RuntimeError.h"
#include "Files/Code/Code_Walk.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Runner/Runner_AsyncEvents.h"
#include "Files/TimeLine/Sequence_Manager.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <strings.h>
#include <vector>

namespace
{

// --- Accessor plumbing ---

#define SEQ_GETTER(name) RValue* name(ZrObjectBase* self, ZrObjectBase*, RValue* result, int, RValue** args)
// Getters and setters share one signature and differ only in what args holds: a getter finds the
// element index in args[0], a setter finds the new value in args[0] and the index in args[1]. A
// setter returns result as it got it, and so does an accessor that refuses its input.
#define SEQ_SETTER(name) RValue* name(ZrObjectBase* self, ZrObjectBase*, RValue* result, int, RValue** args)

// Reads the slot as a raw 64-bit integer without looking at its kind, so the caller must supply
// the index in integer form; the bits of a real would come out as a meaningless index. The value
// is then narrowed to 32 bits for comparison with ARRAY_INDEX_NONE.
int32_t IndexOf(RValue* const* args, int k)
{
    return int32_t(args[k]->i64);
}

// The element index of a getter (args[0]) or a setter (args[1]).
int32_t GetterIndex(RValue** args)
{
    return IndexOf(args, 0);
}
int32_t SetterIndex(RValue** args)
{
    return IndexOf(args, 1);
}

// Gate for properties that hold one value. True means go on; false means the message is already
// given, and the accessor must return without touching result or the object. RefusedElementWrite
// has the opposite sense, so the two can't be swapped without inverting the test.
bool Unindexed(int32_t index)
{
    if (index == ARRAY_INDEX_NONE)
        return true;
    RuntimeError("trying to index a property which is not an array");
    return false;
}

// Used for members put on an object directly: the accessor of a keyframe store and the event
// members of a sequence.
constexpr uint32_t kMemberFlags = RVALUE_FLAG_ENUMERABLE | RVALUE_FLAG_CONFIGURABLE | RVALUE_FLAG_WRITABLE;

// A null object reads as the real -1, so script code tests for -1 where nothing is set. The old
// content of result is released before the new value overwrites it.
void SetObject(RValue* result, ZrObjectBase* object)
{
    RValue_Free(result);
    if (object != nullptr)
        RValue_SetObject(result, object);
    else
        RValue_SetReal(result, -1.0);
}

// Gives numbers to scripts as reals whatever the field's type is. Callers convert to double first,
// so an int32 field arrives exactly.
void SetReal(RValue* result, double value)
{
    RValue_Free(result);
    RValue_SetReal(result, value);
}

// A new array of the objects, in order.
template <typename T> void SetObjectArray(RValue* result, const std::vector<T*>& items)
{
    RValue array;
    // The array value is put together by hand: reference, flags and kind must all be set before it
    // is handed on, as the local starts out uninitialised by this code.
    array.arr = NewArrayObject();
    array.flags = 0;
    array.kind = KIND_ARRAY;
    for (T* item : items)
    {
        RValue element;
        RValue_SetObject(&element, item);
        array.arr->Append(&element);
    }
    // The old result is released only once the new array is complete. The plain copy that follows
    // moves the array reference into result, so the local must not be released as well.
    RValue_Free(result);
    *result = array;
}

// The array read of an object list: the whole list, or one element with the
// bounds message given (index and count).
template <typename T>
void ReadObjectList(RValue* result, const std::vector<T*>& items, int32_t index, const char* boundsMessage)
{
    // The whole list is asked for with ARRAY_INDEX_NONE, so this test has to come before the
    // bounds check, which would otherwise judge the marker as an ordinary index.
    if (index == ARRAY_INDEX_NONE)
    {
        SetObjectArray(result, items);
        return;
    }
    // On a bad index result keeps what it had. The message must contain two %d, for the index and
    // then the count: index 3 of a list of three reports 3 and 3, since valid indices run from 0
    // to 2.
    if (index < 0 || index >= int32_t(items.size()))
    {
        RuntimeError(boundsMessage, index, int32_t(items.size()));
        return;
    }
    SetObject(result, items[size_t(index)]);
}

// The array of a value, null for another kind or a value without one.
RefDynamicArrayOfRValue* ArrayOf(const RValue* value)
{
    // Null covers two cases the caller can't tell apart: a value of another kind, and an array
    // value that carries no array. An empty array is not null.
    return RValue_Kind(value) == KIND_ARRAY ? value->arr : nullptr;
}

// The order of the tests matters: obj is only meaningful once the kind says object, and m_kind can
// only be read once obj is not null. The static_cast calls that follow a successful check rely on
// it.
bool IsObjectOfKind(const RValue* value, int32_t kind)
{
    return RValue_Kind(value) == KIND_OBJECT && value->obj != nullptr && value->obj->m_kind == kind;
}

// Collects the elements of an array that must all be objects of a kind;
// false (after the message, with the element's index) when one is not.
template <typename T>
bool CollectObjects(const RefDynamicArrayOfRValue* array, int32_t kind, const char* message, bool withIndex,
                    std::vector<T*>& out)
{
    // An empty array succeeds with nothing added, which is how a script clears a list. On failure
    // the elements before the bad one are already in out, so callers must drop the vector and
    // change nothing.
    for (int32_t i = 0; i < array->length; ++i)
    {
        const RValue* e = &array->items[i];
        if (!IsObjectOfKind(e, kind))
        {
            // With withIndex the message is itself the format and needs one %d; without it the
            // message is passed as plain text through "%s". The flag and the wording therefore
            // have to be changed together.
            if (withIndex)
                RuntimeError(message, i);
            else
                RuntimeError("%s", message);
            return false;
        }
        out.push_back(static_cast<T*>(e->obj));
    }
    return true;
}

// An array property written with an element index: the message, and true.
bool RefusedElementWrite(RValue** args, const char* property)
{
    // True means refused, message given. Array properties that use this can be read by element but
    // only written as a whole.
    if (SetterIndex(args) == ARRAY_INDEX_NONE)
        return false;
    RuntimeError("Can't currently set an individual element of the %s property", property);
    return true;
}

// The array of an array property write, null when there is nothing to
// write: a value that is not an array is ignored, and so is an array with
// elements but no storage, after "Invalid array passed to ... property"
// where the property says so.
const RefDynamicArrayOfRValue* ArrayToWrite(RValue** args, const char* property, bool storageMessage)
{
    // An array of length 0 is returned even when it has no storage, so that writing [] empties the
    // property. For example length 0 without items is returned, length 3 without items gives null,
    // and length 3 with items is returned.
    const RefDynamicArrayOfRValue* array = ArrayOf(args[0]);
    if (array == nullptr || array->length == 0 || array->items != nullptr)
        return array;
    if (storageMessage)
        RuntimeError("Invalid array passed to %s property", property);
    return nullptr;
}

// An array property write of objects of one kind: the checks above, then
// every element; false when nothing is to be written.
template <typename T>
bool ObjectsToWrite(RValue** args, const char* property, bool storageMessage, int32_t kind,
                    const char* entryMessage, bool withIndex, std::vector<T*>& out)
{
    // The index is tested before the value is looked at, so an element write is refused with its
    // own message whatever was assigned. Everything is gathered in out and the object is left
    // alone, which lets each setter replace its list only after all elements have passed.
    if (RefusedElementWrite(args, property))
        return false;
    const RefDynamicArrayOfRValue* array = ArrayToWrite(args, property, storageMessage);
    return array != nullptr && CollectObjects(array, kind, entryMessage, withIndex, out);
}

// (The scratch is not rewound here: a builtin that writes the property,
// variable_struct_set, may hold texts of its own in it.)
const char* ValueText(RValue* value)
{
    // The value is handed over as an argument list of one, hence position 0. The text returned is
    // borrowed, so a setter uses it at once and does not keep the pointer.
    return GetArgString(value, 0);
}

// An owned text field as a string, empty when there is none.
template <typename C, char* C::*F> SEQ_GETTER(GetText)
{
    if (!Unindexed(GetterIndex(args)))
        return result;
    // The field is a template argument, so each name property gets its own function with the plain
    // accessor signature. self is cast without a check: the table that lists the accessor must
    // belong to the class C.
    const char* text = static_cast<C*>(self)->*F;
    RValue_Free(result);
    SetStringValue(result, text != nullptr ? text : "");
    return result;
}

// --- Key data ---

template <typename C, int32_t C::*F> SEQ_GETTER(GetInt)
{
    // The int32 field is widened to a real for the script. On an index result stays as it was,
    // since Unindexed has already reported it.
    if (Unindexed(GetterIndex(args)))
        SetReal(result, double(static_cast<C*>(self)->*F));
    return result;
}

// Stores the converted number with no range check. Properties with a limited range, such as
// loopmode or interpolation, have setters of their own.
template <typename C, int32_t C::*F> SEQ_SETTER(SetInt)
{
    if (Unindexed(SetterIndex(args)))
        static_cast<C*>(self)->*F = ValueToInt32(args[0]);
    return result;
}

// Widening float to double is exact, so the script sees the stored float: a field set to 0.1 reads
// back as about 0.100000001.
template <typename C, float C::*F> SEQ_GETTER(GetFloat)
{
    if (Unindexed(GetterIndex(args)))
        SetReal(result, double(static_cast<C*>(self)->*F));
    return result;
}

// The script's double is narrowed to float here, which is where precision is lost. It does nothing
// beyond the store, so a field whose change has to be announced or limited needs a different
// setter, as SetPointField and SetSequenceFloor show.
template <typename C, float C::*F> SEQ_SETTER(SetFloat)
{
    if (Unindexed(SetterIndex(args)))
        static_cast<C*>(self)->*F = float(ValueToReal(args[0]));
    return result;
}

// Scripts see 1 or 0 as a real and not a value of bool kind.
template <typename C, bool C::*F> SEQ_GETTER(GetBool)
{
    if (Unindexed(GetterIndex(args)))
        SetReal(result, static_cast<C*>(self)->*F ? 1.0 : 0.0);
    return result;
}

template <typename C, bool C::*F> SEQ_SETTER(SetBool)
{
    if (Unindexed(SetterIndex(args)))
        static_cast<C*>(self)->*F = ValueToBool(args[0]);
    return result;
}

// A key holds the id of its sequence and not a pointer, so the object is looked up on each read.
// An id for which the manager has no sequence reads as -1 through SetObject.
SEQ_GETTER(GetKeySequence)
{
    if (!Unindexed(GetterIndex(args)))
        return result;
    SetObject(result, SequenceManager_GetSequence(static_cast<CSequenceTrackKey*>(self)->m_sequence));
    return result;
}

// Takes either a sequence object or a number. An object gives its id directly, while a number must
// name a sequence the manager knows, otherwise the key keeps its old id. The table lists
// OBJECT_KIND_SEQUENCE as the kind to keep, so the object form arrives here unconverted.
SEQ_SETTER(SetKeySequence)
{
    if (!Unindexed(SetterIndex(args)))
        return result;
    auto* key = static_cast<CSequenceTrackKey*>(self);
    if (IsObjectOfKind(args[0], OBJECT_KIND_SEQUENCE))
    {
        key->m_sequence = static_cast<CSequence*>(args[0]->obj)->m_id;
        return result;
    }
    const CSequence* sequence = SequenceManager_GetSequence(ValueToInt32(args[0]));
    if (sequence == nullptr)
    {
        RuntimeError("Invalid sequence passed to sequence property of keyframe channel");
        return result;
    }
    key->m_sequence = sequence->m_id;
    return result;
}

// Shares its name with the two-argument helper that writes a text into a value and is used by
// GetText and GetEvents. The argument lists tell the two apart; this one is the property setter
// named in the table of string keys.
SEQ_SETTER(SetStringValue)
{
    if (Unindexed(SetterIndex(args)))
        static_cast<CStringTrackKey*>(self)->SetText(ValueText(args[0]));
    return result;
}

// Writing a plain value also detaches the key's curve, as SetKeyColour does for colours. That is
// why the property can't use the general SetFloat, which would change the number and leave the
// curve attached.
SEQ_SETTER(SetRealValue)
{
    if (!Unindexed(SetterIndex(args)))
        return result;
    auto* key = static_cast<CRealTrackKey*>(self);
    key->m_value = float(ValueToReal(args[0]));
    key->DetachCurve();
    return result;
}

// A colour word as [alpha, red, green, blue], each byte over 255.
double ColourComponent(uint32_t colour, int32_t i)
{
    // Shift for each array position: alpha sits in the top byte and red in the lowest. For the
    // word 0x80FF0000 the components are alpha 128/255 (about 0.502), red 0, green 0 and blue 1.
    // SetKeyColour uses the same table the other way round.
    static const int kShift[4] = {24, 0, 8, 16};
    return double((colour >> kShift[i]) & 0xFFu) / 255.0;
}

// An element index here counts in the same order as the whole array, so index 0 is alpha and index
// 3 is blue. The colour groups of evaluation nodes count differently, see GetNodeColour.
SEQ_GETTER(GetKeyColour)
{
    const uint32_t colour = static_cast<CColorTrackKey*>(self)->m_colour;
    const int32_t index = GetterIndex(args);
    if (index == ARRAY_INDEX_NONE)
    {
        RValue_Free(result);
        RValue_CreateRealArray(result, 4, ColourComponent(colour, 0), ColourComponent(colour, 1),
                               ColourComponent(colour, 2), ColourComponent(colour, 3));
        return result;
    }
    if (index < 0 || index > 3)
    {
        RuntimeError("trying to access index %d from an array with 4 elements", index);
        return result;
    }
    SetReal(result, ColourComponent(colour, index));
    return result;
}

// Accepts an array of exactly four components or a number taken as the finished colour word. A bad
// array returns before m_colour or the curve is touched.
SEQ_SETTER(SetKeyColour)
{
    if (!Unindexed(SetterIndex(args)))
        return result;
    auto* key = static_cast<CColorTrackKey*>(self);
    if (RValue_Kind(args[0]) != KIND_ARRAY)
        key->m_colour = uint32_t(ValueToInt32(args[0]));
    else
    {
        const RefDynamicArrayOfRValue* array = args[0]->arr;
        if (array == nullptr || array->items == nullptr || array->length != 4)
        {
            RuntimeError("Invalid array passed to color property");
            return result;
        }
        static const int kShift[4] = {24, 0, 8, 16};
        uint32_t colour = 0;
        for (int i = 0; i < 4; ++i)
        {
            // The scaled component is truncated and not rounded: 0.5 gives 127.5, is stored as 127
            // and reads back as about 0.498. A component of 1 gives 255, the full byte.
            const double v = ValueToReal(&array->items[i]) * 255.0;
            colour |= (uint32_t(TruncToInt32(v)) & 0xFFu) << kShift[i];
        }
        // The word is put together in a local and stored in one go, so the key never holds a
        // colour with only some of its bytes replaced.
        key->m_colour = colour;
    }
    key->DetachCurve();
    return result;
}

// A key refers to its curve in one of two ways: by pointer when the curve is embedded, or by index
// into the curve manager. The pointer counts only when the embedded flag is set too, which is why
// SetKeyCurve changes all three fields together.
SEQ_GETTER(GetKeyCurve)
{
    if (!Unindexed(GetterIndex(args)))
        return result;
    const auto* key = static_cast<CCurveTrackKey*>(self);
    CAnimCurve* curve = nullptr;
    if (key->m_curveEmbedded != 0 && key->m_curveObject != nullptr)
        curve = key->m_curveObject;
    else
        curve = AnimCurveManager_GetCurve(key->m_curveIndex);
    SetObject(result, curve);
    return result;
}

// Accepts a curve object or a number. All forms must leave the flag, pointer and index agreeing
// with each other, because GetKeyCurve chooses its source from them.
SEQ_SETTER(SetKeyCurve)
{
    if (!Unindexed(SetterIndex(args)))
        return result;
    auto* key = static_cast<CCurveTrackKey*>(self);
    if (IsObjectOfKind(args[0], OBJECT_KIND_ANIMCURVE))
    {
        auto* curve = static_cast<CAnimCurve*>(args[0]->obj);
        // An id of -1 means the curve can't be found through the manager, so the key must hold the
        // object itself. A curve with a real id is stored by that id and the pointer is cleared,
        // so that GetKeyCurve takes the lookup path.
        if (curve->m_id == -1)
        {
            key->m_curveObject = curve;
            key->m_curveEmbedded = 1;
            key->m_curveIndex = -1;
        }
        else
        {
            key->m_curveIndex = curve->m_id;
            key->m_curveEmbedded = 0;
            key->m_curveObject = nullptr;
        }
        // Tells the garbage collector, after the fields are set, that the key now refers to this
        // curve. Without a barrier a collection in progress could miss the new reference.
        GC_WriteBarrier(key, curve);
        return result;
    }
    // The number form must resolve to an existing curve before a field is changed; on failure the
    // key keeps the curve it had.
    CAnimCurve* curve = AnimCurveManager_GetCurve(ValueToInt32(args[0]));
    if (curve == nullptr)
    {
        RuntimeError("Invalid curve passed to curve property of keyframe channel");
        return result;
    }
    key->m_curveIndex = curve->m_id;
    key->m_curveEmbedded = 0;
    key->m_curveObject = nullptr;
    GC_WriteBarrier(key, curve);
    return result;
}

// The strings are held as a plain C array with a count, so ReadObjectList does not fit and the
// whole-array and element cases are written out here. An entry that is null reads as an empty
// string in both.
SEQ_GETTER(GetEvents)
{
    const auto* key = static_cast<CMessageEventKey*>(self);
    const int32_t index = GetterIndex(args);
    if (index == ARRAY_INDEX_NONE)
    {
        RValue array;
        array.arr = NewArrayObject();
        array.flags = 0;
        array.kind = KIND_ARRAY;
        for (int32_t i = 0; i < key->m_eventCount; ++i)
        {
            ScopedRValue text;
            SetStringValue(&text.v, key->m_events[i] != nullptr ? key->m_events[i] : "");
            array.arr->Append(&text.v);
        }
        RValue_Free(result);
        *result = array;
        return result;
    }
    // m_eventCount is the bound, so with two events index 2 is refused and result stays as it was.
    if (index < 0 || index >= key->m_eventCount)
    {
        RuntimeError("Trying to access entry %d in an array with %d elements", index, key->m_eventCount);
        return result;
    }
    RValue_Free(result);
    SetStringValue(result, key->m_events[index] != nullptr ? key->m_events[index] : "");
    return result;
}

// Replaces the whole list of events. Every entry is checked before the key is touched, so one
// entry that is not a string leaves the old events in place. An empty array goes through and sets
// zero events.
SEQ_SETTER(SetEvents)
{
    if (RefusedElementWrite(args, "events"))
        return result;
    const RefDynamicArrayOfRValue* array = ArrayToWrite(args, "events", true);
    if (array == nullptr)
        return result;
    std::vector<const char*> texts;
    for (int32_t i = 0; i < array->length; ++i)
    {
        const RValue* e = &array->items[i];
        if (RValue_Kind(e) != KIND_STRING)
        {
            RuntimeError("Entry %d in array passed to events property is not a string", i);
            return result;
        }
        // Only the pointer is collected; the characters still belong to the strings in the
        // script's array. The vector is therefore good for the call below and no longer.
        texts.push_back(e->str != nullptr ? e->str->Text() : "");
    }
    static_cast<CMessageEventKey*>(self)->SetEvents(texts.data(), int32_t(texts.size()));
    return result;
}

// --- Keyframes and stores ---

std::vector<Keyframe*> StoreKeys(const CKeyFrameStore* store)
{
    // A snapshot of the key pointers in store order. The vector is separate from the store, so
    // building the script array does not depend on the store's own storage.
    std::vector<Keyframe*> keys;
    for (int32_t i = 0; i < store->GetNumKeys(); ++i)
        keys.push_back(store->Key(i));
    return keys;
}

// The keyframes write shared by tracks, stores and sequences (store null:
// the corruption message given).
void WriteKeyframes(CKeyFrameStore* store, RValue** args, const char* corrupted)
{
    // The checks run in a fixed order: element index, missing store, then the array. With a null
    // store the corruption message therefore appears even when the value is not an array.
    if (RefusedElementWrite(args, "keyframes"))
        return;
    if (store == nullptr)
    {
        RuntimeError("%s", corrupted);
        return;
    }
    const RefDynamicArrayOfRValue* array = ArrayToWrite(args, "keyframes", false);
    std::vector<Keyframe*> keys;
    if (array == nullptr ||
        !CollectObjects(array, OBJECT_KIND_KEYFRAME,
                        "Invalid value found in keyframe array passed to keyframes property", false, keys))
        return;
    // Reached only when every element proved to be a keyframe, so a failed write leaves the old
    // keys. An empty array arrives here with a count of 0 and replaces the keys with none.
    store->ReplaceKeys(keys.data(), int32_t(keys.size()));
}

SEQ_GETTER(GetStoreKeyframes)
{
    ReadObjectList(result, StoreKeys(static_cast<CKeyFrameStore*>(self)), GetterIndex(args),
                   "trying to access index %d from an array with %d elements");
    return result;
}

SEQ_SETTER(SetStoreKeyframes)
{
    // The object is the store itself, so the corruption text serves only the shared signature; it
    // matters to the track and sequence callers, which look their store up.
    WriteKeyframes(static_cast<CKeyFrameStore*>(self), args, "Track data is corrupted");
    return result;
}

// Gathers the data objects from the hash map of the keyframe, one per channel. The whole array is
// put in channel order, while an element index counts the occupied slots in the order the map
// holds them.
SEQ_GETTER(GetKeyChannels)
{
    const auto* key = static_cast<Keyframe*>(self);
    const int32_t index = GetterIndex(args);
    std::vector<CTrackKeyBase*> cells;
    // The null test sits in the loop condition, so a keyframe without a map yields an empty list
    // and not a failure. Capacity counts slots, not entries, hence the check of each slot below.
    for (int32_t i = 0; key->m_channels != nullptr && i < key->m_channels->Capacity(); ++i)
    {
        const KeyChannelMap::Entry* e = key->m_channels->EntryAt(i);
        // A hash of 0 marks a slot that is not in use, so its value must not be taken.
        if (e != nullptr && e->hash != 0 && e->value != nullptr)
            cells.push_back(e->value);
    }
    if (index == ARRAY_INDEX_NONE)
    {
        // Slot order depends on hashing, so it is sorted to give the script a stable order: data
        // on channels 2, 0 and 1 come out as 0, 1, 2.
        std::stable_sort(cells.begin(), cells.end(),
                         [](const CTrackKeyBase* a, const CTrackKeyBase* b)
                         { return a->m_channel < b->m_channel; });
        SetObjectArray(result, cells);
        return result;
    }
    ReadObjectList(result, cells, index, "trying to access index %d from an array with %d elements");
    return result;
}

// Each data object is filed under its own m_channel; its place in the script's array plays no
// part. Data for channels 3 and 0 given in that order are stored under 3 and 0, not 0 and 1.
SEQ_SETTER(SetKeyChannels)
{
    std::vector<CTrackKeyBase*> data;
    if (!ObjectsToWrite(args, "channels", true, OBJECT_KIND_TRACK_KEY,
                        "Entry %d in array passed to channels property is not an keyframe channel", true,
                        data))
        return result;
    auto* key = static_cast<Keyframe*>(self);
    // A fresh map is filled while the old one stays in place. It takes the old capacity, or 1 for
    // a keyframe that had no map.
    KeyChannelMap* map = new KeyChannelMap(key->m_channels != nullptr ? key->m_channels->Capacity() : 1);
    for (CTrackKeyBase* d : data)
    {
        map->Insert(d->m_channel, d);
        GC_WriteBarrier(key, d);
    }
    // The full map is handed to the keyframe, which holds it from here on; nothing in this
    // function deletes it.
    key->TakeChannels(map);
    return result;
}

// --- Tracks ---

int32_t ParameterIdOfName(const char* name)
{
    // Maps a track name to a parameter id, ignoring case: "Scale" and "scale" both give 15. A null
    // name and a name not in the table both give 0, so 0 must stay unused as an id in the table.
    static const struct
    {
        const char* name;
        int32_t id;
    } kNames[] = {
        {"position", 14},    {"scale", 15},       {"gain", 5},         {"pitch", 6},
        {"falloff", 7},      {"rotation", 8},     {"blend_add", 9},    {"blend_multiply", 10},
        {"mask", 12},        {"subject", 13},     {"origin", 16},      {"image_speed", 17},
        {"image_index", 18}, {"image_angle", 19}, {"image_blend", 20},
    };
    if (name == nullptr)
        return 0;
    for (const auto& n : kNames)
    {
        if (strcasecmp(name, n.name) == 0)
            return n.id;
    }
    return 0;
}

// The sub type follows from the name, which is why "subType" has no setter in the table. Naming a
// track "gain" sets it to 5, and renaming it to something unknown puts it back to 0.
SEQ_SETTER(SetTrackName)
{
    if (!Unindexed(SetterIndex(args)))
        return result;
    auto* track = static_cast<CSequenceBaseTrack*>(self);
    const char* text = ValueText(args[0]);
    Sequence_SetText(track->m_name, text);
    // Must come after the text is stored, because the id is worked out from the track's own copy
    // of the name.
    track->m_subType = ParameterIdOfName(track->m_name);
    return result;
}

// Differs from GetInt in the kind it returns: the traits stay an int32 and are not turned into a
// real.
SEQ_GETTER(GetTraits)
{
    if (!Unindexed(GetterIndex(args)))
        return result;
    RValue_Free(result);
    RValue_SetInt32(result, static_cast<CSequenceBaseTrack*>(self)->m_traits);
    return result;
}

// Walks from the last subtrack back to the first, so element 0 of the script's array is the end of
// the linked list. SetTrackTracks appends in reverse to match.
std::vector<CSequenceBaseTrack*> Subtracks(const CSequenceBaseTrack* track)
{
    std::vector<CSequenceBaseTrack*> list;
    for (CSequenceBaseTrack* t = track->m_lastSubtrack; t != nullptr; t = t->m_prevSibling)
        list.push_back(t);
    return list;
}

SEQ_GETTER(GetTrackTracks)
{
    ReadObjectList(result, Subtracks(static_cast<CSequenceBaseTrack*>(self)), GetterIndex(args),
                   "trying to access index %d from an array with %d elements");
    return result;
}

// The levels of a track's subtree (1 for a track without subtracks),
// counted no further than past `most`.
int32_t SubtreeLevels(const CSequenceBaseTrack* track, int32_t most)
{
    // `most` bounds the recursion as well as the count, so a very deep tree can't exhaust the
    // stack. For a chain of five levels and most 3 the calls get 3, 2, 1 and 0; the last returns 1
    // and the result is 4, one past the limit, which is all the caller needs to know.
    int32_t below = 0;
    for (const CSequenceBaseTrack* t = track->m_firstSubtrack; t != nullptr && below < most;
         t = t->m_nextSibling)
        below = std::max(below, SubtreeLevels(t, most - 1));
    return below + 1;
}

// The tracks of a "tracks" write, checked: false after the message. A track
// appears once in the result; a track that is this one or one of its
// ancestors would make the tree contain itself and is refused, and so is one
// whose subtracks would then stand deeper than SEQUENCE_MAX_TRACK_DEPTH (the
// walks over the tree recurse once per level).
bool TracksOfArray(RValue** args, const CSequenceBaseTrack* owner, std::vector<CSequenceBaseTrack*>& out)
{
    // Elements go into a local list first and reach out only when all of them have passed, so a
    // refused write never hands back part of the array.
    std::vector<CSequenceBaseTrack*> tracks;
    if (!ObjectsToWrite(args, "tracks", true, OBJECT_KIND_SEQUENCE_TRACK,
                        "Entry %d in array passed to tracks property is not a track", true, tracks))
        return false;
    int32_t ownerDepth = -1; // the depth of the owner; -1 for a sequence
    // A track without a parent ends up at depth 0 and its child at 1. For a sequence the owner is
    // null, the loop does not run and the depth stays -1.
    for (const CSequenceBaseTrack* a = owner; a != nullptr; a = a->m_parent)
        ++ownerDepth;
    for (size_t i = 0; i < tracks.size(); ++i)
    {
        // The walk starts at the owner itself, so giving a track to itself is caught as well as
        // giving it one of its ancestors. A null owner has nothing to compare with.
        for (const CSequenceBaseTrack* a = owner; a != nullptr; a = a->m_parent)
        {
            if (a == tracks[i])
            {
                RuntimeError("Entry %d in array passed to tracks property contains the track it is given to",
                             int32_t(i));
                return false;
            }
        }
        // The number of levels that still fit below the owner. Were the maximum 10 and the owner
        // at depth 2, room would be 8: a subtree of 8 levels ends at depth 10 and passes, one of 9
        // is refused. For a sequence room is one more than the maximum, since its tracks begin at
        // depth 0.
        const int32_t room = SEQUENCE_MAX_TRACK_DEPTH - ownerDepth;
        if (SubtreeLevels(tracks[i], room) > room)
        {
            RuntimeError("Entry %d in array passed to tracks property would nest tracks more than %d deep",
                         int32_t(i), SEQUENCE_MAX_TRACK_DEPTH);
            return false;
        }
    }
    // Keeps the first occurrence, so [a, b, a] becomes [a, b]. A track has a single pair of
    // sibling links and can't stand in a list twice without breaking it.
    for (CSequenceBaseTrack* t : tracks)
    {
        if (std::find(out.begin(), out.end(), t) == out.end())
            out.push_back(t);
    }
    return true;
}

// Validation is finished before the old subtracks are dropped, so a refused array leaves the tree
// as it was.
SEQ_SETTER(SetTrackTracks)
{
    auto* track = static_cast<CSequenceBaseTrack*>(self);
    std::vector<CSequenceBaseTrack*> tracks;
    if (!TracksOfArray(args, track, tracks))
        return result;
    track->ClearSubtracks();
    // Runs backwards because Subtracks reads from the last link to the first. For [a, b, c] the
    // order of appending is c, b, a, which leaves a as the last subtrack and lets the property
    // read back as [a, b, c].
    for (auto it = tracks.rbegin(); it != tracks.rend(); ++it)
    {
        // A track in the array may still hang in another list, so it is unlinked there before its
        // sibling links are used for this one.
        Sequence_DetachTrack(*it);
        track->AppendSubtrack(*it);
    }
    return result;
}

// One template serves "visible" (true) and "enabled" (false), so both read as 1 or 0 in the same
// way.
template <bool Visible> SEQ_GETTER(GetTrackFlag)
{
    if (!Unindexed(GetterIndex(args)))
        return result;
    const auto* track = static_cast<CSequenceBaseTrack*>(self);
    SetReal(result, (Visible ? track->IsVisible() : track->IsEnabled()) ? 1.0 : 0.0);
    return result;
}

template <bool Visible> SEQ_SETTER(SetTrackFlag)
{
    if (!Unindexed(SetterIndex(args)))
        return result;
    auto* track = static_cast<CSequenceBaseTrack*>(self);
    const bool on = ValueToBool(args[0]);
    // Goes through the track's own methods and not a field, matching the getter, which asks
    // IsVisible and IsEnabled.
    if (Visible)
        track->SetVisible(on);
    else
        track->SetEnabled(on);
    return result;
}

// There is no separate flag behind "linked": it is worked out from GetLinkedTrack on each read, so
// it can't disagree with "linkedTrack".
SEQ_GETTER(GetLinked)
{
    if (Unindexed(GetterIndex(args)))
        SetReal(result, static_cast<CSequenceBaseTrack*>(self)->GetLinkedTrack() != nullptr ? 1.0 : 0.0);
    return result;
}

SEQ_GETTER(GetLinkedTrack)
{
    if (Unindexed(GetterIndex(args)))
        SetObject(result, static_cast<CSequenceBaseTrack*>(self)->GetLinkedTrack());
    return result;
}

// The store comes from GetLinkedKeyframeStore and not from a field of this track, and the setter
// uses the same call. Reads and writes thus meet the same keys. Without a store the answer is -1,
// whatever index was given.
SEQ_GETTER(GetTrackKeyframes)
{
    CKeyFrameStore* store = static_cast<CSequenceBaseTrack*>(self)->GetLinkedKeyframeStore();
    if (store == nullptr)
    {
        SetReal(result, -1.0);
        return result;
    }
    ReadObjectList(result, StoreKeys(store), GetterIndex(args),
                   "trying to access index %d from an array with %d elements");
    return result;
}

SEQ_SETTER(SetTrackKeyframes)
{
    WriteKeyframes(static_cast<CSequenceBaseTrack*>(self)->GetLinkedKeyframeStore(), args,
                   "Track data is corrupted");
    return result;
}

template <bool Mask> SEQ_GETTER(GetClipPart)
{
    if (!Unindexed(GetterIndex(args)))
        return result;
    const auto* clip = static_cast<CSequenceClipMaskTrack*>(self);
    SetObject(result, Mask ? clip->m_mask : clip->m_subject);
    return result;
}

// The value must be a track of the exact part type, so an ordinary track is refused for either
// part. A number is refused too, which means a part can be replaced but not cleared through this
// property.
template <bool Mask> SEQ_SETTER(SetClipPart)
{
    if (!Unindexed(SetterIndex(args)))
        return result;
    auto* clip = static_cast<CSequenceClipMaskTrack*>(self);
    const int32_t wanted = Mask ? TRACK_CLIPMASK_MASK : TRACK_CLIPMASK_SUBJECT;
    // The kind is tested first because m_type may only be read once the object is known to be a
    // track.
    if (!IsObjectOfKind(args[0], OBJECT_KIND_SEQUENCE_TRACK) ||
        static_cast<CSequenceBaseTrack*>(args[0]->obj)->m_type != wanted)
    {
        RuntimeError(Mask ? "Attempting to set mask track to an invalid value"
                          : "Attempting to set subject track to an invalid value");
        return result;
    }
    auto* part = static_cast<CSequenceBaseTrack*>(args[0]->obj);
    (Mask ? clip->m_mask : clip->m_subject) = part;
    // Both calls come after the pointer is stored: they announce a change that has been made, one
    // to the walks over sequence keys and one to the garbage collector.
    Walk_Changed(Walked::SequenceKeys);
    GC_WriteBarrier(clip, part);
    return result;
}

SEQ_GETTER(GetInterpolation)
{
    if (Unindexed(GetterIndex(args)))
        SetReal(result, double(static_cast<CSequenceParameterTrack*>(self)->m_interpolation));
    return result;
}

SEQ_SETTER(SetInterpolation)
{
    if (!Unindexed(SetterIndex(args)))
        return result;
    // The unsigned cast lets one comparison refuse both ends: -1 becomes 4294967295 and is greater
    // than 1, so only 0 and 1 pass. A refusal goes to the debug console and not to the script as
    // an error.
    const uint32_t value = uint32_t(ValueToInt32(args[0]));
    if (value > 1)
    {
        DebugConsoleOutput("Trying to set interpolation property of track to out-of-bounds value %f\n",
                           ValueToReal(args[0]));
        return result;
    }
    static_cast<CSequenceParameterTrack*>(self)->m_interpolation = int32_t(value);
    return result;
}

// --- Curves ---

template <float CCurvePoint::*F> SEQ_SETTER(SetPointField)
{
    if (!Unindexed(SetterIndex(args)))
        return result;
    auto* point = static_cast<CCurvePoint*>(self);
    point->*F = float(ValueToReal(args[0]));
    // The reason for not using the general SetFloat: the point has to be marked as modified after
    // each change to its position or value.
    point->MarkModified();
    return result;
}

SEQ_SETTER(SetChannelName)
{
    if (!Unindexed(SetterIndex(args)))
        return result;
    auto* channel = static_cast<CAnimCurveChannel*>(self);
    channel->SetName(ValueText(args[0]));
    // A rename does not change the shape of the curve, so the baked points are brought up to date
    // here and not cleared as the setters for type, iterations and points do.
    channel->UpdateBake();
    channel->MarkModified();
    return result;
}

// Serves "type" and "iterations". The number is stored without a range check.
template <int32_t CAnimCurveChannel::*F> SEQ_SETTER(SetChannelSetting)
{
    if (!Unindexed(SetterIndex(args)))
        return result;
    auto* channel = static_cast<CAnimCurveChannel*>(self);
    channel->*F = ValueToInt32(args[0]);
    // The baked points were worked out with the old setting, so they are dropped before the
    // channel is marked as modified.
    channel->m_baked.Clear();
    channel->MarkModified();
    return result;
}

// The read of a curve's channels or a channel's points.
template <typename T> void ReadEntries(RValue* result, const TArray<T*>& list, RValue** args)
{
    // Copies the list into a vector only to share ReadObjectList; the entries are pointers, so the
    // script receives the live objects and not copies of them.
    ReadObjectList(result, std::vector<T*>(list.begin(), list.end()), GetterIndex(args),
                   "Trying to access entry %d in an array with %d elements");
}

SEQ_GETTER(GetChannelPoints)
{
    ReadEntries(result, static_cast<CAnimCurveChannel*>(self)->m_points, args);
    return result;
}

// Replaces all points at once, after each element has proved to be a point. An empty array leaves
// the channel without points.
SEQ_SETTER(SetChannelPoints)
{
    std::vector<CCurvePoint*> points;
    if (!ObjectsToWrite(args, "points", false, OBJECT_KIND_CURVE_POINT,
                        "Entry %d in array passed to points property is not a point", true, points))
        return result;
    auto* channel = static_cast<CAnimCurveChannel*>(self);
    channel->SetPoints(points.data(), int32_t(points.size()));
    // Points baked from the previous list no longer describe the channel.
    channel->m_baked.Clear();
    channel->MarkModified();
    return result;
}

SEQ_SETTER(SetCurveName)
{
    if (!Unindexed(SetterIndex(args)))
        return result;
    auto* curve = static_cast<CAnimCurve*>(self);
    curve->SetName(ValueText(args[0]));
    curve->IsModifiedSince(curve->m_modifiedStamp);
    curve->MarkModified();
    return result;
}

SEQ_GETTER(GetCurveChannels)
{
    ReadEntries(result, static_cast<CAnimCurve*>(self)->m_channels, args);
    return result;
}

// The channels are replaced only when the whole array has passed; a wrong entry is reported with
// its index and the curve keeps its old channels.
SEQ_SETTER(SetCurveChannels)
{
    std::vector<CAnimCurveChannel*> channels;
    if (!ObjectsToWrite(args, "channels", true, OBJECT_KIND_ANIMCURVE_CHANNEL,
                        "Entry %d in array passed to channels property is not an animation curve channel",
                        true, channels))
        return result;
    auto* curve = static_cast<CAnimCurve*>(self);
    curve->SetChannels(channels.data(), int32_t(channels.size()));
    curve->IsModifiedSince(curve->m_modifiedStamp);
    curve->MarkModified();
    return result;
}

// --- Sequences ---

SEQ_SETTER(SetSequenceName)
{
    if (Unindexed(SetterIndex(args)))
        static_cast<CSequence*>(self)->SetName(ValueText(args[0]));
    return result;
}

// A mode property: 0 .. max stored, anything else reported and refused.
template <int32_t CSequence::*F, int32_t Max> SEQ_SETTER(SetSequenceMode)
{
    if (!Unindexed(SetterIndex(args)))
        return result;
    // As an unsigned number a negative mode becomes very large, so the single test against Max
    // refuses it too. With Max 2 the values 0, 1 and 2 are stored, while 3 and -1 are refused.
    const uint32_t value = uint32_t(ValueToInt32(args[0]));
    if (value > uint32_t(Max))
    {
        // The template compares its own field to choose the text, so a further mode property would
        // report itself as playbackSpeedType unless a case is added here.
        DebugConsoleOutput(
            F == &CSequence::m_loopMode
                ? "Trying to set loopmode property of sequence to out-of-bounds value %f\n"
                : "Trying to set playbackSpeedType property of sequence to out-of-bounds value %f\n",
            ValueToReal(args[0]));
        return result;
    }
    static_cast<CSequence*>(self)->*F = int32_t(value);
    return result;
}

// Serves "length" and "volume", with a lower bound and no upper one. For volume the test is
// written as a negated comparison, so a NaN also becomes 0.
template <float CSequence::*F, bool PositiveOnly> SEQ_SETTER(SetSequenceFloor)
{
    if (!Unindexed(SetterIndex(args)))
        return result;
    float v = float(ValueToReal(args[0]));
    // Length: a negative value is 0; volume: a value not above 0 is 0.
    if (PositiveOnly ? !(v > 0.0f) : v < 0.0f)
        v = 0.0f;
    static_cast<CSequence*>(self)->*F = v;
    return result;
}

// Unlike the "keyframes" of a track, this property is read as a whole: an element index is
// refused. The template chooses between moment keys and message keys, and a missing store reads as
// -1.
template <bool Moments> SEQ_GETTER(GetSequenceEventKeys)
{
    if (!Unindexed(GetterIndex(args)))
        return result;
    const auto* sequence = static_cast<CSequence*>(self);
    const CKeyFrameStore* store = Moments ? sequence->m_momentKeys : sequence->m_messageKeys;
    if (store == nullptr)
    {
        SetReal(result, -1.0);
        return result;
    }
    SetObjectArray(result, StoreKeys(store));
    return result;
}

// Hands the chosen store to the shared writer, which deals with a null store, so it needs no check
// here.
template <bool Moments> SEQ_SETTER(SetSequenceEventKeys)
{
    auto* sequence = static_cast<CSequence*>(self);
    WriteKeyframes(Moments ? sequence->m_momentKeys : sequence->m_messageKeys, args,
                   "Sequence data is corrupted");
    return result;
}

// Starts at m_lastTrack and follows m_prevSibling, the same direction Subtracks uses below a
// track.
SEQ_GETTER(GetSequenceTracks)
{
    std::vector<CSequenceBaseTrack*> tracks;
    for (CSequenceBaseTrack* t = static_cast<CSequence*>(self)->m_lastTrack; t != nullptr;
         t = t->m_prevSibling)
        tracks.push_back(t);
    ReadObjectList(result, tracks, GetterIndex(args),
                   "trying to access index %d from an array with %d elements");
    return result;
}

SEQ_SETTER(SetSequenceTracks)
{
    auto* sequence = static_cast<CSequence*>(self);
    std::vector<CSequenceBaseTrack*> tracks;
    // A null owner stands for the sequence: there are no ancestors to collide with, and the depth
    // limit is counted from the top level.
    if (!TracksOfArray(args, nullptr, tracks))
        return result;
    sequence->ClearTracks();
    for (CSequenceBaseTrack* t : tracks)
    {
        CSequenceBaseTrack* parent = t->m_parent;
        Sequence_DetachTrack(t);
        t->m_parent = parent; // the parent of a sequence's track is left as it was
        sequence->AppendTrack(t);
    }
    return result;
}

// --- Sequence instances ---

SEQ_GETTER(GetInstanceSequence)
{
    if (!Unindexed(GetterIndex(args)))
        return result;
    const auto* instance = static_cast<CSequenceInstance*>(self);
    // When the lookup fails the script gets the stored index as a number, so it can still see what
    // the instance refers to.
    if (CSequence* sequence = SequenceManager_GetSequence(instance->m_sequenceIndex))
        SetObject(result, sequence);
    else
        SetReal(result, double(instance->m_sequenceIndex));
    return result;
}

// Takes a sequence object or a number. Refusals go to the debug console and return before the
// index is changed. An object must be of the sequence kind and supplies its id; a number must name
// a sequence that exists.
SEQ_SETTER(SetInstanceSequence)
{
    if (!Unindexed(SetterIndex(args)))
        return result;
    auto* instance = static_cast<CSequenceInstance*>(self);
    const RValue* value = args[0];
    int32_t index = -1;
    if (RValue_Kind(value) == KIND_OBJECT)
    {
        if (value->obj == nullptr)
        {
            DebugConsoleOutput("sequence property - invalid sequence specified\n");
            return result;
        }
        if (value->obj->m_kind != OBJECT_KIND_SEQUENCE)
        {
            DebugConsoleOutput("sequence property - specified object is not a sequence\n");
            return result;
        }
        index = static_cast<CSequence*>(value->obj)->m_id;
    }
    else
    {
        index = ValueToInt32(value);
        if (SequenceManager_GetSequence(index) == nullptr)
        {
            DebugConsoleOutput("sequence property - specified sequence does not exist\n");
            return result;
        }
    }
    instance->m_sequenceIndex = index;
    // Reported after the index has changed, since the set of sequences reached from instances may
    // be different now.
    Walk_Changed(Walked::Sequences);
    // The id of an object is not checked against the manager above, so the lookup is repeated and
    // the barrier is made only when there is a sequence to report.
    if (CSequence* sequence = SequenceManager_GetSequence(index))
        GC_WriteBarrier(instance, sequence);
    DebugConsoleOutput("setting sequence ID %d!!!\n", ValueToInt32(value));
    return result;
}

SEQ_SETTER(SetHeadPosition)
{
    if (!Unindexed(SetterIndex(args)))
        return result;
    auto* instance = static_cast<CSequenceInstance*>(self);
    float v = float(ValueToReal(args[0]));
    // Written as a negated comparison so that a NaN is set to 0 together with negative values.
    if (!(v >= 0.0f))
        v = 0.0f;
    // The upper bound is the length of the sequence: with length 60 a write of 75 stores 60 and a
    // write of -5 stores 0. Without a sequence there is no length to compare with and only the
    // lower bound holds.
    if (const CSequence* sequence = instance->Sequence())
        v = v > sequence->m_length ? sequence->m_length : v;
    // Both positions are set together, so the jump does not look like playback that moved from the
    // old place to the new one.
    instance->m_headPosition = instance->m_prevHeadPosition = v;
    return result;
}

// Only the sign counts: 2.5 stores 1 and -0.1 stores -1. Zero and NaN satisfy neither test and
// leave the direction as it was, so the field is not set to 0 from here.
SEQ_SETTER(SetHeadDirection)
{
    if (!Unindexed(SetterIndex(args)))
        return result;
    const double v = ValueToReal(args[0]);
    auto* instance = static_cast<CSequenceInstance*>(self);
    if (v > 0.0)
        instance->m_headDirection = 1.0f;
    else if (v < 0.0)
        instance->m_headDirection = -1.0f;
    return result;
}

SEQ_SETTER(SetInstanceVolume)
{
    if (!Unindexed(SetterIndex(args)))
        return result;
    float v = float(ValueToReal(args[0]));
    // Zero, negative values and NaN all give 0; there is no upper limit.
    static_cast<CSequenceInstance*>(self)->m_volume = v > 0.0f ? v : 0.0f;
    return result;
}

// Follows m_next from the first node, and a null start gives an empty list. It serves both the
// top-level nodes of an instance and the children of a node.
std::vector<TrackEvalNode*> NodeList(TrackEvalNode* first)
{
    std::vector<TrackEvalNode*> nodes;
    for (TrackEvalNode* n = first; n != nullptr; n = n->m_next)
        nodes.push_back(n);
    return nodes;
}

SEQ_GETTER(GetInstanceActiveTracks)
{
    ReadObjectList(result, NodeList(static_cast<CSequenceInstance*>(self)->m_activeTracks), GetterIndex(args),
                   "trying to access index %d from an array with %d elements");
    return result;
}

SEQ_GETTER(GetElementId)
{
    if (!Unindexed(GetterIndex(args)))
        return result;
    auto* instance = static_cast<CSequenceInstance*>(self);
    SetReal(result, double(Sequence_InstanceElementId(instance)));
    return result;
}

// Ignores the instance: the value is a global, so every sequence instance reads the same one.
// "event_data" works the same way.
SEQ_GETTER(GetAsyncLoad)
{
    if (Unindexed(GetterIndex(args)))
        SetReal(result, double(g_AsyncLoad));
    return result;
}

SEQ_GETTER(GetEventData)
{
    if (Unindexed(GetterIndex(args)))
        SetReal(result, double(g_EventDataMap));
    return result;
}

// --- Evaluation nodes ---

template <float TrackEvalNode::*F, int32_t SetFlag, bool Rebuild> SEQ_SETTER(SetNodeFloat)
{
    if (!Unindexed(SetterIndex(args)))
        return result;
    auto* node = static_cast<TrackEvalNode*>(self);
    // The flag and rebuild choices come from the table entry, so one template covers both the
    // fields that feed the matrix and those that don't.
    node->*F = float(ValueToReal(args[0]));
    // Records that a script has set the field. Entries with flag 0 leave the flags as they are,
    // because or-ing in 0 changes nothing.
    node->m_setFlags |= SetFlag;
    // Used for position, rotation, scale and origin, so that a script which reads "matrix"
    // straight after the write finds it rebuilt from the new field.
    if (Rebuild)
        node->BuildMatrix();
    return result;
}

// The matrix is 16 floats in a row and an element index counts along the same row the whole array
// shows, so the two ways of reading agree.
SEQ_GETTER(GetNodeMatrix)
{
    const auto* node = static_cast<TrackEvalNode*>(self);
    const int32_t index = GetterIndex(args);
    if (index == ARRAY_INDEX_NONE)
    {
        RValue array;
        array.arr = NewArrayObject();
        array.flags = 0;
        array.kind = KIND_ARRAY;
        for (float v : node->m_matrix)
        {
            RValue e;
            RValue_SetReal(&e, double(v));
            array.arr->Append(&e);
        }
        RValue_Free(result);
        *result = array;
        return result;
    }
    if (index < 0 || index > 15)
    {
        RuntimeError("trying to access index %d from an array with 16 elements", index);
        return result;
    }
    SetReal(result, double(node->m_matrix[index]));
    return result;
}

// Here a single element may be written, unlike the object lists. An array must have exactly 16
// elements; a wrong one is refused before a single element is copied.
SEQ_SETTER(SetNodeMatrix)
{
    auto* node = static_cast<TrackEvalNode*>(self);
    const int32_t index = SetterIndex(args);
    if (index != ARRAY_INDEX_NONE)
    {
        if (index < 0 || index > 15)
        {
            RuntimeError("Trying to access index %d from an array with 16 elements", index);
            return result;
        }
        node->m_matrix[index] = float(ValueToReal(args[0]));
        node->m_parameterBits |= 0x8c100;
        return result;
    }
    const RefDynamicArrayOfRValue* array = ArrayOf(args[0]);
    if (array == nullptr || array->items == nullptr || array->length != 16)
    {
        RuntimeError("Invalid array passed to matrix property");
        return result;
    }
    for (int i = 0; i < 16; ++i)
        node->m_matrix[i] = float(ValueToReal(&array->items[i]));
    // The same bits as for a single element, so both kinds of write leave the same mark on the
    // node. The two constants must be kept equal.
    node->m_parameterBits |= 0x8c100;
    return result;
}

// The colour groups: the whole array is [alpha, red, green, blue]; an
// element index counts red, green, blue, alpha.
template <bool Multiply> SEQ_GETTER(GetNodeColour)
{
    const auto* node = static_cast<TrackEvalNode*>(self);
    const float* c = Multiply ? node->m_colorMultiply : node->m_colorAdd;
    const int32_t index = GetterIndex(args);
    if (index == ARRAY_INDEX_NONE)
    {
        RValue_Free(result);
        // The floats are stored as red, green, blue, alpha, so alpha is fetched from position 3
        // first. With {1, 0, 0, 0.5} stored, the whole array is [0.5, 1, 0, 0], while element 0 is
        // 1, the red.
        RValue_CreateRealArray(result, 4, double(c[3]), double(c[0]), double(c[1]), double(c[2]));
        return result;
    }
    if (index < 0 || index > 3)
    {
        RuntimeError("trying to access index %d from an array with 4 elements", index);
        return result;
    }
    SetReal(result, double(c[index]));
    return result;
}

// Three forms are accepted: one component by index, an array of four, or a number holding a packed
// colour. The table lets objects through unconverted, and they end in the last branch with the
// message.
template <bool Multiply> SEQ_SETTER(SetNodeColour)
{
    auto* node = static_cast<TrackEvalNode*>(self);
    float* c = Multiply ? node->m_colorMultiply : node->m_colorAdd;
    const int32_t group = Multiply ? PARAM_BLEND_MULTIPLY : PARAM_BLEND_ADD;
    const int32_t index = SetterIndex(args);
    if (index != ARRAY_INDEX_NONE)
    {
        if (index < 0 || index > 3)
        {
            RuntimeError("Trying to access index %d from an array with 4 elements", index);
            return result;
        }
        c[index] = float(ValueToReal(args[0]));
        return result;
    }
    const uint32_t kind = RValue_Kind(args[0]);
    if (kind == KIND_ARRAY)
    {
        const RefDynamicArrayOfRValue* array = args[0]->arr;
        if (array == nullptr || array->items == nullptr || array->length != 4)
        {
            RuntimeError(Multiply ? "Invalid array passed to colorMultiply property"
                                  : "Invalid array passed to colorAdd property");
            return result;
        }
        // Undoes the order used by the getter: alpha comes first in the script's array and last in
        // storage. An array taken from the property can therefore be written back unchanged.
        c[3] = float(ValueToReal(&array->items[0]));
        c[0] = float(ValueToReal(&array->items[1]));
        c[1] = float(ValueToReal(&array->items[2]));
        c[2] = float(ValueToReal(&array->items[3]));
    }
    else if (kind == KIND_REAL || kind == KIND_INT32 || kind == KIND_INT64 || kind == KIND_BOOL)
    {
        // Converted through 64 bits because a colour with high alpha does not fit a signed 32-bit
        // number. For 0xFF0000FF (4278190335) the low byte gives red 1, the next two give green
        // and blue 0, and the top byte gives alpha 1.
        const uint32_t word = uint32_t(ValueToInt64(args[0]));
        for (int i = 0; i < 4; ++i)
            c[i] = float(double((word >> (8 * i)) & 0xFFu) / 255.0);
    }
    else
    {
        RuntimeError(Multiply ? "Invalid array passed to colorMultiply property"
                              : "Invalid array passed to colorAdd property");
        return result;
    }
    node->m_parameterBits |= group;
    return result;
}

// A result of the node's track kind, -1 for another kind.
template <int32_t Type, int32_t TrackEvalNode::*F> SEQ_GETTER(GetNodeResult)
{
    if (!Unindexed(GetterIndex(args)))
        return result;
    const auto* node = static_cast<TrackEvalNode*>(self);
    // Several properties read the same field: "spriteIndex", "emitterIndex" and "instanceID" all
    // use m_result, and only the track type says what it holds. For a graphic track with result
    // 12, "spriteIndex" is 12 and the other two are -1.
    const bool match = node->m_track != nullptr && node->m_track->m_type == Type;
    SetReal(result, match ? double(node->*F) : -1.0);
    return result;
}

SEQ_GETTER(GetNodeSequence)
{
    if (!Unindexed(GetterIndex(args)))
        return result;
    const auto* node = static_cast<TrackEvalNode*>(self);
    const bool match = node->m_track != nullptr && node->m_track->m_type == TRACK_SEQUENCE;
    // The same rule as GetNodeResult for an object: on a node of another track type the pointer is
    // passed over and null is given, which reads as -1.
    SetObject(result, match ? node->m_resultSequence : nullptr);
    return result;
}

SEQ_GETTER(GetNodeTrack)
{
    if (Unindexed(GetterIndex(args)))
        SetObject(result, static_cast<TrackEvalNode*>(self)->m_track);
    return result;
}

// A node without a parent reads as -1.
SEQ_GETTER(GetNodeParent)
{
    if (Unindexed(GetterIndex(args)))
        SetObject(result, static_cast<TrackEvalNode*>(self)->m_parent);
    return result;
}

SEQ_GETTER(GetNodeChildren)
{
    ReadObjectList(result, NodeList(static_cast<TrackEvalNode*>(self)->m_activeTracks), GetterIndex(args),
                   "trying to access index %d from an array with %d elements");
    return result;
}

// --- Tables of accessors ---

// The setters that convert their value are given it made plain first
// (BuiltinPlainSetter): a struct's valueOf or toString, or an element's,
// may empty the array given or destroy anything, and the setter uses what
// it read. Keep: the kind of object a setter takes as it is.
template <PropertyFn Set, int32_t Keep = -1>
constexpr PropertyFn Number = BuiltinPlainSetter<Set, BuiltinWant::Number, Keep>;
// For properties that take a text. The value is turned into a plain text before the setter runs,
// so no script code is started by the conversion inside it.
template <PropertyFn Set> constexpr PropertyFn Text = BuiltinPlainSetter<Set, BuiltinWant::Text>;

// Opens every key data table, so "channel" exists on each kind of key. The macro ends without a
// comma, and the table supplies it.
#define KEY_CHANNEL                                                                                          \
    {                                                                                                        \
        "channel", GetInt<CTrackKeyBase, &CTrackKeyBase::m_channel>,                                         \
            Number<SetInt<CTrackKeyBase, &CTrackKeyBase::m_channel>>                                                 \
    }

const EngineAccessor kGraphicKey[] = {
    KEY_CHANNEL,
    {"spriteIndex", GetInt<CGraphicTrackKey, &CGraphicTrackKey::m_spriteIndex>,
     Number<SetInt<CGraphicTrackKey, &CGraphicTrackKey::m_spriteIndex>>},
};
const EngineAccessor kInstanceKey[] = {
    KEY_CHANNEL,
    {"objectIndex", GetInt<CInstanceTrackKey, &CInstanceTrackKey::m_objectIndex>,
     Number<SetInt<CInstanceTrackKey, &CInstanceTrackKey::m_objectIndex>>},
};
const EngineAccessor kSequenceKey[] = {
    KEY_CHANNEL,
    {"sequence", GetKeySequence, Number<SetKeySequence, OBJECT_KIND_SEQUENCE>},
};
const EngineAccessor kAudioKey[] = {
    KEY_CHANNEL,
    {"soundIndex", GetInt<CAudioTrackKey, &CAudioTrackKey::m_soundIndex>,
     Number<SetInt<CAudioTrackKey, &CAudioTrackKey::m_soundIndex>>},
    {"emitterIndex", GetInt<CAudioTrackKey, &CAudioTrackKey::m_emitterIndex>,
     Number<SetInt<CAudioTrackKey, &CAudioTrackKey::m_emitterIndex>>},
    {"playbackMode", GetInt<CAudioTrackKey, &CAudioTrackKey::m_playbackMode>,
     Number<SetInt<CAudioTrackKey, &CAudioTrackKey::m_playbackMode>>},
};
const EngineAccessor kSpriteFramesKey[] = {
    KEY_CHANNEL,
    {"imageIndex", GetInt<CSpriteFramesTrackKey, &CSpriteFramesTrackKey::m_imageIndex>,
     Number<SetInt<CSpriteFramesTrackKey, &CSpriteFramesTrackKey::m_imageIndex>>},
};
const EngineAccessor kBoolKey[] = {
    KEY_CHANNEL,
    {"value", GetBool<CBoolTrackKey, &CBoolTrackKey::m_value>,
     SetBool<CBoolTrackKey, &CBoolTrackKey::m_value>},
};
const EngineAccessor kStringKey[] = {
    KEY_CHANNEL,
    {"value", GetText<CStringTrackKey, &CStringTrackKey::m_value>, Text<SetStringValue>},
};
// Both spellings share the same functions and so the same data. The curve setter keeps curve
// objects as they are, since it needs the object itself and not a number made from it.
const EngineAccessor kColourKey[] = {
    KEY_CHANNEL,
    {"color", GetKeyColour, Number<SetKeyColour>},
    {"colour", GetKeyColour, Number<SetKeyColour>},
    {"curve", GetKeyCurve, Number<SetKeyCurve, OBJECT_KIND_ANIMCURVE>},
};
const EngineAccessor kRealKey[] = {
    KEY_CHANNEL,
    {"value", GetFloat<CRealTrackKey, &CRealTrackKey::m_value>, Number<SetRealValue>},
    {"curve", GetKeyCurve, Number<SetKeyCurve, OBJECT_KIND_ANIMCURVE>},
};
// The events setter is not wrapped: it accepts strings only and converts nothing, so there is no
// script code to run beforehand.
const EngineAccessor kMessageKey[] = {
    KEY_CHANNEL,
    {"events", GetEvents, SetEvents},
};
const EngineAccessor kMomentKey[] = {
    KEY_CHANNEL,
};

const EngineAccessor kKeyframe[] = {
    {"frame", GetFloat<Keyframe, &Keyframe::m_time>, Number<SetFloat<Keyframe, &Keyframe::m_time>>},
    {"length", GetFloat<Keyframe, &Keyframe::m_length>, Number<SetFloat<Keyframe, &Keyframe::m_length>>},
    {"stretch", GetBool<Keyframe, &Keyframe::m_stretch>, SetBool<Keyframe, &Keyframe::m_stretch>},
    {"disabled", GetBool<Keyframe, &Keyframe::m_disabled>, SetBool<Keyframe, &Keyframe::m_disabled>},
    {"channels", GetKeyChannels, SetKeyChannels},
};

// The properties common to all tracks, repeated in each track table because a class has a single
// table. Entries with nullptr have no setter: "type" decides which class is attached, and
// "subType", "linked" and "linkedTrack" are derived.
#define TRACK_PROPERTIES                                                                                     \
    {"type", GetInt<CSequenceBaseTrack, &CSequenceBaseTrack::m_type>, nullptr},                              \
        {"name", GetText<CSequenceBaseTrack, &CSequenceBaseTrack::m_name>, Text<SetTrackName>},                    \
        {"subType", GetInt<CSequenceBaseTrack, &CSequenceBaseTrack::m_subType>, nullptr},                    \
        {"traits", GetTraits, Number<SetInt<CSequenceBaseTrack, &CSequenceBaseTrack::m_traits>>},                    \
        {"tracks", GetTrackTracks, SetTrackTracks}, {"visible", GetTrackFlag<true>, SetTrackFlag<true>},     \
        {"enabled", GetTrackFlag<false>, SetTrackFlag<false>}, {"linked", GetLinked, nullptr},               \
        {"linkedTrack", GetLinkedTrack, nullptr},                                                            \
    {                                                                                                        \
        "keyframes", GetTrackKeyframes, SetTrackKeyframes                                                    \
    }

const EngineAccessor kTrack[] = {TRACK_PROPERTIES};
const EngineAccessor kClipMaskTrack[] = {
    TRACK_PROPERTIES,
    {"mask", GetClipPart<true>, SetClipPart<true>},
    {"subject", GetClipPart<false>, SetClipPart<false>},
};
// Used by both the real track and the colour track classes.
const EngineAccessor kParameterTrack[] = {
    TRACK_PROPERTIES,
    {"interpolation", GetInterpolation, Number<SetInterpolation>},
};

const EngineAccessor kPoint[] = {
    {"posx", GetFloat<CCurvePoint, &CCurvePoint::m_posx>, Number<SetPointField<&CCurvePoint::m_posx>>},
    {"value", GetFloat<CCurvePoint, &CCurvePoint::m_value>, Number<SetPointField<&CCurvePoint::m_value>>},
};
const EngineAccessor kChannel[] = {
    {"name", GetText<CAnimCurveChannel, &CAnimCurveChannel::m_name>, Text<SetChannelName>},
    {"type", GetInt<CAnimCurveChannel, &CAnimCurveChannel::m_type>,
     Number<SetChannelSetting<&CAnimCurveChannel::m_type>>},
    {"iterations", GetInt<CAnimCurveChannel, &CAnimCurveChannel::m_iterations>,
     Number<SetChannelSetting<&CAnimCurveChannel::m_iterations>>},
    {"points", GetChannelPoints, SetChannelPoints},
};
const EngineAccessor kCurve[] = {
    {"name", GetText<CAnimCurve, &CAnimCurve::m_name>, Text<SetCurveName>},
    {"channels", GetCurveChannels, SetCurveChannels},
};

const EngineAccessor kSequence[] = {
    {"name", GetText<CSequence, &CSequence::m_name>, Text<SetSequenceName>},
    {"loopmode", GetInt<CSequence, &CSequence::m_loopMode>, Number<SetSequenceMode<&CSequence::m_loopMode, 2>>},
    {"playbackSpeed", GetFloat<CSequence, &CSequence::m_playbackSpeed>,
     Number<SetFloat<CSequence, &CSequence::m_playbackSpeed>>},
    {"playbackSpeedType", GetInt<CSequence, &CSequence::m_playbackSpeedType>,
     Number<SetSequenceMode<&CSequence::m_playbackSpeedType, 1>>},
    {"length", GetFloat<CSequence, &CSequence::m_length>, Number<SetSequenceFloor<&CSequence::m_length, false>>},
    {"xorigin", GetFloat<CSequence, &CSequence::m_xorigin>, Number<SetFloat<CSequence, &CSequence::m_xorigin>>},
    {"yorigin", GetFloat<CSequence, &CSequence::m_yorigin>, Number<SetFloat<CSequence, &CSequence::m_yorigin>>},
    {"volume", GetFloat<CSequence, &CSequence::m_volume>, Number<SetSequenceFloor<&CSequence::m_volume, true>>},
    {"messageEventKeyframes", GetSequenceEventKeys<false>, SetSequenceEventKeys<false>},
    {"momentKeyframes", GetSequenceEventKeys<true>, SetSequenceEventKeys<true>},
    {"tracks", GetSequenceTracks, SetSequenceTracks},
};

const EngineAccessor kInstance[] = {
    {"sequence", GetInstanceSequence, SetInstanceSequence},
    {"headPosition", GetFloat<CSequenceInstance, &CSequenceInstance::m_headPosition>, Number<SetHeadPosition>},
    {"headDirection", GetFloat<CSequenceInstance, &CSequenceInstance::m_headDirection>, Number<SetHeadDirection>},
    {"speedScale", GetFloat<CSequenceInstance, &CSequenceInstance::m_speedScale>,
     Number<SetFloat<CSequenceInstance, &CSequenceInstance::m_speedScale>>},
    {"volume", GetFloat<CSequenceInstance, &CSequenceInstance::m_volume>, Number<SetInstanceVolume>},
    {"paused", GetBool<CSequenceInstance, &CSequenceInstance::m_paused>, nullptr},
    {"finished", GetBool<CSequenceInstance, &CSequenceInstance::m_finished>, nullptr},
    {"activeTracks", GetInstanceActiveTracks, nullptr},
    {"elementID", GetElementId, nullptr},
    {"async_load", GetAsyncLoad, nullptr},
    {"event_data", GetEventData, nullptr},
};

// One row for a float of an evaluation node: the field, the flag that records a script write (0
// for none) and whether the matrix must be rebuilt. A new field that enters the matrix needs true
// as its last argument.
#define NODE_FLOAT(name, field, flag, rebuild)                                                               \
    {                                                                                                        \
        name, GetFloat<TrackEvalNode, &TrackEvalNode::field>,                                                \
            Number<SetNodeFloat<&TrackEvalNode::field, flag, rebuild>>                                               \
    }

const EngineAccessor kNode[] = {
    NODE_FLOAT("posx", m_posx, 0, true),
    NODE_FLOAT("posy", m_posy, 0, true),
    NODE_FLOAT("rotation", m_rotation, 0, true),
    NODE_FLOAT("scalex", m_scalex, 0, true),
    NODE_FLOAT("scaley", m_scaley, 0, true),
    NODE_FLOAT("xorigin", m_xorigin, NODE_SET_XORIGIN, true),
    NODE_FLOAT("yorigin", m_yorigin, NODE_SET_YORIGIN, true),
    NODE_FLOAT("gain", m_gain, 0, false),
    NODE_FLOAT("pitch", m_pitch, 0, false),
    NODE_FLOAT("falloff", m_falloff, 0, false),
    NODE_FLOAT("width", m_width, NODE_SET_WIDTH, false),
    NODE_FLOAT("height", m_height, NODE_SET_HEIGHT, false),
    NODE_FLOAT("imageindex", m_imageIndex, NODE_SET_IMAGE_INDEX, false),
    NODE_FLOAT("imagespeed", m_imageSpeed, NODE_SET_IMAGE_SPEED, false),
    {"matrix", GetNodeMatrix, Number<SetNodeMatrix>},
    {"colormultiply", GetNodeColour<true>, Number<SetNodeColour<true>, kBuiltinKeepObjects>},
    {"colourmultiply", GetNodeColour<true>, Number<SetNodeColour<true>, kBuiltinKeepObjects>},
    {"coloradd", GetNodeColour<false>, Number<SetNodeColour<false>, kBuiltinKeepObjects>},
    {"colouradd", GetNodeColour<false>, Number<SetNodeColour<false>, kBuiltinKeepObjects>},
    {"spriteIndex", GetNodeResult<TRACK_GRAPHIC, &TrackEvalNode::m_result>, nullptr},
    {"emitterIndex", GetNodeResult<TRACK_AUDIO, &TrackEvalNode::m_result>, nullptr},
    {"soundIndex", GetNodeResult<TRACK_AUDIO, &TrackEvalNode::m_soundIndex>, nullptr},
    {"instanceID", GetNodeResult<TRACK_INSTANCE, &TrackEvalNode::m_result>, nullptr},
    {"sequenceID", GetNodeResult<TRACK_SEQUENCE, &TrackEvalNode::m_sequenceId>, nullptr},
    {"sequence", GetNodeSequence, nullptr},
    {"track", GetNodeTrack, nullptr},
    {"parent", GetNodeParent, nullptr},
    {"activeTracks", GetNodeChildren, nullptr},
};

// --- Classes ---

struct ScriptClass
{
    const char* name;
    const char* prototypeName;
    const EngineAccessor* table;
    int count;
    // Null until the first object of the class is attached. It is then shared by later objects,
    // and Sequence_ForgetPrototypes sets it back to null.
    ZrObjectBase* prototype;
};

// The count is taken with sizeof, so table must be the array itself; a pointer would compile and
// give a wrong count.
#define CLASS(name, proto, table)                                                                            \
    {                                                                                                        \
        name, proto, table, int(sizeof(table) / sizeof(table[0])), nullptr                                   \
    }

// Indexed directly by ClassIndex, so rows and enumerators must stay in the same order.
// CLASS_TRACK, for example, has the value 12 and must find "SequenceTrack" in the thirteenth row.
ScriptClass g_classes[] = {
    CLASS("SequenceGraphicKeyframeData", "SequenceGraphicKeyframeDataPrototype", kGraphicKey),
    CLASS("SequenceAudioKeyframeData", "SequenceAudioKeyframeDataPrototype", kAudioKey),
    CLASS("SequenceRealKeyframeData", "SequenceRealKeyframeDataPrototype", kRealKey),
    CLASS("SequenceColourKeyframeData", "SequenceColourKeyframeDataPrototype", kColourKey),
    CLASS("SequenceBoolKeyframeData", "SequenceBoolKeyframeDataPrototype", kBoolKey),
    CLASS("SequenceStringKeyframeData", "SequenceStringKeyframeDataPrototype", kStringKey),
    CLASS("SequenceSequenceKeyframeData", "SequenceSequenceKeyframeDataPrototype", kSequenceKey),
    CLASS("SequenceSpriteFramesKeyframeData", "SequenceSpriteFramesKeyframeDataPrototype", kSpriteFramesKey),
    CLASS("SequenceInstanceKeyframeData", "SequenceInstanceKeyframeDataPrototype", kInstanceKey),
    CLASS("SequenceMessageEventKeyframeData", "SequenceMessageEventKeyframeDataPrototype", kMessageKey),
    CLASS("SequenceKeyframeData", "SequenceKeyframeDataPrototype", kMomentKey),
    CLASS("SequenceKeyframe", "SequenceKeyframePrototype", kKeyframe),
    CLASS("SequenceTrack", "SequenceTrackPrototype", kTrack),
    CLASS("SequenceClipMaskTrack", "SequenceClipMaskTrackPrototype", kClipMaskTrack),
    CLASS("SequenceRealTrack", "SequenceRealTrackPrototype", kParameterTrack),
    CLASS("SequenceColourTrack", "SequenceColourPrototype", kParameterTrack),
    CLASS("CurvePoint", "CurvePointPrototype", kPoint),
    CLASS("AnimationCurveChannel", "AnimationCurveChannelPrototype", kChannel),
    CLASS("AnimationCurve", "AnimationCurvePrototype", kCurve),
    CLASS("Sequence", "SequencePrototype", kSequence),
    CLASS("SequenceInstance", "SequenceInstancePrototype", kInstance),
    CLASS("SequenceEvalNode", "SequenceEvalNodePrototype", kNode),
};

// Each value is a position in g_classes. A new class needs its enumerator and its row at the same
// place, otherwise all classes after it get the wrong accessors.
enum ClassIndex
{
    CLASS_KEY_GRAPHIC,
    CLASS_KEY_AUDIO,
    CLASS_KEY_REAL,
    CLASS_KEY_COLOUR,
    CLASS_KEY_BOOL,
    CLASS_KEY_STRING,
    CLASS_KEY_SEQUENCE,
    CLASS_KEY_SPRITE_FRAMES,
    CLASS_KEY_INSTANCE,
    CLASS_KEY_MESSAGE,
    CLASS_KEY_MOMENT,
    CLASS_KEYFRAME,
    CLASS_TRACK,
    CLASS_CLIPMASK_TRACK,
    CLASS_REAL_TRACK,
    CLASS_COLOUR_TRACK,
    CLASS_POINT,
    CLASS_CHANNEL,
    CLASS_CURVE,
    CLASS_SEQUENCE,
    CLASS_INSTANCE,
    CLASS_NODE,
};

// Passes the address of the prototype slot, so that BuildPrototype can fill it for the first
// object and find it again for the next ones.
void Attach(ZrObjectBase* object, ClassIndex index)
{
    ScriptClass& c = g_classes[index];
    BuildPrototype(object, &c.prototype, c.name, c.prototypeName, c.table, c.count);
}

// The kinds of key data are numbered with the track types, with KEY_MESSAGE besides them. A kind
// not listed gets the moment class, whose only property is "channel".
int KeyClass(int32_t kind)
{
    switch (kind)
    {
    case TRACK_GRAPHIC:
        return CLASS_KEY_GRAPHIC;
    case TRACK_AUDIO:
        return CLASS_KEY_AUDIO;
    case TRACK_REAL:
        return CLASS_KEY_REAL;
    case TRACK_COLOUR:
        return CLASS_KEY_COLOUR;
    case TRACK_BOOL:
        return CLASS_KEY_BOOL;
    case TRACK_STRING:
        return CLASS_KEY_STRING;
    case TRACK_SEQUENCE:
        return CLASS_KEY_SEQUENCE;
    case TRACK_SPRITE_FRAMES:
        return CLASS_KEY_SPRITE_FRAMES;
    case TRACK_INSTANCE:
        return CLASS_KEY_INSTANCE;
    case KEY_MESSAGE:
        return CLASS_KEY_MESSAGE;
    default:
        return CLASS_KEY_MOMENT;
    }
}

// Put on each sequence object as ordinary members with the value -1. They are not accessors, so
// they belong to the object and not to the shared prototype.
const char* const kEventMembers[] = {"event_create",       "event_destroy",          "event_clean_up",
                                     "event_step",         "event_step_begin",       "event_step_end",
                                     "event_async_system", "event_broadcast_message"};

} // namespace

// Gives an object its script side according to its kind. The kind, and for keys and tracks also
// m_keyKind or m_type, must be set before the call, because they choose the class and the
// static_cast relies on them. An object of another kind is left as it is.
void Sequence_AttachScriptClass(CSequenceBaseClass* object)
{
    switch (object->m_kind)
    {
    case OBJECT_KIND_TRACK_KEY:
        Attach(object, ClassIndex(KeyClass(static_cast<CTrackKeyBase*>(object)->m_keyKind)));
        break;
    case OBJECT_KIND_KEYFRAME:
        Attach(object, CLASS_KEYFRAME);
        break;
    case OBJECT_KIND_KEYFRAME_STORE:
    {
        // A plain struct with a "keyframes" accessor of its own.
        RValue value;
        RValue_SetObject(&value, object);
        // The struct is initialised before the class name and accessor are put on it. A store has
        // no row in g_classes, so its accessor is set on each object and Sequence_ForgetPrototypes
        // does not concern it.
        Object_InitStruct(&value);
        object->m_className = "SequenceKeyframeStore";
        object->SetMemberProperty("keyframes", false, GetStoreKeyframes, SetStoreKeyframes, kMemberFlags);
        break;
    }
    case OBJECT_KIND_SEQUENCE_TRACK:
        // Only three track types have a class of their own; the rest share the plain track class
        // with the common properties.
        switch (static_cast<CSequenceBaseTrack*>(object)->m_type)
        {
        case TRACK_CLIPMASK:
            Attach(object, CLASS_CLIPMASK_TRACK);
            break;
        case TRACK_REAL:
            Attach(object, CLASS_REAL_TRACK);
            break;
        case TRACK_COLOUR:
            Attach(object, CLASS_COLOUR_TRACK);
            break;
        default:
            Attach(object, CLASS_TRACK);
            break;
        }
        break;
    case OBJECT_KIND_CURVE_POINT:
        Attach(object, CLASS_POINT);
        break;
    case OBJECT_KIND_ANIMCURVE_CHANNEL:
        Attach(object, CLASS_CHANNEL);
        break;
    case OBJECT_KIND_ANIMCURVE:
        Attach(object, CLASS_CURVE);
        break;
    case OBJECT_KIND_SEQUENCE:
        Attach(object, CLASS_SEQUENCE);
        for (const char* member : kEventMembers)
            object->SetMemberReal(member, -1.0, kMemberFlags);
        break;
    case OBJECT_KIND_SEQUENCE_INSTANCE:
        Attach(object, CLASS_INSTANCE);
        break;
    case OBJECT_KIND_TRACK_EVAL_NODE:
        Attach(object, CLASS_NODE);
        break;
    default:
        break;
    }
}

// Drops the pointers without freeing anything. The next Attach for a class then starts from null
// and has its prototype built anew, so this must be called when the old prototypes are no longer
// to be used.
void Sequence_ForgetPrototypes()
{
    for (ScriptClass& c : g_classes)
        c.prototype = nullptr;
}
