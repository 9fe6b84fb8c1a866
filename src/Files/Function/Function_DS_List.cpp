// The ds_list_* builtins. Lists are also filled from other threads (native
// extensions), so creating, clearing and finding a list take DsMutex.
#include "Files/Code/Code_BuiltinBind.h"
#include "Files/Function/Function_DS.h"
#include "Files/Support/Support_Console.h"
#include "Files/Support/Support_DsList.h"

namespace
{

// Like GridOf for grids: null comes back after the error, so each caller has to test it.
CDS_List* ListOf(int32_t index)
{
    return DS_Require(DsList_Find(index));
}

double DsListCreate()
{
    return double(DsList_Create());
}

// A dead index inside the table does nothing; one outside it raises.
void DsListDestroy(int32_t index)
{
    {
        // Held while the table's size is read, since other threads may be creating lists. The
        // scope also releases it on the early return.
        DsMutexScope lock;
        // With 4 slots, indices 0 to 3 pass and -1 or 4 raises. Whether the slot still holds a
        // list is not asked here.
        if (index < 0 || index >= DS_Table(DS_KIND_LIST).Count())
        {
            DS_RaiseNoIndex();
            return;
        }
    }
    // Runs after the inner block has released the lock taken for the range check.
    DS_Destroy(DS_KIND_LIST, index);
}

// One lock spans both the lookup and the clearing, so a thread that also takes DsMutex can't get
// in between the two.
void DsListClear(int32_t index)
{
    DsMutexScope lock;
    if (CDS_List* list = ListOf(index))
        list->Clear();
}

// The source is looked up only if the destination exists, so two bad indices raise a single error.
void DsListCopy(int32_t destination, int32_t source)
{
    CDS_List* to = ListOf(destination);
    const CDS_List* from = to != nullptr ? ListOf(source) : nullptr;
    if (from != nullptr)
        to->Assign(from);
}

double DsListSize(int32_t index)
{
    const CDS_List* list = ListOf(index);
    return list != nullptr ? double(list->Size()) : 0.0;
}

// A bad index answers 0, so it does not count as empty, although ds_list_size gives 0 for it as
// well.
double DsListEmpty(int32_t index)
{
    const CDS_List* list = ListOf(index);
    return list != nullptr && list->Empty() ? 1.0 : 0.0;
}

// (idx, value, value ...): without a value the call counts as one with a
// bad index.
void DsListAdd(BuiltinCall& call, int32_t index)
{
    // The builtin is registered with -1 instead of a fixed count, so the number of arguments has
    // to be checked here. This comes before the lookup.
    if (call.argc < 2)
    {
        DS_RaiseNoIndex();
        return;
    }
    CDS_List* list = ListOf(index);
    // The values start behind the index: a call with 4 arguments adds the 3 from args[1] on, in
    // one AddAll.
    if (list != nullptr)
        list->AddAll(&call.args[1], call.argc - 1);
}

void DsListInsert(int32_t index, int32_t position, const RValue& value)
{
    if (CDS_List* list = ListOf(index))
        list->Insert(position, &value);
}

// The position goes to the list unchecked by this function, whereas ds_list_set filters negative
// ones itself.
void DsListReplace(int32_t index, int32_t position, const RValue& value)
{
    if (CDS_List* list = ListOf(index))
        list->Replace(position, &value);
}

void DsListDelete(int32_t index, int32_t position)
{
    if (CDS_List* list = ListOf(index))
        list->Delete(position);
}

double DsListFindIndex(int32_t index, const RValue& value)
{
    const CDS_List* list = ListOf(index);
    return list != nullptr ? double(list->FindIndex(&value)) : -1.0;
}

// Null comes from a missing list or from GetValue finding nothing, and either way the script gets
// undefined.
RValue DsListFindValue(int32_t index, int32_t position)
{
    const CDS_List* list = ListOf(index);
    return DS_ValueResult(list != nullptr ? list->GetValue(position) : nullptr);
}

// KIND_BOOL: whether the value carries the flag; undefined outside the list.
RValue FlagOf(int32_t index, int32_t position, uint32_t flag)
{
    RValue r;
    RValue_SetUndefined(&r);
    const CDS_List* list = ListOf(index);
    // The flags share the kind field with the type, so the test picks out one bit. A value that
    // exists gives true or false; only a missing one leaves r undefined.
    if (const RValue* v = list != nullptr ? list->GetValue(position) : nullptr)
        RValue_SetBool(&r, (v->kind & flag) != 0);
    return r;
}

RValue DsListIsMap(int32_t index, int32_t position)
{
    return FlagOf(index, position, KIND_FLAG_MAP);
}

RValue DsListIsList(int32_t index, int32_t position)
{
    return FlagOf(index, position, KIND_FLAG_LIST);
}

// The marked value (flags dropped), or -1 outside the list.
RValue MarkAs(int32_t index, int32_t position, uint32_t flag)
{
    CDS_List* list = ListOf(index);
    // A missing list and a null from Mark both fall through to the -1 below; the missing list has
    // raised its error by then.
    if (const RValue* v = list != nullptr ? list->Mark(position, flag) : nullptr)
        return DS_ValueResult(v);
    RValue r;
    RValue_SetReal(&r, -1.0);
    return r;
}

RValue DsListMarkAsList(int32_t index, int32_t position)
{
    return MarkAs(index, position, KIND_FLAG_LIST);
}

RValue DsListMarkAsMap(int32_t index, int32_t position)
{
    return MarkAs(index, position, KIND_FLAG_MAP);
}

void DsListSort(int32_t index, bool ascending)
{
    if (CDS_List* list = ListOf(index))
        list->Sort(ascending);
}

void DsListShuffle(int32_t index)
{
    if (CDS_List* list = ListOf(index))
        list->Shuffle();
}

// DS_TextResult frees the block that WriteToString returned, and turns the null of a missing list
// into undefined.
RValue DsListWrite(int32_t index)
{
    const CDS_List* list = ListOf(index);
    return DS_TextResult(list != nullptr ? list->WriteToString() : nullptr);
}

// Nothing when the text is empty.
void DsListRead(BuiltinCall& call, int32_t index, const char* text)
{
    // The list is looked up before the text is tested, so a bad index raises even when the text is
    // empty.
    CDS_List* list = ListOf(index);
    if (list != nullptr && text[0] != '\0')
        list->ReadFromString(text, DS_LegacyArg(call));
}

// A negative position only writes a console line.
void DsListSet(int32_t index, int32_t position, const RValue& value)
{
    CDS_List* list = ListOf(index);
    if (list == nullptr)
        return;
    // Comes after the lookup, so a bad index raises before its position is looked at.
    if (position < 0)
    {
        g_pMainLog->Output("LIST %d index is negative (%d)\n", index, position);
        return;
    }
    // The null says that the old value is not wanted; ds_list_set_post passes an RValue there to
    // receive it.
    list->Set(position, &value, nullptr);
}

// Returns the previous value, which Set writes into r. It starts undefined, so that is the result
// when the list is missing or Set leaves r alone.
RValue DsListSetPost(int32_t index, int32_t position, const RValue& value)
{
    RValue r;
    RValue_SetUndefined(&r);
    if (CDS_List* list = ListOf(index))
        list->Set(position, &value, &r);
    // This value did not pass through DS_ValueResult, so the nested list and map flags are masked
    // off here; otherwise the script would receive them as part of the kind.
    r.kind &= KIND_MASK;
    return r;
}

// Returns the value it was given whenever the list exists. Unlike ds_grid_set_pre, it does not
// depend on an answer from the write.
RValue DsListSetPre(int32_t index, int32_t position, const RValue& value)
{
    CDS_List* list = ListOf(index);
    if (list == nullptr)
        return DS_ValueResult(nullptr);
    list->Set(position, &value, nullptr);
    return DS_ValueResult(&value);
}

} // namespace

