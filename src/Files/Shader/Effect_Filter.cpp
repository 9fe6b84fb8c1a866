// A filter's drawing around its layer. In single-layer mode ("layer_begin"
// with the host's "txAffectsSingleLayerOnly" true) the layer is drawn into a
// temporary surface, and "layer_end" runs the filter's shader over it onto
// the target below (premultiplied alpha). Otherwise "layer_end" runs the
// shader over everything drawn into the target so far, through a temporary
// surface that then replaces the target's pixels.
#include "Files/Shader/EffectsManager.h"

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Builtin.h"
#include "Files/Code/Code_EventContext.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_RoomDraw.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TexturePage.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_VertexBatchM.h"
#include "Files/Graphics_API/CommonOpenGL/ShaderManagerM.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/Shader/Shader_Main.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"

namespace
{

constexpr int32_t kDrawEvent = 8;
constexpr uint32_t kBlendOne = 2;
constexpr uint32_t kBlendSourceAlpha = 5;
constexpr uint32_t kBlendInverseSourceAlpha = 6;
constexpr uint32_t kBlendInverseDestinationAlpha = 8;

// Both layer functions ask this first, so a begin and an end outside the event are ignored alike.
// Draw events with a number other than 0 do not count.
bool InDrawEvent()
{
    return CurrentEventContext.eventType == kDrawEvent && CurrentEventContext.eventNumber == 0;
}

void Uniform2(int32_t handle, double a, double b)
{
    // The setter is handed four values here, and the count of 2 says how many of them matter.
    const double values[4] = {a, b, 0.0, 0.0};
    ShaderManager_SetUniformF(handle, 2, values);
}

// Gives the size of a texel in texture coordinates: 256 gives 0.00390625. A size of 0 gives 0 and
// avoids the division.
double Inverse(double size)
{
    return size > 0.0 ? 1.0 / size : 0.0;
}

// Holds the three matrices while FilterHost_LayerEnd draws under identity ones.
struct SavedMatrices
{
    Matrix4x4 world, view, projection;
    void Save()
    {
        Graphics_GetMatrix(MATRIX_WORLD, world);
        Graphics_GetMatrix(MATRIX_VIEW, view);
        Graphics_GetMatrix(MATRIX_PROJECTION, projection);
    }
    void Restore() const { Graphics_SetMatrices(&world, &view, &projection); }
};

void IdentityMatrices()
{
    Matrix4x4 identity;
    identity.SetIdentity();
    Graphics_SetMatrices(&identity, &identity, &identity);
}

// The source's pixels over the whole target under identity matrices.
void DrawOverTarget(int32_t source, int32_t width, int32_t height)
{
    // With a flip of 1 and a target of 640 by 480, drawing starts at (-1, 1) with scales 0.003125
    // and about -0.004167, so it spans -1 to 1 across and 1 to -1 down. A flip of -1 turns the
    // vertical start and scale round together. The flush at the end matters because callers change
    // shader, target or states straight afterwards.
    const float flip = float(g_GraphicsState.yFlip);
    Surface_DrawExt(source, -1.0f, flip, 2.0f / float(width), -2.0f / float(height) * flip, 0.0f, 0xFFFFFF, 1.0f);
    Graphics_FlushBatch();
}

// Takes the first frame only: from its texture page entry when it has one, otherwise from its own
// texture. Null when that texture does not exist.
GLTexture* FrameTexture(CSprite* sprite)
{
    if (TexturePageEntry* entry = sprite->FrameEntry(0))
    {
        const int32_t id = TexturePage_EntryTexture(entry);
        return GR_Texture_Exists(id) ? GR_Texture_GetGLTexture(id) : nullptr;
    }
    const int32_t id = sprite->FrameTexture(0);
    return id >= 0 && GR_Texture_Exists(id) ? GR_Texture_GetGLTexture(id) : nullptr;
}

// A parameter's value as a number. The values are made plain when the game
// stores them; one whose conversion would still run game code (a struct
// the game put into a parameter's array since) reads as 0: drawing runs
// none.
float FloatOf(const RValue* v)
{
    return Builtin_ConversionRunsCode(v) ? 0.0f : GetArgFloat(v, 0);
}
double RealOf(const RValue* v)
{
    return Builtin_ConversionRunsCode(v) ? 0.0 : GetArgReal(v, 0);
}
int32_t IntOf(const RValue* v)
{
    return Builtin_ConversionRunsCode(v) ? 0 : GetArgInt32(v, 0);
}

void UploadSampler(const FilterHost* host, int32_t i, const EffectParameter& p, const RValue* member)
{
    // For a sampler parameter the handle is used as a texture stage, and only stages 0 to 7 are
    // accepted.
    const int32_t stage = host->m_pParamHandles[i];
    CSprite* sprite = Sprite_Get(IntOf(member));
    if (sprite == nullptr || sprite->m_kind == 1 || sprite->m_kind == 2 || stage < 0 || stage > 7)
        return;
    GLTexture* texture = FrameTexture(sprite);
    // Drawing already queued must go out before the stage gets another texture.
    Graphics_FlushBatch();
    if (texture != nullptr && Graphics_ShadersSupported())
        SetTexture(stage, texture);
    Uniform2(host->m_pParamDimensions[i], sprite->m_width, sprite->m_height);
    Uniform2(host->m_pParamTexelSizes[i], Inverse(sprite->m_width), Inverse(sprite->m_height));
    const uint32_t address = p.repeat ? 0 : 1;
    const uint32_t filter = p.filter ? 1 : 0;
    g_RenderStateManager.SetSamplerState(stage, SS_ADDRESSU, address);
    g_RenderStateManager.SetSamplerState(stage, SS_ADDRESSV, address);
    g_RenderStateManager.SetSamplerState(stage, SS_MAGFILTER, filter);
    g_RenderStateManager.SetSamplerState(stage, SS_MINFILTER, filter);
}

// Sends the host's current parameter values to the shader, so the filter's shader must already be
// applied. The description's parameters and the host's handle, dimension and texel size arrays
// share one index.
void UploadParameters(FilterHost* host)
{
    const EffectDescription* d = host->m_pDescription;
    if (d == nullptr || host->m_pParamHandles == nullptr)
        return;
    for (int32_t i = 0; i < d->parameterCount; ++i)
    {
        const EffectParameter& p = d->parameters[i];
        bool found = false;
        // Looked up by name at every layer end, so a value the game changes shows in the next
        // draw. A parameter without a member leaves its uniform as it was.
        const RValue* member = EffectsManager_GetMember(host, p.name, &found);
        if (!found)
            continue;
        const int32_t handle = host->m_pParamHandles[i];
        if (RValue_Kind(member) == KIND_ARRAY)
        {
            const RefDynamicArrayOfRValue* array = member->arr;
            const int32_t n = array != nullptr ? array->length : 0;
            // An empty array has to be skipped, because the address of the first element is taken
            // below.
            if (n <= 0 || p.type == EFFECT_PARAM_SAMPLER || p.type == EFFECT_PARAM_NONE)
                continue;
            TArray<int32_t> ints;
            TArray<float> floats;
            for (int32_t k = 0; k < n; ++k)
            {
                if (p.type == EFFECT_PARAM_FLOAT)
                    floats.Add(FloatOf(&array->items[k]));
                else
                    ints.Add(IntOf(&array->items[k]));
            }
            if (p.type == EFFECT_PARAM_FLOAT)
                ShaderManager_SetUniformFArray(handle, n, &floats[0]);
            else
                ShaderManager_SetUniformIArray(handle, n, &ints[0]);
            continue;
        }
        // Only the first value is used, as the setters below get a count of 1. A sampler ignores
        // it and reads its sprite from the member itself.
        const double values[4] = {p.type == EFFECT_PARAM_FLOAT ? RealOf(member) : double(IntOf(member)), 0.0, 0.0,
                                  0.0};
        switch (p.type)
        {
        case EFFECT_PARAM_INT:
        case EFFECT_PARAM_BOOL:
            ShaderManager_SetUniformI(handle, 1, values);
            break;
        case EFFECT_PARAM_FLOAT:
            ShaderManager_SetUniformF(handle, 1, values);
            break;
        case EFFECT_PARAM_SAMPLER:
            UploadSampler(host, i, p, member);
            break;
        default:
            break;
        }
    }
}

} // namespace

