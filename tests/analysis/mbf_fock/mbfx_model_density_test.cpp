// Block model density and idempotency residual: the residual against the
// diagonal blocks of P^2 - P of a dense model density built from the
// definition (both representations, per-block and total trace), directional
// derivatives against central differences in the eigenvector entries, the
// energies and the rotation angles, and the reverse gradients against the
// directional ones (dot-product test). Products of the density with
// symmetric matrices: the value against the dense density, gradients against
// central differences of that reference, the Hessian-vector product of
// tr(P F) against second differences along exponential rotations, and the
// target slopes against differences in the targets.
#include "analysis/mbf_fock/mbfx_model_density.hpp"
#include "analysis/mbf_fock/mbfx_model_products.hpp"

#include "analysis/mbf_fock/mbfx_rotations.hpp"

#include "block_model_reference.hpp"
#include "dense_reference.hpp"
#include "jacobi_eigen.hpp"
#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace talvero {
namespace mbfx_model_density_test {

using dvec = std::vector<double>;
using test::dense_at;
using test::dense_mul;
using test::packed_at;
using test::BlockModel;
using test::block_model_density;

using Model = BlockModel;


// Google Test builds a new fixture object for each TEST_F and calls SetUp before its body, so the
// runtime is initialised ahead of the first kernel call of each test and no test relies on an
// earlier one having run.
class MbfxModelDensity : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(); }
};

// The residual layout of the diagonal blocks of P^2 - P, in the function
// basis (t = 1) or each block's eigenbasis (t = 0).
dvec dense_residual(const Model& m, const dvec& U, const dvec& eps, bool total, int t) {
  // The reference forms the complete N x N matrix P^2 - P first and cuts out the diagonal blocks
  // afterwards. The order matters: a diagonal block of P^2 also collects products of the
  // off-diagonal blocks of P, which squaring each diagonal block by itself would lose.
  const int N = m.N;
  const dvec P = block_model_density(m, U, eps, total);
  dvec R = dense_mul(P, P, N, N, N);
  for (int k = 0; k < N * N; ++k) R[k] -= P[k];
  dvec r;
  for (int b = 0; b < m.nblk; ++b) {
    const int n = m.size(b);
    dvec Rb(n * n);
    for (int l = 0; l < n; ++l)
      for (int k = 0; k < n; ++k) Rb[dense_at(k, l, n)] = R[dense_at(m.offs[b] + k, m.offs[b] + l, N)];
    // For t = 0 the block becomes U_b^T R_b U_b, using that block's own slice of U. This comes
    // before packing, because the halved diagonal below belongs to the elements of the final
    // basis.
    if (t == 0) {
      const dvec Ub(U.begin() + m.uoff(b), U.begin() + m.uoff(b) + n * n);
      Rb = dense_mul(dense_mul(Ub, Rb, n, n, n, true), Ub, n, n, n);
    }
    dvec p = test::dense_to_packed(Rb, n);
    // The kernels' packed residual carries its diagonal elements with a factor 1/2, so the
    // reference applies the same factor. A block of two functions contributes R00 / 2, R10, R11 /
    // 2; without the factor only the off-diagonal elements would match.
    for (int k = 0; k < n; ++k) p[packed_at(k, k)] *= 0.5;
    // Blocks are appended in order, each adding n (n + 1) / 2 values, so a block of three
    // functions adds 6.
    r.insert(r.end(), p.begin(), p.end());
  }
  return r;
}

// Single entry to both residual kernels, so that the tests can loop over the model. The total form
// takes the scalar m.a after nblk, the per-block form takes the array m.c before the offsets. The
// output starts at 7.0: an element the kernel skipped, or added to instead of setting, would show
// up in the comparisons.
dvec residual_of(const Model& m, const dvec& U, const dvec& eps, bool total, int t) {
  dvec r(m.nr, 7.0);
  if (total)
    oos_idem_residual_total(r.data(), U.data(), eps.data(), m.F.data(), m.offs.data(), m.nblk, m.a, t);
  else
    oos_idem_residual(r.data(), U.data(), eps.data(), m.F.data(), m.c.data(), m.offs.data(), m.nblk, t);
  return r;
}

// Runs over the length of a, so b must be at least as long. The reverse-mode checks use it for
// both sides of the identity (J^T w) . d = w . (J d).
double dot(const dvec& a, const dvec& b) {
  double s = 0.0;
  for (std::size_t k = 0; k < a.size(); ++k) s += a[k] * b[k];
  return s;
}

TEST_F(MbfxModelDensity, ResidualIsTheDiagonalBlocksOfPSquaredMinusP) {
  const Model m;
  // The model is far from idempotent, so the comparison is not trivial.
  EXPECT_GT(test::dense_max_diff(residual_of(m, m.U, m.eps, false, 1), dvec(m.nr, 0.0)), 0.05);
  for (bool total : {false, true})
    for (int t : {1, 0})
      EXPECT_LT(test::dense_max_diff(residual_of(m, m.U, m.eps, total, t),
                                     dense_residual(m, m.U, m.eps, total, t)),
                1e-13)
          << total << t;

  // One block: the total model with a = c_0 is the per-block model.
  Model one;
  // The copy starts as the full model and is cut down to its third block, whose eigenvectors begin
  // at uoff(2) and whose energies begin at function 3. The members nU and nth keep the full
  // model's values; residual_of reads neither of them.
  one.offs = {0, 3};
  one.nblk = 1;
  one.N = 3;
  one.U.assign(m.U.begin() + m.uoff(2), m.U.end());
  one.eps.assign(m.eps.begin() + 3, m.eps.end());
  one.F = test::random_symmetric(3, 9);
  one.c = {1.2};
  one.a = 1.2;
  // Three functions give 3 * 4 / 2 = 6 packed residual elements; residual_of sizes its output from
  // this number, so it has to follow the change of the offsets.
  one.nr = 6;
  EXPECT_LT(test::dense_max_diff(residual_of(one, one.U, one.eps, true, 1),
                                 residual_of(one, one.U, one.eps, false, 1)),
            1e-14);
}

