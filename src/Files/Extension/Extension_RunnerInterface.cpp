// The runner-interface table and the slots that the runner host implements
// itself; the slots of later subsystems come from g_ExtensionLaterServices.
#include "Files/Extension/Extension_RunnerInterface.h"

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Builtin.h"
#include "Files/Code/Code_Conversion.h"
#include "Files/Code/Code_Door.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_JSObject.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_RValue.h"
#include "Files/Extension/Extension_Main.h"
#include "Files/Extension/Extension_Services.h"
#include "Platform/FileSystem/LoadSave.h"
#include "Files/Runner/Runner_AsyncEvents.h"
#include "Files/Script/Script_Main.h"
#include "Files/Support/Linux/Support_Platform.h"
#include "Platform/Clock/Clock.h"
#include "Files/Support/Support_Base64.h"
#include "Files/Support/Support_Console.h"
#include "Platform/MemoryManager.h"
#include "Platform/Platform_Thread.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace
{

// An extension reads its arguments and converts values through these
// slots: a struct's valueOf or toString runs there, through a door, as a
// builtin's lazy argument is read (the extension holds only its own data
// and the arguments it was given).
template <auto Fn> struct ThroughDoor;
// The signature is deduced from the function given as the template argument, so each wrapped
// function gets its own static Call with the same parameters and result. Call therefore fits a
// plain function pointer slot, with no state to pass along. C-style variadic functions do not
// match this pattern.
template <typename R, typename... A, R (*Fn)(A...)> struct ThroughDoor<Fn>
{
    static R Call(A... a)
    {
        // The door must be opened before Fn runs and stays open until its result has been formed;
        // the destructor closes it on the way out.
        const CodeDoor door;
        return Fn(a...);
    }
};

// The word behind slot 54: nothing in the runner writes it.
const int32_t g_ZeroWord = 0;

// Formats into a fixed stack buffer, so text beyond 1023 characters is cut off. A null format
// prints as an empty text.
void Slot_DebugConsoleOutput(const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format ? format : "", args);
    va_end(args);
    // The finished text goes in as an argument, not as the format, so a percent sign left in it,
    // as in "50%", is not read as a conversion.
    DebugConsoleOutput("%s", text);
}

// Any length: formatted into a block of exactly the size needed.
void Slot_ReleaseConsoleOutput(const char* format, ...)
{
    if (format == nullptr)
        return;
    // Two passes over the arguments are needed, one to measure and one to write. The first
    // vsnprintf uses up its va_list, so a copy is taken beforehand for the second.
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int n = vsnprintf(nullptr, 0, format, args);
    va_end(args);
    // A negative count means the format could not be converted, and nothing is printed. Otherwise
    // the count leaves out the terminator: "abc" measures 3 and needs a block of 4.
    if (n >= 0)
    {
        char* text = static_cast<char*>(MemAllocNoClear(size_t(n) + 1));
        vsnprintf(text, size_t(n) + 1, format, again);
        g_pDebugLog->Output("%s", text);
        MemFree(text);
    }
    // The copy needs its own va_end, also when formatting failed, so this stands outside the
    // branch.
    va_end(again);
}

// Uses the same 1024-byte limit as the debug output slot; the message is complete before it
// reaches RuntimeErrorText.
void Slot_RuntimeError(const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format ? format : "", args);
    va_end(args);
    RuntimeErrorText(text);
}

// A value that is already a real is read straight from its field; other kinds take the full
// conversion. The table wraps this function in a door, so both paths run inside one.
double Slot_ValueToReal(const RValue* v)
{
    return RValue_Kind(v) == KIND_REAL ? v->real : ValueToReal(v);
}
int32_t Slot_ValueToHash(const RValue* v)
{
    return int32_t(ValueToHash(v));
}
void Slot_CopyValue(RValue* destination, const RValue* source)
{
    RValue_Copy(destination, source);
}
// Masks the kind, so bits outside KIND_MASK never reach the library.
int Slot_ValueKind(const RValue* v)
{
    return int(v->kind & KIND_MASK);
}
void Slot_FreeValue(RValue* v)
{
    RValue_Free(v);
}
// Starts from an array created with count 0 and appends one real at a time: for 1, 2.5 and 4 the
// loop appends three times, in that order. A count of zero or less appends nothing and never reads
// reals.
void Slot_CreateArrayFromReals(RValue* value, int count, const double* reals)
{
    RValue_CreateRealArray(value, 0);
    // The loop goes through value->arr, so it runs only if the value now really holds an array.
    if (value->arr == nullptr || RValue_Kind(value) != KIND_ARRAY)
        return;
    for (int i = 0; i < count; ++i)
    {
        RValue element;
        RValue_SetReal(&element, reals[i]);
        value->arr->Append(&element);
    }
}

