#include "Files/Support/Support_DsJson.h"

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Conversion.h"
#include "Files/Code/Code_JSObject.h"
#include "Files/Code/Code_Object.h"
#include "Files/Support/Support_DsCommon.h"
#include "Files/Support/Support_DsList.h"
#include "Files/Support/Support_DsMap.h"
#include "Platform/MemoryManager.h"
#include "Platform/Platform_Thread.h"

#include <json-c/json.h>

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace
{

// Containers are not followed deeper than this, nor while the stack runs
// low: a structure nested deeper (or a chain of containers holding each
// other) would otherwise exhaust the stack here or in json-c's writer. The
// cut place becomes null.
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

json_object* FromValue(const RValue* value, int depth);

json_object* NumberObject(double d)
{
    if (std::isnan(d))
        return json_object_new_string("nan");
    if (std::isinf(d))
        return json_object_new_string(d > 0 ? "infinity" : "-infinity");
    return json_object_new_double_s(d, Json_NumberText(d).c_str());
}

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

std::string KeyText(const RValue* key)
{
    if (RValue_Kind(key) == KIND_STRING && key->str != nullptr && key->str->text != nullptr)
        return key->str->text;
    char* text = nullptr;
    RValue_ToNewString(&text, key, 32);
    std::string result = text != nullptr ? text : "";
    MemFree(text);
    return result;
}

json_object* MapObject(const CDS_Map* map, int depth)
{
    if (map == nullptr || VisitScope::Contains(map))
        return nullptr;
    VisitScope visit(map);
    json_object* object = json_object_new_object();
    map->ForEach(
        [&](const DsMapEntry* entry) {
            json_object_object_add(object, KeyText(&entry->key).c_str(), FromValue(&entry->value, depth + 1));
        });
    return object;
}

json_object* ListObject(const CDS_List* list, int depth)
{
    if (list == nullptr || VisitScope::Contains(list))
        return nullptr;
    VisitScope visit(list);
    json_object* array = json_object_new_array();
    for (int32_t i = 0; i < list->Size(); ++i)
        json_object_array_add(array, FromValue(list->GetValue(i), depth + 1));
    return array;
}

json_object* ArrayObject(const RefDynamicArrayOfRValue* array, int depth)
{
    if (array == nullptr || VisitScope::Contains(array))
        return nullptr;
    VisitScope visit(array);
    json_object* out = json_object_new_array();
    for (int32_t i = 0; i < array->length; ++i)
        json_object_array_add(out, FromValue(&array->items[i], depth + 1));
    return out;
}

struct StructAdd
{
    json_object* object;
    int depth;
};

void AddStructMember(void* json, const char* name, const RValue* value)
{
    StructAdd* add = static_cast<StructAdd*>(json);
    json_object_object_add(add->object, name, FromValue(value, add->depth + 1));
}

json_object* StructObject(ZrObjectBase* object, int depth)
{
    if (object == nullptr || VisitScope::Contains(object))
        return nullptr;
    VisitScope visit(object);
    StructAdd add{json_object_new_object(), depth};
    StructToJson(object, &add, AddStructMember);
    return add.object;
}

json_object* FromValue(const RValue* value, int depth)
{
    if (value == nullptr || depth > kMaxDepth || Thread_StackLow())
        return nullptr;
    if ((value->kind & KIND_FLAG_MAP) != 0)
        return MapObject(DsMap_Find(MarkedIndex(value)), depth);
    if ((value->kind & KIND_FLAG_LIST) != 0)
        return ListObject(DsList_Find(MarkedIndex(value)), depth);
    switch (RValue_Kind(value))
    {
    case KIND_REAL:
        return NumberObject(value->real);
    case KIND_STRING:
        return json_object_new_string(value->str != nullptr && value->str->text != nullptr ? value->str->text
                                                                                           : "");
    case KIND_ARRAY:
        return ArrayObject(value->arr, depth);
    case KIND_PTR:
    {
        if (value->ptr == nullptr)
            return nullptr;
        char text[32];
        snprintf(text, 19, "%p", value->ptr);
        return json_object_new_string(text);
    }
    case KIND_OBJECT:
        return StructObject(value->obj, depth);
    case KIND_INT32:
        return json_object_new_int(value->i32);
    case KIND_INT64:
    {
        const int64_t i = value->i64;
        if (i >= -2147483647 && i <= 2147483646)
            return json_object_new_int(int32_t(i));
        const double d = double(i);
        // The double must hold the value exactly (2^63 itself is no int64).
        if (d >= -9223372036854775808.0 && d < 9223372036854775808.0 && int64_t(d) == i)
            return NumberObject(d);
        return json_object_new_string(Json_Int64Form(i).c_str());
    }
    case KIND_BOOL:
        return json_object_new_boolean(value->real != 0.0);
    default:
        return nullptr;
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
    {
        int64_t i = 0;
        if (Json_ReadInt64Form(json_object_get_string(value), &i))
            RValue_SetInt64(out, i);
        else
        {
            out->flags = 0;
            MakeStringValue(out, json_object_get_string(value));
        }
        break;
    }
    default:
        RValue_SetUndefined(out);
        break;
    }
}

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
        RValue value;
        RValue_SetUndefined(&value);
        ContainerValue(&value, member, false);
        map->AddKey(key, &value);
        RValue_Free(&value);
    }
}

