// JSON conversion: the number texts and the int64 form, json_encode and
// json_decode over nested ds_maps and ds_lists, json_stringify and
// json_parse over structs and arrays, the "default" wrapper of json_decode,
// the public parser test corpus (tests/Files/Support/json-parsing), the
// writer against json-c's layout, and texts that cannot be made or read
// for want of memory.
#include "Function_FileTestSupport.h"

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Builtin.h"
#include "Files/Code/Code_JSObject.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_RuntimeError.h"
#include "Files/Function/Function_DS.h"
#include "Files/Function/Function_File.h"
#include "Files/Function/Function_Http.h"
#include "Files/Support/Support_Console.h"
#include "Files/Support/Support_DsCommon.h"
#include "Files/Support/Support_DsJson.h"
#include "Files/Support/Support_DsList.h"
#include "Files/Support/Support_DsMap.h"
#include "Files/Support/Support_JsonAlloc.h"
#include "Platform/MemoryManager.h"
#include "TestSupport/TestMemoryShortage.h"

#include <gtest/gtest.h>
#include <json-c/json.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace fntest;

namespace
{

Value J(const char* name, std::initializer_list<Value> args = {})
{
    return FileCall(name, args);
}
std::string JE(const char* name, std::initializer_list<Value> args = {})
{
    return FileError(name, args);
}

// The value of a string key in a map (null when missing).
const RValue* MapValue(int32_t map, const char* key)
{
    CDS_Map* m = DsMap_Find(map);
    if (m == nullptr)
        return nullptr;
    ScopedRValue k;
    MakeStringValue(&k.v, key);
    const DsMapEntry* e = m->Find(&k.v);
    return e != nullptr ? &e->value : nullptr;
}

std::string TextOf(const RValue* v)
{
    return v != nullptr && RValue_Kind(v) == KIND_STRING && v->str != nullptr ? v->str->Text() : "<not text>";
}

// A member of a struct value.
const RValue* Member(const Value& v, const char* name)
{
    return v.Kind() == KIND_OBJECT ? v.Raw().obj->FindMemberByName(name) : nullptr;
}

std::string ReadAll(const std::filesystem::path& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

} // namespace

TEST(Json, NumbersAndInt64sHaveTheirTexts)
{
    const std::vector<std::pair<Value, std::string>> cases = {
        {Value(1.0), "1.0"},
        {Value(0.1), "0.10000000000000000555111512312578"},
        {Value(-2.5), "-2.5"},
        {Value(1e22), "10000000000000000000000.0"},
        {Value(1e300), "1.0000000000000000525047602552044e+300"},
        {Value::Int64(5), "5"},
        {Value::Int64(int64_t(1) << 40), "1099511627776.0"},
        {Value::Int64((int64_t(1) << 53) + 1), "\"@i64@20000000000001$i64$\""},
        {Value::Int64(-3), "-3"},
        {Value::Int64(INT64_MIN), "-9223372036854775808.0"},
        {Value::Int64(INT64_MAX), "\"@i64@7fffffffffffffff$i64$\""},
        {Value::Int64(-(int64_t(1) << 53) - 1), "\"@i64@ffdfffffffffffff$i64$\""},
        {Value::Int32(7), "7"},
        {Value::Bool(true), "true"},
        {Value(INFINITY), "\"infinity\""},
        {Value(-INFINITY), "\"-infinity\""},
        {Value(NAN), "\"nan\""},
        {Value(), "null"},
        {Value::Ptr(nullptr), "null"},
        {Value("a\"b\\c\n"), "\"a\\\"b\\\\c\\n\""},
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(J("json_stringify", {value}).Text(), expected);
    EXPECT_EQ(JE("json_stringify", {}), "json_stringify expects a parameter");

    int64_t back = 0;
    EXPECT_TRUE(Json_ReadInt64Form("@i64@ffdfffffffffffff$i64$", &back));
    EXPECT_EQ(back, -(int64_t(1) << 53) - 1);
    EXPECT_FALSE(Json_ReadInt64Form("@i64@$i64$", &back));
    EXPECT_FALSE(Json_ReadInt64Form("@i64@12", &back));
}

TEST(Json, DecodeMakesNestedMapsAndListsAndEncodeWritesThemBack)
{
    const int32_t map =
        int32_t(J("json_decode", {R"({"a":null,"b":[null,1,"x",{"c":true}],"n":{"m":2}, "big":12345678901234,
        "i":"@i64@20000000000001$i64$"})"})
                    .Real());
    ASSERT_GE(map, 0);
    const RValue* a = MapValue(map, "a");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(RValue_Kind(a), uint32_t(KIND_PTR));
    EXPECT_EQ(a->ptr, nullptr);
    const RValue* b = MapValue(map, "b");
    ASSERT_NE(b, nullptr);
    EXPECT_NE(b->kind & KIND_FLAG_LIST, 0u);
    CDS_List* list = DsList_Find(int32_t(b->real));
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->Size(), 4);
    EXPECT_EQ(RValue_Kind(list->GetValue(0)), uint32_t(KIND_UNDEFINED));
    EXPECT_EQ(list->GetValue(1)->real, 1.0);
    EXPECT_EQ(TextOf(list->GetValue(2)), "x");
    EXPECT_NE(list->GetValue(3)->kind & KIND_FLAG_MAP, 0u);
    EXPECT_EQ(MapValue(int32_t(list->GetValue(3)->real), "c")->real, 1.0);
    const RValue* n = MapValue(map, "n");
    EXPECT_NE(n->kind & KIND_FLAG_MAP, 0u);
    // Integers are read with the 64-bit getter.
    EXPECT_EQ(MapValue(map, "big")->real, 12345678901234.0);
    EXPECT_EQ(RValue_Kind(MapValue(map, "i")), uint32_t(KIND_INT64));
    EXPECT_EQ(MapValue(map, "i")->i64, (int64_t(1) << 53) + 1);

    const std::string text = J("json_encode", {map}).Text();
    const int32_t again = int32_t(J("json_decode", {text}).Real());
    EXPECT_EQ(J("json_encode", {again}).Text(), text);
    EXPECT_EQ(J("json_encode", {99999}).Text(), "");
    J("ds_map_destroy", {map});
    J("ds_map_destroy", {again});
}

TEST(Json, ADefaultWrapperHoldsWhatIsNotAnObject)
{
    struct Case
    {
        Value input;
        std::string defaultText; // "" when default holds a list
    };
    const std::vector<Case> cases = {
        {Value("hello"), "hello"},
        {Value(3), "3.00"},
        {Value("say \"hi\" \\ back\tslash"), "say \"hi\" \\ back\tslash"},
        {Value("line1\nline2"), "line1\nline2"},
        {Value("[1,2"), "[1,2"},
        {Value("42"), "42"},
    };
    for (const Case& c : cases)
    {
        const int32_t map = int32_t(J("json_decode", {c.input}).Real());
        ASSERT_GE(map, 0);
        EXPECT_EQ(TextOf(MapValue(map, "default")), c.defaultText);
        J("ds_map_destroy", {map});
    }
    const int32_t arrays = int32_t(J("json_decode", {"\xEF\xBB\xBF  [1,2]\n"}).Real());
    const RValue* d = MapValue(arrays, "default");
    ASSERT_NE(d, nullptr);
    ASSERT_NE(d->kind & KIND_FLAG_LIST, 0u);
    EXPECT_EQ(DsList_Find(int32_t(d->real))->Size(), 2);
    J("ds_map_destroy", {arrays});
    // Shaped as an object or array but broken: a clean failure.
    EXPECT_EQ(J("json_decode", {"{\"a\": }"}).Real(), -1.0);
    EXPECT_EQ(J("json_decode", {"[1 2]"}).Real(), -1.0);
    EXPECT_EQ(J("json_decode", {""}).Real(), -1.0);
}

TEST(Json, AMapHoldingItselfEncodesTheInnerPlaceAsNull)
{
    const int32_t map = int32_t(J("ds_map_create").Real());
    J("ds_map_add", {map, "x", 1});
    J("ds_map_add_map", {map, "self", map});
    const std::string text = J("json_encode", {map}).Text();
    EXPECT_NE(text.find("\"x\": 1.0"), std::string::npos) << text;
    EXPECT_NE(text.find("\"self\": null"), std::string::npos) << text;
    // The self-reference is dropped before the map goes, or it would be
    // destroyed twice.
    J("ds_map_delete", {map, "self"});
    J("ds_map_destroy", {map});

    // A chain of nested lists deeper than the conversion follows ends in null.
    int32_t inner = int32_t(J("ds_list_create").Real());
    const int32_t outer = inner;
    for (int i = 0; i < 300; ++i)
    {
        const int32_t next = int32_t(J("ds_list_create").Real());
        J("ds_list_add", {inner, next});
        J("ds_list_mark_as_list", {inner, 0});
        inner = next;
    }
    ScopedRValue marked;
    RValue_SetReal(&marked.v, double(outer));
    marked.v.kind |= KIND_FLAG_LIST;
    const std::string deep = Json_Stringify(&marked.v);
    EXPECT_NE(deep.find("null"), std::string::npos);
    J("ds_list_destroy", {outer});
}

TEST(Json, ParseAndStringifyGoBetweenTextAndStructsAndArrays)
{
    const Value parsed =
        J("json_parse", {R"({"x":{"y":1},"list":[1,"two",null,[3]],"t":true,"s":"@i64@ff$i64$"})"});
    ASSERT_EQ(parsed.Kind(), uint32_t(KIND_OBJECT));
    const RValue* x = Member(parsed, "x");
    ASSERT_NE(x, nullptr);
    ASSERT_EQ(RValue_Kind(x), uint32_t(KIND_OBJECT));
    EXPECT_STREQ(x->obj->m_className, "___struct___");
    EXPECT_EQ(x->obj->FindMemberByName("y")->real, 1.0);
    const RValue* list = Member(parsed, "list");
    ASSERT_EQ(RValue_Kind(list), uint32_t(KIND_ARRAY));
    ASSERT_EQ(list->arr->length, 4);
    EXPECT_EQ(list->arr->items[0].real, 1.0);
    EXPECT_EQ(RValue_Kind(&list->arr->items[2]), uint32_t(KIND_PTR));
    EXPECT_EQ(RValue_Kind(&list->arr->items[3]), uint32_t(KIND_ARRAY));
    EXPECT_EQ(Member(parsed, "t")->real, 1.0);
    EXPECT_EQ(Member(parsed, "s")->i64, 255);

    // Members come out in the struct's own order; each with its value.
    const std::string text = J("json_stringify", {parsed}).Text();
    for (const char* part :
         {"\"x\": { \"y\": 1.0 }", "\"list\": [ 1.0, \"two\", null, [ 3.0 ] ]", "\"t\": 1.0", "\"s\": 255"})
        EXPECT_NE(text.find(part), std::string::npos) << part << " in " << text;
    EXPECT_EQ(J("json_parse", {"[]"}).Kind(), uint32_t(KIND_ARRAY));
    EXPECT_EQ(J("json_parse", {""}).Kind(), uint32_t(KIND_UNDEFINED));
    EXPECT_EQ(JE("json_parse", {"null"}), "JSON parse error");
    EXPECT_EQ(JE("json_parse", {"{oops"}), "JSON parse error");
    EXPECT_EQ(JE("json_parse", {5}), "json_parse : expects a string argument");
}

// The corpus: every y_ text gives a value (json_parse) and a map
// (json_decode); every n_ text is a clean failure, except those that json-c,
// the parser the runner uses, accepts by design (numbers such as 2. or
// -01, NaN and Infinity, single quotes, unescaped control characters,
// trailing commas, comments and text after the value); i_ texts may go
// either way but never crash.
TEST(Json, ThePublicParserCorpusGivesValuesOrCleanFailures)
{
    const std::set<std::string> acceptedByJsonC = {
        "n_array_comma_after_close.json",
        "n_array_extra_close.json",
        "n_array_extra_comma.json",
        "n_array_number_and_comma.json",
        "n_multidigit_number_then_00.json",
        "n_number_-01.json",
        "n_number_-2..json",
        "n_number_0.3e+.json",
        "n_number_0.3e.json",
        "n_number_0.e1.json",
        "n_number_0_capital_E+.json",
        "n_number_0_capital_E.json",
        "n_number_0e+.json",
        "n_number_0e.json",
        "n_number_1.0e+.json",
        "n_number_1.0e-.json",
        "n_number_1.0e.json",
        "n_number_2.e+3.json",
        "n_number_2.e-3.json",
        "n_number_2.e3.json",
        "n_number_9.e+.json",
        "n_number_NaN.json",
        "n_number_infinity.json",
        "n_number_minus_infinity.json",
        "n_number_neg_int_starting_with_zero.json",
        "n_number_neg_real_without_int_part.json",
        "n_number_real_without_fractional_part.json",
        "n_number_with_leading_zero.json",
        "n_object_lone_continuation_byte_in_key_and_trailing_comma.json",
        "n_object_single_quote.json",
        "n_object_trailing_comma.json",
        "n_object_trailing_comment.json",
        "n_object_trailing_comment_slash_open.json",
        "n_object_with_trailing_garbage.json",
        "n_string_single_quote.json",
        "n_string_unescaped_newline.json",
        "n_string_unescaped_tab.json",
        "n_string_with_trailing_garbage.json",
        "n_structure_array_trailing_garbage.json",
        "n_structure_array_with_extra_array_close.json",
        "n_structure_capitalized_True.json",
        "n_structure_close_unopened_array.json",
        "n_structure_double_array.json",
        "n_structure_number_with_trailing_garbage.json",
        "n_structure_object_followed_by_closing_object.json",
        "n_structure_object_with_comment.json",
        "n_structure_object_with_trailing_garbage.json",
        "n_structure_trailing_#.json"};
    const std::filesystem::path dir =
        std::filesystem::path(TALVEXION_SOURCE_DIR) / "tests/Files/Support/json-parsing";
    int y = 0, n = 0, i = 0;
    for (const auto& file : std::filesystem::directory_iterator(dir))
    {
        const std::string name = file.path().filename().string();
        if (name.size() < 2 || name[1] != '_')
            continue;
        const std::string text = ReadAll(file.path());
        const std::string parseError = JE("json_parse", {text});
        const double map = J("json_decode", {text}).Real();
        // The shape json_decode sees: a text not shaped as an object or an
        // array is a plain string under "default", whatever it holds.
        const size_t first = text.find_first_not_of(" \t\r\n");
        const size_t last = text.find_last_not_of(" \t\r\n");
        const bool shaped =
            first != std::string::npos && first < text.size() &&
            ((text[first] == '[' && text[last] == ']') || (text[first] == '{' && text[last] == '}'));
        if (name[0] == 'y')
        {
            ++y;
            if (name != "y_structure_lonely_null.json") // the text null raises by definition
            {
                EXPECT_EQ(parseError, "") << name;
            }
            EXPECT_GE(map, 0.0) << name;
        }
        else if (name[0] == 'n')
        {
            ++n;
            if (acceptedByJsonC.count(name) != 0)
                continue;
            // Texts cut at a zero byte become what comes before it; an
            // empty text is no text at all (undefined, and -1).
            if (text.find('\0') != std::string::npos)
                continue;
            if (text.empty())
            {
                EXPECT_EQ(parseError, "") << name;
                continue;
            }
            EXPECT_EQ(parseError, "JSON parse error") << name;
            if (shaped)
            {
                EXPECT_EQ(map, -1.0) << name;
            }
        }
        else
        {
            ++i;
        }
        if (map >= 0)
            J("ds_map_destroy", {map});
    }
    EXPECT_EQ(y, 95);
    EXPECT_EQ(n, 188);
    EXPECT_EQ(i, 35);
}

// A container reached through several members has the same text at each
// place: written once, it is repeated, and the count stops once the text
// passes the longest string. Thirty arrays (or structs) each holding the
// next twice make 2^30 places and 9.6 GB of text: the error names the
// bound, without a walk of every place. Sixteen make the whole text, as
// written place by place. A text that depends on its place (a member cut to
// null where it meets its holder) is written anew at each place.
TEST(Json, AContainerReachedThroughSeveralMembersIsWrittenOnceAndTheCountStopsAtTheLongestString)
{
    auto arrays = [](int depth)
    {
        Value a = J("array_create", {0});
        for (int i = 0; i < depth; ++i)
            a = J("array_create", {2, a});
        return a;
    };
    auto setMember = [](const Value& holder, const char* name, const Value& value)
    { holder.Raw().obj->SetMemberValue(name, &value.Raw(), 0); };
    auto structs = [&](int depth)
    {
        Value s = J("json_parse", {"{}"});
        for (int i = 0; i < depth; ++i)
        {
            Value next = J("json_parse", {"{}"});
            setMember(next, "a", s);
            setMember(next, "b", s);
            s = next;
        }
        return s;
    };
    std::string array = "[ ]", object = "{ }";
    for (int i = 0; i < 16; ++i)
    {
        array = "[ " + array + ", " + array + " ]";
        object = "{ \"a\": " + object + ", \"b\": " + object + " }";
    }
    EXPECT_EQ(J("json_stringify", {arrays(16)}).Text(), array);
    EXPECT_EQ(J("json_stringify", {structs(16)}).Text(), object);
    const std::string tooLong =
        " : string too long, the text would pass the longest string of 2147483583 bytes";
    EXPECT_EQ(JE("json_stringify", {arrays(30)}), "json_stringify" + tooLong);
    EXPECT_EQ(JE("json_stringify", {structs(30)}), "json_stringify" + tooLong);
    const int32_t map = int32_t(J("ds_map_create").Real());
    J("ds_map_add", {map, "all", arrays(30)});
    EXPECT_EQ(JE("json_encode", {map}), "json_encode" + tooLong);
    J("ds_map_destroy", {map});

    // p and q both hold y, and y holds p: y's text under p cuts p to null,
    // under q it holds p (whose y is then cut). s holds itself at each place.
    const std::string pad(300, 'x');
    Value p = J("json_parse", {"{}"}), q = J("json_parse", {"{}"}), y = J("json_parse", {"{}"});
    Value self = J("json_parse", {"{}"});
    for (const Value* holder : {&p, &q, &y, &self})
        setMember(*holder, "pad", pad);
    setMember(p, "c", y);
    setMember(q, "c", y);
    setMember(y, "back", p);
    setMember(self, "me", self);
    const Value list = J("array_create", {0});
    for (const Value* member : {&p, &q, &self, &self})
        J("array_push", {list, *member});
    const std::string padded = "{ \"pad\": \"" + pad + "\", ";
    const std::string yUnderP = padded + "\"back\": null }";
    const std::string yUnderQ = padded + "\"back\": " + padded + "\"c\": null } }";
    const std::string selfText = padded + "\"me\": null }";
    EXPECT_EQ(J("json_stringify", {list}).Text(), "[ " + padded + "\"c\": " + yUnderP + " }, " + padded +
                                                      "\"c\": " + yUnderQ + " }, " + selfText + ", " +
                                                      selfText + " ]");
}

namespace
{

// While it stands: the memory manager's failures raise the game's error (as
// the runner installs it, on the main thread), json-c's
// allocations fail from the given number on, and, when room is given, the
// manager gives that many bytes beyond what it holds now (and its reserve,
// which a failure gives to its report).
class MemoryPressure
{
public:
    explicit MemoryPressure(int64_t jsonFailFrom = -1, int64_t room = -1)
    {
        JsonAlloc_FailFrom(jsonFailFrom);
        if (room >= 0)
            GameMemoryErrors::LeaveRoom(room);
    }
    ~MemoryPressure() { JsonAlloc_FailFrom(-1); }
    MemoryPressure(const MemoryPressure&) = delete;
    MemoryPressure& operator=(const MemoryPressure&) = delete;

private:
    GameMemoryErrors m_errors;
};

bool IsMemoryError(const std::string& error)
{
    return error.rfind("Memory allocation failed: Attempting to allocate ", 0) == 0;
}

int32_t LiveContainers()
{
    int32_t count = 0;
    return DsMap_CountLive(&count) + DsList_CountLive(&count);
}

} // namespace

// The writer lays out and escapes its text as json-c does: every byte from
// 1 to 255 in a string, empty and nested containers, and a map whose keys
// 1 and "1" share their text (the member keeps the first place and takes
// the last value, as json-c's object does).
TEST(Json, TheWriterLaysOutAndEscapesTextAsJsonCDoes)
{
    std::string bytes;
    for (int c = 1; c < 256; ++c)
        bytes += char(c);
    const Value list = J("array_create", {0});
    J("array_push", {list, bytes.c_str()});
    J("array_push", {list, J("array_create", {0})});
    J("array_push", {list, J("json_parse", {"{}"})});
    J("array_push", {list, J("json_parse", {R"({"k/\"":[true,{"z":null}]})"})});
    J("array_push", {list, 2.5});
    J("array_push", {list, Value::Int32(-7)});

    json_object* expected = json_object_new_array();
    json_object_array_add(expected, json_object_new_string(bytes.c_str()));
    json_object_array_add(expected, json_object_new_array());
    json_object_array_add(expected, json_object_new_object());
    json_object* nested = json_object_new_object();
    json_object* inner = json_object_new_array();
    json_object_array_add(inner, json_object_new_double_s(1.0, "1.0"));
    json_object* z = json_object_new_object();
    json_object_object_add(z, "z", nullptr);
    json_object_array_add(inner, z);
    json_object_object_add(nested, "k/\"", inner);
    json_object_array_add(expected, nested);
    json_object_array_add(expected, json_object_new_double_s(2.5, "2.5"));
    json_object_array_add(expected, json_object_new_int(-7));
    EXPECT_EQ(J("json_stringify", {list}).Text(), json_object_to_json_string(expected));
    json_object_put(expected);

    const int32_t map = int32_t(J("ds_map_create").Real());
    J("ds_map_add", {map, 1, "first"});
    J("ds_map_add", {map, "b", 2});
    J("ds_map_add", {map, "1", "last"});
    json_object* object = json_object_new_object();
    CDS_Map* m = DsMap_Find(map);
    m->ForEach(
        [&](const DsMapEntry* entry)
        {
            const bool text = RValue_Kind(&entry->key) == KIND_STRING;
            const std::string key = text ? entry->key.str->Text() : "1";
            json_object* value = RValue_Kind(&entry->value) == KIND_STRING
                                     ? json_object_new_string(entry->value.str->Text())
                                     : json_object_new_double_s(entry->value.real, "2.0");
            json_object_object_add(object, key.c_str(), value);
        });
    EXPECT_EQ(J("json_encode", {map}).Text(), json_object_to_json_string(object));
    json_object_put(object);
    J("ds_map_destroy", {map});
}

// A text is made whole or not at all: under a limit that leaves no room for
// it the game's out-of-memory error is raised (no shorter text); with room,
// every character is there.
TEST(Json, ATextWithoutRoomRaisesTheMemoryErrorAndWithRoomComesWhole)
{
    const Value list = J("array_create", {0});
    for (int i = 0; i < 8; ++i)
        J("array_push", {list, J("string_repeat", {"x", 1 << 20})});
    const int32_t map = int32_t(J("ds_map_create").Real());
    J("ds_map_add", {map, "all", J("string_repeat", {"y", 8 << 20})});
    // "[", eight ` "x..."` with a "," between them, " ]"; `{ "all": "y..." }`.
    const size_t listText = 1 + 8 * (3 + (size_t(1) << 20)) + 7 + 2;
    const size_t mapText = (size_t(8) << 20) + 13;
    // (Each failure gives the manager's reserve to its report: one each.)
    {
        MemoryPressure pressure(-1, int64_t(4) << 20);
        EXPECT_TRUE(IsMemoryError(JE("json_stringify", {list})));
    }
    {
        MemoryPressure pressure(-1, int64_t(4) << 20);
        EXPECT_TRUE(IsMemoryError(JE("json_encode", {map})));
    }
    {
        MemoryPressure pressure(-1, int64_t(48) << 20);
        const std::string text = J("json_stringify", {list}).Text();
        EXPECT_EQ(text.size(), listText);
        EXPECT_EQ(text.substr(0, 6), "[ \"xxx");
        EXPECT_EQ(text.substr(text.size() - 6), "xxx\" ]");
        EXPECT_EQ(J("json_encode", {map}).Text().size(), mapText);
    }
    J("ds_map_destroy", {map});
}

// json-c's allocations fail in turn, each from one point on: reading the
// text then raises the out-of-memory error, never "JSON parse error", never
// a value missing a piece, and json_decode leaves no half-made map or list
// behind; with memory, the text reads whole.
TEST(Json, ReadingThatRunsOutOfMemoryRaisesTheMemoryErrorNotAParseError)
{
    const std::string text =
        R"({ /* a save */ "name": "slot \"one\"", "list": [1, 2.5, -3, true, null, "x\/y"],
        "nested": {"deep": [[{}], {"k": "v"}], "big": 12345678901234}, 'single': 'quote', "tail": [1,2,]})";
    const std::string whole = J("json_stringify", {J("json_parse", {text})}).Text();
    int64_t allocations = 0;
    {
        MemoryPressure pressure(INT64_MAX);
        J("json_parse", {text});
        allocations = JsonAlloc_Count();
    }
    ASSERT_GT(allocations, 30);
    const int32_t live = LiveContainers();
    for (int64_t n = 0; n < allocations; ++n)
    {
        MemoryPressure pressure(n);
        const std::string parseError = JE("json_parse", {text});
        EXPECT_TRUE(IsMemoryError(parseError)) << "allocation " << n << ": " << parseError;
        JsonAlloc_FailFrom(n);
        const std::string decodeError = JE("json_decode", {text});
        EXPECT_TRUE(IsMemoryError(decodeError)) << "allocation " << n << ": " << decodeError;
        EXPECT_EQ(LiveContainers(), live) << "allocation " << n;
    }

    // The values made from what json-c read run out of memory in turn: the
    // error, and no container left behind.
    std::string many = "{\"all\": [";
    for (int i = 0; i < 3000; ++i)
        many += std::string(i > 0 ? "," : "") + "{\"k\": [\"v\", {}]}";
    many += "]}";
    for (int64_t room : {0, 1 << 16, 1 << 18, 1 << 20, 1 << 22})
    {
        for (const char* builtin : {"json_decode", "json_parse"})
        {
            MemoryPressure pressure(-1, room);
            std::string error;
            try
            {
                const Value made = J(builtin, {many});
                if (made.Kind() == KIND_REAL)
                    J("ds_map_destroy", {made});
            }
            catch (const ZrTXSException& e)
            {
                error = e.Message();
            }
            EXPECT_TRUE(room > 0 || !error.empty()) << builtin;
            EXPECT_TRUE(error.empty() || IsMemoryError(error))
                << builtin << " with " << room << ": " << error;
            EXPECT_EQ(LiveContainers(), live) << builtin << " with " << room;
        }
    }
    MemoryPressure none;
    EXPECT_EQ(J("json_stringify", {J("json_parse", {text})}).Text(), whole);
    // A text json-c rejects is still a parse error, the text null too.
    EXPECT_EQ(JE("json_parse", {"{\"a\": }"}), "JSON parse error");
    EXPECT_EQ(JE("json_parse", {"null"}), "JSON parse error");
}

// json-c's blocks come from the memory manager: what json-c holds counts in
// its totals, under its limit and under a run limit (a debugger watch's
// budget) as every other block does. With room for the value that a text
// holding a 1 MB string makes, but not for json-c's copy of the string
// besides, reading raises the memory error; with room for both, it reads.
TEST(Json, JsonCsBlocksCountUnderTheMemoryManagersLimits)
{
    J("json_parse", {"[]"}); // every builtin registered before any limit
    const int64_t bytes = int64_t(1) << 20;
    const Value text = "{\"s\": \"" + std::string(size_t(bytes), 'x') + "\"}";
    const int64_t before = MemoryManager::TotalAllocated();
    json_object* read = json_tokener_parse(text.Text().c_str());
    ASSERT_NE(read, nullptr);
    EXPECT_GE(MemoryManager::TotalAllocated() - before, bytes);
    json_object_put(read);
    EXPECT_LT(MemoryManager::TotalAllocated() - before, bytes);

    for (const char* builtin : {"json_parse", "json_decode"})
    {
        {
            MemoryPressure pressure(-1, bytes * 3 / 2);
            EXPECT_TRUE(IsMemoryError(JE(builtin, {text}))) << builtin;
        }
        MemoryPressure pressure;
        {
            MemoryManager::RunLimitScope watch(MemoryManager::TotalAllocated() + bytes * 3 / 2);
            EXPECT_TRUE(IsMemoryError(JE(builtin, {text}))) << builtin;
            EXPECT_TRUE(MemoryManager::RunLimitPassed()) << builtin;
        }
        bool passed = true;
        {
            MemoryManager::RunLimitScope watch(MemoryManager::TotalAllocated() + bytes * 8);
            const Value made = J(builtin, {text});
            passed = MemoryManager::RunLimitPassed();
            if (made.Kind() == KIND_REAL)
                J("ds_map_destroy", {made});
        }
        EXPECT_FALSE(passed) << builtin;
    }
}
