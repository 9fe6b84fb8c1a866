// Helpers shared by the sound system's own files.
#pragma once

#include "Files/Sound/Audio_State.h"

#include <cstdint>

// The first empty slot of a sound table, else the table grows by growth
// empty slots and the first of them is taken; -1 without memory.
int32_t Audio_TakeSlot(TArray<SoundAsset*>& table, int32_t growth);
// Frees the asset and name tables with their records.
void Audio_FreeAssets();

// A file sound's path in the bundle, found once.
void Audio_ResolveBundlePath(SoundAsset* sound);

// Whether a group's load thread is preparing its sounds (which the main
// thread then leaves alone).
bool AudioGroup_IsLoading(int32_t id);
// The groups' sound lists are emptied and their files' sounds let go (the
// asset table is about to be freed).
void AudioGroup_ForgetSounds();

// The sounds whose gain ramp runs.
void Audio_TrackRamp(SoundAsset* sound);
void Audio_ForgetRamp(SoundAsset* sound);
// Advances a ramp to now; true once it has ended.
bool Audio_AdvanceRamp(float* gain, float startGain, float targetGain, int64_t startTime, int64_t* endTime,
                       int64_t now);

// The gain of a voice's sound: 1 when the sound is gone.
float Audio_VoiceSoundGain(const SoundVoice* voice);
// sound gain x voice gain x emitter gain on the voice's source, when it is
// active, has no stop pending and has a source.
void Audio_PushVoiceGain(SoundVoice* voice);
// The AL source of a voice (0 when it has none).
uint32_t Audio_VoiceSource(const SoundVoice* voice);
// The AL distance model of the current falloff model ("Audio falloff is an
// unknown model\n" and -1 for an invalid one).
int32_t Audio_SourceDistanceModel();
// The emitter of an index that exists (active or not), or null.
AudioEmitter* Audio_Emitter(int32_t index);
void Audio_EmitterRemoveVoice(AudioEmitter* emitter, SoundVoice* voice);
void Audio_EmitterAddVoice(AudioEmitter* emitter, SoundVoice* voice);
// Every voice's emitter slot is emptied (shutdown).
void Audio_FreeEmitters();
void Audio_FreeRuntimeSounds();
// Deletes the AL buffers of freed buffer sounds that a source held, where
// it can now, and lets their buffers go.
void Audio_RetryRetiredBuffers();
// The sound tables' ramps and the voices' ramps and gains, emitter
// positions, recorders and play queues: the tick's steps 7 to 11.
void Audio_TickSounds(int64_t now);
