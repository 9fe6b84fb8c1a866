// Sync groups: several compressed sounds decoded in step by the group's own
// thread and mixed, each with its gain ramped over a block, into one 16-bit
// stream on the group's own source. Every sound of a group plays at the
// group's frame count modulo its own length, so looping sounds of different
// lengths stay aligned.
#include "Files/Sound/Audio_OggSync.h"

#include "Files/Sound/Audio_OggStream.h"
#include "Files/Sound/Sound_Asset.h"
#include "Files/Sound/ZrOpenAL/ZrOpenAL.h"
#include "Platform/Clock/Clock.h"
#include "Files/Support/Support_Console.h"
#include "Platform/MemoryManager.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// One sync group and the state its two threads share. The main thread sets request flags under the
// lock, and SyncLoop copies and clears them at the start of a pass. The worker-side fields are set
// up before the thread starts; from then on the mixing state among them changes on the worker
// alone until it has been joined.
struct OggSyncThread : OggWorker
{
    // Under the lock.
    bool finished = false;
    // Set by OggSync_Destroy, while finished is set by a failed StartGroup. Either one makes
    // SyncLoop leave at its next pass.
    bool destroy = false;
    // Flags, not a queue: two plays posted before the next pass count as one.
    bool stopRequest = false, playRequest = false, pauseRequest = false, resumeRequest = false;
    // True once the thread runs. When creation fails the lock has already been deleted, so the
    // group's operations test this before they lock.
    bool started = false;
    int32_t capacity = 0;
    // Grows by one for each sound added and also bounds the worker's walk over the channels. It
    // does not shrink while the thread lives.
    int32_t channelsAdded = 0;
    int32_t index = 0;
    bool accepting = true;
    bool loop = false;
    // Read by the main thread without the lock.
    std::atomic<bool> playing{false};
    // Frames handed to the source since the group started. RefillGroup raises it a moment ahead of
    // framesWritten.
    std::atomic<int64_t> framesQueued{0};
    // Times the source was found to have run dry and had to be started again.
    std::atomic<int32_t> underruns{0};

    // Worker side.
    int64_t framesWritten = 0;
    // One past the last channel that held a sound when the group started. Zero after a stop, which
    // keeps SyncLoop from refilling a stopped source.
    int32_t count = 0;
    int32_t rate = 44100;
    int32_t outputChannels = 1;
    // The allocation as calloc returned it. halves points to a 128-byte boundary inside it, so
    // this is the pointer to free.
    uint8_t* rawBlock = nullptr;
    int16_t* halves = nullptr; // two halves of 8192 samples
    int currentHalf = 0;
    uint32_t buffers[2] = {};
    // The whole group plays through this source; its channels are created with source 0.
    uint32_t source = 0;
    bool haveAL = false;

    // The offset counts samples, not bytes: a half of 16384 bytes is 8192 samples.
    int16_t* Half(int h) { return halves + h * (COggAudio::kBlockHalf / 2); }
    // A frame is one 16-bit sample per output channel, so a half holds 8192 frames in mono and
    // 4096 in stereo. The result is valid for a play only after StartGroup has chosen
    // outputChannels.
    int32_t FramesPerBlock() const { return COggAudio::kBlockHalf / (outputChannels * 2); }
    ALenum Format() const { return outputChannels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16; }
};

