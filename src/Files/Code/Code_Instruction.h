// The bytecode instruction word, shared by the interpreter, the code loader and
// the game-file builder. Everything here is a constant or a constexpr helper so
// that the decoder can fold it and tests can check it at compile time.
#pragma once

#include <cstdint>

// ---------------------------------------------------------------------------
// Word layout (32 bits, little-endian in the file)
//
//   24-31  opcode byte; the handler slot is opcode & 0x1f
//   30     (bit 6 of the opcode) an operand of the size of type1 follows
//   29     (bit 5 of the opcode) set on branches and other no-suffix forms
//   20-23  type2
//   16-19  type1
//   15     shr: unsigned shift; dup: swap form
//   8-11   comparison kind of set / operator mode of the operators and conv
//   0-15   signed immediate (constant, target, argument count, dup fields)
//   0-22   signed branch offset in words (b, bt, bf, pushenv, popenv)
// ---------------------------------------------------------------------------

constexpr uint32_t VM_OPERAND_FLAG = 0x40000000u;
constexpr int VM_HANDLER_SLOTS = 32;

// Opcode bytes.
enum : uint8_t
{
    VM_OP_PUSH = 0xC0,
    VM_OP_PUSHV = 0x80,
    VM_OP_PUSH_LOCAL = 0xC1,
    VM_OP_PUSH_GLOBAL = 0xC2,
    VM_OP_PUSH_BUILTIN = 0xC3,
    VM_OP_PUSH_I = 0x84,
    VM_OP_POP = 0x45,
    VM_OP_POPV = 0x05,
    VM_OP_DUP = 0x86,
    VM_OP_CONV = 0x07,
    VM_OP_MUL = 0x08,
    VM_OP_DIV = 0x09,
    VM_OP_REM = 0x0A,
    VM_OP_MOD = 0x0B,
    VM_OP_ADD = 0x0C,
    VM_OP_SUB = 0x0D,
    VM_OP_AND = 0x0E,
    VM_OP_OR = 0x0F,
    VM_OP_XOR = 0x10,
    VM_OP_NEG = 0x11,
    VM_OP_NOT = 0x12,
    VM_OP_SHL = 0x13,
    VM_OP_SHR = 0x14,
    VM_OP_SET = 0x15,
    VM_OP_B = 0xB6,
    VM_OP_BT = 0xB7,
    VM_OP_BF = 0xB8,
    VM_OP_CALL = 0xD9,
    VM_OP_CALLV = 0x99,
    VM_OP_PUSHENV = 0xBA,
    VM_OP_POPENV = 0xBB,
    VM_OP_RET = 0x9C,
    VM_OP_EXIT = 0x9D,
    VM_OP_POPZ = 0x9E,
    VM_OP_BREAK = 0xFF,
};

// Handler slots (opcode & 0x1f), the index into the 32-entry handler table.
enum : uint8_t
{
    VM_SLOT_PUSH = 0,
    VM_SLOT_PUSH_LOCAL = 1,
    VM_SLOT_PUSH_GLOBAL = 2,
    VM_SLOT_PUSH_BUILTIN = 3,
    VM_SLOT_PUSH_I = 4,
    VM_SLOT_POP = 5,
    VM_SLOT_DUP = 6,
    VM_SLOT_CONV = 7,
    VM_SLOT_MUL = 8,
    VM_SLOT_SHR = 20,
    VM_SLOT_SET = 21,
    VM_SLOT_B = 22,
    VM_SLOT_BT = 23,
    VM_SLOT_BF = 24,
    VM_SLOT_CALL = 25,
    VM_SLOT_PUSHENV = 26,
    VM_SLOT_POPENV = 27,
    VM_SLOT_RET = 28,
    VM_SLOT_EXIT = 29,
    VM_SLOT_POPZ = 30,
    VM_SLOT_BREAK = 31,
};

