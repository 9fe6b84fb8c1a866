// Room layers from the room chunk (read once into the resource rooms),
// copied into the running room at room start, released at room end, and
// written to and read from a saved game.
#include "Files/Room/Room_Layers.h"
#include "Files/Shader/EffectsManager.h"
#include "Files/Room/Room_LayersInternal.h"

#include "Files/Code/Code_Conversion.h"
#include "Files/Code/Code_VMGameData.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Main.h"
#include "Files/Run/Run_SaveStream.h"
#include "Files/Runner/Runner_GameFile.h"
#include "Platform/MemoryManager.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{

// The property count is the last word of the record, at offset 44, so the effect properties begin
// right at offset 48 and the data of the layer's type begins after them.
constexpr uint32_t kLayerRecordBytes = 48; // through the property count
// Three words: the kind, the offset of the name and the offset of the value.
constexpr uint32_t kPropertyBytes = 12;
constexpr uint32_t kBackgroundBytes = 40;
constexpr uint32_t kTileRecordBytes = 48;
constexpr uint32_t kSpriteRecordBytes = 44;
constexpr uint32_t kSequenceRecordBytes = 44;

// Where a record is being read, for the load error.
struct Where
{
    int32_t room;
    uint32_t layer;
};

// The result of the load failure is handed on as the reader's own result, so a bool reader can
// report and stop in one statement. ReadLayer returns a pointer, so it calls this and then returns
// null itself.
bool Bad(const Where& w, const char* what)
{
    return GameFile_LoadFailure("ROOM", "%s of layer %u of room %d lies outside the file", what, w.layer, w.room);
}

// A string field: 0 is none; anything else must be a text inside the file.
bool ReadName(const Where& w, uint64_t at, const char** out, const char* what)
{
    // The four bytes at `at` are not checked here: the caller must already have checked the record
    // that holds them. The text is not copied, so the name handed out belongs to the file data.
    const uint32_t ref = GameFile_U32At(at);
    *out = GameFile_StringAt(ref);
    // A null text is an error only when the field pointed somewhere; with a zero field it just
    // means that there is no name.
    if (ref != 0 && *out == nullptr)
        return Bad(w, what);
    return true;
}

// The top byte of a packed colour, scaled to 0..1: 0x80FF0000 gives 128 / 255, about 0.502. The
// low 24 bits are the blend colour, which the callers mask out themselves.
float Alpha(uint32_t colour)
{
    return float(colour >> 24) / 255.0f;
}

// A counted list of record offsets at `list` (0: none): each record must
// fit `bytes`. Calls read(offset) per record.
// Sprite and sequence records share their placement: position, scale,
// colour, speed type and angle at the same offsets.
template <typename E> void ReadPlacement(E* e, uint32_t at)
{
    // Positions are whole numbers in the file and floats in the element. The words at 28 and 36
    // are left to the caller, because they go to different fields: image speed and image index for
    // a sprite, speed and head position for a sequence. The last read ends at byte 44, the size
    // that ReadList has checked for both records.
    e->m_x = float(GameFile_I32At(at + 8));
    e->m_y = float(GameFile_I32At(at + 12));
    e->m_xscale = GameFile_F32At(at + 16);
    e->m_yscale = GameFile_F32At(at + 20);
    const uint32_t colour = GameFile_U32At(at + 24);
    e->m_blend = colour & 0xFFFFFF;
    e->m_alpha = Alpha(colour);
    e->m_speedType = GameFile_I32At(at + 32);
    e->m_angle = GameFile_F32At(at + 40);
}

// The list is a count followed by that many absolute file offsets. With the list at 1000 and a
// count of 3, the offsets stand at 1004, 1008 and 1012. The first failure ends the walk, and
// records read before it stay linked to the layer.
template <typename F> bool ReadList(const Where& w, uint32_t list, uint32_t bytes, const char* what, F&& read)
{
    if (list == 0)
        return true;
    if (!GameFile_Fits(list, 4))
        return Bad(w, what);
    const int32_t count = GameFile_I32At(list);
    // The sign is tested before the count is made unsigned, or -1 would turn into a count of over
    // four billion. The sums are done in 64 bits, so an offset near the top of the 32-bit range
    // cannot wrap round to a small one.
    if (count < 0 || !GameFile_Fits(uint64_t(list) + 4, 4ull * uint32_t(count)))
        return Bad(w, what);
    for (int32_t i = 0; i < count; ++i)
    {
        const uint32_t at = GameFile_U32At(uint64_t(list) + 4 + 4ull * uint32_t(i));
        // A zero offset is an empty entry, passed over without an error.
        if (at == 0)
            continue;
        if (!GameFile_Fits(at, bytes))
            return Bad(w, what);
        // The callback has already reported its own error, so only the failure is passed on.
        if (!read(at))
            return false;
    }
    return true;
}

// Gives a fresh element its id and name and links it to its layer. The file records hold no
// element ids, so each element takes the next one. The name is stored as a plain pointer and not
// marked as owned, so it must outlive the element, as texts in the file data do.
void LinkNew(CRoom* room, CLayer* layer, CLayerElement* element, const char* name)
{
    element->m_pName = name;
    element->m_id = Layer_NextElementId();
    Layer_LinkElement(room, layer, element, false);
}

// --- Effect data ---

