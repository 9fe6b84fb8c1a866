/*
 * Converts positions between window pixels, the application surface, views, the room and the GUI
 * layer, and keeps the window's colour, caption and size limits. A device position first loses the
 * letterbox margins and is scaled to surface pixels, then passes through a view mapping, by camera
 * matrix in version-2 mode or by view rectangle and angle otherwise. The mappings live in
 * g_WindowState and count only while marked active, so the results depend on which ones were set
 * before the query. A table of these functions is handed to the input layer.
 */
#include "Files/Graphics/Graphics_Window.h"

#include "Files/Function/Function_Platform.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Graphics/Graphics_DebugOverlay.h"
#include "Files/Graphics/Graphics_InputService.h"
#include "Files/Graphics/Graphics_RoomDraw.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Vertex.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_VertexBatchM.h"
#include "Files/Option/Option_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Runner/Runner_GameFile.h"
#include "Linux/Window/Window.h"
#include "Linux/Window/X11_WindowM.h"
#include "Platform/MemoryManager.h"

#include <cmath>
#include <cstring>

WindowState g_WindowState;
WindowInputServices g_WindowInput;

namespace
{

constexpr float kPi = 3.1415927f;
// 2 to the power 31, the marker for a GUI offset nobody has set; Window_ToGuiCoords reads it as 0.
constexpr float kUnsetGuiOffset = 2147483648.0f;

// Both must hold: with the aspect ratio not kept, or no application surface in use, the picture
// fills the screen and has no margins.
bool UsesLetterbox()
{
    return g_GraphicsOptions.keepAspect && g_WindowState.appSurfaceInUse;
}

// The application surface's recorded size as floats; false when it has no
// area (nothing can be letterboxed around it).
bool AppSurfaceSize(float* a, float* b)
{
    *a = float(g_ApplicationSurface.width);
    *b = float(g_ApplicationSurface.height);
    // Callers divide by both values, so a zero in either has to be refused.
    return *a > 0.0f && *b > 0.0f;
}

// Window pixels to application-surface pixels on one axis. A window with no
// room left for the picture (minimised, or letterboxed to nothing) and a
// port scale of 0 give 0 rather than a division by zero.
int32_t ToSurfacePixels(float surfaceSize, int32_t client, float offset, float portScale, int32_t window)
{
    // The margin lies on both sides, so it is subtracted twice. The negated test below also
    // refuses a NaN.
    const float room = float(client) - 2.0f * offset;
    if (!(room > 0.0f) || portScale == 0.0f)
        return 0;
    // With a 640-pixel surface, a 1600-pixel client, margin 160 and port scale 1, the room is
    // 1280, and window pixel 480 becomes 640 / 1280 * 320 = 160. Positions inside a margin come
    // out negative or beyond the surface and are not clamped.
    return int32_t(std::trunc(surfaceSize / room / portScale * (float(window) - offset)));
}

// The results are floats for the arithmetic that follows, but already cut to whole surface pixels.
void ToSurface(int32_t wx, int32_t wy, float* px, float* py)
{
    float ox, oy;
    Window_GetLetterboxOffsets(&ox, &oy);
    *px = float(
        ToSurfacePixels(float(g_ApplicationSurface.width), g_ClientWidth, ox, g_RoomDraw.portScaleX, wx));
    *py = float(
        ToSurfacePixels(float(g_ApplicationSurface.height), g_ClientHeight, oy, g_RoomDraw.portScaleY, wy));
}

// One null test covers both an index out of range and a mapping that is switched off.
const ViewMapping* Active(int32_t index)
{
    if (index < 0 || index >= kViewMappingCount)
        return nullptr;
    const ViewMapping& m = g_WindowState.mappings[index];
    return m.active ? &m : nullptr;
}

// Mapping k takes part in window-to-room scans: active, one of the room's
// eight views, visible and drawn to the screen.
bool Qualifies(int32_t k)
{
    if (k < 0 || k >= ROOM_VIEW_COUNT || Run_Room == nullptr || Active(k) == nullptr)
        return false;
    const RoomView& view = Run_Room->m_views[k];
    return view.visible && view.surface == -1;
}

// Follows the current rounding mode; in the default one ties go to the even number, so 2.5 gives 2
// and 3.5 gives 4.
int32_t Nearest(float value)
{
    return int32_t(std::nearbyint(value));
}

void DevicePosition(int32_t device, int32_t* x, int32_t* y)
{
    *x = *y = 0;
    // Without an installed hook the position stays (0, 0).
    if (g_WindowInput.devicePosition != nullptr)
        g_WindowInput.devicePosition(device, x, y);
}

// --- The input layer's graphics service ---

void* AllocUntextured(int32_t kind, int32_t stride, int32_t count)
{
    return Graphics_AllocVertices(kind, nullptr, stride, count);
}

// Passes the sizes on as kept, including negative ones, which Window_ToGuiCoords replaces by the
// screen size.
void GuiSize(int32_t* width, int32_t* height)
{
    *width = g_DisplayGui.guiWidth;
    *height = g_DisplayGui.guiHeight;
}

} // namespace

