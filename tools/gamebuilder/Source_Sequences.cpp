// sequence ... end and animcurve ... end: sequences (their tracks, keyframes
// with their channels, broadcast messages, moments and event functions) and
// animation curves. Lines are flat: a track line opens a track (a subtrack
// of an earlier track with parent=N), key and channel lines fill the last
// track's keys, curve lines add curves to the last track, and
// curve_channel / point lines fill the curve declared or embedded last.
#include "gamebuilder/SourceParts.h"
#include "gamebuilder/Sequences.h"

#include <cstring>
#include <limits>

namespace gamebuilder
{

namespace
{

// Wraps ParseInt with the full int32_t range as bounds, so the cast loses nothing; `what` names
// the value being read.
int32_t I32(const Line& line, const Token& t, const char* what)
{
    return static_cast<int32_t>(ParseInt(line, t, INT32_MIN, INT32_MAX, what));
}

// Accepts a word or a plain integer. "pingpong" gives 2, and a token that is none of the three
// words goes through I32 unchanged, so modes without a word can still be written.
int32_t LoopMode(const Line& line, const Token& t)
{
    if (t.isWord("once"))
        return 0;
    if (t.isWord("loop"))
        return 1;
    if (t.isWord("pingpong"))
        return 2;
    return I32(line, t, "loop mode");
}

// Same pattern as LoopMode: "fps" is 0, "frames" is 1, and other tokens must be integers.
int32_t SpeedType(const Line& line, const Token& t)
{
    if (t.isWord("fps"))
        return 0;
    if (t.isWord("frames"))
        return 1;
    return I32(line, t, "speed type");
}

int32_t CurveType(const Line& line, const Token& t)
{
    if (t.isWord("linear"))
        return 0;
    if (t.isWord("catmullrom"))
        return 1;
    if (t.isWord("bezier"))
        return 2;
    return I32(line, t, "curve type");
}

// A name's position in kEvents is the number stored for it, so "step_begin" gives 4. Other tokens
// are read as a plain integer, which is not limited to the seven named events.
int32_t EventIndex(const Line& line, const Token& t)
{
    // The order is part of the result: moving a name changes the number it yields. The loop bound
    // below must match the number of names.
    static const char* const kEvents[] = {"create",         "destroy", "cleanup",     "step",
                                          "step_begin",     "step_end", "async_system"};
    for (int32_t i = 0; i < 7; ++i)
        if (t.isWord(kEvents[i]))
            return i;
    return I32(line, t, "event index");
}

// The parameter names a track's subtype may be given by.
int32_t ParameterId(const Line& line, const Token& t)
{
    // The ids are not contiguous (10 is followed by 14, 20 by 22), so each name carries its own.
    // An id without a name here can still be written as a number.
    static const struct
    {
        const char* name;
        int32_t id;
    } kNames[] = {{"gain", 5},           {"pitch", 6},        {"falloff", 7},       {"rotation", 8},
                  {"blend_add", 9},      {"blend_multiply", 10}, {"position", 14},  {"scale", 15},
                  {"origin", 16},        {"image_speed", 17}, {"image_index", 18},  {"image_angle", 19},
                  {"image_blend", 20},   {"width", 22},       {"height", 23}};
    for (const auto& n : kNames)
        if (t.isWord(n.name))
            return n.id;
    return I32(line, t, "subtype");
}

// Only the bare word null means "no text". The string check comes first, so a quoted "null" is
// kept as a four-letter text; other tokens must pass ParseName.
OptString OptText(const Line& line, const Token& t, const char* what)
{
    if (t.kind == Token::Kind::String)
        return t.text;
    if (t.isWord("null"))
        return std::nullopt;
    return ParseName(line, t, what);
}

// A number, or a name resolved when the file is built.
SequenceChannelDef::Word IntOrName(const Line& line, const Token& t, SequenceChannelDef::Word::Kind named,
                                   const char* what)
{
    SequenceChannelDef::Word w;
    if (IsNumber(t))
        w.i = I32(line, t, what);
    else
    {
        w.kind = named;
        w.text = ParseName(line, t, what);
    }
    return w;
}

// Wraps a value already known to be an integer, so that fixed fields and defaults can sit in the
// same word list as names and floats.
SequenceChannelDef::Word Int(int32_t v)
{
    SequenceChannelDef::Word w;
    w.i = v;
    return w;
}

// Tells settings from positional values. Only unquoted words count, so a quoted text such as "a=b"
// stays a value.
bool IsKeyValue(const Token& t)
{
    return t.isWord() && t.text.find('=') != std::string::npos;
}

// The values of one channel of the track's kind, from tokens [first, end)
// (positional values, then key=value settings).
SequenceChannelDef ParseChannel(const Line& line, size_t first, const std::string& model, int32_t channel)
{
    SequenceChannelDef ch;
    ch.channel = channel;
    size_t k = first;
    std::vector<const Token*> values;
    // Positional values end at the first key=value token; k is left there as the start of the
    // settings.
    while (k < line.size() && !IsKeyValue(line[k]))
        values.push_back(&line[k++]);
    using Kind = SequenceChannelDef::Word::Kind;
    // Checks only the minimum count, and must run before values[0] is read in the branches that
    // require a value.
    auto need = [&](size_t n, const char* usage)
    {
        if (values.size() < n)
            line.fail(std::string("expected ") + usage + " for a " + model + " key");
    };
    // The names passed to ParseKeyValues depend on the model. channel, length, stretch and
    // disabled are in each list because a key line carries them too; Key reads those itself, and
    // this function does not use their values.
    std::vector<KeyValue> settings;
    if (model == "AudioTrack")
        settings = ParseKeyValues(line, k, {"emitter", "mode", "channel", "length", "stretch", "disabled"});
    else if (model == "RealTrack" || model == "ColourTrack")
        settings = ParseKeyValues(line, k, {"curve", "embed", "channel", "length", "stretch", "disabled"});
    else
        settings = ParseKeyValues(line, k, {"channel", "length", "stretch", "disabled"});
    // Returns a pointer into `settings`, or null when the key was not given, so callers can tell
    // an absent setting from one with a value.
    auto setting = [&](const char* key) -> const Token*
    {
        for (const KeyValue& kv : settings)
            if (kv.key == key)
                return &kv.value;
        return nullptr;
    };
    if (model == "GraphicTrack")
    {
        need(1, "a sprite");
        ch.words.push_back(IntOrName(line, *values[0], Kind::Sprite, "sprite"));
    }
    else if (model == "AudioTrack")
    {
        need(1, "a sound");
        // Sounds are given by number only, unlike sprites, objects, sequences and curves, which
        // may also be named. Without settings the words are the sound, then -1 for emitter and 0
        // for mode.
        ch.words.push_back(Int(I32(line, *values[0], "sound")));
        ch.words.push_back(Int(setting("emitter") ? I32(line, *setting("emitter"), "emitter") : -1));
        ch.words.push_back(Int(setting("mode") ? I32(line, *setting("mode"), "mode") : 0));
    }
    else if (model == "RealTrack" || model == "ColourTrack")
    {
        SequenceChannelDef::Word value;
        if (model == "RealTrack")
        {
            value.kind = Kind::Float;
            value.f = values.empty() ? 0.0f : ParseFloat(line, *values[0], "value");
        }
        else
            value.i = values.empty() ? -1 : static_cast<int32_t>(U32Token(line, *values[0], "colour"));
        ch.words.push_back(value);
        const bool embed = setting("embed") != nullptr && ParseFlag(line, *setting("embed"), "embed");
        ch.words.push_back(Int(embed ? 1 : 0));
        // The third word is pushed even without a curve, as -1, so the word count stays the same.
        if (const Token* curve = setting("curve"))
            ch.words.push_back(IntOrName(line, *curve, Kind::Curve, "curve"));
        else
            ch.words.push_back(Int(-1));
        // Only creates the empty curve. Its channels and points come from the curve_channel and
        // point lines that follow, which reach it through m_curve.
        if (embed)
            ch.embeddedCurve = CurveDef{};
    }
    else if (model == "BoolTrack")
    {
        need(1, "0 or 1");
        ch.words.push_back(Int(ParseFlag(line, *values[0], "value") ? 1 : 0));
    }
    else if (model == "StringTrack")
    {
        need(1, "a text");
        SequenceChannelDef::Word w;
        w.kind = Kind::String;
        // A bare null gives a String word without text, which is not the same as an empty quoted
        // text.
        w.text = OptText(line, *values[0], "text");
        ch.words.push_back(w);
    }
    else if (model == "SequenceTrack")
    {
        need(1, "a sequence");
        ch.words.push_back(IntOrName(line, *values[0], Kind::Sequence, "sequence"));
    }
    else if (model == "SpriteFramesTrack")
    {
        need(1, "an image index");
        ch.words.push_back(Int(I32(line, *values[0], "image index")));
    }
    else if (model == "InstanceTrack")
    {
        need(1, "an object");
        ch.words.push_back(IntOrName(line, *values[0], Kind::Object, "object"));
    }
    else
    {
        // Any other model: raw words.
        for (const Token* v : values)
            ch.words.push_back(Int(I32(line, *v, "word")));
    }
    return ch;
}

class SequenceReader : public BlockReader
{
public:
    // Keeps the sequence's index instead of a reference, and Line looks the sequence up again for
    // each line.
    explicit SequenceReader(size_t index) : m_index(index) {}

