#include "Files/Function/Function_Dialog.h"

#include "Files/Code/Code_BuiltinBind.h"
#include "Files/Code/Code_Conversion.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_VMFragment.h"
#include "Files/Debug/InputQuery.h"
#include "Platform/FileSystem/LoadSave.h"
#include "Files/Support/Linux/Support_Platform.h"
#include "Files/Support/Support_Console.h"
#include "Files/Support/Support_DebugLink.h"
#include "Files/Support/Support_Util.h"
#include "Linux/X11_DialogM.h"
#include "Linux/Window/X11_WindowM.h"
#include "Platform/Clock/Clock.h"
#include "Platform/MemoryManager.h"

#include <cstdint>
#include <string>

namespace
{

// A message or default text: any value as string conversion writes it, with
// '#' as a line break in games of the old format.
std::string DialogText(const RValue& value)
{
    char* text = nullptr;
    RValue_ToNewString(&text, &value, 16);
    if (text == nullptr)
        return {};
    ConvertLegacyNewlines(text);
    std::string out = text;
    MemFree(text);
    return out;
}

// A message or default argument as its dialog text, made in the argument
// phase (a struct's toString runs there, before any dialog is up).
struct DialogArg
{
    std::string text;
};

} // namespace

template <> struct BuiltinArgReader<DialogArg>
{
    static DialogArg Read(RValue* a, int i) { return DialogArg{DialogText(a[i])}; }
};

namespace
{

// No key or button held during a dialog reaches the game.
void ClearInput()
{
    if (g_ErrorHostHooks.clearInput != nullptr)
        g_ErrorHostHooks.clearInput();
}

// While a blocking dialog is up the main loop cannot serve a connected
// debugger: the "Debugger Thread" does. Message and question boxes tell it
// "Show modal dialog" first.
// A breakpoint condition that opens one has its deadline moved on by the
// time the dialog waited for its answer, which was not the condition's.
class DialogDebuggerScope
{
public:
    explicit DialogDebuggerScope(bool announce)
        : m_on(g_DebuggerConnected && g_DebugLink.startThread != nullptr), m_opened(Timing_Ticks())
    {
        if (!m_on)
            return;
        if (announce && Debug_MessagesWanted())
            Debug_AddMessage(DEBUG_MESSAGE_EVENT, "%s", "Show modal dialog");
        g_DebugLink.startThread();
    }
    ~DialogDebuggerScope()
    {
        if (m_on && g_DebugLink.stopThread != nullptr)
            g_DebugLink.stopThread();
        if (VM_FragmentDeadline.ticks != INT64_MAX)
            VM_FragmentDeadline.ticks += Timing_Ticks() - m_opened;
    }
    DialogDebuggerScope(const DialogDebuggerScope&) = delete;
    DialogDebuggerScope& operator=(const DialogDebuggerScope&) = delete;

private:
    bool m_on;
    int64_t m_opened;
};

// A dialog that waits for an answer, opened while a request of the
// debugger is served (a watch that calls show_message), would hold the
// connection the debugger needs to go on: the debugger would get no answer,
// not even to a ping, until someone clicked. It is refused with an error,
// which ends the watch.
bool DialogRefused(const char* name)
{
    if (!g_DebuggerServingRequest)
        return false;
    RuntimeError("%s: a watch of the debugger may not open a dialog that waits for an answer", name);
    return true;
}

void ShowMessageBuiltin(const DialogArg& value)
{
    if (DialogRefused("show_message"))
        return;
    {
        const DialogDebuggerScope debugger(true);
        ShowMessage(value.text.c_str());
    }
    ClearInput();
}

double ShowQuestion(const DialogArg& value)
{
    if (DialogRefused("show_question"))
        return 0;
    const DialogDebuggerScope debugger(true);
    const int32_t code = Dialog_ShowQuestion(X11_GetCaption(), value.text.c_str());
    ClearInput();
    return code;
}

double ShowMessageAsync(const DialogArg& value)
{
    const int32_t id = InputQuery_MessageAsync(X11_GetCaption(), value.text.c_str());
    ClearInput();
    return id;
}

double ShowQuestionAsync(const DialogArg& value)
{
    const int32_t id = InputQuery_QuestionAsync(X11_GetCaption(), value.text.c_str());
    ClearInput();
    return id;
}

std::string GetStringText(const char* name, const char* prompt, const DialogArg& defaultValue)
{
    if (DialogRefused(name))
        return {};
    const DialogDebuggerScope debugger(false);
    const std::string answer = Dialog_GetString(X11_GetCaption(), prompt, defaultValue.text.c_str(), nullptr);
    ClearInput();
    return answer;
}

void GetString(BuiltinCall& call, const BuiltinPlain<BuiltinWant::Text>& prompt, const DialogArg& defaultValue)
{
    const std::string promptText = GetArgString(prompt.Ptr(), 0);
    SetStringValue(&call.result, GetStringText("get_string", promptText.c_str(), defaultValue).c_str());
}

// (The prompt's text is copied before the default converts: that may run
// builtins, which rewind the text scratch a number's text is in.)
double GetInteger(const BuiltinPlain<BuiltinWant::Text>& prompt, const DialogArg& defaultValue)
{
    const std::string promptText = GetArgString(prompt.Ptr(), 0);
    return Text_StrToD(GetStringText("get_integer", promptText.c_str(), defaultValue).c_str(), nullptr);
}

double GetStringAsync(const BuiltinPlain<BuiltinWant::Text>& prompt, const DialogArg& defaultValue)
{
    const std::string promptText = GetArgString(prompt.Ptr(), 0);
    return InputQuery_GetStringAsync(X11_GetCaption(), promptText.c_str(), defaultValue.text.c_str());
}

double GetLoginAsync(const char* user, const char* password)
{
    const std::string userText = user;
    return InputQuery_LoginAsync(userText.c_str(), password);
}

void ShowError(const char* text, const RValue&)
{
    RuntimeError("%s", text);
}

void ShowInfo()
{
    g_pMainLog->Output("show_info(str) not supported\n");
    ClearInput();
}

double LoadInfo(const RValue&)
{
    g_pMainLog->Output("load_info(str) not supported\n");
    return 0;
}

// A chosen path joins the front of the allowed list so that the game may
// open it; the result is the path or "".
void FileDialog(BuiltinCall& call, const char* builtin, const char* (*ask)(const char*, const char*),
                SandboxList& list)
{
    BuiltinPlainArgs<4> plain(call.args, call.argc, 0, BuiltinWant::Text);
    if (DialogRefused(builtin))
    {
        SetStringValue(&call.result, "");
        return;
    }
    const std::string filter = call.argc > 0 ? GetArgString(plain.Args(), 0) : "";
    const std::string name = call.argc > 1 ? GetArgString(plain.Args(), 1) : "";
    const char* path = nullptr;
    {
        const DialogDebuggerScope debugger(false);
        path = ask(filter.c_str(), name.c_str());
    }
    if (path != nullptr && path[0] != '\0')
        Sandbox_Add(list, path, false);
    SetStringValue(&call.result, path != nullptr ? path : "");
    ClearInput();
}

void GetOpenFilename(BuiltinCall& call)
{
    FileDialog(call, "get_open_filename", Platform_GetOpenFileName, g_SandboxReadList);
}

void GetSaveFilename(BuiltinCall& call)
{
    FileDialog(call, "get_save_filename", Platform_GetSaveFileName, g_SandboxWriteList);
}

} // namespace

