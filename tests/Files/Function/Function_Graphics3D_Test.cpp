// The "3D.." group: its registration order, the matrix builtins and the
// script matrix stack, the render and sampler state builtins with the
// gpu_get_state / gpu_set_state round trip, and the script lights.
#include "Function_ValueSupport.h"

#include "Files/Function/Function_DS.h"
#include "Files/Function/Function_Graphics3D.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_Script3D.h"
#include "Files/Graphics/Graphics_TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace fntest;

namespace
{

// Fixture for the tests that need no recorded renderer. The data structure builtins are registered
// too, because gpu_get_state returns a ds_map that the tests read and build through the ds_map
// builtins.
class Graphics3D : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Init3DFunctions();
        InitDSFunctions();
    }
};

// Reads the array items as numbers without looking at their kinds. A value that is no array gives
// an empty list, so a comparison with an expected matrix fails cleanly; a caller that indexes the
// result directly relies on having got an array.
std::vector<double> Elements(const Value& v)
{
    std::vector<double> out;
    const RefDynamicArrayOfRValue* a = ArrayObject(v);
    if (a == nullptr)
        return out;
    for (int i = 0; i < a->length; ++i)
        out.push_back(a->items[i].real);
    return out;
}

// Despite the parameter's name the list is the whole matrix, row by row. Its length is not
// checked, so the caller has to give 16 numbers.
Value Matrix(std::initializer_list<double> diagonalAndTranslation)
{
    // A convenience: 16 elements given in order.
    std::vector<Value> e;
    for (double d : diagonalAndTranslation)
        e.emplace_back(d);
    Value v;
    // The array value is put together by hand: the array object, cleared flags and the kind belong
    // together, since the kind is what tells a reader to use the pointer. This has to be done
    // before the loop appends through it.
    v.Raw().arr = NewArrayObject();
    v.Raw().flags = 0;
    v.Raw().kind = KIND_ARRAY;
    for (const Value& x : e)
        v.Raw().arr->Append(&x.Raw());
    return v;
}

// The offsets stand in the last row, elements 12 to 14, as fits a vertex written as a row and
// multiplied from the left.
Value Translation(double x, double y, double z)
{
    return Matrix({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1});
}

// The factors stand on the diagonal, in elements 0, 5 and 10.
Value Scale(double x, double y, double z)
{
    return Matrix({x, 0, 0, 0, 0, y, 0, 0, 0, 0, z, 0, 0, 0, 0, 1});
}

} // namespace

// Checks the size and then selected positions. An entry added, dropped or moved shifts the ones
// behind it, so a few fixed indices spread over the table are enough to notice it.
TEST(Graphics3DRegistration, HundredNamesInOrderWithTheirCounts)
{
    const Table table = RegisteredBy(Init3DFunctions);
    // Stops the test on a wrong size, because the checks below index the table directly, up to 94.
    ASSERT_EQ(table.size(), 100u);
    EXPECT_EQ(table.front(), (std::pair<std::string, int>{"gpu_set_blendenable", 1}));
    // gpu_set_fog takes either four values or one array with four, so it is registered with -1
    // instead of a fixed count.
    EXPECT_EQ(table[7], (std::pair<std::string, int>{"gpu_set_fog", -1}));
    EXPECT_EQ(table[13], (std::pair<std::string, int>{"gpu_set_texfilter", 1}));
    EXPECT_EQ(table[50], (std::pair<std::string, int>{"gpu_get_texfilter", 0}));
    EXPECT_EQ(table[66], (std::pair<std::string, int>{"gpu_get_tex_max_aniso", 1}));
    EXPECT_EQ(table[67], (std::pair<std::string, int>{"gpu_get_tex_max_aniso_ext", 2}));
    EXPECT_EQ(table[70], (std::pair<std::string, int>{"gpu_push_state", 0}));
    EXPECT_EQ(table[83], (std::pair<std::string, int>{"draw_light_get", 1}));
    EXPECT_EQ(table[84], (std::pair<std::string, int>{"matrix_get", 1}));
    EXPECT_EQ(table[92], (std::pair<std::string, int>{"matrix_multiply", 2}));
    // Registered with -1 as well: the tests below push both with a matrix and without an argument.
    EXPECT_EQ(table[94], (std::pair<std::string, int>{"matrix_stack_push", -1}));
    EXPECT_EQ(table.back(), (std::pair<std::string, int>{"matrix_stack_is_empty", 0}));
}

