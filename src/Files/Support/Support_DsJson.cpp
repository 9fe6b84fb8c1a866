#include "Files/Support/Support_DsJson.h"

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Conversion.h"
#include "Files/Code/Code_Door.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_GCHeld.h"
#include "Files/Code/Code_JSObject.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_RuntimeError.h"
#include "Files/Support/Support_DsCommon.h"
#include "Files/Support/Support_DsList.h"
#include "Files/Support/Support_DsMap.h"
#include "Files/Support/Support_JsonAlloc.h"
#include "Files/Support/Support_String.h"
#include "Platform/MemoryManager.h"
#include "Platform/Platform_Thread.h"

#include <json-c/json.h>

#include <algorithm>
#include <cassert>
#include <cctype>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

namespace
{

// Containers are not followed deeper than this, nor while the stack runs
// low: a structure nested deeper (or a chain of containers holding each
// other) would otherwise exhaust the stack here. The cut place becomes
// null.
constexpr int kMaxDepth = kMaxValueNesting;

// The containers whose members are being converted; one that meets itself
// becomes null at the inner place.
std::vector<const void*> g_Visited;

class VisitScope
{
public:
    explicit VisitScope(const void* container) : m_container(container) { g_Visited.push_back(container); }
    ~VisitScope() { g_Visited.erase(std::find(g_Visited.begin(), g_Visited.end(), m_container)); }
    VisitScope(const VisitScope&) = delete;
    VisitScope& operator=(const VisitScope&) = delete;
    static bool Contains(const void* container)
    {
        return std::find(g_Visited.begin(), g_Visited.end(), container) != g_Visited.end();
    }

private:
    const void* m_container;
};

// The index a marked value holds.
int32_t MarkedIndex(const RValue* value)
{
    switch (RValue_Kind(value))
    {
    case KIND_REAL:
    case KIND_BOOL:
        return std::isfinite(value->real) && std::fabs(value->real) < 2147483647.0 ? int32_t(value->real)
                                                                                   : -1;
    case KIND_INT32:
        return value->i32;
    case KIND_INT64:
        return value->i64 >= 0 && value->i64 <= INT32_MAX ? int32_t(value->i64) : -1;
    default:
        return -1;
    }
}

// A key used as it is: a string with text.
bool IsTextKey(const RValue* key)
{
    return RValue_Kind(key) == KIND_STRING && key->str != nullptr && key->str->text != nullptr;
}

// Any other key is written as its value text.
std::string KeyText(const RValue* key)
{
    if (IsTextKey(key))
        return key->str->text;
    char* text = nullptr;
    RValue_ToNewString(&text, key, 32);
    std::string result = text != nullptr ? text : "";
    MemFree(text);
    return result;
}

// The JSON text of values, laid out as json-c writes its objects ("{ "a":
// 1.0 }", "[ 1.0, 2 ]", "{ }", "[ ]") and escaped as json-c escapes its
// strings. The text is written twice over the same values: the first pass
// only counts its bytes, the second writes them into a block of exactly
// that size, so the whole text is made with one checked allocation and
// nothing of it can be lost on the way (a text is never cut short).
//
// The one way game code runs here is the text of a ds_map key that is no
// string (a struct's toString, or the structs in an array). The count runs
// no such code: it stops where it would, and the text is then written in
// one pass into a text that grows, so each key's code runs once and the
// text is what that pass wrote. That code may change or destroy any
// container being written and drop every other reference to it, and a
// collection may run in it: a map's members are written from copies of its
// entries, the arrays and structs being walked are roots, and a list is
// found again by its index for each element.
//
// The count stops as soon as it passes the longest text a string can hold:
// a value that would make a larger one is not walked to its end. A
// container reached through several members (an array holding another
// twice, that one holding a third twice ...) has the same text at each
// place of the same depth, so once its text is written it is repeated from
// the first place instead of walked again; walked anew each time, such a
// chain of 30 arrays would take 2^30 walks for a text of gigabytes.
class JsonWriter
{
public:
    // Counting (out null; the count stops once it passes the longest
    // string, or where game code would run) or writing into capacity bytes
    // at out (where no game code runs: the count has said so).
    JsonWriter(char* out, size_t capacity) : m_out(out), m_capacity(capacity) {}
    // Writing into a text that grows as it is written, running the code of
    // the keys (it stops, as the count does, once it passes the longest
    // string).
    explicit JsonWriter(std::string* text) : m_text(text), m_runsCode(true) {}

