/*
 * Runs the runner's message, question, text input, login and code error dialogs with plain Xlib
 * calls in one reused window. A show function lays out controls in g_Dialog, sets a completion
 * function and maps the window; Dialog_HandleEvent then updates the controls and Dialog_Tick
 * paints those marked dirty. Releasing a button, or the window manager's close message, ends in
 * Close, which hides the window and hands a code to the completion. Blocking dialogs pump events
 * inside Show and leave an answer in g_StoredCode, while asynchronous ones return at once and
 * answer g_CurrentId through InputQuery. Dialog_Setup must come first, because a null display
 * turns the show functions off.
 */
#include "Linux/X11_DialogM.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_RValue.h"
#include "Files/Debug/InputQuery.h"
#include "Files/Runner/Runner_CommandLine.h"
#include "Files/Support/Linux/Support_Platform.h"
#include "Files/Support/Support_Console.h"
#include "Linux/TalvexionM.h"
#include "Linux/Window/X11_WindowM.h"
#include "Platform/MemoryManager_Quiet.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <algorithm>
#include <cstring>

ExtDialog g_Dialog;
// Edited in place by the input field, and also used for the user name of the login dialog, so only
// one of these dialogs can own it at a time.
char g_DialogMainBuffer[kDialogMainBufferSize];
char g_DialogPasswordBuffer[kDialogPasswordBufferSize];

