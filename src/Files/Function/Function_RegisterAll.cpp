#include "Files/Function/Function_RegisterAll.h"

#include "Files/Buffer/Buffer_Gif.h"
#include "Files/Code/Code_JSObject.h"
#include "Files/Function/Function_Alarm.h"
#include "Files/Function/Function_Buffer.h"
#include "Files/Function/Function_DS.h"
#include "Files/Function/Function_Event.h"
#include "Files/Function/Function_External.h"
#include "Files/Function/Function_File.h"
#include "Files/Function/Function_Game.h"
#include "Files/Function/Function_IO_Gamepad.h"
#include "Files/Function/Function_Graphics3D.h"
#include "Files/Function/Function_HighScore.h"
#include "Files/Function/Function_Http.h"
#include "Files/Function/Function_IO.h"
#include "Files/Function/Function_Math.h"
#include "Files/Function/Function_Misc.h"
#include "Files/Function/Function_Network.h"
#include "Files/Function/Function_Particle.h"
#include "Files/Function/Function_Physics.h"
#include "Files/Function/Function_Platform.h"
#include "Files/Function/Function_Sound.h"
#include "Files/Function/Function_Layer.h"
#include "Files/Function/Function_SequenceSupport.h"
#include "Files/Function/Function_Shader.h"
#include "Files/Function/Function_Steam.h"
#include "Files/Function/Function_Texture.h"
#include "Files/Function/Function_VertexFormat.h"
#include "Files/Function/Function_Window.h"
#include "Files/Support/Support_Console.h"

void InitMiscFunctions()
{
    // event_inherited, event_perform, event_perform_async, event_user,
    // event_perform_object.
    Misc_RegisterEventFunctions();
    InitExternalFunctions();
    Window_RegisterHandleFunctions(); // window_handle, window_device
    Misc_RegisterOutputFunctions();
    // debug_event, debug_get_callstack.
    Misc_RegisterDebugFunctions();
    Gif_RegisterBuiltins(); // gif_add_surface, gif_save, gif_save_buffer, gif_open
    Misc_RegisterAlarmFunctions();
    Misc_RegisterVariableFunctions();
    Misc_RegisterGCFunctions();
    InitClipboardFunctions(); // clipboard_has_text, clipboard_set_text, clipboard_get_text
    Misc_RegisterDateFunctions();
    Game_RegisterSpeedFunctions(); // game_set_speed, game_get_speed
    Misc_RegisterExtensionOptionFunctions(); // extension_get_string
}


namespace
{

// The platform family in its order, the input layer's virtual keys and
// device mouse builtins among them.
void InitVeskFunctions()
{
    InitIapFunctions();
    // The platform's extra registrations: none on this platform.
    InitVirtualKeyFunctions();
    InitUrlFunctions();
    InitOSFunctions();
    InitDeviceFunctions();
    InitDeviceMouseFunctions();
    InitDisplayGuiFunctions();
    InitApplicationSurfaceFunctions();
    InitHashFunctions();
    InitCloudFunctions();
    InitAnalyticsFunctions();
    InitPlatformStubFunctions();
}

} // namespace

// Each family's registrar is called under its label; a label whose family
// is not built yet logs and registers nothing.
void Function_RegisterAll()
{
    g_pDebugLog->Output("HighScore.."); // highscore table and builtins
    InitHighScoreFunctions();
    g_pDebugLog->Output("Game..");
    Game_RegisterFamily();
    g_pDebugLog->Output("Math..");
    InitMathFunctions();
    g_pDebugLog->Output("Graphic..");
    Graphic_RegisterFamily();
    g_pDebugLog->Output("Action..");
    g_pDebugLog->Output("File..");
    InitFileFunctions(InitHttpFunctions); // files, names, HTTP, ini, JSON, CSV, zip
    g_pDebugLog->Output("Resource..");
    Resource_RegisterFamily();
    g_pDebugLog->Output("Interaction..");
    InitInteractionFunctions();  // the dialog builtins, then the input builtins
    g_pDebugLog->Output("3D.."); // matrices and GPU state
    Init3DFunctions();
    g_pDebugLog->Output("Particle..");
    InitParticleFunctions();
    g_pDebugLog->Output("Misc..");
    InitMiscFunctions();
    g_pDebugLog->Output("DS..");
    InitDSFunctions();
    g_pDebugLog->Output("Sound..");
    Audio_RegisterBuiltins();
    g_pDebugLog->Output("Physics..");
    Physics_RegisterBuiltins();
    g_pDebugLog->Output("Gamepad..");
    Gamepad_Init(); // the gamepad builtins, the mappings, the evdev layer
    g_pDebugLog->Output("Buffers.."); // buffers, then vertex buffers
    Buffer_InitFunctions();
    VertexBuffer_InitFunctions();
    g_pDebugLog->Output("Networking..");
    InitNetworkFunctions();
    g_pDebugLog->Output("Shaders.."); // shaders, vertex formats, Steam, push notifications
    InitShaderFunctions();
    VertexFormat_RegisterBuiltins();
    InitSteamFunctions();
    InitPushFunctions();
    g_pDebugLog->Output("Vesk.."); // platform builtins, store-platform names, layers
    InitVeskFunctions();
    InitWin8Functions();
    InitLayerFunctions();
    InitLayerSequenceFunctions(); // layer_sequence_*, sequence_instance_exists
    JS_InitBuiltins(); // the language runtime's hidden builtins
    g_pDebugLog->Output("Fini\n");
}
