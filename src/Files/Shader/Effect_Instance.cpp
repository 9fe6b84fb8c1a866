// Filter hosts and effect instances: the collector objects behind the fx_*
// values and the layers' effects, their making from a description, and the
// parameter members they keep on their host.
#include "Files/Shader/EffectsManager.h"

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Builtin.h"
#include "Files/Code/Code_BuiltinBind.h"
#include "Files/Code/Code_Door.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_JSObject.h"
#include "Files/Graphics_API/CommonOpenGL/ShaderManagerM.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Script/Script_Main.h"
#include "Files/Shader/Shader_Main.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Platform/Clock/Clock.h"
#include "Platform/MemoryManager.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace
{

constexpr uint32_t kMemberFlags = RVALUE_FLAG_ENUMERABLE | RVALUE_FLAG_CONFIGURABLE | RVALUE_FLAG_WRITABLE;
// Handed by address to BuildPrototype in the FilterHost constructor, so hosts share one prototype.
// EffectInstance_ResetState puts it back to null.
ZrObjectBase* g_FilterHostPrototype = nullptr;
// The last serial handed out. EffectInstance_NextSerial counts before it returns, so the first
// instance after a reset gets 1.
int32_t g_Serial = 0;

// The native methods below receive their struct as a CInstance pointer. The kind is tested before
// the cast, because a method value can be called with some other object as self; the caller then
// gets null and does nothing.
FilterHost* HostOf(CInstance* self)
{
    ZrObjectBase* object = SelfObject(self);
    return object != nullptr && object->m_kind == OBJECT_KIND_FILTER_HOST ? static_cast<FilterHost*>(object)
                                                                          : nullptr;
}

// Drops the id without freeing the surface, where RoomEnd does free it. The constructor binds this
// one function to both "cleanup" and "@@Dispose@@".
void ForgetSurface(RValue& result, CInstance* self, CInstance*, int, RValue*)
{
    (void)result;
    if (FilterHost* host = HostOf(self))
        host->m_tempSurface = -1;
}

// A negative m_startTime means the clock has not started. The first step only notes the time and
// later ones measure from it: steps at 1000 and 1500 leave m_elapsedTime at 500, in the units of
// Timing_Time.
void Step(RValue&, CInstance* self, CInstance*, int, RValue*)
{
    FilterHost* host = HostOf(self);
    if (host == nullptr)
        return;
    const int64_t now = Timing_Time();
    if (host->m_startTime < 0)
        host->m_startTime = now;
    else
        host->m_elapsedTime = now - host->m_startTime;
}

// Registered with one argument, which matches the layer id that EffectsManager_LayerHook passes.
// The id is not read here, and neither is it in LayerEnd.
void LayerBegin(RValue&, CInstance* self, CInstance*, int, RValue*)
{
    if (FilterHost* host = HostOf(self))
        FilterHost_LayerBegin(host);
}

void LayerEnd(RValue&, CInstance* self, CInstance*, int, RValue*)
{
    if (FilterHost* host = HostOf(self))
        FilterHost_LayerEnd(host);
}

void RoomStart(RValue&, CInstance*, CInstance*, int, RValue*) {}

void RoomEnd(RValue&, CInstance* self, CInstance*, int, RValue*)
{
    FilterHost* host = HostOf(self);
    if (host == nullptr)
        return;
    // The id may name a surface that has already gone, so existence is asked before the free.
    // Resetting the id afterwards keeps a later room end from freeing whatever surface has that
    // number by then.
    if (host->m_tempSurface >= 0 && Surface_Exists(host->m_tempSurface))
        Surface_Free(host->m_tempSurface, false);
    host->m_tempSurface = -1;
}

// An effect struct's disposal runs its own "cleanup" method: game code the
// runner means to run here, through a door (the collector calls this
// native member where a dispose member may run). It holds nothing across
// the call but what EffectsManager_CallMethod holds (the struct and the
// method, as roots), and looks nothing up afterwards.
void DisposeEffect(RValue&, CInstance* self, CInstance*, int, RValue*)
{
    const CodeDoor cleanup;
    RValue result = EffectsManager_CallMethod(SelfObject(self), "cleanup", 0, nullptr);
    RValue_Free(&result);
}

// Used for the built-in methods of a FilterHost and also to add a native dispose member to an
// effect's script struct. The owner scope has to be open while the new function is stored in the
// object.
void SetMethod(ZrObjectBase* object, const char* name, BuiltinFn fn, int argc)
{
    GCOwnerScope owner(object);
    object->SetMemberObject(name, NewNativeFunction(fn, argc, false), kMemberFlags);
}

// An array of count handles, each -1 for "not looked up". For zero or fewer it returns null, so a
// loop over the handles must be bounded by the parameter count. The caller owns the memory.
int32_t* HandleArray(int32_t count)
{
    if (count <= 0)
        return nullptr;
    auto* handles = static_cast<int32_t*>(MemAlloc(sizeof(int32_t) * size_t(count)));
    for (int32_t i = 0; i < count; ++i)
        handles[i] = -1;
    return handles;
}

// One member value of a parameter type (a sampler's text as a sprite index).
void StoreValue(RValue* cell, int32_t type, const EffectValue& value)
{
    // The type alone decides which field of the value is read, so it must be the type the value
    // was written with. Bools become the numbers 1 and 0, and a sampler without a text becomes
    // sprite -1.
    switch (type)
    {
    case EFFECT_PARAM_FLOAT:
        RValue_SetReal(cell, double(value.f));
        break;
    case EFFECT_PARAM_INT:
        RValue_SetInt32(cell, value.i);
        break;
    case EFFECT_PARAM_BOOL:
        RValue_SetInt32(cell, value.b ? 1 : 0);
        break;
    case EFFECT_PARAM_SAMPLER:
        RValue_SetInt32(cell, value.text != nullptr ? Sprite_Find(value.text) : -1);
        break;
    default:
        RValue_SetUndefined(cell);
        break;
    }
}

// The value a parameter keeps (EffectInstance::SetParameter) into out, a
// held value: a struct as its number, an array that holds structs as a new
// array of their numbers; anything else as it is.
void PlainParameter(RValue* out, const RValue* value)
{
    // The conversion branch can run game code. Callers must therefore hold both values as roots
    // and test their own state again afterwards, as SetParameter and SetParameters do with
    // m_pHost.
    if (Builtin_PlainingRunsCode(value, BuiltinWant::Number))
        Builtin_MakePlainValue(out, value, BuiltinWant::Number);
    else
        RValue_Copy(out, value);
}

// The gate for names that come from game code: only a name in the description passes, compared
// with case. Parameters without a name are passed over.
bool IsParameter(const EffectDescription* d, const char* name)
{
    if (d == nullptr || name == nullptr)
        return false;
    for (int32_t i = 0; i < d->parameterCount; ++i)
    {
        if (d->parameters[i].name != nullptr && strcmp(d->parameters[i].name, name) == 0)
            return true;
    }
    return false;
}

} // namespace

