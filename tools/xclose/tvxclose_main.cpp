// tvxclose: closes a window the way a user does, by sending the window
// manager's WM_DELETE_WINDOW message. Waits for a mapped top-level window
// with the given caption, lets it run for the given time, then closes it.
//
//     tvxclose "Talvexion demo" 3000
//
// Exit codes: 0 sent, 1 no such window within 10 seconds or no display,
// 2 bad command line.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace
{

Window FindByCaption(Display* d, Window parent, const char* caption)
{
    Window root, up, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(d, parent, &root, &up, &children, &count))
        return 0;
    Window found = 0;
    for (unsigned int i = 0; i < count && found == 0; ++i)
    {
        char* name = nullptr;
        XWindowAttributes attributes;
        if (XFetchName(d, children[i], &name) && name != nullptr)
        {
            if (strcmp(name, caption) == 0 && XGetWindowAttributes(d, children[i], &attributes) &&
                attributes.map_state == IsViewable)
                found = children[i];
            XFree(name);
        }
    }
    if (children != nullptr)
        XFree(children);
    return found;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf(stderr, "usage: tvxclose <caption> <milliseconds>\n");
        return 2;
    }
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr)
    {
        std::fprintf(stderr, "tvxclose: no display\n");
        return 1;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    Window window = 0;
    while ((window = FindByCaption(d, DefaultRootWindow(d), argv[1])) == 0)
    {
        if (std::chrono::steady_clock::now() > deadline)
        {
            std::fprintf(stderr, "tvxclose: no window \"%s\"\n", argv[1]);
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[2])));
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, window, False, NoEventMask, &event);
    XSync(d, False);
    XCloseDisplay(d);
    return 0;
}
