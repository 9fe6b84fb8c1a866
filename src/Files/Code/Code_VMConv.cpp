// conv: the top entry changes its stack kind, by the typed table of source
// and target kinds, or to a bool or a number by the ECMAScript rules.
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_JSConvert.h"
#include "Files/Code/Code_VMOperators.h"

#include <cstdio>
#include <cstring>

namespace
{

// The row of the conversion table a source takes.
enum class Row
{
    D,
    F,
    I,
    L,
    B,
    S,
    UndefinedOrNull, // converts to b only
    Array,
    Unset,
    Malformed,
    Reference, // a pointer or object value converted to a value: kept as it is
};

struct Source
{
    Row row;
    union
    {
        double d;
        float f;
        int32_t i;
        int64_t l;
        RefString* s;
    };
};

// The value classes of a v source.
Row ValueRow(const RValue& v, int target, Source* src)
{
    switch (v.kind)
    {
    case KIND_REAL:
    case KIND_BOOL:
        src->d = v.real;
        return Row::D;
    case KIND_INT32:
        src->i = v.i32;
        return Row::I;
    case KIND_STRING:
        src->s = v.str;
        return Row::S;
    case KIND_INT64:
        src->l = v.i64;
        return Row::L;
    case KIND_PTR:
    case KIND_OBJECT:
        // A reference stays a reference when the target is a value; any
        // other target reads its address.
        if (target == VM_TYPE_VARIABLE)
            return Row::Reference;
        src->l = v.i64;
        return Row::L;
    case KIND_UNDEFINED:
    case KIND_NULL:
        src->i = v.i32;
        return Row::UndefinedOrNull;
    case KIND_ARRAY:
        return Row::Array;
    case KIND_UNSET:
        return Row::Unset;
    default:
        return Row::Malformed;
    }
}

RefString* NumberText(const char* format, double d)
{
    char text[64];
    snprintf(text, sizeof text, format, d);
    return RefString::Make(text);
}

// The target entry below `base`; returns the new top.
struct Target
{
    int type;
    double d;
    float f;
    int32_t i;
    int64_t l;
    RValue v;
    RefString* s;
};

uint8_t* PutTarget(uint8_t* base, const Target& t)
{
    switch (t.type)
    {
    case VM_TYPE_DOUBLE:
        memcpy(base - 8, &t.d, 8);
        return base - 8;
    case VM_TYPE_FLOAT:
        memcpy(base - 4, &t.f, 4);
        return base - 4;
    case VM_TYPE_INT:
    case VM_TYPE_BOOL:
        VMStack_PutI32(base - 4, t.i);
        return base - 4;
    case VM_TYPE_LONG:
        memcpy(base - 8, &t.l, 8);
        return base - 8;
    case VM_TYPE_VARIABLE:
        VMStack_Store(base - 16, &t.v);
        return base - 16;
    default:
        VMStack_PutPtr(base - 8, t.s);
        return base - 8;
    }
}

void SetValue(RValue* v, double real, uint32_t kind)
{
    v->real = real;
    v->flags = 0;
    v->kind = kind;
}

__attribute__((noinline)) uint8_t* TypedConv(uint32_t word, uint8_t* sp, VMExec* context)
{
    const int type1 = VM_Type1(word);
    const int type2 = VM_Type2(word);
    if (type1 > VM_TYPE_STRING || type2 > VM_TYPE_STRING)
    {
        FatalError(context, "DoConv :: Execution Error");
        return sp;
    }
    const int sourceSize = VM_StackEntrySize(type1);
    uint8_t* base = sp + sourceSize;
    // A string taken off the stack is released when the conversion is done
    // (or fails); one that moves into a value or stays a string is not.
    VMTakenValues taken;
    Source src;
    RValue value;
    value.kind = KIND_UNDEFINED;
    switch (type1)
    {
    case VM_TYPE_DOUBLE:
        src.row = Row::D;
        src.d = VMStack_F64(sp);
        break;
    case VM_TYPE_FLOAT:
        src.row = Row::F;
        src.f = VMStack_F32(sp);
        break;
    case VM_TYPE_INT:
        src.row = Row::I;
        src.i = VMStack_I32(sp);
        break;
    case VM_TYPE_LONG:
        src.row = Row::L;
        src.l = VMStack_I64(sp);
        break;
    case VM_TYPE_BOOL:
        src.row = Row::B;
        src.i = VMStack_I32(sp);
        break;
    case VM_TYPE_STRING:
        src.row = Row::S;
        src.s = static_cast<RefString*>(VMStack_Ptr(sp));
        break;
    default:
        VMStack_Load(&value, sp);
        src.row = ValueRow(value, type2, &src);
        break;
    }

    switch (src.row)
    {
    case Row::Unset:
        FatalError(context, "DoConv :1: Could not find variable");
        return sp;
    case Row::Reference:
        return sp; // the value entry stays as it is
    case Row::Array:
    case Row::Malformed:
    case Row::UndefinedOrNull:
        if (src.row == Row::UndefinedOrNull && type2 == VM_TYPE_BOOL)
        {
            VMStack_PutI32(base - 4, src.i != 0 ? 1 : 0);
            return base - 4;
        }
        taken.v[0] = value;
        VMStack_StoreUndefined(sp);
        FatalError(context, "%s",
                   src.row == Row::Array             ? "DoConv :1: illegal array use"
                   : src.row == Row::UndefinedOrNull ? "DoConv :1: illegal undefined/null use"
                                                     : "DoConv :1: Malformed variable");
        return sp;
    default:
        break;
    }

    Target t;
    memset(&t, 0, sizeof t);
    t.type = type2;
    char text[64];
    switch (src.row)
    {
    case Row::D:
        t.d = src.d;
        t.f = float(src.d);
        t.i = type2 == VM_TYPE_BOOL ? (src.d > 0.5 ? 1 : 0) : TruncToInt32(src.d);
        t.l = TruncToInt64(src.d);
        SetValue(&t.v, src.d, KIND_REAL);
        if (type2 == VM_TYPE_STRING)
            t.s = NumberText("%g", src.d);
        break;
    case Row::F:
    {
        // A float widens exactly, fraction included.
        const double wide = double(src.f);
        t.d = wide;
        t.f = src.f;
        t.i = type2 == VM_TYPE_BOOL ? (wide > 0.5 ? 1 : 0) : TruncToInt32(wide);
        t.l = TruncToInt64(wide);
        SetValue(&t.v, wide, KIND_REAL);
        if (type2 == VM_TYPE_STRING)
            t.s = NumberText("%g", wide);
        break;
    }
    case Row::I:
        t.d = double(src.i);
        t.f = float(src.i);
        t.i = type2 == VM_TYPE_BOOL ? (src.i > 0 ? 1 : 0) : src.i;
        t.l = src.i;
        SetValue(&t.v, double(src.i), KIND_REAL);
        if (type2 == VM_TYPE_STRING)
        {
            snprintf(text, sizeof text, "%d", src.i);
            t.s = RefString::Make(text);
        }
        break;
    case Row::L:
        t.d = double(src.l);
        t.f = float(src.l);
        t.i = type2 == VM_TYPE_BOOL ? (src.l > 0 ? 1 : 0) : int32_t(uint32_t(uint64_t(src.l)));
        t.l = src.l;
        t.v.i64 = src.l;
        t.v.flags = 0;
        t.v.kind = KIND_INT64;
        if (type2 == VM_TYPE_STRING)
        {
            snprintf(text, sizeof text, "%lld", static_cast<long long>(src.l));
            t.s = RefString::Make(text);
        }
        break;
    case Row::B:
    {
        const int32_t one = src.i != 0 ? 1 : 0;
        t.d = double(one);
        t.f = float(one);
        t.i = one;
        t.l = one;
        SetValue(&t.v, double(one), KIND_BOOL);
        if (type2 == VM_TYPE_STRING)
            t.s = RefString::Make(one != 0 ? "true" : "false");
        break;
    }
    default: // Row::S
    {
        if (type2 == VM_TYPE_STRING)
        {
            if (type1 == VM_TYPE_STRING)
                return sp;
            t.s = src.s; // the value's reference moves into the entry
            break;
        }
        if (type2 == VM_TYPE_VARIABLE)
        {
            t.v.str = src.s; // the entry's reference moves into the value
            t.v.flags = 0;
            t.v.kind = KIND_STRING;
            break;
        }
        // Converted to a number or a bool: the string goes once done.
        taken.v[0].str = src.s;
        taken.v[0].flags = 0;
        taken.v[0].kind = KIND_STRING;
        const char* text = VM_StringText(src.s);
        bool failed = false;
        switch (type2)
        {
        case VM_TYPE_DOUBLE:
        case VM_TYPE_FLOAT:
        {
            const double d = VM_StringToReal(text, true, &failed);
            t.d = d;
            t.f = float(d);
            break;
        }
        case VM_TYPE_INT:
        case VM_TYPE_LONG:
        {
            const int64_t l = VM_StringToInt64(text, true, &failed);
            t.l = l;
            t.i = int32_t(uint32_t(uint64_t(l)));
            break;
        }
        default: // b
            t.i = VM_StringToBool(text, true, &failed) ? 1 : 0;
            break;
        }
        break;
    }
    }
    return PutTarget(base, t);
}

// The ECMAScript conversions: the top entry as a value, to a bool or a number.
__attribute__((noinline)) uint8_t* ScriptConv(uint32_t word, uint8_t* sp, bool toBool)
{
    VMTakenValues taken;
    uint8_t* base = VM_StackEntryToValue(&taken.v[0], VM_Type1(word), sp);
    if ((taken.v[0].kind & KIND_MASK) == KIND_UNSET)
    {
        VM_ThrowReferenceError("%s", "could not find lhs variable on conv");
        return base;
    }
    if (toBool)
    {
        base -= 4;
        VMStack_PutI32(base, JS_ToBoolean(&taken.v[0]) ? 1 : 0);
        return base;
    }
    RValue n;
    RValue_SetUndefined(&n);
    const int status = JS_ToNumber(&n, &taken.v[0], false);
    if (status == JS_STATUS_RESUME)
        return base;
    if (status != JS_STATUS_DONE)
    {
        RuntimeErrorText("DoConv - could not convert expr to a number");
        return base;
    }
    return VM_PushRealValue(base, VM_NumberOf(&n));
}

} // namespace

uint8_t* DoConv(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context)
{
    (void)operand;
    const int mode = VM_Mode(word);
    if ((mode & 1) != 0)
        return ScriptConv(word, sp, true);
    if ((mode & 2) != 0)
        return ScriptConv(word, sp, false);
    return TypedConv(word, sp, context);
}