namespace
{

// The colours are handed to Xlib directly as pixel values, with no colormap lookup, so they read
// as red, green and blue bytes only on a true-colour visual with that layout.
constexpr unsigned long kBackground = 0xE0E0E0;
constexpr unsigned long kButtonFace = 0xC0C0C0;
constexpr unsigned long kButtonPressed = 0xDD4814;
constexpr unsigned long kHoverOutline = 0x000040;
constexpr unsigned long kFieldFace = 0xFFFFFF;
constexpr unsigned long kFocusOutline = 0x000080;
constexpr unsigned long kInk = 0;
constexpr int kButtonWidth = 100;
constexpr int kButtonHeight = 40;
// Calls of Dialog_Tick between two caret changes, counted only while the dialog has the focus and
// a field is focused.
constexpr int kBlinkPasses = 15;
// Bounds the star buffer that DrawField keeps on the stack; a masked field never draws more than
// this many characters.
constexpr int kMaxMaskedStars = 511;

// The code of the last blocking dialog; it survives between dialogs.
int32_t g_StoredCode = 0;
// The request the asynchronous dialog on display answers.
int32_t g_CurrentId = -1;

Display* Dpy()
{
    return reinterpret_cast<Display*>(g_Dialog.display);
}
GC Gc()
{
    return static_cast<GC>(g_Dialog.gc);
}
XFontStruct* Font()
{
    return static_cast<XFontStruct*>(g_Dialog.font);
}
// The display pointer doubles as the on/off switch: Dialog_Setup clears it when no font is loaded,
// so this one test also vouches for the font and the GC.
bool Enabled()
{
    return g_Dialog.display != nullptr;
}

int TextWidth(const char* text, size_t length)
{
    return XTextWidth(Font(), text, int(length));
}

// Equal minimum and maximum hints ask the window manager to keep the player from resizing the
// dialog, whose controls sit at fixed positions.
void PinSize(int width, int height)
{
    XSizeHints hints{};
    hints.flags = PMinSize | PMaxSize;
    hints.min_width = hints.max_width = width;
    hints.min_height = hints.max_height = height;
    XSetWMNormalHints(Dpy(), g_Dialog.window, &hints);
}

// ---- Drawing --------------------------------------------------------------

void DrawText(int x, int y, const char* text, size_t length)
{
    XDrawString(Dpy(), g_Dialog.window, Gc(), x, y, text, int(length));
}

// The caret stands after the last character, as text is only added or removed at the end. Its
// place comes from cachedLength and the field's scroll, so hiding it must happen before either
// changes, or the wrong column is painted over. Hiding draws the same line in the field's face
// colour.
void DrawCursor(bool shown)
{
    const DialogControl* f = g_Dialog.focusedField;
    if (f == nullptr)
        return;
    const int x = f->x + 4 + kDialogCharWidth * (g_Dialog.cachedLength - f->scroll);
    XSetForeground(Dpy(), Gc(), shown ? kInk : kFieldFace);
    XDrawLine(Dpy(), g_Dialog.window, Gc(), x, f->y + 2, x, f->y + 27);
}

void DrawButton(const DialogControl& c)
{
    XSetForeground(Dpy(), Gc(), c.pressed ? kButtonPressed : kButtonFace);
    XFillRectangle(Dpy(), g_Dialog.window, Gc(), c.x, c.y, unsigned(c.width), unsigned(c.height));
    const unsigned long ink = c.hovered ? kHoverOutline : kInk;
    XSetForeground(Dpy(), Gc(), ink);
    XDrawRectangle(Dpy(), g_Dialog.window, Gc(), c.x, c.y, unsigned(c.width), unsigned(c.height));
    // The label is centred by its measured width: a text 18 pixels wide on a 100 pixel button
    // starts 41 pixels in. Vertically, half the font's ascent is added to the middle because
    // XDrawString takes a baseline, not a top edge.
    const size_t length = strlen(c.text);
    DrawText(c.x + (c.width - TextWidth(c.text, length)) / 2, c.y + (c.height + Font()->ascent) / 2, c.text,
             length);
}

void DrawField(const DialogControl& c)
{
    XSetForeground(Dpy(), Gc(), kFieldFace);
    XFillRectangle(Dpy(), g_Dialog.window, Gc(), c.x, c.y, unsigned(c.width), unsigned(c.height));
    // For a field, hovered means that it has the keyboard focus, not that the pointer is over it.
    XSetForeground(Dpy(), Gc(), c.hovered ? kFocusOutline : kInk);
    XDrawRectangle(Dpy(), g_Dialog.window, Gc(), c.x, c.y, unsigned(c.width), unsigned(c.height));
    const int length = int(strlen(c.text));
    // Draws only what fits between the 4 pixel margins, starting at the scroll offset; the outer
    // max keeps the count from going negative when scroll exceeds the text length.
    const int shown = std::max(0, std::min((c.width - 8) / kDialogCharWidth, length - c.scroll));
    XSetForeground(Dpy(), Gc(), kInk);
    const int baseline = c.y + (c.height + Font()->ascent) / 2;
    if (c.masked)
    {
        char stars[kMaxMaskedStars + 1];
        const int n = std::min(shown, kMaxMaskedStars);
        memset(stars, '*', size_t(n));
        DrawText(c.x + 4, baseline, stars, size_t(n));
    }
    else
    {
        DrawText(c.x + 4, baseline, c.text + c.scroll, size_t(shown));
    }
}

void DrawLabel(const DialogControl& c)
{
    XSetForeground(Dpy(), Gc(), kInk);
    const int w = g_Dialog.width;
    // Centred text leaves 20 pixels free on both sides; other text runs from its own x to 20
    // pixels before the right edge.
    const int room = c.centred ? w - 40 : w - 20 - c.x;
    const auto lines = Dialog_WrapLabel(c.text, room);
    const int lineHeight = Font()->ascent + Font()->descent;
    int y = c.y;
    for (const auto& [start, length] : lines)
    {
        int x = c.x;
        // A single centred line is measured with the font: 200 pixels of text in a 480 pixel
        // window start at 240 - 100 = 140, and never left of 20. Several lines are each centred by
        // character count times kDialogCharWidth, which matches the way Dialog_WrapLabel counts
        // them.
        if (lines.size() == 1 && c.centred)
            x = std::max(20, int(w * 0.5 - TextWidth(c.text, length) / 2.0));
        else if (c.centred)
            x = int((w - kDialogCharWidth * int(length)) * 0.5);
        DrawText(x, y, c.text + start, length);
        y += lineHeight;
    }
}

void DrawControl(DialogControl& c)
{
    switch (c.kind)
    {
    case DIALOG_CONTROL_BUTTON:
        DrawButton(c);
        break;
    case DIALOG_CONTROL_FIELD:
        DrawField(c);
        break;
    default:
        DrawLabel(c);
        break;
    }
    c.dirty = 0;
}

// Needed after an exposure, since the server has dropped the window's contents: everything is
// painted whether dirty or not, and the caret goes last because DrawField fills over it.
void RedrawAll()
{
    XClearWindow(Dpy(), g_Dialog.window);
    for (int i = 0; i < g_Dialog.controlCount; ++i)
        DrawControl(g_Dialog.controls[i]);
    if (g_Dialog.cursorShown)
        DrawCursor(true);
    XFlush(Dpy());
}

// ---- Layouts --------------------------------------------------------------

// Closes the dialog: not mapped, window unmapped, and the completion
// function (taken first, so that it may show another dialog) told the code.
void Close(int32_t code)
{
    // Cleared before the completion runs: this ends the wait loop in Show, and a completion that
    // opens another dialog can set it again without Close undoing that.
    g_Dialog.mapped = 0;
    if (Enabled())
    {
        XUnmapWindow(Dpy(), g_Dialog.window);
        XFlush(Dpy());
    }
    const DialogCompletionFn completion = g_Dialog.completion;
    g_Dialog.completion = nullptr;
    if (completion != nullptr)
        completion(code);
}

void BeginLayout(int width, int height)
{
    // One dialog window: a dialog still open is answered as closed, so an
    // asynchronous request it showed completes (cancelled) instead of never.
    if (g_Dialog.mapped && g_Dialog.completion != nullptr)
    {
        const DialogCompletionFn completion = g_Dialog.completion;
        // Cleared before the call so that a completion which starts a layout of its own does not
        // find itself still installed and get called twice.
        g_Dialog.completion = nullptr;
        completion(0);
    }
    // The control array is reused from its start, so pointers from Add for the previous dialog now
    // refer to slots of the new one; the focused field has to be forgotten with them.
    g_Dialog.controlCount = 0;
    g_Dialog.focusedField = nullptr;
    g_Dialog.cachedLength = 0;
    g_Dialog.cursorShown = 0;
    // The hints are changed before the resize because the old ones still pin the window to its
    // previous size, for example when an 800 x 640 code error follows a 480 x 240 message.
    if (g_Dialog.width != width || g_Dialog.height != height)
    {
        g_Dialog.width = width;
        g_Dialog.height = height;
        PinSize(width, height);
        XResizeWindow(Dpy(), g_Dialog.window, unsigned(width), unsigned(height));
    }
}

DialogControl* Add(int32_t kind, int x, int y, int width, int height, int32_t code, const char* text)
{
    DialogControl& c = g_Dialog.controls[g_Dialog.controlCount++];
    // Resets the slot first, so that pressed, hovered, scroll or masked values of an earlier
    // dialog do not carry over.
    c = DialogControl{};
    c.x = x;
    c.y = y;
    c.width = width;
    c.height = height;
    c.kind = kind;
    c.code = code;
    // Keeps the caller's pointer, not a copy: the text must stay valid for as long as the dialog
    // can be redrawn, which for an asynchronous dialog is after the show function has returned.
    c.text = text != nullptr ? text : "";
    c.dirty = 1;
    return &c;
}

void AddLabel(int x, int y, const char* text, bool centred)
{
    const char* t = text != nullptr ? text : "";
    DialogControl* c = Add(DIALOG_CONTROL_LABEL, x, y, TextWidth(t, strlen(t)), Font()->ascent, 0, t);
    c->centred = centred ? 1 : 0;
}

void AddButton(int x, int y, const char* text, int32_t code)
{
    Add(DIALOG_CONTROL_BUTTON, x, y, kButtonWidth, kButtonHeight, code, text);
}

// The offset that keeps the end of the text in view. With a character width of 9, a 440 pixel
// field holds (440 - 8) / 9 = 48 characters, so a text of 60 scrolls by 12 and one of 48 or fewer
// by 0.
int FieldScroll(const DialogControl& c, int length)
{
    return std::max(0, length - (c.width - 8) / kDialogCharWidth);
}

// Gives a field of the new layout the focus without touching a previous one, which is enough
// because BeginLayout has already cleared it. Later changes of focus go through OnButtonPress.
void Focus(DialogControl* field)
{
    g_Dialog.focusedField = field;
    field->hovered = 1;
    field->dirty = 1;
    g_Dialog.cachedLength = int32_t(strlen(field->text));
    field->scroll = FieldScroll(*field, g_Dialog.cachedLength);
}

// The buffer is the field's storage: OnKeyPress writes into it directly, so it must be writable,
// zero-terminated and at least kDialogFieldMaxText + 1 bytes long, and must outlive the dialog.
DialogControl* AddField(int x, int y, int width, char* buffer, bool masked)
{
    DialogControl* c = Add(DIALOG_CONTROL_FIELD, x, y, width, 30, 0, buffer);
    c->masked = masked ? 1 : 0;
    return c;
}

// The yes/no and OK/Cancel pair.
void AddAnswerButtons(const char* yes, const char* no)
{
    // The buttons are centred on the quarter points: in a 480 pixel window they start at 70 and
    // 310. The second one's code 0 is the same as that of a dialog closed by the window manager,
    // so both count as a refusal.
    const int w = g_Dialog.width, h = g_Dialog.height;
    AddButton(int(w * 0.25) - 50, h - 60, yes, 1);
    AddButton(int(w * 0.75) - 50, h - 60, no, 0);
}

void Show(const char* title, DialogCompletionFn completion, bool blocking)
{
    // Set only now, after BeginLayout has answered the dialog that was open before; from here on
    // Close may call it.
    g_Dialog.completion = completion;
    g_Dialog.mapped = 1;
    XStoreName(Dpy(), g_Dialog.window, title != nullptr ? title : "");
    // A window still on screen gets no exposure for the new layout: what the
    // last one drew goes now, and the ticks draw the new controls.
    XClearWindow(Dpy(), g_Dialog.window);
    XMapRaised(Dpy(), g_Dialog.window);
    XFlush(Dpy());
    if (!blocking)
        return;
    // Runs until the player answers (or the window manager closes it).
    while (g_Dialog.mapped && Enabled())
        X11_ProcessPendingEvents();
}

void StoreCode(int32_t code)
{
    g_StoredCode = code;
}

void CopyDefault(char* buffer, size_t size, const char* text)
{
    // A null default leaves an empty string. Longer text is cut to size - 1 bytes, and strncpy
    // does not terminate it in that case, hence the explicit zero.
    buffer[0] = '\0';
    if (text != nullptr)
    {
        strncpy(buffer, text, size - 1);
        buffer[size - 1] = '\0';
    }
}

// ---- Asynchronous completions -----------------------------------------------

void CompleteString(int32_t code)
{
    if (code == 1)
        InputQuery_Complete(g_CurrentId, 1, g_DialogMainBuffer);
    else
    {
        g_DialogMainBuffer[0] = '\0';
        InputQuery_Complete(g_CurrentId, 0, "");
    }
}

void CompleteQuestion(int32_t code)
{
    InputQuery_Complete(g_CurrentId, code == 1 ? 1 : 0, code == 1 ? "1" : "");
}

void CompleteMessage(int32_t code)
{
    InputQuery_Complete(g_CurrentId, code == 1 ? 1 : 0, code == 1 ? "OK" : "");
}

void WipeLoginBuffers()
{
    memset(g_DialogMainBuffer, 0, sizeof g_DialogMainBuffer);
    memset(g_DialogPasswordBuffer, 0, sizeof g_DialogPasswordBuffer);
}

void CompleteLogin(int32_t code)
{
    // The length of the name travels with the joined text, so the receiver can split it even if
    // the name contains a '#': "ann" and "pw" give 3 and "ann#pw". The joined text is cut to 1024
    // bytes.
    const size_t user = strlen(g_DialogMainBuffer);
    std::string text;
    // The answer is made for the player's request: without the memory for
    // it the dialog answers as cancelled.
    if (code == 1 && MemoryManager_DoForRequest(
                         [&]
                         {
                             text = std::string(g_DialogMainBuffer, user) + "#" + g_DialogPasswordBuffer;
                             if (text.size() > 1024)
                                 text.resize(1024);
                         }))
    {
        InputQuery_CompleteLogin(g_CurrentId, int32_t(user), text.c_str());
        std::fill(text.begin(), text.end(), '\0');
    }
    else
    {
        InputQuery_CompleteLogin(g_CurrentId, 0, "");
    }
    // The password leaves the dialog's memory with the answer.
    WipeLoginBuffers();
}

// Dialogs cannot be shown: the request is answered as cancelled at once.
bool CancelWhenDisabled(int32_t id, bool login)
{
    if (Enabled())
        return false;
    if (login)
        InputQuery_CompleteLogin(id, 0, "");
    else
        InputQuery_Complete(id, 0, "");
    return true;
}

// ---- Hooks into the rest of the runner --------------------------------------

void ShowMessageBox(const char* text)
{
    // Blocks without a completion, as a plain message has no answer to hand back.
    Dialog_ShowMessage(X11_GetCaption(), text, nullptr, true);
}

int ShowErrorDialog(const ErrorDialogRequest* request)
{
    return Dialog_ShowError(request->text, request->canIgnore != 0);
}

DialogControl* ControlAt(int x, int y)
{
    for (int i = 0; i < g_Dialog.controlCount; ++i)
    {
        DialogControl& c = g_Dialog.controls[i];
        // Both edges count as inside, matching the outline XDrawRectangle draws one pixel beyond
        // the filled area: a button at 70 with width 100 takes 70 to 170. Where controls overlap,
        // the one added first wins.
        if (x >= c.x && x <= c.x + c.width && y >= c.y && y <= c.y + c.height)
            return &c;
    }
    return nullptr;
}

void OnKeyPress(XKeyEvent& key)
{
    DialogControl* f = g_Dialog.focusedField;
    // Without a focused field keys do nothing, so dialogs made only of buttons are answered with
    // the mouse.
    if (f == nullptr)
        return;
    char text[10];
    KeySym symbol = 0;
    const int n = XLookupString(&key, text, sizeof text, &symbol, nullptr);
    char* buffer = const_cast<char*>(f->text);
    size_t length = strlen(buffer);
    // Accepts printable ASCII and the keypad range of key symbols; n > 0 then drops the keys that
    // produce no text. Input that would pass kDialogFieldMaxText is refused whole, not cut.
    // Return, Tab and Escape fall through to the last branch and are ignored.
    if ((symbol >= 0x20 && symbol <= 0x7E) || (symbol >= 0xFF80 && symbol <= 0xFFB9))
    {
        if (n > 0 && length + size_t(n) <= size_t(kDialogFieldMaxText))
        {
            memcpy(buffer + length, text, size_t(n));
            length += size_t(n);
            buffer[length] = '\0';
        }
    }
    else if ((symbol == XK_BackSpace || symbol == XK_Delete) && length > 0)
    {
        buffer[--length] = '\0';
    }
    else
    {
        return;
    }
    // The caret is hidden while cachedLength and scroll still describe the old text, because
    // DrawCursor computes its place from them.
    if (g_Dialog.cursorShown)
        DrawCursor(false);
    f->scroll = FieldScroll(*f, int(length));
    g_Dialog.cachedLength = int32_t(length);
    f->dirty = 1;
}

void OnButtonPress(int x, int y)
{
    DialogControl* c = ControlAt(x, y);
    if (c == nullptr)
        return;
    if (c->kind == DIALOG_CONTROL_FIELD && g_Dialog.focusedField != c)
    {
        // Must run before focusedField changes, since DrawCursor paints in the focused field. The
        // old field then gives up its focus outline and the new one takes it.
        if (g_Dialog.cursorShown)
            DrawCursor(false);
        g_Dialog.cursorShown = 0;
        if (DialogControl* old = g_Dialog.focusedField)
        {
            old->hovered = 0;
            old->dirty = 1;
        }
        c->hovered = 1;
        c->dirty = 1;
        g_Dialog.focusedField = c;
        g_Dialog.cachedLength = int32_t(strlen(c->text));
    }
    else if (c->kind == DIALOG_CONTROL_BUTTON && !c->pressed)
    {
        // A press only arms the button; the dialog is answered on release.
        c->pressed = 1;
        c->dirty = 1;
    }
}

void OnButtonRelease(int x, int y)
{
    DialogControl* c = ControlAt(x, y);
    // The release counts only over a button that is still armed. Motion disarms one the pointer
    // has left, so pressing, dragging off and letting go cancels the click.
    if (c == nullptr || c->kind != DIALOG_CONTROL_BUTTON || !c->pressed)
        return;
    c->pressed = 0;
    c->dirty = 1;
    // The code is passed by value, so the completion may lay out a new dialog over this control's
    // slot.
    Close(c->code);
}

void Motion(int x, int y)
{
    for (int i = 0; i < g_Dialog.controlCount; ++i)
    {
        DialogControl& c = g_Dialog.controls[i];
        // Fields are skipped because their hovered flag shows the keyboard focus, which pointer
        // movement must not change.
        if (c.kind != DIALOG_CONTROL_BUTTON)
            continue;
        const bool over = x >= c.x && x <= c.x + c.width && y >= c.y && y <= c.y + c.height;
        if (c.hovered != (over ? 1 : 0))
        {
            c.hovered = over ? 1 : 0;
            c.dirty = 1;
        }
        if (!over && c.pressed)
        {
            c.pressed = 0;
            c.dirty = 1;
        }
    }
}

void SetFocus(bool focus)
{
    g_Dialog.hasFocus = focus ? 1 : 0;
    if (DialogControl* f = g_Dialog.focusedField)
    {
        if (f->hovered != g_Dialog.hasFocus)
        {
            f->hovered = g_Dialog.hasFocus;
            f->dirty = 1;
        }
    }
    // Ticks at once, so the outline and the hidden caret follow the focus change without waiting
    // for the next regular tick.
    Dialog_Tick(&g_Dialog);
}

} // namespace

