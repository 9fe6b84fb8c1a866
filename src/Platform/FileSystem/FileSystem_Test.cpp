/*
 * Keeps a small file system in memory, a map from path to bytes and a set of directories, and
 * offers it as the function table that FileSystem_Install puts in place. Paths go through Key
 * before they are looked up, so different spellings of one place meet at one entry. One plain
 * mutex guards all the shared state, and the backend functions take it themselves, so code that
 * already holds it may call only the helpers that do not lock. Writes in pieces gather in g_Pieces
 * and reach the map only when EndWrite keeps them.
 */
#include "Platform/FileSystem/FileSystem_Test.h"

#include "Platform/FileSystem/FileSystem.h"
#include "Platform/MemoryManager.h"

#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <sys/mman.h>
#include <unistd.h>

namespace
{

std::mutex g_Lock;
std::map<std::string, std::string> g_Files;
std::set<std::string> g_Directories;
bool g_FailWrites = false;

// One key per place: repeated and trailing slashes go.
std::string Key(const char* path)
{
    // "/home/tester/.config/Game//" becomes "/home/tester/.config/Game", while a lone "/" stays.
    // "." and ".." are not resolved, so callers must pass paths where that is done.
    std::string key;
    for (const char* p = path; *p != '\0'; ++p)
    {
        if (*p == '/' && !key.empty() && key.back() == '/')
            continue;
        key.push_back(*p);
    }
    if (key.size() > 1 && key.back() == '/')
        key.pop_back();
    return key;
}

std::string Parent(const std::string& key)
{
    const size_t cut = key.find_last_of('/');
    // A name without a slash has the empty parent, which DirectoryHeld accepts; this is what ends
    // the loop in MakeParents for relative paths.
    if (cut == std::string::npos)
        return std::string();
    return cut == 0 ? std::string("/") : key.substr(0, cut);
}

// Caller holds the lock.
bool DirectoryHeld(const std::string& key)
{
    return key.empty() || key == "/" || key == "." || g_Directories.count(key) != 0;
}

// Caller holds the lock. For "/a/b/c.txt" this adds "/a/b" and "/a", then stops at "/". Stopping
// at the first directory held is enough, because a directory is only ever added together with its
// parents or below a held one.
void MakeParents(const std::string& key)
{
    for (std::string dir = Parent(key); !DirectoryHeld(dir); dir = Parent(dir))
        g_Directories.insert(dir);
}

const char* ExePath()
{
    return "/game/talvexion";
}

const char* HomeDirectory()
{
    return "/home/tester";
}

bool IsRegularFile(const char* path)
{
    std::lock_guard<std::mutex> lock(g_Lock);
    return g_Files.count(Key(path)) != 0;
}

bool IsDirectory(const char* path)
{
    std::lock_guard<std::mutex> lock(g_Lock);
    return DirectoryHeld(Key(path));
}

bool Exists(const char* path)
{
    // The two calls lock one after the other; taking the lock here as well would block on the
    // mutex.
    return IsRegularFile(path) || IsDirectory(path);
}

bool MakeDirectory(const char* path)
{
    std::lock_guard<std::mutex> lock(g_Lock);
    const std::string key = Key(path);
    // Only the last level is made: a missing parent is a failure, a directory that exists already
    // is a success.
    if (g_Files.count(key) != 0 || !DirectoryHeld(Parent(key)))
        return false;
    g_Directories.insert(key);
    return true;
}

uint8_t* ReadFile(const char* path, int64_t* size)
{
    std::lock_guard<std::mutex> lock(g_Lock);
    const auto it = g_Files.find(Key(path));
    if (it == g_Files.end())
        return nullptr;
    // The extra byte holds a closing 0 and keeps the block non-empty for an empty file. The caller
    // owns the block and releases it with MemFree.
    uint8_t* block = static_cast<uint8_t*>(MemAlloc(it->second.size() + 1));
    memcpy(block, it->second.data(), it->second.size());
    block[it->second.size()] = 0;
    if (size != nullptr)
        *size = static_cast<int64_t>(it->second.size());
    return block;
}

bool WriteFileReplacing(const char* path, const void* data, size_t length)
{
    std::lock_guard<std::mutex> lock(g_Lock);
    const std::string key = Key(path);
    if (g_FailWrites || !DirectoryHeld(Parent(key)) || g_Directories.count(key) != 0)
        return false;
    g_Files[key].assign(static_cast<const char*>(data), length);
    return true;
}

bool RemoveFile(const char* path)
{
    std::lock_guard<std::mutex> lock(g_Lock);
    return g_Files.erase(Key(path)) != 0;
}

bool RenameFile(const char* from, const char* to)
{
    std::lock_guard<std::mutex> lock(g_Lock);
    const auto it = g_Files.find(Key(from));
    const std::string target = Key(to);
    if (it == g_Files.end() || !DirectoryHeld(Parent(target)) || g_Directories.count(target) != 0)
        return false;
    // The bytes are taken out and the old entry erased before the target is set, so renaming a
    // file to its own name keeps it.
    std::string bytes = std::move(it->second);
    g_Files.erase(it);
    g_Files[target] = std::move(bytes);
    return true;
}

// A descriptor of an anonymous file holding a copy of the bytes.
int OpenForReading(const char* path)
{
    std::string bytes;
    if (!TestFileSystem_Get(path, &bytes))
        return -1;
    // The descriptor sees the bytes as they were at this moment; later writes to the tree do not
    // reach it. The caller closes it.
    const int fd = memfd_create("test-file", MFD_CLOEXEC);
    if (fd < 0)
        return -1;
    size_t done = 0;
    while (done < bytes.size())
    {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
        {
            close(fd);
            return -1;
        }
        done += size_t(n);
    }
    // The writes left the offset at the end, so a reader would get nothing without this.
    lseek(fd, 0, SEEK_SET);
    return fd;
}

// A handle is an index into g_Pieces. Ended slots stay in place with used off, so other handles
// keep their meaning and an ended one is refused.
struct PieceWrite
{
    bool used = false;
    std::string path, bytes;
};
std::vector<PieceWrite> g_Pieces;

// The temporary folder is ignored, since unfinished bytes wait in the slot.
int BeginWrite(const char* path, const char*)
{
    std::lock_guard<std::mutex> lock(g_Lock);
    if (g_FailWrites || !DirectoryHeld(Parent(Key(path))))
        return -1;
    g_Pieces.push_back({true, path, std::string()});
    return int(g_Pieces.size() - 1);
}

bool WritePiece(int handle, const void* data, size_t length)
{
    std::lock_guard<std::mutex> lock(g_Lock);
    if (handle < 0 || size_t(handle) >= g_Pieces.size() || !g_Pieces[size_t(handle)].used)
        return false;
    g_Pieces[size_t(handle)].bytes.append(static_cast<const char*>(data), length);
    return true;
}

bool EndWrite(int handle, bool keep)
{
    std::string path, bytes;
    {
        // The lock is held for this block only, because WriteFileReplacing takes it again. That
        // call also repeats the checks, so a write begun well can still fail here.
        std::lock_guard<std::mutex> lock(g_Lock);
        if (handle < 0 || size_t(handle) >= g_Pieces.size() || !g_Pieces[size_t(handle)].used)
            return false;
        g_Pieces[size_t(handle)].used = false;
        path = std::move(g_Pieces[size_t(handle)].path);
        bytes = std::move(g_Pieces[size_t(handle)].bytes);
    }
    return keep && WriteFileReplacing(path.c_str(), bytes.data(), bytes.size());
}

} // namespace