void AppendValues(LayerEffectParam& param, int32_t type, const char* text)
{
    // The parameter's kind, set by the first property of its name, decides between text and
    // numbers; `type` is the kind of the property at hand and matters only for numbers. Once a
    // parameter is text (4), all its later values are kept as text too.
    if (param.kind == 4)
    {
        char* copy = MemCopyText(text);
        // When the list cannot take the copy nobody else owns it, so it is freed here.
        if (param.texts.Add(copy) == nullptr)
            MemFree(copy);
    }
    else if (type == 1)
    {
        // A colour adds four floats whatever its text holds: without a leading '#' it adds four
        // zeros, so the values after it keep their places.
        float v[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        if (text[0] == '#')
        {
            // The lowest byte becomes the first float. "#FF8040C0" is parsed as 0xFF8040C0 and
            // gives 192/255, 64/255, 128/255 and 255/255, about 0.753, 0.251, 0.502 and 1. The
            // buffer has room for the prefix and 13 digits; snprintf cuts off anything longer.
            char buffer[16];
            snprintf(buffer, sizeof(buffer), "0x%s", text + 1);
            const uint32_t colour = uint32_t(strtoull(buffer, nullptr, 16));
            for (int k = 0; k < 4; ++k)
                v[k] = float((colour >> (8 * k)) & 0xFF) / 255.0f;
        }
        param.floats.Append(v, 4);
    }
    else
    {
        // strtod gives 0 for a text that does not start with a number, so such a value still takes
        // up a place in the list.
        param.floats.Add(float(strtod(text, nullptr)));
    }
}

// Reads the effect type and its properties into the layer. The caller must have checked that the
// record and all `properties` entries lie inside the file, since only the texts are checked here.
bool ReadEffectData(const Where& w, CLayer* layer, uint32_t at, int32_t properties)
{
    const char* type = nullptr;
    if (!ReadName(w, at + 40, &type, "the effect type"))
        return false;
    // Without an effect type the properties are ignored and no effect data is made. The layer's
    // own data is still found, because ReadLayer works out its offset from the property count.
    if (type == nullptr)
        return true;
    auto* data = new LayerEffectData();
    data->type = MemCopyText(type);
    // Attached before the properties are read, so that a bad name or value further on leaves the
    // data with the layer instead of losing it.
    layer->m_pEffectData = data;
    const uint64_t first = uint64_t(at) + kLayerRecordBytes;
    // Properties of one name stand together: a name offset met before
    // continues its parameter.
    uint32_t lastName = 0;
    for (int32_t p = 0; p < properties; ++p)
    {
        const uint64_t prop = first + kPropertyBytes * uint32_t(p);
        const int32_t kind = GameFile_I32At(prop);
        const uint32_t nameRef = GameFile_U32At(prop + 4);
        const char *name = nullptr, *value = nullptr;
        if (!ReadName(w, prop + 4, &name, "an effect property name") ||
            !ReadName(w, prop + 8, &value, "an effect property value"))
            return false;
        // Absent values and those that name an image file are left out. This comes before lastName
        // is touched, so values of one name on either side of a skipped one still end up in the
        // same parameter.
        if (value == nullptr || strstr(value, ".png") != nullptr || strstr(value, ".jpg") != nullptr)
            continue;
        // Names are compared by file offset, not by text, and only with the last one kept: offsets
        // 500, 500, 620 make two parameters, the first with two values. The test for an empty list
        // is needed because a first property without a name has offset 0, which equals the
        // starting lastName, and Last() would then have nothing to return.
        if (data->params.Empty() || nameRef != lastName)
        {
            LayerEffectParam* param = data->params.Add();
            // A list that cannot grow is not a load error: the parameters read so far are kept and
            // the layer goes on loading.
            if (param == nullptr)
                return true;
            param->name = MemCopyText(name);
            // Property kind 2 makes a text parameter (4) and all other kinds a float parameter
            // (1). Colours are therefore float parameters, told apart only while their values are
            // being added.
            param->kind = kind == 2 ? 4 : 1;
            lastName = nameRef;
        }
        AppendValues(data->params.Last(), kind, value);
    }
    return true;
}

// Copies in depth: the type, names and texts are duplicated, so the running room's data and the
// resource room's can be changed and released separately. If a parameter cannot be added, the copy
// ends there and is returned with what it has.
LayerEffectData* CopyEffectData(const LayerEffectData* from)
{
    if (from == nullptr)
        return nullptr;
    auto* data = new LayerEffectData();
    data->type = MemCopyText(from->type);
    data->affectsSingleLayer = from->affectsSingleLayer;
    for (const LayerEffectParam& src : from->params)
    {
        LayerEffectParam* dst = data->params.Add();
        if (dst == nullptr)
            break;
        dst->name = MemCopyText(src.name);
        dst->kind = src.kind;
        for (const char* text : src.texts)
        {
            char* copy = MemCopyText(text);
            if (dst->texts.Add(copy) == nullptr)
                MemFree(copy);
        }
        if (!src.floats.Empty())
            dst->floats.Append(src.floats.Data(), src.floats.Count());
    }
    return data;
}

// --- Layer types ---

bool ReadBackground(const Where& w, CRoom* room, CLayer* layer, uint64_t data)
{
    // The whole block is checked before anything is allocated, so a failure here has nothing to
    // release.
    if (!GameFile_Fits(data, kBackgroundBytes))
        return Bad(w, "the background");
    auto* element = Layer_AllocBackgroundElement();
    auto* bg = new LayerBackgroundData();
    bg->visible = GameFile_U32At(data) != 0;
    bg->foreground = GameFile_U32At(data + 4) != 0;
    bg->sprite = GameFile_I32At(data + 8);
    bg->htiled = GameFile_U32At(data + 12) != 0;
    bg->vtiled = GameFile_U32At(data + 16) != 0;
    bg->stretch = GameFile_U32At(data + 20) != 0;
    const uint32_t colour = GameFile_U32At(data + 24);
    bg->blend = int32_t(colour & 0xFFFFFF);
    bg->alpha = Alpha(colour);
    bg->imageIndex = GameFile_F32At(data + 28);
    bg->imageSpeed = GameFile_F32At(data + 32);
    bg->speedType = GameFile_I32At(data + 36);
    element->m_pData = bg;
    // The background has no name of its own in the file and shares the pointer to the layer's
    // name.
    LinkNew(room, layer, element, layer->m_pName);
    return true;
}

// An int32 count at data followed by that many words, all inside the file.
bool CountedWords(const Where& w, uint64_t data, const char* what, int32_t* count)
{
    if (!GameFile_Fits(data, 4))
        return Bad(w, what);
    *count = GameFile_I32At(data);
    if (*count < 0 || !GameFile_Fits(data + 4, 4ull * uint32_t(*count)))
        return Bad(w, what);
    return true;
}

bool ReadInstances(const Where& w, CRoom* room, CLayer* layer, uint64_t data)
{
    int32_t count = 0;
    if (!CountedWords(w, data, "the instance list", &count))
        return false;
    for (int32_t i = 0; i < count; ++i)
    {
        auto* element = Layer_AllocInstanceElement();
        // Only the instance id is kept in the element; no instance is looked up while the file is
        // being read.
        element->m_instanceId = GameFile_I32At(data + 4 + 4ull * uint32_t(i));
        LinkNew(room, layer, element, nullptr);
    }
    return true;
}

// The data starts with three list offsets, for tiles, sprites and sequences, and elements are
// linked in that order. The lists are joined by &&, so a failure in one keeps the later ones from
// being read.
bool ReadAssets(const Where& w, CRoom* room, CLayer* layer, uint64_t data)
{
    if (!GameFile_Fits(data, 12))
        return Bad(w, "the asset lists");
    const uint32_t tiles = GameFile_U32At(data), sprites = GameFile_U32At(data + 4),
                   sequences = GameFile_U32At(data + 8);
    const bool ok =
        ReadList(w, tiles, kTileRecordBytes, "a tile record",
                 [&](uint32_t at)
                 {
                     auto* e = Layer_AllocTileElement();
                     e->m_x = float(GameFile_I32At(at));
                     e->m_y = float(GameFile_I32At(at + 4));
                     e->m_sprite = GameFile_I32At(at + 8);
                     e->m_left = GameFile_I32At(at + 12);
                     e->m_top = GameFile_I32At(at + 16);
                     e->m_width = GameFile_I32At(at + 20);
                     e->m_height = GameFile_I32At(at + 24);
                     // The record words at 28 and 32 are passed over; the scale starts at 36.
                     e->m_xscale = GameFile_F32At(at + 36);
                     e->m_yscale = GameFile_F32At(at + 40);
                     const uint32_t colour = GameFile_U32At(at + 44);
                     e->m_blend = colour & 0xFFFFFF;
                     e->m_alpha = Alpha(colour);
                     e->m_bVisible = true;
                     LinkNew(room, layer, e, nullptr);
                     return true;
                 }) &&
        ReadList(w, sprites, kSpriteRecordBytes, "a sprite record",
                 [&](uint32_t at)
                 {
                     // The name is read before the element is allocated, so a bad name leaves no
                     // element that belongs to no layer.
                     const char* name = nullptr;
                     if (!ReadName(w, at, &name, "a sprite name"))
                         return false;
                     auto* e = Layer_AllocSpriteElement();
                     e->m_sprite = GameFile_I32At(at + 4);
                     ReadPlacement(e, at);
                     e->m_imageSpeed = GameFile_F32At(at + 28);
                     // The sequence head starts at the same frame as the image index, as it does
                     // again when the element is copied at room start.
                     e->m_imageIndex = e->m_sequenceHead = GameFile_F32At(at + 36);
                     LinkNew(room, layer, e, name);
                     return true;
                 }) &&
        ReadList(w, sequences, kSequenceRecordBytes, "a sequence record",
                 [&](uint32_t at)
                 {
                     const char* name = nullptr;
                     if (!ReadName(w, at, &name, "a sequence name"))
                         return false;
                     auto* e = Layer_AllocSequenceElement();
                     e->m_sequence = GameFile_I32At(at + 4);
                     ReadPlacement(e, at);
                     e->m_speed = GameFile_F32At(at + 28);
                     e->m_headPosition = GameFile_F32At(at + 36);
                     LinkNew(room, layer, e, name);
                     return true;
                 });
    return ok;
}

// One legacy-tiles element, named after the layer, whose source tiles are
// the records in the file.
bool ReadLegacyTiles(const Where& w, CRoom* room, CLayer* layer, uint64_t data)
{
    int32_t count = 0;
    if (!CountedWords(w, data, "the legacy tile list", &count))
        return false;
    // The first pass only checks and counts the records that are present, so that the list can be
    // made at its exact size and no list exists yet if a record is bad.
    int32_t kept = 0;
    for (int32_t i = 0; i < count; ++i)
    {
        const uint32_t at = GameFile_U32At(data + 4 + 4ull * uint32_t(i));
        if (at == 0)
            continue;
        if (!GameFile_Fits(at, kTileRecordBytes))
            return Bad(w, "a legacy tile record");
        ++kept;
    }
    RoomDefinitionList* source = RoomDefinitionList::New(kept, 0);
    if (source == nullptr)
        return Bad(w, "the legacy tile list");
    // The second pass stores pointers into the file data, not copies, and can skip the bounds
    // checks because the first pass made them. Offsets 0, 2000 and 3000 give a list of two, at
    // base + 2000 and base + 3000.
    int64_t n = 0;
    for (int32_t i = 0; i < count; ++i)
    {
        const uint32_t at = GameFile_U32At(data + 4 + 4ull * uint32_t(i));
        if (at != 0)
            source->records[n++] = g_GameFile.base + at;
    }
    auto* e = Layer_AllocLegacyTilesElement();
    e->m_pSourceTiles = source;
    e->m_tileCount = kept;
    LinkNew(room, layer, e, layer->m_pName);
    return true;
}

bool ReadTilemap(const Where& w, CRoom* room, CLayer* layer, uint64_t data)
{
    if (!GameFile_Fits(data, 12))
        return Bad(w, "the tilemap");
    const int32_t tileset = GameFile_I32At(data);
    const int32_t width = GameFile_I32At(data + 4);
    const int32_t height = GameFile_I32At(data + 8);
    // A layer without a tileset gets no element at all, and its size and cells are not even
    // checked.
    if (tileset < 0)
        return true;
    // Negative sizes count as 0 here, so that they cannot become huge unsigned numbers, and are
    // refused in the next test. The largest product, (2^31 - 1) squared, times 4 bytes still fits
    // in 64 bits, so the byte count cannot wrap.
    const uint64_t cells = uint64_t(width > 0 ? width : 0) * uint64_t(height > 0 ? height : 0);
    if (width < 0 || height < 0 || !GameFile_Fits(data + 12, 4 * cells))
        return Bad(w, "the tilemap cells");
    auto* e = Layer_AllocTilemapElement();
    e->m_tileset = tileset;
    e->m_width = width;
    e->m_height = height;
    // Used in place; only copies at room start own their cells.
    e->m_pCells = cells > 0 ? reinterpret_cast<uint32_t*>(g_GameFile.base + data + 12) : nullptr;
    LinkNew(room, layer, e, layer->m_pName);
    return true;
}

// One layer record; null (after the load error) when it does not fit.
CLayer* ReadLayer(CRoom* room, const Where& w, uint32_t at)
{
    if (!GameFile_Fits(at, kLayerRecordBytes))
    {
        Bad(w, "the record");
        return nullptr;
    }
    const char* name = nullptr;
    if (!ReadName(w, at, &name, "the name"))
        return nullptr;
    const int32_t properties = GameFile_I32At(at + 44);
    // Where the data of the layer's type starts: a record at 1000 with 2 properties has it at 1000
    // + 48 + 24 = 1072. A negative count is taken as 0 only to keep the sum sensible; the next
    // test rejects it.
    const uint64_t data = uint64_t(at) + kLayerRecordBytes + kPropertyBytes * uint64_t(properties > 0 ? properties : 0);
    if (properties < 0 || !GameFile_Fits(uint64_t(at) + kLayerRecordBytes, data - at - kLayerRecordBytes))
    {
        Bad(w, "the effect properties");
        return nullptr;
    }
    CLayer* layer = Layer_AllocLayer();
    layer->m_pName = const_cast<char*>(name); // in place: never freed
    layer->m_id = GameFile_I32At(at + 4);
    const int32_t type = GameFile_I32At(at + 8);
    layer->m_depth = GameFile_I32At(at + 12);
    layer->m_xOffset = GameFile_F32At(at + 16);
    layer->m_yOffset = GameFile_F32At(at + 20);
    layer->m_hSpeed = GameFile_F32At(at + 24);
    layer->m_vSpeed = GameFile_F32At(at + 28);
    layer->m_bVisible = GameFile_U32At(at + 32) != 0;
    layer->m_bEffectEnabled = layer->m_bEffectEnableRequested = GameFile_U32At(at + 36) != 0;
    // The layer joins the room first, so that its elements enter the
    // room's maps and a failure below leaves nothing unowned.
    if (!Layer_InsertLayer(room, layer))
        return nullptr;
    Layer_RaiseIdFloor(layer->m_id);
    if (!ReadEffectData(w, layer, at, properties))
        return nullptr;
    bool ok = true;
    // Each type's reader gets the offset just past the properties. A type not listed here is no
    // error: the layer stays in the room without elements.
    switch (type)
    {
    case LAYER_TYPE_BACKGROUND:
        ok = ReadBackground(w, room, layer, data);
        break;
    case LAYER_TYPE_INSTANCES:
        ok = ReadInstances(w, room, layer, data);
        break;
    case LAYER_TYPE_ASSETS:
        ok = ReadAssets(w, room, layer, data);
        break;
    case LAYER_TYPE_TILEMAP:
        ok = ReadTilemap(w, room, layer, data);
        break;
    case LAYER_TYPE_LEGACY_TILES:
        ok = ReadLegacyTiles(w, room, layer, data);
        break;
    case LAYER_TYPE_EFFECT:
        // An effect layer has no data beyond its properties. It only widens its effect past the
        // single layer, and that needs effect data, which is absent when the record names no
        // effect type.
        if (layer->m_pEffectData != nullptr)
            layer->m_pEffectData->affectsSingleLayer = false;
        break;
    default:
        break;
    }
    // Null tells the caller to stop loading. The layer itself is already in the room and is not
    // freed here.
    return ok ? layer : nullptr;
}

// --- Copies at room start ---

CLayerElement* CopyElement(const CLayerElement* from)
{
    CLayerElement* to = nullptr;
    switch (from->m_kind)
    {
    case LAYER_ELEMENT_BACKGROUND:
    {
        const auto* src = static_cast<const CLayerBackgroundElement*>(from);
        if (src->m_pData == nullptr)
            return nullptr;
        auto* e = Layer_AllocBackgroundElement();
        // The data gets a block of its own, so changes made while the room runs do not reach the
        // resource room.
        e->m_pData = new LayerBackgroundData(*src->m_pData);
        to = e;
        break;
    }
    case LAYER_ELEMENT_INSTANCE:
    {
        auto* e = Layer_AllocInstanceElement();
        e->m_instanceId = static_cast<const CLayerInstanceElement*>(from)->m_instanceId;
        to = e;
        break;
    }
    case LAYER_ELEMENT_LEGACY_TILES:
    {
        // Only an element with tiles is copied: its source records into a
        // block of its own, and its blocks (a copy with blocks is created).
        const auto* src = static_cast<const CLayerLegacyTilesElement*>(from);
        if (src->m_pSourceTiles == nullptr && src->m_pFirstBlock == nullptr)
            return nullptr;
        auto* e = Layer_AllocLegacyTilesElement();
        if (src->m_pSourceTiles != nullptr)
            e->m_pSourceTiles = RoomDefinitionList::CopyOf(src->m_pSourceTiles, 0);
        e->m_tileCount = src->m_tileCount;
        for (const LegacyTileBlock* b = src->m_pFirstBlock; b != nullptr; b = b->next)
        {
            LegacyTileBlock* copy = Layer_AppendTileBlock(e);
            std::copy(b->slots, b->slots + LEGACY_TILE_BLOCK_SLOTS, copy->slots);
            copy->used = b->used;
        }
        to = e;
        break;
    }
    case LAYER_ELEMENT_SPRITE:
    {
        auto* e = Layer_AllocSpriteElement();
        *e = *static_cast<const CLayerSpriteElement*>(from);
        // A sprite begins its animation anew in the copy, from its image index and running
        // forwards, wherever the source's head stood.
        e->m_sequenceHead = e->m_imageIndex;
        e->m_sequenceDirection = 1.0f;
        to = e;
        break;
    }
    case LAYER_ELEMENT_TILEMAP:
    {
        const auto* src = static_cast<const CLayerTilemapElement*>(from);
        auto* e = Layer_AllocTilemapElement();
        *e = *src;
        // The assignment has just copied the source's cell pointer, which may point into the file
        // data. It is cleared, with the owner flag, so that the copy gets cells of its own. The
        // width and height copied along with it must already be set when the cells are allocated.
        e->m_pCells = nullptr;
        e->m_bOwnsCells = false;
        Tilemap_AllocCells(e);
        // Four bytes per cell: a map of 20 x 15 copies 1200 bytes. The copy is skipped if either
        // side has no cells.
        if (e->m_pCells != nullptr && src->m_pCells != nullptr)
            memcpy(e->m_pCells, src->m_pCells, 4 * size_t(e->m_width) * size_t(e->m_height));
        to = e;
        break;
    }
    case LAYER_ELEMENT_PARTICLES:
    {
        auto* e = Layer_AllocParticleSystemElement();
        *e = *static_cast<const CLayerParticleSystemElement*>(from);
        to = e;
        break;
    }
    case LAYER_ELEMENT_TILE:
    {
        auto* e = Layer_AllocTileElement();
        *e = *static_cast<const CLayerTileElement*>(from);
        to = e;
        break;
    }
    case LAYER_ELEMENT_SEQUENCE:
    {
        auto* e = Layer_AllocSequenceElement();
        *e = *static_cast<const CLayerSequenceElement*>(from);
        to = e;
        break;
    }
    default:
        return nullptr;
    }
    // The copy is a fresh record of the kind: only the head is set again.
    to->m_kind = from->m_kind;
    to->m_id = from->m_id;
    // Layer_CreateRoomElements passes over elements marked as created. Only legacy tiles that
    // brought their blocks along count as such; every other copy starts unmarked and gets its
    // object there.
    to->m_bCreated = from->m_kind == LAYER_ELEMENT_LEGACY_TILES &&
                     static_cast<const CLayerLegacyTilesElement*>(to)->m_pFirstBlock != nullptr;
    to->m_bPendingFree = false;
    // An owned name is duplicated, or both elements would free the same text. A name that is not
    // owned is simply shared.
    to->m_bOwnsName = from->m_bOwnsName && from->m_pName != nullptr;
    to->m_pName = to->m_bOwnsName ? MemCopyText(from->m_pName) : from->m_pName;
    // The whole-struct assignments above also copied the source's layer and list links. They are
    // cleared, since the copy must not point into the resource room's lists.
    to->m_pLayer = nullptr;
    to->m_pNext = to->m_pPrevious = nullptr;
    return to;
}

bool RunsScript(const RValue& script)
{
    // A script value is either an object or a number. An object needs no range test, while a
    // number must not be negative: -1, which Layer_LoadState stores for a layer without a script,
    // does not count.
    if ((script.kind & KIND_MASK) == KIND_OBJECT)
        return Layer_IsScriptValue(script);
    return Layer_IsScriptValue(script) && ValueToReal(&script) >= 0.0;
}

} // namespace

