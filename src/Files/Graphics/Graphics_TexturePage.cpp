/*
 * Creates a texture for each page of the TXTR chunk and rewrites the texture field of the TPAG
 * entries, inside the file image, from page index to texture id. After that, drawing code can use
 * an entry without knowing about pages. The other half answers whether a value from a script names
 * a texture: a pointer counts only if it is the exact start of a TPAG entry or was registered at
 * run time, and a number only if such a texture exists. Both kinds of entry are kept in sorted
 * arrays for binary search.
 */
#include "Files/Graphics/Graphics_TexturePage.h"

#include "Files/Code/Code_RValue.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TextureGroup.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/Runner/Runner_GameFile.h"
#include "Files/Support/Support_Console.h"
#include "Platform/Platform_Array.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace
{
// The page textures in page order.
TArray<int32_t> g_PageIds;
// The file offsets of the TPAG entries, sorted (for telling an entry from
// any other pointer), and the entries made at run time, sorted by address.
TArray<uint32_t> g_EntryOffsets;
// Cleared by TXTR_Load and TexturePage_Reset too, because a new file image could have the same
// address, table offset and count as the last one.
bool g_EntryOffsetsBuilt = false;
// The table the offsets were taken from: a new file image or table
// rebuilds them.
const uint8_t* g_EntryOffsetsBase = nullptr;
uint32_t g_EntryOffsetsTable = 0;
uint32_t g_EntryOffsetsCount = 0;
TArray<const TexturePageEntry*> g_RuntimeEntries;

// Puts the value together from single bytes, low byte first, so p needs no alignment: 0x34 0x12
// gives 0x1234, and 0xFF 0xFF gives -1.
int16_t ReadI16(const uint8_t* p)
{
    return int16_t(uint16_t(p[0] | p[1] << 8));
}

void WriteI16(uint8_t* p, int16_t v)
{
    p[0] = uint8_t(uint16_t(v));
    p[1] = uint8_t(uint16_t(v) >> 8);
}

// The offsets of the TPAG table's entries that lie inside the file, sorted.
void BuildEntryOffsets()
{
    // Filled on first use and kept while image, table and count are unchanged, so repeated pointer
    // checks do not sort again.
    if (g_EntryOffsetsBuilt && g_EntryOffsetsBase == g_GameFile.base &&
        g_EntryOffsetsTable == g_GameFile.tpagTable && g_EntryOffsetsCount == g_GameFile.tpagCount)
        return;
    g_EntryOffsets.Clear();
    g_EntryOffsetsBuilt = true;
    g_EntryOffsetsBase = g_GameFile.base;
    g_EntryOffsetsTable = g_GameFile.tpagTable;
    g_EntryOffsetsCount = g_GameFile.tpagCount;
    for (uint32_t i = 0; i < g_GameFile.tpagCount; ++i)
    {
        const uint32_t at = GameFile_U32At(uint64_t(g_GameFile.tpagTable) + 4ull * i);
        // Offsets that cannot hold a whole entry are left out quietly here, so pointers to them
        // are not recognised as entries.
        if (at != 0 && at >= 8 && GameFile_Fits(at, sizeof(TexturePageEntry)))
            g_EntryOffsets.Add(at);
    }
    std::sort(g_EntryOffsets.begin(), g_EntryOffsets.end());
}

// The position of a registered entry, -1 when it is not registered.
int32_t FindRuntime(const TexturePageEntry* entry)
{
    const TexturePageEntry** begin = g_RuntimeEntries.begin();
    const TexturePageEntry** end = g_RuntimeEntries.end();
    const TexturePageEntry** at = std::lower_bound(begin, end, entry);
    return at != end && *at == entry ? int32_t(at - begin) : -1;
}
} // namespace

