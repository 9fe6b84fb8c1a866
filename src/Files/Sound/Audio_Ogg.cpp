// The decoder threads, whole-sound decoding, stream information, the
// per-tick update and the AL debug view of the Ogg Vorbis player.
#include "Files/Sound/Audio_Ogg.h"

#include "Platform/FileSystem/LoadSave.h"
#include "Files/Sound/Audio_Main.h"
#include "Files/Sound/Audio_OggStream.h"
#include "Files/Sound/Audio_OggSync.h"
#include "Files/Sound/Sound_Asset.h"
#include "Files/Sound/ZrOpenAL/ZrOpenAL.h"
#include "Files/Sound/ZrOpenAL/ZrOpenAL_Objects.h"
#include "Platform/Clock/Clock.h"
#include "Files/Support/Support_Console.h"
#include "Platform/MemoryManager.h"

#include <cstdio>
#include <cstring>

// Plays Ogg Vorbis sounds by decoding them on worker threads that keep AL sources supplied with
// two buffers each. Init deals the sources out among the thread contexts and must precede a play;
// a context's thread starts on first use. Callers leave a command on a channel under the context's
// lock, and the thread collects the commands once per pass, opens, seeks or closes streams, and
// refills consumed buffers. A channel that ends clears its active flag, which Update sees on a
// later tick and answers by releasing the voice. Whole-sound decoding and stream information use a
// decoder of their own and run on the calling thread.
COggAudio g_OggAudio;

// One decoder thread and the channels it serves.
struct SOggThread : OggWorker
{
    // DecoderLoop reads it once per pass, so a shutdown waits at most for the pass in progress and
    // its sleep.
    bool exit = false; // under the lock ("OggMutex")
    // Until this is true the context has no lock and no channels, so code that does not start the
    // thread itself must test it before touching either.
    bool started = false;
    int32_t channelCount = 0;
    // Channel i of this context serves source index + threadCount * i.
    int32_t index = 0;
};