// ---- Interfaces -------------------------------------------------------------

void Dialog_Setup(ExtDialog* dialog, _XDisplay* display, unsigned long window, int width, int height)
{
    *dialog = ExtDialog{};
    dialog->display = display;
    dialog->window = window;
    dialog->width = width;
    dialog->height = height;
    Display* d = reinterpret_cast<Display*>(display);
    // PinSize, like the drawing helpers, reads g_Dialog instead of the parameter, so the dialog
    // passed in has to be g_Dialog with its display and window already filled in.
    PinSize(width, height);
    // Headless runs keep to the log: no dialogs at all.
    XFontStruct* font = g_bHeadless ? nullptr : XLoadQueryFont(d, "9x15");
    if (font == nullptr && !g_bHeadless)
        font = XLoadQueryFont(d, "fixed");
    if (font == nullptr)
    {
        if (!g_bHeadless)
            g_pMainLog->Output("Failed to load debug font: dialogs disabled\n");
        // From here on Enabled is false: the show functions return early and asynchronous requests
        // are answered as cancelled. The hooks below are not installed either.
        dialog->display = nullptr;
        return;
    }
    dialog->font = font;
    XSetWindowBackground(d, window, kBackground);
    XGCValues values{};
    values.font = font->fid;
    values.foreground = BlackPixel(d, DefaultScreen(d));
    values.fill_style = FillSolid;
    dialog->gc = XCreateGC(d, window, GCFont | GCForeground | GCFillStyle, &values);
    XClearWindow(d, window);
    dialog->mapped = 0;
    dialog->focusedField = nullptr;
    // Installed last, once font and GC exist, because message and error boxes may be asked for as
    // soon as the hooks are set.
    g_pShowMessageBox = ShowMessageBox;
    g_ErrorHostHooks.showErrorDialog = ShowErrorDialog;
}

