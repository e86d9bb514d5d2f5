// SCF step algebra against plain dense references written here: densities,
// Fock assembly and energy parts, orbital gradients, rotation steps and the
// quasi-Newton update (secant condition), plane rotations of the orbitals,
// energy-weighted densities of canonical orbitals, transformations, the
// exchange matrix from its occupied block and the restricted open-shell
// effective Fock matrix.
#include "scf/steps/scf_step_algebra.hpp"

#include "../scf_step_algebra_reference.hpp"
#include "scf/record_names.hpp"
#include "scf/steps/scf_records.hpp"
#include "test_support.hpp"
#include "test_record_names.hpp"
#include "jobs/record_names.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace talvero {
namespace scf_step_algebra_test {
namespace {

using test::cols;
using test::get;
using test::Mat;
using test::max_diff;
using test::mul;
using test::pack;
using test::put;
using test::transpose;
using test::unpack;

// GoogleTest builds a new fixture for each test, so each one starts its own runtime and its own
// generator. Records and random data therefore do not depend on which other tests run or in what
// order.
class ScfStepAlgebra : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(16, 16); }
  // The fixed seed makes each run draw the same matrices. Adding or moving a draw inside a test
  // changes the data of the draws after it in that test only.
  std::mt19937 rng{20261216};
};

// Tr(A B) of two packed symmetric matrices.
double trace(const Mat& A, const Mat& B, int n) {
  // Both matrices are expanded first because a packed product would count each off-diagonal
  // element once instead of twice. For packed A = B = (1, 2, 3) the trace is 1 + 4 + 4 + 9 = 18,
  // while the packed product gives 14.
  const Mat a = unpack(A, n), b = unpack(B, n);
  double t = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) t += a[i] * b[i];
  return t;
}

// The first argument is taken by value, so the caller's matrix stays unchanged. It works on packed
// and full storage alike, provided b is at least as long as a; f = -1 gives a difference.
Mat add(Mat a, const Mat& b, double f = 1.0) {
  for (std::size_t i = 0; i < a.size(); ++i) a[i] += f * b[i];
  return a;
}

TEST_F(ScfStepAlgebra, DensitiesFromOrbitals) {
  const int n = 7, k = 3;
  const Mat C = test::random_matrix(rng, n, n);
  const Mat old = test::random_packed(rng, n);
  put(rec::Ca, C);
  put(rec::D, old);
  // The density record must hold the old matrix before the call: the second record receives new
  // minus old, as the check against add(ref, old, -1.0) shows.
  scf_density_build(rec::D, rec::test::dD, rec::Ca, n, k);
  const Mat Ck = cols(C, n, 0, k);
  const Mat ref = pack(mul(Ck, transpose(Ck, n, k), n, k, n), n);
  EXPECT_LT(max_diff(get(rec::D, test::pk(n)), ref), 1e-14);
  EXPECT_LT(max_diff(get(rec::test::dD, test::pk(n)), add(ref, old, -1.0)), 1e-14);
  // With no occupied columns the density left by the previous call must be overwritten by exact
  // zeros. The null name asks for no difference record.
  scf_density_build(rec::D, nullptr, rec::Ca, n, 0);
  EXPECT_EQ(max_diff(get(rec::D, test::pk(n)), Mat(test::pk(n), 0.0)), 0.0);

  // C diag(w) C^T over the first m columns.
  const int m = 5;
  // The weights are fractional on purpose, and the last is zero, so the fifth column lies in the
  // summed range but must contribute nothing.
  const Mat w = {1.0, 0.75, 0.5, 0.2, 0.0};
  put(rec::test::occ, w);
  scf_weighted_density(rec::test::Dw, rec::Ca, rec::test::occ, n, m);
  // Only one of the two factors is scaled. Scaling both would give the squares of the weights,
  // 0.5625 instead of 0.75 for the second column.
  Mat Cw = cols(C, n, 0, m);
  for (int j = 0; j < m; ++j)
    for (int i = 0; i < n; ++i) Cw[i + n * j] *= w[j];
  const Mat refw = pack(mul(Cw, transpose(cols(C, n, 0, m), n, m), n, m, n), n);
  EXPECT_LT(max_diff(get(rec::test::Dw, test::pk(n)), refw), 1e-14);
}

