// Sequences, sequence instances, tracks, keyframes and key data as scripts
// see them: their classes, every property read and written as the
// interpreter does (whole and by element index), the read-only ones, the
// limits and conversions, and the messages of bad writes.
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/Code_VariableAccess.h"
#include "Files/Function/Function_ValueSupport.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Layers_TestSupport.h"
#include "Files/TimeLine/Sequence_Manager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using fntest::Value;
using namespace objtest;

namespace
{

// The tests lean on the positions here: "ease" is curve 0, "other" is curve 1 and "walk" is
// sequence 0. The track "follower" links to track 0, "sprite", which has the keys at 0 and 20
// while "follower" has none. Adding, moving or removing an entry changes the indexes and counts
// expected below.
const char* kGame = R"(
bytecode 17
major_version 2
room_order 0
object obj_a
end
animcurve "ease"
    curve_channel "x"
    point 0 0
    point 1 1
end
animcurve "other"
    curve_channel "x"
    point 0 0
end
sequence "walk" length=60 loop=loop
    message 5 "a" "b"
    moment 7 -
    track GraphicTrack "sprite"
    key 0 2 length=10
    key 20 3 length=10
    track RealTrack "position" parent=0 subtype=position
    key 0 3 length=10 embed=1
    curve_channel "e"
    point 0 1
    track GroupTrack "group"
    track GraphicTrack "follower" link=0
end
room r0
    layer "seq" depth=0
end
)";

// A property read as the interpreter reads it: the value's text, or
// "error: " and the message.
std::string Get(const Value& object, const char* name, int32_t index = ARRAY_INDEX_NONE)
{
    // The name is turned into a variable id first, because the direct access functions take ids.
    // With the default index the property is read whole; any other index, even -1, is taken as an
    // element.
    const int32_t id = Variable_GetOrAddInstance(name);
    Value out;
    try
    {
        Variable_GetValue_Direct(object.Raw().obj, id, index, &out.Raw(), false, false);
    }
    catch (const ZrTXSException& e)
    {
        return std::string("error: ") + e.Message();
    }
    // A read that leaves the result unset gets its own text, so it can't be mistaken for a real
    // value or an error message.
    if (RValue_Kind(&out.Raw()) == KIND_UNSET)
        return "<unset>";
    return fntest::TextOf(out);
}

// The value read, as a value.
Value GetValue(const Value& object, const char* name, int32_t index = ARRAY_INDEX_NONE)
{
    Value out;
    // Nothing is caught here, unlike in Get: a read that throws ends the test. Use it where the
    // object itself is needed, for an identity check or a further read.
    Variable_GetValue_Direct(object.Raw().obj, Variable_GetOrAddInstance(name), index, &out.Raw(), false,
                             false);
    return out;
}

// A property written as the interpreter writes it: "" or the message.
std::string Set(const Value& object, const char* name, const Value& value, int32_t index = ARRAY_INDEX_NONE)
{
    // An empty result means just that nothing was thrown. Some refused writes print to the console
    // or are ignored without a word, so the tests also read the property back or check the
    // console.
    try
    {
        Variable_SetValue_Direct(object.Raw().obj, Variable_GetOrAddInstance(name), index, &value.Raw());
    }
    catch (const ZrTXSException& e)
    {
        return e.Message();
    }
    return "";
}

Value Arr(std::initializer_list<Value> elements)
{
    return fntest::ArrayOf(elements);
}

// Compares identity, not content: both values must refer to the same object. If either is a
// number, such as the -1 of an empty property, the result is false.
bool Same(const Value& a, const Value& b)
{
    return a.Kind() == KIND_OBJECT && b.Kind() == KIND_OBJECT && a.Raw().obj == b.Raw().obj;
}

struct ReadCase
{
    // The expected text is in the form TextOf gives: whole numbers without decimals ("30"),
    // fractions with two ("2.50"), arrays in brackets.
    const char* property;
    std::string text;
};

// Reads each property whole and goes on after a mismatch, so one run reports all the wrong ones.
// The label and the property name tell the failures apart.
void ExpectReads(const Value& object, const std::vector<ReadCase>& cases, const char* what)
{
    for (const ReadCase& c : cases)
        EXPECT_EQ(Get(object, c.property), c.text) << what << "." << c.property;
}

} // namespace

