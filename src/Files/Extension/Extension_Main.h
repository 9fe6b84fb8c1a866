// Native extensions of the game data file: the package table read from the
// "EXTN" chunk, the extension id space (function index 500000 + id), lookups
// by name and by id, calls by id, the initialisation and finalisation
// functions of every extension file, and the preparation that binds every
// function to its library symbol and hands each library the runner
// interface.
#pragma once

#include "Files/Extension/Extension_Class.h"
#include "Files/Extension/Extension_Function.h"

#include <cstddef>
#include <cstdint>

struct ZrRunnerInterface;
class ZrObjectBase;

// Extension ids are kept below this; a larger id in the chunk is a load
// error (the id tables are sized by the largest id).
constexpr int32_t kExtensionMaxId = 65535;

// Reads the chunk (absolute offsets into the loaded game data file). Every
// count, offset and id is checked against the file; false after raising
// "Error on load\nEXTN: ..." when one does not fit.
bool Extension_Load(const uint8_t* payload, uint32_t length);
// The package table, in chunk order; a slot may be null.
int32_t Extension_PackageCount();
CExtensionPackage* Extension_GetPackage(int32_t index);
// Appends a package made elsewhere (the table owns it from then on).
void Extension_AddPackage(CExtensionPackage* package);
// Frees the packages, the id tables and the runner's extension state.
void Extension_FreeAll();

// The name of the first function with that id and a name; null when none.
const char* Extension_GetName(int32_t id);

// Binds every function of every package (but "VeskGames") to its library
// symbol, fills the id tables and calls each library's
// ZrExtensionInitialise once per file with the runner interface. Always true.
bool Extension_Prepare();
// The largest id of the game (after Extension_Prepare), the native index and
// the call route (-1 none, 0 through DLL_Call) of an id; -1 outside 0..max.
int32_t Extension_MaxId();
int32_t Extension_NativeIndex(int32_t id);
int32_t Extension_CallRoute(int32_t id);

// Extension_Call with a function index (500000 + id).
bool DLL_CallExtension(CInstance* self, CInstance* other, int32_t functionIndex, int32_t argc, RValue* args,
                       RValue* result);

// The instances the initialisation and finalisation functions run as: a new
// instance of id 0 at (0, 0) in no room, of the runner's internal object
// (initialisation) or of object 0 (finalisation). Installed by the world;
// without it the functions run with no instance.
struct ExtensionInstanceHooks
{
    ZrObjectBase* (*make)(bool forFinalisation) = nullptr;
    // Destroys a finalisation instance after its file.
    void (*release)(ZrObjectBase* instance) = nullptr;
};
extern ExtensionInstanceHooks g_ExtensionInstanceHooks;

// Runs the initialisation (finalisation) function of every file that names
// one: a script "txs_Script_<name>" first, else the package's function of
// that name. False after raising the runtime error at the first that fails
// or is missing ("Could not locate initialization function %s").
bool Extension_CallInit();
bool Extension_CallFinal();

// Fills the table handed to ZrExtensionInitialise.
void Extension_BuildRunnerInterface(ZrRunnerInterface* table);
// Slot 65: base64 of the data into out when outSize / 4 - 1 >= ceil(length / 3).
bool Extension_Base64EncodeChecked(const void* data, size_t length, char* out, size_t outSize);

// options.ini: in every section that names a PreGraphicsInitFile, the native
// function "PreGraphicsInitialisation" of that library with the section's
// PreGraphicsInitArg (before graphics start).
class IniFile;
void Extension_PreGraphicsInit(const IniFile& ini);
