#include "Files/Sprite/Sprite_SkeletonInfo.h"

// PENDING(skeletons): "num_atlas", "atlas_textures", "premultiplied" and,
// with loaded skeleton data, "animation_names", "skin_names", "bones" and
// "slots".
void SkeletonSprite_AddInfoMembers(CSprite*, ZrObjectBase*) {}
