// The window as the graphics core sees it: the application-surface switch,
// the keep-aspect flag, the window colour, size limits and caption, the
// letterboxed rectangle in which the application surface is shown, and the
// mapping between window positions and room positions through the views
// drawn in the last frame (room drawing records each one as a view
// mapping). Main thread only.
#pragma once

#include <cstdint>

constexpr int32_t kViewMappingCount = 32;

struct ViewMapping
{
    bool active;
    float viewX, viewY, viewWidth, viewHeight; // room units
    float portX, portY, portWidth, portHeight; // application-surface pixels
    float angle;                               // degrees
    int32_t surface;                           // -1: the window
    int32_t camera;                            // version-2 mode
};

struct WindowState
{
    // Whether the application surface is used this frame: room drawing
    // copies application_surface_enable's switch (g_DisplayGui) into it at
    // the start of a frame.
    bool appSurfaceInUse = true;
    char* caption = nullptr; // owned; null until first set
    ViewMapping mappings[kViewMappingCount] = {};
    int32_t activeMappings = 0;
    // The options record's window settings: the colour (stored with alpha
    // 0xff), the size limits (only stored: this window layer does not apply
    // them).
    uint32_t colour = 0xFF000000u;
    int32_t minWidth = 0, maxWidth = 0, minHeight = 0, maxHeight = 0;
};
extern WindowState g_WindowState;

// What the graphics layer reads of the input layer: the window position of
// an input device (0-9, device 0 the mouse) and whether a mouse button was
// released in this step. The input layer installs them; without it every
// position is (0, 0) and nothing is released.
struct WindowInputServices
{
    void (*devicePosition)(int32_t device, int32_t* x, int32_t* y) = nullptr;
    bool (*mouseReleased)(int32_t button, int32_t device) = nullptr;
};
extern WindowInputServices g_WindowInput;

// Application surface on and in use, no mapping active.
void Window_Init();
void Window_ClearViewMappings();
void Window_SetViewMapping(int32_t index, int32_t surface, int32_t camera, float portX, float portY,
                           float portWidth, float portHeight, float viewX, float viewY, float viewWidth,
                           float viewHeight, float angle);
void Window_ClearViewMapping(int32_t index);

// Left, top, right and bottom of the application surface's picture in the
// window.
void Window_GetAppSurfaceRect(int32_t* left, int32_t* top, int32_t* right, int32_t* bottom);
// The letterbox offsets (0 unless the aspect is kept and the application
// surface is in use).
void Window_GetLetterboxOffsets(float* left, float* top);
// A window position through one mapping into the room; false, writing
// nothing, when the mapping is inactive or its port is empty.
bool Window_ToViewCoords(int32_t index, int32_t windowX, int32_t windowY, int32_t* roomX, int32_t* roomY);
// A room position into application-surface pixels through one mapping (the
// rounded position when the mapping is inactive or its view empty).
void Window_FromViewCoords(int32_t index, float roomX, float roomY, int32_t* x, int32_t* y);
// The mapping of the view under a window position, -1 for none.
int32_t Window_FindViewAt(int32_t windowX, int32_t windowY);
// A window position in the room, through the view under it.
void Window_ToRoomCoords(int32_t windowX, int32_t windowY, int32_t* roomX, int32_t* roomY);
// The room position of input device 0-9 ((0, 0) for others); the raw window
// position without a room.
void Window_GetDeviceRoomPos(int32_t device, int32_t* roomX, int32_t* roomY);
int32_t Window_GetMouseRoomX(int32_t device);
int32_t Window_GetMouseRoomY(int32_t device);
// Device 0's window position.
int32_t Window_GetMouseX();
int32_t Window_GetMouseY();
// Moves the pointer to a room position through the first active mapping.
void Window_SetMouseRoomPos(float roomX, float roomY);
// A window position in the GUI's coordinates, in integer arithmetic.
void Window_ToGuiCoords(int32_t windowX, int32_t windowY, int32_t* guiX, int32_t* guiY);

void Window_SetRectangle(int32_t x, int32_t y, int32_t width, int32_t height);
void Window_SetColour(uint32_t colour);
uint32_t Window_GetColour();
void Window_SetMinWidth(int32_t value);
void Window_SetMaxWidth(int32_t value);
void Window_SetMinHeight(int32_t value);
void Window_SetMaxHeight(int32_t value);
int32_t Window_GetClientWidth();
int32_t Window_GetClientHeight();
// Stores an owned copy (the empty text for null) and sets the window title.
void Window_SetCaption(const char* text);
// The stored caption; the empty text before one was set.
const char* Window_GetCaption();

// The screen (back-buffer) size; 640 x 480 before the window exists.
void Window_GetScreenSize(int32_t* width, int32_t* height);

// Puts the window mapping and the overlay drawing into the input layer's
// graphics service.
void Window_InstallInputService();
// Back to the start state, the caption freed (tests, the next game).
void Window_Reset();
