// The vector sprite data: its reader (over the bytes of a sprite entry or a
// ".zrs" file), gradient ramps, the bitmap formats of its items and the
// collision masks it carries.
#include "Files/Sprite/Sprite_Vector.h"

#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/GIF_Main.h"
#include "Files/Graphics_API/Image_Main.h"
#include "Files/Graphics_API/JPEG_Main.h"
#include "Files/Graphics_API/PNG_Main.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Support/Support_Console.h"
#include "Platform/MemoryManager.h"

#include <zlib.h>

#include <cmath>
#include <cstring>

namespace
{

// Reads the data's words in order, each checked against the length; the
// first read past it records what was being read, and every later read
// gives 0.
class VectorReader
{
public:
    // Turns the bytes of a vector sprite into an item table, a timeline and collision masks, and
    // hands them to a CSprite. Sprite_LoadVectorData drives one VectorReader through header, JPEG
    // tables, items, timeline, frames and masks, in that order. The reader remembers its first
    // error and gives zeros from then on, so the Read functions can return partly filled objects
    // and the loader decides once, near the end, whether to keep or delete everything. Items are
    // read in file order because a bitmap fill looks up its bitmap among the items before it.
    // Gradients and bitmaps create their textures during reading and free them in their
    // destructors.
    VectorReader(const uint8_t* data, size_t length) : m_data(data), m_length(length) {}

    bool Good() const { return m_error == nullptr; }
    const char* Error() const { return m_error; }
    size_t Remaining() const { return m_error == nullptr ? m_length - m_at : 0; }

    uint32_t U32(const char* what)
    {
        // A failed read gives 0, so a count read after an error is 0 and the loop it controls does
        // not run.
        if (!Need(4, what))
            return 0;
        const uint8_t* p = m_data + m_at;
        m_at += 4;
        // Built byte by byte, lowest first, so neither the alignment of the data nor the byte
        // order of the machine matters: 01 02 00 00 gives 513.
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    }
    int32_t I32(const char* what) { return int32_t(U32(what)); }
    float F32(const char* what)
    {
        // The word's bits are copied, not converted: 0x3F800000 becomes 1.0f. After an error the
        // bits are 0, which is 0.0f.
        const uint32_t bits = U32(what);
        float f;
        std::memcpy(&f, &bits, 4);
        return f;
    }
    // n bytes in place; null past the end (or for n 0).
    const uint8_t* Bytes(size_t n, const char* what)
    {
        // A null result is not an error by itself, since an empty block gives it too; Good() tells
        // the two apart.
        if (!Need(n, what) || n == 0)
            return nullptr;
        // The pointer leads into the caller's buffer and nothing is copied, so it is valid only as
        // long as that buffer.
        const uint8_t* p = m_data + m_at;
        m_at += n;
        return p;
    }
    // Skips the padding after n bytes (up to a multiple of 4); padding cut
    // off by the end of the data is not needed.
    void Pad(size_t n)
    {
        // 5 bytes are followed by 3 of padding, 8 by none.
        const size_t pad = (4 - n % 4) % 4;
        // The skip is capped at what is left, so m_at never passes m_length. The length checks
        // rely on that, as m_length - m_at would otherwise wrap to a huge number.
        if (m_error == nullptr)
            m_at += pad < m_length - m_at ? pad : m_length - m_at;
    }
    // Whether count elements of at least elementBytes each can still follow.
    bool Fits(uint64_t count, uint64_t elementBytes, const char* what)
    {
        if (m_error != nullptr)
            return false;
        // Dividing avoids the overflow that count * elementBytes could have. With 100 bytes left
        // and 8 per element, 12 pass and 13 fail. Nothing is consumed; the test comes before
        // arrays are sized, so a false count cannot ask for more elements than the data could
        // hold. elementBytes must not be 0.
        if (count > (m_length - m_at) / elementBytes)
            return Fail(what);
        return true;
    }
    // A 2 x 3 matrix and its three reserved words.
    Matrix4x4 Matrix(const char* what)
    {
        // The file holds the matrix as two rows of three, and it is stored transposed: v[0], v[1],
        // v[2] go to column 0 of rows 0, 1 and 3, and v[3], v[4], v[5] to column 1.
        float v[6];
        for (float& f : v)
            f = F32(what);
        // The reserved words are read to keep the position right; a matrix takes nine words, 36
        // bytes.
        U32(what);
        U32(what);
        U32(what);
        Matrix4x4 m;
        m.SetIdentity();
        m.At(0, 0) = v[0];
        m.At(0, 1) = v[3];
        m.At(1, 0) = v[1];
        m.At(1, 1) = v[4];
        m.At(3, 0) = v[2];
        m.At(3, 1) = v[5];
        return m;
    }
    bool Fail(const char* what)
    {
        // Later failures do not replace the first one, which names the place where the data went
        // wrong. The result is always false, so callers can return it directly.
        if (m_error == nullptr)
            m_error = what;
        return false;
    }

private:
    bool Need(size_t n, const char* what)
    {
        if (m_error != nullptr)
            return false;
        // Compares with what is left instead of adding n to m_at, a sum that could wrap for a huge
        // n.
        if (n > m_length - m_at)
            return Fail(what);
        return true;
    }

