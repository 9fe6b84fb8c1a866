#include "Files/Buffer/Buffer_Async.h"

#include "Files/Buffer/Buffer_Class.h"
#include "Files/Buffer/Buffer_Main.h"
#include "Files/Code/Code_Builtin.h"
#include "Files/Code/Code_Error.h"
#include "Platform/FileSystem/LoadSave.h"
#include "Files/Runner/Runner_AsyncEvents.h"
#include "Files/Support/Support_Console.h"
#include "Files/Support/Support_DsMap.h"
#include "Platform/MemoryManager.h"
#include "Platform/MemoryManager_Quiet.h"
#include "Platform/Platform_Array.h"

#include <cstring>
#include <new>
#include <string>

namespace
{

// One file of a request. Saves hold a copy of their bytes; loads the buffer
// index, the size to load (-1 all) and where it goes.
struct AsyncEntry
{
    char* name;
    uint8_t* bytes; // saves
    int32_t count;  // saves: bytes held
    int32_t offset; // saves: where they came from; loads: destination offset
    int32_t index;  // loads
    int32_t size;   // loads
};

void FreeEntries(TArray<AsyncEntry>& entries)
{
    for (AsyncEntry& e : entries)
    {
        MemFree(e.name);
        MemFree(e.bytes);
    }
    entries.Free();
}

// Loads that never run give their buffers back.
void DropLoads(TArray<AsyncEntry>& entries)
{
    for (const AsyncEntry& e : entries)
        Buffer_RemoveUser(e.index);
    FreeEntries(entries);
}

struct AsyncState
{
    char* group = nullptr; // the open group, or none
    TArray<AsyncEntry> saves;
    TArray<AsyncEntry> loads;
    // Kept options; only "temprloc" acts on this platform.
    char* subtitle = nullptr;
    char* slotTitle = nullptr;
    bool showDialog = false;
    int32_t savePadIndex = 0;
    int32_t saveSlotSize = 0;
    int32_t outOfSpaceMessage = 0;
    int32_t accountIndex = -1;
    int32_t createBackup = 0;
};
AsyncState g_Async;

void CloseGroup()
{
    MemFree(g_Async.group);
    g_Async.group = nullptr;
}

// Whole file from the save area when it is there, else from the bundle.
uint8_t* ReadEither(const char* path, int64_t* length)
{
    if (LoadSave_SaveFileExists(path))
        return LoadSave_ReadSaveFile(path, length);
    if (LoadSave_BundleFileExists(path))
        return LoadSave_ReadBundleFile(path, length);
    return nullptr;
}

} // namespace

// A request of the asynchronous event list that saves or loads its files
// when the asynchronous stage first looks at it.
struct ASYNC_SAVE_LOAD_REQ_CONTEXT final : HTTP_REQ_CONTEXT
{
    ASYNC_SAVE_LOAD_REQ_CONTEXT(TArray<AsyncEntry>&& entries, const char* group, bool save, bool isGroup)
        : HTTP_REQ_CONTEXT(nullptr, 0, Complete, nullptr, nullptr, false), m_entries(std::move(entries)),
          m_group(MemCopyText(group)), m_save(save), m_statusWord(1), m_error(0), m_isGroup(isGroup)
    {
        m_step = Process;
    }
    ~ASYNC_SAVE_LOAD_REQ_CONTEXT() override
    {
        FreeEntries(m_entries);
        MemFree(m_group);
    }

    // The files are the game's request: what they need of memory is the
    // game's, and a file that cannot have it fails as one that cannot be
    // written or found does (the event's status 0), never the game.
    static void Process(HTTP_REQ_CONTEXT* base)
    {
        auto* request = static_cast<ASYNC_SAVE_LOAD_REQ_CONTEXT*>(base);
        if (request->m_status == ASYNC_STATUS_COMPLETE)
            return;
        // Newest entry first, as the requests were queued.
        for (int32_t i = request->m_entries.Count() - 1; i >= 0; --i)
        {
            try
            {
                MemoryManager_GameShareScope files;
                if (request->m_save)
                    request->SaveEntry(request->m_entries[i]);
                else
                    request->LoadEntry(request->m_entries[i]);
            }
            catch (const std::bad_alloc&)
            {
                request->m_statusWord = 0;
            }
        }
        request->m_status = ASYNC_STATUS_COMPLETE;
    }