namespace
{

ALenum StreamFormat(const SOggChannel& channel)
{
    return channel.channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16;
}

// Decodes the channel's next half into an AL buffer; the bytes decoded.
int32_t DecodeInto(SOggThread* context, SOggChannel* channel, uint32_t buffer, bool loop)
{
    const uint8_t* half = nullptr;
    const int32_t bytes = channel->DecodeHalf(loop, &context->messages, context->lock, &half);
    // With nothing decoded the AL buffer keeps its former contents, so a caller must not queue it
    // after a result of 0.
    if (bytes > 0)
        alBufferData(buffer, StreamFormat(*channel), half, bytes, channel->rate);
    return bytes;
}

// Runs on the decoder thread. The active flag is cleared last because Update may release the voice
// as soon as it reads false; by then the source has let go of its buffers and the stream is
// closed.
void EndChannel(SOggThread* context, SOggChannel* channel)
{
    Ogg_UnqueueAll(channel->source);
    channel->CloseStream();
    channel->buffersConsumed.store(0);
    context->lock->Lock();
    channel->active = false;
    context->lock->Unlock();
}

// Decodes the first two blocks, queues them and plays the source; false
// (the stream ended) when the first block is empty.
bool QueueFirstBlocks(SOggThread* context, SOggChannel* channel)
{
    // The loop choice comes from the state, so the state has to be set before this is called.
    const bool loop = channel->state == kOggLooping;
    if (DecodeInto(context, channel, channel->buffers[0], loop) == 0)
    {
        EndChannel(context, channel);
        return false;
    }
    const int32_t second = DecodeInto(context, channel, channel->buffers[1], loop);
    // A sound that fits in one half leaves the second empty: 10000 bytes played once fill only
    // buffers[0], and only that one is queued.
    alSourceQueueBuffers(channel->source, second > 0 ? 2 : 1, channel->buffers);
    alSetNextSourceMask(channel->workerMask);
    alSourcePlay(channel->source);
    return true;
}

// Expects the channel's earlier stream to be closed already, which ServeChannel does for every
// play command.
void StartStream(SOggThread* context, SOggChannel* channel, uint8_t command)
{
    // seekMilliseconds may still hold the value of an earlier request, so it counts only when this
    // command carries the seek bit.
    const int32_t seek = (command & kOggSeek) != 0 ? channel->seekMilliseconds : 0;
    // A stream that cannot be opened leaves the channel idle but active:
    // the next stop ends it. One whose decoder finds no room ends at once,
    // its voice free again: the sound is not played, as one stolen.
    switch (channel->OpenStream(&context->messages, context->lock))
    {
    case OggOpenFailure::kNone:
        break;
    case OggOpenFailure::kNoRoom:
        EndChannel(context, channel);
        return;
    case OggOpenFailure::kFileMissing:
    case OggOpenFailure::kStream:
        return;
    }
    // Set before QueueFirstBlocks, which reads the state to decide whether the decoding wraps
    // round.
    channel->state = (command & kOggLoop) != 0 ? kOggLooping : kOggPlayingOnce;
    channel->buffersConsumed.store(0);
    // Clears an error left by earlier calls, so that the check below reports only the detaching.
    alGetError();
    // A source that holds a static buffer refuses queued ones; setting buffer 0 empties it and
    // lets it take a queue.
    alSourcei(channel->source, AL_BUFFER, 0);
    if (const ALenum error = alGetError())
        context->messages.Append(context->lock, "AL Error %x detaching buffer", unsigned(error));
    // The decoder does the looping. A looping AL source never reports its queued buffers as
    // processed, and Refill would then get none back to fill.
    alSourcei(channel->source, AL_LOOPING, 0);
    if (const ALenum error = alGetError())
        context->messages.Append(context->lock, "AL Error %x set looping to false", unsigned(error));
    // Tremor's ov_time_seek takes milliseconds, so a start at 2.5 seconds is 2500. A newly opened
    // stream already stands at 0.
    if (seek > 0)
        ov_time_seek(&channel->decoder, seek);
    channel->currentHalf = 0;
    QueueFirstBlocks(context, channel);
}

// Moves an open stream without reopening it: the queued blocks are dropped, the decoder is moved
// and two new blocks are queued. QueueFirstBlocks always plays the source, so a paused one is
// paused again afterwards.
void SeekStream(SOggThread* context, SOggChannel* channel)
{
    ALint before = 0;
    // Read before the queue is emptied and the source replayed, since both can change the state.
    alGetSourcei(channel->source, AL_SOURCE_STATE, &before);
    Ogg_UnqueueAll(channel->source);
    // Consumed buffers are counted from the last start or seek, and FindChannel reports them
    // together with that starting point.
    channel->buffersConsumed.store(0);
    ov_time_seek(&channel->decoder, channel->seekMilliseconds);
    channel->currentHalf = 0;
    // On false the channel has already been ended, so the source is left alone.
    if (!QueueFirstBlocks(context, channel))
        return;
    alSourcef(channel->source, AL_SAMPLE_OFFSET, 0.0f);
    if (before == AL_PAUSED)
        alSourcePause(channel->source);
}

// Takes back each played buffer, decodes the next half into it and queues it again. It then looks
// at the source's state, because a stopped source means either the end of the sound or a decoder
// that fell behind.
void Refill(SOggThread* context, SOggChannel* channel)
{
    ALint processed = 0;
    alGetSourcei(channel->source, AL_BUFFERS_PROCESSED, &processed);
    for (ALint i = 0; i < processed; ++i)
    {
        uint32_t buffer = 0;
        alSourceUnqueueBuffers(channel->source, 1, &buffer);
        // Counted even when no more data follows, as the buffer has been played either way.
        channel->buffersConsumed.fetch_add(1);
        // An empty decode only marks the end. The channel stays active until the source itself
        // reports AL_STOPPED, so a buffer still playing is not cut off here.
        if (DecodeInto(context, channel, buffer, channel->state == kOggLooping) == 0)
            channel->state = kOggEnded;
        else
            alSourceQueueBuffers(channel->source, 1, &buffer);
    }
    ALint state = 0;
    alGetSourcei(channel->source, AL_SOURCE_STATE, &state);
    // A paused source also leaves here and is not restarted by the refill.
    if (state != AL_STOPPED)
        return;
    if (channel->state == kOggEnded)
    {
        EndChannel(context, channel);
        return;
    }
    // Ran dry: the decoder was late.
    alSetNextSourceMask(channel->workerMask);
    // The buffers queued above give the source something to play again; without this call it would
    // stay stopped.
    alSourcePlay(channel->source);
}

// Applies one pass's command to a channel, then tops up its buffers. A stop or a new play first
// closes the open stream; a seek without a play keeps it open.
void ServeChannel(SOggThread* context, SOggChannel* channel, uint8_t command)
{
    if (command == 0 && channel->state == kOggIdle)
        return;
    // Stop is compared as a whole value while play is tested as a bit, because a play can arrive
    // combined with loop and seek bits.
    if ((command == kOggStop || (command & kOggPlay) != 0) && channel->open)
    {
        Ogg_UnqueueAll(channel->source);
        channel->CloseStream();
        channel->buffersConsumed.store(0);
    }
    if (command == kOggStop)
    {
        context->lock->Lock();
        channel->active = false;
        context->lock->Unlock();
        return;
    }
    // Play is tested before seek: when both are set, StartStream uses the seek as its starting
    // position and SeekStream is not run as well.
    if ((command & kOggPlay) != 0)
        StartStream(context, channel, command);
    else if ((command & kOggSeek) != 0 && channel->open)
        SeekStream(context, channel);
    // Tested afresh, since the steps above may have opened the stream, failed to open it or ended
    // it.
    if (channel->open)
        Refill(context, channel);
}

void DecoderLoop(Thread* self)
{
    auto* context = static_cast<SOggThread*>(self->argument);
    for (;;)
    {
        // Taken before the work, so that the sleep at the end covers only what the pass left over.
        const int64_t start = Timing_Time();
        context->lock->Lock();
        const bool exit = context->exit;
        // The commands are copied to the snapshot under the lock and served after it is released;
        // the main thread can post new ones while the decoding runs.
        Ogg_TakeCommands(context->channels, context->channelCount, context->snapshot);
        context->lock->Unlock();
        if (exit)
            break;
        for (int32_t i = 0; i < context->channelCount; ++i)
            ServeChannel(context, &context->channels[i], context->snapshot[i]);
        Ogg_SleepRestOfPass(start);
    }
    // The thread closes its own streams on the way out. ShutdownDecoders frees the channels only
    // after Join, when this has finished.
    context->lock->Lock();
    for (int32_t i = 0; i < context->channelCount; ++i)
    {
        SOggChannel& c = context->channels[i];
        if (c.open)
        {
            Ogg_UnqueueAll(c.source);
            c.CloseStream();
        }
        c.buffersConsumed.store(0);
        c.active = false;
    }
    context->lock->Unlock();
}

} // namespace

