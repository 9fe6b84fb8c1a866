/*
 * Builds error objects and arguments objects, and reads and writes the indexed elements of arrays
 * and arguments objects. Errors and arguments both start as plain objects from
 * ConstructPlainObject and then receive a class name, members and, for arguments, a get-own hook.
 * Elements live in a separate store object in member 1: a name of digits becomes an index, the
 * index is checked against the store's m_memberCount, and only then is a cell read with
 * PeekElement or written with WriteElement. Array writes may raise that count, while arguments
 * writes past it become ordinary members. The throwing routines create the error first and pass it
 * to the throwValue service.
 */
#include "Files/Code/Code_JSError.h"
#include "Files/Code/Code_RuntimeError.h"
#include "Files/Code/Code_Services.h"

#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_JSObject.h"
#include "Files/Code/Code_MemberMap.h"
#include "Platform/MemoryManager.h"

#include <cmath>
#include <cstring>

namespace
{

constexpr uint32_t kElementAttributes =
    RVALUE_FLAG_ENUMERABLE | RVALUE_FLAG_CONFIGURABLE | RVALUE_FLAG_WRITABLE;
// Lacks the enumerable bit, unlike kElementAttributes: "length", "callee" and the "constructor"
// link can be changed but are not marked for enumeration.
constexpr uint32_t kHiddenAttributes = RVALUE_FLAG_CONFIGURABLE | RVALUE_FLAG_WRITABLE;
// Element counts stay within what an index can name.
constexpr int64_t kMaxElements = INT32_MAX;

bool HasClass(const ZrObjectBase* object, const char* name)
{
    // Compares the text and not the pointer, so equal class names held in different literals still
    // match. A null object or an object without a class name belongs to no class.
    return object != nullptr && object->m_className != nullptr && strcmp(object->m_className, name) == 0;
}

// A name of decimal digits only, as an index; false for any other name and
// for numbers beyond int32 (which no element can have).
bool DigitsIndex(const char* name, int32_t* index)
{
    int64_t n = 0;
    // The range test comes before the cast, so a value of 2147483648 is refused here instead of
    // wrapping to a negative index.
    if (!Text_DecimalDigits(name, &n) || n > INT32_MAX)
        return false;
    *index = int32_t(n);
    return true;
}

// The element store in member 1, or null when there is none.
ZrObjectBase* ElementStore(ZrObjectBase* object)
{
    const RValue* member = object != nullptr ? object->PeekMember(1) : nullptr;
    // Without a store the callers fall back to ordinary member handling or to an empty result, so
    // null is a normal answer here.
    if (member == nullptr || RValue_Kind(member) != KIND_OBJECT)
        return nullptr;
    return member->obj;
}

bool InsideStore(const ZrObjectBase* store, int64_t index)
{
    // The index is 64 bits wide so that results of IndexOf can be tested before they are narrowed.
    // With a count of 3, indices 0 to 2 are inside; 3 and -1 are not.
    return store != nullptr && index >= 0 && index < int64_t(store->m_memberCount);
}

// Element i of a store as stored (undefined when its cell was never made).
RValue PeekElement(const ZrObjectBase* store, int32_t index)
{
    // Reading a hole creates no cell. The value returned is a plain bitwise view of the cell and
    // owns nothing, so a caller that keeps it must take its own copy with RValue_Copy.
    const RValue* cell = store->PeekMember(index);
    if (cell != nullptr && RValue_Kind(cell) != KIND_UNSET)
        return *cell;
    RValue undefined;
    RValue_SetUndefined(&undefined);
    return undefined;
}

// A copy of value into element i (inside the store) with the attributes.
void WriteElement(ZrObjectBase* store, int32_t index, const RValue* value, uint32_t attributes)
{
    RValue* cell = store->GetOrCreateMember(index);
    if (cell == nullptr)
        return;
    GCOwnerScope owner(store);
    // When value is the cell itself, only the attributes change; releasing the cell first would
    // destroy the value to be stored.
    if (cell != value)
    {
        // The copy is complete before the old content is released, because value may be reachable
        // only through what the cell still holds.
        RValue copy = RValue_Unset();
        RValue_Copy(&copy, value);
        RValue_Free(cell);
        *cell = copy;
    }
    // Set last, since assigning the copy also overwrites the flags of the cell.
    cell->flags = attributes;
}

void ThrowError(const char* className, ZrObjectBase* prototype, const char* text)
{
    // The message travels as argument 0 of a one-argument constructor call, the form
    // JS_CreateError reads. Both temporaries are scoped, so they are released when the function is
    // left.
    ScopedRValue message;
    SetStringValue(&message.v, text != nullptr ? text : "");
    ScopedRValue error;
    JS_CreateError(className, prototype, &error.v, nullptr, nullptr, 1, &message.v);
    g_InterpreterServices.throwValue(&error.v);
}

// An index value: a real is truncated, other kinds go through the argument accessor.
int64_t IndexOf(const RValue* key)
{
    // NaN maps to -1 so that the range checks of the callers reject it. A key of 2.9 gives index
    // 2, and -0.5 gives 0.
    if (RValue_Kind(key) == KIND_REAL)
        return std::isnan(key->real) ? -1 : TruncToInt64(key->real);
    return GetArgInt32(key, 0);
}

} // namespace

