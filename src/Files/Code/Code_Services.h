// What the value model needs of the layers above it, as structs of
// functions those layers install at start-up (the app installs them all,
// App_InstallServices). An entry that is still null is never needed before
// its layer exists; the calls below that may run earlier check.
#pragma once

#include <cstdint>

class CScriptRef;
class IBuffer;
class CDS_Grid;
class CDS_List;
class ZrObjectBase;
struct RValue;

// The interpreter: variable names, running script code, error reports.
struct InterpreterServices
{
    // Builds the report of a runtime error (running event, code position,
    // call stack) and throws it as a script exception; never returns.
    void (*reportError)(const char* text);
    // Variable names: the name map only (-1 when unknown); the run-time
    // resolution that adds a new id; the name of any id.
    int32_t (*findVariable)(const char* name);
    int32_t (*getOrAddVariable)(const char* name);
    const char* (*variableName)(int32_t id);
    // The builtin variable of that name, -1 when there is none.
    int32_t (*findBuiltinVariable)(const char* name);
    // Runs a script function object's code with a locals object of its own
    // (its captured scope enclosing it); missing arguments up to the
    // declared count are undefined. 0, or 2 when a handler outside the call
    // was found.
    int (*callScriptFunction)(ZrObjectBase* self, ZrObjectBase* other, RValue* result, CScriptRef* function,
                              int argc, RValue* args);
    // Runs an accessor's script function on self: the getter (value null)
    // into result, or the setter with the value.
    void (*callAccessorFunction)(ZrObjectBase* self, CScriptRef* function, RValue* result, const RValue* value);
    // Greys what running code holds (the contexts' self, other and locals,
    // the callers in their frames and try records, object values on their
    // stacks, the exception in flight): root is called for each object the
    // interpreter refers to, rootLocals for each locals object (which links
    // to its enclosing one), greyValue for values it holds.
    void (*greyRoots)(void (*root)(const void* object, void* user),
                      void (*rootLocals)(ZrObjectBase* locals, void* user), void (*greyValue)(const RValue* value),
                      void* user);
    // The script call stack text ("name:line\n" per position); a
    // memory-manager block that the caller frees.
    char* (*callStackText)();
    // Throws a script value to the nearest handler.
    void (*throwValue)(const RValue* value);
    // The script of that name, -1 when there is none.
    int32_t (*findScript)(const char* name);
};
extern InterpreterServices g_InterpreterServices;

// The runner host: native extension functions.
struct ExtensionServices
{
    // The function's id, -1 when no extension has it.
    int32_t (*findByName)(const char* name);
    // Its argument count (-1 any).
    int (*argCount)(int32_t id);
};
extern ExtensionServices g_ExtensionServices;

// The data structures (ds_map and the value comparison of the containers),
// which the interpreter's array builtins and debug counts, the host's
// asynchronous events and the world's asynchronous stage use.
struct DataServices
{
    // The containers' comparison: 0 when equal (reals within epsilon),
    // otherwise the sign orders a before (negative) or after b.
    int (*compareValues)(const RValue* a, const RValue* b, double epsilon);
    // The ds_map table's lock (recursive; always after "HttpMutex").
    void (*lock)();
    void (*unlock)();
    // A new empty map, or one with count {key, number, text} entries (a
    // null text adds the number); its index.
    int32_t (*mapCreate)();
    int32_t (*mapCreateWith)(int count, ...);
    bool (*mapAddString)(int32_t map, const char* key, const char* text);
    bool (*mapAddReal)(int32_t map, const char* key, double number);
    // visit(key, value, user) for every entry in the map's own order; false
    // when no map has the index.
    bool (*mapForEach)(int32_t map, void (*visit)(const RValue* key, const RValue* value, void* user), void* user);
    void (*mapDestroy)(int32_t map);
    // The serial of the index's map (0 when there is none), and mapDestroy
    // only while the index still holds the map of that serial: what the
    // runner handed to an event (async_load) and takes back afterwards,
    // which the event may have destroyed and made again under the index.
    uint64_t (*mapSerial)(int32_t map);
    void (*mapDestroyIfSerial)(int32_t map, uint64_t serial);
    // A buffer's typed write and read of one value of a data type (below)
    // at its position, through the value given; the scratch value each
    // buffer carries for its callers. Write gives the bytes written, read
    // 0 when it read the value.
    int (*bufferWrite)(IBuffer* buffer, int32_t type, RValue* value);
    int (*bufferRead)(IBuffer* buffer, int32_t type, RValue* value);
    RValue* (*bufferScratch)(IBuffer* buffer);
    // Writes one string (data type 11); reads one back as a new
    // memory-manager copy (null when there is none).
    int (*bufferWriteString)(IBuffer* buffer, const char* text);
    char* (*bufferReadString)(IBuffer* buffer);
    // The bytes between the position and the used size; whether the
    // position lies beyond the used size (a read ran off the end).
    int32_t (*bufferRemaining)(IBuffer* buffer);
    bool (*bufferPastEnd)(IBuffer* buffer);
    // The ds_list and ds_grid of an index (null when there is none), a copy
    // of a value appended to a list, and a grid's size and cells.
    CDS_List* (*listGet)(int32_t index);
    bool (*listAppend)(CDS_List* list, const RValue* value);
    CDS_Grid* (*gridGet)(int32_t index);
    int32_t (*gridWidth)(const CDS_Grid* grid);
    int32_t (*gridHeight)(const CDS_Grid* grid);
    void (*gridSetCell)(CDS_Grid* grid, int32_t x, int32_t y, const RValue* value);
    // Empties a list; whether a map has the index; empties a map; the value
    // under a string key (null when the map or the key is missing).
    void (*listClear)(CDS_List* list);
    bool (*mapExists)(int32_t map);
    void (*mapClear)(int32_t map);
    const RValue* (*mapFindString)(int32_t map, const char* key);
    // json_parse's reading of a JSON text into a script value (objects as
    // structs): false when the text is no JSON or is the JSON null; out,
    // holding nothing, receives the value.
    bool (*jsonParse)(const char* text, RValue* out);
};

// The buffer data types that values and variables are saved with.
constexpr int32_t BUFFER_DATA_S16 = 4;
constexpr int32_t BUFFER_DATA_U32 = 5;
constexpr int32_t BUFFER_DATA_S32 = 6;
constexpr int32_t BUFFER_DATA_F64 = 9;
constexpr int32_t BUFFER_DATA_U64 = 12;
extern DataServices g_DataServices;

// Holds the ds_map table's lock for a scope.
class DataLockScope
{
public:
    DataLockScope() { g_DataServices.lock(); }
    ~DataLockScope() { g_DataServices.unlock(); }
    DataLockScope(const DataLockScope&) = delete;
    DataLockScope& operator=(const DataLockScope&) = delete;
};
