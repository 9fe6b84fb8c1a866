#include "Files/Graphics_API/CommonOpenGL/ShaderManagerM.h"

#include "Files/Graphics/Graphics_Vertex.h"
#include "Files/Graphics/Graphics_VertexFormat.h"
#include "Files/Graphics_API/CommonOpenGL/GLDevice/GL_Table.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_StatesM.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_VertexBatchM.h"
#include "Files/Support/Support_Console.h"
#include "Platform/MemoryManager.h"
#include "Platform/Platform_Array.h"

#include <cstdlib>
#include <cstring>

namespace
{
TArray<GLShader*> g_Table;
int32_t g_CurrentIndex = -1;
int32_t g_PendingIndex = -1;
bool g_ChangePending = false;
int32_t g_CurrentProgram = 0;

// The built-in program table: program indices by attribute set, each group
// indexed by variant (bit 0 fog, bit 1 alpha test; bits 2-3 the light class
// in the lit group); -1 until built.
struct BuiltinPrograms
{
    int32_t textured[4];
    int32_t texturedNormal[4];
    int32_t lit[16];
    int32_t untextured[4];
};
BuiltinPrograms g_Builtin;

void ForgetBuiltins()
{
    memset(&g_Builtin, 0xFF, sizeof g_Builtin);
}

struct BuiltinInit
{
    BuiltinInit() { ForgetBuiltins(); }
} g_BuiltinInit;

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

// PENDING(shaders): the full vertex and fragment preludes, fog, alpha test
// and lighting; these bodies are variant 0 of their groups.
constexpr const char kTexturedVertex[] = R"(#version 120
#define LOWPREC
#define MATRIX_WORLD_VIEW_PROJECTION 4
uniform mat4 tx_Matrices[5];
attribute vec3 in_Position;
attribute vec2 in_TextureCoord;
attribute LOWPREC vec4 in_Colour;
varying vec2 v_vTexcoord;
varying LOWPREC vec4 v_vColour;
void main()
{
    vec4 objectspacepos = vec4(in_Position, 1.0);
    gl_Position = tx_Matrices[MATRIX_WORLD_VIEW_PROJECTION] * objectspacepos;
    gl_PointSize = 1.0;
    v_vColour = in_Colour;
    v_vTexcoord = in_TextureCoord;
}
)";

constexpr const char kTexturedFragment[] = R"(#version 120
#define HIGHPREC
#define LOWPREC
uniform sampler2D tx_BaseTexture;
varying HIGHPREC vec2 v_vTexcoord;
varying LOWPREC vec4 v_vColour;
void main()
{
    gl_FragColor = v_vColour * texture2D(tx_BaseTexture, v_vTexcoord);
}
)";

constexpr const char kUntexturedVertex[] = R"(#version 120
#define LOWPREC
#define MATRIX_WORLD_VIEW_PROJECTION 4
uniform mat4 tx_Matrices[5];
attribute vec3 in_Position;
attribute LOWPREC vec4 in_Colour;
varying LOWPREC vec4 v_vColour;
void main()
{
    vec4 objectspacepos = vec4(in_Position, 1.0);
    gl_Position = tx_Matrices[MATRIX_WORLD_VIEW_PROJECTION] * objectspacepos;
    gl_PointSize = 1.0;
    v_vColour = in_Colour;
}
)";

constexpr const char kUntexturedFragment[] = R"(#version 120
#define LOWPREC
varying LOWPREC vec4 v_vColour;
void main()
{
    gl_FragColor = v_vColour;
}
)";

// The vertex-format usage of an attribute name.
int32_t UsageOfName(const char* name)
{
    if (strcmp(name, "in_Position") == 0)
        return 1;
    if (strcmp(name, "in_Normal") == 0)
        return 3;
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
        if (*end == '\0' && end - digits <= 2 && index >= 0 && index <= 16)
            return 2;
    }
    return 4;
}

void FreeAttributeList(GLShader* shader)
{
    MemFree(shader->userAttributeLocations);
    MemFree(shader->userAttributeUsages);
    MemFree(shader->userAttributeUsageIndices);
    shader->userAttributeLocations = shader->userAttributeUsages = shader->userAttributeUsageIndices =
        nullptr;
    shader->userAttributeCount = 0;
}