void InitDialogFunctions()
{
    RegisterBuiltin("show_message", Builtin_Bind<ShowMessageBuiltin>, 1);
    RegisterBuiltin("show_question", Builtin_Bind<ShowQuestion>, 1);
    RegisterBuiltin("show_message_async", Builtin_Bind<ShowMessageAsync>, 1);
    RegisterBuiltin("show_question_async", Builtin_Bind<ShowQuestionAsync>, 1);
    RegisterBuiltin("show_error", Builtin_Bind<ShowError>, 2);
    RegisterBuiltin("show_info", Builtin_Bind<ShowInfo>, 0);
    RegisterBuiltin("load_info", Builtin_Bind<LoadInfo>, 1);
    RegisterBuiltin("get_integer", Builtin_Bind<GetInteger>, 2);
    RegisterBuiltin("get_integer_async", Builtin_Bind<GetStringAsync>, 2);
    RegisterBuiltin("get_string", Builtin_Bind<GetString>, 2);
    RegisterBuiltin("get_string_async", Builtin_Bind<GetStringAsync>, 2);
    RegisterBuiltin("get_login_async", Builtin_Bind<GetLoginAsync>, 2);
    RegisterBuiltin("get_open_filename", Builtin_Bind<GetOpenFilename>, 2);
    RegisterBuiltin("get_save_filename", Builtin_Bind<GetSaveFilename>, 2);
    RegisterBuiltin("get_open_filename_ext", Builtin_Bind<GetOpenFilename>, 4);
    RegisterBuiltin("get_save_filename_ext", Builtin_Bind<GetSaveFilename>, 4);
}
