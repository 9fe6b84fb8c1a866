// The debug overlay: timing markers (1024 a frame, unmatched ends), the
// bars of a frame and their quarter marks, the fps line with the previous
// frame's value, overlay text (tabs, bounded formatting), the 2 x 2 image
// reduction, and the built-in image table with the overlay font, which the
// project's tool makes again byte for byte.
#include "Files/Graphics/Graphics_DebugOverlay.h"

#include "Files/Graphics/Graphics_BuiltinImage.h"
#include "Files/Graphics/Graphics_TestSupport.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_VertexBatchM.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/Runner/Runner_CommandLine.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{

// Keeps g_DebugOverlayFlags as it was before each test, since the bar test sets it to 2. The flags
// are the one global this class restores itself, so a test that needs a known g_TimingBars sets it
// up on its own.
class Overlay : public RecordedGraphics
{
protected:
    void SetUp() override
    {
        RecordedGraphics::SetUp();
        m_flags = g_DebugOverlayFlags;
    }
    void TearDown() override
    {
        g_DebugOverlayFlags = m_flags;
        RecordedGraphics::TearDown();
    }
    int32_t m_flags = 0;
};

// Reads in binary mode so that the comparison below sees the exact bytes, line endings included. A
// file that cannot be opened gives an empty string, not an error.
std::string FileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

TEST_F(Overlay, MarkersPastTheCapacityAreIgnoredAndTheirEndsCloseTheMarkerBelow)
{
    TimingBars_BeginFrame();
    EXPECT_EQ(g_TimingBars.used, 1);
    EXPECT_STREQ(g_TimingBars.markers[0].name, "Total");
    // The frame's own "Total" is marker 0, so counting from 1 fills the table exactly.
    for (int i = 1; i < kTimingMarkerCapacity; ++i)
        TimingBar_Begin(0xff00ff00u, "inner");
    EXPECT_EQ(g_TimingBars.used, kTimingMarkerCapacity);
    // A begin on a full table raises neither used nor depth. Its end therefore has no marker of
    // its own and closes the last one that was stored, which leaves the depth one lower.
    TimingBar_Begin(0xffff0000u, "ignored");
    EXPECT_EQ(g_TimingBars.used, kTimingMarkerCapacity);
    EXPECT_EQ(g_TimingBars.depth, kTimingMarkerCapacity);
    TimingBar_End();
    EXPECT_EQ(g_TimingBars.depth, kTimingMarkerCapacity - 1);
    while (g_TimingBars.depth > 0)
        TimingBar_End();
    // With no marker open, one more end must leave the depth at 0 and not take it below.
    TimingBar_End();
    EXPECT_EQ(g_TimingBars.depth, 0);
}

TEST_F(Overlay, ABarOfHalfAFrameSpansHalfTheWindowAndTheFpsLineShowsThePreviousFrame)
{
    g_DebugOverlayFlags = 2;
    TimingBars& t = g_TimingBars;
    // The times are set by hand because a real frame would have no exact length. Marker 0 starts
    // at frameStart, which puts the bar's left edge at 0, and lasts 33333 microseconds. Half the
    // width for that length means the whole window spans about 66666.
    t = TimingBars{};
    t.frameBegun = true;
    t.frameStart = 1000;
    t.used = 1;
    t.markers[0] = {1000, 1000 + 33333, 0xff000080u, "Total"};
    t.fps = 42.0f;
    Gl().Clear();
    DebugOverlay_Draw();
    // 1000000 / 33333 is about 30. Drawing stores this new rate over the 42 and also ends the
    // frame, so frameBegun is false afterwards.
    EXPECT_NEAR(t.fps, 30.0f, 0.01f);
    EXPECT_FALSE(t.frameBegun);
    const std::vector<GLRecordedDraw>& draws = Gl().Draws();
    ASSERT_GE(draws.size(), 2u);
    // The bar: one quad from 0 to half the client width, y 10 to 20.
    const GLRecordedDraw& bar = draws[0];
    // A quad is two triangles, hence six vertices; vertex 1 lies on the right edge and vertex 2 on
    // the bottom edge.
    ASSERT_EQ(bar.count, 6);
    EXPECT_NEAR(bar.Floats(GLRecorder::kPositionLocation, 1).at(0), kWidth / 2.0f, 0.1f);
    EXPECT_EQ(bar.Floats(GLRecorder::kPositionLocation, 2).at(1), 20.0f);
    EXPECT_EQ(bar.Word(GLRecorder::kColourLocation, 0), 0xff000080u);
    // The quarter marks at 0, W/4, W/2, 3W/4 and W.
    const GLRecordedDraw& marks = draws[1];
    // Five upright lines of two vertices each, so vertex 2 * i is the first end of mark i.
    ASSERT_EQ(marks.count, 10);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(marks.Floats(GLRecorder::kPositionLocation, 2 * i).at(0), float(i * (kWidth / 4))) << i;
    // The fps line: "42fps" outlined, five times.
    ASSERT_GE(draws.size(), 3u);
    EXPECT_EQ(draws[2].count % 6, 0);
}

