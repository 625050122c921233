// Operations on the plain value types: vectors, matrices, colours and the scalar
// helpers that scripts and producers share. Intermediate sums are formed in double
// and every stored result is rounded to float once. Nothing here allocates or
// reports errors: invalid arithmetic yields infinities and NaNs.
//
// Depends on: math/vector_types.h. Threading: pure functions, any thread.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

#include "math/vector_types.h"

#ifndef __cpp_lib_bit_cast
// The browser build's C++ library (emscripten 3.1.6) predates std::bit_cast; its
// compiler has the built-in that std::bit_cast is made of.
namespace std {
template <class To, class From>
constexpr To bit_cast(const From& from) noexcept {
  return __builtin_bit_cast(To, from);
}
}  // namespace std
#endif

namespace voxa {

// ---- Vectors -------------------------------------------------------------

inline Vector2 Add(const Vector2& a, const Vector2& b) { return {a.x + b.x, a.y + b.y}; }
inline Vector3 Add(const Vector3& a, const Vector3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vector2 Subtract(const Vector2& a, const Vector2& b) { return {a.x - b.x, a.y - b.y}; }
inline Vector3 Subtract(const Vector3& a, const Vector3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vector2 Scale(const Vector2& v, float s) { return {v.x * s, v.y * s}; }
inline Vector3 Scale(const Vector3& v, float s) { return {v.x * s, v.y * s, v.z * s}; }
inline Vector3 DivideByScalar(const Vector3& v, float s) { return {v.x / s, v.y / s, v.z / s}; }

// In place: a becomes (a.x * b.x, a.y * b.y, a.z * b.z).
inline void MultiplyComponents(Vector3& a, const Vector3& b) {
  a.x *= b.x;
  a.y *= b.y;
  a.z *= b.z;
}

inline float Dot(const Vector2& a, const Vector2& b) {
  return static_cast<float>(double(a.x) * b.x + double(a.y) * b.y);
}
inline float Dot(const Vector3& a, const Vector3& b) {
  return static_cast<float>(double(a.x) * b.x + double(a.y) * b.y + double(a.z) * b.z);
}
inline float LengthSquared(const Vector3& v) { return Dot(v, v); }

float Length(const Vector2& v);
float Length(const Vector3& v);

// In place; a zero vector stays zero.
void Normalize(Vector2& v);
void Normalize(Vector3& v);

// v shortened to length max when it is longer, otherwise v itself.
Vector3 ClampLength(const Vector3& v, float max);

// Distance in the xy plane; z is ignored.
float Distance2D(const Vector3& a, const Vector3& b);

// All bits zero: -0.0 does not count as zero.
inline bool IsZero(const Vector3& v) {
  return (std::bit_cast<uint32_t>(v.x) | std::bit_cast<uint32_t>(v.y) | std::bit_cast<uint32_t>(v.z)) == 0;
}
inline bool IsOne(const Vector3& v) { return v.x == 1.0f && v.y == 1.0f && v.z == 1.0f; }

// Vectors compare as floats; rectangles and colours compare bit for bit.
inline bool Equal(const Vector3& a, const Vector3& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }
bool Equal(const Rect& a, const Rect& b);
bool Equal(const Color& a, const Color& b);

// ---- Scalars -------------------------------------------------------------

// A NaN x comes back unchanged.
inline float Clamp(float x, float lo, float hi) {
  if (x < lo) return lo;
  if (x > hi) return hi;
  return x;
}
inline int32_t Clamp(int32_t x, int32_t lo, int32_t hi) {
  if (x < lo) return lo;
  if (x > hi) return hi;
  return x;
}

// With a NaN operand the second argument wins.
inline float Min(float a, float b) { return a < b ? a : b; }
inline float Max(float a, float b) { return a > b ? a : b; }
inline int32_t Min(int32_t a, int32_t b) { return a < b ? a : b; }
inline int32_t Max(int32_t a, int32_t b) { return a > b ? a : b; }

float SmoothStep(float edge0, float edge1, float x);

// base^n by repeated squaring; n may be negative.
float IntPower(float base, int64_t n);
// Integral exponents up to 2^31 in magnitude go through IntPower, so negative bases
// work for them; any other exponent uses exp(e * ln(base)), NaN for a negative base.
float Power(float base, float exponent);

// Rounds toward -infinity. Results outside the int32 range, and NaN, give INT32_MIN.
int32_t Floor(float x);
// x - trunc(x), carrying the sign of x.
float Frac(float x);
float Ceil(float x);

float Tan(float x);
// Arguments outside [-1, 1] give NaN.
float ArcSin(float x);
float ArcCos(float x);
float ArcTan2(float y, float x);
float Log2(float x);

// Component rotations are stored in turns; 2*pi is taken in extended precision.
float TurnsToRadians(float turns);

// ---- Colours -------------------------------------------------------------

// Channels clamped to [0, 1], scaled by 255 and rounded half to even; red lands in
// the lowest byte. A NaN channel packs as 0.
PackedColor PackColor(const Color& c);
Color UnpackColor(PackedColor p);

// ---- Matrices (column-major, column vectors, angles in radians) ----------

Matrix4 IdentityMatrix();
Matrix4 RotationX(float radians);
Matrix4 RotationY(float radians);
Matrix4 RotationZ(float radians);
Matrix4 ScaleTranslation(const Vector3& scale, const Vector3& translation);
// a * b: b is applied first.
Matrix4 MatrixMultiply(const Matrix4& a, const Matrix4& b);
Vector3 TransformPoint(const Matrix4& m, const Vector3& p);
// TransformPoint of each point (x[i], y[i], z[i]), the same values at less cost a point.
void TransformPoints(const Matrix4& m, const float* x, const float* y, const float* z, float* outX, float* outY,
                     float* outZ, int32_t count);

// T * Rz * Ry * Rx * S with the rotation in turns; a rotation component that is
// exactly zero contributes no multiplication.
Matrix4 CreateTransform(const Vector3& rotation, const Vector3& scale, const Vector3& translation);

// Determinant of the leading n x n block (n = 2, 3 or 4) of floats stored four to a
// row. n = 1 gives the first element; any other n gives NaN.
float Determinant(const float* m, int n);
inline float Determinant(const Matrix4& m, int n = 4) { return Determinant(m.m, n); }

// In place. A matrix whose determinant is below about 1e-40 in magnitude becomes
// the identity; a NaN determinant does not count as small.
void InvertMatrix(Matrix4& m);

}  // namespace voxa