TEST_F(ScfStepAlgebra, ClosedShellFockAndEnergy) {
  const int n = 5;
  const std::size_t P = test::pk(n);
  const Mat H = test::random_packed(rng, n), J = test::random_packed(rng, n),
            K = test::random_packed(rng, n), D = test::random_packed(rng, n),
            prev = test::random_packed(rng, n);
  put(rec::H, H);
  put(rec::Da, D);
  put(rec::test::Ka, K);
  const double x = 0.7, ec = 3.25;
  struct Call {
    record_name<double> ka;
    record_name<double> fa;
    double x;
    bool adds_previous;
  };
  // Other exchange and Fock records: the previous Fock content is added;
  // the same record: overwritten; x = 0 reads no exchange record.
  const Call calls[] = {{rec::test::Ka, rec::Fa, x, true},
                       {rec::test::Fx, rec::test::Fx, x, false},
                       {rec::test::none, rec::Fa, 0.0, true}};
  for (const Call& c : calls) {
    // The inputs are stored again for each case because the call overwrites them: the Coulomb
    // record ends up holding H + J, and the second case turns the exchange record into the Fock
    // matrix.
    put(rec::test::J, J);
    put(rec::test::Fx, K);
    put(rec::Fa, prev);
    double e1 = 0, e2 = 0, e3 = 0, et = 0;
    // The final argument 1 selects the closed-shell path. The spin-term, beta exchange and beta
    // density names are passed, but this test stores nothing under them, so this path must do
    // without them.
    scf_assemble_fock_and_energy(rec::H, rec::X, rec::test::J, c.ka, rec::test::Kb, c.fa, c.x, rec::Fb, rec::Da, rec::Db, rec::test::Dt, ec,
                                 &e1, &e2, &e3, &et, n, 1);
    // D is the density of one spin. With Da = Db = D the open-shell sums reduce to these factors:
    // the one-electron part doubles, while the halves in the Coulomb and exchange parts cancel
    // against the two equal spins.
    const double one = 2 * trace(H, D, n), coul = trace(J, D, n), exch = c.x * trace(K, D, n);
    EXPECT_NEAR(e1, one, 1e-13);
    EXPECT_NEAR(e2, coul, 1e-13);
    EXPECT_NEAR(e3, exch, 1e-13);
    EXPECT_NEAR(et, one + ec + coul + exch, 1e-13);
    const Mat HJ = add(H, J);
    // The Coulomb energy above is compared with the trace over the original J, so it has to be
    // taken before H is added into this record.
    EXPECT_LT(max_diff(get(rec::test::J, P), HJ), 1e-15);
    // For the third case x is 0, which leaves H + J plus the previous content. In the second case
    // the previous matrix still sits in rec::Fa but must not enter the result.
    Mat F = add(HJ, K, c.x);
    if (c.adds_previous) F = add(F, prev);
    EXPECT_LT(max_diff(get(c.fa, P), F), 1e-14);
    EXPECT_LT(max_diff(get(rec::test::Dt, P), add(D, D)), 1e-15);
    EXPECT_FALSE(rec_exists(rec::Fb)) << "closed shell writes no beta Fock matrix";
  }
}

TEST_F(ScfStepAlgebra, OpenShellFockAndEnergyWithSpinTerm) {
  const int n = 6;
  const std::size_t P = test::pk(n);
  const Mat H = test::random_packed(rng, n), J = test::random_packed(rng, n),
            Ka = test::random_packed(rng, n), Kb = test::random_packed(rng, n),
            Da = test::random_packed(rng, n), Db = test::random_packed(rng, n),
            X = test::random_packed(rng, n);
  put(rec::H, H);
  put(rec::test::J, J);
  put(rec::Da, Da);
  put(rec::Db, Db);
  put(rec::X, X);
  put(rec::Fa, Ka); // exchange records passed as the Fock records
  put(rec::Fb, Kb);
  const double x = 0.25;
  double e1 = 0, e2 = 0, e3 = 0, et = 0;
  // Each spin uses one record for both exchange input and Fock output. The exchange energies must
  // thus come from the old content, and nothing is accumulated on top. The final argument 0
  // selects the open-shell path.
  scf_assemble_fock_and_energy(rec::H, rec::X, rec::test::J, rec::Fa, rec::Fb, rec::Fa, x, rec::Fb, rec::Da, rec::Db, rec::test::Dt, -1.5,
                               &e1, &e2, &e3, &et, n, 0);
  // The spin term enters with opposite signs, so its energy is half the trace of X with Da - Db.
  // The Fock matrices checked below carry the same +0.5 and -0.5, the derivatives of this energy
  // by each density.
  const double one = trace(H, Da, n) + trace(H, Db, n) + 0.5 * trace(X, Da, n) -
                     0.5 * trace(X, Db, n);
  const double coul = 0.5 * trace(J, Da, n) + 0.5 * trace(J, Db, n);
  const double exch = 0.5 * x * (trace(Ka, Da, n) + trace(Kb, Db, n));
  EXPECT_NEAR(e1, one, 1e-13);
  EXPECT_NEAR(e2, coul, 1e-13);
  EXPECT_NEAR(e3, exch, 1e-13);
  EXPECT_NEAR(et, one - 1.5 + coul + exch, 1e-13);
  const Mat HJ = add(H, J);
  EXPECT_LT(max_diff(get(rec::Fa, P), add(add(HJ, Ka, x), X, 0.5)), 1e-14);
  EXPECT_LT(max_diff(get(rec::Fb, P), add(add(HJ, Kb, x), X, -0.5)), 1e-14);
  EXPECT_LT(max_diff(get(rec::test::Dt, P), add(Da, Db)), 1e-15);
}

