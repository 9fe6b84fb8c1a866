// draw_*: the draw colour and alpha, clearing the target, points, lines,
// rectangles, rounded rectangles, triangles, circles, ellipses, arrows,
// buttons and health bars, primitives built by scripts, pixels of the
// window, surfaces drawn, and paths. Colours are read as 32-bit integers; the
// shapes' outline flags as bools (draw_triangle and draw_roundrect_ext: a
// real above 0).
#include "Files/Code/Code_BuiltinBind.h"
#include "Files/Code/Code_Error.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics/Graphics_DrawColour.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_TexturePage.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Path/Path_Class.h"
#include "Files/Path/Path_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Game.h"
#include "Files/Support/Support_Colour.h"

namespace
{

// Used for both the horizontal and the vertical corner size by the round rectangles whose script
// call has no radii; the _ext forms pass their own.
constexpr float kRoundRectCorner = 10.0f;

// --- Colour and pixels ---

uint32_t PixelAt(float x, float y)
{
    // The script's position is in the coordinates of the current view, so it is translated to a
    // window pixel before the read. The same x and y can therefore name different pixels while
    // different views are drawn.
    int32_t px, py;
    Window_FromViewCoords(g_RunGlobals.viewCurrent, x, y, &px, &py);
    return GR_GetPixel(px, py);
}

double GetPixel(float x, float y)
{
    // Only the low 24 bits are kept: a pixel of 0xFF336699 is returned as 0x336699.
    return double(PixelAt(x, y) & 0xFFFFFFu);
}
double GetPixelExt(float x, float y)
{
    // All 32 bits are kept, and the unsigned value is widened to double, so a pixel of 0xFF336699
    // gives 4281558681 and not a negative number.
    return double(PixelAt(x, y));
}
// Colours arrive as signed integers here and in the functions below; the cast to unsigned keeps
// the bit pattern.
void SetColour(int32_t colour)
{
    Draw_SetColour(uint32_t(colour));
}
void SetAlpha(float alpha)
{
    Draw_SetAlpha(alpha);
}
double GetColour()
{
    // The draw colour also carries the alpha in its top byte. It is masked off so that the script
    // gets back only the colour part.
    return double(Draw_GetColour() & 0xFFFFFFu);
}
double GetAlpha()
{
    // The alpha is a byte, so the readings come in steps of 1/255: a byte of 128 reads as about
    // 0.502, and exactly 0.5 can never be returned.
    return double(Draw_GetColour() >> 24) / 255.0;
}
void Clear(int32_t colour)
{
    // The top byte is forced to 255, whatever the script passed there: 0x0000FF clears with
    // 0xFF0000FF.
    Draw_Clear(uint32_t(colour) | 0xFF000000u);
}
// Here the alpha is a separate argument and the colour is passed on as it came, without the forced
// top byte of draw_clear.
void ClearAlpha(int32_t colour, float alpha)
{
    Draw_ClearAlpha(uint32_t(colour), alpha);
}

// --- Shapes ---

void Point(float x, float y)
{
    Draw_Point(x, y);
}
void Line(float x1, float y1, float x2, float y2)
{
    Draw_Line(x1, y1, x2, y2);
}
void LineWidth(float x1, float y1, float x2, float y2, float width)
{
    Draw_LineWidth(x1, y1, x2, y2, width);
}
// Scripts give the outline flag last while the drawing core takes it first. The same swap is made
// for the other plain shapes. Bool and float convert into each other silently, so a wrong order
// would still compile.
void Rectangle(float x1, float y1, float x2, float y2, bool outline)
{
    Draw_Rectangle(outline, x1, y1, x2, y2);
}
void RoundRect(float x1, float y1, float x2, float y2, bool outline)
{
    Draw_RoundRect(outline, x1, y1, x2, y2, kRoundRectCorner, kRoundRectCorner);
}
// The flag is a real compared with 0, not a bool: 0.25 draws the outline, while 0 and -1 draw the
// filled shape.
void RoundRectExt(float x1, float y1, float x2, float y2, float xRadius, float yRadius, float outline)
{
    Draw_RoundRect(outline > 0.0f, x1, y1, x2, y2, xRadius, yRadius);
}
void Triangle(float x1, float y1, float x2, float y2, float x3, float y3, float outline)
{
    Draw_Triangle(outline > 0.0f, x1, y1, x2, y2, x3, y3);
}
void Circle(float x, float y, float radius, bool outline)
{
    Draw_Circle(outline, x, y, radius);
}
void Ellipse(float x1, float y1, float x2, float y2, bool outline)
{
    Draw_Ellipse(outline, x1, y1, x2, y2);
}
void Arrow(float x1, float y1, float x2, float y2, float size)
{
    Draw_Arrow(x1, y1, x2, y2, size);
}
// The state flag moves from last to first here as well, and true means the raised button.
void Button(float x1, float y1, float x2, float y2, bool up)
{
    Draw_Button(up, x1, y1, x2, y2);
}
void Healthbar(float x1, float y1, float x2, float y2, float amount, int32_t backColour, int32_t minColour,
               int32_t maxColour, int32_t direction, bool showBack, bool showBorder)
{
    // The script names only the two end colours. The middle one that the core wants is mixed half
    // and half from them.
    const uint32_t mid = Colour_Merge(uint32_t(minColour), uint32_t(maxColour), 0.5f);
    // The order differs widely from the script's: colours, direction and the background flag come
    // before the rectangle, the amount and the border flag after it. The neighbouring arguments
    // convert silently, so check each position when changing this call.
    Draw_Healthbar(uint32_t(backColour), uint32_t(minColour), mid, uint32_t(maxColour), direction, showBack,
                   x1, y1, x2, y2, amount, showBorder);
}
// In the coloured variants the core takes the colours before the coordinates, the reverse of the
// script order. Integers and floats convert into each other without an error, so a swapped pair
// would only show up on screen.
void PointColour(float x, float y, int32_t colour)
{
    Draw_PointColour(uint32_t(colour), x, y);
}
void LineColour(float x1, float y1, float x2, float y2, int32_t colour1, int32_t colour2)
{
    Draw_LineColour(uint32_t(colour1), uint32_t(colour2), x1, y1, x2, y2);
}
void LineWidthColour(float x1, float y1, float x2, float y2, float width, int32_t colour1, int32_t colour2)
{
    Draw_LineWidthColour(uint32_t(colour1), uint32_t(colour2), x1, y1, x2, y2, width);
}
void RectangleColour(float x1, float y1, float x2, float y2, int32_t colour1, int32_t colour2,
                     int32_t colour3, int32_t colour4, bool outline)
{
    // The four colours keep the script's order, and the outline flag stands between them and the
    // coordinates.
    Draw_RectangleColour(uint32_t(colour1), uint32_t(colour2), uint32_t(colour3), uint32_t(colour4), outline,
                         x1, y1, x2, y2);
}
void RoundRectColour(float x1, float y1, float x2, float y2, int32_t colour1, int32_t colour2, bool outline)
{
    // The fixed corner size is passed twice, once per axis, as in draw_roundrect.
    Draw_RoundRectTwoColour(uint32_t(colour1), uint32_t(colour2), outline, x1, y1, x2, y2, kRoundRectCorner,
                            kRoundRectCorner);
}
void RoundRectColourExt(float x1, float y1, float x2, float y2, float xRadius, float yRadius, int32_t colour1,
                        int32_t colour2, bool outline)
{
    Draw_RoundRectTwoColour(uint32_t(colour1), uint32_t(colour2), outline, x1, y1, x2, y2, xRadius, yRadius);
}
// The outline flag is a bool here, while the uncoloured draw_triangle takes a real and compares it
// with 0.
void TriangleColour(float x1, float y1, float x2, float y2, float x3, float y3, int32_t colour1,
                    int32_t colour2, int32_t colour3, bool outline)
{
    Draw_TriangleColour(uint32_t(colour1), uint32_t(colour2), uint32_t(colour3), outline, x1, y1, x2, y2, x3,
                        y3);
}
void CircleColour(float x, float y, float radius, int32_t colour1, int32_t colour2, bool outline)
{
    Draw_CircleColour(uint32_t(colour1), uint32_t(colour2), outline, x, y, radius);
}
void EllipseColour(float x1, float y1, float x2, float y2, int32_t colour1, int32_t colour2, bool outline)
{
    Draw_EllipseTwoColour(uint32_t(colour1), uint32_t(colour2), outline, x1, y1, x2, y2);
}
double GetCirclePrecision()
{
    return Draw_GetCirclePrecision();
}
// The number goes to the core as it is; no range is applied at this level.
void SetCirclePrecision(int32_t precision)
{
    Draw_SetCirclePrecision(precision);
}

// --- Primitives ---

void PrimitiveBegin(int32_t kind)
{
    // An empty texture value starts the primitive without a texture. The vertices that follow
    // carry no handle to it: they go to whatever primitive the core has open, so a script calls
    // begin, then the vertices, then end.
    Draw_PrimitiveBegin(kind, TextureValue{});
}
// A texture id or a texture-page entry, as sprite_get_texture,
// surface_get_texture and their siblings give them.
void PrimitiveBeginTexture(int32_t kind, const RValue& texture)
{
    // The argument stays a raw value up to this point because it may be something other than a
    // number; converting it to an integer in the signature would lose the page entry.
    Draw_PrimitiveBegin(kind, Texture_ResolveValue(texture));
}
void PrimitiveEnd()
{
    Draw_PrimitiveEnd();
}
void Vertex(float x, float y)
{
    Draw_Vertex(x, y);
}
// The colour moves to the front and the alpha stays last. They are separate arguments, so the
// alpha isn't taken from the colour's top byte here.
void VertexColour(float x, float y, int32_t colour, float alpha)
{
    Draw_VertexColour(uint32_t(colour), x, y, alpha);
}
void VertexTexture(float x, float y, float u, float v)
{
    Draw_VertexTexture(x, y, u, v);
}
void VertexTextureColour(float x, float y, float u, float v, int32_t colour, float alpha)
{
    Draw_VertexTextureColour(uint32_t(colour), x, y, u, v, alpha);
}

// --- Surfaces ---

// Every surface draw names a surface that exists.
void RequireSurface(int32_t id)
{
    // Called ahead of the drawing call, so the script gets this message in place of a draw that
    // shows nothing.
    if (!Surface_Exists(id))
        RuntimeError("Trying to use non-existing surface.");
}

void SurfaceDraw(int32_t id, float x, float y)
{
    RequireSurface(id);
    Surface_Draw(id, x, y);
}
void SurfaceDrawExt(int32_t id, float x, float y, float xScale, float yScale, float angle, int32_t colour,
                    float alpha)
{
    RequireSurface(id);
    Surface_DrawExt(id, x, y, xScale, yScale, angle, uint32_t(colour), alpha);
}
void SurfaceDrawStretched(int32_t id, float x, float y, float width, float height)
{
    RequireSurface(id);
    // White leaves the surface's own colours untinted, and the alpha is the one last set for
    // drawing. The _ext form below takes both from the script and ignores the current draw alpha.
    Surface_DrawStretched(id, x, y, width, height, 0xFFFFFF, Draw_GetAlpha());
}
void SurfaceDrawStretchedExt(int32_t id, float x, float y, float width, float height, int32_t colour,
                             float alpha)
{
    RequireSurface(id);
    Surface_DrawStretched(id, x, y, width, height, uint32_t(colour), alpha);
}
void SurfaceDrawPart(int32_t id, float left, float top, float width, float height, float x, float y)
{
    // The plain form is the _ext one with a scale of 1 on both axes, white, and the current draw
    // alpha.
    Surface_DrawPartExt(id, left, top, width, height, x, y, 1.0f, 1.0f, 0xFFFFFF, Draw_GetAlpha());
}
void SurfaceDrawPartExt(int32_t id, float left, float top, float width, float height, float x, float y,
                        float xScale, float yScale, int32_t colour, float alpha)
{
    Surface_DrawPartExt(id, left, top, width, height, x, y, xScale, yScale, uint32_t(colour), alpha);
}
void SurfaceDrawGeneral(int32_t id, float left, float top, float width, float height, float x, float y,
                        float xScale, float yScale, float angle, int32_t colour1, int32_t colour2,
                        int32_t colour3, int32_t colour4, float alpha)
{
    RequireSurface(id);
    // Four separate colours are passed in script order, followed by one alpha for the whole
    // surface.
    Surface_DrawGeneral(id, left, top, width, height, x, y, xScale, yScale, angle, uint32_t(colour1),
                        uint32_t(colour2), uint32_t(colour3), uint32_t(colour4), alpha);
}
void SurfaceDrawTiled(int32_t id, float x, float y)
{
    RequireSurface(id);
    // Without a current room nothing is drawn and no error is raised. A missing surface is still
    // reported, because that check comes first.
    if (Run_Room != nullptr)
        Surface_DrawTiled(id, x, y, 1.0f, 1.0f, 0xFFFFFF, Draw_GetAlpha(), true, true);
}
void SurfaceDrawTiledExt(int32_t id, float x, float y, float xScale, float yScale, int32_t colour,
                         float alpha)
{
    RequireSurface(id);
    // The same room condition as in draw_surface_tiled, with scale, colour and alpha from the
    // script in place of the defaults.
    if (Run_Room != nullptr)
        Surface_DrawTiled(id, x, y, xScale, yScale, uint32_t(colour), alpha, true, true);
}

} // namespace

