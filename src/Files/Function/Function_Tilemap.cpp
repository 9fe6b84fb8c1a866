// tilemap_*, layer_tilemap_* and tile_*: tilemap elements, their cells and
// masks, and the tile cell word; tileset_* name a tileset and give its
// texture and UVs.
#include "Files/Function/Function_Layer_Support.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_RuntimeError.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Layers_Draw.h"
#include "Files/Room/Room_Layers_Tileset.h"
#include "Files/Background/Background_Class.h"
#include "Files/Background/Background_Main.h"
#include "Files/Function/Function_Texture.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Object/Instance_Class.h"

#include <algorithm>

using namespace layerfn;

namespace
{

// Looks the element up afresh in the target room and gives null when there is no such tilemap.
// Callers repeat this after converting a lazy argument instead of keeping the old pointer, since a
// conversion may destroy the element.
CLayerTilemapElement* Tilemap(const RValue& elementArg)
{
    return ElementOf<CLayerTilemapElement>(Layer_GetTargetRoom(), elementArg, LAYER_ELEMENT_TILEMAP);
}

// --- Creating, finding, destroying ---

double LayerTilemapGetId(BuiltinCall& c, const LayerArg& layerArg)
{
    if (!Count(c, 1, "layer_tilemap_get_id"))
        return -1.0;
    const CLayer* layer = Layer(Layer_GetTargetRoom(), layerArg);
    if (layer == nullptr)
    {
        DebugConsoleOutput("layer_tilemap_get_id() - specified tilemap not found\n");
        return -1.0;
    }
    // The layer's name is the search key below, so an unnamed layer has nothing to search by.
    if (layer->m_pName == nullptr)
        return -1.0;
    // The tilemap of a tilemap layer carries the layer's own name.
    const CLayerElement* e = Layer_FindElementByNameInLayer(layer, layer->m_pName);
    // Another kind of element may carry the same name, hence the kind check before its id is given
    // out.
    return e != nullptr && e->m_kind == LAYER_ELEMENT_TILEMAP ? double(e->m_id) : -1.0;
}

// The element is read for a layer that is found (and the layer found again).
double LayerTilemapExists(BuiltinCall& c, const LayerArg& layerArg, BuiltinLazyArg<int32_t> elementArg)
{
    if (!Count(c, 2, "layer_tilemap_exists"))
        return 0.0;
    // FindOrSay fills this with the room and layer, and fills it again on the second lookup, so
    // found.layer is current once the id has been read.
    Found found{};
    const auto missing = [] { DebugConsoleOutput("layer_tilemap_exists() - specified tilemap not found\n"); };
    int32_t id = -1;
    if (Builtin_ReadThenFind([&] { return FindOrSay(&found, layerArg, missing); },
                             [&] { return elementArg.Get(); }, &id) == nullptr)
        return 0.0;
    // Ids are shared by elements of all kinds, so a match that is not a tilemap still answers 0.
    const CLayerElement* e = Layer_FindElementInLayer(found.layer, id);
    return e != nullptr && e->m_kind == LAYER_ELEMENT_TILEMAP ? 1.0 : 0.0;
}

// The place, tileset and size are read for a layer that is found.
double LayerTilemapCreate(BuiltinCall& c, const LayerArg& layerArg, BuiltinLazyArg<float> x,
                          BuiltinLazyArg<float> y, BuiltinLazyArg<int32_t> tileset,
                          BuiltinLazyArg<int32_t> width, BuiltinLazyArg<int32_t> height)
{
    if (!Count(c, 6, "layer_tilemap_create"))
        return -1.0;
    Found found{};
    const auto missing = []
    { RuntimeErrorText("layer_tilemap_create() - could not find specified layer in current room\n"); };
    // Holds the converted arguments between the two layer lookups, so that nothing is allocated
    // until every conversion is done and the layer is known to be there still.
    struct Made
    {
        float x, y;
        int32_t tileset, width, height;
    } made{};
    if (Builtin_ReadThenFind([&] { return FindOrSay(&found, layerArg, missing); },
                             [&] {
                                 // Braces fix the order of the conversions from left to right, x
                                 // first and height last; the arguments of a plain function call
                                 // would have no such order. The order must also match the fields
                                 // of Made.
                                 return Made{x.Get(), y.Get(), tileset.Get(), width.Get(), height.Get()};
                             },
                             &made) == nullptr)
        return -1.0;
    // From here on no script value is converted, so found.room and found.layer stay good up to the
    // call that adds the element.
    auto* e = Layer_AllocTilemapElement();
    e->m_tileset = made.tileset;
    e->m_x = made.x;
    e->m_y = made.y;
    // A negative size makes an empty map.
    e->m_width = std::max(made.width, 0);
    e->m_height = std::max(made.height, 0);
    // Only the element is passed, so its width and height must be set before this call.
    Tilemap_AllocCells(e);
    // Adding comes last, when the element is fully filled in; the id it returns is the builtin's
    // result.
    return double(Layer_AddElement(found.room, found.layer, e, TargetIsRunning(found.room)));
}

// Gives -1 whether or not an element was removed, so a script cannot learn the outcome from the
// result.
double LayerTilemapDestroy(BuiltinCall& c, const LayerArg& elementArg)
{
    if (!Count(c, 1, "layer_tilemap_destroy"))
        return -1.0;
    Layer_RemoveElementById(Layer_GetTargetRoom(), GetArgInt32(elementArg.Ptr(), 0), true, false);
    return -1.0;
}

// --- Fields ---

// A setter's value is read once the tilemap is found (through the
// builtin's door: its conversion may destroy the tilemap, which is found
// again before it takes the value).
template <typename T, typename Take>
void OnTilemap(const RValue& map, const BuiltinLazyArg<T>& value, Take take)
{
    // A missing tilemap is passed over in silence. Setters that must report it, such as
    // tilemap_set_mask, call Builtin_ReadFor with a lookup of their own.
    Builtin_ReadFor([&] { return Tilemap(map); }, [&] { return value.Get(); }, take);
}

// Only the index is stored, with no check that such a tileset exists; the builtins that need tile
// sizes or a tile count look it up when they run.
double TilemapTileset(BuiltinCall& c, const LayerArg& map, BuiltinLazyArg<int32_t> value)
{
    if (Count(c, 2, "tilemap_tileset"))
        OnTilemap(map, value, [](CLayerTilemapElement* e, int32_t tileset) { e->m_tileset = tileset; });
    return -1.0;
}

// Moves the map without touching its cells. Like the other setters it gives -1 on success as well
// as on failure.
double TilemapX(BuiltinCall& c, const LayerArg& map, BuiltinLazyArg<float> value)
{
    if (Count(c, 2, "tilemap_x"))
        OnTilemap(map, value, [](CLayerTilemapElement* e, float x) { e->m_x = x; });
    return -1.0;
}

// The vertical twin of tilemap_x, with the same silent handling of a missing map.
double TilemapY(BuiltinCall& c, const LayerArg& map, BuiltinLazyArg<float> value)
{
    if (Count(c, 2, "tilemap_y"))
        OnTilemap(map, value, [](CLayerTilemapElement* e, float y) { e->m_y = y; });
    return -1.0;
}

// One getter body for all plain fields: the field is chosen by member pointer at compile time and
// widened to double. T must be the exact type of the field, or the member pointer will not match.
template <typename T, T CLayerTilemapElement::*Field> struct Getter
{
    // The name is a template argument because the function that Builtin_Bind takes has no room for
    // an extra parameter; it is used only for the argument count check.
    template <const char* Name> static double Get(BuiltinCall& c, const LayerArg& map)
    {
        if (!Count(c, 1, Name))
            return -1.0;
        const CLayerTilemapElement* e = Tilemap(map);
        return e != nullptr ? double(e->*Field) : -1.0;
    }
};
// Named arrays are needed here since a string literal cannot itself be a template argument.
constexpr char kGetTileset[] = "tilemap_get_tileset";
constexpr char kGetWidth[] = "tilemap_get_width";
constexpr char kGetHeight[] = "tilemap_get_height";
constexpr char kGetX[] = "tilemap_get_x";
constexpr char kGetY[] = "tilemap_get_y";
constexpr char kGetMask[] = "tilemap_get_mask";

// Written out instead of using Getter because a missing tilemap is reported here, where Getter
// gives -1 in silence.
double TilemapGetFrame(BuiltinCall& c, const LayerArg& map)
{
    if (!Count(c, 1, "tilemap_get_frame"))
        return -1.0;
    const CLayerTilemapElement* e = Tilemap(map);
    if (e == nullptr)
    {
        DebugConsoleOutput("tilemap_get_frame() - couldn't find specified tilemap\n");
        return -1.0;
    }
    return double(e->m_frame);
}

// Shared body of the two tile size getters. The size belongs to the tileset and not to the map, so
// it takes two lookups: a missing map gives -1 quietly, a missing tileset raises an error.
double TileSize(BuiltinCall& c, const LayerArg& map, bool width)
{
    const char* name = width ? "tilemap_get_tile_width" : "tilemap_get_tile_height";
    if (!Count(c, 1, name))
        return -1.0;
    const CLayerTilemapElement* e = Tilemap(map);
    if (e == nullptr)
        return -1.0;
    TilesetInfo info;
    if (!Tileset_GetInfo(e->m_tileset, &info))
    {
        RuntimeError("%s() - could not find tileset for this map", name);
        return -1.0;
    }
    return double(width ? info.tileWidth : info.tileHeight);
}

// Fixes the choice for TileSize, so that the builtin has a signature Builtin_Bind can take.
double TilemapGetTileWidth(BuiltinCall& c, const LayerArg& map)
{
    return TileSize(c, map, true);
}

double TilemapGetTileHeight(BuiltinCall& c, const LayerArg& map)
{
    return TileSize(c, map, false);
}

// The other dimension is read from the element inside the callback, after the value was converted,
// so a height changed by that conversion is kept.
double TilemapSetWidth(BuiltinCall& c, const LayerArg& map, BuiltinLazyArg<int32_t> value)
{
    if (Count(c, 2, "tilemap_set_width"))
        OnTilemap(map, value,
                  [](CLayerTilemapElement* e, int32_t width) { Tilemap_Resize(e, width, e->m_height); });
    return -1.0;
}

// Mirrors tilemap_set_width, keeping the current width and passing the new height.
double TilemapSetHeight(BuiltinCall& c, const LayerArg& map, BuiltinLazyArg<int32_t> value)
{
    if (Count(c, 2, "tilemap_set_height"))
        OnTilemap(map, value,
                  [](CLayerTilemapElement* e, int32_t height) { Tilemap_Resize(e, e->m_width, height); });
    return -1.0;
}

double TilemapSetMask(BuiltinCall& c, const LayerArg& map, BuiltinLazyArg<uint32_t> value)
{
    if (!Count(c, 2, "tilemap_set_mask"))
        return -1.0;
    // This lookup may run twice, before and after the value is converted, so the message also
    // appears when the conversion itself destroyed the tilemap.
    const auto found = [&]
    {
        CLayerTilemapElement* e = Tilemap(map);
        if (e == nullptr)
            DebugConsoleOutput("tilemap_set_mask() - couldn't find specified tilemap\n");
        return e;
    };
    Builtin_ReadFor(
        found, [&] { return value.Get(); }, [](CLayerTilemapElement* e, uint32_t mask) { e->m_mask = mask; });
    return -1.0;
}

// The mask is one value for all tilemaps. IndexFits combines it with the map's own mask, so
// changing it also changes which words tilemap_set accepts.
double TilemapSetGlobalMask(BuiltinCall& c, const BuiltinPlain<>& value)
{
    if (Count(c, 1, "tilemap_set_global_mask"))
        g_TileGlobalMask = GetArgUInt32(value.Ptr(), 0);
    return -1.0;
}

// Takes no arguments, hence no count check. The mask is unsigned, so with every bit set it reads
// as 4294967295 and not as -1.
double TilemapGetGlobalMask()
{
    return double(g_TileGlobalMask);
}

// --- Cells ---

// The tile-count check of the setters: false when a tileset exists and the
// masked index is not below its tile count.
bool IndexFits(const CLayerTilemapElement* e, uint32_t data)
{
    // Without a tileset there is no tile count to compare with, so any word is accepted.
    TilesetInfo info;
    if (!Tileset_GetInfo(e->m_tileset, &info))
        return true;
    // Both masks apply before the comparison. With 64 tiles, index 70 is refused under full masks,
    // but passes when a mask clears the bit worth 64, since 6 remains. A tile count of zero or
    // less refuses every word, index 0 included.
    return (g_TileGlobalMask & e->m_mask & data & TILE_INDEX_MASK) < uint32_t(std::max(info.tileCount, 0));
}

// Wraps a success flag as a script boolean for the two cell setters; the other builtins here that
// report a number use -1 for failure.
RValue Bool(bool value)
{
    RValue r;
    RValue_SetBool(&r, value);
    return r;
}

RValue TilemapSet(BuiltinCall& c, const LayerArg& map, BuiltinLazyArg<int32_t> dataArg,
                  BuiltinLazyArg<int32_t> columnArg, BuiltinLazyArg<int32_t> rowArg)
{
    if (!CountText(c, 4, "tilemap_set() - wrong number of arguments\n"))
        return Bool(false);
    // The cell and its word are read for a tilemap that is found.
    const auto found = [&]
    {
        CLayerTilemapElement* e = Tilemap(map);
        if (e == nullptr)
            DebugConsoleOutput("tilemap_set() - couldn't find specified tilemap\n");
        return e;
    };
    // Carries the word and the cell position across the second lookup; the braces below convert
    // them in argument order: data, column, row.
    struct Cell
    {
        uint32_t data;
        int32_t column, row;
    } cell{};
    // The pointer to use is the one returned here, from the lookup made after the conversions.
    // Size and cells must be read from it and not from anything seen earlier.
    CLayerTilemapElement* e = Builtin_ReadThenFind(
        found,
        [&] {
            return Cell{uint32_t(dataArg.Get()), columnArg.Get(), rowArg.Get()};
        },
        &cell);
    if (e == nullptr)
        return Bool(false);
    const uint32_t data = cell.data;
    const int32_t column = cell.column, row = cell.row;
    // Tested before the range check so that a map with no cells gets its own message, while a
    // position outside a real map fails without one.
    if (e->m_pCells == nullptr)
    {
        DebugConsoleOutput("tilemap_set() - tilemap is 0 by 0, not setting anything\n");
        return Bool(false);
    }
    // The position must lie inside the map as it is now; it is refused and not clamped, unlike in
    // ClampedCell.
    if (column < 0 || column >= e->m_width || row < 0 || row >= e->m_height)
        return Bool(false);
    if (!IndexFits(e, data))
    {
        DebugConsoleOutput("tilemap_set() - tile index outside tile set size\n");
        return Bool(false);
    }
    // Cells are stored row after row: with a width of 20, column 3 of row 2 is cell 43. The 64-bit
    // product keeps large maps from overflowing, as 50000 times 50000 no longer fits in 32 bits.
    // The word is stored whole; the masks only took part in the check.
    e->m_pCells[column + int64_t(row) * e->m_width] = data;
    return Bool(true);
}

// The shared start of the pixel builtins: the map on a layer, with cells
// and a tileset, and the cell under the point. Returns false to end the
// builtin (messages given).
struct PixelCell
{
    // Points at the element without owning it, and is valid only until the next script value is
    // converted.
    CLayerTilemapElement* map = nullptr;
    int32_t column = 0, row = 0;
    // False when the point misses the map. Column and row must not be used then, and each caller
    // tests this first.
    bool inside = false;
};

// The map of a pixel builtin when it passed its checks (a map on a layer,
// with cells and a tileset: *info), the messages given otherwise; corrupted
// and tileset texts as the builtin words them.
CLayerTilemapElement* CheckedPixelMap(const char* name, const RValue& mapArg, const char* corrupted,
                                      const char* noTileset, TilesetInfo* info)
{
    // A tilemap that is on no layer is treated here just like one that does not exist.
    CLayerTilemapElement* e = Tilemap(mapArg);
    if (e == nullptr || e->m_pLayer == nullptr)
    {
        DebugConsoleOutput("%s() - couldn't find specified tilemap\n", name);
        return nullptr;
    }
    if (e->m_pCells == nullptr)
    {
        // Both texts are format strings and must hold exactly one %s, which takes the builtin's
        // name.
        RuntimeError(corrupted, name);
        return nullptr;
    }
    // A tile size of zero or less counts as having no tileset, so FindPixel passes only positive
    // sizes to Tilemap_PixelToCell.
    if (!Tileset_GetInfo(e->m_tileset, info) || info->tileWidth <= 0 || info->tileHeight <= 0)
    {
        RuntimeError(noTileset, name);
        return nullptr;
    }
    return e;
}

struct Point
{
    float x, y;
};

// The point is read once the map passed its checks (through the builtin's
// door), and the map checked again; the cell under it into out.
bool FindPixel(const char* name, const RValue& mapArg, const BuiltinLazyArg<float>& xArg,
               const BuiltinLazyArg<float>& yArg, PixelCell* out,
               const char* corrupted = "%s() - tilemap element corrupted",
               const char* noTileset = "%s() - could not find tileset for this map")
{
    // Filled by each run of the check, so the tile size used below belongs to the tileset the map
    // has after x and y were converted.
    TilesetInfo info;
    Point at{};
    CLayerTilemapElement* e =
        Builtin_ReadThenFind([&] { return CheckedPixelMap(name, mapArg, corrupted, noTileset, &info); },
                             [&] {
                                 return Point{xArg.Get(), yArg.Get()};
                             },
                             &at);
    if (e == nullptr)
        return false;
    out->map = e;
    // A point outside the map is still a success of this function; only the inside flag tells it
    // apart, and no message is given for it.
    out->inside =
        Tilemap_PixelToCell(e, at.x, at.y, info.tileWidth, info.tileHeight, &out->column, &out->row);
    return true;
}

// Gives a reference to the cell, so it serves both reading and writing. The position is clamped to
// the current size: column 9 of a map now 5 wide becomes column 4. The map needs cells and at
// least one column and row, as the upper bound would otherwise fall below the lower one.
uint32_t& ClampedCell(const PixelCell& p)
{
    const int32_t column = std::clamp(p.column, 0, p.map->m_width - 1);
    const int32_t row = std::clamp(p.row, 0, p.map->m_height - 1);
    return p.map->m_pCells[column + int64_t(row) * p.map->m_width];
}

// The word is read once the point fell on a cell, and the map checked and
// the cell found again afterwards.
RValue TilemapSetAtPixel(BuiltinCall& c, const LayerArg& map, BuiltinLazyArg<int32_t> dataArg,
                         BuiltinLazyArg<float> x, BuiltinLazyArg<float> y)
{
    constexpr const char* kName = "tilemap_set_at_pixel";
    // This builtin's own texts end in a newline.
    constexpr const char* kCorrupted = "%s() - tilemap element corrupted\n";
    constexpr const char* kNoTileset = "%s() - could not find tileset for this map\n";
    if (!Count(c, 4, kName))
        return Bool(false);
    PixelCell p;
    // A failed check has already given its message; a point outside the map returns false without
    // one.
    if (!FindPixel(kName, map, x, y, &p, kCorrupted, kNoTileset) || !p.inside)
        return Bool(false);
    const int32_t column = p.column, row = p.row;
    TilesetInfo info;
    uint32_t data = 0;
    // The conversion of the word may run script code that replaces or resizes the map, so the
    // pointer from FindPixel is dropped and the whole check is run again.
    p.map = Builtin_ReadThenFind([&] { return CheckedPixelMap(kName, map, kCorrupted, kNoTileset, &info); },
                                 [&] { return uint32_t(dataArg.Get()); }, &data);
    if (p.map == nullptr)
        return Bool(false);
    // The cell is the one found before the word was read. It is not worked out again from the
    // point, so a map that moved meanwhile keeps the same column and row, and ClampedCell handles
    // one that shrank.
    p.column = column;
    p.row = row;
    if (!IndexFits(p.map, data))
    {
        DebugConsoleOutput("tilemap_set_at_pixel() - tile index outside tile set count\n");
        return Bool(false);
    }
    ClampedCell(p) = data;
    return Bool(true);
}

// The map of tilemap_get, tilemap_clear and draw_tilemap once it passed
// their checks (on a layer when onLayer; with cells), messages given.
CLayerTilemapElement* CheckedMap(const char* name, const RValue& map, bool onLayer, bool sayMissing)
{
    // Unlike CheckedPixelMap this needs no tileset, since its callers work with cell positions or
    // whole maps and not with tile sizes.
    CLayerTilemapElement* e = Tilemap(map);
    if (e == nullptr || (onLayer && e->m_pLayer == nullptr))
    {
        // Only the message for a missing map can be turned off; a map without cells raises an
        // error either way.
        if (sayMissing)
            DebugConsoleOutput("%s() - couldn't find specified tilemap\n", name);
        return nullptr;
    }
    if (e->m_pCells == nullptr)
    {
        RuntimeError("%s() - tilemap element corrupted", name);
        return nullptr;
    }
    return e;
}

double TilemapGet(BuiltinCall& c, const LayerArg& map, BuiltinLazyArg<int32_t> columnArg,
                  BuiltinLazyArg<int32_t> rowArg)
{
    if (!Count(c, 3, "tilemap_get"))
        return -1.0;
    struct Cell
    {
        int32_t column, row;
    } cell{};
    const CLayerTilemapElement* e =
        Builtin_ReadThenFind([&] { return CheckedMap("tilemap_get", map, false, true); },
                             [&] {
                                 return Cell{columnArg.Get(), rowArg.Get()};
                             },
                             &cell);
    if (e == nullptr)
        return -1.0;
    // Checked against the map found after the conversions, whose size may differ from the one
    // before them.
    if (cell.column < 0 || cell.column >= e->m_width || cell.row < 0 || cell.row >= e->m_height)
        return -1.0;
    // The word is widened as unsigned, so no cell value can be mistaken for the -1 of a failure: a
    // word with all bits set reads as 4294967295.
    return double(e->m_pCells[cell.column + int64_t(cell.row) * e->m_width]);
}

// The chain of conditions stops at the first failure, so the point is converted only if the
// argument count is right and the map passed its checks.
double TilemapGetAtPixel(BuiltinCall& c, const LayerArg& map, BuiltinLazyArg<float> x,
                         BuiltinLazyArg<float> y)
{
    PixelCell p;
    if (!Count(c, 3, "tilemap_get_at_pixel") || !FindPixel("tilemap_get_at_pixel", map, x, y, &p) || !p.inside)
        return -1.0;
    return double(ClampedCell(p));
}

// Gives the column and never reads the cell, yet a map without cells is still refused by the
// shared check.
double TilemapGetCellXAtPixel(BuiltinCall& c, const LayerArg& map, BuiltinLazyArg<float> x,
                              BuiltinLazyArg<float> y)
{
    PixelCell p;
    if (!Count(c, 3, "tilemap_get_cell_x_at_pixel") || !FindPixel("tilemap_get_cell_x_at_pixel", map, x, y, &p) ||
        !p.inside)
        return -1.0;
    return double(p.column);
}

// The row counterpart of the column getter above, with the same checks and the same -1 for a point
// outside the map.
double TilemapGetCellYAtPixel(BuiltinCall& c, const LayerArg& map, BuiltinLazyArg<float> x,
                              BuiltinLazyArg<float> y)
{
    PixelCell p;
    if (!Count(c, 3, "tilemap_get_cell_y_at_pixel") || !FindPixel("tilemap_get_cell_y_at_pixel", map, x, y, &p) ||
        !p.inside)
        return -1.0;
    return double(p.row);
}

double TilemapClear(BuiltinCall& c, const LayerArg& map, BuiltinLazyArg<int32_t> dataArg)
{
    if (!Count(c, 2, "tilemap_clear"))
        return -1.0;
    uint32_t data = 0;
    // Needs a map on a layer, but stays silent when there is none, as the two flags say.
    CLayerTilemapElement* e =
        Builtin_ReadThenFind([&] { return CheckedMap("tilemap_clear", map, true, false); },
                             [&] { return uint32_t(dataArg.Get()); }, &data);
    if (e == nullptr)
        return -1.0;
    // Widened before multiplying, since the product of two 32-bit sizes can exceed 32 bits. The
    // size is taken after the word was converted, so it matches the cells being filled.
    const int64_t cells = int64_t(e->m_width) * e->m_height;
    for (int64_t i = 0; i < cells; ++i)
        e->m_pCells[i] = data;
    return -1.0;
}

// --- The tile cell word ---

double Word(uint32_t word)
{
    // Words go back to scripts as signed numbers: 0x80000000 becomes -2147483648. Data turns the
    // same number back into the same bits, so words can be passed from one tile_ builtin to the
    // next.
    return double(int32_t(word));
}

// Reads through a signed integer, which lets the negative numbers made by Word in; the cast to
// unsigned keeps all 32 bits.
uint32_t Data(const RValue& value)
{
    return uint32_t(GetArgInt32(&value, 0));
}

double TileSetEmpty(BuiltinCall& c, const LayerArg& data)
{
    if (!Count(c, 1, "tile_set_empty"))
        return -1.0;
    // Only the index bits are cleared; flip, mirror and rotate stay in the word. Index 0 is what
    // counts as empty.
    return Word(Data(data) & ~TILE_INDEX_MASK);
}

double TileSetIndex(BuiltinCall& c, const LayerArg& data, const LayerArg& index)
{
    if (!Count(c, 2, "tile_set_index"))
        return -1.0;
    // The old index is cleared first because the new one is merged with OR: setting 2 over 5 would
    // otherwise give 7.
    return Word((Data(data) & ~TILE_INDEX_MASK) | Data(index));
}

// Shared body of the three flag setters. It changes one bit and returns a new word; no map is
// touched until a script stores the result.
double SetBit(BuiltinCall& c, const LayerArg& data, const BuiltinPlain<>& flag, const char* name,
              uint32_t bit)
{
    if (!Count(c, 2, name))
        return -1.0;
    const uint32_t word = Data(data);
    // The flag counts as set above 0.5, so 1 sets the bit while 0, 0.5 and negative numbers clear
    // it.
    return Word(GetArgFloat(flag.Ptr(), 0) > 0.5f ? word | bit : word & ~bit);
}

double TileSetFlip(BuiltinCall& c, const LayerArg& data, const BuiltinPlain<>& flag)
{
    return SetBit(c, data, flag, "tile_set_flip", TILE_FLIP);
}

double TileSetMirror(BuiltinCall& c, const LayerArg& data, const BuiltinPlain<>& flag)
{
    return SetBit(c, data, flag, "tile_set_mirror", TILE_MIRROR);
}

double TileSetRotate(BuiltinCall& c, const LayerArg& data, const BuiltinPlain<>& flag)
{
    return SetBit(c, data, flag, "tile_set_rotate", TILE_ROTATE);
}

// Looks at the index alone, so a word that has only flip, mirror or rotate set still counts as
// empty.
double TileGetEmpty(BuiltinCall& c, const LayerArg& data)
{
    if (!Count(c, 1, "tilemap_tile_get_empty"))
        return -1.0;
    return (Data(data) & TILE_INDEX_MASK) == 0 ? 1.0 : 0.0;
}

// The raw index bits, with neither the global mask nor a map's mask applied, as a lone word
// belongs to no map.
double TileGetIndex(BuiltinCall& c, const LayerArg& data)
{
    if (!Count(c, 1, "tilemap_tile_get_index"))
        return -1.0;
    return double(Data(data) & TILE_INDEX_MASK);
}

// Shared body of the three flag getters; gives 1 or 0, and -1 only for a wrong argument count.
double GetBit(BuiltinCall& c, const LayerArg& data, const char* name, uint32_t bit)
{
    if (!Count(c, 1, name))
        return -1.0;
    return (Data(data) & bit) != 0 ? 1.0 : 0.0;
}

double TileGetFlip(BuiltinCall& c, const LayerArg& data)
{
    return GetBit(c, data, "tilemap_tile_get_flip", TILE_FLIP);
}

double TileGetMirror(BuiltinCall& c, const LayerArg& data)
{
    return GetBit(c, data, "tilemap_tile_get_mirror", TILE_MIRROR);
}

double TileGetRotate(BuiltinCall& c, const LayerArg& data)
{
    return GetBit(c, data, "tilemap_tile_get_rotate", TILE_ROTATE);
}

// The depth a draw builtin draws at: the calling instance's, else the
// current draw depth.
float CallerDepth(const BuiltinCall& c)
{
    // The caller may be an object of another kind, so the kind is checked before m_depth is read
    // through c.self.
    const ZrObjectBase* self = SelfObject(c.self);
    if (self != nullptr && self->m_kind == OBJECT_KIND_INSTANCE)
        return c.self->m_depth;
    // The cast to int32_t drops any fraction, so depth 12.7 would draw at 12.
    return float(int32_t(GR_Depth));
}

double DrawTilemap(BuiltinCall& c, const LayerArg& map, BuiltinLazyArg<float> x, BuiltinLazyArg<float> y)
{
    if (!Count(c, 3, "draw_tilemap"))
        return -1.0;
    Point at{};
    // The map need not be on a layer to be drawn this way, which is why the layer check is off.
    const CLayerTilemapElement* e =
        Builtin_ReadThenFind([&] { return CheckedMap("draw_tilemap", map, false, true); },
                             [&] {
                                 return Point{x.Get(), y.Get()};
                             },
                             &at);
    if (e == nullptr)
        return -1.0;
    // Tilemap_Draw takes the cull rectangle in the order left, top, right, bottom.
    const float cull[4] = {g_GraphicsState.cullLeft, g_GraphicsState.cullTop, g_GraphicsState.cullRight,
                           g_GraphicsState.cullBottom};
    // The position comes from the call and not from the map's own m_x and m_y, so one map can be
    // drawn in several places.
    Tilemap_Draw(cull, nullptr, e, at.x, at.y, CallerDepth(c));
    return -1.0;
}

// The tile's word is read once the tileset is found, the frame and place
// once the word passed its check; the tileset is found again after each.
double DrawTile(BuiltinCall& c, const LayerArg& tileset, BuiltinLazyArg<int32_t> data,
                BuiltinLazyArg<int32_t> frame, BuiltinLazyArg<float> x, BuiltinLazyArg<float> y)
{
    if (!Count(c, 5, "draw_tile"))
        return -1.0;
    // The tileset index is converted once, up front; the later lookups reuse the number and do not
    // run its conversion again.
    const int32_t index = GetArgInt32(tileset.Ptr(), 0);
    // Shared by the two lookups below: the first conversion fills it, and fits reads it by
    // reference, so fits is meaningful only after that.
    uint32_t word = 0;
    const auto found = [&]
    {
        const CBackground* bg = Background_Get(index);
        if (bg == nullptr)
            DebugConsoleOutput("draw_tile() - couldn't find specified tilemap\n");
        return bg;
    };
    // Finds the tileset again and checks the word against its current tile count. With 64 tiles
    // the last valid index is 63, and a count of zero or less refuses every word.
    const auto fits = [&]() -> const CBackground*
    {
        const CBackground* bg = found();
        if (bg != nullptr && (word & TILE_INDEX_MASK) >= uint32_t(std::max(bg->tileCount, 0)))
        {
            DebugConsoleOutput("draw_tile() - tile index outside tile set count\n");
            return nullptr;
        }
        return bg;
    };
    // The first read uses found and not fits, as there is no word to check yet. The check then
    // runs before frame, x and y are converted, so a bad word ends the call without converting
    // them.
    if (Builtin_ReadThenFind(
            found, [&] { return uint32_t(data.Get()); }, &word) == nullptr ||
        fits() == nullptr)
        return -1.0;
    struct Place
    {
        int32_t frame;
        float x, y;
    } place{};
    // With fits as the lookup, the tile count is tested once more after the last conversion, so
    // the tileset that is drawn is the one that was checked.
    const CBackground* bg = Builtin_ReadThenFind(
        fits,
        [&] {
            return Place{frame.Get(), x.Get(), y.Get()};
        },
        &place);
    if (bg == nullptr)
        return -1.0;
    Tileset_DrawTile(bg, word, place.frame, place.x, place.y, CallerDepth(c));
    return -1.0;
}

// --- Tilesets ---

const CBackground* TilesetForTexture(int32_t index)
{
    // Shared by tileset_get_texture and tileset_get_uvs, which both give undefined when this has
    // raised its error and returned null.
    const CBackground* bg = Background_Get(index);
    if (bg == nullptr)
        RuntimeError("Trying to get texture from non-existing background.");
    return bg;
}

RValue TilesetGetTexture(int32_t index)
{
    RValue none;
    RValue_SetUndefined(&none);
    const CBackground* bg = TilesetForTexture(index);
    if (bg == nullptr)
        return none;
    // The page entry is preferred and its address becomes the handle; without one the plain
    // texture id is used. A handle may therefore be either a pointer or a small number.
    const BackgroundPicture p = bg->GetTexturePageEntry();
    return Texture_PointerValue(p.entry != nullptr ? reinterpret_cast<intptr_t>(p.entry) : intptr_t(p.textureId));
}

RValue TilesetGetUvs(int32_t index)
{
    RValue none;
    RValue_SetUndefined(&none);
    const CBackground* bg = TilesetForTexture(index);
    if (bg == nullptr)
        return none;
    // Asks for all eight values. A tileset without a page entry is no failure here:
    // Texture_UvArray then supplies its default array.
    return Texture_UvArray(bg->GetTexturePageEntry().entry, 8);
}

// Does no lookup of its own and raises no error; an index without a tileset is left to
// Background_GetName.
const char* TilesetGetName(int32_t index)
{
    return Background_GetName(index);
}

} // namespace