// Works in three steps: check all page records, create the textures, then rewrite the TPAG
// entries. A bad page record is thus found before any texture has been created.
bool TXTR_Load(const uint8_t* payload, uint32_t length)
{
    g_PageIds.Clear();
    g_EntryOffsetsBuilt = false;
    // chunkStart below is a difference from the image's base, which has meaning only for a payload
    // inside that image.
    if (!GameData_Contains(payload) || length < 4)
        return GameFile_LoadFailure("TXTR", "the page table lies outside the file");
    const uint64_t chunkStart = uint64_t(payload - g_GameFile.base);
    const uint64_t chunkEnd = chunkStart + length;
    const uint32_t count = GameFile_ReadU32(payload);
    if (4 + uint64_t(count) * 4 > length)
        return GameFile_LoadFailure("TXTR", "%u pages run past the end of the chunk", count);
    const bool v2 = g_GameFile.version2Mode;
    // The data offset is the last u32 of a record in both layouts, at byte 4 of 8 or byte 8 of 12;
    // the longer one has the mip word in between.
    const uint32_t entrySize = v2 ? 12 : 8;

    // Each page's data, checked against the chunk first: its bytes end where
    // the next page's data starts, or at the chunk's end.
    struct Page
    {
        uint32_t flags;
        uint32_t mipWord;
        uint32_t data;
    };
    TArray<Page> pages;
    TArray<uint32_t> starts;
    for (uint32_t i = 0; i < count; ++i)
    {
        const uint32_t at = GameFile_ReadU32(payload + 4 + 4ull * i);
        if (at < 8 || !GameFile_Fits(at, entrySize))
            return GameFile_LoadFailure("TXTR", "page %u lies outside the file", i);
        const uint8_t* entry = g_GameFile.base + at;
        Page page = {GameFile_ReadU32(entry), v2 ? GameFile_ReadU32(entry + 4) : 0,
                     GameFile_ReadU32(entry + entrySize - 4)};
        // A data offset of 0 marks a page without data and is allowed. Any other must lie inside
        // the chunk, or the length worked out later would be wrong.
        if (page.data != 0 && (page.data < chunkStart || page.data >= chunkEnd))
            return GameFile_LoadFailure("TXTR", "the data of page %u lies outside the chunk", i);
        pages.Add(page);
        if (page.data != 0)
            starts.Add(page.data);
    }
    std::sort(starts.begin(), starts.end());

    for (uint32_t i = 0; i < count; ++i)
    {
        const Page& page = pages[int32_t(i)];
        const uint8_t* data = nullptr;
        int32_t bytes = 0;
        if (page.data != 0)
        {
            // upper_bound finds the first start beyond this page's own, so pages sharing the same
            // data get the same length. With starts 1000, 1000 and 5000 and a chunk end of 8000,
            // the lengths are 4000, 4000 and 3000.
            const uint32_t* next = std::upper_bound(starts.begin(), starts.end(), page.data);
            const uint64_t end = next != starts.end() ? *next : chunkEnd;
            data = g_GameFile.base + page.data;
            // The texture code takes a signed 32-bit length, so a longer stretch is cut to
            // INT32_MAX.
            bytes = int32_t(std::min<uint64_t>(end - page.data, INT32_MAX));
        }
        const int32_t id = GR_Texture_CreateFromPage(data, bytes, (page.flags & 1) != 0);
        if (v2 && page.mipWord != 0)
        {
            // The mip word belongs to the back-end texture, so it is set only if the new id leads
            // to one.
            if (GLTexture* texture = GR_Texture_GetGLTexture(id))
            {
                texture->mipWord = page.mipWord;
                texture->flags |= kTextureWantsMipmaps;
            }
        }
        // Added for every page, with or without data, so that a position in the array is always
        // the page index.
        g_PageIds.Add(id);
    }

    // Every entry of the TPAG table names its page's texture from now on.
    for (uint32_t e = 0; e < g_GameFile.tpagCount; ++e)
    {
        const uint32_t at = GameFile_U32At(uint64_t(g_GameFile.tpagTable) + 4ull * e);
        if (at == 0)
            continue;
        if (at < 8 || !GameFile_Fits(at, sizeof(TexturePageEntry)))
            return GameFile_LoadFailure("TPAG", "entry %u lies outside the file", e);
        // The field is changed in the loaded image itself. This can be done once per image, as a
        // second pass would read texture ids as page indices.
        uint8_t* field = g_GameFile.base + at + offsetof(TexturePageEntry, texture);
        const int16_t page = ReadI16(field);
        if (page >= 0 && uint32_t(page) < count)
            WriteI16(field, int16_t(uint16_t(g_PageIds[page])));
        else
            g_pMainLog->Output("what!!!!\n");
    }
    // Has to come after the page loop, because it looks the ids up through TexturePage_Count and
    // TexturePage_TextureId.
    TGIN_RemapTextures();
    return true;
}

// Counts the table slots with an offset other than 0 and reports only if there are some; a game
// without images gets no message.
void TXTR_Missing()
{
    uint32_t entries = 0;
    for (uint32_t e = 0; e < g_GameFile.tpagCount; ++e)
        entries += GameFile_U32At(uint64_t(g_GameFile.tpagTable) + 4ull * e) != 0 ? 1 : 0;
    if (entries > 0)
        g_pMainLog->Output("TXTR: the game data file has no texture pages: the %u images of its sprites, "
                           "backgrounds and fonts have no pixels to draw\n",
                           entries);
}

// Gives -1, the id for no texture, when the array has no element for the page.
int32_t TexturePage_TextureId(int32_t page)
{
    const int32_t* id = g_PageIds.At(page);
    return id != nullptr ? *id : -1;
}

int32_t TexturePage_Count()
{
    return g_PageIds.Count();
}

