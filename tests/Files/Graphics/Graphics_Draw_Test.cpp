// The shapes beneath the draw_* builtins on the recording device: the draw
// colour and alpha, corner colours, the vertices of rectangles, lines,
// arrows, health bars, circles and rounded rectangles, and the store of
// script-built primitives; and the clear of a surface whose store is larger
// than the surface.
#include "Files/Graphics/Graphics_Draw.h"

#include "Files/Code/Code_Exception.h"
#include "Files/Graphics/Graphics_DrawColour.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_TestSupport.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TexturePage.h"
#include "Files/Graphics/Graphics_Vertex.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_VertexBatchM.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{

// One recorded vertex. The colour word holds alpha in the top byte, then blue, green and red, so
// 0xFF0000FF is opaque red.
struct Point
{
    float x, y;
    uint32_t colour;
};

// One draw call with its vertices copied out, so it stays valid after the recorder is cleared.
struct Drawn
{
    GLenum mode;
    std::vector<Point> points;
};

class DrawShapes : public RecordedGraphics
{
protected:
    // Every draw since the last call, with each vertex's position and
    // colour.
    std::vector<Drawn> Take()
    {
        // Shapes wait in the vertex batch until it is flushed; without this the latest ones would
        // be missing from the record.
        Graphics_FlushBatch();
        std::vector<Drawn> out;
        for (const GLRecordedDraw& draw : Gl().Draws())
        {
            Drawn d{draw.mode, {}};
            for (int i = 0; i < draw.count; ++i)
            {
                const std::vector<float> p = draw.Floats(GLRecorder::kPositionLocation, i);
                d.points.push_back({p.at(0), p.at(1), draw.Word(GLRecorder::kColourLocation, i)});
            }
            out.push_back(d);
        }
        // Clearing here makes each call return only what was drawn after the one before it.
        Gl().Clear();
        return out;
    }
};

// The tolerance is far below the 0.01 offset that many shapes add to their coordinates, so a lost
// offset fails the test. Colours must match exactly.
void ExpectPoint(const Point& p, float x, float y, uint32_t colour)
{
    EXPECT_NEAR(p.x, x, 1e-4f);
    EXPECT_NEAR(p.y, y, 1e-4f);
    EXPECT_EQ(p.colour, colour);
}

} // namespace

TEST_F(DrawShapes, AlphaIsClampedAndTruncatedAndCornerColoursCodeTheCorners)
{
    // Alpha is limited to 0 to 1, multiplied by 255 and cut: 0.5 gives 127.5, stored as 127.
    const struct
    {
        float alpha;
        uint32_t byte;
    } alphas[] = {{1.5f, 255}, {0.5f, 127}, {-1.0f, 0}};
    for (const auto& c : alphas)
    {
        Draw_SetAlpha(c.alpha);
        EXPECT_EQ(Draw_GetColour() >> 24, c.byte) << c.alpha;
    }
    // Setting the colour keeps the alpha byte, which is 0 after the last case above.
    Draw_SetColour(0x123456);
    EXPECT_EQ(Draw_GetColour(), 0x00123456u);

    const uint32_t* plain = Draw_GetCornerColours(0xFFFFFF, 0.5f);
    EXPECT_EQ(std::vector<uint32_t>(plain, plain + 4), std::vector<uint32_t>(4, 0x7FFFFFFFu));
    // With the option on, the corner's number replaces the lowest bits of two channels: its bit 0
    // goes into red and its bit 1 into blue. Corner 2 therefore has red 0xFE and blue 0xFF.
    Draw_SetCornerIdOption(true);
    const uint32_t* coded = Draw_GetCornerColours(0xFFFFFF, 0.5f);
    EXPECT_EQ(std::vector<uint32_t>(coded, coded + 4),
              (std::vector<uint32_t>{0x7FFEFFFEu, 0x7FFEFFFFu, 0x7FFFFFFEu, 0x7FFFFFFFu}));
    // The option is global and would alter the exact colours expected by later tests.
    Draw_SetCornerIdOption(false);

    // Blending rounds where alpha is cut: 127.5 becomes 0x80 here, not 0x7F.
    EXPECT_EQ(Colour_Lerp(0x000000, 0xFFFFFF, 0.5f), 0x808080u);
    // A red of 0x1FF comes out as 0xFF and does not spill into green.
    EXPECT_EQ(Draw_MakeColour(0x1FF, 2, 3), 0x0302FFu);
}

