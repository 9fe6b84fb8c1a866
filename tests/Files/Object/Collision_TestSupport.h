// Sprites for the collision tests: until the sprite layer exists, a test
// installs the sprite services itself and describes the sprites it needs
// (rectangles of a size and origin, of a collision kind), optionally with
// a per-pixel test of its own. Everything is removed when it goes.
#pragma once

#include "Files/Object/Instance_SpriteServices.h"
#include "Files/Object/Object_TestSupport.h"

#include <functional>
#include <string>

namespace coltest
{

// A sprite w x h with its box over every pixel, origin (ox, oy).
InstanceSpriteInfo RectSprite(int32_t w, int32_t h, int32_t ox = 0, int32_t oy = 0,
                              int32_t collisionKind = SPRITE_COLLISION_RECTANGLE, int32_t frames = 1);

class TestSprites
{
public:
    TestSprites();
    ~TestSprites();
    TestSprites(const TestSprites&) = delete;
    TestSprites& operator=(const TestSprites&) = delete;

    void Add(int32_t index, const InstanceSpriteInfo& info);
    // The per-pixel point test (installed when set; else the services have none).
    void SetPointTest(std::function<bool(int32_t sprite, int32_t px, int32_t py)> test);
    // The sprite-against-sprite tests (both forms), counting their calls.
    void SetSpriteTest(std::function<bool(const SpriteCollisionPose&, const SpriteCollisionPose&)> test);
    int SpriteTestCalls() const;
};

// A world whose objects show sprite 0, a 10 x 10 square with its origin at
// the top-left, with its per-event object lists built. The collector's
// slices stay off while it lives: a collection left half done would still
// hold the instances the world deletes when it goes.
struct SpriteWorld
{
    objtest::World w;
    TestSprites sprites;
    explicit SpriteWorld(const std::string& source, vmtest::GameOptions options = {});
    ~SpriteWorld();
    // A new instance in the room, entered as the room enters created ones.
    CInstance* Create(int32_t object, float x, float y);

private:
    bool m_collecting;
};

} // namespace coltest
