// The file_* builtins: thin bindings over the file slots
// (Support_FileSlots.h) and the file layer (LoadSave.h), and the family's
// registration in its order.
#include "Files/Function/Function_File.h"

#include "Files/Code/Code_BuiltinBind.h"
#include "Files/Code/Code_Error.h"
#include "Platform/FileSystem/LoadSave.h"
#include "Platform/FileSystem/Support_File.h"
#include "Files/Support/Support_Console.h"
#include "Files/Support/Support_FileSlots.h"
#include "Platform/MemoryManager.h"

#include <string>

namespace
{

// ---- Binary files ------------------------------------------------------------

double FileBinOpen(const char* name, int32_t mode)
{
    // The slot number goes back to the script as a real, and the script passes it to the other
    // file_bin_* functions to name the open file.
    return double(FileBin_Open(name, mode));
}

void FileBinRewrite(int32_t slot)
{
    FileBin_Rewrite(slot);
}

void FileBinClose(int32_t slot)
{
    FileBin_Close(slot);
}

void FileBinSeek(int32_t slot, int64_t position)
{
    // The position is 64-bit, so offsets past the 32-bit range reach the slot layer whole.
    FileBin_Seek(slot, position);
}

double FileBinSize(int32_t slot)
{
    // A double holds whole numbers exactly up to 2 to the power 53, so large sizes survive the
    // conversion.
    return double(FileBin_Size(slot));
}

double FileBinPosition(int32_t slot)
{
    return double(FileBin_Position(slot));
}

double FileBinReadByte(int32_t slot)
{
    return double(FileBin_ReadByte(slot));
}

void FileBinWriteByte(int32_t slot, int32_t value)
{
    // The value is passed on as a full 32-bit integer; this binding does not limit it to 0..255.
    FileBin_WriteByte(slot, value);
}

// ---- Text files --------------------------------------------------------------

double FileTextOpenFromString(const RValue& text)
{
    // The argument arrives raw, so a number is refused here with a log line and -1 rather than
    // turned into text.
    if (RValue_Kind(&text) != KIND_STRING)
    {
        g_pMainLog->Output("ERROR!!! :: wrong type for filename\n");
        return -1.0;
    }
    // A string value with no storage behind it is opened as empty text.
    return double(FileText_OpenFromString(text.str != nullptr ? text.str->Text() : ""));
}

double FileTextOpenRead(const char* name)
{
    // The three open functions differ only in mode, and each returns the slot number that later
    // file_text_* calls take.
    return double(FileText_OpenRead(name));
}

double FileTextOpenWrite(const char* name)
{
    return double(FileText_OpenWrite(name));
}

double FileTextOpenAppend(const char* name)
{
    return double(FileText_OpenAppend(name));
}

void FileTextClose(int32_t slot)
{
    FileText_Close(slot);
}

std::string FileTextReadString(int32_t slot)
{
    // Returned by value, so the text does not depend on the slot staying open.
    return FileText_ReadString(slot);
}

double FileTextReadReal(int32_t slot)
{
    return FileText_ReadReal(slot);
}

std::string FileTextReadLn(int32_t slot)
{
    return FileText_ReadLn(slot);
}

double FileTextEof(int32_t slot)
{
    // Turned into 1 or 0 because scripts receive the answer as a real.
    return FileText_Eof(slot) ? 1.0 : 0.0;
}

double FileTextEoln(int32_t slot)
{
    return FileText_Eoln(slot) ? 1.0 : 0.0;
}

void FileTextWriteString(int32_t slot, const char* text)
{
    FileText_WriteString(slot, text);
}

void FileTextWriteReal(int32_t slot, double value)
{
    FileText_WriteReal(slot, value);
}

void FileTextWriteLn(int32_t slot)
{
    // Ending a line is a step of its own in the script interface, separate from writing a string
    // or a real.
    FileText_WriteLn(slot);
}

// ---- File system -------------------------------------------------------------

double FileExists(const char* name)
{
    // The or binds tighter than the conditional, so a file in either place gives 1; the save area
    // is only asked when the bundle has no such file.
    return LoadSave_BundleFileExists(name) || LoadSave_SaveFileExists(name) ? 1.0 : 0.0;
}

// Only files of the save area: the bundle is read-only.
double FileDelete(const char* name)
{
    if (!LoadSave_SaveFileExists(name))
        return 0.0;
    // 0 therefore means either that the file was not there or that deleting it failed.
    return LoadSave_DeleteFile(name) ? 1.0 : 0.0;
}

// Both names stay inside the save area; without the old file in the save
// area nothing happens and the result is left as it was.
void FileRename(BuiltinCall& c, const char* oldName, const char* newName)
{
    if (!LoadSave_SaveFileExists(oldName))
        return;
    // The result is released only once the rename is going ahead, since the early return must
    // leave it untouched.
    RValue_Free(&c.result);
    RValue_SetReal(&c.result, LoadSave_RenameFile(oldName, newName) ? 1.0 : 0.0);
}

// Reads the whole source into memory and writes it out under the new name, returning 0 on success
// and -1 on failure.
double FileCopy(const char* source, const char* destination)
{
    char path[kLoadSavePathMax];
    // The save area comes first, so a saved file hides a bundled one of the same name.
    if (LoadSave_SaveFileExists(source))
        LoadSave_MapSavePath(path, sizeof path, 0, source);
    else
        LoadSave_MapBundlePath(path, sizeof path, 0, source);
    int64_t size = 0;
    // Size is filled in by whichever reader succeeds and is needed for the write below.
    uint8_t* bytes = LoadSave_ReadFile(path, &size);
    // Second attempt, by name through the bundle reader, when the mapped path gave nothing.
    if (bytes == nullptr)
        bytes = LoadSave_ReadBundleFile(source, &size);
    if (bytes == nullptr)
    {
        g_pMainLog->Output("Unable to open source file %s\n", source);
        return -1.0;
    }
    // The destination is written whole beside itself and then replaces the
    // old file, so a failed copy leaves the old one.
    const bool written = LoadSave_WriteFile(destination, bytes, size_t(size));
    // Released before the outcome is tested, so the failure path does not leak the buffer.
    MemFree(bytes);
    if (!written)
    {
        g_pMainLog->Output("Unable to open destination file %s\n", destination);
        return -1.0;
    }
    return 0.0;
}

double FileAttributes(const char* name, int32_t)
{
    char path[kLoadSavePathMax];
    // Only the save area path is looked at, so this does not search the bundle. The second
    // argument is accepted but has no effect.
    LoadSave_MapSavePath(path, sizeof path, 0, name);
    return double(File_GetAttributes(path));
}

std::string FileFindFirst(const char* mask, int32_t)
{
    // Starts a search from the mask alone; the attribute argument is not used.
    return FileFind_First(mask);
}

std::string FileFindNext()
{
    // No handle is passed, so this continues the search that FileFindFirst began, and
    // FileFindClose ends that same one. Scripts cannot name one search among several.
    return FileFind_Next();
}

void FileFindClose()
{
    FileFind_Close();
}

} // namespace

