/*
 * Builds the engine's own GLSL programs from a header, switch defines, a shared prelude and a
 * body, and picks and feeds the program for each draw. Graphics_CreateBuiltinShaders fills a table
 * of shader indices, which Graphics_GetShaderForFormat searches by vertex layout, fog, alpha test
 * and light count when no game program is selected. That function then makes the program current,
 * uploads the uniforms and enables the attributes, in that order. The light setters only change
 * the shared light state; its values reach GL at the next draw that takes a lit built-in program.
 */
#include "Files/Graphics_API/CommonOpenGL/Graphics_ProgramsM.h"

#include "Files/Graphics/Graphics_Vertex.h"
#include "Files/Graphics/Graphics_VertexFormat.h"
#include "Files/Graphics_API/CommonOpenGL/GLDevice/GL_Table.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_StatesM.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_VertexBatchM.h"
#include "Files/Graphics_API/CommonOpenGL/ShaderManagerM.h"
#include "Platform/MemoryManager.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

// ---- Source text ---------------------------------------------------------------

const char kShaderVertexHeader[] = "#version 120\n#define LOWPREC \n";
// The precision words are defined as nothing, so bodies that carry them compile under GLSL 1.20.
// HIGHPREC is defined for the fragment stage only, because only a fragment body uses it.
const char kShaderFragmentHeader[] = "#version 120\n#define HIGHPREC \n#define LOWPREC \n";

// The engine side of the shader interface for vertex programs: the matrix
// indices and tx_Matrices, the fog and lighting uniforms, and the fog and
// lighting functions of the built-in bodies.
const char kShaderVertexPrelude[] = R"(#define MATRIX_VIEW 0
#define MATRIX_PROJECTION 1
#define MATRIX_WORLD 2
#define MATRIX_WORLD_VIEW 3
#define MATRIX_WORLD_VIEW_PROJECTION 4
#define MATRICES_MAX 5

uniform mat4 tx_Matrices[MATRICES_MAX];

uniform bool tx_LightingEnabled;
uniform bool tx_VS_FogEnabled;
uniform float tx_FogStart;
uniform float tx_RcpFogRange;

#ifndef MAX_VS_LIGHTS
#define MAX_VS_LIGHTS 8
#endif
#define MIRROR_WIN32_LIGHTING_EQUATION

// Directional lights: direction (xyz) and colour. Point lights: position
// (xyz) with range (w) and colour. Slots without a light carry black.
struct LightEnv
{
    vec4 ambientcol;
    vec4 m_dirLights_dir[MAX_VS_LIGHTS];
    vec4 m_dirLights_diffusecol[MAX_VS_LIGHTS];
    vec4 m_pointLights_posrange[MAX_VS_LIGHTS];
    vec4 m_pointLights_diffusecol[MAX_VS_LIGHTS];
};
uniform LightEnv u_LightEnv;

// Linear fog between start and end, measured along the view's z; clamped
// in the fragment stage only.
float CalcFogFactor(vec4 pos)
{
#ifdef USE_FOG
    vec4 viewpos = tx_Matrices[MATRIX_WORLD_VIEW] * pos;
    return (viewpos.z - tx_FogStart) * tx_RcpFogRange;
#else
    return 0.0;
#endif
}

vec4 DoDirLight(vec3 ws_normal, vec4 dir, vec4 diffusecol)
{
    float dotresult = dot(ws_normal, dir.xyz);
    return max(0.0, dotresult) * diffusecol;
}

vec4 DoPointLight(vec3 ws_pos, vec3 ws_normal, vec4 posrange, vec4 diffusecol)
{
    vec3 diffvec = ws_pos - posrange.xyz;
    float veclen = length(diffvec);
    diffvec /= veclen;
#ifdef MIRROR_WIN32_LIGHTING_EQUATION
    // A hard cut-off at the range: no falloff inside it.
    float atten = veclen < posrange.w ? 1.0 : 0.0;
#else
    float atten = clamp(1.0 - (veclen / posrange.w), 0.0, 1.0);
#endif
    float dotresult = dot(ws_normal, diffvec);
    return max(0.0, dotresult) * atten * diffusecol;
}

