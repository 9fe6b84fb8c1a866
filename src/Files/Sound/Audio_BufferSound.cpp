// Sounds made at run time: buffer sounds over the game's buffers, play
// queues that chain them on one source, streams over Ogg Vorbis files,
// recorders that capture into buffers, and sync groups (the decoder's).
#include "Files/Code/Code_Error.h"
#include "Platform/FileSystem/LoadSave.h"
#include "Files/Runner/Runner_AsyncEvents.h"
#include "Files/Runner/Runner_CommandLine.h"
#include "Files/Sound/Audio_Internal.h"
#include "Files/Sound/Audio_Main.h"
#include "Files/Sound/Audio_Ogg.h"
#include "Files/Sound/Audio_Sound.h"
#include "Files/Sound/Sound_DataServices.h"
#include "Files/Sound/ZrOpenAL/ZrOpenAL.h"
#include "Files/Support/Support_Console.h"
#include "Platform/MemoryManager.h"

#include <cstring>

namespace
{

// Turns raw sample bytes, file names and capture devices into sounds and events addressed by
// number. A buffer sound pins a game buffer, wraps its bytes in an AL buffer and keeps the pin
// until that AL buffer can be deleted. A play queue owns one voice: each queued piece becomes a
// buffer sound on the voice's source, and the flush later frees the played pieces and reports
// them. Recorders run the other way, from device samples to new buffers sent with events. The
// records live in lists in g_Audio, where an id is a base plus a slot, so slots are emptied rather
// than removed.
constexpr int32_t kBufferU8 = 1;
constexpr int32_t kBufferS16 = 4;
constexpr int32_t kBufferGrow = 1;
constexpr int32_t kBufferFast = 3;
constexpr int32_t kStereo = 1;

// Holds the rate between 1000 and 48000: 500 becomes 1000, 44100 stays, 96000 becomes 48000.
// Audio_CreateBufferSound divides by the result, so it must not be zero.
int32_t ClampRate(int32_t rate)
{
    return rate < 1000 ? 1000 : (rate > 48000 ? 48000 : rate);
}

// Picks the AL format from sample type and channel setting. The setting is not a channel count: 1
// means stereo, while 0 and 2 (mono and 3D) both give a mono format.
ALenum Format(int32_t dataType, int32_t channels)
{
    const bool stereo = channels == kStereo;
    if (dataType == kBufferU8)
        return stereo ? AL_FORMAT_STEREO8 : AL_FORMAT_MONO8;
    return stereo ? AL_FORMAT_STEREO16 : AL_FORMAT_MONO16;
}

// Starts a record with no AL buffer. The -1 matters because RetireBuffer and
// Audio_QueueBufferSound accept names above 0, so a record whose setup stops early is not taken
// for one that has a buffer.
SoundAsset* NewRuntimeSound()
{
    SoundAsset* sound = new SoundAsset;
    sound->alBuffer = -1;
    sound->length = 0.0f;
    return sound;
}

// Gives back a pin from bufferPin. A null pin or an uninstalled hook is ignored, so callers need
// not test for either.
void Unpin(void* pin)
{
    if (pin != nullptr && g_SoundDataServices.bufferUnpin != nullptr)
        g_SoundDataServices.bufferUnpin(pin);
}

// Deletes the AL buffer of a freed buffer sound, then lets its buffer go.
// A buffer still queued on a source cannot be deleted yet: the mixer may
// read it, so the buffer stays pinned until a later tick can delete it.
void RetireBuffer(int32_t alBuffer, void* pin)
{
    // A record without an AL buffer (-1 or 0) skips the delete and goes straight to releasing the
    // pin.
    if (alBuffer > 0 && alIsBuffer(ALuint(alBuffer)))
    {
        const ALuint name = ALuint(alBuffer);
        // Clears any error left by earlier AL calls. Otherwise the test after the delete could
        // blame this buffer for an old failure and retire it for nothing.
        alGetError();
        alDeleteBuffers(1, &name);
        if (alGetError() != AL_NO_ERROR)
        {
            // The pin moves into the retired list together with the name, so the two stay paired
            // until Audio_RetryRetiredBuffers brings them back here.
            g_Audio.retired.Add(AudioRetiredBuffer{alBuffer, pin});
            return;
        }
    }
    Unpin(pin);
}

// Finds the queue record for an id, or null when the id is not a queue id or its slot is empty.
SoundAsset* Queue(int32_t queueId)
{
    SoundAsset** slot = g_Audio.queues.At(queueId - AUDIO_QUEUE_BASE);
    return Audio_IsQueueId(queueId) && slot != nullptr ? *slot : nullptr;
}

// The queue's voice while it still belongs to the queue (a voice that went
// idle may have been taken by another sound since).
SoundVoice* QueueVoice(SoundAsset* queue, int32_t queueId)
{
    SoundVoice* voice = queue->queueVoice;
    return voice != nullptr && voice->soundId == queueId ? voice : nullptr;
}

// Returns the address of the slot rather than the recorder, so that FreeRecorder can clear the
// slot itself. Out of range and empty slots both give null.
AudioRecorder** Recorder(int32_t index)
{
    AudioRecorder** slot = g_Audio.recorders.At(index);
    return slot != nullptr && *slot != nullptr ? slot : nullptr;
}

// Stops and closes the device before the record that holds its handle is deleted. The slot is set
// to null but stays in the list, so the indexes of other recorders do not shift and
// Audio_StartRecording can use it again.
void FreeRecorder(AudioRecorder** slot)
{
    AudioRecorder* r = *slot;
    alcCaptureStop(r->device);
    alcCaptureCloseDevice(r->device);
    MemFree(r->deviceName);
    delete r;
    *slot = nullptr;
}

} // namespace

