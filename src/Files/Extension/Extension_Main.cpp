/*
 * Loads the extension chunk of the game data file into a tree of packages, files and functions,
 * binds the functions to native libraries and routes calls to them by id. The order is
 * Extension_Load, Extension_Prepare, Extension_CallInit, then calls by id, and Extension_CallFinal
 * at the end. All of them share g_Ext: lookups by name walk its tree, while calls use the two id
 * tables that Extension_Prepare builds, so no id can be called before that.
 * Extension_PreGraphicsInit stands apart: it takes library names from an ini and needs neither the
 * tree nor the tables.
 */
#include "Files/Extension/Extension_Main.h"

#include "Files/Code/Code_Door.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_RValue.h"
#include "Files/Extension/Extension_DLL.h"
#include "Files/Extension/Extension_RunnerInterface.h"
#include "Files/Runner/Runner_GameFile.h"
#include "Files/Script/Script_Main.h"
#include "Files/Support/Support_IniFile.h"
#include "Platform/MemoryManager.h"

#include <cstring>
#include <string>

ExtensionInstanceHooks g_ExtensionInstanceHooks;

namespace
{

constexpr char kChunk[] = "EXTN";
// A package with this name belongs to the runner's own maker and is never bound.
constexpr char kReservedPackage[] = "VeskGames";

struct ExtensionState
{
    // An entry can be null, so each walk over the packages tests for it.
    TArray<CExtensionPackage*> packages;
    // By id, 0 .. maxId, made by Extension_Prepare.
    TArray<int32_t> nativeIndex;
    // 0 for an id whose function Extension_Prepare tried to bind, -1 for an id no bound package
    // uses. nativeIndex holds the matching index for DLL_Call, or -1 when the binding failed.
    TArray<int32_t> callRoute;
    // Stays 0 when there are no functions, so the prepared tables have at least the entry for id
    // 0.
    int32_t maxId = 0;
};
ExtensionState g_Ext;

void FreePackages()
{
    // Deleting a package also deletes its files and their functions.
    for (CExtensionPackage* p : g_Ext.packages)
        delete p;
    g_Ext.packages.Free();
}

// A string field: an absolute offset of a NUL-terminated text, 0 for none.
bool ReadString(uint64_t at, char** field, const char* what, uint32_t index)
{
    // The caller must have checked that the four bytes at this offset lie inside the file.
    const uint32_t ref = GameFile_U32At(at);
    const char* text = GameFile_StringAt(ref);
    if (ref != 0 && text == nullptr)
        return GameFile_LoadFailure(kChunk, "the %s of entry %u lies outside the file", what, index);
    Extension_SetString(field, text);
    return true;
}

// A table of count u32 offsets at `at`, inside the file.
bool TableFits(uint64_t at, uint32_t count)
{
    // The product is formed in 64 bits. In 32 bits a count of 0x40000001 would wrap to 4 bytes and
    // pass the check.
    return GameFile_Fits(at, 4ull * count);
}

bool LoadFunction(CExtensionFunction* f, uint32_t at, uint32_t index)
{
    // The fixed part is 24 bytes: name, id, kind, return type, external name and argument count,
    // four bytes each, with the argument types after it. An offset of 0 fails the load here, while
    // LoadPackage accepts it for a file.
    if (at == 0 || !GameFile_Fits(at, 24))
        return GameFile_LoadFailure(kChunk, "function %u lies outside the file", index);
    if (!ReadString(at, &f->m_name, "name", index))
        return false;
    f->m_id = GameFile_I32At(at + 4);
    f->m_kind = GameFile_I32At(at + 8);
    f->m_returnType = GameFile_I32At(at + 12);
    if (!ReadString(at + 16, &f->m_externalName, "external name", index))
        return false;
    const uint32_t argCount = GameFile_U32At(at + 20);
    if (!TableFits(at + 24ull, argCount))
        return GameFile_LoadFailure(
            kChunk, "the %u argument types of function %u run past the end of the file", argCount, index);
    // Ids size the id tables: one far beyond any real game would make them huge.
    if (f->m_id > kExtensionMaxId)
        return GameFile_LoadFailure(kChunk, "function %u has id %d, above the largest extension id %d", index,
                                    f->m_id, kExtensionMaxId);
    // The full count is kept though only the first 16 types are stored. A function with 20
    // arguments loads, but DLL_Define refuses it, so calls to it give 0.
    f->m_argCount = int32_t(argCount);
    for (uint32_t i = 0; i < argCount && i < uint32_t(EXTENSION_MAX_ARG_TYPES); ++i)
        f->SetArgType(int32_t(i), GameFile_I32At(at + 24ull + 4ull * i));
    return true;
}

bool LoadFile(CExtensionFile* file, uint32_t at, uint32_t index, uint32_t* functionIndex)
{
    // The fixed part is 20 bytes: three string offsets, the kind and the function count. The table
    // of function offsets follows it.
    if (!GameFile_Fits(at, 20))
        return GameFile_LoadFailure(kChunk, "file %u lies outside the file", index);
    // The finalisation name comes before the initialisation name.
    if (!ReadString(at, &file->m_fileName, "file name", index) ||
        !ReadString(at + 4, &file->m_finalName, "finalisation name", index) ||
        !ReadString(at + 8, &file->m_initName, "initialisation name", index))
        return false;
    file->m_kind = GameFile_I32At(at + 12);
    const uint32_t count = GameFile_U32At(at + 16);
    if (!TableFits(at + 20ull, count))
        return GameFile_LoadFailure(kChunk, "the %u functions of file %u run past the end of the file", count,
                                    index);
    // The records exist, still empty, before the first is read, so a failure halfway leaves a
    // complete tree that FreePackages can delete.
    if (!file->ResizeFunctions(int32_t(count)))
        return GameFile_LoadFailure(kChunk, "no memory for %u functions", count);
    for (uint32_t k = 0; k < count; ++k)
    {
        // functionIndex counts through all files of the chunk and serves only to number the
        // functions in failure messages.
        if (!LoadFunction(file->Function(int32_t(k)), GameFile_U32At(at + 20ull + 4ull * k),
                          (*functionIndex)++))
            return false;
    }
    return true;
}

bool LoadPackage(CExtensionPackage* p, uint32_t at, uint32_t index, uint32_t* fileIndex,
                 uint32_t* functionIndex)
{
    if (!GameFile_Fits(at, 16))
        return GameFile_LoadFailure(kChunk, "package %u lies outside the file", index);
    if (!ReadString(at, &p->m_name, "name", index) ||
        !ReadString(at + 4, &p->m_kept1, "second string", index) ||
        !ReadString(at + 8, &p->m_kept2, "third string", index))
        return false;
    const uint32_t count = GameFile_U32At(at + 12);
    if (!TableFits(at + 16ull, count))
        return GameFile_LoadFailure(kChunk, "the %u files of package %u run past the end of the file", count,
                                    index);
    if (!p->ResizeFiles(int32_t(count)))
        return GameFile_LoadFailure(kChunk, "no memory for %u files", count);
    for (uint32_t j = 0; j < count; ++j)
    {
        const uint32_t fileAt = GameFile_U32At(at + 16ull + 4ull * j);
        // Counted for an empty file too, so the number in a message matches the position among all
        // file entries.
        const uint32_t n = (*fileIndex)++;
        // 0 leaves an empty file at that index.
        if (fileAt != 0 && !LoadFile(p->File(int32_t(j)), fileAt, n, functionIndex))
            return false;
    }
    return true;
}

bool IsBound(const CExtensionPackage* p)
{
    // A package without a name counts as bound.
    return p != nullptr && !(p->m_name != nullptr && strcmp(p->m_name, kReservedPackage) == 0);
}

// Visits the functions in table order until visit returns true, which ends all three loops at
// once. Files and functions need no null test, since resizing their arrays creates a record for
// each index.
template <typename F> void ForEachFunction(F&& visit)
{
    for (CExtensionPackage* p : g_Ext.packages)
    {
        if (p == nullptr)
            continue;
        for (CExtensionFile* file : p->m_files)
        {
            for (CExtensionFunction* f : file->m_functions)
            {
                if (visit(p, f))
                    return;
            }
        }
    }
}

bool IdInRange(int32_t id)
{
    // The size test matters before Extension_Prepare: maxId is then 0, so id 0 would pass the
    // first two tests although callRoute is still empty.
    return id >= 0 && id <= g_Ext.maxId && id < g_Ext.callRoute.Count();
}

// Runs an initialisation or finalisation name of one file of a package.
bool RunFileFunction(CExtensionPackage* p, const char* name, bool final)
{
    ZrObjectBase* instance = g_ExtensionInstanceHooks.make ? g_ExtensionInstanceHooks.make(final) : nullptr;
    // Gives the finalisation instance back on each return and when an exception passes through. It
    // is declared before the result and the door, so it is destroyed after them, and the instance
    // outlives both. The instance made for an initialisation is not released here.
    struct Release
    {
        ZrObjectBase* instance;
        bool final;
        ~Release()
        {
            if (final && instance != nullptr && g_ExtensionInstanceHooks.release != nullptr)
                g_ExtensionInstanceHooks.release(instance);
        }
    } release{instance, final};

    ScopedRValue result;
    const std::string script = std::string("txs_Script_") + name;
    // A package's initialisation or finalisation is one of the runner's
    // events (as the game starts or ends), native or a script.
    const CodeDoorIfRunnerClosed openIfRunnerClosed;
    // A script comes before a native function: for the name start, txs_Script_start is looked up
    // first.
    const int32_t index = Script_Find(script.c_str());
    if (index >= 0)
    {
        // A failing script raises its own error, which goes on to the caller.
        Script_Execute(index, instance, instance, 0, &result.v, nullptr);
        return true;
    }
    // The search covers all files of this package, not just the one that gave the name, but no
    // other package.
    for (CExtensionFile* file : p->m_files)
    {
        for (CExtensionFunction* f : file->m_functions)
        {
            if (f->m_name == nullptr || strcmp(f->m_name, name) != 0)
                continue;
            // Finding the function is enough for success. If it has no route it is not called, and
            // if its binding failed DLL_Call does nothing; both cases still return true.
            if (IdInRange(f->m_id) && g_Ext.callRoute[f->m_id] == 0)
                DLL_Call(reinterpret_cast<CInstance*>(instance), reinterpret_cast<CInstance*>(instance),
                         g_Ext.nativeIndex[f->m_id], 0, nullptr, &result.v);
            return true;
        }
    }
    RuntimeError(final ? "Could not locate finalization function %s"
                       : "Could not locate initialization function %s",
                 name);
    return false;
}

bool RunAll(bool final)
{
    // The reserved package is not left out here, so its initialisation and finalisation names can
    // still run as scripts.
    for (CExtensionPackage* p : g_Ext.packages)
    {
        if (p == nullptr)
            continue;
        for (CExtensionFile* file : p->m_files)
        {
            const char* name = final ? file->m_finalName : file->m_initName;
            if (name == nullptr || name[0] == '\0')
                continue;
            // The first name that cannot be located ends the run, and later files are not reached.
            if (!RunFileFunction(p, name, final))
                return false;
        }
    }
    return true;
}

using InitialiseFn = void (*)(const ZrRunnerInterface*, unsigned long);

} // namespace