vec4 DoLighting(vec4 vertexcolour, vec4 objectspacepos, vec3 objectspacenormal)
{
    vec3 ws_normal = -normalize((tx_Matrices[MATRIX_WORLD] * vec4(objectspacenormal, 0.0)).xyz);
    vec3 ws_pos = (tx_Matrices[MATRIX_WORLD] * objectspacepos).xyz;
    vec4 accumcol = vec4(0.0, 0.0, 0.0, 0.0);
    for (int i = 0; i < MAX_VS_LIGHTS; i++)
    {
        accumcol += DoDirLight(ws_normal, u_LightEnv.m_dirLights_dir[i], u_LightEnv.m_dirLights_diffusecol[i]);
    }
    for (int i = 0; i < MAX_VS_LIGHTS; i++)
    {
        accumcol += DoPointLight(ws_pos, ws_normal, u_LightEnv.m_pointLights_posrange[i],
                                 u_LightEnv.m_pointLights_diffusecol[i]);
    }
    accumcol *= vertexcolour;
    accumcol += u_LightEnv.ambientcol;
    accumcol = min(vec4(1.0, 1.0, 1.0, 1.0), accumcol);
    accumcol.a = vertexcolour.a;
    return accumcol;
}
)";

// The engine side for fragment programs: the base texture, fog and alpha
// test.
const char kShaderFragmentPrelude[] = R"(uniform sampler2D tx_BaseTexture;
uniform bool tx_PS_FogEnabled;
uniform LOWPREC vec4 tx_FogColour;
uniform bool tx_AlphaTestEnabled;
uniform LOWPREC float tx_AlphaRefValue;

// Alpha at or below the reference is discarded.
void DoAlphaTest(LOWPREC vec4 SrcColour)
{
#ifdef USE_ALPHATEST
    if (SrcColour.a <= tx_AlphaRefValue)
    {
        discard;
    }
#endif
}

LOWPREC vec4 DoFog(LOWPREC vec4 SrcColour, float fogval)
{
#ifdef USE_FOG
    return vec4(mix(SrcColour.rgb, tx_FogColour.rgb, clamp(fogval, 0.0, 1.0)), SrcColour.a);
#else
    return SrcColour;
#endif
}
)";

namespace
{

// Serves both the textured group and the group for layouts with a normal drawn unlit, so it
// declares no in_Normal. The varyings must keep the names and types that the textured fragment
// body declares, or the two stages will not link.
constexpr char kTexturedVertexBody[] = R"(
attribute vec3 in_Position;
attribute vec2 in_TextureCoord;
attribute LOWPREC vec4 in_Colour;

varying vec2 v_vTexcoord;
varying LOWPREC vec4 v_vColour;
varying float v_fFog;

void main()
{
    vec4 objectspacepos = vec4(in_Position, 1.0);
    v_fFog = CalcFogFactor(objectspacepos);
    gl_Position = tx_Matrices[MATRIX_WORLD_VIEW_PROJECTION] * objectspacepos;
    gl_PointSize = 1.0;
    v_vColour = in_Colour;
    v_vTexcoord = in_TextureCoord;
}
)";

// Lighting is worked out per vertex and handed on as v_vColour, so the textured fragment body
// serves lit drawing unchanged. The size of the light loops comes from the MAX_VS_LIGHTS define
// placed before the prelude.
constexpr char kLitVertexBody[] = R"(
attribute vec3 in_Position;
attribute vec3 in_Normal;
attribute vec2 in_TextureCoord;
attribute LOWPREC vec4 in_Colour;

varying vec2 v_vTexcoord;
varying LOWPREC vec4 v_vColour;
varying float v_fFog;

void main()
{
    vec4 objectspacepos = vec4(in_Position, 1.0);
    v_fFog = CalcFogFactor(objectspacepos);
    gl_Position = tx_Matrices[MATRIX_WORLD_VIEW_PROJECTION] * objectspacepos;
    gl_PointSize = 1.0;
    v_vColour = DoLighting(in_Colour, objectspacepos, in_Normal);
    v_vTexcoord = in_TextureCoord;
}
)";

// Without in_TextureCoord there is no v_vTexcoord to pass on, so this body needs the untextured
// fragment body as its partner.
constexpr char kUntexturedVertexBody[] = R"(
attribute vec3 in_Position;
attribute LOWPREC vec4 in_Colour;

