// The filter and effect builtins (fx_*, layer_set_fx, layer_get_fx,
// layer_clear_fx, layer_enable_fx, layer_fx_is_enabled): each presets its
// result, checks its argument count and kinds (a runtime error naming
// itself on a mismatch) and works on the target room's layers.
#include "Files/Function/Function_Effect.h"

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Builtin.h"
#include "Files/Code/Code_BuiltinBind.h"
#include "Files/Code/Code_RuntimeError.h"
#include "Files/Code/Code_VMGameData.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Shader/EffectsManager.h"

namespace
{

// Lets scripts create effect objects, read and change their parameters, and attach them to layers
// of the target room. Each builtin first writes a default result through Preset, then validates
// with CheckCount or its own count test, so an early return leaves that default for the script.
// Effect arguments pass through Fx and layer arguments through FindLayer, and a null from either
// ends the call.
void Preset(RValue& result, double value)
{
    RValue_Free(&result);
    RValue_SetReal(&result, value);
}

// False (after the error, which returns only while errors are suppressed)
// when the count is not the one expected.
bool CheckCount(const char* builtin, int argc, int expected)
{
    if (argc == expected)
        return true;
    // The message names the script function, so callers pass the name they are registered under.
    RuntimeError("%s() - wrong number of arguments", builtin);
    return false;
}

// Gives back the pointer held by the value, without making a new object; the word in which tells
// the script author which argument was wrong.
EffectInstance* Fx(const RValue& value, const char* builtin, const char* which)
{
    if (!EffectInstance_IsValue(&value))
    {
        RuntimeError("%s() - %s should be an FX object", builtin, which);
        return nullptr;
    }
    // The cast relies on the kind check above, so it must stay after it.
    return static_cast<EffectInstance*>(value.obj);
}

// A layer argument: a name or an id, in the target room. (Any other value
// is read as the id before the room is looked up: a struct's valueOf may
// change the rooms and their layers.)
CLayer* FindLayer(RValue* args, int index)
{
    const RValue& value = args[index];
    const bool named = RValue_Kind(&value) == KIND_STRING;
    // For a name, -1 is only a filler: the id is not used on that path.
    const int32_t id = named ? -1 : BuiltinReadArg<int32_t>(args, index);
    CRoom* room = Layer_GetTargetRoom();
    // Without a target room the lookup ends quietly, with no runtime error.
    if (room == nullptr)
        return nullptr;
    if (named)
        return Layer_FindByName(room, GetArgString(&value, 0));
    return Layer_FindById(room, id);
}

void CopyInto(RValue& result, const RValue* value)
{
    // The old result is released first, so value must not point into result itself.
    RValue_Free(&result);
    RValue_SetUndefined(&result);
    RValue_Copy(&result, value);
}

void FxCreate(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    Preset(result, -1.0);
    if (!CheckCount("fx_create", argc, 1))
        return;
    // When no effect can be created for the name, the preset -1 remains as the answer.
    if (EffectInstance* effect = EffectsManager_CreateInstance(BuiltinReadArg<const char*>(args, 0)))
    {
        // The preset is released before the new object takes its place.
        RValue_Free(&result);
        RValue_SetObject(&result, effect);
    }
}

void FxGetName(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    Preset(result, -1.0);
    if (!CheckCount("fx_get_name", argc, 1))
        return;
    if (EffectInstance* effect = Fx(args[0], "fx_get_name", "parameter"))
    {
        const EffectDescription* d = effect->m_pDescription;
        RValue_Free(&result);
        result.flags = 0;
        // An effect without a description, or with an unnamed one, gives an empty string; -1 is
        // left for a failed check.
        MakeStringValue(&result, d != nullptr && d->name != nullptr ? d->name : "");
    }
}

void FxGetParameterNames(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    Preset(result, -1.0);
    if (!CheckCount("fx_get_parameter_names", argc, 1))
        return;
    // The effect fills the result itself; on a failed check the preset -1 stays.
    if (EffectInstance* effect = Fx(args[0], "fx_get_parameter_names", "parameter"))
        effect->GetParameterNames(&result);
}

void FxGetParameter(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    Preset(result, -1.0);
    if (!CheckCount("fx_get_parameter", argc, 2))
        return;
    // (The name is read once the effect passed its check, through the
    // builtin's door, and the effect taken again.)
    Builtin_ReadFor([&] { return Fx(args[0], "fx_get_parameter", "first parameter"); },
                    [&] { return BuiltinReadArg<const char*>(args, 1); },
                    [&](EffectInstance* effect, const char* name)
                    {
                        // A parameter the effect does not have leaves -1, with no error raised.
                        if (const RValue* value = effect->GetParameter(name))
                            CopyInto(result, value);
                    });
}

void FxGetParameters(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    Preset(result, -1.0);
    if (!CheckCount("fx_get_parameters", argc, 1))
        return;
    if (EffectInstance* effect = Fx(args[0], "fx_get_parameters", "parameter"))
        effect->GetParameters(&result);
}

void FxGetSingleLayer(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    // The default here is 0, not -1, so a failed check reads the same as an effect that is not
    // limited to a single layer.
    Preset(result, 0.0);
    if (!CheckCount("fx_get_single_layer", argc, 1))
        return;
    EffectInstance* effect = Fx(args[0], "fx_get_single_layer", "parameter");
    if (effect == nullptr)
        return;
    const RValue* member = effect->GetMember("txAffectsSingleLayerOnly");
    // A missing member counts as false; only a present and true one turns the answer into 1.
    if (member != nullptr && GetArgBool(member, 0))
        Preset(result, 1.0);
}

void FxSetParameter(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    Preset(result, -1.0);
    // Three is the minimum, not the exact count, as more than one value may follow the name; hence
    // no CheckCount.
    if (argc < 3)
    {
        RuntimeError("fx_set_parameter() - wrong number of arguments");
        return;
    }
    // (The name is read once the effect passed its check, through the
    // builtin's door, and the effect taken again; the values are made plain
    // as they are stored.)
    Builtin_ReadFor([&] { return Fx(args[0], "fx_set_parameter", "first parameter"); },
                    [&] { return BuiltinReadArg<const char*>(args, 1); },
                    [&](EffectInstance* effect, const char* name)
                    {
                        // A single value is handed over as it is, which also lets a script pass a
                        // ready-made array.
                        if (argc == 3)
                        {
                            effect->SetParameter(name, &args[2]);
                            return;
                        }
                        RValue array;
                        RValue_CreateRealArray(&array, 0);
                        // Several values are gathered into one array: a call with five arguments
                        // has values at 2, 3 and 4 and so makes an array of three.
                        for (int i = 2; i < argc; ++i)
                            RValue_ArrayAppend(&array, &args[i]);
                        effect->SetParameter(name, &array);
                        // The local array is released here because nothing else in this function
                        // would do it.
                        RValue_Free(&array);
                    });
}

void FxSetParameters(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    Preset(result, -1.0);
    if (!CheckCount("fx_set_parameters", argc, 2))
        return;
    EffectInstance* effect = Fx(args[0], "fx_set_parameters", "first parameter");
    if (effect == nullptr)
        return;
    // The null test matters as well as the kind, since the object pointer is passed on below.
    if (RValue_Kind(&args[1]) != KIND_OBJECT || args[1].obj == nullptr)
    {
        RuntimeError("fx_set_parameters() - second parameter should be a parameter struct");
        return;
    }
    effect->SetParameters(args[1].obj);
}

void FxSetSingleLayer(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    Preset(result, -1.0);
    if (!CheckCount("fx_set_single_layer", argc, 2))
        return;
    EffectInstance* effect = Fx(args[0], "fx_set_single_layer", "first parameter");
    if (effect == nullptr)
        return;
    const EffectValue single{.b = GetArgBool(args, 1)};
    // One boolean is passed as an array of length 1; the name must match the one FxGetSingleLayer
    // reads.
    effect->SetParameterValue("txAffectsSingleLayerOnly", EFFECT_PARAM_BOOL, 1, &single);
}

void LayerSetFx(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    Preset(result, -1.0);
    if (!CheckCount("layer_set_fx", argc, 2))
        return;
    // The effect is checked before the layer is looked up, so a wrong second argument raises its
    // error even when the layer does not exist.
    if (Fx(args[1], "layer_set_fx", "second parameter") == nullptr)
        return;
    CLayer* layer = FindLayer(args, 0);
    if (layer == nullptr)
        return;
    layer->SetEffect(args[1]);
    // The layer's id is also recorded with the room, and LayerClearFx undoes this; keep the two in
    // step. The result stays -1 even on success.
    Layer_GetTargetRoom()->AddEffectLayer(layer->m_id);
}

void LayerGetFx(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    Preset(result, -1.0);
    if (!CheckCount("layer_get_fx", argc, 1))
        return;
    const CLayer* layer = FindLayer(args, 0);
    // A layer that holds no effect gives -1, the same as a layer that was not found.
    if (layer != nullptr && EffectInstance_IsValue(&layer->m_effect))
        CopyInto(result, &layer->m_effect);
}

void LayerClearFx(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    Preset(result, -1.0);
    if (!CheckCount("layer_clear_fx", argc, 1))
        return;
    CLayer* layer = FindLayer(args, 0);
    if (layer == nullptr)
        return;
    // Clearing is setting an undefined value, which EffectInstance_IsValue is then relied on to
    // tell from a real effect.
    RValue undefined;
    RValue_SetUndefined(&undefined);
    layer->SetEffect(undefined);
    // Takes the layer off the room's effect list only after its effect is gone.
    Layer_GetTargetRoom()->RemoveEffectLayer(layer->m_id);
}

void LayerEnableFx(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    Preset(result, -1.0);
    if (!CheckCount("layer_enable_fx", argc, 2))
        return;
    // Only the request flag is written here; an unknown layer is ignored without an error.
    if (CLayer* layer = FindLayer(args, 0))
        layer->m_bEffectEnableRequested = GetArgBool(args, 1);
}

void LayerFxIsEnabled(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    // The default is 1, so a layer that cannot be found is reported as enabled.
    Preset(result, 1.0);
    if (!CheckCount("layer_fx_is_enabled", argc, 1))
        return;
    // Reads back the flag LayerEnableFx writes, whether or not the layer holds an effect.
    if (const CLayer* layer = FindLayer(args, 0))
        Preset(result, layer->m_bEffectEnableRequested ? 1.0 : 0.0);
}

} // namespace

