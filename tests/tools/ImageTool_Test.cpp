// tvximage: image files written as texture pages in the compressed format.
#include "Files/Graphics_API/Image_TestSupport.h"
#include "Files/Graphics_API/QOIF_Main.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

using namespace imagetest;

namespace
{

// Runs the tvximage program as a separate process and judges it by its exit code and the page file
// it leaves. RunTool gathers both into a ToolRun; the tests then decode the page and compare it
// with the fixture's expected pixels, or check only the code.
struct ToolRun
{
    int code;
    Bytes output;
};

ToolRun RunTool(const std::string& arguments, const std::string& outputName)
{
    const std::string cmd = std::string(TALVEXION_BINARY_DIR) + "/tvximage " + arguments + " >/dev/null 2>&1";
    const int status = std::system(cmd.c_str());
    // std::system returns a wait status, not an exit code. A tool ended by a signal gives -1,
    // which matches none of the expected codes.
    ToolRun run{WIFEXITED(status) ? WEXITSTATUS(status) : -1, {}};
    if (!outputName.empty())
    {
        std::ifstream in(outputName, std::ios::binary);
        run.output = Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Removed once read, so a later run that writes nothing gives empty output instead of the
        // previous case's page.
        std::remove(outputName.c_str());
    }
    return run;
}

std::string FixturePath(const char* name)
{
    return std::string(TALVEXION_SOURCE_DIR) + "/tests/Files/Graphics_API/fixtures/" + name;
}

} // namespace

TEST(ImageTool, WritesPlainAndWrappedPages)
{
    // The process id keeps test processes running at the same time from sharing one output file.
    const std::string out = testing::TempDir() + "tvximage_" + std::to_string(getpid()) + ".page";
    struct Case
    {
        const char* input;
        const char* expected;
        bool bzip2;
        const char* magic;
    } const cases[] = {
        {"png_rgba16.png", "png_rgba16.rgba", false, "fioq"},
        {"png_i_p4_trns.png", "png_p4_trns.rgba", true, "2zoq"},
        {"gif_small_frame.gif", "gif_small_frame.rgba", false, "fioq"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.input);
        const ToolRun run = RunTool(FixturePath(c.input) + " -o " + out + (c.bzip2 ? " --bzip2" : ""), out);
        ASSERT_EQ(run.code, 0);
        // Guards the four-byte read of the magic below, which would run past the end of a shorter
        // output.
        ASSERT_GE(run.output.size(), 12u);
        EXPECT_EQ(std::string(run.output.begin(), run.output.begin() + 4), c.magic);
        Decoded page;
        Decode(page, run.output,
               [](const void* d, size_t n, int* w, int* h) { return QOIF_Decode(d, n, w, h, false); });
        ASSERT_TRUE(page);
        EXPECT_EQ(page.Rgba(), Fixture(c.expected));
    }
}

TEST(ImageTool, RefusesWhatItCannotRead)
{
    const std::string out = testing::TempDir() + "tvximage_bad_" + std::to_string(getpid()) + ".page";
    EXPECT_EQ(RunTool(FixturePath("make_fixtures.py") + " -o " + out, out).code, 1);
    EXPECT_EQ(RunTool(FixturePath("no_such_file.png") + " -o " + out, out).code, 1);
    // Without -o the exit code is 2, apart from the 1 for input that cannot be read. The empty
    // output name makes RunTool skip reading a file.
    EXPECT_EQ(RunTool(FixturePath("png_g8.png"), "").code, 2);
    EXPECT_EQ(RunTool("--help", "").code, 0);
}
