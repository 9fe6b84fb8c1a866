// shader_* and shaders_are_supported: selecting game shaders and setting
// their uniforms.
#include "Files/Function/Function_Shader.h"
#include "Files/Function/Function_Texture.h"

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_BuiltinBind.h"
#include "Files/Code/Code_RuntimeError.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TexturePage.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_VertexBatchM.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/Shader/Shader_Main.h"
#include "Platform/Platform_Array.h"

#include <cstring>

namespace
{

// Guards both ends of the table. A slot inside the range may still be empty, so callers that use
// the shader test the pointer as well.
bool InTable(int32_t index)
{
    return index >= 0 && index < Shader_Count();
}

// (Numbers and names are made plain in the argument phase, and read as the
// accessors read them in the body.)
void ShaderSet(const BuiltinPlain<BuiltinWant::Int32>& index)
{
    Shader_Set(GetArgInt32(index.Ptr(), 0));
}

void ShaderReset()
{
    Shader_Reset();
}

double ShaderCurrent()
{
    const CShader* requested = Shader_Requested();
    // Turns the requested shader's pointer back into its index by walking the table: a match in
    // the third slot gives 2. With nothing requested the loop does not start and the result is -1.
    for (int32_t i = 0; requested != nullptr && i < Shader_Count(); ++i)
    {
        if (Shader_Get(i) == requested)
            return double(i);
    }
    return -1.0;
}

RValue ShaderGetName(const BuiltinPlain<BuiltinWant::Int32>& indexArg)
{
    RValue result;
    // Set before the range check, so that the error path returns undefined and not an unset value.
    RValue_SetUndefined(&result);
    const int32_t index = GetArgInt32(indexArg.Ptr(), 0);
    if (!InTable(index))
    {
        RuntimeError("Illegal shader index %d", index);
        // Leaving here keeps a bad index away from the name lookup should the error call return.
        return result;
    }
    SetStringValue(&result, Shader_GetName(index));
    return result;
}

double ShaderIsCompiled(const BuiltinPlain<BuiltinWant::Int32>& indexArg)
{
    const int32_t index = GetArgInt32(indexArg.Ptr(), 0);
    if (!InTable(index))
    {
        RuntimeErrorText("Illegal shader handle");
        return 0.0;
    }
    const CShader* shader = Shader_Get(index);
    // A shader counts as compiled when its record holds no error text. An empty slot gives 0
    // without an error, unlike an index outside the table.
    return shader != nullptr && shader->m_record.errorText == nullptr ? 1.0 : 0.0;
}

double ShaderGetUniform(const BuiltinPlain<BuiltinWant::Int32>& indexArg, const BuiltinPlain<BuiltinWant::Text>& name)
{
    const int32_t index = GetArgInt32(indexArg.Ptr(), 0);
    if (!InTable(index))
    {
        RuntimeErrorText("Illegal shader handle");
        return -1.0;
    }
    const CShader* shader = Shader_Get(index);
    // An index outside the table is an error, but an empty slot or a system without shader support
    // quietly gives -1. The handle returned below is what the uniform setters take as their first
    // argument.
    if (shader == nullptr || !Graphics_ShadersSupported())
        return -1.0;
    return double(ShaderManager_GetUniformHandle(&shader->m_record, GetArgString(name.Ptr(), 0)));
}

double ShaderGetSamplerIndex(const BuiltinPlain<BuiltinWant::Int32>& indexArg, const BuiltinPlain<BuiltinWant::Text>& name)
{
    const int32_t index = GetArgInt32(indexArg.Ptr(), 0);
    if (!InTable(index))
    {
        RuntimeErrorText("Illegal shader handle");
        return -1.0;
    }
    const CShader* shader = Shader_Get(index);
    // The same guards as in ShaderGetUniform, with -1 when there is nothing to ask.
    if (shader == nullptr || !Graphics_ShadersSupported())
        return -1.0;
    return double(ShaderManager_GetSamplerIndex(&shader->m_record, GetArgString(name.Ptr(), 0)));
}

// The vector uploads: the handle, then up to four values (missing ones 0).
void SetVector(BuiltinCall& c, bool integers)
{
    // At most five arguments are converted, the handle and four values; further ones are ignored.
    // Converting comes before the upload is prepared, so script code run by a conversion cannot
    // come between the two.
    BuiltinPlainArgs<5> plain(c.args, c.argc < 5 ? c.argc : 5, 0, {BuiltinWant::Int32, BuiltinWant::Number});
    Shader_PrepareUpload();
    if (c.argc < 1)
        return;
    const int32_t handle = GetArgInt32(plain.Args(), 0);
    // Argument i lands in slot i - 1, because argument 0 is the handle. A handle followed by 0.5
    // and 1 fills the slots with 0.5, 1, 0, 0 and gives a count of 2.
    double values[4] = {};
    for (int i = 1; i < c.argc && i <= 4; ++i)
        values[i - 1] = GetArgReal(plain.Args(), i);
    // The count is what the script passed, capped at four: seven arguments give 4, not 6. A handle
    // alone gives 0 and uploads nothing.
    const int32_t count = c.argc - 1 < 4 ? c.argc - 1 : 4;
    if (count <= 0 || !Graphics_ShadersSupported())
        return;
    // Both calls receive the same array of doubles; the flag only picks which upload function
    // takes it.
    if (integers)
        ShaderManager_SetUniformI(handle, count, values);
    else
        ShaderManager_SetUniformF(handle, count, values);
}

void ShaderSetUniformI(BuiltinCall& c)
{
    SetVector(c, true);
}

void ShaderSetUniformF(BuiltinCall& c)
{
    SetVector(c, false);
}

// The array argument, after the kind check ("Illegal argument type").
const RefDynamicArrayOfRValue* ArrayArg(const RValue& value)
{
    // The mask leaves only the kind, so other bits stored in the same field do not disturb the
    // comparison.
    if ((value.kind & KIND_MASK) != KIND_ARRAY)
    {
        RuntimeErrorText("Illegal argument type");
        return nullptr;
    }
    // This can be null even for a value of the array kind. A null result therefore does not prove
    // that the error was raised, which is why the callers test the kind again.
    return value.arr;
}

// A null array counts as empty, so it ends in the same count error as an array without elements.
int32_t Length(const RefDynamicArrayOfRValue* array)
{
    return array != nullptr ? array->length : 0;
}

// The first n elements of the array, copied (all before the first
// converts: converting one runs its valueOf, which may change the array)
// and made plain.
struct Elements
{
    // Needs an array that is not null and an n within its length. The callers meet this by taking
    // n from Length and leaving when it is 0.
    Elements(const RefDynamicArrayOfRValue* array, int32_t n) : plain(array->items, n) {}
    // Every copy's number into values (plain already: nothing runs here).
    template <typename T> void Read(TArray<T>* values, T (*read)(const RValue*, int))
    {
        for (int32_t i = 0; i < plain.Count(); ++i)
            values->Add(read(plain.Args(), i));
    }
    BuiltinPlainArgs<16> plain;
};

void ShaderSetUniformIArray(const BuiltinPlain<BuiltinWant::Int32>& handleArg, const RValue& arrayArg)
{
    const RefDynamicArrayOfRValue* array = ArrayArg(arrayArg);
    if ((arrayArg.kind & KIND_MASK) != KIND_ARRAY)
        return;
    Shader_PrepareUpload();
    const int32_t n = Length(array);
    if (n == 0)
    {
        RuntimeErrorText("Illegal array count");
        return;
    }
    TArray<int32_t> values;
    Elements elements(array, n);
    elements.Read(&values, GetArgInt32);
    // Support is tested only at the end, so the argument errors and the conversions happen in the
    // same way on a system without shaders.
    if (Graphics_ShadersSupported())
        ShaderManager_SetUniformIArray(GetArgInt32(handleArg.Ptr(), 0), n, values.Data());
}

void ShaderSetUniformFArray(const BuiltinPlain<BuiltinWant::Int32>& handleArg, const RValue& arrayArg)
{
    const RefDynamicArrayOfRValue* array = ArrayArg(arrayArg);
    if ((arrayArg.kind & KIND_MASK) != KIND_ARRAY)
        return;
    Shader_PrepareUpload();
    const int32_t n = Length(array);
    if (n == 0)
    {
        RuntimeErrorText("Illegal array count");
        return;
    }
    TArray<float> values;
    Elements elements(array, n);
    elements.Read(&values, GetArgFloat);
    // Four zeros follow the real values but are not counted in n. With 5 values the buffer holds
    // 9, so code that reads on to a full group of four, here up to 8, stays inside it.
    for (int k = 0; k < 4; ++k)
        values.Add(0.0f);
    if (Graphics_ShadersSupported())
        ShaderManager_SetUniformFArray(GetArgInt32(handleArg.Ptr(), 0), n, values.Data());
}

void ShaderSetUniformMatrix(const BuiltinPlain<BuiltinWant::Int32>& handleArg)
{
    Shader_PrepareUpload();
    Matrix4x4 world;
    // The script passes only a handle: the matrix sent is the current world matrix, as a single
    // matrix.
    Graphics_GetMatrix(MATRIX_WORLD, world);
    if (Graphics_ShadersSupported())
        ShaderManager_SetUniformMatrix(GetArgInt32(handleArg.Ptr(), 0), 1, world.m);
}

void ShaderSetUniformMatrixArray(const BuiltinPlain<BuiltinWant::Int32>& handleArg, const RValue& arrayArg)
{
    const RefDynamicArrayOfRValue* array = ArrayArg(arrayArg);
    if ((arrayArg.kind & KIND_MASK) != KIND_ARRAY)
        return;
    Shader_PrepareUpload();
    // Integer division keeps whole matrices only: 40 elements become 32, and the last 8 are
    // ignored. Fewer than 16 become 0 and raise the count error.
    const int32_t n = Length(array) / 16 * 16;
    if (n == 0)
    {
        RuntimeErrorText("Illegal array count");
        return;
    }
    TArray<float> values;
    Elements elements(array, n);
    elements.Read(&values, GetArgFloat);
    // The count given here is in matrices, not in numbers: 32 values are sent as 2.
    if (Graphics_ShadersSupported())
        ShaderManager_SetUniformMatrix(GetArgInt32(handleArg.Ptr(), 0), n / 16, values.Data());
}

double ShadersAreSupported()
{
    return Graphics_ShadersSupported() ? 1.0 : 0.0;
}

} // namespace

