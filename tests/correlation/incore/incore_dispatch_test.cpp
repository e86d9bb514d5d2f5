// The in-core dispatcher over the record set of a random closed-shell
// system: the integral scale against the order structure of MP3 and MP2,
// the records that exist before and after each call, and the block copy of
// the integral preparation.
#include "correlation/incore/incore_checks.hpp"
#include "correlation/incore/incore_common.hpp"
#include "correlation/incore/incore_dispatch.hpp"
#include "correlation/incore/incore_integrals.hpp"
#include "correlation/record_names.hpp"
#include "dense_incore_reference.hpp"
#include "dense_incore_contractions.hpp"
#include "incore_record_set.hpp"
#include "runtime/scratch_store.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace talvero {
namespace incore_dispatch_test {
namespace {

using namespace test::dense_incore;

double run_word(const icc_record_set& r, const char* word, double scale = 1.0) {
  double E[2] = {0.0, 0.0};
  icc_method_call call;
  call.records = r;
  call.word = word;
  call.energy = E;
  call.scale = scale;
  EXPECT_TRUE(icc_run_method(call)) << word;
  return E[0];
}

bool any_scaled_record() {
  for (const char* name : {rec::sFvo.text, rec::sRoooo.text, rec::sRvooo.text, rec::sRvovo.text,
                           rec::sRvvoo.text, rec::sRvvvo.text, rec::sRvvvv.text})
    if (rec_exists(name)) return true;
  return false;
}

// With the scale lambda on every two-electron block and the ov Fock block,
// MP3 is lambda^2 E2 + lambda^3 E3: two scales fix E2 and E3, a third
// agrees. The scaled copies live only during a call; a word of no row runs
// nothing and leaves the energy alone.
TEST(IncoreDispatch, ScaledIntegralsGiveTheOrdersOfMp3) {
  test::init_runtime(16, 16);
  const System s = make_system(2, 3, 5, true);
  const icc_record_set r = test::write_incore_records(s);
  const double a = run_word(r, "MP3", 1.0);
  EXPECT_FALSE(any_scaled_record());
  const double b = run_word(r, "MP3", 0.5);
  EXPECT_FALSE(any_scaled_record());
  const double e3 = 2.0 * (a - 4.0 * b), e2 = a - e3;
  EXPECT_NEAR(run_word(r, "MP3", 0.25), e2 / 16.0 + e3 / 64.0, 1e-11);
  EXPECT_NEAR(run_word(r, "MP2", 0.25), e2 / 16.0, 1e-11);
  double E[1] = {7.0};
  icc_method_call call;
  call.records = r;
  call.word = "MP5";
  call.energy = E;
  EXPECT_FALSE(icc_run_method(call));
  EXPECT_EQ(E[0], 7.0);
  icc_free_records(r);
}

// The Taylor coefficients of the CCSD and QCISD energies in the scale are
// the Moller-Plesset orders E(2), E(3) and E(4)SDQ (the system has no ov
// Fock block); CISD parts from them at fourth order.
TEST(IncoreDispatch, TaylorCoefficientsAreTheMollerPlessetOrders) {
  test::init_runtime(16, 16);
  const System s = make_system(2, 2, 9, true, 0.5);
  const icc_record_set r = test::write_incore_records(s);
  testing::internal::CaptureStdout();
  const double e2 = run_word(r, "MP2");
  const double e3 = run_word(r, "MP3") - e2;
  const double e4 = run_word(r, "MP4SDQ") - e2 - e3;
  // Scales on both sides of zero keep the normal equations well
  // conditioned.
  constexpr int n = 12, m = 10;
  const char* words[] = {"CCSD", "QCISD", "CISD"};
  double c[3][m];
  for (int w = 0; w < 3; ++w) {
    double scale[n], E[n];
    for (int j = 0; j < n; ++j) {
      scale[j] = (j % 2 ? -0.05 : 0.05) * (j / 2 + 1);
      E[j] = run_word(r, words[w], scale[j]);
    }
    icc_scale_series_fit(c[w], E, scale, n, m);
  }
  testing::internal::GetCapturedStdout();
  icc_free_records(r);
  for (int w = 0; w < 3; ++w) {
    SCOPED_TRACE(words[w]);
    // The odd coefficients see the convergence of the energies (about
    // 1e-10) divided by the scale's powers.
    EXPECT_NEAR(c[w][0], 0.0, 1e-10);
    EXPECT_NEAR(c[w][1], 0.0, 1e-7);
    EXPECT_NEAR(c[w][2], e2, 1e-8);
    EXPECT_NEAR(c[w][3], e3, 1e-5);
    if (w < 2)
      EXPECT_NEAR(c[w][4], e4, 1e-6);
    else
      EXPECT_GT(std::fabs(c[w][4] - e4), 1e-4);
  }
}

// The block copy adds the direct block (sign 1), subtracts the block with
// its two fastest indices exchanged (sign -1), does both for sign 0, and
// accumulates.
TEST(IncoreDispatch, BlockCopyAddsDirectAndExchangedElements) {
  const int g = 4;
  const Vec src = random_array(size_t(g) * g * g * g, 3);
  auto at = [g](int w, int x, int y, int z) { return size_t(((w * g + x) * g + y) * g + z); };
  icc_block_spec spec;
  const int o[4] = {1, 2, 0, 1}, c[4] = {2, 2, 3, 2};
  for (int k = 0; k < 4; ++k) {
    spec.o[k] = o[k];
    spec.c[k] = c[k];
    spec.e[k] = c[k] + 1;
    spec.d[k] = 1;
  }
  const size_t n = size_t(spec.e[0]) * spec.e[1] * spec.e[2] * spec.e[3];
  for (int sign : {1, -1, 0}) {
    Vec dst(n, 0.5);
    icc_block_add_exchange(dst.data(), src.data(), spec, g, sign);
    icc_block_add_exchange(dst.data(), src.data(), spec, g, sign);
    for (int i = 0; i < c[3]; ++i)
      for (int j = 0; j < c[2]; ++j)
        for (int k = 0; k < c[1]; ++k)
          for (int l = 0; l < c[0]; ++l) {
            const size_t D =
                size_t(1 + l) + size_t(spec.e[0]) *
                                    ((1 + k) + size_t(spec.e[1]) * ((1 + j) + size_t(spec.e[2]) * (1 + i)));
            double want = 0.5;
            if (sign >= 0) want += 2.0 * src[at(o[3] + i, o[2] + j, o[1] + k, o[0] + l)];
            if (sign <= 0) want -= 2.0 * src[at(o[3] + i, o[2] + j, o[0] + l, o[1] + k)];
            EXPECT_NEAR(dst[D], want, 1e-14) << sign;
            dst[D] = 0.5;
          }
    // Nothing outside the block is touched.
    for (double y : dst) EXPECT_EQ(y, 0.5);
  }
}

} // namespace
}  // namespace incore_dispatch_test
} // namespace talvero