TEST_F(DrawShapes, AFilledRectangleCoversBothCornerPixelsAndAnOutlineLightsItsCorners)
{
    Draw_SetColour(0x0000FF);
    Draw_SetAlpha(1.0f);
    Draw_Rectangle(false, 0, 0, 10, 10);
    std::vector<Drawn> drawn = Take();
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(drawn[0].mode, GLenum(GL_TRIANGLE_FAN));
    ASSERT_EQ(drawn[0].points.size(), 5u);
    ExpectPoint(drawn[0].points[0], 0, 0, 0xFF0000FF);
    // The far corner is moved by 1.01 so that pixel 10 is covered too. The fifth vertex repeats
    // the first to close the fan.
    ExpectPoint(drawn[0].points[2], 11.01f, 11.01f, 0xFF0000FF);
    ExpectPoint(drawn[0].points[4], 0, 0, 0xFF0000FF);

    Draw_RectangleColour(1, 2, 3, 4, true, 0, 0, 10, 10);
    drawn = Take();
    // An outline takes two draws: a closed strip, then one point on each corner, because line
    // rasterisation can leave an end pixel unlit. The four colours go to the corners in order,
    // with the current draw alpha added.
    ASSERT_EQ(drawn.size(), 2u);
    EXPECT_EQ(drawn[0].mode, GLenum(GL_LINE_STRIP));
    ASSERT_EQ(drawn[0].points.size(), 5u);
    ExpectPoint(drawn[0].points[0], 0.01f, 0.01f, 0xFF000001);
    ExpectPoint(drawn[0].points[2], 10.01f, 10.01f, 0xFF000003);
    EXPECT_EQ(drawn[1].mode, GLenum(GL_POINTS));
    ASSERT_EQ(drawn[1].points.size(), 4u);
    ExpectPoint(drawn[1].points[3], 0.01f, 10.01f, 0xFF000004);
}

TEST_F(DrawShapes, LinesArrowsAndHealthBars)
{
    Draw_SetColour(0xFFFFFF);
    // Zero length: nothing.
    Draw_LineWidth(5, 5, 5, 5, 4);
    Draw_LineWidthColour(1, 2, 5, 5, 5, 5, 4);
    Draw_Arrow(3, 3, 3, 3, 10);
    EXPECT_TRUE(Take().empty());

    Draw_LineWidthColour(0x10, 0x20, 0, 0, 10, 0, 4);
    std::vector<Drawn> drawn = Take();
    ASSERT_EQ(drawn.size(), 1u);
    ASSERT_EQ(drawn[0].points.size(), 4u);
    // Width 4 puts the edges 2 to each side of the line at y 0, and the 0.01 offset makes that
    // 2.01 and -1.99. Vertices 0 and 3 are at the start and have the first colour.
    ExpectPoint(drawn[0].points[0], 0.01f, 2.01f, 0xFF000010);
    ExpectPoint(drawn[0].points[1], 10.01f, 2.01f, 0xFF000020);
    ExpectPoint(drawn[0].points[3], 0.01f, -1.99f, 0xFF000010);

    // A size beyond the line's length: the head is as long as the line.
    Draw_Arrow(0, 0, 10, 0, 100);
    drawn = Take();
    ASSERT_EQ(drawn.size(), 2u);
    ASSERT_EQ(drawn[1].points.size(), 3u);
    // The first draw is the shaft and the second the head. Size 100 is cut to the length 10, and
    // the head reaches a third of that to each side: 10 / 3 + 0.01 = 3.3433. Vertex 1 is the tip.
    ExpectPoint(drawn[1].points[0], 0.01f, 3.3433333f, 0xFFFFFFFF);
    ExpectPoint(drawn[1].points[1], 10.01f, 0.01f, 0xFFFFFFFF);

    // 75 from the bottom: the bottom stays, the top moves to three quarters
    // of the height; the colour is halfway between mid and max.
    Draw_Healthbar(0, 0x000000, 0x000080, 0x0000FF, 3, false, 0, 0, 10, 100, 75, false);
    drawn = Take();
    ASSERT_EQ(drawn.size(), 1u);
    // The upper half of the range blends mid to max, so 75 is halfway: between 0x80 and 0xFF lies
    // 191.5, rounded to 0xC0.
    ExpectPoint(drawn[0].points[0], 0, 25, 0xFF0000C0);
    ExpectPoint(drawn[0].points[2], 11.01f, 101.01f, 0xFF0000C0);
    // An amount of 0 draws nothing at all, not a bar of no height.
    Draw_Healthbar(0, 0, 0, 0, 0, false, 0, 0, 10, 10, 0, true);
    EXPECT_TRUE(Take().empty());
}

