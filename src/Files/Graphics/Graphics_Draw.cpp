/*
 * Turns calls for points, lines, triangles, rectangles, arrows, buttons, bars, ellipses and
 * rounded rectangles into coloured vertices in the graphics batch. A public function settles the
 * colours and hands the coordinates to a helper, which reserves vertices with
 * Graphics_AllocVertices and fills them in place. Round shapes read one shared sine and cosine
 * table, rebuilt when the precision changes. Primitives built by scripts go in steps instead:
 * begin, vertices, end, with the vertices gathered in one shared store until the end call copies
 * them out.
 */
#include "Files/Graphics/Graphics_Draw.h"

#include "Files/Code/Code_Error.h"
#include "Files/Graphics/Graphics_DrawColour.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TexturePage.h"
#include "Files/Graphics/Graphics_Vertex.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_VertexBatchM.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/Support/Support_Colour.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{

// Added to coordinates so that they do not sit exactly on whole numbers, where rounding could put
// an edge on either side of a pixel.
constexpr float kPixelOffset = 0.01f;
// The limits and the default are multiples of 4, because a rounded rectangle gives each corner a
// quarter of the table.
constexpr int32_t kMinPrecision = 4;
constexpr int32_t kMaxPrecision = 64;
constexpr int32_t kDefaultPrecision = 24;
// Counted in vertices, not in triangles or lines.
constexpr int32_t kPrimitiveCapacity = 1001;

// One full turn cut into precision steps. The arrays hold one entry more than the largest
// precision, for the closing point that repeats the first.
struct CircleTables
{
    int32_t precision = kDefaultPrecision;
    float cosine[kMaxPrecision + 1] = {};
    float sine[kMaxPrecision + 1] = {};
};
CircleTables g_Circle;

// The one primitive under construction. Beginning another drops whatever was gathered before.
struct PrimitiveStore
{
    int32_t kind = 0;
    int32_t count = 0;
    // -1 stands for no texture.
    int32_t texture = -1;
    // With a texture-page entry: the entry and its page's store size.
    const TexturePageEntry* entry = nullptr;
    // Divisors for texture coordinates, read only while entry is set; 1 keeps the division defined
    // when the page has no usable size.
    float storeWidth = 1.0f;
    float storeHeight = 1.0f;
    VertexTextured vertices[kPrimitiveCapacity] = {};
};
PrimitiveStore g_Primitive;

// Fills entries 0 to precision inclusive, so callers may read j + 1 for the last step without
// wrapping. With 24 steps each is 15 degrees, and entry 6 is a quarter turn. The precision must
// lie between 1 and kMaxPrecision, which the callers ensure; entries above it keep old values.
void BuildTables(int32_t precision)
{
    g_Circle.precision = precision;
    for (int32_t j = 0; j <= precision; ++j)
    {
        const float angle = float(2 * j) * 3.1415927f / float(precision);
        g_Circle.cosine[j] = std::cos(angle);
        g_Circle.sine[j] = std::sin(angle);
    }
}

// Builds the default table during static initialisation, so circles work before any explicit
// set-up call. It has to stay below g_Circle, since objects in one source file are initialised
// from top to bottom.
struct CircleInit
{
    CircleInit() { BuildTables(kDefaultPrecision); }
} g_CircleInit;

// The draw colour carries its alpha in the top byte.
uint32_t DrawAlphaByte()
{
    return Draw_GetColour() >> 24;
}

// A script colour under the draw alpha.
uint32_t WithDrawAlpha(uint32_t colour)
{
    return Colour_WithAlpha(colour, DrawAlphaByte());
}

// Shapes without a picture are drawn with this texture, so that the vertex colour alone decides
// the result.
GLTexture* White()
{
    return g_GraphicsState.whiteTexture;
}

// Reserves count vertices in the batch for the caller to fill. The result can be null, so callers
// test it before writing.
VertexPositionColour* Plain(int32_t kind, int32_t count)
{
    return static_cast<VertexPositionColour*>(
        Graphics_AllocVertices(kind, White(), LAYOUT_POSITION_COLOUR, count));
}

