#include "Files/Code/Code_VMBuffer.h"
#include "Files/Code/Code_VMStackMap.h"

#include "Files/Code/Code_Instruction.h"
#include "Files/Code/Code_VM.h"
#include "Files/Code/Code_VMOperators.h"
#include "Files/Code/Code_VMGameData.h"
#include "Platform/MemoryManager.h"
#include "Platform/Platform_OpenHashMap.h"

#include <cstring>

namespace
{

constexpr const char* kAllocTag = "Files/Code/VMBuffer";

// The cache matches entries by the address itself, so two code stretches
// can never share a decoding by accident.
using DecodedCodeCacheMap = OpenHashMap<const uint8_t*, VMBuffer*>;

DecodedCodeCacheMap& DecodedCodeCache()
{
    static DecodedCodeCacheMap* cache = new DecodedCodeCacheMap(8);
    return *cache;
}

uint32_t WordAt(const uint8_t* words, int32_t offset)
{
    uint32_t w;
    memcpy(&w, words + offset, 4);
    return w;
}

bool IsBranchSlot(uint8_t slot)
{
    return slot == VM_SLOT_B || slot == VM_SLOT_BT || slot == VM_SLOT_BF || slot == VM_SLOT_PUSHENV ||
           slot == VM_SLOT_POPENV;
}

bool IsConvStringToVar(uint32_t word)
{
    return VM_Slot(word) == VM_SLOT_CONV && (word & 0xFF0F00u) == 0x560000u;
}

// call.i of the struct literal builtin (word and operand).
bool IsStructLiteralCall(uint32_t word, uint32_t operand)
{
    return VM_Slot(word) == VM_SLOT_CALL && VM_Type1(word) == VM_TYPE_INT && VM_HasOperand(word) &&
           VM_BuiltinCallHandler(int32_t(operand)) == DoCallStructLiteral;
}

VMHandler ChooseHandler(const uint8_t* words, int32_t offset, int32_t size)
{
    const uint32_t word = WordAt(words, offset);
    const uint8_t* operand = words + offset + 4;
    const uint8_t slot = VM_Slot(word);
    if (VMHandler special = VM_ChooseOperatorHandler(words, offset, size))
        return special;
    if (slot == VM_SLOT_POP && (word & 0xFFFFFFu) == 0x55FFF9u && VM_HasOperand(word))
        return DoPopLocal;
    if (VM_HasOperand(word) && offset + 8 <= size && VM_VarIsPlainImmediate(WordAt(words, offset + 4)))
    {
        // Whole instance variables of self and other, and members of a
        // holder on the stack, by an immediate target.
        const int32_t target = VM_Immediate(word);
        const bool instance = target == VM_TARGET_SELF || target == VM_TARGET_OTHER;
        if (slot == VM_SLOT_POP && (word & 0xFF0000u) == 0x550000u && instance)
            return DoPopInstance;
        if (VM_Opcode(word) == VM_OP_PUSH && VM_Type1(word) == VM_TYPE_VARIABLE)
        {
            if (instance)
                return DoPushInstance;
            if (target == VM_TARGET_STACK)
                return DoPushStackMember;
        }
    }
    if (VM_Opcode(word) == VM_OP_PUSH && VM_Type1(word) == VM_TYPE_VARIABLE && VM_Immediate(word) == VM_TARGET_STACK &&
        offset + 8 <= size && (WordAt(words, offset + 4) & VM_VAR_FLAG_MASK) == VM_VAR_TARGET_IMMEDIATE)
        return DoPushStackElement;
    if (VM_Opcode(word) == VM_OP_PUSH && VM_Type1(word) == VM_TYPE_STRING && offset + 8 <= size)
    {
        // With the conv.s.v that makes it a value, when an instruction
        // follows the two.
        if (offset + 12 < size && IsConvStringToVar(WordAt(words, offset + 8)))
        {
            // The last name of a struct literal, right before its call.
            if (offset + 20 <= size &&
                IsStructLiteralCall(WordAt(words, offset + 12), WordAt(words, offset + 16)))
                return DoPushStringThenStructLiteral;
            return DoPushStringValue;
        }
        return DoPushString;
    }
    if (slot == VM_SLOT_CONV && (word & 0xFF0F00u) == 0x520000u)
        return DoConvIntToVar;
    if (IsConvStringToVar(word))
        return DoConvStringToVar;
    if (slot == VM_SLOT_B)
        return DoBranchThenRun;
    if (slot == VM_SLOT_CALL && VM_Type1(word) == VM_TYPE_VARIABLE)
        return DoCallValue;
    if (VM_Opcode(word) == VM_OP_RET && VM_Type1(word) == VM_TYPE_VARIABLE)
        return DoReturnValue;
    if (slot == VM_SLOT_CALL && VM_Type1(word) == VM_TYPE_INT && VM_HasOperand(word))
    {
        int32_t index;
        memcpy(&index, operand, 4);
        if (index < VM_SCRIPT_INDEX_BASE)
            return VM_BuiltinCallHandler(index);
        // Every index from 500000 on is an extension function, 499999 takes
        // the script from the stack: both go through the generic handler.
        if (index < VM_EXTENSION_INDEX_BASE && index != VM_SCRIPT_INDEX_FROM_STACK)
            return DoCallScript;
        return DoCall;
    }
    return VM_Handlers[slot];
}

void Fail(VMDecodeError* error, VMDecodeError::Kind kind, int32_t offset, int32_t target = -1)
{
    if (error != nullptr)
    {
        error->kind = kind;
        error->offset = offset;
        error->target = target;
    }
}

// The bytes after the word that the instruction's handler reads. The
// instruction's length (VM_InstructionLength) goes by the operand flag and
// type1 alone; an instruction shorter than what its handler reads would
// have it read the next instruction, or past the end of the code.
int OperandBytesRead(uint32_t word)
{
    const uint8_t type1 = VM_Type1(word);
    switch (VM_Slot(word))
    {
    case VM_SLOT_PUSH:
        // pushv without an operand names its variable by the immediate
        // alone; push.e holds its value in the immediate.
        if (type1 == VM_TYPE_VARIABLE)
            return VM_HasOperand(word) ? 4 : 0;
        return VM_OperandSize(type1);
    case VM_SLOT_PUSH_LOCAL:
    case VM_SLOT_PUSH_GLOBAL:
    case VM_SLOT_PUSH_BUILTIN:
        // The variable word, whatever type1 says.
        return 4;
    case VM_SLOT_POP:
        return VM_HasOperand(word) && (type1 == VM_TYPE_INT || type1 == VM_TYPE_VARIABLE) ? 4 : 0;
    case VM_SLOT_CALL:
        return type1 == VM_TYPE_INT ? 4 : 0;
    default:
        return 0;
    }
}

bool LacksOperand(uint32_t word)
{
    return VM_InstructionLength(word) < 4 + OperandBytesRead(word);
}

// push.l instructions that follow each other run as one, with a push.v
// stack.x right after them (and a call.v after that): each one that starts such a run gets the run's
// handler (a branch into the middle of a run lands on a push.l that runs its
// own rest).
void GiveRunsOfLocalPushes(const uint8_t* words, VMHandler* handlers, const int32_t* starts, int32_t count)
{
    for (int32_t k = 0; k < count; ++k)
    {
        int n = 0;
        while (n < VM_PUSH_LOCAL_RUN_MAX && k + n < count && handlers[k + n] == DoPushLocal &&
               starts[k + n + 1] - starts[k + n] == 8)
            ++n;
        const bool thenMember = n > 0 && k + n < count && handlers[k + n] == DoPushStackMember &&
                                starts[k + n + 1] - starts[k + n] == 8;
        // A method called on the holder: call.v with its own handler.
        const bool thenCall = thenMember && k + n + 1 < count && handlers[k + n + 1] == DoCallValue &&
                              starts[k + n + 2] - starts[k + n + 1] == 4 &&
                              VM_Type1(WordAt(words, starts[k + n + 1])) == VM_TYPE_VARIABLE;
        if (n >= 2 || thenMember)
            handlers[k] = VM_PushLocalRunHandler(n, thenMember, thenCall);
    }
}

} // namespace

