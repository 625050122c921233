// Bitmap producers and particles against plain C++ doing the same maths, and the
// per-pixel script against Lua 5.4 and LuaJIT -joff (run as child processes on
// bench/lua/pixel.lua, the script engine benchmark's per-pixel workload).
// Times are wall-clock milliseconds, best of runs: the script producer's point is
// using several processors, which processor time would not show.
//
// Usage: voxa_bitmap_bench [--runs N] [--no-lua]

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "app/all_classes.h"
#include "app/application.h"
#include "bench/bench_support.h"
#include "core/component.h"
#include "core/tasks.h"
#include "math/random_noise.h"
#include "render/bitmap.h"
#include "render/gl_api.h"
#include "render/gl_drivers.h"
#include "render/materials.h"
#include "render/render_components.h"
#include "tests/support/code_assembler.h"
#include "tests/support/fixed_render_host.h"
#include "tools/text_format.h"

namespace {

using namespace voxa;
using testing::CodeAssembler;

constexpr int kSide = 512;
constexpr int kParticles = 10000;

// Wall time: the script producer's point is using several processors.
template <class F>
double BestMilliseconds(int runs, F&& workload) {
  return bench::BestSeconds(runs, workload, bench::WallSeconds) * 1e3;
}

// Processor time of the process, as Lua's os.clock() measures it.
template <class F>
double BestCpuMilliseconds(int runs, F&& workload) {
  return bench::BestSeconds(runs, workload) * 1e3;
}

double LuaMilliseconds(const std::string& interpreter, int runs) {
  const double seconds = bench::LuaSeconds(interpreter, "pixel", runs);
  return seconds < 0 ? -1 : seconds * 1e3;
}

std::unique_ptr<TKBitmap> NewBitmap() {
  std::unique_ptr<TKBitmap> bitmap(Create<TKBitmap>());
  bitmap->Width = bitmap->Height = kSide;
  return bitmap;
}

// The per-pixel workload of the script engine benchmark with X and Y scaled back to
// pixels: v = frac(sin(X * 5.11 + Y * 10.22) * 43758.5453 + 0.5); pixel (v, v / 2, 1 - v, 1).
void AddPixelScript(TBitmapExpression& producer) { bench::AssemblePixelScript(producer.Expression, 5.11f, 10.22f); }

// Per-pixel scripts as authors write them.
const bench::ScriptWorkload kPixelSources[] = {
    {"source, light (a few operations)", "Pixel.R = X; Pixel.G = Y * 0.5; Pixel.B = 1 - X; Pixel.A = 1;"},
    {"source, heavy (200 sin and cos a pixel)",
     "float v = 0; for (int i = 0; i < 100; i++) { v += sin(X * i) * cos(Y * i); } "
     "Pixel.R = v; Pixel.G = v * 0.5; Pixel.B = 1 - v; Pixel.A = 1;"},
};

// Plain loops doing the producers' maths, with the same wrap-around and upload.
void PlainNoise(std::vector<float>& out) {
  const float c = 0.5f, factor = 1.5f * c * c + (2 - 2.75f * c);
  for (int y = 0; y < kSide; y++)
    for (int x = 0; x < kSide; x++) {
      const float u = float(x) / kSide, v = float(y) / kSide;
      float a = c;
      for (int o = 1; o <= 6; o++) {
        const float g = float(1 << o);
        a += std::pow(0.7f, float(o - 1)) * Noise3(g * u, g * v, float(3 * o) + 42);
      }
      float* p = &out[size_t(y * kSide + x) * 4];
      p[0] = p[1] = p[2] = a * factor;
    }
}

void PlainBlur(const std::vector<float>& in, std::vector<float>& temp, std::vector<float>& out, int radius) {
  const float divisor = float(2 * radius + 1);
  auto pass = [&](const std::vector<float>& from, std::vector<float>& to, int dx, int dy) {
    for (int y = 0; y < kSide; y++)
      for (int x = 0; x < kSide; x++) {
        float r = 0, g = 0, b = 0;
        for (int d = -radius; d <= radius; d++) {
          const int sx = (x + d * dx + kSide) % kSide, sy = (y + d * dy + kSide) % kSide;
          const float* p = &from[size_t(sy * kSide + sx) * 3];
          r += p[0];
          g += p[1];
          b += p[2];
        }
        float* q = &to[size_t(y * kSide + x) * 3];
        q[0] = r / divisor;
        q[1] = g / divisor;
        q[2] = b / divisor;
      }
  };
  pass(in, temp, 0, 1);
  pass(temp, out, 1, 0);
}

void Upload(const std::vector<float>& pixels, GLenum format) {
  static GLuint texture = 0;
  if (!texture) voxa::glGenTextures(1, &texture);
  voxa::glBindTexture(GL_TEXTURE_2D, texture);
  voxa::glTexImage2D(GL_TEXTURE_2D, 0, GLint(format), kSide, kSide, 0, format, GL_FLOAT, pixels.data());
  voxa::glFinish();
}

void Row(const char* name, double measured, double baseline, const char* baselineName) {
  std::printf("%-36s %9.2f ms   %-26s %9.2f ms   ratio %.2f\n", name, measured, baselineName, baseline,
              measured / baseline);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  bool lua = true;
  for (int i = 1; i < argc; i++) {
    if (!std::strcmp(argv[i], "--runs") && i + 1 < argc) runs = std::atoi(argv[++i]);
    if (!std::strcmp(argv[i], "--no-lua")) lua = false;
  }
  RegisterAllClasses();
  OpenHeadlessGraphics(kSide, kSide, "bitmap bench");

  // Per-pixel script through the whole producer on every processor, and its
  // scaling from one processor to two (the script part alone, on pools of their own).
  auto expression = NewBitmap();
  auto* producer = Create<TBitmapExpression>(expression->Producers);
  AddPixelScript(*producer);
  const double parallel = BestMilliseconds(runs, [&] { expression->Refresh(); });
  const double pixels = double(kSide) * kSide;
  // The same producer without a script: array, upload and bitmap handling alone.
  auto empty = NewBitmap();
  Create<TBitmapExpression>(empty->Producers);
  const double overhead = BestMilliseconds(runs, [&] { empty->Refresh(); });
  std::printf("TBitmapExpression without a script: %.2f ms\n", overhead);
  std::printf("TBitmapExpression %dx%d, %d processors: %.2f ms (%.1f ns/pixel)\n", kSide, kSide,
              GetTasks().ProcessorCount(), parallel, parallel * 1e6 / pixels);
  std::vector<float> canvas(size_t(pixels) * 4);
  auto scaling = [&](const char* name, TBitmapExpression& script) {
    const bench::Scaling measured = bench::MeasureScaling(
        std::max(runs, 5), [&](TTasks& tasks) { script.RunOverPixels(canvas.data(), kSide, kSide, tasks); });
    std::printf("  %-44s 1 processor %8.2f ms, 2: %8.2f ms, speed-up %.2f (median %.2f; goal >= 1.8)\n", name,
                measured.oneBest * 1e3, measured.twoBest * 1e3, measured.speedUpOfBest, measured.medianSpeedUp);
  };
  scaling("assembled, 20 instructions a pixel", *producer);
  for (const bench::ScriptWorkload& source : kPixelSources) {
    bench::CompiledProducer compiled("TKBitmap", "TBitmapExpression", source.code);
    scaling(source.name, compiled.ProducerOf<TBitmapExpression>());
  }
  if (lua) {
    const double lua54 = LuaMilliseconds(VOXA_LUA54, runs);
    const double luajitOff = LuaMilliseconds(std::string(VOXA_LUAJIT) + " -joff", runs);
    std::printf("  same loop in Lua 5.4: %.2f ms (%.1f ns/pixel), LuaJIT -joff: %.2f ms (%.1f ns/pixel)\n", lua54,
                lua54 * 1e6 / pixels, luajitOff, luajitOff * 1e6 / pixels);
  }

  auto noise = NewBitmap();
  Create<TBitmapNoise>(noise->Producers)->Octaves = 6;
  std::vector<float> plain(size_t(kSide) * kSide * 4);
  Row("TBitmapNoise 512x512, 6 octaves", BestMilliseconds(runs, [&] { noise->Refresh(); }),
      BestMilliseconds(runs,
                       [&] {
                         PlainNoise(plain);
                         Upload(plain, GL_RGBA);
                       }),
      "plain loop + upload");

  // Random dots are a cheap source, measured alone and taken off.
  auto blur = NewBitmap();
  Create<TBitmapPixels>(blur->Producers)->PointCount = 400;
  Create<TBitmapBlur>(blur->Producers)->Radius = 8;
  auto noiseOnly = NewBitmap();
  Create<TBitmapPixels>(noiseOnly->Producers)->PointCount = 400;
  const double noiseAlone = BestMilliseconds(runs, [&] { noiseOnly->Refresh(); });
  std::vector<float> rgb(size_t(kSide) * kSide * 3, 0.5f), temp(rgb.size()), out(rgb.size());
  const double plainBlur = BestMilliseconds(runs, [&] {
    noiseOnly->GetPixelsRGB();
    PlainBlur(rgb, temp, out, 8);
    Upload(out, GL_RGB);
  });
  Row("TBitmapBlur 512x512, radius 8", BestMilliseconds(runs, [&] { blur->Refresh(); }) - noiseAlone, plainBlur,
      "read back + loop + upload");

  std::unique_ptr<TGLDriverBase> driver(CreateDriver(0));
  InitGraphicsState(*driver);
  // What the particles see as their application.
  voxa::testing::FixedRenderHost benchHost;
  benchHost.driver = driver.get();
  benchHost.deltaTime = 0.016f;
  voxa::testing::ScopedRenderHost installedHost(&benchHost);
  std::unique_ptr<TRenderParticles> particles(Create<TRenderParticles>());
  particles->ParticlesPerSecond = 1e7f;
  particles->ParticleLifetime = 1e6f;
  particles->ParticleWidth = particles->ParticleHeight = 0.01f;
  particles->Speed = 0.1f;
  particles->Spread = 3;
  particles->Update();
  std::printf("%d particles: update %.3f ms, draw %.3f ms per frame\n", particles->Particles.Count,
              BestMilliseconds(runs * 20, [&] { particles->Update(); }), BestMilliseconds(runs * 20, [&] {
                particles->Execute();
                voxa::glFinish();
              }));
  // Textures go while the context and its library are still there.
  particles.reset();
  benchHost.driver = nullptr;
  driver.reset();
  expression.reset();
  empty.reset();
  noise.reset();
  blur.reset();
  noiseOnly.reset();
  CloseHeadlessGraphics();
  return 0;
}
