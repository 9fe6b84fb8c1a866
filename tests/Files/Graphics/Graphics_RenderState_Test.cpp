// Render and sampler states: the dirty rule, the GPU state stack, the GL
// calls each state becomes (on the recording device), and one GL call per
// real change.
#include "Files/Graphics/Graphics_RenderState.h"

#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_TestSupport.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_StatesM.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_VertexBatchM.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

// Builds the expected text of a call, such as "glDepthMask(0)", to compare with the recorder's.
// Arguments are long long so that an unsigned value like 0xFFFFFFFF prints as 4294967295 and not
// as -1.
std::string Call(const char* name, std::initializer_list<long long> args)
{
    std::string text = std::string(name) + "(";
    bool first = true;
    for (long long a : args)
    {
        text += (first ? "" : ", ") + std::to_string(a);
        first = false;
    }
    return text + ")";
}

// The calls a flush sends, without the bookkeeping of the texture binder.
std::vector<std::string> StateCalls(GLRecorder& gl)
{
    // Calls outside this list are dropped, so an empty result means that no state call was sent,
    // not that GL was left alone. Tests that need the stronger claim use TotalCount.
    return gl.Texts({GL_ENTRY_Enable, GL_ENTRY_Disable, GL_ENTRY_BlendFuncSeparate, GL_ENTRY_DepthFunc,
                     GL_ENTRY_DepthMask, GL_ENTRY_ColorMask, GL_ENTRY_StencilOp, GL_ENTRY_StencilFunc,
                     GL_ENTRY_StencilMask, GL_ENTRY_FrontFace, GL_ENTRY_TexParameteri,
                     GL_ENTRY_TexParameterf});
}

using RenderStates = RecordedGraphics;

} // namespace

TEST(RenderStateManager, StartsWithTheDefaultsAndEverythingDirty)
{
    // A local manager that is never flushed, so the values read here are the constructor's.
    CRenderStateManager manager;
    EXPECT_EQ(manager.GetRenderState(RS_ALPHABLENDENABLE), 1u);
    EXPECT_EQ(manager.GetRenderState(RS_SRCBLEND), 5u);
    EXPECT_EQ(manager.GetRenderState(RS_DESTBLEND), 6u);
    EXPECT_EQ(manager.GetRenderState(RS_ZFUNC), 4u);
    EXPECT_EQ(manager.GetRenderState(RS_COLORWRITEENABLE), 15u);
    EXPECT_EQ(manager.GetRenderState(RS_STENCILMASK), 0xFFFFFFFFu);
    // Float states are stored as their bit patterns in the same 32-bit slots as the integers, so
    // they are converted before comparing.
    EXPECT_EQ(RenderState_BitsFloat(manager.GetRenderState(RS_FOGEND)), 1.0f);
    EXPECT_EQ(RenderState_BitsFloat(manager.GetSamplerState(7, SS_MAXMIP)), 16.0f);
    EXPECT_EQ(manager.GetSamplerState(7, SS_MIPENABLE), 2u);
    EXPECT_EQ(manager.GetSamplerState(0, SS_MAXANISOTROPY), 16u);
    EXPECT_EQ(manager.AnyDirty(), ~uint64_t(0));
    // Eight stages of ten states make 80 sampler entries, too many for one 64-bit mask. Word 0
    // covers entries 0 to 63 and word 1 the remaining 16. A new manager sets even the bits that
    // belong to no entry.
    EXPECT_EQ(manager.SamplerDirtyMask(0), ~uint64_t(0));
    EXPECT_EQ(manager.SamplerDirtyMask(1), ~uint64_t(0));
}