// A room without a list, or with an empty one, loads successfully with no layers. On a failure the
// layers read so far remain in the room.
bool Layer_LoadRoomLayers(CRoom* room, int32_t roomIndex, uint32_t listOffset)
{
    if (room == nullptr || listOffset == 0)
        return true;
    if (!GameFile_Fits(listOffset, 4))
        return GameFile_LoadFailure("ROOM", "the layer list of room %d lies outside the file", roomIndex);
    const int32_t count = GameFile_I32At(listOffset);
    if (count < 1)
        return true;
    if (!GameFile_Fits(uint64_t(listOffset) + 4, 4ull * uint32_t(count)))
        return GameFile_LoadFailure(
            "ROOM", "the layer list of room %d (%d layers) runs past the end of the file", roomIndex, count);
    // Comes before the first record, because reading a record allocates a layer and its elements.
    Layer_InitPools();
    for (int32_t i = 0; i < count; ++i)
    {
        const uint32_t at = GameFile_U32At(uint64_t(listOffset) + 4 + 4ull * uint32_t(i));
        if (at == 0)
            continue;
        // The index given for error messages is the place in the list, so skipped empty entries
        // still count.
        if (ReadLayer(room, Where{roomIndex, uint32_t(i)}, at) == nullptr)
            return false;
    }
    return true;
}