    const uint8_t* m_data;
    size_t m_length;
    size_t m_at = 0;
    // Null while reading goes well. Only the pointer is kept, and it is handed out after the
    // reader is gone, so the texts given as `what` must outlive it, as string literals do.
    const char* m_error = nullptr;
};

// Reads count elements of `per` words each into an array: 32-bit floats,
// or index words whose low 16 bits are the index.
void ReadFloats(VectorReader& in, TArray<float>& out, uint32_t count, const char* what)
{
    // count is in pairs of floats: 3 vertices need 24 bytes and give 6 floats.
    if (!in.Fits(count, 8, what) || !out.Resize(int32_t(count * 2)))
        return;
    for (float& f : out)
        f = in.F32(what);
}

void ReadIndices(VectorReader& in, TArray<uint16_t>& out, uint32_t count, uint32_t per, const char* what)
{
    // An index takes a full word in the file although 16 bits are kept, so the check uses 4 bytes:
    // 2 triangles with per 3 need 24 bytes and give 6 indices.
    if (!in.Fits(count, 4ull * per, what) || !out.Resize(int32_t(count * per)))
        return;
    for (uint16_t& i : out)
        i = uint16_t(in.U32(what));
}

void ReadWords(VectorReader& in, TArray<uint32_t>& out, uint32_t count, uint32_t per, const char* what)
{
    if (!in.Fits(count, 4ull * per, what) || !out.Resize(int32_t(count * per)))
        return;
    for (uint32_t& w : out)
        w = in.U32(what);
}

SWFMesh* ReadMesh(VectorReader& in, uint32_t version)
{
    SWFMesh* m = new SWFMesh();
    m->kept = in.U32("a mesh");
    m->fillStyle = in.I32("a mesh");
    m->lineStyle = in.I32("a mesh");
    m->fillVertexCount = in.U32("a mesh");
    m->keptPairCount = in.U32("a mesh");
    m->fillTriangleCount = in.U32("a mesh");
    m->lineVertexCount = in.U32("a mesh");
    m->lineTriangleCount = in.U32("a mesh");
    // The eight counts above are in every version. Version 5 adds two for the fill fringe and
    // version 6 two for the line fringe; in older data those keep the values SWFMesh starts with.
    if (version >= 5)
    {
        m->fillFringeEdgeCount = in.U32("a mesh");
        m->fillFringeNormalCount = in.U32("a mesh");
    }
    if (version >= 6)
    {
        m->lineFringeEdgeCount = in.U32("a mesh");
        m->lineFringeNormalCount = in.U32("a mesh");
    }
    // The arrays follow the counts with nothing between them, so this order is the file's order
    // and each array must be read even if nobody uses it, or the next would start at the wrong
    // word.
    ReadFloats(in, m->fillVertices, m->fillVertexCount, "a mesh's fill vertices");
    ReadWords(in, m->keptPairs, m->keptPairCount, 2, "a mesh's pairs");
    ReadIndices(in, m->fillTriangles, m->fillTriangleCount, 3, "a mesh's fill triangles");
    ReadFloats(in, m->lineVertices, m->lineVertexCount, "a mesh's line vertices");
    ReadIndices(in, m->lineTriangles, m->lineTriangleCount, 3, "a mesh's line triangles");
    ReadIndices(in, m->fillFringeEdges, m->fillFringeEdgeCount, 2, "a mesh's fill fringe");
    ReadFloats(in, m->fillFringeNormals, m->fillFringeNormalCount, "a mesh's fill fringe normals");
    ReadIndices(in, m->lineFringeEdges, m->lineFringeEdgeCount, 2, "a mesh's line fringe");
    ReadFloats(in, m->lineFringeNormals, m->lineFringeNormalCount, "a mesh's line fringe normals");
    return m;
}

// The index of the first item read so far with that id; -1 when none.
int32_t ItemWithId(const TArray<SWFItem*>& items, int32_t id)
{
    // With duplicate ids the earliest item wins.
    for (int32_t i = 0; i < items.Count(); ++i)
        if (items[i]->id == id)
            return i;
    return -1;
}

SWFFillStyle* ReadFillStyle(VectorReader& in, uint32_t version, const TArray<SWFItem*>& items)
{
    const int32_t kind = in.I32("a fill style");
    if (kind == SWF_FILL_SOLID)
    {
        SWFSolidFill* f = new SWFSolidFill();
        f->kind = kind;
        f->colour = in.U32("a solid fill");
        return f;
    }
    if (kind == SWF_FILL_GRADIENT)
    {
        SWFGradient* g = new SWFGradient();
        g->kind = kind;
        g->type = in.I32("a gradient");
        // Data before version 8 has no page index word; reading one there would shift everything
        // after it.
        g->pageIndex = version >= 8 ? in.I32("a gradient") : -1;
        g->uv = in.Matrix("a gradient");
        const uint32_t stops = in.U32("a gradient");
        if (in.Fits(stops, 8, "a gradient's stops") && g->stops.Resize(int32_t(stops)))
            for (SWFGradientStop& s : g->stops)
            {
                s.ratio = in.I32("a gradient's stops");
                s.colour = in.U32("a gradient's stops");
            }
        // A ramp is built only from a complete list of stops, so no texture is made for data that
        // will be thrown away.
        if (in.Good())
            g->BuildTexture();
        return g;
    }
    if (kind == SWF_FILL_BITMAP)
    {
        SWFBitmapFill* f = new SWFBitmapFill();
        f->kind = kind;
        f->addressMode = in.I32("a bitmap fill");
        f->bitmapId = in.I32("a bitmap fill");
        f->uv = in.Matrix("a bitmap fill");
        // The id is resolved now, against the items read so far; a bitmap that comes later in the
        // file is not found and leaves -1.
        f->bitmapIndex = ItemWithId(items, f->bitmapId);
        return f;
    }
    // An unknown kind gives null without an error, and only its kind word has been consumed.
    return nullptr;
}

SWFSubShape* ReadSubShape(VectorReader& in, uint32_t version, const TArray<SWFItem*>& items)
{
    SWFSubShape* s = new SWFSubShape();
    const uint32_t fills = in.U32("a sub-shape");
    const uint32_t lines = in.U32("a sub-shape");
    const uint32_t meshes = in.U32("a sub-shape");
    // 4 bytes is the least a style can take, its kind word. The array is sized first, so after an
    // error the remaining slots are set to null and the destructor can go over them all.
    if (in.Fits(fills, 4, "a sub-shape's fill styles") && s->fillStyles.Resize(int32_t(fills)))
        for (SWFFillStyle*& f : s->fillStyles)
            f = in.Good() ? ReadFillStyle(in, version, items) : nullptr;
    ReadWords(in, s->lineColours, lines, 1, "a sub-shape's line colours");
    // 32 bytes are the eight counts that begin a mesh in every version. Meshes are added one at a
    // time, so the list holds only those that were started.
    if (in.Fits(meshes, 32, "a sub-shape's meshes"))
        for (uint32_t i = 0; i < meshes && in.Good(); ++i)
            s->meshes.Add(ReadMesh(in, version));
    return s;
}

SWFItem* ReadItem(VectorReader& in, uint32_t version, const TArray<SWFItem*>& items, const uint8_t* tables,
                  size_t tablesLength)
{
    const int32_t kind = in.I32("an item");
    const int32_t id = in.I32("an item");
    if (kind == SWF_ITEM_SHAPE)
    {
        SWFShape* shape = new SWFShape();
        shape->kind = kind;
        shape->id = id;
        for (float& b : shape->bounds)
            b = in.F32("a shape");
        const uint32_t count = in.U32("a shape");
        // A sub-shape takes at least 12 bytes, its three counts.
        if (in.Fits(count, 12, "a shape's sub-shapes"))
            for (uint32_t i = 0; i < count && in.Good(); ++i)
                shape->subShapes.Add(ReadSubShape(in, version, items));
        return shape;
    }
    if (kind == SWF_ITEM_BITMAP)
    {
        SWFBitmap* bitmap = new SWFBitmap();
        bitmap->kind = kind;
        bitmap->id = id;
        const uint32_t format = in.U32("a bitmap");
        bitmap->width = in.I32("a bitmap");
        bitmap->height = in.I32("a bitmap");
        // From version 8 a bitmap has a page index in place of its pixel blocks, so nothing is
        // decoded and no texture is made here.
        if (version >= 8)
        {
            bitmap->pageIndex = in.I32("a bitmap");
            return bitmap;
        }
        // The three lengths come before the three blocks. Declarators are evaluated from left to
        // right, so la, lb and lc are read in file order.
        const uint32_t la = in.U32("a bitmap"), lb = in.U32("a bitmap"), lc = in.U32("a bitmap");
        const uint8_t* a = in.Bytes(la, "a bitmap's pixels");
        const uint8_t* b = in.Bytes(lb, "a bitmap's alpha");
        const uint8_t* c = in.Bytes(lc, "a bitmap's palette");
        // The blocks lie end to end and are padded once, as a whole: lengths 5, 2 and 0 make 7
        // bytes and 1 of padding.
        in.Pad(size_t(la) + lb + lc);
        if (in.Good())
            bitmap->Decode(format, a, la, b, lb, c, lc, tables, tablesLength);
        return bitmap;
    }
    // An item of another kind still takes its place in the table, so the positions of the items
    // after it do not shift.
    SWFItem* item = new SWFItem();
    item->kind = kind;
    item->id = id;
    return item;
}

SWFFrame* ReadFrame(VectorReader& in)
{
    SWFFrame* frame = new SWFFrame();
    const uint32_t count = in.U32("a frame");
    // The file's order is minX, maxX, minY, maxY, both ends of one axis together.
    frame->minX = in.F32("a frame") * SWF_UNIT_SCALE;
    frame->maxX = in.F32("a frame") * SWF_UNIT_SCALE;
    frame->minY = in.F32("a frame") * SWF_UNIT_SCALE;
    frame->maxY = in.F32("a frame") * SWF_UNIT_SCALE;
    // 100 bytes is the size of one display object: four words, four to multiply, four to add, four
    // bounds and the nine words of a matrix, 25 words in all.
    if (!in.Fits(count, 100, "a frame's display objects") || !frame->objects.Resize(int32_t(count)))
        return frame;
    for (SWFDisplayObject& o : frame->objects)
    {
        o.present = in.I32("a display object");
        o.item = in.I32("a display object");
        o.depth = in.I32("a display object");
        o.clipDepth = in.I32("a display object");
        for (int32_t& v : o.multiply)
            v = in.I32("a display object");
        for (int32_t& v : o.add)
            v = in.I32("a display object");
        // The fringe fades to transparent: it takes no red add.
        o.fringeAdd[0] = 0;
        o.fringeAdd[1] = o.add[1];
        o.fringeAdd[2] = o.add[2];
        o.fringeAdd[3] = o.add[3];
        for (float& b : o.bounds)
            b = in.F32("a display object") * SWF_UNIT_SCALE;
        o.transform = in.Matrix("a display object");
    }
    return frame;
}

// A float as a whole number of pixels, truncated towards zero and kept
// inside the range of an int (not a number gives 0).
int32_t WholePixels(float v)
{
    // Only a value that is not a number differs from itself.
    if (!(v == v))
        return 0;
    // Converting a float outside the int range is undefined, so the ends are handled first.
    // 2147483520 is the largest float below 2^31. Values between the limits are cut: -3.7 gives
    // -3.
    if (v >= 2147483520.0f)
        return INT32_MAX;
    if (v <= -2147483648.0f)
        return INT32_MIN;
    return int32_t(v);
}

// The bytes a mask of `size` pixels needs for its runs: up to the end of
// its last solid run, cut at the end of the mask.
int64_t MaskExtent(const uint8_t* runs, uint32_t length, int64_t size)
{
    // With size 12, the runs 0x03, 0x81, 0x05 mean 4 clear, 2 solid and 6 clear pixels; at ends at
    // 12 and the extent is 6, so the clear tail needs no memory.
    int64_t at = 0, extent = 0;
    for (uint32_t r = 0; r < length && at < size; ++r)
    {
        at += int64_t(runs[r] & 0x7F) + 1;
        if ((runs[r] & 0x80) != 0)
            extent = at;
    }
    // The last run may reach past the mask, which is why the extent is cut at size.
    return extent < size ? extent : size;
}

} // namespace

