// Game shaders on a real window (Xvfb, Mesa's software OpenGL): the SHDR
// chunk read and compiled, shader_set and shader_reset, uniforms and a
// sampler stage, checked by pixels; failed shaders, damaged entries and the
// builtins' errors.
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_VMGameData.h"
#include "Files/Function/Function_Shader.h"
#include "Files/Function/Function_TestSupport.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_TestSupport.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_Vertex.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_VertexBatchM.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/Runner/Runner_GameFile.h"
#include "Files/Shader/Shader_Main.h"
#include "gamebuilder/Source.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using fntest::Value;

namespace
{

// Pixels are packed with alpha in the top byte and red in the lowest, so red is 0xFF0000FF and
// blue 0xFFFF0000. Adding red and green therefore gives 0xFF00FFFF.
constexpr uint32_t kBlack = 0xFF000000;
constexpr uint32_t kRed = 0xFF0000FF;
constexpr uint32_t kGreen = 0xFF00FF00;
constexpr uint32_t kBlue = 0xFFFF0000;

// The order of entries fixes the indexes the tests use: sh_tint 0, sh_broken 1, sh_sample 2,
// sh_empty 3. Neither sh_tint nor sh_sample reads the vertex colour, so a strip keeping its own
// colour was not drawn by them. sh_sample reads both textures at their centre, so it needs no
// texture coordinates.
const char* kShaders = R"(
bytecode 17
major_version 2
shader sh_tint
    attribute in_Position
    attribute in_Colour
    vertex "attribute vec3 in_Position;"
    vertex "attribute vec4 in_Colour;"
    vertex "uniform mat4 tx_Matrices[5];"
    vertex "void main() { gl_Position = tx_Matrices[4] * vec4(in_Position, 1.0); }"
    fragment "uniform vec4 u_tint;"
    fragment "void main() { gl_FragColor = u_tint; }"
end
shader -
shader sh_broken
    vertex "void main() { gl_Position = vec4(0.0); }"
    fragment "void main() { this is not glsl }"
end
shader sh_sample
    attribute in_Position
    vertex "attribute vec3 in_Position;"
    vertex "uniform mat4 tx_Matrices[5];"
    vertex "void main() { gl_Position = tx_Matrices[4] * vec4(in_Position, 1.0); }"
    fragment "uniform sampler2D tx_BaseTexture;"
    fragment "uniform sampler2D u_extra;"
    fragment "uniform vec2 u_pair;"
    fragment "void main() {"
    fragment "    vec4 base = texture2D(tx_BaseTexture, vec2(0.5, 0.5));"
    fragment "    gl_FragColor = texture2D(u_extra, vec2(0.5, 0.5)) * base + vec4(u_pair, 0.0, 0.0);"
    fragment "}"
end
shader sh_empty
end
)";

// The SHDR chunk of a built image read with the image as the game data.
class ShaderPixels : public WindowGraphics
{
protected:
    // Builds the image, makes it the current game file and only then loads the chunk, because the
    // offsets inside the chunk count from the start of the file and are checked against its size.
    void SetUp() override
    {
        WindowGraphics::SetUp();
        m_saved = g_GameFile;
        m_image = gamebuilder::BuildFromSource(kShaders);
        g_GameFile.base = m_image.data();
        g_GameFile.size = uint32_t(m_image.size());
        int index = 0;
        // Registers the builtins only when shader_set is not found, so a later test in the same
        // process does not register them twice.
        if (!FindFunctionIndex("shader_set", &index))
            InitShaderFunctions();
        GameFileChunk chunk;
        GameFileChunkWalker walker(m_image.data(), uint32_t(m_image.size()));
        while (walker.Next(&chunk))
        {
            // The name is compared as four bytes, without relying on a terminator. With no SHDR
            // chunk, m_loaded stays false and the ASSERT_TRUE opening each test stops it.
            if (memcmp(chunk.name, "SHDR", 4) == 0)
                m_loaded = SHDR_Load(chunk.payload, chunk.length);
        }
        // Viewport and view area both cover the window from 0, 0, so the coordinates given to
        // StripRect are the same pixels that GR_GetPixel reads.
        GR_SetViewport(0, 0, kWidth, kHeight);
        GR_SetViewArea(0, 0, kWidth, kHeight, 0);
        Graphics_Clear(kBlack, 0, 3, 1.0f);
    }
    void TearDown() override
    {
        // Undoes SetUp in reverse: the shaders go while the window and the image still exist, then
        // the old game file comes back, then the window closes.
        Shader_FreeAll();
        g_GameFile = m_saved;
        WindowGraphics::TearDown();
    }

