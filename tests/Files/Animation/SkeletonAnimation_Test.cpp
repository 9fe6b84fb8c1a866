// Skeleton sprites in the runner: the game data file's skeleton blocks of
// every layout (and the broken ones reported), ".json" files added at run
// time, the frame clock of posing, events sent to the instance, the
// skeleton builtins, bounds and collision, and a skeleton released by its
// own event.
#include "Files/Animation/SkeletonAnimation_Class.h"
#include "Files/Animation/Skeleton_Kit.h"
#include "Files/Code/Code_Builtin.h"
#include "Files/Code/Code_Conversion.h"
#include "Files/Code/Code_Door.h"
#include "Files/Code/Code_EventContext.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_GCCollect.h"
#include "Files/Code/Code_JSObject.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Services.h"
#include "Files/Function/Function_GameBuiltins.h"
#include "Files/Function/Function_Skeleton.h"
#include "Files/Function/Function_Sprite.h"
#include "Files/Function/Function_TestSupport.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_TestSupport.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TextureGroup.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_VertexBatchM.h"
#include "Files/Motion/Motion_Grid.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Object/Instance_Collision.h"
#include "Files/Object/Object_Lists.h"
#include "Files/Object/Object_TestSupport.h"
#include "Files/Path/Path_Main.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Step.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Support/Support_Console.h"
#include "Files/Support/Support_DsList.h"
#include "Files/Support/Support_DsMap.h"
#include "Files/Support/Support_Random.h"
#include "TestSupport/TestFileArea.h"
#include "TestSupport/TestGameCode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using fntest::Value;

