/*
 * Builds RIFF/WAVE images in memory and checks which of them WaveImage_CreateBuffer turns into an
 * OpenAL buffer and which it answers with 0. Small helpers write little-endian fields and assemble
 * them into chunks and whole images, so that a test can spoil one detail at a time. The fixture
 * makes a hand-driven context current, passes it an image and looks the buffer up by the returned
 * name. A buffer points into the image's own bytes, so the image has to outlive any use of its
 * data.
 */
#include "Files/Sound/Audio_WaveImage.h"

#include "Files/Sound/Sound_TestSupport.h"
#include "Files/Sound/ZrOpenAL/ZrOpenAL_Objects.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

using soundtest::ManualContext;

void Put32(std::string& s, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        s.push_back(char((v >> (8 * i)) & 0xFF));
}

void Put16(std::string& s, uint16_t v)
{
    s.push_back(char(v & 0xFF));
    s.push_back(char(v >> 8));
}

// The length is written as given and not taken from the body, so a test can claim more bytes than
// there are, or leave a pad byte uncounted.
std::string Chunk(const char* id, const std::string& body, uint32_t length)
{
    std::string s(id, 4);
    Put32(s, length);
    return s + body;
}

std::string Format(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits,
                   const std::string& extra = "")
{
    std::string body;
    Put16(body, tag);
    Put16(body, channels);
    Put32(body, rate);
    // Bytes per second, then bytes per frame: 22050 Hz stereo at 16 bits gives 88200 and 4.
    Put32(body, rate * channels * bits / 8);
    Put16(body, uint16_t(channels * bits / 8));
    Put16(body, bits);
    return Chunk("fmt ", body + extra, uint32_t(16 + extra.size()));
}

std::string Wave(const std::string& chunks)
{
    std::string s = "RIFF";
    // The RIFF size leaves out its own 8-byte header: a 444-byte image states 436.
    Put32(s, uint32_t(4 + chunks.size()));
    return s + "WAVE" + chunks;
}

struct WaveTest : ::testing::Test
{
    ManualContext al;

    uint32_t Create(const std::string& image)
    {
        return WaveImage_CreateBuffer(reinterpret_cast<const uint8_t*>(image.data()), int64_t(image.size()));
    }
    const ALbuffer_struct* Buffer(uint32_t name) { return ZrAL_FindBuffer(al.context, name); }
};

TEST_F(WaveTest, CanonicalHeaderGivesABufferOverTheImagesSamples)
{
    const std::string samples(400, '\x11');
    const std::string image = Wave(Format(1, 2, 22050, 16) + Chunk("data", samples, 400));
    // 12 bytes of RIFF header, 24 of fmt chunk and 8 of data header put the samples at offset 44,
    // with 400 bytes after it.
    ASSERT_EQ(image.size(), 444u);
    const uint32_t b = Create(image);
    ASSERT_NE(b, 0u);
    EXPECT_EQ(Buffer(b)->format, AL_FORMAT_STEREO16);
    EXPECT_EQ(Buffer(b)->frequency, 22050);
    EXPECT_EQ(Buffer(b)->data, reinterpret_cast<const uint8_t*>(image.data()) + 44); // not copied
    EXPECT_EQ(Buffer(b)->size, 400);
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
}

TEST_F(WaveTest, ChunksAreSkippedWithTheirPadByte)
{
    // A LIST chunk of odd length before the data, a fmt chunk with extra
    // bytes, and each of the four PCM layouts.
    struct Case
    {
        uint16_t channels, bits;
        ALenum format;
    };
    const Case cases[] = {{1, 8, AL_FORMAT_MONO8},
                          {1, 16, AL_FORMAT_MONO16},
                          {2, 8, AL_FORMAT_STEREO8},
                          {2, 16, AL_FORMAT_STEREO16}};
    for (const Case& c : cases)
    {
        // The fmt body (16 + 3 = 19 bytes) and the LIST body (25) are both odd, so each is
        // followed by one byte that its length does not count.
        const std::string pad(1, '\0');
        const std::string image =
            Wave(Format(1, c.channels, 8000, c.bits, std::string(3, '\0')) + pad +
                 Chunk("LIST", std::string(25, 'x') + pad, 25) + Chunk("data", std::string(8, '\x40'), 8));
        const uint32_t b = Create(image);
        ASSERT_NE(b, 0u) << c.bits << " bits, " << c.channels << " channels";
        EXPECT_EQ(Buffer(b)->format, c.format);
        // The data chunk comes last with 8 bytes, so a pad byte missed on the way would make this
        // pointer wrong or the chunk unfindable.
        EXPECT_EQ(Buffer(b)->data, reinterpret_cast<const uint8_t*>(image.data()) + image.size() - 8);
    }
}

