// zip_unzip: extracting an archive into the save area (Support_Zip.h).
#include "Files/Code/Code_BuiltinBind.h"
#include "Files/Function/Function_File.h"
#include "Files/Support/Support_Zip.h"

namespace
{

double ZipUnzip(const char* archive, const char* destination)
{
    return double(Zip_Unzip(archive, destination));
}

} // namespace

void File_RegisterZipFunctions()
{
    RegisterBuiltin("zip_unzip", Builtin_Bind<ZipUnzip>, 2);
}
