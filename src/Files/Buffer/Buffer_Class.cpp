/*
 * Holds a block of bytes with a cursor and moves typed values, raw blocks, files, text, surface
 * pixels and compressed data in and out of it. A typed write aligns m_Position, turns the value
 * into an Encoded, makes room and copies; a read goes the other way through DecodeValue or
 * DecodeText. m_Type decides what happens at the end of the block: a grow buffer calls Resize, a
 * wrap buffer goes on at byte 0, others refuse or cut short. m_UsedSize marks how far the block
 * has been written and bounds saving, encoding and compression, while reads and digests go by
 * m_Size. Resize replaces m_pData, so the pointer must be read again after it, and it is refused
 * while the buffer is pinned.
 */
#include "Files/Buffer/Buffer_Class.h"

#include "Files/Buffer/Buffer_Graphics.h"
#include "Files/Code/Code_Builtin.h"
#include "Files/Code/Code_Conversion.h"
#include "Platform/FileSystem/LoadSave.h"
#include "Files/Support/Support_Base64.h"
#include "Files/Support/Support_CRC32.h"
#include "Files/Support/Support_Console.h"
#include "Files/Support/Support_DebugLink.h"
#include "Files/Support/Support_Digest.h"
#include "Platform/MemoryManager.h"
#include "Platform/MemoryManager_Mapped.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <vector>

// The table of surface functions. GetSurface and SetSurface test the entries they use and do
// nothing while one of them is null.
BufferGraphicsServices g_BufferGraphics;

namespace
{

constexpr const char* kSource = "Files/Buffer/IBuffer";

// An inflation's output larger than this grows as a mapped block.
constexpr int64_t kInflateMappedFrom = int64_t(1) << 20;
// The most bytes a digest or a compression takes in one piece: between two,
// the debugger's request that runs it may end it (DebugWorkCheck).
constexpr int64_t kWorkPiece = int64_t(1) << 20;

// Null for a size of zero or less as well as for a failed allocation, so callers check the pointer
// in both cases. Those that write the bytes before reading them pass false for clear.
uint8_t* AllocBlock(int64_t size, bool clear = true)
{
    if (size <= 0)
        return nullptr;
    return static_cast<uint8_t*>(MemoryManager::Alloc(size_t(size), kSource, __LINE__, clear));
}

// The alignment must be a power of two, because the mask ~(a - 1) works only then. Example:
// address 0x1005 with alignment 16 gives 0x1014, masked to 0x1010. The pointer moves by at most
// alignment - 1 bytes, which is why blocks are allocated with m_Alignment bytes to spare.
uint8_t* AlignUp(uint8_t* p, int32_t alignment)
{
    const uintptr_t a = uintptr_t(alignment);
    return reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(p) + a - 1) & ~(a - 1));
}

// x mod m in 0..m-1, also for negative x (m > 0).
int64_t PositiveMod(int64_t x, int64_t m)
{
    // The C++ remainder keeps the sign of x: -3 % 8 is -3, which the next line turns into 5.
    const int64_t r = x % m;
    return r < 0 ? r + m : r;
}

int32_t ClampToInt32(int64_t v)
{
    return v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : int32_t(v));
}

// Relies on the order of the enumeration: a type added outside U8 to Text would be refused by each
// typed access.
bool KnownType(int32_t type)
{
    return type >= eBuffer_U8 && type <= eBuffer_Text;
}

bool IsTextType(int32_t type)
{
    return Buffer_ValueWant(type, false) == BuiltinWant::Text;
}

// One value as the bytes a typed write stores.
struct Encoded
{
    uint8_t bytes[8];
    // Points at bytes above for numbers, but straight at the argument's text for strings. A copied
    // Encoded would therefore still point into the first one, and the value must stay alive until
    // the bytes are stored.
    const uint8_t* data;
    int32_t length;
};

// The 32-bit integer types read as Buffer_ValueWant says: with the
// integers' check (GetArgInt32), or as unsigned numbers (GetArgUInt32).
uint32_t ReadWord(int32_t type, const RValue* value, bool fillRules)
{
    // Signed values pass as their bit pattern: -1 becomes 0xFFFFFFFF, and the 16-bit types then
    // keep the low half, 0xFFFF.
    if (Buffer_ValueWant(type, fillRules) == BuiltinWant::Int32)
        return uint32_t(GetArgInt32(value, 0));
    return GetArgUInt32(value, 0);
}

// False means that there is nothing to store: a null text, one longer than a buffer can hold, or
// an unknown type. An empty eBuffer_Text succeeds with length 0, so callers that step by the
// length must test for it.
bool EncodeValue(int32_t type, const RValue* value, bool fillRules, Encoded* e)
{
    e->data = e->bytes;
    auto put = [e](const void* p, int32_t n)
    {
        // The bytes go in the machine's own order, and DecodeValue copies them back the same way.
        memcpy(e->bytes, p, size_t(n));
        e->length = n;
    };
    switch (type)
    {
    case eBuffer_U8:
    case eBuffer_S8:
    {
        // Only the low byte is kept, without a range check: 300 is stored as 44 and -1 as 255.
        const uint8_t v = uint8_t(GetArgInt32(value, 0));
        put(&v, 1);
        return true;
    }
    case eBuffer_U16:
    case eBuffer_S16:
    {
        const uint16_t v = uint16_t(ReadWord(type, value, fillRules));
        put(&v, 2);
        return true;
    }
    case eBuffer_U32:
    case eBuffer_S32:
    {
        const uint32_t v = ReadWord(type, value, fillRules);
        put(&v, 4);
        return true;
    }
    case eBuffer_F16:
    {
        const uint16_t v = Buffer_FloatToHalf(GetArgReal(value, 0));
        put(&v, 2);
        return true;
    }
    case eBuffer_F32:
    {
        const float v = GetArgFloat(value, 0);
        put(&v, 4);
        return true;
    }
    case eBuffer_F64:
    {
        const double v = GetArgReal(value, 0);
        put(&v, 8);
        return true;
    }
    case eBuffer_Bool:
    {
        const uint8_t v = GetArgBool(value, 0) ? 1 : 0;
        put(&v, 1);
        return true;
    }
    case eBuffer_U64:
    {
        // The 64 bits are carried as a signed number here and in DecodeValue, so a stored pattern
        // with the top bit set reads back as negative.
        const int64_t v = ValueToInt64(value);
        put(&v, 8);
        return true;
    }
    case eBuffer_String:
    case eBuffer_Text:
    {
        const char* text = GetArgString(value, 0);
        if (text == nullptr)
            return false;
        // A string stores its closing zero and a text does not: "abc" takes 4 bytes as
        // eBuffer_String and 3 as eBuffer_Text.
        const size_t n = strlen(text) + (type == eBuffer_String ? 1 : 0);
        if (n > size_t(kBufferMaxSize))
            return false;
        e->data = reinterpret_cast<const uint8_t*>(text);
        e->length = int32_t(n);
        return true;
    }
    default:
        return false;
    }
}

