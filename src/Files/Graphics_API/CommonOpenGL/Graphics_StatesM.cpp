/*
 * Translates numbered render and sampler states into GL calls or stored values. A render state
 * either goes straight to GL, lands in g_ProgramState for the draw programs to read, or updates
 * g_GLSide first, because GL takes some values only as a group or the value is needed again later.
 * Sampler states are collected per stage, and each one accepted moves a shared change count before
 * the stage is handed to the texture code. The conversion functions turn state numbers into GL
 * constants and have a fallback for numbers outside their range.
 */
#include "Files/Graphics_API/CommonOpenGL/Graphics_StatesM.h"

#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics_API/CommonOpenGL/GLDevice/GL_Table.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"

GraphicsProgramState g_ProgramState;
GraphicsSamplerStage g_SamplerStages[8];
int32_t g_SamplerChangeCount = 0;

namespace
{
// Last values sent for states that share one GL call, so that changing one can resend the others
// unchanged. The depth flag and cull mode are kept to be read or applied again without asking GL.
struct GLSideState
{
    bool depthTest = false;
    uint32_t cullMode = 0;
    // In glBlendFuncSeparate order: source colour, destination colour, source alpha, destination
    // alpha.
    GLenum blend[4] = {GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA};
    GLenum stencilOps[3] = {GL_KEEP, GL_KEEP, GL_KEEP};
    GLenum stencilFunc = GL_ALWAYS;
    GLint stencilRef = 0;
    GLuint stencilReadMask = 0xFFFFFFFFu;
};
GLSideState g_GLSide;

void EnableIf(GLenum cap, bool on)
{
    if (on)
        g_GL.Enable(cap);
    else
        g_GL.Disable(cap);
}

// Byte 0 is the lowest one: for 0x000080FF, byte 1 is 0x80, giving 128 / 255, about 0.502.
float ColourByte(uint32_t colour, int byte)
{
    return float((colour >> (8 * byte)) & 0xFF) / 255.0f;
}
} // namespace

// The alpha flag matters only for factors 3, 4, 9 and 10: 9 becomes GL_DST_COLOR in a colour slot
// but GL_DST_ALPHA in an alpha slot.
uint32_t Graphics_BlendFactor(uint32_t value, bool alpha)
{
    switch (value)
    {
    case 1:
        return GL_ZERO;
    case 2:
        return GL_ONE;
    case 3:
        return alpha ? GL_SRC_ALPHA : GL_SRC_COLOR;
    case 4:
        return alpha ? GL_ONE_MINUS_SRC_ALPHA : GL_ONE_MINUS_SRC_COLOR;
    case 5:
        return GL_SRC_ALPHA;
    case 6:
        return GL_ONE_MINUS_SRC_ALPHA;
    case 7:
        return GL_DST_ALPHA;
    case 8:
        return GL_ONE_MINUS_DST_ALPHA;
    case 9:
        return alpha ? GL_DST_ALPHA : GL_DST_COLOR;
    case 10:
        return alpha ? GL_ONE_MINUS_DST_ALPHA : GL_ONE_MINUS_DST_COLOR;
    case 11:
        return GL_SRC_ALPHA_SATURATE;
    default:
        return GL_ZERO;
    }
}

uint32_t Graphics_CompareFunc(uint32_t value)
{
    static constexpr GLenum kFuncs[] = {GL_NEVER,   GL_LESS,     GL_EQUAL, GL_LEQUAL,
                                        GL_GREATER, GL_NOTEQUAL, GL_GEQUAL};
    // Numbers start at 1, so 4 reads kFuncs[3], GL_LEQUAL; 0 and anything from 8 up give
    // GL_ALWAYS.
    return value >= 1 && value <= 7 ? kFuncs[value - 1] : GL_ALWAYS;
}

uint32_t Graphics_StencilOperation(uint32_t value)
{
    static constexpr GLenum kOps[] = {GL_KEEP, GL_ZERO,   GL_REPLACE, GL_INCR,
                                      GL_DECR, GL_INVERT, GL_INCR,    GL_DECR};
    return value >= 1 && value <= 8 ? kOps[value - 1] : GL_KEEP;
}

void Graphics_ApplyCullMode()
{
    // Mirroring y reverses the winding of every triangle on screen, so the front face is swapped
    // with the sign to keep culling the same side. The choice is made through FrontFace alone; the
    // culled face itself is not set here.
    const bool backBuffer = g_GraphicsState.yFlip >= 0;
    switch (g_GLSide.cullMode)
    {
    case 1:
        g_GL.Enable(GL_CULL_FACE);
        g_GL.FrontFace(backBuffer ? GL_CCW : GL_CW);
        break;
    case 2:
        g_GL.Enable(GL_CULL_FACE);
        g_GL.FrontFace(backBuffer ? GL_CW : GL_CCW);
        break;
    default:
        g_GL.Disable(GL_CULL_FACE);
        break;
    }
}

bool Graphics_DepthTestEnabled()
{
    return g_GLSide.depthTest;
}

