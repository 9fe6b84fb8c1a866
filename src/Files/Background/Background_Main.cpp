/*
 * Fills the table of backgrounds from the BGND chunk and answers lookups and room drawing from it.
 * Background_Load sizes the table, then has ReadEntry check and fill one CBackground for each slot
 * in use before storing it under its asset index. Tile ids are not copied but point into the
 * loaded game file, so that memory must outlast the backgrounds. The room services look an index
 * up on each call and give false when it has no background.
 */
#include "Files/Background/Background_Main.h"
#include "Files/Room/Room_BackgroundServices.h"

#include "Files/Background/Background_Class.h"
#include "Files/Graphics/Graphics_TexturePage.h"
#include "Files/Runner/Runner_GameFile.h"
#include "Files/Support/Support_AssetTable.h"

namespace
{

AssetTable<CBackground> g_Backgrounds;

constexpr uint32_t kEntryBytes = 20;        // name, transparent, smooth, preload, texture-page entry
constexpr uint32_t kVersionBytes = 24;      // with the tileset format version
// The last field, the 8-byte frame time, starts at 56, so the tile ids follow at 64.
constexpr uint32_t kTilesetEntryBytes = 64; // with the tileset fields

// Makes every check before the first write to the background, so a refused entry leaves it as it
// was.
bool ReadEntry(int32_t index, uint32_t at, CBackground* background)
{
    if (at < 8 || !GameFile_Fits(at, kEntryBytes))
        return GameFile_LoadFailure("BGND", "background %d lies outside the file", index);
    // A reference of 0 is accepted as no name; any other must lead to a string in the file.
    const uint32_t nameRef = GameFile_U32At(at);
    if (nameRef != 0 && GameFile_StringAt(nameRef) == nullptr)
        return GameFile_LoadFailure("BGND", "the name of background %d lies outside the file", index);
    const uint32_t entryRef = GameFile_U32At(uint64_t(at) + 16);
    TexturePageEntry* entry = nullptr;
    // A background without an entry is still loaded, with width and height 0.
    if (entryRef != 0)
    {
        entry = TexturePage_EntryAtOffset(entryRef);
        if (entry == nullptr)
            return GameFile_LoadFailure("BGND", "the texture-page entry of background %d lies outside the file",
                                        index);
    }
    bool tileset = false;
    if (g_GameFile.version2Mode)
    {
        // The version field lies past the 20 bytes checked above, so it needs a check of its own
        // before it is read.
        if (!GameFile_Fits(at, kVersionBytes))
            return GameFile_LoadFailure("BGND", "background %d lies outside the file", index);
        tileset = GameFile_I32At(uint64_t(at) + 20) >= 2;
    }
    if (tileset)
    {
        if (!GameFile_Fits(at, kTilesetEntryBytes))
            return GameFile_LoadFailure("BGND", "the tileset fields of background %d lie outside the file", index);
        // The counts as the file holds them: a negative one is as many.
        const uint32_t frames = GameFile_U32At(uint64_t(at) + 44);
        const uint32_t tiles = GameFile_U32At(uint64_t(at) + 48);
        // Negative counts are refused first. Both factors are then below 2^31, so the product
        // times 4 still fits in 64 bits. For example, 100 tiles of 4 frames need 1600 bytes after
        // the fields.
        if (int32_t(frames) < 0 || int32_t(tiles) < 0 ||
            !GameFile_Fits(uint64_t(at) + kTilesetEntryBytes, uint64_t(tiles) * uint64_t(frames) * 4))
            return GameFile_LoadFailure("BGND",
                                        "the tile ids of background %d (%u tiles of %u frames) run past the "
                                        "end of the file",
                                        index, tiles, frames);
    }

    // Release has to come before the assignments, because it clears the entry pointer and the
    // ownership flag.
    background->Release();
    background->texturePageEntry = entry;
    background->width = entry != nullptr ? entry->originalWidth : 0;
    background->height = entry != nullptr ? entry->originalHeight : 0;
    background->transparent = GameFile_U32At(uint64_t(at) + 4) != 0;
    background->smooth = GameFile_U32At(uint64_t(at) + 8) != 0;
    background->preload = GameFile_U32At(uint64_t(at) + 12) != 0;
    // The entry was looked up by its file offset, not allocated here, so Release must not free it.
    background->ownsEntry = false;
    // Without tileset fields the defaults stay: tileIds is null, which makes TileAt give 0 and
    // DrawTile draw nothing.
    if (tileset)
    {
        // Sizes and columns are taken as they stand; TileRect refuses tile sizes or column counts
        // of 0 or less when a tile is drawn.
        background->tileWidth = GameFile_I32At(uint64_t(at) + 24);
        background->tileHeight = GameFile_I32At(uint64_t(at) + 28);
        background->borderX = GameFile_I32At(uint64_t(at) + 32);
        background->borderY = GameFile_I32At(uint64_t(at) + 36);
        background->columns = GameFile_I32At(uint64_t(at) + 40);
        background->framesPerTile = GameFile_I32At(uint64_t(at) + 44);
        background->tileCount = GameFile_I32At(uint64_t(at) + 48);
        // Two 32-bit halves, low half first, are joined as unsigned values so that the low half is
        // not sign-extended into the high one.
        background->frameTime =
            int64_t(uint64_t(GameFile_U32At(uint64_t(at) + 56)) | uint64_t(GameFile_U32At(uint64_t(at) + 60)) << 32);
        background->tileIds = g_GameFile.base + at + kTilesetEntryBytes;
    }
    return true;
}

} // namespace

