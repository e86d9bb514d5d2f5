// Two-centre pair fit: the solver's algebra (plain fit, dropped constraint,
// derivatives against central differences) and the coefficient blocks of an
// atom pair against a slow reference fit: three-index integrals from the
// reference tensor, charges and potentials from the whole-basis one-electron
// matrices, and the constrained minimum from the bordered linear system.
#include "integrals/local_fit/pair_fit.hpp"

#include "../coulomb_fit/fit_gradient_support.hpp"
#include "integrals/coulomb_fit/fit_point_potentials.hpp"
#include "integrals/one_electron/nuclear_attraction.hpp"
#include "integrals/one_electron/overlap_matrices.hpp"
#include "integrals/one_electron/overlap_triples.hpp"
#include "integrals/one_electron/relativistic_matrices.hpp"
#include "numeric/linear_algebra/pair_fit_solve.hpp"
#include "runtime/scratch_store.hpp"
#include "test_support.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace talvero::test {
namespace pair_fit_test {
namespace {

using vec = std::vector<double>;

// Dense solve of A x = b (n x n column-major, several right-hand sides) by
// Gaussian elimination with partial pivoting.
vec gauss_solve(vec A, vec b, int n, int nrhs) {
  for (int k = 0; k < n; ++k) {
    int p = k;
    for (int i = k + 1; i < n; ++i)
      if (std::fabs(A[i + n * k]) > std::fabs(A[p + n * k])) p = i;
    for (int j = 0; j < n; ++j) std::swap(A[k + n * j], A[p + n * j]);
    for (int r = 0; r < nrhs; ++r) std::swap(b[k + n * r], b[p + n * r]);
    for (int i = k + 1; i < n; ++i) {
      const double f = A[i + n * k] / A[k + n * k];
      for (int j = k; j < n; ++j) A[i + n * j] -= f * A[k + n * j];
      for (int r = 0; r < nrhs; ++r) b[i + n * r] -= f * b[k + n * r];
    }
  }
  for (int r = 0; r < nrhs; ++r)
    for (int k = n - 1; k >= 0; --k) {
      double s = b[k + n * r];
      for (int j = k + 1; j < n; ++j) s -= A[k + n * j] * b[j + n * r];
      b[k + n * r] = s / A[k + n * k];
    }
  return b;
}

// A random well-conditioned fit problem: V = G G^T + h, I, t, Q.
struct Problem {
  int h, m, l;
  vec V, I, t, Q;
  Problem(int h_, int m_, int l_, unsigned seed) : h(h_), m(m_), l(l_) {
    const vec G = random_vector(static_cast<std::size_t>(h) * h, seed);
    for (int i = 0; i < h; ++i)
      for (int j = 0; j <= i; ++j) {
        double s = i == j ? h : 0.0;
        for (int k = 0; k < h; ++k) s += G[i + h * k] * G[j + h * k];
        V.push_back(s);
      }
    I = random_vector(static_cast<std::size_t>(h) * m, seed + 1);
    t = random_vector(static_cast<std::size_t>(m) * l, seed + 2);
    Q = random_vector(static_cast<std::size_t>(h) * l, seed + 3);
  }
  vec solve(double tau = 1e-12) const {
    vec C(static_cast<std::size_t>(h) * m);
    lri_pair_fit_solve(C.data(), I.data(), V.data(), t.data(), Q.data(), h, tau, m, l);
    return C;
  }
};

TEST(PairFitSolve, PlainFitAndConstraints) {
  init_runtime(64, 16);
  const Problem p(7, 5, 2, 11);
  // l = 0: C = V^-1 I.
  vec C0(35);
  lri_pair_fit_solve(C0.data(), p.I.data(), p.V.data(), nullptr, nullptr, 7, 1e-12, 5, 0);
  vec dense(49);
  for (int i = 0; i < 7; ++i)
    for (int j = 0; j < 7; ++j) dense[i + 7 * j] = packed_at(p.V.data(), i, j);
  const vec ref = gauss_solve(dense, p.I, 7, 5);
  EXPECT_LT(max_abs_diff(C0.data(), ref.data(), 35), 1e-12);
  // With constraints Q^T C = t to rounding.
  const vec C = p.solve();
  for (int r = 0; r < 5; ++r)
    for (int c = 0; c < 2; ++c) {
      double s = 0.0;
      for (int P = 0; P < 7; ++P) s += p.Q[P + 7 * c] * C[P + 7 * r];
      EXPECT_NEAR(s, p.t[r + 5 * c], 1e-11);
    }
  // One constraint whose matrix Q^T V^-1 Q falls below the threshold is
  // dropped: C = V^+ I.
  Problem tiny(7, 5, 1, 11);
  for (double& q : tiny.Q) q *= 1e-5;
  const vec Ct = tiny.solve(1e-6);
  EXPECT_LT(max_abs_diff(Ct.data(), C0.data(), 35), 1e-13);
}

// A problem whose metric has the spectrum w: V = U diag(w) U^T with U the
// orthonormalised columns of a random matrix.
Problem with_spectrum(Problem p, const vec& w, unsigned seed) {
  const int h = p.h;
  vec U = random_vector(static_cast<std::size_t>(h) * h, seed);
  for (int k = 0; k < h; ++k) { // Gram-Schmidt, twice for accuracy
    for (int pass = 0; pass < 2; ++pass)
      for (int j = 0; j < k; ++j) {
        double d = 0.0;
        for (int i = 0; i < h; ++i) d += U[i + h * j] * U[i + h * k];
        for (int i = 0; i < h; ++i) U[i + h * k] -= d * U[i + h * j];
      }
    double n = 0.0;
    for (int i = 0; i < h; ++i) n += U[i + h * k] * U[i + h * k];
    for (int i = 0; i < h; ++i) U[i + h * k] /= std::sqrt(n);
  }
  p.V.clear();
  for (int i = 0; i < h; ++i)
    for (int j = 0; j <= i; ++j) {
      double s = 0.0;
      for (int k = 0; k < h; ++k) s += U[i + h * k] * w[k] * U[j + h * k];
      p.V.push_back(s);
    }
  return p;
}

// Derivatives against central differences of the solved coefficients, for
// a well-conditioned metric and for one with eigenvalues below the
// threshold (the truncated pseudo-inverse changes with the turn of its kept
// eigenvectors, too), with and without constraints.
TEST(PairFitSolve, DerivativesMatchCentralDifferences) {
  init_runtime(64, 16);
  const int h = 6, m = 4, k = 2;
  const vec spectrum = {2e-8, 3e-6, 4e-4, 0.05, 1.0, 6.0};
  const struct {
    int l;
    double tau, dv; // threshold, size of the metric's change
    bool truncated;
  } cases[] = {{2, 1e-12, 1.0, false}, {2, 1e-5, 1e-5, true}, {0, 1e-5, 1e-5, true},
               {1, 1e-5, 1e-5, true}};
  for (const auto& cs : cases) {
    const int l = cs.l;
    Problem p(h, m, l, 5);
    if (cs.truncated) p = with_spectrum(p, spectrum, 41);
    // Two directions of change of every ingredient.
    std::vector<Problem> d = {Problem(h, m, l, 21), Problem(h, m, l, 31)};
    vec dV, dI, dt, dQ;
    for (Problem& q : d) {
      for (double& v : q.V) v *= cs.dv;
      dV.insert(dV.end(), q.V.begin(), q.V.end());
      dI.insert(dI.end(), q.I.begin(), q.I.end());
      dt.insert(dt.end(), q.t.begin(), q.t.end());
      dQ.insert(dQ.end(), q.Q.begin(), q.Q.end());
    }
    vec dC(static_cast<std::size_t>(k) * h * m);
    lri_pair_fit_solve_derivative(dC.data(), p.I.data(), dI.data(), p.V.data(), dV.data(),
                                  p.t.data(), cs.tau, dt.data(), p.Q.data(), dQ.data(), h, m, l,
                                  k);
    const double step = cs.truncated ? 1e-3 : 1e-4; // C is large when the metric is small
    double largest = 0.0;
    for (int c = 0; c < k; ++c) {
      auto moved = [&](double s) {
        Problem q = p;
        for (std::size_t i = 0; i < q.V.size(); ++i) q.V[i] += s * d[c].V[i];
        for (std::size_t i = 0; i < q.I.size(); ++i) q.I[i] += s * d[c].I[i];
        for (std::size_t i = 0; i < q.t.size(); ++i) q.t[i] += s * d[c].t[i];
        for (std::size_t i = 0; i < q.Q.size(); ++i) q.Q[i] += s * d[c].Q[i];
        return q.solve(cs.tau);
      };
      const vec a = moved(step), b = moved(-step), a2 = moved(2 * step), b2 = moved(-2 * step);
      for (int i = 0; i < h * m; ++i) {
        const double fd = (8.0 * (a[i] - b[i]) - (a2[i] - b2[i])) / (12.0 * step);
        largest = std::max(largest, std::fabs(fd));
        EXPECT_NEAR(dC[static_cast<std::size_t>(c) * h * m + i], fd, 1e-7 * (1.0 + std::fabs(fd)))
            << "l " << l << " tau " << cs.tau;
      }
    }
    EXPECT_GT(largest, 1e-2); // the check has something to check
  }
}

// The blocks of a three-atom system against the bordered-system reference.
TEST(PairFitBlock, MatchesSlowReferenceFit) {
  init_runtime(128, 32);
  FitSystem sys({0.0, 0.0, 0.0, 1.1, 0.4, 1.5, -0.9, 1.2, -0.3}, {0, 1, 1},
                orbital_elements(), fit_elements());
  const basis_rec* ob = sys.orbital;
  const basis_rec* fb = sys.fit;
  const int nb = sys.nbf(), nf = sys.nfit();
  const vec T = sys.reference_tensor();
  const vec Vfull = dense_metric(fb, 0, 0.0);
  vec S(sys.packed()), moments(4 * static_cast<std::size_t>(nf));
  int1e_overlap(S.data(), const_cast<basis_rec*>(ob), 0.0);
  int1e_function_moments(fb, moments.data());
  const int natom = 3;
  vec pot(natom * sys.packed());
  const vec ones(natom, 1.0), zeros(natom, 0.0);
  int1e_potential_per_centre(pot.data(), ob, ob->coords, ones.data(), zeros.data(), natom, 0.0);

  struct Case { int J, I, mode; };
  for (const Case c : {Case{0, 1, 3}, Case{2, 0, 3}, Case{0, 0, 3}, Case{1, 2, 1}, Case{1, 1, 1}, Case{0, 2, 0}}) {
    SCOPED_TRACE(testing::Message() << c.J << c.I << " mode " << c.mode);
    const bool same = c.J == c.I;
    const double* RJ = ob->coords + 3 * c.J;
    const double* RI = same ? RJ : ob->coords + 3 * c.I;
    const int nJ = ob->sets[c.J]->nf, nI = ob->sets[c.I]->nf, np = nJ * nI;
    const int fJ = fb->sets[c.J]->nf, fI = same ? 0 : fb->sets[c.I]->nf, M = fJ + fI;
    const int l = c.mode == 0 ? 0 : c.mode == 1 ? 1 : same ? 2 : 3;
    // Fit functions and products in the block's order.
    std::vector<int> P(M);
    for (int p = 0; p < fJ; ++p) P[p] = fb->atom_first[c.J] + p;
    for (int p = 0; p < fI; ++p) P[fJ + p] = fb->atom_first[c.I] + p;
    std::vector<int> centres = {c.J};
    if (!same) centres.push_back(c.I);
    // Bordered system [[V, Q], [Q^T, 0]] [X; mu] = [T; t].
    const int K = M + l;
    vec A(static_cast<std::size_t>(K) * K, 0.0), rhs(static_cast<std::size_t>(K) * np, 0.0);
    vec fpot(static_cast<std::size_t>(M) * 2);
    for (int q = 0; q < 2 && c.mode == 3; ++q) {
      if (q == 1 && same) break;
      for (int s = 0; s < (same ? 1 : 2); ++s) {
        const int atom = s == 0 ? c.J : c.I;
        vec v(fb->sets[atom]->nf);
        int2e_fit_shell_point_potential(v.data(), fb->sets[atom], ob->coords + 3 * atom,
                                        ob->coords + 3 * centres[q]);
        for (std::size_t p = 0; p < v.size(); ++p) fpot[(s == 0 ? 0 : fJ) + p + M * q] = v[p];
      }
    }
    for (int a = 0; a < M; ++a) {
      for (int b = 0; b < M; ++b) A[a + K * b] = Vfull[static_cast<std::size_t>(P[a]) * nf + P[b]];
      for (int q = 0; q < l; ++q) {
        const double v = q == 0 ? moments[P[a]] : fpot[a + M * (q - 1)];
        A[a + K * (M + q)] = A[M + q + K * a] = v;
      }
    }
    for (int n = 0; n < nI; ++n)
      for (int m = 0; m < nJ; ++m) {
        const int gm = ob->atom_first[c.J] + m, gn = ob->atom_first[c.I] + n;
        const int pi = m + nJ * n;
        for (int a = 0; a < M; ++a)
          rhs[a + K * pi] = T[(static_cast<std::size_t>(P[a]) * nb + gm) * nb + gn];
        for (int q = 0; q < l; ++q)
          rhs[M + q + K * pi] =
              q == 0 ? packed_at(S.data(), gm, gn)
                     : -packed_at(pot.data() + centres[q - 1] * sys.packed(), gm, gn);
      }
    const vec X = gauss_solve(A, rhs, K, np);
    vec out1(static_cast<std::size_t>(fJ) * np), out2(static_cast<std::size_t>(std::max(fI, 1)) * np);
    gint_fit2c_block(1e-16, 1e-14, out1.data(), out2.data(), ob->sets[c.J], ob->sets[c.I],
                     fb->sets[c.J], fb->sets[c.I], RJ, RI, c.mode, 0);
    double err = 0.0, big = 0.0;
    for (int pi = 0; pi < np; ++pi)
      for (int a = 0; a < M; ++a) {
        const double got = a < fJ ? out1[a + fJ * pi] : out2[a - fJ + fI * pi];
        err = std::max(err, std::fabs(got - X[a + K * pi]));
        big = std::max(big, std::fabs(X[a + K * pi]));
      }
    EXPECT_LT(err, 1e-9 * big);
    EXPECT_GT(big, 1e-3);
  }
}

// Relativistic charges: with small contractions the kept charge of every
// product is its metric S_LL + 1/2 T_SS (and, mode 4, the moments about R_J
// of the summed dipole); the derivative blocks are central differences of
// the blocks.
TEST(PairFitBlock, RelativisticChargesAreKept) {
  init_runtime(128, 32);
  FitSystem sys({0.0, 0.0, 0.0, 1.1, 0.4, 1.5, -0.9, 1.2, -0.3}, {0, 1, 1},
                orbital_elements(), fit_elements());
  basis_rec* ob = sys.orbital;
  const basis_rec* fb = sys.fit;
  for (int a = 0; a < ob->natom; ++a) {
    shell_set_rec* set = ob->sets[a];
    for (int x = 0; x < set->ne * set->ns; ++x) set->c2[x] = (0.6 + 0.1 * (x % 4)) * set->c1[x];
  }
  ob->c137 = 3.0;
  const int nf = sys.nfit();
  const std::size_t U = sys.packed();
  vec S(U), D(3 * U), moments(4 * static_cast<std::size_t>(nf));
  int1e_overlap_rel(S.data(), ob, 1, 0.0);
  int1e_moments_rel(D.data(), ob, 1, 0.0);
  int1e_function_moments(fb, moments.data());
  struct Case { int J, I, mode; };
  for (const Case c : {Case{0, 1, 1}, Case{2, 0, 3}, Case{1, 1, 1}, Case{0, 2, 4}}) {
    SCOPED_TRACE(testing::Message() << c.J << c.I << " mode " << c.mode);
    const bool same = c.J == c.I;
    const double* RJ = ob->coords + 3 * c.J;
    const double* RI = same ? RJ : ob->coords + 3 * c.I;
    const int nJ = ob->sets[c.J]->nf, nI = ob->sets[c.I]->nf, np = nJ * nI;
    const int fJ = fb->sets[c.J]->nf, fI = same ? 0 : fb->sets[c.I]->nf;
    vec out1(static_cast<std::size_t>(fJ) * np), out2(static_cast<std::size_t>(fI + 1) * np);
    gint_fit2c_block(1e-16, 1e-14, out1.data(), out2.data(), ob->sets[c.J], ob->sets[c.I],
                     fb->sets[c.J], fb->sets[c.I], RJ, RI, c.mode, 1);
    double worst = 0.0;
    for (int n = 0; n < nI; ++n)
      for (int m = 0; m < nJ; ++m) {
        const int gm = ob->atom_first[c.J] + m, gn = ob->atom_first[c.I] + n, pi = m + nJ * n;
        for (int k = 0; k < (c.mode == 4 ? 4 : 1); ++k) {
          double kept = 0.0;
          for (int a = 0; a < fJ + fI; ++a) {
            const int P = a < fJ ? fb->atom_first[c.J] + a : fb->atom_first[c.I] + a - fJ;
            const double x = a < fJ ? out1[a + fJ * pi] : out2[a - fJ + fI * pi];
            const double q = moments[P];
            const double mk = k == 0 ? 0.0 : moments[P + static_cast<std::size_t>(nf) * k];
            kept += x * (k == 0 ? q : mk - RJ[k - 1] * q);
          }
          const double ref = k == 0 ? packed_at(S.data(), gm, gn)
                                    : packed_at(D.data() + (k - 1) * U, gm, gn) -
                                          RJ[k - 1] * packed_at(S.data(), gm, gn);
          worst = std::max(worst, std::fabs(kept - ref));
        }
      }
    EXPECT_LT(worst, 1e-10);
  }
  // Derivatives with respect to R_J (mode 3).
  const int J = 0, I = 1, mode = 3;
  const int np = ob->sets[J]->nf * ob->sets[I]->nf, fJ = fb->sets[J]->nf, fI = fb->sets[I]->nf;
  vec d1(3 * static_cast<std::size_t>(fJ) * np), d2(3 * static_cast<std::size_t>(fI) * np);
  gint_fit2c_block_deriv(1e-16, 1e-14, d1.data(), d2.data(), ob->sets[J], ob->sets[I],
                         fb->sets[J], fb->sets[I], ob->coords + 3 * J, ob->coords + 3 * I, mode,
                         1);
  const double h = 1e-4;
  for (int k = 0; k < 3; ++k) {
    vec p1(static_cast<std::size_t>(fJ) * np), p2(static_cast<std::size_t>(fI) * np);
    vec m1(p1.size()), m2(p2.size());
    double R[3] = {ob->coords[3 * J], ob->coords[3 * J + 1], ob->coords[3 * J + 2]};
    R[k] += h;
    gint_fit2c_block(1e-16, 1e-14, p1.data(), p2.data(), ob->sets[J], ob->sets[I], fb->sets[J],
                     fb->sets[I], R, ob->coords + 3 * I, mode, 1);
    R[k] -= 2.0 * h;
    gint_fit2c_block(1e-16, 1e-14, m1.data(), m2.data(), ob->sets[J], ob->sets[I], fb->sets[J],
                     fb->sets[I], R, ob->coords + 3 * I, mode, 1);
    for (std::size_t e = 0; e < p1.size(); ++e)
      EXPECT_NEAR(d1[k * p1.size() + e], (p1[e] - m1[e]) / (2.0 * h), 1e-6) << k;
    for (std::size_t e = 0; e < p2.size(); ++e)
      EXPECT_NEAR(d2[k * p2.size() + e], (p2[e] - m2[e]) / (2.0 * h), 1e-6) << k;
  }
}

// One atom without constraints: the records hold the full fit V^-1 (P|mn)
// (product m + n nbf) after an index record of the documented layout.
TEST(PairFitBuild, OneAtomUnconstrainedIsTheFullFit) {
  init_runtime(128, 32);
  FitSystem sys({0.2, -0.1, 0.3}, {0}, {orbital_elements()[0]}, {fit_elements()[0]});
  const int nb = sys.nbf(), nf = sys.nfit();
  const int owner[1] = {0}, nbr[1] = {0};
  gint_fit2c_build(rec::test::pf_C, rec::test::pf_IC, sys.orbital, sys.fit, owner, nbr, 1e-13, 1e-14, 0, 0);
  std::vector<std::int32_t> head(10);
  rec_read(rec::test::pf_IC, 0, head.data(), 4 * 8);
  EXPECT_EQ(head[0], 1);                   // atoms
  EXPECT_EQ(head[1], 1);                   // owned here
  EXPECT_EQ(head[3], nb);                  // orbital table
  EXPECT_EQ(head[5], nf);                  // fit table
  EXPECT_EQ(head[6], 0);                   // the owned atom
  EXPECT_EQ(head[7], 0);                   // its partner
  vec C(static_cast<std::size_t>(nf) * nb * nb);
  rec_read(rec::test::pf_C, 0, C.data(), 8 * static_cast<std::int64_t>(C.size()));
  const vec T = sys.reference_tensor();
  const vec Vfull = dense_metric(sys.fit, 0, 0.0);
  vec rhs(static_cast<std::size_t>(nf) * nb * nb);
  for (int pi = 0; pi < nb * nb; ++pi)
    for (int P = 0; P < nf; ++P)
      rhs[P + static_cast<std::size_t>(nf) * pi] =
          T[(static_cast<std::size_t>(P) * nb + pi % nb) * nb + pi / nb];
  const vec X = gauss_solve(Vfull, rhs, nf, nb * nb);
  EXPECT_LT(max_abs_diff(C.data(), X.data(), C.size()), 1e-10 * max_abs(X));
  rec_free(rec::test::pf_C);
  rec_free(rec::test::pf_IC);
}

TEST(PairFitPcg, SolvesAndReturnsZeroForZero) {
  const Problem p(12, 1, 0, 3); // V: symmetric positive definite
  vec x(12, 1.0);
  const vec zero(12, 0.0);
  gint_pcg_packed(1e-12, p.V.data(), x.data(), zero.data(), 12, 50);
  EXPECT_EQ(max_abs(x), 0.0);
  const vec b = random_vector(12, 9);
  gint_pcg_packed(1e-13, p.V.data(), x.data(), b.data(), 12, 50);
  vec dense(144);
  for (int i = 0; i < 12; ++i)
    for (int j = 0; j < 12; ++j) dense[i + 12 * j] = packed_at(p.V.data(), i, j);
  const vec ref = gauss_solve(dense, b, 12, 1);
  EXPECT_LT(max_abs_diff(x.data(), ref.data(), 12), 1e-10 * max_abs(ref));
}

// The gradient of E = W . C (random weights W over the coefficient record)
// against five-point differences of the build, for every constraint mode;
// the block parts sum to zero over the atoms.
TEST(PairFitGradient, MatchesDifferencesOfTheBuild) {
  init_runtime(128, 32);
  FitSystem sys({0.0, 0.0, 0.0, 1.1, 0.4, 1.5, -0.9, 1.2, -0.3}, {0, 1, 1}, orbital_elements(),
                fit_elements());
  const int owner[3] = {0, 0, 0}, nbr[9] = {0, 1, 2, 0, 1, 2, 0, 1, 2};
  for (const int mode : {0, 1, 3, 4}) {
    SCOPED_TRACE(mode);
    std::int64_t bytes = 0;
    for (int I = 0; I < 3; ++I)
      for (int J = 0; J < 3; ++J)
        bytes += 8 * sys.orbital->sets[J]->nf * sys.orbital->sets[I]->nf *
                 (sys.fit->sets[J]->nf + (J != I ? sys.fit->sets[I]->nf : 0));
    const vec W = random_vector(static_cast<std::size_t>(bytes / 8), 17);
    auto energy = [&] {
      gint_fit2c_build(rec::test::pf_C, rec::test::pf_IC, sys.orbital, sys.fit, owner, nbr, 1e-13, 1e-14, mode, 0);
      vec C(W.size());
      rec_read(rec::test::pf_C, 0, C.data(), bytes);
      rec_free(rec::test::pf_C);
      rec_free(rec::test::pf_IC);
      double e = 0.0;
      for (std::size_t k = 0; k < C.size(); ++k) e += W[k] * C[k];
      return e;
    };
    const vec fd = fd_gradient(sys.coords, energy, 1e-3);
    gint_fit2c_build(rec::test::pf_C, rec::test::pf_IC, sys.orbital, sys.fit, owner, nbr, 1e-13, 1e-14, mode, 0);
    rec_write(rec::test::pf_C, 0, W.data(), bytes); // the weights in the coefficients' place
    vec g(9, 0.0);
    gint_fit2c_grad(rec::test::pf_C, rec::test::pf_IC, sys.orbital, sys.fit, g.data(), mode, 1e-13, 1e-14, 0);
    rec_free(rec::test::pf_C);
    rec_free(rec::test::pf_IC);
    EXPECT_LT(max_abs_diff(g.data(), fd.data(), 9), 1e-6 * (1.0 + max_abs(fd)));
    EXPECT_GT(max_abs(fd), 1e-2);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(g[c] + g[3 + c] + g[6 + c], 0.0, 1e-9);
  }
}

} // namespace
}  // namespace pair_fit_test
} // namespace talvero::test

