// The collision tree under the game step (entries follow moves, creations,
// destructions and activations; searches equal a scan of the room), the
// collision stage (events on both sides, the solid put-back in its order)
// and the boundary stage (Outside Room, Intersect Boundary, the views).
#include "Files/Object/Collision_TestSupport.h"
#include "Files/Object/Collision_Tree.h"
#include "Files/Object/Instance_Collision.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Lists.h"
#include "Files/Object/Object_TestSupport.h"
#include "Files/Run/Run_Collision.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Main.h"
#include "Files/Run/Run_Step.h"
#include "Files/Runner/Runner_GameFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

using namespace objtest;

namespace
{

// note(tag): the tag with self's position at the time, as "tag@x,y".
std::vector<std::string> g_Notes;

void NoteBuiltin(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    const CInstance* s = CInstance::From(self);
    std::string text = argc > 0 && (args[0].kind & KIND_MASK) == KIND_STRING ? args[0].str->Text() : "";
    if (s != nullptr)
        text += "@" + std::to_string(int(s->m_x)) + "," + std::to_string(int(s->m_y));
    g_Notes.push_back(text);
    RValue_SetUndefined(&result);
}

// set_hspeed(v) and deactivate_other() for the events.
void SetHSpeedBuiltin(RValue& result, CInstance* self, CInstance*, int, RValue* args)
{
    if (CInstance* s = CInstance::From(self))
        s->SetHSpeed(float(args[0].real));
    RValue_SetUndefined(&result);
}

void DeactivateOtherBuiltin(RValue& result, CInstance*, CInstance* other, int, RValue*)
{
    if (CInstance* o = CInstance::From(other))
        o->Deactivate();
    RValue_SetUndefined(&result);
}

vmtest::GameOptions Options()
{
    vmtest::GameOptions options;
    options.builtins.push_back({"note", NoteBuiltin, 1});
    options.builtins.push_back({"set_hspeed", SetHSpeedBuiltin, 1});
    options.builtins.push_back({"deactivate_other", DeactivateOtherBuiltin, 0});
    return options;
}

// A code block that notes the tag, then runs more lines.
std::string NoteCode(const std::string& name, const std::string& tag, const std::string& more = "")
{
    return "code " + name + "\n    push.s \"" + tag + "\"\n    conv.s.v\n    call.i note 1\n    popz.v\n" +
           more + "    exit.i\nend\n";
}

std::string SetHSpeed(int value)
{
    return "    push.i " + std::to_string(value) + "\n    conv.i.v\n    call.i set_hspeed 1\n    popz.v\n";
}

struct CollisionWorld : coltest::SpriteWorld
{
    explicit CollisionWorld(const std::string& source) : SpriteWorld(source, Options()) { g_Notes.clear(); }
};

bool Collect(CInstance* instance, void* context)
{
    static_cast<std::set<int32_t>*>(context)->insert(instance->m_id);
    return true;
}

} // namespace

