// The four routines that draw one line of text with a font: plain, scaled
// and rotated, four-corner coloured, and coloured, scaled and rotated.
// Texture fonts write 6 vertices per glyph straight into the batch (or go
// through the texture-page writers for the coloured forms); sprite fonts draw
// sprite frames.
#include "Files/Font/Font_Class.h"
#include "Files/Font/Font_SpriteService.h"

#include "Files/Graphics/Graphics_DrawColour.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TexturePage.h"
#include "Files/Graphics/Graphics_Vertex.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_VertexBatchM.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_VertexBatchQuadM.h"
#include "Files/Support/Support_Colour.h"

#include <cmath>

// Turns a line of code points into textured quads or sprite frames by moving a pen along the
// baseline, glyph by glyph. The two plain draws share DrawLine and differ in scale, angle and
// border handling; the two coloured ones first measure the line with StringWidth, then merge the
// four corner colours by pen position. Sprite fonts take glyphs straight from GetGlyph and draw
// through this table of functions, and draw nothing while the one they need is null. Texture fonts
// go through GlyphWalk, which supplies kerning. The font's ascender offset is taken off the start
// position before the loop.
FontSpriteServices g_FontSpriteServices;

namespace
{

constexpr float kDegreesToRadiansF = 0.017453292f;

// Packs alpha into the top byte above the 24 colour bits. The value is clamped before the shift,
// so an alpha outside 0 to 1 cannot spill into other bits; the fraction is cut off, so 0.5 gives
// 127.5, then 127, or 0x7F.
uint32_t VertexColour(uint32_t colour, float alpha)
{
    float a = alpha * 255.0f;
    int32_t byte = a > 255.0f ? 255 : a < 0.0f ? 0 : int32_t(a);
    return (colour & 0xFFFFFFu) | uint32_t(byte) << 24;
}

// The four corner colours of the plain draws: one colour, or with the
// corner-id option the corner's number coded into bits 0 and 16.
struct Corners
{
    uint32_t topLeft, topRight, bottomRight, bottomLeft;
};

Corners PlainCorners(uint32_t colour)
{
    if (!Draw_GetCornerIdOption())
        return Corners{colour, colour, colour, colour};
    // Both marker bits are cleared first, so the additions below cannot carry into neighbouring
    // bits. White at full alpha, 0xFFFFFFFF, gives 0xFFFEFFFE top-left, 0xFFFEFFFF top-right,
    // 0xFFFFFFFE bottom-right and 0xFFFFFFFF bottom-left: corner numbers 0 to 3 with the alpha
    // byte untouched.
    const uint32_t base = colour & ~0x10001u;
    return Corners{base, base + 1, base + 0x10000, colour | 0x10001u};
}

// Where a texture font's glyphs come from: the texture, its texel size and
// the entry's place on it.
struct GlyphPicture
{
    GLTexture* texture = nullptr;
    float texelWidth = 0.0f, texelHeight = 0.0f;
    float entryX = 0.0f, entryY = 0.0f;
    float inset = 0.0f; // applies to texture coordinates only with an entry
};

// Fills the picture only on success; false means the font has no usable texture and the caller
// draws nothing. A font without an entry keeps the zero origin and zero inset, so its glyph
// rectangles count from the texture's own corner.
bool FindPicture(const CFontTX& font, GlyphPicture* picture)
{
    const TextureSlot* slot = GR_Texture_GetEntry(font.PictureTexture());
    if (slot == nullptr || slot->texture == nullptr)
        return false;
    picture->texture = slot->texture;
    picture->texelWidth = slot->texelWidth;
    picture->texelHeight = slot->texelHeight;
    if (font.texturePageEntry != nullptr)
    {
        picture->entryX = font.texturePageEntry->x;
        picture->entryY = font.texturePageEntry->y;
        picture->inset = font.texelInset;
    }
    return true;
}

// One glyph quad: corners top-left (x1, y1), top-right (x2, y2),
// bottom-right (x3, y3), bottom-left (x4, y4). False when the batch gave no
// room.
bool WriteGlyph(const GlyphPicture& picture, const FontGlyph& glyph, const Corners& colour, float x1, float y1,
                float x2, float y2, float x3, float y3, float x4, float y4)
{
    VertexTextured* v = Graphics_AllocTexturedQuad(picture.texture);
    if (v == nullptr)
        return false;
    // The source rectangle is the glyph's plus one texel on each side, widened further by the
    // inset. With entryX 100, glyph x 10, w 8 and no inset it runs from texel 109 to 119, which is
    // w + 2 texels; the texel size then turns that into texture coordinates.
    const float t = picture.inset;
    const float left = (picture.entryX + glyph.x - 1 - t) * picture.texelWidth;
    const float right = (picture.entryX + glyph.x - 1 + glyph.w + 2 + t) * picture.texelWidth;
    const float top = (picture.entryY + glyph.y - 1 - t) * picture.texelHeight;
    const float bottom = (picture.entryY + glyph.y - 1 + glyph.h + 2 + t) * picture.texelHeight;
    const float z = GR_Depth;
    v[0] = VertexTextured{left, top, colour.topLeft, x1, y1, z};
    v[1] = VertexTextured{right, top, colour.topRight, x2, y2, z};
    v[2] = VertexTextured{right, bottom, colour.bottomRight, x3, y3, z};
    // The quad is two triangles sharing the diagonal from top-left to bottom-right: vertices 0, 1,
    // 2 and then 3, 4, 5. The shared corners are copied so that both triangles agree exactly in
    // position, colour and depth.
    v[3] = v[2];
    v[4] = VertexTextured{left, bottom, colour.bottomLeft, x4, y4, z};
    v[5] = v[0];
    return true;
}

// Colour fractions of a glyph from pen position p to p + advance over a line
// of width W; a line without width gives 0 (the left colours).
float Fraction(float p, float width)
{
    return width != 0.0f ? p / width : 0.0f;
}

// Corner colours of a single glyph, in the same order as the line's: top-left, top-right,
// bottom-right, bottom-left.
struct MergedCorners
{
    uint32_t c1, c2, c3, c4;
};

// Cuts the glyph's share out of the line's gradient. fl and fr are the fractions at its left and
// right edges; the top edge blends c1 towards c2 and the bottom edge c4 towards c3, because the
// corners are numbered clockwise. Neighbouring glyphs meet in the same colour when one's fr equals
// the next one's fl.
MergedCorners MergeCorners(uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float fl, float fr)
{
    return MergedCorners{Colour_Merge(c1, c2, fl), Colour_Merge(c1, c2, fr), Colour_Merge(c4, c3, fr),
                         Colour_Merge(c4, c3, fl)};
}

// A texture-font glyph with its one-texel border and four corner colours,
// its top-left at (x, y): through the entry's writer, or on the font's own
// texture at the given scale.
void DrawGlyphPart(const CFontTX& font, int32_t texture, const FontGlyph& glyph, const MergedCorners& m, float x,
                   float y, float xs, float ys, float ownXs, float ownYs, float radians, float alpha)
{
    // Position and size in texels, border included. They are relative to the entry when the font
    // has one, otherwise to its own texture, and the two writers take separate scales because
    // DrawStringColour draws an own texture at scale 1.
    const float left = float(glyph.x - 1), top = float(glyph.y - 1);
    const float width = float(glyph.w + 2), height = float(glyph.h + 2);
    if (font.texturePageEntry != nullptr)
        GR_Texture_DrawTPEGeneral(font.texturePageEntry, int32_t(m.c1), int32_t(m.c2), int32_t(m.c3), int32_t(m.c4),
                                  left, top, width, height, x, y, xs, ys, radians, alpha);
    else
        GR_Texture_DrawGeneral(texture, int32_t(m.c1), int32_t(m.c2), int32_t(m.c3), int32_t(m.c4), left, top, width,
                               height, x, y, ownXs, ownYs, radians, alpha);
}

// DrawString and DrawStringExt. The plain draw places the one-texel border
// of texture-font glyphs unscaled; the Ext draw scales it.
void DrawLine(CFontTX& font, const uint32_t* text, uint32_t colour, float x, float y, float xs, float ys,
              float angle, float alpha, bool plain)
{
    const int32_t ascenderOffset = font.ascenderOffset;
    const int32_t spriteIndex = font.spriteIndex;
    if (text == nullptr)
        return;
    // Angles this close to zero take the path without sine and cosine, which keeps the quads
    // exactly axis-aligned.
    const bool unrotated = std::fabs(angle) < 0.001f;
    const uint32_t vertexColour = VertexColour(colour, alpha);
    if (spriteIndex >= 0)
    {
        if (!FontSprite_Exists(spriteIndex) || g_FontSpriteServices.draw == nullptr)
            return;
        // The defaults are the sine and cosine of angle 0, so the one loop below serves both cases
        // and an unrotated line advances along x alone.
        float s = 0.0f, c = 1.0f;
        if (unrotated)
            y -= float(ascenderOffset) * ys;
        else
        {
            const float a = angle * kDegreesToRadiansF;
            s = std::sin(a);
            c = std::cos(a);
            // The ascender shift follows the rotated up direction (-s, -c). At 90 degrees, where s
            // is 1 and c is about 0, the line moves left by the offset instead of up.
            x -= s * ys * float(ascenderOffset);
            y -= c * ys * float(ascenderOffset);
        }
        for (; *text != 0; ++text)
        {
            const FontGlyph* glyph = font.GetGlyph(*text);
            // A code point for which even the fallback glyph is lacking is skipped and does not
            // move the pen.
            if (glyph == nullptr)
                continue;
            // A space draws no frame but still advances the pen below. The glyph's w is the frame
            // number here, not a width, and alpha goes separately, so the top byte of the colour
            // is masked off.
            if (glyph->codePoint != 32)
                g_FontSpriteServices.draw(spriteIndex, glyph->w, x + c * xs * glyph->offset, y - s * xs * glyph->offset,
                                          xs, ys, angle, colour & 0xFFFFFFu, alpha);
            x += c * xs * glyph->shift;
            y -= s * xs * glyph->shift;
        }
        return;
    }

    GlyphPicture picture;
    if (!FindPicture(font, &picture))
        return;
    // The alpha packed into the top byte survives this, since the corner-id option changes only
    // bits 0 and 16.
    const Corners corners = PlainCorners(vertexColour);
    const float t = picture.inset;
    GlyphWalk walk(font, text);
    int32_t kerning = 0;
    if (unrotated)
    {
        y -= float(ascenderOffset) * ys;
        // The plain draw moves up by exactly one pixel for the border, the Ext draw by one scaled
        // texel; the left edge below follows the same rule. With x 100, offset 3 and xs 2, the
        // plain left edge is 105 and the Ext one 104.
        const float top = plain ? y - 1.0f : y - ys;
        while (FontGlyph* glyph = walk.Next(&kerning))
        {
            x += float(kerning) * xs;
            const float xl = plain ? x + glyph->offset * xs - 1.0f : x + (glyph->offset - 1) * xs;
            // The inset widens the quad on each side, as WriteGlyph widens the texture rectangle.
            const float left = xl - t;
            const float right = xl + xs * (glyph->w + 2) + t;
            const float upper = top - t;
            const float lower = top + ys * (glyph->h + 2) + t;
            // Without room in the batch the rest of the line is dropped; glyphs already written
            // stay.
            if (!WriteGlyph(picture, *glyph, corners, left, upper, right, upper, right, lower, left, lower))
                return;
            x += glyph->shift * xs;
        }
        return;
    }

    const float a = angle * kDegreesToRadiansF;
    const float s = std::sin(a);
    const float c = std::cos(a);
    x -= s * ys * float(ascenderOffset);
    y -= c * ys * float(ascenderOffset);
    while (FontGlyph* glyph = walk.Next(&kerning))
    {
        // Kerning moves the pen before the glyph is placed, along the rotated baseline (c, -s),
        // because y grows downwards and a positive angle turns the text anticlockwise.
        x += c * xs * kerning;
        y -= s * xs * kerning;
        const float x0 = x + c * xs * glyph->offset - 1.0f;
        const float y0 = y - s * xs * glyph->offset + 1.0f;
        // Scaled size with the border. The corners are reached by stepping w along (c, -s) and h
        // along (s, c): at 90 degrees and without inset, top-right is (x0, y0 - w) and bottom-left
        // is (x0 + h, y0).
        const float w = (glyph->w + 2) * xs;
        const float h = (glyph->h + 2) * ys;
        if (!WriteGlyph(picture, *glyph, corners, x0 - t, y0 - t, x0 + c * w - t, y0 - s * w - t,
                        x0 + c * w + s * h + t, y0 - s * w + c * h + t, x0 + s * h + t, y0 + c * h + t))
            return;
        x += c * xs * glyph->shift;
        y -= s * xs * glyph->shift;
    }
}

} // namespace

