// FONT: the fonts with their glyph records and kerning pairs; BGND: the
// backgrounds and tilesets.
#include "gamebuilder/Build.h"

namespace gamebuilder
{

namespace
{

bool Version2(const GameFile& g)
{
    return g.header.bytecodeVersion >= 8 && g.header.EffectiveMajorVersion() > 1;
}

// A reference to a texture-page entry by name, or 0.
void EntryRef(BuildContext& ctx, Chunk& c, const std::optional<std::string>& entry, int line)
{
    if (!entry)
    {
        c.U32(0);
        return;
    }
    const int32_t index = ctx.TextureEntryIndex(*entry, line);
    if (ctx.textureEntries.empty())
        throw Error(line, "texture-page entry " + *entry + " needs the TPAG chunk");
    c.Ref(ctx.textureEntries[size_t(index)]);
}

// The count and one entry offset per definition (0 for an empty slot);
// returns the forward references to resolve where each entry starts.
template <typename Def> std::vector<size_t> SlotTable(Chunk& c, const std::vector<Def>& defs)
{
    c.U32(static_cast<uint32_t>(defs.size()));
    std::vector<size_t> entries;
    for (const Def& d : defs)
    {
        if (d.empty)
        {
            c.U32(0);
            entries.push_back(SIZE_MAX);
        }
        else
            entries.push_back(c.ForwardRef());
    }
    return entries;
}

} // namespace

void WriteFont(BuildContext& ctx, Chunk& c)
{
    const GameFile& g = ctx.game;
    // Up to bytecode 16 the size is an integer and there is no ascender.
    const bool newer = g.header.bytecodeVersion >= 17;
    const std::vector<size_t> entries = SlotTable(c, g.fonts);
    // The entries, each followed by its glyph records.
    for (size_t i = 0; i < g.fonts.size(); ++i)
    {
        const FontDef& f = g.fonts[i];
        if (f.empty)
            continue;
        c.ResolveHere(entries[i]);
        ctx.StringRef(c, f.name);
        ctx.StringRef(c, f.face);
        if (newer)
            c.F32(f.size);
        else
            c.I32(static_cast<int32_t>(f.size));
        c.U32(f.bold ? 1 : 0);
        c.U32(f.italic ? 1 : 0);
        const uint32_t antialias = f.antialias ? uint32_t(*f.antialias + 1) & 0xFF : 0;
        c.U32((f.first & 0xFFFF) | (f.charset & 0xFF) << 16 | antialias << 24);
        c.I32(f.last);
        EntryRef(ctx, c, f.entry, f.line);
        c.F32(f.scaleX);
        c.F32(f.scaleY);
        if (newer)
            c.I32(f.ascender);
        c.U32(static_cast<uint32_t>(f.glyphs.size()));
        std::vector<size_t> glyphs;
        for (size_t k = 0; k < f.glyphs.size(); ++k)
            glyphs.push_back(c.ForwardRef());
        for (size_t k = 0; k < f.glyphs.size(); ++k)
        {
            const FontGlyphDef& glyph = f.glyphs[k];
            c.ResolveHere(glyphs[k]);
            c.U16(static_cast<uint16_t>(glyph.codePoint));
            for (int16_t v : {glyph.x, glyph.y, glyph.w, glyph.h, glyph.shift, glyph.offset,
                              static_cast<int16_t>(glyph.kerning.size())})
                c.U16(static_cast<uint16_t>(v));
            for (const auto& [previous, amount] : glyph.kerning)
            {
                c.U16(static_cast<uint16_t>(previous));
                c.U16(static_cast<uint16_t>(amount));
            }
        }
    }
}

void WriteBgnd(BuildContext& ctx, Chunk& c)
{
    const GameFile& g = ctx.game;
    const bool v2 = Version2(g);
    const std::vector<size_t> entries = SlotTable(c, g.backgrounds);
    for (size_t i = 0; i < g.backgrounds.size(); ++i)
    {
        const BackgroundDef& b = g.backgrounds[i];
        if (b.empty)
            continue;
        c.ResolveHere(entries[i]);
        ctx.StringRef(c, b.name);
        c.U32(b.transparent ? 1 : 0);
        c.U32(b.smooth ? 1 : 0);
        c.U32(b.preload ? 1 : 0);
        EntryRef(ctx, c, b.entry, b.line);
        // The tileset format version: written in version-2 files (and where
        // a source asks for it); the tileset fields follow from version 2.
        const int32_t version = b.tilesetVersion.value_or(b.tileset ? 2 : 0);
        if (!v2 && !b.tilesetVersion)
            continue;
        c.I32(version);
        if (version < 2)
            continue;
        for (int32_t v : {b.tileWidth, b.tileHeight, b.borderX, b.borderY, b.columns, b.framesPerTile, b.tileCount,
                          0})
            c.I32(v);
        c.I64(b.frameTime);
        for (uint32_t id : b.tileIds)
            c.U32(id);
    }
}

} // namespace gamebuilder
