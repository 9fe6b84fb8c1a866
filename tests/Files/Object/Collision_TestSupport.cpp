/*
 * Keeps a table of made-up sprites and optional collision callbacks at file level, and exposes
 * them to the engine through adapter functions in the sprite services. The adapters read this
 * state when they are called, so a sprite added later is seen without installing again, while
 * setting a callback does install again. The state is shared by every TestSprites, and
 * constructing or destroying one wipes it, so only one should live at a time.
 */
#include "Files/Object/Collision_TestSupport.h"

#include "Files/Code/Code_GCCollect.h"
#include "Files/Object/Collision_Tree.h"
#include "Files/Object/Object_Lists.h"

#include <map>

namespace coltest
{

namespace
{

std::map<int32_t, InstanceSpriteInfo> g_Sprites;
std::function<bool(int32_t, int32_t, int32_t)> g_PointTest;
std::function<bool(const SpriteCollisionPose&, const SpriteCollisionPose&)> g_SpriteTest;
int g_SpriteTestCalls = 0;

bool Describe(int32_t sprite, InstanceSpriteInfo* out)
{
    // An index that was never added returns false and leaves *out untouched.
    const auto it = g_Sprites.find(sprite);
    if (it == g_Sprites.end())
        return false;
    *out = it->second;
    return true;
}

bool Point(int32_t sprite, float, const float*, int32_t, int32_t, int32_t px, int32_t py, float, float, float)
{
    return g_PointTest(sprite, px, py);
}

bool SpriteTest(const SpriteCollisionPose& a, const SpriteCollisionPose& b)
{
    ++g_SpriteTestCalls;
    return g_SpriteTest(a, b);
}

void Install()
{
    InstanceSpriteServices s = {};
    s.describe = Describe;
    // Calling an empty std::function throws, so the adapter goes in only once a test is set;
    // otherwise the zeroed entry stays null.
    if (g_PointTest)
        s.collidePoint = Point;
    if (g_SpriteTest)
        s.collideSprite = s.collideSpriteAlt = SpriteTest;
    Instance_SetSpriteServices(&s);
}

} // namespace

InstanceSpriteInfo RectSprite(int32_t w, int32_t h, int32_t ox, int32_t oy, int32_t collisionKind,
                              int32_t frames)
{
    InstanceSpriteInfo info;
    info.width = w;
    info.height = h;
    info.originX = ox;
    info.originY = oy;
    info.bboxLeft = 0.0f;
    info.bboxTop = 0.0f;
    // The box edges are inclusive pixels: a width of 10 gives 0 to 9.
    info.bboxRight = float(w - 1);
    info.bboxBottom = float(h - 1);
    info.collisionKind = collisionKind;
    info.frameCount = frames;
    return info;
}

TestSprites::TestSprites()
{
    g_Sprites.clear();
    g_PointTest = nullptr;
    g_SpriteTest = nullptr;
    g_SpriteTestCalls = 0;
    Install();
}

TestSprites::~TestSprites()
{
    g_Sprites.clear();
    g_PointTest = nullptr;
    g_SpriteTest = nullptr;
    Instance_SetSpriteServices(nullptr);
}

void TestSprites::Add(int32_t index, const InstanceSpriteInfo& info)
{
    g_Sprites[index] = info;
}

void TestSprites::SetPointTest(std::function<bool(int32_t, int32_t, int32_t)> test)
{
    g_PointTest = std::move(test);
    Install();
}

void TestSprites::SetSpriteTest(
    std::function<bool(const SpriteCollisionPose&, const SpriteCollisionPose&)> test)
{
    // The call count carries on from the previous test; only a new TestSprites resets it.
    g_SpriteTest = std::move(test);
    Install();
}

int TestSprites::SpriteTestCalls() const
{
    return g_SpriteTestCalls;
}

SpriteWorld::SpriteWorld(const std::string& source, vmtest::GameOptions options)
    : w(source, std::move(options))
{
    sprites.Add(0, RectSprite(10, 10));
    ObjectLists_Build();
    // Read before switching off, so the destructor restores whatever setting was there.
    m_collecting = GC_AutomaticCollection();
    GC_SetAutomaticCollection(false);
}

SpriteWorld::~SpriteWorld()
{
    GC_SetAutomaticCollection(m_collecting);
}

CInstance* SpriteWorld::Create(int32_t object, float x, float y)
{
    CInstance* i = w.Create(object, 0.0f, x, y);
    Collision_AddCreatedInstance(i);
    return i;
}

} // namespace coltest
