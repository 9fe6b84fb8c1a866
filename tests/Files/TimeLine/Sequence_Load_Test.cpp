// The SEQN and ACRV chunks as the builder writes them from source: every
// field, the snapping of event frames, tags and links, owned and embedded
// curves, ids against slots, the event functions bound at preparation, the
// "Sequence" layer of a room's sequence list, and damaged chunks, which are
// load errors.
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_ScriptRef.h"
#include "Files/Code/VM_TestSupport.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Main.h"
#include "Files/TimeLine/Sequence_Load.h"
#include "Files/TimeLine/Sequence_Manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace
{

const char* kFunctions = R"(
code txs_Script_tick
    exit.i
end
script txs_Script_tick txs_Script_tick
)";

const CSequence* Seq(int32_t index)
{
    return SequenceManager_GetSequence(index);
}

bool IsMethod(const RValue* v)
{
    return v != nullptr && RValue_Kind(v) == KIND_OBJECT && v->obj != nullptr &&
           v->obj->m_kind == OBJECT_KIND_SCRIPTREF;
}

std::string LoadError(const std::string& source)
{
    std::string error;
    try
    {
        vmtest::Game game(source);
    }
    catch (const ZrTXSException& e)
    {
        error = e.Message();
    }
    vmtest::ResetProgramState();
    return error;
}

} // namespace

