/*
 * Exposes the nine-slice settings to scripts and turns them into cached, textured triangles for a
 * sprite frame at a given target size. Property setters change the borders and tile modes and
 * raise m_dirty, which makes GeometryCurrent refuse the cache. BuildGeometry then cuts both axes
 * with AxisFor and sends the cells through the builder's Stretch or Tiles, which pass quads to
 * Quad and AddVertex. DrawGeometry must follow a build for the same frame, since it only copies
 * the stored vertices into batches, placing and colouring them on the way. The proxy at the end
 * lets the collector reach the settings through their sprite.
 */
#include "Files/Sprite/Sprite_NineSlice.h"

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_BuiltinBind.h"
#include "Files/Code/Code_Conversion.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_JSObject.h"
#include "Files/Code/Code_RuntimeError.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TexturePage.h"
#include "Files/Graphics/Graphics_Vertex.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_VertexBatchM.h"
#include "Files/Runner/Runner_Console.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Platform/MemoryManager.h"

#include <cmath>

namespace
{

// Every settings object passes this one slot to BuildPrototype, so it has to go back to null
// through ResetPrototype when the program's objects are dropped.
ZrObjectBase* g_pNineSlicePrototype = nullptr;

// Must match the size of CNineSliceData::m_tileModes, because the index checks and copy loops
// below rely on it to stay inside that array.
constexpr int32_t kTileModeCount = 5;

// More tiles than this in one cell are not laid out: a cell drawn at an
// enormous scale would otherwise ask for unbounded geometry.
constexpr int64_t kMaxTilesPerCell = 1 << 18;

// ---- The struct's properties -------------------------------------------------------

CNineSliceData* SettingsOf(ZrObjectBase* self)
{
    // The kind is tested before the cast, as a script can apply the accessors to some other
    // object; callers treat null as "do nothing".
    return self != nullptr && self->m_kind == OBJECT_KIND_NINESLICE ? static_cast<CNineSliceData*>(self)
                                                                    : nullptr;
}

int64_t IndexOf(RValue* index)
{
    // A missing index argument counts as no index at all, so null and ARRAY_INDEX_NONE take the
    // same path.
    return index != nullptr ? index->i64 : int64_t(ARRAY_INDEX_NONE);
}

bool Plain(RValue* index)
{
    return IndexOf(index) == int64_t(ARRAY_INDEX_NONE);
}

// The settings of an access without an index; null for another object and,
// after the error, for an indexed access.
CNineSliceData* PlainAccess(ZrObjectBase* self, RValue* index)
{
    // A foreign object gives null without an error; only real settings reached with an index raise
    // one.
    CNineSliceData* s = SettingsOf(self);
    if (s != nullptr && !Plain(index))
    {
        RuntimeError("trying to index a property which is not an array");
        return nullptr;
    }
    return s;
}

// Reads of a border or the enabled flag (1 or 0).
template <typename T, T CNineSliceData::*Field>
RValue* GetField(ZrObjectBase* self, ZrObjectBase*, RValue* result, int, RValue** args)
{
    // The result is released before the checks, so a refused read does not leave the caller's
    // previous value in it. Getters find the index in args[0], while setters have the value there
    // and the index in args[1].
    RValue_Free(result);
    if (CNineSliceData* s = PlainAccess(self, args[0]))
        RValue_SetReal(result, double(s->*Field));
    return result;
}

template <int32_t CNineSliceData::*Field>
RValue* SetBorder(ZrObjectBase* self, ZrObjectBase*, RValue* result, int, RValue** args)
{
    if (CNineSliceData* s = PlainAccess(self, args[1]))
    {
        // Borders are stored without a range check. Negative widths, or borders that together
        // exceed the frame, are dealt with when BuildGeometry skips cells whose source bounds are
        // not in rising order.
        s->*Field = ValueToInt32(args[0]);
        // Raised even when the new value equals the old one, so any accepted write costs a rebuild
        // at the next draw that uses the cache.
        s->m_dirty = true;
    }
    return result;
}

RValue* SetEnabled(ZrObjectBase* self, ZrObjectBase*, RValue* result, int, RValue** args)
{
    // Drawing reads the flag; the geometry does not depend on it.
    if (CNineSliceData* s = PlainAccess(self, args[1]))
        s->m_enabled = ValueToBool(args[0]);
    return result;
}

RValue* GetTileMode(ZrObjectBase* self, ZrObjectBase*, RValue* result, int, RValue** args)
{
    RValue_Free(result);
    // Unlike the border properties this one accepts an index, so it uses SettingsOf and does its
    // own index checks rather than going through PlainAccess.
    CNineSliceData* s = SettingsOf(self);
    if (s == nullptr)
        return result;
    const int64_t index = IndexOf(args[0]);
    if (index == int64_t(ARRAY_INDEX_NONE))
    {
        // A read without an index builds a new array each time. It is a snapshot: changing its
        // elements does not reach m_tileModes, which takes new values only through the setter.
        RefDynamicArrayOfRValue* array = NewArrayObject();
        for (int32_t i = 0; i < kTileModeCount; ++i)
        {
            RValue mode;
            RValue_SetReal(&mode, double(s->m_tileModes[i]));
            array->Append(&mode);
        }
        result->arr = array;
        result->flags = 0;
        result->kind = KIND_ARRAY;
        return result;
    }
    // The comparison uses the full 64-bit index, so a huge value is rejected here before it could
    // be narrowed into the range 0 to 4.
    if (index < 0 || index >= kTileModeCount)
    {
        RuntimeError("trying to access index %d from an array with %d elements", int32_t(index),
                     kTileModeCount);
        return result;
    }
    RValue_SetReal(result, double(s->m_tileModes[index]));
    return result;
}

RValue* SetTileMode(ZrObjectBase* self, ZrObjectBase*, RValue* result, int, RValue** args)
{
    CNineSliceData* s = SettingsOf(self);
    if (s == nullptr)
        return result;
    const RValue* value = args[0];
    const int64_t index = IndexOf(args[1]);
    if (index != int64_t(ARRAY_INDEX_NONE))
    {
        if (index < 0 || index >= kTileModeCount)
        {
            RuntimeError("trying to access index %d from an array with %d elements", int32_t(index),
                         kTileModeCount);
            return result;
        }
        // An indexed write stores the value as it is; drawing takes an
        // unknown mode as blank.
        s->m_tileModes[index] = ValueToInt32(value);
        s->m_dirty = true;
        return result;
    }
    // A plain value without an index is ignored silently; only an array can replace all the modes
    // at once.
    if (RValue_Kind(value) != KIND_ARRAY || value->arr == nullptr)
        return result;
    const RefDynamicArrayOfRValue* array = value->arr;
    if (array->length > 0 && array->items == nullptr)
    {
        RuntimeError("Invalid array passed to tilemode property");
        return result;
    }
    // Both array checks come before the first write, so a rejected array leaves the old modes and
    // the dirty flag as they were. A longer array is accepted and its elements after the fifth are
    // ignored.
    if (array->length < kTileModeCount)
    {
        RuntimeError("Array passed to tilemode property is too small - should have %d elements",
                     kTileModeCount);
        return result;
    }
    for (int32_t i = 0; i < kTileModeCount; ++i)
    {
        int32_t mode = ValueToInt32(&array->items[i]);
        // Only whole-array writes are range checked. An array of 1, 2, 9, 0, 4 is stored as 1, 2,
        // 0, 0, 4, with one line in the log for the 9.
        if (mode < NINESLICE_STRETCH || mode > NINESLICE_HIDE)
        {
            g_pMainLog->Output("Invalid mode (%d) passed to tilemode property in nineslice, defaulting to "
                               "stretch mode\n",
                               mode);
            mode = NINESLICE_STRETCH;
        }
        s->m_tileModes[i] = mode;
    }
    s->m_dirty = true;
    return result;
}

// The setters that convert their value are given it made plain first
// (BuiltinPlainSetter): a struct's valueOf, or an element's, may empty the
// array given or delete the sprite, and the setter uses what it read.
template <PropertyFn Set> constexpr PropertyFn PlainValue = BuiltinPlainSetter<Set, BuiltinWant::Number>;

// Each entry is a name, its getter and its setter. SetEnabled is entered directly, while the
// setters that convert numbers go through PlainValue first.
const EngineAccessor kProperties[] = {
    {"left", GetField<int32_t, &CNineSliceData::m_left>, PlainValue<SetBorder<&CNineSliceData::m_left>>},
    {"top", GetField<int32_t, &CNineSliceData::m_top>, PlainValue<SetBorder<&CNineSliceData::m_top>>},
    {"right", GetField<int32_t, &CNineSliceData::m_right>, PlainValue<SetBorder<&CNineSliceData::m_right>>},
    {"bottom", GetField<int32_t, &CNineSliceData::m_bottom>, PlainValue<SetBorder<&CNineSliceData::m_bottom>>},
    {"enabled", GetField<bool, &CNineSliceData::m_enabled>, SetEnabled},
    {"tilemode", GetTileMode, PlainValue<SetTileMode>},
};

// ---- Geometry -------------------------------------------------------------------------

// One axis of the grid: the source bounds (frame pixels) and the target
// bounds (target pixels, before mirroring) of the three cells.
struct Axis
{
    float source[4];
    float target[4];
};

// Cuts one axis for a target of non-negative extent. With size 32, borders 8 and 8 and extent 64,
// the centre is 16 and the factor 48 / 16 = 3, giving source 0, 8, 24, 32 and target 0, 8, 56, 64.
// With extent 12 the high border is cropped to 4 and the centre vanishes: source 0, 8, 24, 28 and
// target 0, 8, 8, 12.
Axis AxisFor(int32_t low, int32_t high, int32_t size, float extent)
{
    const float l = float(low), r = float(high);
    const float centre = float(size) - l - r;
    float lowWidth, highWidth, factor;
    NineSlice_Columns(l, r, centre, extent, &lowWidth, &highWidth, &factor);
    Axis a;
    a.source[0] = 0.0f;
    a.source[1] = lowWidth;
    a.source[2] = lowWidth + centre;
    a.source[3] = a.source[2] + highWidth;
    a.target[0] = 0.0f;
    a.target[1] = lowWidth;
    a.target[2] = lowWidth + factor * centre;
    a.target[3] = a.target[2] + highWidth;
    return a;
}

// One run of tiles along an axis of a cell: where the visible part of a tile
// starts and ends inside the tile, and its source range in stored-part
// coordinates. False when nothing of the cell shows on this axis.
struct TileRun
{
    float size;    // the tile's size (the source cell)
    float clip;    // where its visible part starts
    float visible; // where it ends
    float start;   // source range, stored-part coordinates
    float end;
};

// Intersects a source cell with the stored part of the frame. For a cell from 8 to 24 with offset
// 10 and stored size 10, the size is 16 and the clip 2, so start is 0 and end 14. That passes the
// stored 10, so visible becomes 2 + 14 * 10 / 14 = 12 and end becomes 10: each tile shows only its
// pixels 2 to 12.
bool RunFor(float cellStart, float cellEnd, float offset, float stored, TileRun* run)
{
    run->size = cellEnd - cellStart;
    run->clip = offset > cellStart ? offset - cellStart : 0.0f;
    // Past this test the size exceeds the clip, which also keeps end - start above zero for the
    // division below.
    if (run->clip >= run->size)
        return false;
    const float start = cellStart + run->clip - offset;
    const float end = cellEnd - offset;
    if (start > stored)
        return false;
    run->start = start;
    if (end > stored)
    {
        run->visible = run->clip + (run->size - run->clip) * (stored - start) / (end - start);
        if (!(run->visible > run->clip))
            return false;
        run->end = stored;
    }
    else
    {
        run->visible = run->size;
        run->end = end;
    }
    return true;
}

// One tile along an axis: its extent in the target and its source range,
// cut at the cell's far edge; false when nothing of it is left.
bool PlaceTile(const TileRun& run, float base, bool flipped, float cellEnd, float* a, float* b, float* sa,
               float* sb)
{
    // A flipped tile mirrors its empty margins as well as its pixels. With size 16, clip 2 and
    // visible 12 it covers base + 4 to base + 14 instead of base + 2 to base + 12, and its source
    // range runs backwards.
    if (flipped)
    {
        *a = base + (run.size - run.visible);
        *b = base + (run.size - run.clip);
        *sa = run.end;
        *sb = run.start;
    }
    else
    {
        *a = base + run.clip;
        *b = base + run.visible;
        *sa = run.start;
        *sb = run.end;
    }
    // The last tile usually sticks out of the cell, so its source is shortened in proportion. A
    // tile from 26 to 36 showing source 0 to 10 in a cell ending at 30 keeps source 0 to 4. The
    // source must be cut before b is overwritten, since the ratio needs the old b. A tile that
    // starts beyond the edge ends up with b below a and is refused.
    if (*b > cellEnd)
    {
        *sb = *sa + (*sb - *sa) * (cellEnd - *a) / (*b - *a);
        *b = cellEnd;
    }
    return *b > *a;
}

} // namespace