// Covers the builders, the product and the vertex transform. The arguments of matrix_build are a
// position, three rotation angles in degrees and three scales.
TEST_F(Graphics3D, MatrixBuildersAndProducts)
{
    const std::vector<double> identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    EXPECT_EQ(Elements(Call("matrix_build_identity")), identity);
    EXPECT_EQ(Elements(Call("matrix_build", {0, 0, 0, 0, 0, 0, 1, 1, 1})), identity);
    // The scales 2, 3, 4 land on the diagonal and the position stays 10, 20, 30, so the scale acts
    // before the translation.
    EXPECT_EQ(Elements(Call("matrix_build", {10, 20, 30, 0, 0, 0, 2, 3, 4})),
              (std::vector<double>{2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 10, 20, 30, 1}));

    // A quarter turn about z puts -1 in element 1 and 1 in element 4. The vertex (1, 0, 0) picks
    // out the first row and lands on (0, -1, 0). The tolerance is needed because the cosine of 90
    // degrees is not exactly zero in floating point.
    const Value rz = Call("matrix_build", {0, 0, 0, 0, 0, 90, 1, 1, 1});
    EXPECT_NEAR(Elements(rz)[1], -1.0, 1e-6);
    EXPECT_NEAR(Elements(rz)[4], 1.0, 1e-6);
    const std::vector<double> p = Elements(Call("matrix_transform_vertex", {rz, 1, 0, 0}));
    ASSERT_EQ(p.size(), 3u);
    EXPECT_NEAR(p[0], 0.0, 1e-6);
    EXPECT_NEAR(p[1], -1.0, 1e-6);
    EXPECT_NEAR(p[2], 0.0, 1e-6);

    // T first, then S: the translation is scaled too; S then T keeps it.
    EXPECT_EQ(Elements(Call("matrix_multiply", {Translation(1, 2, 3), Scale(2, 2, 2)}))[12], 2.0);
    // Element 12 is the last row of the first matrix times the first column of the second. With T
    // first this is 1 * 2 = 2; with S first the last row is (0, 0, 0, 1) and picks T's own 1.
    EXPECT_EQ(Elements(Call("matrix_multiply", {Scale(2, 2, 2), Translation(1, 2, 3)}))[12], 1.0);

    // Perspective with znear equal to zfar gives the identity.
    EXPECT_EQ(Elements(Call("matrix_build_projection_perspective", {10, 10, 5, 5})), identity);
}

// Runs a table of refused calls and looks for the message of each. Most matrix arguments can fail
// in two ways, by kind (a plain number) and by length (a short array), and several builtins have a
// separate message for each.
TEST_F(Graphics3D, MatrixErrorsNameTheirCause)
{
    struct Case
    {
        const char* name;
        // The argument lists differ in length, so they are kept in vectors and passed with
        // CallArgs.
        std::vector<Value> args;
        const char* message;
    };
    // The right kind with the wrong length: it gets past the check for an array and fails the one
    // for 16 elements.
    const Value shortArray = ArrayOf({1, 2, 3});
    const std::vector<Case> cases = {
        {"matrix_get", {3}, "Illegal matrix type"},
        {"matrix_get", {-1}, "Illegal matrix type"},
        {"matrix_set", {0, 5}, "Illegal argument type, expecting matrix"},
        {"matrix_set", {0, shortArray}, "Illegal matrix"},
        {"matrix_build", {0, 0, 0}, "Illegal argument count or type"},
        {"matrix_build_projection_perspective", {0, 10, 1, 100},
         "matrix_build_projection_perspective() - can't have width or height of zero"},
        {"matrix_build_projection_perspective_fov", {60, 0, 1, 100},
         "matrix_build_projection_perspective_fov() - can't have fov or aspect of zero"},
        {"matrix_multiply", {Translation(0, 0, 0)}, "Illegal argument count expected 2 got 1"},
        {"matrix_multiply", {1, 2}, "Illegal argument type expected array"},
        {"matrix_multiply", {shortArray, Translation(0, 0, 0)}, "Illegal matrix expected array with 16 elements"},
        {"matrix_transform_vertex", {shortArray, 1, 2, 3}, "Illegal argument type"},
        {"matrix_stack_push", {5}, "matrix_stack_push() - argument must be matrix"},
        {"matrix_stack_push", {shortArray}, "matrix_stack_push() - matrix not valid"},
        {"matrix_stack_set", {5}, "matrix_stack_set() - expects matrix"},
        {"matrix_stack_set", {shortArray}, "matrix_stack_set() - Illegal matrix"},
    };
    for (const Case& c : cases)
    {
        // The text stays empty when the call does not throw, and then the search below finds
        // nothing and the case fails with its name.
        std::string error;
        try
        {
            CallArgs(c.name, c.args);
        }
        catch (const ZrTXSException& e)
        {
            error = e.Message();
        }
        EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": " << error;
    }
    // A refused matrix leaves the stack as it was.
    EXPECT_EQ(Call("matrix_stack_is_empty").Real(), 1.0);
}

