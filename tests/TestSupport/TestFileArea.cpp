/*
 * Gives a test its own working directory and HOME under one temporary root, and sets the global
 * header game name. The constructor saves the old values before replacing them, and the destructor
 * puts them back and then deletes the root. All of this state is process-wide, so areas may nest
 * but must not overlap on different threads.
 */
#include "TestSupport/TestFileArea.h"

#include "Platform/FileSystem/LoadSave.h"
#include "Files/Runner/Runner_GameFlags.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

TestFileArea::TestFileArea(const char* gameName) : m_gameName(gameName ? gameName : "")
{
    char pattern[] = "/tmp/talvexion_area_XXXXXX";
    m_root = mkdtemp(pattern);
    m_run = m_root + "/run";
    m_home = m_root + "/home";
    fs::create_directories(m_run + "/assets");
    fs::create_directories(m_home);

    m_oldCwd = fs::current_path();
    fs::current_path(m_run);
    if (const char* home = getenv("HOME"))
    {
        m_hadHome = true;
        m_oldHome = home;
    }
    setenv("HOME", m_home.c_str(), 1);
    m_oldGameName = g_pHeaderGameName;
    // The global points into m_gameName's own buffer, so it holds only while this object lives.
    g_pHeaderGameName = gameName ? m_gameName.c_str() : nullptr;
    LoadSave_ResetSavePrePend();
}

TestFileArea::~TestFileArea()
{
    LoadSave_ResetSavePrePend();
    g_pHeaderGameName = m_oldGameName;
    if (m_hadHome)
        setenv("HOME", m_oldHome.c_str(), 1);
    else
        unsetenv("HOME");
    // Step out of the temporary tree before it is deleted.
    fs::current_path(m_oldCwd);
    std::error_code ignored;
    fs::remove_all(m_root, ignored);
}

std::string TestFileArea::SaveArea() const
{
    return m_home + "/.config/" + m_gameName + "//";
}

void TestFileArea::WriteBundleFile(const std::string& name, const std::string& bytes) const
{
    WriteFile(m_run + "/assets/" + name, bytes);
}

void TestFileArea::WriteFile(const std::string& path, const std::string& bytes)
{
    const fs::path parent = fs::path(path).parent_path();
    // A bare file name has an empty parent path, and then there is no directory to make.
    if (!parent.empty())
        fs::create_directories(parent);
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << bytes;
}

std::string TestFileArea::ReadFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    if (!f)
        return "<missing>";
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

bool TestFileArea::Exists(const std::string& path)
{
    std::error_code ignored;
    return fs::exists(path, ignored);
}
