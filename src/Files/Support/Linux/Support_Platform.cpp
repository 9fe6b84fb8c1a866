#include "Files/Support/Linux/Support_Platform.h"

#include "Platform/Platform_NumberText.h"
#include "Files/Support/Support_Console.h"

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

void (*g_pShowMessageBox)(const char* text) = nullptr;
const char* g_pUrlOpener = "/usr/bin/xdg-open";

namespace
{
char g_Language[3] = "en";
bool g_bReleaseMode = true;
} // namespace

bool Platform_RunDetached(const char* program, const char* argument)
{
    if (program == nullptr || argument == nullptr)
        return false;
    // Everything the children need is ready before the first fork: between
    // fork and exec only async-signal-safe calls are made, since another
    // thread may have held a lock (the allocator's) at the fork. The middle
    // process forks with _Fork, which runs no fork handlers (they may take
    // locks of their own).
    char* const argv[] = {const_cast<char*>(program), const_cast<char*>(argument), nullptr};
    char* const* const env = environ;

    // Two forks: the middle process ends at once and is reaped here, so the
    // program's process belongs to init, which reaps it whenever it ends.
    const pid_t middle = fork();
    if (middle < 0)
        return false;
    if (middle == 0)
    {
        const pid_t worker = _Fork();
        if (worker == 0)
        {
            execve(program, argv, env);
            _exit(127);
        }
        _exit(worker < 0 ? 1 : 0);
    }
    int status = 0;
    while (waitpid(middle, &status, 0) < 0 && errno == EINTR)
    {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool Platform_OpenURL(const char* url)
{
    if (url == nullptr || url[0] == '\0' || url[0] == '-')
        return false;
    return Platform_RunDetached(g_pUrlOpener, url);
}

double Platform_ParseOSVersion(const char* output)
{
    if (output == nullptr)
        return 0.0;
    // The last line that holds anything.
    const char* line = output;
    for (const char* p = output; *p != '\0'; ++p)
    {
        if (*p == '\n' && p[1] != '\0')
            line = p + 1;
    }
    while (*line != '\0' && static_cast<unsigned char>(*line) > '9')
        ++line;
    return Text_StrToD(line, nullptr);
}

double Platform_GetOSVersion()
{
    FILE* pipe = popen("lsb_release -r 2>/dev/null", "r");
    if (pipe == nullptr)
        return -1.0;
    std::string output;
    char chunk[256];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0)
        output.append(chunk, n);
    pclose(pipe);
    return Platform_ParseOSVersion(output.c_str());
}

const char* Platform_GetOSLanguage()
{
    // Asking for the user's locale switches the program to it; number
    // formatting and parsing (files, ini values) must stay in the C locale,
    // so the previous locale is put back.
    const char* current = setlocale(LC_ALL, nullptr);
    const std::string previous = current ? current : "C";
    const char* name = setlocale(LC_ALL, "");
    if (name != nullptr && name[0] != '\0' && name[1] != '\0')
    {
        g_Language[0] = name[0];
        g_Language[1] = name[1];
        g_Language[2] = '\0';
    }
    setlocale(LC_ALL, previous.c_str());
    return g_Language;
}

const char* Platform_GetOSRegion()
{
    return "us";
}

std::string Platform_ReadMachineId(const char* path, const char* fallbackPath)
{
    for (const char* p : {path, fallbackPath})
    {
        if (p == nullptr)
            continue;
        FILE* f = fopen(p, "rb");
        if (f == nullptr)
            continue;
        char buffer[256];
        const size_t n = fread(buffer, 1, sizeof buffer, f);
        fclose(f);
        return std::string(buffer, n);
    }
    return "NOT YET SUPPORTED";
}

std::string Platform_GetMachineId()
{
    return Platform_ReadMachineId("/etc/machine-id", "/var/lib/dbus/machine-id");
}

std::optional<std::string> Platform_GetEnv(const char* name)
{
    const char* value = name ? getenv(name) : nullptr;
    if (value == nullptr)
        return std::nullopt;
    return std::string(value);
}

void IntToString(int32_t value, char* buffer, int base)
{
    static const char kDigits[] = "zyxwvutsrqponmlkjihgfedcba9876543210123456789abcdefghijklmnopqrstuvwxyz";
    if (base < 2 || base > 36)
    {
        buffer[0] = '\0';
        return;
    }
    // Remainders of a negative value are negative and read the mirrored half
    // of the table, so the most negative value needs no negation.
    char* p = buffer;
    int32_t v = value;
    do
    {
        const int32_t quotient = v / base;
        *p++ = kDigits[35 + (v - quotient * base)];
        v = quotient;
    } while (v != 0);
    if (value < 0)
        *p++ = '-';
    *p = '\0';
    std::reverse(buffer, p);
}

namespace
{

constexpr int kMaxReleaseModeListeners = 8;
ReleaseModeListener g_ReleaseModeListeners[kMaxReleaseModeListeners] = {};

} // namespace

void SetReleaseMode(bool flag)
{
    g_bReleaseMode = flag;
    for (ReleaseModeListener listener : g_ReleaseModeListeners)
    {
        if (listener != nullptr)
            listener(flag);
    }
}

void ReleaseMode_AddListener(ReleaseModeListener listener)
{
    for (ReleaseModeListener& slot : g_ReleaseModeListeners)
    {
        if (slot == listener)
            return;
        if (slot == nullptr)
        {
            slot = listener;
            return;
        }
    }
}

bool GetReleaseMode()
{
    return g_bReleaseMode;
}

void ShowMessage(const char* text)
{
    if (g_pShowMessageBox != nullptr)
        g_pShowMessageBox(text ? text : "");
    else
        g_pMainLog->Output("ShowMessage: %s\n", text ? text : "");
}
