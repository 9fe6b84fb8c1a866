// PATH: the path records with their control points.
#include "gamebuilder/Build.h"

namespace gamebuilder
{

// Writes each path as a record reached through an offset table, with its control points stored
// inline after their count, so points need no offsets of their own; empty slots keep their table
// position but get no record.
void WritePath(BuildContext& ctx, Chunk& c)
{
    const GameFile& g = ctx.game;
    const std::vector<size_t> records = WriteRecordTable(c, g.paths);
    for (size_t i = 0; i < g.paths.size(); ++i)
    {
        const PathDef& p = g.paths[i];
        if (p.empty)
            continue;
        c.ResolveHere(records[i]);
        ctx.StringRef(c, p.name);
        c.I32(p.kind);
        c.U32(p.closed ? 1 : 0);
        c.I32(p.precision);
        c.U32(static_cast<uint32_t>(p.points.size()));
        for (const PathPointDef& point : p.points)
        {
            c.F32(point.x);
            c.F32(point.y);
            c.F32(point.speed);
        }
    }
}

} // namespace gamebuilder
