// The per-frame audio tick with many sounds loaded and few playing: the
// tick visits the sounds whose gain ramp runs, the voices, emitters,
// recorders and queues, never the whole sound table. The peer is the same
// tick plus the walk over every sound record that a tick looking for ramps
// in all tables would make.
#include "Files/Runner/Runner_CommandLine.h"
#include "Files/Runner/Runner_GameFlags.h"
#include "Files/Sound/Audio_Sound.h"
#include "Files/Sound/Audio_State.h"
#include "Files/Sound/Sound_TestSupport.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{

// The sound system with n sounds over one second of silence, four of them
// playing (looped) and two with a running gain ramp.
struct LoadedSounds
{
    explicit LoadedSounds(int32_t n) : samples(48000)
    {
        g_bAudioOff = false;
        g_bOptionAudioEnabled = true;
        Audio_InitSystem();
        alGenBuffers(1, &buffer);
        alBufferData(buffer, AL_FORMAT_MONO16, samples.data(), int32_t(samples.size() * 2), 48000);
        g_Audio.assets.Resize(n);
        g_Audio.names.Resize(n);
        for (int32_t i = 0; i < n; ++i)
        {
            g_Audio.assets[i] = new SoundAsset;
            g_Audio.assets[i]->alBuffer = int32_t(buffer);
            g_Audio.names[i] = nullptr;
        }
        for (int32_t i = 0; i < 4; ++i)
            Audio_PlaySimpleSound(i * (n / 4), 1, 1.0f);
        Audio_SetGain(1, 0.0f, 1000000);
        Audio_SetGain(n - 1, 0.5f, 1000000);
    }
    ~LoadedSounds()
    {
        Audio_StopAll(true);
        for (SoundAsset* s : g_Audio.assets)
            s->alBuffer = 0;
        Audio_Shutdown();
        Audio_ResetState();
        alDeleteBuffers(1, &buffer);
        g_bOptionAudioEnabled = false;
    }
    std::vector<int16_t> samples;
    ALuint buffer = 0;
};

void BM_AudioTick(benchmark::State& state)
{
    soundtest::ManualContext context;
    LoadedSounds sounds(int32_t(state.range(0)));
    for (auto _ : state)
        Audio_Tick();
}

void BM_AudioTickWalkingEverySound(benchmark::State& state)
{
    soundtest::ManualContext context;
    LoadedSounds sounds(int32_t(state.range(0)));
    for (auto _ : state)
    {
        Audio_Tick();
        int32_t ramps = 0;
        for (const TArray<SoundAsset*>* table :
             {&g_Audio.assets, &g_Audio.bufferSounds, &g_Audio.queues, &g_Audio.streams})
        {
            for (const SoundAsset* s : *table)
                ramps += s != nullptr && s->rampEndTime > 0 ? 1 : 0;
        }
        benchmark::DoNotOptimize(ramps);
    }
}

} // namespace

BENCHMARK(BM_AudioTick)->Arg(1000)->Arg(10000)->Arg(100000);
BENCHMARK(BM_AudioTickWalkingEverySound)->Arg(1000)->Arg(10000)->Arg(100000);
BENCHMARK_MAIN();