// Data types: the same nibble names the operand size and the stack-entry kind.
enum : uint8_t
{
    VM_TYPE_DOUBLE = 0,    // d
    VM_TYPE_FLOAT = 1,     // f
    VM_TYPE_INT = 2,       // i
    VM_TYPE_LONG = 3,      // l
    VM_TYPE_BOOL = 4,      // b
    VM_TYPE_VARIABLE = 5,  // v
    VM_TYPE_STRING = 6,    // s
    VM_TYPE_DEBUGSTR = 7,  // ds: string of the debugger's code fragment
    VM_TYPE_DELETE = 8,    // ~: pop deletes instead of storing
    VM_TYPE_UNDEFINED = 9, // u: undefined operand without a stack entry
    VM_TYPE_IMMEDIATE = 15 // e: the value lives in the immediate
};

// Comparison kinds of set (bits 8-11).
enum : uint8_t
{
    VM_CMP_LT = 1,
    VM_CMP_LE = 2,
    VM_CMP_EQ = 3,
    VM_CMP_NE = 4,
    VM_CMP_GE = 5,
    VM_CMP_GT = 6,
    VM_CMP_JS_LT = 7,
    VM_CMP_JS_GT = 8,
    VM_CMP_JS_LE = 9,
    VM_CMP_JS_GE = 10,
    VM_CMP_IN = 11,
    VM_CMP_JS_EQ = 12,
    VM_CMP_JS_NE = 13,
    VM_CMP_STRICT_EQ = 14,
    VM_CMP_STRICT_NE = 15,
};

// Sub-codes of break (the signed immediate).
enum : int16_t
{
    VM_BREAK_POINT = 0,
    VM_BREAK_CHKINDEX = -1,
    VM_BREAK_PUSHAF = -2,
    VM_BREAK_POPAF = -3,
    VM_BREAK_PUSHAC = -4,
    VM_BREAK_SETOWNER = -5,
    VM_BREAK_ISSTATICOK = -6,
    VM_BREAK_SETSTATIC = -7,
    VM_BREAK_SAVEAREF = -8,
    VM_BREAK_RESTOREAREF = -9,
    VM_BREAK_ISNULLISH = -10, // unnamed in listings
};

// The word a debugger breakpoint writes: opcode 0xFF, types e and e, immediate 0.
constexpr uint32_t VM_BREAK_WORD = 0xFFFF0000u;
// The word the debug loop runs in place of the instruction where a step
// reached its place: a break with sub-code 0 as VM_BREAK_WORD is, told from
// it by its second type (d), since that stop is the step's, whatever a
// breakpoint at the same instruction would say.
constexpr uint32_t VM_STEP_BREAK_WORD = 0xFF0F0000u;

// ---------------------------------------------------------------------------
// Instance targets of variable access and of the with statement.
// ---------------------------------------------------------------------------
enum : int32_t
{
    VM_TARGET_SELF = -1,
    VM_TARGET_OTHER = -2,
    VM_TARGET_ALL = -3,
    VM_TARGET_NOONE = -4,
    VM_TARGET_GLOBAL = -5,
    VM_TARGET_BUILTIN = -6, // a defined global or a global builtin variable, else self
    VM_TARGET_LOCAL = -7,
    VM_TARGET_LOCAL_BY_ID = -8,      // locals by user-variable id, else self
    VM_TARGET_STACK = -9,            // the instance is a value entry on the stack
    VM_TARGET_MEMBER = -10,          // member of the holder on the stack by a key on the stack
    VM_TARGET_SCOPE = -11,           // global through the global scope chain
    VM_TARGET_OUTER_LOCAL = -12,     // the enclosing function's locals
    VM_TARGET_OUTER_ARGUMENT = -13,  // an argument of an enclosing function
    VM_TARGET_UNSET = -14,           // never set
    VM_TARGET_ARGUMENT = -15,        // argument, argument0 .. argument15
    VM_TARGET_STATIC = -16,          // static variable of the running function
    VM_TARGET_OBJECT_LAST = 99999,   // 0 .. 99999: an object index
    VM_TARGET_INSTANCE_BASE = 100000 // and above: an instance id
};