TEST(RenderStateManager, ADirtyBitFollowsTheAppliedValueOfItsOwnEntryOnly)
{
    CRenderStateManager m2;
    for (int id = 0; id < 36; ++id)
    {
        const uint32_t v = m2.GetRenderState(id);
        // For a default of 0xFFFFFFFF the addition wraps to 0, which is still a different value.
        // The set that follows returns to the applied value and so must clear the bit.
        m2.SetRenderState(id, v + 1);
        m2.SetRenderState(id, v);
    }
    // Entries are numbered stage * 10 + state, so entry 37 is state 7 of stage 3.
    for (int e = 0; e < 80; ++e)
    {
        const uint32_t v = m2.GetSamplerState(e / 10, e % 10);
        m2.SetSamplerState(e / 10, e % 10, v + 1);
        m2.SetSamplerState(e / 10, e % 10, v);
    }
    // Setting each entry away and back cleared exactly its own bit.
    EXPECT_EQ(m2.RenderDirtyMask(), ~uint64_t(0) << 36);
    EXPECT_EQ(m2.SamplerDirtyMask(0), 0u);
    // Entries 64 to 79 are the low 16 bits of word 1. The 48 bits above them stand for nothing and
    // stay set, just as render bits 36 to 63 do.
    EXPECT_EQ(m2.SamplerDirtyMask(1), ~uint64_t(0) << 16);

    CRenderStateManager m3;
    m3.SetSamplerState(3, SS_MINFILTER, 0);
    m3.SetSamplerState(3, SS_MINFILTER, 1);
    // Stage 3's minification filter is entry 3 * 10 + 1 = 31. This line checks that its bit is
    // clear, and the next that no other bit of the word was cleared with it.
    EXPECT_EQ(m3.SamplerDirtyMask(0) & (uint64_t(1) << 31), 0u);
    EXPECT_EQ(m3.SamplerDirtyMask(0) | (uint64_t(1) << 31), ~uint64_t(0));
    // Out of range: ignored, and read as 0.
    m3.SetSamplerState(8, 0, 1);
    // Stage and state must be checked separately. By the numbering above, stage 0 with state 10
    // would be entry 10, which belongs to stage 1.
    m3.SetSamplerState(0, 10, 1);
    m3.SetRenderState(36, 1);
    EXPECT_EQ(m3.GetRenderState(36), 0u);
    EXPECT_EQ(m3.GetSamplerState(8, 0), 0u);
    EXPECT_EQ(m3.GetAppliedSamplerState(0, 10), 0u);
}

TEST_F(RenderStates, AStateSetAwayAndBackBeforeAFlushSendsNothing)
{
    // Blending is already applied as 1 in this fixture, so the second request returns to what GL
    // has and nothing is left pending.
    g_RenderStateManager.SetRenderState(RS_ALPHABLENDENABLE, 0);
    g_RenderStateManager.SetRenderState(RS_ALPHABLENDENABLE, 1);
    EXPECT_EQ(g_RenderStateManager.AnyDirty(), 0u);
    g_RenderStateManager.Flush();
    EXPECT_TRUE(StateCalls(Gl()).empty());

    // Stage 3's minification away and back clears bit 31 only; stage 5's
    // addressing (entry 52) stays pending and is what the flush sends.
    // (Start-up applied point filtering: the game's interpolation is off.)
    g_RenderStateManager.SetSamplerState(5, SS_ADDRESSU, 0);
    // Here the applied filter is 0, so 1 is the step away and 0 the way back, the reverse of the
    // fresh manager above.
    g_RenderStateManager.SetSamplerState(3, SS_MINFILTER, 1);
    g_RenderStateManager.SetSamplerState(3, SS_MINFILTER, 0);
    // Stage 5's addressing is entry 5 * 10 + 2 = 52. The mask must equal that single bit, so
    // anything else left pending fails too.
    EXPECT_EQ(g_RenderStateManager.SamplerDirtyMask(0), uint64_t(1) << 52);
    g_RenderStateManager.Flush();
    EXPECT_EQ(g_RenderStateManager.AnyDirty(), 0u);
    // The flush stores the value for the stage and also records it as applied, which is what later
    // requests are compared with.
    EXPECT_EQ(g_SamplerStages[5].addressU, 0u);
    EXPECT_EQ(g_RenderStateManager.GetAppliedSamplerState(5, SS_ADDRESSU), 0u);
}