TEST_F(Overlay, TextAdvancesByGlyphWidthsTabsToMultiplesOf64AndFormatsBounded)
{
    // The metrics table starts at the space character, code 32. The third of a glyph's four bytes
    // is its advance, which the widths below add up: 11 for A and 13 for @ make 24.
    const uint8_t* at = g_OverlayFontMetrics['@' - 32];
    const uint8_t* a = g_OverlayFontMetrics['A' - 32];
    const uint8_t* space = g_OverlayFontMetrics[0];
    EXPECT_EQ(std::vector<int>(at, at + 4), (std::vector<int>{0, 32, 13, 13}));
    EXPECT_EQ(std::vector<int>(a, a + 4), (std::vector<int>{14, 32, 11, 13}));
    EXPECT_EQ(space[2], 7);
    EXPECT_EQ(DebugOverlay_LineHeight(), 15.0f);
    EXPECT_EQ(DebugFont_TextWidth("A@", 8), 24);
    // The second argument limits how many characters are measured, so only the A counts.
    EXPECT_EQ(DebugFont_TextWidth("A@", 1), 11);

    DebugOverlay_BeginDraw();
    // The result is the distance moved from the start. At x 64 the tab is already on a multiple of
    // 64 and adds nothing; from 65 it moves 63 to reach 128.
    EXPECT_EQ(DebugFont_DrawText(0xffffffffu, "\tA", 8, 64, 0, 1, 1), 11);
    EXPECT_EQ(DebugFont_DrawText(0xffffffffu, "\tA", 8, 65, 0, 1, 1), 63 + 11);
    // The space draws nothing and the unwritten vertices are given back.
    Graphics_FlushBatch();
    // Forgets the draws of the tab strings, so that the next flush leaves the draw of "A A" alone
    // in the record.
    Gl().Clear();
    EXPECT_EQ(DebugFont_DrawText(0xffffffffu, "A A", 8, 0, 0, 1, 1), 11 + 7 + 11);
    Graphics_FlushBatch();
    ASSERT_EQ(Gl().Draws().size(), 1u);
    EXPECT_EQ(Gl().Draws()[0].count, 12);

    // Text past 2047 characters is cut, not written past the buffer.
    const std::string longText(5000, 'A');
    EXPECT_EQ(DebugOverlay_Print(0xffffffffu, 0, 0, "%s", longText.c_str()), 2047 * 11);
    DebugOverlay_EndDraw();
}

