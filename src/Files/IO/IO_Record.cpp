/*
 * Two ways of capturing the step state and feeding it back. The raw way copies fixed-size frames
 * between g_IO.step and a file named on the command line, going straight through the descriptor in
 * s_Raw. The other keeps a recording in a script-style buffer reached through service tables:
 * start writes a header with the random generator's state, each frame is appended, and save fills
 * in the count, compresses and writes the file. Playback needs a load, which restores the
 * generator, then a start, then one call per frame. Recording and playback share flags,
 * frameCount, frameIndex and name in g_InputRecorder, so they exclude each other.
 */
#include "Files/IO/IO_Record.h"

#include "Files/Code/Code_Conversion.h"
#include "Files/Code/Code_RValue.h"
#include "Files/Code/Code_Services.h"
#include "Files/IO/IO_BufferServices.h"
#include "Files/IO/IO_Main.h"
#include "Files/Runner/Runner_AsyncEvents.h"
#include "Files/Support/Support_Console.h"
#include "Files/Support/Support_Random.h"
#include "Files/Support/Support_Settings.h"
#include "Platform/FileSystem/LoadSave.h"
#include "Platform/MemoryManager.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

InputRecorder g_InputRecorder;
InputBufferServices g_InputBufferServices;

namespace
{

// ---- Raw frames ---------------------------------------------------------------

struct RawFile
{
    char* path = nullptr; // a copy of the command line's
    bool record = false;
    bool playback = false;
    // Negative means no open file, and both frame functions then return without touching the file
    // or the step state.
    int fd = -1;
};
RawFile s_Raw;

// The frame's fields, each as it lies in the step state, in frame order.
struct RawField
{
    size_t offset;
    size_t size;
};
// This order is the file format, since frames carry no tags or header. keyboardStringLength lies
// between keyboardString and lastKey in the step state but is not part of a frame, which is why
// fields are copied one by one rather than as one block.
constexpr RawField kRawFields[] = {
    {offsetof(IOStepState, lastChar), sizeof(int32_t)},
    {offsetof(IOStepState, keyboardString), sizeof(int32_t) * IO_KEYBOARD_STRING_CAPACITY},
    {offsetof(IOStepState, lastKey), sizeof(int32_t)},
    {offsetof(IOStepState, currentKey), sizeof(int32_t)},
    {offsetof(IOStepState, keyDown), IO_KEY_COUNT},
    {offsetof(IOStepState, keyReleased), IO_KEY_COUNT},
    {offsetof(IOStepState, keyPressed), IO_KEY_COUNT},
    {offsetof(IOStepState, mouseLastButton), sizeof(int32_t) * IO_MOUSE_DEVICES},
    {offsetof(IOStepState, mouseButton), sizeof(int32_t) * IO_MOUSE_DEVICES},
    {offsetof(IOStepState, mouseDown), IO_MOUSE_DEVICES * IO_MOUSE_BUTTONS},
    {offsetof(IOStepState, mouseReleased), IO_MOUSE_DEVICES * IO_MOUSE_BUTTONS},
    {offsetof(IOStepState, mousePressed), IO_MOUSE_DEVICES * IO_MOUSE_BUTTONS},
    {offsetof(IOStepState, wheelUp), IO_MOUSE_DEVICES},
    {offsetof(IOStepState, wheelDown), IO_MOUSE_DEVICES},
    {offsetof(IOStepState, reserved), 8},
    {offsetof(IOStepState, windowX0), sizeof(int32_t)},
    {offsetof(IOStepState, windowY0), sizeof(int32_t)},
};

constexpr size_t RawFrameBytes()
{
    size_t total = 0;
    for (const RawField& f : kRawFields)
        total += f.size;
    return total;
}
// Catches a field added, dropped or resized, but not two fields of equal size swapped. The sum is
// 4 + 4100 + 4 + 4 for the text and key values, 768 for the key flags, 80 + 150 + 20 for the mouse
// and wheel, then 8 reserved and 8 for the position.
static_assert(RawFrameBytes() == IO_RAW_FRAME_BYTES, "a raw frame is 5,146 bytes");

// ---- Recordings -----------------------------------------------------------------

constexpr int32_t kTypeU32 = BUFFER_DATA_U32;
constexpr int32_t kTypeS32 = BUFFER_DATA_S32;
constexpr int32_t kValuesPerMouse = 4 + 3 * IO_MOUSE_BUTTONS + 2;  // 21
constexpr int32_t kValuesPerKeyboard = 2 + 3 * IO_KEY_COUNT + 3; // 773
// Bytes of the header before the name: version, seed, index, 16 state
// words, reserved, frame count, flags.
constexpr int32_t kHeaderBytes = 4 * (3 + 16 + 3);
// Unread bytes at which a replay ends.
constexpr int32_t kPlaybackTail = 16;
constexpr int32_t kBufferFixed = 0;
constexpr int32_t kBufferGrow = 1;

// Values travel through the buffer's scratch RValue as a real. A double holds every 32-bit integer
// exactly, signed or unsigned, so nothing is lost on the way.
void Write(IBuffer* buffer, int32_t type, double value)
{
    RValue* v = g_DataServices.bufferScratch(buffer);
    RValue_SetReal(v, value);
    g_DataServices.bufferWrite(buffer, type, v);
}

void WriteS32(IBuffer* buffer, int32_t value)
{
    Write(buffer, kTypeS32, double(value));
}

void WriteU32(IBuffer* buffer, uint32_t value)
{
    Write(buffer, kTypeU32, double(value));
}

// A failed read counts as 0, so callers reading past the end get zeros rather than an error; the
// load therefore asks bufferPastEnd afterwards.
double Read(IBuffer* buffer, int32_t type)
{
    RValue* v = g_DataServices.bufferScratch(buffer);
    if (g_DataServices.bufferRead(buffer, type, v) != 0)
        return 0.0;
    return ValueToReal(v);
}

int32_t ReadS32(IBuffer* buffer)
{
    return int32_t(Read(buffer, kTypeS32));
}

uint32_t ReadU32(IBuffer* buffer)
{
    return uint32_t(Read(buffer, kTypeU32));
}

// Any value of 1 or more becomes 1, zero and negatives become 0, so the step state's flags hold
// only 0 or 1 whatever the file contains.
uint8_t ReadFlag(IBuffer* buffer)
{
    return ReadS32(buffer) > 0.5 ? 1 : 0;
}

// Moving by 0 from the current position changes nothing and returns where the cursor is. Base 0
// counts from the start and base 2 from the end, as the save uses them.
int32_t Position(IBuffer* buffer)
{
    return g_InputBufferServices.seek(buffer, 1, 0);
}

// Both tables are filled from outside this code; one entry of each stands for the whole table, so
// they have to be installed complete.
bool ServicesReady()
{
    return g_InputBufferServices.create != nullptr && g_DataServices.bufferWrite != nullptr;
}

// Which mouse devices a frame holds: [0, count).
int32_t MiceOf(int32_t flags)
{
    // The all-mice flag wins over the mouse-0 flag, so with both set device 0 is still written
    // once.
    if ((flags & IO_RECORD_ALL_MICE) != 0)
        return IO_MOUSE_DEVICES;
    return (flags & IO_RECORD_MOUSE0) != 0 ? 1 : 0;
}

// Must agree with what WriteFrame writes, as playback uses it to tell whether a whole frame is
// left. Each value takes 4 bytes: mouse 0 alone is 21 * 4 = 84, mouse 0 with the keyboard (21 +
// 773) * 4 = 3176, all mice with the keyboard (210 + 773) * 4 = 3932.
int32_t FrameBytes(int32_t flags)
{
    const int32_t values =
        MiceOf(flags) * kValuesPerMouse + ((flags & IO_RECORD_KEYBOARD) != 0 ? kValuesPerKeyboard : 0);
    return values * 4;
}

// ReadFrame must read in exactly this order, because the values carry no tags. A change here needs
// the same change there, in the kValuesPer constants and in IO_RECORDING_VERSION, or existing
// recordings are misread.
void WriteFrame(IBuffer* b, int32_t flags)
{
    const IOStepState& s = g_IO.step;
    for (int32_t d = 0; d < MiceOf(flags); ++d)
    {
        WriteS32(b, s.windowX[d]);
        WriteS32(b, s.windowY[d]);
        WriteS32(b, s.mouseLastButton[d]);
        WriteS32(b, s.mouseButton[d]);
        for (int32_t button = 0; button < IO_MOUSE_BUTTONS; ++button)
        {
            WriteS32(b, s.mouseDown[d][button] != 0);
            WriteS32(b, s.mouseReleased[d][button] != 0);
            WriteS32(b, s.mousePressed[d][button] != 0);
        }
        WriteS32(b, s.wheelUp[d] != 0);
        WriteS32(b, s.wheelDown[d] != 0);
    }
    if ((flags & IO_RECORD_KEYBOARD) == 0)
        return;
    WriteS32(b, s.lastKey);
    WriteS32(b, s.currentKey);
    for (int32_t key = 0; key < IO_KEY_COUNT; ++key)
    {
        WriteS32(b, s.keyDown[key] != 0);
        WriteS32(b, s.keyReleased[key] != 0);
        WriteS32(b, s.keyPressed[key] != 0);
    }
    WriteS32(b, s.pressedAny != 0);
    WriteS32(b, s.releasedAny != 0);
    WriteS32(b, s.heldAny != 0);
}

void ReadFrame(IBuffer* b, int32_t flags)
{
    IOStepState& s = g_IO.step;
    for (int32_t d = 0; d < MiceOf(flags); ++d)
    {
        s.windowX[d] = ReadS32(b);
        s.windowY[d] = ReadS32(b);
        // The step state keeps device 0's position twice; both copies have to move together.
        if (d == 0)
        {
            s.windowX0 = s.windowX[0];
            s.windowY0 = s.windowY[0];
        }
        s.mouseLastButton[d] = ReadS32(b);
        s.mouseButton[d] = ReadS32(b);
        for (int32_t button = 0; button < IO_MOUSE_BUTTONS; ++button)
        {
            s.mouseDown[d][button] = ReadFlag(b);
            s.mouseReleased[d][button] = ReadFlag(b);
            s.mousePressed[d][button] = ReadFlag(b);
        }
        s.wheelUp[d] = ReadFlag(b);
        s.wheelDown[d] = ReadFlag(b);
    }
    // Without keyboard data the step keeps the keys it already has, so real typing still reaches
    // the game during a mouse-only replay. Mouse devices outside the recorded range are left alone
    // in the same way.
    if ((flags & IO_RECORD_KEYBOARD) == 0)
        return;
    s.lastKey = ReadS32(b);
    s.currentKey = ReadS32(b);
    for (int32_t key = 0; key < IO_KEY_COUNT; ++key)
    {
        s.keyDown[key] = ReadFlag(b);
        s.keyReleased[key] = ReadFlag(b);
        s.keyPressed[key] = ReadFlag(b);
    }
    s.pressedAny = ReadFlag(b);
    s.releasedAny = ReadFlag(b);
    s.heldAny = ReadFlag(b);
}

// Stops the replay and, where maps are available, queues an async event whose map has the single
// key "type". The buffer stays loaded with its cursor at the end.
void EndPlayback()
{
    InputRecorder& r = g_InputRecorder;
    g_pMainLog->Output("Ending playback as we have reached the end of the buffer %d\n", r.playSize);
    r.playing = false;
    if (g_DataServices.mapCreateWith == nullptr)
        return;
    const int32_t map = g_DataServices.mapCreateWith(1, "type", 0.0, "ReplayPlaybackStopped");
    // A negative id means no map was made, so there is nothing to send.
    if (map >= 0)
        Async_QueueEvent(map, 75);
}

// Frees the loaded recording's buffer (one that cannot be played, or one a
// new load replaces).
void DropPlayBuffer()
{
    InputRecorder& r = g_InputRecorder;
    if (r.playBuffer >= 0)
        g_InputBufferServices.free(r.playBuffer);
    r.playBuffer = -1;
    r.playSize = 0;
}

} // namespace