// Function index space of the call instructions.
constexpr int32_t VM_SCRIPT_INDEX_BASE = 100000;
constexpr int32_t VM_SCRIPT_INDEX_FROM_STACK = 499999;
constexpr int32_t VM_EXTENSION_INDEX_BASE = 500000;

// ---------------------------------------------------------------------------
// Variable operand: the 32-bit operand of push, push.l, push.g, push.b, pop.
//
//   0-26  variable id (written in by the load-time fix-up)
//   31    set: no array index (clear: an int32 index is popped first)
//   31+28 both set: indexed access by reference for a write (index popped)
//   30    100000 is added to the target
//   29    set: the target is the immediate (clear: popped from the stack)
//   28    by reference
//
// In the file, before fix-up, the low bits hold the distance to the next
// instruction that names the same variable: bits 0-27 as a signed number in
// the current format, bits 0-28 in the old one. Fix-up keeps bits 27-31.
// ---------------------------------------------------------------------------
constexpr uint32_t VM_VAR_ID_MASK = 0x07FFFFFFu;
constexpr uint32_t VM_VAR_NO_INDEX = 0x80000000u;
constexpr uint32_t VM_VAR_INSTANCE_ID = 0x40000000u;
constexpr uint32_t VM_VAR_TARGET_IMMEDIATE = 0x20000000u;
constexpr uint32_t VM_VAR_BY_REFERENCE = 0x10000000u;
constexpr uint32_t VM_VAR_FLAG_MASK = 0xF0000000u;
constexpr uint32_t VM_VAR_FIXUP_KEEP_MASK = 0xF8000000u;
constexpr int VM_VAR_CHAIN_BITS = 28;
constexpr int VM_VAR_CHAIN_BITS_OLD = 29;

// ---------------------------------------------------------------------------
// Code entries.
// ---------------------------------------------------------------------------

// Bytecode versions up to this one use the old entry layout, the old variable
// and function chunks and the old opcode numbering.
constexpr int VM_OLD_FORMAT_LAST_VERSION = 14;

// Current entry: u32 name, u32 length, u16 locals, u16 argument word,
// i32 bytecode offset relative to its own field (entry + 12), u32 start offset.
constexpr int VM_CODE_ENTRY_SIZE = 20;
constexpr int VM_CODE_ENTRY_BYTECODE_FIELD = 12;
// Old entry: u32 name, u32 length, then the bytecode itself.
constexpr int VM_CODE_OLD_ENTRY_HEADER = 8;

// The 16-bit argument word: count in bits 0-12, flags in bits 13-15.
constexpr uint16_t VM_ARGWORD_COUNT_MASK = 0x1FFF;
constexpr int VM_ARGWORD_FLAG_SHIFT = 13;
enum : uint8_t
{
    VM_CODE_FLAG_ARGUMENTS_OBJECT = 1, // the call needs an arguments object
    VM_CODE_FLAG_KEEP_LOCALS = 2,      // the locals object outlives the call
    VM_CODE_FLAG_NO_LOCALS = 4,        // the block runs without a locals object
};

constexpr uint16_t VM_MakeArgumentWord(int count, int flags)
{
    return static_cast<uint16_t>((count & VM_ARGWORD_COUNT_MASK) | ((flags & 7) << VM_ARGWORD_FLAG_SHIFT));
}
constexpr int VM_ArgumentWordCount(uint16_t argWord)
{
    return argWord & VM_ARGWORD_COUNT_MASK;
}
constexpr int VM_ArgumentWordFlags(uint16_t argWord)
{
    return argWord >> VM_ARGWORD_FLAG_SHIFT;
}

