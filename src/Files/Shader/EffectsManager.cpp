// The effects manager: effect descriptions (the FEDS chunk, "<name>_info"
// globals, made-up ones), the effects of the room layers (set up at game
// start, stepped, told of room starts and ends, cleared at game end), and
// the pool of temporary surfaces that filters draw through.
#include "Files/Shader/EffectsManager.h"

#include "Files/Code/Code_Door.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Builtin.h"
#include "Files/Code/Code_EventContext.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_GCHeld.h"
#include "Files/Code/Code_JSCall.h"
#include "Files/Code/Code_JSObject.h"
#include "Files/Code/Code_RuntimeError.h"
#include "Files/Code/Code_Services.h"
#include "Files/Code/Code_VMGameData.h"
#include "Files/Code/Code_VariableByName.h"
#include "Files/Code/Code_Walk.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_LayerHooks.h"
#include "Files/Runner/Runner_GameFile.h"
#include "Files/Support/Support_Console.h"
#include "Platform/MemoryManager.h"
#include "Platform/Platform_OpenHashMap.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace
{

using DescriptionMap = OpenHashMap<char*, EffectDescription*>;

// Values a parameter may hold: more make a description refuse the
// parameter's values (a damaged file cannot ask for unbounded memory).
constexpr int64_t kMaxParameterValues = 65536;

// One surface the pool knows. releaseFrame is compared with Manager::frame and means something
// only after the first release; until then it is -1 and inUse is true.
struct TempSurface
{
    int32_t width;
    int32_t height;
    int32_t surface;
    int32_t releaseFrame;
    bool inUse;
};

// State shared by the whole manager. The descriptions and the frame number outlast
// EffectsManager_Shutdown and are dropped by EffectsManager_ResetState, while the instance, the
// pool and the initialised flag are cleared by both.
struct Manager
{
    DescriptionMap* descriptions = nullptr;
    CInstance* instance = nullptr;
    // Counts the calls of EffectsManager_Step that had a room. Two things are measured by it:
    // whether an effect was already stepped this frame, and how long a pooled surface has been
    // idle.
    int32_t frame = 0;
    bool initialised = false;
    TArray<TempSurface> pool;
};
Manager g_Effects;

// Sampler values own their texts, so type and count must be those the array was made with. A wrong
// type would leak the texts or free numbers as pointers.
void FreeValues(EffectValue* values, int32_t type, int32_t count)
{
    if (values == nullptr)
        return;
    if (type == EFFECT_PARAM_SAMPLER)
    {
        for (int32_t i = 0; i < count; ++i)
            MemFree(values[i].text);
    }
    MemFree(values);
}

void FreeDescription(EffectDescription* d)
{
    if (d == nullptr)
        return;
    MemFree(d->name);
    MemFree(d->displayName);
    MemFree(d->targetName);
    for (int32_t i = 0; i < d->parameterCount; ++i)
    {
        EffectParameter& p = d->parameters[i];
        // Worked out from the same elements and arraySize that ReadValues used. Changing either
        // field after the values were read would make these frees run over the wrong length.
        const int32_t total = EffectParameter_Total(p);
        MemFree(p.name);
        MemFree(p.displayName);
        FreeValues(p.defaults, p.type, total);
        FreeValues(p.minValues, p.type, total);
        FreeValues(p.maxValues, p.type, total);
    }
    MemFree(d->parameters);
    MemFree(d);
}

// The map owns its keys and its descriptions; the key is the copy made by Insert. Pointers to a
// description end with its entry, and live effect instances hold such pointers.
void ReleaseEntry(char** key, DescriptionMap::Entry* entry)
{
    MemFree(*key);
    FreeDescription(entry->value);
}

DescriptionMap& Descriptions()
{
    if (g_Effects.descriptions == nullptr)
    {
        g_Effects.descriptions = new DescriptionMap(128);
        g_Effects.descriptions->SetReleaseHook(ReleaseEntry);
    }
    return *g_Effects.descriptions;
}

// Nothing is set here, and EffectsManager_FillDescription counts parameterCount up from what it
// finds, so this relies on MemAlloc returning zeroed memory.
EffectDescription* NewDescription()
{
    return static_cast<EffectDescription*>(MemAlloc(sizeof(EffectDescription)));
}

// From here the map owns d, and the caller may still fill it in. Two callers insert before they
// parse, so a name whose JSON is bad stays in the map with an empty description.
EffectDescription* Insert(const char* name, EffectDescription* d)
{
    Descriptions().Insert(MemCopyText(name), d);
    return d;
}

std::string Concat(const char* a, const char* b)
{
    return std::string(a != nullptr ? a : "") + b;
}

// A null text has no prefix, so layers without a name can be passed in as they are.
bool StartsWith(const char* text, const char* prefix)
{
    return text != nullptr && strncmp(text, prefix, strlen(prefix)) == 0;
}

// --- Reading a description's JSON value ---

const RValue* Member(ZrObjectBase* object, const char* name)
{
    // Unset and undefined both count as absent, which lets ReadValues fall back from one key to
    // the other.
    const RValue* v = object->FindMemberByName(name);
    if (v == nullptr)
        return nullptr;
    const uint32_t kind = RValue_Kind(v);
    return kind == KIND_UNSET || kind == KIND_UNDEFINED ? nullptr : v;
}

// The text belongs to the parsed JSON value and dies with it. Whatever a description keeps must be
// copied, hence CopyOrNull at the callers.
const char* MemberText(ZrObjectBase* object, const char* name)
{
    const RValue* v = Member(object, name);
    if (v == nullptr || RValue_Kind(v) != KIND_STRING || v->str == nullptr)
        return nullptr;
    return v->str->Text();
}

char* CopyOrNull(const char* text)
{
    return text != nullptr ? MemCopyText(text) : nullptr;
}

bool IsArray(const RValue* v)
{
    return v != nullptr && RValue_Kind(v) == KIND_ARRAY && v->arr != nullptr;
}

// Turns one JSON value into the field its type uses. Limits are read with numbersOnly, so for
// bools and samplers they stay zero. A sampler's text is a copy of its own, which FreeValues later
// frees.
EffectValue Convert(const RValue* v, int32_t type, bool numbersOnly)
{
    EffectValue out{};
    switch (type)
    {
    case EFFECT_PARAM_FLOAT:
        out.f = GetArgFloat(v, 0);
        break;
    case EFFECT_PARAM_INT:
        out.i = GetArgInt32(v, 0);
        break;
    case EFFECT_PARAM_BOOL:
        if (!numbersOnly)
            out.b = GetArgBool(v, 0);
        break;
    case EFFECT_PARAM_SAMPLER:
        if (!numbersOnly)
            out.text = MemCopyText(GetArgString(v, 0));
        break;
    default:
        break;
    }
    return out;
}

// Values of one key pair ("defaults"/"default" or "min"/"max"): the array
// form, else (for a single value) the plain form.
EffectValue* ReadValues(ZrObjectBase* p, const EffectParameter& param, const char* arrayKey, const char* plainKey,
                        bool numbersOnly)
{
    const int32_t total = EffectParameter_Total(param);
    const RValue* a = Member(p, arrayKey);
    // An array is accepted under either key, the plural one first.
    if (!IsArray(a))
        a = Member(p, plainKey);
    if (IsArray(a))
    {
        if (total <= 0)
            return nullptr;
        auto* values = static_cast<EffectValue*>(MemAlloc(sizeof(EffectValue) * size_t(total)));
        // Neither side's length is trusted alone. With elements 4 and an array of 3, three values
        // are converted and the fourth stays as MemAlloc gave it; a fifth value in the array would
        // be ignored.
        const int32_t n = std::min(total, a->arr->length);
        for (int32_t i = 0; i < n; ++i)
            values[i] = Convert(&a->arr->items[i], param.type, numbersOnly);
        return values;
    }
    // A plain value fits only a parameter of exactly one element that is not an array. For
    // anything larger there are no values, and the null tells SetParameterValue to leave the
    // member alone.
    if (param.elements != 1 || param.arraySize != 0)
        return nullptr;
    const RValue* single = Member(p, plainKey);
    if (single == nullptr)
        single = Member(p, arrayKey);
    if (single == nullptr)
        return nullptr;
    auto* values = static_cast<EffectValue*>(MemAlloc(sizeof(EffectValue)));
    values[0] = Convert(single, param.type, numbersOnly);
    return values;
}

int32_t ReadInt(ZrObjectBase* object, const char* name)
{
    const RValue* v = Member(object, name);
    return v != nullptr ? GetArgInt32(v, 0) : 0;
}

void FillParameter(EffectParameter& param, ZrObjectBase* p)
{
    param.name = CopyOrNull(MemberText(p, "name"));
    param.displayName = CopyOrNull(MemberText(p, "displayname"));
    const char* type = MemberText(p, "type");
    param.type = EFFECT_PARAM_NONE;
    if (type != nullptr)
    {
        static const char* const kTypes[] = {"float", "int", "bool", "sampler"};
        for (int32_t t = 0; t < 4; ++t)
        {
            if (strcmp(type, kTypes[t]) == 0)
                param.type = t + 1;
        }
    }
    param.elements = std::max(0, ReadInt(p, "elements"));
    param.arraySize = std::max(0, ReadInt(p, "arraysize"));
    // The product is taken in 64 bits, since two large int32 numbers would overflow. 300 by 300 is
    // 90000, above the limit, so both become 0 and no values are read. 4 by 16384 is exactly 65536
    // and passes.
    if (int64_t(param.elements) * std::max(param.arraySize, 1) > kMaxParameterValues)
        param.elements = param.arraySize = 0;
    // ReadValues looks at the type, elements and arraySize, so these three calls must stay below
    // the lines that set and limit them.
    param.defaults = ReadValues(p, param, "defaults", "default", false);
    param.minValues = ReadValues(p, param, "min", "min", true);
    param.maxValues = ReadValues(p, param, "max", "max", true);
    const char* options = MemberText(p, "options");
    if (param.type == EFFECT_PARAM_SAMPLER && options != nullptr)
    {
        std::string all(options);
        size_t start = 0;
        for (;;)
        {
            // Cuts the options at each bar. For "repeat|filter" the first bar is at 6, giving
            // "repeat"; start becomes 7, no further bar is found, and the rest gives "filter" and
            // ends the loop. Other words are ignored, and so are words with spaces around them.
            const size_t bar = all.find('|', start);
            const std::string token = all.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
            if (token == "repeat")
                param.repeat = true;
            else if (token == "filter")
                param.filter = true;
            if (bar == std::string::npos)
                break;
            start = bar + 1;
        }
    }
}

// --- The temporary surface pool ---

void FreePool(bool freeSurfaces)
{
    if (freeSurfaces)
    {
        for (const TempSurface& entry : g_Effects.pool)
        {
            if (Surface_Exists(entry.surface))
                Surface_Free(entry.surface, false);
        }
    }
    g_Effects.pool.Free();
}

// Makes a new instance even if there is one, and takes the old one out of the roots first. The
// root is needed because the collector does not see the pointer in g_Effects.
void EnsureInstance()
{
    if (g_Effects.instance != nullptr)
        GC_RemoveRoot(g_Effects.instance);
    g_Effects.instance = CInstance::New(0, g_InternalObjectIndex, false, 0.0f, 0.0f);
    if (g_Effects.instance != nullptr)
        GC_AddRoot(g_Effects.instance);
}

void DropInstance()
{
    if (g_Effects.instance != nullptr)
        GC_RemoveRoot(g_Effects.instance);
    g_Effects.instance = nullptr;
}

// The instance an effect's constructor script runs as.
} // namespace