namespace talvero::test {
namespace pair_fit_test {
namespace {

// The two-atom fit metric block equals the atoms' block of the whole
// metric, its derivative block the central differences (the self-check's
// own report), and the three-index pair integrals' derivatives theirs.
TEST(PairFitBlocks, TwoAtomMetricAndSelfChecks) {
  init_runtime(128, 32);
  FitSystem sys({0.0, 0.0, 0.0, 1.1, 0.4, 1.5, -0.9, 1.2, -0.3}, {0, 1, 1},
                orbital_elements(), fit_elements());
  const basis_rec* ob = sys.orbital;
  const basis_rec* fb = sys.fit;
  const int nf = sys.nfit();
  const vec full = dense_metric(fb, 0, 0.0);
  for (auto [x, y] : {std::pair{0, 1}, std::pair{2, 0}, std::pair{1, 1}}) {
    SCOPED_TRACE(testing::Message() << x << " " << y);
    const shell_set_rec* X = fb->sets[x];
    const shell_set_rec* Y = fb->sets[y];
    vec W(4 * static_cast<std::size_t>(X->nf) * Y->nf);
    int2e_fit_pair_block_multi(W.data(), X, Y, fb->coords + 3 * x, fb->coords + 3 * y, 1);
    vec W0(static_cast<std::size_t>(X->nf) * Y->nf);
    int2e_fit_pair_block_multi(W0.data(), X, Y, fb->coords + 3 * x, fb->coords + 3 * y, 0);
    for (int p = 0; p < X->nf; ++p)
      for (int q = 0; q < Y->nf; ++q) {
        const double ref = full[static_cast<std::size_t>(fb->atom_first[x] + p) * nf +
                                fb->atom_first[y] + q];
        EXPECT_NEAR(W[p * Y->nf + q], ref, 1e-12) << p << " " << q;
        EXPECT_EQ(W0[p * Y->nf + q], W[p * Y->nf + q]);
      }
  }
  double RX[3] = {fb->coords[0], fb->coords[1], fb->coords[2]};
  double r = 0.0;
  const std::string report = capture_stdout(
      [&] { r = int2e_fit_pair_block_multi_test(fb->sets[0], fb->sets[1], RX, fb->coords + 3); });
  EXPECT_LT(r, 1e-7);
  EXPECT_EQ(count_of(report, "r="), 3);
  EXPECT_EQ(count_of(report, "Vx:"), 2);
  EXPECT_EQ(RX[0], fb->coords[0]); // the moved centre is restored

  double RJ[3] = {ob->coords[0], ob->coords[1], ob->coords[2]};
  double RI[3] = {ob->coords[3], ob->coords[4], ob->coords[5]};
  const std::string report3c = capture_stdout([&] {
    r = int2e_pair_fit_3c_test(ob->sets[0], ob->sets[1], fb->sets[0], fb->sets[1], RJ, RI, 1e-14);
  });
  EXPECT_LT(r, 1e-6); // the 1e-4 step leaves about 2e-7 of truncation error
  EXPECT_EQ(count_of(report3c, "rv="), 3);
  EXPECT_EQ(count_of(report3c, "ru="), 3);
  EXPECT_NE(report3c.find("Ui:\n"), std::string::npos);
}

} // namespace
}  // namespace pair_fit_test
} // namespace talvero::test