void DS_RegisterListFunctions()
{
    RegisterBuiltin("ds_list_create", Builtin_Bind<DsListCreate>, 0);
    RegisterBuiltin("ds_list_destroy", Builtin_Bind<DsListDestroy>, 1);
    RegisterBuiltin("ds_list_clear", Builtin_Bind<DsListClear>, 1);
    RegisterBuiltin("ds_list_copy", Builtin_Bind<DsListCopy>, 2);
    RegisterBuiltin("ds_list_size", Builtin_Bind<DsListSize>, 1);
    RegisterBuiltin("ds_list_empty", Builtin_Bind<DsListEmpty>, 1);
    // The -1 stands for a variable number of arguments, which DsListAdd checks for itself. The
    // other entries here give a fixed count.
    RegisterBuiltin("ds_list_add", Builtin_Bind<DsListAdd>, -1);
    RegisterBuiltin("ds_list_insert", Builtin_Bind<DsListInsert>, 3);
    RegisterBuiltin("ds_list_replace", Builtin_Bind<DsListReplace>, 3);
    RegisterBuiltin("ds_list_delete", Builtin_Bind<DsListDelete>, 2);
    RegisterBuiltin("ds_list_find_index", Builtin_Bind<DsListFindIndex>, 2);
    RegisterBuiltin("ds_list_find_value", Builtin_Bind<DsListFindValue>, 2);
    RegisterBuiltin("ds_list_is_map", Builtin_Bind<DsListIsMap>, 2);
    RegisterBuiltin("ds_list_is_list", Builtin_Bind<DsListIsList>, 2);
    RegisterBuiltin("ds_list_mark_as_list", Builtin_Bind<DsListMarkAsList>, 2);
    RegisterBuiltin("ds_list_mark_as_map", Builtin_Bind<DsListMarkAsMap>, 2);
    RegisterBuiltin("ds_list_sort", Builtin_Bind<DsListSort>, 2);
    RegisterBuiltin("ds_list_shuffle", Builtin_Bind<DsListShuffle>, 1);
    RegisterBuiltin("ds_list_write", Builtin_Bind<DsListWrite>, 1);
    RegisterBuiltin("ds_list_read", Builtin_Bind<DsListRead>, 2);
    RegisterBuiltin("ds_list_set", Builtin_Bind<DsListSet>, 3);
    RegisterBuiltin("ds_list_set_post", Builtin_Bind<DsListSetPost>, 3);
    RegisterBuiltin("ds_list_set_pre", Builtin_Bind<DsListSetPre>, 3);
}
