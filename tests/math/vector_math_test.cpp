/*
 * Checks vector, scalar, colour and matrix functions against tables of worked results. Many
 * results are exact in float and are compared exactly; others get a small tolerance, and NaN needs
 * a check of its own because it equals nothing, itself included. Matrices are 16 floats stored
 * column by column, so element c * 4 + r holds row r of column c. A product applies its right
 * operand first. RotationX, RotationY and RotationZ take radians, while CreateTransform takes its
 * angles in turns.
 */
#include "math/vector_math.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace voxa {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
// As a float this is slightly more than pi, so sines and cosines that should be 0 miss it by
// nearly 1e-7, hence the 1e-6 tolerances below.
constexpr float kPi = 3.14159265358979f;

// Builds a column-major matrix from rows written the way they read on paper.
Matrix4 FromRows(const float (&rows)[4][4]) {
  Matrix4 m;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) m.m[c * 4 + r] = rows[r][c];
  return m;
}

// A tolerance of 0 asks for equal values, though -0 still passes for 0; a NaN fails at any
// tolerance.
void ExpectMatrixNear(const Matrix4& actual, const Matrix4& expected, float tolerance) {
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(actual.m[i], expected.m[i], tolerance) << "element " << i;
}

void ExpectVectorNear(const Vector3& actual, const Vector3& expected, float tolerance) {
  EXPECT_NEAR(actual.x, expected.x, tolerance);
  EXPECT_NEAR(actual.y, expected.y, tolerance);
  EXPECT_NEAR(actual.z, expected.z, tolerance);
}

// Same value, or both NaN.
void ExpectSameFloat(float actual, float expected) {
  // NaN compares unequal to itself, so EXPECT_EQ would fail even on the right answer.
  if (std::isnan(expected)) {
    EXPECT_TRUE(std::isnan(actual)) << actual;
  } else {
    EXPECT_EQ(actual, expected);
  }
}

// ---- Vectors -------------------------------------------------------------

TEST(VectorMath, ComponentwiseOperations) {
  Vector3 a{1, 2, 3}, b{4, -5, 0.5f};
  ExpectVectorNear(Add(a, b), {5, -3, 3.5f}, 0);
  ExpectVectorNear(Subtract(a, b), {-3, 7, 2.5f}, 0);
  ExpectVectorNear(Scale(a, -2), {-2, -4, -6}, 0);
  ExpectVectorNear(DivideByScalar(a, 4), {0.25f, 0.5f, 0.75f}, 0);
  EXPECT_EQ(Dot(a, b), 4 - 10 + 1.5f);
  EXPECT_EQ(LengthSquared(a), 14.0f);

  Vector3 product = a;
  MultiplyComponents(product, b);
  ExpectVectorNear(product, {4, -10, 1.5f}, 0);

  Vector2 c{3, -4}, d{0.5f, 2};
  Vector2 sum = Add(c, d), difference = Subtract(c, d), scaled = Scale(c, 0.5f);
  EXPECT_EQ(sum.x, 3.5f);
  EXPECT_EQ(sum.y, -2.0f);
  EXPECT_EQ(difference.x, 2.5f);
  EXPECT_EQ(difference.y, -6.0f);
  EXPECT_EQ(scaled.x, 1.5f);
  EXPECT_EQ(scaled.y, -2.0f);
  EXPECT_EQ(Dot(c, d), 1.5f - 8);
  EXPECT_EQ(Length(c), 5.0f);
}

TEST(VectorMath, DivisionByZeroGivesInfinity) {
  Vector3 v = DivideByScalar({1, -1, 0}, 0);
  EXPECT_EQ(v.x, kInf);
  EXPECT_EQ(v.y, -kInf);
  EXPECT_TRUE(std::isnan(v.z));
}

