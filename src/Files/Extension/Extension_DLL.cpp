/*
 * Opens shared libraries, binds their functions into one table and calls them with script values.
 * DLL_Define finds the library through DLL_Load, looks up the symbol and returns its index in
 * g_DLLTable; DLL_Call takes that index, sorts the arguments into a double array and a text array
 * and picks an invoker made for that count and mix of types. DLL_Free only clears the handle and
 * function of a record, so an index keeps its meaning until DLL_FreeAll empties the table.
 * DLL_CallByName makes a single call without adding a record.
 */
#include "Files/Extension/Extension_DLL.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_RValue.h"
#include "Files/Extension/Extension_Services.h"
#include "Platform/FileSystem/LoadSave.h"
#include "Files/Runner/Runner_AsyncEvents.h"
#include "Files/Runner/Runner_CommandLine.h"
#include "Files/Support/Support_Console.h"
#include "Platform/MemoryManager.h"
#include "Platform/Platform_Array.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <utility>

namespace
{

// An index handed out by DLL_Define is a position in this array, so removing or reordering records
// would redirect the indices that callers hold.
TArray<DLLFunction*> g_DLLTable;

// The names a library of another platform may have here, tried with the
// name's extension cut off.
constexpr const char* kPatterns[] = {
    "%s.so",
    "lib%s.so",
    "%s_linux.so",
    "lib%s_linux.so",
    "%s_arm.so",
    "lib%s_arm.so",
    "lib%s_linux_arm.so",
    "%s_armeabi-v7a.so",
    "lib%s_armeabi-v7a.so",
    "lib%s_linux_armeabi-v7a.so",
    "%s_arm64.so",
    "lib%s_arm64.so",
    "lib%s_linux_arm64.so",
    "%s_arm64-v8a.so",
    "lib%s_arm64-v8a.so",
    "lib%s_linux_arm64-v8a.so",
};

std::string Format(const char* pattern, const std::string& stem)
{
    char text[kLoadSavePathMax];
    snprintf(text, sizeof text, pattern, stem.c_str());
    return text;
}

// Opens a library and gives its handle and path; the patterns are tried on
// the last component of the name (a directory part stays in front).
void* OpenWithPatterns(const char* name, std::string* path)
{
    char opened[kLoadSavePathMax];
    if (void* handle = DLL_Load(name, opened))
    {
        *path = opened;
        return handle;
    }
    // Only a name with a dot gets the patterns. For libs/foo.dll the directory is libs/ and the
    // stem foo, so the first two candidates are libs/foo.so and libs/libfoo.so.
    const char* dot = strrchr(name, '.');
    if (dot == nullptr)
        return nullptr;
    const std::string withoutExtension(name, size_t(dot - name));
    const size_t slash = withoutExtension.rfind('/');
    const std::string directory = slash == std::string::npos ? "" : withoutExtension.substr(0, slash + 1);
    const std::string stem =
        slash == std::string::npos ? withoutExtension : withoutExtension.substr(slash + 1);
    // Each failed dlopen writes its own log line, so a library found under no name can leave 17 of
    // them: one for the given name and 16 for the patterns.
    for (const char* pattern : kPatterns)
    {
        const std::string candidate = directory + Format(pattern, stem);
        if (void* handle = DLL_Load(candidate.c_str(), opened))
        {
            *path = opened;
            return handle;
        }
    }
    return nullptr;
}

void FreeRecord(DLLFunction* f)
{
    MemFree(f->libraryPath);
    MemFree(f->symbolName);
    MemFree(f);
}

// ---- Calls of plain C functions -------------------------------------------

using Invoker = void (*)(void* function, const double* reals, char* const* texts, bool stringResult,
                         RValue* result);

// The cast fixes the C signature of the call. dlsym gives a bare address, so a signature that
// differs from the library's real one is not noticed here.
template <typename R, typename... A> R CallAs(void* function, A... a)
{
    return reinterpret_cast<R (*)(A...)>(function)(a...);
}

// Parameter i is a text when bit i of Mask is set, else a double.
template <typename R, int N, unsigned Mask, int I = 0, typename... A>
R CallMixed(void* function, const double* reals, char* const* texts, A... a)
{
    // Each step appends one parameter to a, in order. With N = 2 and Mask = 2, bit 0 is clear and
    // adds reals[0], bit 1 is set and adds texts[1], so the function is called as R(double, const
    // char*).
    if constexpr (I == N)
        return CallAs<R, A...>(function, a...);
    else if constexpr ((Mask >> I) & 1u)
        return CallMixed<R, N, Mask, I + 1, A..., const char*>(function, reals, texts, a..., texts[I]);
    else
        return CallMixed<R, N, Mask, I + 1, A..., double>(function, reals, texts, a..., reals[I]);
}

template <int N, unsigned Mask>
void Invoke(void* function, const double* reals, char* const* texts, bool stringResult, RValue* result)
{
    if (stringResult)
    {
        const char* text = CallMixed<const char*, N, Mask>(function, reals, texts);
        // The returned memory stays the library's.
        SetStringValue(result, text != nullptr ? text : "");
    }
    else
    {
        // DLL_Call has already made the result a real, so only its number is written.
        result->real = CallMixed<double, N, Mask>(function, reals, texts);
    }
}

template <int N, unsigned... Masks>
constexpr std::array<Invoker, sizeof...(Masks)> MixedTable(std::integer_sequence<unsigned, Masks...>)
{
    // Entry m is the invoker for mask m. The masks must run from 0 without a gap, because
    // InvokerFor uses the mask itself as the index.
    return {Invoke<N, Masks>...};
}

// Every mix of string and real parameters up to 4: 1 + 2 + 4 + 8 + 16 forms.
constexpr auto kMixed0 = MixedTable<0>(std::make_integer_sequence<unsigned, 1>());
constexpr auto kMixed1 = MixedTable<1>(std::make_integer_sequence<unsigned, 2>());
constexpr auto kMixed2 = MixedTable<2>(std::make_integer_sequence<unsigned, 4>());
constexpr auto kMixed3 = MixedTable<3>(std::make_integer_sequence<unsigned, 8>());
constexpr auto kMixed4 = MixedTable<4>(std::make_integer_sequence<unsigned, 16>());

template <int... N> constexpr std::array<Invoker, sizeof...(N)> RealsTable(std::integer_sequence<int, N...>)
{
    return {Invoke<N, 0u>...};
}
// 0 to 16 parameters, all doubles.
constexpr auto kReals = RealsTable(std::make_integer_sequence<int, DLL_MAX_ARGS + 1>());

// n must be 0 to 16. Above 4 the mask is not looked at: DLL_Define refuses strings there, so it
// can only be 0.
Invoker InvokerFor(int32_t n, unsigned mask)
{
    switch (n)
    {
    case 0:
        return kMixed0[0];
    case 1:
        return kMixed1[mask];
    case 2:
        return kMixed2[mask];
    case 3:
        return kMixed3[mask];
    case 4:
        return kMixed4[mask];
    default:
        return kReals[size_t(n)];
    }
}

using RegisterCallbacksFn = void (*)(void*, void*, void*, void*);

} // namespace

