// Extended precision in integers: worked values that every machine must give, the
// perspective separation that a wider long double got wrong, and (where long double is the
// x87 format itself) every operation against the hardware over random and tie-prone operands.
#include "common/extended.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "run_state.h"
#include "synth/internal.h"
#include "tests/synth_support.h"

namespace mav::test {
namespace {

Extended ext(double v) { return ext_from_double(v); }

void expect_bits(Extended got, uint64_t sig, int32_t exp, const char* what) {
  EXPECT_EQ(got.sig, sig) << what;
  EXPECT_EQ(got.exp, exp) << what;
  EXPECT_FALSE(got.neg) << what;
}

TEST(Extended, WorkedValues) {
  // The x87 results, significand and exponent of sig * 2^exp.
  expect_bits(ext_div(ext(1), ext(3)), 0xAAAAAAAAAAAAAAABull, -65, "1/3 rounds up");
  expect_bits(ext_div(ext(2), ext(3)), 0xAAAAAAAAAAAAAAABull, -64, "2/3");
  expect_bits(ext_div(ext(1), ext(10)), 0xCCCCCCCCCCCCCCCDull, -67, "1/10");
  expect_bits(ext_sqrt(ext(2)), 0xB504F333F9DE6484ull, -63, "sqrt 2");
  expect_bits(ext_mul(ext_div(ext(1), ext(3)), ext(3)), 0x8000000000000000ull, -63, "(1/3)*3 is 1");
  expect_bits(ext_sub(ext(1), ext_div(ext(1), ext(3))), 0xAAAAAAAAAAAAAAAAull, -64, "1 - 1/3");
  EXPECT_EQ(ext_sub(ext(5), ext(5)).sig, 0u);
  EXPECT_EQ(ext_to_double(ext_div(ext(1), ext(3))), 1.0 / 3.0);
  // Halfway between two doubles: ties go to the even one.
  EXPECT_EQ(ext_to_double(ext_add(ext(1), ext(0x1p-53))), 1.0);
  EXPECT_EQ(ext_to_double(ext_add(ext(1 + 0x1p-52), ext(0x1p-53))), 1 + 0x1p-51);
  EXPECT_EQ(ext_trunc(ext(-7.75)), -7);
  EXPECT_EQ(ext_trunc(ext(0x1p40 + 0.5)), int64_t{1} << 40);
}

TEST(Extended, CentreColumnSeparationOnAnExactHalf) {
  // B = 54, A = 108, D = 108 - 28 = 80: (1 - 54/80) * 100 + 0.5 is 33 exactly, and 54/80 is
  // not a binary fraction, so the rounding of the quotient decides (a 113-bit long double
  // gives 32).
  RunState r;
  r.zmin = 0;
  r.zmax = 27;
  r.opt.field = 2;
  r.xres = 2;
  r.scale = 100;
  EXPECT_EQ(perspective_separation(params(r), 1, 28), 33);
}

// ---- against the x87 unit itself ----

long double native(Extended a) {
  long double v = std::ldexp(static_cast<long double>(a.sig), a.exp);
  return a.neg ? -v : v;
}

// Operands with few set bits give exact ties; full ones give everything else.
Extended random_operand(std::mt19937_64& g, int exp_lo, int exp_hi) {
  uint64_t sig = g() | (uint64_t{1} << 63);
  if (g() % 2) sig &= ~((uint64_t{1} << (g() % 63)) - 1);
  int32_t exp = static_cast<int32_t>(exp_lo + static_cast<int>(g() % static_cast<uint64_t>(exp_hi - exp_lo + 1)));
  return Extended{sig, exp, g() % 4 == 0};
}

TEST(Extended, EqualsTheX87UnitOperationByOperation) {
  if (std::numeric_limits<long double>::digits != 64) GTEST_SKIP() << "long double is not the x87 format here";
  std::mt19937_64 g(17);
  for (int i = 0; i < 300000; ++i) {
    Extended a = random_operand(g, -100, 20), b = random_operand(g, -100, 20);
    if (i % 3 == 0) b.exp = a.exp + static_cast<int32_t>(g() % 5) - 2;  // cancellation
    const long double x = native(a), y = native(b);
    ASSERT_EQ(native(ext_add(a, b)), x + y) << i;
    ASSERT_EQ(native(ext_sub(a, b)), x - y) << i;
    ASSERT_EQ(native(ext_mul(a, b)), x * y) << i;
    ASSERT_EQ(native(ext_div(a, b)), x / y) << i;
    Extended p = a;
    p.neg = false;
    ASSERT_EQ(native(ext_sqrt(p)), std::sqrt(native(p))) << i;
    ASSERT_EQ(ext_to_double(a), static_cast<double>(x)) << i;
    if (a.exp < 0) ASSERT_EQ(ext_trunc(a), static_cast<int64_t>(x)) << i;
    // Exact squares: the root's remainder is zero.
    const double k = static_cast<double>(g() >> 32);
    const Extended sq = ext_mul(ext(k), ext(k));
    ASSERT_EQ(native(ext_sqrt(sq)), std::sqrt(native(sq))) << i;
  }
}

}  // namespace
}  // namespace mav::test
