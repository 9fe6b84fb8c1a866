// Remote storage (cloud files named by plain text, written from a text or
// from a local file of the save area or the bundle), file sharing, and
// screenshots that the overlay asks the game for.
#include "Files/Steam/Steam_Areas.h"
#include "Files/Steam/Steam_Callback.h"
#include "Files/Support/Support_Console.h"
#include "Platform/FileSystem/FileSystem.h"
#include "Platform/FileSystem/LoadSave.h"
#include "Platform/FileSystem/Support_File.h"
#include "Platform/MemoryManager.h"

#include <climits>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace
{

// Turns the overlay's screenshot callback into a flag the game can poll. The object registers
// itself for its whole lifetime, so it must be deleted before the library is shut down.
class ScreenshotCallbacks
{
public:
    ScreenshotCallbacks() { m_requested.Register(this, &ScreenshotCallbacks::OnRequested); }
    ~ScreenshotCallbacks() { m_requested.Unregister(); }
    // Reads and clears the flag in one go. Two requests that arrive between polls are reported as
    // one.
    bool TakeRequest()
    {
        const bool was = m_flag;
        m_flag = false;
        return was;
    }

private:
    void OnRequested(ScreenshotRequested_t*) { m_flag = true; }

    CCallback<ScreenshotCallbacks, ScreenshotRequested_t> m_requested;
    bool m_flag = false;
};

// Owned by Steam_Screenshots_Init and Steam_Screenshots_Shutdown; null while the area is off.
ScreenshotCallbacks* g_Screenshots = nullptr;

// Logs how a file share ended. It is created with new for one call and owns itself from then on.
class CFileShareResultHandler : public SteamCallRequest<CFileShareResultHandler, RemoteStorageFileShareResult_t>
{
public:
    void OnResult(RemoteStorageFileShareResult_t* result, bool ioFailure)
    {
        // The failure flag is tested first, because the result holds nothing meaningful when the
        // call itself failed.
        if (ioFailure)
            g_pMainLog->Output("File share failed : IO Failure\n");
        else if (result->m_eResult == kSteamResultOK)
            g_pMainLog->Output("File share success\n");
        else
            g_pMainLog->Output("File share failed with error: %d\n", result->m_eResult);
        // Must stay the last statement: no member may be touched after it.
        delete this;
    }
};

// Null while Steam is off or when the client gave no such interface, so callers check it before
// use.
ISteamRemoteStorage* Storage()
{
    return g_SteamInterfaces.remoteStorage;
}

int32_t Flag(bool value)
{
    return value ? 1 : 0;
}

// Shared by both write functions. The old cloud entry is forgotten first, and the new one is
// marked for all platforms with a mask of all ones. Only a refused FileWrite gives 0; the other
// two calls do not affect the result.
int32_t WriteBytes(ISteamRemoteStorage* storage, const char* name, const void* data, int32_t size)
{
    storage->FileForget(name);
    if (!storage->FileWrite(name, data, size))
        return 0;
    storage->SetSyncPlatforms(name, 0xFFFFFFFFu);
    return 1;
}

} // namespace

namespace
{

// Asked through the file-system edge, which walks the areas without
// following a link out of them: such a path is not the game's.
bool Exists(const char* path, bool directory)
{
    // The kind has to match: a directory does not count when a file is wanted, nor the other way
    // round.
    return directory ? FileSystem().isDirectory(path) : FileSystem().isRegularFile(path);
}

// The library runs with its own working directory: it is given whole paths.
std::string Absolute(const char* path)
{
    if (path[0] == '/')
        return path;
    char cwd[PATH_MAX];
    // Without a working directory the relative path is returned unchanged. Otherwise "shots/a.png"
    // in "/home/game" becomes "/home/game/shots/a.png".
    if (getcwd(cwd, sizeof cwd) == nullptr)
        return path;
    return std::string(cwd) + "/" + path;
}

} // namespace

