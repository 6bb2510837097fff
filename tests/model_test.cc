// 3-D models as depth maps: meshes the tests make (a cube with bumps, a sphere, a tilted plane)
// written as binary and ASCII STL, OBJ and PLY, drawn through the library and compared with the
// depths worked out by hand; the views' turns, the edge rule, --save-depth, the turntable and
// the refusals, through the built program.
#include "model/model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "include/mav.h"
#include "tests/support.h"

namespace mav::test {
namespace {

struct Tri {
  float p[3][3];
};
using Soup = std::vector<Tri>;

void add_quad(Soup& s, const float a[3], const float b[3], const float c[3], const float d[3]) {
  Tri t1, t2;
  std::memcpy(t1.p[0], a, 12), std::memcpy(t1.p[1], b, 12), std::memcpy(t1.p[2], c, 12);
  std::memcpy(t2.p[0], a, 12), std::memcpy(t2.p[1], c, 12), std::memcpy(t2.p[2], d, 12);
  s.push_back(t1);
  s.push_back(t2);
}

// The six faces of the box lo..hi.
void add_box(Soup& s, float x0, float y0, float z0, float x1, float y1, float z1) {
  const float v[8][3] = {{x0, y0, z0}, {x1, y0, z0}, {x1, y1, z0}, {x0, y1, z0},
                         {x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1}};
  const int f[6][4] = {{4, 5, 6, 7}, {0, 3, 2, 1}, {1, 2, 6, 5}, {0, 4, 7, 3}, {3, 7, 6, 2}, {0, 1, 5, 4}};
  for (const auto& q : f) add_quad(s, v[q[0]], v[q[1]], v[q[2]], v[q[3]]);
}

// A cube of side 2 with a bump on +X (wide), -X (narrow), +Z and -Z (tall and short), each
// standing 0.5 out, and one on +Y: every turn of 90 degrees shows a different face.
Soup bumpy_cube() {
  Soup s;
  add_box(s, -1, -1, -1, 1, 1, 1);
  add_box(s, 1, -0.5f, -0.5f, 1.5f, 0.5f, 0.5f);
  add_box(s, -1.5f, -0.25f, -0.25f, -1, 0.25f, 0.25f);
  add_box(s, -0.25f, -0.75f, 1, 0.25f, 0.75f, 1.5f);
  add_box(s, -0.75f, -0.25f, -1.5f, 0.75f, 0.25f, -1);
  add_box(s, -0.25f, 1, -0.25f, 0.25f, 1.25f, 0.25f);
  return s;
}

Soup sphere(int rings, int segments) {
  Soup s;
  auto at = [&](int i, int j, float* p) {
    const double th = M_PI * i / rings, ph = 2 * M_PI * j / segments;
    p[0] = float(std::sin(th) * std::cos(ph));
    p[1] = float(std::cos(th));
    p[2] = float(std::sin(th) * std::sin(ph));
  };
  for (int i = 0; i < rings; ++i)
    for (int j = 0; j < segments; ++j) {
      float a[3], b[3], c[3], d[3];
      at(i, j, a), at(i + 1, j, b), at(i + 1, j + 1, c), at(i, j + 1, d);
      Tri t1{{{a[0], a[1], a[2]}, {b[0], b[1], b[2]}, {c[0], c[1], c[2]}}};
      Tri t2{{{a[0], a[1], a[2]}, {c[0], c[1], c[2]}, {d[0], d[1], d[2]}}};
      // At the poles one triangle of each quad has two corners at the pole.
      if (i < rings - 1) s.push_back(t1);
      if (i > 0) s.push_back(t2);
    }
  return s;
}

// The plane z = x / 2 over -1..1 square.
Soup tilted_plane() {
  Soup s;
  const float a[3] = {-1, -1, -0.5f}, b[3] = {1, -1, 0.5f}, c[3] = {1, 1, 0.5f}, d[3] = {-1, 1, -0.5f};
  add_quad(s, a, b, c, d);
  return s;
}

enum class Form { binary_stl, ascii_stl, obj, ply };

std::string f9(float v) {
  char t[32];
  std::snprintf(t, sizeof t, "%.9g", double(v));
  return t;
}

Bytes write_model(const Soup& s, Form form) {
  std::string text;
  Bytes out;
  switch (form) {
    case Form::binary_stl: {
      out.assign(80, 'm');
      const auto n = uint32_t(s.size());
      for (int k = 0; k < 4; ++k) out.push_back(uint8_t(n >> (8 * k)));
      // Little-endian floats, as the format has them on every machine.
      const auto put = [&out](float f) {
        uint32_t u;
        std::memcpy(&u, &f, 4);
        for (int k = 0; k < 4; ++k) out.push_back(uint8_t(u >> (8 * k)));
      };
      for (const Tri& t : s) {
        for (int k = 0; k < 3; ++k) put(0);
        for (const auto& p : t.p)
          for (float c : p) put(c);
        out.push_back(0), out.push_back(0);
      }
      return out;
    }
    case Form::ascii_stl:
      text = "solid test\n";
      for (const Tri& t : s) {
        text += "facet normal 0 0 0\nouter loop\n";
        for (const auto& p : t.p) text += "vertex " + f9(p[0]) + " " + f9(p[1]) + " " + f9(p[2]) + "\n";
        text += "endloop\nendfacet\n";
      }
      text += "endsolid test\n";
      break;
    case Form::obj:
      text = "# test mesh\n";
      for (const Tri& t : s)
        for (const auto& p : t.p) text += "v " + f9(p[0]) + " " + f9(p[1]) + " " + f9(p[2]) + "\n";
      for (size_t k = 0; k < s.size(); ++k)
        text +=
            "f " + std::to_string(3 * k + 1) + " " + std::to_string(3 * k + 2) + " " + std::to_string(3 * k + 3) + "\n";
      break;
    case Form::ply:
      text = "ply\nformat ascii 1.0\nelement vertex " + std::to_string(3 * s.size()) +
             "\nproperty float x\nproperty float y\nproperty float z\nelement face " + std::to_string(s.size()) +
             "\nproperty list uchar int vertex_indices\nend_header\n";
      for (const Tri& t : s)
        for (const auto& p : t.p) text += f9(p[0]) + " " + f9(p[1]) + " " + f9(p[2]) + "\n";
      for (size_t k = 0; k < s.size(); ++k)
        text += "3 " + std::to_string(3 * k) + " " + std::to_string(3 * k + 1) + " " + std::to_string(3 * k + 2) + "\n";
      break;
  }
  return Bytes(text.begin(), text.end());
}

mav_model_options view(int w, int h, double yaw = 0, double pitch = 0, double roll = 0) {
  mav_model_options o;
  mav_model_options_init(&o);
  o.width = w, o.height = h, o.yaw = yaw, o.pitch = pitch, o.roll = roll;
  return o;
}

// The depth map the library draws of the file's bytes.
std::vector<uint16_t> depth_of(const Bytes& file, const mav_model_options& o, std::string* message = nullptr) {
  mav_run* run = mav_run_new(nullptr);
  EXPECT_EQ(mav_set_model_options(run, &o), MAV_OK);
  mav_set_depth_memory(run, file.data(), file.size(), "model");
  const unsigned short* s = nullptr;
  int w = 0, h = 0;
  const mav_status st = mav_read_depth(run, &s, &w, &h);
  if (message) *message = mav_error_message(run);
  std::vector<uint16_t> out;
  if (st == MAV_OK) {
    EXPECT_EQ(w, o.width);
    EXPECT_EQ(h, o.height);
    out.assign(s, s + size_t(w) * size_t(h));
  }
  mav_run_free(run);
  return out;
}

// The tests that read models need model input built in (into this build, or the program under
// test for the whole-program tests).
#define NEEDS_MODELS() \
  if (!model_input_built()) GTEST_SKIP() << "3-D model input is not built into this mav"
#define PROGRAM_NEEDS_MODELS() \
  if (program_leaves_out("3-D model input")) GTEST_SKIP() << "3-D model input is not built into the program"

constexpr Form all_forms[] = {Form::binary_stl, Form::ascii_stl, Form::obj, Form::ply};

TEST(ModelDepth, CubeFaceOnIsItsSquareExactly) {
  NEEDS_MODELS();
  // Without bumps: the box is -1..1, 45 pixels a unit at 200 x 100 (90 % of 50), the front
  // face nearest (65535) over columns 55..144 and rows 5..94; no centre lies on an edge.
  Soup s;
  add_box(s, -1, -1, -1, 1, 1, 1);
  for (Form f : all_forms) {
    const std::vector<uint16_t> d = depth_of(write_model(s, f), view(200, 100));
    ASSERT_EQ(d.size(), 200u * 100u);
    for (int y = 0; y < 100; ++y)
      for (int x = 0; x < 200; ++x)
        ASSERT_EQ(d[size_t(y) * 200 + size_t(x)], (x >= 55 && x < 145 && y >= 5 && y < 95) ? 65535 : 0)
            << "form " << int(f) << " at " << x << ", " << y;
  }
}

TEST(ModelDepth, EdgesThroughCentresFollowTheTopLeftRule) {
  NEEDS_MODELS();
  // A flat square (all nearest) whose edges pass through pixel centres: 9.5 pixels a unit at
  // 20 x 20, edges at 0.5 and 19.5. The left and top edges take their centres, the right and
  // bottom ones not, in either winding.
  for (bool reversed : {false, true}) {
    Soup s;
    const float a[3] = {-1, -1, 0}, b[3] = {1, -1, 0}, c[3] = {1, 1, 0}, d[3] = {-1, 1, 0};
    if (reversed)
      add_quad(s, a, d, c, b);
    else
      add_quad(s, a, b, c, d);
    mav_model_options o = view(20, 20);
    o.fit = 95;
    const std::vector<uint16_t> got = depth_of(write_model(s, Form::binary_stl), o);
    ASSERT_EQ(got.size(), 400u);
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 20; ++x)
        ASSERT_EQ(got[size_t(y) * 20 + size_t(x)], (x < 19 && y < 19) ? 65535 : 0) << x << ", " << y;
  }
}

TEST(ModelDepth, TiltedPlaneIsLinearInDepth) {
  NEEDS_MODELS();
  // z = x / 2 over -1..1: 90 pixels a unit at 200 x 200, sample 65535 (x + 1) / 2 at
  // x = (column + 0.5 - 100) / 90; within the square's rows and columns 10..189.
  for (Form f : all_forms) {
    const std::vector<uint16_t> d = depth_of(write_model(tilted_plane(), f), view(200, 200));
    ASSERT_EQ(d.size(), 40000u);
    for (int y = 0; y < 200; ++y)
      for (int x = 0; x < 200; ++x) {
        const bool inside = x >= 10 && x < 190 && y >= 10 && y < 190;
        const double want = 65535.0 * ((x + 0.5 - 100) / 90 + 1) / 2;
        const int got = d[size_t(y) * 200 + size_t(x)];
        if (!inside) {
          ASSERT_EQ(got, 0) << x << ", " << y;
          continue;
        }
        // Exact, but where the value lies within a hundredth of a half-way point.
        const double frac = want - std::floor(want);
        if (std::fabs(frac - 0.5) > 0.01)
          ASSERT_EQ(got, int(std::floor(want + 0.5))) << x << ", " << y;
        else
          ASSERT_NEAR(got, want, 1.0) << x << ", " << y;
      }
  }
}

TEST(ModelDepth, FineSphereFollowsTheBall) {
  NEEDS_MODELS();
  // A unit ball of 128 x 256 facets, its depth range -1 .. -63 so that the facets lie within a
  // tenth of a sample of the ball: 65535 / 64 samples a unit, the farthest point 0. At 160 x 160, 72
  // pixels a unit. Within 0.9 of the centre, where the facets' tilt keeps their error small, every
  // sample is within one step of the ball's.
  mav_model_options o = view(160, 160);
  o.depth_range = 1;
  o.near_depth = 1;
  o.far_depth = -63;
  const Soup ball = sphere(128, 256);
  const std::vector<uint16_t> d = depth_of(write_model(ball, Form::binary_stl), o);
  ASSERT_EQ(d.size(), 160u * 160u);
  size_t inside = 0, exact = 0;
  for (int y = 0; y < 160; ++y)
    for (int x = 0; x < 160; ++x) {
      const double u = (x + 0.5 - 80) / 72, v = (80 - (y + 0.5)) / 72, rr = u * u + v * v;
      const int got = d[size_t(y) * 160 + size_t(x)];
      if (std::sqrt(rr) > 1 + 1.5 / 72) ASSERT_EQ(got, 0) << x << ", " << y;
      if (std::sqrt(rr) > 0.9) continue;
      const double want = 65535.0 * (std::sqrt(1 - rr) + 63) / 64;
      ASSERT_NEAR(got, want, 1.0) << x << ", " << y;
      ++inside;
      exact += got == int(std::floor(want + 0.5));
    }
  EXPECT_GT(inside, 10000u);
  EXPECT_GT(exact, inside * 8 / 10);
  // The same ball from the other formats is the same depth map.
  for (Form f : {Form::ascii_stl, Form::obj, Form::ply}) EXPECT_EQ(depth_of(write_model(ball, f), o), d);
}

TEST(ModelDepth, TheSameModelInEveryFormatIsTheSameDepthMap) {
  NEEDS_MODELS();
  const std::vector<uint16_t> want = depth_of(write_model(bumpy_cube(), Form::binary_stl), view(120, 90, 30, 20, 10));
  ASSERT_FALSE(want.empty());
  for (Form f : {Form::ascii_stl, Form::obj, Form::ply})
    EXPECT_EQ(depth_of(write_model(bumpy_cube(), f), view(120, 90, 30, 20, 10)), want) << int(f);
}

// The soup turned as a view would turn it: each corner p made q = m p (rows of m).
Soup turned(const Soup& s, const int m[9]) {
  Soup t = s;
  for (Tri& tri : t)
    for (auto& p : tri.p) {
      const float x = p[0], y = p[1], z = p[2];
      for (int r = 0; r < 3; ++r) p[r] = float(m[3 * r]) * x + float(m[3 * r + 1]) * y + float(m[3 * r + 2]) * z;
      for (float& c : p)
        if (c == 0) c = 0;  // no negative zeros
    }
  return t;
}

TEST(ModelDepth, ViewsTurnAsStated) {
  NEEDS_MODELS();
  const Soup cube = bumpy_cube();
  struct Case {
    double yaw, pitch, roll;
    int m[9];  // the turn that brings what the view shows to the front
    const char* what;
  } cases[] = {
      // yaw 90: the camera on +X, so +X comes to the front (x' = -z, z' = x).
      {90, 0, 0, {0, 0, -1, 0, 1, 0, 1, 0, 0}, "yaw 90: the side view"},
      {-90, 0, 0, {0, 0, 1, 0, 1, 0, -1, 0, 0}, "yaw -90"},
      {180, 0, 0, {-1, 0, 0, 0, 1, 0, 0, 0, -1}, "yaw 180: the back"},
      // pitch 90: the camera above, +Y to the front, -Z up the picture.
      {0, 90, 0, {1, 0, 0, 0, 0, -1, 0, 1, 0}, "pitch 90: the top"},
      // roll 90: the picture turned counter-clockwise, +X up.
      {0, 0, 90, {0, -1, 0, 1, 0, 0, 0, 0, 1}, "roll 90"},
  };
  for (const Case& c : cases) {
    const std::vector<uint16_t> seen =
        depth_of(write_model(cube, Form::binary_stl), view(90, 90, c.yaw, c.pitch, c.roll));
    const std::vector<uint16_t> front = depth_of(write_model(turned(cube, c.m), Form::binary_stl), view(90, 90));
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen, front) << c.what;
  }
  // The wide bump (+X) is nearest at the centre seen from +X; from the front, the tall one (+Z).
  const auto centre = [](const std::vector<uint16_t>& d) { return d[45 * 90 + 45]; };
  EXPECT_EQ(centre(depth_of(write_model(cube, Form::obj), view(90, 90, 90))), 65535);
  EXPECT_EQ(centre(depth_of(write_model(cube, Form::obj), view(90, 90))), 65535);
  // Rolled 90 degrees, the wide +X bump stands out at the top of the picture: its half-width
  // of 0.5 about the middle column, above the cube's top.
  const std::vector<uint16_t> rolled = depth_of(write_model(cube, Form::obj), view(90, 90, 0, 0, 90));
  int top = 90;
  for (int y = 0; y < 90 && top == 90; ++y)
    if (rolled[size_t(y) * 90 + 45] != 0) top = y;
  // The box is 3 units tall rolled (the side bumps), 27 pixels a unit: the bump's top edge at
  // 45 - 40.5 = 4.5 passes through row 4's centres, which a top edge takes.
  EXPECT_EQ(top, 4);
}

