#include "Files/Code/Code_VMFragment.h"

#include "Files/Code/Code_Builtin.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Instruction.h"
#include "Files/Code/Code_RuntimeError.h"
#include "Files/Code/Code_VM.h"
#include "Files/Code/Code_VMBuffer.h"
#include "Platform/Clock/Clock.h"
#include "Platform/MemoryManager.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace
{

// What the check knows of a stack entry: its size and whether its bytes
// hold a reference (a string record, or a whole value with its kind word).
// Reading a plain number of the right size as another number kind is
// harmless; anything else would read bytes as what they are not.
enum class Kind : uint8_t
{
    Word,   // 4 bytes: f, i, b
    Double, // 8 bytes: d, l
    String, // 8 bytes: a string record (s)
    Value,  // 16 bytes: a whole value (v)
    With    // the record of an open with-block
};

struct Entry
{
    Kind kind;
    bool known;    // a Word whose number the code gave as a constant
    int32_t value; // that number
};

using Stack = std::vector<Entry>;

// The deepest stack a fragment may build, and the entries the check may
// copy and compare in all (a fragment is an expression; these bound the
// check's own work on one of the largest a request carries).
constexpr size_t kMaxEntries = 1024;
constexpr int64_t kMaxWork = int64_t(1) << 21;

constexpr int kNoSize = -1;

// The operator slots (opcode & 0x1f) between mul and shr.
enum : uint8_t
{
    kSlotRem = 10,
    kSlotAdd = 12,
    kSlotAnd = 14,
    kSlotOr = 15,
    kSlotXor = 16,
    kSlotNeg = 17,
    kSlotNot = 18,
    kSlotShl = 19,
};

// The kind of an entry of that type; false for the types that take no entry.
bool KindOf(int type, Kind* kind)
{
    switch (type)
    {
    case VM_TYPE_FLOAT:
    case VM_TYPE_INT:
    case VM_TYPE_BOOL:
        *kind = Kind::Word;
        return true;
    case VM_TYPE_DOUBLE:
    case VM_TYPE_LONG:
        *kind = Kind::Double;
        return true;
    case VM_TYPE_STRING:
        *kind = Kind::String;
        return true;
    case VM_TYPE_VARIABLE:
        *kind = Kind::Value;
        return true;
    default:
        return false;
    }
}

int BytesOf(Kind kind)
{
    switch (kind)
    {
    case Kind::Word:
        return 4;
    case Kind::Double:
    case Kind::String:
        return 8;
    case Kind::Value:
        return 16;
    default:
        return kNoSize;
    }
}

bool IsNumberType(int type)
{
    return type == VM_TYPE_DOUBLE || type == VM_TYPE_INT || type == VM_TYPE_LONG;
}

// Why a fragment is refused (the end of the error text).
namespace reason
{
constexpr const char* kUnderflow = "takes an entry the stack does not hold";
constexpr const char* kKind = "takes an entry of another kind than the stack holds there";
constexpr const char* kDeep = "leaves the stack deeper than a fragment may build it";
constexpr const char* kPaths = "is reached by paths that leave different stacks";
constexpr const char* kBreak = "is a break word, which a fragment may not hold";
constexpr const char* kNotAllowed = "is an instruction a fragment may not hold";
constexpr const char* kTarget = "takes its instance from a number that is not a constant";
constexpr const char* kOpenWith = "leaves a with-block open";
constexpr const char* kWith = "moves or takes a with-block's record";
constexpr const char* kResult = "leaves an entry on top that is not a value";
constexpr const char* kLarge = "needs more work to check than a fragment may take";
constexpr const char* kArguments = "calls a builtin with another number of arguments than it takes";
constexpr const char* kByReference = "reads a variable by reference, which a fragment may not";
} // namespace reason

class Checker
{
public:
    Checker(const VMBuffer* buffer)
        : m_words(buffer->m_words), m_size(buffer->m_size), m_starts(buffer->Starts()),
          m_offsetMap(buffer->OffsetMap())
    {
        int32_t count = 0;
        while (m_starts[count] < m_size)
            ++count;
        m_count = count;
        m_states.resize(size_t(count));
        m_seen.assign(size_t(count), false);
    }

    // The offset of the instruction at fault and why; true when every path
    // is sound.
    bool Run(int32_t* offset, const char** why)
    {
        m_states[0] = Stack();
        m_seen[0] = true;
        m_work.push_back(0);
        while (!m_work.empty())
        {
            const int32_t index = m_work.back();
            m_work.pop_back();
            Stack stack = m_states[size_t(index)];
            m_at = m_starts[index];
            if (!Step(index, stack))
            {
                *offset = m_at;
                *why = m_why;
                return false;
            }
        }
        return true;
    }

private:
    uint32_t Word(int32_t offset) const
    {
        uint32_t w;
        memcpy(&w, m_words + offset, 4);
        return w;
    }

    bool Fail(const char* why)
    {
        m_why = why;
        return false;
    }

    bool Spend(size_t entries)
    {
        m_spent += int64_t(entries) + 1;
        return m_spent <= kMaxWork || Fail(reason::kLarge);
    }

    // --- The stack ---

    bool Pop(Stack& s, Kind kind, Entry* taken = nullptr)
    {
        if (s.empty())
            return Fail(reason::kUnderflow);
        if (s.back().kind != kind)
            return Fail(s.back().kind == Kind::With ? reason::kWith : reason::kKind);
        if (taken != nullptr)
            *taken = s.back();
        s.pop_back();
        return true;
    }

    // The entry kind of an instruction's type; a type that takes no entry
    // is refused.
    bool EntryKind(int type, Kind* kind) { return KindOf(type, kind) || Fail(reason::kNotAllowed); }

    bool PopType(Stack& s, int type)
    {
        Kind kind;
        return EntryKind(type, &kind) && Pop(s, kind);
    }

    bool PushEntry(Stack& s, Kind kind, bool known = false, int32_t value = 0)
    {
        if (s.size() >= kMaxEntries)
            return Fail(reason::kDeep);
        s.push_back(Entry{kind, known, value});
        return true;
    }

    bool PushType(Stack& s, int type)
    {
        Kind kind;
        return EntryKind(type, &kind) && PushEntry(s, kind);
    }

    // The number of entries from the top that make up exactly `bytes`, none
    // of them a with-block's record, counted from entry `from` down; false
    // when the bytes end inside an entry or below the stack.
    bool EntriesOf(const Stack& s, size_t from, int64_t bytes, size_t* count)
    {
        size_t n = 0;
        while (bytes > 0)
        {
            if (from + n >= s.size())
                return Fail(reason::kUnderflow);
            const Entry& e = s[s.size() - 1 - from - n];
            if (e.kind == Kind::With)
                return Fail(reason::kWith);
            bytes -= BytesOf(e.kind);
            ++n;
        }
        if (bytes < 0)
            return Fail(reason::kKind);
        *count = n;
        return true;
    }

    // --- Where the code goes on ---

    // The state at instruction `index` (count: the end of the code) when a
    // path arrives there with s.
    bool Reach(int32_t index, const Stack& s)
    {
        if (!Spend(s.size()))
            return false;
        if (index >= m_count)
            return AtEnd(s, true);
        Stack& known = m_states[size_t(index)];
        if (!m_seen[size_t(index)])
        {
            m_seen[size_t(index)] = true;
            known = s;
            m_work.push_back(index);
            return true;
        }
        bool changed = false;
        for (size_t i = 0; i < s.size() || i < known.size(); ++i)
        {
            if (i >= s.size() || i >= known.size() || known[i].kind != s[i].kind)
            {
                // The error names the instruction where the paths meet.
                m_at = m_starts[index];
                return Fail(reason::kPaths);
            }
            Entry& k = known[i];
            if (k.known && (!s[i].known || s[i].value != k.value))
            {
                k.known = false;
                changed = true;
            }
        }
        if (changed)
            m_work.push_back(index);
        return true;
    }

    bool ReachOffset(int32_t offset, const Stack& s)
    {
        // The decoder let only instruction starts and the end through.
        const int32_t index = offset >= m_size ? m_count : m_offsetMap[offset / 4];
        return Reach(index, s);
    }

    // The code ends with s: no with-block may stay open, and what the run
    // takes as the result (a value entry on top, when at least 16 bytes are
    // left) must be a whole value.
    bool AtEnd(const Stack& s, bool takesTop)
    {
        int64_t bytes = 0;
        for (const Entry& e : s)
        {
            if (e.kind == Kind::With)
                return Fail(reason::kOpenWith);
            bytes += BytesOf(e.kind);
        }
        if (takesTop && bytes >= 16 && s.back().kind != Kind::Value)
            return Fail(reason::kResult);
        return true;
    }

    // --- Variable references ---

    // The entries a variable reference takes (an index, a target, the
    // holder and key that targets -9 and -10 name), as the general push
    // and pop handlers take them.
    bool TakeReference(Stack& s, uint32_t word, int32_t offset, bool write)
    {
        int32_t target = VM_Immediate(word);
        if (VM_HasOperand(word))
        {
            const uint32_t op = Word(offset + 4);
            const bool popsIndex = write ? VM_VarWritePopsIndex(op) : VM_VarReadPopsIndex(op);
            if (popsIndex && !Pop(s, Kind::Word))
                return false;
            if (VM_VarTargetOnStack(op))
            {
                Entry t;
                if (!Pop(s, Kind::Word, &t))
                    return false;
                if (!t.known)
                    return Fail(reason::kTarget);
                target = t.value;
            }
            if ((op & VM_VAR_INSTANCE_ID) != 0)
                target += VM_TARGET_INSTANCE_BASE;
            // A read by reference gives the address of an element (for the
            // write through it that follows in game code) and makes arrays
            // of what it passes: a watch would hand out a raw address and
            // change the game.
            if (!write && VM_VarByReference(op))
                return Fail(reason::kByReference);
        }
        if (target == VM_TARGET_MEMBER)
            return Pop(s, Kind::Value) && Pop(s, Kind::Value);
        if (target == VM_TARGET_STACK)
            return Pop(s, Kind::Value);
        return true;
    }

    // --- One instruction ---

    bool Step(int32_t index, Stack& s)
    {
        const int32_t offset = m_starts[index];
        const uint32_t word = Word(offset);
        const int type1 = VM_Type1(word);
        const int type2 = VM_Type2(word);
        const int mode = VM_Mode(word);
        const uint8_t slot = VM_Slot(word);
        const int32_t branchTarget = offset + 4 * VM_BranchOffset(word);
        switch (slot)
        {
        case VM_SLOT_PUSH:
            if (!PushInstruction(s, word, offset))
                return false;
            break;
        case VM_SLOT_PUSH_LOCAL:
        case VM_SLOT_PUSH_GLOBAL:
        case VM_SLOT_PUSH_BUILTIN:
            if (!PushEntry(s, Kind::Value))
                return false;
            break;
        case VM_SLOT_PUSH_I:
            if (!PushEntry(s, Kind::Word, true, VM_Immediate(word)))
                return false;
            break;
        case VM_SLOT_POP:
            if (!PopInstruction(s, word, offset))
                return false;
            break;
        case VM_SLOT_DUP:
            if (!Dup(s, word))
                return false;
            break;
        case VM_SLOT_CONV:
            if (!PopType(s, type1))
                return false;
            if ((mode & 1) != 0)
            {
                if (!PushEntry(s, Kind::Word))
                    return false;
            }
            else if ((mode & 2) != 0)
            {
                if (!PushEntry(s, Kind::Value))
                    return false;
            }
            else if (!PushType(s, type2))
                return false;
            break;
        case VM_SLOT_PUSHENV:
            if (VM_PushEnvIsStruct(word))
            {
                if (!Pop(s, Kind::Value))
                    return false;
            }
            else
            {
                Entry t;
                if (!Pop(s, Kind::Word, &t))
                    return false;
                if (!t.known)
                    return Fail(reason::kTarget);
                if (t.value == VM_TARGET_STACK && !Pop(s, Kind::Value))
                    return false;
            }
            if (!PushEntry(s, Kind::With))
                return false;
            return ReachOffset(branchTarget, s) && Reach(index + 1, s);
        case VM_SLOT_POPENV:
            if (s.empty() || s.back().kind != Kind::With)
                return Fail(s.empty() ? reason::kUnderflow : reason::kKind);
            if (!VM_PopEnvIsExit(word) && !ReachOffset(branchTarget, s))
                return false;
            s.pop_back();
            break;
        case VM_SLOT_B:
            return ReachOffset(branchTarget, s);
        case VM_SLOT_BT:
        case VM_SLOT_BF:
            if (!Pop(s, Kind::Word))
                return false;
            return ReachOffset(branchTarget, s) && Reach(index + 1, s);
        case VM_SLOT_CALL:
        {
            // The count is the immediate's 16 bits; callv also takes the
            // function and its self.
            int64_t taken = int64_t(word & 0xFFFFu);
            if (type1 == VM_TYPE_VARIABLE)
                taken += 2;
            else if (type1 != VM_TYPE_INT)
                return Fail(reason::kNotAllowed);
            else if (!BuiltinTakes(Word(offset + 4), taken))
                return Fail(reason::kArguments);
            for (int64_t i = 0; i < taken; ++i)
                if (!Pop(s, Kind::Value))
                    return false;
            if (!PushEntry(s, Kind::Value))
                return false;
            break;
        }
        case VM_SLOT_RET:
            // The returned entry becomes a whole value; the code ends.
            if (Kind kind; KindOf(type1, &kind) && !Pop(s, kind))
                return false;
            return PushEntry(s, Kind::Value) && AtEnd(s, false);
        case VM_SLOT_EXIT:
            return AtEnd(s, false);
        case VM_SLOT_POPZ:
            if (!PopType(s, type1))
                return false;
            break;
        case VM_SLOT_BREAK:
            if (VM_Opcode(word) != VM_OP_BREAK)
            {
                // popz of the old numbering.
                if (!PopType(s, type1))
                    return false;
                break;
            }
            if (!Break(s, word))
                return false;
            break;
        case kSlotNeg:
        case kSlotNot:
            if (!PopType(s, type1))
                return false;
            if (mode == 1 || mode == 2)
            {
                if (!PushEntry(s, slot == kSlotNot && mode == 1 ? Kind::Word : Kind::Value))
                    return false;
            }
            else if (!PushEntry(s, type1 == VM_TYPE_STRING ? Kind::Value : KindOfSized(type1)))
                return false;
            break;
        case VM_SLOT_SET:
            if (!PopType(s, type1) || !PopType(s, type2) || !PushEntry(s, Kind::Word))
                return false;
            break;
        default:
            // mul to shr: the two operators' entries give one result.
            if (!PopType(s, type1) || !PopType(s, type2))
                return false;
            if (!PushResult(s, BinaryResult(slot, mode, type1, type2)))
                return false;
            break;
        }
        return Reach(index + 1, s);
    }

    // A builtin reads the arguments it was registered with, also past those
    // the call pushed (the compiler never calls one otherwise): a fragment
    // must give it exactly that many. Scripts pad what is missing; an index
    // that names no builtin is the call's own error.
    static bool BuiltinTakes(uint32_t index, int64_t count)
    {
        if (int32_t(index) < 0 || int32_t(index) >= FUNCTION_INDEX_SCRIPT_BASE)
            return true;
        BuiltinEntry* entry = nullptr;
        BuiltinFn function = nullptr;
        int argc = -1;
        GetBuiltinEntry(int32_t(index), &entry, &function, &argc);
        return argc < 0 || argc == count;
    }

    static Kind KindOfSized(int type)
    {
        Kind kind = Kind::Word;
        KindOf(type, &kind);
        return kind;
    }

    // The result of mul ... shr (slots 8 to 20 but for neg, not and set).
    // Kind::With stands for a result the check cannot tell, refused below.
    Kind BinaryResult(uint8_t slot, int mode, int type1, int type2)
    {
        bool script;
        switch (slot)
        {
        case kSlotAdd:
            script = mode == 1 || mode == 2;
            break;
        case kSlotRem:
            script = false;
            break;
        case kSlotAnd:
        case kSlotOr:
        case kSlotXor:
        case kSlotShl:
        case VM_SLOT_SHR:
            script = mode != 0;
            break;
        default: // mul, div, mod and sub
            script = mode == 1;
            break;
        }
        if (script || type1 == VM_TYPE_VARIABLE || type2 == VM_TYPE_VARIABLE)
            return Kind::Value;
        // Typed numbers: int with int stays int, anything wider is 8 bytes.
        // Strings, bools and floats (whose result depends on the text or
        // the pair) and the typed shifts are not for fragments.
        if (slot == kSlotShl || slot == VM_SLOT_SHR || !IsNumberType(type1) || !IsNumberType(type2))
            return Kind::With;
        return type1 == VM_TYPE_INT && type2 == VM_TYPE_INT ? Kind::Word : Kind::Double;
    }

    // An operator's result (Kind::With: one the check cannot tell).
    bool PushResult(Stack& s, Kind kind)
    {
        if (kind == Kind::With)
            return Fail(reason::kNotAllowed);
        return PushEntry(s, kind);
    }

    // push and pushv.
    bool PushInstruction(Stack& s, uint32_t word, int32_t offset)
    {
        const int type = VM_Type1(word);
        switch (type)
        {
        case VM_TYPE_IMMEDIATE:
            return PushEntry(s, Kind::Word, true, VM_Immediate(word));
        case VM_TYPE_INT:
        {
            int32_t value;
            memcpy(&value, m_words + offset + 4, 4);
            return PushEntry(s, Kind::Word, true, value);
        }
        case VM_TYPE_DEBUGSTR:
            return PushEntry(s, Kind::String);
        case VM_TYPE_VARIABLE:
            return TakeReference(s, word, offset, false) && PushEntry(s, Kind::Value);
        default:
            return PushType(s, type);
        }
    }

    // pop, popv and the swap form pop.e.
    bool PopInstruction(Stack& s, uint32_t word, int32_t offset)
    {
        const int type1 = VM_Type1(word);
        const int type2 = VM_Type2(word);
        if (type1 == VM_TYPE_IMMEDIATE)
            return Swap(s, word);
        if (type1 != VM_TYPE_INT && type1 != VM_TYPE_VARIABLE)
            return Fail(reason::kNotAllowed);
        const bool intForm = type1 == VM_TYPE_INT;
        const bool deleteMode = type2 == VM_TYPE_DELETE;
        const bool noValue = type2 == VM_TYPE_UNDEFINED || deleteMode;
        if (noValue && intForm)
            return Fail(reason::kNotAllowed);
        if (!noValue && type2 == VM_TYPE_FLOAT)
            return Fail(reason::kNotAllowed);
        if (intForm && !PopType(s, type2))
            return false;
        if (!TakeReference(s, word, offset, true))
            return false;
        if (!intForm && !noValue && !PopType(s, type2))
            return false;
        return !deleteMode || PushEntry(s, Kind::Value);
    }

    // pop.e: the top entry of type2 moves below the entries of `depth`
    // bytes; the pointer then moves by `adjust` words, which in a fragment
    // may only take whole entries off.
    bool Swap(Stack& s, uint32_t word)
    {
        Kind kind;
        if (!KindOf(VM_Type2(word), &kind))
            return Fail(reason::kNotAllowed);
        const int64_t depth = 4 * int64_t(VM_PopSwapDepth(word));
        const int64_t adjust = 4 * int64_t(VM_PopSwapAdjust(word));
        if (depth < 0 || adjust < 0)
            return Fail(reason::kNotAllowed);
        if (s.empty())
            return Fail(reason::kUnderflow);
        if (s.back().kind != kind)
            return Fail(s.back().kind == Kind::With ? reason::kWith : reason::kKind);
        size_t below = 0;
        if (!EntriesOf(s, 1, depth, &below))
            return false;
        const Entry moved = s.back();
        s.pop_back();
        s.insert(s.end() - ptrdiff_t(below), moved);
        size_t dropped = 0;
        if (!EntriesOf(s, 0, adjust, &dropped))
            return false;
        s.resize(s.size() - dropped);
        return true;
    }

    bool Dup(Stack& s, uint32_t word)
    {
        const int type = VM_Type1(word);
        Kind kind;
        if (type > VM_TYPE_STRING || !KindOf(type, &kind))
            return Fail(reason::kNotAllowed);
        const int64_t entry = VM_StackEntrySize(type);
        if (VM_DupIsSwap(word))
        {
            if (type != VM_TYPE_INT && type != VM_TYPE_VARIABLE)
                return Fail(reason::kNotAllowed);
            const int64_t top = VM_DupSwapTop(word) * entry;
            const int64_t below = VM_DupSwapBelow(word) * entry;
            if (top == 0 || below == 0)
                return true;
            size_t topCount = 0;
            size_t belowCount = 0;
            if (!EntriesOf(s, 0, top, &topCount) || !EntriesOf(s, topCount, below, &belowCount))
                return false;
            // [.. B T] becomes [.. T B].
            const auto first = s.end() - ptrdiff_t(topCount + belowCount);
            std::rotate(first, s.end() - ptrdiff_t(topCount), s.end());
            return true;
        }
        size_t count = 0;
        if (!EntriesOf(s, 0, int64_t(VM_DupCount(word)) * entry, &count))
            return false;
        const size_t from = s.size() - count;
        for (size_t i = from; i < from + count; ++i)
        {
            // Values and strings are copied with their references: only
            // entries of exactly that kind; raw copies only of plain numbers.
            const Kind k = s[i].kind;
            const bool plain = k == Kind::Word || k == Kind::Double;
            if ((kind == Kind::Value || kind == Kind::String) ? k != kind : !plain)
                return Fail(reason::kKind);
        }
        if (s.size() + count > kMaxEntries)
            return Fail(reason::kDeep);
        for (size_t i = from; i < from + count; ++i)
            s.push_back(s[i]);
        return Spend(count);
    }

    // The break sub-codes a fragment may hold: the array reads, the owner
    // setting and the tests. A breakpoint, the array writes through element
    // pointers and the statics are refused.
    bool Break(Stack& s, uint32_t word)
    {
        switch (VM_Immediate(word))
        {
        case VM_BREAK_POINT:
            return Fail(reason::kBreak);
        case VM_BREAK_CHKINDEX:
            if (s.empty() || s.back().kind != Kind::Word)
                return Fail(s.empty() ? reason::kUnderflow : reason::kKind);
            return true;
        case VM_BREAK_PUSHAF:
            return Pop(s, Kind::Word) && Pop(s, Kind::Value) && PushEntry(s, Kind::Value);
        case VM_BREAK_SETOWNER:
            return Pop(s, Kind::Word);
        case VM_BREAK_ISSTATICOK:
            return PushEntry(s, Kind::Word);
        case VM_BREAK_ISNULLISH:
            if (s.empty() || s.back().kind != Kind::Value)
                return Fail(s.empty() ? reason::kUnderflow : reason::kKind);
            return PushEntry(s, Kind::Word);
        default:
            return Fail(reason::kNotAllowed);
        }
    }

    const uint8_t* m_words;
    int32_t m_size;
    const int32_t* m_starts;
    const int32_t* m_offsetMap;
    int32_t m_count = 0;
    std::vector<Stack> m_states;
    std::vector<bool> m_seen;
    std::vector<int32_t> m_work;
    int64_t m_spent = 0;
    int32_t m_at = 0;
    const char* m_why = "";
};

void SetError(std::string* error, const char* name, int32_t offset, const char* why)
{
    char text[256];
    snprintf(text, sizeof text, "Malformed code in %s: instruction at %08x %s", name, uint32_t(offset), why);
    *error = text;
}

} // namespace

