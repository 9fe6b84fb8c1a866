#include "TestSupport/TestExec.h"

#include <filesystem>
#include <sstream>
#include <unistd.h>

namespace
{

// The program's path: as given when it holds a '/', else the first
// executable of that name in PATH (as execvp would find it), else as given.
std::string Resolve(const std::string& program)
{
    const char* path = getenv("PATH");
    if (program.find('/') != std::string::npos || path == nullptr)
        return program;
    std::istringstream dirs(path);
    for (std::string dir; std::getline(dirs, dir, ':');)
    {
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return program;
}

// The part of an environment entry up to and with its '='.
std::string NameOf(const std::string& entry)
{
    return entry.substr(0, entry.find('=') + 1);
}

} // namespace

TestExec::TestExec(std::vector<std::string> argv, const std::vector<std::string>& environment)
    : m_argv(std::move(argv))
{
    if (!m_argv.empty())
        m_argv[0] = Resolve(m_argv[0]);
    for (char** e = environ; *e != nullptr; ++e)
        m_environment.emplace_back(*e);
    for (const std::string& extra : environment)
    {
        const std::string name = NameOf(extra);
        bool replaced = false;
        for (std::string& entry : m_environment)
        {
            if (!replaced && NameOf(entry) == name)
            {
                entry = extra;
                replaced = true;
            }
        }
        if (!replaced)
            m_environment.push_back(extra);
    }
    // The pointer lists last: the strings no longer move.
    for (std::string& a : m_argv)
        m_args.push_back(a.data());
    m_args.push_back(nullptr);
    for (std::string& e : m_environment)
        m_env.push_back(e.data());
    m_env.push_back(nullptr);
}

void TestExec::Exec() const noexcept
{
    if (m_args.size() > 1)
        execve(m_args[0], m_args.data(), m_env.data());
    _exit(127);
}

std::vector<std::string> TestExec::Words(const std::string& text)
{
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

void TestExec_PlaceProgram(const std::string& from, const std::string& to)
{
    std::error_code error;
    std::filesystem::create_hard_link(from, to, error);
    if (error)
        std::filesystem::copy_file(from, to);
}