// The name from the library is ignored; each mutex is labelled "extension". The library gets an
// opaque handle and owns it until it passes it to Slot_MutexDestroy.
void* Slot_MutexCreate(const char*)
{
    return new Mutex("extension");
}
// The handle must come from Slot_MutexCreate, since it is cast back and deleted as a Mutex. Null
// does nothing.
void Slot_MutexDestroy(void* mutex)
{
    delete static_cast<Mutex*>(mutex);
}
// A null handle is skipped, here and in the unlock, so a matching pair of calls on null has no
// effect.
void Slot_MutexLock(void* mutex)
{
    if (mutex != nullptr)
        static_cast<Mutex*>(mutex)->Lock();
}
void Slot_MutexUnlock(void* mutex)
{
    if (mutex != nullptr)
        static_cast<Mutex*>(mutex)->Unlock();
}

// The mapped path goes into the caller's buffer of `size` bytes; a path that
// does not fit is refused (false) instead of running past the buffer.
bool MapInto(char* out, int size, const char* name, int (*map)(char*, size_t, int, const char*))
{
    // Rejecting sizes of zero or less first also keeps the later cast to size_t from turning a
    // negative size into a huge one.
    if (out == nullptr || name == nullptr || size <= 0)
        return false;
    // The mapper writes into a local buffer of the full path limit, so out stays untouched
    // whenever the result is false.
    char path[kLoadSavePathMax];
    if (map(path, sizeof path, 0, name) != 0)
        return false;
    const size_t length = strlen(path);
    // The terminator counts too: a path of 9 characters needs a size of at least 10.
    if (length + 1 > size_t(size))
        return false;
    memcpy(out, path, length + 1);
    return true;
}
bool Slot_MapBundlePath(char* out, int size, const char* name)
{
    return MapInto(out, size, name, LoadSave_MapBundlePath);
}
bool Slot_MapSavePath(char* out, int size, const char* name)
{
    return MapInto(out, size, name, LoadSave_MapSavePath);
}

// The last argument of Sandbox_Add tells a directory (true) from a single file (false).
void Slot_AddReadDirectory(const char* path)
{
    Sandbox_Add(g_SandboxReadList, path, true);
}
void Slot_AddReadFile(const char* path)
{
    Sandbox_Add(g_SandboxReadList, path, false);
}
// Goes to the write list only; this call does not add the path to the read list.
void Slot_AddWriteDirectory(const char* path)
{
    Sandbox_Add(g_SandboxWriteList, path, true);
}
void Slot_AddWriteFile(const char* path)
{
    Sandbox_Add(g_SandboxWriteList, path, false);
}

// Frees what the value held before, so the caller must pass an initialised RValue. The object
// pointer and the kind are both set before Object_InitStruct, which receives the whole value.
void Slot_CreateStruct(RValue* value)
{
    if (value == nullptr)
        return;
    RValue_Free(value);
    value->obj = AllocObject(0, KIND_UNSET, OBJECT_KIND_STRUCT);
    value->kind = KIND_OBJECT;
    Object_InitStruct(value);
}

// Gives the object behind a value, or null for a null pointer or another kind. The StructAdd slots
// all go through it, so adding to a value that holds no object is silently ignored.
ZrObjectBase* StructOf(RValue* value)
{
    return value != nullptr && RValue_Kind(value) == KIND_OBJECT ? value->obj : nullptr;
}
void Slot_StructAddBool(RValue* s, const char* key, bool value)
{
    if (ZrObjectBase* object = StructOf(s); object != nullptr && key != nullptr)
        object->SetMemberBool(key, value, 0);
}
void Slot_StructAddReal(RValue* s, const char* key, double value)
{
    if (ZrObjectBase* object = StructOf(s); object != nullptr && key != nullptr)
        object->SetMemberReal(key, value, 0);
}
void Slot_StructAddInt(RValue* s, const char* key, int value)
{
    if (ZrObjectBase* object = StructOf(s); object != nullptr && key != nullptr)
        object->SetMemberInt(key, value, 0);
}
// Unlike the number and bool variants, this one takes its value by pointer, so a null value is
// also ignored.
void Slot_StructAddValue(RValue* s, const char* key, const RValue* value)
{
    if (ZrObjectBase* object = StructOf(s); object != nullptr && key != nullptr && value != nullptr)
        object->SetMemberValue(key, value, 0);
}
void Slot_StructAddString(RValue* s, const char* key, const char* value)
{
    if (ZrObjectBase* object = StructOf(s); object != nullptr && key != nullptr)
        object->SetMemberString(key, value, 0);
}

