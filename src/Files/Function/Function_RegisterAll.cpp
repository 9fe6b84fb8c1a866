#include "Files/Function/Function_RegisterAll.h"

#include "Files/Code/Code_JSObject.h"
#include "Files/Function/Function_Buffer.h"
#include "Files/Function/Function_DS.h"
#include "Files/Function/Function_Game.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Function/Function_IO.h"
#include "Files/Function/Function_Math.h"
#include "Files/Function/Function_Misc.h"
#include "Files/Function/Function_Resource.h"
#include "Files/Function/Function_Script.h"
#include "Files/Support/Support_Console.h"

// Each family's registrar is called under its label; a family whose
// builtins do not exist yet registers nothing, and its issue adds the call.
void Function_RegisterAll()
{
    g_pDebugLog->Output("HighScore.."); // highscore table and builtins
    g_pDebugLog->Output("Game..");
    InitGameFunctions();
    g_pDebugLog->Output("Math..");
    InitMathFunctions();
    InitScriptFunctions(); // script_exists, script_get_name, script_execute, script_execute_ext
    g_pDebugLog->Output("Graphic..");
    InitGraphicFunctions();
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
