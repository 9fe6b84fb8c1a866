/*
 * Opens the X display, builds the main window with its GL context and a dialog window, and keeps
 * their sizes, fullscreen state and swap interval until all of it is released. CreateDesktopWindow
 * connects and clamps the size, then X11_CreateGLWindow does the rest in a fixed order: visual,
 * context, window, mapping, centring, making current. Everything shares g_X11 and the size
 * globals. A size change is left in g_NewWindowWidth and g_NewWindowHeight for GraphicsResetM to
 * apply, while sizes reported from outside enter through X11_HandleConfigure. X11_ReleaseContext
 * undoes it all and returns the state to its defaults.
 */
#include "Linux/Window/X11_WindowM.h"

#include "Platform/FileSystem/LoadSave.h"
#include "Files/Runner/Runner_CommandLine.h"
#include "Files/Runner/Runner_GameFlags.h"
#include "Files/Support/Support_Console.h"
#include "Linux/X11_DialogM.h"
#include "Linux/Window/X11_DriverGuardM.h"
#include "Linux/Window/X11_WindowStateM.h"
#include "Platform/MemoryManager.h"
#include "Platform/Platform_Libraries.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>


int32_t g_DeviceWidth = 0, g_DeviceHeight = 0;
int32_t g_ClientWidth = 0, g_ClientHeight = 0;
int32_t g_RealDeviceWidth = 0, g_RealDeviceHeight = 0;
int32_t g_WindowWidth = 0, g_WindowHeight = 0;
int32_t g_DesignWidth = 0, g_DesignHeight = 0;
int32_t g_DisplayWidth = 0, g_DisplayHeight = 0;
// The value -1 means that no new size is waiting. GraphicsResetM acts only when both differ from
// -1, and sets them back afterwards.
int32_t g_NewWindowWidth = -1, g_NewWindowHeight = -1;
int32_t g_DeviceResetCountdown = 0;
bool g_bWindowHasFocus = false;

// A hook may be left unset: the code here tests each one before calling it.
X11WindowHooks g_X11WindowHooks;
X11WindowState g_X11;

