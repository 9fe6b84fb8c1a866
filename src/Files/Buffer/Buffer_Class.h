// Binary buffers: IBuffer, a block of bytes with a size, a read/write
// position, an alignment and a kind that decides what happens at the end of
// the block, and its two classes: Buffer_Standard (fixed, grow, wrap and
// vbuffer) and Buffer_Fast (byte-only). Scripts reach them through the
// buffer table (Buffer_Main.h); the runner's own code (saved games, value
// serialisation, file streams, packets) uses the classes directly.
//
// The typed operations read and write little-endian values (the machine's
// own order). Every offset, size and count is an int32 as scripts give it;
// the operations bound them so that nothing is read or written outside the
// block and no size passes kBufferMaxSize.
//
// Code below the buffer layer (value serialisation) includes this header for
// the virtual Write and Read, the scratch value and the inline string
// helpers only, so it needs no link-time part of this layer.
#pragma once

#include "Files/Code/Code_Builtin.h"
#include "Files/Code/Code_RValue.h"

#include <cstdint>

// Data types of the typed operations.
enum BufferDataType : int32_t
{
    eBuffer_U8 = 1,
    eBuffer_S8 = 2,
    eBuffer_U16 = 3,
    eBuffer_S16 = 4,
    eBuffer_U32 = 5,
    eBuffer_S32 = 6,
    eBuffer_F16 = 7,
    eBuffer_F32 = 8,
    eBuffer_F64 = 9,
    eBuffer_Bool = 10,
    eBuffer_String = 11,
    eBuffer_U64 = 12,
    eBuffer_Text = 13,
};

// Buffer kinds.
enum BufferType : int32_t
{
    eBuffer_Fixed = 0,
    eBuffer_Grow = 1,
    eBuffer_Wrap = 2,
    eBuffer_Fast = 3,
    eBuffer_VBuffer = 4,
};

// Seek bases.
enum BufferSeek : int32_t
{
    eBuffer_SeekStart = 0,
    eBuffer_SeekRelative = 1,
    eBuffer_SeekEnd = 2,
};

// The largest size a buffer may have: size plus the largest alignment must
// still fit the int32 allocated size.
constexpr int32_t kBufferMaxSize = 0x7FFFFFFF - 2048;

// How a typed write reads its value, for each data type: a text for the
// string types, as it is for bool (a struct is true), else a number, with
// the 32-bit integers' check for the types read as one (a fill reads every
// integer type so; a write reads u16 and u32 as unsigned numbers). The
// encoder and the builtins that make a value plain for it both read this.
BuiltinWant Buffer_ValueWant(int32_t type, bool fill);

// Byte size of a data type as buffer_sizeof reports it: 0 for strings,
// text and unknown types.
int32_t Buffer_SizeOf(int32_t type);
// The alignment a request becomes: the smallest power of two >= a, 1..1024.
int32_t Buffer_RoundAlignment(int32_t alignment);
// Half-precision conversion: the single-precision rounding of d, then
// nearest with ties away from zero; and the exact widening of a half.
uint16_t Buffer_FloatToHalf(double d);
float Buffer_HalfToFloat(uint16_t half);

class IBuffer
{
public:
    virtual ~IBuffer();
    IBuffer(const IBuffer&) = delete;
    IBuffer& operator=(const IBuffer&) = delete;