void BindUserAttributes(GLShader* shader, int32_t count, const char* const* names)
{
    if (count <= 0 || names == nullptr)
        return;
    FreeAttributeList(shader);
    shader->userAttributeLocations = static_cast<int32_t*>(MemAlloc(sizeof(int32_t) * size_t(count)));
    shader->userAttributeUsages = static_cast<int32_t*>(MemAlloc(sizeof(int32_t) * size_t(count)));
    shader->userAttributeUsageIndices = static_cast<int32_t*>(MemAlloc(sizeof(int32_t) * size_t(count)));
    shader->userAttributeCount = count;
    for (int32_t i = 0; i < count; ++i)
    {
        shader->userAttributeLocations[i] = g_GL.GetAttribLocation(GLuint(shader->program), names[i]);
        const int32_t usage = UsageOfName(names[i]);
        int32_t earlier = 0;
        for (int32_t k = 0; k < i; ++k)
            earlier += shader->userAttributeUsages[k] == usage ? 1 : 0;
        shader->userAttributeUsages[i] = usage;
        shader->userAttributeUsageIndices[i] = earlier;
    }
}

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

char* InfoLog(bool program, GLuint name)
{
    GLint length = 0;
    if (program)
        g_GL.GetProgramiv(name, GL_INFO_LOG_LENGTH, &length);
    else
        g_GL.GetShaderiv(name, GL_INFO_LOG_LENGTH, &length);
    if (length <= 1)
        length = 1024;
    char* log = static_cast<char*>(MemAlloc(size_t(length)));
    if (program)
        g_GL.GetProgramInfoLog(name, length, nullptr, log);
    else
        g_GL.GetShaderInfoLog(name, length, nullptr, log);
    return log;
}

int32_t AttributeSet(int32_t layout)
{
    if (layout == LAYOUT_POSITION_COLOUR)
        return 3;
    if (layout == LAYOUT_TEXTURED)
        return 7;
    if ((layout & kVertexFormatIdBit) == 0)
        return 15;
    const VertexFormat* format = VertexFormat_Find(layout);
    int32_t set = 0;
    for (int32_t e = 0; format != nullptr && e < format->elementCount; ++e)
    {
        switch (format->elements[e].usage)
        {
        case 1:
            set |= 1;
            break;
        case 2:
            set |= 2;
            break;
        case 3:
            set |= 8;
            break;
        case 4:
            set |= 4;
            break;
        default:
            break;
        }
    }
    return set;
}

void Enable(int32_t location)
{
    if (location < 0)
        return;
    g_GL.EnableVertexAttribArray(GLuint(location));
    Graphics_RecordEnabledAttribute(location);
}

// The attributes of a game program with a declared list, fed by a user
// format: those an element matches.
void EnableDeclaredAttributes(const GLShader& shader, const VertexFormat& format)
{
    for (int32_t a = 0; a < shader.userAttributeCount; ++a)
    {
        if (shader.userAttributeLocations[a] < 0)
            continue;
        bool fed = false;
        if (shader.userAttributeUsages != nullptr && format.glElements != nullptr)
        {
            for (int32_t e = 0; e < format.elementCount && !fed; ++e)
                fed = format.elements[e].usage == shader.userAttributeUsages[a] &&
                      format.glElements[e].usageIndex == shader.userAttributeUsageIndices[a];
        }
        else
        {
            fed = a < format.elementCount;
        }
        if (fed)
            Enable(shader.userAttributeLocations[a]);
    }
}

void UploadProgramUniforms(const GLShader& shader)
{
    const GraphicsProgramState& state = g_ProgramState;
    if (state.fog)
    {
        const float range = state.fogEnd - state.fogStart;
        const float rcp = range > 0.0f ? 1.0f / range : 1.0f;
        if (shader.uniforms[SHADER_UNIFORM_VS_FOG_ENABLED] != -1)
            g_GL.Uniform1i(shader.uniforms[SHADER_UNIFORM_VS_FOG_ENABLED], 1);
        if (shader.uniforms[SHADER_UNIFORM_PS_FOG_ENABLED] != -1)
            g_GL.Uniform1i(shader.uniforms[SHADER_UNIFORM_PS_FOG_ENABLED], 1);
        if (shader.uniforms[SHADER_UNIFORM_FOG_START] != -1)
            g_GL.Uniform1fv(shader.uniforms[SHADER_UNIFORM_FOG_START], 1, &state.fogStart);
        if (shader.uniforms[SHADER_UNIFORM_RCP_FOG_RANGE] != -1)
            g_GL.Uniform1fv(shader.uniforms[SHADER_UNIFORM_RCP_FOG_RANGE], 1, &rcp);
        if (shader.uniforms[SHADER_UNIFORM_FOG_COLOUR] != -1)
            g_GL.Uniform4fv(shader.uniforms[SHADER_UNIFORM_FOG_COLOUR], 1, state.fogColour);
    }
    if (state.alphaTest)
    {
        const float reference = float(double(state.alphaReference) / 255.0);
        if (shader.uniforms[SHADER_UNIFORM_ALPHA_TEST_ENABLED] != -1)
            g_GL.Uniform1i(shader.uniforms[SHADER_UNIFORM_ALPHA_TEST_ENABLED], 1);
        if (shader.uniforms[SHADER_UNIFORM_ALPHA_REF_VALUE] != -1)
            g_GL.Uniform1fv(shader.uniforms[SHADER_UNIFORM_ALPHA_REF_VALUE], 1, &reference);
    }
    // PENDING(shaders): the light uniforms of the lit programs.
}
} // namespace