// The same reservation in the layout with texture coordinates. The layout constant and the vertex
// type must agree, because the memory is only cast.
VertexTextured* Textured(int32_t kind, int32_t count)
{
    return static_cast<VertexTextured*>(Graphics_AllocVertices(kind, White(), LAYOUT_TEXTURED, count));
}

// The depth is read from GR_Depth at the moment the vertex is made.
VertexPositionColour PlainAt(float x, float y, uint32_t colour)
{
    return {x, y, GR_Depth, colour};
}

// Texture coordinates stay at 0, 0, which suits the white texture. Here they come first and the
// position last, unlike the plain vertex.
VertexTextured TexturedAt(float x, float y, uint32_t colour)
{
    return {0.0f, 0.0f, colour, x, y, GR_Depth};
}

bool IsWhole(float value)
{
    return std::floor(value) == value;
}

// The edges of a filled rectangle: both corner pixels covered.
void FilledEdges(float x1, float y1, float x2, float y2, float* left, float* top, float* right, float* bottom)
{
    // The far edge moves one pixel on, since a fill stops at its edge: for x1 = 10 and x2 = 20 the
    // edges are 10 and 21, and the whole number 21 then becomes 21.01.
    const float xa = x1, xb = x2 + 1.0f, ya = y1, yb = y2 + 1.0f;
    *left = std::min(xa, xb);
    *right = std::max(xa, xb);
    *top = std::min(ya, yb);
    *bottom = std::max(ya, yb);
    if (IsWhole(*right))
        *right += kPixelOffset;
    if (IsWhole(*bottom))
        *bottom += kPixelOffset;
}

// The filled-rectangle rule: a fan of five vertices, colours per corner
// (top-left, top-right, bottom-right, bottom-left) already finished.
void FilledRectangle(const uint32_t colours[4], float x1, float y1, float x2, float y2)
{
    float left, top, right, bottom;
    FilledEdges(x1, y1, x2, y2, &left, &top, &right, &bottom);
    VertexTextured* v = Textured(PRIMITIVE_TRIANGLE_FAN, 5);
    if (v == nullptr)
        return;
    // Colours go with the sorted edges, not with the corners as passed in, so colours[0] is at the
    // top left even when x1 is larger than x2. The fifth vertex repeats the first.
    v[0] = TexturedAt(left, top, colours[0]);
    v[1] = TexturedAt(right, top, colours[1]);
    v[2] = TexturedAt(right, bottom, colours[2]);
    v[3] = TexturedAt(left, bottom, colours[3]);
    v[4] = TexturedAt(left, top, colours[0]);
}

void FilledRectangleOneColour(uint32_t colour, float x1, float y1, float x2, float y2)
{
    const uint32_t colours[4] = {colour, colour, colour, colour};
    FilledRectangle(colours, x1, y1, x2, y2);
}

void OutlinedRectangle(const uint32_t colours[4], float x1, float y1, float x2, float y2)
{
    // Unlike the filled form, no whole pixel is added, because the line runs through the far
    // corner itself.
    const float ax = x1 + kPixelOffset, bx = x2 + kPixelOffset;
    const float ay = y1 + kPixelOffset, by = y2 + kPixelOffset;
    const float left = std::min(ax, bx), top = std::min(ay, by);
    float right = std::max(ax, bx), bottom = std::max(ay, by);
    // A fractional coordinate can reach a whole number through the first offset, so the far edges
    // are tested again after sorting.
    if (IsWhole(right))
        right += kPixelOffset;
    if (IsWhole(bottom))
        bottom += kPixelOffset;
    if (VertexTextured* v = Textured(PRIMITIVE_LINE_STRIP, 5))
    {
        v[0] = TexturedAt(left, top, colours[0]);
        v[1] = TexturedAt(right, top, colours[1]);
        v[2] = TexturedAt(right, bottom, colours[2]);
        v[3] = TexturedAt(left, bottom, colours[3]);
        v[4] = TexturedAt(left, top, colours[0]);
    }
    // The corner pixels, which a line strip may leave out.
    if (VertexTextured* v = Textured(PRIMITIVE_POINT_LIST, 4))
    {
        v[0] = TexturedAt(left, top, colours[0]);
        v[1] = TexturedAt(right, top, colours[1]);
        v[2] = TexturedAt(right, bottom, colours[2]);
        v[3] = TexturedAt(left, bottom, colours[3]);
    }
}

