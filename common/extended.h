// Extended precision as the x87 floating-point unit computes it (a 64-bit significand, every
// result rounded to nearest, ties to even), done in integers so that it gives the same bits on
// every machine: `long double` is that format only on x86, and a wider or narrower one
// elsewhere. Values are finite and normal or zero; no infinities, NaNs or subnormals arise in
// the program's use.
#pragma once
#include <cstdint>

namespace mav {

// The value (-1)^neg * sig * 2^exp; sig has its top bit set, or is 0 for zero.
struct Extended {
  uint64_t sig = 0;
  int32_t exp = 0;
  bool neg = false;
};

// Exact: every double is an extended value.
Extended ext_from_double(double v);
// Rounded to double precision, to nearest with ties to even.
double ext_to_double(Extended a);
// Truncated toward zero; |a| must be below 2^63.
int64_t ext_trunc(Extended a);

// The correctly rounded sum, difference, product, quotient (b not zero) and square root
// (a not negative).
Extended ext_add(Extended a, Extended b);
Extended ext_sub(Extended a, Extended b);
Extended ext_mul(Extended a, Extended b);
Extended ext_div(Extended a, Extended b);
Extended ext_sqrt(Extended a);

}  // namespace mav
