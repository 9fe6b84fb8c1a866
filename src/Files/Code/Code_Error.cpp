/*
 * Carries a runtime error from the place it is raised to the place it is shown. Raising formats
 * the text, works out the source position and the call stack from the chain of running contexts,
 * and throws an exception object with the full report. Showing is a separate step: it lays the
 * text out for a dialog, logs it, keeps it as the last error and, when the error aborts, asks the
 * world to quit. While errors are suppressed, raising throws nothing: it keeps the text and stops
 * the given context. Compile errors take their own path and leave one formatted message behind to
 * be read.
 */
#include "Files/Code/Code_Error.h"

#include "Files/Support/Support_Settings.h"

#include "Files/Code/Code_DebugInfo.h"
#include "Files/Code/Code_EventContext.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_InstanceLookup.h"
#include "Files/Code/Code_VM.h"
#include "Files/Support/Support_Console.h"
#include "Platform/MemoryManager.h"
#include "Platform/Platform_Array.h"

#include <cerrno>
#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <locale.h>
#include <strings.h>

// Set once an error has decided to end the game; until it is cleared, Error_Show ignores further
// errors.
bool g_bErrorAborting = false;
bool g_bErrorOccurred = false;
// Holds one reference to the text of the last shown error, released when it is replaced or reset.
RefString* g_pErrorLast = nullptr;
ErrorHostHooks g_ErrorHostHooks = {nullptr, nullptr, nullptr, nullptr, nullptr};
// The text is lent to the host for the length of one dialog or debugger pause and is null outside
// it.
ErrorDialogRequest g_ErrorDialogRequest = {nullptr, 0};

namespace
{

constexpr int kErrorTextSize = kRuntimeErrorTextSize;
constexpr int kReportTextSize = 32768;
constexpr int kDebugOutputSize = 1024;

// Owned here and null when no compile error is kept.
char* g_pLastCompileError = nullptr;

} // namespace


// --- The error report ---

namespace
{

// A name the world gives for an index, "<undefined>" without a world.
const char* EventContextName(const char* (*name)(int32_t), int32_t index)
{
    // The hook itself may be unset, as it is without a world.
    return name != nullptr ? name(index) : "<undefined>";
}

const char* NameOr(const char* name, const char* fallback)
{
    return name != nullptr ? name : fallback;
}

// A line number and the chunk name of the "#line" marker above it.
struct SourcePosition
{
    // The same -1 that DebugInfo_GetSourceLine returns for an unknown line, so a position that was
    // not located prints alike.
    int32_t line = -1;
    char* chunk = nullptr; // owned
    const VMLineEntry* entry = nullptr;

    SourcePosition() = default;
    // The destructor frees chunk, so a copy would free it twice.
    SourcePosition(const SourcePosition&) = delete;
    SourcePosition& operator=(const SourcePosition&) = delete;
    ~SourcePosition() { MemFree(chunk); }
};

// The position of a code offset in a block with a line table.
void Locate(SourcePosition* position, const VMBuffer* lineTable, const char* source, int32_t offset)
{
    // Expects a fresh position: a chunk name already held would be overwritten without being
    // freed.
    position->entry = DebugInfo_FindEntry(lineTable, offset);
    position->line = DebugInfo_GetSourceLine(position->entry, source, &position->chunk);
}

// Object events are compiled into chunks named "txs_Object..." whose
// trailing digits are the action number.
bool ActionFromChunk(const char* chunk, int32_t* action)
{
    // For any other chunk *action keeps its value, so callers set a default first.
    if (chunk == nullptr || strncmp(chunk, "txs_Object", 10) != 0)
        return false;
    const size_t length = strlen(chunk);
    size_t start = length;
    // Walks back over the digits at the end: "txs_Object_1_12" leaves start at "12", because the
    // underscore stops it.
    while (start > 0 && chunk[start - 1] >= '0' && chunk[start - 1] <= '9')
        --start;
    // Read into 64 bits and capped at INT32_MAX, so a long run of digits cannot wrap to a negative
    // action number.
    int64_t number = 0;
    if (!Text_DecimalDigits(chunk + start, &number))
        number = 0;
    *action = number > INT32_MAX ? INT32_MAX : int32_t(number);
    return true;
}

// A growable list of owned stack lines.
struct StackLines
{
    TArray<char*> lines;