namespace
{

// Takes a channel out of the mix until StartGroup opens it again, since MixNextBlock skips
// channels that are not open. The decoder is the worker's own and closes without the lock; active
// is read by Ogg_ChannelsPlay and needs it.
void EndSyncChannel(OggSyncThread* group, SOggChannel* channel)
{
    channel->CloseStream();
    channel->buffersConsumed.store(0);
    group->lock->Lock();
    channel->active = false;
    group->lock->Unlock();
}

// Decodes the channel's next block and adds it into out, its gain ramped
// from the last block's to the sound's current one; the bytes decoded.
int32_t DecodeAndMix(OggSyncThread* group, SOggChannel* channel, bool loop, int16_t* out)
{
    const uint8_t* decoded = nullptr;
    const int32_t bytes = channel->DecodeHalf(loop, &group->messages, group->lock, &decoded);
    // When nothing was decoded the loop below does not run, so the division by samples cannot meet
    // zero.
    const int32_t samples = bytes / 2;
    const auto* in = reinterpret_cast<const int16_t*>(decoded);
    const float p = channel->previousGain;
    const float g = SoundAsset_Gain(channel->sound);
    for (int32_t i = 0; i < samples; ++i)
    {
        // The ramp starts at the old gain and stops one step short of the new one, where the next
        // block begins, so a gain change makes no jump. From 0 to 1 over 8192 samples, sample 4096
        // is scaled by 0.5.
        int v = int(float(in[i]) * (p + (g - p) * float(i) / float(samples)) + float(out[i]));
        // Several loud sounds can add up past 16 bits; without the limit the sum would wrap round
        // into noise.
        v = v > 32767 ? 32767 : (v < -32767 ? -32767 : v);
        out[i] = int16_t(v);
    }
    channel->previousGain = g;
    return bytes;
}

// Every audible channel's next block, at the group's position, into out.
void MixNextBlock(OggSyncThread* group, int16_t* out)
{
    // Walks the channels counted by StartGroup, so a sound added during play waits for the next
    // start.
    for (int32_t i = 0; i < group->count; ++i)
    {
        SOggChannel* c = &group->channels[i];
        if (!c->open || c->sound == nullptr)
            continue;
        // A silent sound is not decoded; it is sought to the group's
        // position when it becomes audible.
        if (c->previousGain < 0.01f && SoundAsset_Gain(c->sound) < 0.01f)
            continue;
        // In a group that does not loop, a sound the group has played past
        // has ended; only looping groups start their sounds over.
        if (!group->loop && group->framesWritten >= c->syncLength)
        {
            EndSyncChannel(group, c);
            continue;
        }
        // Counts the blocks in which this sound was audible, not those the group has played.
        c->buffersConsumed.fetch_add(1);
        // StartGroup closes channels whose length is zero or negative, so the divisor is positive
        // here. At frame 12288 a sound of 10000 frames belongs at 2288.
        const int64_t position = group->framesWritten % c->syncLength;
        // A sound decoded without a break already stands at the right frame and needs no seek. One
        // that was silent for a while has fallen behind and is moved here.
        if (ov_pcm_tell(&c->decoder) != position)
            ov_pcm_seek(&c->decoder, position);
        if (DecodeAndMix(group, c, group->loop, out) == 0)
            EndSyncChannel(group, c);
    }
}

// DecodeAndMix adds to what the half already holds, so the old mix has to go first. The zeros also
// give silence where sounds are short, silent or ended.
void ClearHalf(OggSyncThread* group, int h)
{
    std::memset(group->Half(h), 0, COggAudio::kBlockHalf);
}

// Opens every sound and queues the first two blocks; false when a sound
// cannot be opened (the group then finishes).
bool StartGroup(OggSyncThread* group)
{
    ClearHalf(group, 0);
    ClearHalf(group, 1);
    group->framesWritten = 0;
    group->count = 0;
    // Channels without a sound before the last one stay inside the count, so the loops over it
    // test the sound again.
    for (int32_t i = 0; i < group->channelsAdded; ++i)
        if (group->channels[i].sound != nullptr)
            group->count = i + 1;
    group->currentHalf = 0;
    bool haveFirst = false;
    group->rate = 44100;
    group->outputChannels = 1;
    for (int32_t i = 0; i < group->count; ++i)
    {
        SOggChannel* c = &group->channels[i];
        if (c->sound == nullptr)
            continue;
        // Starting from the present gain gives the first block a level volume instead of a fade.
        c->previousGain = SoundAsset_Gain(c->sound);
        c->CloseStream(); // still open from a play before a stop
        if (c->OpenStream(&group->messages, group->lock) != OggOpenFailure::kNone)
        {
            // One sound that does not open ends the whole group. The streams opened before it are
            // closed when SyncLoop leaves.
            group->messages.Append(group->lock, "failed to open stream file!");
            group->lock->Lock();
            group->finished = true;
            group->lock->Unlock();
            return false;
        }
        c->state = kOggLooping;
        c->buffersConsumed.store(0);
        // Counted in frames per channel, the unit of framesWritten. The library returns a negative
        // value when it cannot tell the length, which the check further down catches.
        c->syncLength = ov_pcm_total(&c->decoder, -1);
        c->currentHalf = 0;
        // The group plays in its first sound's format; a sound in another
        // one would be mixed as if it were in that format. An empty or
        // unmeasurable stream has no position to keep.
        if (!haveFirst)
        {
            haveFirst = true;
            group->rate = c->rate;
            group->outputChannels = c->channels == 1 ? 1 : 2;
        }
        else if (c->rate != group->rate || c->channels != group->outputChannels)
        {
            group->messages.Append(group->lock,
                                   "Sync group sound %s is not in the group's format (%d Hz, %d channels)\n",
                                   Ogg_SoundName(c->sound), group->rate, group->outputChannels);
            EndSyncChannel(group, c);
            continue;
        }
        // Must come before any mixing, because MixNextBlock divides by this length.
        if (c->syncLength <= 0)
        {
            group->messages.Append(group->lock, "Sync group sound %s holds no samples\n",
                                   Ogg_SoundName(c->sound));
            EndSyncChannel(group, c);
            continue;
        }
        // The first block follows the group's loop flag like every other: a
        // sound shorter than a block must not repeat inside it.
        if (c->previousGain >= 0.01f && DecodeAndMix(group, c, group->loop, group->Half(0)) == 0)
            EndSyncChannel(group, c);
    }
    // Taken after the loop, as the first sound decides how many channels a frame has.
    const int32_t frames = group->FramesPerBlock();
    alBufferData(group->buffers[0], group->Format(), group->Half(0), COggAudio::kBlockHalf, group->rate);
    // Moved on before the second block is mixed, because MixNextBlock takes its position from
    // framesWritten. In stereo the second block starts at frame 4096 and the count ends at 8192.
    group->framesWritten += frames;
    group->framesQueued.store(group->framesWritten);
    group->currentHalf = 1;
    MixNextBlock(group, group->Half(1));
    alBufferData(group->buffers[1], group->Format(), group->Half(1), COggAudio::kBlockHalf, group->rate);
    group->framesWritten += frames;
    alSourceQueueBuffers(group->source, 2, group->buffers);
    group->framesQueued.store(group->framesWritten);
    alSourcePlay(group->source);
    // OggSync_Create left the source at gain 0, so without this the group would run unheard.
    alSourcef(group->source, AL_GAIN, 1.0f);
    // The next refill writes into the first half again. That does not disturb the queued buffer,
    // since alBufferData copied the samples.
    group->currentHalf = 0;
    return true;
}

// Takes each played buffer off the queue, fills it with the next block and queues it again at the
// end, so the same two buffers go round.
void RefillGroup(OggSyncThread* group)
{
    ALint processed = 0;
    alGetSourcei(group->source, AL_BUFFERS_PROCESSED, &processed);
    for (ALint i = 0; i < processed; ++i)
    {
        uint32_t buffer = 0;
        alSourceUnqueueBuffers(group->source, 1, &buffer);
        // The source's sample offset counts from the head of the queue and drops by one block at
        // the unqueue. Raising framesQueued right after it keeps their sum, which OggSync_Position
        // reads, close to steady. framesWritten stays at the start of the block until the mix is
        // done.
        group->framesQueued.store(group->framesWritten + group->FramesPerBlock());
        ClearHalf(group, group->currentHalf);
        MixNextBlock(group, group->Half(group->currentHalf));
        alBufferData(buffer, group->Format(), group->Half(group->currentHalf), COggAudio::kBlockHalf,
                     group->rate);
        group->currentHalf ^= 1;
        group->framesWritten = group->framesQueued.load();
        alSourceQueueBuffers(group->source, 1, &buffer);
    }
}

// Runs one pass about every 16 ms: take the requests under the lock, then start, stop, refill,
// pause or resume without it. Decoding and AL calls stay outside the lock so that the main thread
// is not held up by them.
void SyncLoop(Thread* self)
{
    auto* group = static_cast<OggSyncThread*>(self->argument);
    for (;;)
    {
        const int64_t start = Timing_Time();
        group->lock->Lock();
        const bool leave = group->finished || group->destroy;
        const bool play = group->playRequest, stop = group->stopRequest;
        const bool pause = group->pauseRequest, resume = group->resumeRequest;
        group->playRequest = group->stopRequest = group->pauseRequest = group->resumeRequest = false;
        // Done under the same lock as the flags, so a play request comes with the sounds added
        // before it.
        Ogg_TakeCommands(group->channels, group->channelsAdded, group->snapshot);
        group->lock->Unlock();
        if (leave)
            break;

        ALint state = 0;
        alGetSourcei(group->source, AL_SOURCE_STATE, &state);
        bool handled = false;
        if (play)
        {
            if (state == AL_PLAYING)
            {
                group->messages.Append(group->lock,
                                       "OggSyncThread already playing, ignoring new play request\n");
                continue;
            }
            // A failed start has set finished, so the next pass leaves the loop.
            if (!StartGroup(group))
                continue;
            handled = true;
        }
        if (stop)
        {
            // The streams stay open after a stop; the next StartGroup or the end of the thread
            // closes them.
            Ogg_UnqueueAll(group->source);
            group->count = 0;
            handled = true;
        }
        // A pass that started or stopped the group has nothing to refill.
        if (!handled && (state == AL_PLAYING || (state == AL_STOPPED && group->count >= 1)))
        {
            RefillGroup(group);
            ALint now = 0;
            alGetSourcei(group->source, AL_SOURCE_STATE, &now);
            // Looked at again after the refill, because the source may have run dry before the new
            // buffers were queued, and queueing does not restart it.
            if (now == AL_STOPPED)
            {
                alSourcePlay(group->source);
                group->underruns.fetch_add(1);
            }
        }
        if (pause && !stop && state == AL_PLAYING)
            alSourcePause(group->source);
        if (resume && state == AL_PAUSED)
            alSourcePlay(group->source);
        Ogg_SleepRestOfPass(start);
    }
    // The buffers must leave the queue before FreeGroupParts, since OpenAL does not delete a
    // buffer that is attached to a source.
    Ogg_UnqueueAll(group->source);
    for (int32_t i = 0; i < group->channelsAdded; ++i)
    {
        SOggChannel* c = &group->channels[i];
        c->CloseStream();
        c->buffersConsumed.store(0);
    }
    group->lock->Lock();
    for (int32_t i = 0; i < group->channelsAdded; ++i)
        group->channels[i].active = false;
    group->lock->Unlock();
}

// Frees what the group made: its AL objects, channels, lock and block.
void FreeGroupParts(OggSyncThread* group)
{
    if (group->haveAL)
    {
        alDeleteBuffers(2, group->buffers);
        alDeleteSources(1, &group->source);
        group->haveAL = false;
    }
    // Uses the capacity, not the sounds added: OggSync_Create made buffers and a block for unused
    // channels as well.
    group->FreeParts(group->capacity);
    group->capacity = 0;
    group->channelsAdded = 0;
    std::free(group->rawBlock);
    group->rawBlock = nullptr;
    group->halves = nullptr;
}

} // namespace

