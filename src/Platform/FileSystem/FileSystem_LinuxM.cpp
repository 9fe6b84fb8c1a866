#include "Platform/FileSystem/FileSystem.h"

#include "Platform/MemoryManager.h"
#include "Platform/Platform_Log.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{

const char* ExePath()
{
    // Read once: the executable does not move while it runs.
    static const std::string s_path = [] {
        std::vector<char> buffer(4096);
        ssize_t n;
        for (;;)
        {
            n = readlink("/proc/self/exe", buffer.data(), buffer.size());
            if (n < 0 || static_cast<size_t>(n) < buffer.size())
                break;
            buffer.resize(buffer.size() * 2); // cut off: try again with more room
        }
        return n >= 1 ? std::string(buffer.data(), static_cast<size_t>(n)) : std::string();
    }();
    return s_path.c_str();
}

const char* HomeDirectory()
{
    return getenv("HOME");
}

// ---- Paths inside an area ---------------------------------------------------
//
// A path below the bundle or the save area is walked from the area's root
// one component at a time, each directory opened relative to the one before
// with O_NOFOLLOW, so a symbolic link is never followed by the system: the
// walk reads it and goes on inside the area when it stays there, and gives
// up when it would leave (an absolute target outside the root, or ".." past
// the root). A component replaced by a link meanwhile makes its open fail.

constexpr int kMaxLinks = 40;

// A place to act on: the directory that holds it (an open descriptor, or
// AT_FDCWD outside the areas) and its name there ("." for the directory
// itself).
struct Place
{
    int directory = AT_FDCWD;
    std::string name;

    Place() = default;
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;
    ~Place()
    {
        if (directory >= 0)
            close(directory);
    }
};

enum class Walk
{
    Found,   // the place is set (the name may not exist yet)
    Missing, // a directory on the way is missing or is not one
    Escapes, // a link leads outside the area
};

std::vector<std::string> Components(const std::string& text)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= text.size())
    {
        size_t end = text.find('/', start);
        if (end == std::string::npos)
            end = text.size();
        std::string part = text.substr(start, end - start);
        if (!part.empty() && part != ".")
            parts.push_back(std::move(part));
        start = end + 1;
    }
    return parts;
}

// The part of an absolute link target below the root, when it lies there.
bool BelowRoot(const std::string& target, const std::string& root, std::string* rest)
{
    std::vector<std::string> forms;
    if (!root.empty() && root[0] == '/')
        forms.push_back(root);
    if (char* real = realpath(root.c_str(), nullptr))
    {
        forms.emplace_back(real);
        free(real);
    }
    for (const std::string& form : forms)
    {
        if (target.compare(0, form.size(), form) != 0)
            continue;
        if (target.size() > form.size() && target[form.size()] != '/' && form != "/")
            continue;
        *rest = target.substr(form.size());
        return true;
    }
    return false;
}

void CloseAll(std::vector<int>& stack, size_t keep)
{
    while (stack.size() > keep)
    {
        close(stack.back());
        stack.pop_back();
    }
}

