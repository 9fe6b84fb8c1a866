// The texture table and the quad writers: slot reuse, texel sizes, the
// vertices each writer makes in its edge cases (on the recording device),
// and by pixels on Mesa (Xvfb): texture pages of every kind drawn after
// their first use, and entries drawn whole, stretched, in part, general and
// tiled.
#include "Files/Graphics/Graphics_Texture.h"

#include "Files/Code/VM_TestSupport.h"
#include "Files/Graphics/Graphics_DrawColour.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_TestSupport.h"
#include "Files/Graphics/Graphics_TextureGroup.h"
#include "Files/Graphics/Graphics_TexturePage.h"
#include "Files/Graphics/Graphics_Vertex.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_VertexBatchM.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Platform/MemoryManager.h"
#include "TestSupport/TestGoldenImage.h"
#include "gamebuilder/Source.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace
{

constexpr uint32_t kWhite = 0xFFFFFFFFu;

class TextureTable : public RecordedGraphics
{
protected:
    // The vertices of the recorded draws, as layout 24.
    std::vector<VertexTextured> Vertices()
    {
        Graphics_FlushBatch();
        std::vector<VertexTextured> out;
        for (const GLRecordedDraw& d : Gl().Draws())
        {
            const auto* v = reinterpret_cast<const VertexTextured*>(d.bytes.data());
            out.insert(out.end(), v, v + d.count);
        }
        Gl().Clear();
        return out;
    }

    int32_t Pixels(int32_t w, int32_t h)
    {
        const std::vector<uint32_t> pixels(size_t(w) * size_t(h), kWhite);
        return GR_Texture_CreateFromRGBA(w, h, pixels.data(), w * h * 4);
    }
};

TexturePageEntry Entry(int16_t texture, int16_t x, int16_t y, int16_t w, int16_t h, int16_t xOffset,
                       int16_t yOffset, int16_t cropWidth, int16_t cropHeight, int16_t originalWidth,
                       int16_t originalHeight)
{
    return TexturePageEntry{x,         y,          w,          h,
                            xOffset,   yOffset,    cropWidth,  cropHeight,
                            originalWidth, originalHeight, texture};
}

} // namespace

TEST_F(TextureTable, FreedSlotsAreReusedLowestFirst)
{
    std::vector<int32_t> ids;
    for (int i = 0; i < 5; ++i)
        ids.push_back(Pixels(1, 1));
    EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, 3, 4, 5})); // 0 is the white texture
    GR_Texture_Free(3);
    GR_Texture_Free(4);
    EXPECT_FALSE(GR_Texture_Exists(3));
    EXPECT_EQ(Pixels(1, 1), 3);
    EXPECT_EQ(Pixels(1, 1), 4);
    EXPECT_EQ(Pixels(1, 1), 6);
    GR_Texture_Free(-1);
    GR_Texture_Free(99);
    // UV sizes: the used part of a rounded store; 1 for a bad id.
    g_GraphicsCaps.nonPowerOfTwo = false;
    const int32_t rounded = Pixels(100, 3);
    EXPECT_FLOAT_EQ(GR_Texture_GetUVWidth(rounded), 0.78125f);
    EXPECT_FLOAT_EQ(GR_Texture_GetUVHeight(rounded), 0.75f);
    EXPECT_FLOAT_EQ(GR_Texture_GetUVWidth(3000), 1.0f);
    // Encoded data passed where raw pixels may be: a source of its own.
    const uint8_t raw[] = {'R', 'A', 'W', ' ', 2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
    const int32_t fromData = GR_Texture_CreateFromRGBA(7, 9, raw, sizeof raw);
    EXPECT_EQ(GR_Texture_GetEntry(fromData)->width, 7);
    EXPECT_FLOAT_EQ(GR_Texture_GetEntry(fromData)->texelWidth, 0.5f);
    EXPECT_EQ(GR_Texture_GetGLTexture(fromData)->source, raw);
    // Alpha-only pixels become white with that alpha.
    const uint8_t alpha[] = {0, 128, 255, 7};
    const int32_t a8 = GR_Texture_CreateFromAlpha8(2, 2, alpha);
    const uint8_t* store = GR_Texture_GetGLTexture(a8)->pixels;
    EXPECT_EQ(store[4 * 1 + 3], 128);
    EXPECT_EQ(store[4 * 1 + 0], 255);
}

