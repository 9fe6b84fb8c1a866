// Particle systems and emitters: the system table, placing systems on the
// running room's layers in version-2 games and carrying them across room
// changes, the emitter operations with their region sampling, and the
// random distributions.
#include "Files/Particle/Particle_Internal.h"
#include "Files/Particle/Particle_Main.h"

#include "Files/Code/Code_VMGameData.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Run/Run_Deferred.h"
#include "Files/Support/Support_Console.h"
#include "Files/Support/Support_Random.h"
#include "Platform/MemoryManager.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

// Indexed by system number, with null for a free slot. ParticleSystem_Destroy nulls an entry
// without moving the others, so their numbers stay valid.
TArray<ParticleSystem*> g_ParticleSystems;

namespace
{

// The layer names the systems had at room end, by slot (null: none).
TArray<char*> g_SavedLayerNames;
// Counts the emitters with created set, over all systems. ParticleEmitter_Create counts up;
// ParticleEmitter_Destroy and DeleteEmitters count down, and must not both do so for one emitter.
int32_t g_LiveEmitters = 0;

bool Version2()
{
    return g_GameFile.version2Mode;
}

CLayerParticleSystemElement* NewElement(int32_t index)
{
    CLayerParticleSystemElement* element = Layer_AllocParticleSystemElement();
    if (element != nullptr)
        element->m_systemIndex = index;
    return element;
}

// Puts the element on a dynamic layer of the depth in the running room;
// the element id, or -1 (the element is then given back).
int32_t PlaceAtDepth(CLayerParticleSystemElement* element, int32_t depth)
{
    if (element == nullptr)
        return -1;
    return Layer_AddElementAtDepth(Run_Room, depth, element, true, true);
}

// Adds the element to the layer of the running room; -1 when that fails
// (the element is then given back).
int32_t PlaceOnLayer(CLayer* layer, CLayerParticleSystemElement* element)
{
    return Layer_AddElement(Run_Room, layer, element, true);
}

// Takes the element off the running room but leaves elementId as it was, so the caller must store
// -1 or a new id afterwards.
void RemoveElement(ParticleSystem* system)
{
    if (system->elementId != -1 && Run_Room != nullptr)
        Layer_RemoveElementById(Run_Room, system->elementId, true, false);
}

void DeleteEmitters(ParticleSystem* system)
{
    for (int32_t i = 0; i < system->emitterCount; ++i)
    {
        if (ParticleEmitter* e = system->emitters[i])
        {
            // A destroyed emitter still has its record here but has already left the live count,
            // so only created ones are counted down.
            if (e->created)
                --g_LiveEmitters;
            MemFree(e);
        }
    }
    MemFree(system->emitters);
    system->emitters = nullptr;
    system->emitterCapacity = system->emitterCount = 0;
}

ParticleEmitter* GetEmitter(int32_t system, int32_t emitter)
{
    ParticleSystem* s = ParticleSystem_Get(system);
    if (s == nullptr || emitter < 0 || emitter >= s->emitterCount)
        return nullptr;
    return s->emitters[emitter];
}

// Destroyed emitters keep their records in the array with created off; the operations that must
// pass them over look emitters up here.
ParticleEmitter* GetCreatedEmitter(int32_t system, int32_t emitter)
{
    ParticleEmitter* e = GetEmitter(system, emitter);
    return e != nullptr && e->created ? e : nullptr;
}

int32_t DepthOf(const ParticleSystem* system)
{
    return Particle_TruncInt(system->depth);
}

// One value of the gaussian sampling: x in [-3, 3), tried until it falls
// under the bell curve (two draws a try, x first).
float GaussianSample()
{
    for (;;)
    {
        const float x = float((Random_Real(1.0) - 0.5) * 6.0);
        // At x = 0 p is 1 and the try passes; at x = 1 it is about 0.61 and at x = -3 about 0.011,
        // so the tails are rarely kept.
        const double p = std::exp(-0.5 * double(x) * double(x));
        if (p > Random_Real(1.0))
            return x;
    }
}

} // namespace

// --- Systems ---