TEST(SequenceLoad, RecordsAndTheirTracks)
{
    vmtest::Game game(std::string(kFunctions) + R"(
animcurve "ease"
    curve_channel "x" type=bezier iterations=4
    point 0 0
    point 1 1
end
sequence "walk" loop=pingpong speed=12 speed_type=frames length=60 origin_x=4 origin_y=5 volume=0.5
    message 59.9999 "near" length=7
    message 59.9997 "before"
    message 60 "end" "twice"
    moment 10 txs_Script_tick
    moment 20 missing_function
    event step txs_Script_tick
    event -1 txs_Script_tick
    event step_end nothing_here
    event 3 ""
    track GraphicTrack "sprite" traits=1
    key 0 2 length=30
    key 0 3 length=10
    track RealTrack "position" parent=0 subtype=position interpolation=1 creation_only=1
    curve "owned"
    curve_channel "c"
    point 0 0
    point 1 5
    key 0 10 length=30 embed=1
    curve_channel "e"
    point 0 1
    point 1 2
    track GroupTrack "group" invisible=1 link=7 tag=5
end
sequence -
)");
    ASSERT_EQ(SequenceManager_SequenceCapacity(), 2);
    const CSequence* walk = Seq(0);
    ASSERT_NE(walk, nullptr);
    EXPECT_STREQ(walk->m_name, "walk");
    EXPECT_EQ(walk->m_id, 0);
    EXPECT_TRUE(walk->m_gameData);
    EXPECT_EQ(walk->m_loopMode, 2);
    EXPECT_FLOAT_EQ(walk->m_playbackSpeed, 12.0f);
    EXPECT_EQ(walk->m_playbackSpeedType, 1);
    EXPECT_FLOAT_EQ(walk->m_xorigin, 4.0f);
    EXPECT_FLOAT_EQ(walk->m_yorigin, 5.0f);
    EXPECT_FLOAT_EQ(walk->m_volume, 0.5f);
    // Event frames within 0.0002 below the length count as the length; the
    // second key at 60 is then refused, and the stored lengths are not used.
    const CKeyFrameStore* messages = walk->m_messageKeys;
    ASSERT_EQ(messages->GetNumKeys(), 2);
    EXPECT_FLOAT_EQ(messages->Key(0)->m_time, 59.9997f);
    EXPECT_FLOAT_EQ(messages->Key(1)->m_time, 60.0f);
    EXPECT_FLOAT_EQ(messages->Key(1)->m_length, 0.0f);
    const auto* near = static_cast<const CMessageEventKey*>(messages->Key(1)->FirstChannel());
    ASSERT_EQ(near->m_eventCount, 1);
    EXPECT_STREQ(near->m_events[0], "near");
    // Named entries are counted, found or not; the empty name is not.
    EXPECT_EQ(walk->m_eventFunctionCount, 3);

    // Tracks, a subtrack, owned and embedded curves, tags.
    const CSequenceBaseTrack* sprite = walk->m_firstTrack;
    ASSERT_NE(sprite, nullptr);
    EXPECT_EQ(sprite->m_type, TRACK_GRAPHIC);
    EXPECT_EQ(sprite->m_traits, 1);
    EXPECT_EQ(sprite->m_store->GetNumKeys(), 1); // the second key at 0 is dropped
    const auto* position = static_cast<const CSequenceParameterTrack*>(sprite->m_firstSubtrack);
    ASSERT_NE(position, nullptr);
    EXPECT_EQ(position->m_parent, sprite);
    EXPECT_EQ(position->m_subType, 14);
    EXPECT_EQ(position->m_interpolation, 1);
    EXPECT_TRUE(position->m_creationOnly);
    ASSERT_EQ(position->m_ownedCurves.Count(), 1);
    const CAnimCurve* owned = position->m_ownedCurves[0];
    EXPECT_TRUE(AnimCurveManager_Contains(owned));
    EXPECT_EQ(owned->m_name, nullptr);
    const auto* key = static_cast<const CRealTrackKey*>(position->m_store->Key(0)->FirstChannel());
    ASSERT_NE(key->m_curveObject, nullptr);
    EXPECT_EQ(key->m_curveObject->m_id, -1);
    EXPECT_FALSE(AnimCurveManager_Contains(key->m_curveObject));
    const CSequenceBaseTrack* group = sprite->m_nextSibling;
    ASSERT_NE(group, nullptr);
    EXPECT_FALSE(group->IsVisible());
    EXPECT_TRUE(group->IsEnabled());
    EXPECT_TRUE(group->HasLink());
    EXPECT_EQ(group->m_linkId, 7);
    // A record offset of 0 makes a default sequence with the next id.
    ASSERT_NE(Seq(1), nullptr);
    EXPECT_EQ(Seq(1)->m_id, 1);
    EXPECT_TRUE(Seq(1)->m_gameData);
    EXPECT_FLOAT_EQ(Seq(1)->m_playbackSpeed, 30.0f);
    // ACRV stands before SEQN: the chunk's curve is slot 0, the owned curve
    // comes after it.
    EXPECT_EQ(AnimCurve_Find("ease"), 0);
    EXPECT_EQ(owned->m_id, 1);

    // Preparing binds the event functions and moments that name a script.
    ASSERT_TRUE(Sequence_BindEventFunctions());
    auto* bound = const_cast<CSequence*>(walk);
    EXPECT_TRUE(IsMethod(bound->FindMemberByName("event_step")));
    const RValue* stepEnd = bound->FindMemberByName("event_step_end");
    ASSERT_NE(stepEnd, nullptr);
    EXPECT_FLOAT_EQ(float(stepEnd->real), -1.0f);
    auto* found = static_cast<CMomentEventKey*>(walk->m_momentKeys->Key(0)->FirstChannel());
    auto* missing = static_cast<CMomentEventKey*>(walk->m_momentKeys->Key(1)->FirstChannel());
    EXPECT_TRUE(IsMethod(found->FindMemberByName("event")));
    EXPECT_EQ(found->m_eventName, nullptr);
    EXPECT_FALSE(IsMethod(missing->FindMemberByName("event")));
    EXPECT_EQ(missing->m_eventName, nullptr);
}

TEST(SequenceLoad, KeysOfALinkedTrackGoToTheEndOfItsChain)
{
    // Track ids run in the order the tracks are read: 0, 1, 2.
    vmtest::Game game(R"(
sequence "linked"
    track GraphicTrack "a" link=1
    key 5 1 length=2
    track GraphicTrack "b" link=2
    track GraphicTrack "c"
    key 9 3 length=2
end
)");
    const CSequence* s = Seq(0);
    ASSERT_NE(s, nullptr);
    CSequenceBaseTrack* a = s->m_firstTrack;
    CSequenceBaseTrack* c = a->m_nextSibling->m_nextSibling;
    // "a" was read before "c" existed: its keys stayed with it.
    EXPECT_EQ(a->m_store->GetNumKeys(), 1);
    EXPECT_EQ(c->m_store->GetNumKeys(), 1);
    EXPECT_EQ(a->FinalLinkTarget(), c);
    EXPECT_EQ(a->GetNumKeyframes(), 1);
}

