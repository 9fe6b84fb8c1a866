// Debug drawing of a world with the runner's primitives: the library walks
// the world and this renderer turns its metres back into pixels.
#pragma once

#include "Files/Physics/Library/PhysicsLibrary.h"

class CPhysicsWorld;
class CInstance;

class PhysicsDebugRender : public PlDebugDraw
{
public:
    explicit PhysicsDebugRender(CPhysicsWorld* world) : m_world(world) {}
    void Polygon(const PlVec* vertices, int32_t count, const PlColour& colour) override;
    void SolidPolygon(const PlVec* vertices, int32_t count, const PlColour& colour) override;
    void Circle(const PlVec& centre, float radius, const PlColour& colour) override;
    void SolidCircle(const PlVec& centre, float radius, const PlVec& axis, const PlColour& colour) override;
    void Segment(const PlVec& p1, const PlVec& p2, const PlColour& colour) override;
    void Transform(const PlVec& position, float angle) override;
    // The particles as outlined circles in their own colours.
    void Particles();

private:
    CPhysicsWorld* m_world;
};

// The calling instance's fixtures and joints in the current draw colour.
void Physics_DrawInstanceDebug(CPhysicsWorld* world, CInstance* instance);
// Particles drawn with a sprite frame (physics_particle_draw and _ext).
void Physics_DrawParticles(CPhysicsWorld* world, uint32_t typeMask, int32_t category, int32_t sprite,
                           int32_t frame);
void Physics_DrawParticlesExt(CPhysicsWorld* world, uint32_t typeMask, int32_t category, int32_t sprite,
                              int32_t frame, float xscale, float yscale, float angle, uint32_t colour, float alpha);
