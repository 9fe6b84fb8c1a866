// The room record of a game save: settings, the eight backgrounds and
// views, the run-time tiles, the layers and both instance lists, each
// instance as its own record.
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_RValue.h"
#include "Files/Object/Collision_Tree.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_LayerServices.h"
#include "Files/Run/Run_SaveStream.h"
#include "Platform/MemoryManager.h"

#include <cstring>

namespace
{

// The fewest bytes a tile, a layer and an instance record can take (every
// value at its smallest, strings empty), which bound the saved counts.
constexpr int32_t kTileMinBytes = 14 * 4;
constexpr int32_t kLayerMinBytes = 16 * 4 + 1;
constexpr int32_t kInstanceMinBytes = 46 * 4;

// Reads the fourteen values in the order Serialise writes them, at four bytes or more each, which
// gives the 56 bytes of kTileMinBytes. The chain stops at the first failure, and the later fields
// keep what the caller put there.
bool ReadTile(SaveReader& in, RoomTile* t)
{
    int32_t blend = 0;
    const bool ok = in.F32(&t->x) && in.F32(&t->y) && in.S32(&t->background) && in.S32(&t->left) &&
                    in.S32(&t->top) && in.S32(&t->width) && in.S32(&t->height) && in.F32(&t->depth) &&
                    in.S32(&t->id) && in.F32(&t->xscale) && in.F32(&t->yscale) && in.S32(&blend) &&
                    in.F32(&t->alpha) && in.Bool(&t->visible);
    t->blend = uint32_t(blend);
    return ok;
}

} // namespace

// Values go out without names or tags, so the order here is the format: a value added, dropped or
// moved must change in the same way in Deserialise.
void CRoom::Serialise(SaveWriter& out)
{
    if (m_bPhysicsWorldEnabled)
        RuntimeError("ERROR: game_save unavailable for rooms using physics");
    out.String(m_pCaption);
    out.S32(m_width);
    out.S32(m_height);
    out.S32(m_speed);
    out.Bool(m_bPersistent);
    out.U32(m_colour);
    out.Bool(m_bShowColour);
    out.String(m_pCreationCodeText);
    for (const RoomBackground& b : m_backgrounds)
    {
        out.Bool(b.visible);
        out.Bool(b.foreground);
        out.S32(b.index);
        out.F32(b.x);
        out.F32(b.y);
        out.Bool(b.tileHorizontally);
        out.Bool(b.tileVertically);
        out.F32(b.hspeed);
        out.F32(b.vspeed);
        out.F32(b.xscale);
        out.F32(b.yscale);
        out.S32(int32_t(b.blend));
        out.F32(b.alpha);
    }
    out.Bool(m_bViewsEnabled);
    for (const RoomView& v : m_views)
    {
        out.Bool(v.visible);
        // The rectangle is stored in whole numbers and Deserialise turns them back into floats, so
        // a view at 10.75 loses its fraction in a save.
        out.S32(TruncToInt32(v.viewX));
        out.S32(TruncToInt32(v.viewY));
        out.S32(TruncToInt32(v.viewWidth));
        out.S32(TruncToInt32(v.viewHeight));
        out.S32(v.portX);
        out.S32(v.portY);
        out.S32(v.portWidth);
        out.S32(v.portHeight);
        out.F32(v.angle);
        out.S32(v.borderX);
        out.S32(v.borderY);
        out.S32(v.speedX);
        out.S32(v.speedY);
        out.S32(v.object);
        out.S32(v.surface);
        out.S32(v.camera);
    }
    out.S32(m_tiles.Count());
    for (const RoomTile& t : m_tiles)
    {
        out.F32(t.x);
        out.F32(t.y);
        out.S32(t.background);
        out.S32(t.left);
        out.S32(t.top);
        out.S32(t.width);
        out.S32(t.height);
        out.F32(t.depth);
        out.S32(t.id);
        out.F32(t.xscale);
        out.F32(t.yscale);
        out.S32(int32_t(t.blend));
        out.F32(t.alpha);
        out.Bool(t.visible);
    }
    // Only the count is written here. Deserialise calls loadState once per counted layer, so
    // serialiseRoom has to write exactly that many records.
    out.S32(m_layerCount);
    g_RoomLayerServices.serialiseRoom(this, out);
    // Every linked instance is written, whatever its flags, so m_activeCount must equal the length
    // of the list: the start of a surplus record would be read as the deactivated count.
    out.S32(m_activeCount);
    for (CInstance* instance = m_pActiveFirst; instance != nullptr; instance = instance->m_pRoomNext)
        instance->Serialise(out);
    out.S32(m_deactivatedCount);
    for (CInstance* instance = m_pDeactivatedFirst; instance != nullptr; instance = instance->m_pRoomNext)
        instance->Serialise(out);
}