int32_t ParticleSystem_Create(int32_t layerId, bool persistent)
{
    // The element is placed before a table slot is taken, so a bad layer or a failed placing
    // returns -1 with the system table untouched. In turn, finding no slot means taking the
    // element off again.
    CLayerParticleSystemElement* element = nullptr;
    CLayer* layer = nullptr;
    int32_t elementId = -1;
    if (Version2())
    {
        if (layerId == -1)
        {
            element = NewElement(-1);
            elementId = PlaceAtDepth(element, 0);
        }
        else
        {
            CRoom* target = Layer_GetTargetRoom();
            if (target == nullptr)
                return -1;
            layer = Layer_FindById(target, layerId);
            if (layer == nullptr)
                return -1;
            element = NewElement(-1);
            if (target != Run_Room)
            {
                // Elements are placed in the running room only. A layer found in another target
                // room just proves the id valid, and the system starts at depth 0.
                elementId = PlaceAtDepth(element, 0);
                layer = nullptr;
            }
            else
                elementId = PlaceOnLayer(layer, element);
        }
        if (elementId == -1)
            return -1;
    }

    const int32_t index = Particle_FreeSlot(g_ParticleSystems);
    if (index < 0)
    {
        if (elementId != -1)
            Layer_RemoveElementById(Run_Room, elementId, true, false);
        return -1;
    }
    auto* system = static_cast<ParticleSystem*>(MemAlloc(sizeof(ParticleSystem)));
    new (system) ParticleSystem{};
    system->elementId = Version2() ? -1 : 0;
    g_ParticleSystems[index] = system;
    // Sets the defaults. It finds the system by number, so the slot must be filled first, and it
    // zeroes the depth, so the layer's depth is copied only afterwards.
    ParticleSystem_Clear(index, false);
    if (Version2())
    {
        element->m_systemIndex = index;
        system->elementId = elementId;
        system->destroyAtRoomEnd = !persistent;
        if (layerId != -1 && element->m_pLayer != nullptr)
            system->depth = float(element->m_pLayer->m_depth);
    }
    return index;
}

// Drops the particles and emitters and restores the default settings; the slot and the record
// stay. With rehome, a version-2 system also moves to a layer of depth 0, to agree with the depth
// just reset.
void ParticleSystem_Clear(int32_t index, bool rehome)
{
    ParticleSystem* system = ParticleSystem_Get(index);
    if (system == nullptr)
        return;
    ParticleSystem_ClearParticles(index);
    DeleteEmitters(system);
    system->oldToNew = true;
    system->depth = 0.0f;
    system->x = system->y = 0.0f;
    system->autoUpdate = system->autoDraw = true;
    // As for depth changes: an older game's room has no layers, and one made
    // here would switch its drawing to the layer walk.
    if (!rehome || Run_Room == nullptr || !Version2())
        return;
    CLayer* layer = nullptr;
    CLayerElement* element = Layer_GetElement(Run_Room, system->elementId, &layer);
    if (element != nullptr && layer != nullptr && layer->m_depth == 0)
        return;
    RemoveElement(system);
    system->elementId = PlaceAtDepth(NewElement(index), 0);
}

void ParticleSystem_Destroy(int32_t index)
{
    ParticleSystem* system = ParticleSystem_Get(index);
    if (system == nullptr)
        return;
    // Particles and emitters have memory of their own, which has to go before the record that
    // leads to it. No rehoming, as the element is removed next.
    ParticleSystem_Clear(index, false);
    if (Version2())
    {
        RemoveElement(system);
        system->elementId = -1;
        system->destroyAtRoomEnd = false;
    }
    MemFree(system);
    g_ParticleSystems[index] = nullptr;
}

void ParticleSystem_DestroyAll()
{
    for (int32_t i = 0; i < g_ParticleSystems.Count(); ++i)
        ParticleSystem_Destroy(i);
    g_ParticleSystems.Free();
}

bool ParticleSystem_Exists(int32_t index)
{
    return ParticleSystem_Get(index) != nullptr;
}

int32_t ParticleSystem_Count()
{
    return Particle_UsedSlots(g_ParticleSystems);
}

int32_t ParticleSystem_GetLayer(int32_t index)
{
    ParticleSystem* system = ParticleSystem_Get(index);
    if (system == nullptr || Run_Room == nullptr)
        return -1;
    CLayer* layer = nullptr;
    if (Layer_GetElement(Run_Room, system->elementId, &layer) == nullptr || layer == nullptr)
        return -1;
    return layer->m_id;
}

