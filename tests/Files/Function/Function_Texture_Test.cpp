// The registration rows of the texture, texture-group and vertex-format
// builtins: names, argument counts, order, and the rows that only
// version-2 games get.
#include "Files/Code/Code_Builtin.h"
#include "Files/Function/Function_Texture.h"
#include "Files/Function/Function_VertexFormat.h"
#include "Files/Runner/Runner_GameFile.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace
{

using Table = std::vector<std::pair<std::string, int>>;

// Empties the global registry, runs the one registrar and reads the rows back by index, so the
// table holds exactly what that registrar entered, in its order. The second emptying keeps these
// rows from reaching whatever uses the registry next.
Table Registered(void (*registrar)())
{
    Builtin_FreeAll();
    registrar();
    Table table;
    for (int i = 0; i < Builtin_Count(); ++i)
    {
        BuiltinEntry* entry = nullptr;
        BuiltinFn fn = nullptr;
        int argc = 0;
        GetBuiltinEntry(i, &entry, &fn, &argc);
        table.emplace_back(entry->name, argc);
    }
    Builtin_FreeAll();
    return table;
}

} // namespace

TEST(Registration, TextureRowsComeInTheirOrderForVersionTwoGamesOnly)
{
    // The flag is process-wide, so it is put back at the end. The checks in between are EXPECT and
    // not ASSERT: a mismatch does not leave the test early and the restore still runs.
    const bool saved = g_GameFile.version2Mode;
    g_GameFile.version2Mode = true;
    EXPECT_EQ(Registered(Texture_RegisterBuiltins),
              (Table{{"texture_is_ready", 1},
                     {"texture_prefetch", 1},
                     {"texture_flush", 1},
                     {"texturegroup_get_textures", 1},
                     {"texturegroup_get_sprites", 1},
                     {"texturegroup_get_fonts", 1},
                     {"texturegroup_get_tilesets", 1},
                     {"texture_debug_messages", 1}}));
    g_GameFile.version2Mode = false;
    // With the flag off the registrar enters no row at all, not a shorter list.
    EXPECT_TRUE(Registered(Texture_RegisterBuiltins).empty());
    g_GameFile.version2Mode = saved;
}

TEST(Registration, VertexFormatRowsComeInTheirOrder)
{
    // Whole tables are compared, so a missing, extra or moved row fails. The colour/color and
    // textcoord/texcoord spellings each have a row of their own.
    EXPECT_EQ(Registered(VertexFormat_RegisterBuiltins),
              (Table{{"vertex_format_begin", 0},
                     {"vertex_format_delete", 1},
                     {"vertex_format_end", 0},
                     {"vertex_format_add_position", 0},
                     {"vertex_format_add_position_3d", 0},
                     {"vertex_format_add_colour", 0},
                     {"vertex_format_add_color", 0},
                     {"vertex_format_add_normal", 0},
                     {"vertex_format_add_textcoord", 0},
                     {"vertex_format_add_texcoord", 0},
                     {"vertex_format_add_custom", 2}}));
}
