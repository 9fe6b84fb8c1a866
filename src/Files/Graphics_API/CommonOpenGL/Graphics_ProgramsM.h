// The draw programs: the 28 built-in GLSL 1.20 programs that draw when no
// game shader is set (their source text, assembled per variant, and how they
// are built into the shader table), the choice of the program for each draw
// by vertex layout and the fog, alpha-test and lighting states, the upload
// of what the chosen program needs from the render state, and the eight
// lights of draw_light_*. Main thread only.
#pragma once

#include <cstdint>

struct GLShader;

// Source pieces of the built-in programs; ShaderManager_CreateFromFiles puts
// the headers and preludes before the text of shader files too.
extern const char kShaderVertexHeader[];
extern const char kShaderFragmentHeader[];
extern const char kShaderVertexPrelude[];
extern const char kShaderFragmentPrelude[];

// The built-in program table: program indices by attribute set, each group
// indexed by a variant (bit 0 fog, bit 1 alpha test; in the lit group bits
// 2-3 hold the light class); -1 until built.
struct BuiltinProgramTable
{
    int32_t textured[4];
    int32_t texturedNoLighting[4];
    int32_t lit[16];
    int32_t untextured[4];
};
const BuiltinProgramTable& Graphics_BuiltinPrograms();

// header, "#define USE_FOG\n" (variant bit 0), "#define USE_ALPHATEST\n"
// (bit 1), with lights "#define MAX_VS_LIGHTS n\n" (n = 1 << bits 2-3),
// prelude and body: a new MemAlloc text the caller frees.
char* Graphics_BuildShaderSource(int32_t variant, const char* header, const char* prelude, const char* body,
                                 bool withLights);
// Builds each group whose first entry is -1 (start-up and after a context
// restore). Compile and link errors are only logged; a variant that fails
// keeps -1 and its draws find no program.
void Graphics_CreateBuiltinShaders();
// Every built-in entry back to -1 (shutdown, after the table is freed).
void Graphics_ForgetBuiltinShaders();

// The attribute set of a layout: bits 1 position, 2 colour, 4 texture
// coordinate, 8 normal. Layout 16 is 3, 24 is 7, other built-in ids 15; a
// user format sets the bit of each element of usage 1-4.
int32_t Graphics_LayoutAttributeSet(int32_t layout);
// The number of light slots of a lit program for n lights needed (the
// larger of the enabled directional and point counts): 1, 1, 2, 4, 4, 8,
// 8, 8, 8 for n = 0-8; and its class (0-3).
int32_t Graphics_LightSlots(int32_t need);
int32_t Graphics_LightClass(int32_t need);

// The program that draws a layout, made current and fed (matrices of a
// built-in program when they changed since it last saw them; fog, alpha-test
// and light uniforms), with the layout's attributes enabled and recorded;
// null when no program fits (the draw is skipped).
const GLShader* Graphics_GetShaderForFormat(int32_t layout);

// The lights of draw_light_*: eight slots (an index is taken modulo 8).
// Colours are 0xAABBGGRR words whose red, green and blue become the
// light's colour (alpha 1.0).
void Graphics_SetAmbientLight(uint32_t colour);
void Graphics_SetLightDirection(int32_t index, uint32_t colour, float x, float y, float z);
// range <= 0 is stored as 0.001.
void Graphics_SetLightPoint(int32_t index, uint32_t colour, float x, float y, float z, float range);
// Sets or clears the light's enabled bit and recounts the enabled lights of
// each kind (a redefinition alone does not recount).
void Graphics_EnableLight(int32_t index, bool enable);

struct GraphicsLight
{
    float colour[4];
    float vector[3]; // direction (kind 0) or position (kind 1)
    float range;
    int32_t kind; // 0 directional, 1 point
};
struct GraphicsLights
{
    GraphicsLight lights[8];
    uint8_t enabledMask;
    float ambient[4];
    int32_t directionalCount;
    int32_t pointCount;
    int32_t need; // the larger of the two counts
};
const GraphicsLights& Graphics_GetLights();

// Lights, ambient colour and the program table back to their start state
// (no GL calls).
void Graphics_ResetPrograms();
