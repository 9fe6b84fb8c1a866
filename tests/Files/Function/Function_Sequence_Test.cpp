// The sequence_*, animcurve_* and layer_sequence_* builtins: the order and
// argument counts they are registered with, and their results, messages and
// effects on a started version-2 game with sequences and curves.
#include "Files/Code/Code_Exception.h"
#include "Files/Function/Function_Layer.h"
#include "Files/Function/Function_RegisterAll.h"
#include "Files/Function/Function_SequenceSupport.h"
#include "Files/Function/Function_ValueSupport.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Layers_TestSupport.h"
#include "Files/Runner/Runner_GameFile.h"
#include "Files/TimeLine/Sequence_Manager.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using fntest::Value;
using namespace objtest;

namespace
{

using Row = std::pair<std::string, int>;

// The sequence and curve rows of the resource family, in their order.
const std::vector<Row> kResourceRows = {
    {"sequence_length", 2},
    {"sequence_fps", 2},
    {"sequence_loopmode", 2},
    {"sequence_name", 2},
    {"sequence_get_length", 1},
    {"sequence_get_fps", 1},
    {"sequence_get_loopmode", 1},
    {"sequence_get_name", 1},
    {"sequence_get_tracks", 1},
    {"sequence_track_get_name", 1},
    {"sequence_track_get_type", 1},
    {"sequence_track_get_animcurves", 1},
    {"sequence_track_get_numkeyframes", 1},
    {"sequence_track_get_keyframe", 2},
    {"sequence_track_get_tracks", 1},
    {"animcurve_get", 1},
    {"animcurve_get_channel", 2},
    {"animcurve_get_channel_index", 2},
    {"animcurve_channel_evaluate", 2},
    {"sequence_create", 0},
    {"sequence_destroy", 1},
    {"sequence_get", 1},
    {"sequence_exists", 1},
    {"animcurve_create", 0},
    {"animcurve_destroy", 1},
    {"animcurve_exists", 1},
    {"animcurve_channel_new", 0},
    {"animcurve_point_new", 0},
    {"sequence_keyframe_new", 1},
    {"sequence_keyframedata_new", 1},
    {"sequence_track_new", 1},
    {"sequence_get_objects", 1},
    {"sequence_instance_override_object", 3},
};

// The sequence-element builtins by argument count.
const std::map<std::string, int> kLayerCounts = []
{
    // Built once by a lambda that is called in place, so the map can be const though loops fill
    // it. The three groups hold 17 names with one argument, 9 with two and one with four, 27 in
    // all. The registration test relies on this total, so a new builtin needs its name added to
    // the right group.
    std::map<std::string, int> m;
    for (const char* n :
         {"layer_sequence_destroy", "layer_sequence_pause", "layer_sequence_play", "layer_sequence_get_x",
          "layer_sequence_get_y", "layer_sequence_get_angle", "layer_sequence_get_xscale",
          "layer_sequence_get_yscale", "layer_sequence_get_headpos", "layer_sequence_get_headdir",
          "layer_sequence_get_sequence", "layer_sequence_get_instance", "layer_sequence_is_paused",
          "layer_sequence_is_finished", "layer_sequence_get_speedscale", "layer_sequence_get_length",
          "sequence_instance_exists"})
        m[n] = 1;
    for (const char* n : {"layer_sequence_exists", "layer_sequence_x", "layer_sequence_y",
                          "layer_sequence_angle", "layer_sequence_xscale", "layer_sequence_yscale",
                          "layer_sequence_headpos", "layer_sequence_headdir", "layer_sequence_speedscale"})
        m[n] = 2;
    m["layer_sequence_create"] = 4;
    return m;
}();

} // namespace

// Registers the resource family twice, once with version2Mode on and once with it off. The first
// run must contain kResourceRows as one unbroken block, and the second must hold no name that
// starts with either prefix.
TEST(SequenceBuiltins, TheResourceRowsComeInOrderWithTheirCountsInVersion2GamesOnly)
{
    // The registration reads this global flag at the moment it runs, so the flag has to be set
    // before each RegisteredBy call. Its old value is kept here and put back after the second run,
    // because other tests share it.
    const bool v2 = g_GameFile.version2Mode;
    g_GameFile.version2Mode = true;
    const fntest::Table table = fntest::RegisteredBy(Resource_RegisterFamily);
    // Rows of other resources may come before the block, so the scan looks for its first name and
    // not for a fixed position. If that name is absent, `first` ends at table.size() and the check
    // below fails, which also keeps the slice from running past the table's end.
    size_t first = 0;
    while (first < table.size() && table[first].first != "sequence_length")
        ++first;
    ASSERT_LE(first + kResourceRows.size(), table.size());
    // Comparing a slice as a whole checks names, argument counts and order at once, and leaves no
    // room for a foreign row in between. Rows before or after the block are free to change.
    EXPECT_EQ(
        std::vector<Row>(table.begin() + long(first), table.begin() + long(first + kResourceRows.size())),
        kResourceRows);
    g_GameFile.version2Mode = false;
    // rfind with position 0 can only match at the start of the name, so a result other than 0
    // means the name lacks that prefix. A name that holds "sequence_" further in would still pass.
    for (const auto& [name, argc] : fntest::RegisteredBy(Resource_RegisterFamily))
        EXPECT_TRUE(name.rfind("sequence_", 0) != 0 && name.rfind("animcurve_", 0) != 0) << name;
    g_GameFile.version2Mode = v2;
}