VMBuffer::VMBuffer(int32_t size, uint32_t locals, uint32_t argumentWord, uint8_t* words, bool borrowWords)
    : m_size(size), m_locals(locals), m_argumentWord(argumentWord), m_words(words), m_handlers(nullptr),
      m_ownsWords(!borrowWords && words != nullptr && !GameData_Contains(words))
{
}

VMBuffer::~VMBuffer()
{
    FreeDecoded(this);
    if (m_ownsWords)
        delete[] m_words;
    m_words = nullptr;
}

uint64_t VM_CallEntryEpoch = 1;

void VMBuffer::FreeDecoded(VMBuffer* buffer)
{
    if (buffer == nullptr || buffer->m_handlers == nullptr)
        return;
    ++VM_CallEntryEpoch;
    VM_FramesLeaveDecoding(buffer);
    DecodedCodeCacheMap& cache = DecodedCodeCache();
    const DecodedCodeCacheMap::Entry* entry = cache.Find(buffer->m_words);
    if (entry != nullptr && entry->value == buffer)
        cache.Remove(buffer->m_words);
    VMDecodedHeader* header = VM_DecodedHeaderOf(buffer->m_handlers);
    if (--header->users == 0)
    {
        if (header->loops != nullptr)
            MemFree(header->loops);
        VM_FreeStackMaps(header);
        MemFree(header->finallyEnds);
        MemFree(header);
    }
    buffer->m_handlers = nullptr;
}

