// 3-D model drawing speed: a ball of 1,000,000 triangles (501 rings of 1000 quads, the two
// caps of single triangles) written as binary STL, drawn at 1920 x 1080 on one core, against
// Assimp's own reading of the file. Prints the drawing time against its goal (at most 0.3 s),
// Assimp's time beside it, and the memory of the drawing: the mesh and the depth buffer.
#include <assimp/scene.h>
#include <benchmark/benchmark.h>

#include <assimp/Importer.hpp>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "model/model.h"

namespace {

constexpr int W = 1920, H = 1080, rings = 501, segments = 1000;

struct Fixture {
  std::string path;
  mav::Mesh mesh;
  double assimp = 0, load = 0, render = 0;  // mean ms
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// The ball as binary STL: each quad between rings two triangles, one at each pole.
bool write_ball(const std::string& path, uint32_t* count) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  auto at = [](int i, int j, float* p) {
    const double th = M_PI * i / rings, ph = 2 * M_PI * j / segments;
    p[0] = float(std::sin(th) * std::cos(ph));
    p[1] = float(std::cos(th));
    p[2] = float(std::sin(th) * std::sin(ph));
  };
  std::vector<uint8_t> out(84, 0);
  for (int i = 0; i < rings; ++i)
    for (int j = 0; j < segments; ++j) {
      float a[3], b[3], c[3], d[3];
      at(i, j, a), at(i + 1, j, b), at(i + 1, j + 1, c), at(i, j + 1, d);
      const float* tris[2][3] = {{a, b, c}, {a, c, d}};
      for (int t = 0; t < 2; ++t) {
        // At the poles one triangle of each quad has two corners at the pole.
        if ((t == 1 && i == 0) || (t == 0 && i == rings - 1)) continue;
        float rec[12] = {};
        for (int k = 0; k < 3; ++k) std::memcpy(rec + 3 + 3 * k, tris[t][k], 12);
        const auto* bytes = reinterpret_cast<const uint8_t*>(rec);
        out.insert(out.end(), bytes, bytes + 48);
        out.push_back(0), out.push_back(0);
        ++*count;
      }
    }
  for (int k = 0; k < 4; ++k) out[80 + size_t(k)] = uint8_t(*count >> (8 * k));
  const bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
  return std::fclose(f) == 0 && ok;
}

void BM_assimp_read_file(benchmark::State& state) {
  for (auto _ : state) {
    Assimp::Importer importer;
    const aiScene* s = importer.ReadFile(fixture().path, 0);
    if (!s) state.SkipWithError("Assimp did not read the ball");
    benchmark::DoNotOptimize(s);
  }
}

void BM_load_model(benchmark::State& state) {
  for (auto _ : state) {
    mav::Mesh m;
    std::string why;
    if (mav::load_model(fixture().path.c_str(), nullptr, 0, m, why) != mav::ModelLoad::ok)
      state.SkipWithError("the ball did not load");
    benchmark::DoNotOptimize(m.xyz.data());
  }
}

void BM_render_1920x1080(benchmark::State& state) {
  const Fixture& f = fixture();
  mav::ModelView v;
  v.width = W;
  v.height = H;
  v.yaw = 30;
  v.pitch = 20;
  const mav::Camera c = mav::fit_camera(f.mesh, v, {});
  std::vector<uint16_t> depth(size_t(W) * H);
  for (auto _ : state) {
    mav::render_mesh(f.mesh, c, depth.data());
    benchmark::DoNotOptimize(depth.data());
  }
}

BENCHMARK(BM_assimp_read_file)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_load_model)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_render_1920x1080)->Unit(benchmark::kMillisecond)->MinTime(2.0);

class TimeReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      const std::string name = r.benchmark_name();
      const double ms = r.GetAdjustedRealTime();
      if (name.find("BM_assimp") == 0) fixture().assimp = ms;
      if (name.find("BM_load_model") == 0) fixture().load = ms;
      if (name.find("BM_render") == 0) fixture().render = ms;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  Fixture& f = fixture();
  // Named .stl, so that Assimp takes it by its name.
  const std::string made = mav::bench::temp_file("mav-model-bench");
  f.path = made.empty() || std::rename(made.c_str(), (made + ".stl").c_str()) != 0 ? "" : made + ".stl";
  uint32_t count = 0;
  std::string why;
  if (f.path.empty() || !write_ball(f.path, &count) ||
      mav::load_model(f.path.c_str(), nullptr, 0, f.mesh, why) != mav::ModelLoad::ok) {
    std::fprintf(stderr, "the ball could not be written and read back\n");
    if (!f.path.empty()) std::remove(f.path.c_str());
    return 1;
  }
  std::printf("binary STL ball of %u triangles, %ld bytes\n", count, mav::bench::file_bytes(f.path));

  benchmark::Initialize(&argc, argv);
  TimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const double mesh_mb = double(f.mesh.xyz.capacity() * sizeof(float) + f.mesh.triangles.capacity() * 4) / 1e6;
  const double depth_mb = double(size_t(W) * H * 2) / 1e6;
  if (f.render > 0) {
    std::printf("drawing at %d x %d, one core: %.1f ms (goal <= 300 ms: %s)\n", W, H, f.render,
                f.render <= 300 ? "met" : "missed");
    std::printf("Assimp reading the file: %.1f ms; reading it into the mesh: %.1f ms\n", f.assimp, f.load);
    std::printf("memory while drawing: mesh %.1f MB + depth buffer %.1f MB = %.1f MB\n", mesh_mb, depth_mb,
                mesh_mb + depth_mb);
  }
  std::remove(f.path.c_str());
  return 0;
}