    void Line(SourceReader& r, const gamebuilder::Line& line) override
    {
        SequenceDef& s = r.game.sequences[m_index];
        // Must be set before the dispatch below, because LastTrack resolves track paths through
        // m_sequence.
        m_sequence = &s;
        const Token& k = line[0];
        if (k.isWord("message"))
            Message(s, line);
        else if (k.isWord("moment"))
            Moment(s, line);
        else if (k.isWord("event"))
        {
            if (line.size() != 3)
                line.fail("expected: event <create|destroy|cleanup|step|step_begin|step_end|async_system|N> "
                          "<function>|null");
            // Events are appended as pairs of event number and function. "event step null" stores
            // 3 with no function name.
            s.eventFunctions.emplace_back(EventIndex(line, line[1]), OptText(line, line[2], "function"));
        }
        else if (k.isWord("track"))
            Track(s, line);
        else if (k.isWord("key"))
            Key(line);
        else if (k.isWord("channel"))
            Channel(line);
        else if (k.isWord("curve"))
        {
            SequenceTrackDef& t = LastTrack(line);
            if (line.size() != 2)
                line.fail("expected: curve <name>|null");
            t.ownedCurves.push_back(CurveDef{false, OptText(line, line[1], "curve name"), {}, line.number});
            // Points at the element just stored in the track, so following curve_channel and point
            // lines edit it in place. The next push to ownedCurves may move it, but that push
            // comes with a new assignment here.
            m_curve = &t.ownedCurves.back();
        }
        else if (k.isWord("curve_channel") || k.isWord("point"))
        {
            if (m_curve == nullptr)
                line.fail(k.text + " needs a curve before it (curve, or a key with embed=1)");
            CurveLine(*m_curve, line);
        }
        else
            line.fail("expected message, moment, event, track, key, channel, curve, curve_channel or point "
                      "inside sequence");
    }

