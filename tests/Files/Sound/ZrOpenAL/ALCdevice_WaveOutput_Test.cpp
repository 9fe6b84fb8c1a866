// The real output path: the openal device hands its mixed blocks to the
// system OpenAL library, here OpenAL Soft with its wave-file writer backend
// (chosen by a configuration file), and the file is read back. The device
// runs in a child process (this test program again, filtered to the child
// test), since OpenAL Soft reads its configuration once per process.
#include "Files/Sound/ZrOpenAL/ALCdevice.h"

#include "Files/Sound/Sound_TestSupport.h"
#include "TestSupport/TestExec.h"
#include "TestSupport/TestFileArea.h"
#include "TestSupport/TestWaveFile.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace
{

constexpr int kToneFrames = 14400; // 0.3 s of 1 kHz at 48 kHz
constexpr const char* kChildVariable = "TALVEXION_WAVE_OUTPUT_CHILD";

double Rms(const std::vector<int16_t>& samples, int channel, size_t from, size_t to)
{
    double sum = 0;
    for (size_t i = from; i < to; ++i)
        sum += double(samples[i * 2 + size_t(channel)]) * samples[i * 2 + size_t(channel)];
    return std::sqrt(sum / double(to - from));
}

} // namespace

// In the child: a 1 kHz tone on the right of the listener, played to its end.
TEST(AudioWaveOutput, Child)
{
    if (std::getenv(kChildVariable) == nullptr)
        GTEST_SKIP() << "runs as the child of MixedSoundReachesTheSystemLibrary";
    ALCdevice* device = alcOpenDevice(nullptr);
    ASSERT_NE(dynamic_cast<ALCdevice_openal*>(device), nullptr);
    ALCcontext* context = alcCreateContext(device, nullptr);
    alcMakeContextCurrent(context);
    std::vector<int16_t> tone(kToneFrames);
    for (int i = 0; i < kToneFrames; ++i)
        tone[size_t(i)] = int16_t(16000 * std::sin(2 * M_PI * 1000.0 * i / 48000.0));
    ALuint buffer = 0, source = 0;
    alGenBuffers(1, &buffer);
    alBufferData(buffer, AL_FORMAT_MONO16, tone.data(), kToneFrames * 2, 48000);
    alGenSources(1, &source);
    alSourcei(source, AL_SOURCE_RELATIVE, 1);
    alSource3f(source, AL_POSITION, 1, 0, 0);
    alSourcei(source, AL_BUFFER, ALint(buffer));
    alSourcePlay(source);
    ASSERT_TRUE(soundtest::WaitFor(
        [&]
        {
            ALint state = 0;
            alGetSourcei(source, AL_SOURCE_STATE, &state);
            return state == AL_STOPPED;
        },
        60000));
    // Every block queued when the source stopped has been played by the
    // library (and so written to its file) once as many more were handed
    // over: each replaces one the library played. However long that takes.
    ALCdevice_openal* output = static_cast<ALCdevice_openal*>(device);
    const int64_t handed = output->BlocksHanded();
    ASSERT_TRUE(soundtest::WaitFor(
        [&] { return output->BlocksHanded() >= handed + ALCdevice_openal::kSystemBuffers + 1; }, 60000));
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(context);
    alcCloseDevice(device);
}

TEST(AudioWaveOutput, MixedSoundReachesTheSystemLibrary)
{
    void* library = dlopen("libopenal.so.1", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
        GTEST_SKIP() << "no system OpenAL library";
    dlclose(library);
    char pattern[] = "/tmp/talvexion_wave_XXXXXX";
    const std::string dir = mkdtemp(pattern);
    TestFileArea::WriteFile(dir + "/alsoft.conf", TestWaveFile::Configuration(dir + "/out.wav"));

    const TestExec child({"/proc/self/exe", "--gtest_filter=AudioWaveOutput.Child"},
                         {"ALSOFT_CONF=" + dir + "/alsoft.conf", std::string(kChildVariable) + "=1"});
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, child.Path(), nullptr, nullptr, child.Argv(), child.Envp()), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    const TestWaveFile wave = TestWaveFile::Read(dir + "/out.wav");
    std::system(("rm -rf " + dir).c_str());
    ASSERT_TRUE(wave.complete);
    ASSERT_EQ(wave.channels, 2);
    ASSERT_EQ(wave.rate, 48000);
    ASSERT_EQ(wave.bits, 16);
    const size_t frames = wave.samples.size() / 2;

    // Where the tone is: the first and last frames that are clearly loud.
    size_t first = frames, last = 0;
    for (size_t i = 0; i < frames; ++i)
    {
        if (std::abs(int(wave.samples[i * 2 + 1])) > 4000)
        {
            first = std::min(first, i);
            last = i;
        }
    }
    ASSERT_LT(first, frames) << "no tone in " << frames << " frames";
    // It begins after the device's four blocks of silence (and the
    // library's own latency, which grows on a loaded machine as the library
    // writes on in real time: how long is not asserted).
    EXPECT_GE(first, size_t(4 * 800));
    // On a loaded machine the device can fall behind the library's real-time
    // writer, which then writes silence until the next block comes: the tone
    // may arrive in pieces, so its content is measured rather than its span.
    // All of it arrives, once: a 1 kHz tone has two zero crossings a
    // millisecond (counted where the wave is steep, not in the dither of the
    // gaps), and its energy on the right is that of a sine of amplitude
    // 16000 (the source's own level) over the sound's length.
    EXPECT_GE(last - first, size_t(kToneFrames - 96));
    int crossings = 0;
    double energy = 0;
    for (size_t i = first + 1; i <= last; ++i)
    {
        const int a = wave.samples[(i - 1) * 2 + 1], b = wave.samples[i * 2 + 1];
        crossings += (a >= 0) != (b >= 0) && std::abs(b - a) > 500;
        energy += double(b) * b;
    }
    EXPECT_NEAR(crossings, 2 * kToneFrames / 48, 4);
    EXPECT_NEAR(std::sqrt(energy / kToneFrames), 16000.0 / std::sqrt(2.0), 200.0);
    // The left, away from the source, hears nothing but the library's dither.
    EXPECT_LT(Rms(wave.samples, 0, first, last), 50.0);
}
