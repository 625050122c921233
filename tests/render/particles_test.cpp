// Particle emitters and beams simulated frame by frame, without drawing.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "core/component.h"
#include "math/random_noise.h"
#include "render/render_components.h"
#include "tests/support/code_assembler.h"
#include "tests/support/fixed_render_host.h"

namespace voxa {
namespace {

// What the emitters see as their application.
testing::FixedRenderHost simulatedFrame;

// Steps emitters and beams through whole frames and checks the numbers they leave behind, with no
// graphics context. The tests share one global host, simulatedFrame: they set its deltaTime and
// sometimes frameLagging, call Update, usually through Counts, then read the particle or beam
// list. SetUp resets the host and the random seed, so no test depends on what ran before it.
class Particles : public ::testing::Test {
 protected:
  void SetUp() override {
    simulatedFrame = {};
    RandomSeed = 99;
  }

  // Holds the address of simulatedFrame; SetUp assigns into that same object, so the pointer stays
  // good.
  testing::ScopedRenderHost installedHost{&simulatedFrame};

  // The default lifetime outlasts the simulated time of the tests that emit with it, so their
  // counts never fall through ageing.
  static std::unique_ptr<TRenderParticles> Emitter(float perSecond, float lifetime = 100) {
    std::unique_ptr<TRenderParticles> emitter(Create<TRenderParticles>());
    emitter->ParticlesPerSecond = perSecond;
    emitter->ParticleLifetime = lifetime;
    return emitter;
  }

  // The particle counts after each of `frames` updates of dt.
  static std::vector<int> Counts(TRenderParticles& emitter, float dt, int frames) {
    // The step stays set in the shared host after this returns.
    simulatedFrame.deltaTime = dt;
    std::vector<int> counts;
    for (int i = 0; i < frames; i++) {
      emitter.Update();
      counts.push_back(emitter.Particles.Count);
    }
    return counts;
  }

