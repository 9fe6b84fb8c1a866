// Layers drawn on a real window (Xvfb, Mesa's software OpenGL) and read
// back: a coloured background under a tilemap whose cells mirror, flip and
// rotate their tile, a cell past the tileset that draws nothing, animated
// tiles, layer order by depth, invisible and scrolled layers, and
// draw_tile.
#include "Files/Background/Background_Main.h"
#include "Files/Function/Function_TestSupport.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_TestSupport.h"
#include "Files/Graphics/Graphics_TextureGroup.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_VertexBatchM.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Layers_Draw.h"
#include "Files/Room/Room_Layers_TestSupport.h"
#include "Files/Support/Support_FrameClock.h"
#include "TestSupport/TestFileArea.h"
#include "gamebuilder/Source.h"
#include "gamebuilder/TextureImage.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

using namespace objtest;

namespace
{

constexpr uint32_t kRed = 0xFF0000FF;
constexpr uint32_t kGreen = 0xFF00FF00;
constexpr uint32_t kBlue = 0xFFFF0000;
constexpr uint32_t kWhite = 0xFFFFFFFF;
constexpr uint32_t kYellow = 0xFF00FFFF;
constexpr uint32_t kNavy = 0xFF800000;
constexpr uint32_t kBlack = 0xFF000000;

// The tileset image, 24 x 8: position 0 empty, position 1 a tile of four
// 4 x 4 quadrants (red, green / blue, white), position 2 yellow.
std::vector<uint8_t> TilesetPng()
{
    std::vector<uint32_t> pixels(24 * 8, 0);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
        {
            pixels[y * 24 + 8 + x] = y < 4 ? (x < 4 ? kRed : kGreen) : (x < 4 ? kBlue : kWhite);
            pixels[y * 24 + 16 + x] = kYellow;
        }
    return gamebuilder::EncodePNG(reinterpret_cast<const uint8_t*>(pixels.data()), 24, 8);
}

const char* kGame = R"(
bytecode 17
major_version 2
room_order 0
background ts image="tiles.png" tile_width=8 tile_height=8 columns=3 frames=2 tile_count=3 frame_time=100000
    tiles 0 0
    tiles 1 2
    tiles 2 2
end
room r0 width=160 height=120
    layer Back type=background depth=100 sprite=-1 colour=0xFF800000
    layer Map type=tilemap depth=0 tileset=0 columns=8 rows=2 cells=1,0x10000001,0x20000001,0x40000001,5,0x70000001,2,0,0,0,0,0,0,0,0,1
    layer Top type=tilemap depth=-10 tileset=0 columns=1 rows=1 cells=2 y=40
end
)";

class LayerPixels : public WindowGraphics
{
protected:
    void SetUp() override
    {
        WindowGraphics::SetUp();
        // A folder of its own: the suite's tests run side by side in
        // processes of their own, and each removes its folder at the end.
        char pattern[] = "/tmp/tvx_layer_pixels_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
        const std::vector<uint8_t> png = TilesetPng();
        std::ofstream(m_dir / "tiles.png", std::ios::binary)
            .write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
        Graphics_InstallChunkReaders();
        Background_InstallChunkReaders();
        m_game = std::make_unique<LayerGame>(gamebuilder::ParseSource(kGame, m_dir.string()));
        GR_SetViewport(0, 0, kWidth, kHeight);
        GR_SetViewArea(0, 0, float(kWidth), float(kHeight), 0);
        g_RenderStateManager.SetSamplerState(0, SS_MAGFILTER, 0);
        g_RenderStateManager.SetSamplerState(0, SS_MINFILTER, 0);
        Graphics_Clear(kBlack, 0, 3, 1.0f);
    }
    void TearDown() override
    {
        m_game.reset();
        Background_Free();
        std::filesystem::remove_all(m_dir);
        WindowGraphics::TearDown();
    }

    void Draw()
    {
        Graphics_Clear(kBlack, 0, 3, 1.0f);
        const float cull[4] = {0, 0, float(kWidth), float(kHeight)};
        Layer_DrawLayers(cull);
    }

