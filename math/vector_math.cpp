/*
 * Vector, scalar, colour and matrix arithmetic on floats, with intermediate sums and products
 * largely carried in double and rounded to float at the end. Matrices hold 16 floats with row r of
 * column c at c * 4 + r and the translation in elements 12 to 14. They act on column vectors, so
 * in a product the right-hand matrix applies first. CreateTransform builds on the rotation and
 * scale builders through MatrixMultiply, and InvertMatrix on Determinant. The functions share no
 * mutable state.
 */
#include "math/vector_math.h"

#include <cstring>
#include <limits>

namespace voxa {

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

float RoundToFloat(double x) { return static_cast<float>(x); }

// Determinant of the leading n x n block of rows of stride 4, kept in double until
// the caller rounds it. Minors are copied into a scratch block of the same stride.
double BlockDeterminant(const float* a, int n) {
  // Products of two floats are exact in double. The second row starts at a[4] because the stride
  // stays 4 for every n.
  if (n == 2) return double(a[0]) * a[5] - double(a[4]) * a[1];
  double sum = 0;
  float minor[16];
  // Expands along the first element of each row with alternating signs. For a diagonal of 2, 3, 4
  // only i = 0 contributes: 2 * (3 * 4) = 24. The caller must pass n from 2 to 4, which
  // Determinant ensures.
  for (int i = 0; i < n; ++i) {
    int row = 0;
    for (int r = 0; r < n; ++r) {
      if (r == i) continue;
      for (int c = 1; c < n; ++c) minor[row * 4 + c - 1] = a[r * 4 + c];
      ++row;
    }
    double term = double(a[i * 4]) * BlockDeterminant(minor, n - 1);
    sum += (i & 1) ? -term : term;
  }
  return sum;
}

}  // namespace

// ---- Vectors -------------------------------------------------------------

float Length(const Vector2& v) { return RoundToFloat(std::sqrt(double(v.x) * v.x + double(v.y) * v.y)); }

float Length(const Vector3& v) {
  return RoundToFloat(std::sqrt(double(v.x) * v.x + double(v.y) * v.y + double(v.z) * v.z));
}

void Normalize(Vector2& v) {
  float length = Length(v);
  // A zero vector has no direction and stays zero instead of becoming NaN.
  if (length == 0) return;
  double inverse = 1.0 / length;
  v.x = RoundToFloat(v.x * inverse);
  v.y = RoundToFloat(v.y * inverse);
}

void Normalize(Vector3& v) {
  float squared = LengthSquared(v);
  // Tests the squared length as a float, so a vector with components near 1e-30, whose squares
  // round to 0, is left unchanged here, while the Vector2 version scales it to length 1.
  if (squared == 0) return;
  double inverse = 1.0 / std::sqrt(double(squared));
  v.x = RoundToFloat(v.x * inverse);
  v.y = RoundToFloat(v.y * inverse);
  v.z = RoundToFloat(v.z * inverse);
}

Vector3 ClampLength(const Vector3& v, float max) {
  // Written as a negated comparison so that a NaN length returns the vector as it is. For (3, 4,
  // 0) and max 2, 25 > 4 holds, the factor is 2 / 5 and the result (1.2, 1.6, 0).
  if (!(LengthSquared(v) > max * max)) return v;
  double factor = double(max) / Length(v);
  return {RoundToFloat(v.x * factor), RoundToFloat(v.y * factor), RoundToFloat(v.z * factor)};
}

float Distance2D(const Vector3& a, const Vector3& b) {
  double dx = double(b.x) - a.x;
  double dy = double(b.y) - a.y;
  return RoundToFloat(std::sqrt(dx * dx + dy * dy));
}

bool Equal(const Rect& a, const Rect& b) { return std::memcmp(&a, &b, sizeof(Rect)) == 0; }

// Compares bytes, not values: 0.0 and -0.0 count as different, and NaNs with the same bits as
// equal.
bool Equal(const Color& a, const Color& b) { return std::memcmp(&a, &b, sizeof(Color)) == 0; }

