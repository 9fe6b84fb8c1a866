// Reading back what OpenAL Soft's wave-file writer backend wrote: the
// writer is chosen by a configuration file that ALSOFT_CONF names.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

struct TestWaveFile
{
    bool complete = false; // the RIFF size covers the whole file (written at close)
    int channels = 0, rate = 0, bits = 0;
    std::vector<int16_t> samples; // interleaved

    static TestWaveFile Read(const std::string& path)
    {
        TestWaveFile w;
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        const std::string bytes = s.str();
        auto u32 = [&](size_t at)
        {
            return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8 |
                   uint32_t(uint8_t(bytes[at + 2])) << 16 | uint32_t(uint8_t(bytes[at + 3])) << 24;
        };
        auto u16 = [&](size_t at) { return int(uint8_t(bytes[at])) | int(uint8_t(bytes[at + 1])) << 8; };
        if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
            return w;
        w.complete = u32(4) + 8 == bytes.size();
        for (size_t at = 12; at + 8 <= bytes.size();)
        {
            const std::string id = bytes.substr(at, 4);
            const size_t length = u32(at + 4);
            at += 8;
            if (id == "fmt " && at + 16 <= bytes.size())
            {
                w.channels = u16(at + 2);
                w.rate = int(u32(at + 4));
                w.bits = u16(at + 14);
            }
            else if (id == "data")
            {
                // While the file is still being written its sizes are not
                // final: the samples so far are whatever follows the header.
                const size_t available = bytes.size() - at;
                const size_t n = (w.complete ? std::min(length, available) : available) / 2;
                w.samples.resize(n);
                std::memcpy(w.samples.data(), bytes.data() + at, n * 2);
                break;
            }
            at += length + (length & 1);
        }
        return w;
    }

    // The configuration that makes OpenAL Soft write 48 kHz 16-bit stereo
    // to a wave file.
    static std::string Configuration(const std::string& wavePath)
    {
        return "[general]\ndrivers = wave\nfrequency = 48000\nchannels = stereo\nsample-type = int16\n"
               "[wave]\nfile = " +
               wavePath + "\n";
    }
};