bool VM_CheckFragment(VMBuffer* buffer, const char* name, std::string* error)
{
    if (buffer == nullptr || buffer->m_size <= 0 || buffer->m_words == nullptr)
    {
        *error = std::string("Malformed code in ") + name + ": it holds no instruction";
        return false;
    }
    VMDecodeError decodeError = {VMDecodeError::CutOff, 0, -1};
    if (!DecodeCodeBuffer(buffer, &decodeError))
    {
        SetError(error, name, decodeError.offset, VMDecodeError_Text(decodeError));
        return false;
    }
    Checker checker(buffer);
    int32_t offset = 0;
    const char* why = "";
    if (!checker.Run(&offset, &why))
    {
        SetError(error, name, offset, why);
        return false;
    }
    return true;
}

VMFragmentDeadline VM_FragmentDeadline = {INT64_MAX, 0};

bool VM_FragmentOverTime()
{
    return Timing_Ticks() >= VM_FragmentDeadline.ticks;
}

int64_t VM_FragmentTimeLeft()
{
    if (VM_FragmentDeadline.ticks == INT64_MAX)
        return INT64_MAX;
    const int64_t left = VM_FragmentDeadline.ticks - Timing_Ticks();
    return left <= 0 ? 0 : int64_t(double(left) / Timing_TicksPerMicrosecond());
}

