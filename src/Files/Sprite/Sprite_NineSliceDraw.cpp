// Drawing a bitmap sprite's frame through its nine-slice settings at a
// target size: with every tile mode stretch the nine cells go straight into
// one batch allocation; otherwise the settings' cached geometry is built
// when it does not serve this size, sprite and frame, and drawn.
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TexturePage.h"
#include "Files/Graphics/Graphics_Vertex.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_VertexBatchM.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_NineSlice.h"

#include <cmath>

// Uses the texture page entry when the sprite has a frame table, else the frame's own texture with
// the full sprite size as its stored part. Callers must go by the return value, since the output
// may already be filled when the slot turns out to hold no texture.
bool NineSlice_FrameSource(const CSprite* sprite, int32_t frame, NineSliceSource* out)
{
    const TextureSlot* slot = nullptr;
    if (sprite->m_ppFrames != nullptr)
    {
        const TexturePageEntry* entry = sprite->FrameEntry(frame);
        // The order matters: the entry is tested for null before its texture number is read.
        if (entry == nullptr || (slot = GR_Texture_GetEntry(entry->texture)) == nullptr)
            return false;
        out->pageX = float(entry->x);
        out->pageY = float(entry->y);
        out->offsetX = float(entry->xOffset);
        out->offsetY = float(entry->yOffset);
        out->storedWidth = float(entry->cropWidth);
        out->storedHeight = float(entry->cropHeight);
    }
    else
    {
        if ((slot = GR_Texture_GetEntry(sprite->FrameTexture(frame))) == nullptr)
            return false;
        out->pageX = out->pageY = out->offsetX = out->offsetY = 0.0f;
        out->storedWidth = float(sprite->m_width);
        out->storedHeight = float(sprite->m_height);
    }
    out->texture = slot->texture;
    out->texelWidth = slot->texelWidth;
    out->texelHeight = slot->texelHeight;
    return out->texture != nullptr;
}

// Builds the transform so that the origin point lands exactly on (x, y). Without rotation, x 100
// and origin 32 put local 0 at 68 and local 32 at 100.
NineSlicePlacement NineSlice_Placement(float x, float y, float originX, float originY, float angle)
{
    NineSlicePlacement at{1.0f, 0.0f, 0.0f, 1.0f, x - originX, y - originY};
    if (angle != 0.0f)
    {
        Matrix4x4 rotation;
        rotation.SetRotationZ(angle);
        // Only the 2 x 2 turning part of the matrix is taken; the move is worked out below from
        // the origin.
        at.m00 = rotation.m[0];
        at.m01 = rotation.m[1];
        at.m10 = rotation.m[4];
        at.m11 = rotation.m[5];
        // (p - origin) turned, then moved to (x, y).
        at.tx = x - (originX * at.m00 + originY * at.m10);
        at.ty = y - (originX * at.m01 + originY * at.m11);
    }
    return at;
}

uint32_t NineSlice_PackColour(int32_t colour, float alpha)
{
    const float scaled = alpha * 255.0f;
    // Clamping comes before the conversion because a float outside the integer's range has no
    // defined result there. The negated test also sends NaN to 0. Alpha 0.5 scales to 127.5 and is
    // cut to 127.
    const uint32_t a = !(scaled > 0.0f) ? 0u : scaled > 255.0f ? 255u : uint32_t(scaled);
    return (uint32_t(colour) & 0xFFFFFFu) | a << 24;
}

// The low border has first claim on the space. Borders of 8 and 8 with extent 12 give widths 8 and
// 4, and with extent 5 they give 5 and 0. Both callers pass an absolute size as the extent. If the
// borders exceed the frame, centre and factor are both negative or zero, and their product is
// still a non-negative target width.
void NineSlice_Columns(float low, float high, float centre, float extent, float* lowWidth, float* highWidth,
                       float* factor)
{
    if (low > extent)
    {
        *lowWidth = extent;
        *highWidth = 0.0f;
        *factor = 0.0f;
    }
    else if (low + high > extent)
    {
        *lowWidth = low;
        *highWidth = extent - low;
        *factor = 0.0f;
    }
    else
    {
        *lowWidth = low;
        *highWidth = high;
        // A frame whose borders meet has no centre to scale.
        *factor = centre != 0.0f ? (extent - low - high) / centre : 0.0f;
    }
}