bool JS_IsArrayClass(const ZrObjectBase* object)
{
    return HasClass(object, "Array");
}

bool JS_IsArgumentsClass(const ZrObjectBase* object)
{
    return HasClass(object, "Arguments");
}

// --- Error objects ---

void JS_CreateError(const char* className, ZrObjectBase* prototype, RValue* result, CInstance* self,
                    CInstance* other, int argc, RValue* args)
{
    (void)self;
    (void)other;
    char* message = DuplicateString(argc >= 1 ? GetArgString(args, 0) : "");
    // Frees the duplicated text on every way out of the function, also when a later step leaves it
    // early.
    struct FreeMessage
    {
        char* p;
        ~FreeMessage() { MemFree(p); }
    } freeMessage{message};

    RValue made = RValue_Unset();
    ConstructPlainObject(&made, nullptr, nullptr, 0, nullptr);
    ZrObjectBase* error = made.obj;
    *result = made;
    GCOwnerScope owner(error);
    error->m_prototype = prototype;
    GC_WriteBarrier(error, prototype);
    // The class is "Error" for all kinds of error; the specific kind, such as "RangeError", is
    // found only in the "name" member and in the prototype.
    error->m_className = "Error";
    error->SetMemberString("message", message != nullptr ? message : "", 0);
    error->SetMemberString("name", className, 0);
    // The call stack text is handed over by the service, so it is freed here once the member has
    // been set. A null text is stored as "".
    char* callstack = g_InterpreterServices.callStackText();
    error->SetMemberString("callstack", callstack != nullptr ? callstack : "", 0);
    MemFree(callstack);

    // Member 0 of the error holds a small record whose "constructor" points back at the error, so
    // the two objects refer to each other.
    RValue record = RValue_Unset();
    ConstructPlainObject(&record, nullptr, nullptr, 0, nullptr);
    record.obj->SetMemberObject("constructor", error, kHiddenAttributes);
    if (RValue* cell = error->GetOrCreateMember(0))
    {
        // The cell is filled by hand: the old value goes first, the kind is written after the
        // pointer it describes, and the write barrier then tells the collector of the new
        // reference.
        RValue_Free(cell);
        cell->obj = record.obj;
        cell->flags = kHiddenAttributes;
        cell->kind = KIND_OBJECT;
        GC_WriteBarrier(error, record.obj);
    }
}

void JS_ThrowReferenceError(const char* text)
{
    ThrowError("ReferenceError", g_pReferenceErrorPrototype, text);
}

void JS_ThrowSyntaxError(const char* text)
{
    ThrowError("SyntaxError", g_pSyntaxErrorPrototype, text);
}

void JS_ThrowRangeError(const char* text)
{
    ThrowError("RangeError", g_pRangeErrorPrototype, text);
}