// ---------------------------------------------------------------------------
// Field extraction.
// ---------------------------------------------------------------------------
constexpr uint8_t VM_Opcode(uint32_t word)
{
    return static_cast<uint8_t>(word >> 24);
}
constexpr uint8_t VM_OpcodeSlot(uint8_t opcode)
{
    return opcode & 0x1f;
}
constexpr uint8_t VM_Slot(uint32_t word)
{
    return VM_OpcodeSlot(VM_Opcode(word));
}
constexpr bool VM_HasOperand(uint32_t word)
{
    return (word & VM_OPERAND_FLAG) != 0;
}
constexpr uint8_t VM_Type1(uint32_t word)
{
    return (word >> 16) & 0xF;
}
constexpr uint8_t VM_Type2(uint32_t word)
{
    return (word >> 20) & 0xF;
}
constexpr uint8_t VM_Mode(uint32_t word)
{
    return (word >> 8) & 0xF;
}
constexpr int16_t VM_Immediate(uint32_t word)
{
    return static_cast<int16_t>(word & 0xFFFF);
}
constexpr bool VM_ShrUnsigned(uint32_t word)
{
    return (word & 0x8000u) != 0;
}

// Signed 23-bit word offset of the branches and with instructions.
constexpr int32_t VM_BranchOffset(uint32_t word)
{
    return static_cast<int32_t>((word & 0x7FFFFFu) ^ 0x400000u) - 0x400000;
}

// dup: duplicate form copies (bits 0-14) + 1 entries; swap form (bit 15)
// exchanges the top (bits 0-10) entries with the (bits 11-14) entries below.
constexpr bool VM_DupIsSwap(uint32_t word)
{
    return (word & 0x8000u) != 0;
}
constexpr int VM_DupCount(uint32_t word)
{
    return static_cast<int>(word & 0x7FFF) + 1;
}
constexpr int VM_DupSwapTop(uint32_t word)
{
    return static_cast<int>(word & 0x7FF);
}
constexpr int VM_DupSwapBelow(uint32_t word)
{
    return static_cast<int>((word >> 11) & 0xF);
}

// pop with type1 e: stack shuffle, both bytes signed and counted in 4-byte units.
constexpr int VM_PopSwapDepth(uint32_t word)
{
    return static_cast<int8_t>(word & 0xFF);
}
constexpr int VM_PopSwapAdjust(uint32_t word)
{
    return static_cast<int8_t>((word >> 8) & 0xFF);
}

// with-block forms.
constexpr bool VM_PushEnvIsStruct(uint32_t word)
{
    return (word & 0x800000u) != 0;
}
constexpr bool VM_PopEnvIsExit(uint32_t word)
{
    return ((word >> 16) & 0xFF) == 0xF0;
}

// Operand bytes after the word, by type1. A debugger string index (type 7) is
// a 4-byte operand like a string index; sizing it 0 would let a walk over the
// code step into the middle of the operand. The tables live at namespace
// scope so that a lookup is one load, also in the run loop.
inline constexpr int8_t kVMOperandSizes[16] = {8, 4, 4, 8, 4, 4, 4, 4, 0, 0, 0, 0, 0, 0, 0, 0};
constexpr int VM_OperandSize(int type)
{
    return kVMOperandSizes[type & 0xF];
}

// Bytes one entry of this type takes on the VM stack (0: no entry).
inline constexpr int8_t kVMStackEntrySizes[16] = {8, 4, 4, 8, 4, 16, 8, 8, 0, 0, 0, 0, 0, 0, 0, 4};
constexpr int VM_StackEntrySize(int type)
{
    return kVMStackEntrySizes[type & 0xF];
}

constexpr int VM_InstructionLength(uint32_t word)
{
    return 4 + (VM_HasOperand(word) ? VM_OperandSize(VM_Type1(word)) : 0);
}