// Each block makes fresh key data of one kind through sequence_keyframedata_new, then goes through
// its properties. Within a block the steps build on each other: after a refused write, the read
// that follows expects the value of the last accepted one.
TEST(SequenceScript, KeyDataPropertiesConvertAndRefuse)
{
    LayerGame g(kGame);
    const Value colour = fntest::Call("sequence_keyframedata_new", {4});
    // A new colour key is opaque white; arrays read alpha first.
    EXPECT_EQ(Get(colour, "colour"), "[ 1,1,1,1 ]");
    // 0.5 x 255 = 127.5 is cut to 127, or 0x7F, which becomes the top byte as alpha. The second
    // element, 1, becomes 0xFF in the lowest byte, giving 0x7F0000FF. Reading alpha back therefore
    // gives 127/255 and not 0.5.
    EXPECT_EQ(Set(colour, "colour", Arr({0.5, 1, 0, 0})), "");
    EXPECT_EQ(Get(colour, "color"), Get(colour, "colour"));
    EXPECT_EQ(Get(colour, "colour", 1), "1");
    EXPECT_EQ(Get(colour, "colour", 0), fntest::TextOf(Value(127.0 / 255.0)));
    EXPECT_EQ(static_cast<CColorTrackKey*>(colour.Raw().obj)->m_colour, 0x7F0000FFu);
    // No clamping: 1.5 x 255 = 382, whose low byte is 126.
    EXPECT_EQ(Set(colour, "colour", Arr({1, 1.5, 0, 0})), "");
    EXPECT_EQ(static_cast<CColorTrackKey*>(colour.Raw().obj)->m_colour & 0xFFu, 126u);
    // A number is the packed word.
    EXPECT_EQ(Set(colour, "colour", Value(255)), "");
    // 255 is 0x000000FF: the top byte is 0, so alpha reads 0, and the lowest byte is full, so the
    // second element reads 1.
    EXPECT_EQ(Get(colour, "colour"), "[ 0,1,0,0 ]");
    // A colour array of three elements is refused as a whole, and the read after it shows that
    // none of them was stored.
    EXPECT_EQ(Set(colour, "colour", Arr({1, 1, 1})), "Invalid array passed to color property");
    EXPECT_EQ(Get(colour, "colour"), "[ 0,1,0,0 ]");
    EXPECT_EQ(Get(colour, "colour", 4), "error: trying to access index 4 from an array with 4 elements");
    // -1 is an ordinary index out of range here. It must not be confused with ARRAY_INDEX_NONE,
    // which asks for the whole property.
    EXPECT_EQ(Get(colour, "colour", -1), "error: trying to access index -1 from an array with 4 elements");
    EXPECT_EQ(Get(colour, "channel"), "-1");
    EXPECT_EQ(Get(colour, "channel", 0), "error: trying to index a property which is not an array");
    EXPECT_EQ(Set(colour, "channel", Value(3), 0), "trying to index a property which is not an array");
    // Text that holds a number is converted on the way in, so "4" is stored as channel 4.
    EXPECT_EQ(Set(colour, "channel", Value("4")), "");
    EXPECT_EQ(Get(colour, "channel"), "4");

    // Curves: a table curve by struct or index; an embedded one by struct.
    const Value real = fntest::Call("sequence_keyframedata_new", {3});
    const Value table = fntest::Call("animcurve_get", {1});
    EXPECT_EQ(Get(real, "curve"), "-1");
    // A curve given as a struct is stored by its slot: the struct from animcurve_get(1) sets
    // m_curveIndex to 1, and the read hands back that same struct.
    EXPECT_EQ(Set(real, "curve", table), "");
    EXPECT_TRUE(Same(GetValue(real, "curve"), table));
    EXPECT_EQ(static_cast<CRealTrackKey*>(real.Raw().obj)->m_curveIndex, 1);
    // The game defines curves 0 and 1, so 7 names none. The write throws before anything changes,
    // and the stored index stays 1.
    EXPECT_EQ(Set(real, "curve", Value(7)), "Invalid curve passed to curve property of keyframe channel");
    EXPECT_EQ(static_cast<CRealTrackKey*>(real.Raw().obj)->m_curveIndex, 1);
    EXPECT_EQ(Set(real, "curve", Value(0)), "");
    EXPECT_TRUE(Same(GetValue(real, "curve"), fntest::Call("animcurve_get", {0})));
    // The curve a key of the game data embeds belongs to no slot: given to
    // another key, it is embedded there too.
    const Value tracks = GetValue(fntest::Call("sequence_get", {0}), "tracks", 2);
    const Value position = GetValue(tracks, "tracks", 0);
    const Value embeddedKey = GetValue(GetValue(position, "keyframes", 0), "channels", 0);
    const Value embedded = GetValue(embeddedKey, "curve");
    ASSERT_EQ(embedded.Kind(), KIND_OBJECT);
    EXPECT_EQ(Set(real, "curve", embedded), "");
    EXPECT_TRUE(Same(GetValue(real, "curve"), embedded));
    // The two fields go together: an embedded curve has no slot, so the index is -1 and the
    // embedded flag is what tells it from a key with no curve.
    EXPECT_EQ(static_cast<CRealTrackKey*>(real.Raw().obj)->m_curveIndex, -1);
    EXPECT_TRUE(static_cast<CRealTrackKey*>(real.Raw().obj)->m_curveEmbedded);
    const Value made = fntest::Call("animcurve_create");
    EXPECT_EQ(Set(real, "curve", made), "");
    EXPECT_TRUE(Same(GetValue(real, "curve"), made));
    // Value and curve exclude each other: writing a plain value drops the curve, which then reads
    // -1. The colour key below does the same when its colour is written.
    EXPECT_EQ(Set(real, "value", Value(2.5)), "");
    EXPECT_EQ(Get(real, "value"), "2.50");
    EXPECT_EQ(Get(real, "curve"), "-1");
    EXPECT_EQ(Set(colour, "curve", made), "");
    EXPECT_EQ(Set(colour, "colour", Value(1)), "");
    EXPECT_EQ(Get(colour, "curve"), "-1");

    // Sequences by struct or live index.
    const Value seqKey = fntest::Call("sequence_keyframedata_new", {7});
    EXPECT_EQ(Get(seqKey, "sequence"), "-1");
    const Value made2 = fntest::Call("sequence_create");
    EXPECT_EQ(Set(seqKey, "sequence", made2), "");
    EXPECT_TRUE(Same(GetValue(seqKey, "sequence"), made2));
    // No live sequence has index 40, so the write throws and the key keeps the sequence it had.
    EXPECT_EQ(Set(seqKey, "sequence", Value(40)),
              "Invalid sequence passed to sequence property of keyframe channel");
    EXPECT_TRUE(Same(GetValue(seqKey, "sequence"), made2));
    fntest::Call("sequence_destroy", {made2});
    // The key isn't written when its sequence is destroyed; the read finds that the sequence is no
    // longer live and gives -1.
    EXPECT_EQ(Get(seqKey, "sequence"), "-1");
    EXPECT_EQ(Set(seqKey, "sequence", Value(0)), "");
    EXPECT_TRUE(Same(GetValue(seqKey, "sequence"), fntest::Call("sequence_get", {0})));

    // Messages.
    const Value message = fntest::Call("sequence_keyframedata_new", {15});
    EXPECT_EQ(Set(message, "events", Arr({"x", "y"})), "");
    EXPECT_EQ(Get(message, "events"), "[ \"x\",\"y\" ]");
    EXPECT_EQ(Get(message, "events", 1), "y");
    // The range message for events is worded differently from the one for colours, so the two
    // can't share an expected string.
    EXPECT_EQ(Get(message, "events", 2), "error: Trying to access entry 2 in an array with 2 elements");
    // One entry that isn't a string refuses the whole array. Although "a" comes before the bad
    // entry, the old list "x", "y" is still there afterwards.
    EXPECT_EQ(Set(message, "events", Arr({"a", 2})),
              "Entry 1 in array passed to events property is not a string");
    EXPECT_EQ(Get(message, "events"), "[ \"x\",\"y\" ]");
    EXPECT_EQ(Set(message, "events", Value("z"), 0),
              "Can't currently set an individual element of the events property");
    // A value that isn't an array is ignored without an error, and the list stays. An empty array,
    // in contrast, is accepted and clears it.
    EXPECT_EQ(Set(message, "events", Value(3)), "");
    EXPECT_EQ(Get(message, "events"), "[ \"x\",\"y\" ]");
    EXPECT_EQ(Set(message, "events", Arr({})), "");
    EXPECT_EQ(Get(message, "events"), "[  ]");

    // Plain kinds.
    struct KindCase
    {
        // The kind is the number handed to sequence_keyframedata_new. The two texts are what a new
        // key reads and what it reads once the value has been written.
        int kind;
        const char* property;
        Value written;
        std::string before, after;
    };
    // Conversion depends on the property: 4.7 written to spriteIndex is cut to 4, while 0.7
    // written to the value of kind 5 reads back as 1.
    const std::vector<KindCase> kinds = {
        {1, "spriteIndex", Value(4.7), "-1", "4"}, {2, "soundIndex", Value(3), "-1", "3"},
        {2, "emitterIndex", Value(2), "-1", "2"},  {2, "playbackMode", Value(1), "0", "1"},
        {5, "value", Value(0.7), "0", "1"},        {6, "value", Value(12), "", "12"},
        {13, "imageIndex", Value(9), "0", "9"},    {14, "objectIndex", Value(0), "-1", "0"},
    };
    for (const KindCase& k : kinds)
    {
        // Each row gets its own key data, so the two rows of kind 2 can't affect each other's
        // starting values.
        const Value data = fntest::Call("sequence_keyframedata_new", {k.kind});
        EXPECT_EQ(Get(data, k.property), k.before) << k.kind << " " << k.property;
        EXPECT_EQ(Set(data, k.property, k.written), "") << k.kind << " " << k.property;
        EXPECT_EQ(Get(data, k.property), k.after) << k.kind << " " << k.property;
        EXPECT_EQ(Get(data, k.property, 0), "error: trying to index a property which is not an array");
    }
    // A moment key: channel -1 and a plain member "event" of -1.
    const Value moment = fntest::Call("sequence_keyframedata_new", {16});
    EXPECT_EQ(Get(moment, "channel"), "-1");
    EXPECT_EQ(fntest::TextOf(fntest::Call("variable_struct_get", {moment, "event"})), "-1");
}

