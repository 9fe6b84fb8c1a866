/*
 * Tracks render and sampler states as two sets of values, requested and applied, with dirty bits
 * for entries still to be sent. Setters and Pop change only the requested values; Flush passes
 * dirty entries to the graphics functions and records them as applied, so repeated changes between
 * flushes cost one call at most per entry. Push saves requested values, not applied ones. The free
 * functions at the end are shorthands working on the one global manager.
 */
#include "Files/Graphics/Graphics_RenderState.h"

#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_StatesM.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_VertexBatchM.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/Support/Support_Console.h"

#include <cstring>

CRenderStateManager g_RenderStateManager;

namespace
{
constexpr uint32_t FloatBits(float value)
{
    // States are stored as 32-bit integers, so float values travel as their bit patterns: 1.0f is
    // 0x3F800000.
    return __builtin_bit_cast(uint32_t, value);
}

// Indexed by state id, so the order of the entries matters.
constexpr uint32_t kRenderDefaults[CRenderStateManager::kRenderStateCount] = {
    0,               // 0
    0,               // 1 depth test
    3,               // 2 solid fill
    2,               // 3 smooth shading
    1,               // 4 depth writes
    0,               // 5 alpha test
    5,               // 6 source blend: source alpha
    6,               // 7 destination blend: inverse source alpha
    0,               // 8 culling off
    4,               // 9 depth comparison: less or equal
    0,               // 10 alpha reference
    5,               // 11 alpha comparison
    1,               // 12 blending
    0,               // 13 fog
    0,               // 14
    0,               // 15 fog colour
    1,               // 16
    FloatBits(0.0f), // 17 fog start
    FloatBits(1.0f), // 18 fog end
    0,               // 19
    0,               // 20
    0,               // 21 lighting
    0,               // 22
    3,               // 23
    15,              // 24 colour write mask
    0,               // 25 stencil test
    1,               // 26 stencil fail: keep
    1,               // 27 depth fail: keep
    1,               // 28 pass: keep
    8,               // 29 stencil comparison: always
    0,               // 30 stencil reference
    0xFFFFFFFFu,     // 31 stencil read mask
    0xFFFFFFFFu,     // 32 stencil write mask
    0,               // 33
    5,               // 34 source alpha factor
    6,               // 35 destination alpha factor
};

constexpr uint32_t kSamplerDefaults[CRenderStateManager::kSamplerStateCount] = {
    1, 1, 1, 1, 1, FloatBits(0.0f), FloatBits(16.0f), FloatBits(0.0f), 16, 2,
};
} // namespace

CRenderStateManager::CRenderStateManager()
{
    SetDefaults();
}

void CRenderStateManager::SetDefaults()
{
    // Requested and applied start equal although nothing has been sent yet. The all-ones masks
    // below make the first Flush send every entry regardless.
    memcpy(m_requestedRender, kRenderDefaults, sizeof m_requestedRender);
    memcpy(m_appliedRender, kRenderDefaults, sizeof m_appliedRender);
    for (int32_t stage = 0; stage < kStageCount; ++stage)
    {
        memcpy(m_requestedSampler + stage * kSamplerStateCount, kSamplerDefaults, sizeof kSamplerDefaults);
        memcpy(m_appliedSampler + stage * kSamplerStateCount, kSamplerDefaults, sizeof kSamplerDefaults);
    }
    m_renderDirty = ~uint64_t(0);
    m_samplerDirty[0] = m_samplerDirty[1] = ~uint64_t(0);
    m_anyDirty = ~uint64_t(0);
}

void CRenderStateManager::MarkAllDirty()
{
    // One bit per state. The count must stay below 64, as a shift by 64 is undefined and the
    // render mask is a single word.
    m_renderDirty = (uint64_t(1) << kRenderStateCount) - 1;
    m_samplerDirty[0] = ~uint64_t(0);
    // The second word holds the entries from 64 up.
    m_samplerDirty[1] = (uint64_t(1) << (kSamplerEntryCount - 64)) - 1;
    UpdateAnyDirty();
}

void CRenderStateManager::UpdateAnyDirty()
{
    // Useful only as a zero test: bit 0 may stand for render state 0 or for any waiting sampler
    // entry.
    m_anyDirty = m_renderDirty | ((m_samplerDirty[0] | m_samplerDirty[1]) != 0 ? 1 : 0);
}

