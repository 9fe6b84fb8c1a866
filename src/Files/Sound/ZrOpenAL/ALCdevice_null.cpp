// The device base record and the silent device, whose thread mixes by the
// clock and drops the samples.
#include "Files/Sound/ZrOpenAL/ALCdevice.h"

#include "Files/Sound/ZrOpenAL/ALu.h"
#include "Platform/Clock/Clock.h"
#include "Platform/MemoryManager.h"

ALCdevice_struct::ALCdevice_struct()
{
    speakerMap[0] = 0;
    speakerMap[1] = 1;
}

// Neither this destructor nor RequestStop joins, so a derived class must have joined a running
// worker before its own destructor ends. Both pointers may be null here.
ALCdevice_struct::~ALCdevice_struct()
{
    delete m_thread;
    delete m_termMutex;
}

// Raises the flag and returns at once; a caller that needs the worker gone must join it
// afterwards.
void ALCdevice_struct::RequestStop()
{
    if (m_thread == nullptr)
        return;
    m_termMutex->Lock();
    m_thread->stopRequested.store(true);
    m_termMutex->Unlock();
}

bool ALCdevice_struct::StopRequested() const
{
    return m_thread->stopRequested.load();
}

// ---- ALCdevice_null -----------------------------------------------------------

ALCdevice_null::~ALCdevice_null()
{
    RequestStop();
    if (m_thread != nullptr)
        m_thread->Join();
}

bool ALCdevice_null::StartPlayback()
{
    if (m_thread != nullptr)
        return true;
    m_termMutex = new Mutex("TermMutex");
    m_thread = new Thread;
    if (!Thread::Start(m_thread, MixLoop, this, "ALCdevice_null thread", 0, kThreadStackSmall))
    {
        delete m_thread;
        delete m_termMutex;
        m_thread = nullptr;
        m_termMutex = nullptr;
        return false;
    }
    return true;
}

// The thread object stays, and its join is left to the destructor.
void ALCdevice_null::StopPlayback()
{
    RequestStop();
}

void ALCdevice_null::MixLoop(Thread* self)
{
    auto* device = static_cast<ALCdevice_null*>(self->argument);
    int32_t channels = 0, bytes = 0;
    AL_FormatLayout(device->format, &channels, &bytes);
    const int32_t update = device->updateSize;
    void* block = MemAlloc(size_t(bytes) * size_t(device->outputChannels) * size_t(update));
    if (block == nullptr)
        return;
    int64_t start = Timing_Time();
    while (!device->StopRequested())
    {
        // Microseconds since start turned into frames: at 48000 Hz a block of 1600 falls due after
        // 33334 microseconds.
        int64_t available = (Timing_Time() - start) * device->frequency / 1000000;
        if (available < update)
        {
            Thread::Sleep(1);
            continue;
        }
        // A late wake is made up in whole blocks: 5000 frames due give three blocks of 1600.
        // Because start moves on by the blocks' length and is not set to the current time, the
        // other 200 count towards the next one.
        while (available >= update)
        {
            ALu_MixAndAdvance(device, block, update);
            available -= update;
            start += int64_t(update) * 1000000 / device->frequency;
        }
    }
    MemFree(block);
}
