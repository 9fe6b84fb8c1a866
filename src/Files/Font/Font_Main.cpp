/*
 * Keeps the table of fonts and fills it from three sources: the game file's FONT chunk, font files
 * and sprites. Chunk fonts point at glyph records inside the loaded file, while sprite fonts own
 * one block of records, and the storage field tells the two apart. Fonts made at run time are
 * built completely first and enter the table only if their valid flag holds, so a failed build
 * changes no slot. Most other functions pass an index or a name straight to the table. At shutdown
 * the textures go first, then the fonts, and the FreeType library last.
 */
#include "Files/Font/Font_Main.h"

#include "Files/Font/Font_Class.h"
#include "Files/Font/Font_FreeType.h"
#include "Files/Font/Font_SpriteService.h"
#include "Files/Graphics/Graphics_TexturePage.h"
#include "Files/Runner/Runner_GameFile.h"
#include "Files/Support/Support_AssetTable.h"
#include "Files/Support/Support_Console.h"
#include "Files/Support/Support_UTF8.h"
#include "Platform/MemoryManager.h"
#include "Platform/Platform_Array.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace
{

AssetTable<CFontTX> g_Fonts;

constexpr uint32_t kGlyphBytes = sizeof(FontGlyph);

// The entry's fixed part: up to bytecode 16 it has no ascender offset.
uint32_t EntryHeaderBytes(bool withAscender)
{
    // The glyph count is the last word of this part, at 44 or 40, and the glyph offsets follow
    // directly after it.
    return withAscender ? 48 : 44;
}

// Checks the references and each glyph before storing anything from the entry in the font, so a
// failure never leaves one half filled from the file.
bool ReadEntry(int32_t index, uint32_t at, CFontTX* font)
{
    const bool withAscender = g_GameFile.bytecodeVersion >= 17;
    const uint32_t header = EntryHeaderBytes(withAscender);
    if (at < 8 || !GameFile_Fits(at, header))
        return GameFile_LoadFailure("FONT", "font %d lies outside the file", index);
    // Only checked here; Font_Load reads it again as the name in the table, while the font's own
    // name is the face name.
    const uint32_t nameRef = GameFile_U32At(at);
    if (nameRef != 0 && GameFile_StringAt(nameRef) == nullptr)
        return GameFile_LoadFailure("FONT", "the name of font %d lies outside the file", index);
    const uint32_t faceRef = GameFile_U32At(uint64_t(at) + 4);
    const char* face = GameFile_StringAt(faceRef);
    if (faceRef != 0 && face == nullptr)
        return GameFile_LoadFailure("FONT", "the face name of font %d lies outside the file", index);
    const uint32_t entryRef = GameFile_U32At(uint64_t(at) + 28);
    TexturePageEntry* entry = nullptr;
    if (entryRef != 0)
    {
        entry = TexturePage_EntryAtOffset(entryRef);
        if (entry == nullptr)
            return GameFile_LoadFailure("FONT", "the texture-page entry of font %d lies outside the file", index);
    }
    const uint32_t countAt = withAscender ? 44 : 40;
    const int32_t count = GameFile_I32At(uint64_t(at) + countAt);
    // The sign is tested first, because a negative count would turn into a huge size in the
    // unsigned product. A count of 100 needs 400 bytes after the header.
    if (count < 0 || !GameFile_Fits(uint64_t(at) + header, 4ull * uint64_t(count)))
        return GameFile_LoadFailure("FONT",
                                    "the glyph table of font %d (%u glyphs) runs past the end of the file",
                                    index, uint32_t(count));

    font->Clear();
    FontGlyph** glyphs = nullptr;
    if (count > 0)
    {
        glyphs = static_cast<FontGlyph**>(MemAlloc(size_t(count) * sizeof(FontGlyph*)));
        if (glyphs == nullptr)
            return GameFile_LoadFailure("FONT", "no memory for the %d glyphs of font %d", count, index);
    }
    int32_t maxHeight = 0;
    for (int32_t i = 0; i < count; ++i)
    {
        const uint32_t glyphRef = GameFile_U32At(uint64_t(at) + header + 4ull * uint32_t(i));
        bool fits = glyphRef >= 8 && GameFile_Fits(glyphRef, kGlyphBytes);
        // Records are used in place, not copied, so the file image has to stay loaded as long as
        // the font does.
        FontGlyph* glyph = fits ? reinterpret_cast<FontGlyph*>(g_GameFile.base + glyphRef) : nullptr;
        // kerningCount lies within the record, so it may be read only once the fixed part is known
        // to fit. Each pair then takes 4 more bytes.
        if (fits)
            fits = glyph->kerningCount >= 0 &&
                   GameFile_Fits(uint64_t(glyphRef) + kGlyphBytes, 4ull * uint64_t(glyph->kerningCount));
        if (!fits)
        {
            // The font does not hold the pointer array yet, so it must be freed here.
            MemFree(glyphs);
            return GameFile_LoadFailure("FONT", "glyph %d of font %d lies outside the file", i, index);
        }
        glyphs[i] = glyph;
        maxHeight = std::max<int32_t>(maxHeight, glyph->h);
    }

    font->texturePageEntry = entry;
    if (entry != nullptr)
    {
        font->textureWidth = entry->w;
        font->textureHeight = entry->h;
    }
    if (withAscender)
    {
        // From bytecode 17 on the size is a float whose sign is dropped, so -12.0 loads as 12;
        // older files store an integer.
        font->size = std::fabs(GameFile_F32At(uint64_t(at) + 8));
        font->ascenderOffset = GameFile_I32At(uint64_t(at) + 40);
    }
    else
        font->size = float(GameFile_I32At(uint64_t(at) + 8));
    font->bold = GameFile_U32At(uint64_t(at) + 12) != 0;
    font->italic = GameFile_U32At(uint64_t(at) + 16) != 0;
    // Three values share this word: bits 0-15 the first character, bits 16-23 the charset, and the
    // top byte the antialias level plus one. 0x04010020 gives first 32, charset 1 and level 3. A
    // zero charset or level byte leaves the font's present value alone.
    const uint32_t word = GameFile_U32At(uint64_t(at) + 20);
    if (((word >> 16) & 0xFF) != 0)
        font->charset = int32_t((word >> 16) & 0xFF);
    if ((word >> 24) != 0)
        font->antialias = int32_t(word >> 24) - 1;
    font->first = int32_t(word & 0xFFFF);
    font->last = GameFile_I32At(uint64_t(at) + 24);
    font->xScale = GameFile_F32At(uint64_t(at) + 32);
    font->yScale = GameFile_F32At(uint64_t(at) + 36);
    font->glyphCount = count;
    font->glyphs = glyphs;
    // Records that the glyphs lie in the game file; only the array of pointers was allocated here.
    font->storage = CFontTX::Storage::InFile;
    font->name = face != nullptr ? MemCopyText(face) : nullptr;
    font->maxHeight = maxHeight;
    return true;
}

// Stores a newly made font at the end of the table: its index, or -1 (the
// font deleted, the table as before) when it is not valid.
int32_t AddMadeFont(CFontTX* font)
{
    // Takes over the font in every case: it ends up in the table or is deleted, so callers must
    // not use their pointer after a result of -1.
    if (font == nullptr || !font->valid)
    {
        delete font;
        return -1;
    }
    // The table grows by five slots at a time.
    const int32_t index = g_Fonts.Append(5);
    if (index < 0)
    {
        delete font;
        return -1;
    }
    char name[32];
    // The slot number makes the name, so the font in slot 7 is called __newfont7.
    snprintf(name, sizeof name, "__newfont%d", index);
    g_Fonts.Set(index, font, name);
    return index;
}

// The characters first, first + 1, ... one per sprite frame, as UTF-8.
char* FrameCharacters(int32_t sprite, int32_t first)
{
    const int32_t frames = FontSprite_Exists(sprite) && g_FontSpriteServices.frameCount != nullptr
                               ? g_FontSpriteServices.frameCount(sprite)
                               : 0;
    // A missing sprite gives no characters here; the build that follows then refuses the sprite
    // itself.
    const int32_t n = std::max(frames, 0);
    // Room for the longest UTF-8 form, 4 bytes a character, plus the terminator. With first 48 and
    // 10 frames the text is 0123456789.
    char* text = static_cast<char*>(MemAlloc(size_t(n) * 4 + 1));
    uint8_t* cursor = reinterpret_cast<uint8_t*>(text);
    for (int32_t i = 0; i < n; ++i)
        UTF8_EncodeNext(&cursor, uint32_t(first + i));
    *cursor = 0;
    return text;
}

CFontTX* NewSpriteFont(int32_t sprite, const char* characters, bool proportional, int32_t separation)
{
    CFontTX* font = new CFontTX();
    // The result can be ignored because a failed build also clears the font's valid flag, which
    // AddMadeFont and ReplaceWith test.
    Font_BuildFromSprite(font, sprite, characters, proportional, separation);
    return font;
}

bool ReplaceWith(int32_t index, CFontTX* font)
{
    // Tested before the table is touched, so a failed build leaves the existing font in its slot.
    if (!font->valid)
    {
        delete font;
        return false;
    }
    g_Fonts.Replace(index, font);
    return true;
}

} // namespace