// Returns a group object even when a part could not be made. Such a group has started false and
// nothing left to play with, and it still has to go through OggSync_Destroy.
OggSyncThread* OggSync_Create(bool loop, int32_t capacity, int32_t index)
{
    auto* group = new OggSyncThread;
    group->loop = loop;
    group->index = index;
    group->capacity = capacity > 0 ? capacity : 0;
    group->channels = new SOggChannel[size_t(group->capacity) + 1];
    bool made = true;
    for (int32_t i = 0; i < group->capacity; ++i)
        made = group->channels[i].Create(0, -1) && made;
    // The spare 127 bytes leave room to round the start up to a multiple of 128. An address of
    // 0x1005 becomes 0x1080, and both halves still fit.
    group->rawBlock = static_cast<uint8_t*>(std::calloc(1, 2 * COggAudio::kBlockHalf + 127));
    if (group->rawBlock != nullptr)
        group->halves = reinterpret_cast<int16_t*>((reinterpret_cast<uintptr_t>(group->rawBlock) + 127) &
                                                   ~uintptr_t(127));
    alGenSources(1, &group->source);
    alSourcef(group->source, AL_GAIN, 0.0f);
    alSourcei(group->source, AL_DISTANCE_MODEL, AL_NONE);
    alSourcei(group->source, AL_NO_SPATIALISATION, 1);
    alGenBuffers(2, group->buffers);
    group->haveAL = true;
    group->snapshot = static_cast<uint8_t*>(MemAlloc(size_t(group->capacity) + 1));
    group->lock = new Mutex("OggMutex");
    group->thread = new Thread;
    // The thread is started last and only when the memory is there, because SyncLoop uses the
    // channels, halves, lock and source without testing them.
    if (!made || group->halves == nullptr ||
        !Thread::Start(group->thread, SyncLoop, group, "Ogg Sync Thread", 0))
    {
        g_pMainLog->Output("Error %d creating ogg thread\n", group->thread->createResult);
        FreeGroupParts(group);
        return group;
    }
    group->started = true;
    return group;
}