// Variable operand fields.
constexpr uint32_t VM_VarId(uint32_t operand)
{
    return operand & VM_VAR_ID_MASK;
}
constexpr bool VM_VarTargetOnStack(uint32_t operand)
{
    return (operand & VM_VAR_TARGET_IMMEDIATE) == 0;
}
constexpr bool VM_VarByReference(uint32_t operand)
{
    return (operand & VM_VAR_BY_REFERENCE) != 0;
}
constexpr bool VM_VarForWrite(uint32_t operand)
{
    return (operand & (VM_VAR_NO_INDEX | VM_VAR_BY_REFERENCE)) == (VM_VAR_NO_INDEX | VM_VAR_BY_REFERENCE);
}
// A read pops an index unless bit 31 alone is set; a write only when bit 31 is clear.
constexpr bool VM_VarReadPopsIndex(uint32_t operand)
{
    return (operand & VM_VAR_NO_INDEX) == 0 || VM_VarForWrite(operand);
}
constexpr bool VM_VarWritePopsIndex(uint32_t operand)
{
    return (operand & VM_VAR_NO_INDEX) == 0;
}
// A whole variable by an immediate target: no index, not by reference, no
// instance-id bit (the shape of a plain argumentN read).
constexpr bool VM_VarIsPlainImmediate(uint32_t operand)
{
    return (operand & VM_VAR_FLAG_MASK) == (VM_VAR_NO_INDEX | VM_VAR_TARGET_IMMEDIATE);
}
// A store that pops neither an index nor a target entry.
constexpr bool VM_VarStoreIsDirect(uint32_t operand)
{
    return (operand & (VM_VAR_NO_INDEX | VM_VAR_TARGET_IMMEDIATE)) == (VM_VAR_NO_INDEX | VM_VAR_TARGET_IMMEDIATE);
}
// The target named by the immediate (meaningful when bit 29 is set).
constexpr int32_t VM_VarImmediateTarget(uint32_t word, uint32_t operand)
{
    return VM_Immediate(word) + ((operand & VM_VAR_INSTANCE_ID) ? VM_TARGET_INSTANCE_BASE : 0);
}

// Fix-up of one chained operand: the distance to the next occurrence, then the
// patched word with the id in the low 27 bits.
constexpr int32_t VM_VarChainDistance(uint32_t operand, bool oldFormat)
{
    const int bits = oldFormat ? VM_VAR_CHAIN_BITS_OLD : VM_VAR_CHAIN_BITS;
    const uint32_t mask = (1u << bits) - 1;
    const uint32_t sign = 1u << (bits - 1);
    return static_cast<int32_t>((operand & mask) ^ sign) - static_cast<int32_t>(sign);
}
constexpr uint32_t VM_VarFixup(uint32_t operand, int32_t id)
{
    return (operand & VM_VAR_FIXUP_KEEP_MASK) | (static_cast<uint32_t>(id) & VM_VAR_ID_MASK);
}

// ---------------------------------------------------------------------------
// Encoding.
// ---------------------------------------------------------------------------
constexpr uint32_t VM_MakeWord(uint8_t opcode, int type1, int type2, int immediate)
{
    return (uint32_t(opcode) << 24) | (uint32_t(type2 & 0xF) << 20) | (uint32_t(type1 & 0xF) << 16) |
           (uint32_t(immediate) & 0xFFFFu);
}
constexpr uint32_t VM_MakeModeWord(uint8_t opcode, int type1, int type2, int mode)
{
    return VM_MakeWord(opcode, type1, type2, (mode & 0xF) << 8);
}
constexpr uint32_t VM_MakeBranch(uint8_t opcode, int32_t offsetWords)
{
    return (uint32_t(opcode) << 24) | (uint32_t(offsetWords) & 0x7FFFFFu);
}
constexpr bool VM_BranchOffsetFits(int64_t offsetWords)
{
    return offsetWords >= -0x400000 && offsetWords <= 0x3FFFFF;
}

