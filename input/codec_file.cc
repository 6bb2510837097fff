// The library containers' names, the decoders this build has, and the scaling of floating-point
// samples that TIFF and OpenEXR share.
#include "input/codec_file.h"

#include <cmath>
#include <string>

#include "common/fatal.h"

namespace mav {

// Declared whatever the build holds. make_codec_reader calls each one only under its own macro, so
// a decoder left out is never referenced and needs no definition at link time.
std::unique_ptr<CodecReader> make_jpeg_reader();
std::unique_ptr<CodecReader> make_webp_reader();
std::unique_ptr<CodecReader> make_tiff_reader();
std::unique_ptr<CodecReader> make_exr_reader();
std::unique_ptr<CodecReader> make_bmp_reader();

const char* codec_name(Container c) {
  switch (c) {
    case Container::jpeg:
      return "JPEG";
    case Container::webp:
      return "WebP";
    case Container::tiff:
      return "TIFF";
    case Container::exr:
      return "EXR";
    case Container::bmp:
      return "BMP";
    default:
      return "";
  }
}

const char* codec_feature(Container c) {
  switch (c) {
    case Container::jpeg:
      return "JPEG input";
    case Container::webp:
      return "WebP input";
    case Container::tiff:
      return "TIFF input";
    case Container::exr:
      return "EXR input";
    case Container::bmp:
      return "BMP input";
    default:
      return "";
  }
}

std::unique_ptr<CodecReader> make_codec_reader(Container c) {
  switch (c) {
#ifdef MAV_HAVE_JPEG
    case Container::jpeg:
      return make_jpeg_reader();
#endif
#ifdef MAV_HAVE_WEBP
    case Container::webp:
      return make_webp_reader();
#endif
#ifdef MAV_HAVE_TIFF
    case Container::tiff:
      return make_tiff_reader();
#endif
#ifdef MAV_HAVE_EXR
    case Container::exr:
      return make_exr_reader();
#endif
#ifdef MAV_HAVE_BMP
    case Container::bmp:
      return make_bmp_reader();
#endif
    default:
      break;
  }
  // Reached by a container whose case was compiled out as well as by one that has no library
  // decoder; for the latter codec_feature gives an empty name.
  throw Failure{ErrorCode::input, std::string(codec_feature(c)) + " is not built into this mav\n", true};
}

// Packed samples round up to whole bytes: 10 pixels of one 1-bit channel are 10 bits, so 2 bytes.
// A row of values takes one double a pixel, whatever form says.
size_t CodecReader::row_bytes() const {
  if (values != CodecValues::samples) return size_t{width} * sizeof(double);
  const size_t bits = size_t{width} * form.channels * form.bits;
  return (bits + 7) / 8;
}

namespace {

// Distances at 10^9 or beyond are a renderer's empty background, not a surface.
constexpr double far_distance = 1e9;

// NaN and both infinities are out for either kind; the upper limit binds distances alone, and
// negative values pass.
bool in_range(CodecValues kind, double v) {
  return std::isfinite(v) && (kind != CodecValues::distances || v < far_distance);
}

}  // namespace

// Adds to what earlier calls left in the range, so a picture can be taken row by row.
void take_values(FloatRange& range, CodecValues kind, const double* v, size_t n) {
  double lo = range.lo, hi = range.hi;
  bool any = range.any, other = range.other;
  for (size_t i = 0; i < n; ++i) {
    if (!in_range(kind, v[i])) {
      other = true;
      continue;
    }
    // The first value in range sets both ends; otherwise the initial 0 would count as a value and
    // stretch a range such as 5 to 9.
    if (!any) lo = hi = v[i];
    any = true;
    lo = v[i] < lo ? v[i] : lo;
    hi = v[i] > hi ? v[i] : hi;
  }
  range.lo = lo;
  range.hi = hi;
  range.any = any;
  range.other = other;
}

// Distances with lo 2 and hi 6 give k = 16383.75, so a value of 3 has d = 3 and becomes 49151.
void float_samples(const FloatRange& range, CodecValues kind, const double* v, size_t n, uint16_t* out) {
  // 65535 / (hi - lo), the span halved first where it overflows (the ends of the doubles); a
  // flat range makes every value in it 65535.
  const double span = range.hi - range.lo;
  // Ends of -1.5e308 and 1.5e308 are finite but their difference is not. Halving both the span and
  // each offset keeps their ratio.
  const bool wide = !std::isfinite(span);
  const double k = span > 0 ? 65535.0 / (wide ? range.hi / 2 - range.lo / 2 : span) : 0.0;
  const bool near_low = kind == CodecValues::distances;
  for (size_t i = 0; i < n; ++i) {
    // The same test as in take_values, so what did not shape the range gets 0 here. scan_codec
    // passes a NaN to obtain that sample.
    if (!in_range(kind, v[i])) {
      out[i] = 0;
      continue;
    }
    if (k == 0) {
      out[i] = 65535;
      continue;
    }
    const double d = wide ? (near_low ? range.hi / 2 - v[i] / 2 : v[i] / 2 - range.lo / 2)
                          : (near_low ? range.hi - v[i] : v[i] - range.lo);
    double s = std::nearbyint(d * k);
    // Clamped before the cast, since converting a double beyond the range of uint16_t is
    // undefined.
    s = s < 0 ? 0 : s > 65535 ? 65535 : s;
    out[i] = static_cast<uint16_t>(s);
  }
}

}  // namespace mav
