// Sprites on the real executable: an instance whose sprite is read from the
// game file sees its sprite's size and origin in the sprite variables, its
// image index animates at the sprite's playback speed and Animation End
// fires when it wraps, and a precise collision event fires only once the
// masks overlap; instances without a Draw event draw their sprites (read
// back from the window's pixels).
#include "Files/Graphics_API/PNG_Main.h"
#include "TestSupport/TestFileArea.h"
#include "TestSupport/TestGameCapture.h"
#include "TestSupport/TestGameRun.h"
#include "TestSupport/TestGoldenImage.h"
#include "TestSupport/TestXServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <unistd.h>

#include <string>
#include <vector>

using namespace gamesrc;

namespace
{

const std::string kFixtures = std::string(TALVEXION_SOURCE_DIR) + "/tests/Files/Sprite/fixtures/";

std::string Code(const std::string& name, const std::string& body)
{
    return "code " + name + "\n" + body + "    exit.i\nend\n";
}

// A game of one 64 x 64 room whose one instance runs body in its Create
// event and then ends the game.
std::string AdderGame(const std::string& name, const std::string& body)
{
    return "bytecode 17\ngame_name \"" + name + "\"\nwindow 64 64\nroom_order 0\n" +
           Code("adder_create", body + gamesrc::Call("game_end")) + R"(
object adder
    event create 0 adder_create
end
room first width=64 height=64
    instance adder 0 0
end
)";
}

} // namespace

TEST(SpritesEndToEnd, SpriteVariablesAnimationAndPreciseCollisions)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    const std::string source =
        std::string(R"(
bytecode 17
game_name "sprites"
window 160 120
room_order 0
game_speed 60
)") +
        // walker: prints what its sprite gives the instance, then each image
        // index at End Step; Animation End prints and, the second time, ends
        // the game.
        Code("walker_create", PrintVar("self.sprite_width") + PrintVar("self.sprite_height") +
                                  PrintVar("self.sprite_xoffset") + PrintVar("self.sprite_yoffset") +
                                  PrintVar("self.image_number") + "    push.e 0\n    pop.v.i global.ends\n") +
        Code("walker_end_step", PrintVar("self.image_index")) +
        Code("walker_animation_end", PrintLine("animation end") +
                                         "    push.v global.ends\n    push.e 1\n    add.i.v\n"
                                         "    pop.v.v global.ends\n    push.v global.ends\n    push.e 2\n"
                                         "    set.i.v eq\n    bf @go_on\n" +
                                         Call("game_end") + "@go_on:\n") +
        // mover: a 4 x 4 dot that starts inside the hollow ring and steps
        // right by 2; its collision event prints its x.
        Code("mover_step", "    push.v self.x\n    push.e 2\n    add.i.v\n    pop.v.v self.x\n") +
        Code("mover_hit", PrintLine("hit") + PrintVar("self.x")) +
        // The walker: 4 frames at 1 frame per game frame, origin (1, 2).
        "sprite spr_walk speed=1 speed_type=1\n    origin 1 2\n    frames \"" + kFixtures +
        "walk.png\" 4\nend\n"
        // The ring's inside is empty: a dot only collides on its border.
        "sprite spr_ring collision=precise\n    frame \"" +
        kFixtures + "ring.png\"\nend\n" + "sprite spr_dot collision=precise\n    frame \"" + kFixtures +
        "walk.png\"\nend\n" + R"(
object obj_walker sprite=0
    event create 0 walker_create
    event step 2 walker_end_step
    event other 7 walker_animation_end
end
object obj_ring sprite=1
end
object obj_mover sprite=2
    event step 0 mover_step
    event collision obj_ring mover_hit
end
room first width=160 height=120 speed=60
    instance obj_walker 20 20
    instance obj_ring 60 60
    instance obj_mover 58 60