varying LOWPREC vec4 v_vColour;
varying float v_fFog;

void main()
{
    vec4 objectspacepos = vec4(in_Position, 1.0);
    v_fFog = CalcFogFactor(objectspacepos);
    gl_Position = tx_Matrices[MATRIX_WORLD_VIEW_PROJECTION] * objectspacepos;
    gl_PointSize = 1.0;
    v_vColour = in_Colour;
}
)";

// The alpha test sees the product of vertex and texture alpha: 0.5 times 0.5 gives 0.25, which a
// reference of 64 (64 / 255, about 0.251) discards. Fog blends only the colour and leaves that
// alpha as it was.
constexpr char kTexturedFragmentBody[] = R"(
varying HIGHPREC vec2 v_vTexcoord;
varying LOWPREC vec4 v_vColour;
varying float v_fFog;

void main()
{
    LOWPREC vec4 combinedColour = v_vColour * texture2D(tx_BaseTexture, v_vTexcoord);
    DoAlphaTest(combinedColour);
    combinedColour = DoFog(combinedColour, v_fFog);
    gl_FragColor = combinedColour;
}
)";

// With no texture to sample, the alpha test depends on the interpolated vertex alpha alone.
constexpr char kUntexturedFragmentBody[] = R"(
varying LOWPREC vec4 v_vColour;
varying float v_fFog;

void main()
{
    LOWPREC vec4 combinedColour = v_vColour;
    DoAlphaTest(combinedColour);
    combinedColour = DoFog(combinedColour, v_fFog);
    gl_FragColor = combinedColour;
}
)";

// Holds shader manager indices, not GL program names; -1 marks an entry that has not been built.
BuiltinProgramTable g_Builtin;
// Eight lights with one bit each in enabledMask. The counts and need are derived from the mask and
// the kinds by Recount.
GraphicsLights g_Lights;

// Filling every byte with 0xFF makes each 32-bit entry -1. The programs themselves are not
// released here, only their indices are dropped.
void ForgetBuiltins()
{
    memset(&g_Builtin, 0xFF, sizeof g_Builtin);
}

// Runs during static initialisation. Without it the table would start as zeros, and BuildGroup
// would take index 0 for a program already built and skip the group.
struct ProgramsInit
{
    ProgramsInit()
    {
        ForgetBuiltins();
        g_Lights = GraphicsLights{};
    }
} g_ProgramsInit;

// Builds the variants of one group unless its first entry exists.
void BuildGroup(int32_t* entries, int32_t count, const char* vertexBody, const char* fragmentBody,
                bool withLights)
{
    // The first entry stands for the whole group, so calling again after a successful build costs
    // nothing. Forgetting the table is what lets a group be built anew.
    if (entries[0] != -1)
        return;
    // The loop counter is itself the set of switches: bit 0 fog, bit 1 alpha test, bits 2 and 3
    // the light class. Groups of 4 cover the first two bits, the lit group of 16 covers all four,
    // and the lookup at draw time must number them the same way.
    for (int32_t variant = 0; variant < count; ++variant)
    {
        char* vertex =
            Graphics_BuildShaderSource(variant, kShaderVertexHeader, kShaderVertexPrelude, vertexBody, withLights);
        char* fragment = Graphics_BuildShaderSource(variant, kShaderFragmentHeader, kShaderFragmentPrelude,
                                                    fragmentBody, withLights);
        // Both texts are owned here and freed as soon as the shader manager returns.
        entries[variant] = ShaderManager_Add(vertex, fragment);
        MemFree(vertex);
        MemFree(fragment);
    }
}

// Red is the lowest byte, so 0xFF0080FF gives (1.0, 0.502, 0.0). The top byte is ignored and alpha
// is set to 1.
void ColourToFloats(uint32_t colour, float out[4])
{
    out[0] = float(colour & 0xFF) / 255.0f;
    out[1] = float((colour >> 8) & 0xFF) / 255.0f;
    out[2] = float((colour >> 16) & 0xFF) / 255.0f;
    out[3] = 1.0f;
}