// One track of kind 3 is used from start to end, and the keys k1 and k2 are used again in later
// blocks. The order of the blocks matters: a refused write is checked against what the block
// before it stored.
TEST(SequenceScript, TracksKeyframesAndChannels)
{
    LayerGame g(kGame);
    const Value track = fntest::Call("sequence_track_new", {3});
    ExpectReads(track,
                {{"type", "3"},
                 {"name", ""},
                 {"subType", "0"},
                 {"traits", "0"},
                 {"visible", "1"},
                 {"enabled", "1"},
                 {"linked", "0"},
                 {"linkedTrack", "-1"},
                 {"keyframes", "[  ]"},
                 {"interpolation", "0"},
                 {"tracks", "[  ]"}},
                "real track");
    // Names give parameter ids, without regard to case.
    struct NameCase
    {
        Value name;
        std::string subType;
    };
    // The sub type is worked out again on each name write. "alpha" follows "mask", whose id is 12,
    // and reads 0, so a name without an id clears the old one. The number 12 becomes the name "12"
    // and also gives 0.
    for (const NameCase& n : {NameCase{"Position", "14"}, NameCase{"IMAGE_BLEND", "20"},
                              NameCase{"mask", "12"}, NameCase{"alpha", "0"}, NameCase{12, "0"}})
    {
        EXPECT_EQ(Set(track, "name", n.name), "");
        EXPECT_EQ(Get(track, "subType"), n.subType) << fntest::TextOf(n.name);
    }
    EXPECT_EQ(Get(track, "name"), "12");
    // The text alone would be the same for a real number, so the kind is checked to show that
    // traits is read as an integer.
    EXPECT_EQ(GetValue(track, "traits").Kind(), KIND_INT32);
    // Read-only properties keep their values.
    Set(track, "type", Value(7));
    Set(track, "subType", Value(9));
    EXPECT_EQ(Get(track, "type"), "3");
    EXPECT_EQ(Get(track, "subType"), "0");
    // Interpolation 0 or 1; anything else is printed and refused.
    EXPECT_EQ(Set(track, "interpolation", Value(1)), "");
    for (const Value& bad : {Value(2), Value(-1)})
    {
        // The console is cleared for each value, so its text can be compared with exactly one
        // message. The refused write throws nothing, which leaves that message and the unchanged 1
        // as its signs.
        g.console.Clear();
        EXPECT_EQ(Set(track, "interpolation", bad), "");
        EXPECT_EQ(g.console.Text(), "Trying to set interpolation property of track to out-of-bounds value " +
                                        std::string(bad.Real() > 0 ? "2.000000" : "-1.000000") + "\n");
        EXPECT_EQ(Get(track, "interpolation"), "1");
    }
    // Visibility and enabling through tags.
    EXPECT_EQ(Set(track, "visible", Value(0)), "");
    EXPECT_EQ(Get(track, "visible"), "0");
    EXPECT_EQ(Set(track, "visible", Value(1)), "");
    EXPECT_EQ(Get(track, "visible"), "1");
    EXPECT_EQ(Set(track, "enabled", Value(0)), "");
    EXPECT_EQ(Get(track, "enabled"), "0");
    EXPECT_EQ(Get(track, "visible", 0), "error: trying to index a property which is not an array");

    // Subtracks come back in the order given, each with this parent.
    const Value a = fntest::Call("sequence_track_new", {1}), b = fntest::Call("sequence_track_new", {2}),
                c = fntest::Call("sequence_track_new", {11});
    EXPECT_EQ(Set(track, "tracks", Arr({a, b, c})), "");
    EXPECT_TRUE(Same(GetValue(track, "tracks", 0), a));
    EXPECT_TRUE(Same(GetValue(track, "tracks", 2), c));
    // Assigning the array also sets the parent of each track in it, which the checks for cycles
    // and depth rely on to look upwards.
    EXPECT_EQ(static_cast<CSequenceBaseTrack*>(b.Raw().obj)->m_parent, track.Raw().obj);
    EXPECT_EQ(Get(track, "tracks", 3), "error: trying to access index 3 from an array with 3 elements");
    // The array is checked as a whole: although its first entry is a good track, the three
    // subtracks from before are still there.
    EXPECT_EQ(Set(track, "tracks", Arr({a, 5})), "Entry 1 in array passed to tracks property is not a track");
    EXPECT_EQ(fntest::Call("array_length", {GetValue(track, "tracks")}).Real(), 3.0);
    EXPECT_EQ(Set(track, "tracks", Arr({a}), 0),
              "Can't currently set an individual element of the tracks property");

    // A group track has no keys.
    EXPECT_EQ(Get(c, "keyframes"), "-1");
    // The indexed read also gives -1 and no index error, because a track of kind 11 has no key
    // store to index. A write to it throws, even with an empty array.
    EXPECT_EQ(Get(c, "keyframes", 0), "-1");
    EXPECT_EQ(Set(c, "keyframes", Arr({})), "Track data is corrupted");

    // Keys stay in the order assigned, even out of time order.
    const Value k1 = fntest::Call("sequence_keyframe_new", {3}),
                k2 = fntest::Call("sequence_keyframe_new", {3});
    EXPECT_EQ(Set(k1, "frame", Value(1)), "");
    EXPECT_EQ(Set(k2, "frame", Value(8)), "");
    // The key at frame 8 is given before the one at frame 1 and still reads at index 0. Code that
    // walks the keys of such a track can't count on rising frames.
    EXPECT_EQ(Set(track, "keyframes", Arr({k2, k1})), "");
    EXPECT_TRUE(Same(GetValue(track, "keyframes", 0), k2));
    // The second entry is a track, not a keyframe. Index 0 still gives k2 and not k1, which shows
    // that the good first entry wasn't stored either.
    EXPECT_EQ(Set(track, "keyframes", Arr({k1, a})),
              "Invalid value found in keyframe array passed to keyframes property");
    EXPECT_TRUE(Same(GetValue(track, "keyframes", 0), k2));
    EXPECT_EQ(Set(track, "keyframes", Arr({k1}), 0),
              "Can't currently set an individual element of the keyframes property");

    // Keyframe fields and channels (sorted by channel on a whole read).
    ExpectReads(k1,
                {{"frame", "1"}, {"length", "0"}, {"stretch", "0"}, {"disabled", "0"}, {"channels", "[  ]"}},
                "keyframe");
    EXPECT_EQ(Set(k1, "length", Value(2.25)), "");
    EXPECT_EQ(Set(k1, "stretch", Value(1)), "");
    ExpectReads(k1, {{"length", "2.25"}, {"stretch", "1"}}, "keyframe");
    Value d0 = fntest::Call("sequence_keyframedata_new", {3}),
          d1 = fntest::Call("sequence_keyframedata_new", {3}),
          d2 = fntest::Call("sequence_keyframedata_new", {3}),
          d0b = fntest::Call("sequence_keyframedata_new", {3});
    Set(d0, "channel", Value(0));
    Set(d0b, "channel", Value(0));
    Set(d1, "channel", Value(1));
    Set(d2, "channel", Value(2));
    // Given as channels 2, 0, 1, the key data reads back as 0, 1, 2. The position in the array
    // thus follows the channel number, not the order written.
    EXPECT_EQ(Set(k1, "channels", Arr({d2, d0, d1})), "");
    const Value channels = GetValue(k1, "channels");
    ASSERT_EQ(channels.Kind(), KIND_ARRAY);
    ASSERT_EQ(channels.Raw().arr->length, 3);
    EXPECT_EQ(channels.Raw().arr->items[0].obj, d0.Raw().obj);
    EXPECT_EQ(channels.Raw().arr->items[2].obj, d2.Raw().obj);
    EXPECT_EQ(Set(k1, "channels", Arr({track})),
              "Entry 0 in array passed to channels property is not an keyframe channel");
    EXPECT_EQ(fntest::Call("array_length", {GetValue(k1, "channels")}).Real(), 3.0);
    // Both entries have channel 0, and a channel holds one piece of key data, so the later one
    // replaces the earlier and the array reads back with the length 1.
    EXPECT_EQ(Set(k1, "channels", Arr({d0, d0b})), "");
    const Value one = GetValue(k1, "channels");
    ASSERT_EQ(one.Raw().arr->length, 1);
    EXPECT_EQ(one.Raw().arr->items[0].obj, d0b.Raw().obj);
    EXPECT_EQ(Get(k1, "frame", 0), "error: trying to index a property which is not an array");

    // A store's own "keyframes" member.
    const Value sequence = fntest::Call("sequence_get", {0});
    const Value messages = GetValue(sequence, "messageEventKeyframes");
    ASSERT_EQ(messages.Kind(), KIND_ARRAY);
    // The two strings "a" and "b" of the message at frame 5 are events of a single key, so the
    // array has one element.
    ASSERT_EQ(messages.Raw().arr->length, 1);

    // A linked track reads and writes the keys at the end of its chain.
    const Value tracks = GetValue(sequence, "tracks");
    ASSERT_EQ(tracks.Kind(), KIND_ARRAY);
    ASSERT_EQ(tracks.Raw().arr->length, 3);
    Value follower, sprite;
    // In reverse source order, item 0 is "follower", item 1 "group" and item 2 "sprite". The name
    // is checked next, so a change in that order shows up before the link checks.
    RValue_Copy(&follower.Raw(), &tracks.Raw().arr->items[0]);
    RValue_Copy(&sprite.Raw(), &tracks.Raw().arr->items[2]);
    EXPECT_EQ(Get(follower, "name"), "follower");
    EXPECT_EQ(Get(follower, "linked"), "1");
    EXPECT_TRUE(Same(GetValue(follower, "linkedTrack"), sprite));
    // The two keys belong to "sprite"; "follower" has none of its own. The write below replaces
    // both with k1, and the count read from "sprite" drops from 2 to 1.
    EXPECT_EQ(fntest::Call("array_length", {GetValue(follower, "keyframes")}).Real(), 2.0);
    EXPECT_EQ(Set(follower, "keyframes", Arr({k1})), "");
    EXPECT_EQ(fntest::Call("array_length", {GetValue(sprite, "keyframes")}).Real(), 1.0);
}