bool Extension_Load(const uint8_t* payload, uint32_t length)
{
    // Loading again replaces the tree only; the id tables keep their old content until
    // Extension_Prepare rebuilds them.
    FreePackages();
    if (length < 4)
        return GameFile_LoadFailure(kChunk, "the chunk is %u bytes long, too short for its package count",
                                    length);
    const uint32_t count = GameFile_ReadU32(payload);
    // The count itself takes 4 bytes, so 3 packages need a chunk of at least 16. The 64-bit
    // product cannot wrap.
    if (4ull + 4ull * count > length)
        return GameFile_LoadFailure(kChunk, "the package table (%u packages) runs past the end of the chunk",
                                    count);
    if (!g_Ext.packages.Resize(int32_t(count)))
        return GameFile_LoadFailure(kChunk, "no memory for %u packages", count);
    uint32_t fileIndex = 0, functionIndex = 0;
    for (uint32_t i = 0; i < count; ++i)
    {
        // The table is read relative to the payload, but the offsets in it count from the start of
        // the file.
        const uint32_t at = GameFile_ReadU32(payload + 4 + 4ull * i);
        if (at == 0)
            continue;
        // In the table first, so that a record that fails to read is freed with it.
        g_Ext.packages[int32_t(i)] = new CExtensionPackage();
        if (!LoadPackage(g_Ext.packages[int32_t(i)], at, i, &fileIndex, &functionIndex))
            return false;
    }
    return true;
}