// Shows that the registered set equals kLayerCounts without fixing its order, apart from the first
// row. Each row must be expected, carry the right count and come once; with those three held,
// equal sizes at the end mean that no expected name was left out.
TEST(SequenceBuiltins, TheElementBuiltinsCloseTheLayerFamilyWithTheirCounts)
{
    const fntest::Table layer = fntest::RegisteredBy(InitLayerFunctions);
    const fntest::Table table = fntest::RegisteredBy(InitLayerSequenceFunctions);
    std::map<std::string, int> seen;
    for (const auto& [name, argc] : table)
    {
        // This has to be an ASSERT: the next line uses at(), which throws for a name that the map
        // lacks.
        ASSERT_EQ(kLayerCounts.count(name), 1u) << name;
        EXPECT_EQ(argc, kLayerCounts.at(name)) << name;
        EXPECT_EQ(seen.count(name), 0u) << name << " registered twice";
        seen[name] = argc;
    }
    EXPECT_EQ(seen.size(), kLayerCounts.size());
    // With the other layer builtins, the 183 of the layer system (with the
    // three tileset_ builtins, which belong to the tilesets).
    size_t tileset = 0;
    // The layer registration also adds the tileset_ builtins, so they are counted here and taken
    // out of the total below.
    for (const auto& [name, argc] : layer)
        tileset += name.rfind("tileset_", 0) == 0 ? 1 : 0;
    // The 27 sequence-element rows leave 153 for the other layer builtins. Adding a builtin to
    // either registration changes this sum, and the number has to move with it.
    EXPECT_EQ(layer.size() - tileset + table.size(), 180u);
    EXPECT_EQ(table.front().first, "layer_sequence_create");
}

namespace
{

// The expected numbers in the tests below come from the order of declaration here: obj_a is 0 and
// obj_b 1, "walk" is sequence 0 and "inner" 1, "ease" is curve 0. The track "position" names track
// 0 as its parent, so it sits under "sprite" and "walk" has 11 top-level tracks, not 12. Putting
// an object, sequence or track in the middle shifts these indices; new ones are easier to add at
// the end of their kind.
const char* kGame = R"(
bytecode 17
major_version 2
room_order 0
object obj_a
end
object obj_b
end
animcurve "ease"
    curve_channel "x" type=linear
    point 0 0
    point 1 10
    curve_channel "y"
    point 0 5
end
sequence "walk" length=30 loop=loop speed=15
    track GraphicTrack "sprite"
    key 0 2 length=10
    track RealTrack "position" parent=0 subtype=position
    curve "own1"
    curve_channel "c"
    point 0 0
    curve "own2"
    curve_channel "c"
    point 0 0
    key 0 3 length=10 curve=ease
    track AudioTrack "sound"
    key 2 4 emitter=1 mode=1 length=5
    track ColourTrack "tint"
    key 0 0xFF00FF00 length=5
    track BoolTrack "flag"
    key 0 1 length=5
    track StringTrack "text"
    key 1 "hello" length=5 stretch=1 disabled=1
    track SequenceTrack "nested"
    key 0 inner length=5
    track InstanceTrack "actor"
    key 0 obj_b length=5
    track InstanceTrack "actor2"
    key 0 obj_a length=5
    track GroupTrack "group"
    track SpriteFramesTrack "frames"
    key 0 1 length=5
    track RealTrack "plain"
    key 0 7 length=5
end
sequence "inner" length=5
    track InstanceTrack "deep"
    key 0 obj_a length=5
end
room r0
    layer "seq" depth=0
end
)";

// One builtin call and what it must lead to. An empty `result` selects the check for a raised
// error, so a call that is meant to return an empty string can't be written as a step.
struct Step
{
    const char* name;
    std::vector<Value> args;
    std::string result; // the text of the result; "" when the call raises
    std::string error;  // the runtime error (when result is ""), or the console text
};

// Runs the steps one after another on the same game, so a step sees what earlier ones changed, and
// a setter can be followed by the getter that proves it. A failed check doesn't stop the list, and
// later steps may then fail as a consequence.
void RunSteps(LayerGame& g, const std::vector<Step>& steps)
{
    for (const Step& s : steps)
    {
        // Without this, the text printed by one step would be compared again in the next one.
        g.console.Clear();
        std::string error, result;
        // Both strings start empty for every step. A call that returns leaves `error` empty, and a
        // call that raises leaves `result` empty, so the checks below can tell the two apart.
        try
        {
            result = fntest::TextOf(fntest::CallArgs(s.name, s.args));
        }
        catch (const ZrTXSException& e)
        {
            error = e.Message();
        }
        // Rebuilds the call as text, such as "sequence_length(0, -5)", since many steps share one
        // builtin and the check lines are the same for all of them.
        std::string where = std::string(s.name) + "(";
        for (size_t i = 0; i < s.args.size(); ++i)
            where += (i > 0 ? ", " : "") + fntest::TextOf(s.args[i]);
        where += ")";
        // A step that expects an error but gets a normal return fails here too, as `error` is then
        // empty and s.error is not. What such a step prints to the console is not checked.
        if (s.result.empty())
        {
            EXPECT_EQ(error, s.error) << where;
            continue;
        }
        // Checked before the result, so an unexpected raise shows its message and not just an
        // empty result.
        EXPECT_EQ(error, "") << where;
        EXPECT_EQ(result, s.result) << where;
        // The console text must match exactly. A step with an empty `error` therefore also demands
        // that the call prints nothing.
        EXPECT_EQ(g.console.Text(), s.error) << where;
    }
}

