// Animated GIF recording: the 3-3-2 palette, the NeuQuant quantiser (also
// on the small frames whose sampling interval would be 0), recording ids,
// and files checked with giflib's decoder and its giftext tool: the
// NETSCAPE2.0 loop extension, a local colour table and the delay of every
// frame. Surfaces come from a stand-in for the surface table, so every
// pixel of a frame is known.
#include "Files/Buffer/Buffer_Gif.h"

#include "Files/Buffer/Buffer_Class.h"
#include "Files/Buffer/Buffer_Graphics.h"
#include "Files/Buffer/Buffer_Main.h"
#include "Files/Function/Function_Buffer.h"
#include "Files/Function/Function_TestSupport.h"
#include "Files/Graphics/Graphics_ColourQuantiser.h"
#include "Platform/MemoryManager.h"
#include "TestSupport/TestFileArea.h"

#include <gif_lib.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace fntest;

namespace
{

// Surface 1: w x h pixels, a red-to-blue ramp over a green stripe pattern.
int32_t g_SurfaceWidth = 64;
// Tests may change both sizes to fit their recording; SetUp puts back 64 x 48, so a change does
// not reach the next test.
int32_t g_SurfaceHeight = 48;

// Works out one channel of one pixel, so a test can compute the expected colour without reading a
// surface. At width 64, pixel (5, 9) has red 5 * 255 / 63 = 20, green 200 since 9 / 4 = 2 is even,
// and blue 255 - 20 = 235. Dividing by the width less one makes the last column reach 255, and a
// one-pixel-wide surface divides by 1 instead of 0.
uint8_t PixelByte(int32_t x, int32_t y, int32_t c)
{
    switch (c)
    {
    case 0:
        return uint8_t(x * 255 / (g_SurfaceWidth > 1 ? g_SurfaceWidth - 1 : 1));
    case 1:
        return uint8_t((y / 4) % 2 == 0 ? 200 : 40);
    case 2:
        return uint8_t(255 - x * 255 / (g_SurfaceWidth > 1 ? g_SurfaceWidth - 1 : 1));
    default:
        return 255;
    }
}

// Surface 1 is the sole valid id, so a test can pass any other number to reach the error path.
bool SurfaceExists(int32_t surface)
{
    return surface == 1;
}

void SurfaceSize(int32_t, int32_t* w, int32_t* h)
{
    *w = g_SurfaceWidth;
    *h = g_SurfaceHeight;
}

// The block comes from MemAlloc and no pointer to it is kept here, so it belongs to the caller on
// return. Adding x and y to the loop counters makes a partial read return the right part of the
// pattern: a read from x = 32 starts with the colours of column 32.
uint8_t* ReadPixels(int32_t, int32_t x, int32_t y, int32_t w, int32_t h)
{
    uint8_t* p = static_cast<uint8_t*>(MemAlloc(size_t(w) * size_t(h) * 4));
    for (int32_t i = 0; i < h; ++i)
        for (int32_t j = 0; j < w; ++j)
            for (int32_t c = 0; c < 4; ++c)
                p[(size_t(i) * w + j) * 4 + c] = PixelByte(x + j, y + i, c);
    return p;
}

class GifRecording : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_saved = g_BufferGraphics;
        g_BufferGraphics.surfaceExists = SurfaceExists;
        g_BufferGraphics.surfaceSize = SurfaceSize;
        g_BufferGraphics.readSurfacePixels = ReadPixels;
        g_SurfaceWidth = 64;
        g_SurfaceHeight = 48;
        Buffer_InitFunctions();
        Gif_RegisterBuiltins();
    }
    void TearDown() override { g_BufferGraphics = m_saved; }

    // The bytes of a buffer.
    static std::string BufferBytes(int32_t index)
    {
        // A buffer that does not exist gives an empty string, so the comparison in the test fails
        // instead of reading through null. The length is passed explicitly because GIF data
        // contains zero bytes.
        IBuffer* b = Buffer_Get(index);
        return b != nullptr ? std::string(reinterpret_cast<const char*>(b->m_pData), size_t(b->m_UsedSize)) : "";
    }

    BufferGraphicsServices m_saved;
};

// A read position in a string that it does not own; the string must stay alive and unchanged until
// the decoder is closed.
struct MemoryReader
{
    const std::string* bytes;
    size_t at;
};

// Input callback for giflib, which finds the reader through UserData. It returns the number of
// bytes really copied: with 10 bytes left and 16 wanted it copies 10, and the call after that
// returns 0, which giflib takes as the end of the data.
int ReadMemory(GifFileType* file, GifByteType* out, int n)
{
    MemoryReader* r = static_cast<MemoryReader*>(file->UserData);
    const size_t left = r->bytes->size() - r->at;
    const size_t take = size_t(n) < left ? size_t(n) : left;
    std::memcpy(out, r->bytes->data() + r->at, take);
    r->at += take;
    return int(take);
}