// ---- Buffer sounds -----------------------------------------------------------------

int32_t Audio_CreateBufferSound(int32_t buffer, int32_t dataType, int32_t sampleRate, int32_t offset,
                                int32_t length, int32_t channels)
{
    if (dataType != kBufferU8 && dataType != kBufferS16)
    {
        RuntimeError("audio_create_buffer_sound: unsupported format (use buffer_u8,buffer_s16)");
        return -1;
    }
    uint8_t* data = nullptr;
    int32_t used = 0;
    int32_t type = 0;
    // From here on the pin is held, and each early return has to give it back. The hook also fills
    // in the data pointer, the used byte count and the buffer's type.
    void* pin = g_SoundDataServices.bufferPin != nullptr
                    ? g_SoundDataServices.bufferPin(buffer, &data, &used, &type)
                    : nullptr;
    if (pin == nullptr)
    {
        g_pMainLog->Output("audio_create_buffer_sound: Invalid buffer id: %d\n", buffer);
        return -1;
    }
    if (type == kBufferGrow)
    {
        g_pMainLog->Output("audio_create_buffer_sound: unsupported buffer type (buffer_grow)\n");
        Unpin(pin);
        return -1;
    }
    if (used == 0)
    {
        g_pMainLog->Output("audio_create_buffer_sound: not queueing data, buffer %d is empty\n", buffer);
        Unpin(pin);
        return -1;
    }
    // The unsigned cast turns a negative value into a huge one, so one comparison leaves just 0, 1
    // and 2.
    if (uint32_t(channels) > 2)
    {
        Unpin(pin);
        RuntimeError("audio_create_buffer_sound: channels should be audio_mono, audio_stereo, or audio_3d");
        return -1;
    }
    offset = offset > 0 ? offset : 0;
    // A negative length would reach the buffer as a huge size.
    if (length < 0 || int64_t(used) < int64_t(offset) + length)
    {
        g_pMainLog->Output(
            "audio_create_buffer_sound: not enough data in buffer to create sound with offset %d length %d",
            offset, length);
        Unpin(pin);
        return -1;
    }
    // A length of 0 means everything after the offset: 1000 used bytes with offset 200 give 800.
    // The check above adds in 64 bits, so a large offset plus length cannot wrap round and pass;
    // offset 200 with length 900 needs 1100 bytes and is refused.
    if (length == 0)
        length = used - offset;
    sampleRate = ClampRate(sampleRate);
    const int32_t slot = Audio_TakeSlot(g_Audio.bufferSounds, 16);
    // bufferPins runs parallel to bufferSounds, so it must reach the same count before the slot is
    // used in both.
    if (slot < 0 || !g_Audio.bufferPins.Resize(g_Audio.bufferSounds.Count()))
    {
        Unpin(pin);
        return -1;
    }
    SoundAsset* sound = NewRuntimeSound();
    g_Audio.bufferSounds[slot] = sound;
    ALuint name = 0;
    alGenBuffers(1, &name);
    if (Audio_CheckALError("Audio_CreateBufferSound(1)") != 0)
    {
        // Undoes the steps so far: the record is freed, the slot is emptied for reuse and the pin
        // is given back.
        Audio_FreeSoundAsset(sound);
        g_Audio.bufferSounds[slot] = nullptr;
        Unpin(pin);
        return -1;
    }
    sound->alBuffer = int32_t(name);
    alBufferData(name, Format(dataType, channels), data + offset, length, sampleRate);
    if (Audio_CheckALError("Audio_CreateBufferSound(2)") != 0)
    {
        Audio_FreeSoundAsset(sound);
        g_Audio.bufferSounds[slot] = nullptr;
        g_pMainLog->Output(
            "audio_create_buffer_sound: can't create buffer from this data - please check the parameters");
        Unpin(pin);
        return -1;
    }
    sound->channels = channels == kStereo ? 2 : 1;
    sound->sampleRate = sampleRate;
    const int32_t bytesPerSample = dataType == kBufferU8 ? 1 : 2;
    // Playing time in seconds is bytes divided by bytes per second. For 16-bit stereo at 48000 Hz,
    // 192000 bytes / (48000 * 2 * 2) gives 1.0.
    sound->length = float(double(length) / (double(sampleRate) * sound->channels * bytesPerSample));
    sound->bufferIndex = buffer;
    // The pin is stored only once nothing more can fail. From now on Audio_FreeBufferSound has to
    // release it.
    g_Audio.bufferPins[slot] = pin;
    return AUDIO_BUFFER_SOUND_BASE + slot;
}

