// Audio groups: the sounds of every group but 0 get their data from the
// group's own file "audiogroup%d.dat", read when the game asks and prepared
// on the group's load thread; the tick reports the end of a load and
// finishes an unload once none of the group's sounds plays.
#include "Platform/FileSystem/LoadSave.h"
#include "Files/Runner/Runner_AsyncEvents.h"
#include "Files/Sound/Audio_Internal.h"
#include "Files/Sound/Audio_Sound.h"
#include "Files/Sound/Sound_DataServices.h"
#include "Files/Sound/ZrOpenAL/ZrOpenAL.h"
#include "Files/Support/Support_Console.h"
#include "Platform/MemoryManager.h"
#include "Platform/MemoryManager_Quiet.h"
#include "Platform/Platform_Thread.h"

#include <cstdio>
#include <cstring>

namespace
{

const char* const kStateNames[] = {"Unloaded", "Loading...", "Loaded", "Unloading..."};

AudioGroup* Group(int32_t id)
{
    return id >= 0 && id < g_Audio.groupCount ? g_Audio.groups[id] : nullptr;
}

void SetState(AudioGroup* group, int32_t state)
{
    group->state.store(state);
    g_pMainLog->Output("Audio group %d -> %s\n", group->id, kStateNames[state]);
}

void PrepareAll(AudioGroup* group)
{
    for (int32_t i = 0; i < group->soundCount; ++i)
    {
        Audio_PrepareSound(group->sounds[i], group->id);
        ++group->prepared;
        group->lock->Lock();
        group->progress = group->prepared * 100 / group->soundCount;
        group->lock->Unlock();
    }
}

void LoadThread(Thread* self)
{
    PrepareAll(static_cast<AudioGroup*>(self->argument));
}

// The group of a voice's sound (a destroyed stream has none); -1.
int32_t VoiceGroup(const SoundVoice* voice)
{
    const SoundAsset* sound = Audio_LookupSound(voice->soundId);
    return sound != nullptr ? sound->groupId : -1;
}

uint32_t U32(const uint8_t* at)
{
    uint32_t v;
    std::memcpy(&v, at, 4);
    return v;
}

// Lets the group's sounds go of the file image: their AL buffers (which
// point into it) are deleted. False while one of them is still held by a
// source.
bool ReleaseSounds(AudioGroup* group)
{
    bool all = true;
    for (int32_t i = 0; i < group->soundCount; ++i)
    {
        SoundAsset* sound = group->sounds[i];
        if (sound->alBuffer > 0)
        {
            const ALuint name = ALuint(sound->alBuffer);
            alGetError();
            if (alIsBuffer(name))
                alDeleteBuffers(1, &name);
            if (alGetError() != AL_NO_ERROR)
            {
                all = false;
                continue;
            }
            sound->alBuffer = -1;
        }
        sound->dataEntry = nullptr;
        sound->compressedData = nullptr;
        sound->compressedSize = 0;
    }
    return all;
}

} // namespace

void AudioGroup_Setup()
{
    if (g_Audio.groupCount == 0)
        return;
    for (int32_t g = 0; g < g_Audio.groupCount; ++g)
    {
        g_Audio.groups[g]->soundCount = 0;
        g_Audio.groups[g]->listed = 0;
    }
    for (const SoundAsset* sound : g_Audio.assets)
    {
        if (AudioGroup* group = sound != nullptr ? Group(sound->groupId) : nullptr)
            ++group->soundCount;
    }
    for (int32_t g = 0; g < g_Audio.groupCount; ++g)
    {
        AudioGroup* group = g_Audio.groups[g];
        MemFree(group->sounds);
        group->sounds = group->soundCount > 0
                            ? static_cast<SoundAsset**>(MemAlloc(sizeof(SoundAsset*) * size_t(group->soundCount)))
                            : nullptr;
    }
    for (SoundAsset* sound : g_Audio.assets)
    {
        if (AudioGroup* group = sound != nullptr ? Group(sound->groupId) : nullptr)
            group->sounds[group->listed++] = sound;
    }
}

bool AudioGroup_StartLoad(int32_t id)
{
    AudioGroup* group = id > 0 ? Group(id) : nullptr;
    if (group == nullptr || group->soundCount < 1 || group->state.load() != AUDIO_GROUP_UNLOADED)
        return false;
    char name[128];
    std::snprintf(name, sizeof name, "audiogroup%d.dat", id);
    int64_t size = 0;
    uint8_t* image = LoadSave_ReadBundleFile(name, &size);
    if (image == nullptr)
    {
        g_pMainLog->Output("Failed to load %s\n", name);
        return false;
    }
    // The AUDO chunk, whole inside the file, and every entry it names.
    const uint32_t chunkSize = size >= 16 ? U32(image + 12) : 0;
    if (size < 16 || std::memcmp(image + 8, "AUDO", 4) != 0 || chunkSize == 0 ||
        16 + uint64_t(chunkSize) > uint64_t(size) || !Audio_WAVs(image + 16, chunkSize, image, uint64_t(size), id))
    {
        g_pMainLog->Output("Format error loading %s\n", name);
        MemFree(image);
        return false;
    }
    group->fileImage = image;
    group->fileSize = size;
    group->prepared = 0;
    group->progress = 0;
    SetState(group, AUDIO_GROUP_LOADING);
    if (group->loadThread == nullptr)
    {
        group->loadThread = new Thread;
        group->lock = new Mutex("AudioGroupMutex");
    }
    if (!Thread::Start(group->loadThread, LoadThread, group, "Audio group load thread", 0))
    {
        // Without a thread the group is prepared here; the tick reports it.
        PrepareAll(group);
    }
    return true;
}

