#include "Files/Code/Code_VMStackMap.h"

#include "Files/Code/Code_Builtin.h"
#include "Files/Code/Code_Instruction.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_VM.h"
#include "Files/Code/Code_VMBreakpoints.h"
#include "Files/Code/Code_VMBuffer.h"
#include "Files/Code/Code_VMStack.h"
#include "Platform/MemoryManager.h"
#include "Platform/MemoryManager_Quiet.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

VMFailedCall VM_FailedCall = {nullptr, nullptr, 0, 0};

namespace
{

using Kind = VMEntryKind;

struct Entry
{
    Kind kind;
    bool known;    // a number the code gave as a constant (a Word, or a Value made of one)
    int32_t value; // that number
};

using Stack = std::vector<Entry>;

// How strictly the code is followed: a fragment is refused at its first
// doubt; the game's code is mapped as far as it can be told.
enum class Policy
{
    Fragment,
    Game
};

// The deepest stack followed, and the entries the analysis may copy and
// compare in all (a fragment is an expression; these bound the work on one
// of the largest a request carries, and on the game's largest blocks).
constexpr size_t kMaxEntries = 1024;
constexpr int64_t kFragmentWork = int64_t(1) << 21;
constexpr int64_t kGameWork = int64_t(1) << 24;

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
constexpr const char* kLeftOver = "ends with entries left under its result";
constexpr const char* kLarge = "needs more work to check than a fragment may take";
constexpr const char* kArguments = "calls a builtin with another number of arguments than it takes";
constexpr const char* kByReference = "reads a variable by reference, which a fragment may not";
constexpr const char* kTryTargets = "hangs a try whose catch and finally are not constants of its code";
} // namespace reason

// How the code ends where a path leaves it.
enum class End
{
    Off, // runs off its end: the entry on top is the run's result
    Ret, // ret: the entry it returns is on top
    Exit
};

// Follows the code of a decoding from one start along every path. Each
// instruction reached gets the entries the stack holds before it and how
// many of them stay untouched by it (the rest it takes, or moves). Under
// the fragment policy the first doubt ends the analysis with its reason;
// under the game policy an instruction in doubt (and paths that meet with
// different stacks) makes every instruction reached from it unknown.
class Analysis
{
public:
    Analysis(const VMDecodedHeader* code, Policy policy)
        : m_policy(policy), m_words(code->words), m_size(code->length), m_starts(code->starts),
          m_offsetMap(code->offsetMap)
    {
        int32_t count = 0;
        while (m_starts[count] < m_size)
            ++count;
        m_count = count;
        // One more for the end of the code.
        m_states.resize(size_t(count) + 1);
        m_seen.assign(size_t(count) + 1, false);
        m_low.assign(size_t(count) + 1, 0);
        m_tryHook = -1;
        int32_t hook = -1;
        if (FindFunctionIndex("@@try_hook@@", &hook))
            m_tryHook = hook;
    }

    // From the instruction at startIndex. False (fragment policy only)
    // with the offset of the instruction at fault and why.
    bool Run(int32_t startIndex, int32_t* offset, const char** why)
    {
        if (startIndex < 0 || startIndex > m_count)
            return false;
        m_seen[size_t(startIndex)] = true;
        m_work.push_back(startIndex);
        while (!m_work.empty())
        {
            const int32_t index = m_work.back();
            m_work.pop_back();
            if (index == m_count)
                continue;
            Stack stack = m_states[size_t(index)];
            m_at = m_starts[index];
            m_index = index;
            m_touch = stack.size();
            const bool stepped = Step(index, stack);
            // An instruction in doubt may take anything of its stack.
            m_low[size_t(index)] = stepped ? uint16_t(m_touch) : uint16_t(0);
            if (stepped)
                continue;
            if (m_policy == Policy::Fragment || m_outOfWork)
            {
                if (offset != nullptr)
                    *offset = m_at;
                if (why != nullptr)
                    *why = m_why;
                m_failed = true;
                return false;
            }
            m_doubt.push_back(index);
        }
        if (m_policy == Policy::Game)
            SpreadDoubt();
        return true;
    }