int32_t Extension_PackageCount()
{
    return g_Ext.packages.Count();
}

CExtensionPackage* Extension_GetPackage(int32_t index)
{
    return g_Ext.packages.ValueAt(index);
}

// The tree takes ownership: FreePackages deletes the package. It must be added before
// Extension_Prepare for its functions to be callable by id.
void Extension_AddPackage(CExtensionPackage* package)
{
    g_Ext.packages.Add(package);
}

void Extension_FreeAll()
{
    // Only the tree and the id tables go. The records in the native function table remain until
    // DLL_FreeAll.
    FreePackages();
    g_Ext.nativeIndex.Free();
    g_Ext.callRoute.Free();
    g_Ext.maxId = 0;
}

int32_t Extension_FindByName(const char* name)
{
    int32_t found = -1;
    if (name == nullptr)
        return -1;
    ForEachFunction(
        [&](CExtensionPackage*, CExtensionFunction* f)
        {
            // A function with a negative id has no entry in the id tables and could not be called,
            // so it is passed over.
            if (f->m_id < 0 || f->m_name == nullptr || strcmp(f->m_name, name) != 0)
                return false;
            found = f->m_id;
            return true;
        });
    return found;
}

int32_t Extension_GetArgCount(int32_t id)
{
    int32_t count = -100;
    ForEachFunction(
        [&](CExtensionPackage*, CExtensionFunction* f)
        {
            if (f->m_id != id)
                return false;
            count = f->m_argCount;
            // A negative count is remembered but the search goes on: counts of -1 and then 2 for
            // the same id give 2, and -1 is returned only when nothing better follows.
            return count >= 0;
        });
    return count;
}

