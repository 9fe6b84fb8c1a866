// The ds_map services of the runner interface that native extensions call,
// from any thread: each takes "DsMutex" around its change.
#include "Files/Extension/Extension_Services.h"
#include "Files/Support/Support_DsMap.h"

namespace
{

// key -> a copy of value, unless the key is there; under DsMutex.
bool AddValue(int map, const char* key, const RValue* value)
{
    if (key == nullptr || value == nullptr)
        return false;
    DsMutexScope lock;
    CDS_Map* m = DsMap_Get(map);
    if (m == nullptr)
        return false;
    ScopedRValue k;
    SetStringValue(&k.v, key);
    return m->Add(&k.v, value);
}

bool AddInt64(int map, const char* key, int64_t value)
{
    RValue v;
    v.i64 = value;
    v.flags = 0;
    v.kind = KIND_INT64;
    return AddValue(map, key, &v);
}

void AddBool(int map, const char* key, bool value)
{
    RValue v;
    v.real = value ? 1.0 : 0.0;
    v.flags = 0;
    v.kind = KIND_BOOL;
    AddValue(map, key, &v);
}

void Clear(int map)
{
    DsMutexScope lock;
    if (CDS_Map* m = DsMap_Get(map))
        m->Clear();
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
    s.dsMapAddString = [](int map, const char* key, const char* value) { return DsMap_AddString(map, key, value); };
    s.dsMapAddInt64 = AddInt64;
    s.dsMapAddBool = AddBool;
    s.dsMapAddValue = [](int map, const char* key, const RValue* value) { AddValue(map, key, value); };
    s.dsMapClear = Clear;
    s.dsMapDestroy = Destroy;
    // PENDING(ds): ds_list services (DsList_Create, DsMap_AddList,
    // DsList_AddMap, DsList_Clear, DsList_AddInt64) come with the ds_list
    // container; until then they report that they are not available.
}