// The value that n bytes of a numeric type read as.
void DecodeValue(int32_t type, const uint8_t* b, RValue* out)
{
    // The old content is released before the setters overwrite it, since it may be a string or
    // another counted value.
    RValue_Free(out);
    switch (type)
    {
    case eBuffer_U8:
        RValue_SetInt32(out, b[0]);
        break;
    case eBuffer_S8:
        RValue_SetInt32(out, int8_t(b[0]));
        break;
    case eBuffer_U16:
    {
        uint16_t v;
        // memcpy rather than a cast, because the bytes need not lie at an address aligned for the
        // type.
        memcpy(&v, b, 2);
        RValue_SetInt32(out, v);
        break;
    }
    case eBuffer_S16:
    {
        int16_t v;
        memcpy(&v, b, 2);
        RValue_SetInt32(out, v);
        break;
    }
    case eBuffer_U32:
    {
        uint32_t v;
        memcpy(&v, b, 4);
        // Widened to 64 bits, since the upper half of the range does not fit an int32: the bytes
        // FF FF FF FF read as 4294967295 and not as -1.
        RValue_SetInt64(out, int64_t(v));
        break;
    }
    case eBuffer_S32:
    {
        int32_t v;
        memcpy(&v, b, 4);
        RValue_SetInt32(out, v);
        break;
    }
    case eBuffer_F16:
    {
        uint16_t v;
        memcpy(&v, b, 2);
        RValue_SetReal(out, double(Buffer_HalfToFloat(v)));
        break;
    }
    case eBuffer_F32:
    {
        float v;
        memcpy(&v, b, 4);
        RValue_SetReal(out, double(v));
        break;
    }
    case eBuffer_F64:
    {
        double v;
        memcpy(&v, b, 8);
        RValue_SetReal(out, v);
        break;
    }
    case eBuffer_Bool:
        // The stored byte is given as it is, so a byte of 7 written by other means reads as 7 and
        // not as 1.
        RValue_SetInt32(out, b[0]);
        break;
    case eBuffer_U64:
    {
        int64_t v;
        memcpy(&v, b, 8);
        RValue_SetInt64(out, v);
        break;
    }
    default:
        RValue_SetReal(out, 0.0);
        break;
    }
}

// The text from start to the first zero byte or to end, as a string value.
// Returns the text's length.
int32_t DecodeText(const uint8_t* start, const uint8_t* end, RValue* out)
{
    // The search stops at end, so the bytes need no closing zero.
    const void* nul = end > start ? memchr(start, 0, size_t(end - start)) : nullptr;
    const int32_t length = int32_t((nul != nullptr ? static_cast<const uint8_t*>(nul) : end) - start);
    RValue_Free(out);
    out->flags = 0;
    if (nul != nullptr)
    {
        // A zero was found inside the range, so the bytes can serve as a C string where they lie.
        MakeStringValue(out, reinterpret_cast<const char*>(start));
    }
    else if (length == 0)
    {
        MakeStringValue(out, "");
    }
    else
    {
        // The text runs to the very end of the block and has no zero of its own, so it gets one in
        // a temporary copy. If that allocation fails the value becomes an empty string, but the
        // returned length is still that of the bytes, and a reader moves on past them.
        char* text = static_cast<char*>(MemoryManager::Alloc(size_t(length) + 1, kSource, __LINE__, false));
        if (text != nullptr)
        {
            memcpy(text, start, size_t(length));
            text[length] = '\0';
        }
        MakeStringValue(out, text != nullptr ? text : "");
        MemFree(text);
    }
    out->kind = KIND_STRING;
    return length;
}

// count bytes from source (wrapping at sourceLength when sourceWraps) to
// destination (wrapping at destinationLength when destinationWraps), in
// pieces; each piece's end is reported to cover (may be null).
void CopyPieces(uint8_t* destination, int32_t destinationLength, int64_t d, bool destinationWraps,
                const uint8_t* source, int32_t sourceLength, int64_t s, bool sourceWraps, int64_t count,
                IBuffer* cover)
{
    // Wrapping offsets must already be below their lengths, or the piece size would turn negative.
    // A side that does not wrap is not checked at all: the caller has cut count to fit it, and its
    // length may be passed as 0. Example: a wrapping destination of 8 bytes with d = 6 and count =
    // 5 gets 2 bytes at 6, then 3 at 0.
    while (count > 0)
    {
        int64_t n = count;
        if (sourceWraps)
            n = std::min<int64_t>(n, sourceLength - s);
        if (destinationWraps)
            n = std::min<int64_t>(n, destinationLength - d);
        // memmove, because a buffer can be copied onto itself and the two ranges of a piece may
        // then overlap.
        memmove(destination + d, source + s, size_t(n));
        if (cover != nullptr)
            cover->CoverUsed(d + n);
        count -= n;
        s += n;
        d += n;
        if (sourceWraps && s >= sourceLength)
            s = 0;
        if (destinationWraps && d >= destinationLength)
            d = 0;
    }
}

// The source rules of the copy routines: the offset and count that remain,
// false when nothing can be copied.
bool SourceRange(const uint8_t* source, int32_t sourceLength, int32_t* sourceOffset, int64_t* count,
                 bool sourceWraps)
{
    // An empty source is refused before the offset is reduced, as both the modulo and the clamp
    // below need a length of at least 1.
    if (source == nullptr || sourceLength < 1)
        return false;
    // A negative count asks for one full length of the source. Without wrapping it is then cut to
    // what follows the offset: length 10, offset 7 and count -1 leave 3 bytes.
    if (*count < 0)
        *count = sourceLength;
    // A wrapping source keeps its count even when it is longer than the source, whose bytes then
    // repeat. Otherwise an offset past the end is pulled back to the last byte instead of being
    // refused.
    if (sourceWraps)
    {
        *sourceOffset = int32_t(PositiveMod(*sourceOffset, sourceLength));
    }
    else
    {
        *sourceOffset = std::clamp(*sourceOffset, 0, sourceLength - 1);
        *count = std::min<int64_t>(*count, sourceLength - *sourceOffset);
    }
    return true;
}

} // namespace

// ---- Helpers ----------------------------------------------------------------

BuiltinWant Buffer_ValueWant(int32_t type, bool fill)
{
    // EncodeValue reads its arguments by the same rules, partly through ReadWord, so a change here
    // must be matched there.
    switch (type)
    {
    case eBuffer_String:
    case eBuffer_Text:
        return BuiltinWant::Text;
    case eBuffer_Bool:
        return BuiltinWant::AsIs;
    case eBuffer_U8:
    case eBuffer_S8:
    case eBuffer_S16:
    case eBuffer_S32:
        return BuiltinWant::Int32;
    case eBuffer_U16:
    case eBuffer_U32:
        // The one place where a fill differs from a write: it puts the unsigned 16 and 32-bit
        // types through the integers' check.
        return fill ? BuiltinWant::Int32 : BuiltinWant::Number;
    default:
        return BuiltinWant::Number;
    }
}

// Indexed by the type's number. Both text types and unknown types give 0, so a caller that needs a
// real size must rule them out first.
int32_t Buffer_SizeOf(int32_t type)
{
    static constexpr int32_t kSizes[] = {0, 1, 1, 2, 2, 4, 4, 2, 4, 8, 1, 0, 8};
    return type >= 1 && type <= 12 ? kSizes[type] : 0;
}

// The result is a power of two from 1 to 1024, which the masks in AlignUp and AlignPosition depend
// on. Examples: 0 gives 1, 3 gives 4, 16 stays 16, 300 gives 512, and 513 or 5000 give 1024.
int32_t Buffer_RoundAlignment(int32_t alignment)
{
    if (alignment <= 1)
        return 1;
    if (alignment > 512)
        return 1024;
    int32_t a = 1;
    while (a < alignment)
        a <<= 1;
    return a;
}

