/*
 * Turns script values into C++ numbers, booleans, pointers and hashes, and into text. The numeric
 * converters switch on the value's kind, pass an object through JS_ToNumber and start over on the
 * result, and report kinds they cannot convert before returning a zero value. The text side
 * funnels into AppendValueText, which recurses through arrays, runs an object's toString and
 * appends to a growing buffer. That recursion shares g_Text, which holds the containers now being
 * printed and the depths that decide quoting and cutting. RValue_ToNewString and
 * RValue_ToStringRecord wrap the result in a block or a string record.
 */
#include "Files/Code/Code_Conversion.h"
#include "Files/Code/Code_RuntimeError.h"
#include "Files/Code/Code_Services.h"

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Builtin.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_JSCall.h"
#include "Files/Code/Code_JSConvert.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Property.h"
#include "Files/Support/Support_CRC32.h"
#include "Files/Support/Support_Console.h"
#include "Platform/MemoryManager.h"
#include "Platform/Platform_Array.h"
#include "Platform/Platform_Thread.h"

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>

namespace
{

// Converts an object through the number conversion of the object layer.
RValue ObjectAsNumber(const RValue* v)
{
    RValue n;
    // The result starts as undefined, so it is a defined value for the converters to switch on
    // even if the conversion stores nothing.
    RValue_SetUndefined(&n);
    JS_ToNumber(&n, v);
    return n;
}

// Null both for a missing record and for a record without text. The converters treat either as a
// silent zero, false or null and report no error, unlike text that fails to parse.
const char* StringText(const RValue* v)
{
    return v->str != nullptr ? v->str->text : nullptr;
}

} // namespace

// --- Converters ---

int32_t ValueToInt32(const RValue* v)
{
    // The mask strips whatever else is stored in the kind field, so only the bare kind selects the
    // case.
    switch (v->kind & KIND_MASK)
    {
    case KIND_REAL:
    case KIND_BOOL:
        return TruncToInt32(v->real);
    case KIND_STRING:
    {
        const char* text = StringText(v);
        if (text == nullptr)
            return 0;
        int32_t result = 0;
        if (!VM_ParseInt32(text, &result))
        {
            RuntimeError("unable to convert string \"%s\" to integer", text);
            return 0;
        }
        return result;
    }
    case KIND_INT32:
        return v->i32;
    case KIND_INT64:
    case KIND_PTR:
        // Keeps the low 32 bits rather than clamping: 0x100000005 becomes 5, and 0xFFFFFFFF
        // becomes -1. Going through unsigned types makes the cut plain bit selection.
        return int32_t(uint32_t(uint64_t(v->i64)));
    case KIND_OBJECT:
    {
        // The object is reduced to a number value first and the function calls itself on that, so
        // the result follows the same truncation and error rules as a value passed directly.
        const RValue n = ObjectAsNumber(v);
        return ValueToInt32(&n);
    }
    case KIND_ARRAY:
        RuntimeError("I32 argument is array");
        return 0;
    case KIND_UNDEFINED:
        RuntimeError("I32 argument is undefined");
        return 0;
    case KIND_UNSET:
        RuntimeError("I32 argument is unset");
        return 0;
    default:
        RuntimeError("I32 argument incorrect type %d", int(v->kind & KIND_MASK));
        return 0;
    }
}

int64_t ValueToInt64(const RValue* v)
{
    switch (v->kind & KIND_MASK)
    {
    case KIND_REAL:
    case KIND_BOOL:
        return TruncToInt64(v->real);
    case KIND_STRING:
    {
        const char* text = StringText(v);
        if (text == nullptr)
            return 0;
        bool failed = false;
        return VM_StringToInt64(text, true, &failed);
    }
    case KIND_INT32:
        return int64_t(v->i32);
    case KIND_INT64:
    case KIND_PTR:
        return v->i64;
    case KIND_OBJECT:
    {
        const RValue n = ObjectAsNumber(v);
        return ValueToInt64(&n);
    }
    case KIND_ARRAY:
        RuntimeError("INT64 argument is array");
        return 0;
    case KIND_UNDEFINED:
        RuntimeError("I64 argument is undefined");
        return 0;
    case KIND_UNSET:
        RuntimeError("I64 argument is unset");
        return 0;
    default:
        RuntimeError("I64 argument incorrect type %d", int(v->kind & KIND_MASK));
        return 0;
    }
}

