#include "Files/Function/Function_Misc.h"

#include "Files/Function/Function_External.h"
#include "Files/Object/Object_Event.h"

void InitMiscFunctions()
{
    // event_inherited, event_perform, event_perform_async, event_user,
    // event_perform_object.
    Misc_RegisterEventFunctions();
    InitExternalFunctions();
    // Still to come here, in this order: window_handle, window_device.
    Misc_RegisterOutputFunctions();
    // debug_event, debug_get_callstack.
    Misc_RegisterDebugFunctions();
    // Still to come here, in this order: gif_add_surface, gif_save,
    // gif_save_buffer, gif_open.
    Misc_RegisterAlarmFunctions();
    Misc_RegisterVariableFunctions();
    Misc_RegisterGCFunctions();
    // Still to come here, in this order: clipboard_has_text,
    // clipboard_set_text, clipboard_get_text.
    Misc_RegisterDateFunctions();
    // game_set_speed, game_get_speed, extension_get_string.
    Misc_RegisterSpeedFunctions();
}
