/*
 * Redirects library opening to a chosen path, counts successful opens and close calls, and fakes
 * failures. The scope object fills file-wide state and installs the backend, whose functions then
 * read that state, so two scopes must not overlap. Faked failures leave their text pending for the
 * next error call.
 */
#include "Files/Steam/SteamLibrary/SteamLibrary_Test.h"

#include <dlfcn.h>
#include <set>

namespace
{

std::string g_Path;
int g_Opens = 0;
int g_Closes = 0;
const char* g_PendingError = nullptr;
std::set<std::string> g_Hidden;
std::string g_HiddenError;

void* Open(const char* name)
{
    if (g_Path.empty())
    {
        g_PendingError = "libsteam_api.so: cannot open shared object file: No such file or directory";
        return nullptr;
    }
    void* handle = dlopen(g_Path.c_str(), RTLD_LAZY);
    if (handle != nullptr)
        ++g_Opens;
    return handle;
}

void* Symbol(void* handle, const char* name)
{
    if (g_Hidden.count(name) != 0)
    {
        g_HiddenError = std::string("undefined symbol: ") + name;
        // g_HiddenError owns the text; a pointer into a temporary string would dangle before
        // Error() reads it.
        g_PendingError = g_HiddenError.c_str();
        return nullptr;
    }
    return dlsym(handle, name);
}

void Close(void* handle)
{
    ++g_Closes;
    dlclose(handle);
}

const char* Error()
{
    // A faked text goes out once, ahead of the loader's own; the next call falls through to
    // dlerror.
    if (g_PendingError != nullptr)
    {
        const char* text = g_PendingError;
        g_PendingError = nullptr;
        return text;
    }
    return dlerror();
}

const SteamLibraryBackend g_TestSteamLibrary = {Open, Symbol, Close, Error};

} // namespace

TestSteamLibraryScope::TestSteamLibraryScope(const std::string& standInPath)
{
    g_Path = standInPath;
    g_Opens = g_Closes = 0;
    g_PendingError = nullptr;
    SteamLibrary_Install(&g_TestSteamLibrary);
}

TestSteamLibraryScope::~TestSteamLibraryScope()
{
    SteamLibrary_Install(nullptr);
    g_Path.clear();
    g_Hidden.clear();
}

void TestSteamLibraryScope::HideEntryPoint(const std::string& name)
{
    g_Hidden.insert(name);
}

int TestSteamLibraryScope::Opens() const
{
    return g_Opens;
}

int TestSteamLibraryScope::Closes() const
{
    return g_Closes;
}
