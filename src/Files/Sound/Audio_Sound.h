// The sound system: sound assets and ids, voices and playback, emitters and
// the listener, gain, pitch and track position, buffer sounds, play queues,
// streams, recording, sync groups and audio groups. The audio builtins bind
// these; the sequence player's audio tracks use the play, stop, pause,
// track-position and emitter operations with the same meanings.
//
// One number space names every sound: assets of the game data file from 0,
// buffer sounds from 100000, play queues from 200000, streams from 300000,
// and playing instances from 400001 up. An id at or above 400000 names one
// playing instance; a smaller id names a sound, and every voice playing it.
//
// Everything runs on the main thread. With -noaudio, and when the game's
// options do not enable audio, the playing operations do nothing and return
// their failure values; the record queries still answer.
#pragma once

#include <cstdint>

struct SoundAsset;
struct SoundVoice;

// The game uses the sound system: its options enabled it and -noaudio was
// not given.
bool Audio_Available();

// ---- Sound assets and ids ------------------------------------------------------

// The chunk readers of the game data file. Every offset and length is
// checked against the file (image of imageSize bytes) before it is used; a
// reader that finds one outside raises the load error naming its chunk.
bool Audio_Load(const uint8_t* payload, uint32_t length, const uint8_t* image, uint64_t imageSize);
// The AUDO reader, for the game data file (group 0) and for group files:
// entry offsets count from the start of image. False when the chunk is
// malformed (nothing taken then).
bool Audio_WAVs(const uint8_t* payload, uint32_t length, const uint8_t* image, uint64_t imageSize,
                int32_t groupId);
bool AudioGroup_Load(const uint8_t* payload, uint32_t length, const uint8_t* image, uint64_t imageSize);
// The three readers over the loaded game data file, as the chunk pass hands
// them their payloads.
bool Audio_ReadSOND(const uint8_t* payload, uint32_t length);
bool Audio_ReadAUDO(const uint8_t* payload, uint32_t length);
bool Audio_ReadAGRP(const uint8_t* payload, uint32_t length);
// After a main pass without audio data: the sounds whose data the game data
// file was to hold are said on the main log (the game runs, they are
// silent).
void Audio_AUDOMissing();

// Game preparation, after Audio_Init: groups set up, group 0's sounds made
// playable.
void Audio_PrepareSounds();
void Audio_PrepareSound(SoundAsset* sound, int32_t groupId);

SoundAsset* Audio_LookupSound(int32_t id);
// The asset of that name (the last of several), or -1.
int32_t Audio_FindSound(const char* name);
const char* Audio_GetName(int32_t id);
int32_t Audio_GetType(int32_t id);
bool Audio_Exists(int32_t id);
bool Audio_IsDecoded(const SoundAsset* sound);
void Audio_FreeSoundAsset(SoundAsset* sound);

// ---- Voices and playback -------------------------------------------------------

SoundVoice* Audio_GetVoice(int32_t soundId, float priority);
bool Audio_BindVoiceBuffer(SoundAsset* sound, SoundVoice* voice);
// An instance id; -1 or 0 on failure.
int32_t Audio_PlaySimpleSound(int32_t soundId, int32_t loop, float priority);
int32_t Audio_PlaySoundAt(int32_t soundId, float x, float y, float z, float falloffReference,
                          float falloffMaximum, float falloffFactor, int32_t loop, float priority);
int32_t Audio_PlaySound(int32_t emitter, int32_t soundId, int32_t loop, float priority);
// The active voice without a pending stop that plays this instance.
SoundVoice* Audio_FindVoice(int32_t instanceId);
void Audio_StopVoice(SoundVoice* voice, bool immediate);
void Audio_ReleaseVoice(SoundVoice* voice);
void Audio_StopSound(int32_t id);
void Audio_StopAll(bool immediate);
void Audio_PauseSound(int32_t id);
void Audio_ResumeSound(int32_t id);
void Audio_PauseAll();
void Audio_ResumeAll();
bool Audio_IsVoicePlaying(const SoundVoice* voice);
bool Audio_IsPlaying(int32_t id);
bool Audio_IsPaused(int32_t id);

// ---- Emitters, listener, falloff, listener masks -------------------------------

int32_t Audio_CreateEmitter();
void Audio_FreeEmitter(int32_t index);
bool Audio_EmitterExists(int32_t index);
// Non-empty slots, active or not.
int32_t Audio_EmitterCount();
void Audio_SetEmitterPosition(int32_t index, float x, float y, float z);
void Audio_SetEmitterVelocity(int32_t index, float vx, float vy, float vz);
void Audio_SetEmitterGain(int32_t index, float gain);
void Audio_SetEmitterPitch(int32_t index, float pitch);
void Audio_SetEmitterFalloff(int32_t index, float reference, float maximum, float factor);
void Audio_SetEmitterListenerMask(int32_t index, int32_t mask);
// Coordinate: 0 x, 1 y, 2 z, 3 vx, 4 vy, 5 vz; 0 for an invalid emitter.
float Audio_GetEmitterCoordinate(int32_t index, int32_t coordinate);
float Audio_GetEmitterGain(int32_t index);
float Audio_GetEmitterPitch(int32_t index);
int32_t Audio_GetEmitterListenerMask(int32_t index);