// Works on the bits of the value as a float: the exponent is moved from a bias of 127 to one of 15
// (minus 112) and the mantissa is cut from 23 bits to 10. Example: 1.0 has exponent 127 and
// mantissa 0, which gives 15 << 10, or 0x3C00.
uint16_t Buffer_FloatToHalf(double d)
{
    const float f = float(d);
    uint32_t bits;
    memcpy(&bits, &f, 4);
    const uint16_t sign = uint16_t((bits >> 16) & 0x8000u);
    const int32_t e = int32_t((bits >> 23) & 0xFFu);
    const uint32_t m = bits & 0x7FFFFFu;
    // Bit 12 is the highest of the 13 mantissa bits that are dropped. When it is set, 0x2000 adds
    // one to the last bit that stays, so an exact half rounds away from zero.
    const uint32_t rounded = (m & 0x1000u) != 0 ? m + 0x2000u : m;
    // Must come before the next test, which would turn this NaN into an infinity.
    if (e == 255 && (m & 0x400000u) != 0)
        return uint16_t(sign | 0x7E00u);
    // 143 - 112 is 31, the exponent that a half keeps for infinity, so numbers from 65536 up end
    // here.
    if (e >= 143)
        return uint16_t(sign | 0x7C00u);
    if (e >= 113)
    {
        // Rounding carried out of the mantissa: it is now zero and the exponent goes up by one,
        // hence 111. Example: 65520 has exponent 142 and mantissa 0x7FF000, rounds to 0x801000 and
        // becomes 31 << 10, infinity.
        if ((rounded & 0x800000u) != 0)
            return uint16_t(sign | ((e - 111) << 10));
        return uint16_t(sign | ((e - 112) << 10) | (rounded >> 13));
    }
    // Too small for a normal half. The leading one, implied in the float, is put back and shifted
    // into a mantissa that counts units of 2^-24. Example: 2^-15 has exponent 112, so the shift is
    // 14 and the result 0x200, or 512 units. A shift of 32 or more is undefined in C++ and gives a
    // signed zero here instead.
    const int32_t shift = 126 - e;
    if (shift >= 32)
        return sign;
    return uint16_t(sign | ((rounded | 0x800000u) >> shift));
}

// Each half has an exact float, so nothing is rounded on this way back.
float Buffer_HalfToFloat(uint16_t half)
{
    const uint32_t sign = uint32_t(half & 0x8000u) << 16;
    const uint32_t e = (half >> 10) & 0x1Fu;
    uint32_t m = half & 0x3FFu;
    uint32_t bits;
    if (e == 0x1F)
    {
        // Infinity has a zero mantissa and stays infinity; a NaN keeps its mantissa bits at the
        // top of the wider field.
        bits = sign | 0x7F800000u | (m << 13);
    }
    else if (e != 0)
    {
        bits = sign | ((e + 112) << 23) | (m << 13);
    }
    else if (m == 0)
    {
        bits = sign;
    }
    else
    {
        // A subnormal half is a normal float: shift the mantissa up to its
        // leading one.
        int32_t exponent = 113;
        // Example: the smallest half, 0x0001, is shifted 10 times, which leaves exponent 103, that
        // is 2^(103 - 127) = 2^-24. The zero mantissa was taken out above, as it would never reach
        // the leading one.
        while ((m & 0x400u) == 0)
        {
            m <<= 1;
            --exponent;
        }
        bits = sign | (uint32_t(exponent) << 23) | ((m & 0x3FFu) << 13);
    }
    float f;
    memcpy(&f, &bits, 4);
    return f;
}

// ---- Construction -------------------------------------------------------------

namespace
{

// (Buffers are made on other threads too: asynchronous loads.)
std::atomic<uint64_t> g_BufferSerial{0};

} // namespace

// The base state for the other constructors: an empty grow buffer without a block. The serial
// counts from 1 and needs only to be unique, so the relaxed order is enough even when several
// threads make buffers.
IBuffer::IBuffer()
    : m_pRawData(nullptr), m_AllocSize(0), m_pData(nullptr), m_Size(0), m_Alignment(1), m_Type(eBuffer_Grow),
      m_Position(0), m_UsedSize(0), m_WrapOffset(0), m_OwnsMemory(true), m_Users(0), m_Pins(0),
      m_Serial(g_BufferSerial.fetch_add(1, std::memory_order_relaxed) + 1)
{
    RValue_SetUndefined(&m_Value);
}

// The block is m_Alignment bytes longer than the size, so that m_pData can be moved up to an
// aligned address inside it: 100 bytes at alignment 16 take 116. For the same reason a buffer of
// size 0 still gets a block. m_UsedSize stays 0 until something is written.
IBuffer::IBuffer(int32_t size, int32_t type, int32_t alignment) : IBuffer()
{
    m_Type = type;
    m_Alignment = Buffer_RoundAlignment(alignment);
    m_Size = std::clamp(size, 0, kBufferMaxSize);
    m_AllocSize = m_Size + m_Alignment;
    m_pRawData = AllocBlock(m_AllocSize);
    // A failed allocation leaves a buffer of size 0 with a null m_pData instead of a half-built
    // one.
    if (m_pRawData == nullptr)
    {
        m_Size = 0;
        m_AllocSize = 0;
        return;
    }
    m_pData = AlignUp(m_pRawData, m_Alignment);
}

// Uses the given memory where it lies, without moving m_pData to the alignment, and counts all its
// bytes as used. With owns false the destructor leaves the memory alone, so it must outlive the
// buffer or the next Resize, which moves the bytes into a block of the buffer's own.
IBuffer::IBuffer(void* memory, int32_t size, int32_t type, int32_t alignment, bool owns) : IBuffer()
{
    m_Type = type;
    m_Alignment = Buffer_RoundAlignment(alignment);
    m_pRawData = static_cast<uint8_t*>(memory);
    m_pData = m_pRawData;
    m_Size = memory != nullptr ? std::max(size, 0) : 0;
    m_AllocSize = m_Size;
    m_UsedSize = m_Size;
    m_OwnsMemory = owns;
}

IBuffer::~IBuffer()
{
    RValue_Free(&m_Value);
    // The block's start is freed and not m_pData, which may lie further in.
    if (m_OwnsMemory)
        MemFree(m_pRawData);
}

Buffer_Standard::Buffer_Standard(const void* bytes, int32_t size) : IBuffer(size, eBuffer_Fixed, 1)
{
    if (bytes != nullptr && m_pData != nullptr && m_Size > 0)
    {
        memcpy(m_pData, bytes, size_t(m_Size));
        m_UsedSize = m_Size;
    }
}

// Takes over a block whose content begins at offset. m_pRawData keeps the start for the later free
// while m_pData points at the content, so the block must hold at least offset + size bytes.
Buffer_Standard::Buffer_Standard(uint8_t* block, size_t offset, int32_t size)
    : IBuffer(block, std::clamp(size, 0, kBufferMaxSize), eBuffer_Fixed, 1, true)
{
    if (block != nullptr)
        m_pData = block + offset;
    m_AllocSize = m_Size + m_Alignment;
}

// ---- Position -----------------------------------------------------------------

void IBuffer::AlignPosition()
{
    // The position is aligned as a place in the endless stream of a wrap buffer, not in the block;
    // m_WrapOffset holds the length of the laps so far modulo the alignment. Example: with size
    // 10, alignment 4 and one lap done the offset is 2, so position 1 is stream place 3 and moves
    // to 4, which is position 2. The result may lie at or past m_Size, so callers test the range
    // afterwards.
    if (m_Alignment <= 1)
        return;
    const int64_t a = m_Alignment;
    const int64_t stream = int64_t(m_Position) + m_WrapOffset + a - 1;
    m_Position = ClampToInt32((stream & ~(a - 1)) - m_WrapOffset);
}

// False means that the position is past the end and the buffer cannot go round; the position is
// then left as it was.
bool IBuffer::WrapPosition()
{
    if (m_Position < m_Size)
        return true;
    if (!IsWrap() || m_Size <= 0)
        return false;
    // Example: position 25 in 10 bytes is two laps and position 5. With alignment 4 the offset
    // grows by 2 * 2 = 4, which is 0 modulo 4, just as the 20 bytes passed are. Both factors are
    // reduced first to keep the product small.
    const int64_t laps = m_Position / m_Size;
    m_Position -= int32_t(laps * m_Size);
    m_WrapOffset = int32_t((m_WrapOffset + (laps % m_Alignment) * (m_Size % m_Alignment)) % m_Alignment);
    return true;
}

// Needs m_Size above 0 and a position inside the block. It goes round as soon as the last byte is
// filled, so the position is again inside the block afterwards. Bytes longer than the block
// overwrite their own beginning.
void IBuffer::WrapCopyIn(const uint8_t* bytes, int32_t n)
{
    for (int32_t i = 0; i < n; ++i)
    {
        m_pData[m_Position++] = bytes[i];
        if (m_Position >= m_Size)
        {
            m_Position = 0;
            m_WrapOffset = (m_WrapOffset + m_Size) % m_Alignment;
        }
    }
}