void Triangle(const uint32_t colours[3], bool outline, float x1, float y1, float x2, float y2, float x3,
              float y3)
{
    // The parameters are copies, so shifting them here does not touch the caller's values.
    x1 += kPixelOffset, y1 += kPixelOffset;
    x2 += kPixelOffset, y2 += kPixelOffset;
    x3 += kPixelOffset, y3 += kPixelOffset;
    if (outline)
    {
        // Three sides need four points in a strip; the last repeats the first to close the shape.
        if (VertexTextured* v = Textured(PRIMITIVE_LINE_STRIP, 4))
        {
            v[0] = TexturedAt(x1, y1, colours[0]);
            v[1] = TexturedAt(x2, y2, colours[1]);
            v[2] = TexturedAt(x3, y3, colours[2]);
            v[3] = TexturedAt(x1, y1, colours[0]);
        }
        return;
    }
    if (VertexTextured* v = Textured(PRIMITIVE_TRIANGLE_LIST, 3))
    {
        v[0] = TexturedAt(x1, y1, colours[0]);
        v[1] = TexturedAt(x2, y2, colours[1]);
        v[2] = TexturedAt(x3, y3, colours[2]);
    }
}

void Line(uint32_t colour1, uint32_t colour2, float x1, float y1, float x2, float y2)
{
    if (VertexPositionColour* v = Plain(PRIMITIVE_LINE_LIST, 2))
    {
        v[0] = PlainAt(x1 + kPixelOffset, y1 + kPixelOffset, colour1);
        v[1] = PlainAt(x2 + kPixelOffset, y2 + kPixelOffset, colour2);
    }
}

// Builds the line as a four-cornered fan around its axis. From (0, 0) to (10, 0) with width 4,
// half is 2, nx is 0 and ny is 2, so the corners are (0, 2), (10, 2), (10, -2) and (0, -2), before
// the pixel offset. Each end keeps its own colour.
void WideLine(uint32_t colour1, uint32_t colour2, float x1, float y1, float x2, float y2, float width)
{
    const float dx = x2 - x1, dy = y2 - y1;
    const float length = std::sqrt(dx * dx + dy * dy);
    // A line without length has no direction, and the divisions below would be by zero.
    if (length == 0.0f)
        return;
    const float half = width / 2.0f;
    const float nx = half * dy / length, ny = half * dx / length;
    x1 += kPixelOffset, y1 += kPixelOffset, x2 += kPixelOffset, y2 += kPixelOffset;
    if (VertexPositionColour* v = Plain(PRIMITIVE_TRIANGLE_FAN, 4))
    {
        v[0] = PlainAt(x1 - nx, y1 + ny, colour1);
        v[1] = PlainAt(x2 - nx, y2 + ny, colour2);
        v[2] = PlainAt(x2 + nx, y2 - ny, colour2);
        v[3] = PlainAt(x1 + nx, y1 - ny, colour1);
    }
}

void Point(uint32_t colour, float x, float y)
{
    if (VertexPositionColour* v = Plain(PRIMITIVE_POINT_LIST, 1))
        v[0] = PlainAt(x + kPixelOffset, y + kPixelOffset, colour);
}

} // namespace

// Red takes the lowest byte and blue the third; alpha stays 0. Each component keeps only its low 8
// bits, so 256 becomes 0 and -1 becomes 255. For example (255, 128, 0) gives 0x0080FF.
uint32_t Draw_MakeColour(int32_t red, int32_t green, int32_t blue)
{
    return (uint32_t(red) & 0xFFu) | (uint32_t(green) & 0xFFu) << 8 | (uint32_t(blue) & 0xFFu) << 16;
}

// The mask removes the alpha byte, so a caller that draws with the result must add an alpha again.
uint32_t Colour_Lerp(uint32_t a, uint32_t b, float t)
{
    return Colour_Merge(a, b, t) & 0xFFFFFFu;
}