namespace
{

// One axis of a stretched draw: texture coordinates and target bounds of
// the four column (or row) bounds.
struct StretchAxis
{
    float uv[4];
    float target[4];
};

// Does for the direct draw what AxisFor does for the cached one, but returns finished texture
// coordinates and mirrored target bounds. The clamped bounds stay in order, so a column without
// stored pixels shrinks to zero width instead of being removed.
StretchAxis StretchedAxis(float low, float high, int32_t size, float extent, float sign, float page,
                          float offset, float stored, float texel)
{
    const float centre = float(size) - low - high;
    float lowWidth, highWidth, factor;
    NineSlice_Columns(low, high, centre, extent, &lowWidth, &highWidth, &factor);
    float b[4] = {0.0f, lowWidth, lowWidth + centre, lowWidth + centre + highWidth};
    // Only the stored part of the frame has pixels.
    if (offset > 0.0f)
    {
        // Bounds left of the stored part are pulled up to its edge. With bounds 0, 8, 24, 32,
        // offset 12 and stored width 10, this gives 12, 12, 24, 32, and the upper clamp then gives
        // 12, 12, 22, 22.
        b[0] = offset;
        for (int k = 1; k < 4; ++k)
            b[k] = b[k] > offset ? b[k] : offset;
    }
    if (offset + stored < float(size))
        for (float& v : b)
            v = v < offset + stored ? v : offset + stored;
    StretchAxis a;
    for (int k = 0; k < 4; ++k)
        a.uv[k] = (page + b[k] - offset) * texel;
    a.target[0] = b[0];
    a.target[1] = b[1];
    a.target[2] = b[1] + factor * (b[2] - b[1]);
    a.target[3] = a.target[2] + (b[3] - b[2]);
    // The sign is applied last and only to the target, so a negative size mirrors the picture
    // while the texture coordinates stay as they are.
    for (float& t : a.target)
        t *= sign;
    return a;
}

} // namespace

void CSprite::DrawNineSlice(int32_t colour, int32_t frame, bool positionIsCorner, float x, float y, float w,
                            float h, float angle, float alpha)
{
    // The enabled flag is not tested here, so the decision to draw this way rests with the caller.
    CNineSliceData* settings = m_pNineSlice;
    if (settings == nullptr || m_kind != SPRITE_KIND_BITMAP || m_frameCount < 1)
        return;
    // Wrapped before the paths part, so the cache key holds the wrapped number and two requests
    // for the same frame share one build. The frame count was checked first, so there is at least
    // one frame to wrap to.
    frame = WrapFrame(frame);
    if (!settings->AllStretch())
    {
        // The build has to come before the draw, because DrawGeometry uses whatever vertices and
        // frame were cached last.
        if (!settings->GeometryCurrent(frame, this, w, h))
            settings->BuildGeometry(frame, this, w, h);
        settings->DrawGeometry(colour, this, positionIsCorner, x, y, angle, alpha);
        return;
    }

    NineSliceSource source;
    if (!NineSlice_FrameSource(this, frame, &source) || m_width < 1 || m_height < 1)
        return;
    const float sx = w < 0.0f ? -1.0f : 1.0f, sy = h < 0.0f ? -1.0f : 1.0f;
    const float W = std::fabs(w), H = std::fabs(h);
    const StretchAxis ax = StretchedAxis(float(settings->m_left), float(settings->m_right), m_width, W, sx,
                                         source.pageX, source.offsetX, source.storedWidth, source.texelWidth);
    const StretchAxis ay =
        StretchedAxis(float(settings->m_top), float(settings->m_bottom), m_height, H, sy, source.pageY,
                      source.offsetY, source.storedHeight, source.texelHeight);
    // The origin is scaled and mirrored with the target; placing by the corner leaves it at zero,
    // so local (0, 0) lands on (x, y).
    const float ox = positionIsCorner ? 0.0f : W / float(m_width) * float(m_xOrigin) * sx;
    const float oy = positionIsCorner ? 0.0f : H / float(m_height) * float(m_yOrigin) * sy;
    const NineSlicePlacement at = NineSlice_Placement(x, y, ox, oy, angle);
    const uint32_t packed = NineSlice_PackColour(colour, alpha);
    // Nine cells of two triangles need 9 * 6 = 54 vertices. All of them are written below,
    // including those of cells with zero width or height, which cover no pixels.
    auto* v = static_cast<VertexTextured*>(
        Graphics_AllocVertices(PRIMITIVE_TRIANGLE_LIST, source.texture, LAYOUT_TEXTURED, 54));
    if (v == nullptr)
        return;
    // The 4 x 4 grid of bounds, placed once; each cell's six vertices copy
    // four of them.
    const float z = GR_Depth;
    // Sharing 16 transformed points saves work over transforming 54, and gives neighbouring cells
    // identical edge positions, so no seam opens between them when rotated.
    VertexTextured grid[4][4];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
        {
            const float px = ax.target[c], py = ay.target[r];
            grid[r][c] = VertexTextured{ax.uv[c], ay.uv[r], packed, at.X(px, py), at.Y(px, py), z};
        }
    // Exactly one negative size reverses the winding, so the other corner order is used; two
    // negative sizes cancel out.
    const NineSliceCorners& order = NineSlice_CornerOrder((w < 0.0f) != (h < 0.0f));
    // A corner is a (column, row) pair while the grid is indexed by row first. For row 1, column 2
    // and corner {1, 0} the vertex copied is grid[1][3].
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i)
            for (const auto& corner : order)
                *v++ = grid[j + corner[1]][i + corner[0]];
}
