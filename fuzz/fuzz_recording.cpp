// Fuzz target for the reader of the game's own input recordings
// (kbz_input_playback): the input is a recording as it is before
// compression (the version word, the random state, the frame count and
// flags, the name, the frames), which the harness compresses into a file of
// the bundle; an input that already is a zlib stream (first byte 0x78) is
// the file itself. The recording is loaded and played to its end (at most
// 256 frames), and the input every frame gave is read as scripts read it.
// Any input must end in a replay or a refused file, never in a crash, a
// read outside the recording or a replay that does not end.
//
//     make fuzz && build-fuzz/fuzz_recording -max_total_time=300 build-fuzz/corpus-recording
#include "Files/IO/IO_Main.h"
#include "Files/IO/IO_Record.h"
#include "Platform/FileSystem/FileSystem_Test.h"
#include "fuzz_input.h"
#include "fuzz_program.h"

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    FuzzInput input;
    TestFileSystemScope files;
    std::string file;
    if (size > 0 && data[0] == 0x78)
        file.assign(reinterpret_cast<const char*>(data), size);
    else
    {
        uLongf length = compressBound(uLong(size));
        file.resize(length);
        if (compress(reinterpret_cast<Bytef*>(file.data()), &length, data, uLong(size)) != Z_OK)
            return 0;
        file.resize(length);
    }
    TestFileSystem_Put("assets/input.rec", file);
    IO_PlaybackLoad("input.rec");
    IO_PlaybackStart();
    for (int frame = 0; frame < 256 && g_InputRecorder.playing; ++frame)
    {
        IO_PlaybackFrame();
        FuzzInput_ReadStep();
    }
    return 0;
}