// matrix_set and matrix_get reach the renderer, so this fixture starts the recorded graphics
// before it registers the builtins.
class Graphics3DRecorded : public RecordedGraphics
{
protected:
    void SetUp() override
    {
        RecordedGraphics::SetUp();
        Init3DFunctions();
    }
};

TEST_F(Graphics3DRecorded, MatrixSetAndGetReachTheRenderer)
{
    // 2 is a valid matrix type, while 3 and -1 are refused in the error table above. Element 13
    // read back below is the y offset, 6.
    Call("matrix_set", {2, Translation(5, 6, 7)});
    EXPECT_EQ(Elements(Call("matrix_get", {2}))[13], 6.0);
}

// Follows the stack from empty through composing, the limit of 50 and popping at the bottom. The
// stack is global, so the parts are separated by matrix_stack_clear.
TEST_F(Graphics3D, MatrixStackHoldsFiftyAndComposesPushedMatrices)
{
    EXPECT_EQ(Call("matrix_stack_is_empty").Real(), 1.0);
    Call("matrix_stack_push", {Translation(1, 0, 0)});
    EXPECT_EQ(Elements(Call("matrix_stack_top"))[12], 1.0);
    // N x M: the scale acts first, then the translation below it.
    Call("matrix_stack_push", {Scale(3, 3, 3)});
    // The top is the scale times the translation already there. Element 0 is 3 and the offset
    // stays 1; in the opposite order the offset would have become 3.
    const std::vector<double> top = Elements(Call("matrix_stack_top"));
    EXPECT_EQ(top[0], 3.0);
    EXPECT_EQ(top[12], 1.0);
    Call("matrix_stack_clear");

    // A push without an argument also takes a place. After 50 of them the next one is refused and
    // the top index stays at 50.
    for (int i = 0; i < 50; ++i)
        Call("matrix_stack_push");
    EXPECT_NE(CallError("matrix_stack_push").find("matrix_stack_push() - stack is full"), std::string::npos);
    EXPECT_EQ(g_MatrixStack.top, 50);

    // Popping below the bottom leaves the identity, even after a set.
    Call("matrix_stack_clear");
    // Replaces the top matrix without pushing, so the stack still has nothing to pop. The pop that
    // follows puts the identity in its place, and element 12 goes from 9 to 0.
    Call("matrix_stack_set", {Translation(9, 9, 9)});
    EXPECT_EQ(Elements(Call("matrix_stack_top"))[12], 9.0);
    Call("matrix_stack_pop");
    EXPECT_EQ(Call("matrix_stack_is_empty").Real(), 1.0);
    EXPECT_EQ(Elements(Call("matrix_stack_top"))[12], 0.0);
}

// The getter works out the mode from the blend factors in force, so factors set by hand can read
// back as a mode. The pair 5, 6 gives mode 0 and the pair 1, 4 gives mode 3.
TEST_F(Graphics3D, BlendModesMapBackAndForth)
{
    Call("gpu_set_blendmode", {2});
    EXPECT_EQ(Call("gpu_get_blendmode").Real(), 2.0);
    Call("gpu_set_blendmode_ext", {5, 6});
    EXPECT_EQ(Call("gpu_get_blendmode").Real(), 0.0);
    // Separate alpha factors 2, 2 beside 5, 6 belong to no mode, and the getter answers -1.
    Call("gpu_set_blendmode_ext_sepalpha", {5, 6, 2, 2});
    EXPECT_EQ(Call("gpu_get_blendmode").Real(), -1.0);
    EXPECT_EQ(Elements(Call("gpu_get_blendmode_ext_sepalpha")), (std::vector<double>{5, 6, 2, 2}));
    // The array form needs two values and ignores what follows them: the 7 is not used.
    Call("gpu_set_blendmode_ext", {ArrayOf({1, 4, 7})});
    EXPECT_EQ(Elements(Call("gpu_get_blendmode_ext")), (std::vector<double>{1, 4}));
    EXPECT_EQ(Call("gpu_get_blendmode").Real(), 3.0);
}

