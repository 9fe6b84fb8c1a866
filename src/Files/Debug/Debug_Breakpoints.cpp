// Breakpoints in the loaded bytecode, stepping, and the code fragments the
// debugger sends as breakpoint conditions and watches.
#include "Files/Debug/Debug_Main.h"
#include "Files/Debug/Debug_Wire.h"

#include "Files/Code/Code_Builtin.h"
#include "Files/Code/Code_Conversion.h"
#include "Files/Code/Code_DebugInfo.h"
#include "Files/Code/Code_Door.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Instruction.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_RuntimeError.h"
#include "Files/Code/Code_VM.h"
#include "Files/Code/Code_VMBreakpoints.h"
#include "Files/Code/Code_VMBuffer.h"
#include "Files/Code/Code_VMFragment.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Networking/Network_Main.h"
#include "Files/Run/Run_Main.h"
#include "Files/Support/Support_DebugLink.h"
#include "Files/Support/Support_Profiler.h"
#include "Files/Support/Support_Settings.h"
#include "Platform/Clock/Clock.h"
#include "Platform/MemoryManager.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace
{

// The largest fragment or condition the debugger may send.
constexpr uint32_t kMaxFragmentBytes = 1u << 20;
// The most table entries (variables, functions, strings, patches, uses) of
// one fragment.
constexpr uint32_t kMaxFragmentEntries = 65536;
constexpr uint32_t kPatchWord = 0xC0070000u;
static_assert(uint32_t(OBJECT_MEMBER_ID_NONE) == VM_VAR_ID_MASK, "the id of no variable fills the id bits");

// The code block whose decoded words hold the address at the start of an
// instruction; null when the address is no such place. The caller holds
// the break words out, so that the block's decoding never sees one.
VMBuffer* InstructionAt(uint64_t address)
{
    const uintptr_t at = uintptr_t(address);
    for (CCode* code = g_pFirstCode; code != nullptr; code = code->m_next)
    {
        VMBuffer* buffer = code->m_bytecode;
        if (buffer == nullptr || buffer->m_words == nullptr || buffer->m_size <= 0)
            continue;
        const uintptr_t start = uintptr_t(buffer->m_words);
        if (at < start || at >= start + uintptr_t(buffer->m_size))
            continue;
        if (!DecodeCodeBuffer(buffer))
            return nullptr;
        return VMBuffer_IndexAt(buffer, int32_t(at - start)) >= 0 ? buffer : nullptr;
    }
    return nullptr;
}

// Reads one fragment's tables and links its code; null on a malformed one.
struct LinkedFragment
{
    std::vector<uint8_t> words;
    std::vector<std::string> strings;
    std::vector<const char*> texts;
};

uint32_t WordAt(const std::vector<uint8_t>& words, uint32_t offset)
{
    uint32_t w;
    memcpy(&w, words.data() + offset, 4);
    return w;
}

void PutWord(std::vector<uint8_t>& words, uint32_t offset, uint32_t w)
{
    memcpy(words.data() + offset, &w, 4);
}

bool WordFits(const std::vector<uint8_t>& words, int64_t offset)
{
    return offset >= 0 && (offset & 3) == 0 && offset + 4 <= int64_t(words.size());
}

bool ReadFragment(DebugReader& in, LinkedFragment* out)
{
    const uint32_t size = in.U32();
    if (size > kMaxFragmentBytes || (size & 3) != 0)
        return false;
    const uint8_t* code = in.Block(size);
    if (code == nullptr)
        return false;
    out->words.assign(code, code + size);
    bool ok = true;
    const uint32_t variables = in.Count(8);
    for (uint32_t i = 0; i < variables && i < kMaxFragmentEntries; ++i)
    {
        const std::string name = in.String();
        const uint32_t uses = in.Count(8);
        for (uint32_t k = 0; k < uses; ++k)
        {
            const int32_t kind = in.S32();
            const int64_t offset = int64_t(in.U32()) + 4;
            if (!WordFits(out->words, offset))
            {
                ok = false;
                continue;
            }
            // A name the game never uses names no variable: it reads as not
            // set and a write to it stores nothing (no object holds a
            // member of that id).
            int32_t id = Variable_Find(name.c_str(), kind);
            if (id < 0)
                id = OBJECT_MEMBER_ID_NONE;
            const uint32_t word = WordAt(out->words, uint32_t(offset));
            PutWord(out->words, uint32_t(offset), VM_VarFixup(word, id));
        }
    }
    const uint32_t functions = in.Count(8);
    for (uint32_t i = 0; i < functions && i < kMaxFragmentEntries; ++i)
    {
        const std::string name = in.String();
        const uint32_t uses = in.Count(4);
        int index = -1;
        FindFunctionIndex(name.c_str(), &index);
        for (uint32_t k = 0; k < uses; ++k)
        {
            const int64_t offset = int64_t(in.U32()) + 4;
            if (!WordFits(out->words, offset))
            {
                ok = false;
                continue;
            }
            PutWord(out->words, uint32_t(offset), uint32_t(index));
        }
    }
    const uint32_t strings = in.Count(4);
    for (uint32_t i = 0; i < strings && i < kMaxFragmentEntries; ++i)
        out->strings.push_back(in.String());
    for (const std::string& s : out->strings)
        out->texts.push_back(s.c_str());
    const uint32_t patches = in.Count(4);
    for (uint32_t i = 0; i < patches; ++i)
    {
        const int64_t offset = int64_t(in.U32()) - 4;
        if (!WordFits(out->words, offset))
        {
            ok = false;
            continue;
        }
        PutWord(out->words, uint32_t(offset), kPatchWord);
    }
    return ok && !in.Short();
}

// What a fragment's run gives besides its value: whether it raised an
// error and the error's message.
struct FragmentOutcome
{
    bool ok = false;
    std::string error;
};

// The request whose budget the fragments share (DebugRequestBudget): open
// while a scope stands, and the memory manager's total its fragments may
// not pass. Its deadline is the VM's (VM_FragmentDeadline).
struct RequestBudget
{
    bool open = false;
    int64_t memoryTop = 0;
};
RequestBudget g_RequestBudget;

std::string OverMemoryText()
{
    char text[160];
    snprintf(text, sizeof text,
             "Code fragment stopped: the debugger's request would allocate more than %lld bytes "
             "(DebuggerFragmentMaxMemory)",
             static_cast<long long>(g_Settings.optionsIni.debuggerFragmentMaxMemoryBytes));
    return text;
}

struct CaughtByRun
{
    bool (*const saved)() = g_ErrorCaughtByCode;
    CaughtByRun() { g_ErrorCaughtByCode = VM_HasTryHandler; }
    ~CaughtByRun() { g_ErrorCaughtByCode = saved; }
    CaughtByRun(const CaughtByRun&) = delete;
    CaughtByRun& operator=(const CaughtByRun&) = delete;
};

struct NetworkSettingsKept
{
    const int32_t connectTimeoutMs = g_NetworkSettings.connectTimeoutMs;
    const bool nonBlockingConnect = g_NetworkSettings.nonBlockingConnect;
    NetworkSettingsKept() = default;
    ~NetworkSettingsKept()
    {
        g_NetworkSettings.connectTimeoutMs = connectTimeoutMs;
        g_NetworkSettings.nonBlockingConnect = nonBlockingConnect;
    }
    NetworkSettingsKept(const NetworkSettingsKept&) = delete;
    NetworkSettingsKept& operator=(const NetworkSettingsKept&) = delete;
};

// Runs the fragment's code under the request's memory limit, errors
// captured; true when it raised none. The limit ends at once when the code
// does, so that the reply is written without it.
bool RunLimited(CCode* code, ZrObjectBase* self, ZrObjectBase* other, ZrObjectBase* locals, RValue* result,
                double* asReal, std::string* error)
{
    bool failed = false;
    bool overMemory;
    ErrorSuppressScope suppress;
    SuppressedErrorText text;
    // An error the fragment's own run would catch (a function it calls that
    // catches its errors) is raised, so that the catch gives what it gives
    // in the game; any other is captured. The run starts with no context of
    // the game's current, so only its own try statements count.
    const CaughtByRun caught;
    // The game's network settings are the game's: a watch that changes
    // them (network_set_config) changes them for its own run only.
    const NetworkSettingsKept settings;
    {
        // The scope puts back whatever limit the thread had, also when an
        // exception of another kind leaves the run.
        MemoryManager::RunLimitScope limit(g_RequestBudget.memoryTop);
        try
        {
            // A watch, a condition or a fragment is game code the debugger
            // runs on purpose, where the game stands stopped or between
            // frames: a door (what it reads, it reads afresh afterwards).
            const CodeDoor fragment;
            ExecuteCode(code, self, other, result, locals, 0, nullptr);
            if (asReal != nullptr && !g_bErrorRaised)
                *asReal = ValueToReal(result);
        }
        catch (const ZrTXSException& e)
        {
            failed = true;
            text.Keep(e.Message());
        }
        catch (const std::bad_alloc&)
        {
            // A block the limit refused where no null can be returned.
            failed = true;
        }
        overMemory = MemoryManager::RunLimitPassed();
    }
    failed = failed || g_bErrorRaised || overMemory;
    if (overMemory)
        *error = OverMemoryText();
    else if (failed)
        *error = text.Text();
    return !failed;
}

// Runs linked words in the watch context: the stopped VM's self, other and
// locals, or (between frames) the global object as self and other with
// locals of its own. The words come from the debugger: they are checked
// before they run (what refuses them is the error), and the run has the
// instruction budget of options.ini and what is left of its request's time
// and memory (DebugRequestBudget). Errors are captured, never shown. With
// asReal, the value is also read as a real inside the capture, so that a
// value that is no number fails like the fragment itself. what names the
// fragment in error texts.
FragmentOutcome EvaluateWatch(const LinkedFragment& fragment, RValue* result, double* asReal,
                              const char* what)
{
    FragmentOutcome outcome;
    CCode code(-1, 0);
    // (One byte more: a fragment without code still has a block, which the
    // check refuses.)
    auto* words = new uint8_t[fragment.words.size() + 1];
    if (!fragment.words.empty())
        memcpy(words, fragment.words.data(), fragment.words.size());
    code.m_bytecode = new VMBuffer(int32_t(fragment.words.size()), 0, 0, words);
    code.m_name = "watch";
    // A fragment outside a request's scope (a breakpoint condition) has a
    // budget of its own.
    const DebugRequestBudget budget;
    const bool checked = VM_CheckFragment(code.m_bytecode, what, &outcome.error);
    // A request whose time is spent runs none of its fragments: each of
    // its watches answers at once.
    if (checked && VM_FragmentOverTime())
        outcome.error = VM_FragmentOverTimeText();
    if (!outcome.error.empty())
    {
        delete code.m_bytecode;
        code.m_bytecode = nullptr;
        return outcome;
    }

    VMExec* stopped = VM_CurrentExec;
    ZrObjectBase* self = stopped != nullptr ? stopped->self : g_pGlobalObject;
    ZrObjectBase* other = stopped != nullptr ? stopped->other : g_pGlobalObject;
    ZrObjectBase* locals = stopped != nullptr ? VM_Locals(stopped) : nullptr;

    // The game's debug state comes back however the run ends: a reply the
    // fragment's result cannot be made for fails its request by a throw.
    struct DebugStateKept
    {
        const VMDebugStringTable strings = VM_DebugStrings;
        const VMDebugState debug = VM_Debug;
        const bool raised = g_bErrorRaised;
        CCode* code;
        ~DebugStateKept()
        {
            g_bErrorRaised = raised;
            VM_Debug = debug;
            VM_DebugStrings = strings;
            delete code->m_bytecode;
            code->m_bytecode = nullptr;
        }
    } kept{.code = &code};
    VM_DebugStrings = VMDebugStringTable{int32_t(fragment.texts.size()), fragment.texts.data()};
    VM_Debug.stepMode = -1;
    VM_Debug.debugLoop = true;
    VM_Debug.fragmentRun = true;
    VM_Debug.fragmentBudget = g_Settings.optionsIni.debuggerFragmentMaxInstructions;
    VM_Debug.fragmentLeft = VM_Debug.fragmentBudget;
    g_bErrorRaised = false;
    bool failed;
    {
        // The fragment runs apart from the stopped game code: an exception
        // it throws finds no handler of the game's to resume at. What that
        // code holds stays alive through the collections the run makes.
        VMSetAside aside;
        failed = !RunLimited(&code, self, other, locals, result, asReal, &outcome.error);
    }
    if (failed && outcome.error.empty())
        outcome.error = "Unable to evaluate";
    outcome.ok = !failed;
    return outcome;
}

FragmentOutcome RunFragment(DebugReader& in, RValue* result, double* asReal, const char* what)
{
    in.String(); // the expression's text
    LinkedFragment fragment;
    if (!ReadFragment(in, &fragment))
    {
        FragmentOutcome outcome;
        outcome.error = std::string("Malformed ") + what + ": its code or tables do not fit its bytes";
        return outcome;
    }
    return EvaluateWatch(fragment, result, asReal, what);
}

// Conditions on a line the game runs hundreds of times a step, each taking
// its time (a sleep, a long computation), would keep the debugger unserved
// until the step ends, which may be minutes away: it could neither pause
// the game nor clear the breakpoint. So once the conditions have taken more
// than a frame's time since the debugger was last served, it is served
// between two of them, as the paused loop serves it (the break words are
// out meanwhile).
struct ConditionClock
{
    // The poll time of the debugger's last serve, and the microseconds the
    // conditions have taken since.
    int64_t servedAt = 0;
    int64_t spent = 0;
    bool serving = false;
};
ConditionClock g_ConditionClock;
// Counts the changes of the breakpoint table, and the steps the debugger set.
uint64_t g_BreakpointChanges = 0;
uint64_t g_StepsSet = 0;

enum class AfterServe
{
    Run,  // the condition runs
    Skip, // the table or the connection changed, or a step was set: it does not run now
    Stop  // the debugger paused the game: the breakpoint stops here
};

AfterServe ServeBetweenConditions()
{
    ConditionClock& clock = g_ConditionClock;
    if (clock.servedAt != g_Debugger.pollTime)
    {
        clock.servedAt = g_Debugger.pollTime;
        clock.spent = 0;
    }
    const int64_t frame = 1000000 / std::max(Run_TargetRate(), 1);
    if (clock.serving || clock.spent <= frame || !Debug_ServerExists() || !Debug_IsConnected())
        return AfterServe::Run;
    const uint64_t changes = g_BreakpointChanges;
    const uint64_t steps = g_StepsSet;
    const bool paused = g_bPausedByDebugger;
    clock.serving = true;
    g_Debugger.pollTime = Timing_Time();
    Debug_ProcessServer();
    clock.serving = false;
    clock.servedAt = g_Debugger.pollTime;
    clock.spent = 0;
    if (!paused && g_bPausedByDebugger && Debug_IsConnected())
        return AfterServe::Stop;
    // A step set now starts at this line; a step already in progress when
    // the debugger was served changes nothing: the condition decides, as it
    // did before the serve, whether the breakpoint stops the game.
    if (changes != g_BreakpointChanges || steps != g_StepsSet || VM_BreakpointsSuspended() ||
        !Debug_IsConnected())
        return AfterServe::Skip;
    return AfterServe::Run;
}

// A breakpoint condition: its bytes are a whole fragment. An error raised
// while it runs or while its value is read as a real stops the game, and
// the paused state then tells the debugger why.
double RunCondition(VMBuffer* condition)
{
    if (condition == nullptr || condition->m_words == nullptr || condition->m_size <= 0)
        return 0.0;
    switch (ServeBetweenConditions())
    {
    case AfterServe::Stop:
        return 1.0;
    case AfterServe::Skip:
        return 0.0;
    case AfterServe::Run:
        break;
    }
    DebugReader in(condition->m_words, size_t(condition->m_size));
    RValue value;
    RValue_SetUndefined(&value);
    double number = 0.0;
    FragmentOutcome outcome;
    const int64_t started = Timing_Time();
    {
        // The break words stay out while the condition runs: a condition
        // that calls the code it stops in would otherwise come back here
        // without end.
        const VMBreakWordsOut out;
        outcome = RunFragment(in, &value, &number, "breakpoint condition");
    }
    g_ConditionClock.spent += Timing_Time() - started;
    RValue_Free(&value);
    if (!outcome.ok)
    {
        g_Debugger.pendingError = outcome.error;
        g_bErrorRaised = true;
        return 0.0;
    }
    return number;
}

} // namespace

