// The GL device edge: one table of every OpenGL entry point the renderer
// calls. The renderer calls GL only through g_GL, so the same code runs on
// the driver (the Linux backend fills the table through GLX's proc-address
// lookup) and on the recording device of GL_Recorder.h (unit tests and
// benchmarks). Only the renderer's own sources include this header: it
// pulls in the GL types and constants.
#pragma once

#include <GL/gl.h>

// X(return type, name without the "gl" prefix, parameter list). Adding an
// entry point is one line here; both backends pick it up.
#define TALVEXION_GL_ENTRY_POINTS(X)                                                                         \
    X(void, ActiveTexture, (GLenum texture))                                                                 \
    X(void, AttachShader, (GLuint program, GLuint shader))                                                   \
    X(void, BindBuffer, (GLenum target, GLuint buffer))                                                      \
    X(void, BindFramebuffer, (GLenum target, GLuint framebuffer))                                            \
    X(void, BindRenderbuffer, (GLenum target, GLuint renderbuffer))                                          \
    X(void, BindTexture, (GLenum target, GLuint texture))                                                    \
    X(void, BlendFuncSeparate, (GLenum srcRGB, GLenum dstRGB, GLenum srcAlpha, GLenum dstAlpha))             \
    X(void, BufferData, (GLenum target, GLsizeiptr size, const void* data, GLenum usage))                    \
    X(GLenum, CheckFramebufferStatus, (GLenum target))                                                       \
    X(void, Clear, (GLbitfield mask))                                                                        \
    X(void, ClearColor, (GLfloat red, GLfloat green, GLfloat blue, GLfloat alpha))                           \
    X(void, ClearDepth, (GLdouble depth))                                                                    \
    X(void, ClearStencil, (GLint s))                                                                         \
    X(void, ColorMask, (GLboolean red, GLboolean green, GLboolean blue, GLboolean alpha))                    \
    X(void, CompileShader, (GLuint shader))                                                                  \
    X(GLuint, CreateProgram, ())                                                                             \
    X(GLuint, CreateShader, (GLenum type))                                                                   \
    X(void, DeleteBuffers, (GLsizei n, const GLuint* buffers))                                               \
    X(void, DeleteFramebuffers, (GLsizei n, const GLuint* framebuffers))                                     \
    X(void, DeleteProgram, (GLuint program))                                                                 \
    X(void, DeleteRenderbuffers, (GLsizei n, const GLuint* renderbuffers))                                   \
    X(void, DeleteShader, (GLuint shader))                                                                   \
    X(void, DeleteTextures, (GLsizei n, const GLuint* textures))                                             \
    X(void, DepthFunc, (GLenum func))                                                                        \
    X(void, DepthMask, (GLboolean flag))                                                                     \
    X(void, DepthRange, (GLdouble nearValue, GLdouble farValue))                                             \
    X(void, Disable, (GLenum cap))                                                                           \
    X(void, DisableVertexAttribArray, (GLuint index))                                                        \
    X(void, DrawArrays, (GLenum mode, GLint first, GLsizei count))                                           \
    X(void, DrawBuffer, (GLenum buf))                                                                        \
    X(void, DrawBuffers, (GLsizei n, const GLenum* bufs))                                                    \
    X(void, Enable, (GLenum cap))                                                                            \
    X(void, EnableVertexAttribArray, (GLuint index))                                                         \
    X(void, Finish, ())                                                                                      \
    X(void, Flush, ())                                                                                       \
    X(void, FramebufferRenderbuffer,                                                                         \
      (GLenum target, GLenum attachment, GLenum renderbufferTarget, GLuint renderbuffer))                    \
    X(void, FramebufferTexture2D,                                                                            \
      (GLenum target, GLenum attachment, GLenum textureTarget, GLuint texture, GLint level))                 \
    X(void, FrontFace, (GLenum mode))                                                                        \
    X(void, GenBuffers, (GLsizei n, GLuint * buffers))                                                       \
    X(void, GenFramebuffers, (GLsizei n, GLuint * framebuffers))                                             \
    X(void, GenRenderbuffers, (GLsizei n, GLuint * renderbuffers))                                           \
    X(void, GenTextures, (GLsizei n, GLuint * textures))                                                     \
    X(void, GetActiveUniform,                                                                                \
      (GLuint program, GLuint index, GLsizei bufSize, GLsizei * length, GLint * size, GLenum * type,         \
       GLchar * name))                                                                                       \
    X(GLint, GetAttribLocation, (GLuint program, const GLchar* name))                                        \
    X(GLenum, GetError, ())                                                                                  \
    X(void, GetFloatv, (GLenum pname, GLfloat * data))                                                       \
    X(void, GetIntegerv, (GLenum pname, GLint * data))                                                       \
    X(void, GetProgramInfoLog, (GLuint program, GLsizei bufSize, GLsizei * length, GLchar * infoLog))        \
    X(void, GetProgramiv, (GLuint program, GLenum pname, GLint * params))                                    \
    X(void, GetShaderInfoLog, (GLuint shader, GLsizei bufSize, GLsizei * length, GLchar * infoLog))          \
    X(void, GetShaderiv, (GLuint shader, GLenum pname, GLint * params))                                      \
    X(const GLubyte*, GetString, (GLenum name))                                                              \
    X(GLint, GetUniformLocation, (GLuint program, const GLchar* name))                                       \
    X(void, GetUniformfv, (GLuint program, GLint location, GLfloat * params))                                \
    X(void, GetUniformiv, (GLuint program, GLint location, GLint * params))                                  \
    X(void, LinkProgram, (GLuint program))                                                                   \
    X(void, PixelStorei, (GLenum pname, GLint param))                                                        \
    X(void, ReadPixels,                                                                                      \
      (GLint x, GLint y, GLsizei width, GLsizei height, GLenum format, GLenum type, void* pixels))           \
    X(void, RenderbufferStorage, (GLenum target, GLenum internalFormat, GLsizei width, GLsizei height))      \
    X(void, Scissor, (GLint x, GLint y, GLsizei width, GLsizei height))                                      \
    X(void, ShaderSource, (GLuint shader, GLsizei count, const GLchar* const* string, const GLint* length))  \
    X(void, StencilFunc, (GLenum func, GLint ref, GLuint mask))                                              \
    X(void, StencilMask, (GLuint mask))                                                                      \
    X(void, StencilOp, (GLenum fail, GLenum depthFail, GLenum pass))                                         \
    X(void, TexImage2D,                                                                                      \
      (GLenum target, GLint level, GLint internalFormat, GLsizei width, GLsizei height, GLint border,        \
       GLenum format, GLenum type, const void* pixels))                                                      \
    X(void, TexParameterf, (GLenum target, GLenum pname, GLfloat param))                                     \
    X(void, TexParameteri, (GLenum target, GLenum pname, GLint param))                                       \
    X(void, TexSubImage2D,                                                                                   \
      (GLenum target, GLint level, GLint xoffset, GLint yoffset, GLsizei width, GLsizei height,              \
       GLenum format, GLenum type, const void* pixels))                                                      \
    X(void, Uniform1fv, (GLint location, GLsizei count, const GLfloat* value))                               \
    X(void, Uniform1i, (GLint location, GLint v0))                                                           \
    X(void, Uniform1iv, (GLint location, GLsizei count, const GLint* value))                                 \
    X(void, Uniform2fv, (GLint location, GLsizei count, const GLfloat* value))                               \
    X(void, Uniform2iv, (GLint location, GLsizei count, const GLint* value))                                 \
    X(void, Uniform3fv, (GLint location, GLsizei count, const GLfloat* value))                               \
    X(void, Uniform3iv, (GLint location, GLsizei count, const GLint* value))                                 \
    X(void, Uniform4fv, (GLint location, GLsizei count, const GLfloat* value))                               \
    X(void, Uniform4iv, (GLint location, GLsizei count, const GLint* value))                                 \
    X(void, UniformMatrix2fv, (GLint location, GLsizei count, GLboolean transpose, const GLfloat* value))    \
    X(void, UniformMatrix3fv, (GLint location, GLsizei count, GLboolean transpose, const GLfloat* value))    \
    X(void, UniformMatrix4fv, (GLint location, GLsizei count, GLboolean transpose, const GLfloat* value))    \
    X(void, UseProgram, (GLuint program))                                                                    \
    X(void, VertexAttribPointer,                                                                             \
      (GLuint index, GLint size, GLenum type, GLboolean normalized, GLsizei stride, const void* pointer))    \
    X(void, Viewport, (GLint x, GLint y, GLsizei width, GLsizei height))

