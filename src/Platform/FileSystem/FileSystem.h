// The file-system edge: the few operations on paths that the bundle and
// save-area layer (LoadSave.h) and the directory helpers (Support_File.h)
// are built on. The Linux backend (FileSystem_LinuxM.cpp) is installed
// unless a test, bench or fuzz target installs the in-memory one
// (FileSystem_Test.h). Paths are the mapped ones, relative paths counted
// from the working directory (the executable's directory).
#pragma once

#include <cstddef>
#include <cstdint>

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
};

extern const FileSystemBackend g_LinuxFileSystem;

// Installs a backend (null: the Linux one).
void FileSystem_Install(const FileSystemBackend* backend);
const FileSystemBackend& FileSystem();