DebugRequestBudget::DebugRequestBudget() : m_opened(!g_RequestBudget.open)
{
    if (!m_opened)
        return;
    const int64_t milliseconds = g_Settings.optionsIni.debuggerFragmentMaxTimeMs;
    const double ticks = double(milliseconds) * 1000.0 * Timing_TicksPerMicrosecond();
    constexpr int64_t kFar = INT64_MAX / 4;
    VM_FragmentDeadline.ticks = ticks < double(kFar) ? Timing_Ticks() + int64_t(ticks) : INT64_MAX;
    VM_FragmentDeadline.milliseconds = milliseconds;
    g_RequestBudget.memoryTop =
        MemoryManager::TotalAllocated() + std::min(g_Settings.optionsIni.debuggerFragmentMaxMemoryBytes, kFar);
    g_RequestBudget.open = true;
}

DebugRequestBudget::~DebugRequestBudget()
{
    if (!m_opened)
        return;
    g_RequestBudget.open = false;
    VM_FragmentDeadline = VMFragmentDeadline{INT64_MAX, 0};
}

void Debug_ForgetBreakpoints()
{
    g_ConditionClock = ConditionClock();
    VM_InitBreakpoints();
    g_DebugBreakpointsReceived = false;
}

void Debug_ClearBreakpoints()
{
    ++g_BreakpointChanges;
    VM_DeleteAllBreakpoints();
    Debug_UpdateLoopChoice();
}

