/*
 * Compiles and links GLSL programs, keeps them in a table, and decides which one GL uses and what
 * its uniforms hold. A program is named by its table index, and each record keeps its sources so
 * that it can be linked again after its GL objects are gone. Selecting a shader only notes a
 * pending index; ShaderManager_ApplyPending makes it current later, so vertices batched earlier
 * are still drawn with the old program. Linking fills tables of samplers and uniforms, and a
 * uniform handle is an index into the second. Uniform setters act on the selected game shader, and
 * flush the vertex batch before they upload.
 */
#include "Files/Graphics_API/CommonOpenGL/ShaderManagerM.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_RValue.h"
#include "Files/Graphics_API/CommonOpenGL/GLDevice/GL_Table.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_ProgramsM.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_VertexBatchM.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Platform/FileSystem/LoadSave.h"
#include "Files/Support/Support_Console.h"
#include "Platform/MemoryManager.h"
#include "Platform/Platform_Array.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>

// True while the selected index differs from the applied one, that is, from
// ShaderManager_SelectPending until ShaderManager_ApplyPending.
bool g_ShaderChangePending = false;

namespace
{
// Owns its records. Entries are only appended or all cleared together, so an index stays valid
// until the table is emptied.
TArray<GLShader*> g_Table;
// Index of the program last applied, -1 for none. It may lag behind g_PendingIndex, which holds
// the latest selection.
int32_t g_CurrentIndex = -1;
int32_t g_PendingIndex = -1;
// The GL name last passed to glUseProgram, 0 for none. It is a GL name and not a table index, and
// is written by ShaderManager_UseProgram so that repeated calls cost nothing.
int32_t g_CurrentProgram = 0;
// Borrowed from the caller and not freed here, so it must stay alive while it is selected.
GameShaderRecord* g_GameShader = nullptr;

// Entry u gives the name whose location ShaderManager_Link stores in builtinUniforms[u], so the
// order must match the constants counted by SHADER_UNIFORM_COUNT.
constexpr const char* kUniformNames[SHADER_UNIFORM_COUNT] = {
    "tx_Matrices",
    "tx_BaseTexture",
    "tx_LightingEnabled",
    "tx_VS_FogEnabled",
    "tx_FogStart",
    "tx_RcpFogRange",
    "tx_PS_FogEnabled",
    "tx_FogColour",
    "tx_AlphaTestEnabled",
    "tx_AlphaRefValue",
    "u_LightEnv.ambientcol",
    "u_LightEnv.m_dirLights_dir",
    "u_LightEnv.m_dirLights_diffusecol",
    "u_LightEnv.m_pointLights_posrange",
    "u_LightEnv.m_pointLights_diffusecol",
};

// The vertex-format usage of an attribute name: in_Position 1; in_Colour,
// in_Color and either followed by 0-16 are 2; in_Normal 3; anything else 4.
int32_t UsageOfName(const char* name)
{
    if (strcmp(name, "in_Position") == 0)
        return 1;
    if (strcmp(name, "in_Normal") == 0)
        return 3;
    // Neither spelling is a prefix of the other, so at most one of them gets as far as the digit
    // test.
    for (const char* colour : {"in_Colour", "in_Color"})
    {
        const size_t n = strlen(colour);
        if (strncmp(name, colour, n) != 0)
            continue;
        const char* digits = name + n;
        if (*digits == '\0')
            return 2;
        char* end = nullptr;
        const long index = strtol(digits, &end, 10);
        // strtol would also take a sign or leading blanks, hence the test of the first character.
        // "in_Colour7" and "in_Color16" pass; "in_Colour17" fails on the value and "in_Colour007"
        // on its three digits, so both fall through to 4.
        if (*end == '\0' && end - digits <= 2 && digits[0] >= '0' && digits[0] <= '9' && index <= 16)
            return 2;
    }
    return 4;
}

void FreeAttributeList(GLShader* shader)
{
    MemFree(shader->userAttributeLocations);
    MemFree(shader->userAttributeUsages);
    MemFree(shader->userAttributeUsageIndices);
    // Clearing the pointers and the count lets the list be freed again or filled anew, as
    // BindUserAttributes does.
    shader->userAttributeLocations = shader->userAttributeUsages = shader->userAttributeUsageIndices =
        nullptr;
    shader->userAttributeCount = 0;
}

void FreeSamplers(GLShader* shader)
{
    for (int32_t i = 0; i < shader->samplerCount; ++i)
        MemFree(shader->samplers[i].name);
    delete[] shader->samplers;
    shader->samplers = nullptr;
    shader->samplerCount = 0;
}

void FreeUniforms(GLShader* shader)
{
    for (int32_t i = 0; i < shader->uniformCount; ++i)
        MemFree(shader->uniforms[i].name);
    delete[] shader->uniforms;
    shader->uniforms = nullptr;
    shader->uniformCount = 0;
}

// Frees memory only and makes no GL call, so it also serves when the GL context is gone. GL names
// still in the record are simply forgotten.
void FreeRecord(GLShader* shader)
{
    MemFree(shader->vertexSource);
    MemFree(shader->fragmentSource);
    FreeSamplers(shader);
    FreeUniforms(shader);
    FreeAttributeList(shader);
    delete shader;
}

// The declared attributes, classified by usage. No location is bound: the
// locations GL chose are used.
void BindUserAttributes(GLShader* shader, int32_t count, const char* const* names)
{
    if (shader == nullptr || count <= 0 || names == nullptr)
        return;
    FreeAttributeList(shader);
    shader->userAttributeLocations = static_cast<int32_t*>(MemAlloc(sizeof(int32_t) * size_t(count)));
    shader->userAttributeUsages = static_cast<int32_t*>(MemAlloc(sizeof(int32_t) * size_t(count)));
    shader->userAttributeUsageIndices = static_cast<int32_t*>(MemAlloc(sizeof(int32_t) * size_t(count)));
    shader->userAttributeCount = count;
    for (int32_t i = 0; i < count; ++i)
    {
        const char* name = names[i] != nullptr ? names[i] : "";
        // GL gives -1 for a name the linked program does not use; the entry is kept, so the three
        // lists stay parallel to the declared names.
        shader->userAttributeLocations[i] = g_GL.GetAttribLocation(GLuint(shader->program), name);
        const int32_t usage = UsageOfName(name);
        // The usage index counts earlier attributes of the same usage. For in_Position, in_Colour,
        // in_Colour1, in_TextureCoord the usages are 1, 2, 2, 4 and the indices 0, 0, 1, 0.
        int32_t earlier = 0;
        for (int32_t k = 0; k < i; ++k)
            earlier += shader->userAttributeUsages[k] == usage ? 1 : 0;
        shader->userAttributeUsages[i] = usage;
        shader->userAttributeUsageIndices[i] = earlier;
    }
}

// Only names above 0 are deleted: 0 is left by a failed creation and -1 means there is no object.
// The -1 written at the end is what ShaderManager_RecreateAll looks for when it decides what to
// link again.
void DeleteGLObjects(GLShader* shader)
{
    if (shader->program > 0)
        g_GL.DeleteProgram(GLuint(shader->program));
    if (shader->vertexShader > 0)
        g_GL.DeleteShader(GLuint(shader->vertexShader));
    if (shader->fragmentShader > 0)
        g_GL.DeleteShader(GLuint(shader->fragmentShader));
    shader->program = shader->vertexShader = shader->fragmentShader = -1;
}

// The info log of a shader or program; a reported length of 1 or less is
// taken as 1024.
char* InfoLog(bool program, GLuint name)
{
    GLint length = 0;
    if (program)
        g_GL.GetProgramiv(name, GL_INFO_LOG_LENGTH, &length);
    else
        g_GL.GetShaderiv(name, GL_INFO_LOG_LENGTH, &length);
    if (length <= 1)
        length = 1024;
    // Allocated here and owned by the caller, who frees it with MemFree.
    char* log = static_cast<char*>(MemAlloc(size_t(length) + 1));
    if (program)
        g_GL.GetProgramInfoLog(name, length, nullptr, log);
    else
        g_GL.GetShaderInfoLog(name, length, nullptr, log);
    return log;
}

// Values in one vector of the type; for a matrix, the height of a column. A vec4 or a mat4 takes
// the default of 4.
int32_t ComponentsOf(GLenum type)
{
    switch (type)
    {
    case GL_INT:
    case GL_FLOAT:
    case GL_BOOL:
        return 1;
    case GL_FLOAT_VEC2:
    case GL_INT_VEC2:
    case GL_BOOL_VEC2:
    case GL_FLOAT_MAT2:
        return 2;
    case GL_FLOAT_VEC3:
    case GL_INT_VEC3:
    case GL_BOOL_VEC3:
    case GL_FLOAT_MAT3:
        return 3;
    default:
        return 4;
    }
}

// Uploads needed per element in columns: 1 for scalars and vectors, which is how the setters tell
// them from matrices. Together with ComponentsOf this gives the floats of an element, such as 3 *
// 3 = 9 for a mat3.
int32_t ColumnsOf(GLenum type)
{
    switch (type)
    {
    case GL_FLOAT_MAT2:
        return 2;
    case GL_FLOAT_MAT3:
        return 3;
    case GL_FLOAT_MAT4:
        return 4;
    default:
        return 1;
    }
}

// The sampler and uniform tables of a linked program; samplers are bound to
// their stages here.
void QueryUniforms(GLShader* shader)
{
    const GLuint program = GLuint(shader->program);
    // glUniform1i below writes to the program in use, so this one has to be current before stages
    // are assigned.
    ShaderManager_UseProgram(shader->program);
    GLint active = 0;
    g_GL.GetProgramiv(program, GL_ACTIVE_UNIFORMS, &active);
    char name[128];
    // The outputs are cleared first so that a refused query does not leave the values of the
    // previous uniform behind. Names are cut at 127 characters.
    auto describe = [&](GLint index, GLint* size, GLenum* type)
    {
        name[0] = '\0';
        *size = 0;
        *type = 0;
        GLsizei length = 0;
        g_GL.GetActiveUniform(program, GLuint(index), GLsizei(sizeof name), &length, size, type, name);
        name[sizeof name - 1] = '\0';
    };
    int32_t samplers = 0, ordinary = 0;
    GLint baseTexture = -1;
    // First pass: count, so that both tables can be allocated at their final size. Cube samplers
    // are counted in neither table and so get neither a stage nor a handle.
    for (GLint i = 0; i < active; ++i)
    {
        GLint size;
        GLenum type;
        describe(i, &size, &type);
        if (type == GL_SAMPLER_2D)
            ++samplers;
        else if (type != GL_SAMPLER_CUBE)
            ++ordinary;
        if (strcmp(name, "tx_BaseTexture") == 0)
            baseTexture = i;
    }

    FreeSamplers(shader);
    shader->samplers = samplers > 0 ? new ShaderSampler[size_t(samplers)] : nullptr;
    shader->samplerCount = samplers;
    // Stage 0 is held back for tx_BaseTexture wherever GL lists it. With samplers A, B,
    // tx_BaseTexture in that order, A gets stage 1, B stage 2 and tx_BaseTexture stage 0.
    int32_t nextStage = baseTexture != -1 ? 1 : 0;
    for (GLint i = 0; i < active; ++i)
    {
        GLint size;
        GLenum type;
        describe(i, &size, &type);
        if (type != GL_SAMPLER_2D)
            continue;
        const int32_t stage = i == baseTexture ? 0 : nextStage++;
        // Keeps the write inside the table when tx_BaseTexture is active but is not a 2D sampler:
        // numbering then starts at 1 although no counted sampler takes stage 0.
        if (stage >= samplers)
            continue;
        // The table is indexed by stage, not by the order in which GL lists the samplers.
        ShaderSampler& sampler = shader->samplers[stage];
        MemFree(sampler.name);
        sampler.name = MemCopyText(name);
        sampler.location = g_GL.GetUniformLocation(program, name);
        sampler.stage = stage;
        g_GL.Uniform1i(sampler.location, stage);
    }

    FreeUniforms(shader);
    shader->uniforms = ordinary > 0 ? new ShaderUniform[size_t(ordinary)] : nullptr;
    shader->uniformCount = ordinary;
    int32_t next = 0;
    for (GLint i = 0; i < active && next < ordinary; ++i)
    {
        GLint size;
        GLenum type;
        describe(i, &size, &type);
        if (type == GL_SAMPLER_2D || type == GL_SAMPLER_CUBE)
            continue;
        // The position in this table is the handle that ShaderManager_GetUniformHandle returns and
        // the setters take.
        ShaderUniform& uniform = shader->uniforms[next++];
        uniform.name = MemCopyText(name);
        uniform.location = g_GL.GetUniformLocation(program, name);
        uniform.type = type;
        uniform.components = ComponentsOf(type);
        uniform.columns = ColumnsOf(type);
        uniform.floats = uniform.components * uniform.columns;
        uniform.arraySize = size;
    }
    // Leaves no program in use. Whoever needs one afterwards must select it again, as
    // CurrentUniform and ShaderManager_RecreateAll do.
    ShaderManager_UseProgram(0);
}

// The uniform of a handle on the current game shader's program: null when
// there is no such shader, program or handle.
const ShaderUniform* CurrentUniform(int32_t handle)
{
    if (handle < 0 || g_GameShader == nullptr)
        return nullptr;
    const GLShader* shader = ShaderManager_GetByIndex(g_GameShader->programIndex);
    if (shader == nullptr || shader->program <= 0 || handle >= shader->uniformCount)
        return nullptr;
    // Geometry already batched is drawn with the old values; then the
    // uniform's own program must be the one GL uploads to (a link or a clear
    // may have made another current since it was selected).
    Graphics_FlushBatch();
    // This must follow the flush, which makes a pending program current and would otherwise
    // replace the one chosen here.
    ShaderManager_UseProgram(shader->program);
    return &shader->uniforms[handle];
}

// One vector of the uniform's component count: the first count values,
// the rest 0 (a shorter vector would not match the uniform and GL would
// refuse it).
template <typename T> bool SetVector(int32_t handle, int32_t count, const double values[4])
{
    const ShaderUniform* uniform = CurrentUniform(handle);
    if (uniform == nullptr)
        return false;
    // The handle was valid, so this counts as success although nothing is uploaded.
    if (count <= 0)
        return true;
    // The uniform's size decides the call, not the caller's count: a vec3 given the two values 5,
    // 6 receives 5, 6, 0, and a float given four values takes only the first.
    const int32_t n = std::min(uniform->components, 4);
    T vector[4] = {};
    for (int32_t i = 0; i < std::min(count, n); ++i)
    {
        if constexpr (std::is_same_v<T, int32_t>)
            vector[i] = int32_t(TruncToInt64(values[i]));
        else
            vector[i] = float(values[i]);
    }
    if constexpr (std::is_same_v<T, int32_t>)
        ShaderManager_UniformI(uniform->location, n, 1, vector);
    else
        ShaderManager_UniformF(uniform->location, n, 1, vector);
    return true;
}

// A file in the save area takes precedence over one of the same name in the bundle. The bundle is
// also tried when reading the save file yields nothing. The caller frees the result.
char* ReadShaderFile(const char* name)
{
    int64_t size = 0;
    uint8_t* bytes = nullptr;
    if (LoadSave_SaveFileExists(name))
        bytes = LoadSave_ReadSaveFile(name, &size);
    if (bytes == nullptr)
        bytes = LoadSave_ReadBundleFile(name, &size);
    return reinterpret_cast<char*>(bytes);
}
} // namespace

