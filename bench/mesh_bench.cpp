// Meshes at work: a per-vertex script over a 256 x 256 grid, and a frame of
// 10,000 draws of one cached box.
//
//   expression  TMeshExpression's script (about 20 instructions) per vertex on a
//               pool of 1 and of 2 processors, against the same code list run
//               per element the way a per-pixel producer runs it (one
//               environment, an array pointed at each element in turn);
//   draws       frames of 10,000 material selections and box draws, headless on
//               Mesa's software renderer, on both pipelines; the GL state calls
//               per frame with the material cache and with the cache cleared
//               before every selection.
//
// Usage: voxa_mesh_bench [--runs N] [--only expression|draws]
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "app/all_classes.h"
#include "app/application.h"
#include "bench/bench_support.h"
#include "core/component.h"
#include "core/tasks.h"
#include "platform/platform.h"
#include "render/gl_api.h"
#include "render/gl_drivers.h"
#include "render/materials.h"
#include "render/render_components.h"
#include "scene/meshes.h"
#include "tests/support/code_assembler.h"
#include "tools/text_format.h"
#include "vm/variables.h"
#include "vm/vm.h"

namespace {

using namespace voxa;
using namespace voxa::bench;
using testing::CodeAssembler;

constexpr int kGridSide = 256;
constexpr int kDraws = 10000;

// position.z = sin(position.x * 6) * sin(position.y * 4 + pi / 2) * 0.1 + position.z
// (arguments: position, normal, colour, texture coordinate).
void WriteWaveScript(TKComponentList* code) {
  // Emits postfix code for a stack machine, so operands come before their operator. With x = 0.25
  // and y = 0 the wave is sin(1.5) * sin(1.5708) * 0.1, about 0.0997, which is added to z.
  CodeAssembler a(code);
  a.Frame(1);
  // The index and then the array are pushed, ArrayElement turns the pair into an element address,
  // and Misc(3) reads the float found there. Slot -6 holds the position, the first argument.
  a.Int(0).Load(-6).ArrayElement().Misc(3).Float(6).FloatOp(FloatOperation::Mul).Emit(Op::Sin);
  a.Int(1)
      .Load(-6)
      .ArrayElement()
      .Misc(3)
      .Float(4)
      .FloatOp(FloatOperation::Mul)
      .Float(1.5708f)
      .FloatOp(FloatOperation::Add);
  a.Emit(Op::Sin);
  // The finished wave is parked in the one local that Frame(1) reserves.
  a.FloatOp(FloatOperation::Mul).Float(0.1f).FloatOp(FloatOperation::Mul).Store(0);
  // The address of z is pushed twice. The first copy stays on the stack as the target of Assign4,
  // and the second is read to form the sum.
  a.Int(2).Load(-6).ArrayElement().Int(2).Load(-6).ArrayElement().Misc(3).Load(0).FloatOp(FloatOperation::Add);
  a.Assign4();
  a.Return(true, false, 0);
}

// Per-vertex scripts as authors write them.
const bench::ScriptWorkload kVertexSources[] = {
    {"source, light", "Position.Z = Position.X * 0.5 + Position.Y * 0.25;"},
    {"source, heavy (200 sin and cos a vertex)",
     "float v = 0; for (int i = 0; i < 100; i++) { v += sin(Position.X * i) * cos(Position.Y * i); } "
     "Position.Z = v * 0.01;"},
};

// Takes times for a whole pass over the mesh. The scale turns them into nanoseconds per vertex,
// while the speed-ups are ratios and are printed as they are.
void PrintScaling(const char* name, const bench::Scaling& measured, double perVertexScale) {
  std::printf("  %-40s 1 processor %7.1f ns, 2: %7.1f ns, speed-up %.2f (median %.2f; goal >= 1.8)\n", name,
              measured.oneBest * perVertexScale, measured.twoBest * perVertexScale, measured.speedUpOfBest,
              measured.medianSpeedUp);
}

// Times the same instruction list per element and through RunOverVertices, then the compiled
// sources, all over one shared mesh.
void ExpressionBench(int runs) {
  std::unique_ptr<TMeshExpression> producer(Create<TMeshExpression>());
  WriteWaveScript(producer->Expression);
  std::unique_ptr<TMesh> mesh(Create<TMesh>());
  mesh->MakeNet(kGridSide - 2, kGridSide - 2);
  // The figures below divide by the count the mesh reports, not by kGridSide squared, so they stay
  // right if the net's size changes.
  const int vertices = mesh->VerticesCount;

  // The per-pixel way: one environment, the arrays re-pointed before each run.
  std::unique_ptr<TDefineArray> arrays[4];
  // Components of position, normal, colour and texture coordinate, in the order in which the
  // script expects its arguments.
  const int32_t sizes[4] = {3, 3, 4, 2};
  auto environment = std::make_unique<ExecutionEnvironment>();
  environment->Init();
  for (int i = 0; i < 4; i++) {
    arrays[i].reset(Create<TDefineArray>());
    arrays[i]->Size1 = sizes[i];
    arrays[i]->GetData();
    // The arguments are pushed once, position first, and serve all the runs that follow. The
    // script must therefore leave these four slots in place when it returns.
    environment->PushPointer(arrays[i].get());
  }
  const double perElement = BestSeconds(
      runs,
      [&] {
        for (int v = 0; v < vertices; v++) {
          // Only the position array is moved along, because the script reads none of the other
          // three. It writes z straight into the mesh, so z drifts from pass to pass, but x and y
          // stay and the sine work is the same each time.
          arrays[0]->SetExternalData(&mesh->Vertices[v]);
          RunCode(producer->Expression, environment.get());
        }
      },
      WallSeconds);
  // At least five runs are taken even with --runs 1, since the result includes a median.
  const bench::Scaling assembled =
      bench::MeasureScaling(std::max(runs, 5), [&](TTasks& tasks) { producer->RunOverVertices(*mesh, tasks); });

  // Seconds per pass to nanoseconds per vertex: with 65,536 vertices a pass of 1 ms gives about
  // 15.3 ns.
  const double scale = 1e9 / vertices;
  std::printf("expression over %d vertices (%d instructions)\n", vertices, producer->Expression->Count);
  std::printf("  per element, one environment    %7.1f ns\n", perElement * scale);
  std::printf("  TMeshExpression, 1 processor    %7.1f ns   ratio to per element %.2f (goal <= 1.5)\n",
              assembled.oneBest * scale, assembled.oneBest / perElement);
  PrintScaling("assembled", assembled, scale);
  for (const bench::ScriptWorkload& source : kVertexSources) {
    // The script below is a reference obtained from this object, so it is used only within the
    // same iteration.
    bench::CompiledProducer compiled("TMesh", "TMeshExpression", source.code);
    auto& script = compiled.ProducerOf<TMeshExpression>();
    PrintScaling(source.name,
                 bench::MeasureScaling(std::max(runs, 5), [&](TTasks& tasks) { script.RunOverVertices(*mesh, tasks); }),
                 scale);
  }
}

// GL state calls the material path makes, counted by wrapping their entry points.
long stateCalls = 0;

// The static keeps the entry point found on the first expansion. CountStateCalls runs once per
// pipeline, and on the second run the pointer already holds the wrapper; copying it again would
// make the wrapper call itself without end. Being static, it also needs no capture, which lets the
// lambda convert to a plain function pointer. The braces give each name its own copy.
#define VOXA_COUNT_CALLS(name)                     \
  {                                                \
    static decltype(voxa::name) real = voxa::name; \
    voxa::name = [](auto... arguments) {           \
      ++stateCalls;                                \
      return real(arguments...);                   \
    };                                             \
  }

void CountStateCalls() {
  VOXA_COUNT_CALLS(glEnable)
  VOXA_COUNT_CALLS(glDisable)
  VOXA_COUNT_CALLS(glDepthFunc)
  VOXA_COUNT_CALLS(glDepthMask)
  VOXA_COUNT_CALLS(glBlendFunc)
  VOXA_COUNT_CALLS(glLineWidth)
  VOXA_COUNT_CALLS(glShadeModel)
  VOXA_COUNT_CALLS(glPolygonMode)
  VOXA_COUNT_CALLS(glMaterialfv)
  VOXA_COUNT_CALLS(glMaterialf)
  VOXA_COUNT_CALLS(glColor4fv)
  VOXA_COUNT_CALLS(glTexParameteri)
  VOXA_COUNT_CALLS(glTexGeni)
  VOXA_COUNT_CALLS(glBindTexture)
  VOXA_COUNT_CALLS(glActiveTexture)
  VOXA_COUNT_CALLS(glMatrixMode)
  VOXA_COUNT_CALLS(glLoadIdentity)
  VOXA_COUNT_CALLS(glTranslatef)
  VOXA_COUNT_CALLS(glScalef)
  VOXA_COUNT_CALLS(glRotatef)
  VOXA_COUNT_CALLS(glUseProgram)
  VOXA_COUNT_CALLS(glUniform1f)
}

const char* kVertexShader = R"(#version 120
attribute vec3 position; uniform mat4 modelViewProjectionMatrix;
void main() { gl_Position = modelViewProjectionMatrix * vec4(position, 1.0); })";
const char* kFragmentShader = R"(#version 120
uniform vec4 globalColor; void main() { gl_FragColor = globalColor; })";