// The occupation cases over a window of orbitals (first column 1).
struct Case {
  const char* name;
  // The restricted flag is handed to the routines as it stands. A restricted case needs na >= nb,
  // since na - nb is used as the number of open orbitals; na == nb selects the closed-shell
  // layout.
  int na, nb, restricted;
};
// With a window of 6 orbitals the rotation lengths are 9, 0, 11, 8, 17 and 8. The third, for
// example, has one closed, two open and three virtual orbitals: 2*1 + 3*1 + 3*2 = 11. The zero
// length tests the empty vector, and the cases with nb = 0 leave blocks of zero size inside the
// layout.
const Case kCases[] = {{"closed", 3, 3, 1},          {"closed, no virtuals", 6, 6, 1},
                       {"restricted open", 3, 1, 1}, {"restricted open, no closed", 2, 0, 1},
                       {"unrestricted", 3, 2, 0},    {"unrestricted, no beta", 2, 0, 0}};

// Reference gradient blocks C_upper^T F C_lower in the layout order.
Mat reference_gradient(const Case& c, const Mat& Fa, const Mat& Fb, const Mat& Ca, const Mat& Cb,
                       int n, int nmo) {
  const Mat fa = unpack(Fa, n), fb = unpack(Fb, n);
  // The result is column-major with the upper orbital running fastest, so the pair (a, i) sits at
  // a + nu * i. The denominators and the plane rotations below rely on the same order.
  auto block = [&](const Mat& F, const Mat& C, int u0, int nu, int l0, int nl, double f) {
    Mat B = mul(transpose(cols(C, n, u0, nu), n, nu), mul(F, cols(C, n, l0, nl), n, n, nl), nu, n,
                nl);
    for (double& b : B) b *= f;
    return B;
  };
  Mat g;
  auto append = [&](const Mat& B) { g.insert(g.end(), B.begin(), B.end()); };
  const int v = nmo - c.na;
  if (!c.restricted) {
    append(block(fa, Ca, c.na, v, 0, c.na, 1.0));
    append(block(fb, Cb, c.nb, nmo - c.nb, 0, c.nb, 1.0));
  } else if (c.na == c.nb) {
    append(block(fa, Ca, c.na, v, 0, c.na, 1.0));
  } else {
    const int s = c.na - c.nb;
    // Open and closed orbitals are both occupied for alpha, so mixing them changes only the beta
    // density and only Fb counts. By the same argument virtual x open takes Fa alone, and virtual
    // x closed, which moves both spins, takes the mean.
    append(block(fb, Ca, c.nb, s, 0, c.nb, 1.0));
    append(add(block(fa, Ca, c.na, v, 0, c.nb, 0.5), block(fb, Ca, c.na, v, 0, c.nb, 0.5)));
    append(block(fa, Ca, c.na, v, c.nb, s, 1.0));
  }
  return g;
}

