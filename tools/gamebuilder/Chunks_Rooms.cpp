// ROOM: the room records with their backgrounds, views, instance and tile
// definitions, layers and sequence lists.
#include "gamebuilder/Build.h"
#include "gamebuilder/Sequences.h"

#include <algorithm>

namespace gamebuilder
{

namespace
{

// Writes the room chunk and assigns the ids of instances, tiles and layers that come without one.
// Numbering runs across the whole game, so the id tables are built for all rooms before any is
// written and are then indexed by room and position. The LargestRoom functions repeat the same
// numbering for the header, which keeps both chunks in agreement. Each room record starts with
// fixed words and references to its lists, and the lists follow in turn; WriteLayer adds the part
// that depends on the layer type.
constexpr int32_t kFirstInstanceId = 100001;
constexpr int32_t kFirstTileId = 10000001;

// A code reference, when given, is looked up and wins over the raw number.
int32_t CodeWordValue(BuildContext& ctx, const CodeWord& w)
{
    return w.code ? static_cast<int32_t>(ctx.CodeIndex(*w.code)) : w.raw;
}

// A counted list of `n` forward references; returns their relocations.
std::vector<size_t> ListHead(Chunk& c, size_t n)
{
    // An empty list is a lone zero count. The caller has to resolve every returned reference, in
    // order, as it writes the entries.
    c.U32(static_cast<uint32_t>(n));
    std::vector<size_t> refs;
    for (size_t i = 0; i < n; ++i)
        refs.push_back(c.ForwardRef());
    return refs;
}

uint32_t RecordVersion(const RoomDef& r)
{
    // An explicit version wins. Otherwise a room with sequences gets 3, one with layers only gets
    // 2, and one with neither gets 1.
    if (r.version)
        return *r.version;
    if (!r.sequences.empty())
        return 3;
    return r.layers.empty() ? 1 : 2;
}

// The ids of layer `layer` of room `room`, with the default ids filled in.
std::vector<std::vector<int32_t>> LayerIds(const GameFile& g)
{
    std::vector<std::vector<int32_t>> ids;
    // The counter carries on from room to room and moves only when a default is handed out: layers
    // with no id, id 7 and no id get 1, 7 and 2.
    int32_t next = 1;
    for (const RoomDef& r : g.rooms)
    {
        std::vector<int32_t>& room = ids.emplace_back();
        for (const RoomLayerDef& l : r.layers)
            room.push_back(l.id ? *l.id : next++);
    }
    return ids;
}

// Writes the words common to all layers, then a tail chosen by type. The instance ids must be
// those of room r, because they are read in parallel with its instance list.
void WriteLayer(BuildContext& ctx, Chunk& c, const RoomDef& r, const RoomLayerDef& l, int32_t id,
                const std::vector<int32_t>& instanceIds)
{
    ctx.StringRef(c, l.name);
    c.I32(id);
    c.I32(l.type);
    c.I32(l.depth);
    c.F32(l.x);
    c.F32(l.y);
    c.F32(l.hspeed);
    c.F32(l.vspeed);
    c.U32(l.visible ? 1 : 0);
    c.U32(l.effectEnabled ? 1 : 0);
    ctx.StringRef(c, l.effectType);
    c.U32(static_cast<uint32_t>(l.properties.size()));
    for (const RoomLayerDef::EffectProperty& p : l.properties)
    {
        c.I32(p.type);
        ctx.StringRef(c, p.name);
        ctx.StringRef(c, p.value);
    }
    // Types without a case here end after their effect properties.
    switch (l.type)
    {
    case 1:
        c.U32(l.bgVisible ? 1 : 0);
        c.U32(l.foreground ? 1 : 0);
        c.I32(l.sprite);
        c.U32(l.htiled ? 1 : 0);
        c.U32(l.vtiled ? 1 : 0);
        c.U32(l.stretch ? 1 : 0);
        c.U32(l.colour);
        c.F32(l.imageIndex);
        c.F32(l.imageSpeed);
        c.I32(l.speedType);
        break;
    case 2:
    {
        // Ids listed on the layer come first, then the room's instances that name this layer. With
        // 5 listed, and the first and third instances of the first room naming it, default ids
        // give 5, 100001, 100003.
        std::vector<int32_t> ids = l.instanceIds;
        for (size_t k = 0; k < r.instances.size(); ++k)
            if (r.instances[k].layer && l.name && *r.instances[k].layer == *l.name)
                ids.push_back(instanceIds[k]);
        c.U32(static_cast<uint32_t>(ids.size()));
        for (int32_t i : ids)
            c.I32(i);
        break;
    }
    case 3:
    {
        // The tile, sprite and sequence lists follow the layer's own words.
        const size_t tiles = c.ForwardRef();
        // The offset words have to stand together before any list. Empty tile and sprite lists
        // still get a zero count, but an empty sequence list gets offset 0 and no list, and
        // SIZE_MAX records that there is nothing to resolve.
        const size_t sprites = c.ForwardRef();
        size_t sequences = SIZE_MAX;
        if (l.sequenceElements.empty())
            c.U32(0);
        else
            sequences = c.ForwardRef();
        c.ResolveHere(tiles);
        std::vector<size_t> refs = ListHead(c, l.tiles.size());
        for (size_t k = 0; k < l.tiles.size(); ++k)
        {
            const RoomLayerDef::AssetTile& t = l.tiles[k];
            c.ResolveHere(refs[k]);
            // The two zeros take the places where the type 7 records below hold depth and id, so
            // both kinds of record are 48 bytes long.
            for (int32_t v : {t.x, t.y, t.sprite, t.left, t.top, t.width, t.height, 0, 0})
                c.I32(v);
            c.F32(t.xscale);
            c.F32(t.yscale);
            c.U32(t.colour);
        }
        c.ResolveHere(sprites);
        refs = ListHead(c, l.sprites.size());
        for (size_t k = 0; k < l.sprites.size(); ++k)
        {
            const RoomLayerDef::AssetSprite& a = l.sprites[k];
            c.ResolveHere(refs[k]);
            ctx.StringRef(c, a.name);
            c.I32(a.sprite);
            c.I32(a.x);
            c.I32(a.y);
            c.F32(a.xscale);
            c.F32(a.yscale);
            c.U32(a.colour);
            c.F32(a.imageSpeed);
            c.I32(a.speedType);
            c.F32(a.imageIndex);
            c.F32(a.angle);
        }
        if (sequences != SIZE_MAX)
        {
            c.ResolveHere(sequences);
            refs = ListHead(c, l.sequenceElements.size());
            for (size_t k = 0; k < l.sequenceElements.size(); ++k)
            {
                const RoomLayerDef::AssetSequence& a = l.sequenceElements[k];
                c.ResolveHere(refs[k]);
                ctx.StringRef(c, a.name);
                // A sequence given by name is turned into its index; otherwise the stored number
                // is used.
                c.I32(a.sequenceName ? SequenceIndexOf(ctx.game, *a.sequenceName, a.line) : a.sequence);
                c.I32(a.x);
                c.I32(a.y);
                c.F32(a.xscale);
                c.F32(a.yscale);
                c.U32(a.colour);
                c.F32(a.speed);
                c.I32(a.speedType);
                c.F32(a.headPosition);
                c.F32(a.angle);
            }
        }
        break;
    }
    case 7:
    {
        // The legacy tiles: a counted list of 48-byte records laid out as a
        // room's tile definitions, with a sprite in place of the background.
        std::vector<size_t> refs = ListHead(c, l.legacyTiles.size());
        for (size_t k = 0; k < l.legacyTiles.size(); ++k)
        {
            const RoomLayerDef::AssetTile& t = l.legacyTiles[k];
            c.ResolveHere(refs[k]);
            for (int32_t v : {t.x, t.y, t.sprite, t.left, t.top, t.width, t.height, t.depth, t.id})
                c.I32(v);
            c.F32(t.xscale);
            c.F32(t.yscale);
            c.U32(t.colour);
        }
        break;
    }
    case 4:
        c.I32(l.tileset);
        c.I32(l.columns);
        c.I32(l.rows);
        // A layer with a negative tileset still writes its columns and rows, but no cells.
        if (l.tileset >= 0)
        {
            // Negative sizes count as 0, and the factors are widened before multiplying so the
            // product does not overflow an int. A grid of 4 by 3 writes 12 cells; if ten are
            // given, the last two are 0.
            const size_t n = size_t(std::max(l.columns, 0)) * size_t(std::max(l.rows, 0));
            for (size_t k = 0; k < n; ++k)
                c.U32(k < l.cells.size() ? l.cells[k] : 0);
        }
        break;
    default:
        break;
    }
}

} // namespace

// Unlike layer ids, the counter moves on for each instance, even one with its own id, so a default
// depends only on position in the game. No id, id 5 and no id in the first room give 100001, 5 and
// 100003.
std::vector<std::vector<int32_t>> RoomInstanceIds(const GameFile& g)
{
    std::vector<std::vector<int32_t>> ids;
    int32_t next = kFirstInstanceId;
    for (const RoomDef& r : g.rooms)
    {
        std::vector<int32_t>& room = ids.emplace_back();
        for (const RoomInstanceDef& i : r.instances)
        {
            room.push_back(i.id ? *i.id : next);
            ++next;
        }
    }
    return ids;
}

// Numbers tiles by the same rule as instances, from a separate and higher start.
std::vector<std::vector<int32_t>> RoomTileIds(const GameFile& g)
{
    std::vector<std::vector<int32_t>> ids;
    int32_t next = kFirstTileId;
    for (const RoomDef& r : g.rooms)
    {
        std::vector<int32_t>& room = ids.emplace_back();
        for (const RoomTileDef& t : r.tiles)
        {
            room.push_back(t.id ? *t.id : next);
            ++next;
        }
    }
    return ids;
}

// Uses the ids that WriteRoom will write, defaults included. The search starts at 0, so that is
// the result for a game without instances.
int32_t LargestRoomInstanceId(const GameFile& g)
{
    int32_t largest = 0;
    for (const std::vector<int32_t>& room : RoomInstanceIds(g))
        for (int32_t id : room)
            largest = std::max(largest, id);
    return largest;
}

// The tile counterpart, which WriteGen8 uses to raise the last tile id.
int32_t LargestRoomTileId(const GameFile& g)
{
    int32_t largest = 0;
    for (const std::vector<int32_t>& room : RoomTileIds(g))
        for (int32_t id : room)
            largest = std::max(largest, id);
    return largest;
}

void WriteRoom(BuildContext& ctx, Chunk& c)
{
    const GameFile& g = ctx.game;
    const int version = g.header.bytecodeVersion;
    // Empty rooms also have a row in these tables, so the index n stays in step with g.rooms.
    const std::vector<std::vector<int32_t>> instanceIds = RoomInstanceIds(g);
    const std::vector<std::vector<int32_t>> tileIds = RoomTileIds(g);
    const std::vector<std::vector<int32_t>> layerIds = LayerIds(g);

    const std::vector<size_t> records = WriteRecordTable(c, g.rooms);
    for (size_t n = 0; n < g.rooms.size(); ++n)
    {
        const RoomDef& r = g.rooms[n];
        if (r.empty)
            continue;
        if (r.physics && version < 6)
            throw Error(r.line, "a room's physics world needs bytecode version 6 or later");
        // WriteLayer finds instances by comparing layer names, so without this test an instance
        // with a misspelt layer would be missing from every layer and no error would be raised.
        for (const RoomInstanceDef& i : r.instances)
            if (i.layer && std::none_of(r.layers.begin(), r.layers.end(),
                                        [&](const RoomLayerDef& l) { return l.name && *l.name == *i.layer; }))
                throw Error(i.line, "the room has no layer named " + *i.layer);

        c.ResolveHere(records[n]);
        ctx.StringRef(c, r.name);
        ctx.StringRef(c, r.caption);
        c.I32(r.width);
        c.I32(r.height);
        c.I32(r.speed);
        c.U32(r.persistent ? 1 : 0);
        c.U32(r.colour);
        c.U32(r.showColour ? 1 : 0);
        c.I32(CodeWordValue(ctx, r.creation));
        // Bit 2 is inverted: it is set when the display buffer is not cleared. The record version
        // sits from bit 16 up. Views enabled, display buffer cleared and version 2 give 0x20001.
        c.U32((r.viewsEnabled ? 1u : 0u) | (r.clearViewBackground ? 2u : 0u) |
              (r.clearDisplayBuffer ? 0u : 4u) | RecordVersion(r) << 16);
        // These references are kept because the lists start only after the last fixed word of the
        // record. The layer and sequence references come after the physics words, so their place
        // in this order matters.
        const size_t backgrounds = c.ForwardRef();
        const size_t views = c.ForwardRef();
        const size_t instances = c.ForwardRef();
        const size_t tiles = c.ForwardRef();
        c.U32(r.physics ? 1 : 0);
        c.Zeros(16);
        c.F32(r.gravityX);
        c.F32(r.gravityY);
        c.F32(r.pixelsToMetres);
        const size_t layers = c.ForwardRef();
        const size_t sequences = c.ForwardRef();

        c.ResolveHere(backgrounds);
        std::vector<size_t> entries = ListHead(c, r.backgroundCount);
        for (uint32_t k = 0; k < r.backgroundCount; ++k)
        {
            // Only eight backgrounds are read from the room; a larger count is filled up with
            // default entries.
            const RoomBackgroundDef b = k < 8 ? r.backgrounds[k] : RoomBackgroundDef{};
            c.ResolveHere(entries[k]);
            c.U32(b.visible ? 1 : 0);
            c.U32(b.foreground ? 1 : 0);
            c.I32(b.index);
            c.I32(b.x);
            c.I32(b.y);
            c.U32(b.htiled ? 1 : 0);
            c.U32(b.vtiled ? 1 : 0);
            c.I32(b.hspeed);
            c.I32(b.vspeed);
            c.U32(b.stretch ? 1 : 0);
        }

        c.ResolveHere(views);
        entries = ListHead(c, r.viewCount);
        for (uint32_t k = 0; k < r.viewCount; ++k)
        {
            // Views follow the same rule, with defaults from the ninth on.
            const RoomViewDef v = k < 8 ? r.views[k] : RoomViewDef{};
            c.ResolveHere(entries[k]);
            c.U32(v.visible ? 1 : 0);
            c.I32(v.x);
            c.I32(v.y);
            c.I32(v.width);
            c.I32(v.height);
            c.I32(v.portX);
            c.I32(v.portY);
            c.I32(v.portWidth);
            c.I32(v.portHeight);
            c.I32(v.borderX);
            c.I32(v.borderY);
            c.I32(v.speedX);
            c.I32(v.speedY);
            c.I32(v.objectName ? ObjectIndexByName(g, *v.objectName, r.line) : v.object);
        }

        c.ResolveHere(instances);
        entries = ListHead(c, r.instances.size());
        for (size_t k = 0; k < r.instances.size(); ++k)
        {
            const RoomInstanceDef& i = r.instances[k];
            c.ResolveHere(entries[k]);
            c.I32(i.x);
            c.I32(i.y);
            c.I32(i.objectName ? ObjectIndexByName(g, *i.objectName, i.line) : i.object);
            // The same table goes to WriteLayer, so the ids in a layer's list match the ones in
            // these records.
            c.I32(instanceIds[n][k]);
            c.I32(CodeWordValue(ctx, i.creation));
            c.F32(i.xscale);
            c.F32(i.yscale);
            c.F32(i.imageSpeed);
            c.I32(i.imageIndex);
            c.U32(i.colour);
            c.F32(i.angle);
            c.I32(CodeWordValue(ctx, i.preCreation));
        }

        c.ResolveHere(tiles);
        entries = ListHead(c, r.tiles.size());
        for (size_t k = 0; k < r.tiles.size(); ++k)
        {
            const RoomTileDef& t = r.tiles[k];
            c.ResolveHere(entries[k]);
            c.I32(t.x);
            c.I32(t.y);
            c.I32(t.background);
            c.I32(t.left);
            c.I32(t.top);
            c.I32(t.width);
            c.I32(t.height);
            c.I32(t.depth);
            c.I32(tileIds[n][k]);
            c.F32(t.xscale);
            c.F32(t.yscale);
            c.U32(t.colour);
        }

        c.ResolveHere(layers);
        entries = ListHead(c, r.layers.size());
        for (size_t k = 0; k < r.layers.size(); ++k)
        {
            c.ResolveHere(entries[k]);
            WriteLayer(ctx, c, r, r.layers[k], layerIds[n][k], instanceIds[n]);
        }

        c.ResolveHere(sequences);
        // Sequences are stored as plain numbers straight after the count, without offsets.
        c.U32(static_cast<uint32_t>(r.sequences.size()));
        for (int32_t s : r.sequences)
            c.I32(s);
    }
}

} // namespace gamebuilder
