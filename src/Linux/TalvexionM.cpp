/*
 * Moves X events from the display's queue to the rest of the runner through two loops. The frame
 * loop's pump turns them into hook calls, pointer positions, focus and run flags, and frames on
 * exposure; the modal pump acts on dialog events, close messages and exposures and discards the
 * others. Both offer an event to the dialog's window before looking at its type, and both return
 * at once when there is no display.
 */
#include "Linux/TalvexionM.h"

#include "Files/Code/Code_Object.h"
#include "Files/Runner/Runner_GameFlags.h"
#include "Files/Support/Support_Console.h"
#include "Linux/Window/X11_WindowM.h"
#include "Files/Function/Function_Platform.h"
#include "Linux/X11_DialogM.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <cstring>
#include <unistd.h>

X11InputHooks g_X11InputHooks;
void (*g_X11ExposeFrame)() = nullptr;
bool g_bShowingSplash = false;
int32_t g_MouseX = 0, g_MouseY = 0;

namespace
{

Display* EventDisplay()
{
    return static_cast<Display*>(X11_GetDisplay());
}

// A dialog window of 0 means there is none; without that test an event whose window is 0 would
// match it.
bool IsDialogEvent(const XEvent& event)
{
    const Window dialog = X11_GetDialogWindow();
    return dialog != 0 && event.xany.window == dialog;
}

void QueryPointer(Display* d)
{
    Window root, child;
    int rootX, rootY, x, y;
    unsigned int mask;
    // The call fails when the pointer is on another screen; the last known position then stays.
    if (XQueryPointer(d, X11_GetWindow(), &root, &child, &rootX, &rootY, &x, &y, &mask))
    {
        // Window-relative, as the button and motion events give it.
        g_MouseX = x;
        g_MouseY = y;
    }
}

void HandleClose()
{
    g_pMainLog->Output("Window closed\n");
    g_bGameRunning = false;
}

void HandleKeyPress(XKeyEvent& key)
{
    char text[1] = {0};
    KeySym symbol = 0;
    const int n = XLookupString(&key, text, 1, &symbol, nullptr);
    // The text is a byte count without a terminator, so n decides whether there is a character.
    // The cast keeps bytes above 127 positive: 0xE9 is reported as 233, not -23.
    const int character = n > 0 ? static_cast<unsigned char>(text[0]) : 0;
    if (g_X11InputHooks.keysymDown)
        g_X11InputHooks.keysymDown(symbol, 0, character);
    if (g_X11InputHooks.keyChar)
        g_X11InputHooks.keyChar(symbol, character);
    if (symbol == XK_F11 && (g_HeaderInfoFlags & kInfoFlagF11Fullscreen))
        X11_SetFullscreen(!X11_GetFullscreen());
}

void HandleKeyRelease(Display* d, XKeyEvent& key)
{
    // XPeekEvent blocks on an empty queue, so it is reached only when an event is already waiting.
    if (XEventsQueued(d, QueuedAfterReading) > 0)
    {
        XEvent next;
        XPeekEvent(d, &next);
        // A release of keycode 38 at time 5000 followed by a press of 38 at 5000 is a repeat; a
        // press at 5001 is a new one, stays queued and the release is reported.
        if (next.type == KeyPress && next.xkey.time == key.time && next.xkey.keycode == key.keycode)
        {
            // The window system repeating a held key: neither is reported.
            XNextEvent(d, &next);
            return;
        }
    }
    char text[1] = {0};
    KeySym symbol = 0;
    const int n = XLookupString(&key, text, 1, &symbol, nullptr);
    if (g_X11InputHooks.keysymUp)
        g_X11InputHooks.keysymUp(symbol, 0, n > 0 ? static_cast<unsigned char>(text[0]) : 0);
}

void HandleButton(const XButtonEvent& button, bool down)
{
    // Stored before the hooks run, so that they see the place of the click; ignored buttons update
    // it too.
    g_MouseX = button.x;
    g_MouseY = button.y;
    const int input = X11_InputButton(button.button);
    if (input == 0)
        return;
    if (down && g_X11InputHooks.mouseDown)
        g_X11InputHooks.mouseDown(input);
    else if (!down && g_X11InputHooks.mouseUp)
        g_X11InputHooks.mouseUp(input);
}

void HandleFocusOut(Display* d)
{
    g_bWindowHasFocus = false;
    Window focus = 0;
    int revert = 0;
    // Focus-out events also arrive when a grab takes the keyboard while the window keeps the
    // focus, so the server is asked who has it before a pause is requested.
    XGetInputFocus(d, &focus, &revert);
    if (focus != X11_GetWindow())
        g_bPauseRequested = true;
}

} // namespace