// Moves the system to a layer of the running room. An id that is not found, or a target room other
// than the running one, puts it on a layer at its present depth instead.
void ParticleSystem_SetLayer(int32_t index, int32_t layerId)
{
    ParticleSystem* system = ParticleSystem_Get(index);
    if (system == nullptr || !Version2())
        return;
    RemoveElement(system);
    system->elementId = -1;
    CLayerParticleSystemElement* element = NewElement(index);
    CRoom* target = Layer_GetTargetRoom();
    if (target == nullptr)
    {
        Layer_FreeElement(element);
        return;
    }
    CLayer* layer = Layer_FindById(target, layerId);
    if (layer != nullptr && target == Run_Room)
    {
        system->elementId = PlaceOnLayer(layer, element);
        if (system->elementId != -1)
            system->depth = float(layer->m_depth);
        else
            element = nullptr;
    }
    // After a failed PlaceOnLayer the element has been given back and the pointer is null, so this
    // yields -1. In the other cases the element is still unplaced and goes to the system's depth.
    if (system->elementId == -1)
        system->elementId = PlaceAtDepth(element, DepthOf(system));
}

void ParticleSystem_SetDrawOrder(int32_t index, bool oldToNew)
{
    if (ParticleSystem* system = ParticleSystem_Get(index))
        system->oldToNew = oldToNew;
}

// Stores the depth at once but only queues the system. The move to a layer of that depth is made
// in ParticleSystem_ApplyDepth, so until then the element stays on its old layer.
void ParticleSystem_SetDepth(int32_t index, float depth)
{
    ParticleSystem* system = ParticleSystem_Get(index);
    if (system == nullptr)
        return;
    system->depth = depth;
    Run_QueueParticleSystem(index);
}

void ParticleSystem_SetPosition(int32_t index, float x, float y)
{
    if (ParticleSystem* system = ParticleSystem_Get(index))
    {
        system->x = x;
        system->y = y;
    }
}

void ParticleSystem_SetAutoUpdate(int32_t index, bool on)
{
    if (ParticleSystem* system = ParticleSystem_Get(index))
        system->autoUpdate = on;
}

void ParticleSystem_SetAutoDraw(int32_t index, bool on)
{
    if (ParticleSystem* system = ParticleSystem_Get(index))
        system->autoDraw = on;
}

void ParticleSystem_ApplyDepth(int32_t index)
{
    ParticleSystem* system = ParticleSystem_Get(index);
    // An older game's room has no layers: a layer made here would switch its
    // drawing to the layer walk, and its drawing reads the depth anyway.
    if (system == nullptr || !Version2() || Run_Room == nullptr)
        return;
    RemoveElement(system);
    system->elementId = PlaceAtDepth(NewElement(index), DepthOf(system));
}

// Takes the systems off the room that is ending. Those marked destroyAtRoomEnd are destroyed; the
// rest lose their element and may leave a layer name for ParticleSystem_RoomStart.
void ParticleSystem_RoomEnd()
{
    if (!Version2())
        return;
    const int32_t slots = g_ParticleSystems.Count();
    // Names past the end of the table are freed before Resize cuts them off, or their memory would
    // be lost.
    for (int32_t i = slots; i < g_SavedLayerNames.Count(); ++i)
        MemFree(g_SavedLayerNames[i]);
    g_SavedLayerNames.Resize(slots);
    for (int32_t i = 0; i < slots && i < g_ParticleSystems.Count(); ++i)
    {
        ParticleSystem* system = g_ParticleSystems[i];
        if (system == nullptr)
            continue;
        CLayer* layer = nullptr;
        if (system->elementId != -1)
        {
            if (Run_Room != nullptr && Layer_GetElement(Run_Room, system->elementId, &layer) == nullptr)
                layer = nullptr;
            RemoveElement(system);
            // Keeps ParticleSystem_Destroy below from removing the element a second time, and
            // marks a surviving system as one for ParticleSystem_RoomStart to place.
            system->elementId = -1;
        }
        MemFree(g_SavedLayerNames[i]);
        g_SavedLayerNames[i] = nullptr;
        // A name is kept only from a named layer that is not dynamic. A system from a dynamic
        // layer has a null name and is placed by depth in the next room.
        if (system->destroyAtRoomEnd)
            ParticleSystem_Destroy(i);
        else if (layer != nullptr && !layer->m_bDynamic && layer->m_pName != nullptr)
            g_SavedLayerNames[i] = MemCopyText(layer->m_pName);
    }
}

