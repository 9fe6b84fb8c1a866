// Vector sprites: the data of every header version as the builder writes
// it, damaged data refused at every cut and with counts past the data,
// gradient ramps, item bitmaps of every format (palette indices past the
// palette, short pixel blocks), masks, bounds and radius, ".zrs" files given
// to sprite_add, the draw calls the renderer makes (fringes, oversized
// meshes, tiling) on the recording device, and the pixels of shapes,
// colour transforms, masks, gradients and bitmap fills on Mesa (Xvfb).
#include "Files/Code/VM_TestSupport.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_TestSupport.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TextureGroup.h"
#include "Files/Graphics/Graphics_TexturePage.h"
#include "Files/Graphics/Graphics_Vertex.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_VertexBatchM.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/Graphics_API/JPEG_Main.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Sprite/Sprite_TestSupport.h"
#include "Files/Sprite/Sprite_Vector.h"
#include "Files/Support/Support_Console.h"
#include "Platform/MemoryManager.h"
#include "TestSupport/TestFileArea.h"
#include "TestSupport/TestGoldenImage.h"
#include "gamebuilder/GameFile.h"
#include "gamebuilder/Source.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace spritetest;
using gamebuilder::VectorDef;
using gamebuilder::VectorFillDef;
using gamebuilder::VectorItemDef;
using gamebuilder::VectorMeshDef;
using gamebuilder::VectorObjectDef;

namespace
{

const std::string kImages = std::string(TALVEXION_SOURCE_DIR) + "/tests/Files/Graphics_API/fixtures/";
const std::string kSprites = std::string(TALVEXION_SOURCE_DIR) + "/tests/Files/Sprite/fixtures/";

std::vector<uint8_t> FileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A shape item of one sub-shape whose only fill is `fill`, over the
// polygon (in twentieths), with a line of colour `line` when it is not 0.
VectorItemDef Shape(int32_t id, const VectorFillDef& fill, const std::vector<float>& polygon,
                    uint32_t line = 0, float stroke = 20)
{
    VectorItemDef item;
    item.kind = 1;
    item.id = id;
    auto& sub = item.subShapes.emplace_back();
    sub.fills.push_back(fill);
    VectorMeshDef mesh;
    mesh.fillStyle = 0;
    if (line != 0)
    {
        sub.lineColours.push_back(line);
        mesh.lineStyle = 0;
    }
    gamebuilder::VectorPolygonMesh(mesh, polygon, stroke);
    sub.meshes.push_back(mesh);
    return item;
}

VectorFillDef Solid(uint32_t colour)
{
    VectorFillDef f;
    f.kind = 1;
    f.colour = colour;
    return f;
}

// A square of side s pixels from (x, y) pixels.
std::vector<float> Square(float x, float y, float s)
{
    return {x * 20, y * 20, (x + s) * 20, y * 20, (x + s) * 20, (y + s) * 20, x * 20, (y + s) * 20};
}

VectorObjectDef Object(int32_t item, int32_t depth, int32_t clip = 0)
{
    VectorObjectDef o;
    o.item = item;
    o.depth = depth;
    o.clipDepth = clip;
    return o;
}

// One frame of the objects, the timeline over (0, 0) - (w, h) pixels.
VectorDef OneFrame(std::vector<VectorItemDef> items, std::vector<VectorObjectDef> objects, float w = 20,
                   float h = 20, uint32_t version = 8)
{
    VectorDef v;
    v.version = version;
    v.items = std::move(items);
    v.bounds = {0, w * 20, 0, h * 20};
    auto& frame = v.frames.emplace_back();
    frame.bounds = v.bounds;
    frame.objects = std::move(objects);
    return v;
}

// A new sprite of the table holding the data (read as a ".zrs" file's).
CSprite* LoadVector(const VectorDef& v, int32_t xOrigin = 0, int32_t yOrigin = 0,
                    const char** error = nullptr)
{
    const std::vector<uint8_t> bytes = gamebuilder::EncodeVectorData(v);
    CSprite* sprite = Sprite_Get(Sprite_CreateEmpty());
    if (!Sprite_LoadVectorData(sprite, bytes.data(), bytes.size(), xOrigin, yOrigin, error))
        return nullptr;
    sprite->m_kind = SPRITE_KIND_VECTOR;
    return sprite;
}

// The pixel at (x, y) of a texture's CPU copy.
uint32_t TexturePixel(int32_t id, int32_t x, int32_t y)
{
    const GLTexture* t = GR_Texture_GetGLTexture(id);
    if (t == nullptr || t->pixels == nullptr)
        return 0xDEADBEEF;
    uint32_t p;
    std::memcpy(&p, t->pixels + (size_t(y) * size_t(t->width) + size_t(x)) * 4, 4);
    return p;
}

// The first n pixels of a mask (those past what it holds are not solid).
std::string MaskPixels(const SpriteMask& mask, int32_t n)
{
    std::string out(size_t(n), '\0');
    for (int32_t i = 0; i < n && i < mask.size; ++i)
        out[size_t(i)] = char(mask.pixels[i]);
    return out;
}

const SWFBitmap* BitmapItem(const CSprite* s, int32_t index)
{
    return static_cast<const SWFBitmap*>(s->m_pVectorShapes->items[index]);
}

class VectorSprites : public RecordedGraphics
{
protected:
    void SetUp() override
    {
        RecordedGraphics::SetUp();
        Sprite_InstallServices();
        m_scope = std::make_unique<SpriteScope>();
        GR_SetViewArea(0, 0, float(kWidth), float(kHeight), 0);
        g_DisplaySettings.swfAntiAlias = false;
        Gl().Clear();
    }
    void TearDown() override
    {
        g_DisplaySettings.swfAntiAlias = false;
        m_scope.reset();
        RecordedGraphics::TearDown();
    }
    // Vertices of the draws since the last call: (layout, count) per draw.
    std::vector<std::pair<int32_t, int32_t>> Draws()
    {
        Graphics_FlushBatch();
        std::vector<std::pair<int32_t, int32_t>> out;
        for (const GLRecordedDraw& d : Gl().Draws())
            out.emplace_back(d.stride, d.count);
        Gl().Clear();
        return out;
    }
    int32_t DrawnVertices()
    {
        int32_t n = 0;
        for (const auto& [layout, count] : Draws())
            n += count;
        return n;
    }

