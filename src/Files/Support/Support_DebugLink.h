// What every layer tells the remote debugger, and what it asks of it: the
// queue of messages (dialogs, restarts, room switches, surfaces, saves ...)
// and the console output block that travel with the next status reply, the
// debugger's connected and paused state as the rest of the runner reads
// it, and the few calls into the debugger that earlier layers make (the
// debugger installs them).
//
// The queue and the block are filled on the main thread and emptied by the
// status reply, which runs on the main thread or on the debugger thread
// while the main thread sits in a blocking dialog; one lock guards both.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Message kinds: 1 events (a dialog opening, show_debug_message), 2 changes
// of the game's state (a restart, a room switch, a save), 4 graphics.
constexpr int32_t DEBUG_MESSAGE_EVENT = 1;
constexpr int32_t DEBUG_MESSAGE_STATE = 2;
constexpr int32_t DEBUG_MESSAGE_GRAPHICS = 4;

constexpr int32_t kDebugMessageMax = 4096;
constexpr int32_t kDebugMessageTextMax = 511;
// The console output block's size; a line that would take it past
// kDebugOutputLimit bytes is not added.
constexpr int32_t kDebugOutputBlock = 32768;
constexpr int32_t kDebugOutputLimit = 32766;

struct DebugMessage
{
    int32_t kind;
    std::string text;
};

// The debugger's calls that earlier layers make; null while no debug
// server exists.
struct DebugLinkServices
{
    // The per-frame work: serves the debugger once (the wait for the first
    // run polls it too).
    void (*poll)();
    // Every frame: breakpoints suspended by a restart go back in.
    void (*resumeBreakpoints)();
    // Around a blocking dialog: the "Debugger Thread" serves the connection
    // while the main loop cannot.
    void (*startThread)();
    void (*stopThread)();
    // The first run is still awaited (the game start pauses then).
    bool (*waitingForFirstRun)();
    // A breakpoint command has arrived.
    bool (*breakpointsReceived)();
    // Serves the debugger while the VM is stopped on a runtime error; the
    // text becomes the error the paused-state reply sends.
    void (*pauseOnError)(const char* text);
    // Whether the debugger's request being served now (its watches, or a
    // breakpoint condition) has spent its time; false while none is.
    bool (*requestOverTime)();
};
extern DebugLinkServices g_DebugLink;

// Long work inside one builtin call (filling, copying, hashing or
// compressing hundreds of megabytes, a search whose cost grows with both of
// its texts) counts what it does, in bytes or comparisons, and every
// mebibyte of it asks whether the debugger's request that runs it has spent
// its time. Once it has, the work stops early and the interpreter ends the
// request right after the call with its time-out error, so what the call
// left half done is never used. Outside a request nothing is ever stopped.
class DebugWorkCheck
{
public:
    // Counts units more of work; true once the work is to stop.
    bool Stop(int64_t units)
    {
        m_units += units;
        if (m_units >= kUnitsPerCheck)
            Check();
        return m_stopped;
    }

private:
    static constexpr int64_t kUnitsPerCheck = int64_t(1) << 20;
    void Check();

    int64_t m_units = 0;
    bool m_stopped = false;
};

// Set while a debug server exists.
extern bool g_DebugServerRunning;
// Set while a debugger is logged in.
extern bool g_DebuggerConnected;
// Set while a request of the debugger is being served (its watches run
// then): the connection is held until the reply is sent, so a blocking
// dialog opened meanwhile could never be answered from the debugger.
extern bool g_DebuggerServingRequest;
// Set from the debugger's restart command until the restarted game's
// first frame: game_end does nothing meanwhile.
extern bool g_DebuggerRestarting;
// The game data file's header asks for the version-2 protocol (set with the
// server).
extern bool g_DebugProtocolVersion2;

// Whether subsystems queue messages: a debug server runs with the version-2
// protocol and the header's debugger-disabled byte is 0.
bool Debug_MessagesWanted();
// Queues a message (cut to 511 characters); the 4097th waiting message is
// dropped and sets the overflow flag.
void Debug_AddMessage(int32_t kind, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Takes every waiting message out of the queue and clears the overflow
// flag.
std::vector<DebugMessage> Debug_TakeMessages();
bool Debug_MessagesOverflowed();
int32_t Debug_MessageCount();

// Adds a log line to the console output block (made on first use).
void Debug_AppendOutput(const char* text);
// The block's text, emptied; null when the block was never made.
bool Debug_TakeOutput(std::string* text);
// The block's size in bytes when it exists (for the memory figures).
int32_t Debug_OutputBlockBytes();

// Empties the queue and forgets the block; the services go.
void DebugLink_ResetState();
