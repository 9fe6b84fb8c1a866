#include "Platform/FileSystem/FileSystem.h"

#include "Platform/MemoryManager.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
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

bool IsRegularFile(const char* path)
{
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

bool Exists(const char* path)
{
    struct stat st;
    return stat(path, &st) == 0;
}

bool IsDirectory(const char* path)
{
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool MakeDirectory(const char* path)
{
    if (mkdir(path, 0775) == 0)
        return true;
    // Made by someone else in the meantime, or named twice ("a//b").
    return errno == EEXIST && IsDirectory(path);
}

uint8_t* ReadFile(const char* path, int64_t* size)
{
    // Only regular files: a directory or a pipe has no size to read.
    if (!IsRegularFile(path))
        return nullptr;
    FILE* f = fopen(path, "rb");
    if (f == nullptr)
        return nullptr;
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

// Writes the bytes beside path and renames them over it.
bool WriteFileReplacing(const char* target, const void* data, size_t length)
{
    static std::atomic<unsigned> s_counter{0};
    const std::string path = target;
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt)
    {
        temporary = path + ".tmp" + std::to_string(getpid()) + "." + std::to_string(s_counter++);
        fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            return false;
    }
    if (fd < 0)
        return false;

    bool ok = WriteAll(fd, static_cast<const uint8_t*>(data), length);
    ok = fsync(fd) == 0 && ok;
    ok = close(fd) == 0 && ok;
    if (ok && rename(temporary.c_str(), path.c_str()) == 0)
        return true;
    unlink(temporary.c_str());
    return false;
}

bool RemoveFile(const char* path)
{
    return remove(path) == 0;
}

} // namespace

const FileSystemBackend g_LinuxFileSystem = {
    ExePath,       HomeDirectory, IsRegularFile,      Exists,    IsDirectory,
    MakeDirectory, ReadFile,      WriteFileReplacing, RemoveFile,
};