    std::unique_ptr<SpriteScope> m_scope;
};

} // namespace

TEST_F(VectorSprites, EveryHeaderVersionReadsItsOwnFields)
{
    for (uint32_t version : {4u, 5u, 6u, 7u, 8u})
    {
        SCOPED_TRACE(version);
        VectorFillDef gradient;
        gradient.kind = 2;
        gradient.pageIndex = 3;
        gradient.stops = {{0, 0xFF0000FF}, {255, 0xFFFF0000}};
        VectorDef v =
            OneFrame({Shape(7, gradient, Square(0, 0, 10), 0xFF00FF00u)}, {Object(0, 1)}, 10, 10, version);
        VectorItemDef bitmap;
        bitmap.kind = 2;
        bitmap.id = 9;
        bitmap.format = 6;
        bitmap.width = 1;
        bitmap.height = 1;
        bitmap.pageIndex = 2;
        bitmap.a = {1, 2, 3, 4};
        v.items.push_back(bitmap);
        CSprite* s = LoadVector(v);
        ASSERT_NE(s, nullptr);
        const SWFShape* shape = static_cast<const SWFShape*>(s->m_pVectorShapes->items[0]);
        const SWFMesh* mesh = shape->subShapes[0]->meshes[0];
        EXPECT_EQ(mesh->fillVertexCount, 4u);
        EXPECT_EQ(mesh->fillTriangleCount, 2u);
        EXPECT_EQ(mesh->lineTriangleCount, 8u);
        // Fill fringes from version 5, line fringes from version 6.
        EXPECT_EQ(mesh->fillFringeEdgeCount, version >= 5 ? 4u : 0u);
        EXPECT_EQ(mesh->fillFringeNormalCount, version >= 5 ? 4u : 0u);
        EXPECT_EQ(mesh->lineFringeEdgeCount, version >= 6 ? 8u : 0u);
        EXPECT_EQ(mesh->lineFringeNormalCount, version >= 6 ? 16u : 0u);
        // Texture-page entries from version 8; before it the bitmap brings
        // its pixels.
        const SWFGradient* g = static_cast<const SWFGradient*>(shape->subShapes[0]->fillStyles[0]);
        EXPECT_EQ(g->pageIndex, version >= 8 ? 3 : -1);
        EXPECT_GE(g->textureId, 0);
        const SWFBitmap* b = BitmapItem(s, 1);
        EXPECT_EQ(b->id, 9);
        EXPECT_EQ(b->pageIndex, version >= 8 ? 2 : -1);
        EXPECT_EQ(b->textureId >= 0, version < 8);
        EXPECT_EQ(s->m_frameCount, 1);
    }
}

TEST_F(VectorSprites, SharedJpegTablesArePaddedToAWord)
{
    // The header's bit 31 brings a version word; its low bits the length of
    // the tables (10 bytes, padded to 12).
    VectorDef v = OneFrame({Shape(1, Solid(0xFF0000FF), Square(0, 0, 4))}, {Object(0, 1)}, 4, 4, 6);
    v.jpegTables.assign(10, 0xAB);
    const std::vector<uint8_t> bytes = gamebuilder::EncodeVectorData(v);
    EXPECT_EQ(bytes[0], 10);
    EXPECT_EQ(bytes[3], 0x80);
    EXPECT_EQ(bytes[4], 6);
    EXPECT_EQ(bytes[8 + 12], 1); // the item count after the padded tables
    CSprite* s = LoadVector(v);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->m_pVectorShapes->items.Count(), 1);
    // Header word 0: version 4, no tables.
    v.jpegTables.clear();
    v.version = 4;
    EXPECT_EQ(gamebuilder::EncodeVectorData(v)[3], 0);
    EXPECT_NE(LoadVector(v), nullptr);
}

TEST_F(VectorSprites, DamagedDataIsRefusedWhereverItIsCut)
{
    VectorFillDef gradient;
    gradient.kind = 2;
    gradient.stops = {{0, 0xFF0000FF}, {255, 0xFFFF0000}};
    VectorDef v = OneFrame({Shape(1, gradient, Square(0, 0, 4), 0xFF00FF00u)},
                           {Object(0, 1), Object(0, 2, 3)}, 4, 4, 7);
    VectorItemDef bitmap;
    bitmap.kind = 2;
    bitmap.format = 6;
    bitmap.width = bitmap.height = 1;
    bitmap.a = {1, 2, 3, 4};
    v.items.push_back(bitmap);
    v.width = v.height = 4;
    v.masks.push_back(gamebuilder::VectorMaskRuns({"####", "#..#", "#..#", "####"}));
    const std::vector<uint8_t> bytes = gamebuilder::EncodeVectorData(v);
    // The last mask's padding may be missing; any shorter cut is refused.
    const size_t runs = v.masks[0].size(), padding = (4 - runs % 4) % 4;
    for (size_t length = 0; length + padding < bytes.size(); ++length)
    {
        // A block of its own, so that a read past it is caught by the
        // address sanitizer.
        const std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + ptrdiff_t(length));
        CSprite sprite;
        const char* error = nullptr;
        ASSERT_FALSE(Sprite_LoadVectorData(&sprite, cut.data(), cut.size(), 0, 0, &error)) << length;
        EXPECT_NE(error, nullptr);
        EXPECT_EQ(sprite.m_pVectorShapes, nullptr);
        EXPECT_EQ(sprite.m_pVectorFrames, nullptr);
    }
    CSprite whole;
    EXPECT_TRUE(Sprite_LoadVectorData(&whole, bytes.data(), bytes.size() - padding, 0, 0, nullptr));

    // Counts far past the data are refused without being believed.
    struct Patch
    {
        size_t at;
        uint32_t value;
        const char* what;
    };
    const size_t items = 8; // after the header and version words
    const size_t subShapes = items + 4 + 8 + 16;
    for (const Patch& p :
         {Patch{items, 0x7FFFFFFFu, "the items"}, Patch{items, 0xFFFFFFFFu, "the item count"},
          Patch{subShapes, 0x40000000u, "a shape's sub-shapes"}})
    {
        std::vector<uint8_t> damaged = bytes;
        std::memcpy(&damaged[p.at], &p.value, 4);
        CSprite sprite;
        const char* error = nullptr;
        EXPECT_FALSE(Sprite_LoadVectorData(&sprite, damaged.data(), damaged.size(), 0, 0, &error));
        EXPECT_STREQ(error, p.what);
    }
}

