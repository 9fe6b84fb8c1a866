// Nine-slice: the cells of a stretched draw at many target sizes (borders
// cropped when the target is narrower than them, a frame without a centre,
// mirrored targets, a stored part that starts inside the frame), the
// geometry of the tile modes (repeat, mirror, blank, hide and unknown
// values) with its cache, the "NineSlice" struct's properties and their
// errors, and the pixels of every mode drawn on Mesa (Xvfb).
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Property.h"
#include "Files/Code/Code_TestSupport.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_TestSupport.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TexturePage.h"
#include "Files/Graphics/Graphics_Vertex.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_VertexBatchM.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Sprite/Sprite_NineSlice.h"
#include "Files/Sprite/Sprite_TestSupport.h"
#include "Platform/MemoryManager.h"
#include "TestSupport/TestGoldenImage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>
#include <vector>

using namespace spritetest;
using testsupport::ErrorOf;

namespace
{

// One quad of the geometry or of a draw, in target pixels and source
// pixels (texture coordinates times the store size).
struct Quad
{
    float x0, y0, x1, y1, u0, v0, u1, v1;
};

// Six vertices a quad: normally (a,a) first and (b,b) last; in the other
// winding (a,a) is the third and (b,b) the fourth.
Quad QuadAt(const float* xy, const float* uv, bool flipped, float storeW, float storeH)
{
    const int a = flipped ? 2 : 0, b = flipped ? 3 : 5;
    return Quad{xy[2 * a],          xy[2 * a + 1],          xy[2 * b],          xy[2 * b + 1],
                uv[2 * a] * storeW, uv[2 * a + 1] * storeH, uv[2 * b] * storeW, uv[2 * b + 1] * storeH};
}

class NineSlice : public RecordedGraphics
{
protected:
    void SetUp() override
    {
        RecordedGraphics::SetUp();
        Sprite_InstallServices();
        m_scope = std::make_unique<SpriteScope>();
        GR_SetViewArea(0, 0, float(kWidth), float(kHeight), 0);
        // 64 x 32, borders 16 left and right, 8 top and bottom.
        m_sprite = SolidSprite(64, 32);
        m_settings = new CNineSliceData();
        m_settings->m_left = m_settings->m_right = 16;
        m_settings->m_top = m_settings->m_bottom = 8;
        m_settings->m_enabled = true;
        m_sprite->SetNineSliceData(m_settings);
        const TextureSlot* slot = GR_Texture_GetEntry(m_sprite->FrameEntry(0)->texture);
        m_storeW = 1.0f / slot->texelWidth;
        m_storeH = 1.0f / slot->texelHeight;
        Gl().Clear();
    }
    void TearDown() override
    {
        m_scope.reset();
        RecordedGraphics::TearDown();
    }

    // The quads of the settings' built geometry.
    std::vector<Quad> Geometry(float w, float h)
    {
        m_settings->BuildGeometry(0, m_sprite, w, h);
        std::vector<Quad> out;
        const bool flipped = (w < 0) != (h < 0);
        for (int32_t i = 0; i + 6 <= m_settings->m_vertexCount; i += 6)
            out.push_back(QuadAt(m_settings->m_positions + 2 * i, m_settings->m_uvs + 2 * i, flipped,
                                 m_storeW, m_storeH));
        return out;
    }
    // The quads of the last draws (the batch flushed).
    std::vector<Quad> Drawn(bool flipped = false)
    {
        Graphics_FlushBatch();
        std::vector<float> xy, uv;
        for (const GLRecordedDraw& d : Gl().Draws())
        {
            const auto* v = reinterpret_cast<const VertexTextured*>(d.bytes.data());
            for (int32_t i = 0; i < d.count; ++i)
            {
                xy.insert(xy.end(), {v[i].x, v[i].y});
                uv.insert(uv.end(), {v[i].u, v[i].v});
            }
        }
        Gl().Clear();
        std::vector<Quad> out;
        for (size_t i = 0; i + 6 <= xy.size() / 2; i += 6)
            out.push_back(QuadAt(&xy[2 * i], &uv[2 * i], flipped, m_storeW, m_storeH));
        return out;
    }
    // The distinct left and right edges of the quads, in order.
    static std::set<float> Columns(const std::vector<Quad>& quads)
    {
        std::set<float> out;
        for (const Quad& q : quads)
            out.insert({q.x0, q.x1});
        return out;
    }