// The last argument is the argument count and equals the number that the handler's own count check
// expects, where it has one. Change both together, or correct calls will be refused.
void InitTilemapFunctions()
{
    RegisterBuiltin("layer_tilemap_get_id", Builtin_Bind<LayerTilemapGetId>, 1);
    RegisterBuiltin("layer_tilemap_exists", Builtin_Bind<LayerTilemapExists>, 2);
    RegisterBuiltin("layer_tilemap_create", Builtin_Bind<LayerTilemapCreate>, 6);
    RegisterBuiltin("layer_tilemap_destroy", Builtin_Bind<LayerTilemapDestroy>, 1);
    RegisterBuiltin("tilemap_tileset", Builtin_Bind<TilemapTileset>, 2);
    RegisterBuiltin("tilemap_x", Builtin_Bind<TilemapX>, 2);
    RegisterBuiltin("tilemap_y", Builtin_Bind<TilemapY>, 2);
    RegisterBuiltin("tileset_get_texture", Builtin_Bind<TilesetGetTexture>, 1);
    RegisterBuiltin("tileset_get_uvs", Builtin_Bind<TilesetGetUvs>, 1);
    RegisterBuiltin("tileset_get_name", Builtin_Bind<TilesetGetName>, 1);
    RegisterBuiltin("tilemap_get_tileset",
                    Builtin_Bind<Getter<int32_t, &CLayerTilemapElement::m_tileset>::Get<kGetTileset>>, 1);
    RegisterBuiltin("tilemap_get_width", Builtin_Bind<Getter<int32_t, &CLayerTilemapElement::m_width>::Get<kGetWidth>>,
                    1);
    RegisterBuiltin("tilemap_get_height",
                    Builtin_Bind<Getter<int32_t, &CLayerTilemapElement::m_height>::Get<kGetHeight>>, 1);
    RegisterBuiltin("tilemap_get_x", Builtin_Bind<Getter<float, &CLayerTilemapElement::m_x>::Get<kGetX>>, 1);
    RegisterBuiltin("tilemap_get_y", Builtin_Bind<Getter<float, &CLayerTilemapElement::m_y>::Get<kGetY>>, 1);
    RegisterBuiltin("tilemap_get_frame", Builtin_Bind<TilemapGetFrame>, 1);
    RegisterBuiltin("tilemap_get_tile_width", Builtin_Bind<TilemapGetTileWidth>, 1);
    RegisterBuiltin("tilemap_get_tile_height", Builtin_Bind<TilemapGetTileHeight>, 1);
    RegisterBuiltin("tilemap_set_width", Builtin_Bind<TilemapSetWidth>, 2);
    RegisterBuiltin("tilemap_set_height", Builtin_Bind<TilemapSetHeight>, 2);
    RegisterBuiltin("tilemap_set_mask", Builtin_Bind<TilemapSetMask>, 2);
    RegisterBuiltin("tilemap_get_mask", Builtin_Bind<Getter<uint32_t, &CLayerTilemapElement::m_mask>::Get<kGetMask>>,
                    1);
    RegisterBuiltin("tilemap_set_global_mask", Builtin_Bind<TilemapSetGlobalMask>, 1);
    RegisterBuiltin("tilemap_get_global_mask", Builtin_Bind<TilemapGetGlobalMask>, 0);
    RegisterBuiltin("tilemap_set", Builtin_Bind<TilemapSet>, 4);
    RegisterBuiltin("tilemap_set_at_pixel", Builtin_Bind<TilemapSetAtPixel>, 4);
    RegisterBuiltin("tilemap_get", Builtin_Bind<TilemapGet>, 3);
    RegisterBuiltin("tilemap_get_at_pixel", Builtin_Bind<TilemapGetAtPixel>, 3);
    RegisterBuiltin("tilemap_get_cell_x_at_pixel", Builtin_Bind<TilemapGetCellXAtPixel>, 3);
    RegisterBuiltin("tilemap_get_cell_y_at_pixel", Builtin_Bind<TilemapGetCellYAtPixel>, 3);
    RegisterBuiltin("tilemap_clear", Builtin_Bind<TilemapClear>, 2);
    RegisterBuiltin("draw_tilemap", Builtin_Bind<DrawTilemap>, 3);
    RegisterBuiltin("draw_tile", Builtin_Bind<DrawTile>, 5);
    RegisterBuiltin("tile_set_empty", Builtin_Bind<TileSetEmpty>, 1);
    RegisterBuiltin("tile_set_index", Builtin_Bind<TileSetIndex>, 2);
    RegisterBuiltin("tile_set_flip", Builtin_Bind<TileSetFlip>, 2);
    RegisterBuiltin("tile_set_mirror", Builtin_Bind<TileSetMirror>, 2);
    RegisterBuiltin("tile_set_rotate", Builtin_Bind<TileSetRotate>, 2);
    RegisterBuiltin("tile_get_empty", Builtin_Bind<TileGetEmpty>, 1);
    RegisterBuiltin("tile_get_index", Builtin_Bind<TileGetIndex>, 1);
    RegisterBuiltin("tile_get_flip", Builtin_Bind<TileGetFlip>, 1);
    RegisterBuiltin("tile_get_mirror", Builtin_Bind<TileGetMirror>, 1);
    RegisterBuiltin("tile_get_rotate", Builtin_Bind<TileGetRotate>, 1);
}
