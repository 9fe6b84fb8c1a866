// The misc builtin family, the time-zone mode of the date builtins, the
// diagnostic switches of debug_event and the variable lookups by name.
#pragma once

#include <cstdint>

class ZrObjectBase;
struct tm;

// Registers the builtins of the misc family in their table order.

// Contiguous runs of the misc family's table, each registered by
// InitMiscFunctions at its place: debug_event and debug_get_callstack; the
// variable builtins (variable_global_exists to variable_struct_remove); the
// date builtins (date_current_datetime to date_get_timezone).
void Misc_RegisterDebugFunctions();
void Misc_RegisterVariableFunctions();
void Misc_RegisterDateFunctions();

// The collector builtins (gc_collect to gc_get_target_frame_time), one
// contiguous run of the misc family's table.
void Misc_RegisterGCFunctions();

// True when dates are taken apart and built in UTC (date_set_timezone with a
// non-zero value); local time otherwise, which is the setting at start.
bool Date_UseUTC();
// Back to local time.
void Date_ResetState();
// The current calendar time, taken apart in UTC or local time as the date
// builtins take dates apart; false when the clock cannot be read.
bool Date_CurrentTime(tm* out);

// --- Switches of debug_event ---

// "VMTraceOn" / "VMTraceOff" switch the VM trace (VM_TraceFlag, Code_VM.h).
// "OutputDebugOn" / "OutputDebugOff", "BreakOnError": recorded only, nothing
// in the runner acts on them.
extern bool g_bDebugOutput;
extern bool g_bDebugBreakOnError;
// "MultithreadGCOn" / "MultithreadGCOff": whether the collector thread is
// used (handed on to the collector, which applies it between collections).
// On at start.
extern bool g_bCollectorThreadEnabled;

// The tables that debug_event("ResourceCounts") reports, in the order of its
// lines. Each owning subsystem hands in a counter for its table; a table
// without one is left out of the report.
enum DebugResourceTable : int32_t
{
    DEBUG_RESOURCE_DS_LISTS,
    DEBUG_RESOURCE_DS_MAPS,
    DEBUG_RESOURCE_DS_QUEUES,
    DEBUG_RESOURCE_DS_GRIDS,
    DEBUG_RESOURCE_DS_PRIORITIES,
    DEBUG_RESOURCE_DS_STACKS,
    DEBUG_RESOURCE_MP_GRIDS,
    DEBUG_RESOURCE_INSTANCES,
    DEBUG_RESOURCE_SPRITES,
    DEBUG_RESOURCE_SURFACES,
    DEBUG_RESOURCE_PATHS,
    DEBUG_RESOURCE_BUFFERS,
    DEBUG_RESOURCE_FONTS,
    DEBUG_RESOURCE_ROOMS,
    DEBUG_RESOURCE_TIMELINES,
    DEBUG_RESOURCE_AUDIO_EMITTERS,
    DEBUG_RESOURCE_PARTICLE_SYSTEMS,
    DEBUG_RESOURCE_PARTICLE_TYPES,
    DEBUG_RESOURCE_PARTICLE_EMITTERS,
    DEBUG_RESOURCE_TABLE_COUNT
};
// Live entries of a table and its length in slots (0 where the table has no
// slots to report); false when there is nothing to report now (instances
// while no room is current).
using DebugResourceCounter = bool (*)(int32_t* live, int32_t* slots);
// Null removes one. The ds tables install theirs when their builtins are
// registered.
void Debug_SetResourceCounter(DebugResourceTable table, DebugResourceCounter counter);
// The debug builtins' program-wide state back to the start: every resource
// counter removed (the families install theirs again when registered), the
// debug-output, break-on-error and collector-thread switches at their
// defaults.
void Debug_ResetState();

// show_debug_message and show_debug_overlay; alarm_set and alarm_get;
// extension_get_string (the options store of options.ini): runs of the misc
// family's table that InitMiscFunctions registers at their places.
void Misc_RegisterOutputFunctions();
void Misc_RegisterExtensionOptionFunctions();
