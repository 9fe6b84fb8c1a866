// What the runner's own frames hold across game code is a root: a builtin's
// result and its argument copies, the function, self, other, arguments and
// result of a call made from native code, a sort's array, the containers a
// text conversion or the JSON writer is walking. In each case the game code
// called back drops every other reference to the held value and runs a
// complete collection, which must leave the value alive.
#include "Files/Code/Code_Door.h"
#include "Files/Code/VM_TestSupport.h"

#include "Files/Code/Code_GCCollect.h"
#include "Files/Code/Code_JSCall.h"
#include "Files/Code/Code_ScriptRef.h"
#include "Files/Function/Function_DS.h"
#include "Files/Function/Function_File.h"
#include "Files/Function/Function_Math.h"
#include "Files/Support/Support_DsCommon.h"
#include "Files/Support/Support_DsMap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using namespace vmtest;

// The objects the runner must keep while the code runs (plain pointers: the
// test holds nothing the collector sees), and how many of them were gone
// after a collection.
std::vector<ZrObjectBase*> g_Noted;
int g_Lost = 0;
int g_Collections = 0;

bool IsLive(const ZrObjectBase* object)
{
    for (int32_t i = 0; i < ObjectTable.capacity; ++i)
    {
        if (ObjectTable.entries[i] == object)
            return true;
    }
    return false;
}

void Note(ZrObjectBase* object)
{
    g_Noted.push_back(object);
}

// A complete collection of every generation, then the count of noted
// objects it freed.
void CollectAndCheck(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    GC_Collect(4);
    GC_RunDisposeQueue();
    ++g_Collections;
    for (ZrObjectBase* object : g_Noted)
    {
        if (!IsLive(object))
            ++g_Lost;
    }
    RValue_SetReal(&result, 0.0);
}

// note_element(array, i): notes the object of element i, read here so that
// no stack entry of the code holds it.
void NoteElement(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (argc == 2 && RValue_Kind(&args[0]) == KIND_ARRAY)
        Note(args[0].arr->items[GetArgInt32(args, 1)].obj);
}

// note_map_values(map): notes the objects of every value of a ds_map.
void NoteMapValues(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    if (CDS_Map* map = DsMap_Find(GetArgInt32(args, 0)))
        map->ForEach([](const DsMapEntry* entry) { Note(entry->value.obj); });
}

// fresh_result(fn): makes a struct {gc_tag: 5} its result, then calls fn.
void FreshResult(RValue& result, CInstance* self, CInstance* other, int, RValue* args)
{
    // (Runs game code on purpose: a door.)
    const CodeDoor door;
    ZrObjectBase* made = NewStruct();
    SetMember(made, "gc_tag", Real(5));
    RValue_Free(&result);
    RValue_SetObject(&result, made);
    Note(made);
    ScopedRValue ignored;
    VM_CallMethod(SelfObject(self), SelfObject(other), &ignored.v, 0, &args[0], nullptr);
}

// fresh_call(): calls collect_and_check as a method object it made, with a
// struct it made as self and other and an array it made as the argument:
// nothing but this frame holds the three.
void FreshCall(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    // (Runs game code on purpose: a door.)
    const CodeDoor door;
    int index = -1;
    ASSERT_TRUE(FindFunctionIndex("collect_and_check", &index));
    RValue function;
    RValue_SetUndefined(&function);
    ASSERT_TRUE(VM_MakeMethodForIndex(&function, index));
    ZrObjectBase* self = NewStruct();
    RValue argument;
    argument.flags = 0;
    argument.kind = KIND_ARRAY;
    argument.arr = NewArrayObject();
    Note(function.obj);
    Note(self);
    Note(argument.arr);
    ScopedRValue out;
    JS_CallFunctionObject(self, self, &out.v, function.obj, 1, &argument);
    RValue_Free(&argument);
    RValue_Free(&function);
}

GameOptions Options()
{
    GameOptions options;
    options.languageBuiltins = true;
    options.families = {InitMathFunctions, DS_RegisterMapFunctions, File_RegisterJsonFunctions};
    options.builtins = {
        {"collect_and_check", CollectAndCheck, 0}, {"note_element", NoteElement, 2},
        {"note_map_values", NoteMapValues, 1},     {"fresh_result", FreshResult, 1},
        {"fresh_call", FreshCall, 0},
    };
    return options;
}

// Each block leaves what it produced to record. The values the runner must
// keep are made where no stack entry keeps them afterwards (inside the
// expression that stores them, whose later entries take their places).
const char* kSource = R"(
code txs_Script_collect args=0
    call.i collect_and_check 0
    popz.v
    push.i 0
    conv.i.v
    ret.v
end
; A comparator that empties the holder's first place, then collects.
code txs_Script_dropping args=2
    push.i 0
    conv.i.v
    push.i 0
    conv.i.v
    push.v global.holder
    call.i array_set 3
    popz.v
    call.i collect_and_check 0
    popz.v
    push.v argument.argument0
    push.v argument.argument1
    sub.v.v
    ret.v
end
; A toString that empties the outer array's first place, then collects.
code txs_Script_ok args=0
    push.i 0
    conv.i.v
    push.i 0
    conv.i.v
    push.v global.outer
    call.i array_set 3
    popz.v
    call.i collect_and_check 0
    popz.v
    push.s "ok"
    conv.s.v
    ret.v
end
; A toString that destroys the map being written, then collects.
code txs_Script_key args=0
    push.v global.map
    call.i ds_map_destroy 1
    popz.v
    call.i collect_and_check 0
    popz.v
    push.s "k"
    conv.s.v
    ret.v
