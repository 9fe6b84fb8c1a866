// The AL entry points: sources, buffers, the listener and errors, each on the
// current context under its lock.
#include "Files/Sound/ZrOpenAL/ZrOpenAL.h"

#include "Files/Sound/ZrOpenAL/ZrOpenAL_Objects.h"
#include "Platform/MemoryManager.h"

#include <atomic>
#include <cmath>
#include <cstring>

namespace
{

// The current context, and the lock that holds the pointer still while a
// caller takes the context's own lock (so alcDestroyContext cannot free a
// context between the two). Never taken while a context lock is held.
Mutex g_CurrentContextLock{"ALC current"};
// Read and written only under g_CurrentContextLock. A caller that goes on to use the context must
// take the context's own lock before letting go of this one, as ZrAL_LockCurrentContext does.
ALCcontext_struct* g_CurrentContext = nullptr;

// Per thread: one thread's error is never read (and cleared) by another,
// and a mask set before alSourcePlay is the one that play uses.
thread_local ALenum t_LastError = AL_NO_ERROR;
// Stays set after a play: later plays on the same thread use it too, until alSetNextSourceMask
// changes it. A thread that has set no mask plays with 1.
thread_local int32_t t_NextListenerMask = 1;

// Atomic because the thread that sets the clock and the threads that read it need not share a
// lock.
std::atomic<int64_t> g_AudioClock{0};

// Shared by all buffers without a label of their own. Code tells it apart by its address, not its
// text, because static storage must not reach MemFree; a caller's label that also reads "test" is
// a separate copy and is freed normally.
const char kDefaultBufferLabel[] = "test";

bool IsFinite(float v)
{
    return std::isfinite(v);
}

// Takes a source out of the context's active list. The caller holds the context's lock and has
// found the source in that list; a source on the free list has no valid neighbours here and would
// wreck the head and tail pointers.
void Unlink(ALCcontext_struct* context, ALsource_struct* source)
{
    if (source->previous != nullptr)
        source->previous->next = source->next;
    else
        context->sourcesHead = source->next;
    if (source->next != nullptr)
        source->next->previous = source->previous;
    else
        context->sourcesTail = source->previous;
    // The free list reuses the next link, so no link into the active list may survive here.
    source->next = source->previous = nullptr;
}

// Adds at the tail, so the active list keeps the order in which alGenSources handed the sources
// out. Whatever links the source had are overwritten, so it must be in no list.
void AppendSource(ALCcontext_struct* context, ALsource_struct* source)
{
    source->next = nullptr;
    source->previous = context->sourcesTail;
    if (context->sourcesTail != nullptr)
        context->sourcesTail->next = source;
    else
        context->sourcesHead = source;
    context->sourcesTail = source;
}

// Lets go of every buffer of a source: its queue is emptied (the buffers'
// queue links cleared) and it has no current buffer.
void DetachBuffers(ALsource_struct* source)
{
    ALbuffer_struct* b = source->queueHead;
    while (b != nullptr)
    {
        // Read before the links are cleared, or the walk would end after the first buffer.
        ALbuffer_struct* next = b->queueNext;
        b->queueNext = b->queuePrevious = nullptr;
        b->queueSource = nullptr;
        b = next;
    }
    source->queueHead = source->queueTail = nullptr;
    source->buffersQueued = 0;
    source->buffersProcessed = 0;
    // Reset separately from the queue, since a buffer set through AL_BUFFER is current without
    // being queued.
    source->currentBuffer = nullptr;
    source->positionInBuffer = 0;
    source->fraction = 0;
}

// A buffer is held in two ways: by a queue, which its queueSource link shows at once, or as a
// source's current buffer, which takes a walk over the active sources. Sources on the free list
// need no look, because DetachBuffers emptied them on deletion.
bool BufferInUse(const ALCcontext_struct* context, const ALbuffer_struct* buffer)
{
    if (buffer->queueSource != nullptr)
        return true;
    for (const ALsource_struct* s = context->sourcesHead; s != nullptr; s = s->next)
        if (s->currentBuffer == buffer)
            return true;
    return false;
}

// Frees the record with its label and any sample memory it owns, but leaves the context's list
// alone. The caller unlinks the buffer first, or drops the whole list as ZrAL_FreeContextRecords
// does.
void FreeBufferRecord(ALbuffer_struct* buffer)
{
    if ((buffer->flags & kALBufferOwnsData) != 0)
        MemFree(const_cast<uint8_t*>(buffer->data));
    if (buffer->label != kDefaultBufferLabel)
        MemFree(const_cast<char*>(buffer->label));
    delete buffer;
}

// Whether a call records AL_INVALID_NAME for a name that names nothing (the
// playback calls and the getters) or lets it pass (the setters).
enum class Unknown
{
    Ignore,
    Report
};

// The current context locked for the scope, and one of its sources or
// buffers by name (null when there is no context or no such record).
template <typename Record, Record* (*Find)(ALCcontext_struct*, ALuint)> class Locked
{
public:
    // Without a current context the object stays empty and no error is recorded, even with
    // Unknown::Report. Callers therefore test the object before they use the arrow operator, which
    // does not check for null.
    Locked(ALuint name, Unknown unknown)
    {
        if (m_lock.Context() == nullptr)
            return;
        m_record = Find(m_lock.Context(), name);
        if (m_record == nullptr && unknown == Unknown::Report)
            ZrAL_SetError(AL_INVALID_NAME);
    }
    ALCcontext_struct* Context() const { return m_lock.Context(); }
    Record* operator->() const { return m_record; }
    Record* Get() const { return m_record; }
    explicit operator bool() const { return m_record != nullptr; }

private:
    // Held as a member so that the lock lasts exactly as long as the object, and the record cannot
    // be deleted by another AL call meanwhile. A record pointer must not be kept beyond that
    // scope.
    ZrALContextLock m_lock;
    Record* m_record = nullptr;
};
using LockedSource = Locked<ALsource_struct, ZrAL_FindSource>;
using LockedBuffer = Locked<ALbuffer_struct, ZrAL_FindBuffer>;

// Offsets are reported only while the source plays or is paused.
bool ReportsOffsets(const ALsource_struct* source)
{
    return source->state == AL_PLAYING || source->state == AL_PAUSED;
}

// Converts frames to seconds at the current buffer's own rate: frame 22050 of a 44100 Hz buffer
// gives 0.5. The position counts within that one buffer, so buffers of the queue already played do
// not add to it.
double SecondsOffset(const ALsource_struct* source)
{
    if (!ReportsOffsets(source) || source->currentBuffer == nullptr)
        return 0.0;
    return double(source->positionInBuffer) / double(source->currentBuffer->frequency);
}

// The float properties that both getters report (the integer getter
// truncated); null for any other.
const float* FloatProperty(const ALsource_struct* source, ALenum param)
{
    // Properties left out here are handled by each getter's own switch. Pitch and the gains are
    // absent on purpose of that split: alGetSourcef reports them, while alGetSourcei answers
    // AL_INVALID_ENUM.
    switch (param)
    {
    case AL_CONE_INNER_ANGLE:
        return &source->coneInnerAngle;
    case AL_CONE_OUTER_ANGLE:
        return &source->coneOuterAngle;
    case AL_REFERENCE_DISTANCE:
        return &source->referenceDistance;
    case AL_ROLLOFF_FACTOR:
        return &source->rolloffFactor;
    case AL_MAX_DISTANCE:
        return &source->maxDistance;
    case AL_DOPPLER_FACTOR:
        return &source->dopplerFactor;
    default:
        return nullptr;
    }
}

// A frame position from a float, clamped to what the position can hold.
uint32_t FramePosition(double value)
{
    // Converting a double that does not fit to uint32_t is undefined in C++, so large values and
    // infinity stop at the maximum. Negative values must be refused beforehand, as the range check
    // in alSourcef does.
    if (value >= 4294967295.0)
        return 0xFFFFFFFFu;
    return uint32_t(value);
}

// Also used by alSource3f for a source's position, velocity and direction, not just for the
// listener. It checks nothing; callers test for finite values first.
void SetListenerVector(float* target, ALfloat x, ALfloat y, ALfloat z)
{
    target[0] = x;
    target[1] = y;
    target[2] = z;
}

} // namespace

