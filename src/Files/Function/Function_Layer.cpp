// layer_*: finding, creating and destroying layers, their offsets, speeds,
// visibility, scripts and shader, the instances on them, the target room,
// element queries and moves, and the forced draw depth. Registers every
// layer family (InitLayerFunctions).
#include "Files/Function/Function_Layer.h"
#include "Files/Function/Function_Layer_Support.h"

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_RuntimeError.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Deferred.h"
#include "Files/Run/Run_Main.h"
#include "Platform/Platform_Array.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <strings.h>
#include <vector>

// --- Shared helpers ---

namespace layerfn
{

// Checks for exactly n arguments and raises the error on a mismatch. It does not stop the builtin
// by itself: the caller must return its own failure value when this is false, before it uses an
// argument.
bool Count(const BuiltinCall& c, int n, const char* name)
{
    if (c.argc == n)
        return true;
    RuntimeError("%s() - wrong number of arguments", name);
    return false;
}

// The same check as Count for builtins with their own wording; message is the complete text, not a
// name to be put into one.
bool CountText(const BuiltinCall& c, int n, const char* message)
{
    if (c.argc == n)
        return true;
    RuntimeErrorText(message);
    return false;
}

// A string is looked up as a name and anything else as an id, so "12" finds a layer called 12
// while the number 12 finds the layer with that id. A null room gives null, which lets callers
// pass the target room without testing it.
CLayer* Layer(CRoom* room, const RValue& value)
{
    if (room == nullptr)
        return nullptr;
    if ((value.kind & KIND_MASK) == KIND_STRING)
        return Layer_FindByName(room, GetArgString(&value, 0));
    return Layer_FindById(room, GetArgInt32(&value, 0));
}

// A kind of 0 accepts any element. With another kind an element of a different one counts as
// missing, so a caller may cast what it gets to the type that belongs to the kind it asked for.
CLayerElement* Element(CRoom* room, const RValue& value, int32_t kind)
{
    if (room == nullptr)
        return nullptr;
    CLayerElement* element = Layer_GetElement(room, GetArgInt32(&value, 0));
    if (element == nullptr || (kind != 0 && element->m_kind != kind))
        return nullptr;
    return element;
}

// Builds a script array by appending to an empty one. The values pointer is not touched when count
// is 0, so it may be null then. The array is returned to the caller, who takes it over.
RValue NumberArray(const double* values, int32_t count)
{
    RValue array;
    // Gives the value a defined kind before the array is built in it.
    RValue_SetUndefined(&array);
    RValue_CreateRealArray(&array, 0);
    for (int32_t i = 0; i < count; ++i)
    {
        RValue v;
        RValue_SetReal(&v, values[i]);
        RValue_ArrayAppend(&array, &v);
    }
    return array;
}

// The explicit null test matters when no room is running: without it a missing target room would
// equal a null Run_Room and count as the running one.
bool TargetIsRunning(const CRoom* room)
{
    return room != nullptr && room == Run_Room;
}

// Looks up the target room afresh on each call and returns it with the layer, so that a builtin
// uses the same room for everything it does next. The layer is null when the room is null, but a
// valid room can also come with a null layer, and some callers treat the two cases differently.
Found Find(const RValue& value)
{
    CRoom* room = Layer_GetTargetRoom();
    return Found{room, Layer(room, value)};
}

} // namespace layerfn

using namespace layerfn;