void Slot_QueueEvent(int map, int kind)
{
    Async_QueueEvent(map, kind);
}
void Slot_QueueEventWithBuffer(int map, int buffer, int kind)
{
    Async_QueueEventWithBuffer(map, buffer, kind);
}

} // namespace

// Works in groups of four output characters, with one whole group kept back for the terminator.
// For 10 bytes, (10 + 2) / 3 gives 4 groups, so out needs 5 groups, or 20 bytes; with 19 the call
// is refused.
bool Extension_Base64EncodeChecked(const void* data, size_t length, char* out, size_t outSize)
{
    const size_t quads = outSize / 4;
    // The test for zero groups comes first because quads - 1 is unsigned and would wrap. The
    // length limit protects the int32_t cast below and also catches lengths so large that length +
    // 2 wraps.
    if (quads == 0 || quads - 1 < (length + 2) / 3 || length > size_t(INT32_MAX) || out == nullptr)
        return false;
    Base64_Encode(data, int32_t(length), out);
    return true;
}

// Clears the table, then sets its slots one by one. Entries taken from g_ExtensionLaterServices
// are copied as they are now, so a subsystem that installs its functions afterwards does not
// change a table already built.
void Extension_BuildRunnerInterface(ZrRunnerInterface* t)
{
    const ExtensionLaterServices& later = g_ExtensionLaterServices;
    *t = ZrRunnerInterface{};
    t->DebugConsoleOutput = Slot_DebugConsoleOutput;
    t->ReleaseConsoleOutput = Slot_ReleaseConsoleOutput;
    t->ShowMessage = ShowMessage;
    t->RuntimeError = Slot_RuntimeError;
    t->Code_Alloc = Code_Alloc;
    t->Code_Realloc = Code_Realloc;
    t->Code_Free = Code_Free;
    t->DuplicateString = DuplicateString;
    t->GetArgBool = ThroughDoor<GetArgBool>::Call;
    t->GetArgFloat = ThroughDoor<GetArgFloat>::Call;
    t->GetArgReal = ThroughDoor<GetArgReal>::Call;
    t->GetArgInt32 = ThroughDoor<GetArgInt32>::Call;
    t->GetArgUInt32 = ThroughDoor<GetArgUInt32>::Call;
    t->GetArgInt64 = ThroughDoor<GetArgInt64>::Call;
    t->GetArgPtr = ThroughDoor<GetArgPtr>::Call;
    t->GetArgPtrOrNumber = ThroughDoor<GetArgPtrOrNumber>::Call;
    t->GetArgString = ThroughDoor<GetArgString>::Call;
    t->ValueToBool = ThroughDoor<ValueToBool>::Call;
    // Wraps the local shortcut for reals rather than ValueToReal itself.
    t->ValueToReal = ThroughDoor<Slot_ValueToReal>::Call;
    t->ValueToPtr = ThroughDoor<ValueToPtr>::Call;
    t->ValueToInt64 = ThroughDoor<ValueToInt64>::Call;
    t->ValueToInt32 = ThroughDoor<ValueToInt32>::Call;
    // Called directly, without a door, unlike the conversions above it.
    t->ValueToHash = Slot_ValueToHash;
    t->AssignArrayElement = AssignArrayElement;
    t->ArrayGetElement = ArrayGetElement;
    t->CopyValue = Slot_CopyValue;
    t->ValueKind = Slot_ValueKind;
    t->FreeValue = Slot_FreeValue;
    t->SetStringValue = SetStringValue;
    t->CreateArrayFromReals = Slot_CreateArrayFromReals;
    t->Script_FindId = Script_FindId;
    // Set to null explicitly, although the clearing above already did so, to keep the list in slot
    // order.
    t->reserved31 = nullptr;
    t->FindFunctionIndex = FindFunctionIndex;
    t->Http_Get = later.httpGet;
    t->Http_Post = later.httpPost;
    t->Http_Request = later.httpRequest;
    t->Sprite_OnAsyncImageLoaded = later.spriteOnAsyncImageLoaded;
    t->SpriteLoadCleanup = later.spriteLoadCleanup;
    t->CreateSpriteAsync = later.createSpriteAsync;
    t->Timing_Time = Timing_Time;
    t->Timing_Sleep = Timing_Sleep;
    t->MutexCreate = Slot_MutexCreate;
    t->MutexDestroy = Slot_MutexDestroy;
    t->MutexLock = Slot_MutexLock;
    t->MutexUnlock = Slot_MutexUnlock;
    t->Async_QueueEvent = Slot_QueueEvent;
    t->Async_QueueEventWithBuffer = Slot_QueueEventWithBuffer;
    t->DsMap_CreateWith = later.dsMapCreateWith;
    t->DsMap_AddReal = later.dsMapAddReal;
    t->DsMap_AddString = later.dsMapAddString;
    t->DsMap_AddInt64 = later.dsMapAddInt64;
    t->BufferGetContent = later.bufferGetContent;
    t->BufferSetContent = later.bufferSetContent;
    t->Buffer_Create = later.bufferCreate;
    // This slot and the next hold addresses, not values: the library reads through the pointer.
    t->zeroWord = &g_ZeroWord;
    t->asyncRequestCounter = Async_RequestCounter();
    t->DsList_Create = later.dsListCreate;
    t->DsMap_AddList = later.dsMapAddList;
    t->DsList_AddMap = later.dsListAddMap;
    t->DsMap_Clear = later.dsMapClear;
    t->DsList_Clear = later.dsListClear;
    t->BundleFileExists = LoadSave_BundleFileExists;
    t->MapBundlePath = Slot_MapBundlePath;
    t->SaveFileExists = LoadSave_SaveFileExists;
    t->MapSavePath = Slot_MapSavePath;
    t->Base64EncodeChecked = Extension_Base64EncodeChecked;
    t->DsList_AddInt64 = later.dsListAddInt64;
    t->AddReadDirectory = Slot_AddReadDirectory;
    t->AddReadFile = Slot_AddReadFile;
    t->AddWriteDirectory = Slot_AddWriteDirectory;
    t->AddWriteFile = Slot_AddWriteFile;
    t->ValueKindName = ValueKindName;
    t->DsMap_AddBool = later.dsMapAddBool;
    t->DsMap_AddValue = later.dsMapAddValue;
    t->DsMap_Destroy = later.dsMapDestroy;
    t->CreateStruct = Slot_CreateStruct;
    t->StructAddBool = Slot_StructAddBool;
    t->StructAddReal = Slot_StructAddReal;
    t->StructAddInt = Slot_StructAddInt;
    t->StructAddValue = Slot_StructAddValue;
    t->StructAddString = Slot_StructAddString;
}

