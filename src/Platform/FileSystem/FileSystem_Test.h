// The file-system edge's test backend: an in-memory tree, so that the
// bundle, the save area and everything built on them can be tested without
// touching the disk. HOME is "/home/tester" and the executable
// "/game/talvexion"; relative paths (the bundle's "assets/...") are kept as
// they are. Installed for the scope of a TestFileSystemScope, which starts
// it empty.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

extern const struct FileSystemBackend g_TestFileSystem;

// Puts a file in (its directories are made too) and reads one back; false
// when there is no such file.
void TestFileSystem_Put(const std::string& path, const std::string& bytes);
bool TestFileSystem_Get(const std::string& path, std::string* bytes);
// Every file path held, sorted.
std::vector<std::string> TestFileSystem_Files();
// Makes the next writes fail (a full disk).
void TestFileSystem_FailWrites(bool fail);

class TestFileSystemScope
{
public:
    TestFileSystemScope();
    ~TestFileSystemScope();
    TestFileSystemScope(const TestFileSystemScope&) = delete;
    TestFileSystemScope& operator=(const TestFileSystemScope&) = delete;

private:
    const FileSystemBackend* m_previous;
};
