/*
 * Parses the SHDR chunk into a table of shaders and switches between them while drawing. Loading
 * checks offsets and counts against the file, keeps pointers into the game data image instead of
 * copying text, and can hand each record to the renderer's compiler. Selection has two steps: a
 * request is only noted, and applying it flushes the batch, switches the program and uploads
 * matrices and lights. Code that sets uniforms calls Shader_PrepareUpload first, so that the
 * values reach the requested program.
 */
#include "Files/Shader/Shader_Main.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_RuntimeError.h"
#include "Files/Code/Code_VMGameData.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_ProgramsM.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_VertexBatchM.h"
#include "Files/Runner/Runner_GameFile.h"
#include "Platform/MemoryManager.h"
#include "Platform/Platform_Array.h"

#include <cstring>

namespace
{

TArray<CShader*> g_Shaders;
CShader* g_Current = nullptr;
CShader* g_Requested = nullptr;
// True exactly while g_Requested differs from g_Current; every function that changes either
// pointer keeps this.
bool g_Pending = false;

constexpr int32_t kRenderStateLighting = 21;

void DeleteShader(CShader* shader)
{
    if (shader == nullptr)
        return;
    // Only the pointer array is freed, since the names themselves lie in the game data image.
    MemFree(shader->m_pAttributeNames);
    MemFree(shader->m_record.errorText);
    delete shader;
}

bool Bad(uint32_t entry, const char* what)
{
    return GameFile_LoadFailure("SHDR", "%s of shader entry %u lies outside the file", what, entry);
}

// A text field: 0 is none; else a text inside the file.
bool Text(uint32_t entry, uint64_t at, const char** out, const char* what)
{
    const uint32_t ref = GameFile_U32At(at);
    *out = GameFile_StringAt(ref);
    return ref == 0 || *out != nullptr || Bad(entry, what);
}

// One entry at a file offset; false after the load error.
bool ReadEntry(uint32_t n, uint32_t at, bool compile)
{
    // The fixed part is 44 bytes: name (4), type word (4), eight source offsets (32) and the
    // attribute count (4).
    if (!GameFile_Fits(at, 0x2C))
        return Bad(n, "the record");
    auto* shader = new CShader();
    const char* name = nullptr;
    bool ok = Text(n, at, &name, "the name");
    const uint32_t typeWord = GameFile_U32At(at + 4);
    for (int s = 0; ok && s < 8; ++s)
        ok = Text(n, at + 8 + 4 * s, &shader->m_pSources[s], "a source text");
    const int32_t attributes = GameFile_I32At(at + 0x28);
    // A negative count is refused before the cast to unsigned, and the sum is done in 64 bits so
    // that a huge count cannot wrap past the check.
    if (ok && (attributes < 0 || !GameFile_Fits(uint64_t(at) + 0x2C, 4ull * uint32_t(attributes))))
        ok = Bad(n, "the attribute list");
    if (ok && attributes > 0)
    {
        shader->m_pAttributeNames = static_cast<const char**>(MemAlloc(sizeof(char*) * size_t(attributes)));
        for (int32_t a = 0; ok && a < attributes; ++a)
            ok = Text(n, at + 0x2C + 4ull * uint32_t(a), &shader->m_pAttributeNames[a], "an attribute name");
    }
    uint64_t next = uint64_t(at) + 0x2C + 4ull * uint32_t(attributes > 0 ? attributes : 0);
    // The top bit of the type word says that an extended block follows the attribute list; the bit
    // is masked off before the type is stored.
    if (ok && (typeWord & 0x80000000u) != 0)
    {
        if (!GameFile_Fits(next, 4))
            ok = Bad(n, "the extended block");
        const int32_t version = ok ? GameFile_I32At(next) : 0;
        next += 4;
        // Version 1 has 8 words, four pairs of offset and size. Version 2 and up has 12, adding
        // two more pairs of which only the offset is read. A version of 0 or less has none.
        const int32_t words = version >= 2 ? 12 : version >= 1 ? 8 : 0;
        if (ok && !GameFile_Fits(next, 4ull * uint32_t(words)))
            ok = Bad(n, "the extended block");
        for (int32_t b = 0; ok && b < 4 && words >= 8; ++b)
        {
            const uint32_t blob = GameFile_U32At(next + 8 * b);
            const int32_t size = GameFile_I32At(next + 8 * b + 4);
            if (blob != 0 && (size < 0 || !GameFile_Fits(blob, uint32_t(size))))
                ok = Bad(n, "a blob");
            shader->m_pBlobs[b] = blob != 0 ? g_GameFile.base + blob : nullptr;
            shader->m_blobSizes[b] = size;
        }
        for (int32_t b = 0; ok && b < 2 && words >= 12; ++b)
        {
            const uint32_t blob = GameFile_U32At(next + 32 + 8 * b);
            if (blob != 0 && !GameFile_Fits(blob, 1))
                ok = Bad(n, "a blob");
            shader->m_pBlobs[4 + b] = blob != 0 ? g_GameFile.base + blob : nullptr;
        }
    }
    if (!ok)
    {
        // The shader is not in the table yet, so it must be freed here.
        DeleteShader(shader);
        return false;
    }
    shader->m_type = int32_t(typeWord & 0x7FFFFFFFu);
    shader->m_record.vertexSource = shader->m_pSources[2];
    shader->m_record.fragmentSource = shader->m_pSources[3];
    shader->m_record.attributeCount = attributes;
    // The record shares this array with the CShader, which stays the owner and frees it once.
    shader->m_record.attributeNames = shader->m_pAttributeNames;
    // Handles stay 0 in a record whose program was never created.
    shader->m_record.baseTextureStage = shader->m_record.matricesHandle = shader->m_record.lightsDirectionHandle =
        shader->m_record.lightsPosRangeHandle = shader->m_record.lightsColourHandle =
            shader->m_record.ambientColourHandle = shader->m_record.lightingEnabledHandle = 0;
    // The index is the position in the table, which is what Shader_Get looks up, and not the entry
    // number n.
    shader->m_index = g_Shaders.Count();
    shader->m_pName = name;
    g_Shaders.Add(shader);

    bool compiled = false;
    if (!compile)
        return true;
    if (!Graphics_ShadersSupported())
        DebugConsoleOutput("NOGL2!!! Shader_Load\n");
    else
        compiled = Shader_Load(&shader->m_record);
    if (!compiled && shader->m_record.errorText == nullptr)
    {
        DebugConsoleOutput("Invalid shader (is it marked as incompatible type for this target?) \"%s\":\n",
                           name != nullptr ? name : "");
        // Copied to the heap because DeleteShader frees errorText.
        shader->m_record.errorText = MemCopyText("Invalid shader");
    }
    // A failed compile does not stop the load: the shader keeps its index and carries the error
    // text.
    return true;
}

void Upload(int32_t handle, const float* values, int32_t count)
{
    if (handle >= 0)
        ShaderManager_SetUniformFArray(handle, count, values);
}

} // namespace