TEST_F(VectorSprites, GradientRamps)
{
    SWFGradient g;
    g.stops.Add(SWFGradientStop{0, 0xFF0000FFu});
    g.stops.Add(SWFGradientStop{255, 0xFFFF0000u});
    // At 128 both stops weigh 128 / 256: (255 x 128) / 256 of each, the
    // two halves truncated on their own (alpha 127 + 127).
    EXPECT_EQ(g.ColourAt(128), 0xFE7F007Fu);
    EXPECT_EQ(g.ColourAt(-5), 0xFF0000FFu);
    EXPECT_EQ(g.ColourAt(300), 0xFFFF0000u);
    SWFGradient none;
    EXPECT_EQ(none.ColourAt(10), 0u);
    // Before the first stop its colour; two stops of one ratio take the
    // later one's... weight 0: the earlier colour.
    SWFGradient steps;
    steps.stops.Add(SWFGradientStop{100, 0xFF00FF00u});
    steps.stops.Add(SWFGradientStop{100, 0xFFFFFFFFu});
    EXPECT_EQ(steps.ColourAt(50), 0xFF00FF00u);
    EXPECT_EQ(steps.ColourAt(100), 0xFF00FF00u);
    // Ratios are the file's numbers: stops far past 0..255 still blend
    // (halfway at 0), their distance does not overflow.
    SWFGradient wide;
    wide.stops.Add(SWFGradientStop{-2000000000, 0xFF0000FFu});
    wide.stops.Add(SWFGradientStop{2000000000, 0xFFFF0000u});
    EXPECT_EQ(wide.ColourAt(0), 0xFE7F007Fu);

    g.type = SWF_GRADIENT_LINEAR;
    g.BuildTexture();
    ASSERT_GE(g.textureId, 0);
    EXPECT_EQ(GR_Texture_GetEntry(g.textureId)->width, 256);
    EXPECT_EQ(TexturePixel(g.textureId, 0, 0), 0xFF0000FFu);
    EXPECT_EQ(TexturePixel(g.textureId, 128, 0), g.ColourAt(128));
    SWFGradient radial;
    radial.type = SWF_GRADIENT_RADIAL;
    radial.stops.Add(SWFGradientStop{0, 0xFF0000FFu});
    radial.stops.Add(SWFGradientStop{255, 0xFFFF0000u});
    radial.BuildTexture();
    ASSERT_GE(radial.textureId, 0);
    EXPECT_EQ(GR_Texture_GetEntry(radial.textureId)->width, 64);
    EXPECT_EQ(TexturePixel(radial.textureId, 31, 31), 0xFF0000FFu);
    EXPECT_EQ(TexturePixel(radial.textureId, 0, 0), 0xFFFF0000u); // 43.8 texels out
    SWFGradient other;
    other.type = 5;
    other.BuildTexture();
    EXPECT_EQ(other.textureId, -1);
}

TEST_F(VectorSprites, BitmapsOfEveryFormat)
{
    const std::vector<uint8_t> jpeg = FileBytes(kImages + "jpeg_rgb.jpg");
    const std::vector<uint8_t> png = FileBytes(kSprites + "flag.png");
    const std::vector<uint8_t> gif = FileBytes(kImages + "gif_local.gif");
    ASSERT_GT(jpeg.size(), 158u);
    // The tables of the JPEG are everything before its frame header.
    const std::vector<uint8_t> tables(jpeg.begin(), jpeg.begin() + 158), rest(jpeg.begin() + 158, jpeg.end());
    auto bitmap = [](uint32_t format, int32_t w, int32_t h, std::vector<uint8_t> a,
                     std::vector<uint8_t> b = {}, std::vector<uint8_t> c = {})
    {
        VectorItemDef item;
        item.kind = 2;
        item.id = int32_t(format);
        item.format = format;
        item.width = w;
        item.height = h;
        item.a = std::move(a);
        item.b = std::move(b);
        item.c = std::move(c);
        return item;
    };
    // Two rows of three colour indices, each row padded to four bytes; index
    // 7 lies past the two-colour palette.
    const std::vector<uint8_t> indices = {0, 1, 7, 0, 1, 0, 1, 0};
    const std::vector<uint8_t> palette = {0x11, 0x22, 0x33, 0xFF, 0x44, 0x55, 0x66, 0x80};
    std::vector<uint8_t> pixels(2 * 2 * 4, 0x7F);
    VectorDef v = OneFrame({}, {}, 4, 4, 7);
    v.jpegTables = tables;
    v.items = {bitmap(0, 0, 0, rest),
               bitmap(1, 0, 0, jpeg),
               bitmap(2, 0, 0, jpeg, gamebuilder::VectorAlphaBlock(std::vector<uint8_t>(64 * 64, 0x40))),
               bitmap(3, 0, 0, png),
               bitmap(4, 0, 0, gif),
               bitmap(5, 3, 2, indices, {}, palette),
               bitmap(8, 3, 2, indices, {}, palette),
               bitmap(6, 2, 2, pixels),
               bitmap(7, 2, 2, pixels),
               bitmap(9, 2, 2, pixels),
               bitmap(10, 2, 2, pixels),
               bitmap(6, 4, 4, pixels),                // fewer bytes than its size
               bitmap(5, 3, 3, indices, {}, palette)}; // fewer rows than its height
    CSprite* s = LoadVector(v);
    ASSERT_NE(s, nullptr);
    int w = 0, h = 0;
    uint8_t* decoded = JPEG_DecodeRGBA(jpeg.data(), jpeg.size(), &w, &h);
    ASSERT_NE(decoded, nullptr);
    uint32_t first;
    std::memcpy(&first, decoded, 4);
    MemFree(decoded);
    for (int32_t i : {0, 1, 2})
    {
        SCOPED_TRACE(i);
        const SWFBitmap* b = BitmapItem(s, i);
        ASSERT_GE(b->textureId, 0);
        EXPECT_EQ(b->width, w);
        EXPECT_EQ(b->height, h);
        EXPECT_EQ(TexturePixel(b->textureId, 0, 0) & 0xFFFFFFu, first & 0xFFFFFFu);
    }
    // The alpha plane replaces the alpha of every pixel.
    EXPECT_EQ(TexturePixel(BitmapItem(s, 2)->textureId, 0, 0) >> 24, 0x40u);
    EXPECT_EQ(BitmapItem(s, 3)->width, 16);
    EXPECT_GE(BitmapItem(s, 4)->textureId, 0);
    for (int32_t i : {5, 6})
    {
        const SWFBitmap* b = BitmapItem(s, i);
        ASSERT_GE(b->textureId, 0);
        EXPECT_EQ(TexturePixel(b->textureId, 0, 0), 0xFF332211u);
        EXPECT_EQ(TexturePixel(b->textureId, 1, 0), 0x80665544u);
        EXPECT_EQ(TexturePixel(b->textureId, 2, 0), 0u); // past the palette: transparent
        EXPECT_EQ(TexturePixel(b->textureId, 0, 1), 0x80665544u);
    }
    for (int32_t i : {7, 8, 9})
        EXPECT_EQ(TexturePixel(BitmapItem(s, i)->textureId, 1, 1), 0x7F7F7F7Fu);
    for (int32_t i : {10, 11, 12})
        EXPECT_EQ(BitmapItem(s, i)->textureId, -1) << i;
}

