// Buffers through the builtin path against their peers: buffer_write and
// buffer_read of u8, f32, f64 and string values (called as the interpreter
// calls a builtin) against memcpy of the same bytes, and buffer_compress and
// buffer_decompress against zlib's compress and uncompress on the same data.
#include "Files/Buffer/Buffer_Class.h"
#include "Files/Buffer/Buffer_Main.h"
#include "Files/Code/Code_Builtin.h"
#include "Files/Function/Function_Buffer.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{

// Values handled per timed pass. Buffers and byte counts are sized from it, so a string pass
// covers 4096 * 12 = 49152 bytes.
constexpr int kValues = 4096;
const char kText[] = "hello world"; // 12 bytes with its zero

// Finds a builtin by its script name. The first lookup misses while the buffer functions are not
// yet registered, so they are registered then and the lookup is repeated; the name must be one of
// theirs, because the second result goes straight to GetBuiltinEntry.
BuiltinFn Builtin(const char* name)
{
    int index = -1;
    if (!FindFunctionIndex(name, &index))
    {
        Buffer_InitFunctions();
        FindFunctionIndex(name, &index);
    }
    BuiltinEntry* entry = nullptr;
    BuiltinFn fn = nullptr;
    int argc = 0;
    GetBuiltinEntry(index, &entry, &fn, &argc);
    return fn;
}

int32_t TypeSize(int32_t type)
{
    return type == eBuffer_String ? int32_t(sizeof kText) : Buffer_SizeOf(type);
}

// Makes the value for step i: a u8 wraps into 0 to 255 (i = 300 gives 44), while f32 and f64 get
// halves (7 gives 3.5), which both hold exactly. A string value owns storage, so the caller ends
// with RValue_Free.
void SetValue(RValue* v, int32_t type, int i)
{
    if (type == eBuffer_String)
    {
        v->flags = 0;
        MakeStringValue(v, kText);
        v->kind = KIND_STRING;
    }
    else
    {
        RValue_SetReal(v, type == eBuffer_U8 ? double(i & 0xFF) : i * 0.5);
    }
}

// One builtin call as the interpreter makes it.
inline void Invoke(BuiltinFn fn, const char* name, RValue& result, int argc, RValue* args)
{
    CurrentBuiltinName = name;
    ResetStringScratch();
    RValue_SetUndefined(&result);
    fn(result, nullptr, nullptr, argc, args);
    // A string result would be overwritten by the next call's RValue_SetUndefined without being
    // released, so each result is freed here, inside the measured time.
    RValue_Free(&result);
}

void BuiltinWrite(benchmark::State& state)
{
    const int32_t type = int32_t(state.range(0));
    const BuiltinFn write = Builtin("buffer_write");
    // Sized for exactly one pass, which is why the position goes back to 0 before each pass: a
    // fixed buffer does not grow.
    const int32_t index = Buffer_Create(kValues * TypeSize(type), eBuffer_Fixed, 1);
    IBuffer* buffer = Buffer_Get(index);
    RValue args[3];
    RValue_SetReal(&args[0], index);
    RValue_SetReal(&args[1], type);
    SetValue(&args[2], type, 7);
    RValue result;
    for (auto _ : state)
    {
        buffer->m_Position = 0;
        for (int i = 0; i < kValues; ++i)
            Invoke(write, "buffer_write", result, 3, args);
        benchmark::DoNotOptimize(buffer->m_pData);
    }
    RValue_Free(&args[2]);
    Buffer_Free(index);
    state.SetBytesProcessed(state.iterations() * kValues * TypeSize(type));
}

void BuiltinRead(benchmark::State& state)
{
    const int32_t type = int32_t(state.range(0));
    const BuiltinFn read = Builtin("buffer_read");
    const int32_t index = Buffer_Create(kValues * TypeSize(type), eBuffer_Fixed, 1);
    IBuffer* buffer = Buffer_Get(index);
    // Filled once outside the timed loop with real values of the type; the string reads in
    // particular need proper terminators to stop at.
    for (int i = 0; i < kValues; ++i)
    {
        RValue v;
        SetValue(&v, type, i);
        buffer->Write(type, &v);
        RValue_Free(&v);
    }
    RValue args[2];
    RValue_SetReal(&args[0], index);
    RValue_SetReal(&args[1], type);
    RValue result;
    for (auto _ : state)
    {
        buffer->m_Position = 0;
        for (int i = 0; i < kValues; ++i)
            Invoke(read, "buffer_read", result, 2, args);
    }
    Buffer_Free(index);
    state.SetBytesProcessed(state.iterations() * kValues * TypeSize(type));
}

// The peer: the same bytes, one value at a time, with memcpy.
void MemcpyValues(benchmark::State& state)
{
    const int32_t size = TypeSize(int32_t(state.range(0)));
    std::vector<uint8_t> source(size_t(kValues) * size, 1), target(source.size());
    for (auto _ : state)
    {
        uint8_t* out = target.data();
        const uint8_t* in = source.data();
        for (int i = 0; i < kValues; ++i)
        {
            memcpy(out, in, size_t(size));
            out += size;
            in += size;
            // Makes the compiler assume memory is read after each copy, so it cannot merge the
            // 4096 small copies into one large one.
            benchmark::ClobberMemory();
        }
        benchmark::DoNotOptimize(target.data());
    }
    state.SetBytesProcessed(state.iterations() * kValues * size);
}