    // Writes one value of the data type at the aligned position. 0 written;
    // -1 for an unknown type (or a string argument that cannot be had); -2
    // when it does not fit a buffer that neither grows nor wraps; -4 for a
    // type other than u8 on a fast buffer.
    virtual int Write(int32_t type, const RValue* value);
    // Raw bytes at the position, without alignment (type must be u8, else
    // -4). Grow buffers grow; other kinds give -2 and write nothing when the
    // bytes do not fit.
    virtual int WriteArray(int32_t type, const uint8_t* bytes, int32_t length);
    // Reads one value into out (first set to the real 0). -1 with out the
    // real -3.0 when the value lies outside the buffer; -1 with out 0 for an
    // unknown type.
    virtual int Read(int32_t type, RValue* out);
    // Moves the position (base 0 start, 1 relative, 2 end); returns it.
    virtual int32_t Seek(int32_t base, int32_t offset);
    // Reads at an offset without moving or aligning; out is left as it was
    // when the offset lies outside the buffer.
    virtual void Peek(int32_t offset, int32_t type, RValue* out);
    // Writes at an offset without moving, aligning or growing; nothing
    // happens outside the buffer.
    virtual void Poke(int32_t offset, int32_t type, const RValue* value);
    // Writes a range of the used part to a save-area file (atomically).
    virtual bool Save(const char* name, int32_t offset, int32_t size);
    // Reads a whole save-area or bundle file and copies part of it in.
    virtual bool Load(const char* name, int32_t sourceOffset, int32_t size, int32_t destinationOffset);
    // A range of the used part as base64 text into out.
    virtual void Base64Encode(RValue* out, int32_t offset, int32_t size);
    // Decodes the text into the buffer at the offset; false when the text
    // decodes to nothing.
    virtual bool Base64Decode(const char* text, int32_t destinationOffset, int32_t size);
    // Digests of a range of the whole block (size < 0: the buffer's size).
    virtual void MD5(RValue* out, int32_t offset, int32_t size);
    virtual void SHA1(RValue* out, int32_t offset, int32_t size);
    virtual void CRC32(RValue* out, int32_t offset, int32_t size);
    // A new block of newSize bytes keeping the old ones (a buffer over the
    // caller's memory gets a block of its own); false (buffer unchanged)
    // for a size outside 0..kBufferMaxSize, a buffer whose memory is
    // pinned, or no memory.
    virtual bool Resize(int32_t newSize);
    // This buffer's block into another buffer through Buffer_CopyMemory.
    virtual void Copy(int32_t sourceOffset, int32_t size, IBuffer* destination, int32_t destinationOffset);
    // Repeated copies of one encoded value over a range, with gaps up to
    // each aligned (or strided) start.
    virtual void Fill(int32_t offset, int32_t size, int32_t type, const RValue* value, int32_t stride,
                      bool zeroGaps);
    // A surface's RGBA pixels written at the position, row after row.
    virtual void GetSurface(int32_t surface);
    // w*h*4 bytes at the offset into a surface.
    virtual void SetSurface(int32_t surface, int32_t offset);
    // zlib stream of a range of the used part: a new MemAlloc block (the
    // caller frees it) and its length, or null.
    virtual uint8_t* Compress(int32_t offset, int32_t size, int32_t* outLength);
    // The inflated used part (Buffer_Inflate up to kBufferMaxSize): a new
    // MemAlloc block and its length, or null.
    virtual uint8_t* Decompress(int32_t* outLength);

    // One data type 11 string through the scratch value (a null text writes
    // the one-byte text 0x04); Write's result.
    int WriteString(const char* text)
    {
        SetStringValue(&m_Value, text != nullptr ? text : "\x04");
        const int result = Write(eBuffer_String, &m_Value);
        RValue_Free(&m_Value);
        return result;
    }
    // The string at the position as a new copy (MemFree it), or null when
    // the read gave no string.
    char* ReadString()
    {
        char* text = nullptr;
        if (Read(eBuffer_String, &m_Value) == 0 && (m_Value.kind & KIND_MASK) == KIND_STRING)
            text = DuplicateString(m_Value.str != nullptr ? m_Value.str->Text() : "");
        RValue_Free(&m_Value);
        return text;
    }
    // fwrite-style raw bytes at the position, without alignment; the number
    // of bytes written.
    int32_t WriteBlock(const void* bytes, int32_t itemSize, int32_t count);
    // fread-style raw bytes from the position; the number of bytes read.
    int32_t ReadBlock(void* bytes, int32_t itemSize, int32_t count);

    // Bytes from the position to the end of the used part.
    int32_t Remaining() const { return m_Position < m_UsedSize ? m_UsedSize - m_Position : 0; }
    // used size = min(size, max(used size, end)).
    void CoverUsed(int64_t end)
    {
        if (end > m_UsedSize)
            m_UsedSize = end < m_Size ? int32_t(end) : m_Size;
    }

    // The range [offset, offset+size) of the used part as Save picks it:
    // the offset clamped into it, size < 0 the rest, cut at its end.
    void UsedRange(int32_t* offset, int32_t* size) const;

    // Users that need the buffer to stay (pending asynchronous loads, HTTP
    // responses that will write into it, sounds playing from it): while any
    // is there the buffer cannot be deleted. Pinned users also hold the
    // data's address, so the block is not moved (no resize) while any is.
    void AddUser() { ++m_Users; }
    void AddPinnedUser()
    {
        ++m_Users;
        ++m_Pins;
    }

    uint8_t* m_pRawData;  // the allocation (size + alignment bytes), or the caller's memory
    int32_t m_AllocSize;  // size + alignment
    uint8_t* m_pData;     // the data: the raw block rounded up to the alignment
    int32_t m_Size;       // data bytes
    int32_t m_Alignment;  // a power of two, 1..1024
    int32_t m_Type;       // BufferType
    int32_t m_Position;   // where reads and writes start
    int32_t m_UsedSize;   // high-water mark of written bytes, <= size
    int32_t m_WrapOffset; // wrap buffers: bytes passed by wrapping, modulo alignment
    RValue m_Value;       // scratch value for the runner's own typed writes and reads
    bool m_OwnsMemory;    // the destructor frees the raw block
    int32_t m_Users;      // users that keep the buffer alive
    int32_t m_Pins;       // of those, users that keep its memory in place
    // Differs between any two buffers ever made: a buffer found again under
    // an index is the one found before only when its serial is the same.
    uint64_t m_Serial;

protected:
    // Empty: grow, size 0, alignment 1, no data, owns memory.
    IBuffer();
    // size zero-filled bytes of the kind and alignment.
    IBuffer(int32_t size, int32_t type, int32_t alignment);
    // Over the caller's memory (not re-aligned); all of it is data.
    IBuffer(void* memory, int32_t size, int32_t type, int32_t alignment, bool owns);

