// Particle emitters and light beams: simulated in the update phase, drawn with
// one array draw each in the render phase.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include "math/random_noise.h"
#include "math/vector_math.h"
#include "render/bitmap.h"
#include "render/gl_constants.h"
#include "render/gl_drivers.h"
#include "render/render_components.h"
#include "render/render_host.h"
#include "scene/models.h"
#include "vm/vm.h"

namespace voxa {

namespace {

// Beams are capped alike.
constexpr int32_t kMaxParticles = 10000;
constexpr float kTwoPi = 2 * std::numbers::pi_v<float>;
// Bytes per particle: six vertices of 2 position floats, 2 texture floats and 4 colour bytes.
constexpr int32_t kParticleBytes = 6 * (8 + 8 + 4);

// Null when there is no current model and also when the current object is not a TModel; callers
// have to test for it.
TModel* CurrentModelOrNull() { return dynamic_cast<TModel*>(CurrentModel); }

// The cast is unchecked, so this is only for lists filled by EmitOne.
TParticle* ParticleAt(const TKArrayList& list, int32_t index) { return static_cast<TParticle*>(list.Get(index)); }

}  // namespace

// Execute gets the buffer from realloc, so it must be released with free, not delete.
TRenderParticles::~TRenderParticles() { std::free(VertexBuffer); }

void TRenderParticles::Update() {
  RenderHost* host = GetRenderHost();
  // While the host lags, about half of the updates are dropped at random. A dropped update neither
  // ages particles nor advances ElapsedTime.
  if (host && host->FrameLagging() && RandomFloat() < 0.5f) return;
  const float dt = HostDeltaTime();
  // The damping factor is linear in dt: with Damping 0.5 and a dt of 0.02, velocities are
  // multiplied by 0.99.
  const float alphaStep = dt * AnimateAlpha, sizeStep = dt * AnimateSize, keep = 1 - dt * Damping;
  const bool gravity = Gravity.x != 0 || Gravity.y != 0 || Gravity.z != 0;
  const Vector2 pull{Gravity.x * dt, Gravity.y * dt};

  for (int32_t i = 0; i < Particles.Count;) {
    TParticle* particle = ParticleAt(Particles, i);
    particle->LifeTime -= dt;
    if (particle->LifeTime <= 0) {
      // Removal puts another particle into slot i, so i is not advanced; otherwise that particle
      // would miss this update.
      Particles.SwapRemove(i);
      continue;
    }
    // The position moves with the velocity from before this update's damping and gravity, and
    // damping comes before the new pull is added.
    particle->Position.x += dt * particle->Velocity.x;
    particle->Position.y += dt * particle->Velocity.y;
    particle->Velocity.x *= keep;
    particle->Velocity.y *= keep;
    if (gravity) {
      particle->Velocity.x += pull.x;
      particle->Velocity.y += pull.y;
    }
    // Alpha stays within 0..1. A particle that has faded to 0 remains in the list until its
    // LifeTime runs out.
    particle->Color.a = std::clamp(particle->Color.a + alphaStep, 0.0f, 1.0f);
    if (sizeStep != 0) {
      particle->Width += sizeStep;
      particle->Height += sizeStep;
    }
    i++;
  }
  // Emitting comes last, so new particles are first drawn where they were emitted and move from
  // the next update on.
  Emit(dt);
}

void TRenderParticles::Emit(float dt) {
  ElapsedTime += dt;
  const float t = ElapsedTime - BeginTime;
  // ElapsedTime runs on outside the emission window, but EmitAccumulator only collects time inside
  // it, so no burst follows the wait for BeginTime.
  if (t <= 0 || (Duration != 0 && t >= Duration)) return;
  EmitAccumulator += dt;
  const float wanted = std::trunc(EmitAccumulator * ParticlesPerSecond);
  // Written as a negation so that NaN also returns; a rate of 0 stops here, before the division
  // below.
  if (!(wanted > 0)) return;
  // Only the time of whole particles is taken, so the fraction carries over: at 50 per second and
  // 0.03 s, 1.5 are due, 1 is emitted and 0.01 s stays. Particles dropped by the cap are paid for
  // too and do not come later.
  EmitAccumulator -= wanted / ParticlesPerSecond;
  // The cap bounds the loop too: a huge rate emits at most the room that is left.
  const auto count = int32_t(std::min<float>(wanted, float(kMaxParticles)));
  for (int32_t i = 0; i < count && Particles.Count < kMaxParticles; i++) EmitOne();
}

void TRenderParticles::EmitOne() {
  auto* particle = new TParticle();
  particle->Width = ParticleWidth;
  particle->Height = ParticleHeight;
  particle->LifeTime = ParticleLifetime;
  const float angle = RandomFloat() * kTwoPi;
  const float radius = RandomFloat() * Radius;
  particle->Position = {std::sin(angle) * radius, std::cos(angle) * radius};
  // Without FollowModel the particle keeps the model's position at birth inside its own; Execute
  // subtracts the model's current position to match.
  if (TModel* model = CurrentModelOrNull(); model && !FollowModel) {
    particle->Position.x += model->Position.x;
    particle->Position.y += model->Position.y;
  }
  EmitDirection = RandomRange(Direction, Spread);
  EmitColor = {1, 1, 1, 1};
  // EmitDirection and EmitColor must be set before this and read after it, so the code can change
  // them. Speed is also read afterwards, while size, lifetime and position are already fixed.
  if (OnEmitExpression && OnEmitExpression->Count > 0) RunCode(OnEmitExpression);
  // SpeedRange is a fraction: Speed 4 with 0.25 passes a deviation of 1.
  const float speed = SpeedRange != 0 ? RandomRange(Speed, Speed * SpeedRange) : Speed;
  particle->Velocity = {std::sin(EmitDirection) * speed, std::cos(EmitDirection) * speed};
  particle->Color = EmitColor;
  Particles.Add(particle);
}

void TRenderParticles::Execute() {
  TGLDriverBase* driver = HostDriver();
  if (!driver) return;
  TModel* model = FollowModel ? nullptr : CurrentModelOrNull();
  if (model) {
    driver->PushMatrix();
    driver->Translate(-model->Position.x, -model->Position.y, 0);
  }
  const int32_t n = Particles.Count;
  if (n > 0) {
    const int32_t bytes = n * kParticleBytes;
    // The buffer only grows and is reused between frames; VertexBufferSize is its capacity in
    // bytes, not the part in use.
    if (VertexBufferSize < bytes) {
      VertexBuffer = static_cast<uint8_t*>(std::realloc(VertexBuffer, size_t(bytes)));
      VertexBufferSize = bytes;
    }
    auto* positions = reinterpret_cast<float*>(VertexBuffer);
    // Three arrays lie one after another, with 48, 48 and 24 bytes per particle. For 10 particles
    // texture coordinates start at 480, colours at 960, and the end is 1200, which is 10 *
    // kParticleBytes.
    auto* texCoords = reinterpret_cast<float*>(VertexBuffer + 48 * n);
    auto* colors = reinterpret_cast<PackedColor*>(VertexBuffer + 96 * n);
    // Corners of the unit square as two triangles that share the diagonal from (0, 0) to (1, 1).
    static const float kCorners[12] = {0, 0, 1, 0, 1, 1, 0, 1, 0, 0, 1, 1};
    for (int32_t i = 0; i < n; i++) {
      const TParticle& p = *ParticleAt(Particles, i);
      const float w = p.Width / 2, h = p.Height / 2;
      const PackedColor color = PackColor(p.Color);
      for (int v = 0; v < 6; v++) {
        const float u = kCorners[v * 2], t = kCorners[v * 2 + 1];
        // Maps a corner's 0 or 1 to -1 or +1 half sizes, so Position is the centre: x 3 with width
        // 2 spans 2 to 4.
        positions[(i * 6 + v) * 2] = p.Position.x + (u * 2 - 1) * w;
        positions[(i * 6 + v) * 2 + 1] = p.Position.y + (t * 2 - 1) * h;
        texCoords[(i * 6 + v) * 2] = u;
        texCoords[(i * 6 + v) * 2 + 1] = t;
        colors[i * 6 + v] = color;
      }
    }
    driver->RenderArrays(GL_TRIANGLES, 6 * n, 2, positions, texCoords, reinterpret_cast<const uint8_t*>(colors));
  }
  if (model) driver->PopMatrix();
}

// Beams -----------------------------------------------------------------------------

void TRenderBeams::Update() {
  if (BeamCount > kMaxParticles && !LimitReported) {
    // Set before warning, so the message comes once per component and not every frame.
    LimitReported = true;
    WarnAbout(*this, "BeamCount " + std::to_string(BeamCount) + " is more than the " + std::to_string(kMaxParticles) +
                         " beams drawn; the rest are left out");
  }
  // Only tops the list up, so beams already there keep their angle, width and speed.
  while (Beams.Count < std::min(BeamCount, kMaxParticles)) {
    auto* beam = new TBeam();
    beam->Width = RandomRange(Width, Width * 0.1f);
    beam->Angle = RandomFloat() * kTwoPi;
    beam->AngularSpeed = RandomRange(Speed, Speed * 0.5f);
    // About half of the beams turn the other way.
    if (RandomFloat() < 0.5f) beam->AngularSpeed = -beam->AngularSpeed;
    Beams.Add(beam);
  }
  const float dt = HostDeltaTime();
  for (int32_t i = 0; i < Beams.Count; i++) {
    auto* beam = static_cast<TBeam*>(Beams.Get(i));
    beam->Angle += dt * beam->AngularSpeed;
  }
}

void TRenderBeams::Execute() {
  TGLDriverBase* driver = HostDriver();
  const int32_t count = Beams.Count;
  if (!driver || count == 0) return;
  std::vector<float> positions(size_t(count) * 6), texCoords(size_t(count) * 6);
  for (int32_t i = 0; i < count; i++) {
    const auto* beam = static_cast<const TBeam*>(Beams.Get(i));
    // Angle is the middle of the beam; its two outer corners lie half the width to either side,
    // and the tip is at the origin.
    const float a1 = beam->Angle - beam->Width / 2, a2 = beam->Angle + beam->Width / 2;
    const float triangle[6] = {
        0, 0, std::cos(a1) * Length, std::sin(a1) * Length, std::cos(a2) * Length, std::sin(a2) * Length};
    // The outer corners lie on a circle of radius 0.5 around the texture's centre, at the beam's
    // own angles, so the part of the texture a beam shows changes as it turns. The tip uses a
    // fixed point near the centre.
    const float coords[6] = {0.52f,
                             0.52f,
                             0.5f + 0.5f * std::cos(a1),
                             0.5f + 0.5f * std::sin(a1),
                             0.5f + 0.5f * std::cos(a2),
                             0.5f + 0.5f * std::sin(a2)};
    std::copy_n(triangle, 6, &positions[size_t(i) * 6]);
    std::copy_n(coords, 6, &texCoords[size_t(i) * 6]);
  }
  driver->RenderArrays(GL_TRIANGLES, 3 * count, 2, positions.data(), texCoords.data(), nullptr);
}

}  // namespace voxa
