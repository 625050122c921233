// Plain value types shared by every subsystem. Memory layouts are fixed: matrices
// go to the graphics driver unchanged, packed colours go into vertex arrays.
#pragma once

#include <cstdint>

namespace voxa {

struct Vector2 {
  float x = 0, y = 0;
};

struct Vector3 {
  float x = 0, y = 0, z = 0;
};

struct Vector4 {
  float x = 0, y = 0, z = 0, w = 0;
};

struct Color {
  float r = 0, g = 0, b = 0, a = 0;
};

// Left, top, right, bottom; kept as four plain floats like the project data.
struct Rect {
  float left = 0, top = 0, right = 0, bottom = 0;
};

// Column-major: row r, column c is at index c * 4 + r; translation at 12..14.
struct Matrix4 {
  float m[16] = {};
};

// Red in the lowest byte, alpha in the highest.
using PackedColor = uint32_t;

static_assert(sizeof(Vector3) == 12 && sizeof(Color) == 16 && sizeof(Matrix4) == 64);

}  // namespace voxa
