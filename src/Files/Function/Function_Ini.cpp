// The ini_* builtins: a game keeps at most one ini file open (IniFile,
// Support_IniFile.h), owned here from ini_open or ini_open_from_string to
// ini_close or the next open; closing writes it when it changed.
#include "Files/Code/Code_BuiltinBind.h"
#include "Files/Code/Code_Error.h"
#include "Files/Function/Function_File.h"
#include "Files/Support/Support_IniFile.h"
#include "Platform/MemoryManager.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{

// Null means no ini is open. CloseIni is the only place that deletes the object, and both open
// functions go through it before storing a new one.
IniFile* g_pIni = nullptr;

// The text of the open ini (written when it changed); the ini is deleted.
std::string CloseIni()
{
    // Closing with nothing open is harmless and gives an empty text, which lets the open functions
    // call this unconditionally.
    if (g_pIni == nullptr)
        return {};
    char* text = g_pIni->ToText();
    // Copied before the buffer is released on the next line.
    std::string result = text != nullptr ? text : "";
    MemFree(text);
    delete g_pIni;
    g_pIni = nullptr;
    return result;
}

// Returns null after raising the error, so callers must test the pointer before use. The message
// goes through "%s" so that it is never read as a format string.
IniFile* IniFor(const char* error)
{
    if (g_pIni == nullptr)
        RuntimeError("%s", error);
    return g_pIni;
}

IniFile* ReadIni()
{
    return IniFor("Trying to read from undefined INI file");
}

IniFile* WriteIni()
{
    return IniFor("Trying to write to undefined INI file");
}

IniFile* ChangeIni()
{
    return IniFor("Trying to change undefined INI file");
}

// A name that is not a string, or is empty, returns before CloseIni, so the ini already open stays
// open.
void IniOpen(const RValue& name)
{
    if (RValue_Kind(&name) != KIND_STRING || name.str == nullptr || name.str->Text()[0] == '\0')
        return;
    // The old ini is closed before the new one is read, so reopening the same file sees the
    // changes just written.
    CloseIni();
    g_pIni = new IniFile(name.str->Text(), true);
}

// Unlike IniOpen, this closes the current ini whatever the argument is; a value that is not a
// string opens an ini with empty text.
void IniOpenFromString(const RValue& text)
{
    CloseIni();
    const char* t = RValue_Kind(&text) == KIND_STRING && text.str != nullptr ? text.str->Text() : "";
    // The IniText wrapper selects the constructor that takes contents; IniOpen passes a plain
    // string as a file name.
    g_pIni = new IniFile(IniText{t});
}

std::string IniCloseBuiltin()
{
    return CloseIni();
}

// The value, or the default's text form (integral numbers without
// decimals, others with two).
std::string IniReadString(const char* section, const char* key, const char* defaultText)
{
    std::string fallback = defaultText; // the scratch text may be reused below
    IniFile* ini = ReadIni();
    // With no ini open the result is an empty text, not the default; the default is only for a
    // missing key.
    if (ini == nullptr)
        return {};
    const IniKey* k = ini->FindKey(section, key);
    return k != nullptr ? std::string(k->value) : fallback;
}

// The default is returned only when the key is missing; with no ini open the result is 0 after the
// error.
double IniReadReal(const char* section, const char* key, double defaultValue)
{
    IniFile* ini = ReadIni();
    if (ini == nullptr)
        return 0.0;
    const IniKey* k = ini->FindKey(section, key);
    return k != nullptr ? Text_StrToD(k->value, nullptr) : defaultValue;
}

void IniWriteString(const char* section, const char* key, const char* value)
{
    if (IniFile* ini = WriteIni())
        ini->WriteString(section, key, value);
}

void IniWriteReal(const char* section, const char* key, double value)
{
    IniFile* ini = WriteIni();
    if (ini == nullptr)
        return;
    // Room for any finite double: "%f" writes up to 309 digits before the point, plus a sign, the
    // point and six decimals, 317 characters in all. A value of 0.5 is stored as "0.500000".
    char text[400];
    snprintf(text, sizeof text, "%f", value);
    ini->WriteString(section, key, text);
}

// Asking with no ini open raises the read error and then gives 0.
double IniKeyExists(const char* section, const char* key)
{
    IniFile* ini = ReadIni();
    return ini != nullptr && ini->FindKey(section, key) != nullptr ? 1.0 : 0.0;
}

double IniSectionExists(const char* section)
{
    IniFile* ini = ReadIni();
    return ini != nullptr && ini->FindSection(section) != nullptr ? 1.0 : 0.0;
}

void IniKeyDelete(const char* section, const char* key)
{
    if (IniFile* ini = ChangeIni())
        ini->DeleteKey(section, key);
}

void IniSectionDelete(const char* section)
{
    if (IniFile* ini = ChangeIni())
        ini->DeleteSection(section);
}

} // namespace

// Closes the ini from outside the builtins; a changed file is still written, and the returned text
// is dropped.
void File_CloseIni()
{
    CloseIni();
}

void File_RegisterIniFunctions()
{
    RegisterBuiltin("ini_open", Builtin_Bind<IniOpen>, 1);
    RegisterBuiltin("ini_open_from_string", Builtin_Bind<IniOpenFromString>, 1);
    RegisterBuiltin("ini_close", Builtin_Bind<IniCloseBuiltin>, 0);
    RegisterBuiltin("ini_read_string", Builtin_Bind<IniReadString>, 3);
    RegisterBuiltin("ini_read_real", Builtin_Bind<IniReadReal>, 3);
    RegisterBuiltin("ini_write_string", Builtin_Bind<IniWriteString>, 3);
    RegisterBuiltin("ini_write_real", Builtin_Bind<IniWriteReal>, 3);
    RegisterBuiltin("ini_key_exists", Builtin_Bind<IniKeyExists>, 2);
    RegisterBuiltin("ini_section_exists", Builtin_Bind<IniSectionExists>, 1);
    RegisterBuiltin("ini_key_delete", Builtin_Bind<IniKeyDelete>, 2);
    RegisterBuiltin("ini_section_delete", Builtin_Bind<IniSectionDelete>, 1);
}