TEST_F(Graphics3D, FogColourMaskAndSamplerStates)
{
    Call("gpu_set_fog", {1, 0x0000FF, 10, 100});
    Call("gpu_set_fog", {0, 255, 20, 200}); // disabled: the old values stay
    EXPECT_EQ(Elements(Call("gpu_get_fog")), (std::vector<double>{0, double(0xFF0000FFu), 10, 100}));
    // The array form of the same call. The colour comes back with its top byte set: 0x00FF00 reads
    // as 0xFF00FF00.
    Call("gpu_set_fog", {ArrayOf({1, 0x00FF00, 1.5, 2.5})});
    EXPECT_EQ(Elements(Call("gpu_get_fog")), (std::vector<double>{1, double(0xFF00FF00u), 1.5, 2.5}));

    // The four flags become bits 1, 2, 4 and 8 in the order red, green, blue, alpha. Red and blue
    // alone give 1 + 4 = 5.
    Call("gpu_set_colourwriteenable", {Value::Bool(true), Value::Bool(false), Value::Bool(true), Value::Bool(false)});
    EXPECT_EQ(g_RenderStateManager.GetRenderState(RS_COLORWRITEENABLE), 5u);
    EXPECT_EQ(Elements(Call("gpu_get_colorwriteenable")), (std::vector<double>{1, 0, 1, 0}));

    // The form without a stage has to reach the sampler state of all eight stages, which the loop
    // reads from the state manager.
    Call("gpu_set_texrepeat", {Value::Bool(true)});
    for (int stage = 0; stage < 8; ++stage)
        EXPECT_EQ(g_RenderStateManager.GetSamplerState(stage, SS_ADDRESSV), 0u);
    EXPECT_EQ(Call("gpu_get_texrepeat").Real(), 1.0);

    Call("gpu_set_tex_max_aniso", {4});
    Call("gpu_set_tex_max_aniso_ext", {3, 20}); // logged, nothing changes
    Call("gpu_set_tex_max_aniso_ext", {9, 8});  // stage 9: nothing, silently
    // Stage 3 still has the 4 that the call without a stage gave it, since 20 was refused.
    EXPECT_EQ(Call("gpu_get_tex_max_aniso_ext", {3}).Real(), 4.0);
    Call("gpu_set_tex_mip_bias_ext", {2, -0.5});
    EXPECT_EQ(Call("gpu_get_tex_mip_bias_ext", {2}).Real(), -0.5);
    // Reading a stage outside 0 to 7 gives -1 and raises no error.
    EXPECT_EQ(Call("gpu_get_tex_mip_bias_ext", {8}).Real(), -1.0);

    // The same 0.6 counts as true here, while the depth test below takes its whole part, 0.
    Call("gpu_set_zwriteenable", {0.6});
    EXPECT_EQ(Call("gpu_get_zwriteenable").Real(), 1.0);
    Call("gpu_set_ztestenable", {0.6}); // read as an integer: 0
    EXPECT_EQ(Call("gpu_get_ztestenable").Real(), 0.0);
}

// The messages are matched as written, including the names they use: gpu_get_colourwriteenable
// reports itself under another spelling, so the expected text cannot be built from the builtin's
// name. Light index 8 is the first one past the valid range of 0 to 7.
TEST_F(Graphics3D, StateBuiltinsReportTheirArgumentErrors)
{
    struct Case
    {
        const char* name;
        std::vector<Value> args;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"gpu_set_blendenable", {}, "gpu_set_blendenable() - wrong number of parameters (takes a single true\false parameter)"},
        {"gpu_set_zfunc", {1, 2}, "gpu_set_zfunc() - should be passed a single parameter"},
        {"gpu_set_fog", {1, 2}, "gpu_set_fog() - wrong number of parameters (parameters are (enable, color, start, end))"},
        {"gpu_set_fog", {ArrayOf({1, 2, 3})}, "gpu_set_fog() - invalid array (must be 4 values)"},
        {"gpu_set_blendmode_ext", {ArrayOf({1})}, "gpu_set_blendmode_ext() - invalid array (must be 2 values)"},
        {"gpu_set_colourwriteenable", {1}, "gpu_set_colourwriteenable() - should be passed four parameters"},
        {"gpu_set_texfilter_ext", {1}, "gpu_set_texfilter_ext() - incorrect number of parameters, should be (stage,linear)"},
        {"gpu_get_cullmode", {1}, "gpu_get_cullmode() - shouldn't take any arguments"},
        {"gpu_get_colourwriteenable", {1}, "gpu_get_colorwriteenable_r() - shouldn't take any arguments"},
        {"gpu_get_tex_max_mip_ext", {}, "gpu_get_texmaxmip_ext() - should take stage index"},
        {"gpu_set_state", {}, "gpu_set_state() - wrong number of arguments - should take ds_map"},
        {"gpu_set_state", {12345}, "gpu_set_state() - ds_map index is invalid"},
        {"draw_light_define_direction", {8, 0, 0, 1, 0}, "Light index out of range - must be between 0 and 7 (inclusive)"},
        {"draw_light_get", {}, "draw_light_get() - wrong number of arguments - should take light index"},
        {"draw_light_get", {8}, "draw_light_get() - light index out of range"},
    };
    for (const Case& c : cases)
    {
        // Declared inside the loop, so a message from an earlier case cannot satisfy a later one.
        std::string error;
        try
        {
            CallArgs(c.name, c.args);
        }
        catch (const ZrTXSException& e)
        {
            error = e.Message();
        }
        EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": " << error;
    }
}