    static void StripRect(float x1, float y1, float x2, float y2, uint32_t colour)
    {
        // The vertices go straight into the batch's own storage and reach the window only at a
        // flush, so pixels are read after Graphics_FlushBatch. The order top left, top right,
        // bottom left, bottom right makes the strip's two triangles fill the rectangle.
        auto* v = static_cast<VertexPositionColour*>(
            Graphics_AllocVertices(PRIMITIVE_TRIANGLE_STRIP, nullptr, LAYOUT_POSITION_COLOUR, 4));
        v[0] = {x1, y1, 0, colour};
        v[1] = {x2, y1, 0, colour};
        v[2] = {x1, y2, 0, colour};
        v[3] = {x2, y2, 0, colour};
    }

    GameFileState m_saved;
    // g_GameFile.base points into this vector, so it must not be resized or released before
    // TearDown has restored the saved state.
    std::vector<uint8_t> m_image;
    bool m_loaded = false;
};

TEST_F(ShaderPixels, ShadersFromTheChunkDrawWithTheirUniformsUntilReset)
{
    ASSERT_TRUE(m_loaded);
    // The empty entry takes no index: four records.
    ASSERT_EQ(Shader_Count(), 4);
    EXPECT_EQ(Shader_Find("sh_sample"), 2);
    EXPECT_EQ(Shader_Find("SH_SAMPLE"), -1);
    EXPECT_EQ(fntest::Call("shader_is_compiled", {0}).Real(), 1.0);
    EXPECT_EQ(fntest::Call("shader_is_compiled", {1}).Real(), 0.0);
    // A shader that fails to compile keeps its index and its error text, which is why sh_sample
    // after it is still 2.
    EXPECT_NE(Shader_Get(1)->m_record.errorText, nullptr);
    // No sources: "Invalid shader", and the log line naming it.
    EXPECT_STREQ(Shader_Get(3)->m_record.errorText, "Invalid shader");
    EXPECT_NE(Log().find("Invalid shader (is it marked as incompatible type for this target?) \"sh_empty\":\n"),
              std::string::npos);

    const Value tint = fntest::Call("shader_get_uniform", {0, "u_tint"});
    ASSERT_GE(tint.Real(), 0.0);
    EXPECT_EQ(fntest::Call("shader_get_uniform", {0, "u_missing"}).Real(), -1.0);
    fntest::Call("shader_set", {0});
    EXPECT_EQ(fntest::Call("shader_current").Real(), 0.0);
    // The uniform is green while the strip's vertices are red, so a green pixel proves that the
    // shader and its uniform were used.
    fntest::Call("shader_set_uniform_f", {tint, 0, 1, 0, 1});
    StripRect(10, 10, 50, 40, kRed);
    // No explicit flush comes between the strip and the reset. The first strip must still come out
    // green and the second red, so a change of shader may not reach back to vertices already
    // queued.
    fntest::Call("shader_reset");
    EXPECT_EQ(fntest::Call("shader_current").Real(), -1.0);
    StripRect(60, 10, 100, 40, kRed);
    Graphics_FlushBatch();
    EXPECT_EQ(GR_GetPixel(20, 20), kGreen);
    EXPECT_EQ(GR_GetPixel(70, 20), kRed);
    EXPECT_EQ(GR_GetPixel(5, 5), kBlack);

    // A vec4 set from an array of three takes 0 for the fourth component:
    // alpha 0 leaves the black behind.
    fntest::Call("shader_set", {0});
    RValue array;
    RValue_SetUndefined(&array);
    RValue_CreateRealArray(&array, 3, 0.0, 0.0, 1.0);
    Value values;
    // The array is handed on by RValue_Copy, since the local value is freed before the builtin
    // reads it.
    RValue_Copy(&values.Raw(), &array);
    RValue_Free(&array);
    fntest::Call("shader_set_uniform_f_array", {tint, values});
    StripRect(10, 50, 50, 80, kRed);
    Graphics_FlushBatch();
    // The uniform is (0, 0, 1, 0). Had the missing component become 1, this pixel would be blue;
    // had the shader not been used, it would be red.
    EXPECT_EQ(GR_GetPixel(20, 60), kBlack);
    fntest::Call("shader_reset");

    // A second texture stage read through the shader's sampler, plus a
    // vec2 uniform: red from the texture, green from the uniform.
    std::vector<uint32_t> red(4 * 4, kRed);
    const int32_t texture = GR_Texture_CreateFromRGBA(4, 4, red.data(), int32_t(red.size() * 4));
    ASSERT_GE(texture, 0);
    const Value stage = fntest::Call("shader_get_sampler_index", {2, "u_extra"});
    // Stage 0 is left to tx_BaseTexture, so the extra sampler must be given 1 or higher.
    ASSERT_GE(stage.Real(), 1.0);
    fntest::Call("shader_set", {2});
    fntest::Call("texture_set_stage", {stage, texture});
    fntest::Call("shader_set_uniform_f", {fntest::Call("shader_get_uniform", {2, "u_pair"}), 0, 1});
    // The strip has no texture of its own, and the expected sum needs the base sample to act as
    // white: red (1, 0, 0, 1) times white plus (0, 1, 0, 0) is (1, 1, 0, 1).
    StripRect(110, 50, 150, 80, kBlue);
    fntest::Call("shader_reset");
    Graphics_FlushBatch();
    EXPECT_EQ(GR_GetPixel(120, 60), 0xFF00FFFFu); // red + green
    // Compared with the width of the GL texture rather than the 4 pixels asked for. A texture id
    // of -1 yields 1.0 instead of an error.
    EXPECT_EQ(fntest::Call("texture_get_texel_width", {texture}).Real(),
              1.0 / double(GR_Texture_GetGLTexture(texture)->width));
    EXPECT_EQ(fntest::Call("texture_get_texel_width", {-1}).Real(), 1.0);

    // A failed shader selected draws with the built-in programs.
    fntest::Call("shader_set", {1});
    // The failed shader still counts as the current one; only the drawing falls back, so the strip
    // shows its blue vertex colour.
    EXPECT_EQ(fntest::Call("shader_current").Real(), 1.0);
    StripRect(110, 10, 150, 40, kBlue);
    fntest::Call("shader_reset");
    Graphics_FlushBatch();
    EXPECT_EQ(GR_GetPixel(120, 20), kBlue);
}