    // Handles one curve_channel or point line for any curve. It is public and static because
    // AnimCurveReader uses it too. Any line that is not curve_channel is read as a point, so
    // callers must check the keyword first.
    static void CurveLine(CurveDef& curve, const gamebuilder::Line& line)
    {
        if (line[0].isWord("curve_channel"))
        {
            if (line.size() < 2)
                line.fail("expected: curve_channel <name>|null [type=linear|catmullrom|bezier|N] [iterations=N]");
            CurveChannelDef ch;
            ch.name = OptText(line, line[1], "channel name");
            for (const KeyValue& kv : ParseKeyValues(line, 2, {"type", "iterations"}))
            {
                if (kv.key == "type")
                    ch.type = CurveType(line, kv.value);
                else
                    ch.iterations = I32(line, kv.value, "iterations");
            }
            curve.channels.push_back(ch);
            return;
        }
        // Points go to the curve's last channel, so a curve_channel line has to come first;
        // without it back() would be called on an empty vector.
        if (curve.channels.empty())
            line.fail("a point needs a curve_channel before it");
        if (line.size() < 3)
            line.fail("expected: point <x> <value> [in=X,Y] [out=X,Y]");
        CurvePointDef p;
        p.x = ParseFloat(line, line[1], "x");
        p.value = ParseFloat(line, line[2], "value");
        for (const KeyValue& kv : ParseKeyValues(line, 3, {"in", "out"}))
        {
            // Splits a handle at the first comma and parses the halves as separate tokens:
            // in=-0.5,2 sets inX to -0.5 and inY to 2. A handle that isn't given keeps the default
            // of CurvePointDef.
            const size_t comma = kv.value.text.find(',');
            if (comma == std::string::npos)
                line.fail(kv.key + " takes X,Y");
            Token x{Token::Kind::Word, kv.value.text.substr(0, comma)};
            Token y{Token::Kind::Word, kv.value.text.substr(comma + 1)};
            (kv.key == "in" ? p.inX : p.outX) = ParseFloat(line, x, "handle x");
            (kv.key == "in" ? p.inY : p.outY) = ParseFloat(line, y, "handle y");
        }
        curve.channels.back().points.push_back(p);
    }

private:
    // The event keys (messages and moments) share their header settings.
    static SequenceKeyframeDef EventKey(const gamebuilder::Line& line, float frame, size_t first, int32_t* channel)
    {
        SequenceKeyframeDef key;
        key.frame = frame;
        key.length = 0.0f;
        key.line = line.number;
        for (const KeyValue& kv : ParseKeyValues(line, first, {"channel", "length", "stretch", "disabled"}))
        {
            if (kv.key == "channel")
                *channel = I32(line, kv.value, "channel");
            else if (kv.key == "length")
                key.length = ParseFloat(line, kv.value, "length");
            else if (kv.key == "stretch")
                key.stretch = ParseFlag(line, kv.value, "stretch");
            else
                key.disabled = ParseFlag(line, kv.value, "disabled");
        }
        return key;
    }