// ---- Shared helpers ---------------------------------------------------------

ALCcontext_struct* ZrAL_LockCurrentContext()
{
    // The two locks overlap: the context's lock is taken before this one is released, so the
    // context cannot be detached and freed in between. While this waits for a busy context, other
    // threads that need the current pointer wait here as well.
    g_CurrentContextLock.Lock();
    ALCcontext_struct* context = g_CurrentContext;
    if (context != nullptr)
        context->lock.Lock();
    g_CurrentContextLock.Unlock();
    return context;
}

// Accepts null, so the result of ZrAL_LockCurrentContext can be passed back unchecked when no
// context was current.
void ZrAL_UnlockContext(ALCcontext_struct* context)
{
    if (context != nullptr)
        context->lock.Unlock();
}

void ZrAL_SetError(ALenum error)
{
    // A newer error replaces one that has not been read yet, so a caller that wants to know which
    // call failed must read the error after each call.
    t_LastError = error;
}

// A linear search of the active list, with the context's lock held by the caller. A deleted source
// sits on the free list, so its name finds nothing until alGenSources hands it out again.
ALsource_struct* ZrAL_FindSource(ALCcontext_struct* context, ALuint name)
{
    if (name == 0)
        return nullptr;
    for (ALsource_struct* s = context->sourcesHead; s != nullptr; s = s->next)
        if (s->name == name)
            return s;
    return nullptr;
}

