// The graphics builtin families, thin bindings over the graphics core:
// camera_* and view_* (registered during the runner's core start-up), and
// the graphics family of the "Graphic.." group (InitGraphicFunctions), whose
// members come in the family's table order from the files of their name
// prefixes: window_* (the window's caption, colour, size limits and the
// mouse through the views), draw_* (colour, clear, shapes, script-built
// primitives, pixels of the window, surfaces drawn) and surface_*.
#pragma once

// The camera and view group.
void InitCameraFunctions();
void InitViewFunctions();

// The graphics family in its table order.
void InitGraphicFunctions();
// Each run of that table, in order.
void InitWindowFunctions();
void InitDrawFunctions();
void InitSurfaceFunctions();
void InitDrawSurfaceFunctions();