// Counts only enabled lights, by the kind each has at the moment of the call. A kind other than 0
// or 1 is left out, as it is in UploadLights.
void Recount()
{
    g_Lights.directionalCount = g_Lights.pointCount = 0;
    for (int32_t i = 0; i < 8; ++i)
    {
        if ((g_Lights.enabledMask & (1u << i)) == 0)
            continue;
        if (g_Lights.lights[i].kind == 0)
            ++g_Lights.directionalCount;
        else if (g_Lights.lights[i].kind == 1)
            ++g_Lights.pointCount;
    }
    // Both kinds share one MAX_VS_LIGHTS, so the larger count decides: three directional lights
    // and one point light need 3, which leads to a program with 4 slots for each kind.
    g_Lights.need = g_Lights.directionalCount > g_Lights.pointCount ? g_Lights.directionalCount
                                                                    : g_Lights.pointCount;
}

// A negative location means the program has no such input and is passed over. Recording the
// location is paired with the Graphics_DisableVertexAttributes call that opens the next program
// choice.
void Enable(int32_t location)
{
    if (location < 0)
        return;
    g_GL.EnableVertexAttribArray(GLuint(location));
    Graphics_RecordEnabledAttribute(location);
}

// The attributes of a program with a declared list, fed by a user format:
// each one an element matches (by usage and usage index).
void EnableDeclaredAttributes(const GLShader& shader, const VertexFormat& format)
{
    for (int32_t a = 0; a < shader.userAttributeCount; ++a)
    {
        if (shader.userAttributeLocations[a] < 0)
            continue;
        bool fed = false;
        if (shader.userAttributeUsages != nullptr && format.glElements != nullptr)
        {
            for (int32_t e = 0; e < format.elements.Count() && !fed; ++e)
                fed = format.elements[e].usage == shader.userAttributeUsages[a] &&
                      format.glElements[e].usageIndex == shader.userAttributeUsageIndices[a];
        }
        else
        {
            // Without usage data on either side, attributes pair with elements by position: with
            // three elements, attributes 0 to 2 are fed and attribute 3 is not.
            fed = a < format.elements.Count();
        }
        if (fed)
            Enable(shader.userAttributeLocations[a]);
    }
}

// Must run after the program is made current, since glUniform calls write to the current program;
// the same holds for the other upload helpers.
void UploadFog(const GLShader& shader)
{
    const GraphicsProgramState& state = g_ProgramState;
    const float range = state.fogEnd - state.fogStart;
    // The shader multiplies by this instead of dividing. Fog from 100 to 300 gives 0.005, so a
    // vertex at view depth 200 gets a factor of 0.5. An empty or reversed range uses 1 and so
    // avoids dividing by zero.
    const float rcp = range > 0.0f ? 1.0f / range : 1.0f;
    const int32_t* u = shader.builtinUniforms;
    if (u[SHADER_UNIFORM_VS_FOG_ENABLED] != -1)
        g_GL.Uniform1i(u[SHADER_UNIFORM_VS_FOG_ENABLED], 1);
    if (u[SHADER_UNIFORM_PS_FOG_ENABLED] != -1)
        g_GL.Uniform1i(u[SHADER_UNIFORM_PS_FOG_ENABLED], 1);
    ShaderManager_UniformF(u[SHADER_UNIFORM_FOG_START], 1, 1, &state.fogStart);
    ShaderManager_UniformF(u[SHADER_UNIFORM_RCP_FOG_RANGE], 1, 1, &rcp);
    ShaderManager_UniformF(u[SHADER_UNIFORM_FOG_COLOUR], 4, 1, state.fogColour);
}

void UploadAlphaTest(const GLShader& shader)
{
    // Brings the 0 to 255 reference to the 0 to 1 scale of shader alpha: 128 becomes about 0.502.
    const float reference = float(double(g_ProgramState.alphaReference) / 255.0);
    const int32_t* u = shader.builtinUniforms;
    if (u[SHADER_UNIFORM_ALPHA_TEST_ENABLED] != -1)
        g_GL.Uniform1i(u[SHADER_UNIFORM_ALPHA_TEST_ENABLED], 1);
    ShaderManager_UniformF(u[SHADER_UNIFORM_ALPHA_REF_VALUE], 1, 1, &reference);
}

