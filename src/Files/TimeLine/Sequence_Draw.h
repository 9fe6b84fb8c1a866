// Sequence drawing: a sequence element drawn from the evaluation nodes of
// its last update (the layer drawing calls it).
#pragma once

class CLayer;
class CLayerSequenceElement;
class CRoom;

void Sequence_DrawElement(CRoom* room, CLayer* layer, CLayerSequenceElement* element);
// Forgets the clip-mask levels (a game ends).
void Sequence_ResetDrawing();