// Name 0 stands for no buffer, which lets alSourcei take AL_BUFFER with 0 as a request to clear
// the current one. The caller holds the context's lock.
ALbuffer_struct* ZrAL_FindBuffer(ALCcontext_struct* context, ALuint name)
{
    if (name == 0)
        return nullptr;
    for (ALbuffer_struct* b = context->buffersHead; b != nullptr; b = b->next)
        if (b->name == name)
            return b;
    return nullptr;
}

void ZrAL_SetAudioClock(int64_t microseconds)
{
    // Relaxed order is enough because the number stands alone: no other data is published with it.
    g_AudioClock.store(microseconds, std::memory_order_relaxed);
}

int64_t ZrAL_GetAudioClock()
{
    return g_AudioClock.load(std::memory_order_relaxed);
}

// Either output pointer may be null. For an unknown format the outputs are left untouched, so
// callers that ignore the result must set them beforehand.
bool AL_FormatLayout(ALenum format, int32_t* channels, int32_t* bytesPerSample)
{
    int32_t c = 0, b = 0;
    switch (format)
    {
    case AL_FORMAT_MONO8:
        c = 1, b = 1;
        break;
    case AL_FORMAT_MONO16:
        c = 1, b = 2;
        break;
    case AL_FORMAT_STEREO8:
        c = 2, b = 1;
        break;
    case AL_FORMAT_STEREO16:
        c = 2, b = 2;
        break;
    case AL_FORMAT_MONO_FLOAT32:
        c = 1, b = 4;
        break;
    case AL_FORMAT_STEREO_FLOAT32:
        c = 2, b = 4;
        break;
    case AL_FORMAT_MONO_DOUBLE_EXT:
        c = 1, b = 8;
        break;
    case AL_FORMAT_STEREO_DOUBLE_EXT:
        c = 2, b = 8;
        break;
    default:
        return false;
    }
    if (channels != nullptr)
        *channels = c;
    if (bytesPerSample != nullptr)
        *bytesPerSample = b;
    return true;
}

// ---- Context pointer (used by the ALC entry points) ---------------------------

void ZrAL_SetCurrentContext(ALCcontext_struct* context)
{
    g_CurrentContextLock.Lock();
    // Does not wait for the previous context: a call that already holds that context's lock
    // finishes on it, and later calls pick up the new pointer.
    g_CurrentContext = context;
    g_CurrentContextLock.Unlock();
}

ALCcontext_struct* ZrAL_GetCurrentContext()
{
    g_CurrentContextLock.Lock();
    ALCcontext_struct* context = g_CurrentContext;
    g_CurrentContextLock.Unlock();
    return context;
}

// Call ZrAL_DetachCurrentContext first. If the context were still current, another thread could
// lock it again right after the wait below and walk lists that are being freed.
void ZrAL_FreeContextRecords(ALCcontext_struct* context)
{
    // Callers hold no context lock: the current pointer has already let go of
    // the context, so taking its lock once waits out the last user.
    context->lock.Lock();
    context->lock.Unlock();
    for (ALsource_struct* s = context->sourcesHead; s != nullptr;)
    {
        ALsource_struct* next = s->next;
        delete s;
        s = next;
    }
    // Deleted sources live only on this list, linked by next alone, so the loop above does not
    // reach them.
    for (ALsource_struct* s = context->freeSources; s != nullptr;)
    {
        ALsource_struct* next = s->next;
        delete s;
        s = next;
    }
    for (ALbuffer_struct* b = context->buffersHead; b != nullptr;)
    {
        ALbuffer_struct* next = b->next;
        FreeBufferRecord(b);
        b = next;
    }
    // Leaves the context with empty lists instead of pointers to freed records.
    context->sourcesHead = context->sourcesTail = context->freeSources = nullptr;
    context->buffersHead = context->buffersTail = nullptr;
}

// Compares and clears in one locked step, so a different context that another thread has just made
// current is not cleared by mistake. Returns whether the given context was the current one.
bool ZrAL_DetachCurrentContext(ALCcontext_struct* context)
{
    g_CurrentContextLock.Lock();
    const bool wasCurrent = g_CurrentContext == context;
    if (wasCurrent)
        g_CurrentContext = nullptr;
    g_CurrentContextLock.Unlock();
    return wasCurrent;
}

// ---- Sources ----------------------------------------------------------------

void alGenSources(ALsizei n, ALuint* sources)
{
    // A count below 1, a null array or a missing context makes the call return with no error and
    // the array untouched, so callers cannot take the names as written in those cases.
    if (n <= 0 || sources == nullptr)
        return;
    ZrALContextLock lock;
    ALCcontext_struct* context = lock.Context();
    if (context == nullptr)
        return;
    for (ALsizei i = 0; i < n; ++i)
    {
        // The free list works last in, first out: after deleting sources 3 and 5 in that order,
        // the next two names handed out are 5 and then 3. A new record and a new name are made
        // only when the list is empty.
        ALsource_struct* source = context->freeSources;
        if (source != nullptr)
        {
            context->freeSources = source->next;
            source->next = nullptr;
        }
        else
        {
            source = new ALsource_struct;
            source->name = context->nextSourceName++;
        }
        AppendSource(context, source);
        sources[i] = source->name;
    }
}