TEST(VectorMath, NormalizeAndClampLength) {
  struct Case {
    Vector3 in;
    Vector3 normalized;
  };
  // clang-format off
  const Case cases[] = {
      {{0, 0, 0}, {0, 0, 0}},
      {{3, 0, 4}, {0.6f, 0, 0.8f}},
      {{0, -2, 0}, {0, -1, 0}},
  };
  // clang-format on
  for (const Case& c : cases) {
    Vector3 v = c.in;
    // Works in place. The length of (3, 0, 4) is 5, giving (0.6, 0, 0.8), and a zero vector stays
    // zero instead of turning into NaN by 0 / 0.
    Normalize(v);
    ExpectVectorNear(v, c.normalized, 1e-7f);
  }

  Vector2 flat{3, 4};
  Normalize(flat);
  EXPECT_FLOAT_EQ(flat.x, 0.6f);
  EXPECT_FLOAT_EQ(flat.y, 0.8f);
  Vector2 zero{0, 0};
  Normalize(zero);
  EXPECT_EQ(zero.x, 0);
  EXPECT_EQ(zero.y, 0);

  ExpectVectorNear(ClampLength({3, 0, 4}, 2), {1.2f, 0, 1.6f}, 1e-6f);
  // Not longer than max: returned unchanged, bit for bit.
  for (float max : {10.0f, 5.0f}) {
    Vector3 kept = ClampLength({3, 0, 4}, max);
    EXPECT_EQ(kept.x, 3);
    EXPECT_EQ(kept.y, 0);
    EXPECT_EQ(kept.z, 4);
  }
}

TEST(VectorMath, Distance2DIgnoresZ) {
  EXPECT_EQ(Distance2D({1, 1, 100}, {4, 5, -7}), 5.0f);
  EXPECT_EQ(Distance2D({2, 2, 0}, {2, 2, 9}), 0.0f);
}

TEST(VectorMath, IsZeroIsOneAndEqual) {
  // The zero test is stricter than ==: -0.0f is refused although it equals 0, and so is 1e-45f,
  // which becomes the smallest denormal float.
  EXPECT_TRUE(IsZero({0, 0, 0}));
  EXPECT_FALSE(IsZero({0, -0.0f, 0}));
  EXPECT_FALSE(IsZero({0, 0, 1e-45f}));
  EXPECT_TRUE(IsOne({1, 1, 1}));
  EXPECT_FALSE(IsOne({1, 1, 0.99999994f}));

  // Vectors compare as floats: -0 equals 0, NaN equals nothing.
  EXPECT_TRUE(Equal(Vector3{0, 1, 2}, Vector3{-0.0f, 1, 2}));
  EXPECT_FALSE(Equal(Vector3{kNaN, 1, 2}, Vector3{kNaN, 1, 2}));
  // Rectangles and colours compare bit for bit.
  EXPECT_FALSE(Equal(Rect{0, 1, 2, 3}, Rect{-0.0f, 1, 2, 3}));
  // The same NaN bits count as equal here, unlike in vectors, so a rectangle with a NaN still
  // equals its own copy.
  EXPECT_TRUE(Equal(Rect{kNaN, 1, 2, 3}, Rect{kNaN, 1, 2, 3}));
  EXPECT_TRUE(Equal(Color{0.5f, 0, 0, 1}, Color{0.5f, 0, 0, 1}));
  EXPECT_FALSE(Equal(Color{0.5f, 0, 0, 1}, Color{0.5f, 0, -0.0f, 1}));
}

// ---- Scalars -------------------------------------------------------------

TEST(ScalarMath, ClampMinMax) {
  // NaN is neither below lo nor above hi, so it passes through unchanged. With the bounds swapped,
  // 0.5 is below lo = 1 and gives 1 before hi is looked at.
  struct Case {
    float x, lo, hi, expected;
  };
  // clang-format off
  const Case cases[] = {
      {5, 0, 1, 1}, {-1, 0, 1, 0}, {0.5f, 0, 1, 0.5f}, {kNaN, 0, 1, kNaN},
      {0.5f, 1, 0, 1},  // lo is tested first
  };
  // clang-format on
  for (const Case& c : cases) ExpectSameFloat(Clamp(c.x, c.lo, c.hi), c.expected);
  EXPECT_EQ(Clamp(int32_t{7}, int32_t{0}, int32_t{5}), 5);

  // With a NaN on either side the comparison is false and the second argument is returned, so
  // swapping the arguments changes the result.
  ExpectSameFloat(Min(kNaN, 1.0f), 1.0f);
  ExpectSameFloat(Min(1.0f, kNaN), kNaN);
  ExpectSameFloat(Max(kNaN, 1.0f), 1.0f);
  ExpectSameFloat(Max(1.0f, kNaN), kNaN);
  EXPECT_EQ(Min(2.0f, -3.0f), -3.0f);
  EXPECT_EQ(Max(2.0f, -3.0f), 2.0f);
  EXPECT_EQ(Min(int32_t{-4}, int32_t{9}), -4);
  EXPECT_EQ(Max(int32_t{-4}, int32_t{9}), 9);
}