// Made on demand, because an effect can be created before EffectsManager_Init has run.
CInstance* EffectsManager_ScriptInstance()
{
    if (g_Effects.instance == nullptr)
        EnsureInstance();
    return g_Effects.instance;
}

// An arraySize of 0 means "no array" and counts as 1: elements 4 with arraySize 0 is 4, elements 2
// with arraySize 3 is 6. Elements 0 always gives 0.
int32_t EffectParameter_Total(const EffectParameter& parameter)
{
    return parameter.elements * std::max(parameter.arraySize, 1);
}

// --- Descriptions ---

bool EffectsManager_LoadChunk(const uint8_t* payload, uint32_t length)
{
    if (length < 8)
        return true;
    const uint32_t count = GameFile_ReadU32(payload + 4);
    if (int32_t(count) < 1)
        return true;
    // Multiplied in 64 bits so that a huge count cannot wrap round to a small one. Three entries
    // need 12 bytes after the first 8, so a length of 20 just passes. The subtraction cannot go
    // below zero because shorter chunks have already returned.
    if (uint64_t(count) * 4 > length - 8)
        return GameFile_LoadFailure("FEDS", "the entry table (%u entries) runs past the end of the chunk", count);
    for (uint32_t i = 0; i < count; ++i)
    {
        const uint32_t at = GameFile_ReadU32(payload + 8 + 4 * i);
        if (!GameFile_Fits(at, 8))
            return GameFile_LoadFailure("FEDS", "entry %u lies outside the file", i);
        const uint32_t nameRef = GameFile_U32At(at), jsonRef = GameFile_U32At(uint64_t(at) + 4);
        const char* name = GameFile_StringAt(nameRef);
        const char* json = GameFile_StringAt(jsonRef);
        // A reference of 0 stands for "no text" and is allowed. Any other reference must lead to a
        // string, or the load fails.
        if ((nameRef != 0 && name == nullptr) || (jsonRef != 0 && json == nullptr))
            return GameFile_LoadFailure("FEDS", "a text of entry %u lies outside the file", i);
        if (name == nullptr)
            continue;
        // An entry without JSON is inserted all the same, and FillDescription then returns at
        // once.
        EffectDescription* d = Insert(name, NewDescription());
        EffectsManager_FillDescription(d, json);
    }
    return true;
}

