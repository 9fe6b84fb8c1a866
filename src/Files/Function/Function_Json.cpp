// The json_* builtins: thin bindings over the JSON conversion
// (Support_DsJson.h).
#include "Files/Code/Code_BuiltinBind.h"
#include "Files/Code/Code_Error.h"
#include "Files/Function/Function_File.h"
#include "Files/Support/Support_DsJson.h"

namespace
{

void JsonEncode(BuiltinCall& c, int32_t map)
{
    SetStringValue(&c.result, "");
    Json_EncodeMapTo(map, &c.result);
}

// (Any value but a string is read as a number: a struct's valueOf runs in
// the argument phase.)
double JsonDecode(const BuiltinPlain<>& value)
{
    return double(Json_Decode(value.Ptr()));
}

void JsonStringify(BuiltinCall& c)
{
    if (c.argc < 1)
    {
        RuntimeError("json_stringify expects a parameter");
        return;
    }
    Json_StringifyTo(&c.result, &c.args[0]);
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
    ScopedRValue parsed;
    // Memory that ran out has been reported as its own error.
    const JsonRead read = Json_ParseValue(text.str->text, &parsed.v);
    if (read == JsonRead::Rejected)
        RuntimeError("JSON parse error");
    if (read != JsonRead::Read)
        return;
    c.result = parsed.v; // handed over
    RValue_SetUndefined(&parsed.v);
}

} // namespace

void File_RegisterJsonFunctions()
{
    RegisterBuiltin("json_encode", Builtin_Bind<JsonEncode>, 1);
    RegisterBuiltin("json_decode", Builtin_Bind<JsonDecode>, 1);
    RegisterBuiltin("json_stringify", Builtin_Bind<JsonStringify>, 1);
    RegisterBuiltin("json_parse", Builtin_Bind<JsonParse>, 1);
}
