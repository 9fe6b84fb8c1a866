/*
 * Starts one Xvfb server for the test process and looks at windows on it as an X client of its
 * own. TestX_StartServer comes first, because Start sets DISPLAY, which TestXClient's connection
 * and the xdotool run by TestX_Xdo then use. A request about a window can fail when its program
 * closes it, so the methods that ask about one hold a TestXErrorScope, which swallows the X errors
 * of their connection. The Find and Wait methods repeat their looks through TestWaitUntil until
 * the state is seen or the guard has passed.
 */
#include "TestSupport/TestXServer.h"

#include "TestSupport/TestExec.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{
pid_t g_ServerPid = 0;
pid_t g_OwnerPid = 0;
bool g_Started = false;
std::string g_Error;

void StopServer()
{
    // Forked children (death tests) exit too; only the starter stops the server.
    if (g_ServerPid <= 0 || getpid() != g_OwnerPid)
        return;
    kill(g_ServerPid, SIGTERM);
    int status = 0;
    waitpid(g_ServerPid, &status, 0);
    g_ServerPid = 0;
}

bool Start()
{
    int fds[2];
    if (pipe(fds) != 0)
    {
        g_Error = std::string("pipe: ") + strerror(errno);
        return false;
    }
    // Only the read end closes on exec: Xvfb inherits the write end under the number given after
    // -displayfd.
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    const std::string fd = std::to_string(fds[1]);
    const std::string screen =
        std::to_string(kTestScreenWidth) + "x" + std::to_string(kTestScreenHeight) + "x24";
    // Everything the child needs is made before the fork (see TestExec).
    const TestExec program({"Xvfb", "-displayfd", fd, "-screen", "0", screen, "+extension", "GLX", "-nolisten",
                            "tcp", "-noreset"});
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0)
    {
        g_Error = std::string("fork: ") + strerror(errno);
        return false;
    }
    if (pid == 0)
    {
        // The kernel sends this signal when the thread that forked ends, so the server is told to
        // stop even if the tests die without running atexit. The getppid check covers a parent
        // that ended before prctl took effect.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)
            _exit(1);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        program.Exec();
    }
    // With the parent's copy closed, read returns 0 if Xvfb exits early, and the loop ends without
    // waiting out the guard.
    close(fds[1]);
    g_ServerPid = pid;
    g_OwnerPid = parent;
    atexit(StopServer);

    // Xvfb writes its display number once it accepts connections.
    std::string number;
    const auto deadline = TestGuardDeadline();
    // Bytes come one at a time up to the line end, and each poll gets only the time left to the
    // one deadline. "99\n" takes three turns and gives DISPLAY the value ":99".
    while (number.empty() || number.back() != '\n')
    {
        const int left = int(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count());
        pollfd p{fds[0], POLLIN, 0};
        if (left <= 0 || poll(&p, 1, left) <= 0)
        {
            g_Error = "Xvfb did not report a display within " +
                      std::to_string(std::chrono::duration_cast<std::chrono::seconds>(TestGuard()).count()) +
                      " s";
            break;
        }
        char c;
        if (read(fds[0], &c, 1) != 1)
        {
            g_Error = "Xvfb ended without a display (is it installed?)";
            break;
        }
        number += c;
    }
    close(fds[0]);
    if (number.empty() || number.back() != '\n')
    {
        // This puts g_ServerPid back to 0, from which TestX_StartServer tells that the start
        // failed.
        StopServer();
        return false;
    }
    number.pop_back();
    setenv("DISPLAY", (":" + number).c_str(), 1);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    return true;
}
} // namespace

// The start is tried once per process; later calls return its result, so a server that does not
// come up is not waited for again in the next test.
bool TestX_StartServer()
{
    if (!g_Started)
    {
        g_Started = true;
        if (!Start() && g_Error.empty())
            g_Error = "Xvfb could not be started";
    }
    return g_ServerPid > 0;
}

const std::string& TestX_Error()
{
    return g_Error;
}

namespace
{
// The innermost scope standing; scopes stand on the test's own thread.
const TestXErrorScope* g_ErrorScope = nullptr;
} // namespace

// Xlib has one error handler for all connections of the process, so Handle searches the standing
// scopes for the display the error came from. Returning 0 lets the program go on, where Xlib's
// default handler would exit it.
struct TestXErrorScopeAccess
{
    static int Handle(Display* display, XErrorEvent* error)
    {
        for (const TestXErrorScope* scope = g_ErrorScope; scope != nullptr; scope = scope->m_outer)
        {
            if (scope->m_display == display)
                return 0;
        }
        // Another connection's error: the handler before the outermost scope.
        const TestXErrorScope* outermost = g_ErrorScope;
        // An inner scope's saved handler is normally Handle itself, and calling that would recurse
        // without end, so the one saved by the outermost scope is used.
        while (outermost != nullptr && outermost->m_outer != nullptr)
            outermost = outermost->m_outer;
        const XErrorHandler previous =
            outermost != nullptr ? reinterpret_cast<XErrorHandler>(outermost->m_previousHandler) : nullptr;
        return previous != nullptr ? previous(display, error) : 0;
    }
};

