// Binary buffers: IBuffer, the interface through which saved games, value
// serialisation and the buffer builtins read and write typed data at a
// position, and Buffer_Standard, a buffer over one block of bytes.
//
// So far only what value serialisation and the game save's sections need is
// here: fixed and growing buffers, the data types s16, u32, s32, f64, u64
// and string, and no alignment (every position is a byte position). The remaining data types, buffer
// kinds, alignment and the rest of the interface (peek, poke, seek, files,
// digests, compression) belong to the buffer table and its builtins.
#pragma once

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

class IBuffer
{
public:
    IBuffer();
    virtual ~IBuffer();
    IBuffer(const IBuffer&) = delete;
    IBuffer& operator=(const IBuffer&) = delete;

    // Writes one value of the data type at the position and moves past it.
    // The number comes from value: KIND_REAL, or KIND_INT64 for u64 (a real
    // is taken there too). 0 when written; -1 for a data type this buffer
    // does not write or when a fixed buffer has no room (nothing written).
    virtual int Write(int32_t type, RValue* value) = 0;
    // Reads one value of the data type at the position into value (a real,
    // or KIND_INT64 for u64) and moves past it. -1, with value and position
    // untouched, when the bytes are not there or the type is not read here.
    virtual int Read(int32_t type, RValue* value) = 0;
    // One string (data type 11): the text and its terminating NUL; null
    // writes the empty text. 0 when written, -1 when a fixed buffer has no
    // room.
    virtual int WriteString(const char* text) = 0;
    // The string at the position as a new copy (MemFree it), moving past its
    // NUL; null, with the position untouched, when no terminated text lies
    // between the position and the end.
    virtual char* ReadString() = 0;

    // Bytes from the position to the end of the readable data.
    int32_t Remaining() const { return m_Position < m_UsedSize ? m_UsedSize - m_Position : 0; }

    uint8_t* m_pData;   // the bytes
    int32_t m_Size;     // bytes of the block
    int32_t m_UsedSize; // bytes that hold data: the furthest position written, or all of a wrapped block
    int32_t m_Position; // where the next typed operation starts
    int32_t m_Type;     // BufferType
    // The scratch value callers hand to Write and Read.
    RValue m_Value;
};

class Buffer_Standard final : public IBuffer
{
public:
    // A zeroed block of size bytes (at least 1), fixed or growing.
    Buffer_Standard(int32_t size, int32_t type);
    // A fixed buffer over a copy of existing bytes, all of them data.
    Buffer_Standard(const void* data, int32_t size);
    ~Buffer_Standard() override;

    int Write(int32_t type, RValue* value) override;
    int Read(int32_t type, RValue* value) override;
    int WriteString(const char* text) override;
    char* ReadString() override;

private:
    // Room for n more bytes at the position (a growing buffer grows).
    bool Reserve(int64_t n);
    void Put(const void* bytes, int32_t n);
    // A fixed-width number: written when the room can be made, read when
    // all of its bytes remain (the position moves past it); -1 otherwise.
    int PutFixed(const void* bytes, int32_t n);
    int TakeFixed(void* bytes, int32_t n);
};