    std::unique_ptr<SpriteScope> m_scope;
    CSprite* m_sprite = nullptr;
    CNineSliceData* m_settings = nullptr;
    float m_storeW = 0, m_storeH = 0;
};

} // namespace

TEST_F(NineSlice, StretchedCellsAtManyWidths)
{
    struct Case
    {
        float width;
        std::set<float> columns;
        float rightSourceStart, rightSourceEnd;
    };
    // Borders keep their size; a target narrower than both borders shows
    // the left one and the start of the right one; narrower than the left
    // one, only its first pixels.
    const Case cases[] = {
        {200, {0, 16, 184, 200}, 48, 64}, {64, {0, 16, 48, 64}, 48, 64}, {32, {0, 16, 32}, 48, 64},
        {24, {0, 16, 24}, 48, 56},        {10, {0, 10}, 42, 42},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.width);
        m_sprite->DrawNineSlice(-1, 0, true, 0, 0, c.width, 32, 0, 1);
        const std::vector<Quad> q = Drawn();
        ASSERT_EQ(q.size(), 9u); // every cell, empty ones too
        EXPECT_EQ(Columns(q), c.columns);
        // Row 0: left corner, top edge, right corner.
        EXPECT_FLOAT_EQ(q[2].u0, c.rightSourceStart);
        EXPECT_FLOAT_EQ(q[2].u1, c.rightSourceEnd);
        EXPECT_FLOAT_EQ(q[0].x1 - q[0].x0, std::fmin(c.width, 16));
    }
    // The centre's source stays 16-48 at any size.
    m_sprite->DrawNineSlice(-1, 0, true, 5, 7, 200, 100, 0, 1);
    const std::vector<Quad> q = Drawn();
    EXPECT_FLOAT_EQ(q[4].u0, 16);
    EXPECT_FLOAT_EQ(q[4].u1, 48);
    EXPECT_FLOAT_EQ(q[4].x0, 5 + 16);
    EXPECT_FLOAT_EQ(q[4].x1, 5 + 184);
    EXPECT_FLOAT_EQ(q[4].y0, 7 + 8);
    EXPECT_FLOAT_EQ(q[4].y1, 7 + 92);
}

TEST_F(NineSlice, AFrameWithoutACentreAndAMirroredTarget)
{
    // Borders that meet leave no centre: its factor is 0, not a division
    // by zero, and every position is a number.
    m_settings->m_left = m_settings->m_right = 32;
    m_sprite->DrawNineSlice(-1, 0, true, 0, 0, 100, 32, 0, 1);
    for (const Quad& q : Drawn())
        for (float v : {q.x0, q.x1, q.y0, q.y1, q.u0, q.u1})
            EXPECT_TRUE(std::isfinite(v));
    m_settings->m_left = m_settings->m_right = 16;
    m_settings->m_dirty = true;

    // A negative width mirrors the cells about the position (the origin
    // scaled to the target) and winds the other way.
    m_sprite->m_xOrigin = 32;
    m_sprite->DrawNineSlice(-1, 0, false, 100, 0, -200, 32, 0, 1);
    const std::vector<Quad> q = Drawn(true);
    ASSERT_EQ(q.size(), 9u);
    // The origin lands on x = 100: the left corner runs from 100 + 100 to
    // 100 + 84.
    EXPECT_FLOAT_EQ(q[0].x0, 200);
    EXPECT_FLOAT_EQ(q[0].x1, 184);
    EXPECT_FLOAT_EQ(q[0].u0, 0);
    EXPECT_FLOAT_EQ(q[8].x1, 0);
}

TEST_F(NineSlice, TheStoredPartStartsWhereTheCropOffsetSays)
{
    // The frame's pixels start 4 pixels in: the first column's source and
    // target start there too.
    TexturePageEntry* e = m_sprite->FrameEntry(0);
    e->xOffset = 4;
    e->cropWidth = 60;
    m_sprite->DrawNineSlice(-1, 0, true, 0, 0, 200, 32, 0, 1);
    std::vector<Quad> q = Drawn();
    EXPECT_FLOAT_EQ(q[0].x0, 4);
    EXPECT_FLOAT_EQ(q[0].u0, 0); // the stored part's first column
    EXPECT_FLOAT_EQ(q[0].x1, 16);
    EXPECT_FLOAT_EQ(q[0].u1, 12);
    // The same in the built geometry of the other modes.
    m_settings->m_tileModes[NINESLICE_CENTRE] = NINESLICE_BLANK;
    q = Geometry(200, 32);
    EXPECT_FLOAT_EQ(q[0].x0, 4);
    EXPECT_FLOAT_EQ(q[0].u0, 0);
}

