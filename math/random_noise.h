// The process-wide random generator (a 32-bit Mersenne Twister) and 3D simplex
// noise. Projects are authored against these exact sequences and values.
//
// Reseeding is done by writing RandomSeed. After a draw RandomSeed holds the
// complement of the seed the generator was last initialised with: writing back a
// value just read leaves the sequence running, while any other value restarts it
// from that value. Code that saves RandomSeed, seeds, draws and restores the saved
// value therefore makes everything after it depend only on the saved value.
//
// Depends on: nothing. Threading: the generator is deliberately unlocked and shared
// by every thread; concurrent draws lose reproducibility but stay in bounds. The
// noise functions are pure and safe anywhere.
#pragma once

#include <cstdint>

namespace voxa {

// Read and written directly by scripts and producers; 0 at program start.
extern uint32_t RandomSeed;

// The next 32-bit output; (re)initialises the generator when RandomSeed was changed.
uint32_t RandomNext();
// RandomNext() * 2^-32 rounded to float: in [0, 1], exactly 1.0 for the top 128 outputs.
float RandomFloat();
// In 0 .. n-1 for n > 0 (high half of the 64-bit product). Draws and returns 0 for n <= 0.
int32_t RandomInt(int32_t n);
// base + variance * (2 * RandomFloat() - 1), rounded to float once.
float RandomRange(float base, float variance);

// The conversion RandomFloat applies to an output.
float RandomOutputToFloat(uint32_t output);

// Returns the generator to its program-start state: RandomSeed 0, not initialised.
void ResetRandomGenerator();

float Noise3(float x, float y, float z);
inline float Noise2(float x, float y) { return Noise3(x, y, 0); }

}  // namespace voxa
