// The sound system over a hand-mixed context: a game's sounds read from a
// built game file, a clock the test moves, ticks and mixing on demand, and
// the asynchronous events the sound system raised.
#pragma once

#include "Files/Buffer/Buffer_AudioServices.h"
#include "Files/Buffer/Buffer_Main.h"
#include "Files/Code/Code_RValue.h"
#include "Files/Runner/Runner_AsyncEvents.h"
#include "Files/Runner/Runner_CommandLine.h"
#include "Files/Runner/Runner_GameFile.h"
#include "Files/Runner/Runner_GameFlags.h"
#include "Files/Sound/Audio_Ogg.h"
#include "Files/Sound/Audio_Sound.h"
#include "Files/Sound/Audio_Internal.h"
#include "Files/Sound/Audio_State.h"
#include "Files/Sound/ZrOpenAL/ZrOpenAL_Objects.h"
#include "Files/Support/Support_DsMap.h"
#include "Files/Sound/Sound_TestSupport.h"
#include "gamebuilder/Source.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace soundsys
{

inline int64_t g_Now = 0;

inline int64_t TestClock()
{
    return g_Now;
}

// One asynchronous event: its kind and its map's entries as text.
struct AudioEvent
{
    int32_t kind = 0;
    std::map<std::string, std::string> values;
    double Number(const std::string& key) const
    {
        auto it = values.find(key);
        return it == values.end() ? NAN : std::stod(it->second);
    }
};

inline std::string ValueText(const RValue& v)
{
    if ((RValue_Kind(&v)) == KIND_STRING)
        return v.str != nullptr ? v.str->Text() : "";
    char text[64];
    std::snprintf(text, sizeof text, "%g", v.real);
    return text;
}

// Takes every queued asynchronous event off the list, with its map's
// entries; the maps are destroyed.
inline std::vector<AudioEvent> DrainEvents()
{
    std::vector<AudioEvent> out;
    HttpMutexScope http;
    DsMutexScope ds;
    while (HTTP_REQ_CONTEXT* entry = Async_First())
    {
        if (entry->m_step != nullptr)
            entry->m_step(entry);
        Async_Unlink(entry, nullptr);
        int32_t map = -1;
        AudioEvent e;
        e.kind = entry->m_completion(entry, entry->m_userData, &map);
        if (CDS_Map* m = DsMap_Get(map))
            m->ForEach([&](const DsMapEntry* entryOfMap)
                       { e.values[ValueText(entryOfMap->key)] = ValueText(entryOfMap->value); });
        DsMap_Destroy(map);
        if (entry->m_cleanup != nullptr)
            entry->m_cleanup(entry);
        delete entry;
        out.push_back(e);
    }
    return out;
}

// The root-mean-square of one output channel (0 left, 1 right) over the
// interleaved stereo samples.
inline double Rms(const std::vector<int16_t>& stereo, int channel)
{
    double sum = 0.0;
    const size_t frames = stereo.size() / 2;
    for (size_t i = 0; i < frames; ++i)
        sum += double(stereo[2 * i + channel]) * double(stereo[2 * i + channel]);
    return frames > 0 ? std::sqrt(sum / double(frames)) : 0.0;
}

// The source record of a voice (what the sound system set on it, not what
// the mixer last used).
inline const ALsource_struct* SourceOf(const SoundVoice* voice)
{
    return ZrAL_FindSource(alcGetCurrentContext(), Audio_VoiceSource(voice));
}

// The sound system of a game that uses audio, on a context that the test
// mixes itself.
class SoundSystem
{
public:
    explicit SoundSystem(bool available = true)
    {
        Audio_ResetState();
        DrainEvents();
        g_bAudioOff = false;
        g_bOptionAudioEnabled = available;
        Buffer_InitTable();
        Data_InstallAudioServices();
        g_Now = 1000000;
        g_Audio.clock = TestClock;
        if (available)
            Audio_InitSystem();
    }
    ~SoundSystem()
    {
        Audio_Shutdown();
        Audio_ResetState();
        g_Audio.clock = nullptr;
        g_bOptionAudioEnabled = false;
        g_bAudioOff = false;
        DrainEvents();
        Buffer_FreeAll();
    }
    SoundSystem(const SoundSystem&) = delete;
    SoundSystem& operator=(const SoundSystem&) = delete;

    // Reads the sounds, groups and data of a game source as the chunk pass
    // does, then prepares them as game preparation does.
    void Load(const std::string& source)
    {
        image = gamebuilder::ParseSource(source).Build();
        GameFileChunk chunk;
        GameFileChunkWalker walker(image.data(), uint32_t(image.size()));
        while (walker.Next(&chunk))
        {
            if (chunk.tag == GameFile_Tag("SOND"))
                Audio_Load(chunk.payload, chunk.length, image.data(), image.size());
            else if (chunk.tag == GameFile_Tag("AGRP") && g_bOptionAudioEnabled)
                AudioGroup_Load(chunk.payload, chunk.length, image.data(), image.size());
            else if (chunk.tag == GameFile_Tag("AUDO"))
                Audio_WAVs(chunk.payload, chunk.length, image.data(), image.size(), 0);
        }
        Audio_PrepareSounds();
    }

    // Moves the clock on and runs one audio tick.
    void Tick(int64_t microseconds = 16667)
    {
        g_Now += microseconds;
        Audio_Tick();
    }

    std::vector<int16_t> Mix(int32_t frames) { return context.Mix(frames); }

    soundtest::ManualContext context;
    std::vector<uint8_t> image;
};

// A sound declaration over a file of the generated material.
inline std::string SoundLine(const std::string& name, const std::string& file, const std::string& more = "")
{
    return "sound " + name + " data=\"" + soundtest::DataPath(file) + "\" " + more + "\n";
}

} // namespace soundsys
