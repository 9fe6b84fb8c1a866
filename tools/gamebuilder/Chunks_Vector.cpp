// Vector sprite data: the encoder of its format versions (4 without a
// version word, 5 with fill fringes, 6 and 7 with line fringes, 8 with
// texture-page entries for gradients and bitmaps), and the helpers that make
// polygon meshes, mask runs and alpha planes.
#include "gamebuilder/GameFile.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace gamebuilder
{

namespace
{

// Append-only buffer of little-endian values. Floats are stored by their bit pattern, and byte
// blocks are followed by Pad, so whole words stay on 4-byte boundaries.
class Writer
{
public:
    std::vector<uint8_t> bytes;

    void U32(uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(uint8_t(v >> (8 * i)));
    }
    void I32(int32_t v) { U32(uint32_t(v)); }
    void F32(float f)
    {
        uint32_t v;
        std::memcpy(&v, &f, 4);
        U32(v);
    }
    void Raw(const std::vector<uint8_t>& b) { bytes.insert(bytes.end(), b.begin(), b.end()); }
    // Here n is the length of the data just written, not the size of the buffer: 5 adds three zero
    // bytes, 8 adds none.
    void Pad(size_t n)
    {
        while (n % 4 != 0)
        {
            bytes.push_back(0);
            ++n;
        }
    }
    // Six floats and three zero words, 36 bytes in all.
    void Matrix(const std::array<float, 6>& m)
    {
        for (float f : m)
            F32(f);
        U32(0);
        U32(0);
        U32(0);
    }
    void Floats(const std::vector<float>& v)
    {
        for (float f : v)
            F32(f);
    }
    void Words(const std::vector<uint32_t>& v)
    {
        for (uint32_t w : v)
            U32(w);
    }
};

uint32_t Count(const std::vector<float>& v)
{
    return uint32_t(v.size() / 2);
}

// Writes all counts first, then the arrays in the same order. The counts are divided down while
// the arrays go out in full, so each array must hold whole groups: two floats per vertex, three
// indices per triangle.
void Mesh(Writer& w, const VectorMeshDef& m, uint32_t version)
{
    w.U32(m.kept);
    w.I32(m.fillStyle);
    w.I32(m.lineStyle);
    w.U32(Count(m.fillVertices));
    w.U32(uint32_t(m.keptPairs.size() / 2));
    w.U32(uint32_t(m.fillTriangles.size() / 3));
    w.U32(Count(m.lineVertices));
    w.U32(uint32_t(m.lineTriangles.size() / 3));
    // The same two flags guard both the fringe counts here and the fringe arrays below. The two
    // places must agree, or a reader would take every following word for the wrong field.
    const bool fillFringe = version >= 5, lineFringe = version >= 6;
    if (fillFringe)
    {
        w.U32(uint32_t(m.fillFringeEdges.size() / 2));
        w.U32(Count(m.fillFringeNormals));
    }
    if (lineFringe)
    {
        w.U32(uint32_t(m.lineFringeEdges.size() / 2));
        w.U32(Count(m.lineFringeNormals));
    }
    w.Floats(m.fillVertices);
    w.Words(m.keptPairs);
    w.Words(m.fillTriangles);
    w.Floats(m.lineVertices);
    w.Words(m.lineTriangles);
    if (fillFringe)
    {
        w.Words(m.fillFringeEdges);
        w.Floats(m.fillFringeNormals);
    }
    if (lineFringe)
    {
        w.Words(m.lineFringeEdges);
        w.Floats(m.lineFringeNormals);
    }
}

// The kind word decides what follows. A kind other than 1, 2 or 3 is written as that word alone.
void Fill(Writer& w, const VectorFillDef& f, uint32_t version)
{
    w.I32(f.kind);
    if (f.kind == 1)
        w.U32(f.colour);
    else if (f.kind == 2)
    {
        w.I32(f.gradientType);
        // From version 8 on, the page index sits between the gradient type and the matrix; older
        // versions have no word there.
        if (version >= 8)
            w.I32(f.pageIndex);
        w.Matrix(f.matrix);
        w.U32(uint32_t(f.stops.size()));
        for (const auto& [ratio, colour] : f.stops)
        {
            w.U32(ratio);
            w.U32(colour);
        }
    }
    else if (f.kind == 3)
    {
        w.I32(f.addressMode);
        w.I32(f.bitmapId);
        w.Matrix(f.matrix);
    }
}

// Writes one shape or bitmap after its kind and id. Any other kind has no body.
void Item(Writer& w, const VectorItemDef& item, uint32_t version)
{
    w.I32(item.kind);
    w.I32(item.id);
    if (item.kind == 1)
    {
        for (float b : item.bounds)
            w.F32(b);
        w.U32(uint32_t(item.subShapes.size()));
        for (const VectorSubShapeDef& s : item.subShapes)
        {
            w.U32(uint32_t(s.fills.size()));
            w.U32(uint32_t(s.lineColours.size()));
            w.U32(uint32_t(s.meshes.size()));
            for (const VectorFillDef& f : s.fills)
                Fill(w, f, version);
            w.Words(s.lineColours);
            for (const VectorMeshDef& m : s.meshes)
                Mesh(w, m, version);
        }
    }
    else if (item.kind == 2)
    {
        w.U32(item.format);
        w.I32(item.width);
        w.I32(item.height);
        if (version >= 8)
        {
            w.I32(item.pageIndex);
            // From version 8 on the picture is found through its page index, so the pixel blocks
            // and their lengths are left out.
            return;
        }
        w.U32(uint32_t(item.a.size()));
        w.U32(uint32_t(item.b.size()));
        w.U32(uint32_t(item.c.size()));
        w.Raw(item.a);
        w.Raw(item.b);
        w.Raw(item.c);
        // The three blocks lie back to back and are padded once by their total: lengths 3, 4 and 2
        // make 9, so three zero bytes follow.
        w.Pad(item.a.size() + item.b.size() + item.c.size());
    }
}

struct Vec
{
    float x, y;
};

Vec Normalised(Vec v)
{
    const float l = std::sqrt(v.x * v.x + v.y * v.y);
    // A zero vector stays zero instead of dividing by zero, which happens when two polygon points
    // coincide or opposite edge normals cancel.
    return l > 0.0f ? Vec{v.x / l, v.y / l} : Vec{0.0f, 0.0f};
}

} // namespace

std::vector<uint8_t> EncodeVectorData(const VectorDef& v)
{
    Writer w;
    const uint32_t tables = uint32_t(v.jpegTables.size());
    if (v.version == 4)
        w.U32(tables);
    else
    {
        // The top bit tells that a version word follows. With 16 bytes of tables, version 4 writes
        // 0x00000010, while version 8 writes 0x80000010 and then 8.
        w.U32(0x80000000u | tables);
        w.U32(v.version);
    }
    w.Raw(v.jpegTables);
    w.Pad(tables);
    w.I32(int32_t(v.items.size()));
    for (const VectorItemDef& item : v.items)
        Item(w, item, v.version);
    w.U32(v.timelineKept);
    w.I32(int32_t(v.frames.size()));
    for (float b : v.bounds)
        w.F32(b);
    // The mask count and size stand here, ahead of the frames, but the run bytes themselves come
    // after the last frame.
    w.I32(int32_t(v.masks.size()));
    w.I32(v.width);
    w.I32(v.height);
    for (const VectorFrameDef& f : v.frames)
    {
        w.I32(int32_t(f.objects.size()));
        for (float b : f.bounds)
            w.F32(b);
        for (const VectorObjectDef& o : f.objects)
        {
            for (int32_t x : {o.present, o.item, o.depth, o.clipDepth})
                w.I32(x);
            for (int32_t x : o.multiply)
                w.I32(x);
            for (int32_t x : o.add)
                w.I32(x);
            for (float b : o.bounds)
                w.F32(b);
            w.Matrix(o.matrix);
        }
    }
    for (const std::vector<uint8_t>& runs : v.masks)
    {
        // The length is that of the runs alone, without the padding after them.
        w.U32(uint32_t(runs.size()));
        w.Raw(runs);
        w.Pad(runs.size());
    }
    return w.bytes;
}

// Fill and line parts depend on m.fillStyle and m.lineStyle, so set those before the call. The
// fill vertices are replaced while the other arrays are appended to, so the mesh should start with
// empty arrays.
void VectorPolygonMesh(VectorMeshDef& m, const std::vector<float>& points, float strokeWidth)
{
    const size_t n = points.size() / 2;
    if (n < 3)
        throw Error(0, "a vector polygon has at least three points");
    // The index wraps round, so at(n) is the first point again and the last edge closes the
    // polygon.
    auto at = [&](size_t i) { return Vec{points[2 * (i % n)], points[2 * (i % n) + 1]}; };
    Vec centre{0.0f, 0.0f};
    for (size_t i = 0; i < n; ++i)
    {
        centre.x += at(i).x / float(n);
        centre.y += at(i).y / float(n);
    }
    // The outward normal of edge i (from point i to point i + 1).
    auto edgeNormal = [&](size_t i)
    {
        const Vec a = at(i), b = at(i + 1);
        Vec normal = Normalised(Vec{b.y - a.y, a.x - b.x});
        const Vec mid{(a.x + b.x) / 2 - centre.x, (a.y + b.y) / 2 - centre.y};
        // Flips a normal that points towards the centre, so both winding orders give the same
        // result. For the edge (0,0)-(10,0) of a 10 by 10 square centred on (5,5), the normal
        // (0,-1) and the offset (0,-5) have the product 5, so it is kept.
        if (normal.x * mid.x + normal.y * mid.y < 0.0f)
            normal = Vec{-normal.x, -normal.y};
        return normal;
    };
    if (m.fillStyle >= 0)
    {
        m.fillVertices = std::vector<float>(points.begin(), points.begin() + ptrdiff_t(2 * n));
        // The fan shares point 0, which covers the shape correctly because it is convex. Five
        // points give 0 1 2, 0 2 3 and 0 3 4.
        for (size_t i = 1; i + 1 < n; ++i)
            m.fillTriangles.insert(m.fillTriangles.end(), {0u, uint32_t(i), uint32_t(i + 1)});
        for (size_t i = 0; i < n; ++i)
        {
            m.fillFringeEdges.insert(m.fillFringeEdges.end(), {uint32_t(i), uint32_t((i + 1) % n)});
            // The normal at a point is the mean direction of the two edges meeting there. Adding n
            // before subtracting 1 keeps the unsigned index from wrapping below zero at point 0.
            const Vec a = edgeNormal((i + n - 1) % n), b = edgeNormal(i);
            const Vec normal = Normalised(Vec{a.x + b.x, a.y + b.y});
            m.fillFringeNormals.insert(m.fillFringeNormals.end(), {normal.x, normal.y});
        }
    }
    if (m.lineStyle >= 0 && strokeWidth > 0.0f)
    {
        // Each edge a quad of the stroke's width, centred on the edge.
        const float h = strokeWidth / 2;
        for (size_t i = 0; i < n; ++i)
        {
            const Vec a = at(i), b = at(i + 1), normal = edgeNormal(i);
            // Quads share no vertices, so each edge adds four. Edge 2 starts at 8 and gives the
            // triangles 8 9 10 and 8 10 11.
            const uint32_t first = uint32_t(m.lineVertices.size() / 2);
            const Vec corners[4] = {{a.x + normal.x * h, a.y + normal.y * h},
                                    {b.x + normal.x * h, b.y + normal.y * h},
                                    {b.x - normal.x * h, b.y - normal.y * h},
                                    {a.x - normal.x * h, a.y - normal.y * h}};
            for (const Vec& c : corners)
                m.lineVertices.insert(m.lineVertices.end(), {c.x, c.y});
            // In the order of the corners: the first two lie on the outer side, the last two on
            // the inner side and face the other way.
            const Vec normals[4] = {normal, normal, {-normal.x, -normal.y}, {-normal.x, -normal.y}};
            for (const Vec& c : normals)
                m.lineFringeNormals.insert(m.lineFringeNormals.end(), {c.x, c.y});
            m.lineTriangles.insert(m.lineTriangles.end(),
                                   {first, first + 1, first + 2, first, first + 2, first + 3});
            // Only the two long sides get a fringe edge; the short ends of the quad have none.
            m.lineFringeEdges.insert(m.lineFringeEdges.end(), {first, first + 1, first + 2, first + 3});
        }
    }
}

std::vector<uint8_t> VectorMaskRuns(const std::vector<std::string>& rows)
{
    // The rows are joined without any boundary, so a run may go on into the next row. The rows
    // "##." and "..#" give 0x81, 0x02, 0x80.
    std::string pixels;
    for (const std::string& row : rows)
        pixels += row;
    std::vector<uint8_t> runs;
    for (size_t i = 0; i < pixels.size();)
    {
        const char c = pixels[i];
        size_t n = 1;
        // A run stops at 128 because length - 1 has to fit in 7 bits. 200 dots become 0x7F (128)
        // and 0x47 (72).
        while (i + n < pixels.size() && pixels[i + n] == c && n < 128)
            ++n;
        runs.push_back(uint8_t((c == '#' ? 0x80 : 0) | (n - 1)));
        i += n;
    }
    return runs;
}

std::vector<uint8_t> VectorAlphaBlock(const std::vector<uint8_t>& alpha)
{
    // compressBound gives the largest size the stream can need; compress then sets length to the
    // real size, which trims the block and becomes its prefix. The prefix does not count its own 4
    // bytes.
    uLongf length = compressBound(uLong(alpha.size()));
    std::vector<uint8_t> block(4 + length);
    if (compress(block.data() + 4, &length, alpha.data(), uLong(alpha.size())) != Z_OK)
        throw Error(0, "the alpha plane could not be compressed");
    block.resize(4 + length);
    for (int i = 0; i < 4; ++i)
        block[size_t(i)] = uint8_t(length >> (8 * i));
    return block;
}

} // namespace gamebuilder