    void Message(SequenceDef& s, const gamebuilder::Line& line)
    {
        if (line.size() < 2)
            line.fail("expected: message <frame> \"text\"... [channel=N] [stretch=0|1] [disabled=0|1]");
        const float frame = ParseFloat(line, line[1], "frame");
        size_t k = 2;
        SequenceChannelDef ch;
        // Collects texts until the first key=value token. Quoted texts may contain '=', and a bare
        // null adds an entry without text.
        while (k < line.size() && !IsKeyValue(line[k]))
            ch.messages.push_back(OptText(line, line[k++], "message"));
        // EventKey may write ch.channel, so it has to run before ch is copied into the key.
        SequenceKeyframeDef key = EventKey(line, frame, k, &ch.channel);
        key.channels.push_back(ch);
        s.messages.push_back(key);
    }

    void Moment(SequenceDef& s, const gamebuilder::Line& line)
    {
        if (line.size() < 3)
            line.fail("expected: moment <frame> <function>|- [channel=N]");
        const float frame = ParseFloat(line, line[1], "frame");
        SequenceChannelDef ch;
        // A bare "-" leaves the moment without a function name; the key itself is still stored.
        if (!line[2].isWord("-"))
            ch.moment = ParseName(line, line[2], "function");
        SequenceKeyframeDef key = EventKey(line, frame, 3, &ch.channel);
        key.channels.push_back(ch);
        s.moments.push_back(key);
    }

    // Tracks are numbered from 0 in the order of their lines, nested ones included, and parent=N
    // uses that number. With A, then B parent=0, then C parent=1, the stored paths are {0}, {0,0}
    // and {0,0,0}.
    void Track(SequenceDef& s, const gamebuilder::Line& line)
    {
        if (line.size() < 3)
            line.fail("expected: track <model> <name>|null [parent=N] [subtype=N|<parameter>] [traits=N] "
                      "[creation_only=0|1] [interpolation=0|1] [link=ID] [invisible=1] [disabled=1] [tag=K]");
        SequenceTrackDef t;
        t.model = ParseName(line, line[1], "track model");
        t.name = OptText(line, line[2], "track name");
        t.line = line.number;
        std::optional<size_t> parent;
        for (const KeyValue& kv : ParseKeyValues(line, 3,
                                                 {"parent", "subtype", "traits", "creation_only", "interpolation",
                                                  "link", "invisible", "disabled", "tag"}))
        {
            const std::string& key = kv.key;
            if (key == "parent")
            {
                const int32_t p = I32(line, kv.value, "parent");
                // The negative test comes before the cast to size_t. The current track is not in
                // m_tracks yet, so it can't name itself as parent, and cycles can't arise.
                if (p < 0 || size_t(p) >= m_tracks.size())
                    line.fail("parent=" + std::to_string(p) + " names no earlier track of this sequence");
                parent = size_t(p);
            }
            else if (key == "subtype")
                t.subType = ParameterId(line, kv.value);
            else if (key == "traits")
                t.traits = I32(line, kv.value, "traits");
            else if (key == "creation_only")
                t.creationOnly = ParseFlag(line, kv.value, "creation_only");
            else if (key == "interpolation")
                t.interpolation = I32(line, kv.value, "interpolation");
            else if (key == "link")
                t.tags.emplace_back(0, I32(line, kv.value, "link"));
            else if (key == "invisible")
            {
                if (ParseFlag(line, kv.value, "invisible"))
                    t.tags.emplace_back(1, 0);
            }
            else if (key == "disabled")
            {
                if (ParseFlag(line, kv.value, "disabled"))
                    t.tags.emplace_back(2, 0);
            }
            else
                t.tags.emplace_back(I32(line, kv.value, "tag"), 0);
        }
        // Tracks are kept as paths into the tree, since adding one may move
        // the others in their vectors.
        std::vector<size_t> path;
        if (parent)
        {
            path = m_tracks[*parent];
            SequenceTrackDef& p = Resolve(s, path);
            // The size before the push is the index the new subtrack will get, so this line must
            // stay ahead of the push_back below.
            path.push_back(p.subtracks.size());
            p.subtracks.push_back(t);
        }
        else
        {
            path.push_back(s.tracks.size());
            s.tracks.push_back(t);
        }
        m_tracks.push_back(path);
        // The pushes above may have moved the track that holds the current curve, which would
        // leave m_curve dangling. Clearing it also makes point lines under the new track ask for a
        // curve of their own.
        m_curve = nullptr;
    }