TEST_F(RenderStates, EachStateBecomesItsGLCalls)
{
    struct Case
    {
        int id;
        uint32_t value;
        // The exact calls expected, in order. An empty list means that the state must send none of
        // the calls StateCalls looks for.
        std::vector<std::string> calls;
    };
    // The rows build on each other and can't be reordered freely: the stencil reference row
    // expects GL_EQUAL because the row before set it. The depth functions 0 and 9 both become
    // GL_ALWAYS yet each sends a call, since a change is judged by the requested number and not by
    // the GL constant. A colour mask of 5 has bits 0 and 2 set, which enables red and blue.
    const std::vector<Case> cases = {
        {RS_ZTESTENABLE, 1, {Call("glEnable", {GL_DEPTH_TEST})}},
        {RS_ZWRITEENABLE, 0, {Call("glDepthMask", {0})}},
        {RS_ZFUNC, 2, {Call("glDepthFunc", {GL_LESS})}},
        {RS_ZFUNC, 0, {Call("glDepthFunc", {GL_ALWAYS})}},
        {RS_ZFUNC, 9, {Call("glDepthFunc", {GL_ALWAYS})}},
        {RS_ALPHABLENDENABLE, 0, {Call("glDisable", {GL_BLEND})}},
        {RS_COLORWRITEENABLE, 5, {Call("glColorMask", {1, 0, 1, 0})}},
        {RS_STENCILENABLE, 1, {Call("glEnable", {GL_STENCIL_TEST})}},
        {RS_STENCILWRITEMASK, 0xF0, {Call("glStencilMask", {0xF0})}},
        {RS_STENCILPASS, 3, {Call("glStencilOp", {GL_KEEP, GL_KEEP, GL_REPLACE})}},
        {RS_STENCILFAIL, 9, {Call("glStencilOp", {GL_KEEP, GL_KEEP, GL_REPLACE})}},
        {RS_STENCILZFAIL, 7, {Call("glStencilOp", {GL_KEEP, GL_INCR, GL_REPLACE})}},
        {RS_STENCILFUNC, 3, {Call("glStencilFunc", {GL_EQUAL, 0, 0xFFFFFFFF})}},
        {RS_STENCILREF, 7, {Call("glStencilFunc", {GL_EQUAL, 7, 0xFFFFFFFF})}},
        {RS_STENCILMASK, 0x0F, {Call("glStencilFunc", {GL_EQUAL, 7, 0x0F})}},
        // Factors: the colour table for 6 and 7, the alpha table for 34 and
        // 35; unknown numbers are GL_ZERO. Only 34 changed still sends all
        // four stored factors.
        {RS_SRCBLEND,
         3,
         {Call("glBlendFuncSeparate",
               {GL_SRC_COLOR, GL_ONE_MINUS_SRC_ALPHA, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA})}},
        {RS_SRCBLENDALPHA,
         3,
         {Call("glBlendFuncSeparate",
               {GL_SRC_COLOR, GL_ONE_MINUS_SRC_ALPHA, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA})}},
        {RS_DESTBLENDALPHA,
         10,
         {Call("glBlendFuncSeparate",
               {GL_SRC_COLOR, GL_ONE_MINUS_SRC_ALPHA, GL_SRC_ALPHA, GL_ONE_MINUS_DST_ALPHA})}},
        {RS_DESTBLEND,
         0,
         {Call("glBlendFuncSeparate", {GL_SRC_COLOR, GL_ZERO, GL_SRC_ALPHA, GL_ONE_MINUS_DST_ALPHA})}},
        {RS_DESTBLEND,
         12,
         {Call("glBlendFuncSeparate", {GL_SRC_COLOR, GL_ZERO, GL_SRC_ALPHA, GL_ONE_MINUS_DST_ALPHA})}},
        {RS_SRCBLEND,
         11,
         {Call("glBlendFuncSeparate",
               {GL_SRC_ALPHA_SATURATE, GL_ZERO, GL_SRC_ALPHA, GL_ONE_MINUS_DST_ALPHA})}},
        // Culling: mode 1 culls what runs clockwise as the game sees it.
        {RS_CULLMODE, 1, {Call("glEnable", {GL_CULL_FACE}), Call("glFrontFace", {GL_CCW})}},
        {RS_CULLMODE, 2, {Call("glEnable", {GL_CULL_FACE}), Call("glFrontFace", {GL_CW})}},
        {RS_CULLMODE, 3, {Call("glDisable", {GL_CULL_FACE})}},
        // Kept, or read by the draw programs: nothing reaches GL.
        {RS_FILLMODE, 1, {}},
        {RS_ALPHAFUNC, 2, {}},
        {RS_SEPARATEALPHABLENDENABLE, 1, {}},
        {RS_ALPHATESTENABLE, 1, {}},
        {RS_FOGENABLE, 1, {}},
        {RS_LIGHTING, 1, {}},
    };
    for (const Case& c : cases)
    {
        // Names the state and value in a failure message, as all rows share one comparison.
        SCOPED_TRACE("state " + std::to_string(c.id) + " = " + std::to_string(c.value));
        // Clearing first limits the comparison to this row's calls. The manager itself is not
        // reset, so its state carries over.
        Gl().Clear();
        g_RenderStateManager.SetRenderState(c.id, c.value);
        g_RenderStateManager.Flush();
        EXPECT_EQ(StateCalls(Gl()), c.calls);
    }
    // These three sent nothing to GL in the table. Their flush writes to the program state
    // instead, where they are checked.
    EXPECT_TRUE(g_ProgramState.alphaTest);
    EXPECT_TRUE(g_ProgramState.fog);
    EXPECT_TRUE(g_ProgramState.lighting);

    // The lowest byte goes to element 0: 0x00 gives 0, 0x80 gives 128/255 and 0xFF gives 1. The
    // top byte is 0 here, yet element 3 is expected to be 1, so the fog's alpha does not come from
    // the state.
    g_RenderStateManager.SetRenderState(RS_FOGCOLOR, 0x00FF8000);
    g_RenderStateManager.SetRenderState(RS_FOGSTART, RenderState_FloatBits(10.5f));
    g_RenderStateManager.SetRenderState(RS_ALPHAREF, 200);
    g_RenderStateManager.Flush();
    EXPECT_FLOAT_EQ(g_ProgramState.fogColour[0], 0.0f);
    EXPECT_FLOAT_EQ(g_ProgramState.fogColour[1], 128.0f / 255.0f);
    EXPECT_FLOAT_EQ(g_ProgramState.fogColour[2], 1.0f);
    EXPECT_FLOAT_EQ(g_ProgramState.fogColour[3], 1.0f);
    EXPECT_FLOAT_EQ(g_ProgramState.fogStart, 10.5f);
    // The alpha reference stays an integer from 0 to 255 and is not scaled to 0..1 like the fog
    // colour.
    EXPECT_EQ(g_ProgramState.alphaReference, 200);
}