TEST_F(VectorSprites, BitmapFillsNameEarlierItemsOnly)
{
    VectorFillDef fill;
    fill.kind = 3;
    fill.bitmapId = 40;
    VectorItemDef early;
    early.kind = 2;
    early.id = 40;
    early.pageIndex = 0;
    VectorDef v = OneFrame({early, Shape(1, fill, Square(0, 0, 4))}, {Object(1, 1)});
    fill.bitmapId = 41;
    v.items.push_back(Shape(2, fill, Square(0, 0, 4)));
    VectorItemDef late = early;
    late.id = 41;
    v.items.push_back(late);
    CSprite* s = LoadVector(v);
    ASSERT_NE(s, nullptr);
    auto fillOf = [&](int32_t item)
    {
        return static_cast<const SWFBitmapFill*>(
            static_cast<const SWFShape*>(s->m_pVectorShapes->items[item])->subShapes[0]->fillStyles[0]);
    };
    EXPECT_EQ(fillOf(1)->bitmapIndex, 0);
    EXPECT_EQ(fillOf(2)->bitmapIndex, -1);
}

TEST_F(VectorSprites, MasksBoundsAndRadius)
{
    // With masks: the stored size, precise, masks from the runs (a run
    // that goes past the mask stops at its end).
    VectorDef v = OneFrame({Shape(1, Solid(0xFF0000FF), Square(2, 1, 6))}, {Object(0, 1)}, 8, 7);
    v.bounds = {2 * 20, 8 * 20, 1 * 20, 7 * 20};
    v.width = 4;
    v.height = 2;
    v.masks.push_back(gamebuilder::VectorMaskRuns({"#..#", "##.."}));
    v.masks.push_back({0x81, 0x7F, 0xFF}); // 2 solid, 128 empty cut to 6, then nothing more
    CSprite* s = LoadVector(v, 1, 2);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->m_width, 4);
    EXPECT_EQ(s->m_height, 2);
    EXPECT_TRUE(s->m_bPrecise);
    ASSERT_EQ(s->m_masks.Count(), 2);
    EXPECT_TRUE(s->m_bMasksUnpacked);
    EXPECT_EQ(MaskPixels(s->m_masks[0], 8), std::string("\1\0\0\1\1\1\0\0", 8));
    EXPECT_EQ(MaskPixels(s->m_masks[1], 8), std::string("\1\1\0\0\0\0\0\0", 8));
    // A mask holds its pixels up to its last solid one.
    EXPECT_EQ(s->m_masks[0].size, 6);
    EXPECT_EQ(s->m_masks[1].size, 2);
    // The box from the timeline, the given origin, the radius to the
    // farthest corner of the box: (8, 7) - (1, 2) = 8.6.
    EXPECT_EQ(s->m_bboxLeft, 2);
    EXPECT_EQ(s->m_bboxTop, 1);
    EXPECT_EQ(s->m_bboxRight, 8);
    EXPECT_EQ(s->m_bboxBottom, 7);
    EXPECT_EQ(s->m_xOrigin, 1);
    EXPECT_EQ(s->m_yOrigin, 2);
    EXPECT_EQ(s->m_boundingRadius, 8);
    EXPECT_TRUE(s->m_bTransparent);
    // Precise tests read those masks: pixel (0, 0) solid, (1, 0) empty.
    s->m_frameCount = 1;
    EXPECT_TRUE(s->CollidePoint(0, 1, 2, 0, 0, 1, 1, 0));
    EXPECT_FALSE(s->CollidePoint(0, 1, 2, 1, 0, 1, 1, 0));
    float bounds[4];
    s->GetFrameBounds(0, bounds);
    EXPECT_EQ(bounds[2], 8.0f);
    EXPECT_EQ(bounds[3], 7.0f);
    s->ComputeBoundingBox();
    EXPECT_EQ(s->m_bboxRight, 8);

    // Without masks: the size from the timeline's far corner, not precise.
    v.masks.clear();
    CSprite* plain = LoadVector(v);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->m_width, 8);
    EXPECT_EQ(plain->m_height, 7);
    EXPECT_FALSE(plain->m_bPrecise);
    EXPECT_EQ(plain->m_masks.Count(), 0);
}