void CRenderStateManager::Request(uint32_t* requested, const uint32_t* applied, uint64_t* mask, int32_t entry,
                                  uint32_t value)
{
    // An unchanged request leaves the dirty bit alone, including one forced by MarkAllDirty.
    if (requested[entry] == value)
        return;
    const uint64_t bit = uint64_t(1) << (entry % 64);
    uint64_t& word = mask[entry / 64];
    // Going back to the applied value cancels the pending change: with 5 applied, requesting 2 and
    // then 5 before a flush sends nothing.
    if (value != applied[entry])
        word |= bit;
    else
        word &= ~bit;
    requested[entry] = value;
    UpdateAnyDirty();
}

void CRenderStateManager::SetRenderState(int32_t id, uint32_t value)
{
    if (id < 0 || id >= kRenderStateCount)
        return;
    Request(m_requestedRender, m_appliedRender, &m_renderDirty, id, value);
}

void CRenderStateManager::SetSamplerState(int32_t stage, int32_t state, uint32_t value)
{
    if (stage < 0 || stage >= kStageCount || state < 0 || state >= kSamplerStateCount)
        return;
    // Stages lie one after another in a flat array; with ten states per stage, stage 2 state 3
    // would be entry 23.
    Request(m_requestedSampler, m_appliedSampler, m_samplerDirty, stage * kSamplerStateCount + state, value);
}

uint32_t CRenderStateManager::GetRenderState(int32_t id) const
{
    // Returns the requested value, which may not have been sent yet. An id out of range gives 0,
    // the same as a state that is 0.
    return id >= 0 && id < kRenderStateCount ? m_requestedRender[id] : 0;
}

uint32_t CRenderStateManager::GetSamplerState(int32_t stage, int32_t state) const
{
    if (stage < 0 || stage >= kStageCount || state < 0 || state >= kSamplerStateCount)
        return 0;
    return m_requestedSampler[stage * kSamplerStateCount + state];
}

// Reads what the last flush recorded, so it can differ from GetSamplerState while a change is
// waiting.
uint32_t CRenderStateManager::GetAppliedSamplerState(int32_t stage, int32_t state) const
{
    if (stage < 0 || stage >= kStageCount || state < 0 || state >= kSamplerStateCount)
        return 0;
    return m_appliedSampler[stage * kSamplerStateCount + state];
}

void CRenderStateManager::Push()
{
    // m_stackTop names the next free slot. The last slot is written but not counted, so at most
    // kStackDepth - 1 saves can be popped.
    Slot& slot = m_stack[m_stackTop];
    memcpy(slot.render, m_requestedRender, sizeof slot.render);
    memcpy(slot.sampler, m_requestedSampler, sizeof slot.sampler);
    if (m_stackTop >= kStackDepth - 1)
    {
        g_pMainLog->Output("GPU state stack has run out of space\n");
        return;
    }
    ++m_stackTop;
}

void CRenderStateManager::Pop()
{
    if (m_stackTop == 0)
        g_pMainLog->Output("Attempting to drop below bottom of GPU state stack\n");
    else
        --m_stackTop;
    // On an empty stack this is slot 0, whose contents are requested after the message.
    const Slot& slot = m_stack[m_stackTop];
    // Restoring through Request marks only entries that differ from the applied values, so a Push
    // and Pop around no net change sends nothing.
    for (int32_t id = 0; id < kRenderStateCount; ++id)
        Request(m_requestedRender, m_appliedRender, &m_renderDirty, id, slot.render[id]);
    for (int32_t entry = 0; entry < kSamplerEntryCount; ++entry)
        Request(m_requestedSampler, m_appliedSampler, m_samplerDirty, entry, slot.sampler[entry]);
}

void CRenderStateManager::Flush()
{
    // While graphics are down requests stay requested.
    if (m_anyDirty == 0 || !Graphics_IsUp())
        return;
    // Visits set bits from the lowest up; mask & (mask - 1) drops the lowest one, so 1010 becomes
    // 1000 in binary.
    for (uint64_t mask = m_renderDirty; mask != 0; mask &= mask - 1)
    {
        const int32_t id = __builtin_ctzll(mask);
        // SetDefaults also sets bits beyond the last state. Bits come in rising order, so the
        // first one out of range ends the loop.
        if (id >= kRenderStateCount)
            break;
        Graphics_SetRenderState(id, m_requestedRender[id]);
        m_appliedRender[id] = m_requestedRender[id];
    }
    m_renderDirty = 0;
    if ((m_samplerDirty[0] | m_samplerDirty[1]) != 0)
    {
        for (int32_t word = 0; word < 2; ++word)
        {
            for (uint64_t mask = m_samplerDirty[word]; mask != 0; mask &= mask - 1)
            {
                // Bit 5 of word 1 is entry 69; division and remainder by the states per stage turn
                // it back into stage and state.
                const int32_t entry = word * 64 + __builtin_ctzll(mask);
                if (entry >= kSamplerEntryCount)
                    break;
                Graphics_SetSamplerState(entry / kSamplerStateCount, entry % kSamplerStateCount,
                                         m_requestedSampler[entry]);
                m_appliedSampler[entry] = m_requestedSampler[entry];
            }
        }
        m_samplerDirty[0] = m_samplerDirty[1] = 0;
    }
    m_anyDirty = 0;
}

