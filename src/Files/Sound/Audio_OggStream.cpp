/*
 * Opens Ogg Vorbis streams from a file or from compressed bytes in memory and decodes them into
 * half-blocks of 16-bit samples for worker threads. A channel goes through Create, OpenStream,
 * repeated DecodeHalf, CloseStream and Destroy, and room for the decoder is asked for before the
 * library allocates. Plays are posted into a channel's pending fields under the owner's lock;
 * Ogg_TakeCommands moves them to the worker's fields, so decoding itself runs without the lock.
 * Errors met while opening or decoding gather in OggMessages until a flush logs them.
 */
#include "Files/Sound/Audio_OggStream.h"

#include "Files/Sound/Sound_Asset.h"
#include "Files/Sound/ZrOpenAL/ZrOpenAL.h"
#include "Platform/Clock/Clock.h"
#include "Platform/FileSystem/FileSystem.h"
#include "Files/Support/Support_Console.h"
#include "Platform/MemoryManager.h"
#include "Platform/MemoryManager_Quiet.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace
{

// Returns bytes copied, which equals fread's item count because vorbisfile reads with an item size
// of 1. At the end of the data it gives 0, which the library takes as end of file.
size_t MemoryRead(void* destination, size_t size, size_t count, void* source)
{
    auto* m = static_cast<OggMemorySource*>(source);
    if (size == 0 || m->position >= m->size)
        return 0;
    // Widening before the multiplication keeps the product from wrapping where size_t has 32 bits.
    // With 8192 bytes wanted and 500 left, n becomes 500.
    const uint64_t wanted = uint64_t(size) * uint64_t(count);
    const uint64_t left = uint64_t(m->size - m->position);
    const uint64_t n = wanted < left ? wanted : left;
    std::memcpy(destination, m->data + m->position, size_t(n));
    m->position += int64_t(n);
    return size_t(n);
}

// Vorbisfile measures a stream by seeking to its end and asking for the position, so a position
// equal to size has to succeed.
int MemorySeek(void* source, ogg_int64_t offset, int origin)
{
    auto* m = static_cast<OggMemorySource*>(source);
    int64_t position;
    switch (origin)
    {
    case SEEK_SET:
        position = offset;
        break;
    case SEEK_CUR:
        position = m->position + offset;
        break;
    case SEEK_END:
        position = m->size + offset;
        break;
    default:
        return -1;
    }
    // Before the start is refused as well: the next read would come from
    // outside the bytes.
    if (position < 0)
        return -1;
    if (position > m->size)
    {
        // A seek past the end fails but still leaves the position at the end, so a read after it
        // gives 0.
        m->position = m->size;
        return -1;
    }
    m->position = position;
    return 0;
}

// Nothing to release: Ogg_Open only borrows the sound's bytes and the caller's source record.
int MemoryClose(void*)
{
    return 0;
}

long MemoryTell(void* source)
{
    return long(static_cast<OggMemorySource*>(source)->position);
}

} // namespace

const ov_callbacks kOggMemoryCallbacks = {MemoryRead, MemorySeek, MemoryClose, MemoryTell};

// ---- Messages -----------------------------------------------------------------

void OggMessages::Append(Mutex* lock, const char* format, ...)
{
    char message[256];
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof message, format, args);
    va_end(args);
    lock->Lock();
    const size_t n = std::strlen(message);
    // A message that does not fit whole is dropped, though a shorter one may still go in later. At
    // length 2000, 47 characters fit and 48 do not, because the terminator needs the last byte.
    if (length + n < sizeof text)
    {
        std::memcpy(text + length, message, n + 1);
        length += n;
        pending = true;
    }
    lock->Unlock();
}

void OggMessages::Flush(int32_t index)
{
    if (!pending)
        return;
    g_pMainLog->Output("ThreadIndex:(%d): %s", index, text);
    text[0] = '\0';
    length = 0;
    pending = false;
}

// ---- Opening --------------------------------------------------------------------

const char* Ogg_SoundName(const SoundAsset* sound)
{
    return sound != nullptr && sound->fileName != nullptr ? sound->fileName : "<undefined>";
}

int64_t Ogg_DecodeRoom(OggVorbis_File* decoder)
{
    vorbis_info* info = ov_info(decoder, -1);
    const int64_t channels = info != nullptr && info->channels > 0 ? info->channels : 1;
    // Index 1 asks for the long block size. A stereo stream with long blocks of 2048 gets 2 *
    // (2048 * 48 + 65536) = 327680 bytes; without stream info the largest block, 8192, is assumed
    // for one channel.
    const int64_t block = info != nullptr ? std::clamp(vorbis_info_blocksize(info, 1), 64, 8192) : 8192;
    // Up to 40 bytes were taken for each sample of a long block in each
    // channel; a stream of short blocks takes a few tens of kilobytes a
    // channel whatever its blocks.
    return channels * (block * 48 + (int64_t(64) << 10));
}