// The caller's array must hold n bytes. A block smaller than the value is simply gone round more
// than once.
void IBuffer::WrapCopyOut(uint8_t* bytes, int32_t n)
{
    for (int32_t i = 0; i < n; ++i)
    {
        bytes[i] = m_pData[m_Position++];
        if (m_Position >= m_Size)
        {
            m_Position = 0;
            m_WrapOffset = (m_WrapOffset + m_Size) % m_Alignment;
        }
    }
}

// Fits a range to the bytes in use instead of to the block. With nothing used both come back as 0,
// and callers then do not touch m_pData. Example: with 10 bytes used, offset 4 and size 20 or -1
// give size 6.
void IBuffer::UsedRange(int32_t* offset, int32_t* size) const
{
    if (m_UsedSize <= 0)
    {
        *offset = 0;
        *size = 0;
        return;
    }
    *offset = std::clamp(*offset, 0, m_UsedSize - 1);
    if (*size < 0 || int64_t(*offset) + *size > m_UsedSize)
        *size = m_UsedSize - *offset;
}

// ---- Typed writes and reads ------------------------------------------------------

int IBuffer::Write(int32_t type, const RValue* value)
{
    // Gives 0 when stored, -1 for a type or value that cannot be encoded and -2 when there is no
    // room. Alignment comes first because it can push the position past the end, which the next
    // test must see.
    AlignPosition();
    // A grow buffer may stand past its end here, as the resize below makes the room.
    if (m_Position >= m_Size && !WrapPosition() && m_Type != eBuffer_Grow)
        return -2;
    if (!KnownType(type))
        return -1;
    Encoded e;
    if (!EncodeValue(type, value, false, &e))
        return -1;
    const int64_t end = int64_t(m_Position) + e.length;
    const bool wraps = IsWrap() && m_Size > 0;
    if (end > m_Size && !wraps)
    {
        if (m_Type != eBuffer_Grow || end > kBufferMaxSize)
            return -2;
        // Doubling saves a reallocation on each small write. Example: size 4 and end 21 go through
        // 8 and 16 to 32. The count is 64-bit, so it cannot overflow before it is cut to the
        // largest size.
        int64_t grown = m_Size > 0 ? m_Size : 4;
        while (grown < end)
            grown *= 2;
        if (!Resize(int32_t(std::min<int64_t>(grown, kBufferMaxSize))))
            return -2;
    }
    // A wrap buffer takes this way even when the value fits, so that a value ending exactly at the
    // end sends the position back to 0.
    if (wraps)
    {
        WrapCopyIn(e.data, e.length);
    }
    else
    {
        memcpy(m_pData + m_Position, e.data, size_t(e.length));
        m_Position += e.length;
    }
    CoverUsed(m_Position);
    return 0;
}

// Stores raw bytes at the position without aligning or wrapping. It takes only eBuffer_U8, with -4
// for other types, and writes all of the bytes or none.
int IBuffer::WriteArray(int32_t type, const uint8_t* bytes, int32_t length)
{
    if (type != eBuffer_U8)
        return -4;
    if (bytes == nullptr || length <= 0)
        return 0;
    const int64_t position = std::max(m_Position, 0);
    const int64_t end = position + length;
    if (end > m_Size)
    {
        if (m_Type != eBuffer_Grow || end > kBufferMaxSize)
            return -2;
        // Grows to twice the size or to the needed end, whichever is more: from 64 bytes, an end
        // of 100 gives 128 and an end of 300 gives 300.
        if (!Resize(int32_t(std::min<int64_t>(std::max<int64_t>(int64_t(m_Size) * 2, end), kBufferMaxSize))))
            return -2;
    }
    memcpy(m_pData + position, bytes, size_t(length));
    m_Position = int32_t(end);
    CoverUsed(end);
    return 0;
}

// A position outside the block gives the value -3 and the result -1, as does a number that crosses
// the end of a buffer that does not wrap. An unknown type gives 0 with -1.
int IBuffer::Read(int32_t type, RValue* out)
{
    RValue_Free(out);
    RValue_SetReal(out, 0.0);
    AlignPosition();
    // The result is not needed, as the range test below also catches a position that could not be
    // brought back.
    WrapPosition();
    if (m_Position < 0 || m_Position >= m_Size)
    {
        RValue_SetReal(out, -3.0);
        return -1;
    }
    if (IsTextType(type))
    {
        // Text stops at the end of the block even in a wrap buffer; only numbers are read across
        // the end.
        const int32_t length = DecodeText(m_pData + m_Position, m_pData + m_Size, out);
        // The extra 1 steps over the closing zero. Text that runs to the end without one leaves
        // the position one past m_Size, which the next read takes round or refuses.
        m_Position = ClampToInt32(int64_t(m_Position) + length + 1);
        return 0;
    }
    if (!KnownType(type))
        return -1;
    const int32_t n = Buffer_SizeOf(type);
    uint8_t bytes[8];
    if (int64_t(m_Position) + n > m_Size)
    {
        if (!IsWrap())
        {
            RValue_SetReal(out, -3.0);
            return -1;
        }
        WrapCopyOut(bytes, n);
    }
    else
    {
        // A value that ends at the last byte leaves the position equal to m_Size, and the next
        // read brings a wrap buffer back to 0.
        memcpy(bytes, m_pData + m_Position, size_t(n));
        m_Position += n;
    }
    DecodeValue(type, bytes, out);
    return 0;
}

// Gives the new position; an unknown base changes nothing. Seeking from the start or relatively
// may go past the end of a buffer that does not wrap, and it is the later read or write that
// notices.
int32_t IBuffer::Seek(int32_t base, int32_t offset)
{
    switch (base)
    {
    case eBuffer_SeekStart:
        m_Position = std::max(offset, 0);
        m_WrapOffset = 0;
        break;
    case eBuffer_SeekRelative:
    {
        int64_t p = int64_t(m_Position) + offset;
        if (IsWrap() && m_Size > 0)
        {
            const int64_t a = m_Alignment;
            const int64_t step = m_Size % a;
            if (p < 0)
            {
                // Rounded up, so that enough laps are added to reach 0 or more. Example: p = -3 in
                // 10 bytes takes one lap and becomes 7; with alignment 4 the offset goes from 0 to
                // -2, which is 2. The laps are taken back from m_WrapOffset so that alignment
                // still follows the stream.
                const int64_t laps = (-p + m_Size - 1) / m_Size;
                p += laps * m_Size;
                m_WrapOffset = int32_t(PositiveMod(m_WrapOffset - (laps % a) * step, a));
            }
            if (p >= m_Size)
            {
                const int64_t laps = p / m_Size;
                p -= laps * m_Size;
                m_WrapOffset = int32_t((m_WrapOffset + (laps % a) * step) % a);
            }
        }
        else
        {
            p = std::max<int64_t>(p, 0);
        }
        m_Position = ClampToInt32(p);
        break;
    }
    case eBuffer_SeekEnd:
        // The offset counts back from the end: in 10 bytes, 3 gives position 7, a negative one
        // stays at 10 and anything above 10 gives 0.
        m_Position = m_Size - std::min(m_Size, std::max(offset, 0));
        m_WrapOffset = 0;
        break;
    default:
        break;
    }
    return m_Position;
}

// Reads without moving m_Position or aligning. A negative offset or a number that does not fit
// leaves out untouched, so the caller must have set it beforehand.
void IBuffer::Peek(int32_t offset, int32_t type, RValue* out)
{
    if (offset < 0)
        return;
    const int32_t n = Buffer_SizeOf(type);
    if (IsWrap())
    {
        if (m_Size <= 0)
            return;
        offset = int32_t(offset % m_Size);
    }
    else if (int64_t(offset) > int64_t(m_Size) - n)
    {
        return;
    }
    if (!KnownType(type))
    {
        RValue_Free(out);
        RValue_SetReal(out, 0.0);
        return;
    }
    if (IsTextType(type))
    {
        DecodeText(m_pData + offset, m_pData + m_Size, out);
        return;
    }
    uint8_t bytes[8];
    // The modulo takes a number across the end of a wrap buffer. In other buffers the test above
    // has made sure that it has no effect.
    for (int32_t i = 0; i < n; ++i)
        bytes[i] = m_pData[(int64_t(offset) + i) % m_Size];
    DecodeValue(type, bytes, out);
}

