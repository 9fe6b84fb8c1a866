// CMemoryStream: a growable byte buffer with one read/write position, used
// for the hexadecimal text form of the data structures and for
// zlib-compressed blocks. Numbers are stored little-endian whatever the
// host. Reads never go past the data: the readable extent is the capacity.
#pragma once

#include <cstdint>

class CMemoryStream
{
public:
    explicit CMemoryStream(int64_t initialCapacity = 0);
    ~CMemoryStream();
    CMemoryStream(const CMemoryStream&) = delete;
    CMemoryStream& operator=(const CMemoryStream&) = delete;

    // Frees owned data (a borrowed view lets go of it) and sets the capacity
    // to 0.
    void FreeData();

    void SetPosition(int64_t position) { m_position = position; }
    int64_t GetPosition() const { return m_position; }
    int64_t GetCapacity() const { return m_capacity; }
    uint8_t* GetData() const { return m_data; }
    bool IsBorrowed() const { return m_borrowed; }

    // whence 0: offset from the start; 1: from the position; 2: from the
    // capacity; any other leaves the position. Returns the position.
    int64_t Seek(int64_t offset, int whence);

    // Copies n bytes at the position, growing as needed; returns n, or 0 for
    // no bytes, when the stream cannot grow (allocation failure, a borrowed
    // view) or when the position is negative.
    int64_t Write(const void* bytes, int64_t n);
    // Copies up to n bytes from the position; returns the number copied.
    int64_t Read(void* destination, int64_t n);
    // Grows as a write of n more bytes would. False when that failed.
    bool Reserve(int64_t n);

    void WriteInteger(int32_t value);
    void WriteInt64(int64_t value);
    void WriteReal(double value);
    // An int32 holding 0 or 1.
    void WriteBool(bool value);
    // An int32 byte count, then the bytes without terminator; null is empty.
    void WriteString(const char* text);

    // Fixed-width reads need their whole width inside the data; otherwise the
    // result is 0 and the position stays.
    int32_t ReadInteger();
    int64_t ReadInt64();
    double ReadReal();
    bool ReadBool();
    // A new NUL-terminated text (free with MemFree), or null for a count of 0
    // or less. At the end of the data (no count left) the empty text.
    char* ReadString();
    // A new stream (position 0) with the bytes of the next counted block, as
    // many as remain.
    CMemoryStream* ReadStream();
    // Moves the position past the next counted block.
    void SkipBlock();

    // borrow: this stream views n bytes of source at its position (as many as
    // remain there) and source's position moves past them. Otherwise n > 0
    // copies up to n bytes from source's position to this one's, both
    // advancing, and n = 0 appends source's whole data and moves source's
    // position to its capacity. Returns the bytes taken.
    int64_t InitFrom(CMemoryStream* source, int64_t n, bool borrow);
    // Takes data (a memory-manager block) as this stream's own data.
    void InitView(uint8_t* data, int64_t capacity);

    // Inflates the zlib stream at the position into destination: 0 at the
    // stream's end, -3 for bad data, a dictionary request or input that ends
    // early, -4 when zlib runs out of memory, -1 when destination cannot grow.
    int Inflate(CMemoryStream* destination);
    // Deflates source from its position to its capacity into destination
    // (level -1 for zlib's default): 0, or -1 when destination cannot grow.
    static int Deflate(CMemoryStream* source, CMemoryStream* destination, int level);
    // Reads a compressed block (an int32 count, then a zlib stream of that
    // many bytes) and returns its inflated bytes as a new stream at position
    // 0, or null when the block is bad or runs past the data.
    CMemoryStream* ZDecompress();
    // Writes the whole of source as a compressed block; source's position is
    // kept.
    void WriteCompressed(CMemoryStream* source);

    // Upper-case hexadecimal text of the bytes before the position (free
    // with MemFree); null when the position is below 1.
    char* ToHexString() const;
    // Replaces the data with the bytes of the leading pairs of hexadecimal
    // digits of text; position 0. An empty text changes nothing.
    void FromHexString(const char* text);

    // Reads the whole file from the save area when it is there, else from
    // the bundle, keeping the bytes after the first skip. The position is not
    // changed. False when the file could not be read.
    bool LoadFromFile(const char* path, int64_t skip);
    // Writes the bytes before the position to the save area. False without
    // data or when the file could not be written.
    bool SaveToFile(const char* path) const;

private:
    // Bytes that can be read at the position (0 when it is outside the data).
    int64_t Remaining() const;
    bool Grow(int64_t n);

    bool m_borrowed;
    int64_t m_capacity;
    int64_t m_position;
    uint8_t* m_data;
};

// The upper-case character of n's low nibble.
char HexDigitChar(int n);
// The value of a hexadecimal digit: its low 4 bits, plus 9 for letters.
int HexDigitValue(char c);
bool IsHexChar(char c);