// The geometry builder: the source of one frame and the vertices it adds.
struct NineSliceBuilder
{
    // A reference to the settings being rebuilt: vertices go straight into their arrays, so the
    // builder must not outlive the BuildGeometry call that made it.
    CNineSliceData& settings;
    NineSliceSource source;
    // Each is 1 or -1. Cells are laid out for a positive target size and mirrored only in Quad.
    float sx, sy;
    bool flipped;
    bool full = false; // no memory: nothing more is added

    // Takes target bounds before mirroring and texture bounds in pixels of the stored part. Adding
    // the page corner and multiplying by the texel size gives the final coordinates, so the stored
    // vertices depend on where the frame lies in its texture.
    void Quad(float xa, float ya, float xb, float yb, float ua, float va, float ub, float vb)
    {
        if (full)
            return;
        ua = (ua + source.pageX) * source.texelWidth;
        ub = (ub + source.pageX) * source.texelWidth;
        va = (va + source.pageY) * source.texelHeight;
        vb = (vb + source.pageY) * source.texelHeight;
        // Mirroring moves the positions but leaves the texture coordinates alone, which turns the
        // picture about local zero. One negative sign would also reverse the winding, hence the
        // flipped corner order.
        xa *= sx;
        xb *= sx;
        ya *= sy;
        yb *= sy;
        const float px[2] = {xa, xb}, py[2] = {ya, yb}, pu[2] = {ua, ub}, pv[2] = {va, vb};
        for (const auto& corner : NineSlice_CornerOrder(flipped))
            if (!settings.AddVertex(px[corner[0]], py[corner[1]], pu[corner[0]], pv[corner[1]]))
            {
                full = true;
                return;
            }
    }