namespace
{

const std::string kFixtures = std::string(TALVEXION_SOURCE_DIR) + "/tests/Files/Animation/fixtures";

std::string F(const std::string& name)
{
    return "\"" + kFixtures + "/" + name + "\"";
}

std::string FixtureBytes(const std::string& name)
{
    std::ifstream in(kFixtures + "/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The lines of a console (the debug or the main log) while the scope lives.
struct LogCapture
{
    TErrStreamConsole console;
    tagIConsole*& log;
    tagIConsole* old;
    explicit LogCapture(tagIConsole*& which) : log(which), old(which) { log = &console; }
    ~LogCapture() { log = old; }
    std::string Text() const { return console.Text(); }
};
struct DebugLogCapture : LogCapture
{
    DebugLogCapture() : LogCapture(g_pDebugLog) {}
};

// The textures the table holds.
int32_t LiveTextures()
{
    int32_t n = 0;
    for (int32_t id = 0; id < GR_Texture_Count(); ++id)
        n += GR_Texture_Exists(id) ? 1 : 0;
    return n;
}

// A skeleton block's payload of layout 2 or 3: the scrambled JSON and atlas
// texts, then one texture record per (width, height, encoded image).
struct BlockTexture
{
    uint32_t width, height;
    std::string data;
};
std::string BlockPayload(const std::string& json, const std::string& atlas,
                         const std::vector<BlockTexture>& textures)
{
    std::string texts = json + atlas;
    Skeleton_Descramble(reinterpret_cast<uint8_t*>(texts.data()), uint32_t(json.size()));
    Skeleton_Descramble(reinterpret_cast<uint8_t*>(texts.data()) + json.size(), uint32_t(atlas.size()));
    for (const BlockTexture& t : textures)
    {
        const uint32_t words[3] = {t.width, t.height, uint32_t(t.data.size())};
        texts.append(reinterpret_cast<const char*>(words), sizeof words);
        texts += t.data;
    }
    return texts;
}

// What the instance's skeleton events saw.
struct EventLog
{
    int updates = 0;
    std::vector<std::string> events;
    int32_t lastMap = -1;
    bool releaseOnUpdate = false;
    bool deleteSpriteOnUpdate = false;
    // The event destroys event_data and makes a map of its own (noted).
    bool replaceEventData = false;
    int32_t gameMap = -1;
};
EventLog g_events;

void NoteUpdate(RValue& result, CInstance* self, CInstance*, int, RValue*)
{
    RValue_SetUndefined(&result);
    ++g_events.updates;
    // A handler that changes the sprite releases the skeleton being posed.
    if (g_events.releaseOnUpdate && self != nullptr)
        self->SetSpriteIndex(-1);
    // One that deletes the sprite takes the skeleton data being posed.
    if (g_events.deleteSpriteOnUpdate && self != nullptr)
        Sprite_Delete(self->m_spriteIndex);
}

std::string MapText(int32_t map, const char* key)
{
    const RValue* v = g_DataServices.mapFindString(map, key);
    if (v == nullptr)
        return "<none>";
    if (RValue_Kind(v) == KIND_STRING)
        return v->str != nullptr ? v->str->Text() : "";
    std::ostringstream s;
    s << v->real;
    return s.str();
}

void NoteEvent(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    RValue_SetUndefined(&result);
    const int32_t map = g_EventDataMap;
    g_events.lastMap = map;
    g_events.events.push_back(MapText(map, "name") + "/" + MapText(map, "track") + "/" +
                              MapText(map, "integer") + "/" + MapText(map, "float") + "/" +
                              MapText(map, "string"));
    if (g_events.replaceEventData)
    {
        g_DataServices.mapDestroy(map);
        g_events.gameMap = g_DataServices.mapCreate();
        g_DataServices.mapAddReal(g_events.gameMap, "kept", 7);
    }
}

std::string Source()
{
    return "major_version 1\n"
           "sprite hero layout=extended kind=skeleton\n    skeleton_files 1 " +
           F("hero.json") + " " + F("hero.atlas") + " " + F("hero.png") +
           "\nend\n"
           "sprite three layout=extended kind=skeleton\n    skeleton_files 3 " +
           F("three.json") + " " + F("three.atlas") + " " + F("white.png") + " " + F("yellow.png") +
           "\nend\n"
           "sprite future layout=extended kind=skeleton\n"
           "    skeleton 04 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00\nend\n"
           "sprite broken layout=extended kind=skeleton\n    skeleton_files 0 " +
           F("broken.json") + " " + F("hero.atlas") + " " + F("hero.png") +
           "\nend\n"
           "sprite square\n    frame " +
           F("white.png") +
           "\nend\n"
           "code on_update\n    call.i note_update 0\n    popz.v\n    exit.i\nend\n"
           "code on_event\n    call.i note_event 0\n    popz.v\n    exit.i\nend\n"
           "object man sprite=0\n    event other 58 on_update\n    event other 59 on_event\nend\n"
           "object crate sprite=4\nend\n";
}
constexpr int32_t kHero = 0, kThree = 1, kFuture = 2, kBroken = 3, kSquare = 4;

vmtest::GameOptions Options()
{
    vmtest::GameOptions options;
    options.builtins.push_back({"note_update", NoteUpdate, 0});
    options.builtins.push_back({"note_event", NoteEvent, 0});
    return options;
}

class Skeletons : public RecordedGraphics
{
protected:
    // Every draw since the last call: its mode and its vertices' x and y.
    std::vector<std::pair<GLenum, std::vector<float>>> Drawn()
    {
        Graphics_FlushBatch();
        std::vector<std::pair<GLenum, std::vector<float>>> out;
        for (const GLRecordedDraw& draw : Gl().Draws())
        {
            std::vector<float> xy;
            for (int i = 0; i < draw.count; ++i)
            {
                const std::vector<float> p = draw.Floats(GLRecorder::kPositionLocation, i);
                xy.insert(xy.end(), p.begin(), p.begin() + std::min<size_t>(2, p.size()));
            }
            out.emplace_back(draw.mode, xy);
        }
        Gl().Clear();
        return out;
    }

    // More of the game (sprites and objects after the shared ones) and its
    // builtins, for a fixture of its own.
    virtual std::string MoreSource() const { return ""; }
    virtual void MoreOptions(vmtest::GameOptions&) const {}

    void SetUp() override
    {
        RecordedGraphics::SetUp();
        Graphics_InstallChunkReaders();
        Sprite_InstallServices();
        g_events = EventLog();
        vmtest::GameOptions options = Options();
        MoreOptions(options);
        m_world = std::make_unique<objtest::World>(Source() + MoreSource(), options);
        ObjectLists_Build();
        m_world->room.m_speed = 30; // posing and counting at 30 frames a second
        Skeleton_RegisterBuiltins();
    }
    void TearDown() override
    {
        m_world.reset();
        Sprite_Reset();
        RecordedGraphics::TearDown();
    }

    CInstance* Man(float x = 0, float y = 0)
    {
        CInstance* i = m_world->Create(0, 0, x, y);
        i->SetSpriteIndex(kHero);
        return i;
    }

    // A builtin run for an instance, as the interpreter runs it.
    static Value On(CInstance* self, const char* name, std::vector<Value> args = {})
    {
        int index = -1;
        if (!FindFunctionIndex(name, &index))
            throw ZrTXSException((std::string("no builtin ") + name).c_str());
        BuiltinEntry* entry = nullptr;
        BuiltinFn fn = nullptr;
        int argc = 0;
        GetBuiltinEntry(index, &entry, &fn, &argc);
        std::vector<RValue> raw;
        for (const Value& a : args)
            raw.push_back(a.Raw());
        Value result;
        CurrentBuiltinName = name;
        ResetStringScratch();
        fn(result.Raw(), self, self, int(raw.size()), raw.data());
        return result;
    }
    static std::string OnError(CInstance* self, const char* name, std::vector<Value> args = {})
    {
        try
        {
            On(self, name, std::move(args));
        }
        catch (const ZrTXSException& e)
        {
            return e.Message();
        }
        return "";
    }
    static std::vector<double> Reals(const Value& array)
    {
        std::vector<double> out;
        if (array.Kind() != KIND_ARRAY)
            return out;
        for (int32_t i = 0; i < array.Raw().arr->length; ++i)
            out.push_back(array.Raw().arr->items[i].real);
        return out;
    }
    static std::vector<std::string> ListTexts(int32_t list)
    {
        std::vector<std::string> out;
        CDS_List* l = DsList_Get(list);
        for (int32_t i = 0; l != nullptr && i < l->Size(); ++i)
        {
            const RValue* v = l->GetValue(i);
            out.push_back(RValue_Kind(v) == KIND_STRING ? v->str->Text() : std::to_string(v->real));
        }
        return out;
    }

    std::unique_ptr<objtest::World> m_world;
};

} // namespace

TEST_F(Skeletons, BlocksOfEveryLayoutLoadAndBrokenOnesAreReported)
{
    const CSprite* hero = Sprite_Get(kHero);
    ASSERT_NE(hero, nullptr);
    EXPECT_EQ(hero->m_kind, SPRITE_KIND_SKELETON);
    EXPECT_EQ(hero->m_frameCount, SPRITE_SKELETON_FRAMES);
    ASSERT_NE(hero->m_pSkeleton, nullptr);
    EXPECT_TRUE(hero->m_pSkeleton->IsValid());
    // One page, its texture decoded from the block at the block's size.
    ASSERT_EQ(hero->m_pSkeleton->GetAtlasTextureCount(), 1);
    const int32_t page = hero->m_pSkeleton->GetAtlasTexture(0);
    ASSERT_TRUE(GR_Texture_Exists(page));
    EXPECT_EQ(hero->m_pSkeleton->m_atlas->pages[0].width, 16);
    EXPECT_EQ(hero->m_pSkeleton->m_data->animations.size(), 2u);

    // Two textures for three pages: the third page gets the last texture
    // made again.
    const CSkeletonSprite* three = Sprite_Get(kThree)->m_pSkeleton;
    ASSERT_NE(three, nullptr);
    ASSERT_TRUE(three->IsValid());
    ASSERT_EQ(three->GetAtlasTextureCount(), 3);
    const int32_t ids[3] = {three->GetAtlasTexture(0), three->GetAtlasTexture(1), three->GetAtlasTexture(2)};
    for (int32_t id : ids)
        EXPECT_TRUE(GR_Texture_Exists(id)) << id;
    EXPECT_NE(ids[0], ids[1]);
    EXPECT_NE(ids[1], ids[2]);
    EXPECT_EQ(three->m_atlas->pages[2].width, 4);
    // Pages beyond the last give the first.
    EXPECT_EQ(three->GetAtlasTexture(5), ids[0]);
    EXPECT_EQ(three->GetAtlasTexture(-1), ids[0]);

    // Version 4 loads nothing, damaged JSON is refused: both stay kind 2
    // without a skeleton, and the damage counts as a load error.
    for (int32_t index : {kFuture, kBroken})
    {
        const CSprite* s = Sprite_Get(index);
        EXPECT_EQ(s->m_kind, SPRITE_KIND_SKELETON);
        EXPECT_EQ(s->m_frameCount, SPRITE_SKELETON_FRAMES);
        EXPECT_TRUE(s->m_pSkeleton == nullptr || !s->m_pSkeleton->IsValid());
    }
    EXPECT_EQ(g_SpineErrorCount, 1);
    EXPECT_STREQ(g_SpineErrorBuffer, "Spine Error Detected: broken - Parent bone not found: nowhere\n");

    // Freeing the sprite frees its page textures.
    ASSERT_TRUE(Sprite_Delete(kThree));
    for (int32_t id : ids)
        EXPECT_FALSE(GR_Texture_Exists(id)) << id;
}

TEST_F(Skeletons, JsonFilesAreReadWithTheAtlasBesideThem)
{
    TestFileArea area;
    DebugLogCapture log;
    for (const char* dir : {"chars/", "set.old/", ""})
        for (const char* file : {"hero.atlas", "hero.png"})
            area.WriteBundleFile(std::string(dir) + file, FixtureBytes(file));
    area.WriteBundleFile("chars/hero.json", FixtureBytes("hero.json"));
    area.WriteBundleFile("set.old/hero.json", FixtureBytes("hero.json"));
    area.WriteBundleFile("hero.alt.json", FixtureBytes("hero.json"));
    area.WriteBundleFile("hero.alt.atlas", FixtureBytes("hero.atlas"));
    // An upper-case extension names a skeleton too (its files are found by
    // the stem).
    area.WriteBundleFile("caps/hero.json", FixtureBytes("hero.json"));
    area.WriteBundleFile("caps/hero.atlas", FixtureBytes("hero.atlas"));
    area.WriteBundleFile("caps/hero.png", FixtureBytes("hero.png"));
    for (const char* path : {"chars/hero.json", "set.old/hero.json", "hero.alt.json", "caps/hero.JSON"})
    {
        const int32_t index = Sprite_Add(path, 1, false, false, false, false, 0, 0);
        ASSERT_GE(index, 0) << path;
        const CSprite* s = Sprite_Get(index);
        EXPECT_EQ(s->m_kind, SPRITE_KIND_SKELETON) << path;
        EXPECT_EQ(s->m_frameCount, SPRITE_SKELETON_FRAMES);
        // The page comes from the file beside the atlas, at its own size.
        EXPECT_EQ(s->m_pSkeleton->m_atlas->pages[0].height, 8) << path;
        EXPECT_TRUE(GR_Texture_Exists(s->m_pSkeleton->GetAtlasTexture(0))) << path;
    }
    EXPECT_NE(log.Text().find("First region name: red, x: 0, y: 0\n"), std::string::npos) << log.Text();
    EXPECT_NE(log.Text().find("First page name: hero.png, size: 16, 8\n"), std::string::npos);
    EXPECT_NE(log.Text().find("Default skin name: default\n"), std::string::npos);

    // Without its atlas the file fails (and is tried as an image): no
    // region or page line.
    area.WriteBundleFile("lonely.json", FixtureBytes("hero.json"));
    const std::string before = log.Text();
    EXPECT_EQ(Sprite_Add("lonely.json", 1, false, false, false, false, 0, 0), -1);
    EXPECT_EQ(log.Text().find("First region", before.size()), std::string::npos);
    // Damaged text: the reader's reason on the console.
    area.WriteBundleFile("bad.json", FixtureBytes("broken.json"));
    area.WriteBundleFile("bad.atlas", FixtureBytes("hero.atlas"));
    EXPECT_EQ(Sprite_Add("bad.json", 1, false, false, false, false, 0, 0), -1);
    EXPECT_NE(log.Text().find("Error: Parent bone not found: nowhere\n"), std::string::npos);

    // A bitmap sprite replaced by a skeleton file drops its frames.
    ASSERT_TRUE(Sprite_Replace(kSquare, "chars/hero.json", 1, false, false, false, false, 0, 0));
    const CSprite* replaced = Sprite_Get(kSquare);
    EXPECT_EQ(replaced->m_kind, SPRITE_KIND_SKELETON);
    EXPECT_EQ(replaced->m_ppFrames, nullptr);
}

// An atlas refused after some of its pages were made (here over the texel
// budget) frees their textures, whether it came from a file given to
// sprite_add or from a block of the game data file; only the block counts
// towards the start-up check of skeleton errors.
TEST_F(Skeletons, RefusedAtlasesFreeThePagesTheyMade)
{
    TestFileArea area;
    LogCapture log(g_pMainLog);
    // The first page is made from hero.png; the second, whose image is
    // missing, keeps the atlas's own size, the whole budget.
    area.WriteBundleFile("over.json", FixtureBytes("hero.json"));
    area.WriteBundleFile("hero.png", FixtureBytes("hero.png"));
    area.WriteBundleFile("over.atlas", FixtureBytes("hero.atlas") + "\ngone.png\nsize: 16384, 16384\n");
    const int32_t errors = g_SpineErrorCount;
    const int32_t textures = LiveTextures();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Sprite_Add("over.json", 1, false, false, false, false, 0, 0), -1);
    EXPECT_EQ(LiveTextures(), textures);
    EXPECT_EQ(g_SpineErrorCount, errors);
    EXPECT_NE(log.Text().find("Spine Error:Error reading atlas line 15: the pages hold more texels than an "
                              "atlas may\n"),
              std::string::npos)
        << log.Text();

    // One block texture declared 16384 x 16384 for two pages: the second
    // page, made again from it, passes the budget.
    const std::string payload = BlockPayload(FixtureBytes("hero.json"), "a.png\n\nb.png\n\n",
                                             {{16384, 16384, FixtureBytes("white.png")}});
    CSkeletonSprite block;
    block.LoadFromDataMulti(reinterpret_cast<const uint8_t*>(payload.data()),
                            uint32_t(FixtureBytes("hero.json").size()), 14, 1);
    EXPECT_FALSE(block.IsValid());
    EXPECT_EQ(LiveTextures(), textures);
    EXPECT_EQ(g_SpineErrorCount, errors + 1);
}

// Page lines naming one image share the texture decoded for the first of
// them (freed once with the sprite); an atlas of more page lines than the
// bound is refused before any page is made.
TEST_F(Skeletons, PageLinesNamingOneImageShareItsTexture)
{
    TestFileArea area;
    LogCapture log(g_pMainLog);
    std::string atlas = FixtureBytes("hero.atlas");
    for (int i = 0; i < 15; ++i)
        atlas += "\nhero.png\nsize: 16, 8\n";
    atlas += "\nwhite.png\n";
    for (const char* file : {"hero.json", "hero.png", "white.png"})
        area.WriteBundleFile(file, FixtureBytes(file));
    area.WriteBundleFile("pages.atlas", atlas);
    area.WriteBundleFile("pages.json", FixtureBytes("hero.json"));
    const int32_t textures = LiveTextures();
    const int32_t index = Sprite_Add("pages.json", 1, false, false, false, false, 0, 0);
    ASSERT_GE(index, 0) << log.Text();
    const CSkeletonSprite* s = Sprite_Get(index)->m_pSkeleton;
    ASSERT_EQ(s->GetAtlasTextureCount(), 17);
    const int32_t hero = s->GetAtlasTexture(0);
    for (int32_t page = 1; page < 16; ++page)
        EXPECT_EQ(s->GetAtlasTexture(page), hero) << page;
    EXPECT_EQ(s->m_atlas->pages[15].width, 16);
    EXPECT_NE(s->GetAtlasTexture(16), hero);
    EXPECT_EQ(LiveTextures(), textures + 2);
    ASSERT_TRUE(Sprite_Delete(index));
    EXPECT_EQ(LiveTextures(), textures);

    // 20,000 page lines of one small image.
    atlas.clear();
    for (int i = 0; i < 20000; ++i)
        atlas += "hero.png\n\n";
    area.WriteBundleFile("pages.atlas", atlas);
    EXPECT_EQ(Sprite_Add("pages.json", 1, false, false, false, false, 0, 0), -1);
    EXPECT_EQ(LiveTextures(), textures);
    EXPECT_NE(log.Text().find(
                  "Spine Error:Error reading atlas line 2049: more pages than an atlas may have (1024)\n"),
              std::string::npos)
        << log.Text();
}

// A key time near the largest float: the animation's frame count is
// clamped into the range of an int, and its frames read numbers.
TEST_F(Skeletons, KeyTimesPastTheRangeOfAnIntAreClamped)
{
    TestFileArea area;
    std::string json = FixtureBytes("hero.json");
    const std::string key = "{ \"time\": 2, \"value\": 90 }";
    ASSERT_NE(json.find(key), std::string::npos);
    json.replace(json.find(key), key.size(), "{ \"time\": 1e38, \"value\": 90 }");
    area.WriteBundleFile("long.json", json);
    area.WriteBundleFile("long.atlas", FixtureBytes("hero.atlas"));
    area.WriteBundleFile("hero.png", FixtureBytes("hero.png"));
    const int32_t index = Sprite_Add("long.json", 1, false, false, false, false, 0, 0);
    ASSERT_GE(index, 0);
    CInstance* man = m_world->Create(0, 0, 0, 0);
    man->SetSpriteIndex(index);
    EXPECT_EQ(On(man, "skeleton_animation_get_frames", {"walk"}).Real(), 2147483647.0);
    On(man, "skeleton_animation_set_frame", {0, 15});
    EXPECT_EQ(On(man, "skeleton_animation_get_frame", {0}).Real(), 15.0);

    // Posed by its image index, the animation is not moved along (it is too
    // long to count in frames), and nothing reads NaN.
    CSkeletonInstance s;
    s.Init(Sprite_Get(index)->m_pSkeleton);
    s.Update(nullptr, Sprite_Get(index), 30, 0, 0, 1, 1, 0);
    EXPECT_EQ(s.GetTrackFrame(0), 0.0f);
    EXPECT_EQ(s.SetTrackFrame(0, 45), 1.5f);
    EXPECT_EQ(s.GetTrackFrame(0), 45.0f);
}

TEST_F(Skeletons, AnInstanceWithoutItsSkeletonGetsItWhenItMoves)
{
    // An instance whose sprite index was set without the skeleton (as a
    // loaded save sets it) gets it from its first move, also one that does
    // not change the position.
    CInstance* man = m_world->Create(0, 0, 5.0f, 5.0f);
    man->SetSpriteIndex(-1);
    man->m_spriteIndex = kHero;
    ASSERT_EQ(man->m_pSkeleton, nullptr);
    man->SetPosition(5.0f, 5.0f);
    EXPECT_NE(man->m_pSkeleton, nullptr);

    // With no skeleton sprite noted, a bitmap sprite's instance moves
    // without one; once the sprite is replaced by a skeleton file, the next
    // move makes it.
    Instance_ForgetSkeletonSprites();
    CInstance* square = m_world->Create(0, 0, 0.0f, 0.0f);
    square->SetSpriteIndex(kSquare);
    square->SetPosition(1.0f, 1.0f);
    EXPECT_EQ(square->m_pSkeleton, nullptr);
    TestFileArea area;
    for (const char* file : {"hero.json", "hero.atlas", "hero.png"})
        area.WriteBundleFile(std::string("chars/") + file, FixtureBytes(file));
    ASSERT_TRUE(Sprite_Replace(kSquare, "chars/hero.json", 1, false, false, false, false, 0, 0));
    square->SetPosition(2.0f, 2.0f);
    EXPECT_NE(square->m_pSkeleton, nullptr);
    EXPECT_FLOAT_EQ(square->m_x, 2.0f);
}

TEST_F(Skeletons, TheImageIndexIsTheAnimationClock)
{
    CSkeletonInstance s;
    s.Init(Sprite_Get(kHero)->m_pSkeleton);
    ASSERT_NE(s.m_skeleton, nullptr);
    EXPECT_STREQ(s.GetAnimationName(0), "walk");
    EXPECT_FLOAT_EQ(s.GetTrackFrameCount(nullptr, 0), 60.0f);
    const auto time = [&] { return SkelState_GetCurrent(s.m_state, 0)->trackTime; };
    const auto pose = [&](float frame) { s.Update(nullptr, nullptr, frame, 0, 0, 1, 1, 0); };

    pose(30); // 0 -> 30: one second
    EXPECT_FLOAT_EQ(time(), 1.0f);
    pose(90); // wraps to 30: nothing new
    EXPECT_FLOAT_EQ(time(), 1.0f);
    EXPECT_FLOAT_EQ(s.GetTrackFrame(0), 30.0f);

    const struct
    {
        float from, to;
        int32_t direction; // the last direction before the step
        float frames;      // how far the state moves
    } steps[] = {
        {59, 60, 0, 1},                    // over the wrap point, also without history
        {59, 60, -1, 1},  {10, 50, 0, 40}, // a jump of half the animation or more: as asked
        {10, 5, 0, -5},   {10, 5, 1, 55},  // after forward play: forward round the loop
        {5, 10, -1, -55},                  // after backward play: backward round the loop
        {10, 11, 0, 1},
    };
    for (const auto& step : steps)
    {
        s.m_lastFrame = step.from;
        s.m_lastDirection = step.direction;
        s.m_dirty = true; // pose even at the same place
        const float before = time();
        pose(step.to);
        EXPECT_NEAR(time() - before, step.frames / 30.0f, 1e-4) << step.from << " -> " << step.to;
    }

    // Frame counts: the counting rate times the duration, rounded.
    CSkeletonInstance t;
    t.Init(Sprite_Get(kThree)->m_pSkeleton);
    EXPECT_EQ(t.GetAnimationFrames("short"), 30);
    EXPECT_EQ(t.GetAnimationFrames("long"), 31);
    // Setting a frame sets the track's time and marks the skeleton for a pose.
    // "short" lasts 1.01 s: 30.3 frames, so frame 45 is frame 14.7.
    EXPECT_NEAR(t.SetTrackFrame(0, 45), 14.7f / 30.0f, 1e-4);
    EXPECT_TRUE(t.m_dirty);
}

TEST_F(Skeletons, PosingRunsTheInstanceEventsWithEventData)
{
    CInstance* man = Man(100, 100);
    CSkeletonInstance* s = man->GetSkeletonAnimation();
    ASSERT_NE(s, nullptr);
    Skeleton_SetCurrentInstance(man);
    s->Update(man, nullptr, 0, 100, 100, 1, 1, 0);
    EXPECT_EQ(g_events.updates, 1);
    // Posing twice alike poses once, but the update event runs again.
    s->Update(man, nullptr, 0, 100, 100, 1, 1, 0);
    EXPECT_EQ(g_events.updates, 2);
    EXPECT_TRUE(g_events.events.empty());
    // Half a second and more: the step key at 0.5 s is passed.
    s->Update(man, nullptr, 20, 100, 100, 1, 1, 0);
    ASSERT_EQ(g_events.events.size(), 1u);
    EXPECT_EQ(g_events.events[0], "step/0/3/1.5/left");
    // The map is gone after the event, and event_data reads -1 again.
    EXPECT_FALSE(g_DataServices.mapExists(g_events.lastMap));
    EXPECT_EQ(g_EventDataMap, -1);
    // On track 1 the track comes along; a key's own string wins.
    s->SetAnimationExt("walk", 1);
    s->Update(man, nullptr, 50, 100, 100, 1, 1, 0);
    EXPECT_EQ(g_events.events.back(), "step/1/3/1.5/left");
    EXPECT_NE(std::find(g_events.events.begin(), g_events.events.end(), "step/0/3/1.5/right"),
              g_events.events.end());
    Skeleton_SetCurrentInstance(nullptr);
}

// An event that destroys event_data and makes a map of its own, which
// takes the same index: the runner's map goes with the event, the game's
// stays.
TEST_F(Skeletons, AnAnimationEventKeepsTheMapTheGameMadeInIt)
{
    CInstance* man = Man(100, 100);
    CSkeletonInstance* s = man->GetSkeletonAnimation();
    ASSERT_NE(s, nullptr);
    g_events.replaceEventData = true;
    Skeleton_SetCurrentInstance(man);
    s->Update(man, nullptr, 0, 100, 100, 1, 1, 0);
    s->Update(man, nullptr, 20, 100, 100, 1, 1, 0);
    Skeleton_SetCurrentInstance(nullptr);
    ASSERT_EQ(g_events.events.size(), 1u);
    ASSERT_EQ(g_events.gameMap, g_events.lastMap);
    EXPECT_EQ(MapText(g_events.gameMap, "kept"), "7");
    EXPECT_EQ(g_EventDataMap, -1);
    g_DataServices.mapDestroy(g_events.gameMap);
}

// Deleting an instance's skeleton sprite: the skeleton keeps the data it
// poses until the instance next asks for it, and then goes; the instance
// answers as one without a skeleton, and a skeleton sprite put under the
// index later gives it a new one.
TEST_F(Skeletons, AnInstanceLetsGoOfTheSkeletonOfADeletedSprite)
{
    CInstance* man = Man(100, 100);
    CSkeletonInstance* s = man->GetSkeletonAnimation();
    ASSERT_NE(s, nullptr);
    CSkeletonSprite* data = Sprite_Get(kHero)->m_pSkeleton;
    Sprite_Delete(kHero);
    ASSERT_EQ(man->m_pSkeleton, s);
    EXPECT_EQ(s->m_source, data);
    EXPECT_TRUE(data->m_releasePending);
    EXPECT_EQ(man->GetSkeletonAnimation(), nullptr);
    EXPECT_EQ(man->m_pSkeleton, nullptr);
    EXPECT_EQ(On(man, "skeleton_animation_get").Text(), "");
    EXPECT_EQ(On(man, "skeleton_get_num_bounds").Real(), 0.0);
    Instance_RefreshCollisionBox(man);
    EXPECT_EQ(man->m_pSkeleton, nullptr);

    // A skeleton sprite replaced under its index (sprite_replace): the
    // instance's skeleton of the old data goes, and one of the new data
    // comes.
    TestFileArea area;
    for (const char* file : {"hero.json", "hero.atlas", "hero.png"})
        area.WriteBundleFile(file, FixtureBytes(file));
    CInstance* other = m_world->Create(0, 0, 0, 0);
    other->SetSpriteIndex(kThree);
    CSkeletonInstance* old = other->GetSkeletonAnimation();
    ASSERT_NE(old, nullptr);
    CSkeletonSprite* oldData = old->m_source;
    ASSERT_TRUE(Sprite_Replace(kThree, "hero.json", 1, false, false, false, false, 0, 0));
    EXPECT_TRUE(oldData->m_releasePending);
    CSkeletonInstance* now = other->GetSkeletonAnimation();
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(now->m_source, Sprite_Get(kThree)->m_pSkeleton);
    EXPECT_EQ(On(other, "skeleton_animation_get").Text(), "walk");
}

// A collision test poses the skeleton of the instance it meets without
// running game code: the test's walk holds the instances it meets, so the
// Animation Update event does not run there (the instance's drawing runs
// it), nor do the animation's events reach the instance; no door is
// entered closed.
// A collision test poses the skeleton of the instance it meets with that
// instance: its Animation Update event runs and the animation's events
// reach it. The builtin's body holds the door closed; the query's walk
// visits a copy of what it found and opens its own door around each visit,
// so no entry is reported. skeleton_find_slot poses the same way, through
// a door of its own.
TEST_F(Skeletons, CollisionTestsAndTheSlotFinderPoseTheSkeletonWithItsInstance)
{
    CInstance* man = Man(100, 100);
    ASSERT_NE(man->GetSkeletonAnimation(), nullptr);
    int index = -1;
    if (!FindFunctionIndex("collision_point", &index))
        Game_RegisterCollisionFunctions();
    // Posed once: the skeleton has its bounds, so its box is its own.
    Skel_SetYDown(true);
    man->m_pSkeleton->Update(nullptr, nullptr, 0, 100, 100, 1, 1, 0);
    const int64_t reports = CodeDoor_Reports();
    for (float frame : {0.0f, 20.0f})
    {
        man->m_imageIndex = frame;
        man->m_instanceFlags |= INSTANCE_BBOX_DIRTY;
        // As the interpreter calls it: the builtin's body holds the door.
        const CodeDoorClosed body("collision_point");
        EXPECT_EQ(On(man, "collision_point", {100, 100, man->m_objectIndex, true, false}).Real(),
                  double(man->m_id));
    }
    // The pose at frame 0 again, then the one that passes the key at 0.5 s.
    EXPECT_EQ(g_events.updates, 2);
    EXPECT_EQ(g_events.events, std::vector<std::string>{"step/0/3/1.5/left"});
    EXPECT_EQ(man->m_pSkeleton->m_lastFrame, 20.0f);
    // Frame 50 passes the key at 1.5 s.
    man->m_imageIndex = 50;
    const int32_t list = DsList_Create();
    {
        const CodeDoorClosed body("skeleton_find_slot");
        EXPECT_EQ(On(man, "skeleton_find_slot", {100, 100, list}).Real(), double(list));
    }
    EXPECT_EQ(g_events.updates, 3);
    EXPECT_EQ(g_events.events.back(), "step/0/3/1.5/right");
    EXPECT_EQ(CodeDoor_Reports(), reports);
    EXPECT_EQ(Skeleton_CurrentInstance(), nullptr);
}

TEST_F(Skeletons, ASkeletonReleasedByItsOwnEventGoesAfterThePose)
{
    CInstance* man = Man(10, 10);
    ASSERT_NE(man->GetSkeletonAnimation(), nullptr);
    g_events.releaseOnUpdate = true;
    // Drawing poses the skeleton; its update event takes the sprite away.
    Sprite_Get(kHero)->DrawInstance(man);
    EXPECT_EQ(g_events.updates, 1);
    EXPECT_EQ(man->m_pSkeleton, nullptr);
    EXPECT_EQ(man->m_spriteIndex, -1);
}

// draw_self of a skeleton sprite poses the instance's skeleton, which runs
// its Animation Update event: through a door (the builtin holds nothing
// across it), and what the draw holds (the sprite's skeleton data, the
// instance's skeleton) is asked for again after it. An event that deletes
// the sprite or releases the skeleton leaves a draw of nothing, the game
// on.
TEST_F(Skeletons, DrawSelfRunsTheAnimationUpdateThroughADoorAndDrawsWhatIsLeft)
{
    Sprite_RegisterDrawBuiltins();
    struct Case
    {
        const char* name;
        bool release, deleteSprite;
        bool drawn;
    };
    for (const Case& c : {Case{"a plain update", false, false, true},
                          Case{"an update that changes the sprite", true, false, false},
                          Case{"an update that deletes the sprite", false, true, false}})
    {
        SCOPED_TRACE(c.name);
        CInstance* man = Man(10, 10);
        ASSERT_NE(man->GetSkeletonAnimation(), nullptr);
        g_events = EventLog();
        g_events.releaseOnUpdate = c.release;
        g_events.deleteSpriteOnUpdate = c.deleteSprite;
        Drawn();
        const int64_t reports = CodeDoor_Reports();
        Skeleton_SetCurrentInstance(man);
        {
            // As the interpreter calls it: the builtin's body holds the door.
            const CodeDoorClosed body("draw_self");
            On(man, "draw_self");
        }
        Skeleton_SetCurrentInstance(nullptr);
        EXPECT_EQ(g_events.updates, 1);
        EXPECT_EQ(CodeDoor_Reports(), reports);
        EXPECT_EQ(!Drawn().empty(), c.drawn);
        EXPECT_EQ(Sprite_Get(kHero) != nullptr, !c.deleteSprite);
    }
}

TEST_F(Skeletons, AnimationBuiltins)
{
    CInstance* man = Man();
    EXPECT_EQ(On(man, "skeleton_animation_get").Text(), "walk");
    EXPECT_EQ(On(man, "skeleton_animation_get_duration", {"walk"}).Real(), 2.0);
    EXPECT_EQ(On(man, "skeleton_animation_get_frames", {"jump"}).Real(), 30.0);
    EXPECT_EQ(On(man, "skeleton_animation_get_duration", {"fly"}).Real(), 0.0);
    // An unknown animation: 1, the index and track 0 start again, and the
    // animation playing stays.
    man->m_imageIndex = 12;
    EXPECT_EQ(On(man, "skeleton_animation_set", {"fly"}).Real(), 1.0);
    EXPECT_EQ(man->m_imageIndex, 0.0f);
    EXPECT_EQ(On(man, "skeleton_animation_get").Text(), "walk");
    EXPECT_EQ(On(man, "skeleton_animation_set", {"jump"}).Real(), 1.0);
    EXPECT_EQ(On(man, "skeleton_animation_get").Text(), "jump");
    // A mix keeps the image index.
    EXPECT_EQ(On(man, "skeleton_animation_mix", {"jump", "walk", 0.25}).Real(), 1.0);
    man->m_imageIndex = 7;
    On(man, "skeleton_animation_set", {"walk"});
    EXPECT_EQ(man->m_imageIndex, 7.0f);
    // Tracks: _get reads track 0, _get_ext the one asked for.
    EXPECT_EQ(On(man, "skeleton_animation_set_ext", {"jump", 1}).Real(), 1.0);
    EXPECT_EQ(On(man, "skeleton_animation_get_ext", {1}).Text(), "jump");
    EXPECT_EQ(On(man, "skeleton_animation_get").Text(), "walk");
    EXPECT_EQ(On(man, "skeleton_animation_clear", {1}).Real(), 0.0);
    EXPECT_EQ(On(man, "skeleton_animation_get_ext", {1}).Text(), "");
    On(man, "skeleton_animation_set_frame", {0, 15});
    EXPECT_EQ(On(man, "skeleton_animation_get_frame", {0}).Real(), 15.0);
    // Event frames at the counting rate; none found: [-1].
    EXPECT_EQ(Reals(On(man, "skeleton_animation_get_event_frames", {"walk", "step"})),
              (std::vector<double>{15, 45}));
    EXPECT_EQ(Reals(On(man, "skeleton_animation_get_event_frames", {"jump", "step"})),
              (std::vector<double>{-1}));

    // An instance without skeleton.
    CInstance* crate = m_world->Create(1);
    crate->SetSpriteIndex(kSquare);
    EXPECT_EQ(On(crate, "skeleton_animation_get").Text(), "");
    EXPECT_EQ(On(crate, "skeleton_animation_get_frame", {0}).Real(), -1.0);
    EXPECT_EQ(On(crate, "skeleton_animation_set", {"walk"}).Real(), 0.0);
    EXPECT_EQ(On(crate, "skeleton_animation_mix", {"a", "b", 1}).Real(), -1.0);
}

TEST_F(Skeletons, SkinAttachmentSlotAndBoneBuiltins)
{
    CInstance* man = Man();
    EXPECT_EQ(On(man, "skeleton_skin_get", {0, 0}).Text(), "default");
    EXPECT_EQ(On(man, "skeleton_attachment_get", {"arm_slot", 0}).Text(), "arm");
    // An attachment only the second skin has shows while the first is set.
    EXPECT_EQ(On(man, "skeleton_attachment_set", {"arm_slot", "arm2"}).Real(), 1.0);
    EXPECT_EQ(On(man, "skeleton_attachment_get", {"arm_slot", 0}).Text(), "arm2");
    // -1 empties the slot; a sprite index makes an attachment of it once.
    On(man, "skeleton_attachment_set", {"arm_slot", -1});
    EXPECT_EQ(On(man, "skeleton_attachment_get", {"arm_slot", 0}).Text(), "");
    On(man, "skeleton_attachment_set", {"arm_slot", kSquare});
    EXPECT_EQ(On(man, "skeleton_attachment_get", {"arm_slot", 0}).Text(), "square");
    On(man, "skeleton_attachment_set", {"arm_slot", kSquare});
    EXPECT_EQ(man->m_pSkeleton->m_createdCount, 1);
    EXPECT_EQ(On(man, "skeleton_attachment_create", {"box", kHero, 0, 0, 0, 1, 1, 0}).Real(), -1.0);
    EXPECT_EQ(On(man, "skeleton_attachment_create", {"box", kSquare, -1, 0, 0, 1, 1, 0}).Real(), -1.0);
    EXPECT_EQ(
        On(man, "skeleton_attachment_create_colour", {"box", kSquare, 0, 0, 0, 1, 1, 0, 255, 0.5}).Real(),
        1.0);
    On(man, "skeleton_skin_set", {"alt", 0});
    EXPECT_EQ(On(man, "skeleton_skin_get", {0, 0}).Text(), "alt");

    // Slot colours: red packs as 0xFF0000FF; unknown slots read as given.
    On(man, "skeleton_slot_colour_set", {"body_slot", 0x0000FF, 0.25});
    EXPECT_EQ(On(man, "skeleton_slot_colour_get", {"body_slot"}).Real(), 4278190335.0);
    EXPECT_EQ(On(man, "skeleton_slot_alpha_get", {"body_slot"}).Real(), 0.25);
    EXPECT_EQ(On(man, "skeleton_slot_color_get", {"nosuch"}).Real(), 4294967295.0);
    EXPECT_EQ(On(man, "skeleton_slot_alpha_get", {"nosuch"}).Real(), 1.0);

    // Bones through maps.
    const int32_t map = DsMap_Create();
    EXPECT_EQ(On(man, "skeleton_bone_data_get", {"arm", map}).Real(), 1.0);
    EXPECT_EQ(MapText(map, "x"), "10");
    EXPECT_EQ(MapText(map, "parent"), "body");
    EXPECT_EQ(On(man, "skeleton_bone_data_get", {"nosuch", map}).Real(), 0.0);
    EXPECT_EQ(On(man, "skeleton_bone_data_get", {"arm", 999}).Real(), 0.0);
    man->m_pSkeleton->Update(nullptr, nullptr, 0, 50, 50, 1, 1, 0);
    EXPECT_EQ(On(man, "skeleton_bone_state_get", {"arm", map}).Real(), 1.0);
    EXPECT_EQ(MapText(map, "worldX"), "60");
    // Near the current world position the local x counts; far from it the
    // world position does.
    g_DataServices.mapClear(map);
    g_DataServices.mapAddReal(map, "worldX", 60.001);
    g_DataServices.mapAddReal(map, "x", 12);
    On(man, "skeleton_bone_state_set", {"arm", map});
    EXPECT_FLOAT_EQ(man->m_pSkeleton->m_skeleton->bones[2].x, 12.0f);
    g_DataServices.mapClear(map);
    g_DataServices.mapAddReal(map, "worldX", 65);
    g_DataServices.mapAddReal(map, "x", 99);
    On(man, "skeleton_bone_state_set", {"arm", map});
    EXPECT_FLOAT_EQ(man->m_pSkeleton->m_skeleton->bones[2].x, 15.0f);

    // Name lists of a skeleton sprite; other sprites and lists are errors.
    const int32_t list = DsList_Create();
    EXPECT_EQ(On(man, "skeleton_bone_list", {kHero, list}).Real(), -1.0);
    EXPECT_EQ(ListTexts(list), (std::vector<std::string>{"root", "body", "arm"}));
    DsList_Clear(list);
    On(man, "skeleton_skin_list", {kHero, list});
    On(man, "skeleton_animation_list", {kHero, list});
    EXPECT_EQ(ListTexts(list), (std::vector<std::string>{"default", "alt", "walk", "jump"}));
    EXPECT_NE(OnError(man, "skeleton_bone_list", {kSquare, list})
                  .find("skeleton_bone_list: Sprite is not a Skeleton"),
              std::string::npos);
    EXPECT_NE(OnError(man, "skeleton_slot_data", {kSquare, list})
                  .find("skeleton_slot_map: Sprite is not a Skeleton"),
              std::string::npos);
    EXPECT_NE(
        OnError(man, "skeleton_slot_list", {kHero, 999}).find("Data structure with index does not exist."),
        std::string::npos);
    DsList_Clear(list);
    EXPECT_EQ(On(man, "skeleton_slot_data", {kHero, list}).Real(), 1.0);
    ASSERT_EQ(ListTexts(list).size(), 4u);
    const int32_t last = int32_t(DsList_Get(list)->GetValue(3)->real);
    EXPECT_EQ(MapText(last, "name"), "empty");
    EXPECT_EQ(MapText(last, "bone"), "root");
    EXPECT_EQ(MapText(last, "attachment"), "(none)");
    EXPECT_EQ(On(man, "draw_enable_skeleton_blendmodes", {1}).Real(), -1.0);
    EXPECT_EQ(On(man, "draw_get_enable_skeleton_blendmodes").Real(), 1.0);
    On(man, "draw_enable_skeleton_blendmodes", {0});
}

TEST_F(Skeletons, BoundsBuiltinsAndTheSlotsUnderAPoint)
{
    CInstance* man = Man(100, 100);
    Skel_SetYDown(true);
    man->m_pSkeleton->Update(nullptr, nullptr, 0, 100, 100, 1, 1, 0);
    EXPECT_EQ(On(man, "skeleton_get_num_bounds").Real(), 1.0);
    EXPECT_EQ(Reals(On(man, "skeleton_get_minmax")), (std::vector<double>{96, 96, 104, 104}));
    const Value bounds = On(man, "skeleton_get_bounds", {0});
    ASSERT_EQ(bounds.Raw().arr->length, 10);
    EXPECT_EQ(bounds.Raw().arr->items[0].real, 4.0);
    EXPECT_EQ(std::string(bounds.Raw().arr->items[1].str->Text()), "hitbox");
    const Value none = On(man, "skeleton_get_bounds", {99});
    ASSERT_EQ(none.Raw().arr->length, 2);
    EXPECT_EQ(none.Raw().arr->items[0].real, 0.0);

    // The arm (drawn after the body) comes first; outside both, nothing.
    const int32_t list = DsList_Create();
    man->m_imageIndex = 0;
    EXPECT_EQ(On(man, "skeleton_find_slot", {101, 100, list}).Real(), double(list));
    EXPECT_EQ(ListTexts(list), (std::vector<std::string>{"hitbox", "body_slot"}));
    On(man, "skeleton_find_slot", {110, 100, list});
    EXPECT_EQ(ListTexts(list), (std::vector<std::string>{"arm_slot"}));
    On(man, "skeleton_find_slot", {300, 300, list});
    EXPECT_TRUE(ListTexts(list).empty());
    // A point on a region's edge is not under it.
    On(man, "skeleton_find_slot", {112, 100, list});
    EXPECT_TRUE(ListTexts(list).empty());
}

TEST_F(Skeletons, BoundsAndCollisionTests)
{
    Skel_SetYDown(true);
    CSkeletonInstance s;
    s.Init(Sprite_Get(kHero)->m_pSkeleton);
    float box[4];
    // Rounding of the box: -2.7 -> -2, 2.5 -> 3.
    s.Update(nullptr, nullptr, 0, 0, 0, 1, 1, 0);
    ASSERT_TRUE(s.GetBoundingBox(box, 0, 1.3f, 0, 1, 1, 0));
    EXPECT_EQ(box[0], -2.0f);
    ASSERT_TRUE(s.GetBoundingBox(box, 0, 6.5f, 0, 1, 1, 0));
    EXPECT_EQ(box[0], 3.0f);

    EXPECT_TRUE(s.CollidePoint(0, 0, 0, 1, 1, 0, 1, 1));
    EXPECT_FALSE(s.CollidePoint(0, 0, 0, 1, 1, 0, 5, 1));
    EXPECT_TRUE(s.CollideLine(0, 0, 0, 1, 1, 0, -10, 0, 10, 0));
    // A rectangle holding the whole skeleton off its diagonal does not
    // collide; with the diagonal through it, it does.
    EXPECT_FALSE(s.CollideRectangle(0, 6, -6, 1, 1, 0, -20, -20, 20, 20));
    EXPECT_TRUE(s.CollideRectangle(0, 0, 0, 1, 1, 0, -20, -20, 20, 20));
    const float ellipse[4] = {-3, -3, 3, 3};
    EXPECT_TRUE(s.CollideEllipse(ellipse, 0, 0, 0, 1, 1, 0));
    const float far[4] = {10, 10, 20, 20};
    EXPECT_FALSE(s.CollideEllipse(far, 0, 0, 0, 1, 1, 0));
    // At half scale with the skeleton's x on its left edge, the local box
    // lets only the left part count.
    const float right[4] = {1, -2, 2, 2};
    EXPECT_FALSE(s.CollideEllipse(right, 0, -2, 0, 0.5f, 0.5f, 0));

    CSkeletonInstance other;
    other.Init(Sprite_Get(kHero)->m_pSkeleton);
    EXPECT_TRUE(s.CollideSkeleton(0, 0, 0, 1, 1, 0, &other, 0, 5, 0, 1, 1, 0));
    EXPECT_FALSE(s.CollideSkeleton(0, 0, 0, 1, 1, 0, &other, 0, 50, 0, 1, 1, 0));
    // Wholly inside another: no edge meets.
    EXPECT_FALSE(s.CollideSkeleton(0, 0, 0, 1, 1, 0, &other, 0, 0, 0, 0.5f, 0.5f, 0));

    // Against a sprite without masks its whole box counts.
    CSprite* square = Sprite_Get(kSquare);
    const float near[4] = {3, -2, 11, 6};
    EXPECT_TRUE(s.CollideSprite(square, near, 0, 0, 0, 0, 1, 1, 0, 3, -2, 1, 1, 0));
    const float away[4] = {30, 30, 38, 38};
    EXPECT_FALSE(s.CollideSprite(square, away, 0, 0, 0, 0, 1, 1, 0, 30, 30, 1, 1, 0));
    // Without a bounding polygon there is no box.
    SkelSlot_SetAttachment(&s.m_skeleton->slots[2], nullptr);
    s.Update(nullptr, nullptr, 0, 0, 1, 1, 1, 0);
    EXPECT_FALSE(s.GetBoundingBox(box, 0, 0, 0, 1, 1, 0));
}

TEST_F(Skeletons, TheDescriptionOfASkeletonSpriteHasItsSkeletonMembers)
{
    ScopedRValue info;
    MakeStructValue(&info.v);
    Object_InitStruct(&info.v);
    SkeletonSprite_AddInfoMembers(Sprite_Get(kHero), info.v.obj);
    ZrObjectBase* o = info.v.obj;
    ASSERT_NE(o->FindMemberByName("num_atlas"), nullptr);
    EXPECT_EQ(ValueToReal(o->FindMemberByName("num_atlas")), 1.0);
    EXPECT_EQ(ValueToReal(&o->FindMemberByName("atlas_textures")->arr->items[0]),
              double(Sprite_Get(kHero)->m_pSkeleton->GetAtlasTexture(0)));
    EXPECT_EQ(ValueToReal(o->FindMemberByName("premultiplied")), 0.0);
    const RValue* names = o->FindMemberByName("animation_names");
    ASSERT_NE(names, nullptr);
    ASSERT_EQ(names->arr->length, 2);
    EXPECT_STREQ(names->arr->items[1].str->Text(), "jump");
    EXPECT_EQ(o->FindMemberByName("skin_names")->arr->length, 2);
    const RValue* bones = o->FindMemberByName("bones");
    ASSERT_EQ(bones->arr->length, 3);
    ZrObjectBase* arm = bones->arr->items[2].obj;
    EXPECT_STREQ(arm->FindMemberByName("parent")->str->Text(), "body");
    EXPECT_EQ(ValueToReal(arm->FindMemberByName("x")), 10.0);
    EXPECT_EQ(RValue_Kind(bones->arr->items[0].obj->FindMemberByName("parent")), uint32_t(KIND_UNDEFINED));
    const RValue* slots = o->FindMemberByName("slots");
    ASSERT_EQ(slots->arr->length, 4);
    ZrObjectBase* body = slots->arr->items[0].obj;
    EXPECT_STREQ(body->FindMemberByName("bone")->str->Text(), "body");
    EXPECT_STREQ(body->FindMemberByName("attachment")->str->Text(), "body");
    EXPECT_EQ(ValueToReal(body->FindMemberByName("alpha")), 1.0);
    const RValue* dark = body->FindMemberByName("dark_red");
    EXPECT_TRUE(dark == nullptr || RValue_Kind(dark) == KIND_UNDEFINED || RValue_Kind(dark) == KIND_UNSET);

    // A skeleton sprite without skeleton data has no atlas; other sprites
    // get nothing.
    ScopedRValue other;
    MakeStructValue(&other.v);
    Object_InitStruct(&other.v);
    other.v.obj->SetMemberInt("type", 0, 0);
    SkeletonSprite_AddInfoMembers(Sprite_Get(kSquare), other.v.obj);
    const RValue* none = other.v.obj->FindMemberByName("num_atlas");
    EXPECT_TRUE(none == nullptr || RValue_Kind(none) == KIND_UNDEFINED || RValue_Kind(none) == KIND_UNSET);

    // sprite_get_info gives them beside the common members.
    Sprite_RegisterTextureBuiltins();
    const Value described = On(nullptr, "sprite_get_info", {kHero});
    ASSERT_EQ(described.Kind(), KIND_OBJECT);
    ZrObjectBase* d = described.Raw().obj;
    EXPECT_EQ(ValueToReal(d->FindMemberByName("type")), double(SPRITE_KIND_SKELETON));
    EXPECT_EQ(ValueToReal(d->FindMemberByName("num_atlas")), 1.0);
    ASSERT_NE(d->FindMemberByName("animation_names"), nullptr);
    EXPECT_EQ(d->FindMemberByName("animation_names")->arr->length, 2);
    EXPECT_EQ(d->FindMemberByName("frames"), nullptr);
}

TEST_F(Skeletons, DrawBuiltinsTakeTheirSpriteOrInstance)
{
    DebugLogCapture log;
    CInstance* man = Man(20, 20);
    CInstance* crate = m_world->Create(1);
    crate->SetSpriteIndex(kSquare);
    // Registered with four arguments; eleven are read.
    std::vector<Value> args = {-5, "walk", "default", 3, 10, 10, 1, 1, 0, 0xFFFFFF, 1};
    EXPECT_EQ(On(man, "draw_skeleton_instance", args).Real(), -1.0);
    EXPECT_NE(log.Text().find("skeleton_draw_instance: could not find specified instance -5\n"),
              std::string::npos);
    args[0] = Value(double(crate->m_id));
    On(man, "draw_skeleton_instance", args);
    EXPECT_NE(log.Text().find("does not have skeleton data"), std::string::npos) << log.Text();
    // A copy is drawn: the instance's own skeleton keeps its animation.
    args[0] = Value(double(man->m_id));
    args[1] = Value("jump");
    On(man, "draw_skeleton_instance", args);
    EXPECT_STREQ(man->m_pSkeleton->GetAnimationName(0), "walk");
    Drawn();
    // draw_skeleton on self's own sprite uses (and changes) self's skeleton;
    // a frame of 2.7 is frame 2.
    EXPECT_EQ(On(man, "draw_skeleton", {kHero, "jump", "alt", 2.7, 0, 0, 1, 1, 0, 0xFFFFFF, 1}).Real(), -1.0);
    EXPECT_STREQ(man->m_pSkeleton->GetAnimationName(0), "jump");
    EXPECT_STREQ(man->m_pSkeleton->GetSkinName(), "alt");
    EXPECT_EQ(man->m_pSkeleton->m_lastFrame, 2.0f);
    EXPECT_GT(Drawn().size(), 0u);
    // Sprites that are not skeletons, and a skeleton sprite without its
    // data, draw nothing.
    On(man, "draw_skeleton", {kSquare, "jump", "alt", 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1});
    EXPECT_EQ(Drawn().size(), 0u);
    On(man, "draw_skeleton_time", {kFuture, "", "", 0.5, 0, 0, 1, 1, 0, 0xFFFFFF, 1});
    EXPECT_EQ(Drawn().size(), 0u);
    // The collision outline at (5, 5): the bounds and the 8 x 8 hit box
    // round the root, from 1 to 9 either way (lines sit a hundredth of a
    // pixel in), four lines each.
    On(man, "draw_skeleton_collision", {kHero, "walk", 0, 5, 5, 1, 1, 0, 0xFF});
    size_t coordinates = 0;
    for (const auto& [mode, xy] : Drawn())
    {
        EXPECT_EQ(mode, GLenum(GL_LINES));
        for (float c : xy)
            EXPECT_TRUE(std::fabs(c - 1.0f) < 0.05f || std::fabs(c - 9.0f) < 0.05f) << c;
        coordinates += xy.size();
    }
    EXPECT_EQ(coordinates, 8u * 2u * 2u);
}

// --- Skeletons in the game's steps ---

namespace
{

// What the watchers' collision_point calls answered, in order.
std::vector<double> g_hits;

void NoteHit(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    g_hits.push_back(args[0].real);
    RValue_SetUndefined(&result);
}

// The mover's Animation Update event: the bone its hit box is on goes 40
// pixels right of where the animation keys it (skeleton_bone_state_set's
// "x"), in every pose.
void ShiftHand(RValue& result, CInstance* self, CInstance*, int, RValue*)
{
    RValue_SetUndefined(&result);
    ++g_events.updates;
    CSkeletonInstance* s = self != nullptr ? self->GetSkeletonAnimation() : nullptr;
    if (s == nullptr)
        return;
    const int32_t map = DsMap_Create();
    DsMap_AddReal(map, "x", 40);
    s->SetBoneState("hand", map);
    DsMap_Destroy(map);
}

// collision_point(x, y, object, precise, notme) as compiled code calls it,
// its answer noted.
std::string PointProbe(const std::string& name, int x, int y, int object)
{
    return "code " + name + "\n" + gamesrc::I(0) + gamesrc::I(1) + gamesrc::I(object) + gamesrc::I(y) +
           gamesrc::I(x) +
           "    call.i collision_point 5\n    call.i note_hit 1\n    popz.v\n    exit.i\nend\n";
}

// What an actor's Animation Update event does to the game, once it is
// armed (the first pose after), and what a walk's builtin holds by index
// (a ds_list, a motion grid or a path), which an action may destroy.
struct Acting
{
    bool armed = false;
    void (*act)(CInstance* self) = nullptr;
    std::vector<CInstance*> actors;
    int32_t list = -1, grid = -1, path = -1;
    // The ids of the room's instances when the walk began.
    std::vector<double> before;
};
Acting g_acting;

void Act(RValue& result, CInstance* self, CInstance*, int, RValue*)
{
    RValue_SetUndefined(&result);
    ++g_events.updates;
    if (!g_acting.armed || self == nullptr || g_acting.act == nullptr)
        return;
    g_acting.armed = false;
    g_acting.act(self);
}

// Object indices after man (0) and crate (1).
constexpr int32_t kHitter = 2, kBeginWatch = 3, kEndWatch = 4, kMover = 5, kMoverWatch = 6, kDrawWatch = 7,
                  kActor = 8;
constexpr int32_t kMoverSprite = 5;

} // namespace

// The game's steps, in-process: every stage of DoAStep, the room drawn
// through the sprite layer (an instance without a Draw event draws its
// sprite, which poses its skeleton with it).
class SkeletonGame : public Skeletons
{
protected:
    std::string MoreSource() const override
    {
        return "sprite mover layout=extended kind=skeleton\n    skeleton_files 1 " + F("mover.json") + " " +
               F("hero.atlas") + " " + F("hero.png") + "\nend\n" + PointProbe("watch_man", 100, 100, 0) +
               PointProbe("watch_mover", 240, 100, kMover) +
               "code nothing\n    exit.i\nend\n"
               "code shift_hand\n    call.i shift_hand 0\n    popz.v\n    exit.i\nend\n"
               "object hitter sprite=4\n    event collision man nothing\nend\n"
               "object begin_watch\n    event draw 72 watch_man\nend\n"
               "object end_watch\n    event step 2 watch_man\nend\n"
               "object mover sprite=5\n    event other 58 shift_hand\nend\n"
               "object mover_watch\n    event draw 72 watch_mover\nend\n"
               "object draw_watch\n    event draw 0 watch_man\nend\n"
               "code act_update\n    call.i act 0\n    popz.v\n    exit.i\nend\n"
               "object actor sprite=0\n    event other 58 act_update\nend\n";
    }
    void MoreOptions(vmtest::GameOptions& options) const override
    {
        options.builtins.push_back({"note_hit", NoteHit, 1});
        options.builtins.push_back({"shift_hand", ShiftHand, 0});
        options.builtins.push_back({"act", Act, 0});
        options.families.push_back(Game_RegisterCollisionFunctions);
        options.families.push_back(Game_RegisterInstanceFunctions);
        options.families.push_back(Game_RegisterPlaceFunctions);
        options.families.push_back(Game_RegisterPositionFunctions);
        options.families.push_back(Game_RegisterMpFunctions);
    }
    void SetUp() override
    {
        Skeletons::SetUp();
        g_hits.clear();
        Graphics_InstallRunServices();
    }