// --- FilterHost ---

FilterHost::FilterHost(CShader* shader, EffectDescription* description)
    : ZrObjectBase(0, KIND_UNSET), m_pShader(shader), m_pDescription(description)
{
    Register();
    m_kind = OBJECT_KIND_FILTER_HOST;
    BuildPrototype(this, &g_FilterHostPrototype, "FilterHost", "FilterHostPrototype", nullptr, 0);
    // These names are a contract: EffectsManager_Step calls "step", and broadcasts and layer hooks
    // also find their method by its text. A name that is not found is silently skipped by
    // EffectsManager_CallMethod, so a misspelt one shows no error.
    SetMethod(this, "cleanup", ForgetSurface, 0);
    SetMethod(this, "step", Step, 0);
    SetMethod(this, "layer_begin", LayerBegin, 1);
    SetMethod(this, "layer_end", LayerEnd, 1);
    SetMethod(this, "room_start", RoomStart, 0);
    SetMethod(this, "room_end", RoomEnd, 0);
    SetMethod(this, "@@Dispose@@", ForgetSurface, 0);
    const GameShaderRecord* record = shader != nullptr ? &shader->m_record : nullptr;
    m_uniformTime = ShaderManager_GetUniformHandle(record, "tx_vTime");
    m_uniformPTime = ShaderManager_GetUniformHandle(record, "tx_pTime");
    m_uniformDimensions = ShaderManager_GetUniformHandle(record, "tx_pSurfaceDimensions");
    m_uniformTexelSize = ShaderManager_GetUniformHandle(record, "tx_pSurfaceTexelSize");
    m_uniformCamOffset = ShaderManager_GetUniformHandle(record, "tx_pCamOffset");
    m_uniformPremultiply = ShaderManager_GetUniformHandle(record, "tx_pPreMultiplyAlpha");
    const int32_t count = description != nullptr ? description->parameterCount : 0;
    // Three arrays with the same index as description->parameters. For a parameter that is no
    // sampler, the entries in the last two stay -1.
    m_pParamHandles = HandleArray(count);
    m_pParamDimensions = HandleArray(count);
    m_pParamTexelSizes = HandleArray(count);
    for (int32_t i = 0; i < count; ++i)
    {
        const EffectParameter& p = description->parameters[i];
        const char* name = p.name != nullptr ? p.name : "";
        if (p.type != EFFECT_PARAM_SAMPLER)
        {
            m_pParamHandles[i] = ShaderManager_GetUniformHandle(record, name);
            continue;
        }
        // A sampler takes three lookups: its own index, then two uniforms named after it. A
        // sampler "noise" also asks for "noiseDimensions" and "noiseTexelSize". The buffer holds
        // names of up to 309 characters with the longer suffix, and snprintf cuts anything beyond
        // that.
        m_pParamHandles[i] = ShaderManager_GetSamplerIndex(record, name);
        char text[320];
        snprintf(text, sizeof text, "%sDimensions", name);
        m_pParamDimensions[i] = ShaderManager_GetUniformHandle(record, text);
        snprintf(text, sizeof text, "%sTexelSize", name);
        m_pParamTexelSizes[i] = ShaderManager_GetUniformHandle(record, text);
    }
}