    // Scales one cell to its target bounds, trimming target and source together where the frame
    // has no stored pixels. For source 8 to 24 on target 8 to 56 with offset 12 and stored width
    // 6, the left edge moves to 8 + 48 * 4 / 16 = 20. The source is then 0 to 12 in stored
    // coordinates, and cutting it to 6 moves the right edge to 20 + 36 * 6 / 12 = 38. The caller
    // has already skipped cells of no source size, so the divisions have a width to work with.
    void Stretch(const Axis& ax, const Axis& ay, int c, int r)
    {
        float sx0 = ax.source[c], sx1 = ax.source[c + 1], sy0 = ay.source[r], sy1 = ay.source[r + 1];
        float tx0 = ax.target[c], tx1 = ax.target[c + 1], ty0 = ay.target[r], ty1 = ay.target[r + 1];
        const float ox = source.offsetX, oy = source.offsetY;
        if (ox > sx0)
        {
            tx0 += (tx1 - tx0) * (ox - sx0) / (sx1 - sx0);
            if (tx0 >= tx1)
                return;
            sx0 = ox;
        }
        if (oy > sy0)
        {
            ty0 += (ty1 - ty0) * (oy - sy0) / (sy1 - sy0);
            if (ty0 >= ty1)
                return;
            sy0 = oy;
        }
        // From here on the source bounds count from the stored part's corner, the form that the
        // stored size and Quad both expect.
        sx0 -= ox;
        sx1 -= ox;
        sy0 -= oy;
        sy1 -= oy;
        if (sx0 > source.storedWidth || sy0 > source.storedHeight)
            return;
        if (sx1 > source.storedWidth)
        {
            tx1 = tx0 + (tx1 - tx0) * (source.storedWidth - sx0) / (sx1 - sx0);
            sx1 = source.storedWidth;
            if (!(tx1 > tx0))
                return;
        }
        if (sy1 > source.storedHeight)
        {
            ty1 = ty0 + (ty1 - ty0) * (source.storedHeight - sy0) / (sy1 - sy0);
            sy1 = source.storedHeight;
            if (!(ty1 > ty0))
                return;
        }
        Quad(tx0, ty0, tx1, ty1, sx0, sy0, sx1, sy1);
    }