const char* Extension_GetName(int32_t id)
{
    const char* name = nullptr;
    ForEachFunction(
        [&](CExtensionPackage*, CExtensionFunction* f)
        {
            if (f->m_id != id || f->m_name == nullptr || f->m_name[0] == '\0')
                return false;
            name = f->m_name;
            return true;
        });
    return name;
}

bool Extension_Call(CInstance* self, CInstance* other, int32_t id, int32_t argc, RValue* args, RValue* result)
{
    // A failed binding still has route 0, so the call counts as done and gives real 0. False is
    // for ids without a route.
    if (!IdInRange(id) || g_Ext.callRoute[id] != 0)
        return false;
    DLL_Call(self, other, g_Ext.nativeIndex[id], argc, args, result);
    return true;
}

bool DLL_CallExtension(CInstance* self, CInstance* other, int32_t functionIndex, int32_t argc, RValue* args,
                       RValue* result)
{
    // Index 500007 becomes id 7. An index below the base becomes negative and is refused by the
    // range test.
    return Extension_Call(self, other, functionIndex - FUNCTION_INDEX_EXTENSION_BASE, argc, args, result);
}

int32_t Extension_MaxId()
{
    return g_Ext.maxId;
}

int32_t Extension_NativeIndex(int32_t id)
{
    return IdInRange(id) ? g_Ext.nativeIndex[id] : -1;
}

int32_t Extension_CallRoute(int32_t id)
{
    return IdInRange(id) ? g_Ext.callRoute[id] : -1;
}

