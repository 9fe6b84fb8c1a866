// A layer's script values (begin and end scripts, effect), the collector
// proxy that keeps their objects alive, and running a layer script.
#include "Files/Room/Room_Layers.h"

#include "Files/Code/Code_Door.h"
#include "Files/Code/Code_Builtin.h"
#include "Files/Code/Code_EventContext.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_JSCall.h"
#include "Files/Code/Code_JSCompare.h"
#include "Files/Code/Code_RuntimeError.h"
#include "Files/Code/Code_VMGameData.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Main.h"
#include "Files/Script/Script_Main.h"
#include "Platform/MemoryManager.h"

namespace
{

// The one instance that layer scripts run as, shared by the layers. Layer_GetScriptInstance makes
// it on first use and Layer_DropScriptInstance sets it back to null, after which the next request
// makes a fresh one.
CInstance* g_LayerScriptInstance = nullptr;

bool IsNumberKind(uint32_t kind)
{
    switch (kind & KIND_MASK)
    {
    case KIND_REAL:
    case KIND_INT32:
    case KIND_INT64:
    case KIND_BOOL:
        return true;
    default:
        return false;
    }
}

// An object kind with a null pointer does not count, so callers may use value.obj once this
// returns true.
bool IsObjectValue(const RValue& value)
{
    return (value.kind & KIND_MASK) == KIND_OBJECT && value.obj != nullptr;
}

// Works from the inside out: the texts and name of each parameter go first, as they can only be
// reached through the data. The strings go back through MemFree, the struct itself through delete.
void FreeEffectData(LayerEffectData* data)
{
    if (data == nullptr)
        return;
    for (LayerEffectParam& param : data->params)
    {
        for (char* text : param.texts)
            MemFree(text);
        MemFree(param.name);
    }
    MemFree(data->type);
    delete data;
}

} // namespace

// Accepts a number or a method object. The number may be -1, which RunLayerScript takes as "no
// script", so setting -1 is how a script is taken off a layer.
bool Layer_IsScriptValue(const RValue& value)
{
    return IsNumberKind(value.kind) || (IsObjectValue(value) && IsMethodObject(value.obj));
}

// --- The proxy ---

Layer_GCProxy::Layer_GCProxy(CLayer* layer) : ZrObjectBase(0, KIND_UNSET), m_pLayer(layer)
{
    Register();
    m_kind = OBJECT_KIND_CONTAINER;
    // As a root the proxy is kept without anything referring to it, and through Mark it keeps the
    // layer's values. This lasts until Release.
    GC_AddRoot(this);
}

bool Layer_GCProxy::Mark(uint32_t* bitmap, int32_t bitCount)
{
    if (!ZrObjectBase::Mark(bitmap, bitCount))
        return false;
    // Null once Release has run: a proxy still waiting to be collected must not reach into a layer
    // that may be gone.
    if (m_pLayer != nullptr)
    {
        GC_MarkValue(&m_pLayer->m_beginScript);
        GC_MarkValue(&m_pLayer->m_endScript);
        GC_MarkValue(&m_pLayer->m_effect);
    }
    return true;
}

void Layer_GCProxy::Clear(bool keepSmallMap)
{
    ReleaseMembers(keepSmallMap, nullptr);
    // The object is gone after this line, so nothing may touch a member past it.
    delete this;
}

void Layer_GCProxy::ClearDeferred(bool keepSmallMap, DeferredReleaseList* list)
{
    ReleaseMembers(keepSmallMap, list);
    delete this;
}

// Cuts the proxy off from its layer but does not delete it; the deletion happens in Clear or
// ClearDeferred. The layer must drop its own pointer after this call.
void Layer_GCProxy::Release()
{
    m_pLayer = nullptr;
    GC_RemoveRoot(this);
}

// --- CLayer ---

CLayer::CLayer()
{
    RValue_SetReal(&m_beginScript, -1.0);
    RValue_SetReal(&m_endScript, -1.0);
    RValue_SetUndefined(&m_effect);
}

CLayer::~CLayer()
{
    Free();
}

// Leaves the layer as the constructor would for these members: null pointers, scripts of -1,
// effect undefined. The destructor can therefore follow an explicit call without freeing anything
// twice.
void CLayer::Free()
{
    // A name that is not owned is only forgotten, as its memory belongs to someone else.
    if (m_bOwnsName)
        MemFree(m_pName);
    m_pName = nullptr;
    m_bOwnsName = false;
    FreeEffectData(m_pEffectData);
    m_pEffectData = nullptr;
    {
        // The values are released with the proxy as their owner, so this block has to end before
        // the proxy itself is let go below.
        GCOwnerScope owner(m_pProxy);
        ReleaseValue(&m_beginScript);
        ReleaseValue(&m_endScript);
        ReleaseValue(&m_effect);
    }
    RValue_SetReal(&m_beginScript, -1.0);
    RValue_SetReal(&m_endScript, -1.0);
    RValue_SetUndefined(&m_effect);
    if (m_pProxy != nullptr)
    {
        m_pProxy->Release();
        m_pProxy = nullptr;
    }
}