    // Lays out a cell at the source's own scale, from its top left corner, cutting what passes the
    // far edges. A cell 48 wide with a 16 wide source takes ceil(48 / 16) = 3 columns, and one 50
    // wide takes 4, the last showing 2 pixels.
    void Tiles(const Axis& ax, const Axis& ay, int c, int r, int32_t mode)
    {
        const float cellLeft = ax.target[c], cellRight = ax.target[c + 1];
        const float cellTop = ay.target[r], cellBottom = ay.target[r + 1];
        const float sw = ax.source[c + 1] - ax.source[c], sh = ay.source[r + 1] - ay.source[r];
        // Any other mode that arrives here, including an unknown number from an indexed write,
        // gives a single unscaled tile.
        const bool tiled = mode == NINESLICE_REPEAT || mode == NINESLICE_MIRROR;
        const double nxReal = tiled ? std::ceil(double(cellRight - cellLeft) / double(sw)) : 1.0;
        const double nyReal = tiled ? std::ceil(double(cellBottom - cellTop) / double(sh)) : 1.0;
        // The product is formed in double so that it cannot overflow, and the negated comparison
        // also turns away NaN. A cell of 1000 by 1000 with a 1 by 1 source would need 1000000
        // tiles, above the limit of 262144, so nothing is added for it.
        if (!(nxReal * nyReal <= double(kMaxTilesPerCell)))
            return;
        const int32_t nx = int32_t(nxReal), ny = int32_t(nyReal);
        TileRun runX, runY;
        if (!RunFor(ax.source[c], ax.source[c + 1], source.offsetX, source.storedWidth, &runX) ||
            !RunFor(ay.source[r], ay.source[r + 1], source.offsetY, source.storedHeight, &runY))
            return;
        if (ny < 1)
            return;
        // Odd columns and odd rows are flipped independently, so neighbouring tiles meet at
        // matching edges; the tile at column 1, row 1 is turned on both axes.
        const bool mirror = mode == NINESLICE_MIRROR;
        // Each row's vertical extent is worked out once and shared by all its columns. A full
        // builder ends the rows here, while Quad itself ignores the remaining columns.
        for (int32_t j = 0; j < ny && !full; ++j)
        {
            float ya, yb, va, vb;
            if (!PlaceTile(runY, cellTop + float(j) * sh, mirror && (j & 1), cellBottom, &ya, &yb, &va, &vb))
                continue;
            for (int32_t k = 0; k < nx; ++k)
            {
                float xa, xb, ua, ub;
                if (PlaceTile(runX, cellLeft + float(k) * sw, mirror && (k & 1), cellRight, &xa, &xb, &ua,
                              &ub))
                    Quad(xa, ya, xb, yb, ua, va, ub, vb);
            }
        }
    }
};