// ---- COggAudio ----------------------------------------------------------------

COggAudio::COggAudio() = default;

COggAudio::~COggAudio()
{
    // The shutdown sequence has stopped the threads (Shutdown); what is
    // left is memory.
    MemFree(m_sourceNames);
}

void COggAudio::Init(int32_t threadCount, int32_t channelCount, const uint32_t* sourceNames)
{
    // A second Init replaces the first: the old threads are joined before the counts and names
    // they depend on change.
    if (m_contexts != nullptr)
        ShutdownDecoders();
    if (threadCount < 1 || channelCount < 0)
        return;
    m_threadCount = threadCount;
    m_sourceCount = channelCount;
    // Every thread gets the same number of channels. With 130 sources and 4 threads, 128 are
    // usable, 32 to a thread, and Context returns null for sources 128 and 129.
    m_usableSources = channelCount - channelCount % threadCount;
    // The extra element keeps the request above zero bytes when there are no channels.
    m_sourceNames = static_cast<uint32_t*>(MemAlloc(sizeof(uint32_t) * size_t(channelCount + 1)));
    if (sourceNames != nullptr && channelCount > 0)
        std::memcpy(m_sourceNames, sourceNames, sizeof(uint32_t) * size_t(channelCount));
    m_contexts = new SOggThread*[size_t(threadCount)];
    for (int32_t n = 0; n < threadCount; ++n)
    {
        m_contexts[n] = new SOggThread;
        m_contexts[n]->index = n;
        m_contexts[n]->channelCount = m_usableSources / threadCount;
    }
}

SOggThread* COggAudio::Context(int32_t sourceIndex) const
{
    if (m_contexts == nullptr || sourceIndex < 0 || sourceIndex >= m_usableSources)
        return nullptr;
    // Sources are dealt out in turn: with 4 threads, source 13 belongs to context 1 (13 % 4) as
    // its channel 3 (13 / 4).
    return m_contexts[sourceIndex % m_threadCount];
}

bool COggAudio::DecoderStarted(int32_t sourceIndex) const
{
    const SOggThread* c = Context(sourceIndex);
    return c != nullptr && c->started;
}