TEST_F(ScfStepAlgebra, OrbitalGradientBlocks) {
  // The window covers columns 1 to 6 of 7, so column 0 is left out. All occupation counts and
  // block offsets are relative to the window, not to the full matrix.
  const int n = 7, first = 1, nmo = 6;
  for (const Case& c : kCases) {
    const Mat Fa = test::random_packed(rng, n), Fb = test::random_packed(rng, n);
    const Mat Ca = test::random_matrix(rng, n, n), Cb = test::random_matrix(rng, n, n);
    put(rec::Fa, Fa);
    put(rec::Fb, Fb);
    put(rec::Ca, Ca);
    put(rec::Cb, Cb);
    // A largest element can never be negative, so the start value shows up if the routine leaves
    // the output unset. For the case with no rotations the expected value is 0.
    double gmax = -1.0;
    scf_orbital_gradient_blocks(rec::test::G, rec::Fa, rec::Fb, rec::Ca, rec::Cb, &gmax, n, first, nmo, c.na, c.nb,
                                c.restricted);
    const Mat ref = reference_gradient(c, Fa, Fb, cols(Ca, n, first, nmo),
                                       cols(Cb, n, first, nmo), n, nmo);
    // A wrong length stops the test here, because the comparison below reads exactly ref.size()
    // values from the record.
    ASSERT_EQ(static_cast<std::int64_t>(ref.size()),
              scf_rotation_length(nmo, c.na, c.nb, c.restricted))
        << c.name;
    double m = 0.0;
    for (double r : ref) m = std::max(m, std::fabs(r));
    EXPECT_NEAR(gmax, m, 1e-14) << c.name;
    if (!ref.empty()) {
      EXPECT_LT(max_diff(get(rec::test::G, ref.size()), ref), 1e-13) << c.name;
    }
    if (!ref.empty()) rec_free(rec::test::G); // its length changes with the case
  }
}

// Denominators e_upper - e_lower (halved for the restricted open-shell
// virtual x closed block) in the layout order.
Mat reference_denominators(const Case& c, const Mat& ea, const Mat& eb, int nmo) {
  // The energies passed in already start at the window. The lower orbital is the outer loop and
  // the upper the inner, which matches the column-major gradient blocks. The restricted branches
  // use ea only.
  Mat d;
  auto block = [&](const Mat& e, int u0, int nu, int l0, int nl, double f) {
    for (int i = 0; i < nl; ++i)
      for (int a = 0; a < nu; ++a) d.push_back(f * (e[u0 + a] - e[l0 + i]));
  };
  if (!c.restricted) {
    block(ea, c.na, nmo - c.na, 0, c.na, 1.0);
    block(eb, c.nb, nmo - c.nb, 0, c.nb, 1.0);
  } else if (c.na == c.nb) {
    block(ea, c.na, nmo - c.na, 0, c.na, 1.0);
  } else {
    block(ea, c.nb, c.na - c.nb, 0, c.nb, 1.0);
    block(ea, c.na, nmo - c.na, 0, c.nb, 0.5);
    block(ea, c.na, nmo - c.na, c.nb, c.na - c.nb, 1.0);
  }
  return d;
}

TEST_F(ScfStepAlgebra, RotationStepAndPreconditioner) {
  const int n = 8, first = 2, nmo = 6;
  for (const Case& c : kCases) {
    // With spread 0.05 the smallest denominator is one level spacing, 0.05, so the shift is 0.25 -
    // 0.05 = 0.2 and the smallest shifted value becomes 0.25. With spread 2.0 the smallest is at
    // least 2 and the shift is 0.
    for (double spread : {0.05, 2.0}) { // small gaps get shifted, large ones not
      Mat ea(n), eb(n);
      for (int i = 0; i < n; ++i) {
        ea[i] = -1.0 + spread * i;
        eb[i] = -0.8 + spread * 1.1 * i;
      }
      put(rec::ea, ea);
      put(rec::eb, eb);
      const Mat d = reference_denominators(c, Mat(ea.begin() + first, ea.end()),
                                           Mat(eb.begin() + first, eb.end()), nmo);
      const std::size_t L = d.size();
      // One shift, set by the smallest denominator over all blocks and both spins, is added to
      // every element. The length test avoids dereferencing the end iterator when there are no
      // rotations.
      const double dmin = L ? *std::min_element(d.begin(), d.end()) : 0.0;
      const double shift = std::max(0.0, 0.25 - dmin);
      if (spread == 2.0 && L) {
        EXPECT_EQ(shift, 0.0) << c.name;
      }
      const Mat g = test::random_matrix(rng, static_cast<int>(L), 2);
      // At least one double is reserved, so the records exist with nonzero size even for the case
      // without rotations, where both calls are still made.
      const std::int64_t bytes = 8 * std::max<std::int64_t>(static_cast<std::int64_t>(L), 1);
      rec_alloc(rec::test::G, 2 * bytes);
      rec_alloc(rec::X, 2 * bytes);
      rec_alloc(rec::test::Z, bytes);
      if (L) put(rec::test::G, g);
      // The last argument selects the vector: 1 reads the second column of the gradient record and
      // writes the second column of the step record, hence the offsets L in the checks.
      scf_rotation_step(rec::X, "G", rec::ea, rec::eb, first, nmo, 0.25, c.na, c.nb, c.restricted, 1);
      // Without a gradient name the routine stores the bare inverse denominators, with no minus
      // sign, which serve as a preconditioner.
      scf_rotation_step(rec::test::Z, nullptr, rec::ea, rec::eb, first, nmo, 0.25, c.na, c.nb, c.restricted, 0);
      if (L) {
        const Mat x = get(rec::X, L, L), z = get(rec::test::Z, L);
        for (std::size_t q = 0; q < L; ++q) {
          EXPECT_NEAR(x[q], -g[L + q] / (d[q] + shift), 1e-14) << c.name << " " << q;
          EXPECT_NEAR(z[q], 1.0 / (d[q] + shift), 1e-14) << c.name << " " << q;
        }
      }
      for (const char* r : {rec::test::Z, rec::X, rec::test::G, rec::eb, rec::ea}) rec_free(r);
    }
  }
}

