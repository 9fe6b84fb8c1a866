// The highscore_* builtins over the highscore table (Support_HighScore.h).
#include "Files/Function/Function_HighScore.h"

#include "Files/Code/Code_BuiltinBind.h"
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

double HighscoreValue(int32_t place)
{
    return double(HighScore_GetValue(place));
}

std::string HighscoreName(int32_t place)
{
    return HighScore_GetName(place);
}

} // namespace

void InitHighScoreFunctions()
{
    HighScore_Init();
    HighScore_Load();
    RegisterBuiltin("highscore_clear", Builtin_Bind<HighscoreClear>, 0);
    RegisterBuiltin("highscore_add", Builtin_Bind<HighscoreAdd>, 2);
    RegisterBuiltin("highscore_value", Builtin_Bind<HighscoreValue>, 1);
    RegisterBuiltin("highscore_name", Builtin_Bind<HighscoreName>, 1);
    // PENDING(fonts): draw_highscore (4) is registered here once text can be
    // drawn: it lays the table out with HighScore_Draw over Text_Draw and
    // Text_StringWidth.
}