// Directional derivatives in the raw eigenvector entries and energies
// against central differences (step 1e-5: errors of order 1e-10), and the
// reverse gradient paired with the direction against w . dr.
TEST_F(MbfxModelDensity, DerivativesAgreeWithDifferencesAndEachOther) {
  const Model m;
  // Each direction has its own seed. The entries of dU are independent random numbers, so U + h dU
  // is no longer orthogonal; the kernels are therefore held to the derivative of their formula in
  // the raw entries, not only along rotations.
  const dvec dU = test::random_values(m.nU, 21), de = test::random_values(m.N, 22);
  const dvec w = test::random_values(m.nr, 23);
  const double h = 1e-5;
  for (bool total : {false, true})
    for (int t : {1, 0}) {
      dvec dr(m.nr, 5.0);
      if (total)
        oos_idem_residual_total_jvp(dr.data(), m.U.data(), m.eps.data(), dU.data(), de.data(),
                                    m.F.data(), m.a, m.offs.data(), m.nblk, t);
      else
        oos_idem_residual_jvp(dr.data(), m.U.data(), m.eps.data(), dU.data(), de.data(), m.F.data(),
                              m.c.data(), m.offs.data(), m.nblk, t);
      // Both arguments move together, so one difference covers the sum of the eigenvector and
      // energy contributions, which is what the directional kernel returns in dr.
      dvec Up = m.U, Um = m.U, ep = m.eps, em = m.eps;
      for (int k = 0; k < m.nU; ++k) Up[k] += h * dU[k], Um[k] -= h * dU[k];
      for (int k = 0; k < m.N; ++k) ep[k] += h * de[k], em[k] -= h * de[k];
      const dvec rp = residual_of(m, Up, ep, total, t), rm = residual_of(m, Um, em, total, t);
      // The step error falls as h^2, about 1e-10, and rounding of about 1e-16 divided by 2h = 2e-5
      // adds some 5e-12, so the bound of 1e-8 leaves room for the size of the third derivatives.
      for (int k = 0; k < m.nr; ++k) EXPECT_NEAR(dr[k], (rp[k] - rm[k]) / (2 * h), 1e-8) << total << t;
      // The reverse kernel below takes the per-block array m.c, so for the total model the check
      // ends with the directional derivative.
      if (total) continue;
      // The gradients start at 3.0 because the kernel has to overwrite them: if it added instead,
      // the left side of the pairing would be off by three times the sum of the entries of dU and
      // de.
      dvec GU(m.nU, 3.0), Ge(m.N, 3.0);
      oos_idem_residual_vjp(GU.data(), Ge.data(), m.U.data(), m.eps.data(), w.data(), m.F.data(),
                            m.c.data(), m.offs.data(), m.nblk, t);
      // Both sides are analytic and contain no difference step, hence a bound near rounding level.
      // A wrong factor in only one of the two kernels breaks the equality even where it would hide
      // in a finite difference.
      EXPECT_NEAR(dot(GU, dU) + dot(Ge, de), dot(w, dr), 1e-12) << t;
    }
}

// Along rotation angles: the directional derivative against central
// differences of the rotated eigenvectors, and the angle gradient paired
// with the direction against w . dr.
TEST_F(MbfxModelDensity, RotationDerivativesAgree) {
  const Model m;
  const dvec dth = test::random_values(m.nth, 31), de = test::random_values(m.N, 32);
  const dvec w = test::random_values(m.nr, 33);
  const double h = 1e-5;
  for (bool total : {false, true})
    for (int t : {1, 0}) {
      dvec dr(m.nr);
      if (total)
        oos_idem_residual_total_jvp_rot(dr.data(), m.U.data(), m.eps.data(), dth.data(), de.data(),
                                        m.F.data(), m.a, m.offs.data(), m.nblk, t);
      else
        oos_idem_residual_jvp_rot(dr.data(), m.U.data(), m.eps.data(), dth.data(), de.data(),
                                  m.F.data(), m.c.data(), m.offs.data(), m.nblk, t);
      // Evaluates the residual at the point s along the direction. The angles are scaled before
      // the rotation is applied to a copy of U, so rotated(h) and rotated(-h) both start from the
      // same unrotated eigenvectors. Terms even in s cancel in the central difference, so only the
      // first-order change of U enters the reference.
      auto rotated = [&](double s) {
        dvec U = m.U, eps = m.eps, ang = dth;
        for (double& x : ang) x *= s;
        mbfx_apply_block_rotations(U.data(), ang.data(), m.offs.data(), m.nblk);
        for (int k = 0; k < m.N; ++k) eps[k] += s * de[k];
        return residual_of(m, U, eps, total, t);
      };
      const dvec rp = rotated(h), rm = rotated(-h);
      for (int k = 0; k < m.nr; ++k) EXPECT_NEAR(dr[k], (rp[k] - rm[k]) / (2 * h), 1e-8) << total << t;
      if (total) continue;
      dvec Gth(m.nth, 3.0), Ge(m.N, 3.0);
      oos_idem_residual_vjp_rot(Gth.data(), Ge.data(), m.U.data(), m.eps.data(), w.data(),
                                m.F.data(), m.c.data(), m.offs.data(), m.nblk, t);
      // Same pairing as for the raw entries, now with the angle gradient in place of the gradient
      // by the entries of U; the energy part is unchanged in form.
      EXPECT_NEAR(dot(Gth, dth) + dot(Ge, de), dot(w, dr), 1e-12) << t;
    }
}

