// tvxdump on built game files.
#include "gamebuilder/Source.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

// What one run of tvxdump left behind: the tests below look for pieces of text in out and stream
// it into the failure message, so a failing search shows the whole listing.
struct DumpResult
{
    // The tool's exit code, or -1 when the command did not end by a normal exit.
    int code;
    // Standard output and standard error together, so error messages can be searched for in the
    // same way as the listing.
    std::string out;
};

// Writes the image to a temporary file, runs tvxdump on it through the shell and reads back what
// it printed. Both files are gone again on return. The extension goes into the name the tool sees:
// game files use the default, the debug information file is passed as ".zrdebug".
DumpResult Dump(const std::vector<uint8_t>& image, const char* extension = ".unx")
{
    // The process id keeps test processes running side by side apart. Within one process each call
    // uses the same base name again, so calls have to follow one another, never overlap.
    const std::string base = testing::TempDir() + "tvxdump_" + std::to_string(getpid());
    const std::string file = base + extension;
    const std::string out = base + ".txt";
    // The stream is a temporary that ends with this statement, which flushes and closes the file
    // before the tool opens it.
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
    // The order of the redirections matters: standard output goes to the file first, then 2>&1
    // sends standard error to the same place.
    const std::string cmd = std::string(TALVEXION_BINARY_DIR) + "/tvxdump " + file + " >" + out + " 2>&1";
    const int status = std::system(cmd.c_str());
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    std::remove(file.c_str());
    std::remove(out.c_str());
    return DumpResult{WIFEXITED(status) ? WEXITSTATUS(status) : -1, text.str()};
}