void Audio_SetListenerPosition(int32_t index, float x, float y, float z);
void Audio_SetListenerVelocity(int32_t index, float vx, float vy, float vz);
void Audio_SetListenerOrientation(int32_t index, float atX, float atY, float atZ, float upX, float upY,
                                  float upZ);
// Pushes a changed listener to AL (the tick).
void Audio_ApplyListener();
// A new ds_map of the listener's data; -1 for any index but 0.
int32_t Audio_GetListenerData(int32_t index);
void Audio_SetMasterGain(int32_t index, float gain);
float Audio_GetMasterGain(int32_t index);
int32_t Audio_GetListenerInfo(int32_t index);
int32_t Audio_GetDefaultListenerMask();
void Audio_SetDefaultListenerMask(int32_t mask);
void Audio_SetFalloffModel(int32_t model);
int32_t Audio_GetInstanceListenerMask(int32_t instanceId);
void Audio_SetInstanceListenerMask(int32_t instanceId, int32_t mask);

// ---- Lifecycle and tick -----------------------------------------------------------

// Audio_Init's third step, with a context current: listener, sources,
// distance model.
void Audio_InitSystem();
void Audio_CreateSources(int32_t count);
void Audio_SetChannelCount(int32_t count);
void Audio_Tick();
void Audio_Shutdown();
void Audio_Suspend();
void Audio_Resume();
void Audio_QueueSystemStatusEvent();

// ---- Gain, pitch, track position, length -----------------------------------------

void Audio_SetGain(int32_t id, float gain, int32_t milliseconds);
float Audio_GetGain(int32_t id);
void Audio_ApplySoundGain(int32_t soundId);
void Audio_SetPitch(int32_t id, float pitch);
float Audio_GetPitch(int32_t id);
void Audio_SetTrackPos(int32_t id, float seconds);
float Audio_GetTrackPos(int32_t id);
float Audio_GetSoundLength(int32_t id);

// ---- Buffer sounds, play queues, streams, recording, sync groups ----------------

int32_t Audio_CreateBufferSound(int32_t buffer, int32_t dataType, int32_t sampleRate, int32_t offset,
                                int32_t length, int32_t channels);
int32_t Audio_FreeBufferSound(int32_t id);
int32_t Audio_CreatePlayQueue(int32_t dataType, int32_t sampleRate, int32_t channels);
int32_t Audio_QueueBufferSound(int32_t queueId, int32_t buffer, int32_t offset, int32_t length);
int32_t Audio_FreePlayQueue(int32_t queueId);
void Audio_FlushQueueBuffers(SoundVoice* voice, int32_t queueId, bool shutdown);
int32_t Audio_CreateStream(const char* fileName);
int32_t Audio_DestroyStream(int32_t id);
int32_t Audio_EnumerateRecorders();
int32_t Audio_GetRecorderInfo(int32_t index);
int32_t Audio_StartRecording(int32_t deviceIndex);
int32_t Audio_StopRecording(int32_t recorderIndex);
// Raises the recorded-audio event of every recorder with enough samples.
void Audio_DrainRecorders();
void Audio_StopAllRecorders();

int32_t Audio_CreateSyncGroup(bool looping);
void Audio_DestroySyncGroup(int32_t group);
int32_t Audio_PlayInSyncGroup(int32_t group, int32_t soundId);
void Audio_StartSyncGroup(int32_t group);
void Audio_StopSyncGroup(int32_t group);
void Audio_PauseSyncGroup(int32_t group);
void Audio_ResumeSyncGroup(int32_t group);
float Audio_GetSyncGroupTrackPos(int32_t group);
bool Audio_IsSyncGroupPlaying(int32_t group);
void Audio_SetSyncGroupDebug(int32_t group);

// ---- Audio groups -------------------------------------------------------------------

void AudioGroup_Setup();
bool AudioGroup_StartLoad(int32_t id);
bool AudioGroup_Unload(int32_t id);
bool AudioGroup_IsLoaded(int32_t id);
int32_t AudioGroup_GetProgress(int32_t id);
const char* AudioGroup_GetName(int32_t id);
void Audio_StopGroup(int32_t id);
void Audio_SetGroupGain(int32_t id, float gain, int32_t milliseconds);
bool Audio_IsGroupIdle(int32_t id);
void AudioGroup_Update();
void Audio_PrepareGroupSounds(int32_t id);
void AudioGroup_DestroyAll();