void alDeleteSources(ALsizei n, const ALuint* sources)
{
    if (n <= 0 || sources == nullptr)
        return;
    ZrALContextLock lock;
    ALCcontext_struct* context = lock.Context();
    if (context == nullptr)
        return;
    for (ALsizei i = 0; i < n; ++i)
    {
        // Unknown names are skipped without an error. A name repeated in the array is skipped the
        // second time, because the first pass has already moved its source off the active list.
        ALsource_struct* source = ZrAL_FindSource(context, sources[i]);
        if (source == nullptr)
            continue;
        Unlink(context, source);
        // A deleted source is stopped and keeps no buffer, so its buffers can
        // be deleted; it comes back from alGenSources with its name and
        // properties.
        DetachBuffers(source);
        source->state = AL_STOPPED;
        // Pushed after Unlink and DetachBuffers, since the next link now belongs to the free list.
        // The record is not freed until the context's records are.
        source->next = context->freeSources;
        context->freeSources = source;
    }
}

void alSourcePlay(ALuint name)
{
    LockedSource source(name, Unknown::Report);
    if (!source)
        return;
    // Kept because the state is overwritten on the next line, and whether the source was paused
    // decides below if it resumes or starts over.
    const ALenum previous = source->state;
    source->state = AL_PLAYING;
    source->listenerMask = t_NextListenerMask;
    source->playTime = ZrAL_GetAudioClock();
    source->restart = true;
    source->framesMixed = 0;
    // A paused source goes on from where it was. Any other state, playing included, starts again
    // at frame 0 of the current buffer, so a second alSourcePlay on a playing source rewinds it.
    if (previous != AL_PAUSED)
    {
        source->positionInBuffer = 0;
        source->fraction = 0;
    }
}

void alSourcePause(ALuint name)
{
    // The lock object is declared in the if statement, so the context stays locked while the state
    // is written.
    if (LockedSource source(name, Unknown::Report); source)
        source->state = AL_PAUSED;
}

void alSourceStop(ALuint name)
{
    if (LockedSource source(name, Unknown::Report); source)
    {
        source->state = AL_STOPPED;
        // Marks the whole queue as played so that alSourceUnqueueBuffers can take all of it back:
        // with 4 buffers queued and 1 processed, 4 are processed after the stop.
        source->buffersProcessed = source->buffersQueued;
    }
}

void alSourceQueueBuffers(ALuint name, ALsizei n, const ALuint* buffers)
{
    if (n <= 0 || buffers == nullptr)
        return;
    LockedSource source(name, Unknown::Report);
    if (!source)
        return;
    // A buffer in some queue (this one included, or twice in the list) would
    // have its links overwritten: the whole call is refused.
    for (ALsizei i = 0; i < n; ++i)
    {
        // This first pass changes nothing, so a refusal leaves the source's queue as it was. Names
        // that find no buffer are passed over in both passes without an error.
        const ALbuffer_struct* b = ZrAL_FindBuffer(source.Context(), buffers[i]);
        if (b == nullptr)
            continue;
        bool repeated = false;
        // The second mention of a buffer in the same call must be caught by name: its queueSource
        // is still null here, because nothing is linked until the second pass.
        for (ALsizei j = 0; j < i; ++j)
            repeated = repeated || buffers[j] == buffers[i];
        if (b->queueSource != nullptr || repeated)
        {
            ZrAL_SetError(AL_INVALID_OPERATION);
            return;
        }
    }
    for (ALsizei i = 0; i < n; ++i)
    {
        ALbuffer_struct* b = ZrAL_FindBuffer(source.Context(), buffers[i]);
        if (b == nullptr)
            continue;
        b->queueSource = source.Get();
        b->queueNext = nullptr;
        b->queuePrevious = source->queueTail;
        if (source->queueTail != nullptr)
            source->queueTail->queueNext = b;
        else
            source->queueHead = b;
        source->queueTail = b;
        ++source->buffersQueued;
    }
    // A source with nothing current starts at the head of its queue; one that already has a
    // current buffer keeps its place while more is queued behind it.
    if (source->currentBuffer == nullptr)
        source->currentBuffer = source->queueHead;
}