// Makes the channels, the snapshot and the lock, then the thread, which uses all of them from its
// first pass. After a failure the parts are freed and started stays false, so the next call tries
// again from the beginning.
bool COggAudio::StartContext(SOggThread* context)
{
    if (context->started)
        return true;
    // The highest source index this context would serve must have a name: context 1 of 4 with 32
    // channels reaches 1 + 4 * 31 = 125.
    if (context->index + m_threadCount * (context->channelCount - 1) >= m_sourceCount)
        return false;
    context->channels = new SOggChannel[size_t(context->channelCount)];
    bool made = true;
    for (int32_t i = 0; i < context->channelCount; ++i)
    {
        const int32_t sourceIndex = context->index + m_threadCount * i;
        // Takes up an error left from before, so that the check after Create reports only what
        // Create caused.
        Audio_CheckALError("SOggChannel before alGenBuffers");
        // Create stands before made in the expression so that it still runs for the remaining
        // channels after one has failed.
        made = context->channels[i].Create(m_sourceNames[sourceIndex], sourceIndex) && made;
        Audio_CheckALError("SOggChannel alGenBuffers");
    }
    context->snapshot = static_cast<uint8_t*>(MemAlloc(size_t(context->channelCount) + 1));
    context->lock = new Mutex("OggMutex");
    context->thread = new Thread;
    // Must be set before the thread starts, as the loop reads it at once.
    context->exit = false;
    if (!made || !Thread::Start(context->thread, DecoderLoop, context, "OggThread", 0))
    {
        g_pMainLog->Output("Error %d creating ogg thread\n", context->thread->createResult);
        context->FreeParts(context->channelCount);
        return false;
    }
    context->started = true;
    return true;
}

// Ends the decoder threads first and then the sync groups, and may be called without a preceding
// Init.
void COggAudio::Shutdown()
{
    ShutdownDecoders();
    for (int32_t g = 0; g < m_groups.Count(); ++g)
        DestroySyncGroup(g);
    m_groups.Free();
    m_debugSyncGroup = -1;
}

void COggAudio::ShutdownDecoders()
{
    for (int32_t n = 0; n < m_threadCount && m_contexts != nullptr; ++n)
    {
        SOggThread* c = m_contexts[n];
        // A context that was never used has no thread to join and no parts to free.
        if (c->started)
        {
            c->lock->Lock();
            c->exit = true;
            // The lock must be released before Join: the thread needs it to see the flag and again
            // while closing its streams, so holding it would block both for ever.
            c->lock->Unlock();
            c->thread->Join();
            c->FreeParts(c->channelCount);
        }
        delete c;
    }
    delete[] m_contexts;
    m_contexts = nullptr;
    // With the counts at zero and no contexts, Context returns null for every index, and a later
    // play returns -1 until Init runs again.
    m_threadCount = 0;
    m_usableSources = 0;
    m_sourceCount = 0;
    MemFree(m_sourceNames);
    m_sourceNames = nullptr;
}

// Checks the sound, then either hands it to a sync group or leaves a play command for the decoder
// thread. No stream is opened here for a decoder channel, so a number returned does not yet mean
// that the sound could be opened.
int32_t COggAudio::PlaySound(int32_t sourceIndex, SoundAsset* sound, bool loop, int32_t listenerMask,
                             int32_t syncGroup, float startSeconds)
{
    if (sound == nullptr)
        return -1;
    if (sound->streamedFromFile && sound->bundlePath == nullptr)
    {
        g_pMainLog->Output("COggAudio::PlaySound- could not find audio file for sound %s\n",
                           Ogg_SoundName(sound));
        return -1;
    }
    if (syncGroup != -1)
    {
        // A group plays through its own source and thread, so sourceIndex is not used on this
        // path.
        OggSyncThread* group = Group(syncGroup);
        return group != nullptr ? OggSync_AddSound(group, sound, loop, listenerMask, startSeconds) : 0;
    }
    SOggThread* context = Context(sourceIndex);
    if (context == nullptr)
        return -1;
    const int32_t number = sourceIndex / m_threadCount;
    // Without its decoder thread (its channels' blocks not had, the thread
    // not made) the play fails: a voice left active with nothing to play it
    // would play for ever to the game and never end.
    if (!StartContext(context))
        return -1;
    SOggChannel& channel = context->channels[number];
    context->lock->Lock();
    Ogg_PostPlay(&channel, sound, loop, listenerMask, startSeconds);
    // The labels are what Audio_DrawDebug prints for the buffer a source is playing.
    alBufferLabel(channel.buffers[0], Ogg_SoundName(sound));
    alBufferLabel(channel.buffers[1], Ogg_SoundName(sound));
    context->lock->Unlock();
    return number;
}

