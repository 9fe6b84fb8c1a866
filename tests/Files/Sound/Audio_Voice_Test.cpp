// Voices and playback: plays, priorities and stealing, deferred stops,
// pause and resume, the channel count, and what reaches the mixer.
#include "Files/Sound/Audio_Internal.h"
#include "Files/Sound/Sound_SystemTestSupport.h"

#include <gtest/gtest.h>

using namespace soundsys;

namespace
{

// Plays sounds through the Audio_ functions and checks the outcome in three places: the voice
// table in g_Audio, the OpenAL source behind a voice, and the samples that reach the mix. A
// SoundSystem per test sets the system up, and Load defines sounds from text lines, numbered from
// 0 in the order given. A play returns an instance id, and many calls take either that id or a
// sound's number. Time moves only when a test asks: Mix advances the sources, Tick the deferred
// work such as stops.
const std::string kTone = SoundLine("snd_tone", "tone48_1k.wav");

// Reads the gain from the source itself, not from the sound system's records. The lookup is not
// checked, so the instance must still have a voice.
float SourceGain(int32_t instance)
{
    return SourceOf(Audio_FindVoice(instance))->gain;
}

ALint SourceInt(const SoundVoice* voice, ALenum param)
{
    // Starts at -1 because 0 is a real answer for AL_BUFFER, meaning that no buffer is attached.
    ALint value = -1;
    alGetSourcei(Audio_VoiceSource(voice), param, &value);
    return value;
}

} // namespace

TEST(AudioVoices, APlayGivesIncreasingInstanceIdsAndSoundsInTheMix)
{
    SoundSystem audio;
    audio.Load(kTone);
    const int32_t first = Audio_PlaySimpleSound(0, 0, 1.0f);
    const int32_t second = Audio_PlaySimpleSound(0, 1, 1.0f);
    // Ids lie above 400000, far from sound numbers, so one argument can name either an instance or
    // a sound, as the two IsPlaying calls below do.
    EXPECT_GT(first, 400000);
    EXPECT_EQ(second, first + 1);
    EXPECT_TRUE(Audio_IsPlaying(first));
    EXPECT_TRUE(Audio_IsPlaying(0));
    audio.Mix(4800);
    // Two voices of the same 16383-peak tone add up: about 2 x 16383 / sqrt 2
    // across the two sides of a centred source.
    const double rms = Rms(audio.Mix(4800), 0);
    // Each side peaks near 23170, and a sine's RMS is that over sqrt 2, about 16383. One voice
    // alone would give about 8190, so the lower bound proves that both are heard.
    EXPECT_GT(rms, 10000.0);
    EXPECT_LT(rms, 24000.0);
    // The one-shot play ends after a second; the looping one goes on.
    audio.Mix(48000);
    // 57600 frames, or 1.2 s, have been mixed by now without a tick.
    EXPECT_FALSE(Audio_IsPlaying(first));
    EXPECT_TRUE(Audio_IsPlaying(second));
    EXPECT_FALSE(Audio_Exists(first));
    // Its voice is taken again by the next play without a tick between.
    const SoundVoice* ended = g_Audio.voices[0];
    const int32_t third = Audio_PlaySimpleSound(0, 0, 1.0f);
    EXPECT_EQ(Audio_FindVoice(third), ended);
    // The table still holds two voices: the ended one was taken over instead of a third being
    // added.
    EXPECT_EQ(g_Audio.voices.Count(), 2);
}

TEST(AudioVoices, AFullVoiceTableStealsOnlyForAHigherPriorityAndKeepsDecodedVoices)
{
    SoundSystem audio;
    audio.Load(kTone + SoundLine("snd_ogg", "tone48_mono.ogg"));
    soundtest::LogCapture log;
    Audio_SetChannelCount(4);
    EXPECT_TRUE(log.Contains("Audio setting channel count to 4\n"));
    std::vector<int32_t> ids;
    for (int i = 0; i < 4; ++i)
        ids.push_back(Audio_PlaySimpleSound(0, 1, 5.0f));
    // An equal priority does not steal: with four voices at 5, a play at 5 fails and one at 6
    // succeeds. Among equals, the first voice in the table is taken.
    EXPECT_EQ(Audio_PlaySimpleSound(0, 1, 5.0f), -1);
    const int32_t stealer = Audio_PlaySimpleSound(0, 1, 6.0f);
    ASSERT_GT(stealer, 0);
    EXPECT_EQ(Audio_FindVoice(stealer), g_Audio.voices[0]);
    EXPECT_FALSE(Audio_IsPlaying(ids[0]));
    EXPECT_TRUE(Audio_IsPlaying(ids[1]));

    // An uncompressed play never takes a voice that a decoded sound plays.
    Audio_StopAll(true);
    // Succeeds at priority 1 straight after voices at 5 and 6, so StopAll(true) frees the table
    // without waiting for a tick.
    const int32_t decoded = Audio_PlaySimpleSound(1, 1, 1.0f);
    ASSERT_GT(decoded, 0);
    for (int i = 0; i < 3; ++i)
        ASSERT_GT(Audio_PlaySimpleSound(0, 1, 1.0f), 0);
    // All four voices have priority 1, so it is not priority that spares the decoded one.
    const int32_t high = Audio_PlaySimpleSound(0, 1, 9.0f);
    ASSERT_GT(high, 0);
    EXPECT_NE(Audio_FindVoice(high), Audio_FindVoice(decoded));
    EXPECT_TRUE(Audio_FindVoice(decoded) != nullptr);
    Audio_StopAll(true);
}