void Draw_Clear(uint32_t colour)
{
    // Batched drawing has to go out before the clear; otherwise it would land on top of the
    // cleared picture.
    Graphics_FlushBatch();
    const int32_t target = Surface_GetTarget();
    const Surface* surface = target >= 0 ? Surface_Get(target) : nullptr;
    const GLTexture* texture = surface != nullptr ? GR_Texture_GetGLTexture(surface->textureId) : nullptr;
    const int32_t* v = g_GraphicsState.viewport;
    // This case needs a viewport covering exactly the whole surface and a texture of another size
    // than the surface. Clearing a smaller view must not spill outside it.
    if (texture != nullptr && v[0] == 0 && v[1] == 0 && v[2] == surface->width && v[3] == surface->height &&
        (texture->width != surface->width || texture->height != surface->height))
    {
        // v points into the live graphics state, so the values are copied before the viewport
        // changes.
        const int32_t saved[4] = {v[0], v[1], v[2], v[3]};
        // Clears one column and one row beyond the surface, as far as the texture reaches: a 100 x
        // 50 surface in a 128 x 64 texture is cleared over 101 x 51. Filtered sampling at the
        // surface edge can then meet the clear colour instead of old pixels.
        GR_SetViewport(0, 0, std::min(surface->width + 1, texture->width),
                       std::min(surface->height + 1, texture->height));
        Graphics_Clear(colour, 0, 7, 1.0f);
        GR_SetViewport(saved[0], saved[1], saved[2], saved[3]);
        return;
    }
    Graphics_Clear(colour, 0, 7, 1.0f);
}

// The alpha is ORed in, so the colour must come with an empty top byte.
void Draw_ClearAlpha(uint32_t colour, float alpha)
{
    Draw_Clear(colour | Colour_AlphaToByte(alpha) << 24);
}

// The draw colour is used whole, since it already contains the draw alpha.
void Draw_Point(float x, float y)
{
    Point(Draw_GetColour(), x, y);
}

// Any alpha in the colour passed in gives way to the draw alpha; the other colour variants that go
// through WithDrawAlpha do the same.
void Draw_PointColour(uint32_t colour, float x, float y)
{
    Point(WithDrawAlpha(colour), x, y);
}

void Draw_Line(float x1, float y1, float x2, float y2)
{
    Line(Draw_GetColour(), Draw_GetColour(), x1, y1, x2, y2);
}

void Draw_LineColour(uint32_t colour1, uint32_t colour2, float x1, float y1, float x2, float y2)
{
    Line(WithDrawAlpha(colour1), WithDrawAlpha(colour2), x1, y1, x2, y2);
}

// A width of 1 still goes through the fan of WideLine, not through the thin line primitive of
// Draw_Line.
void Draw_LineWidth(float x1, float y1, float x2, float y2, float width)
{
    WideLine(Draw_GetColour(), Draw_GetColour(), x1, y1, x2, y2, width);
}

void Draw_LineWidthColour(uint32_t colour1, uint32_t colour2, float x1, float y1, float x2, float y2,
                          float width)
{
    WideLine(WithDrawAlpha(colour1), WithDrawAlpha(colour2), x1, y1, x2, y2, width);
}

void Draw_Triangle(bool outline, float x1, float y1, float x2, float y2, float x3, float y3)
{
    const uint32_t c = Draw_GetColour();
    const uint32_t colours[3] = {c, c, c};
    Triangle(colours, outline, x1, y1, x2, y2, x3, y3);
}

void Draw_TriangleColour(uint32_t colour1, uint32_t colour2, uint32_t colour3, bool outline, float x1,
                         float y1, float x2, float y2, float x3, float y3)
{
    const uint32_t colours[3] = {WithDrawAlpha(colour1), WithDrawAlpha(colour2), WithDrawAlpha(colour3)};
    Triangle(colours, outline, x1, y1, x2, y2, x3, y3);
}

// Putting the draw alpha on the draw colour again changes nothing, so the coloured variant can
// serve both.
void Draw_Rectangle(bool outline, float x1, float y1, float x2, float y2)
{
    const uint32_t c = Draw_GetColour();
    Draw_RectangleColour(c, c, c, c, outline, x1, y1, x2, y2);
}