void OggSync_Destroy(OggSyncThread* group)
{
    if (group == nullptr)
        return;
    if (group->started)
    {
        // The worker sees the flag at its next pass, so the join can wait for the current pass and
        // its sleep.
        group->lock->Lock();
        group->destroy = true;
        group->lock->Unlock();
        group->thread->Join();
        group->lock->Lock();
        // Logs what the worker wrote in its last passes, which would otherwise be lost with the
        // group.
        group->messages.Flush(group->index);
        group->lock->Unlock();
    }
    FreeGroupParts(group);
    delete group;
}

int32_t OggSync_AddSound(OggSyncThread* group, SoundAsset* sound, bool loop, int32_t listenerMask,
                         float startSeconds)
{
    if (!group->started || !group->accepting)
        return 0;
    const int32_t number = group->channelsAdded;
    // A full group refuses the sound and returns its capacity, one past the last valid channel
    // number.
    if (number >= group->capacity)
    {
        g_pMainLog->Output("Too many sounds added to sync group, not adding this one.\n");
        return number;
    }
    group->lock->Lock();
    // The count and the sound change under one lock, so the worker does not meet a counted channel
    // that has no sound posted yet.
    ++group->channelsAdded;
    Ogg_PostPlay(&group->channels[number], sound, loop, listenerMask, startSeconds);
    group->lock->Unlock();
    return number;
}