bool SHDR_Load(const uint8_t* payload, uint32_t length)
{
    return SHDR_Read(payload, length, true);
}

bool SHDR_Read(const uint8_t* payload, uint32_t length, bool compile)
{
    Shader_FreeAll();
    if (length < 4)
        return GameFile_LoadFailure("SHDR", "the chunk holds no entry count");
    const uint32_t count = GameFile_ReadU32(payload);
    // Multiplied in 64 bits, as a count of 0x40000001 would wrap to 4 bytes in 32. With a length
    // of 20, 16 bytes remain, so 4 entries pass and 5 fail.
    if (uint64_t(count) * 4 > length - 4)
        return GameFile_LoadFailure("SHDR", "the entry table (%u entries) runs past the end of the chunk", count);
    for (uint32_t i = 0; i < count; ++i)
    {
        const uint32_t at = GameFile_ReadU32(payload + 4 + 4 * i);
        if (at == 0)
            continue;
        if (!ReadEntry(i, at, compile))
            return false;
    }
    return true;
}

void Shader_InstallChunkReaders()
{
    GameFile_SetChunkReader(GameFile_Tag("SHDR"), SHDR_Load);
}

int32_t Shader_Count()
{
    return g_Shaders.Count();
}

CShader* Shader_Get(int32_t index)
{
    return index >= 0 && index < g_Shaders.Count() ? g_Shaders[index] : nullptr;
}

bool Shader_Exists(int32_t index)
{
    return Shader_Get(index) != nullptr;
}

int32_t Shader_Find(const char* name)
{
    if (name == nullptr)
        return -1;
    for (int32_t i = 0; i < g_Shaders.Count(); ++i)
    {
        const CShader* shader = g_Shaders[i];
        if (shader != nullptr && shader->m_pName != nullptr && strcmp(shader->m_pName, name) == 0)
            return i;
    }
    return -1;
}

const char* Shader_GetName(int32_t index)
{
    const CShader* shader = Shader_Get(index);
    return shader != nullptr && shader->m_pName != nullptr ? shader->m_pName : "<undefined>";
}

void Shader_SetGameShader(CShader* shader)
{
    if (shader == g_Requested)
        return;
    // Going back to the current shader cancels a request: with A current and B requested, asking
    // for A leaves nothing pending.
    g_Pending = shader != g_Current;
    g_Requested = shader;
}