const char* const SWF_ERROR_MASK_BUDGET = "the masks";

// ---- Gradients, bitmaps, item table ----------------------------------------------------

SWFGradient::~SWFGradient()
{
    // A negative id means that no texture was made.
    if (textureId >= 0)
        GR_Texture_Free(textureId);
}

uint32_t SWFGradient::ColourAt(int32_t t) const
{
    const int32_t count = stops.Count();
    if (count == 0)
        return 0;
    // Positions outside 0..255 take the colour at the nearer end; the corners of a radial ramp
    // rely on this.
    t = t < 0 ? 0 : t > 255 ? 255 : t;
    if (t < stops[0].ratio)
        return stops[0].colour;
    int32_t i = 1;
    // Stops at the first stop from index 1 on whose ratio is at least t. Stop i - 1 was either
    // passed by this loop or is stop 0, so its ratio is at most t even when the stops are not
    // sorted.
    while (i < count && stops[i].ratio < t)
        ++i;
    // t lies past the last stop, or there is only one stop.
    if (i >= count)
        return stops[count - 1].colour;
    const SWFGradientStop& a = stops[i - 1];
    const SWFGradientStop& b = stops[i];
    // a.ratio <= t <= b.ratio, so f lies in 0..256; the ratios are the
    // file's own numbers, so the differences are formed in 64 bits.
    const int64_t span = int64_t(b.ratio) - a.ratio;
    // f is the weight of b in 256ths: stops at 0 and 255 with t 128 give 128 * 256 / 255, cut to
    // 128. Two stops at the same ratio have no span, and a's colour is taken.
    const int32_t f = span == 0 ? 0 : int32_t(((int64_t(t) - a.ratio) * 256) / span);
    const int32_t g = 256 - f;
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8)
    {
        const int32_t ca = int32_t((a.colour >> shift) & 0xFF), cb = int32_t((b.colour >> shift) & 0xFF);
        // Both products are cut to whole numbers before they are added, so 255 mixed with 255 at f
        // 128 gives 127 + 127 = 254.
        const int32_t c = (cb * f) / 256 + (ca * g) / 256;
        out |= uint32_t(c & 0xFF) << shift;
    }
    return out;
}