end
)";
    const TestGameRun r = RunTestGame(source);
    EXPECT_EQ(r.code, 0) << r.out;
    const std::vector<std::string> printed = r.Printed();
    ASSERT_GE(printed.size(), 5u) << r.out;
    // sprite_width, sprite_height, sprite_xoffset, sprite_yoffset,
    // image_number.
    EXPECT_EQ(std::vector<std::string>(printed.begin(), printed.begin() + 5),
              (std::vector<std::string>{"8", "8", "1", "2", "4"}));
    // Image indices 1, 2, 3, then the wrap to 0 raises Animation End (in the
    // per-instance stage, before End Step prints 0).
    std::vector<std::string> walker;
    for (size_t i = 5; i < printed.size(); ++i)
        if (printed[i] != "hit" && (printed[i].size() == 1 || printed[i] == "animation end"))
            walker.push_back(printed[i]);
    EXPECT_EQ(walker,
              (std::vector<std::string>{"1", "2", "3", "animation end", "0", "1", "2", "3", "animation end"}))
        << r.out;
    // The dot (the 4 x 4 square at (2, 2) of its frame) lies inside the
    // ring (border x 60 and 67, hollow 61-66) at x = 60, where the boxes
    // already overlap; at x = 62 it touches the right border.
    const auto hit = std::find(printed.begin(), printed.end(), "hit");
    ASSERT_NE(hit, printed.end()) << r.out;
    ASSERT_NE(hit + 1, printed.end());
    EXPECT_EQ(*(hit + 1), "62") << r.out;
}

// Instances without a Draw event of their own show their sprite: one as it
// stands (the plain draw), one stretched by image_xscale (the transformed
// draw), read back from the window.
TEST(SpritesEndToEnd, InstancesWithoutADrawEventShowTheirSprite)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    const std::string source =
        std::string(R"(
bytecode 17
game_name "shown"
display_name "Sprites shown"
window 160 120
room_order 0
)") +
        Code("start", Call("alarm_set", {0, 5}) + Call("alarm_set", {1, 600})) +
        Code("wide", "    push.e 2\n    pop.v.i self.image_xscale\n") + Code("ready", PrintLine("ready")) +
        Code("quit", Call("game_end")) + "sprite spr_half\n    frame \"" + kFixtures + "half.png\"\nend\n" + R"(
object obj_plain sprite=0
    event create 0 start
    event alarm 0 ready
    event alarm 1 quit
end
object obj_wide sprite=0
    event create 0 wide
end
room first width=160 height=120 colour=0
    instance obj_plain 40 30
    instance obj_wide 100 30
end
)";
    TestImage image;
    const TestGameRun run = RunTestGameAndCapture(source, "Sprites shown", &image);
    EXPECT_EQ(run.code, 0) << run.out;
    constexpr uint32_t kRed = 0xFF0000FF, kGreen = 0xFF00FF00, kBlue = 0xFFFF0000, kWhite = 0xFFFFFFFF;
    TestImage expected(160, 120, 0xFF000000);
    for (const auto& [x, scale] : {std::pair{40, 1}, std::pair{100, 2}})
    {
        expected.FillRect(x, 30, 4 * scale, 4, kRed);
        expected.FillRect(x + 4 * scale, 30, 4 * scale, 4, kGreen);
        expected.FillRect(x, 34, 4 * scale, 4, kBlue);
        expected.FillRect(x + 4 * scale, 34, 4 * scale, 4, kWhite);
    }
    EXPECT_TRUE(TestImage_Matches("sprites-shown", image, expected, 2)) << run.out;
}

