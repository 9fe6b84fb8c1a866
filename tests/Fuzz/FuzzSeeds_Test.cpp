// The game-file fuzz target's seeds (fuzz/*.txs, built by `make fuzz`) as the
// fuzzer starts from them: each builds, loads whole without a load error
// and holds what it is there for, so a change of the builder or a reader
// cannot leave the fuzzer starting from seeds that stop at their first
// chunk or no longer reach the reader they were written for.
#include "../../fuzz/fuzz_program.h"

#include "Files/Animation/SkeletonAnimation_Class.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Runner/Runner_GameFile.h"
#include "Files/Shader/EffectsManager.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Sprite/Sprite_Vector.h"
#include "Files/TimeLine/Sequence_Manager.h"
#include "gamebuilder/Source.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace
{

const std::string kFuzzDir = std::string(TALVEXION_SOURCE_DIR) + "/fuzz";

std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<uint8_t> BuildSeed(const std::string& name)
{
    return gamebuilder::BuildFromSource(ReadText(kFuzzDir + "/" + name + ".txs"), kFuzzDir);
}

// The skeleton sprites of the table, each with its skeleton read.
int32_t ReadSkeletons()
{
    int32_t read = 0;
    for (int32_t i = 0; i < Sprite_TableSize(); ++i)
    {
        const CSprite* s = Sprite_Get(i);
        if (s != nullptr && s->m_kind == SPRITE_KIND_SKELETON && s->m_pSkeleton != nullptr &&
            s->m_pSkeleton->IsValid())
            ++read;
    }
    return read;
}

int32_t VectorSpritesWithFrames()
{
    int32_t found = 0;
    for (int32_t i = 0; i < Sprite_TableSize(); ++i)
    {
        const CSprite* s = Sprite_Get(i);
        if (s != nullptr && s->m_kind == SPRITE_KIND_VECTOR && s->m_pVectorShapes != nullptr &&
            s->m_pVectorFrames != nullptr && s->m_pVectorFrames->frames.Count() > 0)
            ++found;
    }
    return found;
}

int32_t PhysicsObjects()
{
    int32_t found = 0;
    for (int32_t i = 0; i < g_ObjectCount; ++i)
        if (const CObject* o = Object_Get(i); o != nullptr && o->m_bUsesPhysics)
            ++found;
    return found;
}

struct Seed
{
    const char* name;
    // What the loaded seed must hold.
    std::function<void()> check;
};

} // namespace

TEST(FuzzSeeds, GameFileSeedsLoadWholeAndReachTheirReaders)
{
    const Seed seeds[] = {
        {"debuginfo", [] {}},
        {"objects", [] { EXPECT_EQ(PhysicsObjects(), 1); }},
        {"rooms", [] { EXPECT_EQ(Room_Count(), 2); }},
        {"sequences",
         [] {
             // Four records of SEQN (one an empty slot), curves of ACRV and
             // the ones tracks own.
             EXPECT_EQ(SequenceManager_SequenceCapacity(), 4);
             EXPECT_EQ(AnimCurve_Find("ease"), 0);
         }},
        {"effects",
         [] {
             EXPECT_EQ(EffectsManager_FindDescription("tint")->parameterCount, 1);
             EXPECT_EQ(EffectsManager_FindDescription("_effect_glow")->kind, EFFECT_KIND_EFFECT);
         }},
        {"physics",
         [] {
             ASSERT_NE(Room_Data(0), nullptr);
             EXPECT_NE(Room_Data(0)->m_pPhysicsWorld, nullptr);
             EXPECT_EQ(PhysicsObjects(), 5);
         }},
        {"vector", [] { EXPECT_EQ(VectorSpritesWithFrames(), 3); }},
        {"skeleton", [] { EXPECT_EQ(ReadSkeletons(), 4); }},
    };
    for (const Seed& seed : seeds)
    {
        SCOPED_TRACE(seed.name);
        std::vector<uint8_t> image;
        ASSERT_NO_THROW(image = BuildSeed(seed.name));
        FuzzInput input;
        try
        {
            GameFile_PreScan(image.data(), uint32_t(image.size()));
            GameFile_LoadChunks(image.data(), uint32_t(image.size()));
        }
        catch (const ZrTXSException& e)
        {
            ADD_FAILURE() << "load error: " << e.Message();
            continue;
        }
        seed.check();
    }
}

// Seeds of the single-reader targets (textures, fonts, sprites) build too.
TEST(FuzzSeeds, EverySeedSourceBuilds)
{
    int sources = 0;
    for (const auto& entry : std::filesystem::directory_iterator(kFuzzDir))
    {
        if (entry.path().extension() != ".txs")
            continue;
        ++sources;
        EXPECT_NO_THROW(BuildSeed(entry.path().stem().string())) << entry.path();
    }
    EXPECT_GE(sources, 11);
}
