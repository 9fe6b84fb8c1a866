// TPAG: the texture-page entries; TXTR: the texture pages with their image
// data; TGIN: the texture groups; EMBI: the embedded images.
#include "gamebuilder/Build.h"
#include "gamebuilder/TextureImage.h"

namespace gamebuilder
{

namespace
{

// A "RAW " page: u32 width, height and kind, then the rows (kind 1: 16-bit
// 4:4:4:4 words with red in the top nibble, else the RGBA bytes).
std::vector<uint8_t> RawPage(const std::vector<uint8_t>& rgba, int width, int height, bool sixteen)
{
    std::vector<uint8_t> out = {'R', 'A', 'W', ' '};
    // Each header word goes out low byte first, so a width of 256 becomes 00 01 00 00.
    for (uint32_t v : {uint32_t(width), uint32_t(height), sixteen ? 1u : 0u})
        for (int b = 0; b < 4; ++b)
            out.push_back(uint8_t(v >> (8 * b)));
    if (!sixteen)
    {
        out.insert(out.end(), rgba.begin(), rgba.end());
        return out;
    }
    for (size_t i = 0; i + 3 < rgba.size(); i += 4)
    {
        // Only the top four bits of each channel are kept. The pixel FF 80 40 10 gives F, 8, 4 and
        // 1, so the word is 0xF841, stored as 41 then F8.
        const uint16_t word = uint16_t((rgba[i] >> 4) << 12 | (rgba[i + 1] >> 4) << 8 | (rgba[i + 2] >> 4) << 4 |
                                       (rgba[i + 3] >> 4));
        out.push_back(uint8_t(word));
        out.push_back(uint8_t(word >> 8));
    }
    return out;
}

// Png and Data pages pass through byte for byte without being decoded. The other formats start
// from the same PNG bytes, which are decoded to RGBA and encoded again. WriteTxtr does not call
// this for a page of format None.
std::vector<uint8_t> PageBytes(const TexturePageDef& p)
{
    using F = TexturePageDef::Format;
    if (p.format == F::Png || p.format == F::Data)
        return p.data;
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
    try
    {
        rgba = DecodePNG(p.data, &width, &height, p.file.empty() ? "page " + p.name : p.file);
        switch (p.format)
        {
        case F::Fioq:
            return EncodeQOIF(rgba.data(), width, height);
        case F::Fioq2:
            return EncodeQOIFBzip2(rgba.data(), width, height);
        case F::Raw:
        case F::Raw16:
            return RawPage(rgba, width, height, p.format == F::Raw16);
        default:
            return {};
        }
    }
    catch (const Error& e)
    {
        // Rethrown with the page's own line, so the message points at the declaration of the page.
        throw Error(p.line, e.message());
    }
}

// A numeric page is returned as given. Only a name is looked up, and an unknown one throws with
// the caller's line.
int32_t PageIndex(const BuildContext& ctx, const std::variant<std::string, int32_t>& page, int line)
{
    if (const int32_t* index = std::get_if<int32_t>(&page))
        return *index;
    return ctx.TexturePageIndex(std::get<std::string>(page), line);
}

// Points the placeholder at the current end of the chunk, then writes the count and the values. An
// empty list still gets its count of 0, so its offset leads to a real list.
void WriteList(Chunk& c, size_t reloc, const std::vector<int32_t>& values)
{
    c.ResolveHere(reloc);
    c.U32(static_cast<uint32_t>(values.size()));
    for (int32_t v : values)
        c.I32(v);
}

} // namespace

bool IsVersion2(const GameFile& g)
{
    // Both tests are needed: below bytecode 8 EffectiveMajorVersion returns the number of rooms,
    // so an old file with three rooms would otherwise pass as version 3.
    return g.header.bytecodeVersion >= 8 && g.header.EffectiveMajorVersion() > 1;
}

// The first page with the name wins when names repeat.
int32_t BuildContext::TexturePageIndex(const std::string& name, int line) const
{
    for (size_t i = 0; i < game.texturePages.size(); ++i)
        if (game.texturePages[i].name == name)
            return static_cast<int32_t>(i);
    throw Error(line, "no texture page is named " + name);
}

int32_t BuildContext::TextureEntryIndex(const std::string& name, int line) const
{
    // Empty entries cannot match but still count towards the index, which keeps it in step with
    // the TPAG table and ctx.textureEntries.
    for (size_t i = 0; i < game.textureEntries.size(); ++i)
        if (!game.textureEntries[i].empty && game.textureEntries[i].name == name)
            return static_cast<int32_t>(i);
    throw Error(line, "no texture-page entry is named " + name);
}

// Writes the offset table first and the entries after it, and records where each entry lands in
// ctx.textureEntries. WriteEmbi reads those anchors, so this has to run before it.
void WriteTpag(BuildContext& ctx, Chunk& c)
{
    const GameFile& g = ctx.game;
    c.U32(static_cast<uint32_t>(g.textureEntries.size()));
    std::vector<size_t> refs;
    for (const TexturePageEntryDef& e : g.textureEntries)
    {
        if (e.empty)
        {
            c.U32(0);
            // The marker keeps refs parallel to the entries, so refs[i] belongs to entry i even
            // after empty ones.
            refs.push_back(SIZE_MAX);
        }
        else
            refs.push_back(c.ForwardRef());
    }
    ctx.textureEntries.assign(g.textureEntries.size(), Anchor{});
    // The 22-byte entries back to back, as the engine reads them in place.
    for (size_t i = 0; i < g.textureEntries.size(); ++i)
    {
        const TexturePageEntryDef& e = g.textureEntries[i];
        if (e.empty)
            continue;
        c.ResolveHere(refs[i]);
        ctx.textureEntries[i] = c.At(c.Size());
        // The defaults chain: with w = 30 and nothing else given, crop and original width are both
        // 30; with a crop width of 20, the original width becomes 20 too.
        const int16_t cropWidth = e.cropWidth.value_or(e.w), cropHeight = e.cropHeight.value_or(e.h);
        const int32_t page = e.pageName ? ctx.TexturePageIndex(*e.pageName, e.line) : e.page;
        for (int16_t v : {e.x, e.y, e.w, e.h, e.xOffset, e.yOffset, cropWidth, cropHeight,
                          e.originalWidth.value_or(cropWidth), e.originalHeight.value_or(cropHeight),
                          static_cast<int16_t>(page)})
            c.U16(static_cast<uint16_t>(v));
    }
}

// Works in three passes: the offset table, the small page records, then the image data. Each pass
// resolves the placeholders left by the one before.
void WriteTxtr(BuildContext& ctx, Chunk& c)
{
    const GameFile& g = ctx.game;
    const bool v2 = IsVersion2(g);
    c.U32(static_cast<uint32_t>(g.texturePages.size()));
    std::vector<size_t> entries;
    for (size_t i = 0; i < g.texturePages.size(); ++i)
        entries.push_back(c.ForwardRef());
    std::vector<size_t> dataRefs;
    for (size_t i = 0; i < g.texturePages.size(); ++i)
    {
        const TexturePageDef& p = g.texturePages[i];
        c.ResolveHere(entries[i]);
        c.U32(p.scalable ? 1u : 0u);
        if (v2)
            c.U32(p.mipWord);
        if (p.format == TexturePageDef::Format::None)
        {
            // A page without data stores 0 as its data offset, and the marker makes the last pass
            // skip it.
            c.U32(0);
            dataRefs.push_back(SIZE_MAX);
        }
        else
            dataRefs.push_back(c.ForwardRef());
    }
    for (size_t i = 0; i < g.texturePages.size(); ++i)
    {
        if (dataRefs[i] == SIZE_MAX)
            continue;
        // The padding must come before the offset is resolved, or the offset would point at the
        // padding instead of the image.
        c.Align(16);
        c.ResolveHere(dataRefs[i]);
        c.Bytes(PageBytes(g.texturePages[i]));
    }
}

void WriteTgin(BuildContext& ctx, Chunk& c)
{
    const GameFile& g = ctx.game;
    c.U32(g.textureGroupVersion);
    c.U32(static_cast<uint32_t>(g.textureGroups.size()));
    std::vector<size_t> records;
    for (size_t i = 0; i < g.textureGroups.size(); ++i)
        records.push_back(c.ForwardRef());
    for (size_t i = 0; i < g.textureGroups.size(); ++i)
    {
        const TextureGroupDef& t = g.textureGroups[i];
        c.ResolveHere(records[i]);
        ctx.StringRef(c, t.name);
        std::vector<size_t> lists;
        // All five list offsets are reserved before any list is written, so they sit together
        // right after the name. The lists then follow in the same order as their offsets.
        for (int k = 0; k < 5; ++k)
            lists.push_back(c.ForwardRef());
        std::vector<int32_t> pages;
        for (const auto& page : t.textures)
            pages.push_back(PageIndex(ctx, page, t.line));
        WriteList(c, lists[0], pages);
        WriteList(c, lists[1], t.sprites);
        WriteList(c, lists[2], t.skeletons);
        WriteList(c, lists[3], t.fonts);
        WriteList(c, lists[4], t.tilesets);
    }
}

void WriteEmbi(BuildContext& ctx, Chunk& c)
{
    const GameFile& g = ctx.game;
    c.U32(g.embeddedImageVersion);
    c.U32(static_cast<uint32_t>(g.embeddedImages.size()));
    for (const EmbeddedImageDef& image : g.embeddedImages)
    {
        ctx.StringRef(c, image.name);
        if (!image.entry)
        {
            c.U32(0);
            continue;
        }
        const int32_t index = ctx.TextureEntryIndex(*image.entry, image.line);
        // The anchors exist only once WriteTpag has run. Without them the index found above would
        // reach past the end of an empty vector.
        if (ctx.textureEntries.empty())
            throw Error(image.line, "embedded image " + *image.entry + " needs the TPAG chunk");
        c.Ref(ctx.textureEntries[size_t(index)]);
    }
}

} // namespace gamebuilder
