// skeleton_* and draw_skeleton* builtins: rows of the graphics family,
// placed in its table order by Graphic_RegisterFamily.
#pragma once

void Skeleton_RegisterBuiltins();
