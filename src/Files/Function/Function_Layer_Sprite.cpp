// layer_sprite_*: sprite elements of the target room's layers.
#include "Files/Function/Function_Layer_Support.h"

#include "Files/Code/Code_RuntimeError.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Layers_SequenceServices.h"

using namespace layerfn;

namespace
{

// Gives scripts access to sprite elements on the target room's layers: finding them by name,
// testing, creating and destroying them, and reading or writing their fields. Unlike backgrounds,
// the values sit directly in the element, so SpriteElement's null result is the one missing case
// the field template has to handle. Writing the image index is the exception to the template: it
// first offers the value to the sequence services, which may move a sequence along with it.
// InitLayerSpriteFunctions binds it all to script names.
CLayerSpriteElement* SpriteElement(const RValue& elementArg)
{
    return ElementOf<CLayerSpriteElement>(Layer_GetTargetRoom(), elementArg, LAYER_ELEMENT_SPRITE);
}

// One field of a sprite element: a setter (result -1) and a getter with the
// result for a missing element.
template <typename T, T CLayerSpriteElement::*Field> struct SpriteField
{
    // The value is read once the element is found (through the builtin's
    // door: its conversion may destroy the element, which is found again).
    using Read = std::conditional_t<std::is_same_v<T, float>, float, int32_t>;
    template <const char* Name>
    static double Set(BuiltinCall& c, const LayerArg& elementArg, BuiltinLazyArg<Read> value)
    {
        if (!Count(c, 2, Name))
            return -1.0;
        // Read is int32_t for the unsigned blend, and T(v) turns it back modulo 2^32: a value read
        // as -1 is stored as 4294967295, which is also what the getter then reports. For the float
        // fields and the sprite the cast changes nothing.
        Builtin_ReadFor([&] { return SpriteElement(elementArg); }, [&] { return value.Get(); },
                        [](CLayerSpriteElement* e, Read v) { e->*Field = T(v); });
        return -1.0;
    }
    template <const char* Name, int Missing> static double Get(BuiltinCall& c, const LayerArg& elementArg)
    {
        // Wrong count and missing element share one result; only the wrong count also raises an
        // error.
        if (!Count(c, 1, Name))
            return double(Missing);
        const CLayerSpriteElement* e = SpriteElement(elementArg);
        return e != nullptr ? double(e->*Field) : double(Missing);
    }
};

// Gives each error name an array with a fixed address, which a const char* template parameter
// needs; a bare literal would not compile there.
#define NAME(id, text) constexpr char id[] = text;
// The sprite field's setter goes by "change" in scripts. There is no name for an index setter here
// because SetIndex passes its own.
NAME(kChange, "layer_sprite_change")
NAME(kSpeed, "layer_sprite_speed")
NAME(kXScale, "layer_sprite_xscale")
NAME(kYScale, "layer_sprite_yscale")
NAME(kAngle, "layer_sprite_angle")
NAME(kBlend, "layer_sprite_blend")
NAME(kAlpha, "layer_sprite_alpha")
NAME(kX, "layer_sprite_x")
NAME(kY, "layer_sprite_y")
NAME(kGetSprite, "layer_sprite_get_sprite")
NAME(kGetIndex, "layer_sprite_get_index")
NAME(kGetSpeed, "layer_sprite_get_speed")
NAME(kGetXScale, "layer_sprite_get_xscale")
NAME(kGetYScale, "layer_sprite_get_yscale")
NAME(kGetAngle, "layer_sprite_get_angle")
NAME(kGetBlend, "layer_sprite_get_blend")
NAME(kGetAlpha, "layer_sprite_get_alpha")
NAME(kGetX, "layer_sprite_get_x")
NAME(kGetY, "layer_sprite_get_y")
#undef NAME

using Sprite = SpriteField<int32_t, &CLayerSpriteElement::m_sprite>;
using Index = SpriteField<float, &CLayerSpriteElement::m_imageIndex>;
using Speed = SpriteField<float, &CLayerSpriteElement::m_imageSpeed>;
using XScale = SpriteField<float, &CLayerSpriteElement::m_xscale>;
using YScale = SpriteField<float, &CLayerSpriteElement::m_yscale>;
using Angle = SpriteField<float, &CLayerSpriteElement::m_angle>;
using Blend = SpriteField<uint32_t, &CLayerSpriteElement::m_blend>;
using Alpha = SpriteField<float, &CLayerSpriteElement::m_alpha>;
using X = SpriteField<float, &CLayerSpriteElement::m_x>;
using Y = SpriteField<float, &CLayerSpriteElement::m_y>;

// The element name is already plain text when the body starts, so its conversion can't disturb the
// layer looked up below.
double GetId(BuiltinCall& c, const LayerArg& layerArg, const BuiltinPlain<BuiltinWant::Text>& name)
{
    if (!Count(c, 2, "layer_sprite_get_id"))
        return -1.0;
    const CLayer* layer = Layer(Layer_GetTargetRoom(), layerArg);
    const CLayerElement* e = Layer_FindElementByNameInLayer(layer, GetArgString(name.Ptr(), 0));
    // A name that belongs to an element of another kind counts as not found.
    return e != nullptr && e->m_kind == LAYER_ELEMENT_SPRITE ? double(e->m_id) : -1.0;
}

// Gives 1 only when the element is a sprite and sits in the given layer; the same id in another
// layer gives 0. A missing layer gives 0 without an error.
double Exists(BuiltinCall& c, const LayerArg& layerArg, BuiltinLazyArg<int32_t> elementArg)
{
    if (!Count(c, 2, "layer_sprite_exists"))
        return 0.0;
    return ElementInLayer(
               layerArg, [&] { return elementArg.Get(); }, LAYER_ELEMENT_SPRITE) != nullptr
               ? 1.0
               : 0.0;
}

// The place and the sprite are read for a layer that is found.
double Create(BuiltinCall& c, const LayerArg& layerArg, BuiltinLazyArg<float> x, BuiltinLazyArg<float> y,
              BuiltinLazyArg<int32_t> sprite)
{
    if (!Count(c, 4, "layer_sprite_create"))
        return -1.0;
    Found found{};
    const auto missing = []
    { RuntimeErrorText("layer_sprite_create() - could not find specified layer in current room\n"); };
    // Bundles the three late arguments, because Builtin_ReadThenFind fills a single value between
    // its two searches.
    struct Made
    {
        float x, y;
        int32_t sprite;
    } made{};
    // After this succeeds, found holds the layer as searched again once the arguments were read.
    // Don't keep a layer pointer from before this call.
    if (Builtin_ReadThenFind([&] { return FindOrSay(&found, layerArg, missing); },
                             [&] {
                                 // Braces evaluate from left to right, so x, y and sprite are
                                 // converted in argument order. Arguments of an ordinary function
                                 // call would have no such guarantee.
                                 return Made{x.Get(), y.Get(), sprite.Get()};
                             },
                             &made) == nullptr)
        return -1.0;
    // Allocated only once nothing more can fail, so the early returns have no element to release.
    // Fields not set below keep the allocator's values.
    auto* e = Layer_AllocSpriteElement();
    e->m_sprite = made.sprite;
    e->m_x = made.x;
    e->m_y = made.y;
    // The place and sprite are stored before this call because a running room creates the element
    // right away. The result is the new element's id.
    return double(Layer_AddElement(found.room, found.layer, e, TargetIsRunning(found.room)));
}

double Destroy(BuiltinCall& c, const LayerArg& elementArg)
{
    if (!Count(c, 1, "layer_sprite_destroy"))
        return -1.0;
    // The element argument was made plain before the body, so reading the id here runs no game
    // code. The result is -1 either way.
    Layer_RemoveElementById(Layer_GetTargetRoom(), GetArgInt32(elementArg.Ptr(), 0), true, false);
    return -1.0;
}

// Answers 0 on every path, where the setters made from the template answer -1.
double SetIndex(BuiltinCall& c, const LayerArg& elementArg, BuiltinLazyArg<float> value)
{
    if (!Count(c, 2, "layer_sprite_index"))
        return 0.0;
    // A sprite whose sequence has a sprite-frames track wraps the index
    // into its keys and moves the sequence head with it.
    Builtin_ReadFor([&] { return SpriteElement(elementArg); }, [&] { return value.Get(); },
                    [](CLayerSpriteElement* e, float index)
                    {
                        // The null test comes first, so the hook is called only when one is
                        // installed. A false result means the hook did not take the index, and it
                        // is stored as given; on true, m_imageIndex is not written here.
                        if (g_LayerSequenceServices.setSpriteIndex == nullptr ||
                            !g_LayerSequenceServices.setSpriteIndex(e, index))
                            e->m_imageIndex = index;
                    });
    return 0.0;
}

} // namespace