TEST_F(NineSlice, TileModesOfTheCentre)
{
    m_settings->m_tileModes[NINESLICE_CENTRE] = NINESLICE_REPEAT;
    // A 32-pixel source cell in a 100-pixel target cell: 4 tiles a row,
    // the last cut to 4 pixels with its source cut to an eighth.
    std::vector<Quad> q = Geometry(132, 32);
    std::vector<Quad> centre;
    for (const Quad& c : q)
        if (c.y0 == 8 && c.x0 >= 16 && c.x1 <= 116 && c.x1 > c.x0)
            centre.push_back(c);
    ASSERT_EQ(centre.size(), 4u);
    EXPECT_FLOAT_EQ(centre[3].x0, 16 + 96);
    EXPECT_FLOAT_EQ(centre[3].x1, 116);
    EXPECT_FLOAT_EQ(centre[3].u0, 16);
    EXPECT_FLOAT_EQ(centre[3].u1, 20);

    // Mirror: every second tile of a row and every second row reversed.
    m_settings->m_tileModes[NINESLICE_CENTRE] = NINESLICE_MIRROR;
    q = Geometry(132, 48);
    centre.clear();
    for (const Quad& c : q)
        if (c.x0 >= 16 && c.x1 <= 116 && c.y0 >= 8 && c.y1 <= 40)
            centre.push_back(c);
    ASSERT_EQ(centre.size(), 8u); // 2 rows of 4
    EXPECT_LT(centre[0].u0, centre[0].u1);
    EXPECT_GT(centre[1].u0, centre[1].u1);
    EXPECT_LT(centre[2].u0, centre[2].u1);
    EXPECT_LT(centre[0].v0, centre[0].v1);
    EXPECT_GT(centre[4].v0, centre[4].v1);

    // Blank: one tile at the cell's top-left; hide: nothing.
    m_settings->m_tileModes[NINESLICE_CENTRE] = NINESLICE_BLANK;
    q = Geometry(200, 100);
    ASSERT_EQ(q.size(), 9u);
    EXPECT_FLOAT_EQ(q[4].x0, 16);
    EXPECT_FLOAT_EQ(q[4].x1, 48);
    EXPECT_FLOAT_EQ(q[4].y1, 24);
    m_settings->m_tileModes[NINESLICE_CENTRE] = 9; // unknown: blank
    EXPECT_EQ(Geometry(200, 100).size(), 9u);
    m_settings->m_tileModes[NINESLICE_CENTRE] = NINESLICE_HIDE;
    EXPECT_EQ(Geometry(200, 100).size(), 8u);
    m_settings->m_tileModes[NINESLICE_LEFT] = NINESLICE_HIDE;
    EXPECT_EQ(Geometry(200, 100).size(), 7u);
}

TEST_F(NineSlice, EnormousTargetsLayOutNoUnboundedTiles)
{
    m_settings->m_tileModes[NINESLICE_CENTRE] = NINESLICE_REPEAT;
    m_settings->m_left = m_settings->m_right = 31;
    m_settings->m_top = m_settings->m_bottom = 15;
    // A 2 x 2 centre repeated over a million pixels each way would be 2.5e11
    // tiles: the centre is left out, the rest drawn.
    const std::vector<Quad> q = Geometry(1e6f, 1e6f);
    EXPECT_EQ(q.size(), 8u);
    // Not a number as a size builds nothing.
    EXPECT_TRUE(Geometry(NAN, 32).empty());
}