void Draw_RectangleColour(uint32_t colour1, uint32_t colour2, uint32_t colour3, uint32_t colour4,
                          bool outline, float x1, float y1, float x2, float y2)
{
    const uint32_t colours[4] = {WithDrawAlpha(colour1), WithDrawAlpha(colour2), WithDrawAlpha(colour3),
                                 WithDrawAlpha(colour4)};
    if (outline)
        OutlinedRectangle(colours, x1, y1, x2, y2);
    else
        FilledRectangle(colours, x1, y1, x2, y2);
}

// The head ends at (x2, y2), and its half width is a third of its length. From (0, 0) to (10, 0)
// with size 6, a is 6 and b is 0, so the head has the corners (4, 2), (10, 0) and (4, -2), before
// the pixel offset.
void Draw_Arrow(float x1, float y1, float x2, float y2, float size)
{
    const float dx = x2 - x1, dy = y2 - y1;
    const float length = std::sqrt(dx * dx + dy * dy);
    if (length == 0.0f)
        return;
    const uint32_t colour = Draw_GetColour();
    Line(colour, colour, x1, y1, x2, y2);
    // The head is never longer than the line itself.
    const float s = std::min(length, size);
    const float a = dx * s / length, b = dy * s / length;
    if (VertexTextured* v = Textured(PRIMITIVE_TRIANGLE_LIST, 3))
    {
        v[0] = TexturedAt(x2 - a - b / 3.0f + kPixelOffset, y2 - b + a / 3.0f + kPixelOffset, colour);
        v[1] = TexturedAt(x2 + kPixelOffset, y2 + kPixelOffset, colour);
        v[2] = TexturedAt(x2 - a + b / 3.0f + kPixelOffset, y2 - b - a / 3.0f + kPixelOffset, colour);
    }
}

// Two triangles split the area along the diagonal from bottom left to top right: light above and
// dark below when up, swapped when pressed. The inset face drawn last covers all but a rim of
// them, so the order matters.
void Draw_Button(bool up, float x1, float y1, float x2, float y2)
{
    const uint32_t light = WithDrawAlpha(0xFFFFFF), dark = WithDrawAlpha(0x808080);
    const uint32_t first[3] = {up ? light : dark, up ? light : dark, up ? light : dark};
    const uint32_t second[3] = {up ? dark : light, up ? dark : light, up ? dark : light};
    Triangle(first, false, x1, y1, x2, y1, x1, y2);
    Triangle(second, false, x1, y2, x2, y1, x2, y2);
    FilledRectangleOneColour(Draw_GetColour(), x1 + 2.0f, y1 + 2.0f, x2 - 2.0f, y2 - 2.0f);
}

// Draws the backing first and the bar over it. An amount of 75 in the default direction fills the
// left three quarters, in the colour halfway between midColour and maxColour.
void Draw_Healthbar(uint32_t backColour, uint32_t minColour, uint32_t midColour, uint32_t maxColour,
                    int32_t direction, bool showBack, float x1, float y1, float x2, float y2, float amount,
                    bool showBorder)
{
    if (showBack)
    {
        FilledRectangleOneColour(WithDrawAlpha(backColour), x1, y1, x2, y2);
        // Colour 0 gets the draw alpha, so the border is black and as opaque as the rest.
        if (showBorder)
            Draw_RectangleColour(0, 0, 0, 0, true, x1, y1, x2, y2);
    }
    amount = std::clamp(amount, 0.0f, 100.0f);
    // An empty bar leaves just the backing and its border.
    if (amount == 0.0f)
        return;
    const float f = amount / 100.0f;
    // Each case moves one edge and leaves the opposite one fixed: 1 grows from the right, 2 from
    // the top, 3 from the bottom, and other values from the left.
    switch (direction)
    {
    case 1:
        x1 = x2 - f * (x2 - x1);
        break;
    case 2:
        y2 = y1 + f * (y2 - y1);
        break;
    case 3:
        y1 = y2 - f * (y2 - y1);
        break;
    default:
        x2 = x1 + f * (x2 - x1);
        break;
    }
    // Two blends meet at 50: below it from minColour to midColour, above it from midColour to
    // maxColour. At exactly 50 the lower blend runs with factor 1.
    const uint32_t colour = amount > 50.0f ? Colour_Lerp(midColour, maxColour, (amount - 50.0f) / 50.0f)
                                           : Colour_Lerp(minColour, midColour, amount / 50.0f);
    FilledRectangleOneColour(WithDrawAlpha(colour), x1, y1, x2, y2);
    // This border follows the filled part, whose edges were moved above, not the full bar.
    if (showBorder)
        Draw_RectangleColour(0, 0, 0, 0, true, x1, y1, x2, y2);
}

