// The remote debugger: the debug server (a zrServer that accepts one
// connection), the announcement to the tool's address, the per-frame poll,
// the "Debugger Thread" that serves the connection while a blocking dialog
// is up, the packet protocol and its commands, breakpoints, stepping, code
// fragments and the paused loop, and the serialised VM state its replies
// carry.
//
// Where it listens: on the loopback interface, unless options.ini names a
// tool address (debugIP) that is not on this machine; then on every
// interface, taking a connection only from that address.
#pragma once

#include <cstdint>
#include <string>

struct zrSocket;
class IBuffer;
class DebugWriter;
class DebugReader;
class VMBuffer;
class CInstance;
class ZrObjectBase;
struct RValue;
struct VMExec;

// --- Server, connection and thread ---

struct DebuggerState
{
    bool waitingForFirstRun = false;
    bool quitRequested = false;
    int64_t pollTime = 0;
    int32_t pingSocket = -1;
    bool pingOn = false;
    int64_t lastPing = 0;
    bool version2 = false;
    // Frame-rate samples: up to 128 in the version-2 protocol, else a sum
    // and a count.
    float samples[128] = {};
    int32_t sampleCount = 0;
    float sampleSum = 0.0f;
    int32_t sampleSumCount = 0;
    // The port the server listens on (the first one tried is the header's,
    // 6502 by default; a failed attempt moves up).
    int32_t port = 6502;
    // The only peer taken when the tool's address is off this machine
    // (empty: loopback only).
    std::string allowedPeer;
    zrSocket* connection = nullptr;
    // The text of the error the game stopped on, sent once by the paused
    // state reply.
    std::string pendingError;
};
extern DebuggerState g_Debugger;
// Set once a breakpoint command has arrived (the wait at start ends then).
extern bool g_DebugBreakpointsReceived;

// Start-up: makes and opens the server for a game built with the debugger
// on (the header's debugger flags 0) that is a version-2 game or whose
// options.ini asks for the debugger; such a game then waits at start until
// the debugger lets it run. Logs "Start debug server2\n" first and
// "[DbgServer]Failed\n" when no port could be had.
void Debug_StartServer();
bool DebugServer_Create();
void DebugServer_Destroy();
bool Debug_ServerExists();
void Debug_Poll();
// Processes the server once (accept, receive, commands).
void Debug_ProcessServer();
int Debug_PausedLoop();
void Debug_StartThread();
void Debug_StopThread();
void Debug_SetConnected(bool connected);
bool Debug_IsConnected();
void Debug_SetPaused(bool paused);
void DebuggerCreateIPSocket();
void DebuggerDestroyIPSocket();
void PingIP();
// Sends the reply buffer's bytes [0, length) on the connection.
void Debug_Send(zrSocket* connection, IBuffer* reply, int32_t length);
// The debugger's state before main.
void Debugger_ResetState();
// Installs the hooks of the VM, the network layer and the earlier layers.
void Debugger_InstallServices();

// --- Protocol ---

void ProcessDebugPacket(zrSocket* connection, IBuffer* reply, const uint8_t* packet, int32_t length);
void Debug_ReadCommand(int32_t command, DebugWriter& out, DebugReader& in);
// The memory figures of the status and paused-state replies.
void Debug_WriteMemory(DebugWriter& out);

// --- Breakpoints, stepping, fragments ---

void Debug_ClearBreakpoints();
// Empties the table without touching any code (the code may be gone), and
// forgets the time the conditions took.
void Debug_ForgetBreakpoints();
// Sets a breakpoint at an instruction word of loaded code (one set there
// already takes the new condition); false (nothing set) when the address is not the start of an instruction of a code block
// of the game, or the table is full.
bool VM_SetBreakpoint(uint64_t address, uint32_t conditionLength, const uint8_t* condition);
void VM_RemoveBreakpoint(uint64_t address);
int32_t Debug_BreakpointCount();
void Debug_ResumeBreakpoints();
void Debug_SetBreakpoints(DebugReader& in);
// A step stops where it reaches its place (a new line; for a step over or
// out, the depth it asks for as well), in nested runs too (a with-block's
// body, an event or a function a builtin runs), whatever a breakpoint's
// condition there says; whatever stops the game ends the step in progress.
void Debug_SetStep(int32_t kind);
// Links and runs a code fragment (read from the request) in the watch
// context; the value goes into result. False when it raised an error.
bool Debug_RunCodeFragment(DebugReader& in, RValue* result);
// The budget that the fragments of one request share (the watches of a
// command or of a batch, or one breakpoint condition): options.ini's
// DebuggerFragmentMaxTime from the scope's start and DebuggerFragmentMaxMemory
// above the memory manager's total at its start. A scope inside another
// keeps the outer one's budget; a fragment run outside any has one of its
// own.
class DebugRequestBudget
{
public:
    DebugRequestBudget();
    ~DebugRequestBudget();
    DebugRequestBudget(const DebugRequestBudget&) = delete;
    DebugRequestBudget& operator=(const DebugRequestBudget&) = delete;

private:
    bool m_opened;
};
// Installs the VM's condition runner.
void Debug_InstallConditionRunner();
// Keeps the VM's choice of loop in step with the debugger's needs.
void Debug_UpdateLoopChoice();

// --- VM state ---

void Debug_WriteValue(DebugWriter& out, const RValue* value);
void Debug_WriteMembers(DebugWriter& out, ZrObjectBase* object, bool on);
void Debug_WriteVariables(DebugWriter& out, ZrObjectBase* instance, bool on);
void Debug_WriteGlobals(DebugWriter& out, bool on);
void Debug_WriteLocals(DebugWriter& out, ZrObjectBase* locals, bool on);
void Debug_WriteInstance(DebugWriter& out, CInstance* instance);
void Debug_WriteDsSizes(DebugWriter& out);
void Debug_WriteInstanceList(DebugWriter& out, bool on);
void Debug_WriteStoppedVM(DebugWriter& out, int32_t flags);
void Debug_WriteCallStack(DebugWriter& out, VMExec* context, bool on);
void Debug_WriteTextures(DebugWriter& out, bool on);
void Debug_WriteGraphicsState(DebugWriter& out, bool on);
void Debug_WriteLastError(DebugWriter& out);
// The object named by a reference an earlier reply gave, when it is still
// a live object of the runner's object table; else null.
ZrObjectBase* Debug_LiveObject(uint64_t reference);
// Command 13: the container's dump after the request's echo.
void Debug_WriteContainer(DebugWriter& out, uint32_t kind, uint32_t index, int32_t start);
// Command 17: replaces an element; false when it could not.
bool Debug_SetContainerElement(uint32_t kind, uint32_t index, uint32_t position, uint32_t row,
                               const RValue* value);

// --- Game data ---

void Debug_GameData(zrSocket* connection, IBuffer* reply);
void Debug_SendZrDebug(zrSocket* connection, IBuffer* reply);
