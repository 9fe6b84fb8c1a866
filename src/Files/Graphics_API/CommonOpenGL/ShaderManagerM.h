// GLSL programs: the table of compiled programs (GLShader records, named by
// their index in the table), compiling and linking GLSL 1.20 source text,
// what each program declares (the in_* attributes, the built-in tx_*
// uniforms, its texture samplers and its other uniforms), the selection of
// the program the next batch draws with, and the uniform uploads that
// scripts make on the current game shader.
//
// The names GLSL code shares with the engine (the shader interface):
// attributes in_Position, in_Colour, in_TextureCoord, in_Normal; uniforms
// tx_Matrices (mat4[5], indexed by the MATRIX_* kinds of
// Graphics_FunctionsM.h), tx_BaseTexture (always texture stage 0), the fog
// and alpha-test uniforms, u_LightEnv of the lit built-in programs, and for
// game shaders tx_AmbientColour, tx_Lights_Direction, tx_Lights_PosRange,
// tx_Lights_Colour and tx_LightingEnabled. A game shader's declared
// attribute names map to vertex-format usages: in_Position 1, in_Colour,
// in_Colour0-16, in_Color, in_Color0-16 2, in_Normal 3, anything else 4.
//
// Main thread only (the GL context's thread).
#pragma once

#include <cstdint>

// The built-in uniform names, in their order in GLShader::builtinUniforms.
enum ShaderBuiltinUniform : int32_t
{
    SHADER_UNIFORM_MATRICES,
    SHADER_UNIFORM_BASE_TEXTURE,
    SHADER_UNIFORM_LIGHTING_ENABLED,
    SHADER_UNIFORM_VS_FOG_ENABLED,
    SHADER_UNIFORM_FOG_START,
    SHADER_UNIFORM_RCP_FOG_RANGE,
    SHADER_UNIFORM_PS_FOG_ENABLED,
    SHADER_UNIFORM_FOG_COLOUR,
    SHADER_UNIFORM_ALPHA_TEST_ENABLED,
    SHADER_UNIFORM_ALPHA_REF_VALUE,
    SHADER_UNIFORM_LIGHT_AMBIENT,
    SHADER_UNIFORM_LIGHT_DIR,
    SHADER_UNIFORM_LIGHT_DIR_COLOUR,
    SHADER_UNIFORM_LIGHT_POINT_POSRANGE,
    SHADER_UNIFORM_LIGHT_POINT_COLOUR,
    SHADER_UNIFORM_COUNT,
};

// A 2D sampler of a program; the entry at position k has stage k.
struct ShaderSampler
{
    char* name = nullptr; // owned
    int32_t location = -1;
    int32_t stage = 0;
};

// An active uniform that is not a sampler. A script's uniform handle is its
// position in the program's table. GL reports an array with "[0]" appended
// to its name.
struct ShaderUniform
{
    char* name = nullptr; // owned
    int32_t location = -1;
    uint32_t type = 0x8B52; // GL_FLOAT_VEC4
    int32_t components = 4; // 1-4
    int32_t columns = 1;    // 1-4 (2-4 for matrices)
    int32_t floats = 4;     // components x columns
    int32_t arraySize = 1;
};

struct GLShader
{
    // GL objects: 0 in a fresh record, -1 after they were deleted (a program
    // of -1 must be linked again).
    int32_t vertexShader = 0;
    int32_t fragmentShader = 0;
    int32_t program = 0;
    char* vertexSource = nullptr; // owned copies
    char* fragmentSource = nullptr;
    // The 2D samplers, indexed by texture stage (owned).
    ShaderSampler* samplers = nullptr;
    int32_t samplerCount = 0;
    int32_t inPosition = -1;
    int32_t inNormal = -1;
    int32_t inTextureCoord = -1;
    int32_t inColour = -1;
    // The attribute list given at the first link: location, vertex-format
    // usage and usage index of each name (owned; count 0 without a list).
    int32_t userAttributeCount = 0;
    int32_t* userAttributeLocations = nullptr;
    int32_t* userAttributeUsages = nullptr;
    int32_t* userAttributeUsageIndices = nullptr;
    // Locations of the built-in uniform names (ShaderBuiltinUniform order);
    // -1 when the program does not use one.
    int32_t builtinUniforms[SHADER_UNIFORM_COUNT] = {-1, -1, -1, -1, -1, -1, -1, -1,
                                                     -1, -1, -1, -1, -1, -1, -1};
    // Every other active uniform (owned).
    ShaderUniform* uniforms = nullptr;
    int32_t uniformCount = 0;
    // The matrix change count last uploaded to tx_Matrices.
    int32_t matrixStamp = -1;
};

// What the shader manager reads and writes of a game shader asset (the
// shader table of the layer system keeps one per shader): the two GLSL
// sources as stored in the game data file and the declared attribute names
// (read), the first compile or link error as an owned copy (MemFree), the
// fragment-stage-failed flag, the program index (-1 when it did not build),
// the texture stage of its tx_BaseTexture sampler and the uniform handles
// of the standard uniforms (-1 each when absent).
struct GameShaderRecord
{
    const char* vertexSource = nullptr;
    const char* fragmentSource = nullptr;
    int32_t attributeCount = 0;
    const char* const* attributeNames = nullptr;
    char* errorText = nullptr;
    uint8_t fragmentFailed = 0;
    int32_t programIndex = -1;
    int32_t baseTextureStage = 0;
    int32_t matricesHandle = 0;
    int32_t lightsDirectionHandle = 0;
    int32_t lightsPosRangeHandle = 0;
    int32_t lightsColourHandle = 0;
    int32_t ambientColourHandle = 0;
    int32_t lightingEnabledHandle = 0;
};