// The walk names the link that would leave the area in *link.
Walk WalkArea(const std::string& root, const std::string& rest, Place& place, std::string* link)
{
    const int rootFd = open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0)
        return Walk::Missing;
    std::vector<int> stack{rootFd};
    std::vector<std::string> parts = Components(rest);
    std::reverse(parts.begin(), parts.end()); // taken from the back
    int links = 0;
    std::string name = ".";
    // The path walked so far, as the caller wrote it (for the log).
    std::string walked = root;
    size_t walkedDepth = 0;
    while (!parts.empty())
    {
        const std::string part = std::move(parts.back());
        parts.pop_back();
        if (part == "..")
        {
            if (stack.size() == 1)
            {
                CloseAll(stack, 0);
                *link = walked;
                return Walk::Escapes;
            }
            CloseAll(stack, stack.size() - 1);
            continue;
        }
        const bool last = parts.empty();
        struct stat st;
        if (fstatat(stack.back(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        {
            if (last)
            {
                name = part;
                break;
            }
            CloseAll(stack, 0);
            return Walk::Missing;
        }
        if (S_ISLNK(st.st_mode))
        {
            std::vector<char> target(size_t(st.st_size > 0 ? st.st_size : 255) + 2);
            const ssize_t n = readlinkat(stack.back(), part.c_str(), target.data(), target.size() - 1);
            if (n < 0 || ++links > kMaxLinks)
            {
                CloseAll(stack, 0);
                return Walk::Missing;
            }
            std::string text(target.data(), size_t(n));
            if (!text.empty() && text[0] == '/')
            {
                std::string below;
                if (!BelowRoot(text, root, &below))
                {
                    CloseAll(stack, 0);
                    *link = walked + "/" + part;
                    return Walk::Escapes;
                }
                CloseAll(stack, 1);
                text = below;
            }
            std::vector<std::string> more = Components(text);
            for (auto it = more.rbegin(); it != more.rend(); ++it)
                parts.push_back(*it);
            // What a relative target climbs out of is blamed on this link.
            walked += "/" + part;
            ++walkedDepth;
            name = ".";
            continue;
        }
        if (last)
        {
            name = part;
            break;
        }
        const int next = openat(stack.back(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0)
        {
            CloseAll(stack, 0);
            return Walk::Missing;
        }
        stack.push_back(next);
        if (walkedDepth == 0)
            walked += "/" + part;
        name = ".";
    }
    place.directory = stack.back();
    stack.pop_back();
    CloseAll(stack, 0);
    place.name = name;
    return Walk::Found;
}

std::mutex g_RefusedLock;
std::string g_LastRefused;

// Finds the place of a path; false (errno ENOENT) when it cannot be
// reached inside its area. The link that would lead outside is logged once,
// however many operations (of one call, or of calls in a row) meet it.
bool Locate(const char* path, Place& place)
{
    std::string root, rest;
    if (!FileSystem_AreaOf(path, &root, &rest))
    {
        place.name = path;
        return true;
    }
    std::string link;
    const Walk walk = WalkArea(root, rest, place, &link);
    if (walk == Walk::Found)
        return true;
    std::lock_guard<std::mutex> lock(g_RefusedLock);
    if (walk == Walk::Escapes && g_LastRefused != link)
    {
        g_LastRefused = link;
        Platform_Log("%s leads outside %s through a symbolic link: refused\n", link.c_str(), root.c_str());
    }
    errno = ENOENT;
    return false;
}

bool StatPlace(const char* path, struct stat* st)
{
    Place place;
    if (!Locate(path, place))
        return false;
    if (place.directory == AT_FDCWD)
        return stat(path, st) == 0;
    return fstatat(place.directory, place.name.c_str(), st, place.name == "." ? AT_EMPTY_PATH : 0) == 0;
}

// Opens the place (its last component never followed: the walk has
// resolved links already).
int OpenPlace(const char* path, int flags, mode_t mode = 0)
{
    Place place;
    if (!Locate(path, place))
        return -1;
    if (place.directory == AT_FDCWD)
        return open(path, flags | O_CLOEXEC, mode);
    return openat(place.directory, place.name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
}

bool IsRegularFile(const char* path)
{
    struct stat st;
    return StatPlace(path, &st) && S_ISREG(st.st_mode);
}

bool Exists(const char* path)
{
    struct stat st;
    return StatPlace(path, &st);
}

bool IsDirectory(const char* path)
{
    struct stat st;
    return StatPlace(path, &st) && S_ISDIR(st.st_mode);
}

bool MakeDirectory(const char* path)
{
    Place place;
    if (!Locate(path, place))
        return false;
    if (mkdirat(place.directory, place.name.c_str(), 0775) == 0)
        return true;
    // Made by someone else in the meantime, or named twice ("a//b").
    return errno == EEXIST && IsDirectory(path);
}

int OpenForReading(const char* path)
{
    const int fd = OpenPlace(path, O_RDONLY);
    if (fd < 0)
        return -1;
    struct stat st;
    // Only regular files: a directory or a pipe has no size to read.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    {
        close(fd);
        return -1;
    }
    return fd;
}

uint8_t* ReadFile(const char* path, int64_t* size)
{
    const int fd = OpenForReading(path);
    if (fd < 0)
        return nullptr;
    FILE* f = fdopen(fd, "rb");
    if (f == nullptr)
    {
        close(fd);
        return nullptr;
    }
    setvbuf(f, nullptr, _IOFBF, 32768);
    if (fseek(f, 0, SEEK_END) != 0)
    {
        fclose(f);
        return nullptr;
    }
    const long end = ftell(f);
    if (end < 0 || fseek(f, 0, SEEK_SET) != 0)
    {
        fclose(f);
        return nullptr;
    }
    const size_t length = static_cast<size_t>(end);
    uint8_t* block = static_cast<uint8_t*>(MemAlloc(length + 1));
    if (block == nullptr)
    {
        fclose(f);
        return nullptr;
    }
    size_t total = 0;
    while (total < length)
    {
        const size_t n = fread(block + total, 1, length - total, f);
        if (n == 0)
            break;
        total += n;
    }
    fclose(f);
    block[total] = 0;
    if (size != nullptr)
        *size = static_cast<int64_t>(total);
    return block;
}

bool WriteAll(int fd, const uint8_t* data, size_t length)
{
    while (length > 0)
    {
        const ssize_t n = write(fd, data, length);
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            return false;
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// Writes the bytes beside the file and renames them over it, both in the
// directory the walk found.
bool WriteFileReplacing(const char* target, const void* data, size_t length)
{
    static std::atomic<unsigned> s_counter{0};
    Place place;
    if (!Locate(target, place) || place.name == ".")
        return false;
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt)
    {
        temporary = place.name + ".tmp" + std::to_string(getpid()) + "." + std::to_string(s_counter++);
        fd = openat(place.directory, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    0666);
        if (fd < 0 && errno != EEXIST)
            return false;
    }
    if (fd < 0)
        return false;

    bool ok = WriteAll(fd, static_cast<const uint8_t*>(data), length);
    ok = fsync(fd) == 0 && ok;
    ok = close(fd) == 0 && ok;
    if (ok && renameat(place.directory, temporary.c_str(), place.directory, place.name.c_str()) == 0)
        return true;
    unlinkat(place.directory, temporary.c_str(), 0);
    return false;
}

// A file, or an empty directory, as remove() does.
bool RemoveFile(const char* path)
{
    Place place;
    if (!Locate(path, place) || place.name == ".")
        return false;
    if (unlinkat(place.directory, place.name.c_str(), 0) == 0)
        return true;
    return errno == EISDIR && unlinkat(place.directory, place.name.c_str(), AT_REMOVEDIR) == 0;
}

bool RenameFile(const char* from, const char* to)
{
    Place source, destination;
    if (!Locate(from, source) || !Locate(to, destination) || source.name == "." || destination.name == ".")
        return false;
    return renameat(source.directory, source.name.c_str(), destination.directory, destination.name.c_str()) == 0;
}

// ---- Writing in pieces --------------------------------------------------------

struct PieceWrite
{
    bool used = false;
    int fd = -1;
    int temporaryDirectory = -1; // owned descriptors
    int targetDirectory = -1;
    std::string temporaryName, targetName;
    bool ok = true;
};

std::mutex g_PieceLock;
std::vector<PieceWrite> g_Pieces;

int TakeDescriptor(Place& place)
{
    if (place.directory == AT_FDCWD)
        return open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    const int fd = place.directory;
    place.directory = AT_FDCWD;
    return fd;
}

int BeginWrite(const char* path, const char* temporaryDirectory)
{
    static std::atomic<unsigned> s_counter{0};
    Place target;
    if (!Locate(path, target) || target.name == ".")
        return -1;
    PieceWrite w;
    w.targetName = target.name;
    if (temporaryDirectory != nullptr)
    {
        Place folder;
        if (!Locate(temporaryDirectory, folder))
            return -1;
        const int parent = TakeDescriptor(folder);
        w.temporaryDirectory =
            parent < 0 ? -1 : openat(parent, folder.name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (parent >= 0)
            close(parent);
    }
    w.targetDirectory = TakeDescriptor(target);
    if (temporaryDirectory == nullptr && w.targetDirectory >= 0)
        w.temporaryDirectory = dup(w.targetDirectory);
    for (int attempt = 0; attempt < 100 && w.fd < 0 && w.temporaryDirectory >= 0; ++attempt)
    {
        const std::string number = std::to_string(getpid()) + "." + std::to_string(s_counter++);
        w.temporaryName = temporaryDirectory != nullptr ? number + ".part" : target.name + ".tmp" + number;
        w.fd = openat(w.temporaryDirectory, w.temporaryName.c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (w.fd < 0 && errno != EEXIST)
            break;
    }
    if (w.fd < 0 || w.targetDirectory < 0)
    {
        if (w.fd >= 0)
        {
            close(w.fd);
            unlinkat(w.temporaryDirectory, w.temporaryName.c_str(), 0);
        }
        for (int fd : {w.temporaryDirectory, w.targetDirectory})
            if (fd >= 0)
                close(fd);
        return -1;
    }
    w.used = true;
    std::lock_guard<std::mutex> lock(g_PieceLock);
    for (size_t i = 0; i < g_Pieces.size(); ++i)
    {
        if (!g_Pieces[i].used)
        {
            g_Pieces[i] = std::move(w);
            return int(i);
        }
    }
    g_Pieces.push_back(std::move(w));
    return int(g_Pieces.size() - 1);
}

bool WritePiece(int handle, const void* data, size_t length)
{
    std::lock_guard<std::mutex> lock(g_PieceLock);
    if (handle < 0 || size_t(handle) >= g_Pieces.size() || !g_Pieces[size_t(handle)].used)
        return false;
    PieceWrite& w = g_Pieces[size_t(handle)];
    w.ok = w.ok && WriteAll(w.fd, static_cast<const uint8_t*>(data), length);
    return w.ok;
}

bool EndWrite(int handle, bool keep)
{
    PieceWrite w;
    {
        std::lock_guard<std::mutex> lock(g_PieceLock);
        if (handle < 0 || size_t(handle) >= g_Pieces.size() || !g_Pieces[size_t(handle)].used)
            return false;
        w = std::move(g_Pieces[size_t(handle)]);
        g_Pieces[size_t(handle)] = PieceWrite();
    }
    bool ok = w.ok && keep;
    if (ok)
        ok = fsync(w.fd) == 0;
    ok = close(w.fd) == 0 && ok;
    if (ok)
        ok = renameat(w.temporaryDirectory, w.temporaryName.c_str(), w.targetDirectory, w.targetName.c_str()) == 0;
    if (!ok)
        unlinkat(w.temporaryDirectory, w.temporaryName.c_str(), 0);
    close(w.temporaryDirectory);
    close(w.targetDirectory);
    return ok;
}

} // namespace

const FileSystemBackend g_LinuxFileSystem = {
    ExePath,    HomeDirectory,  IsRegularFile, Exists,     IsDirectory, MakeDirectory, ReadFile,
    WriteFileReplacing, RemoveFile, RenameFile, BeginWrite, WritePiece, EndWrite, OpenForReading,
};
