// load_csv: a comma-separated text file into a new ds_grid of strings
// (CSV_LoadGrid, Support_CSV.h).
#include "Files/Code/Code_BuiltinBind.h"
#include "Files/Code/Code_Error.h"
#include "Files/Function/Function_File.h"
#include "Files/Support/Support_CSV.h"

namespace
{

double LoadCsv(const RValue& name)
{
    if (RValue_Kind(&name) != KIND_STRING)
    {
        RuntimeError("load_csv - parameter should be a filename");
        return -1.0;
    }
    return double(CSV_LoadGrid(name.str != nullptr ? name.str->Text() : ""));
}

} // namespace

void File_RegisterCsvFunctions()
{
    RegisterBuiltin("load_csv", Builtin_Bind<LoadCsv>, 1);
}