// ---------------------------------------------------------------------------
// Old opcode numbering (bytecode version 14 and older). Indexed by the old
// slot (bits 24-28); bits 29-31 and 0-23 of the word stay. Old slots 17-22
// are the six comparisons, which become set with kinds 1 to 6.
// ---------------------------------------------------------------------------
constexpr uint8_t VM_OldOpcodeRemap[32] = {
    0,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, //
    20, 21, 21, 21, 21, 21, 21, 22, 23, 24, 25, 26, 27, 28, 29, 31, //
};

constexpr uint32_t VM_RemapOldWord(uint32_t word)
{
    const uint32_t top = word >> 24;
    const uint32_t slot = VM_OldOpcodeRemap[top & 0x1f];
    uint32_t out = (word & 0xE0FFFFFFu) | (slot << 24);
    if (slot == VM_SLOT_SET)
        out = (out & 0xFFFF00FFu) | (((top - 16) & 0xFF) << 8);
    return out;
}

// ---------------------------------------------------------------------------
// Names as the instruction listing prints them.
// ---------------------------------------------------------------------------
constexpr const char* VM_TypeSuffix(int type)
{
    constexpr const char* s[16] = {".d", ".f", ".i", ".l", ".b", ".v", ".s", ".ds",
                                   ".~", ".u", "",   "",   "",   "",   "",   ".e"};
    return s[type & 0xF];
}
// The letter without the dot; "" for the types that have none.
constexpr const char* VM_TypeLetter(int type)
{
    const char* s = VM_TypeSuffix(type);
    return s[0] ? s + 1 : s;
}

constexpr const char* VM_BreakName(int16_t subCode)
{
    constexpr const char* names[10] = {"break",    "chkindex",   "pushaf",    "popaf",    "pushac",
                                       "setowner", "isstaticok", "setstatic", "savearef", "restorearef"};
    return (subCode <= 0 && subCode >= -9) ? names[-subCode] : "break";
}

constexpr const char* VM_OpcodeName(uint8_t opcode, uint32_t word)
{
    switch (opcode)
    {
    case 0x05:
        return "popv";
    case 0x07:
        return "conv";
    case 0x08:
        return "mul";
    case 0x09:
        return "div";
    case 0x0A:
        return "rem";
    case 0x0B:
        return "mod";
    case 0x0C:
        return "add";
    case 0x0D:
        return "sub";
    case 0x0E:
        return "and";
    case 0x0F:
        return "or";
    case 0x10:
        return "xor";
    case 0x11:
        return "neg";
    case 0x12:
        return "not";
    case 0x13:
        return "shl";
    case 0x14:
        return "shr";
    case 0x15:
        return "set";
    case 0x45:
        return "pop";
    case 0x80:
        return "pushv";
    case 0x84:
        return "push.i";
    case 0x86:
        return "dup";
    case 0x99:
    case 0xD9:
        return "call";
    case 0x9C:
        return "ret";
    case 0x9D:
        return "exit";
    case 0x9E:
        return "popz";
    case 0xB6:
        return "b";
    case 0xB7:
        return "bt";
    case 0xB8:
        return "bf";
    case 0xBA:
        return "pushenv";
    case 0xBB:
        return "popenv";
    case 0xC0:
        return "push";
    case 0xC1:
        return "push.l";
    case 0xC2:
        return "push.g";
    case 0xC3:
        return "push.b";
    case 0xFF:
        return VM_BreakName(VM_Immediate(word));
    default:
        return "unknown";
    }
}

// How many type suffixes the listing prints after the mnemonic: both types
// when bits 7 and 5 of the opcode are clear, type1 only when bit 7 is set and
// bit 5 clear, none otherwise.
constexpr int VM_SuffixCount(uint8_t opcode)
{
    if ((opcode & 0x20) != 0)
        return 0;
    return (opcode & 0x80) ? 1 : 2;
}