int32_t Audio_FreeBufferSound(int32_t id)
{
    const int32_t slot = id - AUDIO_BUFFER_SOUND_BASE;
    SoundAsset** record = g_Audio.bufferSounds.At(slot);
    if (id < AUDIO_BUFFER_SOUND_BASE || record == nullptr || *record == nullptr)
        return 0;
    // Stops the voices that play this sound by its own id. A queue's voice carries the queue's id
    // instead, so it keeps running, and a buffer still queued on it is left to RetireBuffer.
    for (SoundVoice* voice : g_Audio.voices)
    {
        if (voice->soundId == id)
            Audio_StopVoice(voice, true);
    }
    SoundAsset* sound = *record;
    *record = nullptr;
    void* pin = g_Audio.bufferPins[slot];
    g_Audio.bufferPins[slot] = nullptr;
    if (pin == nullptr)
        g_pMainLog->Output("Decrementing buffer ref count to less than zero\n");
    const int32_t alBuffer = sound->alBuffer;
    // The AL name is taken out of the record before the record is freed, which leaves the delete
    // to RetireBuffer, where it can be put off if the buffer is still in use.
    sound->alBuffer = -1;
    Audio_FreeSoundAsset(sound);
    RetireBuffer(alBuffer, pin);
    return 1;
}

// Tries each retired buffer once. An entry is removed by moving the last one into its place, and
// RetireBuffer appends it again if the delete still fails. Counting down makes this work: with A,
// B, C all failing, each lands at or above the current index and is not met again in the same
// pass.
void Audio_RetryRetiredBuffers()
{
    TArray<AudioRetiredBuffer>& list = g_Audio.retired;
    for (int32_t i = list.Count() - 1; i >= 0; --i)
    {
        const AudioRetiredBuffer r = list[i];
        list[i] = list.Last();
        list.Resize(list.Count() - 1);
        RetireBuffer(r.alBuffer, r.pin);
    }
}

// ---- Play queues ---------------------------------------------------------------------

