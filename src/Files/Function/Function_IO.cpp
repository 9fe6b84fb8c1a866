// The interaction family's input builtins in their table order, and the
// rules the mouse and device mouse builtins share.
#include "Files/Function/Function_IO.h"

#include "Files/Function/Function_Dialog.h"
#include "Files/Function/Function_IO_Support.h"
#include "Files/IO/IO_Main.h"
#include "Files/Runner/Runner_GameFile.h"

void InitInteractionFunctions()
{
    InitDialogFunctions();
    InitKeyboardFunctions();
    InitMouseFunctions();
    InitIoFunctions();
    InitDeviceMouseDoubleClickFunction();
    InitBrowserFunctions();
    if (g_GameFile.version2Mode)
        InitGestureFunctions();
}

double MouseButtonCheck(bool (*entry)(int32_t, int32_t), int32_t device, int32_t button)
{
    if (device < 0 || device >= IO_MOUSE_DEVICES)
        return 0.0;
    if (button == -1 || button == 0)
    {
        bool any = false;
        for (int32_t b = 1; b <= IO_MOUSE_BUTTONS && !any; ++b)
            any = entry(b, device);
        return (button == -1) == any ? 1.0 : 0.0;
    }
    return entry(button, device) ? 1.0 : 0.0;
}
