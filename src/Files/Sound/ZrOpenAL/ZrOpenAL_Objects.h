// The records behind ZrOpenAL's names: contexts, sources and buffers. The AL
// entry points (ZrOpenAL_AL.cpp) and the mixer (ALu.cpp) work on them under
// the context's lock; nothing else should touch them.
#pragma once

#include "Files/Sound/ZrOpenAL/ZrOpenAL.h"
#include "Platform/Platform_Thread.h"

#include <cstdint>

struct ALbuffer_struct;

// Output-channel gains of a source and its Doppler pitch factor.
constexpr int kALuMaxChannels = 9;

struct ALsource_struct
{
    // Links of the context's source list; next also chains the free list.
    ALsource_struct* next = nullptr;
    ALsource_struct* previous = nullptr;
    // The source's buffer queue, linked through the buffers' queue links.
    ALbuffer_struct* queueHead = nullptr;
    ALbuffer_struct* queueTail = nullptr;
    int32_t buffersQueued = 0;
    int32_t buffersProcessed = 0;
    // The mixer plays the source only while it shares a bit with the
    // device's mask.
    int32_t listenerMask = 1;
    ALuint name = 0;
    ALenum state = AL_INITIAL;
    // Set by alSourcePlay: the next mix is the first after a start and does
    // not ramp the gain.
    bool restart = false;
    bool noSpatialisation = false;
    // Output-channel gains and pitch factor of the last mix.
    float previousGains[kALuMaxChannels] = {};
    float previousPitchFactor = 0.0f;
    // The audio clock (microseconds) at the last alSourcePlay.
    int64_t playTime = 0;
    // Frames of the last mixing pass when the source started inside it.
    int32_t framesMixed = 0;
    float pitch = 1.0f;
    // The gain in effect at the latest mix (what AL_GAIN reports).
    float mixedGain = 1.0f;
    float gain = 1.0f;
    float coneOuterGain = 0.0f;
    float minGain = 0.0f;
    float maxGain = 1.0f;
    float coneInnerAngle = 360.0f;
    float coneOuterAngle = 360.0f;
    float referenceDistance = 1.0f;
    float maxDistance = 3.4028235e38f;
    float rolloffFactor = 1.0f;
    float position[3] = {};
    float velocity[3] = {};
    float direction[3] = {};
    bool relative = false;
    bool looping = false;
    ALenum distanceModel = AL_INVERSE_DISTANCE_CLAMPED;
    // Frame index in the current buffer and its 14-bit fraction.
    uint32_t positionInBuffer = 0;
    uint32_t fraction = 0;
    float dopplerFactor = 1.0f;
    ALbuffer_struct* currentBuffer = nullptr;
    ALenum sourceType = AL_UNDETERMINED;
    // The Doppler pitch factor of the latest mix.
    float pitchFactor = 0.0f;
};

struct ALbuffer_struct
{
    // Links of the context's buffer list.
    ALbuffer_struct* next = nullptr;
    ALbuffer_struct* previous = nullptr;
    // Links in the queue of the one source that has this buffer queued
    // (queueSource), which is null while the buffer is in no queue.
    ALbuffer_struct* queueNext = nullptr;
    ALbuffer_struct* queuePrevious = nullptr;
    ALsource_struct* queueSource = nullptr;
    // The caller's samples, not copied; null until alBufferData.
    const uint8_t* data = nullptr;
    int32_t size = 0;
    ALenum format = 0;
    int32_t frequency = 0;
    int32_t frameSize = 0;
    uint32_t loopStart = 0;
    uint32_t frames = 0;
    // Bit 0: the buffer owns its data (alBufferOwnsData).
    uint32_t flags = 0;
    ALuint name = 0;
    // Shown by the audio debug view; "test" until alBufferLabel, else a copy
    // owned by the buffer.
    const char* label = nullptr;
};

constexpr uint32_t kALBufferOwnsData = 1;

struct ALCcontext_struct
{
    ALenum distanceModel = AL_NONE;
    float listenerPosition[3] = {};
    float listenerVelocity[3] = {};
    float listenerUp[3] = {0.0f, 1.0f, 0.0f};
    float listenerAt[3] = {0.0f, 0.0f, -1.0f};
    float listenerGain = 1.0f;
    float dopplerFactor = 1.0f;
    float dopplerVelocity = 1.0f;
    float speedOfSound = 343.3f;
    // The mask that the next alSourcePlay gives its source.
    int32_t nextListenerMask = 1;
    Mutex lock{"ALC"};
    ALsource_struct* sourcesHead = nullptr;
    ALsource_struct* sourcesTail = nullptr;
    ALuint nextSourceName = 1;
    // Deleted sources, last deleted first.
    ALsource_struct* freeSources = nullptr;
    ALbuffer_struct* buffersHead = nullptr;
    ALbuffer_struct* buffersTail = nullptr;
    ALuint nextBufferName = 1;
    ALCdevice_struct* device = nullptr;
};

// ---- Context access for the AL entry points and the mixer -------------------

// The current context with its lock taken, or null (nothing locked). The
// lock is taken while the current-context pointer is held still, so a
// context cannot be destroyed between the two.
ALCcontext_struct* ZrAL_LockCurrentContext();
void ZrAL_UnlockContext(ALCcontext_struct* context);

// Holds the current context's lock for a scope.
class ZrALContextLock
{
public:
    ZrALContextLock() : m_context(ZrAL_LockCurrentContext()) {}
    ~ZrALContextLock() { ZrAL_UnlockContext(m_context); }
    ZrALContextLock(const ZrALContextLock&) = delete;
    ZrALContextLock& operator=(const ZrALContextLock&) = delete;
    ALCcontext_struct* Context() const { return m_context; }

private:
    ALCcontext_struct* m_context;
};

// The current-context pointer behind alcMakeContextCurrent and
// alcGetCurrentContext.
void ZrAL_SetCurrentContext(ALCcontext_struct* context);
ALCcontext_struct* ZrAL_GetCurrentContext();
// Makes no context current when this one is; true when it was.
bool ZrAL_DetachCurrentContext(ALCcontext_struct* context);
// Waits for the last holder of the context's lock, then frees its sources,
// buffers (with the sample memory they own) and labels. The context must no
// longer be current.
void ZrAL_FreeContextRecords(ALCcontext_struct* context);

// Records an error in the calling thread's cell.
void ZrAL_SetError(ALenum error);

// Lookups by name in a locked context; null for 0 and unknown names.
ALsource_struct* ZrAL_FindSource(ALCcontext_struct* context, ALuint name);
ALbuffer_struct* ZrAL_FindBuffer(ALCcontext_struct* context, ALuint name);