int32_t Audio_CreatePlayQueue(int32_t dataType, int32_t sampleRate, int32_t channels)
{
    if (uint32_t(channels) > 2)
    {
        RuntimeError("audio_create_play_queue: channels should be audio_mono, audio_stereo, or audio_3d");
        return -1;
    }
    if (dataType != kBufferU8 && dataType != kBufferS16)
    {
        RuntimeError("audio_create_play_queue: unsupported format (use buffer_u8,buffer_s16)");
        return -1;
    }
    const int32_t slot = Audio_TakeSlot(g_Audio.queues, 1);
    if (slot < 0)
        return -1;
    SoundAsset* queue = NewRuntimeSound();
    // The queue fixes rate, sample type and channels for each piece added later, because
    // Audio_QueueBufferSound passes these fields on. The record gets no AL buffer of its own.
    queue->sampleRate = ClampRate(sampleRate);
    queue->queueDataType = dataType;
    queue->queueChannels = channels;
    queue->playQueue = true;
    g_Audio.queues[slot] = queue;
    g_pMainLog->Output("create queue %d\n", AUDIO_QUEUE_BASE + slot);
    return AUDIO_QUEUE_BASE + slot;
}

int32_t Audio_QueueBufferSound(int32_t queueId, int32_t buffer, int32_t offset, int32_t length)
{
    if (g_bAudioOff || !Audio_Available())
        return -1;
    SoundAsset* queue = Queue(queueId);
    if (queue == nullptr)
    {
        g_pMainLog->Output("audio_queue_buffer_sound : Invalid queue id: %d\n", queueId);
        return -1;
    }
    // Each queued piece is a full buffer sound with its own slot and pin. It is freed when
    // Audio_FlushQueueBuffers finds it played, so callers never receive its id.
    const int32_t soundId = Audio_CreateBufferSound(buffer, queue->queueDataType, queue->sampleRate, offset,
                                                    length, queue->queueChannels);
    if (soundId < 0)
    {
        g_pMainLog->Output("audio_queue_buffer_sound : Invalid buffer sound id: %d\n", soundId);
        return -1;
    }
    // The first piece, or the first after the voice was lost to another sound, has to get a voice.
    // Later pieces join the same source, which is what chains them.
    SoundVoice* voice = QueueVoice(queue, queueId);
    if (voice == nullptr)
    {
        voice = Audio_GetVoice(queueId, 10.0f);
        if (voice == nullptr)
        {
            // Nothing will play it: it would only hold its buffer.
            Audio_FreeBufferSound(soundId);
            return -1;
        }
        voice->instanceId = g_Audio.nextInstanceId++;
        // QueueVoice recognises the voice by this id. Without it the next piece would take a
        // second voice and the chain would break.
        voice->soundId = queueId;
        voice->gain = 1.0f;
        voice->rampEndTime = 0;
        voice->stopCountdown = 0;
        voice->beingStopped = false;
        voice->listenerMask = g_Audio.defaultListenerMask;
        voice->loop = false;
        voice->priority = 10.0f;
        const ALuint source = Audio_VoiceSource(voice);
        alSourcef(source, AL_MAX_DISTANCE, 100000.0f);
        alSourcef(source, AL_GAIN, SoundAsset_Gain(queue));
        alSourcef(source, AL_PITCH, queue->pitch);
        // Relative to the listener and at the origin, the source plays at the listener's position,
        // and with the distance model at 0 no falloff applies.
        alSourcei(source, AL_SOURCE_RELATIVE, 1);
        alSource3f(source, AL_POSITION, 0.0f, 0.0f, 0.0f);
        alSource3f(source, AL_VELOCITY, 0.0f, 0.0f, 0.0f);
        alSourcei(source, AL_DISTANCE_MODEL, 0);
        queue->queueVoice = voice;
    }
    const ALuint source = Audio_VoiceSource(voice);
    const SoundAsset* sound = Audio_LookupSound(soundId);
    if (sound != nullptr && sound->alBuffer > 0)
    {
        const ALuint name = ALuint(sound->alBuffer);
        alSourceQueueBuffers(source, 1, &name);
        // Reading the error also clears it, so the check further down reports what goes wrong
        // after this point.
        if (const ALenum error = alGetError(); error != AL_NO_ERROR)
            g_pMainLog->Output("audio_queue_buffer_sound : OpenAL Error queueing buffer %d\n", error);
        // By OpenAL's rules a looping source does not count its buffers as processed, so the flush
        // would find nothing to free.
        alSourcei(source, AL_LOOPING, 0);
    }
    if (const ALenum error = alGetError(); error != AL_NO_ERROR)
        g_pMainLog->Output("audio_queue_buffer_sound : OpenAL Error playing queued sound %d\n", error);
    // The result is the voice's instance id, the same for each piece while the queue keeps its
    // voice. The function adds the buffer but does not start the source.
    return voice->instanceId;
}

