/*
 * Implements a byte buffer that is read and written through a single position, with helpers for
 * little-endian numbers, counted blocks, zlib data and hexadecimal text. Writes pass through Grow,
 * which enlarges the block, and the copy then advances the position; reads check Remaining first.
 * After writing, the position marks the end of the written bytes, while the capacity may be
 * larger, so code that needs the written length uses the position. Reading back therefore needs
 * the position reset first. A stream either owns its block or borrows a range of another stream's
 * block, and the borrowed flag decides whether FreeData releases it.
 */
#include "Files/Support/Support_Stream.h"

#include "Platform/FileSystem/LoadSave.h"
#include "Files/Support/Support_Console.h"
#include "Platform/MemoryManager.h"

#include <algorithm>
#include <cstring>
#include <zlib.h>

namespace
{

// Size of one input slice and of the output buffer that Inflate and Deflate keep on the stack.
constexpr int kZChunk = 16384;

voidpf ZAlloc(voidpf, uInt items, uInt size)
{
    // Both factors are widened before multiplying, so the product is not computed in zlib's
    // narrower uInt.
    return MemAlloc(size_t(items) * size_t(size));
}

void ZFree(voidpf, voidpf p)
{
    MemFree(p);
}

// Lowest byte first, by shifting and not by copying memory, so the host's byte order has no
// effect: 0x01020304 with width 4 becomes 04 03 02 01.
void PutLE(uint8_t* out, uint64_t value, int width)
{
    for (int i = 0; i < width; ++i)
        out[i] = uint8_t(value >> (8 * i));
}

uint64_t GetLE(const uint8_t* in, int width)
{
    uint64_t value = 0;
    // Each byte is widened to 64 bits before the shift; as a plain int it could not be shifted by
    // 32 or more.
    for (int i = 0; i < width; ++i)
        value |= uint64_t(in[i]) << (8 * i);
    return value;
}

} // namespace

CMemoryStream::CMemoryStream(int64_t initialCapacity)
    : m_borrowed(false), m_capacity(initialCapacity > 0 ? initialCapacity : 0), m_position(0), m_data(nullptr)
{
    if (m_capacity > 0)
    {
        m_data = static_cast<uint8_t*>(MemAllocNoClear(size_t(m_capacity)));
        if (m_data == nullptr)
            m_capacity = 0;
    }
}

CMemoryStream::~CMemoryStream()
{
    FreeData();
}

// The position is left alone, so a caller that installs new data must set it where that matters.
// Clearing the borrowed flag means that whatever block is installed next counts as owned unless
// the caller sets the flag again.
void CMemoryStream::FreeData()
{
    if (!m_borrowed)
        MemFree(m_data);
    m_data = nullptr;
    m_borrowed = false;
    m_capacity = 0;
}

// The result is not clamped. With a capacity of 10, Seek(-4, 2) gives 6 and Seek(5, 2) gives 15;
// outside the data Remaining reports 0, and Grow refuses a negative position.
int64_t CMemoryStream::Seek(int64_t offset, int whence)
{
    switch (whence)
    {
    case 0:
        m_position = offset;
        break;
    case 1:
        m_position += offset;
        break;
    case 2:
        m_position = m_capacity + offset;
        break;
    default:
        break;
    }
    return m_position;
}

int64_t CMemoryStream::Remaining() const
{
    if (m_position < 0 || m_position >= m_capacity)
        return 0;
    return m_capacity - m_position;
}