// Call it while the display is still open, as the GC and font are freed through it. When setup
// disabled the dialogs, the display is null and there is nothing to free. The window itself is
// left to its owner.
void Dialog_Release(ExtDialog* dialog)
{
    if (dialog->display != nullptr)
    {
        Display* d = reinterpret_cast<Display*>(dialog->display);
        if (dialog->gc != nullptr)
            XFreeGC(d, static_cast<GC>(dialog->gc));
        if (dialog->font != nullptr)
            XFreeFont(d, static_cast<XFontStruct*>(dialog->font));
    }
    *dialog = ExtDialog{};
    // The hooks are cleared only if they still point here, so a handler installed later by other
    // code stays in place.
    if (g_pShowMessageBox == ShowMessageBox)
        g_pShowMessageBox = nullptr;
    if (g_ErrorHostHooks.showErrorDialog == ShowErrorDialog)
        g_ErrorHostHooks.showErrorDialog = nullptr;
    g_CurrentId = -1;
}

void Dialog_ShowMessage(const char* caption, const char* text, DialogCompletionFn completion, bool blocking)
{
    if (!Enabled())
        return;
    BeginLayout(480, 240);
    AddLabel(20, 40, text, false);
    AddButton(g_Dialog.width / 2 - 50, g_Dialog.height - 50, "OK", 1);
    Show(caption, completion, blocking);
}