    // The entries before instruction `index` (m_count: the end of the
    // code), null when no sound path reaches it.
    const Stack* StateAt(int32_t index) const
    {
        if (m_failed || index < 0 || index > m_count || !m_seen[size_t(index)] ||
            (!m_unknown.empty() && m_unknown[size_t(index)]))
            return nullptr;
        return &m_states[size_t(index)];
    }
    // How many of those entries the instruction leaves untouched.
    size_t UntouchedAt(int32_t index) const { return m_low[size_t(index)]; }
    int32_t Count() const { return m_count; }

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
        if (m_spent <= (m_policy == Policy::Fragment ? kFragmentWork : kGameWork))
            return true;
        m_outOfWork = true;
        return Fail(reason::kLarge);
    }

    // --- The stack ---

    void Touched(const Stack& s, size_t from)
    {
        (void)s;
        m_touch = std::min(m_touch, from);
    }

    bool Pop(Stack& s, Kind kind, Entry* taken = nullptr)
    {
        if (s.empty())
            return Fail(reason::kUnderflow);
        if (s.back().kind != kind)
            return Fail(s.back().kind == Kind::With ? reason::kWith : reason::kKind);
        if (taken != nullptr)
            *taken = s.back();
        s.pop_back();
        Touched(s, s.size());
        return true;
    }

    // The entry kind of an instruction's type; a type that takes no entry
    // is refused.
    bool EntryKind(int type, Kind* kind) { return KindOf(type, kind) || Fail(reason::kNotAllowed); }

    bool PopType(Stack& s, int type, Entry* taken = nullptr)
    {
        Kind kind;
        return EntryKind(type, &kind) && Pop(s, kind, taken);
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

    // The state at instruction `index` (m_count: the end of the code) when
    // a path arrives there with s.
    bool Reach(int32_t index, const Stack& s)
    {
        if (!Spend(s.size()))
            return false;
        if (index >= m_count && !AtEnd(s, End::Off))
            return false;
        if (index > m_count)
            index = m_count;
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
                if (m_policy == Policy::Game)
                {
                    // Neither stack can be told there, nor anywhere after.
                    m_clash.push_back(index);
                    return true;
                }
                // The error names the instruction where the paths meet.
                m_at = index < m_count ? m_starts[index] : m_size;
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
        return Reach(IndexOf(offset), s);
    }

    int32_t IndexOf(int32_t offset) const { return offset >= m_size ? m_count : m_offsetMap[offset / 4]; }

    bool ReachNext(int32_t index, const Stack& s) { return Reach(index + 1, s); }

    // A fragment ends with its one result or nothing (a ret's on top, what
    // runs off the end on top; an exit with nothing), and no with-block
    // open. The game's code may end as it likes.
    bool AtEnd(const Stack& s, End end)
    {
        if (m_policy == Policy::Game)
            return true;
        for (const Entry& e : s)
            if (e.kind == Kind::With)
                return Fail(reason::kOpenWith);
        if (end == End::Off && !s.empty() && s.back().kind != Kind::Value)
            return Fail(reason::kResult);
        const size_t most = end == End::Exit ? 0 : 1;
        if (s.size() > most)
            return Fail(reason::kLeftOver);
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
                {
                    if (m_policy == Policy::Fragment)
                        return Fail(reason::kTarget);
                    // A computed target names an instance or an object: the
                    // compiler writes the holder's targets as constants.
                    return true;
                }
                target = t.value;
            }
            if ((op & VM_VAR_INSTANCE_ID) != 0)
                target += VM_TARGET_INSTANCE_BASE;
            // A read by reference gives the address of an element (for the
            // write through it that follows in game code) and makes arrays
            // of what it passes: a watch would hand out a raw address and
            // change the game.
            if (!write && VM_VarByReference(op) && m_policy == Policy::Fragment)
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
        {
            Entry from;
            if (!PopType(s, type1, &from))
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
            else if (type1 == VM_TYPE_INT && type2 == VM_TYPE_VARIABLE)
            {
                // The constant stays known in its value (a try's targets).
                if (!PushEntry(s, Kind::Value, from.known, from.value))
                    return false;
            }
            else if (!PushType(s, type2))
                return false;
            break;
        }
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
                if (!t.known && m_policy == Policy::Fragment)
                    return Fail(reason::kTarget);
                // (A computed target names an instance or an object.)
                if (t.known && t.value == VM_TARGET_STACK && !Pop(s, Kind::Value))
                    return false;
            }
            if (!PushEntry(s, Kind::With))
                return false;
            return ReachOffset(branchTarget, s) && ReachNext(index, s);
        case VM_SLOT_POPENV:
            if (s.empty() || s.back().kind != Kind::With)
                return Fail(s.empty() ? reason::kUnderflow : reason::kKind);
            if (!VM_PopEnvIsExit(word) && !ReachOffset(branchTarget, s))
                return false;
            s.pop_back();
            Touched(s, s.size());
            break;
        case VM_SLOT_B:
            return ReachOffset(branchTarget, s);
        case VM_SLOT_BT:
        case VM_SLOT_BF:
            if (!Pop(s, Kind::Word))
                return false;
            return ReachOffset(branchTarget, s) && ReachNext(index, s);
        case VM_SLOT_CALL:
            if (!Call(s, word, offset, type1))
                return false;
            break;
        case VM_SLOT_RET:
            // The returned entry becomes a whole value; the code ends.
            if (Kind kind; KindOf(type1, &kind) && !Pop(s, kind))
                return false;
            return PushEntry(s, Kind::Value) && AtEnd(s, End::Ret);
        case VM_SLOT_EXIT:
            return AtEnd(s, End::Exit);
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
        return ReachNext(index, s);
    }

    // call and callv: the arguments (and callv's function and self) give
    // one value. A try's hook also makes its catch and finally places of
    // the code, reached (when the try catches) with the stack as it stands
    // after the hook's arguments and the value thrown on top.
    bool Call(Stack& s, uint32_t word, int32_t offset, int type1)
    {
        // The count is the immediate's 16 bits; callv also takes the
        // function and its self.
        int64_t taken = int64_t(word & 0xFFFFu);
        bool hook = false;
        if (type1 == VM_TYPE_VARIABLE)
        {
            taken += 2;
        }
        else if (type1 != VM_TYPE_INT)
        {
            return Fail(reason::kNotAllowed);
        }
        else
        {
            const uint32_t index = Word(offset + 4);
            if (m_policy == Policy::Fragment && !BuiltinTakes(index, taken))
                return Fail(reason::kArguments);
            hook = int32_t(index) == m_tryHook && taken == 2;
        }
        Entry targets[2] = {};
        for (int64_t i = 0; i < taken; ++i)
        {
            Entry e;
            if (!Pop(s, Kind::Value, &e))
                return false;
            if (i < 2)
                targets[i] = e;
        }
        if (hook)
        {
            const bool constant = targets[0].known && targets[1].known;
            if (!constant && m_policy == Policy::Fragment)
                return Fail(reason::kTryTargets);
            for (int i = 0; constant && i < 2; ++i)
            {
                const int32_t target = targets[i].value;
                if (target == -1)
                    continue;
                if (target < 0 || target >= m_size || (target & 3) != 0 || m_offsetMap[target / 4] < 0)
                {
                    if (m_policy == Policy::Fragment)
                        return Fail(reason::kTryTargets);
                    continue;
                }
                Stack caught = s;
                if (m_policy == Policy::Game)
                    m_edges.push_back({m_index, IndexOf(target)});
                if (!PushEntry(caught, Kind::Value) || !ReachOffset(target, caught))
                    return false;
            }
        }
        return PushEntry(s, Kind::Value);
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
    // Kind::With stands for a result the analysis cannot tell, refused below.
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
        // the pair) and the typed shifts are not told.
        if (slot == kSlotShl || slot == VM_SLOT_SHR || !IsNumberType(type1) || !IsNumberType(type2))
            return Kind::With;
        return type1 == VM_TYPE_INT && type2 == VM_TYPE_INT ? Kind::Word : Kind::Double;
    }

    // An operator's result (Kind::With: one the analysis cannot tell).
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
    // bytes; the pointer then moves by `adjust` words, which may only take
    // whole entries off.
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
        Touched(s, s.size() - below);
        s.insert(s.end() - ptrdiff_t(below), moved);
        size_t dropped = 0;
        if (!EntriesOf(s, 0, adjust, &dropped))
            return false;
        s.resize(s.size() - dropped);
        Touched(s, s.size());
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
            Touched(s, s.size() - topCount - belowCount);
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

    // The break sub-codes: the array reads, the owner setting and the tests
    // (in a fragment only these); in the game's code also the array writes
    // through element pointers and the statics. A breakpoint stands for
    // the word it replaced, which the analysis reads (the break words are
    // out while it runs).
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
            break;
        }
        if (m_policy == Policy::Fragment)
            return Fail(reason::kNotAllowed);
        switch (VM_Immediate(word))
        {
        case VM_BREAK_POPAF:
            return Pop(s, Kind::Word) && Pop(s, Kind::Value) && Pop(s, Kind::Value);
        case VM_BREAK_PUSHAC:
            return Pop(s, Kind::Word) && Pop(s, Kind::Value) && PushEntry(s, Kind::Value);
        case VM_BREAK_SETSTATIC:
        case VM_BREAK_SAVEAREF:
        case VM_BREAK_RESTOREAREF:
            return true;
        default:
            return Fail(reason::kNotAllowed);
        }
    }

    // --- Doubt (the game policy) ---

    // Where the code may go on after the instruction at `index` whatever
    // its stack: on, and to its branch target.
    void Successors(int32_t index, std::vector<int32_t>* out) const
    {
        const int32_t offset = m_starts[index];
        const uint32_t word = Word(offset);
        const uint8_t slot = VM_Slot(word);
        const int32_t target = offset + 4 * VM_BranchOffset(word);
        auto at = [&](int32_t o) { return o >= m_size ? m_count : m_offsetMap[o / 4]; };
        switch (slot)
        {
        case VM_SLOT_RET:
        case VM_SLOT_EXIT:
            return;
        case VM_SLOT_B:
            out->push_back(at(target));
            return;
        case VM_SLOT_BT:
        case VM_SLOT_BF:
        case VM_SLOT_PUSHENV:
            out->push_back(at(target));
            break;
        case VM_SLOT_POPENV:
            if (!VM_PopEnvIsExit(word))
                out->push_back(at(target));
            break;
        default:
            break;
        }
        out->push_back(index + 1);
    }

    // Every instruction reached from one in doubt (or from where paths met
    // with different stacks, or from a try whose places came from such a
    // path) is unknown.
    void SpreadDoubt()
    {
        if (m_doubt.empty() && m_clash.empty())
            return;
        m_unknown.assign(size_t(m_count) + 1, false);
        std::vector<int32_t> work;
        auto mark = [&](int32_t index)
        {
            if (index >= 0 && index <= m_count && !m_unknown[size_t(index)])
            {
                m_unknown[size_t(index)] = true;
                work.push_back(index);
            }
        };
        std::sort(m_edges.begin(), m_edges.end());
        std::vector<int32_t> next;
        // Where the code goes on from an instruction, and the places its
        // following led to besides (a try's).
        auto spread = [&](int32_t index)
        {
            if (index >= m_count)
                return;
            next.clear();
            Successors(index, &next);
            for (const int32_t n : next)
                mark(n);
            auto it = std::lower_bound(m_edges.begin(), m_edges.end(),
                                       std::pair<int32_t, int32_t>{index, INT32_MIN});
            for (; it != m_edges.end() && it->first == index; ++it)
                mark(it->second);
        };
        for (const int32_t index : m_clash)
            mark(index);
        // (An instruction in doubt keeps the entries it found.)
        for (const int32_t index : m_doubt)
            spread(index);
        while (!work.empty())
        {
            const int32_t index = work.back();
            work.pop_back();
            spread(index);
        }
    }

    const Policy m_policy;
    const uint8_t* m_words;
    int32_t m_size;
    const int32_t* m_starts;
    const int32_t* m_offsetMap;
    int32_t m_count = 0;
    int32_t m_tryHook = -1;
    std::vector<Stack> m_states;
    std::vector<bool> m_seen;
    std::vector<uint16_t> m_low;
    std::vector<int32_t> m_work;
    std::vector<int32_t> m_doubt;
    std::vector<int32_t> m_clash;
    std::vector<std::pair<int32_t, int32_t>> m_edges;
    std::vector<bool> m_unknown;
    int64_t m_spent = 0;
    int32_t m_at = 0;
    int32_t m_index = 0;
    size_t m_touch = 0;
    bool m_outOfWork = false;
    bool m_failed = false;
    const char* m_why = "";
};

} // namespace