TEST_F(ShaderPixels, SelectionRulesAndTheBuiltinsErrors)
{
    ASSERT_TRUE(m_loaded);
    // Requesting the current shader again after another request leaves
    // nothing pending.
    Shader_Set(0);
    EXPECT_EQ(Shader_Current(), Shader_Get(0));
    Shader_SetGameShader(Shader_Get(2));
    EXPECT_TRUE(Shader_IsPending());
    Shader_SetGameShader(Shader_Get(0));
    EXPECT_FALSE(Shader_IsPending());
    Shader_Reset();
    EXPECT_EQ(Shader_Current(), nullptr);

    // Four shaders are loaded, so 4 is the first index past the end.
    EXPECT_EQ(fntest::CallError("shader_set", {4}), "Illegal shader handle");
    EXPECT_EQ(fntest::CallError("shader_get_name", {4}), "Illegal shader index 4");
    EXPECT_EQ(fntest::Call("shader_get_name", {2}).Text(), "sh_sample");
    EXPECT_EQ(fntest::CallError("shader_is_compiled", {-2}), "Illegal shader handle");
    EXPECT_EQ(fntest::CallError("shader_get_uniform", {9, "x"}), "Illegal shader handle");
    EXPECT_EQ(fntest::CallError("shader_set_uniform_f_array", {0, 5}), "Illegal argument type");
    RValue empty;
    RValue_SetUndefined(&empty);
    // An empty array passes the type check that the number 5 failed above, and is then refused for
    // its count.
    RValue_CreateRealArray(&empty, 0);
    Value none;
    RValue_Copy(&none.Raw(), &empty);
    RValue_Free(&empty);
    EXPECT_EQ(fntest::CallError("shader_set_uniform_i_array", {0, none}), "Illegal array count");
    RValue fifteen;
    RValue_SetUndefined(&fifteen);
    RValue_CreateRealArray(&fifteen, 0);
    // One value short of the 16 that a 4 by 4 matrix takes.
    for (int i = 0; i < 15; ++i)
    {
        RValue v;
        RValue_SetReal(&v, 1.0);
        RValue_ArrayAppend(&fifteen, &v);
    }
    Value matrices;
    RValue_Copy(&matrices.Raw(), &fifteen);
    RValue_Free(&fifteen);
    EXPECT_EQ(fntest::CallError("shader_set_uniform_matrix_array", {0, matrices}), "Illegal array count");
    EXPECT_EQ(fntest::Call("shaders_are_supported").Real(), 1.0);
    // Unlike -2 or 4, -1 is a legal handle meaning no shader, so no error text comes back.
    EXPECT_EQ(fntest::CallError("shader_set", {-1}), "");
}