TEST(ModelDepth, PerspectiveKeepsTheFrontFaceAndBowsThePlane) {
  NEEDS_MODELS();
  // Straight on, a cube in perspective shows only its front face, which the fit places where
  // the orthographic picture has it.
  Soup s;
  add_box(s, -1, -1, -1, 1, 1, 1);
  mav_model_options o = view(200, 100);
  o.perspective = 60;
  EXPECT_EQ(depth_of(write_model(s, Form::obj), o), depth_of(write_model(s, Form::obj), view(200, 100)));
  // The tilted plane: depth follows 1 / distance, still affine on the picture, so the
  // middle of the picture is the middle of the plane's 1 / distance.
  o = view(200, 200);
  o.perspective = 60;
  const std::vector<uint16_t> d = depth_of(write_model(tilted_plane(), Form::obj), o);
  ASSERT_EQ(d.size(), 40000u);
  // The camera: focal length 100 / tan 30; the front (z = 0.5) at 100 sqrt 3 / 90 from it.
  const double f = 100 / std::tan(M_PI / 6), eye = 0.5 + f / 90;
  // Along the middle row: x on the plane where the ray through column c meets z = x / 2.
  for (int c = 47; c < 190; c += 7) {
    const double k = (c + 0.5 - 100) / f;  // x = k (eye - z), z = x / 2
    const double x = k * eye / (1 + k / 2), z = x / 2;
    const double qn = 1 / (eye - 0.5), qf = 1 / (eye + 0.5), q = 1 / (eye - z);
    EXPECT_NEAR(d[100 * 200 + size_t(c)], 65535 * (q - qf) / (qn - qf), 1.0) << c;
  }
}

