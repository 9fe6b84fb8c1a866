/*
 * Turns the names a game uses into real paths and does the reading, writing and checking behind
 * them through the installed file-system backend. A name is mapped either into the bundle or into
 * the save area, whose path is worked out on first use and then remembered; the write allow-list
 * and the sandbox setting decide which names may keep a path of their own. Open files are memory
 * buffers: opening reads the whole file, the stream calls move a position over the bytes, and
 * closing a writable file sends them back through LoadSave_WriteFile.
 */
#include "Platform/FileSystem/LoadSave.h"

#include "Platform/FileSystem/Support_File.h"
#include "Platform/Platform_NumberText.h"
#include "Platform/FileSystem/FileSystem.h"
#include "Platform/MemoryManager.h"
#include "Platform/Platform_Log.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

// Both entries may be null, and each use checks for that first.
LoadSaveServices g_LoadSaveServices = {nullptr, nullptr};

namespace
{
constexpr char kBundlePrefix[] = "assets/";
// sizeof counts the closing 0, so the length of "assets/" is 8 - 1 = 7.
constexpr size_t kBundlePrefixLength = sizeof kBundlePrefix - 1;

// Only keeps the log line to one; the path itself is asked for each time.
bool g_bExePathKnown = false;
char* g_pBundlePrefix = nullptr;
std::string g_SavePrePend;
bool g_bSavePrePendKnown = false;

bool StartsWith(const char* text, const char* prefix, size_t prefixLength)
{
    // An empty prefix matches nothing. Without this test strncmp would compare 0 characters and
    // every name would seem to lie in the save area while that area is still the empty string.
    return prefixLength > 0 && strncmp(text, prefix, prefixLength) == 0;
}

void LowerAscii(std::string& text)
{
    // Byte by byte: only A-Z change, and in UTF-8 those bytes never occur
    // inside a longer character, so every other character stays as it was.
    for (char& c : text)
    {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
}

void SlashesForward(std::string& text)
{
    for (char& c : text)
    {
        if (c == '\\')
            c = '/';
    }
}

// Resolves "." and ".." components and drops empty ones, without ever
// climbing above the start: a ".." with nothing left to remove is dropped. A
// trailing '/' is kept, and a leading one when keepRoot is set (otherwise the
// result is relative, to be placed inside an area).
std::string ResolveDots(std::string_view path, bool keepRoot)
{
    const bool absolute = keepRoot && !path.empty() && path.front() == '/';
    const bool trailing = !path.empty() && path.back() == '/';
    // The parts are views into the caller's text, so that text must outlive the loop.
    // "a/./b//../c/" leaves "a" and "c" and gives "a/c/"; "../../x" gives "x".
    std::vector<std::string_view> parts;
    size_t start = 0;
    // The bound includes path.size(), so the piece after a final slash is visited too; it is empty
    // and dropped.
    while (start <= path.size())
    {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        const std::string_view part = path.substr(start, end - start);
        if (part == "..")
        {
            if (!parts.empty())
                parts.pop_back();
        }
        else if (!part.empty() && part != ".")
        {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string out = absolute ? "/" : "";
    for (size_t i = 0; i < parts.size(); ++i)
    {
        if (i > 0)
            out += '/';
        out += parts[i];
    }
    // With no parts left a slash would turn an empty relative result into "/", or double the root.
    if (trailing && !parts.empty())
        out += '/';
    return out;
}

// The part of a name placed inside the bundle or the save area.
std::string InsidePart(const char* rest)
{
    std::string text = rest;
    LowerAscii(text);
    // Backslashes must change before the dots are resolved, or "..\\x" would count as one ordinary
    // component and keep its "..".
    SlashesForward(text);
    return ResolveDots(text, false);
}

// A path as the allow-lists see it: forward slashes, dots resolved.
std::string SandboxForm(const char* path)
{
    std::string text = path;
    SlashesForward(text);
    return ResolveDots(text, true);
}

int Emit(char* out, size_t outSize, const std::string& result)
{
    if (out == nullptr || outSize == 0)
        return -1;
    // The closing 0 needs room as well, so a 2048-byte buffer takes at most 2047 characters. A
    // longer result leaves out empty, because a cut path would name another file.
    if (result.size() >= outSize)
    {
        out[0] = '\0';
        return -1;
    }
    memcpy(out, result.c_str(), result.size() + 1);
    return 0;
}

// The tests run from the most specific to the catch-all. With the area
// "/home/tester/.config/Game//", both "Saves\\A.TXT" and "assets/Saves/A.TXT" give
// "/home/tester/.config/Game//saves/a.txt", and mapping that result again returns it unchanged.
std::string MapSave(const char* name)
{
    const std::string saveArea = Platform_GetSavePrePend();
    if (StartsWith(name, kBundlePrefix, kBundlePrefixLength))
        return saveArea + InsidePart(name + kBundlePrefixLength);
    if (StartsWith(name, saveArea.c_str(), saveArea.size()))
        return saveArea + InsidePart(name + saveArea.size());
    if (g_LoadSaveServices.fileSandboxOff != nullptr && g_LoadSaveServices.fileSandboxOff())
    {
        // Here the name keeps its case and its dots; only the slashes change.
        std::string text = name;
        SlashesForward(text);
        return text;
    }
    if (Sandbox_IsAllowed(g_SandboxWriteList, name))
        return SandboxForm(name);
    return saveArea + InsidePart(name);
}

// A file that could not be written. Its directory was made just before, so
// a missing place means the file-system edge refused the path (a link out
// of the area), which the edge has logged already: one line is enough.
void LogUnwritable(const char* path)
{
    // Reads errno, so callers set it to 0 just before the write they report on.
    if (errno != ENOENT)
        Platform_Log("LoadSave_WriteFile: unable to write %s\n", path);
}

// The path must be in SandboxForm already. With prefixOnly set, exact nodes never match. An exact
// node compares the whole text, so "/a/b" does not match "/a/b/".
bool SandboxMatches(const SandboxNode* node, const std::string& path, bool prefixOnly)
{
    const std::string_view nodePath = node->path;
    if (!node->prefix)
        return !prefixOnly && path == nodePath;
    if (path.compare(0, nodePath.size(), nodePath) != 0)
        return false;
    // Whole directory names only: "/a/b" allows "/a/b" and "/a/b/c", not "/a/bc".
    return path.size() == nodePath.size() || nodePath.back() == '/' || path[nodePath.size()] == '/';
}
} // namespace

// ---- Places ---------------------------------------------------------------

const char* Platform_GetExePath()
{
    if (!g_bExePathKnown)
    {
        Platform_Log("ExeName= %s\n", FileSystem().exePath());
        g_bExePathKnown = true;
    }
    return FileSystem().exePath();
}

const char* Platform_GetBundlePrefix()
{
    return kBundlePrefix;
}

void Bundle_InitPath()
{
    // Later calls keep the first copy, so the block is made once.
    if (g_pBundlePrefix != nullptr)
        return;
    g_pBundlePrefix = static_cast<char*>(MemAlloc(kBundlePrefixLength + 1));
    memcpy(g_pBundlePrefix, kBundlePrefix, kBundlePrefixLength + 1);
}

const char* Platform_GetSavePrePend()
{
    if (g_bSavePrePendKnown)
        return g_SavePrePend.c_str();
    const char* home = FileSystem().homeDirectory();
    const char* game = g_LoadSaveServices.gameName != nullptr ? g_LoadSaveServices.gameName() : nullptr;
    // Nothing is remembered here, so a later call tries again once both are there.
    if (home == nullptr || game == nullptr || game[0] == '\0')
        return "";

    // The game name is one folder: separators and a name of dots would put
    // the save area somewhere else.
    std::string folder = game;
    for (char& c : folder)
    {
        if (c == '/' || c == '\\')
            c = '_';
    }
    if (folder == "." || folder == "..")
        folder.assign(folder.size(), '_');

    // Home "/home/tester" and game "A/B" give "/home/tester/.config/A_B//". MapSave compares names
    // with this exact text, double slash included.
    g_SavePrePend = std::string(home) + "/.config/" + folder + "//";
    File_CreateDirectory(g_SavePrePend.c_str());
    FileSystem_SetAreaRoot(FileArea::SaveArea, g_SavePrePend.c_str());
    Platform_Log("SavePrePend %s \n", g_SavePrePend.c_str());
    g_bSavePrePendKnown = true;
    return g_SavePrePend.c_str();
}

// Pointers handed out by Platform_GetSavePrePend refer to the text cleared here and must not be
// kept past this call.
void LoadSave_ResetSavePrePend()
{
    FileSystem_SetAreaRoot(FileArea::SaveArea, nullptr);
    g_SavePrePend.clear();
    g_bSavePrePendKnown = false;
}

// ---- Name mapping ---------------------------------------------------------

int LoadSave_MapSavePath(char* out, size_t outSize, int, const char* name)
{
    // The comma drops what Emit returns: the call is there to empty out, and the result is -1 in
    // any case.
    if (name == nullptr)
        return Emit(out, outSize, std::string()), -1;
    return Emit(out, outSize, MapSave(name));
}

int LoadSave_MapBundlePath(char* out, size_t outSize, int, const char* name)
{
    if (name == nullptr)
        return Emit(out, outSize, std::string()), -1;
    // One leading "assets/" is removed before the prefix is put on, so "assets/Foo.png" and
    // "Foo.png" both give "assets/foo.png".
    const char* rest =
        StartsWith(name, kBundlePrefix, kBundlePrefixLength) ? name + kBundlePrefixLength : name;
    return Emit(out, outSize, kBundlePrefix + InsidePart(rest));
}

// ---- Whole files ----------------------------------------------------------

uint8_t* LoadSave_ReadFile(const char* path, int64_t* size)
{
    return path != nullptr ? FileSystem().readFile(path, size) : nullptr;
}

uint8_t* LoadSave_ReadSaveFile(const char* name, int64_t* size)
{
    char path[kLoadSavePathMax];
    if (LoadSave_MapSavePath(path, sizeof path, 0, name) != 0)
        return nullptr;
    return LoadSave_ReadFile(path, size);
}

uint8_t* LoadSave_ReadBundleFile(const char* name, int64_t* size)
{
    char path[kLoadSavePathMax];
    if (LoadSave_MapBundlePath(path, sizeof path, 0, name) != 0)
        return nullptr;
    return LoadSave_ReadFile(path, size);
}

bool LoadSave_WriteFile(const char* name, const void* data, size_t length)
{
    char path[kLoadSavePathMax];
    if (LoadSave_MapSavePath(path, sizeof path, 0, name) != 0)
    {
        // A name may fail for being too long, so at most 200 characters of it are logged.
        Platform_Log("LoadSave_WriteFile: unable to write %.200s\n", name ? name : "(null)");
        return false;
    }
    File_CreateDirectoryFor(path);
    // Making the directories may leave ENOENT behind, which would make LogUnwritable stay silent
    // about a different failure.
    errno = 0;
    if (!FileSystem().writeFileReplacing(path, data, length))
    {
        LogUnwritable(path);
        return false;
    }
    return true;
}

// The temporary folder is mapped by the same rules as the name, and either one failing to map
// stops the write before anything is made.
int LoadSave_BeginWrite(const char* name, const char* temporaryFolder)
{
    char path[kLoadSavePathMax];
    char folder[kLoadSavePathMax];
    if (LoadSave_MapSavePath(path, sizeof path, 0, name) != 0 ||
        (temporaryFolder != nullptr && LoadSave_MapSavePath(folder, sizeof folder, 0, temporaryFolder) != 0))
    {
        Platform_Log("LoadSave_WriteFile: unable to write %.200s\n", name ? name : "(null)");
        return -1;
    }
    File_CreateDirectoryFor(path);
    if (temporaryFolder != nullptr)
        File_CreateDirectory(folder);
    errno = 0;
    // folder is filled only when a temporary folder was given, so null is passed otherwise.
    const int handle = FileSystem().beginWrite(path, temporaryFolder != nullptr ? folder : nullptr);
    if (handle < 0)
        LogUnwritable(path);
    return handle;
}

bool LoadSave_WritePiece(int handle, const void* data, size_t length)
{
    // An empty piece succeeds without reaching the backend, so it says nothing about whether the
    // handle is valid.
    return length == 0 || FileSystem().writePiece(handle, data, length);
}

bool LoadSave_EndWrite(int handle, bool keep)
{
    return FileSystem().endWrite(handle, keep);
}

bool LoadSave_BundleFileExists(const char* name)
{
    char path[kLoadSavePathMax];
    return LoadSave_MapBundlePath(path, sizeof path, 0, name) == 0 && FileSystem().exists(path);
}

bool LoadSave_SaveFileExists(const char* name)
{
    char path[kLoadSavePathMax];
    return LoadSave_MapSavePath(path, sizeof path, 0, name) == 0 && FileSystem().exists(path);
}

bool LoadSave_DeleteFile(const char* name)
{
    char path[kLoadSavePathMax];
    return LoadSave_MapSavePath(path, sizeof path, 0, name) == 0 && FileSystem().removeFile(path);
}

// Unlike LoadSave_WriteFile this makes no directories for the new place; the test backend refuses
// the move when the parent is missing.
bool LoadSave_RenameFile(const char* oldName, const char* newName)
{
    char from[kLoadSavePathMax];
    char to[kLoadSavePathMax];
    return LoadSave_MapSavePath(from, sizeof from, 0, oldName) == 0 &&
           LoadSave_MapSavePath(to, sizeof to, 0, newName) == 0 && FileSystem().renameFile(from, to);
}

bool File_Exists(const char* name)
{
    return LoadSave_SaveFileExists(name) || LoadSave_BundleFileExists(name);
}

// ---- Allowed paths --------------------------------------------------------

SandboxList g_SandboxReadList;
SandboxList g_SandboxWriteList;

void Sandbox_Add(SandboxList& list, const char* path, bool prefix)
{
    if (path == nullptr || path[0] == '\0')
        return;
    // A prefix is skipped only when another prefix covers it, since an exact node for the same
    // path does not allow what lies below. An exact path is skipped when either kind of node
    // covers it.
    if (prefix ? Sandbox_IsAllowedPrefix(list, path) : Sandbox_IsAllowed(list, path))
        return;
    std::string form = SandboxForm(path);
    // Without its final slash the node "/a/b" allows the directory itself as well as its contents.
    // The root "/" keeps its slash.
    if (prefix && form.size() > 1 && form.back() == '/')
        form.pop_back();
    // The node and its path are separate blocks, both released by Sandbox_Clear.
    SandboxNode* node = static_cast<SandboxNode*>(MemAlloc(sizeof(SandboxNode)));
    node->path = static_cast<char*>(MemAllocNoClear(form.size() + 1));
    memcpy(node->path, form.c_str(), form.size() + 1);
    node->prefix = prefix;
    node->next = list.head;
    list.head = node;
}

bool Sandbox_IsAllowed(const SandboxList& list, const char* path)
{
    if (path == nullptr)
        return false;
    // Resolving first keeps ".." from slipping through a prefix: under "/a/b" the path "/a/b/../c"
    // is compared as "/a/c" and refused.
    const std::string form = SandboxForm(path);
    for (const SandboxNode* node = list.head; node != nullptr; node = node->next)
    {
        if (SandboxMatches(node, form, false))
            return true;
    }
    return false;
}

bool Sandbox_IsAllowedPrefix(const SandboxList& list, const char* path)
{
    if (path == nullptr)
        return false;
    const std::string form = SandboxForm(path);
    for (const SandboxNode* node = list.head; node != nullptr; node = node->next)
    {
        if (SandboxMatches(node, form, true))
            return true;
    }
    return false;
}

void Sandbox_Clear(SandboxList& list)
{
    while (SandboxNode* node = list.head)
    {
        // The head moves on before the node is freed, as next lies in that memory. The list ends
        // empty and can be filled again.
        list.head = node->next;
        MemFree(node->path);
        MemFree(node);
    }
}

// ---- Open files -----------------------------------------------------------

struct LoadSaveFile
{
    // The file's bytes, always followed by one 0 byte so that number parsing
    // stops at the end of the data.
    std::vector<uint8_t> bytes{0};
    // May lie past the end, after a seek or after LoadSave_fgetc at the end, so readers compare it
    // with Size() before indexing.
    int64_t position = 0;
    // Kept for LoadSave_fistext; the stream calls below do not act on it.
    bool text = false;
    // The name as the game gave it, not mapped yet; made in LoadSave_fopen and freed in
    // LoadSave_fclose.
    char* writeBackName = nullptr;
    bool writeBack = false;

    // Leaves out the closing 0. bytes always has at least that one element, so the subtraction
    // cannot wrap.
    size_t Size() const { return bytes.size() - 1; }
    void Assign(const uint8_t* data, size_t length)
    {
        bytes.assign(data, data + length);
        bytes.push_back(0);
    }
    // Makes room for length bytes at the position (zero-filled gaps).
    void EnsureSize(size_t newSize)
    {
        // Never shrinks. The old closing 0 becomes part of the data and the added last byte takes
        // over its role.
        if (newSize > Size())
            bytes.resize(newSize + 1, 0);
    }
};

LoadSaveFile* LoadSave_fopen(const char* name, const char* mode)
{
    if (name == nullptr || mode == nullptr)
        return nullptr;
    const bool read = strchr(mode, 'r') != nullptr;
    const bool write = strchr(mode, 'w') != nullptr;
    const bool append = strchr(mode, 'a') != nullptr;
    const bool update = strchr(mode, '+') != nullptr;
    const bool text = strchr(mode, 't') != nullptr;

    LoadSaveFile* file = nullptr;
    if (read || append)
    {
        int64_t size = 0;
        uint8_t* data = LoadSave_ReadBundleFile(name, &size);
        if (data == nullptr)
            data = LoadSave_ReadSaveFile(name, &size);
        if (data != nullptr)
        {
            file = new LoadSaveFile;
            file->Assign(data, static_cast<size_t>(size));
            MemFree(data);
            // In text mode a UTF-8 byte order mark is stepped over but stays in the bytes, so it
            // counts in LoadSave_fsize and is written back.
            if (text && size > 2 && memcmp(file->bytes.data(), "\xEF\xBB\xBF", 3) == 0)
                file->position = 3;
        }
    }
    // Nothing on disk changes yet: even 'w' leaves the old file alone until LoadSave_fclose. With
    // '+' a file that was not found starts empty instead of giving null.
    if (append || write || update)
    {
        if (file == nullptr)
            file = new LoadSaveFile;
        else if (append)
            file->position = static_cast<int64_t>(file->Size());
        const size_t length = strlen(name);
        file->writeBackName = static_cast<char*>(MemAllocNoClear(length + 1));
        memcpy(file->writeBackName, name, length + 1);
        file->writeBack = true;
    }
    if (file != nullptr)
        file->text = text;
    return file;
}

LoadSaveFile* LoadSave_fopenMemory(const void* data, size_t length, bool text)
{
    LoadSaveFile* file = new LoadSaveFile;
    file->Assign(static_cast<const uint8_t*>(data), length);
    file->text = text;
    return file;
}

bool LoadSave_fclose(LoadSaveFile* file)
{
    if (file == nullptr)
        return false;
    bool ok = true;
    // writeBack follows from the mode and not from changes, so a bundle file opened with "r+" and
    // only read is still copied into the save area. The name is mapped at this point.
    if (file->writeBack && file->writeBackName != nullptr)
        ok = LoadSave_WriteFile(file->writeBackName, file->bytes.data(), file->Size());
    MemFree(file->writeBackName);
    // The file is freed even when the write failed, so the caller cannot try again with it.
    delete file;
    return ok;
}

int64_t LoadSave_ftell(const LoadSaveFile* file)
{
    return file->position;
}

int64_t LoadSave_fseek(LoadSaveFile* file, int64_t offset, int whence)
{
    int64_t base;
    switch (whence)
    {
    case 0:
        base = 0;
        break;
    case 1:
        base = file->position;
        break;
    case 2:
        base = static_cast<int64_t>(file->Size());
        break;
    default:
        return file->position;
    }
    const int64_t target = base + offset;
    // With 10 bytes, offset -4 from the end gives 6 and offset -20 gives 0. A target past the end
    // is kept, and a later write fills the gap with zeros.
    file->position = target < 0 ? 0 : target;
    return file->position;
}

bool LoadSave_feof(const LoadSaveFile* file)
{
    // True as soon as the last byte has been taken, without a failed read first, unlike feof in C.
    return file->position >= static_cast<int64_t>(file->Size());
}

bool LoadSave_feoln(const LoadSaveFile* file)
{
    if (LoadSave_feof(file))
        return true;
    const uint8_t c = file->bytes[static_cast<size_t>(file->position)];
    return c == '\r' || c == '\n';
}

int LoadSave_fgetc(LoadSaveFile* file)
{
    if (LoadSave_feof(file))
    {
        ++file->position;
        // 0xFF can also be a real byte, so a caller tells the two apart by asking LoadSave_feof
        // before reading.
        return 0xFF;
    }
    return file->bytes[static_cast<size_t>(file->position++)];
}

bool LoadSave_freadreal(LoadSaveFile* file, double* value)
{
    const int64_t size = static_cast<int64_t>(file->Size());
    // The bytes are unsigned, as isspace needs. On "  12.5 7" the position moves from 0 to 2, the
    // value is 12.5 and the position ends at 6.
    while (file->position < size && isspace(file->bytes[static_cast<size_t>(file->position)]))
        ++file->position;
    *value = 0.0;
    if (file->position >= size)
        return false;
    const char* start = reinterpret_cast<const char*>(file->bytes.data()) + file->position;
    char* end = nullptr;
    *value = Text_StrToD(start, &end);
    file->position += end - start;
    return end != start;
}

size_t LoadSave_fread(LoadSaveFile* file, void* data, size_t length)
{
    const int64_t size = static_cast<int64_t>(file->Size());
    // A position past the end must leave here, or the subtraction below would turn into a huge
    // count.
    if (file->position >= size || length == 0)
        return 0;
    const size_t available = static_cast<size_t>(size - file->position);
    const size_t n = length < available ? length : available;
    memcpy(data, file->bytes.data() + file->position, n);
    file->position += static_cast<int64_t>(n);
    return n;
}

size_t LoadSave_fwrite(LoadSaveFile* file, const void* data, size_t length)
{
    // Files live in memory; one that would pass 2 GB is refused rather than
    // allocated (a seek far past the end followed by a write, for example).
    constexpr int64_t kMaxSize = 0x7FFFFFFF;
    // The length is compared with the room left, so the sum is never formed. At position
    // 0x7FFFFFF0 there is room for 15 bytes, and a write of 16 is refused whole.
    if (length == 0 || file->position > kMaxSize || static_cast<int64_t>(length) > kMaxSize - file->position)
        return 0;
    const size_t at = static_cast<size_t>(file->position);
    // Growing may move the buffer, so data() is taken only afterwards.
    file->EnsureSize(at + length);
    memcpy(file->bytes.data() + at, data, length);
    file->position += static_cast<int64_t>(length);
    return length;
}

size_t LoadSave_fputs(LoadSaveFile* file, const char* text)
{
    if (text == nullptr || text[0] == '\0')
        return 0;
    std::string out;
    // "a\nb\r\n" goes out as "a\r\nb\r\n", so the count returned is 6 for 5 characters given.
    for (size_t i = 0; text[i] != '\0'; ++i)
    {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            out += '\r';
        out += text[i];
    }
    return LoadSave_fwrite(file, out.data(), out.size());
}

// The pointer holds until the next write that grows the file or until LoadSave_fclose; a 0 follows
// the last byte.
const uint8_t* LoadSave_fdata(const LoadSaveFile* file)
{
    return file->bytes.data();
}

size_t LoadSave_fsize(const LoadSaveFile* file)
{
    return file->Size();
}

bool LoadSave_fistext(const LoadSaveFile* file)
{
    return file->text;
}