void CFontTX::DrawString(const uint32_t* text, uint32_t colour, float x, float y, float alpha)
{
    // Uses the font's own scales.
    DrawLine(*this, text, colour, x, y, xScale, yScale, 0.0f, alpha, true);
}

void CFontTX::DrawStringExt(const uint32_t* text, uint32_t colour, float x, float y, float xs, float ys, float angle,
                            float alpha)
{
    // The scales given here replace the font's xScale and yScale; they are not multiplied by them.
    DrawLine(*this, text, colour, x, y, xs, ys, angle, alpha, false);
}

void CFontTX::DrawStringColour(const uint32_t* text, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float x,
                               float y, float alpha)
{
    if (text == nullptr)
        return;
    const float sx = xScale;
    const float sy = yScale;
    // The whole line must be measured before the first glyph is drawn, since each colour fraction
    // is a pen position divided by this width. StringWidth applies xScale, so p below has to
    // advance in the same scale.
    const float width = float(StringWidth(text));
    float p = 0.0f;
    y -= float(ascenderOffset) * sy;
    if (spriteIndex >= 0)
    {
        if (!FontSprite_Exists(spriteIndex) || g_FontSpriteServices.drawGeneral == nullptr)
            return;
        const float spriteWidth = float(g_FontSpriteServices.width(spriteIndex));
        const float spriteHeight = float(g_FontSpriteServices.height(spriteIndex));
        for (; *text != 0; ++text)
        {
            const FontGlyph* glyph = GetGlyph(*text);
            if (glyph == nullptr)
                continue;
            const float advance = glyph->shift * sx;
            if (glyph->codePoint != 32)
            {
                const MergedCorners m = MergeCorners(c1, c2, c3, c4, Fraction(p, width), Fraction(p + advance, width));
                // The source rectangle covers the whole frame; the glyph's offset only shifts
                // where it lands.
                g_FontSpriteServices.drawGeneral(spriteIndex, glyph->w, 0.0f, 0.0f, spriteWidth, spriteHeight,
                                                 x + glyph->offset * sx, y, sx, sy, 0.0f, m.c1, m.c2, m.c3, m.c4,
                                                 alpha);
            }
            x += advance;
            p += advance;
        }
        return;
    }

    const int32_t texture = PictureTexture();
    if (!GR_Texture_Exists(texture))
        return;
    const float top = y - 1.0f;
    GlyphWalk walk(*this, text);
    int32_t kerning = 0;
    while (FontGlyph* glyph = walk.Next(&kerning))
    {
        x += float(kerning) * sx;
        const float advance = glyph->shift * sx;
        const MergedCorners m = MergeCorners(c1, c2, c3, c4, Fraction(p, width), Fraction(p + advance, width));
        // The offset unscaled here; the own texture at scale 1.
        DrawGlyphPart(*this, texture, *glyph, m, x + glyph->offset - 1.0f, top, sx, sy, 1.0f, 1.0f, 0.0f, alpha);
        x += advance;
        p += advance;
    }
}