// An animated instance stopped on a known frame, one showing a chosen frame
// stretched and one its sprite mirrored, read back from the window.
TEST(SpritesEndToEnd, InstancesDrawTheirAnimatedSpritesByDefault)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    const std::string source =
        std::string(R"(
bytecode 17
game_name "sprite pixels"
display_name "Sprites test"
window 160 120
major_version 1
room_order 0
)") +
        // walker: animates one frame a step; at step 10 it stops and prints
        // the frame it stopped on, and "ready" a few steps later, once that
        // frame has surely reached the window. Ends the game after ten
        // seconds should the test never close the window.
        Code("walker_create", Call("alarm_set", {0, 10}) + Call("alarm_set", {1, 600})) +
        Code("walker_stop", "    push.e 0\n    pop.v.i self.image_speed\n" + PrintVar("self.image_index") +
                                Call("alarm_set", {2, 5})) +
        Code("walker_ready", PrintLine("ready")) +
        Code("walker_quit", Call("game_end")) +
        // still: frame 2 (blue), twice as wide.
        Code("still_create", "    push.e 0\n    pop.v.i self.image_speed\n    push.e 2\n"
                             "    pop.v.i self.image_index\n    push.e 2\n    pop.v.i self.image_xscale\n") +
        // mirror: its flag drawn with xscale -1.
        Code("mirror_create", "    push.e -1\n    pop.v.i self.image_xscale\n") +
        "sprite spr_walk speed=1 speed_type=1\n    origin 1 2\n    frames \"" + kFixtures +
        "walk.png\" 4\nend\n"
        "sprite spr_flag\n    frame \"" +
        kFixtures + "flag.png\"\nend\n" + R"(
object obj_walker sprite=0
    event create 0 walker_create
    event alarm 0 walker_stop
    event alarm 1 walker_quit
    event alarm 2 walker_ready
end
object obj_still sprite=0
    event create 0 still_create
end
object obj_mirror sprite=1
    event create 0 mirror_create
end
room first width=160 height=120 speed=60 colour=0
    instance obj_walker 20 20
    instance obj_still 60 20
    instance obj_mirror 100 40
end
)";
    TestImage image;
    const TestGameRun r = RunTestGameAndCapture(source, "Sprites test", &image);
    EXPECT_EQ(r.code, 0) << r.out;
    const std::vector<std::string> printed = r.Printed();
    ASSERT_EQ(printed.size(), 2u) << r.out;
    const int frame = std::stoi(printed[0]);
    ASSERT_TRUE(frame >= 0 && frame < 4) << printed[0];
    constexpr uint32_t kBlack = 0xFF000000, kRed = 0xFF0000FF, kGreen = 0xFF00FF00, kBlue = 0xFFFF0000,
                       kWhite = 0xFFFFFFFF;
    const uint32_t frameColours[4] = {kRed, kGreen, kBlue, kWhite};
    TestImage expected(160, 120, kBlack);
    // The walker's 4 x 4 square at (2, 2) of its frame, origin (1, 2).
    expected.FillRect(20 - 1 + 2, 20 - 2 + 2, 4, 4, frameColours[frame]);
    // Frame 2 (blue) twice as wide: x from 60 - 2 + 4.
    expected.FillRect(62, 20, 8, 4, kBlue);
    // The flag mirrored about x = 100: red columns 2-5 at 94-97, green 6-13
    // at 86-93, the blue bottom row across both.
    expected.FillRect(94, 41, 4, 5, kRed);
    expected.FillRect(86, 41, 8, 5, kGreen);
    expected.FillRect(86, 46, 12, 1, kBlue);
    EXPECT_TRUE(TestImage_Matches("sprites", image, expected, 2)) << r.out;
}

// A skeleton whose atlas is damaged, added in the first room's Create
// event: sprite_add reports it and gives -1, and the game runs on and ends
// as it asks (only the game file's own skeleton data is checked at start).
TEST(SpritesEndToEnd, ADamagedAtlasAddedAtRunTimeEndsNothing)
{
    using namespace gamesrc::calls;
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    char pattern[] = "/tmp/talvexion_atlas_XXXXXX";
    const std::string dir = mkdtemp(pattern);
    const std::string skeletons = std::string(TALVEXION_SOURCE_DIR) + "/tests/Files/Animation/fixtures/";
    TestFileArea::WriteFile(dir + "/bad.atlas", "hero.png\nsize: -4, 4\n");
    TestGameOptions options;
    options.bundleFiles = {{"bad.json", skeletons + "hero.json"}, {"bad.atlas", dir + "/bad.atlas"}};
    const std::string source = AdderGame(
        "atlas", Into("global.s", "sprite_add", {S("bad.json"), I(1), I(0), I(0), I(0), I(0)}) +
                     PrintVar("global.s"));
    const TestGameRun r = RunTestGame(source, kTestGameGuardMs, {}, options);
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.Printed(), std::vector<std::string>{"-1"}) << r.out;
    EXPECT_NE(r.out.find("Spine Error:Error reading atlas line 2: bad page size\n"), std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("Spine Errors Detected"), std::string::npos) << r.out;
    std::system(("rm -rf " + dir).c_str());
}

