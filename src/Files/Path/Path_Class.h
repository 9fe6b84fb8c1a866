// CPath: a path asset, a list of control points (position and a speed
// factor) that instances follow, motion planners write and draw_path draws.
// The control points are joined by straight segments or by a smooth curve,
// open or closed; after every change the internal points (the polyline
// actually walked, with the length along it) are computed again, so they
// always describe the current points, kind, closed flag and precision.
// Main thread only.
#pragma once

#include "Platform/Platform_Array.h"

#include <cstdint>

struct CPathPoint
{
    float x, y, speed;
};

struct CPathInternalPoint
{
    float x, y, speed;
    float l; // length from the first internal point
};

constexpr int32_t PATH_KIND_STRAIGHT = 0;
constexpr int32_t PATH_KIND_SMOOTH = 1;
constexpr int32_t PATH_PRECISION_MAX = 8;

class CPath
{
public:
    // No points, straight, closed, precision 4, length 0.
    CPath() { Init(); }
    CPath(const CPath&) = delete;
    CPath& operator=(const CPath&) = delete;

    void Init();

    // A path of the path chunk: kind and precision as given (precision
    // clamped to 0..8), closed when non-zero, count points of three floats
    // {x, y, speed} read little-endian from points.
    void LoadFromChunk(int32_t kind, bool closed, int32_t precision, const uint8_t* points, uint32_t count);

    // Appends a point; its index.
    int32_t AddPoint(float x, float y, float speed);
    // Only for 0 <= n <= count; points n.. move up.
    void InsertPoint(int32_t n, float x, float y, float speed);
    // Only for 0 <= n < count.
    void ChangePoint(int32_t n, float x, float y, float speed);
    void DeletePoint(int32_t n);
    // Frees both arrays; counts and length 0.
    void Clear();
    // Kind 0 or 1; anything else is 0.
    void SetKind(int32_t kind);
    void SetClosed(bool closed);
    // Clamped to 0..8.
    void SetPrecision(int32_t precision);
    void Reverse();
    void Shift(float dx, float dy);
    // x (Mirror) or y (Flip) reflected about the centre of the points'
    // bounding box.
    void Mirror();
    void Flip();
    // About that centre; positive angles turn anticlockwise on screen.
    void Rotate(float degrees);
    void Rescale(float xscale, float yscale);
    // Copies of the other path's control points at the end.
    void Append(const CPath* other);
    // Kind, closed flag, precision and control points.
    void CopyFrom(const CPath* other);

    // Control point n; out of range the point (0, 0) with speed 1.
    CPathPoint GetPoint(int32_t n) const;
    // Position and speed factor at the fraction t of the length (clamped
    // to 0..1); an empty path gives (0, 0, 100).
    CPathPoint GetPosition(float t) const;
    float GetX(float t) const { return GetPosition(t).x; }
    float GetY(float t) const { return GetPosition(t).y; }
    float GetSpeed(float t) const { return GetPosition(t).speed; }

    float GetLength() const { return m_length; }
    int32_t GetNumber() const { return m_points.Count(); }
    int32_t GetKind() const { return m_kind; }
    bool GetClosed() const { return m_closed; }
    int32_t GetPrecision() const { return m_precision; }
    int32_t GetInternalCount() const { return m_internal.Count(); }
    const CPathInternalPoint& GetInternal(int32_t i) const { return m_internal[i]; }

    // draw_path: a line strip through the path at intervals of about 4
    // pixels, starting at (x, y) unless absolute, in the draw colour and
    // depth (through the world's drawing services).
    void Draw(bool absolute, float x, float y) const;

private:
    void ComputeInternal();
    void ComputeStraight();
    void ComputeSmooth();
    void SubdivideSmooth(int32_t depth, const CPathInternalPoint& a, const CPathInternalPoint& b,
                         const CPathInternalPoint& c);
    void AddInternal(float x, float y, float speed);
    void Centre(float* cx, float* cy) const;

    TArray<CPathPoint> m_points;
    TArray<CPathInternalPoint> m_internal;
    int32_t m_kind;
    bool m_closed;
    int32_t m_precision;
    float m_length;
};