std::string base64(const Bytes& b) {
  static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < b.size(); i += 3) {
    const uint32_t n = uint32_t{b[i]} << 16 | (i + 1 < b.size() ? uint32_t{b[i + 1]} << 8 : 0u) |
                       (i + 2 < b.size() ? uint32_t{b[i + 2]} : 0u);
    for (size_t k = 0; k < 4; ++k) out += i + k <= b.size() ? digits[(n >> (18 - 6 * k)) & 63] : '=';
  }
  return out;
}

// A glTF file (its buffer inside it) of one node with the column-major `matrix`, its mesh
// the soup's triangles.
Bytes gltf_of(const Soup& s, const float matrix[16]) {
  Bytes buffer;
  for (const Tri& t : s) {
    const auto* p = reinterpret_cast<const uint8_t*>(t.p);
    buffer.insert(buffer.end(), p, p + sizeof t.p);
  }
  float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
  for (const Tri& t : s)
    for (const auto& p : t.p)
      for (int k = 0; k < 3; ++k) lo[k] = std::min(lo[k], p[k]), hi[k] = std::max(hi[k], p[k]);
  std::string m;
  for (int k = 0; k < 16; ++k) m += (k ? "," : "") + f9(matrix[k]);
  const std::string n = std::to_string(buffer.size());
  const std::string text =
      "{\"asset\":{\"version\":\"2.0\"},\"scene\":0,\"scenes\":[{\"nodes\":[0]}],"
      "\"nodes\":[{\"mesh\":0,\"matrix\":[" +
      m +
      "]}],"
      "\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":0},\"mode\":4}]}],"
      "\"buffers\":[{\"byteLength\":" +
      n + ",\"uri\":\"data:application/octet-stream;base64," + base64(buffer) +
      "\"}],\"bufferViews\":[{\"buffer\":0,\"byteOffset\":0,\"byteLength\":" + n +
      "}],\"accessors\":[{\"bufferView\":0,\"componentType\":5126,\"count\":" + std::to_string(3 * s.size()) +
      ",\"type\":\"VEC3\",\"min\":[" + f9(lo[0]) + "," + f9(lo[1]) + "," + f9(lo[2]) + "],\"max\":[" + f9(hi[0]) + "," +
      f9(hi[1]) + "," + f9(hi[2]) + "]}]}";
  return Bytes(text.begin(), text.end());
}

