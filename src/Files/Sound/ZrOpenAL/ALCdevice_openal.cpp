// The devices over the system OpenAL library: playback of the mixed stream
// through one system source with four queued buffers, and capture into a
// ring buffer.
#include "Files/Sound/ZrOpenAL/ALCdevice.h"

#include "Files/Sound/ZrOpenAL/ALu.h"
#include "Files/Sound/ZrOpenAL/SystemAL.h"
#include "Files/Sound/ZrOpenAL/ZrOpenAL_Objects.h"
#include "Files/Support/Support_Console.h"
#include "Platform/Platform_RingBuffer.h"

#include <cstring>

namespace
{

constexpr int kSystemBuffers = ALCdevice_openal::kSystemBuffers;
constexpr int32_t kBlockFrames = ALCdevice_openal::kBlockFrames;
// 800 frames of two 16-bit channels are 3200 bytes, a sixtieth of a second at 48000 Hz.
constexpr int32_t kBlockBytes = kBlockFrames * 2 * 2;
constexpr int32_t kCaptureFrequency = 16000;
constexpr int32_t kCaptureChunk = 1024;

// Asking also clears the system library's error, so the answer covers what happened since the last
// query and a second call in a row would not repeat it.
bool SystemErrorPending()
{
    return g_SystemAL.alGetError() != AL_NO_ERROR;
}

} // namespace

// ---- ALCdevice_openal -----------------------------------------------------------

ALCdevice_openal::ALCdevice_openal()
{
    m_libraryLoaded = SystemAL_Acquire();
    if (!m_libraryLoaded)
        return;
    // The thread object exists from here on but runs only once StartPlayback succeeds.
    m_termMutex = new Mutex("TermMutex");
    m_thread = new Thread;
}

ALCdevice_openal::~ALCdevice_openal()
{
    if (m_thread != nullptr)
    {
        // The worker calls through g_SystemAL and reads this object, so it has to end before the
        // library is released and the members go.
        RequestStop();
        m_thread->Join();
    }
    if (m_libraryLoaded)
        SystemAL_Release();
}

// The name is ignored and the system's default device is opened. A failing step undoes the ones
// before it and leaves both pointers null, which StartPlayback and ClosePlayback take as not open.
bool ALCdevice_openal::OpenPlayback(const char*)
{
    if (!m_libraryLoaded)
        return false;
    m_systemDevice = g_SystemAL.alcOpenDevice(nullptr);
    g_pMainLog->Output("g_device is %p\n", m_systemDevice);
    if (m_systemDevice == nullptr)
        return false;
    m_systemContext = g_SystemAL.alcCreateContext(m_systemDevice, nullptr);
    g_pMainLog->Output("g_context is %p\n", m_systemContext);
    if (m_systemContext == nullptr)
    {
        g_SystemAL.alcCloseDevice(m_systemDevice);
        m_systemDevice = nullptr;
        return false;
    }
    if (g_SystemAL.alcMakeContextCurrent(m_systemContext))
    {
        g_pMainLog->Output("g_context is set as current\n");
        return true;
    }
    g_SystemAL.alcDestroyContext(m_systemContext);
    g_SystemAL.alcCloseDevice(m_systemDevice);
    m_systemContext = nullptr;
    m_systemDevice = nullptr;
    return false;
}

// StopPlayback has to come first, since the worker and the system source live in this context. The
// context is made non-current before it is destroyed, and closed after that is the device it
// belongs to.
void ALCdevice_openal::ClosePlayback()
{
    if (!m_libraryLoaded)
        return;
    g_SystemAL.alcMakeContextCurrent(nullptr);
    if (m_systemContext != nullptr)
        g_SystemAL.alcDestroyContext(m_systemContext);
    if (m_systemDevice != nullptr)
        g_SystemAL.alcCloseDevice(m_systemDevice);
    m_systemContext = nullptr;
    m_systemDevice = nullptr;
}

bool ALCdevice_openal::StartPlayback()
{
    if (!m_libraryLoaded || m_systemContext == nullptr)
        return false;
    // Drops an older error, so that the check below speaks for these two calls alone.
    g_SystemAL.alGetError();
    g_SystemAL.alGenBuffers(kSystemBuffers, m_systemBuffers);
    g_SystemAL.alGenSources(1, &m_systemSource);
    if (SystemErrorPending())
    {
        g_pMainLog->Output("Error generating sources + buffers\n");
        return false;
    }
    // Set as soon as the source and buffers exist, not when they play, so StopPlayback deletes
    // them even if a later step here fails.
    m_started = true;
    // Four silent blocks fill the queue first: 3200 frames, about 67 ms, which is also roughly how
    // far the output trails the mix.
    std::memset(m_blocks, 0, sizeof m_blocks);
    for (int i = 0; i < kSystemBuffers; ++i)
    {
        g_SystemAL.alBufferData(m_systemBuffers[i], AL_FORMAT_STEREO16, m_blocks[i], kBlockBytes, 48000);
        if (SystemErrorPending())
        {
            g_pMainLog->Output("Error buffering data\n");
            return false;
        }
    }
    g_SystemAL.alSourceQueueBuffers(m_systemSource, kSystemBuffers, m_systemBuffers);
    if (SystemErrorPending())
    {
        g_pMainLog->Output("Error queueing data\n");
        return false;
    }
    g_SystemAL.alSourcePlay(m_systemSource);
    if (SystemErrorPending())
    {
        g_pMainLog->Output("Error playing data\n");
        return false;
    }
    if (m_thread == nullptr)
        return false;
    // Started last, because the worker expects a source that already plays with its buffers
    // queued.
    return Thread::Start(m_thread, PlaybackLoop, this, "ALCdevice_openal Playback Thread", 0, kThreadStackSmall);
}