void CRenderStateManager::ApplyAll()
{
    // Marking everything first resends values that already count as applied, for when the graphics
    // side may no longer hold them.
    MarkAllDirty();
    Flush();
}

uint32_t RenderState_FloatBits(float value)
{
    return FloatBits(value);
}

float RenderState_BitsFloat(uint32_t bits)
{
    return __builtin_bit_cast(float, bits);
}

void RenderState_SetBlendFunc(uint32_t source, uint32_t destination)
{
    // Alpha gets the same factors as colour, replacing any separate alpha factors set earlier.
    g_RenderStateManager.SetRenderState(RS_SRCBLEND, source);
    g_RenderStateManager.SetRenderState(RS_SRCBLENDALPHA, source);
    g_RenderStateManager.SetRenderState(RS_DESTBLEND, destination);
    g_RenderStateManager.SetRenderState(RS_DESTBLENDALPHA, destination);
}

void RenderState_SetBlendMode(int32_t mode)
{
    switch (mode)
    {
    case 1:
        RenderState_SetBlendFunc(5, 2);
        break;
    case 2:
        RenderState_SetBlendFunc(5, 4);
        break;
    case 3:
        RenderState_SetBlendFunc(1, 4);
        break;
    // Mode 0 and unknown modes give ordinary alpha blending, the same factors as the defaults.
    default:
        RenderState_SetBlendFunc(5, 6);
        break;
    }
}

void RenderState_SetLighting(bool on)
{
    g_RenderStateManager.SetRenderState(RS_LIGHTING, on ? 1 : 0);
}

void RenderState_SetTexInterpolation(bool on)
{
    // Writes all stages, which is why the matching getter can look at stage 0 alone. A single
    // stage set directly through the manager goes unnoticed there.
    for (int32_t stage = 0; stage < CRenderStateManager::kStageCount; ++stage)
    {
        g_RenderStateManager.SetSamplerState(stage, SS_MAGFILTER, on ? 1 : 0);
        g_RenderStateManager.SetSamplerState(stage, SS_MINFILTER, on ? 1 : 0);
    }
}

void RenderState_SetTexRepeat(bool on)
{
    for (int32_t stage = 0; stage < CRenderStateManager::kStageCount; ++stage)
    {
        g_RenderStateManager.SetSamplerState(stage, SS_ADDRESSU, on ? 0 : 1);
        g_RenderStateManager.SetSamplerState(stage, SS_ADDRESSV, on ? 0 : 1);
    }
}

bool RenderState_GetTexInterpolation()
{
    return g_RenderStateManager.GetSamplerState(0, SS_MAGFILTER) == 1;
}

bool RenderState_GetTexRepeat()
{
    return g_RenderStateManager.GetSamplerState(0, SS_ADDRESSU) == 0;
}

void RenderState_Restore()
{
    if (!Graphics_IsUp())
        return;
    // These are requests or settings only; the full resend waits until the end.
    g_BatchTextureStage = 0;
    g_RenderStateManager.SetRenderState(RS_ALPHABLENDENABLE, 1);
    SetTexture(0, nullptr);
    RenderState_SetTexInterpolation(g_GraphicsOptions.interpolate);
    // Flushed before ApplyAll, so that any state the flush requests or sends is covered by the
    // full resend.
    Graphics_FlushBatch();
    g_RenderStateManager.ApplyAll();
}

int32_t RenderState_WriteToBuffer(void* buffer, RenderStateBlockWriter writeBlock)
{
    uint8_t block[35 * 4];
    // State 0 is left out, so id 1 lands at offset 0 and id 35 at offset 136 of the 140 bytes.
    for (int32_t id = 1; id <= 35; ++id)
    {
        const uint32_t value = g_RenderStateManager.GetRenderState(id);
        // Lowest byte first whatever the machine's byte order: 0x01020304 is stored as 04 03 02
        // 01.
        for (int32_t b = 0; b < 4; ++b)
            block[(id - 1) * 4 + b] = uint8_t(value >> (8 * b));
    }
    if (writeBlock != nullptr)
        writeBlock(buffer, block, int32_t(sizeof block));
    // The number of states, not bytes, and the same when no writer was given.
    return 35;
}