// One function pointer for each line of the list above, named without the "gl" prefix, so a call
// reads g_GL.DrawArrays(...). The members are plain pointers, so a whole table is copied by
// assignment. GL_InstallLinux relies on that: it fills a local table, and only when every address
// was found does it copy that table to g_driver and, after putting the wrappers in, to g_GL. A
// failed load therefore never leaves a half-filled g_GL behind.
struct GLFunctionTable
{
// The DepthMask line, for example, becomes: void(APIENTRY* DepthMask)(GLboolean flag) = nullptr.
// The parameter list keeps its own parentheses in the list above, so its commas stay inside one
// macro argument. APIENTRY is the calling convention of the GL headers and has to be part of the
// pointer type, since the addresses stored here are the driver's or are functions declared the
// same way. The null initialiser is what makes GLFunctionTable{} an empty table, which
// GL_Uninstall assigns.
#define TALVEXION_GL_MEMBER(ret, name, params) ret(APIENTRY* name) params = nullptr;
    // The members, the indices below, the names in GL_Table.cpp and the load and wrap steps of
    // GL_InstallLinux are all expanded from this one list. That is why a member, its index and its
    // name cannot drift apart, and why a signature is corrected in the list and not here.
    TALVEXION_GL_ENTRY_POINTS(TALVEXION_GL_MEMBER)
#undef TALVEXION_GL_MEMBER
};