// ---- Stand-ins for services whose subsystem has not installed them ----------

namespace
{

// Writes one line to the main log per call, so a library that keeps calling a pending service logs
// each attempt.
void NotAvailable(const char* service)
{
    g_pMainLog->Output("Runner interface: %s is not available in this runner\n", service);
}

// Until the network layer installs its entries (at start-up): HTTP requests
// from extensions.
int Pending_HttpGet(const char*, int, ZrAsyncCompletion, ZrAsyncCleanup, void*)
{
    // Neither callback is called, so the user pointer is not released here and stays with the
    // caller. The result is -1.
    NotAvailable("Http_Get");
    return -1;
}
int Pending_HttpPost(const char*, const char*, ZrAsyncCompletion, ZrAsyncCleanup, void*)
{
    NotAvailable("Http_Post");
    return -1;
}
int Pending_HttpRequest(const char*, const char*, const char*, const char*, ZrAsyncCompletion, ZrAsyncCleanup,
                        void*, int)
{
    NotAvailable("Http_Request");
    return -1;
}
// Until the sprite layer installs its entries (at start-up): asynchronous
// image loads into sprites.
int Pending_SpriteOnAsyncImageLoaded(HTTP_REQ_CONTEXT*, void*, int* map)
{
    // Stores -1 as the map index, so the caller does not go on with an unset one, and returns 0.
    NotAvailable("Sprite_OnAsyncImageLoaded");
    if (map != nullptr)
        *map = -1;
    return 0;
}
void Pending_SpriteLoadCleanup(HTTP_REQ_CONTEXT*)
{
    NotAvailable("the sprite load cleanup");
}
void* Pending_CreateSpriteAsync(int* index, int, int, int, int)
{
    // Reports failure twice: -1 through the index and null as the result.
    NotAvailable("CreateSpriteAsync");
    if (index != nullptr)
        *index = -1;
    return nullptr;
}
// Until the data structures install theirs at start-up
// (DsMap_InstallExtensionServices): the ds_map and ds_list services.
int Pending_DsMapCreateWith(int, ...)
{
    // The variable arguments are never read, so whatever count says is harmless.
    NotAvailable("DsMap_CreateWith");
    return -1;
}
bool Pending_DsMapAddReal(int, const char*, double)
{
    NotAvailable("DsMap_AddReal");
    return false;
}
bool Pending_DsMapAddString(int, const char*, const char*)
{
    NotAvailable("DsMap_AddString");
    return false;
}
bool Pending_DsMapAddInt64(int, const char*, int64_t)
{
    NotAvailable("DsMap_AddInt64");
    return false;
}
int Pending_DsListCreate()
{
    NotAvailable("DsList_Create");
    return -1;
}
void Pending_DsMapAddList(int, const char*, int)
{
    NotAvailable("DsMap_AddList");
}
void Pending_DsListAddMap(int, int)
{
    NotAvailable("DsList_AddMap");
}
void Pending_DsMapClear(int)
{
    NotAvailable("DsMap_Clear");
}
void Pending_DsListClear(int)
{
    NotAvailable("DsList_Clear");
}
void Pending_DsListAddInt64(int, int64_t)
{
    NotAvailable("DsList_AddInt64");
}
void Pending_DsMapAddBool(int, const char*, bool)
{
    NotAvailable("DsMap_AddBool");
}
void Pending_DsMapAddValue(int, const char*, const RValue*)
{
    NotAvailable("DsMap_AddValue");
}
void Pending_DsMapDestroy(int)
{
    NotAvailable("DsMap_Destroy");
}
// Buffers fill theirs when they start.
bool Pending_BufferGetContent(int, void** data, int* size)
{
    // Clears both outputs as well, so a caller that overlooks the false result finds null and size
    // 0 rather than stale values.
    NotAvailable("BufferGetContent");
    if (data != nullptr)
        *data = nullptr;
    if (size != nullptr)
        *size = 0;
    return false;
}
int Pending_BufferSetContent(int, int, const void*, int, bool, bool)
{
    NotAvailable("BufferSetContent");
    return -1;
}
int Pending_BufferCreate(int, int, int)
{
    NotAvailable("Buffer_Create");
    return -1;
}

// The entries are matched to the members by position, so this order must follow the declaration of
// ExtensionLaterServices. Several share a signature, such as the map clear, list clear and map
// destroy entries, and swapping those would still compile.
constexpr ExtensionLaterServices kNotAvailable = {
    Pending_HttpGet,           Pending_HttpPost,
    Pending_HttpRequest,       Pending_SpriteOnAsyncImageLoaded,
    Pending_SpriteLoadCleanup, Pending_CreateSpriteAsync,
    Pending_DsMapCreateWith,   Pending_DsMapAddReal,
    Pending_DsMapAddString,    Pending_DsMapAddInt64,
    Pending_DsListCreate,      Pending_DsMapAddList,
    Pending_DsListAddMap,      Pending_DsMapClear,
    Pending_DsListClear,       Pending_DsListAddInt64,
    Pending_DsMapAddBool,      Pending_DsMapAddValue,
    Pending_DsMapDestroy,      Pending_BufferGetContent,
    Pending_BufferSetContent,  Pending_BufferCreate,
};

} // namespace

ExtensionLaterServices g_ExtensionLaterServices = kNotAvailable;

// Puts every entry back at once, dropping whatever subsystems installed. A runner-interface table
// built earlier keeps its copied pointers.
void ExtensionLaterServices_Reset()
{
    g_ExtensionLaterServices = kNotAvailable;
}