// Returns the GL shader name, or 0 on failure with the GL object already deleted. The failure text
// goes to the log, followed by the source, and to errorOut if the caller gave one.
uint32_t ShaderManager_Compile(uint32_t kind, const char* source, char** errorOut)
{
    const GLuint shader = g_GL.CreateShader(kind);
    if (shader == 0)
    {
        if (errorOut != nullptr)
            ShaderManager_CopyError(errorOut, "Could not create GL shader object\n");
        return 0;
    }
    // The null length array tells GL that the source ends at its terminating zero.
    g_GL.ShaderSource(shader, 1, &source, nullptr);
    g_GL.CompileShader(shader);
    GLint status = GL_FALSE;
    g_GL.GetShaderiv(shader, GL_COMPILE_STATUS, &status);
    if (status != GL_FALSE)
        return shader;
    char* log = InfoLog(false, shader);
    g_pMainLog->Output("Error compiling shader:\n%s\n", log);
    g_pMainLog->Output("\n%s\n", source);
    if (errorOut != nullptr)
        ShaderManager_CopyError(errorOut, log);
    MemFree(log);
    g_GL.DeleteShader(shader);
    return 0;
}

// Builds the GL program from the record's stored sources, then reads back everything that depends
// on the link: attribute locations, built-in uniforms, samplers and uniforms. On failure the GL
// names made so far stay in the record; ShaderManager_Create releases them through
// ShaderManager_Destroy.
bool ShaderManager_Link(GLShader* shader, char** errorOut, bool* fragmentFailedOut, int32_t attributeCount,
                        const char* const* attributeNames)
{
    if (shader == nullptr || shader->vertexSource == nullptr || shader->fragmentSource == nullptr)
        return false;
    // The flag is written only on these failures, and is true only when the fragment shader did
    // not compile. Success and missing sources leave it untouched, so the caller must initialise
    // it, as Shader_Load does.
    auto fail = [&](bool fragmentFailed)
    {
        if (fragmentFailedOut != nullptr)
            *fragmentFailedOut = fragmentFailed;
        return false;
    };
    shader->vertexShader = int32_t(ShaderManager_Compile(GL_VERTEX_SHADER, shader->vertexSource, errorOut));
    if (shader->vertexShader == 0)
        return fail(false);
    shader->fragmentShader =
        int32_t(ShaderManager_Compile(GL_FRAGMENT_SHADER, shader->fragmentSource, errorOut));
    if (shader->fragmentShader == 0)
        return fail(true);
    shader->program = int32_t(g_GL.CreateProgram());
    if (shader->program == 0)
    {
        if (errorOut != nullptr)
            ShaderManager_CopyError(errorOut, "Could not create GL program object\n");
        return fail(false);
    }
    const GLuint program = GLuint(shader->program);
    g_GL.AttachShader(program, GLuint(shader->vertexShader));
    g_GL.AttachShader(program, GLuint(shader->fragmentShader));
    g_GL.LinkProgram(program);
    GLint status = GL_FALSE;
    g_GL.GetProgramiv(program, GL_LINK_STATUS, &status);
    if (status == GL_FALSE)
    {
        char* log = InfoLog(true, program);
        g_pMainLog->Output("Error linking program:\n%s\n", log);
        if (errorOut != nullptr)
            ShaderManager_CopyError(errorOut, log);
        MemFree(log);
        return fail(false);
    }
    // Locations exist only after a successful link, and are -1 for attributes the program does not
    // use.
    shader->inPosition = g_GL.GetAttribLocation(program, "in_Position");
    shader->inNormal = g_GL.GetAttribLocation(program, "in_Normal");
    shader->inTextureCoord = g_GL.GetAttribLocation(program, "in_TextureCoord");
    shader->inColour = g_GL.GetAttribLocation(program, "in_Colour");
    for (int32_t u = 0; u < SHADER_UNIFORM_COUNT; ++u)
        shader->builtinUniforms[u] = g_GL.GetUniformLocation(program, kUniformNames[u]);
    QueryUniforms(shader);
    if (attributeCount > 0 && attributeNames != nullptr)
        BindUserAttributes(shader, attributeCount, attributeNames);
    return true;
}

