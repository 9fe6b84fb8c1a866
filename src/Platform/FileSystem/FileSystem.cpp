#include "Platform/FileSystem/FileSystem.h"

namespace
{
const FileSystemBackend* g_Backend = &g_LinuxFileSystem;
}

void FileSystem_Install(const FileSystemBackend* backend)
{
    g_Backend = backend != nullptr ? backend : &g_LinuxFileSystem;
}

const FileSystemBackend& FileSystem()
{
    return *g_Backend;
}