// The last number of each registration is the argument count, and it agrees with the check inside
// the bound function.
void InitLayerSpriteFunctions()
{
    RegisterBuiltin("layer_sprite_get_id", Builtin_Bind<GetId>, 2);
    RegisterBuiltin("layer_sprite_exists", Builtin_Bind<Exists>, 2);
    RegisterBuiltin("layer_sprite_create", Builtin_Bind<Create>, 4);
    RegisterBuiltin("layer_sprite_destroy", Builtin_Bind<Destroy>, 1);
    RegisterBuiltin("layer_sprite_change", Builtin_Bind<Sprite::Set<kChange>>, 2);
    // Bound to SetIndex rather than Index::Set, which would skip the sequence handling. The Index
    // alias serves just the getter.
    RegisterBuiltin("layer_sprite_index", Builtin_Bind<SetIndex>, 2);
    RegisterBuiltin("layer_sprite_speed", Builtin_Bind<Speed::Set<kSpeed>>, 2);
    RegisterBuiltin("layer_sprite_xscale", Builtin_Bind<XScale::Set<kXScale>>, 2);
    RegisterBuiltin("layer_sprite_yscale", Builtin_Bind<YScale::Set<kYScale>>, 2);
    RegisterBuiltin("layer_sprite_angle", Builtin_Bind<Angle::Set<kAngle>>, 2);
    RegisterBuiltin("layer_sprite_blend", Builtin_Bind<Blend::Set<kBlend>>, 2);
    RegisterBuiltin("layer_sprite_alpha", Builtin_Bind<Alpha::Set<kAlpha>>, 2);
    RegisterBuiltin("layer_sprite_x", Builtin_Bind<X::Set<kX>>, 2);
    RegisterBuiltin("layer_sprite_y", Builtin_Bind<Y::Set<kY>>, 2);
    // Results for a missing element: -1 for sprite and index, 1 for the scales, 0 for the others.
    // A 0 from layer_sprite_get_x can therefore also be a real position.
    RegisterBuiltin("layer_sprite_get_sprite", Builtin_Bind<Sprite::Get<kGetSprite, -1>>, 1);
    RegisterBuiltin("layer_sprite_get_index", Builtin_Bind<Index::Get<kGetIndex, -1>>, 1);
    RegisterBuiltin("layer_sprite_get_speed", Builtin_Bind<Speed::Get<kGetSpeed, 0>>, 1);
    RegisterBuiltin("layer_sprite_get_xscale", Builtin_Bind<XScale::Get<kGetXScale, 1>>, 1);
    RegisterBuiltin("layer_sprite_get_yscale", Builtin_Bind<YScale::Get<kGetYScale, 1>>, 1);
    RegisterBuiltin("layer_sprite_get_angle", Builtin_Bind<Angle::Get<kGetAngle, 0>>, 1);
    RegisterBuiltin("layer_sprite_get_blend", Builtin_Bind<Blend::Get<kGetBlend, 0>>, 1);
    RegisterBuiltin("layer_sprite_get_alpha", Builtin_Bind<Alpha::Get<kGetAlpha, 0>>, 1);
    RegisterBuiltin("layer_sprite_get_x", Builtin_Bind<X::Get<kGetX, 0>>, 1);
    RegisterBuiltin("layer_sprite_get_y", Builtin_Bind<Y::Get<kGetY, 0>>, 1);
}