// Only the handle arrays belong to the host. The description is owned by the manager's map, so it
// must not be freed here.
FilterHost::~FilterHost()
{
    MemFree(m_pParamHandles);
    MemFree(m_pParamDimensions);
    MemFree(m_pParamTexelSizes);
}

// Ends the object's life: the base lets go of the members first, then the memory goes. Nothing may
// touch the object after this call. ClearDeferred and the two EffectInstance versions end the same
// way.
void FilterHost::Clear(bool keepSmallMap)
{
    ZrObjectBase::Clear(keepSmallMap);
    delete this;
}

void FilterHost::ClearDeferred(bool keepSmallMap, DeferredReleaseList* list)
{
    ZrObjectBase::ClearDeferred(keepSmallMap, list);
    delete this;
}

// --- EffectInstance ---

EffectInstance::EffectInstance(ZrObjectBase* host, EffectDescription* description)
    : ZrObjectBase(0, KIND_UNSET), m_pHost(host), m_pDescription(description), m_serial(EffectInstance_NextSerial())
{
    Register();
    m_kind = OBJECT_KIND_EFFECT_INSTANCE;
    // The host sits in a plain pointer field and not in a member, so the collector has to be told
    // of the reference by hand, here and in Mark.
    GC_WriteBarrier(this, host);
}

EffectInstance::~EffectInstance() = default;

bool EffectInstance::Mark(uint32_t* bitmap, int32_t bitCount)
{
    if (!ZrObjectBase::Mark(bitmap, bitCount))
        return false;
    // The base marks what it knows of, and m_pHost is not a member. Without this call a host
    // reachable only through its instance could be collected while the instance is still in use.
    GC_MarkObject(m_pHost, false);
    return true;
}

void EffectInstance::Clear(bool keepSmallMap)
{
    m_pHost = nullptr;
    ZrObjectBase::Clear(keepSmallMap);
    delete this;
}

