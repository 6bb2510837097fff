// The camera fitted to a model and the depth-only rasteriser. The transform is double
// arithmetic in a fixed order (the build turns contraction into fused multiply-adds off);
// after it every corner is fixed point, 1/256 pixel across and 1/256 sample deep; coverage and
// the top-left rule are integer arithmetic, and the depth plane is made from those integers
// by correctly rounded double operations alone, so the bits are the same on every machine.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "model/model.h"

namespace mav {

namespace {

constexpr double pi = 3.14159265358979323846;
constexpr int sub_bits = 8;    // 1/256 pixel
constexpr int depth_bits = 8;  // 1/256 sample
constexpr int64_t sub = int64_t{1} << sub_bits;
// Corners stay within these bounds so that every product below fits 64 bits: across, a
// quarter of the largest picture beyond either side; in depth, four times the samples' range.
constexpr int64_t xy_low = -(int64_t{1} << 22), xy_high = (int64_t{1} << 23) + (int64_t{1} << 22);
constexpr int64_t z_limit = int64_t{1} << 26;

// Taylor series to the 17th and 18th power: below half an ulp within 45 degrees.
double sin_series(double x) {
  const double x2 = x * x;
  double p = 1.0 / 355687428096000.0;
  p = -1.0 / 1307674368000.0 + x2 * p;
  p = 1.0 / 6227020800.0 + x2 * p;
  p = -1.0 / 39916800.0 + x2 * p;
  p = 1.0 / 362880.0 + x2 * p;
  p = -1.0 / 5040.0 + x2 * p;
  p = 1.0 / 120.0 + x2 * p;
  p = -1.0 / 6.0 + x2 * p;
  return x + x * (x2 * p);
}

double cos_series(double x) {
  const double x2 = x * x;
  double p = -1.0 / 6402373705728000.0;
  p = 1.0 / 20922789888000.0 + x2 * p;
  p = -1.0 / 87178291200.0 + x2 * p;
  p = 1.0 / 479001600.0 + x2 * p;
  p = -1.0 / 3628800.0 + x2 * p;
  p = 1.0 / 40320.0 + x2 * p;
  p = -1.0 / 720.0 + x2 * p;
  p = 1.0 / 24.0 + x2 * p;
  p = -0.5 + x2 * p;
  return 1.0 + x2 * p;
}

// The rotation into view coordinates for yaw, pitch and roll in degrees.
void view_rotation(double yaw, double pitch, double roll, double* rot) {
  double sy, cy, sp, cp, sr, cr;
  sin_cos_degrees(yaw, &sy, &cy);
  sin_cos_degrees(pitch, &sp, &cp);
  sin_cos_degrees(roll, &sr, &cr);
  const double right[3] = {cy, 0, -sy};
  const double up[3] = {-sy * sp, cp, -cy * sp};
  const double toward[3] = {sy * cp, sp, cy * cp};
  for (int i = 0; i < 3; ++i) {
    rot[i] = right[i] * cr - up[i] * sr;
    rot[3 + i] = right[i] * sr + up[i] * cr;
    rot[6 + i] = toward[i];
  }
}

struct Box {
  double lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
  bool empty = true;
};

void take_view_box(const Mesh& m, const double* rot, Box& b) {
  const size_t n = m.vertex_count();
  for (size_t i = 0; i < n; ++i) {
    const double x = m.xyz[3 * i], y = m.xyz[3 * i + 1], z = m.xyz[3 * i + 2];
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) continue;
    for (int k = 0; k < 3; ++k) {
      const double v = rot[3 * k] * x + rot[3 * k + 1] * y + rot[3 * k + 2] * z;
      if (b.empty || v < b.lo[k]) b.lo[k] = v;
      if (b.empty || v > b.hi[k]) b.hi[k] = v;
    }
    b.empty = false;
  }
}

// Depth d (view z, or 1 / distance in perspective) from `far` to `near` onto 0 to 65535.
void depth_mapping(Camera& c, double near, double far) {
  if (!(near > far) || !std::isfinite(near - far)) {
    // No extent along the view: everything is nearest.
    c.depth_a = 0;
    c.depth_b = 65535;
    return;
  }
  c.depth_a = 65535.0 / (near - far);
  c.depth_b = -far * c.depth_a;
}

int64_t fixed(double v, double unit, int64_t lo, int64_t hi) {
  const double f = std::floor(v * unit + 0.5);
  if (f <= double(lo)) return lo;
  if (f >= double(hi)) return hi;
  return static_cast<int64_t>(f);
}

// A corner on the picture in fixed point; false when it is not finite.
struct Corner {
  int64_t x, y, z;
};

bool project(const Camera& c, const float* p, Corner& out) {
  const double x = p[0], y = p[1], z = p[2];
  const double vx = c.rot[0] * x + c.rot[1] * y + c.rot[2] * z;
  const double vy = c.rot[3] * x + c.rot[4] * y + c.rot[5] * z;
  const double vz = c.rot[6] * x + c.rot[7] * y + c.rot[8] * z;
  double px, py, d;
  if (c.perspective) {
    const double t = c.eye - vz;
    if (!(t > 0)) return false;
    px = 0.5 * c.width + c.scale * (vx - c.ax) / t;
    py = 0.5 * c.height - c.scale * (vy - c.ay) / t;
    d = 1.0 / t;
  } else {
    px = c.cx + c.scale * vx;
    py = c.cy - c.scale * vy;
    d = vz;
  }
  const double s = c.depth_a * d + c.depth_b;
  if (!std::isfinite(px) || !std::isfinite(py) || !std::isfinite(s)) return false;
  out.x = fixed(px, double(sub), xy_low, xy_high);
  out.y = fixed(py, double(sub), xy_low, xy_high);
  out.z = fixed(s, double(1 << depth_bits), -z_limit, z_limit);
  return true;
}

// True when the corners lie on one line (or one point) in model space.
bool flat(const float* a, const float* b, const float* c) {
  const double u[3] = {double(b[0]) - a[0], double(b[1]) - a[1], double(b[2]) - a[2]};
  const double w[3] = {double(c[0]) - a[0], double(c[1]) - a[1], double(c[2]) - a[2]};
  return u[1] * w[2] - u[2] * w[1] == 0 && u[2] * w[0] - u[0] * w[2] == 0 && u[0] * w[1] - u[1] * w[0] == 0;
}

// The first pixel whose centre (16 p + 8 in sub-pixels) is at or beyond v, and the last at or
// before it.
int64_t first_pixel(int64_t v) {
  const int64_t t = v - sub / 2 + sub - 1;
  return t >= 0 ? t / sub : -((-t + sub - 1) / sub);
}
int64_t last_pixel(int64_t v) {
  const int64_t t = v - sub / 2;
  return t >= 0 ? t / sub : -((-t + sub - 1) / sub);
}

// An edge from a to b: its value at a point is positive on the triangle's side. An edge that
// is a top edge (level, the triangle below it) or a left edge takes the centres on it.
struct Edge {
  int64_t dx, dy, bias;
  Edge(const Corner& a, const Corner& b)
      : dx(b.x - a.x), dy(b.y - a.y), bias((dy < 0 || (dy == 0 && dx > 0)) ? 0 : -1) {}
  int64_t at(const Corner& a, int64_t x, int64_t y) const { return dx * (y - a.y) - dy * (x - a.x) + bias; }
};

void draw_triangle(const Camera& c, Corner v0, Corner v1, Corner v2, int64_t area, uint16_t* depth) {
  const int64_t x_lo = std::max<int64_t>(0, first_pixel(std::min({v0.x, v1.x, v2.x})));
  const int64_t x_hi = std::min<int64_t>(c.width - 1, last_pixel(std::max({v0.x, v1.x, v2.x})));
  const int64_t y_lo = std::max<int64_t>(0, first_pixel(std::min({v0.y, v1.y, v2.y})));
  const int64_t y_hi = std::min<int64_t>(c.height - 1, last_pixel(std::max({v0.y, v1.y, v2.y})));
  if (x_lo > x_hi || y_lo > y_hi) return;
  const Edge e0(v1, v2), e1(v2, v0), e2(v0, v1);
  // The depth plane through the corners, z0 + a (x - x0) + b (y - y0): its slopes are quotients
  // of exact integers (below 2^53), so every step is one correctly rounded double operation.
  const int64_t dz1 = v1.z - v0.z, dz2 = v2.z - v0.z;
  const double a = double(dz1 * (v2.y - v0.y) - dz2 * (v1.y - v0.y)) / double(area);
  const double b = double(dz2 * (v1.x - v0.x) - dz1 * (v2.x - v0.x)) / double(area);
  const double step = a * double(sub), unit = 1.0 / double(1 << depth_bits);
  for (int64_t py = y_lo; py <= y_hi; ++py) {
    const int64_t y = py * sub + sub / 2, x = x_lo * sub + sub / 2;
    int64_t w0 = e0.at(v1, x, y), w1 = e1.at(v2, x, y), w2 = e2.at(v0, x, y);
    double z = double(v0.z) + a * double(x - v0.x) + b * double(y - v0.y);
    uint16_t* row = depth + py * c.width;
    for (int64_t px = x_lo; px <= x_hi; ++px) {
      if ((w0 | w1 | w2) >= 0) {
        const double s = std::floor(z * unit + 0.5);
        const auto v = static_cast<uint16_t>(s < 0 ? 0 : s > 65535 ? 65535 : s);
        if (v > row[px]) row[px] = v;
      }
      w0 -= e0.dy * sub;
      w1 -= e1.dy * sub;
      w2 -= e2.dy * sub;
      z += step;
    }
  }
}

}  // namespace