    // Walks a path from the top level down: the first index picks from s.tracks, each further one
    // from the subtracks of the track before. The path must not be empty, and the reference holds
    // only until tracks are added.
    static SequenceTrackDef& Resolve(SequenceDef& s, const std::vector<size_t>& path)
    {
        SequenceTrackDef* t = &s.tracks[path[0]];
        for (size_t i = 1; i < path.size(); ++i)
            t = &t->subtracks[path[i]];
        return *t;
    }

    // The last track is the one declared most recently, at whatever depth, so an earlier track
    // can't receive more keys once another is opened.
    SequenceTrackDef& LastTrack(const gamebuilder::Line& line)
    {
        if (m_tracks.empty())
            line.fail(line[0].text + " needs a track before it");
        return Resolve(*m_sequence, m_tracks.back());
    }

    void Key(const gamebuilder::Line& line)
    {
        SequenceTrackDef& t = LastTrack(line);
        if (line.size() < 2)
            line.fail("expected: key <frame> <value>... [channel=N] [length=F] [stretch=0|1] [disabled=0|1]");
        SequenceKeyframeDef key;
        key.frame = ParseFloat(line, line[1], "frame");
        key.line = line.number;
        // A key without channel=N fills channel 0.
        int32_t channel = 0;
        // Picks out the settings that belong to the whole key, plus the channel number that
        // ParseChannel needs as an argument. Other names, such as curve or embed, are passed over
        // here and left to ParseChannel.
        for (size_t k = 2; k < line.size(); ++k)
        {
            if (!IsKeyValue(line[k]))
                continue;
            const std::string& text = line[k].text;
            // Name and value are split at the first '=', so any later '=' stays in the value.
            const std::string name = text.substr(0, text.find('='));
            Token value{Token::Kind::Word, text.substr(text.find('=') + 1)};
            if (name == "channel")
                channel = I32(line, value, "channel");
            else if (name == "length")
                key.length = ParseFloat(line, value, "length");
            else if (name == "stretch")
                key.stretch = ParseFlag(line, value, "stretch");
            else if (name == "disabled")
                key.disabled = ParseFlag(line, value, "disabled");
        }
        key.channels.push_back(ParseChannel(line, 2, t.model, channel));
        t.keys.push_back(key);
        // The pointer has to lead into the copy stored in t.keys, because the local key ends with
        // this function. A key without an embedded curve clears m_curve, so points can't land in
        // an older key's curve.
        m_curve = key.channels.back().embeddedCurve ? &*t.keys.back().channels.back().embeddedCurve : nullptr;
    }

    // Adds a further channel to the last key of the last track, read by the same model rules as
    // the key's own values. Here the channel number is the second token, where a key line has its
    // frame.
    void Channel(const gamebuilder::Line& line)
    {
        SequenceTrackDef& t = LastTrack(line);
        if (t.keys.empty())
            line.fail("a channel needs a key before it");
        if (line.size() < 2)
            line.fail("expected: channel <N> <value>...");
        SequenceKeyframeDef& key = t.keys.back();
        key.channels.push_back(ParseChannel(line, 2, t.model, I32(line, line[1], "channel")));
        // Taken after the push_back, which may move the key's earlier channels and their embedded
        // curves. `key` is a reference into the track, so the pointer leads to stored data.
        m_curve = key.channels.back().embeddedCurve ? &*key.channels.back().embeddedCurve : nullptr;
    }

