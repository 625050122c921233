/*
 * Produces a reproducible stream of random numbers, and a 3D noise value computed from the
 * coordinates alone. RandomNext is the single source of random values: it reseeds or renews the
 * shared state when needed and mixes one word of it, and the other draw functions scale its
 * result. Noise3 does not touch that state; it finds the lattice cell of a point and adds up the
 * contributions of four corners.
 */
#include "math/random_noise.h"

#include <limits>

#include "math/vector_math.h"

namespace voxa {

uint32_t RandomSeed = 0;

namespace {

constexpr uint32_t kStateSize = 624;
constexpr uint32_t kShift = 397;
constexpr uint32_t kMatrixA = 0x9908B0DF;
// Any index beyond kStateSize means "never initialised".
constexpr uint32_t kUninitialised = kStateSize + 1;

uint32_t state[kStateSize];
uint32_t stateIndex = kUninitialised;
uint32_t lastSeed = 0;

// Adding i keeps a zero seed from filling the state with zeros: state[1] is then 1.
void InitialiseState(uint32_t seed) {
  state[0] = seed;
  for (uint32_t i = 1; i < kStateSize; ++i) {
    uint32_t previous = state[i - 1];
    state[i] = 1812433253u * (previous ^ (previous >> 30)) + i;
  }
}

// Works in place, and the ascending order matters: from i = 227 on, the shifted index wraps round
// to words already renewed in this pass.
void Twist() {
  for (uint32_t i = 0; i < kStateSize; ++i) {
    uint32_t y = (state[i] & 0x80000000u) | (state[(i + 1) % kStateSize] & 0x7FFFFFFFu);
    state[i] = state[(i + kShift) % kStateSize] ^ (y >> 1) ^ ((y & 1) ? kMatrixA : 0);
  }
}

}  // namespace

uint32_t RandomNext() {
  // Only this local copy indexes the state, and it is checked below, so another thread changing
  // stateIndex cannot push it out of bounds.
  uint32_t k = stateIndex;
  stateIndex = k + 1;
  if (RandomSeed != lastSeed || k > kStateSize) {
    InitialiseState(RandomSeed);
    // Storing the complement lets a caller write back what it read without restarting.
    RandomSeed = ~RandomSeed;
    // After a seed of 5 both variables hold 0xFFFFFFFA, so the next call sees no change.
    lastSeed = RandomSeed;
    k = kStateSize;
  }
  if (k == kStateSize) {
    Twist();
    // This call uses word 0 itself, so the next one starts at 1.
    stateIndex = 1;
    k = 0;
  }
  uint32_t y = state[k];
  y ^= y >> 11;
  y ^= (y << 7) & 0x9D2C5680u;
  y ^= (y << 15) & 0xEFC60000u;
  y ^= y >> 18;
  return y;
}

float RandomOutputToFloat(uint32_t output) { return static_cast<float>(static_cast<double>(output) * 0x1p-32); }

float RandomFloat() { return RandomOutputToFloat(RandomNext()); }

int32_t RandomInt(int32_t n) {
  // Drawn before n is tested, so the sequence advances by one in either case. With n = 6, an
  // output of 0x80000000 gives 3.
  uint64_t output = RandomNext();
  if (n <= 0) return 0;
  return static_cast<int32_t>((output * static_cast<uint64_t>(n)) >> 32);
}

float RandomRange(float base, float variance) {
  // Extended precision, as the projects' authoring runtime computed it.
  long double r = RandomFloat();
  return static_cast<float>(base + variance * (2 * r - 1));
}

void ResetRandomGenerator() {
  RandomSeed = 0;
  lastSeed = 0;
  // With both seeds at 0, only this index makes the next draw initialise the state.
  stateIndex = kUninitialised;
}

// ---- Simplex noise -------------------------------------------------------

namespace {

constexpr int32_t kNoiseTable[8] = {0x15, 0x38, 0x32, 0x2C, 0x0D, 0x13, 0x07, 0x2A};

int32_t Bit(int32_t value, int bit) { return (value >> bit) & 1; }

int32_t ShuffleTerm(int32_t x, int32_t y, int32_t z, int bit) {
  return kNoiseTable[Bit(x, bit) << 2 | Bit(y, bit) << 1 | Bit(z, bit)];
}

// Hashes a lattice point by adding eight table entries, each picked by one bit of all three
// coordinates. Only bits 0 to 7 count, so the hash repeats every 256 steps along each lattice
// axis.
int32_t Shuffle(int32_t i, int32_t j, int32_t k) {
  return ShuffleTerm(i, j, k, 0) + ShuffleTerm(j, k, i, 1) + ShuffleTerm(k, i, j, 2) + ShuffleTerm(i, j, k, 3) +
         ShuffleTerm(j, k, i, 4) + ShuffleTerm(k, i, j, 5) + ShuffleTerm(i, j, k, 6) + ShuffleTerm(j, k, i, 7);
}

// Two's-complement wrap-around, as the lattice coordinates far out behave.
int32_t WrapAdd(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

struct SimplexCell {
  int32_t i, j, k;
  float u, v, w;
  int32_t offset[3] = {0, 0, 0};

  // The contribution of the corner at the current offsets; then steps along axis.
  float Corner(int axis) {
    float s = static_cast<float>(offset[0] + offset[1] + offset[2]) / 6.0f;
    float p0 = u - static_cast<float>(offset[0]) + s;
    float p1 = v - static_cast<float>(offset[1]) + s;
    float p2 = w - static_cast<float>(offset[2]) + s;
    float f = 0.6f - p0 * p0 - p1 * p1 - p2 * p2;
    int32_t h = Shuffle(WrapAdd(i, offset[0]), WrapAdd(j, offset[1]), WrapAdd(k, offset[2]));
    // Stepped before the early return, because the next corner needs the new offset even when this
    // one adds nothing.
    ++offset[axis];
    if (f < 0) return 0;

    int32_t b5 = Bit(h, 5), b4 = Bit(h, 4), b3 = Bit(h, 3), b2 = Bit(h, 2), b = h & 3;
    float p, q, r;
    if (b == 1) {
      p = p0, q = p1, r = p2;
    } else if (b == 2) {
      p = p1, q = p2, r = p0;
    } else {
      p = p2, q = p0, r = p1;
    }
    if (b5 == b3) p = -p;
    if (b5 == b4) q = -q;
    if (b5 != (b4 ^ b3)) r = -r;
    // Squared here and again in the return, so the contribution fades with the fourth power.
    f = f * f;
    float sum = b == 0 ? q + r : (b2 == 0 ? q : r);
    return 8.0f * f * f * (p + sum);
  }
};

}  // namespace

float Noise3(float x, float y, float z) {
  float s = (x + y + z) * 0.33333334f;
  SimplexCell cell;
  cell.i = Floor(x + s);
  cell.j = Floor(y + s);
  cell.k = Floor(z + s);
  float t = static_cast<float>(WrapAdd(WrapAdd(cell.i, cell.j), cell.k)) * 0.16666667f;
  cell.u = x - static_cast<float>(cell.i) + t;
  cell.v = y - static_cast<float>(cell.j) + t;
  cell.w = z - static_cast<float>(cell.k) + t;
  float u = cell.u, v = cell.v, w = cell.w;
  int hi = u >= w ? (u >= v ? 0 : 1) : (v >= w ? 1 : 2);
  int lo = u < w ? (u < v ? 0 : 1) : (v < w ? 1 : 2);
  // Only a NaN offset makes the two orderings agree; there is no middle corner then.
  if (hi == lo) return std::numeric_limits<float>::quiet_NaN();
  float result = cell.Corner(hi);
  // The three axes add up to 3, which leaves the middle one: u 0.5, v 0.2, w 0.3 give hi 0, lo 1
  // and middle 2.
  result += cell.Corner(3 - hi - lo);
  result += cell.Corner(lo);
  // Three steps have led to corner (1, 1, 1), so the axis passed here no longer matters.
  result += cell.Corner(0);
  return result;
}

}  // namespace voxa