// --- Circles, ellipses and rounded rectangles ---

void Draw_InitCircleTables()
{
    BuildTables(kDefaultPrecision);
}

// Clamps to 4 and 64, and rounds values between down to a multiple of 4, so 30 becomes 28.
// Draw_RoundRectColour relies on that for its vertex count. The new precision holds for all round
// shapes drawn afterwards.
void Draw_SetCirclePrecision(int32_t precision)
{
    if (precision < kMinPrecision)
        precision = kMinPrecision;
    else if (precision > kMaxPrecision)
        precision = kMaxPrecision;
    else
        precision &= ~3;
    BuildTables(precision);
}

int32_t Draw_GetCirclePrecision()
{
    return g_Circle.precision;
}

// Both colours are used as given, alpha included, so callers finish them first. The box corners
// may come in either order, since the radii are taken as absolute values.
void Draw_EllipseColour(uint32_t centreColour, uint32_t edgeColour, bool outline, float x1, float y1,
                        float x2, float y2)
{
    const int32_t p = g_Circle.precision;
    const float cx = (x1 + x2) / 2.0f, cy = (y1 + y2) / 2.0f;
    const float rx = std::fabs(x1 - x2) / 2.0f, ry = std::fabs(y1 - y2) / 2.0f;
    // Valid for j from 0 to p; entry p closes the rim.
    auto rim = [&](int32_t j)
    { return PlainAt(g_Circle.cosine[j] * rx + cx, g_Circle.sine[j] * ry + cy, edgeColour); };
    if (outline)
    {
        // The strip has p + 1 points, the last at the position of the first. The centre colour
        // plays no part here.
        if (VertexPositionColour* v = Plain(PRIMITIVE_LINE_STRIP, p + 1))
        {
            for (int32_t j = 0; j <= p; ++j)
                v[j] = rim(j);
        }
        return;
    }
    // One separate triangle per step, from the centre to two neighbouring rim points: precision 24
    // gives 72 vertices.
    if (VertexPositionColour* v = Plain(PRIMITIVE_TRIANGLE_LIST, 3 * p))
    {
        for (int32_t i = 0; i < p; ++i)
        {
            v[3 * i] = PlainAt(cx, cy, centreColour);
            v[3 * i + 1] = rim(i);
            v[3 * i + 2] = rim(i + 1);
        }
    }
}

void Draw_Circle(bool outline, float x, float y, float radius)
{
    Draw_EllipseColour(Draw_GetColour(), Draw_GetColour(), outline, x - radius, y - radius, x + radius,
                       y + radius);
}

void Draw_Ellipse(bool outline, float x1, float y1, float x2, float y2)
{
    Draw_EllipseColour(Draw_GetColour(), Draw_GetColour(), outline, x1, y1, x2, y2);
}

// colour1 is the centre and colour2 the rim, and the fill blends between them.
void Draw_CircleColour(uint32_t colour1, uint32_t colour2, bool outline, float x, float y, float radius)
{
    Draw_EllipseColour(WithDrawAlpha(colour1), WithDrawAlpha(colour2), outline, x - radius, y - radius,
                       x + radius, y + radius);
}

void Draw_EllipseTwoColour(uint32_t colour1, uint32_t colour2, bool outline, float x1, float y1, float x2,
                           float y2)
{
    Draw_EllipseColour(WithDrawAlpha(colour1), WithDrawAlpha(colour2), outline, x1, y1, x2, y2);
}

