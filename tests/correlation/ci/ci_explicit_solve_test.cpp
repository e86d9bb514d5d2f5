// Explicit CI step against the operator-built Hamiltonian: every energy of
// a level space and of the complete space (the complete space ordered by
// spin, then energy), and the energies rebuilt from the state, averaged and
// transition densities.
#include "correlation/ci/ci_explicit_solve.hpp"
#include "correlation/ci/ci_strings.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "runtime/record_name.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

#include "ci_reference.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace talvero {
namespace ci_explicit_solve_test {
namespace {

constexpr record_name<double> h_rec{"t.dex.h"};
constexpr record_name<double> g_rec{"t.dex.R"};
constexpr record_name<double> d_rec{"t.dex.d"};
constexpr record_name<double> p_rec{"t.dex.p"};
constexpr record_name<double> e_rec{"t.dex.e"};
constexpr record_name<double> v_rec{"t.dex.v"};

constexpr double kCore = 2.25;

struct Space {
  int na, nb, n, K;
};

struct Result {
  std::vector<double> E, V, d, P;
};

Result solve(const test::ActiveIntegrals& I, const Space& s, int e, const double* weights,
             int s0, int s1) {
  test::init_runtime(64, 16);
  rec_write_as(h_rec, I.h.data(), std::int64_t(I.h.size()));
  rec_write_as(g_rec, I.g.data(), std::int64_t(I.g.size()));
  dci_explicit_solve_args a;
  a.h_record = h_rec;
  a.eri_record = g_rec;
  a.d_record = d_rec;
  a.p_record = p_rec;
  a.energy_record = e_rec;
  a.vector_record = v_rec;
  a.core_energy = &kCore;
  a.weights = weights;
  a.na = s.na;
  a.nb = s.nb;
  a.n = s.n;
  a.K = s.K;
  a.M = 2;
  a.s0 = s0;
  a.s1 = s1;
  Result r;
  r.E.resize(std::size_t(e));
  r.V.resize(std::size_t(e) * e);
  r.d.resize(I.h.size());
  r.P.resize(I.g.size());
  mcscf_dci_explicit_solve(a);
  rec_read_as(e_rec, r.E.data(), e);
  rec_read_as(v_rec, r.V.data(), std::int64_t(e) * e);
  rec_read_as(d_rec, r.d.data(), std::int64_t(r.d.size()));
  rec_read_as(p_rec, r.P.data(), std::int64_t(r.P.size()));
  return r;
}

TEST(CiExplicitSolve, EnergiesDensitiesAndSpinOrder) {
  // Truncated and complete level spaces, the complete space in string order
  // (K < 0; with as many alpha as beta electrons solved in the two blocks
  // under the exchange of the alpha and beta strings), an open shell.
  const Space spaces[] = {{2, 2, 5, 2}, {3, 2, 5, 4}, {2, 2, 4, -1}, {2, 2, 5, -1}, {3, 1, 5, -1}};
  for (const Space& s : spaces) {
    SCOPED_TRACE(testing::Message() << s.na << s.nb << s.n << " K=" << s.K);
    test::init_runtime(64, 16);
    const test::ActiveIntegrals I = test::random_active_integrals(s.n, 7 + s.n + s.na);
    const test::DeterminantBasis b = test::determinant_basis(s.na, s.nb, s.n);
    const std::vector<double> H = test::reference_hamiltonian(I, b);
    const int F = static_cast<int>(b.bits.size());
    // Reference matrix over the space (the level space in its phases).
    std::vector<int> at;
    std::vector<double> sign;
    if (s.K >= 0) {
      const test::LevelBasis L = test::level_basis(s.na, s.nb, s.n, s.K);
      for (std::size_t x = 0; x < L.bits.size(); ++x) {
        at.push_back(b.index.at(L.bits[x]));
        sign.push_back(L.sign[x]);
      }
    } else {
      for (int x = 0; x < F; ++x) {
        at.push_back(x);
        sign.push_back(1.0);
      }
    }
    const int e = static_cast<int>(at.size());
    std::vector<double> Hp(std::size_t(e) * (e + 1) / 2), Vr(std::size_t(e) * e), wr(e);
    for (int x = 0; x < e; ++x)
      for (int y = 0; y <= x; ++y)
        Hp[std::size_t(x) * (x + 1) / 2 + y] = sign[x] * sign[y] * H[std::size_t(at[x]) * F + at[y]];
    eig_sym(Hp.data(), Vr.data(), wr.data(), e);

    const Result r = solve(I, s, e, nullptr, 0, 0);
    std::vector<double> sorted = r.E;
    std::sort(sorted.begin(), sorted.end());
    for (int k = 0; k < e; ++k) EXPECT_NEAR(sorted[k], wr[k] + kCore, 1e-10);
    // Every vector an eigenvector of the reference matrix with its energy,
    // orthonormal to the others; in the complete space its first largest
    // component positive.
    for (int k = 0; k < e; ++k) {
      const double* v = r.V.data() + std::size_t(k) * e;
      double residual = 0.0, largest = 0.0, first = 0.0;
      for (int x = 0; x < e; ++x) {
        double hv = 0.0;
        for (int y = 0; y < e; ++y)
          hv += sign[x] * sign[y] * H[std::size_t(at[x]) * F + at[y]] * v[y];
        residual = std::max(residual, std::abs(hv - (r.E[k] - kCore) * v[x]));
        if (std::abs(v[x]) > largest) largest = std::abs(v[x]), first = v[x];
      }
      EXPECT_LT(residual, 1e-10) << k;
      if (s.K < 0) {
        EXPECT_GT(first, 0.0) << k;
      }
      for (int l = 0; l <= k; ++l) {
        double o = 0.0;
        for (int x = 0; x < e; ++x) o += v[x] * r.V[std::size_t(l) * e + x];
        EXPECT_NEAR(o, k == l ? 1.0 : 0.0, 1e-12) << k << " " << l;
      }
    }
    if (s.K >= 0) {
      for (int k = 0; k < e; ++k) EXPECT_NEAR(r.E[k], wr[k] + kCore, 1e-10);
    } else {
      // Lowest spin first, energies ascending within one spin.
      const std::vector<double> S2 = test::reference_spin_square(b, s.na, s.nb);
      std::vector<double> s2(e, 0.0);
      for (int k = 0; k < e; ++k)
        for (int x = 0; x < e; ++x)
          for (int y = 0; y < e; ++y)
            s2[k] += r.V[std::size_t(k) * e + x] * S2[std::size_t(x) * e + y] * r.V[std::size_t(k) * e + y];
      for (int k = 1; k < e; ++k) {
        EXPECT_LE(s2[k - 1], s2[k] + 1e-8);
        if (std::abs(s2[k] - s2[k - 1]) < 1e-5) {
          EXPECT_LE(r.E[k - 1], r.E[k] + 1e-12);
        }
      }
      const double low = 0.5 * (s.na - s.nb) * (0.5 * (s.na - s.nb) + 1.0);
      EXPECT_NEAR(s2[0], low, 1e-8);
    }
    // The energy from the densities: state 0, the average, the transition.
    EXPECT_NEAR(test::density_energy(I, r.d.data(), r.P.data()) + kCore, r.E[0], 1e-9);
    const double w[2] = {0.25, 0.75};
    const Result avg = solve(I, s, e, w, 0, 0);
    EXPECT_NEAR(test::density_energy(I, avg.d.data(), avg.P.data()) + kCore,
                w[0] * avg.E[0] + w[1] * avg.E[1], 1e-9);
    const Result tr = solve(I, s, e, nullptr, 0, 1);
    EXPECT_NEAR(test::density_energy(I, tr.d.data(), tr.P.data()), 0.0, 1e-9);
  }
}

} // namespace
}  // namespace ci_explicit_solve_test
} // namespace talvero
