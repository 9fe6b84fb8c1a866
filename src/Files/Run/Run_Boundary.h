// The boundary stage of the step (after motion): Outside Room once when an
// instance leaves the room, Intersect Boundary in every step in which it
// crosses the room's edge, and per view Outside View while it is outside
// the view and Boundary View while it crosses the view's edge. Views may be
// rotated, and in version-2 mode their area comes from their camera.
// Main thread only.
#pragma once

void HandleOther();
