// How fast TMeshImplicit polygonises a blended union of 8 spheres at GridSize
// 0.02, beside a plain dense-grid run over the same field and bounds: every
// lattice corner evaluated into an array, every cube split into the same six
// tetrahedra, vertices placed by linear interpolation and not shared. The
// continuation walk visits only the cubes the surface crosses; the full scan
// visits every cube of the box, slab by slab. Each is also run once in a forked
// child for its peak memory: the grid holds every corner of the box, the scan two
// layers of them.
//
// The grid runs on one thread, evaluating one point at a time; the producer places
// its vertices and scans its corner layers on the task pool, as large as the
// processors the process may use: run it under `taskset -c 0` for one processor.
//
// Usage: voxa_implicit_bench [--runs N] [--bounds B]
#include <fcntl.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/all_classes.h"
#include "bench/bench_support.h"
#include "core/tasks.h"
#include "scene/implicit_meshes.h"

namespace {

using namespace voxa;
using Clock = voxa::bench::WallClock;
using voxa::bench::MillisecondsSince;

// Shared by the producer and the reference, because the timings compare only when both use the
// same cell size.
constexpr float kGridSize = 0.02f;

// A balanced tree of blended unions over 8 spheres at the corners of a cube.
TImplicitFunction* BlendedSpheres(TKComponentList* list, int first, int count) {
  // Halving count ends here, at single spheres. count must be a power of two, as an odd count
  // would lose its remainder in the division. From (0, 8) the recursion makes 7 combining nodes
  // and 8 spheres, with first running from 0 to 7.
  if (count == 1) {
    auto* sphere = Create<TImplicitPrimitive>(list);
    // The bits of first choose the corner: 4 for x, 2 for y, 1 for z. So 5 gives (0.3, -0.3, 0.3).
    const float x = (first & 4) ? 0.3f : -0.3f, y = (first & 2) ? 0.3f : -0.3f, z = (first & 1) ? 0.3f : -0.3f;
    sphere->Position = {x, y, z};
    sphere->Scale = {0.35f, 0.35f, 0.35f};
    return sphere;
  }
  auto* combine = Create<TImplicitCombine>(list);
  combine->Blend = 0.3f;
  BlendedSpheres(combine->Children, first, count / 2);
  BlendedSpheres(combine->Children, first + count / 2, count / 2);
  return combine;
}

// Position only, without normal or index, since the reference shares no vertices.
struct Vertex {
  float x, y, z;
};

// The reference: returns the triangle count.
size_t DenseGrid(TImplicitFunction& field, int bounds, std::vector<Vertex>& out) {
  // With bounds 50 this is 102 corners and 101 cubes per axis, a little over a million values.
  const int n = 2 * bounds + 2;  // corners per axis
  std::vector<float> values(size_t(n) * n * n);
  const auto at = [&](int i, int j, int k) -> float& { return values[(size_t(i) * n + j) * n + k]; };
  const auto position = [&](int i, int j, int k) {
    // The half-cell shift centres the middle cube on the origin. With bounds 50 the corners run
    // from -50.5 to 50.5 cells, or -1.01 to 1.01.
    return Vertex{(i - bounds - 0.5f) * kGridSize, (j - bounds - 0.5f) * kGridSize, (k - bounds - 0.5f) * kGridSize};
  };
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++)
      for (int k = 0; k < n; k++) {
        const Vertex p = position(i, j, k);
        at(i, j, k) = field.Evaluate(p.x, p.y, p.z);
      }
  // Corner numbers hold x in bit 2, y in bit 1 and z in bit 0, as the loop over c below does; the
  // two must change together. Opposite faces are cut along matching diagonals, such as 1-2 and
  // 5-6, so neighbouring cubes agree on their common face and the surface has no cracks.
  static const int tetrahedra[6][4] = {{0, 2, 4, 1}, {6, 2, 1, 4}, {6, 2, 3, 1},
                                       {6, 4, 1, 5}, {6, 1, 3, 5}, {6, 3, 7, 5}};
  size_t triangles = 0;
  // Clearing keeps the capacity, so later runs spare the reallocations of the first.
  out.clear();
  for (int i = 0; i + 1 < n; i++)
    for (int j = 0; j + 1 < n; j++)
      for (int k = 0; k + 1 < n; k++) {
        float value[8];
        Vertex corner[8];
        bool any = false, all = true;
        for (int c = 0; c < 8; c++) {
          value[c] = at(i + (c >> 2 & 1), j + (c >> 1 & 1), k + (c & 1));
          corner[c] = position(i + (c >> 2 & 1), j + (c >> 1 & 1), k + (c & 1));
          any |= value[c] > 0;
          all &= value[c] > 0;
        }
        // With all corners on one side no edge can cross. A value of exactly 0 counts as outside,
        // here and in the edge test.
        if (!any || all) continue;
        for (const auto& t : tetrahedra) {
          Vertex crossing[4];
          int count = 0;
          for (int a = 0; a < 4; a++)
            for (int b = a + 1; b < 4; b++) {
              const float va = value[t[a]], vb = value[t[b]];
              if ((va > 0) == (vb > 0)) continue;
              // The signs differ here, so the divisor can't be zero. With va = 1 and vb = -3, s is
              // 0.25, a quarter of the way from p to q.
              const float s = va / (va - vb);
              const Vertex &p = corner[t[a]], &q = corner[t[b]];
              crossing[count++] = {p.x + s * (q.x - p.x), p.y + s * (q.y - p.y), p.z + s * (q.z - p.z)};
            }
          for (int c = 0; c < count; c++) out.push_back(crossing[c]);
          // One corner cut off from three crosses 3 edges and gives a triangle; two against two
          // crosses 4 and gives a quad, counted as two triangles. out receives just the 3 or 4
          // crossing points, so it isn't a triangle list.
          triangles += count == 4 ? 2 : count == 3 ? 1 : 0;
        }
      }
  return triangles;
}