void sin_cos_degrees(double degrees, double* s, double* c) {
  double d = std::fmod(degrees, 360.0);
  if (d < 0) d += 360.0;
  const double q = std::floor(d / 90.0 + 0.5);
  const double x = (d - 90.0 * q) * (pi / 180.0);
  const double sx = sin_series(x), cx = cos_series(x);
  switch (static_cast<int>(q) % 4) {
    case 0:
      *s = sx, *c = cx;
      break;
    case 1:
      *s = cx, *c = -sx;
      break;
    case 2:
      *s = -sx, *c = -cx;
      break;
    default:
      *s = -cx, *c = sx;
      break;
  }
}

ModelView model_view(const mav_model_options& o) {
  ModelView v;
  v.width = o.width;
  v.height = o.height;
  v.yaw = o.yaw;
  v.pitch = o.pitch;
  v.roll = o.roll;
  v.fit = o.fit;
  v.fov = o.perspective;
  v.range = o.depth_range != 0;
  v.near_depth = o.near_depth;
  v.far_depth = o.far_depth;
  return v;
}

std::string view_problem(const ModelView& v) {
  char text[160];
  if (v.width < 1 || v.width > 32767 || v.height < 1 || v.height > 32767) {
    std::snprintf(text, sizeof text, "Model picture size, %d x %d, is out of range\n", v.width, v.height);
    return text;
  }
  if (!std::isfinite(v.yaw) || !std::isfinite(v.pitch) || !std::isfinite(v.roll)) return "Invalid view angles\n";
  if (!(v.fit > 0 && v.fit <= 100)) {
    std::snprintf(text, sizeof text, "Fit value, %g, is out of range\n", v.fit);
    return text;
  }
  if (!(v.fov >= 0 && v.fov < 180)) {
    std::snprintf(text, sizeof text, "Perspective value, %g, is out of range\n", v.fov);
    return text;
  }
  if (v.range && !(std::isfinite(v.near_depth) && std::isfinite(v.far_depth) && v.near_depth > v.far_depth))
    return "Depth range near value must be greater than its far value\n";
  return "";
}