// Null for a missing or empty source, in which case no error text is produced, and null when
// linking fails. The record takes its own copies of the sources, so the caller may free its
// strings at once.
GLShader* ShaderManager_Create(const char* vertexSource, const char* fragmentSource, char** errorOut,
                               bool* fragmentFailedOut, int32_t attributeCount, const char* const* attributeNames)
{
    if (vertexSource == nullptr || fragmentSource == nullptr || vertexSource[0] == '\0' ||
        fragmentSource[0] == '\0')
        return nullptr;
    GLShader* shader = new GLShader;
    shader->vertexSource = MemCopyText(vertexSource);
    shader->fragmentSource = MemCopyText(fragmentSource);
    if (!ShaderManager_Link(shader, errorOut, fragmentFailedOut, attributeCount, attributeNames))
    {
        ShaderManager_Destroy(shader);
        return nullptr;
    }
    return shader;
}

// The index of the new program, or -1 with the table unchanged.
int32_t ShaderManager_Add(const char* vertexSource, const char* fragmentSource, char** errorOut,
                          bool* fragmentFailedOut, int32_t attributeCount, const char* const* attributeNames)
{
    GLShader* shader =
        ShaderManager_Create(vertexSource, fragmentSource, errorOut, fragmentFailedOut, attributeCount,
                             attributeNames);
    if (shader == nullptr)
        return -1;
    g_Table.Add(shader);
    return g_Table.Count() - 1;
}