bool VM_FollowFragment(const VMBuffer* buffer, int32_t* offset, const char** why)
{
    Analysis analysis(VM_DecodedHeaderOf(buffer->m_handlers), Policy::Fragment);
    return analysis.Run(0, offset, why);
}

// --- The maps of the game's code ---

// What one analysis found, kept with the decoding: for each instruction
// (and the end), where its entries start in `kinds` (-1: unknown), how many
// there are and how many the instruction leaves untouched.
struct VMStackMap
{
    VMStackMap* next;
    int32_t startIndex;
    std::vector<int32_t> first;
    std::vector<uint16_t> depth;
    std::vector<uint16_t> untouched;
    std::vector<Kind> kinds;
};

void VM_FreeStackMaps(VMDecodedHeader* header)
{
    for (VMStackMap* map = header->stackMaps; map != nullptr;)
    {
        VMStackMap* next = map->next;
        delete map;
        map = next;
    }
    header->stackMaps = nullptr;
}

namespace
{

// The entries known before an instruction of one code block.
struct Shape
{
    const Kind* kinds = nullptr;
    int32_t count = 0;
    int32_t untouched = 0;
};

// The map of the code's block from its start, made the first time it is
// asked for; null when it cannot be made (no memory for it, the code not
// decoded).
const VMStackMap* MapOf(const CCode* code)
{
    if (code == nullptr || code->m_bytecode == nullptr)
        return nullptr;
    VMBuffer* buffer = code->m_bytecode;
    if (buffer->m_handlers == nullptr && !DecodeCodeBuffer(buffer))
        return nullptr;
    VMDecodedHeader* header = VM_DecodedHeaderOf(buffer->m_handlers);
    const int32_t startIndex = VMBuffer_IndexAt(buffer, code->m_startOffset);
    if (startIndex < 0)
        return nullptr;
    for (VMStackMap* map = header->stackMaps; map != nullptr; map = map->next)
        if (map->startIndex == startIndex)
            return map;
    // The map's own memory may be what is short (an exception of running
    // out of it is being caught): it is then not made, quietly. It is the
    // runner's, not the code's: a debugger's fragment stopped near its
    // memory budget still has its map.
    MemoryManager_QuietScope quiet;
    MemoryManager::RunLimitScope unlimited(INT64_MAX);
    try
    {
        // The game's own words, not the debugger's break words.
        const VMBreakWordsOut out;
        Analysis analysis(header, Policy::Game);
        analysis.Run(startIndex, nullptr, nullptr);
        auto* map = new VMStackMap{nullptr, startIndex, {}, {}, {}, {}};
        const int32_t count = analysis.Count();
        map->first.assign(size_t(count) + 1, -1);
        map->depth.assign(size_t(count) + 1, 0);
        map->untouched.assign(size_t(count) + 1, 0);
        for (int32_t i = 0; i <= count; ++i)
        {
            const Stack* state = analysis.StateAt(i);
            if (state == nullptr)
                continue;
            map->first[size_t(i)] = int32_t(map->kinds.size());
            map->depth[size_t(i)] = uint16_t(state->size());
            map->untouched[size_t(i)] =
                i < count ? uint16_t(analysis.UntouchedAt(i)) : uint16_t(state->size());
            for (const Entry& e : *state)
                map->kinds.push_back(e.kind);
        }
        map->next = header->stackMaps;
        header->stackMaps = map;
        return map;
    }
    catch (const std::bad_alloc&)
    {
        return nullptr;
    }
}

// The entries before the instruction at pc of the code (pc at the end: as
// the code runs off it); false when they are not known.
bool ShapeAt(const CCode* code, int32_t pc, Shape* shape)
{
    const VMStackMap* map = MapOf(code);
    if (map == nullptr)
        return false;
    // (The end of the code has the map's last place.)
    const int32_t index = pc == VM_DecodedHeaderOf(code->m_bytecode->m_handlers)->length
                              ? int32_t(map->first.size()) - 1
                              : VMBuffer_IndexAt(code->m_bytecode, pc);
    if (index < 0 || size_t(index) >= map->first.size() || map->first[size_t(index)] < 0)
        return false;
    shape->kinds = map->kinds.data() + map->first[size_t(index)];
    shape->count = map->depth[size_t(index)];
    shape->untouched = map->untouched[size_t(index)];
    return true;
}

// Gives back what one entry holds and leaves it holding nothing.
void ReleaseAt(Kind kind, uint8_t* p)
{
    if (kind == Kind::Value)
    {
        VMStack_FreeEntry(p);
    }
    else if (kind == Kind::String)
    {
        if (auto* string = static_cast<RefString*>(VMStack_Ptr(p)))
            string->Release();
        VMStack_PutPtr(p, nullptr);
    }
}

// The bytes of an entry of `kind` that lies in [low, high), read from its
// top (its first byte at low) or from its bottom (its last byte just under
// high): a with-block's record by its state at the top, or by the field
// above its saved pair at the bottom. kNoSize when it does not fit.
int64_t EntryBytes(Kind kind, const uint8_t* low, const uint8_t* high, bool fromTop)
{
    const int64_t room = high - low;
    int64_t bytes = BytesOf(kind);
    if (kind == Kind::With)
        bytes = room < 24 ? kNoSize : fromTop ? VM_WithRecordBytes(low) : VM_WithRecordBytesBelow(high);
    return bytes > 0 && room >= bytes ? bytes : kNoSize;
}

// The entries kinds[0 .. count) (the bottom one first) walked down from
// `top`. True when they fill [top, bottom) exactly; then each that lies
// wholly in [top, limit) (pushed after what lies from `limit` on) is
// released.
bool ReleaseFromTop(uint8_t* top, const uint8_t* bottom, const Kind* kinds, int32_t count,
                    const uint8_t* limit)
{
    const uint8_t* p = top;
    for (int32_t i = count - 1; i >= 0; --i)
    {
        const int64_t bytes = EntryBytes(kinds[i], p, bottom, true);
        if (bytes == kNoSize)
            return false;
        p += bytes;
    }
    if (p != bottom)
        return false;
    uint8_t* q = top;
    for (int32_t i = count - 1; i >= 0; --i)
    {
        const int64_t bytes = EntryBytes(kinds[i], q, bottom, true);
        if (q + bytes <= limit)
            ReleaseAt(kinds[i], q);
        q += bytes;
    }
    return true;
}

// The entries kinds[0 .. count) placed from `bottom` towards the top (the
// bottom one first), none past `low`: each that lies wholly in
// [low, limit) is released. The placing stops where an entry would not
// fit, or would lie across `limit` (the stack is then not what the map
// tells).
void ReleaseFromBottom(uint8_t* bottom, const Kind* kinds, int32_t count, const uint8_t* low,
                       const uint8_t* limit)
{
    uint8_t* p = bottom;
    for (int32_t i = 0; i < count; ++i)
    {
        const int64_t bytes = EntryBytes(kinds[i], low, p, false);
        if (bytes == kNoSize)
            return;
        p -= bytes;
        if (p < limit && p + bytes > limit)
            return;
        if (p + bytes <= limit)
            ReleaseAt(kinds[i], p);
    }
}

// The stretch of the innermost call: [top, stackStart) of the running code.
// With `calleeTop` the call's callee was left and its arguments given back:
// the code stands after its call instruction, from calleeTop up (the result
// the call would have left is not there). Without it, the instruction at
// the current pc stopped part-way: the entries below those it takes are
// placed from the stack start. What lies from `limit` (a resume's
// position) to the stack start is kept; without a limit nothing is.
void DropInnermost(VMExec* context, const uint8_t* calleeTop, const uint8_t* limit)
{
    uint8_t* const bottom = context->stackStart;
    if (limit == nullptr)
        limit = bottom;
    Shape shape;
    if (calleeTop != nullptr)
    {
        if (ShapeAt(context->code, context->pc, &shape) && shape.count >= 1)
            ReleaseFromTop(const_cast<uint8_t*>(calleeTop), bottom, shape.kinds, shape.count - 1, limit);
        return;
    }
    // The instruction at the current pc must be the one that stopped: the
    // position stands right after it (a handler that moves raises nothing
    // afterwards).
    const VMDecodedHeader* decoded = VM_DecodedOf(context);
    const int32_t at = context->currentPc;
    if (at < 0 || at >= decoded->length || (at & 3) != 0 || decoded->offsetMap[at / 4] < 0 ||
        decoded->goOn[at / 4].pc != context->pc)
        return;
    if (ShapeAt(context->code, at, &shape))
        ReleaseFromBottom(bottom, shape.kinds, shape.untouched, context->block, limit);
}

// Every call under the innermost one: each stands at its call instruction,
// its stretch from the end of the call's arguments (which the return gives
// back) to its stack start.
void DropCallers(VMExec* context)
{
    for (VMFrame* frame = context->frame;
         frame != nullptr && frame->marker == VM_FRAME_MARKER && frame->callerBuffer != nullptr;
         frame = VM_PreviousFrame(frame))
    {
        VMFrame* previous = VM_PreviousFrame(frame);
        if (previous == nullptr || previous->marker != VM_FRAME_MARKER)
            return;
        uint8_t* top = reinterpret_cast<uint8_t*>(frame) + frame->argumentsEndDistance;
        uint8_t* bottom = reinterpret_cast<uint8_t*>(previous) - VM_STACK_GAP;
        Shape shape;
        if (top <= bottom && ShapeAt(frame->callerCode, frame->callerPc, &shape) && shape.count >= 1)
            ReleaseFromTop(top, bottom, shape.kinds, shape.count - 1, bottom);
    }
}

} // namespace