TEST_F(VectorSprites, EntriesOfTheGameFileKeepTheirBoxUnlessPrecise)
{
    const std::vector<uint8_t> bytes = gamebuilder::EncodeVectorData(
        OneFrame({Shape(1, Solid(0xFF0000FF), Square(0, 0, 10))}, {Object(0, 1)}, 10, 10));
    CSprite s;
    s.m_bVectorFromFile = true;
    s.m_bPrecise = false;
    s.m_bboxLeft = 3;
    s.m_bboxRight = 4;
    s.m_xOrigin = 5;
    s.m_bboxMode = SPRITE_BBOX_MANUAL;
    ASSERT_TRUE(Sprite_LoadVectorData(&s, bytes.data(), bytes.size(), 9, 9, nullptr));
    EXPECT_EQ(s.m_bboxLeft, 3);
    EXPECT_EQ(s.m_bboxRight, 4);
    EXPECT_EQ(s.m_xOrigin, 5);
    EXPECT_EQ(s.m_bboxMode, SPRITE_BBOX_MANUAL);
    EXPECT_FALSE(s.m_bPrecise);
    s.Clear();
    EXPECT_EQ(s.m_pVectorShapes, nullptr);
    EXPECT_EQ(s.m_pVectorFrames, nullptr);
}

TEST_F(VectorSprites, SpriteAddReadsZrsFiles)
{
    TestFileArea area;
    const std::vector<uint8_t> bytes = gamebuilder::EncodeVectorData(
        OneFrame({Shape(1, Solid(0xFF0000FF), Square(0, 0, 10))}, {Object(0, 1)}, 10, 10));
    const std::string text(bytes.begin(), bytes.end());
    area.WriteBundleFile("star.zrs", text);
    area.WriteBundleFile("loud.zrs", text); // bundle names are looked up in lower case
    area.WriteBundleFile("star.zrs.png", text);
    area.WriteBundleFile("cut.zrs", text.substr(0, text.size() / 2));
    const int32_t count = Sprite_TableSize();
    const int32_t star = Sprite_Add("star.zrs", 1, false, false, false, false, 3, 4);
    ASSERT_GE(star, 0);
    const CSprite* s = Sprite_Get(star);
    EXPECT_EQ(s->m_kind, SPRITE_KIND_VECTOR);
    EXPECT_EQ(s->m_xOrigin, 3);
    EXPECT_EQ(s->m_width, 10);
    EXPECT_EQ(Sprite_Find(Sprite_GetName(star)), star);
    const CSprite* loud = Sprite_Get(Sprite_Add("LOUD.ZRS", 1, false, false, false, false, 0, 0));
    ASSERT_NE(loud, nullptr);
    EXPECT_EQ(loud->m_kind, SPRITE_KIND_VECTOR);
    // Only the last extension counts; a damaged or missing file adds nothing.
    const int32_t before = Sprite_TableSize();
    EXPECT_EQ(Sprite_Add("star.zrs.png", 1, false, false, false, false, 0, 0), -1);
    EXPECT_EQ(Sprite_Add("cut.zrs", 1, false, false, false, false, 0, 0), -1);
    EXPECT_EQ(Sprite_Add("gone.zrs", 1, false, false, false, false, 0, 0), -1);
    EXPECT_EQ(Sprite_TableSize(), before);
    EXPECT_EQ(before, count + 2);
}

// A small file may declare masks of any size (a run byte stands for up to
// 128 pixels): here a 16384 x 16384 timeline whose masks hold one solid
// pixel and two. A mask holds its pixels only up to its last solid one, so
// the load keeps less than 128 bytes for each byte of the file, and the
// precise tests read the pixels past what a mask holds as empty.
TEST_F(VectorSprites, MasksHoldOnlyWhatTheirRunsReach)
{
    TestFileArea area;
    VectorDef v = OneFrame({Shape(1, Solid(0xFF0000FF), Square(0, 0, 10))}, {Object(0, 1)}, 16384, 16384);
    v.frames.push_back(v.frames[0]);
    v.width = v.height = 16384;
    v.masks.push_back(gamebuilder::VectorMaskRuns({"#"}));
    v.masks.push_back({0x7F, 0x7F, 0x81}); // 256 empty pixels, then 2 solid
    const std::vector<uint8_t> bytes = gamebuilder::EncodeVectorData(v);
    area.WriteBundleFile("huge.zrs", std::string(bytes.begin(), bytes.end()));
    const int64_t before = MemoryManager::TotalAllocated();
    const int32_t index = Sprite_Add("huge.zrs", 1, false, false, false, false, 0, 0);
    ASSERT_GE(index, 0);
    CSprite* s = Sprite_Get(index);
    EXPECT_EQ(s->m_width, 16384);
    EXPECT_EQ(s->m_height, 16384);
    EXPECT_TRUE(s->m_bPrecise);
    EXPECT_EQ(s->MaskBytes(), 1 + 258);
    EXPECT_LT(MemoryManager::TotalAllocated() - before, int64_t(bytes.size()) * 128);
    const struct
    {
        int32_t frame, x, y;
        bool solid;
    } pixels[] = {
        {0, 0, 0, true},   {0, 1, 0, false},   {0, 16383, 16383, false},
        {1, 255, 0, false}, {1, 256, 0, true}, {1, 257, 0, true}, {1, 258, 0, false}, {1, 0, 1, false},
    };
    for (const auto& p : pixels)
        EXPECT_EQ(s->CollidePoint(p.frame, 0, 0, p.x, p.y, 1, 1, 0), p.solid) << p.frame << ": " << p.x;
}