// ---- Scalars -------------------------------------------------------------

float SmoothStep(float edge0, float edge1, float x) {
  // These two tests also catch equal edges, which would otherwise divide by zero below. With edges
  // 0 and 10, x = 2.5 gives t = 0.25 and the result 0.15625.
  if (x < edge0) return 0;
  if (x >= edge1) return 1;
  double t = (double(x) - edge0) / (double(edge1) - edge0);
  return RoundToFloat(t * t * (3 - 2 * t));
}

float IntPower(float base, int64_t n) {
  // Magnitude as unsigned so that n = INT64_MIN does not overflow.
  uint64_t remaining = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  double result = 1;
  double factor = base;
  // Squares the factor once per bit of the exponent. For 3 to the 5th, bit 0 makes the result 3,
  // the factor goes to 9 and then 81, and bit 2 makes the result 243. An exponent of 0 skips the
  // loop and gives 1.
  while (remaining != 0) {
    if (remaining & 1) result *= factor;
    remaining >>= 1;
    if (remaining != 0) factor *= factor;
  }
  return RoundToFloat(n < 0 ? 1 / result : result);
}

float Power(float base, float exponent) {
  if (exponent == 0) return 1;
  if (base == 0 && exponent > 0) return 0;
  // Whole exponents avoid the logarithm, which is NaN for a negative base: -2 to the 3rd gives -8
  // here. The limit keeps the conversion to int64 in range.
  if (std::trunc(exponent) == exponent && std::fabs(exponent) <= 2147483648.0f) {
    return IntPower(base, static_cast<int64_t>(exponent));
  }
  return RoundToFloat(std::exp(double(exponent) * std::log(double(base))));
}

int32_t Floor(float x) {
  double down = std::floor(double(x));
  // The negated range test also catches NaN; these inputs give the smallest int32 instead of an
  // undefined conversion.
  if (!(down >= -2147483648.0 && down <= 2147483647.0)) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(down);
}

// Keeps the sign of x: -1.25 gives -0.25. Ceil relies on this.
float Frac(float x) { return x - std::trunc(x); }

float Ceil(float x) {
  float fraction = Frac(x);
  float result = x - fraction;
  // Only a positive fraction needs the step up: 1.25 becomes 1 + 1 = 2, while -1.25 has already
  // become -1.
  return fraction > 0 ? result + 1 : result;
}

float Tan(float x) { return RoundToFloat(std::tan(double(x))); }

float ArcTan2(float y, float x) { return RoundToFloat(std::atan2(double(y), double(x))); }

float ArcSin(float x) {
  double d = x;
  // Inputs outside -1 to 1 make the square root, and so the result, NaN.
  return RoundToFloat(std::atan2(d, std::sqrt(1 - d * d)));
}

float ArcCos(float x) {
  double d = x;
  // The same form with the arguments swapped, which covers 0 to pi: -1 gives atan2(0, -1), that is
  // pi.
  return RoundToFloat(std::atan2(std::sqrt(1 - d * d), d));
}

float Log2(float x) { return RoundToFloat(std::log2(double(x))); }

float TurnsToRadians(float turns) {
  // Long double is the x87 extended format here, which the stored angles were made with.
  constexpr long double kTwoPi = 6.283185307179586476925286766559005768L;
  return static_cast<float>(turns * kTwoPi);
}

// ---- Colours -------------------------------------------------------------

namespace {

uint32_t PackChannel(float value) {
  // Exact in double: a float times 255 needs at most 32 significant bits.
  double scaled = double(Clamp(value, 0.0f, 1.0f)) * 255.0;
  // Stops a NaN before the conversion to an integer, which would be undefined.
  if (!(scaled >= 0)) return 0;
  double whole = std::floor(scaled);
  double rest = scaled - whole;
  uint32_t rounded = static_cast<uint32_t>(whole);
  // Rounds to nearest with ties to even: 0.5 scales to 127.5, and since 127 is odd it becomes 128.
  if (rest > 0.5 || (rest == 0.5 && (rounded & 1))) ++rounded;
  return rounded;
}

}  // namespace