// The numeric kinds convert directly, and a 64-bit integer beyond 2^53 may be rounded to the
// nearest double. Pointers, arrays and undefined have no case of their own here: they reach the
// default, whose message gives the kind's name instead of its number.
double ValueToReal(const RValue* v)
{
    switch (v->kind & KIND_MASK)
    {
    case KIND_REAL:
    case KIND_BOOL:
        return v->real;
    case KIND_STRING:
    {
        const char* text = StringText(v);
        if (text == nullptr)
            return 0.0;
        double d = 0.0;
        if (!VM_ParseReal(text, &d))
        {
            RuntimeError("unable to convert string \"%s\" to number", text);
            return 0.0;
        }
        return d;
    }
    case KIND_INT32:
        return double(v->i32);
    case KIND_INT64:
        return double(v->i64);
    case KIND_OBJECT:
    {
        const RValue n = ObjectAsNumber(v);
        return ValueToReal(&n);
    }
    case KIND_UNSET:
        RuntimeError("REAL argument is unset");
        return 0.0;
    default:
        RuntimeError("REAL argument incorrect type %s", ValueKindName(v));
        return 0.0;
    }
}

bool ValueToBool(const RValue* v)
{
    switch (v->kind & KIND_MASK)
    {
    case KIND_REAL:
    case KIND_BOOL:
        // The threshold is 0.5, not zero: 0.5 itself, negative numbers and NaN are false, while
        // 0.6 is true. The integer cases agree in that they also need a value above zero, so -1 is
        // false.
        return v->real > 0.5;
    case KIND_STRING:
    {
        const char* text = StringText(v);
        if (text == nullptr)
            return false;
        bool failed = false;
        return VM_StringToBool(text, true, &failed);
    }
    case KIND_INT32:
        return v->i32 > 0;
    case KIND_INT64:
        return v->i64 > 0;
    case KIND_PTR:
        return v->ptr != nullptr;
    case KIND_OBJECT:
        return v->obj != nullptr;
    case KIND_ARRAY:
        RuntimeError("bool argument is array");
        return false;
    case KIND_UNDEFINED:
        // Undefined is an ordinary false here and reports nothing, whereas the integer and pointer
        // converters treat it as an error.
        return false;
    case KIND_UNSET:
        RuntimeError("bool argument is unset");
        return false;
    default:
        RuntimeError("bool argument incorrect type %d", int(v->kind & KIND_MASK));
        return false;
    }
}

void* ValueToPtr(const RValue* v)
{
    switch (v->kind & KIND_MASK)
    {
    case KIND_REAL:
    case KIND_BOOL:
        return reinterpret_cast<void*>(intptr_t(TruncToInt64(v->real)));
    case KIND_STRING:
    {
        const char* text = StringText(v);
        if (text == nullptr)
            return nullptr;
        // The text is read as hexadecimal with or without a 0x prefix, so "1F" gives address 31.
        // Reading stops at the first character that is no hex digit, and text without a leading
        // number gives null without an error.
        return reinterpret_cast<void*>(intptr_t(strtoll(text, nullptr, 16)));
    }
    case KIND_INT32:
        // Widening is signed, so -1 becomes an address with all bits set, not 0xFFFFFFFF on a
        // 64-bit platform.
        return reinterpret_cast<void*>(intptr_t(v->i32));
    case KIND_INT64:
    case KIND_PTR:
    case KIND_OBJECT:
        return v->ptr;
    case KIND_ARRAY:
        RuntimeError("PTR argument is array");
        return nullptr;
    case KIND_UNDEFINED:
        RuntimeError("PTR argument is undefined");
        return nullptr;
    case KIND_UNSET:
        RuntimeError("PTR argument is unset");
        return nullptr;
    default:
        RuntimeError("PTR argument incorrect type %d", int(v->kind & KIND_MASK));
        return nullptr;
    }
}