void InitShaderFunctions()
{
    RegisterBuiltin("shader_set", Builtin_Bind<ShaderSet>, 1);
    RegisterBuiltin("shader_reset", Builtin_Bind<ShaderReset>, 1);
    RegisterBuiltin("shader_current", Builtin_Bind<ShaderCurrent>, 0);
    RegisterBuiltin("shader_get_name", Builtin_Bind<ShaderGetName>, 1);
    RegisterBuiltin("shader_is_compiled", Builtin_Bind<ShaderIsCompiled>, 1);
    RegisterBuiltin("shader_get_uniform", Builtin_Bind<ShaderGetUniform>, 2);
    RegisterBuiltin("shader_get_sampler_index", Builtin_Bind<ShaderGetSamplerIndex>, 2);
    // The two vector setters are registered with -1 and work out their own count from argc; the
    // array forms take exactly a handle and an array.
    RegisterBuiltin("shader_set_uniform_i", Builtin_Bind<ShaderSetUniformI>, -1);
    RegisterBuiltin("shader_set_uniform_f", Builtin_Bind<ShaderSetUniformF>, -1);
    RegisterBuiltin("shader_set_uniform_i_array", Builtin_Bind<ShaderSetUniformIArray>, 2);
    RegisterBuiltin("shader_set_uniform_f_array", Builtin_Bind<ShaderSetUniformFArray>, 2);
    RegisterBuiltin("shader_set_uniform_matrix", Builtin_Bind<ShaderSetUniformMatrix>, 1);
    RegisterBuiltin("shader_set_uniform_matrix_array", Builtin_Bind<ShaderSetUniformMatrixArray>, 2);
    RegisterBuiltin("shaders_are_supported", Builtin_Bind<ShadersAreSupported>, 0);
    Texture_RegisterStageBuiltins(); // texture_set_stage, texture_get_texel_width/height
}
