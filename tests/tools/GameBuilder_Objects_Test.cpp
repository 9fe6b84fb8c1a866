// The object chunk as the builder writes it, read back with the layout on
// its own, and the errors of object declarations.
#include "GameImage.h"
#include "gamebuilder/Source.h"

#include <gtest/gtest.h>

using gamebuilder::BuildFromSource;
using gamebuilder_test::GameImage;

namespace
{

// Joins line and message so that one comparison checks both. A source that builds gives an empty
// string, which matches no expected error.
std::string BuildError(const std::string& source)
{
    try
    {
        BuildFromSource(source);
    }
    catch (const gamebuilder::Error& e)
    {
        return std::to_string(e.line()) + ": " + e.message();
    }
    return "";
}

} // namespace

TEST(GameBuilderObjects, RecordsEventTablesAndActions)
{
    // One version for each record layout: 17 has physics with the three extra words, 8 has physics
    // without them, and 5 has no physics part.
    for (int version : {17, 8, 5})
    {
        SCOPED_TRACE(version);
        // This text finishes the obj_one line, so version 5 still needs the bare newline. The
        // vertex line becomes the first line inside the block.
        const std::string physics = version >= 6 ? " physics=1 friction=0.5\n    vertex 1.5 -2\n" : "\n";
        GameImage img(BuildFromSource("bytecode " + std::to_string(version) + R"(
code ev_a
    exit.i
end
code ev_b
    exit.i
end
object -
object obj_one sprite=0x80000002 visible=0 solid=1 depth=-7 persistent=1 mask=3)" +
                                      physics + R"(
    event step 1 ev_b
    event step 0 ev_a
    event collision obj_two -
    event alarm 0 null
    event 20 5 -9
end
object obj_two parent=obj_one
end
)"));
        const auto objt = img.Chunk("OBJT");
        const size_t p = objt.payload;
        ASSERT_EQ(img.U32(p), 3u);
        // An empty slot has an offset of 0 but still counts, so obj_one is object 1 and obj_two is
        // object 2.
        EXPECT_EQ(img.U32(p + 4), 0u); // the empty slot
        const uint32_t r = img.U32(p + 8);
        EXPECT_EQ(img.Ref(r), "obj_one");
        // The value lies above the int32 range and must come back with the same bits.
        EXPECT_EQ(img.U32(r + 4), 0x80000002u);
        EXPECT_EQ(img.U32(r + 8), 0u);
        EXPECT_EQ(img.U32(r + 12), 1u);
        EXPECT_EQ(img.I32(r + 16), -7);
        EXPECT_EQ(img.U32(r + 20), 1u);
        // No parent was given, which is stored as -1; 0 would name the first slot.
        EXPECT_EQ(img.I32(r + 24), -1);
        EXPECT_EQ(img.I32(r + 28), 3);
        // The event table has no offset of its own in the record. It starts after the eight fixed
        // words, or after the physics part and its vertices when there is one, so its place has to
        // be worked out.
        size_t table = r + 32;
        if (version >= 6)
        {
            EXPECT_EQ(img.U32(r + 32), 1u);
            EXPECT_EQ(img.I32(r + 40), 1); // shape
            EXPECT_EQ(img.I32(r + 64), 1); // vertex count
            size_t vertices = r + 68;
            // From version 9 on, friction, awake and kinematic stand between the vertex count and
            // the vertices, moving these from 68 to 80.
            if (version >= 9)
            {
                EXPECT_FLOAT_EQ(img.F32(r + 68), 0.5f);
                EXPECT_EQ(img.U32(r + 72), 1u); // awake
                EXPECT_EQ(img.U32(r + 76), 0u); // kinematic
                vertices = r + 80;
            }
            EXPECT_FLOAT_EQ(img.F32(vertices), 1.5f);
            EXPECT_FLOAT_EQ(img.F32(vertices + 4), -2.0f);
            table = vertices + 8;
        }
        ASSERT_EQ(img.U32(table), 21u); // type 20 needs 21 lists
        // Turns an event type into the absolute offset of its list; the table is a count followed
        // by one offset per type.
        auto list = [&](int type) { return size_t(img.U32(table + 4 + 4 * type)); };
        EXPECT_EQ(img.U32(list(0)), 0u); // no create events: an empty list
        ASSERT_EQ(img.U32(list(3)), 2u);
        // Events of one type in declaration order: {subtype, actions}.
        const size_t step1 = img.U32(list(3) + 4);
        const size_t step0 = img.U32(list(3) + 8);
        EXPECT_EQ(img.I32(step1), 1);
        EXPECT_EQ(img.I32(step0), 0);
        ASSERT_EQ(img.U32(step1 + 4), 1u);
        // Past the subtype and the action count comes the offset of the action, whose code index
        // follows eight zero words.
        const size_t action = img.U32(step1 + 8);
        for (int word = 0; word < 8; ++word)
            EXPECT_EQ(img.U32(action + 4 * word), 0u);
        EXPECT_EQ(img.U32(action + 32), 1u); // ev_b
        EXPECT_EQ(img.U32(img.U32(step0 + 8) + 32), 0u);
        const size_t collision = img.U32(list(4) + 4);
        // The collision line stands above the declaration of obj_two, so names must also resolve
        // to objects declared later.
        EXPECT_EQ(img.I32(collision), 2);      // obj_two by name
        // A dash in place of the code gives an event without actions, while null below gives one
        // action whose offset is 0.
        EXPECT_EQ(img.U32(collision + 4), 0u); // no actions
        const size_t alarm = img.U32(list(2) + 4);
        EXPECT_EQ(img.U32(alarm + 4), 1u);
        EXPECT_EQ(img.U32(alarm + 8), 0u); // one action offset of 0
        // Event type, subtype and code index are plain numbers here and are written as given, even
        // the negative index.
        const size_t raw = img.U32(list(20) + 4);
        EXPECT_EQ(img.I32(raw), 5);
        EXPECT_EQ(img.I32(img.U32(raw + 8) + 32), -9);

        const uint32_t two = img.U32(p + 12);
        EXPECT_EQ(img.I32(two + 24), 1); // parent obj_one by name
    }
}

TEST(GameBuilderObjects, DeclarationErrors)
{
    EXPECT_EQ(BuildError("object a parent=nobody\nend\n"), "1: no object is named nobody");
    EXPECT_EQ(BuildError("object a\n    event collision nobody -\nend\n"), "2: no object is named nobody");
    EXPECT_EQ(BuildError("bytecode 5\nobject a physics=1\nend\n"),
              "2: physics data needs bytecode version 6 or later");
    EXPECT_EQ(BuildError("object a\n    event step 0 missing_code\nend\n"),
              "2: unknown code block missing_code");
    EXPECT_EQ(BuildError("object a\n    vertex 1\nend\n"), "2: expected: vertex <x> <y>");
    EXPECT_EQ(BuildError("object a\n    sprite 1\nend\n"), "2: expected vertex or event inside object");
    // Searching backwards from position 0 can match only at the start, so text after the key is
    // left open.
    EXPECT_EQ(BuildError("object a colour=1\nend\n").rfind("1: unknown key 'colour'", 0), 0u);
    // An unclosed block is reported at the line that opened it, not at the end of the source.
    EXPECT_EQ(BuildError("object a\n"), "1: object block has no end");
    EXPECT_EQ(BuildError("object a solid=2\nend\n").substr(0, 2), "1:");
}
