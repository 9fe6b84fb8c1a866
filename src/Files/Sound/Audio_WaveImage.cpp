/*
 * Walks the chunks of a RIFF/WAVE image up to its first data chunk and gives those samples to a
 * new AL buffer. The format chunk has to come earlier, because its fields choose the buffer's
 * format and rate. Other chunks are stepped over, and whatever follows the data is not looked at.
 */
#include "Files/Sound/Audio_WaveImage.h"

#include "Files/Sound/ZrOpenAL/ZrOpenAL.h"

#include <cstring>

namespace
{

uint32_t U32(const uint8_t* p)
{
    // Assembled byte by byte, so neither the host's byte order nor the alignment of the pointer
    // matters.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint16_t U16(const uint8_t* p)
{
    return uint16_t(p[0] | p[1] << 8);
}

ALenum FormatFor(uint16_t bits, uint16_t channels)
{
    if (bits == 8 && channels == 1)
        return AL_FORMAT_MONO8;
    if (bits == 16 && channels == 1)
        return AL_FORMAT_MONO16;
    if (bits == 8 && channels == 2)
        return AL_FORMAT_STEREO8;
    if (bits == 16 && channels == 2)
        return AL_FORMAT_STEREO16;
    return 0;
}

} // namespace

uint32_t WaveImage_CreateBuffer(const uint8_t* image, int64_t length)
{
    if (image == nullptr || length < 12 || std::memcmp(image, "RIFF", 4) != 0 ||
        std::memcmp(image + 8, "WAVE", 4) != 0)
        return 0;
    bool haveFormat = false;
    uint16_t tag = 0, channels = 0, bits = 0;
    uint32_t rate = 0;
    // Every length is checked against what is left of the image, so a chunk
    // can neither reach past its end nor move the walk backwards.
    int64_t at = 12;
    while (length - at >= 8)
    {
        const uint8_t* id = image + at;
        // Held in 64 bits, so that a length near 4 GB stays positive in the comparisons below.
        const int64_t chunk = U32(image + at + 4);
        at += 8;
        const int64_t left = length - at;
        if (std::memcmp(id, "fmt ", 4) == 0)
        {
            if (chunk < 16 || chunk > left)
                return 0;
            tag = U16(image + at);
            channels = U16(image + at + 2);
            rate = U32(image + at + 4);
            bits = U16(image + at + 14);
            at += chunk;
            // Tag 1 is uncompressed PCM, the one encoding accepted.
            if (tag != 1)
                return 0;
            haveFormat = true;
        }
        else if (std::memcmp(id, "data", 4) == 0)
        {
            // The upper bound keeps the length within ALsizei for the call below.
            if (!haveFormat || chunk > left || chunk > 0x7FFFFFFF)
                return 0;
            ALuint buffer = 0;
            alGenBuffers(1, &buffer);
            if (alGetError() != AL_NO_ERROR)
                return 0;
            const ALenum format = FormatFor(bits, channels);
            if (format == 0)
                return 0;
            // The rate goes through float, as a sample rate always has; one
            // that no int32 holds cannot be a rate.
            const float frequency = float(rate);
            alBufferData(buffer, format, image + at, ALsizei(chunk),
                         frequency < 2147483520.0f ? ALsizei(frequency) : 0);
            if (alGetError() != AL_NO_ERROR)
                return 0;
            return buffer;
        }
        else
        {
            if (chunk > left)
                return 0;
            at += chunk;
        }
        // RIFF pads odd chunks to an even length: after 5 bytes the next header starts at 6. If
        // the pad byte is absent at the end, the remainder becomes -1 and the loop ends.
        if ((chunk & 1) != 0)
            ++at;
    }
    return 0;
}
