// An instance's bounding box and its exact collision tests against a point,
// a rectangle, an ellipse, a line segment or another instance. Each test is
// a cascade: the bounding box first, then, for a sprite of the rotated
// rectangle kind, an oriented-box test with the instance's rotation, then,
// when the caller asks for precision and the sprite has precise masks, the
// sprite layer's per-pixel (or skeleton) test. Main thread only.
#pragma once

#include <cstdint>

class CInstance;

// Recomputes the instance's bounding box from its sprite or mask with its
// scale, angle and origin (an instance without either has the box (x, y,
// x, y)); clears the out-of-date flag. With updateTree the collision tree
// entry follows the new box.
void Compute_BoundingBox(CInstance* instance, bool updateTree);
// The box as the collision tree's refresh computes it: a skeleton's own
// bounds when it has them, else Compute_BoundingBox; the entry follows.
void Instance_RefreshCollisionBox(CInstance* instance);
// Compute_BoundingBox (with the tree) when the box is out of date.
void Instance_EnsureBoundingBox(CInstance* instance);

// Whether a and b overlap: never an instance with itself or a dead one.
// With refreshBoxes, out-of-date boxes are recomputed first.
bool Collision_Instance(CInstance* a, CInstance* b, bool precise, bool refreshBoxes);

// Four corners in the order (left, top), (right, top), (right, bottom),
// (left, bottom) of the shape before rotation.
struct OrientedBox
{
    float x[4];
    float y[4];
};

// Separating-axis tests in single precision; touching counts as apart.
bool OrientedBox_Overlap(const OrientedBox& a, const OrientedBox& b);
bool OrientedBox_ContainsPoint(const OrientedBox& box, float px, float py);
bool OrientedBox_OverlapEllipse(const OrientedBox& box, float cx, float cy, float a, float b);
bool OrientedBox_OverlapSegment(const OrientedBox& box, float x1, float y1, float x2, float y2);
// The point inside the ellipse inscribed in the rectangle (double precision).
bool PointInEllipse(float left, float top, float right, float bottom, float px, float py);