TEST(ImageReduction, TwoByTwoBlocksAreAveragedAndReadFromTheSteps)
{
    // A 5 x 5 image reduced to 2 x 2 reads columns and rows 0 and 2.
    std::vector<uint32_t> source(25);
    // The values end at 96 and four of them sum to at most 240, so they stay in the lowest byte
    // and the plain sum in the lambda is a correct average. The block at (0, 0) holds 0, 4, 20 and
    // 24, which gives 12.
    for (uint32_t i = 0; i < 25; ++i)
        source[i] = i * 4;
    uint32_t out[4];
    Image_HalveRGBA(2, 2, out, 5, 5, source.data());
    const auto average = [&](int x, int y)
    {
        return (source[size_t(y * 5 + x)] + source[size_t(y * 5 + x + 1)] + source[size_t(y * 5 + x + 5)] +
                source[size_t(y * 5 + x + 6)]) /
               4;
    };
    EXPECT_EQ(out[0], average(0, 0));
    EXPECT_EQ(out[1], average(2, 0));
    EXPECT_EQ(out[2], average(0, 2));
    EXPECT_EQ(out[3], average(2, 2));

    // In place, channel by channel.
    uint32_t image[4] = {0x10203040u, 0x30405060u, 0x50607080u, 0x708090A0u};
    // Source and target are the same array. The lowest bytes 0x40, 0x60, 0x80 and 0xA0 sum to
    // 0x1C0, a quarter of which is 0x70, with no carry into the next channel.
    Image_HalveRGBA(1, 1, image, 2, 2, image);
    EXPECT_EQ(image[0], 0x40506070u);
    // A width of zero writes nothing, so the earlier result is still there.
    Image_HalveRGBA(0, 1, image, 2, 2, image);
    EXPECT_EQ(image[0], 0x40506070u);
}

TEST(BuiltinImages, TheTableHoldsEighteenImagesWithTheOverlayFont)
{
    const uint8_t* table = BuiltinImage_DefaultTable();
    ASSERT_NE(table, nullptr);
    // The lookups below read the table set here, which is shared state; the test ends by setting
    // it to null.
    BuiltinImage_Init(table);
    EXPECT_EQ(BuiltinImage_Count(), 18);
    for (int32_t n = 0; n < 15; ++n)
    {
        EXPECT_EQ(memcmp(BuiltinImage_GetData(n), "RAW ", 4), 0) << n;
        // A 16-byte header and 64 x 64 pixels of four bytes: 16400 bytes.
        EXPECT_EQ(BuiltinImage_GetSize(n), 16u + 64 * 64 * 4) << n;
    }
    uint32_t header[3];
    memcpy(header, BuiltinImage_GetData(15), 12);
    EXPECT_EQ(header[1], 256u);
    EXPECT_EQ(header[2], 128u);
    // A PNG file starts with a byte that is not text, so the letters are compared from offset 1.
    EXPECT_EQ(memcmp(BuiltinImage_GetData(16) + 1, "PNG", 3), 0);
    EXPECT_EQ(memcmp(BuiltinImage_GetData(17) + 1, "PNG", 3), 0);
    EXPECT_EQ(BuiltinImage_GetData(18), nullptr);
    EXPECT_EQ(BuiltinImage_GetSize(-1), 0u);
    // An address inside an image's data counts as contained, but the start of the table itself
    // does not.
    EXPECT_TRUE(BuiltinImage_Contains(BuiltinImage_GetData(3) + 10));
    EXPECT_FALSE(BuiltinImage_Contains(table));
    BuiltinImage_Init(nullptr);
}

TEST(BuiltinImages, TheToolMakesTheCommittedTableAgain)
{
    const char* font = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
    if (!std::ifstream(font).good())
        GTEST_SKIP() << "fonts-dejavu-core is not installed";
    // The new table goes to the build directory, which leaves the committed source untouched.
    const std::string out = std::string(TALVEXION_BINARY_DIR) + "/builtin-images-again.cpp";
    const std::string command =
        std::string(TALVEXION_BINARY_DIR) + "/tvxbuiltinimages " + font + " -o " + out;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    EXPECT_EQ(FileText(out), FileText(std::string(TALVEXION_SOURCE_DIR) +
                                      "/src/Files/Graphics/Graphics_BuiltinImageData.cpp"));
    // The comparison is an EXPECT, so the output is removed even when the two files differ.
    std::remove(out.c_str());
}
