// The OpenGL device on the recording device: the capability probe, frames,
// matrices, the viewport, clears and the pixel transfers.
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"

#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_TestSupport.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_Vertex.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_VertexBatchM.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/Runner/Runner_CommandLine.h"
#include "Platform/MemoryManager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{

using GraphicsDevice = RecordedGraphics;

} // namespace

// Each case gives the recording driver a version string, an extension list, an optional shading
// language version and possibly a texture parameter to refuse, then runs the probe once and
// compares the whole log. Since the log is matched as one string, the order and exact spelling of
// its lines are part of what the test holds fixed.
TEST_F(GraphicsDevice, TheProbeReadsTheDriversStringsAndLogsWhatItFinds)
{
    struct Case
    {
        const char* what;
        std::string version;
        std::string extensions;
        bool hasGlsl;
        // The texture parameter the recording device answers with an error, or 0 for none. It lets
        // an extension be advertised and still fail when used: the "anisotropy refused" case lists
        // the extension but expects no log line and a maximum of 1.
        GLenum rejected;
        std::string log;
        bool anisotropic;
        // Expected to be 2 for the "OpenGL ES 2.0" version string and 1 for the others here,
        // "ES-CM 1.1" included, so the ES prefix alone does not raise it.
        int32_t esLevel;
    };
    // The vendor and GLSL lines follow the version line in every case that has a GLSL version. The
    // last case spells its log out because an error line stands in place of the GLSL one.
    const std::string head = "OpenGL: vendor string Talvexion\nOpenGL GLSL: version string 1.20\n";
    const std::vector<Case> cases = {
        {"desktop GL", "4.5 Mesa", "GL_ARB_foo", true, 0, "OpenGL: version string 4.5 Mesa\n" + head, false,
         1},
        {"ES 2.0", "OpenGL ES 2.0 Mesa", "", true, 0,
         "OpenGL: version string OpenGL ES 2.0 Mesa\n" + head +
             "OpenGL: VBOs supported\nOpenGL: Non-power-of-two textures supported\n",
         false, 2},
        {"ES-CM 1.1", "OpenGL ES-CM 1.1", "", true, 0,
         "OpenGL: version string OpenGL ES-CM 1.1\n" + head + "OpenGL: VBOs supported\n", false, 1},
        {"every extension", "2.1",
         "GL_OES_depth24 GL_OES_packed_depth_stencil GL_OES_stencil8 "
         "GL_EXT_texture_filter_anisotropic GL_OES_texture_npot",
         true, 0,
         "OpenGL: version string 2.1\n" + head +
             "OpenGL: 24bit depth supported\nOpenGL: packed 24bit depth/8bit stencil supported\n"
             "OpenGL: seperate 8bit stencil supported\nAnisotropic filtering supported, max aniso 16\n"
             "OpenGL: Non-power-of-two textures supported (through extension)\n",
         true, 1},
        {"anisotropy refused", "2.1", "GL_EXT_texture_filter_anisotropic", true,
         GL_TEXTURE_MAX_ANISOTROPY_EXT, "OpenGL: version string 2.1\n" + head, false, 1},
        {"no GLSL version", "2.1", "", false, 0,
         "OpenGL: version string 2.1\nOpenGL: vendor string Talvexion\nError finding GLSL version, using 0\n",
         false, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The capabilities own this string, so it is freed before the assignment below overwrites
        // the only pointer to it.
        MemFree(g_GraphicsCaps.shadingLanguageVersion);
        g_GraphicsCaps = GraphicsCapabilities{};
        Gl().version = c.version;
        Gl().extensions = c.extensions;
        Gl().hasShadingLanguageVersion = c.hasGlsl;
        Gl().rejectedTexParameter = c.rejected;
        // The "every extension" case still expects anisotropic filtering with this error queued,
        // so a leftover error must not be mistaken for a refused texture parameter.
        Gl().pendingErrors = {GL_INVALID_VALUE}; // an old error is cleared first
        Gl().Clear();
        ClearLog();
        Graphics_ProbeCapabilities();
        EXPECT_EQ(Log(), c.log);
        EXPECT_EQ(g_GraphicsCaps.anisotropic, c.anisotropic);
        EXPECT_EQ(g_GraphicsCaps.maxAnisotropy, c.anisotropic ? 16 : 1);
        EXPECT_EQ(g_GraphicsCaps.esLevel, c.esLevel);
        EXPECT_EQ(g_GraphicsCaps.maxTextureSize, 4096);
        EXPECT_STREQ(g_GraphicsCaps.shadingLanguageVersion, c.hasGlsl ? "1.20" : "0");
        // The probe's texture does not outlive it.
        EXPECT_EQ(Gl().Count(GL_ENTRY_GenTextures), Gl().Count(GL_ENTRY_DeleteTextures));
    }
}

// Follows the matrices from the setter through the derived products to the uniform upload. Setting
// them only stores them and raises the change count; the upload happens when a batch is drawn and
// is not repeated while nothing has changed.
TEST_F(GraphicsDevice, MatricesCombineCountAndReachTheBuiltinProgramsAtTheirNextDraw)
{
    Matrix4x4 world, view, projection;
    world.SetRotationZ(30);
    view.SetLookAt({1, 2, -10}, {1, 2, 0}, {0, 1, 0});
    projection.SetOrthographic(640, -480, 1, 32000);
    const int32_t before = Graphics_MatrixChangeCount();
    Graphics_SetMatrices(&world, &view, &projection);
    EXPECT_EQ(Graphics_MatrixChangeCount(), before + 3);
    Matrix4x4 expected, out;
    // The products are compared bit for bit, so they must be formed in the same order as the
    // device forms them: world times view first, then that result times projection. Grouping them
    // differently could round differently and fail the memcmp.
    Matrix4x4::Multiply(expected, world, view);
    Graphics_GetMatrix(MATRIX_WORLD_VIEW, out);
    EXPECT_EQ(0, memcmp(expected.m, out.m, 64));
    Matrix4x4::Multiply(expected, expected, projection);
    Graphics_GetMatrix(MATRIX_WORLD_VIEW_PROJECTION, out);
    EXPECT_EQ(0, memcmp(expected.m, out.m, 64));

    // The flush inside makes each call a separate draw. Without it the two calls could share one
    // batch, and a single upload would prove nothing about the second draw.
    auto draw = []
    {
        auto* v = static_cast<VertexPositionColour*>(Graphics_AllocVertices(4, nullptr, 16, 3));
        memset(v, 0, 3 * sizeof *v);
        Graphics_FlushBatch();
    };
    Gl().Clear();
    draw();
    draw();
    // Uploaded once, all five matrices as stored.
    ASSERT_EQ(Gl().Count(GL_ENTRY_UniformMatrix4fv), 1u);
    // The count asserted above guarantees that the loop finds exactly one upload, so the pointer
    // is not null when it is read below.
    const GLRecordedCall* upload = nullptr;
    for (const GLRecordedCall& call : Gl().Calls())
    {
        if (call.entry == GL_ENTRY_UniformMatrix4fv)
            upload = &call;
    }
    EXPECT_EQ(upload->Int(1), 5);
    EXPECT_EQ(upload->Int(2), 0); // not transposed
    // Five matrices of 16 floats each make 80.
    ASSERT_EQ(upload->values.size(), 80u);
    EXPECT_EQ(0, memcmp(upload->values.data(), Graphics_MatrixArray(), 80 * sizeof(float)));

    // Kinds other than view, projection and world, and any matrix while
    // graphics are down, change nothing.
    Graphics_SetMatrix(MATRIX_WORLD_VIEW, world);
    EXPECT_EQ(Graphics_MatrixChangeCount(), before + 3);
    Graphics_ResetDeviceState();
    Gl().Clear();
    // The view matrix is passed as the world matrix because it is not the identity: if the call
    // stored it after the reset, the comparison below would show it.
    Graphics_SetMatrix(MATRIX_WORLD, view);
    Graphics_GetMatrix(MATRIX_WORLD, out);
    Matrix4x4 identity;
    identity.SetIdentity();
    EXPECT_EQ(0, memcmp(identity.m, out.m, 64));
    EXPECT_EQ(Gl().TotalCount(), 0u);
}

// The top-down y is turned round against the 480-row target: 480 - 20 - 50 = 410. The scissor gets
// the same rectangle, so drawing is clipped to the viewport.
TEST_F(GraphicsDevice, TheViewportAndScissorAreSetTogetherInGLsBottomUpY)
{
    Graphics_SetViewport(10, 20, 100, 50);
    EXPECT_EQ(Gl().Texts({GL_ENTRY_Viewport, GL_ENTRY_Scissor}),
              (std::vector<std::string>{"glViewport(10, 410, 100, 50)", "glScissor(10, 410, 100, 50)"}));
    // A surface is drawn with y as it is.
    Gl().Clear();
    g_GraphicsState.yFlip = -1;
    Graphics_SetViewport(10, 20, 100, 50);
    EXPECT_EQ(Gl().Texts({GL_ENTRY_Viewport}), (std::vector<std::string>{"glViewport(10, 20, 100, 50)"}));
}

TEST_F(GraphicsDevice, AClearCoversTheWholeTargetOnlyWhenTheViewportDoesWidthForWidth)
{
    Graphics_SetTargetSize(800, 600);
    struct Case
    {
        int32_t viewport[4];
        bool whole;
    };
    // The near misses each break one condition: swapped sizes have the same area as the target,
    // 599 is one row short, and the last has the full size but starts one column in.
    const Case cases[] = {
        {{0, 0, 800, 600}, true},
        {{0, 0, 600, 800}, false}, // the sizes swapped: only the viewport
        {{0, 0, 800, 599}, false},
        {{1, 0, 800, 600}, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.viewport[2]);
        Graphics_SetViewport(c.viewport[0], c.viewport[1], c.viewport[2], c.viewport[3]);
        // The clear only requests its blend and stencil states back. Flushing here, before the
        // recording is emptied, puts them on the device, so each round starts from the same state
        // and records the same enables and disables.
        g_RenderStateManager.Flush();
        Gl().Clear();
        Graphics_Clear(0x80FF4000, 5, 3, 0.5f);
        // Blending off and the stencil test on for the clear, then the clear,
        // unclipped only over the whole target.
        std::vector<std::string> expected = {"glDisable(3042)", "glEnable(2960)", "glClear(17664)"};
        if (c.whole)
            expected = {"glDisable(3042)", "glEnable(2960)", "glDisable(3089)", "glClear(17664)",
                        "glEnable(3089)"};
        EXPECT_EQ(Gl().Texts({GL_ENTRY_Clear, GL_ENTRY_Disable, GL_ENTRY_Enable}), expected);
        // The colour's lowest byte is red: 0x80FF4000 gives red 0, green 64/255 = 0.25098, blue 1
        // and alpha 128/255 = 0.501961. The depth value sent is 1, whatever the 0.5 passed in.
        EXPECT_EQ(Gl().Texts({GL_ENTRY_ClearColor, GL_ENTRY_ClearDepth, GL_ENTRY_ClearStencil}),
                  (std::vector<std::string>{"glClearColor(0, 0.25098, 1, 0.501961)", "glClearDepth(1)",
                                            "glClearStencil(5)"}));
        // The states the clear used are requested back as they were.
        EXPECT_EQ(g_RenderStateManager.GetRenderState(RS_ALPHABLENDENABLE), 1u);
        EXPECT_EQ(g_RenderStateManager.GetRenderState(RS_STENCILENABLE), 0u);
    }
    // Colour only; no flags: nothing.
    g_RenderStateManager.Flush();
    Gl().Clear();
    // Flag 1 gives the colour bit alone, 16384. Flags 3 above gave colour, stencil and depth
    // together: 16384 + 1024 + 256 = 17664.
    Graphics_Clear(0, 0, 1, 1.0f);
    EXPECT_EQ(Gl().Texts({GL_ENTRY_Clear}), (std::vector<std::string>{"glClear(16384)"}));
    Gl().Clear();
    Graphics_Clear(0, 0, 0, 1.0f);
    EXPECT_EQ(Gl().TotalCount(), 0u);
}

TEST_F(GraphicsDevice, WithTheIntelOptionAClearDrawsAQuadInsteadAndPutsTheMatricesBack)
{
    g_bIntelWorkaround = true;
    Matrix4x4 view;
    Graphics_GetMatrix(MATRIX_VIEW, view);
    Gl().Clear();
    Graphics_Clear(0xFF0000FF, 0, 3, 0.25f);
    // Put back before the first assertion that can leave the test, so the global option does not
    // leak into later tests.
    g_bIntelWorkaround = false;
    EXPECT_EQ(Gl().Count(GL_ENTRY_Clear), 0u);
    ASSERT_EQ(Gl().Draws().size(), 1u);
    const GLRecordedDraw& quad = Gl().Draws()[0];
    EXPECT_EQ(quad.mode, GLenum(GL_TRIANGLE_STRIP));
    EXPECT_EQ(quad.count, 4);
    // With identity matrices the corners are already in clip space, so -1 and 1 are the edges of
    // the viewport. The depth argument arrives as the vertex z.
    EXPECT_EQ(quad.Floats(GLRecorder::kPositionLocation, 1), (std::vector<float>{-1, 1, 0.25f}));
    EXPECT_EQ(quad.Word(GLRecorder::kColourLocation, 3), 0xFF0000FFu);
    // Drawn with identity matrices, which were uploaded for it.
    const GLRecordedCall* upload = nullptr;
    for (const GLRecordedCall& call : Gl().Calls())
    {
        if (call.entry == GL_ENTRY_UniformMatrix4fv)
            upload = &call;
    }
    ASSERT_NE(upload, nullptr);
    Matrix4x4 identity;
    identity.SetIdentity();
    // Each matrix takes 16 floats in the uploaded array, so its index times 16 is where it starts.
    // The loop kept the last upload, and that is the one compared.
    EXPECT_EQ(0, memcmp(upload->values.data() + 16 * MATRIX_WORLD_VIEW_PROJECTION, identity.m, 64));
    Matrix4x4 after;
    Graphics_GetMatrix(MATRIX_VIEW, after);
    EXPECT_EQ(0, memcmp(view.m, after.m, 64));
    EXPECT_EQ(g_RenderStateManager.GetRenderState(RS_ZWRITEENABLE), 1u);
    EXPECT_EQ(g_RenderStateManager.GetRenderState(RS_ALPHABLENDENABLE), 1u);
}

TEST_F(GraphicsDevice, ScreenReadsTakeTheRectangleFromTheTopOfTheWindow)
{
    const int32_t w = 3, h = 2;
    uint8_t* pixels = Graphics_ReadScreenPixels(640, 480, 5, 7, &w, &h);
    // The returned buffer belongs to the caller, who releases it with MemFree.
    ASSERT_NE(pixels, nullptr);
    MemFree(pixels);
    const GLRecordedCall& read = Gl().Calls()[Gl().Calls().size() - 1];
    EXPECT_EQ(read.entry, GL_ENTRY_ReadPixels);
    EXPECT_EQ(read.Int(0), 5);
    // The lower edge of the rectangle counted from the bottom: 480 - 7 - 2 = 471. A single pixel
    // follows the same rule with height 1, so row 2 is read at 477.
    EXPECT_EQ(read.Int(1), 480 - 7 - 2);
    EXPECT_EQ(read.Int(2), 3);
    EXPECT_EQ(read.Int(3), 2);
    const int32_t zero = 0;
    EXPECT_EQ(Graphics_ReadScreenPixels(640, 480, 0, 0, &zero, &h), nullptr);
    EXPECT_EQ(GR_GetPixel(1, 2), 0u);
    EXPECT_EQ(Gl().Calls().back().Int(1), 480 - 2 - 1);
}

// Ten columns from x = -2 cover -2 to 7, and a texture 5 wide keeps 0 to 4. Three rows from y = 2
// cover 2 to 4, and a height of 4 keeps 2 and 3.
TEST_F(GraphicsDevice, TextureWritesAreClippedToTheTextureRowByRow)
{
    std::vector<uint8_t> source(10 * 3 * 4);
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = uint8_t(i);
    std::vector<uint8_t> blank(5 * 4 * 4, 0);
    GLTexture* texture = CreateTextureFromPixels(blank.data(), 5, 4);
    Gl().Clear();
    Graphics_WriteTexturePixels(source.data(), texture, -2, 2, 10, 3);
    const std::vector<GLRecordedCall>& calls = Gl().Calls();
    std::vector<const GLRecordedCall*> writes;
    for (const GLRecordedCall& call : calls)
    {
        if (call.entry == GL_ENTRY_TexSubImage2D)
            writes.push_back(&call);
    }
    // Rows 2 and 3 of the texture (row 4 of the source would fall outside),
    // 5 columns each from source column 2.
    ASSERT_EQ(writes.size(), 2u);
    for (size_t r = 0; r < writes.size(); ++r)
    {
        EXPECT_EQ(writes[r]->Int(2), 0);
        EXPECT_EQ(writes[r]->Int(3), 2 + int64_t(r));
        EXPECT_EQ(writes[r]->Int(4), 5);
        EXPECT_EQ(writes[r]->Int(5), 1);
        // The pixel pointer is the ninth argument of glTexSubImage2D. Source rows stay 10 pixels
        // apart although 5 are written, so the two writes start at bytes (0 + 2) * 4 = 8 and (10 +
        // 2) * 4 = 48.
        EXPECT_EQ(writes[r]->args[8].i,
                  int64_t(reinterpret_cast<uintptr_t>(source.data() + (r * 10 + 2) * 4)));
    }
    // Unclipped: one call; wholly outside: none.
    Gl().Clear();
    Graphics_WriteTexturePixels(source.data(), texture, 1, 1, 2, 2);
    EXPECT_EQ(Gl().Count(GL_ENTRY_TexSubImage2D), 1u);
    Gl().Clear();
    // Column 5 is the first one past a width of 5, so this tests the exact boundary.
    Graphics_WriteTexturePixels(source.data(), texture, 5, 0, 2, 2);
    EXPECT_EQ(Gl().Count(GL_ENTRY_TexSubImage2D), 0u);
    DeleteTexture(texture);
}

TEST_F(GraphicsDevice, TextureReadsComeFromTheImageWhenScaledOrNotInVideoMemory)
{
    std::vector<uint8_t> pixels(4 * 3 * 4);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = uint8_t(i);
    GLTexture* texture = CreateTextureFromPixels(pixels.data(), 4, 3);
    // Resident and unscaled: through a temporary framebuffer.
    Gl().Clear();
    uint8_t* read = Graphics_ReadTexturePixels(texture, 1, 1, 2, 2);
    ASSERT_NE(read, nullptr);
    MemFree(read);
    EXPECT_EQ(Gl().Count(GL_ENTRY_GenFramebuffers), 1u);
    EXPECT_EQ(Gl().Count(GL_ENTRY_DeleteFramebuffers), 1u);
    // The last call binds framebuffer 0 again, so later drawing does not go to the temporary one.
    EXPECT_EQ(Gl().Calls().back().Text(), "glBindFramebuffer(36160, 0)");

    // Not in video memory: cut from the image, and what lies outside it is 0.
    FlushTexture(texture);
    Gl().Clear();
    read = Graphics_ReadTexturePixels(texture, 3, 2, 2, 2);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(Gl().TotalCount(), 0u);
    // Only the first of the four pixels lies inside the 4 by 3 image. Column 3 of row 2 starts at
    // byte (2 * 4 + 3) * 4 = 44, and the source bytes hold their own index.
    const std::vector<uint8_t> expected = {44, 45, 46, 47, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(read, read + 16), expected);
    MemFree(read);
    DeleteTexture(texture);
}

TEST_F(GraphicsDevice, FramesBindTheDefaultTextureAndEndWithTheBatchDrawnAndUnitZeroActive)
{
    Graphics_BeginFrame();
    EXPECT_TRUE(Graphics_InFrame());
    EXPECT_EQ(Gl().Count(GL_ENTRY_BindTexture), 1u);
    Graphics_BeginFrame(); // ignored inside a frame
    EXPECT_EQ(Gl().Count(GL_ENTRY_BindTexture), 1u);
    // This vertex is deliberately left unflushed, so the one draw recorded below can come only
    // from ending the frame.
    auto* v = static_cast<VertexPositionColour*>(Graphics_AllocVertices(1, nullptr, 16, 1));
    *v = {1, 1, 0, 0xFFFFFFFF};
    Gl().Clear();
    Graphics_EndFrame();
    EXPECT_FALSE(Graphics_InFrame());
    EXPECT_EQ(Gl().Draws().size(), 1u);
    // A kind of -1 means that no batch is pending.
    EXPECT_EQ(Graphics_GetBatchInfo().kind, -1);
    EXPECT_EQ(Gl().Calls().back().Text(), "glActiveTexture(" + std::to_string(GL_TEXTURE0) + ")");
    Gl().Clear();
    Graphics_EndFrame(); // ignored outside a frame
    EXPECT_EQ(Gl().TotalCount(), 0u);
}