    static int32_t Complete(HTTP_REQ_CONTEXT* base, void*, int32_t* asyncMap)
    {
        auto* request = static_cast<ASYNC_SAVE_LOAD_REQ_CONTEXT*>(base);
        if (!request->m_save)
        {
            for (const AsyncEntry& e : request->m_entries)
                Buffer_RemoveUser(e.index);
        }
        *asyncMap =
            DsMap_CreateWith(3, "id", double(request->m_id), static_cast<const char*>(nullptr), "status",
                             double(request->m_statusWord), static_cast<const char*>(nullptr), "error",
                             double(request->m_error), static_cast<const char*>(nullptr));
        return kAsyncSaveLoadEvent;
    }

    void SaveEntry(const AsyncEntry& e)
    {
        char mapped[kLoadSavePathMax];
        LoadSave_MapSavePath(mapped, sizeof mapped, 0, m_group);
        const std::string path = mapped[0] != '\0' ? std::string(mapped) + "/" + e.name : std::string(e.name);
        static const uint8_t kNothing = 0;
        if (!LoadSave_WriteFile(path.c_str(), e.bytes != nullptr ? e.bytes : &kNothing, size_t(e.count)))
            m_statusWord = 0;
    }

    void LoadEntry(const AsyncEntry& e)
    {
        int64_t length = 0;
        const std::string inGroup = std::string(m_group) + "/" + e.name;
        uint8_t* bytes = ReadEither(inGroup.c_str(), &length);
        if (bytes == nullptr)
            bytes = ReadEither(e.name, &length);
        if (bytes == nullptr)
        {
            m_statusWord = 0;
            return;
        }
        if (IBuffer* buffer = Buffer_Get(e.index))
        {
            // A grow buffer that cannot take the bytes (no memory for its
            // growth) has not loaded the file.
            if (length > kBufferMaxSize || (Buffer_CopyMemory(buffer, bytes, int32_t(length), 0, e.size,
                                                              e.offset, true, false, false) < 0 &&
                                            length > 0 && buffer->m_Type == eBuffer_Grow))
                m_statusWord = 0;
        }
        MemFree(bytes);
    }

    TArray<AsyncEntry> m_entries;
    char* m_group;
    bool m_save;
    int32_t m_statusWord; // 1, 0 once a file failed
    int32_t m_error;      // always 0
    bool m_isGroup;
};

namespace
{

// Hands the entries to a new request at the front of the event list; -1
// (entries dropped) when a load group mixes bundle and save-area files.
int32_t StartRequest(bool save, TArray<AsyncEntry>&& entries, const char* group, bool isGroup)
{
    if (!save && entries.Count() >= 2)
    {
        int32_t inBundle = 0;
        for (const AsyncEntry& e : entries)
        {
            g_pMainLog->Output("LOAD: checking file %s\n", e.name);
            inBundle += LoadSave_BundleFileExists(e.name) ? 1 : 0;
        }
        g_pMainLog->Output("LOAD: numFiles %d, numBundleFiles %d\n", entries.Count(), inBundle);
        if (inBundle > 0 && inBundle < entries.Count())
        {
            TArray<AsyncEntry> dropped(std::move(entries));
            DropLoads(dropped);
            RuntimeError("Do not mix buffer loads from bundle and savedata in one group.");
            return -1;
        }
    }
    auto* request = new ASYNC_SAVE_LOAD_REQ_CONTEXT(std::move(entries), group, save, isGroup);
    return request->m_id;
}

} // namespace

int32_t BufferAsync_Save(int32_t index, const char* name, int32_t offset, int32_t size)
{
    if (!g_Async.loads.Empty())
    {
        RuntimeError("mixing async save and loads in the same group");
        return -1;
    }
    IBuffer* buffer = Buffer_Get(index);
    if (buffer == nullptr)
    {
        RuntimeError("Illegal Buffer Index %d", index);
        return -1;
    }
    // The range is clamped into the used part, as buffer_save does.
    buffer->UsedRange(&offset, &size);
    AsyncEntry e{};
    e.name = MemCopyText(name != nullptr ? name : "");
    e.count = size;
    e.offset = offset;
    e.index = index;
    e.size = size;
    if (size > 0)
    {
        e.bytes = static_cast<uint8_t*>(MemAllocNoClear(size_t(size)));
        if (e.bytes == nullptr)
        {
            MemFree(e.name);
            return -1;
        }
        memcpy(e.bytes, buffer->m_pData + offset, size_t(size));
    }
    g_Async.saves.Add(e);
    if (g_Async.group != nullptr)
        return -1;
    TArray<AsyncEntry> entries(std::move(g_Async.saves));
    return StartRequest(true, std::move(entries), "default", false);
}