// Pairs the characters of the text with the sprite's frames in order, then sorts the records by
// code point. Returns false, with valid cleared, when the sprite or its frame count cannot be had.
bool Font_BuildFromSprite(CFontTX* font, int32_t sprite, const char* characters, bool proportional,
                          int32_t separation)
{
    font->Clear();
    const FontSpriteServices& sprites = g_FontSpriteServices;
    // -1 means no usable sprite, which is an error; a sprite with zero frames is accepted and
    // yields a font with just a space.
    const int32_t frames =
        FontSprite_Exists(sprite) && sprites.frameCount != nullptr ? sprites.frameCount(sprite) : -1;
    if (frames < 0)
    {
        font->valid = false;
        return false;
    }
    if (const char* spriteName = sprites.name != nullptr ? sprites.name(sprite) : nullptr)
        font->name = MemCopyText(spriteName);
    font->spriteIndex = sprite;

    // The code points that get frames; a space is added when none of them
    // is one, so the font always has a space glyph.
    TArray<uint32_t> codePoints;
    const uint8_t* cursor = reinterpret_cast<const uint8_t*>(characters != nullptr ? characters : "");
    // Stops at whichever runs out first. Three frames with the text ABCD make glyphs for A, B and
    // C, and frames beyond the end of the text are unused.
    while (*cursor != 0 && codePoints.Count() < frames)
        codePoints.Add(UTF8_DecodeNext(&cursor));
    const bool hasSpace = std::find(codePoints.begin(), codePoints.end(), 32u) != codePoints.end();
    const int32_t count = codePoints.Count() + (hasSpace ? 0 : 1);

    const int32_t spriteWidth = sprites.width(sprite);
    const int32_t spriteHeight = sprites.height(sprite);
    // The records sit in one block and glyphs points into it, so a single record must never be
    // freed by itself. Sorting moves the pointers only.
    FontGlyph* records = static_cast<FontGlyph*>(MemAlloc(size_t(count) * sizeof(FontGlyph)));
    font->glyphs = static_cast<FontGlyph**>(MemAlloc(size_t(count) * sizeof(FontGlyph*)));
    font->storage = CFontTX::Storage::OneBlock;
    int32_t widest = -999;
    for (int32_t i = 0; i < codePoints.Count(); ++i)
    {
        FontGlyph& glyph = records[i];
        glyph.codePoint = uint16_t(codePoints[i]);
        // For a sprite font w holds the frame number, not a width. It has to be kept in the record
        // because the sort below loses the frame order.
        glyph.w = int16_t(i);
        glyph.h = int16_t(spriteHeight);
        if (proportional)
        {
            // The advance is the frame's used width plus the separation, and the offset pulls the
            // picture left by its empty margin. An extent of 3 to 11 with separation 2 gives shift
            // 10 and offset -3.
            float left = 0.0f;
            float right = float(spriteWidth);
            if (sprites.frameExtent == nullptr || !sprites.frameExtent(sprite, i, &left, &right))
            {
                // Set again because a failed call may already have written to either value; the
                // glyph then takes the full sprite width.
                left = 0.0f;
                right = float(spriteWidth);
            }
            glyph.shift = int16_t(int32_t(right - left + float(separation)));
            glyph.offset = int16_t(int32_t(-left));
        }
        else
        {
            glyph.shift = int16_t(int32_t(float(separation) + float(spriteWidth)));
            glyph.offset = 0;
        }
        widest = std::max<int32_t>(widest, glyph.shift);
        font->glyphs[i] = &glyph;
    }
    // The added space takes the last record and advances as far as the widest glyph: shifts of 10,
    // 8 and 12 give it 12.
    if (!hasSpace)
    {
        FontGlyph& space = records[count - 1];
        space.codePoint = 32;
        space.h = int16_t(spriteHeight);
        space.shift = int16_t(widest);
        font->glyphs[count - 1] = &space;
    }
    font->glyphCount = count;
    // Characters listed twice stay in text order, so the earlier frame comes first among equals.
    std::stable_sort(font->glyphs, font->glyphs + count,
                     [](const FontGlyph* a, const FontGlyph* b) { return a->codePoint < b->codePoint; });
    // Entry 0 is there even without frames, thanks to the space, and after the sort it has the
    // lowest code point.
    font->first = font->glyphs[0]->codePoint;
    font->last = font->first + count;
    font->maxHeight = spriteHeight;
    return true;
}