TEST_F(TextureTable, EveryWriterRefusesATextureThatIsNotThere)
{
    TexturePageEntry stray = Entry(77, 0, 0, 1, 1, 0, 0, 1, 1, 1, 1);
    EXPECT_FALSE(GR_Texture_Draw(77, 0, 0));
    EXPECT_FALSE(GR_Texture_DrawExt(-1, 0, 0, 0, 0, 0, 1, 1, 0, 1));
    EXPECT_FALSE(GR_Texture_DrawPartExt(77, 0, 0, 0, 1, 1, 0, 0, 1, 1, 0, 1));
    EXPECT_FALSE(GR_Texture_DrawGeneral(77, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 1, 1, 0, 1));
    EXPECT_FALSE(GR_Texture_DrawTiled(77, true, true, 0, 0, 0, 0, 0, 1, 1, 0, 0, 10, 10, 1));
    EXPECT_FALSE(GR_Texture_DrawTPE(nullptr, 0, 0));
    EXPECT_FALSE(GR_Texture_DrawTPE(&stray, 0, 0));
    EXPECT_FALSE(GR_Texture_DrawTPEExt(&stray, 0, 0, 0, 0, 0, 1, 1, 0, 1));
    EXPECT_FALSE(GR_Texture_DrawTPEPos(&stray, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1));
    EXPECT_FALSE(GR_Texture_DrawTPEPartExt(&stray, 0, 0, 0, 1, 1, 0, 0, 1, 1, 0, 1));
    EXPECT_FALSE(GR_Texture_DrawTPEGeneral(&stray, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 1, 1, 0, 1));
    EXPECT_FALSE(GR_Texture_DrawTPETiled(&stray, true, false, 0, 0, 0, 0, 0, 1, 1, 0, 0, 1, 1, 1));
    EXPECT_TRUE(Vertices().empty());
}

TEST_F(TextureTable, EntryWritersPlaceTheCroppedRectangle)
{
    const int32_t page = Pixels(32, 32);
    // A crop size of 0 draws 1 wide and is written back as 1.
    TexturePageEntry e = Entry(int16_t(page), 4, 8, 10, 6, 3, 2, 0, 6, 16, 16);
    EXPECT_TRUE(GR_Texture_DrawTPE(&e, 100, 200));
    EXPECT_EQ(e.cropWidth, 1);
    std::vector<VertexTextured> v = Vertices();
    ASSERT_EQ(v.size(), 6u);
    EXPECT_FLOAT_EQ(v[0].x, 103);
    EXPECT_FLOAT_EQ(v[0].y, 202);
    EXPECT_FLOAT_EQ(v[1].x, 104);
    EXPECT_FLOAT_EQ(v[2].y, 208);
    EXPECT_FLOAT_EQ(v[0].u, 4.0f / 32);
    EXPECT_FLOAT_EQ(v[2].u, 14.0f / 32);
    EXPECT_FLOAT_EQ(v[2].v, 14.0f / 32);

    // Ext: scaled about the origin; rotated about (x, y).
    TexturePageEntry bar = Entry(int16_t(page), 0, 0, 8, 4, 1, 1, 8, 4, 10, 6);
    EXPECT_TRUE(GR_Texture_DrawTPEExt(&bar, 0xFFFFFF, 1, 1, 50, 50, 2, 3, 0, 1));
    v = Vertices();
    EXPECT_FLOAT_EQ(v[0].x, 50);
    EXPECT_FLOAT_EQ(v[0].y, 50);
    EXPECT_FLOAT_EQ(v[2].x, 66);
    EXPECT_FLOAT_EQ(v[2].y, 62);
    EXPECT_TRUE(GR_Texture_DrawTPEExt(&bar, 0xFFFFFF, 1, 1, 50, 50, 1, 1, float(M_PI / 2), 1));
    v = Vertices();
    // A quarter turn: (8, 4) from the pivot goes to (4, -8).
    EXPECT_NEAR(v[2].x, 54, 1e-4);
    EXPECT_NEAR(v[2].y, 42, 1e-4);

    // A part that starts left of the cropped rectangle moves the pivot; one
    // that lies wholly right of it writes nothing.
    TexturePageEntry cut = Entry(int16_t(page), 0, 0, 10, 10, 3, 3, 10, 10, 16, 16);
    EXPECT_TRUE(GR_Texture_DrawTPEPartExt(&cut, 0xFFFFFF, 0, 0, 8, 8, 20, 20, 1, 1, 0, 1));
    v = Vertices();
    ASSERT_EQ(v.size(), 6u);
    EXPECT_FLOAT_EQ(v[0].x, 23);
    EXPECT_FLOAT_EQ(v[0].y, 23);
    EXPECT_FLOAT_EQ(v[1].x, 28);
    // The other split: top-left, top-right, bottom-left, top-right, ...
    EXPECT_FLOAT_EQ(v[2].x, 23);
    EXPECT_FLOAT_EQ(v[2].y, 28);
    EXPECT_TRUE(GR_Texture_DrawTPEPartExt(&cut, 0xFFFFFF, 13, 0, 4, 4, 0, 0, 1, 1, 0, 1));
    EXPECT_TRUE(Vertices().empty());

    // General: four colours, one per corner, under the rounded alpha.
    EXPECT_TRUE(GR_Texture_DrawTPEGeneral(&cut, 0x11, 0x22, 0x33, 0x44, 3, 3, 4, 4, 0, 0, 1, 1, 0, 0.5f));
    v = Vertices();
    ASSERT_EQ(v.size(), 6u);
    EXPECT_EQ(v[0].colour, 0x80000011u);
    EXPECT_EQ(v[1].colour, 0x80000022u);
    EXPECT_EQ(v[2].colour, 0x80000033u);
    EXPECT_EQ(v[4].colour, 0x80000044u);
    // With the corner-id option the corners are told apart.
    Draw_SetCornerIdOption(true);
    EXPECT_TRUE(GR_Texture_DrawTPEGeneral(&cut, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 3, 3, 4, 4, 0, 0, 1, 1, 0, 1));
    v = Vertices();
    EXPECT_EQ(v[0].colour, 0xFFFEFFFEu);
    EXPECT_EQ(v[1].colour, 0xFFFEFFFFu);
    EXPECT_EQ(v[2].colour, 0xFFFFFFFEu);
    EXPECT_EQ(v[4].colour, 0xFFFFFFFFu);
    Draw_SetCornerIdOption(false);
}

