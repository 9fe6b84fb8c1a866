// Sprite drawing: which frame each operation draws, culling by the cull box
// with the absolute larger scale, the operations that refuse nine-slice
// sprites, the console line of a failing texture draw (on the recording
// device), and by pixels on Mesa (Xvfb): origin, scale, rotation, mirror,
// colour, alpha and tiling.
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_TestSupport.h"
#include "Files/Font/Font_Class.h"
#include "Files/Font/Font_Main.h"
#include "Files/Font/Font_Text.h"
#include "Files/Code/VM_TestSupport.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_TestSupport.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TextureGroup.h"
#include "Files/Graphics/Graphics_TexturePage.h"
#include "Files/Graphics/Graphics_Vertex.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_VertexBatchM.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Sprite/Sprite_NineSlice.h"
#include "Files/Sprite/Sprite_TestSupport.h"
#include "Platform/MemoryManager.h"
#include "TestSupport/TestGoldenImage.h"
#include "gamebuilder/Source.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using testsupport::ErrorOf;

namespace
{

const std::string kFixtures = std::string(TALVEXION_SOURCE_DIR) + "/tests/Files/Sprite/fixtures";

std::unique_ptr<vmtest::Game> LoadSprites(const std::string& source)
{
    Sprite_Reset();
    return std::make_unique<vmtest::Game>(gamebuilder::ParseSource(source, kFixtures));
}

// walk: 4 frames on the page; seq: the same with a sequence; sliced: a
// nine-slice sprite; stray: a frame whose page does not exist.
constexpr char kSprites[] = R"(
sprite walk
    frames "walk.png" 4
end
sequence frames sprite_only=1
end
sprite seq version=2
    frames "walk.png" 4
    sequence use frames
end
sprite sliced version=3
    frame "flag.png"
    nine_slice 2 2 2 2
end
texture_entry stray 9 0 0 4 4
sprite stray
    size 4 4
    frame entry stray
end
texture_page strip "walk.png"
texture_entry cut strip 4 1 8 6 x_offset=3 y_offset=2 crop_width=5 crop_height=7 original_width=12 original_height=10
texture_entry whole strip 20 0 12 8
sprite cut
    size 12 10
    origin 2 7
    frame entry cut
    frame entry whole
end
)";
constexpr int32_t kWalk = 0, kSeq = 1, kSliced = 2, kStray = 3, kCut = 4;

class SpriteDrawing : public RecordedGraphics
{
protected:
    void SetUp() override
    {
        RecordedGraphics::SetUp();
        Graphics_InstallChunkReaders();
        Sprite_InstallServices();
        m_game = LoadSprites(kSprites);
        GR_SetViewArea(0, 0, float(kWidth), float(kHeight), 0);
        Gl().Clear();
        ClearLog();
    }
    void TearDown() override
    {
        delete m_instance;
        m_game.reset();
        Sprite_Reset();
        RecordedGraphics::TearDown();
    }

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
    // The frame whose page rectangle the first vertex of the last draw
    // shows; -1 when nothing was drawn.
    int32_t DrawnFrame(int32_t sprite)
    {
        const std::vector<VertexTextured> v = Vertices();
        if (v.empty())
            return -1;
        const CSprite* s = Sprite_Get(sprite);
        for (int32_t f = 0; f < s->m_frameCount; ++f)
        {
            const TexturePageEntry* e = s->FrameEntry(f);
            const float u = float(e->x) * GR_Texture_GetEntry(e->texture)->texelWidth;
            if (v[0].u == u)
                return f;
        }
        return -2;
    }
    CInstance* Instance(int32_t sprite, float imageIndex)
    {
        delete m_instance;
        m_instance = CInstance::New(0, -1, false, 50, 50);
        m_instance->m_spriteIndex = sprite;
        m_instance->m_imageIndex = imageIndex;
        return m_instance;
    }

    std::unique_ptr<vmtest::Game> m_game;
    CInstance* m_instance = nullptr;
};

} // namespace