void EffectInstance::ClearDeferred(bool keepSmallMap, DeferredReleaseList* list)
{
    ZrObjectBase::ClearDeferred(keepSmallMap, list);
    delete this;
}

// After this the instance may live on without a host. That is why the parameter methods test
// m_pHost before they use it.
void EffectInstance::ClearWeakRefs()
{
    m_pHost = nullptr;
    ZrObjectBase::ClearWeakRefs();
}

// Writes a typed value straight to the host, without asking IsParameter; this is how
// "txAffectsSingleLayerOnly" gets in without being in a description. Null values leave the member
// as it was, while an unknown type leaves it undefined. When values is not null it must hold at
// least one entry, even for a count of 0.
void EffectInstance::SetParameterValue(const char* name, int32_t type, int32_t count, const EffectValue* values)
{
    if (values == nullptr || name == nullptr || m_pHost == nullptr)
        return;
    RValue* cell = m_pHost->GetOrCreateMemberByName(name);
    if (cell == nullptr)
        return;
    GCOwnerScope owner(m_pHost);
    RValue_Free(cell);
    RValue_SetUndefined(cell);
    cell->flags = kMemberFlags;
    const bool known = type >= EFFECT_PARAM_FLOAT && type <= EFFECT_PARAM_SAMPLER;
    if (!known)
        return;
    if (count < 2)
    {
        StoreValue(cell, type, values[0]);
        cell->flags = kMemberFlags;
        return;
    }
    // Two or more values become one array member: a float parameter with 0.5, 1 and 1 is stored as
    // an array of three reals. The elements need no free, since StoreValue makes only numbers
    // here.
    RValue array;
    RValue_CreateRealArray(&array, 0);
    for (int32_t i = 0; i < count; ++i)
    {
        RValue element;
        StoreValue(&element, type, values[i]);
        RValue_ArrayAppend(&array, &element);
    }
    m_pHost->SetMemberValue(name, &array, kMemberFlags);
    RValue_Free(&array);
}

// Works without a host too, because EffectsManager_GetMember answers null for a null object.
RValue* EffectInstance::GetMember(const char* name)
{
    return EffectsManager_GetMember(m_pHost, name, nullptr);
}

RValue* EffectInstance::GetParameter(const char* name)
{
    if (m_pHost == nullptr || !IsParameter(m_pDescription, name))
        return nullptr;
    if (RValue* cell = GetMember(name))
        return cell;
    // A described parameter that has no member yet gets an undefined one, so the caller receives a
    // cell for it. Null is thus kept for a missing host and for names outside the description. The
    // cell is looked up again because SetMemberValue does not hand it back.
    RValue undefined;
    RValue_SetUndefined(&undefined);
    m_pHost->SetMemberValue(name, &undefined, kMemberFlags);
    return m_pHost->FindMemberByName(name);
}

// Builds a new struct from the host's current members, so adding or replacing members on it leaves
// the host alone. When it returns false, result has not been touched.
bool EffectInstance::GetParameters(RValue* result)
{
    if (m_pDescription == nullptr || m_pDescription->parameterCount == 0 || m_pHost == nullptr)
        return false;
    RValue made;
    ConstructPlainObject(&made, nullptr, nullptr, 0, nullptr);
    ZrObjectBase* object = made.obj;
    GCOwnerScope owner(object);
    object->m_className = "EffectParameterObject";
    ZrObjectBase* prototype = AllocObject(Variable_StructMemberCapacity(), KIND_UNSET, OBJECT_KIND_STRUCT);
    // The prototype is made by hand and has no parent, so a member search ends here.
    prototype->m_prototype = nullptr;
    prototype->m_className = "[[EffectParameterObject]]";
    prototype->m_flags |= OBJECT_FLAG_EXTENSIBLE;
    {
        GCOwnerScope prototypeOwner(prototype);
        // Left without the enumerable flag, so a listing of the struct's names shows the
        // parameters and not this method.
        prototype->SetMemberObject("toString", NewNativeFunction(MethodToString, 0, false),
                                   RVALUE_FLAG_CONFIGURABLE | RVALUE_FLAG_WRITABLE);
        prototype->SetGetOwnPropertyFn(JS_GetOwnProperty);
    }
    object->m_prototype = prototype;
    // The prototype pointer was assigned directly, so the collector must learn of the new
    // reference.
    GC_WriteBarrier(object, prototype);
    for (int32_t i = 0; i < m_pDescription->parameterCount; ++i)
    {
        const char* name = m_pDescription->parameters[i].name;
        if (name == nullptr)
            continue;
        if (const RValue* value = GetMember(name))
            object->SetMemberValue(name, value, kMemberFlags);
    }
    // The old value is released only once the new one is complete. The assignment then hands over
    // the reference in made, which is why made itself is not freed.
    RValue_Free(result);
    *result = made;
    return true;
}

