// Draw program selection: which built-in program draws a layout under the
// fog, alpha-test and lighting states, what it is fed (fog, alpha-test and
// light uniforms, matrices only when they changed), game shaders, the
// light counts; and by pixels on Mesa (Xvfb): fog, the alpha test at its
// reference and lit geometry.
#include "Files/Graphics_API/CommonOpenGL/Graphics_ProgramsM.h"

#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_TestSupport.h"
#include "Files/Graphics/Graphics_Vertex.h"
#include "Files/Graphics/Graphics_VertexFormat.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_VertexBatchM.h"
#include "Files/Graphics_API/CommonOpenGL/ShaderManagerM.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

void SetState(int32_t id, uint32_t value)
{
    g_RenderStateManager.SetRenderState(id, value);
}

void SetFog(bool on, float start, float end, uint32_t colour)
{
    SetState(RS_FOGENABLE, on ? 1 : 0);
    SetState(RS_FOGSTART, RenderState_FloatBits(start));
    SetState(RS_FOGEND, RenderState_FloatBits(end));
    SetState(RS_FOGCOLOR, colour);
}

// A triangle of a layout (its vertex bytes zero but for the colour).
void Triangle(int32_t layout)
{
    void* v = Graphics_AllocVertices(PRIMITIVE_TRIANGLE_LIST, nullptr, layout, 3);
    ASSERT_NE(v, nullptr);
}

GLuint ProgramOf(int32_t index)
{
    const GLShader* shader = ShaderManager_GetByIndex(index);
    return shader != nullptr ? GLuint(shader->program) : 0;
}

class DrawPrograms : public RecordedGraphics
{
protected:
    // The values of the uploads to one location, in order.
    std::vector<std::vector<float>> Uploads(int32_t location)
    {
        std::vector<std::vector<float>> out;
        for (const GLRecordedCall& call : Gl().Calls())
        {
            const bool uniform = call.entry == GL_ENTRY_Uniform1fv || call.entry == GL_ENTRY_Uniform4fv ||
                                 call.entry == GL_ENTRY_Uniform1i || call.entry == GL_ENTRY_UniformMatrix4fv;
            if (uniform && call.Int(0) == location)
                out.push_back(call.entry == GL_ENTRY_Uniform1i ? std::vector<float>{float(call.Int(1))}
                                                                : call.values);
        }
        return out;
    }
};

} // namespace

TEST_F(DrawPrograms, TheLayoutAndTheFogAlphaTestAndLightingStatesChooseTheProgram)
{
    const BuiltinProgramTable& t = Graphics_BuiltinPrograms();
    struct Case
    {
        const char* what;
        bool fog, alphaTest, lighting;
        int32_t layout;
        int32_t program;
    };
    const Case cases[] = {
        {"plain shapes", false, false, false, LAYOUT_POSITION_COLOUR, t.untextured[0]},
        {"textured with fog", true, false, false, LAYOUT_TEXTURED, t.textured[1]},
        {"fog and alpha test", true, true, false, LAYOUT_TEXTURED, t.textured[3]},
        {"normals without lighting", false, true, false, LAYOUT_NORMAL, t.texturedNoLighting[2]},
        {"lit, no light enabled", false, false, true, LAYOUT_NORMAL, t.lit[0]},
        {"lit with fog", true, false, true, LAYOUT_NORMAL, t.lit[1]},
        {"lighting does not touch layout 24", false, false, true, LAYOUT_TEXTURED, t.textured[0]},
    };
    for (const Case& c : cases)
    {
        SetState(RS_FOGENABLE, c.fog);
        SetState(RS_ALPHATESTENABLE, c.alphaTest);
        RenderState_SetLighting(c.lighting);
        Gl().Clear();
        Triangle(c.layout);
        Graphics_FlushBatch();
        ASSERT_EQ(Gl().Draws().size(), 1u) << c.what;
        EXPECT_EQ(Gl().Draws()[0].program, ProgramOf(c.program)) << c.what;
    }
}