// Derivatives by the matrix operand: the residual's against central
// differences in F (step 1e-5), the Frobenius gradient paired with the
// direction against w . dr, and the density response against differences of
// the dense reference density.
TEST_F(MbfxModelDensity, MatrixOperandDerivatives) {
  const Model m;
  const dvec G = test::random_symmetric(m.N, 81), w = test::random_values(m.nr, 82);
  const double h = 1e-5;
  // Only F is shifted in the two copies. U and eps stay those of m, so the derivative is taken at
  // fixed eigenvectors and energies and the response of an eigen-decomposition to F does not
  // enter.
  Model p = m, q = m;
  for (int k = 0; k < static_cast<int>(G.size()); ++k) p.F[k] += h * G[k], q.F[k] -= h * G[k];
  const dvec Gd = test::packed_to_dense(G, m.N);
  for (bool total : {false, true}) {
    for (int t : {1, 0}) {
      // GF starts from random values because the reverse kernels of this test add to their output,
      // unlike those for U and eps. The start is kept in GF0 and subtracted below; an overwriting
      // kernel would fail the pairing. The output dr, in contrast, has to be overwritten.
      dvec dr(m.nr, 4.0), GF = test::random_symmetric(m.N, 83);
      const dvec GF0 = GF;
      if (total) {
        oos_idem_residual_total_fock_jvp(dr.data(), m.U.data(), m.eps.data(), m.F.data(), G.data(),
                                         m.offs.data(), m.a, m.nblk, t);
        oos_idem_residual_total_fock_vjp(GF.data(), m.F.data(), w.data(), m.U.data(), m.eps.data(),
                                         m.offs.data(), m.a, m.nblk, t);
      } else {
        oos_idem_residual_fock_jvp(dr.data(), m.U.data(), m.eps.data(), m.F.data(), G.data(),
                                   m.c.data(), m.offs.data(), m.nblk, t);
        oos_idem_residual_fock_vjp(GF.data(), m.F.data(), w.data(), m.U.data(), m.eps.data(),
                                   m.c.data(), m.offs.data(), m.nblk, t);
      }
      const dvec rp = residual_of(p, m.U, m.eps, total, t), rm = residual_of(q, m.U, m.eps, total, t);
      for (int k = 0; k < m.nr; ++k) EXPECT_NEAR(dr[k], (rp[k] - rm[k]) / (2 * h), 1e-8) << total << t;
      dvec added(GF.size());
      for (std::size_t k = 0; k < GF.size(); ++k) added[k] = GF[k] - GF0[k];
      // The pairing is done on unpacked matrices since the gradient is meant for the Frobenius
      // product, where an off-diagonal element counts twice. For two functions that is a a' + 2 b
      // b' + c c', while a dot product of the packed arrays would count b b' once.
      EXPECT_NEAR(dot(test::packed_to_dense(added, m.N), Gd), dot(w, dr), 1e-12) << total << t;
    }
    // The response kernels take the direction G but not F, so they describe a density that changes
    // linearly with F at fixed U and eps. Its central difference then has rounding error only.
    dvec Y(G.size(), 6.0);
    if (total)
      oos_density_response_total(Y.data(), G.data(), m.U.data(), m.eps.data(), m.offs.data(), m.nblk);
    else
      oos_density_response(Y.data(), G.data(), m.U.data(), m.eps.data(), m.offs.data(), m.nblk);
    const dvec Pp = block_model_density(p, m.U, m.eps, total), Pm = block_model_density(q, m.U, m.eps, total);
    const dvec Yd = test::packed_to_dense(Y, m.N);
    // All N x N elements are compared, so the off-diagonal blocks of the response are covered as
    // well as the diagonal ones.
    for (int k = 0; k < m.N * m.N; ++k) EXPECT_NEAR(Yd[k], (Pp[k] - Pm[k]) / (2 * h), 1e-8) << total;
  }
}