TEST_F(TextureTable, UnturnedQuadsOfOneTextureShareADrawUntilAStateOrTextureChanges)
{
    const int32_t page = Pixels(32, 32), other = Pixels(16, 16);
    TexturePageEntry e = Entry(int16_t(page), 4, 8, 8, 4, 1, 2, 8, 4, 10, 6);
    TexturePageEntry f = Entry(int16_t(other), 0, 0, 16, 16, 0, 0, 16, 16, 16, 16);
    // Every vertex of an unturned quad: scaled about the origin (2, 3),
    // split top-left, top-right, bottom-right, bottom-right, bottom-left,
    // top-left, at the draw depth, white under the alpha.
    GR_Depth = 0.25f;
    EXPECT_TRUE(GR_Texture_DrawTPEExt(&e, -1, 2, 3, 100, 50, 2, 0.5f, 0, 0.5f));
    std::vector<VertexTextured> v = Vertices();
    ASSERT_EQ(v.size(), 6u);
    const float l = 98, t = 49.5f, r = 114, b = 51.5f;
    const float u0 = 4.0f / 32, v0 = 8.0f / 32, u1 = 12.0f / 32, v1 = 12.0f / 32;
    const VertexTextured want[6] = {{u0, v0, 0x7FFFFFFFu, l, t, 0.25f}, {u1, v0, 0x7FFFFFFFu, r, t, 0.25f},
                                    {u1, v1, 0x7FFFFFFFu, r, b, 0.25f}, {u1, v1, 0x7FFFFFFFu, r, b, 0.25f},
                                    {u0, v1, 0x7FFFFFFFu, l, b, 0.25f}, {u0, v0, 0x7FFFFFFFu, l, t, 0.25f}};
    for (int i = 0; i < 6; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_FLOAT_EQ(v[size_t(i)].x, want[i].x);
        EXPECT_FLOAT_EQ(v[size_t(i)].y, want[i].y);
        EXPECT_FLOAT_EQ(v[size_t(i)].z, want[i].z);
        EXPECT_FLOAT_EQ(v[size_t(i)].u, want[i].u);
        EXPECT_FLOAT_EQ(v[size_t(i)].v, want[i].v);
        EXPECT_EQ(v[size_t(i)].colour, want[i].colour);
    }
    GR_Depth = 0.0f;

    // White at the same alpha after the corner-id option is switched on
    // takes the coded corners, and a colour its own; off again, plain white.
    Draw_SetCornerIdOption(true);
    EXPECT_TRUE(GR_Texture_DrawTPEExt(&e, -1, 0, 0, 0, 0, 1, 1, 0, 0.5f));
    EXPECT_TRUE(GR_Texture_DrawTPEExt(&e, 0x123456, 0, 0, 0, 0, 1, 1, 0, 1));
    Draw_SetCornerIdOption(false);
    EXPECT_TRUE(GR_Texture_DrawTPEExt(&e, -1, 0, 0, 0, 0, 1, 1, 0, 0.5f));
    v = Vertices();
    ASSERT_EQ(v.size(), 18u);
    EXPECT_EQ(v[0].colour, 0x7FFEFFFEu);
    EXPECT_EQ(v[1].colour, 0x7FFEFFFFu);
    EXPECT_EQ(v[2].colour, 0x7FFFFFFEu);
    EXPECT_EQ(v[4].colour, 0x7FFFFFFFu);
    EXPECT_EQ(v[6].colour, 0xFF123456u & 0xFFFEFFFEu);
    EXPECT_EQ(v[12].colour, 0x7FFFFFFFu);
    EXPECT_EQ(v[16].colour, 0x7FFFFFFFu);

    // Three quads of one texture are one draw; a render state requested
    // between two quads, or another texture, starts a new one.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(GR_Texture_DrawTPEExt(&e, -1, 0, 0, float(i), 0, 1, 1, 0, 1));
    Graphics_FlushBatch();
    ASSERT_EQ(Gl().Draws().size(), 1u);
    EXPECT_EQ(Gl().Draws()[0].count, 18);
    Gl().Clear();
    EXPECT_TRUE(GR_Texture_DrawTPEExt(&e, -1, 0, 0, 0, 0, 1, 1, 0, 1));
    g_RenderStateManager.SetRenderState(RS_ALPHABLENDENABLE, 0);
    EXPECT_TRUE(GR_Texture_DrawTPEExt(&e, -1, 0, 0, 0, 0, 1, 1, 0, 1));
    EXPECT_TRUE(GR_Texture_DrawTPEExt(&f, -1, 0, 0, 0, 0, 1, 1, 0, 1));
    EXPECT_TRUE(GR_Texture_DrawTPEExt(&e, -1, 0, 0, 0, 0, 1, 1, 0, 1));
    Graphics_FlushBatch();
    EXPECT_EQ(Gl().Texts({GL_ENTRY_DrawArrays, GL_ENTRY_Disable}),
              (std::vector<std::string>{"glDrawArrays(4, 0, 6)", "glDisable(3042)", "glDrawArrays(4, 0, 6)",
                                        "glDrawArrays(4, 0, 6)", "glDrawArrays(4, 0, 6)"}));
    g_RenderStateManager.SetRenderState(RS_ALPHABLENDENABLE, 1);
}

