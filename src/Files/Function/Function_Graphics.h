// The graphics builtin families, thin bindings over the graphics core:
// camera_* and view_* (registered during the runner's core start-up), and
// the graphics-layer members of the graphics family of the "Graphic.." group
// (Graphic_RegisterFamily puts them into the table order), from the files of
// their name prefixes: window_* (the window's caption, colour, size limits and the
// mouse through the views), draw_* (colour, clear, shapes, script-built
// primitives, pixels of the window, surfaces drawn, paths) and surface_*.
#pragma once

// The camera and view group.
void InitCameraFunctions();
void InitViewFunctions();

// The graphics-layer members of the graphics family, by name prefix; the
// family's registrar (Graphic_RegisterFamily) puts the whole family into its
// table order.
void InitWindowFunctions();
void InitDrawFunctions();
void InitSurfaceFunctions();
void InitDrawSurfaceFunctions();
// draw_path.
void Draw_RegisterPathBuiltin();
// surface_create_ext, the depth option, saving, pixels and copies of
// surfaces, and shader_enable_corner_id.
void InitSurfaceSaveFunctions();
// screen_save, screen_save_part.
void InitScreenSaveFunctions();