// The ids of a sequence's top-level tracks, in the order declared (the
// builtin lists them from the last one back).
std::vector<double> TrackIds(const Value& sequence)
{
    const Value tracks = fntest::Call("sequence_get_tracks", {sequence});
    std::vector<double> ids;
    // Any answer other than an array, such as that for an unknown sequence, leaves the list empty,
    // and the kind is tested before `arr` is read. Inserting each id at the front turns the
    // builtin's order round: ids given as c, b, a come out as a, b, c.
    if (tracks.Kind() == KIND_ARRAY)
        for (int32_t i = 0; i < tracks.Raw().arr->length; ++i)
            ids.insert(ids.begin(), tracks.Raw().arr->items[i].real);
    return ids;
}

// Reads one entry of a ds_map as text, so number and string entries can share one table of
// expected values. The text hides the entry's kind: a real 7 and a string "7" look alike here.
std::string Entry(const Value& map, const char* key)
{
    return fntest::TextOf(fntest::Call("ds_map_find_value", {map, key}));
}

// Formats an expected number through the same TextOf as the actual one, for values whose printed
// form is not obvious.
std::string Text(double d)
{
    return fntest::TextOf(Value(d));
}

} // namespace

// Covers lookup by index, name and struct, the setters with their limits, and the life of a
// sequence made at run time. The getters give -1 for a sequence they can't find, and the setters
// return -1 as well when they succeed, so each setter is followed by a getter or a lookup that
// shows its effect.
TEST(SequenceBuiltins, SequencesAreReadChangedMadeAndDestroyed)
{
    // Constructing this starts the game from the text, and the builtins called below then work on
    // that game. It has to stay alive until the last call of the test.
    LayerGame g(kGame);
    // The setters are put back after each probe, as the later steps and lookups count on the
    // declared values. A length of -5 is stored as 0 and an fps of -1 as 0, while loop mode 7 is
    // kept as given. Names are matched by case, so "WALK" finds nothing. For sequence_get_objects,
    // obj_a can be reached both from "actor2" and from the nested "inner", yet it is listed once.
    RunSteps(
        g,
        {
            {"sequence_get_name", {0}, "walk", ""},
            {"sequence_get_length", {"walk"}, "30", ""},
            {"sequence_get_length", {"WALK"}, "-1", ""},
            {"sequence_get_fps", {0}, "15", ""},
            {"sequence_get_loopmode", {0}, "1", ""},
            {"sequence_get_name", {99}, "-1", ""},
            {"sequence_get_name", {}, "", "sequence_get_name() - wrong number of arguments"},
            {"sequence_length", {0, -5}, "-1", ""},
            {"sequence_get_length", {0}, "0", ""},
            {"sequence_length", {0, 30}, "-1", ""},
            {"sequence_fps", {0, -1}, "-1", ""},
            {"sequence_get_fps", {0}, "0", ""},
            {"sequence_fps", {0, 15}, "-1", ""},
            {"sequence_loopmode", {0, 7}, "-1", ""},
            {"sequence_get_loopmode", {0}, "7", ""},
            {"sequence_loopmode", {0, 1}, "-1", ""},
            {"sequence_name", {1, "deep"}, "-1", ""},
            {"sequence_get_name", {"deep"}, "deep", ""},
            {"sequence_name", {1, "inner"}, "-1", ""},
            {"sequence_length", {0}, "", "sequence_length() - wrong number of arguments"},
            {"sequence_fps", {0}, "", "sequence_fps() - wrong number of arguments"},
            {"sequence_loopmode", {0}, "", "sequence_loopmode() - wrong number of arguments"},
            {"sequence_name", {0}, "", "sequence_name() - wrong number of arguments"},
            {"sequence_get_length", {}, "", "sequence_get_length() - wrong number of arguments"},
            {"sequence_get_fps", {}, "", "sequence_get_fps() - wrong number of arguments"},
            {"sequence_get_loopmode", {}, "", "sequence_get_loopmode() - wrong number of arguments"},
            {"sequence_get_tracks", {}, "", "sequence_get_tracks() - wrong number of arguments"},
            // A string is not a name here: "1" is the index 1.
            {"sequence_exists", {"1"}, "1", ""},
            {"sequence_exists", {5}, "0", ""},
            {"sequence_exists", {}, "", "sequence_exists() - requires a sequence ID or struct"},
            {"sequence_get", {7}, "", "sequence_get() - specified sequence not valid"},
            {"sequence_get", {}, "", "sequence_get() - requires a sequence ID"},
            {"sequence_destroy", {0}, "", "sequence_destroy() - can't delete a sequence created in the IDE"},
            {"sequence_destroy", {9}, "", "sequence_destroy() - specified sequence not valid"},
            {"sequence_destroy", {}, "", "sequence_destroy() - requires a sequence ID or object"},
            // The objects of the instance tracks, each once, nested sequences'
            // too, in the order met.
            {"sequence_get_objects", {0}, "[ 0,1 ]", ""},
            {"sequence_get_objects", {"missing"}, "-1", ""},
            {"sequence_get_objects", {}, "", "sequence_get_objects() - wrong number of arguments"},
            {"sequence_instance_override_object",
             {0, 0, 0},
             "",
             "sequence_instance_override_object() - specified sequence instance is not valid"},
            {"sequence_instance_override_object",
             {0},
             "",
             "sequence_instance_override_object() - wrong number of arguments"},
        });

    // A made sequence is a struct of the table; destroyed, it is gone.
    const Value made = fntest::Call("sequence_create");
    // The two declared sequences hold indices 0 and 1, so the new one is expected at index 2
    // below.
    ASSERT_EQ(made.Kind(), KIND_OBJECT);
    const Value got = fntest::Call("sequence_get", {2});
    // Compares the addresses of the objects: sequence_get has to hand out the very struct that
    // sequence_create returned, not an equal copy.
    EXPECT_EQ(got.Raw().obj, made.Raw().obj);
    EXPECT_EQ(fntest::Call("sequence_exists", {made}).Real(), 1.0);
    EXPECT_EQ(fntest::Call("sequence_get_length", {made}).Real(), 0.0);
    // A struct of another kind finds nothing.
    const Value curve = fntest::Call("animcurve_get", {0});
    // Curves are structs too, so the kind of value alone is not enough to accept an argument. The
    // wrong struct is treated as an unknown sequence and raises nothing.
    EXPECT_EQ(fntest::Call("sequence_exists", {curve}).Real(), 0.0);
    EXPECT_EQ(fntest::Call("sequence_get_length", {curve}).Real(), -1.0);
    EXPECT_EQ(fntest::Call("sequence_destroy", {made}).Real(), -1.0);
    // The removed sequence must be missing both by its struct and by its old index 2.
    EXPECT_EQ(fntest::Call("sequence_exists", {made}).Real(), 0.0);
    EXPECT_EQ(fntest::Call("sequence_exists", {2}).Real(), 0.0);
    // The struct still names itself; the table no longer holds it.
    EXPECT_EQ(fntest::Call("sequence_get", {made}).Raw().obj, made.Raw().obj);
}

