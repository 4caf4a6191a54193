/*
 * Plain value types for positions, rectangles and colours, compared component by component with no
 * tolerance for rounding.
 */
#pragma once
#include <cmath>

namespace engine {

struct Vector2 {
    float x = 0, y = 0;
    bool operator==(const Vector2&) const = default;
};

struct Vector3 {
    float x = 0, y = 0, z = 0;
    bool operator==(const Vector3&) const = default;
    Vector3 operator+(const Vector3& o) const { return {x + o.x, y + o.y, z + o.z}; }
    Vector3 operator-(const Vector3& o) const { return {x - o.x, y - o.y, z - o.z}; }
    Vector3 operator*(float s) const { return {x * s, y * s, z * s}; }
    float Length() const { return std::sqrt(x * x + y * y + z * z); }
    static Vector3 One() { return {1, 1, 1}; }
};

// A rectangle: its corner with the smallest coordinates, and its extent.
struct Rect {
    float x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Rect&) const = default;
    // The near edges count, the far ones do not: x = 0 with width 10 holds 0 but not 10, and a
    // zero or negative extent holds nothing.
    bool Contains(float px, float py) const { return px >= x && py >= y && px < x + width && py < y + height; }
    Vector2 Center() const { return {x + width * 0.5f, y + height * 0.5f}; }
};

// Opaque white by default; channels are not limited to 0..1 here.
struct Color {
    float r = 1, g = 1, b = 1, a = 1;
    bool operator==(const Color&) const = default;
};

}  // namespace engine
