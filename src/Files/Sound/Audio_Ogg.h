// The compressed-sound player: Ogg Vorbis sounds, from files in the bundle or
// from memory, decoded with Tremor on background threads and fed to
// ZrOpenAL sources two buffers at a time.
//
// - Four decoder threads ("OggThread"): source index n of the sound system
//   is served by thread n mod 4 as its channel n / 4. A channel decodes into
//   two 16384-byte halves of one block that its two AL buffers take turns
//   to point at.
// - Sync groups: several sounds decoded in step by the group's own thread
//   ("Ogg Sync Thread") and mixed, with a per-sound gain ramp, into one
//   16-bit stream on the group's own source.
// - Whole-sound decoding into one AL buffer (DecompressOgg), and reading a
//   sound's stream information.
//
// Every operation here runs on the main thread. The main thread and a
// worker share a channel's command, pending sound, seek, listener mask and
// active flag only under the owner's lock ("OggMutex" for a decoder
// thread); the owner's lock is always taken before the ZrOpenAL context
// lock, never while holding it.
#pragma once

#include "Platform/Platform_Array.h"

#include <cstdint>

struct SoundAsset;
struct SOggThread;
struct SOggChannel;
struct OggSyncThread;

// What the per-tick update needs of the sound system's voices (voice n owns
// source n) and of its sounds awaiting deletion.
struct OggVoiceAccess
{
    int32_t voiceCount = 0;
    // The voice is bound to a sound, and that sound is played by this
    // player (streamed from a file or compressed in memory).
    bool (*isActive)(int32_t voice) = nullptr;
    bool (*isDecoded)(int32_t voice) = nullptr;
    // Audio_ReleaseVoice.
    void (*release)(int32_t voice) = nullptr;
    // Streams marked destroyed; an entry freed here (destroySound) is set
    // to null.
    SoundAsset** awaitingDeletion = nullptr;
    int32_t awaitingCount = 0;
    void (*destroySound)(SoundAsset* sound) = nullptr;
};

// How the debug overlays draw: the graphics overlay's outlined text, filled
// boxes, line height and text width. Colours are 0xAARRGGBB. The debug
// overlay draws Audio_DrawDebug while its debug-view flags hold 0x10 and
// COggAudio::DrawSyncDebug while they hold 0x20, on a canvas of its own
// functions (Audio_InstallOverlayViews).
struct AudioDebugCanvas;
// Puts both views into the graphics layer's debug overlay.
void Audio_InstallOverlayViews();

struct AudioDebugCanvas
{
    float lineHeight = 16.0f;
    float (*textWidth)(const char* text) = nullptr;
    void (*printOutlined)(float x, float y, const char* text, uint32_t colour, uint32_t outline) = nullptr;
    void (*fillRect)(float x, float y, float w, float h, uint32_t colour) = nullptr;
};

// What the track position needs of the channel that plays a source.
struct OggChannelState
{
    uint32_t source = 0;
    // 16384-byte buffers played since the stream started.
    int32_t buffersConsumed = 0;
    // Where the stream was started or last sought to, in seconds.
    float startSeconds = 0.0f;
};

class COggAudio
{
public:
    static constexpr int32_t kBlockHalf = 16384;

    COggAudio();
    ~COggAudio();
    COggAudio(const COggAudio&) = delete;
    COggAudio& operator=(const COggAudio&) = delete;

    // Called when the sound system makes its sources: threadCount decoder
    // contexts over the first channelCount rounded down to a multiple of
    // threadCount of them (their names are copied). The threads start on
    // first use.
    void Init(int32_t threadCount, int32_t channelCount, const uint32_t* sourceNames);
    // Stops and joins every decoder thread (their channels' streams closed,
    // AL buffers deleted) and destroys every sync group.
    void Shutdown();
    // The decoder threads only (the sources change); sync groups, which
    // have sources of their own, go on.
    void ShutdownDecoders();