void CFontTX::DrawStringColourExt(const uint32_t* text, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float x,
                                  float y, float xs, float ys, float angle, float alpha)
{
    if (text == nullptr)
        return;
    // Measured at the font's xScale, not at xs. The glyph advances used for the gradient take
    // xScale as well, so the colours do not depend on the scale drawn at: with xScale 1, xs 3,
    // width 40 and shift 10, the first glyph ends at 0.25, where an advance scaled by xs would
    // give 0.75.
    const float width = float(StringWidth(text));
    const float a = angle * kDegreesToRadiansF;
    const float s = std::sin(a);
    const float c = std::cos(a);
    x -= s * ys * float(ascenderOffset);
    y -= c * ys * float(ascenderOffset);
    float p = 0.0f;
    if (spriteIndex >= 0)
    {
        if (!FontSprite_Exists(spriteIndex) || g_FontSpriteServices.drawGeneral == nullptr)
            return;
        const float spriteWidth = float(g_FontSpriteServices.width(spriteIndex));
        const float spriteHeight = float(g_FontSpriteServices.height(spriteIndex));
        for (; *text != 0; ++text)
        {
            const FontGlyph* glyph = GetGlyph(*text);
            if (glyph == nullptr)
                continue;
            if (glyph->codePoint != 32)
            {
                const float advance = glyph->shift * xScale;
                const MergedCorners m = MergeCorners(c1, c2, c3, c4, Fraction(p, width), Fraction(p + advance, width));
                // The sprite service receives the angle in degrees, while the texture writers
                // further down get it in radians.
                g_FontSpriteServices.drawGeneral(spriteIndex, glyph->w, 0.0f, 0.0f, spriteWidth, spriteHeight,
                                                 x + c * xs * glyph->offset, y - s * xs * glyph->offset, xs, ys, angle,
                                                 m.c1, m.c2, m.c3, m.c4, alpha);
                p += advance;
            }
            x += c * xs * glyph->shift;
            y -= s * xs * glyph->shift;
        }
        return;
    }

    const int32_t texture = PictureTexture();
    if (!GR_Texture_Exists(texture))
        return;
    GlyphWalk walk(*this, text);
    int32_t kerning = 0;
    while (FontGlyph* glyph = walk.Next(&kerning))
    {
        x += c * xs * kerning;
        y -= s * xs * kerning;
        const float advance = glyph->shift * xScale;
        const MergedCorners m = MergeCorners(c1, c2, c3, c4, Fraction(p, width), Fraction(p + advance, width));
        // Steps from the pen along the baseline to one texel before the glyph's offset, then one
        // texel up for the border. At angle 0, scale 1 and offset 3 this gives x + 2 and y - 1.
        const float px = x + c * xs * (glyph->offset - 1) - s * xs;
        const float py = y - c * xs - s * xs * (glyph->offset - 1);
        DrawGlyphPart(*this, texture, *glyph, m, px, py, xs, ys, xs, ys, a, alpha);
        // The pen moves by the drawing scale xs, while p moves by the unrotated advance at xScale,
        // so position and gradient are tracked separately.
        x += c * glyph->shift * xs;
        y -= s * glyph->shift * xs;
        p += advance;
    }
}