PackedColor PackColor(const Color& c) {
  // Red goes in the lowest byte and alpha in the highest, so opaque red is 0xFF0000FF. The shifts
  // bind tighter than the ORs.
  return PackChannel(c.r) | PackChannel(c.g) << 8 | PackChannel(c.b) << 16 | PackChannel(c.a) << 24;
}

Color UnpackColor(PackedColor p) {
  return {float(p & 0xFF) / 255.0f, float((p >> 8) & 0xFF) / 255.0f, float((p >> 16) & 0xFF) / 255.0f,
          float(p >> 24) / 255.0f};
}

// ---- Matrices ------------------------------------------------------------

Matrix4 IdentityMatrix() {
  Matrix4 result;
  // Sets the diagonal only, relying on a new Matrix4 being all zeros.
  result.m[0] = result.m[5] = result.m[10] = result.m[15] = 1;
  return result;
}

// A positive quarter turn takes +Y to +Z.
Matrix4 RotationX(float radians) {
  Matrix4 result = IdentityMatrix();
  float c = RoundToFloat(std::cos(double(radians)));
  float s = RoundToFloat(std::sin(double(radians)));
  result.m[5] = c;
  result.m[6] = s;
  result.m[9] = -s;
  result.m[10] = c;
  return result;
}

// A positive quarter turn takes +Z to +X, so the minus sign sits in element 2, across the diagonal
// from its place in the other two rotations.
Matrix4 RotationY(float radians) {
  Matrix4 result = IdentityMatrix();
  float c = RoundToFloat(std::cos(double(radians)));
  float s = RoundToFloat(std::sin(double(radians)));
  result.m[0] = c;
  result.m[2] = -s;
  result.m[8] = s;
  result.m[10] = c;
  return result;
}

// A positive quarter turn takes +X to +Y.
Matrix4 RotationZ(float radians) {
  Matrix4 result = IdentityMatrix();
  float c = RoundToFloat(std::cos(double(radians)));
  float s = RoundToFloat(std::sin(double(radians)));
  result.m[0] = c;
  result.m[1] = s;
  result.m[4] = -s;
  result.m[5] = c;
  return result;
}

// Scales first and then translates, so the translation itself is not scaled.
Matrix4 ScaleTranslation(const Vector3& scale, const Vector3& translation) {
  Matrix4 result = IdentityMatrix();
  result.m[0] = scale.x;
  result.m[5] = scale.y;
  result.m[10] = scale.z;
  result.m[12] = translation.x;
  result.m[13] = translation.y;
  result.m[14] = translation.z;
  return result;
}

Matrix4 MatrixMultiply(const Matrix4& a, const Matrix4& b) {
  Matrix4 result;
  for (int c = 0; c < 4; ++c) {
    for (int r = 0; r < 4; ++r) {
      double sum = 0;
      // Row r of a times column c of b, summed in double and rounded once per element. The result
      // is a separate matrix, so callers may assign it over either operand.
      for (int k = 0; k < 4; ++k) sum += double(a.m[k * 4 + r]) * b.m[c * 4 + k];
      result.m[c * 4 + r] = RoundToFloat(sum);
    }
  }
  return result;
}

Vector3 TransformPoint(const Matrix4& m, const Vector3& p) {
  const float* e = m.m;
  double x = p.x, y = p.y, z = p.z;
  // Takes the point's fourth coordinate as 1 and ignores the matrix's bottom row, so there is no
  // perspective divide.
  return {RoundToFloat(e[0] * x + e[4] * y + e[8] * z + e[12]), RoundToFloat(e[1] * x + e[5] * y + e[9] * z + e[13]),
          RoundToFloat(e[2] * x + e[6] * y + e[10] * z + e[14])};
}