TEST_F(DrawShapes, CirclesAndRoundedRectanglesFollowThePrecision)
{
    // The precision is rounded down to a multiple of 4 and kept within 4 to 64, so 30 gives 28 and
    // 3 is raised to 4.
    const struct
    {
        int32_t asked, precision;
    } precisions[] = {{3, 4}, {30, 28}, {65, 64}, {1000, 64}, {64, 64}};
    for (const auto& c : precisions)
    {
        Draw_SetCirclePrecision(c.asked);
        EXPECT_EQ(Draw_GetCirclePrecision(), c.precision) << c.asked;
    }
    // The vertex counts below depend on this: 24 triangles make 72 vertices, and the outline needs
    // 24 + 1 points to return to its start.
    Draw_SetCirclePrecision(24);

    Draw_SetColour(0xFFFFFF);
    Draw_Circle(false, 50, 50, 10);
    Draw_Circle(true, 50, 50, 10);
    std::vector<Drawn> drawn = Take();
    ASSERT_EQ(drawn.size(), 2u);
    EXPECT_EQ(drawn[0].mode, GLenum(GL_TRIANGLES));
    EXPECT_EQ(drawn[0].points.size(), 72u);
    ExpectPoint(drawn[0].points[0], 50, 50, 0xFFFFFFFF);
    ExpectPoint(drawn[0].points[1], 60, 50, 0xFFFFFFFF);
    EXPECT_EQ(drawn[1].mode, GLenum(GL_LINE_STRIP));
    EXPECT_EQ(drawn[1].points.size(), 25u);

    // Corners wider than the box: the arcs meet in the middle of each side.
    Draw_RoundRectColour(1, 2, false, 0, 0, 20, 10, 100, 100);
    drawn = Take();
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(drawn[0].mode, GLenum(GL_TRIANGLE_FAN));
    // The centre, four arcs of 24 / 4 + 1 = 7 points and a closing vertex make 30.
    ASSERT_EQ(drawn[0].points.size(), 30u);
    // The given colours are used as they are, without the draw alpha, so their top byte stays 0.
    // The centre has the first colour and the rim the second.
    ExpectPoint(drawn[0].points[0], 10, 5, 1);
    ExpectPoint(drawn[0].points[1], 20, 5, 2);
    ExpectPoint(drawn[0].points[29], 20, 5, 2);
    Draw_RoundRectColour(1, 2, true, 0, 0, 20, 10, 4, 4);
    drawn = Take();
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(drawn[0].mode, GLenum(GL_LINE_STRIP));
    // The outline strip starts with the same vertex twice, in the rim colour.
    ExpectPoint(drawn[0].points[0], drawn[0].points[1].x, drawn[0].points[1].y, 2);
}

