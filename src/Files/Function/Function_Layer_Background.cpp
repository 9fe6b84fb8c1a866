// layer_background_*: background elements of the target room's layers.
#include "Files/Function/Function_Layer_Support.h"

#include "Files/Code/Code_RuntimeError.h"
#include "Files/Room/Room_Class.h"

#include <strings.h>

using namespace layerfn;

namespace
{

// Lets scripts find, create, destroy and edit background elements, whose look is kept in a
// separate LayerBackgroundData record hung on the element. Lookups start from the target room at
// the time of the call, so changing the target changes what an id or layer name finds. Setters and
// getters come from one template instantiated per record field; they reach the record through
// Data, which gives null for an id that is missing, of another kind or without a record.
// InitLayerBackgroundFunctions ties these functions to their script names.
LayerBackgroundData* Data(const RValue& elementArg)
{
    auto* e = ElementOf<CLayerBackgroundElement>(Layer_GetTargetRoom(), elementArg, LAYER_ELEMENT_BACKGROUND);
    return e != nullptr ? e->m_pData : nullptr;
}

// One field of the data record: a setter (result -1) and a getter with the
// result for a missing element.
template <typename T, T LayerBackgroundData::*Field> struct BgField
{
    // The value is read once the element is found (through the builtin's
    // door: its conversion may destroy the element, which is found again).
    template <const char* Name>
    static double Set(BuiltinCall& c, const LayerArg& elementArg, BuiltinLazyArg<T> value)
    {
        // The count is checked before the value is touched, so a wrong call never runs the value's
        // conversion.
        if (!Count(c, 2, Name))
            return -1.0;
        // The first lambda is a search that can be repeated, not a pointer kept across the read:
        // converting the value may run game code. With no record there is nothing to store, and
        // the script still gets -1.
        Builtin_ReadFor([&] { return Data(elementArg); }, [&] { return value.Get(); },
                        [](LayerBackgroundData* d, T v) { d->*Field = v; });
        return -1.0;
    }
    template <const char* Name, int Missing> static double Get(BuiltinCall& c, const LayerArg& elementArg)
    {
        // A wrong count gives the same number as a missing element, after the runtime error.
        if (!Count(c, 1, Name))
            return double(Missing);
        const LayerBackgroundData* d = Data(elementArg);
        // Null stands for a missing element and also for an element that has no record.
        if (d == nullptr)
            return double(Missing);
        // Flags become exactly 1 or 0. Other fields widen to double, so an alpha set to 0.1 reads
        // back as about 0.100000001, the nearest float.
        if constexpr (std::is_same_v<T, bool>)
            return d->*Field ? 1.0 : 0.0;
        else
            return double(d->*Field);
    }
};

// A string literal can't be a template argument, but a named constexpr array at namespace scope
// can. That is why each name passed to Set or Get gets its own array.
#define NAME(id, text) constexpr char id[] = text;
NAME(kVisible, "layer_background_visible")
NAME(kHTiled, "layer_background_htiled")
NAME(kVTiled, "layer_background_vtiled")
NAME(kStretch, "layer_background_stretch")
NAME(kXScale, "layer_background_xscale")
NAME(kYScale, "layer_background_yscale")
NAME(kBlend, "layer_background_blend")
NAME(kAlpha, "layer_background_alpha")
NAME(kIndex, "layer_background_index")
NAME(kSpeed, "layer_background_speed")
NAME(kSprite, "layer_background_sprite")
NAME(kGetVisible, "layer_background_get_visible")
NAME(kGetSprite, "layer_background_get_sprite")
NAME(kGetHTiled, "layer_background_get_htiled")
NAME(kGetVTiled, "layer_background_get_vtiled")
NAME(kGetStretch, "layer_background_get_stretch")
NAME(kGetXScale, "layer_background_get_xscale")
NAME(kGetYScale, "layer_background_get_yscale")
NAME(kGetBlend, "layer_background_get_blend")
NAME(kGetAlpha, "layer_background_get_alpha")
NAME(kGetIndex, "layer_background_get_index")
NAME(kGetSpeed, "layer_background_get_speed")
#undef NAME

using Visible = BgField<bool, &LayerBackgroundData::visible>;
using HTiled = BgField<bool, &LayerBackgroundData::htiled>;
using VTiled = BgField<bool, &LayerBackgroundData::vtiled>;
using Stretch = BgField<bool, &LayerBackgroundData::stretch>;
using XScale = BgField<float, &LayerBackgroundData::xscale>;
using YScale = BgField<float, &LayerBackgroundData::yscale>;
using Blend = BgField<int32_t, &LayerBackgroundData::blend>;
using Alpha = BgField<float, &LayerBackgroundData::alpha>;
using Index = BgField<float, &LayerBackgroundData::imageIndex>;
using Speed = BgField<float, &LayerBackgroundData::imageSpeed>;
using Sprite = BgField<int32_t, &LayerBackgroundData::sprite>;

// Looks for an element that bears the layer's own name. If the one found is of another kind the
// result is -1, with no search for a further match.
double GetId(BuiltinCall& c, const LayerArg& layerArg)
{
    if (!Count(c, 1, "layer_background_get_id"))
        return -1.0;
    const CLayer* layer = Layer(Layer_GetTargetRoom(), layerArg);
    // A layer without a name has nothing to search by, so it is answered like a missing layer.
    if (layer == nullptr || layer->m_pName == nullptr)
        return -1.0;
    const CLayerElement* e = Layer_FindElementByNameInLayer(layer, layer->m_pName);
    return e != nullptr && e->m_kind == LAYER_ELEMENT_BACKGROUND ? double(e->m_id) : -1.0;
}

// A missing layer simply gives 0 here: ElementInLayer passes an empty handler, so no error is
// raised.
double Exists(BuiltinCall& c, const LayerArg& layerArg, BuiltinLazyArg<int32_t> elementArg)
{
    if (!Count(c, 2, "layer_background_exists"))
        return 0.0;
    return ElementInLayer(
               layerArg, [&] { return elementArg.Get(); }, LAYER_ELEMENT_BACKGROUND) != nullptr
               ? 1.0
               : 0.0;
}

double Create(BuiltinCall& c, const LayerArg& layerArg, BuiltinLazyArg<int32_t> spriteArg)
{
    if (!Count(c, 2, "layer_background_create"))
        return -1.0;
    // (The sprite is read for a layer that is found.)
    Found found{};
    // Runs when the layer search fails, so the script sees an error as well as the -1 result.
    const auto missing = []
    { RuntimeErrorText("layer_background_create() - could not find specified layer in current room"); };
    int32_t sprite = -1;
    // The search fills found as a side effect and is repeated after the sprite is read. A null
    // result covers a layer that was absent at first or went away during the read.
    if (Builtin_ReadThenFind([&] { return FindOrSay(&found, layerArg, missing); },
                             [&] { return spriteArg.Get(); }, &sprite) == nullptr)
        return -1.0;
    // Copied out only now, because the repeated search may have rewritten found.
    CRoom* room = found.room;
    CLayer* layer = found.layer;
    auto* e = Layer_AllocBackgroundElement();
    // The record is allocated apart from the element and handed over through m_pData; nothing in
    // this function frees it.
    auto* d = new LayerBackgroundData();
    // Only these fields are set here. The rest, such as the scales and tiling flags, keep what the
    // record's construction gives them.
    d->visible = true;
    d->sprite = sprite;
    // All 32 bits set. The field is signed, so layer_background_get_blend reports a fresh
    // background's blend as -1, not 4294967295.
    d->blend = int32_t(0xFFFFFFFF);
    d->alpha = 1.0f;
    d->imageSpeed = 1.0f;
    // Must come before Layer_AddElement, since in the running room the element is created at once
    // and needs its record by then.
    e->m_pData = d;
    return double(Layer_AddElement(room, layer, e, TargetIsRunning(room)));
}

double Destroy(BuiltinCall& c, const LayerArg& elementArg)
{
    if (!Count(c, 1, "layer_background_destroy"))
        return -1.0;
    // Works from the id alone, without going through Data. The script gets -1 whatever the removal
    // did.
    Layer_RemoveElementById(Layer_GetTargetRoom(), GetArgInt32(elementArg.Ptr(), 0), true, false);
    return -1.0;
}

} // namespace

