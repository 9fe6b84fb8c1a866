// Filters and effects on room layers. Every kind is described by an
// EffectDescription (name, kind, typed parameters with defaults and ranges)
// from the FEDS chunk's JSON texts, from a global string named after it
// ("<name>_info"), or made up from the name. An effect in use is an
// EffectInstance: a collector object pairing a description with a host,
// whose members hold the parameter values and whose methods the runner
// calls ("step", "room_start", "room_end", "layer_begin", "layer_end"). A
// filter's host is a FilterHost, which runs a game shader over a layer's
// pixels through temporary surfaces; an effect's host is a struct made by
// the effect's constructor script.
//
// The effects manager sets up the effects of the room layers at game start,
// steps them once per game step, tells them of room starts and ends, keeps
// the pool of temporary surfaces and clears it all at game end. Main thread
// only; the collector's thread only clears dead hosts and instances.
#pragma once

#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_RValue.h"

#include <cstdint>

class CInstance;
class CLayer;
class CRoom;
class CShader;

constexpr int32_t EFFECT_KIND_NONE = 0;
constexpr int32_t EFFECT_KIND_FILTER = 1;
constexpr int32_t EFFECT_KIND_EFFECT = 2;

constexpr int32_t EFFECT_PARAM_NONE = 0;
constexpr int32_t EFFECT_PARAM_FLOAT = 1;
constexpr int32_t EFFECT_PARAM_INT = 2;
constexpr int32_t EFFECT_PARAM_BOOL = 3;
constexpr int32_t EFFECT_PARAM_SAMPLER = 4;

// One value of a parameter; which member is used follows its type.
union EffectValue
{
    float f;
    int32_t i;
    bool b;
    char* text; // sampler: a sprite name, owned
};

struct EffectParameter
{
    char* name;
    char* displayName;
    int32_t type;
    int32_t elements;
    int32_t arraySize;
    // elements * max(arraySize, 1) values each, or null.
    EffectValue* defaults;
    EffectValue* minValues;
    EffectValue* maxValues;
    bool repeat;
    bool filter;
};

struct EffectDescription
{
    char* name;
    char* displayName;
    // A filter's game shader, or an effect's constructor script.
    char* targetName;
    int32_t kind;
    int32_t parameterCount;
    EffectParameter* parameters;
};

int32_t EffectParameter_Total(const EffectParameter& parameter);

// --- Descriptions ---

// Reads the FEDS chunk: u32 (not read), u32 count n, n offsets of entries
// of two offsets (name text, JSON text). Offsets outside the file raise
// "Error on load\nFEDS: ..." and give false.
bool EffectsManager_LoadChunk(const uint8_t* payload, uint32_t length);
// The description of a name: the one read, one from "<name>_info", or a
// made-up one (an effect when the name begins with "effect_" or
// "_effect_", else a filter over "<name>_shader"). Never null for a name.
EffectDescription* EffectsManager_FindDescription(const char* name);
// Fills a description from a JSON text ("JSON parse error" for a text that
// is no JSON).
void EffectsManager_FillDescription(EffectDescription* description, const char* json);
int32_t EffectsManager_DescriptionCount();

// --- Instances (collector objects) ---

class FilterHost final : public ZrObjectBase
{
public:
    FilterHost(CShader* shader, EffectDescription* description);
    ~FilterHost() override;
    void Clear(bool keepSmallMap) override;
    void ClearDeferred(bool keepSmallMap, DeferredReleaseList* list) override;

    CShader* m_pShader;
    EffectDescription* m_pDescription;
    int32_t m_tempSurface = -1;
    int64_t m_startTime = -1;
    int64_t m_elapsedTime = 0;
    int32_t m_uniformTime = -1;        // tx_vTime
    int32_t m_uniformPTime = -1;       // tx_pTime
    int32_t m_uniformDimensions = -1;  // tx_pSurfaceDimensions
    int32_t m_uniformTexelSize = -1;   // tx_pSurfaceTexelSize
    int32_t m_uniformCamOffset = -1;   // tx_pCamOffset
    int32_t m_uniformPremultiply = -1; // tx_pPreMultiplyAlpha
    // One entry per description parameter: its uniform (a sampler's stage),
    // and a sampler's "<name>Dimensions" and "<name>TexelSize" uniforms.
    int32_t* m_pParamHandles = nullptr;
    int32_t* m_pParamDimensions = nullptr;
    int32_t* m_pParamTexelSizes = nullptr;
};