void ALCdevice_openal::StopPlayback()
{
    if (!m_libraryLoaded)
        return;
    if (m_started)
        g_SystemAL.alSourceStop(m_systemSource);
    if (m_thread != nullptr && m_thread->running.load())
    {
        RequestStop();
        // Up to three seconds for the thread to see its flag; it looks once
        // a millisecond.
        for (int waited = 0; waited < 3000 && m_thread->running.load(); ++waited)
            Thread::Sleep(1);
        m_thread->Join();
    }
    if (!m_started)
        return;
    m_started = false;
    g_SystemAL.alGetError();
    // The source goes before the buffers: OpenAL refuses to delete a buffer that is still queued
    // on a source.
    g_SystemAL.alDeleteSources(1, &m_systemSource);
    g_SystemAL.alDeleteBuffers(kSystemBuffers, m_systemBuffers);
    if (SystemErrorPending())
        g_pMainLog->Output("Error deleting sources + buffers\n");
}

bool ALCdevice_openal::RefillOldestBuffer()
{
    uint32_t buffer = 0;
    g_SystemAL.alSourceUnqueueBuffers(m_systemSource, 1, &buffer);
    // The mixer reads these fields: format decides how samples are written into the block,
    // frequency sets the resampling step. They must match the format and rate given to
    // alBufferData below.
    format = AL_FORMAT_STEREO16;
    frequency = 48000;
    listenerMask = 1;
    int slot = 0;
    // Finds the memory block paired with the buffer's name. The search stops at the last slot, so
    // an unmatched name uses slot 3 and never runs past the array.
    while (slot < kSystemBuffers - 1 && m_systemBuffers[slot] != buffer)
        ++slot;
    int16_t* block = m_blocks[slot];

    // Mixing, handing over and advancing are one hold of the context lock:
    // a source started meanwhile would otherwise be advanced by a block it
    // was not mixed into. The system library never calls back into ours.
    ALCcontext_struct* context = ZrAL_LockCurrentContext();
    if (context != nullptr)
        ALu_MixBlockLocked(context, this, block, kBlockFrames);
    else
        std::memset(block, 0, kBlockBytes);
    // Cleared so that failed reflects only the fill and the queueing.
    g_SystemAL.alGetError();
    g_SystemAL.alBufferData(buffer, AL_FORMAT_STEREO16, block, kBlockBytes, 48000);
    g_SystemAL.alSourceQueueBuffers(m_systemSource, 1, &buffer);
    const bool failed = SystemErrorPending();
    // Source positions move only once the block is queued; after a failure the next block is mixed
    // from the same positions.
    if (!failed)
        ALu_AdvanceSourcesLocked(context, this, kBlockFrames);
    ZrAL_UnlockContext(context);
    if (failed)
        g_pMainLog->Output("Error buffering data in mixing loop\n");
    else
        m_blocksHanded.fetch_add(1, std::memory_order_release);
    return !failed;
}

// True means a processed buffer was found, even if refilling it failed. A pass normally refills
// one buffer, and any others wait for the next pass.
bool ALCdevice_openal::PlaybackPass()
{
    int32_t processed = 0;
    g_SystemAL.alGetSourcei(m_systemSource, AL_BUFFERS_PROCESSED, &processed);
    if (processed < 1)
        return false;
    if (!RefillOldestBuffer())
        return true;
    int32_t state = 0;
    g_SystemAL.alGetSourcei(m_systemSource, AL_SOURCE_STATE, &state);
    if (state != AL_PLAYING)
    {
        // The source ran dry (the mix fell behind) and stopped before the
        // block just queued reached it, so every block ahead of that one has
        // been heard. Played again, a stopped source starts from the head of
        // its queue and would repeat them: they are refilled with what
        // follows first.
        int32_t queued = 0;
        g_SystemAL.alGetSourcei(m_systemSource, AL_BUFFERS_QUEUED, &queued);
        // Counting starts at 1 because one buffer was refilled above. With four queued, three more
        // refills leave the queue holding four new blocks in playing order.
        for (int32_t i = 1; i < queued; ++i)
            if (!RefillOldestBuffer())
                return true;
        g_SystemAL.alSourcePlay(m_systemSource);
    }
    return true;
}