void alSourceUnqueueBuffers(ALuint name, ALsizei n, ALuint* buffers)
{
    if (n <= 0)
        return;
    LockedSource source(name, Unknown::Report);
    if (!source)
        return;
    // All or nothing: with 3 buffers queued and 2 processed, asking for 3 removes none of them and
    // records the error. Callers ask for AL_BUFFERS_PROCESSED first.
    if (n > source->buffersProcessed || buffers == nullptr)
    {
        ZrAL_SetError(AL_INVALID_VALUE);
        return;
    }
    for (ALsizei i = 0; i < n; ++i)
    {
        ALbuffer_struct* b = source->queueHead;
        if (b == nullptr)
            break;
        // Names come back in the order they were queued, oldest first, since buffers are taken
        // from the head.
        buffers[i] = b->name;
        source->queueHead = b->queueNext;
        if (source->queueHead != nullptr)
            source->queueHead->queuePrevious = nullptr;
        else
            source->queueTail = nullptr;
        b->queueNext = b->queuePrevious = nullptr;
        // Clearing the owner is what lets the buffer be queued again or deleted; both calls look
        // at this link.
        b->queueSource = nullptr;
        --source->buffersQueued;
        --source->buffersProcessed;
        // The source must not keep pointing at a buffer it has given back, because the caller may
        // delete it next.
        if (source->currentBuffer == b)
            source->currentBuffer = nullptr;
    }
}

void alSourcef(ALuint name, ALenum param, ALfloat value)
{
    LockedSource source(name, Unknown::Ignore);
    if (!source)
        return;
    // Each row: the field and its accepted range.
    float* field = nullptr;
    // The default upper limit is the largest finite float, so rows that do not set high refuse
    // just negative and non-finite values.
    float low = 0.0f, high = 3.4028235e38f;
    switch (param)
    {
    case AL_PITCH:
        field = &source->pitch;
        break;
    case AL_GAIN:
        field = &source->gain;
        break;
    case AL_MIN_GAIN:
        field = &source->minGain, high = 1.0f;
        break;
    case AL_MAX_GAIN:
        field = &source->maxGain, high = 1.0f;
        break;
    case AL_CONE_OUTER_GAIN:
        field = &source->coneOuterGain, high = 1.0f;
        break;
    case AL_CONE_INNER_ANGLE:
        field = &source->coneInnerAngle, high = 360.0f;
        break;
    case AL_CONE_OUTER_ANGLE:
        field = &source->coneOuterAngle, high = 360.0f;
        break;
    case AL_REFERENCE_DISTANCE:
        field = &source->referenceDistance;
        break;
    case AL_ROLLOFF_FACTOR:
        field = &source->rolloffFactor;
        break;
    case AL_MAX_DISTANCE:
        field = &source->maxDistance;
        break;
    case AL_DOPPLER_FACTOR:
        field = &source->dopplerFactor, high = 1.0f;
        break;
    // The offsets have no float field, so field stays null for them. They share the range check,
    // and each must return in the second switch before its default case writes through field.
    case AL_SAMPLE_OFFSET:
    case AL_SEC_OFFSET:
    case AL_BYTE_OFFSET:
        break;
    default:
        ZrAL_SetError(AL_INVALID_ENUM);
        return;
    }
    // Not-a-number and infinities would reach the mixer's arithmetic.
    if (!IsFinite(value) || value < low || value > high)
    {
        ZrAL_SetError(AL_INVALID_VALUE);
        return;
    }
    // Reached only with a value in range. The default case relies on the first switch having set
    // field, so a new parameter needs either a field there or a case of its own here.
    switch (param)
    {
    case AL_PITCH:
        *field = value < 0.001f ? 0.001f : value;
        return;
    case AL_SAMPLE_OFFSET:
        source->positionInBuffer = FramePosition(value);
        return;
    case AL_SEC_OFFSET:
        // Seconds turn into frames by the buffer's frequency, so a current buffer is needed. At
        // 44100 Hz, 1.5 seconds becomes frame 66150.
        if (source->currentBuffer == nullptr)
        {
            ZrAL_SetError(AL_INVALID_OPERATION);
            return;
        }
        source->positionInBuffer = FramePosition(double(float(source->currentBuffer->frequency) * value));
        return;
    case AL_BYTE_OFFSET:
        return;
    default:
        *field = value;
        return;
    }
}