// ---- CNineSliceData ---------------------------------------------------------------------

CNineSliceData::CNineSliceData() : ZrObjectBase(0, KIND_UNSET)
{
    Register();
    m_kind = OBJECT_KIND_NINESLICE;
    BuildPrototype(this, &g_pNineSlicePrototype, "NineSlice", "NineSlicePrototype", kProperties,
                   int(sizeof kProperties / sizeof kProperties[0]));
}

CNineSliceData::~CNineSliceData()
{
    // Both arrays belong to this object alone and come from MemRealloc, so they are released with
    // the matching MemFree.
    MemFree(m_positions);
    MemFree(m_uvs);
}

void CNineSliceData::ResetPrototype()
{
    // Only the pointer is dropped; the prototype object is not released here.
    g_pNineSlicePrototype = nullptr;
}

void CNineSliceData::Clear(bool keepSmallMap)
{
    // Members go first because the object no longer exists after the delete. Callers must not
    // touch it once this returns.
    ReleaseMembers(keepSmallMap, nullptr);
    delete this;
}

void CNineSliceData::ClearDeferred(bool keepSmallMap, DeferredReleaseList* list)
{
    // The same order as in Clear, but the list is handed to ReleaseMembers.
    ReleaseMembers(keepSmallMap, list);
    delete this;
}

