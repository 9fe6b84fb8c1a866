// What the layer, tilemap and tile builtins share: the argument-count
// check, the target room, and finding a layer or an element of a kind from
// a script argument.
#pragma once

#include "Files/Code/Code_BuiltinBind.h"
#include "Files/Room/Room_Layers.h"

class CRoom;

namespace layerfn
{

// False (after the runtime error "<name>() - wrong number of arguments")
// unless argc is n.
bool Count(const BuiltinCall& c, int n, const char* name);
// The same with the whole message given.
bool CountText(const BuiltinCall& c, int n, const char* message);

// A layer or element argument made plain before the body runs: a struct
// becomes the id its valueOf gives (game code runs then, before anything is
// looked up), a layer's name stays its text.
using LayerArg = BuiltinPlain<BuiltinWant::Int32>;

// A layer argument: a string names a layer (ignoring case), anything else
// is read as a layer id. Null when there is no room or no such layer.
CLayer* Layer(CRoom* room, const RValue& value);

// A layer of the target room by a script argument, with its room.
struct Found
{
    CRoom* room;
    CLayer* layer;
};
Found Find(const RValue& value);

// For a builtin that reads its later arguments only for a layer that is
// found (Builtin_ReadThenFind): *f the layer found, and f itself; null
// after missing() gave the builtin's error or console line.
template <typename Missing> Found* FindOrSay(Found* f, const RValue& layerArg, Missing missing)
{
    *f = Find(layerArg);
    if (f->layer != nullptr)
        return f;
    missing();
    return nullptr;
}

// The element of the kind (any kind for 0) whose id readId() reads (a
// lazy argument, through the builtin's door), in the layer of layerArg:
// the id is read only for a layer that is found, and the layer found again
// afterwards.
template <typename ReadId> CLayerElement* ElementInLayer(const RValue& layerArg, ReadId readId, int32_t kind)
{
    Found found{};
    int32_t id = -1;
    if (Builtin_ReadThenFind([&] { return FindOrSay(&found, layerArg, [] {}); }, readId, &id) == nullptr)
        return nullptr;
    CLayerElement* e = Layer_FindElementInLayer(found.layer, id);
    return e != nullptr && (kind == 0 || e->m_kind == kind) ? e : nullptr;
}

// The element of an id argument when it exists and has the kind (any kind
// for 0).
CLayerElement* Element(CRoom* room, const RValue& value, int32_t kind);
template <typename T> T* ElementOf(CRoom* room, const RValue& value, int32_t kind)
{
    return static_cast<T*>(Element(room, value, kind));
}

// A new array of the numbers.
RValue NumberArray(const double* values, int32_t count);

// Whether the target room is the running room (elements made there are
// created at once).
bool TargetIsRunning(const CRoom* room);

} // namespace layerfn

// Registration of the layer builtin families, in their order.
void InitLayerCoreFunctions();
void InitLayerBackgroundFunctions();
void InitLayerSpriteFunctions();
void InitTilemapFunctions();
void InitLayerTileFunctions();