void Dialog_ShowQuestionBox(const char* caption, const char* text, DialogCompletionFn completion,
                            bool blocking)
{
    if (!Enabled())
        return;
    BeginLayout(480, 240);
    AddLabel(g_Dialog.width / 2, 40, text, true);
    AddAnswerButtons("YES", "NO");
    Show(caption, completion, blocking);
}

void Dialog_ShowInput(const char* caption, const char* prompt, char* fieldBuffer,
                      DialogCompletionFn completion, bool blocking)
{
    if (!Enabled())
        return;
    BeginLayout(480, 240);
    const int w = g_Dialog.width, h = g_Dialog.height;
    AddLabel(20, int(h * 0.25), prompt, false);
    DialogControl* field = AddField(20, int(h * 0.35), w - 40, fieldBuffer, false);
    AddAnswerButtons("OK", "Cancel");
    Focus(field);
    Show(caption, completion, blocking);
}

void Dialog_ShowLogin(char* userBuffer, char* passwordBuffer, DialogCompletionFn completion)
{
    if (!Enabled())
        return;
    BeginLayout(480, 240);
    const int w = g_Dialog.width;
    AddLabel(20, 60, "Username", false);
    AddLabel(20, 100, "Password", false);
    // The field starts at 110 and is w - 130 = 350 wide, which leaves a 20 pixel margin on the
    // right. The labels' y of 60 and 100 are baselines that fall inside the fields beside them.
    DialogControl* user = AddField(110, 40, w - 130, userBuffer, false);
    AddField(110, 80, w - 130, passwordBuffer, true);
    AddAnswerButtons("OK", "Cancel");
    Focus(user);
    Show("Login", completion, false);
}