TEST(ScalarMath, SmoothStep) {
  // With t = (x - edge0) / (edge1 - edge0) held to 0..1, the result is t * t * (3 - 2 * t): t =
  // 0.25 gives 0.0625 * 2.5 = 0.15625, and t = 0.75 gives 0.5625 * 1.5 = 0.84375.
  struct Case {
    float edge0, edge1, x, expected;
  };
  // clang-format off
  const Case cases[] = {
      {0, 1, 0.5f, 0.5f},  {0, 1, -1, 0},          {0, 1, 1, 1},  {0, 1, 2, 1},
      {0, 1, 0.25f, 0.15625f}, {2, 4, 3, 0.5f}, {0, 2, 1.5f, 0.84375f},
      {1, 1, 1, 1},  // x >= edge1 wins before the division
  };
  // clang-format on
  for (const Case& c : cases)
    EXPECT_FLOAT_EQ(SmoothStep(c.edge0, c.edge1, c.x), c.expected) << c.edge0 << " " << c.edge1 << " " << c.x;
}

TEST(ScalarMath, Power) {
  // An exponent of 0 gives 1 even for a NaN base, but a base of 1 with a NaN exponent gives NaN,
  // where std::pow would give 1. A negative base with a fractional exponent, as in (-8, 1/3),
  // gives NaN and not the real root -2.
  struct Case {
    float base, exponent, expected;
  };
  // clang-format off
  const Case cases[] = {
      {2, 10, 1024},
      {0, 0, 1},
      {kNaN, 0, 1},
      {-8, 1.0f / 3, kNaN},
      {2, -2, 0.25f},
      {0, 3, 0},
      {0, 0.5f, 0},
      {0, -1, kInf},
      {-2, 3, -8},  // integral exponents allow a negative base
      {-2, -3, -0.125f},
      {4, 0.5f, 2},
      {-1, 2147483648.0f, 1},   // 2^31 is still integral enough for repeated squaring
      {-1, -2147483648.0f, 1},
      {-1, 4294967296.0f, kNaN},  // beyond 2^31 the logarithm of -1 is taken
      {2, 200, kInf},
      {1, kNaN, kNaN},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "Power(" << c.base << ", " << c.exponent << ")");
    ExpectSameFloat(Power(c.base, c.exponent), c.expected);
  }
}

TEST(ScalarMath, IntPower) {
  // A negative n gives the reciprocal, so 2 to the -3 is 1 / 8 and 0 to the -2 is infinite. The
  // exponent 2147483647 is odd, which keeps the sign of -1, and would take over two billion steps
  // if multiplied one at a time.
  struct Case {
    float base;
    int64_t n;
    float expected;
  };
  // clang-format off
  const Case cases[] = {
      {2, 0, 1}, {0, 0, 1}, {3, 5, 243}, {-3, 3, -27}, {2, -3, 0.125f}, {0, -2, kInf}, {1.5f, 4, 5.0625f},
      {10, -1, 0.1f}, {-1, 2147483647, -1},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "IntPower(" << c.base << ", " << c.n << ")");
    ExpectSameFloat(IntPower(c.base, c.n), c.expected);
  }
}