// Derivatives by the trace targets: the residual's against central
// differences in c, the Jacobian against the directional form, the slope
// against differences of w . r, the curvature against differences of the
// slope, and the slope's own derivatives against differences and against
// each other.
TEST_F(MbfxModelDensity, TraceTargetDerivatives) {
  const Model m;
  const dvec w = test::random_values(m.nr, 91), sigma = test::random_values(m.nblk, 92);
  const double h = 1e-5;
  // Returns a copy with c moved by s dc and leaves m itself alone, so the plus and minus points
  // are independent of each other.
  auto shifted = [&](const dvec& dc, double s) {
    Model p = m;
    for (int b = 0; b < m.nblk; ++b) p.c[b] += s * dc[b];
    return p;
  };
  // Slope of w . r by each c_b at a chosen model, U and eps. The weights w are captured and fixed,
  // which lets the same helper serve differences in c (other model, same U) and differences in U
  // and eps (same model, other U).
  auto slope = [&](const Model& p, const dvec& U, const dvec& eps, int t) {
    dvec s(p.nblk, 0.0);
    oos_trace_slope(s.data(), w.data(), U.data(), eps.data(), p.F.data(), p.c.data(),
                    p.offs.data(), p.nblk, t);
    return s;
  };
  for (int t : {1, 0}) {
    dvec dr(m.nr, 3.0);
    oos_idem_residual_trace_jvp(dr.data(), m.U.data(), m.eps.data(), m.F.data(), m.c.data(),
                                sigma.data(), m.offs.data(), m.nblk, t);
    const dvec rp = residual_of(shifted(sigma, h), m.U, m.eps, false, t);
    const dvec rm = residual_of(shifted(sigma, -h), m.U, m.eps, false, t);
    for (int k = 0; k < m.nr; ++k) EXPECT_NEAR(dr[k], (rp[k] - rm[k]) / (2 * h), 1e-8) << t;

    const dvec s = slope(m, m.U, m.eps, t);
    // Hc is a packed lower triangle of nblk (nblk + 1) / 2 elements. The curvature kernel adds to
    // it, so it starts at 0.5 and that amount is taken off again in the checks; cj starts at zero.
    dvec Hc(m.nblk * (m.nblk + 1) / 2, 0.5), cj(m.nblk, 0.0);
    const dvec ones(m.nblk, 1.0);
    oos_trace_curvature(Hc.data(), w.data(), m.U.data(), m.eps.data(), m.offs.data(), m.nblk, t);
    // The curvature is diagonal in the blocks, so applying it to a vector of ones must return
    // exactly its diagonal, which is compared with Hc below.
    oos_trace_curvature_jvp(cj.data(), w.data(), m.U.data(), m.eps.data(), ones.data(),
                            m.offs.data(), m.nblk, t);
    for (int b = 0; b < m.nblk; ++b) {
      // A unit direction moves one c_b at a time, so each difference isolates a single element of
      // the slope or of the curvature's diagonal.
      dvec e(m.nblk, 0.0);
      e[b] = 1.0;
      const Model p = shifted(e, h), q = shifted(e, -h);
      const double fp = dot(w, residual_of(p, m.U, m.eps, false, t));
      const double fm = dot(w, residual_of(q, m.U, m.eps, false, t));
      EXPECT_NEAR(s[b], (fp - fm) / (2 * h), 1e-8) << t;
      // The curvature kernel takes no c, so the slope it belongs to is linear in c and this
      // difference carries no step error, only rounding.
      const double ref = (slope(p, m.U, m.eps, t)[b] - slope(q, m.U, m.eps, t)[b]) / (2 * h);
      // b (b + 3) / 2 is the packed position of the diagonal element b, that is b (b + 1) / 2 + b:
      // 0, 2, 5 for b = 0, 1, 2. The 0.5 removed is the starting value of Hc.
      EXPECT_NEAR(Hc[b * (b + 3) / 2] - 0.5, ref, 1e-8) << t;
      EXPECT_NEAR(cj[b], Hc[b * (b + 3) / 2] - 0.5, 1e-15);
      // The elements left of the diagonal must still hold their starting value bit for bit: the
      // kernel may not even add a computed near-zero there, hence EXPECT_EQ.
      for (int a = 0; a < b; ++a) EXPECT_EQ(Hc[b * (b + 1) / 2 + a], 0.5);
    }

    const dvec dU = test::random_values(m.nU, 93), de = test::random_values(m.N, 94);
    const dvec dth = test::random_values(m.nth, 95);
    dvec ds(m.nblk), GU(m.nU), Ge(m.N), dsr(m.nblk), Gth(m.nth), Ge2(m.N);
    // Mixed second derivative: the change of the slopes when U and eps move along (dU, de). The
    // sizes of ds and of the gradients below differ, one value per block against one per entry of
    // U or energy.
    oos_trace_slope_jvp(ds.data(), m.U.data(), m.eps.data(), dU.data(), de.data(), w.data(),
                        m.F.data(), m.c.data(), m.offs.data(), m.nblk, t);
    dvec Up = m.U, Um = m.U, ep = m.eps, em = m.eps;
    for (int k = 0; k < m.nU; ++k) Up[k] += h * dU[k], Um[k] -= h * dU[k];
    for (int k = 0; k < m.N; ++k) ep[k] += h * de[k], em[k] -= h * de[k];
    const dvec sp = slope(m, Up, ep, t), sm = slope(m, Um, em, t);
    for (int b = 0; b < m.nblk; ++b) EXPECT_NEAR(ds[b], (sp[b] - sm[b]) / (2 * h), 1e-8) << t;
    oos_trace_slope_vjp(GU.data(), Ge.data(), m.U.data(), m.eps.data(), w.data(), m.F.data(),
                        m.c.data(), sigma.data(), m.offs.data(), m.nblk, t);
    // Here sigma takes the role that w has for the residual: it weights the slopes, and the
    // reverse kernel returns the gradient of sigma . s by U and eps.
    EXPECT_NEAR(dot(GU, dU) + dot(Ge, de), dot(sigma, ds), 1e-12) << t;
    // The angle forms are checked against each other only. Agreement of the two ties the reverse
    // form to the directional one but does not test either against a difference.
    oos_trace_slope_jvp_rot(dsr.data(), m.U.data(), m.eps.data(), dth.data(), de.data(), w.data(),
                            m.F.data(), m.c.data(), m.offs.data(), m.nblk, t);
    oos_trace_slope_vjp_rot(Gth.data(), Ge2.data(), m.U.data(), m.eps.data(), w.data(), m.F.data(),
                            m.c.data(), sigma.data(), m.offs.data(), m.nblk, t);
    EXPECT_NEAR(dot(Gth, dth) + dot(Ge2, de), dot(sigma, dsr), 1e-12) << t;
  }
  // Block b owns the nr consecutive values from b * nr on. The Jacobian kernel has no basis
  // argument; its values are those of the eigenbasis form, so the reference calls below pass 0 as
  // the last argument.
  dvec Jc(m.nblk * m.nr, 8.0), col(m.nr);
  oos_idem_residual_trace_jacobian(Jc.data(), m.U.data(), m.eps.data(), m.F.data(), m.c.data(),
                                   m.offs.data(), m.nblk);
  for (int b = 0; b < m.nblk; ++b) {
    dvec e(m.nblk, 0.0);
    e[b] = 1.0;
    oos_idem_residual_trace_jvp(col.data(), m.U.data(), m.eps.data(), m.F.data(), m.c.data(),
                                e.data(), m.offs.data(), m.nblk, 0);
    for (int k = 0; k < m.nr; ++k) EXPECT_NEAR(Jc[b * m.nr + k], col[k], 1e-15);
  }
}

