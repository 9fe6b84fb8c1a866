/*
 * Keeps the single table of drawing functions, which is replaced whole.
 */
#include "Files/Run/Run_DrawServices.h"

namespace
{

WorldDrawServices g_DrawServices = {};

} // namespace

void Run_SetDrawServices(const WorldDrawServices* services)
{
    g_DrawServices = services != nullptr ? *services : WorldDrawServices{};
}

const WorldDrawServices& Run_DrawServices()
{
    // A reference, so a caller holding it sees later installs.
    return g_DrawServices;
}