    // Plays a sound on a decoder channel (syncGroup -1: the result is the
    // channel number, -1 for a file sound whose path is not known, a
    // source that no channel serves or a decoder thread that cannot be
    // started) or adds it to a sync group (the result
    // is its channel in the group; 0 for a group that does not exist).
    int32_t PlaySound(int32_t sourceIndex, SoundAsset* sound, bool loop, int32_t listenerMask,
                      int32_t syncGroup, float startSeconds);
    void Stop(int32_t sourceIndex);
    void Pause(int32_t sourceIndex);
    // listenerMask: the voice's, given to the source when it plays again.
    void Resume(int32_t sourceIndex, int32_t listenerMask);
    void Seek(int32_t sourceIndex, float seconds);
    // The channel of a source index (syncGroup -1; none while its thread has
    // not started) or of a group's channel whose source index is number.
    bool FindChannel(int32_t number, int32_t syncGroup, OggChannelState* out);
    // Finds a file sound's path in the bundle when it has none, then reads
    // its length, rate, channels and total samples.
    void ReadSoundInfo(SoundAsset* sound);
    // Once per audio tick: logs the workers' messages, releases the voices
    // whose channel has ended, frees destroyed streams that nothing plays,
    // and destroys the sync groups that finished.
    void Update(const OggVoiceAccess& voices);

    // Sync groups.
    int32_t CreateSyncGroup(bool loop);
    void DestroySyncGroup(int32_t group);
    // False when the group does not exist or has no sound.
    bool PlaySyncGroup(int32_t group);
    void StopSyncGroup(int32_t group);
    void PauseSyncGroup(int32_t group);
    void ResumeSyncGroup(int32_t group);
    // True from a play until the group is stopped (also after its sounds
    // have ended).
    bool IsSyncGroupPlaying(int32_t group);
    // Seconds played; -1 for a group that does not exist.
    float GetSyncGroupPosition(int32_t group);
    int32_t SyncGroupsInUse() const;
    void SetSyncDebug(int32_t group) { m_debugSyncGroup = group; }
    void DrawSyncDebug(const AudioDebugCanvas& canvas);

    // The worker of a source index is running (tests and the debug view).
    bool DecoderStarted(int32_t sourceIndex) const;

private:
    SOggThread* Context(int32_t sourceIndex) const;
    bool StartContext(SOggThread* context);
    // The channel of a source index with its decoder thread started; null
    // when no channel serves the index or its thread cannot start.
    SOggChannel* StartedChannel(int32_t sourceIndex, SOggThread** context);
    // Pauses or resumes by the source's state, or marks a play that has not
    // started yet.
    void SetPaused(int32_t sourceIndex, bool paused, int32_t listenerMask);
    OggSyncThread* Group(int32_t group) const;
    bool IsSoundPlayed(const SoundAsset* sound);

    SOggThread** m_contexts = nullptr;
    int32_t m_threadCount = 0;
    int32_t m_usableSources = 0;
    int32_t m_sourceCount = 0;
    uint32_t* m_sourceNames = nullptr;
    TArray<OggSyncThread*> m_groups; // null for a free slot
    int32_t m_debugSyncGroup = -1;
};

// The one player of the process.
extern COggAudio g_OggAudio;

// Decodes a sound's compressed bytes whole into a new AL buffer (16-bit,
// mono or stereo); 0 when the sound has no bytes or they cannot be decoded.
// The samples are a MemAlloc block: the caller hands it to the buffer with
// alBufferOwnsData.
uint32_t DecompressOgg(SoundAsset* sound);
// Reads a sound's stream information into the record: length in seconds (0
// for a stream that cannot be measured), sample rate, channels and total
// samples. False when the stream cannot be opened.
bool Ogg_ReadStreamInfo(SoundAsset* sound);

// The AL debug view: every source of the context that plays, is paused or
// stopped, with its buffers. voiceActive tells whether the sound system's
// voice n is bound.
void Audio_DrawDebug(const AudioDebugCanvas& canvas, bool (*voiceActive)(int32_t voice));
