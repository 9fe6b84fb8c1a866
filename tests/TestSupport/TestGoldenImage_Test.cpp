// The golden-image helper: the tolerance, and the PNG files it leaves on a
// mismatch.
#include "TestSupport/TestGoldenImage.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace
{
// A missing or short file leaves zero bytes in the result, so it cannot equal the PNG signature.
std::string Head(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::string bytes(8, '\0');
    in.read(bytes.data(), 8);
    return bytes;
}
} // namespace

TEST(GoldenImage, MatchesWithinTheToleranceAndWritesBothImagesOnAMismatch)
{
    TestImage expected(4, 3, 0xFF102030);
    TestImage actual = expected;
    // Only red changes, from 0x30 to 0x33: a difference of 3 passes at tolerance 3 and fails at 2.
    actual.Set(2, 1, 0xFF102033);
    EXPECT_TRUE(TestImage_Matches("close", actual, expected, 3));

    const testing::AssertionResult result = TestImage_Matches("far", actual, expected, 2);
    ASSERT_FALSE(result);
    const std::string message = result.message();
    EXPECT_NE(message.find("pixel (2, 1) is 0xFF102033, expected 0xFF102030"), std::string::npos) << message;
    const std::string directory =
        std::string(TALVEXION_BINARY_DIR) +
        "/test-output/GoldenImage.MatchesWithinTheToleranceAndWritesBothImagesOnAMismatch";
    for (const char* file : {"/far-actual.png", "/far-expected.png"})
    {
        EXPECT_NE(message.find(directory + file), std::string::npos) << message;
        EXPECT_EQ(Head(directory + file), "\x89PNG\r\n\x1a\n");
    }
    std::filesystem::remove_all(directory);

    // Tolerance 255 accepts any channel difference, so only the size, 4x4 against 4x3, can make
    // this fail. The failure writes its images again, hence the second removal.
    EXPECT_FALSE(TestImage_Matches("size", TestImage(4, 4), expected, 255));
    std::filesystem::remove_all(directory);
}