// The enabled lights in the program's s slots per kind; slots without a
// light get (0, 1, 0, 1) and black.
void UploadLights(const GLShader& shader, int32_t slots)
{
    // Room for eight of each kind, so slots must not exceed 8; the light classes give 1, 2, 4 or
    // 8.
    float dirVectors[8][4], dirColours[8][4], pointVectors[8][4], pointColours[8][4];
    int32_t dirs = 0, points = 0;
    for (int32_t i = 0; i < 8; ++i)
    {
        if ((g_Lights.enabledMask & (1u << i)) == 0)
            continue;
        const GraphicsLight& light = g_Lights.lights[i];
        float (*vectors)[4] = nullptr;
        float (*colours)[4] = nullptr;
        int32_t* n = nullptr;
        if (light.kind == 0)
            vectors = dirVectors, colours = dirColours, n = &dirs;
        else if (light.kind == 1)
            vectors = pointVectors, colours = pointColours, n = &points;
        else
            continue;
        // Once a kind has filled its slots, further lights of that kind are dropped, so lower
        // light indices win.
        if (*n >= slots)
            continue;
        // The range travels in w. The point light function compares distance with it, while the
        // directional one reads only xyz.
        const float vector[4] = {light.vector[0], light.vector[1], light.vector[2], light.range};
        memcpy(vectors[*n], vector, sizeof vector);
        memcpy(colours[*n], light.colour, sizeof light.colour);
        ++*n;
    }
    static constexpr float kFillerVector[4] = {0.0f, 1.0f, 0.0f, 1.0f};
    static constexpr float kFillerColour[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    // The shader loops over every slot whether or not a light is there. Black filler adds nothing
    // to the sum and keeps values from an earlier upload from shining on.
    for (; dirs < slots; ++dirs)
    {
        memcpy(dirVectors[dirs], kFillerVector, sizeof kFillerVector);
        memcpy(dirColours[dirs], kFillerColour, sizeof kFillerColour);
    }
    for (; points < slots; ++points)
    {
        memcpy(pointVectors[points], kFillerVector, sizeof kFillerVector);
        memcpy(pointColours[points], kFillerColour, sizeof kFillerColour);
    }
    const int32_t* u = shader.builtinUniforms;
    ShaderManager_UniformF(u[SHADER_UNIFORM_LIGHT_AMBIENT], 4, 1, g_Lights.ambient);
    ShaderManager_UniformF(u[SHADER_UNIFORM_LIGHT_DIR], 4, slots, &dirVectors[0][0]);
    ShaderManager_UniformF(u[SHADER_UNIFORM_LIGHT_DIR_COLOUR], 4, slots, &dirColours[0][0]);
    ShaderManager_UniformF(u[SHADER_UNIFORM_LIGHT_POINT_POSRANGE], 4, slots, &pointVectors[0][0]);
    ShaderManager_UniformF(u[SHADER_UNIFORM_LIGHT_POINT_COLOUR], 4, slots, &pointColours[0][0]);
}

} // namespace

const BuiltinProgramTable& Graphics_BuiltinPrograms()
{
    return g_Builtin;
}

// The caller owns the returned text and frees it with MemFree. As an example, variant 13 (binary
// 1101) with lights gives fog, no alpha test and class 3, hence MAX_VS_LIGHTS 8.
char* Graphics_BuildShaderSource(int32_t variant, const char* header, const char* prelude, const char* body,
                                 bool withLights)
{
    char lights[48] = "";
    if (withLights)
        snprintf(lights, sizeof lights, "#define MAX_VS_LIGHTS %d\n", 1 << ((variant >> 2) & 3));
    const char* fog = (variant & 1) != 0 ? "#define USE_FOG\n" : "";
    const char* alpha = (variant & 2) != 0 ? "#define USE_ALPHATEST\n" : "";
    const size_t length =
        strlen(header) + strlen(fog) + strlen(alpha) + strlen(lights) + strlen(prelude) + strlen(body);
    char* text = static_cast<char*>(MemAlloc(length + 1));
    char* at = text;
    // The header goes first because #version must precede everything but comments and white space.
    // The defines come before the prelude, whose #ifdef and #ifndef lines test them. The cast
    // gives all the list's elements one type, which the deduction of the initializer list
    // requires.
    for (const char* part : {header, fog, alpha, static_cast<const char*>(lights), prelude, body})
    {
        const size_t n = strlen(part);
        memcpy(at, part, n);
        at += n;
    }
    *at = '\0';
    return text;
}

