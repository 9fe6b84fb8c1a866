// The common quad of a texture-page entry, written inline by the draws that
// make most of a frame (sprites): a white entry at the kept alpha, unturned,
// into a batch already open for its page. Everything else goes through
// GR_Texture_DrawTPEExt, which writes the same vertices.
#pragma once

#include "Files/Graphics/Graphics_DrawColour.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TexturePage.h"
#include "Files/Graphics/Graphics_Vertex.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_VertexBatchQuadM.h"
#include "Platform/Platform_Array.h"

#include <cstddef>
#include <emmintrin.h>

// The texture table (ids index it); owned by Graphics_Texture.cpp.
extern TArray<TextureSlot*> g_TextureSlots;

// The six vertices of an unturned quad from (x0, y0) top-left to (x1, y1)
// bottom-right, each from registers (copying one written just before would
// read back the small stores that made it).
__attribute__((always_inline)) inline void GR_WriteUnturnedQuad(VertexTextured* v, uint32_t c0, uint32_t c1,
                                                                uint32_t c2, uint32_t c3, float x0, float y0,
                                                                float x1, float y1, float u0, float v0, float u1,
                                                                float v1)
{
    const float z = GR_Depth;
    v[0] = {u0, v0, c0, x0, y0, z};
    v[1] = {u1, v0, c1, x1, y0, z};
    v[2] = {u1, v1, c2, x1, y1, z};
    v[3] = {u1, v1, c2, x1, y1, z};
    v[4] = {u0, v1, c3, x0, y1, z};
    v[5] = {u0, v0, c0, x0, y0, z};
}

// The six vertices of an unturned quad as eighteen 8-byte stores: uv holds
// (u0, v0, u1, v1), xy the corners (x0, y0, x1, y1), corners the four
// corner colours (top-left, top-right, bottom-right, bottom-left). Byte for
// byte what GR_WriteUnturnedQuad writes; every pair of a vertex is the low
// or high half of a register, so little is shuffled.
__attribute__((always_inline)) inline void GR_WriteUnturnedQuadPacked(VertexTextured* v, __m128 uv, __m128 xy,
                                                                      __m128 corners, float z)
{
    const __m128 uvCrossed = _mm_shuffle_ps(uv, uv, _MM_SHUFFLE(3, 0, 1, 2)); // u1 v0 u0 v1
    const __m128 xs = _mm_shuffle_ps(xy, xy, _MM_SHUFFLE(0, 2, 2, 0));        // x0 x1 x1 x0
    const __m128 cx0 = _mm_unpacklo_ps(corners, xs);                          // c0 x0 c1 x1
    const __m128 cx1 = _mm_unpackhi_ps(corners, xs);                          // c2 x1 c3 x0
    const __m128 yz =
        _mm_unpacklo_ps(_mm_shuffle_ps(xy, xy, _MM_SHUFFLE(3, 1, 3, 1)), _mm_set1_ps(z)); // y0 z y1 z
    auto* out = reinterpret_cast<__m64*>(v);
    // Three pairs a vertex: (u, v), (colour, x), (y, z).
    _mm_storel_pi(out + 0, uv);
    _mm_storel_pi(out + 1, cx0);
    _mm_storel_pi(out + 2, yz);
    _mm_storel_pi(out + 3, uvCrossed);
    _mm_storeh_pi(out + 4, cx0);
    _mm_storel_pi(out + 5, yz);
    _mm_storeh_pi(out + 6, uv);
    _mm_storel_pi(out + 7, cx1);
    _mm_storeh_pi(out + 8, yz);
    _mm_storeh_pi(out + 9, uv);
    _mm_storel_pi(out + 10, cx1);
    _mm_storeh_pi(out + 11, yz);
    _mm_storeh_pi(out + 12, uvCrossed);
    _mm_storeh_pi(out + 13, cx1);
    _mm_storeh_pi(out + 14, yz);
    _mm_storel_pi(out + 15, uv);
    _mm_storel_pi(out + 16, cx0);
    _mm_storel_pi(out + 17, yz);
}