// Reads every kind of track that the game text declares, first by name, type and number of keys,
// then by the map made from a keyframe. The tracks are addressed by ids that are known only once
// the game runs, so the test fetches them and does not write them out.
TEST(SequenceBuiltins, TracksAndTheirKeyframesAsMaps)
{
    LayerGame g(kGame);
    const std::vector<double> ids = TrackIds(Value(0));
    // The fixed indices below need all 11 ids, so the test stops here if one is missing. The
    // twelfth track, "position", belongs to "sprite" and is not in this list.
    ASSERT_EQ(ids.size(), 11u);
    // The positions follow the order of the tracks in the game text. Index 7 is "actor2", which
    // this test has no use for.
    const double graphic = ids[0], audio = ids[1], colour = ids[2], boolean = ids[3], text = ids[4],
                 nested = ids[5], actor = ids[6], group = ids[8], frames = ids[9], plain = ids[10];
    const Value subtracks = fntest::Call("sequence_track_get_tracks", {graphic});
    ASSERT_EQ(subtracks.Kind(), KIND_ARRAY);
    ASSERT_EQ(subtracks.Raw().arr->length, 1);
    // The id of "position", the real track under "sprite". It can only be had through its parent,
    // because TrackIds lists the top level alone.
    const double real = subtracks.Raw().arr->items[0].real;
    // The id -77 stands for a track that doesn't exist. The answers to it differ by builtin: -1
    // for the name and the keyframe, but 0 for the number of keys and for the sub-tracks. A track
    // that exists but has no sub-tracks gives an empty array instead, printed as "[  ]". The
    // second argument of sequence_track_get_keyframe is the position in the track's key list, so
    // with one key both 1 and -1 are out of range.
    RunSteps(g,
             {
                 {"sequence_track_get_name", {graphic}, "sprite", ""},
                 {"sequence_track_get_name", {-77}, "-1", ""},
                 {"sequence_track_get_type", {graphic}, "1", ""},
                 {"sequence_track_get_type", {audio}, "2", ""},
                 {"sequence_track_get_type", {real}, "3", ""},
                 {"sequence_track_get_type", {frames}, "13", ""},
                 {"sequence_track_get_type", {actor}, "14", ""},
                 {"sequence_track_get_numkeyframes", {graphic}, "1", ""},
                 {"sequence_track_get_numkeyframes", {group}, "0", ""},
                 {"sequence_track_get_numkeyframes", {-77}, "0", ""},
                 {"sequence_track_get_tracks", {audio}, "[  ]", ""},
                 {"sequence_track_get_tracks", {-77}, "0", ""},
                 {"sequence_track_get_tracks",
                  {},
                  "",
                  "sequence_track_get_numkeyframes() - wrong number of arguments"},
                 {"sequence_track_get_numkeyframes",
                  {},
                  "",
                  "sequence_track_get_numkeyframes() - wrong number of arguments"},
                 {"sequence_track_get_name", {}, "", "sequence_track_get_name() - wrong number of arguments"},
                 {"sequence_track_get_type", {}, "", "sequence_track_get_type() - wrong number of arguments"},
                 {"sequence_track_get_animcurves",
                  {},
                  "",
                  "sequence_track_get_animcurves() - wrong number of arguments"},
                 {"sequence_track_get_keyframe",
                  {graphic},
                  "",
                  "sequence_track_get_keyframe() - wrong number of arguments"},
                 {"sequence_track_get_animcurves", {audio}, "[  ]", ""},
                 // No map for sprite-frames, group tracks; no key beyond the last.
                 {"sequence_track_get_keyframe", {frames, 0}, "-1", ""},
                 {"sequence_track_get_keyframe", {group, 0}, "-1", ""},
                 {"sequence_track_get_keyframe", {graphic, 1}, "-1", ""},
                 {"sequence_track_get_keyframe", {graphic, -1}, "-1", ""},
                 {"sequence_track_get_keyframe", {-77, 0}, "-1", ""},
             });
    // The curves the real track owns, by id, in order.
    const Value owned = fntest::Call("sequence_track_get_animcurves", {real});
    ASSERT_EQ(owned.Kind(), KIND_ARRAY);
    // The two are "own1" and "own2". The shared curve "ease", which the track's key refers to, is
    // not counted here; it shows up as curve_index 0 in the keyframe's map.
    ASSERT_EQ(owned.Raw().arr->length, 2);

    // A track and the complete contents of the map for its first key. The sizes are compared too,
    // so an entry that is not listed here makes the test fail.
    struct MapCase
    {
        double track;
        std::map<std::string, std::string> entries;
    };
    // Each map has key, length, stretch and disabled, followed by entries that depend on the kind
    // of track. A real track's key adds a curve_index, which is 0 for the key that uses "ease" and
    // -1 for the one in "plain" that has no curve. The colour is 0xFF00FF00, which is 4278255360
    // as an unsigned number; a signed 32-bit reading would come out negative.
    const std::vector<MapCase> maps = {
        {graphic,
         {{"key", "0"}, {"length", "10"}, {"stretch", "0"}, {"disabled", "0"}, {"sprite_index", "2"}}},
        {real,
         {{"key", "0"},
          {"length", "10"},
          {"stretch", "0"},
          {"disabled", "0"},
          {"value", "3"},
          {"curve_index", "0"}}},
        {plain,
         {{"key", "0"},
          {"length", "5"},
          {"stretch", "0"},
          {"disabled", "0"},
          {"value", "7"},
          {"curve_index", "-1"}}},
        {audio,
         {{"key", "2"},
          {"length", "5"},
          {"stretch", "0"},
          {"disabled", "0"},
          {"sound_index", "4"},
          {"emitter_index", "1"},
          {"mode", "1"}}},
        {colour,
         {{"key", "0"}, {"length", "5"}, {"stretch", "0"}, {"disabled", "0"}, {"value", Text(4278255360.0)}}},
        {boolean, {{"key", "0"}, {"length", "5"}, {"stretch", "0"}, {"disabled", "0"}, {"value", "1"}}},
        {text, {{"key", "1"}, {"length", "5"}, {"stretch", "1"}, {"disabled", "1"}, {"value", "hello"}}},
        {nested,
         {{"key", "0"}, {"length", "5"}, {"stretch", "0"}, {"disabled", "0"}, {"sequence_index", "1"}}},
        {actor, {{"key", "0"}, {"length", "5"}, {"stretch", "0"}, {"disabled", "0"}, {"object_index", "1"}}},
    };
    for (const MapCase& m : maps)
    {
        // The 0 picks the first key in the list, while the map's "key" entry is the place of that
        // key on the timeline. For "sound" the call with 0 gives a map whose "key" is 2.
        const Value map = fntest::Call("sequence_track_get_keyframe", {m.track, 0});
        const std::string name = fntest::Call("sequence_track_get_name", {m.track}).Text();
        ASSERT_EQ(map.Kind(), KIND_REAL) << name;
        EXPECT_EQ(fntest::Call("ds_map_size", {map}).Real(), double(m.entries.size())) << name;
        for (const auto& [key, value] : m.entries)
            EXPECT_EQ(Entry(map, key.c_str()), value) << name << " " << key;
        // The builtin makes a map that belongs to the caller, so it has to be destroyed after use.
        fntest::Call("ds_map_destroy", {map});
    }
    // The string entry is a string.
    const Value map = fntest::Call("sequence_track_get_keyframe", {text, 0});
    // Entry turns every value into text, so the table above can't show whether "hello" was stored
    // as a string. The kind is checked directly here.
    EXPECT_EQ(fntest::Call("ds_map_find_value", {map, "value"}).Kind(), KIND_STRING);
    fntest::Call("ds_map_destroy", {map});
}