    StackLines() = default;
    StackLines(const StackLines&) = delete;
    StackLines& operator=(const StackLines&) = delete;
    ~StackLines()
    {
        for (char* line : lines)
            MemFree(line);
    }
    // A line that cannot be allocated is dropped, since a report with a gap is better than none.
    void Add(const char* format, ...) __attribute__((format(printf, 2, 3)))
    {
        va_list args;
        va_start(args, format);
        char* text = nullptr;
        // vasprintf leaves the pointer undefined when it fails, so it is reset before the test
        // below.
        if (vasprintf(&text, format, args) < 0)
            text = nullptr;
        va_end(args);
        if (text == nullptr)
            return;
        // vasprintf's memory comes from malloc, while the list's lines are freed with MemFree,
        // hence the copy.
        char* line = DuplicateString(text);
        free(text);
        if (line != nullptr && lines.Add(line) == nullptr)
            MemFree(line);
    }
};

// f(context, null) for each context from the innermost outwards, each
// followed by f(context, frame) for each of its script calls' frames that
// records a calling code.
template <typename F> void ForEachStackPlace(F&& f)
{
    for (VMExec* context = VM_CurrentExec; context != nullptr; context = context->outer)
    {
        f(context, static_cast<const VMFrame*>(nullptr));
        const VMFrame* frame = context->frame;
        // The walk is bounded twice, by the number of calls and by the frame pointer.
        for (int32_t depth = context->callDepth; depth > 0 && frame != nullptr; --depth)
        {
            // Leaves only this context's frames; the outer contexts are still visited.
            if (frame->marker != VM_FRAME_MARKER || frame->callerCode == nullptr)
                break;
            f(context, frame);
            frame = VM_PreviousFrame(frame);
        }
    }
}

// A report shows this many stack lines from each end of a deeper stack (a
// runaway recursion's may hold a million calls), and between them one line
// that counts the calls it leaves out.
constexpr int64_t kStackLinesAtEachEnd = 500;

// The stack lines of every context from the innermost outwards: the
// context's own position, then each of its script calls' callers.
void CollectStackLines(StackLines* stack, int32_t* action)
{
    // The first walk only counts, so the second knows which places lie in the middle without
    // storing a line for each.
    int64_t total = 0;
    ForEachStackPlace([&](const VMExec*, const VMFrame*) { ++total; });
    // A stack of 1000 places is shown whole. With 1001, places 0 to 499 and 501 to 1000 are shown
    // and one line counts the call left out.
    const bool elide = total > 2 * kStackLinesAtEachEnd;
    int64_t index = 0;
    ForEachStackPlace(
        [&](const VMExec* context, const VMFrame* frame)
        {
            // The counting line is added once, on reaching the first place left out, so it stands
            // between the two ends.
            if (elide && index == kStackLinesAtEachEnd)
                stack->Add("... %lld calls not shown ...",
                           static_cast<long long>(total - 2 * kStackLinesAtEachEnd));
            const bool shown =
                !elide || index < kStackLinesAtEachEnd || index >= total - kStackLinesAtEachEnd;
            ++index;
            if (frame == nullptr)
            {
                // The context's own position sets no action number, so it can be skipped before
                // the costly lookup.
                if (!shown)
                    return;
                SourcePosition here;
                const VMCodePlace place = VM_PlaceOf(context->code);
                if (place.lineTable != nullptr)
                    Locate(&here, place.lineTable, place.source, context->currentPc);
                stack->Add("%s (line %d)", NameOr(here.chunk, NameOr(place.name, "unknown")), here.line);
                return;
            }
            const VMCodePlace caller = VM_PlaceOf(frame->callerCode);
            if (caller.lineTable != nullptr)
            {
                // Every caller's chunk counts for the action number, also
                // where its line is left out.
                SourcePosition at;
                // frame->callerPc is an offset in the caller's code, so it is looked up in the
                // caller's line table, not the running code's.
                Locate(&at, caller.lineTable, caller.source, frame->callerPc);
                if (shown)
                    stack->Add("%s (line %d) - %s", NameOr(at.chunk, NameOr(caller.name, "unknown")), at.line,
                               DebugInfo_GetSourceText(at.entry, caller.source));
                // The walk goes outwards and each matching chunk overwrites the number, so the
                // outermost object event among the callers decides it.
                ActionFromChunk(at.chunk, action);
            }
            else if (shown)
            {
                stack->Add("%s", NameOr(caller.name, "unknown"));
            }
        });
}

} // namespace