// Always blocks. Abort gives 1 and Ignore gives 0; closing the window also gives 0, even when no
// Ignore button is offered, and Dialog_ShowError allows for that.
void Dialog_ShowCodeError(const char* text, DialogCompletionFn completion, bool canIgnore)
{
    if (!Enabled())
        return;
    BeginLayout(800, 640);
    AddLabel(20, 0, text, false);
    AddButton(30, g_Dialog.height - 50, "Abort", 1);
    if (canIgnore)
        AddButton(150, g_Dialog.height - 50, "Ignore", 0);
    Show("Code Error...", completion, true);
}

int32_t Dialog_ShowQuestion(const char* caption, const char* text)
{
    Dialog_ShowQuestionBox(caption, text, StoreCode, true);
    return g_StoredCode;
}

std::string Dialog_GetString(const char* caption, const char* prompt, const char* defaultText, bool* ok)
{
    CopyDefault(g_DialogMainBuffer, kDialogMainBufferSize, defaultText);
    Dialog_ShowInput(caption, prompt, g_DialogMainBuffer, StoreCode, true);
    if (ok != nullptr)
        *ok = g_StoredCode != 0;
    // Returns the buffer as it was left, so after Cancel it still holds what the player typed;
    // callers have to look at ok to tell the two apart.
    return g_DialogMainBuffer;
}

