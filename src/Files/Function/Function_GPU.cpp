// gpu_* builtins, the script lights, draw_flush and draw_texture_flush; the
// registrar of the "3D.." group. Every state goes to the render-state
// manager; the lights to the script light record.
#include "Files/Code/Code_Array.h"
#include "Files/Support/Support_DebugLink.h"
#include "Files/Code/Code_BuiltinBind.h"
#include "Files/Code/Code_Conversion.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Services.h"
#include "Files/Function/Function_Graphics3D.h"
#include "Files/Graphics/Graphics_DrawColour.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_Script3D.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_VertexBatchM.h"
#include "Files/Support/Support_Console.h"

#include <cstdlib>
#include <cstring>

namespace
{

// Lets scripts set and read the renderer's state. A typical setter stores its result, checks the
// argument count, converts the arguments and only then writes 32-bit state words; floats travel as
// their bit patterns, and the getters turn the words back into numbers. Constant records passed as
// template arguments let a few functions serve the many sampler builtins. gpu_get_state and
// gpu_set_state carry the states through a ds_map under the names in two key tables. The light
// builtins test their index first. Init3DFunctions binds it all and prepares the matrix stack.
CRenderStateManager& States()
{
    return g_RenderStateManager;
}

// ---- Render-state setters ------------------------------------------------------------

template <const char* Message> bool CountIs(int argc, int want)
{
    // The callers return at once on false, so a wrong count changes no state.
    if (argc != want)
    {
        RuntimeError("%s", Message);
        return false;
    }
    return true;
}

// These texts are named arrays because a pointer used as a template argument must point to an
// object with static storage, which a string literal written in place cannot serve as.
constexpr char kBlendEnableMsg[] =
    "gpu_set_blendenable() - wrong number of parameters (takes a single true\false parameter)";
constexpr char kZTestMsg[] = "gpu_set_ztestenable() - wrong number of parameters (takes a single true\false parameter)";
constexpr char kZFuncMsg[] = "gpu_set_zfunc() - should be passed a single parameter";
constexpr char kZWriteMsg[] =
    "gpu_set_zwriteenable() - wrong number of parameters (takes a single true\false parameter)";
constexpr char kCullMsg[] = "gpu_set_cullmode() - should be passed a single parameter";
constexpr char kAlphaTestMsg[] =
    "gpu_set_alphatestenable() - wrong number of parameters (takes a single true\false parameter)";
constexpr char kAlphaRefMsg[] =
    "gpu_set_alphatestref() - wrong number of parameters (takes a single alpha value (0-255) parameter)";
constexpr char kBlendModeMsg[] = "gpu_set_blendmode() - should be passed a single parameter";

// One render state from one argument, read as an integer or as a bool.
template <const char* Message, int32_t State, bool AsBool> double SetOne(BuiltinCall& call)
{
    // Stored before the count is tested and returned on both ways out, so a script gets -1 whether
    // or not the state was set.
    RValue_SetReal(&call.result, -1.0);
    if (!CountIs<Message>(call.argc, 1))
        return -1.0;
    // AsBool fixes the reader when the template is instantiated. A bool becomes exactly 0 or 1,
    // while an integer keeps its bits: 7 is stored as 7 and -1 as 0xFFFFFFFF.
    const uint32_t value =
        AsBool ? (GetArgBool(call.args, 0) ? 1u : 0u) : uint32_t(BuiltinReadArg<int32_t>(call.args, 0));
    States().SetRenderState(State, value);
    return -1.0;
}

// Where the values of a setter that takes n values or one array of them
// are: the arguments, or the array's elements; null after the error was
// raised. exact: the array has exactly n elements, else at least n. The
// setter copies them all before the first converts (BuiltinPlainArgs): an
// element's valueOf may empty the array and collect, and the later ones
// convert as they were.
const RValue* ValuesOf(BuiltinCall& call, int n, bool exact, const char* countMessage, const char* arrayMessage)
{
    // With n at 4 and exact set, four arguments are used directly and one array of four gives its
    // elements; an array of five raises arrayMessage, and three arguments raise countMessage.
    if (call.argc == n)
        return call.args;
    if (call.argc == 1 && RValue_Kind(&call.args[0]) == KIND_ARRAY)
    {
        const RefDynamicArrayOfRValue* array = call.args[0].arr;
        // A null array, or one without items, counts as length 0 and so fails the test below,
        // since the callers ask for 2 or 4 values.
        const int length = array != nullptr && array->items != nullptr ? array->length : 0;
        if (exact ? length != n : length < n)
        {
            RuntimeError("%s", arrayMessage);
            return nullptr;
        }
        // The pointer is borrowed from the array and stays good only as long as the array is left
        // alone.
        return array->items;
    }
    RuntimeError("%s", countMessage);
    return nullptr;
}

double SetFog(BuiltinCall& call)
{
    RValue_SetReal(&call.result, -1.0);
    const RValue* given =
        ValuesOf(call, 4, true, "gpu_set_fog() - wrong number of parameters (parameters are (enable, color, start, end))",
                 "gpu_set_fog() - invalid array (must be 4 values)");
    if (given == nullptr)
        return -1.0;
    BuiltinPlainArgs<4> values(given, 4, 0, {BuiltinWant::Int32, BuiltinWant::Int32, BuiltinWant::Number});
    RValue* v = values.Args();
    // All four values are read before the first state is written.
    const int32_t enable = GetArgInt32(v, 0);
    const int32_t colour = GetArgInt32(v, 1);
    const float start = GetArgFloat(v, 2);
    const float end = GetArgFloat(v, 3);
    // Turning fog off writes this one state; colour, start and end keep their earlier values.
    States().SetRenderState(RS_FOGENABLE, uint32_t(enable));
    if (enable != 0)
    {
        // The script's colour is stored with an alpha of 255. Start and end go in as float bits,
        // because a state is a 32-bit word: 1.0 is stored as 0x3F800000.
        States().SetRenderState(RS_FOGCOLOR, Colour_WithAlpha(uint32_t(colour), 255));
        States().SetRenderState(RS_FOGSTART, RenderState_FloatBits(start));
        States().SetRenderState(RS_FOGEND, RenderState_FloatBits(end));
    }
    return -1.0;
}

double SetBlendMode(BuiltinCall& call)
{
    RValue_SetReal(&call.result, -1.0);
    if (!CountIs<kBlendModeMsg>(call.argc, 1))
        return -1.0;
    RenderState_SetBlendMode(BuiltinReadArg<int32_t>(call.args, 0));
    // Without this, separate alpha blending switched on by gpu_set_blendmode_ext_sepalpha would
    // stay on under the new mode.
    States().SetRenderState(RS_SEPARATEALPHABLENDENABLE, 0);
    return -1.0;
}

double SetBlendModeExt(BuiltinCall& call)
{
    RValue_SetReal(&call.result, -1.0);
    // The array need not be exact here: the four values that gpu_get_blendmode_ext_sepalpha
    // returns are accepted, and the first two are used.
    const RValue* given = ValuesOf(call, 2, false, "gpu_set_blendmode_ext() - should be passed two parameters",
                                   "gpu_set_blendmode_ext() - invalid array (must be 2 values)");
    if (given == nullptr)
        return -1.0;
    BuiltinPlainArgs<2> values(given, 2, 0, BuiltinWant::Int32);
    RValue* v = values.Args();
    RenderState_SetBlendFunc(uint32_t(GetArgInt32(v, 0)), uint32_t(GetArgInt32(v, 1)));
    States().SetRenderState(RS_SEPARATEALPHABLENDENABLE, 0);
    return -1.0;
}

double SetBlendModeSepAlpha(BuiltinCall& call)
{
    RValue_SetReal(&call.result, -1.0);
    const RValue* given =
        ValuesOf(call, 4, true, "gpu_set_blendmode_ext_sepalpha() - should be passed four parameters",
                 "gpu_set_blendmode_ext_sepalpha() - invalid array (must be 4 values)");
    if (given == nullptr)
        return -1.0;
    BuiltinPlainArgs<4> values(given, 4, 0, BuiltinWant::Int32);
    RValue* v = values.Args();
    // The order is colour source, colour destination, alpha source, alpha destination, the same as
    // in the array GetBlendModeSepAlpha returns.
    States().SetRenderState(RS_SRCBLEND, uint32_t(GetArgInt32(v, 0)));
    States().SetRenderState(RS_DESTBLEND, uint32_t(GetArgInt32(v, 1)));
    States().SetRenderState(RS_SRCBLENDALPHA, uint32_t(GetArgInt32(v, 2)));
    States().SetRenderState(RS_DESTBLENDALPHA, uint32_t(GetArgInt32(v, 3)));
    // The counterpart of the zero that the two other blend setters write; it marks the alpha
    // factors as separate.
    States().SetRenderState(RS_SEPARATEALPHABLENDENABLE, 1);
    return -1.0;
}

double SetColourWriteEnable(BuiltinCall& call)
{
    RValue_SetReal(&call.result, -1.0);
    const RValue* given = ValuesOf(call, 4, true, "gpu_set_colourwriteenable() - should be passed four parameters",
                                   "gpu_set_colourwriteenable() - invalid array (must be 4 values)");
    if (given == nullptr)
        return -1.0;
    BuiltinPlainArgs<4> values(given, 4, 0, BuiltinWant::Int32);
    RValue* v = values.Args();
    // Value i sets bit i when it is not zero: 1, 0, 1, 1 gives 1 + 4 + 8 = 13.
    // GetColourWriteEnable takes the mask apart in the same order.
    uint32_t mask = 0;
    for (int i = 0; i < 4; ++i)
        if (GetArgInt32(v, i) != 0)
            mask |= 1u << i;
    States().SetRenderState(RS_COLORWRITEENABLE, mask);
    return -1.0;
}

// ---- Sampler setters ------------------------------------------------------------------

enum class SamplerValue
{
    Filter, // bool: 1 when true
    Repeat, // bool: 0 when true
    Integer,
    Float,
    Aniso, // integer 1 to 16
};

// One record describes two builtins: the plain one, which sets all stages, and the _ext one, which
// sets a single stage. The records below are namespace constants so that the templates can take
// them by reference as arguments.
struct SamplerSetter
{
    const char* plainMessage;
    const char* extMessage;
    int32_t states[2]; // the second -1 when one state
    SamplerValue value;
};

// What a sampler setter makes of its value: a bool takes a struct as it is
// (true), the others convert it.
BuiltinWant WantOf(SamplerValue value)
{
    // Must agree with SamplerWord: what is left as it is here is read there with GetArgBool, and
    // the converted kinds are read as an integer or a float.
    switch (value)
    {
    case SamplerValue::Filter:
    case SamplerValue::Repeat:
        return BuiltinWant::AsIs;
    case SamplerValue::Float:
        return BuiltinWant::Number;
    default:
        return BuiltinWant::Int32;
    }
}

// The value of argument i as a state word; false for an aniso value outside
// 1 to 16 (the line is logged).
bool SamplerWord(const SamplerSetter& s, RValue* args, int i, uint32_t* word)
{
    switch (s.value)
    {
    case SamplerValue::Filter:
        *word = GetArgBool(args, i) ? 1u : 0u;
        return true;
    // Stored inverted, so true gives 0; the matching getter uses SamplerRead::IsZero to turn it
    // back.
    case SamplerValue::Repeat:
        *word = GetArgBool(args, i) ? 0u : 1u;
        return true;
    case SamplerValue::Integer:
        *word = uint32_t(GetArgInt32(args, i));
        return true;
    case SamplerValue::Float:
        *word = RenderState_FloatBits(GetArgFloat(args, i));
        return true;
    case SamplerValue::Aniso:
        *word = uint32_t(GetArgInt32(args, i));
        // One unsigned comparison tests both ends: 16 gives 15 and passes, 17 gives 16 and fails,
        // and 0 wraps round to 0xFFFFFFFF and fails, as negative values do. The word has been
        // written by then, so callers must not use it after false.
        if (*word - 1u > 15u)
        {
            g_pMainLog->Output("gpu_set_tex_max_aniso() - value must be between 1 and 16");
            return false;
        }
        return true;
    }
    // Reached only by a value outside the enumerators, as each case above returns.
    return false;
}

void SetSampler(const SamplerSetter& s, int32_t stage, uint32_t word)
{
    // Filter and repeat write the same word to two states; the other records hold -1 in second
    // place, which is skipped.
    for (int32_t state : s.states)
        if (state >= 0)
            States().SetSamplerState(stage, state, word);
}

// Magnification and minification are set together, so the getter can read one of them for both.
constexpr SamplerSetter kTexFilter{"gpu_set_texfilter() - should be passed a single parameter",
                                   "gpu_set_texfilter_ext() - incorrect number of parameters, should be (stage,linear)",
                                   {SS_MAGFILTER, SS_MINFILTER},
                                   SamplerValue::Filter};
// Both texture directions get the same setting; this file offers no builtin for one alone, though
// gpu_set_state can set them apart.
constexpr SamplerSetter kTexRepeat{"gpu_set_texrepeat() - should be passed a single parameter",
                                   "gpu_set_texrepeat_ext() - incorrect number of parameters, should be (stage,repeat)",
                                   {SS_ADDRESSU, SS_ADDRESSV},
                                   SamplerValue::Repeat};
constexpr SamplerSetter kMipFilter{"gpu_set_texmipfilter() - should be passed a single parameter",
                                   "gpu_set_texmipfilter_ext() - incorrect number of parameters, should be (stage,filter)",
                                   {SS_MIPFILTER, -1},
                                   SamplerValue::Integer};
constexpr SamplerSetter kMipBias{"gpu_set_texmipbias() - should be passed a single parameter",
                                 "gpu_set_texmipbias_ext() - incorrect number of parameters, should be (stage,bias)",
                                 {SS_MIPBIAS, -1},
                                 SamplerValue::Float};
constexpr SamplerSetter kMinMip{"gpu_set_texminmip() - should be passed a single parameter",
                                "gpu_set_texminmip_ext() - incorrect number of parameters, should be (stage,minmip)",
                                {SS_MINMIP, -1},
                                SamplerValue::Float};
constexpr SamplerSetter kMaxMip{"gpu_set_texmaxmip() - should be passed a single parameter",
                                "gpu_set_texmaxmip_ext() - incorrect number of parameters, should be (stage,maxmip)",
                                {SS_MAXMIP, -1},
                                SamplerValue::Float};
constexpr SamplerSetter kMaxAniso{"gpu_set_texmaxaniso() - should be passed a single parameter",
                                  "gpu_set_texmaxaniso_ext() - incorrect number of parameters, should be (stage,maxaniso)",
                                  {SS_MAXANISOTROPY, -1},
                                  SamplerValue::Aniso};
// Kept as the integer given, not reduced to 0 or 1 as the filter and repeat flags are.
constexpr SamplerSetter kMipEnable{"gpu_set_texmipenable() - should be passed a single parameter",
                                   "gpu_set_texmipenable_ext() - incorrect number of parameters, should be (stage,mipenable)",
                                   {SS_MIPENABLE, -1},
                                   SamplerValue::Integer};

template <const SamplerSetter& S> double SamplerPlain(BuiltinCall& call)
{
    RValue_SetReal(&call.result, -1.0);
    if (call.argc != 1)
    {
        RuntimeError("%s", S.plainMessage);
        return -1.0;
    }
    // The value is converted once, ahead of the loop over the stages, so a struct's valueOf does
    // not run again for each stage.
    BuiltinPlainArgs<1> plain(call.args, 1, 0, WantOf(S.value));
    uint32_t word = 0;
    // An aniso value out of range has been logged by now, and no stage is changed.
    if (!SamplerWord(S, plain.Args(), 0, &word))
        return -1.0;
    // The plain form covers all stages, and so overwrites what an _ext call set for a single one.
    for (int32_t stage = 0; stage < CRenderStateManager::kStageCount; ++stage)
        SetSampler(S, stage, word);
    return -1.0;
}

template <const SamplerSetter& S> double SamplerExt(BuiltinCall& call)
{
    RValue_SetReal(&call.result, -1.0);
    if (call.argc != 2)
    {
        RuntimeError("%s", S.extMessage);
        return -1.0;
    }
    BuiltinPlainArgs<2> plain(call.args, 2, 0, {BuiltinWant::Int32, WantOf(S.value)});
    // Read as unsigned so that a negative stage becomes a very large one and the single comparison
    // below catches it.
    const uint32_t stage = uint32_t(GetArgInt32(plain.Args(), 0));
    uint32_t word = 0;
    // The aniso range is tested before the stage.
    if (!SamplerWord(S, plain.Args(), 1, &word))
        return -1.0;
    // A stage out of range is dropped without an error or a log line; the result is -1 as on
    // success.
    if (stage >= uint32_t(CRenderStateManager::kStageCount))
        return -1.0;
    SetSampler(S, int32_t(stage), word);
    return -1.0;
}

// ---- Render-state getters -------------------------------------------------------------

bool NoArguments(BuiltinCall& call, const char* message)
{
    // The message names the builtin, since this check is shared by most of the render-state
    // getters.
    if (call.argc != 0)
    {
        RuntimeError("%s", message);
        return false;
    }
    return true;
}

template <const char* Message, int32_t State> double GetFlag(BuiltinCall& call)
{
    RValue_SetReal(&call.result, 0.0);
    if (!NoArguments(call, Message))
        return 0.0;
    // A word other than 0 counts as on, so a blend enable that was set with 7 reads back as 1.
    return States().GetRenderState(State) != 0 ? 1.0 : 0.0;
}

template <const char* Message, int32_t State> double GetValue(BuiltinCall& call)
{
    RValue_SetReal(&call.result, 0.0);
    if (!NoArguments(call, Message))
        return 0.0;
    // The word is read as unsigned: a state set with -1 reads back as 4294967295.
    return double(States().GetRenderState(State));
}

constexpr char kGetBlendEnable[] = "gpu_get_blendenable() - shouldn't take any arguments";
constexpr char kGetZTest[] = "gpu_get_ztestenable() - shouldn't take any arguments";
constexpr char kGetZWrite[] = "gpu_get_zwriteenable() - shouldn't take any arguments";
constexpr char kGetAlphaTest[] = "gpu_get_alphatestenable() - shouldn't take any arguments";
constexpr char kGetZFunc[] = "gpu_get_zfunc() - shouldn't take any arguments";
constexpr char kGetCull[] = "gpu_get_cullmode() - shouldn't take any arguments";
constexpr char kGetAlphaRef[] = "gpu_get_alphatestref() - shouldn't take any arguments";
constexpr char kGetSrc[] = "gpu_get_blendmode_src() - shouldn't take any arguments";
constexpr char kGetDest[] = "gpu_get_blendmode_dest() - shouldn't take any arguments";
constexpr char kGetSrcAlpha[] = "gpu_get_blendmode_srcalpha() - shouldn't take any arguments";
constexpr char kGetDestAlpha[] = "gpu_get_blendmode_destalpha() - shouldn't take any arguments";

// Works backwards from the stored factors to a mode number, because the mode itself is not kept as
// a state. A source of 5 with a destination of 2 gives 1, and a pair that is not listed, such as 2
// and 2, gives -1.
double GetBlendModeValue()
{
    const uint32_t src = States().GetRenderState(RS_SRCBLEND);
    const uint32_t dest = States().GetRenderState(RS_DESTBLEND);
    // Alpha factors that differ from the colour factors match no simple mode. The factors
    // themselves are compared, not the separate-alpha flag, so a sepalpha call with equal pairs
    // can still read as a mode.
    if (src != States().GetRenderState(RS_SRCBLENDALPHA) || dest != States().GetRenderState(RS_DESTBLENDALPHA))
        return -1.0;
    if (src == 1 && dest == 4)
        return 3.0;
    if (src == 5 && dest == 2)
        return 1.0;
    if (src == 5 && dest == 4)
        return 2.0;
    if (src == 5 && dest == 6)
        return 0.0;
    return -1.0;
}

void GetBlendMode(BuiltinCall& call)
{
    // This -1 stands when arguments were passed; it equals the answer for factors that match no
    // mode.
    RValue_SetReal(&call.result, -1.0);
    if (!NoArguments(call, "gpu_get_blendmode() - shouldn't take any arguments"))
        return;
    RValue_SetReal(&call.result, GetBlendModeValue());
}

void StateArray(RValue& result, const int32_t* states, int count)
{
    // Room for four values, so count must not exceed 4; the callers pass 2 and 4.
    double values[4];
    for (int i = 0; i < count; ++i)
        values[i] = double(States().GetRenderState(states[i]));
    // The states have been read into values by now; the old result is released before the array
    // takes its place.
    ReleaseValue(&result);
    Graphics_RealArray(result, values, count);
}

void GetBlendModeExt(BuiltinCall& call)
{
    RValue_SetReal(&call.result, -1.0);
    if (!NoArguments(call, "gpu_get_blendmode_ext() - shouldn't take any arguments"))
        return;
    // The same order as gpu_set_blendmode_ext takes, so the returned array can be handed straight
    // back to it.
    const int32_t states[2] = {RS_SRCBLEND, RS_DESTBLEND};
    StateArray(call.result, states, 2);
}

void GetBlendModeSepAlpha(BuiltinCall& call)
{
    RValue_SetReal(&call.result, -1.0);
    if (!NoArguments(call, "gpu_get_blendmode_ext_sepalpha() - shouldn't take any arguments"))
        return;
    const int32_t states[4] = {RS_SRCBLEND, RS_DESTBLEND, RS_SRCBLENDALPHA, RS_DESTBLENDALPHA};
    StateArray(call.result, states, 4);
}

void GetColourWriteEnable(BuiltinCall& call)
{
    RValue_SetReal(&call.result, 0.0);
    if (!NoArguments(call, "gpu_get_colorwriteenable_r() - shouldn't take any arguments"))
        return;
    const uint32_t mask = States().GetRenderState(RS_COLORWRITEENABLE);
    // Bit i becomes element i as 0 or 1: a mask of 13 gives 1, 0, 1, 1, which the setter accepts
    // as one array.
    const double values[4] = {double(mask & 1), double((mask >> 1) & 1), double((mask >> 2) & 1),
                              double((mask >> 3) & 1)};
    Graphics_RealArray(call.result, values, 4);
}

void GetFog(BuiltinCall& call)
{
    // No argument count is tested here. The order is that of gpu_set_fog; the colour is the whole
    // stored word, including the alpha of 255 that SetFog added, and start and end are turned from
    // bits back into floats.
    const double values[4] = {States().GetRenderState(RS_FOGENABLE) != 0 ? 1.0 : 0.0,
                              double(States().GetRenderState(RS_FOGCOLOR)),
                              double(RenderState_BitsFloat(States().GetRenderState(RS_FOGSTART))),
                              double(RenderState_BitsFloat(States().GetRenderState(RS_FOGEND)))};
    ReleaseValue(&call.result);
    Graphics_RealArray(call.result, values, 4);
}

// ---- Sampler getters ------------------------------------------------------------------

enum class SamplerRead
{
    IsOne,  // 1 when the state is 1
    IsZero, // 1 when the state is 0
    Integer,
    Float,
};

// The reading side of SamplerSetter, with one state instead of two. errorValue is the result for a
// wrong argument count or a stage out of range: 0 in the two flag records, -1 in the numeric ones.
struct SamplerGetter
{
    const char* plainMessage;
    const char* extMessage;
    int32_t state;
    SamplerRead read;
    double errorValue;
};

double ReadSampler(const SamplerGetter& g, uint32_t stage)
{
    // The word is interpreted by the record's read kind, which has to undo what SamplerWord
    // stored: a repeat of true went in as 0 and comes out as 1 through IsZero.
    const uint32_t v = States().GetSamplerState(int32_t(stage), g.state);
    switch (g.read)
    {
    case SamplerRead::IsOne:
        return v == 1 ? 1.0 : 0.0;
    case SamplerRead::IsZero:
        return v == 0 ? 1.0 : 0.0;
    case SamplerRead::Integer:
        return double(v);
    case SamplerRead::Float:
        return double(RenderState_BitsFloat(v));
    }
    return g.errorValue;
}

// Only SS_MAGFILTER is read, although the setter writes the minification filter as well; after a
// gpu_set_state that sets the two differently, the answer speaks for magnification alone.
constexpr SamplerGetter kGetTexFilter{"gpu_get_texfilter() - shouldn't take any arguments",
                                      "gpu_get_texfilter_ext() - wrong number of arguments - should take stage index",
                                      SS_MAGFILTER, SamplerRead::IsOne, 0.0};
constexpr SamplerGetter kGetTexRepeat{"gpu_get_texrepeat() - shouldn't take any arguments",
                                      "gpu_get_texrepeat_ext() - wrong number of arguments - should take stage index",
                                      SS_ADDRESSU, SamplerRead::IsZero, 0.0};
constexpr SamplerGetter kGetMipFilter{
    "gpu_get_texmipfilter() - shouldn't take any arguments",
    "gpu_get_texmipfilter_ext() - incorrect number of parameters, should take stage index", SS_MIPFILTER,
    SamplerRead::Integer, -1.0};
constexpr SamplerGetter kGetMipBias{"gpu_get_texmipbias() - shouldn't take any parameters",
                                    "gpu_get_texmipbias_ext() - incorrect number of parameters, should take stage index",
                                    SS_MIPBIAS, SamplerRead::Float, -1.0};
constexpr SamplerGetter kGetMinMip{"gpu_get_texminmip() - shouldn't take any parameters",
                                   "gpu_get_texminmip_ext() - incorrect number of parameters, should take stage index",
                                   SS_MINMIP, SamplerRead::Float, -1.0};
constexpr SamplerGetter kGetMaxMip{"gpu_get_texmaxmip() - shouldn't take any parameters",
                                   "gpu_get_texmaxmip_ext() - should take stage index", SS_MAXMIP, SamplerRead::Float,
                                   -1.0};
constexpr SamplerGetter kGetMaxAniso{"gpu_get_texmaxaniso() - shouldn't take any parameters",
                                     "gpu_get_texmaxaniso_ext() - should take stage index", SS_MAXANISOTROPY,
                                     SamplerRead::Integer, -1.0};
constexpr SamplerGetter kGetMipEnable{"gpu_get_texmipenable() - shouldn't take any parameters",
                                      "gpu_get_texmipenable_ext() - should take stage index", SS_MIPENABLE,
                                      SamplerRead::Integer, -1.0};

template <const SamplerGetter& G> double SamplerGetPlain(BuiltinCall& call)
{
    RValue_SetReal(&call.result, G.errorValue);
    if (call.argc != 0)
    {
        RuntimeError("%s", G.plainMessage);
        return G.errorValue;
    }
    // The plain getter answers for stage 0, so a different value that an _ext setter gave another
    // stage does not show here.
    return ReadSampler(G, 0);
}

template <const SamplerGetter& G> double SamplerGetExt(BuiltinCall& call)
{
    RValue_SetReal(&call.result, G.errorValue);
    if (call.argc != 1)
    {
        RuntimeError("%s", G.extMessage);
        return G.errorValue;
    }
    // Negative stages wrap to large unsigned numbers, so the one test against 7 refuses them too;
    // the answer is then errorValue, with no error raised.
    const uint32_t stage = uint32_t(BuiltinReadArg<int32_t>(call.args, 0));
    if (stage > 7)
        return G.errorValue;
    return ReadSampler(G, stage);
}

// ---- State sets -----------------------------------------------------------------------

struct StateKey
{
    // The manager's number for the state: a render state in the first table, a sampler state in
    // the second.
    int32_t id;
    // The name in the ds_map; for a sampler state the stage number is appended to it.
    const char* key;
    // True when the word holds the bits of a float, which then have to be converted both ways
    // instead of being taken as an integer.
    bool isFloat;
};

// GetState writes from this table and ApplyStateEntry looks names up in it, so one new row extends
// both directions. These names are matched whole.
constexpr StateKey kRenderKeys[] = {
    {RS_ALPHABLENDENABLE, "blendenable", false},
    {RS_ZTESTENABLE, "ztestenable", false},
    {RS_ZFUNC, "zfunc", false},
    {RS_ZWRITEENABLE, "zwriteenable", false},
    {RS_FOGENABLE, "fogenable", false},
    {RS_FOGCOLOR, "fogcolor", false},
    {RS_FOGSTART, "fogstart", true},
    {RS_FOGEND, "fogend", true},
    {RS_CULLMODE, "cullmode", false},
    {RS_SRCBLEND, "srcblend", false},
    {RS_DESTBLEND, "destblend", false},
    {RS_SRCBLENDALPHA, "srcblendalpha", false},
    {RS_DESTBLENDALPHA, "destblendalpha", false},
    {RS_SEPARATEALPHABLENDENABLE, "sepalphaenable", false},
    {RS_COLORWRITEENABLE, "colorwriteenable", false},
    {RS_ALPHATESTENABLE, "alphatestenable", false},
    {RS_ALPHAREF, "alphatestref", false},
    {RS_ALPHAFUNC, "alphatestfunc", false},
};

// These names are matched by their beginning, because a stage number follows, and the first match
// wins. No name may therefore be the start of another one, as holds for the rows here.
constexpr StateKey kSamplerKeys[] = {
    {SS_MAGFILTER, "magfilter", false}, {SS_MINFILTER, "minfilter", false},
    {SS_MIPFILTER, "mipfilter", false}, {SS_ADDRESSU, "addressu", false},
    {SS_ADDRESSV, "addressv", false},   {SS_MINMIP, "mipmip", true},
    {SS_MAXMIP, "maxmip", true},        {SS_MIPBIAS, "mipbias", true},
    {SS_MAXANISOTROPY, "maxaniso", false}, {SS_MIPENABLE, "mipenable", false},
};

double StateValue(uint32_t word, bool isFloat)
{
    return isFloat ? double(RenderState_BitsFloat(word)) : double(word);
}

uint32_t StateWord(const RValue* value, bool isFloat)
{
    const double d = ValueToReal(value);
    if (isFloat)
        return RenderState_FloatBits(float(d));
    // Goes through int64_t because converting a negative double straight to an unsigned type is
    // undefined. The unsigned numbers GetState writes also survive: 4278190080 becomes -16777216
    // as an int32_t and then 0xFF000000 again.
    return uint32_t(int32_t(int64_t(d)));
}

// Holds the data services' lock for a scope, so that an early return releases it as well.
struct DataLock
{
    DataLock() { g_DataServices.lock(); }
    ~DataLock() { g_DataServices.unlock(); }
};

double GetState()
{
    // Held from the creation of the map until it is filled, so the adds are covered by the same
    // lock.
    DataLock lock;
    // Every call makes a new map and nothing here frees it; the script receives its index.
    const int32_t map = g_DataServices.mapCreate();
    for (const StateKey& k : kRenderKeys)
        g_DataServices.mapAddReal(map, k.key, StateValue(States().GetRenderState(k.id), k.isFloat));
    for (const StateKey& k : kSamplerKeys)
        for (int32_t stage = 0; stage < CRenderStateManager::kStageCount; ++stage)
        {
            // The longest sampler name has nine characters, so with a stage digit and the
            // terminator 11 of the 32 bytes are used.
            char key[32];
            std::snprintf(key, sizeof key, "%s%d", k.key, stage);
            g_DataServices.mapAddReal(map, key, StateValue(States().GetSamplerState(stage, k.id), k.isFloat));
        }
    return double(map);
}

// The entries of a map, copied as they are by the walk.
struct StateEntries
{
    // Keys and values are kept in step: index i in one belongs to index i in the other, which
    // SetState relies on when it pairs them.
    GCHeldValues<16> keys;
    GCHeldValues<16> values;
};

void CopyStateEntry(const RValue* key, const RValue* value, void* user)
{
    // Runs inside the walk while the data lock is held, so it copies and converts nothing; a
    // conversion could call back into script code.
    auto* entries = static_cast<StateEntries*>(user);
    entries->keys.Add(*key);
    entries->values.Add(*value);
}

// An entry, its value made plain.
void ApplyStateEntry(const RValue* key, const RValue* value)
{
    // Entries whose key is not a string are skipped without reading a text.
    if (RValue_Kind(key) != KIND_STRING || key->str == nullptr)
        return;
    const char* text = key->str->Text();
    // Whole names come first, then the sampler names; a key found in neither table is ignored
    // without an error.
    for (const StateKey& k : kRenderKeys)
        if (std::strcmp(text, k.key) == 0)
        {
            States().SetRenderState(k.id, StateWord(value, k.isFloat));
            return;
        }
    for (const StateKey& k : kSamplerKeys)
    {
        const size_t n = std::strlen(k.key);
        if (std::strncmp(text, k.key, n) == 0)
        {
            // The digits after the name are the stage: "addressu5" sets SS_ADDRESSU on stage 5.
            // With no digits strtol gives 0, so the bare name addresses stage 0.
            const long stage = std::strtol(text + n, nullptr, 10);
            // The manager ignores a stage outside 0 to 7.
            States().SetSamplerState(int32_t(stage), k.id, StateWord(value, k.isFloat));
            return;
        }
    }
}

double SetState(BuiltinCall& call)
{
    RValue_SetReal(&call.result, -1.0);
    if (call.argc != 1)
    {
        RuntimeError("gpu_set_state() - wrong number of arguments - should take ds_map");
        return -1.0;
    }
    const int32_t map = BuiltinReadArg<int32_t>(call.args, 0);
    // The entries are copied, in the map's order, before any of them
    // converts: a value's valueOf may destroy the map (or change it), and
    // the states are then the map's own, as it was when the call came.
    StateEntries entries;
    bool found = false;
    {
        // The inner block ends the lock before the error is raised or a value converts.
        DataLock lock;
        found = g_DataServices.mapForEach(map, CopyStateEntry, &entries);
    }
    if (!found)
    {
        RuntimeError("gpu_set_state() - ds_map index is invalid");
        return -1.0;
    }
    // All values become plain numbers before the first state is set, so script code run by a
    // conversion does not see the states half applied.
    BuiltinPlainArgs<16> values(entries.values.Data(), entries.values.Count());
    // Stops at the shorter of the two lists, so a key is not paired with a value that is not
    // there.
    for (int32_t i = 0; i < entries.keys.Count() && i < values.Count(); ++i)
        ApplyStateEntry(&entries.keys[i], &values.Args()[i]);
    return -1.0;
}

void PushState()
{
    States().Push();
}

void PopState()
{
    States().Pop();
}

double DrawFlush()
{
    // Sends off the geometry collected so far; the batch is otherwise left to gather more draws.
    Graphics_FlushBatch();
    return 0.0;
}

double DrawTextureFlush()
{
    // The batch goes first because the geometry waiting in it may still need textures that the
    // next call flushes.
    Graphics_FlushBatch();
    GR_Texture_FlushAll();
    // Asked first so that the message is not built when no one is listening for it.
    if (Debug_MessagesWanted())
        Debug_AddMessage(DEBUG_MESSAGE_GRAPHICS, "%s", "Flushed all textures");
    return 0.0;
}

// ---- Lights ---------------------------------------------------------------------------

bool LightIndex(int32_t index)
{
    // The unsigned cast lets one comparison cover both ends: -1 becomes 4294967295 and is refused.
    // The callers leave the light record alone on false.
    if (uint32_t(index) > 7)
    {
        RuntimeError("Light index out of range - must be between 0 and 7 (inclusive)");
        return false;
    }
    return true;
}

void DefineAmbient(int32_t colour)
{
    Light_SetAmbient(uint32_t(colour));
}

void DefineDirection(int32_t index, float dx, float dy, float dz, int32_t colour)
{
    // An index out of range has raised its error by now, and the definition is dropped.
    if (LightIndex(index))
        Light_DefineDirection(index, dx, dy, dz, uint32_t(colour));
}

void DefinePoint(int32_t index, float x, float y, float z, float range, int32_t colour)
{
    if (LightIndex(index))
        Light_DefinePoint(index, x, y, z, range, uint32_t(colour));
}

void LightEnable(int32_t index, bool enable)
{
    if (LightIndex(index))
        Light_Enable(index, enable);
}

void SetLighting(bool enable)
{
    Light_SetLighting(enable);
}

double GetLighting()
{
    return g_LightState.lighting ? 1.0 : 0.0;
}

double GetAmbient()
{
    // The colour is converted to a double for the script; it is read straight from the global,
    // without a call into the light code.
    return double(g_AmbientLight);
}

void LightGet(BuiltinCall& call)
{
    // Unlike the getters above, this one stores no fallback first: on a wrong count or index the
    // result stays as it came.
    if (call.argc != 1)
    {
        RuntimeError("draw_light_get() - wrong number of arguments - should take light index");
        return;
    }
    // Tested here and not through LightIndex because this builtin has an error text of its own;
    // negative indices become large and fail in the same way.
    const uint32_t index = uint32_t(BuiltinReadArg<int32_t>(call.args, 0));
    if (index > 7)
    {
        RuntimeError("draw_light_get() - light index out of range");
        return;
    }
    const LightState& l = g_LightState;
    // Kind 1 keeps its vector among the positions, while any other kind is read from the
    // directions; both have four components.
    const float* xyzw = l.kinds[index] == 1 ? l.positions[index] : l.directions[index];
    // The order scripts see: enabled, kind, the four vector components, packed colour. All are
    // read before the old result is released.
    const double values[7] = {double(l.enabled[index]), double(l.kinds[index]), double(xyzw[0]), double(xyzw[1]),
                              double(xyzw[2]), double(xyzw[3]), double(Light_PackedColour(int32_t(index)))};
    ReleaseValue(&call.result);
    Graphics_RealArray(call.result, values, 7);
}

} // namespace

