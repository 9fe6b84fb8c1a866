// Drawing vector sprites: a frame's display objects in depth order, with
// clipping masks kept in the stencil buffer, each object's shape sent to
// the vertex batch mesh by mesh (fill, then line), with an anti-aliasing
// fringe whose width in shape units covers a fixed part of a screen pixel.
// Nothing is tessellated or allocated while drawing: transformed positions
// live in four fixed stores of 65536 points.
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TexturePage.h"
#include "Files/Graphics/Graphics_Vertex.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_VertexBatchM.h"
#include "Files/Graphics_API/CommonOpenGL/ShaderManagerM.h"
#include "Files/Runner/Runner_Console.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Vector.h"

#include <cmath>

namespace
{

constexpr int32_t kStoreSize = 65536;

// The scratch stores: transformed fill and line positions and their fringe
// positions; fringe point i belongs to point i of the same kind.
struct Point
{
    float x, y;
};
Point g_FillStore[kStoreSize];
Point g_FillFringe[kStoreSize];
Point g_LineStore[kStoreSize];
Point g_LineFringe[kStoreSize];

// Render-state values of the mask handling.
constexpr uint32_t kCompareEqual = 3;
constexpr uint32_t kCompareAlways = 8;
constexpr uint32_t kStencilKeep = 1;
constexpr uint32_t kStencilIncrement = 7;
constexpr uint32_t kStencilDecrement = 8;
constexpr uint32_t kAddressRepeat = 0;
constexpr uint32_t kAddressClamp = 1;

struct Colour4
{
    int32_t c[4]; // r, g, b, a
};

inline int32_t Clamp255(int64_t v)
{
    return v < 0 ? 0 : v > 255 ? 255 : int32_t(v);
}

inline uint32_t Pack(const int32_t c[4])
{
    return uint32_t(c[0]) | uint32_t(c[1]) << 8 | uint32_t(c[2]) << 16 | uint32_t(c[3]) << 24;
}

inline int32_t Channel(uint32_t colour, int i)
{
    return int32_t((colour >> (8 * i)) & 0xFF);
}

// A solid colour (fill or line) under the draw colour and the object's
// colour transform; divisions floor (arithmetic shifts).
uint32_t SolidColour(uint32_t s, const Colour4& d, const int32_t* multiply, const int32_t* add)
{
    int32_t out[4];
    for (int i = 0; i < 4; ++i)
    {
        const int64_t drawn = (int64_t(Channel(s, i)) * d.c[i]) >> 8;
        out[i] = Clamp255(((drawn * multiply[i]) >> 8) + add[i]);
    }
    return Pack(out);
}

// The colour of a textured fill: the draw colour under the colour transform.
uint32_t TexturedColour(const Colour4& d, const int32_t* multiply, const int32_t* add)
{
    int32_t out[4];
    for (int i = 0; i < 4; ++i)
        out[i] = Clamp255(((int64_t(multiply[i]) * d.c[i]) >> 8) + add[i]);
    return Pack(out);
}

// Row-vector transforms of a point by the x and y columns of a matrix.
inline Point Transform(const Matrix4x4& m, float x, float y)
{
    return Point{x * m.m[0] + y * m.m[4] + m.m[12], x * m.m[1] + y * m.m[5] + m.m[13]};
}

Matrix4x4 Translation(float x, float y)
{
    Matrix4x4 m;
    m.SetIdentity();
    m.At(3, 0) = x;
    m.At(3, 1) = y;
    return m;
}

Matrix4x4 Scaling(float x, float y)
{
    Matrix4x4 m;
    m.SetIdentity();
    m.At(0, 0) = x;
    m.At(1, 1) = y;
    return m;
}

Matrix4x4 Times(const Matrix4x4& a, const Matrix4x4& b)
{
    Matrix4x4 r;
    Matrix4x4::MultiplyFast(r, a, b);
    return r;
}

// What one object's meshes are drawn with.
struct ShapeDraw
{
    const CSprite* sprite;
    bool antiAlias;
    bool texturedSolids;
    GLTexture* solidTexture;
    float solidU, solidV;
    const Matrix4x4* gradientSpace;
    Colour4 draw, fringe;
    float fringeWidth;
    const Matrix4x4* transform;
    const int32_t* multiply;
    const int32_t* add;
    const int32_t* fringeAdd;
};

// The points of one fill or line, ready to be sent: positions, fringe
// positions, the mesh's own positions (for texture coordinates), its
// triangles and fringe edges.
struct Part
{
    const Point* store;
    const Point* fringe;
    const TArray<float>* source;
    const TArray<float>* normals;
    uint32_t pointCount;  // points in the stores
    uint32_t fringeCount; // fringe points in the stores
    const TArray<uint16_t>* triangles;
    const TArray<uint16_t>* edges;
};

// Texture coordinates of point i (fringe: moved out along its normal by
// the fringe width) through the UV matrix.
inline Point UV(const Part& p, const Matrix4x4& uv, uint32_t i, bool fringe, float width)
{
    float x = (*p.source)[int32_t(2 * i)], y = (*p.source)[int32_t(2 * i + 1)];
    if (fringe)
    {
        x += width * (*p.normals)[int32_t(2 * i)];
        y += width * (*p.normals)[int32_t(2 * i + 1)];
    }
    return Transform(uv, x, y);
}

// Sends a part's fringe (when anti-aliased) and triangles. Untextured
// parts go as the 16-byte vertex, textured ones as the 24-byte vertex
// with the texture; uv (textured only) null means every vertex takes the
// solid texture's corner. Triangles or edges that name a point the part
// does not have are left out.
void SendPart(const ShapeDraw& s, const Part& p, uint32_t inner, uint32_t outer, GLTexture* texture,
              const Matrix4x4* uv, float u, float v)
{
    const bool textured = texture != nullptr;
    const float z = GR_Depth;
    const int32_t maxVertices = Graphics_GetMaxBatchVertices();
    GLTexture* batchTexture = textured ? texture : g_GraphicsState.whiteTexture;
    const int32_t layout = textured ? LAYOUT_TEXTURED : LAYOUT_POSITION_COLOUR;

    auto emit = [&](uint8_t*& out, uint32_t i, bool fringe)
    {
        const Point& pt = fringe ? p.fringe[i] : p.store[i];
        const uint32_t colour = fringe ? outer : inner;
        if (textured)
        {
            VertexTextured* t = reinterpret_cast<VertexTextured*>(out);
            Point tc{u, v};
            if (uv != nullptr)
                tc = UV(p, *uv, i, fringe, s.fringeWidth);
            *t = VertexTextured{tc.x, tc.y, colour, pt.x, pt.y, z};
            out += sizeof(VertexTextured);
        }
        else
        {
            VertexPositionColour* c = reinterpret_cast<VertexPositionColour*>(out);
            *c = VertexPositionColour{pt.x, pt.y, z, colour};
            out += sizeof(VertexPositionColour);
        }
    };

    // Elements of `per` indices (edges, triangles), each turned into
    // `vertices` vertices, in pieces the batch takes; an element that names
    // a point past `limit` is left out.
    auto send =
        [&](const TArray<uint16_t>& indices, int32_t per, int32_t vertices, uint32_t limit, auto&& write)
    {
        const int32_t count = indices.Count() / per;
        const int32_t piece = maxVertices / vertices;
        auto usable = [&](int32_t e)
        {
            for (int32_t k = 0; k < per; ++k)
                if (indices[per * e + k] >= limit)
                    return false;
            return true;
        };
        for (int32_t first = 0; first < count; first += piece)
        {
            const int32_t end = count - first < piece ? count : first + piece;
            int32_t n = 0;
            for (int32_t e = first; e < end; ++e)
                n += usable(e) ? 1 : 0;
            if (n == 0)
                continue;
            uint8_t* out = static_cast<uint8_t*>(
                Graphics_AllocVertices(PRIMITIVE_TRIANGLE_LIST, batchTexture, layout, n * vertices));
            if (out == nullptr)
                return;
            for (int32_t e = first; e < end; ++e)
                if (usable(e))
                    write(out, &indices[per * e]);
        }
    };
    // Each fringe edge: (inner a, inner b, fringe a), (fringe a, inner b,
    // fringe b).
    if (s.antiAlias && p.edges != nullptr && p.fringeCount > 0)
        send(*p.edges, 2, 6, p.fringeCount,
             [&](uint8_t*& out, const uint16_t* e)
             {
                 emit(out, e[0], false);
                 emit(out, e[1], false);
                 emit(out, e[0], true);
                 emit(out, e[0], true);
                 emit(out, e[1], false);
                 emit(out, e[1], true);
             });
    send(*p.triangles, 3, 3, p.pointCount,
         [&](uint8_t*& out, const uint16_t* t)
         {
             emit(out, t[0], false);
             emit(out, t[1], false);
             emit(out, t[2], false);
         });
}

// Positions of count points (at most the store's size) through the
// transform, and their fringe points when normals are given.
void TransformPoints(const ShapeDraw& s, const TArray<float>& points, uint32_t count, Point* store)
{
    const Matrix4x4& m = *s.transform;
    for (uint32_t i = 0; i < count; ++i)
        store[i] = Transform(m, points[int32_t(2 * i)], points[int32_t(2 * i + 1)]);
}

void FringePoints(const ShapeDraw& s, const TArray<float>& normals, uint32_t count, const Point* store,
                  Point* fringe)
{
    const Matrix4x4& m = *s.transform;
    const float j = s.fringeWidth;
    for (uint32_t i = 0; i < count; ++i)
    {
        const float nx = normals[int32_t(2 * i)] * j, ny = normals[int32_t(2 * i + 1)] * j;
        fringe[i] = Point{store[i].x + nx * m.m[0] + ny * m.m[4], store[i].y + nx * m.m[1] + ny * m.m[5]};
    }
}

inline uint32_t Points(const TArray<float>& a)
{
    return uint32_t(a.Count() / 2);
}

void SetAddress(uint32_t mode)
{
    g_RenderStateManager.SetSamplerState(0, SS_ADDRESSU, mode);
    g_RenderStateManager.SetSamplerState(0, SS_ADDRESSV, mode);
}

// Draws the fill of one mesh; false when the rest of the sub-shape is not
// to be drawn (a texture-page texture is missing).
bool DrawFill(const ShapeDraw& s, const SWFSubShape& sub, const SWFMesh& mesh, const Part& part,
              const TArray<SWFItem*>& items)
{
    SWFFillStyle* const* styleSlot = sub.fillStyles.At(mesh.fillStyle);
    const SWFFillStyle* style = styleSlot != nullptr ? *styleSlot : nullptr;
    if (style == nullptr)
        return true;
    if (style->kind == SWF_FILL_SOLID)
    {
        const uint32_t colour = static_cast<const SWFSolidFill*>(style)->colour;
        const uint32_t inner = SolidColour(colour, s.draw, s.multiply, s.add);
        const uint32_t outer = SolidColour(colour, s.fringe, s.multiply, s.fringeAdd);
        SendPart(s, part, inner, outer, s.texturedSolids ? s.solidTexture : nullptr, nullptr, s.solidU,
                 s.solidV);
        return true;
    }
    GLTexture* texture = nullptr;
    Matrix4x4 uv;
    if (style->kind == SWF_FILL_BITMAP)
    {
        const SWFBitmapFill* fill = static_cast<const SWFBitmapFill*>(style);
        SWFItem* const* itemSlot = items.At(fill->bitmapIndex);
        if (itemSlot == nullptr || (*itemSlot)->kind != SWF_ITEM_BITMAP)
            return true;
        const SWFBitmap* bitmap = static_cast<const SWFBitmap*>(*itemSlot);
        if (bitmap->pageIndex >= 0)
        {
            const TexturePageEntry* e = s.sprite->VectorPageEntry(bitmap->pageIndex);
            const TextureSlot* slot = e != nullptr ? GR_Texture_GetEntry(e->texture) : nullptr;
            if (slot == nullptr || e->originalWidth == 0 || e->originalHeight == 0)
                return false;
            // The scale the bitmap is stored at on its page.
            const float sx = float(e->w) / float(e->originalWidth),
                        sy = float(e->h) / float(e->originalHeight);
            uv = Times(Times(fill->uv, Translation(float(e->x) / sx, float(e->y) / sy)),
                       Scaling(sx * slot->texelWidth, sy * slot->texelHeight));
            texture = slot->texture;
        }
        else
        {
            const TextureSlot* slot = GR_Texture_GetEntry(bitmap->textureId);
            if (slot == nullptr)
                return true;
            uv = Times(fill->uv, Scaling(slot->texelWidth, slot->texelHeight));
            texture = slot->texture;
        }
        SetAddress(fill->addressMode == 0 || fill->addressMode == 2 ? kAddressRepeat : kAddressClamp);
    }
    else if (style->kind == SWF_FILL_GRADIENT)
    {
        const SWFGradient* gradient = static_cast<const SWFGradient*>(style);
        if (gradient->pageIndex >= 0)
        {
            const TexturePageEntry* e = s.sprite->VectorPageEntry(gradient->pageIndex);
            const TextureSlot* slot = e != nullptr ? GR_Texture_GetEntry(e->texture) : nullptr;
            if (slot == nullptr)
                return false;
            const Matrix4x4 onPage =
                Times(Scaling(float(e->w - 1) * slot->texelWidth, float(e->h - 1) * slot->texelHeight),
                      Translation(float(e->x) * slot->texelWidth, float(e->y) * slot->texelHeight));
            uv = Times(Times(gradient->uv, *s.gradientSpace), onPage);
            texture = slot->texture;
        }
        else
        {
            const TextureSlot* slot = GR_Texture_GetEntry(gradient->textureId);
            if (slot == nullptr)
                return true;
            uv = Times(gradient->uv, *s.gradientSpace);
            texture = slot->texture;
        }
        SetAddress(kAddressClamp);
    }
    else
        return true;
    const uint32_t inner = TexturedColour(s.draw, s.multiply, s.add);
    const uint32_t outer = TexturedColour(s.fringe, s.multiply, s.fringeAdd);
    SendPart(s, part, inner, outer, texture, &uv, 0.0f, 0.0f);
    return true;
}

// One shape item with the object's transform and colour transform; the
// number of triangles drawn.
int32_t DrawVectorShape(const CSprite* sprite, const SWFItem* item, const ShapeDraw& s)
{
    if (item == nullptr || item->kind != SWF_ITEM_SHAPE)
        return 0;
    const SWFShape* shape = static_cast<const SWFShape*>(item);
    const TArray<SWFItem*>& items = sprite->m_pVectorShapes->items;
    int32_t drawn = 0;
    for (const SWFSubShape* sub : shape->subShapes)
    {
        for (const SWFMesh* mesh : sub->meshes)
        {
            bool restSkipped = false;
            if (mesh->fillStyle >= 0 && mesh->fillTriangles.Count() >= 3)
            {
                const uint32_t points = Points(mesh->fillVertices);
                if (points > uint32_t(kStoreSize))
                {
                    g_pMainLog->Output("SWF subshape has too many verts!!");
                    continue;
                }
                TransformPoints(s, mesh->fillVertices, points, g_FillStore);
                uint32_t fringe = 0;
                if (s.antiAlias && mesh->fillFringeNormals.Count() > 0)
                {
                    const uint32_t normals = Points(mesh->fillFringeNormals);
                    if (normals > uint32_t(kStoreSize))
                    {
                        g_pMainLog->Output("SWF subshape has too many aa verts!!");
                        continue;
                    }
                    fringe = normals < points ? normals : points;
                    FringePoints(s, mesh->fillFringeNormals, fringe, g_FillStore, g_FillFringe);
                }
                const Part part{g_FillStore, g_FillFringe, &mesh->fillVertices,  &mesh->fillFringeNormals,
                                points,      fringe,       &mesh->fillTriangles, &mesh->fillFringeEdges};
                restSkipped = !DrawFill(s, *sub, *mesh, part, items);
                drawn += mesh->fillTriangles.Count() / 3;
            }
            if (restSkipped)
                break;
            const uint32_t* lineColour = sub->lineColours.At(mesh->lineStyle);
            if (mesh->lineStyle >= 0 && lineColour != nullptr && mesh->lineTriangles.Count() >= 3)
            {
                uint32_t points = Points(mesh->lineVertices);
                points = points < uint32_t(kStoreSize) ? points : uint32_t(kStoreSize);
                TransformPoints(s, mesh->lineVertices, points, g_LineStore);
                uint32_t fringe = 0;
                if (s.antiAlias && mesh->lineFringeNormals.Count() > 0)
                {
                    fringe = Points(mesh->lineFringeNormals);
                    fringe = fringe < points ? fringe : points;
                    FringePoints(s, mesh->lineFringeNormals, fringe, g_LineStore, g_LineFringe);
                }
                const Part part{g_LineStore, g_LineFringe, &mesh->lineVertices,  &mesh->lineFringeNormals,
                                points,      fringe,       &mesh->lineTriangles, &mesh->lineFringeEdges};
                const uint32_t inner = SolidColour(*lineColour, s.draw, s.multiply, s.add);
                const uint32_t outer = SolidColour(*lineColour, s.fringe, s.multiply, s.fringeAdd);
                SendPart(s, part, inner, outer, s.texturedSolids ? s.solidTexture : nullptr, nullptr,
                         s.solidU, s.solidV);
                drawn += mesh->lineTriangles.Count() / 3;
            }
        }
    }
    return drawn;
}

// One display object: its transform under the frame's, the fringe width
// for the current matrices and viewport, and its shape.
void DrawVectorObject(const CSprite* sprite, const SWFDisplayObject& object, const Matrix4x4& frame,
                      const Matrix4x4& gradientSpace, const Colour4& draw, const Colour4& fringe,
                      bool antiAlias)
{
    if (object.present == 0)
        return;
    const Matrix4x4 t = Times(object.transform, frame);
    float width = 1.0f;
    if (antiAlias)
    {
        Matrix4x4 world, view, projection;
        Graphics_GetMatrix(MATRIX_WORLD, world);
        Graphics_GetMatrix(MATRIX_VIEW, view);
        Graphics_GetMatrix(MATRIX_PROJECTION, projection);
        const Matrix4x4 p = Times(Times(Times(t, world), view), projection);
        const float vw = float(g_GraphicsState.viewport[2]), vh = float(g_GraphicsState.viewport[3]);
        auto screen = [&](float x, float y)
        {
            const float z = GR_Depth;
            const float sx = x * p.m[0] + y * p.m[4] + z * p.m[8] + p.m[12];
            const float sy = x * p.m[1] + y * p.m[5] + z * p.m[9] + p.m[13];
            const float sw = x * p.m[3] + y * p.m[7] + z * p.m[11] + p.m[15];
            return Point{sx / sw * vw, sy / sw * vh};
        };
        const Point o = screen(0, 0), a = screen(1, 0), b = screen(0, 1);
        const float da = std::hypot(a.x - o.x, a.y - o.y), db = std::hypot(b.x - o.x, b.y - o.y);
        const float d = (da > db ? da : db) * 0.5f;
        const float level = g_DisplaySettings.swfAntiAliasLevel;
        width = d > 0.0f ? level / d : level;
    }
    ShapeDraw s{};
    s.sprite = sprite;
    s.antiAlias = antiAlias;
    const TexturePageEntry* first = sprite->VectorPageEntry(0);
    const TextureSlot* slot = first != nullptr ? GR_Texture_GetEntry(first->texture) : nullptr;
    if (slot != nullptr)
    {
        s.solidTexture = slot->texture;
        s.solidU = float(first->x) * slot->texelWidth;
        s.solidV = float(first->y) * slot->texelHeight;
        s.texturedSolids = ShaderManager_CurrentGameShader() != nullptr;
    }
    s.gradientSpace = &gradientSpace;
    s.draw = draw;
    s.fringe = fringe;
    s.fringeWidth = width;
    s.transform = &t;
    s.multiply = object.multiply;
    s.add = object.add;
    s.fringeAdd = object.fringeAdd;
    const TArray<SWFItem*>& items = sprite->m_pVectorShapes->items;
    DrawVectorShape(sprite, items.ValueAt(object.item, nullptr), s);
}

} // namespace

