// The ds_map and ds_list services of the runner interface that native
// extensions call, from any thread: each takes "DsMutex" around its change.
#include "Files/Extension/Extension_Services.h"
#include "Files/Support/Support_DsList.h"
#include "Files/Support/Support_DsMap.h"

namespace
{

// key -> a copy of value, unless the key is there; a null key or an index
// that names no map does nothing.
void AddValue(int map, const char* key, const RValue* value)
{
    if (key == nullptr || value == nullptr)
        return;
    DsMutexScope lock;
    CDS_Map* m = DsMap_Get(map);
    if (m == nullptr)
        return;
    ScopedRValue k;
    SetStringValue(&k.v, key);
    m->Add(&k.v, value);
}

void Destroy(int map)
{
    DsMutexScope lock;
    DsMap_Destroy(map);
}

} // namespace

void DsMap_InstallExtensionServices()
{
    ExtensionLaterServices& s = g_ExtensionLaterServices;
    s.dsMapCreateWith = DsMap_CreateWith;
    s.dsMapAddReal = [](int map, const char* key, double value) { return DsMap_AddReal(map, key, value); };
    s.dsMapAddString = [](int map, const char* key, const char* value)
    { return DsMap_AddString(map, key, value); };
    s.dsMapAddInt64 = [](int map, const char* key, int64_t value) { return DsMap_AddInt64(map, key, value); };
    s.dsMapAddBool = [](int map, const char* key, bool value) { DsMap_AddBool(map, key, value); };
    s.dsMapAddValue = AddValue;
    s.dsMapClear = [](int map) { DsMap_Clear(map); };
    s.dsMapDestroy = Destroy;
    s.dsMapAddList = [](int map, const char* key, int list) { DsMap_AddList(map, key, list); };
    s.dsListCreate = [] { return int(DsList_Create()); };
    s.dsListAddMap = [](int list, int map) { DsList_AddMap(list, map); };
    s.dsListClear = [](int list) { DsList_Clear(list); };
    s.dsListAddInt64 = [](int list, int64_t value) { DsList_AddInt64(list, value); };
}