// ---- Raw recording ----------------------------------------------------------

void IO_RawOpen()
{
    // Closes an earlier file and frees its path first, so opening twice leaks neither.
    IO_RawClose();
    const CommandLineSettings& cl = g_Settings.commandLine;
    s_Raw.record = cl.recordInput;
    s_Raw.playback = cl.playbackInput;
    s_Raw.path = MemCopyText(cl.inputRecordFileName);
    if ((!s_Raw.record && !s_Raw.playback) || s_Raw.path == nullptr)
        return;
    // Playback wins when the command line asks for both; clearing record also keeps the file from
    // being truncated by the branch below.
    if (s_Raw.playback)
    {
        s_Raw.record = false;
        s_Raw.fd = ::open(s_Raw.path, O_RDONLY | O_CLOEXEC);
    }
    else
    {
        s_Raw.fd = ::open(s_Raw.path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    }
    if (s_Raw.fd < 0)
        g_pMainLog->Output("Unable to open input %s file %s\n", s_Raw.playback ? "playback" : "recording",
                           s_Raw.path);
}

// Reports the mode, not success: it stays true when the file could not be opened, and the frame
// functions then do nothing.
bool IO_RawPlaying()
{
    return s_Raw.playback;
}

bool IO_RawRecording()
{
    return s_Raw.record;
}

// Gathers the fields into one packed frame first, leaving out the struct's padding and the fields
// not in the table. Integers are stored in the machine's own byte order, and frame n starts at n *
// 5146.
void IO_RawWriteFrame()
{
    if (s_Raw.fd < 0)
        return;
    uint8_t frame[IO_RAW_FRAME_BYTES];
    const uint8_t* step = reinterpret_cast<const uint8_t*>(&g_IO.step);
    size_t at = 0;
    for (const RawField& f : kRawFields)
    {
        memcpy(frame + at, step + f.offset, f.size);
        at += f.size;
    }
    size_t written = 0;
    // write may take fewer bytes than asked: if it takes 3000, the next turn sends the remaining
    // 2146. An interrupted call is repeated.
    while (written < sizeof frame)
    {
        const ssize_t n = ::write(s_Raw.fd, frame + written, sizeof frame - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        written += size_t(n);
    }
}

// The frame is collected completely before the step state is touched, so a short or failed read
// leaves the step as it was instead of half replaced.
void IO_RawReadFrame()
{
    if (s_Raw.fd < 0)
        return;
    uint8_t frame[IO_RAW_FRAME_BYTES];
    size_t got = 0;
    while (got < sizeof frame)
    {
        const ssize_t n = ::read(s_Raw.fd, frame + got, sizeof frame - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return; // the end of the file (or of its last whole frame)
        got += size_t(n);
    }
    uint8_t* step = reinterpret_cast<uint8_t*>(&g_IO.step);
    size_t at = 0;
    for (const RawField& f : kRawFields)
    {
        memcpy(step + f.offset, frame + at, f.size);
        at += f.size;
    }
    // The frame holds device 0's position only as its copy; the room
    // position of the mouse is read from the device table.
    g_IO.step.windowX[0] = g_IO.step.windowX0;
    g_IO.step.windowY[0] = g_IO.step.windowY0;
}

void IO_RawClose()
{
    if (s_Raw.fd >= 0)
        ::close(s_Raw.fd);
    MemFree(s_Raw.path);
    // Assigning a fresh value puts fd back to -1 and path to null, so closing again is harmless.
    s_Raw = RawFile{};
}

// ---- Recordings of the game's own ---------------------------------------------

void IO_RecordStart(int32_t flags)
{
    InputRecorder& r = g_InputRecorder;
    if (r.playing)
    {
        g_pMainLog->Output("Input already playing back, can't record\n");
        return;
    }
    if (r.recording)
    {
        g_pMainLog->Output("Input already recording, can't record\n");
        return;
    }
    // A save that failed leaves its buffer here; refusing a new start keeps that recording from
    // being overwritten before it can be saved.
    if (r.recordBuffer >= 0)
    {
        g_pMainLog->Output("Record buffer already set, can't record\n");
        return;
    }
    if (!ServicesReady())
        return;
    // The buffer has to grow, since the length is unknown in advance; a single frame with the
    // keyboard is already larger than 1024 bytes.
    r.recordBuffer = g_InputBufferServices.create(1024, kBufferGrow, 1);
    IBuffer* b = g_InputBufferServices.get(r.recordBuffer);
    if (b == nullptr)
    {
        r.recordBuffer = -1;
        return;
    }
    r.recording = true;
    r.flags = flags;
    r.frameCount = 0;
    WriteS32(b, IO_RECORDING_VERSION);
    // Seed, index and state words are taken at the start of recording, so that a replay draws the
    // same random numbers from its first frame on.
    WriteU32(b, g_RandomState.seed);
    WriteU32(b, g_RandomState.index);
    for (uint32_t word : g_RandomState.state)
        WriteU32(b, word);
    WriteS32(b, r.reserved);
    // The count is not known yet, so its place is remembered and a 0 stands in until
    // IO_RecordSave. Twenty 4-byte values precede it, which puts it at 80.
    r.countOffset = Position(b);
    WriteS32(b, 0);
    WriteS32(b, r.flags);
    g_DataServices.bufferWriteString(b, r.name);
    r.frameIndex = 0;
}

void IO_RecordFrame()
{
    InputRecorder& r = g_InputRecorder;
    if (!r.recording)
    {
        g_pMainLog->Output("Not recording, can't record frame\n");
        return;
    }
    IBuffer* b = r.recordBuffer >= 0 && ServicesReady() ? g_InputBufferServices.get(r.recordBuffer) : nullptr;
    if (b == nullptr)
    {
        g_pMainLog->Output("Unable to find RecordBuffer, can't record frame\n");
        return;
    }
    // Counted in memory only; the header's count is written by the save.
    ++r.frameCount;
    ++r.frameIndex;
    WriteFrame(b, r.flags);
}

void IO_RecordSave(const char* name)
{
    InputRecorder& r = g_InputRecorder;
    // Recording ends even when the save fails, and further frames are refused from then on.
    r.recording = false;
    IBuffer* b = r.recordBuffer >= 0 && ServicesReady() ? g_InputBufferServices.get(r.recordBuffer) : nullptr;
    if (b == nullptr)
    {
        g_pMainLog->Output("Unable to find RecordBuffer, can't save recording\n");
        return;
    }
    g_InputBufferServices.seek(b, 0, r.countOffset);
    WriteS32(b, r.frameCount);
    // Going to the end both returns the number of bytes to compress and restores the cursor after
    // the count was patched.
    const int32_t end = g_InputBufferServices.seek(b, 2, 0);
    int32_t length = 0;
    uint8_t* compressed = g_InputBufferServices.compress(b, 0, end, &length);
    if (compressed == nullptr || length == 0)
    {
        MemFree(compressed);
        g_pMainLog->Output("Unable to Compress buffer\n");
        return;
    }
    // A file that could not be written (the save layer logs it) keeps the
    // recording, which a save under another name can still write.
    const bool written = LoadSave_WriteFile(name, compressed, size_t(length));
    MemFree(compressed);
    if (!written)
        return;
    g_InputBufferServices.free(r.recordBuffer);
    r.recordBuffer = -1;
}

bool IO_PlaybackLoad(const char* name)
{
    InputRecorder& r = g_InputRecorder;
    // The recording loaded before goes, whether or not this load works:
    // nothing else holds its buffer, and it is not to be replayed instead.
    DropPlayBuffer();
    int64_t size = 0;
    // A bundled file takes precedence over one of the same name in the save area.
    uint8_t* data = LoadSave_ReadBundleFile(name, &size);
    if (data == nullptr)
        data = LoadSave_ReadSaveFile(name, &size);
    if (data == nullptr || !ServicesReady())
    {
        MemFree(data);
        g_pMainLog->Output("Unable to load file unable to playback input %s\n", name);
        return false;
    }
    int32_t playSize = 0;
    // The decompressor takes a 32-bit length, so an empty file or one above INT32_MAX is turned
    // away before the cast.
    uint8_t* inflated = size > 0 && size <= INT32_MAX
                            ? g_InputBufferServices.decompress(data, int32_t(size), &playSize)
                            : nullptr;
    MemFree(data);
    // A file that is no whole zlib stream, or too short to hold a header,
    // is no recording.
    if (inflated == nullptr || playSize < kHeaderBytes)
    {
        MemFree(inflated);
        g_pMainLog->Output("Unable to load file unable to playback input %s\n", name);
        return false;
    }
    r.playBuffer = g_InputBufferServices.createWith(inflated, playSize, kBufferFixed, 1);
    MemFree(inflated);
    IBuffer* b = g_InputBufferServices.get(r.playBuffer);
    if (b == nullptr)
    {
        r.playBuffer = -1;
        return false;
    }
    r.playSize = playSize;

    const int32_t version = ReadS32(b);
    if (version != IO_RECORDING_VERSION)
    {
        g_pMainLog->Output("Version mismatch in input playback %d to %d \n", version, IO_RECORDING_VERSION);
        DropPlayBuffer();
        return false;
    }
    // Read into a local first, so a header that proves bad further down leaves the running
    // generator untouched.
    RandomState random;
    random.seed = ReadU32(b);
    random.index = ReadU32(b);
    for (uint32_t& word : random.state)
        word = ReadU32(b);
    ReadS32(b); // reserved
    const int32_t frameCount = ReadS32(b);
    const int32_t flags = ReadS32(b);
    char* recordedName = g_DataServices.bufferReadString(b);
    // The generator's index selects one of its 16 words.
    if (random.index >= 16 || g_DataServices.bufferPastEnd(b))
    {
        MemFree(recordedName);
        DropPlayBuffer();
        g_pMainLog->Output("Unable to load file unable to playback input %s\n", name);
        return false;
    }
    // The generator is replaced at load, not at IO_PlaybackStart, so random draws between the two
    // shift the sequence the recorded input relies on.
    g_RandomState = random;
    r.frameCount = frameCount;
    r.flags = flags;
    MemFree(r.name);
    // The recorder takes over the string just read, which is why the old name is freed first. A
    // recording started later writes this name into its header.
    r.name = recordedName;
    r.frameIndex = 0;
    g_pMainLog->Output("Found input playback of %d frames \n", r.frameCount);
    return true;
}

// Only sets the flag: it neither checks that a recording is loaded nor rewinds. Replaying one that
// has ended takes another IO_PlaybackLoad, otherwise the next frame ends it again.
void IO_PlaybackStart()
{
    InputRecorder& r = g_InputRecorder;
    if (r.playing)
    {
        g_pMainLog->Output("Input already playing back\n");
        return;
    }
    if (r.recording)
    {
        g_pMainLog->Output("Input already recording, can't playback\n");
        return;
    }
    r.playing = true;
}

// The cursor position decides when the replay ends; the header's frameCount serves only the log.
// With a playSize of 400 and 84-byte frames, position 316 still plays a frame and 317 ends the
// replay.
void IO_PlaybackFrame()
{
    InputRecorder& r = g_InputRecorder;
    if (r.recording)
    {
        g_pMainLog->Output("Recording, can't playback frame\n");
        return;
    }
    IBuffer* b = r.playBuffer >= 0 && ServicesReady() ? g_InputBufferServices.get(r.playBuffer) : nullptr;
    if (b == nullptr)
    {
        g_pMainLog->Output("Unable to find PlayBuffer, can't playback frame\n");
        return;
    }
    const int32_t position = Position(b);
    // A recording cut short ends where its last whole frame ends.
    if (position >= r.playSize - kPlaybackTail || int64_t(position) + FrameBytes(r.flags) > r.playSize)
    {
        EndPlayback();
        return;
    }
    ++r.frameIndex;
    ReadFrame(b, r.flags);
}

void IO_RecordReset()
{
    IO_RawClose();
    MemFree(g_InputRecorder.name);
    g_InputRecorder = InputRecorder{};
}
