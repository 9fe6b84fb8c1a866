// Gain ramps, pitch, track position and length; emitters, the listener and
// the falloff model.
#include "Files/Sound/Sound_SystemTestSupport.h"
#include "TestSupport/TestFileArea.h"

#include <gtest/gtest.h>

using namespace soundsys;

namespace
{

// The tests name these sounds by their place in this list: 0 is the one-second 48 kHz WAV, 1 the
// OGG and 2 the stereo WAV of 0.1 seconds. Id 3 has to stay unused, as a test below takes it for a
// missing sound.
const std::string kSounds = SoundLine("snd_tone", "tone48_1k.wav") + SoundLine("snd_ogg", "tone48_mono.ogg") +
                            SoundLine("snd_stereo", "tone22_stereo16.wav");

// Looks the voice up afresh on each call, so it serves only while the id still finds one. A test
// that follows a sound past its stop keeps the SoundVoice pointer instead.
const ALsource_struct* Source(int32_t instance)
{
    return SourceOf(Audio_FindVoice(instance));
}

} // namespace

TEST(AudioGain, ASoundRampReachesHalfwayAtHalfTimeAndEndsOnItsTargetOnEveryVoice)
{
    SoundSystem audio;
    audio.Load(kSounds);
    const int32_t a = Audio_PlaySimpleSound(0, 1, 1.0f);
    const int32_t b = Audio_PlaySimpleSound(0, 1, 1.0f);
    // An id below the sound count addresses the asset, so this ramp reaches both instances. Its
    // length is in milliseconds while Tick counts microseconds: 500000 of 1000000 have passed at
    // the first check, which gives 1.0 - 0.5 = 0.5.
    Audio_SetGain(0, 0.0f, 1000);
    audio.Tick(500000);
    EXPECT_NEAR(Audio_GetGain(0), 0.5f, 1e-6);
    EXPECT_NEAR(Source(a)->gain, 0.5f, 1e-6);
    EXPECT_NEAR(Source(b)->gain, 0.5f, 1e-6);
    // The two ticks add up to 1000001, one microsecond past the end. From there the gain is
    // exactly the target, not an interpolated value, and the asset has left the list of ramping
    // sounds.
    audio.Tick(500001);
    EXPECT_EQ(Audio_GetGain(0), 0.0f);
    EXPECT_EQ(g_Audio.assets[0]->rampEndTime, 0);
    EXPECT_EQ(g_Audio.rampingSounds.Count(), 0);
    EXPECT_EQ(Source(a)->gain, 0.0f);
}

TEST(AudioGain, AnInstanceRampChangesOnlyItsVoice)
{
    SoundSystem audio;
    audio.Load(kSounds);
    const int32_t a = Audio_PlaySimpleSound(0, 1, 1.0f);
    const int32_t b = Audio_PlaySimpleSound(0, 1, 1.0f);
    // The 100 ms ramp is over well before the 200 ms tick ends, so the gain rests on 0.2 and does
    // not run past it. The sound and its other instance keep 1.0.
    Audio_SetGain(a, 0.2f, 100);
    audio.Tick(200000);
    EXPECT_NEAR(Audio_GetGain(a), 0.2f, 1e-6);
    EXPECT_NEAR(Source(a)->gain, 0.2f, 1e-6);
    EXPECT_EQ(Audio_GetGain(b), 1.0f);
    EXPECT_EQ(Source(b)->gain, 1.0f);
    EXPECT_EQ(Audio_GetGain(0), 1.0f);
}