TEST(ScalarMath, FloorFracCeil) {
  // Stands for NaN, the infinities and everything outside int32_t, where a plain cast would be
  // undefined. It is also the true floor of -2^31, so this result alone does not prove that the
  // input was out of range.
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  struct FloorCase {
    float x;
    int32_t expected;
  };
  const FloorCase floors[] = {
      {-1.5f, -2},
      {1.5f, 1},
      {-1, -1},
      {-0.0f, 0},
      {-0.25f, -1},
      {2147483520.0f, 2147483520},  // the largest float below 2^31
      {-2147483648.0f, kMin},       // in range
      {2147483648.0f, kMin},        // just out of range
      {1e10f, kMin},
      {-1e10f, kMin},
      {kInf, kMin},
      {kNaN, kMin},
  };
  for (const FloorCase& c : floors) EXPECT_EQ(Floor(c.x), c.expected) << c.x;

  // Frac cuts toward zero and keeps the sign: -1.5 gives -0.5, where x - Floor(x) would give 0.5.
  // Ceil returns a float, so 3e9 comes back whole although it does not fit int32_t.
  struct Case {
    float x, frac, ceil;
  };
  // clang-format off
  const Case cases[] = {
      {-1.5f, -0.5f, -1}, {2.0f, 0, 2},          {2.25f, 0.25f, 3}, {-0.25f, -0.25f, 0},
      {0.25f, 0.25f, 1},  {-3.75f, -0.75f, -3},  {3e9f, 0, 3e9f},
  };
  // clang-format on
  for (const Case& c : cases) {
    EXPECT_EQ(Frac(c.x), c.frac) << c.x;
    EXPECT_EQ(Ceil(c.x), c.ceil) << c.x;
  }
}

TEST(ScalarMath, Trigonometry) {
  struct Case {
    float value, expected;
  };
  // Values outside -1 to 1 give NaN, not the nearest end of the range, even at 1.0001.
  const Case arcsin[] = {{1, kPi / 2}, {-1, -kPi / 2}, {0.5f, kPi / 6}, {0, 0}, {1.0001f, kNaN}, {-2, kNaN}};
  for (const Case& c : arcsin) {
    float actual = ArcSin(c.value);
    if (std::isnan(c.expected))
      EXPECT_TRUE(std::isnan(actual)) << c.value;
    else
      EXPECT_NEAR(actual, c.expected, 1e-6f) << c.value;
  }
  const Case arccos[] = {{1, 0}, {-1, kPi}, {0.5f, kPi / 3}, {0, kPi / 2}, {2, kNaN}};
  for (const Case& c : arccos) {
    float actual = ArcCos(c.value);
    if (std::isnan(c.expected))
      EXPECT_TRUE(std::isnan(actual)) << c.value;
    else
      EXPECT_NEAR(actual, c.expected, 1e-6f) << c.value;
  }
  EXPECT_NEAR(ArcTan2(1, -1), 3 * kPi / 4, 1e-6f);
  EXPECT_NEAR(ArcTan2(-1, 0), -kPi / 2, 1e-6f);
  EXPECT_NEAR(Tan(kPi / 4), 1, 1e-6f);
  EXPECT_EQ(Log2(8), 3.0f);
  EXPECT_EQ(Log2(0.25f), -2.0f);
  EXPECT_EQ(Log2(0), -kInf);
}

TEST(ScalarMath, TurnsToRadiansRoundsOnceToFloat) {
  struct Case {
    float turns, radians;
  };
  // 2*pi*t rounded to the nearest float. With 2*pi held as a float, 0.3, 0.6 and
  // 0.123 would come out one step higher.
  // clang-format off
  const Case cases[] = {
      {0, 0},          {1, 6.2831855f},         {0.5f, 3.1415927f},      {0.25f, 1.5707964f},
      {-1, -6.2831855f}, {2, 12.566371f},        {0.3f, 1.88495564f},     {0.6f, 3.76991129f},
      {0.123f, 0.772831798f},
  };
  // clang-format on
  for (const Case& c : cases) EXPECT_EQ(TurnsToRadians(c.turns), c.radians) << c.turns;
}

// ---- Colours -------------------------------------------------------------

TEST(ColorMath, PackColor) {
  // Each channel is clamped to 0..1, multiplied by 255 and rounded: 0.2, 0.4, 0.6 and 0.8 become
  // 51, 102, 153 and 204, or 33, 66, 99 and CC in hex. A NaN channel becomes 0. The two neighbours
  // of 0.5 fall either side of 127.5 and give 7F and 80.
  struct Case {
    Color color;
    PackedColor expected;
  };
  // clang-format off
  const Case cases[] = {
      {{1.0f, 0.5f, 0.0f, 2.0f}, 0xFF0080FFu},     // 127.5 rounds to the even 128
      {{0.2f, 0.4f, 0.6f, 0.8f}, 0xCC996633u},     // red lowest, alpha highest
      {{-1, 0.002f, 0.0019f, 1}, 0xFF000100u},     // 0.51 -> 1, 0.4845 -> 0
      {{std::nextafter(0.5f, 0.0f), std::nextafter(0.5f, 1.0f), 0, 0}, 0x0000807Fu},
      {{kNaN, 1, 1, 1}, 0xFFFFFF00u},
  };
  // clang-format on
  for (const Case& c : cases) {
    EXPECT_EQ(PackColor(c.color), c.expected) << std::hex << c.expected;
  }
}