bool EffectInstance::GetParameterNames(RValue* result)
{
    if (m_pDescription == nullptr || m_pDescription->parameterCount == 0)
        return false;
    RValue array;
    RValue_CreateRealArray(&array, 0);
    for (int32_t i = 0; i < m_pDescription->parameterCount; ++i)
    {
        RValue name;
        name.flags = 0;
        // A parameter without a name gives an empty text and is not skipped, so position i in the
        // array stays parameter i of the description.
        MakeStringValue(&name, m_pDescription->parameters[i].name != nullptr ? m_pDescription->parameters[i].name : "");
        RValue_ArrayAppend(&array, &name);
        RValue_Free(&name);
    }
    RValue_Free(result);
    *result = array;
    return true;
}

bool EffectInstance::SetParameter(const char* name, const RValue* value)
{
    if (m_pHost == nullptr || value == nullptr || !IsParameter(m_pDescription, name))
        return false;
    GCHeldValue plain;
    PlainParameter(plain.Add(), value);
    // Tested a second time, since the conversion may have run game code that left this instance
    // without its host.
    if (m_pHost == nullptr)
        return false;
    m_pHost->SetMemberValue(name, plain.Data(), kMemberFlags);
    return true;
}

bool EffectInstance::SetParameters(ZrObjectBase* parameters)
{
    if (m_pHost == nullptr || m_pDescription == nullptr || parameters == nullptr ||
        m_pDescription->parameterCount == 0)
        return false;
    // Every value is read (copied) before the first converts; each
    // description parameter keeps its place (undefined: not given).
    const int32_t count = m_pDescription->parameterCount;
    GCHeldValues<8> given;
    for (int32_t i = 0; i < count; ++i)
    {
        const char* name = m_pDescription->parameters[i].name;
        const RValue* value = name != nullptr ? parameters->FindMemberByName(name) : nullptr;
        // One entry is added per parameter, also for those not given, so given[i] belongs to
        // parameters[i]. With parameters a, b, c and a struct holding only b, entries 0 and 2 are
        // unset and only b is written at the end.
        RValue* copy = given.Add();
        if (copy != nullptr && value != nullptr && RValue_Kind(value) != KIND_UNSET)
            RValue_Copy(copy, value);
        else if (copy != nullptr)
            copy->kind = KIND_UNSET;
    }
    GCHeldValues<8> plain;
    for (int32_t i = 0; i < given.Count(); ++i)
    {
        RValue* made = plain.Add();
        if (made != nullptr && RValue_Kind(&given[i]) != KIND_UNSET)
            PlainParameter(made, &given[i]);
    }
    // No member is written before all conversions are done. If one of them cost the instance its
    // host, nothing has been changed halfway.
    if (m_pHost == nullptr)
        return false;
    // Bounded by both counts, because Add can fail and leave a list short. The result is true even
    // when the struct named none of the parameters.
    for (int32_t i = 0; i < given.Count() && i < plain.Count(); ++i)
        if (RValue_Kind(&given[i]) != KIND_UNSET)
            m_pHost->SetMemberValue(m_pDescription->parameters[i].name, &plain[i], kMemberFlags);
    return true;
}

// --- Making instances ---