void VM_DropLeftovers(VMExec* context, const uint8_t* rest, int32_t pc, int32_t kept)
{
    Shape shape;
    if (rest >= context->stackStart || context->stackState != VM_STACK_LIVE ||
        !ShapeAt(context->code, pc, &shape) || shape.count < kept)
        return;
    ReleaseFromTop(const_cast<uint8_t*>(rest), context->stackStart, shape.kinds, shape.count - kept,
                   context->stackStart);
}

void VM_DropRunStack(VMExec* context, const uint8_t* sp, VMDropAt at)
{
    if (context->stackState == VM_STACK_DROPPED)
        return;
    uint8_t* const bottom = context->stackStart;
    Shape shape;
    if (sp < bottom)
    {
        if (at == VMDropAt::Next)
        {
            if (ShapeAt(context->code, context->pc, &shape))
                ReleaseFromTop(const_cast<uint8_t*>(sp), bottom, shape.kinds, shape.count, bottom);
        }
        else if (context->currentPc >= 0 && VMBuffer_IndexAt(context->buffer, context->currentPc) >= 0 &&
                 ShapeAt(context->code, context->currentPc, &shape))
        {
            // (An error moved the position to the end: the instruction that
            // raised it is the current one.)
            ReleaseFromBottom(bottom, shape.kinds, shape.untouched, sp, bottom);
        }
    }
    DropCallers(context);
    context->stackState = VM_STACK_DROPPED;
}