// 1 MiB of text that compresses about as well as a saved game.
std::vector<uint8_t> SampleData()
{
    std::vector<uint8_t> data;
    // The fixed seed gives the same text on each call, so the builtin and zlib work on equal data.
    // The first step gives seed 1103527590 and the line "player 134 x=550 y=254".
    uint32_t seed = 1;
    while (data.size() < (1u << 20))
    {
        seed = seed * 1103515245u + 12345u;
        const std::string line = "player " + std::to_string(seed % 997) + " x=" + std::to_string(seed % 640) +
                                 " y=" + std::to_string((seed >> 8) % 480) + "\n";
        // Whole lines are added, so the result may pass 1 MiB by up to 22 bytes.
        data.insert(data.end(), line.begin(), line.end());
    }
    return data;
}

// Copies the bytes into a new buffer; the caller releases it with Buffer_Free.
int32_t BufferOf(const std::vector<uint8_t>& bytes)
{
    const int32_t index = Buffer_Create(int32_t(bytes.size()), eBuffer_Fixed, 1);
    IBuffer* buffer = Buffer_Get(index);
    memcpy(buffer->m_pData, bytes.data(), bytes.size());
    // The memcpy goes round Write, so nothing else has recorded how much of the buffer is in use.
    buffer->m_UsedSize = buffer->m_Size;
    return index;
}

void BuiltinCompress(benchmark::State& state)
{
    const std::vector<uint8_t> data = SampleData();
    const BuiltinFn compressFn = Builtin("buffer_compress");
    const int32_t index = BufferOf(data);
    RValue args[3];
    RValue_SetReal(&args[0], index);
    RValue_SetReal(&args[1], 0);
    RValue_SetReal(&args[2], -1);
    RValue result;
    for (auto _ : state)
    {
        CurrentBuiltinName = "buffer_compress";
        RValue_SetUndefined(&result);
        compressFn(result, nullptr, nullptr, 3, args);
        // Each call returns the index of a new buffer. Freeing it in the loop keeps memory level,
        // but its allocation and release count in the time, while ZlibCompress reuses one output
        // vector.
        Buffer_Free(int32_t(result.real));
    }
    Buffer_Free(index);
    state.SetBytesProcessed(state.iterations() * int64_t(data.size()));
}

void ZlibCompress(benchmark::State& state)
{
    const std::vector<uint8_t> data = SampleData();
    // compressBound is the worst case for this input size, so compress cannot run out of room.
    std::vector<uint8_t> out(compressBound(uLong(data.size())));
    for (auto _ : state)
    {
        // length is the capacity going in and the packed size coming out, so it is set again for
        // each pass.
        uLongf length = uLongf(out.size());
        compress(out.data(), &length, data.data(), uLong(data.size()));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * int64_t(data.size()));
}

std::vector<uint8_t> Compressed(const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> out(compressBound(uLong(data.size())));
    uLongf length = uLongf(out.size());
    compress(out.data(), &length, data.data(), uLong(data.size()));
    out.resize(length);
    return out;
}

// The data as made by make, packed, and inflated by buffer_decompress.
void BuiltinDecompress(benchmark::State& state, std::vector<uint8_t> (*make)())
{
    const std::vector<uint8_t> data = make();
    const BuiltinFn decompressFn = Builtin("buffer_decompress");
    const int32_t index = BufferOf(Compressed(data));
    RValue args[1];
    RValue_SetReal(&args[0], index);
    RValue result;
    for (auto _ : state)
    {
        CurrentBuiltinName = "buffer_decompress";
        RValue_SetUndefined(&result);
        decompressFn(result, nullptr, nullptr, 1, args);
        Buffer_Free(int32_t(result.real));
    }
    Buffer_Free(index);
    // Counts unpacked bytes, as ZlibUncompress does, so the two rates compare directly.
    state.SetBytesProcessed(state.iterations() * int64_t(data.size()));
}

// The peer knows the unpacked size beforehand and writes into one vector of that size;
// buffer_decompress has to find room as it goes, and that difference is part of what the pair
// measures.
void ZlibUncompress(benchmark::State& state, std::vector<uint8_t> (*make)())
{
    const std::vector<uint8_t> data = make();
    const std::vector<uint8_t> packed = Compressed(data);
    std::vector<uint8_t> out(data.size());
    for (auto _ : state)
    {
        uLongf length = uLongf(out.size());
        uncompress(out.data(), &length, packed.data(), uLong(packed.size()));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * int64_t(data.size()));
}

// A zlib bomb: 16 MiB of zeros with a marker byte in each MiB, packed into
// about 16 KB. buffer_decompress writes it into pieces that double up to
// 64 MiB and joins them once, so each byte is moved once more at most.
std::vector<uint8_t> BombData()
{
    std::vector<uint8_t> data(size_t(16) << 20, 0);
    // The first MiB gets 1 at offset 7, the last gets 16 at offset 15728647.
    for (size_t i = 0; i < data.size(); i += size_t(1) << 20)
        data[i + 7] = uint8_t(1 + (i >> 20));
    return data;
}

// Types: u8, f32, f64, string.
#define BUFFER_TYPES ->Arg(eBuffer_U8)->Arg(eBuffer_F32)->Arg(eBuffer_F64)->Arg(eBuffer_String)

BENCHMARK(BuiltinWrite) BUFFER_TYPES;
BENCHMARK(BuiltinRead) BUFFER_TYPES;
BENCHMARK(MemcpyValues) BUFFER_TYPES;
BENCHMARK(BuiltinCompress)->Unit(benchmark::kMillisecond);
BENCHMARK(ZlibCompress)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BuiltinDecompress, sample, SampleData)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ZlibUncompress, sample, SampleData)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BuiltinDecompress, bomb, BombData)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ZlibUncompress, bomb, BombData)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
