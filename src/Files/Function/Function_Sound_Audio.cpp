// The audio_* builtins. Each reads its arguments (ids, indices, flags, masks,
// counts, milliseconds and buffer parameters as int32; positions, gains,
// pitches and priorities as reals used as floats), calls the sound system
// and gives back a real, a string or nothing. With -noaudio every one but
// audio_system_is_available, audio_sound_is_playable and
// audio_stop_recording returns at once, leaving the result as it was.
#include "Files/Code/Code_BuiltinBind.h"
#include "Files/Function/Function_Misc.h"
#include "Files/Function/Function_Sound.h"
#include "Files/Runner/Runner_CommandLine.h"
#include "Files/Sound/Audio_Sound.h"
#include "Files/Support/Support_Console.h"

namespace
{

// The binding of a builtin that -noaudio silences.
template <auto F> void AudioBind(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    // The flag is tested on each call, not at registration, so the builtins stay in the table with
    // -noaudio. The return stands before Builtin_Bind, so no argument is converted either.
    if (g_bAudioOff)
        return;
    Builtin_Bind<F>(result, self, other, argc, args);
}

// The sound system answers such questions with a bool and the builtins give reals: true becomes
// 1.0, false 0.0.
double B(bool v)
{
    return v ? 1.0 : 0.0;
}

// ---- Listener and falloff -------------------------------------------------------------

void ListenerPosition(float x, float y, float z)
{
    // The forms without an index work on listener 0. The audio_listener_set_* rows bind the same
    // sound system functions directly and take the index as one more argument, so they are
    // registered with 4, 4 and 7 arguments against 3, 3 and 6 here.
    Audio_SetListenerPosition(0, x, y, z);
}
void ListenerVelocity(float vx, float vy, float vz)
{
    Audio_SetListenerVelocity(0, vx, vy, vz);
}
void ListenerOrientation(float ax, float ay, float az, float ux, float uy, float uz)
{
    Audio_SetListenerOrientation(0, ax, ay, az, ux, uy, uz);
}
double ListenerGetData(int32_t index)
{
    // The double return type turns the sound system's answer into a real; the index goes through
    // with no range check here.
    return Audio_GetListenerData(index);
}
void MasterGain(float gain)
{
    // Sets the gain of listener 0; audio_set_master_gain binds Audio_SetMasterGain directly and
    // takes the index from the script.
    Audio_SetMasterGain(0, gain);
}
double GetMasterGain(int32_t index)
{
    return Audio_GetMasterGain(index);
}
double GetListenerCount()
{
    // A fixed answer that asks nothing of the sound system; it agrees with the index 0 used by the
    // forms without one.
    return 1.0;
}
double GetListenerInfo(int32_t index)
{
    return Audio_GetListenerInfo(index);
}
double GetListenerMask()
{
    // Reads the default mask, the counterpart of Audio_SetDefaultListenerMask, which the
    // audio_set_listener_mask row binds directly. Emitters and playing sounds have mask builtins
    // of their own.
    return Audio_GetDefaultListenerMask();
}

// ---- Emitters --------------------------------------------------------------------------

double EmitterCreate()
{
    return Audio_CreateEmitter();
}
double EmitterExists(int32_t e)
{
    return B(Audio_EmitterExists(e));
}
double EmitterGetGain(int32_t e)
{
    return Audio_GetEmitterGain(e);
}
double EmitterGetPitch(int32_t e)
{
    return Audio_GetEmitterPitch(e);
}
// One template serves six rows. The table uses 0, 1, 2 for x, y, z and 3, 4, 5 for vx, vy, vz, so
// audio_emitter_get_vy asks for coordinate 4. The numbers must stay in step with what
// Audio_GetEmitterCoordinate expects.
template <int32_t Coordinate> double EmitterGet(int32_t e)
{
    return Audio_GetEmitterCoordinate(e, Coordinate);
}
double EmitterGetListenerMask(int32_t e)
{
    return Audio_GetEmitterListenerMask(e);
}

// ---- Playing and controlling sounds ----------------------------------------------------

double PlaySound(int32_t sound, float priority, int32_t loop)
{
    // The order changes here: the script gives the priority before the loop flag, the sound system
    // takes the loop flag first. A script call with (5, 10, 1) arrives as (5, 1, 10). Numbers
    // convert silently, so a mistake in this order would still compile.
    return Audio_PlaySimpleSound(sound, loop, priority);
}
double PlaySoundOn(int32_t emitter, int32_t sound, int32_t loop, float priority)
{
    // Unlike in audio_play_sound, the loop flag already stands before the priority in the script's
    // arguments, so nothing is reordered.
    return Audio_PlaySound(emitter, sound, loop, priority);
}
double PlaySoundAt(int32_t sound, float x, float y, float z, float reference, float maximum, float factor,
                   int32_t loop, float priority)
{
    // The six floats pass in the script's order, position first and then the three falloff values.
    // As they share one type, the compiler would not notice two of them swapped.
    return Audio_PlaySoundAt(sound, x, y, z, reference, maximum, factor, loop, priority);
}
void StopAll()
{
    Audio_StopAll(false);
}
double IsPlaying(int32_t id)
{
    return B(Audio_IsPlaying(id));
}
double IsPaused(int32_t id)
{
    return B(Audio_IsPaused(id));
}
double GetGain(int32_t id)
{
    return Audio_GetGain(id);
}
double GetPitch(int32_t id)
{
    return Audio_GetPitch(id);
}
double SoundLength(int32_t id)
{
    return Audio_GetSoundLength(id);
}
double GetTrackPosition(int32_t id)
{
    return Audio_GetTrackPos(id);
}
double SoundGetListenerMask(int32_t id)
{
    return Audio_GetInstanceListenerMask(id);
}

// ---- Sounds, system and debug ------------------------------------------------------------

double Exists(int32_t id)
{
    // Serves two rows: audio_exists through AudioBind and audio_sound_is_playable through plain
    // Builtin_Bind. With -noaudio only the second still gives an answer.
    return B(Audio_Exists(id));
}
double GetType(int32_t id)
{
    return Audio_GetType(id);
}
double System()
{
    // Asks the sound system for its real state, while audio_system_is_available below answers a
    // constant.
    return B(Audio_Available());
}
double SystemIsAvailable()
{
    // Answers 1 without looking at Audio_Available. Its row uses plain Builtin_Bind, so the answer
    // is the same with -noaudio.
    return 1.0;
}
void Debug(int32_t on)
{
    // Stores the whole flag value instead of changing one bit, so other overlay flags are dropped
    // whether the argument turns it on or off: 1 stores 0x10, while 0 and -1 store 0.
    g_DebugOverlayFlags = on > 0 ? 0x10 : 0;
}

// ---- Audio groups ----------------------------------------------------------------------

double GroupLoad(int32_t group)
{
    return B(AudioGroup_StartLoad(group));
}
double GroupUnload(int32_t group)
{
    return B(AudioGroup_Unload(group));
}
double GroupIsLoaded(int32_t group)
{
    return B(AudioGroup_IsLoaded(group));
}
double GroupLoadProgress(int32_t group)
{
    return AudioGroup_GetProgress(group);
}

// ---- Buffer sounds, queues, streams and recording -----------------------------------------

double CreateBufferSound(int32_t buffer, int32_t type, int32_t rate, int32_t offset, int32_t length,
                         int32_t channels)
{
    // Six int32 arguments in a row: a swapped pair would still compile, so this order must stay
    // that of Audio_CreateBufferSound.
    return Audio_CreateBufferSound(buffer, type, rate, offset, length, channels);
}
double FreeBufferSound(int32_t id)
{
    return Audio_FreeBufferSound(id);
}
double CreatePlayQueue(int32_t type, int32_t rate, int32_t channels)
{
    return Audio_CreatePlayQueue(type, rate, channels);
}
double QueueSound(int32_t queue, int32_t buffer, int32_t offset, int32_t length)
{
    return Audio_QueueBufferSound(queue, buffer, offset, length);
}
double FreePlayQueue(int32_t queue)
{
    return Audio_FreePlayQueue(queue);
}
double CreateStream(const char* file)
{
    return Audio_CreateStream(file);
}
double DestroyStream(int32_t id)
{
    return Audio_DestroyStream(id);
}
double GetRecorderCount()
{
    // The count is the return value of an enumeration made on each call; nothing is remembered
    // here between calls.
    return Audio_EnumerateRecorders();
}
double GetRecorderInfo(int32_t index)
{
    return Audio_GetRecorderInfo(index);
}
double StartRecording(int32_t device)
{
    return Audio_StartRecording(device);
}
double StopRecording(int32_t recorder)
{
    // Bound without AudioBind, so this call reaches the sound system with -noaudio too.
    // audio_start_recording is silenced then, so a stop can arrive although that builtin has
    // started nothing.
    return Audio_StopRecording(recorder);
}

// ---- Sync groups ---------------------------------------------------------------------

double CreateSyncGroup(int32_t looping)
{
    // The script's number becomes a bool here: 1 loops, while 0 and negative values do not. The
    // play builtins above hand their loop number on unchanged instead.
    return Audio_CreateSyncGroup(looping > 0);
}
double PlayInSyncGroup(int32_t group, int32_t sound)
{
    return Audio_PlayInSyncGroup(group, sound);
}
double SyncGroupTrackPos(int32_t group)
{
    return Audio_GetSyncGroupTrackPos(group);
}
double SyncGroupIsPlaying(int32_t group)
{
    return B(Audio_IsSyncGroupPlaying(group));
}

// ---- Kept for old games ---------------------------------------------------------------

template <const char* Name> void Deprecated()
{
    // Name is a template argument, so each old builtin gets a function of its own and needs no
    // data at run time. The function has no parameters: whatever the script passes is ignored.
    g_pMainLog->Output("%s :: deprecated function\n", Name);
}
// Named arrays are needed because a string literal cannot be a template argument, while the
// address of a constexpr array at namespace scope can.
constexpr char kPlayMusic[] = "audio_play_music";
constexpr char kStopMusic[] = "audio_stop_music";
constexpr char kPauseMusic[] = "audio_pause_music";
constexpr char kResumeMusic[] = "audio_resume_music";
constexpr char kMusicGain[] = "audio_music_gain";
double MusicIsPlaying()
{
    // Written apart from the template because this builtin has a result: after the same log line
    // it answers 0, not playing.
    g_pMainLog->Output("audio_music_is_playing :: deprecated function\n");
    return 0.0;
}

// One row of the registration table, holding the three things RegisterBuiltin is given.
struct AudioBuiltin
{
    const char* name;
    // An instantiation of AudioBind or of Builtin_Bind. This choice alone decides whether -noaudio
    // silences the row, so a new row should normally use AudioBind.
    BuiltinFn fn;
    // The argument count to register. It is written by hand and may exceed what the function
    // takes: audio_play_music is registered with 2 for a function without parameters.
    int argc;
};

// In their registration order.
const AudioBuiltin kBuiltins[] = {
    {"audio_listener_position", AudioBind<ListenerPosition>, 3},
    {"audio_listener_velocity", AudioBind<ListenerVelocity>, 3},
    {"audio_listener_orientation", AudioBind<ListenerOrientation>, 6},
    {"audio_listener_set_position", AudioBind<Audio_SetListenerPosition>, 4},
    {"audio_listener_set_velocity", AudioBind<Audio_SetListenerVelocity>, 4},
    {"audio_listener_set_orientation", AudioBind<Audio_SetListenerOrientation>, 7},
    {"audio_listener_get_data", AudioBind<ListenerGetData>, 1},
    {"audio_master_gain", AudioBind<MasterGain>, 1},
    {"audio_set_master_gain", AudioBind<Audio_SetMasterGain>, 2},
    {"audio_get_master_gain", AudioBind<GetMasterGain>, 1},
    {"audio_get_listener_count", AudioBind<GetListenerCount>, 0},
    {"audio_get_listener_info", AudioBind<GetListenerInfo>, 1},
    {"audio_get_listener_mask", AudioBind<GetListenerMask>, 0},
    {"audio_set_listener_mask", AudioBind<Audio_SetDefaultListenerMask>, 1},
    {"audio_falloff_set_model", AudioBind<Audio_SetFalloffModel>, 1},
    {"audio_emitter_create", AudioBind<EmitterCreate>, 0},
    {"audio_emitter_free", AudioBind<Audio_FreeEmitter>, 1},
    {"audio_emitter_exists", AudioBind<EmitterExists>, 1},
    {"audio_emitter_position", AudioBind<Audio_SetEmitterPosition>, 4},
    {"audio_emitter_velocity", AudioBind<Audio_SetEmitterVelocity>, 4},
    {"audio_emitter_gain", AudioBind<Audio_SetEmitterGain>, 2},
    {"audio_emitter_pitch", AudioBind<Audio_SetEmitterPitch>, 2},
    {"audio_emitter_falloff", AudioBind<Audio_SetEmitterFalloff>, 4},
    {"audio_emitter_get_gain", AudioBind<EmitterGetGain>, 1},
    {"audio_emitter_get_pitch", AudioBind<EmitterGetPitch>, 1},
    {"audio_emitter_get_x", AudioBind<EmitterGet<0>>, 1},
    {"audio_emitter_get_y", AudioBind<EmitterGet<1>>, 1},
    {"audio_emitter_get_z", AudioBind<EmitterGet<2>>, 1},
    {"audio_emitter_get_vx", AudioBind<EmitterGet<3>>, 1},
    {"audio_emitter_get_vy", AudioBind<EmitterGet<4>>, 1},
    {"audio_emitter_get_vz", AudioBind<EmitterGet<5>>, 1},
    {"audio_emitter_get_listener_mask", AudioBind<EmitterGetListenerMask>, 1},
    {"audio_emitter_set_listener_mask", AudioBind<Audio_SetEmitterListenerMask>, 2},
    {"audio_play_sound", AudioBind<PlaySound>, 3},
    {"audio_play_sound_on", AudioBind<PlaySoundOn>, 4},
    {"audio_play_sound_at", AudioBind<PlaySoundAt>, 9},
    {"audio_stop_sound", AudioBind<Audio_StopSound>, 1},
    {"audio_stop_all", AudioBind<StopAll>, 0},
    {"audio_pause_sound", AudioBind<Audio_PauseSound>, 1},
    {"audio_resume_sound", AudioBind<Audio_ResumeSound>, 1},
    {"audio_pause_all", AudioBind<Audio_PauseAll>, 0},
    {"audio_resume_all", AudioBind<Audio_ResumeAll>, 0},
    {"audio_is_playing", AudioBind<IsPlaying>, 1},
    {"audio_is_paused", AudioBind<IsPaused>, 1},
    {"audio_sound_gain", AudioBind<Audio_SetGain>, 3},
    {"audio_sound_get_gain", AudioBind<GetGain>, 1},
    {"audio_sound_pitch", AudioBind<Audio_SetPitch>, 2},
    {"audio_sound_get_pitch", AudioBind<GetPitch>, 1},
    {"audio_sound_length", AudioBind<SoundLength>, 1},
    {"audio_sound_set_track_position", AudioBind<Audio_SetTrackPos>, 2},
    {"audio_sound_get_track_position", AudioBind<GetTrackPosition>, 1},
    {"audio_sound_get_listener_mask", AudioBind<SoundGetListenerMask>, 1},
    {"audio_sound_set_listener_mask", AudioBind<Audio_SetInstanceListenerMask>, 2},
    {"audio_exists", AudioBind<Exists>, 1},
    {"audio_sound_is_playable", Builtin_Bind<Exists>, 1},
    {"audio_get_type", AudioBind<GetType>, 1},
    {"audio_get_name", AudioBind<Audio_GetName>, 1},
    {"audio_system", AudioBind<System>, 0},
    {"audio_system_is_available", Builtin_Bind<SystemIsAvailable>, 0},
    {"audio_channel_num", AudioBind<Audio_SetChannelCount>, 1},
    {"audio_debug", AudioBind<Debug>, 1},
    {"audio_group_load", AudioBind<GroupLoad>, 1},
    {"audio_group_unload", AudioBind<GroupUnload>, 1},
    {"audio_group_is_loaded", AudioBind<GroupIsLoaded>, 1},
    {"audio_group_load_progress", AudioBind<GroupLoadProgress>, 1},
    {"audio_group_name", AudioBind<AudioGroup_GetName>, 1},
    {"audio_group_stop_all", AudioBind<Audio_StopGroup>, 1},
    {"audio_group_set_gain", AudioBind<Audio_SetGroupGain>, 3},
    {"audio_create_buffer_sound", AudioBind<CreateBufferSound>, 6},
    {"audio_free_buffer_sound", AudioBind<FreeBufferSound>, 1},
    {"audio_create_play_queue", AudioBind<CreatePlayQueue>, 3},
    {"audio_queue_sound", AudioBind<QueueSound>, 4},
    {"audio_free_play_queue", AudioBind<FreePlayQueue>, 1},
    {"audio_create_stream", AudioBind<CreateStream>, 1},
    {"audio_destroy_stream", AudioBind<DestroyStream>, 1},
    {"audio_get_recorder_count", AudioBind<GetRecorderCount>, 0},
    {"audio_get_recorder_info", AudioBind<GetRecorderInfo>, 1},
    {"audio_start_recording", AudioBind<StartRecording>, 1},
    {"audio_stop_recording", Builtin_Bind<StopRecording>, 1},
    {"audio_create_sync_group", AudioBind<CreateSyncGroup>, 1},
    {"audio_destroy_sync_group", AudioBind<Audio_DestroySyncGroup>, 1},
    {"audio_play_in_sync_group", AudioBind<PlayInSyncGroup>, 4},
    {"audio_start_sync_group", AudioBind<Audio_StartSyncGroup>, 1},
    {"audio_stop_sync_group", AudioBind<Audio_StopSyncGroup>, 1},
    {"audio_pause_sync_group", AudioBind<Audio_PauseSyncGroup>, 1},
    {"audio_resume_sync_group", AudioBind<Audio_ResumeSyncGroup>, 1},
    {"audio_sync_group_get_track_pos", AudioBind<SyncGroupTrackPos>, 1},
    {"audio_sync_group_is_playing", AudioBind<SyncGroupIsPlaying>, 1},
    {"audio_sync_group_debug", AudioBind<Audio_SetSyncGroupDebug>, 1},
    {"audio_play_music", AudioBind<Deprecated<kPlayMusic>>, 2},
    {"audio_stop_music", AudioBind<Deprecated<kStopMusic>>, 0},
    {"audio_pause_music", AudioBind<Deprecated<kPauseMusic>>, 0},
    {"audio_resume_music", AudioBind<Deprecated<kResumeMusic>>, 0},
    {"audio_music_is_playing", AudioBind<MusicIsPlaying>, 0},
    {"audio_music_gain", AudioBind<Deprecated<kMusicGain>>, 2},
};

} // namespace

void Audio_RegisterBuiltins()
{
    // The emitter count is read inside the lambda, so it is that of the moment the counter is
    // called, not of registration. The lambda captures nothing and reports 0 slots.
    Debug_SetResourceCounter(DEBUG_RESOURCE_AUDIO_EMITTERS,
                             [](int32_t* live, int32_t* slots)
                             {
                                 *live = Audio_EmitterCount();
                                 *slots = 0;
                                 return true;
                             });
    // Walks the table from top to bottom, so moving or inserting a row in kBuiltins changes the
    // registration order of the rows behind it.
    for (const AudioBuiltin& b : kBuiltins)
        RegisterBuiltin(b.name, b.fn, b.argc);
    // Has to stay after the loop, or MCI_command would no longer come behind the audio_* rows.
    Audio_RegisterMCIBuiltins();
}