int32_t ShaderManager_CreateFromFiles(const char* vertexFile, const char* fragmentFile)
{
    char* vertexText = ReadShaderFile(vertexFile);
    char* fragmentText = ReadShaderFile(fragmentFile);
    int32_t index = -1;
    if (vertexText != nullptr && fragmentText != nullptr)
    {
        // The header and the prelude come before the file's text, so the file can use what they
        // declare and must not declare it again.
        const std::string vertex = std::string(kShaderVertexHeader) + kShaderVertexPrelude + vertexText;
        const std::string fragment =
            std::string(kShaderFragmentHeader) + kShaderFragmentPrelude + fragmentText;
        index = ShaderManager_Add(vertex.c_str(), fragment.c_str());
    }
    MemFree(vertexText);
    MemFree(fragmentText);
    return index;
}

// Replaces the text in *errorOut, so when several errors occur the last one remains. The old text
// is freed here, which means *errorOut must be initialised before the first call and must own its
// string.
void ShaderManager_CopyError(char** errorOut, const char* text)
{
    if (errorOut == nullptr || text == nullptr)
        return;
    g_pMainLog->Output("Copying error %s\n", text);
    MemFree(*errorOut);
    *errorOut = MemCopyText(text);
}

void ShaderManager_Relink(int32_t index)
{
    if (GLShader* shader = ShaderManager_GetByIndex(index))
        ShaderManager_Link(shader, nullptr, nullptr, 0, nullptr);
}