void Background_Free()
{
    g_Backgrounds.Free();
}

bool Background_Load(const uint8_t* payload, uint32_t length)
{
    if (length < 4)
        return GameFile_LoadFailure("BGND", "the chunk is %u bytes long, too short for its background count",
                                    length);
    const uint32_t count = GameFile_ReadU32(payload);
    // The sum is 64-bit: in 32 bits a count of 0x40000000 would wrap to 4 and pass. The check also
    // keeps the count small enough for the int32_t casts below.
    if (4 + 4ull * count > length)
        return GameFile_LoadFailure("BGND", "the background table (%u backgrounds) runs past the end of the chunk",
                                    count);
    if (!g_Backgrounds.Reset(int32_t(count)))
        return GameFile_LoadFailure("BGND", "no memory for %u backgrounds", count);
    for (uint32_t i = 0; i < count; ++i)
    {
        const uint32_t at = GameFile_ReadU32(payload + 4 + 4ull * i);
        // An empty slot still takes up its index. With offsets {a, 0, b} the backgrounds are 0 and
        // 2, and index 1 does not exist.
        if (at == 0)
            continue;
        CBackground* background = new CBackground();
        if (!ReadEntry(int32_t(i), at, background))
        {
            // This background is not in the table yet, so it must be deleted here. Those stored by
            // earlier rounds stay there until the table is freed.
            delete background;
            return false;
        }
        g_Backgrounds.Set(int32_t(i), background, GameFile_StringAt(GameFile_U32At(at)));
    }
    return true;
}

void Background_InitTextures()
{
    // Every background draws from the texture-page entry it was loaded
    // with; none holds pixels that would need a texture of its own.
}

bool Background_Exists(int32_t index)
{
    return g_Backgrounds.Get(index) != nullptr;
}

CBackground* Background_Get(int32_t index)
{
    // The table keeps ownership: callers must not delete the pointer or use it after
    // Background_Free or Background_Shutdown.
    return g_Backgrounds.Get(index);
}

const char* Background_GetName(int32_t index)
{
    return g_Backgrounds.GetName(index);
}

int32_t Background_Find(const char* name)
{
    return g_Backgrounds.Find(name);
}

int32_t Background_Count()
{
    return g_Backgrounds.Count();
}

int32_t Background_Number()
{
    return g_Backgrounds.Number();
}

namespace
{

// The outputs are written only on success, so after false the caller's values are unchanged.
bool RoomBackgroundSize(int32_t index, int32_t* width, int32_t* height)
{
    const CBackground* b = Background_Get(index);
    if (b == nullptr)
        return false;
    *width = b->GetWidth();
    *height = b->GetHeight();
    return true;
}

bool RoomBackgroundTiled(int32_t index, bool tileHorizontally, bool tileVertically, float x, float y, float xscale,
                         float yscale, uint32_t colour, float alpha)
{
    const CBackground* b = Background_Get(index);
    // The null test comes first, so an index without a background gives false before any draw is
    // tried.
    return b != nullptr && b->DrawTiled(tileHorizontally, tileVertically, x, y, xscale, yscale, colour, alpha);
}

bool RoomBackgroundPart(int32_t index, float left, float top, float width, float height, float x, float y,
                        float xscale, float yscale, uint32_t colour, float alpha)
{
    const CBackground* b = Background_Get(index);
    return b != nullptr && b->DrawPart(left, top, width, height, x, y, xscale, yscale, colour, alpha);
}

} // namespace

void Background_InstallServices()
{
    // Rooms reach backgrounds through these pointers, so this has to run before a room asks for a
    // size or a draw.
    g_RoomBackgrounds.size = RoomBackgroundSize;
    g_RoomBackgrounds.drawTiled = RoomBackgroundTiled;
    g_RoomBackgrounds.drawPart = RoomBackgroundPart;
}

void Background_InstallChunkReaders()
{
    // Registers the reader together with the function that empties the table, so that a newly read
    // file does not meet the backgrounds of the one before.
    GameFile_SetChunkReader(GameFile_Tag("BGND"), Background_Load, Background_Free);
}

void Background_Shutdown()
{
    g_Backgrounds.Free();
}
