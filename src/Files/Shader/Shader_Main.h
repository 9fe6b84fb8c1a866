// Game shaders: the shader table read from the SHDR chunk (one CShader per
// entry, compiled by the renderer's shader manager at load), lookups by
// index and name, and the selection of the current game shader with the
// upload of the standard uniforms when it changes.
#pragma once

#include "Files/Graphics_API/CommonOpenGL/ShaderManagerM.h"

#include <cstdint>

class CShader
{
public:
    int32_t m_index = -1;
    const char* m_pName = nullptr; // in the game data image
    int32_t m_type = 0;
    const char* m_pSources[8] = {}; // vertex/fragment pairs; 3 and 4 (indices 2, 3) are compiled
    const uint8_t* m_pBlobs[6] = {};
    int32_t m_blobSizes[4] = {};
    // What the renderer reads and fills: sources 3 and 4, the attribute
    // names, the error text, the fragment-failed flag, the program index
    // and the cached handles of the standard uniforms.
    GameShaderRecord m_record;
    const char** m_pAttributeNames = nullptr; // owned array of pointers into the image
};

// Reads the SHDR chunk: the table is rebuilt and every shader compiled.
// Every offset and count is checked against the file; a bad one raises
// "Error on load\nSHDR: ..." and gives false. Installed as the SHDR reader.
bool SHDR_Load(const uint8_t* payload, uint32_t length);
// The same without compiling (the records only; tools without a GL device).
bool SHDR_Read(const uint8_t* payload, uint32_t length, bool compile);
void Shader_InstallChunkReaders();

int32_t Shader_Count();
CShader* Shader_Get(int32_t index);
bool Shader_Exists(int32_t index);
// The first shader with exactly that name (case-sensitive); -1.
int32_t Shader_Find(const char* name);
// "<undefined>" outside the table or for an empty slot.
const char* Shader_GetName(int32_t index);

// Requests a shader (null for none) without applying it.
void Shader_SetGameShader(CShader* shader);
// Makes the requested shader current: flushes the batch, switches the
// program and uploads the standard uniforms.
void Shader_ApplyGameShader();
// shader_set and shader_reset. Shader_Set raises "Illegal shader handle"
// for an index outside the table (-1 is none).
void Shader_Set(int32_t index);
void Shader_Reset();
CShader* Shader_Current();
CShader* Shader_Requested();
bool Shader_IsPending();
// Flushes, then applies a pending request (the common start of the uniform
// setters).
void Shader_PrepareUpload();

// Frees the table and clears the selection.
void Shader_FreeAll();