TEST_F(RenderStates, AProjectionChangeAppliesTheCullModeForTheTargetBeingDrawn)
{
    g_RenderStateManager.SetRenderState(RS_CULLMODE, 1);
    g_RenderStateManager.Flush();
    // Drops the calls of the flush above, so that what follows comes from the matrix change alone.
    Gl().Clear();
    // On a surface (y-flip -1) mode 1 needs the other front face.
    g_GraphicsState.yFlip = -1;
    Matrix4x4 projection;
    projection.SetOrthographic(100, 100, 1, 10);
    // No state is requested and Flush is not called: setting the projection must itself send the
    // cull calls again, because the right front face depends on yFlip as well as on the mode.
    Graphics_SetMatrix(MATRIX_PROJECTION, projection);
    EXPECT_EQ(StateCalls(Gl()),
              (std::vector<std::string>{Call("glEnable", {GL_CULL_FACE}), Call("glFrontFace", {GL_CW})}));
    Gl().Clear();
    // Back to the window's orientation, with the same matrix and cull mode. Only the flip differs,
    // and the front face must follow it.
    g_GraphicsState.yFlip = 1;
    Graphics_SetMatrix(MATRIX_PROJECTION, projection);
    EXPECT_EQ(StateCalls(Gl()),
              (std::vector<std::string>{Call("glEnable", {GL_CULL_FACE}), Call("glFrontFace", {GL_CCW})}));
}

TEST_F(RenderStates, TheStackHoldsThirtyOneStatesAndLogsItsOverflowAndUnderflow)
{
    CRenderStateManager& m = g_RenderStateManager;
    // Push k carries fog start k.
    for (int k = 0; k < 33; ++k)
    {
        // The value marks which push a slot came from. It is compared as raw bits, so it need not
        // be a sensible float.
        m.SetRenderState(RS_FOGSTART, uint32_t(k));
        m.Push();
    }
    const std::string overflow = "GPU state stack has run out of space\n";
    // Pushes 0 to 30 raise the top to 31. Pushes 31 and 32 find it there, log one line each and
    // leave it in place.
    EXPECT_EQ(Log(), overflow + overflow);
    EXPECT_EQ(m.StackTop(), 31);
    // Slot 31 was overwritten by the last push; the pops come back through
    // slots 30 ... 0.
    for (int slot = 30; slot >= 0; --slot)
    {
        // A pop lowers the top before it loads, so the first one brings back slot 30. What the
        // last two pushes saved is never restored.
        m.Pop();
        EXPECT_EQ(m.GetRenderState(RS_FOGSTART), uint32_t(slot));
    }
    ClearLog();
    // A value that no slot holds, to tell whether the pop below loads anything.
    m.SetRenderState(RS_FOGSTART, 99);
    m.Pop();
    EXPECT_EQ(Log(), "Attempting to drop below bottom of GPU state stack\n");
    EXPECT_EQ(m.StackTop(), 0);
    // A pop at the bottom logs its message and still reloads slot 0, so the 99 is replaced by the
    // 0 that push 0 saved.
    EXPECT_EQ(m.GetRenderState(RS_FOGSTART), 0u);
}

