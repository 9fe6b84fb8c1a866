// Tracks: tags and the link chain, parameter tracks (their cache rows, value
// lookup, colours, curves stretched over keys, the image-speed integral),
// the parameter evaluation into a node with creation-only tracks, and the
// frame of a sprite-frames track.
#include "Files/TimeLine/Sequence_Manager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{

struct RealKey
{
    float time, length;
    bool stretch;
    float value;
    int32_t curve = -1; // a curve of the table, by index
};

CSequenceParameterTrack* RealTrack(const std::vector<RealKey>& keys, int32_t interpolation, int32_t id = 14)
{
    auto* track = static_cast<CSequenceParameterTrack*>(SequenceTrack_New(TRACK_REAL));
    track->m_interpolation = interpolation;
    track->m_subType = id;
    for (const RealKey& k : keys)
    {
        auto* data = static_cast<CRealTrackKey*>(TrackKey_New(TRACK_REAL));
        data->m_channel = 0;
        data->m_value = k.value;
        data->m_curveIndex = k.curve;
        KeyChannelMap* map = KeyChannelMap_New();
        map->Insert(0, data);
        track->m_store->AddKeyframe(k.stretch, false, map, k.time, k.length);
    }
    return track;
}

std::vector<std::pair<float, float>> Row(CSequenceParameterTrack* track, int32_t channel)
{
    std::vector<std::pair<float, float>> points;
    for (const CachePoint& p : *track->m_rows[channel])
        points.emplace_back(p.time, p.value);
    return points;
}

float ValueAt(CSequenceParameterTrack* track, float head, float length = 60.0f, int32_t channel = 0)
{
    float v = -999.0f;
    EXPECT_TRUE(track->GetValue(channel, &v, head, length));
    return v;
}

using Points = std::vector<std::pair<float, float>>;

} // namespace

TEST(TrackTags, VisibilityEnablingAndLinks)
{
    CSequenceBaseTrack* track = SequenceTrack_New(TRACK_GRAPHIC);
    EXPECT_TRUE(track->IsVisible());
    EXPECT_TRUE(track->IsEnabled());
    EXPECT_EQ(track->GetLinkedTrack(), nullptr);
    EXPECT_EQ(track->FinalLinkTarget(), track);
    EXPECT_FALSE(track->m_hasTags);
    track->SetVisible(false);
    track->SetVisible(false);
    EXPECT_FALSE(track->IsVisible());
    track->SetVisible(true);
    EXPECT_TRUE(track->IsVisible());
    track->SetEnabled(false);
    EXPECT_FALSE(track->IsEnabled());

    // A link to an id not yet made resolves once a track has it.
    CSequenceBaseTrack* a = SequenceTrack_New(TRACK_GRAPHIC);
    const int32_t nextId = a->m_id + 1;
    a->SetLink(nextId);
    EXPECT_EQ(a->GetLinkedTrack(), nullptr);
    CSequenceBaseTrack* b = SequenceTrack_New(TRACK_GRAPHIC);
    ASSERT_EQ(b->m_id, nextId);
    EXPECT_EQ(a->GetLinkedTrack(), b);
    CSequenceBaseTrack* c = SequenceTrack_New(TRACK_GRAPHIC);
    b->SetLink(c->m_id);
    EXPECT_EQ(a->FinalLinkTarget(), c);
    EXPECT_EQ(a->GetLinkedKeyframeStore(), c->m_store);
    // A chain that comes back on itself ends instead of going round.
    c->SetLink(a->m_id);
    CSequenceBaseTrack* end = a->FinalLinkTarget();
    EXPECT_TRUE(end == a || end == b || end == c);
    // A track that leaves the track map is not reached through a link.
    c->SetLink(-1);
    SequenceManager_RemoveTrack(c);
    EXPECT_EQ(b->GetLinkedTrack(), nullptr);
    EXPECT_EQ(a->FinalLinkTarget(), b);
    // Track ids are never reused.
    EXPECT_GT(SequenceTrack_New(TRACK_GROUP)->m_id, c->m_id);
}