// Parses the JSON and fills a description that has not been filled before; older texts and
// parameters would not be freed. A null text changes nothing, and a parse error is reported and
// leaves the description empty.
void EffectsManager_FillDescription(EffectDescription* d, const char* json)
{
    if (d == nullptr || json == nullptr)
        return;
    RValue value;
    RValue_SetUndefined(&value);
    if (g_DataServices.jsonParse == nullptr || !g_DataServices.jsonParse(json, &value))
    {
        RuntimeError("JSON parse error");
        return;
    }
    // Frees the parsed value on each way out below. Strings and arrays read from it are valid only
    // until then.
    struct Release
    {
        RValue* v;
        ~Release() { RValue_Free(v); }
    } release{&value};
    if (RValue_Kind(&value) != KIND_OBJECT || value.obj == nullptr)
        return;
    ZrObjectBase* o = value.obj;
    d->name = CopyOrNull(MemberText(o, "name"));
    d->displayName = CopyOrNull(MemberText(o, "displayname"));
    const char* type = MemberText(o, "type");
    if (type != nullptr && strcmp(type, "effect") == 0)
    {
        d->kind = EFFECT_KIND_EFFECT;
        // An effect's target is a script of the same name, while other kinds look for a shader
        // called name plus "_shader". A type that is neither "effect" nor "filter" gets
        // EFFECT_KIND_NONE, for which EffectsManager_CreateInstance makes nothing.
        d->targetName = MemCopyText(d->name != nullptr ? d->name : "");
    }
    else
    {
        d->kind = type != nullptr && strcmp(type, "filter") == 0 ? EFFECT_KIND_FILTER : EFFECT_KIND_NONE;
        d->targetName = MemCopyText(Concat(d->name, "_shader").c_str());
    }
    const RValue* parameters = Member(o, "parameters");
    if (!IsArray(parameters) || parameters->arr->length < 1)
        return;
    const int32_t n = parameters->arr->length;
    // Room for all n entries, but parameterCount grows only with the good ones. If the second of
    // three is malformed, the third lands in slot 1 and the count ends at 2, so there is no gap
    // for other loops to meet.
    d->parameters = static_cast<EffectParameter*>(MemAlloc(sizeof(EffectParameter) * size_t(n)));
    for (int32_t i = 0; i < n; ++i)
    {
        const RValue* p = &parameters->arr->items[i];
        if (RValue_Kind(p) != KIND_OBJECT || p->obj == nullptr)
        {
            g_pMainLog->Output("Malformed parameter in filter/effect %s\n", d->name != nullptr ? d->name : "");
            continue;
        }
        FillParameter(d->parameters[d->parameterCount++], p->obj);
    }
}