// Fills the room in place, so false leaves it partly overwritten. With registerInstances the
// instances also join the id map, the layers and, when active, the collision lists; without it
// they are only linked to the room.
bool CRoom::Deserialise(SaveReader& in, bool registerInstances)
{
    // The string goes to a local first: a failed read leaves the old caption in place, and the old
    // one is freed only once its replacement is here. The creation code text below is handled the
    // same way.
    char* caption = nullptr;
    if (!in.String(&caption))
        return false;
    MemFree(m_pCaption);
    m_pCaption = caption;
    if (!in.S32(&m_width) || !in.S32(&m_height) || !in.S32(&m_speed) || !in.Bool(&m_bPersistent) ||
        !in.U32(&m_colour) || !in.Bool(&m_bShowColour))
        return false;
    char* code = nullptr;
    if (!in.String(&code))
        return false;
    MemFree(m_pCreationCodeText);
    m_pCreationCodeText = code;

    for (RoomBackground& b : m_backgrounds)
    {
        int32_t blend = 0;
        if (!(in.Bool(&b.visible) && in.Bool(&b.foreground) && in.S32(&b.index) && in.F32(&b.x) &&
              in.F32(&b.y) && in.Bool(&b.tileHorizontally) && in.Bool(&b.tileVertically) &&
              in.F32(&b.hspeed) && in.F32(&b.vspeed) && in.F32(&b.xscale) && in.F32(&b.yscale) &&
              in.S32(&blend) && in.F32(&b.alpha)))
            return false;
        b.blend = uint32_t(blend);
    }
    if (!in.Bool(&m_bViewsEnabled))
        return false;
    for (RoomView& v : m_views)
    {
        int32_t x = 0, y = 0, w = 0, h = 0;
        if (!(in.Bool(&v.visible) && in.S32(&x) && in.S32(&y) && in.S32(&w) && in.S32(&h) &&
              in.S32(&v.portX) && in.S32(&v.portY) && in.S32(&v.portWidth) && in.S32(&v.portHeight) &&
              in.F32(&v.angle) && in.S32(&v.borderX) && in.S32(&v.borderY) && in.S32(&v.speedX) &&
              in.S32(&v.speedY) && in.S32(&v.object) && in.S32(&v.surface) && in.S32(&v.camera)))
            return false;
        v.viewX = float(x);
        v.viewY = float(y);
        v.viewWidth = float(w);
        v.viewHeight = float(h);
    }

    int32_t tiles = 0;
    // The count is checked before Reserve, so a damaged number ends the load and does not become a
    // huge allocation.
    if (!in.Count(&tiles, kTileMinBytes, "tiles"))
        return false;
    m_tiles.Free();
    // -1 means no tiles and stays when the count is zero; the loop moves it with each added tile,
    // so three tiles end at 2.
    m_lastTileIndex = -1;
    if (!m_tiles.Reserve(tiles))
        return in.Fail("no memory for %d saved tiles", tiles);
    for (int32_t i = 0; i < tiles; ++i)
    {
        RoomTile tile = {};
        if (!ReadTile(in, &tile))
            return false;
        // The tile keeps its saved id; the tile id counter is the save's.
        m_tiles.Add(tile);
        m_lastTileIndex = i;
    }

    int32_t layers = 0;
    if (!in.Count(&layers, kLayerMinBytes, "layers"))
        return false;
    for (int32_t i = 0; i < layers; ++i)
    {
        if (!g_RoomLayerServices.loadState(this, in))
            return false;
    }

    // The first pass reads the active list and the second the deactivated one; only this order
    // tells them apart in the save.
    for (int32_t list = 0; list < 2; ++list)
    {
        const bool active = list == 0;
        int32_t count = 0;
        if (!in.Count(&count, kInstanceMinBytes, active ? "active instances" : "deactivated instances"))
            return false;
        for (int32_t i = 0; i < count; ++i)
        {
            CInstance* instance = CInstance::New(0, g_InternalObjectIndex, false, 0.0f, 0.0f);
            GC_AddRoot(instance);
            if (active)
            {
                InsertByDepth(instance);
            }
            else
            {
                AppendDeactivated(instance);
                instance->m_instanceFlags |= INSTANCE_IN_DEACTIVATED_LIST;
            }
            // A deactivated instance is read with false even when registering; the block below
            // still enters it in the id map and the layers.
            const bool read = instance->Deserialise(in, registerInstances && active);
            // Taking its object put it on the running room's collision
            // lists; it joins them when its room runs (or is registered).
            Collision_RemoveInstance(instance);
            // Tested only after the removal, so that a half-read instance does not stay on the
            // collision lists.
            if (!read)
                return false;
            // The first insertion went by the depth from before the record was read. The instance
            // is unlinked before it goes in again, as its single next pointer allows it only one
            // place in the list.
            if (active)
            {
                // Placed by its saved depth.
                UnlinkActive(instance);
                InsertByDepth(instance);
            }
            if (registerInstances)
            {
                InstanceIdMap_Insert(instance);
                g_RoomLayerServices.addInstance(this, instance);
                if (active)
                    Collision_AddCreatedInstance(instance);
            }
        }
    }
    return true;
}

void CRoom::ClearInstanceDefinitions()
{
    // The new list is made first: when that fails, the room keeps the definitions it has.
    RoomDefinitionList* empty = RoomDefinitionList::New(0, 0);
    if (empty == nullptr)
        return;
    // A list the room does not own is left alone. The flag set below makes the new list one that
    // the next call frees.
    if (m_bOwnsInstanceDefs)
        RoomDefinitionList::Free(m_pInstanceDefs);
    m_pInstanceDefs = empty;
    m_bOwnsInstanceDefs = true;
}