void SWFGradient::BuildTexture()
{
    // A type that is neither linear nor radial makes no texture, and textureId stays as it was.
    if (type == SWF_GRADIENT_LINEAR)
    {
        uint32_t ramp[256];
        // Texel x holds the colour at ratio x, one texel for each possible position.
        for (int32_t x = 0; x < 256; ++x)
            ramp[x] = ColourAt(x);
        textureId = GR_Texture_CreateFromRGBA(256, 1, ramp, int32_t(sizeof ramp));
    }
    else if (type == SWF_GRADIENT_RADIAL)
    {
        constexpr int32_t kSize = 64;
        uint32_t* ramp = static_cast<uint32_t*>(MemAlloc(sizeof(uint32_t) * kSize * kSize));
        if (ramp == nullptr)
            return;
        for (int32_t i = 0; i < kSize; ++i)
            for (int32_t j = 0; j < kSize; ++j)
            {
                // The centre is texel (31, 31), and a distance of 31 maps to position 255. The far
                // corner (63, 63) is about 45.25 away, giving 372, which ColourAt brings back to
                // 255, so the area outside the circle has the colour at the end of the gradient.
                const float d = std::sqrt(float((j - 31) * (j - 31) + (i - 31) * (i - 31)));
                ramp[i * kSize + j] = ColourAt(int32_t(d / 31.0f * 255.0f));
            }
        textureId = GR_Texture_CreateFromRGBA(kSize, kSize, ramp, int32_t(sizeof(uint32_t) * kSize * kSize));
        MemFree(ramp);
    }
}

