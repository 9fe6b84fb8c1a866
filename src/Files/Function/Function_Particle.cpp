// The particle builtins (part_*, effect_*): thin bindings over the particle
// engine, which ignores bad indices itself. Booleans come back as 1 or 0; a
// builtin without a result leaves it as the caller set it.
#include "Files/Function/Function_Particle.h"

#include "Files/Code/Code_BuiltinBind.h"
#include "Files/Code/Code_RValue.h"
#include "Files/Code/Code_VMGameData.h"
#include "Files/Function/Function_Misc.h"
#include "Files/Particle/Particle_Main.h"
#include "Files/Room/Room_Layers.h"

namespace
{

double Flag(bool value)
{
    return value ? 1.0 : 0.0;
}

// --- Types ---

double TypeCreate()
{
    return ParticleType_Create();
}
// The existence builtins have wrappers only to turn the engine's answer into 1 or 0; the engine's
// own function is not bound directly for them.
double TypeExists(int32_t type)
{
    return Flag(ParticleType_Exists(type));
}
// Scripts give relative last, but the engine takes it straight after the type. Script values
// (type, 0, 360, 2, 0, true) reach the engine as (type, true, 0, 360, 2, 0); bound directly, each
// value after the type would land one place off.
void TypeOrientation(int32_t type, float min, float max, float increment, float wiggle, bool relative)
{
    ParticleType_SetOrientation(type, relative, min, max, increment, wiggle);
}

// --- Systems ---

// A layer argument: a name (in the target room) or an id.
CLayer* FindLayer(const RValue& value)
{
    // Both lookups search the same target room, so an id belonging to a layer of another room is
    // not looked for there.
    CRoom* room = Layer_GetTargetRoom();
    // Only a string is taken as a name; any other kind is read as an integer id. The single value
    // is passed as an argument list of one, hence the index 0.
    if (RValue_Kind(&value) == KIND_STRING)
        return Layer_FindByName(room, GetArgString(&value, 0));
    return Layer_FindById(room, GetArgInt32(&value, 0));
}

// Uses the same engine call as SystemCreateLayer, with -1 in place of a layer id and persistent
// fixed at true.
double SystemCreate()
{
    return ParticleSystem_Create(-1, true);
}
// The layer argument arrives as a value and not as an integer because FindLayer must still see
// whether it is a string. An unknown layer gives -1 and no system is made.
double SystemCreateLayer(BuiltinCall& call, const BuiltinPlain<BuiltinWant::Int32>& layerArg)
{
    const CLayer* layer = FindLayer(layerArg);
    if (layer == nullptr)
        return -1.0;
    // The count is tested first, so the second argument is read only when it was passed; without
    // it the system is not persistent.
    const bool persistent = call.argc > 1 && GetArgBool(call.args, 1);
    return ParticleSystem_Create(layer->m_id, persistent);
}
double SystemGetLayer(int32_t system)
{
    return ParticleSystem_GetLayer(system);
}
// The result is -1 whether or not the layer was found. An unknown layer leaves the system where it
// is.
double SystemLayer(int32_t system, const BuiltinPlain<BuiltinWant::Int32>& layerArg)
{
    if (const CLayer* layer = FindLayer(layerArg))
        ParticleSystem_SetLayer(system, layer->m_id);
    return -1.0;
}
double SystemExists(int32_t system)
{
    return Flag(ParticleSystem_Exists(system));
}
void SystemClear(int32_t system)
{
    // Scripts pass only the system; the engine's second argument is fixed at true here.
    ParticleSystem_Clear(system, true);
}

// --- Particles and emitters ---

void ParticlesCreate(int32_t system, float x, float y, int32_t type, int32_t number)
{
    // Scripts put the position before the type and number, the engine after them. Numbers convert
    // silently between int and float, so a wrong order here would still compile.
    ParticleSystem_CreateParticles(system, type, number, x, y);
}
void ParticlesCreateColour(int32_t system, float x, float y, int32_t type, int32_t colour, int32_t number)
{
    // The colour goes between type and number. All three are integers, so the compiler would not
    // notice if they were swapped.
    ParticleSystem_CreateParticlesColour(system, type, colour, number, x, y);
}
double ParticlesCount(int32_t system)
{
    return ParticleSystem_ParticleCount(system);
}
// The emitter builtins name an emitter by its system and its index together, so a script must keep
// both.
double EmitterCreate(int32_t system)
{
    return ParticleEmitter_Create(system);
}
double EmitterExists(int32_t system, int32_t emitter)
{
    return Flag(ParticleEmitter_Exists(system, emitter));
}

// --- Effects ---

void EffectBelow(int32_t kind, float x, float y, int32_t size, int32_t colour)
{
    // The leading true means below, and EffectAbove passes false. Size and colour move ahead of
    // the position: script values (kind, 10, 20, 1, colour) reach the engine as (true, kind, 1,
    // colour, 10, 20).
    ParticleEffect_Create(true, kind, size, colour, x, y);
}
void EffectAbove(int32_t kind, float x, float y, int32_t size, int32_t colour)
{
    ParticleEffect_Create(false, kind, size, colour, x, y);
}

// --- Counts for debug_event ---

bool CountSystems(int32_t* live, int32_t* slots)
{
    *live = ParticleSystem_Count();
    *slots = 0;
    // This counter and the two below fill in only the live count; slots is set to 0 so the caller
    // never reads an unset value.
    return true;
}
// Must keep the same signature as the other two counters, since all three are handed to
// Debug_SetResourceCounter at the end of the registration.
bool CountTypes(int32_t* live, int32_t* slots)
{
    *live = ParticleType_Count();
    *slots = 0;
    return true;
}
bool CountEmitters(int32_t* live, int32_t* slots)
{
    *live = ParticleEmitter_Count();
    *slots = 0;
    return true;
}

} // namespace