// A proportional sprite font: its glyphs are the frames' opaque extents
// (the 4 pixels at x 2-5 of each 8 x 8 frame of walk).
TEST_F(SpriteDrawing, ProportionalSpriteFontsTakeTheFramesExtents)
{
    const int32_t font = Font_AddSpriteExt(kWalk, "ab", true, 1);
    ASSERT_GE(font, 0);
    Text_SetFont(font);
    // Each glyph: 4 wide plus the separation 1.
    EXPECT_EQ(Text_StringWidth("ab", -1, -1), 10);
    Text_Draw("b", -1, -1, 20, 20);
    EXPECT_EQ(DrawnFrame(kWalk), 1);
    // A sprite without frames makes no font.
    EXPECT_EQ(Font_AddSpriteExt(Sprite_CreateEmpty(), "ab", true, 1), -1);
    Text_SetFont(-1);
}

TEST_F(SpriteDrawing, FramesAreFlooredWrappedOrTruncated)
{
    CSprite* walk = Sprite_Get(kWalk);
    walk->Draw(-1, 1.7f, 50, 50, 1, 1, 0, 1);
    EXPECT_EQ(DrawnFrame(kWalk), 1);
    walk->Draw(-1, 6.0f, 50, 50, 1, 1, 0, 1);
    EXPECT_EQ(DrawnFrame(kWalk), 2);
    // Image -0.5: floored to -1, the last frame; an instance's -0.5 is
    // truncated to frame 0.
    walk->Draw(-1, -0.5f, 50, 50, 1, 1, 0, 1);
    EXPECT_EQ(DrawnFrame(kWalk), 3);
    walk->DrawInstance(Instance(kWalk, -0.5f));
    EXPECT_EQ(DrawnFrame(kWalk), 0);
    // Stretched with frame -1 and no sequence: the last frame.
    walk->DrawStretched(-1, -1, 0, 0, 10, 10, 1);
    EXPECT_EQ(DrawnFrame(kWalk), 3);
    walk->DrawSimple(5, 50, 50);
    EXPECT_EQ(DrawnFrame(kWalk), 1);

    // With a sequence a negative image draws nothing, except for instances
    // (whose index is truncated and wrapped as ever).
    CSprite* seq = Sprite_Get(kSeq);
    seq->Draw(-1, -1, 50, 50, 1, 1, 0, 1);
    seq->DrawSimple(-1, 50, 50);
    seq->DrawPos(-1, -1, 0, 0, 8, 0, 8, 8, 0, 8, 1);
    seq->DrawStretched(-1, -1, 0, 0, 10, 10, 1);
    seq->DrawPart(-1, -1, 0, 0, 8, 8, 50, 50, 1, 1, 1);
    seq->DrawGeneral(-1, -1, -1, -1, -1, 0, 0, 8, 8, 50, 50, 1, 1, 0, 1);
    seq->DrawTiled(-1, true, true, -1, 0, 0, 1, 1, 0, 0, 0, 0, 1);
    EXPECT_TRUE(Vertices().empty());
    seq->DrawInstance(Instance(kSeq, -1.0f));
    EXPECT_EQ(DrawnFrame(kSeq), 3);

    // Stretched to no width, or a negative one: nothing.
    walk->DrawStretched(0, -1, 0, 0, 0, 10, 1);
    walk->DrawStretched(0, -1, 0, 0, -5, 10, 1);
    EXPECT_TRUE(Vertices().empty());
    EXPECT_EQ(Log().find("Error attempting"), std::string::npos) << Log();
}