// Looks in the map, then for a global string named name plus "_info", and at last makes a
// description up. Whatever it finds is inserted, so a later call with that name gets the same
// pointer, and an info global set after the first lookup is not read.
EffectDescription* EffectsManager_FindDescription(const char* name)
{
    if (name == nullptr)
        return nullptr;
    if (DescriptionMap::Entry* hit = Descriptions().Find(const_cast<char*>(name)))
        return hit->value;
    RValue info;
    RValue_SetUndefined(&info);
    const std::string infoName = Concat(name, "_info");
    if (Variable_GlobalGetByName(infoName.c_str(), &info) && RValue_Kind(&info) == KIND_STRING && info.str != nullptr)
    {
        // Copied because the global's value is released on the next line, while the text is still
        // needed for the log and the parse.
        const std::string text = info.str->Text();
        RValue_Free(&info);
        g_pMainLog->Output("Info string found for filter/effect \"%s\":\n%s\n", name, text.c_str());
        EffectDescription* d = Insert(name, NewDescription());
        EffectsManager_FillDescription(d, text.c_str());
        return d;
    }
    RValue_Free(&info);
    EffectDescription* d = NewDescription();
    d->name = MemCopyText(name);
    d->displayName = MemCopyText(name);
    // With only a name to go by, the prefix decides. "_effect_rain" becomes an effect run by the
    // script "_effect_rain"; "_filter_blur" becomes a filter drawn with the shader
    // "_filter_blur_shader".
    if (StartsWith(name, "effect_") || StartsWith(name, "_effect_"))
    {
        d->kind = EFFECT_KIND_EFFECT;
        d->targetName = MemCopyText(name);
    }
    else
    {
        d->kind = EFFECT_KIND_FILTER;
        d->targetName = MemCopyText(Concat(name, "_shader").c_str());
    }
    return Insert(name, d);
}