// The masks take their bytes from a budget: a file's own
// (SWF_MASK_BYTES_PER_FILE), or what the game data file's earlier vector
// entries left. Masks that would pass it refuse the data before any mask is
// made; a sprite_add of such a file says so.
TEST_F(VectorSprites, MasksPastTheirBudgetAreRefused)
{
    VectorDef v = OneFrame({Shape(1, Solid(0xFF0000FF), Square(0, 0, 10))}, {Object(0, 1)}, 64, 64);
    v.width = v.height = 64;
    v.masks.assign(2, std::vector<uint8_t>(16, 0xFF)); // 2048 solid pixels each
    const std::vector<uint8_t> bytes = gamebuilder::EncodeVectorData(v);
    for (const int64_t given : {4095, 4096, 5000})
    {
        CSprite s;
        int64_t budget = given;
        const char* error = nullptr;
        const bool loaded =
            Sprite_LoadVectorData(&s, bytes.data(), bytes.size(), 0, 0, &error, &budget);
        EXPECT_EQ(loaded, given >= 4096) << given;
        EXPECT_EQ(s.MaskBytes(), loaded ? 4096 : 0) << given;
        EXPECT_EQ(budget, loaded ? given - 4096 : given) << given;
        if (!loaded)
        {
            EXPECT_EQ(error, SWF_ERROR_MASK_BUDGET);
            EXPECT_EQ(s.m_pVectorShapes, nullptr);
        }
    }

    // Two masks of 16384 x 16384 solid pixels from 2 MiB of runs each: twice
    // what a file may make.
    TestFileArea area;
    TErrStreamConsole console;
    tagIConsole* const mainLog = g_pMainLog;
    g_pMainLog = &console;
    v.width = v.height = 16384;
    v.masks.assign(2, std::vector<uint8_t>(size_t(1) << 21, 0xFF));
    const std::vector<uint8_t> big = gamebuilder::EncodeVectorData(v);
    area.WriteBundleFile("big.zrs", std::string(big.begin(), big.end()));
    const int32_t count = Sprite_TableSize();
    EXPECT_EQ(Sprite_Add("big.zrs", 1, false, false, false, false, 0, 0), -1);
    g_pMainLog = mainLog;
    EXPECT_EQ(Sprite_TableSize(), count);
    EXPECT_NE(std::string(console.Text())
                  .find("Vector sprite file \"big.zrs\" refused: its masks would take more than 268435456 bytes\n"),
              std::string::npos)
        << console.Text();
}

// ---- Draw calls --------------------------------------------------------------------------

TEST_F(VectorSprites, FringesAreDrawnOnlyWithAntiAliasing)
{
    CSprite* s =
        LoadVector(OneFrame({Shape(1, Solid(0xFF0000FF), Square(0, 0, 10))}, {Object(0, 1)}, 10, 10));
    ASSERT_NE(s, nullptr);
    s->Draw(-1, 0, 50, 50, 1, 1, 0, 1);
    EXPECT_EQ(DrawnVertices(), 6); // two triangles, untextured
    g_DisplaySettings.swfAntiAlias = true;
    s->Draw(-1, 0, 50, 50, 1, 1, 0, 1);
    // Four fringe edges of six vertices each come first.
    const auto draws = Draws();
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].first, LAYOUT_POSITION_COLOUR);
    EXPECT_EQ(draws[0].second, 4 * 6 + 6);
}

TEST_F(VectorSprites, MeshesPastTheScratchStoresAreSkipped)
{
    for (uint32_t points : {65536u, 65537u})
    {
        SCOPED_TRACE(points);
        VectorItemDef shape = Shape(1, Solid(0xFF0000FF), Square(0, 0, 1), 0xFF00FF00u);
        VectorMeshDef& mesh = shape.subShapes[0].meshes[0];
        mesh.fillVertices.resize(2 * points, 0.0f);
        VectorDef v = OneFrame({shape}, {Object(0, 1)});
        CSprite* s = LoadVector(v);
        ASSERT_NE(s, nullptr);
        ClearLog();
        s->Draw(-1, 0, 50, 50, 1, 1, 0, 1);
        const int32_t drawn = DrawnVertices();
        if (points == 65536u)
        {
            EXPECT_EQ(drawn, 6 + 8 * 3); // the fill and the line
            EXPECT_EQ(Log().find("too many"), std::string::npos);
        }
        else
        {
            EXPECT_EQ(drawn, 0); // the line goes with the fill
            EXPECT_NE(Log().find("SWF subshape has too many verts!!"), std::string::npos);
        }
    }
}

TEST_F(VectorSprites, TrianglesNamingMissingPointsAreLeftOut)
{
    VectorItemDef shape = Shape(1, Solid(0xFF0000FF), Square(0, 0, 4));
    shape.subShapes[0].meshes[0].fillTriangles.insert(shape.subShapes[0].meshes[0].fillTriangles.end(),
                                                      {0, 1, 900});
    CSprite* s = LoadVector(OneFrame({shape}, {Object(0, 1), Object(5, 2)}));
    ASSERT_NE(s, nullptr);
    s->Draw(-1, 0, 50, 50, 1, 1, 0, 1);
    EXPECT_EQ(DrawnVertices(), 6); // object 2 names no item
}

TEST_F(VectorSprites, TiledFramesCoverTheArea)
{
    CSprite* s =
        LoadVector(OneFrame({Shape(1, Solid(0xFF0000FF), Square(0, 0, 30))}, {Object(0, 1)}, 30, 30));
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->m_width, 30);
    // An area 100 wide with tiles 30 wide: 5 columns (from at or left of
    // the area's edge); tiled one way only, one row.
    s->DrawVectorTiled(0, true, false, -1, 7, 9, 1, 1, 0, 0, 100, 100, 1);
    EXPECT_EQ(DrawnVertices(), 5 * 6);
    s->DrawVectorTiled(0, true, true, -1, 7, 9, 1, 1, 0, 0, 100, 100, 1);
    EXPECT_EQ(DrawnVertices(), 5 * 5 * 6);
    s->DrawVectorTiled(0, true, true, -1, 7, 9, 0, 1, 0, 0, 100, 100, 1);
    EXPECT_EQ(DrawnVertices(), 0);
    // An area no screen has draws nothing rather than forever.
    s->DrawVectorTiled(0, true, true, -1, 7, 9, 1, 1, 0, 0, 1e9f, 1e9f, 1);
    EXPECT_EQ(DrawnVertices(), 0);
    // Through the sprite's tiled draw.
    s->DrawTiled(0, true, false, -1, 7, 9, 1, 1, 0, 0, 100, 100, 1);
    EXPECT_EQ(DrawnVertices(), 5 * 6);
}