// ---- Building programs ------------------------------------------------------

// Compiles one stage; the GL shader object, 0 on failure (logged; with
// errorOut, an owned copy of the compile log or of "Could not create GL
// shader object\n" is stored there).
uint32_t ShaderManager_Compile(uint32_t kind, const char* source, char** errorOut = nullptr);
// Links the record from its sources. On failure the first failing step
// decides errorOut and fragmentFailedOut (true only when the vertex stage
// compiled and the fragment stage did not). On success the attribute and
// uniform locations, the sampler and uniform tables and, with a list, the
// declared attributes are filled.
bool ShaderManager_Link(GLShader* shader, char** errorOut, bool* fragmentFailedOut, int32_t attributeCount,
                        const char* const* attributeNames);
// A new linked record, or null (without any GL call when a source is
// missing or empty).
GLShader* ShaderManager_Create(const char* vertexSource, const char* fragmentSource, char** errorOut,
                               bool* fragmentFailedOut, int32_t attributeCount, const char* const* attributeNames);
// ShaderManager_Create, appended to the table: its index, -1 on failure.
int32_t ShaderManager_Add(const char* vertexSource, const char* fragmentSource, char** errorOut = nullptr,
                          bool* fragmentFailedOut = nullptr, int32_t attributeCount = 0,
                          const char* const* attributeNames = nullptr);
// Two GLSL files (from the save area, else the bundle) with the built-in
// headers and preludes put before their text; the program index, -1 when a
// file is missing or the program does not build.
int32_t ShaderManager_CreateFromFiles(const char* vertexFile, const char* fragmentFile);
// Logs "Copying error %s\n" and stores an owned copy of text in *errorOut
// (both must be given).
void ShaderManager_CopyError(char** errorOut, const char* text);
void ShaderManager_Relink(int32_t index);
GLShader* ShaderManager_GetByIndex(int32_t index);
int32_t ShaderManager_Count();
void ShaderManager_Destroy(GLShader* shader);

// ---- Selecting programs -----------------------------------------------------

// Requests a program (-1: the built-in programs) for the batches that
// follow; the batch flush makes it current.
void ShaderManager_SelectPending(int32_t index);
// shader_set and shader_reset: the record becomes the current game shader
// (the one the uniform setters address) and its program is requested; null
// requests the built-in programs.
void ShaderManager_SelectForShader(GameShaderRecord* shader);
GameShaderRecord* ShaderManager_CurrentGameShader();
void ShaderManager_ApplyPending();
// A program change waits for the next batch flush (read by every batch
// allocation, hence inline).
extern bool g_ShaderChangePending;
inline bool ShaderManager_IsChangePending()
{
    return g_ShaderChangePending;
}
// The program index drawing uses (-1: a built-in program by layout).
int32_t ShaderManager_CurrentIndex();
// glUseProgram unless the program is already current.
void ShaderManager_UseProgram(int32_t program);
// For stage 0-7 and a texture other than the one bound there: flushes the
// batch and binds it.
struct GLTexture;
void ShaderManager_SetStageTexture(int32_t stage, GLTexture* texture);

// ---- Lifecycle --------------------------------------------------------------

// Re-links every record whose program is -1, then re-issues the current
// program.
void ShaderManager_RecreateAll();
// Deletes every record's GL objects (records and sources stay).
void ShaderManager_DeleteGLObjects();
// Destroys every record and frees the table.
void ShaderManager_FreeTable();

// ---- Game shaders and script uniforms ---------------------------------------

// Compiles a game shader asset's sources exactly as stored; on success
// fills the record's program index, base-texture stage and handles.
bool Shader_Load(GameShaderRecord* shader);
// The uniform-table entry whose location GL gives the name ("u" and "u[0]"
// find the same entry); -1 when none.
int32_t ShaderManager_GetUniformHandle(const GameShaderRecord* shader, const char* name);
// The stage of the sampler with exactly that name; -1 when none.
int32_t ShaderManager_GetSamplerIndex(const GameShaderRecord* shader, const char* name);
// The setters work on the current game shader: false (nothing uploaded)
// without one, without its program, or for a handle outside its table.
// SetUniformI/F upload one vector of min(count, components) values taken
// from the first count of the four (the rest 0).
bool ShaderManager_SetUniformI(int32_t handle, int32_t count, const double values[4]);
bool ShaderManager_SetUniformF(int32_t handle, int32_t count, const double values[4]);
// count values: whole vectors (a partial last one is dropped), or whole
// matrices of floats for a matrix uniform.
bool ShaderManager_SetUniformIArray(int32_t handle, int32_t count, const int32_t* values);
// count floats: whole matrices into a matrix uniform; into a vector uniform
// at most its capacity (components x array size; more raises "shader_set_
// uniform_f_array: Array too large for shader"), as whole vectors. A last
// vector that count fills only in part is completed with zeros here, so no
// read goes past the count given.
bool ShaderManager_SetUniformFArray(int32_t handle, int32_t count, const float* values);
// count 4x4 matrices into a mat4 uniform; false for any other shape.
bool ShaderManager_SetUniformMatrix(int32_t handle, int32_t count, const float* values);

// ---- Low-level uploads (location -1 or no data: nothing) ----------------------

void ShaderManager_UniformF(int32_t location, int32_t components, int32_t count, const float* values);
// These two draw the open batch first.
void ShaderManager_UniformI(int32_t location, int32_t components, int32_t count, const int32_t* values);
void ShaderManager_UniformMatrix(int32_t location, int32_t columns, int32_t count, const float* values);

// Back to the start state (no GL calls): table freed, selection cleared.
void ShaderManager_ResetState();