TEST_F(SpriteDrawing, CullingUsesTheAbsoluteLargerScale)
{
    CSprite* walk = Sprite_Get(kWalk);
    walk->m_boundingRadius = 20;
    GR_UpdateCullBounds();
    const float left = g_GraphicsState.cullBoxLeft;
    struct Case
    {
        float xscale, yscale;
        bool drawn;
    };
    for (const Case& c : {Case{1, 1, false}, Case{2, 1, true}, Case{-2, 1, true}, Case{1, -2, true}})
    {
        walk->Draw(-1, 0, left - 25, 100, c.xscale, c.yscale, 0, 1);
        EXPECT_EQ(!Vertices().empty(), c.drawn) << c.xscale << " " << c.yscale;
    }
    // Simple draws test the unscaled radius.
    walk->DrawSimple(0, left - 25, 100);
    EXPECT_TRUE(Vertices().empty());
    walk->DrawSimple(0, left - 15, 100);
    EXPECT_FALSE(Vertices().empty());
    // While the no-culling flag is set nothing is culled.
    g_GraphicsState.noCulling = true;
    walk->Draw(-1, 0, left - 1000, 100, 1, 1, 0, 1);
    EXPECT_FALSE(Vertices().empty());
    g_GraphicsState.noCulling = false;

    // The general draw: both scales negative, the radius from the absolute
    // larger one (3), not from the larger one (-1). The part's centre lies
    // 10 left of the box.
    walk->DrawGeneral(0, -1, -1, -1, -1, 0, 0, 8, 8, left - 6, 100, -1, -3, 0, 1);
    EXPECT_FALSE(Vertices().empty());
    walk->DrawGeneral(0, -1, -1, -1, -1, 0, 0, 8, 8, left - 6, 100, -1, -1, 0, 1);
    EXPECT_TRUE(Vertices().empty());
}

// A draw into a batch already open for the page takes the short way; the
// first draw of a batch (and any coloured, turned or faded one) the general
// way. Both write the same quad.
TEST_F(SpriteDrawing, TheShortWayIntoAnOpenBatchWritesTheQuadOfTheGeneralWay)
{
    CSprite* walk = Sprite_Get(kWalk);
    walk->m_xOrigin = 3;
    walk->m_yOrigin = 5;
    struct Case
    {
        int32_t colour;
        float image, x, y, xscale, yscale, angle, alpha;
    };
    const Case cases[] = {{-1, 0, 100, 50, 1, 1, 0, 1},         {-1, 2, 10.5f, 20.25f, 2, 3, 0, 1},
                          {-1, 1, 300, 200, -1.5f, 0.5f, 0, 1}, {0xFFFFFF, 3, 40, 40, 1, -1, 0, 1},
                          {0x00FF00, 0, 100, 50, 1, 1, 0, 1},   {-1, 0, 100, 50, 1, 1, 30, 1},
                          {-1, 0, 100, 50, 1, 1, 0, 0.5f},      {-1, 5, 100, 50, 1, 1, 0.00001f, 1}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.image);
        // The batch is closed, so the first quad goes the general way.
        Graphics_FlushBatch();
        Gl().Clear();
        walk->Draw(c.colour, c.image, c.x, c.y, c.xscale, c.yscale, c.angle, c.alpha);
        walk->Draw(c.colour, c.image, c.x, c.y, c.xscale, c.yscale, c.angle, c.alpha);
        const std::vector<VertexTextured> v = Vertices();
        ASSERT_EQ(v.size(), 12u);
        EXPECT_EQ(memcmp(v.data(), v.data() + 6, 6 * sizeof(VertexTextured)), 0);
    }
}