void Window_Init()
{
    g_DisplayGui.appSurfaceEnabled = true;
    g_WindowState.appSurfaceInUse = true;
    Window_ClearViewMappings();
}

void Window_ClearViewMappings()
{
    // Only the flag is cleared. The other fields keep old values, so a mapping must be checked
    // with Active before it is read.
    for (ViewMapping& m : g_WindowState.mappings)
        m.active = false;
    g_WindowState.activeMappings = 0;
}

void Window_SetViewMapping(int32_t index, int32_t surface, int32_t camera, float portX, float portY,
                           float portWidth, float portHeight, float viewX, float viewY, float viewWidth,
                           float viewHeight, float angle)
{
    if (index < 0 || index >= kViewMappingCount)
        return;
    ViewMapping& m = g_WindowState.mappings[index];
    // Replacing a mapping that is already active must not count it twice.
    if (!m.active)
        ++g_WindowState.activeMappings;
    // The values go in as view, port, angle, surface, camera, which is not the order of the
    // parameters.
    m = ViewMapping{true,  viewX,     viewY,      viewWidth, viewHeight, portX,
                    portY, portWidth, portHeight, angle,     surface,    camera};
}

void Window_ClearViewMapping(int32_t index)
{
    if (index < 0 || index >= kViewMappingCount)
        return;
    ViewMapping& m = g_WindowState.mappings[index];
    // Clearing an inactive slot changes nothing, so the count stays right when a mapping is
    // cleared twice.
    if (m.active)
    {
        m.active = false;
        --g_WindowState.activeMappings;
    }
}

void Window_GetScreenSize(int32_t* width, int32_t* height)
{
    GR_GetScreenSize(width, height);
    // The fallback gives callers a size above zero; Window_ToGuiCoords divides by it.
    if (*width <= 0 || *height <= 0)
    {
        *width = 640;
        *height = 480;
    }
}

void Window_GetLetterboxOffsets(float* left, float* top)
{
    *left = *top = 0.0f;
    float a, b;
    if (!UsesLetterbox() || !AppSurfaceSize(&a, &b))
        return;
    int32_t sw, sh;
    Window_GetScreenSize(&sw, &sh);
    const float w = float(sw), h = float(sh), r = a / b;
    // A screen taller than the picture gets margins above and below, otherwise left and right. A
    // 640x480 surface on a 1000x1000 screen is drawn 750 high, so top is 125; on 1600x900 it is
    // drawn 1200 wide, so left is 200.
    if (h > w / r)
        *top = std::trunc((h - b / a * w) * 0.5f);
    else
        *left = std::trunc((w - r * h) * 0.5f);
}