    // An instance made as the room makes one (in the collision tree when
    // it qualifies).
    static CInstance* Make(int32_t object, float x, float y)
    {
        return Command_CreateInstanceDepth(object, 0, nullptr, x, y);
    }
    static void Steps(int n)
    {
        for (int i = 0; i < n; ++i)
            DoAStep();
    }
};

// The hero's "walk" keys the event "step" at 0.5 s and 1.5 s of its 2 s:
// 150 steps at 30 a second pass 5 of them. Each reaches the instance once,
// whichever pose passes it first: the collision stage's refresh of its box
// (the game has an object with a collision event for the skeleton's
// object, so its instances are in the collision tree, with or without an
// instance of that object), or that of a collision_point in a Draw Begin or
// an End Step event; the drawing that follows in the same step poses at the
// same frame and sends nothing again.
TEST_F(SkeletonGame, EveryAnimationEventReachesTheInstanceWhicheverPosePassesItFirst)
{
    struct Row
    {
        const char* name;
        int32_t watcher; // -1: none
    };
    for (const Row& row :
         {Row{"no instance of the colliding object", -1}, Row{"a collision event of another object", kHitter},
          Row{"collision_point in a Draw Begin event", kBeginWatch},
          Row{"collision_point in an End Step event", kEndWatch}})
    {
        SCOPED_TRACE(row.name);
        g_events = EventLog();
        g_hits.clear();
        CInstance* man = Make(0, 100, 100);
        CInstance* watcher = row.watcher >= 0 ? Make(row.watcher, 100, 100) : nullptr;
        Steps(150);
        EXPECT_EQ(g_events.events.size(), 5u);
        EXPECT_GT(g_events.updates, 0);
        if (row.watcher == kBeginWatch || row.watcher == kEndWatch)
        {
            EXPECT_EQ(std::count(g_hits.begin(), g_hits.end(), double(man->m_id)), 150);
        }
        Command_Destroy(man);
        if (watcher != nullptr)
            Command_Destroy(watcher);
        Steps(1);
    }
}

// The mover's hit box sits on a bone its animation keys where the box is
// centred on the instance; its Animation Update event puts the bone 40
// pixels right in every pose, so every drawn pose covers (240, 100) and
// not (200, 100). A collision_point at (240, 100) in another instance's
// Draw Begin event, before the step's drawing, meets it in every step from
// the second on: the test poses as the drawing does, with the event. (In
// the first, no pose has made the skeleton's bounds yet: it has no box of
// its own, and the sprite's box, round (200, 100), answers.)
TEST_F(SkeletonGame, ACollisionTestMeetsThePoseTheAnimationUpdateMakes)
{
    CInstance* mover = Make(kMover, 200, 100);
    Make(kMoverWatch, 0, 0);
    for (int step = 0; step < 120; ++step)
    {
        SCOPED_TRACE(step);
        DoAStep();
        CSkeletonInstance* s = mover->GetSkeletonAnimation();
        ASSERT_NE(s, nullptr);
        // The pose last drawn.
        float minX, minY, maxX, maxY;
        ASSERT_TRUE(s->GetMinMax(&minX, &minY, &maxX, &maxY));
        EXPECT_TRUE(minX <= 240 && 240 <= maxX && minY <= 100 && 100 <= maxY)
            << minX << ".." << maxX << ", " << minY << ".." << maxY;
        ASSERT_EQ(g_hits.size(), size_t(step + 1));
        EXPECT_EQ(g_hits.back(), step == 0 ? -4.0 : double(mover->m_id));
    }
}

// A collision test in an instance's Draw event makes the instance it tests
// the current one of the skeleton code only while it poses it: after it
// the Draw event's instance answers again, and after the event none does
// (neither is kept, so that a later pose without an instance names none,
// and none destroyed since).
TEST_F(SkeletonGame, ACollisionTestInADrawEventKeepsNoCurrentInstance)
{
    CInstance* man = Make(0, 100, 100);
    Make(kDrawWatch, 0, 0);
    Steps(2);
    EXPECT_EQ(g_hits, (std::vector<double>{double(man->m_id), double(man->m_id)}));
    EXPECT_EQ(Skeleton_CurrentInstance(), nullptr);
}

// Game code run from a collision test's pose (an actor's Animation Update
// event, the first pose once armed) that destroys, moves or makes
// instances, deletes the skeleton sprite, deactivates instances, destroys
// what the builtin holds by index, or collects: every walk that reaches a
// pose goes on over what it found, each instance once, reads nothing freed
// (the sanitizer builds) and goes no further with what went; the door and
// the walk checks abort the test program at once otherwise.
struct PoseAction
{
    const char* name;
    void (*act)(CInstance* self);
};
struct PoseWalk
{
    const char* name;
    // The walk, as the game would start it; what its builtins answered.
    void (*walk)(CInstance* self, CInstance* crate);
};

class SkeletonPoseWalks : public SkeletonGame,
                          public testing::WithParamInterface<std::tuple<PoseAction, PoseWalk>>
{
public:
    // A builtin as the interpreter calls it (the body holds the door); its
    // error, when it raised one.
    static std::string Call(CInstance* self, const char* name, std::vector<Value> args)
    {
        const CodeDoorClosed body(name);
        return OnError(self, name, std::move(args));
    }
    // A *_list builtin into the held list: no error, or the ds error when
    // the game destroyed the list meanwhile. The list holds instances the
    // room had when the walk began, each once.
    static void ListCall(CInstance* self, const char* name, std::vector<Value> args)
    {
        const std::string error = Call(self, name, std::move(args));
        if (!error.empty())
        {
            EXPECT_NE(error.find("Data structure with index does not exist."), std::string::npos) << error;
        }
        std::vector<double> ids;
        if (CDS_List* l = DsList_Find(g_acting.list))
            for (int32_t i = 0; i < l->Size(); ++i)
                ids.push_back(l->GetValue(i)->real);
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
        for (double id : ids)
            EXPECT_NE(std::find(g_acting.before.begin(), g_acting.before.end(), id), g_acting.before.end())
                << id;
    }
};

const PoseAction kPoseActions[] = {
    {"destroys_another",
     [](CInstance* self) { Command_Destroy(g_acting.actors[self == g_acting.actors[0]]); }},
    {"destroys_itself", [](CInstance* self) { Command_Destroy(self); }},
    {"moves_every_actor",
     [](CInstance*)
     {
         for (CInstance* actor : g_acting.actors)
             actor->SetPosition(actor->m_x + 300, actor->m_y);
     }},
    {"makes_actors",
     [](CInstance*)
     {
         for (int i = 0; i < 3; ++i)
             Command_CreateInstanceDepth(kActor, 0, nullptr, 100, 100);
     }},
    {"deletes_the_sprite", [](CInstance*) { Sprite_Delete(kHero); }},
    {"deactivates_the_others",
     [](CInstance* self)
     {
         for (CInstance* actor : g_acting.actors)
             if (actor != self)
                 actor->Deactivate();
     }},
    {"destroys_what_the_builtin_holds",
     [](CInstance*)
     {
         DsList_Destroy(g_acting.list);
         MotionGrid_Destroy(g_acting.grid);
         Path_Delete(g_acting.path);
     }},
    {"collects", [](CInstance*) { GC_Collect(0); }},
};

const PoseWalk kPoseWalks[] = {
    {"the_collision_stage", [](CInstance*, CInstance*) { DoAStep(); }},
    {"collision_point_list_over_all",
     [](CInstance* self, CInstance*)
     {
         SkeletonPoseWalks::ListCall(self, "collision_point_list",
                                     {100, 100, -3, true, false, g_acting.list, false});
     }},
    {"collision_rectangle_list_over_all",
     [](CInstance* self, CInstance*)
     {
         SkeletonPoseWalks::ListCall(self, "collision_rectangle_list",
                                     {90, 90, 110, 110, -3, true, false, g_acting.list, true});
     }},
    {"collision_line_list_of_the_actors",
     [](CInstance* self, CInstance*)
     {
         SkeletonPoseWalks::ListCall(self, "collision_line_list",
                                     {90, 100, 110, 100, kActor, true, false, g_acting.list, false});
     }},
    {"instance_place_list_of_a_crate",
     [](CInstance*, CInstance* crate) {
         SkeletonPoseWalks::ListCall(crate, "instance_place_list", {101, 100, -3, g_acting.list, false});
     }},
    {"place_free_of_a_crate",
     [](CInstance*, CInstance* crate) {
         EXPECT_EQ(SkeletonPoseWalks::Call(crate, "place_free", {101, 100}), "");
     }},
    {"position_meeting_over_all",
     [](CInstance* self, CInstance*) {
         EXPECT_EQ(SkeletonPoseWalks::Call(self, "position_meeting", {100, 100, -3}), "");
     }},
    {"position_destroy",
     [](CInstance* self, CInstance*) {
         EXPECT_EQ(SkeletonPoseWalks::Call(self, "position_destroy", {100, 100}), "");
     }},
    {"mp_grid_add_instances_precisely",
     [](CInstance* self, CInstance*) {
         EXPECT_EQ(SkeletonPoseWalks::Call(self, "mp_grid_add_instances", {g_acting.grid, kActor, true}), "");
     }},
    {"mp_linear_path_of_a_crate",
     [](CInstance*, CInstance* crate) {
         SkeletonPoseWalks::Call(crate, "mp_linear_path", {g_acting.path, 140, 100, 4, false});
     }},
    {"skeleton_find_slot",
     [](CInstance* self, CInstance*)
     {
         EXPECT_EQ(
             SkeletonPoseWalks::Call(self, "skeleton_find_slot", {100, 100, g_acting.list}).find("Sprite"),
             std::string::npos);
     }},
};

TEST_P(SkeletonPoseWalks, GameCodeInACollisionPoseLeavesTheWalkWhole)
{
    const auto& [action, walk] = GetParam();
    g_acting = Acting();
    g_acting.act = action.act;
    g_acting.list = DsList_Create();
    g_acting.grid = MotionGrid_Create(0, 0, 20, 20, 16, 16);
    g_acting.path = Path_Add();
    for (int i = 0; i < 3; ++i)
    {
        CInstance* actor = Make(kActor, 100, 100);
        actor->m_instanceFlags |= INSTANCE_SOLID;
        g_acting.actors.push_back(actor);
    }
    CInstance* crate = Make(1, 60, 100);
    Make(kHitter, 100, 100);
    // Posed and drawn once: the skeletons have their bounds.
    DoAStep();
    const int32_t updates = g_events.updates;
    for (int32_t id : objtest::ActiveIds(m_world->room))
        g_acting.before.push_back(id);
    g_acting.armed = true;
    walk.walk(g_acting.actors[0], crate);
    EXPECT_FALSE(g_acting.armed) << "no pose ran the actors' event";
    EXPECT_GT(g_events.updates, updates);
    // The lists settle, the dead go, the room is drawn: nothing is left
    // naming what went.
    DoAStep();
    g_acting = Acting();
}

INSTANTIATE_TEST_SUITE_P(ActionsAndWalks, SkeletonPoseWalks,
                         testing::Combine(testing::ValuesIn(kPoseActions), testing::ValuesIn(kPoseWalks)),
                         [](const testing::TestParamInfo<SkeletonPoseWalks::ParamType>& info) {
                             return std::string(std::get<0>(info.param).name) + "_in_" +
                                    std::get<1>(info.param).name;
                         });