namespace {

// One coordinate of every point: each operation the compiler can do for several points at once.
void TransformedCoordinate(const float* e, const float* __restrict x, const float* __restrict y,
                           const float* __restrict z, float* __restrict out, int32_t count) {
  // Copied to locals because e is not marked restrict; otherwise a write to out might have to be
  // assumed to change the matrix.
  const double column0 = e[0], column1 = e[4], column2 = e[8], column3 = e[12];
  for (int32_t i = 0; i < count; i++)
    out[i] = RoundToFloat(column0 * double(x[i]) + column1 * double(y[i]) + column2 * double(z[i]) + column3);
}

}  // namespace

void TransformPoints(const Matrix4& m, const float* x, const float* y, const float* z, float* outX, float* outY,
                     float* outZ, int32_t count) {
  // Offsets 0, 1 and 2 select the matrix row. Outputs must not overlap inputs: the later passes
  // read x, y and z again after outX has been written.
  TransformedCoordinate(m.m, x, y, z, outX, count);
  TransformedCoordinate(m.m + 1, x, y, z, outY, count);
  TransformedCoordinate(m.m + 2, x, y, z, outZ, count);
}

Matrix4 CreateTransform(const Vector3& rotation, const Vector3& scale, const Vector3& translation) {
  // Each step multiplies from the left, so a point is scaled, turned about X, Y and Z in that
  // order, and finally moved. Angles are in turns, so 0.25 is a quarter turn.
  Matrix4 result = ScaleTranslation(scale, {0, 0, 0});
  // NaN != 0, so a NaN angle is applied (and poisons the matrix) rather than skipped.
  if (rotation.x != 0) result = MatrixMultiply(RotationX(TurnsToRadians(rotation.x)), result);
  if (rotation.y != 0) result = MatrixMultiply(RotationY(TurnsToRadians(rotation.y)), result);
  if (rotation.z != 0) result = MatrixMultiply(RotationZ(TurnsToRadians(rotation.z)), result);
  return MatrixMultiply(ScaleTranslation({1, 1, 1}, translation), result);
}

float Determinant(const float* m, int n) {
  if (n == 1) return m[0];
  // Sizes other than 1 to 4 give NaN. Smaller blocks must still be stored with a stride of 4.
  if (n < 2 || n > 4) return kNaN;
  return RoundToFloat(BlockDeterminant(m, n));
}

void InvertMatrix(Matrix4& m) {
  // The float nearest 1e-40, a denormal.
  const float kSingularLimit = std::bit_cast<float>(uint32_t{0x000116C2});
  float d = Determinant(m.m, 4);
  // A matrix with almost no determinant becomes the identity. A NaN determinant fails this
  // comparison, so it goes on and spreads NaN through the result.
  if (std::fabs(d) < kSingularLimit) {
    m = IdentityMatrix();
    return;
  }
  // Cofactor (i, j) goes to (j, i); that transposition makes the result the inverse
  // whether the caller reads the storage by rows or by columns.
  float adjugate[16];
  float minor[16];
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      int row = 0;
      for (int r = 0; r < 4; ++r) {
        if (r == i) continue;
        int column = 0;
        for (int c = 0; c < 4; ++c) {
          if (c == j) continue;
          // Packs the rows and columns other than i and j into the top left with stride 4, the
          // layout Determinant expects.
          minor[row * 4 + column] = m.m[r * 4 + c];
          ++column;
        }
        ++row;
      }
      float cofactor = Determinant(minor, 3);
      adjugate[j * 4 + i] = ((i + j) & 1) ? -cofactor : cofactor;
    }
  }
  float inverse = 1.0f / d;
  // Overwrites m only after every cofactor has been read from it. A uniform scale of 2 has
  // determinant 8 and first cofactor 4, giving 4 * 1/8 = 0.5.
  for (int e = 0; e < 16; ++e) m.m[e] = adjugate[e] * inverse;
}

}  // namespace voxa