SWFBitmap::~SWFBitmap()
{
    if (textureId >= 0)
        GR_Texture_Free(textureId);
}

void SWFBitmap::Decode(uint32_t format, const uint8_t* a, size_t aLength, const uint8_t* b, size_t bLength,
                       const uint8_t* c, size_t cLength, const uint8_t* tables, size_t tablesLength)
{
    int w = 0, h = 0;
    uint8_t* pixels = nullptr;
    bool fromPng = false;
    // Format 0 without shared tables goes on to the next JPEG branch, where block A is decoded by
    // itself.
    if (format == 0 && tables != nullptr && tablesLength > 0)
    {
        // The shared tables and the image are one JPEG stream.
        uint8_t* joined = static_cast<uint8_t*>(MemAlloc(tablesLength + aLength + 1));
        if (joined != nullptr)
        {
            std::memcpy(joined, tables, tablesLength);
            if (aLength > 0)
                std::memcpy(joined + tablesLength, a, aLength);
            pixels = JPEG_DecodeRGBA(joined, tablesLength + aLength, &w, &h);
            MemFree(joined);
        }
    }
    else if (format <= 2 && a != nullptr)
        pixels = JPEG_DecodeRGBA(a, aLength, &w, &h);
    else if (format == 3 && a != nullptr)
    {
        pixels = PNG_DecodeRGBA(a, aLength, &w, &h, false);
        // Remembered because these pixels must go back through PNG_Release and not MemFree.
        fromPng = true;
    }
    else if (format == 4 && a != nullptr)
        pixels = GIF_DecodeRGBA(a, aLength, &w, &h);
    else if (format == 5 || format == 8)
    {
        // Rows of colour indices padded to 4 bytes; the palette in block C.
        w = width;
        h = height;
        // A width of 5 gives rows of 8 bytes. A negative width is taken as 0, as the cast to
        // unsigned would make it huge.
        const uint64_t stride = (uint64_t(w > 0 ? w : 0) + 3) & ~uint64_t(3);
        // The size is checked first, so the product with h is formed only for a size that
        // Image_SizeAllowed accepts. On return no texture has been made.
        if (!Image_SizeAllowed(w, h) || a == nullptr || stride * uint64_t(h) > aLength)
            return;
        pixels = Image_AllocPixels(w, h);
        if (pixels == nullptr)
            return;
        // Only whole 4-byte entries count: a palette of 10 bytes has 2, and the last 2 bytes are
        // ignored.
        const size_t paletteCount = c != nullptr ? cLength / 4 : 0;
        uint32_t* out = reinterpret_cast<uint32_t*>(pixels);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
            {
                const size_t index = a[size_t(y) * stride + size_t(x)];
                uint32_t colour = 0; // an index past the palette is transparent
                if (index < paletteCount)
                    std::memcpy(&colour, c + 4 * index, 4);
                out[size_t(y) * size_t(w) + size_t(x)] = colour;
            }
    }
    else if (format == 6 || format == 7 || format == 9)
    {
        w = width;
        h = height;
        // These formats have 4 bytes per pixel and no row padding, so 10 x 10 pixels need 400
        // bytes in block A.
        if (!Image_SizeAllowed(w, h) || a == nullptr || uint64_t(w) * uint64_t(h) * 4 > aLength)
            return;
        pixels = Image_AllocPixels(w, h);
        if (pixels == nullptr)
            return;
        std::memcpy(pixels, a, size_t(w) * size_t(h) * 4);
    }
    // Reached by a failed decode, a missing block A or an unknown format: the bitmap keeps the
    // width and height read from the file and gets no texture.
    if (pixels == nullptr)
        return;
    if (format == 2 && b != nullptr && bLength > 4)
    {
        // A u32 length, then a zlib stream of one alpha byte per pixel.
        const size_t count = size_t(w) * size_t(h);
        uint8_t* alpha = static_cast<uint8_t*>(MemAlloc(count));
        // On entry to uncompress this is the room in the buffer, on return the number of bytes
        // written.
        uLongf produced = uLongf(count);
        uint32_t declared;
        std::memcpy(&declared, b, 4);
        // The declared length is the file's own number, so it is capped at the bytes that really
        // follow it in block B.
        const size_t streamLength = declared < bLength - 4 ? declared : bLength - 4;
        const int rc =
            alpha != nullptr ? uncompress(alpha, &produced, b + 4, uLong(streamLength)) : Z_MEM_ERROR;
        // Z_BUF_ERROR, a stream with more bytes than there are pixels, still counts and fills the
        // buffer. If fewer bytes come out, the remaining pixels keep the alpha they were decoded
        // with. With other errors, or without memory for the buffer, the alpha block is ignored.
        if (rc == Z_OK || rc == Z_BUF_ERROR)
            for (size_t i = 0; i < size_t(produced); ++i)
                pixels[4 * i + 3] = alpha[i];
        MemFree(alpha);
    }
    // The decoded picture's own size replaces the one given in the item.
    width = w;
    height = h;
    textureId = GR_Texture_CreateFromRGBA(w, h, pixels, w * h * 4);
    if (fromPng)
        PNG_Release(pixels);
    else
        MemFree(pixels);
}