TEST(AudioGain, LongRampsNegativeGainsAndUnchangedGains)
{
    SoundSystem audio;
    audio.Load(kSounds);
    // Fifty minutes: the end lies 3e9 microseconds ahead, beyond 32 bits.
    Audio_SetGain(0, 0.0f, 3000000);
    // 3000000 ms times 1000 is 3000000000, more than the 2147483647 a signed 32-bit integer holds,
    // so the multiplication and both times need 64 bits. Half of it, 1500000000, then gives a gain
    // of 0.5.
    EXPECT_EQ(g_Audio.assets[0]->rampEndTime - g_Audio.assets[0]->rampStartTime, 3000000000LL);
    audio.Tick(1500000000LL);
    EXPECT_NEAR(Audio_GetGain(0), 0.5f, 1e-6);
    // A negative gain is raised to 0, and a duration of 0 applies it at once. It also ends the
    // ramp that was still halfway, hence the empty list.
    Audio_SetGain(0, -1.0f, 0);
    EXPECT_EQ(Audio_GetGain(0), 0.0f);
    EXPECT_EQ(g_Audio.rampingSounds.Count(), 0);
    // The same gain again, with no ramp running, does not touch the sources.
    const int32_t id = Audio_PlaySimpleSound(0, 1, 1.0f);
    // Writes 0.75 straight to the source as a marker, which the sound system does not know of. Had
    // the next call passed its gain on, the marker would be replaced by 0.
    alSourcef(Audio_VoiceSource(Audio_FindVoice(id)), AL_GAIN, 0.75f);
    Audio_SetGain(0, 0.0f, 0);
    EXPECT_EQ(Source(id)->gain, 0.75f);
    // A ramp on a stream advances like one on an asset.
    TestFileArea files;
    files.WriteBundleFile("music.ogg", soundtest::ReadBytes(soundtest::DataPath("tone48_mono.ogg")));
    const int32_t stream = Audio_CreateStream("music.ogg");
    ASSERT_GE(stream, 300000);
    Audio_SetGain(stream, 0.5f, 1000);
    // A quarter of the 1000 ms has passed, so the gain has covered a quarter of the way from 1.0
    // to 0.5: 1.0 - 0.25 * 0.5 = 0.875.
    audio.Tick(250000);
    EXPECT_NEAR(Audio_GetGain(stream), 0.875f, 1e-6);
}

TEST(AudioGain, PitchIsClampedAndCombinedWithTheEmitters)
{
    SoundSystem audio;
    audio.Load(kSounds);
    const int32_t id = Audio_PlaySimpleSound(0, 1, 1.0f);
    // Pitch is held between 0.0039 and 256. The lower bound is the rounded decimal, not exactly
    // 1/256 (0.00390625): the tolerance of 1e-7 would tell them apart.
    Audio_SetPitch(id, 0.0f);
    EXPECT_NEAR(Source(id)->pitch, 0.0039f, 1e-7);
    Audio_SetPitch(id, 1000.0f);
    EXPECT_EQ(Audio_GetPitch(id), 256.0f);
    EXPECT_EQ(Audio_GetPitch(0), 1.0f); // the sound's own pitch is apart
    const int32_t emitter = Audio_CreateEmitter();
    Audio_SetEmitterPitch(emitter, 2.0f);
    const int32_t on = Audio_PlaySound(emitter, 0, 1, 1.0f);
    // The source gets the product of the sound's and the emitter's pitch: 0.5 * 2 = 1, and 0.5 * 4
    // = 2 after the next change. Both reach a playing source without a tick. A negative emitter
    // pitch is ignored, not clamped, so 4 remains.
    Audio_SetPitch(0, 0.5f);
    EXPECT_EQ(Source(on)->pitch, 1.0f);
    Audio_SetEmitterPitch(emitter, 4.0f);
    EXPECT_EQ(Source(on)->pitch, 2.0f);
    Audio_SetEmitterPitch(emitter, -1.0f);
    EXPECT_EQ(Audio_GetEmitterPitch(emitter), 4.0f);
}

TEST(AudioGain, LengthsOfWavOggAndMissingSounds)
{
    SoundSystem audio;
    audio.Load(kSounds);
    EXPECT_NEAR(Audio_GetSoundLength(0), 1.0f, 1e-6);
    EXPECT_NEAR(Audio_GetSoundLength(1), 1.0f, 1e-3);
    EXPECT_NEAR(Audio_GetSoundLength(2), 0.1f, 1e-6);
    // A sound that does not exist answers -1, so that it cannot be mistaken for an empty one. An
    // instance id answers with the length of the sound it plays.
    EXPECT_EQ(Audio_GetSoundLength(3), -1.0f);
    const int32_t id = Audio_PlaySimpleSound(2, 0, 1.0f);
    EXPECT_NEAR(Audio_GetSoundLength(id), 0.1f, 1e-6);
}

