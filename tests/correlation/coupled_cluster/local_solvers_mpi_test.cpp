// The embedded CCD+MP2 energy over fixed orbitals on any process count: its
// derivatives by the AO Fock matrix from the multipliers equal central
// differences of the energy (a random system: eight-fold symmetric AO
// integrals dealt as stored records, random orthonormal orbitals, a Fock
// matrix with an occupied-virtual gap and small couplings), for a fragment
// smaller than the molecule and for the fragment equal to it (CCD); the
// displaced Fock record is restored exactly. The amplitude histogram sorts
// by decade, with magnitudes of 1 in the first line and exact zeros in the
// last.
#include "correlation/coupled_cluster/local_drivers.hpp"
#include "correlation/coupled_cluster/local_solvers.hpp"

#include "../../integrals/eri/stored_jk_test_support.hpp"
#include "dense_cc_reference.hpp"
#include "records.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "test_record_names.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <sstream>
#include <vector>

namespace talvero::local_solvers_tests {
namespace {

using test::cc::Tensor;

constexpr const char* kEri = rec::test::t_eri;
constexpr const char* kFock = rec::test::t_F;
constexpr const char* kCoef = rec::test::t_C;

// Orthonormal columns by Gram-Schmidt of a random matrix (column-major).
Tensor orthonormal(int N, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Tensor C({N, N});
  for (int j = 0; j < N; ++j) {
    for (int p = 0; p < N; ++p) C(p, j) = u(rng) + (p == j ? 2.0 : 0.0);
    for (int k = 0; k < j; ++k) {
      double d = 0.0;
      for (int p = 0; p < N; ++p) d += C(p, k) * C(p, j);
      for (int p = 0; p < N; ++p) C(p, j) -= d * C(p, k);
    }
    double n = 0.0;
    for (int p = 0; p < N; ++p) n += C(p, j) * C(p, j);
    for (int p = 0; p < N; ++p) C(p, j) /= std::sqrt(n);
  }
  return C;
}

// Packed AO Fock matrix C F C^T of an MO Fock matrix with occupied levels
// below -0.9, virtual ones above 0.5 and couplings of at most 0.03.
Tensor fock_matrix(const Tensor& C, int N, int occupied, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-0.03, 0.03);
  std::vector<double> F(std::size_t(N) * N);
  for (int p = 0; p < N; ++p)
    for (int q = 0; q <= p; ++q) {
      const double x = p == q ? (p < occupied ? -0.9 - 0.25 * (occupied - p) : 0.5 + 0.3 * (p - occupied))
                              : u(rng);
      F[std::size_t(p) * N + q] = F[std::size_t(q) * N + p] = x;
    }
  Tensor A({N * (N + 1) / 2});
  for (int m = 0; m < N; ++m)
    for (int n = 0; n <= m; ++n) {
      double x = 0.0;
      for (int p = 0; p < N; ++p)
        for (int q = 0; q < N; ++q) x += C(m, p) * F[std::size_t(p) * N + q] * C(n, q);
      A(m * (m + 1) / 2 + n) = x;
    }
  return A;
}

TEST(LocalSolversMpi, FockDerivativesFromTheMultipliersMatchDifferences) {
  test::SymTensor t = test::make_sym_tensor({1, 2, 1, 2, 1}, 7);
  for (double& x : t.T) x *= 0.1;
  const int N = t.N, O = 3, V = N - O;
  const Tensor C = orthonormal(N, 11);
  const Tensor F = fock_matrix(C, N, O, 13);
  const int P = run_state.nproc, me = run_state.rank;
  struct Case {
    int o, v;
  } cases[] = {{2, 2}, {O, V}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "fragment " << c.o << " x " << c.v);
    test::write_sym_record(kEri, t, [&](int number) { return number % P == me; });
    test::cc::put_rep(kCoef, C);
    test::cc::put_rep(kFock, F);
    dcc_lccd_mp2_check_args a;
    a.quartets = kEri;
    a.fock = kFock;
    a.orbitals = kCoef;
    a.N = N;
    a.nc = 0;
    a.O = O;
    a.V = V;
    a.o = c.o;
    a.v = c.v;
    dcc_fock_derivatives d;
    const std::string text = test::capture_stdout([&] { d = dcc_check_lccd_mp2_d(a); });
    const Tensor back = test::cc::get_rep(kFock, {N * (N + 1) / 2});
    for (int k = 0; k < N * (N + 1) / 2; ++k) EXPECT_EQ(back(k), F(k)) << k;
    if (run_state.master) {
      EXPECT_NE(text.find("D(num):"), std::string::npos);
      EXPECT_EQ(d.numerical.size(), std::size_t(N * (N + 1) / 2));
      EXPECT_EQ(d.analytic.size(), d.numerical.size());
      double largest = 0.0;
      for (std::size_t k = 0; k < d.numerical.size() && k < d.analytic.size(); ++k) {
        EXPECT_NEAR(d.numerical[k], d.analytic[k], 1e-6) << k;
        largest = std::max(largest, std::fabs(d.analytic[k]));
      }
      EXPECT_GT(largest, 1e-3); // a derivative worth checking
    }
    rec_free(kFock);
    rec_free(kCoef);
    rec_free(kEri);
  }
}

TEST(LocalSolversMpi, AmplitudeHistogramCountsByDecade) {
  const int o = 2, v = 2;
  Tensor T({v, v, o, o});
  for (double& x : T.v) x = 0.003;
  T(0, 0, 0, 0) = 1.0;
  T(1, 0, 0, 0) = -0.05;
  T(0, 1, 1, 0) = 1e-12;
  T(1, 1, 1, 1) = 0.0;
  const char* name = rec::test::t_T;
  test::cc::put_dist(name, T);
  const std::string text = test::capture_stdout([&] { dcc_amplitude_histogram(name, 0, o, v); });
  rec_free(name);
  if (!run_state.master) return;
  const long long expected[10] = {1, 1, 12, 0, 0, 0, 0, 0, 0, 2};
  std::istringstream in(text);
  for (int d = 0; d < 10; ++d) {
    double decade = 0.0;
    long long count = -1;
    in >> decade >> count;
    EXPECT_NEAR(decade, std::pow(10.0, -d), 1e-12) << d;
    EXPECT_EQ(count, expected[d]) << d;
  }
}

} // namespace
} // namespace talvero::local_solvers_tests
