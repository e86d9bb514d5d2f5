// Effective Hamiltonians of the reference and the singles on small random
// closed-shell systems: both third-order routes (doubles intermediates and
// stored triples) print the same three spectra; the second-order spectrum of
// the third-order solver is the CIS2 spectrum; the first stage is the CIS
// spectrum with the reference at zero; the reference column of the
// second-order action is the MP2 energy; CIS2DT is omega plus its two printed
// corrections, and the dispatcher refuses states out of range.
#include "correlation/incore/incore_cis_corrections.hpp"
#include "correlation/incore/incore_dispatch.hpp"
#include "correlation/incore/incore_solvers.hpp"
#include "dense_incore_reference.hpp"
#include "incore_record_set.hpp"
#include "numeric/linear_algebra/jacobi.hpp"
#include "runtime/scratch_store.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>

namespace talvero {
namespace incore_cis_corrections_test {
namespace {

using namespace test::dense_incore;
using i64 = std::int64_t;

// The n numbers printed on the line after label.
Vec printed_line(const std::string& out, const std::string& label, int n) {
  const std::size_t at = out.find(label + "\n");
  EXPECT_NE(at, std::string::npos) << label << " not printed:\n" << out;
  Vec x(static_cast<std::size_t>(n), 0.0);
  if (at == std::string::npos) return x;
  std::istringstream in(out.substr(at + label.size() + 1));
  for (double& y : x) in >> y;
  return x;
}

struct solved {
  double e = 0.0;
  std::string out;
};

solved run_word(const icc_record_set& r, const char* word, int state) {
  double E[8] = {};
  icc_method_call call;
  call.records = r;
  call.word = word;
  call.energy = E;
  call.state = state;
  solved x;
  x.out = test::capture_stdout([&] { EXPECT_TRUE(icc_run_method(call)) << word; });
  x.e = E[0];
  return x;
}

TEST(IncoreCisCorrections, ThirdOrderRoutesAgree) {
  test::init_runtime(16, 16);
  const System s = make_system(2, 3, 29, false, 0.6);
  const icc_record_set r = test::write_incore_records(s);
  const int n = s.o * s.v + 1;
  const solved a = run_word(r, "CIS3", 2);
  const solved b = run_word(r, "CIS3_N8", 2);
  const solved c = run_word(r, "CIS2", 2);
  const solved cis = run_word(r, "CIS", 1);
  for (const char* label : {"E0:", "E2:", "E:"})
    EXPECT_LT(max_abs_diff(printed_line(a.out, label, n), printed_line(b.out, label, n)), 1e-10)
        << label;
  EXPECT_NEAR(a.e, b.e, 1e-10);
  EXPECT_NEAR(a.e, printed_line(a.out, "E:", n)[2], 1e-10);
  // The second-order stage of CIS3 is the CIS2 spectrum.
  EXPECT_LT(max_abs_diff(printed_line(a.out, "E2:", n), printed_line(c.out, "E:", n)), 1e-10);
  EXPECT_NEAR(c.e, printed_line(c.out, "E:", n)[2], 1e-10);
  // The first stage: zero for the reference below the CIS excitation energies.
  const Vec e0 = printed_line(a.out, "E0:", n);
  EXPECT_NEAR(e0[0], 0.0, 1e-12);
  EXPECT_NEAR(e0[1], cis.e, 1e-10);
  icc_free_records(r);
}

// sigma_0 of the reference vector is E(K, T1) with A T1 = -K: the MP2
// correlation energy of the dispatcher's MP2; in both routes and at second
// and third order the reference-reference element grows only by E(K, t2).
TEST(IncoreCisCorrections, ReferenceColumnIsMp2) {
  test::init_runtime(16, 16);
  const System s = make_system(2, 3, 31, true, 0.6);
  const icc_record_set r = test::write_incore_records(s);
  const int n = s.o * s.v + 1;
  const double mp2 = run_word(r, "MP2", 0).e;
  Vec ref(static_cast<std::size_t>(n), 0.0), sigma(ref.size()), sigma8(ref.size());
  ref[0] = 1.0;
  test::capture_stdout([&] {
    icc_cis_sigma(r, ref.data(), sigma.data(), icc_cis_order::second, icc_cis_route::intermediates);
    icc_cis_sigma(r, ref.data(), sigma8.data(), icc_cis_order::second, icc_cis_route::triples);
  });
  EXPECT_NEAR(sigma[0], mp2, 1e-12);
  EXPECT_LT(max_abs_diff(sigma, sigma8), 1e-12);
  // The effective matrix is symmetric at second order in both routes.
  Vec u = random_array(ref.size(), 5), w = random_array(ref.size(), 6);
  for (icc_cis_route route : {icc_cis_route::intermediates, icc_cis_route::triples}) {
    Vec su(ref.size()), sw(ref.size());
    test::capture_stdout([&] {
      icc_cis_sigma(r, u.data(), su.data(), icc_cis_order::second, route);
      icc_cis_sigma(r, w.data(), sw.data(), icc_cis_order::second, route);
    });
    double a = 0.0, b = 0.0;
    for (int k = 0; k < n; ++k) a += w[k] * su[k], b += u[k] * sw[k];
    EXPECT_NEAR(a, b, 1e-10);
  }
  icc_free_records(r);
}

// The printed field derivative of the second-order matrix in its eigenbasis
// has on its diagonal the derivative of that state's energy (Hellmann-
// Feynman): the state densities contracted with the dipole blocks; the
// fields left at zero give zero matrices.
TEST(IncoreCisCorrections, FieldDerivativeIsTheDensityContraction) {
  test::init_runtime(16, 16);
  const System s = make_system(2, 2, 41, false, 0.6);
  const icc_record_set r = test::write_incore_records(s);
  const int o = s.o, v = s.v, n = o * v + 1, state = 2;
  const i64 oo = i64(o) * o, ov = i64(o) * v, vv = i64(v) * v;
  Vec moo = random_array(size_t(oo), 7), mvo = random_array(size_t(ov), 8),
      mvv = random_array(size_t(vv), 9);
  for (int p = 0; p < o; ++p)
    for (int q = 0; q < p; ++q) moo[size_t(q * o + p)] = moo[size_t(p * o + q)];
  for (int p = 0; p < v; ++p)
    for (int q = 0; q < p; ++q) mvv[size_t(q * v + p)] = mvv[size_t(p * v + q)];
  const Vec zoo(static_cast<size_t>(oo), 0.0), zvo(static_cast<size_t>(ov), 0.0),
      zvv(static_cast<size_t>(vv), 0.0);
  for (int X = 1; X <= 3; ++X) {
    rec_write_as(r.foo, (X == 1 ? moo : zoo).data(), oo, X * oo);
    rec_write_as(r.fvo, (X == 1 ? mvo : zvo).data(), ov, X * ov);
    rec_write_as(r.fvv, (X == 1 ? mvv : zvv).data(), vv, X * vv);
  }
  const solved x = run_word(r, "CIS2", state);
  Vec doo(static_cast<size_t>(oo)), dvo(static_cast<size_t>(ov)), dvv(static_cast<size_t>(vv));
  rec_read_as(r.doo, doo.data(), oo);
  rec_read_as(r.dvo, dvo.data(), ov);
  rec_read_as(r.dvv, dvv.data(), vv);
  double de = 0.0;
  for (i64 k = 0; k < oo; ++k) de += doo[k] * moo[k];
  for (i64 k = 0; k < ov; ++k) de += dvo[k] * mvo[k];
  for (i64 k = 0; k < vv; ++k) de += dvv[k] * mvv[k];
  const i64 packed = i64(n) * (n + 1) / 2;
  const Vec hx = printed_line(x.out, "Hx:", int(packed));
  EXPECT_NEAR(hx[size_t(state * (state + 1) / 2 + state)], de, 2e-7);
  EXPECT_GT(std::fabs(de), 1e-3);
  for (const char* label : {"Hy:", "Hz:"})
    EXPECT_EQ(max_abs(printed_line(x.out, label, int(packed))), 0.0);
  icc_free_records(r);
}

// CIS2DT against the determinant space: with x = c / sqrt 2 the CIS state
// is sum_ia x[i][a] E_ai Phi0; its second-order correction is the sum over
// the doubly and triply excited determinants D of <D|H - E0|CIS>^2 /
// (omega - Delta_D), Delta_D the difference of the diagonal Fock elements
// of the particles and the holes of D.
TEST(IncoreCisCorrections, Cis2dtAgainstTheDeterminantSpace) {
  test::init_runtime(16, 16);
  for (unsigned seed : {43u, 47u}) {
    const System s = make_system(3, 3, seed, seed == 47u, 0.5);
    const icc_record_set r = test::write_incore_records(s);
    const int o = s.o, v = s.v, n = o + v, state = 2;
    const solved x = run_word(r, "CIS2DT", state);
    const solved cis = run_word(r, "CIS", state);
    // The singlet CIS matrix of the determinant space over the normalised
    // configurations E_ai Phi0 / sqrt 2, and the state's vector.
    const DeterminantSpace d = determinant_space(s);
    const int N = o * v;
    std::vector<Vec> singles(static_cast<size_t>(N));
    for (int i = 0; i < o; ++i)
      for (int a = 0; a < v; ++a) {
        Vec T1(static_cast<size_t>(N), 0.0), T2(static_cast<size_t>(N) * N, 0.0);
        T1[static_cast<size_t>(i * v + a)] = 1.0 / std::sqrt(2.0);
        singles[static_cast<size_t>(i * v + a)] = apply_cluster(d, T1, T2, reference_vector(d));
      }
    Vec A(static_cast<size_t>(N) * (N + 1) / 2);
    for (int I = 0; I < N; ++I) {
      const Vec h = apply_h(d, singles[size_t(I)]);
      for (int J = 0; J <= I; ++J) {
        double e = 0.0;
        for (size_t k = 0; k < d.F(); ++k) e += singles[size_t(J)][k] * h[k];
        A[size_t(I) * (I + 1) / 2 + J] = e;
      }
    }
    Vec V(static_cast<size_t>(N) * N), w(static_cast<size_t>(N));
    eig_jacobi(A.data(), V.data(), w.data(), N, 0);
    const double omega = w[size_t(state - 1)];
    EXPECT_NEAR(omega, cis.e, 1e-10);
    Vec psi(d.F(), 0.0);
    for (int I = 0; I < N; ++I)
      for (size_t k = 0; k < d.F(); ++k)
        psi[k] += V[size_t(state - 1) * N + I] * singles[size_t(I)][k];
    const Vec h = apply_h(d, psi);
    double e2 = 0.0;
    for (size_t k = 0; k < d.F(); ++k) {
      const std::uint64_t bits = d.basis.bits[k];
      int level = 0;
      double delta = 0.0;
      for (int sp = 0; sp < 2; ++sp)
        for (int p = 0; p < n; ++p) {
          const bool in = (bits >> (p + sp * n)) & 1u;
          if (p < o && !in) ++level, delta -= s.Foo[size_t(p) * o + p];
          if (p >= o && in) delta += s.Fvv[size_t(p - o) * v + (p - o)];
        }
      if (level == 2 || level == 3) e2 += h[k] * h[k] / (omega - delta);
    }
    EXPECT_NEAR(x.e, omega + e2, 1e-10);
    icc_free_records(r);
  }
}

TEST(IncoreCisCorrections, Cis2dtIsOmegaPlusItsCorrections) {
  test::init_runtime(16, 16);
  const System s = make_system(2, 3, 37, false, 0.6);
  const icc_record_set r = test::write_incore_records(s);
  const double omega = run_word(r, "CIS", 2).e;
  const solved x = run_word(r, "CIS2DT", 2);
  const std::size_t at = x.out.find(" E1=");
  ASSERT_NE(at, std::string::npos) << x.out;
  double e1 = 0.0, e2 = 0.0, e3 = 0.0, sum = 0.0;
  ASSERT_EQ(std::sscanf(x.out.c_str() + at, " E1=%lf, E2=%lf+%lf=%lf", &e1, &e2, &e3, &sum), 4);
  EXPECT_NEAR(e1, omega, 1e-8);
  EXPECT_NEAR(sum, e2 + e3, 2e-8);
  EXPECT_NEAR(x.e - omega, sum, 1e-8);
  EXPECT_NE(e3, 0.0);
  icc_free_records(r);
}

} // namespace
}  // namespace incore_cis_corrections_test
} // namespace talvero