// Takes the played buffers off the voice's source, frees their buffer sounds and posts one event
// for each. The shutdown flag is passed on in the event, so the game can tell a piece that ended
// from one cut off by Audio_FreePlayQueue.
void Audio_FlushQueueBuffers(SoundVoice* voice, int32_t queueId, bool shutdown)
{
    if (voice == nullptr)
        return;
    const ALuint source = Audio_VoiceSource(voice);
    ALint processed = 0;
    alGetSourcei(source, AL_BUFFERS_PROCESSED, &processed);
    for (ALint i = 0; i < processed; ++i)
    {
        ALuint name = 0;
        // Unqueuing comes before the free, since AL refuses to delete a buffer that is still
        // queued and it would land in the retired list.
        alSourceUnqueueBuffers(source, 1, &name);
        int32_t bufferId = -1;
        for (int32_t slot = 0; slot < g_Audio.bufferSounds.Count(); ++slot)
        {
            const SoundAsset* sound = g_Audio.bufferSounds[slot];
            if (sound != nullptr && name != 0 && sound->alBuffer == int32_t(name))
            {
                // Copied before the free, which destroys the record. If no sound matches the AL
                // name, the event carries buffer_id -1.
                bufferId = sound->bufferIndex;
                Audio_FreeBufferSound(AUDIO_BUFFER_SOUND_BASE + slot);
                break;
            }
        }
        if (Audio_IsQueueId(voice->soundId) && g_SoundDataServices.mapCreateWith != nullptr)
        {
            // Map entries are passed as key, number and text, after the number of entries. A null
            // text goes with a numeric value.
            const int32_t map = g_SoundDataServices.mapCreateWith(
                3, "queue_id", double(queueId), nullptr, "buffer_id", double(bufferId), nullptr, "queue_shutdown",
                shutdown ? 1.0 : 0.0, nullptr);
            Async_QueueEvent(map, 74);
        }
    }
}

int32_t Audio_FreePlayQueue(int32_t queueId)
{
    SoundAsset* queue = Queue(queueId);
    if (queue == nullptr)
        return 0;
    // The voice is touched only while it still carries this queue's id. The flush has to run
    // before Audio_StopVoice, while the source still holds the buffers and the voice still names
    // the queue.
    if (SoundVoice* voice = QueueVoice(queue, queueId))
    {
        // A stop counts every queued buffer as played (no play first: the
        // mixer could sound a block of it in between).
        alSourceStop(Audio_VoiceSource(voice));
        Audio_FlushQueueBuffers(voice, queueId, true);
        Audio_StopVoice(voice, true);
    }
    g_Audio.queues[queueId - AUDIO_QUEUE_BASE] = nullptr;
    Audio_FreeSoundAsset(queue);
    return 1;
}

// ---- Streams -----------------------------------------------------------------------------

int32_t Audio_CreateStream(const char* fileName)
{
    // The path starts empty and stays so when neither place has the file, which is what the test
    // below relies on. A file in the save area wins over one of the same name in the bundle.
    char path[kLoadSavePathMax] = {};
    if (fileName != nullptr && LoadSave_SaveFileExists(fileName))
        LoadSave_MapSavePath(path, sizeof path, 0, fileName);
    else if (fileName != nullptr && LoadSave_BundleFileExists(fileName))
        LoadSave_MapBundlePath(path, sizeof path, 0, fileName);
    if (path[0] == '\0')
    {
        g_pMainLog->Output("audio_create_stream : could not file file '%s'\n", fileName != nullptr ? fileName : "");
        return -1;
    }
    const int32_t slot = Audio_TakeSlot(g_Audio.streams, 1);
    if (slot < 0)
        return -1;
    SoundAsset* stream = NewRuntimeSound();
    stream->alBuffer = 0;
    stream->streamedFromFile = true;
    stream->compressed = true;
    // The path is a local array, so the record needs copies of its own. Nothing is opened or
    // decoded at this point.
    stream->fileName = MemCopyText(path);
    stream->bundlePath = MemCopyText(path);
    g_Audio.streams[slot] = stream;
    g_pMainLog->Output("create stream %d\n", AUDIO_STREAM_BASE + slot);
    return AUDIO_STREAM_BASE + slot;
}