// This is the C++ mangled name of a function taking (RValue&, CInstance*, CInstance*, int,
// RValue*). S2_ repeats the CInstance pointer and PS_ is a pointer to RValue; a name foo starts as
// _Z3foo.
void DLL_BuiltinSymbol(const char* name, char* out, int outSize)
{
    snprintf(out, size_t(outSize), "_Z%zu%sR6RValueP9CInstanceS2_iPS_", strlen(name), name);
}

void* DLL_Load(const char* name, char* path)
{
    // Set before the first return, so path is a valid text even for a null or empty name.
    path[0] = '\0';
    if (name == nullptr || name[0] == '\0')
        return nullptr;
    char mapped[kLoadSavePathMax];
    // A place counts only when the file exists there and its path can be mapped; otherwise the
    // next one is tried.
    if (LoadSave_SaveFileExists(name) && LoadSave_MapSavePath(mapped, sizeof mapped, 0, name) == 0)
        snprintf(path, kLoadSavePathMax, "%s", mapped);
    else if (LoadSave_BundleFileExists(name) && LoadSave_MapBundlePath(mapped, sizeof mapped, 0, name) == 0)
        snprintf(path, kLoadSavePathMax, "%s", mapped);
    else
        snprintf(path, kLoadSavePathMax, "%s", name);

    // The comparison uses the mapped path, the same text that DLL_Define stores in the record.
    for (int32_t i = g_DLLTable.Count() - 1; i >= 0; --i)
    {
        const DLLFunction* f = g_DLLTable[i];
        if (strcmp(f->libraryPath, path) == 0)
        {
            // A null handle means DLL_Free closed this library, so it has to be opened again
            // below.
            if (f->handle != nullptr)
                return f->handle;
            break;
        }
    }
    // With RTLD_LAZY, function references inside the library are resolved at their first call, so
    // an unresolved one does not make the open fail here.
    void* handle = dlopen(path, RTLD_LAZY);
    if (handle == nullptr)
    {
        const char* why = dlerror();
        g_pMainLog->Output("error trying to load %s - %s\n", path, why ? why : "");
    }
    return handle;
}

