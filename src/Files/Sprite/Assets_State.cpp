#include "Files/Sprite/Assets_State.h"

#include "Files/Sprite/Sprite_Main.h"

void Assets_InstallServices()
{
    Sprite_InstallServices();
}

void Assets_ResetState()
{
    Sprite_Reset();
}
