// On a real window: the debug overlay's timing bars and fps line where the
// overlay puts them, and the bundle's splash image stretched over the window.
#include "Files/Graphics/Graphics_DebugOverlay.h"
#include "Files/Graphics/Graphics_Splash.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_TestSupport.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_VertexBatchM.h"
#include "Files/Runner/Runner_CommandLine.h"
#include "Platform/MemoryManager.h"
#include "TestSupport/TestFileArea.h"
#include "TestSupport/TestGoldenImage.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

class WindowDrawing : public WindowGraphics
{
protected:
    static TestImage Screen()
    {
        const int32_t w = kWidth, h = kHeight;
        uint8_t* pixels = Graphics_ReadScreenPixels(w, h, 0, 0, &w, &h);
        TestImage image = TestImage::FromPixels(pixels, w, h);
        MemFree(pixels);
        return image;
    }
};

} // namespace

TEST_F(WindowDrawing, TheTimingBarsAndTheFpsLineDrawOverThePicture)
{
    const int32_t flags = g_DebugOverlayFlags;
    g_DebugOverlayFlags = 2;
    GR_SetViewport(0, 0, kWidth, kHeight);
    Graphics_Clear(0xFF000000, 0, 3, 1.0f);
    TimingBars& t = g_TimingBars;
    t = TimingBars{};
    t.frameBegun = true;
    t.frameStart = 1000;
    t.used = 1;
    t.markers[0] = {1000, 1000 + 33333, 0xff0000ffu, "Total"};
    DebugOverlay_Draw();
    Graphics_FlushBatch();
    g_DebugOverlayFlags = flags;

    const TestImage screen = Screen();
    // Half the width, rows 10 to 19.
    EXPECT_EQ(screen.At(5, 15), 0xff0000ffu);
    EXPECT_EQ(screen.At(kWidth / 2 - 2, 19), 0xff0000ffu);
    EXPECT_NE(screen.At(kWidth / 2 + 6, 15), 0xff0000ffu);
    EXPECT_EQ(screen.At(5, 22), 0xff000000u);
    // A quarter mark: a white line from row 8 on the column boundary.
    EXPECT_TRUE(screen.At(kWidth / 4, 9) == 0xffffffffu || screen.At(kWidth / 4 - 1, 9) == 0xffffffffu);
    // The fps line's outlined text at the top-left corner.
    int lit = 0;
    for (int y = 0; y < 14; ++y)
        for (int x = 0; x < 40; ++x)
            lit += screen.At(x, y) == 0xffffffffu;
    EXPECT_GT(lit, 10);
}

TEST_F(WindowDrawing, TheSplashFillsTheWindow)
{
    TestImage splash(4, 2, 0xFF0000FF);
    splash.FillRect(2, 0, 2, 2, 0xFF00FF00);
    ASSERT_TRUE(TestImage_WritePng(Area().Run() + "/assets/splash.png", splash));
    Splash_Draw(0);
    Graphics_FlushBatch();
    TestImage expected(kWidth, kHeight, 0xFF0000FF);
    expected.FillRect(kWidth / 2, 0, kWidth / 2, kHeight, 0xFF00FF00);
    EXPECT_TRUE(TestImage_Matches("splash", Screen(), expected, 0));
    Splash_Draw(-1);
}
