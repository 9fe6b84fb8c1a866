// Image decoding on a 2048 x 2048 texture page: the PNG decoder against a
// bare libpng read loop of the same file (the ratio of the two lines is the
// decoder's overhead), and the compressed texture format's decoder in MB/s
// of output against memcpy of the same number of bytes (into a fresh block,
// as the decoder's output is, and into a reused one).
#include "Files/Graphics_API/PNG_Main.h"
#include "Files/Graphics_API/QOIF_Main.h"
#include "Files/Support/Support_Console.h"
#include "Platform/MemoryManager.h"
#include "gamebuilder/TextureImage.h"

#include <benchmark/benchmark.h>
#include <png.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{

constexpr int kSide = 2048;
constexpr size_t kBytes = size_t(kSide) * kSide * 4;

// A page as packed sprites look: flat areas, gradients, a band of noise and
// a few sharp edges, with alpha.
const std::vector<uint8_t>& PagePixels()
{
    static std::vector<uint8_t> pixels = []
    {
        std::vector<uint8_t> p(kBytes);
        uint32_t noise = 12345;
        for (int y = 0; y < kSide; ++y)
        {
            for (int x = 0; x < kSide; ++x)
            {
                uint8_t* q = &p[(size_t(y) * kSide + x) * 4];
                const int cell = (x / 256) + (y / 256) * 8;
                if (cell % 4 == 0) // flat
                {
                    q[0] = uint8_t(cell * 30);
                    q[1] = 80;
                    q[2] = 200;
                    q[3] = 255;
                }
                else if (cell % 4 == 1) // gradient
                {
                    q[0] = uint8_t(x);
                    q[1] = uint8_t(y);
                    q[2] = uint8_t((x + y) / 2);
                    q[3] = uint8_t(255 - (x % 256) / 4);
                }
                else if (cell % 4 == 2) // noise
                {
                    noise = noise * 1664525u + 1013904223u;
                    memcpy(q, &noise, 4);
                }
                else // a transparent border around shapes
                {
                    const bool inside = (x % 64 - 32) * (x % 64 - 32) + (y % 64 - 32) * (y % 64 - 32) < 600;
                    q[0] = inside ? 250 : 0;
                    q[1] = inside ? uint8_t(x % 64 * 4) : 0;
                    q[2] = inside ? 40 : 0;
                    q[3] = inside ? 255 : 0;
                }
            }
        }
        return p;
    }();
    return pixels;
}

const std::vector<uint8_t>& PagePng()
{
    static std::vector<uint8_t> file = []
    {
        TArray<uint8_t> out;
        if (!PNG_EncodeRGBA(PagePixels().data(), kSide, kSide, &out))
            std::abort();
        return std::vector<uint8_t>(out.begin(), out.end());
    }();
    return file;
}

const std::vector<uint8_t>& PageQoif(bool bzip2)
{
    static std::vector<uint8_t> plain = gamebuilder::EncodeQOIF(PagePixels().data(), kSide, kSide);
    static std::vector<uint8_t> wrapped = gamebuilder::EncodeQOIFBzip2(PagePixels().data(), kSide, kSide);
    return bzip2 ? wrapped : plain;
}

void PngDecoder(benchmark::State& state)
{
    const std::vector<uint8_t>& file = PagePng();
    for (auto _ : state)
    {
        int w = 0, h = 0;
        uint8_t* pixels = PNG_DecodeRGBA(file.data(), file.size(), &w, &h, false);
        benchmark::DoNotOptimize(pixels);
        PNG_Release(pixels);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
    state.counters["file_kb"] = double(file.size()) / 1024;
}

struct Cursor
{
    const uint8_t* data;
    size_t at;
};

void ReadCursor(png_structp png, png_bytep out, size_t n)
{
    Cursor* c = static_cast<Cursor*>(png_get_io_ptr(png));
    memcpy(out, c->data + c->at, n);
    c->at += n;
}

// libpng alone: the 8-bit RGBA file read row by row into one block.
void BareLibpng(benchmark::State& state)
{
    const std::vector<uint8_t>& file = PagePng();
    std::vector<png_bytep> rows(kSide);
    for (auto _ : state)
    {
        Cursor cursor{file.data(), 8};
        png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        png_set_read_fn(png, &cursor, ReadCursor);
        png_set_sig_bytes(png, 8);
        png_read_info(png, info);
        png_read_update_info(png, info);
        uint8_t* pixels = static_cast<uint8_t*>(calloc(1, kBytes));
        for (int y = 0; y < kSide; ++y)
            rows[size_t(y)] = pixels + size_t(y) * kSide * 4;
        png_read_image(png, rows.data());
        png_destroy_read_struct(&png, &info, nullptr);
        benchmark::DoNotOptimize(pixels);
        free(pixels);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}

void QoifDecoder(benchmark::State& state)
{
    const std::vector<uint8_t>& page = PageQoif(state.range(0) != 0);
    for (auto _ : state)
    {
        int w = 0, h = 0;
        uint8_t* pixels = QOIF_Decode(page.data(), page.size(), &w, &h, false);
        benchmark::DoNotOptimize(pixels);
        QOIF_Free(pixels);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
    state.counters["page_kb"] = double(page.size()) / 1024;
}

// memcpy of the decoded size: into a fresh zero-filled block (what the
// decoder's output is), or into one block used again and again.
void MemcpyOutput(benchmark::State& state)
{
    const std::vector<uint8_t>& source = PagePixels();
    const bool fresh = state.range(0) != 0;
    uint8_t* reused = static_cast<uint8_t*>(MemAlloc(kBytes));
    for (auto _ : state)
    {
        uint8_t* out = fresh ? static_cast<uint8_t*>(MemAlloc(kBytes)) : reused;
        memcpy(out, source.data(), kBytes);
        benchmark::DoNotOptimize(out);
        if (fresh)
            MemFree(out);
    }
    MemFree(reused);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}

} // namespace

int main(int argc, char** argv)
{
    MemoryManager::Init();
    static DummyConsole quiet;
    g_pMainLog = &quiet;
    benchmark::RegisterBenchmark("png_2048/decoder", PngDecoder)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("png_2048/bare_libpng", BareLibpng)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("fioq_2048/decoder", QoifDecoder)->Arg(0)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("2zoq_2048/decoder", QoifDecoder)->Arg(1)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("memcpy_2048/fresh_block", MemcpyOutput)
        ->Arg(1)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("memcpy_2048/reused_block", MemcpyOutput)
        ->Arg(0)
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