// Gives a new element to the systems that have none: on the layer with the saved name, made at the
// system's depth if the room lacks it, or by depth alone when no name was saved. The system's own
// depth is not changed to match a layer found by name.
void ParticleSystem_RoomStart()
{
    if (!Version2())
        return;
    const int32_t slots = g_ParticleSystems.Count();
    if (g_SavedLayerNames.Count() < slots)
        g_SavedLayerNames.Resize(slots);
    for (int32_t i = 0; i < slots && Run_Room != nullptr; ++i)
    {
        ParticleSystem* system = g_ParticleSystems[i];
        if (system == nullptr || system->elementId != -1)
            continue;
        CLayer* layer = nullptr;
        if (const char* name = g_SavedLayerNames[i])
        {
            layer = Layer_FindByName(Run_Room, name);
            if (layer == nullptr)
                layer = Layer_Create(Run_Room, DepthOf(system), name);
        }
        CLayerParticleSystemElement* element = NewElement(i);
        int32_t id = -1;
        if (layer != nullptr)
        {
            id = Layer_AddElement(Run_Room, layer, element, true);
            // The failed add has given the first element back, so the fallback by depth needs a
            // fresh one.
            if (id == -1)
                element = NewElement(i);
        }
        if (id == -1)
            id = PlaceAtDepth(element, DepthOf(system));
        system->elementId = id;
    }
    for (int32_t i = 0; i < g_SavedLayerNames.Count(); ++i)
        MemFree(g_SavedLayerNames[i]);
    g_SavedLayerNames.Free();
}

// --- Emitters ---

int32_t ParticleEmitter_Create(int32_t system)
{
    ParticleSystem* s = ParticleSystem_Get(system);
    if (s == nullptr)
        return -1;
    int32_t index = -1;
    // Takes the first empty or destroyed slot: with emitters 0 to 2 and 1 destroyed, the next one
    // is number 1 again. An old number can therefore come to mean a new emitter.
    for (int32_t i = 0; i < s->emitterCount; ++i)
    {
        if (s->emitters[i] == nullptr || !s->emitters[i]->created)
        {
            index = i;
            break;
        }
    }
    if (index < 0)
    {
        auto** grown = static_cast<ParticleEmitter**>(
            MemRealloc(s->emitters, sizeof(ParticleEmitter*) * (size_t(s->emitterCount) + 1)));
        if (grown == nullptr)
            return -1;
        s->emitters = grown;
        index = s->emitterCount++;
        s->emitterCapacity = s->emitterCount;
        // The realloc leaves the new entry unset, and it is read by the MemFree just below.
        s->emitters[index] = nullptr;
    }
    MemFree(s->emitters[index]);
    auto* e = static_cast<ParticleEmitter*>(MemAlloc(sizeof(ParticleEmitter)));
    new (e) ParticleEmitter{};
    e->created = true;
    s->emitters[index] = e;
    ++g_LiveEmitters;
    return index;
}

bool ParticleEmitter_Exists(int32_t system, int32_t emitter)
{
    return GetCreatedEmitter(system, emitter) != nullptr;
}

void ParticleEmitter_Clear(int32_t system, int32_t emitter)
{
    if (ParticleEmitter* e = GetCreatedEmitter(system, emitter))
    {
        *e = ParticleEmitter{};
        // The reset drops created too; without this the emitter would pass for destroyed while
        // still in the live count.
        e->created = true;
    }
}

// Only marks the emitter. The record stays until its slot is reused or the system's emitters are
// deleted, so the other emitters keep their numbers.
void ParticleEmitter_Destroy(int32_t system, int32_t emitter)
{
    if (ParticleEmitter* e = GetCreatedEmitter(system, emitter))
    {
        e->created = false;
        --g_LiveEmitters;
    }
}

void ParticleEmitter_DestroyAll(int32_t system)
{
    if (ParticleSystem* s = ParticleSystem_Get(system))
        DeleteEmitters(s);
}

void ParticleEmitter_SetRegion(int32_t system, int32_t emitter, float xmin, float xmax, float ymin, float ymax,
                               int32_t shape, int32_t distribution)
{
    ParticleEmitter* e = GetCreatedEmitter(system, emitter);
    if (e == nullptr)
        return;
    e->xmin = xmin;
    e->xmax = xmax;
    e->ymin = ymin;
    e->ymax = ymax;
    e->shape = shape;
    e->distribution = distribution;
}