bool CNineSliceData::AllStretch() const
{
    // An unknown stored mode also counts as not stretch, which sends the sprite to the cached
    // geometry.
    for (int32_t mode : m_tileModes)
        if (mode != NINESLICE_STRETCH)
            return false;
    return true;
}

bool CNineSliceData::AddVertex(float x, float y, float u, float v)
{
    if (m_vertexCount >= m_vertexCapacity)
    {
        // Stops the doubling at 2^28 vertices, so that neither the capacity nor the index 2 *
        // m_vertexCount leaves the range of int32_t.
        if (m_vertexCapacity >= (1 << 28))
            return false;
        const int32_t capacity = m_vertexCapacity == 0 ? 1 : m_vertexCapacity * 2;
        float* positions = static_cast<float*>(MemRealloc(m_positions, sizeof(float) * 2 * size_t(capacity)));
        if (positions == nullptr)
            return false;
        // The new block is stored before the second request. Should that one fail, the object
        // still points at the positions block it holds, and the unchanged capacity remains true
        // for both arrays.
        m_positions = positions;
        float* uvs = static_cast<float*>(MemRealloc(m_uvs, sizeof(float) * 2 * size_t(capacity)));
        if (uvs == nullptr)
            return false;
        m_uvs = uvs;
        m_vertexCapacity = capacity;
    }
    float* p = m_positions + 2 * m_vertexCount;
    float* t = m_uvs + 2 * m_vertexCount;
    p[0] = x;
    p[1] = y;
    t[0] = u;
    t[1] = v;
    ++m_vertexCount;
    return true;
}

bool CNineSliceData::GeometryCurrent(int32_t frame, const CSprite* sprite, float width, float height) const
{
    // The sprite is recognised by its index alone, so a change to its size or origin is noticed
    // only if m_dirty is raised. A NaN size never equals itself and so is never current.
    return !m_dirty && m_cacheWidth == width && m_cacheHeight == height && m_cacheFrame == frame &&
           sprite != nullptr && m_cacheSprite == sprite->m_index;
}

void CNineSliceData::BuildGeometry(int32_t frame, const CSprite* sprite, float width, float height)
{
    // The key is recorded and dirty cleared before the early returns below. A build that fails
    // therefore leaves an empty result under that key. Only the count is reset, so the arrays keep
    // their capacity for the next build.
    m_cacheWidth = width;
    m_cacheHeight = height;
    m_cacheSprite = sprite != nullptr ? sprite->m_index : 0;
    m_cacheFrame = frame;
    m_vertexCount = 0;
    m_dirty = false;
    m_originX = m_originY = 0.0f;
    NineSliceBuilder b{*this,
                       {},
                       width < 0.0f ? -1.0f : 1.0f,
                       height < 0.0f ? -1.0f : 1.0f,
                       (width < 0.0f) != (height < 0.0f)};
    if (sprite == nullptr || !NineSlice_FrameSource(sprite, frame, &b.source))
        return;
    // Sizes that are not finite would spread through every bound, and the sprite's own sizes are
    // divisors below.
    if (!std::isfinite(width) || !std::isfinite(height) || sprite->m_width < 1 || sprite->m_height < 1)
        return;
    const float w = std::fabs(width), h = std::fabs(height);
    const Axis ax = AxisFor(m_left, m_right, sprite->m_width, w);
    const Axis ay = AxisFor(m_top, m_bottom, sprite->m_height, h);
    // The origin keeps its relative place in the target: with sprite width 32, origin 16 and
    // target width -64 it becomes 64 / 32 * 16 * -1 = -32.
    m_originX = w / float(sprite->m_width) * float(sprite->m_xOrigin) * b.sx;
    m_originY = h / float(sprite->m_height) * float(sprite->m_yOrigin) * b.sy;

    // Corners stretch; the edges and the centre take their modes.
    const int32_t modes[3][3] = {
        {NINESLICE_STRETCH, m_tileModes[NINESLICE_TOP], NINESLICE_STRETCH},
        {m_tileModes[NINESLICE_LEFT], m_tileModes[NINESLICE_CENTRE], m_tileModes[NINESLICE_RIGHT]},
        {NINESLICE_STRETCH, m_tileModes[NINESLICE_BOTTOM], NINESLICE_STRETCH},
    };
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
        {
            const int32_t mode = modes[r][c];
            if (mode == NINESLICE_HIDE)
                continue;
            // Skips empty cells and those turned inside out by wide borders. Size 10 with borders
            // 8 and 8 has source bounds 0, 8, 2, 10, so the centre column from 8 to 2 is left out.
            // Stretch and Tiles divide by these widths and depend on this test.
            if (!(ax.source[c] < ax.source[c + 1]) || !(ay.source[r] < ay.source[r + 1]))
                continue;
            // The cell ends before the stored pixels begin, so there is nothing to show.
            if (b.source.offsetX > ax.source[c + 1] || b.source.offsetY > ay.source[r + 1])
                continue;
            if (mode == NINESLICE_STRETCH)
                b.Stretch(ax, ay, c, r);
            else
                b.Tiles(ax, ay, c, r, mode);
        }
}

