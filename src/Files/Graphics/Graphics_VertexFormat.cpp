/*
 * Keeps user vertex formats in a map from id to format and builds new ones element by element. The
 * builder holds one open format: a begin call creates it, add calls append elements, and the end
 * call closes the builder, registers the format and has the back end prepare it. Lookups by id go
 * through a one-entry cache, which registration and deletion must keep in step with the map.
 * Deleting by id flushes the batch and releases the back-end table before the format itself goes.
 */
#include "Files/Graphics/Graphics_VertexFormat.h"

#include "Files/Code/Code_Error.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_VertexBatchM.h"
#include "Platform/MemoryManager.h"
#include "Platform/Platform_Hash.h"

#include <utility>

namespace
{
Hash<VertexFormat>& Formats()
{
    // Constructed at the first call, so static initialisation order between source files does not
    // matter.
    static Hash<VertexFormat> formats(128);
    return formats;
}
VertexFormat* g_Cached = nullptr;
// The pair can also record a miss, an id with a null pointer. It starts as -1 with null, so a
// lookup of -1 ends at the cache.
int32_t g_CachedId = -1;
// Not set back by VertexFormat_FreeAll or VertexFormat_Reset; that is what keeps an old id from
// naming a new format.
int32_t g_Counter = 0;

// The builder: the open format (none while closed) and the bit of its next
// element (1 after begin, doubled per element; 0 after 32 elements and while
// closed).
VertexFormat* g_Open = nullptr;
uint32_t g_NextBit = 0;

void Swap4(uint8_t* a, uint8_t* b, uint8_t* c, uint8_t* d)
{
    std::swap(*a, *d);
    std::swap(*b, *c);
}
} // namespace

int32_t VertexFormat_TypeSize(int32_t type)
{
    return VertexFormat_TypeUnits(type) * 4;
}

int32_t VertexFormat_TypeUnits(int32_t type)
{
    static constexpr int32_t kUnits[] = {0, 1, 2, 3, 4, 1, 1};
    return type >= 1 && type <= 6 ? kUnits[type] : 0;
}

int32_t VertexFormat_UnitSize(int32_t)
{
    return 4;
}

void VertexFormat_AddElement(VertexFormat* format, int32_t type, int32_t usage, int32_t bit)
{
    if (format == nullptr)
        return;
    // The new element starts where the existing ones end. After three floats (12 bytes) and a
    // colour (4), two floats get offset 16 and the stride becomes 24.
    int32_t offset = 0;
    for (int32_t i = 0; i < format->elements.Count(); ++i)
        offset += VertexFormat_TypeSize(format->elements[i].type);
    if (format->elements.Add(VertexElement{offset, type, usage, bit}) == nullptr)
        return;
    // Masks and stride change only once the element is stored, so a failed add leaves the format
    // consistent.
    format->elementMask |= bit;
    format->stride = offset + VertexFormat_TypeSize(type);
    // Usage n sets bit n, so usage 3 sets 8. Masking with 31 keeps the shift within the width of
    // the integer.
    format->usageMask |= 1 << (usage & 31);
}

void VertexFormat_Register(VertexFormat* format)
{
    if (format == nullptr)
        return;
    // The first format gets 0x1000000, the second 0x1000001.
    format->id = kVertexFormatIdBit | g_Counter++;
    Formats().Insert(format->id, format);
    // This id may have been looked up before it existed, which cached a null. Without the update
    // VertexFormat_Find would go on returning that null.
    if (g_CachedId == format->id)
        g_Cached = format;
}

VertexFormat* VertexFormat_Find(int32_t id)
{
    if (id == g_CachedId)
        return g_Cached;
    g_CachedId = id;
    g_Cached = Formats().Find(id);
    return g_Cached;
}

bool VertexFormat_Exists(int32_t id)
{
    return VertexFormat_Find(id) != nullptr;
}

void VertexFormat_Delete(VertexFormat* format)
{
    if (format == nullptr)
        return;
    if (g_Cached == format || g_CachedId == format->id)
    {
        // The cache has to let go before the delete below, or the next lookup of this id would
        // return a freed pointer.
        g_Cached = nullptr;
        g_CachedId = -1;
    }
    // The node goes first; the map does not delete a value it no longer
    // holds.
    Formats().Remove(format->id, format);
    delete format;
}

void VertexFormat_FreeAll()
{
    // Pending vertices are drawn while the formats they may refer to still exist.
    Graphics_FlushBatch();
    Hash<VertexFormat>& formats = Formats();
    // Mask() is the last bucket index, hence the inclusive bound. Back-end tables are released
    // here because the formats are gone after Destroy.
    for (int32_t b = 0; b <= formats.Mask(); ++b)
    {
        for (const HashBase::Node* node = formats.BucketAt(b).head; node != nullptr; node = node->next)
            Graphics_ReleaseVertexFormat(static_cast<VertexFormat*>(node->value));
    }
    formats.Destroy();
    g_Cached = nullptr;
    g_CachedId = -1;
}