void VM_DropLeftRun(VMExec* context, const uint8_t* calleeTop)
{
    if (context->stackState == VM_STACK_DROPPED || context->frame == nullptr)
        return;
    DropInnermost(context, calleeTop, nullptr);
    DropCallers(context);
    context->stackState = VM_STACK_DROPPED;
}

void VM_DropInnermostCall(VMExec* context, const uint8_t* calleeTop)
{
    if (context->stackState != VM_STACK_DROPPED)
        DropInnermost(context, calleeTop, nullptr);
}

void VM_DropBelowResume(VMExec* context, const uint8_t* keepFrom, const uint8_t* calleeTop)
{
    if (context->stackState != VM_STACK_DROPPED)
        DropInnermost(context, calleeTop, keepFrom);
}

void VM_ReleaseFailedCall(VMExec* context, uint64_t serial)
{
    const VMFailedCall call = VM_FailedCall;
    VM_FailedCall = VMFailedCall{nullptr, nullptr, 0, 0};
    if (call.context != context || call.serial != serial || call.arguments == nullptr ||
        context->stackState == VM_STACK_DROPPED)
        return;
    // The arguments lie in the running code's stretch.
    if (call.arguments < context->block || call.arguments + 16 * int64_t(call.count) > context->stackStart)
        return;
    for (int32_t i = 0; i < call.count; ++i)
        VMStack_FreeEntry(call.arguments + 16 * int64_t(i));
}