int X11_InputButton(unsigned int x11Button)
{
    // Middle and right swap; 6 and 7 (horizontal wheel) and above 9 mean nothing.
    static constexpr int kButtons[10] = {0, 1, 3, 2, 4, 5, 0, 0, 8, 9};
    return x11Button < 10 ? kButtons[x11Button] : 0;
}

void X11_DrainEvents()
{
    Display* d = EventDisplay();
    if (d == nullptr)
        return;
    while (XPending(d))
    {
        XEvent event;
        XNextEvent(d, &event);
        if (IsDialogEvent(event))
        {
            Dialog_HandleEvent(&g_Dialog, &event);
            continue;
        }
        switch (event.type)
        {
        case KeyPress:
            HandleKeyPress(event.xkey);
            break;
        case KeyRelease:
            HandleKeyRelease(d, event.xkey);
            break;
        case ButtonPress:
        case ButtonRelease:
            HandleButton(event.xbutton, event.type == ButtonPress);
            break;
        case MotionNotify:
            g_MouseX = event.xmotion.x;
            g_MouseY = event.xmotion.y;
            break;
        case FocusIn:
            g_bWindowHasFocus = true;
            break;
        case FocusOut:
            HandleFocusOut(d);
            break;
        case Expose:
            // The count tells how many exposures still follow: three uncovered areas arrive as 2,
            // 1, 0 and cost one frame, not three.
            if (event.xexpose.count == 0)
            {
                QueryPointer(d);
                if (g_X11ExposeFrame != nullptr)
                    g_X11ExposeFrame();
                X11_SwapBuffers();
            }
            break;
        case ConfigureNotify:
            if (event.xconfigure.window == X11_GetWindow())
                X11_HandleConfigure(event.xconfigure.width, event.xconfigure.height);
            break;
        case ClientMessage:
            if (X11_IsCloseMessage(&event))
                HandleClose();
            break;
        default:
            break;
        }
    }
}

void X11_ProcessPendingEvents()
{
    Display* d = EventDisplay();
    if (d == nullptr)
        return;
    // Without an open dialog it pumps once and presents one frame (the
    // splash); with one it runs until the dialog closes, also before the game
    // runs (a message about a game that could not be prepared must stay up).
    for (;;)
    {
        bool busy = false;
        while (XPending(d))
        {
            busy = true;
            XEvent event;
            XNextEvent(d, &event);
            if (IsDialogEvent(event))
                Dialog_HandleEvent(&g_Dialog, &event);
            else if (event.type == ClientMessage && X11_IsCloseMessage(&event))
                HandleClose();
            else if (event.type == Expose && event.xexpose.count == 0)
            {
                // No frame tick here, unlike in the frame loop's pump: the game does not advance
                // from inside a modal wait.
                QueryPointer(d);
                X11_SwapBuffers();
            }
        }
        // Read before the tick, so a dialog that closes during it still gets this round's frame
        // and one more round before the loop ends.
        const bool open = Dialog_IsOpen();
        if (open)
            Dialog_Tick(&g_Dialog);
        X11_SwapBuffers();
        if (!open)
            break;
        // Sleeps 5 ms only after a round without events, which keeps an idle dialog from spinning
        // the processor while queued input is handled without delay.
        if (!busy)
            usleep(5000);
    }
}
