// The runner's own dialogs, drawn with plain Xlib into the one dialog window
// beside the game window: the message box, the yes/no question, the text
// prompt, the login prompt and the runtime-error report ("Code Error...").
// A dialog is a fixed list of at most ten controls at fixed places, drawn
// with one graphics context and one fixed-width font and driven by the X
// events of the dialog window. Blocking dialogs run the modal event pump
// until they close; asynchronous ones stay up while the game runs and report
// the answer to the dialog requests (Files/Debug/InputQuery). No Xlib here:
// the display is opaque and windows are X ids.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct _XDisplay;

enum DialogControlKind : int32_t
{
    DIALOG_CONTROL_BUTTON = 0,
    DIALOG_CONTROL_FIELD = 1,
    DIALOG_CONTROL_LABEL = 2,
};

struct DialogControl
{
    int32_t x, y, width, height;
    int32_t kind;
    int32_t code;     // what a button hands to the completion function
    const char* text; // not owned
    int32_t scroll;   // first visible character of a text field
    uint8_t hovered;  // a button under the pointer, or a focused field
    uint8_t pressed;
    uint8_t dirty;
    uint8_t centred;
    uint8_t masked; // a field drawn as '*'
};

// Called with the code of the button that closed the dialog (0 when the
// window manager closed it).
using DialogCompletionFn = void (*)(int32_t code);

constexpr int kDialogMaxControls = 10;
constexpr int kDialogMainBufferSize = 8193 + 1;
constexpr int kDialogPasswordBufferSize = 1024 + 1;
// Typing stops when a field's text would be longer.
constexpr int kDialogFieldMaxText = 1022;
// The layouts take every character to be this wide (the "9x15" font).
constexpr int kDialogCharWidth = 9;

struct ExtDialog
{
    _XDisplay* display; // null while dialogs are disabled
    unsigned long window;
    void* gc;
    void* font;
    DialogControl controls[kDialogMaxControls];
    int32_t controlCount;
    DialogCompletionFn completion;
    DialogControl* focusedField;
    int32_t cachedLength;
    uint8_t cursorShown;
    int32_t blinkCountdown;
    uint8_t hasFocus;
    uint8_t mapped;
    int32_t width, height;
};

// The program's one dialog object; zero-filled until the window sets it up.
extern ExtDialog g_Dialog;
// The two text buffers of the dialogs: the text-input field and the login
// user name; the password.
extern char g_DialogMainBuffer[kDialogMainBufferSize];
extern char g_DialogPasswordBuffer[kDialogPasswordBufferSize];

// Stores the display and window, pins the size, loads "9x15" (else "fixed");
// without either font dialogs are disabled ("Failed to load debug font:
// dialogs disabled"). Installs the message box and the error dialog.
void Dialog_Setup(ExtDialog* dialog, _XDisplay* display, unsigned long window, int width, int height);
// Frees the font and the graphics context and disables the dialogs (before
// the window goes).
void Dialog_Release(ExtDialog* dialog);

// The layouts. A layout replaces what the dialog showed; a dialog still open
// is completed as closed first (an asynchronous request as cancelled).
// Blocking ones run the modal event pump until they close.
void Dialog_ShowMessage(const char* caption, const char* text, DialogCompletionFn completion, bool blocking);
void Dialog_ShowQuestionBox(const char* caption, const char* text, DialogCompletionFn completion,
                            bool blocking);
void Dialog_ShowInput(const char* caption, const char* prompt, char* fieldBuffer,
                      DialogCompletionFn completion, bool blocking);
void Dialog_ShowLogin(char* userBuffer, char* passwordBuffer, DialogCompletionFn completion);
void Dialog_ShowCodeError(const char* text, DialogCompletionFn completion, bool canIgnore);

// Blocking forms: the answer code (1 YES, 0 NO or closed; the previous code
// while dialogs are disabled), and the field's text with OK pressed or not.
int32_t Dialog_ShowQuestion(const char* caption, const char* text);
std::string Dialog_GetString(const char* caption, const char* prompt, const char* defaultText, bool* ok);
// The runtime-error dialog: 1 Abort, 0 Ignore (1 when ignoring is not offered).
int32_t Dialog_ShowError(const char* text, bool canIgnore);

// The asynchronous forms, shown for request id; the answer completes it.
// While dialogs are disabled the request completes at once as cancelled.
void Dialog_GetStringAsync(const char* caption, const char* prompt, const char* defaultText, int32_t id);
void Dialog_QuestionAsync(const char* caption, const char* text, int32_t id);
void Dialog_MessageAsync(const char* caption, const char* text, int32_t id);
void Dialog_LoginAsync(const char* defaultUserName, const char* defaultPassword, int32_t id);

// An event of the dialog window (an XEvent).
void Dialog_HandleEvent(ExtDialog* dialog, const void* xevent);
// Once per pass of the frame loop or the modal pump while the dialog is up.
void Dialog_Tick(ExtDialog* dialog);
bool Dialog_IsOpen();

// The lines a label is drawn in: (start, length) pairs of the text for a
// room of `room` pixels. A text that fits stays one line unless it holds a
// line break; longer text breaks at line breaks, else after the last blank,
// ',' or '.', else after a full line; a run of line breaks counts once.
std::vector<std::pair<size_t, size_t>> Dialog_WrapLabel(const char* text, int room);