// The first call is the preconditioned steepest-descent step limited to
// max_step; after an update the inverse Hessian held in the pairs satisfies
// the secant condition H (g - g_old) = s, and the step is -H g.
TEST_F(ScfStepAlgebra, QuasiNewtonStepAndSecantCondition) {
  const int L = 6;
  Mat h0(L), g(L);
  std::uniform_real_distribution<double> u(0.5, 2.0);
  for (int i = 0; i < L; ++i) {
    h0[i] = u(rng);
    g[i] = u(rng) * (i % 2 ? -1.0 : 1.0);
  }
  // The first L values hold the diagonal inverse Hessian, the next two blocks the vectors u and v
  // of the first pair. The gradient record holds the current gradient, then the previous one, then
  // H g.
  rec_alloc(rec::test::Zs, 8 * 5 * L);
  rec_alloc(rec::test::Gs, 8 * 3 * L);
  put(rec::test::Zs, h0);
  put(rec::test::Gs, g);
  int npairs = 0;
  double max_step = 0.5;
  scf_subspace_append(rec::test::Xs, rec::test::Gs, rec::test::Zs, &max_step, &npairs, L, 0);
  Mat s0(L);
  double m = 0.0;
  for (int i = 0; i < L; ++i) m = std::max(m, std::fabs(h0[i] * g[i]));
  // The step limit must really be active here; otherwise the scaling in the next line would not be
  // the one the routine applies.
  ASSERT_GT(m, 0.5);
  // The whole vector is scaled by one factor, which keeps its direction. If the largest component
  // were 2, the factor would be 0.5 / 2 = 0.25.
  for (int i = 0; i < L; ++i) s0[i] = -h0[i] * g[i] * 0.5 / m;
  EXPECT_LT(max_diff(get(rec::test::Xs, L), s0), 1e-15);
  EXPECT_EQ(max_step, 0.5);
  EXPECT_EQ(npairs, 0);
  EXPECT_EQ(max_diff(get(rec::test::Gs, L, L), g), 0.0);

  // New gradient from a positive definite model Hessian: y = A s.
  Mat g1 = g;
  // The coupling to the next component is small against the diagonal, so y.s is at least 0.9 s.s.
  // A positive y.s is what keeps a quasi-Newton update of this kind positive definite.
  for (int i = 0; i < L; ++i) g1[i] += (1.0 + 0.3 * i) * s0[i] + 0.1 * s0[(i + 1) % L];
  // Only the leading L values are replaced. The previous gradient, saved at offset L by the first
  // call, has to survive because the update forms y from the difference.
  put(rec::test::Gs, g1);
  // The limit is set out of reach, so the step stays unscaled. The argument is also an output: on
  // return it holds the largest component of the step taken.
  max_step = 1e9;
  scf_subspace_append(rec::test::Xs, rec::test::Gs, rec::test::Zs, &max_step, &npairs, L, 1);
  ASSERT_EQ(npairs, 1);
  const Mat uu = get(rec::test::Zs, L, L), vv = get(rec::test::Zs, L, 2 * L);
  // Applies H = diag(h0) + u u^T + u v^T + v u^T without forming it: with a = u.y and b = v.y the
  // pair adds (a + b) u + a v. The correction is symmetric.
  auto Happly = [&](const Mat& y) {
    Mat r(L);
    double a = 0.0, b = 0.0;
    for (int i = 0; i < L; ++i) {
      a += uu[i] * y[i];
      b += vv[i] * y[i];
    }
    for (int i = 0; i < L; ++i) r[i] = h0[i] * y[i] + (a + b) * uu[i] + a * vv[i];
    return r;
  };
  Mat y(L);
  for (int i = 0; i < L; ++i) y[i] = g1[i] - g[i];
  EXPECT_LT(max_diff(Happly(y), s0), 1e-13);
  const Mat Hg = Happly(g1);
  Mat step(L);
  double big = 0.0;
  for (int i = 0; i < L; ++i) {
    step[i] = -Hg[i];
    big = std::max(big, std::fabs(step[i]));
  }
  EXPECT_LT(max_diff(get(rec::test::Xs, L), step), 1e-13);
  EXPECT_NEAR(max_step, big, 1e-15);
  EXPECT_EQ(max_diff(get(rec::test::Gs, L, L), g1), 0.0);
  EXPECT_LT(max_diff(get(rec::test::Gs, L, 2 * L), Hg), 1e-13);
}