// A track of kind 8 has a mask slot, which takes kind 9, and a subject slot, which takes kind 10.
// A wrong kind or a plain number throws.
TEST(SequenceScript, ClipMaskTracksTakeTheirOwnKinds)
{
    LayerGame g(kGame);
    const Value clip = fntest::Call("sequence_track_new", {8});
    const Value mask = fntest::Call("sequence_track_new", {9}),
                subject = fntest::Call("sequence_track_new", {10});
    const Value graphic = fntest::Call("sequence_track_new", {1});
    EXPECT_EQ(Get(clip, "mask"), "-1");
    EXPECT_EQ(Set(clip, "subject", subject), "");
    EXPECT_TRUE(Same(GetValue(clip, "subject"), subject));
    // The subject is set while the mask is still empty, so filling one slot mustn't make the other
    // read as filled. The last two checks show the same in the other order.
    EXPECT_EQ(Get(clip, "mask"), "-1");
    EXPECT_EQ(Set(clip, "mask", graphic), "Attempting to set mask track to an invalid value");
    EXPECT_EQ(Set(clip, "subject", mask), "Attempting to set subject track to an invalid value");
    EXPECT_EQ(Set(clip, "mask", Value(3)), "Attempting to set mask track to an invalid value");
    EXPECT_EQ(Set(clip, "mask", mask), "");
    EXPECT_TRUE(Same(GetValue(clip, "mask"), mask));
    EXPECT_TRUE(Same(GetValue(clip, "subject"), subject));
}

