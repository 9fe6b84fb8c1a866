// The shader manager on Mesa's software OpenGL (Xvfb): every built-in
// program compiles and links; a game shader's tx_* uniforms, samplers and
// declared attributes are found by name; compile and link failures leave
// their error text and stage flag; the script uniform setters (padding and
// bounds) read back through GL; program selection.
#include "Files/Graphics_API/CommonOpenGL/ShaderManagerM.h"

#include "Files/Code/Code_Exception.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_TestSupport.h"
#include "Files/Graphics/Graphics_Vertex.h"
#include "Files/Graphics_API/CommonOpenGL/GLDevice/GL_Table.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_ProgramsM.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_VertexBatchM.h"
#include "Platform/MemoryManager.h"
#include "TestSupport/TestFileArea.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace
{

constexpr char kGameVertex[] = R"(#version 120
attribute vec3 in_Position;
attribute vec4 in_Colour;
attribute vec2 in_TextureCoord;
uniform mat4 tx_Matrices[5];
varying vec4 v_colour;
varying vec2 v_uv;
void main()
{
    gl_Position = tx_Matrices[4] * vec4(in_Position, 1.0);
    v_colour = in_Colour;
    v_uv = in_TextureCoord;
}
)";

// Samples three 2D samplers and a cube map and reads every standard
// uniform; u_weight (0 unless set) keeps them all in use without changing
// the colour.
constexpr char kGameFragment[] = R"(#version 120
uniform sampler2D s_a;
uniform sampler2D tx_BaseTexture;
uniform sampler2D s_b;
uniform samplerCube s_cube;
uniform vec4 u_tint;
uniform vec4 u_list[2];
uniform mat4 u_mats[2];
uniform vec2 u_pair;
uniform float u_weight;
uniform vec4 tx_AmbientColour;
uniform vec4 tx_Lights_Direction[8];
uniform vec4 tx_Lights_PosRange[8];
uniform vec4 tx_Lights_Colour[8];
uniform bool tx_LightingEnabled;
uniform float u_unused;
varying vec4 v_colour;
varying vec2 v_uv;
void main()
{
    vec4 c = texture2D(tx_BaseTexture, v_uv) + texture2D(s_a, v_uv) + texture2D(s_b, v_uv);
    c += textureCube(s_cube, vec3(v_uv, 1.0)) + v_colour;
    c += u_list[0] + u_list[1] + u_mats[0][0] + u_mats[1][3] + vec4(u_pair, 0.0, 0.0);
    c += tx_AmbientColour + tx_Lights_Direction[1] + tx_Lights_PosRange[2] + tx_Lights_Colour[3];
    if (tx_LightingEnabled)
        c += vec4(1.0);
    gl_FragColor = vec4(u_tint.rgb, 1.0) + c * u_weight;
}
)";

class ShaderPrograms : public WindowGraphics
{
protected:
    void TearDown() override
    {
        ShaderManager_SelectForShader(nullptr);
        for (GameShaderRecord* record : m_records)
        {
            MemFree(record->errorText);
            delete record;
        }
        WindowGraphics::TearDown();
    }

    GameShaderRecord* Load(const char* vertex, const char* fragment, std::vector<const char*> attributes = {})
    {
        m_names.push_back(std::move(attributes));
        GameShaderRecord* record = new GameShaderRecord;
        record->vertexSource = vertex;
        record->fragmentSource = fragment;
        record->attributeCount = int32_t(m_names.back().size());
        record->attributeNames = m_names.back().empty() ? nullptr : m_names.back().data();
        Shader_Load(record);
        m_records.push_back(record);
        return record;
    }

    static const GLShader& Program(const GameShaderRecord* record)
    {
        return *ShaderManager_GetByIndex(record->programIndex);
    }

    static std::vector<float> Floats(const GameShaderRecord* record, const char* name, int n)
    {
        std::vector<float> values(size_t(n), -1.0f);
        const GLuint program = GLuint(Program(record).program);
        g_GL.GetUniformfv(program, g_GL.GetUniformLocation(program, name), values.data());
        return values;
    }

private:
    std::vector<GameShaderRecord*> m_records;
    std::vector<std::vector<const char*>> m_names;
};

