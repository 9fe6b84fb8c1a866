/*
 * Opens real windows on the test X server through the runner's window functions and checks them
 * from two sides: the values the runner keeps, and what a second X connection, the test client,
 * reads back from the server. The runner's window state and settings are globals, so a test sets
 * the header flags, names or hooks first, then creates the window, and may release it and create
 * another. The fixture clears up after each such test. The last group runs with no window open: it
 * checks the answers given without a display, the exits on failure, which happen in a child
 * process, and the choice of the swap method, which works on plain strings.
 */
#include "Linux/Window/X11_WindowM.h"

#include "Files/Graphics_API/Image_Main.h"
#include "Files/Runner/Runner_CommandLine.h"
#include "Files/Runner/Runner_GameFlags.h"
#include "TestSupport/TestFileArea.h"
#include "TestSupport/TestWait.h"
#include "TestSupport/TestXServer.h"

// gtest first: Xlib defines None and Bool as macros.
#include <gtest/gtest.h>

#include <GL/gl.h>
#include <GL/glx.h>
#include <X11/Xlib.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <unistd.h>

namespace
{
using Size = TestXClient::Size;

// Every test gets the X server, a private bundle and save area, and leaves
// the window state, the header settings and the hooks as it found them.
class X11Window : public testing::Test
{
protected:
    // The file area comes before any window, because creating a window looks for icon.png in the
    // bundle. A failed ASSERT here skips the test body but not TearDown.
    void SetUp() override
    {
        ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
        m_area = std::make_unique<TestFileArea>();
        m_client = std::make_unique<TestXClient>();
        ASSERT_NE(m_client->Display(), nullptr);
    }

    // Runs after a failed ASSERT too, so tests change these globals freely and do not put them
    // back themselves. The window is released first, while the client and the file area still
    // exist.
    void TearDown() override
    {
        X11_ReleaseContext();
        g_HeaderInfoFlags = m_flags;
        g_pHeaderDisplayName = m_headerName;
        g_bOptionCursorShown = true;
        g_X11WindowHooks = X11WindowHooks{};
        g_bWindowHasFocus = false;
        g_DeviceResetCountdown = 0;
        m_client.reset();
        m_area.reset();
    }

    // The graphics layer makes the back buffer right after the window.
    void Create(int width, int height)
    {
        // The back buffer gets the globals, not the arguments, because the window may come out
        // smaller than asked: 4000 x 3000 is cut to the size of the display.
        CreateDesktopWindow(width, height);
        X11_CreateScreen(g_WindowWidth, g_WindowHeight);
        ASSERT_TRUE(m_client->WaitForMapped(X11_GetWindow()));
    }

    // The runner's requests reach the server before the client looks.
    TestXClient& Client()
    {
        // The two connections have separate request buffers, so without the XSync the client could
        // read the state from before the runner's last call. After X11_ReleaseContext there is no
        // connection to sync.
        if (X11_GetDisplay() != nullptr)
            XSync(X11_GetDisplay(), False);
        return *m_client;
    }
    TestFileArea& Area() { return *m_area; }

private:
    std::unique_ptr<TestFileArea> m_area;
    std::unique_ptr<TestXClient> m_client;
    // Taken when the fixture object is made, before SetUp and the test body, so these are the
    // values from before the test changed anything.
    uint32_t m_flags = g_HeaderInfoFlags;
    const char* m_headerName = g_pHeaderDisplayName;
};

// Sets options.ini's DisplayName for one scope.
struct IniCaption
{
    // A null name leaves the global alone, which stands for an options.ini without the entry. The
    // copy comes from malloc because the destructor gives it to free.
    explicit IniCaption(const char* name)
    {
        if (name)
        {
            g_pIniDisplayName = static_cast<char*>(malloc(strlen(name) + 1));
            strcpy(g_pIniDisplayName, name);
        }
    }
    // Freeing null does nothing, so this also fits the case without a name. The pointer is cleared
    // so that the next window does not read freed memory.
    ~IniCaption()
    {
        free(g_pIniDisplayName);
        g_pIniDisplayName = nullptr;
    }
};
} // namespace

