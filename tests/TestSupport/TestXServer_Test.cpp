// The test X client asked about windows another client has just destroyed,
// as happens when a game ends while the next test looks for its own window:
// every query answers as for a window that is not there, and the process
// lives on (Xlib's own handler ends it with exit code 1).
#include "TestSupport/TestXServer.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

namespace
{
int g_OtherErrors = 0;
int CountOtherErrors(Display*, XErrorEvent*)
{
    ++g_OtherErrors;
    return 0;
}
} // namespace

TEST(TestXClient, QueriesOnAWindowThatIsGoneAnswerAsForNoWindow)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    TestXClient game;
    TestXClient looker;
    ASSERT_NE(game.Display(), nullptr);
    ASSERT_NE(looker.Display(), nullptr);
    Display* d = game.Display();
    const Window gone = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 64, 48, 0, 0, 0);
    XStoreName(d, gone, "gone soon");
    XMapWindow(d, gone);
    XSync(d, False);
    ASSERT_EQ(looker.FindWindow("gone soon", 2000), gone);
    XDestroyWindow(d, gone);
    XSync(d, False);

    EXPECT_EQ(looker.Caption(gone), "<none>");
    EXPECT_EQ(looker.WindowSize(gone), (TestXClient::Size{0, 0}));
    EXPECT_EQ(looker.WindowOrigin(gone), (TestXClient::Size{0, 0}));
    EXPECT_FALSE(looker.IsMapped(gone));
    int width = -1, height = -1;
    EXPECT_TRUE(looker.Capture(gone, &width, &height).empty());
    EXPECT_TRUE(looker.Icon(gone).empty());
    TestXClient::Size minimum{}, maximum{};
    EXPECT_FALSE(looker.SizeHints(gone, &minimum, &maximum));
    looker.CloseWithDeleteWindow(gone);
    EXPECT_EQ(looker.FindWindow("gone soon", 0), 0u);

    // Only the scope's own connection is spared: another connection's error
    // in the meantime still reaches the handler set before.
    g_OtherErrors = 0;
    const XErrorHandler before = XSetErrorHandler(CountOtherErrors);
    {
        const TestXErrorScope scope(looker.Display());
        XMapWindow(d, gone);
        XSync(d, False);
        XMapWindow(looker.Display(), gone);
    }
    XSetErrorHandler(before);
    EXPECT_EQ(g_OtherErrors, 1);
}