int64_t StatusKilobytes(const char* field) {
  FILE* status = std::fopen("/proc/self/status", "r");
  if (!status) return -1;
  char line[256];
  int64_t value = -1;
  const size_t length = std::strlen(field);
  while (std::fgets(line, sizeof line, status))
    if (std::strncmp(line, field, length) == 0 && line[length] == ':')
      value = std::strtoll(line + length + 1, nullptr, 10);
  std::fclose(status);
  return value;
}

// How far the resident memory rises above its level before the work, in a forked
// child so that nothing the parent touched counts; -1 when the kernel cannot reset
// the peak.
double PeakGrowthMegabytes(const std::function<void()>& work) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return -1;
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    close(pipeEnds[0]);
    malloc_trim(0);
    // "5" resets the peak resident size to the current one.
    const int clear = open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
    const bool reset = clear >= 0 && write(clear, "5", 1) == 1;
    if (clear >= 0) close(clear);
    const int64_t before = StatusKilobytes("VmRSS");
    work();
    const double growth = reset ? double(StatusKilobytes("VmHWM") - before) / 1024 : -1;
    _exit(write(pipeEnds[1], &growth, sizeof growth) == ssize_t(sizeof growth) ? 0 : 2);
  }
  close(pipeEnds[1]);
  double growth = -1;
  if (read(pipeEnds[0], &growth, sizeof growth) != ssize_t(sizeof growth)) growth = -1;
  close(pipeEnds[0]);
  waitpid(child, nullptr, 0);
  return growth;
}

struct Timings {
  std::vector<double> milliseconds;
  double Best() const { return *std::min_element(milliseconds.begin(), milliseconds.end()); }
  double Median() const {
    std::vector<double> sorted = milliseconds;
    std::sort(sorted.begin(), sorted.end());
    return sorted[sorted.size() / 2];
  }
};

void PrintRun(const char* name, const Timings& timings, size_t triangles, double megabytes) {
  std::printf("  %-14s best %8.2f ms  median %8.2f ms  %8zu triangles  peak +%.1f MB\n", name, timings.Best(),
              timings.Median(), triangles, megabytes);
}

void PrintRatio(const char* name, const Timings& ours, const Timings& grid, const char* goal) {
  std::printf("  ratio %s / dense grid: best %.2f  median %.2f (goal %s)\n", name, ours.Best() / grid.Best(),
              ours.Median() / grid.Median(), goal);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5, bounds = 50;
  for (int i = 1; i < argc; i++) {
    const std::string argument = argv[i];
    if (argument == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (argument == "--bounds" && i + 1 < argc) {
      bounds = std::clamp(std::atoi(argv[++i]), 1, 200);
    } else {
      std::fprintf(stderr, "Usage: %s [--runs N] [--bounds B]\n", argv[0]);
      return 2;
    }
  }
  RegisterAllClasses();
  std::unique_ptr<TMeshImplicit> producer(Create<TMeshImplicit>());
  producer->GridSize = kGridSize;
  producer->GridBounds = bounds;
  TImplicitFunction* field = BlendedSpheres(producer->Functions, 0, 8);

  Timings walk, scan, grid;
  size_t walkTriangles = 0, scanTriangles = 0, gridTriangles = 0;
  std::vector<Vertex> scratch;
  const auto polygonise = [&](bool fullScan) {
    producer->FullScan = fullScan;
    std::unique_ptr<TMesh> mesh(producer->BuildMesh());
    return size_t(mesh->IndicesCount / 3);
  };
  const auto denseGrid = [&] {
    field->Prepare();
    return DenseGrid(*field, bounds, scratch);
  };
  for (int run = 0; run < runs; run++) {
    Clock::time_point start = Clock::now();
    walkTriangles = polygonise(false);
    walk.milliseconds.push_back(MillisecondsSince(start));
    start = Clock::now();
    scanTriangles = polygonise(true);
    scan.milliseconds.push_back(MillisecondsSince(start));
    start = Clock::now();
    gridTriangles = denseGrid();
    grid.milliseconds.push_back(MillisecondsSince(start));
  }
  const double walkMemory = PeakGrowthMegabytes([&] { polygonise(false); });
  const double scanMemory = PeakGrowthMegabytes([&] { polygonise(true); });
  const double gridMemory = PeakGrowthMegabytes([&] {
    std::vector<Vertex> out;
    field->Prepare();
    DenseGrid(*field, bounds, out);
  });
  std::printf(
      "8 blended spheres, GridSize %.2f, GridBounds %d (%d runs); walk and scan on %d processor(s), grid on 1\n",
      kGridSize, bounds, runs, GetTasks().ProcessorCount());
  PrintRun("walk:", walk, walkTriangles, walkMemory);
  PrintRun("full scan:", scan, scanTriangles, scanMemory);
  PrintRun("dense grid:", grid, gridTriangles, gridMemory);
  PrintRatio("walk", walk, grid, "<= 1.5");
  PrintRatio("full scan", scan, grid, "<= 1.5");
  return 0;
}