int32_t BufferAsync_Load(int32_t index, const char* name, int32_t offset, int32_t size)
{
    if (!g_Async.saves.Empty())
    {
        RuntimeError("mixing async save and loads in the same group");
        return -1;
    }
    if (!Buffer_AddUser(index))
    {
        RuntimeError("Illegal Buffer Index %d", index);
        return -1;
    }
    AsyncEntry e{};
    e.name = MemCopyText(name != nullptr ? name : "");
    e.offset = offset;
    e.index = index;
    e.size = size;
    g_Async.loads.Add(e);
    if (g_Async.group != nullptr)
        return -1;
    TArray<AsyncEntry> entries(std::move(g_Async.loads));
    return StartRequest(false, std::move(entries), "default", false);
}

void BufferAsync_GroupBegin(const char* name)
{
    if (g_Async.group != nullptr)
    {
        RuntimeError("only one buffer group at a time");
        return;
    }
    if (name == nullptr || strpbrk(name, " \t\r\n\\/") != nullptr)
    {
        RuntimeError("Group name should not contain whitespace or slash characters.");
        return;
    }
    g_Async.group = MemCopyText(name);
}

int32_t BufferAsync_GroupEnd()
{
    if (g_Async.group == nullptr)
    {
        RuntimeError("no matching buffer_group_begin");
        return -1;
    }
    if (g_Async.saves.Empty() && g_Async.loads.Empty())
    {
        RuntimeError("no content in group to save");
        return -1;
    }
    // The group closes before the request starts, so that a request refused
    // with an error does not leave it open for good.
    std::string group = g_Async.group;
    CloseGroup();
    g_Async.accountIndex = -1;
    const bool save = g_Async.loads.Empty();
    TArray<AsyncEntry> entries(std::move(save ? g_Async.saves : g_Async.loads));
    return StartRequest(save, std::move(entries), group.c_str(), true);
}

int32_t BufferAsync_GroupOption(const char* option, const RValue* value)
{
    auto text = [value] { return GetArgString(value, 0); };
    auto keep = [&](char** slot)
    {
        char* copy = MemCopyText(text());
        MemFree(*slot);
        *slot = copy;
    };
    if (strcmp(option, "subtitle") == 0)
    {
        keep(&g_Async.subtitle);
        return 1;
    }
    if (strcmp(option, "slottitle") == 0)
    {
        keep(&g_Async.slotTitle);
        return 1;
    }
    if (strcmp(option, "showdialog") == 0)
    {
        g_Async.showDialog = GetArgBool(value, 0);
        return 1;
    }
    if (strcmp(option, "temprloc") == 0)
    {
        Sandbox_Add(g_SandboxWriteList, text(), true);
        return 0;
    }
    struct IntOption
    {
        const char* name;
        int32_t* slot;
    };
    const IntOption kIntegers[] = {{"savepadindex", &g_Async.savePadIndex},
                                   {"saveslotsize", &g_Async.saveSlotSize},
                                   {"vita_outofspace_msg", &g_Async.outOfSpaceMessage},
                                   {"accountindex", &g_Async.accountIndex},
                                   {"ps_create_backup", &g_Async.createBackup}};
    for (const IntOption& o : kIntegers)
    {
        if (strcmp(option, o.name) == 0)
        {
            *o.slot = GetArgInt32(value, 0);
            return 0;
        }
    }
    g_pMainLog->Output("unknown option %s passed to F_BUFFER_Async_Group_Option\n", option);
    return 0;
}

void BufferAsync_Reset()
{
    CloseGroup();
    DropLoads(g_Async.loads);
    FreeEntries(g_Async.saves);
    MemFree(g_Async.subtitle);
    MemFree(g_Async.slotTitle);
    g_Async.subtitle = nullptr;
    g_Async.slotTitle = nullptr;
    g_Async.showDialog = false;
    g_Async.savePadIndex = 0;
    g_Async.saveSlotSize = 0;
    g_Async.outOfSpaceMessage = 0;
    g_Async.accountIndex = -1;
    g_Async.createBackup = 0;
}