bool DecodeCodeBuffer(VMBuffer* buffer, VMDecodeError* error)
{
    if (buffer->m_handlers != nullptr)
        return true;
    DecodedCodeCacheMap& cache = DecodedCodeCache();
    const uint8_t* words = buffer->m_words;
    const int32_t size = buffer->m_size;
    if (const DecodedCodeCacheMap::Entry* entry = cache.Find(words))
    {
        VMBuffer* owner = entry->value;
        if (owner->m_handlers != nullptr && owner->m_size == size)
        {
            ++VM_DecodedHeaderOf(owner->m_handlers)->users;
            buffer->m_handlers = owner->m_handlers;
            return true;
        }
    }
    if (size < 0 || (size > 0 && words == nullptr))
    {
        Fail(error, VMDecodeError::CutOff, 0);
        return false;
    }

    // Count the instructions; an instruction whose word or operand runs
    // past the end is refused here, so the run loops never read beyond it.
    int32_t count = 0;
    for (int32_t offset = 0; offset < size;)
    {
        if (size - offset < 4)
        {
            Fail(error, VMDecodeError::CutOff, offset);
            return false;
        }
        const uint32_t word = WordAt(words, offset);
        const int32_t length = VM_InstructionLength(word);
        if (size - offset < length)
        {
            Fail(error, VMDecodeError::CutOff, offset);
            return false;
        }
        if (LacksOperand(word))
        {
            Fail(error, VMDecodeError::MissingOperand, offset);
            return false;
        }
        offset += length;
        ++count;
    }

    const size_t handlerBytes = sizeof(VMHandler) * (size_t(count) + 1);
    const size_t mapEntries = size_t(size) / 4 + 1;
    const size_t startEntries = size_t(count) + 1;
    auto* header = static_cast<VMDecodedHeader*>(
        MemoryManager::Alloc(sizeof(VMDecodedHeader) + handlerBytes + sizeof(VMGoOn) * mapEntries +
                                 sizeof(int32_t) * (mapEntries + startEntries),
                             kAllocTag, __LINE__, true));
    if (header == nullptr)
    {
        Fail(error, VMDecodeError::NoMemory, 0);
        return false;
    }
    header->users = 1;
    header->words = buffer->m_words;
    header->length = size;
    auto* handlers = reinterpret_cast<VMHandler*>(header + 1);
    auto* goOn = reinterpret_cast<VMGoOn*>(reinterpret_cast<uint8_t*>(handlers) + handlerBytes);
    auto* offsetMap = reinterpret_cast<int32_t*>(goOn + mapEntries);
    int32_t* starts = offsetMap + mapEntries;
    for (size_t i = 0; i + 1 < mapEntries; ++i)
        offsetMap[i] = -1;

    int32_t k = 0;
    for (int32_t offset = 0; offset < size; ++k)
    {
        const uint32_t word = WordAt(words, offset);
        offsetMap[offset / 4] = k;
        starts[k] = offset;
        handlers[k] = ChooseHandler(words, offset, size);
        offset += VM_InstructionLength(word);
    }
    starts[count] = size;
    for (k = 0; k < count; ++k)
        goOn[starts[k] / 4] = VMGoOn{starts[k + 1], k + 1};

    // A branch lands on the start of an instruction or on the end of the
    // code (which leaves the block); anything else is refused.
    for (int32_t offset = 0; offset < size;)
    {
        const uint32_t word = WordAt(words, offset);
        const uint8_t slot = VM_Slot(word);
        if (IsBranchSlot(slot) && !(slot == VM_SLOT_POPENV && VM_PopEnvIsExit(word)))
        {
            const int64_t target = int64_t(offset) + 4 * int64_t(VM_BranchOffset(word));
            const bool valid = target == size || (target >= 0 && target < size && (target & 3) == 0 &&
                                                  offsetMap[target / 4] >= 0);
            if (!valid)
            {
                MemFree(header);
                Fail(error, VMDecodeError::BadBranch, offset, int32_t(target));
                return false;
            }
        }
        offset += VM_InstructionLength(word);
    }

    VM_LetBranchesRunTheirTargets(words, size, handlers, offsetMap, starts, count);
    // Loops made of fused runs only get a handler at their top that runs
    // them whole.
    header->loops = VM_FindLoops(words, size, handlers, starts, count);
    GiveRunsOfLocalPushes(words, handlers, starts, count);
    header->offsetMap = offsetMap;
    header->starts = starts;
    header->goOn = goOn;

    buffer->m_handlers = handlers;
    cache.Insert(words, buffer);
    return true;
}