TEST(ModelDepth, GltfNodeTransformsAreApplied) {
  NEEDS_MODELS();
  // The node turns the mesh a quarter round +Y (x' = z, z' = -x) and moves it: the picture is
  // the turned mesh's, which the fit centres wherever it stands.
  const Soup cube = bumpy_cube();
  const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  const float quarter[16] = {0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 5, -3, 2, 1};
  const int turn[9] = {0, 0, 1, 0, 1, 0, -1, 0, 0};
  const std::vector<uint16_t> plain = depth_of(gltf_of(cube, identity), view(90, 60, 20, 10));
  ASSERT_FALSE(plain.empty());
  EXPECT_EQ(plain, depth_of(write_model(cube, Form::obj), view(90, 60, 20, 10)));
  const std::vector<uint16_t> turned_node = depth_of(gltf_of(cube, quarter), view(90, 60));
  const std::vector<uint16_t> want = depth_of(write_model(turned(cube, turn), Form::obj), view(90, 60));
  ASSERT_FALSE(want.empty());
  // The corners, the move and the fit are exact in binary here: the same picture bit for bit.
  EXPECT_EQ(turned_node, want);
}

TEST(ModelDepth, DegenerateTrianglesAreSkippedAndCounted) {
  NEEDS_MODELS();
  Soup s = tilted_plane();
  Tri flat{{{0, 0, 0}, {1, 1, 1}, {2, 2, 2}}};
  s.push_back(flat);
  TempDir dir;
  write_file(dir.file("m.stl"), write_model(s, Form::binary_stl));
  const ProcResult p = run_mav({"m.stl", "out.gif", "--size=64x48"}, dir.path);
  EXPECT_EQ(p.code, 0);
  EXPECT_EQ(
      p.out.rfind("rendering 3-D model input: 3 triangles\n1 degenerate triangles skipped\nxres: 64, yres: 48\n", 0),
      0u)
      << p.out;
}