// Covers the lookup of curves and channels, evaluation, and the builtins that make new structs.
// Failed lookups fall into two groups, those that raise and those that return -1, and the steps
// fix which is which.
TEST(SequenceBuiltins, CurvesChannelsAndNewObjects)
{
    LayerGame g(kGame);
    // An unknown curve raises in animcurve_get and animcurve_get_channel_index, but gives -1 in
    // animcurve_get_channel. Within a known curve, a channel index outside 0..1 raises, while an
    // unknown name gives -1. Channel names are matched by case, so "y" is channel 1 and "Y" is not
    // found.
    RunSteps(
        g,
        {
            {"animcurve_get", {9}, "", "animcurve_get() - specified curve not valid"},
            {"animcurve_get", {}, "", "animcurve_get() - requires a curve ID"},
            {"animcurve_get_channel", {9, 0}, "-1", ""},
            {"animcurve_get_channel",
             {0, 5},
             "",
             "animcurve_get_channel() - specified channel index out of range"},
            {"animcurve_get_channel",
             {0, -1},
             "",
             "animcurve_get_channel() - specified channel index out of range"},
            {"animcurve_get_channel", {0, "missing"}, "-1", ""},
            {"animcurve_get_channel", {0}, "", "animcurve_get_channel() - wrong number of arguments"},
            {"animcurve_get_channel_index", {0, "y"}, "1", ""},
            {"animcurve_get_channel_index", {0, "Y"}, "-1", ""},
            {"animcurve_get_channel_index",
             {0, 0},
             "",
             "animcurve_get_channel() - second parameter must be channel name"},
            {"animcurve_get_channel_index", {9, "x"}, "", "animcurve_get() - specified curve not valid"},
            {"animcurve_get_channel_index",
             {0},
             "",
             "animcurve_get_channel_index() - wrong number of arguments"},
            {"animcurve_channel_evaluate",
             {0, 0.5},
             "",
             "animcurvechannel_evaluate() - first parameter is not valid animation curve channel"},
            {"animcurve_channel_evaluate",
             {0},
             "",
             "animcurvechannel_evaluate() - wrong number of arguments"},
            {"animcurve_exists", {0}, "1", ""},
            {"animcurve_exists", {"0"}, "1", ""},
            {"animcurve_exists", {12}, "0", ""},
            {"animcurve_exists", {}, "", "animcurve_exists() - requires an animcurve ID or struct"},
            {"animcurve_destroy", {0}, "", "animcurve_destroy() - can't delete a curve created in the IDE"},
            {"animcurve_destroy", {12}, "", "animcurve_destroy() - specified curve not valid"},
            {"animcurve_destroy", {}, "", "animcurve_destroy() - requires a curve ID or object"},
            {"sequence_track_new", {12}, "", "Unsupported track type"},
            {"sequence_track_new", {0}, "", "Unsupported track type"},
            {"sequence_track_new", {}, "", "sequencetrack_new() - requires a type parameter"},
            {"sequence_keyframedata_new", {8}, "", "Unsupported keyframe type"},
            {"sequence_keyframedata_new", {17}, "", "Unsupported keyframe type"},
            {"sequence_keyframedata_new", {}, "", "sequencekeyframedata_new() - requires a type parameter"},
            {"sequence_keyframe_new", {12}, "", "Unsupported keyframe type"},
            {"sequence_keyframe_new", {}, "", "sequencekeyframe_new() - requires a type parameter"},
        });
    // A channel by name and by index is the same struct; it evaluates.
    const Value byName = fntest::Call("animcurve_get_channel", {0, "x"});
    const Value byIndex = fntest::Call("animcurve_get_channel", {0, 0});
    ASSERT_EQ(byName.Kind(), KIND_OBJECT);
    EXPECT_EQ(byName.Raw().obj, byIndex.Raw().obj);
    // Channel "x" is linear from (0, 0) to (1, 10), so 0.25 gives 2.5. At 2.0, beyond the last
    // point, the value stays at that point's 10 and is not carried on to 20.
    EXPECT_DOUBLE_EQ(fntest::Call("animcurve_channel_evaluate", {byName, 0.25}).Real(), 2.5);
    EXPECT_DOUBLE_EQ(fntest::Call("animcurve_channel_evaluate", {byName, 2.0}).Real(), 10.0);
    // A struct that is not a curve.
    EXPECT_EQ(
        fntest::CallError("animcurve_get_channel", {byName, 0}),
        "animcurve_get_channel() - invalid object specified as curve object (either null or wrong type)");
    // The same channel struct is refused by both builtins, but with different messages:
    // animcurve_get reports it as it does an unknown index.
    EXPECT_EQ(fntest::CallError("animcurve_get", {byName}), "animcurve_get() - specified curve not valid");

    // Made curves: destroyed once, a second destroy finds no slot.
    const Value made = fntest::Call("animcurve_create");
    ASSERT_EQ(made.Kind(), KIND_OBJECT);
    EXPECT_EQ(fntest::Call("animcurve_exists", {made}).Real(), 1.0);
    EXPECT_EQ(fntest::Call("animcurve_destroy", {made}).Real(), -1.0);
    EXPECT_EQ(fntest::Call("animcurve_exists", {made}).Real(), 0.0);
    // An empty string from CallError means that nothing was raised. Destroying a struct that is
    // already out of the table is thus quiet, unlike destroying the unknown index 12 in the steps
    // above.
    EXPECT_EQ(fntest::CallError("animcurve_destroy", {made}), "");

    // New objects of every accepted kind, with their classes.
    struct NewCase
    {
        const char* builtin;
        int kind;
        const char* className;
    };
    // Only some track types have a class of their own: 3, 4 and 8 do, while 1, 11 and 14 share
    // SequenceTrack. Both keyframes get the same class whatever their type. For keyframe data, 16
    // is still accepted and gets the general class, while 17 is refused in the steps above.
    const std::vector<NewCase> news = {
        {"sequence_track_new", 1, "SequenceTrack"},
        {"sequence_track_new", 3, "SequenceRealTrack"},
        {"sequence_track_new", 4, "SequenceColourTrack"},
        {"sequence_track_new", 8, "SequenceClipMaskTrack"},
        {"sequence_track_new", 11, "SequenceTrack"},
        {"sequence_track_new", 14, "SequenceTrack"},
        {"sequence_keyframe_new", 3, "SequenceKeyframe"},
        {"sequence_keyframe_new", 16, "SequenceKeyframe"},
        {"sequence_keyframedata_new", 1, "SequenceGraphicKeyframeData"},
        {"sequence_keyframedata_new", 15, "SequenceMessageEventKeyframeData"},
        {"sequence_keyframedata_new", 16, "SequenceKeyframeData"},
    };
    for (const NewCase& n : news)
    {
        const Value v = fntest::Call(n.builtin, {n.kind});
        ASSERT_EQ(v.Kind(), KIND_OBJECT) << n.builtin << " " << n.kind;
        EXPECT_STREQ(v.Raw().obj->m_className, n.className) << n.builtin << " " << n.kind;
    }
    // A new track is in the track-id map at once.
    const Value track = fntest::Call("sequence_track_new", {4});
    const Value id = fntest::Call("variable_struct_get", {track, "type"});
    // The new struct must give back the type it was made with.
    EXPECT_EQ(id.Real(), 4.0);
    const Value channel = fntest::Call("animcurve_channel_new");
    const Value point = fntest::Call("animcurve_point_new");
    EXPECT_STREQ(channel.Raw().obj->m_className, "AnimationCurveChannel");
    EXPECT_STREQ(point.Raw().obj->m_className, "CurvePoint");
}