// Returns 1 to abort and 0 to go on. An error that cannot be ignored gives 1 however the dialog
// was closed, and with dialogs disabled an ignorable error is passed over.
int32_t Dialog_ShowError(const char* text, bool canIgnore)
{
    if (!Enabled())
        return canIgnore ? 0 : 1;
    Dialog_ShowCodeError(text, StoreCode, canIgnore);
    return (!canIgnore || g_StoredCode != 0) ? 1 : 0;
}

void Dialog_GetStringAsync(const char* caption, const char* prompt, const char* defaultText, int32_t id)
{
    if (CancelWhenDisabled(id, false))
        return;
    CopyDefault(g_DialogMainBuffer, kDialogMainBufferSize, defaultText);
    Dialog_ShowInput(caption, prompt, g_DialogMainBuffer, CompleteString, false);
    // Set after the show call on purpose: BeginLayout may first cancel a dialog that is still
    // open, and its completion has to answer the old id. The other asynchronous functions keep the
    // same order.
    g_CurrentId = id;
}

void Dialog_QuestionAsync(const char* caption, const char* text, int32_t id)
{
    if (CancelWhenDisabled(id, false))
        return;
    Dialog_ShowQuestionBox(caption, text, CompleteQuestion, false);
    g_CurrentId = id;
}

void Dialog_MessageAsync(const char* caption, const char* text, int32_t id)
{
    if (CancelWhenDisabled(id, false))
        return;
    Dialog_ShowMessage(caption, text, CompleteMessage, false);
    g_CurrentId = id;
}

void Dialog_LoginAsync(const char* defaultUserName, const char* defaultPassword, int32_t id)
{
    if (CancelWhenDisabled(id, true))
        return;
    CopyDefault(g_DialogMainBuffer, kDialogPasswordBufferSize, defaultUserName);
    CopyDefault(g_DialogPasswordBuffer, kDialogPasswordBufferSize, defaultPassword);
    Dialog_ShowLogin(g_DialogMainBuffer, g_DialogPasswordBuffer, CompleteLogin);
    g_CurrentId = id;
}