// True means the request was posted. The sounds are opened later on the worker, and a failure
// there shows through OggSync_UpdateGroup.
bool OggSync_Play(OggSyncThread* group)
{
    if (!group->started || group->channelsAdded < 1)
        return false;
    group->lock->Lock();
    group->playRequest = true;
    group->playing.store(true);
    group->lock->Unlock();
    return true;
}

void OggSync_Stop(OggSyncThread* group)
{
    if (!group->started)
        return;
    group->lock->Lock();
    group->stopRequest = true;
    group->playing.store(false);
    group->lock->Unlock();
}

void OggSync_Pause(OggSyncThread* group)
{
    if (!group->started)
        return;
    group->lock->Lock();
    group->pauseRequest = true;
    group->lock->Unlock();
}

void OggSync_Resume(OggSyncThread* group)
{
    if (!group->started)
        return;
    group->lock->Lock();
    group->resumeRequest = true;
    group->lock->Unlock();
}

bool OggSync_IsPlaying(const OggSyncThread* group)
{
    return group->started && group->playing.load();
}

namespace
{

// The first sound of the group, as the main thread posted it.
SoundAsset* FirstSound(OggSyncThread* group)
{
    SoundAsset* first = nullptr;
    group->lock->Lock();
    for (int32_t i = 0; i < group->channelsAdded && first == nullptr; ++i)
        first = group->channels[i].pendingSound;
    group->lock->Unlock();
    return first;
}

} // namespace

// Returns -1 for a group whose thread did not start. The rate comes from the first sound, whose
// format StartGroup also takes for the group, and falls back to 44100 when it is unknown.
float OggSync_Position(OggSyncThread* group)
{
    if (!group->started)
        return -1.0f;
    int32_t rate = 44100;
    if (SoundAsset* first = FirstSound(group))
    {
        if (first->sampleRate <= 0)
            g_OggAudio.ReadSoundInfo(first);
        if (first->sampleRate > 0)
            rate = first->sampleRate;
    }
    ALint offset = 0;
    alGetSourcei(group->source, AL_SAMPLE_OFFSET, &offset);
    return float(double(group->framesQueued.load() + offset) / double(rate));
}