TEST(ModelProgram, SaveDepthWritesTheSixteenBitMapReadBack) {
  PROGRAM_NEEDS_MODELS();
  TempDir dir;
  write_file(dir.file("m.ply"), write_model(bumpy_cube(), Form::ply));
  const ProcResult p = run_mav({"m.ply", "out.png", "--size=100x80", "--view=30,20", "--save-depth=d.png"}, dir.path);
  ASSERT_EQ(p.code, 0) << p.out;
  const Bytes png = read_file(dir.file("d.png"));
  ASSERT_GT(png.size(), 33u);
  EXPECT_EQ(png[24], 16);  // bit depth
  EXPECT_EQ(png[25], 0);   // grey
  // The program's own PNG reader gives back the samples the model makes.
  const std::vector<uint16_t> want = depth_of(write_model(bumpy_cube(), Form::ply), view(100, 80, 30, 20));
  mav_run* run = mav_run_new(nullptr);
  mav_set_depth_file(run, dir.file("d.png").c_str());
  const unsigned short* s = nullptr;
  int w = 0, h = 0;
  ASSERT_EQ(mav_read_depth(run, &s, &w, &h), MAV_OK);
  EXPECT_EQ(std::vector<uint16_t>(s, s + size_t(w) * size_t(h)), want);
  mav_run_free(run);
  // And the stereogram of the model is the stereogram of its saved depth map.
  ASSERT_EQ(run_mav({"d.png", "again.png"}, dir.path).code, 0);
  EXPECT_EQ(read_file(dir.file("again.png")), read_file(dir.file("out.png")));
}