// Redirects drawing to a temporary surface when the filter affects a single layer. In the other
// mode it changes nothing, and FilterHost_LayerEnd tells the modes apart by whether m_tempSurface
// holds a surface.
void FilterHost_LayerBegin(FilterHost* host)
{
    if (host == nullptr || !InDrawEvent())
        return;
    bool found = false;
    const RValue* single = EffectsManager_GetMember(host, "txAffectsSingleLayerOnly", &found);
    if (!found || !GetArgBool(single, 0))
        return;
    int32_t width = 0, height = 0;
    const int32_t target = Surface_GetTarget();
    // The temporary surface gets the size of the current target, or of the window's screen when no
    // target is set, so that the layer later maps onto it pixel for pixel.
    if (target >= 0)
    {
        width = Surface_GetWidth(target);
        height = Surface_GetHeight(target);
    }
    else
        Window_GetScreenSize(&width, &height);
    const int32_t surface = EffectsManager_AcquireTempSurface(width, height);
    if (surface < 0)
        return;
    // The copy carries the view across the change of target: position, size and angle are read
    // back from it below and applied to the camera active then. Each path from here must destroy
    // it.
    CCamera* active = g_CameraManager.GetActiveCamera();
    CCamera* clone = active != nullptr ? g_CameraManager.CloneCamera(active->GetID()) : nullptr;
    if (!Surface_SetTarget(0, surface))
    {
        EffectsManager_ReleaseTempSurface(surface);
        if (clone != nullptr)
            g_CameraManager.DestroyCamera(clone->GetID());
        return;
    }
    // Stored only once the target has switched, so a failed begin does not make
    // FilterHost_LayerEnd pop a target that was never set.
    host->m_tempSurface = surface;
    Draw_ClearAlpha(0, 0.0f);
    if (clone != nullptr)
    {
        Room_ApplyCameraView(g_CameraManager.GetActiveCamera(), clone->GetViewX(), clone->GetViewY(),
                             clone->GetViewWidth(), clone->GetViewHeight(), clone->GetViewAngle());
        g_CameraManager.DestroyCamera(clone->GetID());
    }
    // Matched by the first Pop in FilterHost_LayerEnd. It is done whatever the blend test below
    // finds, so that the Pop needs no condition.
    g_RenderStateManager.Push();
    // Only the plain source-alpha blend is adjusted; a blend mode the game chose for itself is
    // left alone.
    if (g_RenderStateManager.GetRenderState(RS_SEPARATEALPHABLENDENABLE) == 0 &&
        g_RenderStateManager.GetRenderState(RS_SRCBLEND) == kBlendSourceAlpha &&
        g_RenderStateManager.GetRenderState(RS_DESTBLEND) == kBlendInverseSourceAlpha)
    {
        // The surface starts transparent: its alpha must add up as layers
        // are drawn over it.
        g_RenderStateManager.SetRenderState(RS_SEPARATEALPHABLENDENABLE, 1);
        // Alpha becomes source * (1 - destination) + destination. Drawing 0.5 over 0.5 gives 0.75,
        // where the plain blend would give 0.5 and leave the layer too transparent.
        g_RenderStateManager.SetRenderState(RS_SRCBLENDALPHA, kBlendInverseDestinationAlpha);
        g_RenderStateManager.SetRenderState(RS_DESTBLENDALPHA, kBlendOne);
    }
}

