/*
 * Lets scripts build vertex layouts through the vertex_format_* builtins, by forwarding each call
 * to the graphics module's VertexFormat_* functions. The wrappers hold no state and pass no layout
 * between them: begin, the add calls and end all act on whatever layout that module has in
 * progress, and end yields its id.
 */
#include "Files/Function/Function_VertexFormat.h"

#include "Files/Code/Code_BuiltinBind.h"
#include "Files/Code/Code_Error.h"
#include "Files/Graphics/Graphics_VertexFormat.h"

namespace
{

double FormatBegin(BuiltinCall& call)
{
    // A wrong count stops before VertexFormat_Begin, so a rejected call opens no layout. Both
    // paths return -1.
    if (call.argc != 0)
    {
        RuntimeError("vertex_format_begin(): Illegal argument count");
        return -1.0;
    }
    VertexFormat_Begin("vertex_format_begin()");
    return -1.0;
}

void FormatDelete(uint32_t id)
{
    VertexFormat_DeleteById(id);
}

void FormatEnd(BuiltinCall& call)
{
    const int32_t id = VertexFormat_End();
    // On -1 the result is left as the caller set it, so a script does not receive -1 as an id from
    // here.
    if (id != -1)
        RValue_SetReal(&call.result, double(id));
}

// Element types: 2 two floats, 3 three floats, 5 colour.
template <const char* Name, int32_t Type, int32_t Usage> void AddFixed()
{
    VertexFormat_AddFixed(Name, Type, Usage);
}

// Named arrays, because a string literal cannot be a template argument.
constexpr char kPosition[] = "vertex_format_add_position()";
constexpr char kPosition3d[] = "vertex_format_add_position_3d()";
constexpr char kColour[] = "vertex_format_add_colour()";
constexpr char kNormal[] = "vertex_format_add_normal()";
constexpr char kTextcoord[] = "vertex_format_add_textcoord()";

void AddCustom(int32_t type, int32_t usage)
{
    VertexFormat_AddCustom(type, usage);
}

} // namespace

void VertexFormat_RegisterBuiltins()
{
    RegisterBuiltin("vertex_format_begin", Builtin_Bind<FormatBegin>, 0);
    RegisterBuiltin("vertex_format_delete", Builtin_Bind<FormatDelete>, 1);
    RegisterBuiltin("vertex_format_end", Builtin_Bind<FormatEnd>, 0);
    RegisterBuiltin("vertex_format_add_position", Builtin_Bind<AddFixed<kPosition, 2, 1>>, 0);
    RegisterBuiltin("vertex_format_add_position_3d", Builtin_Bind<AddFixed<kPosition3d, 3, 1>>, 0);
    // Both spellings share one instantiation, so messages for either carry the text of kColour.
    RegisterBuiltin("vertex_format_add_colour", Builtin_Bind<AddFixed<kColour, 5, 2>>, 0);
    RegisterBuiltin("vertex_format_add_color", Builtin_Bind<AddFixed<kColour, 5, 2>>, 0);
    RegisterBuiltin("vertex_format_add_normal", Builtin_Bind<AddFixed<kNormal, 3, 3>>, 0);
    RegisterBuiltin("vertex_format_add_textcoord", Builtin_Bind<AddFixed<kTextcoord, 2, 4>>, 0);
    RegisterBuiltin("vertex_format_add_texcoord", Builtin_Bind<AddFixed<kTextcoord, 2, 4>>, 0);
    RegisterBuiltin("vertex_format_add_custom", Builtin_Bind<AddCustom>, 2);
}
