// The handler table, the branches and the int-to-value conversion the
// decoder specialises.
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Instruction.h"
#include "Files/Code/Code_JSError.h"
#include "Files/Code/Code_VM.h"
#include "Files/Code/Code_VMStack.h"

#include <cstdarg>
#include <cstdio>

bool VM_BadRefsIgnore = false;

namespace
{

void RaiseText(const char* format, va_list args)
{
    char text[1024];
    vsnprintf(text, sizeof text, format, args);
    RuntimeErrorText(text);
}

} // namespace

void VM_ThrowReferenceError(const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    JS_ThrowReferenceError(text);
}

void VM_ReportTypeError(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    RaiseText(format, args);
    va_end(args);
}

VMHandler VM_Handlers[32] = {
    Push,          // 0 push, pushv
    DoPushLocal,   // 1 push.l
    DoPushGlobal,  // 2 push.g
    DoPushBuiltin, // 3 push.b
    DoPushI,       // 4 push.i
    Pop,           // 5 pop, popv
    DoDup,         // 6 dup
    DoConv,        // 7 conv
    DoMul,         // 8 mul
    DoDiv,         // 9 div
    DoRem,         // 10 rem
    DoMod,         // 11 mod
    DoAdd,         // 12 add
    DoSub,         // 13 sub
    DoAnd,         // 14 and
    DoOr,          // 15 or
    DoXor,         // 16 xor
    DoNeg,         // 17 neg
    DoNot,         // 18 not
    DoShl,         // 19 shl
    DoShr,         // 20 shr
    DoSet,         // 21 set
    DoBranch,      // 22 b
    DoBranchTrue,  // 23 bt
    DoBranchFalse, // 24 bf
    DoCall,        // 25 call, callv
    DoPushEnv,     // 26 pushenv
    DoPopEnv,      // 27 popenv
    DoRet,         // 28 ret
    DoExit,        // 29 exit
    DoPopNull,     // 30 popz
    DoPopNull,     // 31 break (and popz of old bytecode)
};

namespace
{

inline int32_t BranchTarget(const VMExec* context, uint32_t word)
{
    return context->currentPc + 4 * VM_BranchOffset(word);
}

} // namespace

uint8_t* DoBranch(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context)
{
    (void)operand;
    VM_JumpTo(context, BranchTarget(context, word));
    return sp;
}

uint8_t* DoBranchTrue(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context)
{
    (void)operand;
    if (VMStack_I32(sp) != 0)
        VM_JumpTo(context, BranchTarget(context, word));
    return sp + 4;
}

uint8_t* DoBranchFalse(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context)
{
    (void)operand;
    if (VMStack_I32(sp) == 0)
        VM_JumpTo(context, BranchTarget(context, word));
    return sp + 4;
}

uint8_t* DoConvIntToVar(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context)
{
    (void)word;
    (void)operand;
    (void)context;
    const int32_t value = VMStack_I32(sp);
    sp -= 12;
    VMStack_StoreReal(sp, double(value));
    return sp;
}

// conv.s.v, the step after every pushed string constant: the entry's
// record moves into a string value in place, as the typed conversion moves
// it, with the entry's reference if it holds one (a constant record is held
// without one).
uint8_t* DoConvStringToVar(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context)
{
    (void)word;
    (void)operand;
    (void)context;
    RValue value;
    value.str = static_cast<RefString*>(VMStack_Ptr(sp));
    value.flags = 0;
    value.kind = KIND_STRING;
    sp -= 8;
    VMStack_Store(sp, &value);
    return sp;
}