// --- What a call still holds as an exception passes it ---

namespace
{

// The top of `count` entries placed from `bottom` (the bottom one first),
// none past `low`; null when they do not fit.
const uint8_t* TopOfEntries(const uint8_t* bottom, const Kind* kinds, int32_t count, const uint8_t* low)
{
    const uint8_t* p = bottom;
    for (int32_t i = 0; i < count; ++i)
    {
        const int64_t bytes = EntryBytes(kinds[i], low, p, false);
        if (bytes == kNoSize)
            return nullptr;
        p -= bytes;
    }
    return p;
}

// The instruction at the context's current pc is the one its innermost
// call stopped in: the position stands right after it.
bool StoppedAtCurrent(const VMExec* context)
{
    const VMDecodedHeader* decoded = VM_DecodedOf(context);
    const int32_t at = context->currentPc;
    return at >= 0 && at < decoded->length && (at & 3) == 0 && decoded->offsetMap[at / 4] >= 0 &&
           decoded->goOn[at / 4].pc == context->pc;
}

void StandWithout(VMCallStand* stand, const CCode* code, int32_t pc, const uint8_t* low, const uint8_t* bottom)
{
    *stand = VMCallStand{code, pc, low, bottom, nullptr, nullptr, 0};
}

} // namespace

void VM_StandOfInnermost(const VMExec* context, VMCallStand* stand)
{
    // It stands at the instruction it stopped in; where a resume is pending
    // (at the handler of a try that has not started yet, whose record may
    // take the exception that replaces the one it was for), it stands in
    // that try's place, which no code offset tells.
    StandWithout(stand, context->code, context->resumeOffset > 0 ? -1 : context->currentPc, context->block,
                 context->stackStart);
    Shape shape;
    if (context->resumeOffset > 0)
    {
        // It stands where the resume puts it, at the handler's code with the
        // value it is handed on top.
        stand->top = context->block + context->stackSize - context->resumeOffset;
        if (ShapeAt(context->code, context->pc, &shape) && shape.count >= 1)
        {
            stand->kinds = shape.kinds;
            stand->count = shape.count - 1;
        }
        return;
    }
    // A builtin that the call runs has its arguments on top.
    if (VM_NativeCall.context == context && VM_NativeCall.arguments != nullptr && VM_NativeCall.count >= 0)
        stand->top = VM_NativeCall.arguments + 16 * int64_t(VM_NativeCall.count);
    if (!StoppedAtCurrent(context) || !ShapeAt(context->code, context->currentPc, &shape))
        return;
    // What the instruction does not take is whole; the map may tell more
    // than the builtin's arguments (what call.v takes besides them).
    const uint8_t* top = TopOfEntries(stand->bottom, shape.kinds, shape.untouched, stand->low);
    if (top == nullptr || (stand->top != nullptr && top < stand->top))
        return;
    stand->top = top;
    stand->kinds = shape.kinds;
    stand->count = shape.untouched;
}