OggOpenFailure Ogg_Open(OggVorbis_File* decoder, const SoundAsset* sound, const char* path,
                        OggMemorySource* memory, MemoryOutsideRoom* room, int* result)
{
    *result = -1;
    if (!room->Ask(kOggOpenRoom, MemoryShare::kGame))
        return OggOpenFailure::kNoRoom;
    if (sound->streamedFromFile)
    {
        const int fd = path != nullptr ? FileSystem().openForReading(path) : -1;
        FILE* file = fd >= 0 ? fdopen(fd, "rb") : nullptr;
        if (file == nullptr)
        {
            if (fd >= 0)
                close(fd);
            room->Release();
            return OggOpenFailure::kFileMissing;
        }
        *result = ov_open(file, decoder, nullptr, 0);
        // A successful ov_open hands the file to the decoder, and ov_clear closes it later. After
        // a failed one it still has to be closed here.
        if (*result != 0)
            std::fclose(file);
    }
    else
    {
        // The bytes are not copied, so the sound's data must stay in place until the stream is
        // closed.
        memory->data = sound->compressedData;
        memory->size =
            sound->compressedData != nullptr && sound->compressedSize > 0 ? sound->compressedSize : 0;
        memory->position = 0;
        *result = ov_open_callbacks(memory, decoder, nullptr, 0, kOggMemoryCallbacks);
    }
    if (*result == 0)
        return OggOpenFailure::kNone;
    room->Release();
    return OggOpenFailure::kStream;
}

// ---- Channels -------------------------------------------------------------------

bool SOggChannel::Create(uint32_t sourceName, int32_t index)
{
    source = sourceName;
    sourceIndex = index;
    {
        const MemoryManager_QuietScope quiet;
        block = static_cast<uint8_t*>(MemAlloc(2 * size_t(COggAudio::kBlockHalf)));
    }
    // Leaving before the AL names are made keeps ownsBuffers false, so Destroy does not delete
    // names the channel never had.
    if (block == nullptr)
        return false;
    alGenBuffers(2, buffers);
    ownsBuffers = true;
    return true;
}

void SOggChannel::Destroy()
{
    CloseStream();
    if (ownsBuffers)
        alDeleteBuffers(2, buffers);
    ownsBuffers = false;
    MemFree(block);
    block = nullptr;
}

// The channel must hold no open stream on entry: opening over a live decoder would lose its
// memory, which is why StartGroup calls CloseStream first.
OggOpenFailure SOggChannel::OpenStream(OggMessages* messages, Mutex* lock)
{
    if (sound == nullptr)
        return OggOpenFailure::kStream;
    int result = 0;
    OggOpenFailure failure = Ogg_Open(&decoder, sound, sound->bundlePath, &memory, &room, &result);
    if (failure == OggOpenFailure::kNone)
    {
        // Set before the second request for room, so that CloseStream clears the decoder if that
        // request is refused.
        open = true;
        // The first decode's room, before anything is decoded or sought.
        if (!room.Ask(Ogg_DecodeRoom(&decoder), MemoryShare::kGame))
        {
            CloseStream();
            failure = OggOpenFailure::kNoRoom;
        }
    }
    switch (failure)
    {
    case OggOpenFailure::kNone:
        break;
    case OggOpenFailure::kFileMissing:
        messages->Append(lock, "Could not open Ogg file %s\n",
                         sound->bundlePath != nullptr ? sound->bundlePath : "");
        return failure;
    case OggOpenFailure::kNoRoom:
        messages->Append(lock, "No memory to decode Ogg stream %s\n", Ogg_SoundName(sound));
        return failure;
    case OggOpenFailure::kStream:
        if (sound->streamedFromFile)
            messages->Append(lock, "ov_open error %d\n", result);
        else
            messages->Append(lock, "ov_open_callbacks error %d\n", result);
        return failure;
    }
    const vorbis_info* info = ov_info(&decoder, -1);
    rate = info != nullptr ? int32_t(info->rate) : 0;
    channels = info != nullptr ? info->channels : 0;
    return OggOpenFailure::kNone;
}

void SOggChannel::CloseStream()
{
    if (open)
        ov_clear(&decoder);
    open = false;
    state = kOggIdle;
    // Given back after ov_clear, once the library has freed what the room stood for.
    room.Release();
}