TEST_F(DrawShapes, ScriptBuiltPrimitivesKeepAtMost1001VerticesAndDrawWholePrimitives)
{
    RValue five;
    RValue_SetReal(&five, 5);
    EXPECT_THROW(Draw_PrimitiveBegin(4, Texture_ResolveValue(five)), ZrTXSException);
    Draw_PrimitiveBegin(PRIMITIVE_TRIANGLE_LIST, TextureValue{});
    // The last four of these vertices are dropped without an error.
    for (int i = 0; i < 1005; ++i)
        Draw_Vertex(float(i), 0);
    EXPECT_EQ(Draw_PrimitiveVertexCount(), 1001);

    // Beginning again without an end discards the 1001 stored vertices; the draw below holds just
    // the three new ones.
    Draw_PrimitiveBegin(PRIMITIVE_LINE_LIST, TextureValue{});
    // This vertex brings its own colour and alpha, 0.5 becoming 0x7F; the plain vertices after it
    // use the draw colour.
    Draw_VertexColour(0x0000FF, 0, 0, 0.5f);
    Draw_Vertex(10, 0);
    Draw_Vertex(20, 0);
    Draw_PrimitiveEnd();
    std::vector<Drawn> drawn = Take();
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(drawn[0].mode, GLenum(GL_LINES));
    // All three vertices reach the device, where GL_LINES ignores the one left without a partner.
    ASSERT_EQ(drawn[0].points.size(), 3u);
    EXPECT_EQ(drawn[0].points[0].colour, 0x7F0000FFu);

    Draw_PrimitiveBegin(PRIMITIVE_LINE_LIST, TextureValue{});
    // One vertex makes no line, so ending the primitive draws nothing.
    Draw_Vertex(10, 0);
    Draw_PrimitiveEnd();
    EXPECT_TRUE(Take().empty());
}

TEST_F(DrawShapes, ATexturePageEntryGivesItsPartOfThePage)
{
    const int32_t page = GR_Texture_Create(256, 256, false, 0, 0);
    TexturePageEntry entry = {64, 32, 32, 32, 0, 0, 32, 32, 32, 32, int16_t(page)};
    TexturePage_RegisterEntry(&entry);
    RValue value;
    RValue_SetPtr(&value, &entry);
    Draw_PrimitiveBegin(PRIMITIVE_TRIANGLE_LIST, Texture_ResolveValue(value));
    Draw_VertexTexture(0, 0, 0.5f, 0.5f);
    Draw_VertexTexture(10, 0, 1, 0);
    Draw_VertexTexture(0, 10, 0, 1);
    Draw_PrimitiveEnd();
    // Take() keeps no texture coordinates, so this test flushes and reads the recorder directly.
    Graphics_FlushBatch();
    ASSERT_EQ(Gl().Draws().size(), 1u);
    const std::vector<float> uv = Gl().Draws()[0].Floats(GLRecorder::kTextureCoordLocation, 0);
    ASSERT_EQ(uv.size(), 2u);
    // The entry starts at (64, 32) on a 256 x 256 page and is 32 wide and high. Its middle is
    // therefore (64 + 16) / 256 = 0.3125 across and (32 + 16) / 256 = 0.1875 down.
    EXPECT_FLOAT_EQ(uv[0], 0.3125f);
    EXPECT_FLOAT_EQ(uv[1], 0.1875f);
    // The entry is a local registered by its address, so it has to be unregistered before the test
    // returns.
    TexturePage_UnregisterEntry(&entry);
}

TEST_F(DrawShapes, ClearingASurfaceWhoseStoreIsLargerClearsOnePixelBeyondIt)
{
    // Without this capability the 100 x 100 surface gets a store rounded up to powers of two, 128
    // wide, which is the case under test.
    g_GraphicsCaps.nonPowerOfTwo = false;
    const int32_t surface = Surface_Create(100, 100, -1);
    ASSERT_GE(surface, 0);
    ASSERT_EQ(GR_Texture_GetGLTexture(Surface_GetTexture(surface))->width, 128);
    ASSERT_TRUE(Surface_SetTarget(0, surface));
    // Drops the calls made while creating and binding the surface, so only those of the clear are
    // compared.
    Gl().Clear();
    Draw_Clear(0xFF0000FF);
    // The viewport grows by one pixel for the clear and is then set back to the surface's size.
    // 17664 is 0x4500, the colour, depth and stencil bits together.
    EXPECT_EQ(Gl().Texts({GL_ENTRY_Viewport, GL_ENTRY_Clear}),
              (std::vector<std::string>{"glViewport(0, 0, 101, 101)", "glClear(17664)",
                                        "glViewport(0, 0, 100, 100)"}));
    // The surface stops being the render target before it is freed.
    ASSERT_TRUE(Surface_PopTarget());
    Surface_Free(surface, false);
}