void VM_StandOfCaller(const VMExec* context, const VMFrame* callee, VMCallStand* stand)
{
    const VMFrame* caller = VM_PreviousFrame(callee);
    const uint8_t* bottom = caller != nullptr ? reinterpret_cast<const uint8_t*>(caller) - VM_STACK_GAP
                                              : context->block + context->stackSize;
    StandWithout(stand, callee->callerCode, callee->callerPc, context->block, bottom);
    // It stands after its call instruction, whose arguments the call took.
    stand->top = reinterpret_cast<const uint8_t*>(callee) + callee->argumentsEndDistance;
    Shape shape;
    if (callee->callerCode != nullptr && ShapeAt(callee->callerCode, callee->callerPc, &shape) &&
        shape.count >= 1 && TopOfEntries(bottom, shape.kinds, shape.count - 1, context->block) == stand->top)
    {
        stand->kinds = shape.kinds;
        stand->count = shape.count - 1;
    }
}

bool VM_StandKeeps(const VMCallStand& stand, const uint8_t* at, int32_t target)
{
    if (at > stand.bottom || at < stand.low)
        return false;
    if (stand.top != nullptr && at < stand.top)
        return false;
    if (stand.kinds == nullptr)
        return true;
    // The entries under `at`, from the bottom: `at` must lie on an edge.
    const uint8_t* p = stand.bottom;
    int32_t under = 0;
    while (p > at)
    {
        if (under >= stand.count)
            return false;
        const int64_t bytes = EntryBytes(stand.kinds[under], stand.low, p, false);
        if (bytes == kNoSize)
            return false;
        p -= bytes;
        ++under;
    }
    if (p != at)
        return false;
    Shape shape;
    if (target < 0 || stand.code == nullptr || !ShapeAt(stand.code, target, &shape))
        return true;
    // The handler's code finds the value on top of what the try began with.
    if (shape.count != under + 1 || shape.kinds[under] != Kind::Value)
        return false;
    return std::equal(stand.kinds, stand.kinds + under, shape.kinds);
}

