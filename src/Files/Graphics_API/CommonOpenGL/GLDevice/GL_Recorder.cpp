/*
 * Stands in for an OpenGL driver: it fills the global function table g_GL with functions that note
 * their call in the current GLRecorder and draw nothing. A table call goes through Rec to
 * GLRecorder::Record, which counts it and, if asked to, keeps it with its arguments. The functions
 * in GLRecorderDevice then imitate enough of a driver for callers to go on: names, compile and
 * link status, locations, bindings, buffer contents and queued errors. DrawArrays joins that state
 * into a snapshot, which the GLRecordedDraw accessors read back vertex by vertex. The recorder
 * must be constructed before the table is used, because the functions reach it through g_Recorder.
 */
#include "Files/Graphics_API/CommonOpenGL/GLDevice/GL_Recorder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <type_traits>

namespace
{
// The recorder the table functions write to. The constructor sets it and the destructor of that
// same recorder clears it, so it is null while none is installed.
GLRecorder* g_Recorder = nullptr;

// Picks the argument's form at compile time from its type. A pointer is kept as its address only,
// so what it points to must be copied separately while the call is still running; a whole number
// or enum keeps the default kind.
template <typename T> GLRecordedArg ToArg(T value)
{
    GLRecordedArg arg;
    if constexpr (std::is_pointer_v<T>)
    {
        arg.kind = GLRecordedArg::Kind::Pointer;
        arg.i = int64_t(reinterpret_cast<uintptr_t>(value));
    }
    else if constexpr (std::is_floating_point_v<T>)
    {
        arg.kind = GLRecordedArg::Kind::Real;
        arg.d = double(value);
    }
    else
    {
        arg.i = int64_t(value);
    }
    return arg;
}

// The returned record lets the caller add values or a draw index. Use it before the next recorded
// call, which may overwrite or move it.
template <typename... A> GLRecordedCall& Rec(GLEntryPoint entry, A... args)
{
    return g_Recorder->Record(entry, {ToArg(args)...});
}

// Every entry point first records its call; the device ones below then act.
template <GLEntryPoint E, typename Fn> struct Generic;
// Takes the return and parameter types out of the table member's own pointer type, so a new entry
// point needs no handwritten stub. A function with a result returns a value-initialised one: 0,
// false or null.
template <GLEntryPoint E, typename R, typename... A> struct Generic<E, R (*)(A...)>
{
    static R APIENTRY Call(A... args)
    {
        Rec(E, args...);
        if constexpr (!std::is_void_v<R>)
            return R{};
    }
};

// Finds the word as a whole identifier, in plain text and without parsing the shader. In
// "in_Colour2 in_Colour" the search for in_Colour rejects position 0 because a '2' follows, then
// accepts position 11, where the text ends.
bool ContainsWord(const std::string& text, const char* word)
{
    const size_t n = strlen(word);
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
    {
        // The cast to uint8_t matters: isalnum is undefined for negative values, which a plain
        // char above 127 can have.
        const bool startOk = at == 0 || !(isalnum(uint8_t(text[at - 1])) || text[at - 1] == '_');
        const char after = at + n < text.size() ? text[at + n] : '\0';
        const bool endOk = !(isalnum(uint8_t(after)) || after == '_');
        if (startOk && endOk)
            return true;
    }
    return false;
}

// Together with the component count this gives an attribute's size in RecordDraw: 4 components of
// GL_UNSIGNED_BYTE take 4 bytes, 3 of GL_FLOAT take 12.
size_t ComponentBytes(GLenum type)
{
    switch (type)
    {
    case GL_BYTE:
    case GL_UNSIGNED_BYTE:
        return 1;
    case GL_SHORT:
    case GL_UNSIGNED_SHORT:
        return 2;
    default:
        return 4;
    }
}

// Null leaves the record without values, so a null upload can be told from one that sent zeros.
void CopyValues(GLRecordedCall& call, const GLfloat* values, size_t n)
{
    if (values != nullptr)
        call.values.assign(values, values + n);
}

// Integer uploads share the float list with the other uniforms; whole numbers up to 2^24 in
// magnitude come through the conversion exactly.
void CopyValues(GLRecordedCall& call, const GLint* values, size_t n)
{
    if (values == nullptr)
        return;
    call.values.resize(n);
    for (size_t i = 0; i < n; ++i)
        call.values[i] = float(values[i]);
}

} // namespace

