// What the input fuzz targets do with each step state a recording gives:
// every value read as the input builtins and the keyboard and mouse event
// stages read it, with the indices the recording itself holds among them.
#pragma once

#include "Files/IO/IO_Dispatch.h"
#include "Files/IO/IO_Main.h"

#include <cstdint>
#include <cstring>

inline void FuzzInput_ReadStep()
{
    volatile int64_t sum = int64_t(strlen(IO_GetKeyboardString()));
    const int32_t keys[] = {-1, 0, 1, 255, 256, IO_GetLastKey(), IO_GetCurrentKey(), IO_GetLastChar()};
    for (int32_t key : keys)
        sum = sum + IO_KeyDown(key) + IO_KeyPressed(key) + IO_KeyReleased(key) + IO_MapKey(key);
    for (int32_t device = -1; device <= IO_MOUSE_DEVICES; ++device)
    {
        const int32_t buttons[] = {-1, 0, 1, IO_MOUSE_BUTTONS, IO_MOUSE_BUTTONS + 1, IO_GetMouseButton(device),
                                   IO_GetMouseLastButton(device)};
        for (int32_t button : buttons)
            sum = sum + IO_MouseDown(button, device) + IO_MousePressed(button, device) +
                  IO_MouseReleased(button, device);
        sum = sum + IO_WheelUp(device) + IO_WheelDown(device) + IO_GetMouseRawX(device) + IO_GetMouseRawY(device) +
              IO_GetMouseRoomX(device) + IO_GetMouseRoomY(device);
    }
    HandleKeyboard();
    HandleMouse();
}
