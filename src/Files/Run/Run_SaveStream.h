// The typed values of a game save. A save is a plain sequence of values
// written one after the other through a buffer's typed operations (s32,
// u32, f32, f64 and string, each passing through the buffer's scratch value
// as a number), with no tags or lengths: writer and reader agree field by
// field. The writer notes a write that failed; the reader stops at the first
// value it cannot read, and at a count that the bytes left cannot hold, and
// keeps the reason, so that a damaged or cut save is refused as a whole.
//
// Buffers belong to a later layer: what saves need of them comes through
// GameSaveBufferServices, which the buffer layer installs when its builtins
// are registered.
#pragma once

#include <cstdint>

class IBuffer;
struct RValue;

// Buffer data types of the save's values.
constexpr int32_t SAVE_TYPE_U32 = 5;
constexpr int32_t SAVE_TYPE_S32 = 6;
constexpr int32_t SAVE_TYPE_F32 = 8;
constexpr int32_t SAVE_TYPE_F64 = 9;

struct GameSaveBufferServices
{
    // --- Typed values at the buffer's position ---
    // One number of the data type through the scratch value; 0 written.
    int (*writeNumber)(IBuffer* buffer, int32_t type, double value) = nullptr;
    // One number of the data type; 0 read, anything else when it lies
    // outside the data.
    int (*readNumber)(IBuffer* buffer, int32_t type, double* value) = nullptr;
    // A data type 11 string; 0 written.
    int (*writeString)(IBuffer* buffer, const char* text) = nullptr;
    // The string at the position as a new memory-manager copy; null when
    // there is none or it runs past the end of the data.
    char* (*readString)(IBuffer* buffer) = nullptr;
    int32_t (*position)(IBuffer* buffer) = nullptr;
    void (*seek)(IBuffer* buffer, int32_t position) = nullptr;
    // Bytes from the position to the end of the data.
    int32_t (*remaining)(IBuffer* buffer) = nullptr;

    // --- The buffer table ---
    IBuffer* (*get)(int32_t index) = nullptr;
    // A pending load keeps its buffer from being deleted under it.
    bool (*addUser)(int32_t index) = nullptr;
    void (*removeUser)(int32_t index) = nullptr;
    void (*release)(int32_t index) = nullptr;
    // A new grow buffer in the table that owns the bytes (a file read
    // whole); its index, or -1 (the bytes are freed then).
    int32_t (*adopt)(uint8_t* bytes, int32_t size) = nullptr;

    // --- Buffers of the save's own, outside the table ---
    // An empty grow buffer for writing a save, aligned as the buffer the
    // save is for (alignment 1 without one).
    IBuffer* (*createStream)(IBuffer* target) = nullptr;
    // A fixed buffer over the written part of another buffer's data, from
    // its start, with the same alignment: a load reads through it, so a
    // save in any kind of buffer ends where its data ends.
    IBuffer* (*openView)(IBuffer* source) = nullptr;
    void (*destroy)(IBuffer* stream) = nullptr;
    // The written bytes of a stream.
    const uint8_t* (*bytes)(IBuffer* stream, int32_t* length) = nullptr;
    // Copies a written save into the target at its position (aligned as the
    // target aligns its writes) and moves the position past it. False, with
    // nothing written, when a target that does not grow cannot hold it.
    bool (*place)(IBuffer* target, IBuffer* save) = nullptr;
};
extern GameSaveBufferServices g_GameSaveBuffers;

class SaveWriter
{
public:
    explicit SaveWriter(IBuffer* buffer) : m_buffer(buffer) {}

    void S32(int32_t value);
    void U32(uint32_t value);
    void F32(float value);
    void F64(double value);
    // An s32 1 or 0.
    void Bool(bool value) { S32(value ? 1 : 0); }
    // A missing text is written as an empty one.
    void String(const char* text);
    // The value encoding of WriteValueToBuffer.
    void Value(const RValue* value);

    IBuffer* Buffer() const { return m_buffer; }
    bool Ok() const { return m_ok; }

private:
    void Number(int32_t type, double value);

    IBuffer* m_buffer;
    bool m_ok = true;
};

class SaveReader
{
public:
    explicit SaveReader(IBuffer* buffer) : m_buffer(buffer) {}

    // Each false once the value could not be read (the reason is kept).
    bool S32(int32_t* out);
    bool U32(uint32_t* out);
    bool F32(float* out);
    bool F64(double* out);
    // An s32 taken as true above 0.5.
    bool Bool(bool* out);
    // A new memory-manager copy of the text (MemFree it); the text must end
    // inside the data.
    bool String(char** out);
    // One value of WriteValueToBuffer's encoding into out (released first).
    bool Value(RValue* out);
    // A count of entries that each take at least minBytes: refused when it
    // is negative or larger than the bytes left can hold.
    bool Count(int32_t* out, int32_t minBytes, const char* what);

    // Keeps the first reason a read failed; always false.
    bool Fail(const char* format, ...) __attribute__((format(printf, 2, 3)));
    bool Ok() const { return m_error[0] == '\0'; }
    const char* Error() const { return m_error; }
    // Bytes from the position to the end of the data.
    int32_t Remaining() const;
    int32_t Position() const;

    IBuffer* Buffer() const { return m_buffer; }

private:
    bool Number(int32_t type, double* out);
    bool CutShort();

    IBuffer* m_buffer;
    char m_error[256] = {};
};
