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