TEST(ParameterTracks, ConstantKeysMakeTheirRows)
{
    // One key of length 20: the row holds its start and end; any head gives v.
    CSequenceParameterTrack* held = RealTrack({{10, 20, false, 7}}, 1);
    EXPECT_FLOAT_EQ(ValueAt(held, 0), 7.0f);
    EXPECT_FLOAT_EQ(ValueAt(held, 50), 7.0f);
    EXPECT_EQ(Row(held, 0), (Points{{10, 7}, {30, 7}}));
    // Length 1: only the start.
    CSequenceParameterTrack* shortKey = RealTrack({{10, 1, false, 7}}, 1);
    ValueAt(shortKey, 0);
    EXPECT_EQ(Row(shortKey, 0), (Points{{10, 7}}));
    // A stretched key up to the next one, which takes over at its time.
    CSequenceParameterTrack* step = RealTrack({{0, 0, true, 0}, {10, 0, false, 100}}, 1);
    EXPECT_FLOAT_EQ(ValueAt(step, 5), 0.0f);
    EXPECT_FLOAT_EQ(ValueAt(step, 10), 100.0f);
    EXPECT_FLOAT_EQ(ValueAt(step, 30), 100.0f);
    EXPECT_EQ(Row(step, 0), (Points{{0, 0}, {10, 0}, {10, 100}}));
    step->m_interpolation = 0;
    EXPECT_FLOAT_EQ(ValueAt(step, 9.9f), 0.0f);
    // Linear between two keys.
    CSequenceParameterTrack* ramp = RealTrack({{0, 0, true, 0}, {10, 0, false, 100}}, 1);
    ramp->m_store->Key(0)->m_stretch = false;
    ramp->m_store->Key(0)->m_length = 1.0f;
    EXPECT_FLOAT_EQ(ValueAt(ramp, 5), 50.0f);
    // The last stretched key of a sequence of length 60 holds to 61.
    CSequenceParameterTrack* last = RealTrack({{50, 0, true, 3}}, 1);
    ValueAt(last, 55, 60);
    EXPECT_EQ(Row(last, 0), (Points{{50, 3}, {61, 3}}));
    // A parameter track without keys, or disabled, gives nothing.
    float v = 0.0f;
    EXPECT_FALSE(RealTrack({}, 1)->GetValue(0, &v, 0, 60));
    held->SetEnabled(false);
    EXPECT_FALSE(held->GetValue(0, &v, 0, 60));
}

TEST(ParameterTracks, KeyDataOfAnotherKindInAKeyframeIsPassedOver)
{
    // A script may give a keyframe of a real or colour track key data of any
    // kind (a bool key here, smaller than a real key): it adds no point, and
    // neither the cache nor the change propagation reads it as a real key.
    for (const int32_t type : {TRACK_REAL, TRACK_COLOUR})
    {
        SCOPED_TRACE(type);
        auto* track = static_cast<CSequenceParameterTrack*>(SequenceTrack_New(type));
        auto* real = static_cast<CRealTrackKey*>(TrackKey_New(TRACK_REAL));
        real->m_channel = 1;
        real->m_value = 0.5f;
        KeyChannelMap* good = KeyChannelMap_New();
        good->Insert(1, real);
        ASSERT_TRUE(track->m_store->AddKeyframe(false, false, good, 10, 5));
        auto* other = TrackKey_New(TRACK_BOOL);
        other->m_channel = 0;
        KeyChannelMap* odd = KeyChannelMap_New();
        odd->Insert(0, other);
        ASSERT_TRUE(track->m_store->AddKeyframe(false, false, odd, 0, 5));
        for (int32_t channel = 0; channel < 4; ++channel)
        {
            track->BuildChannelCache(channel, 60);
            for (const CachePoint& p : *track->m_rows[channel])
                EXPECT_GE(p.time, 10.0f) << channel;
        }
        const int32_t before = Sequence_GetChangeStamp();
        Sequence_NextChangeStamp();
        other->MarkModified();
        EXPECT_EQ(track->m_store->Key(0)->IsModifiedSince(before), type == TRACK_COLOUR);
    }
}