TEST(SequenceScript, TrackTreesNeitherHoldThemselvesNorNestPastTheLimit)
{
    LayerGame g(kGame);
    // A track, or an ancestor of it, is refused as its own subtrack.
    const Value top = fntest::Call("sequence_track_new", {11});
    const Value middle = fntest::Call("sequence_track_new", {11});
    EXPECT_EQ(Set(top, "tracks", Arr({middle})), "");
    // "middle" already stands under "top", so taking "top" as a subtrack would close a loop.
    // Walking such a tree downwards would never end, which is why the write is refused.
    EXPECT_EQ(Set(middle, "tracks", Arr({top})),
              "Entry 0 in array passed to tracks property contains the track it is given to");
    EXPECT_EQ(Set(middle, "tracks", Arr({middle})),
              "Entry 0 in array passed to tracks property contains the track it is given to");

    // A chain built from the bottom up: each write hangs the chain so far
    // one level deeper, until its deepest track would stand below the limit.
    std::vector<Value> chain;
    chain.emplace_back(fntest::Call("sequence_track_new", {11}));
    std::string refused;
    // chain[k] is the top of a tree with k + 1 levels. At i = 64 the tree has 65 levels and is
    // accepted; at i = 65 it would have 66 and is refused. The bound ends the loop even if no
    // write is refused.
    for (int32_t i = 1; i <= SEQUENCE_MAX_TRACK_DEPTH + 1 && refused.empty(); ++i)
    {
        Value above = fntest::Call("sequence_track_new", {11});
        refused = Set(above, "tracks", Arr({chain.back()}));
        // The refused track is added too, so the chain ends with 66 entries: its last one holds no
        // subtracks, and the one before it is the deepest tree accepted.
        chain.push_back(std::move(above));
    }
    EXPECT_EQ(refused, "Entry 0 in array passed to tracks property would nest tracks more than 64 deep");
    // The last accepted chain holds 65 levels: its top at depth 0 in a
    // sequence, its bottom at depth 64.
    ASSERT_EQ(chain.size(), size_t(SEQUENCE_MAX_TRACK_DEPTH + 2));
    const Value& full = chain[chain.size() - 2];
    const Value sequence = fntest::Call("sequence_create", {});
    EXPECT_EQ(Set(sequence, "tracks", Arr({full})), "");
    // Below a track that stands one level down there is room for one level
    // less.
    const Value holder = fntest::Call("sequence_track_new", {11});
    EXPECT_EQ(Set(top, "tracks", Arr({holder})), "");
    // "holder" is at depth 1, so its subtracks start at depth 2. This tree has 64 levels and would
    // reach depth 65; the next one has 63 and ends at depth 64, which is allowed.
    EXPECT_EQ(Set(holder, "tracks", Arr({chain[chain.size() - 3]})),
              "Entry 0 in array passed to tracks property would nest tracks more than 64 deep");
    EXPECT_EQ(Set(holder, "tracks", Arr({chain[chain.size() - 4]})), "");
}

