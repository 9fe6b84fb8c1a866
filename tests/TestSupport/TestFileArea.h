// A private file area for one test: a temporary directory that holds the
// working directory (with its "assets/" bundle) and HOME (with the save
// area), and a header game name. Everything is put back and removed when
// the area goes out of scope.
#pragma once

#include <string>

class TestFileArea
{
public:
    explicit TestFileArea(const char* gameName = "TestGame");
    ~TestFileArea();
    TestFileArea(const TestFileArea&) = delete;
    TestFileArea& operator=(const TestFileArea&) = delete;

    const std::string& Root() const { return m_root; }
    // The working directory; the bundle is Run() + "/assets".
    const std::string& Run() const { return m_run; }
    const std::string& Home() const { return m_home; }
    // The save area the runner works out for the game name.
    std::string SaveArea() const;

    // Writes a file (creating its directories), relative to the bundle, or
    // at an absolute path.
    void WriteBundleFile(const std::string& name, const std::string& bytes) const;
    static void WriteFile(const std::string& path, const std::string& bytes);
    // The file's bytes; "<missing>" when it cannot be read.
    static std::string ReadFile(const std::string& path);
    static bool Exists(const std::string& path);

private:
    std::string m_root, m_run, m_home, m_oldCwd, m_oldHome, m_gameName;
    bool m_hadHome = false;
    const char* m_oldGameName = nullptr;
};