// Follows one element through its life: placed on a layer, moved, driven, read back as structs,
// destroyed and replaced. Three numbers are in play and must not be mixed up: the element id that
// most builtins take, the index in the instance table that sequence_instance_exists takes, and the
// index of the sequence.
TEST(SequenceBuiltins, SequenceElementsArePlacedAndDrivenOnTheirLayer)
{
    LayerGame g(kGame);
    // The layer's id is fetched so that the steps can name the layer by number as well as by
    // "seq".
    const double layer = Layer_FindByName(Run_Room, "seq")->m_id;
    const Value element = fntest::Call("layer_sequence_create", {"seq", 12.5, 7, "walk"});
    ASSERT_EQ(element.Kind(), KIND_REAL);
    const double e = element.Real();
    // The id 424242 belongs to no element. The placing setters then return -1 and print a message,
    // while the getters are quiet and give -1, except for the head direction, which gives 1. With
    // a length of 30 the head goes from -5 to 0 and from 1000 to 30, and 4.5 is kept. A direction
    // of 0 counts as forward and gives 1, while -0.1 gives -1. The speed scale is not limited, so
    // -3 is kept.
    RunSteps(g,
             {
                 {"layer_sequence_create",
                  {"missing", 0, 0, 0},
                  "",
                  "layer_sequence_create() - could not find specified layer in current room"},
                 {"layer_sequence_create",
                  {layer, 0, 0, "nothing"},
                  "",
                  "layer_sequence_create() - couldn't find specified sequence\n"},
                 {"layer_sequence_create",
                  {layer, 0, 0},
                  "",
                  "layer_sequence_create() - wrong number of arguments"},
                 {"layer_sequence_exists", {"seq", e}, "1", ""},
                 {"layer_sequence_exists", {"missing", e}, "0", ""},
                 {"layer_sequence_exists", {"seq", 424242}, "0", ""},
                 {"sequence_instance_exists", {0}, "1", ""},
                 {"sequence_instance_exists", {1}, "0", ""},
                 {"layer_sequence_get_x", {e}, "12.50", ""},
                 {"layer_sequence_get_y", {e}, "7", ""},
                 {"layer_sequence_get_xscale", {e}, "1", ""},
                 {"layer_sequence_get_angle", {e}, "0", ""},
                 {"layer_sequence_x", {e, 3}, "-1", ""},
                 {"layer_sequence_get_x", {e}, "3", ""},
                 {"layer_sequence_angle", {e, 90}, "-1", ""},
                 {"layer_sequence_get_angle", {e}, "90", ""},
                 {"layer_sequence_yscale", {e, -2}, "-1", ""},
                 {"layer_sequence_get_yscale", {e}, "-2", ""},
                 {"layer_sequence_x",
                  {424242, 3},
                  "-1",
                  "layer_sequence_x() - invalid sequence element specified"},
                 {"layer_sequence_y",
                  {424242, 3},
                  "-1",
                  "layer_sequence_y() - invalid sequence element specified"},
                 {"layer_sequence_angle",
                  {424242, 3},
                  "-1",
                  "layer_sequence_angle() - invalid sequence element specified"},
                 {"layer_sequence_xscale",
                  {424242, 3},
                  "-1",
                  "layer_sequence_xscale() - invalid sequence element specified"},
                 {"layer_sequence_yscale",
                  {424242, 3},
                  "-1",
                  "layer_sequence_yscale() - invalid sequence element specified"},
                 {"layer_sequence_get_x", {424242}, "-1", ""},
                 // The head: clamped to [0, length]; the direction by sign.
                 {"layer_sequence_headpos", {e, -5}, "-1", ""},
                 {"layer_sequence_get_headpos", {e}, "0", ""},
                 {"layer_sequence_headpos", {e, 1000}, "-1", ""},
                 {"layer_sequence_get_headpos", {e}, "30", ""},
                 {"layer_sequence_headpos", {e, 4.5}, "-1", ""},
                 {"layer_sequence_get_headpos", {e}, "4.50", ""},
                 {"layer_sequence_headdir", {e, 0}, "-1", ""},
                 {"layer_sequence_get_headdir", {e}, "1", ""},
                 {"layer_sequence_headdir", {e, -0.1}, "-1", ""},
                 {"layer_sequence_get_headdir", {e}, "-1", ""},
                 {"layer_sequence_get_headdir", {424242}, "1", ""},
                 {"layer_sequence_get_headpos", {424242}, "-1", ""},
                 {"layer_sequence_speedscale", {e, -3}, "-1", ""},
                 {"layer_sequence_get_speedscale", {e}, "-3", ""},
                 {"layer_sequence_is_paused", {e}, "0", ""},
                 {"layer_sequence_pause", {e}, "-1", ""},
                 {"layer_sequence_is_paused", {e}, "1", ""},
                 {"layer_sequence_play", {e}, "-1", ""},
                 {"layer_sequence_is_paused", {e}, "0", ""},
                 {"layer_sequence_is_finished", {e}, "0", ""},
                 {"layer_sequence_get_length", {e}, "30", ""},
                 {"layer_sequence_is_paused", {424242}, "-1", ""},
                 {"layer_sequence_get_length", {424242}, "-1", ""},
                 {"layer_sequence_get_sequence", {424242}, "-1", ""},
                 {"layer_sequence_get_instance", {424242}, "-1", ""},
                 {"layer_sequence_pause", {}, "", "layer_sequence_pause() - wrong number of arguments"},
                 {"layer_sequence_headpos", {e}, "", "layer_sequence_headpos() - wrong number of arguments"},
                 {"layer_sequence_exists", {e}, "", "layer_sequence_exists() - wrong number of arguments"},
             });
    // The sequence and the instance as structs.
    const Value sequence = fntest::Call("layer_sequence_get_sequence", {e});
    ASSERT_EQ(sequence.Kind(), KIND_OBJECT);
    // The element refers to the sequence in the table itself and not to a copy of it.
    EXPECT_EQ(sequence.Raw().obj, fntest::Call("sequence_get", {0}).Raw().obj);
    const Value instance = fntest::Call("layer_sequence_get_instance", {e});
    ASSERT_EQ(instance.Kind(), KIND_OBJECT);
    // elementID is the instance's link back to its element. The checks after the destroy use it to
    // see whether that link was cut.
    EXPECT_EQ(fntest::Call("variable_struct_get", {instance, "elementID"}).Real(), e);

    // Destroyed: gone from the layer and from the instance table.
    EXPECT_EQ(fntest::Call("layer_sequence_destroy", {e}).Real(), -1.0);
    EXPECT_EQ(fntest::Call("layer_sequence_exists", {"seq", e}).Real(), 0.0);
    EXPECT_FALSE(fntest::Call("sequence_instance_exists", {0}).Real() != 0.0);
    // The script value `instance` still holds the struct after its element is gone, so it can be
    // read, and -1 marks it as belonging to no element.
    EXPECT_EQ(fntest::Call("variable_struct_get", {instance, "elementID"}).Real(), -1.0);

    // A new element's instance takes the freed slot of the instance table:
    // the old instance still belongs to no element, the new one to its own.
    const double again = fntest::Call("layer_sequence_create", {"seq", 0, 0, "walk"}).Real();
    const Value newer = fntest::Call("layer_sequence_get_instance", {again});
    ASSERT_EQ(newer.Kind(), KIND_OBJECT);
    // The old struct is still held by `instance`, so the new one can't share its address, even
    // though both had the same index in the table.
    EXPECT_NE(newer.Raw().obj, instance.Raw().obj);
    EXPECT_EQ(fntest::Call("variable_struct_get", {instance, "elementID"}).Real(), -1.0);
    EXPECT_EQ(fntest::Call("variable_struct_get", {newer, "elementID"}).Real(), again);
    // Read once more after the new instance's elementID was read, as that lookup must not give the
    // old struct an element again.
    EXPECT_EQ(fntest::Call("variable_struct_get", {instance, "elementID"}).Real(), -1.0);
}