    void Value(const RValue* value, int depth);
    void Map(const CDS_Map* map, int depth);

    size_t Length() const { return m_length; }
    // Whether the count passed the longest text a string can hold.
    bool TooLong() const { return m_stopped && !m_needsCode; }
    // Whether the writing pass wrote what the counting pass counted.
    bool Wrote(size_t counted) const { return m_length == counted && !m_stopped; }
    // Whether the count stopped where a key's text would run game code.
    bool NeedsCode() const { return m_needsCode; }

private:
    // A container's text written once, for the places that repeat it.
    struct Written
    {
        size_t start;
        size_t length;
    };
    struct PlaceKey
    {
        const void* container;
        int depth;
        bool operator==(const PlaceKey&) const = default;
    };
    struct PlaceHash
    {
        size_t operator()(const PlaceKey& k) const
        {
            return std::hash<const void*>()(k.container) ^ (size_t(k.depth) * 0x9E3779B97F4A7C15ull);
        }
    };
    // Texts shorter than this are walked again: the walk is as cheap as a
    // copy, and the table stays small.
    static constexpr size_t kRepeatBytes = 256;

    void Put(const char* bytes, size_t n)
    {
        if (m_stopped)
            return;
        if (m_out == nullptr)
        {
            m_length += n;
            m_stopped = m_length > kMaxStringBytes;
            if (m_text != nullptr && !m_stopped)
                m_text->append(bytes, n);
            return;
        }
        if (n > m_capacity - m_length)
        {
            m_stopped = true;
            return;
        }
        memcpy(m_out + m_length, bytes, n);
        m_length += n;
    }
    void Put(const char* text) { Put(text, strlen(text)); }
    // A null that stands for a member cut off where it was reached (too deep,
    // or a container holding itself): the text around it depends on the
    // place, so it is not repeated elsewhere.
    void Cut()
    {
        ++m_cuts;
        Put("null", 4);
    }
    // The text of a container at depth: write() walks its members while it
    // is marked as being written; a text written before for it at that
    // depth is repeated instead.
    template <typename Write> void Container(const void* container, int depth, Write write);
    void String(const char* text);
    void Number(double d);
    void Integer(int32_t i)
    {
        char text[16];
        Put(text, size_t(snprintf(text, sizeof text, "%d", i)));
    }
    void MapMembers(const CDS_Map* map, int depth);
    void List(int32_t index, int depth);
    void Array(const RefDynamicArrayOfRValue* array, int depth);
    void Struct(ZrObjectBase* object, int depth);
    // One member of an object: the separator, the key and the value.
    void Member(bool first, const char* key, const RValue* value, int depth);
    // One element of an array.
    void Element(bool first, const RValue* value, int depth);

    static void AddStructMember(void* writer, const char* name, const RValue* value);

    // A key's text as a member name (any other key than a string may run
    // game code).
    std::string KeyName(const RValue* key);

