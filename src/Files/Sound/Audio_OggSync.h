// Sync groups, as COggAudio drives them: private to the Ogg Vorbis player.
#pragma once

#include "Files/Sound/Audio_Ogg.h"

#include <cstdint>

// A new group (accepting sounds, looping or not) with capacity channels;
// its thread is started at once. A group whose thread cannot be started
// keeps no channels and refuses every operation.
OggSyncThread* OggSync_Create(bool loop, int32_t capacity, int32_t index);
// Stops and joins its thread, logs what it had to say, frees everything.
void OggSync_Destroy(OggSyncThread* group);

int32_t OggSync_AddSound(OggSyncThread* group, SoundAsset* sound, bool loop, int32_t listenerMask,
                         float startSeconds);
bool OggSync_Play(OggSyncThread* group);
void OggSync_Stop(OggSyncThread* group);
void OggSync_Pause(OggSyncThread* group);
void OggSync_Resume(OggSyncThread* group);
bool OggSync_IsPlaying(const OggSyncThread* group);
float OggSync_Position(OggSyncThread* group);
bool OggSync_FindChannel(OggSyncThread* group, int32_t number, OggChannelState* out);
// One of the group's channels plays (or is about to play) the sound.
bool OggSync_UsesSound(OggSyncThread* group, const SoundAsset* sound);
// Logs the group's messages (prefixed with its index); true when the group
// has finished and is to be destroyed.
bool OggSync_UpdateGroup(OggSyncThread* group, int32_t index);
void OggSync_DrawDebug(OggSyncThread* group, int32_t index, int32_t groupsInUse,
                       const AudioDebugCanvas& canvas);
