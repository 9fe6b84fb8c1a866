// What the input layer asks of the graphics layer's window state: where a
// window position lies in the room and in the GUI, and the overlay drawing
// of the virtual keys. The graphics layer puts its own functions in as it
// gets them; until then a window position is the room position and the GUI
// position (views and the GUI transform do not exist yet), and nothing is
// drawn.
#pragma once

#include <cstdint>

struct GraphicsInputService
{
    // A window position in room coordinates through the view under it.
    void (*windowToRoom)(int32_t windowX, int32_t windowY, int32_t* roomX, int32_t* roomY);
    // A window position through the window-to-GUI transform.
    void (*windowToGui)(float windowX, float windowY, float* guiX, float* guiY);

    // Virtual key drawing, in window pixels (nothing is drawn while these
    // are null): the debug overlay's begin and end of overlay drawing, the
    // vertex batch's untextured allocation, the application surface's
    // rectangle in the window, the GUI size of display_set_gui_size (-1 when
    // unset) and the window size.
    void (*overlayBegin)();
    void (*overlayEnd)();
    // Room for count vertices of the stride in the batch, no texture.
    void* (*allocVertices)(int32_t primitiveKind, int32_t vertexStride, int32_t count);
    void (*appSurfaceRect)(int32_t* left, int32_t* top, int32_t* right, int32_t* bottom);
    void (*guiSize)(int32_t* width, int32_t* height);
    void (*windowSize)(int32_t* width, int32_t* height);
};
extern GraphicsInputService g_GraphicsInputService;

// The service as it is before the graphics layer puts anything in.
GraphicsInputService GraphicsInputService_Default();