TEST_F(X11Window, ContextIsCurrentAndClearsToTheClearColour)
{
    Create(640, 480);
    EXPECT_EQ(Client().WindowSize(X11_GetWindow()), (Size{640, 480}));
    EXPECT_EQ(X11_GetWindowWidth(), 640);
    EXPECT_EQ(X11_GetWindowHeight(), 480);
    EXPECT_TRUE(X11_IsDoubleBuffered());
    ASSERT_NE(glXGetCurrentContext(), nullptr);
    EXPECT_EQ(glXGetCurrentDrawable(), X11_GetWindow());

    std::string vendor, renderer, version;
    ASSERT_TRUE(X11_GetGLStrings(vendor, renderer, version));
    EXPECT_FALSE(renderer.empty());
    EXPECT_GE(version[0], '2') << version;

    // Read before the swap, since the back buffer's contents are undefined after it. The expected
    // bytes are the clear colour times 255: 0.2 gives 51, 0.4 gives 102 and 0.6 gives 153, with
    // one step allowed for rounding.
    glViewport(0, 0, 640, 480);
    glClearColor(0.2f, 0.4f, 0.6f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    unsigned char pixel[4] = {};
    glReadPixels(320, 240, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    EXPECT_NEAR(pixel[0], 51, 1);
    EXPECT_NEAR(pixel[1], 102, 1);
    EXPECT_NEAR(pixel[2], 153, 1);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    X11_SwapBuffers();

    // Release must reset the whole state: later tests and the getters take a null display and a
    // zero size to mean that there is no window.
    X11_ReleaseContext();
    EXPECT_EQ(glXGetCurrentContext(), nullptr);
    EXPECT_EQ(X11_GetDisplay(), nullptr);
    EXPECT_EQ(X11_GetWindow(), 0u);
    EXPECT_EQ(X11_GetWindowWidth(), 0);
    EXPECT_FALSE(X11_GetGLStrings(vendor, renderer, version));
}

// Only the window shrinks to the display; the design size keeps the 4000 x 3000 asked for. A
// window as large as the display has no room left over, so centring puts it at 0, 0.
TEST_F(X11Window, SizeIsClampedToTheDisplay)
{
    Create(4000, 3000);
    EXPECT_EQ(Client().WindowSize(X11_GetWindow()), (Size{kTestScreenWidth, kTestScreenHeight}));
    EXPECT_EQ(g_WindowWidth, kTestScreenWidth);
    EXPECT_EQ(g_RealDeviceHeight, kTestScreenHeight);
    EXPECT_EQ(g_DesignWidth, 4000);
    EXPECT_EQ(g_DesignHeight, 3000);
    EXPECT_EQ(Client().WindowOrigin(X11_GetWindow()), (Size{0, 0}));
    EXPECT_EQ(X11_GetDisplayWidth(), kTestScreenWidth);
    EXPECT_EQ(X11_GetDisplayHeight(), kTestScreenHeight);
    EXPECT_GT(X11_GetDpiX(), 0.0f);
    EXPECT_GT(X11_GetDpiY(), 0.0f);
}

// The first name that is there wins, and an empty header name counts as none. Both names must be
// set before Create, which takes the caption from them.
TEST_F(X11Window, CaptionComesFromOptionsIniThenHeaderThenDefault)
{
    struct Case
    {
        const char* ini;
        const char* header;
        const char* caption;
    };
    const Case cases[] = {
        {"From Ini", "From Header", "From Ini"},
        {nullptr, "From Header", "From Header"},
        {nullptr, nullptr, "Made with Talvexion"},
        {nullptr, "", "Made with Talvexion"},
    };
    for (const Case& c : cases)
    {
        IniCaption ini(c.ini);
        g_pHeaderDisplayName = c.header;
        Create(320, 200);
        // The caption is kept in three places that must agree: the window, the dialog window and
        // the runner's own copy.
        EXPECT_EQ(Client().Caption(X11_GetWindow()), c.caption);
        EXPECT_EQ(Client().Caption(X11_GetDialogWindow()), c.caption);
        EXPECT_STREQ(X11_GetCaption(), c.caption);
        X11_ReleaseContext();
    }

    Create(320, 200);
    // A dash of three bytes and an accented letter of two in UTF-8; the client must read back the
    // same bytes.
    X11_SetCaption("Level 2 \xE2\x80\x94 caf\xC3\xA9");
    EXPECT_EQ(Client().Caption(X11_GetWindow()), "Level 2 \xE2\x80\x94 caf\xC3\xA9");
}

// Reads the runner's queue directly, without the frame loop's pump. Events queued ahead of the
// close message, such as those from mapping the window, are taken off and passed over.
TEST_F(X11Window, WindowManagerCloseMessageIsSeen)
{
    Create(320, 200);
    Display* display = X11_GetDisplay();
    Client().CloseWithDeleteWindow(X11_GetWindow());
    bool closed = false;
    TestWaitUntil(
        [&]
        {
            // XNextEvent blocks on an empty queue, so XPending is asked first; otherwise the
            // wait's time limit could not end the test.
            while (!closed && XPending(display) > 0)
            {
                XEvent event;
                XNextEvent(display, &event);
                closed = X11_IsCloseMessage(&event);
            }
            return closed;
        });
    EXPECT_TRUE(closed);

    XEvent other{};
    other.type = Expose;
    EXPECT_FALSE(X11_IsCloseMessage(&other));
    EXPECT_FALSE(X11_IsCloseMessage(nullptr));
}

TEST_F(X11Window, IconPropertyFromTheBundle)
{
    // Stand-in decoder: the "PNG" holds width, height, then RGBA bytes.
    g_X11WindowHooks.decodeRGBA = [](const void* data, int size, int* width, int* height) -> const uint8_t*
    {
        const uint8_t* bytes = static_cast<const uint8_t*>(data);
        if (size < 2)
            return nullptr;
        *width = bytes[0];
        *height = bytes[1];
        // Points into the input itself, so the pixels last only as long as the file's data.
        return bytes + 2;
    };
    Create(320, 200);
    EXPECT_TRUE(Client().Icon(X11_GetWindow()).empty()) << "no icon.png: no icon";
    X11_ReleaseContext();

    // Ten bytes: a size of 2 x 1, then two pixels of four bytes each.
    Area().WriteBundleFile("icon.png", std::string("\x02\x01"
                                                   "\x11\x22\x33\x44"
                                                   "\xAA\xBB\xCC\xFF",
                                                   10));
    Create(320, 200);
    // The icon property holds width, height and then one value per pixel with alpha on top: the
    // bytes 11 22 33 44 (red, green, blue, alpha) become 0x44112233. The elements are long because
    // Xlib hands out 32-bit properties as longs.
    const std::vector<unsigned long> expected = {2, 1, 0x44112233, 0xFFAABBCC};
    EXPECT_EQ(Client().Icon(X11_GetWindow()), expected);
}

TEST_F(X11Window, IconDecodedFromARealPng)
{
    auto fixture = [](const char* name)
    {
        std::ifstream in(std::string(TALVEXION_SOURCE_DIR) + "/tests/Files/Graphics_API/fixtures/" + name,
                         std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    Image_Init();
    Area().WriteBundleFile("icon.png", fixture("png_rgba8.png"));
    Create(320, 200);
    // 13 x 9 pixels with alpha, each as 0xAARRGGBB after the size.
    const std::string rgba = fixture("png_rgba8.rgba");
    std::vector<unsigned long> expected = {13, 9};
    for (size_t i = 0; i + 3 < rgba.size(); i += 4)
    {
        // Goes through uint8_t first: where char is signed, 0xFF would widen to a value with all
        // its upper bits set and spoil the other channels when they are joined.
        const auto byte = [&](size_t k) { return static_cast<unsigned long>(static_cast<uint8_t>(rgba[i + k])); };
        expected.push_back(byte(3) << 24 | byte(0) << 16 | byte(1) << 8 | byte(2));
    }
    // 13 x 9 pixels and the two size values make 119. A fixture that could not be opened reads as
    // empty and stops here with 2.
    ASSERT_EQ(expected.size(), 13u * 9u + 2u);
    EXPECT_EQ(Client().Icon(X11_GetWindow()), expected);
    X11_ReleaseContext();

    // An icon.png that does not decode gives no icon.
    Area().WriteBundleFile("icon.png", fixture("png_rgba8.png").substr(0, 40));
    // The 40 bytes kept hold the PNG signature (8) and the header chunk (25). The picture's size
    // can still be read, but no complete chunk follows it.
    Create(320, 200);
    EXPECT_TRUE(Client().Icon(X11_GetWindow()).empty());
}

TEST_F(X11Window, CentredAndMovedAndResized)
{
    // No flags: neither resizable nor fullscreen. Set before Create, because the new window
    // already carries the size hints that follow from it.
    g_HeaderInfoFlags = 0;
    Create(640, 480);
    // The expected origins assume a display of 1280 x 1024: (1280 - 640) / 2 = 320 and (1024 -
    // 480) / 2 = 272.
    EXPECT_EQ(Client().WindowOrigin(X11_GetWindow()), (Size{320, 272}));
    EXPECT_EQ(X11_GetWindowX(), 320);
    EXPECT_EQ(X11_GetWindowY(), 272);

    // Not resizable: the size hints pin the size.
    Size minimum{}, maximum{};
    ASSERT_TRUE(Client().SizeHints(X11_GetWindow(), &minimum, &maximum));
    EXPECT_EQ(minimum, (Size{640, 480}));
    EXPECT_EQ(maximum, (Size{640, 480}));

    X11_SetWindowPosition(10, 20);
    EXPECT_EQ(X11_GetWindowX(), 10);
    EXPECT_EQ(X11_GetWindowY(), 20);

    // The window on the server changes at once, while the runner notes the wanted size and sets
    // the countdown for its device reset. The hints must move along, or they would still pin the
    // window to 640 x 480.
    X11_SetWindowSize(800, 600);
    EXPECT_EQ(g_NewWindowWidth, 800);
    EXPECT_EQ(g_NewWindowHeight, 600);
    EXPECT_EQ(g_DeviceResetCountdown, 1);
    EXPECT_EQ(Client().WindowSize(X11_GetWindow()), (Size{800, 600}));
    ASSERT_TRUE(Client().SizeHints(X11_GetWindow(), &minimum, &maximum));
    EXPECT_EQ(maximum, (Size{800, 600}));

    // The next frame's device reset applies the size and centres the window.
    GraphicsResetM();
    // -1 means that no new size is waiting; the reset has taken it over.
    EXPECT_EQ(g_NewWindowWidth, -1);
    EXPECT_EQ(g_WindowWidth, 800);
    EXPECT_EQ(g_DesignHeight, 600);
    EXPECT_EQ(X11_GetWindowWidth(), 800);
    EXPECT_EQ(X11_GetWindowHeight(), 600);
    // Centred anew for the new size: (1280 - 800) / 2 = 240 and (1024 - 600) / 2 = 212.
    EXPECT_EQ(Client().WindowOrigin(X11_GetWindow()), (Size{240, 212}));

    // The same size again asks for no reset; sizes without pixels are ignored.
    g_DeviceResetCountdown = 0;
    X11_SetWindowSize(800, 600);
    X11_SetWindowSize(0, 600);
    EXPECT_EQ(g_DeviceResetCountdown, 0);
    EXPECT_EQ(g_NewWindowWidth, -1);
}

TEST_F(X11Window, WindowLargerThanTheDisplayIsCentredOverIt)
{
    g_HeaderInfoFlags = kInfoFlagResizable;
    Create(640, 480);
    Size minimum{}, maximum{};
    EXPECT_FALSE(Client().SizeHints(X11_GetWindow(), &minimum, &maximum)) << "resizable: no pinned size";
    X11_SetWindowSize(2000, 1500);
    GraphicsResetM();
    // The same centring formula goes negative, so the window hangs over equally on both sides:
    // (1280 - 2000) / 2 = -360 and (1024 - 1500) / 2 = -238.
    EXPECT_EQ(Client().WindowOrigin(X11_GetWindow()), (Size{-360, -238}));
    // Moved away first, so that WindowCentre has to bring the window back and the check cannot
    // pass on the old position.
    X11_SetWindowPosition(0, 0);
    WindowCentre();
    EXPECT_EQ(X11_GetWindowX(), -360);
    EXPECT_EQ(X11_GetWindowY(), -238);
}

TEST_F(X11Window, FullscreenAsksTheWindowManagerOnlyOnChange)
{
    g_HeaderInfoFlags = 0;
    Create(640, 480);
    // The request is a message to the root window, which the test client can receive in the window
    // manager's role. It does not act on it, so the change stays pending until the test reports a
    // size itself.
    ASSERT_TRUE(Client().BecomeWindowManager());
    Display* display = Client().Display();
    // Atoms are numbered per server, not per connection, so the client's number can be compared
    // with the one the runner sent.
    const long fullscreenAtom = static_cast<long>(XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False));

    X11_SetFullscreen(true);
    long data[5] = {};
    ASSERT_TRUE(Client().WaitForRootMessage("_NET_WM_STATE", data));
    // In this message 1 asks to add the state and 0, further down, to remove it; the second value
    // names the state.
    EXPECT_EQ(data[0], 1);
    EXPECT_EQ(data[1], fullscreenAtom);
    EXPECT_TRUE(X11_GetFullscreen());
    EXPECT_TRUE(X11_IsFullscreenChangePending());
    Size minimum{}, maximum{};
    // Hints still pinned to 640 x 480 would forbid the window manager to enlarge the window.
    ASSERT_TRUE(Client().SizeHints(X11_GetWindow(), &minimum, &maximum));
    EXPECT_EQ(maximum, (Size{kTestScreenWidth, kTestScreenHeight}))
        << "may grow to the screen while fullscreen";

    X11_SetFullscreen(true);
    EXPECT_FALSE(Client().WaitForRootMessage("_NET_WM_STATE", data, 200)) << "same state: no message";

    // Moves and sizes are left to the window manager while fullscreen.
    X11_SetWindowSize(100, 100);
    EXPECT_EQ(g_NewWindowWidth, -1);

    // The window manager's size notification ends the pending change.
    EXPECT_TRUE(X11_HandleConfigure(kTestScreenWidth, kTestScreenHeight));
    EXPECT_FALSE(X11_IsFullscreenChangePending());
    EXPECT_EQ(X11_GetWindowWidth(), kTestScreenWidth);
    EXPECT_FALSE(X11_HandleConfigure(kTestScreenWidth, kTestScreenHeight));

    X11_SetFullscreen(false);
    ASSERT_TRUE(Client().WaitForRootMessage("_NET_WM_STATE", data));
    EXPECT_EQ(data[0], 0);
    ASSERT_TRUE(Client().SizeHints(X11_GetWindow(), &minimum, &maximum));
    // Back to the size from before fullscreen; the 100 x 100 asked for in between has left no
    // trace.
    EXPECT_EQ(maximum, (Size{640, 480}));
}

TEST_F(X11Window, StartsFullscreenWhenTheHeaderSaysSo)
{
    g_HeaderInfoFlags = kInfoFlagFullscreen;
    // Create is not used here, since it would hand on the size already adjusted. The 640 x 480
    // given to X11_CreateScreen below must give way to the display's size.
    CreateDesktopWindow(640, 480);
    EXPECT_TRUE(X11_GetFullscreen());
    EXPECT_EQ(g_DeviceWidth, kTestScreenWidth);
    X11_CreateScreen(640, 480);
    EXPECT_EQ(X11_GetWindowWidth(), kTestScreenWidth) << "the back buffer covers the display";
    EXPECT_EQ(g_ClientHeight, kTestScreenHeight);
}

// Values from -22 to 0 are accepted; anything outside is ignored and the old value stays. -1 is
// the hidden cursor.
TEST_F(X11Window, CursorValues)
{
    Create(320, 200);
    EXPECT_EQ(X11_GetCursor(), 0);
    for (int ignored : {-23, 1, 100})
    {
        X11_SetCursor(ignored);
        EXPECT_EQ(X11_GetCursor(), 0) << ignored;
    }
    X11_SetCursor(-1);
    EXPECT_EQ(X11_GetCursor(), -1);
    for (int value = -22; value <= 0; ++value)
    {
        X11_SetCursor(value);
        EXPECT_EQ(X11_GetCursor(), value);
    }
    X11_SetCursor(-4);
    // Setting the value already in force must leave it as it is.
    X11_SetCursor(-4);
    EXPECT_EQ(X11_GetCursor(), -4);

    // With this option off the value asked for is not kept: -3 turns into -1.
    g_bOptionCursorShown = false;
    X11_SetCursor(-3);
    EXPECT_EQ(X11_GetCursor(), -1) << "cursor hidden by the game options";
    // Waits for the server to work through the cursor requests, so that an X error from one of
    // them comes up in this test and not in a later one.
    XSync(X11_GetDisplay(), False);
}

TEST_F(X11Window, PointerWarpsOnlyWithFocus)
{
    Create(320, 200);
    const int x = X11_GetWindowX(), y = X11_GetWindowY();
    // The focus flag is set by hand, so the test does not depend on the server giving focus.
    // Window positions are offset by the window's origin, display positions are not.
    g_bWindowHasFocus = true;
    X11_SetWindowMouse(5, 6);
    EXPECT_EQ(X11_GetDisplayMouseX(), x + 5);
    EXPECT_EQ(X11_GetDisplayMouseY(), y + 6);
    X11_SetDisplayMouse(7, 8);
    EXPECT_EQ(X11_GetDisplayMouseX(), 7);
    EXPECT_EQ(X11_GetDisplayMouseY(), 8);
    g_bWindowHasFocus = false;
    // Without focus the call must not move the pointer, so the 7 from before remains.
    X11_SetDisplayMouse(100, 100);
    EXPECT_EQ(X11_GetDisplayMouseX(), 7);
}

TEST(X11WindowWithoutDisplay, FunctionsAnswerZero)
{
    EXPECT_EQ(X11_GetDisplay(), nullptr);
    EXPECT_EQ(X11_GetWindowX(), 0);
    EXPECT_EQ(X11_GetWindowWidth(), 0);
    EXPECT_EQ(X11_GetDisplayWidth(), 0);
    EXPECT_EQ(X11_GetDisplayMouseX(), 0);
    EXPECT_EQ(X11_GetDpiX(), 0.0f);
    EXPECT_EQ(X11_GetVisibleRects(), 0);
    // Without a window the cursor value is not even stored. The calls after it have no result to
    // compare; they only have to return.
    X11_SetCursor(-3);
    EXPECT_EQ(X11_GetCursor(), 0);
    X11_SetCaption("x");
    X11_SetVSync(true);
    X11_SwapBuffers();
    WindowCentre();
}

// EXPECT_EXIT runs the call in a child process, so the changed DISPLAY does not reach the other
// tests. Both the exit code and the text on the error output must match.
TEST(X11WindowWithoutDisplay, NoDisplayExitsWithCode1)
{
    auto open = []
    {
        setenv("DISPLAY", ":59999", 1);
        CreateDesktopWindow(320, 200);
    };
    EXPECT_EXIT(open(), testing::ExitedWithCode(1), "Cannot open X Display");
}

TEST(X11WindowWithoutDisplay, BackBufferFailureExitsWithCode255)
{
    auto create = []
    {
        // The hook makes the back buffer fail, so the exit can be tested with no display at all.
        // It is set in the child process only.
        g_X11WindowHooks.createBackBuffer = [](int, int) { return false; };
        X11_CreateScreen(320, 200);
    };
    EXPECT_EXIT(create(), testing::ExitedWithCode(255), "Unable to create a screen that is 320 x 200");
}

TEST(X11WindowWithoutDisplay, SwapControlChoice)
{
    struct Case
    {
        const char* extensions;
        SwapControl method;
    };
    // When several extensions are named, EXT and SGI each win over MESA. A list without any of
    // them and a null list both give Unavailable.
    const Case cases[] = {
        {"GLX_ARB_x GLX_EXT_swap_control GLX_MESA_swap_control", SwapControl::Ext},
        {"GLX_SGI_swap_control GLX_MESA_swap_control", SwapControl::Sgi},
        {"GLX_MESA_swap_control", SwapControl::Mesa},
        {"GLX_ARB_create_context", SwapControl::Unavailable},
        {nullptr, SwapControl::Unavailable},
    };
    // Takes the place of the entry point lookup and finds every function, so only the extension
    // list decides.
    auto all = [](const char*) { return true; };
    for (const Case& c : cases)
        EXPECT_EQ(X11_ChooseSwapControl(c.extensions, all), c.method)
            << (c.extensions ? c.extensions : "(null)");
    // Named but without its entry point: the next one is tried.
    auto noExt = [](const char* name) { return strcmp(name, "glXSwapIntervalEXT") != 0; };
    EXPECT_EQ(X11_ChooseSwapControl("GLX_EXT_swap_control GLX_MESA_swap_control", noExt), SwapControl::Mesa);

    // The interval is 1 for on and 0 for off; -1 is the answer where the method cannot do what is
    // asked. The SGI extension accepts only intervals above 0, so it has no value for off.
    EXPECT_EQ(X11_SwapIntervalFor(SwapControl::Ext, false), 0);
    EXPECT_EQ(X11_SwapIntervalFor(SwapControl::Mesa, true), 1);
    EXPECT_EQ(X11_SwapIntervalFor(SwapControl::Sgi, true), 1);
    EXPECT_EQ(X11_SwapIntervalFor(SwapControl::Sgi, false), -1) << "SGI cannot switch vertical sync off";
    EXPECT_EQ(X11_SwapIntervalFor(SwapControl::Unavailable, true), -1);
}