TEST(ParameterTracks, ColoursPackTheirChannels)
{
    auto* track = static_cast<CSequenceParameterTrack*>(SequenceTrack_New(TRACK_COLOUR));
    auto* data = static_cast<CColorTrackKey*>(TrackKey_New(TRACK_COLOUR));
    data->m_channel = 0;
    data->m_colour = 0x80FF0000u; // alpha 0x80, blue 0xFF
    KeyChannelMap* map = KeyChannelMap_New();
    map->Insert(0, data);
    track->m_store->AddKeyframe(false, false, map, 0.0f, 10.0f);
    float v = 0.0f;
    ASSERT_TRUE(track->GetChannelValue(0, &v, 2.0f, 60.0f));
    EXPECT_FLOAT_EQ(v, 128.0f / 255.0f);
    ASSERT_TRUE(track->GetChannelValue(3, &v, 2.0f, 60.0f));
    EXPECT_FLOAT_EQ(v, 1.0f);
    ASSERT_TRUE(track->GetChannelValue(1, &v, 2.0f, 60.0f));
    EXPECT_FLOAT_EQ(v, 0.0f);
    uint32_t word = 0;
    ASSERT_TRUE(track->GetColour(&word, 2.0f, 60.0f));
    EXPECT_EQ(word, 0x80FF0000u);
    // A colour key holds to the frame before its end.
    EXPECT_EQ(Row(track, 0), (Points{{0, 128.0f / 255.0f}, {9, 128.0f / 255.0f}}));
}

TEST(ParameterTracks, CurvesStretchOverTheirKeys)
{
    CAnimCurve* curve = AnimCurveManager_NewCurve();
    auto* ch = new CAnimCurveChannel();
    for (auto [x, v] : {std::pair{0.0f, 0.0f}, std::pair{1.0f, 10.0f}})
    {
        auto* p = new CCurvePoint();
        p->m_posx = x;
        p->m_value = v;
        ch->m_points.Add(p);
    }
    curve->m_channels.Add(ch);
    // A key of length 10.9 spans 10 frames from its time.
    CSequenceParameterTrack* track = RealTrack({{20, 10.9f, false, 0, curve->m_id}}, 1);
    EXPECT_FLOAT_EQ(ValueAt(track, 25), 5.0f);
    EXPECT_EQ(Row(track, 0), (Points{{20, 0}, {30, 10}}));
    // A key whose curve is gone writes its message and adds nothing.
    CSequenceParameterTrack* lost = RealTrack({{0, 10, false, 0, 57}}, 1);
    float v = 0.0f;
    EXPECT_FALSE(lost->GetValue(0, &v, 5, 60));
    // A change of the table curve is seen by the track's cache.
    ch->m_points[1]->m_value = 20.0f;
    ch->m_points[1]->MarkModified();
    EXPECT_FLOAT_EQ(ValueAt(track, 25), 10.0f);
}

TEST(ParameterTracks, TheImageSpeedIntegral)
{
    CSequenceParameterTrack* speed = RealTrack({{0, 0, true, 2}}, 1, 17);
    float v = 0.0f;
    EXPECT_FALSE(speed->IntegrateChannel(0, &v, 4, 10)); // no row built yet
    ValueAt(speed, 0, 100);
    // One point (0, 2) and (101, 2): 6 frames at 2 are 12.
    ASSERT_TRUE(speed->IntegrateChannel(0, &v, 4, 10));
    EXPECT_FLOAT_EQ(v, 12.0f);
    ASSERT_TRUE(speed->IntegrateChannel(0, &v, 10, 4));
    EXPECT_FLOAT_EQ(v, 0.0f);
    // A ramp from 0 to 10 over 10 frames: the area of the triangle.
    CSequenceParameterTrack* ramp = RealTrack({{0, 1, false, 0}, {10, 1, false, 10}}, 1, 17);
    ValueAt(ramp, 0);
    ASSERT_TRUE(ramp->IntegrateChannel(0, &v, 0, 10));
    EXPECT_NEAR(v, 50.0f, 1e-4);
}

