// The bytecode of one code block and its pre-decoded form. The first time a
// block is entered its words are walked once: every instruction gets a
// handler pointer (a few frequent shapes get specialised handlers) and every
// 4-byte word of the code maps to the index of the instruction that starts
// there, so the run loop never decodes an opcode. Blocks that share their
// words (a script and the functions declared inside it) share one decoding.
#pragma once

#include <cstdint>

struct VMExec;

// Every instruction handler: (instruction word, stack pointer, address of the
// word after the instruction word, execution context) -> new stack pointer.
using VMHandler = uint8_t* (*)(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context);

class VMBuffer
{
public:
    // words is borrowed when it lies inside the loaded game data image or
    // when borrowWords is set (the debug information's line tables),
    // otherwise owned (allocated with new[]) and freed with the buffer.
    VMBuffer(int32_t size, uint32_t locals, uint32_t argumentWord, uint8_t* words, bool borrowWords = false);
    virtual ~VMBuffer();
    VMBuffer(const VMBuffer&) = delete;
    VMBuffer& operator=(const VMBuffer&) = delete;

    // Frees the decoding when this buffer made it (the decoded-code cache
    // forgets it); a buffer that shares another's decoding just lets go of it.
    static void FreeDecoded(VMBuffer* buffer);

    int32_t m_size;          // bytes of code
    uint32_t m_locals;       // local count of the code entry
    uint32_t m_argumentWord; // raw 16-bit argument word of the code entry
    uint8_t* m_words;
    VMHandler* m_handlers; // one per instruction plus a null slot; null until decoded
    bool m_ownsWords;

    // The decoding's offset map and instruction starts (null until decoded).
    int32_t* OffsetMap() const;
    int32_t* Starts() const;
};

// Every change that can leave a script's call entry describing a decoding
// or a code block that is gone (a decoding given back, a code block
// deleted) starts a new epoch; an entry is current only in the epoch it was
// filled in. Never reset: an entry of an old epoch must never match again.
extern uint64_t VM_CallEntryEpoch;

// A buffer that instructions are appended to. m_size is the number of bytes
// written so far.
class VMWriteBuffer final : public VMBuffer
{
public:
    explicit VMWriteBuffer(int32_t capacity);
    ~VMWriteBuffer() override;

    void WriteInt(int32_t value);
    void WriteFloat(float value);
    void WriteDouble(double value);
    void WriteInt64(int64_t value);

    int32_t m_capacity;

private:
    void WriteWords(const uint32_t* words, int count);
};

// A decoding: the handler array, the offset map and the starts in one block,
// behind a record of what the run loop needs of the code (its words and
// length, where the offset map and the starts are), a count of the buffers
// that use it, and the records of the loops the decoder found in the code.
// The buffer that made it is the one the cache names; buffers over the same
// words share it, and it lives until the last of them lets go, so no buffer
// is ever left with freed arrays. The handler array right behind the record
// stands for the whole decoding: a context holds only that one pointer, and
// a call or return changes only it.
struct VMLoopTable;
struct VMStackMap;
// Where the run loop goes on after the instruction that starts at a word:
// the next instruction's offset and index, as it leaves them in the context
// while that instruction runs.
struct VMGoOn
{
    int32_t pc;
    int32_t nextIndex;
};
struct alignas(16) VMDecodedHeader
{
    uint8_t* words;
    int32_t* offsetMap; // length/4 + 1 entries: instruction index per word, -1 inside operands
    int32_t* starts;    // count + 1 entries: each instruction's byte offset, then the length
    VMLoopTable* loops; // null when the code has none
    int32_t length;     // bytes of code decoded
    int32_t users;
    VMGoOn* goOn; // length/4 + 1 entries, set at the words that start an instruction
    // What the stack holds before each instruction, made when code of this
    // decoding first ends with entries left (Code_VMStackMap); null till then.
    VMStackMap* stackMaps;
    // By word (offset / 4), where the finally block that begins there ends
    // (VM_FinallyBlockEnd): each is looked for once, when a try's record
    // first needs it. Null until then.
    int32_t* finallyEnds;
};
static_assert(sizeof(VMDecodedHeader) % 16 == 0, "the handler array stays 16-byte aligned");
inline VMDecodedHeader* VM_DecodedHeaderOf(const VMHandler* handlers)
{
    return reinterpret_cast<VMDecodedHeader*>(
        reinterpret_cast<uintptr_t>(handlers) - sizeof(VMDecodedHeader));
}

inline int32_t* VMBuffer::OffsetMap() const
{
    return m_handlers != nullptr ? VM_DecodedHeaderOf(m_handlers)->offsetMap : nullptr;
}
inline int32_t* VMBuffer::Starts() const
{
    return m_handlers != nullptr ? VM_DecodedHeaderOf(m_handlers)->starts : nullptr;
}

// The handler array right behind a decoding's record.
inline VMHandler* VM_HandlersOf(const VMDecodedHeader* code)
{
    return reinterpret_cast<VMHandler*>(reinterpret_cast<uintptr_t>(code) + sizeof(VMDecodedHeader));
}

// Why DecodeCodeBuffer refused a code block.
struct VMDecodeError
{
    enum Kind
    {
        CutOff,         // the instruction's word or operand runs past the end
        BadBranch,      // the branch lands neither on an instruction nor on the end
        MissingOperand, // an instruction that reads an operand has none
        NoMemory
    };
    Kind kind;
    int32_t offset; // of the instruction at fault
    int32_t target; // the branch target
};
const char* VMDecodeError_Text(const VMDecodeError& error);

// Makes sure that the handler array and the offset map exist. False when the
// code is malformed; the buffer then stays undecoded and must not run.
bool DecodeCodeBuffer(VMBuffer* buffer, VMDecodeError* error = nullptr);

// The instruction index at a byte offset: -1 unless an instruction starts
// there; offset == size gives the spare index one past the last instruction.
// The buffer must be decoded.
inline int32_t VMBuffer_IndexAt(const VMBuffer* buffer, int32_t offset)
{
    if (buffer->m_handlers == nullptr || offset < 0 || (offset & 3) != 0)
        return -1;
    const VMDecodedHeader* decoded = VM_DecodedHeaderOf(buffer->m_handlers);
    if (offset > decoded->length)
        return -1;
    return decoded->offsetMap[offset / 4];
}

// Number of entries in the decoded-code cache (for tests and diagnostics).
int32_t DecodedCodeCache_Count();
// The buffer the cache holds for these words, or null.
VMBuffer* DecodedCodeCache_Find(const uint8_t* words);
