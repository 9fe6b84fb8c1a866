// What a code block's VM stack holds before each of its instructions, found
// by following the code along every path from its start with the entries
// each instruction takes and leaves; and the release of the entries that
// code leaves on its stack when it ends or is stopped early.
//
// The stack holds entries of 4, 8 and 16 bytes and the records of open
// with-blocks, and only the instructions know which is which: nothing on
// the stack says so. Code that leaves entries behind (an exit inside a
// switch, a watch stopped by its budget, an error caught in the middle of
// an expression) would lose the references they hold (strings) if its stack
// were just dropped; the map tells where each entry lies and what it is, so
// that those references go back.
//
// The debugger's fragments are followed strictly before they run (what the
// check refuses, see Code_VMFragment.h). The game's own code is followed
// only when one of its blocks ends with entries left, and once per block:
// an instruction whose entries the map cannot tell (an operator of typed
// strings, a target read from the stack that decides how many entries it
// takes, paths that meet with different stacks) leaves every instruction
// reached from it unknown, and an entry nobody can tell is left as it is.
#pragma once

#include <cstdint>

class CCode;
class VMBuffer;
struct VMExec;
struct VMFrame;
struct VMDecodedHeader;

// What the map knows of an entry.
enum class VMEntryKind : uint8_t
{
    Word,   // 4 bytes: f, i, b
    Double, // 8 bytes: d, l
    String, // 8 bytes: a string record (s), which holds a reference
    Value,  // 16 bytes: a whole value (v)
    With    // the record of an open with-block (24 to 40 bytes, by its state)
};

// Follows a debugger fragment strictly: every instruction must find the
// entries it takes, of the kinds it reads, paths that meet must bring the
// same stack, with-blocks must close, and the code must end with its one
// result or nothing. False with the offset of the instruction at fault and
// why.
bool VM_FollowFragment(const VMBuffer* buffer, int32_t* offset, const char** why);

// Gives back the stack maps of a decoding (when it goes).
void VM_FreeStackMaps(VMDecodedHeader* header);

// The running block of the context ends at the instruction at `pc` (ret,
// exit, or the end of its code) with `rest` the stack position after what
// it returns: the entries between `rest` and the block's stack start are
// left over; their references go. `kept` entries on top of the stack
// before that instruction are what it returns, not left over.
void VM_DropLeftovers(VMExec* context, const uint8_t* rest, int32_t pc, int32_t kept);

// How the innermost call of a context that is dropped stands.
enum class VMDropAt
{
    // Its instruction at the context's pc is next: sp is exact (a budget's
    // cut between instructions).
    Next,
    // Its instruction at the context's current pc stopped part-way (an
    // error): only the entries below what that instruction takes are known
    // to be whole.
    Stopped
};
// The context is left for good while its calls still stand (a budget cut
// its run): every entry of every call goes, the innermost call's from sp,
// and the context is marked (VM_STACK_DROPPED), so that nothing goes twice.
void VM_DropRunStack(VMExec* context, const uint8_t* sp, VMDropAt at);

// Where the stack position is not known (an exception leaves the context,
// or a handler further out takes it), the innermost call stands in one of
// two ways. With `calleeTop`, an exception has left its callee and the
// return gave back the call's arguments: the call stands after its call
// instruction, its entries from calleeTop up. Without it, its instruction
// at the current pc stopped part-way: the entries below those that
// instruction takes are whole (the ones it takes it may have given back
// itself, and are left as they are).
//
// The context is left for good (an exception, or a handler in an outer
// context): every entry of every call goes, and the context is marked.
// Nothing when it was dropped already.
void VM_DropLeftRun(VMExec* context, const uint8_t* calleeTop);
// Before an exception leaves the context's innermost call (the return
// follows), that call's entries go.
void VM_DropInnermostCall(VMExec* context, const uint8_t* calleeTop);
// A resume at a try record of the context's innermost call: the entries of
// that call below the resume position `keepFrom` (pushed after the try
// began) go.
void VM_DropBelowResume(VMExec* context, const uint8_t* keepFrom, const uint8_t* calleeTop);

// What a call of a context still holds as an exception passes it: its
// entries from its stack start (`bottom`) up to `top` (null: not known)
// and, where the code's map tells them, their kinds from the bottom. The
// records of its tries lie in it; a try whose position lies outside it, or
// inside an entry, or (by the map) over entries of other kinds than the
// try began with, was left without being unhooked.
struct VMCallStand
{
    const CCode* code;     // the call's code
    int32_t pc;            // where in it the call stands (-1: not known)
    const uint8_t* low;    // the stack block's start
    const uint8_t* bottom; // the call's stack start
    const uint8_t* top;
    const VMEntryKind* kinds; // count of them; null when not known
    int32_t count;
};
// The context's innermost call: stopped in the instruction at its current
// pc (an error of its own, or of the builtin it runs), or waiting for the
// resume at a handler that an exception found there.
void VM_StandOfInnermost(const VMExec* context, VMCallStand* stand);
// The call that made `callee`'s call: it stands at its call instruction,
// whose arguments the call took.
void VM_StandOfCaller(const VMExec* context, const VMFrame* callee, VMCallStand* stand);
// Whether a resume at `at` (a try's position) in that call, at the code's
// instruction `target` (-1: none), finds what the try began with: `at` lies
// within what the call holds and on an entry's edge, and where the maps
// tell both, the entries under it are those the handler's code expects
// under the value it is handed.
bool VM_StandKeeps(const VMCallStand& stand, const uint8_t* at, int32_t target);

// The code offset of the @@finish_finally@@ call that ends the code's
// finally block at `finallyTarget`: the first such call after it in the
// code, past those that end the finally blocks beginning inside it (the
// finally targets of the tries hooked inside it, read from the constants
// the code passes to their @@try_hook@@ calls, whether any path reaches
// them or not). -1 when not known.
int32_t VM_FinallyBlockEnd(const CCode* code, int32_t finallyTarget);

// The call of a builtin that an exception left, for the run loop that
// catches it: the arguments were never released by the call (which ends at
// once); the exception's serial tells that it is this exception's.
struct VMFailedCall
{
    VMExec* context;
    uint8_t* arguments;
    int32_t count;
    uint64_t serial;
};
extern VMFailedCall VM_FailedCall;
// Releases the arguments of the failed call when it belongs to this context
// and this exception, and forgets it.
void VM_ReleaseFailedCall(VMExec* context, uint64_t serial);
