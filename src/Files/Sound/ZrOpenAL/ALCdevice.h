// ZrOpenAL devices: the owner of the thread that runs the mixer, and of
// where its output goes. Three classes derive from the base record:
// - ALCdevice_openal hands the mixed 48 kHz stereo stream to the system
//   OpenAL library (SystemAL.h), four 800-frame blocks queued at a time;
// - ALCdevice_null mixes on a clock-paced thread and drops the result, so
//   sources advance in real time with no sound card;
// - ALCdevice_capture_openal records 16 kHz mono from the system library's
//   capture device into a ring buffer.
// alcOpenDevice (ZrOpenAL_ALC.cpp) opens the openal device and falls back to
// the null device when it cannot be set up.
#pragma once

#include "Files/Sound/ZrOpenAL/ZrOpenAL.h"
#include "Platform/Platform_Thread.h"

#include <atomic>
#include <cstdint>

struct RingBuffer;

constexpr int kALuPanningRows = 512;
constexpr int kALuLogicalChannels = 9;

struct ALCdevice_struct
{
    ALCdevice_struct();
    virtual ~ALCdevice_struct();
    ALCdevice_struct(const ALCdevice_struct&) = delete;
    ALCdevice_struct& operator=(const ALCdevice_struct&) = delete;

    // Playback. Open and start answer whether the device can play (an
    // output device that cannot is replaced by the null device).
    virtual bool OpenPlayback(const char* name) { return true; }
    virtual void ClosePlayback() {}
    virtual void ResetPlayback() {}
    virtual bool StartPlayback() { return true; }
    virtual void StopPlayback() {}
    // Capture.
    virtual bool OpenCapture(int32_t frequency, int32_t size) { return false; }
    virtual void CloseCapture() {}
    virtual void StartCapture() {}
    virtual void StopCapture() {}
    virtual void CaptureSamples(void* out, int32_t samples) {}
    virtual int32_t AvailableSamples() { return 0; }

    // Read by alcGetError; nothing sets it.
    int32_t error = 0;
    ALenum format = AL_FORMAT_STEREO16;
    int32_t frequency = 48000;
    // Frames per block of the null device.
    int32_t updateSize = 1600;
    // The mixer plays sources that share a bit with it.
    int32_t listenerMask = 1;
    int32_t outputChannels = 2;
    // Output channel index -> logical channel (0 front left, 1 front right,
    // 2 front centre, 3 low frequency, 4 back left, 5 back right, 6 back
    // centre, 7 side left, 8 side right).
    int32_t speakerMap[kALuLogicalChannels] = {};
    // Row = direction around the listener (0 ahead, 128 right, 256 behind,
    // 384 left), column = logical channel.
    float panning[kALuPanningRows][kALuLogicalChannels] = {};

protected:
    // Asks the device's thread to end: the stop flag, written under the
    // thread's "TermMutex" lock.
    void RequestStop();
    bool StopRequested() const;

    // The device's worker thread and the lock of its stop flag; null while
    // the device has none.
    Thread* m_thread = nullptr;
    Mutex* m_termMutex = nullptr;
};

// Sends the mix to the system OpenAL library.
struct ALCdevice_openal final : ALCdevice_struct
{
    static constexpr int kSystemBuffers = 4;
    static constexpr int32_t kBlockFrames = 800;

    // Loads the system library (logging the entry points); without it the
    // device has no thread object and cannot start.
    ALCdevice_openal();
    ~ALCdevice_openal() override;

    bool OpenPlayback(const char* name) override;
    void ClosePlayback() override;
    bool StartPlayback() override;
    void StopPlayback() override;

    // The mixed blocks handed to the system library after the first four:
    // each one replaced a block the library had played.
    int64_t BlocksHanded() const { return m_blocksHanded.load(std::memory_order_acquire); }

private:
    static void PlaybackLoop(Thread* self);
    // Refills one processed system buffer: false when none was processed.
    bool PlaybackPass();
    // Unqueues the buffer at the head of the queue, fills it with the next
    // block of the mix and queues it at the end: false when the system
    // library refused.
    bool RefillOldestBuffer();

    bool m_libraryLoaded = false;
    bool m_started = false;
    // The system device, context, source and buffers.
    void* m_systemDevice = nullptr;
    void* m_systemContext = nullptr;
    uint32_t m_systemSource = 0;
    uint32_t m_systemBuffers[kSystemBuffers] = {};
    // The blocks handed to the system library (which copies them).
    int16_t m_blocks[kSystemBuffers][kBlockFrames * 2] = {};
    std::atomic<int64_t> m_blocksHanded{0};
};

// Mixes on a clock-paced thread and drops the samples.
struct ALCdevice_null final : ALCdevice_struct
{
    ~ALCdevice_null() override;
    bool StartPlayback() override;
    void StopPlayback() override;

    static void MixLoop(Thread* self);
};

// Records from a system capture device, opened with the given name at
// 16000 Hz mono 16-bit (65536 samples) whatever the caller asks for.
struct ALCdevice_capture_openal final : ALCdevice_struct
{
    explicit ALCdevice_capture_openal(const char* name);
    ~ALCdevice_capture_openal() override;

    // False when the system library or its capture device is missing.
    bool HasSystemDevice() const { return m_systemDevice != nullptr; }

    bool OpenCapture(int32_t frequency, int32_t size) override;
    void CloseCapture() override;
    void StartCapture() override;
    void StopCapture() override;
    // Reads what is there of the samples asked for; the rest of out is
    // silence.
    void CaptureSamples(void* out, int32_t samples) override;
    int32_t AvailableSamples() override;

private:
    static void CaptureLoop(Thread* self);
    // Stops and joins the capture thread and frees the ring buffer.
    void Release();

    RingBuffer* m_ring = nullptr;
    void* m_systemDevice = nullptr;
    bool m_libraryLoaded = false;
    // Written by the main thread, read by the capture thread.
    std::atomic<bool> m_capturing{false};
    bool m_opened = false;
};