// Replaces a slot's value. The proxy is made only when the first object value arrives, so a layer
// that holds just script indices never has one.
void CLayer::StoreValue(RValue& slot, const RValue& value)
{
    if (IsObjectValue(value) && m_pProxy == nullptr)
        m_pProxy = new Layer_GCProxy(this);
    GCOwnerScope owner(m_pProxy);
    ReleaseValue(&slot);
    slot.kind = value.kind;
    slot.flags = value.flags;
    // Reference kinds need CopyValuePayload to take their payload; for the rest the 64 payload
    // bits are the whole value.
    if (RValue_IsRefKind(value.kind))
        CopyValuePayload(&slot, &value);
    else
        slot.i64 = value.i64;
}

void CLayer::SetBeginScript(const RValue& value, const char* builtin)
{
    // Checked before the store, so a refused value leaves the earlier script in place.
    if (!Layer_IsScriptValue(value))
    {
        RuntimeError("%s :: invalid script reference", builtin);
        return;
    }
    StoreValue(m_beginScript, value);
}

void CLayer::SetEndScript(const RValue& value, const char* builtin)
{
    if (!Layer_IsScriptValue(value))
    {
        RuntimeError("%s :: invalid script reference", builtin);
        return;
    }
    StoreValue(m_endScript, value);
}

// Unlike the two script setters this takes a value of any kind, without a check.
void CLayer::SetEffect(const RValue& value)
{
    StoreValue(m_effect, value);
}

// --- The layer-script instance ---

CInstance* Layer_GetScriptInstance()
{
    if (g_LayerScriptInstance == nullptr)
    {
        g_LayerScriptInstance = CInstance::New(0, g_InternalObjectIndex, false, 0.0f, 0.0f);
        // It belongs to no room list: the root set keeps it while held.
        if (g_LayerScriptInstance != nullptr)
            GC_AddRoot(g_LayerScriptInstance);
    }
    return g_LayerScriptInstance;
}

void Layer_DropScriptInstance()
{
    if (g_LayerScriptInstance == nullptr)
        return;
    // Left to the collector, which frees it once nothing refers to it.
    GC_RemoveRoot(g_LayerScriptInstance);
    g_LayerScriptInstance = nullptr;
}

// Runs a method object through JS_CallValue, or a number as a script index through Script_Execute.
// The event context names the layer meanwhile, and the script's result is dropped on return.
void RunLayerScript(int32_t layerId, const RValue& script, int32_t eventType, int32_t eventSubtype)
{
    // A copy, not a reference, since the next lines overwrite the global. Restore puts the three
    // fields back on each return below, so a script started from inside another event leaves that
    // event's context as it was.
    const EventContextRecord saved = CurrentEventContext;
    CurrentEventContext.eventObject = layerId;
    CurrentEventContext.eventType = eventType;
    CurrentEventContext.eventNumber = eventSubtype;
    struct Restore
    {
        const EventContextRecord& saved;
        ~Restore()
        {
            CurrentEventContext.eventObject = saved.eventObject;
            CurrentEventContext.eventType = saved.eventType;
            CurrentEventContext.eventNumber = saved.eventNumber;
        }
    } restore{saved};
    // A layer's script is one of the frame loop's events: the layer walk
    // steps past what it destroys.
    const CodeDoorIfRunnerClosed openIfRunnerClosed;
    ScopedRValue result;
    if ((script.kind & KIND_MASK) == KIND_OBJECT)
    {
        // The layer may replace the value while it runs: call a copy.
        ScopedRValue method;
        RValue_Copy(&method.v, &script);
        JS_CallValue(reinterpret_cast<ZrObjectBase*>(Layer_GetScriptInstance()), &result.v, &method.v, 0,
                     nullptr);
        return;
    }
    const int32_t index = GetArgInt32(&script, 0);
    // The constructor's default ends here: a layer whose script is still -1.0 gives index -1 and
    // runs nothing.
    if (index == -1)
        return;
    CInstance* self = Layer_GetScriptInstance();
    if (self == nullptr)
        return;
    self->m_instanceFlags |= INSTANCE_ON_LAYER;
    self->m_layerId = layerId;
    // Takes the shared instance off the layer when the call ends, so that it does not keep the id
    // of a layer that has finished with it.
    struct OffLayer
    {
        CInstance* self;
        ~OffLayer()
        {
            self->m_instanceFlags &= ~INSTANCE_ON_LAYER;
            self->m_layerId = -1;
        }
    } off{self};
    Script_Execute(index, reinterpret_cast<ZrObjectBase*>(self), reinterpret_cast<ZrObjectBase*>(self), 0,
                   &result.v, nullptr);
}