TEST_F(NineSlice, TheGeometryIsKeptUntilTheSettingsSizeSpriteOrFrameChange)
{
    m_settings->m_tileModes[NINESLICE_CENTRE] = NINESLICE_REPEAT;
    m_sprite->DrawNineSlice(-1, 0, false, 0, 0, 100, 32, 0, 1);
    EXPECT_FALSE(m_settings->m_dirty);
    EXPECT_TRUE(m_settings->GeometryCurrent(0, m_sprite, 100, 32));
    EXPECT_FALSE(m_settings->GeometryCurrent(0, m_sprite, 100.5f, 32));
    EXPECT_FALSE(m_settings->GeometryCurrent(1, m_sprite, 100, 32));
    // Drawing at the same size keeps it: its arrays stay the same.
    const float* positions = m_settings->m_positions;
    const int32_t count = m_settings->m_vertexCount;
    m_settings->m_positions[0] = 1234.0f; // a mark the rebuild would remove
    m_sprite->DrawNineSlice(-1, 0, false, 0, 0, 100, 32, 0, 1);
    EXPECT_EQ(m_settings->m_positions, positions);
    EXPECT_EQ(m_settings->m_positions[0], 1234.0f);
    // Switching it off and on again changes nothing of the geometry.
    m_settings->m_enabled = false;
    m_settings->m_enabled = true;
    EXPECT_FALSE(m_settings->m_dirty);
    // Another size rebuilds.
    m_sprite->DrawNineSlice(-1, 0, false, 0, 0, 140, 32, 0, 1);
    EXPECT_NE(m_settings->m_positions[0], 1234.0f);
    EXPECT_NE(m_settings->m_vertexCount, count);
    // Drawn with the position, the origin scaled to the target and the
    // colour with its alpha.
    m_sprite->m_xOrigin = 32;
    Drawn();
    m_sprite->DrawNineSlice(0x112233, 0, false, 500, 0, 128, 32, 0, 0.5f);
    Graphics_FlushBatch();
    ASSERT_FALSE(Gl().Draws().empty());
    const auto* v = reinterpret_cast<const VertexTextured*>(Gl().Draws()[0].bytes.data());
    EXPECT_FLOAT_EQ(v[0].x, 500 - 64);
    EXPECT_EQ(v[0].colour, 0x7F112233u);
}

// ---- The struct's properties ----------------------------------------------------------

namespace
{

class NineSliceStruct : public NineSlice
{
protected:
    RValue* Cell(const char* name)
    {
        return m_settings->m_prototype->PeekMember(Variable_FindInstance(name));
    }
    double Read(const char* name, int index = ARRAY_INDEX_NONE)
    {
        ScopedRValue out;
        ReadValueOrProperty(&out.v, Cell(name), m_settings, index);
        return RValue_Kind(&out.v) == KIND_REAL ? out.v.real : -999;
    }
    void Write(const char* name, const RValue& value, int index = ARRAY_INDEX_NONE)
    {
        WriteValueOrProperty(Cell(name), &value, m_settings, index);
    }
    static RValue Real(double d)
    {
        RValue v;
        RValue_SetReal(&v, d);
        return v;
    }
    // An array value of the numbers (one reference, released by the caller).
    static RValue Array(std::initializer_list<double> numbers)
    {
        RValue v;
        v.arr = NewArrayObject();
        v.flags = 0;
        v.kind = KIND_ARRAY;
        for (double d : numbers)
        {
            RValue n = Real(d);
            v.arr->Append(&n);
        }
        return v;
    }
};

} // namespace

TEST_F(NineSliceStruct, BordersEnabledAndTileModes)
{
    EXPECT_STREQ(m_settings->m_className, "NineSlice");
    EXPECT_STREQ(m_settings->m_prototype->m_className, "NineSlicePrototype");
    EXPECT_EQ(m_settings->m_kind, OBJECT_KIND_NINESLICE);
    // A second object shares the prototype.
    CNineSliceData* other = new CNineSliceData();
    EXPECT_EQ(other->m_prototype, m_settings->m_prototype);

    EXPECT_EQ(Read("left"), 16);
    EXPECT_EQ(Read("bottom"), 8);
    m_settings->m_dirty = false;
    Write("top", Real(3.7));
    EXPECT_EQ(m_settings->m_top, 3);
    EXPECT_TRUE(m_settings->m_dirty);
    m_settings->m_dirty = false;
    Write("enabled", Real(0));
    EXPECT_FALSE(m_settings->m_enabled);
    EXPECT_EQ(Read("enabled"), 0);
    EXPECT_FALSE(m_settings->m_dirty); // enabled does not touch the geometry

    // The whole array: out-of-range modes become stretch with a log line.
    ClearLog();
    RValue modes = Array({0, 1, 2, 3, 9, 7});
    Write("tilemode", modes);
    RValue_Free(&modes);
    EXPECT_EQ(std::vector<int32_t>(m_settings->m_tileModes, m_settings->m_tileModes + 5),
              (std::vector<int32_t>{0, 1, 2, 3, 0}));
    EXPECT_NE(
        Log().find("Invalid mode (9) passed to tilemode property in nineslice, defaulting to stretch mode\n"),
        std::string::npos)
        << Log();
    EXPECT_TRUE(m_settings->m_dirty);
    // One element, unchecked; reads of the array and of one element.
    Write("tilemode", Real(9), 4);
    EXPECT_EQ(m_settings->m_tileModes[4], 9);
    EXPECT_EQ(Read("tilemode", 2), 2);
    ScopedRValue all;
    ReadValueOrProperty(&all.v, Cell("tilemode"), m_settings, ARRAY_INDEX_NONE);
    ASSERT_EQ(RValue_Kind(&all.v), KIND_ARRAY);
    ASSERT_EQ(all.v.arr->length, 5);
    EXPECT_EQ(all.v.arr->items[4].real, 9);
    // Not an array: ignored.
    Write("tilemode", Real(1));
    EXPECT_EQ(m_settings->m_tileModes[0], 0);
}