// Applies the shader in one of two ways. A layer in its own surface is drawn once, blended, onto
// the target below. Otherwise the current target is drawn through the shader into a second surface
// and copied back, since it cannot be read and written at once.
void FilterHost_LayerEnd(FilterHost* host)
{
    if (host == nullptr || !InDrawEvent())
        return;
    const int32_t current = Surface_GetTarget();
    if (current < 0)
        return;
    // In single-layer mode this still measures the temporary surface, which is the current target
    // until the pop below.
    const int32_t width = Surface_GetWidth(current), height = Surface_GetHeight(current);
    const bool single = host->m_tempSurface >= 0;
    int32_t source = current;
    int32_t pass = -1;
    if (single)
    {
        // The layer's queued drawing must reach the temporary surface under the layer's own
        // states, so it is flushed before both are popped.
        Graphics_FlushBatch();
        g_RenderStateManager.Pop();
        Surface_PopTarget();
        source = host->m_tempSurface;
    }
    else
    {
        pass = EffectsManager_AcquireTempSurface(width, height);
        if (pass < 0)
            return;
    }
    CShader* remembered = Shader_Current();
    g_RenderStateManager.Push();
    SavedMatrices matrices;
    matrices.Save();
    const float depth = GR_Depth;
    float camX = 0.0f, camY = 0.0f;
    // Read before the target changes below, so that the shader gets the offset of the view the
    // layer was drawn with.
    if (const CCamera* camera = g_CameraManager.GetActiveCamera())
    {
        camX = camera->GetViewX();
        camY = camera->GetViewY();
    }
    // Nothing but the state stack has changed by now, so giving back the surface and popping is
    // enough. Shader, matrices and depth are untouched.
    if (!single && !Surface_SetTarget(0, pass))
    {
        EffectsManager_ReleaseTempSurface(pass);
        g_RenderStateManager.Pop();
        return;
    }
    Shader_SetGameShader(host->m_pShader);
    Shader_ApplyGameShader();
    // Depth, culling and blending are switched off and all four channels are written, so that the
    // shader's output replaces every pixel it covers.
    g_RenderStateManager.SetRenderState(RS_ZTESTENABLE, 0);
    g_RenderStateManager.SetRenderState(RS_ZWRITEENABLE, 0);
    g_RenderStateManager.SetRenderState(RS_ALPHABLENDENABLE, 0);
    g_RenderStateManager.SetRenderState(RS_COLORWRITEENABLE, 0xF);
    g_RenderStateManager.SetRenderState(RS_CULLMODE, 0);
    IdentityMatrices();

    // The elapsed time is kept in millionths of a second: 2500000 becomes 2.5.
    const double seconds = double(host->m_elapsedTime) / 1000000.0;
    const double time[4] = {seconds, 0.0, 0.0, 0.0};
    ShaderManager_SetUniformF(host->m_uniformTime, 1, time);
    ShaderManager_SetUniformF(host->m_uniformPTime, 1, time);
    Uniform2(host->m_uniformDimensions, width, height);
    Uniform2(host->m_uniformTexelSize, Inverse(width), Inverse(height));
    Uniform2(host->m_uniformCamOffset, camX, camY);
    const double premultiplied[4] = {0.0, 0.0, 0.0, 0.0};
    ShaderManager_SetUniformF(host->m_uniformPremultiply, 1, premultiplied);
    UploadParameters(host);

    if (single)
    {
        // Drawing with source alpha onto the transparent surface has already multiplied the
        // colours by their alpha, so the source factor is one. A stored 0.25 with alpha 0.5 over
        // 0.8 gives 0.25 + 0.8 * 0.5 = 0.65.
        g_RenderStateManager.SetRenderState(RS_ALPHABLENDENABLE, 1);
        RenderState_SetBlendFunc(kBlendOne, kBlendInverseSourceAlpha);
        g_RenderStateManager.SetRenderState(RS_SEPARATEALPHABLENDENABLE, 0);
    }
    GR_Depth = 0.0f;
    DrawOverTarget(source, width, height);
    if (single)
    {
        EffectsManager_ReleaseTempSurface(host->m_tempSurface);
        // Back to -1, so that the next end without a single-layer begin takes the other way.
        host->m_tempSurface = -1;
        g_RenderStateManager.Pop();
    }
    else
    {
        Surface_PopTarget();
        // Set again after the target has changed back, so that the copy does not depend on the
        // matrices left by the pop.
        IdentityMatrices();
        // The copy back runs without a game shader, otherwise the filter would be applied twice.
        // Blending is still off, so the target's old pixels are replaced, alpha included.
        Shader_SetGameShader(nullptr);
        Shader_ApplyGameShader();
        DrawOverTarget(pass, width, height);
        EffectsManager_ReleaseTempSurface(pass);
        g_RenderStateManager.Pop();
    }
    // The shader, the depth and the matrices are not left to the state stack, so each is put back
    // by hand after the Pop.
    Shader_SetGameShader(remembered);
    Shader_ApplyGameShader();
    GR_Depth = depth;
    matrices.Restore();
}
