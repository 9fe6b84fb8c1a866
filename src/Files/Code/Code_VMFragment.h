// Code that comes from outside the game file: the debugger's watches and
// breakpoint conditions, compiled elsewhere and sent as bytes. Before such
// a fragment runs, its code is checked as the game file's code is checked
// (DecodeCodeBuffer: operands, instructions cut off, branch targets) and
// then followed along every path with the stack it builds, entry by entry
// (VM_FollowFragment, Code_VMStackMap), the code of a try's catch and
// finally too: every instruction must find the entries it takes, of the
// kinds it reads, paths that meet must bring the same stack, with-blocks
// must close, every end leaves the one result or nothing, and a fragment
// holds no break word and none of the instructions that write through
// element pointers or set up statics. While it runs it has an instruction
// budget (VM_Debug.fragmentRun) and a deadline (VM_FragmentDeadline), and
// an error ends it at once, giving back what its calls held on the stack.
#pragma once

#include <cstdint>
#include <string>

class VMBuffer;
struct VMExec;

// True when the fragment's code may run. Otherwise *error holds why, never
// empty: "Malformed code in <name>: instruction at %08x <reason>" (the form
// the interpreter gives for malformed code of the game file).
bool VM_CheckFragment(VMBuffer* buffer, const char* name, std::string* error);

// When the fragments that run now must have ended: a reading of
// Timing_Ticks, and the milliseconds it was given (for the error text).
// The debugger sets it for each of its requests.
struct VMFragmentDeadline
{
    int64_t ticks;
    int64_t milliseconds;
};
extern VMFragmentDeadline VM_FragmentDeadline;

// Whether the deadline has passed; the error text of a fragment stopped
// by it.
bool VM_FragmentOverTime();
std::string VM_FragmentOverTimeText();
// The microseconds left before the deadline, 0 once it passed; INT64_MAX
// while no request of the debugger runs. A builtin that waits (a sleep, a
// connect) waits no longer than this, whatever time the game gave it: the
// debugger's request must be answered within its time.
int64_t VM_FragmentTimeLeft();

// The debug loop's step after each instruction while a fragment runs: the
// budget goes down by one; when it is spent, the deadline has passed or an
// error was raised, the context ends at once (what its calls hold on the
// stack given back) and the stack pointer returned leaves no result.
uint8_t* VM_FragmentStep(VMExec* context, uint8_t* sp);

// While a fragment runs, the game code it stopped is set aside: no context
// of the game is current (an exception the fragment throws finds no handler
// of the game's), yet the stopped contexts are live, and the collector
// keeps what they hold (their stacks, frames, self, other and locals).
class VMSetAside
{
public:
    VMSetAside();
    ~VMSetAside();
    VMSetAside(const VMSetAside&) = delete;
    VMSetAside& operator=(const VMSetAside&) = delete;

private:
    VMExec* m_context;
};

// The chains set aside now (a fragment may run while another waits in a
// dialog), for the collector's walk: their number, and the innermost
// context of each (null for one set aside between frames).
int32_t VM_SetAsideCount();
VMExec* VM_SetAsideContext(int32_t index);