// A finished instance played again starts from the end it plays from.
TEST(SequenceBuiltins, PlayingAFinishedInstanceRewindsIt)
{
    // The builtins give no way to mark an instance as finished, so this test reaches the instance
    // object behind the element and sets its fields by hand.
    LayerGame g(kGame);
    const double e = fntest::Call("layer_sequence_create", {"seq", 0, 0, "walk"}).Real();
    CLayerElement* element = Layer_GetElement(Run_Room, int32_t(e));
    ASSERT_NE(element, nullptr);
    // The cast relies on the element having come from layer_sequence_create just above; elements
    // of other kinds have no m_instanceId.
    CSequenceInstance* instance =
        SequenceManager_GetInstance(static_cast<CLayerSequenceElement*>(element)->m_instanceId);
    ASSERT_NE(instance, nullptr);
    struct Case
    {
        float direction;
        bool finished;
        bool paused;
        double head;
    };
    // A finished instance that runs backward starts at 29, the last frame of a length of 30, and
    // one that runs forward starts at 0. The third case is only paused, so its head stays at 12
    // and playing does no more than resume it.
    for (const Case& c :
         {Case{-1.0f, true, false, 29.0}, Case{1.0f, true, true, 0.0}, Case{-1.0f, false, true, 12.0}})
    {
        // The cases share one instance, so every field is set anew for each. Both heads start at
        // 12, a value that neither rewind produces, which makes an untouched head easy to tell
        // from a moved one.
        instance->m_headDirection = c.direction;
        instance->m_finished = c.finished;
        instance->m_paused = c.paused;
        instance->m_headPosition = 12.0f;
        instance->m_prevHeadPosition = 12.0f;
        fntest::Call("layer_sequence_play", {e});
        EXPECT_DOUBLE_EQ(instance->m_headPosition, c.head) << c.direction << " " << c.finished;
        // The previous head has to move together with the head, and not keep the 12 from before
        // the rewind.
        EXPECT_DOUBLE_EQ(instance->m_prevHeadPosition, c.head);
        EXPECT_FALSE(instance->m_finished);
        EXPECT_FALSE(instance->m_paused);
    }
}

// Sequences and curves are assets that scripts find by name.
TEST(SequenceBuiltins, AssetLookupsFindSequencesAndCurves)
{
    // Each kind of asset has its own numbering, so "inner" is 1 among the sequences and "ease" is
    // 0 among the curves; a script needs the type, 11 or 12, to tell which table an index belongs
    // to. The lookup minds case, so "Ease" gives -1.
    LayerGame g(kGame);
    RunSteps(g, {
                    {"asset_get_index", {"inner"}, "1", ""},
                    {"asset_get_type", {"inner"}, "11", ""},
                    {"asset_get_index", {"ease"}, "0", ""},
                    {"asset_get_type", {"ease"}, "12", ""},
                    {"asset_get_index", {"Ease"}, "-1", ""},
                });
}