// Checks only that a whole entry fits at the offset, not that the TPAG table lists it;
// TexturePage_IsEntry does that. The result points into the file image, so writing through it
// changes the image.
TexturePageEntry* TexturePage_EntryAtOffset(uint32_t offset)
{
    if (offset < 8 || !GameFile_Fits(offset, sizeof(TexturePageEntry)))
        return nullptr;
    return reinterpret_cast<TexturePageEntry*>(g_GameFile.base + offset);
}

// Null for an index past the table, and also for a slot whose offset is 0.
TexturePageEntry* TexturePage_TableEntry(uint32_t index)
{
    if (g_GameFile.base == nullptr || index >= g_GameFile.tpagCount)
        return nullptr;
    return TexturePage_EntryAtOffset(GameFile_U32At(uint64_t(g_GameFile.tpagTable) + 4ull * index));
}

// Never reads through the pointer, so it can be asked about any address. Inside the file image the
// offset must equal the start of a listed entry, so a pointer into the middle of one is refused;
// outside it, the address must be registered.
bool TexturePage_IsEntry(const void* pointer)
{
    if (pointer == nullptr)
        return false;
    if (GameData_Contains(pointer))
    {
        BuildEntryOffsets();
        const uint32_t offset = uint32_t(static_cast<const uint8_t*>(pointer) - g_GameFile.base);
        return std::binary_search(g_EntryOffsets.begin(), g_EntryOffsets.end(), offset);
    }
    return FindRuntime(static_cast<const TexturePageEntry*>(pointer)) != -1;
}

// Inserts at the lower bound to keep the array sorted, as FindRuntime needs. Only the address is
// kept, so an entry must be unregistered before its memory is released; otherwise whatever lies
// there next would pass as an entry.
void TexturePage_RegisterEntry(const TexturePageEntry* entry)
{
    if (entry == nullptr || FindRuntime(entry) != -1)
        return;
    const int32_t at = int32_t(std::lower_bound(g_RuntimeEntries.begin(), g_RuntimeEntries.end(), entry) -
                               g_RuntimeEntries.begin());
    g_RuntimeEntries.Insert(at, entry);
}

// An entry that was not registered, null included, is ignored.
void TexturePage_UnregisterEntry(const TexturePageEntry* entry)
{
    const int32_t at = FindRuntime(entry);
    if (at != -1)
        g_RuntimeEntries.RemoveAt(at);
}

// Reduces each kind to an entry or a number. Here -1 means no texture and returns the result as
// constructed, while -2 stands for a number that can name nothing and ends as Invalid.
TextureValue Texture_ResolveValue(const RValue& value)
{
    TextureValue result;
    const uint32_t kind = value.kind & KIND_MASK;
    int64_t number = -1;
    switch (kind)
    {
    case KIND_PTR:
        if (TexturePage_IsEntry(value.ptr))
        {
            result.kind = TextureValue::Kind::Entry;
            result.entry = static_cast<TexturePageEntry*>(value.ptr);
            return result;
        }
        // A pointer that is no entry is not rejected yet: its bits are tried as a plain number.
        number = value.i64;
        break;
    case KIND_REAL:
        // A fraction, or a number beyond any id, names nothing.
        number = value.real >= -2.0 && value.real <= double(INT32_MAX) ? TruncToInt64(value.real) : -2;
        // Truncation changes a fraction, so the comparison exposes it: 3.0 stays 3, but 2.5
        // becomes 2, differs and is turned into -2. NaN ends as -2 too.
        if (double(number) != value.real)
            number = -2;
        break;
    case KIND_INT32:
        number = value.i32;
        break;
    case KIND_INT64:
        number = value.i64;
        break;
    default:
        result.kind = TextureValue::Kind::Invalid;
        return result;
    }
    if (number == -1)
        return result;
    // The range is tested before the cast, or a 64-bit number such as 4294967296 would be cut to 0
    // and match texture 0.
    if (number >= 0 && number <= INT32_MAX && GR_Texture_Exists(int32_t(number)))
    {
        result.kind = TextureValue::Kind::Id;
        result.id = int32_t(number);
        return result;
    }
    result.kind = TextureValue::Kind::Invalid;
    return result;
}

// For an entry of the file this is the page index until TXTR_Load has run, and the texture id from
// then on.
int32_t TexturePage_EntryTexture(const TexturePageEntry* entry)
{
    return entry != nullptr ? entry->texture : -1;
}

// Only forgets the ids and addresses; the textures and the run-time entries themselves are not
// freed here.
void TexturePage_Reset()
{
    g_PageIds.Clear();
    g_EntryOffsets.Clear();
    g_EntryOffsetsBuilt = false;
    g_RuntimeEntries.Clear();
}
