// The game builtin family: instance creation, destruction, change and
// activation, room changes, game end and restart, sleep, and the
// point-and-shape tests.
#pragma once

// Registers the family's builtins in their table order (those that exist).
void InitGameFunctions();

// The point-in-triangle test of point_in_triangle: points on the edges
// through the first corner count as inside, points on the edge from the
// second to the third corner do not.
bool Geom_PointInTriangle(float px, float py, float x1, float y1, float x2, float y2, float x3, float y3);
