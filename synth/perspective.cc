// The perspective algorithm: the pair passes with a separation that shrinks as the line of
// sight slants away from the centre column. The separation is defined in extended precision;
// Params hold the per-run A and each column's root, and a double-precision quick path
// gives the same integer unless its value lies too near an integer to be sure.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "common/extended.h"
#include "common/wrap.h"
#include "synth/internal.h"
#include "synth/line_synth.h"

namespace mav {

namespace {

// B = z * field, the 32-bit product taken as unsigned, in single precision.
float perspective_b(const Params& p) { return static_cast<float>(u32(mul32(sub32(p.zmax, p.zmin), p.field))); }

// A = 2.0 * B + zmin in extended precision, truncated. It can pass 32 bits only when the
// depth range is empty (zmin above zmax); it then wraps like any other 32-bit value, through
// a 64-bit integer because converting an out-of-range floating value is undefined.
int32_t perspective_a(const Params& p, float b) {
  Extended a = ext_add(ext_mul(ext_from_double(2.0f), ext_from_double(b)), ext_from_double(p.zmin));
  return s32(ext_trunc(a));  // |a| < 2^35
}

// sqrt(B^2 + C^2) with C = i - m, in pixels (divided by the sub-pixels per pixel, exactly, as
// they are a power of two): the sum in extended precision, rounded to double, then the root
// taken and kept in extended precision.
Extended column_root(const Params& p, float b, int16_t i) {
  float c = static_cast<float>(s16(i - (p.xres >> 1))) / static_cast<float>(p.subpixels);
  const Extended eb = ext_from_double(b), ec = ext_from_double(c);
  Extended sum = ext_add(ext_mul(eb, eb), ext_mul(ec, ec));
  return ext_sqrt(ext_from_double(ext_to_double(sum)));
}

// (1 - root / D) * scale + 0.5, truncated toward zero, low 16 bits. |value| < 2^48, as the
// root is below 2^33, D at least 1 and scale below 2^15.
int16_t separation_ld(Extended root, uint32_t d, int16_t scale) {
  Extended q = ext_div(root, ext_from_double(d));
  Extended x = ext_add(ext_mul(ext_sub(ext_from_double(1.0), q), ext_from_double(scale)), ext_from_double(0.5f));
  return s16(ext_trunc(x));
}

// The quick path: the double-precision value differs from the extended one by far less
// than `tol`; when it lies farther than that from every integer both truncate alike.
inline int16_t separation_quick(const Params& st, int i, uint32_t d, int16_t scale, double ascale) {
  double q = st.root_d[size_t(i)] / static_cast<double>(d);
  double x = (1.0 - q) * scale + 0.5;
  int64_t t = static_cast<int64_t>(x);
  double f = std::fabs(x - static_cast<double>(t));
  double tol = ((std::fabs(q) + 1.0) * ascale + 1.0) * 0x1p-44;
  if (f <= tol || f >= 1.0 - tol) return separation_ld(st.root[size_t(i)], d, scale);
  return s16(t);
}

}  // namespace

int16_t perspective_separation(const Params& p, int16_t i, uint16_t v) {
  float b = perspective_b(p);
  uint32_t d = u32(sub32(perspective_a(p, b), int32_t(v)));
  // D = 0 (a flat depth map) takes the farthest-depth separation.
  if (d == 0) return s16(p.scale >> 1);
  return separation_ld(column_root(p, b, i), d, p.scale);
}

void make_perspective_tables(Params& st, int16_t width) {
  float b = perspective_b(st);
  st.persp_a = perspective_a(st, b);
  int cols = std::max<int>(width, st.xres);
  st.root.resize(size_t(cols));
  st.root_d.resize(size_t(cols));
  for (int i = 0; i < cols; ++i) {
    st.root[size_t(i)] = column_root(st, b, int16_t(i));
    st.root_d[size_t(i)] = ext_to_double(st.root[size_t(i)]);
  }
}

int16_t perspective_separation_fast(const Params& st, int16_t i, uint16_t v) {
  uint32_t d = u32(sub32(st.persp_a, int32_t(v)));
  if (d == 0) return s16(st.scale >> 1);
  return separation_quick(st, i, d, st.scale, std::fabs(double(st.scale)));
}

void perspective_algorithm(const Params& st, Scratch& s, RowData row, int16_t width) {
  const int n = width;
  const uint16_t* dp = row.depths;
  int16_t* sep = s.seprow.data();
  const int16_t scale = st.scale;
  const int16_t far = s16(scale >> 1);
  const double ascale = std::fabs(double(scale));
  const int32_t a = st.persp_a;
  for (int i = 0; i < n; ++i) {
    uint32_t d = u32(sub32(a, int32_t(dp[i])));
    sep[i] = d == 0 ? far : separation_quick(st, i, d, scale, ascale);
  }
  pair_passes(st, row, width, sep);
}

}  // namespace mav