bool OggSync_FindChannel(OggSyncThread* group, int32_t number, OggChannelState* out)
{
    if (group == nullptr || !group->started)
        return false;
    bool found = false;
    group->lock->Lock();
    for (int32_t i = 0; i < group->channelsAdded && !found; ++i)
    {
        const SOggChannel& c = group->channels[i];
        if (c.sourceIndex != number)
            continue;
        // The group's source is given, since the channels of a group have none of their own.
        out->source = group->source;
        out->buffersConsumed = c.buffersConsumed.load();
        out->startSeconds = float(c.seekMilliseconds) * 0.001f;
        found = true;
    }
    group->lock->Unlock();
    return found;
}

bool OggSync_UsesSound(OggSyncThread* group, const SoundAsset* sound)
{
    // The started test must come first: after a failed creation there is no lock for
    // Ogg_ChannelsPlay to take.
    return group->started && Ogg_ChannelsPlay(group->channels, group->channelsAdded, group->lock, sound);
}

// Logs the worker's messages and tells whether the group gave up because a sound did not open. It
// frees nothing; the group still has to be destroyed.
bool OggSync_UpdateGroup(OggSyncThread* group, int32_t index)
{
    if (!group->started)
        return false;
    group->lock->Lock();
    group->messages.Flush(index);
    const bool finished = group->finished;
    group->lock->Unlock();
    return finished;
}

void OggSync_DrawDebug(OggSyncThread* group, int32_t index, int32_t groupsInUse,
                       const AudioDebugCanvas& canvas)
{
    const float lh = canvas.lineHeight;
    constexpr uint32_t kWhite = 0xffffffff, kOutline = 0xff000000;
    char text[512];
    if (group == nullptr || !group->started)
    {
        snprintf(text, sizeof text, "Audio Sync Count %d", groupsInUse);
        canvas.printOutlined(10, 100, text, kWhite, kOutline);
        return;
    }
    snprintf(text, sizeof text, "Audio Sync Count %d Debug %d, %d channels, %d fails", groupsInUse, index,
             group->channelsAdded, group->underruns.load());
    canvas.printOutlined(10, 100, text, kWhite, kOutline);
    ALint queued = 0, offset = 0, state = 0;
    alGetSourcei(group->source, AL_BUFFERS_QUEUED, &queued);
    alGetSourcei(group->source, AL_SAMPLE_OFFSET, &offset);
    alGetSourcei(group->source, AL_SOURCE_STATE, &state);
    float y = 100 + 2 * lh;
    SoundAsset* first = FirstSound(group);
    const int32_t firstChannels = first != nullptr && first->channels > 0 ? first->channels : 1;
    for (ALint i = 0; i < queued; ++i)
    {
        canvas.fillRect(10 + 105 * float(i), y, 100, lh, kWhite);
        // Marks the play offset within the first bar, which is 100 wide for 16384 bytes. In
        // stereo, 2048 frames are 8192 bytes and put the mark at 50.
        if (i == 0)
            canvas.fillRect(10 + float(firstChannels) * (float(offset) * 100 * 2) / 16384.0f, y, 1, lh,
                            0xff0000ff);
    }
    snprintf(text, sizeof text, "%d buffers queued", queued);
    canvas.printOutlined(10, y, text, kWhite, kOutline);
    y += 2 * lh;
    const int64_t written = group->framesQueued.load();
    for (int32_t i = 0; i < group->channelsAdded; ++i)
    {
        group->lock->Lock();
        SoundAsset* sound = group->channels[i].pendingSound;
        group->lock->Unlock();
        int32_t channels = 1, rate = 44100;
        int64_t total = 0;
        if (sound != nullptr)
        {
            if (sound->sampleRate <= 0)
                g_OggAudio.ReadSoundInfo(sound);
            channels = sound->channels;
            rate = sound->sampleRate > 0 ? sound->sampleRate : 44100;
            total = sound->totalSamples;
        }
        // An unknown length becomes the largest value, so the remainder printed below is the full
        // frame count and the division cannot meet zero.
        const int64_t syncLength = total > 0 ? total : INT64_MAX;
        uint32_t colour;
        // Before the first play, paused and stopped each have one colour for all channels. While
        // playing, the colour tells audible sounds from those at or below a gain of 0.01.
        if (state == AL_INITIAL)
            colour = 0xff00ffff;
        else if (state == AL_PAUSED)
            colour = 0xffff0000;
        else if (state == AL_STOPPED)
            colour = 0xffff00ff;
        else
            colour = sound != nullptr && SoundAsset_Gain(sound) > 0.01f ? 0xff00ff00 : 0xff0000ff;
        snprintf(text, sizeof text, "Channel %d : %s : %lld bytes %d channels %d hz synclen %lld (%lld)", i,
                 sound != nullptr ? Ogg_SoundName(sound) : "NULL",
                 state == AL_INITIAL ? 0LL : (long long)total, channels, rate, (long long)syncLength,
                 (long long)(written % syncLength));
        canvas.printOutlined(10, y, text, colour, kOutline);
        y += lh;
    }
}