// Does not return: it ends by throwing, also when memory for the report runs out, so callers need
// no code after it. Callers outside any running code are allowed and get a report without a code
// position.
void Error_Report(const char* text)
{
    if (text == nullptr)
        text = "";
    VMExec* context = VM_CurrentExec;
    // The event context counts actions from 0, the report from 1. The chunk names found below may
    // replace this value.
    int32_t action = CurrentEventContext.actionIndex + 1;

    // Where the error happened.
    SourcePosition position;
    // Stays 0 for code without a line table; a table that cannot place the offset gives -1.
    int32_t line = 0;
    const VMCodePlace place = VM_PlaceOf(context != nullptr ? context->code : nullptr);
    if (place.lineTable != nullptr)
    {
        Locate(&position, place.lineTable, place.source, context->currentPc);
        line = position.line;
        ActionFromChunk(position.chunk, &action);
    }
    // The copy of the source line is taken before the stack lines overwrite
    // the shared buffer.
    char sourceLine[256];
    snprintf(sourceLine, sizeof sourceLine, "%s",
             DebugInfo_GetSourceText(position.entry, place.source));

    // Must run before the header is written, because it can still change the action number.
    StackLines stack;
    CollectStackLines(&stack, &action);

    // The header, by the kind of event that is running.
    char* header = static_cast<char*>(MemAllocNoClear(kReportTextSize));
    // With no room for the report the bare text is thrown, so the error itself is not lost.
    if (header == nullptr)
        throw ZrTXSException(text);
    // The event type decides both the wording and which fields of the event context are read: the
    // stage name, for instance, only matters outside any event.
    switch (CurrentEventContext.eventType)
    {
    case EVENT_TYPE_TIMELINE:
        snprintf(header, kReportTextSize,
                 "ERROR in\naction number %d\nat time step%d\nof time line %s:\n\n\n%s", action,
                 CurrentEventContext.eventNumber, EventContextName(g_WorldServices.timelineName, CurrentEventContext.eventObject), text);
        break;
    case EVENT_TYPE_RUNNER_STAGE:
        snprintf(header, kReportTextSize, "ERROR in\n%s\n(outside any event):\n\n\n%s",
                 CurrentEventContext.stage != nullptr ? CurrentEventContext.stage : "the runner", text);
        break;
    case EVENT_TYPE_ROOM_CREATION:
        snprintf(header, kReportTextSize, "FATAL ERROR in Room Creation Code for room %s\n\n\n%s\n",
                 EventContextName(g_WorldServices.roomName, CurrentEventContext.roomIndex), text);
        break;
    default:
        snprintf(header, kReportTextSize, "ERROR in\naction number %d\nof %s\nfor object %s:\n\n\n%s", action,
                 (g_WorldServices.eventName != nullptr ? g_WorldServices.eventName(CurrentEventContext.eventType, CurrentEventContext.eventNumber) : "<unknown event>"),
                 Code_ObjectName(CurrentEventContext.eventObject), text);
        break;
    }

    TErrStreamConsole longMessage;
    // Only running code has a place to add; without it the header alone is the long message.
    if (context != nullptr)
    {
        longMessage.Output("%s\n", header);
        if (place.lineTable != nullptr)
            longMessage.Output(" at %s (line %d) - %s\n", NameOr(position.chunk, NameOr(place.name, "unknown")),
                               line, sourceLine);
        else
            longMessage.Output("at %s\n", NameOr(place.name, "unknown"));
    }
    else
    {
        longMessage.Output("%s", header);
    }
    MemFree(header);

    // The chunk name is preferred because it names the piece of source the line number counts in;
    // the code block's own name comes next.
    const char* script = position.chunk != nullptr                        ? position.chunk
                         : place.name != nullptr ? place.name
                                                 : "unknown";
    // Starts as undefined and is filled in by VM_MakeExceptionObject below, which also takes the
    // stack lines.
    ZrTXSException exception{RValue{{0}, 0, KIND_UNDEFINED}};
    int32_t count = 0;
    char** lines = stack.lines.Release(&count);
    VM_MakeExceptionObject(&exception, context != nullptr ? context->self : nullptr,
                           context != nullptr ? context->other : nullptr, text, longMessage.Text(), script,
                           line, lines, count);
    throw exception;
}

