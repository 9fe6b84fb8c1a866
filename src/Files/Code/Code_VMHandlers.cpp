// The handler table, the branches, the int-to-value conversion the decoder
// specialises, and the handlers of instructions that this build does not
// run yet.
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

uint8_t* VM_UnsupportedInstruction(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context)
{
    (void)operand;
    const uint8_t opcode = VM_Opcode(word);
    FatalError(context, "%s :: instruction not supported (opcode 0x%02x, word %08x)",
               VM_OpcodeName(opcode, word), opcode, word);
    return sp;
}

// Arithmetic, bitwise and unary operators, the generic conversion, set,
// and the with-block instructions are not part of this build yet.
VMHandler VM_Handlers[32] = {
    Push,                      // 0 push, pushv
    DoPushLocal,               // 1 push.l
    DoPushGlobal,              // 2 push.g
    DoPushBuiltin,             // 3 push.b
    DoPushI,                   // 4 push.i
    Pop,                       // 5 pop, popv
    DoDup,                     // 6 dup
    VM_UnsupportedInstruction, // 7 conv
    VM_UnsupportedInstruction, // 8 mul
    VM_UnsupportedInstruction, // 9 div
    VM_UnsupportedInstruction, // 10 rem
    VM_UnsupportedInstruction, // 11 mod
    VM_UnsupportedInstruction, // 12 add
    VM_UnsupportedInstruction, // 13 sub
    VM_UnsupportedInstruction, // 14 and
    VM_UnsupportedInstruction, // 15 or
    VM_UnsupportedInstruction, // 16 xor
    VM_UnsupportedInstruction, // 17 neg
    VM_UnsupportedInstruction, // 18 not
    VM_UnsupportedInstruction, // 19 shl
    VM_UnsupportedInstruction, // 20 shr
    VM_UnsupportedInstruction, // 21 set
    DoBranch,                  // 22 b
    DoBranchTrue,              // 23 bt
    DoBranchFalse,             // 24 bf
    DoCall,                    // 25 call, callv
    VM_UnsupportedInstruction, // 26 pushenv
    VM_UnsupportedInstruction, // 27 popenv
    DoRet,                     // 28 ret
    DoExit,                    // 29 exit
    DoPopNull,                 // 30 popz
    DoPopNull,                 // 31 break (and popz of old bytecode)
};

uint8_t* DoBreak(uint32_t word, uint8_t* sp, VMExec* context, bool fromVM)
{
    (void)fromVM;
    const int16_t subCode = VM_Immediate(word);
    if (subCode <= VM_BREAK_POINT && subCode >= VM_BREAK_ISNULLISH)
    {
        // Breakpoints and the auxiliary array, static and nullish operations
        // are not part of this build yet.
        FatalError(context, "%s :: instruction not supported (opcode 0x%02x, word %08x)",
                   VM_OpcodeName(VM_Opcode(word), word), VM_Opcode(word), word);
        return sp;
    }
    FatalError(context, "Unhandled break instruction %08x", uint32_t(int32_t(subCode)));
    return sp;
}

namespace
{

inline void JumpTo(VMExec* context, int32_t target)
{
    context->pc = target;
    context->nextIndex = context->offsetMap[target / 4];
}

inline int32_t BranchTarget(const VMExec* context, uint32_t word)
{
    return context->currentPc + 4 * VM_BranchOffset(word);
}

} // namespace

uint8_t* DoBranch(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context)
{
    (void)operand;
    JumpTo(context, BranchTarget(context, word));
    return sp;
}

uint8_t* DoBranchTrue(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context)
{
    (void)operand;
    if (VMStack_I32(sp) != 0)
        JumpTo(context, BranchTarget(context, word));
    return sp + 4;
}

uint8_t* DoBranchFalse(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context)
{
    (void)operand;
    if (VMStack_I32(sp) == 0)
        JumpTo(context, BranchTarget(context, word));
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
