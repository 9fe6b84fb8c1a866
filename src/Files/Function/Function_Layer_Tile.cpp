// layer_tile_*: single tile elements of the target room's layers.
#include "Files/Function/Function_Layer_Support.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_RuntimeError.h"
#include "Files/Room/Room_Class.h"

using namespace layerfn;

namespace
{

// Handles single tiles placed as elements of their own on the target room's layers: testing,
// creating, destroying, and editing their place, look and the part of the sprite they show. Plain
// fields go through one template, while blend, visibility and the four-number region have their
// own functions because they convert or group their arguments differently. Functions that work on
// an existing tile mostly go through Tile, which gives null for a missing element or one of
// another kind. InitLayerTileFunctions binds everything to script names.
CLayerTileElement* Tile(const RValue& elementArg)
{
    return ElementOf<CLayerTileElement>(Layer_GetTargetRoom(), elementArg, LAYER_ELEMENT_TILE);
}

// Most of this family report a wrong count with the name in double quotes.
bool QuotedCount(const BuiltinCall& c, int n, const char* name)
{
    if (c.argc == n)
        return true;
    // For layer_tile_x the text is "layer_tile_x"() - wrong number of arguments. Create, Region
    // and GetRegion use the shared Count, whose message has no quotes.
    RuntimeError("\"%s\"() - wrong number of arguments", name);
    return false;
}

// Takes the raw call instead of typed arguments because the meaning of the first one depends on
// the count: an element when alone, a layer when a second follows.
double Exists(BuiltinCall& c)
{
    // Must precede any use of c.args, as the first argument is read below without a further check.
    if (c.argc != 1 && c.argc != 2)
    {
        RuntimeErrorText("layer_tile_exists() - takes one or two parameters");
        return 0.0;
    }
    // The first argument (an element, or a layer whose name stays a text)
    // is made plain before anything is looked up; an element of a layer is
    // read only for a layer that is found.
    BuiltinPlainArgs<1> first(c.args, 1, 0, BuiltinWant::Int32);
    // Kind 0 accepts an element of any kind. So the id of a sprite element gives 1 here, but 0 in
    // the two-argument form, which asks for a tile.
    if (c.argc == 1)
        return Element(Layer_GetTargetRoom(), first.Args()[0], 0) != nullptr ? 1.0 : 0.0;
    // The element id is still unread in c.args at index 1; the lambda delays its conversion until
    // the layer is known to exist.
    return ElementInLayer(
               first.Args()[0], [&] { return BuiltinReadArg<int32_t>(c.args, 1); }, LAYER_ELEMENT_TILE) !=
                   nullptr
               ? 1.0
               : 0.0;
}

// The tile's place, sprite and part are read for a layer that is found.
double Create(BuiltinCall& c, const LayerArg& layerArg, BuiltinLazyArg<float> x, BuiltinLazyArg<float> y,
              BuiltinLazyArg<int32_t> sprite, BuiltinLazyArg<int32_t> left, BuiltinLazyArg<int32_t> top,
              BuiltinLazyArg<int32_t> width, BuiltinLazyArg<int32_t> height)
{
    if (!Count(c, 8, "layer_tile_create"))
        return -1.0;
    Found found{};
    // A missing layer only writes a console line here, whereas layer_sprite_create raises a
    // runtime error. The script still gets -1.
    const auto missing = []
    { DebugConsoleOutput("layer_tile_create() - could not find specified layer in current room\n"); };
    // The initializer below fills these fields by position, so their order must match it. Swapping
    // two of the int32_t fields would still compile and quietly mix up the values.
    struct Made
    {
        float x, y;
        int32_t sprite, left, top, width, height;
    } made{};
    if (Builtin_ReadThenFind([&] { return FindOrSay(&found, layerArg, missing); },
                             [&] {
                                 // The braces fix the order of conversion to the order of the
                                 // script's arguments, which matters when a conversion runs game
                                 // code.
                                 return Made{x.Get(),   y.Get(),     sprite.Get(), left.Get(),
                                             top.Get(), width.Get(), height.Get()};
                             },
                             &made) == nullptr)
        return -1.0;
    // Reached only with a layer found after all seven values were read, so the failing paths leave
    // no element behind.
    auto* e = Layer_AllocTileElement();
    e->m_sprite = made.sprite;
    e->m_x = made.x;
    e->m_y = made.y;
    e->m_left = made.left;
    e->m_top = made.top;
    e->m_width = made.width;
    e->m_height = made.height;
    e->m_bVisible = true;
    // Comes last so that a running room, which creates the element at once, sees a fully filled
    // tile.
    return double(Layer_AddElement(found.room, found.layer, e, TargetIsRunning(found.room)));
}

double Destroy(BuiltinCall& c, const LayerArg& elementArg)
{
    if (!QuotedCount(c, 1, "layer_tile_destroy"))
        return -1.0;
    // Removes by id without first looking the tile up through Tile; -1 is the result in any case.
    Layer_RemoveElementById(Layer_GetTargetRoom(), GetArgInt32(elementArg.Ptr(), 0), true, false);
    return -1.0;
}

// One field: a setter (result -1) and a getter with the result for a
// missing element.
template <typename T, T CLayerTileElement::*Field> struct TileField
{
    // The value is read once the element is found (through the builtin's
    // door: its conversion may destroy the element, which is found again).
    using Read = std::conditional_t<std::is_same_v<T, float>, float, int32_t>;
    template <const char* Name>
    static double Set(BuiltinCall& c, const LayerArg& elementArg, BuiltinLazyArg<Read> value)
    {
        if (!QuotedCount(c, 2, Name))
            return -1.0;
        // Set is instantiated for the sprite and the float fields only, and for those T(v) changes
        // nothing. A missing tile is skipped silently.
        Builtin_ReadFor([&] { return Tile(elementArg); }, [&] { return value.Get(); },
                        [](CLayerTileElement* e, Read v) { e->*Field = T(v); });
        return -1.0;
    }
    template <const char* Name, int Missing> static double Get(BuiltinCall& c, const LayerArg& elementArg)
    {
        // Unlike the background and sprite getters, a wrong count gives -1 here rather than
        // Missing: layer_tile_get_xscale answers -1 for a wrong count but 1 for a missing tile.
        if (!QuotedCount(c, 1, Name))
            return -1.0;
        const CLayerTileElement* e = Tile(elementArg);
        if (e == nullptr)
            return double(Missing);
        // Serves the visible flag, so that scripts get exactly 1 or 0.
        if constexpr (std::is_same_v<T, bool>)
            return e->*Field ? 1.0 : 0.0;
        else
            return double(e->*Field);
    }
};

// Template arguments need arrays with linkage, not literals, hence one constant per name.
#define NAME(id, text) constexpr char id[] = text;
NAME(kChange, "layer_tile_change")
NAME(kX, "layer_tile_x")
NAME(kY, "layer_tile_y")
NAME(kXScale, "layer_tile_xscale")
NAME(kYScale, "layer_tile_yscale")
NAME(kAlpha, "layer_tile_alpha")
NAME(kGetSprite, "layer_tile_get_sprite")
NAME(kGetX, "layer_tile_get_x")
NAME(kGetY, "layer_tile_get_y")
NAME(kGetXScale, "layer_tile_get_xscale")
NAME(kGetYScale, "layer_tile_get_yscale")
NAME(kGetAlpha, "layer_tile_get_alpha")
NAME(kGetBlend, "layer_tile_get_blend")
NAME(kGetVisible, "layer_tile_get_visible")
#undef NAME

using Sprite = TileField<int32_t, &CLayerTileElement::m_sprite>;
using X = TileField<float, &CLayerTileElement::m_x>;
using Y = TileField<float, &CLayerTileElement::m_y>;
using XScale = TileField<float, &CLayerTileElement::m_xscale>;
using YScale = TileField<float, &CLayerTileElement::m_yscale>;
using Alpha = TileField<float, &CLayerTileElement::m_alpha>;
using Blend = TileField<uint32_t, &CLayerTileElement::m_blend>;
using Visible = TileField<bool, &CLayerTileElement::m_bVisible>;

// The step through int64_t keeps negative values defined: -1.0 becomes -1 and then 4294967295,
// while a direct cast from a negative float to uint32_t is undefined. A fraction is dropped, so
// 255.9 gives 255.
double SetBlend(BuiltinCall& c, const LayerArg& elementArg, BuiltinLazyArg<float> value)
{
    if (!QuotedCount(c, 2, "layer_tile_blend"))
        return -1.0;
    // Read as a float, then truncated.
    Builtin_ReadFor([&] { return Tile(elementArg); }, [&] { return value.Get(); },
                    [](CLayerTileElement* e, float blend) { e->m_blend = uint32_t(int64_t(blend)); });
    return -1.0;
}

double SetVisible(BuiltinCall& c, const LayerArg& elementArg, BuiltinLazyArg<float> value)
{
    if (!QuotedCount(c, 2, "layer_tile_visible"))
        return -1.0;
    // Any nonzero number shows the tile, 0.3 and -1 included, since the value is compared as a
    // float and not cut to an integer first.
    Builtin_ReadFor([&] { return Tile(elementArg); }, [&] { return value.Get(); },
                    [](CLayerTileElement* e, float visible) { e->m_bVisible = visible != 0.0f; });
    return -1.0;
}

// Sets the part of the sprite the tile shows, as one step: the four numbers are read together and
// then stored together, so no tile is left with half of a new region.
double Region(BuiltinCall& c, const LayerArg& elementArg, BuiltinLazyArg<int32_t> left,
              BuiltinLazyArg<int32_t> top, BuiltinLazyArg<int32_t> width, BuiltinLazyArg<int32_t> height)
{
    if (!Count(c, 5, "layer_tile_region"))
        return -1.0;
    struct Part
    {
        int32_t left, top, width, height;
    };
    // Tile is looked up again after the four reads, since converting any of them may remove the
    // element.
    Builtin_ReadFor([&] { return Tile(elementArg); },
                    [&] {
                        return Part{left.Get(), top.Get(), width.Get(), height.Get()};
                    },
                    [](CLayerTileElement* e, const Part& p)
                    {
                        e->m_left = p.left;
                        e->m_top = p.top;
                        e->m_width = p.width;
                        e->m_height = p.height;
                    });
    return -1.0;
}

// Returns an RValue because the answer is either an array or the number -1.
RValue GetRegion(BuiltinCall& c, const LayerArg& elementArg)
{
    RValue result;
    // Set before the checks so that a wrong count and a missing tile both leave with -1.
    RValue_SetReal(&result, -1.0);
    if (!Count(c, 1, "layer_tile_get_region"))
        return result;
    const CLayerTileElement* e = Tile(elementArg);
    if (e == nullptr)
        return result;
    // Same order as the arguments of layer_tile_region: after setting 16, 32, 8, 8 the array holds
    // 16, 32, 8, 8.
    const double region[4] = {double(e->m_left), double(e->m_top), double(e->m_width), double(e->m_height)};
    return NumberArray(region, 4);
}

} // namespace