// Stores the whole value or nothing, does not move the position and does not enlarge even a grow
// buffer.
void IBuffer::Poke(int32_t offset, int32_t type, const RValue* value)
{
    if (offset < 0 || !KnownType(type))
        return;
    if (IsWrap() && m_Size <= 0)
        return;
    Encoded e;
    if (!EncodeValue(type, value, false, &e))
        return;
    if (IsWrap())
    {
        offset = offset % m_Size;
        CopyPieces(m_pData, m_Size, offset, true, e.data, e.length, 0, false, e.length, nullptr);
        CoverUsed(int64_t(offset) + e.length);
        return;
    }
    if (int64_t(offset) + e.length > m_Size)
        return;
    memcpy(m_pData + offset, e.data, size_t(e.length));
    CoverUsed(int64_t(offset) + e.length);
}

// ---- Raw blocks ---------------------------------------------------------------

int32_t IBuffer::WriteBlock(const void* bytes, int32_t itemSize, int32_t count)
{
    // Multiplied in 64 bits, as two int32 values can overflow their own type. The result of the
    // method counts bytes and not items.
    const int64_t length = int64_t(itemSize) * count;
    const int64_t p = std::max(m_Position, 0);
    if (bytes == nullptr || length <= 0)
    {
        CoverUsed(p);
        return 0;
    }
    const uint8_t* source = static_cast<const uint8_t*>(bytes);
    if (m_Type == eBuffer_Grow)
    {
        if (p + length > kBufferMaxSize)
            return 0;
        // Grows to exactly what is needed, unlike Write, so many small blocks in a row cost one
        // reallocation each.
        if (p + length > m_Size && !Resize(int32_t(p + length)))
            return 0;
        memcpy(m_pData + p, source, size_t(length));
        m_Position = int32_t(p + length);
        CoverUsed(m_Position);
        return int32_t(length);
    }
    if (IsWrap() && m_Size >= 1)
    {
        const int64_t start = p % m_Size;
        // The source does not wrap, so its length is not looked at and 0 will do. A block longer
        // than the buffer goes round over itself, and its last m_Size bytes remain.
        CopyPieces(m_pData, m_Size, start, true, source, 0, 0, false, length, nullptr);
        m_Position = int32_t((start + length) % m_Size);
        // Once the write has reached the end of the block, all of it counts as used, although the
        // position is back near the start.
        CoverUsed(start + length >= m_Size ? m_Size : start + length);
        return ClampToInt32(length);
    }
    if (p >= m_Size)
        return 0;
    // A block that is too long is cut at the end, and the caller learns of it from the smaller
    // result.
    const int64_t n = std::min<int64_t>(length, m_Size - p);
    memcpy(m_pData + p, source, size_t(n));
    m_Position = int32_t(p + n);
    CoverUsed(m_Position);
    return int32_t(n);
}

// The target must have room for itemSize * count bytes. A wrap buffer delivers all of them,
// repeating its content if need be; others stop at m_Size and return the shorter count.
int32_t IBuffer::ReadBlock(void* bytes, int32_t itemSize, int32_t count)
{
    const int64_t length = int64_t(itemSize) * count;
    const int64_t p = std::max(m_Position, 0);
    if (bytes == nullptr || length <= 0)
        return 0;
    uint8_t* target = static_cast<uint8_t*>(bytes);
    if (IsWrap() && m_Size >= 1)
    {
        const int64_t start = p % m_Size;
        CopyPieces(target, 0, 0, false, m_pData, m_Size, start, true, length, nullptr);
        m_Position = int32_t((start + length) % m_Size);
        return ClampToInt32(length);
    }
    if (p >= m_Size)
        return 0;
    const int64_t n = std::min<int64_t>(length, m_Size - p);
    memcpy(target, m_pData + p, size_t(n));
    m_Position = int32_t(p + n);
    return int32_t(n);
}

// ---- Files and text -------------------------------------------------------------

bool IBuffer::Save(const char* name, int32_t offset, int32_t size)
{
    UsedRange(&offset, &size);
    // An empty range still writes a file, of no bytes. m_pData may be null then, so the writer
    // gets the address of this byte instead.
    static const uint8_t kNothing = 0;
    return LoadSave_WriteFile(name, size > 0 ? m_pData + offset : &kNothing, size_t(size));
}

bool IBuffer::Load(const char* name, int32_t sourceOffset, int32_t size, int32_t destinationOffset)
{
    // Web addresses are refused here, since only local files are read.
    if (name == nullptr || strncmp(name, "http://", 7) == 0 || strncmp(name, "https://", 8) == 0)
        return false;
    int64_t length = 0;
    uint8_t* bytes = nullptr;
    // A file in the save area hides one of the same name in the bundle. The bundle is not tried
    // when the first exists but cannot be read.
    if (LoadSave_SaveFileExists(name))
        bytes = LoadSave_ReadSaveFile(name, &length);
    else if (LoadSave_BundleFileExists(name))
        bytes = LoadSave_ReadBundleFile(name, &length);
    if (bytes == nullptr)
        return false;
    if (length > kBufferMaxSize)
    {
        g_pMainLog->Output("buffer load: %s is larger than a buffer can hold\n", name);
        MemFree(bytes);
        return false;
    }
    // The copy's own result is not passed on: true means that the file was read, even if it was
    // empty or the destination offset lay past the end.
    Buffer_CopyMemory(this, bytes, int32_t(length), sourceOffset, size, destinationOffset,
                      m_Type == eBuffer_Grow || m_Size == 0, IsWrap(), false);
    MemFree(bytes);
    return true;
}

void IBuffer::Base64Encode(RValue* out, int32_t offset, int32_t size)
{
    UsedRange(&offset, &size);
    // Four characters for each 3 bytes begun, and 4 to spare for the closing zero: 10 bytes take
    // 16 + 4 = 20.
    const int64_t capacity = 4 * ((int64_t(size) + 2) / 3) + 4;
    char* text = reinterpret_cast<char*>(AllocBlock(capacity, false));
    if (text == nullptr)
        return;
    Base64_Encode(m_pData + offset, size, text);
    SetStringValue(out, text);
    MemFree(text);
}

bool IBuffer::Base64Decode(const char* text, int32_t destinationOffset, int32_t size)
{
    if (text == nullptr)
        return false;
    // Measured before decoding, so that the block fits. Text that decodes to nothing counts as a
    // failure and leaves the buffer unchanged.
    const int32_t length = Base64_DecodedLength(text);
    if (length <= 0)
        return false;
    uint8_t* bytes = AllocBlock(length, false);
    if (bytes == nullptr)
        return false;
    Base64_Decode(text, length, bytes, false);
    // Decoding goes through a block of its own, so that size, growth and wrapping follow the same
    // rules as a file load.
    Buffer_CopyMemory(this, bytes, length, 0, size, destinationOffset, m_Type == eBuffer_Grow || m_Size == 0,
                      IsWrap(), false);
    MemFree(bytes);
    return true;
}

// ---- Digests ------------------------------------------------------------------