// The capacity becomes the larger of twice itself and position + n. A
// borrowed view belongs to another stream and cannot be reallocated.
bool CMemoryStream::Grow(int64_t n)
{
    // The overflow test subtracts from the maximum, because position + n could itself overflow.
    if (m_position < 0 || n < 0 || n > INT64_MAX - m_position)
        return false;
    const int64_t needed = m_position + n;
    if (needed <= m_capacity)
        return true;
    if (m_borrowed)
        return false;
    // Doubling keeps repeated small writes from reallocating each time. With capacity and position
    // both 16, one more byte needs 17 and the capacity becomes 32; from capacity 0 the needed size
    // wins, so a first write gets exactly its own length.
    const int64_t capacity = std::max(m_capacity > INT64_MAX / 2 ? INT64_MAX : m_capacity * 2, needed);
    // The result goes into a local first, so on failure the stream still has its old pointer and
    // capacity.
    auto* data = static_cast<uint8_t*>(MemRealloc(m_data, size_t(capacity)));
    if (data == nullptr)
        return false;
    m_data = data;
    m_capacity = capacity;
    return true;
}

bool CMemoryStream::Reserve(int64_t n)
{
    return Grow(n);
}

int64_t CMemoryStream::Write(const void* bytes, int64_t n)
{
    // Grow must succeed before the copy, as it may move m_data; a refused write leaves the
    // position unchanged.
    if (bytes == nullptr || n < 1 || !Grow(n))
        return 0;
    memcpy(m_data + m_position, bytes, size_t(n));
    m_position += n;
    return n;
}

int64_t CMemoryStream::Read(void* destination, int64_t n)
{
    // A negative n makes the count negative, which the next test turns into 0 bytes read.
    const int64_t count = std::min(n, Remaining());
    if (count <= 0)
        return 0;
    memcpy(destination, m_data + m_position, size_t(count));
    m_position += count;
    return count;
}

void CMemoryStream::WriteInteger(int32_t value)
{
    uint8_t bytes[4];
    // Negative values are stored as two's complement: -2 becomes FE FF FF FF.
    PutLE(bytes, uint32_t(value), 4);
    Write(bytes, 4);
}

void CMemoryStream::WriteInt64(int64_t value)
{
    uint8_t bytes[8];
    PutLE(bytes, uint64_t(value), 8);
    Write(bytes, 8);
}

void CMemoryStream::WriteReal(double value)
{
    uint64_t bits;
    // The bit pattern is copied into an integer so that PutLE can fix the byte order; ReadReal
    // reverses this.
    memcpy(&bits, &value, sizeof bits);
    uint8_t bytes[8];
    PutLE(bytes, bits, 8);
    Write(bytes, 8);
}

void CMemoryStream::WriteBool(bool value)
{
    WriteInteger(value ? 1 : 0);
}

void CMemoryStream::WriteString(const char* text)
{
    // The text "hi" is stored as 02 00 00 00 68 69. Null and empty texts both store a count of 0,
    // which ReadString returns as null.
    const size_t length = text != nullptr ? strlen(text) : 0;
    WriteInteger(int32_t(length));
    if (length > 0)
        Write(text, int64_t(length));
}

int32_t CMemoryStream::ReadInteger()
{
    if (Remaining() < 4)
        return 0;
    const auto value = int32_t(uint32_t(GetLE(m_data + m_position, 4)));
    m_position += 4;
    return value;
}

int64_t CMemoryStream::ReadInt64()
{
    if (Remaining() < 8)
        return 0;
    const auto value = int64_t(GetLE(m_data + m_position, 8));
    m_position += 8;
    return value;
}

double CMemoryStream::ReadReal()
{
    if (Remaining() < 8)
        return 0.0;
    const uint64_t bits = GetLE(m_data + m_position, 8);
    m_position += 8;
    double value;
    memcpy(&value, &bits, sizeof value);
    return value;
}

bool CMemoryStream::ReadBool()
{
    // Any nonzero integer reads as true, and fewer than 4 remaining bytes read as false.
    return ReadInteger() != 0;
}