TEST(AudioVoices, ADeferredStopSilencesAtOnceAndStopsTheSourceOnTheSecondTick)
{
    SoundSystem audio;
    audio.Load(kTone);
    const int32_t id = Audio_PlaySimpleSound(0, 1, 3.0f);
    // The pointer is kept because the checks go on after the instance has ended, when the id can
    // no longer be relied on to find the voice.
    SoundVoice* voice = Audio_FindVoice(id);
    Audio_StopSound(id);
    EXPECT_TRUE(voice->active);
    // Far below the priorities plays use, so a voice that is stopping gives way to a new play.
    EXPECT_EQ(voice->priority, -1e9f);
    EXPECT_EQ(SourceOf(voice)->gain, 0.0f);
    // Stopping it again, or by its sound, changes nothing.
    Audio_StopSound(id);
    Audio_StopSound(0);
    // Still 1 after three stop calls. A repeated stop that restarted or advanced the countdown
    // would move the tick at which the source stops.
    EXPECT_EQ(voice->stopCountdown, 1);
    audio.Tick();
    // The source runs on, silent, through the first tick; the second stops it, detaches its buffer
    // and frees the voice.
    EXPECT_EQ(SourceInt(voice, AL_SOURCE_STATE), AL_PLAYING);
    audio.Tick();
    EXPECT_EQ(SourceInt(voice, AL_SOURCE_STATE), AL_STOPPED);
    EXPECT_EQ(SourceInt(voice, AL_BUFFER), 0); // released
    EXPECT_FALSE(voice->active);
    EXPECT_EQ(voice->stopCountdown, 0);
}

TEST(AudioVoices, AStoppingVoiceIsTheFirstStolen)
{
    SoundSystem audio;
    audio.Load(kTone);
    Audio_SetChannelCount(4);
    std::vector<int32_t> ids;
    for (int i = 0; i < 4; ++i)
        ids.push_back(Audio_PlaySimpleSound(0, 1, 5.0f));
    Audio_StopSound(ids[2]);
    // Priority 0 could not displace the voices at 5. It gets in because the stop lowered voice 2
    // to -1e9.
    const int32_t low = Audio_PlaySimpleSound(0, 1, 0.0f);
    EXPECT_EQ(Audio_FindVoice(low), g_Audio.voices[2]);
}

TEST(AudioVoices, StopAllDoesNotCarryAStopIntoTheNextPlayOfAnIdleVoice)
{
    SoundSystem audio;
    audio.Load(kTone);
    const int32_t a = Audio_PlaySimpleSound(0, 1, 1.0f);
    Audio_StopSound(a);
    audio.Tick();
    audio.Tick(); // the voice is idle now
    // Meets a voice that is already idle. A countdown or zero gain left on it here would stop or
    // mute the next play that takes the voice.
    Audio_StopAll(false);
    const int32_t b = Audio_PlaySimpleSound(0, 1, 1.0f);
    // Four ticks are twice what a deferred stop needs, so a leftover one would have struck by now.
    for (int i = 0; i < 4; ++i)
        audio.Tick();
    EXPECT_TRUE(Audio_IsPlaying(b));
    EXPECT_EQ(SourceGain(b), 1.0f);
}

TEST(AudioVoices, PauseAndResumeByInstanceAndBySound)
{
    SoundSystem audio;
    // A second sound over the same wave file, so that pausing by sound can be told from pausing by
    // data.
    audio.Load(kTone + SoundLine("snd_other", "tone48_1k.wav"));
    const int32_t a = Audio_PlaySimpleSound(0, 1, 1.0f);
    const int32_t b = Audio_PlaySimpleSound(0, 1, 1.0f);
    const int32_t c = Audio_PlaySimpleSound(1, 1, 1.0f);
    Audio_PauseSound(a);
    EXPECT_TRUE(Audio_IsPaused(a));
    EXPECT_FALSE(Audio_IsPaused(b));
    // A sound counts as paused as soon as one of its instances is: a is paused here and b is not.
    EXPECT_TRUE(Audio_IsPaused(0));
    EXPECT_TRUE(Audio_IsPlaying(a)); // paused still counts as playing
    Audio_PauseSound(0);
    EXPECT_TRUE(Audio_IsPaused(b));
    EXPECT_FALSE(Audio_IsPaused(c));
    Audio_ResumeSound(0);
    EXPECT_FALSE(Audio_IsPaused(0));
    Audio_PauseAll();
    EXPECT_TRUE(Audio_IsPaused(c));
    Audio_ResumeAll();
    EXPECT_FALSE(Audio_IsPaused(c));
}

