#include "Files/Sound/ZrOpenAL/ALu.h"

#include "Files/Sound/ZrOpenAL/ALCdevice.h"
#include "Files/Sound/ZrOpenAL/ZrOpenAL_Objects.h"
#include "Platform/Clock/Clock.h"
#include "Files/Support/Support_Console.h"
#include "Platform/MemoryManager.h"
#include "Platform/Platform_Array.h"

#include <atomic>
#include <cmath>
#include <cstring>

namespace
{

constexpr float kPi = 3.1415927f;
constexpr int kFracBits = 14;
constexpr uint32_t kFracOne = 1u << kFracBits;
constexpr uint32_t kFracMask = kFracOne - 1;
// A step above this (a pitch ratio of 1024) is held there, so a frame
// count times the step cannot overflow.
constexpr double kMaxStep = double(kFracOne) * 1024.0;

// Process-wide mixer state. The buffers are used under the context lock
// only, which every mixing pass holds.
float* g_MixBuffer = nullptr;
size_t g_MixBytes = 0;
float* g_FetchBuffer = nullptr;
size_t g_FetchBytes = 0;
struct MixEntry
{
    ALsource_struct* source;
    int32_t channels;
    int32_t bytes;
};
TArray<MixEntry> g_Entries;
std::atomic<int64_t> g_LastMixTime{0};

float* Ensure(float** buffer, size_t* have, size_t bytes)
{
    if (bytes > *have)
    {
        MemFree(*buffer);
        *buffer = static_cast<float*>(MemAlloc(bytes));
        *have = *buffer != nullptr ? bytes : 0;
    }
    return *buffer;
}

// ---- Sample readers ---------------------------------------------------------

// A sample as a float before its scale: the scale of each format is a
// power of two, so applying it once after the interpolation gives exactly
// the value that scaling each sample first would.
inline float Raw(uint8_t v)
{
    return float(int(v) - 128);
}
inline float Raw(int16_t v)
{
    return float(v);
}
inline float Raw(float v)
{
    return v;
}
template <typename T> constexpr float kScale = 1.0f;
template <> constexpr float kScale<uint8_t> = 0.0078125f;
template <> constexpr float kScale<int16_t> = 0.000030517578f;

template <typename T, int C> inline void Interpolate(const T* a, const T* b, float f, float* out)
{
    for (int c = 0; c < C; ++c)
        out[c] = (Raw(a[c]) * (1.0f - f) + Raw(b[c]) * f) * kScale<T>;
}

// Moves (buffer, frame) on past the end of the buffer by the source's rules:
// a looping source wraps in the same buffer; another continues in the queue
// successor when the buffer is in this source's queue. False when the data
// has ended there (or the successor holds another format, which this pass's
// reader cannot read).
bool SettleFrame(const ALsource_struct* source, const ALbuffer_struct** buffer, uint64_t* frame)
{
    const ALenum format = (*buffer)->format;
    while (*frame >= (*buffer)->frames)
    {
        const ALbuffer_struct* b = *buffer;
        if (source->looping)
        {
            if (b->frames == 0)
                return false;
            *frame = *frame % b->frames + b->loopStart;
            continue;
        }
        if (b->queueSource != source || b->queueNext == nullptr)
            return false;
        *frame -= b->frames;
        *buffer = b->queueNext;
        *frame += (*buffer)->loopStart;
        if ((*buffer)->format != format || (*buffer)->data == nullptr)
            return false;
    }
    return true;
}

// Reads up to n frames of C channels of sample type T, interpolated, into
// out; the source's own position is not changed. Returns the frames made.
template <typename T, int C>
int32_t ReadFrames(const ALsource_struct* source, float* out, int32_t n, uint32_t step)
{
    const ALbuffer_struct* buffer = source->currentBuffer;
    uint64_t cur = source->positionInBuffer;
    uint32_t frac = source->fraction;
    if (!SettleFrame(source, &buffer, &cur))
        return 0;
    const T* data = reinterpret_cast<const T*>(buffer->data);
    uint64_t frames = buffer->frames;
    const bool looping = source->looping;
    int32_t i = 0;
    while (i < n)
    {
        // The run of frames whose next frame is inside the buffer, read
        // without looking at the buffer's end: frame k of the run lies at
        // cur + ((frac + k x step) >> 14).
        if (cur + 1 < frames)
        {
            const uint64_t room = ((frames - cur - 1) << kFracBits) - frac;
            uint64_t run = step > 0 ? (room + step - 1) / step : uint64_t(n - i);
            run = run < uint64_t(n - i) ? run : uint64_t(n - i);
            const T* base = data + cur * C;
            uint64_t p = frac;
            float* o = out + size_t(i) * C;
            for (uint64_t k = 0; k < run; ++k, p += step)
            {
                const T* a = base + (p >> kFracBits) * C;
                Interpolate<T, C>(a, a + C, float(uint32_t(p & kFracMask)) * 0.000061035156f, o + k * C);
            }
            cur += p >> kFracBits;
            frac = uint32_t(p & kFracMask);
            i += int32_t(run);
            if (cur < frames)
                continue;
        }
        else
        {
            // The last frame: its next is the loop start, or itself.
            const T* a = data + cur * C;
            const T* b = looping ? data + ((cur + 1) % frames + buffer->loopStart) * C : a;
            Interpolate<T, C>(a, b, float(frac) * 0.000061035156f, out + size_t(i) * C);
            ++i;
            frac += step;
            cur += frac >> kFracBits;
            frac &= kFracMask;
        }
        if (cur >= frames)
        {
            if (!SettleFrame(source, &buffer, &cur))
                return i;
            data = reinterpret_cast<const T*>(buffer->data);
            frames = buffer->frames;
        }
    }
    return n;
}

using Reader = int32_t (*)(const ALsource_struct*, float*, int32_t, uint32_t);

Reader ReaderFor(int32_t channels, int32_t bytes)
{
    if (channels == 1)
    {
        switch (bytes)
        {
        case 1:
            return ReadFrames<uint8_t, 1>;
        case 2:
            return ReadFrames<int16_t, 1>;
        case 4:
            return ReadFrames<float, 1>;
        default:
            return nullptr;
        }
    }
    if (channels == 2)
    {
        switch (bytes)
        {
        case 1:
            return ReadFrames<uint8_t, 2>;
        case 2:
            return ReadFrames<int16_t, 2>;
        case 4:
            return ReadFrames<float, 2>;
        default:
            return nullptr;
        }
    }
    return nullptr;
}

// ---- Mixing -----------------------------------------------------------------

// Adds one source channel (IN channels apart) into one output channel (OUT
// channels apart) over n frames, ramping the gain from h to target over the
// first r frames.
template <int IN, int OUT>
void MixChannel(const float* in, float* out, float h, float target, int32_t r, int32_t n)
{
    const float step = r > 0 ? (target - h) / float(r) : 0.0f;
    int32_t k = 0;
    if (std::fabs(step) > 1.1920929e-7f)
    {
        const int32_t rampEnd = r < n ? r : n;
        for (; k < rampEnd; ++k)
        {
            out[k * OUT] += h * in[k * IN];
            h += step;
        }
        if (rampEnd == r)
            h = target;
    }
    if (std::fabs(h) > 0.001f)
    {
        for (; k < n; ++k)
            out[k * OUT] += h * in[k * IN];
    }
}

// True when a channel's gain neither ramps (its change per frame is below
// the threshold, or there is no ramp) nor is too quiet to mix.
bool SteadyGain(float h, float target, int32_t r)
{
    const float step = r > 0 ? (target - h) / float(r) : 0.0f;
    return !(std::fabs(step) > 1.1920929e-7f) && std::fabs(h) > 0.001f;
}

template <int IN, int OUT>
void MixSourceAs(const float* in, float* out, const float* previous, const float* next, int32_t r, int32_t n)
{
    // The common case of a mono source on two outputs at steady gains: both
    // outputs in one pass over the samples.
    if (IN == 1 && OUT == 2 && SteadyGain(previous[0], next[0], r) && SteadyGain(previous[1], next[1], r))
    {
        const float h0 = previous[0], h1 = previous[1];
        for (int32_t k = 0; k < n; ++k)
        {
            out[2 * k] += h0 * in[k];
            out[2 * k + 1] += h1 * in[k];
        }
        return;
    }
    for (int i = 0; i < IN; ++i)
    {
        for (int j = 0; j < OUT; ++j)
        {
            // Mono reaches every output; stereo left reaches output 0 and
            // right output 1 only.
            if (IN != 1 && i != j)
                continue;
            MixChannel<IN, OUT>(in + i, out + j, previous[j], next[j], r, n);
        }
    }
}

void MixSource(const float* in, int sourceChannels, float* out, int outputChannels, const float* previous,
               const float* next, int32_t r, int32_t n)
{
    // The devices always open stereo; mono and stereo sources are the two
    // readers there are.
    if (outputChannels != 2)
        return;
    if (sourceChannels == 1)
        MixSourceAs<1, 2>(in, out, previous, next, r, n);
    else if (sourceChannels == 2)
        MixSourceAs<2, 2>(in, out, previous, next, r, n);
}

void WriteOutput(const ALCdevice_struct* device, const float* mix, void* output, int32_t values)
{
    int32_t bytes = 0;
    AL_FormatLayout(device->format, nullptr, &bytes);
    if (bytes == 4)
    {
        std::memcpy(output, mix, size_t(values) * sizeof(float));
    }
    else if (bytes == 2)
    {
        int16_t* out = static_cast<int16_t*>(output);
        for (int32_t i = 0; i < values; ++i)
        {
            float v = mix[i] * 32768.0f;
            // Written so that not-a-number lands on the low end instead of
            // reaching the conversion.
            v = v >= -32768.0f ? v : -32768.0f;
            v = v <= 32767.0f ? v : 32767.0f;
            out[i] = int16_t(v);
        }
    }
}

void ClearOutput(const ALCdevice_struct* device, void* output, int32_t frames)
{
    int32_t channels = 0, bytes = 0;
    AL_FormatLayout(device->format, &channels, &bytes);
    if (bytes == 2 || bytes == 4)
        std::memset(output, 0, size_t(frames) * size_t(device->outputChannels) * size_t(bytes));
}

// ---- Vectors ----------------------------------------------------------------

struct Vec3
{
    float x, y, z;
};

Vec3 V(const float* v)
{
    return {v[0], v[1], v[2]};
}
float Dot(Vec3 a, Vec3 b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
Vec3 Cross(Vec3 a, Vec3 b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
Vec3 Normalised(Vec3 v)
{
    const float length = std::sqrt(Dot(v, v));
    if (length != 0.0f)
        return {v.x / length, v.y / length, v.z / length};
    return v;
}

float Attenuation(const ALsource_struct* s, float d)
{
    const float ref = s->referenceDistance, max = s->maxDistance, roll = s->rolloffFactor;
    switch (s->distanceModel)
    {
    case AL_INVERSE_DISTANCE_CLAMPED:
    case AL_LINEAR_DISTANCE_CLAMPED:
    case AL_EXPONENT_DISTANCE_CLAMPED:
        if (ref > max)
            return 1.0f;
        d = d < ref ? ref : (d > max ? max : d);
        break;
    default:
        break;
    }
    switch (s->distanceModel)
    {
    case AL_INVERSE_DISTANCE:
    case AL_INVERSE_DISTANCE_CLAMPED:
    {
        const float e = roll * (d - ref) + ref;
        return ref > 0.0f && e > 0.0f ? ref / e : 1.0f;
    }
    case AL_LINEAR_DISTANCE:
    case AL_LINEAR_DISTANCE_CLAMPED:
        if (max != ref)
            return 1.0f - roll * ((d < max ? d : max) - ref) / (max - ref);
        return 1.0f;
    case AL_EXPONENT_DISTANCE:
    case AL_EXPONENT_DISTANCE_CLAMPED:
        if (ref > 0.0f && d > 0.0f)
            return float(std::pow(double(d / ref), double(-roll)));
        return 1.0f;
    default:
        return 1.0f;
    }
}

float ConeFactor(const ALsource_struct* s, Vec3 direction, Vec3 toListener)
{
    const float angle = float(std::acos(double(Dot(direction, toListener)))) * 180.0f / kPi;
    if (std::isnan(angle))
        return 1.0f;
    if (angle > s->coneOuterAngle)
        return s->coneOuterGain;
    // Equal angles would divide zero by zero; the boundary itself is full
    // gain.
    if (angle >= s->coneInnerAngle && s->coneOuterAngle > s->coneInnerAngle)
        return 1.0f + (s->coneOuterGain - 1.0f) * (angle - s->coneInnerAngle) /
                          (s->coneOuterAngle - s->coneInnerAngle);
    return 1.0f;
}

float LimitVelocity(float v, float vmax)
{
    if (v >= vmax)
        return vmax - 1.0f;
    if (v <= -vmax)
        return 1.0f - vmax;
    return v;
}

int PanningRow(float x, float z)
{
    const float t = std::fabs(x) + std::fabs(z);
    // Positions are finite, but a row must never come from a NaN.
    if (!(t >= 0.0f) || !std::isfinite(t))
        return 0;
    const int k = t > 0.0f ? int(double(std::fabs(x) * 128.0f / t) + 0.5) : 0;
    const int q = z > 0.0f ? 256 - k : k;
    const int row = (x >= 0.0f ? q : 512 - q) % 512;
    return row < 0 ? 0 : row;
}

} // namespace

// ---- Panning ----------------------------------------------------------------

void ALu_BuildPanning(ALCdevice_struct* device)
{
    // Fixed stereo layout: front left and front right at -90 and +90 degrees.
    // (The "layout", "scalemix" and "stereodup" options have no source of
    // configuration on this platform.)
    for (int& c : device->speakerMap)
        c = 0;
    device->outputChannels = 2;
    device->speakerMap[0] = 0;
    device->speakerMap[1] = 1;
    const double half = 3.14159265358979323846 / 2.0;
    for (int r = 0; r < kALuPanningRows; ++r)
    {
        float* row = device->panning[r];
        for (int c = 0; c < kALuLogicalChannels; ++c)
            row[c] = 0.0f;
        float theta;
        if (r <= 127)
            theta = float(std::atan(double(r) / double(128 - r)));
        else if (r <= 255)
            theta = float(std::atan(double(r - 128) / double(256 - r)) + half);
        else if (r <= 383)
            theta = float(std::atan(double(r - 256) / double(384 - r)) - 2.0 * half);
        else
            theta = float(std::atan(double(r - 384) / double(512 - r)) - half);
        const float pi = kPi, halfPi = kPi / 2.0f;
        if (theta >= -halfPi && theta < halfPi)
        {
            const float alpha = halfPi * (theta + halfPi) / pi;
            row[0] = std::cos(alpha);
            row[1] = std::sin(alpha);
        }
        else
        {
            const float t = theta < -halfPi ? theta + 2.0f * pi : theta;
            const float alpha = halfPi * (t - halfPi) / pi;
            row[1] = std::cos(alpha);
            row[0] = std::sin(alpha);
        }
    }
}

// ---- Gains ------------------------------------------------------------------

void ALu_SourceGains(const ALCcontext_struct* context, const ALsource_struct* s,
                     const ALCdevice_struct* device, ALuSourceGains* out)
{
    Vec3 p, v, dir, lv;
    if (s->relative)
    {
        p = V(s->position);
        v = V(s->velocity);
        dir = V(s->direction);
        lv = {0.0f, 0.0f, 0.0f};
    }
    else
    {
        const Vec3 a = Normalised(V(context->listenerAt));
        const Vec3 u = Normalised(V(context->listenerUp));
        const Vec3 r = Normalised(Cross(a, u));
        const Vec3 n = {-a.x, -a.y, -a.z};
        auto toListener = [&](Vec3 w) { return Vec3{Dot(r, w), Dot(u, w), Dot(n, w)}; };
        const Vec3 offset = {s->position[0] - context->listenerPosition[0],
                             s->position[1] - context->listenerPosition[1],
                             s->position[2] - context->listenerPosition[2]};
        p = toListener(offset);
        v = toListener(V(s->velocity));
        dir = toListener(V(s->direction));
        lv = toListener(V(context->listenerVelocity));
    }
    const float d = std::sqrt(Dot(p, p));
    const Vec3 toward = d != 0.0f ? Vec3{-p.x / d, -p.y / d, -p.z / d} : Vec3{-p.x, -p.y, -p.z};
    dir = Normalised(dir);

    const float attenuation = Attenuation(s, d);
    const float cone = ConeFactor(s, dir, toward);
    float g = attenuation * s->gain * cone;
    g = g < s->maxGain ? g : s->maxGain;
    g = g > s->minGain ? g : s->minGain;
    const float dry = g * context->listenerGain;

    for (float& gain : out->gains)
        gain = 0.0f;
    const int channels = device->outputChannels < 9 ? device->outputChannels : 9;
    if (s->noSpatialisation)
    {
        for (int i = 0; i < channels; ++i)
            out->gains[i] = dry;
        out->pitchFactor = 1.0f;
        return;
    }

    const float f = context->dopplerFactor * s->dopplerFactor;
    if (f != 0.0f)
    {
        const float c = context->dopplerVelocity * context->speedOfSound;
        const float vmax = c / f;
        const float vs = LimitVelocity(Dot(v, toward), vmax);
        const float vl = LimitVelocity(Dot(lv, toward), vmax);
        out->pitchFactor = (c - f * vl) / (c - f * vs);
    }
    else
    {
        out->pitchFactor = 1.0f;
    }

    const float ref = s->referenceDistance;
    const float d2 = d > ref ? d : ref;
    float x = p.x, z = p.z;
    if (d2 > 0.0f)
    {
        x /= d2;
        z /= d2;
    }
    const int row = PanningRow(x, z);
    const float direct = std::sqrt(x * x + z * z);
    const float ambient = (1.0f / std::sqrt(float(device->outputChannels))) * (1.0f - direct);
    for (int i = 0; i < channels; ++i)
    {
        const int ch = device->speakerMap[i];
        out->gains[i] = ch == 3 ? dry : (device->panning[row][ch] * direct + ambient) * dry;
    }
}

uint32_t ALu_Step(int32_t bufferFrequency, float pitch, int32_t deviceFrequency)
{
    const float ratio = float(bufferFrequency) * pitch / float(deviceFrequency);
    const double step = double(ratio * 16384.0f);
    if (!(step > 0.0))
        return 0;
    return step >= kMaxStep ? uint32_t(kMaxStep) : uint32_t(step);
}

// ---- Mixing a block ---------------------------------------------------------

void ALu_MixBlockLocked(ALCcontext_struct* context, ALCdevice_struct* device, void* output, int32_t n)
{
    if (context == nullptr || n <= 0)
        return;
    // The sources that take part, in list order.
    int32_t widest = 1;
    g_Entries.Clear();
    for (ALsource_struct* s = context->sourcesHead; s != nullptr; s = s->next)
    {
        // A buffer never given samples has nothing to mix; the position
        // update stops its source.
        if (s->state != AL_PLAYING || s->currentBuffer == nullptr || s->currentBuffer->data == nullptr ||
            (s->listenerMask & device->listenerMask) == 0)
            continue;
        MixEntry* e = g_Entries.Add();
        if (e == nullptr)
            break;
        e->source = s;
        AL_FormatLayout(s->currentBuffer->format, &e->channels, &e->bytes);
        widest = e->channels > widest ? e->channels : widest;
    }
    const int32_t count = g_Entries.Count();

    const int outputChannels = device->outputChannels;
    float* mix = Ensure(&g_MixBuffer, &g_MixBytes, size_t(n) * size_t(outputChannels) * sizeof(float));
    float* fetch = Ensure(&g_FetchBuffer, &g_FetchBytes, size_t(n) * size_t(widest) * sizeof(float));
    if (mix == nullptr || fetch == nullptr)
    {
        ClearOutput(device, output, n);
        return;
    }
    const MixEntry* entries = g_Entries.Data();
    std::memset(mix, 0, size_t(n) * size_t(outputChannels) * sizeof(float));

    const int64_t lastMix = g_LastMixTime.load(std::memory_order_relaxed);
    for (int32_t e = 0; e < count; ++e)
    {
        ALsource_struct* s = entries[e].source;
        const ALbuffer_struct* buffer = s->currentBuffer;
        // A source started after the last pass begins as far into this block
        // as its start lies after that pass.
        int32_t offset = 0;
        s->framesMixed = 0;
        if (s->positionInBuffer == 0 && lastMix > 0)
        {
            int64_t k = int64_t(buffer->frequency) * (s->playTime - lastMix);
            if (k >= 1000000)
            {
                k /= 1000000;
                if (k < n)
                {
                    offset = int32_t(k);
                    s->framesMixed = n - offset;
                }
            }
        }
        const int32_t m = n - offset;

        const bool restarted = s->restart;
        if (restarted)
        {
            s->mixedGain = s->gain;
            ALuSourceGains start;
            ALu_SourceGains(context, s, device, &start);
            std::memcpy(s->previousGains, start.gains, sizeof start.gains);
            s->previousPitchFactor = start.pitchFactor;
            s->restart = false;
        }
        ALuSourceGains next;
        ALu_SourceGains(context, s, device, &next);
        s->pitchFactor = next.pitchFactor;

        const Reader reader = ReaderFor(entries[e].channels, entries[e].bytes);
        if (reader == nullptr)
        {
            g_pMainLog->Output("no mixing function for %d source channels %d source bytes\n",
                               entries[e].channels, entries[e].bytes);
            continue;
        }
        const uint32_t step = ALu_Step(buffer->frequency, s->pitchFactor * s->pitch, device->frequency);
        const int32_t got = reader(s, fetch, m, step);
        const int32_t frames = got < m ? got : m;
        MixSource(fetch, entries[e].channels, mix + size_t(offset) * size_t(outputChannels), outputChannels,
                  s->previousGains, next.gains, restarted ? 0 : m, frames);
        std::memcpy(s->previousGains, next.gains, sizeof next.gains);
        s->previousPitchFactor = next.pitchFactor;
        s->mixedGain = s->gain;
    }
    WriteOutput(device, mix, output, n * outputChannels);
    g_LastMixTime.store(Timing_Time(), std::memory_order_relaxed);
}

void ALu_AdvanceSourcesLocked(ALCcontext_struct* context, ALCdevice_struct* device, int32_t n)
{
    if (context == nullptr || n <= 0)
        return;
    for (ALsource_struct* s = context->sourcesHead; s != nullptr; s = s->next)
    {
        ALbuffer_struct* buffer = s->currentBuffer;
        if (s->state != AL_PLAYING || buffer == nullptr)
            continue;
        const int32_t frames = s->framesMixed > 0 ? s->framesMixed : n;
        // A source that was never mixed (masked out) has no pitch factor of
        // its own yet; it advances unshifted.
        const float pitchFactor = s->pitchFactor > 0.0f ? s->pitchFactor : 1.0f;
        const uint64_t step = ALu_Step(buffer->frequency, pitchFactor * s->pitch, device->frequency);
        const uint64_t total = step * uint64_t(frames) + s->fraction;
        uint64_t position = uint64_t(s->positionInBuffer) + (total >> kFracBits);
        s->fraction = uint32_t(total & kFracMask);
        while (position >= buffer->frames)
        {
            if (s->looping && buffer->frames > 0)
            {
                position = position % buffer->frames + buffer->loopStart;
                break;
            }
            if (!s->looping && buffer->queueSource == s)
            {
                position -= buffer->frames;
                ++s->buffersProcessed;
                buffer = buffer->queueNext;
                s->currentBuffer = buffer;
                if (buffer != nullptr)
                {
                    position += buffer->loopStart;
                    continue;
                }
            }
            // The data has ended (a looping buffer without frames cannot
            // loop either).
            s->state = AL_STOPPED;
            position = 0;
            s->fraction = 0;
            break;
        }
        s->positionInBuffer = uint32_t(position);
    }
}

void ALu_MixBlock(ALCdevice_struct* device, void* output, int32_t frames, bool)
{
    ALCcontext_struct* context = ZrAL_LockCurrentContext();
    ALu_MixBlockLocked(context, device, output, frames);
    ZrAL_UnlockContext(context);
}

void ALu_AdvanceSources(ALCdevice_struct* device, int32_t frames)
{
    ALCcontext_struct* context = ZrAL_LockCurrentContext();
    ALu_AdvanceSourcesLocked(context, device, frames);
    ZrAL_UnlockContext(context);
}

void ALu_MixAndAdvance(ALCdevice_struct* device, void* output, int32_t frames)
{
    ALCcontext_struct* context = ZrAL_LockCurrentContext();
    if (context == nullptr)
    {
        ClearOutput(device, output, frames);
        return;
    }
    ALu_MixBlockLocked(context, device, output, frames);
    ALu_AdvanceSourcesLocked(context, device, frames);
    ZrAL_UnlockContext(context);
}

int64_t ALu_GetLastMixTime()
{
    return g_LastMixTime.load(std::memory_order_relaxed);
}

void ALu_SetLastMixTimeIfZero(int64_t microseconds)
{
    int64_t expected = 0;
    g_LastMixTime.compare_exchange_strong(expected, microseconds, std::memory_order_relaxed);
}

void ALu_Reset()
{
    MemFree(g_MixBuffer);
    MemFree(g_FetchBuffer);
    g_Entries.Free();
    g_MixBuffer = g_FetchBuffer = nullptr;
    g_MixBytes = g_FetchBytes = 0;
    g_LastMixTime.store(0, std::memory_order_relaxed);
}