void Font_FreeAll()
{
    // Emptying the table also makes sure FreeType is running. A failed start is only logged, and
    // the table is freed all the same.
    const int32_t error = FreeType_Init();
    if (error != 0)
        g_pMainLog->Output("Error while initialising FreeType %d\n", error);
    g_Fonts.Free();
}

// The payload is a count followed by that many 32-bit file offsets, one per font. Loading stops at
// the first bad entry, and fonts stored before it remain in the table.
bool Font_Load(const uint8_t* payload, uint32_t length)
{
    if (length < 4)
        return GameFile_LoadFailure("FONT", "the chunk is %u bytes long, too short for its font count", length);
    const uint32_t count = GameFile_ReadU32(payload);
    // Computed in 64 bits: a count of 0x40000000 times 4 would wrap to 0 in 32 bits and pass the
    // test.
    if (4 + 4ull * count > length)
        return GameFile_LoadFailure("FONT", "the font table (%u fonts) runs past the end of the chunk", count);
    if (!g_Fonts.Reset(int32_t(count)))
        return GameFile_LoadFailure("FONT", "no memory for %u fonts", count);
    for (uint32_t i = 0; i < count; ++i)
    {
        const uint32_t at = GameFile_ReadU32(payload + 4 + 4ull * i);
        // A zero offset leaves its slot unfilled but still uses up the index, so later fonts keep
        // their numbers.
        if (at == 0)
            continue;
        CFontTX* font = new CFontTX();
        if (!ReadEntry(int32_t(i), at, font))
        {
            delete font;
            return false;
        }
        // Both offsets read here were checked by ReadEntry, so this line must stay after it.
        g_Fonts.Set(int32_t(i), font, GameFile_StringAt(GameFile_U32At(at)));
    }
    return true;
}