// The entries are matched by position, so their order must follow the fields of FileSystemBackend.
const FileSystemBackend g_TestFileSystem = {
    ExePath,            HomeDirectory, IsRegularFile, Exists,     IsDirectory, MakeDirectory, ReadFile,
    WriteFileReplacing, RemoveFile,    RenameFile,    BeginWrite, WritePiece,  EndWrite,      OpenForReading,
};

// Works even while g_FailWrites is set, so a test can still place its files.
void TestFileSystem_Put(const std::string& path, const std::string& bytes)
{
    std::lock_guard<std::mutex> lock(g_Lock);
    const std::string key = Key(path.c_str());
    MakeParents(key);
    g_Files[key] = bytes;
}

bool TestFileSystem_Get(const std::string& path, std::string* bytes)
{
    std::lock_guard<std::mutex> lock(g_Lock);
    const auto it = g_Files.find(Key(path.c_str()));
    if (it == g_Files.end())
        return false;
    if (bytes != nullptr)
        *bytes = it->second;
    return true;
}

std::vector<std::string> TestFileSystem_Files()
{
    std::lock_guard<std::mutex> lock(g_Lock);
    std::vector<std::string> paths;
    for (const auto& entry : g_Files)
        paths.push_back(entry.first);
    return paths;
}

void TestFileSystem_FailWrites(bool fail)
{
    std::lock_guard<std::mutex> lock(g_Lock);
    g_FailWrites = fail;
}

// The previous backend is noted before the new one goes in. A scope opened inside another empties
// the same shared tree.
TestFileSystemScope::TestFileSystemScope() : m_previous(&FileSystem())
{
    {
        std::lock_guard<std::mutex> lock(g_Lock);
        g_Files.clear();
        g_Directories.clear();
        g_FailWrites = false;
        g_Pieces.clear();
    }
    FileSystem_Install(&g_TestFileSystem);
}

TestFileSystemScope::~TestFileSystemScope()
{
    FileSystem_Install(m_previous);
}
