// Extension records: the EXTN chunk written by the game-file builder and read
// back, damaged chunks, the lookups by name and id, preparation (binding,
// id tables, the runner interface handed to each library file), calls by id
// and the initialisation and finalisation functions.
#include "Files/Code/VM_TestSupport.h"
#include "Files/Extension/Extension_DLL.h"
#include "Files/Extension/Extension_Main.h"
#include "Files/Extension/Extension_Services.h"
#include "Files/Extension/Extension_TestSupport.h"
#include "Files/Runner/Runner_AsyncEvents.h"
#include "Talvexion.h"
#include "TestSupport/TestFileArea.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using vmtest::Game;
using vmtest::Value;

namespace
{

std::string Lib()
{
    return std::string("\"") + exttest::LibraryPath() + "\"";
}

// Two packages around an empty slot; the first has an empty file and a file
// of the test library, the second the reserved package name.
std::string TreeSource()
{
    return "extension first \"kept one\" null\n"
           "    file -\n"
           "    file " +
           Lib() +
           " init=ext_init final=ext_final kind=7\n"
           "    function concat 0 external=mix2_11_s returns=string args=string,string\n"
           "    function weigh 2 external=mix2_01_r kind=12 args=real,string\n"
           "    function many 3 external=sum16 args=real,real,real,real,real,real,real,real,real,real,real,"
           "real,real,real,real,real,string\n"
           "    function hidden -4 external=mix0_r\n"
           "    function ext_init 5\n"
           "    function ext_final 6\n"
           "end\n"
           "extension -\n"
           "extension VeskGames\n"
           "    file " +
           Lib() +
           "\n"
           "    function concat 40 external=mix0_s\n"
           "end\n";
}

class Extensions : public ::testing::Test
{
protected:
    void SetUp() override
    {
        vmtest::ResetProgramState();
        Runner_InstallExtensionServices();
        exttest::Reset();
    }
    void TearDown() override
    {
        Extension_FreeAll();
        vmtest::ResetProgramState();
    }
    TestFileArea area;
};

} // namespace

TEST_F(Extensions, TheBuilderWritesWhatTheReaderReads)
{
    Game game(TreeSource());
    ASSERT_EQ(Extension_PackageCount(), 3);
    EXPECT_EQ(Extension_GetPackage(1), nullptr);
    CExtensionPackage* p = Extension_GetPackage(0);
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->m_name, "first");
    EXPECT_STREQ(p->m_kept1, "kept one");
    EXPECT_EQ(p->m_kept2, nullptr);
    ASSERT_EQ(p->FileCount(), 2);
    EXPECT_EQ(p->File(0)->m_fileName, nullptr); // the empty file
    EXPECT_EQ(p->File(0)->FunctionCount(), 0);
    CExtensionFile* f = p->File(1);
    EXPECT_STREQ(f->m_fileName, exttest::LibraryPath());
    EXPECT_STREQ(f->m_initName, "ext_init");
    EXPECT_STREQ(f->m_finalName, "ext_final");
    EXPECT_EQ(f->m_kind, 7);
    ASSERT_EQ(f->FunctionCount(), 6);
    CExtensionFunction* concat = f->Function(0);
    EXPECT_STREQ(concat->m_name, "concat");
    EXPECT_STREQ(concat->m_externalName, "mix2_11_s");
    EXPECT_EQ(concat->m_returnType, 1);
    EXPECT_EQ(concat->m_argCount, 2);
    EXPECT_EQ(concat->GetArgType(1), 1);
    EXPECT_EQ(f->Function(1)->m_kind, 12);
    // Seventeen types: the first sixteen are kept, the seventeenth reads as real.
    CExtensionFunction* many = f->Function(2);
    EXPECT_EQ(many->m_argCount, 17);
    EXPECT_EQ(many->GetArgType(15), 2);
    EXPECT_EQ(many->GetArgType(16), 2);
    EXPECT_EQ(many->GetArgType(-1), 2);
    many->SetArgType(16, 1);
    EXPECT_EQ(many->GetArgType(16), 2);

    // Lookups: the earlier package wins; negative ids are passed over.
    EXPECT_EQ(Extension_FindByName("concat"), 0);
    EXPECT_EQ(Extension_FindByName("hidden"), -1);
    EXPECT_EQ(Extension_FindByName("missing"), -1);
    EXPECT_EQ(Extension_GetArgCount(2), 2);
    EXPECT_EQ(Extension_GetArgCount(40), 0);
    EXPECT_EQ(Extension_GetArgCount(7), -100);
    EXPECT_STREQ(Extension_GetName(3), "many");
    EXPECT_EQ(Extension_GetName(9), nullptr);
    int index = 0;
    EXPECT_TRUE(FindFunctionIndex("weigh", &index));
    EXPECT_EQ(index, 500002);
}