SWFSubShape::~SWFSubShape()
{
    for (SWFMesh* m : meshes)
        delete m;
    // A slot is null after an error or for an unknown kind of style; deleting null does nothing.
    for (SWFFillStyle* f : fillStyles)
        delete f;
}

SWFShape::~SWFShape()
{
    for (SWFSubShape* s : subShapes)
        delete s;
}

SWFItemTable::~SWFItemTable()
{
    // Bitmap fills refer to bitmaps by index and not by pointer, so the items can be deleted in
    // any order.
    for (SWFItem* item : items)
        delete item;
}

SWFTimeline::~SWFTimeline()
{
    for (SWFFrame* f : frames)
        delete f;
}

// ---- The sprite's side ----------------------------------------------------------------------

void CSprite::FreeVectorData()
{
    // The pointers are set to null so that a second call, or a load that fails later, finds
    // nothing left to free.
    delete m_pVectorShapes;
    m_pVectorShapes = nullptr;
    delete m_pVectorFrames;
    m_pVectorFrames = nullptr;
}

bool CSprite::UnpackVectorMasks(const uint8_t* const* runs, const uint32_t* lengths, int32_t count,
                                int64_t* budget)
{
    // The old masks go first, whatever happens next, so a refusal leaves the sprite without masks.
    // False means only that the budget was exceeded; having nothing to unpack or no memory gives
    // true.
    FreeMasks();
    if (count <= 0 || !m_bPrecise || m_width < 1 || m_height < 1)
        return true;
    const int64_t size = int64_t(m_width) * int64_t(m_height);
    int64_t total = 0;
    // The need of all masks is added up before anything is allocated, so a set over the budget is
    // refused as a whole and takes nothing from it.
    for (int32_t i = 0; i < count; ++i)
        total += MaskExtent(runs[i], lengths[i], size);
    if (total > *budget)
        return false;
    if (!m_masks.Resize(count))
        return true;
    *budget -= total;
    for (int32_t i = 0; i < count; ++i)
    {
        SpriteMask& mask = m_masks[i];
        const int64_t extent = MaskExtent(runs[i], lengths[i], size);
        // A mask with no solid pixel gets no memory; its pixels pointer is left as FreeMasks and
        // Resize made it.
        if (extent == 0)
            continue;
        // The memory need not be cleared, because the runs below write every byte up to extent.
        mask.pixels = static_cast<uint8_t*>(MemAllocNoClear(size_t(extent)));
        if (mask.pixels == nullptr)
        {
            // Without memory for one mask the whole set is dropped, so no half-unpacked set
            // remains.
            FreeMasks();
            return true;
        }
        // size can be less than width times height. Pixels from size on are clear and are not
        // stored, so code that reads the mask has to compare its index with size first.
        mask.size = int32_t(extent);
        // Each byte is a run: bit 7 the value, the low 7 bits the length - 1.
        int64_t at = 0;
        for (uint32_t r = 0; r < lengths[i] && at < extent; ++r)
        {
            int64_t n = int64_t(runs[i][r] & 0x7F) + 1;
            n = n < extent - at ? n : extent - at;
            // The shift leaves 0 or 1, one byte per pixel: 0x83 writes four bytes of 1.
            std::memset(mask.pixels + at, runs[i][r] >> 7, size_t(n));
            at += n;
        }
    }
    m_bMasksUnpacked = true;
    return true;
}

