// The debugger's wire: little-endian words written into a connection's
// reply buffer, and a reader over one request packet that never reads past
// the packet (what lies beyond reads as zeros and marks the reader short).
#pragma once

#include "Files/Buffer/Buffer_Class.h"

#include <cstdint>
#include <cstring>
#include <string>

constexpr uint32_t kDebugMagic = 0xBE11C0DEu;

class DebugWriter
{
public:
    explicit DebugWriter(IBuffer* buffer) : m_buffer(buffer) {}

    void Bytes(const void* bytes, size_t length)
    {
        if (length == 0)
            return;
        // The block grows by doubling, not by each write's bytes.
        const int64_t end = int64_t(m_buffer->m_Position) + int64_t(length);
        if (end > m_buffer->m_Size && m_buffer->m_Type == eBuffer_Grow)
        {
            int64_t size = m_buffer->m_Size > 0 ? m_buffer->m_Size : 4096;
            while (size < end)
                size *= 2;
            if (size > kBufferMaxSize)
                size = end;
            m_buffer->Resize(int32_t(size));
        }
        m_buffer->WriteBlock(bytes, 1, int32_t(length));
    }
    void U8(uint8_t v) { Bytes(&v, 1); }
    void U16(uint16_t v)
    {
        const uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
        Bytes(b, 2);
    }
    void U32(uint32_t v)
    {
        const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        Bytes(b, 4);
    }
    void S32(int32_t v) { U32(uint32_t(v)); }
    void U64(uint64_t v)
    {
        U32(uint32_t(v));
        U32(uint32_t(v >> 32));
    }
    void F32(float f)
    {
        uint32_t v;
        memcpy(&v, &f, 4);
        U32(v);
    }
    void F64(double d)
    {
        uint64_t v;
        memcpy(&v, &d, 8);
        U64(v);
    }
    // A reply string: length of the text plus 1, the text, a zero byte;
    // "<null>" for no text.
    void String(const char* text)
    {
        if (text == nullptr)
            text = "<null>";
        const size_t length = strlen(text);
        U32(uint32_t(length + 1));
        Bytes(text, length);
        U8(0);
    }
    // The same, cut to 255 characters.
    void ShortString(const char* text)
    {
        if (text == nullptr)
            text = "<null>";
        const size_t length = strlen(text);
        if (length <= 255)
        {
            String(text);
            return;
        }
        U32(256);
        Bytes(text, 255);
        U8(0);
    }
    // The position of a count written now, patched later.
    int32_t Mark() const { return m_buffer->m_Position; }
    void Patch(int32_t at, uint32_t value)
    {
        const uint8_t b[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
        if (at >= 0 && at + 4 <= m_buffer->m_Size)
            memcpy(m_buffer->m_pData + at, b, 4);
    }
    int32_t Position() const { return m_buffer->m_Position; }
    IBuffer* Buffer() const { return m_buffer; }

private:
    IBuffer* m_buffer;
};

class DebugReader
{
public:
    DebugReader(const uint8_t* bytes, size_t length) : m_bytes(bytes), m_length(length) {}

    bool Short() const { return m_short; }
    size_t Remaining() const { return m_at < m_length ? m_length - m_at : 0; }
    size_t Position() const { return m_at; }

    void Take(void* out, size_t n)
    {
        if (n > Remaining())
        {
            memset(out, 0, n);
            const size_t have = Remaining();
            if (have > 0)
                memcpy(out, m_bytes + m_at, have);
            m_at = m_length;
            m_short = true;
            return;
        }
        memcpy(out, m_bytes + m_at, n);
        m_at += n;
    }
    uint8_t U8()
    {
        uint8_t b = 0;
        Take(&b, 1);
        return b;
    }
    uint32_t U32()
    {
        uint8_t b[4];
        Take(b, 4);
        return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    }
    int32_t S32() { return int32_t(U32()); }
    uint64_t U64()
    {
        const uint64_t low = U32();
        return low | uint64_t(U32()) << 32;
    }
    double F64()
    {
        const uint64_t v = U64();
        double d;
        memcpy(&d, &v, 8);
        return d;
    }
    // A request string: u32 length, then that many bytes (a zero byte
    // among them ends the text). A length beyond the packet takes what is
    // there.
    std::string String()
    {
        const uint32_t n = U32();
        const size_t take = n < Remaining() ? n : Remaining();
        if (take < n)
            m_short = true;
        std::string text(reinterpret_cast<const char*>(m_bytes + m_at), take);
        m_at += take;
        const size_t zero = text.find('\0');
        if (zero != std::string::npos)
            text.resize(zero);
        return text;
    }
    // Raw bytes; null when fewer than n remain (the reader is then short).
    const uint8_t* Block(size_t n)
    {
        if (n > Remaining())
        {
            m_at = m_length;
            m_short = true;
            return nullptr;
        }
        const uint8_t* at = m_bytes + m_at;
        m_at += n;
        return at;
    }
    // A count read from the request, cut to what the rest of the packet can
    // hold at minBytes per entry (so that no count makes us loop or
    // allocate beyond the packet's own size).
    uint32_t Count(size_t minBytes)
    {
        const uint32_t n = U32();
        const size_t most = minBytes > 0 ? Remaining() / minBytes : Remaining();
        if (n > most)
        {
            m_short = true;
            return uint32_t(most);
        }
        return n;
    }

private:
    const uint8_t* m_bytes;
    size_t m_length;
    size_t m_at = 0;
    bool m_short = false;
};