int32_t EffectsManager_DescriptionCount()
{
    return g_Effects.descriptions != nullptr ? g_Effects.descriptions->Count() : 0;
}

// --- The manager ---

void EffectsManager_Init()
{
    if (g_Effects.initialised)
        return;
    EnsureInstance();
    for (int32_t r = 0; r < Room_Number(); ++r)
    {
        CRoom* room = Room_Data(r);
        if (room == nullptr)
            continue;
        for (CLayer* layer = room->m_pLayerFirst; layer != nullptr; layer = layer->m_pNext)
        {
            const bool named = StartsWith(layer->m_pName, "effect_") || StartsWith(layer->m_pName, "filter_");
            if (layer->m_pEffectData == nullptr && !named)
                continue;
            // The result is not needed here. The lookup leaves the description in the map even if
            // no instance can be made from it.
            if (layer->m_pEffectData == nullptr)
                EffectsManager_FindDescription(Concat("_", layer->m_pName).c_str());
            EffectsManager_SetupLayerEffect(room, layer);
        }
    }
    g_Effects.initialised = true;
}

// Effect data stored with the layer comes first. Without it the layer's name decides, and then
// only if the layer has no effect yet. If no instance can be made, the layer stays as it was.
void EffectsManager_SetupLayerEffect(CRoom* room, CLayer* layer)
{
    if (room == nullptr || layer == nullptr)
        return;
    RValue value;
    if (const LayerEffectData* data = layer->m_pEffectData)
    {
        EffectInstance* effect = EffectsManager_CreateInstance(data->type);
        if (effect == nullptr)
            return;
        RValue_SetObject(&value, effect);
        layer->SetEffect(value);
        // Step, broadcast and shutdown go by this list, so an effect whose layer is missing from
        // it would never be stepped.
        room->AddEffectLayer(layer->m_id);
        for (const LayerEffectParam& param : data->params)
        {
            TArray<EffectValue> values;
            if (param.kind == 4)
            {
                // These texts are borrowed from the layer's data. That is enough, since StoreValue
                // only looks up a sprite by them and keeps no pointer.
                for (char* text : param.texts)
                    values.Add()->text = text;
            }
            else
            {
                for (float f : param.floats)
                    values.Add()->f = f;
            }
            // An empty list is passed as null, which makes SetParameterValue return at once, so
            // the default from the description stays.
            effect->SetParameterValue(param.name, param.kind, values.Count(), values.Count() > 0 ? &values[0] : nullptr);
        }
        const EffectValue single{.i = data->affectsSingleLayer ? 1 : 0};
        effect->SetParameterValue("txAffectsSingleLayerOnly", EFFECT_PARAM_INT, 1, &single);
        return;
    }
    if (!(StartsWith(layer->m_pName, "effect_") || StartsWith(layer->m_pName, "filter_")) ||
        RValue_Kind(&layer->m_effect) != KIND_UNDEFINED)
        return;
    // Layer names lack the leading underscore that effect names carry: a layer "filter_blur" asks
    // for "_filter_blur".
    EffectInstance* effect = EffectsManager_CreateInstance(Concat("_", layer->m_pName).c_str());
    if (effect == nullptr)
        return;
    RValue_SetObject(&value, effect);
    layer->SetEffect(value);
    room->AddEffectLayer(layer->m_id);
    const EffectValue zero{.i = 0};
    effect->SetParameterValue("txAffectsSingleLayerOnly", EFFECT_PARAM_INT, 1, &zero);
}