// Looks in the save area first and then in the bundle, so a saved file hides a bundled one of the
// same name. On failure *path is left as it was.
bool Steam_MapLocal(const char* name, bool directory, std::string* path)
{
    char mapped[kLoadSavePathMax];
    if (name == nullptr)
        return false;
    // Both mappings keep the name inside their area (or on the allowed
    // paths): a name cannot climb out with "..".
    if ((LoadSave_MapSavePath(mapped, sizeof mapped, 0, name) == 0 && Exists(mapped, directory)) ||
        (LoadSave_MapBundlePath(mapped, sizeof mapped, 0, name) == 0 && Exists(mapped, directory)))
    {
        *path = Absolute(mapped);
        return true;
    }
    return false;
}

// Remote storage keeps no state of its own, so there is nothing to set up or free; the pair only
// fills its place in the start and stop sequences.
void Steam_RemoteStorage_Init() {}

void Steam_RemoteStorage_Shutdown() {}

void Steam_Screenshots_Init()
{
    // A repeated start replaces the old object, so the callback is not registered twice.
    delete g_Screenshots;
    g_Screenshots = new ScreenshotCallbacks();
    // Hooking makes the overlay send ScreenshotRequested_t instead of taking the picture itself;
    // the game then has to supply one through Steam_SendScreenshot.
    if (ISteamScreenshots* screenshots = g_SteamInterfaces.screenshots)
        screenshots->HookScreenshots(true);
}

void Steam_Screenshots_Shutdown()
{
    delete g_Screenshots;
    g_Screenshots = nullptr;
}

// As in the queries below, 0 can mean either "no" or that there is no storage interface.
int32_t Steam_CloudEnabledForApp()
{
    ISteamRemoteStorage* storage = Storage();
    return storage != nullptr ? Flag(storage->IsCloudEnabledForApp()) : 0;
}

int32_t Steam_CloudEnabledForAccount()
{
    ISteamRemoteStorage* storage = Storage();
    return storage != nullptr ? Flag(storage->IsCloudEnabledForAccount()) : 0;
}

int32_t Steam_FilePersisted(const char* name)
{
    ISteamRemoteStorage* storage = Storage();
    return storage != nullptr ? Flag(storage->FilePersisted(name)) : 0;
}

int32_t Steam_QuotaTotal()
{
    ISteamRemoteStorage* storage = Storage();
    // Both values come from one call, so the unused one is fetched and dropped. They start at 0,
    // which is the answer without storage.
    int32_t total = 0, available = 0;
    if (storage != nullptr)
        storage->GetQuota(&total, &available);
    return total;
}

int32_t Steam_QuotaFree()
{
    ISteamRemoteStorage* storage = Storage();
    int32_t total = 0, available = 0;
    if (storage != nullptr)
        storage->GetQuota(&total, &available);
    return available;
}

// The size counts bytes, not characters. For "hello", 3 writes "hel", 10 is cut to 5 and -1 writes
// an empty file. The text must not be null, as its length is measured.
int32_t Steam_FileWrite(const char* name, const char* text, int32_t size)
{
    ISteamRemoteStorage* storage = Storage();
    if (storage == nullptr)
        return 0;
    // The text's bytes are the only data there is: a larger size is cut to
    // them, so nothing past the text is read.
    const int32_t length = int32_t(strlen(text));
    if (size < 0)
        size = 0;
    if (size > length)
        size = length;
    return WriteBytes(storage, name, text, size);
}