// A strip gives at most one frame per column: sprite_add and
// sprite_replace asked for a billion frames of a 32-pixel-wide strip make
// 32 frames of one column each, at once.
TEST(SpritesEndToEnd, AHugeFrameCountIsBoundedByTheStripsWidth)
{
    using namespace gamesrc::calls;
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    TestGameOptions options;
    options.bundleFiles = {{"walk.png", kFixtures + "walk.png"}};
    auto shape = [](const std::string& line)
    {
        return Into("global.n", "sprite_get_number", {V("global.s")}) + PrintVar("global.n") +
               Into("global.w", "sprite_get_width", {V("global.s")}) + PrintVar("global.w") + line;
    };
    std::string body;
    for (int count : {1000000000, 33, 32, 4, 0})
        body += Into("global.s", "sprite_add", {S("walk.png"), I(count), I(0), I(0), I(0), I(0)}) + shape("");
    body += Into("", "sprite_replace", {V("global.s"), S("walk.png"), I(2147483647), I(0), I(0), I(0), I(0)}) +
            shape("");
    const TestGameRun r = RunTestGame(AdderGame("frames", body), kTestGameGuardMs, {}, options);
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.Printed(), (std::vector<std::string>{"32", "1", "32", "1", "32", "1", "4", "8", "1", "32", "32",
                                                     "1"}))
        << r.out;
}

namespace
{

// The file with its frame header (FF C0 baseline: length, precision,
// height, width) claiming width x height.
std::string WithFrameSize(std::string file, int width, int height)
{
    const size_t at = file.find("\xFF\xC0");
    if (at == std::string::npos || at + 9 > file.size())
    {
        ADD_FAILURE() << "no frame header";
        return file;
    }
    file[at + 5] = char(height >> 8);
    file[at + 6] = char(height);
    file[at + 7] = char(width >> 8);
    file[at + 8] = char(width);
    return file;
}

} // namespace