// The color and colour spellings are two rows bound to the same function, so they can't drift
// apart in behaviour; a change of argument count has to be made in both rows. The count given
// matches the number of parameters of the bound function, for example 11 for draw_healthbar.
void InitDrawFunctions()
{
    RegisterBuiltin("draw_getpixel", Builtin_Bind<GetPixel>, 2);
    RegisterBuiltin("draw_getpixel_ext", Builtin_Bind<GetPixelExt>, 2);
    RegisterBuiltin("draw_set_color", Builtin_Bind<SetColour>, 1);
    RegisterBuiltin("draw_set_colour", Builtin_Bind<SetColour>, 1);
    RegisterBuiltin("draw_set_alpha", Builtin_Bind<SetAlpha>, 1);
    RegisterBuiltin("draw_get_color", Builtin_Bind<GetColour>, 0);
    RegisterBuiltin("draw_get_colour", Builtin_Bind<GetColour>, 0);
    RegisterBuiltin("draw_get_alpha", Builtin_Bind<GetAlpha>, 0);
    RegisterBuiltin("draw_clear", Builtin_Bind<Clear>, 1);
    RegisterBuiltin("draw_clear_alpha", Builtin_Bind<ClearAlpha>, 2);
    RegisterBuiltin("draw_point", Builtin_Bind<Point>, 2);
    RegisterBuiltin("draw_line", Builtin_Bind<Line>, 4);
    RegisterBuiltin("draw_line_width", Builtin_Bind<LineWidth>, 5);
    RegisterBuiltin("draw_rectangle", Builtin_Bind<Rectangle>, 5);
    RegisterBuiltin("draw_roundrect", Builtin_Bind<RoundRect>, 5);
    RegisterBuiltin("draw_roundrect_ext", Builtin_Bind<RoundRectExt>, 7);
    RegisterBuiltin("draw_triangle", Builtin_Bind<Triangle>, 7);
    RegisterBuiltin("draw_circle", Builtin_Bind<Circle>, 4);
    RegisterBuiltin("draw_ellipse", Builtin_Bind<Ellipse>, 5);
    RegisterBuiltin("draw_arrow", Builtin_Bind<Arrow>, 5);
    RegisterBuiltin("draw_button", Builtin_Bind<Button>, 5);
    RegisterBuiltin("draw_healthbar", Builtin_Bind<Healthbar>, 11);
    RegisterBuiltin("draw_point_color", Builtin_Bind<PointColour>, 3);
    RegisterBuiltin("draw_point_colour", Builtin_Bind<PointColour>, 3);
    RegisterBuiltin("draw_line_color", Builtin_Bind<LineColour>, 6);
    RegisterBuiltin("draw_line_colour", Builtin_Bind<LineColour>, 6);
    RegisterBuiltin("draw_line_width_color", Builtin_Bind<LineWidthColour>, 7);
    RegisterBuiltin("draw_line_width_colour", Builtin_Bind<LineWidthColour>, 7);
    RegisterBuiltin("draw_rectangle_color", Builtin_Bind<RectangleColour>, 9);
    RegisterBuiltin("draw_rectangle_colour", Builtin_Bind<RectangleColour>, 9);
    RegisterBuiltin("draw_roundrect_color", Builtin_Bind<RoundRectColour>, 7);
    RegisterBuiltin("draw_roundrect_colour", Builtin_Bind<RoundRectColour>, 7);
    RegisterBuiltin("draw_roundrect_color_ext", Builtin_Bind<RoundRectColourExt>, 9);
    RegisterBuiltin("draw_roundrect_colour_ext", Builtin_Bind<RoundRectColourExt>, 9);
    RegisterBuiltin("draw_triangle_color", Builtin_Bind<TriangleColour>, 10);
    RegisterBuiltin("draw_triangle_colour", Builtin_Bind<TriangleColour>, 10);
    RegisterBuiltin("draw_circle_color", Builtin_Bind<CircleColour>, 6);
    RegisterBuiltin("draw_circle_colour", Builtin_Bind<CircleColour>, 6);
    RegisterBuiltin("draw_ellipse_color", Builtin_Bind<EllipseColour>, 7);
    RegisterBuiltin("draw_ellipse_colour", Builtin_Bind<EllipseColour>, 7);
    RegisterBuiltin("draw_get_circle_precision", Builtin_Bind<GetCirclePrecision>, 0);
    RegisterBuiltin("draw_set_circle_precision", Builtin_Bind<SetCirclePrecision>, 1);
    RegisterBuiltin("draw_primitive_begin", Builtin_Bind<PrimitiveBegin>, 1);
    RegisterBuiltin("draw_primitive_begin_texture", Builtin_Bind<PrimitiveBeginTexture>, 2);
    RegisterBuiltin("draw_primitive_end", Builtin_Bind<PrimitiveEnd>, 0);
    RegisterBuiltin("draw_vertex", Builtin_Bind<Vertex>, 2);
    RegisterBuiltin("draw_vertex_color", Builtin_Bind<VertexColour>, 4);
    RegisterBuiltin("draw_vertex_colour", Builtin_Bind<VertexColour>, 4);
    RegisterBuiltin("draw_vertex_texture", Builtin_Bind<VertexTexture>, 4);
    RegisterBuiltin("draw_vertex_texture_color", Builtin_Bind<VertexTextureColour>, 6);
    RegisterBuiltin("draw_vertex_texture_colour", Builtin_Bind<VertexTextureColour>, 6);
}