uint32_t ShaderManager_Compile(uint32_t kind, const char* source)
{
    const GLuint shader = g_GL.CreateShader(kind);
    if (shader == 0)
        return 0;
    g_GL.ShaderSource(shader, 1, &source, nullptr);
    g_GL.CompileShader(shader);
    GLint status = GL_FALSE;
    g_GL.GetShaderiv(shader, GL_COMPILE_STATUS, &status);
    if (status != GL_FALSE)
        return shader;
    char* log = InfoLog(false, shader);
    g_pMainLog->Output("Error compiling shader:\n%s\n", log);
    g_pMainLog->Output("\n%s\n", source);
    MemFree(log);
    g_GL.DeleteShader(shader);
    return 0;
}

bool ShaderManager_Link(GLShader* shader, int32_t attributeCount, const char* const* attributeNames)
{
    if (shader == nullptr || shader->vertexSource == nullptr || shader->fragmentSource == nullptr)
        return false;
    shader->vertexShader = int32_t(ShaderManager_Compile(GL_VERTEX_SHADER, shader->vertexSource));
    if (shader->vertexShader == 0)
        return false;
    shader->fragmentShader = int32_t(ShaderManager_Compile(GL_FRAGMENT_SHADER, shader->fragmentSource));
    if (shader->fragmentShader == 0)
        return false;
    shader->program = int32_t(g_GL.CreateProgram());
    if (shader->program == 0)
        return false;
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
        MemFree(log);
        return false;
    }
    shader->inPosition = g_GL.GetAttribLocation(program, "in_Position");
    shader->inNormal = g_GL.GetAttribLocation(program, "in_Normal");
    shader->inTextureCoord = g_GL.GetAttribLocation(program, "in_TextureCoord");
    shader->inColour = g_GL.GetAttribLocation(program, "in_Colour");
    for (int32_t u = 0; u < SHADER_UNIFORM_COUNT; ++u)
        shader->uniforms[u] = g_GL.GetUniformLocation(program, kUniformNames[u]);
    // PENDING(shaders): the sampler and uniform tables; until then the base
    // texture is the one sampler, on stage 0.
    shader->samplerCount = shader->uniforms[SHADER_UNIFORM_BASE_TEXTURE] != -1 ? 1 : 0;
    if (shader->samplerCount > 0)
    {
        ShaderManager_UseProgram(shader->program);
        g_GL.Uniform1i(shader->uniforms[SHADER_UNIFORM_BASE_TEXTURE], 0);
        ShaderManager_UseProgram(0);
    }
    BindUserAttributes(shader, attributeCount, attributeNames);
    return true;
}

GLShader* ShaderManager_Create(const char* vertexSource, const char* fragmentSource, int32_t attributeCount,
                               const char* const* attributeNames)
{
    if (vertexSource == nullptr || fragmentSource == nullptr || vertexSource[0] == '\0' ||
        fragmentSource[0] == '\0')
        return nullptr;
    GLShader* shader = new GLShader;
    shader->vertexSource = MemCopyText(vertexSource);
    shader->fragmentSource = MemCopyText(fragmentSource);
    if (!ShaderManager_Link(shader, attributeCount, attributeNames))
    {
        ShaderManager_Destroy(shader);
        return nullptr;
    }
    return shader;
}

int32_t ShaderManager_Add(const char* vertexSource, const char* fragmentSource, int32_t attributeCount,
                          const char* const* attributeNames)
{
    GLShader* shader = ShaderManager_Create(vertexSource, fragmentSource, attributeCount, attributeNames);
    if (shader == nullptr)
        return -1;
    g_Table.Add(shader);
    return g_Table.Count() - 1;
}

GLShader* ShaderManager_GetByIndex(int32_t index)
{
    GLShader** slot = g_Table.At(index);
    return slot != nullptr ? *slot : nullptr;
}

int32_t ShaderManager_Count()
{
    return g_Table.Count();
}

void ShaderManager_Destroy(GLShader* shader)
{
    if (shader == nullptr)
        return;
    if (Graphics_IsUp())
        DeleteGLObjects(shader);
    MemFree(shader->vertexSource);
    MemFree(shader->fragmentSource);
    FreeAttributeList(shader);
    delete shader;
}

void ShaderManager_SelectPending(int32_t index)
{
    if (index == g_PendingIndex)
        return;
    g_PendingIndex = index;
    g_ChangePending = index != g_CurrentIndex;
}

