#include "Files/Buffer/Buffer_Class.h"

#include "Platform/MemoryManager.h"

#include <cstring>

IBuffer::IBuffer() : m_pData(nullptr), m_Size(0), m_UsedSize(0), m_Position(0), m_Type(eBuffer_Fixed)
{
    RValue_SetUndefined(&m_Value);
}

IBuffer::~IBuffer()
{
    RValue_Free(&m_Value);
}

namespace
{

double NumberOf(const RValue* value)
{
    switch (value->kind & KIND_MASK)
    {
    case KIND_REAL:
    case KIND_BOOL:
        return value->real;
    case KIND_INT32:
        return double(value->i32);
    case KIND_INT64:
        return double(value->i64);
    default:
        return 0.0;
    }
}

int64_t Int64Of(const RValue* value)
{
    switch (value->kind & KIND_MASK)
    {
    case KIND_INT64:
        return value->i64;
    case KIND_INT32:
        return value->i32;
    default:
        return TruncToInt64(NumberOf(value));
    }
}

} // namespace

Buffer_Standard::Buffer_Standard(int32_t size, int32_t type)
{
    m_Size = size > 0 ? size : 1;
    m_Type = type == eBuffer_Grow ? eBuffer_Grow : eBuffer_Fixed;
    m_pData = static_cast<uint8_t*>(MemAlloc(size_t(m_Size)));
}

Buffer_Standard::Buffer_Standard(const void* data, int32_t size)
{
    m_Size = size > 0 ? size : 1;
    m_Type = eBuffer_Fixed;
    m_pData = static_cast<uint8_t*>(MemAlloc(size_t(m_Size)));
    if (data != nullptr && size > 0)
    {
        memcpy(m_pData, data, size_t(size));
        m_UsedSize = size;
    }
}

Buffer_Standard::~Buffer_Standard()
{
    MemFree(m_pData);
}

bool Buffer_Standard::Reserve(int64_t n)
{
    const int64_t end = int64_t(m_Position) + n;
    if (end <= m_Size)
        return true;
    if (m_Type != eBuffer_Grow || end > INT32_MAX)
        return false;
    int64_t size = int64_t(m_Size) * 2;
    if (size < end)
        size = end;
    if (size > INT32_MAX)
        size = INT32_MAX;
    void* grown = MemRealloc(m_pData, size_t(size));
    if (grown == nullptr)
        return false;
    m_pData = static_cast<uint8_t*>(grown);
    memset(m_pData + m_Size, 0, size_t(size - m_Size));
    m_Size = int32_t(size);
    return true;
}

void Buffer_Standard::Put(const void* bytes, int32_t n)
{
    memcpy(m_pData + m_Position, bytes, size_t(n));
    m_Position += n;
    if (m_Position > m_UsedSize)
        m_UsedSize = m_Position;
}

int Buffer_Standard::PutFixed(const void* bytes, int32_t n)
{
    if (!Reserve(n))
        return -1;
    Put(bytes, n);
    return 0;
}

int Buffer_Standard::TakeFixed(void* bytes, int32_t n)
{
    if (Remaining() < n)
        return -1;
    memcpy(bytes, m_pData + m_Position, size_t(n));
    m_Position += n;
    return 0;
}

int Buffer_Standard::Write(int32_t type, RValue* value)
{
    // The runtime runs on little-endian x86-64 only: the bytes of a number
    // are its file form.
    switch (type)
    {
    case eBuffer_U32:
    {
        const uint32_t v = uint32_t(uint64_t(Int64Of(value)));
        return PutFixed(&v, 4);
    }
    case eBuffer_S16:
    {
        const int16_t v = int16_t(uint16_t(uint64_t(Int64Of(value))));
        return PutFixed(&v, 2);
    }
    case eBuffer_S32:
    {
        const int32_t v = int32_t(uint32_t(uint64_t(Int64Of(value))));
        return PutFixed(&v, 4);
    }
    case eBuffer_F64:
    {
        const double v = NumberOf(value);
        return PutFixed(&v, 8);
    }
    case eBuffer_U64:
    {
        const int64_t v = Int64Of(value);
        return PutFixed(&v, 8);
    }
    case eBuffer_String:
    {
        const char* text =
            (value->kind & KIND_MASK) == KIND_STRING && value->str != nullptr ? value->str->text : nullptr;
        return WriteString(text);
    }
    default:
        return -1;
    }
}

int Buffer_Standard::Read(int32_t type, RValue* value)
{
    switch (type)
    {
    case eBuffer_U32:
    {
        uint32_t v;
        if (TakeFixed(&v, 4) != 0)
            return -1;
        RValue_Free(value);
        RValue_SetReal(value, double(v));
        return 0;
    }
    case eBuffer_S16:
    {
        int16_t v;
        if (TakeFixed(&v, 2) != 0)
            return -1;
        RValue_Free(value);
        RValue_SetReal(value, double(v));
        return 0;
    }
    case eBuffer_S32:
    {
        int32_t v;
        if (TakeFixed(&v, 4) != 0)
            return -1;
        RValue_Free(value);
        RValue_SetReal(value, double(v));
        return 0;
    }
    case eBuffer_F64:
    {
        double v;
        if (TakeFixed(&v, 8) != 0)
            return -1;
        RValue_Free(value);
        RValue_SetReal(value, v);
        return 0;
    }
    case eBuffer_U64:
    {
        int64_t v;
        if (TakeFixed(&v, 8) != 0)
            return -1;
        RValue_Free(value);
        RValue_SetInt64(value, v);
        return 0;
    }
    case eBuffer_String:
    {
        char* text = ReadString();
        if (text == nullptr)
            return -1;
        RValue_Free(value);
        value->flags = 0;
        MakeStringValue(value, text);
        MemFree(text);
        return 0;
    }
    default:
        return -1;
    }
}

int Buffer_Standard::WriteString(const char* text)
{
    const size_t length = text != nullptr ? strlen(text) : 0;
    if (length >= size_t(INT32_MAX) || !Reserve(int64_t(length) + 1))
        return -1;
    if (length > 0)
        Put(text, int32_t(length));
    const uint8_t nul = 0;
    Put(&nul, 1);
    return 0;
}

char* Buffer_Standard::ReadString()
{
    const int32_t remaining = Remaining();
    if (remaining <= 0)
        return nullptr;
    const uint8_t* start = m_pData + m_Position;
    const void* nul = memchr(start, 0, size_t(remaining));
    if (nul == nullptr)
        return nullptr;
    const int32_t length = int32_t(static_cast<const uint8_t*>(nul) - start);
    char* text = static_cast<char*>(MemAlloc(size_t(length) + 1));
    if (text == nullptr)
        return nullptr;
    memcpy(text, start, size_t(length));
    text[length] = '\0';
    m_Position += length + 1;
    return text;
}