namespace talvero::test {
namespace pair_fit_test {
namespace {

// Exponent of every function of a set of one-primitive s shells.
vec s_exponents(const shell_set_rec* set) {
  vec a(static_cast<std::size_t>(set->nf), 0.0);
  for (int s = 0; s < set->ns; ++s)
    for (int e = 0; e < set->ne; ++e)
      if (set->c1[static_cast<std::size_t>(e) * set->ns + s] != 0.0) a[s] = set->exponent[e];
  return a;
}

// Overlap of s Gaussians exp(-a |r - R|^2) (exponent, centre; the shells
// above use their coefficients as given), closed form by the Gaussian
// product rule.
double s_overlap(const std::vector<std::pair<double, const double*>>& g) {
  double p = 0.0, e = 0.0;
  for (auto [a, R] : g) p += a;
  for (std::size_t i = 0; i < g.size(); ++i)
    for (std::size_t j = i + 1; j < g.size(); ++j) {
      double d2 = 0.0;
      for (int k = 0; k < 3; ++k) d2 += std::pow(g[i].second[k] - g[j].second[k], 2);
      e += g[i].first * g[j].first * d2;
    }
  return std::exp(-e / p) * std::pow(std::numbers::pi / p, 1.5);
}

// The overlap-metric fit checks: on one atom whose fit set holds every
// product of its s functions the fit is exact (one coefficient per product,
// equal to 1, no charge error); for a pair the coefficients
// solve the closed-form metric system.
TEST(PairFitChecks, OverlapFitsAgainstClosedForms) {
  init_runtime(64, 16);
  void* mark = mem(nullptr, 8, 1);
  const double RA[3] = {0.0, 0.0, 0.0}, RB[3] = {0.3, -0.2, 1.1};

  const shell_set_rec* orb = make_shell_set({{0, {{0.4, 1.0}}}, {0, {{0.9, 1.0}}}});
  const shell_set_rec* fit =
      make_shell_set({{0, {{0.8, 1.0}}}, {0, {{1.3, 1.0}}}, {0, {{1.8, 1.0}}}, {1, {{1.0, 1.0}}}});
  const vec ao = s_exponents(orb), af = s_exponents(fit);
  const int n = orb->nf, M = fit->nf;
  vec coef(static_cast<std::size_t>(M) * n * n);
  const std::string atom =
      capture_stdout([&] { gint_fit_test_atom(RA, orb, fit, coef.data(), 1e-12); });
  EXPECT_EQ(count_of(atom, "Q:"), 2);
  EXPECT_EQ(count_of(atom, "P:"), 1);
  for (int m = 0; m < n; ++m)
    for (int v = 0; v < n; ++v) {
      const double a = ao[m] + ao[v];
      for (int P = 0; P < M; ++P) {
        const bool match = P < 3 && std::fabs(af[P] - a) < 1e-12;
        const double ref = match ? 1.0 : 0.0;
        EXPECT_NEAR(coef[P + static_cast<std::size_t>(M) * (m + n * v)], ref, 1e-9)
            << m << " " << v << " " << P;
      }
    }
  // The charge errors (after the last "Q:") vanish.
  std::istringstream errors(atom.substr(atom.rfind("Q:") + 2));
  int count = 0;
  for (double x; errors >> x; ++count) EXPECT_NEAR(x, 0.0, 1e-9);
  EXPECT_EQ(count, n * n);

  const shell_set_rec* orbA = make_shell_set({{0, {{0.4, 1.0}}}});
  const shell_set_rec* orbB = make_shell_set({{0, {{0.9, 1.0}}}, {0, {{0.25, 1.0}}}});
  const shell_set_rec* fitA = make_shell_set({{0, {{0.8, 1.0}}}, {0, {{2.0, 1.0}}}});
  const shell_set_rec* fitB = make_shell_set({{0, {{1.3, 1.0}}}, {0, {{0.5, 1.0}}}});
  const vec a = s_exponents(orbA), b = s_exponents(orbB), fa = s_exponents(fitA),
            fb = s_exponents(fitB);
  const int nB = orbB->nf, F = fitA->nf + fitB->nf;
  std::vector<std::pair<double, const double*>> fits;
  for (double e : fa) fits.push_back({e, RA});
  for (double e : fb) fits.push_back({e, RB});
  vec G(static_cast<std::size_t>(F) * F), P(static_cast<std::size_t>(F) * nB);
  for (int p = 0; p < F; ++p) {
    for (int q = 0; q < F; ++q) G[p + F * q] = s_overlap({fits[p], fits[q]});
    for (int v = 0; v < nB; ++v) P[p + F * v] = s_overlap({fits[p], {a[0], RA}, {b[v], RB}});
  }
  const vec ref = gauss_solve(G, P, F, nB);
  vec pc(static_cast<std::size_t>(F) * nB);
  const std::string pair = capture_stdout(
      [&] { gint_fit_test_pair(RA, RB, orbA, orbB, fitA, fitB, 1e-12, pc.data()); });
  EXPECT_EQ(count_of(pair, "Q:"), 1);
  for (std::size_t k = 0; k < ref.size(); ++k)
    EXPECT_NEAR(pc[k], ref[k], 1e-8 * (1.0 + std::fabs(ref[k]))) << k;
  mem(mark, 0, -1);
}

} // namespace
}  // namespace pair_fit_test
} // namespace talvero::test
