// RIFF/WAVE file images in memory made into ZrOpenAL buffers, for sounds
// stored as WAV data.
#pragma once

#include <cstdint>

// An AL buffer over the image's PCM samples (8- or 16-bit, mono or stereo),
// or 0 when the image is not such a WAV file or is cut short. Nothing is
// copied: the buffer points into the image, which must live as long as the
// buffer. Logs nothing; AL errors other than the two it reads stay pending.
uint32_t WaveImage_CreateBuffer(const uint8_t* image, int64_t length);