// Collects what the command prints. If the pipe cannot be opened the result is empty, so the
// searches for expected text fail in the test. A line longer than the 511 characters fgets can
// take arrives in pieces that join up again in the string.
std::string RunTool(const std::string& command)
{
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr)
        return out;
    char line[512];
    while (fgets(line, sizeof line, p) != nullptr)
        out += line;
    pclose(p);
    return out;
}

// Searching on from one character past each match also counts overlapping matches: "aa" is found
// twice in "aaa".
size_t CountOf(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

} // namespace

TEST(GifPalette, ThreeThreeTwoEntriesAndIndices)
{
    uint8_t rgb[3];
    Palette332_Entry(0, rgb);
    // Each entry is the middle of the range it stands for: red and green steps are 32 wide, so the
    // first is 15 and the last 7 * 32 + 15 = 239; blue steps are 64 wide, giving 31 and 3 * 64 +
    // 31 = 223.
    EXPECT_EQ(std::vector<int>(rgb, rgb + 3), (std::vector<int>{15, 15, 31}));
    Palette332_Entry(255, rgb);
    EXPECT_EQ(std::vector<int>(rgb, rgb + 3), (std::vector<int>{239, 239, 223}));
    EXPECT_EQ(Palette332_Index(255, 255, 255), 255);
    EXPECT_EQ(Palette332_Index(0, 0, 0), 0);
    // Red fills the top three bits of the index, so full red alone is 7 * 32 = 224.
    EXPECT_EQ(Palette332_Index(255, 0, 0), 7 * 32);
}

TEST(GifQuantiser, LearnsTheColoursOfAPictureAndFindsThem)
{
    // Four flat colours: each comes back through its nearest palette entry.
    const uint8_t colours[4][3] = {{250, 10, 10}, {10, 240, 20}, {30, 30, 220}, {128, 128, 0}};
    std::vector<uint8_t> pixels;
    // The colours come in runs of seven: pixels 0 to 6 take the first, 7 to 13 the second, and
    // pixel 28 starts over with the first.
    for (int i = 0; i < 6000; ++i)
    {
        const uint8_t* c = colours[(i / 7) % 4];
        pixels.insert(pixels.end(), {c[0], c[1], c[2], 255});
    }
    NeuQuantNet net;
    net.Learn(pixels.data(), int32_t(pixels.size() / 4));
    uint8_t palette[768];
    net.Palette(palette);
    for (const auto& c : colours)
    {
        // Search gives an entry number and an entry is three bytes, so entry 10 starts at byte 30
        // of the palette.
        const uint8_t* e = palette + 3 * net.Search(c[0], c[1], c[2]);
        EXPECT_LE(std::abs(e[0] - c[0]) + std::abs(e[1] - c[1]) + std::abs(e[2] - c[2]), 12)
            << int(c[0]) << "," << int(c[1]) << "," << int(c[2]);
    }
    // The palette is sorted by green.
    for (int i = 1; i < 256; ++i)
        EXPECT_LE(palette[3 * (i - 1) + 1], palette[3 * i + 1]);
}

TEST(GifQuantiser, SmallAndEmptyPicturesAreSafe)
{
    // 503 to 2999 pixels give fewer than 100 samples (an interval of 0 for
    // the decreases); 0 and 1 pixels give no sample at all.
    for (int count : {0, 1, 29, 503, 1000, 2999})
    {
        // The four spare bytes keep the vector from being empty when count is 0, so data() still
        // points at real storage.
        std::vector<uint8_t> pixels(size_t(count) * 4 + 4, 77);
        NeuQuantNet net;
        net.Learn(pixels.data(), count);
        uint8_t palette[768];
        net.Palette(palette);
        const uint8_t* e = palette + 3 * net.Search(77, 77, 77);
        // With no sample taken the net still holds its starting values, so for 0 and 1 pixels this
        // checks that those already have an entry near grey 77.
        EXPECT_LE(std::abs(e[0] - 77), 3) << count;
    }
}