// The quad of a white entry at the kept alpha, unturned, into a batch open
// for its page: true when written, false when the caller must take the
// general way. origin holds (x origin, y origin) in its low lanes, xy is
// (x, y, x, y) and scale (x scale, y scale, x scale, y scale). The same
// arithmetic as the general way, four lanes at a time: the entry's eight
// fields are read as one block (x, y, w, h, x and y offset, crop width and
// height), so every value, and so every vertex, comes out the same.
__attribute__((always_inline)) inline bool GR_Texture_TryDrawTPEUnturnedInline(const TexturePageEntry* entry,
                                                                               int32_t colour, __m128 origin,
                                                                               __m128 xy, __m128 scale,
                                                                               float alpha)
{
    if (entry == nullptr || entry->cropWidth == 0 || entry->cropHeight == 0 ||
        (uint32_t(colour) & 0xFFFFFFu) != 0xFFFFFFu ||
        __builtin_fabsf(alpha - g_DrawWhiteCorners.alpha) > 0.0001f)
        return false;
    // A slot out of use has no texture, and a batch for inline quads always
    // has one, so the batch test stands for the slot's own.
    if (uint32_t(entry->texture) >= uint32_t(g_TextureSlots.Count()))
        return false;
    const TextureSlot* slot = g_TextureSlots[entry->texture];
    if (!Graphics_TexturedQuadFits(slot->texture))
        return false;
    static_assert(offsetof(TextureSlot, texelHeight) == offsetof(TextureSlot, texelWidth) + 4);
    const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(entry));
    const __m128i rect = _mm_srai_epi32(_mm_unpacklo_epi16(raw, raw), 16); // x y w h
    const __m128 crop = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpackhi_epi16(raw, raw), 16));
    const __m128 texel =
        _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&slot->texelWidth)));
    // (x, y, x + w, y + h) in texels.
    const __m128 uv = _mm_mul_ps(_mm_cvtepi32_ps(_mm_add_epi32(rect, _mm_slli_si128(rect, 8))),
                                 _mm_movelh_ps(texel, texel));
    // (l, t) = (origin - offset) * scale; (r, b) = crop * scale - (l, t).
    const __m128 lt = _mm_mul_ps(_mm_sub_ps(origin, crop), scale);
    const __m128 rb = _mm_sub_ps(_mm_mul_ps(crop, scale), _mm_movelh_ps(lt, lt));
    // (x + -l, y + -t, x + r, y + b).
    const __m128 sides =
        _mm_xor_ps(_mm_shuffle_ps(lt, rb, _MM_SHUFFLE(3, 2, 1, 0)), _mm_setr_ps(-0.0f, -0.0f, 0.0f, 0.0f));
    const __m128 corners = _mm_loadu_ps(reinterpret_cast<const float*>(g_DrawWhiteCorners.corners));
    GR_WriteUnturnedQuadPacked(Graphics_TakeTexturedQuad(), uv, _mm_add_ps(xy, sides), corners, GR_Depth);
    return true;
}

// The common case of GR_Texture_DrawTPEExt (angle in radians): true when
// the quad was written, false when the caller must take the general way.
__attribute__((always_inline)) inline bool GR_Texture_TryDrawTPEExtInline(const TexturePageEntry* entry,
                                                                          int32_t colour, float xOrigin,
                                                                          float yOrigin, float x, float y,
                                                                          float xScale, float yScale, float angle,
                                                                          float alpha)
{
    return __builtin_fabsf(angle) < 0.001f &&
           GR_Texture_TryDrawTPEUnturnedInline(entry, colour, _mm_setr_ps(xOrigin, yOrigin, 0.0f, 0.0f),
                                               _mm_setr_ps(x, y, x, y),
                                               _mm_setr_ps(xScale, yScale, xScale, yScale), alpha);
}
