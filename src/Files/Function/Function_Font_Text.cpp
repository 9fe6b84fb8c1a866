// Text builtins: draw_set_font and the alignments, string_width and
// string_height, and the draw_text family over the text layout of the
// font code.
#include "Files/Code/Code_BuiltinBind.h"
#include "Files/Code/Code_Conversion.h"
#include "Files/Function/Function_Font.h"
#include "Files/Font/Font_Text.h"
#include "Platform/MemoryManager.h"

#include <cstring>

namespace
{

// The text form of any value (1.5 as "1.50", arrays and structs as their
// text), in a block of its own that the scope frees; made in the argument
// phase (a struct's toString runs there, before anything is drawn).
class ArgumentText
{
public:
    // m_text is already null from its initialiser when the converter receives its address; the
    // block left there belongs to this object.
    explicit ArgumentText(const RValue& value) { RValue_ToNewString(&m_text, &value, 1024); }
    // Taking the pointer and clearing the source keeps the block with a single owner, so it is
    // freed once.
    ArgumentText(ArgumentText&& other) noexcept : m_text(other.m_text) { other.m_text = nullptr; }
    ~ArgumentText() { MemFree(m_text); }
    ArgumentText(const ArgumentText&) = delete;
    ArgumentText& operator=(const ArgumentText&) = delete;
    ArgumentText& operator=(ArgumentText&&) = delete;
    // A null block reads as the empty text, so the layout code gets a valid string in either case.
    const char* Text() const { return m_text != nullptr ? m_text : ""; }

private:
    char* m_text = nullptr;
};

} // namespace

// Stands outside the unnamed namespace because a specialisation has to be declared in a namespace
// that encloses its template, and ahead of the registrations below because it must be declared
// before its first use.
template <> struct BuiltinArgReader<ArgumentText>
{
    // Returned by value as a temporary, which needs no copy; copying is deleted because two
    // objects would free the same block.
    static ArgumentText Read(RValue* a, int i) { return ArgumentText(a[i]); }
};

namespace
{

void SetFont(int32_t font)
{
    Text_SetFont(font);
}

double GetFont()
{
    return double(Text_GetFont());
}

void SetHAlign(int32_t align)
{
    // No range check is made here or in SetVAlign; the number goes to the text code as given.
    Text_SetHAlign(align);
}

double GetHAlign()
{
    return double(Text_GetHAlign());
}

void SetVAlign(int32_t align)
{
    Text_SetVAlign(align);
}

double GetVAlign()
{
    return double(Text_GetVAlign());
}

// The measuring builtins take their text through the const char* reader, not through ArgumentText
// as the drawing ones do.
double StringWidth(const char* text)
{
    // The plain forms pass -1 for both separation and width, which is the very call that
    // string_width_ext makes when a script gives -1, -1.
    return double(Text_StringWidth(text, -1, -1));
}

double StringHeight(const char* text)
{
    return double(Text_StringHeight(text, -1, -1));
}

double StringWidthExt(const char* text, int32_t separation, int32_t width)
{
    return double(Text_StringWidth(text, separation, width));
}

double StringHeightExt(const char* text, int32_t separation, int32_t width)
{
    return double(Text_StringHeight(text, separation, width));
}

// The script's order is x, y, text, while the text code wants the text and its layout first and
// the position after them.
void DrawText(float x, float y, const ArgumentText& text)
{
    Text_Draw(text.Text(), -1, -1, x, y);
}

void DrawTextExt(float x, float y, const ArgumentText& text, int32_t separation, int32_t width)
{
    Text_Draw(text.Text(), separation, width, x, y);
}

void DrawTextTransformed(float x, float y, const ArgumentText& text, float xscale, float yscale, float angle)
{
    Text_DrawTransformed(text.Text(), -1, -1, x, y, xscale, yscale, angle);
}

void DrawTextExtTransformed(float x, float y, const ArgumentText& text, int32_t separation, int32_t width, float xscale,
                            float yscale, float angle)
{
    Text_DrawTransformed(text.Text(), separation, width, x, y, xscale, yscale, angle);
}

// The four colours arrive signed and are cast bit for bit: -1 becomes 0xFFFFFFFF.
void DrawTextColour(float x, float y, const ArgumentText& text, int32_t c1, int32_t c2, int32_t c3, int32_t c4,
                    float alpha)
{
    Text_DrawColour(text.Text(), -1, -1, uint32_t(c1), uint32_t(c2), uint32_t(c3), uint32_t(c4), x, y,
                    alpha);
}

// Scripts give scales and angle before the colours, but Text_DrawTransformedColour takes the
// colours first, then position, scales and angle. Integers and floats convert to each other
// silently, so arguments put in the wrong order would still compile.
void DrawTextTransformedColour(float x, float y, const ArgumentText& text, float xscale, float yscale, float angle,
                               int32_t c1, int32_t c2, int32_t c3, int32_t c4, float alpha)
{
    Text_DrawTransformedColour(text.Text(), -1, -1, uint32_t(c1), uint32_t(c2), uint32_t(c3),
                               uint32_t(c4), x, y, xscale, yscale, angle, alpha);
}

void DrawTextExtColour(float x, float y, const ArgumentText& text, int32_t separation, int32_t width, int32_t c1,
                       int32_t c2, int32_t c3, int32_t c4, float alpha)
{
    Text_DrawColour(text.Text(), separation, width, uint32_t(c1), uint32_t(c2), uint32_t(c3),
                    uint32_t(c4), x, y, alpha);
}

// The full form, with 13 arguments: position and text, separation and width, two scales and an
// angle, four colours and the alpha.
void DrawTextExtTransformedColour(float x, float y, const ArgumentText& text, int32_t separation, int32_t width,
                                  float xscale, float yscale, float angle, int32_t c1, int32_t c2, int32_t c3,
                                  int32_t c4, float alpha)
{
    Text_DrawTransformedColour(text.Text(), separation, width, uint32_t(c1), uint32_t(c2),
                               uint32_t(c3), uint32_t(c4), x, y, xscale, yscale, angle, alpha);
}

} // namespace