TEST_F(GifRecording, IdsAreSlotsThatSavedRecordingsFree)
{
    EXPECT_EQ(Call("gif_open", {100, 100}).Real(), 0.0);
    EXPECT_EQ(Call("gif_open", {50, 50}).Real(), 1.0);
    // Recording 0 has no frames at this point and can still be saved; saving frees its slot, which
    // the next gif_open takes again although recording 1 is still open.
    const Value buffer = Call("gif_save_buffer", {0});
    EXPECT_GE(buffer.Real(), 0.0);
    EXPECT_EQ(BufferBytes(int32_t(buffer.Real())).substr(0, 6), "GIF89a");
    EXPECT_EQ(Call("gif_open", {10, 10}).Real(), 0.0);
    EXPECT_EQ(Call("gif_save_buffer", {7}).Real(), -1.0);
    EXPECT_EQ(Call("gif_save", {7, "x.gif"}).Real(), -1.0);
    EXPECT_NE(CallError("gif_open", {10}).find("gif_open: must specify dimensions for gif"), std::string::npos);
    // Unknown recordings and surfaces give -1 without an error.
    EXPECT_EQ(Call("gif_add_surface", {9, 1, 10}).Real(), -1.0);
    // Recording 0 is open again here, so the -1 comes from surface 5 alone.
    EXPECT_EQ(Call("gif_add_surface", {0, 5, 10}).Real(), -1.0);
}

TEST_F(GifRecording, SmallFramesAreRefusedOnlyWhenQuantised)
{
    const Value gif = Call("gif_open", {20, 25});
    // 20 x 25 is 500 pixels, just under the 503 that the loop below shows to be enough.
    EXPECT_NE(CallError("gif_add_surface", {gif, 1, 10, 0, 0}).find("Gif too small"), std::string::npos);
    // The sixth argument turns the quantiser off; the fixed 3-3-2 palette needs no samples, so the
    // same small frame is accepted.
    EXPECT_EQ(Call("gif_add_surface", {gif, 1, 10, 0, 0, 0}).Real(), 0.0);
    // The smallest quantised frame and one below 3000 pixels work.
    for (const auto& size : std::vector<std::pair<int, int>>{{1, 503}, {40, 60}})
    {
        const Value g = Call("gif_open", {size.first, size.second});
        EXPECT_EQ(Call("gif_add_surface", {g, 1, 5}).Real(), 0.0);
        EXPECT_GE(Call("gif_save_buffer", {g}).Real(), 0.0);
    }
}

TEST_F(GifRecording, FramesDecodeToTheSurfacePixelsWithTheirOwnPalettes)
{
    const Value gif = Call("gif_open", {64, 48, 0xFFFFFF}); // white: background index 255
    EXPECT_EQ(Call("gif_add_surface", {gif, 1, 10, 0, 0, 0}).Real(), 0.0); // 3-3-2
    EXPECT_EQ(Call("gif_add_surface", {gif, 1, 25}).Real(), 0.0);           // quantised
    // The frame starts at surface column 32, so just columns 32 to 63 of the surface exist to fill
    // its left half.
    EXPECT_EQ(Call("gif_add_surface", {gif, 1, 40, 32, 0, 0}).Real(), 0.0); // half outside
    const std::string bytes = BufferBytes(int32_t(Call("gif_save_buffer", {gif}).Real()));

    MemoryReader reader{&bytes, 0};
    int error = 0;
    GifFileType* file = DGifOpen(&reader, ReadMemory, &error);
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(DGifSlurp(file), GIF_OK);
    EXPECT_EQ(file->SWidth, 64);
    EXPECT_EQ(file->SBackGroundColor, 255);
    ASSERT_EQ(file->ImageCount, 3);
    for (int i = 0; i < 3; ++i)
    {
        const SavedImage& image = file->SavedImages[i];
        // A map on the image itself, not on the file, is what shows that the frame carries its own
        // palette.
        ASSERT_NE(image.ImageDesc.ColorMap, nullptr);
        EXPECT_EQ(image.ImageDesc.ColorMap->ColorCount, 256);
        GraphicsControlBlock gcb{};
        ASSERT_EQ(DGifSavedExtensionToGCB(file, i, &gcb), GIF_OK);
        EXPECT_EQ(gcb.DelayTime, i == 0 ? 10 : i == 1 ? 25 : 40);
        EXPECT_EQ(gcb.TransparentColor, NO_TRANSPARENT_COLOR);
    }
    // The raster holds one palette index per pixel, row by row, so in a 64 wide frame pixel (5, 9)
    // is index 9 * 64 + 5 = 581. The index only has meaning in the colour map of the same image.
    auto colourAt = [&](int image, int x, int y) {
        const SavedImage& s = file->SavedImages[image];
        const GifColorType c = s.ImageDesc.ColorMap->Colors[s.RasterBits[y * 64 + x]];
        return std::vector<int>{c.Red, c.Green, c.Blue};
    };
    // The quantised frame is close to the surface everywhere.
    int worst = 0;
    // Every third row and column gives 16 * 22 = 352 sampled pixels, which reach both green
    // stripes and both ends of the ramp.
    for (int y = 0; y < 48; y += 3)
        for (int x = 0; x < 64; x += 3)
        {
            const std::vector<int> c = colourAt(1, x, y);
            const int d = std::abs(c[0] - PixelByte(x, y, 0)) + std::abs(c[1] - PixelByte(x, y, 1)) +
                          std::abs(c[2] - PixelByte(x, y, 2));
            worst = std::max(worst, d);
        }
    EXPECT_LE(worst, 60);
    // The 3-3-2 frame holds the palette entry of each pixel.
    uint8_t rgb[3];
    Palette332_Entry(Palette332_Index(PixelByte(5, 9, 0), PixelByte(5, 9, 1), PixelByte(5, 9, 2)), rgb);
    EXPECT_EQ(colourAt(0, 5, 9), (std::vector<int>{rgb[0], rgb[1], rgb[2]}));
    // Past the surface's edge the frame keeps the background index.
    EXPECT_EQ(file->SavedImages[2].RasterBits[10 * 64 + 40], 255);
    // Pixel (5, 10) of the frame shows surface pixel (37, 10), which lies inside the surface, so
    // it must not look like background.
    EXPECT_NE(file->SavedImages[2].RasterBits[10 * 64 + 5], 255);
    DGifCloseFile(file, &error);
}

