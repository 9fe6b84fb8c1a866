// GLSL programs: the table of compiled programs (GLShader records, named by
// their index), the selection of the program the next batch draws with, and
// the built-in programs that draw when no game shader is set, chosen per
// draw by the vertex layout.
//
// PENDING(shaders): built here is what the renderer needs to draw: compiling
// and linking (errors logged), the attribute and built-in uniform locations,
// the current and pending program, re-linking after a lost context, and the
// built-in programs of variant 0 (no fog, no alpha test) of the textured,
// textured-with-normal and untextured groups. The uniform and sampler tables,
// the error text and stage flag of game shaders, the uniform setters, the
// shader files and the fog, alpha-test and lit variants with their preludes
// come with the shader layer; a draw that needs a variant not built yet
// finds no program and draws nothing.
#pragma once

#include <cstdint>

// The built-in uniform names, in their order in GLShader::uniforms.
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

struct GLShader
{
    // GL objects: 0 in a fresh record, -1 after they were deleted (a program
    // of -1 must be linked again).
    int32_t vertexShader = 0;
    int32_t fragmentShader = 0;
    int32_t program = 0;
    char* vertexSource = nullptr; // owned copies
    char* fragmentSource = nullptr;
    // The texture stages the program samples (0 up to this count).
    int32_t samplerCount = 0;
    int32_t inPosition = -1;
    int32_t inNormal = -1;
    int32_t inTextureCoord = -1;
    int32_t inColour = -1;
    // The attribute list given at creation: location, vertex-format usage
    // and usage index of each name (owned; count 0 without a list).
    int32_t userAttributeCount = 0;
    int32_t* userAttributeLocations = nullptr;
    int32_t* userAttributeUsages = nullptr;
    int32_t* userAttributeUsageIndices = nullptr;
    int32_t uniforms[SHADER_UNIFORM_COUNT] = {};
    // The matrix change count last uploaded to tx_Matrices.
    int32_t matrixStamp = -1;
};

// Compiles one stage; the GL shader object, 0 on failure (logged).
uint32_t ShaderManager_Compile(uint32_t kind, const char* source);
// Links the record from its sources; with an attribute list, the listed
// names are classified by usage. False on failure (logged).
bool ShaderManager_Link(GLShader* shader, int32_t attributeCount, const char* const* attributeNames);
// A new linked record, or null (also when a source is missing or empty).
GLShader* ShaderManager_Create(const char* vertexSource, const char* fragmentSource, int32_t attributeCount,
                               const char* const* attributeNames);
// ShaderManager_Create, appended to the table: its index, -1 on failure.
int32_t ShaderManager_Add(const char* vertexSource, const char* fragmentSource, int32_t attributeCount = 0,
                          const char* const* attributeNames = nullptr);
GLShader* ShaderManager_GetByIndex(int32_t index);
int32_t ShaderManager_Count();
void ShaderManager_Destroy(GLShader* shader);

// Requests a program (-1: the built-in programs) for the batches that
// follow; the batch flush makes it current.
void ShaderManager_SelectPending(int32_t index);
void ShaderManager_ApplyPending();
bool ShaderManager_IsChangePending();
// The program index drawing uses (-1: a built-in program by layout).
int32_t ShaderManager_CurrentIndex();
// glUseProgram unless the program is already current.
void ShaderManager_UseProgram(int32_t program);

// Re-links every record whose program is -1, then re-issues the current
// program.
void ShaderManager_RecreateAll();
// Deletes every record's GL objects (records and sources stay).
void ShaderManager_DeleteGLObjects();
// Destroys every record and frees the table.
void ShaderManager_FreeTable();

// The built-in programs (start-up and after a context restore), and their
// table entries back to -1 (shutdown, after the table is freed).
void Graphics_CreateBuiltinShaders();
void Graphics_ForgetBuiltinShaders();
// The program that draws a layout, made current, with the layout's
// attributes enabled and recorded; null when no program fits.
const GLShader* Graphics_GetShaderForFormat(int32_t layout);

// Back to the start state (no GL calls): table freed, selection cleared.
void ShaderManager_ResetState();
