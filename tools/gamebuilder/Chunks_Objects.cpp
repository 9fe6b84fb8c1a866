// OBJT: the object records with their physics data and event tables; TMLN:
// the timeline records with their moments.
#include "gamebuilder/Build.h"

namespace gamebuilder
{

namespace
{

// Writes objects and timelines as nested offset tables. Each level first reserves forward
// references for its children, then resolves each one at the point where that child's bytes begin,
// so a reference and its data must be handled in the same order. Empty slots are skipped after the
// record table, which keeps slot numbers stable. Object events and timeline moments both end in
// WriteActions, and objects mentioned by name go through ObjectIndexByName.
constexpr uint32_t kDefaultEventTypes = 15;
constexpr int kActionReservedWords = 8; // the code index is the word at byte 32

// An action list of one event or moment: {count, action offsets}, then the
// action record {8 zero words, code index}.
void WriteActions(BuildContext& ctx, Chunk& c, ObjectEvent::Actions actions, const CodeRef& code,
                  int32_t rawIndex)
{
    // None gives a zero count, while NullAction gives a count of one whose offset is 0. The other
    // two share a 36-byte record, 32 zero bytes and then the index, and differ only in where the
    // index comes from.
    switch (actions)
    {
    case ObjectEvent::Actions::None:
        c.U32(0);
        break;
    case ObjectEvent::Actions::NullAction:
        c.U32(1);
        c.U32(0);
        break;
    case ObjectEvent::Actions::Code:
    case ObjectEvent::Actions::RawIndex:
    {
        c.U32(1);
        // The reference is resolved at once because the record directly follows its own offset
        // word.
        const size_t action = c.ForwardRef();
        c.ResolveHere(action);
        c.Zeros(4 * kActionReservedWords);
        if (actions == ObjectEvent::Actions::Code)
            c.U32(ctx.CodeIndex(code));
        else
            c.I32(rawIndex);
        break;
    }
    }
}

} // namespace

// The result is the slot number, so empty slots are passed over but still counted. With duplicate
// names the first one wins, and an unknown name throws instead of returning a marker value.
int32_t ObjectIndexByName(const GameFile& g, const std::string& name, int line)
{
    for (size_t i = 0; i < g.objects.size(); ++i)
        if (!g.objects[i].empty && g.objects[i].name && *g.objects[i].name == name)
            return static_cast<int32_t>(i);
    throw Error(line, "no object is named " + name);
}

void WriteTmln(BuildContext& ctx, Chunk& c)
{
    const GameFile& g = ctx.game;
    const std::vector<size_t> records = WriteRecordTable(c, g.timelines);
    for (size_t i = 0; i < g.timelines.size(); ++i)
    {
        const TimelineDef& t = g.timelines[i];
        if (t.empty)
            continue;
        c.ResolveHere(records[i]);
        ctx.StringRef(c, t.name);
        c.U32(static_cast<uint32_t>(t.moments.size()));
        std::vector<size_t> lists;
        // The time and offset pairs come out as one block before the action lists, so the
        // references are kept for the second loop, where lists[k] belongs to moment k.
        for (const TimelineMoment& m : t.moments)
        {
            c.I32(m.time);
            lists.push_back(c.ForwardRef());
        }
        for (size_t k = 0; k < t.moments.size(); ++k)
        {
            const TimelineMoment& m = t.moments[k];
            c.ResolveHere(lists[k]);
            WriteActions(ctx, c, m.actions, m.code, m.rawIndex);
        }
    }
}

void WriteObjt(BuildContext& ctx, Chunk& c)
{
    const GameFile& g = ctx.game;
    const int version = g.header.bytecodeVersion;
    const std::vector<size_t> records = WriteRecordTable(c, g.objects);
    for (size_t i = 0; i < g.objects.size(); ++i)
    {
        const ObjectDef& o = g.objects[i];
        if (o.empty)
            continue;
        c.ResolveHere(records[i]);
        ctx.StringRef(c, o.name);
        c.U32(o.sprite);
        c.U32(o.visible ? 1 : 0);
        c.U32(o.solid ? 1 : 0);
        c.I32(o.depth);
        c.U32(o.persistent ? 1 : 0);
        // A parent given by name takes precedence over the numeric one.
        c.I32(o.parentName ? ObjectIndexByName(g, *o.parentName, o.line) : o.parent);
        c.I32(o.mask);
        if (version >= 6)
        {
            c.U32(o.usesPhysics ? 1 : 0);
            c.U32(o.sensor ? 1 : 0);
            c.I32(o.shape);
            c.F32(o.density);
            c.F32(o.restitution);
            c.I32(o.collisionGroup);
            c.F32(o.linearDamping);
            c.F32(o.angularDamping);
            // The vertex count comes before the version 9 fields but the vertices come after them,
            // so the two cannot be written together.
            c.I32(static_cast<int32_t>(o.vertices.size()));
            if (version >= 9)
            {
                c.F32(o.friction);
                c.U32(o.awake ? 1 : 0);
                c.U32(o.kinematic ? 1 : 0);
            }
            for (const auto& [x, y] : o.vertices)
            {
                c.F32(x);
                c.F32(y);
            }
        }
        else if (!o.vertices.empty() || o.usesPhysics)
            throw Error(o.line, "physics data needs bytecode version 6 or later");

        // The table has at least 15 types and grows to fit the highest one used: an event of type
        // 16 makes it 17. An explicit count on the object replaces this result.
        uint32_t types = kDefaultEventTypes;
        for (const ObjectEvent& e : o.events)
        {
            if (e.type < 0)
                throw Error(e.line, "an event type is 0 or more");
            if (static_cast<uint32_t>(e.type) >= types)
                types = static_cast<uint32_t>(e.type) + 1;
        }
        if (o.eventTypes)
            types = *o.eventTypes;
        c.U32(types);
        std::vector<size_t> lists;
        for (uint32_t t = 0; t < types; ++t)
            lists.push_back(c.ForwardRef());
        // A type without events still gets a list, holding just a zero count. Within a type,
        // events keep their order from the definition.
        for (uint32_t t = 0; t < types; ++t)
        {
            c.ResolveHere(lists[t]);
            std::vector<const ObjectEvent*> ofType;
            for (const ObjectEvent& e : o.events)
                if (static_cast<uint32_t>(e.type) == t)
                    ofType.push_back(&e);
            c.U32(static_cast<uint32_t>(ofType.size()));
            std::vector<size_t> recordsOfType;
            for (size_t k = 0; k < ofType.size(); ++k)
                recordsOfType.push_back(c.ForwardRef());
            for (size_t k = 0; k < ofType.size(); ++k)
            {
                const ObjectEvent& e = *ofType[k];
                c.ResolveHere(recordsOfType[k]);
                c.I32(e.subtypeObject ? ObjectIndexByName(g, *e.subtypeObject, e.line) : e.subtype);
                WriteActions(ctx, c, e.actions, e.code, e.rawIndex);
            }
        }
    }
}

} // namespace gamebuilder
