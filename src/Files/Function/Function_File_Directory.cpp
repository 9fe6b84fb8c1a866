// The directory_* builtins: directories of the save area, and of the bundle
// for directory_exists.
#include "Files/Code/Code_BuiltinBind.h"
#include "Files/Function/Function_File.h"
#include "Platform/FileSystem/LoadSave.h"
#include "Platform/FileSystem/Support_File.h"

namespace
{

double DirectoryExists(const char* name)
{
    char path[kLoadSavePathMax];
    if (LoadSave_MapSavePath(path, sizeof path, 0, name) == 0 && File_DirectoryExists(path))
        return 1.0;
    return LoadSave_MapBundlePath(path, sizeof path, 0, name) == 0 && File_DirectoryExists(path) ? 1.0 : 0.0;
}

double DirectoryCreate(const char* name)
{
    char path[kLoadSavePathMax];
    return LoadSave_MapSavePath(path, sizeof path, 0, name) == 0 && File_CreateDirectory(path) ? 1.0 : 0.0;
}

// Removing directories is not offered on this platform.
void DirectoryDestroy(const char* name)
{
    char path[kLoadSavePathMax];
    if (LoadSave_MapSavePath(path, sizeof path, 0, name) == 0)
        File_DirectoryDestroy(path);
}

} // namespace

void File_RegisterDirectoryFunctions()
{
    RegisterBuiltin("directory_exists", Builtin_Bind<DirectoryExists>, 1);
    RegisterBuiltin("directory_create", Builtin_Bind<DirectoryCreate>, 1);
    RegisterBuiltin("directory_destroy", Builtin_Bind<DirectoryDestroy>, 1);
}
