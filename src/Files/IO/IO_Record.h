// Recording a run's input and feeding it back, two ways, both hooked into
// the input update:
//  - raw: "-record FILE" writes the whole step state of every step to the
//    file as one frame; "-playback FILE" replaces the step state of every
//    step with the next frame instead of reading the devices (playback wins
//    when both are given);
//  - recordings of the game's own (kbz_record_input_playback,
//    kbz_save_input_playback, kbz_input_playback): chosen parts of the input
//    into a buffer with the random generator's state, saved zlib-compressed
//    in the save area, and replayed frame by frame; the game hears through
//    an asynchronous system event when a replay has run out.
// Byte order is the machine's (little-endian). Main thread only.
#pragma once

#include <cstdint>

// One raw frame: the step state's input fields in their order.
constexpr int32_t IO_RAW_FRAME_BYTES = 5146;
// The version word of a recording.
constexpr int32_t IO_RECORDING_VERSION = 20817;
// What a recording's frames hold.
constexpr int32_t IO_RECORD_MOUSE0 = 1;
constexpr int32_t IO_RECORD_ALL_MICE = 2;
constexpr int32_t IO_RECORD_KEYBOARD = 4;

// ---- Raw recording ----------------------------------------------------------

// Opens the command line's raw file (IO_Init): for reading with -playback
// (which clears the record flag), else created for writing with -record.
void IO_RawOpen();
// Whether a raw playback replaces the devices.
bool IO_RawPlaying();
bool IO_RawRecording();
// The step state as one frame at the end of the file.
void IO_RawWriteFrame();
// The next whole frame into the step state; nothing at the end of the file
// (a partial frame there is not taken).
void IO_RawReadFrame();
void IO_RawClose();

// ---- Recordings of the game's own ---------------------------------------------

struct InputRecorder
{
    char* name = nullptr; // the header's name of a loaded recording
    int32_t reserved = 0;
    int32_t recordBuffer = -1;
    int32_t playBuffer = -1;
    int32_t frameCount = 0;
    int32_t countOffset = 0;
    int32_t playSize = 0;
    int32_t flags = 0;
    int32_t frameIndex = 0;
    bool playing = false;
    bool recording = false;
};
extern InputRecorder g_InputRecorder;

// Starts recording the parts the flags name into a new grow buffer.
void IO_RecordStart(int32_t flags);
// This step's input appended (each step while recording).
void IO_RecordFrame();
// Ends recording and writes the compressed recording into the save area;
// one that could not be compressed or written stays for another save.
void IO_RecordSave(const char* name);
// Loads a recording (bundle first, then the save area) and restores the
// random generator's state from it; false when nothing was loaded.
bool IO_PlaybackLoad(const char* name);
// Starts replaying what was loaded (whether or not the load worked).
void IO_PlaybackStart();
// The next recorded frame over this step's input (each step while
// playing).
void IO_PlaybackFrame();

// Closes the raw file and forgets every recording (the buffers stay in the
// buffer table, which has its own reset).
void IO_RecordReset();