std::string CaughtError(bool (*call)(int32_t, int32_t, const float*), int32_t handle, int32_t count,
                        const float* values)
{
    try
    {
        call(handle, count, values);
    }
    catch (const ZrTXSException& e)
    {
        return e.Message();
    }
    return "";
}

} // namespace

TEST_F(ShaderPrograms, EveryBuiltinProgramCompilesAndLinks)
{
    const BuiltinProgramTable& t = Graphics_BuiltinPrograms();
    std::set<int32_t> indices;
    for (int32_t v = 0; v < 4; ++v)
        indices.insert({t.textured[v], t.texturedNoLighting[v], t.untextured[v]});
    for (int32_t v = 0; v < 16; ++v)
        indices.insert(t.lit[v]);
    EXPECT_EQ(indices.size(), 28u);
    EXPECT_EQ(*indices.begin(), 0);
    EXPECT_EQ(*indices.rbegin(), 27);
    EXPECT_EQ(ShaderManager_Count(), 28);
    EXPECT_EQ(Log().find("Error compiling shader"), std::string::npos) << Log();
    EXPECT_EQ(Log().find("Error linking program"), std::string::npos) << Log();

    // Each program found what it uses of the shader interface.
    const GLShader& lit = *ShaderManager_GetByIndex(t.lit[15]);
    EXPECT_GE(lit.inNormal, 0);
    EXPECT_GE(lit.builtinUniforms[SHADER_UNIFORM_LIGHT_DIR], 0);
    EXPECT_GE(lit.builtinUniforms[SHADER_UNIFORM_FOG_START], 0);
    EXPECT_GE(lit.builtinUniforms[SHADER_UNIFORM_ALPHA_REF_VALUE], 0);
    const GLShader& plain = *ShaderManager_GetByIndex(t.textured[0]);
    EXPECT_EQ(plain.builtinUniforms[SHADER_UNIFORM_FOG_START], -1);
    EXPECT_EQ(plain.builtinUniforms[SHADER_UNIFORM_LIGHT_DIR], -1);
    ASSERT_EQ(plain.samplerCount, 1);
    EXPECT_STREQ(plain.samplers[0].name, "tx_BaseTexture");
    EXPECT_GE(ShaderManager_GetByIndex(t.untextured[3])->builtinUniforms[SHADER_UNIFORM_FOG_COLOUR], 0);
    EXPECT_EQ(ShaderManager_GetByIndex(t.untextured[3])->inTextureCoord, -1);
    // The lit variant 6 (alpha test, light class 1) has two light slots in
    // both of its sources.
    const GLShader& six = *ShaderManager_GetByIndex(t.lit[6]);
    for (const char* source : {six.vertexSource, six.fragmentSource})
    {
        EXPECT_NE(strstr(source, "#define MAX_VS_LIGHTS 2\n"), nullptr);
        EXPECT_NE(strstr(source, "#define USE_ALPHATEST\n"), nullptr);
        EXPECT_EQ(strstr(source, "#define USE_FOG\n"), nullptr);
        EXPECT_EQ(strncmp(source, "#version 120\n", 13), 0);
    }
}