TEST_F(RenderStates, OneGLCallForEachRealChange)
{
    // Many requests, of which only the last value of each state differs from
    // what GL has: one call per changed state.
    for (int i = 0; i < 100; ++i)
    {
        g_RenderStateManager.SetRenderState(RS_ALPHABLENDENABLE, i & 1);
        g_RenderStateManager.SetRenderState(RS_ZTESTENABLE, 1);
        // Runs through the functions 1 to 8 over and over, so the pending value keeps changing
        // while GL hears nothing.
        g_RenderStateManager.SetRenderState(RS_ZFUNC, i % 8 + 1);
    }
    // The loop ends with blending at 1 and the depth function at 4, both equal to the defaults.
    // These two requests make the final values differ from what is applied.
    g_RenderStateManager.SetRenderState(RS_ALPHABLENDENABLE, 0);
    g_RenderStateManager.SetRenderState(RS_ZFUNC, 7);
    g_RenderStateManager.Flush();
    // The calls come in the order of the state ids, not of the requests: blending was asked for
    // first but is sent last.
    EXPECT_EQ(StateCalls(Gl()),
              (std::vector<std::string>{Call("glEnable", {GL_DEPTH_TEST}), Call("glDepthFunc", {GL_GEQUAL}),
                                        Call("glDisable", {GL_BLEND})}));
    Gl().Clear();
    g_RenderStateManager.Flush();
    // TotalCount takes in every recorded call, so a second flush with nothing pending must not
    // touch GL in any way.
    EXPECT_EQ(Gl().TotalCount(), 0u);
}

TEST_F(RenderStates, ApplyAllSendsTheCompleteStateAndRequestsWhileDownWait)
{
    // Nothing was requested beforehand, so these calls are sent whether or not a state is dirty.
    g_RenderStateManager.ApplyAll();
    // Every render state with a GL effect, in id order.
    EXPECT_EQ(Gl().Count(GL_ENTRY_BlendFuncSeparate), 4u);
    // States that share one GL call each send the whole of it. The three stencil operations give
    // three calls, as do the function, reference and mask together, and the four blend factors
    // give four.
    EXPECT_EQ(Gl().Count(GL_ENTRY_StencilOp), 3u);
    EXPECT_EQ(Gl().Count(GL_ENTRY_StencilFunc), 3u);
    EXPECT_EQ(Gl().Count(GL_ENTRY_DepthFunc), 1u);

    Graphics_ResetDeviceState(); // graphics down
    Gl().Clear();
    g_RenderStateManager.SetRenderState(RS_ZTESTENABLE, 1);
    g_RenderStateManager.Flush();
    EXPECT_EQ(Gl().TotalCount(), 0u);
    // The request must remain dirty. If a flush with graphics down cleared the bit, the change
    // would never reach GL afterwards.
    EXPECT_NE(g_RenderStateManager.AnyDirty(), 0u);
}

TEST(RenderStateOperations, BlendModesInterpolationAndRepeat)
{
    struct Case
    {
        int mode;
        uint32_t source, destination;
    };
    // Mode 7 expects the same factors as mode 0, so an unknown mode falls back to ordinary
    // blending.
    const Case cases[] = {{0, 5, 6}, {1, 5, 2}, {2, 5, 4}, {3, 1, 4}, {7, 5, 6}};
    for (const Case& c : cases)
    {
        // One call sets the factors for colour and for alpha alike, so all four states are read
        // back.
        RenderState_SetBlendMode(c.mode);
        EXPECT_EQ(g_RenderStateManager.GetRenderState(RS_SRCBLEND), c.source);
        EXPECT_EQ(g_RenderStateManager.GetRenderState(RS_SRCBLENDALPHA), c.source);
        EXPECT_EQ(g_RenderStateManager.GetRenderState(RS_DESTBLEND), c.destination);
        EXPECT_EQ(g_RenderStateManager.GetRenderState(RS_DESTBLENDALPHA), c.destination);
    }
    RenderState_SetTexInterpolation(false);
    RenderState_SetTexRepeat(true);
    // Both settings apply to all eight stages, not just to the first. Interpolation off is filter
    // 0, and repeat on is addressing 0.
    for (int stage = 0; stage < 8; ++stage)
    {
        EXPECT_EQ(g_RenderStateManager.GetSamplerState(stage, SS_MAGFILTER), 0u);
        EXPECT_EQ(g_RenderStateManager.GetSamplerState(stage, SS_MINFILTER), 0u);
        EXPECT_EQ(g_RenderStateManager.GetSamplerState(stage, SS_ADDRESSU), 0u);
        EXPECT_EQ(g_RenderStateManager.GetSamplerState(stage, SS_ADDRESSV), 0u);
    }
    EXPECT_FALSE(RenderState_GetTexInterpolation());
    EXPECT_TRUE(RenderState_GetTexRepeat());
    RenderState_SetTexInterpolation(true);
    RenderState_SetTexRepeat(false);
    EXPECT_TRUE(RenderState_GetTexInterpolation());
    EXPECT_FALSE(RenderState_GetTexRepeat());
    RenderState_SetLighting(true);
    EXPECT_EQ(g_RenderStateManager.GetRenderState(RS_LIGHTING), 1u);
    // This test runs without the fixture and changes the global manager, so it puts a fresh one in
    // its place for the tests that follow.
    g_RenderStateManager = CRenderStateManager();
}