int32_t DLL_Define(const char* library, const char* symbol, int32_t callKind, int32_t argCount,
                   const int32_t* argTypes, bool stringResult)
{
    if (library == nullptr || symbol == nullptr || argCount < 0 || argCount > DLL_MAX_ARGS)
        return -1;
    bool anyString = false;
    // Null argTypes means that all parameters are reals.
    for (int32_t i = 0; argTypes != nullptr && i < argCount; ++i)
        anyString = anyString || argTypes[i] != 0;
    if (argCount > DLL_MAX_MIXED_ARGS && anyString)
        return -1;

    std::string path;
    void* handle = OpenWithPatterns(library, &path);
    if (handle == nullptr)
        return -1;

    // Path and symbol together identify a record. The path is the one actually opened, so two
    // names that lead to the same path share an index.
    int32_t index = -1;
    for (int32_t i = 0; i < g_DLLTable.Count(); ++i)
    {
        if (strcmp(g_DLLTable[i]->libraryPath, path.c_str()) == 0 &&
            strcmp(g_DLLTable[i]->symbolName, symbol) == 0)
            index = i;
    }
    DLLFunction* f = nullptr;
    if (index >= 0)
    {
        f = g_DLLTable[index];
        if (f->handle == nullptr)
        {
            // Defined again after the library was freed: bind it afresh, so the
            // index calls the reopened library instead of nothing.
            f->handle = handle;
            f->function = dlsym(handle, symbol);
            if (f->function == nullptr)
            {
                char builtin[512];
                DLL_BuiltinSymbol(symbol, builtin, sizeof builtin);
                f->function = dlsym(handle, builtin);
            }
        }
    }
    else
    {
        // The plain name is tried first. If only the mangled name exists, the function is called
        // as a builtin, whatever callKind the caller passed.
        void* function = dlsym(handle, symbol);
        int32_t kind = callKind;
        if (function == nullptr)
        {
            char builtin[512];
            DLL_BuiltinSymbol(symbol, builtin, sizeof builtin);
            function = dlsym(handle, builtin);
            kind = DLL_CALL_BUILTIN;
        }
        if (function == nullptr)
            return -1;
        f = static_cast<DLLFunction*>(MemAlloc(sizeof(DLLFunction)));
        f->libraryPath = MemCopyText(path.c_str());
        f->handle = handle;
        f->symbolName = MemCopyText(symbol);
        f->function = function;
        f->callKind = kind;
        index = g_DLLTable.Count();
        g_DLLTable.Add(f);
    }
    // The signature is written for a known record too, so the latest definition decides how every
    // holder of the index calls the function. Entries past argCount are cleared to 0.
    f->argCount = argCount;
    for (int32_t i = 0; i <= DLL_MAX_ARGS; ++i)
        f->argTypes[i] = (argTypes != nullptr && i < argCount && argTypes[i] != 0) ? 1 : 0;
    f->resultType = stringResult ? 1 : 0;

    // Any plain function whose name contains this text is called right here, during binding, and
    // again each time it is defined. It receives the event queue function and three map functions
    // as untyped pointers.
    if (strstr(symbol, "RegisterCallbacks") != nullptr && f->function != nullptr &&
        f->callKind != DLL_CALL_BUILTIN)
    {
        void (*queue)(int32_t, int32_t) = Async_QueueEvent;
        reinterpret_cast<RegisterCallbacksFn>(f->function)(
            reinterpret_cast<void*>(queue), reinterpret_cast<void*>(g_ExtensionLaterServices.dsMapCreateWith),
            reinterpret_cast<void*>(g_ExtensionLaterServices.dsMapAddReal),
            reinterpret_cast<void*>(g_ExtensionLaterServices.dsMapAddString));
    }
    return index;
}