TEST(CollisionTree, FollowsTheStepAndMatchesAScanOfTheRoom)
{
    CollisionWorld cw(R"(
object rock sprite=0 solid=1
end
object ghost sprite=0
end
)");
    std::mt19937 rng(24);
    std::uniform_real_distribution<float> at(0.0f, 600.0f), speed(-6.0f, 6.0f);
    std::vector<int32_t> all;
    for (int i = 0; i < 300; ++i)
    {
        CInstance* c = cw.Create(i % 3 == 0 ? 1 : 0, at(rng), at(rng));
        c->SetHSpeed(speed(rng));
        c->SetVSpeed(speed(rng));
        all.push_back(c->m_id);
    }
    for (int step = 0; step < 40; ++step)
    {
        // Some rocks stop being solid, some come back, some are destroyed,
        // deactivated and reactivated, and new ones arrive.
        for (int k = 0; k < 5; ++k)
        {
            CInstance* c =
                InstanceIdMap_Find(all[std::uniform_int_distribution<size_t>(0, all.size() - 1)(rng)]);
            if (c == nullptr || (c->m_instanceFlags & INSTANCE_DEAD) != 0)
                continue;
            switch (k)
            {
            case 0:
                Command_Destroy(c);
                break;
            case 1:
                c->Deactivate();
                break;
            case 2:
                c->Activate();
                break;
            default:
                c->SetImageXScale(c->m_imageXScale == 1.0f ? 2.0f : 1.0f);
                break;
            }
        }
        all.push_back(cw.Create(0, at(rng), at(rng))->m_id);
        DoAStep();
        Collision_RefreshDirty();
        for (int q = 0; q < 10; ++q)
        {
            const float x = at(rng), y = at(rng), size = std::uniform_real_distribution<float>(1, 120)(rng);
            CollisionTree::Rect r = {{x, y}, {x + size, y + size}};
            std::set<int32_t> found;
            int32_t hits = 0;
            Collision_Tree()->Search(r, hits, Collect, &found);
            std::set<int32_t> expected;
            for (CInstance* c = cw.w.room.m_pActiveFirst; c != nullptr; c = c->m_pRoomNext)
            {
                if ((c->m_instanceFlags & (INSTANCE_DEAD | INSTANCE_DEACTIVATED)) != 0 ||
                    (c->m_instanceFlags & INSTANCE_SOLID) == 0)
                    continue;
                Instance_EnsureBoundingBox(c);
                if (CollisionTree::Overlap(Collision_InstanceRect(c), r))
                    expected.insert(c->m_id);
            }
            // Non-solid ghosts that are untracked never enter; the tree may
            // still hold deactivated rocks, which queries pass over.
            std::set<int32_t> live;
            for (int32_t id : found)
            {
                const CInstance* c = InstanceIdMap_Find(id);
                ASSERT_NE(c, nullptr);
                if ((c->m_instanceFlags & (INSTANCE_DEAD | INSTANCE_DEACTIVATED)) == 0)
                    live.insert(id);
            }
            ASSERT_EQ(live, expected) << "step " << step;
        }
    }
}

TEST(CollisionTree, InstancesEnterByTheRulesAndLeaveWhenDestroyed)
{
    CollisionWorld cw(NoteCode("ev_hit", "hit") + R"(
object rock sprite=0 solid=1
end
object ghost sprite=0
end
object hunter sprite=0
    event collision ghost ev_hit
end
)");
    CInstance* rock = cw.Create(0, 0, 0);
    CInstance* ghost = cw.Create(1, 0, 0);
    CInstance* hunter = cw.Create(2, 0, 0);
    // Solid, and both sides of a collision event, are in; a plain ghost's
    // object collides here (it is the target of hunter's event).
    EXPECT_NE(rock->m_instanceFlags & INSTANCE_IN_TREE, 0u);
    EXPECT_NE(hunter->m_instanceFlags & INSTANCE_IN_TREE, 0u);
    EXPECT_NE(ghost->m_instanceFlags & INSTANCE_IN_TREE, 0u);
    rock->m_instanceFlags &= ~INSTANCE_SOLID;
    Collision_RemoveInstance(rock);
    EXPECT_EQ(rock->m_instanceFlags & INSTANCE_IN_TREE, 0u);
    Command_Destroy(hunter);
    cw.w.room.RemoveDeadInstances();
    auto entries = []
    {
        int32_t hits = 0;
        Collision_Tree()->Search(CollisionTree::NodeCover(Collision_Tree()->Root()), hits, nullptr, nullptr);
        return hits;
    };
    EXPECT_EQ(entries(), 1); // the ghost alone
    // A copy of an instance in the tree has an entry of its own, and takes
    // it away when it goes.
    CInstance* copy = Command_CopyInstance(ghost, false);
    EXPECT_NE(copy->m_instanceFlags & INSTANCE_IN_TREE, 0u);
    EXPECT_EQ(entries(), 2);
    Command_Destroy(copy);
    cw.w.room.RemoveDeadInstances();
    EXPECT_EQ(entries(), 1);
}