// The same for a trimmed frame whose page rectangle is scaled (8 x 6 on the
// page drawn as 5 x 7) and an untrimmed one, with origins on either side of
// the offsets, mirrors, fractions and a negative zero: the vertices of the
// short way are those of the general way, byte for byte.
TEST_F(SpriteDrawing, TheShortWayWritesTheGeneralWaysQuadForTrimmedAndScaledFrames)
{
    CSprite* cut = Sprite_Get(kCut);
    struct Case
    {
        int32_t xOrigin, yOrigin, colour;
        float image, x, y, xscale, yscale, alpha;
    };
    const Case cases[] = {
        {2, 7, -1, 0, 100, 50, 1, 1, 1},
        {2, 7, -1, 1, 100, 50, 1, 1, 1},
        {3, 2, -1, 0, -0.0f, -0.0f, 1, 1, 1},
        {3, 2, -1, 0, 0.0f, 0.0f, -1, -1, 1},
        {0, 0, -1, 0, 10.5f, 20.25f, 2.5f, 0.75f, 1},
        {-4, 9, -1, 0, 300.125f, 200.5f, -1.5f, 3, 1},
        {12, 10, -1, 1, 33.3f, 44.4f, -0.1f, -7, 1},
        {2, 7, 0xFFFFFF, 0, 100, 50, 1, 1, 1},
        {2, 7, 0x336699, 0, 100, 50, 1, 1, 1},
        {2, 7, -1, 0, 100, 50, 1, 1, 0.25f},
        {2, 7, -1, 0.999f, 1e6f, -1e6f, 1e-3f, 1e3f, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.xOrigin << " " << c.yOrigin << " " << c.x << " " << c.xscale);
        cut->m_xOrigin = c.xOrigin;
        cut->m_yOrigin = c.yOrigin;
        g_GraphicsState.noCulling = true;
        Graphics_FlushBatch();
        Gl().Clear();
        cut->Draw(c.colour, c.image, c.x, c.y, c.xscale, c.yscale, 0, c.alpha);
        cut->Draw(c.colour, c.image, c.x, c.y, c.xscale, c.yscale, 0, c.alpha);
        const std::vector<VertexTextured> v = Vertices();
        ASSERT_EQ(v.size(), 12u);
        EXPECT_EQ(memcmp(v.data(), v.data() + 6, 6 * sizeof(VertexTextured)), 0);
    }
    g_GraphicsState.noCulling = false;
    // The general way itself: the trimmed frame at (100, 50) with origin
    // (2, 7) spans x 101-106, y 45-52 and shows its page rectangle.
    cut->m_xOrigin = 2;
    cut->m_yOrigin = 7;
    cut->Draw(-1, 0, 100, 50, 1, 1, 0, 1);
    const std::vector<VertexTextured> v = Vertices();
    ASSERT_EQ(v.size(), 6u);
    const TextureSlot* page = GR_Texture_GetEntry(cut->FrameEntry(0)->texture);
    EXPECT_EQ(v[0].x, 101.0f);
    EXPECT_EQ(v[0].y, 45.0f);
    EXPECT_EQ(v[2].x, 106.0f);
    EXPECT_EQ(v[2].y, 52.0f);
    EXPECT_EQ(v[0].u, 4.0f * page->texelWidth);
    EXPECT_EQ(v[2].v, 7.0f * page->texelHeight);
}

// Culling in the short way (a batch open for the page): a sprite whose
// test radius just reaches the cull box on any side is drawn, one a little
// farther is not, as in the whole way.
TEST_F(SpriteDrawing, TheShortWayCullsAtTheBoxEdgesAsTheWholeWay)
{
    CSprite* cut = Sprite_Get(kCut);
    cut->m_boundingRadius = 20;
    GR_UpdateCullBounds();
    const GraphicsState& g = g_GraphicsState;
    const float midX = (g.cullBoxLeft + g.cullBoxRight) / 2, midY = (g.cullBoxTop + g.cullBoxBottom) / 2;
    struct Case
    {
        float x, y, xscale;
    };
    for (float past : {0.0f, 0.5f})
    {
        for (float scale : {1.0f, -2.0f})
        {
            const float r = 20 * std::fabs(scale) + past;
            for (const Case& c :
                 {Case{g.cullBoxLeft - r, midY, scale}, Case{g.cullBoxRight + r, midY, scale},
                  Case{midX, g.cullBoxTop - r, scale}, Case{midX, g.cullBoxBottom + r, scale}})
            {
                SCOPED_TRACE(testing::Message() << c.x << " " << c.y << " " << c.xscale);
                for (bool open : {false, true})
                {
                    // A quad of the page first opens the batch for the short way.
                    if (open)
                        cut->Draw(-1, 0, midX, midY, 1, 1, 0, 1);
                    cut->Draw(-1, 0, c.x, c.y, c.xscale, 1, 0, 1);
                    EXPECT_EQ(Vertices().size(), (open ? 6u : 0u) + (past == 0.0f ? 6u : 0u)) << open;
                }
            }
        }
    }
}