TEST(ColorMath, UnpackColor) {
  Color c = UnpackColor(0xFF0080FFu);
  EXPECT_EQ(c.r, 1.0f);
  EXPECT_NEAR(c.g, 0.50196f, 1e-5f);
  EXPECT_EQ(c.b, 0.0f);
  EXPECT_EQ(c.a, 1.0f);

  Color d = UnpackColor(0x04030201u);
  EXPECT_FLOAT_EQ(d.r, 1 / 255.0f);
  EXPECT_FLOAT_EQ(d.g, 2 / 255.0f);
  EXPECT_FLOAT_EQ(d.b, 3 / 255.0f);
  EXPECT_FLOAT_EQ(d.a, 4 / 255.0f);
}

TEST(ColorMath, EveryByteSurvivesUnpackAndPack) {
  for (uint32_t byte = 0; byte < 256; ++byte) {
    // Across the loop each channel takes all 256 values; byte 1, for example, packs to 0x015BFE01.
    PackedColor packed = byte | (255 - byte) << 8 | (byte ^ 0x5A) << 16 | byte << 24;
    ASSERT_EQ(PackColor(UnpackColor(packed)), packed) << byte;
  }
}

// ---- Matrices ------------------------------------------------------------

TEST(MatrixMath, RotationsFollowTheRightHandRule) {
  // A positive quarter turn takes y to z about X, z to x about Y and x to y about Z; a transposed
  // matrix would flip the sign of the result.
  struct Case {
    Matrix4 rotation;
    Vector3 in, out;
  };
  // clang-format off
  const Case cases[] = {
      {RotationX(kPi / 2), {0, 1, 0}, {0, 0, 1}},
      {RotationY(kPi / 2), {0, 0, 1}, {1, 0, 0}},
      {RotationZ(kPi / 2), {1, 0, 0}, {0, 1, 0}},
      {RotationZ(kPi), {1, 2, 3}, {-1, -2, 3}},
  };
  // clang-format on
  for (const Case& c : cases) ExpectVectorNear(TransformPoint(c.rotation, c.in), c.out, 1e-6f);
}

TEST(MatrixMath, TransformPointUsesColumnMajorLayout) {
  Matrix4 m;
  // With elements 1 to 16 the point (1, 2, 3) gives x = 1 + 10 + 27 + 13 = 51; reading by rows
  // would give 1 + 4 + 9 + 4 = 18.
  for (int i = 0; i < 16; ++i) m.m[i] = float(i + 1);
  // x = m0 + 2 m4 + 3 m8 + m12, and so on down the rows.
  ExpectVectorNear(TransformPoint(m, {1, 2, 3}), {51, 58, 65}, 0);

  Vector3 t{1.5f, -2, 3};
  ExpectVectorNear(TransformPoint(ScaleTranslation({1, 1, 1}, t), {10, 20, 30}), {11.5f, 18, 33}, 0);
}

TEST(MatrixMath, MultiplyAppliesRightOperandFirst) {
  Matrix4 a;
  for (int i = 0; i < 16; ++i) a.m[i] = float(i + 1);
  Matrix4 b = ScaleTranslation({2, 3, 4}, {5, 6, 7});

  Matrix4 ab = MatrixMultiply(a, b);
  // Column 0 of a*b is a times (2, 0, 0, 0); column 3 is a times (5, 6, 7, 1).
  const float column0[4] = {2, 4, 6, 8};
  const float column3[4] = {111, 130, 149, 168};
  for (int r = 0; r < 4; ++r) {
    EXPECT_EQ(ab.m[r], column0[r]);
    EXPECT_EQ(ab.m[12 + r], column3[r]);
  }
  Matrix4 ba = MatrixMultiply(b, a);
  EXPECT_EQ(ba.m[0], 2 * 1 + 5 * 4);
  EXPECT_EQ(ba.m[12], 2 * 13 + 5 * 16);

  Matrix4 translate = ScaleTranslation({1, 1, 1}, {1, 0, 0});
  Matrix4 scale = ScaleTranslation({2, 2, 2}, {0, 0, 0});
  // Scaling first gives 1 * 2 + 1 = 3; moving first gives (1 + 1) * 2 = 4.
  EXPECT_EQ(TransformPoint(MatrixMultiply(translate, scale), {1, 0, 0}).x, 3);
  EXPECT_EQ(TransformPoint(MatrixMultiply(scale, translate), {1, 0, 0}).x, 4);
}