void JS_ThrowUnimplemented()
{
    JS_ThrowReferenceError("unimplemented function");
}

void ReferenceErrorConstructor(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    // JS_CreateError overwrites result without releasing it, so the old value has to go first. The
    // other error constructors below rely on the same order.
    RValue_Free(&result);
    JS_CreateError("ReferenceError", g_pReferenceErrorPrototype, &result, self, other, argc, args);
}

void SyntaxErrorConstructor(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    RValue_Free(&result);
    JS_CreateError("SyntaxError", g_pSyntaxErrorPrototype, &result, self, other, argc, args);
}

void RangeErrorConstructor(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    RValue_Free(&result);
    JS_CreateError("RangeError", g_pRangeErrorPrototype, &result, self, other, argc, args);
}

void TypeErrorConstructor(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    RValue_Free(&result);
    JS_CreateError("TypeError", g_pTypeErrorPrototype, &result, self, other, argc, args);
}

void URIErrorConstructor(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    RValue_Free(&result);
    JS_CreateError("URIError", g_pURIErrorPrototype, &result, self, other, argc, args);
}

// --- Arguments objects ---

void JS_CreateArguments(RValue* result, ZrObjectBase* callee, int count, const RValue* values, bool strict)
{
    // A negative count, or a count without values, is treated as a call without arguments, which
    // keeps the copy loop below from reading through null.
    if (count < 0 || (count > 0 && values == nullptr))
        count = 0;
    RValue made = RValue_Unset();
    ConstructPlainObject(&made, nullptr, nullptr, 0, nullptr);
    ZrObjectBase* arguments = made.obj;
    *result = made;
    GCOwnerScope owner(arguments);
    arguments->m_className = "Arguments";
    arguments->SetGetOwnPropertyFn(ArgumentsGetOwnProperty);
    // This is the number of values passed and not the padded size. A call with 2 values to a
    // function that declares 4 has "length" 2 and a store of 4 elements, the last two undefined.
    arguments->SetMemberReal("length", double(count), kHiddenAttributes);

    int64_t n = count;
    if (callee != nullptr)
    {
        RValue length;
        JS_FindProperty(callee, &length, "length");
        double declared = 0.0;
        // Any other kind, including a missing "length", leaves declared at 0, so the store is
        // sized by the passed values alone.
        switch (RValue_Kind(&length))
        {
        case KIND_REAL:
            declared = length.real;
            break;
        case KIND_INT32:
            declared = double(length.i32);
            break;
        case KIND_INT64:
            declared = double(length.i64);
            break;
        default:
            break;
        }
        // The comparison is made in double before the cast, so a huge declared length is capped at
        // kMaxElements instead of overflowing. A NaN length fails the test and leaves n at count.
        if (declared > double(n))
            n = declared >= double(kMaxElements) ? kMaxElements : int64_t(declared);
    }

    ZrObjectBase* store = AllocObject(uint32_t(n), KIND_UNDEFINED, OBJECT_KIND_STRUCT);
    store->m_prototype = nullptr;
    if (RValue* cell = arguments->GetOrCreateMember(1))
    {
        RValue_Free(cell);
        cell->obj = store;
        cell->flags = 0;
        cell->kind = KIND_OBJECT;
        GC_WriteBarrier(arguments, store);
    }
    for (int32_t i = count - 1; i >= 0; --i)
        WriteElement(store, i, &values[i], kElementAttributes);

    // The define step takes the attributes from the descriptor's flags, so they are set after
    // RValue_SetObject and before the call.
    if (!strict && callee != nullptr)
    {
        RValue descriptor;
        RValue_SetObject(&descriptor, callee);
        descriptor.flags = kHiddenAttributes;
        JS_DefineOwnPropertyOf(arguments, "callee", &descriptor, false);
    }
}