void CNineSliceData::DrawGeometry(int32_t colour, const CSprite* sprite, bool positionIsCorner, float x,
                                  float y, float angle, float alpha) const
{
    NineSliceSource source;
    // The texture is looked up again for each draw instead of being kept with the geometry, and a
    // missing one simply draws nothing.
    if (sprite == nullptr || !NineSlice_FrameSource(sprite, m_cacheFrame, &source) || m_vertexCount < 3)
        return;
    const uint32_t packed = NineSlice_PackColour(colour, alpha);
    const NineSlicePlacement at = positionIsCorner ? NineSlice_Placement(x, y, 0.0f, 0.0f, angle)
                                                   : NineSlice_Placement(x, y, m_originX, m_originY, angle);
    // Rounded down to whole triangles so that a batch never splits one: a limit of 1000 gives
    // pieces of 999 vertices.
    const int32_t piece = (Graphics_GetMaxBatchVertices() / 3) * 3;
    const float z = GR_Depth;
    for (int32_t first = 0; first < m_vertexCount; first += piece)
    {
        const int32_t count = m_vertexCount - first < piece ? m_vertexCount - first : piece;
        auto* v = static_cast<VertexTextured*>(
            Graphics_AllocVertices(PRIMITIVE_TRIANGLE_LIST, source.texture, LAYOUT_TEXTURED, count));
        // Pieces already written stay in their batches; only the rest of the geometry is dropped.
        if (v == nullptr)
            return;
        const float* p = m_positions + 2 * first;
        const float* t = m_uvs + 2 * first;
        for (int32_t i = 0; i < count; ++i, p += 2, t += 2)
        {
            v[i].u = t[0];
            v[i].v = t[1];
            v[i].colour = packed;
            // The stored positions stay in local space, so one build serves any position, angle,
            // colour or alpha.
            v[i].x = at.X(p[0], p[1]);
            v[i].y = at.Y(p[0], p[1]);
            v[i].z = z;
        }
    }
}

// ---- The collector proxy -------------------------------------------------------------------

Sprite_GCProxy::Sprite_GCProxy(CSprite* sprite) : ZrObjectBase(0, KIND_UNSET), m_pSprite(sprite)
{
    Register();
    m_kind = OBJECT_KIND_CONTAINER;
    // Being a root makes the collector start from this object, which is how settings held only by
    // a sprite's plain pointer are reached.
    GC_AddRoot(this);
}

bool Sprite_GCProxy::Mark(uint32_t* bitmap, int32_t bitCount)
{
    if (!ZrObjectBase::Mark(bitmap, bitCount))
        return false;
    // The settings are read through the sprite on every pass, so replacing them needs no change to
    // the proxy. In return, m_pSprite has to be nulled before the sprite goes away.
    if (m_pSprite != nullptr && m_pSprite->m_pNineSlice != nullptr)
        GC_MarkObject(m_pSprite->m_pNineSlice, false);
    return true;
}

void Sprite_GCProxy::Clear(bool keepSmallMap)
{
    // Deletes only the proxy; the sprite and its settings are not released here.
    ReleaseMembers(keepSmallMap, nullptr);
    delete this;
}

void Sprite_GCProxy::ClearDeferred(bool keepSmallMap, DeferredReleaseList* list)
{
    ReleaseMembers(keepSmallMap, list);
    delete this;
}

bool Sprite_CollectorKeepsSettings()
{
    // Asked afresh on each call rather than remembered, so the answer follows the collector's
    // present state.
    return GC_GetRootContainer() != nullptr;
}