TEST_F(VectorSprites, TheStatesAFrameTouchesAreRestored)
{
    CSprite* s = LoadVector(
        OneFrame({Shape(1, Solid(0xFF0000FF), Square(0, 0, 4))}, {Object(0, 1, 5), Object(0, 2)}, 4, 4));
    ASSERT_NE(s, nullptr);
    CRenderStateManager& states = g_RenderStateManager;
    states.SetSamplerState(0, SS_ADDRESSU, 1);
    const uint32_t write = states.GetRenderState(RS_COLORWRITEENABLE);
    s->Draw(-1, 0, 10, 10, 1, 1, 0, 1);
    EXPECT_EQ(states.GetSamplerState(0, SS_ADDRESSU), 1u);
    EXPECT_EQ(states.GetRenderState(RS_STENCILENABLE), 0u);
    EXPECT_EQ(states.GetRenderState(RS_COLORWRITEENABLE), write);
    // The mask was drawn twice (on and off), the object once.
    EXPECT_EQ(DrawnVertices(), 3 * 6);
}

// ---- Pixels ------------------------------------------------------------------------------

namespace
{

constexpr uint32_t kRed = 0xFF0000FFu, kBlue = 0xFFFF0000u, kGreen = 0xFF00FF00u;

class VectorPixels : public SpritePixelTest
{
protected:
    void SetUp() override
    {
        SpritePixelTest::SetUp();
        g_DisplaySettings.swfAntiAlias = false;
    }
};

} // namespace

TEST_F(VectorPixels, ShapesPlacedScaledTurnedAndColoured)
{
    TestImage expected(kWidth, kHeight, kBlack);
    CSprite* s =
        LoadVector(OneFrame({Shape(1, Solid(kRed), Square(0, 0, 10))}, {Object(0, 1)}, 10, 10), 5, 5);
    ASSERT_NE(s, nullptr);
    // The origin (5, 5) lands on the position.
    s->Draw(-1, 0, 20, 20, 1, 1, 0, 1);
    expected.FillRect(15, 15, 10, 10, kRed);
    s->Draw(-1, 0, 60, 20, 2, 1, 0, 1);
    expected.FillRect(50, 15, 20, 10, kRed);
    // A quarter turn about the position keeps a square centred on it.
    s->Draw(-1, 0, 100, 20, 1, 1, 90, 1);
    expected.FillRect(95, 15, 10, 10, kRed);
    // Blended with green: red times green is black; half alpha over black.
    s->Draw(0x00FF00, 0, 20, 50, 1, 1, 0, 1);
    s->Draw(-1, 0, 60, 50, 1, 1, 0, 0.5f);
    expected.FillRect(55, 45, 10, 10, 0xFF00007Fu);
    EXPECT_TRUE(TestImage_Matches("placed", Screen(), expected, 2));

    // The object's colour transform: multiply 128 gives floor(floor(255 x
    // 255 / 256) x 128 / 256) = 127; a negative multiply clamps at 0 and
    // the add lifts blue.
    Graphics_Clear(kBlack, 0, 3, 1.0f);
    expected = TestImage(kWidth, kHeight, kBlack);
    VectorObjectDef half = Object(0, 1);
    half.multiply = {128, 128, 128, 256};
    VectorObjectDef tinted = Object(1, 2);
    tinted.multiply = {-256, 256, 256, 256};
    tinted.add = {0, 0, 200, 0};
    VectorDef v =
        OneFrame({Shape(1, Solid(kRed), Square(0, 0, 10)), Shape(2, Solid(kRed), Square(20, 0, 10))},
                 {half, tinted}, 30, 10);
    CSprite* t = LoadVector(v);
    ASSERT_NE(t, nullptr);
    t->Draw(-1, 0, 10, 10, 1, 1, 0, 1);
    expected.FillRect(10, 10, 10, 10, 0xFF00007Fu);
    expected.FillRect(30, 10, 10, 10, 0xFFC80000u);
    EXPECT_TRUE(TestImage_Matches("colour-transform", Screen(), expected, 2));
}

TEST_F(VectorPixels, MasksClipTheObjectsUpToTheirDepth)
{
    TestImage expected(kWidth, kHeight, kBlack);
    // Items: 0 the left half (mask), 1 the whole square in red, 2 the top
    // half (mask), 3 the whole square in blue, 4 its bottom-right quarter.
    std::vector<VectorItemDef> items = {
        Shape(1, Solid(kGreen), {0, 0, 200, 0, 200, 400, 0, 400}),
        Shape(2, Solid(kRed), Square(0, 0, 20)),
        Shape(3, Solid(kGreen), {0, 0, 400, 0, 400, 200, 0, 200}),
        Shape(4, Solid(kBlue), Square(0, 0, 20)),
        Shape(5, Solid(kBlue), Square(10, 10, 10)),
    };
    // A mask of clip depth 3 over objects of depths 2, 3 and 4: the first
    // two are clipped (the quarter wholly away), the last is not.
    CSprite* one =
        LoadVector(OneFrame(items, {Object(0, 1, 3), Object(1, 2), Object(4, 3), Object(4, 4)}, 20, 20));
    ASSERT_NE(one, nullptr);
    one->Draw(-1, 0, 10, 10, 1, 1, 0, 1);
    expected.FillRect(10, 10, 10, 20, kRed);
    expected.FillRect(20, 20, 10, 10, kBlue);
    // Two nested masks: the blue square shows only where both cover (the
    // top-left quarter); the frame ends with both still active.
    CSprite* nested = LoadVector(OneFrame(items, {Object(0, 1, 9), Object(2, 2, 9), Object(3, 3)}, 20, 20));
    ASSERT_NE(nested, nullptr);
    nested->Draw(-1, 0, 50, 10, 1, 1, 0, 1);
    expected.FillRect(50, 10, 10, 10, kBlue);
    // The stencil is back as it was: an unmasked frame draws whole, and the
    // masked one clips the same again.
    CSprite* plain = LoadVector(OneFrame(items, {Object(3, 1)}, 20, 20));
    ASSERT_NE(plain, nullptr);
    plain->Draw(-1, 0, 90, 10, 1, 1, 0, 1);
    expected.FillRect(90, 10, 20, 20, kBlue);
    nested->Draw(-1, 0, 50, 50, 1, 1, 0, 1);
    expected.FillRect(50, 50, 10, 10, kBlue);
    EXPECT_TRUE(TestImage_Matches("masks", Screen(), expected, 3));
}

