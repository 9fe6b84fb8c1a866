// The walk check reaches the walks that hold a place across game code: each
// walk below, made to forget to find its place again (as a walk without its
// look-up would), is reported by name when it goes on after an event of its
// changed its list; and, finding its place as it does, it is not.
#include "Files/Code/Code_Walk.h"
#include "Files/Graphics/Graphics_RoomDraw.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Lists.h"
#include "Files/Object/Object_TestSupport.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Layers_Draw.h"
#include "Files/Room/Room_Layers_TestSupport.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Step.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

using namespace objtest;

namespace
{

// spawn(): a new instance of object 1 in the running room (the instance
// lists of its object and the room's active list change).
void SpawnBuiltin(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    Command_CreateInstanceDepth(1, 0, nullptr, 0.0f, 0.0f);
    RValue_SetUndefined(&result);
}

// rebuild(): the per-event object lists are made again.
void RebuildBuiltin(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    ObjectLists_Build();
    RValue_SetUndefined(&result);
}

// element(): a sprite element joins the first layer of the running room.
void ElementBuiltin(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    Layer_AddElement(Run_Room, Run_Room->m_pLayerFirst, Layer_AllocSpriteElement(), true);
    RValue_SetUndefined(&result);
}

vmtest::GameOptions Options()
{
    vmtest::GameOptions options;
    options.builtins.push_back({"spawn", SpawnBuiltin, 0});
    options.builtins.push_back({"rebuild", RebuildBuiltin, 0});
    options.builtins.push_back({"element", ElementBuiltin, 0});
    return options;
}

// obj_walked (object 0), whose event of the given kind calls the builtin;
// obj_made (object 1) has no events.
std::string Objects(const std::string& event, const std::string& builtin)
{
    return "code act\n    call.i " + builtin + " 0\n    popz.v\n    exit.i\nend\nobject obj_walked\n    event " +
           event + " act\nend\nobject obj_made\nend\n";
}

struct HoldCase
{
    const char* walk;
    std::string source;
    bool layers; // a started version-2 game with a layer holding the two instances
    // Runs the walk once over the two instances of obj_walked.
    std::function<void()> run;
};

// Runs the case's walk with the check in the report mode, places forgotten
// or not; the reports it made.
int64_t RunHold(const HoldCase& c, bool forget)
{
    CodeWalk_Reset();
    std::unique_ptr<World> world;
    std::unique_ptr<LayerGame> game;
    if (c.layers)
    {
        game = std::make_unique<LayerGame>(c.source, Options());
        Layer_InstallDrawServices();
        ObjectLists_Build();
        for (int k = 0; k < 2; ++k)
            Run_Room->CreateInstanceLayer(Run_Room->m_pLayerFirst, 0, 0.0f, 0.0f);
    }
    else
    {
        world = std::make_unique<World>(c.source, Options());
        ObjectLists_Build();
        for (int k = 0; k < 2; ++k)
            world->Create(0);
    }
    g_CodeWalkForgetPlaces = forget;
    c.run();
    g_CodeWalkForgetPlaces = false;
    const int64_t reports = CodeWalk_Reports();
    if (forget)
    {
        EXPECT_STREQ(CodeWalk_LastWalk(), c.walk);
    }
    return reports;
}

} // namespace

TEST(CodeWalkHolds, EachWalkThatGoesOnFromAChangedListWithoutFindingItsPlaceIsReported)
{
    const CodeCheckMode saved = CodeWalk_Mode();
    CodeWalk_SetMode(CodeCheckMode::Report);
    const float cull[4] = {0.0f, 0.0f, 640.0f, 480.0f};
    const std::string layerRoom = "bytecode 17\nmajor_version 2\nroom_order 0\n";
    const HoldCase cases[] = {
        {"the walk of an object's instances", Objects("step 0", "spawn"), false, [] { DoAStep(); }},
        {"the step's walk of an object's instances", Objects("step 0", "rebuild"), false, [] { DoAStep(); }},
        // Without a sprite an instance's Animation End runs every step.
        {"the animation of the instances", Objects("other 7", "spawn"), false, [] { DoAStep(); }},
        // Room Start, as a room's start runs it.
        {"the walk of the room's instances for an event of each", Objects("other 4", "spawn"), false,
         [] { PerformEventAll(7, 4); }},
        {"a draw event's walk of the room's instances", Objects("draw 64", "spawn"), false,
         [&] { Room_PerformDrawEvent(cull, 8, 64); }},
        {"a draw event's walk of the room's layers",
         layerRoom + Objects("draw 64", "element") + "room r0\n    layer walked depth=0\nend\n", true,
         [&] { Room_PerformDrawEvent(cull, 8, 64); }},
    };
    for (const HoldCase& c : cases)
    {
        SCOPED_TRACE(c.walk);
        EXPECT_GT(RunHold(c, true), 0);
        EXPECT_EQ(RunHold(c, false), 0);
    }
    CodeWalk_Reset();
    CodeWalk_SetMode(saved);
}