// Registers the whole family in one fixed order, calling the helpers of other groups at their
// place in the sequence; moving a line changes the table order.
void InitFileFunctions(void (*registerHttp)())
{
    // Slots are reset before the first name is registered, so scripts start with none in use.
    FileSlots_Clear();

    RegisterBuiltin("file_bin_open", Builtin_Bind<FileBinOpen>, 2);
    RegisterBuiltin("file_bin_rewrite", Builtin_Bind<FileBinRewrite>, 1);
    RegisterBuiltin("file_bin_close", Builtin_Bind<FileBinClose>, 1);
    RegisterBuiltin("file_bin_seek", Builtin_Bind<FileBinSeek>, 2);
    RegisterBuiltin("file_bin_size", Builtin_Bind<FileBinSize>, 1);
    RegisterBuiltin("file_bin_position", Builtin_Bind<FileBinPosition>, 1);
    RegisterBuiltin("file_bin_read_byte", Builtin_Bind<FileBinReadByte>, 1);
    RegisterBuiltin("file_bin_write_byte", Builtin_Bind<FileBinWriteByte>, 2);

    RegisterBuiltin("file_text_open_from_string", Builtin_Bind<FileTextOpenFromString>, 1);
    RegisterBuiltin("file_text_open_read", Builtin_Bind<FileTextOpenRead>, 1);
    RegisterBuiltin("file_text_open_write", Builtin_Bind<FileTextOpenWrite>, 1);
    RegisterBuiltin("file_text_open_append", Builtin_Bind<FileTextOpenAppend>, 1);
    RegisterBuiltin("file_text_close", Builtin_Bind<FileTextClose>, 1);
    RegisterBuiltin("file_text_read_string", Builtin_Bind<FileTextReadString>, 1);
    RegisterBuiltin("file_text_read_real", Builtin_Bind<FileTextReadReal>, 1);
    RegisterBuiltin("file_text_readln", Builtin_Bind<FileTextReadLn>, 1);
    RegisterBuiltin("file_text_eof", Builtin_Bind<FileTextEof>, 1);
    RegisterBuiltin("file_text_eoln", Builtin_Bind<FileTextEoln>, 1);
    RegisterBuiltin("file_text_write_string", Builtin_Bind<FileTextWriteString>, 2);
    RegisterBuiltin("file_text_write_real", Builtin_Bind<FileTextWriteReal>, 2);
    RegisterBuiltin("file_text_writeln", Builtin_Bind<FileTextWriteLn>, 1);

    RegisterBuiltin("file_exists", Builtin_Bind<FileExists>, 1);
    RegisterBuiltin("file_delete", Builtin_Bind<FileDelete>, 1);
    RegisterBuiltin("file_rename", Builtin_Bind<FileRename>, 2);
    RegisterBuiltin("file_copy", Builtin_Bind<FileCopy>, 2);
    // Directory functions sit between file_copy and file_attributes, which is why this call is not
    // grouped with the other helpers.
    File_RegisterDirectoryFunctions();
    // The count stays 2 although the second argument is ignored, as scripts pass both;
    // file_find_first does likewise.
    RegisterBuiltin("file_attributes", Builtin_Bind<FileAttributes>, 2);
    RegisterBuiltin("file_find_first", Builtin_Bind<FileFindFirst>, 2);
    RegisterBuiltin("file_find_next", Builtin_Bind<FileFindNext>, 0);
    RegisterBuiltin("file_find_close", Builtin_Bind<FileFindClose>, 0);
    File_RegisterNameFunctions();
    File_RegisterParameterFunctions();
    // The caller supplies the HTTP registration, and null leaves those names out; its place before
    // the ini functions is part of the order.
    if (registerHttp != nullptr)
        registerHttp();
    File_RegisterIniFunctions();
    File_RegisterJsonFunctions();
    File_RegisterCsvFunctions();
    File_RegisterZipFunctions();
}

void FileFunctions_Shutdown()
{
    // Counterpart of the clearing at start: open slots are closed here, and the ini file, which
    // has its own close function, is closed after them.
    FileSlots_CloseAll();
    File_CloseIni();
}