// The time is that of the best run and the count that of the last one.
struct FrameFigures {
  double seconds;
  long calls;
};

// Times one frame per run, with the material either left selected between draws or cleared before
// each one.
FrameFigures DrawFrames(TGLDriverBase& driver, TMaterial& material, TMesh& box, bool cached, int runs) {
  long calls = 0;
  const double seconds = BestSeconds(
      runs,
      [&] {
        // Reset inside the timed body, so the count covers one frame and not the sum of the runs.
        stateCalls = 0;
        voxa::glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        driver.MatrixMode(kMatrixModeModelView);
        driver.LoadIdentity();
        // Puts the box six units in front of the eye, between the near plane at 0.1 and the far
        // plane at 100.
        driver.Translate(0, 0, -6);
        for (int i = 0; i < kDraws; i++) {
          // Selecting null clears the cache, so the next selection has to set its state in full.
          // An uncached frame makes 20,000 selections for its 10,000 draws.
          if (!cached) UseMaterial(driver, nullptr);
          UseMaterial(driver, &material);
          driver.RenderMesh(box);
        }
        // Waits until GL has carried out the frame; without it the clock could stop while draws
        // are still queued.
        voxa::glFinish();
        calls = stateCalls;
      },
      WallSeconds);
  return {seconds, calls};
}

