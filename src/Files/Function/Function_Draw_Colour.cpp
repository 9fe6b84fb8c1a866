// Colour arithmetic of the graphics family (make_colour_*, colour_get_*,
// merge_colour).
#include "Files/Code/Code_BuiltinBind.h"
#include "Files/Function/Function_Draw.h"
#include "Files/Support/Support_Colour.h"

namespace
{

// Packs and unpacks colours held as integers with red in the low byte, green in the next and blue
// in the third, so 255, 128, 0 packs to 255 + 128 * 256 = 33023. The sum is done unsigned because
// signed overflow is undefined in C++. The hue, saturation and value functions go through the
// shared colour conversions instead.
double MakeRGB(int32_t r, int32_t g, int32_t b)
{
    // 32-bit arithmetic without clamping: an overflowing red spills into green.
    return double(int32_t(uint32_t(r) + uint32_t(g) * 256u + uint32_t(b) * 65536u));
}

double MakeHSV(float h, float s, float v)
{
    // Limits the local copies in place before the conversion reads them.
    Colour_Clamp255(h, s, v);
    return double(Colour_FromHSV(ColourHSV{h, s, v}));
}

double Red(int32_t colour)
{
    return double(colour & 0xFF);
}

double Green(int32_t colour)
{
    // With 33023 the shift gives 128, and the mask then removes blue.
    return double((colour >> 8) & 0xFF);
}

double Blue(int32_t colour)
{
    // The mask also drops the sign bits a negative colour shifts in: -1 gives 255, not -1.
    return double((colour >> 16) & 0xFF);
}

double Hue(int32_t colour)
{
    // Converts the whole colour and keeps one component; Saturation and Value repeat the same
    // conversion for theirs.
    return double(Colour_ToHSV(uint32_t(colour)).hue);
}

double Saturation(int32_t colour)
{
    return double(Colour_ToHSV(uint32_t(colour)).saturation);
}

double Value(int32_t colour)
{
    return double(Colour_ToHSV(uint32_t(colour)).value);
}

double Merge(int32_t c1, int32_t c2, float amount)
{
    return double(Colour_Merge(uint32_t(c1), uint32_t(c2), amount));
}

} // namespace

void Draw_RegisterColourBuiltins()
{
    // Both spellings bind the same function, so a change to one reaches the other.
    RegisterBuiltin("make_color_rgb", Builtin_Bind<MakeRGB>, 3);
    RegisterBuiltin("make_colour_rgb", Builtin_Bind<MakeRGB>, 3);
    RegisterBuiltin("make_color_hsv", Builtin_Bind<MakeHSV>, 3);
    RegisterBuiltin("make_colour_hsv", Builtin_Bind<MakeHSV>, 3);
    RegisterBuiltin("color_get_red", Builtin_Bind<Red>, 1);
    RegisterBuiltin("colour_get_red", Builtin_Bind<Red>, 1);
    RegisterBuiltin("color_get_green", Builtin_Bind<Green>, 1);
    RegisterBuiltin("colour_get_green", Builtin_Bind<Green>, 1);
    RegisterBuiltin("color_get_blue", Builtin_Bind<Blue>, 1);
    RegisterBuiltin("colour_get_blue", Builtin_Bind<Blue>, 1);
    RegisterBuiltin("color_get_hue", Builtin_Bind<Hue>, 1);
    RegisterBuiltin("colour_get_hue", Builtin_Bind<Hue>, 1);
    RegisterBuiltin("color_get_saturation", Builtin_Bind<Saturation>, 1);
    RegisterBuiltin("colour_get_saturation", Builtin_Bind<Saturation>, 1);
    RegisterBuiltin("color_get_value", Builtin_Bind<Value>, 1);
    RegisterBuiltin("colour_get_value", Builtin_Bind<Value>, 1);
    RegisterBuiltin("merge_color", Builtin_Bind<Merge>, 3);
    RegisterBuiltin("merge_colour", Builtin_Bind<Merge>, 3);
}
