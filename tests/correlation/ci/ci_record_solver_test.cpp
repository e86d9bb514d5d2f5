// Active-space determinant CI solver on records: energies against the
// lowest eigenvalues of the operator-built Hamiltonian restricted to the
// level space, energy from the state densities, restart from its own
// vectors, and the printed space summary and state lines.
#include "correlation/ci/ci_record_solver.hpp"
#include "correlation/ci/ci_strings.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "runtime/record_name.hpp"
#include "runtime/run.hpp"

#include "ci_reference.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace talvero {
namespace ci_record_solver_test {
namespace {

constexpr record_name<double> h_rec{"t.dsol.h"};
constexpr record_name<double> g_rec{"t.dsol.R"};
constexpr record_name<double> vec_rec{"t.dsol.c"};
constexpr record_name<double> e_rec{"t.dsol.e"};
constexpr record_name<double> da_rec{"t.dsol.da"};
constexpr record_name<double> db_rec{"t.dsol.db"};
constexpr record_name<double> d_rec{"t.dsol.d"};
constexpr record_name<double> p_rec{"t.dsol.p"};

constexpr double kCore = -3.5;

// Random integrals with the two-electron part scaled down, so that the
// states are dominated by few determinants as in molecules and the
// Fock-diagonal preconditioner converges well within the iteration limit.
test::ActiveIntegrals integrals(int n, unsigned seed) {
  test::ActiveIntegrals I = test::random_active_integrals(n, seed);
  for (double& x : I.g) x *= 0.4;
  for (double& x : I.full) x *= 0.4;
  return I;
}

struct Space {
  int na, nb, n, K, M;
};

// Lowest eigenvalues of the reference Hamiltonian over the level space.
std::vector<double> level_eigenvalues(const test::ActiveIntegrals& I, const Space& s) {
  const test::DeterminantBasis b = test::determinant_basis(s.na, s.nb, s.n);
  const std::vector<double> H = test::reference_hamiltonian(I, b);
  const test::LevelBasis L = test::level_basis(s.na, s.nb, s.n, s.K);
  const std::size_t F = b.bits.size(), D = L.bits.size();
  std::vector<double> P(D * (D + 1) / 2), V(D * D), w(D);
  for (std::size_t i = 0; i < D; ++i)
    for (std::size_t j = 0; j <= i; ++j)
      P[i * (i + 1) / 2 + j] = H[std::size_t(b.index.at(L.bits[i])) * F +
                                 std::size_t(b.index.at(L.bits[j]))];
  eig_sym(P.data(), V.data(), w.data(), int(D));
  return {w.begin(), w.begin() + s.M};
}

struct Solved {
  std::vector<double> E, d, P;
  std::string out;
};

Solved solve(const test::ActiveIntegrals& I, const Space& s, int restart, int print,
          const double* weights = nullptr, double threshold = 1e-7) {
  if (!restart) test::init_runtime(64, 16);
  const int D = dci_level_space_tables(s.na, s.nb, s.n, s.K).dimension;
  const std::int64_t g = std::int64_t(s.n) * (s.n + 1) / 2;
  if (run_state.master) {
    rec_write_as(h_rec, I.h.data(), std::int64_t(I.h.size()));
    rec_write_as(g_rec, I.g.data(), std::int64_t(I.g.size()));
    // The caller provides the density records.
    const std::vector<double> zero(std::size_t(g * (g + 1) / 2 + s.M), 0.0);
    for (record_name<double> d : {da_rec, db_rec, d_rec}) rec_write_as(d, zero.data(), g);
    rec_write_as(p_rec, zero.data(), std::int64_t(zero.size()));
    rec_write_as(e_rec, zero.data(), s.M);
    if (!restart) {
      std::vector<double> zero(std::size_t(s.M) * D, 0.0);
      rec_write_as(vec_rec, zero.data(), std::int64_t(zero.size()));
    }
  }
  dci_solver_args a;
  a.h_record = h_rec;
  a.eri_record = g_rec;
  a.da_record = da_rec;
  a.db_record = db_rec;
  a.d_record = d_rec;
  a.p_record = p_rec;
  a.threshold = threshold;
  a.vector_record = vec_rec;
  a.energy_record = e_rec;
  a.core_energy = &kCore;
  a.weights = weights;
  a.na = s.na;
  a.nb = s.nb;
  a.n = s.n;
  a.K = s.K;
  a.M = s.M;
  a.restart = restart;
  a.print = print;
  testing::internal::CaptureStdout();
  mcscf_determinant_ci_solver(a);
  Solved r;
  r.out = testing::internal::GetCapturedStdout();
  if (run_state.master) {
    r.E.resize(std::size_t(s.M));
    rec_read_as(e_rec, r.E.data(), s.M);
    r.d.resize(std::size_t(g));
    rec_read_as(d_rec, r.d.data(), g);
    r.P.resize(std::size_t(g * (g + 1) / 2));
    rec_read_as(p_rec, r.P.data(), std::int64_t(r.P.size()));
  }
  return r;
}

int count_lines(const std::string& out, const std::string& prefix) {
  std::istringstream in(out);
  int c = 0;
  for (std::string line; std::getline(in, line);)
    if (line.rfind(prefix, 0) == 0) ++c;
  return c;
}

// Truncated and complete spaces, a singlet-triplet mix of roots, NK <= 8 M
// (explicit start exact), M = NK, an empty alpha level range (na = 0) and
// spaces larger than the explicit start.
const Space kSpaces[] = {{3, 3, 6, 2, 3}, {3, 2, 6, 6, 2}, {2, 2, 4, 4, 4}, {1, 1, 3, 2, 9},
                         {0, 2, 5, 2, 1}, {4, 4, 7, 3, 2}, {3, 3, 7, 6, 1}};

TEST(CiRecordSolver, EnergiesEqualLevelSpaceEigenvalues) {
  unsigned seed = 17;
  for (const Space& s : kSpaces) {
    const test::ActiveIntegrals I = integrals(s.n, seed += 5);
    const Solved r = solve(I, s, 0, 0);
    if (!run_state.master) continue;
    const std::vector<double> ref = level_eigenvalues(I, s);
    for (int k = 0; k < s.M; ++k)
      EXPECT_NEAR(r.E[std::size_t(k)], ref[std::size_t(k)] + kCore, 1e-8)
          << s.na << s.nb << s.n << s.K << " root " << k;
    EXPECT_NEAR(test::density_energy(I, r.d.data(), r.P.data()) + kCore, r.E[0], 1e-8);
  }
}

// Integrals whose second root is a state of spin projection 0 that none
// of the 16 determinants of lowest diagonal carries with weight in the
// explicit start (it enters only through the spread start vector), and
// that converges slowly: it is still the second eigenvalue that is found.
TEST(CiRecordSolver, FindsRootsTheExplicitStartMisses) {
  const Space s{3, 3, 6, 4, 2};
  for (unsigned seed : {29u, 38u}) {
    const test::ActiveIntegrals I = integrals(s.n, seed);
    const Solved r = solve(I, s, 0, 0);
    if (!run_state.master) continue;
    EXPECT_EQ(r.out.find("CI not converged"), std::string::npos) << seed;
    const std::vector<double> ref = level_eigenvalues(I, s);
    for (int k = 0; k < s.M; ++k)
      EXPECT_NEAR(r.E[std::size_t(k)], ref[std::size_t(k)] + kCore, 1e-9) << seed << " root " << k;
  }
}

TEST(CiRecordSolver, WeightedDensitiesAverageTheStates) {
  const Space s{3, 3, 6, 4, 2};
  const test::ActiveIntegrals I = integrals(s.n, 41);
  const double w[2] = {0.25, 0.75};
  const Solved r = solve(I, s, 0, 0, w);
  if (!run_state.master) return;
  EXPECT_NEAR(test::density_energy(I, r.d.data(), r.P.data()) + kCore,
              w[0] * r.E[0] + w[1] * r.E[1], 1e-8);
}

TEST(CiRecordSolver, RestartFromItsOwnVectorsTakesOneIteration) {
  const Space s{3, 3, 6, 4, 2};
  const test::ActiveIntegrals I = integrals(s.n, 29);
  const Solved first = solve(I, s, 0, 0);
  const Solved again = solve(I, s, 1, 0);
  if (!run_state.master) return;
  EXPECT_GT(count_lines(first.out, " it. "), 1);
  EXPECT_EQ(count_lines(again.out, " it. "), 1);
  for (int k = 0; k < s.M; ++k) EXPECT_NEAR(again.E[std::size_t(k)], first.E[std::size_t(k)], 1e-10);
}

// A threshold no iteration can reach: the run ends at its limits and says
// that roots are left unconverged; a run converged from its start vectors
// prints no such line.
TEST(CiRecordSolver, SaysWhenRootsAreLeftUnconverged) {
  const Space s{3, 3, 6, 4, 2}, small{1, 1, 3, 2, 9};
  // The whole small space is in the explicit start: exact at once.
  const Solved exact = solve(integrals(small.n, 7), small, 0, 0);
  const Solved tight = solve(integrals(s.n, 29), s, 0, 0, nullptr, 1e-300);
  if (!run_state.master) return;
  EXPECT_EQ(exact.out.find("CI not converged"), std::string::npos) << exact.out;
  EXPECT_NE(tight.out.find(" CI not converged: 2 of 2 roots"), std::string::npos) << tight.out;
}

// Wide gaps between the occupied and the virtual orbitals make every
// correction (residual over Fock-diagonal differences) much shorter than its
// residual: taken at its own length, a correction of a residual still a few
// times the threshold falls below the threshold, is dropped, and the root
// stalls unconverged. Taken at unit length it enters the subspace and the
// roots converge to the threshold.
TEST(CiRecordSolver, ShortCorrectionsOfWideGapsStillConverge) {
  const struct {
    Space s;
    double gap;
  } cases[] = {{{3, 3, 6, 4, 1}, 40.0}, {{2, 2, 5, 4, 1}, 200.0}, {{3, 2, 6, 6, 1}, 80.0}};
  unsigned seed = 60;
  for (const auto& c : cases) {
    test::ActiveIntegrals I = integrals(c.s.n, seed += 3);
    for (int v = c.s.nb; v < c.s.n; ++v) {
      I.h[std::size_t(test::ci_pack(v, v))] += c.gap;
      I.h1[std::size_t(v) * c.s.n + v] += c.gap;
    }
    const Solved r = solve(I, c.s, 0, 0, nullptr, 1e-8);
    if (!run_state.master) continue;
    EXPECT_EQ(r.out.find("CI not converged"), std::string::npos) << r.out;
    const std::vector<double> ref = level_eigenvalues(I, c.s);
    for (int k = 0; k < c.s.M; ++k)
      EXPECT_NEAR(r.E[std::size_t(k)], ref[std::size_t(k)] + kCore, 1e-9) << "gap " << c.gap;
  }
}

// Random integrals (unscaled) over nc + n orbitals in orbitals far from
// canonical: the orbitals are mixed by the orthonormalised 1 + mix R (R
// random), which leaves large occupied-virtual elements in the reference
// Fock matrix; with nc = 1 the first mixed orbital is then folded in as a
// doubly occupied core (h_pq + 2 (pq|cc) - (pc|qc) over the other n).
test::ActiveIntegrals non_canonical(int nc, int n, double mix, unsigned seed) {
  const int m = nc + n;
  const test::ActiveIntegrals A = test::random_active_integrals(m, seed);
  std::mt19937 gen(seed + 1000);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> U(std::size_t(m) * m); // column k at k m
  for (int k = 0; k < m; ++k)
    for (int p = 0; p < m; ++p) U[std::size_t(k) * m + p] = (p == k ? 1.0 : 0.0) + mix * u(gen);
  for (int k = 0; k < m; ++k) {
    double* c = U.data() + std::size_t(k) * m;
    for (int pass = 0; pass < 2; ++pass)
      for (int j = 0; j < k; ++j) {
        const double* d = U.data() + std::size_t(j) * m;
        double o = 0.0;
        for (int p = 0; p < m; ++p) o += d[p] * c[p];
        for (int p = 0; p < m; ++p) c[p] -= o * d[p];
      }
    double s = 0.0;
    for (int p = 0; p < m; ++p) s += c[p] * c[p];
    for (int p = 0; p < m; ++p) c[p] /= std::sqrt(s);
  }
  // One index at a time: X'(.., k, ..) = sum_p U(p, k) X(.., p, ..).
  auto at = [m](int a, int b, int c, int d) { return ((std::size_t(a) * m + b) * m + c) * m + d; };
  std::vector<double> g = A.full, t(g.size());
  for (int idx = 0; idx < 4; ++idx) {
    std::fill(t.begin(), t.end(), 0.0);
    for (int a = 0; a < m; ++a)
      for (int b = 0; b < m; ++b)
        for (int c = 0; c < m; ++c)
          for (int d = 0; d < m; ++d) {
            int i[4] = {a, b, c, d};
            const int k = i[idx];
            for (int p = 0; p < m; ++p) {
              i[idx] = p;
              t[at(a, b, c, d)] += U[std::size_t(k) * m + p] * g[at(i[0], i[1], i[2], i[3])];
            }
          }
    g.swap(t);
  }
  std::vector<double> h(std::size_t(m) * m, 0.0);
  for (int k = 0; k < m; ++k)
    for (int l = 0; l < m; ++l)
      for (int p = 0; p < m; ++p)
        for (int q = 0; q < m; ++q)
          h[std::size_t(k) * m + l] +=
              U[std::size_t(k) * m + p] * A.h1[std::size_t(p) * m + q] * U[std::size_t(l) * m + q];
  test::ActiveIntegrals I;
  I.n = n;
  I.h1.assign(std::size_t(n) * n, 0.0);
  I.full.assign(std::size_t(n) * n * n * n, 0.0);
  for (int p = 0; p < n; ++p)
    for (int q = 0; q < n; ++q) {
      double v = h[std::size_t(nc + p) * m + nc + q];
      for (int c = 0; c < nc; ++c) v += 2.0 * g[at(nc + p, nc + q, c, c)] - g[at(nc + p, c, nc + q, c)];
      I.h1[std::size_t(p) * n + q] = v;
      for (int r = 0; r < n; ++r)
        for (int s = 0; s < n; ++s)
          I.full[((std::size_t(p) * n + q) * n + r) * n + s] = g[at(nc + p, nc + q, nc + r, nc + s)];
    }
  const int v2 = n * (n + 1) / 2;
  I.h.assign(std::size_t(v2), 0.0);
  I.g.assign(std::size_t(v2) * (v2 + 1) / 2, 0.0);
  for (int p = 0; p < n; ++p)
    for (int q = 0; q <= p; ++q) {
      I.h[std::size_t(test::ci_pack(p, q))] = I.h1[std::size_t(p) * n + q];
      for (int r = 0; r < n; ++r)
        for (int s = 0; s <= r; ++s)
          I.g[std::size_t(test::ci_pack(test::ci_pack(p, q), test::ci_pack(r, s)))] =
              I.full[((std::size_t(p) * n + q) * n + r) * n + s];
    }
  return I;
}

// Far from a canonical reference the orbital-energy differences are no
// guide to the Hamiltonian's diagonal: the solver still converges every
// root to the lowest eigenvalues of the level space, truncated and
// complete, with and without a folded core.
TEST(CiRecordSolver, ConvergesFarFromCanonicalOrbitals) {
  const struct {
    Space s;
    int nc;
    double mix;
  } cases[] = {{{3, 3, 6, 2, 1}, 0, 0.8}, {{3, 3, 6, 3, 2}, 0, 0.6}, {{3, 3, 6, 6, 1}, 0, 1.0},
               {{2, 2, 6, 2, 2}, 1, 0.8}, {{3, 2, 6, 4, 1}, 1, 0.7}, {{4, 4, 7, 2, 1}, 1, 0.9}};
  unsigned seed = 90;
  for (const auto& c : cases) {
    const test::ActiveIntegrals I = non_canonical(c.nc, c.s.n, c.mix, seed += 7);
    const Solved r = solve(I, c.s, 0, 0, nullptr, 1e-7);
    if (!run_state.master) continue;
    SCOPED_TRACE(testing::Message() << "na=" << c.s.na << " nb=" << c.s.nb << " n=" << c.s.n
                                    << " K=" << c.s.K << " nc=" << c.nc);
    EXPECT_EQ(r.out.find("CI not converged"), std::string::npos) << r.out;
    const std::vector<double> ref = level_eigenvalues(I, c.s);
    for (int k = 0; k < c.s.M; ++k)
      EXPECT_NEAR(r.E[std::size_t(k)], ref[std::size_t(k)] + kCore, 1e-9) << " root " << k;
  }
}

std::int64_t binomial(int n, int k) {
  if (k < 0 || k > n) return 0;
  std::int64_t c = 1;
  for (int i = 1; i <= k; ++i) c = c * (n - k + i) / i;
  return c;
}

TEST(CiRecordSolver, PrintsSpaceSummaryAndStates) {
  const Space s{2, 1, 4, 2, 2};
  const test::ActiveIntegrals I = integrals(s.n, 3);
  const Solved r = solve(I, s, 0, 1);
  if (!run_state.master) return;
  std::string expected = " Configuration Interaction:\n";
  char line[128];
  std::int64_t NK = 0, MT = 0;
  for (int k = 0; k <= s.K; ++k) {
    const std::int64_t a = binomial(s.na, k) * binomial(s.n - s.na, k);
    const std::int64_t b = binomial(s.nb, k) * binomial(s.n - s.nb, k);
    std::int64_t nt = 0;
    for (int q = 0; q <= k; ++q) {
      const std::int64_t blk = binomial(s.na, k - q) * binomial(s.n - s.na, k - q) *
                               binomial(s.nb, q) * binomial(s.n - s.nb, q);
      nt += blk;
      MT = std::max(MT, blk);
    }
    NK += nt;
    std::snprintf(line, sizeof line, " K = %2d: NTa = %6lld, NTb = %6lld, NT = %8lld\n", k,
                  (long long)a, (long long)b, (long long)nt);
    expected += line;
  }
  std::snprintf(line, sizeof line, " NK = %9lld, MT = %6lld\n", (long long)NK, (long long)MT);
  expected += line;
  EXPECT_EQ(r.out.substr(0, expected.size()), expected);
  EXPECT_EQ(count_lines(r.out, " it.  0: E ="), 1);
  const std::vector<double> ref = level_eigenvalues(I, s);
  for (int k = 0; k < s.M; ++k) {
    char head[32];
    std::snprintf(head, sizeof head, " CI State %2d: E = ", k);
    const std::size_t at = r.out.find(head);
    ASSERT_NE(at, std::string::npos) << head;
    double E = 0.0, Ec = 0.0;
    ASSERT_EQ(std::sscanf(r.out.c_str() + at + std::string(head).size(), "%lf Ec = %lf", &E, &Ec), 2);
    EXPECT_NEAR(E, ref[std::size_t(k)] + kCore, 1e-10);
  }
  EXPECT_EQ(count_lines(r.out, " density matrix:"), 1);
}

} // namespace
}  // namespace ci_record_solver_test
} // namespace talvero