// Both spellings of colour are bound to the same function, so a change reaches the two names
// together. The counts must match the parameter lists, as in 10 for draw_text_ext_colour: three,
// two, four and one.
void Font_RegisterTextBuiltins()
{
    RegisterBuiltin("draw_get_font", Builtin_Bind<GetFont>, 0);
    RegisterBuiltin("draw_set_font", Builtin_Bind<SetFont>, 1);
    RegisterBuiltin("draw_get_halign", Builtin_Bind<GetHAlign>, 0);
    RegisterBuiltin("draw_set_halign", Builtin_Bind<SetHAlign>, 1);
    RegisterBuiltin("draw_get_valign", Builtin_Bind<GetVAlign>, 0);
    RegisterBuiltin("draw_set_valign", Builtin_Bind<SetVAlign>, 1);
    RegisterBuiltin("string_width", Builtin_Bind<StringWidth>, 1);
    RegisterBuiltin("string_height", Builtin_Bind<StringHeight>, 1);
    RegisterBuiltin("string_width_ext", Builtin_Bind<StringWidthExt>, 3);
    RegisterBuiltin("string_height_ext", Builtin_Bind<StringHeightExt>, 3);
    RegisterBuiltin("draw_text", Builtin_Bind<DrawText>, 3);
    RegisterBuiltin("draw_text_ext", Builtin_Bind<DrawTextExt>, 5);
    RegisterBuiltin("draw_text_transformed", Builtin_Bind<DrawTextTransformed>, 6);
    RegisterBuiltin("draw_text_ext_transformed", Builtin_Bind<DrawTextExtTransformed>, 8);
    RegisterBuiltin("draw_text_color", Builtin_Bind<DrawTextColour>, 8);
    RegisterBuiltin("draw_text_colour", Builtin_Bind<DrawTextColour>, 8);
    RegisterBuiltin("draw_text_transformed_color", Builtin_Bind<DrawTextTransformedColour>, 11);
    RegisterBuiltin("draw_text_transformed_colour", Builtin_Bind<DrawTextTransformedColour>, 11);
    RegisterBuiltin("draw_text_ext_color", Builtin_Bind<DrawTextExtColour>, 10);
    RegisterBuiltin("draw_text_ext_colour", Builtin_Bind<DrawTextExtColour>, 10);
    RegisterBuiltin("draw_text_ext_transformed_color", Builtin_Bind<DrawTextExtTransformedColour>, 13);
    RegisterBuiltin("draw_text_ext_transformed_colour", Builtin_Bind<DrawTextExtTransformedColour>, 13);
}