namespace
{

// The room's effect layers as a walk over them begins. Each visit runs an
// effect's method, game code that may clear or set effects (and so take
// layers out of the room's list or add them) or destroy layers: the walk
// goes over this copy, each layer found again by its id and passed over
// when it went.
class EffectLayerCopy
{
public:
    explicit EffectLayerCopy(const CRoom* room)
    {
        m_ids.Items().assign(room->m_effectLayers.begin(), room->m_effectLayers.end());
    }
    const std::vector<int32_t>& Ids() const { return m_ids.Items(); }

private:
    WalkScratch<int32_t> m_ids;
};

} // namespace

// Steps the visible, enabled effects of a room, null meaning the running one, then tidies the
// surface pool and advances the frame number. Without a room nothing happens, and the frame number
// stands still too.
void EffectsManager_Step(CRoom* room)
{
    if (room == nullptr)
        room = Run_Room;
    if (room == nullptr)
        return;
    const EffectLayerCopy copy(room);
    for (const int32_t id : copy.Ids())
    {
        CLayer* layer = Layer_FindById(room, id);
        if (layer == nullptr)
            continue;
        // A requested change takes hold here, before the tests below, so it reaches hidden layers
        // as well. EffectsManager_LayerHook reads only the settled flag, so between two steps its
        // calls see one state.
        layer->m_bEffectEnabled = layer->m_bEffectEnableRequested;
        if (!layer->m_bEffectEnableRequested || !layer->m_bVisible || !EffectInstance_IsValue(&layer->m_effect))
            continue;
        auto* effect = static_cast<EffectInstance*>(layer->m_effect.obj);
        // Several layers may hold the same instance. The frame number makes it step once, not once
        // per layer.
        if (effect->m_lastStepFrame == g_Effects.frame)
            continue;
        RValue keep;
        RValue_SetUndefined(&keep);
        RValue_Copy(&keep, &layer->m_effect); // the step may clear the layer's effect
        RValue result = EffectsManager_CallMethod(effect->m_pHost, "step", 0, nullptr);
        RValue_Free(&result);
        // Written before keep is freed: if the step cleared the layer's effect, keep is what still
        // holds the instance.
        effect->m_lastStepFrame = g_Effects.frame;
        RValue_Free(&keep);
        // The step's game code may have moved to another room, and the remaining layers of the old
        // one are then left out.
        if (Run_Room != room)
            break;
    }
    EffectsManager_CleanTempSurfaces();
    ++g_Effects.frame;
}

// Calls the named method on the room's effects. Disabled layers are told too, and hidden ones
// unless visibleOnly is set. The return value is the length of the room's effect list after the
// walk, not the number of methods that ran.
int32_t EffectsManager_BroadcastToLayers(const char* name, CRoom* room, bool visibleOnly)
{
    if (room == nullptr)
        room = Run_Room;
    if (room == nullptr)
        return 0;
    const EffectLayerCopy copy(room);
    for (const int32_t id : copy.Ids())
    {
        CLayer* layer = Layer_FindById(room, id);
        if (layer == nullptr || (visibleOnly && !layer->m_bVisible) || !EffectInstance_IsValue(&layer->m_effect))
            continue;
        RValue keep;
        RValue_SetUndefined(&keep);
        RValue_Copy(&keep, &layer->m_effect);
        RValue result = EffectsManager_CallMethod(static_cast<EffectInstance*>(keep.obj)->m_pHost, name, 0, nullptr);
        RValue_Free(&result);
        RValue_Free(&keep);
    }
    return room->m_effectLayers.Count();
}