void ALCdevice_openal::PlaybackLoop(Thread* self)
{
    auto* device = static_cast<ALCdevice_openal*>(self->argument);
    while (!device->StopRequested())
    {
        // One pass a millisecond is far more often than the 16.7 ms a block lasts, so the queue
        // can also catch up after a delay.
        Thread::Sleep(1);
        device->PlaybackPass();
    }
}

// ---- ALCdevice_capture_openal ------------------------------------------------------

ALCdevice_capture_openal::ALCdevice_capture_openal(const char* name)
{
    m_libraryLoaded = SystemAL_Acquire();
    if (!m_libraryLoaded)
        return;
    // The device is opened here, not in OpenCapture, so HasSystemDevice can answer right after
    // construction. Its 65536 samples hold about four seconds at 16000 Hz.
    m_systemDevice = g_SystemAL.alcCaptureOpenDevice(name, kCaptureFrequency, AL_FORMAT_MONO16, 65536);
    m_termMutex = new Mutex("TermMutex");
    m_thread = new Thread;
}

ALCdevice_capture_openal::~ALCdevice_capture_openal()
{
    if (m_opened)
    {
        StopCapture();
        Release();
    }
    if (m_systemDevice != nullptr)
        g_SystemAL.alcCaptureCloseDevice(m_systemDevice);
    if (m_libraryLoaded)
        SystemAL_Release();
}

// The requested frequency is ignored; size counts 16-bit samples, hence the doubling to bytes. A
// second open is refused, and so is one after CloseCapture, which gives up the system device.
bool ALCdevice_capture_openal::OpenCapture(int32_t, int32_t size)
{
    if (m_systemDevice == nullptr || m_opened || m_thread == nullptr)
        return false;
    m_ring = new RingBuffer;
    if (!m_ring->Init(size_t(size) * 2) ||
        !Thread::Start(m_thread, CaptureLoop, this, "ALCdevice_capture_openal openRecording", 0,
                       kThreadStackSmall))
    {
        m_ring->Free();
        delete m_ring;
        m_ring = nullptr;
        return false;
    }
    m_opened = true;
    return true;
}

// Call only while m_opened is set. The join comes before the ring is freed because CaptureLoop
// writes into it.
void ALCdevice_capture_openal::Release()
{
    RequestStop();
    m_thread->Join();
    m_ring->Free();
    delete m_ring;
    m_ring = nullptr;
    m_opened = false;
}

// Capture stops and the worker is joined before the device closes, as the worker polls that
// device. Clearing the pointer keeps the destructor from closing it again.
void ALCdevice_capture_openal::CloseCapture()
{
    if (!m_opened)
        return;
    StopCapture();
    Release();
    g_SystemAL.alcCaptureCloseDevice(m_systemDevice);
    m_systemDevice = nullptr;
}

void ALCdevice_capture_openal::StartCapture()
{
    if (m_systemDevice == nullptr)
        return;
    g_SystemAL.alcCaptureStart(m_systemDevice);
    // Set after the device has started, so the worker polls only a device that is recording.
    m_capturing.store(true);
}

void ALCdevice_capture_openal::StopCapture()
{
    if (m_systemDevice == nullptr)
        return;
    g_SystemAL.alcCaptureStop(m_systemDevice);
    m_capturing.store(false);
}

// Never waits for data. With 1000 samples asked for and 600 in the ring, 1200 bytes are read and
// the last 800 zeroed; without a ring the whole output is silence.
void ALCdevice_capture_openal::CaptureSamples(void* out, int32_t samples)
{
    if (out == nullptr || samples <= 0)
        return;
    const size_t want = size_t(samples) * 2;
    const size_t got = m_ring != nullptr ? size_t(m_ring->Read(out, want)) : 0;
    std::memset(static_cast<uint8_t*>(out) + got, 0, want - got);
}

int32_t ALCdevice_capture_openal::AvailableSamples()
{
    return m_ring != nullptr ? int32_t(m_ring->Available() / 2) : 0;
}

void ALCdevice_capture_openal::CaptureLoop(Thread* self)
{
    auto* device = static_cast<ALCdevice_capture_openal*>(self->argument);
    int16_t chunk[kCaptureChunk];
    while (!device->StopRequested())
    {
        if (device->m_capturing.load())
        {
            int32_t waiting = 0;
            g_SystemAL.alcGetIntegerv(device->m_systemDevice, ALC_CAPTURE_SAMPLES, 1, &waiting);
            // Only full chunks of 1024 samples, 64 ms of sound, are taken; fewer stay in the
            // system device for a later pass. One chunk per 10 ms pass far outruns the 160 samples
            // recorded in that time, so a backlog shrinks.
            if (waiting >= kCaptureChunk)
            {
                g_SystemAL.alcCaptureSamples(device->m_systemDevice, chunk, kCaptureChunk);
                device->m_ring->Write(chunk, sizeof chunk);
            }
        }
        Thread::Sleep(10);
    }
}