TEST(AudioGain, ATrackPositionOnASoundStartsItsNextPlaysThere)
{
    SoundSystem audio;
    audio.Load(kSounds);
    Audio_SetTrackPos(0, 0.5f);
    EXPECT_EQ(Audio_GetTrackPos(0), 0.5f);
    Audio_SetTrackPos(0, 1.0f); // at the length: unchanged
    EXPECT_EQ(Audio_GetTrackPos(0), 0.5f);
    const int32_t id = Audio_PlaySimpleSound(0, 0, 1.0f);
    // The source counts its position in sample frames: 0.5 s * 48000 = 24000. Mixing 4800 frames
    // more adds 0.1 s, hence the 0.6 below.
    EXPECT_EQ(Source(id)->positionInBuffer, 24000u);
    EXPECT_EQ(Source(id)->state, AL_PLAYING);
    audio.Mix(4800);
    EXPECT_NEAR(Audio_GetTrackPos(id), 0.6f, 0.02f);
    // An instance is moved at once, with no length check.
    Audio_SetTrackPos(id, 0.25f);
    EXPECT_EQ(Source(id)->positionInBuffer, 12000u);
    soundtest::LogCapture log;
    // Ids from 200000 are tried here as sound queues, which have no settable position: the call
    // only logs the error.
    Audio_SetTrackPos(200000, 0.1f);
    EXPECT_TRUE(log.Contains("Error: audio_sound_set_track_position not supported on sound queues.\n"));
}

TEST(AudioGain, ADecodedLoopingInstanceWrapsItsTrackPosition)
{
    SoundSystem audio;
    audio.Load(kSounds);
    const int32_t id = Audio_PlaySimpleSound(1, 1, 1.0f);
    const SoundVoice* voice = Audio_FindVoice(id);
    // The wrap matters for a source fed with decoded buffers, whose playing time runs on over the
    // loops. The test would prove nothing about it on another kind of voice.
    ASSERT_TRUE(voice->decoded);
    // Mix as fast as the decoder keeps the source fed, well past one second.
    int32_t mixed = 0;
    for (int32_t rounds = 0; mixed < 48000 * 3 / 2 && rounds < 4000; ++rounds)
    {
        ALint queued = 0, processed = 0;
        alGetSourcei(Audio_VoiceSource(voice), AL_BUFFERS_QUEUED, &queued);
        alGetSourcei(Audio_VoiceSource(voice), AL_BUFFERS_PROCESSED, &processed);
        // The difference is the number of buffers still to be played. Mixing only while two or
        // more remain keeps the source from running dry, which would stop it; otherwise the sleep
        // gives the decoder time. The cap of 4000 rounds ends the loop if no data comes, and the
        // ASSERT_GE after it then fails.
        if (queued - processed >= 2)
        {
            audio.Mix(1024);
            mixed += 1024;
        }
        else
            Thread::Sleep(1);
    }
    ASSERT_GE(mixed, 48000 * 3 / 2);
    // About 1.5 seconds of a one-second sound have been mixed, so a position that did not wrap
    // would lie above 1.
    const float position = Audio_GetTrackPos(id);
    EXPECT_GT(position, 0.0f);
    EXPECT_LT(position, 1.0f);
    Audio_StopAll(true);
}