// Small JPEG files claiming vast frames (8192 x 8192: 256 MiB of pixels;
// 64023 x 4096: 1 GiB) and one cut inside its scan: sprite_add gives -1
// for each and the game's peak size does not grow by their claims; a real
// 4096 x 4096 picture is held once on its way to the sprite's frame and
// once beside the driver's copy for as long as the sprite lives.
TEST(SpritesEndToEnd, ImagesTheirDataCannotFillAreRefusedAndAPictureIsHeldOnce)
{
    using namespace gamesrc::calls;
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    char pattern[] = "/tmp/talvexion_images_XXXXXX";
    const std::string dir = mkdtemp(pattern);
    const std::string images = std::string(TALVEXION_SOURCE_DIR) + "/tests/Files/Graphics_API/fixtures/";
    const std::string grey = TestFileArea::ReadFile(images + "jpeg_grey.jpg");
    const std::string rgb = TestFileArea::ReadFile(images + "jpeg_rgb.jpg");
    TestFileArea::WriteFile(dir + "/square.jpg", WithFrameSize(grey, 8192, 8192));
    TestFileArea::WriteFile(dir + "/wide.jpg", WithFrameSize(grey, 64023, 4096));
    TestFileArea::WriteFile(dir + "/cut.jpg", rgb.substr(0, rgb.size() - 40) + "\xFF\xD9");
    // 4096 x 4096 opaque pixels (64 MiB decoded) in a small PNG.
    constexpr int kSide = 4096;
    constexpr long kPictureKb = long(kSide) * kSide * 4 / 1024;
    {
        std::vector<uint32_t> pixels(size_t(kSide) * kSide);
        for (size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = 0xFF000000u | uint32_t(i % kSide) << 8 | uint32_t(i / kSide % 256);
        TArray<uint8_t> png;
        ASSERT_TRUE(PNG_EncodeRGBA(pixels.data(), kSide, kSide, &png));
        TestFileArea::WriteFile(dir + "/big.png", std::string(reinterpret_cast<const char*>(png.Data()),
                                                              size_t(png.Count())));
    }
    TestGameOptions options;
    options.bundleFiles = {{"rgb.jpg", images + "jpeg_rgb.jpg"},
                           {"square.jpg", dir + "/square.jpg"},
                           {"wide.jpg", dir + "/wide.jpg"},
                           {"cut.jpg", dir + "/cut.jpg"},
                           {"big.png", dir + "/big.png"}};
    // Each game adds the named files in turn and prints the sprite's index
    // (or -1) and its width and height.
    auto run = [&](const std::vector<std::string>& files)
    {
        std::string body;
        for (const std::string& file : files)
            body += Into("global.s", "sprite_add", {S(file), I(1), I(0), I(0), I(0), I(0)}) + PrintVar("global.s") +
                    Into("global.w", "sprite_get_width", {V("global.s")}) + PrintVar("global.w") +
                    Into("global.h", "sprite_get_height", {V("global.s")}) + PrintVar("global.h");
        const TestGameRun r = RunTestGame(AdderGame("images", body), kTestGameGuardMs, {}, options);
        EXPECT_EQ(r.code, 0) << r.out;
        return r;
    };
    const TestGameRun base = run({"rgb.jpg"});
    EXPECT_EQ(base.Printed(), (std::vector<std::string>{"0", "24", "16"})) << base.out;
    const TestGameRun big = run({"rgb.jpg", "big.png"});
    EXPECT_EQ(big.Printed(), (std::vector<std::string>{"0", "24", "16", "1", "4096", "4096"})) << big.out;
    // AddressSanitizer keeps freed blocks in its quarantine, so a sanitized
    // game's peak size says nothing of what it holds.
#if !TALVEXION_SANITIZED
    // The picture's decoded block becomes the frame itself, and the frame's
    // texture reads it there: beside it is only the driver's copy, and half
    // a picture more covers the allocator. Copied on its way (a loader's
    // block, its frame, the strip and the cut frame) it took four pictures
    // while it was cut, and with a texture store of its own three for good.
    EXPECT_LT(big.peakMemoryKb, base.peakMemoryKb + kPictureKb * 5 / 2)
        << "base " << base.peakMemoryKb << " KB, with the picture " << big.peakMemoryKb << " KB";
#endif
    const TestGameRun refused = run({"rgb.jpg", "square.jpg", "wide.jpg", "cut.jpg"});
    const std::vector<std::string> printed = refused.Printed();
    ASSERT_EQ(printed.size(), 12u) << refused.out;
    for (size_t i = 3; i < 12; i += 3)
        EXPECT_EQ(printed[i], "-1") << refused.out;
    EXPECT_NE(refused.out.find("JPEG_DecodeRGBA :: Premature end of JPEG file\n"), std::string::npos)
        << refused.out;
    EXPECT_NE(refused.out.find("JPEG_DecodeRGBA :: Corrupt JPEG data: premature end of data segment\n"),
              std::string::npos)
        << refused.out;
#if !TALVEXION_SANITIZED
    // The refused files' claims are 256 MiB and 1 GiB of pixels: refused
    // before their pixels are made, they add less than an eighth of the
    // smaller one.
    EXPECT_LT(refused.peakMemoryKb, base.peakMemoryKb + 32 * 1024)
        << "base " << base.peakMemoryKb << " KB, with the refused files " << refused.peakMemoryKb << " KB";
#endif
    std::system(("rm -rf " + dir).c_str());
}