// Gives one "name:line" line per place, from the innermost context outwards, as a new string.
// Unlike the report it uses the code's names instead of chunk names, quotes no source and leaves
// out no calls.
char* VM_GetCallStackText()
{
    if (VM_CurrentExec == nullptr)
        return DuplicateString("allocated_outside_vm:-1");
    TErrStreamConsole text;
    for (VMExec* context = VM_CurrentExec; context != nullptr; context = context->outer)
    {
        int32_t line = -1;
        const VMCodePlace place = VM_PlaceOf(context->code);
        // Passing null for the chunk name avoids a copy that would have to be freed for every
        // line.
        if (place.lineTable != nullptr)
            line = DebugInfo_GetSourceLine(DebugInfo_FindEntry(place.lineTable, context->currentPc), place.source,
                                           nullptr);
        text.Output("%s:%d\n", NameOr(place.name, "unknown"), line);
        VMFrame* frame = context->frame;
        for (int32_t depth = context->callDepth; depth > 0 && frame != nullptr; --depth)
        {
            // The same stopping rule as in ForEachStackPlace: the rest of this context's frames
            // are left out, the outer contexts are not.
            if (frame->marker != VM_FRAME_MARKER || frame->callerCode == nullptr)
                break;
            int32_t callerLine = -1;
            const VMCodePlace caller = VM_PlaceOf(frame->callerCode);
            if (caller.lineTable != nullptr)
                callerLine = DebugInfo_GetSourceLine(DebugInfo_FindEntry(caller.lineTable, frame->callerPc),
                                                     caller.source, nullptr);
            text.Output("%s:%d\n", NameOr(caller.name, "unknown"), callerLine);
            frame = VM_PreviousFrame(frame);
        }
    }
    return DuplicateString(text.Text());
}

// --- Showing errors ---

void Error_ClearAborting()
{
    g_bErrorAborting = false;
}

void Error_SetLast(const char* text)
{
    RefString* previous = g_pErrorLast;
    // The new record is made before the old one is released, so text may point into the last error
    // itself.
    g_pErrorLast = RefString::Make(text != nullptr ? text : "");
    if (previous != nullptr)
        previous->Release();
}

char* Error_LayoutText(const char* text)
{
    if (text == nullptr)
        text = "";
    const size_t length = strlen(text);
    // Leaves room for the rule and for every line end doubling. A tab grows to seven spaces, so a
    // text of many tabs can still be cut: 100 tabs get 456 bytes where 747 would be needed.
    const size_t size = 2 * length + 256;
    char* out = static_cast<char*>(MemAllocNoClear(size));
    if (out == nullptr)
        return nullptr;
    size_t used = 0;
    auto put = [&](const char* piece, size_t n)
    {
        // Longer output is cut.
        if (used + n >= size)
            n = size - 1 - used;
        memcpy(out + used, piece, n);
        used += n;
    };
    static const char kRule[] = "___________________________________________";
    static_assert(sizeof kRule - 1 == 43, "the rule is 43 underscores");
    put("\r\n", 2);
    put(kRule, sizeof kRule - 1);
    put("\r\n", 2);
    for (size_t i = 0; i < length; ++i)
    {
        const char c = text[i];
        if (c == '\r' || c == '\n')
        {
            // Any line end becomes CR LF, and two neighbours are taken together: three line feeds
            // in a row come out as two line ends.
            put("\r\n", 2);
            // A CR LF pair, or two line ends in a row, is one line end.
            if (i + 1 < length && (text[i + 1] == '\r' || text[i + 1] == '\n'))
                ++i;
        }
        else if (c == '\t')
        {
            put("       ", 7);
        }
        else
        {
            put(&c, 1);
        }
    }
    out[used] = '\0';
    return out;
}

