/*
 * Parses through strtod_l with one C locale object, made on the first call and kept thereafter.
 */
#include "Platform/Platform_NumberText.h"

#include <clocale>
#include <cstdlib>
#include <locale.h>

namespace
{

locale_t CLocale()
{
    static locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

} // namespace

double Text_StrToD(const char* text, char** end)
{
    return strtod_l(text, end, CLocale());
}