TEST_F(SpriteDrawing, AnActive3DCameraKeepsCulledSpritesDrawnInVersion2Games)
{
    CSprite* walk = Sprite_Get(kWalk);
    walk->m_boundingRadius = 4;
    GR_UpdateCullBounds();
    const float left = g_GraphicsState.cullBoxLeft;
    CCamera* camera = g_CameraManager.CreateCamera();
    ASSERT_NE(camera, nullptr);
    Matrix4x4 perspective;
    perspective.SetPerspective(1.0f, -0.75f, 1.0f, 32000.0f);
    struct Case
    {
        bool version2, active, threeD, drawn;
    };
    for (const Case& c : {Case{true, true, true, true}, Case{true, true, false, false},
                          Case{true, false, true, false}, Case{false, true, true, false}})
    {
        g_GameFile.version2Mode = c.version2;
        Matrix4x4 projection;
        if (c.threeD)
            projection = perspective;
        else
            projection.SetOrthographic(640.0f, 480.0f, 1.0f, 32000.0f);
        camera->SetProjMatrix(projection);
        ASSERT_EQ(camera->Is2D(), !c.threeD);
        g_CameraManager.SetActiveCamera(c.active ? camera->GetID() : -1);
        // Far outside the cull box, and the draw that tests the part's centre.
        walk->Draw(-1, 0, left - 500, 100, 1, 1, 0, 1);
        walk->DrawGeneral(0, -1, -1, -1, -1, 0, 0, 8, 8, left - 500, 100, 1, 1, 0, 1);
        EXPECT_EQ(Vertices().size(), c.drawn ? 12u : 0u)
            << "version 2 " << c.version2 << ", active " << c.active << ", 3D " << c.threeD;
    }
    g_CameraManager.SetActiveCamera(-1);
    g_GameFile.version2Mode = true;
}

TEST_F(SpriteDrawing, NineSliceSpritesRefusePartGeneralPosAndTiled)
{
    CSprite* sliced = Sprite_Get(kSliced);
    const std::string refusal =
        "This function can't be used to draw sprites that have nine-slice drawing enabled";
    EXPECT_NE(ErrorOf([&] { sliced->DrawPart(0, -1, 0, 0, 4, 4, 50, 50, 1, 1, 1); }).find(refusal),
              std::string::npos);
    EXPECT_NE(ErrorOf([&] { sliced->DrawPos(0, -1, 0, 0, 8, 0, 8, 8, 0, 8, 1); }).find(refusal),
              std::string::npos);
    EXPECT_NE(
        ErrorOf([&] { sliced->DrawTiled(0, true, false, -1, 0, 0, 1, 1, 0, 0, 0, 0, 1); }).find(refusal),
        std::string::npos);
    EXPECT_NE(ErrorOf([&] { sliced->DrawGeneral(0, -1, -1, -1, -1, 0, 0, 4, 4, 50, 50, 1, 1, 0, 1); })
                  .find(refusal),
              std::string::npos);
    // A culled general draw raises nothing.
    EXPECT_EQ(ErrorOf([&] { sliced->DrawGeneral(0, -1, -1, -1, -1, 0, 0, 4, 4, -5000, 50, 1, 1, 0, 1); }),
              "");
    EXPECT_TRUE(Vertices().empty());
    // Stretched it is drawn, its top-left corner at (x, y).
    sliced->DrawStretched(0, -1, 30, 40, 32, 16, 1);
    const std::vector<VertexTextured> v = Vertices();
    ASSERT_FALSE(v.empty());
    // The stored part starts at the crop offset (2, 1), inside the 2-pixel
    // corner, which keeps its size.
    EXPECT_FLOAT_EQ(v[0].x, 30 + 2);
    EXPECT_FLOAT_EQ(v[0].y, 40 + 1);
    EXPECT_EQ(v.size(), 54u);
}

