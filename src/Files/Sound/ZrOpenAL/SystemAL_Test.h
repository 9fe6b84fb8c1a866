// The test backend of the system OpenAL library: an in-process stand-in for
// the 23 entry points that the devices use. It copies what alBufferData
// gives it, like the real library, and plays (marks processed) or captures
// only when a test says so, so a test can see exactly what reached the
// library and when. Thread-safe: the device threads call it while the test
// looks on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace SystemALTest
{

// Failures a test can ask for.
struct Options
{
    bool libraryMissing = false; // Open gives no handle
    int missingEntryPoint = -1;  // index of an entry point that does not resolve
    bool deviceFails = false;    // alcOpenDevice gives null
    bool contextFails = false;   // alcCreateContext gives null
    bool makeCurrentFails = false;
    bool genFails = false;             // alGenSources leaves an error pending
    bool bufferDataFailsLater = false; // every alBufferData after the first four fails
    std::vector<std::string> captureDevices{"Test Capture"};
};

// Makes the stand-in the backend (with fresh state and these options);
// Uninstall goes back to the Linux backend. Only while no device holds the
// library.
void Install(const Options& options = Options());
void Uninstall();

// ---- Playback ---------------------------------------------------------------

// Buffers queued on the playback source, and how many of them are played.
int QueuedBuffers();
int ProcessedBuffers();
bool SourcePlaying();
// "Plays" up to n queued, unplayed buffers in order: they count as processed
// and their samples are appended to played. Returns how many were played.
int Play(int n, std::vector<int16_t>* played);
// Waits (up to timeoutMs) until at least n buffers are queued and none is
// processed, i.e. the device has refilled what was played.
bool WaitUntilRefilled(int n, int timeoutMs);
// Whether a device, a context or the source currently exist.
bool DeviceOpen();
int BufferDataCalls();
int SourcePlayCalls();

// ---- Capture ------------------------------------------------------------------

// The name the capture device was opened with ("" when none is open).
std::string CaptureDeviceName();
bool Capturing();
// Samples that the capture device will hand out next.
void PushCaptureSamples(const int16_t* samples, int count);
// How many pushed samples the capture device has not handed out yet.
int PendingCaptureSamples();

} // namespace SystemALTest
