// The layer, tilemap, tile-word and tile builtins: their argument counts,
// and their results, console lines and runtime errors on a started game.
#include "Files/Code/Code_Array.h"
#include "Files/Function/Function_Layer.h"
#include "Files/Function/Function_TestSupport.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Layers_TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>

using fntest::Value;
using namespace objtest;

namespace
{

// The counts scripts rely on, by name.
const std::map<std::string, int>& ExpectedCounts()
{
    // The lambda runs once, on the first call, and later calls return a reference to the same map.
    // The loop in the registration test can therefore call this function for each entry without
    // rebuilding it.
    static const std::map<std::string, int> counts = []
    {
        // Counts are written by assignment, so a name listed in two of the groups below would keep
        // the later count and the map would hold one entry fewer than the lists suggest. Keep each
        // name in a single group.
        std::map<std::string, int> m;
        for (const char* n : {"layer_get_target_room", "layer_reset_target_room", "layer_get_all",
                              "layer_is_draw_depth_forced", "layer_get_forced_depth", "tilemap_get_global_mask"})
            m[n] = 0;
        // These are the counts given at registration, not a limit on what the steps below may
        // pass. layer_get_id is registered with 1 and is still called with two arguments there, to
        // reach its own "wrong number of arguments" error.
        for (const char* n :
             {"layer_get_id", "layer_get_id_at_depth", "layer_get_depth", "layer_destroy", "layer_destroy_instances",
              "layer_get_visible", "layer_exists", "layer_get_x", "layer_get_y", "layer_get_hspeed",
              "layer_get_vspeed", "layer_get_script_begin", "layer_get_script_end", "layer_get_shader",
              "layer_set_target_room", "layer_get_all_elements", "layer_get_name", "layer_get_element_layer",
              "layer_get_element_type", "layer_background_get_id", "layer_background_destroy",
              "layer_background_get_visible", "layer_background_get_sprite", "layer_background_get_htiled",
              "layer_background_get_vtiled", "layer_background_get_xscale", "layer_background_get_yscale",
              "layer_background_get_stretch", "layer_background_get_blend", "layer_background_get_alpha",
              "layer_background_get_index", "layer_background_get_speed", "layer_sprite_destroy",
              "layer_sprite_get_sprite", "layer_sprite_get_index", "layer_sprite_get_speed",
              "layer_sprite_get_xscale", "layer_sprite_get_yscale", "layer_sprite_get_angle",
              "layer_sprite_get_blend", "layer_sprite_get_alpha", "layer_sprite_get_x", "layer_sprite_get_y",
              "instance_activate_layer", "instance_deactivate_layer", "layer_tilemap_get_id",
              "layer_tilemap_destroy", "tileset_get_texture", "tileset_get_uvs", "tileset_get_name",
              "tilemap_get_tileset", "tilemap_get_tile_width", "tilemap_get_tile_height",
              "tilemap_get_width", "tilemap_get_height", "tilemap_get_x", "tilemap_get_y",
              "tilemap_set_global_mask", "tilemap_get_mask", "tilemap_get_frame", "tile_set_empty",
              "tile_get_empty", "tile_get_index", "tile_get_flip", "tile_get_mirror", "tile_get_rotate",
              "layer_tile_destroy", "layer_tile_get_sprite", "layer_tile_get_xscale", "layer_tile_get_yscale",
              "layer_tile_get_blend", "layer_tile_get_alpha", "layer_tile_get_x", "layer_tile_get_y",
              "layer_tile_get_region", "layer_tile_get_visible", "layer_instance_get_instance"})
            m[n] = 1;
        // Two builtins here also work with fewer arguments than they register: layer_create is
        // called with a depth alone, and layer_tile_exists with an element id alone. A change to
        // their registered 2 must not be taken as a change to what scripts may pass.
        for (const char* n :
             {"layer_create", "layer_add_instance", "layer_has_instance", "layer_set_visible", "layer_x", "layer_y",
              "layer_hspeed", "layer_vspeed", "layer_script_begin", "layer_script_end", "layer_shader", "layer_depth",
              "layer_element_move", "layer_force_draw_depth", "layer_background_exists", "layer_background_create",
              "layer_background_visible", "layer_background_htiled", "layer_background_vtiled",
              "layer_background_xscale", "layer_background_yscale", "layer_background_stretch",
              "layer_background_blend", "layer_background_alpha", "layer_background_index",
              "layer_background_speed", "layer_background_sprite", "layer_background_change",
              "layer_sprite_get_id", "layer_sprite_exists", "layer_sprite_change", "layer_sprite_index",
              "layer_sprite_speed", "layer_sprite_xscale", "layer_sprite_yscale", "layer_sprite_angle",
              "layer_sprite_blend", "layer_sprite_alpha", "layer_sprite_x", "layer_sprite_y",
              "layer_tilemap_exists", "tilemap_tileset", "tilemap_x", "tilemap_y", "tilemap_set_width",
              "tilemap_set_height", "tilemap_clear", "tilemap_set_mask", "tile_set_index", "tile_set_flip",
              "tile_set_mirror", "tile_set_rotate", "layer_tile_exists", "layer_tile_change", "layer_tile_xscale",
              "layer_tile_yscale", "layer_tile_blend", "layer_tile_alpha", "layer_tile_x", "layer_tile_y",
              "layer_tile_visible"})
            m[n] = 2;
        for (const char* n : {"tilemap_get", "tilemap_get_at_pixel", "tilemap_get_cell_x_at_pixel",
                              "tilemap_get_cell_y_at_pixel", "draw_tilemap"})
            m[n] = 3;
        for (const char* n : {"layer_sprite_create", "tilemap_set", "tilemap_set_at_pixel"})
            m[n] = 4;
        m["layer_tile_region"] = 5;
        m["draw_tile"] = 5;
        m["layer_tilemap_create"] = 6;
        m["layer_tile_create"] = 8;
        return m;
    }();
    return counts;
}

// Compares the registered table with the expected map in both directions: the loop rejects unknown
// names, wrong counts and repeats, and the size check after it catches names that were never
// registered. Adding a builtin to InitLayerFunctions means adding its count to ExpectedCounts as
// well.
TEST(LayerBuiltins, EveryBuiltinIsRegisteredWithItsArgumentCount)
{
    const fntest::Table table = fntest::RegisteredBy(InitLayerFunctions);
    // Holds the names met so far. It serves both the duplicate check inside the loop and the
    // completeness check after it.
    std::map<std::string, int> seen;
    for (const auto& [name, argc] : table)
    {
        // This has to be an ASSERT, because at() on the next line throws for a name that is not in
        // the map.
        ASSERT_EQ(ExpectedCounts().count(name), 1u) << name << " is not a layer builtin";
        EXPECT_EQ(argc, ExpectedCounts().at(name)) << name;
        // Looked up before the name is stored, so the first sighting gives 0 and a second gives 1.
        EXPECT_EQ(seen.count(name), 0u) << name << " registered twice";
        seen[name] = argc;
    }
    // The loop has shown that the names in seen are expected ones, so equal sizes mean equal sets.
    // If one registration were dropped, seen would be one short and this would fail.
    EXPECT_EQ(seen.size(), ExpectedCounts().size());
    // The order of the table matters here as well: a builtin placed ahead of layer_get_id fails
    // this line even when its name and count are right.
    EXPECT_EQ(table.front().first, "layer_get_id");
}

// A result as text: numbers with %.10g, strings quoted, arrays bracketed.
std::string Show(const RValue& v)
{
    char buffer[64];
    // The mask drops bits of the kind word outside KIND_MASK, so a value carrying extra bits there
    // is shown like a plain one of its kind.
    switch (v.kind & KIND_MASK)
    {
    case KIND_REAL:
        // Ten significant digits are enough to print a 32-bit tile word in full: 3221225473 and
        // -1073741822 both have ten. With plain %g they would be rounded to six digits and
        // different words could compare equal.
        snprintf(buffer, sizeof buffer, "%.10g", v.real);
        return buffer;
    case KIND_BOOL:
        // Booleans get their own words so that a step checks the kind of the result too.
        // tilemap_set must give "true" or "false", while layer_exists must give the number "1" or
        // "0".
        return v.real != 0.0 ? "true" : "false";
    case KIND_STRING:
        // A null string is shown as an empty one. The quotes are still there, so a step expecting
        // an empty string writes two quote characters, which RunSteps does not confuse with the
        // empty result that stands for a raised error.
        return "\"" + std::string(v.str != nullptr ? v.str->Text() : "") + "\"";
    case KIND_ARRAY:
    {
        std::string text = "[";
        // The null test is part of the loop condition, so an array value without storage prints as
        // []. Items go through Show again, so nested arrays come out as nested brackets.
        for (int32_t i = 0; v.arr != nullptr && i < v.arr->length; ++i)
            text += (i > 0 ? "," : "") + Show(v.arr->items[i]);
        return text + "]";
    }
    case KIND_UNDEFINED:
        return "undefined";
    default:
        // Kinds without a case show their number, so a builtin that starts returning another kind,
        // such as an integer one, fails its step even if the value is numerically the same.
        return "<kind " + std::to_string(v.kind & KIND_MASK) + ">";
    }
}

// The first two layer names of r0 differ only in case, which lets the steps check that a lookup
// ignores case and takes the earlier one. Objects are numbered in order, obj_a 0 and obj_b 1, so
// the single obj_b instance can be matched by its own index and by its parent's. The tilemap lists
// four cells for a 4 by 3 grid: they fill row 0, and cells read from the next row give 0.
const char* kGame = R"(
bytecode 17
major_version 2
room_order 0 1
object obj_a
end
object obj_b parent=obj_a
end
room r0
    layer Background type=background depth=100 sprite=3
    layer background type=instances depth=200
    layer Instances depth=0
    instance obj_b 5 5 layer=Instances id=100005
    layer Tiles type=tilemap depth=50 tileset=0 columns=4 rows=3 cells=1,2,3,0xC0000001
end
room r1
    layer Other depth=7
end
)";