    std::filesystem::path m_dir;
    std::unique_ptr<LayerGame> m_game;
};

struct Corners
{
    uint32_t tl, tr, bl, br;
};

Corners TileAt(int x, int y)
{
    return {GR_GetPixel(x + 1, y + 1), GR_GetPixel(x + 6, y + 1), GR_GetPixel(x + 1, y + 6), GR_GetPixel(x + 6, y + 6)};
}

void ExpectCorners(int column, int y, Corners want, const char* what)
{
    const Corners got = TileAt(column * 8, y);
    EXPECT_EQ(got.tl, want.tl) << what;
    EXPECT_EQ(got.tr, want.tr) << what;
    EXPECT_EQ(got.bl, want.bl) << what;
    EXPECT_EQ(got.br, want.br) << what;
}

TEST_F(LayerPixels, BackgroundUnderATilemapWithMirrorFlipAndRotate)
{
    Draw();
    // The coloured background fills the view behind everything.
    EXPECT_EQ(GR_GetPixel(150, 110), kNavy);
    ExpectCorners(0, 0, {kRed, kGreen, kBlue, kWhite}, "plain");
    ExpectCorners(1, 0, {kGreen, kRed, kWhite, kBlue}, "mirror");
    ExpectCorners(2, 0, {kBlue, kWhite, kRed, kGreen}, "flip");
    // Turned 90 degrees clockwise: the image's bottom-left at the top-left.
    ExpectCorners(3, 0, {kBlue, kRed, kWhite, kGreen}, "rotate");
    // An index past the tileset draws nothing.
    ExpectCorners(4, 0, {kNavy, kNavy, kNavy, kNavy}, "past the tileset");
    // Mirror, flip and rotate together: turned 90 degrees counter-clockwise.
    ExpectCorners(5, 0, {kGreen, kWhite, kRed, kBlue}, "all three");
    ExpectCorners(6, 0, {kYellow, kYellow, kYellow, kYellow}, "tile 2");
    // A tilemap layer above (depth -10) draws over the background.
    ExpectCorners(0, 40, {kYellow, kYellow, kYellow, kYellow}, "top layer");
}

TEST_F(LayerPixels, AnimatedTilesScrolledAndHiddenLayers)
{
    // A third of a frame per step at 30 frames a second with a 0.1 s frame
    // time: four steps reach frame 1, where tile 1 shows image 2.
    g_FrameClock.SetFrameRate(30.0);
    for (int i = 0; i < 4; ++i)
        Layer_UpdateRoomLayers(Run_Room);
    g_FrameClock.SetFrameRate(0.0);
    Draw();
    ExpectCorners(0, 0, {kYellow, kYellow, kYellow, kYellow}, "frame 1");
    ExpectCorners(7, 8, {kYellow, kYellow, kYellow, kYellow}, "frame 1, second row");

    // A scrolled layer moves its tiles; an invisible one draws nothing.
    CLayer* map = Layer_FindByName(Run_Room, "Map");
    map->m_xOffset = 16.0f;
    Layer_FindByName(Run_Room, "Back")->m_bVisible = false;
    Draw();
    ExpectCorners(2, 0, {kYellow, kYellow, kYellow, kYellow}, "scrolled");
    EXPECT_EQ(GR_GetPixel(150, 110), kBlack);
    map->m_bVisible = false;
    Draw();
    EXPECT_EQ(GR_GetPixel(17, 1), kBlack);

    // draw_tile draws one word wherever it is asked to, mirror included.
    Graphics_Clear(kBlack, 0, 3, 1.0f);
    fntest::Call("draw_tile", {0, double(0x10000001), 0, 80, 80});
    fntest::Call("draw_tile", {0, 5, 0, 100, 80});
    Graphics_FlushBatch();
    ExpectCorners(10, 80, {kGreen, kRed, kWhite, kBlue}, "draw_tile");
    EXPECT_EQ(GR_GetPixel(101, 81), kBlack);
}

} // namespace