TEST_F(ShaderPrograms, AGameShadersUniformsSamplersAndAttributesAreFoundByName)
{
    GameShaderRecord* s = Load(kGameVertex, kGameFragment, {"in_Position", "in_Colour", "in_TextureCoord"});
    ASSERT_GE(s->programIndex, 28) << Log();
    EXPECT_EQ(s->errorText, nullptr);
    const GLShader& p = Program(s);
    // tx_BaseTexture takes stage 0; the other 2D samplers the next stages;
    // the cube sampler is neither a sampler entry nor a uniform.
    EXPECT_EQ(s->baseTextureStage, 0);
    ASSERT_EQ(p.samplerCount, 3);
    EXPECT_EQ(ShaderManager_GetSamplerIndex(s, "tx_BaseTexture"), 0);
    const std::set<int32_t> others = {ShaderManager_GetSamplerIndex(s, "s_a"),
                                      ShaderManager_GetSamplerIndex(s, "s_b")};
    EXPECT_EQ(others, (std::set<int32_t>{1, 2}));
    EXPECT_EQ(ShaderManager_GetSamplerIndex(s, "s_cube"), -1);
    EXPECT_EQ(ShaderManager_GetUniformHandle(s, "s_cube"), -1);
    for (int32_t stage = 0; stage < 3; ++stage)
    {
        GLint unit = -1;
        g_GL.GetUniformiv(GLuint(p.program), p.samplers[stage].location, &unit);
        EXPECT_EQ(unit, stage) << p.samplers[stage].name;
    }
    // The standard handles index the uniform table.
    for (int32_t handle : {s->matricesHandle, s->ambientColourHandle, s->lightsDirectionHandle,
                           s->lightsPosRangeHandle, s->lightsColourHandle, s->lightingEnabledHandle})
    {
        ASSERT_GE(handle, 0);
        ASSERT_LT(handle, p.uniformCount);
    }
    EXPECT_STREQ(p.uniforms[s->matricesHandle].name, "tx_Matrices[0]");
    EXPECT_EQ(p.uniforms[s->matricesHandle].arraySize, 5);
    EXPECT_EQ(p.uniforms[s->matricesHandle].columns, 4);
    // An array by its bare name or with [0]; a name the linker removed.
    EXPECT_EQ(ShaderManager_GetUniformHandle(s, "u_list"), ShaderManager_GetUniformHandle(s, "u_list[0]"));
    EXPECT_GE(ShaderManager_GetUniformHandle(s, "u_list"), 0);
    EXPECT_EQ(ShaderManager_GetUniformHandle(s, "u_unused"), -1);
    EXPECT_EQ(ShaderManager_GetUniformHandle(s, "no_such"), -1);
    // The declared attributes by usage: position 1, colour 2, texture 4.
    ASSERT_EQ(p.userAttributeCount, 3);
    EXPECT_EQ(std::vector<int32_t>(p.userAttributeUsages, p.userAttributeUsages + 3),
              (std::vector<int32_t>{1, 2, 4}));
    for (int32_t a = 0; a < 3; ++a)
        EXPECT_GE(p.userAttributeLocations[a], 0);
    EXPECT_EQ(p.userAttributeLocations[0], p.inPosition);
    EXPECT_EQ(p.userAttributeLocations[1], p.inColour);

    // Selected, it draws, and every matrix change reaches its tx_Matrices.
    // (The cube sampler gets no stage of its own: it is put on stage 7 here,
    // as GL draws nothing with two kinds of sampler on one stage.)
    ShaderManager_UseProgram(p.program);
    g_GL.Uniform1i(g_GL.GetUniformLocation(GLuint(p.program), "s_cube"), 7);
    ShaderManager_SelectForShader(s);
    GR_SetViewArea(0, 0, float(kWidth), float(kHeight), 0);
    EXPECT_EQ(Floats(s, "tx_Matrices[4]", 16), std::vector<float>(Graphics_MatrixArray() + 64,
                                                                   Graphics_MatrixArray() + 80));
    const double tint[4] = {0.0, 1.0, 0.0, 1.0};
    EXPECT_TRUE(ShaderManager_SetUniformF(ShaderManager_GetUniformHandle(s, "u_tint"), 4, tint));
    Graphics_Clear(0xFF000000u, 0, 3, 1.0f);
    auto* v = static_cast<VertexTextured*>(
        Graphics_AllocVertices(PRIMITIVE_TRIANGLE_LIST, g_GraphicsState.whiteTexture, LAYOUT_TEXTURED, 3));
    ASSERT_NE(v, nullptr);
    v[0] = {0, 0, 0xFFFFFFFFu, 0, 0, 0};
    v[1] = {1, 0, 0xFFFFFFFFu, 80, 0, 0};
    v[2] = {0, 1, 0xFFFFFFFFu, 0, 60, 0};
    Graphics_FlushBatch();
    EXPECT_EQ(GR_GetPixel(5, 5), 0xFF00FF00u);
    EXPECT_EQ(GR_GetPixel(100, 100), 0xFF000000u);
}

