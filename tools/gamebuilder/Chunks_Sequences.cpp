// SEQN and ACRV: sequence records (also the record a sprite carries) with
// their track trees, keyframes and embedded curves, and the animation-curve
// table.
#include "gamebuilder/Build.h"
#include "gamebuilder/Sequences.h"

namespace gamebuilder
{

namespace
{

// The channels of a curve body after its first word.
void WriteCurveChannels(BuildContext& ctx, Chunk& c, const CurveDef& curve)
{
    c.I32(static_cast<int32_t>(curve.channels.size()));
    for (const CurveChannelDef& ch : curve.channels)
    {
        ctx.StringRef(c, ch.name);
        c.I32(ch.type);
        c.I32(ch.iterations);
        c.I32(static_cast<int32_t>(ch.points.size()));
        for (const CurvePointDef& p : ch.points)
        {
            c.F32(p.x);
            c.F32(p.value);
            c.F32(p.inX);
            c.F32(p.inY);
            c.F32(p.outX);
            c.F32(p.outY);
        }
    }
}

// A curve body: one word not read, then the channels.
void WriteCurveBody(BuildContext& ctx, Chunk& c, const CurveDef& curve)
{
    c.U32(0);
    WriteCurveChannels(ctx, c, curve);
}

} // namespace

// Returns a position in the table WriteSeqn writes, so both must skip the same records. With
// sequences A, B (sprite only) and C, the answer for C is 1, not 2. An empty sequence still takes
// a number, because WriteSeqn keeps a slot for it. The first of two equal names wins, and an
// unknown name throws.
int32_t SequenceIndexOf(const GameFile& g, const std::string& name, int line)
{
    int32_t index = 0;
    for (const SequenceDef& s : g.sequences)
    {
        if (s.spriteOnly)
            continue;
        if (s.name && *s.name == name)
            return index;
        ++index;
    }
    throw Error(line, "no sequence named '" + name + "'");
}

namespace
{

// The plain position in g.sprites, with empty entries counted, since WriteSprt builds its record
// table from the same full list.
int32_t SpriteIndexByName(const GameFile& g, const std::string& name, int line)
{
    for (size_t i = 0; i < g.sprites.size(); ++i)
        if (g.sprites[i].name && *g.sprites[i].name == name)
            return static_cast<int32_t>(i);
    throw Error(line, "no sprite named '" + name + "'");
}

int32_t CurveIndexByName(const GameFile& g, const std::string& name, int line)
{
    for (size_t i = 0; i < g.animCurves.size(); ++i)
        if (g.animCurves[i].name && *g.animCurves[i].name == name)
            return static_cast<int32_t>(i);
    throw Error(line, "no animation curve named '" + name + "'");
}

// Turns one key value into one word. Names become table indices only here, at write time, so the
// definitions can refer to records declared later. The reference kinds dereference w.text, which
// must be set for them; line serves only the error for an unknown name.
void WriteWord(BuildContext& ctx, Chunk& c, const SequenceChannelDef::Word& w, int line)
{
    using Kind = SequenceChannelDef::Word::Kind;
    switch (w.kind)
    {
    case Kind::Int:
        c.I32(w.i);
        break;
    case Kind::Float:
        c.F32(w.f);
        break;
    case Kind::String:
        ctx.StringRef(c, w.text);
        break;
    case Kind::Sequence:
        c.I32(SequenceIndexOf(ctx.game, *w.text, line));
        break;
    case Kind::Object:
        c.I32(ObjectIndexByName(ctx.game, *w.text, line));
        break;
    case Kind::Sprite:
        c.I32(SpriteIndexByName(ctx.game, *w.text, line));
        break;
    case Kind::Curve:
        c.I32(CurveIndexByName(ctx.game, *w.text, line));
        break;
    }
}

// The header ends with the channel count, so the caller has to follow it with exactly
// k.channels.size() channels.
void WriteKeyHeader(Chunk& c, const SequenceKeyframeDef& k)
{
    c.F32(k.frame);
    c.F32(k.length);
    c.I32(k.stretch ? 1 : 0);
    c.I32(k.disabled ? 1 : 0);
    c.I32(static_cast<int32_t>(k.channels.size()));
}

void WriteTrack(BuildContext& ctx, Chunk& c, const SequenceTrackDef& t)
{
    // The reader skips the model name's two-character prefix.
    ctx.StringRef(c, OptString("TX" + t.model));
    ctx.StringRef(c, t.name);
    c.I32(t.subType);
    c.I32(t.traits);
    c.I32(t.creationOnly ? 1 : 0);
    // All three counts come before the first of the lists, and the lists follow in the same order:
    // tags, owned curves, subtracks. Moving a count next to its list would change the layout.
    c.I32(static_cast<int32_t>(t.tags.size()));
    c.I32(static_cast<int32_t>(t.ownedCurves.size()));
    c.I32(static_cast<int32_t>(t.subtracks.size()));
    for (const auto& [kind, id] : t.tags)
    {
        c.I32(kind);
        // Only a tag of kind 0 carries an id; another kind is a single word.
        if (kind == 0)
            c.I32(id);
    }
    for (const CurveDef& curve : t.ownedCurves)
    {
        ctx.StringRef(c, OptString("TXAnimCurve"));
        WriteCurveBody(ctx, c, curve);
    }
    // Subtracks are written whole, with their own keys, before the keys of this track, so the
    // recursion has to stay above the key section.
    for (const SequenceTrackDef& sub : t.subtracks)
        WriteTrack(ctx, c, sub);
    // A model without keys ends here, with neither padding nor a key count.
    if (!SequenceModelHasKeys(t.model))
        return;
    c.Align(4); // the chunk payload starts on a 4-byte boundary of the file
    // These two models have one extra word between the padding and the key count.
    if (t.model == "RealTrack" || t.model == "ColourTrack")
        c.I32(t.interpolation);
    c.I32(static_cast<int32_t>(t.keys.size()));
    for (const SequenceKeyframeDef& k : t.keys)
    {
        WriteKeyHeader(c, k);
        for (const SequenceChannelDef& ch : k.channels)
        {
            c.I32(ch.channel);
            for (const SequenceChannelDef::Word& w : ch.words)
                WriteWord(ctx, c, w, k.line);
            if (ch.embeddedCurve)
                WriteCurveBody(ctx, c, *ch.embeddedCurve);
        }
    }
}

// Messages and moments share the key header but differ per channel. A message channel holds a
// count and that many strings, so two messages give channel, 2, string, string. A moment channel
// holds a 0 or 1 and, after a 1, a single string.
void WriteEventKeys(BuildContext& ctx, Chunk& c, const std::vector<SequenceKeyframeDef>& keys, bool moments)
{
    c.I32(static_cast<int32_t>(keys.size()));
    for (const SequenceKeyframeDef& k : keys)
    {
        WriteKeyHeader(c, k);
        for (const SequenceChannelDef& ch : k.channels)
        {
            c.I32(ch.channel);
            if (moments)
            {
                c.I32(ch.moment ? 1 : 0);
                if (ch.moment)
                    ctx.StringRef(c, ch.moment);
                continue;
            }
            c.I32(static_cast<int32_t>(ch.messages.size()));
            for (const OptString& m : ch.messages)
                ctx.StringRef(c, m);
        }
    }
}

} // namespace

// Decides whether WriteTrack adds the key section. The match is exact and on the bare model name,
// without the "TX" that WriteTrack puts in front. Adding a name here makes its tracks gain padding
// and a key count.
bool SequenceModelHasKeys(const std::string& model)
{
    for (const char* m : {"GraphicTrack", "AudioTrack", "RealTrack", "ColourTrack", "BoolTrack", "StringTrack",
                          "SequenceTrack", "SpriteFramesTrack", "InstanceTrack"})
        if (model == m)
            return true;
    return false;
}

// Shared by WriteSeqn and by WriteSprt for a sprite's own sequence. The caller aligns the chunk
// and resolves the reference to the record first; nothing here does so.
void WriteSequenceRecord(BuildContext& ctx, Chunk& c, const SequenceDef& s)
{
    ctx.StringRef(c, s.name);
    c.I32(s.loopMode);
    c.F32(s.speed);
    c.I32(s.speedType);
    c.F32(s.length);
    c.I32(s.xOrigin);
    c.I32(s.yOrigin);
    c.F32(s.volume);
    WriteEventKeys(ctx, c, s.messages, false);
    c.I32(static_cast<int32_t>(s.tracks.size()));
    for (const SequenceTrackDef& t : s.tracks)
        WriteTrack(ctx, c, t);
    c.I32(static_cast<int32_t>(s.eventFunctions.size()));
    for (const auto& [event, name] : s.eventFunctions)
    {
        c.I32(event);
        ctx.StringRef(c, name);
    }
    WriteEventKeys(ctx, c, s.moments, true);
}

// Unlike SequenceIndexOf, this also finds sprite-only sequences, because the sprite embeds the
// record itself and needs no table index. The reference points into g.sequences, so that list must
// not change while it is held.
const SequenceDef& SequenceByName(const GameFile& g, const std::string& name, int line)
{
    for (const SequenceDef& s : g.sequences)
        if (s.name && *s.name == name)
            return s;
    throw Error(line, "no sequence named '" + name + "'");
}

void WriteSeqn(BuildContext& ctx, Chunk& c)
{
    std::vector<const SequenceDef*> table;
    for (const SequenceDef& s : ctx.game.sequences)
        if (!s.spriteOnly)
            table.push_back(&s);
    // Set before the first Align below, as the padding inside the tracks counts on positions in
    // the file.
    c.alignInFile = true;
    c.U32(0);
    c.U32(static_cast<uint32_t>(table.size()));
    std::vector<size_t> refs;
    for (const SequenceDef* s : table)
    {
        if (s->empty)
        {
            c.U32(0);
            // The marker keeps refs in step with table. The empty sequence has a zero word as its
            // slot, so the indices of later sequences do not shift.
            refs.push_back(SIZE_MAX);
        }
        else
            refs.push_back(c.ForwardRef());
    }
    for (size_t i = 0; i < table.size(); ++i)
    {
        if (refs[i] == SIZE_MAX)
            continue;
        // Padding goes in before the reference is resolved; the other way round it would point at
        // the padding instead of the record.
        c.Align(4);
        c.ResolveHere(refs[i]);
        WriteSequenceRecord(ctx, c, *table[i]);
    }
}

// Uses the same filter as the table in WriteSeqn. An empty sequence counts as present, while a
// list of sprite-only ones does not.
bool SeqnPresent(const GameFile& g)
{
    for (const SequenceDef& s : g.sequences)
        if (!s.spriteOnly)
            return true;
    return false;
}

void WriteAcrv(BuildContext& ctx, Chunk& c)
{
    c.U32(0);
    const std::vector<size_t> refs = WriteRecordTable(c, ctx.game.animCurves);
    for (size_t i = 0; i < refs.size(); ++i)
    {
        // A slot with this marker has no reference to resolve, so no record is written for it.
        if (refs[i] == SIZE_MAX)
            continue;
        const CurveDef& curve = ctx.game.animCurves[i];
        c.ResolveHere(refs[i]);
        ctx.StringRef(c, curve.name);
        c.U32(0);
        WriteCurveChannels(ctx, c, curve);
    }
}

} // namespace gamebuilder
