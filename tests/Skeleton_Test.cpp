/*
 * Runs the built program through a pipe and checks that it exits with status 0 and prints its name
 * within the first 255 bytes.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

// The runner executable is built and announces itself.
TEST(Skeleton, RunnerPrintsBanner)
{
    std::string cmd = std::string(TALVEXION_BINARY_DIR) + "/talvexion";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[256] = {};
    size_t n = fread(buf, 1, sizeof buf - 1, p);
    int rc = pclose(p);
    EXPECT_EQ(rc, 0);
    EXPECT_NE(std::string(buf, n).find("Talvexion"), std::string::npos);
}
