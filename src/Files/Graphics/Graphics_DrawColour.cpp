/*
 * Holds the draw colour as one packed value with the alpha in its top byte, and expands a colour
 * and alpha into four corner colours. White corners are cached by alpha and shared with the
 * header's inline path through g_DrawWhiteCorners, while other colours are rebuilt into one array
 * on each call. The cache pointer must follow the corner option, so the option setter and the
 * reset both repoint it.
 */
#include "Files/Graphics/Graphics_DrawColour.h"

#include <cmath>

namespace
{
struct DrawColourState
{
    bool cornerId = false;
    // The corner colours of white, kept for the alpha they were made for
    // (g_DrawWhiteCorners).
    uint32_t whitePlain[4] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
    uint32_t whiteCoded[4] = {0xFFFEFFFEu, 0xFFFEFFFFu, 0xFFFFFFFEu, 0xFFFFFFFFu};
    uint32_t other[4] = {};
};
DrawColourState g_Draw;

// The kept white corners of the option in force.
void PointWhiteCorners()
{
    g_DrawWhiteCorners.corners = g_Draw.cornerId ? g_Draw.whiteCoded : g_Draw.whitePlain;
}

uint32_t CornerByte(float alpha)
{
    const float scaled = alpha * 255.0f;
    // Negated so that a NaN gives 0 too and does not reach the integer conversion, which is
    // undefined for it.
    if (!(scaled > 0.0f))
        return 0;
    return scaled >= 255.0f ? 255u : uint32_t(scaled);
}
} // namespace

DrawWhiteCorners g_DrawWhiteCorners = {1.0f, g_Draw.whitePlain};
uint32_t g_DrawColour = 0xFF000000u;

void Draw_SetColour(uint32_t colour)
{
    g_DrawColour = (colour & 0xFFFFFFu) | (g_DrawColour & 0xFF000000u);
}

void Draw_SetAlpha(float alpha)
{
    g_DrawColour = Colour_WithAlpha(g_DrawColour, Colour_AlphaToByte(alpha));
}

uint32_t Draw_GetColour()
{
    return g_DrawColour;
}

void Draw_SetCornerIdOption(bool on)
{
    g_Draw.cornerId = on;
    PointWhiteCorners();
}

bool Draw_GetCornerIdOption()
{
    return g_Draw.cornerId;
}

uint32_t Colour_AlphaToByte(float alpha)
{
    if (!(alpha > 0.0f))
        return 0;
    return alpha >= 1.0f ? 255u : uint32_t(alpha * 255.0f);
}

uint32_t Colour_WithAlpha(uint32_t colour, uint32_t alphaByte)
{
    return (alphaByte << 24) | (colour & 0xFFFFFFu);
}

const uint32_t* Draw_GetCornerColours(uint32_t colour, float alpha)
{
    const uint32_t byte = CornerByte(alpha);
    if ((colour & 0xFFFFFFu) == 0xFFFFFFu)
    {
        if (std::fabs(alpha - g_DrawWhiteCorners.alpha) > 0.0001f)
        {
            // Both white sets are rebuilt together, so switching the option later needs only a
            // change of pointer.
            g_DrawWhiteCorners.alpha = alpha;
            const uint32_t c = (byte << 24) | 0xFFFFFFu;
            for (uint32_t& corner : g_Draw.whitePlain)
                corner = c;
            const uint32_t base = c & 0xFFFEFFFEu;
            g_Draw.whiteCoded[0] = base;
            g_Draw.whiteCoded[1] = base + 1;
            g_Draw.whiteCoded[2] = base | 0x10000u;
            g_Draw.whiteCoded[3] = c;
        }
        return g_Draw.cornerId ? g_Draw.whiteCoded : g_Draw.whitePlain;
    }
    const uint32_t c = (byte << 24) | (colour & 0xFFFFFFu);
    if (g_Draw.cornerId)
    {
        // Bits 0 (red) and 16 (blue) are cleared, then set again by corner number: 0xFF808080
        // gives 0xFF808080, 0xFF808081, 0xFF818080 and 0xFF818081.
        const uint32_t base = c & 0xFFFEFFFEu;
        g_Draw.other[0] = base;
        g_Draw.other[1] = base + 1;
        g_Draw.other[2] = base | 0x10000u;
        g_Draw.other[3] = c | 0x10001u;
    }
    else
    {
        for (uint32_t& corner : g_Draw.other)
            corner = c;
    }
    return g_Draw.other;
}

void Draw_ResetColour()
{
    g_Draw = DrawColourState{};
    g_DrawColour = 0xFF000000u;
    // The struct reset made both white sets opaque, so the key must match them.
    g_DrawWhiteCorners.alpha = 1.0f;
    PointWhiteCorners();
}