TEST_F(WaveTest, WhatIsNotPlainPcmOrIsCutShortGivesZero)
{
    const std::string data = Chunk("data", std::string(8, '\0'), 8);
    const std::string fmt = Format(1, 1, 8000, 16);
    struct Case
    {
        const char* what;
        std::string image;
    };
    // The LIST length of 0x7FFFFFF0, added to its body's offset of 44, exceeds the largest signed
    // 32-bit value, so it also exercises the bounds arithmetic. The oversized fmt case drops the
    // 8-byte chunk header from fmt and wraps the 16-byte body again under a false length.
    const Case cases[] = {
        {"float samples", Wave(Format(3, 1, 8000, 32) + data)},
        {"ADPCM", Wave(Format(2, 1, 8000, 4) + data)},
        {"no RIFF", "RIFX" + Wave(fmt + data).substr(4)},
        {"no WAVE", Wave(fmt + data).replace(8, 4, "AVI ")},
        {"shorter than its header", "RIFF\x04"},
        {"fmt chunk shorter than 16", Wave(Chunk("fmt ", std::string(15, '\0'), 15) + data)},
        {"data before fmt", Wave(data + fmt)},
        {"no data chunk", Wave(fmt)},
        {"data longer than the image", Wave(fmt + Chunk("data", std::string(8, '\0'), 9000))},
        {"other chunk longer than the image", Wave(fmt + Chunk("LIST", "", 0x7FFFFFF0) + data)},
        {"fmt longer than the image", Wave(Chunk("fmt ", fmt.substr(8), 4000) + data)},
        {"image ends inside a chunk header", Wave(fmt).append("dat")},
        {"odd data for 16-bit samples", Wave(fmt + Chunk("data", std::string(7, '\0'), 7))},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(Create(c.image), 0u) << c.what;
        // Reads the error away so that none stays pending for the next case.
        alGetError();
    }
    EXPECT_EQ(WaveImage_CreateBuffer(nullptr, 100), 0u);

    // 24-bit samples: refused, after a buffer name has been used.
    ALuint before = 0, after = 0;
    alGenBuffers(1, &before);
    EXPECT_EQ(Create(Wave(Format(1, 1, 8000, 24) + data)), 0u);
    alGenBuffers(1, &after);
    // With n as the first name, the refused image used n + 1, which leaves n + 2 here.
    EXPECT_EQ(after, before + 2);
}

TEST_F(WaveTest, FilesWrittenBySoxAndPythonsWaveModule)
{
    const std::string python = soundtest::ReadBytes(soundtest::DataPath("tone22_stereo16.wav"));
    uint32_t b = Create(python);
    ASSERT_NE(b, 0u);
    EXPECT_EQ(Buffer(b)->format, AL_FORMAT_STEREO16);
    EXPECT_EQ(Buffer(b)->frequency, 22050);
    // 0.1 s at 22050 Hz.
    EXPECT_EQ(Buffer(b)->frames, 2205u);
    const std::string sox = soundtest::ReadBytes(soundtest::DataPath("tone11_mono8.wav"));
    b = Create(sox);
    ASSERT_NE(b, 0u);
    EXPECT_EQ(Buffer(b)->format, AL_FORMAT_MONO8);
    EXPECT_EQ(Buffer(b)->frequency, 11025);
    EXPECT_EQ(Buffer(b)->frames, 1103u); // 0.1 s, rounded up by sox
}

} // namespace