// Needs a live GL context and may be called repeatedly, since groups already built are skipped.
// The two unlit textured groups are compiled from the same bodies but keep separate entries.
void Graphics_CreateBuiltinShaders()
{
    BuildGroup(g_Builtin.textured, 4, kTexturedVertexBody, kTexturedFragmentBody, false);
    BuildGroup(g_Builtin.texturedNoLighting, 4, kTexturedVertexBody, kTexturedFragmentBody, false);
    BuildGroup(g_Builtin.lit, 16, kLitVertexBody, kTexturedFragmentBody, true);
    BuildGroup(g_Builtin.untextured, 4, kUntexturedVertexBody, kUntexturedFragmentBody, false);
}

// Leaves the lights alone, unlike Graphics_ResetPrograms, so a later Graphics_CreateBuiltinShaders
// can rebuild the table under the same lighting.
void Graphics_ForgetBuiltinShaders()
{
    ForgetBuiltins();
}

// Returns a bit set: 1 position, 2 colour, 4 texture coordinate, 8 normal. A fixed layout other
// than the two tested counts as having all four. A user format that cannot be found gives 0, which
// matches no built-in program.
int32_t Graphics_LayoutAttributeSet(int32_t layout)
{
    if ((layout & kVertexFormatIdBit) == 0)
        return layout == LAYOUT_POSITION_COLOUR ? 3 : layout == LAYOUT_TEXTURED ? 7 : 15;
    const VertexFormat* format = VertexFormat_Find(layout);
    int32_t set = 0;
    for (int32_t e = 0; format != nullptr && e < format->elements.Count(); ++e)
    {
        // Usages 3 and 4 map to 8 and 4, so the bits do not simply follow the usage order. Other
        // usages add nothing, and a repeated usage sets the same bit again. Position, normal and
        // texture coordinate together give 1 + 8 + 4 = 13.
        static constexpr int32_t kBits[] = {0, 1, 2, 8, 4};
        const int32_t usage = format->elements[e].usage;
        if (usage >= 1 && usage <= 4)
            set |= kBits[usage];
    }
    return set;
}

// Rounds a light count up to the power of two the lit programs are built for: 3 gives 4, 5 gives
// 8, and 0 still gives 1.
int32_t Graphics_LightSlots(int32_t need)
{
    return 1 << Graphics_LightClass(need);
}

// The class is the exponent of the slot count: 0 or 1 light gives 0, 2 gives 1, 3 or 4 give 2, and
// 5 to 8 give 3. Anything outside 0 to 8 falls to class 3, the largest.
int32_t Graphics_LightClass(int32_t need)
{
    static constexpr int32_t kClass[] = {0, 0, 1, 2, 2, 3, 3, 3, 3};
    return need >= 0 && need <= 8 ? kClass[need] : 3;
}