// Stops the stream's voices and marks the record as destroyed without freeing it or emptying its
// slot. Success gives 1, and an invalid or empty id gives -1.
int32_t Audio_DestroyStream(int32_t id)
{
    if (id < AUDIO_STREAM_BASE || id >= AUDIO_INSTANCE_THRESHOLD)
    {
        g_pMainLog->Output("audio_destroy_stream : Invalid stream id: %d\n", id);
        return -1;
    }
    SoundAsset** slot = g_Audio.streams.At(id - AUDIO_STREAM_BASE);
    if (slot == nullptr || *slot == nullptr)
        return -1;
    for (SoundVoice* voice : g_Audio.voices)
    {
        if (voice->soundId == id)
            Audio_StopVoice(voice, true);
    }
    (*slot)->destroyed = true;
    Audio_ForgetRamp(*slot);
    return 1;
}

// ---- Recording ---------------------------------------------------------------------------

int32_t Audio_EnumerateRecorders()
{
    for (char* name : g_Audio.recorderNames)
        MemFree(name);
    g_Audio.recorderNames.Resize(0);
    const char* list = alcGetString(nullptr, ALC_CAPTURE_DEVICE_SPECIFIER);
    // The device list is a run of zero-terminated names closed by an empty one: "A", "B" and the
    // final empty string give two entries. The new list may be in another order, so device indexes
    // from an earlier call may no longer fit.
    for (const char* name = list; name != nullptr && *name != '\0'; name += std::strlen(name) + 1)
        g_Audio.recorderNames.Add(MemCopyText(name));
    return g_Audio.recorderNames.Count();
}

int32_t Audio_GetRecorderInfo(int32_t index)
{
    const int32_t count = g_Audio.recorderNames.Count();
    if (index < 0 || index > count)
    {
        g_pMainLog->Output("audio_get_recorder_info: device %d not available\n", index);
        return -1;
    }
    // An index equal to the count is reported as a detached device. Testing it first also keeps
    // the name from being read past the end: with two names, index 2 stops here and index 3
    // stopped above.
    if (index == count || g_Audio.recorderNames[index][0] == '\0')
    {
        g_pMainLog->Output("audio_get_recorder_info: device %d no longer attached\n", index);
        return -1;
    }
    if (g_SoundDataServices.mapCreateWith == nullptr)
        return -1;
    // The format and rate reported match what Audio_StartRecording opens: 16-bit samples at 16000
    // Hz.
    return g_SoundDataServices.mapCreateWith(5, "name", 0.0, g_Audio.recorderNames[index], "index",
                                             double(index), nullptr, "data_format", 4.0, nullptr, "sample_rate",
                                             16000.0, nullptr, "channels", 0.0, nullptr);
}