DLLFunction* DLL_GetFunction(int32_t index)
{
    return g_DLLTable.ValueAt(index);
}

int32_t DLL_Count()
{
    return g_DLLTable.Count();
}

void DLL_Call(CInstance* self, CInstance* other, int32_t index, int32_t argc, RValue* args, RValue* result)
{
    // The result becomes real 0 first, so each early return below leaves a valid value.
    RValue_Free(result);
    RValue_SetReal(result, 0.0);
    const DLLFunction* f = DLL_GetFunction(index);
    if (f == nullptr || f->handle == nullptr || f->function == nullptr)
        return;
    if (f->callKind == DLL_CALL_BUILTIN)
    {
        // A builtin gets the script values and argc as they are and writes the result itself, so
        // the declared count is not compared.
        reinterpret_cast<BuiltinFn>(f->function)(*result, self, other, argc, args);
        return;
    }
    if (argc != f->argCount || g_bNativeCallsDisabled)
        return;

    double reals[DLL_MAX_ARGS] = {};
    char* texts[DLL_MAX_ARGS] = {};
    unsigned mask = 0;
    for (int32_t i = 0; i < argc; ++i)
    {
        const RValue& a = args[i];
        switch (RValue_Kind(&a))
        {
        case KIND_REAL:
        case KIND_INT32:
        case KIND_INT64:
        case KIND_BOOL:
            reals[i] = GetArgReal(args, i);
            break;
        case KIND_STRING:
            texts[i] = a.str != nullptr ? a.str->text : nullptr;
            break;
        case KIND_PTR:
            if (a.kind == KIND_PTR)
                texts[i] = static_cast<char*>(a.ptr);
            break;
        default:
            break;
        }
        // The mask follows the declared types, not the values passed. A number given for a string
        // parameter arrives as a null text, and a string given for a real one as 0.0. For types
        // (real, string) the mask is 2.
        if (f->argTypes[i] != 0)
            mask |= 1u << i;
    }
    if (f->resultType == 1)
    {
        result->kind = KIND_STRING;
        result->str = nullptr;
    }
    InvokerFor(argc, mask)(f->function, reals, texts, f->resultType == 1, result);
}

void DLL_Free(const char* libraryPath)
{
    if (libraryPath == nullptr)
        return;
    bool closed = false;
    // The records stay in the table with null pointers: DLL_Call then gives 0, and a later
    // DLL_Define of the same symbol binds the same index again.
    for (DLLFunction* f : g_DLLTable)
    {
        if (f->handle == nullptr || strcmp(f->libraryPath, libraryPath) != 0)
            continue;
        // Records of one path share the library, so it is closed for the first match only and the
        // rest are just unbound.
        if (!closed)
            dlclose(f->handle);
        closed = true;
        f->handle = nullptr;
        f->function = nullptr;
    }
}

int32_t DLL_CallByName(const char* library, const char* symbol, const char* argument)
{
    if (library == nullptr || symbol == nullptr)
        return -1;
    std::string path;
    void* handle = OpenWithPatterns(library, &path);
    if (handle == nullptr)
        return -1;
    // A symbol with the builtin signature takes no text: it is not called.
    void* function = dlsym(handle, symbol);
    // Only the plain name is looked up, unlike in DLL_Define, because the call below passes a
    // single text pointer.
    if (function == nullptr)
        return -1;
    reinterpret_cast<void (*)(const char*)>(function)(argument != nullptr ? argument : "");
    return 0;
}

void DLL_FreeAll()
{
    // The records are plain memory without destructors, so FreeRecord has to free both texts
    // before the record itself.
    for (DLLFunction* f : g_DLLTable)
        FreeRecord(f);
    g_DLLTable.Free();
}