TEST(MatrixMath, CreateTransformComposesScaleRotationsTranslationInOrder) {
  // Angles are in turns, so 0.25 is a quarter circle. In the sixth case (1, 0, 0) is scaled to (2,
  // 0, 0), turned to (0, 2, 0) and moved to (5, 2, 0); turning before scaling would end at (5, 1,
  // 0).
  struct Case {
    Vector3 rotation, scale, translation, in, out;
  };
  // clang-format off
  const Case cases[] = {
      {{0, 0, 0.25f}, {2, 2, 2}, {1, 0, 0}, {1, 0, 0}, {1, 2, 0}},
      {{0.5f, 0, 0}, {1, 1, 1}, {0, 0, 0}, {0, 1, 0}, {0, -1, 0}},
      // x before y: y -> z -> x. The other order would leave (0, 0, 1).
      {{0.25f, 0.25f, 0}, {1, 1, 1}, {0, 0, 0}, {0, 1, 0}, {1, 0, 0}},
      // x before z: y -> z, then z stays. The other order would give (-1, 0, 0).
      {{0.25f, 0, 0.25f}, {1, 1, 1}, {0, 0, 0}, {0, 1, 0}, {0, 0, 1}},
      // y before z: z -> x -> y.
      {{0, 0.25f, 0.25f}, {1, 1, 1}, {0, 0, 0}, {0, 0, 1}, {0, 1, 0}},
      // Scale before rotation, translation last.
      {{0, 0, 0.25f}, {2, 1, 1}, {5, 0, 0}, {1, 0, 0}, {5, 2, 0}},
      {{0, 0, 0}, {2, 3, 4}, {1, 2, 3}, {1, 1, 1}, {3, 5, 7}},
  };
  // clang-format on
  for (const Case& c : cases) {
    Matrix4 m = CreateTransform(c.rotation, c.scale, c.translation);
    ExpectVectorNear(TransformPoint(m, c.in), c.out, 1e-6f);
  }
}

TEST(MatrixMath, CreateTransformSkipsZeroRotationsOnly) {
  Vector3 scale{2, 3, 4}, translation{1, 2, 3};
  Matrix4 plain = ScaleTranslation(scale, translation);
  for (Vector3 rotation : {Vector3{0, 0, 0}, Vector3{-0.0f, -0.0f, -0.0f}}) {
    Matrix4 m = CreateTransform(rotation, scale, translation);
    // Comparing the bits tells -0 from 0, which a float comparison would let pass, so a rotation
    // by -0 must leave no trace.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(std::bit_cast<uint32_t>(m.m[i]), std::bit_cast<uint32_t>(plain.m[i])) << i;
  }
  // A NaN angle is not zero: it is applied and poisons the rotated block.
  Matrix4 poisoned = CreateTransform({kNaN, 0, 0}, {1, 1, 1}, {0, 0, 0});
  EXPECT_TRUE(std::isnan(poisoned.m[5]));
  // A tiny angle is applied too.
  EXPECT_NE(CreateTransform({0, 0, 1e-6f}, {1, 1, 1}, {0, 0, 0}).m[1], 0.0f);
}

TEST(MatrixMath, DeterminantOfBlocksWithStrideFour) {
  // Rows 2 0 1 3 / 1 1 0 2 / 0 3 1 1 / 1 0 2 1: the 2x2, 3x3 and full determinants are 2, 5, -1.
  const float rows[16] = {2, 0, 1, 3, 1, 1, 0, 2, 0, 3, 1, 1, 1, 0, 2, 1};
  // The stride stays 4 at each size: the 2x2 block is elements 0, 1, 4 and 5, giving 2 * 1 - 0 * 1
  // = 2. Taking the first four floats instead would give 2 * 3 - 0 * 1 = 6.
  EXPECT_EQ(Determinant(rows, 2), 2.0f);
  EXPECT_EQ(Determinant(rows, 3), 5.0f);
  EXPECT_EQ(Determinant(rows, 4), -1.0f);
  EXPECT_EQ(Determinant(rows, 1), 2.0f);
  EXPECT_TRUE(std::isnan(Determinant(rows, 0)));
  EXPECT_TRUE(std::isnan(Determinant(rows, 5)));
}