// ---- COggAudio's sync-group operations -------------------------------------------

OggSyncThread* COggAudio::Group(int32_t group) const
{
    return m_groups.ValueAt(group);
}

// Reuses the first empty slot and grows the list only when there is none; -1 means the list could
// not grow. The slot is returned even if the group's thread did not start.
int32_t COggAudio::CreateSyncGroup(bool loop)
{
    int32_t slot = -1;
    for (int32_t g = 0; g < m_groups.Count() && slot < 0; ++g)
        if (m_groups[g] == nullptr)
            slot = g;
    if (slot < 0)
    {
        if (m_groups.Add(nullptr) == nullptr)
            return -1;
        slot = m_groups.Count() - 1;
    }
    // A group may hold one decoder thread's share of the sources: 64 sources over 4 threads give
    // 16 sounds. With no threads the capacity is 0 and no sound can be added.
    const int32_t capacity = m_threadCount > 0 ? m_usableSources / m_threadCount : 0;
    m_groups[slot] = OggSync_Create(loop, capacity, slot);
    return slot;
}

void COggAudio::DestroySyncGroup(int32_t group)
{
    OggSyncThread* g = Group(group);
    if (g == nullptr)
        return;
    OggSync_Destroy(g);
    // The slot is emptied rather than removed, so the numbers of the other groups stay valid.
    m_groups[group] = nullptr;
}

bool COggAudio::PlaySyncGroup(int32_t group)
{
    OggSyncThread* g = Group(group);
    return g != nullptr && OggSync_Play(g);
}

void COggAudio::StopSyncGroup(int32_t group)
{
    if (OggSyncThread* g = Group(group))
        OggSync_Stop(g);
}

void COggAudio::PauseSyncGroup(int32_t group)
{
    if (OggSyncThread* g = Group(group))
        OggSync_Pause(g);
}

void COggAudio::ResumeSyncGroup(int32_t group)
{
    if (OggSyncThread* g = Group(group))
        OggSync_Resume(g);
}

bool COggAudio::IsSyncGroupPlaying(int32_t group)
{
    const OggSyncThread* g = Group(group);
    return g != nullptr && OggSync_IsPlaying(g);
}

float COggAudio::GetSyncGroupPosition(int32_t group)
{
    OggSyncThread* g = Group(group);
    return g != nullptr ? OggSync_Position(g) : -1.0f;
}

int32_t COggAudio::SyncGroupsInUse() const
{
    // Counts slots, including those emptied by DestroySyncGroup, so it bounds the group numbers.
    return m_groups.Count();
}

void COggAudio::DrawSyncDebug(const AudioDebugCanvas& canvas)
{
    // A debug group of -1 turns the display off. An empty slot still gets through, and
    // OggSync_DrawDebug then prints the count alone.
    if (m_debugSyncGroup == -1 || canvas.printOutlined == nullptr || canvas.fillRect == nullptr)
        return;
    OggSync_DrawDebug(Group(m_debugSyncGroup), m_debugSyncGroup, m_groups.Count(), canvas);
}
