/*
 * Moves a save's fields between the engine and a buffer by way of the function table
 * g_GameSaveBuffers, which has to be filled before a writer or reader is used. Numbers of each
 * type funnel through one Number method per class, widened to double on the way. The two classes
 * treat failure differently: the writer carries on and only clears a flag, so its caller checks
 * Ok() at the end, while the reader's first error text makes each later read return false without
 * touching the buffer.
 */
#include "Files/Run/Run_SaveStream.h"

#include "Files/Code/Code_Main.h"
#include "Platform/MemoryManager.h"

#include <cstdarg>
#include <cstdio>

GameSaveBufferServices g_GameSaveBuffers;

// --- Writing ---

void SaveWriter::Number(int32_t type, double value)
{
    // m_ok is never set back to true, so a later write that succeeds cannot hide this failure.
    if (g_GameSaveBuffers.writeNumber(m_buffer, type, value) != 0)
        m_ok = false;
}

void SaveWriter::S32(int32_t value)
{
    // A double holds every 32-bit integer exactly, so the detour loses nothing.
    Number(SAVE_TYPE_S32, double(value));
}

void SaveWriter::U32(uint32_t value)
{
    Number(SAVE_TYPE_U32, double(value));
}

void SaveWriter::F32(float value)
{
    Number(SAVE_TYPE_F32, double(value));
}

void SaveWriter::F64(double value)
{
    Number(SAVE_TYPE_F64, value);
}

void SaveWriter::String(const char* text)
{
    if (g_GameSaveBuffers.writeString(m_buffer, text != nullptr ? text : "") != 0)
        m_ok = false;
}

void SaveWriter::Value(const RValue* value)
{
    const int32_t before = g_GameSaveBuffers.position(m_buffer);
    WriteValueToBuffer(value, m_buffer);
    // A value always takes its kind word: a position that did not move
    // means the write failed.
    if (g_GameSaveBuffers.position(m_buffer) == before)
        m_ok = false;
}

// --- Reading ---

bool SaveReader::Fail(const char* format, ...)
{
    // Later failures are often consequences of the first, so the first message stays.
    if (m_error[0] != '\0')
        return false;
    va_list args;
    va_start(args, format);
    vsnprintf(m_error, sizeof m_error, format, args);
    va_end(args);
    // Ok() tests for an empty message, so a format that yields no text would otherwise leave the
    // reader looking healthy.
    if (m_error[0] == '\0')
        snprintf(m_error, sizeof m_error, "the save is damaged");
    return false;
}

bool SaveReader::CutShort()
{
    return Fail("the save ends early or is damaged (at byte %d)", Position());
}

int32_t SaveReader::Remaining() const
{
    return g_GameSaveBuffers.remaining(m_buffer);
}

int32_t SaveReader::Position() const
{
    return g_GameSaveBuffers.position(m_buffer);
}

bool SaveReader::Number(int32_t type, double* out)
{
    if (!Ok())
        return false;
    if (g_GameSaveBuffers.readNumber(m_buffer, type, out) != 0)
        return CutShort();
    return true;
}

bool SaveReader::S32(int32_t* out)
{
    // The local keeps *out unchanged when the read fails.
    double d = 0.0;
    if (!Number(SAVE_TYPE_S32, &d))
        return false;
    *out = int32_t(d);
    return true;
}

bool SaveReader::U32(uint32_t* out)
{
    double d = 0.0;
    if (!Number(SAVE_TYPE_U32, &d))
        return false;
    *out = uint32_t(d);
    return true;
}

bool SaveReader::F32(float* out)
{
    double d = 0.0;
    if (!Number(SAVE_TYPE_F32, &d))
        return false;
    *out = float(d);
    return true;
}

bool SaveReader::F64(double* out)
{
    return Number(SAVE_TYPE_F64, out);
}

bool SaveReader::Bool(bool* out)
{
    double d = 0.0;
    if (!Number(SAVE_TYPE_S32, &d))
        return false;
    *out = d > 0.5;
    return true;
}

bool SaveReader::String(char** out)
{
    *out = nullptr;
    if (!Ok())
        return false;
    char* text = g_GameSaveBuffers.readString(m_buffer);
    if (text == nullptr)
        return CutShort();
    *out = text;
    return true;
}

bool SaveReader::Value(RValue* out)
{
    if (!Ok())
        return false;
    if (!ReadValueFromBuffer(out, m_buffer))
        return Fail("a saved value is damaged or cut short (at byte %d)", Position());
    return true;
}

bool SaveReader::Count(int32_t* out, int32_t minBytes, const char* what)
{
    int32_t n = 0;
    if (!S32(&n))
        return false;
    // Dividing avoids the overflow that n * minBytes could hit. With 40 bytes left and entries of
    // at least 12, room is 3, so a count of 4 is refused before the caller acts on it. A minBytes
    // of 0 leaves only the negative check.
    const int64_t room = minBytes > 0 ? int64_t(Remaining()) / minBytes : int64_t(INT32_MAX);
    if (n < 0 || int64_t(n) > room)
        return Fail("the save gives %d %s, more than its %d remaining bytes can hold", n, what, Remaining());
    *out = n;
    return true;
}