void VertexFormat_Reset()
{
    VertexFormat_FreeAll();
    // A format still being built is not in the map yet, so the call above did not reach it.
    delete g_Open;
    g_Open = nullptr;
    g_NextBit = 0;
}

void VertexFormat_SwapBytes(const VertexFormat* format, void* data, int32_t count, int32_t offset, int32_t size,
                            bool wrap)
{
    if (format == nullptr || data == nullptr || count <= 0 || (wrap && size <= 0))
        return;
    const int64_t stride = format->stride;
    if (stride <= 0)
        return;
    uint8_t* bytes = static_cast<uint8_t*>(data);
    int64_t n = count;
    if (!wrap)
    {
        // Only whole vertices count: size 100, offset 10 and stride 24 leave 90 / 24 = 3. An
        // offset past the size gives zero or less, and the loop does not run.
        if (size >= 0 && int64_t(offset) + n * stride > size)
            n = (int64_t(size) - offset) / stride;
        if (offset < 0)
            return;
        for (int64_t v = 0; v < n; ++v)
        {
            uint8_t* vertex = bytes + offset + v * stride;
            for (int32_t e = 0; e < format->elements.Count(); ++e)
            {
                const VertexElement& element = format->elements[e];
                for (int32_t u = 0; u < VertexFormat_TypeUnits(element.type); ++u)
                {
                    uint8_t* p = vertex + element.offset + 4 * u;
                    Swap4(p, p + 1, p + 2, p + 3);
                }
            }
        }
        return;
    }
    // At most one lap of the data, since a unit reached twice would be swapped back to its old
    // order.
    if (n * stride > size)
        n = size / stride;
    // Every position is taken modulo the size: a vertex may continue at the
    // start of the data.
    const int64_t modulus = size;
    // Applied to each byte separately, because a single 4-byte unit may straddle the end of the
    // data.
    auto at = [&](int64_t position) { return bytes + ((position % modulus) + modulus) % modulus; };
    // Brings a negative offset into range: -4 with size 100 starts at 96.
    int64_t position = ((int64_t(offset) % modulus) + modulus) % modulus;
    const int64_t step = stride % modulus;
    for (int64_t v = 0; v < n; ++v)
    {
        for (int32_t e = 0; e < format->elements.Count(); ++e)
        {
            const VertexElement& element = format->elements[e];
            for (int32_t u = 0; u < VertexFormat_TypeUnits(element.type); ++u)
            {
                const int64_t p = position + element.offset + 4 * u;
                Swap4(at(p), at(p + 1), at(p + 2), at(p + 3));
            }
        }
        position = (position + step) % modulus;
    }
}

void VertexFormat_Begin(const char* builtin)
{
    if (g_Open != nullptr)
    {
        RuntimeError("%s: Can't start a new format, still creating another one.", builtin);
        return;
    }
    g_Open = new VertexFormat;
    g_NextBit = 1;
}

void VertexFormat_AddFixed(const char* builtin, int32_t type, int32_t usage)
{
    if (g_Open == nullptr)
    {
        RuntimeError("%s: haven't started a new format.", builtin);
        return;
    }
    if (g_NextBit == 0)
    {
        RuntimeError("%s: Too many elements", builtin);
        return;
    }
    // The 32nd element gets bit 31, and the shift after it leaves 0, the value tested above as
    // full.
    VertexFormat_AddElement(g_Open, type, usage, int32_t(g_NextBit));
    g_NextBit <<= 1;
}

void VertexFormat_AddCustom(int32_t type, int32_t usage)
{
    if (type < 1 || type > 6)
    {
        RuntimeError("vertex_format_add_custom(): illegal types");
        return;
    }
    if (usage < 1 || usage > 14)
    {
        RuntimeError("vertex_format_add_custom(): illegal usage");
        return;
    }
    if (usage == 5 || usage == 6)
        usage = 4;
    // Without an open format there is nothing to add to, and a 33rd element
    // would get bit 0, which a vertex builder could never see written.
    VertexFormat_AddFixed("vertex_format_add_custom()", type, usage);
}

int32_t VertexFormat_End()
{
    if (g_Open == nullptr)
    {
        RuntimeError("vertex_format_end(): Can't end format, you haven't started one yet.");
        return -1;
    }
    VertexFormat* format = g_Open;
    // The builder is closed before registration; from there the map owns the format, even one
    // without elements.
    g_Open = nullptr;
    g_NextBit = 0;
    VertexFormat_Register(format);
    Graphics_PrepareVertexFormat(format);
    return format->id;
}

void VertexFormat_DeleteById(uint32_t id)
{
    Graphics_FlushBatch();
    // Asks the map directly, leaving the lookup cache alone until VertexFormat_Delete clears it if
    // needed.
    VertexFormat* format = Formats().Find(int32_t(id));
    if (format == nullptr)
        return;
    Graphics_ReleaseVertexFormat(format);
    VertexFormat_Delete(format);
}

bool VertexFormat_IsOpen()
{
    return g_Open != nullptr;
}