TEST(ModelProgram, TurntableFramesAreTheStillsTurned) {
  PROGRAM_NEEDS_MODELS();
  // The bumps stand 0.5 out on all four sides, so the box is the same in every quarter turn:
  // frame k is the still seen at yaw 90 k.
  TempDir dir;
  write_file(dir.file("m.stl"), write_model(bumpy_cube(), Form::binary_stl));
  const ProcResult p = run_mav({"m.stl", "f%d.png", "--size=96x64", "--turntable=4", "-i"}, dir.path);
  ASSERT_EQ(p.code, 0) << p.out;
  EXPECT_FALSE(file_exists(dir.file("f4.png")));
  for (int k = 0; k < 4; ++k) {
    const std::string still = "still" + std::to_string(k) + ".png";
    ASSERT_EQ(run_mav({"m.stl", still, "--size=96x64", "--view=" + std::to_string(90 * k), "-i"}, dir.path).code, 0);
    EXPECT_EQ(read_file(dir.file("f" + std::to_string(k) + ".png")), read_file(dir.file(still))) << k;
  }
  EXPECT_NE(read_file(dir.file("f0.png")), read_file(dir.file("f1.png")));
  // An animated GIF of 12 frames.
  ASSERT_EQ(run_mav({"m.stl", "turn.gif", "--size=96x64", "--turntable=12"}, dir.path).code, 0);
  const Bytes gif = read_file(dir.file("turn.gif"));
  size_t frames = 0;
  for (size_t i = 0; i + 1 < gif.size(); ++i) frames += gif[i] == 0x21 && gif[i + 1] == 0xF9;
  EXPECT_EQ(frames, 12u);
}