// Kept apart from InitDrawFunctions because InitGraphicFunctions calls it after the surface_*
// registrar, which puts these rows behind those in the order of registration.
void InitDrawSurfaceFunctions()
{
    RegisterBuiltin("draw_surface", Builtin_Bind<SurfaceDraw>, 3);
    RegisterBuiltin("draw_surface_ext", Builtin_Bind<SurfaceDrawExt>, 8);
    RegisterBuiltin("draw_surface_stretched", Builtin_Bind<SurfaceDrawStretched>, 5);
    RegisterBuiltin("draw_surface_stretched_ext", Builtin_Bind<SurfaceDrawStretchedExt>, 7);
    RegisterBuiltin("draw_surface_part", Builtin_Bind<SurfaceDrawPart>, 7);
    RegisterBuiltin("draw_surface_part_ext", Builtin_Bind<SurfaceDrawPartExt>, 11);
    RegisterBuiltin("draw_surface_general", Builtin_Bind<SurfaceDrawGeneral>, 15);
    RegisterBuiltin("draw_surface_tiled", Builtin_Bind<SurfaceDrawTiled>, 3);
    RegisterBuiltin("draw_surface_tiled_ext", Builtin_Bind<SurfaceDrawTiledExt>, 7);
}

namespace
{

// Serves as the lookup step of draw_path: it raises the error for an index that names no path and
// hands back null if the error call returns.
const CPath* DrawnPath(int32_t index)
{
    const CPath* path = Path_Find(index);
    if (path == nullptr)
        RuntimeError("Trying to drawn non-existing path.");
    return path;
}

// x and y are read only when the path is drawn at them: after a missing
// path is reported, and before the path is taken (reading them may run
// game code that deletes it).
void DrawPath(int32_t index, BuiltinLazyArg<float> x, BuiltinLazyArg<float> y, bool absolute)
{
    // Lets the read step return both coordinates as one value, ready before the path is taken for
    // drawing.
    struct Place
    {
        float x, y;
    };
    Builtin_ReadFor([&] { return DrawnPath(index); },
                    [&] {
                        // For an absolute draw neither argument is read, so no conversion of x or
                        // y runs and the path gets 0, 0. Otherwise x is converted before y, as a
                        // braced list is evaluated from left to right.
                        return absolute ? Place{0.0f, 0.0f} : Place{x.Get(), y.Get()};
                    },
                    [&](const CPath* path, const Place& at) { path->Draw(absolute, at.x, at.y); });
}

} // namespace

// A registrar of its own, not a row of InitDrawFunctions, so draw_path can be placed in the table
// independently of the other draw builtins. The count is 4 even though x and y may go unread.
void Draw_RegisterPathBuiltin()
{
    RegisterBuiltin("draw_path", Builtin_Bind<DrawPath>, 4);
}