int32_t EffectInstance_NextSerial()
{
    // Wraps from INT32_MAX to 0, because adding 1 there would overflow a signed number.
    g_Serial = g_Serial == INT32_MAX ? 0 : g_Serial + 1;
    return g_Serial;
}

// Finds the description, makes the host its kind asks for, then writes the defaults into that
// host. FindDescription makes up an entry for an unknown name, so such a name usually fails
// further on, when no shader or script matches targetName. Null means no instance was made.
EffectInstance* EffectsManager_CreateInstance(const char* name)
{
    if (name == nullptr)
        return nullptr;
    EffectDescription* d = EffectsManager_FindDescription(name);
    if (d == nullptr)
        return nullptr;
    ZrObjectBase* host = nullptr;
    RValue made; // keeps an effect's struct while the instance is made
    RValue_SetUndefined(&made);
    if (d->kind == EFFECT_KIND_FILTER)
    {
        CShader* shader = nullptr;
        for (int32_t i = 0; i < Shader_Count() && shader == nullptr; ++i)
        {
            CShader* s = Shader_Get(i);
            if (s != nullptr && s->m_pName != nullptr && d->targetName != nullptr &&
                strcmp(s->m_pName, d->targetName) == 0)
                shader = s;
        }
        if (shader == nullptr)
            return nullptr;
        host = new FilterHost(shader, d);
    }
    else if (d->kind == EFFECT_KIND_EFFECT)
    {
        const int32_t script = d->targetName != nullptr ? Script_FindId(d->targetName) : -1;
        if (script == -1)
            return nullptr;
        // The struct is made by the built-in constructor, found by name and given the script id as
        // its only argument. The script runs as the manager's own instance, since no game instance
        // need exist at this point.
        int index = -1;
        if (!FindFunctionIndex("@@NewTXSObject@@", &index))
            return nullptr;
        BuiltinEntry* entry = nullptr;
        BuiltinFn construct = nullptr;
        int argc = 0;
        GetBuiltinEntry(index, &entry, &construct, &argc);
        if (construct == nullptr)
            return nullptr;
        RValue id;
        RValue_SetInt32(&id, script);
        CInstance* caller = EffectsManager_ScriptInstance();
        construct(made, caller, caller, 1, &id);
        // A constructor may come back with something other than a struct. Its result is released
        // and no instance is made.
        if (RValue_Kind(&made) != KIND_OBJECT || made.obj == nullptr)
        {
            RValue_Free(&made);
            return nullptr;
        }
        host = made.obj;
        SetMethod(host, "@@Dispose@@", DisposeEffect, 0);
    }
    else
        return nullptr;
    auto* instance = new EffectInstance(host, d);
    // Runs after the constructor script, so a default in the description replaces what the script
    // stored under the same name. A parameter without defaults keeps the script's value.
    for (int32_t i = 0; i < d->parameterCount; ++i)
    {
        const EffectParameter& p = d->parameters[i];
        instance->SetParameterValue(p.name, p.type, EffectParameter_Total(p), p.defaults);
    }
    const EffectValue zero{.i = 0};
    instance->SetParameterValue("txAffectsSingleLayerOnly", EFFECT_PARAM_INT, 1, &zero);
    // Released only now: until the instance refers to the struct, made is what keeps it. From here
    // the instance's Mark does.
    RValue_Free(&made);
    return instance;
}

// Has to hold before a value's object is cast to EffectInstance. Null, other kinds of value and
// other objects all give false.
bool EffectInstance_IsValue(const RValue* value)
{
    return value != nullptr && RValue_Kind(value) == KIND_OBJECT && value->obj != nullptr &&
           value->obj->m_kind == OBJECT_KIND_EFFECT_INSTANCE;
}

ZrObjectBase* EffectInstance_GetHost(const RValue* value)
{
    return EffectInstance_IsValue(value) ? static_cast<EffectInstance*>(value->obj)->m_pHost : nullptr;
}

void EffectInstance_ResetState()
{
    g_FilterHostPrototype = nullptr;
    g_Serial = 0;
}