TEST_F(DrawPrograms, LitProgramsTakeTheirLightClassAndFillUnusedSlots)
{
    const BuiltinProgramTable& t = Graphics_BuiltinPrograms();
    RenderState_SetLighting(true);
    // Three point lights and one directional: n = 3, class 2, four slots.
    for (int32_t i = 0; i < 3; ++i)
    {
        Graphics_SetLightPoint(i, 0xFF0000FFu, float(i), 2, 3, 100);
        Graphics_EnableLight(i, true);
    }
    Graphics_SetLightDirection(5, 0xFF00FF00u, 0, 0, 1);
    Graphics_EnableLight(13, true); // 13 is light 5
    EXPECT_EQ(Graphics_GetLights().need, 3);
    Gl().Clear();
    Triangle(LAYOUT_NORMAL);
    Graphics_FlushBatch();
    ASSERT_EQ(Gl().Draws().size(), 1u);
    EXPECT_EQ(Gl().Draws()[0].program, ProgramOf(t.lit[8]));
    const GLShader& lit = *ShaderManager_GetByIndex(t.lit[8]);
    const std::vector<std::vector<float>> dirs = Uploads(lit.builtinUniforms[SHADER_UNIFORM_LIGHT_DIR]);
    ASSERT_EQ(dirs.size(), 1u);
    EXPECT_EQ(dirs[0], (std::vector<float>{0, 0, 1, 1000000, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1}));
    const std::vector<std::vector<float>> points =
        Uploads(lit.builtinUniforms[SHADER_UNIFORM_LIGHT_POINT_POSRANGE]);
    ASSERT_EQ(points.size(), 1u);
    EXPECT_EQ(points[0], (std::vector<float>{0, 2, 3, 100, 1, 2, 3, 100, 2, 2, 3, 100, 0, 1, 0, 1}));
    const std::vector<std::vector<float>> colours =
        Uploads(lit.builtinUniforms[SHADER_UNIFORM_LIGHT_DIR_COLOUR]);
    ASSERT_EQ(colours.size(), 1u);
    EXPECT_EQ(colours[0], (std::vector<float>{0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

    // Redefining an enabled light keeps the counts until the next enable or
    // disable.
    Graphics_SetLightDirection(0, 0xFFFFFFFFu, 1, 0, 0);
    EXPECT_EQ(Graphics_GetLights().pointCount, 3);
    Graphics_EnableLight(7, false);
    EXPECT_EQ(Graphics_GetLights().pointCount, 2);
    EXPECT_EQ(Graphics_GetLights().directionalCount, 2);

    // No light enabled: class 0, one filler entry per array.
    for (int32_t i = 0; i < 8; ++i)
        Graphics_EnableLight(i, false);
    Gl().Clear();
    Triangle(LAYOUT_NORMAL);
    Graphics_FlushBatch();
    EXPECT_EQ(Gl().Draws()[0].program, ProgramOf(t.lit[0]));
    const GLShader& one = *ShaderManager_GetByIndex(t.lit[0]);
    EXPECT_EQ(Uploads(one.builtinUniforms[SHADER_UNIFORM_LIGHT_DIR]),
              (std::vector<std::vector<float>>{{0, 1, 0, 1}}));
    // A point light's range: above 0 as given, else 0.001.
    Graphics_SetLightPoint(2, 0, 0, 0, 0, -5);
    EXPECT_FLOAT_EQ(Graphics_GetLights().lights[2].range, 0.001f);
    EXPECT_EQ(Graphics_LightSlots(5), 8);
    EXPECT_EQ(Graphics_LightClass(4), 2);
}

TEST_F(DrawPrograms, FogAndAlphaTestUniformsGoToWhicheverProgramDraws)
{
    const BuiltinProgramTable& t = Graphics_BuiltinPrograms();
    SetFog(true, 5.0f, 5.0f, 0xFF0080FFu);
    SetState(RS_ALPHATESTENABLE, 1);
    SetState(RS_ALPHAREF, 64);
    Gl().Clear();
    Triangle(LAYOUT_TEXTURED);
    Graphics_FlushBatch();
    const GLShader& p = *ShaderManager_GetByIndex(t.textured[3]);
    // Fog end equal to fog start sends 1.0 as the reciprocal range.
    EXPECT_EQ(Uploads(p.builtinUniforms[SHADER_UNIFORM_RCP_FOG_RANGE]), (std::vector<std::vector<float>>{{1.0f}}));
    EXPECT_EQ(Uploads(p.builtinUniforms[SHADER_UNIFORM_FOG_START]), (std::vector<std::vector<float>>{{5.0f}}));
    EXPECT_EQ(Uploads(p.builtinUniforms[SHADER_UNIFORM_FOG_COLOUR]),
              (std::vector<std::vector<float>>{{1.0f, float(0x80) / 255.0f, 0.0f, 1.0f}}));
    EXPECT_EQ(Uploads(p.builtinUniforms[SHADER_UNIFORM_ALPHA_REF_VALUE]),
              (std::vector<std::vector<float>>{{float(64.0 / 255.0)}}));
    EXPECT_EQ(Uploads(p.builtinUniforms[SHADER_UNIFORM_PS_FOG_ENABLED]),
              (std::vector<std::vector<float>>{{1.0f}}));
    // The matrices went once; the next draw with them unchanged sends none.
    EXPECT_EQ(Uploads(p.builtinUniforms[SHADER_UNIFORM_MATRICES]).size(), 1u);
    Gl().Clear();
    Triangle(LAYOUT_TEXTURED);
    Graphics_FlushBatch();
    EXPECT_TRUE(Uploads(p.builtinUniforms[SHADER_UNIFORM_MATRICES]).empty());

    // A game shader current with fog on gets the fog uniforms; its matrices
    // are not sent by the draw.
    constexpr char kVertex[] = "#version 120\nattribute vec3 in_Position;\nuniform mat4 tx_Matrices[5];\n"
                               "uniform float tx_FogStart;\nvoid main() { gl_Position = tx_Matrices[4] * "
                               "vec4(in_Position, tx_FogStart); }\n";
    constexpr char kFragment[] = "#version 120\nuniform vec4 tx_FogColour;\nvoid main() { gl_FragColor = "
                                 "tx_FogColour; }\n";
    GameShaderRecord game;
    game.vertexSource = kVertex;
    game.fragmentSource = kFragment;
    ASSERT_TRUE(Shader_Load(&game));
    ShaderManager_SelectForShader(&game);
    Graphics_FlushBatch();
    Gl().Clear();
    Triangle(LAYOUT_POSITION_COLOUR);
    Graphics_FlushBatch();
    const GLShader& g = *ShaderManager_GetByIndex(game.programIndex);
    ASSERT_EQ(Gl().Draws().size(), 1u);
    EXPECT_EQ(Gl().Draws()[0].program, GLuint(g.program));
    EXPECT_EQ(Uploads(g.builtinUniforms[SHADER_UNIFORM_FOG_START]), (std::vector<std::vector<float>>{{5.0f}}));
    EXPECT_TRUE(Uploads(g.builtinUniforms[SHADER_UNIFORM_MATRICES]).empty());
    ShaderManager_SelectForShader(nullptr);
}

TEST_F(DrawPrograms, AUserFormatWithoutExactlyABuiltinAttributeSetDrawsNothing)
{
    // Position and texture coordinate, no colour: no built-in program fits.
    VertexFormat_Begin("test");
    VertexFormat_AddFixed("test", 2, 1);
    VertexFormat_AddFixed("test", 2, 4);
    const int32_t noColour = VertexFormat_End();
    EXPECT_EQ(Graphics_LayoutAttributeSet(noColour), 5);
    Gl().Clear();
    Triangle(noColour);
    Graphics_FlushBatch();
    EXPECT_TRUE(Gl().Draws().empty());
    // Position, colour and texture coordinate: the textured programs.
    VertexFormat_Begin("test");
    VertexFormat_AddFixed("test", 3, 1);
    VertexFormat_AddFixed("test", 5, 2);
    VertexFormat_AddFixed("test", 2, 4);
    const int32_t textured = VertexFormat_End();
    Gl().Clear();
    Triangle(textured);
    Graphics_FlushBatch();
    ASSERT_EQ(Gl().Draws().size(), 1u);
    EXPECT_EQ(Gl().Draws()[0].program, ProgramOf(Graphics_BuiltinPrograms().textured[0]));
}

namespace
{

class ProgramPixels : public WindowGraphics
{
protected:
    void SetUp() override
    {
        WindowGraphics::SetUp();
        GR_SetViewport(0, 0, kWidth, kHeight);
        GR_SetViewArea(0, 0, float(kWidth), float(kHeight), 0);
        SetState(RS_ALPHABLENDENABLE, 0);
        Graphics_Clear(kBlack, 0, 3, 1.0f);
    }

    // A rectangle of layout 16 in one colour.
    static void Rect(float x1, float y1, float x2, float y2, uint32_t colour)
    {
        auto* v = static_cast<VertexPositionColour*>(
            Graphics_AllocVertices(PRIMITIVE_TRIANGLE_STRIP, nullptr, LAYOUT_POSITION_COLOUR, 4));
        v[0] = {x1, y1, 0, colour};
        v[1] = {x2, y1, 0, colour};
        v[2] = {x1, y2, 0, colour};
        v[3] = {x2, y2, 0, colour};
    }

    // A rectangle of layout 36 facing the viewer with the given normal.
    static void NormalRect(float x1, float y1, float x2, float y2, float nz, uint32_t colour)
    {
        auto* v = static_cast<VertexNormal*>(
            Graphics_AllocVertices(PRIMITIVE_TRIANGLE_STRIP, g_GraphicsState.whiteTexture, LAYOUT_NORMAL, 4));
        v[0] = {x1, y1, 0, 0, 0, nz, colour, 0, 0};
        v[1] = {x2, y1, 0, 0, 0, nz, colour, 1, 0};
        v[2] = {x1, y2, 0, 0, 0, nz, colour, 0, 1};
        v[3] = {x2, y2, 0, 0, 0, nz, colour, 1, 1};
    }

    static constexpr uint32_t kBlack = 0xFF000000u;
};

} // namespace

TEST_F(ProgramPixels, FogBlendsTowardsItsColourOnlyPastItsStart)
{
    // The view looks from z -16000, so everything drawn at depth 0 is far
    // beyond a fog that ends at 1 and well short of one that starts at 10^5.
    SetFog(true, 0.0f, 1.0f, 0xFF00FF00u);
    Rect(10, 10, 50, 50, 0xFF0000FFu);
    Graphics_FlushBatch();
    SetFog(true, 100000.0f, 200000.0f, 0xFF00FF00u);
    Rect(60, 10, 100, 50, 0xFF0000FFu);
    Graphics_FlushBatch();
    EXPECT_EQ(GR_GetPixel(30, 30), 0xFF00FF00u);
    EXPECT_EQ(GR_GetPixel(80, 30), 0xFF0000FFu);
    SetFog(false, 0.0f, 1.0f, 0);
    Rect(110, 10, 150, 50, 0xFF0000FFu);
    Graphics_FlushBatch();
    EXPECT_EQ(GR_GetPixel(130, 30), 0xFF0000FFu);
}

TEST_F(ProgramPixels, TheAlphaTestDiscardsAPixelExactlyAtTheReference)
{
    // The window keeps no alpha: a drawn pixel reads back opaque.
    SetState(RS_ALPHATESTENABLE, 1);
    SetState(RS_ALPHAREF, 64);
    Rect(10, 10, 40, 40, 0x400000FFu);  // alpha 64: discarded
    Rect(50, 10, 80, 40, 0x410000FFu);  // alpha 65: drawn
    Rect(90, 10, 120, 40, 0x3F0000FFu); // alpha 63: discarded
    Graphics_FlushBatch();
    EXPECT_EQ(GR_GetPixel(25, 25), kBlack);
    EXPECT_EQ(GR_GetPixel(65, 25), 0xFF0000FFu);
    EXPECT_EQ(GR_GetPixel(105, 25), kBlack);
    SetState(RS_ALPHATESTENABLE, 0);
    Rect(10, 50, 40, 80, 0x400000FFu);
    Graphics_FlushBatch();
    EXPECT_EQ(GR_GetPixel(25, 65), 0xFF0000FFu);
}

TEST_F(ProgramPixels, LitGeometryTakesTheLightsOfItsClass)
{
    RenderState_SetLighting(true);
    // A directional light along the negated normal lights fully.
    Graphics_SetLightDirection(0, 0xFF0000FFu, 0, 0, -1);
    Graphics_EnableLight(0, true);
    NormalRect(10, 10, 40, 40, 1.0f, 0xFFFFFFFFu);
    // Facing away it does not; the ambient colour still adds.
    Graphics_FlushBatch();
    Graphics_SetAmbientLight(0xFF004000u);
    NormalRect(50, 10, 80, 40, -1.0f, 0xFFFFFFFFu);
    Graphics_FlushBatch();
    EXPECT_EQ(GR_GetPixel(25, 25), 0xFF0000FFu);
    EXPECT_EQ(GR_GetPixel(65, 25), 0xFF004000u);

    // Three point lights and the directional one: the class-2 program. A
    // point light lights what lies strictly inside its range only.
    Graphics_SetAmbientLight(0);
    Graphics_SetLightPoint(1, 0xFF00FF00u, 105, 25, 100, 1000);  // far reaching
    Graphics_SetLightPoint(2, 0xFFFF0000u, 135, 25, 100, 50);    // the rect is too far
    Graphics_SetLightPoint(3, 0xFFFF0000u, 135, 25, 16000, 10);  // likewise
    for (int32_t i = 1; i <= 3; ++i)
        Graphics_EnableLight(i, true);
    NormalRect(100, 10, 110, 40, 1.0f, 0xFFFFFFFFu);
    Graphics_FlushBatch();
    const uint32_t lit = GR_GetPixel(105, 25);
    // Red from the directional light, some green from the near point light,
    // no blue.
    EXPECT_EQ(lit & 0xFF, 0xFFu);
    EXPECT_GT((lit >> 8) & 0xFF, 0u);
    EXPECT_EQ((lit >> 16) & 0xFF, 0u);
    EXPECT_EQ(Log().find("Error"), std::string::npos) << Log();
}