  static TParticle& ParticleAt(TRenderParticles& emitter, int i) {
    // The cast is unchecked, and the reference is good only while the particle stays in the list.
    return *static_cast<TParticle*>(emitter.Particles.Get(i));
  }
};

TEST_F(Particles, EmissionRateCarriesTheRemainderBetweenUpdates) {
  auto emitter = Emitter(10);
  // 10 per second × 0.05 s is half a particle per update, so one appears on every second update.
  EXPECT_EQ(Counts(*emitter, 0.05f, 6), (std::vector<int>{0, 1, 1, 2, 2, 3}));
  auto silent = Emitter(0);
  EXPECT_EQ(Counts(*silent, 0.5f, 3), (std::vector<int>{0, 0, 0}));
}

TEST_F(Particles, EmissionRunsBetweenBeginTimeAndItsDuration) {
  auto emitter = Emitter(10);
  emitter->BeginTime = 0.5f;
  emitter->Duration = 1;
  // Updates at elapsed 0.25, 0.5, 0.75, ... 2.0: emitting while 0.5 < elapsed < 1.5.
  const std::vector<int> counts = Counts(*emitter, 0.25f, 8);
  // counts[i] is read after i + 1 updates, at elapsed (i + 1) × 0.25: index 4 is 1.25 and index 7
  // is 2.0.
  EXPECT_EQ(counts[1], 0);  // elapsed 0.5: t = 0, not yet
  EXPECT_GT(counts[2], 0);
  EXPECT_GT(counts[4], counts[3]) << "elapsed 1.25 still emits";
  EXPECT_EQ(counts[4], counts[7]) << "nothing from elapsed 1.5 on";
}

TEST_F(Particles, DirectionAndSpeedSetTheVelocity) {
  // clang-format off
  const struct { float direction, speed, speedRange; float vx, vy; } cases[] = {
      {0, 1, 0, 0, 1},
      {std::numbers::pi_v<float> / 2, 1, 0, 1, 0},
      {std::numbers::pi_v<float>, 3, 0, 0, -3},
  };
  // clang-format on
  for (const auto& c : cases) {
    // A fresh emitter per case, so particle 0 belongs to this case.
    auto emitter = Emitter(1);
    emitter->Direction = c.direction;
    emitter->Speed = c.speed;
    emitter->SpeedRange = c.speedRange;
    Counts(*emitter, 1, 1);
    ASSERT_EQ(emitter->Particles.Count, 1);
    // Direction 0 points along +y and turns towards +x: velocity is speed × (sin, cos), so pi at
    // speed 3 gives (0, -3).
    EXPECT_NEAR(ParticleAt(*emitter, 0).Velocity.x, c.vx, 1e-5) << c.direction;
    EXPECT_NEAR(ParticleAt(*emitter, 0).Velocity.y, c.vy, 1e-5) << c.direction;
  }
}

TEST_F(Particles, AgeingMovesFadesAndRemovesAtExactlyZeroLifetime) {
  auto emitter = Emitter(4, 0.5f);
  emitter->Speed = 2;
  emitter->AnimateAlpha = -1;
  emitter->AnimateSize = 2;
  emitter->ParticleWidth = 1;
  Counts(*emitter, 0.25f, 1);  // one particle at the origin
  ASSERT_EQ(emitter->Particles.Count, 1);
  // With emission stopped, particle 0 is the only one and the count can reach zero.
  emitter->ParticlesPerSecond = 0;
  Counts(*emitter, 0.25f, 1);
  // Not to be used after the next update, which removes this particle.
  TParticle& p = ParticleAt(*emitter, 0);
  EXPECT_FLOAT_EQ(p.Position.y, 0.5f);  // 0.25 s at speed 2
  EXPECT_FLOAT_EQ(p.Color.a, 0.75f);
  EXPECT_FLOAT_EQ(p.Width, 1.5f);
  Counts(*emitter, 0.25f, 1);  // 0.5 - 0.25 - 0.25 = 0: gone
  EXPECT_EQ(emitter->Particles.Count, 0);
}

TEST_F(Particles, AlphaClampsAtZeroAndGravityAndDampingActOnVelocity) {
  auto emitter = Emitter(1);
  emitter->AnimateAlpha = -1;
  emitter->Speed = 10;
  emitter->Damping = 0.5f;
  emitter->Gravity = {0, -4, 0};
  Counts(*emitter, 1, 1);
  emitter->ParticlesPerSecond = 0;
  Counts(*emitter, 1, 3);
  TParticle& p = ParticleAt(*emitter, 0);
  EXPECT_EQ(p.Color.a, 0);
  // Each second: v = v × 0.5 - 4, starting at 10: 1, then -3.5, then -5.75.
  EXPECT_FLOAT_EQ(p.Velocity.y, -5.75f);
  // Each step moves by the velocity held before that step's damping and gravity, so the final
  // -5.75 has not moved it yet.
  EXPECT_FLOAT_EQ(p.Position.y, 10 + 1 - 3.5f);
}

TEST_F(Particles, TheListIsCappedAtTenThousand) {
  auto emitter = Emitter(1e9f);
  // The first update alone is due 1e8 particles; the second shows that a full list stays at the
  // cap.
  Counts(*emitter, 0.1f, 2);
  EXPECT_EQ(emitter->Particles.Count, 10000);
}

TEST_F(Particles, TheEmitScriptShapesEachParticle) {
  auto emitter = Emitter(3);
  emitter->Speed = 1;
  // EmitDirection = pi / 2 and EmitColor's green = 0.5, for every particle.
  testing::CodeAssembler code(emitter->OnEmitExpression);
  // Adding 4 bytes to EmitColor's address steps over the red float to green, so red keeps its 1.
  code.Frame(0)
      .PropertyAddress(emitter.get(), "EmitDirection")
      .Float(std::numbers::pi_v<float> / 2)
      .Assign4()
      .PropertyAddress(emitter.get(), "EmitColor")
      .Int(4)
      .AddToPointer()
      .Float(0.5f)
      .Assign4()
      .Return(true, false);
  Counts(*emitter, 1, 1);
  ASSERT_EQ(emitter->Particles.Count, 3);
  for (int i = 0; i < 3; i++) {
    // Speed 1 along the script's pi / 2 gives x = 1, so the velocity is worked out after the
    // script has run.
    EXPECT_NEAR(ParticleAt(*emitter, i).Velocity.x, 1, 1e-5);
    EXPECT_EQ(ParticleAt(*emitter, i).Color.g, 0.5f);
    EXPECT_EQ(ParticleAt(*emitter, i).Color.r, 1);
  }
}

TEST_F(Particles, ALaggingFrameSkipsAboutHalfTheUpdates) {
  auto emitter = Emitter(0);
  simulatedFrame.frameLagging = true;
  Counts(*emitter, 1, 200);
  simulatedFrame.frameLagging = false;
  // ElapsedTime grows only in updates that are not skipped: about 100 of 200 one-second steps,
  // with 40 allowed either way.
  EXPECT_GT(emitter->ElapsedTime, 60);
  EXPECT_LT(emitter->ElapsedTime, 140);
}

TEST_F(Particles, TheSameSeedGivesTheSameParticles) {
  std::vector<float> runs[2];
  for (auto& positions : runs) {
    // Reseeded for each run, since the first run moves the generator on from its seed.
    RandomSeed = 5;
    auto emitter = Emitter(20);
    emitter->Radius = 3;
    emitter->Spread = 1;
    emitter->Speed = 2;
    emitter->SpeedRange = 0.5f;
    Counts(*emitter, 0.1f, 10);
    for (int i = 0; i < emitter->Particles.Count; i++) positions.push_back(ParticleAt(*emitter, i).Position.x);
  }
  EXPECT_EQ(runs[0], runs[1]);
  // Two empty runs would also compare equal.
  EXPECT_FALSE(runs[0].empty());
}

TEST_F(Particles, BeamsStopAtTheParticleCapAndSaySoOnce) {
  std::unique_ptr<TRenderBeams> beams(Create<TRenderBeams>());
  beams->BeamCount = 2147483647;
  ::testing::internal::CaptureStderr();
  beams->Update();
  // A second update at the same count must not repeat the message; the exact comparison below
  // would show it twice.
  beams->Update();
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(beams->Beams.Count, 10000);
  EXPECT_EQ(said, "$: BeamCount 2147483647 is more than the 10000 beams drawn; the rest are left out\n");
}

TEST_F(Particles, BeamsAreAddedUpToTheCountAndNeverRemoved) {
  std::unique_ptr<TRenderBeams> beams(Create<TRenderBeams>());
  beams->BeamCount = 3;
  beams->Speed = 2;
  simulatedFrame.deltaTime = 0.5f;
  beams->Update();
  EXPECT_EQ(beams->Beams.Count, 3);
  beams->BeamCount = 5;
  beams->Update();
  EXPECT_EQ(beams->Beams.Count, 5);
  beams->BeamCount = 1;
  auto* first = static_cast<TBeam*>(beams->Beams.Get(0));
  // Copied before the update, because first points at the live beam whose angle is about to
  // change.
  const float angle = first->Angle;
  beams->Update();
  EXPECT_EQ(beams->Beams.Count, 5);
  EXPECT_FLOAT_EQ(first->Angle, angle + 0.5f * first->AngularSpeed);
  // Beams may turn either way, so the size is checked: 0.5 to 1.5 times the Speed of 2.
  EXPECT_GE(std::fabs(first->AngularSpeed), 1);
  EXPECT_LE(std::fabs(first->AngularSpeed), 3);
}

}  // namespace
}  // namespace voxa