int32_t NewListFromArray(json_object* array)
{
    DsMutexScope lock;
    CDS_List* list = new CDS_List();
    const int32_t index = DsList_NewIndex(list);
    const size_t length = json_object_array_length(array);
    for (size_t i = 0; i < length; ++i)
    {
        RValue value;
        RValue_SetUndefined(&value);
        ContainerValue(&value, json_object_array_get_idx(array, i), true);
        list->Add(&value);
        RValue_Free(&value);
    }
    return index;
}

json_object* Parse(const char* text)
{
    return json_tokener_parse(text);
}

struct JsonRef
{
    json_object* object;
    explicit JsonRef(json_object* o) : object(o) {}
    ~JsonRef() { json_object_put(object); }
    JsonRef(const JsonRef&) = delete;
    JsonRef& operator=(const JsonRef&) = delete;
};

bool IsSpace(char c)
{
    return isspace(static_cast<unsigned char>(c)) != 0;
}

} // namespace

std::string Json_NumberText(double value)
{
    char text[64];
    snprintf(text, sizeof text, "%.32g", value);
    std::string out = text;
    // The ".0" marks the number as a real; an exponent form already does.
    if (out.find_first_of(".eE") == std::string::npos)
        out += ".0";
    return out;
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

json_object* Json_FromValue(const RValue* value)
{
    DsMutexScope lock;
    return FromValue(value, 0);
}

std::string Json_Stringify(const RValue* value)
{
    JsonRef json(Json_FromValue(value));
    const char* text = json_object_to_json_string(json.object);
    return text != nullptr ? text : "null";
}

bool Json_EncodeMap(int32_t mapIndex, std::string* text)
{
    DsMutexScope lock;
    const CDS_Map* map = DsMap_Find(mapIndex);
    if (map == nullptr)
        return false;
    JsonRef json(MapObject(map, 0));
    const char* written = json_object_to_json_string(json.object);
    *text = written != nullptr ? written : "{ }";
    return true;
}

int32_t Json_NewMapFromObject(json_object* object)
{
    DsMutexScope lock;
    CDS_Map* map = new CDS_Map();
    const int32_t index = DsMap_NewIndex(map);
    FillMap(map, object);
    return index;
}

int32_t Json_DecodeToMap(const char* text, int32_t mapIndex)
{
    JsonRef json(text != nullptr ? Parse(text) : nullptr);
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
    JsonRef wrapper(json_object_new_object());
    if (RValue_Kind(value) != KIND_STRING)
    {
        char number[64];
        RValue copy = *value;
        snprintf(number, sizeof number, "%.2f", ValueToReal(&copy));
        json_object_object_add(wrapper.object, "default", json_object_new_string(number));
        return Json_NewMapFromObject(wrapper.object);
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
    if (!array && !object)
    {
        // Any other text is the string under "default", built by json-c so
        // that quotes, backslashes and control characters stay as they are.
        json_object_object_add(wrapper.object, "default", json_object_new_string(text));
        return Json_NewMapFromObject(wrapper.object);
    }
    std::string source = text;
    if (array)
        source = "{ \"default\" : " + source + " }";
    JsonRef parsed(Parse(source.c_str()));
    // A text shaped as an object or array that json-c rejects is refused: a
    // game sees -1 rather than its broken text as a string.
    if (parsed.object == nullptr || json_object_get_type(parsed.object) != json_type_object)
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
            RValue converted;
            RValue_SetUndefined(&converted);
            Json_ToValue(&converted, member);
            object->SetMemberValue(key, &converted, 0);
            RValue_Free(&converted);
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
            RValue element;
            RValue_SetUndefined(&element);
            Json_ToValue(&element, json_object_array_get_idx(value, i));
            ArraySetElement(out, &element, nullptr, int(i));
            RValue_Free(&element);
        }
        break;
    }
    default:
        ScalarValue(out, value);
        break;
    }
}

bool Json_Parse(const char* text, RValue* out)
{
    JsonRef json(Parse(text));
    if (json.object == nullptr)
        return false;
    Json_ToValue(out, json.object);
    return true;
}