// Makes the running room's layers from those of the resource room, which is left unchanged. Layer
// and element ids are carried over, so ids known from the resource room find the same things here.
void Layer_BuildRoomLayers(CRoom* room, const CRoom* source)
{
    if (room == nullptr || source == nullptr)
        return;
    // Layers and the list of effect layers left from an earlier start go first, or starting the
    // room again would add a second set.
    Layer_ClearRoom(room);
    room->ClearEffectLayers();
    for (const CLayer* from = source->m_pLayerFirst; from != nullptr; from = from->m_pNext)
    {
        CLayer* layer = Layer_AllocLayer();
        layer->m_id = from->m_id;
        layer->m_depth = from->m_depth;
        layer->m_xOffset = from->m_xOffset;
        layer->m_yOffset = from->m_yOffset;
        layer->m_hSpeed = from->m_hSpeed;
        layer->m_vSpeed = from->m_vSpeed;
        layer->m_bVisible = from->m_bVisible;
        layer->SetBeginScript(from->m_beginScript);
        layer->SetEndScript(from->m_endScript);
        layer->m_bEffectEnabled = from->m_bEffectEnabled;
        layer->m_bEffectEnableRequested = from->m_bEffectEnableRequested;
        layer->SetEffect(from->m_effect);
        layer->m_shader = from->m_shader;
        // Tested on the copy, so it must come after SetEffect. Only layers that hold an effect
        // value are entered in the room's list.
        if (EffectInstance_IsValue(&layer->m_effect))
            room->AddEffectLayer(layer->m_id);
        layer->m_pEffectData = CopyEffectData(from->m_pEffectData);
        // The script instance is fetched only once some layer has a begin or end script to run.
        if (RunsScript(layer->m_beginScript) || RunsScript(layer->m_endScript))
            Layer_GetScriptInstance();
        layer->m_bOwnsName = from->m_bOwnsName && from->m_pName != nullptr;
        layer->m_pName = layer->m_bOwnsName ? MemCopyText(from->m_pName) : from->m_pName;
        // As in loading, the layer enters the room before its elements, so that they can be
        // entered in the room's maps when they are linked.
        if (!Layer_InsertLayerBefore(room, layer, nullptr))
            return;
        for (const CLayerElement* e = from->m_pFirstElement; e != nullptr; e = e->m_pNext)
        {
            if (CLayerElement* copy = CopyElement(e))
                Layer_LinkElement(room, layer, copy, false);
        }
    }
}