TEST_F(ShaderPrograms, AFailedStageLeavesItsErrorTextAndTheFragmentFlag)
{
    constexpr char kBroken[] = "#version 120\nvoid main() { gl_FragColor = undeclared_thing; }\n";
    GameShaderRecord* fragment = Load(kGameVertex, kBroken);
    EXPECT_EQ(fragment->programIndex, -1);
    EXPECT_EQ(fragment->fragmentFailed, 1);
    ASSERT_NE(fragment->errorText, nullptr);
    EXPECT_NE(std::string(fragment->errorText).find("undeclared_thing"), std::string::npos)
        << fragment->errorText;
    EXPECT_NE(Log().find("Error compiling shader:\n"), std::string::npos);
    EXPECT_NE(Log().find(std::string("Copying error ") + fragment->errorText), std::string::npos);
    EXPECT_NE(Log().find(std::string("\n") + kBroken), std::string::npos);

    // A vertex stage that fails: the flag is false and the fragment source
    // is never compiled.
    constexpr char kBrokenVertex[] = "#version 120\nvoid main() { gl_Position = nowhere; }\n";
    GameShaderRecord* vertex = Load(kBrokenVertex, kGameFragment);
    EXPECT_EQ(vertex->programIndex, -1);
    EXPECT_EQ(vertex->fragmentFailed, 0);
    ASSERT_NE(vertex->errorText, nullptr);
    EXPECT_NE(std::string(vertex->errorText).find("nowhere"), std::string::npos);

    // Both stages compile, the link fails: the link log, flag false.
    constexpr char kReadsMissingVarying[] =
        "#version 120\nvarying vec4 v_never_written;\nvoid main() { gl_FragColor = v_never_written; }\n";
    constexpr char kNoVarying[] = "#version 120\nattribute vec3 in_Position;\n"
                                  "void main() { gl_Position = vec4(in_Position, 1.0); }\n";
    GameShaderRecord* link = Load(kNoVarying, kReadsMissingVarying);
    EXPECT_EQ(link->programIndex, -1);
    EXPECT_EQ(link->fragmentFailed, 0);
    ASSERT_NE(link->errorText, nullptr);
    EXPECT_NE(Log().find("Error linking program:\n"), std::string::npos);
    // A missing source makes no program and no error text.
    GameShaderRecord* empty = Load(kGameVertex, "");
    EXPECT_EQ(empty->programIndex, -1);
    EXPECT_EQ(empty->errorText, nullptr);
    // No failure added a record.
    EXPECT_EQ(ShaderManager_Count(), 28);
}