void Window_GetAppSurfaceRect(int32_t* left, int32_t* top, int32_t* right, int32_t* bottom)
{
    int32_t sw, sh;
    Window_GetScreenSize(&sw, &sh);
    const float w = float(sw), h = float(sh);
    float a, b;
    *left = *top = 0;
    *right = sw;
    *bottom = sh;
    // Without letterboxing the rectangle stays the whole screen, as set above.
    if (!UsesLetterbox() || !AppSurfaceSize(&a, &b))
        return;
    const float r = a / b;
    // The same choice as in Window_GetLetterboxOffsets, so the two must change together. For
    // 640x480 on 1000x1000 the rectangle is (0, 125, 1000, 875), with right and bottom exclusive.
    if (h > w / r)
    {
        const float drawn = b / a * w;
        const float t = std::trunc((h - drawn) * 0.5f);
        *top = int32_t(t);
        *right = int32_t(std::trunc(w));
        *bottom = int32_t(std::trunc(t + drawn));
    }
    else
    {
        const float drawn = r * h;
        const float l = std::trunc((w - drawn) * 0.5f);
        *left = int32_t(l);
        *right = int32_t(std::trunc(l + drawn));
        *bottom = sh;
    }
}

bool Window_ToViewCoords(int32_t index, int32_t windowX, int32_t windowY, int32_t* roomX, int32_t* roomY)
{
    // On false the outputs are not written, so a caller must not read them unless it set them
    // before.
    const ViewMapping* m = Active(index);
    if (m == nullptr || m->portWidth == 0.0f || m->portHeight == 0.0f)
        return false;
    float px, py;
    ToSurface(windowX, windowY, &px, &py);
    // From here px and py count from the port's top-left corner. They already serve as the answer
    // for a version-2 mapping whose camera does not exist.
    px -= std::trunc(m->portX);
    py -= std::trunc(m->portY);
    *roomX = int32_t(px);
    *roomY = int32_t(py);
    if (g_GameFile.version2Mode)
    {
        CCamera* camera = g_CameraManager.GetCamera(m->camera);
        if (camera == nullptr)
            return true;
        // The inverse read below is only current once a changed camera has rebuilt its matrices.
        if (camera->IsDirty())
            camera->BuildMatrices();
        // Maps the port to -1..1: in a port 640 wide, 160 gives -0.5 and 320 gives 0.
        const float nx = px / m->portWidth * 2.0f - 1.0f, ny = py / m->portHeight * 2.0f - 1.0f;
        const Matrix4x4 inverse = camera->GetInvViewProjMatrix();
        // Transforms the point (nx, ny, 0, 1); only the x and y rows are needed, and there is no
        // division by w.
        const float* M = inverse.m;
        *roomX = int32_t(std::trunc(M[0] * nx + M[4] * ny + M[12] + 0.5f));
        *roomY = int32_t(std::trunc(M[1] * nx + M[5] * ny + M[13] + 0.5f));
        return true;
    }
    // Port pixels to view units: with a 320-wide view in a 640-wide port, 160 becomes 80.
    const float vx = px * m->viewWidth / m->portWidth, vy = py * m->viewHeight / m->portHeight;
    if (std::fabs(m->angle) < 0.0001f)
    {
        *roomX = Nearest(vx + m->viewX);
        *roomY = Nearest(vy + m->viewY);
        return true;
    }
    // Turns the point about the centre of the view. The angle is negated, so the turn runs
    // opposite to the one in Window_FromViewCoords: at 90 degrees an offset of (10, 0) from the
    // centre becomes (0, 10).
    const float t = m->angle * -kPi / 180.0f;
    const float dx = vx - m->viewWidth * 0.5f, dy = vy - m->viewHeight * 0.5f;
    *roomX = Nearest(m->viewX + m->viewWidth * 0.5f + std::cos(t) * dx + std::sin(t) * dy);
    *roomY = Nearest(m->viewY + m->viewHeight * 0.5f - std::sin(t) * dx + std::cos(t) * dy);
    return true;
}

