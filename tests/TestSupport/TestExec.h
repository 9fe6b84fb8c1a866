// A program that a test starts in a child process, made ready before the
// fork: its argument list and its environment. Between fork and exec the
// child may only make async-signal-safe calls (dup2, close, chdir, execve
// ...): another thread may have held an allocator lock at the fork, and a
// child that allocates could wait for it for ever. So everything the exec
// needs is built here, in the parent, and Exec allocates nothing.
#pragma once

#include <string>
#include <vector>

// The Debian Python, which has the websockets package.
constexpr const char* kTestPython = "/usr/bin/python3";

// Puts the program file (the runner) at to, for a test that runs it from a
// directory of its own: a hard link where both are on one file system, else
// a copy. The runner with its debug information is some 80 MB, and copying
// it for each of the hundreds of games the tests run took a good part of the
// whole test binary's time. The test must not change the file itself.
void TestExec_PlaceProgram(const std::string& from, const std::string& to);

class TestExec
{
public:
    // argv[0] is the program; without a '/' it is looked up in PATH now.
    // environment: "NAME=value" entries that replace the current process's
    // entry of that name or are added to it (a later one wins).
    explicit TestExec(std::vector<std::string> argv, const std::vector<std::string>& environment = {});
    TestExec(const TestExec&) = delete;
    TestExec& operator=(const TestExec&) = delete;

    // In the child: runs the program; _exit(127) when it cannot.
    [[noreturn]] void Exec() const noexcept;
    // The lists as execve and posix_spawn take them.
    const char* Path() const { return m_args[0]; }
    char* const* Argv() const { return m_args.data(); }
    char* const* Envp() const { return m_env.data(); }

    // The words of a command line separated by blanks (no quoting).
    static std::vector<std::string> Words(const std::string& text);

private:
    std::vector<std::string> m_argv;
    std::vector<std::string> m_environment;
    std::vector<char*> m_args;
    std::vector<char*> m_env;
};