// For layer_tile_exists the registered 2 is the larger of the two counts its body accepts.
// Elsewhere the number equals the one count checked.
void InitLayerTileFunctions()
{
    RegisterBuiltin("layer_tile_exists", Builtin_Bind<Exists>, 2);
    RegisterBuiltin("layer_tile_create", Builtin_Bind<Create>, 8);
    RegisterBuiltin("layer_tile_destroy", Builtin_Bind<Destroy>, 1);
    RegisterBuiltin("layer_tile_change", Builtin_Bind<Sprite::Set<kChange>>, 2);
    RegisterBuiltin("layer_tile_xscale", Builtin_Bind<XScale::Set<kXScale>>, 2);
    RegisterBuiltin("layer_tile_yscale", Builtin_Bind<YScale::Set<kYScale>>, 2);
    // Uses SetBlend, not Blend::Set, because the value is read as a float. layer_tile_visible has
    // its own setter for the same reason.
    RegisterBuiltin("layer_tile_blend", Builtin_Bind<SetBlend>, 2);
    RegisterBuiltin("layer_tile_alpha", Builtin_Bind<Alpha::Set<kAlpha>>, 2);
    RegisterBuiltin("layer_tile_x", Builtin_Bind<X::Set<kX>>, 2);
    RegisterBuiltin("layer_tile_y", Builtin_Bind<Y::Set<kY>>, 2);
    RegisterBuiltin("layer_tile_region", Builtin_Bind<Region>, 5);
    RegisterBuiltin("layer_tile_visible", Builtin_Bind<SetVisible>, 2);
    // For a missing tile the sprite reads as -1, the scales as 1, and the other fields bound
    // through Get as 0.
    RegisterBuiltin("layer_tile_get_sprite", Builtin_Bind<Sprite::Get<kGetSprite, -1>>, 1);
    RegisterBuiltin("layer_tile_get_xscale", Builtin_Bind<XScale::Get<kGetXScale, 1>>, 1);
    RegisterBuiltin("layer_tile_get_yscale", Builtin_Bind<YScale::Get<kGetYScale, 1>>, 1);
    RegisterBuiltin("layer_tile_get_blend", Builtin_Bind<Blend::Get<kGetBlend, 0>>, 1);
    RegisterBuiltin("layer_tile_get_alpha", Builtin_Bind<Alpha::Get<kGetAlpha, 0>>, 1);
    RegisterBuiltin("layer_tile_get_x", Builtin_Bind<X::Get<kGetX, 0>>, 1);
    RegisterBuiltin("layer_tile_get_y", Builtin_Bind<Y::Get<kGetY, 0>>, 1);
    RegisterBuiltin("layer_tile_get_region", Builtin_Bind<GetRegion>, 1);
    RegisterBuiltin("layer_tile_get_visible", Builtin_Bind<Visible::Get<kGetVisible, 0>>, 1);
}