TEST_F(VectorPixels, GradientAndBitmapFills)
{
    // A linear gradient from red to blue across a square 64 pixels wide:
    // the gradient square (-16384 .. 16384) mapped onto it.
    VectorFillDef gradient;
    gradient.kind = 2;
    const float k = 32768.0f / (64.0f * 20.0f);
    gradient.matrix = {k, 0, -16384, 0, k, -16384};
    gradient.stops = {{0, kRed}, {255, kBlue}};
    // A bitmap fill of a 2 x 2 picture (red, green / blue, white), each
    // texel 4 pixels: repeated across a 16-pixel square, or clamped.
    VectorItemDef picture;
    picture.kind = 2;
    picture.id = 50;
    picture.format = 6;
    picture.width = picture.height = 2;
    for (uint32_t c : {kRed, kGreen, kBlue, 0xFFFFFFFFu})
        for (int i = 0; i < 4; ++i)
            picture.a.push_back(uint8_t(c >> (8 * i)));
    VectorFillDef repeat;
    repeat.kind = 3;
    repeat.bitmapId = 50;
    repeat.matrix = {1.0f / 80, 0, 0, 0, 1.0f / 80, 0}; // a texel per 4 pixels (80 twentieths)
    VectorFillDef clamp = repeat;
    clamp.addressMode = 1;
    VectorDef v = OneFrame({Shape(1, gradient, Square(0, 0, 64)), picture,
                            Shape(2, repeat, Square(70, 0, 16)), Shape(3, clamp, Square(90, 0, 16))},
                           {Object(0, 1), Object(2, 2), Object(3, 3)}, 110, 64, 7);
    CSprite* s = LoadVector(v);
    ASSERT_NE(s, nullptr);
    s->Draw(-1, 0, 0, 0, 1, 1, 0, 1);
    const TestImage shot = Screen();
    // The ramp: red at the left, blue at the right, both in the middle.
    const uint32_t left = shot.At(1, 30), right = shot.At(62, 30), middle = shot.At(32, 30);
    EXPECT_GT(left & 0xFF, 0xE0u);
    EXPECT_LT((left >> 16) & 0xFF, 0x20u);
    EXPECT_GT((right >> 16) & 0xFF, 0xE0u);
    EXPECT_LT(right & 0xFF, 0x20u);
    EXPECT_NEAR(double(middle & 0xFF), 128.0, 16.0);
    EXPECT_NEAR(double((middle >> 16) & 0xFF), 128.0, 16.0);
    // Repeat: the picture again from x = 78 (the fill's space starts at
    // the shape's own origin, 0); clamp: its last column goes on.
    TestImage actual(24, 16, kBlack), want(24, 16, kBlack);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            actual.Set(x, y, shot.At(70 + x, y));
    // 70 / 4 = 17.5 texels: the square starts in the second half of a
    // green texel column.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
        {
            const int tx = ((70 + x) / 4) % 2, ty = (y / 4) % 2;
            static const uint32_t colours[2][2] = {{kRed, kGreen}, {kBlue, 0xFFFFFFFFu}};
            want.Set(x, y, colours[ty][tx]);
        }
    EXPECT_TRUE(TestImage_Matches("repeat", actual, want, 2));
    // Clamped: 22.5 texels in, past the picture: its last column goes on.
    EXPECT_EQ(shot.At(104, 2), kGreen);
    EXPECT_EQ(shot.At(104, 14), 0xFFFFFFFFu);
}

// A vector sprite of the game file whose bitmap lies on a texture page: the
// fill reads the page entry's rectangle.
TEST_F(VectorPixels, BitmapsOnTexturePagesOfTheGameFile)
{
    Graphics_InstallChunkReaders();
    Sprite_Reset();
    vmtest::Game game(gamebuilder::ParseSource(R"(
texture_page flag "flag.png"
texture_entry blank flag 0 0 1 1
texture_entry whole flag 0 0 16 8
sprite vec kind=vector vector_format=8 layout=extended
    frame entry blank
    frame entry whole
    vector_bitmap 50 3 16 8 entry=1
    vector_shape 1 0 0 320 160
    vector_subshape
    vector_fill bitmap 50 0.05 0 0 0 0.05 0 mode=1
    vector_mesh 0 -1 0 0 320 0 320 160 0 160
    vector_timeline 0 320 0 160
    vector_frame 0 320 0 160
    vector_object 1 1
end
)",
                                               kSprites));
    CSprite* s = Sprite_Get(0);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->m_kind, SPRITE_KIND_VECTOR);
    EXPECT_EQ(s->m_vectorPageCount, 2);
    EXPECT_EQ(s->m_width, 16);
    s->Draw(-1, 0, 10, 60, 1, 1, 0, 1);
    // The flag: red 4 x 5 and green 8 x 5 from (2, 1), blue 12 x 1 below.
    TestImage expected(kWidth, kHeight, kBlack);
    expected.FillRect(12, 61, 4, 5, kRed);
    expected.FillRect(16, 61, 8, 5, kGreen);
    expected.FillRect(12, 66, 12, 1, kBlue);
    EXPECT_TRUE(TestImage_Matches("page-bitmap", Screen(), expected, 2));
}