// Null for an index with no entry. ShaderManager_ApplyPending relies on this for -1, the index
// that stands for no shader.
GLShader* ShaderManager_GetByIndex(int32_t index)
{
    GLShader** slot = g_Table.At(index);
    return slot != nullptr ? *slot : nullptr;
}

int32_t ShaderManager_Count()
{
    return g_Table.Count();
}

// Frees the memory in any case, but deletes GL objects only while graphics are up. It does not
// take the record out of the table; a caller destroying table entries must clear them itself, as
// ShaderManager_FreeTable does.
void ShaderManager_Destroy(GLShader* shader)
{
    if (shader == nullptr)
        return;
    if (Graphics_IsUp())
        DeleteGLObjects(shader);
    FreeRecord(shader);
}

void ShaderManager_SelectPending(int32_t index)
{
    if (index == g_PendingIndex)
        return;
    g_PendingIndex = index;
    // Selecting back and forth between two draws costs nothing: with 2 applied, selecting 5 sets
    // the flag and selecting 2 again clears it, without any GL call.
    g_ShaderChangePending = index != g_CurrentIndex;
}

// Remembers the record as the target of the uniform setters at once, while the GL program changes
// only when the selection is applied. A null record means no game shader.
void ShaderManager_SelectForShader(GameShaderRecord* shader)
{
    g_GameShader = shader;
    ShaderManager_SelectPending(shader != nullptr ? shader->programIndex : -1);
}