// The outputs start as the rounded room position and keep it when the mapping is inactive, its
// view has no width or height, its camera does not exist or the projected w is 0.
void Window_FromViewCoords(int32_t index, float roomX, float roomY, int32_t* x, int32_t* y)
{
    *x = Nearest(roomX);
    *y = Nearest(roomY);
    const ViewMapping* m = Active(index);
    if (m == nullptr || m->viewWidth == 0.0f || m->viewHeight == 0.0f)
        return;
    if (g_GameFile.version2Mode)
    {
        CCamera* camera = g_CameraManager.GetCamera(m->camera);
        if (camera == nullptr)
            return;
        const Matrix4x4 vp = camera->GetViewProjMatrix();
        const float* M = vp.m;
        // The room point is taken at depth 0. Dividing by cw gives -1..1, which is stretched over
        // the port: 0 in a port 640 wide at x 100 lands on 420.
        const float cx = M[0] * roomX + M[4] * roomY + M[12];
        const float cy = M[1] * roomX + M[5] * roomY + M[13];
        const float cw = M[3] * roomX + M[7] * roomY + M[15];
        if (cw == 0.0f)
            return;
        *x = int32_t(std::trunc((cx / cw * 0.5f + 0.5f) * m->portWidth + m->portX));
        *y = int32_t(std::trunc((cy / cw * 0.5f + 0.5f) * m->portHeight + m->portY));
        return;
    }
    // Scaled to port pixels before any turn, so the rotation below works about the centre of the
    // port, not of the view.
    const float dx = (roomX - m->viewX) * m->portWidth / m->viewWidth;
    const float dy = (roomY - m->viewY) * m->portHeight / m->viewHeight;
    if (std::fabs(m->angle) < 0.01f)
    {
        *x = Nearest(dx + m->portX);
        *y = Nearest(dy + m->portY);
        return;
    }
    const float t = m->angle * kPi / 180.0f;
    const float hw = m->portWidth * 0.5f, hh = m->portHeight * 0.5f;
    *x = Nearest(hw + m->portX + std::cos(t) * (dx - hw) + std::sin(t) * (dy - hh));
    *y = Nearest(hh + m->portY - std::sin(t) * (dx - hw) + std::cos(t) * (dy - hh));
}

namespace
{

// Whether mapping k holds the window position; its room position is
// written whatever the answer.
bool Holds(int32_t k, int32_t windowX, int32_t windowY, int32_t* roomX, int32_t* roomY)
{
    // The reference is formed before any check, so k must already be a valid index; both callers
    // loop over the table and test Qualifies first.
    const ViewMapping& m = g_WindowState.mappings[k];
    if (!Window_ToViewCoords(k, windowX, windowY, roomX, roomY))
        return false;
    // Version-2 mode tests the surface position against the port, the older mode the room position
    // against the unrotated view rectangle. Both are half-open: of two ports meeting at x 320,
    // pixel 320 belongs to the right one.
    if (g_GameFile.version2Mode)
    {
        float px, py;
        ToSurface(windowX, windowY, &px, &py);
        return m.portX <= px && px < m.portX + m.portWidth && m.portY <= py && py < m.portY + m.portHeight;
    }
    const float rx = float(*roomX), ry = float(*roomY);
    return m.viewX <= rx && rx < m.viewX + m.viewWidth && m.viewY <= ry && ry < m.viewY + m.viewHeight;
}

} // namespace

int32_t Window_FindViewAt(int32_t windowX, int32_t windowY)
{
    if (Run_Room == nullptr)
        return -1;
    // Scans downwards, so where views overlap the highest index wins.
    for (int32_t k = kViewMappingCount - 1; k >= 0; --k)
    {
        int32_t rx, ry;
        if (Qualifies(k) && Holds(k, windowX, windowY, &rx, &ry))
            return k;
    }
    return -1;
}