namespace
{
std::string g_LastShownError;
// Kept apart from the string so that an empty text that was shown differs from nothing shown.
bool g_LastShownErrorSet = false;
} // namespace

// Hands each shown text out once: a second call without a new error returns null. The pointer
// stays good until a later call takes another text.
const char* Error_TakeLastShownText()
{
    static std::string taken;
    if (!g_LastShownErrorSet)
        return nullptr;
    taken.swap(g_LastShownError);
    g_LastShownError.clear();
    g_LastShownErrorSet = false;
    return taken.c_str();
}

// Returns whether the game should abort. An attached debugger comes first, then the host's dialog;
// with neither, the error aborts exactly when it cannot be ignored.
bool Error_Layout(const char* text, bool canIgnore)
{
    if (text != nullptr)
    {
        g_LastShownError = text;
        g_LastShownErrorSet = true;
    }
    char* laidOut = Error_LayoutText(text);
    // Without memory for the layout nothing is shown, and the answer is the one given when there
    // is no dialog.
    if (laidOut == nullptr)
        return !canIgnore;
    g_ErrorDialogRequest.text = laidOut;
    g_ErrorDialogRequest.canIgnore = canIgnore ? 1 : 0;
    bool abort;
    if (VM_Debug.connected && g_ErrorHostHooks.debuggerPause != nullptr)
    {
        g_ErrorHostHooks.debuggerPause(laidOut);
        // A pause in the debugger is not an abort; Error_Show keeps its own decision for errors
        // that must end the game.
        abort = false;
    }
    else if (g_ErrorHostHooks.showErrorDialog != nullptr)
    {
        // The dialog stands first in the condition so that it is shown even when its answer cannot
        // change the outcome.
        abort = g_ErrorHostHooks.showErrorDialog(&g_ErrorDialogRequest) == 1 || !canIgnore;
    }
    else
    {
        abort = !canIgnore;
    }
    // Cleared before the text is freed, so the request does not keep a dangling pointer.
    g_ErrorDialogRequest.text = nullptr;
    MemFree(laidOut);
    return abort;
}

void Error_Show(const char* text, bool abort)
{
    // After the first aborting error, later ones are neither shown nor logged, which keeps the
    // shutdown from raising a chain of dialogs.
    if (g_bErrorAborting)
        return;
    if (text == nullptr)
        text = "";
    // A setting can turn every error into an aborting one, whatever the caller asked for.
    const bool forced = abort || g_Settings.options.errorsAlwaysAbort;
    abort = forced;
    if (!g_Settings.commandLine.headless)
    {
        if (g_ErrorHostHooks.beforeDialog != nullptr)
            g_ErrorHostHooks.beforeDialog();
        if (g_Settings.commandLine.showErrorDialog)
        {
            if (forced)
                Error_Layout(text, false);
            else
                abort = Error_Layout(text, true);
        }
    }
    if (g_ErrorHostHooks.clearInput != nullptr)
        g_ErrorHostHooks.clearInput();
    // The last error is kept even when the log line below is suppressed.
    Error_SetLast(text);
    if (!g_bErrorsSuppressed)
        g_pMainLog->Output("ERROR!!! :: %s\n", text);
    g_bErrorOccurred = true;
    if (abort)
    {
        // Set before the hooks run, so an error shown while quitting returns at once from the test
        // at the top.
        g_bErrorAborting = true;
        if (g_WorldServices.quitGame != nullptr)
            g_WorldServices.quitGame();
        if (g_ErrorHostHooks.afterAbort != nullptr)
            g_ErrorHostHooks.afterAbort();
    }
}

int DebugConsoleOutput(const char* format, ...)
{
    char text[kDebugOutputSize];
    va_list args;
    va_start(args, format);
    // Output longer than 1023 bytes is cut. The finished text is then passed through "%s", so
    // percent signs in it are not read again.
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return g_pDebugLog->Output("%s", text);
}

