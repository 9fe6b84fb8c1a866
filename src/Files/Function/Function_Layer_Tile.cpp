// layer_tile_*: single tile elements of the target room's layers.
#include "Files/Function/Function_Layer_Support.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_RuntimeError.h"
#include "Files/Room/Room_Class.h"

using namespace layerfn;

namespace
{

CLayerTileElement* Tile(const RValue& elementArg)
{
    return ElementOf<CLayerTileElement>(Layer_GetTargetRoom(), elementArg, LAYER_ELEMENT_TILE);
}

// Most of this family report a wrong count with the name in double quotes.
bool QuotedCount(const BuiltinCall& c, int n, const char* name)
{
    if (c.argc == n)
        return true;
    RuntimeError("\"%s\"() - wrong number of arguments", name);
    return false;
}

double Exists(BuiltinCall& c)
{
    if (c.argc != 1 && c.argc != 2)
    {
        RuntimeErrorText("layer_tile_exists() - takes one or two parameters");
        return 0.0;
    }
    // Both arguments are made plain before anything is looked up.
    BuiltinPlainArgs<2> plain(c.args, c.argc, 0, BuiltinWant::Int32);
    const RValue& first = plain.Args()[0];
    if (c.argc == 1)
        return Element(Layer_GetTargetRoom(), first, 0) != nullptr ? 1.0 : 0.0;
    const int32_t id = GetArgInt32(plain.Args(), 1);
    const CLayer* layer = Layer(Layer_GetTargetRoom(), first);
    const CLayerElement* e = Layer_FindElementInLayer(layer, id);
    return e != nullptr && e->m_kind == LAYER_ELEMENT_TILE ? 1.0 : 0.0;
}

double Create(BuiltinCall& c, const LayerArg& layerArg, const BuiltinPlain<>& x, const BuiltinPlain<>& y,
              const LayerArg& sprite, const LayerArg& left, const LayerArg& top, const LayerArg& width,
              const LayerArg& height)
{
    if (!Count(c, 8, "layer_tile_create"))
        return -1.0;
    CRoom* room = Layer_GetTargetRoom();
    CLayer* layer = Layer(room, layerArg);
    if (layer == nullptr)
    {
        DebugConsoleOutput("layer_tile_create() - could not find specified layer in current room\n");
        return -1.0;
    }
    auto* e = Layer_AllocTileElement();
    e->m_sprite = GetArgInt32(sprite.Ptr(), 0);
    e->m_x = GetArgFloat(x.Ptr(), 0);
    e->m_y = GetArgFloat(y.Ptr(), 0);
    e->m_left = GetArgInt32(left.Ptr(), 0);
    e->m_top = GetArgInt32(top.Ptr(), 0);
    e->m_width = GetArgInt32(width.Ptr(), 0);
    e->m_height = GetArgInt32(height.Ptr(), 0);
    e->m_bVisible = true;
    return double(Layer_AddElement(room, layer, e, TargetIsRunning(room)));
}

double Destroy(BuiltinCall& c, const LayerArg& elementArg)
{
    if (!QuotedCount(c, 1, "layer_tile_destroy"))
        return -1.0;
    Layer_RemoveElementById(Layer_GetTargetRoom(), GetArgInt32(elementArg.Ptr(), 0), true, false);
    return -1.0;
}

// One field: a setter (result -1) and a getter with the result for a
// missing element.
template <typename T, T CLayerTileElement::*Field> struct TileField
{
    static constexpr BuiltinWant kWant = std::is_same_v<T, float> ? BuiltinWant::Number : BuiltinWant::Int32;
    template <const char* Name>
    static double Set(BuiltinCall& c, const LayerArg& elementArg, const BuiltinPlain<kWant>& value)
    {
        if (!QuotedCount(c, 2, Name))
            return -1.0;
        if (CLayerTileElement* e = Tile(elementArg))
        {
            if constexpr (std::is_same_v<T, float>)
                e->*Field = GetArgFloat(value.Ptr(), 0);
            else
                e->*Field = T(GetArgInt32(value.Ptr(), 0));
        }
        return -1.0;
    }
    template <const char* Name, int Missing> static double Get(BuiltinCall& c, const LayerArg& elementArg)
    {
        if (!QuotedCount(c, 1, Name))
            return -1.0;
        const CLayerTileElement* e = Tile(elementArg);
        if (e == nullptr)
            return double(Missing);
        if constexpr (std::is_same_v<T, bool>)
            return e->*Field ? 1.0 : 0.0;
        else
            return double(e->*Field);
    }
};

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

double SetBlend(BuiltinCall& c, const LayerArg& elementArg, const BuiltinPlain<>& value)
{
    if (!QuotedCount(c, 2, "layer_tile_blend"))
        return -1.0;
    // Read as a float, then truncated.
    if (CLayerTileElement* e = Tile(elementArg))
        e->m_blend = uint32_t(int64_t(GetArgFloat(value.Ptr(), 0)));
    return -1.0;
}

double SetVisible(BuiltinCall& c, const LayerArg& elementArg, const BuiltinPlain<>& value)
{
    if (!QuotedCount(c, 2, "layer_tile_visible"))
        return -1.0;
    if (CLayerTileElement* e = Tile(elementArg))
        e->m_bVisible = GetArgFloat(value.Ptr(), 0) != 0.0f;
    return -1.0;
}

double Region(BuiltinCall& c, const LayerArg& elementArg, const LayerArg& left, const LayerArg& top,
              const LayerArg& width, const LayerArg& height)
{
    if (!Count(c, 5, "layer_tile_region"))
        return -1.0;
    if (CLayerTileElement* e = Tile(elementArg))
    {
        e->m_left = GetArgInt32(left.Ptr(), 0);
        e->m_top = GetArgInt32(top.Ptr(), 0);
        e->m_width = GetArgInt32(width.Ptr(), 0);
        e->m_height = GetArgInt32(height.Ptr(), 0);
    }
    return -1.0;
}

RValue GetRegion(BuiltinCall& c, const LayerArg& elementArg)
{
    RValue result;
    RValue_SetReal(&result, -1.0);
    if (!Count(c, 1, "layer_tile_get_region"))
        return result;
    const CLayerTileElement* e = Tile(elementArg);
    if (e == nullptr)
        return result;
    const double region[4] = {double(e->m_left), double(e->m_top), double(e->m_width), double(e->m_height)};
    return NumberArray(region, 4);
}

} // namespace

