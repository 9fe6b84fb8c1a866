// An instance creation that runs out of memory at any of its allocations
// (the instance and its variables, its object's lists, the collector's root
// set, the room's id map, the layer's element and the room's maps, a
// dynamic layer made for it, the collision tree) raises the game's error and
// leaves every walk of the game as it was: instance_number, instance_find,
// instance_exists, instance_count, with, and the layers' elements; nor is
// its id taken. With memory back, the same creation gives what it gives in a
// game that never failed. The memory manager's limit stands in for a
// machine that has no more: it is set so that each allocation the creation
// makes is, in turn, the one that fails (the pools are off, so that every
// allocation is a block of its own), with the collector's roots and the
// room's maps also at their load bound, where the creation must grow them.
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Roots.h"
#include "Files/Code/VM_TestSupport.h"
#include "Files/Function/Function_GameBuiltins.h"
#include "Files/Function/Function_Layer_Support.h"
#include "Files/Function/Function_ValueSupport.h"
#include "Files/Room/Room_LayersInternal.h"
#include "Files/Room/Room_Layers_TestSupport.h"
#include "TestSupport/TestGameCode.h"
#include "TestSupport/TestMemoryShortage.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace objtest;

namespace
{

using fntest::Value;

constexpr int32_t kParent = 0;
constexpr int32_t kChild = 1;
constexpr int32_t kOther = 2;

// Instances of a solid child (in the collision tree) and of its parent on a
// named layer, and a with-block over the parent (which visits the child's
// instances too) that records each instance it visits.
const std::string kSource = R"(
bytecode 17
major_version 2
room_order 0
object obj_parent
end
object obj_child parent=obj_parent solid=1
end
object obj_other
end
room r0
    layer Instances depth=-10
    instance obj_parent 5 5 layer=Instances
    instance obj_child 7 7 layer=Instances
    instance obj_child 9 9 layer=Instances
    layer Far depth=80
end
code walk_with
)" + gamesrc::With(kParent, "    call.i record 0\n    popz.v\n") +
                            "    exit.i\nend\n";

vmtest::GameOptions Options()
{
    vmtest::GameOptions options;
    options.families = {Game_RegisterInstanceFunctions, InitLayerCoreFunctions};
    return options;
}

std::string Show(const Value& v)
{
    switch (v.Raw().kind & KIND_MASK)
    {
    case KIND_REAL:
        return std::to_string(int64_t(v.Real()));
    case KIND_BOOL:
        return v.Real() != 0.0 ? "true" : "false";
    default:
        return "kind " + std::to_string(v.Raw().kind & KIND_MASK);
    }
}

// A builtin run as the instance self would run it.
Value CallAs(const char* name, CInstance* self, const std::vector<Value>& args)
{
    std::vector<RValue> raw;
    for (const Value& a : args)
        raw.push_back(a.Raw());
    Value result;
    fntest::Lookup(name)(result.Raw(), self, self, int(raw.size()), raw.data());
    return result;
}

// Every walk a game has over the instances, as the game reads them. Layers
// and elements are shown by their names, depths and instances: the ids a
// failed creation took for a layer or an element it made are not given
// back.
std::string Walks(vmtest::Game& game)
{
    std::string text;
    for (const int32_t object : {kParent, kChild, kOther})
    {
        const int n = int(fntest::Call("instance_number", {object}).Real());
        text += "object " + std::to_string(object) + ": number " + std::to_string(n) + ", find";
        for (int i = 0; i <= n; ++i)
            text += " " + Show(fntest::Call("instance_find", {object, i}));
        text += "\n";
    }
    text += "exists";
    for (int32_t id = 100000; id <= g_RoomLastInstanceId + 2; ++id)
        text += " " + Show(fntest::Call("instance_exists", {id}));
    text += "\ninstance_count " + std::to_string(Run_Room->m_activeCount) + "\nwith";
    vmtest::ClearRecorded();
    EXPECT_EQ(game.RunError("walk_with"), "");
    for (const vmtest::RecordedCall& call : vmtest::Recorded())
        text += " " + std::to_string(call.self != nullptr ? call.self->m_id : -1);
    // The layers as the room holds them, dynamic ones too (layer_get_all
    // leaves those out), each with its elements as the game reads them.
    text += "\nlayers";
    for (const CLayer* layer = Run_Room->m_pLayerFirst; layer != nullptr; layer = layer->m_pNext)
    {
        text += "\n  " + std::string(layer->m_pName != nullptr ? layer->m_pName : "<dynamic>") + "@" +
                std::to_string(layer->m_depth) + ":";
        const Value elements = fntest::Call("layer_get_all_elements", {layer->m_id});
        for (int32_t e = 0; e < elements.Raw().arr->length; ++e)
            text +=
                " " + Show(fntest::Call("layer_instance_get_instance", {elements.Raw().arr->items[e].real}));
    }
    return text;
}

