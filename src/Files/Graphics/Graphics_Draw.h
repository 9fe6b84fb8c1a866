// The shapes beneath the draw_* builtins: clearing the target, points,
// lines, triangles, rectangles, arrows, buttons and health bars, circles,
// ellipses and rounded rectangles built from one table of sines and
// cosines, and the store behind draw_primitive_begin ... draw_primitive_end
// through which scripts build their own points, lines and triangles. Every
// shape goes into the vertex batch with the 1 x 1 white texture, so shapes
// and sprites share programs; its z is the draw depth.
//
// Colours: the plain forms take the draw colour (Graphics_DrawColour.h); the
// colour forms take script colours whose top byte is replaced by the draw
// alpha. Points, lines, triangles, arrows, buttons and outlined rectangles
// add 0.01 to every x and y they make; filled rectangles cover both corner
// pixels. Main thread only.
#pragma once

#include <cstdint>

struct TextureValue;

// red | green << 8 | blue << 16, each taken as a byte.
uint32_t Draw_MakeColour(int32_t red, int32_t green, int32_t blue);
// Per channel b x t + a x (1 - t) rounded to the nearest; top byte 0.
uint32_t Colour_Lerp(uint32_t a, uint32_t b, float t);

// Colour, depth (1.0) and stencil (0) of the current target. A surface whose
// texture store is larger than the surface, under a viewport of exactly the
// surface, is cleared one pixel beyond its size too (the edge that bilinear
// sampling reaches).
void Draw_Clear(uint32_t colour);
void Draw_ClearAlpha(uint32_t colour, float alpha);

void Draw_Point(float x, float y);
void Draw_PointColour(uint32_t colour, float x, float y);
void Draw_Line(float x1, float y1, float x2, float y2);
void Draw_LineColour(uint32_t colour1, uint32_t colour2, float x1, float y1, float x2, float y2);
// Nothing when the ends are equal.
void Draw_LineWidth(float x1, float y1, float x2, float y2, float width);
void Draw_LineWidthColour(uint32_t colour1, uint32_t colour2, float x1, float y1, float x2, float y2,
                          float width);
void Draw_Triangle(bool outline, float x1, float y1, float x2, float y2, float x3, float y3);
void Draw_TriangleColour(uint32_t colour1, uint32_t colour2, uint32_t colour3, bool outline, float x1,
                         float y1, float x2, float y2, float x3, float y3);
void Draw_Rectangle(bool outline, float x1, float y1, float x2, float y2);
// Colours top-left, top-right, bottom-right, bottom-left.
void Draw_RectangleColour(uint32_t colour1, uint32_t colour2, uint32_t colour3, uint32_t colour4,
                          bool outline, float x1, float y1, float x2, float y2);
// A line and a filled head at (x2, y2) at most size long; nothing for a line
// of length 0.
void Draw_Arrow(float x1, float y1, float x2, float y2, float size);
void Draw_Button(bool up, float x1, float y1, float x2, float y2);
// Direction 0 grows from the left, 1 from the right, 2 from the top, 3 from
// the bottom; the amount is clamped to 0-100 and colours the bar from the
// min colour through the mid colour to the max colour.
void Draw_Healthbar(uint32_t backColour, uint32_t minColour, uint32_t midColour, uint32_t maxColour,
                    int32_t direction, bool showBack, float x1, float y1, float x2, float y2, float amount,
                    bool showBorder);

// --- Circles, ellipses and rounded rectangles ---

// Precision 24 and its tables (core start-up).
void Draw_InitCircleTables();
// Below 4 is 4, above 64 is 64, otherwise rounded down to a multiple of 4.
void Draw_SetCirclePrecision(int32_t precision);
int32_t Draw_GetCirclePrecision();
// The ellipse inscribed in the box; colours finished (alpha included).
void Draw_EllipseColour(uint32_t centreColour, uint32_t edgeColour, bool outline, float x1, float y1,
                        float x2, float y2);
void Draw_Circle(bool outline, float x, float y, float radius);
void Draw_Ellipse(bool outline, float x1, float y1, float x2, float y2);
// Colour 1 at the centre, colour 2 at the edge, each with the draw alpha.
void Draw_CircleColour(uint32_t colour1, uint32_t colour2, bool outline, float x, float y, float radius);
void Draw_EllipseTwoColour(uint32_t colour1, uint32_t colour2, bool outline, float x1, float y1, float x2,
                           float y2);
// Colours finished; the box as given.
void Draw_RoundRectColour(uint32_t centreColour, uint32_t edgeColour, bool outline, float x1, float y1,
                          float x2, float y2, float cornerWidth, float cornerHeight);
// The box ordered first (a whole right or bottom edge gets 0.01 added).
void Draw_RoundRect(bool outline, float x1, float y1, float x2, float y2, float cornerWidth,
                    float cornerHeight);
void Draw_RoundRectTwoColour(uint32_t colour1, uint32_t colour2, bool outline, float x1, float y1, float x2,
                             float y2, float cornerWidth, float cornerHeight);

// --- Primitives built by scripts ---

// Starts a primitive of a batch kind with a texture: none, a texture id in
// use, or a texture-page entry (whose page's store turns the vertices'
// texture coordinates into the entry's). Anything else raises "Illegal
// texture supplied.".
void Draw_PrimitiveBegin(int32_t kind, const TextureValue& texture);
// One vertex each; a vertex beyond the 1001st is ignored.
void Draw_Vertex(float x, float y);
void Draw_VertexColour(uint32_t colour, float x, float y, float alpha);
void Draw_VertexTexture(float x, float y, float u, float v);
void Draw_VertexTextureColour(uint32_t colour, float x, float y, float u, float v, float alpha);
// Hands the primitive to the batch when it holds at least one whole
// primitive of its kind (all its vertices, leftovers included).
void Draw_PrimitiveEnd();
// How many vertices the store holds (tests).
int32_t Draw_PrimitiveVertexCount();

// The shapes' state back to its start: precision 24, an empty store, the
// draw colour opaque black.
void Draw_Reset();
