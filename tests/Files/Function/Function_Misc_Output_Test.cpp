// extension_get_string over the options store kept from options.ini.
#include "Function_TestSupport.h"

#include "Files/Runner/Runner_LoadGame.h"
#include "Files/Support/Support_IniFile.h"

#include <gtest/gtest.h>

namespace
{

using fntest::Call;
using fntest::CallError;

// Holds the global options store for one scope. The constructor overwrites the pointer and the
// destructor deletes whatever it finds there, so two of these must not be alive at once.
struct OptionsStore
{
    // Null text stands for a game without options, which is a different case from an empty store.
    explicit OptionsStore(const char* text) { g_pOptionsIni = text ? new IniFile(IniText{text}) : nullptr; }
    ~OptionsStore()
    {
        delete g_pOptionsIni;
        // Cleared so that later tests do not read a deleted store.
        g_pOptionsIni = nullptr;
    }
};

} // namespace

TEST(ExtensionGetString, ReadsTheOptionOfTheExtensionsSection)
{
    OptionsStore store("[Linux]\nDisplayName=\"x\"\n[MyExt]\napi_key=\"abc 123\"\n");
    EXPECT_EQ(Call("extension_get_string", {"MyExt", "api_key"}).Text(), "abc 123");
    // A key the section does not list reads as "<none>".
    EXPECT_EQ(Call("extension_get_string", {"MyExt", "missing"}).Text(), "<none>");
}

TEST(ExtensionGetString, Errors)
{
    const std::string notFound = "Extension not found, extension name not listed with options";
    {
        // The inner scope ends before the next store is made, because both use the same global
        // pointer.
        OptionsStore store(nullptr); // no options.ini beside the game
        EXPECT_NE(CallError("extension_get_string", {"MyExt", "k"}).find(notFound), std::string::npos);
    }
    OptionsStore store("[MyExt]\nk=v\n");
    EXPECT_NE(CallError("extension_get_string", {"Other", "k"}).find(notFound), std::string::npos);
    // Section names are matched as written.
    EXPECT_NE(CallError("extension_get_string", {"myext", "k"}).find(notFound), std::string::npos)
        << "sections are case-sensitive";
    // One argument and three are both refused, so the count must be exactly two.
    EXPECT_NE(CallError("extension_get_string", {"MyExt"}).find("should be passed two parameters"),
              std::string::npos);
    EXPECT_NE(CallError("extension_get_string", {"MyExt", "k", "x"}).find("should be passed two parameters"),
              std::string::npos);
}