    bool IsWrap() const { return m_Type == eBuffer_Wrap; }
    // Rounds the position up for the alignment of the stream position.
    void AlignPosition();
    // A wrap buffer at or past its end comes round; false when the position
    // stays outside the block.
    bool WrapPosition();
    // Copies bytes in at a wrap position, byte by byte around the end.
    void WrapCopyIn(const uint8_t* bytes, int32_t n);
    void WrapCopyOut(uint8_t* bytes, int32_t n);
};

class Buffer_Standard final : public IBuffer
{
public:
    Buffer_Standard() = default;
    Buffer_Standard(int32_t size, int32_t type, int32_t alignment = 1) : IBuffer(size, type, alignment) {}
    // Wraps the caller's memory (not copied; freed by the buffer when owns).
    Buffer_Standard(void* memory, int32_t size, int32_t type, int32_t alignment, bool owns)
        : IBuffer(memory, size, type, alignment, owns)
    {
    }
    // A fixed buffer over its own copy of the bytes, all of them data.
    Buffer_Standard(const void* bytes, int32_t size);
    // The same buffer over the size bytes at offset in a MemoryManager block
    // that it takes instead of copying them (freed with MemFree).
    Buffer_Standard(uint8_t* block, size_t offset, int32_t size);
};

// Kind 3: bytes only. Write, Read, Peek and Poke take buffer_u8 alone and
// neither align nor grow; reads give reals.
class Buffer_Fast final : public IBuffer
{
public:
    explicit Buffer_Fast(int32_t size, int32_t alignment = 1) : IBuffer(size, eBuffer_Fast, alignment) {}
    // Takes a MemAlloc block of size bytes as its own, all of it used, the
    // position at its end (as a copy written into a new one leaves it).
    Buffer_Fast(uint8_t* block, int32_t size, int32_t alignment)
        : IBuffer(block, size, eBuffer_Fast, alignment, true)
    {
        m_Position = m_Size;
    }

    int Write(int32_t type, const RValue* value) override;
    int Read(int32_t type, RValue* out) override;
    void Peek(int32_t offset, int32_t type, RValue* out) override;
    void Poke(int32_t offset, int32_t type, const RValue* value) override;
};

// The one copy routine into a buffer (loads, copies, base64 decoding,
// asynchronous loads, vertex buffers). count < 0 copies the whole source.
// Returns the destination offset just past the copied bytes (modulo the
// size for wrap destinations), or -1 when nothing could be copied.
int32_t Buffer_CopyMemory(IBuffer* destination, const uint8_t* source, int32_t sourceLength,
                          int32_t sourceOffset, int32_t count, int32_t destinationOffset, bool mayGrow,
                          bool destinationWraps, bool sourceWraps);
// zlib's inflation of size bytes of data into a new MemAlloc block of the
// output's size (the caller frees it) and its length, or null. The output
// may not pass maxOutput bytes: a stream that inflates further is refused
// (logged as inflate's memory error) rather than filling memory. The output
// is inflated into one block that grows in place by pieces sized as
// Buffer_InflatePieceSize says (past a megabyte a mapped block, whose
// growth moves pages instead of copying bytes): the memory held at once is
// the output and its last piece, never twice the output.
uint8_t* Buffer_Inflate(const uint8_t* data, int32_t size, int32_t maxOutput, int32_t* outLength);
// The largest inflation piece.
constexpr int64_t kBufferInflatePieceMax = int64_t(64) << 20;
// The size of the piece the inflation's block grows by once the held bytes
// have filled (0: the first piece): the first is the step (max(2 * input
// size, 8192), at most a largest piece), each next one an eighth of what
// is held, at least the step and at most kBufferInflatePieceMax; never
// more than the room left below the bound.
int64_t Buffer_InflatePieceSize(int64_t held, int64_t step, int64_t room);
// The same rules between two plain blocks (no growing, no used size).
int32_t Buffer_CopyMemoryRaw(uint8_t* destination, int32_t destinationLength, const uint8_t* source,
                             int32_t sourceLength, int32_t sourceOffset, int32_t count,
                             int32_t destinationOffset, bool destinationWraps, bool sourceWraps);
