// Fuzz target for the reader of raw input recordings (the command line's
// -playback FILE): the input is the file, whole step-state frames back to
// back. Every frame is read into the step state in place of the devices and
// then read as scripts and the event stages read it. Any input must end in
// replayed frames (a torn frame at the end not taken), never in a crash or
// a read outside the step state.
//
//     make fuzz && build-fuzz/fuzz_rawinput -max_total_time=300 build-fuzz/corpus-rawinput
#include "Files/IO/IO_Record.h"
#include "Files/Support/Support_Settings.h"
#include "Platform/MemoryManager.h"
#include "fuzz_input.h"
#include "fuzz_program.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 64 * size_t(IO_RAW_FRAME_BYTES))
        return 0;
    FuzzInput input;
    // The reader opens its file by path: the input goes into a file in
    // memory, named through this process's descriptors.
    const int fd = memfd_create("rawinput", MFD_CLOEXEC);
    if (fd < 0)
        return 0;
    size_t written = 0;
    while (written < size)
    {
        const ssize_t n = write(fd, data + written, size - written);
        if (n <= 0)
            break;
        written += size_t(n);
    }
    CommandLineSettings& cl = g_Settings.commandLine;
    cl.playbackInput = true;
    cl.inputRecordFileName = MemCopyText(("/proc/self/fd/" + std::to_string(fd)).c_str());
    IO_RawOpen();
    for (size_t frame = 0; frame <= size / IO_RAW_FRAME_BYTES; ++frame)
    {
        IO_RawReadFrame();
        FuzzInput_ReadStep();
    }
    IO_RawClose();
    cl.playbackInput = false;
    MemFree(cl.inputRecordFileName);
    cl.inputRecordFileName = nullptr;
    close(fd);
    return 0;
}
