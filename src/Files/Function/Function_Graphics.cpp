#include "Files/Function/Function_Graphics.h"

// PENDING(graphics builtins): the display, screen-save, colour-arithmetic,
// path, text, font, texture, sprite-drawing, surface save, copy and pixel
// builtins and the skeleton builtins take their places in this table with
// the graphics builtin family.
void InitGraphicFunctions()
{
    InitWindowFunctions();
    InitDrawFunctions();
    InitSurfaceFunctions();
    InitDrawSurfaceFunctions();
}