void alSourcei(ALuint name, ALenum param, ALint value)
{
    LockedSource source(name, Unknown::Ignore);
    if (!source)
        return;
    switch (param)
    {
    case AL_SOURCE_RELATIVE:
    case AL_LOOPING:
        // The unsigned cast refuses negative values with the same test: -1 becomes 4294967295,
        // which is above 1.
        if (uint32_t(value) > 1)
        {
            ZrAL_SetError(AL_INVALID_VALUE);
            return;
        }
        (param == AL_LOOPING ? source->looping : source->relative) = value == 1;
        return;
    case AL_BUFFER:
    {
        // A playing or paused source keeps its buffer; the caller must stop it before giving it
        // another.
        if (source->state != AL_INITIAL && source->state != AL_STOPPED)
        {
            ZrAL_SetError(AL_INVALID_VALUE);
            return;
        }
        // A name that finds no buffer takes the same path as 0 and clears the current buffer,
        // without an error.
        ALbuffer_struct* b = ZrAL_FindBuffer(source.Context(), ALuint(value));
        if (b != nullptr)
        {
            source->currentBuffer = b;
            source->positionInBuffer = b->loopStart;
        }
        else
        {
            source->currentBuffer = nullptr;
            source->buffersProcessed = 0;
            source->positionInBuffer = 0;
        }
        return;
    }
    case AL_DISTANCE_MODEL:
        source->distanceModel = value;
        return;
    case AL_NO_SPATIALISATION:
        source->noSpatialisation = value != 0;
        return;
    default:
        ZrAL_SetError(AL_INVALID_ENUM);
        return;
    }
}

void alSource3f(ALuint name, ALenum param, ALfloat x, ALfloat y, ALfloat z)
{
    LockedSource source(name, Unknown::Ignore);
    if (!source)
        return;
    float* target = nullptr;
    switch (param)
    {
    case AL_POSITION:
        target = source->position;
        break;
    case AL_VELOCITY:
        target = source->velocity;
        break;
    case AL_DIRECTION:
        target = source->direction;
        break;
    default:
        ZrAL_SetError(AL_INVALID_ENUM);
        return;
    }
    // All three are checked before the first is stored, so a refused call leaves the old vector
    // whole.
    if (!IsFinite(x) || !IsFinite(y) || !IsFinite(z))
    {
        ZrAL_SetError(AL_INVALID_VALUE);
        return;
    }
    SetListenerVector(target, x, y, z);
}

void alGetSourcei(ALuint name, ALenum param, ALint* value)
{
    if (value == nullptr)
    {
        ZrAL_SetError(AL_INVALID_VALUE);
        return;
    }
    const LockedSource source(name, Unknown::Report);
    if (!source)
        return;
    // Fractions are cut off toward zero: a cone angle of 359.9 reads as 359. alGetSourcef gives
    // the full value.
    if (const float* property = FloatProperty(source.Get(), param))
    {
        // The largest float (the default maximum distance) does not fit:
        // it saturates.
        *value = *property >= 2147483647.0f ? 2147483647 : ALint(*property);
        return;
    }
    switch (param)
    {
    case AL_SOURCE_RELATIVE:
        *value = source->relative ? 1 : 0;
        return;
    case AL_LOOPING:
        *value = source->looping ? 1 : 0;
        return;
    case AL_BUFFER:
        *value = source->currentBuffer != nullptr ? ALint(source->currentBuffer->name) : 0;
        return;
    case AL_SOURCE_STATE:
        *value = source->state;
        return;
    case AL_BUFFERS_QUEUED:
        *value = source->buffersQueued;
        return;
    case AL_BUFFERS_PROCESSED:
        *value = source->buffersProcessed;
        return;
    case AL_SOURCE_TYPE:
        *value = source->sourceType;
        return;
    case AL_DISTANCE_MODEL:
        *value = source->distanceModel;
        return;
    case AL_SEC_OFFSET:
        *value = ALint(float(SecondsOffset(source.Get())));
        return;
    case AL_SAMPLE_OFFSET:
        *value = ReportsOffsets(source.Get()) ? ALint(source->positionInBuffer) : 0;
        return;
    case AL_BYTE_OFFSET:
        *value = 0;
        return;
    default:
        ZrAL_SetError(AL_INVALID_ENUM);
        return;
    }
}

void alGetSourcef(ALuint name, ALenum param, ALfloat* value)
{
    if (value == nullptr)
    {
        ZrAL_SetError(AL_INVALID_VALUE);
        return;
    }
    const LockedSource source(name, Unknown::Report);
    if (!source)
        return;
    // Shares its table with alGetSourcei, so a property added to FloatProperty is reported by both
    // getters.
    if (const float* property = FloatProperty(source.Get(), param))
    {
        *value = *property;
        return;
    }
    switch (param)
    {
    case AL_PITCH:
        *value = source->pitch;
        return;
    case AL_MIN_GAIN:
        *value = source->minGain;
        return;
    case AL_MAX_GAIN:
        *value = source->maxGain;
        return;
    case AL_CONE_OUTER_GAIN:
        *value = source->coneOuterGain;
        return;
    // Reports mixedGain, which is a different field from the gain that alSourcef stores, so a
    // caller cannot count on reading back the value it set.
    case AL_GAIN:
        *value = source->mixedGain;
        return;
    case AL_SEC_OFFSET:
        *value = float(SecondsOffset(source.Get()));
        return;
    case AL_SAMPLE_OFFSET:
        *value = ReportsOffsets(source.Get()) ? float(source->positionInBuffer) : 0.0f;
        return;
    case AL_BYTE_OFFSET:
        *value = 0.0f;
        return;
    default:
        ZrAL_SetError(AL_INVALID_ENUM);
        return;
    }
}

