// What the decoder threads and the sync groups share: the channel record of
// one Ogg Vorbis stream, opening it from a file or from memory, decoding a
// block, and the message text a worker hands to the main thread. Private to
// the Ogg Vorbis player.
#pragma once

#include "Files/Sound/Audio_Ogg.h"
#include "Platform/MemoryManager_Outside.h"
#include "Platform/Platform_Thread.h"

#include <tremor/ivorbisfile.h>

#include <atomic>
#include <cstdint>

// A worker's pending log text: up to 2047 characters, each message cut to
// 255, appended under the owner's lock and logged by the next update.
struct OggMessages
{
    char text[2048] = {};
    size_t length = 0;
    bool pending = false;

    void Append(Mutex* lock, const char* format, ...) __attribute__((format(printf, 3, 4)));
    // Logs the text with the "ThreadIndex:(%d): " prefix and clears it; the
    // caller holds the owner's lock.
    void Flush(int32_t index);
};

// Bytes in memory read through vorbisfile's callbacks.
struct OggMemorySource
{
    const uint8_t* data = nullptr;
    int64_t size = 0;
    int64_t position = 0;
};

// The channel command byte: play, loop, start paused and seek bits; the
// whole byte 8 is a stop.
constexpr uint8_t kOggPlay = 1;
constexpr uint8_t kOggLoop = 2;
constexpr uint8_t kOggStartPaused = 4;
constexpr uint8_t kOggStop = 8;
constexpr uint8_t kOggSeek = 16;

// The decoder library allocates with the C library, outside the memory
// manager, and does not check what it is given: a stream is opened and
// decoded only where its room was asked for (MemoryOutsideRoom), as the
// game's, whose request a sound is. Measured with the system's library
// (Tremor 1.2): an open takes up to 260 KB (six channels at the highest
// quality; mono and stereo 110 to 190 KB), the first decode up to 80 KB a
// channel for its block buffers, a stream being played up to 30 KB more
// (the pages it reads, a seek).
// The room asked for an open.
constexpr int64_t kOggOpenRoom = int64_t(512) << 10;
// The room held while a stream plays, once its first decode is done.
constexpr int64_t kOggPlayRoom = int64_t(64) << 10;
// The room asked for an open stream's first decode (and the seeks before
// it), from its channels and its long block size.
int64_t Ogg_DecodeRoom(OggVorbis_File* decoder);

// Why a stream did not open.
enum class OggOpenFailure : uint8_t
{
    kNone,        // it is open
    kFileMissing, // its file could not be opened
    kNoRoom,      // the decoder's room was not had
    kStream,      // the library refused it (its result says why)
};

// Stream states.
constexpr int kOggIdle = 0;
constexpr int kOggPlayingOnce = 1;
constexpr int kOggLooping = 2;
constexpr int kOggEnded = 3;

struct SOggChannel
{
    // Worker side.
    OggVorbis_File decoder{};
    bool open = false;
    int32_t rate = 0;
    int32_t channels = 0;
    uint8_t* block = nullptr; // 32768 bytes: two halves
    int currentHalf = 0;
    uint32_t buffers[2] = {};
    uint32_t source = 0;
    int32_t sourceIndex = -1;
    SoundAsset* sound = nullptr;
    OggMemorySource memory;
    int state = kOggIdle;
    bool ownsBuffers = false;
    int32_t seekMilliseconds = 0;
    int32_t workerMask = 1;
    float previousGain = 1.0f;
    int64_t syncLength = INT64_MAX;
    // The decoder library's room while the stream is open.
    MemoryOutsideRoom room;

    // Shared with the main thread under the owner's lock.
    bool active = false;
    uint8_t command = 0;
    SoundAsset* pendingSound = nullptr;
    int32_t listenerMask = 1;
    float seekSeconds = 0.0f;
    // Written by the worker, read by the track position.
    std::atomic<int32_t> buffersConsumed{0};

    // Makes the channel's two AL buffers and its block; false when the block
    // cannot be had.
    bool Create(uint32_t sourceName, int32_t index);
    // Closes the stream and frees the buffers and the block.
    void Destroy();
    // Opens the current sound's stream with the room for its first decode;
    // why not (a message in messages) when it cannot be opened.
    OggOpenFailure OpenStream(OggMessages* messages, Mutex* lock);
    void CloseStream();
    // Decodes up to one half into the current half (wrapping to the start
    // when looping; decoded points at it) and flips the half; the bytes
    // decoded, 0 at the end of the stream or on an error. From the first
    // decode on the stream holds the room of one being played.
    int32_t DecodeHalf(bool loop, OggMessages* messages, Mutex* lock, const uint8_t** decoded);
    uint8_t* Half(int half) { return block + half * COggAudio::kBlockHalf; }
};

// Whether one of the channels, while active, plays or is about to play the
// sound; takes the owner's lock.
bool Ogg_ChannelsPlay(const SOggChannel* channels, int32_t count, Mutex* lock, const SoundAsset* sound);

// A worker's snapshot of its channels, taken once a pass under the owner's
// lock (which the caller holds): each command moves into the snapshot, the
// pending sound becomes the current one, the seek and the listener mask are
// taken over.
void Ogg_TakeCommands(SOggChannel* channels, int32_t count, uint8_t* snapshot);

// What a worker (a decoder thread or a sync group) owns besides its own
// state: its channels, their command snapshot, its messages, its lock and
// its thread.
struct OggWorker
{
    OggMessages messages;
    SOggChannel* channels = nullptr;
    uint8_t* snapshot = nullptr;
    Mutex* lock = nullptr;
    Thread* thread = nullptr;

    // Frees the channels (their streams, AL buffers and blocks), the
    // snapshot, the lock and the thread object.
    void FreeParts(int32_t channelCount);
};

// Posts a play on a channel; the caller holds the owner's lock.
void Ogg_PostPlay(SOggChannel* channel, SoundAsset* sound, bool loop, int32_t listenerMask,
                  float startSeconds);

// Opens a sound's stream on a decoder: from its file (path given) or from
// its compressed bytes through memory, with room asked for in room first
// (kOggOpenRoom, which it still holds after). kNone when it is open; the
// vorbisfile result in *result.
OggOpenFailure Ogg_Open(OggVorbis_File* decoder, const SoundAsset* sound, const char* path,
                        OggMemorySource* memory, MemoryOutsideRoom* room, int* result);

// The vorbisfile callbacks over an OggMemorySource.
extern const ov_callbacks kOggMemoryCallbacks;

// The name a message gives a sound.
const char* Ogg_SoundName(const SoundAsset* sound);

// Stops a source and takes every buffer off its queue.
void Ogg_UnqueueAll(uint32_t source);

// Sleeps what is left of a 16 ms pass that began at startMicroseconds.
void Ogg_SleepRestOfPass(int64_t startMicroseconds);