// One builtin call and what it must do. An empty result switches the meaning of message from
// console output to the text of a runtime error, so a step that should raise must leave result
// empty and give a message.
struct Step
{
    const char* name;
    std::vector<Value> args;
    std::string result;  // Show() of the result; "" when the call raises
    std::string message; // the runtime error, or text the console must end with ("" for none)
};

// Runs the steps in order against one game and does not reset it between them, so a step sees the
// changes of those before it. The checks are EXPECTs: a failed step is reported and the rest still
// run, which can make later steps fail in turn.
void RunSteps(LayerGame& g, const std::vector<Step>& steps)
{
    for (const Step& s : steps)
    {
        // Cleared for each step so that the console comparison below sees this call's output
        // alone.
        g.console.Clear();
        std::string error, result;
        // Only ZrTXSException counts as a script error. Another exception type leaves this
        // function and fails the test at once, without the call text built below.
        try
        {
            // If the call raises, the assignment does not happen and result stays empty.
            result = Show(fntest::CallArgs(s.name, s.args).Raw());
        }
        catch (const ZrTXSException& e)
        {
            error = e.Message();
        }
        // Rebuilds the call as text for the failure message, for example layer_get_id("a", "b"),
        // since the steps share the same few EXPECT lines and a line number would not tell them
        // apart.
        std::string where = std::string(s.name) + "(";
        for (size_t i = 0; i < s.args.size(); ++i)
            where += (i > 0 ? ", " : "") + Show(s.args[i].Raw());
        where += ")";
        if (s.result.empty())
        {
            // The error need only contain the message, so text added around it by the runtime does
            // no harm. A call that did not raise leaves error empty, and a non-empty message is
            // then not found, so the step fails. An empty message would be found in anything,
            // which is why raising steps need one. Console output is not compared for these steps.
            EXPECT_NE(error.find(s.message), std::string::npos) << where << " raised \"" << error << "\"";
            continue;
        }
        // Checked before the result, so that an unexpected error shows its own text and not just
        // an empty result.
        EXPECT_EQ(error, "") << where;
        EXPECT_EQ(result, s.result) << where;
        // The whole console text is compared, not a part of it, so the trailing newline belongs in
        // the expected message, and a call that should be silent fails if it prints anything.
        const std::string console = g.console.Text();
        if (s.message.empty())
            EXPECT_EQ(console, "") << where;
        else
            EXPECT_EQ(console, s.message) << where;
    }
}