namespace
{

// An empty list has no first element to point at, so null is passed with a count of 0.
RValue IdArray(const TArray<double>& ids)
{
    return NumberArray(ids.Count() > 0 ? &ids[0] : nullptr, ids.Count());
}

// --- Finding, creating, destroying ---

double LayerGetId(BuiltinCall& c, const BuiltinPlain<BuiltinWant::Text>& name)
{
    // A wrong count, a missing room and an unknown name all end in -1.
    if (!Count(c, 1, "layer_get_id"))
        return -1.0;
    const CLayer* layer = Layer_FindByName(Layer_GetTargetRoom(), GetArgString(name.Ptr(), 0));
    return layer != nullptr ? double(layer->m_id) : -1.0;
}

// Collects each layer at exactly this depth, since several may share one, and leaves out dynamic
// layers. If layers 3 and 5 are at depth 100 the result is [3, 5]; if there are none it is [-1],
// and a wrong argument count gives an empty array.
RValue LayerGetIdAtDepth(BuiltinCall& c, const LayerArg& depthArg)
{
    TArray<double> ids;
    if (!CountText(c, 1, "layer_get_id_at_depth() - takes a single argument"))
        return IdArray(ids);
    const int32_t depth = GetArgInt32(depthArg.Ptr(), 0);
    if (const CRoom* room = Layer_GetTargetRoom())
    {
        for (const CLayer* layer = room->m_pLayerFirst; layer != nullptr; layer = layer->m_pNext)
        {
            if (layer->m_depth == depth && !layer->m_bDynamic)
                ids.Add(double(layer->m_id));
        }
    }
    // Also reached when there is no target room, so scripts get an array with -1 in it and not an
    // empty one in that case too.
    if (ids.Empty())
        ids.Add(-1.0);
    return IdArray(ids);
}

double LayerGetDepth(BuiltinCall& c, const LayerArg& layerArg)
{
    if (!Count(c, 1, "layer_get_depth"))
        return -1.0;
    const Found f = Find(layerArg);
    if (f.layer == nullptr)
    {
        DebugConsoleOutput("layer_get_depth() - layer not found in current room\n");
        return -1.0;
    }
    return double(f.layer->m_depth);
}

// Takes a depth and an optional name and reads argc itself, because either form is valid;
// arguments after the second are ignored.
double LayerCreate(BuiltinCall& c)
{
    if (c.argc < 1)
    {
        RuntimeErrorText("layer_create() - must have at least 1 argument");
        return -1.0;
    }
    BuiltinPlainArgs<2> plain(c.args, c.argc < 2 ? c.argc : 2, 0, {BuiltinWant::Int32, BuiltinWant::Text});
    const int32_t depth = GetArgInt32(plain.Args(), 0);
    const char* name = c.argc > 1 ? GetArgString(plain.Args(), 1) : nullptr;
    CLayer* layer = Layer_Create(Layer_GetTargetRoom(), depth, name);
    if (layer == nullptr)
    {
        RuntimeErrorText("layer_create() - can't create layer");
        return -1.0;
    }
    // A default name needs the id, so it can only be set once the layer exists: id 26 becomes
    // "_layer_1a".
    if (name == nullptr)
    {
        // Sixteen bytes hold the longest name exactly: six for "_layer", one for the second
        // underscore, up to eight hex digits and the terminator.
        char made[16];
        snprintf(made, sizeof(made), "%s_%x", "_layer", unsigned(layer->m_id));
        Layer_SetName(layer, made);
    }
    return double(layer->m_id);
}

// Answers -1 whether or not a layer was destroyed; a missing layer is only reported on the debug
// console.
double LayerDestroy(BuiltinCall& c, const LayerArg& layerArg)
{
    if (!Count(c, 1, "layer_destroy"))
        return -1.0;
    const Found f = Find(layerArg);
    if (f.layer == nullptr)
        DebugConsoleOutput("layer_destroy() - layer not found in current room\n");
    else
        Layer_Destroy(f.room, f.layer->m_id);
    return -1.0;
}

// Destroys the instances on a layer but leaves the layer and its other elements in place. It works
// in two passes: collect the element ids, then look up, check and delete them one at a time.
double LayerDestroyInstances(BuiltinCall& c, const LayerArg& layerArg)
{
    if (!CountText(c, 1, "layer_destroy_instances() - takes one argument"))
        return -1.0;
    const Found f = Find(layerArg);
    if (f.layer == nullptr)
    {
        DebugConsoleOutput("layer_destroy_instances() - can't find specified layer\n");
        return -1.0;
    }
    // The instance elements are taken first, by id: a Destroy event may
    // change or destroy the layer and its elements, so each is found again
    // before it goes.
    const int32_t layerId = f.layer->m_id;
    CRoom* const room = f.room;
    std::vector<int32_t> ids;
    // Elements already waiting to be freed are left out, as they have been dealt with. Instances
    // that an event adds to the layer during the second pass are not in ids and so survive.
    for (const CLayerElement* e = f.layer->m_pFirstElement; e != nullptr; e = e->m_pNext)
    {
        if (e->m_kind == LAYER_ELEMENT_INSTANCE && !e->m_bPendingFree)
            ids.push_back(e->m_id);
    }
    for (const int32_t id : ids)
    {
        // The layer is looked up by id on each pass because the event run for the previous element
        // may have destroyed it; a pointer kept from before could be dangling. The loop also ends
        // as soon as Command_RemovalStops says so.
        const CLayer* layer = Layer_FindById(room, layerId);
        if (layer == nullptr || Command_RemovalStops())
            break;
        CLayer* owner = nullptr;
        CLayerElement* element = Layer_GetElement(room, id, &owner);
        // An event may have removed the element, marked it for freeing or moved it to another
        // layer. Each of these skips just this element, so an instance moved away in time is kept.
        if (element == nullptr || owner != layer || element->m_kind != LAYER_ELEMENT_INSTANCE ||
            element->m_bPendingFree)
            continue;
        Layer_DeleteElement(room, owner, element, true);
    }
    return -1.0;
}

// Puts an instance on a layer, taking it off its old one first. In the running room this works on
// the live instance; in another room it only edits the element records, which hold the instance
// id. The result is -1 on success and failure alike.
double LayerAddInstance(BuiltinCall& c, const LayerArg& layerArg, BuiltinLazyArg<int32_t> idArg)
{
    if (!Count(c, 2, "layer_add_instance"))
        return -1.0;
    // Filled in by the lookup lambda below, so that the room is kept along with the layer.
    Found found{};
    const auto missing = []
    { RuntimeErrorText("layer_add_instance() - could not find specified layer in current room"); };
    int32_t id = 0;
    // Converting the id can run script code, which may change or destroy the layer. The layer is
    // therefore looked up, the id read, and the layer looked up again; found holds the outcome of
    // the last lookup.
    if (Builtin_ReadThenFind([&] { return FindOrSay(&found, layerArg, missing); },
                             [&] { return idArg.Get(); }, &id) == nullptr)
        return -1.0;
    const Found f = found;
    if (f.room == Run_Room)
    {
        // A negative id is never looked up and goes straight to the missing-instance error.
        CInstance* instance = id >= 0 ? InstanceIdMap_Find(id) : nullptr;
        if (instance == nullptr)
        {
            RuntimeErrorText("layer_add_instance() - could not find specified instance");
            return -1.0;
        }
        // The instance has to leave its present layer before it joins the new one, or it would be
        // listed on both.
        if ((instance->m_instanceFlags & INSTANCE_ON_LAYER) != 0)
        {
            if (CLayer* old = Layer_FindById(f.room, instance->m_layerId))
                Layer_RemoveInstanceFromLayer(f.room, old, instance);
            else
            {
                // The instance names a layer that this room no longer has, so there is no element
                // list to take it from. Clearing the flag and the id by hand puts it in the same
                // state as an instance on no layer.
                instance->m_instanceFlags &= ~INSTANCE_ON_LAYER;
                instance->m_layerId = -1;
            }
        }
        // The layer may have gone with a dynamic one left empty.
        if (CLayer* layer = Layer_FindById(f.room, f.layer->m_id))
            Layer_AddInstanceToLayer(f.room, layer, instance);
        return -1.0;
    }
    // Outside the running room the instance is found through its element. An element already
    // holding this id is taken off its layer first, so that the room does not list the instance
    // twice.
    if (CLayerInstanceElement* existing = Layer_InstanceElement(f.room, id))
    {
        if (existing->m_pLayer != nullptr && existing->m_pLayer->m_id != -1)
            Layer_RemoveInstanceIdFromLayer(f.room, existing->m_pLayer, id);
    }
    if (Layer_FindById(f.room, f.layer->m_id) != f.layer)
        return -1.0;
    // The new element carries only the instance id, with no live instance attached here. It gets
    // both its ids before it is linked into the layer.
    CLayerInstanceElement* element = Layer_AllocInstanceElement();
    element->m_instanceId = id;
    element->m_id = Layer_NextElementId();
    Layer_LinkElement(f.room, f.layer, element, false);
    return -1.0;
}

// Answers 1 for yes and -1 for no, not 0; GML takes both -1 and 0 as false, but a script that
// compares with 0 would go wrong. The second argument may be an instance id or an object index.
double LayerHasInstance(BuiltinCall& c, const LayerArg& layerArg, BuiltinLazyArg<int32_t> idArg)
{
    if (!Count(c, 2, "layer_has_instance"))
        return -1.0;
    Found found{};
    const auto missing = []
    { DebugConsoleOutput("layer_has_instance() - could not find specified layer in current room\n"); };
    int32_t id = 0;
    if (Builtin_ReadThenFind([&] { return FindOrSay(&found, layerArg, missing); },
                             [&] { return idArg.Get(); }, &id) == nullptr)
        return -1.0;
    const Found f = found;
    // GameMaker numbers instances from 100000 up, so 100001 is looked up as an instance while 7 is
    // taken as an object index and matched against what is on the layer.
    if (id > 99999)
    {
        const CInstance* instance = InstanceIdMap_Find(id);
        if (instance == nullptr)
        {
            DebugConsoleOutput("layer_has_instance() - could not find specified instance\n");
            return -1.0;
        }
        // The flag is tested together with the id, because m_layerId only counts while the
        // instance is marked as being on a layer.
        return (instance->m_instanceFlags & INSTANCE_ON_LAYER) != 0 && instance->m_layerId == f.layer->m_id ? 1.0
                                                                                                              : -1.0;
    }
    for (const CLayerElement* e = f.layer->m_pFirstElement; e != nullptr; e = e->m_pNext)
    {
        if (e->m_kind != LAYER_ELEMENT_INSTANCE)
            continue;
        // An element may have no live instance attached, as with those LayerAddInstance makes for
        // a room that is not running; such elements cannot match an object.
        const CInstance* instance = static_cast<const CLayerInstanceElement*>(e)->m_pInstance;
        if (instance == nullptr)
            continue;
        // Children count as well: when asked for object 7, an instance of object 9 matches if 7 is
        // among the ancestors of 9.
        if (instance->m_objectIndex == id ||
            (instance->m_pObject != nullptr && instance->m_pObject->HasAncestor(id)))
            return 1.0;
    }
    return -1.0;
}

double LayerSetVisible(BuiltinCall& c, const LayerArg& layerArg, const RValue& visible)
{
    if (!Count(c, 2, "layer_set_visible"))
        return -1.0;
    const Found f = Find(layerArg);
    if (f.layer == nullptr)
        DebugConsoleOutput("layer_set_visible() - could not find specified layer in current room\n");
    else
        f.layer->m_bVisible = GetArgBool(&visible, 0);
    return -1.0;
}

// A missing layer gives 0, the same as a hidden one; layer_exists tells the two apart.
double LayerGetVisible(BuiltinCall& c, const LayerArg& layerArg)
{
    if (!Count(c, 1, "layer_get_visible"))
        return 0.0;
    const Found f = Find(layerArg);
    if (f.layer == nullptr)
    {
        DebugConsoleOutput("layer_get_visible() - could not find specified layer in current room\n");
        return 0.0;
    }
    return f.layer->m_bVisible ? 1.0 : 0.0;
}

double LayerExists(BuiltinCall& c, const LayerArg& layerArg)
{
    if (!Count(c, 1, "layer_exists"))
        return 0.0;
    return Find(layerArg).layer != nullptr ? 1.0 : 0.0;
}

// A float field of a layer: set (result -1) and get (0 when missing).
template <float CLayer::*Field> struct FloatField
{
    // Field picks the member and Name the text for the argument count error, so one body serves
    // the offsets and speeds on both axes. Both are template arguments because Builtin_Bind needs
    // a separate function for each builtin.
    template <const char* Name>
    static double Set(BuiltinCall& c, const LayerArg& layerArg, BuiltinLazyArg<float> value)
    {
        if (!Count(c, 2, Name))
            return -1.0;
        // The value is converted only for a layer that was found, and is then written through the
        // member pointer. A missing layer gets no message here.
        Builtin_ReadFor([&] { return Find(layerArg).layer; }, [&] { return value.Get(); },
                        [](CLayer* layer, float v) { layer->*Field = v; });
        return -1.0;
    }
    template <const char* Name> static double Get(BuiltinCall& c, const LayerArg& layerArg)
    {
        if (!Count(c, 1, Name))
            return 0.0;
        const CLayer* layer = Find(layerArg).layer;
        return layer != nullptr ? double(layer->*Field) : 0.0;
    }
};

// Named arrays are needed because a string literal cannot be a template argument; these have
// static storage, so their addresses can.
constexpr char kLayerX[] = "layer_x";
constexpr char kLayerY[] = "layer_y";
constexpr char kLayerHSpeed[] = "layer_hspeed";
constexpr char kLayerVSpeed[] = "layer_vspeed";
constexpr char kLayerGetX[] = "layer_get_x";
constexpr char kLayerGetY[] = "layer_get_y";
constexpr char kLayerGetHSpeed[] = "layer_get_hspeed";
constexpr char kLayerGetVSpeed[] = "layer_get_vspeed";

// Shared body of the begin and end script setters; begin selects the name used in errors, the
// setter called and the field read back.
double ScriptSet(BuiltinCall& c, const LayerArg& layerArg, const RValue& script, bool begin)
{
    const char* name = begin ? "layer_script_begin" : "layer_script_end";
    if (!Count(c, 2, name))
        return -1.0;
    CLayer* layer = Find(layerArg).layer;
    if (layer == nullptr)
        return -1.0;
    if (begin)
        layer->SetBeginScript(script, name);
    else
        layer->SetEndScript(script, name);
    // The test looks at what the setter stored, not at the argument, so it follows whatever the
    // layer will really use.
    const RValue& stored = begin ? layer->m_beginScript : layer->m_endScript;
    // The script instance is fetched only when there is something to run: an object value, or a
    // script value of 0 or more. A script of -1, meaning none, does not get this far. The call is
    // made for its side effect, as its result is dropped.
    if (((stored.kind & KIND_MASK) == KIND_OBJECT) ||
        (Layer_IsScriptValue(stored) && GetArgReal(&stored, 0) >= 0.0))
        Layer_GetScriptInstance();
    return -1.0;
}

double LayerScriptBegin(BuiltinCall& c, const LayerArg& layerArg, const RValue& script)
{
    return ScriptSet(c, layerArg, script, true);
}

double LayerScriptEnd(BuiltinCall& c, const LayerArg& layerArg, const RValue& script)
{
    return ScriptSet(c, layerArg, script, false);
}

// The result starts as -1 and is replaced by a copy of the stored script only if the layer is
// found, so a wrong count and a missing layer answer alike.
RValue ScriptGet(BuiltinCall& c, const LayerArg& layerArg, bool begin)
{
    RValue result;
    RValue_SetReal(&result, -1.0);
    if (!Count(c, 1, begin ? "layer_get_script_begin" : "layer_get_script_end"))
        return result;
    if (const CLayer* layer = Find(layerArg).layer)
        RValue_Copy(&result, begin ? &layer->m_beginScript : &layer->m_endScript);
    return result;
}

RValue LayerGetScriptBegin(BuiltinCall& c, const LayerArg& layerArg)
{
    return ScriptGet(c, layerArg, true);
}

RValue LayerGetScriptEnd(BuiltinCall& c, const LayerArg& layerArg)
{
    return ScriptGet(c, layerArg, false);
}

// Stores the shader index as given, without checking it against the shaders that exist; the index
// is converted only once a layer is found.
double LayerShader(BuiltinCall& c, const LayerArg& layerArg, BuiltinLazyArg<int32_t> shader)
{
    if (!Count(c, 2, "layer_shader"))
        return -1.0;
    Builtin_ReadFor([&] { return Find(layerArg).layer; }, [&] { return shader.Get(); },
                    [](CLayer* layer, int32_t index) { layer->m_shader = index; });
    return -1.0;
}

// -1 is the answer for a missing layer, and also for a layer whose stored shader index is -1.
double LayerGetShader(BuiltinCall& c, const LayerArg& layerArg)
{
    if (!Count(c, 1, "layer_get_shader"))
        return -1.0;
    const CLayer* layer = Find(layerArg).layer;
    return layer != nullptr ? double(layer->m_shader) : -1.0;
}

double InstanceActivateLayer(BuiltinCall& c, const LayerArg& layerArg)
{
    if (!Count(c, 1, "instance_activate_layer"))
        return 0.0;
    // The flag says deactivated, so activating passes false and the builtin below passes true.
    Layer_SetInstancesDeactivated(Find(layerArg).layer, false);
    return 0.0;
}

double InstanceDeactivateLayer(BuiltinCall& c, const LayerArg& layerArg)
{
    if (!Count(c, 1, "instance_deactivate_layer"))
        return 0.0;
    Layer_SetInstancesDeactivated(Find(layerArg).layer, true);
    return 0.0;
}

// --- Target room, queries, moves, forced depth ---

void LayerSetTargetRoom(BuiltinCall& c)
{
    // Only the number is stored. It is turned into a room each time a layer builtin asks for the
    // target, so this setting affects all later calls until it is changed or reset. No argument at
    // all has the same effect as a reset.
    g_LayerTargetRoom = c.argc > 0 ? BuiltinReadArg<int32_t>(c.args, 0) : -1;
}

double LayerGetTargetRoom()
{
    // The stored number itself, so -1 after a reset and not the index of the running room.
    return double(g_LayerTargetRoom);
}

void LayerResetTargetRoom()
{
    g_LayerTargetRoom = -1;
}

// Lists the ids of the layers that are not dynamic. A room without any gives an empty array,
// unlike LayerGetIdAtDepth with its [-1]; the plain number -1 means a wrong count or no target
// room.
RValue LayerGetAll(BuiltinCall& c)
{
    RValue result;
    RValue_SetReal(&result, -1.0);
    if (!CountText(c, 0, "layer_get_all() - doesn't take any arguments"))
        return result;
    const CRoom* room = Layer_GetTargetRoom();
    if (room == nullptr)
        return result;
    TArray<double> ids;
    for (const CLayer* layer = room->m_pLayerFirst; layer != nullptr; layer = layer->m_pNext)
    {
        if (!layer->m_bDynamic)
            ids.Add(double(layer->m_id));
    }
    return IdArray(ids);
}

// Lists elements of every kind, without the filters LayerDestroyInstances applies. An empty layer
// gives an empty array, while failure gives the number -1.
RValue LayerGetAllElements(BuiltinCall& c, const LayerArg& layerArg)
{
    RValue result;
    RValue_SetReal(&result, -1.0);
    if (!CountText(c, 1, "layer_get_all_elements() - takes one argument"))
        return result;
    const Found f = Find(layerArg);
    // A missing room returns silently; the message below is kept for a room that lacks the layer.
    if (f.room == nullptr)
        return result;
    if (f.layer == nullptr)
    {
        DebugConsoleOutput("layer_get_all_elements() - can't find specified layer\n");
        return result;
    }
    TArray<double> ids;
    for (const CLayerElement* e = f.layer->m_pFirstElement; e != nullptr; e = e->m_pNext)
        ids.Add(double(e->m_id));
    return IdArray(ids);
}

RValue LayerGetName(BuiltinCall& c, const LayerArg& layerArg)
{
    RValue result;
    RValue_SetReal(&result, -1.0);
    if (!CountText(c, 1, "layer_get_name() - takes a layer name or ID"))
        return result;
    const CLayer* layer = Find(layerArg).layer;
    // A layer without a name gives an empty string, so a script can tell it from a missing layer,
    // which gives the number -1.
    if (layer != nullptr)
        SetStringValue(&result, layer->m_pName != nullptr ? layer->m_pName : "");
    return result;
}

double LayerGetElementLayer(BuiltinCall& c, const LayerArg& elementArg)
{
    if (!CountText(c, 1, "layer_get_element_layer() - takes a single parameter"))
        return -1.0;
    CRoom* room = Layer_GetTargetRoom();
    if (room == nullptr)
    {
        DebugConsoleOutput("layer_get_element_layer() - room is invalid\n");
        return -1.0;
    }
    // Layer_GetElement reports the owning layer through this pointer. It starts as null so that an
    // element without an owner can be told from a missing element below.
    CLayer* layer = nullptr;
    if (Layer_GetElement(room, GetArgInt32(elementArg.Ptr(), 0), &layer) == nullptr)
    {
        DebugConsoleOutput("layer_get_element_layer() - can't find specified element\n");
        return -1.0;
    }
    if (layer == nullptr)
    {
        DebugConsoleOutput("layer_get_element_layer() - element is not on a valid layer\n");
        return -1.0;
    }
    return double(layer->m_id);
}

double LayerGetElementType(BuiltinCall& c, const LayerArg& elementArg)
{
    if (!CountText(c, 1, "layer_get_element_type() - takes a single parameter"))
        return -1.0;
    CRoom* room = Layer_GetTargetRoom();
    if (room == nullptr)
    {
        DebugConsoleOutput("layer_get_element_type() - room is invalid\n");
        return -1.0;
    }
    const CLayerElement* element = Layer_GetElement(room, GetArgInt32(elementArg.Ptr(), 0));
    if (element == nullptr)
    {
        DebugConsoleOutput("layer_get_element_type() - can't find specified element\n");
        return -1.0;
    }
    // The internal kind number goes to the script unchanged, so renumbering the LAYER_ELEMENT
    // constants would change what scripts see.
    return double(element->m_kind);
}

// Reads the id stored in the element and not the live instance, so it also works for a room that
// is not running. A missing element, or one of another kind, gives -4, GML's noone.
double LayerInstanceGetInstance(BuiltinCall& c, const LayerArg& elementArg)
{
    if (!Count(c, 1, "layer_instance_get_instance"))
        return -4.0;
    const auto* element =
        ElementOf<CLayerInstanceElement>(Layer_GetTargetRoom(), elementArg, LAYER_ELEMENT_INSTANCE);
    return element != nullptr ? double(element->m_instanceId) : -4.0;
}

// Changes a layer's depth and brings the instances on it along, so that they go on drawing with
// their layer.
double LayerDepth(BuiltinCall& c, const LayerArg& layerArg, BuiltinLazyArg<int32_t> depthArg)
{
    if (!CountText(c, 2, "layer_depth() - wrong number of parameters"))
        return -1.0;
    Found found{};
    // Returns the address of found merely as a sign of success; callers below use the room and
    // layer stored in it. Null stops the builtin, with a message only when the room exists but the
    // layer does not.
    const auto find = [&]() -> Found*
    {
        found = Find(layerArg);
        if (found.room == nullptr)
            return nullptr;
        if (found.layer == nullptr)
        {
            DebugConsoleOutput("layer_depth() - can't find specified layer\n");
            return nullptr;
        }
        return &found;
    };
    int32_t depth = 0;
    // As in LayerAddInstance, converting the depth may run script code, so the layer is found
    // again after it and only that second result is used.
    if (Builtin_ReadThenFind(
            find, [&] { return depthArg.Get(); }, &depth) == nullptr)
        return -1.0;
    const Found f = found;
    // Nothing would change, so the instances are not queued for no reason.
    if (f.layer->m_depth == depth)
        return -1.0;
    Layer_SetDepth(f.room, f.layer, depth, false);
    for (const CLayerElement* e = f.layer->m_pFirstElement; e != nullptr; e = e->m_pNext)
    {
        if (e->m_kind != LAYER_ELEMENT_INSTANCE)
            continue;
        if (CInstance* instance = static_cast<const CLayerInstanceElement*>(e)->m_pInstance)
        {
            // The new depth is written to the instance first and the instance is then queued, so
            // that whatever handles the queue finds the new value in place. Elements without a
            // live instance have nothing to update.
            instance->m_depth = float(depth);
            Run_QueueDepthChange(instance);
        }
    }
    return -1.0;
}

// The target layer is read once the element is found, which is found
// again afterwards.
double LayerElementMove(BuiltinCall& c, const LayerArg& elementArg, BuiltinLazyArg<int32_t> layerArg)
{
    if (!CountText(c, 2, "layer_element_move() - takes two parameters"))
        return -1.0;
    // Declared outside the lambda because the move below needs the room in which the element was
    // last found.
    CRoom* room = nullptr;
    const auto find = [&]() -> CLayerElement*
    {
        room = Layer_GetTargetRoom();
        if (room == nullptr)
        {
            DebugConsoleOutput("layer_element_move() - room is invalid\n");
            return nullptr;
        }
        CLayerElement* found = Layer_GetElement(room, GetArgInt32(elementArg.Ptr(), 0));
        if (found == nullptr)
            DebugConsoleOutput("layer_element_move() - can't find specified element\n");
        return found;
    };
    int32_t layerId = -1;
    // On success, element comes from the lookup made after layerId was read, so it is still valid
    // if that conversion changed the room's layers.
    CLayerElement* element = Builtin_ReadThenFind(
        find, [&] { return layerArg.Get(); }, &layerId);
    if (element == nullptr)
        return -1.0;
    // The target is taken as a number only, so unlike most layer arguments here it cannot be given
    // by name.
    CLayer* layer = Layer_FindById(room, layerId);
    if (layer == nullptr)
    {
        DebugConsoleOutput("layer_element_move() - can't find target layer\n");
        return -1.0;
    }
    Layer_MoveElement(room, element, layer);
    return -1.0;
}

void LayerForceDrawDepth(BuiltinCall& c)
{
    if (!CountText(c, 2, "layer_force_draw_depth() - takes two parameters"))
        return;
    // The depth is converted before either global is written, so code run by the conversion still
    // sees the old pair of settings.
    const int32_t depth = BuiltinReadArg<int32_t>(c.args, 1);
    g_LayerForceDrawDepth = GetArgBool(c.args, 0);
    // Keeps the forced depth within -16000 to 16000: 20000 is stored as 16000 and -20000 as
    // -16000. The depth is stored even when the flag turns forcing off.
    g_LayerForcedDepth = std::clamp(float(depth), -16000.0f, 16000.0f);
}

double LayerIsDrawDepthForced()
{
    return g_LayerForceDrawDepth ? 1.0 : 0.0;
}

// Gives the clamped value, so a script that asked for 20000 reads back 16000. It does not depend
// on whether forcing is on; layer_is_draw_depth_forced answers that.
double LayerGetForcedDepth()
{
    return double(g_LayerForcedDepth);
}

} // namespace