// Plane rotations pair after pair (upper x_a, lower y_i, angle t):
// x' = cos t x - sin t y, y' = cos t y + sin t x.
void rotate_block(Mat& C, int n, const double* t, int u0, int nu, int l0, int nl) {
  // Rotations that share an orbital do not commute, so the pair order is part of the definition:
  // each later pair acts on columns already changed by earlier ones.
  for (int i = 0; i < nl; ++i)
    for (int a = 0; a < nu; ++a) {
      const double ang = t[a + nu * i], cs = std::cos(ang), sn = std::sin(ang);
      double* x = C.data() + n * (u0 + a);
      double* y = C.data() + n * (l0 + i);
      for (int r = 0; r < n; ++r) {
        // Both old values are saved first, since the second line would otherwise use the already
        // rotated x and the pair would lose its orthonormality.
        const double xo = x[r], yo = y[r];
        x[r] = cs * xo - sn * yo;
        y[r] = cs * yo + sn * xo;
      }
    }
}

TEST_F(ScfStepAlgebra, RotatedOrbitalsStayOrthonormal) {
  const int n = 7, first = 1, nmo = 6;
  for (const Case& c : kCases) {
    const Mat Ca = test::random_orthogonal(rng, n), Cb = test::random_orthogonal(rng, n);
    const std::int64_t L = scf_rotation_length(nmo, c.na, c.nb, c.restricted);
    Mat t = test::random_matrix(rng, static_cast<int>(L), 1);
    for (double& a : t) a *= 0.4;
    put(rec::Ca, Ca);
    put(rec::Cb, Cb);
    // Without rotations no angle record is stored, yet the routine is still called and must return
    // both orbital sets unchanged.
    if (L) put(rec::X, t);
    scf_rotate_orbitals(rec::X, rec::Ca, rec::Cb, n, first, nmo, c.na, c.nb, c.restricted);
    Mat ra = Ca, rb = Cb;
    double* wa = ra.data() + n * first;
    double* wb = rb.data() + n * first;
    Mat wina(wa, wa + n * nmo), winb(wb, wb + n * nmo);
    const int v = nmo - c.na;
    if (!c.restricted) {
      rotate_block(wina, n, t.data(), c.na, v, 0, c.na);
      // The beta angles follow the v * na alpha angles directly, as in the gradient layout.
      rotate_block(winb, n, t.data() + v * c.na, c.nb, nmo - c.nb, 0, c.nb);
    } else if (c.na == c.nb) {
      rotate_block(wina, n, t.data(), c.na, v, 0, c.na);
    } else {
      const int s = c.na - c.nb;
      // The virtual x closed angles start after the s * nb open x closed ones and are applied at
      // half size. The three blocks act in storage order, each on the columns left by the one
      // before.
      Mat half(t.begin() + s * c.nb, t.begin() + s * c.nb + v * c.nb);
      for (double& h : half) h *= 0.5;
      rotate_block(wina, n, t.data(), c.nb, s, 0, c.nb);
      rotate_block(wina, n, half.data(), c.na, v, 0, c.nb);
      rotate_block(wina, n, t.data() + s * c.nb + v * c.nb, c.na, v, c.nb, s);
    }
    std::copy(wina.begin(), wina.end(), wa);
    std::copy(winb.begin(), winb.end(), wb);
    const Mat ga = get(rec::Ca, n * n), gb = get(rec::Cb, n * n);
    EXPECT_LT(max_diff(ga, ra), 1e-14) << c.name;
    // In the restricted cases rb is still the input, so this also requires that the beta orbitals
    // are left alone.
    EXPECT_LT(max_diff(gb, rb), 1e-14) << c.name;
    // Column 0 lies outside the window; the sets stay orthonormal.
    for (int r = 0; r < n; ++r) EXPECT_EQ(ga[r], Ca[r]) << c.name;
    for (const Mat* G : {&ga, &gb}) {
      const Mat O = mul(transpose(*G, n, n), *G, n, n, n);
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) EXPECT_NEAR(O[i + n * j], i == j ? 1.0 : 0.0, 1e-14) << c.name;
    }
    if (L) rec_free(rec::X);
    rec_free(rec::Cb);
    rec_free(rec::Ca);
  }
}