TEST_F(TextureTable, AQuadAddedToAnOpenBatchIsTheQuadThatOpensIt)
{
    // The first quad of each pair opens the batch (and, at a new alpha,
    // makes the white corners); the second is added to it. Both must be
    // the same vertices, for whole entries and Ext draws, at either alpha.
    const int32_t page = Pixels(64, 32);
    TexturePageEntry e = Entry(int16_t(page), 6, 3, 9, 5, 2, 1, 9, 5, 12, 8);
    for (const float alpha : {1.0f, 0.4f})
    {
        Draw_SetAlpha(alpha);
        for (int writer = 0; writer < 2; ++writer)
        {
            SCOPED_TRACE(testing::Message() << "alpha " << alpha << " writer " << writer);
            Graphics_FlushBatch();
            Gl().Clear();
            for (int i = 0; i < 2; ++i)
            {
                if (writer == 0)
                    EXPECT_TRUE(GR_Texture_DrawTPE(&e, 10.5f, -7.25f));
                else
                    EXPECT_TRUE(GR_Texture_DrawTPEExt(&e, 0xFFFFFF, 3, 2, 10.5f, -7.25f, 1.5f, -2, 0, alpha));
            }
            const std::vector<VertexTextured> v = Vertices();
            ASSERT_EQ(v.size(), 12u);
            for (size_t k = 0; k < 6; ++k)
            {
                EXPECT_EQ(std::memcmp(&v[k], &v[k + 6], sizeof(VertexTextured)), 0) << "vertex " << k;
                EXPECT_EQ(v[k].colour >> 24, uint32_t(alpha * 255.0f));
            }
        }
    }
    Draw_SetAlpha(1.0f);
}

