// draw_* rows of the graphics family that are not draw20's shape builtins.
#pragma once

// make_colour_rgb to merge_colour, both spellings, in their order.
void Draw_RegisterColourBuiltins();