void CSprite::DrawVectorFrame(int32_t frame, int32_t colour, float xOrigin, float yOrigin, float x, float y,
                              float xscale, float yscale, float angle, float alpha)
{
    if (m_pVectorShapes == nullptr || m_pVectorFrames == nullptr)
        return;
    const int32_t frameCount = m_pVectorFrames->frames.Count();
    if (frameCount < 1)
        return;
    CRenderStateManager& states = g_RenderStateManager;
    const uint32_t addressU = states.GetSamplerState(0, SS_ADDRESSU);
    const uint32_t addressV = states.GetSamplerState(0, SS_ADDRESSV);
    const uint32_t stencilRef = states.GetRenderState(RS_STENCILREF);
    const uint32_t stencilEnable = states.GetRenderState(RS_STENCILENABLE);
    const uint32_t stencilFunc = states.GetRenderState(RS_STENCILFUNC);
    const uint32_t stencilPass = states.GetRenderState(RS_STENCILPASS);
    const uint32_t colourWrite = states.GetRenderState(RS_COLORWRITEENABLE);
    const uint32_t depthWrite = states.GetRenderState(RS_ZWRITEENABLE);

    int32_t f = frame % frameCount;
    f = f < 0 ? f + frameCount : f;
    const SWFFrame& current = *m_pVectorFrames->frames[f];

    const float scaled = alpha * 255.0f;
    const int32_t a = !(scaled > 0.0f) ? 0 : scaled > 255.0f ? 255 : int32_t(scaled);
    const Colour4 draw{{colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF, a}};
    const Colour4 fringe{{colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF, 0}};

    Matrix4x4 rotation;
    rotation.SetRotationZ(angle);
    const Matrix4x4 m = Times(Times(Times(Translation(-xOrigin / SWF_UNIT_SCALE, -yOrigin / SWF_UNIT_SCALE),
                                          Scaling(xscale * SWF_UNIT_SCALE, yscale * SWF_UNIT_SCALE)),
                                    rotation),
                              Translation(x, y));
    // Gradient space: the square of -16384 to 16384 units onto 0 to 1.
    const Matrix4x4 gradientSpace = Times(Scaling(1.0f / 32768.0f, 1.0f / 32768.0f), Translation(0.5f, 0.5f));
    const bool antiAlias = g_DisplaySettings.swfAntiAlias;

    // Drawing a mask's shape into the stencil buffer only: counting up when
    // it becomes active, down when it retires.
    auto maskPass = [&](uint32_t operation)
    {
        states.SetRenderState(RS_STENCILFUNC, kCompareAlways);
        states.SetRenderState(RS_STENCILPASS, operation);
        states.SetRenderState(RS_COLORWRITEENABLE, 0);
        states.SetRenderState(RS_ZWRITEENABLE, 0);
    };
    // Later objects show where every active mask covers.
    auto clipPass = [&](int32_t active)
    {
        states.SetRenderState(RS_STENCILREF, uint32_t(active));
        states.SetRenderState(RS_STENCILFUNC, kCompareEqual);
        states.SetRenderState(RS_STENCILPASS, kStencilKeep);
        states.SetRenderState(RS_COLORWRITEENABLE, colourWrite);
        states.SetRenderState(RS_ZWRITEENABLE, depthWrite);
    };

    // Indices of the active masks among the frame's objects; the stencil
    // buffer counts no deeper than 255.
    int32_t active[255];
    int32_t activeCount = 0;
    const TArray<SWFDisplayObject>& objects = current.objects;
    for (int32_t i = 0; i < objects.Count(); ++i)
    {
        const SWFDisplayObject& object = objects[i];
        for (int32_t k = 0; k < activeCount;)
        {
            const SWFDisplayObject& mask = objects[active[k]];
            if (mask.clipDepth >= object.depth)
            {
                ++k;
                continue;
            }
            maskPass(kStencilDecrement);
            DrawVectorObject(this, mask, m, gradientSpace, draw, fringe, false);
            for (int32_t j = k; j + 1 < activeCount; ++j)
                active[j] = active[j + 1];
            --activeCount;
            clipPass(activeCount);
        }
        const bool isMask = object.clipDepth > 0;
        if (isMask)
        {
            // A mask nested deeper than the stencil buffer counts is left
            // out (it clips nothing).
            if (activeCount == int32_t(sizeof active / sizeof active[0]))
                continue;
            active[activeCount++] = i;
            states.SetRenderState(RS_STENCILENABLE, 1);
            maskPass(kStencilIncrement);
        }
        if (activeCount == 0)
            states.SetRenderState(RS_STENCILENABLE, 0);
        DrawVectorObject(this, object, m, gradientSpace, draw, fringe, antiAlias && !isMask);
        if (isMask)
            clipPass(activeCount);
    }
    if (activeCount > 0)
    {
        maskPass(kStencilDecrement);
        for (int32_t k = 0; k < activeCount; ++k)
            DrawVectorObject(this, objects[active[k]], m, gradientSpace, draw, fringe, false);
    }
    states.SetSamplerState(0, SS_ADDRESSU, addressU);
    states.SetSamplerState(0, SS_ADDRESSV, addressV);
    states.SetRenderState(RS_STENCILREF, stencilRef);
    states.SetRenderState(RS_STENCILENABLE, stencilEnable);
    states.SetRenderState(RS_STENCILFUNC, stencilFunc);
    states.SetRenderState(RS_STENCILPASS, stencilPass);
    states.SetRenderState(RS_COLORWRITEENABLE, colourWrite);
    states.SetRenderState(RS_ZWRITEENABLE, depthWrite);
}

