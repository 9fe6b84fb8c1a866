// Debugger breakpoints in the bytecode: the table the debugger fills, the
// routines that write break words into the code and take them out again,
// and what the break handler needs of the debugger.
#pragma once

#include <cstdint>

class VMBuffer;

struct VMBreakpoint
{
    uint32_t savedWord; // the instruction the break word replaces
    uint8_t* address;   // of that word in the bytecode; VM_BREAKPOINT_EMPTY for none
    uint32_t conditionSize;
    uint8_t* condition; // bytecode of the condition, null for an unconditional breakpoint
};

constexpr int VM_BREAKPOINT_COUNT = 256;
// Entries 0 to 254 are used.
constexpr int VM_BREAKPOINT_USED = VM_BREAKPOINT_COUNT - 1;
inline uint8_t* const VM_BREAKPOINT_EMPTY = reinterpret_cast<uint8_t*>(uintptr_t(0xFFFFFFFFu));

// The table and the code words it replaces have one owner, these routines:
// only they write a break word or give a saved word back, and every change
// of the table keeps the code as the break words' state says. So the code
// holds the game's own word wherever no breakpoint is set, whatever the
// order of sets, clears, conditions, watches, dialogs and time-outs; at a
// breakpoint it holds the break word while the game code runs and the
// game's word while the debugger is served (VMBreakWordsOut) or
// breakpoints are suspended.

// Empties the table without touching the code (the code may be gone) and
// ends a suspension.
void VM_InitBreakpoints();
// Sets a breakpoint at address (the start of an instruction word of loaded
// code, which the caller made sure of), with a copy of the condition's
// bytes (none when conditionSize is 0). A breakpoint already there keeps
// its entry and takes the new condition. False when the table is full.
bool VM_AddBreakpoint(uint8_t* address, uint32_t conditionSize, const uint8_t* condition);
// Clears the breakpoint at address, if any: the game's word is back in the
// code.
void VM_DeleteBreakpoint(const uint8_t* address);
// Clears every breakpoint, the game's words back in the code.
void VM_DeleteAllBreakpoints();
int32_t VM_BreakpointCount();
// Restart: while suspended no break word is in the code.
void VM_SuspendBreakpoints(bool suspended);
bool VM_BreakpointsSuspended();

// The pair VMBreakWordsOut makes: takes the break words out of the code
// (the game's words back), and puts them back once every pair open has
// ended, unless suspended. Pairs nest (and may be opened on the debugger
// thread while the main thread waits in a dialog); only the outermost
// writes.
void VM_RemoveBreakpoints();
void VM_InsertBreakpoints();

// The game's own words are in the code while one lives: the debugger is
// served, a condition runs or the instruction a break word stands for runs.
// The break words go back when the last one ends, also when an exception
// leaves its scope.
class VMBreakWordsOut
{
public:
    VMBreakWordsOut() { VM_RemoveBreakpoints(); }
    ~VMBreakWordsOut() { VM_InsertBreakpoints(); }
    VMBreakWordsOut(const VMBreakWordsOut&) = delete;
    VMBreakWordsOut& operator=(const VMBreakWordsOut&) = delete;
};

// What the debugger provides; the hooks are null while no debugger exists.
struct VMDebuggerServices
{
    bool serverRunning; // conditions are evaluated only then
    // Runs a condition fragment and gives its value; sets the error-raised
    // flag when the evaluation failed.
    double (*runCodeFragment)(VMBuffer* fragment);
    // Serves the debugger until it resumes the game.
    int (*pausedLoop)();
    // Tells the profiler that the game paused.
    void (*setProfilerPaused)(bool paused);
};
extern VMDebuggerServices VM_DebuggerServices;
