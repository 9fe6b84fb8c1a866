// The members that sprite_get_info adds for a skeleton sprite: its atlas
// pages, whether their colours are premultiplied and, when its skeleton
// data is loaded, its animations, skins, bones and slots. Called for every
// sprite of the skeleton kind; a sprite without skeleton data adds nothing.
#pragma once

class CSprite;
class ZrObjectBase;

void SkeletonSprite_AddInfoMembers(CSprite* sprite, ZrObjectBase* info);