TEST(SequenceLoad, CurveIdsArePositionsInTheirChunk)
{
    vmtest::Game game(R"(
order GEN8 SEQN ACRV
sequence "s"
    track RealTrack "r"
    curve "owned"
    curve_channel "c"
    point 0 0
end
animcurve "first"
    curve_channel "x"
    point 0 0
    point 1 1
end
animcurve -
)");
    // SEQN came first: the owned curve took slot 0, so the chunk's curves
    // sit one slot on while their ids are their positions.
    const CAnimCurve* first = AnimCurveManager_GetCurve(1);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->m_id, 0);
    EXPECT_TRUE(first->m_gameData);
    EXPECT_EQ(AnimCurve_Find("first"), 0);
    ASSERT_NE(AnimCurveManager_GetCurve(2), nullptr);
    EXPECT_EQ(AnimCurveManager_GetCurve(2)->m_id, 1);
}

TEST(SequenceLoad, ARoomsSequenceListMakesASequenceLayer)
{
    vmtest::Game game(R"(
room_order 0
sequence "a"
end
sequence "b"
end
room r
    sequence 1
    sequence 9
    sequence 0
end
)");
    const CRoom* room = Room_Data(0);
    ASSERT_NE(room, nullptr);
    const CLayer* layer = Layer_FindByName(room, "Sequence");
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(layer->m_depth, 0);
    std::vector<int32_t> sequences;
    for (const CLayerElement* e = layer->m_pFirstElement; e != nullptr; e = e->m_pNext)
    {
        ASSERT_EQ(e->m_kind, LAYER_ELEMENT_SEQUENCE);
        EXPECT_FALSE(e->m_bCreated);
        sequences.push_back(static_cast<const CLayerSequenceElement*>(e)->m_sequence);
    }
    std::sort(sequences.begin(), sequences.end());
    EXPECT_EQ(sequences, (std::vector<int32_t>{0, 1}));
}

TEST(SequenceLoad, DamagedChunksAreLoadErrors)
{
    // Payload words of SEQN: 0, count, record offset; the record at payload
    // offset 12: name, loop mode, speed, speed type, length, origin x and y,
    // volume, the message count (44), then the track count (48) and the
    // track head: model (52), name, subtype, traits, creation-only, tags
    // (72), resources (76), subtracks (80).
    const std::string sequence = R"(
sequence "s" length=10
    track GraphicTrack "t"
    key 0 0 length=5
end
)";
    struct Case
    {
        const char* what;
        std::string source;
        const char* error;
    };
    std::string nested = "sequence \"deep\"\n    track GroupTrack \"0\"\n";
    for (int i = 1; i <= 70; ++i)
        nested += "    track GroupTrack \"" + std::to_string(i) + "\" parent=" + std::to_string(i - 1) + "\n";
    nested += "end\n";
    const Case cases[] = {
        {"sequence count past the file", sequence + "malform poke SEQN 4 0x7FFFFFFF", "SEQN: "},
        {"record outside the file", sequence + "malform poke SEQN 8 0xFFFFFF00", "SEQN: "},
        {"name outside the file", sequence + "malform poke SEQN 12 0xFFFFFFF0", "SEQN: "},
        {"negative message count", sequence + "malform poke SEQN 44 0xFFFFFFFF", "SEQN: "},
        {"track count past the file", sequence + "malform poke SEQN 48 100000", "SEQN: "},
        {"model name outside the file", sequence + "malform poke SEQN 52 0xFFFFFFF0", "SEQN: "},
        {"tag count past the file", sequence + "malform poke SEQN 72 0x10000000", "SEQN: "},
        {"subtrack count past the file", sequence + "malform poke SEQN 80 0x01000000", "SEQN: "},
        {"an unknown track model", "sequence \"s\"\n    track Nonsense \"t\"\nend\n", "unknown model"},
        {"tracks nested too deep", nested, "nested more than"},
        {"curve count past the file",
         "animcurve \"c\"\n    curve_channel \"x\"\n    point 0 0\nend\nmalform poke ACRV 4 0x7FFFFFFF",
         "ACRV: "},
        {"channel count past the file",
         "animcurve \"c\"\n    curve_channel \"x\"\n    point 0 0\nend\nmalform poke ACRV 20 0x7FFFFFFF",
         "ACRV: "},
    };
    for (const Case& c : cases)
    {
        const std::string error = LoadError(c.source);
        EXPECT_NE(error.find("Error on load\n"), std::string::npos) << c.what << ": " << error;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
    }
    // The undamaged source loads.
    EXPECT_EQ(LoadError(sequence), "");
}