// Starts the thread if necessary, so that on success the caller may use the context's lock. Even a
// stop or a pause can therefore be the call that starts a thread.
SOggChannel* COggAudio::StartedChannel(int32_t sourceIndex, SOggThread** context)
{
    *context = Context(sourceIndex);
    if (*context == nullptr || !StartContext(*context))
        return nullptr;
    return &(*context)->channels[sourceIndex / m_threadCount];
}

void COggAudio::Stop(int32_t sourceIndex)
{
    SOggThread* context = nullptr;
    SOggChannel* channel = StartedChannel(sourceIndex, &context);
    if (channel == nullptr)
        return;
    context->lock->Lock();
    // Assigned rather than combined, so a play or seek the thread has not yet collected is
    // dropped.
    channel->command = kOggStop;
    context->lock->Unlock();
}

// Works on the AL source directly when it is playing or paused, without waiting for the decoder
// thread's next pass. In any other state only a play still waiting in the command can be changed;
// without one the call does nothing.
void COggAudio::SetPaused(int32_t sourceIndex, bool paused, int32_t listenerMask)
{
    SOggThread* context = nullptr;
    SOggChannel* channel = StartedChannel(sourceIndex, &context);
    if (channel == nullptr)
        return;
    ALint state = 0;
    alGetSourcei(channel->source, AL_SOURCE_STATE, &state);
    if (state == (paused ? AL_PAUSED : AL_PLAYING))
        return;
    if (state == (paused ? AL_PLAYING : AL_PAUSED))
    {
        if (paused)
        {
            alSourcePause(channel->source);
        }
        else
        {
            alSetNextSourceMask(listenerMask);
            alSourcePlay(channel->source);
        }
        return;
    }
    // The stream has not started yet: the mark on its pending play.
    context->lock->Lock();
    if ((channel->command & kOggPlay) != 0)
        channel->command = paused ? uint8_t(channel->command | kOggStartPaused)
                                  : uint8_t(channel->command & ~kOggStartPaused);
    context->lock->Unlock();
}

void COggAudio::Pause(int32_t sourceIndex)
{
    // The mask is read only when resuming, so 0 has no effect here.
    SetPaused(sourceIndex, true, 0);
}

void COggAudio::Resume(int32_t sourceIndex, int32_t listenerMask)
{
    SetPaused(sourceIndex, false, listenerMask);
}

void COggAudio::Seek(int32_t sourceIndex, float seconds)
{
    SOggThread* context = nullptr;
    SOggChannel* channel = StartedChannel(sourceIndex, &context);
    if (channel == nullptr)
        return;
    context->lock->Lock();
    // Combined rather than assigned: a play that is still waiting is kept and starts from this
    // position.
    channel->command |= kOggSeek;
    channel->seekSeconds = seconds;
    context->lock->Unlock();
}

bool COggAudio::FindChannel(int32_t number, int32_t syncGroup, OggChannelState* out)
{
    if (syncGroup != -1)
        return OggSync_FindChannel(Group(syncGroup), number, out);
    SOggThread* context = Context(number);
    // Unlike Stop or Seek, a query does not start the thread; it reports no channel instead.
    if (context == nullptr || !context->started)
        return false;
    SOggChannel& channel = context->channels[number / m_threadCount];
    // Held so that the fields are read together, not while the thread is taking commands.
    context->lock->Lock();
    out->source = channel.source;
    out->buffersConsumed = channel.buffersConsumed.load();
    out->startSeconds = float(channel.seekMilliseconds) * 0.001f;
    context->lock->Unlock();
    return true;
}

void COggAudio::ReadSoundInfo(SoundAsset* sound)
{
    if (sound == nullptr)
        return;
    if (sound->streamedFromFile && sound->bundlePath == nullptr)
    {
        char path[kLoadSavePathMax];
        // The path is stored only when the file exists. Otherwise it stays null, and
        // Ogg_ReadStreamInfo below looks again and logs the file as missing.
        if (LoadSave_MapBundlePath(path, sizeof path, 0, sound->fileName) == 0 &&
            LoadSave_BundleFileExists(sound->fileName))
        {
            MemFree(sound->bundlePath);
            sound->bundlePath = MemCopyText(path);
        }
    }
    Ogg_ReadStreamInfo(sound);
}

bool COggAudio::IsSoundPlayed(const SoundAsset* sound)
{
    for (int32_t n = 0; n < m_threadCount && m_contexts != nullptr; ++n)
    {
        SOggThread* c = m_contexts[n];
        if (!c->started)
            continue;
        if (Ogg_ChannelsPlay(c->channels, c->channelCount, c->lock, sound))
            return true;
    }
    // A sync group's thread reads its sounds too.
    for (int32_t g = 0; g < m_groups.Count(); ++g)
        if (m_groups[g] != nullptr && OggSync_UsesSound(m_groups[g], sound))
            return true;
    return false;
}