TEST(MatrixMath, InvertScaleTranslation) {
  Matrix4 m = ScaleTranslation({2, 2, 2}, {1, 2, 3});
  InvertMatrix(m);
  // The inverse scale is 1 / 2 and the inverse translation -t / 2; halving is exact for these
  // floats, hence the tolerance of 0.
  ExpectMatrixNear(m, ScaleTranslation({0.5f, 0.5f, 0.5f}, {-0.5f, -1, -1.5f}), 0);
}

TEST(MatrixMath, InvertGeneralMatrices) {
  // In the first case the inverse moves x by -(3 - 2 * 4) = 5. The last row of the second is 0 1 0
  // 1, so an inverse that takes 0 0 0 1 for granted would fail it.
  struct Case {
    float rows[4][4];
    float inverse[4][4];
  };
  // clang-format off
  const Case cases[] = {
      // Affine with shear: linear part [1 2 0; 0 1 0; 0 0 2], translation (3, 4, 5).
      {{{1, 2, 0, 3}, {0, 1, 0, 4}, {0, 0, 2, 5}, {0, 0, 0, 1}},
       {{1, -2, 0, 5}, {0, 1, 0, -4}, {0, 0, 0.5f, -2.5f}, {0, 0, 0, 1}}},
      // Not affine, determinant 10.
      {{{1, 2, 0, 1}, {0, 1, 3, 0}, {2, 0, 1, 1}, {0, 1, 0, 1}},
       {{0.4f, -0.1f, 0.3f, -0.7f}, {0.6f, 0.1f, -0.3f, -0.3f}, {-0.2f, 0.3f, 0.1f, 0.1f},
        {-0.6f, -0.1f, 0.3f, 1.3f}}},
  };
  // clang-format on
  for (const Case& c : cases) {
    Matrix4 m = FromRows(c.rows);
    InvertMatrix(m);
    ExpectMatrixNear(m, FromRows(c.inverse), 1e-6f);
  }
}

TEST(MatrixMath, InverseOfTransformUndoesIt) {
  Matrix4 m = CreateTransform({0.1f, -0.3f, 0.7f}, {2, 0.5f, 3}, {4, -5, 6});
  // InvertMatrix overwrites its argument, and m is still needed for the checks.
  Matrix4 inverse = m;
  InvertMatrix(inverse);
  ExpectMatrixNear(MatrixMultiply(m, inverse), IdentityMatrix(), 1e-5f);
  ExpectVectorNear(TransformPoint(inverse, TransformPoint(m, {1, 2, 3})), {1, 2, 3}, 1e-5f);
}

TEST(MatrixMath, SingularAndTinyDeterminantsGiveIdentity) {
  Matrix4 singular = FromRows({{1, 2, 3, 4}, {2, 4, 6, 8}, {0, 1, 0, 1}, {5, 0, 0, 1}});
  Matrix4 zero;
  Matrix4 tiny = ScaleTranslation({1e-20f, 1e-21f, 1}, {7, 8, 9});  // determinant 1e-41
  for (Matrix4 m : {singular, zero, tiny}) {
    InvertMatrix(m);
    ExpectMatrixNear(m, IdentityMatrix(), 0);
  }
  // 1e-39 is above the limit: inverted, even though 1/d overflows float.
  Matrix4 small = ScaleTranslation({1e-20f, 1e-19f, 1}, {0, 0, 0});
  InvertMatrix(small);
  // The identity has 1 here, so another value shows that the fallback was not taken; what that
  // value is stays open.
  EXPECT_NE(small.m[15], 1.0f);

  // A NaN must not pass for a tiny determinant: the identity would have 0 in m[12] and hide the
  // bad input.
  Matrix4 withNaN = ScaleTranslation({1, 1, 1}, {kNaN, 0, 0});
  InvertMatrix(withNaN);
  EXPECT_TRUE(std::isnan(withNaN.m[12]));
}

}  // namespace
}  // namespace voxa