void Effect_RegisterBuiltins()
{
    if (!g_GameFile.version2Mode)
        return;
    RegisterBuiltin("fx_create", FxCreate, 1);
    RegisterBuiltin("fx_get_name", FxGetName, 1);
    RegisterBuiltin("fx_get_parameter_names", FxGetParameterNames, 1);
    RegisterBuiltin("fx_get_parameter", FxGetParameter, 2);
    RegisterBuiltin("fx_get_parameters", FxGetParameters, 1);
    RegisterBuiltin("fx_get_single_layer", FxGetSingleLayer, 1);
    // Registered with -1 because its argument count varies; the function tests the minimum itself.
    RegisterBuiltin("fx_set_parameter", FxSetParameter, -1);
    RegisterBuiltin("fx_set_parameters", FxSetParameters, 2);
    RegisterBuiltin("fx_set_single_layer", FxSetSingleLayer, 2);
    RegisterBuiltin("layer_set_fx", LayerSetFx, 2);
    RegisterBuiltin("layer_get_fx", LayerGetFx, 1);
    RegisterBuiltin("layer_clear_fx", LayerClearFx, 1);
    RegisterBuiltin("layer_enable_fx", LayerEnableFx, 2);
    RegisterBuiltin("layer_fx_is_enabled", LayerFxIsEnabled, 1);
}