TEST_F(Extensions, DamagedChunksAreLoadErrors)
{
    struct Case
    {
        const char* what;
        const char* malform;
        const char* error;
    };
    // Payload words: count 1, package offset; package {name, kept, kept, F=1,
    // file offset}; file {name, final, init, kind, K=1, function offset};
    // function {name, id, kind, return, external, A=1, type}.
    const Case cases[] = {
        {"package table past the chunk", "malform poke EXTN 0 0x10000000", "package table (268435456"},
        {"package outside the file", "malform poke EXTN 4 0x7FFFFFF0", "package 0 lies outside the file"},
        {"name outside the file", "malform poke EXTN 8 0x7FFFFFF0", "name of entry 0 lies outside"},
        {"files past the file", "malform poke EXTN 20 0x10000000", "files of package 0 run past"},
        {"file outside the file", "malform poke EXTN 24 0x7FFFFFF0", "file 0 lies outside the file"},
        {"functions past the file", "malform poke EXTN 44 0x10000000", "functions of file 0 run past"},
        {"function offset 0", "malform poke EXTN 48 0", "function 0 lies outside the file"},
        {"huge id", "malform poke EXTN 56 0x7FFFFFFF", "id 2147483647, above the largest extension id 65535"},
        {"argument types past the file", "malform poke EXTN 72 0x10000000", "argument types of function 0"},
    };
    for (const Case& c : cases)
    {
        const std::string source = "extension e\n    file \"x.so\"\n    function f 1 args=real\nend\n" +
                                   std::string(c.malform) + "\n";
        std::string error;
        try
        {
            Game game(source);
        }
        catch (const ZrTXSException& e)
        {
            error = e.Message();
        }
        vmtest::ResetProgramState();
        EXPECT_NE(error.find("Error on load\nEXTN: "), std::string::npos) << c.what << ": " << error;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
    }
}