// Draws four quarter arcs around inset centres; the straight sides arise where one arc's end joins
// the next arc's start. The colours must already carry their alpha.
void Draw_RoundRectColour(uint32_t centreColour, uint32_t edgeColour, bool outline, float x1, float y1,
                          float x2, float y2, float cornerWidth, float cornerHeight)
{
    const int32_t p = g_Circle.precision;
    const float w = std::fabs(x2 - x1), h = std::fabs(y2 - y1);
    // A corner size is a full width or height, not a radius, and cannot exceed the side. A box 100
    // wide with cornerWidth 20 has its arc centres 40 either side of the middle, and the arcs
    // reach 10 further.
    const float cw = std::min(w, cornerWidth), ch = std::min(h, cornerHeight);
    const float cx = (x1 + x2) / 2.0f, cy = (y1 + y2) / 2.0f;
    const float ix = w / 2.0f - cw / 2.0f, iy = h / 2.0f - ch / 2.0f;
    // One centre, four arcs of p / 4 + 1 points and one closing point. For p = 24 that is 1 + 28 +
    // 1 = 30. The sum is exact only when p is a multiple of 4.
    const int32_t count = p + 6;
    VertexTextured* v = Textured(outline ? PRIMITIVE_LINE_STRIP : PRIMITIVE_TRIANGLE_FAN, count);
    if (v == nullptr)
        return;
    int32_t n = 0;
    v[n++] = TexturedAt(cx, cy, centreColour);
    // In the order of the table's quarters, beginning with positive cosine and sine, so that each
    // arc bulges away from the middle.
    const float centres[4][2] = {
        {cx + ix, cy + iy}, {cx - ix, cy + iy}, {cx - ix, cy - iy}, {cx + ix, cy - iy}};
    for (int32_t arc = 0; arc < 4; ++arc)
    {
        // Both ends are included: the shared table entry is used by two arcs, each around its own
        // centre.
        for (int32_t j = arc * p / 4; j <= (arc + 1) * p / 4; ++j)
            v[n++] = TexturedAt(g_Circle.cosine[j] * cw / 2.0f + centres[arc][0],
                                g_Circle.sine[j] * ch / 2.0f + centres[arc][1], edgeColour);
    }
    // Closes the rim with its first point; v[0] is the centre.
    v[n++] = v[1];
    // A strip starting at the centre would show a line from there to the rim, so the first vertex
    // is moved onto the rim.
    if (outline)
        v[0] = v[1];
}

void Draw_RoundRect(bool outline, float x1, float y1, float x2, float y2, float cornerWidth,
                    float cornerHeight)
{
    Draw_RoundRectTwoColour(Draw_GetColour(), Draw_GetColour(), outline, x1, y1, x2, y2, cornerWidth,
                            cornerHeight);
}

// Sorts the corners before nudging, so that the offset goes to the right and bottom edges
// whichever way the box was given.
void Draw_RoundRectTwoColour(uint32_t colour1, uint32_t colour2, bool outline, float x1, float y1, float x2,
                             float y2, float cornerWidth, float cornerHeight)
{
    const float left = std::min(x1, x2), top = std::min(y1, y2);
    float right = std::max(x1, x2), bottom = std::max(y1, y2);
    if (IsWhole(right))
        right += kPixelOffset;
    if (IsWhole(bottom))
        bottom += kPixelOffset;
    Draw_RoundRectColour(WithDrawAlpha(colour1), WithDrawAlpha(colour2), outline, left, top, right, bottom,
                         cornerWidth, cornerHeight);
}

// --- Primitives built by scripts ---

void Draw_PrimitiveBegin(int32_t kind, const TextureValue& texture)
{
    if (texture.kind == TextureValue::Kind::Invalid)
        RuntimeError("Illegal texture supplied.");
    g_Primitive.count = 0;
    g_Primitive.kind = kind;
    // Kinds other than an id start as untextured; an entry fills in its page's texture below.
    g_Primitive.texture = texture.kind == TextureValue::Kind::Id ? texture.id : -1;
    g_Primitive.entry = nullptr;
    if (texture.kind == TextureValue::Kind::Entry)
    {
        g_Primitive.entry = texture.entry;
        g_Primitive.texture = TexturePage_EntryTexture(texture.entry);
        const GLTexture* page = GR_Texture_GetGLTexture(g_Primitive.texture);
        g_Primitive.storeWidth = page != nullptr && page->width > 0 ? float(page->width) : 1.0f;
        g_Primitive.storeHeight = page != nullptr && page->height > 0 ? float(page->height) : 1.0f;
    }
}