int32_t Audio_StartRecording(int32_t deviceIndex)
{
    const int32_t count = g_Audio.recorderNames.Count();
    if (deviceIndex < 0 || deviceIndex > count)
    {
        g_pMainLog->Output("audio_start_recording: device %d out of range\n", deviceIndex);
        return -1;
    }
    if (deviceIndex == count || g_Audio.recorderNames[deviceIndex][0] == '\0')
    {
        g_pMainLog->Output("audio_start_recording: device %d not available\n", deviceIndex);
        return -1;
    }
    const char* name = g_Audio.recorderNames[deviceIndex];
    AudioRecorder* recorder = nullptr;
    // Recorders are matched by device name, not by index, because a new enumeration can renumber
    // the devices while one is recording.
    for (AudioRecorder* r : g_Audio.recorders)
    {
        if (r != nullptr && r->deviceName != nullptr && std::strcmp(r->deviceName, name) == 0)
        {
            if (r->recording)
            {
                g_pMainLog->Output("audio_start_recording: device %d already recording\n", deviceIndex);
                return -1;
            }
            recorder = r;
        }
    }
    if (recorder == nullptr)
    {
        int32_t slot = -1;
        // Ends at the first empty slot. If there is none, slot is still -1 and the list grows by
        // one.
        for (int32_t i = 0; i < g_Audio.recorders.Count() && slot < 0; ++i)
            slot = g_Audio.recorders[i] == nullptr ? i : -1;
        if (slot < 0)
        {
            slot = g_Audio.recorders.Count();
            g_Audio.recorders.Add(nullptr);
        }
        recorder = new AudioRecorder;
        g_Audio.recorders[slot] = recorder;
        // The capture buffer holds 32000 samples, two seconds at 16000 Hz, so Audio_DrainRecorders
        // has to run more often than that or samples are lost.
        recorder->device = alcCaptureOpenDevice(name, 16000, AL_FORMAT_MONO16, 32000);
        Audio_CheckALError("alcCaptureOpenDevice");
        if (recorder->device == nullptr)
        {
            g_Audio.recorders[slot] = nullptr;
            delete recorder;
            g_pMainLog->Output("audio_start_recording : Unable to open recording device '%s'\n", name);
            return -1;
        }
        recorder->sampleRate = 16000;
        recorder->format = AL_FORMAT_MONO16;
        recorder->deviceName = MemCopyText(name);
    }
    alcCaptureStart(recorder->device);
    Audio_CheckALError("alcCaptureStart");
    recorder->recording = true;
    // Returns the recorder's slot, which can differ from the device index. Audio_StopRecording
    // expects this number, and the recording events carry it as channel_index.
    for (int32_t i = 0; i < g_Audio.recorders.Count(); ++i)
    {
        if (g_Audio.recorders[i] == recorder)
            return i;
    }
    g_pMainLog->Output("audio_start_recording: error finding recording device\n");
    return -1;
}

int32_t Audio_StopRecording(int32_t recorderIndex)
{
    AudioRecorder** slot = Recorder(recorderIndex);
    if (slot == nullptr || !(*slot)->recording)
    {
        g_pMainLog->Output("audio_stop_recording : recorder %d is not currently recording\n", recorderIndex);
        return -1;
    }
    // Closes the device for good. Samples that Audio_DrainRecorders has not collected yet go with
    // it.
    FreeRecorder(slot);
    return 0;
}

void Audio_StopAllRecorders()
{
    for (int32_t i = 0; i < g_Audio.recorders.Count(); ++i)
    {
        if (AudioRecorder** slot = Recorder(i); slot != nullptr && (*slot)->recording)
            FreeRecorder(slot);
    }
}

void Audio_DrainRecorders()
{
    for (int32_t i = 0; i < g_Audio.recorders.Count(); ++i)
    {
        AudioRecorder* r = g_Audio.recorders[i];
        if (r == nullptr || !r->recording)
            continue;
        ALCint available = 0;
        alcGetIntegerv(r->device, ALC_CAPTURE_SAMPLES, 1, &available);
        // More than a tenth of a second waiting.
        if (int64_t(available) * 10 <= r->sampleRate || g_SoundDataServices.bufferFromBytes == nullptr)
            continue;
        // Each sample is 16-bit mono, so two bytes. At 16000 Hz, 1600 waiting samples are left for
        // a later call, while 1601 are taken as 3202 bytes.
        const int32_t bytes = available * 2;
        uint8_t* samples = static_cast<uint8_t*>(MemAlloc(size_t(bytes)));
        if (samples == nullptr)
            continue;
        alcCaptureSamples(r->device, samples, available);
        const int32_t buffer = g_SoundDataServices.bufferFromBytes(samples, bytes, kBufferFast);
        // The samples are freed right away, so the new buffer must hold its own copy of them.
        MemFree(samples);
        if (buffer < 0)
            continue;
        const int32_t map = g_SoundDataServices.mapCreateWith(3, "buffer_id", double(buffer), nullptr,
                                                              "channel_index", double(i), nullptr, "data_len",
                                                              double(bytes), nullptr);
        Async_QueueEventWithBuffer(map, buffer, 73);
    }
}