// ---- Buffers ----------------------------------------------------------------

void alGenBuffers(ALsizei n, ALuint* buffers)
{
    if (n <= 0 || buffers == nullptr)
        return;
    ZrALContextLock lock;
    ALCcontext_struct* context = lock.Context();
    if (context == nullptr)
        return;
    for (ALsizei i = 0; i < n; ++i)
    {
        auto* b = new ALbuffer_struct;
        // Buffer names come from a counter and are not recycled as source names are, so a stale
        // name does not soon refer to a new buffer.
        b->name = context->nextBufferName++;
        b->label = kDefaultBufferLabel;
        b->previous = context->buffersTail;
        if (context->buffersTail != nullptr)
            context->buffersTail->next = b;
        else
            context->buffersHead = b;
        context->buffersTail = b;
        buffers[i] = b->name;
    }
}

void alDeleteBuffers(ALsizei n, const ALuint* buffers)
{
    if (n <= 0 || buffers == nullptr)
        return;
    ZrALContextLock lock;
    ALCcontext_struct* context = lock.Context();
    if (context == nullptr)
        return;
    // A buffer that a source plays or has queued would leave the source with
    // a dangling pointer: the whole call is refused, as OpenAL does.
    for (ALsizei i = 0; i < n; ++i)
    {
        // The first pass checks every name before the second frees anything. Unknown names are no
        // reason to refuse the call.
        const ALbuffer_struct* b = ZrAL_FindBuffer(context, buffers[i]);
        if (b != nullptr && BufferInUse(context, b))
        {
            ZrAL_SetError(AL_INVALID_OPERATION);
            return;
        }
    }
    for (ALsizei i = 0; i < n; ++i)
    {
        // Looked up again instead of kept from the first pass: a name that appears twice finds
        // nothing the second time and is skipped, so its record is not freed twice.
        ALbuffer_struct* b = ZrAL_FindBuffer(context, buffers[i]);
        if (b == nullptr)
            continue;
        if (b->previous != nullptr)
            b->previous->next = b->next;
        else
            context->buffersHead = b->next;
        if (b->next != nullptr)
            b->next->previous = b->previous;
        else
            context->buffersTail = b->previous;
        FreeBufferRecord(b);
    }
}

ALboolean alIsBuffer(ALuint name)
{
    ZrALContextLock lock;
    ALCcontext_struct* context = lock.Context();
    if (context == nullptr)
        return AL_FALSE;
    return ZrAL_FindBuffer(context, name) != nullptr ? AL_TRUE : AL_FALSE;
}

void alBufferData(ALuint name, ALenum format, const ALvoid* data, ALsizei size, ALsizei frequency)
{
    LockedBuffer b(name, Unknown::Report);
    if (!b)
        return;
    // All checks come before the first change, so a refused call leaves the buffer with its
    // earlier data and format.
    if (size < 1)
    {
        ZrAL_SetError(AL_INVALID_VALUE);
        return;
    }
    int32_t channels = 0, bytes = 0;
    if (!AL_FormatLayout(format, &channels, &bytes))
    {
        ZrAL_SetError(AL_INVALID_ENUM);
        return;
    }
    const int32_t frameSize = channels * bytes;
    // The mixer reads the pointer and divides by the frequency: neither may
    // be missing.
    if (size % frameSize != 0 || data == nullptr || frequency < 1)
    {
        ZrAL_SetError(AL_INVALID_VALUE);
        return;
    }
    // Sample memory the buffer owned is freed when other data replaces it;
    // the new data is the caller's again.
    if ((b->flags & kALBufferOwnsData) != 0 && b->data != data)
        MemFree(const_cast<uint8_t*>(b->data));
    // Cleared even when the same pointer is passed again, so alBufferOwnsData has to follow each
    // alBufferData whose memory the buffer should free.
    b->flags &= ~kALBufferOwnsData;
    b->data = static_cast<const uint8_t*>(data);
    b->size = size;
    b->format = format;
    b->frequency = frequency;
    b->frameSize = frameSize;
    // The check above guarantees a whole number of frames: 4096 bytes of 16-bit stereo have a
    // frame size of 4 and give 1024 frames, while 4098 bytes are refused.
    b->frames = uint32_t(size / frameSize);
    b->loopStart = 0;
}

void alGetBufferi(ALuint name, ALenum param, ALint* value)
{
    if (value == nullptr)
    {
        ZrAL_SetError(AL_INVALID_VALUE);
        return;
    }
    const LockedBuffer b(name, Unknown::Report);
    if (!b)
        return;
    int32_t channels = 0, bytes = 0;
    // The result is ignored: for a format it does not know, both values stay 0, and AL_BITS and
    // AL_CHANNELS report 0.
    AL_FormatLayout(b->format, &channels, &bytes);
    switch (param)
    {
    case AL_FREQUENCY:
        *value = b->frequency;
        return;
    case AL_BITS:
        *value = bytes * 8;
        return;
    case AL_CHANNELS:
        *value = channels;
        return;
    case AL_SIZE:
        *value = b->size;
        return;
    default:
        ZrAL_SetError(AL_INVALID_ENUM);
        return;
    }
}

