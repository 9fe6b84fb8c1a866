/*
 * Lets a game save write and read buffers through a table of plain functions. A save is built in a
 * stream that stands outside the buffer table, then Place copies it whole into the target at the
 * target's next aligned position. OpenView gives reads a position of their own over the source's
 * bytes.
 */
#include "Files/Buffer/Buffer_GameSave.h"

#include "Files/Buffer/Buffer_Class.h"
#include "Files/Buffer/Buffer_Main.h"
#include "Files/Run/Run_SaveStream.h"
#include "Platform/MemoryManager.h"

namespace
{

// A grow buffer's first size: most saves fit without growing.
constexpr int32_t kStreamSize = 0x20000;

int WriteNumber(IBuffer* buffer, int32_t type, double value)
{
    // m_Value may still own what an earlier call left in it, so that is released before the number
    // goes in.
    RValue_Free(&buffer->m_Value);
    RValue_SetReal(&buffer->m_Value, value);
    return buffer->Write(type, &buffer->m_Value);
}

int ReadNumber(IBuffer* buffer, int32_t type, double* value)
{
    const int result = buffer->Read(type, &buffer->m_Value);
    if (result != 0)
        return result;
    const RValue& v = buffer->m_Value;
    switch (v.kind & KIND_MASK)
    {
    case KIND_INT32:
        *value = double(v.i32);
        break;
    // Integers beyond 2^53 lose low bits here: 9007199254740993 arrives as 9007199254740992.
    case KIND_INT64:
        *value = double(v.i64);
        break;
    default:
        *value = v.real;
        break;
    }
    return 0;
}

int WriteString(IBuffer* buffer, const char* text)
{
    return buffer->WriteString(text);
}

// The caller frees the text with MemFree. After a cut text the position stays where the read
// ended.
char* ReadString(IBuffer* buffer)
{
    char* text = buffer->ReadString();
    // A text without its terminator runs to the end of the data: it was cut.
    if (text != nullptr && buffer->m_Position > buffer->m_UsedSize)
    {
        MemFree(text);
        return nullptr;
    }
    return text;
}

int32_t Position(IBuffer* buffer)
{
    return buffer->m_Position;
}

void Seek(IBuffer* buffer, int32_t position)
{
    buffer->Seek(eBuffer_SeekStart, position);
}

int32_t Remaining(IBuffer* buffer)
{
    return buffer->Remaining();
}

// The bytes are given away whatever the result: without a free slot Buffer_CreateFromMemory frees
// them, so the caller must not.
int32_t Adopt(uint8_t* bytes, int32_t size)
{
    return Buffer_CreateFromMemory(bytes, size, true, eBuffer_Grow, 1);
}

IBuffer* CreateStream(IBuffer* target)
{
    return new Buffer_Standard(kStreamSize, eBuffer_Grow, target != nullptr ? target->m_Alignment : 1);
}

// The view borrows the source's bytes, so it must be destroyed before the source frees or moves
// them.
IBuffer* OpenView(IBuffer* source)
{
    return new Buffer_Standard(source->m_pData, source->m_UsedSize, eBuffer_Fixed, source->m_Alignment,
                               false);
}

void Destroy(IBuffer* stream)
{
    delete stream;
}

const uint8_t* Bytes(IBuffer* stream, int32_t* length)
{
    *length = stream->m_Position;
    return stream->m_pData;
}

bool Place(IBuffer* target, IBuffer* save)
{
    const int32_t length = save->m_Position;
    // The save was written from an aligned start, as the target's own
    // writes would have started.
    const int64_t a = target->m_Alignment > 0 ? target->m_Alignment : 1;
    // Rounds up so that position plus wrap offset is a multiple of the alignment, which must be a
    // power of two. With alignment 8, position 13 and wrap offset 4, (13 + 4 + 7) & ~7 is 24, and
    // the start is 20.
    const int64_t start =
        ((int64_t(target->m_Position) + target->m_WrapOffset + a - 1) & ~(a - 1)) - target->m_WrapOffset;
    const int64_t end = start + length;
    const bool grows = target->m_Type == eBuffer_Grow;
    const bool wraps = target->m_Type == eBuffer_Wrap;
    // Checked before anything is copied. A 10-byte save starting at 96 is refused by a fixed
    // target of 100 bytes, while a wrap target of that size takes it.
    if (start < 0 || end > kBufferMaxSize || (!grows && !wraps && end > target->m_Size) ||
        (wraps && length > target->m_Size))
        return false;
    const int32_t at =
        Buffer_CopyMemory(target, save->m_pData, length, 0, length, int32_t(start), grows, wraps, false);
    if (at < 0)
        return false;
    target->m_Position = at;
    // A wrap target's end can lie past its size (106 of 100 above), so it is no measure of the
    // used bytes.
    if (!wraps)
        target->CoverUsed(end);
    return true;
}

} // namespace

void Buffer_InstallGameSaveServices()
{
    g_GameSaveBuffers = GameSaveBufferServices{.writeNumber = WriteNumber,
                                               .readNumber = ReadNumber,
                                               .writeString = WriteString,
                                               .readString = ReadString,
                                               .position = Position,
                                               .seek = Seek,
                                               .remaining = Remaining,
                                               .get = Buffer_Get,
                                               .addUser = Buffer_AddUser,
                                               .removeUser = Buffer_RemoveUser,
                                               .release = Buffer_Free,
                                               .adopt = Adopt,
                                               .createStream = CreateStream,
                                               .openView = OpenView,
                                               .destroy = Destroy,
                                               .bytes = Bytes,
                                               .place = Place};
}