TEST_F(TextureTable, TiledEntriesRepeatByTheOriginalSize)
{
    const int32_t page = Pixels(32, 32);
    GR_SetViewArea(0, 0, 100, 20, 0);
    // Crop 10 x 10 at (3, 3) in a 16 x 16 image: tiles 16 apart, 6-pixel
    // gaps between them.
    TexturePageEntry e = Entry(int16_t(page), 0, 0, 10, 10, 3, 3, 10, 10, 16, 16);
    EXPECT_TRUE(GR_Texture_DrawTPETiled(&e, true, false, 0xFFFFFF, 0, 0, 5, 7, 1, 1, 0, 0, 0, 0, 1));
    const std::vector<VertexTextured> v = Vertices();
    ASSERT_GE(v.size(), 12u);
    ASSERT_EQ(v.size() % 6, 0u);
    // Vertex order: bottom-left, top-left, top-right, ...
    EXPECT_FLOAT_EQ(v[1].y, 10);
    EXPECT_FLOAT_EQ(v[0].y, 20);
    EXPECT_FLOAT_EQ(v[6 + 1].x - v[1].x, 16);
    EXPECT_FLOAT_EQ(v[2].x - v[1].x, 10);
    // Every column sits at 5 + 3 modulo 16.
    for (size_t q = 0; q < v.size(); q += 6)
        EXPECT_FLOAT_EQ(std::fmod(v[q + 1].x - 8 + 1600, 16.0f), 0.0f) << q;
    // A negative scale mirrors each tile inside its column: the same
    // columns, the top-left corner on the right.
    EXPECT_TRUE(GR_Texture_DrawTPETiled(&e, true, false, 0xFFFFFF, 0, 0, 5, 7, -1, 1, 0, 0, 0, 0, 1));
    const std::vector<VertexTextured> mirrored = Vertices();
    ASSERT_EQ(mirrored.size(), v.size());
    for (size_t q = 0; q < mirrored.size(); q += 6)
    {
        EXPECT_FLOAT_EQ(mirrored[q + 1].x - mirrored[q + 2].x, 10) << q;
        EXPECT_FLOAT_EQ(mirrored[q + 2].x, v[q + 1].x) << q;
        EXPECT_FLOAT_EQ(mirrored[q + 1].u, v[q + 1].u) << q;
    }
    // Scales too close to 0 write nothing and fail.
    EXPECT_FALSE(GR_Texture_DrawTPETiled(&e, true, true, 0, 0, 0, 0, 0, 0.00005f, 1, 0, 0, 0, 0, 1));
    EXPECT_FALSE(GR_Texture_DrawTPETiled(&e, true, true, 0, 0, 0, 0, 0, 1, -0.00005f, 0, 0, 0, 0, 1));
    // A period of 0 (an entry without a size) has nothing to repeat by.
    TexturePageEntry flat = Entry(int16_t(page), 0, 0, 1, 1, 0, 0, 1, 1, 0, 0);
    EXPECT_FALSE(GR_Texture_DrawTPETiled(&flat, true, false, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 1));
    EXPECT_TRUE(Vertices().empty());
}

