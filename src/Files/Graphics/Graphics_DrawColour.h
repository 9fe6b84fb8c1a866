// The draw colour and alpha that drawing takes when a script gives none,
// and the four corner colours that texture and texture-page drawing give
// their quads (with the corner-id option of shader_enable_corner_id, the
// corner number is coded into the lowest bits of red and blue so shaders
// can tell the corners apart). Main thread only.
#pragma once

#include <cstdint>

// draw_set_colour: the low 24 bits with the draw alpha on top.
void Draw_SetColour(uint32_t colour);
// draw_set_alpha: clamped to 0-1, times 255, truncated.
void Draw_SetAlpha(float alpha);
// The draw colour 0xAABBGGRR, and the draw alpha / 255.
uint32_t Draw_GetColour();
extern uint32_t g_DrawColour; // read inline by Draw_GetAlpha
inline float Draw_GetAlpha()
{
    return float(g_DrawColour >> 24) / 255.0f;
}
// shader_enable_corner_id.
void Draw_SetCornerIdOption(bool on);
bool Draw_GetCornerIdOption();
// The alpha byte of an alpha: clamped to 0-1, times 255, truncated.
uint32_t Colour_AlphaToByte(float alpha);
uint32_t Colour_WithAlpha(uint32_t colour, uint32_t alphaByte);
// Four corner colours (top-left, top-right, bottom-right, bottom-left) of
// a colour's low 24 bits under the alpha (-1 as colour is white), valid
// until the next call.
const uint32_t* Draw_GetCornerColours(uint32_t colour, float alpha);
// The white corners Draw_GetCornerColours keeps, with the alpha they were
// made for: read inline by the common draw of white (Draw_CornerColours).
struct DrawWhiteCorners
{
    float alpha;
    const uint32_t* corners;
};
extern DrawWhiteCorners g_DrawWhiteCorners;
// Draw_GetCornerColours, without a call for white at the kept alpha.
inline const uint32_t* Draw_CornerColours(uint32_t colour, float alpha)
{
    if ((colour & 0xFFFFFFu) == 0xFFFFFFu && !(__builtin_fabsf(alpha - g_DrawWhiteCorners.alpha) > 0.0001f))
        return g_DrawWhiteCorners.corners;
    return Draw_GetCornerColours(colour, alpha);
}
// Back to opaque black, the option off and the white cache rebuilt.
void Draw_ResetColour();