// ---- Sync groups ---------------------------------------------------------------------------

int32_t Audio_CreateSyncGroup(bool looping)
{
    const int32_t group = g_OggAudio.CreateSyncGroup(looping);
    Audio_CheckALError("Audio_CreateSyncGroup");
    return group;
}

void Audio_DestroySyncGroup(int32_t group)
{
    g_OggAudio.DestroySyncGroup(group);
}

int32_t Audio_PlayInSyncGroup(int32_t group, int32_t soundId)
{
    if (g_bAudioOff || !Audio_Available())
        return -1;
    SoundAsset* sound = Audio_LookupSound(soundId);
    if (sound == nullptr)
    {
        g_pMainLog->Output("Error: no sound exists for soundid %d\n", soundId);
        return -1;
    }
    // Sync groups run inside the Ogg decoder, so a sound that does not go through it cannot join
    // one.
    if (!Audio_IsDecoded(sound))
    {
        g_pMainLog->Output("Error: cannot play uncompressed sounds in a sync group\n");
        return -1;
    }
    if (!AudioGroup_IsLoaded(sound->groupId))
    {
        g_pMainLog->Output("%s: Audio Group %d is not loaded\n", Audio_GetName(soundId), sound->groupId);
        return -1;
    }
    // The path is resolved before the decoder is handed the sound.
    Audio_ResolveBundlePath(sound);
    return g_OggAudio.PlaySound(-1, sound, false, 1, group, 0.0f);
}

void Audio_StartSyncGroup(int32_t group)
{
    g_OggAudio.PlaySyncGroup(group);
}

void Audio_StopSyncGroup(int32_t group)
{
    g_OggAudio.StopSyncGroup(group);
}

void Audio_PauseSyncGroup(int32_t group)
{
    g_OggAudio.PauseSyncGroup(group);
}

void Audio_ResumeSyncGroup(int32_t group)
{
    g_OggAudio.ResumeSyncGroup(group);
}

float Audio_GetSyncGroupTrackPos(int32_t group)
{
    return g_OggAudio.GetSyncGroupPosition(group);
}

bool Audio_IsSyncGroupPlaying(int32_t group)
{
    if (g_bAudioOff || !Audio_Available())
        return false;
    return g_OggAudio.IsSyncGroupPlaying(group);
}

void Audio_SetSyncGroupDebug(int32_t group)
{
    // This assigns the overlay flags rather than adding to them: any group but -1 leaves just the
    // compressed-audio view on, and -1 turns off every view.
    g_DebugOverlayFlags = group == -1 ? 0 : 0x20;
    g_OggAudio.SetSyncDebug(group);
}

// ---- Freeing -------------------------------------------------------------------------------

void Audio_FreeRuntimeSounds()
{
    // Buffer sounds go first. Those still queued on a source end up in the retired list, which is
    // why the retry has to come after this loop. Empty slots are skipped by Audio_FreeBufferSound.
    for (int32_t slot = 0; slot < g_Audio.bufferSounds.Count(); ++slot)
        Audio_FreeBufferSound(AUDIO_BUFFER_SOUND_BASE + slot);
    for (SoundAsset*& queue : g_Audio.queues)
    {
        Audio_FreeSoundAsset(queue);
        queue = nullptr;
    }
    for (SoundAsset*& stream : g_Audio.streams)
    {
        Audio_FreeSoundAsset(stream);
        stream = nullptr;
    }
    // Nothing is queued any more: every buffer can go now.
    Audio_RetryRetiredBuffers();
    // Entries that survived the retry have their pins released all the same, as the list is
    // emptied next and no later tick would find them.
    for (const AudioRetiredBuffer& r : g_Audio.retired)
        Unpin(r.pin);
    g_Audio.retired.Resize(0);
    g_Audio.bufferSounds.Resize(0);
    g_Audio.bufferPins.Resize(0);
    g_Audio.queues.Resize(0);
    g_Audio.streams.Resize(0);
}