TEST_F(Extensions, PreparationBindsCallsAndInitialisesEachLibraryFile)
{
    Game game(TreeSource() + "extension again\n    file " + Lib() +
              "\n    function five 1 external=sum5 "
              "args=real,real,real,real,real\nend\n");
    const int32_t nextId = *Async_RequestCounter();
    ASSERT_TRUE(Extension_Prepare());
    // The reserved package's id 40 counts neither for the tables nor for binding.
    EXPECT_EQ(Extension_MaxId(), 6);
    EXPECT_EQ(Extension_CallRoute(40), -1);
    EXPECT_EQ(Extension_CallRoute(0), 0);
    EXPECT_GE(Extension_NativeIndex(0), 0);
    // The 17-argument function cannot be bound: route 0, no native index.
    EXPECT_EQ(Extension_CallRoute(3), 0);
    EXPECT_EQ(Extension_NativeIndex(3), -1);

    // ZrExtensionInitialise ran once per file that names the library.
    EXPECT_EQ(exttest::Count("initialise"), 2);
    EXPECT_EQ(exttest::SavedSize(), 648u);
    const ZrRunnerInterface* saved = exttest::SavedTable();
    ZrRunnerInterface expected;
    Extension_BuildRunnerInterface(&expected);
    EXPECT_EQ(memcmp(saved, &expected, sizeof expected), 0);
    EXPECT_EQ(saved->reserved31, nullptr);
    EXPECT_EQ(*saved->zeroWord, 0);
    EXPECT_EQ(saved->asyncRequestCounter, Async_RequestCounter());
    EXPECT_EQ(*saved->asyncRequestCounter, nextId);

    Value result;
    RValue args[2];
    SetStringValue(&args[0], "ab");
    SetStringValue(&args[1], "c");
    EXPECT_TRUE(Extension_Call(nullptr, nullptr, 0, 2, args, &result.v));
    EXPECT_EQ(result.Text(), "'ab','c'");
    RValue_Free(&args[0]);
    RValue_SetReal(&args[0], 2.0);
    EXPECT_TRUE(DLL_CallExtension(nullptr, nullptr, 500002, 2, args, &result.v));
    EXPECT_EQ(result.v.real, 2.0 + 2 * 1.25);
    RValue_Free(&args[1]);
    EXPECT_TRUE(Extension_Call(nullptr, nullptr, 3, 0, nullptr, &result.v));
    EXPECT_EQ(result.Kind(), KIND_REAL);
    EXPECT_EQ(result.v.real, 0.0);
    // Outside the ids, or an id no function has: false and the result untouched.
    RValue_SetReal(&result.v, 7.0);
    EXPECT_FALSE(Extension_Call(nullptr, nullptr, -1, 0, nullptr, &result.v));
    EXPECT_FALSE(Extension_Call(nullptr, nullptr, 4, 0, nullptr, &result.v));
    EXPECT_FALSE(Extension_Call(nullptr, nullptr, 40, 0, nullptr, &result.v));
    EXPECT_EQ(result.v.real, 7.0);
}

TEST_F(Extensions, InitialisationRunsTheScriptFirstThenTheLibraryFunction)
{
    const std::string source =
        "code txs_Script_ext_final\n    push.e 9\n    pop.v.i global.ran\n    exit.i\nend\n"
        "script txs_Script_ext_final txs_Script_ext_final\n" +
        TreeSource();
    Game game(source);
    Extension_Prepare();
    EXPECT_TRUE(Extension_CallInit());
    EXPECT_EQ(exttest::Count("init"), 1);
    // ext_final is both a script and a library function: only the script runs.
    EXPECT_TRUE(Extension_CallFinal());
    EXPECT_EQ(exttest::Count("final"), 0);
    ASSERT_NE(game.Global("ran"), nullptr);
    EXPECT_EQ(game.Global("ran")->real, 9.0);
}

TEST_F(Extensions, AMissingInitialisationFunctionIsARuntimeErrorAndStopsTheWalk)
{
    Game game("extension e\n    file \"x.so\" init=-\n    file \"x.so\" init=nowhere\n    file " + Lib() +
              " init=ext_init\n    function ext_init 0\nend\n");
    Extension_Prepare();
    std::string error;
    try
    {
        Extension_CallInit();
    }
    catch (const ZrTXSException& e)
    {
        error = e.Message();
    }
    EXPECT_NE(error.find("Could not locate initialization function nowhere"), std::string::npos) << error;
    EXPECT_EQ(exttest::Count("init"), 0);
    // With errors suppressed the walk reports failure instead.
    ErrorSuppressScope quiet;
    EXPECT_FALSE(Extension_CallInit());
}

TEST_F(Extensions, AGameWithoutExtensionsPreparesAndInitialisesNothing)
{
    Game game("code main\n    exit.i\nend\n");
    EXPECT_EQ(Extension_PackageCount(), 0);
    EXPECT_TRUE(Extension_Prepare());
    EXPECT_EQ(Extension_MaxId(), 0);
    EXPECT_TRUE(Extension_CallInit());
    EXPECT_TRUE(Extension_CallFinal());
}