// Registers the builtins defined in this file. The bodies that call Count or CountText check argc
// again themselves, so a change in a builtin's arguments has to be made in both places.
void InitLayerCoreFunctions()
{
    RegisterBuiltin("layer_get_id", Builtin_Bind<LayerGetId>, 1);
    RegisterBuiltin("layer_get_id_at_depth", Builtin_Bind<LayerGetIdAtDepth>, 1);
    RegisterBuiltin("layer_get_depth", Builtin_Bind<LayerGetDepth>, 1);
    RegisterBuiltin("layer_create", Builtin_Bind<LayerCreate>, 2);
    RegisterBuiltin("layer_destroy", Builtin_Bind<LayerDestroy>, 1);
    RegisterBuiltin("layer_destroy_instances", Builtin_Bind<LayerDestroyInstances>, 1);
    RegisterBuiltin("layer_add_instance", Builtin_Bind<LayerAddInstance>, 2);
    RegisterBuiltin("layer_has_instance", Builtin_Bind<LayerHasInstance>, 2);
    RegisterBuiltin("layer_set_visible", Builtin_Bind<LayerSetVisible>, 2);
    RegisterBuiltin("layer_get_visible", Builtin_Bind<LayerGetVisible>, 1);
    RegisterBuiltin("layer_exists", Builtin_Bind<LayerExists>, 1);
    // The first template argument is the layer field and the second the name for errors. They must
    // be changed together, since a mismatched pair would still compile.
    RegisterBuiltin("layer_x", Builtin_Bind<FloatField<&CLayer::m_xOffset>::Set<kLayerX>>, 2);
    RegisterBuiltin("layer_y", Builtin_Bind<FloatField<&CLayer::m_yOffset>::Set<kLayerY>>, 2);
    RegisterBuiltin("layer_hspeed", Builtin_Bind<FloatField<&CLayer::m_hSpeed>::Set<kLayerHSpeed>>, 2);
    RegisterBuiltin("layer_vspeed", Builtin_Bind<FloatField<&CLayer::m_vSpeed>::Set<kLayerVSpeed>>, 2);
    RegisterBuiltin("layer_get_x", Builtin_Bind<FloatField<&CLayer::m_xOffset>::Get<kLayerGetX>>, 1);
    RegisterBuiltin("layer_get_y", Builtin_Bind<FloatField<&CLayer::m_yOffset>::Get<kLayerGetY>>, 1);
    RegisterBuiltin("layer_get_hspeed", Builtin_Bind<FloatField<&CLayer::m_hSpeed>::Get<kLayerGetHSpeed>>, 1);
    RegisterBuiltin("layer_get_vspeed", Builtin_Bind<FloatField<&CLayer::m_vSpeed>::Get<kLayerGetVSpeed>>, 1);
    RegisterBuiltin("layer_script_begin", Builtin_Bind<LayerScriptBegin>, 2);
    RegisterBuiltin("layer_script_end", Builtin_Bind<LayerScriptEnd>, 2);
    RegisterBuiltin("layer_get_script_begin", Builtin_Bind<LayerGetScriptBegin>, 1);
    RegisterBuiltin("layer_get_script_end", Builtin_Bind<LayerGetScriptEnd>, 1);
    RegisterBuiltin("layer_shader", Builtin_Bind<LayerShader>, 2);
    RegisterBuiltin("layer_get_shader", Builtin_Bind<LayerGetShader>, 1);
    RegisterBuiltin("instance_activate_layer", Builtin_Bind<InstanceActivateLayer>, 1);
    RegisterBuiltin("instance_deactivate_layer", Builtin_Bind<InstanceDeactivateLayer>, 1);

    RegisterBuiltin("layer_set_target_room", Builtin_Bind<LayerSetTargetRoom>, 1);
    RegisterBuiltin("layer_get_target_room", Builtin_Bind<LayerGetTargetRoom>, 0);
    RegisterBuiltin("layer_reset_target_room", Builtin_Bind<LayerResetTargetRoom>, 0);
    RegisterBuiltin("layer_get_all", Builtin_Bind<LayerGetAll>, 0);
    RegisterBuiltin("layer_get_all_elements", Builtin_Bind<LayerGetAllElements>, 1);
    RegisterBuiltin("layer_get_name", Builtin_Bind<LayerGetName>, 1);
    RegisterBuiltin("layer_get_element_layer", Builtin_Bind<LayerGetElementLayer>, 1);
    RegisterBuiltin("layer_get_element_type", Builtin_Bind<LayerGetElementType>, 1);
    RegisterBuiltin("layer_instance_get_instance", Builtin_Bind<LayerInstanceGetInstance>, 1);
    RegisterBuiltin("layer_depth", Builtin_Bind<LayerDepth>, 2);
    RegisterBuiltin("layer_element_move", Builtin_Bind<LayerElementMove>, 2);
    RegisterBuiltin("layer_force_draw_depth", Builtin_Bind<LayerForceDrawDepth>, 2);
    RegisterBuiltin("layer_is_draw_depth_forced", Builtin_Bind<LayerIsDrawDepthForced>, 0);
    RegisterBuiltin("layer_get_forced_depth", Builtin_Bind<LayerGetForcedDepth>, 0);
}

// The single entry point for the layer builtins: the core set above, then the background, sprite,
// tilemap and tile families, each with its own registration function. A new family has to be added
// here to be reachable from scripts.
void InitLayerFunctions()
{
    InitLayerCoreFunctions();
    InitLayerBackgroundFunctions();
    InitLayerSpriteFunctions();
    InitTilemapFunctions();
    InitLayerTileFunctions();
}