TEST(ParameterEvaluation, SubtracksFillTheNode)
{
    CSequenceBaseTrack* graphic = SequenceTrack_New(TRACK_GRAPHIC);
    graphic->AppendSubtrack(RealTrack({{0, 100, false, 3}}, 1, 8));    // rotation
    graphic->AppendSubtrack(RealTrack({{0, 100, false, 1.5f}}, 1, 5)); // gain
    auto* position = RealTrack({{0, 100, false, 10}}, 1, 14);
    auto* y = static_cast<CRealTrackKey*>(TrackKey_New(TRACK_REAL));
    y->m_channel = 1;
    y->m_value = 20.0f;
    position->m_store->Key(0)->m_channels->Insert(1, y);
    graphic->AppendSubtrack(position);
    graphic->AppendSubtrack(RealTrack({{0, 100, false, 9}}, 1, 0)); // no parameter
    auto* node = new TrackEvalNode();
    Sequence_ApplyParameterTracks(graphic, node, -1, 5.0f, 100.0f);
    EXPECT_FLOAT_EQ(node->m_rotation, 3.0f);
    EXPECT_FLOAT_EQ(node->m_gain, 1.5f);
    EXPECT_FLOAT_EQ(node->m_posx, 10.0f);
    EXPECT_FLOAT_EQ(node->m_posy, 20.0f);
    EXPECT_EQ(node->m_parameterBits, PARAM_ROTATION | PARAM_GAIN | PARAM_POSITION);

    // Of two ordinary tracks of a parameter, the earlier one wins.
    CSequenceBaseTrack* two = SequenceTrack_New(TRACK_GRAPHIC);
    two->AppendSubtrack(RealTrack({{0, 100, false, 1}}, 1, 8));
    two->AppendSubtrack(RealTrack({{0, 100, false, 2}}, 1, 8));
    Sequence_ApplyParameterTracks(two, node, -1, 5.0f, 100.0f);
    EXPECT_FLOAT_EQ(node->m_rotation, 1.0f);

    // A creation-only position moves the node once; later changes of its
    // keys are not applied while its bit is held.
    CSequenceBaseTrack* once = SequenceTrack_New(TRACK_GRAPHIC);
    CSequenceParameterTrack* start = RealTrack({{0, 100, false, 40}}, 1, 14);
    start->m_creationOnly = true;
    once->AppendSubtrack(start);
    auto* fresh = new TrackEvalNode();
    Sequence_ApplyParameterTracks(once, fresh, -1, 1.0f, 100.0f);
    EXPECT_FLOAT_EQ(fresh->m_posx, 40.0f);
    static_cast<CRealTrackKey*>(start->m_store->Key(0)->FirstChannel())->m_value = 70.0f;
    start->m_store->Key(0)->FirstChannel()->MarkModified();
    Sequence_ApplyParameterTracks(once, fresh, -1, 2.0f, 100.0f);
    EXPECT_FLOAT_EQ(fresh->m_posx, 40.0f);
    EXPECT_NE(fresh->m_heldParameters & (1 << 14), 0);

    // Image speed under a graphic key starting at 4, at head 10: the
    // integral of the speed since the key.
    CSequenceBaseTrack* sprite = SequenceTrack_New(TRACK_GRAPHIC);
    KeyChannelMap* map = KeyChannelMap_New();
    CTrackKeyBase* g = TrackKey_New(TRACK_GRAPHIC);
    g->m_channel = 0;
    map->Insert(0, g);
    sprite->m_store->AddKeyframe(true, false, map, 4.0f, 0.0f);
    CSequenceParameterTrack* speed = RealTrack({{0, 0, true, 2}}, 1, 17);
    sprite->AppendSubtrack(speed);
    auto* spriteNode = new TrackEvalNode();
    Sequence_ApplyParameterTracks(sprite, spriteNode, -1, 10.0f, 100.0f);
    EXPECT_FLOAT_EQ(spriteNode->m_imageSpeed, 2.0f);
    EXPECT_FLOAT_EQ(spriteNode->m_speedFramePosition, 12.0f);
    EXPECT_EQ(spriteNode->m_setFlags & NODE_SET_IMAGE_SPEED, NODE_SET_IMAGE_SPEED);

    // A colour subtrack read into a number field gives its packed word.
    CSequenceBaseTrack* odd = SequenceTrack_New(TRACK_GRAPHIC);
    auto* colour = static_cast<CSequenceParameterTrack*>(SequenceTrack_New(TRACK_COLOUR));
    colour->m_subType = 8;
    auto* cd = static_cast<CColorTrackKey*>(TrackKey_New(TRACK_COLOUR));
    cd->m_channel = 0;
    cd->m_colour = 0x00FF0000u; // blue only: its channels pack back exactly
    KeyChannelMap* cmap = KeyChannelMap_New();
    cmap->Insert(0, cd);
    colour->m_store->AddKeyframe(false, false, cmap, 0.0f, 100.0f);
    odd->AppendSubtrack(colour);
    Sequence_ApplyParameterTracks(odd, node, -1, 5.0f, 100.0f);
    uint32_t bits = 0;
    memcpy(&bits, &node->m_rotation, sizeof(bits));
    EXPECT_EQ(bits, 0x00FF0000u);
}