TEST(LayerBuiltins, LayersAreFoundMadeAndChangedAsScriptsExpect)
{
    LayerGame g(kGame);
    // Layer ids are looked up, not written as numbers, because the game text does not fix them.
    // They are kept as double so that they can be passed to the builtins as script numbers.
    const double back = Layer_FindByName(Run_Room, "Background")->m_id;
    const double lower = Layer_FindByName(Run_Room, "Instances")->m_id;
    // Order matters in this list. layer_add_instance moves 100005 from Instances to Background, so
    // asking Background for it gives -1 before that step and 1 after it. Values may be stored
    // unchecked or limited: shader 9999 is read back as given, while a forced depth of 20000 reads
    // 16000 and 10.7 reads 10. Many setters return -1 on success as well as on a missing layer, so
    // a following getter or the console line tells the two apart.
    RunSteps(g, {
        // Names ignore case; the first of two equal names wins.
        {"layer_get_id", {"BACKGROUND"}, Show(Value(back).Raw()), ""},
        {"layer_get_id", {"nothing"}, "-1", ""},
        {"layer_get_id", {"a", "b"}, "", "layer_get_id() - wrong number of arguments"},
        {"layer_get_id_at_depth", {100}, "[" + Show(Value(back).Raw()) + "]", ""},
        {"layer_get_id_at_depth", {12345}, "[-1]", ""},
        {"layer_get_id_at_depth", {}, "", "layer_get_id_at_depth() - takes a single argument"},
        {"layer_get_depth", {"instances"}, "0", ""},
        {"layer_get_depth", {"missing"}, "-1", "layer_get_depth() - layer not found in current room\n"},
        {"layer_create", {}, "", "layer_create() - must have at least 1 argument"},
        {"layer_exists", {"Background"}, "1", ""},
        {"layer_exists", {9999}, "0", ""},
        {"layer_x", {"missing", 5}, "-1", ""},
        {"layer_get_x", {"missing"}, "0", ""},
        {"layer_x", {back, 12.5}, "-1", ""},
        {"layer_get_x", {back}, "12.5", ""},
        {"layer_vspeed", {back, -2}, "-1", ""},
        {"layer_get_vspeed", {back}, "-2", ""},
        {"layer_set_visible", {"missing", 0}, "-1",
         "layer_set_visible() - could not find specified layer in current room\n"},
        {"layer_set_visible", {back, 0}, "-1", ""},
        {"layer_get_visible", {back}, "0", ""},
        {"layer_get_visible", {"missing"}, "0",
         "layer_get_visible() - could not find specified layer in current room\n"},
        {"layer_shader", {back, 9999}, "-1", ""},
        {"layer_get_shader", {back}, "9999", ""},
        {"layer_get_shader", {"missing"}, "-1", ""},
        {"layer_script_begin", {back, "text"}, "", "layer_script_begin :: invalid script reference"},
        {"layer_script_end", {back, 3}, "-1", ""},
        {"layer_get_script_end", {back}, "3", ""},
        {"layer_get_script_begin", {back}, "-1", ""},
        // An instance of the object, of a child object, or by id.
        {"layer_has_instance", {"Instances", 1}, "1", ""},
        {"layer_has_instance", {"Instances", 0}, "1", ""},
        {"layer_has_instance", {"Instances", 100005}, "1", ""},
        {"layer_has_instance", {"Background", 100005}, "-1", ""},
        {"layer_has_instance", {"Instances", 100777}, "-1",
         "layer_has_instance() - could not find specified instance\n"},
        {"layer_has_instance", {"missing", 1}, "-1",
         "layer_has_instance() - could not find specified layer in current room\n"},
        {"layer_add_instance", {"missing", 100005}, "",
         "layer_add_instance() - could not find specified layer in current room"},
        {"layer_add_instance", {back, 100777}, "", "layer_add_instance() - could not find specified instance"},
        {"layer_add_instance", {back, 100005}, "-1", ""},
        {"layer_has_instance", {"Background", 100005}, "1", ""},
        {"layer_get_element_type", {}, "", "layer_get_element_type() - takes a single parameter"},
        {"layer_get_element_type", {424242}, "-1", "layer_get_element_type() - can't find specified element\n"},
        {"layer_get_element_layer", {424242}, "-1", "layer_get_element_layer() - can't find specified element\n"},
        {"layer_get_all", {1}, "", "layer_get_all() - doesn't take any arguments"},
        {"layer_get_name", {"BACKGROUND"}, "\"Background\"", ""},
        {"layer_get_name", {"missing"}, "-1", ""},
        {"layer_depth", {"missing", 4}, "-1", "layer_depth() - can't find specified layer\n"},
        {"layer_depth", {}, "", "layer_depth() - wrong number of parameters"},
        {"layer_depth", {lower, 30}, "-1", ""},
        {"layer_get_depth", {lower}, "30", ""},
        {"layer_element_move", {1}, "", "layer_element_move() - takes two parameters"},
        {"layer_element_move", {424242, lower}, "-1", "layer_element_move() - can't find specified element\n"},
        {"layer_force_draw_depth", {1, 20000}, "undefined", ""},
        {"layer_get_forced_depth", {}, "16000", ""},
        {"layer_is_draw_depth_forced", {}, "1", ""},
        {"layer_force_draw_depth", {0, 10.7}, "undefined", ""},
        {"layer_get_forced_depth", {}, "10", ""},
        {"layer_force_draw_depth", {0}, "", "layer_force_draw_depth() - takes two parameters"},
        {"layer_instance_get_instance", {424242}, "-4", ""},
        {"layer_destroy", {"missing"}, "-1", "layer_destroy() - layer not found in current room\n"},
        {"layer_destroy_instances", {"missing"}, "-1", "layer_destroy_instances() - can't find specified layer\n"},
    });
    // The instance followed its layer to depth 30, then moved.
    const CInstance* instance = InstanceIdMap_Find(100005);
    // The pointer is dereferenced right below, so the test has to stop here if the id is gone.
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(instance->m_layerId, int32_t(back));
    // 100 is the depth of Background. The instance had already been moved there when Instances was
    // set to depth 30, so that later change must not reach it.
    EXPECT_EQ(instance->m_depth, 100.0f);

    // A made layer is named after its id; layer_get_all lists the room's
    // layers that are not dynamic.
    const Value made = fntest::Call("layer_create", {100});
    // Room for two quotes, the seven characters of the prefix, up to eight hex digits and the
    // terminator: 18 of the 32 bytes.
    char name[32];
    // The quotes are part of the expected text because Show quotes strings. The id is in lowercase
    // hex without padding, so an id of 26 would give "_layer_1a".
    snprintf(name, sizeof name, "\"_layer_%x\"", unsigned(made.Real()));
    EXPECT_EQ(Show(fntest::Call("layer_get_name", {made}).Raw()), name);
    // Two layers now share depth 100. Both are listed, with the room's own layer ahead of the made
    // one.
    EXPECT_EQ(Show(fntest::Call("layer_get_id_at_depth", {100}).Raw()),
              "[" + Show(Value(back).Raw()) + "," + Show(made.Raw()) + "]");
    const Value all = fntest::Call("layer_get_all");
    // Compared with the room's own count, so adding a layer to the game text does not require a
    // change here.
    EXPECT_EQ(all.Raw().arr->length, Run_Room->m_layerCount);

    // The target room: another room's layers until reset; an index that
    // names no room means the running room.
    fntest::Call("layer_set_target_room", {1});
    // r1 has a single layer, so a list of exactly its id shows that the builtin read the target
    // room and not the running one.
    EXPECT_EQ(Show(fntest::Call("layer_get_all").Raw()),
              "[" + std::to_string(Layer_FindByName(Room_Data(1), "Other")->m_id) + "]");
    // An instance element for any id in a room that is not running.
    EXPECT_EQ(Show(fntest::Call("layer_add_instance", {"Other", 123}).Raw()), "-1");
    // No instance 123 exists, yet the element is added. In the running room the same request with
    // the unknown id 100777 raised an error in the steps above.
    EXPECT_EQ(Layer_FindByName(Room_Data(1), "Other")->m_elementCount, 1);
    // The index is stored as given and read back as 99. The fallback happens when a layer is
    // looked up, which is why Background is found although no room 99 exists.
    fntest::Call("layer_set_target_room", {99});
    EXPECT_EQ(Show(fntest::Call("layer_get_target_room").Raw()), "99");
    EXPECT_EQ(Show(fntest::Call("layer_exists", {"Background"}).Raw()), "1");
    // Resetting puts the target back to -1, so the calls below work on the running room again.
    fntest::Call("layer_reset_target_room");
    EXPECT_EQ(Show(fntest::Call("layer_get_target_room").Raw()), "-1");

    // layer_destroy_instances destroys the instances and keeps the rest.
    const Value tile = fntest::Call("layer_tile_create", {back, 0, 0, 1, 0, 0, 8, 8});
    // Fetched before the layer's instances are destroyed, because the flag is read through this
    // pointer afterwards. That relies on the call marking the instance dead while its storage
    // stays in place.
    CInstance* moved = InstanceIdMap_Find(100005);
    fntest::Call("layer_destroy_instances", {back});
    const CLayer* background = Layer_FindById(Run_Room, int32_t(back));
    // Guards the element count below, and also shows that the layer itself outlives the
    // destruction of its instances.
    ASSERT_NE(background, nullptr);
    EXPECT_EQ(background->m_elementCount, 2); // its background and the tile
    // Masked so that other flags may be set as well without failing the check.
    EXPECT_EQ(moved->m_instanceFlags & INSTANCE_DEAD, INSTANCE_DEAD);
    EXPECT_EQ(Show(fntest::Call("layer_tile_exists", {back, tile}).Raw()), "1");
}

