// The ZrOpenAL mixer: turns the playing sources of the current context into
// interleaved output samples for a device. A device thread mixes one block
// and advances every playing source by it, both under one hold of the
// context lock (ALu_MixAndAdvance), so no AL call lands between the two.
//
// Per source and block: the samples are read with linear interpolation in
// 1/16384 frame steps (8-bit, 16-bit and float, mono or stereo), the source's
// gains come from its distance model, cone, listener space and the device's
// panning table (ALu_SourceGains), a gain change is spread linearly over the
// block, and the sum is clamped to 16 bits.
#pragma once

#include <cstdint>

struct ALCdevice_struct;
struct ALCcontext_struct;
struct ALsource_struct;

// Builds the device's stereo speaker map and its 512-row constant-power
// panning table; called when the device is set up.
void ALu_BuildPanning(ALCdevice_struct* device);

// One block of n frames of the current context into output (the device's
// format: 16-bit samples are clamped, float copied). Nothing happens without
// a current context. Each takes the context lock for its whole duration.
void ALu_MixBlock(ALCdevice_struct* device, void* output, int32_t frames, bool spatialise);
// Moves every playing source on by the frames it was mixed for; sources that
// run out of data stop.
void ALu_AdvanceSources(ALCdevice_struct* device, int32_t frames);
// Both under one hold of the lock; without a current context the output is
// silence. What the device threads call.
void ALu_MixAndAdvance(ALCdevice_struct* device, void* output, int32_t frames);

// The two steps on a context whose lock the caller holds (a device thread
// that hands the block to the system library between them).
void ALu_MixBlockLocked(ALCcontext_struct* context, ALCdevice_struct* device, void* output, int32_t frames);
void ALu_AdvanceSourcesLocked(ALCcontext_struct* context, ALCdevice_struct* device, int32_t frames);

// The output-channel gains (device->outputChannels of them are used) and
// the Doppler pitch factor of a source for one pass.
struct ALuSourceGains
{
    float gains[9];
    float pitchFactor;
};
void ALu_SourceGains(const ALCcontext_struct* context, const ALsource_struct* source,
                     const ALCdevice_struct* device, ALuSourceGains* out);

// The reader's step in 1/16384 frames for a buffer frequency, the source's
// pitch times its pitch factor, and the device frequency.
uint32_t ALu_Step(int32_t bufferFrequency, float pitch, int32_t deviceFrequency);

// The end time (microseconds, Timing_Time) of the latest mixing pass; 0
// before the first. The sound system's audio tick sets it once while it is
// still 0. Read by the mixer to start a source part-way into a block.
int64_t ALu_GetLastMixTime();
void ALu_SetLastMixTimeIfZero(int64_t microseconds);
// Frees the mix and fetch buffers and forgets the last mix time (tests and
// the next game of an -exit chain start clean).
void ALu_Reset();