// Damaged entries stop the load with an error naming the chunk.
TEST(ShaderChunk, EveryOffsetAndCountIsCheckedAgainstTheFile)
{
    std::vector<uint8_t> image = gamebuilder::BuildFromSource(R"(
bytecode 17
shader sh_a extended=2
    attribute in_Position
    vertex "void main() {}"
    fragment "void main() {}"
end
)");
    GameFileChunk chunk{};
    GameFileChunkWalker walker(image.data(), uint32_t(image.size()));
    uint32_t payload = 0, length = 0;
    while (walker.Next(&chunk))
    {
        if (memcmp(chunk.name, "SHDR", 4) == 0)
        {
            // Skips the chunk's 8-byte header. The place is kept as an offset, not a pointer,
            // because each case below damages its own copy of the image.
            payload = chunk.offset + 8;
            length = chunk.length;
        }
    }
    ASSERT_NE(payload, 0u);
    uint32_t entry = 0;
    // The payload opens with the entry count, followed by a table of 4-byte file offsets; this
    // reads the first of them.
    memcpy(&entry, image.data() + payload + 4, 4);
    const uint32_t size = uint32_t(image.size());
    struct Case
    {
        const char* what;
        uint32_t at, value;
    };
    // Each case overwrites one 32-bit field. Some values lie past the end, while size - 4 lies
    // inside the file but leaves no room for an entry. The huge counts catch overflow: 0x40000000
    // entries of 4 bytes make 2^32, which wraps to 0 in 32 bits, and 0xFFFFFFFF is -1 when signed.
    const Case cases[] = {
        {"entry count", payload, 0x40000000},
        {"entry offset", payload + 4, size - 4},
        {"name", entry, size + 5},
        {"source", entry + 8 + 4 * 2, size + 5},
        {"attribute count", entry + 0x28, 0x20000000},
        {"negative attribute count", entry + 0x28, 0xFFFFFFFF},
        {"attribute name", entry + 0x2C, size},
        {"blob", entry + 0x2C + 4 + 4, size - 2},
    };
    const GameFileState saved = g_GameFile;
    for (const Case& c : cases)
    {
        std::vector<uint8_t> damaged = image;
        memcpy(damaged.data() + c.at, &c.value, 4);
        // An offset of size - 2 is still inside the file, so the size after it is made large too
        // and the blob's end falls outside.
        if (std::string(c.what) == "blob")
            memcpy(damaged.data() + c.at + 4, &c.value, 4); // and a size
        // The limits must describe the damaged copy, since the reader checks offsets against
        // g_GameFile.
        g_GameFile.base = damaged.data();
        g_GameFile.size = size;
        std::string error;
        try
        {
            SHDR_Read(damaged.data() + payload, length, false);
        }
        catch (const ZrTXSException& e)
        {
            error = e.Message();
        }
        // When nothing is thrown the text stays empty, so the search fails and c.what names the
        // case.
        EXPECT_NE(error.find("SHDR"), std::string::npos) << c.what;
        // Drops whatever was read before the error, so the next case starts with no shaders.
        Shader_FreeAll();
    }
    // The last damaged copy is already gone here, so g_GameFile must not keep pointing at it.
    g_GameFile = saved;
}

} // namespace