TEST(AudioEmitters, FreedSlotsAreReusedAndTheTableGrowsByEight)
{
    SoundSystem audio;
    audio.Load(kSounds);
    const int32_t e = Audio_CreateEmitter();
    Audio_SetEmitterFalloff(e, 5, 6, 7);
    Audio_SetEmitterGain(e, 0.3f);
    // The default mask is set before the slot is used again, so the new emitter takes 4 from it.
    // Its falloff, gain and pitch must be back at the defaults, not left from the freed emitter.
    Audio_SetDefaultListenerMask(4);
    Audio_FreeEmitter(e);
    EXPECT_FALSE(Audio_EmitterExists(e));
    EXPECT_EQ(Audio_CreateEmitter(), e);
    const AudioEmitter* again = g_Audio.emitters[e];
    EXPECT_EQ(again->falloffReference, 100.0f);
    EXPECT_EQ(again->falloffMaximum, 100000.0f);
    EXPECT_EQ(again->falloffFactor, 1.0f);
    EXPECT_EQ(again->gain, 1.0f);
    EXPECT_EQ(again->pitch, 1.0f);
    EXPECT_EQ(Audio_GetEmitterListenerMask(e), 4);
    // Seven more emitters fill the eight slots. The ninth gets index 8 and makes the table grow to
    // 16, so Count() gives slots while Audio_EmitterCount gives emitters in use.
    for (int i = 1; i < 8; ++i)
        Audio_CreateEmitter();
    EXPECT_EQ(g_Audio.emitters.Count(), 8);
    EXPECT_EQ(Audio_CreateEmitter(), 8);
    EXPECT_EQ(g_Audio.emitters.Count(), 16);
    EXPECT_EQ(Audio_EmitterCount(), 9);
    // Invalid emitters answer the neutral values.
    EXPECT_EQ(Audio_GetEmitterGain(99), 0.0f);
    EXPECT_EQ(Audio_GetEmitterPitch(99), 1.0f);
    EXPECT_EQ(Audio_GetEmitterCoordinate(99, 0), 0.0f);
    EXPECT_EQ(Audio_GetEmitterListenerMask(-1), 1);
}

TEST(AudioEmitters, FreeingSilencesItsSoundsAndStopsThemTwoTicksLater)
{
    SoundSystem audio;
    audio.Load(kSounds);
    const int32_t e = Audio_CreateEmitter();
    Audio_SetEmitterPosition(e, 10, 20, 30);
    const int32_t id = Audio_PlaySound(e, 0, 1, 1.0f);
    // The voice is fetched before the emitter is freed, so that the stopping sound can still be
    // examined without a lookup by id.
    const SoundVoice* voice = Audio_FindVoice(id);
    EXPECT_EQ(SourceOf(voice)->position[0], 10.0f);
    Audio_SetEmitterPosition(e, 1, 2, 3);
    audio.Tick(); // positions reach the sources at the tick
    EXPECT_EQ(SourceOf(voice)->position[2], 3.0f);
    Audio_FreeEmitter(e);
    EXPECT_EQ(SourceOf(voice)->gain, 0.0f);
    audio.Tick();
    EXPECT_EQ(SourceOf(voice)->state, AL_PLAYING);
    audio.Tick();
    EXPECT_EQ(SourceOf(voice)->state, AL_STOPPED);
    // Once stopped, the voice no longer points at the emitter, whose slot may go to a new one.
    EXPECT_EQ(voice->emitter, nullptr);
}

TEST(AudioEmitters, GainAppliesAtTheNextTickAndFalloffAtOnce)
{
    SoundSystem audio;
    audio.Load(kSounds);
    const int32_t e = Audio_CreateEmitter();
    const int32_t id = Audio_PlaySound(e, 0, 1, 1.0f);
    // A negative emitter gain is ignored and 1 stays, unlike a sound's gain, which is raised to 0.
    Audio_SetEmitterGain(e, -1.0f);
    EXPECT_EQ(Audio_GetEmitterGain(e), 1.0f);
    Audio_SetEmitterGain(e, 0.5f);
    EXPECT_EQ(Source(id)->gain, 1.0f);
    audio.Tick();
    EXPECT_EQ(Source(id)->gain, 0.5f);
    Audio_SetEmitterFalloff(e, 10.0f, 500.0f, 2.0f);
    EXPECT_EQ(Source(id)->referenceDistance, 10.0f);
    EXPECT_EQ(Source(id)->maxDistance, 500.0f);
    EXPECT_EQ(Source(id)->rolloffFactor, 2.0f);
}