bool VM_SetBreakpoint(uint64_t address, uint32_t conditionLength, const uint8_t* condition)
{
    bool set;
    {
        // A breakpoint set again where one is keeps its entry and takes the
        // condition it is set with now: the tool sends the whole breakpoint
        // whenever its condition was edited.
        const VMBreakWordsOut out;
        set = InstructionAt(address) != nullptr &&
              VM_AddBreakpoint(reinterpret_cast<uint8_t*>(uintptr_t(address)), conditionLength, condition);
    }
    ++g_BreakpointChanges;
    Debug_UpdateLoopChoice();
    return set;
}

void VM_RemoveBreakpoint(uint64_t address)
{
    ++g_BreakpointChanges;
    VM_DeleteBreakpoint(reinterpret_cast<const uint8_t*>(uintptr_t(address)));
    Debug_UpdateLoopChoice();
}

int32_t Debug_BreakpointCount()
{
    return VM_BreakpointCount();
}

void Debug_ResumeBreakpoints()
{
    g_DebuggerRestarting = false;
    if (Debug_ServerExists() && VM_BreakpointsSuspended())
        VM_SuspendBreakpoints(false);
}

void Debug_SetBreakpoints(DebugReader& in)
{
    const uint32_t count = in.Count(12);
    for (uint32_t i = 0; i < count; ++i)
    {
        const uint64_t address = in.U64();
        const uint32_t set = in.U32();
        uint32_t length = 0;
        const uint8_t* condition = nullptr;
        if (g_Debugger.version2)
        {
            length = in.U32();
            if (length > kMaxFragmentBytes)
                break;
            condition = in.Block(length);
            if (condition == nullptr)
                break;
        }
        if (in.Short())
            break;
        if (set != 0)
            VM_SetBreakpoint(address, length, condition);
        else
            VM_RemoveBreakpoint(address);
    }
    g_DebugBreakpointsReceived = true;
}