Camera fit_camera(const Mesh& m, const ModelView& v, const std::vector<double>& yaws) {
  Camera c;
  c.width = v.width;
  c.height = v.height;
  view_rotation(v.yaw, v.pitch, v.roll, c.rot);
  Box box;
  if (yaws.empty()) {
    take_view_box(m, c.rot, box);
  } else {
    for (double extra : yaws) {
      double rot[9];
      view_rotation(v.yaw + extra, v.pitch, v.roll, rot);
      take_view_box(m, rot, box);
    }
  }
  if (box.empty)
    for (int k = 0; k < 3; ++k) box.lo[k] = -1, box.hi[k] = 1;
  const double w = box.hi[0] - box.lo[0], h = box.hi[1] - box.lo[1];
  const double fill = v.fit / 100.0;
  // The picture's size over the box's, in whichever direction is tighter.
  double room = 0;
  if (w > 0) room = double(v.width) / w;
  if (h > 0 && (room == 0 || double(v.height) / h < room)) room = double(v.height) / h;
  const double near = v.range ? v.near_depth : box.hi[2];
  const double far = v.range ? v.far_depth : box.lo[2];
  if (v.fov > 0) {
    c.perspective = true;
    double s, co;
    sin_cos_degrees(0.5 * v.fov, &s, &co);
    c.scale = 0.5 * double(v.height) * co / s;
    c.ax = 0.5 * (box.lo[0] + box.hi[0]);
    c.ay = 0.5 * (box.lo[1] + box.hi[1]);
    // The box's front fills the picture at distance scale / room from the camera.
    double distance = room > 0 ? c.scale / (fill * room) : 1;
    if (!(distance > 0) || !std::isfinite(distance)) distance = 1;
    c.eye = box.hi[2] + distance;
    const double tn = c.eye - near, tf = c.eye - far;
    depth_mapping(c, tn > 0 ? 1.0 / tn : HUGE_VAL, tf > 0 ? 1.0 / tf : 0);
  } else {
    c.scale = room > 0 ? fill * room : 1;
    c.cx = 0.5 * double(v.width) - c.scale * 0.5 * (box.lo[0] + box.hi[0]);
    c.cy = 0.5 * double(v.height) + c.scale * 0.5 * (box.lo[1] + box.hi[1]);
    depth_mapping(c, near, far);
  }
  return c;
}