GameShaderRecord* ShaderManager_CurrentGameShader()
{
    return g_GameShader;
}

void ShaderManager_ApplyPending()
{
    if (!g_ShaderChangePending)
        return;
    if (GLShader* shader = ShaderManager_GetByIndex(g_PendingIndex))
    {
        g_CurrentIndex = g_PendingIndex;
        ShaderManager_UseProgram(shader->program);
    }
    else
    {
        // No game shader is selected: only the index is recorded, and the GL program in use is not
        // changed here.
        g_CurrentIndex = -1;
    }
    g_ShaderChangePending = false;
}

int32_t ShaderManager_CurrentIndex()
{
    return g_CurrentIndex;
}

// Program changes have to go through here. A direct glUseProgram would leave g_CurrentProgram
// wrong, and a later call for the remembered program would be skipped.
void ShaderManager_UseProgram(int32_t program)
{
    if (program == g_CurrentProgram)
        return;
    g_GL.UseProgram(GLuint(program));
    g_CurrentProgram = program;
}

void ShaderManager_SetStageTexture(int32_t stage, GLTexture* texture)
{
    // A texture already bound to the stage returns before the flush, so setting it again does not
    // split the batch.
    if (stage < 0 || stage > 7 || Textures_StageBinding(stage) == texture)
        return;
    // Vertices batched so far must be drawn with the texture the stage held when they were added.
    Graphics_FlushBatch();
    SetTexture(stage, texture);
}

void ShaderManager_RecreateAll()
{
    for (int32_t i = 0; i < g_Table.Count(); ++i)
    {
        GLShader* shader = g_Table[i];
        // Only records whose GL objects were deleted are linked again; programs that still exist
        // keep their names.
        if (shader->program == -1)
            ShaderManager_Link(shader, nullptr, nullptr, 0, nullptr);
    }
    // Linking ended with no program in use, so the applied shader is put back under its new GL
    // name.
    if (g_CurrentIndex != -1)
    {
        if (GLShader* shader = ShaderManager_GetByIndex(g_CurrentIndex))
            ShaderManager_UseProgram(shader->program);
        else
            g_CurrentIndex = -1;
    }
    // A selection not yet applied is dropped: with 2 applied and 5 pending, 2 becomes the
    // selection again.
    if (g_CurrentIndex != g_PendingIndex)
    {
        g_PendingIndex = g_CurrentIndex;
        g_ShaderChangePending = false;
    }
}

void ShaderManager_DeleteGLObjects()
{
    // Unbinding first lets GL delete the current program at once, and resets the remembered name.
    // GL may hand the same number to a new program, and ShaderManager_UseProgram would then skip
    // making it current.
    ShaderManager_UseProgram(0);
    for (GLShader* shader : g_Table)
        DeleteGLObjects(shader);
}

void ShaderManager_FreeTable()
{
    for (GLShader* shader : g_Table)
        ShaderManager_Destroy(shader);
    g_Table.Clear();
}