namespace
{

// Calls visit(bytes, n) for the pieces of a digest range of the whole block,
// a mebibyte at most each. False when the debugger's request that runs the
// digest spent its time before the range's end (DebugWorkCheck): the digest
// is then of part of the range, and is not given.
template <typename Visit> bool ForDigestRange(const IBuffer& b, int32_t offset, int32_t size, Visit visit)
{
    // An empty buffer counts as done without a visit, so the caller's digest is then that of no
    // bytes.
    if (b.m_Size <= 0 || b.m_pData == nullptr)
        return true;
    DebugWorkCheck work;
    auto pieces = [&](const uint8_t* p, int64_t n)
    {
        while (n > 0)
        {
            const int64_t piece = std::min(n, kWorkPiece);
            visit(p, piece);
            p += piece;
            n -= piece;
            if (work.Stop(piece))
                return false;
        }
        return true;
    };
    // Measured by m_Size, so bytes that have not been written yet are part of the digest as well.
    int64_t remaining = size < 0 ? b.m_Size : size;
    if (b.m_Type == eBuffer_Wrap)
    {
        // A wrap buffer is read on from byte 0: offset 6 and size 4 in 8 bytes visit 6 and 7, then
        // 0 and 1. A size above the block's visits bytes again.
        int64_t at = PositiveMod(offset, b.m_Size);
        while (remaining > 0)
        {
            const int64_t n = std::min<int64_t>(remaining, b.m_Size - at);
            if (!pieces(b.m_pData + at, n))
                return false;
            remaining -= n;
            at = 0;
        }
        return true;
    }
    const int64_t at = std::clamp(offset, 0, b.m_Size - 1);
    // Other buffers clamp the offset to the last byte and stop at the end of the block.
    remaining = std::min<int64_t>(remaining, b.m_Size - at);
    return remaining <= 0 || pieces(b.m_pData + at, remaining);
}

} // namespace

void IBuffer::MD5(RValue* out, int32_t offset, int32_t size)
{
    // An empty buffer leaves out as it was; SHA1 and CRC32 do give a result for one.
    if (m_Size <= 0)
        return;
    MD5Context context;
    MD5_Init(&context);
    if (!ForDigestRange(*this, offset, size,
                        [&](const uint8_t* p, int64_t n) { MD5_Update(&context, p, size_t(n)); }))
        return;
    MD5_Final(&context);
    char text[33];
    for (int i = 0; i < 16; ++i)
        snprintf(text + 2 * i, 3, "%02x", context.digest[i]);
    SetStringValue(out, text);
}

void IBuffer::SHA1(RValue* out, int32_t offset, int32_t size)
{
    SHA1Context context;
    SHA1_Reset(&context);
    if (!ForDigestRange(*this, offset, size,
                        [&](const uint8_t* p, int64_t n) { SHA1_Input(&context, p, size_t(n)); }))
        return;
    SHA1_Result(&context);
    char text[41];
    // The digest is five 32-bit words. Printed as numbers with 8 digits each they give the usual
    // 40 characters whatever the machine's byte order.
    for (int i = 0; i < 5; ++i)
        snprintf(text + 8 * i, 9, "%08x", context.digest[i]);
    SetStringValue(out, text);
}

void IBuffer::CRC32(RValue* out, int32_t offset, int32_t size)
{
    // The register starts with all bits set and is handed from piece to piece. What the last call
    // returns is the result; no inversion is added here.
    uint32_t crc = 0xFFFFFFFFu;
    if (!ForDigestRange(*this, offset, size,
                        [&](const uint8_t* p, int64_t n) { crc = CRC32_BufferContinue(p, int(n), crc); }))
        return;
    RValue_Free(out);
    // A double holds each unsigned 32-bit number exactly, so values from 2^31 up stay positive.
    RValue_SetReal(out, double(crc));
}

// ---- Size, copies and fills -------------------------------------------------------

bool IBuffer::Resize(int32_t newSize)
{
    // A pinned buffer may not be resized, because the holder of the pin keeps the raw m_pData,
    // which would be freed under it.
    if (newSize < 0 || newSize > kBufferMaxSize || m_Pins > 0)
        return false;
    const int32_t allocSize = newSize + m_Alignment;
    // The new block is filled before the old one is given up, so a failed allocation leaves the
    // buffer as it was.
    uint8_t* raw = AllocBlock(allocSize);
    if (raw == nullptr)
        return false;
    uint8_t* data = AlignUp(raw, m_Alignment);
    if (m_pData != nullptr && m_Size > 0)
        memcpy(data, m_pData, size_t(std::min(m_Size, newSize)));
    // Memory that was only lent stays with its owner. From here on the buffer has a block of its
    // own, to be freed by the destructor.
    if (m_OwnsMemory)
        MemFree(m_pRawData);
    m_pRawData = raw;
    m_pData = data;
    m_AllocSize = allocSize;
    m_OwnsMemory = true;
    m_Size = newSize;
    // A position that no longer lies in the block goes back to the start, and the laps counted so
    // far go with it.
    if (m_Position >= newSize)
    {
        m_Position = 0;
        m_WrapOffset = 0;
    }
    // Cut to the new size when shrinking: 50 used bytes become 30 in a block of 30.
    m_UsedSize = std::min(m_Size, std::max(m_UsedSize, m_Position));
    return true;
}

// The whole block can be read, not just its used part. Whether the copy grows or wraps at the far
// end is decided by the destination's type; this buffer's type only says whether reading goes
// round.
void IBuffer::Copy(int32_t sourceOffset, int32_t size, IBuffer* destination, int32_t destinationOffset)
{
    if (destination == nullptr)
        return;
    Buffer_CopyMemory(destination, m_pData, m_Size, sourceOffset, size, destinationOffset,
                      destination->m_Type == eBuffer_Grow || destination->m_Size == 0, destination->IsWrap(),
                      IsWrap());
}

// Lays down elements and gaps in turn without growing or moving the position. A positive stride is
// the distance between the starts of two elements; otherwise each starts at the next aligned
// offset. Examples: bytes at alignment 4 without a stride land at 0, 4 and 8 of a 12-byte range,
// and 4-byte values at stride 6 in 16 bytes land at 0, 6 and 12.
void IBuffer::Fill(int32_t offset, int32_t size, int32_t type, const RValue* value, int32_t stride,
                   bool zeroGaps)
{
    if (m_Size <= 0 || m_pData == nullptr || !KnownType(type))
        return;
    Encoded e;
    // An empty text is refused, since a length of 0 would keep the loop below from advancing.
    if (!EncodeValue(type, value, true, &e) || e.length <= 0)
        return;
    int64_t range = size < 0 ? m_Size : size;
    int64_t start;
    if (IsWrap())
    {
        // In a wrap buffer start + range may pass m_Size; the offsets run on and are reduced only
        // when bytes are stored.
        start = PositiveMod(offset, m_Size);
    }
    else
    {
        if (offset < 0 || offset >= m_Size)
            return;
        start = offset;
        range = std::min<int64_t>(range, m_Size - start);
    }
    const int64_t end = start + range;
    // A stride shorter than the value cuts the value: an 8-byte number at stride 4 stores only its
    // first 4 bytes each time.
    const int64_t length = (stride > 0 && stride < e.length) ? stride : e.length;
    // Bytes [from, from+n) of the range: the value's bytes, zeros or left as
    // they are; wrap buffers go round the end.
    auto put = [&](int64_t from, const uint8_t* bytes, int64_t n)
    {
        while (n > 0)
        {
            const int64_t at = IsWrap() ? from % m_Size : from;
            const int64_t piece = std::min<int64_t>(n, m_Size - at);
            if (bytes != nullptr)
            {
                memcpy(m_pData + at, bytes, size_t(piece));
                bytes += piece;
            }
            else if (zeroGaps)
            {
                memset(m_pData + at, 0, size_t(piece));
            }
            CoverUsed(at + piece);
            from += piece;
            n -= piece;
        }
    };
    // The fill begins with a gap when not even one element fits or, without a stride, when the
    // start is not aligned. Example: start 5 at alignment 4 leaves 5 to 7 as a gap, and the first
    // element lands at 8.
    bool element = !(length > range || (stride <= 0 && start % m_Alignment != 0));
    int64_t at = start;
    int64_t elementStart = start;
    // A fill of a large buffer element by element ends early once the
    // debugger's request that runs it has spent its time.
    DebugWorkCheck work;
    int64_t counted = start;
    // counted is the place where the previous pass began, so the check is told the bytes laid down
    // since it was last asked, 0 the first time.
    while (at < end && !work.Stop(at - counted))
    {
        counted = at;
        if (element)
        {
            put(at, e.data, length);
            elementStart = at;
            at += length;
            element = false;
            continue;
        }
        int64_t next =
            stride <= 0 ? (at + m_Alignment - 1) / m_Alignment * m_Alignment : elementStart + stride;
        // Keeps the gap from running backwards or past the end. When elements follow each other
        // directly, next equals at and the gap is empty.
        next = std::clamp(next, at, end);
        if (next + length > end)
            next = end; // no whole element fits: the rest is a gap
        put(at, nullptr, next - at);
        at = next;
        element = at + length <= end;
    }
}