namespace
{

constexpr char kDefaultCaption[] = "Made with Talvexion";
constexpr int kDialogWidth = 480;
constexpr int kDialogHeight = 240;
// Key press and release, button press and release, pointer motion, exposure,
// structure notify and focus change.
constexpr long kEventMask = 0x22804F;

bool Resizable()
{
    return (g_HeaderInfoFlags & kInfoFlagResizable) != 0;
}

void SetCaptionRecord(const char* caption)
{
    g_X11.caption = caption ? caption : "";
    if (g_X11WindowHooks.captionChanged)
        g_X11WindowHooks.captionChanged(g_X11.caption.c_str());
}

// The icon property: width, height, then one 0xAARRGGBB value per pixel.
std::vector<long> LoadIcon()
{
    // Xlib takes 32-bit property data as an array of long, even where long has 64 bits, hence the
    // element type. An empty result means no icon, and the caller then sets no property.
    std::vector<long> icon;
    if (!g_X11WindowHooks.decodeRGBA)
        return icon;
    int64_t size = 0;
    uint8_t* png = LoadSave_ReadBundleFile("icon.png", &size);
    if (png == nullptr)
        return icon;
    int width = 0, height = 0;
    const uint8_t* rgba = g_X11WindowHooks.decodeRGBA(png, static_cast<int>(size), &width, &height);
    if (rgba != nullptr && width > 0 && height > 0)
    {
        g_pMainLog->Output("Icon: w=%d h=%d\n", width, height);
        const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
        icon.reserve(count + 2);
        icon.push_back(width);
        icon.push_back(height);
        for (size_t i = 0; i < count; ++i)
        {
            const uint8_t* p = rgba + i * 4;
            // The decoded bytes come as red, green, blue, alpha and are packed with alpha on top:
            // 11 22 33 FF in hex becomes 0xFF112233.
            const uint32_t argb =
                (uint32_t(p[3]) << 24) | (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
            icon.push_back(static_cast<long>(argb));
        }
    }
    // The image is given back even when its size was unusable, so this stands outside the test
    // above.
    if (rgba != nullptr && g_X11WindowHooks.releaseImage)
        g_X11WindowHooks.releaseImage(rgba);
    MemFree(png);
    return icon;
}

// The desktop mode, and a switch to the requested size for exclusive
// fullscreen.
void ReadVideoModes(int width, int height)
{
    // Asked first, so that a server without the extension (Xvfb) draws no
    // complaint from Xlib.
    int opcode = 0, event = 0, error = 0;
    if (!XQueryExtension(g_X11.display, "XFree86-VidModeExtension", &opcode, &event, &error))
        return;
    int major = 0, minor = 0;
    if (!XF86VidModeQueryVersion(g_X11.display, &major, &minor))
        return;
    g_pMainLog->Output("XF86VidModeExtension-Version %d.%d\n", major, minor);
    int count = 0;
    XF86VidModeModeInfo** modes = nullptr;
    if (!XF86VidModeGetAllModeLines(g_X11.display, g_X11.screen, &count, &modes) || count <= 0)
        return;
    // The mode is copied by value because the list is freed below. X11_ReleaseContext switches
    // back to this copy.
    g_X11.desktopMode = *modes[0];
    g_X11.haveDesktopMode = true;
    int best = -1;
    // The search runs to the end of the list, so of several modes with the same size the last one
    // is taken.
    for (int i = 0; i < count; ++i)
    {
        if (modes[i]->hdisplay == width && modes[i]->vdisplay == height)
            best = i;
    }
    // Without exclusive fullscreen, or without a mode of exactly this size, the desktop mode
    // stays. The modeSwitched flag later decides on the window's decorations, the grabs and the
    // switch back.
    if (g_X11.exclusiveFullscreen && best >= 0)
    {
        XF86VidModeSwitchToMode(g_X11.display, g_X11.screen, modes[best]);
        XF86VidModeSetViewPort(g_X11.display, g_X11.screen, 0, 0);
        g_X11.modeSwitched = true;
        g_pMainLog->Output("Resolution %dx%d\n", modes[best]->hdisplay, modes[best]->vdisplay);
    }
    XFree(modes);
}

// The window manager owns the fullscreen state of a mapped window, so it is asked by a message
// sent to the root window with both substructure masks. In that message 1 adds the state and 0
// removes it.
void SendFullscreenMessage(bool on)
{
    Display* d = g_X11.display;
    XEvent event{};
    event.type = ClientMessage;
    event.xclient.window = g_X11.window;
    event.xclient.message_type = XInternAtom(d, "_NET_WM_STATE", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = on ? 1 : 0;
    event.xclient.data.l[1] = static_cast<long>(XInternAtom(d, "_NET_WM_STATE_FULLSCREEN", False));
    XSendEvent(d, RootWindow(d, DefaultScreen(d)), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &event);
    XSync(d, False);
}

// Pinned hints, with minimum equal to maximum, can make a window manager refuse fullscreen. The
// maximum is raised to the root window's size while the minimum stays at the windowed size.
void SetMaxSizeToRoot()
{
    XWindowAttributes root{};
    XGetWindowAttributes(g_X11.display, RootWindow(g_X11.display, g_X11.screen), &root);
    XSizeHints hints{};
    hints.flags = PMinSize | PMaxSize;
    hints.min_width = g_WindowWidth;
    hints.min_height = g_WindowHeight;
    hints.max_width = root.width;
    hints.max_height = root.height;
    XSetWMNormalHints(g_X11.display, g_X11.window, &hints);
    XFlush(g_X11.display);
}

// The whole screen's size is the fallback, and the first CRTC's area replaces it when there is
// one. With two 1920-wide monitors side by side the screen is 3840 wide, but the window should be
// centred on 1920. The window must exist, as the query is made through it.
void ReadCrtc()
{
    g_DisplayWidth = DisplayWidth(g_X11.display, g_X11.screen);
    g_DisplayHeight = DisplayHeight(g_X11.display, g_X11.screen);
    g_X11.crtcX = g_X11.crtcY = 0;
    XRRScreenResources* resources = XRRGetScreenResources(g_X11.display, g_X11.window);
    if (resources == nullptr)
        return;
    if (resources->ncrtc > 0)
    {
        XRRCrtcInfo* crtc = XRRGetCrtcInfo(g_X11.display, resources, resources->crtcs[0]);
        // A CRTC that drives nothing has no size: keep the screen's.
        if (crtc != nullptr && crtc->width > 0 && crtc->height > 0)
        {
            g_DisplayWidth = static_cast<int32_t>(crtc->width);
            g_DisplayHeight = static_cast<int32_t>(crtc->height);
            g_X11.crtcX = crtc->x;
            g_X11.crtcY = crtc->y;
        }
        if (crtc != nullptr)
            XRRFreeCrtcInfo(crtc);
    }
    XRRFreeScreenResources(resources);
}

using SwapIntervalExt = void (*)(Display*, GLXDrawable, int);
using SwapIntervalInt = int (*)(int);
using SwapIntervalUnsigned = int (*)(unsigned);

// An address alone does not prove support, since GLX may return one for a function the driver
// lacks. X11_ChooseSwapControl therefore looks for the extension's name as well.
bool HasGlxProc(const char* name)
{
    return glXGetProcAddressARB(reinterpret_cast<const GLubyte*>(name)) != nullptr;
}
} // namespace

// ---- Window and context ---------------------------------------------------

void CreateDesktopWindow(int width, int height)
{
    g_X11.display = XOpenDisplay(nullptr);
    if (g_X11.display == nullptr)
    {
        fprintf(stderr, "Cannot open X Display\n");
        exit(1);
    }
    printf("display=%p\n", static_cast<void*>(g_X11.display));

    const int screenWidth = DisplayWidth(g_X11.display, 0);
    const int screenHeight = DisplayHeight(g_X11.display, 0);
    g_X11.displayWidthMM = DisplayWidthMM(g_X11.display, 0);
    g_X11.displayHeightMM = DisplayHeightMM(g_X11.display, 0);
    g_pMainLog->Output("Display Size(Pixels): %d,%d\n", screenWidth, screenHeight);
    // A screen that reports no physical size is taken at the X default of
    // 96 dots per inch.
    g_X11.dpiX = g_X11.displayWidthMM > 0 ? float(screenWidth / (g_X11.displayWidthMM * 0.03937008)) : 96.0f;
    // 0.03937008 is the number of inches in a millimetre. A screen 1080 pixels and 286 mm high is
    // about 11.26 inches, which gives about 96 dots per inch.
    g_X11.dpiY =
        g_X11.displayHeightMM > 0 ? float(screenHeight / (g_X11.displayHeightMM * 0.03937008)) : 96.0f;

    // The upper bound is raised to at least 1 because std::clamp needs its bounds in order. On a
    // 1920-wide screen a width of 2560 becomes 1920 and a width of 0 becomes 1.
    const int w = std::clamp(width, 1, std::max(screenWidth, 1));
    const int h = std::clamp(height, 1, std::max(screenHeight, 1));
    g_RealDeviceWidth = g_ClientWidth = g_WindowWidth = w;
    g_RealDeviceHeight = g_ClientHeight = g_WindowHeight = h;
    // The design size keeps the request unclamped, so it can differ from the window size set
    // above.
    g_DesignWidth = width;
    g_DesignHeight = height;
    g_pMainLog->Output("CreateDesktopWindow %d,%d\n", w, h);

    // A name from g_pIniDisplayName wins even if it is empty, while the header's name counts only
    // when it has text.
    const char* caption = kDefaultCaption;
    if (g_pIniDisplayName != nullptr)
        caption = g_pIniDisplayName;
    else if (g_pHeaderDisplayName != nullptr && g_pHeaderDisplayName[0] != '\0')
        caption = g_pHeaderDisplayName;
    // False comes back only when no visual was found. A missing context or a driver fault ends the
    // process inside the call.
    if (!X11_CreateGLWindow(caption, w, h, 0, false))
    {
        fprintf(stderr, "Unable to find a suitable GLX visual\n");
        exit(1);
    }
}

// The display must already be open. The order matters: the visual decides the context, colormap
// and window, the window must exist before its CRTC is read, and the context is made current on
// the finished window.
bool X11_CreateGLWindow(const char* caption, int width, int height, int bits, bool exclusiveFullscreen)
{
    Display* d = g_X11.display;
    printf("Win #1\n");
    SetCaptionRecord(caption);
    g_X11.exclusiveFullscreen = exclusiveFullscreen;
    g_X11.screen = DefaultScreen(d);

    ReadVideoModes(width, height);

    int doubleAttributes[] = {GLX_RGBA,
                              GLX_DOUBLEBUFFER,
                              GLX_RED_SIZE,
                              4,
                              GLX_GREEN_SIZE,
                              4,
                              GLX_BLUE_SIZE,
                              4,
                              GLX_DEPTH_SIZE,
                              24,
                              GLX_STENCIL_SIZE,
                              8,
                              None};
    // The fallback asks for less: no double buffering, a 16-bit depth buffer and no stencil. If it
    // is used, X11_SwapBuffers does nothing.
    int singleAttributes[] = {GLX_RGBA,       GLX_RED_SIZE, 4,   GLX_GREEN_SIZE, 4, GLX_BLUE_SIZE, 4,
                              GLX_DEPTH_SIZE, 16,           None};
    XVisualInfo* visual = glXChooseVisual(d, g_X11.screen, doubleAttributes);
    if (visual != nullptr)
    {
        g_pMainLog->Output("Got Doublebuffered Visual!\n");
        g_X11.doubleBuffered = true;
    }
    else
    {
        visual = glXChooseVisual(d, g_X11.screen, singleAttributes);
        g_pMainLog->Output("Only Singlebuffered Visual!\n");
        g_X11.doubleBuffered = false;
        if (visual == nullptr)
            return false;
    }

    int glxMajor = 0, glxMinor = 0;
    glXQueryVersion(d, &glxMajor, &glxMinor);
    g_pMainLog->Output("glX-Version %d.%d\n", glxMajor, glxMinor);
    // A fault in the driver ends the process within the guard, while a plain refusal leaves the
    // context null and is handled just below.
    X11_WithDriverGuard([&] { g_X11.context = glXCreateContext(d, visual, nullptr, True); });
    if (g_X11.context == nullptr)
        X11_EndForNoContext();
    const Window root = RootWindow(d, visual->screen);
    // A window whose visual differs from its parent's needs a colormap of that visual and a border
    // pixel of its own, or the server rejects it with BadMatch. Both go into the attributes, which
    // the dialog window uses too.
    g_X11.colormap = XCreateColormap(d, root, visual->visual, AllocNone);

    std::vector<long> icon = LoadIcon();

    g_X11.attributes.border_pixel = 0;
    g_X11.attributes.colormap = g_X11.colormap;
    g_X11.attributes.event_mask = kEventMask;
    const unsigned long valueMask = CWBorderPixel | CWEventMask | CWColormap;

    XSync(d, False);
    g_X11.window = XCreateWindow(d, root, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height),
                                 0, visual->depth, InputOutput, visual->visual, valueMask, &g_X11.attributes);
    XSync(d, False);
    // With this protocol registered, the window manager sends a message when the user closes the
    // window instead of cutting the connection. X11_IsCloseMessage recognises it by this atom.
    g_X11.wmDeleteWindow = XInternAtom(d, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(d, g_X11.window, &g_X11.wmDeleteWindow, 1);
    XSync(d, False);
    g_pMainLog->Output("Creating window of width %d, height %d\n", width, height);
    XSetStandardProperties(d, g_X11.window, g_X11.caption.c_str(), g_X11.caption.c_str(), None, nullptr, 0,
                           nullptr);
    XSync(d, False);
    if (!icon.empty())
    {
        // The length counts the long elements, not bytes: an icon of 16 by 16 has 258, its two
        // sizes and 256 pixels.
        XChangeProperty(d, g_X11.window, XInternAtom(d, "_NET_WM_ICON", False), XA_CARDINAL, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(icon.data()),
                        static_cast<int>(icon.size()));
    }
    if (g_X11.exclusiveFullscreen && g_X11.modeSwitched)
    {
        // An exclusive mode switch: no decorations, keyboard and pointer held.
        XSetWindowAttributes over{};
        // This has to be set before the window is mapped, because mapping is the moment at which
        // the flag keeps the window manager out.
        over.override_redirect = True;
        XChangeWindowAttributes(d, g_X11.window, CWOverrideRedirect, &over);
    }
    XMapRaised(d, g_X11.window);
    if (g_X11.exclusiveFullscreen && g_X11.modeSwitched)
    {
        // A grab works only on a viewable window, so both come after the mapping.
        XGrabKeyboard(d, g_X11.window, True, GrabModeAsync, GrabModeAsync, CurrentTime);
        XGrabPointer(d, g_X11.window, True, ButtonPressMask, GrabModeAsync, GrabModeAsync, g_X11.window, None,
                     CurrentTime);
    }

    // This fills in the display size and CRTC origin from which WindowCentre computes the
    // position.
    ReadCrtc();
    g_pMainLog->Output("sw=%d wh=%d\n", g_DisplayWidth, g_DisplayHeight);
    WindowCentre();

    bool current = false;
    X11_WithDriverGuard([&] { current = glXMakeCurrent(d, g_X11.window, g_X11.context) == True; });
    if (!current)
        X11_EndForNoContext();
    Platform_PinLoadedLibraries();
    Window geometryRoot = 0;
    unsigned border = 0;
    // The size read here is the one X11_HandleConfigure compares against, so a first notice with
    // the same size is not taken for a change.
    XGetGeometry(d, g_X11.window, &geometryRoot, &g_X11.geometryX, &g_X11.geometryY, &g_X11.geometryWidth,
                 &g_X11.geometryHeight, &border, &g_X11.depth);
    printf("Depth %u\n", g_X11.depth);
    if (glXIsDirect(d, g_X11.context))
        g_pMainLog->Output("Congrats, you have Direct Rendering!\n");
    else
        g_pMainLog->Output("Sorry, no Direct Rendering possible!\n");

    // A fullscreen start draws at the display's size at once. The window is not pinned in that
    // case, since X11_SetFullscreen below sets its own hints.
    if (g_HeaderInfoFlags & kInfoFlagFullscreen)
    {
        g_pMainLog->Output("Setting dimensions to %d by %d\n", g_DisplayWidth, g_DisplayHeight);
        g_DeviceWidth = g_DisplayWidth;
        g_DeviceHeight = g_DisplayHeight;
    }
    else if (!Resizable())
    {
        X11_PinSize(g_WindowWidth, g_WindowHeight);
    }

    // The context must be current by now: the SGI and MESA calls take no window and act on the
    // current context.
    X11_SetVSync((g_HeaderInfoFlags & kInfoFlagVSync) != 0);
    if (g_X11.doubleBuffered)
        g_pMainLog->Output("DOUBLE BUFFERED\n");

    // The dialog window is only created here and not mapped. It shares the main window's visual
    // and attributes, and the transient hint below ties it to that window for the window manager.
    g_X11.dialogWindow = XCreateWindow(d, root, (width - kDialogWidth) / 2, (height - kDialogHeight) / 2,
                                       kDialogWidth, kDialogHeight, 0, visual->depth, InputOutput,
                                       visual->visual, valueMask, &g_X11.attributes);
    XSetStandardProperties(d, g_X11.dialogWindow, g_X11.caption.c_str(), g_X11.caption.c_str(), None, nullptr,
                           0, nullptr);
    XSetWMProtocols(d, g_X11.dialogWindow, &g_X11.wmDeleteWindow, 1);
    XSetTransientForHint(d, g_X11.dialogWindow, g_X11.window);
    Dialog_Setup(&g_Dialog, d, g_X11.dialogWindow, kDialogWidth, kDialogHeight);
    // The dialog window was the last to need the visual, so it can be freed only from here on.
    XFree(visual);

    if (g_HeaderInfoFlags & kInfoFlagFullscreen)
        X11_SetFullscreen(true);

    g_pMainLog->Output("DeviceWidth/h %d by %d\n", g_DeviceWidth, g_DeviceHeight);
    g_pMainLog->Output("ClientWidth/h %d by %d\n", g_ClientWidth, g_ClientHeight);
    g_pMainLog->Output("RealDeviceWidth/h %d by %d\n", g_RealDeviceWidth, g_RealDeviceHeight);
    g_pMainLog->Output("WindowWidth/h %d by %d\n", g_WindowWidth, g_WindowHeight);
    return true;
}

// The first match wins, in the order EXT, SGI, MESA, and each needs both its name in the list and
// its function. A null list counts as empty and gives Unavailable. The lookup is passed in, so the
// choice itself needs no display.
SwapControl X11_ChooseSwapControl(const char* extensions, bool (*hasProc)(const char* name))
{
    const char* text = extensions ? extensions : "";
    g_pMainLog->Output("Checking for GLX_EXT_swap_control\n");
    if (strstr(text, "GLX_EXT_swap_control") && hasProc("glXSwapIntervalEXT"))
        return SwapControl::Ext;
    g_pMainLog->Output("Checking for GLX_SGI_swap_control\n");
    if (strstr(text, "GLX_SGI_swap_control") && hasProc("glXSwapIntervalSGI"))
        return SwapControl::Sgi;
    g_pMainLog->Output("Checking for GLX_MESA_swap_control\n");
    if (strstr(text, "GLX_MESA_swap_control") && hasProc("glXSwapIntervalMESA"))
        return SwapControl::Mesa;
    return SwapControl::Unavailable;
}

int X11_SwapIntervalFor(SwapControl method, bool on)
{
    switch (method)
    {
    case SwapControl::Ext:
    case SwapControl::Mesa:
        return on ? 1 : 0;
    // The SGI call accepts only intervals above zero, so it has no way to say off. The -1 tells
    // X11_SetVSync to make no call, which leaves the interval as it was.
    case SwapControl::Sgi:
        return on ? 1 : -1;
    case SwapControl::Unavailable:
        break;
    }
    return -1;
}

void X11_SetVSync(bool on)
{
    if (g_X11.display == nullptr || g_X11.window == 0)
        return;
    g_pMainLog->Output("sync = %d\n", on ? 1 : 0);
    const char* extensions = glXQueryExtensionsString(g_X11.display, g_X11.screen);
    g_pMainLog->Output("**** GLX Extensions ***\n%s\n", extensions ? extensions : "");
    const SwapControl method = X11_ChooseSwapControl(extensions, HasGlxProc);
    const int interval = X11_SwapIntervalFor(method, on);
    switch (method)
    {
    case SwapControl::Ext:
        g_pMainLog->Output("Vsync: GLX_EXT\n");
        // The EXT form names the window it applies to, unlike the other two.
        reinterpret_cast<SwapIntervalExt>(glXGetProcAddressARB(
            reinterpret_cast<const GLubyte*>("glXSwapIntervalEXT")))(g_X11.display, g_X11.window, interval);
        break;
    case SwapControl::Sgi:
        g_pMainLog->Output("Vsync: GLX_SGI\n");
        if (interval >= 0)
            reinterpret_cast<SwapIntervalInt>(
                glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXSwapIntervalSGI")))(interval);
        break;
    case SwapControl::Mesa:
        g_pMainLog->Output("Vsync: GLX_MESA\n");
        reinterpret_cast<SwapIntervalUnsigned>(glXGetProcAddressARB(
            reinterpret_cast<const GLubyte*>("glXSwapIntervalMESA")))(static_cast<unsigned>(interval));
        break;
    case SwapControl::Unavailable:
        g_pMainLog->Output("Sync to vblank: Unable to switch on\n");
        break;
    }
}

void X11_SetFullscreen(bool on)
{
    // Asking for the state already recorded sends nothing and leaves the pending flag alone.
    if (on == g_X11.fullscreen)
        return;
    g_pMainLog->Output("Set Fullscreen %d\n", on ? 1 : 0);
    // The window manager answers later, so the change stays pending until X11_HandleConfigure sees
    // a new size. The wish is recorded even without a window.
    g_X11.fullscreenChangePending = true;
    g_X11.fullscreen = on;
    if (g_X11.display == nullptr || g_X11.window == 0)
        return;
    // The limits must be widened before the request for fullscreen, or the pinned size could block
    // it.
    if (!Resizable() && on)
        SetMaxSizeToRoot();
    SendFullscreenMessage(on);
    // On the way back the window is pinned only after the request, and to g_WindowWidth and
    // g_WindowHeight, which X11_HandleConfigure leaves at their windowed values.
    if (!Resizable() && !on)
        X11_PinSize(g_WindowWidth, g_WindowHeight);
}

bool X11_GetFullscreen()
{
    return g_X11.fullscreen;
}

bool X11_IsFullscreenChangePending()
{
    return g_X11.fullscreenChangePending;
}

void GraphicsResetM()
{
    g_pMainLog->Output("GraphicsResetM called with g_NewWindowWidth=%d g_NewWindowHeight=%d g_WindowWidth=%d "
                       "g_WindowHeight=%d g_ClientWidth=%d g_ClientHeight=%d\n",
                       g_NewWindowWidth, g_NewWindowHeight, g_WindowWidth, g_WindowHeight, g_ClientWidth,
                       g_ClientHeight);
    // A waiting size becomes the design, client and window size together. The pair is cleared
    // before the screen is made, so the next reset does not apply it again.
    if (g_NewWindowWidth != -1 && g_NewWindowHeight != -1)
    {
        g_DesignWidth = g_ClientWidth = g_WindowWidth = g_NewWindowWidth;
        g_DesignHeight = g_ClientHeight = g_WindowHeight = g_NewWindowHeight;
        g_NewWindowWidth = g_NewWindowHeight = -1;
        X11_CreateScreen(g_WindowWidth, g_WindowHeight);
    }
    // This runs without a waiting size too, so any reset outside fullscreen centres the window
    // again on its CRTC.
    if (!g_X11.fullscreen && g_X11.display != nullptr && g_X11.window != 0)
    {
        const int x = g_X11.crtcX + (g_DisplayWidth - g_WindowWidth) / 2;
        const int y = g_X11.crtcY + (g_DisplayHeight - g_WindowHeight) / 2;
        if (g_X11WindowHooks.setRectangle)
        {
            g_X11WindowHooks.setRectangle(x, y, g_WindowWidth, g_WindowHeight);
        }
        else
        {
            // X rejects a width or height of zero, so each is raised to at least 1.
            XMoveResizeWindow(g_X11.display, g_X11.window, x, y,
                              static_cast<unsigned>(std::max(g_WindowWidth, 1)),
                              static_cast<unsigned>(std::max(g_WindowHeight, 1)));
            XFlush(g_X11.display);
        }
    }
}

bool X11_CreateScreen(int width, int height)
{
    X11_CreateBlankCursor();
    // In fullscreen the requested size does not become the device size, which is the display's.
    // The back buffer hook below still receives the requested width and height.
    if (g_X11.fullscreen)
    {
        g_DeviceWidth = g_DisplayWidth;
        g_DeviceHeight = g_DisplayHeight;
    }
    else
    {
        g_DeviceWidth = width;
        g_DeviceHeight = height;
    }
    g_pMainLog->Output(
        "This is where it would have set them fullscreen= %d, they are %d,%d    displaywidth/h "
        "%d,%d\n",
        g_X11.fullscreen ? 1 : 0, g_DeviceWidth, g_DeviceHeight, g_DisplayWidth, g_DisplayHeight);
    g_ClientWidth = g_DeviceWidth;
    g_ClientHeight = g_DeviceHeight;
    // A failed back buffer ends the process with code 255, so a caller that gets control back can
    // count on the screen. Without the hook no buffer is made here.
    if (g_X11WindowHooks.createBackBuffer && !g_X11WindowHooks.createBackBuffer(width, height))
    {
        char message[256];
        snprintf(message, sizeof message,
                 "Unable to create a screen that is %d x %d - please ensure settings are correct", width,
                 height);
        fprintf(stderr, "%s\n", message);
        exit(255);
    }
    return true;
}

// The order runs from dependent to owner: context, cursors, video mode, dialog, windows, colormap
// and the connection last. Each handle is tested, so it also works on a window that was only
// partly built.
void X11_ReleaseContext()
{
    Display* d = g_X11.display;
    if (g_X11.context != nullptr && d != nullptr)
    {
        // A context that is still current is not really destroyed until it is let go, so it is
        // released first.
        if (!glXMakeCurrent(d, None, nullptr))
            g_pMainLog->Output("Could not release drawing context.\n");
        glXDestroyContext(d, g_X11.context);
    }
    if (d != nullptr)
    {
        // True throws away the events still queued, which would refer to windows about to go.
        XSync(d, True);
        X11_FreeCursors();
        if (g_X11.modeSwitched && g_X11.haveDesktopMode)
        {
            XF86VidModeSwitchToMode(d, g_X11.screen, &g_X11.desktopMode);
            XF86VidModeSetViewPort(d, g_X11.screen, 0, 0);
        }
        // The dialog was set up on its window and display, so it is released while both still
        // exist.
        Dialog_Release(&g_Dialog);
        if (g_X11.dialogWindow != 0)
            XDestroyWindow(d, g_X11.dialogWindow);
        if (g_X11.window != 0)
            XDestroyWindow(d, g_X11.window);
        if (g_X11.colormap != 0)
            XFreeColormap(d, g_X11.colormap);
        XCloseDisplay(d);
    }
    // Clearing the whole state makes the getters report no window and lets a second call find
    // nothing to free.
    g_X11 = X11WindowState{};
    g_DeviceWidth = g_DeviceHeight = 0;
    g_ClientWidth = g_ClientHeight = 0;
    g_RealDeviceWidth = g_RealDeviceHeight = 0;
    g_WindowWidth = g_WindowHeight = 0;
    g_DesignWidth = g_DesignHeight = 0;
    g_DisplayWidth = g_DisplayHeight = 0;
    g_NewWindowWidth = g_NewWindowHeight = -1;
}

// Equal minimum and maximum hints tell the window manager that the window cannot be resized.
// Whoever changes the size of such a window has to pin it again.
void X11_PinSize(int width, int height)
{
    if (g_X11.display == nullptr || g_X11.window == 0)
        return;
    XSizeHints hints{};
    hints.flags = PMinSize | PMaxSize;
    hints.min_width = hints.max_width = width;
    hints.min_height = hints.max_height = height;
    XSetWMNormalHints(g_X11.display, g_X11.window, &hints);
    XFlush(g_X11.display);
}

_XDisplay* X11_GetDisplay()
{
    return g_X11.display;
}

unsigned long X11_GetWindow()
{
    return g_X11.window;
}

unsigned long X11_GetDialogWindow()
{
    return g_X11.dialogWindow;
}

unsigned long X11_GetDeleteWindowAtom()
{
    return g_X11.wmDeleteWindow;
}

const char* X11_GetCaption()
{
    return g_X11.caption.c_str();
}

bool X11_IsDoubleBuffered()
{
    return g_X11.doubleBuffered;
}

void X11_SwapBuffers()
{
    // With a single buffer the drawing goes straight to the window and there is nothing to swap.
    if (g_X11.display != nullptr && g_X11.window != 0 && g_X11.doubleBuffered)
    {
        // The driver's work: it finishes the frame's drawing here.
        const MemoryShareScope library(MemoryShare::kLibrary);
        glXSwapBuffers(g_X11.display, g_X11.window);
    }
}

bool X11_IsCloseMessage(const void* xevent)
{
    const XEvent* event = static_cast<const XEvent*>(xevent);
    // The atom is 0 until the window is made, and a message carrying 0 would match it then, hence
    // the test against 0.
    return event != nullptr && event->type == ClientMessage && g_X11.wmDeleteWindow != 0 &&
           static_cast<Atom>(event->xclient.data.l[0]) == g_X11.wmDeleteWindow;
}

bool X11_HandleConfigure(int width, int height)
{
    // The server also reports plain moves this way. An unchanged size returns false, calls no hook
    // and leaves a pending fullscreen change pending.
    if (width == static_cast<int>(g_X11.geometryWidth) && height == static_cast<int>(g_X11.geometryHeight))
        return false;
    g_X11.geometryWidth = static_cast<unsigned>(width);
    g_X11.geometryHeight = static_cast<unsigned>(height);
    // The window and design sizes are left out on purpose of the windowed state: after fullscreen,
    // g_WindowWidth and g_WindowHeight still hold the size to return to.
    g_DeviceWidth = g_ClientWidth = g_RealDeviceWidth = width;
    g_DeviceHeight = g_ClientHeight = g_RealDeviceHeight = height;
    if (g_X11WindowHooks.resized)
        g_X11WindowHooks.resized();
    g_pMainLog->Output("Window Size w=%d h=%d\n", width, height);
    g_X11.fullscreenChangePending = false;
    return true;
}