void ArgumentsGetOwnProperty(ZrObjectBase* object, RValue* result, const char* name)
{
    GCOwnerScope owner(nullptr);
    *result = RValue_Unset();
    if (object == nullptr)
        return;
    int32_t index;
    if (DigitsIndex(name, &index))
    {
        ZrObjectBase* store = ElementStore(object);
        // An index past the elements falls through to the member lookup below, which is where
        // ArgumentsSetProperty puts such names.
        if (InsideStore(store, index))
        {
            *result = PeekElement(store, index);
            return;
        }
    }
    if (object->m_members == nullptr)
        return;
    const int32_t id = g_InterpreterServices.getOrAddVariable(name);
    if (id < 0)
        return;
    if (const RValue* cell = object->PeekMember(id))
        *result = *cell;
}

// --- Element rules ---

void ArraySetProperty(ZrObjectBase* object, const RValue* value, const char* name)
{
    int32_t index;
    if (JS_IsArrayClass(object) && DigitsIndex(name, &index))
    {
        if (ZrObjectBase* store = ElementStore(object))
        {
            ArrayElementStoreSet(store, index, value);
            return;
        }
    }
    // The flags of value travel along as the attributes of the member; JS_SetProperty fills them
    // with the attributes the property already had.
    RValue descriptor = *value;
    JS_DefineOwnPropertyOf(object, name, &descriptor, false);
}

void ArgumentsSetProperty(ZrObjectBase* object, const RValue* value, const char* name)
{
    int32_t index;
    if (DigitsIndex(name, &index))
    {
        ZrObjectBase* store = ElementStore(object);
        if (InsideStore(store, index))
        {
            GCOwnerScope owner(object);
            // Keeps the attributes the caller placed in value->flags, where array elements get a
            // fixed set instead.
            WriteElement(store, index, value, value->flags);
            return;
        }
        // Past the elements the name is an ordinary member, as a read of it is.
    }
    RValue descriptor = *value;
    JS_DefineOwnPropertyOf(object, name, &descriptor, false);
}

void ArrayElementStoreSet(ZrObjectBase* store, int32_t index, const RValue* value)
{
    if (store == nullptr || value == nullptr || index < 0)
        return;
    GCOwnerScope owner(store);
    const uint32_t count = store->m_memberCount;
    if (uint32_t(index) >= count)
    {
        // The slots between the old end and the index read as undefined;
        // cells made there earlier and left unset become undefined.
        if (store->m_members != nullptr)
        {
            // The loop runs over the slots of the map and not over ids, as the map need not hold a
            // cell for each index. With a count of 2 and a write to index 5, it looks for unset
            // cells with ids 2, 3 and 4, and the count becomes 6.
            for (int32_t i = 0; i < store->m_members->Slots(); ++i)
            {
                RValue* cell = store->m_members->CellAt(i);
                const int32_t id = store->m_members->IdAt(i);
                if (cell != nullptr && uint32_t(id) >= count && id < index && RValue_Kind(cell) == KIND_UNSET)
                    RValue_SetUndefined(cell);
            }
        }
        store->m_memberCount = uint32_t(index) + 1;
    }
    // The attributes are fixed here, whatever flags value carries.
    WriteElement(store, index, value, RVALUE_FLAG_CONFIGURABLE | RVALUE_FLAG_WRITABLE);
}

bool JS_GetIndexedProperty(const RValue* object, const RValue* key, RValue* result)
{
    if (object == nullptr || key == nullptr || RValue_Kind(object) != KIND_OBJECT || object->obj == nullptr)
        return false;
    ZrObjectBase* target = object->obj;
    if (!JS_IsArrayClass(target))
    {
        // Objects other than arrays answer only to text keys; with any other key the function
        // reports that it produced nothing.
        if (RValue_Kind(key) != KIND_STRING || key->str == nullptr)
            return false;
        const int32_t id = g_InterpreterServices.findVariable(key->str->Text());
        const RValue* cell = id >= 0 ? target->PeekMember(id) : nullptr;
        if (cell == nullptr || RValue_Kind(cell) == KIND_UNSET)
            return false;
        RValue_Copy(result, cell);
        return true;
    }
    // An undefined key is not turned into an index; the call counts as handled and result is just
    // released.
    if (RValue_Kind(key) == KIND_UNDEFINED)
    {
        RValue_Free(result);
        return true;
    }
    const int64_t index = IndexOf(key);
    ZrObjectBase* store = ElementStore(target);
    if (!InsideStore(store, index))
    {
        RValue_Free(result);
        return true;
    }
    const RValue element = PeekElement(store, int32_t(index));
    RValue_Copy(result, &element);
    return true;
}