TEST(LayerBuiltins, BackgroundSpriteAndTileElements)
{
    // A fresh game, so nothing depends on the layer changes made by the test before it.
    LayerGame g(kGame);
    const Value bg = fntest::Call("layer_background_get_id", {"Background"});
    // A failed lookup gives -1. Stopping here avoids a run of misleading failures in the steps
    // that use bg.
    ASSERT_GE(bg.Real(), 0.0);
    // The arguments are layer, x, y and sprite, which the steps read back as x 4 and sprite 2. The
    // same element later serves as one of the wrong kind: layer_background_xscale on it returns
    // -1, and its own x scale stays 1.
    const Value sprite = fntest::Call("layer_sprite_create", {"Instances", 4, 6, 2});
    // The last four arguments are the source region, read back as [16,32,8,8], and the 7 before
    // them is the sprite. This tile also shows float rounding: blend 16777217 is 2 to the 24th
    // plus 1, which a float cannot hold, so it reads 16777216.
    const Value tile = fntest::Call("layer_tile_create", {"Instances", 0, 0, 7, 16, 32, 8, 8});
    // Placed on Instances, which has no background in the game text, so a lookup by layer name can
    // be told apart from an existence check by element id.
    const Value made = fntest::Call("layer_background_create", {"Instances", 5});
    // Getters given the unknown id 424242 return a default silently, and the default depends on
    // the property: visible 1, alpha 0, x scale 1, index -1. Return conventions differ too, with
    // layer_sprite_index giving 0 where its neighbours give -1. A blend of -1 reads back as -1
    // from a background but as 4294967295, its unsigned 32-bit form, from a sprite. The destroy
    // step comes near the end because the sprite is needed until then.
    RunSteps(g, {
        {"layer_background_get_sprite", {bg}, "3", ""},
        {"layer_background_get_visible", {424242}, "1", ""},
        {"layer_background_get_alpha", {424242}, "0", ""},
        {"layer_background_get_xscale", {424242}, "1", ""},
        {"layer_background_get_index", {424242}, "-1", ""},
        {"layer_background_blend", {bg, -1}, "-1", ""},
        {"layer_background_get_blend", {bg}, "-1", ""},
        {"layer_background_xscale", {sprite, 3}, "-1", ""},
        {"layer_sprite_get_xscale", {sprite}, "1", ""},
        {"layer_background_change", {bg, 9}, "-1", ""},
        {"layer_background_get_sprite", {bg}, "9", ""},
        {"layer_background_htiled", {bg, 1}, "-1", ""},
        {"layer_background_get_htiled", {bg}, "1", ""},
        {"layer_background_get_id", {"Instances"}, "-1", ""}, // made by script: no name
        {"layer_background_exists", {"Instances", made}, "1", ""},
        {"layer_background_get_speed", {made}, "1", ""},
        {"layer_background_get_blend", {made}, "-1", ""},
        {"layer_background_create", {"missing", 1}, "",
         "layer_background_create() - could not find specified layer in current room"},
        {"layer_sprite_create", {"missing", 0, 0, 1}, "",
         "layer_sprite_create() - could not find specified layer in current room\n"},
        {"layer_sprite_create", {"Instances", 0, 0}, "", "layer_sprite_create() - wrong number of arguments"},
        {"layer_sprite_get_x", {sprite}, "4", ""},
        {"layer_sprite_get_sprite", {sprite}, "2", ""},
        {"layer_sprite_blend", {sprite, -1}, "-1", ""},
        {"layer_sprite_get_blend", {sprite}, "4294967295", ""},
        {"layer_sprite_index", {sprite, 7.5}, "0", ""},
        {"layer_sprite_get_index", {sprite}, "7.5", ""},
        {"layer_sprite_exists", {"Instances", sprite}, "1", ""},
        {"layer_sprite_exists", {"Instances", tile}, "0", ""},
        {"layer_sprite_get_sprite", {424242}, "-1", ""},
        {"layer_tile_exists", {sprite}, "1", ""},
        {"layer_tile_exists", {"Instances", sprite}, "0", ""},
        {"layer_tile_exists", {1, 2, 3}, "", "layer_tile_exists() - takes one or two parameters"},
        {"layer_tile_get_region", {tile}, "[16,32,8,8]", ""},
        {"layer_tile_get_region", {424242}, "-1", ""},
        {"layer_tile_visible", {tile, 0.2}, "-1", ""},
        {"layer_tile_get_visible", {tile}, "1", ""},
        {"layer_tile_visible", {tile, 0}, "-1", ""},
        {"layer_tile_get_visible", {tile}, "0", ""},
        {"layer_tile_get_xscale", {424242}, "1", ""},
        {"layer_tile_get_x", {424242}, "0", ""},
        {"layer_tile_get_sprite", {424242}, "-1", ""},
        {"layer_tile_blend", {tile, 16777217}, "-1", ""},
        {"layer_tile_get_blend", {tile}, "16777216", ""}, // read as a float
        {"layer_tile_change", {tile}, "", "\"layer_tile_change\"() - wrong number of arguments"},
        {"layer_tile_region", {tile}, "", "layer_tile_region() - wrong number of arguments"},
        {"layer_tile_create", {"missing", 0, 0, 1, 0, 0, 1, 1}, "-1",
         "layer_tile_create() - could not find specified layer in current room\n"},
        // Destroying by any id removes the element whatever its kind.
        {"layer_background_destroy", {sprite}, "-1", ""},
        {"layer_sprite_exists", {"Instances", sprite}, "0", ""},
        {"layer_get_element_type", {tile}, "7", ""},
    });
}