TEST_F(ShaderPrograms, UniformSettersPadShortVectorsAndNeverReadPastTheirValues)
{
    GameShaderRecord* s = Load(kGameVertex, kGameFragment);
    ASSERT_GE(s->programIndex, 0) << Log();
    const int32_t tint = ShaderManager_GetUniformHandle(s, "u_tint");
    const int32_t list = ShaderManager_GetUniformHandle(s, "u_list");
    const int32_t mats = ShaderManager_GetUniformHandle(s, "u_mats");
    const int32_t pair = ShaderManager_GetUniformHandle(s, "u_pair");
    const double four[4] = {0.25, 0.5, 0.75, 1.0};
    // Without a current game shader nothing is set.
    EXPECT_FALSE(ShaderManager_SetUniformF(tint, 4, four));
    ShaderManager_SelectForShader(s);
    Graphics_FlushBatch();
    EXPECT_TRUE(ShaderManager_SetUniformF(tint, 4, four));
    EXPECT_EQ(Floats(s, "u_tint", 4), (std::vector<float>{0.25f, 0.5f, 0.75f, 1.0f}));
    // One value on a vec4: the other components become 0 (a one-component
    // upload would not match the uniform and GL would refuse it).
    EXPECT_TRUE(ShaderManager_SetUniformF(tint, 1, four));
    EXPECT_EQ(Floats(s, "u_tint", 4), (std::vector<float>{0.25f, 0.0f, 0.0f, 0.0f}));
    // More values than components: the first ones.
    EXPECT_TRUE(ShaderManager_SetUniformF(pair, 4, four));
    EXPECT_EQ(Floats(s, "u_pair", 2), (std::vector<float>{0.25f, 0.5f}));
    // Bad handles.
    EXPECT_FALSE(ShaderManager_SetUniformF(-1, 4, four));
    EXPECT_FALSE(ShaderManager_SetUniformF(999, 4, four));

    // Six floats on a vec4[2]: two vectors, the second completed with zeros
    // without reading a seventh value.
    const float six[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_TRUE(ShaderManager_SetUniformFArray(list, 6, six));
    EXPECT_EQ(Floats(s, "u_list[0]", 4), (std::vector<float>{1, 2, 3, 4}));
    EXPECT_EQ(Floats(s, "u_list[1]", 4), (std::vector<float>{5, 6, 0, 0}));
    const float nine[9] = {};
    EXPECT_NE(CaughtError(ShaderManager_SetUniformFArray, list, 9, nine)
                  .find("shader_set_uniform_f_array: Array too large for shader"),
              std::string::npos);
    EXPECT_EQ(Floats(s, "u_list[0]", 4), (std::vector<float>{1, 2, 3, 4}));

    // 32 integers on a mat4[2]: two matrices of converted values; 20 make
    // one whole matrix and the rest is dropped.
    std::vector<int32_t> ints(32);
    for (int32_t i = 0; i < 32; ++i)
        ints[size_t(i)] = i;
    EXPECT_TRUE(ShaderManager_SetUniformIArray(mats, 32, ints.data()));
    EXPECT_EQ(Floats(s, "u_mats[1]", 16)[15], 31.0f);
    for (int32_t& i : ints)
        i = -i;
    EXPECT_TRUE(ShaderManager_SetUniformIArray(mats, 20, ints.data()));
    EXPECT_EQ(Floats(s, "u_mats[0]", 16)[15], -15.0f);
    EXPECT_EQ(Floats(s, "u_mats[1]", 16)[15], 31.0f);
    // Matrices only into a mat4.
    const float m[16] = {};
    EXPECT_TRUE(ShaderManager_SetUniformMatrix(mats, 1, m));
    EXPECT_FALSE(ShaderManager_SetUniformMatrix(pair, 1, m));
}

TEST_F(ShaderPrograms, ASelectionIsAppliedByTheNextFlushAndUndoneWithoutCost)
{
    GameShaderRecord* s = Load(kGameVertex, kGameFragment);
    ASSERT_GE(s->programIndex, 0);
    ShaderManager_SelectPending(s->programIndex);
    EXPECT_TRUE(ShaderManager_IsChangePending());
    ShaderManager_SelectPending(-1);
    EXPECT_FALSE(ShaderManager_IsChangePending());
    ShaderManager_SelectPending(s->programIndex);
    ShaderManager_SelectPending(s->programIndex);
    Graphics_FlushBatch();
    EXPECT_EQ(ShaderManager_CurrentIndex(), s->programIndex);
    // A lost context: every program is linked again from its source.
    ShaderManager_DeleteGLObjects();
    EXPECT_EQ(Program(s).program, -1);
    ShaderManager_RecreateAll();
    Graphics_CreateBuiltinShaders();
    EXPECT_GT(Program(s).program, 0);
    EXPECT_EQ(ShaderManager_Count(), 29);
    EXPECT_EQ(ShaderManager_CurrentIndex(), s->programIndex);
    ShaderManager_SelectPending(-1);
    Graphics_FlushBatch();
    EXPECT_EQ(ShaderManager_CurrentIndex(), -1);
}

TEST_F(ShaderPrograms, ShaderFilesGetTheBuiltinHeadersAndPreludes)
{
    // The working directory holds the bundle ("assets/").
    TestFileArea::WriteFile("assets/tint.vsh", "attribute vec3 in_Position;\n"
                                               "void main() { gl_Position = tx_Matrices[MATRIX_WORLD_VIEW_PROJECTION]"
                                               " * vec4(in_Position, 1.0); }\n");
    TestFileArea::WriteFile("assets/tint.fsh", "void main() { vec4 c = vec4(1.0, 0.0, 0.0, 1.0);\n"
                                               "DoAlphaTest(c); gl_FragColor = c; }\n");
    const int32_t index = ShaderManager_CreateFromFiles("tint.vsh", "tint.fsh");
    ASSERT_GE(index, 28) << Log();
    const GLShader& p = *ShaderManager_GetByIndex(index);
    EXPECT_EQ(strncmp(p.vertexSource, "#version 120\n#define LOWPREC \n#define MATRIX_VIEW 0\n", 49), 0);
    EXPECT_NE(strstr(p.fragmentSource, "uniform sampler2D tx_BaseTexture;"), nullptr);
    EXPECT_NE(strstr(p.fragmentSource, "DoAlphaTest(c); gl_FragColor = c;"), nullptr);
    EXPECT_EQ(ShaderManager_CreateFromFiles("tint.vsh", "missing.fsh"), -1);
    EXPECT_EQ(ShaderManager_Count(), 29);
}