TEST(RenderStateOperations, WritesStatesOneToThirtyFiveAsLittleEndianWords)
{
    // The whole manager is copied, dirty masks included, and put back at the end, since the
    // requests below go to the global one.
    CRenderStateManager saved = g_RenderStateManager;
    g_RenderStateManager.SetRenderState(RS_ZTESTENABLE, 0x04030201);
    g_RenderStateManager.SetRenderState(RS_DESTBLENDALPHA, 0xAABBCCDD);
    std::vector<uint8_t> written;
    // The writer hands each piece of data to the callback together with the buffer pointer. The
    // lambda captures nothing and reaches the vector through that pointer.
    const int count = RenderState_WriteToBuffer(&written,
                                                [](void* buffer, const void* data, int32_t size)
                                                {
                                                    auto* out = static_cast<std::vector<uint8_t>*>(buffer);
                                                    const auto* bytes = static_cast<const uint8_t*>(data);
                                                    out->insert(out->end(), bytes, bytes + size);
                                                });
    EXPECT_EQ(count, 35);
    // 35 states of 4 bytes each. State 0 is left out, so state n starts at byte (n - 1) * 4.
    ASSERT_EQ(written.size(), 140u);
    // State 1 comes first, and its value 0x04030201 must appear lowest byte first. Bytes 8 to 11
    // are state 3, which still has its default of 2.
    EXPECT_EQ(std::vector<uint8_t>(written.begin(), written.begin() + 4), (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(std::vector<uint8_t>(written.begin() + 8, written.begin() + 12),
              (std::vector<uint8_t>{2, 0, 0, 0}));
    // The alpha destination factor is state 35, the last one written.
    EXPECT_EQ(std::vector<uint8_t>(written.end() - 4, written.end()),
              (std::vector<uint8_t>{0xDD, 0xCC, 0xBB, 0xAA}));
    g_RenderStateManager = saved;
}

TEST_F(RenderStates, SamplerStatesReachTheBoundTextureOnlyWhenTheyChanged)
{
    // The default texture is bound on stage 0 by start-up, filtered without
    // interpolation (the game's option is off).
    g_RenderStateManager.SetSamplerState(0, SS_MAGFILTER, 1);
    g_RenderStateManager.SetSamplerState(0, SS_ADDRESSU, 0);
    g_RenderStateManager.Flush();
    // Two states changed, so two parameters are sent. The minification filter and the other wrap
    // direction match what is applied and are not repeated.
    const std::vector<std::string> parameters = Gl().Texts({GL_ENTRY_TexParameteri});
    EXPECT_EQ(parameters, (std::vector<std::string>{
                              Call("glTexParameteri", {GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR}),
                              Call("glTexParameteri", {GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT})}));
    Gl().Clear();
    // A state of stage 1 makes stage 1 active and touches nothing bound on
    // stage 0.
    g_RenderStateManager.SetSamplerState(1, SS_ADDRESSV, 0);
    g_RenderStateManager.Flush();
    // The list asks for parameter calls as well and expects none, so a wrap mode sent to stage 0's
    // texture by mistake would fail here.
    EXPECT_EQ(Gl().Texts({GL_ENTRY_ActiveTexture, GL_ENTRY_TexParameteri}),
              (std::vector<std::string>{Call("glActiveTexture", {GL_TEXTURE1})}));
}