void Init3DFunctions()
{
    // The last template argument picks the reader: blend enable and z test take an integer, while
    // z write and alpha test below take a bool.
    RegisterBuiltin("gpu_set_blendenable", Builtin_Bind<SetOne<kBlendEnableMsg, RS_ALPHABLENDENABLE, false>>, 1);
    RegisterBuiltin("gpu_set_ztestenable", Builtin_Bind<SetOne<kZTestMsg, RS_ZTESTENABLE, false>>, 1);
    RegisterBuiltin("gpu_set_zfunc", Builtin_Bind<SetOne<kZFuncMsg, RS_ZFUNC, false>>, 1);
    RegisterBuiltin("gpu_set_zwriteenable", Builtin_Bind<SetOne<kZWriteMsg, RS_ZWRITEENABLE, true>>, 1);
    RegisterBuiltin("gpu_set_cullmode", Builtin_Bind<SetOne<kCullMsg, RS_CULLMODE, false>>, 1);
    RegisterBuiltin("gpu_set_alphatestenable", Builtin_Bind<SetOne<kAlphaTestMsg, RS_ALPHATESTENABLE, true>>, 1);
    RegisterBuiltin("gpu_set_alphatestref", Builtin_Bind<SetOne<kAlphaRefMsg, RS_ALPHAREF, false>>, 1);
    // Registered with -1 because these builtins take either separate values or one array; ValuesOf
    // checks the count itself. The same holds for the other rows with -1.
    RegisterBuiltin("gpu_set_fog", Builtin_Bind<SetFog>, -1);
    RegisterBuiltin("gpu_set_blendmode", Builtin_Bind<SetBlendMode>, 1);
    RegisterBuiltin("gpu_set_blendmode_ext", Builtin_Bind<SetBlendModeExt>, -1);
    RegisterBuiltin("gpu_set_blendmode_ext_sepalpha", Builtin_Bind<SetBlendModeSepAlpha>, -1);
    RegisterBuiltin("gpu_set_colourwriteenable", Builtin_Bind<SetColourWriteEnable>, -1);
    RegisterBuiltin("gpu_set_colorwriteenable", Builtin_Bind<SetColourWriteEnable>, -1);

    // The filter and repeat builtins go by two spellings, with and without the underscore after
    // tex, bound to the same instantiation; the mip and aniso ones have the underscored name
    // alone.
    RegisterBuiltin("gpu_set_texfilter", Builtin_Bind<SamplerPlain<kTexFilter>>, 1);
    RegisterBuiltin("gpu_set_tex_filter", Builtin_Bind<SamplerPlain<kTexFilter>>, 1);
    RegisterBuiltin("gpu_set_texfilter_ext", Builtin_Bind<SamplerExt<kTexFilter>>, 2);
    RegisterBuiltin("gpu_set_tex_filter_ext", Builtin_Bind<SamplerExt<kTexFilter>>, 2);
    RegisterBuiltin("gpu_set_texrepeat", Builtin_Bind<SamplerPlain<kTexRepeat>>, 1);
    RegisterBuiltin("gpu_set_tex_repeat", Builtin_Bind<SamplerPlain<kTexRepeat>>, 1);
    RegisterBuiltin("gpu_set_texrepeat_ext", Builtin_Bind<SamplerExt<kTexRepeat>>, 2);
    RegisterBuiltin("gpu_set_tex_repeat_ext", Builtin_Bind<SamplerExt<kTexRepeat>>, 2);
    RegisterBuiltin("gpu_set_tex_mip_filter", Builtin_Bind<SamplerPlain<kMipFilter>>, 1);
    RegisterBuiltin("gpu_set_tex_mip_filter_ext", Builtin_Bind<SamplerExt<kMipFilter>>, 2);
    RegisterBuiltin("gpu_set_tex_mip_bias", Builtin_Bind<SamplerPlain<kMipBias>>, 1);
    RegisterBuiltin("gpu_set_tex_mip_bias_ext", Builtin_Bind<SamplerExt<kMipBias>>, 2);
    RegisterBuiltin("gpu_set_tex_min_mip", Builtin_Bind<SamplerPlain<kMinMip>>, 1);
    RegisterBuiltin("gpu_set_tex_min_mip_ext", Builtin_Bind<SamplerExt<kMinMip>>, 2);
    RegisterBuiltin("gpu_set_tex_max_mip", Builtin_Bind<SamplerPlain<kMaxMip>>, 1);
    RegisterBuiltin("gpu_set_tex_max_mip_ext", Builtin_Bind<SamplerExt<kMaxMip>>, 2);
    RegisterBuiltin("gpu_set_tex_max_aniso", Builtin_Bind<SamplerPlain<kMaxAniso>>, 1);
    RegisterBuiltin("gpu_set_tex_max_aniso_ext", Builtin_Bind<SamplerExt<kMaxAniso>>, 2);
    RegisterBuiltin("gpu_set_tex_mip_enable", Builtin_Bind<SamplerPlain<kMipEnable>>, 1);
    RegisterBuiltin("gpu_set_tex_mip_enable_ext", Builtin_Bind<SamplerExt<kMipEnable>>, 2);

    RegisterBuiltin("gpu_get_blendenable", Builtin_Bind<GetFlag<kGetBlendEnable, RS_ALPHABLENDENABLE>>, 0);
    RegisterBuiltin("gpu_get_ztestenable", Builtin_Bind<GetFlag<kGetZTest, RS_ZTESTENABLE>>, 0);
    RegisterBuiltin("gpu_get_zwriteenable", Builtin_Bind<GetFlag<kGetZWrite, RS_ZWRITEENABLE>>, 0);
    RegisterBuiltin("gpu_get_alphatestenable", Builtin_Bind<GetFlag<kGetAlphaTest, RS_ALPHATESTENABLE>>, 0);
    RegisterBuiltin("gpu_get_zfunc", Builtin_Bind<GetValue<kGetZFunc, RS_ZFUNC>>, 0);
    RegisterBuiltin("gpu_get_cullmode", Builtin_Bind<GetValue<kGetCull, RS_CULLMODE>>, 0);
    RegisterBuiltin("gpu_get_alphatestref", Builtin_Bind<GetValue<kGetAlphaRef, RS_ALPHAREF>>, 0);
    RegisterBuiltin("gpu_get_blendmode_src", Builtin_Bind<GetValue<kGetSrc, RS_SRCBLEND>>, 0);
    RegisterBuiltin("gpu_get_blendmode_dest", Builtin_Bind<GetValue<kGetDest, RS_DESTBLEND>>, 0);
    RegisterBuiltin("gpu_get_blendmode_srcalpha", Builtin_Bind<GetValue<kGetSrcAlpha, RS_SRCBLENDALPHA>>, 0);
    RegisterBuiltin("gpu_get_blendmode_destalpha", Builtin_Bind<GetValue<kGetDestAlpha, RS_DESTBLENDALPHA>>, 0);
    RegisterBuiltin("gpu_get_blendmode", Builtin_Bind<GetBlendMode>, 0);
    // Returns two values in one array, while the row below returns four; both take no arguments
    // and report a wrong count themselves.
    RegisterBuiltin("gpu_get_blendmode_ext", Builtin_Bind<GetBlendModeExt>, 0);
    RegisterBuiltin("gpu_get_blendmode_ext_sepalpha", Builtin_Bind<GetBlendModeSepAlpha>, 0);
    RegisterBuiltin("gpu_get_colourwriteenable", Builtin_Bind<GetColourWriteEnable>, 0);
    RegisterBuiltin("gpu_get_colorwriteenable", Builtin_Bind<GetColourWriteEnable>, 0);
    RegisterBuiltin("gpu_get_fog", Builtin_Bind<GetFog>, 0);

    RegisterBuiltin("gpu_get_texfilter", Builtin_Bind<SamplerGetPlain<kGetTexFilter>>, 0);
    RegisterBuiltin("gpu_get_tex_filter", Builtin_Bind<SamplerGetPlain<kGetTexFilter>>, 0);
    RegisterBuiltin("gpu_get_texfilter_ext", Builtin_Bind<SamplerGetExt<kGetTexFilter>>, 1);
    RegisterBuiltin("gpu_get_tex_filter_ext", Builtin_Bind<SamplerGetExt<kGetTexFilter>>, 1);
    RegisterBuiltin("gpu_get_texrepeat", Builtin_Bind<SamplerGetPlain<kGetTexRepeat>>, 0);
    RegisterBuiltin("gpu_get_tex_repeat", Builtin_Bind<SamplerGetPlain<kGetTexRepeat>>, 0);
    RegisterBuiltin("gpu_get_texrepeat_ext", Builtin_Bind<SamplerGetExt<kGetTexRepeat>>, 1);
    RegisterBuiltin("gpu_get_tex_repeat_ext", Builtin_Bind<SamplerGetExt<kGetTexRepeat>>, 1);
    RegisterBuiltin("gpu_get_tex_mip_filter", Builtin_Bind<SamplerGetPlain<kGetMipFilter>>, 0);
    RegisterBuiltin("gpu_get_tex_mip_filter_ext", Builtin_Bind<SamplerGetExt<kGetMipFilter>>, 1);
    RegisterBuiltin("gpu_get_tex_mip_bias", Builtin_Bind<SamplerGetPlain<kGetMipBias>>, 0);
    RegisterBuiltin("gpu_get_tex_mip_bias_ext", Builtin_Bind<SamplerGetExt<kGetMipBias>>, 1);
    RegisterBuiltin("gpu_get_tex_min_mip", Builtin_Bind<SamplerGetPlain<kGetMinMip>>, 0);
    RegisterBuiltin("gpu_get_tex_min_mip_ext", Builtin_Bind<SamplerGetExt<kGetMinMip>>, 1);
    RegisterBuiltin("gpu_get_tex_max_mip", Builtin_Bind<SamplerGetPlain<kGetMaxMip>>, 0);
    RegisterBuiltin("gpu_get_tex_max_mip_ext", Builtin_Bind<SamplerGetExt<kGetMaxMip>>, 1);
    // The two aniso getters are registered one argument higher than they take.
    RegisterBuiltin("gpu_get_tex_max_aniso", Builtin_Bind<SamplerGetPlain<kGetMaxAniso>>, 1);
    RegisterBuiltin("gpu_get_tex_max_aniso_ext", Builtin_Bind<SamplerGetExt<kGetMaxAniso>>, 2);
    RegisterBuiltin("gpu_get_tex_mip_enable", Builtin_Bind<SamplerGetPlain<kGetMipEnable>>, 0);
    RegisterBuiltin("gpu_get_tex_mip_enable_ext", Builtin_Bind<SamplerGetExt<kGetMipEnable>>, 1);

    RegisterBuiltin("gpu_push_state", Builtin_Bind<PushState>, 0);
    RegisterBuiltin("gpu_pop_state", Builtin_Bind<PopState>, 0);
    RegisterBuiltin("gpu_get_state", Builtin_Bind<GetState>, 0);
    RegisterBuiltin("gpu_set_state", Builtin_Bind<SetState>, 1);
    RegisterBuiltin("draw_flush", Builtin_Bind<DrawFlush>, 0);
    RegisterBuiltin("draw_texture_flush", Builtin_Bind<DrawTextureFlush>, 0);

    RegisterBuiltin("draw_light_define_ambient", Builtin_Bind<DefineAmbient>, 1);
    RegisterBuiltin("draw_light_define_direction", Builtin_Bind<DefineDirection>, 5);
    RegisterBuiltin("draw_light_define_point", Builtin_Bind<DefinePoint>, 6);
    RegisterBuiltin("draw_light_enable", Builtin_Bind<LightEnable>, 2);
    RegisterBuiltin("draw_set_lighting", Builtin_Bind<SetLighting>, 1);
    RegisterBuiltin("draw_get_lighting", Builtin_Bind<GetLighting>, 0);
    RegisterBuiltin("draw_light_get_ambient", Builtin_Bind<GetAmbient>, 0);
    RegisterBuiltin("draw_light_get", Builtin_Bind<LightGet>, 1);

    Matrix_RegisterBuiltins();
    // The first slot gets the identity here, so the stack starts from a defined matrix before a
    // script changes it.
    g_MatrixStack.slots[0].SetIdentity();
}