TEST(ModelProgram, RefusalsEndWithTheirMessages) {
  PROGRAM_NEEDS_MODELS();
  TempDir dir;
  const std::string no_faces = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
  write_file(dir.file("empty.obj"), Bytes(no_faces.begin(), no_faces.end()));
  const std::string cut = "solid x\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0\n";
  write_file(dir.file("cut.stl"), Bytes(cut.begin(), cut.end()));
  write_file(dir.file("m.stl"), write_model(tilted_plane(), Form::binary_stl));
  const std::string junk = "neither a picture nor a model\n";
  write_file(dir.file("junk.bin"), Bytes(junk.begin(), junk.end()));
  struct Case {
    std::vector<std::string> args;
    std::string out;  // the whole standard output, or its start when `prefix`
    bool prefix;
  } cases[] = {
      {{"empty.obj", "o.gif"}, "ERROR: Model file empty.obj has no triangles\n", false},
      {{"cut.stl", "o.gif"}, "ERROR: Error reading model file cut.stl: ", true},
      {{"junk.bin", "o.gif"}, "ERROR: Unsupported Targa type: 105\n", false},
      {{"m.stl", "o.gif", "--size=0x5"}, "ERROR: Size value, 0x5, is out of range\n", false},
      {{"m.stl", "o.gif", "--size=64"}, "ERROR: Size value, 64, is out of range\n", false},
      {{"m.stl", "o.gif", "--size"}, "ERROR: Missing size value\n", false},
      {{"m.stl", "o.gif", "--view=a"}, "ERROR: View value, a, is out of range\n", false},
      {{"m.stl", "o.gif", "--view=1,2,3,4"}, "ERROR: View value, 1,2,3,4, is out of range\n", false},
      {{"m.stl", "o.gif", "--fit=0"}, "ERROR: Fit value, 0, is out of range\n", false},
      {{"m.stl", "o.gif", "--fit=101"}, "ERROR: Fit value, 101, is out of range\n", false},
      {{"m.stl", "o.gif", "--perspective=180"}, "ERROR: Perspective value, 180, is out of range\n", false},
      {{"m.stl", "o.gif", "--depth-range=1,2"}, "ERROR: Depth range value, 1,2, is out of range\n", false},
      {{"m.stl", "o.gif", "--save-depth"}, "ERROR: Missing depth map file name\n", false},
      {{"m.stl", "o.gif", "--turntable=0"}, "ERROR: Turntable value, 0, is out of range\n", false},
      {{"m.stl", "o.gif", "--turntable=2", "--animate"},
       "ERROR: A turntable (--turntable) goes with neither --animate nor --reveal\n",
       false},
      {{"m.stl", "o.gif", "--save-depth=no/such/dir/d.png", "--size=8x8"}, "rendering 3-D model input", true},
  };
  for (const Case& c : cases) {
    const ProcResult p = run_mav(c.args, dir.path);
    EXPECT_EQ(p.code, 1) << c.args[0] << " " << c.args.back();
    if (c.prefix)
      EXPECT_EQ(p.out.rfind(c.out, 0), 0u) << p.out;
    else
      EXPECT_EQ(p.out, c.out);
  }
  const ProcResult p = run_mav({"m.stl", "o.gif", "--save-depth=no/such/dir/d.png", "--size=8x8"}, dir.path);
  EXPECT_NE(p.out.find("ERROR: Cannot write depth map file \"no/such/dir/d.png\"\n"), std::string::npos) << p.out;
}

TEST(ModelProgram, TheShippedKnotAndItsPicturesAreRemade) {
  PROGRAM_NEEDS_MODELS();
  TempDir dir;
  const std::string examples = std::string(MAV_SOURCE_DIR) + "/examples/";
  ASSERT_EQ(run_shell(std::string(MAV_PYTHON3) + " " + examples + "make_knot_model.py " + dir.file("knot.obj")).code,
            0);
  EXPECT_EQ(read_file(dir.file("knot.obj")), read_file(examples + "knot.obj"));
  // The README's command, run on the shipped model.
  const ProcResult p = run_mav({examples + "knot.obj", "knot-model.png", "--size=480x320", "--view=20,25",
                                "--save-depth=knot-model-depth.png", "-i"},
                               dir.path);
  ASSERT_EQ(p.code, 0) << p.out;
  EXPECT_EQ(read_file(dir.file("knot-model.png")), read_file(examples + "knot-model.png"));
  EXPECT_EQ(read_file(dir.file("knot-model-depth.png")), read_file(examples + "knot-model-depth.png"));
}

// The mesh of a soup, each corner its own vertex.
Mesh mesh_of(const Soup& s) {
  Mesh m;
  for (const Tri& t : s)
    for (const auto& p : t.p) {
      m.triangles.push_back(uint32_t(m.vertex_count()));
      m.xyz.insert(m.xyz.end(), p, p + 3);
    }
  return m;
}

uint64_t fnv1a(const std::vector<uint16_t>& d) {
  uint64_t h = 14695981039346656037ull;
  for (uint16_t v : d)
    for (int k = 0; k < 2; ++k) h = (h ^ uint8_t(v >> (8 * k))) * 1099511628211ull;
  return h;
}

