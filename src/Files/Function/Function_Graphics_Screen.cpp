// screen_save and screen_save_part: the back buffer written as a PNG file
// into the save area (the file sandbox maps the name; the file is written
// whole or not at all).
#include "Files/Code/Code_BuiltinBind.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Graphics_API/PNG_Main.h"
#include "Linux/Window/X11_WindowM.h"
#include "Platform/MemoryManager.h"

namespace
{

// Reads the rectangle of the back buffer (window pixels), makes it opaque
// and writes it.
void SaveRect(const char* name, int32_t x, int32_t y, int32_t width, int32_t height)
{
    if (width <= 0 || height <= 0)
        return;
    uint8_t* pixels = Graphics_ReadScreenPixels(X11_GetWindowWidth(), X11_GetWindowHeight(), x, y, &width, &height);
    if (pixels == nullptr)
        return;
    for (int64_t i = 0; i < int64_t(width) * height; ++i)
        pixels[i * 4 + 3] = 255;
    write_png_file(name, pixels, width, height);
    MemFree(pixels);
}

void ScreenSave(const char* name)
{
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    Window_GetAppSurfaceRect(&left, &top, &right, &bottom);
    SaveRect(name, left, top, right - left, bottom - top);
}

void ScreenSavePart(const char* name, int32_t x, int32_t y, int32_t w, int32_t h)
{
    if (x < 0)
    {
        w += x;
        x = 0;
    }
    if (y < 0)
    {
        h += y;
        y = 0;
    }
    const int32_t windowWidth = X11_GetWindowWidth();
    const int32_t windowHeight = X11_GetWindowHeight();
    if (w > windowWidth - x)
        w = windowWidth - x;
    if (h > windowHeight - y)
        h = windowHeight - y;
    SaveRect(name, x, y, w, h);
}

} // namespace

void InitScreenSaveFunctions()
{
    RegisterBuiltin("screen_save", Builtin_Bind<ScreenSave>, 1);
    RegisterBuiltin("screen_save_part", Builtin_Bind<ScreenSavePart>, 5);
}