bool Extension_Prepare()
{
    // The largest id has to be known before the tables can be sized: with 41 as the largest, they
    // get 42 entries. Packages that are not bound do not count.
    g_Ext.maxId = 0;
    ForEachFunction(
        [](CExtensionPackage* p, CExtensionFunction* f)
        {
            if (IsBound(p) && f->m_id > g_Ext.maxId)
                g_Ext.maxId = f->m_id;
            return false;
        });
    g_Ext.nativeIndex.Free();
    g_Ext.callRoute.Free();
    g_Ext.nativeIndex.Resize(g_Ext.maxId + 1);
    g_Ext.callRoute.Resize(g_Ext.maxId + 1);
    // Ids that no bound function uses keep -1 in both tables, so Extension_Call returns false for
    // gaps in the numbering.
    for (int32_t i = 0; i <= g_Ext.maxId; ++i)
    {
        g_Ext.nativeIndex[i] = -1;
        g_Ext.callRoute[i] = -1;
    }

    for (CExtensionPackage* p : g_Ext.packages)
    {
        if (!IsBound(p))
            continue;
        for (CExtensionFile* file : p->m_files)
        {
            for (CExtensionFunction* f : file->m_functions)
            {
                int32_t flags[DLL_MAX_ARGS + 1] = {};
                // DLL_Define takes 1 for a string and 0 for a real, while the tree has 1 and 2, so
                // the codes are translated here.
                for (int32_t i = 0; i < DLL_MAX_ARGS; ++i)
                    flags[i] = f->GetArgType(i) == EXTENSION_TYPE_STRING ? 1 : 0;
                const int32_t index =
                    DLL_Define(file->m_fileName, f->m_externalName, f->m_kind == 12 ? 0 : 1, f->m_argCount,
                               flags, f->m_returnType == EXTENSION_TYPE_STRING);
                // A failed binding keeps route 0 with no native index: calls give 0.
                if (f->m_id >= 0)
                {
                    // When several functions share an id, the last one in table order sets the
                    // entry.
                    g_Ext.nativeIndex[f->m_id] = index;
                    g_Ext.callRoute[f->m_id] = 0;
                }
            }
            // This comes after the file's own functions are bound. A library without the symbol
            // gives -1, for which DLL_GetFunction returns null, and the step is skipped.
            const int32_t init =
                DLL_Define(file->m_fileName, kZrExtensionInitialiseSymbol, 0, 0, nullptr, false);
            const DLLFunction* record = DLL_GetFunction(init);
            if (record != nullptr && record->function != nullptr && record->callKind != DLL_CALL_BUILTIN)
            {
                // Valid only during the call: a library keeps its own copy.
                ZrRunnerInterface table;
                Extension_BuildRunnerInterface(&table);
                reinterpret_cast<InitialiseFn>(record->function)(&table, sizeof table);
            }
        }
    }
    return true;
}

// Needs Extension_Prepare first: without the id tables a native initialisation would be found, not
// called, and still count as run.
bool Extension_CallInit()
{
    return RunAll(false);
}

bool Extension_CallFinal()
{
    return RunAll(true);
}

namespace
{
const IniKey* SectionKey(const IniSection* section, const char* name)
{
    // The first key with exactly this name wins; upper and lower case differ.
    for (const IniKey* k = section->keys; k != nullptr; k = k->next)
    {
        if (k->name != nullptr && strcmp(k->name, name) == 0)
            return k;
    }
    return nullptr;
}
} // namespace

void Extension_PreGraphicsInit(const IniFile& ini)
{
    // The ini keeps its sections newest first; they run in the file's order.
    TArray<const IniSection*> sections;
    for (const IniSection* s = ini.Sections(); s != nullptr; s = s->next)
        sections.Add(s);
    // Sections A, B, C of the file are collected as C, B, A, and counting down from index 2 runs
    // them as A, B, C.
    for (int32_t i = sections.Count() - 1; i >= 0; --i)
    {
        const IniKey* library = SectionKey(sections[i], "PreGraphicsInitFile");
        if (library == nullptr)
            continue;
        const IniKey* argument = SectionKey(sections[i], "PreGraphicsInitArg");
        // The result is not used, so a library that is missing or lacks the symbol does not keep
        // the later sections from running.
        DLL_CallByName(library->value, "PreGraphicsInitialisation",
                       argument != nullptr && argument->value != nullptr ? argument->value : "");
    }
}
