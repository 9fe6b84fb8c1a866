// The debug-output and extension-option builtins of the misc family.
#include "Files/Code/Code_Builtin.h"
#include "Files/Support/Support_DebugLink.h"
#include "Files/Code/Code_Conversion.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_BuiltinBind.h"
#include "Files/Function/Function_Misc.h"
#include "Files/Support/Support_Settings.h"
#include "Files/Support/Support_Console.h"
#include "Files/Support/Support_IniFile.h"
#include "Platform/MemoryManager.h"

#include <cstring>

namespace
{

// Sends game messages to the console and the debug link, switches one bit of the overlay flags,
// and looks up extension options in the options ini. The output builtins and the extension option
// builtin have separate registration functions, so either group can be bound without the other.
constexpr int32_t kOverlayShown = 2;

void ShowDebugMessage(BuiltinCall& call, const BuiltinText& message)
{
    const char* text = message.Text();
    Console_OutputLine(g_pMainLog, text);
    // The console gets the text in any case; the debug link only when messages are wanted.
    if (Debug_MessagesWanted())
        Debug_AddMessage(DEBUG_MESSAGE_EVENT, "%s", text);
    RValue_SetUndefined(&call.result);
}

void ShowDebugOverlay(BuiltinCall& call, bool show)
{
    // Only this bit changes: flags of 5 become 7 when shown and 5 again when hidden.
    if (show)
        g_Settings.commandLine.debugOverlayFlags |= kOverlayShown;
    else
        g_Settings.commandLine.debugOverlayFlags &= ~kOverlayShown;
    RValue_SetUndefined(&call.result);
}

void F_ExtensionGetString(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    // Set first, so that each error return below leaves the result undefined.
    RValue_SetUndefined(&result);
    if (argc != 2)
    {
        RuntimeError("extension_get_string() - should be passed two parameters");
        return;
    }
    // Both names are read from plain's arguments rather than from args, so plain has to stay in
    // scope while they are in use.
    BuiltinPlainArgs<2> plain(args, argc, 0, BuiltinWant::Text);
    const char* extension = GetArgString(plain.Args(), 0);
    const char* option = GetArgString(plain.Args(), 1);
    // The order matters: the ini pointer and the name are tested before FindSection uses them.
    if (g_Settings.optionsIni.ini == nullptr || extension == nullptr || g_Settings.optionsIni.ini->FindSection(extension) == nullptr)
    {
        RuntimeError("extension_get_string() - Extension not found, extension name not listed with options");
        return;
    }
    const char* value = option != nullptr ? g_Settings.optionsIni.ini->ReadString(extension, option, "<none>") : nullptr;
    if (value == nullptr)
    {
        RuntimeError("extension_get_string() - Option name not found, option name not listed with options");
        return;
    }
    MakeStringValue(&result, value);
}

} // namespace

void Misc_RegisterOutputFunctions()
{
    RegisterBuiltin("show_debug_message", Builtin_Bind<ShowDebugMessage>, 1);
    RegisterBuiltin("show_debug_overlay", Builtin_Bind<ShowDebugOverlay>, 1);
}

void Misc_RegisterExtensionOptionFunctions()
{
    RegisterBuiltin("extension_get_string", F_ExtensionGetString, 2);
}
