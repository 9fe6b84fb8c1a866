// The file-system edge: the few operations on paths that the bundle and
// save-area layer (LoadSave.h) and the directory helpers (Support_File.h)
// are built on. The Linux backend (FileSystem_LinuxM.cpp) is installed
// unless a test, bench or fuzz target installs the in-memory one
// (FileSystem_Test.h). Paths are the mapped ones, relative paths counted
// from the working directory (the executable's directory).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct FileSystemBackend
{
    // The executable's path (the empty string when unknown); what HOME
    // names (null when unset).
    const char* (*exePath)();
    const char* (*homeDirectory)();
    // A regular file, anything at all, a directory.
    bool (*isRegularFile)(const char* path);
    bool (*exists)(const char* path);
    bool (*isDirectory)(const char* path);
    // Makes one directory whose parent exists; true when it exists afterwards.
    bool (*makeDirectory)(const char* path);
    // A regular file read whole into a MemAlloc block with a 0 after the
    // data; null when it cannot be read (size untouched).
    uint8_t* (*readFile)(const char* path, int64_t* size);
    // Replaces the file with the bytes in one step: a reader or a failed
    // write never sees a half-written file.
    bool (*writeFileReplacing)(const char* path, const void* data, size_t length);
    bool (*removeFile)(const char* path);
    // Moves a file (an existing one at to is replaced).
    bool (*renameFile)(const char* from, const char* to);
    // Writing a file in pieces, which replaces the old one in one step only
    // when the writing is kept. beginWrite makes a temporary file beside
    // path (or, when temporaryDirectory is given, in that directory, on the
    // same file system, named "<process id>.<n>.part") and gives a handle,
    // -1 when it cannot be made; writePiece appends; endWrite with keep
    // moves the temporary over path (false when that or a write failed),
    // without keep it removes it. Every handle begun is ended once.
    int (*beginWrite)(const char* path, const char* temporaryDirectory);
    bool (*writePiece)(int handle, const void* data, size_t length);
    bool (*endWrite)(int handle, bool keep);
    // A regular file opened for reading, as a descriptor the caller closes
    // (a library that reads the file itself gets it); -1 when it cannot be.
    int (*openForReading)(const char* path);
};

// The bundle and the save area. A path below one of these roots is reached
// one component at a time from the root, never through a symbolic link
// that leads out of it: such a path reads as missing (and cannot be
// written, moved or removed), with one line on the log. A link that stays
// inside is followed. The root itself may be reached through links.
enum class FileArea
{
    Bundle,
    SaveArea,
};
// Sets the root of an area (null or empty: none).
void FileSystem_SetAreaRoot(FileArea area, const char* root);
// The root and the rest of path after it when path lies below an area
// (false otherwise); the rest has no leading '/'.
bool FileSystem_AreaOf(const char* path, std::string* root, std::string* rest);

extern const FileSystemBackend g_LinuxFileSystem;

// Installs a backend (null: the Linux one).
void FileSystem_Install(const FileSystemBackend* backend);
const FileSystemBackend& FileSystem();