// A font made from a sprite draws each character as that character's frame,
// through the calls the sprite table gives the fonts at start-up.
TEST_F(SpriteDrawing, SpriteFontsDrawTheirCharactersAsTheSpritesFrames)
{
    const int32_t font = Font_AddSprite(kWalk, 'A', false, 1);
    ASSERT_GE(font, 0);
    const CFontTX* f = Font_Get(font);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->glyphCount, 5); // A-D and the appended space
    Text_SetFont(font);
    Text_Draw("C", 0, -1, 10.0f, 10.0f);
    EXPECT_EQ(DrawnFrame(kWalk), 2);
    Text_Draw("DA", 0, -1, 10.0f, 10.0f);
    const std::vector<VertexTextured> v = Vertices();
    EXPECT_EQ(v.size(), 12u);
    Text_SetFont(-1);
    EXPECT_TRUE(Font_Delete(font));
}

TEST_F(SpriteDrawing, FailedTextureDrawsAreConsoleLines)
{
    CSprite* stray = Sprite_Get(kStray);
    stray->DrawInstance(Instance(kStray, 0));
    EXPECT_NE(Log().find("Error attempting to draw sprite (3) stray\n"), std::string::npos) << Log();
    ClearLog();
    stray->Draw(-1, 0, 50, 50, 1, 1, 0, 1);
    stray->DrawSimple(0, 50, 50);
    stray->DrawPart(0, -1, 0, 0, 2, 2, 50, 50, 1, 1, 1);
    EXPECT_EQ(Log(), "Error attempting to draw sprite stray\nError attempting to draw sprite (7) stray\n"
                     "Error attempting to draw sprite (12) stray\n");

    // A page freed, or forgotten, while a batch is open for it: the short
    // way does not write into that batch, the whole way reports the draw.
    for (int32_t sprite : {kWalk, kCut})
    {
        CSprite* s = Sprite_Get(sprite);
        ClearLog();
        s->Draw(-1, 0, 50, 50, 1, 1, 0, 1);
        s->Draw(-1, 0, 60, 50, 1, 1, 0, 1);
        ASSERT_EQ(Vertices().size(), 12u);
        s->Draw(-1, 0, 50, 50, 1, 1, 0, 1);
        if (sprite == kWalk)
            GR_Texture_Free(s->FrameEntry(0)->texture);
        else
            GR_Texture_Forget(s->FrameEntry(0)->texture);
        s->Draw(-1, 0, 60, 50, 1, 1, 0, 1);
        EXPECT_LE(Vertices().size(), 6u);
        // (After the page's decoding line.)
        const std::string line = std::string("Error attempting to draw sprite ") + s->m_pName + "\n";
        EXPECT_EQ(Log().find(line), Log().size() - line.size()) << Log();
    }

    // A sprite without a frames array draws nothing with the four-corner
    // draw, and says nothing.
    ClearLog();
    CSprite own;
    own.m_frameCount = 1;
    own.m_ownTextures.Add(GR_CreateWhiteTexture());
    own.DrawPos(0, -1, 0, 0, 8, 0, 8, 8, 0, 8, 1);
    EXPECT_TRUE(Vertices().empty());
    EXPECT_EQ(Log(), "");
    // Its other draws use the texture itself.
    own.DrawSimple(0, 50, 50);
    EXPECT_FALSE(Vertices().empty());
    own.m_ownTextures[0] = -1; // the white texture is not the sprite's to free
}

namespace
{

constexpr uint32_t kRed = 0xFF0000FFu, kGreen = 0xFF00FF00u, kBlue = 0xFFFF0000u;

class SpritePixels : public spritetest::SpritePixelTest
{
protected:
    void SetUp() override
    {
        SpritePixelTest::SetUp();
        Graphics_InstallChunkReaders();
        m_game = LoadSprites("sprite flag\n frame \"flag.png\"\nend\n");
    }
    void TearDown() override
    {
        m_game.reset();
        SpritePixelTest::TearDown();
    }

