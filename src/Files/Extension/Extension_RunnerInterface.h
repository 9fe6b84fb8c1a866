// ZrRunnerInterface: the table of runner services handed to every native
// extension library. It is a binary interface that libraries are built
// against elsewhere, so its 81 slots of 8 bytes keep their order, their
// size (648 bytes) and their calling signatures. Texts are NUL-terminated
// UTF-8; ds_map, ds_list and buffer arguments are script indices.
//
// This header declares types only, so an extension library may include it.
#pragma once

#include <cstddef>
#include <cstdint>

// Lays out the table of function and data pointers through which a native library calls back into
// the runner. The runner fills one table and passes its address to the library's exported
// initialisation function; from then on the library calls through the slots. Values travel as
// RValue pointers, while maps, lists and buffers travel as integer indices and mutexes as opaque
// pointers. The types named here are only declared, since the table needs nothing but pointers to
// them. Compile-time checks at the end tie the layout to the slot numbers written beside the
// members.
struct RValue;
class ZrObjectBase;
struct HTTP_REQ_CONTEXT;

using ZrAsyncCompletion = int (*)(HTTP_REQ_CONTEXT* request, void* user, int* asyncMap);
using ZrAsyncCleanup = void (*)(HTTP_REQ_CONTEXT* request);

// Every member is a pointer, so with 8-byte pointers there is no padding and slot n lies at byte 8
// * n: Http_Get, slot 33, is at byte 264. Inserting, removing or reordering members would make an
// already built library call the wrong function.
struct ZrRunnerInterface
{
    // Takes printf-style arguments that must match the format. The runner cuts this output at 1023
    // characters, while the next slot prints any length.
    void (*DebugConsoleOutput)(const char* format, ...);                                             // 0
    void (*ReleaseConsoleOutput)(const char* format, ...);                                           // 1
    void (*ShowMessage)(const char* text);                                                           // 2
    // Also limited to 1023 characters after formatting.
    void (*RuntimeError)(const char* format, ...);                                                   // 3
    void* (*Code_Alloc)(int size);                                                                   // 4
    void* (*Code_Realloc)(void* block, int size);                                                    // 5
    void (*Code_Free)(void* block);                                                                  // 6
    char* (*DuplicateString)(const char* text);                                                      // 7
    // The GetArg slots receive no argument count, so the library has to keep index below the
    // number of arguments it was given.
    bool (*GetArgBool)(const RValue* args, int index);                                               // 8
    float (*GetArgFloat)(const RValue* args, int index);                                             // 9
    double (*GetArgReal)(const RValue* args, int index);                                             // 10
    int32_t (*GetArgInt32)(const RValue* args, int index);                                           // 11
    uint32_t (*GetArgUInt32)(const RValue* args, int index);                                         // 12
    int64_t (*GetArgInt64)(const RValue* args, int index);                                           // 13
    void* (*GetArgPtr)(const RValue* args, int index);                                               // 14
    int64_t (*GetArgPtrOrNumber)(const RValue* args, int index);                                     // 15
    const char* (*GetArgString)(const RValue* args, int index);                                      // 16
    bool (*ValueToBool)(const RValue* value);                                                        // 17
    // The conversions from slot 17 to 21 may run script code, such as a struct's valueOf, before
    // they return.
    double (*ValueToReal)(const RValue* value);                                                      // 18
    void* (*ValueToPtr)(const RValue* value);                                                        // 19
    int64_t (*ValueToInt64)(const RValue* value);                                                    // 20
    int32_t (*ValueToInt32)(const RValue* value);                                                    // 21
    int32_t (*ValueToHash)(const RValue* value);                                                     // 22
    void (*AssignArrayElement)(RValue* target, const RValue* value, ZrObjectBase* owner, int index); // 23
    bool (*ArrayGetElement)(RValue* result, RValue* source, ZrObjectBase* owner, int index, bool prepare,
                            bool forAssignment);                                 // 24
    void (*CopyValue)(RValue* destination, const RValue* source);                // 25
    // Gives the kind without the extra bits stored beside it, so it can be compared directly.
    int (*ValueKind)(const RValue* value);                                       // 26
    void (*FreeValue)(RValue* value);                                            // 27
    void (*SetStringValue)(RValue* value, const char* text);                     // 28
    // Reads count doubles from reals, which must hold at least that many.
    void (*CreateArrayFromReals)(RValue* value, int count, const double* reals); // 29
    int32_t (*Script_FindId)(const char* name);                                  // 30
    // Holds a place only: without it FindFunctionIndex and everything after it would move down by
    // 8 bytes.
    void* reserved31;                                                            // 31: null
    bool (*FindFunctionIndex)(const char* name, int* index);                     // 32
    // Returns -1, without calling either callback, while no network layer is installed.
    int (*Http_Get)(const char* url, int ignored, ZrAsyncCompletion completion, ZrAsyncCleanup cleanup,
                    void* user); // 33
    int (*Http_Post)(const char* url, const char* body, ZrAsyncCompletion completion, ZrAsyncCleanup cleanup,
                     void* user); // 34
    int (*Http_Request)(const char* url, const char* method, const char* headers, const char* body,
                        ZrAsyncCompletion completion, ZrAsyncCleanup cleanup, void* user,
                        int bodyLength);                                                               // 35
    // Has the type of ZrAsyncCompletion, and the next slot that of ZrAsyncCleanup, so the two can
    // be passed as the callbacks of an HTTP request.
    int (*Sprite_OnAsyncImageLoaded)(HTTP_REQ_CONTEXT* request, void* user, int* asyncMap);            // 36
    void (*SpriteLoadCleanup)(HTTP_REQ_CONTEXT* request);                                              // 37
    void* (*CreateSpriteAsync)(int* spriteIndex, int xOrigin, int yOrigin, int imageCount, int flags); // 38
    int64_t (*Timing_Time)();                                                                          // 39
    void (*Timing_Sleep)(int64_t microseconds, bool precise);                                          // 40
    // The runner does not use the name. The returned handle belongs to the library, which gives it
    // back through MutexDestroy.
    void* (*MutexCreate)(const char* name);                                                            // 41
    void (*MutexDestroy)(void* mutex);                                                                 // 42
    // Locking and unlocking ignore a null handle.
    void (*MutexLock)(void* mutex);                                                                    // 43
    void (*MutexUnlock)(void* mutex);                                                                  // 44
    void (*Async_QueueEvent)(int asyncMap, int eventSubtype);                                          // 45
    void (*Async_QueueEventWithBuffer)(int asyncMap, int buffer, int eventSubtype);                    // 46
    int (*DsMap_CreateWith)(int count, ...);                                                           // 47
    bool (*DsMap_AddReal)(int map, const char* key, double value);                                     // 48
    bool (*DsMap_AddString)(int map, const char* key, const char* value);                              // 49
    bool (*DsMap_AddInt64)(int map, const char* key, int64_t value);                                   // 50
    // Hands back the data pointer and the size through its parameters; the result tells whether
    // they can be used.
    bool (*BufferGetContent)(int buffer, void** data, int* size);                                      // 51
    int (*BufferSetContent)(int buffer, int offset, const void* data, int size, bool grow, bool wrap); // 52
    int (*Buffer_Create)(int size, int type, int alignment);                                           // 53
    // Points at a constant zero that lives as long as the runner, so the library may keep the
    // address.
    const int32_t* zeroWord;                                                                           // 54
    const int32_t* asyncRequestCounter;                                                                // 55
    int (*DsList_Create)();                                                                            // 56
    void (*DsMap_AddList)(int map, const char* key, int list);                                         // 57
    void (*DsList_AddMap)(int list, int map);                                                          // 58
    void (*DsMap_Clear)(int map);                                                                      // 59
    void (*DsList_Clear)(int list);                                                                    // 60
    bool (*BundleFileExists)(const char* name);                                                        // 61
    // False when the mapping fails or when size cannot hold the path with its terminator; out is
    // then left as it was.
    bool (*MapBundlePath)(char* out, int size, const char* name);                                      // 62
    bool (*SaveFileExists)(const char* name);                                                          // 63
    bool (*MapSavePath)(char* out, int size, const char* name);                                        // 64
    // Needs one group of four characters more than the encoded text: 3 bytes encode to 4
    // characters but require an outSize of 8. False means nothing was written.
    bool (*Base64EncodeChecked)(const void* data, size_t length, char* out, size_t outSize);           // 65
    void (*DsList_AddInt64)(int list, int64_t value);                                                  // 66
    void (*AddReadDirectory)(const char* path);                                                        // 67
    void (*AddReadFile)(const char* path);                                                             // 68
    void (*AddWriteDirectory)(const char* path);                                                       // 69
    void (*AddWriteFile)(const char* path);                                                            // 70
    const char* (*ValueKindName)(const RValue* value);                                                 // 71
    void (*DsMap_AddBool)(int map, const char* key, bool value);                                       // 72
    void (*DsMap_AddValue)(int map, const char* key, const RValue* value);                             // 73
    void (*DsMap_Destroy)(int map);                                                                    // 74
    // Frees the value's former content first, so it must be a valid RValue and not raw memory.
    void (*CreateStruct)(RValue* value);                                                               // 75
    // The five StructAdd slots expect a value that holds an object, such as one made by
    // CreateStruct. For other kinds, or a null key, they do nothing and report nothing.
    void (*StructAddBool)(RValue* structValue, const char* key, bool value);                           // 76
    void (*StructAddReal)(RValue* structValue, const char* key, double value);                         // 77
    void (*StructAddInt)(RValue* structValue, const char* key, int value);                             // 78
    void (*StructAddValue)(RValue* structValue, const char* key, const RValue* value);                 // 79
    void (*StructAddString)(RValue* structValue, const char* key, const char* value);                  // 80
};

// Must change together with the table; the highest slot number is one less, 80.
constexpr size_t kZrRunnerInterfaceSlots = 81;
// Stops the build if a member is added or dropped, or if pointers are not 8 bytes wide.
static_assert(sizeof(ZrRunnerInterface) == 8 * kZrRunnerInterfaceSlots, "ZrRunnerInterface is 648 bytes");
// The size alone would not show a member that moved, so three slots are pinned to their offsets:
// 248, 432 and 640. A member inserted ahead of reserved31, for example, would push it to 256 and
// fail here.
static_assert(offsetof(ZrRunnerInterface, reserved31) == 8 * 31 &&
                  offsetof(ZrRunnerInterface, zeroWord) == 8 * 54 &&
                  offsetof(ZrRunnerInterface, StructAddString) == 8 * 80,
              "ZrRunnerInterface slot order");

// The symbol under which a library exports its initialisation,
// ZrExtensionInitialise(const ZrRunnerInterface*, unsigned long).
constexpr char kZrExtensionInitialiseSymbol[] = "_Z21ZrExtensionInitialisePK17ZrRunnerInterfacem";
