// The per-step sequence update and the sprite animation that sprites with a
// sequence of their own run through it.
#pragma once

#include <cstdint>

class CInstance;
class CLayerSpriteElement;
class CRoom;

// Every sequence element of the room: head advanced and wrapped, tracks
// evaluated into nodes, passed messages and moments collected; then the
// messages dispatched and the moments run.
void Sequence_UpdateElements(CRoom* room);

// An instance whose sprite has a sequence: its head advanced (true); false
// when the sprite has none.
bool Sequence_AdvanceInstance(CInstance* instance);
// image_index set on such an instance: the head moves to the frame's key.
void Sequence_InstanceImageIndexSet(CInstance* instance, float value);
// A sprite element whose sprite has a sequence (true); false otherwise.
bool Sequence_AdvanceSpriteElement(CLayerSpriteElement* element, double frameRate);
// layer_sprite_index on such an element; false when its sequence shows no
// frames.
bool Sequence_SetSpriteElementIndex(CLayerSpriteElement* element, float value);
// A room record's sequence list: a "Sequence" layer with one element per
// live sequence, made when the room starts.
void Sequence_AddElementsToRoom(CRoom* room, uint32_t listOffset);
