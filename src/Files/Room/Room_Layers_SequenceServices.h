// What the layers need of the sequences above them: sequence elements start
// and end their sequence instance and are drawn by the sequences, and sprite
// elements whose sprite has a sequence of its own are animated through it.
// The sequences install these at start-up; a null member leaves sequence
// elements without instance (drawn as nothing) and sprite elements on their
// own frames.
#pragma once

class CLayer;
class CLayerSequenceElement;
class CLayerSpriteElement;
class CRoom;

struct LayerSequenceServices
{
    // Starts the element's sequence instance (its "event_create" runs);
    // false when none could be made.
    bool (*createElement)(CRoom* room, CLayerSequenceElement* element) = nullptr;
    // Its "event_clean_up" runs and the instance goes.
    void (*releaseElement)(CRoom* room, CLayerSequenceElement* element) = nullptr;
    void (*drawElement)(CRoom* room, CLayer* layer, CLayerSequenceElement* element) = nullptr;
    // The per-step animation of a sprite element; false when its sprite
    // has no sequence.
    bool (*advanceSprite)(CLayerSpriteElement* element, double frameRate) = nullptr;
    // layer_sprite_index; false when the sprite's sequence shows no frames.
    bool (*setSpriteIndex)(CLayerSpriteElement* element, float value) = nullptr;
};
extern LayerSequenceServices g_LayerSequenceServices;
