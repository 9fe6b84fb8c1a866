// url_open and its forms: URLs opened with the platform's opener (a child
// process runs /usr/bin/xdg-open), saved and bundled files as file URLs.
#include "Files/Code/Code_BuiltinBind.h"
#include "Files/Code/Code_Error.h"
#include "Files/Function/Function_Platform.h"
#include "Platform/FileSystem/LoadSave.h"
#include "Files/Support/Linux/Support_Platform.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <unistd.h>

namespace
{

// A usable file URL: "file://" and the absolute path.
std::string FileUrl(const char* path)
{
    std::string absolute = path;
    if (!absolute.empty() && absolute[0] != '/')
    {
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof cwd) != nullptr)
            absolute = std::string(cwd) + "/" + absolute;
    }
    return "file://" + absolute;
}

void OpenUrl(const char* url)
{
    const char* colon = strchr(url, ':');
    if (colon == nullptr || colon - url == 1)
    {
        // A name: a saved or bundled file.
        char path[kLoadSavePathMax];
        if (LoadSave_SaveFileExists(url) && LoadSave_MapSavePath(path, sizeof path, 0, url) == 0)
            Platform_OpenURL(FileUrl(path).c_str());
        else if (LoadSave_BundleFileExists(url) && LoadSave_MapBundlePath(path, sizeof path, 0, url) == 0)
            Platform_OpenURL(FileUrl(path).c_str());
        else
            RuntimeError(
                "Protocol missing from URL. Should start with http, https, mailto etc or reference a "
                "saved or included file.");
        return;
    }
    if (strncasecmp(url, "file:/", 6) == 0)
    {
        RuntimeError("file URI protocol not support.");
        return;
    }
    Platform_OpenURL(url);
}

void UrlOpen(BuiltinCall& call)
{
    RValue_SetReal(&call.result, 0.0);
    if (call.argc != 1)
    {
        RuntimeError("Illegal argument count");
        return;
    }
    if (RValue_Kind(&call.args[0]) != KIND_STRING)
    {
        RuntimeError("Illegal argument type");
        return;
    }
    OpenUrl(GetArgString(call.args, 0));
}

// The window target and its options are not used: the first argument is
// opened as url_open opens it.
void UrlOpenFirst(BuiltinCall& call)
{
    BuiltinCall first{call.result, call.self, call.other, call.argc > 0 ? 1 : 0, call.args};
    UrlOpen(first);
}

const char* UrlGetDomain()
{
    return "localhost";
}

} // namespace

void InitUrlFunctions()
{
    RegisterBuiltin("Vesk_OpenURL", Builtin_Bind<UrlOpen>, 1);
    RegisterBuiltin("url_open", Builtin_Bind<UrlOpen>, 1);
    RegisterBuiltin("Vesk_OpenURL_ext", Builtin_Bind<UrlOpenFirst>, 2);
    RegisterBuiltin("url_open_ext", Builtin_Bind<UrlOpenFirst>, 2);
    RegisterBuiltin("Vesk_OpenURL_full", Builtin_Bind<UrlOpenFirst>, 3);
    RegisterBuiltin("url_open_full", Builtin_Bind<UrlOpenFirst>, 3);
    RegisterBuiltin("url_get_domain", Builtin_Bind<UrlGetDomain>, 0);
}