// Gives the copied elements their objects, then ties the room's instances to their layers. It
// needs the layers that Layer_BuildRoomLayers makes, and does nothing for games not in version 2
// mode.
void Layer_CreateRoomElements(CRoom* room)
{
    if (!g_GameFile.version2Mode || room == nullptr)
        return;
    // A sequence element's create member runs game code, which may move,
    // destroy or make layers and elements (LayerWalk).
    {
        LayerWalk walk(room, "the making of the room's layer elements", false);
        while (CLayer* layer = walk.NextLayer())
        {
            // Game code run for one element may destroy this very layer, so the flag is tested
            // before each further element is handled.
            for (CLayerElement* e = walk.FirstElement(layer); e != nullptr && !layer->m_bDestroying;
                 e = walk.NextElement(layer, e))
            {
                walk.Visit(e);
                if (!e->m_bCreated)
                    Layer_CreateElementObject(room, layer, e);
            }
        }
    }
    // Instances are added only after the walk has ended and the elements exist. Deactivated ones
    // are added as well, so they too have their place in a layer.
    for (CInstance* instance = room->m_pActiveFirst; instance != nullptr; instance = instance->m_pRoomNext)
        Layer_AddInstance(room, instance);
    for (CInstance* instance = room->m_pDeactivatedFirst; instance != nullptr; instance = instance->m_pRoomNext)
        Layer_AddInstance(room, instance);
    // Done once, after both instance lists are in; sorting earlier would miss the deactivated
    // instances still to be added.
    for (CLayer* layer = room->m_pLayerFirst; layer != nullptr; layer = layer->m_pNext)
        Layer_SortDeactivatedToEnd(layer);
}