void Window_ToRoomCoords(int32_t windowX, int32_t windowY, int32_t* roomX, int32_t* roomY)
{
    float ox, oy;
    Window_GetLetterboxOffsets(&ox, &oy);
    // With no room there is nothing to scale to; only the margins are taken off.
    if (Run_Room == nullptr)
    {
        *roomX = int32_t(std::trunc(float(windowX) - ox));
        *roomY = int32_t(std::trunc(float(windowY) - oy));
        return;
    }
    bool any = false;
    for (int32_t k = kViewMappingCount - 1; k >= 0; --k)
    {
        if (!Qualifies(k))
            continue;
        any = true;
        // Holds writes the outputs even when the position lies outside the view. If no view
        // contains it, the values left are those of the last one converted, the lowest-numbered
        // qualifying view with a nonzero port size, which lets a position beyond the view edges
        // still be reported.
        if (Holds(k, windowX, windowY, roomX, roomY))
            return;
    }
    if (any)
        return;
    // With no qualifying view the whole room is spread over the picture: window pixel 320 of 1280,
    // in a room 1920 wide, gives 480. A picture squeezed to nothing gives 0.
    const float w = float(g_ClientWidth) - 2.0f * ox, h = float(g_ClientHeight) - 2.0f * oy;
    *roomX = w > 0.0f ? int32_t(std::trunc((float(windowX) - ox) * float(Run_Room->m_width) / w)) : 0;
    *roomY = h > 0.0f ? int32_t(std::trunc((float(windowY) - oy) * float(Run_Room->m_height) / h)) : 0;
}

void Window_GetDeviceRoomPos(int32_t device, int32_t* roomX, int32_t* roomY)
{
    *roomX = *roomY = 0;
    // Devices are numbered 0 to 9; others report (0, 0).
    if (device < 0 || device > 9)
        return;
    int32_t x, y;
    DevicePosition(device, &x, &y);
    // Without a room the raw window position is returned, margins included.
    if (Run_Room == nullptr)
    {
        *roomX = x;
        *roomY = y;
        return;
    }
    Window_ToRoomCoords(x, y, roomX, roomY);
}

// Converts afresh on every call, so the result follows view changes even while the device rests.
int32_t Window_GetMouseRoomX(int32_t device)
{
    int32_t x, y;
    Window_GetDeviceRoomPos(device, &x, &y);
    return x;
}

int32_t Window_GetMouseRoomY(int32_t device)
{
    int32_t x, y;
    Window_GetDeviceRoomPos(device, &x, &y);
    return y;
}

int32_t Window_GetMouseX()
{
    int32_t x, y;
    DevicePosition(0, &x, &y);
    return x;
}

int32_t Window_GetMouseY()
{
    int32_t x, y;
    DevicePosition(0, &x, &y);
    return y;
}

void Window_SetMouseRoomPos(float roomX, float roomY)
{
    // Takes the first active mapping counting upwards, whether or not its view is visible, and
    // goes no further: a view of no width or height there leaves the mouse where it is.
    for (int32_t k = 0; k < kViewMappingCount; ++k)
    {
        const ViewMapping* m = Active(k);
        if (m == nullptr)
            continue;
        if (m->viewWidth == 0.0f || m->viewHeight == 0.0f)
            return;
        if (g_GameFile.version2Mode)
        {
            int32_t x, y;
            Window_FromViewCoords(k, roomX, roomY, &x, &y);
            Window().setMouse(x, y);
            return;
        }
        // The arithmetic of Window_FromViewCoords, except that the result is truncated instead of
        // rounded: 10.7 moves the mouse to 10, where that function gives 11.
        const float dx = (roomX - m->viewX) * m->portWidth / m->viewWidth;
        const float dy = (roomY - m->viewY) * m->portHeight / m->viewHeight;
        float x = dx + m->portX, y = dy + m->portY;
        if (std::fabs(m->angle) >= 0.01f)
        {
            const float t = m->angle * kPi / 180.0f;
            const float hw = m->portWidth * 0.5f, hh = m->portHeight * 0.5f;
            x = hw + m->portX + std::cos(t) * (dx - hw) + std::sin(t) * (dy - hh);
            y = hh + m->portY - std::sin(t) * (dx - hw) + std::cos(t) * (dy - hh);
        }
        Window().setMouse(int32_t(x), int32_t(y));
        return;
    }
}

