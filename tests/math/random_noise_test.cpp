/*
 * Checks a seeded random generator against std::mt19937 and a noise function against fixed values
 * and general properties. The generator is driven through RandomSeed: a test writes it, the next
 * draw takes it up, and that draw leaves the complement there. Writing the complement back
 * continues the sequence, while a different value starts a new one, so the order of writes and
 * draws matters. The noise tests take their random sample points from local std::mt19937 objects,
 * not from the shared generator.
 */
#include "math/random_noise.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace voxa {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The generator is process-wide; every test starts from the program-start state.
class RandomGenerator : public testing::Test {
 protected:
  void SetUp() override { ResetRandomGenerator(); }
  // Tests outside this fixture share the same state, so it is put back for them too.
  void TearDown() override { ResetRandomGenerator(); }

  static std::vector<uint32_t> Draw(int count) {
    std::vector<uint32_t> values;
    for (int i = 0; i < count; ++i) values.push_back(RandomNext());
    return values;
  }
};

TEST_F(RandomGenerator, ProgramStartDrawsTheSeedZeroSequence) {
  EXPECT_EQ(RandomSeed, 0u);
  EXPECT_EQ(RandomNext(), 2357136044u);
  EXPECT_EQ(RandomSeed, 4294967295u);
}

TEST_F(RandomGenerator, FirstOutputsForKnownSeeds) {
  struct Case {
    uint32_t seed, first;
  };
  const Case cases[] = {{0, 2357136044u}, {5489, 3499211612u}};
  for (const Case& c : cases) {
    RandomSeed = c.seed;
    EXPECT_EQ(RandomNext(), c.first) << c.seed;
    EXPECT_EQ(RandomSeed, ~c.seed);
  }
  // The 10000th output for seed 5489 is the published check value of the twister.
  RandomSeed = 5489;
  Draw(9999);
  EXPECT_EQ(RandomNext(), 4123659995u);
}

TEST_F(RandomGenerator, MatchesTheStandardTwisterAcrossRegenerations) {
  for (uint32_t seed : {0u, 1u, 7u, 5489u, 0x80000000u, 0xFFFFFFFFu}) {
    // Without the reset, a seed that is the complement of the one before it, such as 0xFFFFFFFF
    // right after 0, would continue the old sequence.
    ResetRandomGenerator();
    RandomSeed = seed;
    std::mt19937 reference(seed);
    // The twister refills its 624 words of state at once, so 1300 draws pass two refills after the
    // first block.
    for (int i = 0; i < 1300; ++i) ASSERT_EQ(RandomNext(), reference()) << "seed " << seed << " draw " << i;
  }
}

TEST_F(RandomGenerator, WritingTheSameSeedAgainRestartsTheSequence) {
  RandomSeed = 7;
  std::vector<uint32_t> first = Draw(3);
  RandomSeed = 7;
  std::vector<uint32_t> second = Draw(3);
  EXPECT_EQ(first, second);
  std::mt19937 reference(7);
  for (uint32_t value : first) EXPECT_EQ(value, reference());
}

TEST_F(RandomGenerator, WritingBackTheReadSeedContinuesTheSequence) {
  std::mt19937 reference(7);
  RandomSeed = 7;
  EXPECT_EQ(RandomNext(), reference());
  EXPECT_EQ(RandomNext(), reference());
  uint32_t read = RandomSeed;
  EXPECT_EQ(read, ~7u);
  RandomSeed = read;
  // With the two draws above this makes 702, past the end of the first 624-word block, so the
  // continuation must survive a refill.
  for (int i = 0; i < 700; ++i) ASSERT_EQ(RandomNext(), reference()) << i;
}

TEST_F(RandomGenerator, RestoringASavedSeedAfterReseedingStartsFromTheComplement) {
  RandomSeed = 7;
  RandomNext();
  uint32_t saved = RandomSeed;

  RandomSeed = 99;
  std::mt19937 inner(99);
  EXPECT_EQ(RandomNext(), inner());
  RandomSeed = saved;

  // The restored value differs from the last seed used (~99), so it seeds afresh.
  std::mt19937 restored(~7u);
  EXPECT_EQ(RandomNext(), restored());
  EXPECT_EQ(RandomSeed, 7u);
}

TEST_F(RandomGenerator, OutputToFloatRoundsToNearest) {
  struct Case {
    uint32_t output;
    float expected;
  };
  // Floats just below 2^32 are 256 apart, so 2^32 - 128 = 4294967168 lies midway between 2^32 -
  // 256 and 2^32. The range of results therefore includes 1.0.
  const Case cases[] = {
      {0, 0.0f},
      {0x80000000u, 0.5f},
      {2357136044u, 0.5488135f},
      {4294967167u, 0.99999994f},  // just below the halfway point to 1.0
      {4294967168u, 1.0f},         // halfway: ties go to the even 1.0
      {4294967295u, 1.0f},
  };
  for (const Case& c : cases) EXPECT_EQ(RandomOutputToFloat(c.output), c.expected) << c.output;

  RandomSeed = 0;
  EXPECT_FLOAT_EQ(RandomFloat(), 0.5488135f);
}