// Repeats ov_read, which may return far less than asked, until the half is full or the stream
// ends. The halves alternate, so the block returned last time survives this call and is
// overwritten by the one after.
int32_t SOggChannel::DecodeHalf(bool loop, OggMessages* messages, Mutex* lock, const uint8_t** decoded)
{
    uint8_t* half = Half(currentHalf);
    currentHalf ^= 1;
    *decoded = half;
    int32_t got = 0;
    // Bytes since the stream last wrapped: a looping stream that gives
    // nothing after going back to its start would otherwise wrap for ever.
    int32_t sinceWrap = 1;
    while (got < COggAudio::kBlockHalf)
    {
        int bitstream = 0;
        const long n =
            ov_read(&decoder, reinterpret_cast<char*>(half + got), COggAudio::kBlockHalf - got, &bitstream);
        if (n < 0)
        {
            messages->Append(lock, "ov_read error: %d\n", int(n));
            // Bytes already decoded into this half are given up too, as callers take 0 for the end
            // of the stream.
            return 0;
        }
        if (n == 0)
        {
            // Starting sinceWrap at 1 allows a first wrap even when the stream already stands at
            // its end. With 6000 bytes left, a looping stream fills the remaining 10384 of a
            // 16384-byte half from its start.
            if (!loop || sinceWrap == 0)
                break;
            const int error = ov_raw_seek(&decoder, 0);
            if (error != 0)
            {
                messages->Append(lock, "ov_raw_seek error %d\n", error);
                break;
            }
            sinceWrap = 0;
            continue;
        }
        got += int32_t(n);
        sinceWrap += int32_t(n);
    }
    room.Keep(kOggPlayRoom);
    return got;
}

bool Ogg_ChannelsPlay(const SOggChannel* channels, int32_t count, Mutex* lock, const SoundAsset* sound)
{
    bool plays = false;
    lock->Lock();
    // A sound just posted is still only in pendingSound until the worker's next pass, so both
    // fields are compared.
    for (int32_t i = 0; i < count && !plays; ++i)
        plays = channels[i].active && (channels[i].sound == sound || channels[i].pendingSound == sound);
    lock->Unlock();
    return plays;
}

// The worker thread must have ended or never started, because its lock and channels are deleted
// here.
void OggWorker::FreeParts(int32_t channelCount)
{
    for (int32_t i = 0; i < channelCount && channels != nullptr; ++i)
        channels[i].Destroy();
    delete[] channels;
    channels = nullptr;
    MemFree(snapshot);
    snapshot = nullptr;
    delete lock;
    lock = nullptr;
    delete thread;
    thread = nullptr;
}

void Ogg_TakeCommands(SOggChannel* channels, int32_t count, uint8_t* snapshot)
{
    for (int32_t i = 0; i < count; ++i)
    {
        SOggChannel& c = channels[i];
        snapshot[i] = c.command;
        // Cleared so that a posted command is handed over once. The pending sound is left in place
        // and copied again each pass.
        c.command = 0;
        c.sound = c.pendingSound;
        c.seekMilliseconds = int32_t(c.seekSeconds * 1000.0f);
        c.workerMask = c.listenerMask;
    }
}

void Ogg_PostPlay(SOggChannel* channel, SoundAsset* sound, bool loop, int32_t listenerMask,
                  float startSeconds)
{
    // Assigned rather than combined, so a command the worker has not yet taken is replaced. A
    // looping play from 2.5 seconds gives 1 + 2 + 16 = 19.
    channel->command = kOggPlay | (loop ? kOggLoop : 0);
    channel->listenerMask = listenerMask;
    if (startSeconds > 0.0f)
    {
        channel->seekSeconds = startSeconds;
        channel->command |= kOggSeek;
    }
    else
    {
        channel->seekSeconds = 0.0f;
    }
    channel->pendingSound = sound;
    channel->active = true;
    channel->buffersConsumed.store(0);
}

void Ogg_UnqueueAll(uint32_t source)
{
    // Stopping first marks the queued buffers as processed; OpenAL refuses to unqueue buffers that
    // are still waiting to play.
    alSourceStop(source);
    ALint queued = 0;
    alGetSourcei(source, AL_BUFFERS_QUEUED, &queued);
    uint32_t names[8];
    while (queued > 0)
    {
        // Names come off in batches that fit the array: ten queued buffers take one round of 8 and
        // one of 2.
        const ALsizei n = queued < 8 ? queued : 8;
        alSourceUnqueueBuffers(source, n, names);
        if (alGetError() != AL_NO_ERROR)
            break;
        queued -= n;
    }
}

void Ogg_SleepRestOfPass(int64_t startMicroseconds)
{
    // The fraction is cut off, so a pass of 5.9 ms counts as 5 and sleeps 11. A pass of 16 ms or
    // more does not sleep.
    const int elapsed = int(double(Timing_Time() - startMicroseconds) * 0.001);
    if (elapsed < 16)
        Thread::Sleep(16 - elapsed);
}