// The count comes from as many of the next 4 bytes as remain (missing bytes
// count as 0). The text is made only as long as the bytes that remain: a
// count beyond them (damaged data) would only add zeros after the text.
char* CMemoryStream::ReadString()
{
    const int64_t countBytes = std::min<int64_t>(4, Remaining());
    if (countBytes <= 0)
        return static_cast<char*>(MemAlloc(1));
    uint8_t raw[4] = {};
    memcpy(raw, m_data + m_position, size_t(countBytes));
    m_position += countBytes;
    // A count with its top bit set turns negative here and is treated like 0. The position has
    // already moved past the count.
    const auto count = int32_t(uint32_t(GetLE(raw, 4)));
    if (count <= 0)
        return nullptr;
    const int64_t take = std::min<int64_t>(count, Remaining());
    // No terminator is written below: the text relies on MemAlloc returning zeroed memory for the
    // extra byte.
    char* text = static_cast<char*>(MemAlloc(size_t(take) + 1));
    if (text == nullptr)
        return nullptr;
    if (take > 0)
    {
        memcpy(text, m_data + m_position, size_t(take));
        m_position += take;
    }
    return text;
}

// The bytes are copied, so the result does not depend on this stream's lifetime; the caller
// deletes it. A negative count, or too few bytes for a count, gives an empty stream and not null.
CMemoryStream* CMemoryStream::ReadStream()
{
    const int32_t count = ReadInteger();
    const int64_t take = std::clamp<int64_t>(count, 0, Remaining());
    // Starting from capacity 0, the single Write below allocates exactly take bytes, so the new
    // stream's readable extent equals the block.
    auto* stream = new CMemoryStream(0);
    if (take > 0)
    {
        stream->Write(m_data + m_position, take);
        m_position += take;
    }
    stream->m_position = 0;
    return stream;
}

void CMemoryStream::SkipBlock()
{
    const int32_t count = ReadInteger();
    // The count is not limited to what remains, unlike in ReadStream; a position beyond the data
    // makes later reads return 0.
    m_position += count;
}

int64_t CMemoryStream::InitFrom(CMemoryStream* source, int64_t n, bool borrow)
{
    if (source == nullptr || source == this)
        return 0;
    if (borrow)
    {
        // The view never reaches past the source's data.
        const int64_t take = std::clamp<int64_t>(n, 0, source->Remaining());
        FreeData();
        // The pointer aims into source's block, so the view is usable only while source keeps that
        // block: source growing, being freed or being destroyed ends it.
        m_data = take > 0 ? source->m_data + source->m_position : nullptr;
        m_capacity = take;
        // The view starts at its end, as if the bytes had just been written; a caller that wants
        // to read it must rewind, as ZDecompress does.
        m_position = take;
        m_borrowed = true;
        source->m_position += take;
        return take;
    }
    if (n > 0)
    {
        const int64_t take = std::min(n, source->Remaining());
        if (take <= 0)
            return 0;
        const int64_t written = Write(source->m_data + source->m_position, take);
        // Source advances only by what was written, so a failed write consumes nothing.
        source->m_position += written;
        return written;
    }
    if (n == 0)
    {
        const int64_t written = source->m_capacity > 0 ? Write(source->m_data, source->m_capacity) : 0;
        source->m_position = source->m_capacity;
        return written;
    }
    return 0;
}

void CMemoryStream::InitView(uint8_t* data, int64_t capacity)
{
    // This also clears the borrowed flag, so the stream now owns data and will release it with
    // MemFree.
    FreeData();
    m_data = data;
    m_capacity = data != nullptr && capacity > 0 ? capacity : 0;
    m_position = 0;
}

