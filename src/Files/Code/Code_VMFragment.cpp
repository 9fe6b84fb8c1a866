#include "Files/Code/Code_VMFragment.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_VM.h"
#include "Files/Code/Code_VMBuffer.h"
#include "Files/Code/Code_VMStackMap.h"
#include "Platform/Clock/Clock.h"
#include "Platform/MemoryManager.h"

#include <cstdint>
#include <cstdio>

namespace
{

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
    int32_t offset = 0;
    const char* why = "";
    if (!VM_FollowFragment(buffer, &offset, &why))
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
    // A budget's cut comes between two instructions; an error stopped the
    // instruction that raised it part-way (errors raised while a fragment
    // runs do not stop a handler: what it left on the stack may not be what
    // the check foresaw, so nothing more runs and nothing on the stack
    // becomes the result). Either way what the run's calls hold on the
    // stack goes back now.
    const VMDropAt at = g_bErrorRaised ? VMDropAt::Stopped : VMDropAt::Next;
    // (Where the fragment's own try would catch the cut's error, it is
    // raised and the catch takes the run on; it comes back here only when
    // captured, having moved the run to its end.)
    const int32_t next = context->pc;
    if (!g_bErrorRaised && VM_Debug.fragmentLeft < 0)
        FatalError(context, "Code fragment stopped after %lld instructions (DebuggerFragmentMaxInstructions)",
                   static_cast<long long>(VM_Debug.fragmentBudget));
    else if (!g_bErrorRaised && MemoryManager::RunLimitPassed())
        FatalError(context, "Code fragment stopped: it would allocate more than its memory limit "
                            "(DebuggerFragmentMaxMemory)");
    else if (!g_bErrorRaised)
        FatalError(context, "%s", VM_FragmentOverTimeText().c_str());
    if (at == VMDropAt::Next)
        context->pc = next;
    VM_DropRunStack(context, sp, at);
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
