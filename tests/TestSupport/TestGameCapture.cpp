/*
 * Runs a game through RunTestGame with a callback that waits for its "ready" line, copies its
 * window into an image and then closes the window, so that the game can end before the deadline.
 */
#include "TestSupport/TestGameCapture.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

void CaptureWhenReady(TestXClient& client, const std::string& windowName, TestImage* image,
                      const std::function<void(TestXClient&, unsigned long)>& afterCapture)
{
    // A failed ASSERT returns from this function only: the window is then not closed, and
    // RunTestGame waits for the game to end or kills it at the deadline.
    ASSERT_TRUE(TestGameRun_WaitForPrinted("ready"));
    const unsigned long window = client.FindWindow(windowName);
    ASSERT_NE(window, 0u);
    int w = 0, h = 0;
    const std::vector<uint8_t> pixels = client.Capture(window, &w, &h);
    *image = TestImage::FromPixels(pixels.data(), w, h);
    if (afterCapture)
        afterCapture(client, window);
    client.CloseWithDeleteWindow(window);
}

} // namespace

TestGameRun RunTestGameAndCapture(const std::string& source, const std::string& windowName, TestImage* image,
                                  const std::function<void(TestXClient&, unsigned long window)>& afterCapture)
{
    TestXClient client;
    return RunTestGame(source, kTestGameGuardMs,
                       [&] { CaptureWhenReady(client, windowName, image, afterCapture); });
}
