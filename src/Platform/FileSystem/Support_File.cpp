/*
 * Creates directories, splits paths and lists files by pattern for the rest of the program.
 * Existence checks and directory creation go through the FileSystem() backend, while listing asks
 * glob directly and then checks each match with that backend. File_FindFirst opens one converter
 * from the code set that File_NameCodeSet reads out of LANG, and passes every match through ToUtf8
 * before adding it to the caller's list.
 */
#include "Platform/FileSystem/Support_File.h"

#include "Platform/FileSystem/FileSystem.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <glob.h>
#include <iconv.h>

namespace
{
bool IsSeparator(char c)
{
    return c == '/' || c == '\\';
}

bool CreateDirectoryRecursive(const std::string& path)
{
    if (path.empty())
        return true;
    const FileSystemBackend& fs = FileSystem();
    // An existing path ends the recursion. If it is not a directory the result is false, and that
    // stops the whole chain of callers.
    if (fs.exists(path.c_str()))
        return fs.isDirectory(path.c_str());

    // Parent first: everything before the last separator.
    size_t cut = path.find_last_of("/\\");
    // A separator at index 0 is the root, so "/a" is made directly, while "/a/b" first recurses
    // into "/a".
    if (cut != std::string::npos && cut > 0)
    {
        if (!CreateDirectoryRecursive(path.substr(0, cut)))
            return false;
    }
    return fs.makeDirectory(path.c_str());
}

std::string ToUtf8(iconv_t converter, const char* text)
{
    if (converter == reinterpret_cast<iconv_t>(-1))
        return text;
    // The converter is shared by all names, so this clears any shift state left by the one before.
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
    size_t inLeft = strlen(text);
    // UTF-8 needs at most four bytes per character: a 10-byte name gets 44 bytes, and the unused
    // tail is cut off below.
    std::string out(inLeft * 4 + 4, '\0');
    char* in = const_cast<char*>(text);
    char* outPtr = out.data();
    size_t outLeft = out.size();
    if (iconv(converter, &in, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1))
        return text; // not in that code set after all: keep the bytes
    out.resize(out.size() - outLeft);
    return out;
}
} // namespace

bool File_CreateDirectory(const char* path)
{
    if (path == nullptr || path[0] == '\0')
        return false;
    std::string p = path;
    // The length check keeps a lone "/" from becoming an empty path.
    if (p.size() > 1 && IsSeparator(p.back()))
        p.pop_back();
    return CreateDirectoryRecursive(p);
}

bool File_CreateDirectoryFor(const char* path)
{
    if (path == nullptr)
        return false;
    const std::string p = path;
    size_t cut = p.find_last_of('\\');
    if (cut == std::string::npos)
        cut = p.find_last_of('/');
    if (cut == std::string::npos || cut == 0)
        return true;
    return File_CreateDirectory(p.substr(0, cut).c_str());
}

bool File_DirectoryExists(const char* path)
{
    return path != nullptr && FileSystem().isDirectory(path);
}

bool File_DirectoryDestroy(const char*)
{
    return false;
}

int File_GetAttributes(const char*)
{
    return 0;
}

std::string File_GetName(const char* path)
{
    if (path == nullptr)
        return {};
    const char* last = path;
    for (const char* p = path; *p != '\0'; ++p)
    {
        if (IsSeparator(*p))
            last = p + 1;
    }
    return last;
}

std::string File_GetExtension(const char* path)
{
    if (path == nullptr)
        return {};
    const char* dot = strrchr(path, '.');
    return dot ? std::string(dot) : std::string();
}

std::string File_GetDrive(const char* path)
{
    return path ? path : "";
}

std::string File_NameCodeSet()
{
    const char* lang = getenv("LANG");
    if (lang == nullptr)
        return "UTF-8";
    const char* dot = strchr(lang, '.');
    if (dot == nullptr || dot[1] == '\0')
        return "UTF-8";
    // For "de_DE.ISO-8859-15@euro" this holds "ISO-8859-15@euro", and the cut at '@' leaves
    // "ISO-8859-15".
    std::string codeSet = dot + 1;
    const size_t at = codeSet.find('@');
    if (at != std::string::npos)
        codeSet.resize(at);
    return codeSet.empty() ? "UTF-8" : codeSet;
}

int File_FindFirst(std::vector<std::string>& list, const char* savePattern, const char* bundlePattern)
{
    iconv_t converter = iconv_open("UTF-8", File_NameCodeSet().c_str());
    int added = 0;
    for (const char* pattern : {savePattern, bundlePattern})
    {
        if (pattern == nullptr || pattern[0] == '\0')
            continue;
        // Zeroed because globfree below also runs when glob fails or matches nothing.
        glob_t found{};
        if (glob(pattern, 0, nullptr, &found) == 0)
        {
            for (size_t i = 0; i < found.gl_pathc; ++i)
            {
                // A match that a link takes out of its area is not there.
                if (!FileSystem().exists(found.gl_pathv[i]))
                    continue;
                // Converted only now, since the check above needs the name's bytes as glob
                // returned them.
                std::string name = ToUtf8(converter, found.gl_pathv[i]);
                if (name == "." || name == "..")
                    continue;
                // The search covers entries the caller already had, and those are not counted in
                // the result.
                if (std::find(list.begin(), list.end(), name) != list.end())
                    continue;
                list.push_back(std::move(name));
                ++added;
            }
        }
        globfree(&found);
    }
    // A failed iconv_open leaves no descriptor to close.
    if (converter != reinterpret_cast<iconv_t>(-1))
        iconv_close(converter);
    return added;
}