// With zero blocks the offsets hold the single value 0 and the kernels must return without
// writing. The model's other arrays are passed as they are, although none of their blocks is
// addressed.
TEST_F(MbfxModelDensity, NoBlocksLeavesOutputsUntouched) {
  const Model m;
  dvec r(4, 2.5);
  const int offs[] = {0};
  oos_idem_residual(r.data(), m.U.data(), m.eps.data(), m.F.data(), m.c.data(), offs, 0, 1);
  // The block count comes before the scalar here: 0 blocks, 1.0 for the scalar, then the function
  // basis.
  oos_idem_residual_total(r.data(), m.U.data(), m.eps.data(), m.F.data(), offs, 0, 1.0, 1);
  for (double x : r) EXPECT_EQ(x, 2.5);
}

} // namespace mbfx_model_density_test
} // namespace talvero

namespace talvero {
namespace mbfx_model_products_test {

using dvec = std::vector<double>;
using test::BlockModel;
using test::dense_mul;

// The same initialisation as for the density tests, needed again because these tests belong to
// their own fixture and can be run alone.
class MbfxModelProducts : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(); }
};

double dot(const dvec& a, const dvec& b) {
  double s = 0.0;
  for (std::size_t k = 0; k < a.size(); ++k) s += a[k] * b[k];
  return s;
}

// <P, G> of the dense reference density (G packed).
double dense_dot(const BlockModel& m, const dvec& U, const dvec& eps, const dvec& G, bool total) {
  // G is unpacked to its full symmetric form, so the sum over all N x N products equals tr(P G)
  // with off-diagonal elements counted twice. The product kernels are measured against this value,
  // which does not use them.
  const dvec P = test::block_model_density(m, U, eps, total);
  return dot(P, test::packed_to_dense(G, m.N));
}

// U exp(s K_b) per block, K from the angle direction (the first-order change
// U K is what the kernels call the rotation direction).
dvec exp_rotated(const BlockModel& m, const dvec& U, const dvec& dth, double s) {
  dvec I(m.nU, 0.0), K(m.nU), out(m.nU);
  for (int b = 0; b < m.nblk; ++b)
    for (int p = 0; p < m.size(b); ++p) I[m.uoff(b) + p * m.size(b) + p] = 1.0;
  mbfx_block_apply_antisym(K.data(), I.data(), dth.data(), m.offs.data(), m.nblk);
  for (int b = 0; b < m.nblk; ++b) {
    const int n = m.size(b), o = m.uoff(b);
    // Each block is handled alone, with K scaled by s before the series. E starts as the identity,
    // the zeroth term, and T holds the latest term.
    dvec Kb(K.begin() + o, K.begin() + o + n * n), E = test::dense_identity(n), T = E;
    for (double& x : Kb) x *= s;
    // Taylor series of the exponential: T becomes sK, then (sK)^2 / 2, then (sK)^3 / 6, since each
    // pass multiplies by sK and divides by k. With the steps used here, at most 1e-4, the terms
    // vanish below rounding long before the 29th.
    for (int k = 1; k < 30; ++k) {
      T = dense_mul(T, Kb, n, n, n);
      for (double& x : T) x /= k;
      for (int q = 0; q < n * n; ++q) E[q] += T[q];
    }
    // The exponential multiplies from the right and so mixes the columns of U_b. It is exact to
    // second order in s, which the second differences below need: a rotation that agreed with U K
    // only to first order would change their result.
    const dvec Ub(U.begin() + o, U.begin() + o + n * n), R = dense_mul(Ub, E, n, n, n);
    for (int q = 0; q < n * n; ++q) out[o + q] = R[q];
  }
  return out;
}