// Links the record's sources and looks up what the engine sets for every game shader. On failure
// programIndex is -1 and errorText holds the last error reported, if any.
bool Shader_Load(GameShaderRecord* record)
{
    if (record == nullptr)
        return false;
    bool fragmentFailed = false;
    const int32_t index = ShaderManager_Add(record->vertexSource, record->fragmentSource, &record->errorText,
                                            &fragmentFailed, record->attributeCount, record->attributeNames);
    record->fragmentFailed = fragmentFailed ? 1 : 0;
    // Must be set before the lookups below, which find the program through the record.
    record->programIndex = index;
    if (index == -1)
        return false;
    // Stays -1 when the program does not use tx_BaseTexture; otherwise it becomes 0, the stage
    // QueryUniforms reserves for it.
    record->baseTextureStage = -1;
    const GLShader* shader = ShaderManager_GetByIndex(index);
    for (int32_t s = 0; s < shader->samplerCount; ++s)
    {
        if (shader->samplers[s].name != nullptr && strcmp(shader->samplers[s].name, "tx_BaseTexture") == 0)
        {
            record->baseTextureStage = shader->samplers[s].stage;
            break;
        }
    }
    // Each handle is -1 if the program does not use that uniform, and the setters refuse a
    // negative handle.
    record->matricesHandle = ShaderManager_GetUniformHandle(record, "tx_Matrices");
    record->lightsDirectionHandle = ShaderManager_GetUniformHandle(record, "tx_Lights_Direction");
    record->lightsPosRangeHandle = ShaderManager_GetUniformHandle(record, "tx_Lights_PosRange");
    record->lightsColourHandle = ShaderManager_GetUniformHandle(record, "tx_Lights_Colour");
    record->ambientColourHandle = ShaderManager_GetUniformHandle(record, "tx_AmbientColour");
    record->lightingEnabledHandle = ShaderManager_GetUniformHandle(record, "tx_LightingEnabled");
    return true;
}

int32_t ShaderManager_GetUniformHandle(const GameShaderRecord* record, const char* name)
{
    if (record == nullptr || name == nullptr)
        return -1;
    const GLShader* shader = ShaderManager_GetByIndex(record->programIndex);
    if (shader == nullptr || shader->uniforms == nullptr || shader->program <= 0)
        return -1;
    const GLint location = g_GL.GetUniformLocation(GLuint(shader->program), name);
    if (location == -1)
        return -1;
    // Compares locations rather than names, because GL lists an array as "values[0]" while callers
    // ask for "values"; both give the same location. Samplers have a location too but are not in
    // this table, so they yield -1.
    for (int32_t i = 0; i < shader->uniformCount; ++i)
    {
        if (shader->uniforms[i].location == location)
            return i;
    }
    return -1;
}

// Returns the texture stage the sampler is bound to, or -1. The name has to match the one GL
// reported exactly.
int32_t ShaderManager_GetSamplerIndex(const GameShaderRecord* record, const char* name)
{
    if (record == nullptr || name == nullptr)
        return -1;
    const GLShader* shader = ShaderManager_GetByIndex(record->programIndex);
    if (shader == nullptr || shader->samplers == nullptr)
        return -1;
    for (int32_t i = 0; i < shader->samplerCount; ++i)
    {
        if (shader->samplers[i].name != nullptr && strcmp(shader->samplers[i].name, name) == 0)
            return shader->samplers[i].stage;
    }
    return -1;
}

bool ShaderManager_SetUniformI(int32_t handle, int32_t count, const double values[4])
{
    return SetVector<int32_t>(handle, count, values);
}

bool ShaderManager_SetUniformF(int32_t handle, int32_t count, const double values[4])
{
    return SetVector<float>(handle, count, values);
}

bool ShaderManager_SetUniformIArray(int32_t handle, int32_t count, const int32_t* values)
{
    const ShaderUniform* uniform = CurrentUniform(handle);
    if (uniform == nullptr)
        return false;
    if (values == nullptr || count <= 0)
        return true;
    if (uniform->columns < 2)
    {
        // Count is in single values, and an incomplete last vector is dropped: five values for an
        // ivec2 array upload two vectors.
        const int32_t vectors = count / uniform->components;
        if (vectors > 0)
            ShaderManager_UniformI(uniform->location, uniform->components, vectors, values);
        return true;
    }
    const int32_t matrices = uniform->floats > 0 ? count / uniform->floats : 0;
    if (matrices == 0)
        return true;
    // GL has no integer matrix uniforms, so the values are converted. Only whole matrices are
    // sent: 20 values for a mat3 make two matrices of 9, and the last two values are ignored.
    TArray<float> floats;
    for (int32_t i = 0; i < matrices * uniform->floats; ++i)
        floats.Add(float(values[i]));
    ShaderManager_UniformMatrix(uniform->location, uniform->columns, matrices, floats.Data());
    return true;
}