void Debug_SetStep(int32_t kind)
{
    VMExec* context = VM_CurrentExec;
    if (context != nullptr && context->code != nullptr)
    {
        const VMCodePlace place = VM_PlaceOf(context->code);
        const VMLineEntry* entry = DebugInfo_FindEntry(place.lineTable, context->currentPc);
        VM_Debug.stepLine = place.source != nullptr ? DebugInfo_GetSourceLine(entry, place.source, nullptr) : -1;
        VM_Debug.stepSource = place.source;
        int32_t depth = 0;
        for (VMExec* c = context; c != nullptr; c = c->outer)
            depth += c->callDepth + 1;
        VM_Debug.stepDepth = depth;
    }
    else
    {
        VM_Debug.stepLine = -1;
        VM_Debug.stepSource = nullptr;
        VM_Debug.stepDepth = 0;
    }
    g_bPausedByDebugger = false;
    Profiler::SetPaused(false);
    ++g_StepsSet;
    VM_Debug.stepMode = kind >= 0 && kind <= 2 ? kind : -1;
    Debug_UpdateLoopChoice();
}

bool Debug_RunCodeFragment(DebugReader& in, RValue* result)
{
    return RunFragment(in, result, nullptr, "watch").ok;
}

void Debug_UpdateLoopChoice()
{
    VM_Debug.debugLoop = VM_Debug.connected && (Debug_BreakpointCount() > 0 || VM_Debug.stepMode >= 0);
}

void Debug_InstallConditionRunner()
{
    VM_DebuggerServices.runCodeFragment = RunCondition;
}