// ---- Surfaces ---------------------------------------------------------------------

void IBuffer::GetSurface(int32_t surface)
{
    const BufferGraphicsServices& g = g_BufferGraphics;
    if (g.surfaceExists == nullptr || g.surfaceSize == nullptr || g.readSurfacePixels == nullptr ||
        !g.surfaceExists(surface))
        return;
    int32_t width = 0, height = 0;
    g.surfaceSize(surface, &width, &height);
    // The test is made in 64 bits because the row length below must fit an int32.
    if (width <= 0 || height <= 0 || int64_t(width) * 4 > kBufferMaxSize)
        return;
    uint8_t* pixels = g.readSurfacePixels(surface, 0, 0, width, height);
    if (pixels == nullptr)
        return;
    const int32_t row = width * 4;
    // Rows go in at the position, 4 bytes a pixel. In a buffer that cannot grow, a row that does
    // not fit leaves the position alone, so the following rows, equally long, fail too and only
    // whole rows from the top are stored.
    for (int32_t y = 0; y < height; ++y)
        WriteArray(eBuffer_U8, pixels + int64_t(y) * row, row);
    MemFree(pixels);
}

void IBuffer::SetSurface(int32_t surface, int32_t offset)
{
    const BufferGraphicsServices& g = g_BufferGraphics;
    if (offset < 0 || g.surfaceExists == nullptr || g.surfaceSize == nullptr ||
        g.writeSurfacePixels == nullptr || !g.surfaceExists(surface))
        return;
    int32_t width = 0, height = 0;
    g.surfaceSize(surface, &width, &height);
    if (width <= 0 || height <= 0)
        return;
    // The image is drawn only if all of it lies in the block: 100 by 50 pixels need 20000 bytes
    // after offset.
    if (int64_t(offset) + int64_t(width) * height * 4 > m_Size)
        return;
    g.writeSurfacePixels(m_pData + offset, surface, 0, 0, width, height);
}

// ---- Compression ------------------------------------------------------------------

uint8_t* IBuffer::Compress(int32_t offset, int32_t size, int32_t* outLength)
{
    *outLength = 0;
    // Only used bytes are compressed. The caller owns the block returned and frees it with
    // MemFree; null goes with a length of 0.
    UsedRange(&offset, &size);
    if (size <= 0)
        return nullptr;
    // The block is at least zlib's own bound, so that small inputs that do
    // not compress still fit.
    const int64_t capacity =
        std::max<int64_t>(int64_t(size) + size / 100 + 12, int64_t(compressBound(uLong(size))));
    uint8_t* block = AllocBlock(capacity, false);
    if (block == nullptr)
        return nullptr;
    // zlib's stream takes the input a piece at a time (the output is the
    // same as one call's), so that the debugger's request that compresses a
    // large buffer can end between two pieces.
    z_stream stream{};
    if (deflateInit(&stream, Z_DEFAULT_COMPRESSION) != Z_OK)
    {
        MemFree(block);
        return nullptr;
    }
    stream.next_out = block;
    stream.avail_out = uInt(capacity);
    const uint8_t* input = m_pData + offset;
    int64_t left = size;
    DebugWorkCheck work;
    int result = Z_OK;
    while (result == Z_OK)
    {
        const int64_t piece = std::min(left, kWorkPiece);
        stream.next_in = const_cast<Bytef*>(input);
        stream.avail_in = uInt(piece);
        input += piece;
        left -= piece;
        // Z_FINISH goes with the last piece and makes zlib write out the end of the stream; the
        // block is large enough for that in one call.
        result = deflate(&stream, left > 0 ? Z_NO_FLUSH : Z_FINISH);
        // Asked only while input is left, so a finished stream is not thrown away. After the break
        // the result is still Z_OK, which the test for Z_STREAM_END below treats as a failure.
        if (left > 0 && work.Stop(piece))
            break;
    }
    const uLong length = stream.total_out;
    deflateEnd(&stream);
    if (result != Z_STREAM_END)
    {
        MemFree(block);
        return nullptr;
    }
    uint8_t* shrunk = static_cast<uint8_t*>(MemRealloc(block, size_t(length)));
    *outLength = int32_t(length);
    // If shrinking fails, the larger block is still valid and is handed on instead.
    return shrunk != nullptr ? shrunk : block;
}

uint8_t* IBuffer::Decompress(int32_t* outLength)
{
    *outLength = 0;
    if (m_pData == nullptr || m_UsedSize <= 0)
        return nullptr;
    return Buffer_Inflate(m_pData, m_UsedSize, kBufferMaxSize, outLength);
}

// The first piece is one step; later ones are an eighth of what is held, but at least a step and
// at most the cap, so large outputs need few growths. Example: 800000 bytes held with a step of
// 8192 ask for 100000, unless the cap or the room left is smaller.
int64_t Buffer_InflatePieceSize(int64_t held, int64_t step, int64_t room)
{
    const int64_t next = held == 0 ? step : std::max(std::min(held / 8, kBufferInflatePieceMax), step);
    return std::min(next, room);
}