namespace talvero {
namespace incore_dispatch_test {
namespace {

// The first-order doubles of a non-canonical system whose descent stops at
// its step limit still solve their equations: A T + R = 0 with the dense
// Fock action (the MP2 energy E(R, T) of such a T follows).
TEST(IncoreDispatch, FirstOrderDoublesSolveTheirEquations) {
  test::init_runtime(16, 16);
  const System s = make_system(2, 3, 5, true);
  const int o = s.o, v = s.v;
  Vec T(s.Rvvoo.size(), 0.0);
  const std::string out = test::capture_stdout(
      [&] { icc::first_order_doubles(T.data(), s.Rvvoo.data(), s.Foo.data(), s.Fvv.data(), o, v); });
  // The case of interest: the descent alone stops short.
  EXPECT_NE(out.find("the first-order doubles of the non-canonical Fock matrix: not converged"), std::string::npos) << out;
  Vec r = s.Rvvoo;
  ref::t2_fock_action(r.data(), T.data(), s.Foo.data(), s.Fvv.data(), o, v, 1.0);
  double rr = 0.0, RR = 0.0;
  for (std::size_t k = 0; k < r.size(); ++k) {
    rr += r[k] * r[k];
    RR += s.Rvvoo[k] * s.Rvvoo[k];
  }
  EXPECT_LT(std::sqrt(rr), 1e-12 * std::sqrt(RR));
}

// A random system whose lowest virtual level lies 0.02 above the highest
// occupied one: the plain updates of the iterative words diverge or stall.
System near_degenerate_system() {
  System s = make_system(2, 3, 7, false);
  double top = -1e300, bottom = 1e300;
  for (int i = 0; i < s.o; ++i) top = std::max(top, s.Foo[size_t(i) * s.o + i]);
  for (int a = 0; a < s.v; ++a) bottom = std::min(bottom, s.Fvv[size_t(a) * s.v + a]);
  for (int a = 0; a < s.v; ++a) s.Fvv[size_t(a) * s.v + a] -= bottom - top - 0.02;
  return s;
}

// A solver at its iteration limit prints its not-converged line and the
// run stops with status 1 without a result.
TEST(IncoreDispatch, IterationLimitsStopTheRun) {
  const char* words[] = {"CCSD", "CCSD_1", "QCISD", "CC2",    "CCD",   "CCD_MM", "CCD1",
                         "CID",  "SCCD",   "CCD4S", "CISD",   "VQCISD", "VCCSD", "SCCSD"};
  for (const char* word : words) {
    SCOPED_TRACE(word);
    const test::ChildResult c = test::run_in_child([&] {
      test::init_runtime(16, 16);
      const System s = near_degenerate_system();
      const icc_record_set r = test::write_incore_records(s);
      run_word(r, word);
    });
    EXPECT_EQ(c.status, 1) << c.out;
    EXPECT_NE(c.out.find("not converged in"), std::string::npos) << c.out;
    EXPECT_NE(c.out.find(std::string("\n R_") + word +
                         " equations not converged: no result is reported\n"),
              std::string::npos)
        << c.out;
    // Nothing is built on the amplitudes: no response equations follow.
    EXPECT_EQ(c.out.find("E1(CCSD):"), std::string::npos) << c.out;
  }
}

} // namespace
}  // namespace incore_dispatch_test
} // namespace talvero