void COggAudio::Update(const OggVoiceAccess& voices)
{
    for (int32_t n = 0; n < m_threadCount && m_contexts != nullptr; ++n)
    {
        SOggThread* c = m_contexts[n];
        if (!c->started)
            continue;
        c->lock->Lock();
        c->messages.Flush(c->index);
        c->lock->Unlock();
        for (int32_t i = 0; i < c->channelCount; ++i)
        {
            SOggChannel& ch = c->channels[i];
            // Source indices rise along a context's channels (1, 5, 9 for context 1 of 4), so the
            // first one beyond the voices ends the search: with 8 voices it stops at 9.
            if (ch.sourceIndex >= voices.voiceCount)
                break;
            if (voices.isActive == nullptr || !voices.isActive(ch.sourceIndex))
                continue;
            // A voice whose sound this player does not decode may have an inactive channel here;
            // without this test it would be released while still in use.
            if (voices.isDecoded == nullptr || !voices.isDecoded(ch.sourceIndex))
                continue;
            c->lock->Lock();
            const bool active = ch.active;
            c->lock->Unlock();
            // Called with the lock free, because a release that came back into Stop would need to
            // take it.
            if (!active && voices.release != nullptr)
                voices.release(ch.sourceIndex);
        }
    }
    for (int32_t i = voices.awaitingCount - 1; i >= 0; --i)
    {
        SoundAsset* sound = voices.awaitingDeletion[i];
        if (sound == nullptr || !sound->destroyed)
            continue;
        // A destroyed sound that is still being played stays in the list and is tried again on the
        // next tick, so its data outlasts its readers.
        if (m_contexts == nullptr || !IsSoundPlayed(sound))
        {
            if (voices.destroySound != nullptr)
                voices.destroySound(sound);
            // Cleared so that a later tick does not free the same sound twice; the entry itself
            // stays in place.
            voices.awaitingDeletion[i] = nullptr;
        }
    }
    for (int32_t g = 0; g < m_groups.Count(); ++g)
    {
        if (m_groups[g] == nullptr)
            continue;
        if (OggSync_UpdateGroup(m_groups[g], g))
        {
            OggSync_Destroy(m_groups[g]);
            // The slot is emptied and not removed, which keeps the numbers of the other groups
            // valid.
            m_groups[g] = nullptr;
        }
    }
}

// ---- Stream information and whole-sound decoding ----------------------------------

bool Ogg_ReadStreamInfo(SoundAsset* sound)
{
    if (sound == nullptr)
        return false;
    char path[kLoadSavePathMax] = {};
    const char* file = sound->bundlePath;
    if (sound->streamedFromFile && file == nullptr)
    {
        LoadSave_MapBundlePath(path, sizeof path, 0, sound->fileName);
        if (!LoadSave_BundleFileExists(sound->fileName))
        {
            g_pMainLog->Output("can't find file for %s at %s\n", Ogg_SoundName(sound), path);
            return false;
        }
        // Kept in the sound's record, so later opens do not have to look the file up again.
        sound->bundlePath = MemCopyText(path);
        file = sound->bundlePath;
    }
    OggVorbis_File decoder{};
    OggMemorySource memory;
    MemoryOutsideRoom room;
    int result = 0;
    if (Ogg_Open(&decoder, sound, file, &memory, &room, &result) != OggOpenFailure::kNone)
        return false;
    const vorbis_info* info = ov_info(&decoder, -1);
    const int32_t rate = info != nullptr ? int32_t(info->rate) : 0;
    // Counted per channel, so stereo does not double it: 441000 samples at 44100 Hz give a length
    // of 10 seconds.
    const ogg_int64_t total = ov_pcm_total(&decoder, -1);
    // A stream that cannot be measured (not seekable) or has no rate has no
    // known length.
    sound->length = total >= 0 && rate > 0 ? float(total) / float(rate) : 0.0f;
    sound->sampleRate = rate;
    sound->channels = info != nullptr ? info->channels : 1;
    sound->totalSamples = total >= 0 ? total : 0;
    // Comes after the last use of info, which belongs to the decoder.
    ov_clear(&decoder);
    return true;
}