// The numbers follow from the instruction sizes: the two pushes and the pop take 8 bytes each with
// their operands, ret.v takes 4, so the inner entry starts at 28 (0x1c). The exit.i after it
// brings the block to 32 bytes.
TEST(DumpTool, ListsChunksAndDisassemblesEveryEntry)
{
    const DumpResult r = Dump(gamebuilder::BuildFromSource(R"(
string "hello"
code txs_Script_main args=1
    push.s "hello"
    pop.v.s global.greeting
    push.v global.greeting
    ret.v
    entry txs_Script_inner
    exit.i
end
script txs_Script_main txs_Script_main
)"));
    EXPECT_EQ(r.code, 0) << r.out;
    // Offset 8 is the first place after the container's own 8-byte header, so GEN8 has to be the
    // first chunk. Its length is left out of the search, as it is no concern of this test.
    EXPECT_NE(r.out.find("GEN8  offset 00000008  length "), std::string::npos) << r.out;
    for (const char* tag : {"CODE  offset", "VARI  offset", "FUNC  offset", "STRG  offset", "SCPT  offset"})
        EXPECT_NE(r.out.find(tag), std::string::npos) << tag;
    EXPECT_NE(r.out.find("code 0 txs_Script_main: length 32, locals 0, arguments 1, flags 0, start 00000000"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("push.s    \"hello\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("pop.v.s   $greeting$"), std::string::npos) << r.out;
    // An inner entry shares its parent's block: it reports the full length of 32, not the 4 bytes
    // left after its start, and has its own argument count (0, where the parent has 1).
    EXPECT_NE(
        r.out.find("code 1 txs_Script_inner: length 32, locals 0, arguments 0, flags 0, start 0000001c"),
        std::string::npos)
        << r.out;
    // The shared instructions are listed once, under the parent; the inner entry only refers back
    // to them.
    EXPECT_NE(r.out.find("(runs the code above from 0000001c)"), std::string::npos) << r.out;
}

// Covers the empty forms too: a file given as "-" shows <null> for its strings and kind 0, and a
// package given as "-" keeps its index and is listed as none. The function names no kind in the
// source and is listed with 11.
TEST(DumpTool, ShowsTheExtensionPackages)
{
    const DumpResult r = Dump(gamebuilder::BuildFromSource(R"(
extension tools "kept"
    file "libtools.so" init=start final=stop kind=2
    function concat 0 external=do_concat returns=string args=string,real
    file -
end
extension -
)"));
    EXPECT_EQ(r.code, 0) << r.out;
    for (const char* line :
         {"EXTN: 2 packages", "  package 0 tools (kept kept, <null>)",
          "    file 0 libtools.so: init start, final stop, kind 2",
          "      function concat id 0: external do_concat, kind 11, returns string, 2 arguments "
          "(string, real)",
          "    file 1 <null>: init <null>, final <null>, kind 0", "  package 1: none"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
}

// A bytecode 14 file encodes its instructions differently, yet the listing must use the same
// mnemonics as for newer files. A wrong translation of the opcodes would print other names or lose
// the operand of push.d.
TEST(DumpTool, OldBytecodeIsListedInTheCurrentNumbering)
{
    const DumpResult r = Dump(
        gamebuilder::BuildFromSource("bytecode 14\ncode main\n    push.d 1\n    popz.d\n    exit.i\nend\n"));
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("push.d    1.000000"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("exit.i"), std::string::npos) << r.out;
}

// Two degrees of damage: a file that is refused as a whole ends the tool with 1, while a bad chunk
// in an otherwise accepted file is reported in the listing and the exit code stays 0.
TEST(DumpTool, DamagedFiles)
{
    gamebuilder::GameFile model = gamebuilder::ParseSource("code main\n    exit.i\nend\n");
    model.malform.append = {0};
    const DumpResult notAFile = Dump(model.Build());
    EXPECT_EQ(notAFile.code, 1);
    EXPECT_NE(notAFile.out.find("is not a game data file"), std::string::npos) << notAFile.out;

    gamebuilder::GameFile cut = gamebuilder::ParseSource("code main\n    exit.i\nend\n");
    // A length close to the largest signed 32-bit value, far beyond the size of this small file.
    // Adding an offset to it in signed 32-bit arithmetic could overflow, so it also exercises the
    // bounds check itself.
    cut.malform.chunkLength["CODE"] = 0x7FFFFFF0u;
    const DumpResult damaged = Dump(cut.Build());
    EXPECT_EQ(damaged.code, 0) << damaged.out;
    EXPECT_NE(damaged.out.find("runs past the end of the file"), std::string::npos) << damaged.out;
}

} // namespace

// Entries and groups name pages in the source and hold indices in the file: a and b become
// textures 0 and 1. The entry gives only its rectangle and x_offset, so crop and original size
// both come out as its own 3 x 4.
TEST(DumpTool, ShowsTexturePagesEntriesGroupsAndEmbeddedImages)
{
    // Passed as the second argument of BuildFromSource, so that the image names in the source can
    // stay relative.
    const std::string fixtures = std::string(TALVEXION_SOURCE_DIR) + "/tests/Files/Graphics/fixtures";
    const DumpResult r = Dump(gamebuilder::BuildFromSource(R"(
texture_page a "quadrants.png"
texture_page b "atlas.png" format=2zoq scalable=1 mip=1
texture_page c "quadrants.png" format=raw16
texture_page d none
texture_entry e a 1 2 3 4 x_offset=5
texture_entry -
texture_group "grp"
    textures a b
    fonts 3
end
embedded_image "pt_shape_disk" e
)",
                                                           fixtures));
    EXPECT_EQ(r.code, 0) << r.out;
    // The searched pieces stop before data offsets and go on after them, so the test does not
    // depend on where the builder places the images. The price is that the format lines are not
    // tied to a page number.
    for (const char* line : {
             "TXTR: 4 pages\n",
             "    page 0: flags 0, mip 0, data ",
             "PNG 16 x 16\n",
             "    page 1: flags 1 (scalable), mip 1, data ",
             "2zoq 32 x 32\n",
             "RAW 16 x 16 (16-bit)\n",
             "    page 3: flags 0, mip 0, no data\n",
             "TPAG: 2 entries\n",
             ": page 0, x 1 y 2 w 3 h 4, offset 5 0, crop 3 x 4, original 3 x 4\n",
             "    entry 1: none\n",
             "TGIN: version 1, 1 groups\n",
             "    group 0 \"grp\"\n",
             "        textures: 0 1\n",
             "        fonts: 3\n",
             "EMBI: version 1, 1 images\n",
             "    image 0 \"pt_shape_disk\": entry at ",
         })
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
}

// Speed and precision left out of the source come out as 100 and 4, and the precision of 20 asked
// for by the second path is listed as 8.
TEST(DumpTool, ListsThePathsAsTheRunnerReadsThem)
{
    const DumpResult r = Dump(gamebuilder::BuildFromSource(R"(
path pth_square closed=1
    point 0 0
    point 10 0 50
    point 10 10
end
path -
path pth_curve kind=smooth closed=0 precision=20
    point 0 0
    point 50 0
end
)"));
    EXPECT_EQ(r.code, 0) << r.out;
    // A closed path counts the way back to its start: 10 + 10 + the diagonal of 14.1421 gives
    // 34.1421. Left open it would be 20.
    EXPECT_NE(r.out.find("path 0 pth_square: straight, closed, precision 4, 3 points, length 34.1421\n"
                         "    0 0 speed 100\n    10 0 speed 50\n    10 10 speed 100\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("path 1: none"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("path 2 pth_curve: smooth, open, precision 8, 2 points, length 50"),
              std::string::npos)
        << r.out;
}

// Only a room with a physics world gets such a line; the plain room before it checks both that
// none is printed for it and that room numbers still count it.
TEST(DumpTool, ShowsTheRoomsPhysicsWorlds)
{
    const DumpResult r = Dump(gamebuilder::BuildFromSource(R"(
room rm_plain
end
room rm_world physics=1 gravity_x=1.5 gravity_y=9.8 pixels_to_metres=0.05
end
)"));
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("room 1 rm_world: physics world, gravity 1.5 9.8, 0.05 metres per pixel\n"), std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("room 0 rm_plain: physics"), std::string::npos) << r.out;
}

// Kind 0 is object and kind 1 is sprite. The listing goes by kind, not by declaration: the
// object's tags come first although the sprite was declared before it. "spare" is in the list of
// names without belonging to an asset.
TEST(DumpTool, ShowsTheAssetTagsAsTheRunnerReadsThem)
{
    const DumpResult r = Dump(gamebuilder::BuildFromSource(R"(
asset_tags sprite 3 "enemy" "flying"
asset_tags object 0 "player"
tag_names "spare"
)"));
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("TAGS  offset"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("tags: 4 names\n    \"enemy\"\n    \"flying\"\n    \"player\"\n    \"spare\"\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("asset kind 0 index 0: \"player\"\nasset kind 1 index 3: \"enemy\", \"flying\"\n"),
              std::string::npos)
        << r.out;

    // A version other than 1 must be named in the output; the exit code is not checked here.
    const DumpResult other = Dump(gamebuilder::BuildFromSource("tags_version 7\nasset_tags object 0 \"x\"\n"));
    EXPECT_NE(other.out.find("unknown TAGS_VERSION:7 expected:1"), std::string::npos) << other.out;
}

// The background made straight from an image gets a texture entry of its own, number 1 after the
// declared e. Its 32 x 8 pixels hold 4 columns of 8-pixel tiles, and each tiles line is one tile
// with its frames, so two lines of two values give 2 tiles of 2 frames.
TEST(DumpTool, ListsFontsAndBackgroundsAsTheRunnerReadsThem)
{
    const DumpResult r = Dump(gamebuilder::BuildFromSource(R"(
texture_page pg "glyphs.png"
texture_entry e pg 0 0 32 16
font fnt face="Face" size=12 bold=1 entry=e
    glyph "A" 1 1 6 10 8 0
    glyph "V" 9 1 6 12 8 1 "A" -2
end
font -
background bg entry=e transparent=1
end
background ts image="tiles.png" tile_width=8 tile_height=8 frame_time=250000
    tiles 1 2
    tiles 3 0
end
)",
                                                           std::string(TALVEXION_SOURCE_DIR) + "/tests/Files/Font/fixtures"));
    EXPECT_EQ(r.code, 0) << r.out;
    for (const char* line : {
             "font 0 fnt: face Face, size 12 bold, characters 32-127, charset 0, antialias 0, scale 1 x 1, ascender 0, "
             "entry 0, 2 glyphs, line height 12\n",
             "    U+0041 A  1,1 6x10  shift 8  offset 0\n",
             "    U+0056 V  9,1 6x12  shift 8  offset 1  kerning U+0041 -2\n",
             "font 1: none\n",
             "background 0 bg: 32 x 16, transparent, entry 0\n",
             "background 1 ts: 32 x 8, entry 1\n",
             "    tiles 8 x 8, border 0 x 0, 4 columns, 2 tiles of 2 frames, 250000 us a frame\n",
             "    tile 0: 1 2\n    tile 1: 3 0\n",
         })
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    // A damaged chunk is reported as the runner reports it.
    const DumpResult bad = Dump(gamebuilder::BuildFromSource(
        "font fnt\nend\nmalform poke FONT 4 0x7FFFFFF0\n"));
    // The poke overwrites the value 4 bytes into the chunk, right after the count: the offset of
    // font 0. That is why the message names this font and not the chunk's length.
    EXPECT_NE(bad.out.find("FONT: Error on load\nFONT: font 0 lies outside the file"), std::string::npos) << bad.out;
}

// One sprite of each sort, plus an empty slot. The box of spr_walk has inclusive edges: a visible
// part of 12 x 4 at (2, 2) ends at 2 + 12 - 1 = 13 and 2 + 4 - 1 = 5, and the mask rows show the
// same two empty rows and columns before it.
TEST(DumpTool, ListsTheSpritesAsTheRunnerReadsThem)
{
    const std::string fixtures = std::string(TALVEXION_SOURCE_DIR) + "/tests/Files/Sprite/fixtures";
    const DumpResult r = Dump(gamebuilder::BuildFromSource(R"(
sprite spr_walk collision=precise speed=12 speed_type=1
    origin 1 2
    frames "walk.png" 2
end
sprite -
sprite spr_flag version=3
    frame "flag.png"
    nine_slice 2 3 4 1
end
sprite spr_bones kind=skeleton
    skeleton 04 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00
end
sprite spr_shape kind=vector vector_format=7 layout=extended
    vector_shape 7 0 0 200 100
    vector_subshape
    vector_fill solid 0xFF0000FF
    vector_line 0xFF00FF00
    vector_mesh 0 0 0 0 200 0 200 100 0 100
    vector_timeline 0 200 0 100
    vector_frame 0 200 0 100
    vector_object 0 1 clip=3
end
)",
                                                           fixtures));
    EXPECT_EQ(r.code, 0) << r.out;
    // Vector coordinates are in twentieths of a pixel, so 200 x 100 is listed as 10 x 5. The
    // rectangle's 4 corners make 2 fill triangles, and its 4 edges make 16 line vertices and 8
    // triangles, or 4 and 2 an edge. The 16 bytes given to spr_bones are no skeleton, which is
    // reported without failing the run.
    for (const char* line : {
             "sprite 0 spr_walk: bitmap, 16 x 8, origin (1, 2), radius 17\n",
             "    box mode 0 (2, 2, 13, 5), collision precise, transparent 1, smooth 0, preload 1\n",
             "    speed 12 (frames per game frame)\n",
             "    frame 1: entry at ",
             ", page 0 (13, 0, 12 x 4), offset (2, 2)\n",
             "    masks 2\n    mask 0:\n      ................\n      ................\n      "
             "..####....####..\n",
             "sprite 1: none\n",
             "    speed 15 (frames per second), nine-slice enabled (2, 3, 4, 1) modes 0 0 0 0 0\n",
             "sprite 3 spr_bones: skeleton, 1 x 1",
             "    skeleton data not loadable\n",
             "sprite 4 spr_shape: vector, 10 x 5, origin (0, 0), radius 11\n",
             "    vector format 7, 0 texture entries\n",
             "    item 0: shape 7, 1 sub-shapes\n",
             "      sub-shape 0: solid ff0000ff; line ff00ff00;\n",
             "        mesh fill 0 line 0: 4 fill vertices, 2 triangles, 16 line vertices, 8 triangles, "
             "fringe 4/4 "
             "fill, 8/16 line\n",
             "    timeline (0, 0) - (10, 5), 1 frames, 0 masks\n",
             "      item 0 depth 1 clips to 3, multiply 256 256 256 256, add 0 0 0 0, matrix 1 0 0 0 1 0\n",
         })
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
}

// The first sprite loads; the second has a bone whose parent does not exist, and the loader's own
// message must show up in the listing while the exit code stays 0.
TEST(DumpTool, ListsWhatASkeletonBlockHolds)
{
    // Begins with the opening quote of a source string; each use below adds the file name and the
    // closing quote.
    const std::string f = "\"" + std::string(TALVEXION_SOURCE_DIR) + "/tests/Files/Animation/fixtures/";
    const DumpResult r = Dump(gamebuilder::BuildFromSource(
        "sprite hero kind=skeleton\n    skeleton_files 1 " + f + "hero.json\" " + f + "hero.atlas\" " + f +
        "hero.png\"\nend\nsprite bad kind=skeleton\n    skeleton_files 2 " + f + "broken.json\" " + f +
        "hero.atlas\" " + f + "hero.png\"\nend\n"));
    EXPECT_EQ(r.code, 0) << r.out;
    // The byte counts are the sizes of the fixture files, so editing hero.json, hero.atlas or
    // hero.png changes the expected text.
    for (const char* line : {
             "    skeleton block version 1, json 1483 bytes, atlas 148 bytes, texture bytes 83\n",
             "    skeleton 3 bones, 4 slots, 2 skins, 1 events, 2 animations, 1 atlas pages\n",
             "    animation walk: 2.000 s, 2 timelines\n",
             "    skeleton block version 2, json ",
             "    skeleton not readable: Spine Error Detected: bad - Parent bone not found: nowhere\n",
         })
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    // Versions 0 and 1 hold one page image.
    EXPECT_THROW(gamebuilder::BuildFromSource("sprite hero kind=skeleton\n    skeleton_files 1 " + f +
                                              "hero.json\" " + f + "hero.atlas\"\nend\n"),
                 gamebuilder::Error);
}

// Tiles in older rooms take their picture from a background, legacy tiles on a layer from a
// sprite. In both, the colour's top byte is the alpha: 0x80FF00FF gives blend 0xff00ff and alpha
// 128 / 255 = 0.501961.
TEST(DumpTool, ListsTheBackgroundsAndTilesOfOlderRoomsAndLegacyTileLayers)
{
    const DumpResult older = Dump(gamebuilder::BuildFromSource(R"(
major_version 1
room r0 width=64 height=48
    background 0 visible=1 index=0 x=4
    background 2 visible=1 foreground=1 index=1 htiled=0
    tile 8 16 0 left=2 top=3 width=5 height=6 depth=40 id=7 colour=0x80FF00FF
end
room r_plain
end
)"));
    EXPECT_EQ(older.code, 0) << older.out;
    // Background slots keep their own numbers, so the second one listed is 2, not 1. Tiling is on
    // in both directions unless turned off: htiled=0 leaves just vtiled.
    for (const char* line : {
             "room 0 r0: 2 backgrounds, 1 tiles\n",
             "    background 0: visible background 0 at 4 0 htiled vtiled scale 1 1 speed 0 0\n",
             "    background 2: visible foreground 1 at 0 0 vtiled scale 1 1 speed 0 0\n",
             "    tile 7: background 0 part 2 3 5 6 at 8 16 depth 40 scale 1 1 blend 0xff00ff alpha 0.501961\n",
         })
        EXPECT_NE(older.out.find(line), std::string::npos) << line << "\n" << older.out;
    EXPECT_EQ(older.out.find("r_plain"), std::string::npos) << older.out; // nothing to list

    // The first tile has a depth of its own (8) that differs from its layer's 10. The second gives
    // only position and sprite, and shows the defaults: a 16 x 16 part, id 0, scale 1, white and
    // opaque.
    const DumpResult layered = Dump(gamebuilder::BuildFromSource(R"(
room r0
    layer Old type=legacy_tiles depth=10
    legacy_tile 1 2 3 left=4 top=5 width=6 height=7 depth=8 id=9 xscale=2 colour=0xFF00FF00
    legacy_tile 10 20 1
end
)"));
    EXPECT_EQ(layered.code, 0) << layered.out;
    for (const char* line : {
             "    layer 1 Old: depth 10 offset 0 0 speed 0 0\n        0 legacy tiles Old: 2 tiles\n",
             "            tile 9: sprite 3 part 4 5 6 7 at 1 2 depth 8 scale 2 1 blend 0x00ff00 alpha 1\n",
             "            tile 0: sprite 1 part 0 0 16 16 at 10 20 depth 0 scale 1 1 blend 0xffffff alpha 1\n",
         })
        EXPECT_NE(layered.out.find(line), std::string::npos) << line << "\n" << layered.out;
    // A legacy tile belongs to a layer.
    EXPECT_THROW(gamebuilder::BuildFromSource("room r0\n    legacy_tile 1 2 3\nend\n"), gamebuilder::Error);
}

// The numbers of debug_lines are read in pairs, so 0 0 4 11 is listed as 0@0 4@11. Position 11 is
// where "second line" begins, after 10 characters and the line break. The source is numbered by
// its code entry (1), the line table by its own count (0).
TEST(DumpTool, PrintsTheDebugInformationFile)
{
    const gamebuilder::GameFile game = gamebuilder::ParseSource(R"(
code txs_Script_a
    exit.i
end
code txs_Script_b
    exit.i
end
debug_source txs_Script_b "first line\nsecond line"
debug_lines txs_Script_b 0 0 4 11
debug_instance "inst_one"
)");
    const DumpResult r = Dump(game.BuildDebugFile(), ".zrdebug");
    EXPECT_EQ(r.code, 0) << r.out;
    for (const char* line : {"DBGI  offset", "code 0: no line table", "code 1: line table 0, 0@0 4@11",
                             "instance 0: inst_one", "source 1: first line"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    std::vector<uint8_t> damaged = game.BuildDebugFile();
    // One byte too many makes the file longer than its header says, and then not even the intact
    // chunks are listed.
    damaged.push_back(0);
    const DumpResult d = Dump(damaged, ".zrdebug");
    EXPECT_NE(d.out.find("does not match the length: no chunk is read"), std::string::npos) << d.out;
}