TEST_F(GifRecording, SavedFilesCarryTheLoopAndDelaysForGiflibsTools)
{
    TestFileArea area;
    const Value gif = Call("gif_open", {32, 32});
    // The surface shrinks to the size of the recording so that it exactly covers both frames. At
    // 1024 pixels the first frame is large enough for the quantiser.
    g_SurfaceWidth = 32;
    g_SurfaceHeight = 32;
    Call("gif_add_surface", {gif, 1, 7});
    Call("gif_add_surface", {gif, 1, 9, 0, 0, 0});
    EXPECT_EQ(Call("gif_save", {gif, "clips/anim.gif"}).Real(), 0.0);
    const std::string path = area.SaveArea() + "clips/anim.gif";
    ASSERT_EQ(TestFileArea::ReadFile(path).substr(0, 6), "GIF89a");

    // The tool's error output is joined to its normal output, so a failure to run shows up in the
    // text printed with a failed check.
    const std::string text = RunTool("giftext " + path + " 2>&1");
    // Two frames give two blocks, because the loop extension is written with each frame and not
    // once for the file.
    EXPECT_EQ(CountOf(text, "GIF89 application block (Ext Code = 255"), 2u) << text;
    EXPECT_EQ(CountOf(text, "Image Has Color Map."), 2u) << text;
    EXPECT_NE(text.find("DelayTime: 7"), std::string::npos) << text;
    EXPECT_NE(text.find("DelayTime: 9"), std::string::npos) << text;
    EXPECT_NE(text.find("GIF file terminated normally."), std::string::npos) << text;

    // The application block of every frame: "NETSCAPE2.0", then 1 and a
    // loop count of 0.
    int error = 0;
    GifFileType* file = DGifOpenFileName(path.c_str(), &error);
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(DGifSlurp(file), GIF_OK);
    for (int i = 0; i < file->ImageCount; ++i)
    {
        const SavedImage& image = file->SavedImages[i];
        // The order is checked block by block: the application block, its continuation with the
        // loop data, then the graphics control block that holds the delay.
        ASSERT_GE(image.ExtensionBlockCount, 3);
        EXPECT_EQ(image.ExtensionBlocks[0].Function, APPLICATION_EXT_FUNC_CODE);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(image.ExtensionBlocks[0].Bytes), 11), "NETSCAPE2.0");
        EXPECT_EQ(image.ExtensionBlocks[1].Function, CONTINUE_EXT_FUNC_CODE);
        EXPECT_EQ(std::vector<int>(image.ExtensionBlocks[1].Bytes, image.ExtensionBlocks[1].Bytes + 3),
                  (std::vector<int>{1, 0, 0}));
        EXPECT_EQ(image.ExtensionBlocks[2].Function, GRAPHICS_EXT_FUNC_CODE);
    }
    DGifCloseFile(file, &error);

    // A name outside the save area stays inside it.
    const Value other = Call("gif_open", {32, 32});
    Call("gif_add_surface", {other, 1, 7, 0, 0, 0});
    // The parent steps are dropped from the name and the file lands directly in the save area;
    // ReadFile answers "<missing>" for the place the name would have reached.
    EXPECT_EQ(Call("gif_save", {other, "../../escape.gif"}).Real(), 0.0);
    EXPECT_EQ(TestFileArea::ReadFile(area.SaveArea() + "escape.gif").substr(0, 6), "GIF89a");
    EXPECT_EQ(TestFileArea::ReadFile(area.Root() + "/escape.gif"), "<missing>");
}