TEST(CollisionStage, BothSidesRunWithTheOtherAsOther)
{
    CollisionWorld cw(NoteCode("a_hits_b", "a") + NoteCode("b_hits_a", "b") + R"(
object obj_a sprite=0
    event collision obj_b a_hits_b
end
object obj_b sprite=0
    event collision obj_a b_hits_a
end
object obj_c sprite=0
end
)");
    cw.Create(0, 0, 0);
    cw.Create(1, 5, 5);
    cw.Create(2, 2, 2); // overlaps both, no event: no pair, no note
    // b was listed last, so it searches first: its event runs first.
    DoAStep();
    EXPECT_EQ(g_Notes, (std::vector<std::string>{"b@5,5", "a@0,0"}));
    EXPECT_EQ(Collision_LastPassCounts().collisions, 1);
    // Neither moves, yet they keep colliding: a, the candidate met, was put
    // back on the list and searches in the next step.
    g_Notes.clear();
    DoAStep();
    EXPECT_EQ(g_Notes, (std::vector<std::string>{"a@0,0", "b@5,5"}));
}

TEST(CollisionStage, OnlyOneSideHasTheEventButTheSolidPutBackMovesBoth)
{
    CollisionWorld cw(NoteCode("a_hits_b", "a") + R"(
object obj_a sprite=0
    event collision obj_b a_hits_b
end
object obj_b sprite=0 solid=1
end
)");
    CInstance* a = cw.Create(0, 0, 0);
    CInstance* b = cw.Create(1, 30, 0);
    a->SetHSpeed(10.0f);
    b->SetHSpeed(-15.0f);
    DoAStep(); // a to 10, b to 15: they meet
    // Both went back to where they were before the motion during the event
    // and moved again with their speeds afterwards, and back once more
    // since they still overlap.
    EXPECT_EQ(g_Notes, (std::vector<std::string>{"a@0,0"}));
    EXPECT_EQ(a->m_x, 0.0f);
    EXPECT_EQ(b->m_x, 30.0f);
}

TEST(CollisionStage, ASolidWallPutsTheMoverBackAndItMovesOnWithTheSpeedTheEventLeft)
{
    for (const int after : {2, 10})
    {
        CollisionWorld cw(NoteCode("hit_wall", "hit", SetHSpeed(after)) + R"(
object wall sprite=0 solid=1
end
object mover sprite=0
    event collision wall hit_wall
end
)");
        cw.Create(0, 15, 0);
        CInstance* mover = cw.Create(1, 0, 0);
        mover->SetHSpeed(10.0f);
        DoAStep(); // to 10: 10..20 meets the wall's 15..25
        EXPECT_EQ(g_Notes, (std::vector<std::string>{"hit@0,0"})) << after;
        // Moved again by what the event left: 2 reaches 2..12, clear of the
        // wall; 10 would meet it again and is put back.
        EXPECT_EQ(mover->m_x, after == 2 ? 2.0f : 0.0f) << after;
    }
}

TEST(CollisionStage, ADeactivationByTheFirstEventStillRunsTheSecond)
{
    const std::string deactivate = "    call.i deactivate_other 0\n    popz.v\n";
    CollisionWorld cw(NoteCode("a_hits_b", "a", deactivate) + NoteCode("b_hits_a", "b", deactivate) + R"(
object obj_a sprite=0
    event collision obj_b a_hits_b
end
object obj_b sprite=0
    event collision obj_a b_hits_a
end
)");
    cw.Create(0, 0, 0);
    cw.Create(1, 5, 0);
    DoAStep();
    EXPECT_EQ(g_Notes, (std::vector<std::string>{"b@5,0", "a@0,0"}));
}