TEST_F(RandomGenerator, RandomIntTakesTheHighHalfOfTheProduct) {
  // Every case draws the first output of seed 0, 2357136044 (0.54881350... of 2^32).
  struct Case {
    int32_t n, expected;
  };
  // The result is n * output / 2^32 rounded down: 10 gives 5.48 and so 5, and 2147483647 gives
  // 1178568021.45. An n of zero or less gives 0.
  const Case cases[] = {
      {1, 0}, {2, 1}, {10, 5}, {1000, 548}, {2147483647, 1178568021}, {0, 0}, {-5, 0},
  };
  for (const Case& c : cases) {
    // A draw from seed 0 leaves 4294967295 in RandomSeed, so writing 0 restarts the sequence for
    // the next case.
    RandomSeed = 0;
    EXPECT_EQ(RandomInt(c.n), c.expected) << c.n;
  }

  // The last case above fixed the seed, so these 2000 draws are the same on each run and the check
  // that all ten values occur cannot fail by chance.
  bool seen[10] = {};
  for (int i = 0; i < 2000; ++i) {
    int32_t value = RandomInt(10);
    ASSERT_GE(value, 0);
    ASSERT_LE(value, 9);
    seen[value] = true;
  }
  for (bool hit : seen) EXPECT_TRUE(hit);
}

TEST_F(RandomGenerator, RandomRangeAndFloatBounds) {
  RandomSeed = 0;
  // 10 + 2 * (2 * 0.5488135 - 1)
  EXPECT_NEAR(RandomRange(10, 2), 10.195254f, 1e-5f);

  for (int i = 0; i < 2000; ++i) {
    ASSERT_EQ(RandomRange(5, 0), 5.0f);
    float spread = RandomRange(1, 0.5f);
    ASSERT_GE(spread, 0.5f);
    ASSERT_LE(spread, 1.5f);
    float unit = RandomFloat();
    ASSERT_GE(unit, 0.0f);
    ASSERT_LE(unit, 1.0f);
  }
}

// ---- Noise ---------------------------------------------------------------

TEST(Noise, ZeroOnLatticeVertices) {
  // Integer points whose coordinate sum is a multiple of 3 skew onto lattice vertices.
  struct Point {
    float x, y, z;
  };
  const Point points[] = {{0, 0, 0}, {1, 2, 3}, {-1, -1, -1}, {4, -2, 1}, {-7, 5, -1}, {100, -50, -50}};
  for (const Point& p : points) EXPECT_EQ(Noise3(p.x, p.y, p.z), 0.0f) << p.x << " " << p.y << " " << p.z;
  EXPECT_EQ(Noise2(3, 0), 0.0f);
  EXPECT_EQ(Noise2(-6, 3), 0.0f);
}

TEST(Noise, KnownValues) {
  EXPECT_NEAR(Noise3(0.5f, 0.25f, 0.75f), -0.1001f, 5e-5f);
  EXPECT_NEAR(Noise2(0.1f, 0.2f), 0.2203f, 5e-5f);
}

TEST(Noise, Noise2IsNoise3AtZeroDepth) {
  std::mt19937 points(5);
  std::uniform_real_distribution<float> coordinate(-50, 50);
  for (int i = 0; i < 500; ++i) {
    float x = coordinate(points), y = coordinate(points);
    ASSERT_EQ(Noise2(x, y), Noise3(x, y, 0)) << x << " " << y;
  }
}

TEST(Noise, BoundedSmoothAndNotFlat) {
  std::mt19937 points(11);
  std::uniform_real_distribution<float> coordinate(-20, 20);
  float largest = 0;
  for (int i = 0; i < 20000; ++i) {
    float x = coordinate(points), y = coordinate(points), z = coordinate(points);
    float value = Noise3(x, y, z);
    ASSERT_LT(std::fabs(value), 0.4f) << x << " " << y << " " << z;
    largest = std::max(largest, std::fabs(value));
    // A wrongly ordered corner walk shows up as jumps across simplex faces.
    const float step = 1e-3f;
    // A change of 0.005 over a step of 0.001 allows a slope of up to 5.
    ASSERT_LT(std::fabs(Noise3(x + step, y, z) - value), 0.005f) << x << " " << y << " " << z;
    ASSERT_LT(std::fabs(Noise3(x, y + step, z) - value), 0.005f) << x << " " << y << " " << z;
    ASSERT_LT(std::fabs(Noise3(x, y, z + step) - value), 0.005f) << x << " " << y << " " << z;
  }
  // Noise that returned 0 everywhere would pass the checks in the loop, so a real peak is required
  // too.
  EXPECT_GT(largest, 0.25f);
}

TEST(Noise, InvalidCoordinatesDoNotCrash) {
  EXPECT_TRUE(std::isnan(Noise3(kNaN, 0, 0)));
  EXPECT_TRUE(std::isnan(Noise3(0, kNaN, 0)));
  EXPECT_TRUE(std::isnan(Noise3(0, 0, kNaN)));
  // Huge but finite coordinates, here beyond the range of int32_t, must still give a number.
  EXPECT_FALSE(std::isnan(Noise3(3e9f, -1e30f, 12)));
}

TEST(Noise, DoesNotTouchTheRandomGenerator) {
  ResetRandomGenerator();
  Noise3(0.3f, 0.6f, 0.9f);
  EXPECT_EQ(RandomSeed, 0u);
  EXPECT_EQ(RandomNext(), 2357136044u);
  ResetRandomGenerator();
}

}  // namespace
}  // namespace voxa
