// debug_event, debug_get_callstack and the current calendar time.

#include "Files/Code/Code_GCCollect.h"
#include "Files/Support/Support_DebugLink.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Builtin.h"
#include "Files/Code/Code_DebugInfo.h"
#include "Files/Code/Code_JSObject.h"
#include "Files/Code/Code_VM.h"
#include "Files/Code/Code_BuiltinBind.h"
#include "Files/Function/Function_Misc.h"
#include "Files/Support/Support_Console.h"
#include "Platform/MemoryManager.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

// Answers debug_event and debug_get_callstack, and fills in the calendar time for other code.
// DebugEvent builds a struct as its result, then runs the first branch whose word matches; a
// branch may flip a switch or add figures to that struct. The resource figures come from
// g_ResourceCounters, which Debug_SetResourceCounter fills and Debug_ResetState empties.
// F_DebugGetCallstack walks the VM's contexts and their frames and leaves the text of each entry
// to SetPosition.
bool g_bDebugOutput = false;
// The BreakOnError word sets this and no word clears it; Debug_ResetState does.
bool g_bDebugBreakOnError = false;
bool g_bCollectorThreadEnabled = true;

namespace
{

// --- Resource counts ---

struct ResourceLine
{
    const char* format;      // the console line
    const char* countMember; // members of the result struct, or null
    // Set exactly when countMember is: ReportResourceCounts tests countMember alone before it uses
    // both.
    const char* slotsMember;
};

// The table number indexes both this array and g_ResourceCounters, so the rows must keep the order
// of DebugResourceTable.
const ResourceLine kResourceLines[DEBUG_RESOURCE_TABLE_COUNT] = {
    {"DS Lists: %d\n", "listCount", "listMaxIndex"},
    {"DS Maps: %d\n", "mapCount", "mapMaxIndex"},
    {"DS Queues: %d\n", "queueCount", "queueMaxIndex"},
    {"DS Grids: %d\n", "gridCount", "gridMaxIndex"},
    {"DS Priority: %d\n", "priorityCount", "priorityMaxIndex"},
    {"DS Stacks: %d\n", "stackCount", "stackMaxIndex"},
    {"MP Grids: %d\n", "mpGridCount", "mpGridMaxIndex"},
    {"Instances: %d\n", nullptr, nullptr},
    {"Sprites: %d\n", nullptr, nullptr},
    {"Surfaces: %d\n", nullptr, nullptr},
    {"Paths: %d\n", nullptr, nullptr},
    {"Buffers: %d\n", "bufferCount", "bufferMaxIndex"},
    {"Fonts: %d\n", nullptr, nullptr},
    {"Rooms: %d\n", nullptr, nullptr},
    {"Timelines: %d\n", nullptr, nullptr},
    {"Audio Emitters: %d\n", nullptr, nullptr},
    {"Particle Systems: %d\n", nullptr, nullptr},
    {"Particle Types: %d\n", nullptr, nullptr},
    {"Particle Emitters: %d\n", nullptr, nullptr},
};

DebugResourceCounter g_ResourceCounters[DEBUG_RESOURCE_TABLE_COUNT] = {};

// "Resource Counts" and one line per table that has a counter, with the
// figures as members of the result struct.
void ReportResourceCounts(ZrObjectBase* report)
{
    g_pMainLog->Output("Resource Counts\n");
    for (int32_t t = 0; t < DEBUG_RESOURCE_TABLE_COUNT; ++t)
    {
        // Zeroed for each table, so a figure the counter leaves unwritten is not carried over from
        // the table before.
        int32_t live = 0, slots = 0;
        // A counter can decline by returning false, which drops the table just as a missing
        // counter does.
        if (g_ResourceCounters[t] == nullptr || !g_ResourceCounters[t](&live, &slots))
            continue;
        const ResourceLine& line = kResourceLines[t];
        g_pMainLog->Output(line.format, live);
        if (line.countMember != nullptr)
        {
            report->SetMemberReal(line.countMember, double(live), 0);
            report->SetMemberReal(line.slotsMember, double(slots), 0);
        }
    }
}

// Callback for MemoryManager::DumpTotals; user must be the report object DebugEvent passes with
// it.
void SetTotal(void* user, const char* name, int64_t value)
{
    static_cast<ZrObjectBase*>(user)->SetMemberReal(name, double(value), 0);
}

// A word is recognised by its first `length` characters.
bool WordIs(const char* word, const char* name, size_t length)
{
    return strncmp(word, name, length) == 0;
}

// debug_event(word) -> a new struct holding what the word reports.
void DebugEvent(BuiltinCall& call, const char* word)
{
    RValue& result = call.result;
    result.flags = 0;
    // The struct is made before the word is looked at, so an unknown word, or one that only flips
    // a switch, still returns an empty struct.
    MakeStructValue(&result);
    Object_InitStruct(&result);
    ZrObjectBase* report = result.obj;
    // The word is an argument and not the format, so a percent sign in it is printed as it stands.
    MemoryManager::LogEvent("%s", word);
    if (Debug_MessagesWanted())
        Debug_AddMessage(DEBUG_MESSAGE_EVENT, "%s", word);
    // Six characters are compared, so a word that begins with DumpMe lands here. Lengths matter
    // for the On and Off pairs too: at 15 characters, MultithreadGCOn and MultithreadGCOf differ
    // only in the last one.
    if (WordIs(word, "DumpMemory", 6))
        MemoryManager::DumpTotals(SetTotal, report);
    else if (WordIs(word, "CheckGLError", 12))
        return; // a recognised word that asks for nothing here
    else if (WordIs(word, "VMTraceOn", 9))
        VM_TraceFlag = true;
    else if (WordIs(word, "VMTraceOff", 10))
        VM_TraceFlag = false;
    else if (WordIs(word, "VMBadRefsIgnore", 15))
        VM_BadRefsIgnore = true;
    else if (WordIs(word, "VMBadRefsCrash", 14))
        VM_BadRefsIgnore = false;
    else if (WordIs(word, "MultithreadGCOn", 15))
        GC_SetThreadedSetting(g_bCollectorThreadEnabled = true);
    else if (WordIs(word, "MultithreadGCOff", 15))
        GC_SetThreadedSetting(g_bCollectorThreadEnabled = false);
    else if (WordIs(word, "OutputDebugOn", 13))
        g_bDebugOutput = true;
    else if (WordIs(word, "OutputDebugOff", 14))
        g_bDebugOutput = false;
    else if (WordIs(word, "BreakOnError", 12))
        g_bDebugBreakOnError = true;
    else if (WordIs(word, "ResourceCounts", 14))
        ReportResourceCounts(report);
}

// --- Call stack ---

// "name:line" for code with a line table, the name alone without one.
void SetPosition(RValue* element, const char* name, const VMBuffer* lineTable, int32_t pc, const char* source)
{
    if (name == nullptr)
        name = "unknown";
    if (lineTable == nullptr)
    {
        SetStringValue(element, name);
        return;
    }
    const int32_t line = DebugInfo_GetSourceLine(DebugInfo_FindEntry(lineTable, pc), source, nullptr);
    const int size = snprintf(nullptr, 0, "%s:%d", name, line) + 1;
    char* text = static_cast<char*>(MemAllocNoClear(size_t(size)));
    // Without memory the element keeps what it held.
    if (text == nullptr)
        return;
    snprintf(text, size_t(size), "%s:%d", name, line);
    SetStringValue(element, text);
    MemFree(text);
}

// debug_get_callstack([max = 100]): the positions from the innermost
// outwards, each running code and then the callers recorded in its frames,
// at most max of them, followed by one element 0.
void F_DebugGetCallstack(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    // A negative max counts as 0, which leaves room for the closing element alone.
    const int64_t max = argc >= 1 ? std::max<int64_t>(GetArgInt32(args, 0), 0) : 100;
    int64_t total = 0;
    for (const VMExec* context = VM_CurrentExec; context != nullptr; context = context->outer)
        total += int64_t(std::max(context->callDepth, 0)) + 1;
    // With max 100 and one context of call depth 2, total is 3 and count is 4. The sum is done in
    // 64 bits and narrowed last.
    const int32_t count = int32_t(std::min(max, total) + 1);

    RefDynamicArrayOfRValue* array = NewArrayObject();
    // The result takes the array before the resize, so a failed resize still returns an array.
    result.arr = array;
    result.flags = 0;
    result.kind = KIND_ARRAY;
    if (!array->Resize(count))
        return;
    int32_t filled = 0;
    // Stopping at count - 1 keeps the closing element unwritten.
    for (const VMExec* context = VM_CurrentExec; context != nullptr && filled < count - 1;
         context = context->outer)
    {
        const VMCodePlace here = VM_PlaceOf(context->code);
        SetPosition(&array->items[filled++], here.name, here.lineTable, context->currentPc, here.source);
        const VMFrame* frame = context->frame;
        for (int32_t depth = context->callDepth; depth > 0 && frame != nullptr && filled < count - 1; --depth)
        {
            // Ends the walk of this context's frames only; the outer contexts are still visited.
            if (frame->marker != VM_FRAME_MARKER)
                break;
            if (frame->callerCode != nullptr)
            {
                const VMCodePlace caller = VM_PlaceOf(frame->callerCode);
                SetPosition(&array->items[filled++], caller.name, caller.lineTable, frame->callerPc,
                            caller.source);
            }
            frame = VM_PreviousFrame(frame);
        }
    }
}

} // namespace

void Debug_SetResourceCounter(DebugResourceTable table, DebugResourceCounter counter)
{
    // Numbers outside the table are ignored; a null counter takes its table out of the report.
    if (table >= 0 && table < DEBUG_RESOURCE_TABLE_COUNT)
        g_ResourceCounters[table] = counter;
}

void Debug_ResetState()
{
    // Counters must be registered again after this, or ResourceCounts prints its heading alone.
    for (DebugResourceCounter& counter : g_ResourceCounters)
        counter = nullptr;
    g_bDebugOutput = false;
    g_bDebugBreakOnError = false;
    g_bCollectorThreadEnabled = true;
}

bool Date_CurrentTime(tm* out)
{
    const time_t now = time(nullptr);
    // The _r forms write into the caller's tm instead of a shared static one; a time that cannot
    // be converted gives null, and so false.
    return (Date_UseUTC() ? gmtime_r(&now, out) : localtime_r(&now, out)) != nullptr;
}

void Misc_RegisterDebugFunctions()
{
    RegisterBuiltin("debug_event", Builtin_Bind<DebugEvent>, 1);
    RegisterBuiltin("debug_get_callstack", F_DebugGetCallstack, 0);
}