TEST(SpriteFramesTracks, TheFrameAtAHead)
{
    CSequenceBaseTrack* frames = SequenceTrack_New(TRACK_SPRITE_FRAMES);
    auto add = [&](float time, float length, bool stretch, int32_t image)
    {
        auto* data = static_cast<CSpriteFramesTrackKey*>(TrackKey_New(TRACK_SPRITE_FRAMES));
        data->m_channel = 0;
        data->m_imageIndex = image;
        KeyChannelMap* map = KeyChannelMap_New();
        map->Insert(0, data);
        frames->m_store->AddKeyframe(stretch, false, map, time, length);
    };
    add(0, 0, true, 3);
    // A stretched last key of length 0: one frame of rise per frame of head.
    EXPECT_FLOAT_EQ(SpriteFramesTrack_GetFrameAt(frames, 0.5f), 3.5f);
    EXPECT_FLOAT_EQ(SpriteFramesTrack_GetFrameAt(frames, 5.0f), 8.0f);
    add(10, 0, true, 5);
    EXPECT_FLOAT_EQ(SpriteFramesTrack_GetFrameAt(frames, 5.0f), 4.0f);
    EXPECT_FLOAT_EQ(SpriteFramesTrack_GetFrameAt(frames, -1.0f), -1.0f);
}

namespace
{

// A track of the type with one key of one channel at 0, 10 frames long.
CSequenceBaseTrack* KeyedTrack(int32_t type, CTrackKeyBase* data)
{
    CSequenceBaseTrack* track = SequenceTrack_New(type);
    data->m_channel = 0;
    KeyChannelMap* map = KeyChannelMap_New();
    map->Insert(0, data);
    track->m_store->AddKeyframe(false, false, map, 0, 10);
    return track;
}

CSequenceBaseTrack* NestedSequenceTrack(const CSequence* nested)
{
    auto* data = static_cast<CSequenceTrackKey*>(TrackKey_New(TRACK_SEQUENCE));
    data->m_sequence = nested->m_id;
    return KeyedTrack(TRACK_SEQUENCE, data);
}

int32_t g_emitters = 0;

} // namespace

