// The machine-bound ds_map files: a map saved and loaded on one machine,
// the header of another machine or key refused, the header never showing
// the machine id, the empty map's bytes, and the buffer forms.
#include "Function_FileTestSupport.h"

#include "Files/Buffer/Buffer_Main.h"
#include "Files/Code/Code_Builtin.h"
#include "Files/Function/Function_Buffer.h"
#include "Files/Function/Function_DS.h"
#include "Files/Runner/Runner_LoadGame.h"
#include "Files/Support/Linux/Support_Platform.h"
#include "Files/Support/Support_Base64.h"
#include "Files/Support/Support_DsJson.h"
#include "Files/Support/Support_DsSecure.h"
#include "Files/Support/Support_IniFile.h"
#include "TestSupport/TestFileArea.h"

#include <gtest/gtest.h>

#include <string>

using namespace fntest;

namespace
{

// Passes the name and arguments straight to FileCall and keeps the result as a Value, so a test
// can read the number with Real() in the same expression.
Value S(const char* name, std::initializer_list<Value> args = {})
{
    return FileCall(name, args);
}

// The text holds quotes and the map holds a nested list, so a round trip has to keep escaping and
// nesting as well as plain numbers. The caller gets the map's index and destroys it.
int32_t NewMap()
{
    const int32_t map = int32_t(S("ds_map_create").Real());
    S("ds_map_add", {map, "name", "Ada \"the\" player"});
    S("ds_map_add", {map, "level", 12});
    const int32_t list = int32_t(S("ds_list_create").Real());
    S("ds_list_add", {list, 1});
    S("ds_list_add", {list, "two"});
    S("ds_map_add_list", {map, "items", list});
    return map;
}

// A loaded map has its own index, and so may its nested list, so maps are compared by their JSON
// text and not by index.
std::string Encoded(int32_t map)
{
    std::string text;
    Json_EncodeMap(map, &text);
    return text;
}

} // namespace

TEST(SecureMap, ASavedMapLoadsBackOnThisMachineOnly)
{
    TestFileArea area;
    const int32_t map = NewMap();
    EXPECT_EQ(S("ds_map_secure_save", {map, "progress.dat"}).Real(), 0.0);
    const std::string bytes = TestFileArea::ReadFile(area.SaveArea() + "progress.dat");
    // The 80 characters are the header. With more than 80 there is a payload too, and the
    // substr(80) further down cannot start past the end.
    ASSERT_GT(bytes.size(), 80u);
    EXPECT_EQ(bytes.substr(0, 80), DsSecure_Header());

    const int32_t loaded = int32_t(S("ds_map_secure_load", {"progress.dat"}).Real());
    ASSERT_GE(loaded, 0);
    EXPECT_EQ(Encoded(loaded), Encoded(map));

    // A changed header, another machine's header, a cut file: refused.
    std::string changed = bytes;
    // Picks whichever of the two letters is not already there, so the first character is sure to
    // differ while staying a hexadecimal digit.
    changed[0] = changed[0] == 'a' ? 'b' : 'a';
    TestFileArea::WriteFile(area.SaveArea() + "changed.dat", changed);
    EXPECT_EQ(S("ds_map_secure_load", {"changed.dat"}).Real(), -1.0);
    // The payload after this header is the good one, so only the foreign machine id can be the
    // reason for the refusal.
    const std::string other = DsSecure_HeaderFor("0123456789abcdef0123456789abcdef", kSecureDefaultKey);
    TestFileArea::WriteFile(area.SaveArea() + "other.dat", other + bytes.substr(80));
    EXPECT_EQ(S("ds_map_secure_load", {"other.dat"}).Real(), -1.0);
    // Forty characters are half a header.
    TestFileArea::WriteFile(area.SaveArea() + "cut.dat", bytes.substr(0, 40));
    EXPECT_EQ(S("ds_map_secure_load", {"cut.dat"}).Real(), -1.0);
    // Here the header is the right one, so the refusal has to come from the payload: "!" is not in
    // the base64 alphabet.
    TestFileArea::WriteFile(area.SaveArea() + "garbage.dat", bytes.substr(0, 80) + "!!!!");
    EXPECT_EQ(S("ds_map_secure_load", {"garbage.dat"}).Real(), -1.0);
    EXPECT_EQ(S("ds_map_secure_load", {"missing.dat"}).Real(), -1.0);
    S("ds_map_destroy", {map});
    S("ds_map_destroy", {loaded});
}

TEST(SecureMap, TheHeaderIsAKeyedHashThatHidesTheMachineId)
{
    const std::string id = Platform_GetMachineId();
    const std::string header = DsSecure_Header();
    ASSERT_EQ(header.size(), 80u);
    EXPECT_EQ(header.find_first_not_of("0123456789abcdef"), std::string::npos);
    // Looking for the first eight characters of the id also catches a header that shows only part
    // of it.
    EXPECT_EQ(header.find(id.substr(0, 8)), std::string::npos);
    EXPECT_EQ(header, DsSecure_HeaderFor(id, kSecureDefaultKey));
    EXPECT_NE(header, DsSecure_HeaderFor(id + "x", kSecureDefaultKey));

    // The key is the game's setting: another key, another header.
    IniFile ini(IniText{"[Linux]\nSecureMapKey=my own key\n"});
    // The global points at a local object in between, so it is put back before the checks and
    // before ini goes out of scope.
    IniFile* saved = g_pOptionsIni;
    g_pOptionsIni = &ini;
    const std::string keyed = DsSecure_Header();
    g_pOptionsIni = saved;
    EXPECT_EQ(keyed, DsSecure_HeaderFor(id, "my own key"));
    EXPECT_NE(keyed, header);
}

TEST(SecureMap, AnEmptyMapIsTheBase64OfAnEmptyObjectAndItsZero)
{
    const int32_t map = int32_t(S("ds_map_create").Real());
    char base64[16];
    // The length 4 takes in the terminating zero after the three characters of "{ }". Four bytes
    // make eight base64 characters, which fit in the 16.
    Base64_Encode("{ }", 4, base64);
    EXPECT_EQ(DsSecure_Encode(map), DsSecure_Header() + base64);
    EXPECT_EQ(DsSecure_Encode(99999), DsSecure_Header() + base64); // no map: "{ }" too
    S("ds_map_destroy", {map});
}

TEST(SecureMap, BuffersCarryTheSameBytes)
{
    const int32_t map = NewMap();
    // The buffer starts at 16 bytes and the header alone takes 80, so the save also has to make it
    // grow.
    const int32_t buffer = int32_t(S("buffer_create", {16, 1, 1}).Real());
    EXPECT_EQ(S("ds_map_secure_save_buffer", {map, buffer}).Real(), 0.0);
    // Goes back to the start, where the save began writing, so the load meets the header first.
    S("buffer_seek", {buffer, 0, 0});
    const int32_t loaded = int32_t(S("ds_map_secure_load_buffer", {buffer}).Real());
    ASSERT_GE(loaded, 0);
    EXPECT_EQ(Encoded(loaded), Encoded(map));
    // A missing buffer is answered with -1 by the load but raises an error in the save.
    EXPECT_EQ(S("ds_map_secure_load_buffer", {4242}).Real(), -1.0);
    EXPECT_EQ(CallError("ds_map_secure_save_buffer", {map, 4242}), "Illegal Buffer Index 4242");
    S("buffer_delete", {buffer});
    S("ds_map_destroy", {map});
    S("ds_map_destroy", {loaded});
}