void CSprite::DrawVectorTiled(int32_t frame, bool tileHorizontally, bool tileVertically, int32_t colour,
                              float x, float y, float xscale, float yscale, float areaLeft, float areaTop,
                              float areaWidth, float areaHeight, float alpha)
{
    if (xscale == 0.0f || yscale == 0.0f)
        return;
    const float tw = std::fabs(xscale) * float(m_width), th = std::fabs(yscale) * float(m_height);
    float ox = float(m_xOrigin) * xscale, oy = float(m_yOrigin) * yscale;
    if (ox < 0.0f)
        ox += tw;
    if (oy < 0.0f)
        oy += th;
    // The first tile at or before the area's start, and how many cover it.
    auto lay = [](bool tiled, float at, float start, float offset, float tile, float extent, float* first,
                  double* count)
    {
        if (!tiled)
        {
            *first = at;
            *count = 1.0;
            return;
        }
        float f = at - start - offset;
        if (tile > 0.0f)
            f = Math_PositiveMod(f, tile);
        *first = start + offset + (f > 0.0f ? f - tile : f);
        *count = std::ceil(double(extent) / double(tile)) + 1.0;
    };
    float firstX, firstY;
    double columns, rows;
    lay(tileHorizontally, x, areaLeft, ox, tw, areaWidth, &firstX, &columns);
    lay(tileVertically, y, areaTop, oy, th, areaHeight, &firstY, &rows);
    // Counts that are not numbers or beyond any screen draw nothing.
    if (!(columns >= 1.0) || !(rows >= 1.0) || columns * rows > double(1 << 20))
        return;
    for (int32_t r = 0; r < int32_t(rows); ++r)
        for (int32_t c = 0; c < int32_t(columns); ++c)
            DrawVectorFrame(frame, colour, float(m_xOrigin), float(m_yOrigin), firstX + float(c) * tw,
                            firstY + float(r) * th, xscale, yscale, 0.0f, alpha);
}