// Opens the compressed bytes, decodes them into one block and gives that block to a new AL buffer.
// Each failure returns 0 after releasing what had been made up to that point.
uint32_t DecompressOgg(SoundAsset* sound)
{
    if (sound == nullptr || sound->compressedData == nullptr || sound->compressedSize == 0)
        return 0;
    const char* name = Ogg_SoundName(sound);
    g_pMainLog->Output("Decoding ogg %s ...\n", name);
    OggVorbis_File decoder{};
    OggMemorySource memory;
    MemoryOutsideRoom room;
    int opened = 0;
    const OggOpenFailure failure = Ogg_Open(&decoder, sound, nullptr, &memory, &room, &opened);
    if (failure != OggOpenFailure::kNone && failure != OggOpenFailure::kNoRoom)
    {
        g_pMainLog->Output("Error %d opening ogg stream for %s\n", opened, name);
        return 0;
    }
    if (failure == OggOpenFailure::kNoRoom || !room.Ask(Ogg_DecodeRoom(&decoder), MemoryShare::kGame))
    {
        // The decoder is open only if Ogg_Open succeeded and the later request for room was the
        // one refused.
        if (failure == OggOpenFailure::kNone)
            ov_clear(&decoder);
        g_pMainLog->Output("No memory to decode ogg %s\n", name);
        return 0;
    }
    const vorbis_info* info = ov_info(&decoder, -1);
    const int32_t channels = info != nullptr ? info->channels : 0;
    const int32_t rate = info != nullptr ? int32_t(info->rate) : 0;
    // Only mono and stereo have an AL format; a stream that cannot be
    // measured is read to its end into a growing block.
    if (channels < 1 || channels > 2)
    {
        g_pMainLog->Output("Ogg stream for %s has %d channels: only mono and stereo can be played\n", name,
                           channels);
        ov_clear(&decoder);
        return 0;
    }
    const ogg_int64_t total = ov_pcm_total(&decoder, -1);
    // Two bytes for each sample of each channel: 441000 stereo samples need 1764000 bytes. The
    // value -1 stands for an unknown length and selects the growing block below.
    const int64_t expected = total >= 0 ? int64_t(channels) * 2 * total : -1;
    if (expected == 0)
    {
        g_pMainLog->Output("Ogg stream for %s holds no samples\n", name);
        ov_clear(&decoder);
        return 0;
    }
    // An AL buffer holds at most 2 GB.
    const int64_t capacity0 = expected > 0 ? expected : 1 << 20;
    if (capacity0 > 0x7FFFFFFF)
    {
        g_pMainLog->Output("ERROR: failed to allocate buffer of %lld bytes for sound %s\n",
                           (long long)capacity0, name);
        ov_clear(&decoder);
        return 0;
    }
    TArray<uint8_t> samples;
    if (!samples.Resize(int32_t(capacity0)))
    {
        g_pMainLog->Output("ERROR: failed to allocate buffer of %d bytes for sound %s\n", int32_t(capacity0),
                           name);
        ov_clear(&decoder);
        return 0;
    }
    int64_t decoded = 0;
    for (;;)
    {
        const int64_t capacity = samples.Count();
        if (decoded == capacity)
        {
            // A full block of known size is complete. One of unknown size doubles from 1 MiB and
            // stops at 1 GiB, since the next doubling would not fit in int32_t; what was decoded
            // by then is kept.
            if (expected >= 0 || capacity >= 0x40000000 || !samples.Resize(int32_t(capacity * 2)))
                break;
        }
        const int64_t room = samples.Count() - decoded;
        // One read asks for at most 64 KiB and may return less, so the loop goes by the count
        // returned.
        const int want = int(room < 65536 ? room : 65536);
        int bitstream = 0;
        const long n =
            ov_read(&decoder, reinterpret_cast<char*>(samples.Data() + decoded), want, &bitstream);
        if (n < 0)
            g_pMainLog->Output("ov_read error: %d\n", int(n));
        // An error ends the loop as the end of the stream does, and the samples decoded before it
        // are still used.
        if (n <= 0)
            break;
        decoded += n;
    }
    ov_clear(&decoder);
    // A difference is only logged; the buffer below is given the size actually decoded.
    if (expected >= 0 && decoded != expected)
        g_pMainLog->Output("Ogg unexpected decompressed size: %d (expected: %d)\n", int32_t(decoded),
                           int32_t(expected));
    // The AL buffer reads the samples where they are.
    uint8_t* block = samples.Release();
    ALuint buffer = 0;
    alGenBuffers(1, &buffer);
    alBufferData(buffer, channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16, block, ALsizei(decoded),
                 rate);
    if (Audio_CheckALError("DecompressOgg: alBufferData") != 0)
    {
        // Nothing decoded (or nothing the buffer takes): no sound, and no
        // samples left behind.
        alDeleteBuffers(1, &buffer);
        // Freed after the buffer is deleted, because the buffer reads the samples in place.
        MemFree(block);
        return 0;
    }
    return buffer;
}

