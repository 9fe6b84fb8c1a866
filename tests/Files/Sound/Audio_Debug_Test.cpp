// The two audio debug views, drawn on a canvas that records what it is
// given.
#include "Files/Sound/Audio_Ogg.h"

#include "Files/Sound/Sound_OggTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{

struct Drawn
{
    float x, y;
    std::string text; // empty for a box
    uint32_t colour;
    float w = 0;
};

std::vector<Drawn> g_Drawn;

AudioDebugCanvas Canvas()
{
    AudioDebugCanvas c;
    c.lineHeight = 20;
    c.textWidth = [](const char* text) { return 10.0f * float(std::strlen(text)); };
    c.printOutlined = [](float x, float y, const char* text, uint32_t colour, uint32_t) {
        g_Drawn.push_back({x, y, text, colour});
    };
    c.fillRect = [](float x, float y, float w, float, uint32_t colour) {
        g_Drawn.push_back({x, y, "", colour, w});
    };
    return c;
}

bool Has(float x, float y, const std::string& text, uint32_t colour)
{
    for (const Drawn& d : g_Drawn)
        if (d.x == x && d.y == y && d.text == text && d.colour == colour)
            return true;
    return false;
}

TEST(AudioDebugView, ListsTheSourcesThatPlayWithTheirBuffers)
{
    soundtest::ManualContext al;
    std::vector<int16_t> samples(100);
    ALuint b[2], s[3];
    alGenBuffers(2, b);
    for (ALuint name : b)
    {
        alBufferData(name, AL_FORMAT_MONO16, samples.data(), 200, 48000);
        alBufferLabel(name, "boom.wav");
    }
    alGenSources(3, s);
    alSourceQueueBuffers(s[0], 2, b);
    alSourcePlay(s[0]);
    alSourceStop(s[1]); // stopped: listed in its colour; s[2] is initial: not listed
    g_Drawn.clear();
    Audio_DrawDebug(Canvas(), [](int32_t voice) { return voice == 0; });
    EXPECT_TRUE(Has(10, 100, "Audio Debug!", 0xffffffff));
    EXPECT_TRUE(Has(10, 120, "Active Sources", 0xffffffff));
    // Columns from x = 10, each "MMM" (30) wide, then "MMMMM" and two
    // "MMMMMMMM".
    EXPECT_TRUE(Has(10, 140, "1", 0xffffffff));
    EXPECT_TRUE(Has(40, 140, std::to_string(b[0]), 0xffffffff));
    EXPECT_TRUE(Has(70, 140, "0", 0xffffffff));
    EXPECT_TRUE(Has(100, 140, "2", 0xffffffff));
    EXPECT_TRUE(Has(130, 140, "65536", 0xffffffff));
    EXPECT_TRUE(Has(180, 140, "boom.wav  ", 0xffffffff));
    EXPECT_TRUE(Has(340, 140, "00000000", 0xffffffff));
    // A box per queued buffer, 105 apart, with its name; the current one
    // marked at its position.
    EXPECT_TRUE(Has(420, 140, "", 0xffffffff));
    EXPECT_TRUE(Has(525, 140, "", 0xffffffff));
    EXPECT_TRUE(Has(460, 140, std::to_string(b[0]), 0xffff0000));
    EXPECT_TRUE(Has(420, 140, "", 0xffff0000));
    // The stopped source, whose voice is not bound.
    EXPECT_TRUE(Has(10, 160, "2", 0xff0000ff));
    EXPECT_TRUE(Has(40, 160, "-1", 0xff0000ff));
    EXPECT_TRUE(Has(180, 160, "none      ", 0xff0000ff));
    EXPECT_FALSE(Has(10, 180, "3", 0xffffffff));
}

TEST(AudioDebugView, SyncGroups)
{
    soundtest::ManualContext al;
    std::vector<uint32_t> names(8, 0);
    g_OggAudio.Init(4, 8, names.data());
    soundtest::TestSound sound("sync2s.ogg", false);
    const int group = g_OggAudio.CreateSyncGroup(true);
    g_OggAudio.PlaySound(-1, &sound.asset, false, 1, group, 0.0f);

    g_Drawn.clear();
    g_OggAudio.SetSyncDebug(-1);
    g_OggAudio.DrawSyncDebug(Canvas());
    EXPECT_TRUE(g_Drawn.empty());
    g_OggAudio.SetSyncDebug(5);
    g_OggAudio.DrawSyncDebug(Canvas());
    EXPECT_TRUE(Has(10, 100, "Audio Sync Count 1", 0xffffffff));

    g_Drawn.clear();
    g_OggAudio.SetSyncDebug(group);
    g_OggAudio.DrawSyncDebug(Canvas());
    EXPECT_TRUE(Has(10, 100, "Audio Sync Count 1 Debug 0, 1 channels, 0 fails", 0xffffffff));
    EXPECT_TRUE(Has(10, 140, "0 buffers queued", 0xffffffff));
    // Not started yet: the initial colour, and no size.
    EXPECT_TRUE(
        Has(10, 180, "Channel 0 : sync2s.ogg : 0 bytes 1 channels 48000 hz synclen 96000 (0)", 0xff00ffff));
    g_OggAudio.Shutdown();
}

} // namespace