// Canonical orbitals (S = 1, F = Q diag(e) Q^T):
// W = -sum over occupied (both spins) of e_i q_i q_i^T, Tr(W) = -sum e_occ.
TEST_F(ScfStepAlgebra, EnergyWeightedDensityOfCanonicalOrbitals) {
  const int n = 6;
  for (const Case& c : kCases) {
    const Mat Qa = test::random_orthogonal(rng, n);
    const Mat Qb = c.restricted ? Qa : test::random_orthogonal(rng, n);
    Mat ea(n), eb(n);
    for (int i = 0; i < n; ++i) {
      ea[i] = -2.0 + 0.7 * i;
      eb[i] = -1.7 + 0.6 * i;
    }
    // Restricted open-shell cases keep different alpha and beta energies on the same orbitals, so
    // a routine that used one Fock matrix for both spins would fail. Closed shells need equal
    // ones.
    if (c.restricted && c.na == c.nb) eb = ea;
    auto fock = [&](const Mat& Q, const Mat& e) {
      Mat Qe = Q;
      for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) Qe[i + n * j] *= e[j];
      return pack(mul(Qe, transpose(Q, n, n), n, n, n), n);
    };
    put(rec::Fa, fock(Qa, ea));
    put(rec::Fb, fock(Qb, eb));
    put(rec::Ca, Qa);
    put(rec::Cb, Qb);
    scf_energy_weighted_density(rec::W, rec::Fa, rec::Fb, rec::Ca, rec::Cb, n, c.na, c.nb, c.restricted);
    Mat W(n * n, 0.0);
    double tr = 0.0;
    auto occ = [&](const Mat& Q, const Mat& e, int k) {
      for (int i = 0; i < k; ++i) {
        // The trace is gathered alongside the matrix. Three closed orbitals have energies -2.0,
        // -1.3 and -0.6; counted for both spins they give a trace of 7.8.
        tr -= e[i];
        for (int p = 0; p < n; ++p)
          for (int q = 0; q < n; ++q) W[p + n * q] -= e[i] * Q[p + n * i] * Q[q + n * i];
      }
    };
    occ(Qa, ea, c.na);
    occ(Qb, eb, c.nb);
    const Mat got = get(rec::W, test::pk(n));
    EXPECT_LT(max_diff(got, pack(W, n)), 1e-13) << c.name;
    double t = 0.0;
    // In the packed triangle the diagonal element i sits at i(i + 1)/2 + i, that is at 0, 2, 5 and
    // so on.
    for (int i = 0; i < n; ++i) t += got[i * (i + 1) / 2 + i];
    EXPECT_NEAR(t, tr, 1e-13) << c.name;
    for (const char* r : {rec::W, rec::Cb, rec::Ca, rec::Fb, rec::Fa}) rec_free(r);
  }
}

TEST_F(ScfStepAlgebra, TransformationAndBlockProduct) {
  // Having m smaller than n makes the blocks rectangular, so swapped dimensions show up in the
  // result.
  const int n = 7, m = 4;
  const Mat A = test::random_packed(rng, n), C = test::random_matrix(rng, n, n);
  put(rec::test::A, A);
  put(rec::qm_C, C);
  scf_transform_packed_to_mo(rec::test::Amo, rec::test::diag, rec::test::A, rec::qm_C, n, m);
  const Mat Cm = cols(C, n, 0, m);
  const Mat M = mul(transpose(Cm, n, m), mul(unpack(A, n), Cm, n, n, m), m, n, m);
  EXPECT_LT(max_diff(get(rec::test::Amo, test::pk(m)), pack(M, m)), 1e-13);
  const Mat d = get(rec::test::diag, m);
  for (int i = 0; i < m; ++i) EXPECT_NEAR(d[i], M[i + m * i], 1e-13);

  // R = beta R + alpha P B; beta = 0 does not read R (absent here).
  const Mat B = test::random_matrix(rng, n, m), R0 = test::random_matrix(rng, n, m);
  put(rec::test::B, B);
  scf_rec_block_product(rec::test::A, rec::test::B, rec::test::R, n, m, 1.5, 0.0);
  const Mat PB = mul(unpack(A, n), B, n, n, m);
  Mat ref(n * m);
  for (int i = 0; i < n * m; ++i) ref[i] = 1.5 * PB[i];
  EXPECT_LT(max_diff(get(rec::test::R, n * m), ref), 1e-13);
  put(rec::test::R, R0);
  scf_rec_block_product(rec::test::A, rec::test::B, rec::test::R, n, m, -0.5, 2.0);
  for (int i = 0; i < n * m; ++i) ref[i] = 2.0 * R0[i] - 0.5 * PB[i];
  EXPECT_LT(max_diff(get(rec::test::R, n * m), ref), 1e-13);
}