TEST_F(MbfxModelProducts, DotMatchesTheDenseDensity) {
  const BlockModel m;
  const dvec G = test::random_symmetric(m.N, 41);
  // The result starts at 9.0 and must be overwritten. In the second call e still holds the first
  // value, so the exact zero for G = 0 also shows that nothing is carried over.
  double e = 9.0;
  oos_model_density_dot(&e, m.U.data(), m.eps.data(), G.data(), m.F.data(), m.c.data(),
                        m.offs.data(), m.nblk);
  EXPECT_NEAR(e, dense_dot(m, m.U, m.eps, G, false), 1e-13);
  const dvec Z(G.size(), 0.0);
  oos_model_density_dot(&e, m.U.data(), m.eps.data(), Z.data(), m.F.data(), m.c.data(),
                        m.offs.data(), m.nblk);
  EXPECT_EQ(e, 0.0);
}

// Gradients paired with a direction against central differences (step
// 1e-5) of the dense reference, raw entries and angles, both models.
TEST_F(MbfxModelProducts, DotGradientsAgreeWithDifferences) {
  const BlockModel m;
  const dvec G = test::random_symmetric(m.N, 42);
  const dvec dU = test::random_values(m.nU, 43), de = test::random_values(m.N, 44);
  const dvec dth = test::random_values(m.nth, 45);
  const double h = 1e-5;
  for (bool total : {false, true}) {
    // All four gradients start at 2.0 to show that the kernels set them. Raw and angle forms are
    // filled from the same point, so their energy parts can be compared directly.
    dvec GU(m.nU, 2.0), Ge(m.N, 2.0), Gth(m.nth, 2.0), Ge2(m.N, 2.0);
    if (total) {
      oos_density_dot_total_vjp(GU.data(), Ge.data(), m.U.data(), m.eps.data(), G.data(),
                                m.F.data(), m.a, m.offs.data(), m.nblk);
      oos_density_dot_total_vjp_rot(Gth.data(), Ge2.data(), m.U.data(), m.eps.data(), G.data(),
                                    m.F.data(), m.a, m.offs.data(), m.nblk);
    } else {
      oos_density_dot_vjp(GU.data(), Ge.data(), m.U.data(), m.eps.data(), G.data(), m.F.data(),
                          m.c.data(), m.offs.data(), m.nblk);
      oos_density_dot_vjp_rot(Gth.data(), Ge2.data(), m.U.data(), m.eps.data(), G.data(),
                              m.F.data(), m.c.data(), m.offs.data(), m.nblk);
    }
    // The gradient by the energies does not depend on how a change of U is described, so both
    // forms must give the same values; Ge may therefore stand in for Ge2 in the angle check below.
    EXPECT_LT(test::dense_max_diff(Ge, Ge2), 1e-15);
    // Reference along the raw direction: entries of U move on straight lines and lose their
    // orthogonality, which the dense density has to accept just as the kernel does.
    auto raw = [&](double s) {
      dvec U = m.U, eps = m.eps;
      for (int k = 0; k < m.nU; ++k) U[k] += s * dU[k];
      for (int k = 0; k < m.N; ++k) eps[k] += s * de[k];
      return dense_dot(m, U, eps, G, total);
    };
    EXPECT_NEAR(dot(GU, dU) + dot(Ge, de), (raw(h) - raw(-h)) / (2 * h), 1e-8) << total;
    // Reference along the angles: the energies move linearly while U follows the exponential path.
    auto rot = [&](double s) {
      dvec eps = m.eps;
      for (int k = 0; k < m.N; ++k) eps[k] += s * de[k];
      return dense_dot(m, exp_rotated(m, m.U, dth, s), eps, G, total);
    };
    EXPECT_NEAR(dot(Gth, dth) + dot(Ge, de), (rot(h) - rot(-h)) / (2 * h), 1e-8) << total;
  }
}