void ShaderManager_ApplyPending()
{
    if (!g_ChangePending)
        return;
    if (GLShader* shader = ShaderManager_GetByIndex(g_PendingIndex))
    {
        g_CurrentIndex = g_PendingIndex;
        ShaderManager_UseProgram(shader->program);
    }
    else
    {
        g_CurrentIndex = -1;
    }
    g_ChangePending = false;
}

bool ShaderManager_IsChangePending()
{
    return g_ChangePending;
}

int32_t ShaderManager_CurrentIndex()
{
    return g_CurrentIndex;
}

void ShaderManager_UseProgram(int32_t program)
{
    if (program == g_CurrentProgram)
        return;
    g_GL.UseProgram(GLuint(program));
    g_CurrentProgram = program;
}

void ShaderManager_RecreateAll()
{
    for (int32_t i = 0; i < g_Table.Count(); ++i)
    {
        GLShader* shader = g_Table[i];
        if (shader->program == -1)
            ShaderManager_Link(shader, 0, nullptr);
    }
    if (g_CurrentIndex != -1)
    {
        if (GLShader* shader = ShaderManager_GetByIndex(g_CurrentIndex))
            ShaderManager_UseProgram(shader->program);
        else
            g_CurrentIndex = -1;
    }
    if (g_CurrentIndex != g_PendingIndex)
    {
        g_PendingIndex = g_CurrentIndex;
        g_ChangePending = false;
    }
}

void ShaderManager_DeleteGLObjects()
{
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

void Graphics_CreateBuiltinShaders()
{
    // PENDING(shaders): variants 1-3 of each group (fog, alpha test) and the
    // lit group.
    if (g_Builtin.textured[0] == -1)
        g_Builtin.textured[0] = ShaderManager_Add(kTexturedVertex, kTexturedFragment);
    if (g_Builtin.texturedNormal[0] == -1)
        g_Builtin.texturedNormal[0] = ShaderManager_Add(kTexturedVertex, kTexturedFragment);
    if (g_Builtin.untextured[0] == -1)
        g_Builtin.untextured[0] = ShaderManager_Add(kUntexturedVertex, kUntexturedFragment);
}

void Graphics_ForgetBuiltinShaders()
{
    ForgetBuiltins();
}

const GLShader* Graphics_GetShaderForFormat(int32_t layout)
{
    const int32_t set = AttributeSet(layout);
    const bool user = (layout & kVertexFormatIdBit) != 0;
    GLShader* shader = nullptr;
    bool builtin = false;
    if (g_CurrentIndex != -1)
        shader = ShaderManager_GetByIndex(g_CurrentIndex);
    if (shader == nullptr)
    {
        const int32_t variant = (g_ProgramState.fog ? 1 : 0) | (g_ProgramState.alphaTest ? 2 : 0);
        int32_t index = -1;
        if (set == 15 && g_ProgramState.lighting)
            index = g_Builtin.lit[variant]; // PENDING(shaders): + 4 x the light class
        else if (set == 15)
            index = g_Builtin.texturedNormal[variant];
        else if (set == 7)
            index = g_Builtin.textured[variant];
        else if (set == 3)
            index = g_Builtin.untextured[variant];
        shader = ShaderManager_GetByIndex(index);
        if (shader == nullptr)
            return nullptr;
        builtin = true;
    }
    if (builtin)
    {
        ShaderManager_UseProgram(shader->program);
        const int32_t stamp = Graphics_MatrixChangeCount();
        if (shader->matrixStamp != stamp)
        {
            if (shader->uniforms[SHADER_UNIFORM_MATRICES] != -1)
                g_GL.UniformMatrix4fv(shader->uniforms[SHADER_UNIFORM_MATRICES], MATRICES_MAX, GL_FALSE,
                                      Graphics_MatrixArray());
            shader->matrixStamp = stamp;
        }
    }
    UploadProgramUniforms(*shader);
    const VertexFormat* format = user ? VertexFormat_Find(layout) : nullptr;
    if (format != nullptr && shader->userAttributeCount > 0)
    {
        EnableDeclaredAttributes(*shader, *format);
    }
    else
    {
        if (set & 1)
            Enable(shader->inPosition);
        if (set & 8)
            Enable(shader->inNormal);
        if (set & 2)
            Enable(shader->inColour);
        if (set & 4)
            Enable(shader->inTextureCoord);
    }
    return shader;
}

void ShaderManager_ResetState()
{
    for (GLShader* shader : g_Table)
    {
        MemFree(shader->vertexSource);
        MemFree(shader->fragmentSource);
        FreeAttributeList(shader);
        delete shader;
    }
    g_Table.Clear();
    g_CurrentIndex = g_PendingIndex = -1;
    g_ChangePending = false;
    g_CurrentProgram = 0;
    ForgetBuiltins();
}
