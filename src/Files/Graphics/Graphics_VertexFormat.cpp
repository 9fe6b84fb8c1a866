#include "Files/Graphics/Graphics_VertexFormat.h"

#include "Files/Graphics_API/CommonOpenGL/Graphics_VertexBatchM.h"
#include "Platform/MemoryManager.h"
#include "Platform/Platform_Hash.h"

namespace
{
Hash<VertexFormat>& Formats()
{
    static Hash<VertexFormat> formats(128);
    return formats;
}
VertexFormat* g_Cached = nullptr;
int32_t g_CachedId = -1;
int32_t g_Counter = 0;
} // namespace

VertexFormat::~VertexFormat()
{
    MemFree(elements);
}

int32_t VertexFormat_TypeSize(int32_t type)
{
    static constexpr int32_t kSizes[] = {0, 4, 8, 12, 16, 4, 4};
    return type >= 1 && type <= 6 ? kSizes[type] : 0;
}

void VertexFormat_AddElement(VertexFormat* format, int32_t type, int32_t usage, int32_t bit)
{
    if (format == nullptr)
        return;
    int32_t offset = 0;
    for (int32_t i = 0; i < format->elementCount; ++i)
        offset += VertexFormat_TypeSize(format->elements[i].type);
    format->elements = static_cast<VertexElement*>(
        MemRealloc(format->elements, sizeof(VertexElement) * size_t(format->elementCount + 1)));
    format->elements[format->elementCount++] = {offset, type, usage, bit};
    format->elementMask |= bit;
    format->stride = offset + VertexFormat_TypeSize(type);
    format->usageMask |= 1 << (usage & 31);
}

void VertexFormat_Register(VertexFormat* format)
{
    if (format == nullptr)
        return;
    format->id = kVertexFormatIdBit | g_Counter++;
    Formats().Insert(format->id, format);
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
    Graphics_FlushBatch();
    Hash<VertexFormat>& formats = Formats();
    for (int32_t b = 0; b <= formats.Mask(); ++b)
    {
        for (const HashBase::Node* node = formats.BucketAt(b).head; node != nullptr; node = node->next)
            Graphics_ReleaseVertexFormat(static_cast<VertexFormat*>(node->value));
    }
    formats.Destroy();
    g_Cached = nullptr;
    g_CachedId = -1;
}