void DrawBench(int runs) {
  InitPlatform({.headless = true});
  int width = 64, height = 64;
  CreateGLWindow(width, height, false, false, "bench");
  std::printf("frames of %d draws of a cached box (%dx%d, Mesa software renderer)\n", kDraws, width, height);
  for (uint8_t pipeline : {0, 1}) {
    std::unique_ptr<TGLDriverBase> driver(CreateDriver(pipeline));
    InitGraphicsState(*driver);
    // The entry points must be loaded by now, since the wrappers copy them only once.
    CountStateCalls();
    voxa::glViewport(0, 0, width, height);
    driver->MatrixMode(kMatrixModeProjection);
    driver->LoadIdentity();
    driver->Perspective(45, 1, 0.1f, 100);
    std::unique_ptr<TMesh> box(Create<TMesh>());
    Create<TMeshBox>(box->Producers);
    std::unique_ptr<TMaterial> material(Create<TMaterial>());
    std::unique_ptr<TShader> shader(Create<TShader>());
    shader->VertexShaderSource = kVertexShader;
    shader->FragmentShaderSource = kFragmentShader;
    // The fixed pipeline draws with the material's colour alone.
    if (pipeline == 1) material->Shader = shader.get();
    material->Color = {0.9f, 0.4f, 0.2f, 1};
    const FrameFigures cached = DrawFrames(*driver, *material, *box, true, runs);
    const FrameFigures uncached = DrawFrames(*driver, *material, *box, false, runs);
    // Frames per second are the inverse of the best frame time: 0.02 s gives 50. The matrix calls
    // that open a frame are the same in both modes and cancel out in the difference.
    std::printf(
        "  %-13s %6.2f frames/s with the cache, %6.2f without; state calls per frame %ld with, %ld without: "
        "the cache saves %ld\n",
        pipeline ? "programmable" : "fixed", 1 / cached.seconds, 1 / uncached.seconds, cached.calls, uncached.calls,
        uncached.calls - cached.calls);
    // The material and shader are destroyed at the end of this pass, so the selection moves off
    // them while they and the driver still exist.
    UseMaterial(*driver, DefaultMaterial);
  }
  // The drivers and meshes of both passes are gone by now, so they were released while the window
  // was still open.
  CloseGLWindow();
  ShutdownPlatform();
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 3;
  std::string only;
  for (int i = 1; i < argc; i++) {
    // A value that is not a number reads as 0 and is raised to 1. An option without its value,
    // like an unknown argument, is ignored.
    if (!std::strcmp(argv[i], "--runs") && i + 1 < argc)
      runs = std::max(1, std::atoi(argv[++i]));
    else if (!std::strcmp(argv[i], "--only") && i + 1 < argc)
      only = argv[++i];
  }
  // Comes before the benches, which create objects and look classes up by name.
  RegisterAllClasses();
  // An --only value that matches neither name runs nothing and still returns 0.
  if (only.empty() || only == "expression") ExpressionBench(runs);
  if (only.empty() || only == "draws") DrawBench(runs);
  return 0;
}
