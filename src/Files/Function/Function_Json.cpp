// The json_* builtins: thin bindings over the JSON conversion
// (Support_DsJson.h).
#include "Files/Code/Code_BuiltinBind.h"
#include "Files/Code/Code_Error.h"
#include "Files/Function/Function_File.h"
#include "Files/Support/Support_DsJson.h"

namespace
{

std::string JsonEncode(int32_t map)
{
    std::string text;
    Json_EncodeMap(map, &text);
    return text;
}

double JsonDecode(const RValue& value)
{
    return double(Json_Decode(&value));
}

void JsonStringify(BuiltinCall& c)
{
    if (c.argc < 1)
    {
        RuntimeError("json_stringify expects a parameter");
        return;
    }
    SetStringValue(&c.result, Json_Stringify(&c.args[0]).c_str());
}

void JsonParse(BuiltinCall& c, const RValue& text)
{
    if (RValue_Kind(&text) != KIND_STRING)
    {
        RuntimeError("json_parse : expects a string argument");
        return;
    }
    RValue_Free(&c.result);
    RValue_SetUndefined(&c.result);
    if (text.str == nullptr || text.str->text == nullptr || text.str->text[0] == '\0')
        return;
    RValue parsed;
    RValue_SetUndefined(&parsed);
    if (!Json_Parse(text.str->text, &parsed))
    {
        RuntimeError("JSON parse error");
        return;
    }
    c.result = parsed; // handed over
}

} // namespace

void File_RegisterJsonFunctions()
{
    RegisterBuiltin("json_encode", Builtin_Bind<JsonEncode>, 1);
    RegisterBuiltin("json_decode", Builtin_Bind<JsonDecode>, 1);
    RegisterBuiltin("json_stringify", Builtin_Bind<JsonStringify>, 1);
    RegisterBuiltin("json_parse", Builtin_Bind<JsonParse>, 1);
}