end
; A struct {toString: argument0 as a method}.
code txs_Script_printable args=1
    push.v argument.argument0
    push.v global.helper
    call.i method 2
    push.s "toString"
    conv.s.v
    call.i "@@NewObject@@" 2
    ret.v
end
; script_execute_ext(array_sort, holder), holder = [[3, 1, 2], comparator].
code sort_copies
    push.i txs_Script_dropping
    conv.i.v
    push.i 2
    conv.i.v
    push.i 1
    conv.i.v
    push.i 3
    conv.i.v
    call.i "@@NewTXSArray@@" 3
    call.i "@@NewTXSArray@@" 2
    pop.v.v global.holder
    push.i 0
    conv.i.v
    push.v global.holder
    call.i note_element 2
    popz.v
    push.v global.holder
    push.i array_sort
    conv.i.v
    call.i script_execute_ext 2
    popz.v
    push.v global.holder
    call.i string 1
    call.i record 1
    popz.v
    exit.i
end
; string(outer), outer = [[s, s]] with s = {toString: txs_Script_ok}.
code text_walk
    push.i txs_Script_ok
    conv.i.v
    call.i txs_Script_printable 1
    pop.v.v global.element
    push.v global.element
    push.v global.element
    call.i "@@NewTXSArray@@" 2
    call.i "@@NewTXSArray@@" 1
    pop.v.v global.outer
    push.i 0
    conv.i.v
    push.v global.outer
    call.i note_element 2
    popz.v
    push.v global.outer
    call.i string 1
    call.i record 1
    popz.v
    exit.i
end
; fresh_result(txs_Script_collect) called as a builtin.
code builtin_result
    push.i txs_Script_collect
    conv.i.v
    call.i fresh_result 1
    call.i record 1
    popz.v
    exit.i
end
; fresh_result(txs_Script_collect) called as a method (call.v).
code method_result
    push.i fresh_result
    conv.i.v
    push.v global.helper
    call.i method 2
    pop.v.v global.native
    push.i txs_Script_collect
    conv.i.v
    push.v global.helper
    push.v global.native
    call.v 1
    call.i record 1
    popz.v
    exit.i
end
; fresh_call(): a native call of a native function.
code native_call
    call.i fresh_call 0
    call.i record 1
    popz.v
    exit.i
end
; json_encode(map), map = {{toString: txs_Script_key}: [1, 2, 3]}.
code json_walk
    call.i ds_map_create 0
    pop.v.v global.map
    push.i 3
    conv.i.v
    push.i 2
    conv.i.v
    push.i 1
    conv.i.v
    call.i "@@NewTXSArray@@" 3
    push.i txs_Script_key
    conv.i.v
    call.i txs_Script_printable 1
    push.v global.map
    call.i ds_map_add 3
    popz.v
    push.v global.map
    call.i note_map_values 1
    popz.v
    push.v global.map
    call.i json_encode 1
    call.i record 1
    popz.v
    exit.i
end
script txs_Script_collect txs_Script_collect
script txs_Script_dropping txs_Script_dropping
script txs_Script_ok txs_Script_ok
script txs_Script_key txs_Script_key
script txs_Script_printable txs_Script_printable
)";

// A recorded value: a string's text, a struct's gc_tag, or the value.
std::string Described(const RValue& value)
{
    if (RValue_Kind(&value) == KIND_STRING)
        return value.str->Text();
    if (RValue_Kind(&value) == KIND_OBJECT && value.obj != nullptr)
    {
        const RValue* tag = Member(value.obj, "gc_tag");
        return tag != nullptr ? "gc_tag " + DescribeValue(*tag) : "struct";
    }
    return DescribeValue(value);
}

TEST(HeldByNativeCode, SurvivesACollectionRunByTheGameCodeItCalls)
{
    struct Case
    {
        const char* code;
        int noted;           // objects the runner must keep
        const char* printed; // what the code recorded (Described)
    };
    const Case cases[] = {
        // script_execute_ext's copies of its arguments, and the sort's array.
        {"sort_copies", 1, "[ 0,100001 ]"},
        // The arrays a text conversion walks while an element's toString runs.
        {"text_walk", 1, "[ [ ok,ok ] ]"},
        // A builtin's result while it runs game code, called as a builtin and
        // as a method.
        {"builtin_result", 1, "gc_tag kind 0 5"},
        {"method_result", 1, "gc_tag kind 0 5"},
        // The function, self, other and argument of a call from native code.
        {"native_call", 3, "kind 5 0"},
        // A ds_map's entries while the JSON writer runs a key's toString.
        {"json_walk", 1, R"({ "k": [ 1.0, 2.0, 3.0 ] })"},
    };
    for (const Case& c : cases)
    {
        Game game(kSource, Options());
        ZrObjectBase* helper = NewStruct();
        RValue helperValue;
        RValue_SetObject(&helperValue, helper);
        SetMember(g_pGlobalObject, "helper", helperValue);
        g_Noted.clear();
        g_Lost = 0;
        g_Collections = 0;
        ASSERT_EQ(game.RunError(c.code), "") << c.code;
        EXPECT_EQ(int(g_Noted.size()), c.noted) << c.code;
        EXPECT_GE(g_Collections, 1) << c.code;
        EXPECT_EQ(g_Lost, 0) << c.code;
        ASSERT_EQ(Recorded().size(), 1u) << c.code;
        EXPECT_EQ(Described(Recorded()[0].arguments[0]), c.printed) << c.code;
        ClearRecorded();
        g_Noted.clear();
    }
}

} // namespace