TEST_F(TextureTable, WholeTexturesTileOverTheArea)
{
    const int32_t id = Pixels(8, 4);
    // A texture narrower than 1 / scale pixels has no tile width.
    EXPECT_FALSE(GR_Texture_DrawTiled(id, true, true, 0xFFFFFF, 0, 0, 0, 0, 0.1f, 1, 0, 0, 100, 100, 1));
    // An area whose left edge lies far left: columns start from the
    // remainder of x by the tile width, brought into (-8, 0].
    EXPECT_TRUE(GR_Texture_DrawTiled(id, true, false, 0xFFFFFF, 0, 0, 21, 3, 1, 1, -1000, 0, 1030, 10, 1));
    std::vector<VertexTextured> v = Vertices();
    ASSERT_EQ(v.size() % 4, 0u);
    EXPECT_FLOAT_EQ(v[0].x, -3);
    EXPECT_FLOAT_EQ(v.back().x, 29);
    EXPECT_EQ(v.size(), 4u * 5);
    // Each tile a fan of four, the whole texture on it; rows likewise.
    EXPECT_TRUE(GR_Texture_DrawTiled(id, true, true, 0xFFFFFF, 0, 0, 0, 0, 1, 1, 0, 0, 16, 8, 1));
    v = Vertices();
    EXPECT_EQ(v.size(), 4u * 2 * 2);
    EXPECT_FLOAT_EQ(v[2].u, 1.0f);
    // Mirrored tiles keep their cells: the fan's first corner on the right.
    EXPECT_TRUE(GR_Texture_DrawTiled(id, true, false, 0xFFFFFF, 0, 0, 0, 0, -1, 1, 0, 0, 16, 4, 1));
    v = Vertices();
    ASSERT_EQ(v.size(), 4u * 2);
    EXPECT_FLOAT_EQ(v[0].x, 8);
    EXPECT_FLOAT_EQ(v[1].x, 0);
    EXPECT_FLOAT_EQ(v[4].x, 16);
    EXPECT_FLOAT_EQ(v[1].u, 1.0f);
    // Ext of a slot without a size draws it as 8 x 8 and leaves it so.
    const int32_t empty = GR_Texture_Create(0, 0, false, 0, 0);
    EXPECT_TRUE(GR_Texture_DrawExt(empty, 0xFFFFFF, 0, 0, 0, 0, 1, 1, 0, 1));
    EXPECT_EQ(GR_Texture_GetEntry(empty)->width, 8);
    EXPECT_FLOAT_EQ(GR_Texture_GetEntry(empty)->texelWidth, 0.125f);
    v = Vertices();
    EXPECT_FLOAT_EQ(v[2].x, 8);
}

namespace
{

// Pages of every kind from one image, and entries on the atlas page.
constexpr char kPixelPages[] = R"(
texture_page png "quadrants.png"
texture_page fioq "quadrants.png" format=fioq
texture_page bzip "quadrants.png" format=2zoq
texture_page raw "quadrants.png" format=raw
texture_page raw16 "quadrants.png" format=raw16
texture_page atlas "atlas.png"
texture_entry png png 0 0 16 16
texture_entry fioq fioq 0 0 16 16
texture_entry bzip bzip 0 0 16 16
texture_entry raw raw 0 0 16 16
texture_entry raw16 raw16 0 0 16 16
texture_entry yellow atlas 0 0 8 8 x_offset=2 y_offset=2 original_width=12 original_height=12
texture_entry bar atlas 8 0 16 8
texture_entry red atlas 24 0 4 4 original_width=8 original_height=8
)";

class TexturePixels : public WindowGraphics
{
protected:
    void SetUp() override
    {
        WindowGraphics::SetUp();
        Graphics_InstallChunkReaders();
        m_game = std::make_unique<vmtest::Game>(gamebuilder::ParseSource(
            kPixelPages, std::string(TALVEXION_SOURCE_DIR) + "/tests/Files/Graphics/fixtures"));
        GR_SetViewport(0, 0, kWidth, kHeight);
        GR_SetViewArea(0, 0, float(kWidth), float(kHeight), 0);
        // Point sampling: texels land on whole pixels.
        g_RenderStateManager.SetSamplerState(0, SS_MAGFILTER, 0);
        g_RenderStateManager.SetSamplerState(0, SS_MINFILTER, 0);
        Graphics_Clear(0xFF000000u, 0, 3, 1.0f);
    }
    void TearDown() override
    {
        m_game.reset();
        WindowGraphics::TearDown();
    }

    static TexturePageEntry* Named(int32_t n) { return TexturePage_TableEntry(uint32_t(n)); }

    static TestImage Screen()
    {
        const int32_t w = kWidth, h = kHeight;
        uint8_t* pixels = Graphics_ReadScreenPixels(w, h, 0, 0, &w, &h);
        TestImage image = TestImage::FromPixels(pixels, w, h);
        MemFree(pixels);
        return image;
    }