namespace
{

void AddVertex(uint32_t colour, float x, float y, float u, float v)
{
    // Vertices beyond the capacity are dropped without an error, which keeps the write inside the
    // array.
    if (g_Primitive.count >= kPrimitiveCapacity)
        return;
    // The depth is fixed when the vertex is added, so a change of GR_Depth before the end call
    // does not affect it.
    g_Primitive.vertices[g_Primitive.count++] = {u, v, colour, x, y, GR_Depth};
}

// Takes the vertex's own alpha, where WithDrawAlpha would use the draw alpha.
uint32_t VertexColour(uint32_t colour, float alpha)
{
    return (colour & 0xFFFFFFu) | Colour_AlphaToByte(alpha) << 24;
}

// With an entry the coordinates are the entry's part of its page.
void AddTexturedVertex(uint32_t colour, float x, float y, float u, float v)
{
    if (const TexturePageEntry* e = g_Primitive.entry)
    {
        // For an entry at x = 64 with cropWidth 32 on a page 256 wide, u = 0.5 becomes (64 + 16) /
        // 256 = 0.3125. Without an entry the coordinates pass unchanged.
        u = (float(e->x) + u * float(e->cropWidth)) / g_Primitive.storeWidth;
        v = (float(e->y) + v * float(e->cropHeight)) / g_Primitive.storeHeight;
    }
    AddVertex(colour, x, y, u, v);
}

} // namespace

// The coordinates 0, 0 are stored as they are, without mapping them into an entry.
void Draw_Vertex(float x, float y)
{
    AddVertex(Draw_GetColour(), x, y, 0.0f, 0.0f);
}

void Draw_VertexColour(uint32_t colour, float x, float y, float alpha)
{
    AddVertex(VertexColour(colour, alpha), x, y, 0.0f, 0.0f);
}

void Draw_VertexTexture(float x, float y, float u, float v)
{
    AddTexturedVertex(Draw_GetColour(), x, y, u, v);
}

void Draw_VertexTextureColour(uint32_t colour, float x, float y, float u, float v, float alpha)
{
    AddTexturedVertex(VertexColour(colour, alpha), x, y, u, v);
}

// Copies the gathered vertices to the batch when they make at least one primitive. The store is
// not emptied, so the count stays readable until the next begin or reset.
void Draw_PrimitiveEnd()
{
    const int32_t n = g_Primitive.count;
    int32_t primitives = 0;
    switch (g_Primitive.kind)
    {
    case PRIMITIVE_POINT_LIST:
        primitives = n;
        break;
    case PRIMITIVE_LINE_LIST:
        primitives = n / 2;
        break;
    case PRIMITIVE_LINE_STRIP:
        primitives = n - 1;
        // A strip's first line needs two points and each further point adds one. With no vertices
        // this gives -1, which the test below also turns away.
        break;
    case PRIMITIVE_TRIANGLE_LIST:
        primitives = n / 3;
        break;
    case PRIMITIVE_TRIANGLE_STRIP:
    case PRIMITIVE_TRIANGLE_FAN:
        // The first triangle takes three vertices and each later one adds another, so 5 vertices
        // make 3 triangles.
        primitives = n - 2;
        break;
    default:
        return;
    }
    if (primitives < 1)
        return;
    // The texture may have gone since the begin call, so its existence is checked before the
    // lookup; -1 is handled here as well.
    GLTexture* texture =
        GR_Texture_Exists(g_Primitive.texture) ? GR_Texture_GetGLTexture(g_Primitive.texture) : nullptr;
    // The raw copy requires VertexTextured to match LAYOUT_TEXTURED byte for byte.
    if (void* v = Graphics_AllocVertices(g_Primitive.kind, texture, LAYOUT_TEXTURED, n))
        memcpy(v, g_Primitive.vertices, size_t(n) * sizeof(VertexTextured));
}

int32_t Draw_PrimitiveVertexCount()
{
    return g_Primitive.count;
}

// Old vertices and page sizes stay in memory but go unread: the count is 0, and the sizes matter
// only with an entry.
void Draw_Reset()
{
    BuildTables(kDefaultPrecision);
    g_Primitive.kind = 0;
    g_Primitive.count = 0;
    g_Primitive.texture = -1;
    g_Primitive.entry = nullptr;
    Draw_ResetColour();
}