int32_t Font_AddFile(const char* path, float size, bool bold, bool italic, int32_t first, int32_t last)
{
    // The antialias setting is read at the moment of the call, so changing it later does not
    // affect fonts already made.
    return AddMadeFont(new CFontTX(path, size, bold, italic, first, last, g_FontAddEnableAA ? 3 : 0));
}

int32_t Font_AddSprite(int32_t sprite, int32_t first, bool proportional, int32_t separation)
{
    char* characters = FrameCharacters(sprite, first);
    const int32_t index = Font_AddSpriteExt(sprite, characters, proportional, separation);
    // The text can go at once, since the font keeps decoded code points and not the string.
    MemFree(characters);
    return index;
}

int32_t Font_AddSpriteExt(int32_t sprite, const char* characters, bool proportional, int32_t separation)
{
    return AddMadeFont(NewSpriteFont(sprite, characters, proportional, separation));
}

bool Font_ReplaceSprite(int32_t index, int32_t sprite, int32_t first, bool proportional, int32_t separation)
{
    // Checked before building, so a bad index costs no allocation and leaves the table alone.
    if (index < 0 || index >= g_Fonts.Number())
        return false;
    char* characters = FrameCharacters(sprite, first);
    const bool done = ReplaceWith(index, NewSpriteFont(sprite, characters, proportional, separation));
    MemFree(characters);
    return done;
}

bool Font_ReplaceSpriteExt(int32_t index, int32_t sprite, const char* characters, bool proportional,
                           int32_t separation)
{
    if (index < 0 || index >= g_Fonts.Number())
        return false;
    return ReplaceWith(index, NewSpriteFont(sprite, characters, proportional, separation));
}

bool Font_Delete(int32_t index)
{
    return g_Fonts.Delete(index);
}

bool Font_Exists(int32_t index)
{
    return g_Fonts.Get(index) != nullptr;
}

CFontTX* Font_Get(int32_t index)
{
    return g_Fonts.Get(index);
}

const char* Font_GetName(int32_t index)
{
    return g_Fonts.GetName(index);
}

int32_t Font_Find(const char* name)
{
    return g_Fonts.Find(name);
}

int32_t Font_Count()
{
    return g_Fonts.Count();
}

int32_t Font_Number()
{
    return g_Fonts.Number();
}

void Font_InstallChunkReaders()
{
    GameFile_SetChunkReader(GameFile_Tag("FONT"), Font_Load, Font_FreeAll);
}

void Font_Shutdown()
{
    // Textures are released while the table can still be walked. Slots can be null, for instance
    // after a zero offset in the chunk.
    for (CFontTX* font : g_Fonts)
    {
        if (font != nullptr)
            font->ReleaseTexture();
    }
    g_Fonts.Free();
    // Must come after the fonts are freed, because fonts made from files hold faces that belong to
    // this library.
    FreeType_Done();
}

void Font_ResetState()
{
    // Fonts go first, then the settings return to their defaults: antialiasing on, the standard
    // page size and default sprite services.
    Font_Shutdown();
    g_FontAddEnableAA = true;
    g_FontTexturePageSize = kFontTexturePageSizeDefault;
    g_FontSpriteServices = FontSpriteServices{};
}
