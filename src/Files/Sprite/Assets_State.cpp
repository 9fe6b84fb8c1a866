#include "Files/Sprite/Assets_State.h"

#include "Files/Animation/SkeletonAnimation_Class.h"
#include "Files/Background/Background_Main.h"
#include "Files/Font/Font_Main.h"
#include "Files/Font/Font_Text.h"
#include "Files/Object/Instance_SpriteServices.h"
#include "Files/Sprite/Sprite_Main.h"

void Assets_InstallServices()
{
    Sprite_InstallServices();
    Background_InstallServices();
}

void Assets_ResetState()
{
    // The default font first: the text state points at it and at the fonts.
    Text_Shutdown();
    Font_ResetState();
    Background_Shutdown();
    Sprite_Reset();
    Instance_ForgetSkeletonSprites();
    Skeleton_ResetState();
}
