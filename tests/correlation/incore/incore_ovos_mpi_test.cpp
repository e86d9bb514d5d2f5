// Orbital steps of the optimised virtual space on every process count: the
// Hessian product is the derivative of the gradient along the rotation (by
// central differences over the rotated orbitals), the rotation, gradient,
// preconditioner and semicanonical orbitals equal their dense closed forms,
// and the (vv|vv) contribution over dealt slots equals a serial contraction.
#include "correlation/incore/incore_ovos.hpp"
#include "runtime/run.hpp"

#include "dense_reference.hpp"
#include "random_data.hpp"
#include "records.hpp"
#include "runtime/record_name.hpp"
#include "runtime/scratch_store.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace talvero {
namespace incore_ovos_mpi_test {
namespace {

using test::DenseMat;
using test::packed_at;

constexpr record_name<double> kC{"t.ovos.C"};
constexpr record_name<double> kEps{"t.ovos.eps"};
constexpr record_name<double> kF{"t.ovos.F"};
constexpr record_name<double> kD{"t.ovos.D"};
constexpr record_name<double> kY{"t.ovos.Y"};
constexpr record_name<double> kY1{"t.ovos.Y1"};
constexpr record_name<double> kC1{"t.ovos.C1"};
constexpr record_name<double> kG{"t.ovos.G"};
constexpr record_name<double> kA{"t.ovos.A"};
constexpr record_name<double> kX{"t.ovos.X"};
constexpr record_name<double> kH{"t.ovos.H"};
constexpr record_name<double> kTheta{"t.ovos.theta"};
// kPv, kRv and kQ hold each process's own slots of a distributed array, so every rank writes or
// reads its share. The tests fill and check the other records on the master alone.
constexpr record_name<double> kPv{"t.ovos.Pvvvv"};
constexpr record_name<double> kRv{"t.ovos.Rvv"};
constexpr record_name<double> kQ{"t.ovos.Q"};

// A small system: e orbitals, n_occ untouched, nva active, nvi inactive; the
// orbital vectors c[p][.] (column p of an e x e matrix), the packed Fock
// matrix F, the packed density D and a symmetric M that models the driver's
// gradient intermediate as Y[p] = M c_p. The large system has summation
// lengths that mat_mult splits over two and three processes.
struct System {
  // The columns run occupied, active, inactive, so e = n_occ + nva + nvi. The defaults 9, 2, 3
  // leave nvi = 4, with active columns 2 to 4 and inactive columns 5 to 8.
  int e, n_occ, nva, nvi;
  DenseMat C, F, D, M;
  explicit System(int e_ = 9, int n_occ_ = 2, int nva_ = 3)
      : e(e_), n_occ(n_occ_), nva(nva_), nvi(e_ - n_occ_ - nva_) {
    // C is not orthonormal. The gradient and rotation formulas below use no overlap property, so
    // only the semicanonical test has to replace it.
    C = test::random_vec(std::size_t(e) * e, 11);
    F = test::random_symmetric(e, 12);
    D = test::random_symmetric(e, 13);
    // The diagonal is overwritten with 1.0, 1.1, 1.2 and so on, which keeps it away from zero
    // where the preconditioner formula divides by it.
    for (int p = 0; p < e; ++p) D[packed_at(p, p)] = 1.0 + 0.1 * p;
    M = test::packed_to_dense(test::random_symmetric(e, 14), e);
  }
  // The map is linear in c, so the same function yields Y from the orbitals and Y1 from the
  // first-order orbitals.
  DenseMat y_of(const DenseMat& c) const { return test::dense_mul(M, c, e, e, e); }
  // The gradient of the closed form: G[u][v] = c_v . (Y_u + 2 sum_w F c_w D(w, u)).
  DenseMat gradient_of(const DenseMat& c) const {
    // Y is rebuilt from the orbitals passed in. The finite differences of the Hessian test need
    // this: with a fixed Y they would miss the part of the derivative that Y1 carries.
    const DenseMat Y = y_of(c), Fd = test::packed_to_dense(F, e);
    const DenseMat FC = test::dense_mul(Fd, c, e, e, e);
    DenseMat G(std::size_t(nva) * nvi, 0.0);
    for (int u = 0; u < nva; ++u)
      for (int v = 0; v < nvi; ++v) {
        // With the default sizes, u = 1 and v = 0 give columns pu = 3 and pv = 5, and the result
        // lands in G[1 * 4 + 0] = G[4].
        const int pu = n_occ + u, pv = n_occ + nva + v;
        double s = 0.0;
        for (int m = 0; m < e; ++m) {
          double w = Y[m + e * pu];
          for (int x = 0; x < nva; ++x)
            w += 2.0 * FC[m + e * (n_occ + x)] * D[packed_at(n_occ + x, pu)];
          s += c[m + e * pv] * w;
        }
        G[std::size_t(u) * nvi + v] = s;
      }
    return G;
  }
  // Pair-by-pair rotation (u outer, v inner) of the closed form.
  DenseMat rotated(DenseMat c, const DenseMat& theta) const {
    // The order of the pairs is part of the definition. Rotations that share a column do not
    // commute, and each pair works on columns already changed by the earlier ones. The argument c
    // is a copy, so the caller's orbitals stay as they were.
    for (int u = 0; u < nva; ++u)
      for (int v = 0; v < nvi; ++v) {
        const double t = theta[std::size_t(u) * nvi + v], cs = std::cos(t), sn = std::sin(t);
        double* cu = c.data() + e * (n_occ + u);
        double* cv = c.data() + e * (n_occ + nva + v);
        for (int m = 0; m < e; ++m) {
          // Both old values are saved first, because the second assignment still needs b after
          // cv[m] has been overwritten. To first order in t, cu gains t * cv and cv loses t * cu.
          const double a = cu[m], b = cv[m];
          cv[m] = cs * b - sn * a;
          cu[m] = cs * a + sn * b;
        }
      }
    return c;
  }
  void write_inputs(const DenseMat& c) const {
    // Every process may call this, but only the master writes. Y always belongs to the c passed
    // in, so it has to be written again once the orbital record changes.
    if (!run_state.master) return;
    test::write_doubles(kC, c);
    test::write_doubles(kF, F);
    test::write_doubles(kD, D);
    test::write_doubles(kY, y_of(c));
  }
};

double max_diff(const std::vector<double>& a, const std::vector<double>& b) {
  double m = 0.0;
  // The length of a sets the range, so b must be at least as long. Two empty vectors give 0.
  for (std::size_t k = 0; k < a.size(); ++k) m = std::max(m, std::fabs(a[k] - b[k]));
  return m;
}

TEST(OvosStepsMpi, GradientAndRotationAreTheirClosedForms) {
  const System s(100, 4, 40);
  const std::size_t nr = std::size_t(s.nva) * s.nvi;
  const DenseMat theta = test::random_values(nr, 15, -0.4, 0.4);
  struct Case {
    const char* what;
    DenseMat angles;
  } cases[] = {{"zero angles", DenseMat(nr, 0.0)}, {"random angles", theta}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    s.write_inputs(s.C);
    if (run_state.master) test::write_doubles(kTheta, c.angles);
    icc_ovos_rotate_orbitals(kTheta, kC, s.n_occ, s.nva, s.e);
    if (run_state.master) {
      const DenseMat C = test::read_doubles(kC, std::int64_t(s.e) * s.e);
      EXPECT_LT(max_diff(C, s.rotated(s.C, c.angles)), 1e-13);
      // For zero angles cos is 1 and sin is 0, so the orbitals must come back exactly equal, not
      // merely within the tolerance.
      if (c.angles == DenseMat(nr, 0.0)) {
        EXPECT_EQ(C, s.C);
      }
      // The Y record still belongs to the unrotated orbitals here. Without this update the
      // gradient would combine old Y with new C and differ from the closed form.
      test::write_doubles(kY, s.y_of(C));
    }
    // A norm cannot be negative, so -1 would reveal a call that leaves the result unset.
    double norm = -1.0;
    icc_ovos_gradient(kG, kY, kC, kD, kF, &norm, s.n_occ, s.nva, s.e);
    if (run_state.master) {
      const DenseMat G = test::read_doubles(kG, std::int64_t(nr));
      // The reference starts from the locally rotated orbitals, not from the record read back, so
      // it does not depend on the output of the rotation step.
      const DenseMat R = s.gradient_of(s.rotated(s.C, c.angles));
      double n2 = 0.0;
      for (double g : R) n2 += g * g;
      EXPECT_LT(max_diff(G, R), 1e-14 * std::sqrt(n2));
      EXPECT_NEAR(norm, std::sqrt(n2), 1e-14 * std::sqrt(n2));
    }
  }
}

TEST(OvosStepsMpi, HessianProductIsTheDerivativeOfTheGradient) {
  const System s(100, 4, 40);
  const std::size_t nr = std::size_t(s.nva) * s.nvi;
  const int E = s.e;
  // Slot 1 of three holds the trial; slot 0 a zero trial.
  const DenseMat X = test::random_values(nr, 16);
  // Each slot holds nr = 40 * 56 = 2240 values, so the trial occupies elements 2240 to 4479.
  DenseMat slots(3 * nr, 0.0);
  std::copy(X.begin(), X.end(), slots.begin() + nr);
  for (int k : {0, 1}) {
    SCOPED_TRACE(k);
    s.write_inputs(s.C);
    if (run_state.master) {
      test::write_doubles(kX, slots);
      // C1 is cleared on each pass, so a column that the step does not write adds nothing to Y1
      // and nothing survives from the previous k.
      test::write_doubles(kC1, DenseMat(std::size_t(E) * E, 0.0));
    }
    icc_ovos_trial_orbitals(kX, kC1, kC, k, s.n_occ, s.nva, s.e);
    if (run_state.master) {
      // The driver's first-order intermediate of the model: Y1[p] = M c1_p.
      const DenseMat C1 = test::read_doubles(kC1, std::int64_t(E) * E);
      // Y1 depends on the C1 just produced, so it must be written between the trial-orbital step
      // and the Hessian product.
      test::write_doubles(kY1, s.y_of(C1));
      test::write_doubles(kH, DenseMat(3 * nr, 0.0));
    }
    icc_ovos_hessian_product(kH, kY, kY1, kC, kC1, kD, kF, k, s.n_occ, s.nva, s.e);
    // The other processes leave the pass only here, after taking part in both steps; the
    // comparison needs the master's records alone.
    if (!run_state.master) continue;
    const DenseMat H = test::read_doubles(kH, std::int64_t(3 * nr));
    const DenseMat Hk(H.begin() + k * nr, H.begin() + (k + 1) * nr);
    // The central difference cancels the terms even in h, including the second-order effect of the
    // pair order in rotated(). The remaining truncation error scales as h * h = 1e-8, below the
    // 1e-6 tolerance.
    const double h = 1e-4;
    DenseMat tp(nr), tm(nr);
    for (std::size_t q = 0; q < nr; ++q) {
      const double x = k == 1 ? X[q] : 0.0;
      tp[q] = h * x;
      tm[q] = -h * x;
    }
    const DenseMat Gp = s.gradient_of(s.rotated(s.C, tp)), Gm = s.gradient_of(s.rotated(s.C, tm));
    double worst = 0.0, scale = 0.0;
    for (std::size_t q = 0; q < nr; ++q) {
      worst = std::max(worst, std::fabs(Hk[q] - (Gp[q] - Gm[q]) / (2.0 * h)));
      scale = std::max(scale, std::fabs(Hk[q]));
    }
    // The floor of 1.0 keeps the bound above zero for the zero trial, where scale is 0 and a
    // strict comparison with 0 could not pass.
    EXPECT_LT(worst, 1e-6 * std::max(1.0, scale));
    if (k == 1) {
      // A product that is zero throughout would make the comparison meaningless, so the nonzero
      // trial must give a visible result.
      EXPECT_GT(scale, 0.1);
    } else {
      EXPECT_EQ(scale, 0.0); // zero trial, and Y1 = M * 0 = 0
    }
  }
}

TEST(OvosStepsMpi, PreconditionerShiftsCloseSpectra) {
  const System s;
  const int nr = s.nva * s.nvi;
  // Highest active energy 0.1 (gap 0.05: shift 0.2) or -1.0 (gap 1.15: none);
  // one active orbital without occupation.
  struct Case {
    double top_active, shift;
  } cases[] = {{0.1, 0.2}, {-1.0, 0.0}};
  for (const Case& c : cases) {
    std::vector<double> eps(s.e);
    for (int p = 0; p < s.e; ++p) eps[p] = -2.0 + 0.3 * p;
    // This and the next line set the two neighbours of the active/inactive border, indices 4 and
    // 5. The others keep the ladder, so index 6 stays at -0.2 and the spectrum is not sorted. The
    // expected shift follows from the border pair: 0.15 - 0.1 = 0.05 needs 0.2 to reach 0.25,
    // while 0.15 + 1.0 = 1.15 needs none.
    eps[s.n_occ + s.nva - 1] = c.top_active;
    eps[s.n_occ + s.nva] = 0.15;
    DenseMat D = s.D;
    // An empty active orbital would put a zero in the denominator; its whole row of the
    // preconditioner is expected to be 0 instead.
    D[packed_at(s.n_occ, s.n_occ)] = 0.0;
    if (run_state.master) {
      test::write_doubles(kEps, eps);
      test::write_doubles(kD, D);
    }
    icc_ovos_preconditioner(kA, kEps, kD, s.n_occ, s.nva, s.e);
    if (!run_state.master) continue;
    const DenseMat A = test::read_doubles(kA, nr);
    for (int u = 0; u < s.nva; ++u)
      for (int v = 0; v < s.nvi; ++v) {
        const int pu = s.n_occ + u, pv = s.n_occ + s.nva + v;
        const double duu = D[packed_at(pu, pu)];
        const double want = duu == 0.0 ? 0.0 : 0.25 / ((eps[pv] - eps[pu] + c.shift) * duu);
        EXPECT_NEAR(A[u * s.nvi + v], want, 1e-14 * std::fabs(want) + 1e-300);
      }
    // The closest pair sits exactly 0.25 apart after the shift.
    if (c.shift > 0.0) {
      // Here 0.25 cancels against the shifted gap, leaving the inverse occupation: D(4, 4) = 1.4
      // gives about 0.714.
      EXPECT_NEAR(A[(s.nva - 1) * s.nvi], 1.0 / D[packed_at(s.n_occ + s.nva - 1, s.n_occ + s.nva - 1)],
                  1e-12);
    }
  }
}

TEST(OvosStepsMpi, SemicanonicalOrbitalsDiagonaliseTheFockBlocks) {
  System s(100, 4, 40);
  // Orthonormal orbitals (a symmetric eigenbasis) so that the blocks have a
  // meaning; the block spans must not change.
  const int E = s.e;
  {
    DenseMat A = test::random_positive_definite(E, 17);
    // Gram-Schmidt of the columns of A.
    for (int p = 0; p < E; ++p) {
      double* a = A.data() + E * p;
      for (int q = 0; q < p; ++q) {
        const double* b = A.data() + E * q;
        double d = 0.0;
        // The overlap is taken with the column as already reduced by the earlier q, and those b
        // are normalised, so no division by their norm is needed.
        for (int m = 0; m < E; ++m) d += a[m] * b[m];
        for (int m = 0; m < E; ++m) a[m] -= d * b[m];
      }
      double n = 0.0;
      for (int m = 0; m < E; ++m) n += a[m] * a[m];
      for (int m = 0; m < E; ++m) a[m] /= std::sqrt(n);
    }
    s.C = A;
  }
  const DenseMat Fd = test::packed_to_dense(s.F, E);
  // The sum of c c^T over a block does not change when its orthonormal columns are mixed,
  // reordered or change sign. It therefore tests the span without fixing individual eigenvectors.
  auto block_projector = [&](const DenseMat& c, int first, int count) {
    DenseMat P(std::size_t(E) * E, 0.0);
    for (int x = first; x < first + count; ++x)
      for (int i = 0; i < E; ++i)
        for (int j = 0; j < E; ++j) P[i + E * j] += c[i + E * x] * c[j + E * x];
    return P;
  };
  for (int sort : {0, 1}) {
    SCOPED_TRACE(sort);
    s.write_inputs(s.C);
    // The value 7.0 marks the energies beforehand; the occupied entries must still hold it after
    // the step.
    if (run_state.master) test::write_doubles(kEps, DenseMat(E, 7.0));
    icc_ovos_semicanonicalize(kC, kEps, kF, s.n_occ, s.nva, E, sort);
    if (!run_state.master) continue;
    const DenseMat C = test::read_doubles(kC, std::int64_t(E) * E);
    const DenseMat eps = test::read_doubles(kEps, E);
    const DenseMat FC = test::dense_mul(Fd, C, E, E, E);
    // Mo is C^T F C, the Fock matrix in the new orbitals. Within each block its diagonal must
    // match eps and its off-diagonal elements must vanish; coupling between the blocks is not
    // checked.
    const DenseMat Mo = test::dense_mul(C, FC, E, E, E, true);
    struct Block {
      int first, count;
    } blocks[] = {{s.n_occ, s.nva}, {s.n_occ + s.nva, s.nvi}};
    for (const Block& b : blocks) {
      EXPECT_LT(max_diff(block_projector(C, b.first, b.count), block_projector(s.C, b.first, b.count)),
                1e-12);
      for (int x = b.first; x < b.first + b.count; ++x) {
        EXPECT_NEAR(Mo[x + E * x], eps[x], 1e-12);
        // Ascending energies are required only for sort = 0. With sort != 0 the position of each
        // orbital matters instead, which the last part of the test checks.
        if (sort == 0 && x > b.first) {
          EXPECT_LE(eps[x - 1], eps[x]);
        }
        for (int y = b.first; y < x; ++y) EXPECT_NEAR(Mo[x + E * y], 0.0, 1e-12);
      }
    }
    for (int p = 0; p < s.n_occ; ++p) {
      EXPECT_EQ(eps[p], 7.0);
      for (int m = 0; m < E; ++m) EXPECT_EQ(C[m + E * p], s.C[m + E * p]);
    }
  }
  // sort != 0 on orbitals already semicanonical but slightly rotated keeps
  // every orbital at its place.
  DenseMat canon(std::size_t(E) * E, 0.0);
  // The record holds the result of the last pass, sort = 1, and must be read before write_inputs
  // replaces it. On the other processes canon stays zero, which has no effect because they write
  // nothing.
  if (run_state.master) canon = test::read_doubles(kC, std::int64_t(E) * E);
  const DenseMat nudge = test::random_values(std::size_t(s.nva) * s.nvi, 18, -1e-3, 1e-3);
  s.write_inputs(s.rotated(canon, nudge));
  icc_ovos_semicanonicalize(kC, kEps, kF, s.n_occ, s.nva, E, 1);
  if (run_state.master) {
    const DenseMat C = test::read_doubles(kC, std::int64_t(E) * E);
    for (int x = s.n_occ; x < E; ++x) {
      double d = 0.0;
      // The overlap with the orbital formerly at the same place is close to 1 only if neither its
      // position nor its sign changed. A swap would give about 0 and a sign flip about -1.
      for (int m = 0; m < E; ++m) d += C[m + E * x] * canon[m + E * x];
      EXPECT_GT(d, 0.99);
    }
  }
}

TEST(OvosStepsMpi, EmptyInactiveSpaceGivesAZeroGradient) {
  System s;
  // All 7 orbitals above the occupied ones become active, so there are no rotation pairs. Both
  // steps must cope with zero-length results, and the norm must change from -1 to 0.
  s.nvi = 0;
  s.nva = s.e - s.n_occ;
  s.write_inputs(s.C);
  double norm = -1.0;
  icc_ovos_gradient(kG, kY, kC, kD, kF, &norm, s.n_occ, s.nva, s.e);
  icc_ovos_preconditioner(kA, kEps, kD, s.n_occ, s.nva, s.e);
  if (run_state.master) {
    EXPECT_EQ(norm, 0.0);
  }
}

TEST(OvosStepsMpi, VvvvContributionOverDealtSlots) {
  const System s;
  const int E = s.e, V = s.nva, P = run_state.nproc, r = run_state.rank;
  const std::size_t E2 = std::size_t(E) * E;
  // The whole arrays V[a][i][u][w] and R[a][i][mu][nu], each process writing
  // the slots of its indices a.
  const DenseMat Vall = test::random_vec(std::size_t(V) * V * V * V, 19);
  const DenseMat Rall = test::random_vec(std::size_t(V) * V * E2, 20);
  // Index a belongs to rank a % P and sits in its slot t, with a = r + t * P. For V = 3 and P = 2,
  // rank 0 gets L = 4 / 2 = 2 slots (a = 0, 2) and rank 1 gets 3 / 2 = 1 (a = 1). A rank r >= V
  // gets none.
  const int L = (P + V - r - 1) / P;
  s.write_inputs(s.C);
  rec_alloc(kPv, 8 * std::int64_t(L) * V * V * V);
  rec_alloc(kRv, 8 * std::int64_t(L) * V * E2);
  for (int t = 0; t < L; ++t) {
    const int a = r + t * P;
    rec_write(kPv, 8 * std::int64_t(t) * V * V * V, Vall.data() + std::size_t(a) * V * V * V,
              8 * std::int64_t(V) * V * V);
    rec_write(kRv, 8 * std::int64_t(t) * V * E2, Rall.data() + std::size_t(a) * V * E2,
              8 * std::int64_t(V) * E2);
  }
  icc_ovos_vvvv_y_contribution(kPv, kQ, kRv, kC, kY, E, s.n_occ, V);
  // Serial contraction with the closed-form indices.
  auto c_at = [&](int u, int mu) { return s.C[mu + E * (s.n_occ + u)]; };
  // This transforms the last active index w to the orbital basis index nu. Both references below
  // build on it: Q also transforms u to lam, while Y contracts it with R.
  auto T_at = [&](int a, int i, int u, int nu) {
    double t = 0.0;
    for (int w = 0; w < V; ++w) t += c_at(w, nu) * Vall[((std::size_t(a) * V + i) * V + u) * V + w];
    return t;
  };
  // Each process checks its own L slots of Q. The test does not allocate this record; it exists
  // only after the contribution step.
  const DenseMat Q = test::read_doubles(kQ, std::int64_t(L) * V * E2);
  double worst = 0.0;
  for (int t = 0; t < L; ++t)
    for (int i = 0; i < V; ++i)
      for (int lam = 0; lam < E; ++lam)
        for (int nu = 0; nu < E; ++nu) {
          double q = 0.0;
          for (int u = 0; u < V; ++u) q += T_at(r + t * P, i, u, nu) * c_at(u, lam);
          worst = std::max(worst, std::fabs(Q[((std::size_t(t) * V + i) * E + lam) * E + nu] - q));
        }
  EXPECT_LT(worst, 1e-12);
  rec_free(kQ);
  rec_free(kRv);
  rec_free(kPv);
  // The records are freed above this return because every process allocated its own slots.
  if (!run_state.master) return;
  const DenseMat Y = test::read_doubles(kY, std::int64_t(E) * E), Y0 = s.y_of(s.C);
  worst = 0.0;
  for (int p = 0; p < E; ++p)
    for (int mu = 0; mu < E; ++mu) {
      // The contribution is added to the Y already stored, so the reference starts from Y0.
      // Columns outside the active range, where u is negative or at least V, must keep that value.
      double want = Y0[mu + E * p];
      const int u = p - s.n_occ;
      if (u >= 0 && u < V)
        for (int a = 0; a < V; ++a)
          for (int i = 0; i < V; ++i)
            for (int nu = 0; nu < E; ++nu)
              want += 2.0 * Rall[((std::size_t(a) * V + i) * E + mu) * E + nu] * T_at(a, i, u, nu);
      worst = std::max(worst, std::fabs(Y[mu + E * p] - want));
    }
  EXPECT_LT(worst, 1e-12);
}

} // namespace
}  // namespace incore_ovos_mpi_test
} // namespace talvero
