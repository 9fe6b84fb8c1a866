// The filename_* builtins: parts of a path text. A path without a directory
// part takes the directory of the file it names in the save area or the
// bundle.
#include "Files/Code/Code_BuiltinBind.h"
#include "Files/Code/Code_Error.h"
#include "Files/Function/Function_File.h"
#include "Platform/FileSystem/LoadSave.h"
#include "Platform/FileSystem/Support_File.h"

#include <string>

namespace
{

// The position of the last '/' or '\\', or npos.
size_t LastSeparator(const std::string& path)
{
    return path.find_last_of("/\\");
}

// The directory part with its final separator: of the path itself, else of
// the mapped path of the file it names; "" when neither has one.
std::string DirectoryWithSeparator(const std::string& path)
{
    size_t cut = LastSeparator(path);
    if (cut != std::string::npos)
        return path.substr(0, cut + 1);
    char mapped[kLoadSavePathMax] = "";
    if (LoadSave_SaveFileExists(path.c_str()))
        LoadSave_MapSavePath(mapped, sizeof mapped, 0, path.c_str());
    else if (LoadSave_BundleFileExists(path.c_str()))
        LoadSave_MapBundlePath(mapped, sizeof mapped, 0, path.c_str());
    const std::string found = mapped;
    cut = LastSeparator(found);
    return cut != std::string::npos ? found.substr(0, cut + 1) : std::string();
}

// The path text; undefined and unset values are the null text. (Read
// before anything is looked up: a struct's toString runs.)
const char* PathArg(const BuiltinLazyArg<const char*>& value, const char* builtin)
{
    const uint32_t kind = RValue_Kind(&value.Value());
    if (kind == KIND_UNDEFINED || kind == KIND_UNSET)
    {
        RuntimeError("null string passed to %s", builtin);
        return nullptr;
    }
    return value.Get();
}

std::string FilenameName(const char* path)
{
    return File_GetName(path);
}

std::string FilenamePath(BuiltinLazyArg<const char*> value)
{
    const char* path = PathArg(value, "filename_path");
    if (path == nullptr || path[0] == '\0')
        return {};
    std::string dir = DirectoryWithSeparator(path);
    if (!dir.empty() && dir.back() != '/' && dir.back() != '\\')
        dir += '/';
    return dir;
}

std::string FilenameDir(BuiltinLazyArg<const char*> value)
{
    const char* path = PathArg(value, "filename_dir");
    if (path == nullptr || path[0] == '\0')
        return {};
    std::string dir = DirectoryWithSeparator(path);
    if (!dir.empty())
        dir.pop_back();
    return dir;
}

std::string FilenameDrive(const char* path)
{
    return File_GetDrive(path);
}

std::string FilenameExt(const char* path)
{
    return File_GetExtension(path);
}

// The text before the last '.' followed by the extension; a path without a
// '.' gets one, unless the extension is empty or brings its own.
std::string FilenameChangeExt(const char* path, const char* extension)
{
    const std::string p = path;
    const size_t dot = p.find_last_of('.');
    if (dot != std::string::npos)
        return p.substr(0, dot) + extension;
    if (extension[0] == '\0' || extension[0] == '.')
        return p + extension;
    return p + "." + extension;
}

} // namespace

void File_RegisterNameFunctions()
{
    RegisterBuiltin("filename_name", Builtin_Bind<FilenameName>, 1);
    RegisterBuiltin("filename_path", Builtin_Bind<FilenamePath>, 1);
    RegisterBuiltin("filename_dir", Builtin_Bind<FilenameDir>, 1);
    RegisterBuiltin("filename_drive", Builtin_Bind<FilenameDrive>, 1);
    RegisterBuiltin("filename_ext", Builtin_Bind<FilenameExt>, 1);
    RegisterBuiltin("filename_change_ext", Builtin_Bind<FilenameChangeExt>, 2);
}
