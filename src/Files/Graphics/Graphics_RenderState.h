// Render states and sampler states, requested by number. Drawing code and
// the gpu_* builtins never call GL state functions themselves: they request
// values from the one render-state manager, which keeps what was requested
// and what was last sent to GL, marks the differences dirty and sends only
// those when the vertex batch is flushed. A request that returns a state to
// the value GL already has costs nothing. The manager also keeps the stack of
// 32 saved state sets behind gpu_push_state and gpu_pop_state.
//
// Every value is a 32-bit word: floats (fog start and end, the mip levels and
// the mip bias) as their IEEE bits, colours as 0xAABBGGRR. Main thread only.
#pragma once

#include <cstdint>

// Render state ids with a meaning (the others are kept but never reach GL).
enum RenderStateId : int32_t
{
    RS_ZTESTENABLE = 1,
    RS_FILLMODE = 2,
    RS_SHADEMODE = 3,
    RS_ZWRITEENABLE = 4,
    RS_ALPHATESTENABLE = 5,
    RS_SRCBLEND = 6,
    RS_DESTBLEND = 7,
    RS_CULLMODE = 8,
    RS_ZFUNC = 9,
    RS_ALPHAREF = 10,
    RS_ALPHAFUNC = 11,
    RS_ALPHABLENDENABLE = 12,
    RS_FOGENABLE = 13,
    RS_FOGCOLOR = 15,
    RS_FOGTABLEMODE = 16,
    RS_FOGSTART = 17,
    RS_FOGEND = 18,
    RS_LIGHTING = 21,
    RS_COLORWRITEENABLE = 24,
    RS_STENCILENABLE = 25,
    RS_STENCILFAIL = 26,
    RS_STENCILZFAIL = 27,
    RS_STENCILPASS = 28,
    RS_STENCILFUNC = 29,
    RS_STENCILREF = 30,
    RS_STENCILMASK = 31,
    RS_STENCILWRITEMASK = 32,
    RS_SEPARATEALPHABLENDENABLE = 33,
    RS_SRCBLENDALPHA = 34,
    RS_DESTBLENDALPHA = 35,
};

// Sampler states of each of the 8 stages.
enum SamplerStateId : int32_t
{
    SS_MAGFILTER = 0,
    SS_MINFILTER = 1,
    SS_ADDRESSU = 2,
    SS_ADDRESSV = 3,
    SS_MIPFILTER = 4,
    SS_MINMIP = 5,
    SS_MAXMIP = 6,
    SS_MIPBIAS = 7,
    SS_MAXANISOTROPY = 8,
    SS_MIPENABLE = 9,
};

class CRenderStateManager
{
public:
    static constexpr int32_t kRenderStateCount = 36;
    static constexpr int32_t kStageCount = 8;
    static constexpr int32_t kSamplerStateCount = 10;
    static constexpr int32_t kSamplerEntryCount = kStageCount * kSamplerStateCount;
    static constexpr int32_t kStackDepth = 32;

    // With the defaults already set, as at static initialisation.
    CRenderStateManager();

    // The default of every state into both the requested and the applied
    // copies, and everything marked dirty.
    void SetDefaults();

    // Ids 0-35 (callers pass constants or validated keys; others are
    // ignored).
    void SetRenderState(int32_t id, uint32_t value);
    // A stage above 7 or a state above 9 is ignored.
    void SetSamplerState(int32_t stage, int32_t state, uint32_t value);
    // The requested values; 0 out of range.
    uint32_t GetRenderState(int32_t id) const;
    uint32_t GetSamplerState(int32_t stage, int32_t state) const;
    // The value last sent to GL; 0 out of range.
    uint32_t GetAppliedSamplerState(int32_t stage, int32_t state) const;

    // gpu_push_state: the requested values onto the stack. At the top (31)
    // "GPU state stack has run out of space\n" is logged and slot 31 is
    // overwritten. gpu_pop_state: one slot back (at the bottom "Attempting
    // to drop below bottom of GPU state stack\n" is logged and slot 0 is
    // used), and every value of that slot requested again.
    void Push();
    void Pop();

    // Sends the dirty states to GL, render states first, each in increasing
    // id order.
    void Flush();
    // Marks everything dirty and flushes: GL receives the complete state.
    void ApplyAll();

    // Non-zero while anything is dirty; the batch reads it on every
    // allocation.
    uint64_t AnyDirty() const { return m_anyDirty; }
    uint64_t RenderDirtyMask() const { return m_renderDirty; }
    uint64_t SamplerDirtyMask(int32_t word) const { return m_samplerDirty[word & 1]; }
    int32_t StackTop() const { return m_stackTop; }

private:
    void MarkAllDirty();
    void UpdateAnyDirty();
    void Request(uint32_t* requested, const uint32_t* applied, uint64_t* mask, int32_t entry, uint32_t value);

    uint64_t m_renderDirty = 0;
    uint64_t m_samplerDirty[2] = {};
    uint32_t m_appliedRender[kRenderStateCount] = {};
    uint32_t m_appliedSampler[kSamplerEntryCount] = {};
    uint32_t m_requestedRender[kRenderStateCount] = {};
    uint32_t m_requestedSampler[kSamplerEntryCount] = {};
    uint64_t m_anyDirty = 0;
    struct Slot
    {
        uint32_t render[kRenderStateCount];
        uint32_t sampler[kSamplerEntryCount];
    };
    Slot m_stack[kStackDepth] = {};
    int32_t m_stackTop = 0;
};

// The one manager of the run.
extern CRenderStateManager g_RenderStateManager;

// The IEEE bits of a float state value, and back.
uint32_t RenderState_FloatBits(float value);
float RenderState_BitsFloat(uint32_t bits);

// States 6 and 34 := source, 7 and 35 := destination.
void RenderState_SetBlendFunc(uint32_t source, uint32_t destination);
// 1 -> (5, 2); 2 -> (5, 4); 3 -> (1, 4); any other -> (5, 6).
void RenderState_SetBlendMode(int32_t mode);
// State 21 (draw_set_lighting).
void RenderState_SetLighting(bool on);
// Magnification and minification of all 8 stages: 1 when on, 0 when off.
void RenderState_SetTexInterpolation(bool on);
// Addressing U and V of all 8 stages: 0 (repeat) when on, 1 (clamp) when off.
void RenderState_SetTexRepeat(bool on);
bool RenderState_GetTexInterpolation();
bool RenderState_GetTexRepeat();
// Only while graphics are up: batch texture stage 0, blending on, stage 0
// bound to the default texture, texture interpolation from the game
// options, the batch flushed, then every state marked dirty and flushed.
void RenderState_Restore();

// The block writer of a buffer (IBuffer::WriteBlock); the caller passes it,
// since buffers come later in the layers.
using RenderStateBlockWriter = void (*)(void* buffer, const void* data, int32_t size);
// The requested render states 1 to 35 as 35 little-endian 32-bit words (140
// bytes) through writeBlock; returns 35.
int32_t RenderState_WriteToBuffer(void* buffer, RenderStateBlockWriter writeBlock);