TEST_F(NineSliceStruct, ErrorsLeaveTheStructAsItWas)
{
    struct Case
    {
        const char* what;
        std::function<void()> run;
        std::string error;
    };
    RValue small = Array({1, 1, 1});
    RValue empty = Array({});
    const Case cases[] = {
        {"indexed border read", [&] { Read("left", 0); }, "trying to index a property which is not an array"},
        {"indexed border write", [&] { Write("right", Real(1), 0); },
         "trying to index a property which is not an array"},
        {"indexed enabled", [&] { Read("enabled", 1); }, "trying to index a property which is not an array"},
        {"tilemode read past the end", [&] { Read("tilemode", 5); },
         "trying to access index 5 from an array with 5 elements"},
        {"tilemode write before the start", [&] { Write("tilemode", Real(1), -1); },
         "trying to access index -1 from an array with 5 elements"},
        {"too small", [&] { Write("tilemode", small); },
         "Array passed to tilemode property is too small - should have 5 elements"},
        {"empty", [&] { Write("tilemode", empty); },
         "Array passed to tilemode property is too small - should have 5 elements"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const int32_t right = m_settings->m_right;
        const std::vector<int32_t> modes(m_settings->m_tileModes, m_settings->m_tileModes + 5);
        EXPECT_NE(ErrorOf(c.run).find(c.error), std::string::npos);
        EXPECT_EQ(m_settings->m_right, right);
        EXPECT_EQ(std::vector<int32_t>(m_settings->m_tileModes, m_settings->m_tileModes + 5), modes);
    }
    RValue_Free(&small);
    RValue_Free(&empty);
}

// ---- Pixels ------------------------------------------------------------------------------

namespace
{

// The 12 x 12 picture: nine 4 x 4 cells; the centre is two colours, its
// left half kC1 and its right half kC2, so tiles show their direction.
constexpr uint32_t kTL = 0xFF0000FFu, kT = 0xFF00FF00u, kTR = 0xFFFF0000u;
constexpr uint32_t kL = 0xFF00FFFFu, kC1 = 0xFFFF00FFu, kC2 = 0xFFFFFF00u, kR = 0xFF808080u;
constexpr uint32_t kBL = 0xFFFFFFFFu, kB = 0xFF0080FFu, kBR = 0xFF800080u;

uint32_t Cell(int32_t, int32_t x, int32_t y)
{
    static const uint32_t cells[3][3] = {{kTL, kT, kTR}, {kL, kC1, kR}, {kBL, kB, kBR}};
    if (x / 4 == 1 && y / 4 == 1)
        return x < 6 ? kC1 : kC2;
    return cells[y / 4][x / 4];
}

class NineSlicePixels : public SpritePixelTest
{
protected:
    void SetUp() override
    {
        SpritePixelTest::SetUp();
        m_sprite = MakeSprite(12, 12, 1, Cell);
        m_settings = new CNineSliceData();
        m_settings->m_left = m_settings->m_top = m_settings->m_right = m_settings->m_bottom = 4;
        m_settings->m_enabled = true;
        m_sprite->SetNineSliceData(m_settings);
    }
    // The corners and edges of a w x h draw at (x, y), every edge
    // stretched; the centre is the caller's.
    static void Frame(TestImage& e, int x, int y, int w, int h)
    {
        e.FillRect(x, y, 4, 4, kTL);
        e.FillRect(x + 4, y, w - 8, 4, kT);
        e.FillRect(x + w - 4, y, 4, 4, kTR);
        e.FillRect(x, y + 4, 4, h - 8, kL);
        e.FillRect(x + w - 4, y + 4, 4, h - 8, kR);
        e.FillRect(x, y + h - 4, 4, 4, kBL);
        e.FillRect(x + 4, y + h - 4, w - 8, 4, kB);
        e.FillRect(x + w - 4, y + h - 4, 4, 4, kBR);
    }
    // Centre tiles of 4 x 4 from (x, y): each "n" (normal) or "m" (mirrored).
    static void Tiles(TestImage& e, int x, int y, const char* pattern)
    {
        for (int i = 0; pattern[i] != 0; ++i)
        {
            const bool mirrored = pattern[i] == 'm';
            e.FillRect(x + 4 * i, y, 2, 4, mirrored ? kC2 : kC1);
            e.FillRect(x + 4 * i + 2, y, 2, 4, mirrored ? kC1 : kC2);
        }
    }

    CSprite* m_sprite = nullptr;
    CNineSliceData* m_settings = nullptr;
};

} // namespace

TEST_F(NineSlicePixels, EveryTileModeAtItsSize)
{
    TestImage expected(kWidth, kHeight, kBlack);
    // Stretched through draw_sprite_ext at twice the width: the centre's
    // halves become 8 pixels each.
    m_sprite->Draw(-1, 0, 2, 2, 2, 1, 0, 1);
    Frame(expected, 2, 2, 24, 12);
    expected.FillRect(6, 6, 8, 4, kC1);
    expected.FillRect(14, 6, 8, 4, kC2);
    // Repeated, mirrored, drawn once and hidden, each at 24 x 12.
    m_settings->m_tileModes[NINESLICE_CENTRE] = NINESLICE_REPEAT;
    m_sprite->DrawStretched(0, -1, 40, 2, 24, 12, 1);
    Frame(expected, 40, 2, 24, 12);
    Tiles(expected, 44, 6, "nnnn");
    m_settings->m_tileModes[NINESLICE_CENTRE] = NINESLICE_MIRROR;
    m_settings->m_dirty = true; // as a script's write marks it
    m_sprite->DrawStretched(0, -1, 80, 2, 24, 12, 1);
    Frame(expected, 80, 2, 24, 12);
    Tiles(expected, 84, 6, "nmnm");
    m_settings->m_tileModes[NINESLICE_CENTRE] = NINESLICE_BLANK;
    m_settings->m_tileModes[NINESLICE_LEFT] = NINESLICE_HIDE;
    m_settings->m_dirty = true;
    m_sprite->DrawStretched(0, -1, 2, 30, 24, 12, 1);
    Frame(expected, 2, 30, 24, 12);
    expected.FillRect(2, 34, 4, 4, kBlack); // the hidden left edge
    Tiles(expected, 6, 34, "n");
    // Narrower than both borders: the left one and the first 2 columns of
    // the right one, no centre.
    m_settings->m_tileModes[NINESLICE_LEFT] = NINESLICE_STRETCH;
    m_settings->m_tileModes[NINESLICE_CENTRE] = NINESLICE_STRETCH;
    m_sprite->DrawStretched(0, -1, 40, 30, 6, 12, 1);
    expected.FillRect(40, 30, 4, 4, kTL);
    expected.FillRect(44, 30, 2, 4, kTR);
    expected.FillRect(40, 34, 4, 4, kL);
    expected.FillRect(44, 34, 2, 4, kR);
    expected.FillRect(40, 38, 4, 4, kBL);
    expected.FillRect(44, 38, 2, 4, kBR);
    // Mirrored by a negative x scale about x = 100 (origin 0): the right
    // corner lands on the left.
    m_sprite->Draw(-1, 0, 100, 30, -2, 1, 0, 1);
    expected.FillRect(76, 30, 4, 4, kTR);
    expected.FillRect(80, 30, 16, 4, kT);
    expected.FillRect(96, 30, 4, 4, kTL);
    expected.FillRect(76, 34, 4, 4, kR);
    expected.FillRect(80, 34, 8, 4, kC2);
    expected.FillRect(88, 34, 8, 4, kC1);
    expected.FillRect(96, 34, 4, 4, kL);
    expected.FillRect(76, 38, 4, 4, kBR);
    expected.FillRect(80, 38, 16, 4, kB);
    expected.FillRect(96, 38, 4, 4, kBL);
    EXPECT_TRUE(TestImage_Matches("modes", Screen(), expected, 2));
}
