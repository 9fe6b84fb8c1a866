// OpenAL Soft (the system OpenAL library) rendering into memory through its
// loopback device, for tests and benchmarks that set the runner's mixer
// beside it. The library is opened here on its own with dlopen and driven
// through its C interface; nothing of ours is involved. Header-only, so the
// benchmarks can use it too.
#pragma once

#include "Files/Sound/ZrOpenAL/ZrOpenAL.h"

#include <dlfcn.h>

#include <cstdint>

class OpenALSoftLoopback
{
public:
    // The enumerants of the extensions used (values of the library's
    // interface).
    static constexpr int32_t kFormatChannels = 0x1990;
    static constexpr int32_t kFormatType = 0x1991;
    static constexpr int32_t kStereo = 0x1501;
    static constexpr int32_t kShort = 0x1402;
    static constexpr int32_t kFrequency = 0x1007;
    static constexpr int32_t kDirectChannels = 0x1033;
    static constexpr int32_t kSourceResampler = 0x1212;
    static constexpr int32_t kResamplerName = 0x1213;
    static constexpr int32_t kResamplerCount = 0x1210;

    OpenALSoftLoopback() = default;
    OpenALSoftLoopback(const OpenALSoftLoopback&) = delete;
    OpenALSoftLoopback& operator=(const OpenALSoftLoopback&) = delete;
    ~OpenALSoftLoopback()
    {
        if (m_context != nullptr)
        {
            MakeContextCurrent(nullptr);
            DestroyContext(m_context);
        }
        if (m_device != nullptr)
            CloseDevice(m_device);
        if (m_library != nullptr)
            dlclose(m_library);
    }

    // Opens a 48 kHz 16-bit stereo loopback device and makes its context
    // current; false when the library or the extension is missing.
    bool Open(int32_t frequency = 48000)
    {
        m_library = dlopen("libopenal.so.1", RTLD_NOW | RTLD_LOCAL);
        if (m_library == nullptr)
            return false;
        bool ok = Bind(GetProcAddress, "alcGetProcAddress") &&
                  Bind(MakeContextCurrent, "alcMakeContextCurrent") &&
                  Bind(CreateContext, "alcCreateContext") && Bind(DestroyContext, "alcDestroyContext") &&
                  Bind(CloseDevice, "alcCloseDevice") && Bind(GenSources, "alGenSources") &&
                  Bind(GenBuffers, "alGenBuffers") && Bind(BufferData, "alBufferData") &&
                  Bind(Sourcei, "alSourcei") && Bind(Sourcef, "alSourcef") && Bind(Source3f, "alSource3f") &&
                  Bind(SourcePlay, "alSourcePlay") && Bind(GetError, "alGetError") &&
                  Bind(Listenerf, "alListenerf") && Bind(DistanceModel, "alDistanceModel") &&
                  Bind(GetInteger, "alGetInteger") && Bind(GetProcAddressAL, "alGetProcAddress");
        if (!ok)
            return false;
        OpenLoopback =
            reinterpret_cast<decltype(OpenLoopback)>(GetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
        RenderSamples =
            reinterpret_cast<decltype(RenderSamples)>(GetProcAddress(nullptr, "alcRenderSamplesSOFT"));
        if (OpenLoopback == nullptr || RenderSamples == nullptr)
            return false;
        m_device = OpenLoopback(nullptr);
        if (m_device == nullptr)
            return false;
        const int32_t attributes[] = {kFormatChannels, kStereo, kFormatType, kShort, kFrequency,
                                      frequency,       0};
        m_context = CreateContext(m_device, attributes);
        if (m_context == nullptr || !MakeContextCurrent(m_context))
            return false;
        GetStringi = reinterpret_cast<decltype(GetStringi)>(GetProcAddressAL("alGetStringiSOFT"));
        return true;
    }

    // The index of a resampler by name ("Linear", ...), -1 when unknown.
    int32_t Resampler(const char* name)
    {
        if (GetStringi == nullptr)
            return -1;
        const int32_t count = GetInteger(kResamplerCount);
        for (int32_t i = 0; i < count; ++i)
        {
            const char* n = GetStringi(kResamplerName, i);
            if (n != nullptr && __builtin_strcmp(n, name) == 0)
                return i;
        }
        return -1;
    }

    // Interleaved stereo 16-bit frames.
    void Render(int16_t* out, int32_t frames) { RenderSamples(m_device, out, frames); }

    // The library's entry points, for the test to set its sources up.
    void (*GenSources)(int32_t, uint32_t*) = nullptr;
    void (*GenBuffers)(int32_t, uint32_t*) = nullptr;
    void (*BufferData)(uint32_t, int32_t, const void*, int32_t, int32_t) = nullptr;
    void (*Sourcei)(uint32_t, int32_t, int32_t) = nullptr;
    void (*Sourcef)(uint32_t, int32_t, float) = nullptr;
    void (*Source3f)(uint32_t, int32_t, float, float, float) = nullptr;
    void (*SourcePlay)(uint32_t) = nullptr;
    int32_t (*GetError)() = nullptr;
    void (*Listenerf)(int32_t, float) = nullptr;
    void (*DistanceModel)(int32_t) = nullptr;

private:
    template <typename F> bool Bind(F& f, const char* name)
    {
        f = reinterpret_cast<F>(dlsym(m_library, name));
        return f != nullptr;
    }

    void* m_library = nullptr;
    void* m_device = nullptr;
    void* m_context = nullptr;
    void* (*GetProcAddress)(void*, const char*) = nullptr;
    void* (*GetProcAddressAL)(const char*) = nullptr;
    char (*MakeContextCurrent)(void*) = nullptr;
    void* (*CreateContext)(void*, const int32_t*) = nullptr;
    void (*DestroyContext)(void*) = nullptr;
    char (*CloseDevice)(void*) = nullptr;
    int32_t (*GetInteger)(int32_t) = nullptr;
    void* (*OpenLoopback)(const char*) = nullptr;
    void (*RenderSamples)(void*, void*, int32_t) = nullptr;
    const char* (*GetStringi)(int32_t, int32_t) = nullptr;
};