bool ShaderManager_SetUniformFArray(int32_t handle, int32_t count, const float* values)
{
    const ShaderUniform* uniform = CurrentUniform(handle);
    if (uniform == nullptr)
        return false;
    if (values == nullptr || count <= 0)
        return true;
    if (uniform->columns >= 2)
    {
        const int32_t matrices = uniform->floats > 0 ? count / uniform->floats : 0;
        if (matrices > 0)
            ShaderManager_UniformMatrix(uniform->location, uniform->columns, matrices, values);
        return true;
    }
    // The room of the uniform in floats, for example 32 for a vec4 array of 8; a count of 33
    // raises the error and uploads nothing. As the room is a multiple of the component count,
    // rounding up below cannot go past the array.
    const int64_t capacity = int64_t(uniform->components) * uniform->columns * uniform->arraySize;
    if (count > capacity)
    {
        RuntimeError("shader_set_uniform_f_array: Array too large for shader");
        return true;
    }
    const int32_t components = uniform->components;
    // Rounds up: 7 values for a vec3 array give 3 vectors, and since 3 * 3 is not 7 the copy with
    // two added zeros is used. Six values give exactly 2 vectors and are sent straight from the
    // caller's memory.
    const int32_t vectors = (count + components - 1) / components;
    if (vectors * components == count)
    {
        ShaderManager_UniformF(uniform->location, components, vectors, values);
        return true;
    }
    // The last vector is only partly given: complete it with zeros in a copy
    // rather than read past the caller's values.
    TArray<float> padded;
    for (int32_t i = 0; i < vectors * components; ++i)
        padded.Add(i < count ? values[i] : 0.0f);
    ShaderManager_UniformF(uniform->location, components, vectors, padded.Data());
    return true;
}

// Here count is a number of 4x4 matrices, not of floats as in the array setters, so values must
// hold 16 * count floats.
bool ShaderManager_SetUniformMatrix(int32_t handle, int32_t count, const float* values)
{
    const ShaderUniform* uniform = CurrentUniform(handle);
    if (uniform == nullptr || uniform->components != 4)
        return false;
    if (values != nullptr && count > 0)
        ShaderManager_UniformMatrix(uniform->location, 4, count, values);
    return true;
}

// Location -1 means the program has no such uniform, and the call then does nothing. Count is in
// vectors, not in floats.
void ShaderManager_UniformF(int32_t location, int32_t components, int32_t count, const float* values)
{
    if (location == -1 || values == nullptr || count <= 0)
        return;
    switch (components)
    {
    case 1:
        g_GL.Uniform1fv(location, count, values);
        break;
    case 2:
        g_GL.Uniform2fv(location, count, values);
        break;
    case 3:
        g_GL.Uniform3fv(location, count, values);
        break;
    case 4:
        g_GL.Uniform4fv(location, count, values);
        break;
    default:
        break;
    }
}

void ShaderManager_UniformI(int32_t location, int32_t components, int32_t count, const int32_t* values)
{
    // Tested before the flush, so a call that uploads nothing does not break up the batch.
    if (location == -1 || values == nullptr || count <= 0 || components < 1 || components > 4)
        return;
    // Direct callers need this flush. Through CurrentUniform the batch is already empty and
    // nothing is pending, so it does not switch away from the program chosen there.
    Graphics_FlushBatch();
    switch (components)
    {
    case 1:
        g_GL.Uniform1iv(location, count, values);
        break;
    case 2:
        g_GL.Uniform2iv(location, count, values);
        break;
    case 3:
        g_GL.Uniform3iv(location, count, values);
        break;
    default:
        g_GL.Uniform4iv(location, count, values);
        break;
    }
}

// Values are read column by column, since GL is told not to transpose them. Columns is also the
// height of the matrix: only square ones from 2 to 4 are taken.
void ShaderManager_UniformMatrix(int32_t location, int32_t columns, int32_t count, const float* values)
{
    if (location == -1 || values == nullptr || count <= 0 || columns < 2 || columns > 4)
        return;
    Graphics_FlushBatch();
    switch (columns)
    {
    case 2:
        g_GL.UniformMatrix2fv(location, count, GL_FALSE, values);
        break;
    case 3:
        g_GL.UniformMatrix3fv(location, count, GL_FALSE, values);
        break;
    default:
        g_GL.UniformMatrix4fv(location, count, GL_FALSE, values);
        break;
    }
}

// Returns the state to that of program start without deleting GL objects, for which
// ShaderManager_DeleteGLObjects must have run earlier if the context lives on. Pointers to records
// and all table indexes are invalid afterwards.
void ShaderManager_ResetState()
{
    for (GLShader* shader : g_Table)
        FreeRecord(shader);
    g_Table.Clear();
    g_CurrentIndex = g_PendingIndex = -1;
    g_ShaderChangePending = false;
    g_CurrentProgram = 0;
    g_GameShader = nullptr;
    Graphics_ForgetBuiltinShaders();
}
