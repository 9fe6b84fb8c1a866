// tvxfontdata: the built-in font compiled into the runner is what the tool
// makes from DejaVu Sans Mono Bold, byte for byte; a file that is no font is
// refused.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>

namespace
{

int RunTool(const std::string& arguments)
{
    const std::string cmd = std::string(TALVEXION_BINARY_DIR) + "/tvxfontdata " + arguments + " >/dev/null 2>&1";
    const int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Read(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

} // namespace

TEST(FontDataTool, TheCommittedBuiltinFontIsTheToolsOutput)
{
    const std::string out = std::string(TALVEXION_BINARY_DIR) + "/test-fontdata.cpp";
    ASSERT_EQ(RunTool("/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf -o " + out), 0);
    const std::string made = Read(out);
    std::remove(out.c_str());
    EXPECT_FALSE(made.empty());
    EXPECT_TRUE(made == Read(std::string(TALVEXION_SOURCE_DIR) + "/src/Files/Font/Font_DefaultData.cpp"))
        << "run tvxfontdata again and commit its output";

    EXPECT_EQ(RunTool(std::string(TALVEXION_SOURCE_DIR) + "/README.md -o " + out), 1);
    EXPECT_EQ(RunTool("only-one-argument"), 2);
}