// ---- Listener and context ---------------------------------------------------

void alListener3f(ALenum param, ALfloat x, ALfloat y, ALfloat z)
{
    const ALfloat values[3] = {x, y, z};
    // Orientation is refused here because alListenerfv would read six floats from an array that
    // holds three. No lock is taken, since alListenerfv takes it.
    if (param != AL_POSITION && param != AL_VELOCITY)
    {
        ZrAL_SetError(AL_INVALID_ENUM);
        return;
    }
    alListenerfv(param, values);
}

void alListenerfv(ALenum param, const ALfloat* values)
{
    if (values == nullptr)
    {
        ZrAL_SetError(AL_INVALID_VALUE);
        return;
    }
    ZrALContextLock lock;
    ALCcontext_struct* context = lock.Context();
    if (context == nullptr)
        return;
    int count = 0;
    switch (param)
    {
    case AL_POSITION:
    case AL_VELOCITY:
        count = 3;
        break;
    case AL_GAIN:
        count = 1;
        break;
    case AL_ORIENTATION:
        count = 6;
        break;
    default:
        ZrAL_SetError(AL_INVALID_ENUM);
        return;
    }
    // Every value is tested before any is stored, so a bad up vector does not leave the
    // orientation half changed.
    for (int i = 0; i < count; ++i)
    {
        if (!IsFinite(values[i]))
        {
            ZrAL_SetError(AL_INVALID_VALUE);
            return;
        }
    }
    switch (param)
    {
    case AL_POSITION:
        SetListenerVector(context->listenerPosition, values[0], values[1], values[2]);
        return;
    case AL_VELOCITY:
        SetListenerVector(context->listenerVelocity, values[0], values[1], values[2]);
        return;
    case AL_ORIENTATION:
        SetListenerVector(context->listenerAt, values[0], values[1], values[2]);
        SetListenerVector(context->listenerUp, values[3], values[4], values[5]);
        return;
    default:
        // Gain is the one parameter left for this case, as the first switch has turned away
        // unknown ones.
        if (values[0] < 0.0f)
        {
            ZrAL_SetError(AL_INVALID_VALUE);
            return;
        }
        context->listenerGain = values[0];
        return;
    }
}

void alListenerf(ALenum param, ALfloat value)
{
    // Gain is the one listener parameter made of a single float; any other would make alListenerfv
    // read past value.
    if (param != AL_GAIN)
    {
        ZrAL_SetError(AL_INVALID_ENUM);
        return;
    }
    alListenerfv(param, &value);
}

void alDistanceModel(ALenum model)
{
    // The six models have consecutive values from 0xD001 to 0xD006, so a range test covers them,
    // with AL_NONE apart. A bad model is reported even when no context is current.
    if (model != AL_NONE && (model < AL_INVERSE_DISTANCE || model > AL_EXPONENT_DISTANCE_CLAMPED))
    {
        ZrAL_SetError(AL_INVALID_VALUE);
        return;
    }
    ZrALContextLock lock;
    if (lock.Context() != nullptr)
        lock.Context()->distanceModel = model;
}

ALenum alGetError()
{
    // Needs neither a context nor a lock, because the cell belongs to the calling thread. A second
    // call in a row gives AL_NO_ERROR.
    const ALenum error = t_LastError;
    t_LastError = AL_NO_ERROR;
    return error;
}

// ---- Extensions -------------------------------------------------------------

void alSetNextSourceMask(ALint mask)
{
    t_NextListenerMask = mask;
}

void alSourceListenerMask(ALuint name, ALint mask)
{
    // Changes the source at once and leaves the thread's mask for later plays alone; the next
    // alSourcePlay on this source overwrites the value set here.
    if (LockedSource source(name, Unknown::Report); source)
        source->listenerMask = mask;
}

void alBufferOwnsData(ALuint name)
{
    // The memory must be something MemFree can release, and the caller must not free it
    // afterwards. Call this after alBufferData, which clears the flag.
    if (LockedBuffer b(name, Unknown::Ignore); b)
        b->flags |= kALBufferOwnsData;
}

void alBufferLabel(ALuint name, const char* text)
{
    LockedBuffer b(name, Unknown::Ignore);
    if (!b || text == nullptr)
        return;
    // A label set earlier is the buffer's own copy and is freed before it is replaced; the shared
    // default is not.
    if (b->label != kDefaultBufferLabel)
        MemFree(const_cast<char*>(b->label));
    b->label = MemCopyText(text);
}