TEST(CollisionStage, NoEventBetweenTheObjectsMeansNoPairEvenWhenSolid)
{
    CollisionWorld cw(NoteCode("a_hits_c", "a") + R"(
object obj_a sprite=0 solid=1
    event collision obj_c a_hits_c
end
object obj_b sprite=0 solid=1
end
object obj_c sprite=0
end
)");
    CInstance* a = cw.Create(0, 0, 0);
    CInstance* b = cw.Create(1, 20, 0);
    b->SetHSpeed(-15.0f);
    DoAStep();
    EXPECT_TRUE(g_Notes.empty());
    EXPECT_EQ(b->m_x, 5.0f); // left where its motion took it
    EXPECT_EQ(a->m_x, 0.0f);
}

// --- Boundary events ---

TEST(BoundaryStage, OutsideRoomOnceIntersectBoundaryEveryStep)
{
    CollisionWorld cw(NoteCode("ev_outside", "outside") + NoteCode("ev_cross", "cross") + R"(
object boxed sprite=0
    event other 0 ev_outside
    event other 1 ev_cross
end
object dot
    event other 0 ev_outside
end
)");
    cw.w.room.m_width = 100;
    cw.w.room.m_height = 100;
    CInstance* i = cw.Create(0, 85, 50);
    i->SetHSpeed(10.0f);
    DoAStep(); // 95..105: crosses the edge
    DoAStep(); // 105..115: outside
    DoAStep(); // still outside: no second Outside Room
    i->SetHSpeed(-20.0f);
    DoAStep(); // 95..105: inside again, crossing
    i->SetHSpeed(20.0f);
    DoAStep(); // outside again
    EXPECT_EQ(g_Notes,
              (std::vector<std::string>{"cross@95,50", "outside@105,50", "cross@105,50", "cross@115,50",
                                        "cross@95,50", "outside@115,50", "cross@115,50"}));
    g_Notes.clear();
    // Without a sprite the position counts: x = width is inside.
    CInstance* dot = cw.Create(1, 100, 50);
    DoAStep();
    EXPECT_EQ(std::count(g_Notes.begin(), g_Notes.end(), "outside@100,50"), 0);
    dot->SetPosition(100.5f, 50.0f);
    DoAStep();
    EXPECT_EQ(std::count(g_Notes.begin(), g_Notes.end(), "outside@100,50"), 1);
}

TEST(BoundaryStage, OutsideViewByPositionAndBoundaryViewOnlyWithASprite)
{
    CollisionWorld cw(NoteCode("ev_out0", "out") + NoteCode("ev_edge0", "edge") + R"(
object boxed sprite=0
    event other 40 ev_out0
    event other 50 ev_edge0
end
object dot
    event other 40 ev_out0
    event other 50 ev_edge0
end
)");
    // Views of the older format: their own rectangles (version-2 views
    // take their area from their cameras).
    struct OlderFormat
    {
        bool saved = g_GameFile.version2Mode;
        OlderFormat() { g_GameFile.version2Mode = false; }
        ~OlderFormat() { g_GameFile.version2Mode = saved; }
    } older;
    cw.w.room.m_bViewsEnabled = true;
    RoomView& view = cw.w.room.m_views[0];
    view.visible = true;
    view.viewX = 0.0f;
    view.viewY = 0.0f;
    view.viewWidth = 100.0f;
    view.viewHeight = 100.0f;
    CInstance* touching = cw.Create(0, 90, 40); // 90..100: its right on the view's right
    CInstance* dot = cw.Create(1, 150, 40);     // outside, by its position
    DoAStep();
    EXPECT_EQ(g_Notes, (std::vector<std::string>{"out@150,40", "edge@90,40"}));
    g_Notes.clear();
    touching->SetPosition(40.0f, 40.0f); // strictly inside: nothing
    dot->SetPosition(100.0f, 40.0f);     // on the edge: inside, and no sprite for Boundary View
    DoAStep();
    EXPECT_TRUE(g_Notes.empty());
    // A view turned by 45 degrees: a box inside its bounding rectangle but
    // beyond one of its edges is outside it.
    view.angle = 45.0f;
    touching->SetPosition(0.0f, 0.0f);
    DoAStep();
    EXPECT_EQ(g_Notes, (std::vector<std::string>{"out@0,0"}));
}
