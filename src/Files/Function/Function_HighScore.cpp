// The highscore_* builtins over the highscore table (Support_HighScore.h).
#include "Files/Function/Function_HighScore.h"

#include "Files/Code/Code_BuiltinBind.h"
#include "Files/Font/Font_Text.h"
#include "Files/Support/Support_HighScore.h"

namespace
{

void HighscoreClear()
{
    HighScore_Clear();
}

void HighscoreAdd(const char* name, int32_t score)
{
    HighScore_Add(name, score);
}

// The place is passed on unchecked; what an unused place gives is decided by the table.
double HighscoreValue(int32_t place)
{
    return double(HighScore_GetValue(place));
}

std::string HighscoreName(int32_t place)
{
    return HighScore_GetName(place);
}

// The table in the current font, colour and alignment, with the default line
// separation and no wrapping.
void DrawHighscore(int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
    // HighScore_Draw does the layout and calls back here to measure and draw text, which keeps the
    // table's code free of the font code.
    HighScoreTextSink sink;
    // The lambdas capture nothing, so user can stay null. Drawing and measuring pass the same -1,
    // -1, so the widths used for the layout match the text drawn.
    sink.draw = [](void*, const char* text, int32_t x, int32_t y) { Text_Draw(text, -1, -1, float(x), float(y)); };
    sink.width = [](void*, const char* text) { return Text_StringWidth(text, -1, -1); };
    sink.user = nullptr;
    HighScore_Draw(x1, y1, x2, y2, sink);
}

} // namespace

void InitHighScoreFunctions()
{
    // The order matters: the table is set up first, then filled from the saved file, and both
    // happen before scripts can reach the builtins.
    HighScore_Init();
    HighScore_Load();
    RegisterBuiltin("highscore_clear", Builtin_Bind<HighscoreClear>, 0);
    RegisterBuiltin("highscore_add", Builtin_Bind<HighscoreAdd>, 2);
    RegisterBuiltin("highscore_value", Builtin_Bind<HighscoreValue>, 1);
    RegisterBuiltin("highscore_name", Builtin_Bind<HighscoreName>, 1);
    RegisterBuiltin("draw_highscore", Builtin_Bind<DrawHighscore>, 4);
}