// The number at the end of each registration matches the count its function checks, so change both
// together. The script name is also written twice, here and in the text used for the count error.
void InitLayerBackgroundFunctions()
{
    RegisterBuiltin("layer_background_get_id", Builtin_Bind<GetId>, 1);
    RegisterBuiltin("layer_background_exists", Builtin_Bind<Exists>, 2);
    RegisterBuiltin("layer_background_create", Builtin_Bind<Create>, 2);
    RegisterBuiltin("layer_background_destroy", Builtin_Bind<Destroy>, 1);
    RegisterBuiltin("layer_background_visible", Builtin_Bind<Visible::Set<kVisible>>, 2);
    RegisterBuiltin("layer_background_htiled", Builtin_Bind<HTiled::Set<kHTiled>>, 2);
    RegisterBuiltin("layer_background_vtiled", Builtin_Bind<VTiled::Set<kVTiled>>, 2);
    RegisterBuiltin("layer_background_stretch", Builtin_Bind<Stretch::Set<kStretch>>, 2);
    RegisterBuiltin("layer_background_xscale", Builtin_Bind<XScale::Set<kXScale>>, 2);
    RegisterBuiltin("layer_background_yscale", Builtin_Bind<YScale::Set<kYScale>>, 2);
    RegisterBuiltin("layer_background_blend", Builtin_Bind<Blend::Set<kBlend>>, 2);
    RegisterBuiltin("layer_background_alpha", Builtin_Bind<Alpha::Set<kAlpha>>, 2);
    RegisterBuiltin("layer_background_index", Builtin_Bind<Index::Set<kIndex>>, 2);
    RegisterBuiltin("layer_background_speed", Builtin_Bind<Speed::Set<kSpeed>>, 2);
    // One builtin under two names.
    RegisterBuiltin("layer_background_sprite", Builtin_Bind<Sprite::Set<kSprite>>, 2);
    // The error name is fixed by the template argument, so a wrong count through this name is
    // reported as layer_background_sprite.
    RegisterBuiltin("layer_background_change", Builtin_Bind<Sprite::Set<kSprite>>, 2);
    // The second template argument is the answer for a missing element: 1 for visibility and the
    // scales, -1 for sprite and index, 0 for the others.
    RegisterBuiltin("layer_background_get_visible", Builtin_Bind<Visible::Get<kGetVisible, 1>>, 1);
    RegisterBuiltin("layer_background_get_sprite", Builtin_Bind<Sprite::Get<kGetSprite, -1>>, 1);
    RegisterBuiltin("layer_background_get_htiled", Builtin_Bind<HTiled::Get<kGetHTiled, 0>>, 1);
    RegisterBuiltin("layer_background_get_vtiled", Builtin_Bind<VTiled::Get<kGetVTiled, 0>>, 1);
    RegisterBuiltin("layer_background_get_stretch", Builtin_Bind<Stretch::Get<kGetStretch, 0>>, 1);
    RegisterBuiltin("layer_background_get_xscale", Builtin_Bind<XScale::Get<kGetXScale, 1>>, 1);
    RegisterBuiltin("layer_background_get_yscale", Builtin_Bind<YScale::Get<kGetYScale, 1>>, 1);
    RegisterBuiltin("layer_background_get_blend", Builtin_Bind<Blend::Get<kGetBlend, 0>>, 1);
    RegisterBuiltin("layer_background_get_alpha", Builtin_Bind<Alpha::Get<kGetAlpha, 0>>, 1);
    RegisterBuiltin("layer_background_get_index", Builtin_Bind<Index::Get<kGetIndex, -1>>, 1);
    RegisterBuiltin("layer_background_get_speed", Builtin_Bind<Speed::Get<kGetSpeed, 0>>, 1);
}