std::string VM_FragmentOverTimeText()
{
    char text[160];
    snprintf(text, sizeof text,
             "Code fragment stopped: the debugger's request took more than %lld ms (DebuggerFragmentMaxTime)",
             static_cast<long long>(VM_FragmentDeadline.milliseconds));
    return text;
}

uint8_t* VM_FragmentStep(VMExec* context, uint8_t* sp)
{
    // The clock is read after every instruction, since one builtin call may
    // take long (a string of ten million characters) and the reading is one
    // counter load. A block that the memory limit refused ends the run too,
    // also where nothing raised an error for it.
    if (!g_bErrorRaised && --VM_Debug.fragmentLeft >= 0 && !VM_FragmentOverTime() &&
        !MemoryManager::RunLimitPassed())
        return sp;
    if (!g_bErrorRaised && VM_Debug.fragmentLeft < 0)
        FatalError(context, "Code fragment stopped after %lld instructions (DebuggerFragmentMaxInstructions)",
                   static_cast<long long>(VM_Debug.fragmentBudget));
    else if (!g_bErrorRaised && MemoryManager::RunLimitPassed())
        FatalError(context, "Code fragment stopped: it would allocate more than its memory limit "
                            "(DebuggerFragmentMaxMemory)");
    else if (!g_bErrorRaised)
        FatalError(context, "%s", VM_FragmentOverTimeText().c_str());
    // Errors raised while a fragment runs do not stop a handler midway;
    // what it left on the stack may not be what the check foresaw, so
    // nothing more runs and nothing on the stack becomes the result.
    context->pc = VM_DecodedOf(context)->length;
    context->callDepth = 0;
    VM_MarkMoved(context);
    return context->stackStart;
}

namespace
{

// More fragments than this never wait inside one another (a watch served
// while a condition's dialog is up is two).
constexpr int32_t kMaxSetAside = 16;
VMExec* s_SetAside[kMaxSetAside] = {};
int32_t s_SetAsideCount = 0;

} // namespace

VMSetAside::VMSetAside() : m_context(VM_CurrentExec)
{
    if (s_SetAsideCount < kMaxSetAside)
        s_SetAside[s_SetAsideCount] = m_context;
    ++s_SetAsideCount;
    VM_CurrentExec = nullptr;
}

VMSetAside::~VMSetAside()
{
    --s_SetAsideCount;
    if (s_SetAsideCount < kMaxSetAside)
        s_SetAside[s_SetAsideCount] = nullptr;
    VM_CurrentExec = m_context;
}

int32_t VM_SetAsideCount()
{
    return s_SetAsideCount < kMaxSetAside ? s_SetAsideCount : kMaxSetAside;
}

VMExec* VM_SetAsideContext(int32_t index)
{
    return index >= 0 && index < VM_SetAsideCount() ? s_SetAside[index] : nullptr;
}