// Equal hashes do not mean equal values, so a caller still has to compare. Reals lose their
// fraction first, which puts 1.2 and 1.9 both at 1, the hash undefined has as well.
uint32_t ValueToHash(const RValue* v)
{
    switch (v->kind & KIND_MASK)
    {
    case KIND_REAL:
        return uint32_t(TruncToInt32(v->real));
    case KIND_STRING:
        if (v->str == nullptr)
            return 0;
        return CRC32_String(v->str->text);
    case KIND_ARRAY:
        if (v->arr == nullptr)
            return 0;
        // An array is hashed by the address of its item storage, not by its contents: two arrays
        // with equal elements normally hash differently.
        return uint32_t(reinterpret_cast<uintptr_t>(v->arr->items));
    case KIND_UNDEFINED:
        return 1;
    case KIND_UNSET:
        RuntimeError("HASH argument is unset");
        return uint32_t(uint64_t(v->i64));
    default:
        return uint32_t(uint64_t(v->i64));
    }
}

// --- Text visited set and nesting counters ---

namespace
{

// State shared by all nested conversions, including those started by a toString that a conversion
// calls. The depths only make sense together: containerDepth counts every open container, and
// codeDepth is the part of it that belongs to callers of the running code.
struct TextState
{
    TArray<const void*> visited; // sorted by address
    int conversions = 0;         // text conversions in progress
    int containerDepth = 0;      // arrays and structs being printed
    // The depth at which the toString running now began: the containers
    // below it are its caller's, so a string it converts is not quoted,
    // while the nesting bound counts them all.
    int codeDepth = 0;
};

// A plain global without a lock, so two threads must not convert values to text at the same time.
TextState g_Text;
// Whether a string met now is inside a container the running code prints.
bool InsideContainer()
{
    return g_Text.containerDepth > g_Text.codeDepth;
}

// Binary search for the first position whose address is not below the pointer: the place of an
// entry if it is present, else where it must be inserted to keep the order. Returns the count when
// every entry is lower, so callers check the bound before reading.
int LowerBound(const void* pointer)
{
    int lo = 0, hi = g_Text.visited.Count();
    // Addresses are compared as integers because the order of unrelated pointers under < is not
    // specified by the language.
    const uintptr_t key = reinterpret_cast<uintptr_t>(pointer);
    while (lo < hi)
    {
        const int mid = (lo + hi) / 2;
        if (reinterpret_cast<uintptr_t>(g_Text.visited[mid]) < key)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// Counts a conversion for its lifetime; the outermost one starts with an
// empty visited set. The counters come back also when an error unwinds a
// conversion, so a failed print leaves no stale state behind.
class ConversionScope
{
public:
    ConversionScope()
    {
        // Only the outermost conversion sees zero before the increment. A nested one must not
        // clear the set, or the containers still open around it would be forgotten and a cycle
        // through them would go unnoticed.
        if (g_Text.conversions++ == 0)
            g_Text.visited.Clear();
    }
    ~ConversionScope() { --g_Text.conversions; }
};

// Enters a pointer into the visited set and marks the container depth for
// the lifetime of the scope.
class VisitScope
{
public:
    explicit VisitScope(const void* pointer) : m_pointer(pointer), m_position(TextVisited_Add(pointer))
    {
        ++g_Text.containerDepth;
    }
    // The stored position is still right here because scopes close in reverse order. If 0x200 sits
    // at 0 and an inner 0x100 is inserted at 0, the outer entry moves to 1, but the inner removal
    // brings it back to 0 before the outer scope ends.
    ~VisitScope()
    {
        --g_Text.containerDepth;
        TextVisited_Remove(m_position, m_pointer);
    }

private:
    const void* m_pointer;
    int m_position;
};

// Whether an array or struct met now is cut: nested too deep for its text.
bool NestedTooDeep()
{
    // The depth test bounds the recursion by count, the stack test by what is really left, since
    // script code run between the levels uses stack as well.
    return g_Text.containerDepth >= kMaxValueNesting || Thread_StackLow();
}
// The quotes are part of the literal because it is appended directly, without passing through the
// string case that adds them.
constexpr char kTooDeepText[] = "\"Warning: nesting too deep\"";

// Appends n bytes and keeps the buffer terminated, moving the cursor past the new text but not
// past the terminator. The text must not point into the buffer itself, which may move when it
// grows. If growing fails, the text is dropped and cursor, buffer and capacity stay as they were.
void AppendBytes(char** cursor, char** buffer, int* capacity, const char* text, size_t n)
{
    // The offset is taken before the reallocation, since the old cursor means nothing once the
    // block has moved.
    const size_t used = size_t(*cursor - *buffer);
    const size_t needed = used + n + 1;
    if (needed > size_t(*capacity))
    {
        // Doubling keeps many small appends cheap, and a long text gets what it needs at once:
        // with capacity 4, 3 bytes used and 5 to add, needed is 9, doubling gives only 8, so 10
        // are allocated.
        size_t grown = size_t(*capacity) * 2;
        if (grown < needed + 1)
            grown = needed + 1;
        char* block = static_cast<char*>(MemRealloc(*buffer, grown));
        if (block == nullptr)
            return;
        *buffer = block;
        *cursor = block + used;
        *capacity = int(grown);
    }
    memcpy(*cursor, text, n);
    *cursor += n;
    **cursor = '\0';
}

void AppendText(char** cursor, char** buffer, int* capacity, const char* text)
{
    AppendBytes(cursor, buffer, capacity, text, strlen(text));
}

locale_t CNumericLocale()
{
    // Created once on first use and kept for later calls. The "C" locale guarantees a point as the
    // decimal separator whatever locale the program has set.
    static locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

// The object's text is what its toString returns. Nothing is appended when the name is unknown, no
// toString is found or it is not callable, or when the result is not a string.
void AppendObjectText(char** cursor, char** buffer, int* capacity, ZrObjectBase* object)
{
    const int32_t id = g_InterpreterServices.findVariable("toString");
    if (id < 0)
        return;
    const RValue* member = nullptr;
    // The nearest definition wins: the object itself is asked first, then each prototype in turn.
    // An unset cell counts as absent, so the search goes on past it.
    for (ZrObjectBase* o = object; o != nullptr && member == nullptr; o = o->m_prototype)
    {
        const RValue* cell = o->PeekMember(id);
        if (cell != nullptr && (cell->kind & KIND_MASK) != KIND_UNSET)
            member = cell;
    }
    if (member == nullptr)
        return;
    ScopedRValue function;
    // The original object is passed, not the prototype that held the member, so an inherited
    // property is read on behalf of the object being printed.
    ReadValueOrProperty(&function.v, member, object, ARRAY_INDEX_NONE);
    if (!JS_IsCallable(&function.v))
        return;
    ScopedRValue result;
    {
        // The toString is code of its own: what it turns into text is not
        // inside the containers printed here (a string it converts is not
        // quoted). What is being printed stays visited, and stays counted
        // against the nesting bound.
        struct OwnDepth
        {
            // The initializer runs before the constructor body, so the old depth is saved before
            // it is replaced. With two containers open, codeDepth becomes 2: a string converted by
            // the toString is bare, but one inside an array it prints is at depth 3 and quoted.
            int saved = g_Text.codeDepth;
            OwnDepth() { g_Text.codeDepth = g_Text.containerDepth; }
            ~OwnDepth() { g_Text.codeDepth = saved; }
        } ownDepth;
        JS_CallValue(object, &result.v, &function.v, 0, nullptr);
    }
    if (result.v.kind == KIND_STRING && result.v.str != nullptr && result.v.str->text != nullptr)
        AppendText(cursor, buffer, capacity, result.v.str->text);
}

} // namespace

// Returns the position to hand back to TextVisited_Remove, or -1 when the insertion failed.
// Duplicates are not refused, so callers test TextVisited_Contains first.
int TextVisited_Add(const void* pointer)
{
    const int position = LowerBound(pointer);
    return g_Text.visited.Insert(position, pointer) != nullptr ? position : -1;
}

bool TextVisited_Contains(const void* pointer)
{
    const int position = LowerBound(pointer);
    return position < g_Text.visited.Count() && g_Text.visited[position] == pointer;
}

void TextVisited_Remove(int position, const void* pointer)
{
    // Position and pointer must both match. A mismatch is logged and the set left alone, so that
    // another container's entry is not removed by mistake.
    if (position < 0 || position >= g_Text.visited.Count() || g_Text.visited[position] != pointer)
    {
        g_pMainLog->Output("This should not happen\n");
        return;
    }
    g_Text.visited.RemoveAt(position);
}

int TextVisited_Count()
{
    return g_Text.visited.Count();
}

// --- Text forms ---

namespace
{

// The decimal digits of v, written backwards ending just before end; the
// first digit's position.
char* DigitsBefore(char* end, uint64_t v)
{
    static const char kPairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    // Two digits are taken per division: 12345 yields 45, then 23, and the final 1 is written
    // alone. Zero skips the loop and gives a single "0".
    while (v >= 100)
    {
        const unsigned pair = unsigned(v % 100) * 2;
        v /= 100;
        *--end = kPairs[pair + 1];
        *--end = kPairs[pair];
    }
    if (v >= 10)
    {
        *--end = kPairs[v * 2 + 1];
        *--end = kPairs[v * 2];
    }
    else
    {
        *--end = char('0' + v);
    }
    return end;
}

// A sign when negative, then the digits of magnitude; the length written.
int SignedText(char* buffer, bool negative, uint64_t magnitude)
{
    // A 64-bit magnitude has at most 20 digits. The caller's buffer needs 22 bytes for the widest
    // case, with sign and terminator.
    char digits[24];
    char* end = digits + sizeof digits;
    char* first = DigitsBefore(end, magnitude);
    char* out = buffer;
    if (negative)
        *out++ = '-';
    const size_t n = size_t(end - first);
    memcpy(out, first, n);
    out[n] = '\0';
    return int(out - buffer) + int(n);
}

// "%.2f" of a double that is not a whole number (so below 2^52 in
// magnitude): the exact binary value rounded to hundredths, half to even,
// as the C library rounds it; "-" also when the rounded value is 0.
int HundredthsText(char* buffer, double d)
{
    uint64_t bits;
    memcpy(&bits, &d, sizeof bits);
    const bool negative = (bits >> 63) != 0;
    const int exponent = int((bits >> 52) & 0x7FF);
    const uint64_t fraction = bits & ((uint64_t(1) << 52) - 1);
    // |d| = mantissa / 2^shift, shift >= 1 as d is not whole.
    const uint64_t mantissa = exponent == 0 ? fraction : (fraction | (uint64_t(1) << 52));
    // Subnormal numbers have no implied leading bit and a fixed scale, hence the separate
    // constants. The range of shift reaches 1074, so the test below also keeps the 64-bit shifts
    // within their defined range.
    const int shift = exponent == 0 ? 1074 : 1075 - exponent;
    uint64_t hundredths = 0;
    // mantissa * 100 < 2^60: from a shift of 61 on the value is below half a
    // hundredth (and never exactly half, 100 not being a power of two).
    if (shift <= 60)
    {
        const uint64_t scaled = mantissa * 100;
        hundredths = scaled >> shift;
        const uint64_t rest = scaled & ((uint64_t(1) << shift) - 1);
        const uint64_t half = uint64_t(1) << (shift - 1);
        // Ties go to the even neighbour: 0.125 is exactly 12.5 hundredths and gives 0.12, while
        // 0.375 is 37.5 and gives 0.38. Rounding happens before the split into whole and cents, so
        // 1.999 carries over cleanly to 2.00.
        if (rest > half || (rest == half && (hundredths & 1) != 0))
            ++hundredths;
    }
    int n = SignedText(buffer, negative, hundredths / 100);
    const unsigned cents = unsigned(hundredths % 100);
    buffer[n++] = '.';
    buffer[n++] = char('0' + cents / 10);
    buffer[n++] = char('0' + cents % 10);
    buffer[n] = '\0';
    return n;
}

} // namespace

int FormatInt32Text(char* buffer, int32_t i)
{
    return FormatInt64Text(buffer, int64_t(i));
}

int FormatInt64Text(char* buffer, int64_t i)
{
    // Negating in unsigned arithmetic also covers the smallest 64-bit value, whose magnitude 2^63
    // does not fit in int64_t.
    return SignedText(buffer, i < 0, i < 0 ? 0 - uint64_t(i) : uint64_t(i));
}

int FormatRealText(char* buffer, double d)
{
    if (std::isnan(d))
    {
        memcpy(buffer, "NaN", 4);
        return 3;
    }
    if (std::isinf(d))
    {
        memcpy(buffer, d > 0 ? "inf" : "-inf", d > 0 ? 4 : 5);
        return d > 0 ? 3 : 4;
    }
    const int64_t whole = TruncToInt64(d);
    // Whole values print without decimals, so 3.0 gives "3", and negative zero gives "0" because
    // it compares equal to 0.
    if (double(whole) == d)
        return FormatInt64Text(buffer, whole);
    if (std::fabs(d) < 4503599627370496.0) // 2^52: from there on every double is whole
        return HundredthsText(buffer, d);
    // Whole numbers beyond the 64-bit range: every digit of the exact value.
    const locale_t old = uselocale(CNumericLocale());
    // snprintf returns the length it wanted to write and callers use that as a byte count, so the
    // buffer must hold the longest result: 309 digits for the largest double, plus sign, point,
    // two decimals and terminator.
    const int n = snprintf(buffer, kNumberTextSize, "%.2f", d);
    uselocale(old);
    return n;
}

// Appends the text of one value at the cursor, calling itself for array elements. Cursor, buffer
// and capacity are passed by address because any append may move the block.
void AppendValueText(char** cursor, char** buffer, int* capacity, const RValue* v)
{
    ConversionScope conversion;
    // Some values add nothing, such as an object without a toString, and the buffer must still be
    // a valid empty string then.
    if (*cursor != nullptr && *cursor - *buffer < *capacity)
        **cursor = '\0';
    char number[kNumberTextSize];
    switch (v->kind & KIND_MASK)
    {
    case KIND_REAL:
    {
        const int n = FormatRealText(number, v->real);
        AppendBytes(cursor, buffer, capacity, number, size_t(n));
        break;
    }
    case KIND_STRING:
    {
        const char* text = StringText(v);
        if (text == nullptr)
            break;
        // Quotes are added only around strings inside a printed container; the text between them
        // is copied as it is, without escaping.
        if (InsideContainer())
        {
            AppendBytes(cursor, buffer, capacity, "\"", 1);
            AppendText(cursor, buffer, capacity, text);
            AppendBytes(cursor, buffer, capacity, "\"", 1);
        }
        else
        {
            AppendText(cursor, buffer, capacity, text);
        }
        break;
    }
    case KIND_ARRAY:
    {
        RefDynamicArrayOfRValue* array = v->arr;
        // The set holds only containers still open, so an array appearing twice side by side is
        // printed twice and only a real cycle is cut. A null array gets the same warning text.
        if (array == nullptr || TextVisited_Contains(array))
        {
            AppendText(cursor, buffer, capacity, "\"Warning: recursive array found\"");
            break;
        }
        if (NestedTooDeep())
        {
            AppendText(cursor, buffer, capacity, kTooDeepText);
            break;
        }
        VisitScope visit(array);
        // An element's toString may drop every other reference to the
        // array (or change the place v points at) and a collection run in
        // it: the walk holds the array itself and reads through a holder
        // of its own.
        const GCRootObject heldArray(array);
        RValue holder = *v;
        AppendText(cursor, buffer, capacity, "[ ");
        // The length is read again on each pass because an element's toString may shorten or
        // extend the array. The array 1, "a" gives [ 1,"a" ], and an empty one gives the brackets
        // with two spaces between them.
        for (int32_t i = 0; i < array->length; ++i)
        {
            if (i > 0)
                AppendBytes(cursor, buffer, capacity, ",", 1);
            ScopedRValue element;
            ArrayGetElement(&element.v, &holder, nullptr, i, false, false);
            AppendValueText(cursor, buffer, capacity, &element.v);
        }
        AppendText(cursor, buffer, capacity, " ]");
        break;
    }
    case KIND_PTR:
        if (v->ptr == nullptr)
            AppendText(cursor, buffer, capacity, "null");
        else
        {
            const int n = snprintf(number, sizeof number, "%p", v->ptr);
            AppendBytes(cursor, buffer, capacity, number, size_t(n));
        }
        break;
    case KIND_UNDEFINED:
        AppendText(cursor, buffer, capacity, "undefined");
        break;
    case KIND_OBJECT:
    {
        ZrObjectBase* object = v->obj;
        if (object == nullptr)
        {
            AppendText(cursor, buffer, capacity, "null");
            break;
        }
        if (TextVisited_Contains(object))
        {
            AppendText(cursor, buffer, capacity, "\"Warning: recursive struct found\"");
            break;
        }
        if (NestedTooDeep())
        {
            AppendText(cursor, buffer, capacity, kTooDeepText);
            break;
        }
        VisitScope visit(object);
        AppendObjectText(cursor, buffer, capacity, object);
        break;
    }
    case KIND_INT32:
    {
        const int n = FormatInt32Text(number, v->i32);
        AppendBytes(cursor, buffer, capacity, number, size_t(n));
        break;
    }
    case KIND_INT64:
    {
        const int n = FormatInt64Text(number, v->i64);
        AppendBytes(cursor, buffer, capacity, number, size_t(n));
        break;
    }
    case KIND_BOOL:
        AppendBytes(cursor, buffer, capacity, v->real != 0.0 ? "1" : "0", 1);
        break;
    case KIND_UNSET:
        // Nothing is appended for an unset value, so if the error returns, the text so far stands.
        RuntimeError("STRING argument is unset");
        break;
    default:
        break;
    }
}

// Hands the caller a terminated block of exactly the text's size, to be released with MemFree.
// When an allocation here fails, out is left null.
void RValue_ToNewString(char** out, const RValue* v, int initialSize)
{
    if (initialSize < 1)
        initialSize = 1;
    int capacity = initialSize;
    char* block = static_cast<char*>(MemAlloc(size_t(capacity)));
    *out = nullptr;
    if (block == nullptr)
        return;
    struct BlockGuard
    {
        // Points at the variable, not at the block, because appending may replace the block; the
        // guard then frees the current one. This also covers an error that unwinds out of a
        // toString.
        char** p;
        bool keep = false;
        ~BlockGuard()
        {
            if (!keep)
                MemFree(*p);
        }
    } guard{&block};
    char* cursor = block;
    AppendValueText(&cursor, &block, &capacity, v);
    const size_t length = size_t(cursor - block);
    char* exact = static_cast<char*>(MemRealloc(block, length + 1));
    if (exact == nullptr)
        return;
    // From here the caller owns the memory. Until the final reallocation has succeeded the guard
    // stays responsible for the old block.
    guard.keep = true;
    *out = exact;
}

// Returns a record carrying a reference for the caller. Numbers and booleans are formatted on the
// stack without entering the shared text state; the other kinds go through RValue_ToNewString,
// except a string that can be shared.
RefString* RValue_ToStringRecord(const RValue* v)
{
    char number[kNumberTextSize];
    int n;
    switch (v->kind & KIND_MASK)
    {
    case KIND_REAL:
        n = FormatRealText(number, v->real);
        break;
    case KIND_INT32:
        n = FormatInt32Text(number, v->i32);
        break;
    case KIND_INT64:
        n = FormatInt64Text(number, v->i64);
        break;
    case KIND_BOOL:
        return RefString::MakeOfLength(v->real != 0.0 ? "1" : "0", 1);
    case KIND_STRING:
        // Strings are never changed while shared, so the text form of a
        // string is its own record (inside a container's text it is quoted).
        if (v->str != nullptr && v->str->text != nullptr && !InsideContainer())
        {
            // The returned record is the value's own, so the caller's reference has to be counted
            // separately from the one the value holds.
            v->str->AddRef();
            return v->str;
        }
        [[fallthrough]];
    default:
    {
        char* text = nullptr;
        RValue_ToNewString(&text, v, 256);
        // A failed conversion yields an empty record instead of a null one.
        RefString* record = text != nullptr ? RefString::Make(text) : RefString::Make("");
        MemFree(text);
        return record;
    }
    }
    return RefString::MakeOfLength(number, n);
}
