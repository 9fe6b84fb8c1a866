// TAGS: the tag names and each tagged asset's record. A record names its
// tags by the same string offsets as the name list (the strings are shared).
#include "gamebuilder/Build.h"

namespace gamebuilder
{

void WriteTags(BuildContext& ctx, Chunk& c)
{
    const TagsChunk& t = *ctx.game.tags;
    c.U32(t.version);
    c.U32(static_cast<uint32_t>(t.names.size()));
    for (const std::string& name : t.names)
        ctx.StringRef(c, name);
    const std::vector<size_t> records = WriteRecordTable(c, t.assets);
    for (size_t i = 0; i < t.assets.size(); ++i)
    {
        const AssetTagsDef& a = t.assets[i];
        c.ResolveHere(records[i]);
        c.U32((static_cast<uint32_t>(a.kind) << 24) | (static_cast<uint32_t>(a.index) & 0xFFFFFF));
        c.U32(static_cast<uint32_t>(a.tags.size()));
        for (const std::string& tag : a.tags)
            ctx.StringRef(c, tag);
    }
}

} // namespace gamebuilder