// Unlike Member above, this counts a member holding undefined as found; only a missing or unset
// one gives null. The found pointer is optional.
RValue* EffectsManager_GetMember(ZrObjectBase* object, const char* name, bool* found)
{
    RValue* v = object != nullptr && name != nullptr ? object->FindMemberByName(name) : nullptr;
    if (v != nullptr && RValue_Kind(v) == KIND_UNSET)
        v = nullptr;
    if (found != nullptr)
        *found = v != nullptr;
    return v;
}

// An object without such a method is no error: the result is undefined, so an effect need only
// have the methods it cares about. The caller owns the result and frees it.
RValue EffectsManager_CallMethod(ZrObjectBase* object, const char* name, int argc, RValue* args)
{
    RValue result;
    RValue_SetUndefined(&result);
    if (object == nullptr || name == nullptr)
        return result;
    RValue method;
    RValue_SetUndefined(&method);
    JS_FindProperty(object, &method, name);
    if (RValue_Kind(&method) != KIND_OBJECT || method.obj == nullptr || method.obj->m_kind != OBJECT_KIND_SCRIPTREF)
        return result;
    // The object and its method stay alive (roots) while the method runs,
    // whatever it lets go of and collects.
    GCHeldValues<2> held;
    RValue* self = held.Add();
    RValue* function = held.Add();
    if (self == nullptr || function == nullptr)
        return result;
    RValue_SetObject(self, object);
    RValue_Copy(function, &method);
    // An effect's method is one of the frame loop's events.
    const CodeDoorIfRunnerClosed openIfRunnerClosed;
    JS_CallValue(object, &result, function, argc, args);
    return result;
}

// Runs a method with the event context set to the layer, passing the layer's id as the argument.
// Nothing runs until EffectsManager_Step has enabled the effect.
void EffectsManager_LayerHook(CLayer* layer, const char* method)
{
    if (layer == nullptr || !layer->m_bEffectEnabled)
        return;
    ZrObjectBase* host = EffectInstance_GetHost(&layer->m_effect);
    if (host == nullptr)
        return;
    RValue keep;
    RValue_SetUndefined(&keep);
    // Holds the instance during the call, because the method may clear the layer's own reference.
    RValue_Copy(&keep, &layer->m_effect);
    const EventContextRecord saved = CurrentEventContext;
    CurrentEventContext.eventObject = layer->m_id;
    CurrentEventContext.eventType = 8;
    CurrentEventContext.eventNumber = 0;
    RValue id;
    RValue_SetInt32(&id, layer->m_id);
    // A destructor puts the context back however the call ends. Only the three fields changed
    // above are written back, so other changes made to the context meanwhile are kept.
    struct Restore
    {
        EventContextRecord saved;
        RValue* keep;
        ~Restore()
        {
            CurrentEventContext.eventObject = saved.eventObject;
            CurrentEventContext.eventType = saved.eventType;
            CurrentEventContext.eventNumber = saved.eventNumber;
            RValue_Free(keep);
        }
    } restore{saved, &keep};
    RValue result = EffectsManager_CallMethod(host, method, 1, &id);
    RValue_Free(&result);
}

int32_t EffectsManager_FrameCounter()
{
    return g_Effects.frame;
}

// Takes the effects off the layers before the lists are emptied, since the lists are what leads to
// those layers. The descriptions are kept, so a later EffectsManager_Init finds them still in the
// map.
void EffectsManager_Shutdown()
{
    for (int32_t r = 0; r < Room_Number(); ++r)
    {
        CRoom* room = Room_Data(r);
        if (room == nullptr)
            continue;
        RValue undefined;
        RValue_SetUndefined(&undefined);
        for (int32_t i = 0; i < room->m_effectLayers.Count(); ++i)
        {
            if (CLayer* layer = Layer_FindById(room, room->m_effectLayers[i]))
                layer->SetEffect(undefined);
        }
        room->ClearEffectLayers();
    }
    DropInstance();
    FreePool(true);
    g_Effects.initialised = false;
    // The next game makes its own prototype for its hosts.
    EffectInstance_ResetState();
}