// Covers a tilemap loaded with the room, one made by script without cells, and the bit layout of a
// tile word.
TEST(LayerBuiltins, TilemapsAndTileWords)
{
    LayerGame g(kGame);
    const Value map = fntest::Call("layer_tilemap_get_id", {"Tiles"});
    // As with the background, -1 would mean the layer has no tilemap, and the steps on map would
    // then test nothing.
    ASSERT_GE(map.Real(), 0.0);
    // Made 0 by 0 on purpose, so it has no cells. Writing to it returns false with a console line,
    // while reading or clearing raises. Setting its width to 5 also gives it a height of 1, and a
    // width of 0 is raised to 1, after which clear and get work.
    const Value made = fntest::Call("layer_tilemap_create", {"Tiles", 10, 0, 0, 0, 0});
    // In a tile word the index sits in the low bits, with mirror at bit 28, flip at 29 and rotate
    // at 30: rotating 1 gives 1073741824 + 1. Builtins that change a word return it as signed
    // 32-bit, so 0xC0000001 with index 2 becomes 0xC0000002, shown as -1073741822, while
    // tilemap_get shows a stored cell unsigned as 3221225473. Flip needs more than 0.5 to count as
    // on. The global mask is put back to 2147483647 before the steps go on.
    RunSteps(g, {
        {"tilemap_get", {map, 3, 0}, "3221225473", ""},
        {"tile_set_index", {3221225473.0, 2}, "-1073741822", ""},
        {"tilemap_get", {map, -1, 0}, "-1", ""},
        {"tilemap_get", {map, 4, 0}, "-1", ""},
        {"tilemap_set", {map, 7, 4, 0}, "false", ""},
        {"tilemap_set", {map, 7, 0, 0}, "true", ""},
        {"tilemap_get", {map, 0, 0}, "7", ""},
        {"tilemap_set", {map, 7, 0}, "", "tilemap_set() - wrong number of arguments\n"},
        {"tilemap_set", {424242, 7, 0, 0}, "false", "tilemap_set() - couldn't find specified tilemap\n"},
        {"tilemap_set", {made, 7, 0, 0}, "false", "tilemap_set() - tilemap is 0 by 0, not setting anything\n"},
        {"tilemap_get", {made, 0, 0}, "", "tilemap_get() - tilemap element corrupted"},
        {"tilemap_get", {424242, 0, 0}, "-1", "tilemap_get() - couldn't find specified tilemap\n"},
        {"tilemap_get_frame", {424242}, "-1", "tilemap_get_frame() - couldn't find specified tilemap\n"},
        {"tilemap_get_width", {map}, "4", ""},
        {"tilemap_get_mask", {map}, "2147483647", ""},
        {"tilemap_set_mask", {424242, 3}, "-1", "tilemap_set_mask() - couldn't find specified tilemap\n"},
        {"tilemap_get_global_mask", {}, "2147483647", ""},
        {"tilemap_set_global_mask", {3}, "-1", ""},
        {"tilemap_get_global_mask", {}, "3", ""},
        {"tilemap_set_global_mask", {2147483647.0}, "-1", ""},
        {"tilemap_get_tile_width", {map}, "", "tilemap_get_tile_width() - could not find tileset for this map"},
        {"tilemap_get_at_pixel", {made, 0, 0}, "", "tilemap_get_at_pixel() - tilemap element corrupted"},
        {"tilemap_clear", {made, 1}, "", "tilemap_clear() - tilemap element corrupted"},
        // Resizing keeps each cell at its column and row.
        {"tilemap_set_width", {map, 6}, "-1", ""},
        {"tilemap_get", {map, 3, 0}, "3221225473", ""},
        {"tilemap_get", {map, 5, 0}, "0", ""},
        {"tilemap_get", {map, 0, 1}, "0", ""},
        {"tilemap_set_width", {map, 2}, "-1", ""},
        {"tilemap_get", {map, 1, 0}, "2", ""},
        {"tilemap_set_width", {made, 5}, "-1", ""},
        {"tilemap_get_height", {made}, "1", ""},
        {"tilemap_set_width", {made, 0}, "-1", ""},
        {"tilemap_get_width", {made}, "1", ""},
        {"layer_tilemap_exists", {"Tiles", made}, "1", ""},
        {"layer_tilemap_exists", {"missing", made}, "0", "layer_tilemap_exists() - specified tilemap not found\n"},
        {"layer_tilemap_get_id", {"missing"}, "-1", "layer_tilemap_get_id() - specified tilemap not found\n"},
        {"layer_tilemap_create", {"missing", 0, 0, 0, 1, 1}, "",
         "layer_tilemap_create() - could not find specified layer in current room\n"},
        {"tilemap_clear", {made, 5}, "-1", ""},
        {"tilemap_get", {made, 0, 0}, "5", ""},
        // The cell word.
        {"tile_set_empty", {3221225473.0}, "-1073741824", ""},
        {"tile_set_flip", {1, 0.5}, "1", ""},
        {"tile_set_flip", {1, 0.6}, "536870913", ""},
        {"tile_set_mirror", {1, 1}, "268435457", ""},
        {"tile_set_rotate", {1, 1}, "1073741825", ""},
        {"tile_get_rotate", {1073741825}, "1", ""},
        {"tile_get_mirror", {1}, "0", ""},
        {"tile_get_index", {1073741825}, "1", ""},
        {"tile_get_empty", {1073741824}, "1", ""},
        {"tile_get_index", {}, "", "tilemap_tile_get_index() - wrong number of arguments"},
        {"tile_set_index", {1}, "", "tile_set_index() - wrong number of arguments"},
        {"layer_tilemap_destroy", {made}, "-1", ""},
        {"layer_tilemap_exists", {"Tiles", made}, "0", ""},
    });
}

} // namespace