TEST(AudioVoices, TheChannelCountIsRoundedUpToFourAndRebuildsTheVoices)
{
    SoundSystem audio;
    audio.Load(kTone);
    soundtest::LogCapture log;
    // Counts go up to the next multiple of four: 7 becomes 8, 1 becomes 4, and 128 stays as it is.
    const struct
    {
        int32_t asked, made;
    } cases[] = {{7, 8}, {1, 4}, {5, 8}, {128, 128}};
    for (const auto& c : cases)
    {
        Audio_SetChannelCount(c.asked);
        EXPECT_EQ(g_Audio.channelCount, c.made) << c.asked;
        EXPECT_EQ(g_Audio.voiceLimit, c.made) << c.asked;
    }
    const std::string before = log.Text();
    Audio_SetChannelCount(128);
    // Asking for the count already set logs nothing, unlike a change.
    EXPECT_EQ(log.Text(), before);
    EXPECT_NE(before.find("Audio setting channel count to 8\n"), std::string::npos);
    EXPECT_NE(before.find("Audio setting channel count to 4\n"), std::string::npos);
    // Playing goes on over the new sources.
    EXPECT_GT(Audio_PlaySimpleSound(0, 0, 1.0f), 0);
}

TEST(AudioVoices, WithoutTheSoundSystemPlaysFailAndRecordsStillAnswer)
{
    SoundSystem audio(false);
    audio.Load(kTone);
    EXPECT_EQ(Audio_PlaySimpleSound(0, 0, 1.0f), -1);
    EXPECT_EQ(Audio_PlaySoundAt(0, 0, 0, 0, 1, 2, 1, 0, 1.0f), -1);
    EXPECT_EQ(Audio_PlaySound(0, 0, 0, 1.0f), -1);
    EXPECT_EQ(Audio_CreateEmitter(), -1);
    // The sound's record exists although nothing can play, so the queries below give fixed
    // answers: length -1, gain 0 and pitch 1.
    EXPECT_TRUE(Audio_Exists(0));
    EXPECT_EQ(Audio_GetType(0), 0);
    EXPECT_STREQ(Audio_GetName(0), "<undefined>");
    EXPECT_EQ(Audio_GetSoundLength(0), -1.0f);
    EXPECT_EQ(Audio_GetGain(0), 0.0f);
    EXPECT_EQ(Audio_GetPitch(0), 1.0f);
    EXPECT_EQ(Audio_GetTrackPos(0), 0.0f);
    audio.Tick(); // does nothing
}

TEST(AudioVoices, PlaysOfMissingSoundsAndUnloadedGroupsSayWhy)
{
    SoundSystem audio;
    audio.Load("audio_group \"audiogroup_default\"\naudio_group \"music\"\n" +
               SoundLine("snd_music", "tone48_1k.wav", "group=1"));
    soundtest::LogCapture log;
    // Failure has two values: a missing sound gives 0 here, while an unloaded group gives -1 from
    // PlaySimpleSound and 0 from PlaySoundAt. Callers cannot test for -1 alone.
    EXPECT_EQ(Audio_PlaySimpleSound(7, 0, 1.0f), 0);
    EXPECT_TRUE(log.Contains("Error: no sound exists for soundid 7\n"));
    EXPECT_EQ(Audio_PlaySimpleSound(0, 0, 1.0f), -1);
    EXPECT_EQ(Audio_PlaySoundAt(0, 0, 0, 0, 1, 2, 1, 0, 1.0f), 0);
    EXPECT_TRUE(log.Contains("snd_music: Audio Group 1 is not loaded\n"));
    // The first argument is the emitter. Number 3 was never created; the one below was created and
    // then freed, and both give -1.
    EXPECT_EQ(Audio_PlaySound(3, 0, 0, 1.0f), -1);
    const int32_t emitter = Audio_CreateEmitter();
    Audio_FreeEmitter(emitter);
    EXPECT_EQ(Audio_PlaySound(emitter, 0, 0, 1.0f), -1);
    EXPECT_TRUE(log.Contains("Audio_PlaySound Attempting to play sound on inactive emitter 0\n"));
}