// Prepares GL for one draw and returns the program used, or null when no built-in program fits. A
// selected game program takes precedence; matrices and lights are uploaded here only for built-in
// ones. On null the vertex attributes have already been disabled, so the caller has nothing to
// draw with.
const GLShader* Graphics_GetShaderForFormat(int32_t layout)
{
    Graphics_DisableVertexAttributes();
    const int32_t set = Graphics_LayoutAttributeSet(layout);
    GLShader* shader = nullptr;
    bool builtin = false;
    int32_t lightSlots = 0;
    if (ShaderManager_CurrentIndex() != -1)
        shader = ShaderManager_GetByIndex(ShaderManager_CurrentIndex());
    if (shader == nullptr)
    {
        // Same bit order as the variants in BuildGroup, so the chosen program was compiled with
        // the code that reads the fog and alpha uniforms sent below.
        const int32_t variant = (g_ProgramState.fog ? 1 : 0) | (g_ProgramState.alphaTest ? 2 : 0);
        int32_t index = -1;
        // The sets must match exactly: 15 is lit or unlit by the lighting state, 7 textured, 3
        // untextured. Any other set, such as 13, leaves the index at -1.
        if (set == 15 && g_ProgramState.lighting)
        {
            const int32_t lightClass = Graphics_LightClass(g_Lights.need);
            // With fog, alpha test and a need of 2, this is 3 + 4 * 1 = entry 7, which was built
            // with two slots per kind.
            index = g_Builtin.lit[variant + 4 * lightClass];
            lightSlots = 1 << lightClass;
        }
        else if (set == 15)
        {
            index = g_Builtin.texturedNoLighting[variant];
        }
        else if (set == 7)
        {
            index = g_Builtin.textured[variant];
        }
        else if (set == 3)
        {
            index = g_Builtin.untextured[variant];
        }
        shader = ShaderManager_GetByIndex(index);
        if (shader == nullptr)
            return nullptr;
        builtin = true;
    }
    // The game program was made current when it was selected, but a link or
    // a clear since may have put another in its place.
    ShaderManager_UseProgram(shader->program);
    if (builtin)
    {
        // Uniform values stay with their program, so each one remembers the change count it last
        // received. Consecutive draws with unchanged matrices skip the upload, while a program
        // that has missed changes catches up when it is next used.
        const int32_t stamp = Graphics_MatrixChangeCount();
        if (shader->matrixStamp != stamp)
        {
            if (shader->builtinUniforms[SHADER_UNIFORM_MATRICES] != -1)
                g_GL.UniformMatrix4fv(shader->builtinUniforms[SHADER_UNIFORM_MATRICES], MATRICES_MAX, GL_FALSE,
                                      Graphics_MatrixArray());
            shader->matrixStamp = stamp;
        }
    }
    if (g_ProgramState.fog)
        UploadFog(*shader);
    if (g_ProgramState.alphaTest)
        UploadAlphaTest(*shader);
    // Stays zero for game programs and unlit built-ins, so only the lit group receives light data,
    // sized to the slots it was compiled with.
    if (lightSlots > 0)
        UploadLights(*shader, lightSlots);

    // Declared attributes are matched by usage only when both a user format and a declared list
    // exist. Otherwise the fixed inputs are enabled from the bit set.
    const VertexFormat* format = (layout & kVertexFormatIdBit) != 0 ? VertexFormat_Find(layout) : nullptr;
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

// The lit shader adds ambient after multiplying by the vertex colour, so it is not tinted by the
// vertices. Its alpha has no effect, because the shader restores the vertex alpha at the end.
void Graphics_SetAmbientLight(uint32_t colour)
{
    ColourToFloats(colour, g_Lights.ambient);
}

// Indices wrap to eight slots, so 9 addresses light 1. The light is described but not switched on.
// The vector is the way the light travels, since the shader negates the normal before the dot
// product, and it is stored at the length given, which scales the brightness.
void Graphics_SetLightDirection(int32_t index, uint32_t colour, float x, float y, float z)
{
    GraphicsLight& light = g_Lights.lights[index & 7];
    ColourToFloats(colour, light.colour);
    light.vector[0] = x, light.vector[1] = y, light.vector[2] = z;
    light.range = 1000000.0f;
    light.kind = 0;
}

void Graphics_SetLightPoint(int32_t index, uint32_t colour, float x, float y, float z, float range)
{
    GraphicsLight& light = g_Lights.lights[index & 7];
    ColourToFloats(colour, light.colour);
    light.vector[0] = x, light.vector[1] = y, light.vector[2] = z;
    // A zero or negative range becomes 0.001, so the range stays positive and the light reaches
    // next to nothing. Inside its range a point light does not fade.
    light.range = range > 0.0f ? range : 0.001f;
    light.kind = 1;
}

// The index wraps as in the setters. The recount follows every switch because need selects the lit
// program at the next draw.
void Graphics_EnableLight(int32_t index, bool enable)
{
    const uint8_t bit = uint8_t(1u << (index & 7));
    if (enable)
        g_Lights.enabledMask |= bit;
    else
        g_Lights.enabledMask &= uint8_t(~bit);
    Recount();
}

const GraphicsLights& Graphics_GetLights()
{
    return g_Lights;
}

// Returns this unit to its starting state without GL calls: the indices are forgotten, not freed,
// and the lights go back to their defaults.
void Graphics_ResetPrograms()
{
    ForgetBuiltins();
    g_Lights = GraphicsLights{};
}