TEST(NestedWalks, ASequenceHoldingItselfOnSeveralTracksIsWalkedABoundedNumberOfTimes)
{
    // Three tracks that each play the sequence they stand in: without a bound
    // on the entries the walk would multiply by three on every level.
    CSequence* sequence = SequenceManager_NewSequence();
    sequence->m_length = 10;
    auto* sound = static_cast<CAudioTrackKey*>(TrackKey_New(TRACK_AUDIO));
    sound->m_soundIndex = 1;
    sequence->AppendTrack(KeyedTrack(TRACK_AUDIO, sound));
    auto* object = static_cast<CInstanceTrackKey*>(TrackKey_New(TRACK_INSTANCE));
    object->m_objectIndex = 4;
    sequence->AppendTrack(KeyedTrack(TRACK_INSTANCE, object));
    for (int i = 0; i < 3; ++i)
        sequence->AppendTrack(NestedSequenceTrack(sequence));

    const SequenceAudioServices saved = g_SequenceAudio;
    g_emitters = 0;
    g_SequenceAudio.createEmitter = [] { return g_emitters++; };
    CSequenceInstance* instance = SequenceManager_NewInstance();
    instance->m_sequenceIndex = sequence->m_id;
    {
        SequencePathScope scope;
        SequencePath_Push(sequence);
        instance->CreateAudioEmitters(sequence->m_firstTrack);
    }
    // One emitter for each place the audio track is reached: the top level
    // and every nested entry, of which each of the three tracks makes at
    // most the bound.
    EXPECT_GT(g_emitters, SEQUENCE_MAX_NESTING);
    EXPECT_LE(g_emitters, 1 + 3 * SEQUENCE_MAX_NESTED_ENTRIES);
    EXPECT_EQ(instance->m_sounds.Count(), g_emitters);
    g_SequenceAudio = saved;
    for (SequenceSoundEntry* e : instance->m_sounds)
        e->emitter = -1; // made up here: nothing to free
    instance->DestroySoundMap();

    TArray<int32_t> objects;
    sequence->GetObjects(objects);
    ASSERT_EQ(objects.Count(), 1);
    EXPECT_EQ(objects[0], 4);
    EXPECT_EQ(SequencePath_Depth(), 0);
    // Entering starts afresh once the walk is back at the top.
    ASSERT_TRUE(Sequence_EnterNested());
    Sequence_LeaveNested();
}

TEST(NestedWalks, AClipMaskWhosePartHoldsItIsWalkedToTheNestingLimit)
{
    // The mask holds the clip mask that names it: the walks that enter the
    // parts of clip masks stop at the nesting limit instead of recursing
    // without end.
    auto* clip = static_cast<CSequenceClipMaskTrack*>(SequenceTrack_New(TRACK_CLIPMASK));
    CSequenceBaseTrack* mask = SequenceTrack_New(TRACK_CLIPMASK_MASK);
    CSequenceBaseTrack* subject = SequenceTrack_New(TRACK_CLIPMASK_SUBJECT);
    mask->AppendSubtrack(clip);
    clip->m_mask = mask;
    clip->m_subject = subject;
    auto* object = static_cast<CInstanceTrackKey*>(TrackKey_New(TRACK_INSTANCE));
    object->m_objectIndex = 9;
    subject->AppendSubtrack(KeyedTrack(TRACK_INSTANCE, object));
    CSequence* sequence = SequenceManager_NewSequence();
    sequence->m_length = 10;
    sequence->AppendTrack(mask);

    TArray<int32_t> objects;
    sequence->GetObjects(objects);
    ASSERT_EQ(objects.Count(), 1);
    EXPECT_EQ(objects[0], 9);

    // Instantiating walks the parts too; object 9 does not exist, so no
    // instance is made and no entry kept.
    CSequenceInstance* instance = SequenceManager_NewInstance();
    instance->m_sequenceIndex = sequence->m_id;
    {
        SequencePathScope scope;
        SequencePath_Push(sequence);
        instance->InstantiateTracks(sequence->m_firstTrack, -1, -1, -1);
    }
    EXPECT_EQ(instance->m_instances.Count(), 0);
    EXPECT_EQ(SequencePath_Depth(), 0);
}