// Copies a whole local file, zero bytes included, into the cloud. The local name goes through
// Steam_MapLocal, so only files in the save area or the bundle are found.
int32_t Steam_FileWriteFile(const char* cloudName, const char* localName)
{
    ISteamRemoteStorage* storage = Storage();
    if (storage == nullptr)
        return 0;
    std::string path;
    if (!Steam_MapLocal(localName, false, &path))
    {
        g_pMainLog->Output("Failed to find local file %s\n", Steam_LogText(localName).c_str());
        return 0;
    }
    int64_t size = 0;
    uint8_t* bytes = LoadSave_ReadFile(path.c_str(), &size);
    // FileWrite takes a 32-bit size, so a larger file is refused here rather than having its size
    // truncated by the cast below.
    if (bytes == nullptr || size > INT32_MAX)
    {
        MemFree(bytes);
        g_pMainLog->Output("ERROR!!! :: Failed to open file: %s\n", Steam_LogText(path.c_str()).c_str());
        return 0;
    }
    const int32_t result = WriteBytes(storage, cloudName, bytes, int32_t(size));
    MemFree(bytes);
    return result;
}

// An empty result can mean no storage, a missing or empty file, or a read that came up short.
std::string Steam_FileRead(const char* name)
{
    ISteamRemoteStorage* storage = Storage();
    if (storage == nullptr)
        return std::string();
    if (!storage->FileExists(name))
    {
        g_pMainLog->Output("File read failed: file does not exist\n");
        return std::string();
    }
    const int32_t size = storage->GetFileSize(name);
    if (size <= 0)
        return std::string();
    // The extra zero byte ends the text even if the file has none. A file holding "ab", a zero
    // byte and "cd" comes back as "ab".
    std::vector<char> block(size_t(size) + 1, 0);
    if (storage->FileRead(name, block.data(), size) != size)
        return std::string();
    return std::string(block.data()); // up to the first zero byte
}

int32_t Steam_FileDelete(const char* name)
{
    ISteamRemoteStorage* storage = Storage();
    return storage != nullptr ? Flag(storage->FileDelete(name)) : 0;
}

int32_t Steam_FileExists(const char* name)
{
    ISteamRemoteStorage* storage = Storage();
    return storage != nullptr ? Flag(storage->FileExists(name)) : 0;
}

int32_t Steam_FileSize(const char* name)
{
    ISteamRemoteStorage* storage = Storage();
    return storage != nullptr ? storage->GetFileSize(name) : 0;
}

// A result of 1 means only that the upload was started. Its outcome arrives later through
// CFileShareResultHandler, which does no more than log it.
int32_t Steam_FileShare(const char* name)
{
    ISteamUser* user = g_SteamInterfaces.user;
    ISteamRemoteStorage* storage = Storage();
    // A missing user interface is treated like being logged off.
    if (user == nullptr || !user->BLoggedOn())
    {
        g_pMainLog->Output("File share failed: must be logged on\n");
        return 0;
    }
    if (storage == nullptr || !storage->FileExists(name))
    {
        g_pMainLog->Output("File share failed: \"%s\" does not exist, must write first\n",
                           Steam_LogText(name).c_str());
        return 0;
    }
    g_pMainLog->Output("Uploading %s to cloud...\n", Steam_LogText(name).c_str());
    (new CFileShareResultHandler())->Start(storage->FileShare(name));
    return 1;
}

// Gives 1 once per pending request, as TakeRequest clears the flag; 0 when the area is off.
int32_t Steam_ScreenshotRequested()
{
    return g_Screenshots != nullptr && g_Screenshots->TakeRequest() ? 1 : 0;
}

// Returns Steam's screenshot handle as a double, which holds any 32-bit value exactly, or -1 if
// the file or the interface is missing. Steam gets a whole path and no thumbnail; width and height
// are passed on as given.
double Steam_SendScreenshot(const char* fileName, int32_t width, int32_t height)
{
    std::string path;
    if (!Steam_MapLocal(fileName, false, &path))
    {
        g_pMainLog->Output("steam_send_screenshot: failed to find file %s\n", Steam_LogText(fileName).c_str());
        return -1.0;
    }
    ISteamScreenshots* screenshots = g_SteamInterfaces.screenshots;
    if (screenshots == nullptr)
        return -1.0;
    return double(screenshots->AddScreenshotToLibrary(path.c_str(), nullptr, width, height));
}