TEST(AudioEmitters, FalloffModelsListenerAndMasks)
{
    SoundSystem audio;
    audio.Load(kSounds);
    soundtest::LogCapture log;
    // Model 0 until the game sets one: positional plays are not attenuated.
    const int32_t at = Audio_PlaySoundAt(0, 100, 0, 0, 10, 1000, 1, 1, 1.0f);
    EXPECT_EQ(Source(at)->distanceModel, AL_NONE);
    Audio_SetFalloffModel(4);
    // Each check plays a new instance, since it reads the distance model that the source was given
    // at its start.
    EXPECT_EQ(Source(Audio_PlaySoundAt(0, 100, 0, 0, 10, 1000, 1, 1, 1.0f))->distanceModel,
              AL_LINEAR_DISTANCE_CLAMPED);
    // The unknown model is logged but still stored: the next play meets it, logs a second message
    // and gives its source -1.
    Audio_SetFalloffModel(9);
    EXPECT_TRUE(log.Contains("Attempting to set audio falloff to unknown model\n"));
    EXPECT_EQ(Source(Audio_PlaySoundAt(0, 1, 0, 0, 10, 1000, 1, 1, 1.0f))->distanceModel, -1);
    EXPECT_TRUE(log.Contains("Audio falloff is an unknown model\n"));

    // The listener: index 0 only.
    Audio_SetListenerPosition(1, 5, 5, 5);
    EXPECT_EQ(g_Audio.listener->x, 0.0f);
    Audio_SetListenerPosition(0, 5, 6, 7);
    // The flag marks a listener change that has not been handed on yet; the tick does that and
    // clears it.
    EXPECT_TRUE(g_Audio.listener->changed);
    audio.Tick();
    EXPECT_FALSE(g_Audio.listener->changed);
    EXPECT_EQ(Audio_GetListenerData(1), -1);
    EXPECT_EQ(Audio_GetListenerInfo(1), -1);
    Audio_SetMasterGain(0, -2.0f);
    EXPECT_EQ(Audio_GetMasterGain(0), 0.0f);
    EXPECT_EQ(Audio_GetMasterGain(1), 0.0f);

    // Listener masks of instances.
    const int32_t id = Audio_PlaySimpleSound(0, 1, 1.0f);
    EXPECT_EQ(Audio_GetInstanceListenerMask(id), 1);
    // A new mask reaches the source at once. A sound id such as 0 is not an instance and answers
    // 1.
    Audio_SetInstanceListenerMask(id, 6);
    EXPECT_EQ(Audio_GetInstanceListenerMask(id), 6);
    EXPECT_EQ(Source(id)->listenerMask, 6);
    EXPECT_EQ(Audio_GetInstanceListenerMask(0), 1);
}

TEST(AudioEmitters, TheListenerMapsHoldTheirKeys)
{
    SoundSystem audio;
    audio.Load(kSounds);
    Audio_SetListenerPosition(0, 1, 2, 3);
    Audio_SetListenerOrientation(0, 0, 0, -1, 0, 1, 0);
    const int32_t data = Audio_GetListenerData(0);
    const int32_t info = Audio_GetListenerInfo(0);
    std::map<std::string, std::string> values;
    {
        // The lock covers only the reading, and the keys and values are copied as text, so they
        // outlive the maps. Both maps go into one container, where a key found in both counts once
        // among the 15.
        DsMutexScope ds;
        DsMap_Get(data)->ForEach([&](const DsMapEntry* e) { values[ValueText(e->key)] = ValueText(e->value); });
        DsMap_Get(info)->ForEach([&](const DsMapEntry* e) { values[ValueText(e->key)] = ValueText(e->value); });
    }
    // Each call made a new map that belongs to the caller, who has to destroy it.
    DsMap_Destroy(data);
    DsMap_Destroy(info);
    EXPECT_EQ(values["x"], "1");
    EXPECT_EQ(values["z"], "3");
    EXPECT_EQ(values["lookat_z"], "-1");
    EXPECT_EQ(values["up_y"], "1");
    EXPECT_EQ(values["vx"], "0");
    EXPECT_EQ(values["name"], "default");
    EXPECT_EQ(values["mask"], "1");
    EXPECT_EQ(values["index"], "0");
    EXPECT_EQ(values.size(), 15u);
}
