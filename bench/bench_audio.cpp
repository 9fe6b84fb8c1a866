// The mixer and the Ogg Vorbis decoding path beside their peers:
// - CPU time to mix one second of 48 kHz stereo output with 1, 32 and 128
//   playing sources (looping 44.1 kHz mono sounds at positions around the
//   listener, inverse distance, linear interpolation), here and in OpenAL
//   Soft's loopback device rendering the same sources;
// - decoding a ten-second stereo Ogg Vorbis stream from memory to 16-bit
//   PCM through the player's block decoder, and through Tremor's own read
//   loop.
// One iteration of a mixer benchmark is one second of output, so its time
// per iteration is the CPU time per second of sound.
#include "Files/Sound/Audio_OggStream.h"
#include "Files/Sound/Sound_Asset.h"
#include "Files/Sound/ZrOpenAL/ALCdevice.h"
#include "Files/Sound/ZrOpenAL/ALu.h"
#include "Files/Sound/ZrOpenAL/ZrOpenAL.h"
#include "Platform/Clock/Clock.h"
#include "TestSupport/OpenALSoftLoopback.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{

constexpr int kSecond = 48000;
constexpr int kBlock = 800;

// One second of a 44.1 kHz tone with a little of every source's own pitch.
std::vector<int16_t> Sound(int n)
{
    std::vector<int16_t> v(44100);
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = int16_t(8000 * std::sin(2 * M_PI * (220.0 + 7.0 * n) * double(i) / 44100.0));
    return v;
}

struct SourceSetup
{
    float x, z;
};

SourceSetup Place(int n)
{
    const double angle = 2 * M_PI * n / 37.0;
    const float distance = 1.0f + float(n % 7);
    return {float(std::sin(angle)) * distance, -float(std::cos(angle)) * distance};
}

void BM_MixOneSecond(benchmark::State& state)
{
    const int count = int(state.range(0));
    Timing_Init();
    ALCdevice_struct device;
    ALu_BuildPanning(&device);
    ALCcontext* context = alcCreateContext(&device, nullptr);
    alcMakeContextCurrent(context);
    std::vector<std::vector<int16_t>> sounds;
    for (int n = 0; n < count; ++n)
    {
        sounds.push_back(Sound(n));
        ALuint b = 0, s = 0;
        alGenBuffers(1, &b);
        alBufferData(b, AL_FORMAT_MONO16, sounds.back().data(), ALsizei(sounds.back().size() * 2), 44100);
        alGenSources(1, &s);
        const SourceSetup p = Place(n);
        alSourcei(s, AL_SOURCE_RELATIVE, 1);
        alSource3f(s, AL_POSITION, p.x, 0, p.z);
        alSourcei(s, AL_LOOPING, 1);
        alSourcei(s, AL_BUFFER, ALint(b));
        alSourcePlay(s);
    }
    std::vector<int16_t> out(kBlock * 2);
    for (auto _ : state)
    {
        for (int i = 0; i < kSecond / kBlock; ++i)
            ALu_MixAndAdvance(&device, out.data(), kBlock);
        benchmark::DoNotOptimize(out.data());
    }
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(context);
    ALu_Reset();
}

void BM_OpenALSoftOneSecond(benchmark::State& state)
{
    const int count = int(state.range(0));
    OpenALSoftLoopback soft;
    if (!soft.Open())
    {
        state.SkipWithError("OpenAL Soft's loopback device is not available");
        return;
    }
    const int32_t linear = soft.Resampler("Linear");
    std::vector<std::vector<int16_t>> sounds;
    for (int n = 0; n < count; ++n)
    {
        sounds.push_back(Sound(n));
        uint32_t b = 0, s = 0;
        soft.GenBuffers(1, &b);
        soft.BufferData(b, AL_FORMAT_MONO16, sounds.back().data(), int32_t(sounds.back().size() * 2), 44100);
        soft.GenSources(1, &s);
        const SourceSetup p = Place(n);
        soft.Sourcei(s, AL_SOURCE_RELATIVE, 1);
        soft.Source3f(s, AL_POSITION, p.x, 0, p.z);
        soft.Sourcei(s, AL_LOOPING, 1);
        if (linear >= 0)
            soft.Sourcei(s, OpenALSoftLoopback::kSourceResampler, linear);
        soft.Sourcei(s, AL_BUFFER, int32_t(b));
        soft.SourcePlay(s);
    }
    std::vector<int16_t> out(kBlock * 2);
    for (auto _ : state)
    {
        for (int i = 0; i < kSecond / kBlock; ++i)
            soft.Render(out.data(), kBlock);
        benchmark::DoNotOptimize(out.data());
    }
}

std::string MusicBytes()
{
    std::ifstream in(std::string(TALVEXION_AUDIO_TESTDATA) + "/bench_music.ogg", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void BM_OggBlockDecoder(benchmark::State& state)
{
    const std::string bytes = MusicBytes();
    SoundAsset sound;
    sound.compressed = true;
    sound.compressedData = reinterpret_cast<const uint8_t*>(bytes.data());
    sound.compressedSize = int32_t(bytes.size());
    Mutex lock("bench");
    OggMessages messages;
    SOggChannel channel;
    channel.Create(0, -1);
    channel.sound = &sound;
    int64_t pcm = 0;
    for (auto _ : state)
    {
        channel.OpenStream(&messages, &lock);
        const uint8_t* half = nullptr;
        for (int32_t n; (n = channel.DecodeHalf(false, &messages, &lock, &half)) > 0;)
        {
            pcm += n;
            benchmark::DoNotOptimize(half);
        }
        channel.CloseStream();
    }
    channel.Destroy();
    state.SetBytesProcessed(pcm);
}

void BM_OggTremorReadLoop(benchmark::State& state)
{
    const std::string bytes = MusicBytes();
    int64_t pcm = 0;
    std::vector<char> chunk(4096);
    for (auto _ : state)
    {
        OggMemorySource memory{reinterpret_cast<const uint8_t*>(bytes.data()), int64_t(bytes.size()), 0};
        OggVorbis_File vf;
        ov_open_callbacks(&memory, &vf, nullptr, 0, kOggMemoryCallbacks);
        int bitstream = 0;
        for (long n; (n = ov_read(&vf, chunk.data(), int(chunk.size()), &bitstream)) > 0;)
        {
            pcm += n;
            benchmark::DoNotOptimize(chunk.data());
        }
        ov_clear(&vf);
    }
    state.SetBytesProcessed(pcm);
}

} // namespace

BENCHMARK(BM_MixOneSecond)->Arg(1)->Arg(32)->Arg(128)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenALSoftOneSecond)->Arg(1)->Arg(32)->Arg(128)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OggBlockDecoder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OggTremorReadLoop)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