TEST_F(Graphics3D, GetStateRoundTripRestoresEveryState)
{
    Call("gpu_set_fog", {1, 0x123456, 3.25, 40});
    Call("gpu_set_blendmode", {1});
    Call("gpu_set_tex_max_mip_ext", {7, 4.5});
    const Value saved = Call("gpu_get_state");
    // The raw 32 bits of the stored fog start; the restored state has to match them bit for bit.
    const uint32_t savedFogStart = g_RenderStateManager.GetRenderState(RS_FOGSTART);

    // The map holds 18 + 80 entries with floats as floats.
    EXPECT_EQ(Call("ds_map_size", {saved}).Real(), 98.0);
    EXPECT_EQ(Call("ds_map_find_value", {saved, "fogstart"}).Real(), 3.25);
    // Sampler keys end in their stage number, so this one belongs to stage 7. Ten such keys for
    // each of the eight stages make up the 80.
    EXPECT_EQ(Call("ds_map_find_value", {saved, "maxmip7"}).Real(), 4.5);

    // Overwrites the three settings with other values, so what is read after gpu_set_state must
    // have come from the map.
    Call("gpu_set_fog", {1, 0, 9, 9});
    Call("gpu_set_blendmode", {3});
    Call("gpu_set_tex_max_mip_ext", {7, 0});
    Call("gpu_set_state", {saved});
    EXPECT_EQ(g_RenderStateManager.GetRenderState(RS_FOGSTART), savedFogStart);
    EXPECT_EQ(Call("gpu_get_blendmode").Real(), 1.0);
    EXPECT_EQ(Call("gpu_get_tex_max_mip_ext", {7}).Real(), 4.5);

    // A key with a stage outside 0-7 is ignored by the state manager; a
    // render key alone touches only its own state.
    const Value partial = Call("ds_map_create");
    Call("ds_map_add", {partial, "mipbias12", 3});
    Call("ds_map_add", {partial, "srcblend", 2});
    Call("gpu_set_state", {partial});
    // Only the key "srcblend" was in the map, so the alpha factor keeps the 5 left by the state
    // restored above.
    EXPECT_EQ(g_RenderStateManager.GetRenderState(RS_SRCBLEND), 2u);
    EXPECT_EQ(g_RenderStateManager.GetRenderState(RS_SRCBLENDALPHA), 5u);
}

// draw_light_get returns seven numbers. The first tells whether the light is on and the second is
// 0 for a direction and 1 for a point; the last is the colour with its top byte set.
TEST_F(Graphics3D, LightsReadBackAsDefined)
{
    Call("draw_light_define_direction", {0, 0, 0, 2, 0xFFFFFF});
    // The direction (0, 0, 2) comes back as (0, 0, -1): brought to length one and turned round.
    // The colour 0xFFFFFF reads as 4294967295, which is 0xFFFFFFFF.
    EXPECT_EQ(Elements(Call("draw_light_get", {0})), (std::vector<double>{0, 0, 0, 0, -1, 1, 4294967295.0}));
    Call("draw_light_enable", {0, Value::Bool(true)});
    EXPECT_EQ(Elements(Call("draw_light_get", {0}))[0], 1.0);

    Call("draw_light_define_point", {3, 10, 20, 30, 100, 0x0000FF});
    // Unlike a direction, a point's position is returned as given, followed by the range 100.
    EXPECT_EQ(Elements(Call("draw_light_get", {3})), (std::vector<double>{0, 1, 10, 20, 30, 100, double(0xFF0000FFu)}));

    Call("draw_light_define_ambient", {0x203040});
    // The ambient colour reads back without the added top byte.
    EXPECT_EQ(Call("draw_light_get_ambient").Real(), double(0x203040));
    Call("draw_set_lighting", {Value::Bool(true)});
    EXPECT_EQ(Call("draw_get_lighting").Real(), 1.0);
    EXPECT_EQ(g_RenderStateManager.GetRenderState(RS_LIGHTING), 1u);
}