Camera turned_camera(const Camera& c, const ModelView& v, double extra_yaw) {
  Camera t = c;
  view_rotation(v.yaw + extra_yaw, v.pitch, v.roll, t.rot);
  return t;
}

RenderCount render_mesh(const Mesh& m, const Camera& c, uint16_t* depth) {
  RenderCount count;
  std::fill(depth, depth + size_t(c.width) * size_t(c.height), uint16_t{0});
  const size_t n = m.triangle_count(), vertices = m.vertex_count();
  for (size_t t = 0; t < n; ++t) {
    const uint32_t* k = &m.triangles[3 * t];
    Corner v[3];
    bool ok = k[0] < vertices && k[1] < vertices && k[2] < vertices &&
              !flat(&m.xyz[3 * size_t{k[0]}], &m.xyz[3 * size_t{k[1]}], &m.xyz[3 * size_t{k[2]}]);
    for (int i = 0; i < 3 && ok; ++i) ok = project(c, &m.xyz[3 * size_t{k[i]}], v[i]);
    if (!ok) {
      ++count.skipped;
      continue;
    }
    ++count.drawn;
    // A triangle seen edge on, or smaller than the fixed point's steps, covers nothing.
    const int64_t area = (v[1].x - v[0].x) * (v[2].y - v[0].y) - (v[1].y - v[0].y) * (v[2].x - v[0].x);
    if (area == 0) continue;
    if (area > 0)
      draw_triangle(c, v[0], v[1], v[2], area, depth);
    else
      draw_triangle(c, v[0], v[2], v[1], -area, depth);
  }
  return count;
}

}  // namespace mav