    // The quadrants image at (x, y), scaled.
    static void Quadrants(TestImage& image, int x, int y, int scale = 1)
    {
        const int h = 8 * scale;
        image.FillRect(x, y, h, h, 0xFF0000FFu);
        image.FillRect(x + h, y, h, h, 0xFF00FF00u);
        image.FillRect(x, y + h, h, h, 0xFFFF0000u);
        image.FillRect(x + h, y + h, h, h, 0xFFFFFFFFu);
    }

private:
    std::unique_ptr<vmtest::Game> m_game;
};

} // namespace

TEST_F(TexturePixels, PagesOfEveryKindBecomeTexturesAtTheirFirstUse)
{
    TestImage expected(kWidth, kHeight, 0xFF000000u);
    for (int32_t n = 0; n < 5; ++n)
    {
        GLTexture* page = GR_Texture_GetGLTexture(Named(n)->texture);
        ASSERT_NE(page, nullptr);
        EXPECT_FALSE(Texture_IsResident(page)) << n;
        EXPECT_TRUE(GR_Texture_DrawTPE(Named(n), float(4 + 20 * n), 4));
        Graphics_FlushBatch();
        EXPECT_TRUE(Texture_IsResident(page)) << n;
        Quadrants(expected, 4 + 20 * n, 4);
    }
    EXPECT_TRUE(TestImage_Matches("every-kind", Screen(), expected, 0));
    EXPECT_EQ(Log().find("occured"), std::string::npos);
    EXPECT_EQ(Log().find("FAILED"), std::string::npos);
    // Unloaded, the next use brings them back.
    GR_Texture_FlushAll();
    Graphics_Clear(0xFF000000u, 0, 3, 1.0f);
    for (int32_t n = 0; n < 5; ++n)
        GR_Texture_DrawTPE(Named(n), float(4 + 20 * n), 4);
    Graphics_FlushBatch();
    EXPECT_TRUE(TestImage_Matches("after-flush", Screen(), expected, 0));
}

TEST_F(TexturePixels, EntriesDrawWholeStretchedInPartGeneralAndTiled)
{
    TestImage expected(kWidth, kHeight, 0xFF000000u);
    constexpr uint32_t kYellow = 0xFF00FFFFu, kCyan = 0xFFFFFF00u, kMagenta = 0xFFFF00FFu, kRed = 0xFF0000FFu;
    // Whole: the crop at its offset.
    EXPECT_TRUE(GR_Texture_DrawTPE(Named(5), 10, 10));
    expected.FillRect(12, 12, 8, 8, kYellow);
    // Stretched: twice as wide, three times as high.
    EXPECT_TRUE(GR_Texture_DrawTPEExt(Named(6), 0xFFFFFF, 0, 0, 30, 10, 2, 3, 0, 1));
    expected.FillRect(30, 10, 16, 24, kCyan);
    expected.FillRect(46, 10, 16, 24, kMagenta);
    // Part: columns 4-11 of the bar.
    EXPECT_TRUE(GR_Texture_DrawTPEPartExt(Named(6), 0xFFFFFF, 4, 0, 8, 8, 70, 10, 1, 1, 0, 1));
    expected.FillRect(70, 10, 4, 8, kCyan);
    expected.FillRect(74, 10, 4, 8, kMagenta);
    // General: the yellow square under a red colour is red.
    EXPECT_TRUE(GR_Texture_DrawTPEGeneral(Named(5), 0x0000FF, 0x0000FF, 0x0000FF, 0x0000FF, 2, 2, 8, 8, 90, 10, 1,
                                          1, 0, 1));
    expected.FillRect(90, 10, 8, 8, kRed);
    // Tiled across the view: the 4 x 4 red square every 8 pixels.
    EXPECT_TRUE(GR_Texture_DrawTPETiled(Named(7), true, false, 0xFFFFFF, 0, 0, 0, 60, 1, 1, 0, 0, 0, 0, 1));
    for (int x = 0; x < kWidth; x += 8)
        expected.FillRect(x, 60, 4, 4, kRed);
    Graphics_FlushBatch();
    EXPECT_TRUE(TestImage_Matches("entries", Screen(), expected, 0));
}