    char* m_out = nullptr;
    size_t m_capacity = 0;
    std::string* m_text = nullptr;
    bool m_runsCode = false;
    bool m_needsCode = false;
    size_t m_length = 0;
    // Counting: past the longest string; writing: past the block.
    bool m_stopped = false;
    uint64_t m_cuts = 0;
    std::unordered_map<PlaceKey, Written, PlaceHash> m_written;
    // While a struct's members are written: its first member is still to
    // come, and the depth of its members.
    bool m_structFirst = false;
    int m_structDepth = 0;
};

template <typename Write> void JsonWriter::Container(const void* container, int depth, Write write)
{
    if (m_stopped)
        return;
    if (VisitScope::Contains(container))
        return Cut();
    const PlaceKey key{container, depth};
    if (!m_written.empty())
    {
        const auto found = m_written.find(key);
        if (found != m_written.end())
        {
            // (The first text lies wholly before the place being written.)
            const Written text = found->second;
            if (m_text != nullptr)
            {
                // (Its own bytes, which may move as the text grows.)
                const std::string piece = m_text->substr(text.start, text.length);
                return Put(piece.data(), piece.size());
            }
            return Put(m_out != nullptr ? m_out + text.start : nullptr, text.length);
        }
    }
    const size_t start = m_length;
    const uint64_t cuts = m_cuts;
    {
        VisitScope visit(container);
        write();
    }
    if (!m_stopped && m_cuts == cuts && m_length - start >= kRepeatBytes)
        m_written.emplace(key, Written{start, m_length - start});
}

void JsonWriter::String(const char* text)
{
    Put("\"", 1);
    const char* run = text;
    for (const char* at = text; *at != '\0'; ++at)
    {
        const unsigned char c = static_cast<unsigned char>(*at);
        const char* escape = nullptr;
        switch (c)
        {
        case '\b':
            escape = "\\b";
            break;
        case '\n':
            escape = "\\n";
            break;
        case '\r':
            escape = "\\r";
            break;
        case '\t':
            escape = "\\t";
            break;
        case '\f':
            escape = "\\f";
            break;
        case '"':
            escape = "\\\"";
            break;
        case '\\':
            escape = "\\\\";
            break;
        case '/':
            escape = "\\/";
            break;
        default:
            if (c >= 0x20)
                continue;
            break;
        }
        Put(run, size_t(at - run));
        run = at + 1;
        if (escape != nullptr)
        {
            Put(escape, 2);
            continue;
        }
        static const char kHex[] = "0123456789abcdef";
        const char code[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
        Put(code, sizeof code);
    }
    Put(run, strlen(run));
    Put("\"", 1);
}

void JsonWriter::Number(double d)
{
    if (std::isnan(d))
        Put("\"nan\"");
    else if (std::isinf(d))
        Put(d > 0 ? "\"infinity\"" : "\"-infinity\"");
    else
    {
        char text[64];
        Put(text, Json_FormatNumber(d, text));
    }
}

void JsonWriter::Member(bool first, const char* key, const RValue* value, int depth)
{
    Put(first ? " " : ", ");
    String(key);
    Put(": ", 2);
    Value(value, depth + 1);
}

void JsonWriter::Element(bool first, const RValue* value, int depth)
{
    Put(first ? " " : ", ");
    Value(value, depth + 1);
}

void JsonWriter::Map(const CDS_Map* map, int depth)
{
    if (map == nullptr)
        return Put("null", 4);
    Container(map, depth, [&] { MapMembers(map, depth); });
}

std::string JsonWriter::KeyName(const RValue* key)
{
    const uint32_t kind = RValue_Kind(key);
    if (kind != KIND_OBJECT && kind != KIND_ARRAY)
        return KeyText(key);
    if (!m_runsCode)
    {
        m_needsCode = true;
        m_stopped = true;
        return std::string();
    }
    std::string name;
    {
        // The key's code runs through a door: the walk holds its copies
        // and roots, and finds again what it reads from (see the class).
        const CodeDoor keyCode;
        name = KeyText(key);
    }
    // A container written before may be gone and another made in its place.
    m_written.clear();
    return name;
}

void JsonWriter::MapMembers(const CDS_Map* map, int depth)
{
    // Where this pass runs game code (see the class), the members are
    // written from copies of the entries, key and value, held as roots,
    // which nothing the code does to the map can touch.
    GCHeldValues<> copies;
    if (m_runsCode)
    {
        // (Out of memory the manager raises the game's error; off the
        // code thread, where it cannot, the text is not made.)
        if (!copies.Reserve(2 * int64_t(map->Size())))
        {
            m_stopped = true;
            return;
        }
        map->ForEach(
            [&](const DsMapEntry* entry)
            {
                copies.Add(entry->key);
                copies.Add(entry->value);
            });
    }
    const auto forEach = [&](auto&& f)
    {
        if (!m_runsCode)
            return map->ForEach([&](const DsMapEntry* entry) { f(&entry->key, &entry->value); });
        for (int32_t i = 0; i + 1 < copies.Count(); i += 2)
            f(&copies[i], &copies[i + 1]);
    };

    Put("{", 1);
    bool textKeys = true;
    forEach([&](const RValue* key, const RValue*) { textKeys = textKeys && IsTextKey(key); });
    if (textKeys)
    {
        // Keys of text differ from each other: each is a member of its own.
        bool first = true;
        forEach(
            [&](const RValue* key, const RValue* value)
            {
                Member(first, key->str->text, value, depth);
                first = false;
            });
    }
    else
    {
        // Other keys are written as their text, which two keys may share
        // (1 and "1"): as in any JSON object, that member keeps the place of
        // the first and the value of the last.
        std::vector<std::pair<std::string, const RValue*>> members;
        std::unordered_map<std::string, size_t> place;
        forEach(
            [&](const RValue* key, const RValue* value)
            {
                std::string name = KeyName(key);
                const auto found = place.find(name);
                if (found != place.end())
                {
                    members[found->second].second = value;
                    return;
                }
                place.emplace(name, members.size());
                members.emplace_back(std::move(name), value);
            });
        for (size_t i = 0; i < members.size(); ++i)
            Member(i == 0, members[i].first.c_str(), members[i].second, depth);
    }
    Put(" }", 2);
}

void JsonWriter::List(int32_t index, int depth)
{
    const CDS_List* list = DsList_Find(index);
    if (list == nullptr)
        return Put("null", 4);
    Container(list, depth,
              [&]
              {
                  Put("[", 1);
                  // Found again for each element: an element's text may
                  // have destroyed it.
                  for (int32_t i = 0; !m_stopped; ++i)
                  {
                      const CDS_List* now = DsList_Find(index);
                      if (now != list || i >= now->Size())
                          break;
                      Element(i == 0, now->GetValue(i), depth);
                  }
                  Put(" ]", 2);
              });
}

void JsonWriter::Array(const RefDynamicArrayOfRValue* array, int depth)
{
    if (array == nullptr)
        return Put("null", 4);
    const GCRootObject heldArray(const_cast<RefDynamicArrayOfRValue*>(array));
    Container(array, depth,
              [&]
              {
                  Put("[", 1);
                  for (int32_t i = 0; i < array->length && !m_stopped; ++i)
                      Element(i == 0, &array->items[i], depth);
                  Put(" ]", 2);
              });
}

void JsonWriter::AddStructMember(void* writer, const char* name, const RValue* value)
{
    JsonWriter* w = static_cast<JsonWriter*>(writer);
    if (w->m_stopped)
        return;
    w->Member(w->m_structFirst, name, value, w->m_structDepth);
    w->m_structFirst = false;
}

void JsonWriter::Struct(ZrObjectBase* object, int depth)
{
    if (object == nullptr)
        return Put("null", 4);
    const GCRootObject heldStruct(object);
    Container(object, depth,
              [&]
              {
                  Put("{", 1);
                  const bool outerFirst = m_structFirst;
                  const int outerDepth = m_structDepth;
                  m_structFirst = true;
                  m_structDepth = depth;
                  StructToJson(object, this, AddStructMember);
                  m_structFirst = outerFirst;
                  m_structDepth = outerDepth;
                  Put(" }", 2);
              });
}

void JsonWriter::Value(const RValue* value, int depth)
{
    if (m_stopped)
        return;
    if (value == nullptr)
        return Put("null", 4);
    if (depth > kMaxDepth || Thread_StackLow())
        return Cut();
    if ((value->kind & KIND_FLAG_MAP) != 0)
        return Map(DsMap_Find(MarkedIndex(value)), depth);
    if ((value->kind & KIND_FLAG_LIST) != 0)
        return List(MarkedIndex(value), depth);
    switch (RValue_Kind(value))
    {
    case KIND_REAL:
        return Number(value->real);
    case KIND_STRING:
        return String(value->str != nullptr && value->str->text != nullptr ? value->str->text : "");
    case KIND_ARRAY:
        return Array(value->arr, depth);
    case KIND_PTR:
    {
        if (value->ptr == nullptr)
            break;
        char text[32];
        snprintf(text, 19, "%p", value->ptr);
        return String(text);
    }
    case KIND_OBJECT:
        return Struct(value->obj, depth);
    case KIND_INT32:
        return Integer(value->i32);
    case KIND_INT64:
    {
        const int64_t i = value->i64;
        if (i >= -2147483647 && i <= 2147483646)
            return Integer(int32_t(i));
        const double d = double(i);
        // The double must hold the value exactly (2^63 itself is no int64).
        if (d >= -9223372036854775808.0 && d < 9223372036854775808.0 && int64_t(d) == i)
            return Number(d);
        return String(Json_Int64Form(i).c_str());
    }
    case KIND_BOOL:
        return value->real != 0.0 ? Put("true", 4) : Put("false", 5);
    default:
        break;
    }
    Put("null", 4);
}

// The text the writer's function gives (it writes with the writer it is
// handed): counted first, then written into the block that place(length)
// gives (null: no room, already reported). False when no block could be
// had or the text would be longer than a string can hold, which is raised
// as the error of the builtin `name`, with that bound.
template <typename Write, typename Place> bool WriteJson(const char* name, Write write, Place place)
{
    DsMutexScope lock;
    const auto tooLong = [&]
    {
        RuntimeError("%s : string too long, the text would pass the longest string of %llu bytes", name,
                     static_cast<unsigned long long>(kMaxStringBytes));
        return false;
    };
    JsonWriter counter(nullptr, 0);
    write(counter);
    if (counter.TooLong())
        return tooLong();
    if (counter.NeedsCode())
    {
        std::string text;
        JsonWriter grower(&text);
        write(grower);
        if (grower.TooLong())
            return tooLong();
        char* out = place(text.size());
        if (out == nullptr)
            return false;
        memcpy(out, text.data(), text.size());
        return true;
    }
    const size_t length = counter.Length();
    char* out = place(length);
    if (out == nullptr)
        return false;
    JsonWriter writer(out, length);
    write(writer);
    // Both passes read the same values under the same lock from the same
    // depth of the stack, and no game code ran: they cannot differ.
    assert(writer.Wrote(length));
    return writer.Wrote(length);
}

// Writes the text into a new string record for the result.
template <typename Write> bool WriteJsonValue(const char* name, RValue* result, Write write)
{
    RefString* text = nullptr;
    const bool wrote = WriteJson(name, write,
                                 [&](size_t length) -> char*
                                 {
                                     text = RefString::Allocate(int32_t(length));
                                     return text != nullptr ? text->text : nullptr;
                                 });
    if (wrote)
        SetOwnedStringValue(result, text);
    else if (text != nullptr)
        text->Release();
    return wrote;
}

template <typename Write> bool WriteJsonText(const char* name, std::string* result, Write write)
{
    return WriteJson(name, write,
                     [&](size_t length)
                     {
                         result->resize(length);
                         return result->data();
                     });
}

// A JSON string as a value: an int64 for the int64 text form.
void StringValue(RValue* out, const char* text)
{
    int64_t i = 0;
    if (Json_ReadInt64Form(text, &i))
        RValue_SetInt64(out, i);
    else
    {
        out->flags = 0;
        MakeStringValue(out, text);
    }
}

// A JSON scalar as a value for a ds_map or ds_list.
void ScalarValue(RValue* out, json_object* value)
{
    switch (json_object_get_type(value))
    {
    case json_type_boolean:
        RValue_SetReal(out, json_object_get_boolean(value) ? 1.0 : 0.0);
        break;
    case json_type_double:
        RValue_SetReal(out, json_object_get_double(value));
        break;
    case json_type_int:
        // Beyond int64 json-c keeps the value unsigned.
        if (json_object_get_int64(value) == INT64_MAX)
            RValue_SetReal(out, double(json_object_get_uint64(value)));
        else
            RValue_SetReal(out, double(json_object_get_int64(value)));
        break;
    case json_type_string:
        StringValue(out, json_object_get_string(value));
        break;
    default:
        RValue_SetUndefined(out);
        break;
    }
}

// A ds_map or ds_list made for a JSON value. An allocation that fails while
// it is filled raises the error through here: the container is destroyed
// again (with what it holds already) unless its holder took it, so no half
// made container stays behind where the game cannot reach it.
class NewContainer
{
public:
    NewContainer(DsKind kind, int32_t index) : m_kind(kind), m_index(index) {}
    ~NewContainer()
    {
        if (m_index >= 0)
            DS_Destroy(m_kind, m_index);
    }
    NewContainer(const NewContainer&) = delete;
    NewContainer& operator=(const NewContainer&) = delete;
    // The holder takes it: its index.
    int32_t Keep()
    {
        const int32_t index = m_index;
        m_index = -1;
        return index;
    }

private:
    DsKind m_kind;
    int32_t m_index;
};

// A value on its way into a container: released on every way out, and a
// nested container it marks destroyed unless the container took the value.
class HeldValue
{
public:
    HeldValue() { RValue_SetUndefined(&v); }
    ~HeldValue()
    {
        if (!m_taken && (v.kind & KIND_FLAG_MAP) != 0)
            DS_Destroy(DS_KIND_MAP, MarkedIndex(&v));
        else if (!m_taken && (v.kind & KIND_FLAG_LIST) != 0)
            DS_Destroy(DS_KIND_LIST, MarkedIndex(&v));
        RValue_Free(&v);
    }
    HeldValue(const HeldValue&) = delete;
    HeldValue& operator=(const HeldValue&) = delete;
    void Taken() { m_taken = true; }

    RValue v;

private:
    bool m_taken = false;
};

int32_t NewListFromArray(json_object* array);

// The value a member of a JSON object becomes in a ds_map, or an element of
// an array in a ds_list (inList: JSON null is undefined there).
void ContainerValue(RValue* out, json_object* value, bool inList)
{
    if (value == nullptr)
    {
        if (inList)
            RValue_SetUndefined(out);
        else
            RValue_SetPtr(out, nullptr);
        return;
    }
    switch (json_object_get_type(value))
    {
    case json_type_object:
        RValue_SetReal(out, double(Json_NewMapFromObject(value)));
        out->kind |= KIND_FLAG_MAP;
        break;
    case json_type_array:
        RValue_SetReal(out, double(NewListFromArray(value)));
        out->kind |= KIND_FLAG_LIST;
        break;
    default:
        ScalarValue(out, value);
        break;
    }
}

void FillMap(CDS_Map* map, json_object* object)
{
    json_object_object_foreach(object, key, member)
    {
        HeldValue value;
        ContainerValue(&value.v, member, false);
        // A key the map holds already keeps its value (filling an existing
        // map): a container made for the new one goes again.
        if (map->AddKey(key, &value.v))
            value.Taken();
    }
}

int32_t NewListFromArray(json_object* array)
{
    DsMutexScope lock;
    CDS_List* list = new CDS_List();
    NewContainer made(DS_KIND_LIST, DsList_NewIndex(list));
    const size_t length = json_object_array_length(array);
    for (size_t i = 0; i < length; ++i)
    {
        HeldValue value;
        ContainerValue(&value.v, json_object_array_get_idx(array, i), true);
        if (list->Add(&value.v))
            value.Taken();
    }
    return made.Keep();
}

// A new map whose key "default" holds the text (json_decode of what is no
// JSON object or array).
int32_t NewDefaultMap(const char* text)
{
    DsMutexScope lock;
    CDS_Map* map = new CDS_Map();
    NewContainer made(DS_KIND_MAP, DsMap_NewIndex(map));
    HeldValue value;
    StringValue(&value.v, text);
    map->AddKey("default", &value.v);
    return made.Keep();
}

struct JsonRef
{
    json_object* object;
    explicit JsonRef(json_object* o) : object(o) {}
    ~JsonRef() { json_object_put(object); }
    JsonRef(const JsonRef&) = delete;
    JsonRef& operator=(const JsonRef&) = delete;
};

// json-c's reading of a whole text, as json_tokener_parse reads it, with
// its allocations watched: a text it rejects, or one it could not read for
// want of memory. The latter is reported as the failed allocation (the
// game's catchable error on the main thread) once json-c is done.
JsonRead Parse(const char* text, json_object** out)
{
    *out = nullptr;
    json_object* object = nullptr;
    bool rejected = false;
    bool failed = false;
    size_t failedSize = 0;
    {
        JsonAllocWatch watch;
        if (json_tokener* tokener = json_tokener_new())
        {
            object = json_tokener_parse_ex(tokener, text, -1);
            if (json_tokener_get_error(tokener) != json_tokener_success)
            {
                json_object_put(object);
                object = nullptr;
                rejected = true;
            }
            else if (object == nullptr && json_tokener_get_parse_end(tokener) == 0)
            {
                // No value and nothing read: json-c could not make the
                // number locale it reads in (the text null is read whole).
                failed = true;
                failedSize = strlen(text) + 1;
            }
            json_tokener_free(tokener);
        }
        if (watch.Failed())
        {
            failed = true;
            failedSize = watch.FailedSize();
        }
    }
    if (failed)
    {
        json_object_put(object);
        MemoryManager::ReportAllocationFailure(failedSize);
        return JsonRead::NoMemory;
    }
    *out = object;
    return rejected ? JsonRead::Rejected : JsonRead::Read;
}

bool IsSpace(char c)
{
    return isspace(static_cast<unsigned char>(c)) != 0;
}

} // namespace

size_t Json_FormatNumber(double value, char text[64])
{
    size_t length = size_t(snprintf(text, 64, "%.32g", value));
    // The ".0" marks the number as a real; an exponent form already does.
    if (strpbrk(text, ".eE") == nullptr)
    {
        memcpy(text + length, ".0", 3);
        length += 2;
    }
    return length;
}

std::string Json_NumberText(double value)
{
    char text[64];
    return std::string(text, Json_FormatNumber(value, text));
}

std::string Json_Int64Form(int64_t value)
{
    char text[48];
    snprintf(text, sizeof text, "@i64@%llx$i64$", static_cast<unsigned long long>(value));
    return text;
}

bool Json_ReadInt64Form(const char* text, int64_t* value)
{
    if (text == nullptr)
        return false;
    const size_t length = strlen(text);
    if (length <= 10 || strncmp(text, "@i64@", 5) != 0 || strcmp(text + length - 5, "$i64$") != 0)
        return false;
    unsigned long long bits = 0;
    if (sscanf(text, "@i64@%llx", &bits) != 1)
        return false;
    *value = int64_t(bits);
    return true;
}

bool Json_StringifyTo(RValue* out, const RValue* value)
{
    return WriteJsonValue("json_stringify", out, [&](JsonWriter& writer) { writer.Value(value, 0); });
}

std::string Json_Stringify(const RValue* value)
{
    std::string text;
    WriteJsonText("json_stringify", &text, [&](JsonWriter& writer) { writer.Value(value, 0); });
    return text;
}

bool Json_EncodeMapTo(int32_t mapIndex, RValue* out)
{
    DsMutexScope lock;
    const CDS_Map* map = DsMap_Find(mapIndex);
    return map != nullptr &&
           WriteJsonValue("json_encode", out, [&](JsonWriter& writer) { writer.Map(map, 0); });
}

bool Json_EncodeMap(int32_t mapIndex, std::string* text)
{
    DsMutexScope lock;
    const CDS_Map* map = DsMap_Find(mapIndex);
    return map != nullptr &&
           WriteJsonText("ds_map_secure_save", text, [&](JsonWriter& writer) { writer.Map(map, 0); });
}

int32_t Json_NewMapFromObject(json_object* object)
{
    DsMutexScope lock;
    CDS_Map* map = new CDS_Map();
    NewContainer made(DS_KIND_MAP, DsMap_NewIndex(map));
    FillMap(map, object);
    return made.Keep();
}

int32_t Json_DecodeToMap(const char* text, int32_t mapIndex)
{
    json_object* parsed = nullptr;
    if (text == nullptr || Parse(text, &parsed) != JsonRead::Read)
        return -1;
    JsonRef json(parsed);
    if (json.object == nullptr || json_object_get_type(json.object) != json_type_object)
        return -1;
    DsMutexScope lock;
    if (mapIndex < 0)
        return Json_NewMapFromObject(json.object);
    if (CDS_Map* map = DsMap_Find(mapIndex))
        FillMap(map, json.object);
    return -1;
}

int32_t Json_Decode(const RValue* value)
{
    if (RValue_Kind(value) != KIND_STRING)
    {
        char number[64];
        RValue copy = *value;
        snprintf(number, sizeof number, "%.2f", ValueToReal(&copy));
        return NewDefaultMap(number);
    }
    const char* text = value->str != nullptr ? value->str->text : nullptr;
    if (text == nullptr || text[0] == '\0')
        return -1;
    if (strncmp(text, "\xEF\xBB\xBF", 3) == 0)
        text += 3;

    const char* first = text;
    while (*first != '\0' && IsSpace(*first))
        ++first;
    const char* last = text + strlen(text);
    while (last > first && IsSpace(last[-1]))
        --last;
    const bool array = first < last && *first == '[' && last[-1] == ']';
    const bool object = first < last && *first == '{' && last[-1] == '}';
    // Any other text is the string under "default", as it is: quotes,
    // backslashes and control characters included.
    if (!array && !object)
        return NewDefaultMap(text);
    json_object* read = nullptr;
    const JsonRead result =
        array ? Parse(("{ \"default\" : " + std::string(text) + " }").c_str(), &read) : Parse(text, &read);
    JsonRef parsed(read);
    // A text shaped as an object or array that json-c rejects is refused: a
    // game sees -1 rather than its broken text as a string.
    if (result != JsonRead::Read || parsed.object == nullptr ||
        json_object_get_type(parsed.object) != json_type_object)
        return -1;
    return Json_NewMapFromObject(parsed.object);
}

void Json_ToValue(RValue* out, json_object* value)
{
    if (value == nullptr)
    {
        RValue_SetPtr(out, nullptr);
        return;
    }
    switch (json_object_get_type(value))
    {
    case json_type_object:
    {
        MakeStructValue(out);
        out->flags = 0;
        Object_InitStruct(out);
        ZrObjectBase* object = out->obj;
        object->m_className = "___struct___";
        json_object_object_foreach(value, key, member)
        {
            ScopedRValue converted;
            Json_ToValue(&converted.v, member);
            object->SetMemberValue(key, &converted.v, 0);
        }
        break;
    }
    case json_type_array:
    {
        out->arr = NewArrayObject();
        out->flags = 0;
        out->kind = KIND_ARRAY;
        const size_t length = json_object_array_length(value);
        for (size_t i = length; i-- > 0;)
        {
            ScopedRValue element;
            Json_ToValue(&element.v, json_object_array_get_idx(value, i));
            ArraySetElement(out, &element.v, nullptr, int(i));
        }
        break;
    }
    default:
        ScalarValue(out, value);
        break;
    }
}

JsonRead Json_ParseValue(const char* text, RValue* out)
{
    json_object* read = nullptr;
    const JsonRead result = Parse(text, &read);
    JsonRef json(read);
    if (result != JsonRead::Read)
        return result;
    if (json.object == nullptr)
        return JsonRead::Rejected;
    Json_ToValue(out, json.object);
    return JsonRead::Read;
}

bool Json_Parse(const char* text, RValue* out)
{
    return Json_ParseValue(text, out) == JsonRead::Read;
}