void Layer_FreeRoomElements(CRoom* room)
{
    if (room != nullptr)
    {
        // A sequence element's clean-up member runs game code, which may
        // move, destroy or make layers and elements (LayerWalk).
        LayerWalk walk(room, "the release of the room's layer elements", false);
        while (CLayer* layer = walk.NextLayer())
        {
            // Unlike the walk that creates elements, this one does not stop at a layer being
            // destroyed, so its remaining elements are released too.
            for (CLayerElement* e = walk.FirstElement(layer); e != nullptr; e = walk.NextElement(layer, e))
            {
                walk.Visit(e);
                Layer_ReleaseElementObject(room, e);
            }
        }
    }
    // Stands outside the test, so the script instance is dropped even when there is no room.
    Layer_DropScriptInstance();
}

// --- Game saves ---

namespace
{

// A save holds scripts and effects as plain numbers. Objects and undefined values have no such
// form and are written as -1, which Layer_LoadState takes as none.
int32_t ScriptWord(const RValue& value)
{
    if ((value.kind & KIND_MASK) == KIND_OBJECT || (value.kind & KIND_MASK) == KIND_UNDEFINED)
        return -1;
    return int32_t(ValueToReal(&value));
}

template <typename T> int32_t CountKind(const CLayer* layer, int32_t kind)
{
    int32_t n = 0;
    for (const CLayerElement* e = layer->m_pFirstElement; e != nullptr; e = e->m_pNext)
        n += e->m_kind == kind ? 1 : 0;
    return n;
}

// Uses the same test and the same walk as CountKind, so the number of records written matches the
// count in front of them. The kind must name elements of type T, since the cast relies on it.
template <typename T, typename F> void EachKind(const CLayer* layer, int32_t kind, F&& write)
{
    for (const CLayerElement* e = layer->m_pFirstElement; e != nullptr; e = e->m_pNext)
    {
        if (e->m_kind == kind)
            write(*static_cast<const T*>(e));
    }
}

} // namespace

