// ZrOpenAL: the runner's own OpenAL 1.1-style audio interface. The sound
// system and the Ogg Vorbis player drive all playback through these calls;
// the samples are mixed by the runner's own mixer (ALu.h) on the output
// device's thread (ALCdevice.h), and the system OpenAL library, when there is
// one, only receives the finished stereo stream.
//
// Names and enumerant values are those of OpenAL 1.1, with these differences:
// - the last-error cell is per thread (alGetError reads and clears the
//   calling thread's), so one thread's error is never taken by another;
// - buffers keep the caller's sample pointer instead of copying the samples:
//   the caller keeps the memory alive and unchanged while a source may play
//   the buffer (alBufferOwnsData hands it to the buffer instead);
// - deleted sources are kept on a free list and handed out again with their
//   name and properties (without their buffers, and stopped);
// - every source has its own distance model (AL_DISTANCE_MODEL on the
//   source); the context's model is only stored;
// - extensions: alSetNextSourceMask, alSourceListenerMask, alBufferOwnsData,
//   alBufferLabel and the source flag AL_NO_SPATIALISATION.
//
// Every AL call works on the current context and holds its lock (label
// "ALC") for its whole duration; the mixer holds it for a whole block. The
// functions have C++ linkage, so they never clash with the system library's
// exported C names.
#pragma once

#include <cstdint>

using ALboolean = char;
using ALchar = char;
using ALint = int32_t;
using ALuint = uint32_t;
using ALsizei = int32_t;
using ALenum = int32_t;
using ALfloat = float;
using ALvoid = void;
using ALCboolean = char;
using ALCchar = char;
using ALCint = int32_t;
using ALCsizei = int32_t;
using ALCenum = int32_t;
using ALCuint = uint32_t;
using ALCvoid = void;

struct ALCdevice_struct;
struct ALCcontext_struct;
using ALCdevice = ALCdevice_struct;
using ALCcontext = ALCcontext_struct;

// ---- Enumerants -------------------------------------------------------------

constexpr ALenum AL_NONE = 0;
constexpr ALboolean AL_FALSE = 0;
constexpr ALboolean AL_TRUE = 1;

// Errors.
constexpr ALenum AL_NO_ERROR = 0;
constexpr ALenum AL_INVALID_NAME = 0xA001;
constexpr ALenum AL_INVALID_ENUM = 0xA002;
constexpr ALenum AL_INVALID_VALUE = 0xA003;
// Deleting a buffer that a source still plays or has queued, queueing a
// buffer that is in another queue, an offset on a source without a buffer.
constexpr ALenum AL_INVALID_OPERATION = 0xA004;

// Source parameters.
constexpr ALenum AL_SOURCE_RELATIVE = 0x202;
constexpr ALenum AL_CONE_INNER_ANGLE = 0x1001;
constexpr ALenum AL_CONE_OUTER_ANGLE = 0x1002;
constexpr ALenum AL_PITCH = 0x1003;
constexpr ALenum AL_POSITION = 0x1004;
constexpr ALenum AL_DIRECTION = 0x1005;
constexpr ALenum AL_VELOCITY = 0x1006;
constexpr ALenum AL_LOOPING = 0x1007;
constexpr ALenum AL_BUFFER = 0x1009;
constexpr ALenum AL_GAIN = 0x100A;
constexpr ALenum AL_MIN_GAIN = 0x100D;
constexpr ALenum AL_MAX_GAIN = 0x100E;
constexpr ALenum AL_ORIENTATION = 0x100F;
constexpr ALenum AL_SOURCE_STATE = 0x1010;
constexpr ALenum AL_BUFFERS_QUEUED = 0x1015;
constexpr ALenum AL_BUFFERS_PROCESSED = 0x1016;
constexpr ALenum AL_REFERENCE_DISTANCE = 0x1020;
constexpr ALenum AL_ROLLOFF_FACTOR = 0x1021;
constexpr ALenum AL_CONE_OUTER_GAIN = 0x1022;
constexpr ALenum AL_MAX_DISTANCE = 0x1023;
constexpr ALenum AL_SEC_OFFSET = 0x1024;
constexpr ALenum AL_SAMPLE_OFFSET = 0x1025;
constexpr ALenum AL_BYTE_OFFSET = 0x1026;
constexpr ALenum AL_SOURCE_TYPE = 0x1027;
constexpr ALenum AL_DOPPLER_FACTOR = 0xC000;
constexpr ALenum AL_DISTANCE_MODEL = 0xD000;
// Extension: a flagged source plays at the same gain on every output channel
// without Doppler shift.
constexpr ALenum AL_NO_SPATIALISATION = 0xE000;

// Source states and type.
constexpr ALenum AL_INITIAL = 0x1011;
constexpr ALenum AL_PLAYING = 0x1012;
constexpr ALenum AL_PAUSED = 0x1013;
constexpr ALenum AL_STOPPED = 0x1014;
constexpr ALenum AL_UNDETERMINED = 0x1030;

// Sample formats.
constexpr ALenum AL_FORMAT_MONO8 = 0x1100;
constexpr ALenum AL_FORMAT_MONO16 = 0x1101;
constexpr ALenum AL_FORMAT_STEREO8 = 0x1102;
constexpr ALenum AL_FORMAT_STEREO16 = 0x1103;
constexpr ALenum AL_FORMAT_MONO_FLOAT32 = 0x10010;
constexpr ALenum AL_FORMAT_STEREO_FLOAT32 = 0x10011;
constexpr ALenum AL_FORMAT_MONO_DOUBLE_EXT = 0x10012;
constexpr ALenum AL_FORMAT_STEREO_DOUBLE_EXT = 0x10013;