uint8_t* Buffer_Inflate(const uint8_t* data, int32_t size, int32_t maxOutput, int32_t* outLength)
{
    *outLength = 0;
    if (data == nullptr || size <= 0 || maxOutput < 0)
        return nullptr;
    // The block may reach one byte past the bound: a stream that fills that
    // byte inflates to more than is allowed.
    const int64_t limit = int64_t(maxOutput) + 1;
    // Guesses an output of twice the input, within bounds: 1000 bytes of input start with 8192.
    const int64_t step = std::min<int64_t>(std::max<int64_t>(2 * int64_t(size), 8192), kBufferInflatePieceMax);
    // The output is inflated straight into one block that grows by a piece
    // each time it fills. Past a megabyte the block is a mapped one, which
    // grows by moving its pages, never by copying its bytes; so the memory
    // held at once is the output and its last piece, where pieces joined at
    // the end (or a block grown by copying) held twice the output. The
    // stream and the block are given back on every way out, a failed
    // allocation's script error included.
    struct Inflation
    {
        z_stream stream{};
        bool open = false;
        uint8_t* block = nullptr;
        int64_t capacity = 0;
        bool mapped = false;
        ~Inflation()
        {
            // inflateEnd is due only after inflateInit has succeeded, which open records.
            if (open)
                inflateEnd(&stream);
            MemFree(block);
        }
        // The block grown by bytes, the stream writing into the new room.
        bool Grow(int64_t bytes)
        {
            const int64_t grown = capacity + bytes;
            uint8_t* moved = nullptr;
            // The change to a mapped block happens once and copies what is held so far. If it
            // fails, the old block stays in place for the destructor to free.
            if (!mapped && grown > kInflateMappedFrom)
            {
                moved = static_cast<uint8_t*>(MemoryManager_AllocMapped(size_t(grown), kSource, __LINE__));
                if (moved != nullptr && block != nullptr)
                {
                    memcpy(moved, block, size_t(capacity));
                    MemFree(block);
                }
                mapped = moved != nullptr;
            }
            else if (block == nullptr)
                moved = AllocBlock(grown, false);
            else
                moved = static_cast<uint8_t*>(MemRealloc(block, size_t(grown)));
            if (moved == nullptr)
                return false;
            block = moved;
            // Grow is called only at the start and when the room is used up, so output goes on
            // exactly where the old block ended.
            stream.next_out = block + capacity;
            stream.avail_out = uInt(bytes);
            capacity = grown;
            return true;
        }
    } work;
    if (!work.Grow(Buffer_InflatePieceSize(0, step, limit)))
        return nullptr;
    z_stream& stream = work.stream;
    // zlib wants the input fields set before inflateInit, which may already look at them.
    stream.next_in = const_cast<Bytef*>(data);
    stream.avail_in = uInt(size);
    const int init = inflateInit(&stream);
    if (init != Z_OK)
    {
        g_pMainLog->Output("inflateInit failed with error:%d\n", init);
        return nullptr;
    }
    work.open = true;
    auto tooLarge = []
    {
        g_pMainLog->Output("inflate failed with error:%d %s\n", Z_MEM_ERROR, "output too large");
        return nullptr;
    };
    for (;;)
    {
        const int result = inflate(&stream, Z_NO_FLUSH);
        if (result == Z_STREAM_END)
            break;
        // Input that breaks off early ends here as well: inflate can make no progress on it and
        // returns Z_BUF_ERROR.
        if (result != Z_OK)
        {
            g_pMainLog->Output("inflate failed with error:%d %s\n", result, stream.msg != nullptr ? stream.msg : "");
            return nullptr;
        }
        if (stream.avail_out == 0)
        {
            // Example: for a maxOutput of 100 the limit is 101. A stream of exactly 100 bytes
            // leaves one byte free and can end; one that fills the last byte and goes on is
            // refused here.
            if (work.capacity >= limit)
                return tooLarge();
            if (!work.Grow(Buffer_InflatePieceSize(work.capacity, step, limit - work.capacity)))
                return nullptr;
        }
    }
    const int64_t total = int64_t(stream.total_out);
    // Catches the stream that ends just as it fills the extra byte, which left the loop before the
    // test above.
    if (total > maxOutput)
        return tooLarge();
    // Handed on at the output's size (a mapped block gives back its pages).
    if (total > 0 && total < work.capacity)
    {
        if (uint8_t* shrunk = static_cast<uint8_t*>(MemRealloc(work.block, size_t(total))))
            work.block = shrunk;
    }
    uint8_t* block = work.block;
    // Taking the block out of work keeps the destructor from freeing it; the caller must do so. An
    // empty output still returns a block, so null means failure.
    work.block = nullptr;
    *outLength = int32_t(total);
    return block;
}

// ---- Buffer_Fast ---------------------------------------------------------------------

int Buffer_Fast::Write(int32_t type, const RValue* value)
{
    // A plain byte store without alignment, wrapping or growth: -4 for a type other than
    // eBuffer_U8, -2 outside the block.
    if (type != eBuffer_U8)
        return -4;
    if (m_Position < 0 || m_Position >= m_Size)
        return -2;
    m_pData[m_Position] = uint8_t(GetArgInt32(value, 0));
    m_UsedSize = std::max(m_UsedSize, m_Position + 1);
    ++m_Position;
    return 0;
}

// A failed read leaves 0 in out, where IBuffer::Read gives -3 for a position outside the block.
int Buffer_Fast::Read(int32_t type, RValue* out)
{
    RValue_Free(out);
    RValue_SetReal(out, 0.0);
    if (type != eBuffer_U8)
        return -4;
    if (m_Position < 0 || m_Position >= m_Size)
        return -2;
    RValue_SetReal(out, double(m_pData[m_Position++]));
    return 0;
}

// Sets out in each case, with 0 for a wrong type or offset, where IBuffer::Peek may leave it
// alone.
void Buffer_Fast::Peek(int32_t offset, int32_t type, RValue* out)
{
    RValue_Free(out);
    RValue_SetReal(out, type == eBuffer_U8 && offset >= 0 && offset < m_Size ? double(m_pData[offset]) : 0.0);
}

void Buffer_Fast::Poke(int32_t offset, int32_t type, const RValue* value)
{
    if (type != eBuffer_U8 || offset < 0 || offset >= m_Size)
        return;
    m_pData[offset] = uint8_t(GetArgInt32(value, 0));
    // The position stays; only the used size is raised to take in the byte.
    m_UsedSize = std::max(m_UsedSize, offset + 1);
}

// ---- The copy routine -----------------------------------------------------------------

int32_t Buffer_CopyMemory(IBuffer* destination, const uint8_t* source, int32_t sourceLength,
                          int32_t sourceOffset, int32_t count, int32_t destinationOffset, bool mayGrow,
                          bool destinationWraps, bool sourceWraps)
{
    // Gives the destination offset just after the last byte, so copies can be chained, or -1 when
    // nothing can be copied. Each piece is reported to the destination, which keeps its used size
    // up to date; its position is not advanced.
    int64_t n = count;
    if (destination == nullptr || !SourceRange(source, sourceLength, &sourceOffset, &n, sourceWraps))
        return -1;
    int64_t d = std::max(destinationOffset, 0);
    // Only a grow buffer is enlarged, and only to the exact end. With mayGrow false it is handled
    // below like a buffer of fixed size.
    if (mayGrow && destination->m_Type == eBuffer_Grow)
    {
        if (d + n > kBufferMaxSize)
            return -1;
        if (destination->m_Size < d + n && !destination->Resize(int32_t(d + n)))
            return -1;
        CopyPieces(destination->m_pData, destination->m_Size, d, false, source, sourceLength, sourceOffset,
                   sourceWraps, n, destination);
        return int32_t(d + n);
    }
    const int32_t size = destination->m_Size;
    if (size <= 0 || destination->m_pData == nullptr)
        return -1;
    if (destinationWraps)
    {
        // Reduced from the offset as given, so a negative one counts back from the end: -2 in 8
        // bytes is 6, and 5 bytes copied there return 3.
        d = PositiveMod(destinationOffset, size);
        CopyPieces(destination->m_pData, size, d, true, source, sourceLength, sourceOffset, sourceWraps, n,
                   destination);
        return int32_t((d + n) % size);
    }
    if (d >= size)
        return -1;
    // Whatever does not fit after the offset is dropped without an error; the returned offset
    // shows how far the copy came.
    n = std::min<int64_t>(n, size - d);
    CopyPieces(destination->m_pData, size, d, false, source, sourceLength, sourceOffset, sourceWraps, n,
               destination);
    return int32_t(d + n);
}

int32_t Buffer_CopyMemoryRaw(uint8_t* destination, int32_t destinationLength, const uint8_t* source,
                             int32_t sourceLength, int32_t sourceOffset, int32_t count,
                             int32_t destinationOffset, bool destinationWraps, bool sourceWraps)
{
    // The same rules as Buffer_CopyMemory for memory that is not a buffer: it cannot grow, and
    // there is no used size to report to, hence the null passed on.
    int64_t n = count;
    if (destination == nullptr || destinationLength <= 0 ||
        !SourceRange(source, sourceLength, &sourceOffset, &n, sourceWraps))
        return -1;
    if (destinationWraps)
    {
        const int64_t d = PositiveMod(destinationOffset, destinationLength);
        CopyPieces(destination, destinationLength, d, true, source, sourceLength, sourceOffset, sourceWraps,
                   n, nullptr);
        return int32_t((d + n) % destinationLength);
    }
    const int64_t d = std::max(destinationOffset, 0);
    // An offset at or past the end is an error here, whereas the same offset in a wrapping
    // destination would have been reduced.
    if (d >= destinationLength)
        return -1;
    n = std::min<int64_t>(n, destinationLength - d);
    CopyPieces(destination, destinationLength, d, false, source, sourceLength, sourceOffset, sourceWraps, n,
               nullptr);
    return int32_t(d + n);
}