class EffectInstance final : public ZrObjectBase
{
public:
    EffectInstance(ZrObjectBase* host, EffectDescription* description);
    ~EffectInstance() override;
    bool Mark(uint32_t* bitmap, int32_t bitCount) override;
    void Clear(bool keepSmallMap) override;
    void ClearDeferred(bool keepSmallMap, DeferredReleaseList* list) override;
    void ClearWeakRefs() override;

    // The member setter of defaults, layer properties and
    // fx_set_single_layer: count values of the type (one value as a
    // number, more as an array; a sampler's text as a sprite index).
    void SetParameterValue(const char* name, int32_t type, int32_t count, const EffectValue* values);
    // The host's member, or null when absent.
    RValue* GetMember(const char* name);
    // The member of a parameter of the description (made undefined when
    // missing), or null for a name that is no parameter.
    RValue* GetParameter(const char* name);
    // A new "EffectParameterObject" struct with a copy of each parameter
    // member; false (result untouched) without parameters.
    bool GetParameters(RValue* result);
    // A new array of the parameter names; false (result untouched) without
    // parameters.
    bool GetParameterNames(RValue* result);
    // Parameters are kept as the filter pass reads them, made so before
    // they are stored (game code runs here, where the caller holds nothing
    // but this instance, and never in the drawing): a struct as its
    // number, an array that holds structs as a new array of the numbers.
    bool SetParameter(const char* name, const RValue* value);
    bool SetParameters(ZrObjectBase* parameters);

    ZrObjectBase* m_pHost;
    EffectDescription* m_pDescription;
    int32_t m_serial;
    int32_t m_lastStepFrame = -1;
};

// The instance of a name, or null (no name, a filter whose shader is
// missing, an effect whose constructor script is missing).
EffectInstance* EffectsManager_CreateInstance(const char* name);
bool EffectInstance_IsValue(const RValue* value);
// The host when the value is an EffectInstance, else null.
ZrObjectBase* EffectInstance_GetHost(const RValue* value);
// The next serial number (from 1, wrapping to 0 after INT32_MAX).
int32_t EffectInstance_NextSerial();

// --- The manager ---

// Game start: the effects of every room's layers (from their effect data,
// or from a name beginning with "effect_" or "filter_").
void EffectsManager_Init();
void EffectsManager_Shutdown();
// Once per step for the running room: the enable requests take effect and
// every enabled, visible effect steps once; unused temporary surfaces go.
void EffectsManager_Step(CRoom* room);
// Calls the named method, without arguments, on every effect of the room's
// effect layers (visible ones only when asked); the layer count.
int32_t EffectsManager_BroadcastToLayers(const char* name, CRoom* room, bool visibleOnly);
void EffectsManager_SetupLayerEffect(CRoom* room, CLayer* layer);
// When the object has a method of that name, calls it on the object; the
// result (undefined otherwise) is the caller's.
RValue EffectsManager_CallMethod(ZrObjectBase* object, const char* name, int argc, RValue* args);
// The member (borrowed) and whether it exists.
RValue* EffectsManager_GetMember(ZrObjectBase* object, const char* name, bool* found);
// The frame counter (one more after every effects step).
int32_t EffectsManager_FrameCounter();
// Runs "layer_begin" or "layer_end" of the layer's effect, when it is
// enabled and has a host, as a draw event of the layer.
void EffectsManager_LayerHook(CLayer* layer, const char* method);

// --- Temporary surfaces ---

int32_t EffectsManager_AcquireTempSurface(int32_t width, int32_t height);
void EffectsManager_ReleaseTempSurface(int32_t surface);
// Frees every surface that has been unused for more than one step.
void EffectsManager_CleanTempSurfaces();
int32_t EffectsManager_TempSurfaceCount();
// Entry n of the pool: its surface and whether it is in use.
bool EffectsManager_TempSurfaceAt(int32_t n, int32_t* surface, bool* inUse);

// The filter's drawing ("layer_begin", "layer_end").
void FilterHost_LayerBegin(FilterHost* host);
void FilterHost_LayerEnd(FilterHost* host);

// The instance an effect's constructor script runs as (made on first use).
CInstance* EffectsManager_ScriptInstance();
// The filter hosts' prototype and the serial numbers forgotten.
void EffectInstance_ResetState();

// The game loop's effect hooks and the FEDS reader.
void EffectsManager_InstallServices();
// Back to the start-up state: descriptions, instance, pool and counters
// forgotten without GL calls.
void EffectsManager_ResetState();