bool AudioGroup_Unload(int32_t id)
{
    AudioGroup* group = id > 0 ? Group(id) : nullptr;
    if (group == nullptr || group->state.load() != AUDIO_GROUP_LOADED)
        return false;
    SetState(group, AUDIO_GROUP_UNLOADING);
    Audio_StopGroup(id);
    return true;
}

bool AudioGroup_IsLoaded(int32_t id)
{
    if (id == 0)
        return true;
    const AudioGroup* group = Group(id);
    return group != nullptr && group->state.load() == AUDIO_GROUP_LOADED;
}

bool AudioGroup_IsLoading(int32_t id)
{
    const AudioGroup* group = Group(id);
    return group != nullptr && id != 0 && group->state.load() == AUDIO_GROUP_LOADING;
}

int32_t AudioGroup_GetProgress(int32_t id)
{
    if (id == 0)
        return 100;
    AudioGroup* group = Group(id);
    if (group == nullptr)
        return 0;
    const int32_t state = group->state.load();
    if (state == AUDIO_GROUP_LOADED)
        return 100;
    if (state != AUDIO_GROUP_LOADING || group->lock == nullptr)
        return 0;
    group->lock->Lock();
    const int32_t progress = group->progress;
    group->lock->Unlock();
    return progress;
}

const char* AudioGroup_GetName(int32_t id)
{
    const AudioGroup* group = Group(id);
    return group != nullptr && group->name != nullptr ? group->name : "<undefined>";
}

void Audio_StopGroup(int32_t id)
{
    for (SoundVoice* voice : g_Audio.voices)
    {
        if (voice->active && voice->stopCountdown == 0 && VoiceGroup(voice) == id)
            Audio_StopVoice(voice, false);
    }
}

void Audio_SetGroupGain(int32_t id, float gain, int32_t milliseconds)
{
    for (int32_t i = 0; i < g_Audio.assets.Count(); ++i)
    {
        if (g_Audio.assets[i] != nullptr && g_Audio.assets[i]->groupId == id)
            Audio_SetGain(i, gain, milliseconds);
    }
}

bool Audio_IsGroupIdle(int32_t id)
{
    for (SoundVoice* voice : g_Audio.voices)
    {
        if (!voice->active || VoiceGroup(voice) != id)
            continue;
        // A sound that ended by itself leaves its voice active until the
        // voice is next looked at: that is done here, or an unload would
        // wait for the next play.
        if (!voice->decoded && !Audio_IsVoicePlaying(voice))
        {
            Audio_ReleaseVoice(voice);
            continue;
        }
        return false;
    }
    return true;
}

void AudioGroup_Update()
{
    for (int32_t id = 1; id < g_Audio.groupCount; ++id)
    {
        AudioGroup* group = g_Audio.groups[id];
        const int32_t state = group->state.load();
        if (state == AUDIO_GROUP_LOADING && !group->loadThread->running.load())
        {
            group->loadThread->Join();
            SetState(group, AUDIO_GROUP_LOADED);
            // The event is made for the game's request: without the memory
            // for it the group is loaded all the same (audio_group_is_loaded
            // says so) and no event comes.
            if (g_SoundDataServices.mapCreateWith != nullptr &&
                !MemoryManager_DoForRequest(
                    [&]
                    {
                        Async_QueueEvent(g_SoundDataServices.mapCreateWith(2, "type", 0.0, "audiogroup_load",
                                                                           "group_id", double(id), nullptr),
                                         72);
                    }))
                g_pMainLog->Output("Audio group %d: no memory for its event; it is dropped\n", id);
        }
        else if (state == AUDIO_GROUP_UNLOADING && Audio_IsGroupIdle(id) && ReleaseSounds(group))
        {
            MemFree(group->fileImage);
            group->fileImage = nullptr;
            group->fileSize = 0;
            SetState(group, AUDIO_GROUP_UNLOADED);
        }
    }
}

void Audio_PrepareGroupSounds(int32_t id)
{
    AudioGroup* group = Group(id);
    if (group != nullptr && group->lock != nullptr)
        PrepareAll(group);
}

void AudioGroup_ForgetSounds()
{
    for (int32_t id = 0; id < g_Audio.groupCount; ++id)
    {
        AudioGroup* group = g_Audio.groups[id];
        if (group->loadThread != nullptr)
            group->loadThread->Join();
        if (group->fileImage != nullptr)
            ReleaseSounds(group);
        MemFree(group->sounds);
        group->sounds = nullptr;
        group->soundCount = 0;
        group->listed = 0;
    }
}

void AudioGroup_DestroyAll()
{
    // Sounds reading the images stop pointing into them.
    AudioGroup_ForgetSounds();
    for (int32_t id = 0; id < g_Audio.groupCount; ++id)
    {
        AudioGroup* group = g_Audio.groups[id];
        delete group->loadThread;
        delete group->lock;
        MemFree(group->fileImage);
        MemFree(group->name);
        delete group;
    }
    MemFree(g_Audio.groups);
    g_Audio.groups = nullptr;
    g_Audio.groupCount = 0;
}
