// What the world draws with: the vertex batch and the filled rectangle of
// the graphics core, the current draw colour and depth, and the view area
// of a camera. Graphics is a later layer, so it installs these functions at
// start-up (Run_SetDrawServices); while a member is null the world draws
// nothing through it and knows no camera.
//
// PENDING(graphics): the graphics core installs every member; until then
// path and grid drawing draw nothing and version-2 views have no camera.
#pragma once

#include <cstdint>

// A vertex of the untextured line strips the world draws: position,
// depth and the packed colour 0xAABBGGRR.
struct WorldVertex
{
    float x, y, z;
    uint32_t colour;
};

constexpr int32_t WORLD_PRIMITIVE_LINE_STRIP = 3;

struct WorldDrawServices
{
    // Space for count vertices of the primitive kind (no texture) in the
    // current batch, which is flushed first when it cannot take them; null
    // when count exceeds the batch (maxBatchVertices).
    WorldVertex* (*allocVertices)(int32_t primitiveKind, int32_t count);
    int32_t maxBatchVertices;
    // The packed draw colour and the current drawing depth.
    uint32_t (*drawColour)();
    float (*drawDepth)();
    // A rectangle with four corner colours (0xBBGGRR), filled unless
    // outline, in the current draw alpha.
    void (*rectangleColour)(uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, bool outline, float x1,
                            float y1, float x2, float y2);
    // The four corners of camera id's view area in the room, in the order
    // of the clip-space corners (-1, 1), (1, 1), (1, -1), (-1, -1) mapped back
    // (the camera updated first when dirty); false when the id names none.
    bool (*cameraViewCorners)(int32_t camera, float corners[8]);
};

// Installs the graphics layer's functions (a copy is kept); null resets.
void Run_SetDrawServices(const WorldDrawServices* services);
const WorldDrawServices& Run_DrawServices();