// The entry points that act on the recorder's device state.
struct GLRecorderDevice
{
    static GLRecorder& R() { return *g_Recorder; }

    // Textures, buffers, framebuffers, renderbuffers, shaders and programs draw from one counter,
    // so a number seen in a recorded call belongs to one object whatever its kind.
    static void Names(GLEntryPoint entry, GLsizei n, GLuint* out)
    {
        Rec(entry, n, out);
        for (GLsizei i = 0; out != nullptr && i < n; ++i)
            out[i] = R().m_nextName++;
    }

    // The size includes the terminating zero, while the reported length does not. With the 21
    // characters of "recorded link failure" and size 10, nine are copied, out[9] is the zero and
    // the length is 9. A size of 0 or less writes no text and reports 0.
    static void CopyInfoLog(GLsizei size, GLsizei* length, GLchar* out)
    {
        const std::string& log = R().m_infoLog;
        const size_t n = size > 0 ? std::min(log.size(), size_t(size - 1)) : 0;
        if (out != nullptr && size > 0)
        {
            memcpy(out, log.data(), n);
            out[n] = '\0';
        }
        if (length != nullptr)
            *length = GLsizei(n);
    }

    // Order matters: the generic stubs go into the table first, and the assignments after them
    // replace those that need behaviour. Run the other way round, the stubs would wipe the device
    // functions out.
    static void Install()
    {
#define TALVEXION_GL_GENERIC(ret, name, params)                                                              \
    g_GL.name = &Generic<GL_ENTRY_##name, decltype(GLFunctionTable::name)>::Call;
        TALVEXION_GL_ENTRY_POINTS(TALVEXION_GL_GENERIC)
#undef TALVEXION_GL_GENERIC

        g_GL.GenTextures = [](GLsizei n, GLuint* out) { Names(GL_ENTRY_GenTextures, n, out); };
        g_GL.GenBuffers = [](GLsizei n, GLuint* out) { Names(GL_ENTRY_GenBuffers, n, out); };
        g_GL.GenFramebuffers = [](GLsizei n, GLuint* out) { Names(GL_ENTRY_GenFramebuffers, n, out); };
        g_GL.GenRenderbuffers = [](GLsizei n, GLuint* out) { Names(GL_ENTRY_GenRenderbuffers, n, out); };
        g_GL.CreateShader = [](GLenum type) -> GLuint
        {
            Rec(GL_ENTRY_CreateShader, type);
            const GLuint name = R().m_nextName++;
            // Indexing creates an empty source, so the shader is known before any text arrives.
            R().m_shaderSources[name];
            return name;
        };
        g_GL.CreateProgram = []() -> GLuint
        {
            Rec(GL_ENTRY_CreateProgram);
            const GLuint name = R().m_nextName++;
            // Creates the program's entry; the location queries answer -1 for a program that has
            // none.
            R().m_programs[name];
            return name;
        };
        g_GL.ShaderSource =
            [](GLuint shader, GLsizei count, const GLchar* const* strings, const GLint* lengths)
        {
            Rec(GL_ENTRY_ShaderSource, shader, count, strings, lengths);
            std::string& source = R().m_shaderSources[shader];
            // A second call replaces the earlier text, as in OpenGL, and the strings of one call
            // are joined in order.
            source.clear();
            for (GLsizei i = 0; strings != nullptr && i < count; ++i)
            {
                // A missing length list or a negative length means the string ends at its zero;
                // otherwise exactly that many characters are taken, and the string need not be
                // terminated.
                if (lengths != nullptr && lengths[i] >= 0)
                    source.append(strings[i], size_t(lengths[i]));
                else
                    source.append(strings[i]);
            }
        };
        g_GL.AttachShader = [](GLuint program, GLuint shader)
        {
            Rec(GL_ENTRY_AttachShader, program, shader);
            // Keeps the shader's name, not its text. The location queries look the source up when
            // they run, so they see the text set last.
            R().m_programs[program].shaders.push_back(shader);
        };
        g_GL.GetShaderiv = [](GLuint shader, GLenum pname, GLint* out)
        {
            Rec(GL_ENTRY_GetShaderiv, shader, pname, out);
            // The log is rewritten by each status query and is shared by shaders and programs. The
            // log functions return what the latest query left, so query the status of an object
            // just before reading its log.
            R().m_infoLog = R().compileFails ? "recorded compile failure" : "";
            if (pname == GL_COMPILE_STATUS)
                *out = R().compileFails ? GL_FALSE : GL_TRUE;
            else if (pname == GL_INFO_LOG_LENGTH)
                *out = GLint(R().m_infoLog.size() + 1);
            else
                *out = 0;
        };
        g_GL.GetProgramiv = [](GLuint program, GLenum pname, GLint* out)
        {
            Rec(GL_ENTRY_GetProgramiv, program, pname, out);
            R().m_infoLog = R().linkFails ? "recorded link failure" : "";
            if (pname == GL_LINK_STATUS)
                *out = R().linkFails ? GL_FALSE : GL_TRUE;
            else if (pname == GL_INFO_LOG_LENGTH)
                *out = GLint(R().m_infoLog.size() + 1);
            else
                *out = 0;
        };
        g_GL.GetShaderInfoLog = [](GLuint shader, GLsizei size, GLsizei* length, GLchar* out)
        {
            Rec(GL_ENTRY_GetShaderInfoLog, shader, size, length, out);
            CopyInfoLog(size, length, out);
        };
        g_GL.GetProgramInfoLog = [](GLuint program, GLsizei size, GLsizei* length, GLchar* out)
        {
            Rec(GL_ENTRY_GetProgramInfoLog, program, size, length, out);
            CopyInfoLog(size, length, out);
        };
        // Answers from the text of the attached shaders, without needing a link. The four fixed
        // names get 0 to 3 in the order of the list; another name gets the next number from 4 up
        // at its first query and keeps it within that program.
        g_GL.GetAttribLocation = [](GLuint program, const GLchar* name) -> GLint
        {
            Rec(GL_ENTRY_GetAttribLocation, program, name);
            auto found = R().m_programs.find(program);
            if (found == R().m_programs.end() || name == nullptr)
                return -1;
            GLRecorder::ProgramState& state = found->second;
            bool declared = false;
            for (GLuint shader : state.shaders)
                declared = declared || ContainsWord(R().m_shaderSources[shader], name);
            // Tested before the fixed names, so even in_Normal yields -1 when no attached shader
            // mentions it.
            if (!declared)
                return -1;
            static const char* const kFixed[] = {"in_Position", "in_Colour", "in_TextureCoord", "in_Normal"};
            for (GLint i = 0; i < 4; ++i)
            {
                if (strcmp(name, kFixed[i]) == 0)
                    return i;
            }
            // The number is worked out before the insertion: the first extra name gets 4, the
            // second 5. For a name already present emplace changes nothing and returns the stored
            // entry.
            auto [it, added] = state.attributes.emplace(name, GLint(4 + state.attributes.size()));
            return it->second;
        };
        // Locations start at 100 and come from one list for the whole recorder, so a uniform name
        // has the same location in each program that mentions it.
        g_GL.GetUniformLocation = [](GLuint program, const GLchar* name) -> GLint
        {
            Rec(GL_ENTRY_GetUniformLocation, program, name);
            auto found = R().m_programs.find(program);
            if (found == R().m_programs.end() || name == nullptr)
                return -1;
            std::string bare = name;
            // An array and its first element are the same location in OpenGL, so "name[0]" is
            // looked up as "name". Other indices are left in the name.
            if (bare.size() > 3 && bare.compare(bare.size() - 3, 3, "[0]") == 0)
                bare.resize(bare.size() - 3);
            bool declared = false;
            for (GLuint shader : found->second.shaders)
                declared = declared || ContainsWord(R().m_shaderSources[shader], bare.c_str());
            if (!declared)
                return -1;
            auto [it, added] =
                R().m_uniformLocations.emplace(bare, GLint(100 + R().m_uniformLocations.size()));
            return it->second;
        };
        g_GL.UseProgram = [](GLuint program)
        {
            Rec(GL_ENTRY_UseProgram, program);
            R().m_program = program;
        };
        g_GL.ActiveTexture = [](GLenum unit)
        {
            Rec(GL_ENTRY_ActiveTexture, unit);
            R().m_activeUnit = unit;
        };
        g_GL.BindTexture = [](GLenum target, GLuint texture)
        {
            Rec(GL_ENTRY_BindTexture, target, texture);
            // ActiveTexture stores the enum, so the unit is the distance from GL_TEXTURE0. The
            // subtraction is unsigned: an enum below GL_TEXTURE0 wraps to a huge number and fails
            // the range test.
            const GLenum unit = R().m_activeUnit - GL_TEXTURE0;
            if (target == GL_TEXTURE_2D && unit < 8)
                R().m_textures[unit] = texture;
        };
        g_GL.BindBuffer = [](GLenum target, GLuint buffer)
        {
            Rec(GL_ENTRY_BindBuffer, target, buffer);
            // Only the vertex buffer binding is tracked, since BufferData and VertexAttribPointer
            // read it; other targets are just recorded.
            if (target == GL_ARRAY_BUFFER)
                R().m_arrayBuffer = buffer;
        };
        g_GL.BufferData = [](GLenum target, GLsizeiptr size, const void* data, GLenum usage)
        {
            Rec(GL_ENTRY_BufferData, target, size, data, usage);
            if (target != GL_ARRAY_BUFFER || R().m_arrayBuffer == 0 || size < 0)
                return;
            // The bytes are copied because the caller may reuse its memory at once, while draws
            // read the store later. Null data leaves a store of that size filled with zeros.
            std::vector<uint8_t>& store = R().m_bufferData[R().m_arrayBuffer];
            store.assign(size_t(size), 0);
            if (data != nullptr)
                memcpy(store.data(), data, size_t(size));
        };
        g_GL.DeleteBuffers = [](GLsizei n, const GLuint* buffers)
        {
            Rec(GL_ENTRY_DeleteBuffers, n, buffers);
            for (GLsizei i = 0; buffers != nullptr && i < n; ++i)
                R().m_bufferData.erase(buffers[i]);
        };
        // The attribute takes the buffer bound at this moment, as in OpenGL; binding another one
        // later does not move it. The limit of 16 must match the loop in RecordDraw and the enable
        // functions.
        g_GL.VertexAttribPointer = [](GLuint index, GLint size, GLenum type, GLboolean normalized,
                                      GLsizei stride, const void* pointer)
        {
            Rec(GL_ENTRY_VertexAttribPointer, index, size, type, normalized, stride, pointer);
            if (index >= 16)
                return;
            GLRecorder::AttributeState& a = R().m_attributes[index];
            a.size = size;
            a.type = type;
            a.normalized = normalized != GL_FALSE;
            a.stride = stride;
            a.pointer = pointer;
            a.buffer = R().m_arrayBuffer;
        };
        g_GL.EnableVertexAttribArray = [](GLuint index)
        {
            Rec(GL_ENTRY_EnableVertexAttribArray, index);
            if (index < 16)
                R().m_attributes[index].enabled = true;
        };
        g_GL.DisableVertexAttribArray = [](GLuint index)
        {
            Rec(GL_ENTRY_DisableVertexAttribArray, index);
            if (index < 16)
                R().m_attributes[index].enabled = false;
        };
        g_GL.DrawArrays = [](GLenum mode, GLint first, GLsizei count)
        { R().RecordDraw(Rec(GL_ENTRY_DrawArrays, mode, first, count), mode, first, count); };
        // Hands out one error per call, oldest first, then GL_NO_ERROR, so a caller that loops
        // until there is no error comes to an end.
        g_GL.GetError = []() -> GLenum
        {
            Rec(GL_ENTRY_GetError);
            std::vector<GLenum>& errors = R().pendingErrors;
            if (errors.empty())
                return GL_NO_ERROR;
            const GLenum error = errors.front();
            errors.erase(errors.begin());
            return error;
        };
        g_GL.TexParameterf = [](GLenum target, GLenum pname, GLfloat value)
        {
            Rec(GL_ENTRY_TexParameterf, target, pname, value);
            // Zero in rejectedTexParameter means nothing is rejected. Otherwise the error waits in
            // the queue until the caller asks with GetError.
            if (R().rejectedTexParameter != 0 && pname == R().rejectedTexParameter)
                R().pendingErrors.push_back(GL_INVALID_ENUM);
        };
        g_GL.GetString = [](GLenum name) -> const GLubyte*
        {
            Rec(GL_ENTRY_GetString, name);
            const std::string* text = nullptr;
            switch (name)
            {
            case GL_VERSION:
                text = &R().version;
                break;
            case GL_VENDOR:
                text = &R().vendor;
                break;
            case GL_RENDERER:
                text = &R().renderer;
                break;
            case GL_EXTENSIONS:
                text = &R().extensions;
                break;
            case GL_SHADING_LANGUAGE_VERSION:
                text = R().hasShadingLanguageVersion ? &R().shadingLanguageVersion : nullptr;
                break;
            default:
                break;
            }
            // The pointer leads into the recorder's own string, so changing that string or
            // destroying the recorder ends its validity. Unknown names give null.
            return text != nullptr ? reinterpret_cast<const GLubyte*>(text->c_str()) : nullptr;
        };
        g_GL.GetIntegerv = [](GLenum pname, GLint* out)
        {
            Rec(GL_ENTRY_GetIntegerv, pname, out);
            switch (pname)
            {
            case GL_MAX_TEXTURE_SIZE:
                *out = R().maxTextureSize;
                break;
            case GL_MAX_COLOR_ATTACHMENTS:
                *out = 4;
                break;
            case GL_DRAW_BUFFER:
                *out = GL_BACK;
                break;
            case GL_VIEWPORT:
                // The one query here that writes four integers; the others write one.
                memcpy(out, R().m_viewport, sizeof R().m_viewport);
                break;
            default:
                *out = 0;
                break;
            }
        };
        g_GL.GetFloatv = [](GLenum pname, GLfloat* out)
        {
            Rec(GL_ENTRY_GetFloatv, pname, out);
            *out = pname == GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT ? R().maxAnisotropy : 0.0f;
        };
        g_GL.CheckFramebufferStatus = [](GLenum target) -> GLenum
        {
            Rec(GL_ENTRY_CheckFramebufferStatus, target);
            return R().framebufferStatus;
        };
        g_GL.Viewport = [](GLint x, GLint y, GLsizei width, GLsizei height)
        {
            Rec(GL_ENTRY_Viewport, x, y, width, height);
            const GLint v[4] = {x, y, width, height};
            memcpy(R().m_viewport, v, sizeof v);
        };
        // Gives back a black, fully transparent picture. The target must have room for four bytes
        // per pixel, whatever format and type are passed.
        g_GL.ReadPixels =
            [](GLint x, GLint y, GLsizei width, GLsizei height, GLenum format, GLenum type, void* pixels)
        {
            Rec(GL_ENTRY_ReadPixels, x, y, width, height, format, type, pixels);
            if (pixels != nullptr && width > 0 && height > 0)
                memset(pixels, 0, size_t(width) * size_t(height) * 4);
        };

        // Uniform uploads keep their values.
#define TALVEXION_GL_UNIFORM_V(name, n)                                                                      \
    g_GL.name = [](GLint location, GLsizei count, const auto* v)                                             \
    { CopyValues(Rec(GL_ENTRY_##name, location, count, v), v, size_t(count > 0 ? count : 0) * (n)); };
        // The number is the values per element: Uniform2fv with count 3 keeps 6, and a negative
        // count keeps none. The auto parameter lets one macro serve float and int, each choosing
        // its CopyValues overload. The matrix uploads below work alike and keep the values in the
        // order given, whatever the transpose flag says.
        TALVEXION_GL_UNIFORM_V(Uniform1fv, 1)
        TALVEXION_GL_UNIFORM_V(Uniform2fv, 2)
        TALVEXION_GL_UNIFORM_V(Uniform3fv, 3)
        TALVEXION_GL_UNIFORM_V(Uniform4fv, 4)
        TALVEXION_GL_UNIFORM_V(Uniform1iv, 1)
        TALVEXION_GL_UNIFORM_V(Uniform2iv, 2)
        TALVEXION_GL_UNIFORM_V(Uniform3iv, 3)
        TALVEXION_GL_UNIFORM_V(Uniform4iv, 4)
#undef TALVEXION_GL_UNIFORM_V
#define TALVEXION_GL_UNIFORM_M(name, n)                                                                      \
    g_GL.name = [](GLint location, GLsizei count, GLboolean transpose, const GLfloat* v)                     \
    {                                                                                                        \
        CopyValues(Rec(GL_ENTRY_##name, location, count, transpose, v), v,                                   \
                   size_t(count > 0 ? count : 0) * (n));                                                     \
    };
        TALVEXION_GL_UNIFORM_M(UniformMatrix2fv, 4)
        TALVEXION_GL_UNIFORM_M(UniformMatrix3fv, 9)
        TALVEXION_GL_UNIFORM_M(UniformMatrix4fv, 16)
#undef TALVEXION_GL_UNIFORM_M
        g_GL.Uniform1i = [](GLint location, GLint v0)
        {
            GLRecordedCall& call = Rec(GL_ENTRY_Uniform1i, location, v0);
            call.values.assign(1, float(v0));
        };
        // An image of 8-bit RGBA pixels keeps its bytes (one value each).
        g_GL.TexImage2D = [](GLenum target, GLint level, GLint internalFormat, GLsizei width, GLsizei height,
                             GLint border, GLenum format, GLenum type, const void* pixels)
        {
            GLRecordedCall& call = Rec(GL_ENTRY_TexImage2D, target, level, internalFormat, width, height, border,
                                       format, type, pixels);
            // Multiplied in 64 bits, since 32768 x 32768 x 4 is already 2^32. It stands before the
            // early return so that an image without pixels is counted too.
            R().RaiseWhenOverStorage(int64_t(width) * height * 4);
            if (pixels == nullptr || format != GL_RGBA || type != GL_UNSIGNED_BYTE || width <= 0 || height <= 0)
                return;
            const uint8_t* bytes = static_cast<const uint8_t*>(pixels);
            call.values.assign(bytes, bytes + size_t(width) * size_t(height) * 4);
        };
    }
};

// Pointers appear only as "ptr" or "null", because addresses change from run to run and would
// spoil comparisons. Enums appear as decimal numbers, so GL_TEXTURE_2D reads 3553, and reals have
// six significant digits.
std::string GLRecordedCall::Text() const
{
    std::string text = Name();
    text += '(';
    for (int n = 0; n < argCount; ++n)
    {
        if (n > 0)
            text += ", ";
        char buffer[64];
        switch (args[n].kind)
        {
        case GLRecordedArg::Kind::Int:
            snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(args[n].i));
            break;
        case GLRecordedArg::Kind::Real:
            snprintf(buffer, sizeof buffer, "%g", args[n].d);
            break;
        case GLRecordedArg::Kind::Pointer:
            snprintf(buffer, sizeof buffer, "%s", args[n].i != 0 ? "ptr" : "null");
            break;
        }
        text += buffer;
    }
    text += ')';
    return text;
}

// Null when the attribute was not enabled at the draw. The result points into this draw's list and
// lives no longer than it.
const GLRecordedAttribute* GLRecordedDraw::Attribute(GLuint index) const
{
    for (const GLRecordedAttribute& a : attributes)
    {
        if (a.index == index)
            return &a;
    }
    return nullptr;
}

// Vertex 0 is the draw's first vertex, not the buffer's, because the kept bytes begin there. With
// offset 12 and stride 24, vertex 2 starts at byte 60. Components past the kept bytes are left
// out, so the result may be shorter than the attribute's size or empty.
std::vector<float> GLRecordedDraw::Floats(GLuint index, int vertex) const
{
    std::vector<float> values;
    const GLRecordedAttribute* a = Attribute(index);
    if (a == nullptr || a->type != GL_FLOAT || vertex < 0)
        return values;
    const size_t at = a->offset + size_t(vertex) * size_t(stride);
    for (GLint c = 0; c < a->size && at + size_t(c + 1) * 4 <= bytes.size(); ++c)
    {
        float f;
        memcpy(&f, bytes.data() + at + size_t(c) * 4, 4);
        values.push_back(f);
    }
    return values;
}

// Reads four bytes in the machine's byte order whatever the attribute's type, which suits colours
// packed as four bytes. A missing attribute or too few bytes gives 0, the same as a stored zero.
uint32_t GLRecordedDraw::Word(GLuint index, int vertex) const
{
    const GLRecordedAttribute* a = Attribute(index);
    if (a == nullptr || vertex < 0)
        return 0;
    const size_t at = a->offset + size_t(vertex) * size_t(stride);
    uint32_t word = 0;
    if (at + 4 <= bytes.size())
        memcpy(&word, bytes.data() + at, 4);
    return word;
}

GLRecorder::GLRecorder()
{
    // Set before the table is filled, since the device functions dereference it. A later recorder
    // takes over from an earlier one.
    g_Recorder = this;
    GLRecorderDevice::Install();
    GL_SetInstalledBackend(GLBackend::Recording);
}

GLRecorder::~GLRecorder()
{
    // A recorder that has been replaced must leave the table alone, as it now serves the newer
    // one. Destroying the newer one does not bring the older back.
    if (g_Recorder == this)
    {
        g_Recorder = nullptr;
        GL_Uninstall();
    }
}

GLRecorder* GLRecorder::Current()
{
    return g_Recorder;
}

// Adds up the counters rather than the kept calls, so it also holds when keepCalls is off.
size_t GLRecorder::TotalCount() const
{
    size_t total = 0;
    for (size_t n : m_counts)
        total += n;
    return total;
}

std::vector<std::string> GLRecorder::Texts() const
{
    std::vector<std::string> texts;
    texts.reserve(m_calls.size());
    for (const GLRecordedCall& call : m_calls)
        texts.push_back(call.Text());
    return texts;
}

// The result follows the order of the calls; the order of the filter list has no effect.
std::vector<std::string> GLRecorder::Texts(std::initializer_list<GLEntryPoint> only) const
{
    std::vector<std::string> texts;
    for (const GLRecordedCall& call : m_calls)
    {
        if (std::find(only.begin(), only.end(), call.entry) != only.end())
            texts.push_back(call.Text());
    }
    return texts;
}

// Calls and draws go together because a call refers to its draw by index. Device state such as
// names, sources, buffers and bindings stays, so recording can restart in the middle of a run.
void GLRecorder::Clear()
{
    m_calls.clear();
    m_draws.clear();
    std::fill(std::begin(m_counts), std::end(m_counts), size_t(0));
}

// Asking for an unknown shader adds an empty entry for it, which is why the method cannot be
// const.
const std::string& GLRecorder::ShaderSource(GLuint shader)
{
    return m_shaderSources[shader];
}

GLRecordedCall& GLRecorder::Record(GLEntryPoint entry, std::initializer_list<GLRecordedArg> args)
{
    ++m_counts[entry];
    // Calls not kept still need a record to hand back; the scratch one is
    // reused.
    static GLRecordedCall scratch;
    GLRecordedCall* call = &scratch;
    // A kept call gets a new record. Otherwise the scratch one is reset first, or arguments and
    // values of the previous call would show through.
    if (keepCalls)
        call = &m_calls.emplace_back();
    else
        *call = GLRecordedCall{};
    call->entry = entry;
    for (const GLRecordedArg& arg : args)
    {
        // Arguments beyond kMaxArgs are dropped without notice; a longer entry point needs a
        // larger limit.
        if (call->argCount < GLRecordedCall::kMaxArgs)
            call->args[call->argCount++] = arg;
    }
    return *call;
}

// Copies what the draw depends on, since bindings, buffers and client memory may change right
// afterwards. It finds where each enabled attribute starts, takes the span they cover within one
// vertex, and copies that span over the drawn vertices. One stride serves the whole draw, so the
// enabled attributes should be interleaved in one block.
void GLRecorder::RecordDraw(GLRecordedCall& call, GLenum mode, GLint first, GLsizei count)
{
    GLRecordedDraw draw;
    draw.mode = mode;
    draw.first = first;
    draw.count = count;
    draw.program = m_program;
    memcpy(draw.textures, m_textures, sizeof draw.textures);

    // Each enabled attribute's first byte, then the span they cover.
    struct Source
    {
        GLuint index;
        const uint8_t* base;
        size_t available; // bytes from base on (SIZE_MAX for client memory)
        size_t element;
    };
    std::vector<Source> sources;
    size_t stride = 0;
    for (GLuint i = 0; i < 16; ++i)
    {
        const AttributeState& a = m_attributes[i];
        if (!a.enabled)
            continue;
        const size_t element = size_t(a.size) * ComponentBytes(a.type);
        // A stride of 0 means tightly packed in OpenGL, so the element's own size is the step.
        const size_t s = a.stride != 0 ? size_t(a.stride) : element;
        stride = std::max(stride, s);
        Source source{i, static_cast<const uint8_t*>(a.pointer), SIZE_MAX, element};
        if (a.buffer != 0)
        {
            const std::vector<uint8_t>& data = m_bufferData[a.buffer];
            // With a buffer bound, the pointer argument is a byte offset into it and not an
            // address. The clamp below keeps the base within the store, and an offset at or past
            // its end leaves nothing available.
            const size_t offset = reinterpret_cast<uintptr_t>(a.pointer);
            source.base = data.data() + std::min(offset, data.size());
            source.available = offset < data.size() ? data.size() - offset : 0;
        }
        sources.push_back(source);
        // The offset is a placeholder until the lowest base is known. Both lists are filled in
        // step, so index n means the same attribute in each.
        draw.attributes.push_back({i, a.size, a.type, a.normalized, a.stride, 0});
    }
    draw.stride = int32_t(stride);
    if (!sources.empty() && count > 0)
    {
        // For a position of 3 floats at 0, a colour of 4 bytes at 12 and a texture coordinate of 2
        // floats at 16, low is at 0 and high at 24, giving the offsets 0, 12 and 16.
        const uint8_t* low = sources[0].base;
        const uint8_t* high = sources[0].base + sources[0].element;
        size_t available = SIZE_MAX;
        for (const Source& s : sources)
        {
            low = std::min(low, s.base);
            high = std::max(high, s.base + s.element);
        }
        for (size_t n = 0; n < sources.size(); ++n)
        {
            draw.attributes[n].offset = size_t(sources[n].base - low);
            // The copy starts at low, so only a source that begins there tells how many bytes
            // follow.
            if (sources[n].base == low)
                available = std::min(available, sources[n].available);
        }
        if (keepVertexBytes)
        {
            const size_t skip = size_t(first) * stride;
            // The last vertex adds only its span and not a full stride, so client memory is not
            // read past its last element. Three vertices with stride 24 and span 24 give 2 x 24 +
            // 24 = 72 bytes.
            size_t length = size_t(count - 1) * stride + size_t(high - low);
            // Cuts the copy at the buffer's end: with 60 bytes available and first 1, skip is 24
            // and the 72 bytes shrink to 36. Client memory has no known size and is read in full.
            if (available != SIZE_MAX)
                length = skip < available ? std::min(length, available - skip) : 0;
            draw.bytes.assign(low + skip, low + skip + length);
        }
    }
    // Taken before the push, so the size is the index the new draw will have.
    call.draw = int32_t(m_draws.size());
    m_draws.push_back(std::move(draw));
}