// With C^T S C = 1 and Y = K C the rebuilt exchange matrix reproduces its
// occupied block: K' C = Y; K' agrees with K on the occupied space.
TEST_F(ScfStepAlgebra, ExchangeFromOccupiedBlock) {
  const int n = 7, m = 3;
  const Mat Q = test::random_orthogonal(rng, n);
  Mat dS(n);
  // The eigenvalues run from 0.5 to 2.9. Being positive, they make S a valid overlap matrix and
  // allow the square roots below.
  for (int i = 0; i < n; ++i) dS[i] = 0.5 + 0.4 * i;
  Mat Qd = Q;
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) Qd[i + n * j] *= dS[j];
  const Mat S = pack(mul(Qd, transpose(Q, n, n), n, n, n), n);
  // Eigenvectors of S divided by the root of their eigenvalue satisfy C^T S C = 1: for column 0
  // the product is 0.5 before and 0.5 / 0.5 = 1 after.
  Mat C = cols(Q, n, 0, m);
  for (int j = 0; j < m; ++j)
    for (int i = 0; i < n; ++i) C[i + n * j] /= std::sqrt(dS[j]);
  const Mat K = test::random_packed(rng, n);
  const Mat Y = mul(unpack(K, n), C, n, n, m);
  put(rec::S, S);
  put(rec::Y, Y);
  put(rec::qm_C, C);
  scf_exchange_from_occ_block(rec::test::K, rec::S, rec::Y, rec::qm_C, n, m);
  const Mat Kn = unpack(get(rec::test::K, test::pk(n)), n);
  EXPECT_LT(max_diff(mul(Kn, C, n, n, m), Y), 1e-13);
  const Mat CtKC = mul(transpose(C, n, m), Y, m, n, m);
  EXPECT_LT(max_diff(mul(transpose(C, n, m), mul(Kn, C, n, n, m), m, n, m), CtKC), 1e-13);
}

TEST_F(ScfStepAlgebra, RestrictedOpenShellEffectiveFock) {
  // Orbitals 0 and 1 are closed, 2 and 3 open, 4 to 6 virtual.
  const int n = 7, c = 2, s = 2;
  const Mat Fa = test::random_packed(rng, n), Fb = test::random_packed(rng, n),
            S = test::random_packed(rng, n, 3.0), C = test::random_matrix(rng, n, n);
  put(rec::Fa, Fa);
  put(rec::Fb, Fb);
  put(rec::S, S);
  put(rec::qm_C, C);
  scf_rohf_effective_fock(rec::test::R, rec::Fa, rec::Fb, rec::S, rec::qm_C, c, s, n);
  const Mat fa = unpack(Fa, n), fb = unpack(Fb, n);
  const Mat Ct = transpose(C, n, n);
  const Mat A = mul(Ct, mul(fa, C, n, n, n), n, n, n), B = mul(Ct, mul(fb, C, n, n, n), n, n, n);
  Mat Fm(n * n);
  for (int i = 0; i < n * n; ++i) Fm[i] = 0.5 * (A[i] + B[i]);
  // Open x closed from Fb, virtual x open from Fa, mirrored.
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      // Reading both triangles from element (hi, lo) keeps the matrix symmetric. Pair (0, 3) takes
      // the beta value, (5, 2) the alpha value, and (5, 0) keeps the mean.
      const int lo = std::min(i, j), hi = std::max(i, j);
      if (hi >= c && hi < c + s && lo < c) Fm[i + n * j] = B[hi + n * lo];
      if (hi >= c + s && lo >= c && lo < c + s) Fm[i + n * j] = A[hi + n * lo];
    }
  // For orbitals with C^T S C = 1 over the full space, S C is the inverse of C^T, so this product
  // carries the orbital matrix back to the basis. The random C here is not orthonormal; the
  // formula is compared as plain algebra.
  const Mat SC = mul(unpack(S, n), C, n, n, n);
  const Mat ref = mul(mul(SC, Fm, n, n, n), transpose(SC, n, n), n, n, n);
  EXPECT_LT(max_diff(get(rec::test::R, test::pk(n)), pack(ref, n)), 1e-12);
}

} // namespace
}  // namespace scf_step_algebra_test
} // namespace talvero