    // Set again by each Line call and null before the first one.
    SequenceDef* m_sequence = nullptr;
    size_t m_index;
    // One path per track in the order declared; the position in this list is the number that
    // parent=N refers to.
    std::vector<std::vector<size_t>> m_tracks;
    // The curve that curve_channel and point lines fill, or null if there is none. It points into
    // the sequence's own vectors, so any code that adds tracks, keys, channels or curves must set
    // or clear it. Message, moment and event lines leave it alone, as they append to other
    // vectors.
    CurveDef* m_curve = nullptr;
};

// Reads the body of an animcurve block. The curve is fixed by its index, so no current-curve
// pointer is needed, unlike in a sequence.
class AnimCurveReader : public BlockReader
{
public:
    explicit AnimCurveReader(size_t index) : m_index(index) {}
    void Line(SourceReader& r, const gamebuilder::Line& line) override
    {
        // CurveLine treats whatever is not curve_channel as a point, so other keywords must be
        // turned away here.
        if (!line[0].isWord("curve_channel") && !line[0].isWord("point"))
            line.fail("expected curve_channel or point inside animcurve");
        SequenceReader::CurveLine(r.game.animCurves[m_index], line);
    }

private:
    size_t m_index;
};

} // namespace

// Adds the sequence with its header settings first, then returns a reader that fills it in place
// by index. Settings that aren't given keep the defaults of SequenceDef.
std::unique_ptr<BlockReader> SequenceDecl(SourceReader& r, const Line& line)
{
    if (line.size() < 2)
        line.fail("expected: sequence <name>|null [key=value]... end | sequence -");
    SequenceDef s;
    s.line = line.number;
    if (line[1].isWord("-"))
    {
        if (line.size() != 2)
            line.fail("sequence - takes nothing more");
        // "sequence -" stores an entry marked empty, which still takes up an index, so later
        // sequences keep their numbers. Returning null means no block follows, and so no `end`.
        s.empty = true;
        r.game.sequences.push_back(s);
        return nullptr;
    }
    s.name = OptText(line, line[1], "sequence name");
    for (const KeyValue& kv : ParseKeyValues(line, 2,
                                             {"loop", "speed", "speed_type", "length", "origin_x", "origin_y",
                                              "volume", "sprite_only"}))
    {
        const std::string& key = kv.key;
        if (key == "loop")
            s.loopMode = LoopMode(line, kv.value);
        else if (key == "speed")
            s.speed = ParseFloat(line, kv.value, "speed");
        else if (key == "speed_type")
            s.speedType = SpeedType(line, kv.value);
        else if (key == "length")
            s.length = ParseFloat(line, kv.value, "length");
        else if (key == "origin_x")
            s.xOrigin = I32(line, kv.value, "origin_x");
        else if (key == "origin_y")
            s.yOrigin = I32(line, kv.value, "origin_y");
        else if (key == "volume")
            s.volume = ParseFloat(line, kv.value, "volume");
        else
            s.spriteOnly = ParseFlag(line, kv.value, "sprite_only");
    }
    r.game.sequences.push_back(s);
    // The index is taken after the push, so size() - 1 is the sequence just added.
    return std::make_unique<SequenceReader>(r.game.sequences.size() - 1);
}

// Same scheme as SequenceDecl, but the header takes only a name. "animcurve -" stores an empty
// entry that holds its index and opens no block.
std::unique_ptr<BlockReader> AnimCurveDecl(SourceReader& r, const Line& line)
{
    if (line.size() != 2)
        line.fail("expected: animcurve <name>|null ... end | animcurve -");
    CurveDef curve;
    curve.line = line.number;
    if (line[1].isWord("-"))
    {
        curve.empty = true;
        r.game.animCurves.push_back(curve);
        return nullptr;
    }
    curve.name = OptText(line, line[1], "curve name");
    r.game.animCurves.push_back(curve);
    return std::make_unique<AnimCurveReader>(r.game.animCurves.size() - 1);
}

} // namespace gamebuilder