void InitLayerTileFunctions()
{
    RegisterBuiltin("layer_tile_exists", Builtin_Bind<Exists>, 2);
    RegisterBuiltin("layer_tile_create", Builtin_Bind<Create>, 8);
    RegisterBuiltin("layer_tile_destroy", Builtin_Bind<Destroy>, 1);
    RegisterBuiltin("layer_tile_change", Builtin_Bind<Sprite::Set<kChange>>, 2);
    RegisterBuiltin("layer_tile_xscale", Builtin_Bind<XScale::Set<kXScale>>, 2);
    RegisterBuiltin("layer_tile_yscale", Builtin_Bind<YScale::Set<kYScale>>, 2);
    RegisterBuiltin("layer_tile_blend", Builtin_Bind<SetBlend>, 2);
    RegisterBuiltin("layer_tile_alpha", Builtin_Bind<Alpha::Set<kAlpha>>, 2);
    RegisterBuiltin("layer_tile_x", Builtin_Bind<X::Set<kX>>, 2);
    RegisterBuiltin("layer_tile_y", Builtin_Bind<Y::Set<kY>>, 2);
    RegisterBuiltin("layer_tile_region", Builtin_Bind<Region>, 5);
    RegisterBuiltin("layer_tile_visible", Builtin_Bind<SetVisible>, 2);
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