    // The flag (red 4 x 5, green 8 x 5, blue 12 x 1 below them) with the
    // top-left of its 16 x 8 picture at (x, y), each pixel s x s; mirrored
    // left to right when asked.
    static void Flag(TestImage& image, int x, int y, int s = 1, bool mirrored = false, uint32_t red = kRed,
                     uint32_t green = kGreen, uint32_t blue = kBlue)
    {
        auto column = [&](int c, int w) { return mirrored ? x + (16 - c - w) * s : x + c * s; };
        image.FillRect(column(2, 4), y + s, 4 * s, 5 * s, red);
        image.FillRect(column(6, 8), y + s, 8 * s, 5 * s, green);
        image.FillRect(column(2, 12), y + 6 * s, 12 * s, s, blue);
    }

    std::unique_ptr<vmtest::Game> m_game;
};

} // namespace

TEST_F(SpritePixels, OriginScaleRotationMirrorColourAndAlpha)
{
    CSprite* flag = Sprite_Get(0);
    TestImage expected(kWidth, kHeight, kBlack);
    // Plain, at (4, 4).
    flag->Draw(-1, 0, 4, 4, 1, 1, 0, 1);
    Flag(expected, 4, 4);
    // With the origin at (8, 4): the picture's (8, 4) lands on (40, 8).
    flag->m_xOrigin = 8;
    flag->m_yOrigin = 4;
    flag->Draw(-1, 0, 40, 8, 1, 1, 0, 1);
    Flag(expected, 32, 4);
    flag->m_xOrigin = flag->m_yOrigin = 0;
    // Twice the size.
    flag->Draw(-1, 0, 60, 4, 2, 2, 0, 1);
    Flag(expected, 60, 4, 2);
    // Mirrored: the picture lies left of x, the red columns on the right.
    flag->Draw(-1, 0, 120, 4, -1, 1, 0, 1);
    Flag(expected, 104, 4, 1, true);
    // Turned 90 degrees counter-clockwise about (20, 60): the picture's
    // columns go up, its rows to the right.
    flag->Draw(-1, 0, 20, 60, 1, 1, 90, 1);
    expected.FillRect(21, 54, 5, 4, kRed);   // columns 2-5, rows 1-5
    expected.FillRect(21, 46, 5, 8, kGreen); // columns 6-13
    expected.FillRect(26, 46, 1, 12, kBlue); // row 6
    // Blended with red: green and blue become black.
    flag->Draw(0x0000FF, 0, 40, 40, 1, 1, 0, 1);
    Flag(expected, 40, 40, 1, false, kRed, kBlack, kBlack);
    // Half transparent over black.
    flag->Draw(-1, 0, 80, 40, 1, 1, 0, 0.5f);
    Flag(expected, 80, 40, 1, false, 0xFF000080u, 0xFF008000u, 0xFF800000u);
    EXPECT_TRUE(TestImage_Matches("transforms", Screen(), expected, 2));
}

TEST_F(SpritePixels, TiledAcrossTheViewMirroredByANegativeScale)
{
    CSprite* flag = Sprite_Get(0);
    TestImage expected(kWidth, kHeight, kBlack);
    // Across the whole width at y = 10, one flag every 16 pixels.
    flag->DrawTiled(0, true, false, -1, 0, 10, 1, 1, 0, 0, 0, 0, 1);
    for (int x = 0; x < kWidth; x += 16)
        Flag(expected, x, 10);
    // With a negative scale each flag is mirrored in its own cell.
    flag->DrawTiled(0, true, false, -1, 0, 30, -1, 1, 0, 0, 0, 0, 1);
    for (int x = 0; x < kWidth; x += 16)
        Flag(expected, x, 30, 1, true);
    EXPECT_TRUE(TestImage_Matches("rows", Screen(), expected, 0));

    // Both ways at twice the size from (8, 60): cells of 32 x 16 aligned on
    // that point cover the whole view.
    Graphics_Clear(kBlack, 0, 3, 1.0f);
    expected = TestImage(kWidth, kHeight, kBlack);
    flag->DrawTiled(0, true, true, -1, 8, 60, 2, 2, 0, 0, 0, 0, 1);
    for (int y = 60 - 64; y < kHeight; y += 16)
        for (int x = 8 - 32; x < kWidth; x += 32)
            Flag(expected, x, y, 2);
    EXPECT_TRUE(TestImage_Matches("both-ways", Screen(), expected, 0));
}