// The order and width of these fields are the save format: Layer_LoadState reads them back one for
// one, so both must change together. Of the elements, only backgrounds, tilemaps, sprites and
// tiles are written, each group behind its count.
void Layer_Serialise(const CLayer* layer, SaveWriter& out)
{
    out.S32(layer->m_id);
    out.String(layer->m_pName);
    out.S32(layer->m_depth);
    out.F32(layer->m_xOffset);
    out.F32(layer->m_yOffset);
    out.F32(layer->m_hSpeed);
    out.F32(layer->m_vSpeed);
    out.Bool(layer->m_bVisible);
    out.Bool(layer->m_bDynamic);
    out.S32(ScriptWord(layer->m_beginScript));
    out.S32(ScriptWord(layer->m_endScript));
    out.S32(ScriptWord(layer->m_effect));
    out.S32(layer->m_shader);
    out.S32(CountKind<CLayerBackgroundElement>(layer, LAYER_ELEMENT_BACKGROUND));
    EachKind<CLayerBackgroundElement>(layer, LAYER_ELEMENT_BACKGROUND,
                                      [&](const CLayerBackgroundElement& e)
                                      {
                                          // A background without data is written with default
                                          // values, since its record has been counted and the
                                          // reader expects all 13 fields.
                                          const LayerBackgroundData empty{};
                                          const LayerBackgroundData& d = e.m_pData != nullptr ? *e.m_pData : empty;
                                          out.Bool(d.visible);
                                          out.Bool(d.foreground);
                                          out.S32(d.sprite);
                                          out.Bool(d.htiled);
                                          out.Bool(d.vtiled);
                                          out.F32(d.xscale);
                                          out.F32(d.yscale);
                                          out.Bool(d.stretch);
                                          out.S32(d.blend);
                                          out.F32(d.alpha);
                                          out.F32(d.imageIndex);
                                          out.F32(d.imageSpeed);
                                          out.S32(d.speedType);
                                      });
    out.S32(CountKind<CLayerTilemapElement>(layer, LAYER_ELEMENT_TILEMAP));
    EachKind<CLayerTilemapElement>(layer, LAYER_ELEMENT_TILEMAP,
                                   [&](const CLayerTilemapElement& e)
                                   {
                                       out.S32(e.m_tileset);
                                       out.String(e.m_pName);
                                       out.F32(e.m_x);
                                       out.F32(e.m_y);
                                       // A map without cells is saved as 0 x 0, whatever its size
                                       // says, so the reader expects no cell words before the
                                       // mask.
                                       const bool cells = e.m_pCells != nullptr;
                                       out.S32(cells ? e.m_width : 0);
                                       out.S32(cells ? e.m_height : 0);
                                       out.F32(e.m_frame);
                                       const int64_t n = cells ? int64_t(e.m_width) * e.m_height : 0;
                                       for (int64_t c = 0; c < n; ++c)
                                           out.U32(e.m_pCells[c]);
                                       out.U32(e.m_mask);
                                   });
    out.S32(CountKind<CLayerSpriteElement>(layer, LAYER_ELEMENT_SPRITE));
    EachKind<CLayerSpriteElement>(layer, LAYER_ELEMENT_SPRITE,
                                  [&](const CLayerSpriteElement& e)
                                  {
                                      out.S32(e.m_sprite);
                                      out.F32(e.m_imageSpeed);
                                      out.S32(e.m_speedType);
                                      out.F32(e.m_xscale);
                                      out.F32(e.m_yscale);
                                      out.F32(e.m_angle);
                                      out.U32(e.m_blend);
                                      out.F32(e.m_alpha);
                                      out.F32(e.m_x);
                                      out.F32(e.m_y);
                                  });
    out.S32(CountKind<CLayerTileElement>(layer, LAYER_ELEMENT_TILE));
    EachKind<CLayerTileElement>(layer, LAYER_ELEMENT_TILE,
                                [&](const CLayerTileElement& e)
                                {
                                    out.Bool(e.m_bVisible);
                                    out.S32(e.m_sprite);
                                    out.F32(e.m_x);
                                    out.F32(e.m_y);
                                    out.S32(e.m_width);
                                    out.S32(e.m_height);
                                    out.F32(e.m_xscale);
                                    out.F32(e.m_yscale);
                                    out.F32(e.m_reserved);
                                    out.U32(e.m_blend);
                                    out.F32(e.m_alpha);
                                    out.S32(e.m_left);
                                    out.S32(e.m_top);
                                });
}