// The Hessian of E = tr(P F): raw form against differences of the raw
// gradient, angle form against the second difference of E along
// exponential rotations (step 1e-4), and linear in the direction.
TEST_F(MbfxModelProducts, EnergyHessianVectorProducts) {
  const BlockModel m;
  const dvec dU = test::random_values(m.nU, 51), de = test::random_values(m.N, 52);
  const dvec dth = test::random_values(m.nth, 53);
  dvec HU(m.nU), He(m.N);
  oos_density_energy_hvp(HU.data(), He.data(), m.U.data(), m.eps.data(), dU.data(), de.data(),
                         m.F.data(), m.c.data(), m.offs.data(), m.nblk);
  const double h = 1e-5;
  // Gradient of tr(P F) at a shifted point. F is passed twice, once as the matrix contracted with
  // P and once as the operand of the model; both stay fixed while U and eps move. The two parts
  // are joined, so entries from nU on belong to the energies.
  auto grad = [&](double s) {
    dvec U = m.U, eps = m.eps, GU(m.nU), Ge(m.N);
    for (int k = 0; k < m.nU; ++k) U[k] += s * dU[k];
    for (int k = 0; k < m.N; ++k) eps[k] += s * de[k];
    oos_density_dot_vjp(GU.data(), Ge.data(), U.data(), eps.data(), m.F.data(), m.F.data(),
                        m.c.data(), m.offs.data(), m.nblk);
    GU.insert(GU.end(), Ge.begin(), Ge.end());
    return GU;
  };
  const dvec gp = grad(h), gm = grad(-h);
  for (int k = 0; k < m.nU + m.N; ++k)
    EXPECT_NEAR(k < m.nU ? HU[k] : He[k - m.nU], (gp[k] - gm[k]) / (2 * h), 1e-7) << k;

  dvec Hth(m.nth), He2(m.N);
  oos_density_energy_hvp_rot(Hth.data(), He2.data(), m.U.data(), m.eps.data(), dth.data(),
                             de.data(), m.F.data(), m.c.data(), m.offs.data(), m.nblk);
  // The energy along the path with U exponential and eps linear in s. Its second derivative at s =
  // 0 is the quadratic form d . H d, which is the only combination of the angle Hessian this check
  // sees.
  auto E = [&](double s) {
    dvec eps = m.eps;
    for (int k = 0; k < m.N; ++k) eps[k] += s * de[k];
    return dense_dot(m, exp_rotated(m, m.U, dth, s), eps, m.F, false);
  };
  // A second difference divides by the square of the step, so the step is larger than for first
  // derivatives. Rounding of 1e-15 in E becomes 1e-7 after division by 1e-8; with a step of 1e-5
  // it would become 1e-5, as large as the bound.
  const double k2 = 1e-4;
  EXPECT_NEAR(dot(Hth, dth) + dot(He2, de), (E(k2) - 2 * E(0) + E(-k2)) / (k2 * k2), 1e-5);

  // A product linear in the direction is zero for a zero direction. Hth and He2 still hold the
  // previous result, so terms independent of the direction and leftovers of an adding kernel would
  // both show.
  const dvec zth(m.nth, 0.0), ze(m.N, 0.0);
  oos_density_energy_hvp_rot(Hth.data(), He2.data(), m.U.data(), m.eps.data(), zth.data(),
                             ze.data(), m.F.data(), m.c.data(), m.offs.data(), m.nblk);
  for (double x : Hth) EXPECT_NEAR(x, 0.0, 1e-15);
  for (double x : He2) EXPECT_NEAR(x, 0.0, 1e-15);
}

// s_b = de/dc_b against differences in the targets; its directional
// derivative against differences in (U, eps); the seeded gradient against
// the directional one; the Jacobian against the angle gradient for unit
// weights.
TEST_F(MbfxModelProducts, TargetSlopesAndTheirDerivatives) {
  const BlockModel m;
  const dvec G = test::random_symmetric(m.N, 61);
  dvec s(m.nblk);
  // This kernel takes neither c nor F, so tr(P G) is linear in each c_b with a slope set by U, eps
  // and G alone, and the differences below have rounding error only.
  oos_density_trace_slope(s.data(), m.U.data(), m.eps.data(), G.data(), m.offs.data(), m.nblk);
  const double h = 1e-5;
  for (int b = 0; b < m.nblk; ++b) {
    BlockModel p = m, q = m;
    p.c[b] += h;
    q.c[b] -= h;
    EXPECT_NEAR(s[b], (dense_dot(p, m.U, m.eps, G, false) - dense_dot(q, m.U, m.eps, G, false)) / (2 * h),
                1e-8);
  }
  const dvec dU = test::random_values(m.nU, 62), de = test::random_values(m.N, 63);
  const dvec dth = test::random_values(m.nth, 64), sigma = test::random_values(m.nblk, 65);
  dvec ds(m.nblk), sp(m.nblk), sm(m.nblk);
  // The slopes depend on U and eps, so they have a directional derivative of their own; it is
  // compared with slopes recomputed at the two shifted points.
  oos_density_trace_slope_jvp(ds.data(), m.U.data(), m.eps.data(), dU.data(), de.data(), G.data(),
                              m.offs.data(), m.nblk);
  dvec Up = m.U, Um = m.U, ep = m.eps, em = m.eps;
  for (int k = 0; k < m.nU; ++k) Up[k] += h * dU[k], Um[k] -= h * dU[k];
  for (int k = 0; k < m.N; ++k) ep[k] += h * de[k], em[k] -= h * de[k];
  oos_density_trace_slope(sp.data(), Up.data(), ep.data(), G.data(), m.offs.data(), m.nblk);
  oos_density_trace_slope(sm.data(), Um.data(), em.data(), G.data(), m.offs.data(), m.nblk);
  for (int b = 0; b < m.nblk; ++b) EXPECT_NEAR(ds[b], (sp[b] - sm[b]) / (2 * h), 1e-8);

  dvec GU(m.nU), Ge(m.N);
  oos_density_trace_slope_vjp(GU.data(), Ge.data(), m.U.data(), m.eps.data(), G.data(),
                              sigma.data(), m.offs.data(), m.nblk);
  // Pairs the reverse form, seeded with sigma, with the directional one just checked against
  // differences, so the gradient is tied to the reference through ds.
  EXPECT_NEAR(dot(GU, dU) + dot(Ge, de), dot(sigma, ds), 1e-12);

  dvec dsr(m.nblk), Gth(m.nth), Ge2(m.N);
  oos_density_trace_slope_jvp_rot(dsr.data(), m.U.data(), m.eps.data(), dth.data(), de.data(),
                                  G.data(), m.offs.data(), m.nblk);
  oos_density_trace_slope_vjp_rot(Gth.data(), Ge2.data(), m.U.data(), m.eps.data(), G.data(),
                                  sigma.data(), m.offs.data(), m.nblk);
  EXPECT_NEAR(dot(Gth, dth) + dot(Ge2, de), dot(sigma, dsr), 1e-12);

  // One row of the Jacobian holds the nth angles first and the N energies after them, and row b
  // starts at b * d. The two loops at the end of the test read the parts at offsets 0 and nth.
  const int d = m.nth + m.N;
  dvec Js(m.nblk * d, 4.0);
  oos_density_trace_slope_jacobian(Js.data(), m.U.data(), m.eps.data(), G.data(), m.offs.data(),
                                   m.nblk);
  for (int b = 0; b < m.nblk; ++b) {
    dvec unit(m.nblk, 0.0);
    // A unit seed makes the reverse kernel return the gradient of the single slope s_b, which is
    // row b of the Jacobian.
    unit[b] = 1.0;
    oos_density_trace_slope_vjp_rot(Gth.data(), Ge2.data(), m.U.data(), m.eps.data(), G.data(),
                                    unit.data(), m.offs.data(), m.nblk);
    for (int k = 0; k < m.nth; ++k) EXPECT_NEAR(Js[b * d + k], Gth[k], 1e-14) << b << " " << k;
    for (int k = 0; k < m.N; ++k) EXPECT_NEAR(Js[b * d + m.nth + k], Ge2[k], 1e-14) << b;
  }
}