// Draws points in a unit square, rejects those outside the shape and stretches the rest to the
// emitter's region, one particle for each point kept.
void ParticleEmitter_Burst(int32_t system, int32_t emitter, int32_t type, int32_t number)
{
    ParticleSystem* s = ParticleSystem_Get(system);
    ParticleEmitter* e = GetCreatedEmitter(system, emitter);
    if (s == nullptr || e == nullptr)
        return;
    // A negative number asks for a chance of one particle, made only when the draw gives 0.
    if (number < 0)
    {
        if (Random_Int(number) != 0)
            return;
        number = 1;
    }
    if (number == 0)
        return;
    // Never more than may live at once: the room for the particles is made
    // before they are.
    number = Particle_Allow(number);
    if (number == 0)
        return;
    if (!ParticleSystem_Reserve(s, int64_t(s->count) + number))
        return;
    // Two inverse draws would gather the points in the corners. Except for shape 3, one axis
    // picked at random is made uniform instead, so they gather along the edges.
    const bool inverse = e->distribution == 2 && e->shape != 3;
    for (int32_t made = 0; made < number;)
    {
        float u = Random_Distributed(e->distribution, 0.0f, 1.0f);
        float v = Random_Distributed(e->distribution, 0.0f, 1.0f);
        if (inverse)
        {
            const double r = Random_Real(1.0);
            const float w = float(Random_Real(1.0));
            if (r < 0.5)
                u = w;
            else
                v = w;
        }
        // Offsets from the middle of the unit square. Shape 1 keeps a circle of radius 0.5 (0.25
        // is its square), shape 2 a diamond. At u = v = 0.8 the sums are 0.18 and 0.6, so shape 1
        // keeps the point and shape 2 rejects it. A rejected try does not count as made.
        const float du = u - 0.5f, dv = v - 0.5f;
        if (e->shape == 1 && du * du + dv * dv > 0.25f)
            continue;
        if (e->shape == 2 && std::fabs(du) + std::fabs(dv) > 0.5f)
            continue;
        const float x = e->xmin + (e->xmax - e->xmin) * u;
        // Shape 3 uses u on both axes, which puts the points on the line from (xmin, ymin) to
        // (xmax, ymax).
        const float y = e->ymin + (e->ymax - e->ymin) * (e->shape == 3 ? u : v);
        ParticleSystem_CreateParticles(system, type, 1, x, y);
        ++made;
        // The emitter or the system may be gone only when a creation ran
        // out of room; stop then.
        if (ParticleSystem_Get(system) != s || Particle_LiveCount() >= g_ParticleLimit)
            break;
    }
}

void ParticleEmitter_Stream(int32_t system, int32_t emitter, int32_t type, int32_t number)
{
    ParticleSystem* s = ParticleSystem_Get(system);
    if (s == nullptr)
    {
        g_pMainLog->Output("part_emitter_stream :: particle system does not exist!\n");
        return;
    }
    if (emitter < 0 || emitter >= s->emitterCount || s->emitters[emitter] == nullptr)
    {
        g_pMainLog->Output("part_emitter_stream :: specified emitter does not exist\n");
        return;
    }
    s->emitters[emitter]->streamNumber = number;
    s->emitters[emitter]->streamType = type;
}

int32_t ParticleEmitter_Count()
{
    return g_LiveEmitters;
}

float Random_Distributed(int32_t distribution, float min, float max)
{
    const float range = max - min;
    // Written as a negation so that a NaN range returns min as well; no random number is drawn
    // then.
    if (!(range > 0.0f))
        return min;
    // Moves the sample from [-3, 3) to [0, 6) and divides by 6: between 10 and 20, a sample of 0
    // gives 15.
    if (distribution == 1)
        return min + range * (GaussianSample() + 3.0f) * 0.16666667f;
    if (distribution == 2)
    {
        // Swapping the halves of the curve puts its peak at both ends of the range: 0.5 gives
        // about 0.083 of the way, and -0.5 becomes 5.5, about 0.917.
        float t = GaussianSample();
        if (t < 0.0f)
            t += 6.0f;
        return min + range * t * 0.16666667f;
    }
    return float(double(min) + double(range) * Random_Real(1.0));
}

// Forgets the saved layer names and the emitter count (program reset).
void ParticleSystem_ResetSaved()
{
    for (int32_t i = 0; i < g_SavedLayerNames.Count(); ++i)
        MemFree(g_SavedLayerNames[i]);
    g_SavedLayerNames.Free();
    // No emitter is freed here, so the systems have to be destroyed before this: deleting a
    // created emitter afterwards would take the count below 0.
    g_LiveEmitters = 0;
}