void InitParticleFunctions()
{
    RegisterBuiltin("part_type_create", Builtin_Bind<TypeCreate>, 0);
    // Engine functions whose parameters already stand in script order and which need no result
    // converted are bound directly. Changing the signature of such a function therefore changes
    // the builtin too, and its argument count here must follow.
    RegisterBuiltin("part_type_destroy", Builtin_Bind<ParticleType_Destroy>, 1);
    RegisterBuiltin("part_type_exists", Builtin_Bind<TypeExists>, 1);
    RegisterBuiltin("part_type_clear", Builtin_Bind<ParticleType_Clear>, 1);
    RegisterBuiltin("part_type_shape", Builtin_Bind<ParticleType_SetShape>, 2);
    RegisterBuiltin("part_type_sprite", Builtin_Bind<ParticleType_SetSprite>, 5);
    RegisterBuiltin("part_type_size", Builtin_Bind<ParticleType_SetSize>, 5);
    RegisterBuiltin("part_type_scale", Builtin_Bind<ParticleType_SetScale>, 3);
    RegisterBuiltin("part_type_life", Builtin_Bind<ParticleType_SetLife>, 3);
    RegisterBuiltin("part_type_step", Builtin_Bind<ParticleType_SetStep>, 3);
    RegisterBuiltin("part_type_death", Builtin_Bind<ParticleType_SetDeath>, 3);
    RegisterBuiltin("part_type_speed", Builtin_Bind<ParticleType_SetSpeed>, 5);
    RegisterBuiltin("part_type_direction", Builtin_Bind<ParticleType_SetDirection>, 5);
    // Bound to the wrapper and not to ParticleType_SetOrientation because of the different place
    // of relative.
    RegisterBuiltin("part_type_orientation", Builtin_Bind<TypeOrientation>, 6);
    RegisterBuiltin("part_type_gravity", Builtin_Bind<ParticleType_SetGravity>, 3);
    // Each colour builtin is registered under both spellings with the same function and count, so
    // a change to one line must be made to its twin.
    RegisterBuiltin("part_type_color_mix", Builtin_Bind<ParticleType_SetColourMix>, 3);
    RegisterBuiltin("part_type_colour_mix", Builtin_Bind<ParticleType_SetColourMix>, 3);
    RegisterBuiltin("part_type_color_rgb", Builtin_Bind<ParticleType_SetColourRGB>, 7);
    RegisterBuiltin("part_type_colour_rgb", Builtin_Bind<ParticleType_SetColourRGB>, 7);
    RegisterBuiltin("part_type_color_hsv", Builtin_Bind<ParticleType_SetColourHSV>, 7);
    RegisterBuiltin("part_type_colour_hsv", Builtin_Bind<ParticleType_SetColourHSV>, 7);
    RegisterBuiltin("part_type_color1", Builtin_Bind<ParticleType_SetColour1>, 2);
    RegisterBuiltin("part_type_colour1", Builtin_Bind<ParticleType_SetColour1>, 2);
    RegisterBuiltin("part_type_color2", Builtin_Bind<ParticleType_SetColour2>, 3);
    RegisterBuiltin("part_type_colour2", Builtin_Bind<ParticleType_SetColour2>, 3);
    RegisterBuiltin("part_type_color3", Builtin_Bind<ParticleType_SetColour3>, 4);
    RegisterBuiltin("part_type_colour3", Builtin_Bind<ParticleType_SetColour3>, 4);
    RegisterBuiltin("part_type_alpha1", Builtin_Bind<ParticleType_SetAlpha1>, 2);
    RegisterBuiltin("part_type_alpha2", Builtin_Bind<ParticleType_SetAlpha2>, 3);
    RegisterBuiltin("part_type_alpha3", Builtin_Bind<ParticleType_SetAlpha3>, 4);
    RegisterBuiltin("part_type_blend", Builtin_Bind<ParticleType_SetBlend>, 2);

    RegisterBuiltin("part_system_create", Builtin_Bind<SystemCreate>, 0);
    // The flag is read once, here, so it must be set before this function runs. Without it the
    // three layer builtins are not registered at all.
    if (g_GameFile.version2Mode)
    {
        // Registered with 2 arguments, although SystemCreateLayer itself copes with the second one
        // being absent.
        RegisterBuiltin("part_system_create_layer", Builtin_Bind<SystemCreateLayer>, 2);
        RegisterBuiltin("part_system_get_layer", Builtin_Bind<SystemGetLayer>, 1);
        RegisterBuiltin("part_system_layer", Builtin_Bind<SystemLayer>, 2);
    }
    RegisterBuiltin("part_system_destroy", Builtin_Bind<ParticleSystem_Destroy>, 1);
    RegisterBuiltin("part_system_exists", Builtin_Bind<SystemExists>, 1);
    RegisterBuiltin("part_system_clear", Builtin_Bind<SystemClear>, 1);
    RegisterBuiltin("part_system_draw_order", Builtin_Bind<ParticleSystem_SetDrawOrder>, 2);
    RegisterBuiltin("part_system_depth", Builtin_Bind<ParticleSystem_SetDepth>, 2);
    RegisterBuiltin("part_system_position", Builtin_Bind<ParticleSystem_SetPosition>, 3);
    RegisterBuiltin("part_system_automatic_update", Builtin_Bind<ParticleSystem_SetAutoUpdate>, 2);
    RegisterBuiltin("part_system_automatic_draw", Builtin_Bind<ParticleSystem_SetAutoDraw>, 2);
    RegisterBuiltin("part_system_update", Builtin_Bind<ParticleSystem_Update>, 1);
    RegisterBuiltin("part_system_drawit", Builtin_Bind<ParticleSystem_DrawIt>, 1);

    RegisterBuiltin("part_particles_create", Builtin_Bind<ParticlesCreate>, 5);
    // One argument more than part_particles_create: the colour, which scripts pass between the
    // type and the number.
    RegisterBuiltin("part_particles_create_color", Builtin_Bind<ParticlesCreateColour>, 6);
    RegisterBuiltin("part_particles_create_colour", Builtin_Bind<ParticlesCreateColour>, 6);
    RegisterBuiltin("part_particles_clear", Builtin_Bind<ParticleSystem_ClearParticles>, 1);
    RegisterBuiltin("part_particles_count", Builtin_Bind<ParticlesCount>, 1);

    RegisterBuiltin("part_emitter_create", Builtin_Bind<EmitterCreate>, 1);
    // Two arguments, the system and the emitter; part_emitter_destroy_all below needs only the
    // system.
    RegisterBuiltin("part_emitter_destroy", Builtin_Bind<ParticleEmitter_Destroy>, 2);
    RegisterBuiltin("part_emitter_destroy_all", Builtin_Bind<ParticleEmitter_DestroyAll>, 1);
    RegisterBuiltin("part_emitter_exists", Builtin_Bind<EmitterExists>, 2);
    RegisterBuiltin("part_emitter_clear", Builtin_Bind<ParticleEmitter_Clear>, 2);
    RegisterBuiltin("part_emitter_region", Builtin_Bind<ParticleEmitter_SetRegion>, 8);
    RegisterBuiltin("part_emitter_burst", Builtin_Bind<ParticleEmitter_Burst>, 4);
    RegisterBuiltin("part_emitter_stream", Builtin_Bind<ParticleEmitter_Stream>, 4);

    RegisterBuiltin("effect_create_below", Builtin_Bind<EffectBelow>, 5);
    RegisterBuiltin("effect_create_above", Builtin_Bind<EffectAbove>, 5);
    RegisterBuiltin("effect_clear", Builtin_Bind<ParticleEffect_Clear>, 0);

    // The functions are handed over as pointers, not called here, so the counts are taken when
    // they are asked for and not at registration.
    Debug_SetResourceCounter(DEBUG_RESOURCE_PARTICLE_SYSTEMS, CountSystems);
    Debug_SetResourceCounter(DEBUG_RESOURCE_PARTICLE_TYPES, CountTypes);
    Debug_SetResourceCounter(DEBUG_RESOURCE_PARTICLE_EMITTERS, CountEmitters);
}
