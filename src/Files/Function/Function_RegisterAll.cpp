#include "Files/Function/Function_RegisterAll.h"

#include "Files/Code/Code_JSObject.h"
#include "Files/Function/Function_Alarm.h"
#include "Files/Function/Function_Buffer.h"
#include "Files/Function/Function_DS.h"
#include "Files/Function/Function_Game.h"
#include "Files/Function/Function_IO.h"
#include "Files/Function/Function_Math.h"
#include "Files/Function/Function_Misc.h"
#include "Files/Function/Function_Resource.h"
#include "Files/Object/Object_Event.h"
#include "Files/Function/Function_Script.h"
#include "Files/Support/Support_Console.h"

void InitMiscFunctions()
{
    // event_inherited, event_perform, event_perform_async, event_user,
    // event_perform_object.
    Misc_RegisterEventFunctions();
    // PENDING(extensions, graphics): external_define, external_call,
    // external_free, window_handle, window_device, in this order.
    Misc_RegisterOutputFunctions();
    // debug_event, debug_get_callstack.
    Misc_RegisterDebugFunctions();
    // PENDING(graphics): gif_add_surface, gif_save, gif_save_buffer,
    // gif_open, in this order.
    Misc_RegisterAlarmFunctions();
    Misc_RegisterVariableFunctions();
    Misc_RegisterGCFunctions();
    // PENDING(host): clipboard_has_text, clipboard_set_text,
    // clipboard_get_text, in this order.
    Misc_RegisterDateFunctions();
    // game_set_speed, game_get_speed, extension_get_string.
    Misc_RegisterSpeedFunctions();
}

// Each family's registrar is called under its label; a label whose family
// is not built yet logs and registers nothing.
void Function_RegisterAll()
{
    g_pDebugLog->Output("HighScore.."); // highscore table and builtins
    g_pDebugLog->Output("Game..");
    InitGameFunctions();
    g_pDebugLog->Output("Math..");
    InitMathFunctions();
    InitScriptFunctions(); // script_exists, script_get_name, script_execute, script_execute_ext
    g_pDebugLog->Output("Graphic..");
    g_pDebugLog->Output("Action..");
    g_pDebugLog->Output("File..");
    g_pDebugLog->Output("Resource..");
    InitResourceFunctions();
    g_pDebugLog->Output("Interaction..");
    InitInteractionFunctions();
    g_pDebugLog->Output("3D.."); // matrices and GPU state
    g_pDebugLog->Output("Particle..");
    g_pDebugLog->Output("Misc..");
    InitMiscFunctions();
    g_pDebugLog->Output("DS..");
    InitDSFunctions();
    g_pDebugLog->Output("Sound..");
    g_pDebugLog->Output("Physics..");
    g_pDebugLog->Output("Gamepad..");
    g_pDebugLog->Output("Buffers.."); // buffers, then vertex buffers
    Buffer_InitFunctions();
    g_pDebugLog->Output("Networking..");
    g_pDebugLog->Output("Shaders.."); // shaders, vertex formats, Steam, push notifications
    g_pDebugLog->Output("Vesk..");    // platform builtins, store-platform names, layers
    // Of the platform builtins so far: the virtual keys, and from the
    // operating-system and device table the device mouse builtins.
    InitVirtualKeyFunctions();
    InitDeviceMouseFunctions();
    InitWin8Functions();
    JS_InitBuiltins(); // the language runtime's hidden builtins
    g_pDebugLog->Output("Fini\n");
}