const char* VMDecodeError_Text(const VMDecodeError& error)
{
    switch (error.kind)
    {
    case VMDecodeError::CutOff:
        return "runs past the end of the code";
    case VMDecodeError::BadBranch:
        return "branches into the middle of an instruction or outside the code";
    case VMDecodeError::MissingOperand:
        return "lacks its operand";
    default:
        return "could not be decoded";
    }
}

int32_t DecodedCodeCache_Count()
{
    return DecodedCodeCache().Count();
}

VMBuffer* DecodedCodeCache_Find(const uint8_t* words)
{
    const DecodedCodeCacheMap::Entry* entry = DecodedCodeCache().Find(words);
    return entry != nullptr ? entry->value : nullptr;
}

// --- VMWriteBuffer ---

VMWriteBuffer::VMWriteBuffer(int32_t capacity)
    : VMBuffer(0, 0, 0, new uint8_t[size_t(capacity > 4 ? capacity : 4)]()),
      m_capacity(capacity > 4 ? capacity : 4)
{
    m_ownsWords = true;
}

VMWriteBuffer::~VMWriteBuffer() = default;

void VMWriteBuffer::WriteWords(const uint32_t* words, int count)
{
    const int64_t needed = int64_t(m_size) + 4 * count;
    if (needed > m_capacity)
    {
        int64_t capacity = m_capacity;
        while (capacity < needed)
            capacity *= 2;
        auto* grown = new uint8_t[size_t(capacity)]();
        memcpy(grown, m_words, size_t(m_size));
        // The old words may have been decoded; their decoding goes with them.
        FreeDecoded(this);
        delete[] m_words;
        m_words = grown;
        m_capacity = int32_t(capacity);
    }
    memcpy(m_words + m_size, words, size_t(4 * count));
    m_size += 4 * count;
}

void VMWriteBuffer::WriteInt(int32_t value)
{
    const uint32_t w = uint32_t(value);
    WriteWords(&w, 1);
}

void VMWriteBuffer::WriteFloat(float value)
{
    uint32_t w;
    memcpy(&w, &value, 4);
    WriteWords(&w, 1);
}

void VMWriteBuffer::WriteDouble(double value)
{
    uint32_t w[2];
    memcpy(w, &value, 8);
    WriteWords(w, 2);
}

void VMWriteBuffer::WriteInt64(int64_t value)
{
    uint32_t w[2];
    memcpy(w, &value, 8);
    WriteWords(w, 2);
}
