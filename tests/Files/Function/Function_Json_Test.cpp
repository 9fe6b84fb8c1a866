// JSON conversion: the number texts and the int64 form, json_encode and
// json_decode over nested ds_maps and ds_lists, json_stringify and
// json_parse over structs and arrays, the "default" wrapper of json_decode,
// and the public parser test corpus (tests/Files/Support/json-parsing).
#include "Function_FileTestSupport.h"

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Builtin.h"
#include "Files/Code/Code_JSObject.h"
#include "Files/Code/Code_Object.h"
#include "Files/Function/Function_DS.h"
#include "Files/Function/Function_File.h"
#include "Files/Function/Function_Http.h"
#include "Files/Support/Support_DsCommon.h"
#include "Files/Support/Support_DsJson.h"
#include "Files/Support/Support_DsList.h"
#include "Files/Support/Support_DsMap.h"

#include <gtest/gtest.h>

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