// Buffer queries.
constexpr ALenum AL_FREQUENCY = 0x2001;
constexpr ALenum AL_BITS = 0x2002;
constexpr ALenum AL_CHANNELS = 0x2003;
constexpr ALenum AL_SIZE = 0x2004;

// Distance models.
constexpr ALenum AL_INVERSE_DISTANCE = 0xD001;
constexpr ALenum AL_INVERSE_DISTANCE_CLAMPED = 0xD002;
constexpr ALenum AL_LINEAR_DISTANCE = 0xD003;
constexpr ALenum AL_LINEAR_DISTANCE_CLAMPED = 0xD004;
constexpr ALenum AL_EXPONENT_DISTANCE = 0xD005;
constexpr ALenum AL_EXPONENT_DISTANCE_CLAMPED = 0xD006;

// ALC.
constexpr ALCenum ALC_NO_ERROR = 0;
constexpr ALCenum ALC_DEVICE_SPECIFIER = 0x1005;
constexpr ALCenum ALC_CAPTURE_DEVICE_SPECIFIER = 0x310;
constexpr ALCenum ALC_CAPTURE_SAMPLES = 0x312;

// Channels and bytes per sample of a format; false for an unknown format.
bool AL_FormatLayout(ALenum format, int32_t* channels, int32_t* bytesPerSample);

// ---- Sources --------------------------------------------------------------

void alGenSources(ALsizei n, ALuint* sources);
void alDeleteSources(ALsizei n, const ALuint* sources);
void alSourcePlay(ALuint source);
void alSourcePause(ALuint source);
void alSourceStop(ALuint source);
void alSourceQueueBuffers(ALuint source, ALsizei n, const ALuint* buffers);
void alSourceUnqueueBuffers(ALuint source, ALsizei n, ALuint* buffers);
// Unknown source names make the three setters do nothing (no error).
void alSourcef(ALuint source, ALenum param, ALfloat value);
void alSourcei(ALuint source, ALenum param, ALint value);
void alSource3f(ALuint source, ALenum param, ALfloat x, ALfloat y, ALfloat z);
void alGetSourcei(ALuint source, ALenum param, ALint* value);
void alGetSourcef(ALuint source, ALenum param, ALfloat* value);

// ---- Buffers --------------------------------------------------------------

void alGenBuffers(ALsizei n, ALuint* buffers);
// Buffers still current in or queued on a source are refused as a whole
// with AL_INVALID_OPERATION (nothing is deleted).
void alDeleteBuffers(ALsizei n, const ALuint* buffers);
ALboolean alIsBuffer(ALuint buffer);
// The buffer keeps the data pointer; nothing is copied.
void alBufferData(ALuint buffer, ALenum format, const ALvoid* data, ALsizei size, ALsizei frequency);
void alGetBufferi(ALuint buffer, ALenum param, ALint* value);

// ---- Listener and context -------------------------------------------------

void alListener3f(ALenum param, ALfloat x, ALfloat y, ALfloat z);
void alListenerfv(ALenum param, const ALfloat* values);
void alListenerf(ALenum param, ALfloat value);
void alDistanceModel(ALenum model);
// The calling thread's last error, which is reset to AL_NO_ERROR.
ALenum alGetError();

// ---- Extensions -----------------------------------------------------------

// The listener mask that the next alSourcePlay gives its source.
void alSetNextSourceMask(ALint mask);
// Sets a source's listener mask at once.
void alSourceListenerMask(ALuint source, ALint mask);
// The buffer frees its sample memory (MemFree) when it is deleted.
void alBufferOwnsData(ALuint buffer);
// The buffer's label (shown by the audio debug view) becomes a copy of text.
void alBufferLabel(ALuint buffer, const char* text);

// The audio clock: the microsecond time (Timing_Time) that the sound system
// publishes at each audio tick; alSourcePlay stamps its source with it, and
// the mixer starts a source that many frames into its block.
void ZrAL_SetAudioClock(int64_t microseconds);
int64_t ZrAL_GetAudioClock();

// ---- ALC ------------------------------------------------------------------

// Opens the output device (the name is not used): the system OpenAL library's
// device when it can be set up, else the clock-paced silent device.
ALCdevice* alcOpenDevice(const ALCchar* name);
// Stops playback (joining the device's thread), closes and deletes it.
ALCboolean alcCloseDevice(ALCdevice* device);
ALCcontext* alcCreateContext(ALCdevice* device, const ALCint* attributes);
ALCboolean alcMakeContextCurrent(ALCcontext* context);
ALCcontext* alcGetCurrentContext();
ALCdevice* alcGetContextsDevice(ALCcontext* context);
// Frees the context with its sources, buffers (and the sample memory they
// own) and lock; when it is current, no context is current afterwards. Waits
// for an AL call or a mixing pass that holds the context.
void alcDestroyContext(ALCcontext* context);
ALCenum alcGetError(ALCdevice* device);
const ALCchar* alcGetString(ALCdevice* device, ALCenum param);
void alcGetIntegerv(ALCdevice* device, ALCenum param, ALCsizei size, ALCint* values);

ALCdevice* alcCaptureOpenDevice(const ALCchar* name, ALCuint frequency, ALCenum format, ALCsizei size);
ALCboolean alcCaptureCloseDevice(ALCdevice* device);
void alcCaptureStart(ALCdevice* device);
void alcCaptureStop(ALCdevice* device);
// Reads up to samples 16-bit mono samples that the capture thread gathered.
void alcCaptureSamples(ALCdevice* device, ALCvoid* buffer, ALCsizei samples);