void Shader_ApplyGameShader()
{
    // Vertices already queued belong to the old shader and must be drawn before the selection
    // changes.
    Graphics_FlushBatch();
    g_Pending = false;
    g_Current = g_Requested;
    ShaderManager_SelectForShader(g_Current != nullptr ? &g_Current->m_record : nullptr);
    if (g_Current == nullptr)
    {
        g_BatchTextureStage = 0;
        return;
    }
    const GameShaderRecord& r = g_Current->m_record;
    // The switch happens at the next flush; the uploads address the new
    // program, so switch now.
    Graphics_FlushBatch();
    ShaderManager_ApplyPending();
    g_BatchTextureStage = r.baseTextureStage >= 0 ? r.baseTextureStage : 0;
    float matrices[5 * 16];
    for (int32_t k = 0; k < 5; ++k)
    {
        Matrix4x4 m;
        Graphics_GetMatrix(k, m);
        // Matrix k fills floats 16k to 16k+15, so the five go up as one array in a single call.
        memcpy(matrices + 16 * k, m.m, sizeof(m.m));
    }
    if (r.matricesHandle >= 0)
        ShaderManager_SetUniformMatrix(r.matricesHandle, 5, matrices);
    const GraphicsLights& lights = Graphics_GetLights();
    Upload(r.ambientColourHandle, lights.ambient, 4);
    float direction[32], colour[32], posRange[32];
    for (int32_t i = 0; i < 8; ++i)
    {
        const GraphicsLight& light = lights.lights[i];
        // A disabled light is uploaded with a black colour, so its slot stays in place. A mask of
        // 5 leaves lights 0 and 2 lit.
        const float on = (lights.enabledMask & (1u << i)) != 0 ? 1.0f : 0.0f;
        for (int k = 0; k < 3; ++k)
        {
            // The same vector goes into both arrays; the fourth float is 0 for a direction and the
            // range for a position. Light 2 starts at float 8.
            direction[4 * i + k] = light.vector[k];
            posRange[4 * i + k] = light.vector[k];
        }
        direction[4 * i + 3] = 0.0f;
        posRange[4 * i + 3] = light.range;
        for (int k = 0; k < 4; ++k)
            colour[4 * i + k] = light.colour[k] * on;
    }
    Upload(r.lightsDirectionHandle, direction, 32);
    Upload(r.lightsColourHandle, colour, 32);
    Upload(r.lightsPosRangeHandle, posRange, 32);
    if (r.lightingEnabledHandle >= 0)
    {
        const double lit = g_RenderStateManager.GetRenderState(kRenderStateLighting) != 0 ? 1.0 : 0.0;
        const double values[4] = {lit, 0.0, 0.0, 0.0};
        ShaderManager_SetUniformI(r.lightingEnabledHandle, 1, values);
    }
}

namespace
{

// The selecting rule shared by shader_set and shader_reset.
void Select(CShader* shader)
{
    if (shader != g_Requested)
    {
        g_Pending = shader != g_Current;
        g_Requested = shader;
        // The program in use is already the wanted one, so dropping the pending request is enough.
        if (shader == g_Current)
            return;
    }
    else if (!g_Pending)
        return;
    Shader_ApplyGameShader();
}

} // namespace

void Shader_Set(int32_t index)
{
    if (index != -1 && (index < 0 || index >= g_Shaders.Count()))
    {
        RuntimeErrorText("Illegal shader handle");
        // The selection stays as it was after an illegal handle.
        return;
    }
    Select(index == -1 ? nullptr : g_Shaders[index]);
}

void Shader_Reset()
{
    Graphics_FlushBatch();
    Select(nullptr);
}

CShader* Shader_Current()
{
    return g_Current;
}

CShader* Shader_Requested()
{
    return g_Requested;
}

bool Shader_IsPending()
{
    return g_Pending;
}

void Shader_PrepareUpload()
{
    // Queued vertices must be drawn with the old uniform values, so the flush comes before any
    // upload.
    Graphics_FlushBatch();
    if (g_Pending)
        Shader_ApplyGameShader();
}

void Shader_FreeAll()
{
    // The renderer was given a pointer to a record inside a CShader, so it is told to select none
    // before the shaders are deleted.
    if (g_Current != nullptr || g_Requested != nullptr)
        ShaderManager_SelectForShader(nullptr);
    g_Current = g_Requested = nullptr;
    g_Pending = false;
    for (CShader* shader : g_Shaders)
        DeleteShader(shader);
    g_Shaders.Free();
}