void Dialog_HandleEvent(ExtDialog* dialog, const void* xevent)
{
    if (dialog->display == nullptr || xevent == nullptr)
        return;
    // Works on a copy because XLookupString takes a non-const key event.
    XEvent event = *static_cast<const XEvent*>(xevent);
    switch (event.type)
    {
    case KeyPress:
        OnKeyPress(event.xkey);
        break;
    case ButtonPress:
        OnButtonPress(event.xbutton.x, event.xbutton.y);
        break;
    case ButtonRelease:
        OnButtonRelease(event.xbutton.x, event.xbutton.y);
        break;
    case MotionNotify:
        Motion(event.xmotion.x, event.xmotion.y);
        break;
    case FocusIn:
    case FocusOut:
        SetFocus(event.type == FocusIn);
        break;
    case Expose:
        // The server sends exposures in a series, and count tells how many are still to come;
        // painting on the last one avoids repeated full redraws.
        if (event.xexpose.count == 0)
            RedrawAll();
        break;
    case MapNotify:
    {
        // Only a window still viewable can take the focus.
        XWindowAttributes attributes{};
        // The window may have been unmapped again before this event is read, and XSetInputFocus on
        // a window that is not viewable raises a BadMatch error.
        if (XGetWindowAttributes(Dpy(), dialog->window, &attributes) && attributes.map_state == IsViewable)
            XSetInputFocus(Dpy(), dialog->window, RevertToParent, CurrentTime);
        break;
    }
    case ClientMessage:
        // The close message is only a request, so the window survives: Close unmaps it and the
        // next dialog uses it again.
        if (static_cast<Atom>(event.xclient.data.l[0]) == X11_GetDeleteWindowAtom())
        {
            g_pMainLog->Output("Dialog Window closed\n");
            Close(0);
        }
        break;
    default:
        break;
    }
}

void Dialog_Tick(ExtDialog* dialog)
{
    if (dialog->display == nullptr)
        return;
    if (!dialog->hasFocus)
    {
        if (dialog->cursorShown)
        {
            dialog->cursorShown = 0;
            DrawCursor(false);
        }
    }
    else if (dialog->focusedField != nullptr)
    {
        // After a change the countdown is 15, and the 15th tick finds it at 1 and changes the
        // caret again.
        if (dialog->blinkCountdown-- <= 1)
        {
            dialog->blinkCountdown = kBlinkPasses;
            dialog->cursorShown = !dialog->cursorShown;
            DrawCursor(dialog->cursorShown);
        }
    }
    for (int i = 0; i < dialog->controlCount; ++i)
    {
        if (dialog->controls[i].dirty)
            DrawControl(dialog->controls[i]);
    }
    XFlush(Dpy());
}

bool Dialog_IsOpen()
{
    return g_Dialog.display != nullptr && g_Dialog.mapped;
}

// Splits a label into (start, length) ranges of the text, without copying it. Null gives no lines,
// and an empty text gives one empty line.
std::vector<std::pair<size_t, size_t>> Dialog_WrapLabel(const char* text, int room)
{
    std::vector<std::pair<size_t, size_t>> lines;
    if (text == nullptr)
        return lines;
    // At least one character per line, even when room is tiny or negative; this also guarantees
    // that each pass of the loop moves forward.
    const size_t n = size_t(std::max(1, room / kDialogCharWidth));
    const size_t length = strlen(text);
    auto isBreak = [](char c) { return c == '\n' || c == '\r'; };
    // Text that fits stays in one piece unless it holds a line break.
    if (length <= n && std::find_if(text, text + length, isBreak) == text + length)
    {
        lines.emplace_back(0, length);
        return lines;
    }
    size_t at = 0;
    while (at < length)
    {
        const size_t look = std::min(n, length - at);
        const char* end = std::find_if(text + at, text + at + look, isBreak);
        if (end != text + at + look)
        {
            const size_t breakAt = size_t(end - text);
            lines.emplace_back(at, breakAt - at);
            at = breakAt;
            // A run of line breaks counts as one, which also handles "\r\n": "a\n\nb" gives (0, 1)
            // and (3, 1), with no blank line between.
            while (at < length && isBreak(text[at]))
                ++at;
            continue;
        }
        if (length - at <= n)
        {
            lines.emplace_back(at, length - at);
            break;
        }
        size_t cut = n;
        // Looks backwards for the last space, comma or full stop and cuts after it, so that
        // character stays on the line it ends. With n = 10, "hello world again" gives (0, 6), (6,
        // 6) and (12, 5). A word with no such place is cut at n characters.
        for (size_t k = n; k-- > 0;)
        {
            const char c = text[at + k];
            if (c == ' ' || c == ',' || c == '.')
            {
                cut = k + 1;
                break;
            }
        }
        lines.emplace_back(at, cut);
        at += cut;
    }
    return lines;
}
