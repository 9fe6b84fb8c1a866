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
inline uint8_t* const VM_BREAKPOINT_EMPTY = reinterpret_cast<uint8_t*>(uintptr_t(0xFFFFFFFFu));

extern VMBreakpoint VM_BreakpointTable[VM_BREAKPOINT_COUNT];

// Empties the table.
void VM_InitBreakpoints();
// Writes the break word at every breakpoint's address, unless breakpoints
// are suspended.
void VM_InsertBreakpoints();
// Puts every breakpoint's saved word back.
void VM_RemoveBreakpoints();

// What the debugger provides; the hooks are null while no debugger exists.
struct VMDebuggerServices
{
    bool serverRunning;        // conditions are evaluated only then
    bool breakpointsSuspended; // break words are then not written back
    // Runs a condition fragment and gives its value; sets the error-raised
    // flag when the evaluation failed.
    double (*runCodeFragment)(VMBuffer* fragment);
    // Serves the debugger until it resumes the game.
    int (*pausedLoop)();
    // Tells the profiler that the game paused.
    void (*setProfilerPaused)(bool paused);
};
extern VMDebuggerServices VM_DebuggerServices;
