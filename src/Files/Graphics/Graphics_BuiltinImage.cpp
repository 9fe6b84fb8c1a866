/*
 * Looks up images in one in-memory table and turns them into textures. BuiltinImage_Init must be
 * given a table, the unpacked default one or another, before the lookups return anything. Loading
 * goes through the same bounds-checked data and size lookups, then takes either the raw or the PNG
 * path. All of it shares g_Builtin, which keeps the table in use apart from the unpacked copy it
 * owns.
 */
#include "Files/Graphics/Graphics_BuiltinImage.h"

#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/Graphics_API/PNG_Main.h"
#include "Platform/MemoryManager.h"

#include <cstring>
#include <zlib.h>

namespace
{

constexpr uint32_t kRawHeader = 16;

struct BuiltinImages
{
    uint8_t* unpacked = nullptr; // the program's own table, owned
    const uint8_t* table = nullptr;
    int32_t count = 0;
    uint32_t totalSize = 0;
};
BuiltinImages g_Builtin;

// Copying the bytes lets a word be read at any alignment.
uint32_t U32(const uint8_t* p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

} // namespace

const uint8_t* BuiltinImage_DefaultTable()
{
    if (g_Builtin.unpacked == nullptr)
    {
        auto* table = static_cast<uint8_t*>(MemAlloc(g_BuiltinImageTableSize));
        uLongf size = g_BuiltinImageTableSize;
        // The unpacked size must match exactly as well. After a failure nothing is remembered, so
        // the next call tries again.
        if (table == nullptr ||
            uncompress(table, &size, g_BuiltinImageTablePacked, g_BuiltinImageTablePackedSize) != Z_OK ||
            size != g_BuiltinImageTableSize)
        {
            MemFree(table);
            return nullptr;
        }
        g_Builtin.unpacked = table;
    }
    return g_Builtin.unpacked;
}

void BuiltinImage_Init(const uint8_t* table)
{
    g_Builtin.table = table;
    g_Builtin.count = 0;
    g_Builtin.totalSize = 0;
    if (table == nullptr)
        return;
    int32_t count;
    memcpy(&count, table, 4);
    // A negative count is taken as an empty table.
    g_Builtin.count = count > 0 ? count : 0;
    for (int32_t n = 0; n < g_Builtin.count; ++n)
        g_Builtin.totalSize += BuiltinImage_GetSize(n);
}

int32_t BuiltinImage_Count()
{
    return g_Builtin.count;
}

uint32_t BuiltinImage_TotalSize()
{
    return g_Builtin.totalSize;
}

const uint8_t* BuiltinImage_GetData(int32_t n)
{
    if (g_Builtin.table == nullptr || n < 0 || n >= g_Builtin.count)
        return nullptr;
    // Record n starts at 4 + 8 * n with the size, and the offset follows 4 bytes later: for image
    // 2 they are at 20 and 24.
    return g_Builtin.table + U32(g_Builtin.table + 8 + 8 * n);
}

uint32_t BuiltinImage_GetSize(int32_t n)
{
    if (g_Builtin.table == nullptr || n < 0 || n >= g_Builtin.count)
        return 0;
    return U32(g_Builtin.table + 4 + 8 * n);
}

GLTexture* BuiltinImage_Load(int32_t n)
{
    const uint8_t* data = BuiltinImage_GetData(n);
    const uint32_t size = BuiltinImage_GetSize(n);
    if (data == nullptr || size < kRawHeader)
        return nullptr;
    if (memcmp(data, "RAW ", 4) == 0)
    {
        const uint32_t width = U32(data + 4), height = U32(data + 8);
        // The product is taken in 64 bits so that large dimensions cannot wrap around. A 64 x 64
        // image needs 16384 bytes after the header.
        if (width == 0 || height == 0 || uint64_t(width) * height * 4 > size - kRawHeader)
            return nullptr;
        return CreateTextureFromPixels(data + kRawHeader, int32_t(width), int32_t(height));
    }
    int width = 0, height = 0;
    uint8_t* pixels = PNG_DecodeRGBA(data, size, &width, &height, false);
    if (pixels == nullptr)
        return nullptr;
    GLTexture* texture = CreateTextureFromPixels(pixels, width, height);
    PNG_Release(pixels);
    return texture;
}

bool BuiltinImage_Contains(const void* pointer)
{
    if (g_Builtin.table == nullptr || g_Builtin.count == 0)
        return false;
    const uint8_t* p = static_cast<const uint8_t*>(pointer);
    const uint8_t* first = BuiltinImage_GetData(0);
    // Taking one range from the first image to the end of the last relies on the images being
    // stored in index order.
    const uint8_t* last =
        BuiltinImage_GetData(g_Builtin.count - 1) + BuiltinImage_GetSize(g_Builtin.count - 1);
    return p >= first && p < last;
}

void BuiltinImage_Reset()
{
    // Pointers from BuiltinImage_DefaultTable and BuiltinImage_GetData into the unpacked copy are
    // dead after this.
    MemFree(g_Builtin.unpacked);
    g_Builtin = BuiltinImages{};
}
