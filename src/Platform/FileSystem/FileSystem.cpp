/*
 * Holds the installed file-system backend and the two area roots, and matches paths to those roots
 * as plain text.
 */
#include "Platform/FileSystem/FileSystem.h"

#include <cstring>

namespace
{
const FileSystemBackend* g_Backend = &g_LinuxFileSystem;
// The roots, without trailing slashes: the bundle is "assets/" in the
// working directory.
std::string g_Roots[2] = {"assets", ""};

std::string Trimmed(const char* root)
{
    std::string text = root != nullptr ? root : "";
    // Stops at one character so that "/" survives as a root.
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}
} // namespace

void FileSystem_SetAreaRoot(FileArea area, const char* root)
{
    g_Roots[area == FileArea::Bundle ? 0 : 1] = Trimmed(root);
}

bool FileSystem_AreaOf(const char* path, std::string* root, std::string* rest)
{
    if (path == nullptr)
        return false;
    // The bundle is tried first, so it wins when both roots match.
    for (const std::string& candidate : g_Roots)
    {
        if (candidate.empty() || strncmp(path, candidate.c_str(), candidate.size()) != 0)
            continue;
        const char* after = path + candidate.size();
        // The match must end at a whole component: "assets/a" lies below "assets", "assets2/a"
        // does not; "/" already ends in its slash.
        if (*after != '\0' && *after != '/' && candidate != "/")
            continue;
        while (*after == '/')
            ++after;
        if (root != nullptr)
            *root = candidate;
        if (rest != nullptr)
            *rest = after;
        return true;
    }
    return false;
}

void FileSystem_Install(const FileSystemBackend* backend)
{
    g_Backend = backend != nullptr ? backend : &g_LinuxFileSystem;
}

const FileSystemBackend& FileSystem()
{
    return *g_Backend;
}