void Error_FormatCompileError(const CompileErrorHolder* holder, int32_t position, const char* message)
{
    // The first error wins: while one is raised, later messages, often mere consequences of it, do
    // not replace it.
    if (g_bErrorRaised)
        return;
    g_bErrorRaised = true;
    MemFree(g_pLastCompileError);
    // Cleared before anything is allocated, so a failure further down leaves null instead of a
    // stale message or a freed pointer.
    g_pLastCompileError = nullptr;
    const char* source = holder != nullptr && holder->source != nullptr ? holder->source : "";
    if (message == nullptr)
        message = "";
    const int64_t length = int64_t(strlen(source));
    // The position is clamped to the source, so one past the end points at the end and the loops
    // below stay inside the text.
    if (position < 0)
        position = 0;
    if (position > length)
        position = int32_t(length);
    int32_t line = 1;
    int32_t column = 0;
    int32_t lineStart = 0;
    for (int32_t i = 0; i < position; ++i)
    {
        if (source[i] == '\n')
        {
            ++line;
            column = 0;
            lineStart = i + 1;
        }
        else if (source[i] != '\r')
        {
            ++column;
        }
    }
    // Extends the quoted line to its end, beyond the error's position, so the whole line is shown.
    int32_t lineEnd = lineStart;
    while (source[lineEnd] != '\0' && source[lineEnd] != '\n' && source[lineEnd] != '\r')
        ++lineEnd;
    char* lineText = static_cast<char*>(MemAllocNoClear(size_t(lineEnd - lineStart) + 1));
    if (lineText == nullptr)
        return;
    memcpy(lineText, source + lineStart, size_t(lineEnd - lineStart));
    lineText[lineEnd - lineStart] = '\0';
    char* formatted = nullptr;
    int n;
    // Code quotes the one line with its number; an expression is quoted whole and gets no line
    // number.
    if (holder != nullptr && holder->isCode)
        n = asprintf(&formatted, "Error in code at line %d:\n   %s\n\nat position %d: %s", line, lineText,
                     column + 1, message);
    else
        n = asprintf(&formatted, "Error in expression: %s\n position %d: %s", source, column + 1, message);
    MemFree(lineText);
    if (n >= 0 && formatted != nullptr)
    {
        // asprintf allocates with malloc, so the message is copied into memory that MemFree can
        // release later.
        g_pLastCompileError = DuplicateString(formatted);
        free(formatted);
    }
}

const char* Error_LastCompileError()
{
    // Still owned here: the pointer is good until the next compile error is formatted or the state
    // is reset.
    return g_pLastCompileError;
}

// Has two outcomes: normally it throws through Error_Report, but while errors are suppressed it
// returns, so callers must be ready to carry on after it.
void FatalError(VMExec* context, const char* format, ...)
{
    // Set in both cases; where nothing is thrown, this flag is how a caller can tell that an error
    // happened.
    g_bErrorRaised = true;
    if (g_bErrorsSuppressed)
    {
        va_list kept;
        va_start(kept, format);
        Error_KeepSuppressedText(format, kept);
        va_end(kept);
        // The given context ends: its run loop stops before the next
        // instruction.
        if (context != nullptr)
        {
            // One past the last decoded instruction, or 0 for a context without handlers. With the
            // call depth at 0 no calling script is resumed either.
            context->pc = context->handlers != nullptr ? VM_DecodedOf(context)->length : 0;
            context->callDepth = 0;
            // Only a live stack is marked as cut; any other state is left as it is.
            if (context->stackState == VM_STACK_LIVE)
                context->stackState = VM_STACK_CUT;
            VM_MarkMoved(context);
        }
        return;
    }
    char text[kErrorTextSize];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    // Must come before Error_Report, which throws and so does not return here.
    va_end(args);
    Error_Report(text);
}

void Error_ResetState()
{
    g_bErrorAborting = false;
    g_bErrorOccurred = false;
    if (g_pErrorLast != nullptr)
        g_pErrorLast->Release();
    g_pErrorLast = nullptr;
    MemFree(g_pLastCompileError);
    g_pLastCompileError = nullptr;
    // The host's hooks go too, so the host has to install them again after a reset before dialogs
    // can appear.
    g_ErrorHostHooks = ErrorHostHooks{nullptr, nullptr, nullptr, nullptr, nullptr};
    g_ErrorDialogRequest = ErrorDialogRequest{nullptr, 0};
}