void Window_ToGuiCoords(int32_t windowX, int32_t windowY, int32_t* guiX, int32_t* guiY)
{
    int32_t sw, sh;
    Window_GetScreenSize(&sw, &sh);
    const DisplayGuiState& gui = g_DisplayGui;
    // A negative GUI size means the screen size. The 64-bit types keep the product below from
    // overflowing.
    const int64_t gw = gui.guiWidth >= 0 ? gui.guiWidth : sw;
    const int64_t gh = gui.guiHeight >= 0 ? gui.guiHeight : sh;
    const int64_t ox = gui.guiOffsetX == kUnsetGuiOffset ? 0 : int64_t(gui.guiOffsetX);
    const int64_t oy = gui.guiOffsetY == kUnsetGuiOffset ? 0 : int64_t(gui.guiOffsetY);
    *guiX = int32_t(gw * (windowX - ox) / sw);
    *guiY = int32_t(gh * (windowY - oy) / sh);
}

void Window_SetRectangle(int32_t x, int32_t y, int32_t width, int32_t height)
{
    Window().setPosition(x, y);
    Window().setSize(width, height);
}

void Window_SetColour(uint32_t colour)
{
    // The top byte is forced to 0xFF and removed again by Window_GetColour: 0x0000FF is stored as
    // 0xFF0000FF and read back as 0x0000FF.
    g_Options.windowColour = int32_t(colour | 0xFF000000u);
}

uint32_t Window_GetColour()
{
    return uint32_t(g_Options.windowColour) & 0xFFFFFFu;
}

void Window_SetMinWidth(int32_t value)
{
    // The four limits are only recorded by these setters; the window itself is not touched here.
    g_WindowState.minWidth = value;
}

void Window_SetMaxWidth(int32_t value)
{
    g_WindowState.maxWidth = value;
}

void Window_SetMinHeight(int32_t value)
{
    g_WindowState.minHeight = value;
}

void Window_SetMaxHeight(int32_t value)
{
    g_WindowState.maxHeight = value;
}

int32_t Window_GetClientWidth()
{
    return g_ClientWidth;
}

int32_t Window_GetClientHeight()
{
    return g_ClientHeight;
}

void Window_SetCaption(const char* text)
{
    MemFree(g_WindowState.caption);
    // A null text is stored as an empty caption. The state keeps its own copy, terminator
    // included, so the caller's buffer may go away afterwards.
    const char* copy = text != nullptr ? text : "";
    const size_t length = strlen(copy);
    g_WindowState.caption = static_cast<char*>(MemAlloc(length + 1));
    memcpy(g_WindowState.caption, copy, length + 1);
    Window().setCaption(g_WindowState.caption);
}

const char* Window_GetCaption()
{
    // The pointer belongs to g_WindowState and is valid only until the next Window_SetCaption or
    // Window_Reset. The result is never null.
    return g_WindowState.caption != nullptr ? g_WindowState.caption : "";
}

void Window_InstallInputService()
{
    // Fills the shared table in place, so the input layer reaches these functions through
    // pointers; Window_Reset puts the default table back.
    GraphicsInputService& s = g_GraphicsInputService;
    s.windowToRoom = Window_ToRoomCoords;
    s.windowToGui = Display_WindowToGui;
    s.overlayBegin = DebugOverlay_BeginDraw;
    s.overlayEnd = DebugOverlay_EndDraw;
    s.allocVertices = AllocUntextured;
    s.appSurfaceRect = Window_GetAppSurfaceRect;
    s.guiSize = GuiSize;
    s.windowSize = Window_GetScreenSize;
}

void Window_Reset()
{
    // Freed first, because the assignment below overwrites the only pointer to the text. The hooks
    // in g_WindowInput are not part of this state and stay installed.
    MemFree(g_WindowState.caption);
    g_WindowState = WindowState{};
    g_GraphicsInputService = GraphicsInputService_Default();
}