void CSprite::GetVectorBounds(float out[4]) const
{
    // Without a timeline the box is all zeros. The order is left, top, right, bottom, unlike the
    // file's, which keeps each axis together.
    out[0] = out[1] = out[2] = out[3] = 0.0f;
    if (m_pVectorFrames == nullptr)
        return;
    out[0] = m_pVectorFrames->minX;
    out[1] = m_pVectorFrames->minY;
    out[2] = m_pVectorFrames->maxX;
    out[3] = m_pVectorFrames->maxY;
}

bool Sprite_LoadVectorData(CSprite* sprite, const uint8_t* data, size_t length, int32_t xOrigin,
                           int32_t yOrigin, const char** error, int64_t* maskBudget)
{
    if (sprite == nullptr)
        return false;
    if (data == nullptr)
    {
        if (error != nullptr)
            *error = "the header";
        return false;
    }
    // The old shapes and timeline go before the new data is read, so a failed load leaves the
    // sprite without vector data.
    sprite->FreeVectorData();
    VectorReader in(data, length);
    const uint32_t header = in.U32("the header");
    // The top bit of the header says that a version word follows; without it the version is 4. The
    // low 31 bits are the length of the JPEG tables: 0x80000010 means a version word and then 16
    // bytes of tables.
    const uint32_t version = (header & 0x80000000u) != 0 ? in.U32("the header") : 4;
    const uint32_t tablesLength = header & 0x7FFFFFFFu;
    const uint8_t* tables = in.Bytes(tablesLength, "the JPEG tables");
    in.Pad(tablesLength);

    SWFItemTable* shapes = new SWFItemTable();
    const int32_t itemCount = in.I32("the item count");
    if (itemCount < 0)
        in.Fail("the item count");
    else if (in.Fits(uint32_t(itemCount), 8, "the items"))
        for (int32_t i = 0; i < itemCount && in.Good(); ++i)
            shapes->items.Add(ReadItem(in, version, shapes->items, tables, tablesLength));

    // Read even after an error: the counts are then 0 and the loops do nothing, which lets one
    // check further down cover everything.
    SWFTimeline* timeline = new SWFTimeline();
    timeline->kept = in.U32("the timeline");
    const int32_t frameCount = in.I32("the timeline");
    timeline->minX = in.F32("the timeline") * SWF_UNIT_SCALE;
    timeline->maxX = in.F32("the timeline") * SWF_UNIT_SCALE;
    timeline->minY = in.F32("the timeline") * SWF_UNIT_SCALE;
    timeline->maxY = in.F32("the timeline") * SWF_UNIT_SCALE;
    const int32_t maskCount = in.I32("the timeline");
    const int32_t width = in.I32("the timeline");
    const int32_t height = in.I32("the timeline");
    if (frameCount < 0)
        in.Fail("the frame count");
    else if (in.Fits(uint32_t(frameCount), 20, "the frames"))
        for (int32_t i = 0; i < frameCount && in.Good(); ++i)
            timeline->frames.Add(ReadFrame(in));

    // These point into data and are used only within this call; the masks are unpacked into memory
    // of their own, so the caller may free data afterwards.
    TArray<const uint8_t*> runs;
    TArray<uint32_t> runLengths;
    if (maskCount < 0)
        in.Fail("the mask count");
    else if (in.Fits(uint32_t(maskCount), 4, "the masks") && runs.Resize(maskCount) &&
             runLengths.Resize(maskCount))
        for (int32_t i = 0; i < maskCount && in.Good(); ++i)
        {
            runLengths[i] = in.U32("a mask");
            runs[i] = in.Bytes(runLengths[i], "a mask's runs");
            in.Pad(runLengths[i]);
        }
    // When set, the sprite keeps its own precise flag, box mode and preload flag, and the data
    // does not overrule them.
    const bool fromFile = sprite->m_bVectorFromFile;
    if (in.Good() && maskCount > 0)
    {
        const int32_t oldWidth = sprite->m_width, oldHeight = sprite->m_height;
        const bool oldPrecise = sprite->m_bPrecise;
        // The size and the precise flag must be in place before the masks are unpacked, because
        // UnpackVectorMasks works out the mask size from them and does nothing for a sprite that
        // is not precise.
        sprite->m_width = width;
        sprite->m_height = height;
        if (!fromFile)
            sprite->m_bPrecise = true;
        // Used when the caller brings no budget. A caller that passes one can let several sprites
        // draw on the same total.
        int64_t ownBudget = SWF_MASK_BYTES_PER_FILE;
        if (!sprite->UnpackVectorMasks(runs.Data(), runLengths.Data(), maskCount,
                                       maskBudget != nullptr ? maskBudget : &ownBudget))
        {
            // The size and precise flag go back to what they were, so a refused load does not
            // leave the sprite with the new size.
            sprite->m_width = oldWidth;
            sprite->m_height = oldHeight;
            sprite->m_bPrecise = oldPrecise;
            in.Fail(SWF_ERROR_MASK_BUDGET);
        }
    }
    // The one check for every read above. Nothing has been given to the sprite yet, so both trees
    // are deleted here.
    if (!in.Good())
    {
        delete shapes;
        delete timeline;
        if (error != nullptr)
            *error = in.Error();
        return false;
    }

    // From here the sprite owns both objects, and FreeVectorData deletes them.
    sprite->m_pVectorShapes = shapes;
    sprite->m_pVectorFrames = timeline;
    // Without masks the width and height words are not used: the size is the timeline's right and
    // bottom edge, so a maxX of 63.9 gives a width of 63.
    if (maskCount == 0)
    {
        sprite->m_width = WholePixels(timeline->maxX);
        sprite->m_height = WholePixels(timeline->maxY);
        if (!fromFile)
            sprite->m_bPrecise = false;
    }
    if (!fromFile)
    {
        sprite->m_bboxMode = SPRITE_BBOX_AUTOMATIC;
        sprite->m_bPreload = true;
    }
    // Only a sprite with the flag set that is not precise keeps the box and origin it already has.
    if (!fromFile || sprite->m_bPrecise)
    {
        sprite->m_bboxLeft = float(WholePixels(timeline->minX));
        sprite->m_bboxTop = float(WholePixels(timeline->minY));
        sprite->m_bboxRight = float(WholePixels(timeline->maxX));
        sprite->m_bboxBottom = float(WholePixels(timeline->maxY));
        sprite->m_xOrigin = xOrigin;
        sprite->m_yOrigin = yOrigin;
    }
    sprite->m_frameCount = frameCount;
    sprite->m_bTransparent = true;
    // The farthest corner of the box from the origin.
    float largest = 0.0f;
    // All four corners are tried, since the origin may lie anywhere, even outside the box. For a
    // box from (0, 0) to (30, 40) the radius is 50 with the origin at (0, 0) and 25 with it at
    // (15, 20).
    for (float cx : {sprite->m_bboxLeft, sprite->m_bboxRight})
        for (float cy : {sprite->m_bboxTop, sprite->m_bboxBottom})
        {
            const float dx = cx - float(sprite->m_xOrigin), dy = cy - float(sprite->m_yOrigin);
            const float d = std::sqrt(dx * dx + dy * dy);
            largest = d > largest ? d : largest;
        }
    sprite->m_boundingRadius = WholePixels(largest);
    return true;
}

bool Sprite_LoadVectorFile(CSprite* sprite, const char* file, int32_t xOrigin, int32_t yOrigin)
{
    if (sprite == nullptr || file == nullptr)
        return false;
    int64_t size = 0;
    uint8_t* data = Sprite_ReadFile(file, &size);
    if (data == nullptr)
        return false;
    // Must be cleared before the load, which reads it to decide whether to set the precise flag,
    // box and origin itself.
    sprite->m_bVectorFromFile = false;
    const char* error = nullptr;
    const bool loaded = Sprite_LoadVectorData(sprite, data, size_t(size), xOrigin, yOrigin, &error);
    // The kind changes only after a successful load, so the sprite is not marked as a vector
    // sprite without its data.
    if (loaded)
        sprite->m_kind = SPRITE_KIND_VECTOR;
    else if (error == SWF_ERROR_MASK_BUDGET)
        g_pMainLog->Output("Vector sprite file \"%s\" refused: its masks would take more than %lld bytes\n",
                           file, static_cast<long long>(SWF_MASK_BYTES_PER_FILE));
    // Freed on success as well, because nothing the sprite now holds points into the file's bytes.
    MemFree(data);
    return loaded;
}