// The entry points in use. Empty (all null) until a backend is installed.
extern GLFunctionTable g_GL;

// The entry points' indices and GL names ("glDrawArrays"), in table order.
enum GLEntryPoint
{
// Numbers the entries from 0 in the order of the list: GL_ENTRY_ActiveTexture is 0,
// GL_ENTRY_AttachShader 1, GL_ENTRY_BindBuffer 2. A line inserted into the list moves every index
// after it, so the numbers hold for one build only and should not be written to files or compared
// between builds.
#define TALVEXION_GL_INDEX(ret, name, params) GL_ENTRY_##name,
    // Each expansion ends in a comma, so GL_ENTRY_COUNT can follow directly and takes the number
    // of entries as its value. It has to stay last: it sizes g_GLEntryNames and the recorder's
    // array of call counts. It also marks a GLRecordedCall whose entry is not set yet, and is
    // itself no valid index into either array.
    TALVEXION_GL_ENTRY_POINTS(TALVEXION_GL_INDEX)
#undef TALVEXION_GL_INDEX
        GL_ENTRY_COUNT
};
// Indexed by GLEntryPoint: g_GLEntryNames[GL_ENTRY_DrawArrays] is "glDrawArrays". GL_InstallLinux
// passes these texts to glXGetProcAddressARB, so they must be the exact GL names, and the recorder
// uses them to name its calls. The pointers themselves are const, which in C++ would give the
// array internal linkage; the extern seen here is what lets the definition in GL_Table.cpp be
// shared by the other sources.
extern const char* const g_GLEntryNames[GL_ENTRY_COUNT];

// Tells who filled g_GL, since the table's pointers alone do not show it. Graphics_Init reads it
// to decide whether the driver still has to be loaded: a backend that was installed earlier is
// kept, and only None leads to GL_InstallLinux.
enum class GLBackend
{
    // The value at program start and after GL_Uninstall, when every pointer in g_GL is null. A
    // call through the table in this state jumps to a null address, so GL functions may be called
    // only after an install has succeeded.
    None,
    // Set by GL_InstallLinux as its last step, after the wrappers are in g_GL. When an entry point
    // is missing the function uninstalls instead, and the value is None again.
    Linux,
    // Stands for the recording device. While it is set, Graphics_Init does not call
    // GL_InstallLinux, so the renderer starts up without asking the driver for a single address.
    Recording,
};
// Which backend filled g_GL.
GLBackend GL_InstalledBackend();
// Changes the tag only and leaves g_GL as it is. A backend therefore fills the table first and
// calls this afterwards, as GL_InstallLinux does; setting a tag over an empty table would make
// Graphics_Init skip the load and then call null pointers. To go back to None use GL_Uninstall,
// which clears the table as well.
void GL_SetInstalledBackend(GLBackend backend);

// Fills g_GL from the driver through glXGetProcAddressARB. False (and a log
// line naming each entry point that is missing) when the driver lacks any;
// the table is then left empty.
bool GL_InstallLinux();
// Empties the table.
void GL_Uninstall();