TEST(SequenceScript, SequencesAndTheirInstances)
{
    LayerGame g(kGame);
    const Value sequence = fntest::Call("sequence_create");
    ExpectReads(sequence,
                {{"name", ""},
                 {"loopmode", "0"},
                 {"playbackSpeed", "30"},
                 {"playbackSpeedType", "0"},
                 {"length", "0"},
                 {"xorigin", "0"},
                 {"yorigin", "0"},
                 {"volume", "1"},
                 {"messageEventKeyframes", "[  ]"},
                 {"momentKeyframes", "[  ]"},
                 {"tracks", "[  ]"}},
                "new sequence");
    // These are plain members of the struct and not built-in properties, so they are read through
    // variable_struct_get. Each starts as -1, meaning no function is set.
    for (const char* member :
         {"event_create", "event_destroy", "event_clean_up", "event_step", "event_step_begin",
          "event_step_end", "event_async_system", "event_broadcast_message"})
        EXPECT_EQ(fntest::TextOf(fntest::Call("variable_struct_get", {sequence, member})), "-1") << member;

    struct LimitCase
    {
        const char* property;
        Value written;
        std::string read;
        std::string console;
    };
    // The rows run in order on one sequence, so a refused write shows the value of an earlier row:
    // loopmode 3 leaves the 2 set just before. Length and volume below 0 become 0 without a
    // message, while a negative playbackSpeed is kept.
    const std::vector<LimitCase> limits = {
        {"loopmode", Value(2), "2", ""},
        {"loopmode", Value(3), "2",
         "Trying to set loopmode property of sequence to out-of-bounds value 3.000000\n"},
        {"loopmode", Value(-1), "2",
         "Trying to set loopmode property of sequence to out-of-bounds value -1.000000\n"},
        {"playbackSpeedType", Value(1), "1", ""},
        {"playbackSpeedType", Value(2), "1",
         "Trying to set playbackSpeedType property of sequence to out-of-bounds value 2.000000\n"},
        {"length", Value(-5), "0", ""},
        {"length", Value(60), "60", ""},
        {"volume", Value(-1), "0", ""},
        {"volume", Value(0.5), "0.50", ""},
        {"playbackSpeed", Value(-12), "-12", ""},
        {"xorigin", Value(3.5), "3.50", ""},
        {"name", Value(7), "7", ""},
    };
    for (const LimitCase& c : limits)
    {
        g.console.Clear();
        EXPECT_EQ(Set(sequence, c.property, c.written), "") << c.property;
        EXPECT_EQ(Get(sequence, c.property), c.read) << c.property;
        EXPECT_EQ(g.console.Text(), c.console) << c.property;
    }
    EXPECT_EQ(Get(sequence, "length", 0), "error: trying to index a property which is not an array");
    // On a sequence the key lists can be read whole but not by element, unlike "keyframes" on a
    // track, where an index works.
    EXPECT_EQ(Get(sequence, "momentKeyframes", 0), "error: trying to index a property which is not an array");

    // Tracks come back in reverse of the order assigned.
    const Value t1 = fntest::Call("sequence_track_new", {1}), t2 = fntest::Call("sequence_track_new", {2});
    // This differs from the subtracks of a track, which keep the order given. Writing back an
    // array just read from a sequence therefore turns the order of its tracks round.
    EXPECT_EQ(Set(sequence, "tracks", Arr({t1, t2})), "");
    EXPECT_TRUE(Same(GetValue(sequence, "tracks", 0), t2));
    EXPECT_TRUE(Same(GetValue(sequence, "tracks", 1), t1));
    EXPECT_EQ(Set(sequence, "tracks", Arr({t1, 3})),
              "Entry 1 in array passed to tracks property is not a track");
    const Value key = fntest::Call("sequence_keyframe_new", {15});
    EXPECT_EQ(Set(sequence, "messageEventKeyframes", Arr({key})), "");
    EXPECT_EQ(fntest::Call("array_length", {GetValue(sequence, "messageEventKeyframes")}).Real(), 1.0);
    EXPECT_EQ(Set(sequence, "momentKeyframes", Arr({t1})),
              "Invalid value found in keyframe array passed to keyframes property");
    EXPECT_EQ(Set(sequence, "momentKeyframes", Arr({key}), 0),
              "Can't currently set an individual element of the keyframes property");

    // An instance on an element of the running room.
    const double e = fntest::Call("layer_sequence_create", {"seq", 0, 0, "walk"}).Real();
    const Value instance = fntest::Call("layer_sequence_get_instance", {e});
    ASSERT_EQ(instance.Kind(), KIND_OBJECT);
    EXPECT_STREQ(instance.Raw().obj->m_className, "SequenceInstance");
    ExpectReads(instance,
                {{"headPosition", "0"},
                 {"headDirection", "1"},
                 {"speedScale", "1"},
                 {"volume", "1"},
                 {"paused", "0"},
                 {"finished", "0"},
                 {"activeTracks", "[  ]"}},
                "instance");
    EXPECT_EQ(GetValue(instance, "elementID").Real(), e);
    EXPECT_TRUE(Same(GetValue(instance, "sequence"), fntest::Call("sequence_get", {0})));
    struct InstanceCase
    {
        const char* property;
        Value written;
        std::string read;
    };
    // The rows share one instance and run in order. "walk" is 60 long, so a head of 100 stops at
    // 60 and -3 at 0. The direction keeps just the sign: 0.25 gives 1, -7 gives -1, and 0 after
    // that still reads -1. paused and finished can't be set this way.
    const std::vector<InstanceCase> writes = {
        {"headPosition", Value(100), "60"},
        {"headPosition", Value(-3), "0"},
        {"headPosition", Value(12.5), "12.50"},
        {"headDirection", Value(0.25), "1"},
        {"headDirection", Value(-7), "-1"},
        {"headDirection", Value(0), "-1"},
        {"speedScale", Value(-2), "-2"},
        {"volume", Value(-1), "0"},
        {"paused", Value(1), "0"},
        {"finished", Value(1), "0"},
    };
    for (const InstanceCase& c : writes)
    {
        Set(instance, c.property, c.written);
        EXPECT_EQ(Get(instance, c.property), c.read) << c.property << " = " << fntest::TextOf(c.written);
    }
    auto* raw = static_cast<CSequenceInstance*>(instance.Raw().obj);
    // Writing headPosition moves the previous position along with it, so both hold 12.5 from the
    // last head row.
    EXPECT_FLOAT_EQ(raw->m_prevHeadPosition, 12.5f);

    // The sequence of an instance: live sequences only, with console lines.
    g.console.Clear();
    // The refusal goes to the console and throws nothing, and the instance stays on sequence 0.
    EXPECT_EQ(Set(instance, "sequence", Value(999)), "");
    EXPECT_EQ(std::string(g.console.Text()), "sequence property - specified sequence does not exist\n");
    EXPECT_EQ(raw->m_sequenceIndex, 0);
    g.console.Clear();
    EXPECT_EQ(Set(instance, "sequence", t1), "");
    EXPECT_EQ(std::string(g.console.Text()), "sequence property - specified object is not a sequence\n");
    g.console.Clear();
    // The slot stored is the id of the new sequence. The head isn't reset by the switch and stays
    // at 12.5, which lies inside the length of 60 given to this sequence by the table of limits.
    EXPECT_EQ(Set(instance, "sequence", sequence), "");
    EXPECT_EQ(raw->m_sequenceIndex, static_cast<CSequence*>(sequence.Raw().obj)->m_id);
    EXPECT_NE(std::string(g.console.Text()).find("setting sequence ID "), std::string::npos)
        << g.console.Text();
    EXPECT_FLOAT_EQ(raw->m_headPosition, 12.5f);
    // With no sequence in its slot, the index reads as a number and the head
    // is not limited.
    fntest::Call("sequence_destroy", {sequence});
    // The instance keeps the index after the sequence is destroyed, so the property gives that
    // number and no struct. Without a length to limit it, a head of 100 is then stored as written.
    EXPECT_EQ(Get(instance, "sequence"), fntest::TextOf(Value(double(raw->m_sequenceIndex))));
    Set(instance, "headPosition", Value(100));
    EXPECT_EQ(Get(instance, "headPosition"), "100");

    // Its element gone, the instance finds none.
    fntest::Call("layer_sequence_destroy", {e});
    // The script value still holds the instance after its element is destroyed. The second read
    // must give the same -1 as the first, so a failed search leaves nothing behind that changes
    // the next one.
    EXPECT_EQ(Get(instance, "elementID"), "-1");
    EXPECT_EQ(Get(instance, "elementID"), "-1");
}