// Second derivatives of w . r: the raw Hessian-vector product against
// differences of the reverse gradient, the angle form against the second
// difference along exponential rotations (step 1e-4), zero for a zero
// direction.
TEST_F(MbfxModelProducts, ResidualHessianVectorProducts) {
  const BlockModel m;
  // The weights stay fixed, which turns the residual vector into the scalar w . r; its Hessian is
  // what the kernels apply to a direction.
  const dvec w = test::random_values(m.nr, 101);
  const dvec dU = test::random_values(m.nU, 102), de = test::random_values(m.N, 103);
  const dvec dth = test::random_values(m.nth, 104);
  const double h = 1e-5;
  for (int t : {1, 0}) {
    dvec HU(m.nU), He(m.N);
    oos_idem_residual_hvp(HU.data(), He.data(), m.U.data(), m.eps.data(), dU.data(), de.data(),
                          w.data(), m.F.data(), m.c.data(), m.offs.data(), m.nblk, t);
    // Reverse gradient of w . r at a point shifted along the raw direction, entries of U first and
    // energies after them. The reference therefore rests on the reverse kernel, which the density
    // tests check on its own.
    auto grad = [&](double s) {
      dvec U = m.U, eps = m.eps, GU(m.nU), Ge(m.N);
      for (int k = 0; k < m.nU; ++k) U[k] += s * dU[k];
      for (int k = 0; k < m.N; ++k) eps[k] += s * de[k];
      oos_idem_residual_vjp(GU.data(), Ge.data(), U.data(), eps.data(), w.data(), m.F.data(),
                            m.c.data(), m.offs.data(), m.nblk, t);
      GU.insert(GU.end(), Ge.begin(), Ge.end());
      return GU;
    };
    const dvec gp = grad(h), gm = grad(-h);
    for (int k = 0; k < m.nU + m.N; ++k)
      EXPECT_NEAR(k < m.nU ? HU[k] : He[k - m.nU], (gp[k] - gm[k]) / (2 * h), 1e-7) << t << " " << k;

    dvec Hth(m.nth), He2(m.N);
    oos_idem_residual_hvp_rot(Hth.data(), He2.data(), m.U.data(), m.eps.data(), dth.data(),
                              de.data(), w.data(), m.F.data(), m.c.data(), m.offs.data(), m.nblk, t);
    // Uses the residual kernel itself rather than the dense reference. U is rotated afresh from
    // m.U for each s, so f(0) is the value at the unrotated point.
    auto f = [&](double s) {
      dvec eps = m.eps, r(m.nr);
      for (int k = 0; k < m.N; ++k) eps[k] += s * de[k];
      const dvec U = exp_rotated(m, m.U, dth, s);
      oos_idem_residual(r.data(), U.data(), eps.data(), m.F.data(), m.c.data(), m.offs.data(),
                        m.nblk, t);
      return dot(w, r);
    };
    const double k2 = 1e-4;
    // Only the contraction with the direction itself is compared, and the curvature of the
    // exponential path is part of it; a Hessian taken along raw straight lines would differ by the
    // gradient times the second-order change of U.
    EXPECT_NEAR(dot(Hth, dth) + dot(He2, de), (f(k2) - 2 * f(0) + f(-k2)) / (k2 * k2), 1e-5) << t;

    const dvec zth(m.nth, 0.0), ze(m.N, 0.0);
    oos_idem_residual_hvp_rot(Hth.data(), He2.data(), m.U.data(), m.eps.data(), zth.data(),
                              ze.data(), w.data(), m.F.data(), m.c.data(), m.offs.data(), m.nblk, t);
    for (double x : Hth) EXPECT_NEAR(x, 0.0, 1e-15);
    for (double x : He2) EXPECT_NEAR(x, 0.0, 1e-15);
  }
}

} // namespace mbfx_model_products_test
} // namespace talvero