namespace
{

// The number an instruction pushes as a constant (push.e, push.i, the
// immediate push); false for any other instruction.
bool PushedConstant(uint32_t word, const uint8_t* operand, int32_t* value)
{
    const uint8_t slot = VM_Slot(word);
    if (slot == VM_SLOT_PUSH_I || (slot == VM_SLOT_PUSH && VM_Type1(word) == VM_TYPE_IMMEDIATE))
    {
        *value = VM_Immediate(word);
        return true;
    }
    if (slot == VM_SLOT_PUSH && VM_Type1(word) == VM_TYPE_INT)
    {
        memcpy(value, operand, 4);
        return true;
    }
    return false;
}

} // namespace

namespace
{

// The scan behind VM_FinallyBlockEnd, from the block's first instruction.
int32_t ScanFinallyBlockEnd(const VMDecodedHeader* decoded, int32_t first)
{
    int32_t finish = -1;
    int32_t hook = -1;
    if (!FindFunctionIndex("@@finish_finally@@", &finish) || !FindFunctionIndex("@@try_hook@@", &hook))
        return -1;
    // The game's own words, not the debugger's break words.
    const VMBreakWordsOut out;
    // The code is read as it is written, whatever paths reach it: a try
    // after a return or a break still has its finally block's end in the
    // code. Each try hooked inside this block begins a finally block that
    // ends inside it, at its own @@finish_finally@@; a hook's targets are
    // the last two constants pushed before its call.
    std::vector<int32_t> innerTargets;
    int32_t inner = 0;
    int32_t constants[2] = {0, 0};
    int known = 0;
    for (int32_t i = first; decoded->starts[i] < decoded->length; ++i)
    {
        const int32_t at = decoded->starts[i];
        if (i != first)
            inner += int32_t(std::count(innerTargets.begin(), innerTargets.end(), at));
        uint32_t word;
        memcpy(&word, decoded->words + at, 4);
        int32_t value = 0;
        if (at + 8 <= decoded->length && PushedConstant(word, decoded->words + at + 4, &value))
        {
            constants[0] = constants[1];
            constants[1] = value;
            known = std::min(known + 1, 2);
            continue;
        }
        // conv.i.v keeps the constant a value.
        if (VM_Slot(word) == VM_SLOT_CONV && VM_Mode(word) == 0 && VM_Type1(word) == VM_TYPE_INT &&
            VM_Type2(word) == VM_TYPE_VARIABLE)
            continue;
        const bool constantTargets = known == 2;
        known = 0;
        if (VM_Slot(word) != VM_SLOT_CALL || VM_Type1(word) != VM_TYPE_INT || at + 8 > decoded->length)
            continue;
        uint32_t index;
        memcpy(&index, decoded->words + at + 4, 4);
        if (int32_t(index) == hook && VM_Immediate(word) == 2 && constantTargets)
        {
            // Pushed last-first: the finally target (argument 1) first.
            if (constants[0] > at)
                innerTargets.push_back(constants[0]);
            continue;
        }
        if (int32_t(index) != finish)
            continue;
        if (inner == 0)
            return at;
        --inner;
    }
    return -1;
}

} // namespace

int32_t VM_FinallyBlockEnd(const CCode* code, int32_t finallyTarget)
{
    if (code == nullptr || code->m_bytecode == nullptr)
        return -1;
    VMBuffer* buffer = code->m_bytecode;
    if (buffer->m_handlers == nullptr && !DecodeCodeBuffer(buffer))
        return -1;
    VMDecodedHeader* decoded = VM_DecodedHeaderOf(buffer->m_handlers);
    const int32_t first = VMBuffer_IndexAt(buffer, finallyTarget);
    if (first < 0)
        return -1;
    // A block's end is looked for once per decoding, however many tries run
    // it: the scan walks the code after it. Without memory for the table
    // (asked for quietly) each record asks again.
    if (decoded->finallyEnds == nullptr)
    {
        const size_t words = size_t(decoded->length) / 4 + 1;
        MemoryManager_QuietScope quiet;
        auto* ends = static_cast<int32_t*>(
            MemoryManager::Alloc(sizeof(int32_t) * words, "Files/Code/VMStackMap", __LINE__, false));
        if (ends == nullptr)
            return ScanFinallyBlockEnd(decoded, first);
        std::fill(ends, ends + words, VM_TRY_END_NOT_SOUGHT);
        decoded->finallyEnds = ends;
    }
    int32_t& end = decoded->finallyEnds[finallyTarget / 4];
    if (end == VM_TRY_END_NOT_SOUGHT)
        end = ScanFinallyBlockEnd(decoded, first);
    return end;
}