// ---- The AL debug view --------------------------------------------------------------

void Audio_DrawDebug(const AudioDebugCanvas& canvas, bool (*voiceActive)(int32_t voice))
{
    if (canvas.printOutlined == nullptr || canvas.fillRect == nullptr || canvas.textWidth == nullptr)
        return;
    // Held until the function returns, so the list of sources and their queues cannot change while
    // they are walked.
    ZrALContextLock lock;
    const ALCcontext_struct* context = lock.Context();
    if (context == nullptr)
        return;
    const float lh = canvas.lineHeight;
    const float w3 = canvas.textWidth("MMM"), w5 = canvas.textWidth("MMMMM"),
                w8 = canvas.textWidth("MMMMMMMM");
    constexpr uint32_t kWhite = 0xffffffff, kBlack = 0xff000000;
    canvas.printOutlined(10, 100, "Audio Debug!", kWhite, kBlack);
    canvas.printOutlined(10, 100 + lh, "Active Sources", kWhite, kBlack);
    float y = 100 + 2 * lh;
    char text[64];
    for (const ALsource_struct* s = context->sourcesHead; s != nullptr; s = s->next)
    {
        uint32_t colour;
        switch (s->state)
        {
        case AL_PLAYING:
            colour = kWhite;
            break;
        case AL_PAUSED:
            colour = 0xff00ffff;
            break;
        case AL_STOPPED:
            colour = 0xff0000ff;
            break;
        default:
            // A source that has never played gets no row, and y does not advance for it.
            continue;
        }
        // AL source names start at 1 and voices at 0, so source 5 belongs to voice 4.
        const bool active = voiceActive != nullptr && voiceActive(int32_t(s->name) - 1);
        const ALbuffer_struct* current = s->currentBuffer;
        // The columns follow the measured text: with widths of 30, 50 and 80 they start at 10, 40,
        // 70, 100, 130, 180 and 340.
        const float columns[7] = {
            10, 10 + w3, 10 + 2 * w3, 10 + 3 * w3, 10 + 4 * w3, 10 + 4 * w3 + w5, 10 + 4 * w3 + w5 + 2 * w8};
        snprintf(text, sizeof text, "%d", int(s->name));
        canvas.printOutlined(columns[0], y, text, colour, kBlack);
        snprintf(text, sizeof text, "%d", active && current != nullptr ? int(current->name) : -1);
        canvas.printOutlined(columns[1], y, text, colour, kBlack);
        snprintf(text, sizeof text, "%d", s->buffersProcessed);
        canvas.printOutlined(columns[2], y, text, colour, kBlack);
        snprintf(text, sizeof text, "%d", s->buffersQueued);
        canvas.printOutlined(columns[3], y, text, colour, kBlack);
        // Shown as a whole number in 1/65536 steps, so a gain of 0.5 prints as 32768.
        snprintf(text, sizeof text, "%d", int(s->mixedGain * 65536.0f));
        canvas.printOutlined(columns[4], y, text, colour, kBlack);
        snprintf(text, sizeof text, "%-10s", active && current != nullptr ? current->label : "none");
        canvas.printOutlined(columns[5], y, text, colour, kBlack);
        snprintf(text, sizeof text, "%08x", unsigned(s->positionInBuffer));
        canvas.printOutlined(columns[6], y, text, colour, kBlack);
        float x = columns[6] + w8;
        // Each queued buffer is a box 100 wide with a gap of 5, drawn in queue order.
        for (const ALbuffer_struct* b = s->queueHead; b != nullptr; b = b->queueNext, x += 105)
        {
            canvas.fillRect(x, y, 100, lh, colour);
            snprintf(text, sizeof text, "%d", int(b->name));
            canvas.printOutlined(x + 40, y, text, 0xffff0000, 0);
            // Marks the play position inside the current buffer's box: frame 2048 of 4096 falls at
            // 50. The test on frames prevents a division by zero for an empty buffer.
            if (b == current && b->frames > 0)
                canvas.fillRect(x + float(s->positionInBuffer) * 100.0f / float(b->frames), y, 1, lh,
                                0xffff0000);
        }
        y += lh;
    }
}