// --- Temporary surfaces ---

int32_t EffectsManager_AcquireTempSurface(int32_t width, int32_t height)
{
    for (TempSurface& entry : g_Effects.pool)
    {
        if (!entry.inUse && entry.width == width && entry.height == height && Surface_Exists(entry.surface))
        {
            entry.inUse = true;
            return entry.surface;
        }
    }
    const int32_t surface = Surface_Create(width, height, -1);
    if (surface < 0)
        return -1;
    g_Effects.pool.Add(TempSurface{width, height, surface, -1, true});
    return surface;
}

// The surface is not freed here; it waits for a request of the same size until the cleaning drops
// it. An id the pool does not know, or one already released, changes nothing.
void EffectsManager_ReleaseTempSurface(int32_t surface)
{
    for (TempSurface& entry : g_Effects.pool)
    {
        if (entry.surface == surface && entry.inUse)
        {
            entry.inUse = false;
            entry.releaseFrame = g_Effects.frame;
        }
    }
}

void EffectsManager_CleanTempSurfaces()
{
    for (int32_t i = 0; i < g_Effects.pool.Count();)
    {
        const TempSurface& entry = g_Effects.pool[i];
        // A surface released in frame 5 survives the cleaning of frames 5 and 6, at a distance of
        // 0 and 1, and goes in frame 7. One that is used each frame is therefore never made anew.
        const bool recent = entry.inUse || g_Effects.frame - entry.releaseFrame <= 1;
        // If the surface itself has gone, the entry is dropped even while marked in use.
        if (recent && Surface_Exists(entry.surface))
        {
            ++i;
            continue;
        }
        if (Surface_Exists(entry.surface))
            Surface_Free(entry.surface, false);
        // The last entry moves into slot i, so i is not advanced and that entry is looked at next.
        // The entry reference must not be used after this line.
        g_Effects.pool.RemoveAtSwap(i);
    }
}

int32_t EffectsManager_TempSurfaceCount()
{
    return g_Effects.pool.Count();
}

// The two out pointers must not be null, and they are written only when n is in range.
bool EffectsManager_TempSurfaceAt(int32_t n, int32_t* surface, bool* inUse)
{
    if (n < 0 || n >= g_Effects.pool.Count())
        return false;
    *surface = g_Effects.pool[n].surface;
    *inUse = g_Effects.pool[n].inUse;
    return true;
}

// --- Services ---

namespace
{

void StepRunningRoom()
{
    EffectsManager_Step(nullptr);
}

// The hook passes no room, so null selects the running one. Hidden layers are told as well.
void BroadcastRunningRoom(const char* name)
{
    EffectsManager_BroadcastToLayers(name, nullptr, false);
}

} // namespace

// Connects the manager to the runner. It has to happen before the game file's chunks are read, or
// the FEDS chunk would not reach EffectsManager_LoadChunk.
void EffectsManager_InstallServices()
{
    g_RunLayerHooks.effectsStart = EffectsManager_Init;
    g_RunLayerHooks.effectsEnd = EffectsManager_Shutdown;
    g_RunLayerHooks.effectsStep = StepRunningRoom;
    g_RunLayerHooks.effectsBroadcast = BroadcastRunningRoom;
    GameFile_SetChunkReader(GameFile_Tag("FEDS"), EffectsManager_LoadChunk);
}

// Goes further than Shutdown in dropping the descriptions and the frame number, but visits no
// layers, removes no root and frees no surfaces. Instances still holding a description pointer
// must not be used afterwards.
void EffectsManager_ResetState()
{
    if (g_Effects.descriptions != nullptr)
    {
        g_Effects.descriptions->Clear();
        delete g_Effects.descriptions;
    }
    g_Effects.descriptions = nullptr;
    g_Effects.instance = nullptr;
    g_Effects.frame = 0;
    g_Effects.initialised = false;
    FreePool(false);
    EffectInstance_ResetState();
}