// Reads one layer as Layer_Serialise wrote it and adds it to the room. A failure after the layer
// has joined leaves it there, with the elements read so far.
bool Layer_LoadState(CRoom* room, SaveReader& in)
{
    int32_t id = 0, depth = 0, begin = -1, end = -1, effect = -1, shader = -1;
    char* name = nullptr;
    float x = 0.0f, y = 0.0f, hspeed = 0.0f, vspeed = 0.0f;
    bool visible = true, dynamic = false;
    if (!in.S32(&id) || !in.String(&name))
        return false;
    CLayer* layer = Layer_AllocLayer();
    layer->m_pName = name;
    // The name read from the save is a text of its own, unlike one in the file data, so the layer
    // is marked as its owner.
    layer->m_bOwnsName = name != nullptr;
    layer->m_id = id;
    if (!(in.S32(&depth) && in.F32(&x) && in.F32(&y) && in.F32(&hspeed) && in.F32(&vspeed) && in.Bool(&visible) &&
          in.Bool(&dynamic) && in.S32(&begin) && in.S32(&end) && in.S32(&effect) && in.S32(&shader)))
    {
        // The layer is not in the room yet, so nobody else would free it. The failures after the
        // insertion leave this to the room.
        Layer_FreeLayer(layer);
        return false;
    }
    layer->m_depth = depth;
    layer->m_xOffset = x;
    layer->m_yOffset = y;
    layer->m_hSpeed = hspeed;
    layer->m_vSpeed = vspeed;
    layer->m_bVisible = visible;
    layer->m_bDynamic = dynamic;
    RValue value;
    RValue_SetReal(&value, double(begin));
    layer->SetBeginScript(value);
    RValue_SetReal(&value, double(end));
    layer->SetEndScript(value);
    RValue_SetInt32(&value, effect);
    layer->SetEffect(value);
    // Negative words mean no script, so a layer with -1 for both does not bring the script
    // instance into being.
    if (begin >= 0 || end >= 0)
        Layer_GetScriptInstance();
    layer->m_shader = shader;
    // The room owns the layer from here on, whatever follows.
    if (!Layer_InsertLayer(room, layer))
        return false;
    Layer_RaiseIdFloor(id);
    const bool createNow = room == Run_Room;
    int32_t count = 0;
    // The second argument is the least size of one element in bytes, here 13 fields of 4 bytes, or
    // 52.
    if (!in.Count(&count, 13 * 4, "background elements"))
        return false;
    for (int32_t k = 0; k < count; ++k)
    {
        auto* d = new LayerBackgroundData();
        auto* e = Layer_AllocBackgroundElement();
        e->m_pData = d;
        // The element joins the room before its fields are read, so a save that ends in the middle
        // leaves it owned by the room.
        if (Layer_AddElement(room, layer, e, createNow) == -1)
            return false;
        if (!(in.Bool(&d->visible) && in.Bool(&d->foreground) && in.S32(&d->sprite) && in.Bool(&d->htiled) &&
              in.Bool(&d->vtiled) && in.F32(&d->xscale) && in.F32(&d->yscale) && in.Bool(&d->stretch) &&
              in.S32(&d->blend) && in.F32(&d->alpha) && in.F32(&d->imageIndex) && in.F32(&d->imageSpeed) &&
              in.S32(&d->speedType)))
            return false;
    }
    // The least a saved tilemap can take: six words for tileset, x, y, width, height and frame, at
    // least one byte for the name, and the mask, 24 + 1 + 4 = 29 bytes. The cells are checked
    // separately below.
    if (!in.Count(&count, 6 * 4 + 1 + 4, "tilemap elements"))
        return false;
    for (int32_t k = 0; k < count; ++k)
    {
        auto* e = Layer_AllocTilemapElement();
        if (Layer_AddElement(room, layer, e, createNow) == -1)
            return false;
        char* mapName = nullptr;
        int32_t width = 0, height = 0;
        const bool head = in.S32(&e->m_tileset) && in.String(&mapName) && in.F32(&e->m_x) && in.F32(&e->m_y) &&
                          in.S32(&width) && in.S32(&height) && in.F32(&e->m_frame);
        // Handed to the element before the result is tested, so a name that was read is not lost
        // if a later field fails.
        e->m_pName = mapName;
        e->m_bOwnsName = mapName != nullptr;
        if (!head)
            return false;
        // Multiplied in 64 bits and compared with what is left before anything is allocated: 20 x
        // 15 cells need 1200 more bytes. The signs are tested one by one, because two negative
        // sizes have a positive product.
        const int64_t cells = int64_t(width) * int64_t(height);
        if (width < 0 || height < 0 || cells > int64_t(in.Remaining()) / 4)
            return in.Fail("a saved tilemap of %d x %d cells is larger than the save", width, height);
        e->m_width = width;
        e->m_height = height;
        Tilemap_AllocCells(e);
        for (int64_t c = 0; c < cells; ++c)
        {
            uint32_t cell = 0;
            if (!in.U32(&cell))
                return false;
            // Each cell word is read even if there is no block to hold it, so that the mask and
            // the elements that follow are read from the right place.
            if (e->m_pCells != nullptr)
                e->m_pCells[c] = cell;
        }
        if (!in.U32(&e->m_mask))
            return false;
    }
    if (!in.Count(&count, 10 * 4, "sprite elements"))
        return false;
    for (int32_t k = 0; k < count; ++k)
    {
        auto* e = Layer_AllocSpriteElement();
        if (Layer_AddElement(room, layer, e, createNow) == -1)
            return false;
        // The writer stores the blend as an unsigned word. Reading it signed and converting it
        // back keeps the same 32 bits.
        int32_t blend = 0;
        if (!(in.S32(&e->m_sprite) && in.F32(&e->m_imageSpeed) && in.S32(&e->m_speedType) && in.F32(&e->m_xscale) &&
              in.F32(&e->m_yscale) && in.F32(&e->m_angle) && in.S32(&blend) && in.F32(&e->m_alpha) &&
              in.F32(&e->m_x) && in.F32(&e->m_y)))
            return false;
        e->m_blend = uint32_t(blend);
    }
    if (!in.Count(&count, 13 * 4, "tile elements"))
        return false;
    for (int32_t k = 0; k < count; ++k)
    {
        auto* e = Layer_AllocTileElement();
        if (Layer_AddElement(room, layer, e, createNow) == -1)
            return false;
        if (!(in.Bool(&e->m_bVisible) && in.S32(&e->m_sprite) && in.F32(&e->m_x) && in.F32(&e->m_y) &&
              in.S32(&e->m_width) && in.S32(&e->m_height) && in.F32(&e->m_xscale) && in.F32(&e->m_yscale) &&
              in.F32(&e->m_reserved) && in.U32(&e->m_blend) && in.F32(&e->m_alpha) && in.S32(&e->m_left) &&
              in.S32(&e->m_top)))
            return false;
    }
    return true;
}