// Scopes must end in the reverse order of their making, since each one puts back the scope and
// handler it found.
TestXErrorScope::TestXErrorScope(Display* display)
    : m_display(display), m_previousHandler(nullptr), m_outer(g_ErrorScope)
{
    m_previousHandler = reinterpret_cast<void (*)()>(XSetErrorHandler(TestXErrorScopeAccess::Handle));
    g_ErrorScope = this;
}

TestXErrorScope::~TestXErrorScope()
{
    // X errors arrive some time after the request that caused them. This round trip brings in
    // those still due while the scope can swallow them.
    if (m_display != nullptr)
        XSync(m_display, False);
    g_ErrorScope = m_outer;
    XSetErrorHandler(reinterpret_cast<XErrorHandler>(m_previousHandler));
}

TestXClient::TestXClient()
{
    m_display = XOpenDisplay(nullptr);
}

TestXClient::~TestXClient()
{
    if (m_display)
        XCloseDisplay(m_display);
}

// Asks as a window manager would: the program gets a message and decides itself what to do, so the
// window may still stand on return.
void TestXClient::CloseWithDeleteWindow(unsigned long window)
{
    const TestXErrorScope scope(m_display);
    XEvent event{};
    event.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(m_display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(m_display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(m_display, window, False, NoEventMask, &event);
    XSync(m_display, False);
}

std::string TestXClient::Caption(unsigned long window)
{
    const TestXErrorScope scope(m_display);
    char* name = nullptr;
    if (!XFetchName(m_display, window, &name) || name == nullptr)
        return "<none>";
    std::string out = name;
    XFree(name);
    return out;
}

TestXClient::Size TestXClient::WindowSize(unsigned long window)
{
    const TestXErrorScope scope(m_display);
    XWindowAttributes attributes{};
    XGetWindowAttributes(m_display, window, &attributes);
    return {attributes.width, attributes.height};
}

TestXClient::Size TestXClient::WindowOrigin(unsigned long window)
{
    const TestXErrorScope scope(m_display);
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(m_display, window, DefaultRootWindow(m_display), 0, 0, &x, &y, &child);
    return {x, y};
}

namespace
{

// Searches depth first, a window before its children, for exactly this name. A window that
// vanishes during the walk gives no name and no children, and the search goes on with the next;
// the caller's error scope swallows the error.
Window FindByName(Display* d, Window parent, const std::string& name)
{
    char* text = nullptr;
    if (XFetchName(d, parent, &text) && text != nullptr)
    {
        const bool match = name == text;
        XFree(text);
        if (match)
            return parent;
    }
    Window root = 0, up = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(d, parent, &root, &up, &children, &count))
        return 0;
    Window found = 0;
    for (unsigned int i = 0; i < count && found == 0; ++i)
        found = FindByName(d, children[i], name);
    if (children != nullptr)
        XFree(children);
    return found;
}

} // namespace

unsigned long TestXClient::FindWindow(const std::string& name, int timeoutMs)
{
    Window window = 0;
    TestWaitUntil(
        [&]
        {
            const TestXErrorScope scope(m_display);
            window = FindByName(m_display, DefaultRootWindow(m_display), name);
            return window != 0;
        },
        timeoutMs, 20);
    return window;
}

unsigned long TestXClient::FindShownWindow(const std::string& name, int timeoutMs)
{
    Window window = 0;
    const bool shown = TestWaitUntil(
        [&]
        {
            {
                const TestXErrorScope scope(m_display);
                window = FindByName(m_display, DefaultRootWindow(m_display), name);
            }
            return window != 0 && IsMapped(window);
        },
        timeoutMs, 20);
    // After a timeout, window may hold one that was found but not yet viewable, so 0 is returned
    // instead.
    return shown ? window : 0;
}

bool TestX_Xdo(const std::string& actions, const std::string& windowName)
{
    std::string command = actions;
    if (!windowName.empty())
    {
        TestXClient client;
        const unsigned long window = client.FindShownWindow(windowName);
        if (window == 0)
            return false;
        const std::string id = std::to_string(window);
        // The search goes on behind the inserted id: with window 42, "windowfocus %1 key a"
        // becomes "windowfocus 42 key a".
        for (size_t at = command.find("%1"); at != std::string::npos; at = command.find("%1", at + id.size()))
            command.replace(at, 2, id);
    }
    const auto guard = std::chrono::duration_cast<std::chrono::seconds>(TestGuard());
    command = "timeout " + std::to_string(guard.count()) + " xdotool " + command + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

std::vector<uint8_t> TestXClient::Capture(unsigned long window, int* width, int* height)
{
    const TestXErrorScope scope(m_display);
    const Size size = WindowSize(window);
    *width = size.width;
    *height = size.height;
    XImage* image =
        XGetImage(m_display, window, 0, 0, unsigned(size.width), unsigned(size.height), AllPlanes, ZPixmap);
    if (image == nullptr)
        return {};
    std::vector<uint8_t> rgba(size_t(size.width) * size_t(size.height) * 4);
    for (int y = 0; y < size.height; ++y)
    {
        for (int x = 0; x < size.width; ++x)
        {
            const unsigned long pixel = XGetPixel(image, x, y);
            uint8_t* out = &rgba[(size_t(y) * size_t(size.width) + size_t(x)) * 4];
            // The mask picks the channel's bits and its trailing zeros give the shift: with green
            // mask 0xFF00, pixel 0x123456 gives 0x3400, shifted by 8 to 0x34.
            out[0] = uint8_t((pixel & image->red_mask) >> __builtin_ctzl(image->red_mask));
            out[1] = uint8_t((pixel & image->green_mask) >> __builtin_ctzl(image->green_mask));
            out[2] = uint8_t((pixel & image->blue_mask) >> __builtin_ctzl(image->blue_mask));
            out[3] = 255;
        }
    }
    XDestroyImage(image);
    return rgba;
}

bool TestXClient::IsMapped(unsigned long window)
{
    const TestXErrorScope scope(m_display);
    XWindowAttributes attributes{};
    XGetWindowAttributes(m_display, window, &attributes);
    // Viewable needs the ancestors mapped too, so a mapped window inside an unmapped one gives
    // false.
    return attributes.map_state == IsViewable;
}

bool TestXClient::WaitForMapped(unsigned long window, int timeoutMs)
{
    return TestWaitUntil([&] { return IsMapped(window); }, timeoutMs);
}

std::vector<unsigned long> TestXClient::Icon(unsigned long window)
{
    const TestXErrorScope scope(m_display);
    std::vector<unsigned long> out;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(m_display, window, XInternAtom(m_display, "_NET_WM_ICON", False), 0, 1 << 24,
                           False, XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
        data != nullptr)
    {
        const long* values = reinterpret_cast<const long*>(data);
        // Xlib hands out 32-bit property items as longs, which have 64 bits on 64-bit Linux. The
        // mask removes a spread sign bit: 0xFFFFFFFFFF000000 becomes 0xFF000000.
        for (unsigned long i = 0; i < count; ++i)
            out.push_back(static_cast<unsigned long>(values[i]) & 0xFFFFFFFFul);
        XFree(data);
    }
    return out;
}

bool TestXClient::SizeHints(unsigned long window, Size* minimum, Size* maximum)
{
    const TestXErrorScope scope(m_display);
    XSizeHints hints{};
    long supplied = 0;
    if (!XGetWMNormalHints(m_display, window, &hints, &supplied))
        return false;
    // A window that sets just one of the two limits counts as having none, and both outputs stay
    // as they were.
    if ((hints.flags & (PMinSize | PMaxSize)) != (PMinSize | PMaxSize))
        return false;
    *minimum = {hints.min_width, hints.min_height};
    *maximum = {hints.max_width, hints.max_height};
    return true;
}

namespace
{
bool g_RedirectRefused = false;
int CatchRedirectError(Display*, XErrorEvent* error)
{
    if (error->error_code == BadAccess)
        g_RedirectRefused = true;
    return 0;
}
} // namespace

// X lets one client at a time select SubstructureRedirectMask on the root window and answers a
// second with BadAccess. The XSync has to come before the old handler returns, or that answer
// could reach the wrong handler and the result would be true.
bool TestXClient::BecomeWindowManager()
{
    g_RedirectRefused = false;
    XErrorHandler previous = XSetErrorHandler(CatchRedirectError);
    XSelectInput(m_display, DefaultRootWindow(m_display), SubstructureRedirectMask | SubstructureNotifyMask);
    XSync(m_display, False);
    XSetErrorHandler(previous);
    return !g_RedirectRefused;
}

// Looks through the events queued on this connection and drops those that do not match, so a later
// wait cannot find them. data is written only when the message came.
bool TestXClient::WaitForRootMessage(const char* type, long data[5], int timeoutMs)
{
    const Atom wanted = XInternAtom(m_display, type, False);
    return TestWaitUntil(
        [&]
        {
            while (XPending(m_display) > 0)
            {
                XEvent event;
                XNextEvent(m_display, &event);
                if (event.type == ClientMessage && event.xclient.message_type == wanted)
                {
                    for (int i = 0; i < 5; ++i)
                        data[i] = event.xclient.data.l[i];
                    return true;
                }
            }
            return false;
        },
        timeoutMs);
}