int CMemoryStream::Inflate(CMemoryStream* destination)
{
    z_stream zs{};
    // The allocators must be in place before inflateInit, which already allocates through them.
    zs.zalloc = ZAlloc;
    zs.zfree = ZFree;
    int status = inflateInit(&zs);
    if (status != Z_OK)
        return status;
    uint8_t out[kZChunk];
    status = Z_OK;
    while (status != Z_STREAM_END)
    {
        const int64_t take = std::min<int64_t>(kZChunk, Remaining());
        if (take <= 0)
            break;
        zs.next_in = m_data + m_position;
        zs.avail_in = uInt(take);
        // The position passes the whole slice before zlib uses it, so it can end beyond the zlib
        // stream when other bytes follow. ZDecompress avoids that by inflating a view of just one
        // block.
        m_position += take;
        // A full output buffer may mean more output is pending for the same input, so this repeats
        // until the buffer is not filled.
        do
        {
            zs.next_out = out;
            zs.avail_out = kZChunk;
            status = inflate(&zs, Z_NO_FLUSH);
            if (status == Z_NEED_DICT)
                status = Z_DATA_ERROR;
            if (status == Z_DATA_ERROR || status == Z_MEM_ERROR || status == Z_STREAM_ERROR)
            {
                inflateEnd(&zs);
                return status;
            }
            const int64_t produced = kZChunk - int64_t(zs.avail_out);
            if (produced > 0 && destination->Write(out, produced) != produced)
            {
                inflateEnd(&zs);
                return -1;
            }
        } while (zs.avail_out == 0);
    }
    inflateEnd(&zs);
    // Input that ran out before the end of the zlib stream is bad data.
    return status == Z_STREAM_END ? Z_OK : Z_DATA_ERROR;
}

int CMemoryStream::Deflate(CMemoryStream* source, CMemoryStream* destination, int level)
{
    z_stream zs{};
    zs.zalloc = ZAlloc;
    zs.zfree = ZFree;
    int status = deflateInit(&zs, level);
    if (status != Z_OK)
        return status;
    uint8_t out[kZChunk];
    int flush = Z_NO_FLUSH;
    do
    {
        const int64_t take = std::min<int64_t>(kZChunk, source->Remaining());
        zs.next_in = take > 0 ? source->m_data + source->m_position : nullptr;
        zs.avail_in = uInt(std::max<int64_t>(take, 0));
        if (take > 0)
            source->m_position += take;
        // The last slice is sent with Z_FINISH. For 20000 bytes, 16384 go with Z_NO_FLUSH and then
        // 3616 with Z_FINISH; an empty source finishes at once and still produces a valid zlib
        // stream.
        flush = source->Remaining() == 0 ? Z_FINISH : Z_NO_FLUSH;
        do
        {
            zs.next_out = out;
            zs.avail_out = kZChunk;
            deflate(&zs, flush);
            const int64_t produced = kZChunk - int64_t(zs.avail_out);
            if (produced > 0 && destination->Write(out, produced) != produced)
            {
                deflateEnd(&zs);
                return -1;
            }
        } while (zs.avail_out == 0);
    } while (flush != Z_FINISH);
    deflateEnd(&zs);
    return Z_OK;
}

CMemoryStream* CMemoryStream::ZDecompress()
{
    const int32_t count = ReadInteger();
    const int64_t remaining = Remaining();
    if (count < 0 || count > remaining)
    {
        // A block that claims more bytes than the data holds is damaged.
        g_pMainLog->Output("ZDecompressStream %d: bad block size, %lld bytes left\n", count,
                           static_cast<long long>(remaining));
        return nullptr;
    }
    CMemoryStream view(0);
    // Borrowing avoids a copy, keeps Inflate inside this block and moves this stream past it, even
    // when the block then proves bad.
    view.InitFrom(this, count, true);
    view.m_position = 0;
    g_pMainLog->Output("ZDecompressStream %d\n", count);
    auto* result = new CMemoryStream(0);
    if (view.Inflate(result) != Z_OK)
    {
        delete result;
        result = nullptr;
    }
    g_pMainLog->Output("Done ZDecompressStream\n");
    if (result != nullptr)
        result->m_position = 0;
    return result;
}

