// The variational singles-and-doubles solvers and the CCSD energy
// functional on random closed-shell systems: the gradient each solver
// drives to zero against central differences of its functional, the
// stationary point the solvers reach, and the exact energy of two
// electrons (determinant space of the test).
#include "correlation/incore/incore_dispatch.hpp"
#include "correlation/incore/incore_variational.hpp"
#include "correlation/record_names.hpp"
#include "dense_incore_reference.hpp"
#include "finite_difference.hpp"
#include "incore_record_set.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace talvero {
namespace incore_variational_test {
namespace {

using namespace test::dense_incore;
using icc::functional_kind;
using i64 = std::int64_t;

double run_word(const icc_record_set& r, const char* word) {
  double E[2] = {0.0, 0.0};
  icc_method_call call;
  call.records = r;
  call.word = word;
  call.energy = E;
  test::capture_stdout([&] { EXPECT_TRUE(icc_run_method(call)) << word; });
  return E[0];
}

// The functional of a solver along the line T + t d through its arrays.
struct line_probe {
  icc::sd_arrays s;
  icc::functional_terms f;
  Vec T1, T2;
  explicit line_probe(const icc_record_set& r) : s(r), f(s) {
    T1.assign(s.T1, s.T1 + s.n.ov);
    T2.assign(s.T2, s.T2 + s.n.oovv);
  }
  void set(const Vec& t1, const Vec& t2) { T1 = t1, T2 = t2; }
  double at(functional_kind kind, double t, const Vec& d1, const Vec& d2) {
    for (i64 k = 0; k < s.n.ov; ++k) s.T1[k] = T1[k] + t * d1[k];
    for (i64 k = 0; k < s.n.oovv; ++k) s.T2[k] = T2[k] + t * d2[k];
    return f.evaluate(kind);
  }
  // 2 (<G1|d1>_1 + <G2|d2>_2) at T.
  double gradient_along(functional_kind kind, const Vec& d1, const Vec& d2) {
    at(kind, 0.0, d1, d2);
    return 2.0 * (s.p1(s.R1, d1.data()) + s.p2(s.R2, d2.data()));
  }
  double difference_along(functional_kind kind, const Vec& d1, const Vec& d2) {
    return test::central_difference([&](double t) { return at(kind, t, d1, d2); }, 0.0, 1e-3);
  }
};

struct named_kind {
  const char* word;
  functional_kind kind;
};
constexpr named_kind kKinds[] = {{"VQCISD", functional_kind::vqcisd},
                                 {"VCCSD", functional_kind::vccsd},
                                 {"SCCSD", functional_kind::sccsd}};

// Away from stationarity (first-order amplitudes with a random admixture):
// the gradient's product with a pair-symmetric direction is half the
// derivative of the functional along it.
TEST(IncoreVariational, GradientIsTheDerivativeOfTheFunctional) {
  test::init_runtime(16, 16);
  const System sys = make_system(2, 3, 21, false, 0.6);
  const icc_record_set r = test::write_incore_records(sys);
  line_probe p(r);
  const int o = sys.o, v = sys.v;
  Vec t1 = p.T1, t2 = p.T2;
  const Vec a1 = random_array(t1.size(), 3, 0.05), a2 = pair_symmetric(random_array(t2.size(), 4, 0.05), o, v);
  for (size_t k = 0; k < t1.size(); ++k) t1[k] += a1[k];
  for (size_t k = 0; k < t2.size(); ++k) t2[k] += a2[k];
  p.set(t1, t2);
  for (const named_kind& n : kKinds) {
    SCOPED_TRACE(n.word);
    for (unsigned seed : {5u, 6u}) {
      const Vec d1 = random_array(t1.size(), seed), d2 = pair_symmetric(random_array(t2.size(), seed + 10), o, v);
      const double fd = p.difference_along(n.kind, d1, d2);
      EXPECT_NEAR(p.gradient_along(n.kind, d1, d2), fd, 1e-7 * (1.0 + std::fabs(fd)));
    }
  }
  icc_free_records(r);
}

// At the amplitudes a solver writes, the functional is stationary along
// pair-symmetric directions, singles and doubles apart.
TEST(IncoreVariational, SolversStopAtAStationaryPoint) {
  test::init_runtime(16, 16);
  const System sys = gapped_system(make_system(2, 3, 8, true, 0.5), 0.5);
  const icc_record_set r = test::write_incore_records(sys);
  const int o = sys.o, v = sys.v;
  for (const named_kind& n : kKinds) {
    SCOPED_TRACE(n.word);
    const double e = run_word(r, n.word);
    line_probe p(r);
    Vec t1(p.T1.size()), t2(p.T2.size());
    rec_read_as(r.tvo, t1.data(), i64(t1.size()));
    rec_read_as(r.tvvoo, t2.data(), i64(t2.size()));
    p.set(t1, t2);
    const Vec zero1(t1.size(), 0.0), zero2(t2.size(), 0.0);
    EXPECT_NEAR(p.at(n.kind, 0.0, zero1, zero2), e, 1e-12);
    const Vec d1 = random_array(t1.size(), 31), d2 = pair_symmetric(random_array(t2.size(), 32), o, v);
    EXPECT_NEAR(p.difference_along(n.kind, d1, zero2), 0.0, 1e-8);
    EXPECT_NEAR(p.difference_along(n.kind, zero1, d2), 0.0, 1e-8);
  }
  icc_free_records(r);
}

// Two electrons, where the singles and doubles terms of the functionals are
// complete: with B = (1 + T) Phi0 and C the right state ((1 + T) Phi0 for
// VQCISD, exp(T) Phi0 for VCCSD), both functionals are
//   e = <B|H - E0|C> - <Phi0|H - E0|C> (<B|C> - 1),
// evaluated here in the determinant space of the test: the energy of each
// word is e at its amplitudes, e is stationary there along pair-symmetric
// directions, and the stationary value lies within second order of the
// exact energy (the linearised normalisation makes it not exact).
TEST(IncoreVariational, TwoElectronsAgainstTheDeterminantSpace) {
  test::init_runtime(16, 16);
  const System sys = gapped_system(make_system(1, 4, 13, true, 0.6), 0.5);
  const int o = sys.o, v = sys.v;
  const DeterminantSpace d = determinant_space(sys);
  Vec X1, X2;
  const double exact = exact_cc_solution(sys, d, true, X1, X2);
  const icc_record_set r = test::write_incore_records(sys);
  const Vec ref = reference_vector(d);
  const std::size_t at0 = std::size_t(d.basis.index.at(d.reference));
  auto dot = [](const Vec& a, const Vec& b) {
    double x = 0.0;
    for (std::size_t k = 0; k < a.size(); ++k) x += a[k] * b[k];
    return x;
  };
  for (const char* word : {"VQCISD", "VCCSD"}) {
    SCOPED_TRACE(word);
    const bool exponential = std::string(word) == "VCCSD";
    auto functional = [&](const Vec& t1, const Vec& t2) {
      Vec B = apply_cluster(d, t1, t2, ref);
      for (std::size_t k = 0; k < B.size(); ++k) B[k] += ref[k];
      const Vec C = exponential ? apply_exp_cluster(d, t1, t2, ref, 1.0) : B;
      const Vec HC = apply_h(d, C);
      return dot(B, HC) - HC[at0] * (dot(B, C) - 1.0);
    };
    const double e = run_word(r, word);
    Vec t1(std::size_t(o) * v), t2(std::size_t(o) * o * v * v);
    rec_read_as(r.tvo, t1.data(), i64(t1.size()));
    rec_read_as(r.tvvoo, t2.data(), i64(t2.size()));
    EXPECT_NEAR(functional(t1, t2), e, 1e-11);
    const Vec d1 = random_array(t1.size(), 41), d2 = pair_symmetric(random_array(t2.size(), 42), o, v);
    const double slope = test::central_difference(
        [&](double h) {
          Vec a = t1, b = t2;
          for (std::size_t k = 0; k < a.size(); ++k) a[k] += h * d1[k];
          for (std::size_t k = 0; k < b.size(); ++k) b[k] += h * d2[k];
          return functional(a, b);
        },
        0.0, 1e-3);
    EXPECT_NEAR(slope, 0.0, 1e-8);
    EXPECT_NEAR(e, exact, 1e-6);
  }
  icc_free_records(r);
}

} // namespace
}  // namespace incore_variational_test
} // namespace talvero
