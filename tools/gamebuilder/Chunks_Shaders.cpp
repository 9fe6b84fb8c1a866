// SHDR: the game shaders, their source texts and attribute names. FEDS: the
// filter and effect descriptions (a name and a JSON text each).
#include "gamebuilder/Build.h"

namespace gamebuilder
{

void WriteShdr(BuildContext& ctx, Chunk& c)
{
    const GameFile& g = ctx.game;
    const std::vector<size_t> records = WriteRecordTable(c, g.shaders);
    for (size_t i = 0; i < g.shaders.size(); ++i)
    {
        const ShaderDef& s = g.shaders[i];
        if (s.empty)
            continue;
        c.ResolveHere(records[i]);
        ctx.StringRef(c, s.name);
        c.U32(uint32_t(s.type) | (s.extendedVersion ? 0x80000000u : 0u));
        for (const OptString& source : s.sources)
            ctx.StringRef(c, source);
        c.U32(static_cast<uint32_t>(s.attributes.size()));
        for (const std::string& a : s.attributes)
            ctx.StringRef(c, a);
        if (!s.extendedVersion)
            continue;
        c.I32(*s.extendedVersion);
        const int words = *s.extendedVersion >= 2 ? 12 : *s.extendedVersion >= 1 ? 8 : 0;
        for (int w = 0; w < words; ++w)
            c.U32(0); // no blobs
    }
}

void WriteFeds(BuildContext& ctx, Chunk& c)
{
    const GameFile& g = ctx.game;
    c.U32(1); // a word the runner does not read
    const std::vector<size_t> records = WriteRecordTable(c, g.effectDescriptions);
    for (size_t i = 0; i < g.effectDescriptions.size(); ++i)
    {
        const EffectDescriptionDef& d = g.effectDescriptions[i];
        c.ResolveHere(records[i]);
        ctx.StringRef(c, d.name);
        ctx.StringRef(c, d.json);
    }
}

} // namespace gamebuilder