void CMemoryStream::WriteCompressed(CMemoryStream* source)
{
    if (source == nullptr || source == this)
        return;
    const int64_t kept = source->m_position;
    source->m_position = 0;
    // A separate buffer is needed because the count comes before the bytes and is known only after
    // deflating.
    CMemoryStream compressed(0);
    Deflate(source, &compressed, Z_DEFAULT_COMPRESSION);
    // The position, not the capacity, is the compressed length, since growing may have left spare
    // room.
    WriteInteger(int32_t(compressed.m_position));
    Write(compressed.m_data, compressed.m_position);
    source->m_position = kept;
}

char* CMemoryStream::ToHexString() const
{
    if (m_position < 1)
        return nullptr;
    // Only bytes that exist: the position may have been moved past the data.
    const int64_t count = std::min(m_position, m_capacity);
    char* text = static_cast<char*>(MemAllocNoClear(size_t(count) * 2 + 1));
    if (text == nullptr)
        return nullptr;
    for (int64_t i = 0; i < count; ++i)
    {
        // The high digit comes first, so the byte 0x1A becomes "1A". The low digit needs no mask
        // here because HexDigitChar uses only the low 4 bits.
        text[2 * i] = HexDigitChar(m_data[i] >> 4);
        text[2 * i + 1] = HexDigitChar(m_data[i]);
    }
    text[2 * count] = 0;
    return text;
}

void CMemoryStream::FromHexString(const char* text)
{
    if (text == nullptr || text[0] == 0)
        return;
    int64_t pairs = 0;
    // The second character is tested only when the first is a digit, so the scan stops at the
    // terminator. An odd last digit is dropped: "1AF" gives one pair.
    while (IsHexChar(text[2 * pairs]) && IsHexChar(text[2 * pairs + 1]))
        ++pairs;
    // A borrowed view lets go of the other stream's data and owns the new
    // bytes.
    if (m_borrowed)
    {
        m_data = nullptr;
        m_borrowed = false;
    }
    // A text that starts with no pair, such as "xyz", releases the data and leaves the stream
    // empty, whereas an empty text has already returned above.
    uint8_t* data = pairs > 0 ? static_cast<uint8_t*>(MemRealloc(m_data, size_t(pairs))) : nullptr;
    if (pairs == 0)
        MemFree(m_data);
    else if (data == nullptr)
        return;
    m_data = data;
    m_capacity = pairs;
    m_position = 0;
    for (int64_t i = 0; i < pairs; ++i)
        m_data[i] = uint8_t((HexDigitValue(text[2 * i]) << 4) | HexDigitValue(text[2 * i + 1]));
}

bool CMemoryStream::LoadFromFile(const char* path, int64_t skip)
{
    FreeData();
    int64_t size = 0;
    uint8_t* bytes = LoadSave_SaveFileExists(path) ? LoadSave_ReadSaveFile(path, &size)
                                                   : LoadSave_ReadBundleFile(path, &size);
    if (bytes == nullptr)
        return false;
    skip = std::clamp<int64_t>(skip, 0, size);
    const int64_t kept = size - skip;
    // The kept bytes move to the front, not the pointer, because m_data must stay the start of the
    // block to be freed or reallocated. The ranges may overlap, hence memmove.
    if (skip > 0)
        memmove(bytes, bytes + skip, size_t(kept));
    m_data = bytes;
    m_capacity = kept;
    return true;
}

bool CMemoryStream::SaveToFile(const char* path) const
{
    // Loading does not move the position, so it must be set to the end of the wanted bytes before
    // saving.
    const int64_t count = std::clamp<int64_t>(m_position, 0, m_capacity);
    if (m_data == nullptr)
        return false;
    return LoadSave_WriteFile(path, m_data, size_t(count));
}

char HexDigitChar(int n)
{
    return "0123456789ABCDEF"[n & 0xF];
}

int HexDigitValue(char c)
{
    // '7' is 0x37 and gives 7; 'B' (0x42) and 'b' (0x62) both give 2 + 9 = 11. The result has
    // meaning only for characters that IsHexChar accepts.
    return (c & 0xF) + (c > '9' ? 9 : 0);
}

bool IsHexChar(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}