// Where the room stands when the creation comes.
struct State
{
    const char* name;
    std::function<void(CRoom*)> prepare;
};

// Instances of obj_other, on one dynamic layer of their own, until the
// table's next entry must grow it.
void FillUntilItMustGrow(CRoom* room, const std::function<bool()>& mustGrow)
{
    while (!mustGrow())
        room->CreateInstanceDepth(50, kOther, 0.0f, 0.0f);
}

const State kStates[] = {
    {"as it starts", [](CRoom*) {}},
    {"the collector's roots at their load bound",
     [](CRoom* room)
     {
         const GCObjectSet* roots = GC_GetRootContainer()->m_roots;
         FillUntilItMustGrow(room, [roots] { return roots->Count() > roots->GrowThreshold(); });
     }},
    {"the room's layer maps at their load bound",
     [](CRoom* room)
     {
         const LayerRoomMaps* maps = Layer_Maps(room);
         FillUntilItMustGrow(room,
                             [maps] { return maps->instances.Count() > maps->instances.GrowThreshold(); });
     }},
};

// One creating builtin with its arguments; what it needs besides is made
// beforehand by prepare.
struct Creation
{
    const char* name;
    std::function<Value(CRoom*)> create;
    std::function<void(CRoom*)> prepare = [](CRoom*) {};
};

const Creation kCreations[] = {
    {"instance_create_depth at a depth without a layer",
     [](CRoom*) {
         return fntest::Call("instance_create_depth", {20, 30, -40, kChild});
     }},
    {"instance_create_depth at a dynamic layer's depth",
     [](CRoom*) {
         return fntest::Call("instance_create_depth", {20, 30, 50, kChild});
     },
     [](CRoom* room) { room->CreateInstanceDepth(50, kOther, 0.0f, 0.0f); }},
    {"instance_create_layer by name",
     [](CRoom*) {
         return fntest::Call("instance_create_layer", {20, 30, "Instances", kChild});
     }},
    {"instance_create_layer by id",
     [](CRoom* room) {
         return fntest::Call("instance_create_layer", {20, 30, Layer_FindByName(room, "Far")->m_id, kParent});
     }},
    {"instance_copy of an instance with variables",
     [](CRoom* room) { return CallAs("instance_copy", room->m_pActiveFirst, {Value::Bool(false)}); },
     [](CRoom* room)
     {
         for (int i = 0; i < 6; ++i)
             vmtest::SetMember(room->m_pActiveFirst, ("variable" + std::to_string(i)).c_str(),
                               vmtest::Real(i));
     }},
};

class InstanceCreationNoMemory : public ::testing::Test
{
protected:
    void SetUp() override { MemoryManager::SetPoolsEnabled(false); }

    GameMemoryErrors errors;
};

TEST_F(InstanceCreationNoMemory, ACreationThatFailsLeavesEveryWalkAsItWas)
{
    for (const State& state : kStates)
    {
        for (const Creation& creation : kCreations)
        {
            SCOPED_TRACE(std::string(creation.name) + ", " + state.name);
            // The creation with room bytes to spare, in a game of its own;
            // true when it raised.
            std::string created;
            const auto attempt = [&](int64_t room)
            {
                LayerGame g(kSource, Options());
                CRoom* running = Run_Room;
                creation.prepare(running);
                state.prepare(running);
                const std::string before = Walks(g.game);
                if (created.empty())
                {
                    const Value id = creation.create(running);
                    EXPECT_EQ(id.Real(), double(g_RoomLastInstanceId));
                    created = Walks(g.game);
                    EXPECT_NE(created, before);
                    return false;
                }
                const bool raised = GameMemoryErrors::Short([&] { creation.create(running); }, room, false);
                const std::string after = Walks(g.game);
                if (raised)
                {
                    EXPECT_EQ(after, before);
                    // With memory back: the instance, and the id, it gets
                    // in a game that never failed.
                    creation.create(running);
                    EXPECT_EQ(Walks(g.game), created) << "created again";
                }
                else
                {
                    EXPECT_EQ(after, created);
                }
                return raised;
            };
            attempt(0);
            const std::vector<int64_t> rooms = GameMemoryErrors::EachAllocationInTurn(attempt);
            EXPECT_GE(rooms.size(), 3u) << "the creation failed at fewer than two of its allocations";
        }
    }
}

} // namespace