TEST(ModelRaster, TheSameBitsOnEveryMachine) {
  // The rasteriser alone (built everywhere, with or without Assimp): a ball and the bumpy cube
  // at views that use every part of the transform, their depth maps pinned by their hashes.
  // A machine that rounds one operation differently changes them.
  struct Case {
    Soup soup;
    ModelView view;
    uint64_t hash;
  } cases[] = {
      {sphere(40, 80), {}, 0},
      {bumpy_cube(), {}, 0},
  };
  cases[0].view.width = 123, cases[0].view.height = 77, cases[0].view.yaw = 17.5, cases[0].view.pitch = -31;
  cases[0].view.roll = 7, cases[0].view.fov = 41;
  cases[1].view.width = 90, cases[1].view.height = 100, cases[1].view.yaw = 33, cases[1].view.pitch = 12.25;
  cases[1].view.fit = 77, cases[1].view.range = true, cases[1].view.near_depth = 1.2, cases[1].view.far_depth = -0.4;
  cases[0].hash = 0x5e5883bef769e3c6ull;
  cases[1].hash = 0x812aea9f660449deull;
  for (const Case& c : cases) {
    const Mesh m = mesh_of(c.soup);
    std::vector<uint16_t> d(size_t(c.view.width) * size_t(c.view.height));
    const RenderCount n = render_mesh(m, fit_camera(m, c.view, {}), d.data());
    EXPECT_EQ(n.skipped, 0u);
    EXPECT_EQ(fnv1a(d), c.hash) << std::hex << fnv1a(d);
  }
  // Sines and cosines are exact at multiples of 90 degrees, whatever the turn.
  for (double deg : {0.0, 90.0, 180.0, 270.0, -90.0, 450.0, 3600.0}) {
    double s = 2, co = 2;
    sin_cos_degrees(deg, &s, &co);
    const long q = std::lround(deg / 90) % 4;
    EXPECT_EQ(s, (q == 1 || q == -3) ? 1.0 : (q == 3 || q == -1) ? -1.0 : 0.0) << deg;
    EXPECT_EQ(co, (q == 0) ? 1.0 : (q == 2 || q == -2) ? -1.0 : 0.0) << deg;
  }
}

TEST(ModelSniff, CommonFormatsAreKnownByTheirStart) {
  struct Case {
    std::string head;
    uint64_t total;
    bool model;
  } cases[] = {
      {"solid cube\nfacet", 100, true},
      {"ply\nformat ascii 1.0\n", 100, true},
      {"# made by hand\n\nv 0 0 0\n", 100, true},
      {"o cube\nv 1 2 3\n", 100, true},
      {"glTF\x02\0\0\0", 100, true},
      {"{\"asset\": {\"version\": \"2.0\"}}", 100, true},
      {"<?xml version=\"1.0\"?>\n<COLLADA xmlns=", 100, true},
      {std::string("PK\x03\x04", 4) + "....3D/3dmodel.model", 100, true},
      {"neither a picture nor a model", 100, false},
      {"vertex 1 2 3", 100, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(looks_like_model(reinterpret_cast<const uint8_t*>(c.head.data()), c.head.size(), c.total), c.model)
        << c.head;
  // A binary STL by its size: 84 bytes and 50 a triangle.
  Bytes stl = write_model(tilted_plane(), Form::binary_stl);
  EXPECT_TRUE(looks_like_model(stl.data(), stl.size(), stl.size()));
  EXPECT_FALSE(looks_like_model(stl.data(), stl.size(), stl.size() + 1));
}

TEST(ModelProgram, WithoutModelInputAModelSaysSo) {
  if (!program_leaves_out("3-D model input")) GTEST_SKIP() << "3-D model input is built in";
  TempDir dir;
  write_file(dir.file("m.stl"), write_model(tilted_plane(), Form::binary_stl));
  write_file(dir.file("m.obj"), write_model(tilted_plane(), Form::obj));
  for (const char* name : {"m.stl", "m.obj"}) {
    const ProcResult p = run_mav({name, "o.gif"}, dir.path);
    EXPECT_EQ(p.code, 1);
    EXPECT_EQ(p.out, "3-D model input is not built into this mav\n");
  }
}

TEST(ModelProgram, TheUsageScreenNamesTheView) {
  const ProcResult p = run_mav({}, ".");
  EXPECT_NE(p.out.find("         --reveal  : Recover the depth map hidden in the input stereogram\n"
                       "         --view=y,p,r: View of a 3-D model depth map, degrees (more in the manual)\n\n"),
            std::string::npos);
}

}  // namespace
}  // namespace mav::test
