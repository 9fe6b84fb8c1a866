// The recording backend of the GL device edge. A GLRecorder installs itself
// as the GL device for its lifetime and records every call the renderer
// makes: state calls with their arguments in order, and for each draw its
// mode, vertex count, program, bound textures, attribute layout and the
// vertex bytes GL would read. Between the calls it keeps just enough device
// state to answer the renderer's questions (names, attribute and uniform
// locations, version and extension strings, errors) and to find the vertex
// bytes of a draw (client arrays and buffer objects).
//
// Unit tests check batch boundaries, vertex data and state traffic with it;
// the benchmarks run the renderer against it. One recorder at a time.
#pragma once

#include "Files/Graphics_API/CommonOpenGL/GLDevice/GL_Table.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

struct GLRecordedArg
{
    enum class Kind : uint8_t
    {
        Int,
        Real,
        Pointer,
    };
    Kind kind = Kind::Int;
    int64_t i = 0;
    double d = 0.0;
};

struct GLRecordedCall
{
    static constexpr int kMaxArgs = 9;
    GLEntryPoint entry = GL_ENTRY_COUNT;
    uint8_t argCount = 0;
    GLRecordedArg args[kMaxArgs];
    // For glDrawArrays: the index of its record in Draws(); else -1.
    int32_t draw = -1;
    // The values of uniform uploads (glUniform*, glUniformMatrix*), and the
    // bytes of 8-bit RGBA images (glTexImage2D).
    std::vector<float> values;

    const char* Name() const { return g_GLEntryNames[entry]; }
    int64_t Int(int n) const { return args[n].i; }
    double Real(int n) const { return args[n].d; }
    // "glEnable(3042)": integers in decimal, reals as %g, pointers as "ptr".
    std::string Text() const;
};

// How one enabled vertex attribute was fed for a draw. offset is relative to
// the draw's first vertex in GLRecordedDraw::bytes.
struct GLRecordedAttribute
{
    GLuint index = 0;
    GLint size = 0;
    GLenum type = 0;
    bool normalized = false;
    GLsizei stride = 0;
    size_t offset = 0;
};

struct GLRecordedDraw
{
    GLenum mode = 0;
    GLint first = 0;
    GLsizei count = 0;
    GLuint program = 0;
    GLuint textures[8] = {};
    // The vertex stride in bytes (the largest attribute stride).
    int32_t stride = 0;
    std::vector<GLRecordedAttribute> attributes;
    // The bytes GL reads for the draw, from the first vertex on (empty when
    // the recorder keeps no vertex bytes).
    std::vector<uint8_t> bytes;

    const GLRecordedAttribute* Attribute(GLuint index) const;
    // The components of a float attribute of one vertex (empty when the
    // attribute was not fed).
    std::vector<float> Floats(GLuint index, int vertex) const;
    // An attribute of four unsigned bytes (a colour) as one word 0xAABBGGRR.
    uint32_t Word(GLuint index, int vertex) const;
};

class GLRecorder
{
public:
    // Attribute locations the recorder gives the built-in attribute names
    // (when the vertex source declares them); other names get 4, 5, ...
    static constexpr GLint kPositionLocation = 0;
    static constexpr GLint kColourLocation = 1;
    static constexpr GLint kTextureCoordLocation = 2;
    static constexpr GLint kNormalLocation = 3;

    // Installs itself as the GL device; the destructor empties the table.
    GLRecorder();
    ~GLRecorder();
    GLRecorder(const GLRecorder&) = delete;
    GLRecorder& operator=(const GLRecorder&) = delete;

    static GLRecorder* Current();

    // What the device answers; set before the renderer asks.
    std::string version = "2.1 Talvexion recording device";
    std::string vendor = "Talvexion";
    std::string renderer = "GL recorder";
    std::string extensions;
    bool hasShadingLanguageVersion = true;
    std::string shadingLanguageVersion = "1.20";
    GLint maxTextureSize = 4096;
    GLfloat maxAnisotropy = 16.0f;
    // glGetError returns these one by one, then GL_NO_ERROR.
    std::vector<GLenum> pendingErrors;
    // A glTexImage2D asking for more bytes than this raises
    // GL_OUT_OF_MEMORY, as a driver out of memory does (0: none does);
    // glCheckFramebufferStatus answers framebufferStatus.
    int64_t storageLimit = 0;
    GLenum framebufferStatus = GL_FRAMEBUFFER_COMPLETE;
    // A call to glTexParameterf with this parameter raises GL_INVALID_ENUM
    // (0: none does).
    GLenum rejectedTexParameter = 0;
    bool compileFails = false;
    bool linkFails = false;
    // Off: draws keep no vertex bytes (benchmarks).
    bool keepVertexBytes = true;
    // Off: calls are counted but not kept (benchmarks).
    bool keepCalls = true;

    const std::vector<GLRecordedCall>& Calls() const { return m_calls; }
    const std::vector<GLRecordedDraw>& Draws() const { return m_draws; }
    size_t Count(GLEntryPoint entry) const { return m_counts[entry]; }
    size_t TotalCount() const;
    // The texts of the kept calls, in order; with a filter, only those.
    std::vector<std::string> Texts() const;
    std::vector<std::string> Texts(std::initializer_list<GLEntryPoint> only) const;
    // Forgets the calls, draws and counts; the device state stays.
    void Clear();

    GLuint CurrentProgram() const { return m_program; }
    GLuint BoundTexture(int unit) const { return unit >= 0 && unit < 8 ? m_textures[unit] : 0; }
    GLenum ActiveUnit() const { return m_activeUnit; }
    // The source given to a shader object.
    const std::string& ShaderSource(GLuint shader);

    // Used by the recording entry points.
    void RaiseWhenOverStorage(int64_t bytes)
    {
        if (storageLimit > 0 && bytes > storageLimit)
            pendingErrors.push_back(GL_OUT_OF_MEMORY);
    }
    GLRecordedCall& Record(GLEntryPoint entry, std::initializer_list<GLRecordedArg> args);
    void RecordDraw(GLRecordedCall& call, GLenum mode, GLint first, GLsizei count);

private:
    friend struct GLRecorderDevice;

    struct AttributeState
    {
        bool enabled = false;
        GLint size = 0;
        GLenum type = 0;
        bool normalized = false;
        GLsizei stride = 0;
        const void* pointer = nullptr;
        GLuint buffer = 0;
    };
    struct ProgramState
    {
        std::vector<GLuint> shaders;
        std::map<std::string, GLint> attributes;
    };

    std::vector<GLRecordedCall> m_calls;
    std::vector<GLRecordedDraw> m_draws;
    size_t m_counts[GL_ENTRY_COUNT] = {};

    GLuint m_nextName = 1;
    GLuint m_program = 0;
    GLenum m_activeUnit = GL_TEXTURE0;
    GLuint m_textures[8] = {};
    GLuint m_arrayBuffer = 0;
    GLint m_viewport[4] = {};
    AttributeState m_attributes[16];
    std::map<GLuint, std::vector<uint8_t>> m_bufferData;
    std::map<GLuint, std::string> m_shaderSources;
    std::map<GLuint, ProgramState> m_programs;
    std::map<std::string, GLint> m_uniformLocations;
    std::string m_infoLog;
};