int ArrayDefineOwnProperty(ZrObjectBase* object, const char* name, RValue* descriptor, bool throwFlag)
{
    int32_t index;
    if (JS_IsArrayClass(object) && DigitsIndex(name, &index) && descriptor != nullptr)
    {
        if (ZrObjectBase* store = ElementStore(object))
        {
            // The element path does not consult throwFlag or the attributes of the descriptor; it
            // stores the value and reports success.
            ArrayElementStoreSet(store, index, descriptor);
            return JS_DEFINE_DONE;
        }
    }
    return JS_DefineOwnProperty(object, name, descriptor, throwFlag);
}

void ArrayGetOwnProperty(ZrObjectBase* object, RValue* result, const char* name)
{
    int32_t index;
    if (JS_IsArrayClass(object) && DigitsIndex(name, &index))
    {
        ZrObjectBase* store = ElementStore(object);
        // A hole inside the count is reported as undefined, so it exists, while an index past the
        // end is reported as unset, so it does not.
        if (InsideStore(store, index))
        {
            *result = PeekElement(store, index);
            return;
        }
        *result = RValue_Unset();
        return;
    }
    JS_GetOwnProperty(object, result, name);
}

void ArraySetIndexed(const RValue* object, const RValue* key, const RValue* value)
{
    if (object == nullptr || key == nullptr || value == nullptr || RValue_Kind(object) != KIND_OBJECT ||
        !JS_IsArrayClass(object->obj))
        return;
    const int64_t index = IndexOf(key);
    // Refusing kMaxElements itself keeps the new count in range: the last accepted index,
    // 2147483646, gives a count of 2147483647.
    if (index < 0 || index >= kMaxElements)
        return;
    if (ZrObjectBase* store = ElementStore(object->obj))
        ArrayElementStoreSet(store, int32_t(index), value);
}

void ArrayIsArray(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    // The answer is worked out before result is released, so the release cannot disturb the
    // argument being tested.
    const bool isArray = argc >= 1 && RValue_Kind(&args[0]) == KIND_OBJECT && JS_IsArrayClass(args[0].obj);
    RValue_Free(&result);
    RValue_SetBool(&result, isArray);
}

void ArrayGetLength(RValue& result, CInstance* self, CInstance*, int, RValue*)
{
    ZrObjectBase* object = SelfObject(self);
    ZrObjectBase* store = JS_IsArrayClass(object) ? ElementStore(object) : nullptr;
    RValue_Free(&result);
    RValue_SetReal(&result, store != nullptr ? double(store->m_memberCount) : 0.0);
}

void ArraySetLength(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    (void)result;
    ZrObjectBase* object = SelfObject(self);
    ZrObjectBase* store = JS_IsArrayClass(object) ? ElementStore(object) : nullptr;
    if (store == nullptr || argc < 1)
        return;
    const int64_t length = IndexOf(&args[0]);
    // A length out of range leaves the array as it was; NaN arrives here as -1 and is ignored too.
    if (length < 0 || length > kMaxElements)
        return;
    const uint32_t count = store->m_memberCount;
    if (uint32_t(length) < count && store->m_members != nullptr)
    {
        // Shrinking releases the cells from length upward but leaves them in the map. Going from 5
        // elements to 2 empties cells 2, 3 and 4; ArrayElementStoreSet later turns such cells into
        // undefined when it grows over them.
        for (int32_t i = 0; i < store->m_members->Slots(); ++i)
        {
            RValue* cell = store->m_members->CellAt(i);
            if (cell == nullptr || store->m_members->IdAt(i) < length)
                continue;
            RValue_Free(cell);
        }
    }
    // Growing needs no new cells, because PeekElement reads the missing ones as undefined.
    store->m_memberCount = uint32_t(length);
}