void Graphics_SetRenderState(int32_t id, uint32_t value)
{
    switch (id)
    {
    case RS_ZTESTENABLE:
        g_GLSide.depthTest = value != 0;
        EnableIf(GL_DEPTH_TEST, value != 0);
        break;
    case RS_ZWRITEENABLE:
        g_GL.DepthMask(value != 0 ? GL_TRUE : GL_FALSE);
        break;
    case RS_ALPHATESTENABLE:
        g_ProgramState.alphaTest = value != 0;
        break;
    case RS_ALPHAREF:
        g_ProgramState.alphaReference = int32_t(value);
        break;
    case RS_FOGENABLE:
        g_ProgramState.fog = value != 0;
        break;
    case RS_FOGCOLOR:
        g_ProgramState.fogColour[0] = ColourByte(value, 0);
        g_ProgramState.fogColour[1] = ColourByte(value, 1);
        g_ProgramState.fogColour[2] = ColourByte(value, 2);
        // The top byte of the colour word is ignored; fog alpha stays 1.
        g_ProgramState.fogColour[3] = 1.0f;
        break;
    case RS_FOGSTART:
        g_ProgramState.fogStart = RenderState_BitsFloat(value);
        break;
    case RS_FOGEND:
        g_ProgramState.fogEnd = RenderState_BitsFloat(value);
        break;
    case RS_LIGHTING:
        g_ProgramState.lighting = value != 0;
        break;
    case RS_SRCBLEND:
    case RS_DESTBLEND:
    case RS_SRCBLENDALPHA:
    case RS_DESTBLENDALPHA:
    {
        const bool alpha = id == RS_SRCBLENDALPHA || id == RS_DESTBLENDALPHA;
        const int slot = id == RS_SRCBLEND ? 0 : id == RS_DESTBLEND ? 1 : id == RS_SRCBLENDALPHA ? 2 : 3;
        g_GLSide.blend[slot] = Graphics_BlendFactor(value, alpha);
        // From the start state, RS_DESTBLEND with 2 changes slot 1 to GL_ONE and resends the other
        // three as they were.
        g_GL.BlendFuncSeparate(g_GLSide.blend[0], g_GLSide.blend[1], g_GLSide.blend[2], g_GLSide.blend[3]);
        break;
    }
    case RS_CULLMODE:
        g_GLSide.cullMode = value;
        Graphics_ApplyCullMode();
        break;
    case RS_ZFUNC:
        g_GL.DepthFunc(Graphics_CompareFunc(value));
        break;
    case RS_ALPHABLENDENABLE:
        EnableIf(GL_BLEND, value != 0);
        break;
    case RS_COLORWRITEENABLE:
        // Bits 0 to 3 are red, green, blue and alpha, so 7 writes colour and leaves the target's
        // alpha alone.
        g_GL.ColorMask((value & 1) != 0, (value & 2) != 0, (value & 4) != 0, (value & 8) != 0);
        break;
    case RS_STENCILENABLE:
        EnableIf(GL_STENCIL_TEST, value != 0);
        break;
    case RS_STENCILFAIL:
    case RS_STENCILZFAIL:
    case RS_STENCILPASS:
        // The index relies on the three ids being consecutive in the order fail, depth fail, pass,
        // which is also the argument order of StencilOp.
        g_GLSide.stencilOps[id - RS_STENCILFAIL] = Graphics_StencilOperation(value);
        g_GL.StencilOp(g_GLSide.stencilOps[0], g_GLSide.stencilOps[1], g_GLSide.stencilOps[2]);
        break;
    case RS_STENCILFUNC:
    case RS_STENCILREF:
    case RS_STENCILMASK:
        // Function, reference and read mask travel in one GL call, so whichever changed is stored
        // and all three are sent.
        if (id == RS_STENCILFUNC)
            g_GLSide.stencilFunc = Graphics_CompareFunc(value);
        else if (id == RS_STENCILREF)
            g_GLSide.stencilRef = GLint(value);
        else
            g_GLSide.stencilReadMask = value;
        g_GL.StencilFunc(g_GLSide.stencilFunc, g_GLSide.stencilRef, g_GLSide.stencilReadMask);
        break;
    case RS_STENCILWRITEMASK:
        g_GL.StencilMask(value);
        break;
    default:
        // Kept states and ids above 35 reach nothing.
        break;
    }
}

void Graphics_SetSamplerState(int32_t stage, int32_t state, uint32_t value)
{
    if (stage < 0 || stage >= 8)
        return;
    GraphicsSamplerStage& s = g_SamplerStages[stage];
    switch (state)
    {
    case SS_MAGFILTER:
        s.magFilter = value;
        break;
    case SS_MINFILTER:
        s.minFilter = value;
        break;
    case SS_ADDRESSU:
        s.addressU = value;
        break;
    case SS_ADDRESSV:
        s.addressV = value;
        break;
    case SS_MIPFILTER:
        s.mipFilter = value;
        break;
    case SS_MINMIP:
        s.minLod = RenderState_BitsFloat(value);
        break;
    case SS_MAXMIP:
        s.maxLod = RenderState_BitsFloat(value);
        break;
    case SS_MIPBIAS:
        s.lodBias = RenderState_BitsFloat(value);
        break;
    case SS_MAXANISOTROPY:
        s.maxAnisotropy = value;
        break;
    default:
        break;
    }
    // Also reached for a state the switch does not keep. The count is shared by all stages and
    // must move before the call below, or the bound texture would still look up to date.
    ++g_SamplerChangeCount;
    SetActiveTextureStage(stage);
}

// Resets only the copies held here; the GL context keeps its settings until states are sent again.
void Graphics_ResetStates()
{
    g_ProgramState = GraphicsProgramState{};
    for (GraphicsSamplerStage& stage : g_SamplerStages)
        stage = GraphicsSamplerStage{};
    g_SamplerChangeCount = 0;
    g_GLSide = GLSideState{};
}
