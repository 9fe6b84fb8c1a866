// load_csv: a comma-separated text file into a new ds_grid of strings
// (DsGrid_LoadCSV, Support_DsGrid.h).
#include "Files/Code/Code_BuiltinBind.h"
#include "Files/Code/Code_Error.h"
#include "Files/Function/Function_File.h"
#include "Files/Support/Support_DsGrid.h"

namespace
{

double LoadCsv(const RValue& name)
{
    if (RValue_Kind(&name) != KIND_STRING)
    {
        RuntimeError("load_csv - parameter should be a filename");
        return -1.0;
    }
    return double(DsGrid_LoadCSV(name.str != nullptr ? name.str->Text() : ""));
}

} // namespace

void File_RegisterCsvFunctions()
{
    RegisterBuiltin("load_csv", Builtin_Bind<LoadCsv>, 1);
}
