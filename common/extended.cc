// x87 extended precision in integers: each operation forms its exact result (or enough of it,
// with a sticky bit for what lies below) in 128 bits and rounds that once to 64 bits.
#include "common/extended.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace mav {

namespace {

// The bits of a double and back (std::bit_cast, which not every standard library has yet).
uint64_t bits_of(double v) {
  uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}
double double_of(uint64_t b) {
  double v;
  std::memcpy(&v, &b, sizeof v);
  return v;
}

}  // namespace

namespace {

__extension__ typedef unsigned __int128 u128;  // GCC and Clang on every 64-bit target

// Rounds m * 2^exp, with `sticky` set when a nonzero part smaller than m's lowest bit was
// left out, to a 64-bit significand. m is zero only when the value is.
Extended round_to_64(bool neg, u128 m, int32_t exp, bool sticky) {
  if (m == 0) return Extended{};
  const uint64_t top = static_cast<uint64_t>(m >> 64);
  const int shift = top ? std::countl_zero(top) : 64 + std::countl_zero(static_cast<uint64_t>(m));
  m <<= shift;
  exp -= shift;
  uint64_t sig = static_cast<uint64_t>(m >> 64);
  const uint64_t rest = static_cast<uint64_t>(m);
  const uint64_t half = uint64_t{1} << 63;
  // Below `rest` only zeros were shifted in, so `rest` under half stays under half with the
  // sticky part added; at exactly half the sticky part decides, then the even significand.
  if (rest > half || (rest == half && (sticky || (sig & 1)))) {
    if (++sig == 0) {
      sig = half;
      ++exp;
    }
  }
  return Extended{sig, exp + 64, neg};
}

}  // namespace

static_assert(std::numeric_limits<double>::is_iec559, "double is IEEE 754 binary64");

Extended ext_from_double(double v) {
  const uint64_t bits = bits_of(v);
  const int32_t field = static_cast<int32_t>(bits >> 52 & 0x7FF);
  if (field == 0) return Extended{};  // zero (no subnormals arise)
  const uint64_t sig = (bits << 11) | (uint64_t{1} << 63);
  return Extended{sig, field - 1023 - 63, (bits >> 63) != 0};
}

double ext_to_double(Extended a) {
  if (a.sig == 0) return 0.0;
  uint64_t hi = a.sig >> 11, low = a.sig & 0x7FF;
  int32_t exp = a.exp + 11;
  if (low > 0x400 || (low == 0x400 && (hi & 1))) {
    if (++hi == uint64_t{1} << 53) {
      hi >>= 1;
      ++exp;
    }
  }
  // hi * 2^exp with hi in [2^52, 2^53): the biased exponent of the leading bit.
  const uint64_t field = static_cast<uint64_t>(exp + 52 + 1023);
  const uint64_t bits = (a.neg ? uint64_t{1} << 63 : 0) | field << 52 | (hi & ((uint64_t{1} << 52) - 1));
  return double_of(bits);
}

int64_t ext_trunc(Extended a) {
  uint64_t mag = 0;
  if (a.exp >= 0)
    mag = a.sig << a.exp;
  else if (a.exp > -64)
    mag = a.sig >> -a.exp;
  return a.neg ? -static_cast<int64_t>(mag) : static_cast<int64_t>(mag);
}

Extended ext_add(Extended a, Extended b) {
  if (a.sig == 0) return b;
  if (b.sig == 0) return a;
  // a is the larger in magnitude.
  if (b.exp > a.exp || (b.exp == a.exp && b.sig > a.sig)) {
    Extended t = a;
    a = b;
    b = t;
  }
  // 63 bits below each significand hold what the alignment and a cancellation need.
  u128 ma = u128{a.sig} << 63, mb = u128{b.sig} << 63;
  const int64_t d = int64_t{a.exp} - b.exp;
  bool sticky = false;
  if (d >= 128) {
    sticky = true;
    mb = 0;
  } else if (d > 0) {
    sticky = (mb & ((u128{1} << d) - 1)) != 0;
    mb >>= d;
  }
  u128 m;
  if (a.neg == b.neg) {
    m = ma + mb;
  } else {
    // The left-out part of b is subtracted too: one unit less, and a nonzero part remains.
    m = ma - mb - (sticky ? 1 : 0);
    if (m == 0 && !sticky) return Extended{};
  }
  return round_to_64(a.neg, m, a.exp - 63, sticky);
}

Extended ext_sub(Extended a, Extended b) {
  b.neg = !b.neg;
  return ext_add(a, b);
}

Extended ext_mul(Extended a, Extended b) {
  if (a.sig == 0 || b.sig == 0) return Extended{};
  return round_to_64(a.neg != b.neg, u128{a.sig} * b.sig, a.exp + b.exp, false);
}

Extended ext_div(Extended a, Extended b) {
  if (a.sig == 0) return Extended{};
  // 64 quotient bits or 65, then two more, and the remainder as the sticky bit.
  const u128 n = u128{a.sig} << 64;
  u128 q = n / b.sig, r = n % b.sig;
  r <<= 2;
  q = (q << 2) | (r / b.sig);
  r %= b.sig;
  return round_to_64(a.neg != b.neg, q, a.exp - b.exp - 66, r != 0);
}

Extended ext_sqrt(Extended a) {
  if (a.sig == 0) return Extended{};
  // a = rad * 2^exp with exp even. The root of rad * 2^68 has 66 or 67 bits: the integer root
  // of rad * 2^60 (below 2^126) from a double estimate and one Newton step, then the last
  // four bits digit by digit from the remainder.
  u128 rad = a.sig;
  int32_t exp = a.exp;
  if (exp & 1) {
    rad <<= 1;
    --exp;
  }
  const u128 n = rad << 60;
  u128 root = static_cast<u128>(std::sqrt(static_cast<double>(n)));
  root = (root + n / root) >> 1;
  while (root * root > n) --root;
  while ((root + 1) * (root + 1) <= n) ++root;
  u128 rem = n - root * root;
  for (int pair = 0; pair < 4; ++pair) {
    rem <<= 2;
    const u128 trial = (root << 2) | 1;
    if (rem >= trial) {
      rem -= trial;
      root = (root << 1) | 1;
    } else {
      root <<= 1;
    }
  }
  return round_to_64(false, root, exp / 2 - 34, rem != 0);
}

}  // namespace mav
