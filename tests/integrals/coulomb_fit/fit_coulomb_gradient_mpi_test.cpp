// The fitted-Coulomb derivative drivers on any number of processes: the
// master's result equals the single-process assembly from the kernels and
// block routines (to rounding), or the cross relations between the drivers
// (c^T y = the three-centre gradient, b^T z = the metric gradient, D . dJ =
// the three-centre gradient of the range's atoms); the other processes'
// outputs stay untouched. With three atoms and four processes one process
// owns no row.
#include "integrals/coulomb_fit/fit_coulomb_derivatives.hpp"
#include "integrals/coulomb_fit/fit_coulomb_gradient.hpp"
#include "integrals/coulomb_fit/fit_metric_terms.hpp"

#include "fit_gradient_support.hpp"
#include "integrals/nuclear/hessian_accumulation.hpp"
#include "runtime/run.hpp"

#include <gtest/gtest.h>

namespace talvero::test {
namespace fit_coulomb_gradient_mpi_test {
namespace {

// One test geometry: three coordinates per atom in coords, and in element the index of each atom's
// shells in the orbital and fit element lists.
struct Layout {
  std::vector<double> coords;
  std::vector<int> element;
};

// Three bonded-range atoms, a pair more than 10 apart, and a single atom, for which the two-centre
// metric has no atom pair and its derivatives vanish.
std::vector<Layout> layouts() {
  return {{{0.0, 0.0, 0.0, 1.5, 0.3, -0.2, -0.6, 1.4, 0.9}, {0, 1, 1}},
          {{0.0, 0.0, 0.0, 0.4, -0.3, 10.5}, {0, 1}},
          {{0.2, -0.1, 0.3}, {0}}};
}

// Largest magnitude, used as the scale of relative bounds. The tiny floor keeps it positive for an
// all-zero reference, where the bound then in effect demands exact zeros from the driver.
double largest(const std::vector<double>& v) {
  double m = 1e-300;
  for (double x : v) m = std::max(m, std::fabs(x));
  return m;
}

// Serial three-centre Hessian term from the 21-component sums.
std::vector<double> kernel_hessian(const FitSystem& sys, const double* D, const double* c, int sets,
                                   double thr) {
  const basis_rec* ob = sys.orbital;
  const basis_rec* fb = sys.fit;
  const int natom = ob->natom, nfit = fb->nf, dim = 3 * natom;
  const std::size_t U = sys.packed();
  std::vector<double> H(static_cast<std::size_t>(dim) * (dim + 1) / 2, 0.0);
  void* mark = mem(nullptr, 8, 1);
  // The fit records of every atom are built once, before the pair loop, so that they lie below the
  // pair lists on the memory stack and survive the release after each pair.
  std::vector<prim_centre_rec*> fits(natom), tails(natom);
  std::vector<int> counts(natom);
  for (int k = 0; k < natom; ++k) {
    const int f0 = fb->atom_first[k], nk = fb->atom_first[k + 1] - f0;
    // The length is at least one so that an atom without fit functions still gets a valid buffer.
    std::vector<double> part(static_cast<std::size_t>(std::max(nk, 1)) * sets);
    // Repacks the coefficients from (set, all fit functions) to (set, functions of atom k), the
    // layout the block routine is given for this atom's shells.
    for (int s = 0; s < sets; ++s)
      for (int a = 0; a < nk; ++a) part[s * nk + a] = c[static_cast<std::size_t>(s) * nfit + f0 + a];
    gint_shell_blocks(&fits[k], &tails[k], &counts[k], ob->coords + 3 * k, fb->sets[k],
                      part.data(), sets);
  }
  for (int i = 0; i < natom; ++i)
    for (int j = 0; j <= i; ++j) {
      const int gi = ob->atom_first[i], ni = ob->atom_first[i + 1] - gi;
      const int gj = ob->atom_first[j], nj = ob->atom_first[j + 1] - gj;
      // Density block with the function on atom j running fastest. Only pairs j <= i are visited,
      // so an off-diagonal block is doubled to stand for its transpose; the diagonal block already
      // holds both orders of each product.
      std::vector<double> block(static_cast<std::size_t>(nj) * ni * sets);
      for (int s = 0; s < sets; ++s)
        for (int b = 0; b < ni; ++b)
          for (int a = 0; a < nj; ++a)
            block[(static_cast<std::size_t>(s) * ni + b) * nj + a] =
                (j != i ? 2.0 : 1.0) * packed_at(D + s * U, gj + a, gi + b);
      prim_pair_rec* pairs = nullptr;
      int np = 0;
      gint_pairs_by_exponent(&pairs, &np, ob->coords + 3 * j, ob->coords + 3 * i, ob->sets[j],
                             ob->sets[i], thr, 2, 21 * sets, 0, j - i);
      // If the threshold leaves no primitive pair, this atom pair contributes nothing.
      if (np == 0) continue;
      gint_prim_2c_hess(pairs, ob->coords + 3 * j, ob->coords + 3 * i, ob->sets[j], ob->sets[i],
                        block.data(), np, sets, 0);
      for (int k = 0; k < natom; ++k) {
        // The 21 sums cover the two orbital centres only: six for AA, six for BB, nine for AB.
        // Derivatives on fit atom k follow from translational invariance, hence its offset 3k in
        // the accumulation.
        double sums[21];
        int2e_coulomb3c_grad_kernel(fits[k], tails[k], pairs, sums, counts[k], np, 0.0, thr, sets,
                                    21);
        gint_hess_add_pair_full(H.data(), sums, 3 * j, 3 * i, 3 * k);
      }
      mem(pairs, 0, -1);
    }
  mem(mark, 0, -1);
  return H;
}

// Serial metric Hessian term from the second-derivative kernel.
std::vector<double> kernel_metric_hessian(const basis_rec* fb, const double* a, const double* b,
                                          int sets) {
  const int natom = fb->natom, nfit = fb->nf, dim = 3 * natom;
  std::vector<double> H(static_cast<std::size_t>(dim) * (dim + 1) / 2, 0.0);
  void* mark = mem(nullptr, 8, 1);
  // Only pairs of different atoms enter: a block with both functions on one atom does not change
  // when that atom moves.
  for (int i = 1; i < natom; ++i)
    for (int j = 0; j < i; ++j) {
      const shell_set_rec *si = fb->sets[i], *sj = fb->sets[j];
      const int ni = si->nf, nj = sj->nf;
      prim_centre_rec *ri = nullptr, *rj = nullptr;
      // ri is allocated before rj, so releasing ri after the kernel call frees both tables. W is
      // an ordinary vector and stays valid.
      gint_shell_sph_tables(&ri, fb->coords + 3 * i, si);
      gint_shell_sph_tables(&rj, fb->coords + 3 * j, sj);
      std::vector<double> W(6 * static_cast<std::size_t>(nj) * ni);
      int2e_fit2c_deriv2_kernel(W.data(), rj, ri, sj, si);
      mem(ri, 0, -1);
      double T[6] = {};
      for (int k = 0; k < 6; ++k)
        for (int s = 0; s < sets; ++s)
          for (int q = 0; q < ni; ++q)
            for (int p = 0; p < nj; ++p) {
              const std::size_t P = s * nfit + fb->atom_first[j] + p, Q = s * nfit + fb->atom_first[i] + q;
              // Each pair is visited once with j < i, so both orientations, b_P a_Q and b_Q a_P,
              // are added here; the element of V is the same for both.
              T[k] += W[(static_cast<std::size_t>(k) * ni + q) * nj + p] * (b[P] * a[Q] + b[Q] * a[P]);
            }
      // Six components suffice for the pair because the integral depends only on the difference of
      // the centres: the second derivatives on either atom are equal, and the mixed ones are their
      // negative.
      gint_hess_add_pair_sym(H.data(), T, 3 * j, 3 * i);
    }
  mem(mark, 0, -1);
  return H;
}

TEST(FitCoulombGradientMpi, GradientTermsMatchTheSingleProcessAssembly) {
  const bool master = run_state.master != 0;
  for (const Layout& g : layouts()) {
    FitSystem sys(g.coords, g.element, orbital_elements(), fit_elements());
    const int natom = static_cast<int>(g.element.size()), nfit = sys.nfit();
    const std::size_t nn = nfit;
    const auto D = random_packed(sys.packed(), 2, 31u);
    const auto c = random_vector(2 * nn, 32u), b = random_vector(2 * nn, 33u);
    const auto M = random_packed(nn * (nn + 1) / 2, 1, 34u);
    // The master starts from zeros; the other processes hold the marker -7, which shows whether a
    // driver wrote to their output.
    const double fill = master ? 0.0 : -7.0;
    std::vector<double> g3(3 * natom, fill), gp(3 * natom, fill), gm(3 * natom, fill);
    int2e_coulomb_fit_grad(g3.data(), master ? D.data() : nullptr, master ? c.data() : nullptr,
                           sys.orbital, sys.fit, 2, 0.0, 1e-12);
    int2e_coulomb_fit_grad_pair(gp.data(), master ? c.data() : nullptr,
                                master ? b.data() : nullptr, sys.fit, 2, 0.0);
    int2e_coulomb_fit_grad_fitmat(gm.data(), master ? M.data() : nullptr, sys.fit, -1, 0.3);
    if (!master) {
      // This branch comes after the driver calls, which every process makes in the same order even
      // though only the master supplies data. It moves on to the next layout instead of returning,
      // so the processes stay in step.
      for (const auto* v : {&g3, &gp, &gm})
        for (double x : *v) EXPECT_EQ(x, -7.0);
      continue;
    }
    const auto s3 = kernel_gradient(sys, D.data(), c.data(), 2, 0.0, 1e-12);
    EXPECT_LE(max_abs_diff(g3.data(), s3.data(), g3.size()), 1e-13 * largest(s3));
    // c^T V b with the weight c b^T (both orientations of each block).
    std::vector<double> Wt(nn * nn, 0.0), Mt(nn * nn);
    // Symmetrised so that the sum over the full square gives c^T V b. With c = (1, 0), b = (0, 2)
    // both off-diagonal weights are 1, and their sum 2 V_01 equals c_0 V_01 b_1.
    for (int s = 0; s < 2; ++s)
      for (std::size_t P = 0; P < nn; ++P)
        for (std::size_t Q = 0; Q < nn; ++Q) Wt[P * nn + Q] += 0.5 * (c[s * nn + P] * b[s * nn + Q] + c[s * nn + Q] * b[s * nn + P]);
    for (std::size_t P = 0; P < nn; ++P)
      for (std::size_t Q = 0; Q < nn; ++Q) Mt[P * nn + Q] = packed_at(M.data(), P, Q);
    const auto sp = block_metric_gradient(sys.fit, Wt, -1, 0.0);
    const auto sm = block_metric_gradient(sys.fit, Mt, -1, 0.3);
    EXPECT_LE(max_abs_diff(gp.data(), sp.data(), gp.size()), 1e-13 * largest(sp));
    EXPECT_LE(max_abs_diff(gm.data(), sm.data(), gm.size()), 1e-13 * largest(sm));
  }
}

// Contracting each derivative array with the fixed quantity it lacks must reproduce the matching
// gradient term, coordinate by coordinate. The Hessian terms and V c have no such partner here and
// are compared with serial references.
TEST(FitCoulombGradientMpi, DerivativeDriversAgreeOnEveryProcessCount) {
  const bool master = run_state.master != 0;
  for (const Layout& g : layouts()) {
    FitSystem sys(g.coords, g.element, orbital_elements(), fit_elements());
    const int natom = static_cast<int>(g.element.size()), nfit = sys.nfit(), dim = 3 * natom;
    const std::size_t nn = nfit, U = sys.packed(), hp = static_cast<std::size_t>(dim) * (dim + 1) / 2;
    const auto D = random_packed(U, 2, 41u);
    const auto c = random_vector(2 * nn, 42u), b = random_vector(2 * nn, 43u);
    const double fill = master ? 0.0 : -7.0;
    std::vector<double> y(nn * dim * 2, fill), z(nn * dim * 2, fill), H3(hp, fill), HV(hp, fill);
    std::vector<double> x(nn, fill), dJ(2 * dim * U, fill), g3(dim, fill), gp(dim, fill);
    // Inputs exist for the drivers on the master only; the other processes pass null.
    const auto in = [&](const std::vector<double>& v) { return master ? v.data() : nullptr; };
    int2e_coulomb_fit_rhs_deriv1(y.data(), in(D), sys.orbital, sys.fit, 2, 1e-12);
    int2e_coulomb_fit_metric_deriv1(z.data(), in(c), sys.fit, 2, 0.0);
    int2e_coulomb_fit_hess3c(H3.data(), in(D), in(c), sys.orbital, sys.fit, 2, 1e-12);
    int2e_coulomb_fit_metric_hess(HV.data(), in(c), in(b), sys.fit, 2);
    // One set is applied, so only the first nfit entries of c take part, as in the reference
    // product at the end.
    int2e_fit_metric_apply(sys.fit, in(c), x.data(), 1);
    // The atom range covers the whole molecule, so dJ has a column for every coordinate q compared
    // below.
    int2e_coulomb_fit_jmat_deriv1(dJ.data(), in(c), sys.orbital, sys.fit, 0, natom, 1e-12, 2);
    int2e_coulomb_fit_grad(g3.data(), in(D), in(c), sys.orbital, sys.fit, 2, 0.0, 1e-12);
    int2e_coulomb_fit_grad_pair(gp.data(), in(c), in(b), sys.fit, 2, 0.0);
    std::vector<double> V(master ? nn * (nn + 1) / 2 : 1);
    int2e_aux_coulomb_metric(master ? V.data() : nullptr, sys.fit, 0, 0.0);
    if (!master) {
      for (const auto* v : {&y, &z, &H3, &HV, &x, &dJ})
        for (double e : *v) EXPECT_EQ(e, -7.0);
      continue;
    }
    // The floor of 1 turns the bounds into absolute ones when a gradient is small or vanishes, as
    // for the single atom.
    const double gscale = std::max(largest(g3), 1.0), pscale = std::max(largest(gp), 1.0);
    for (int q = 0; q < dim; ++q) {
      double cy = 0.0, bz = 0.0, dd = 0.0;
      for (int s = 0; s < 2; ++s) {
        for (std::size_t P = 0; P < nn; ++P) {
          cy += c[s * nn + P] * y[(s * dim + q) * nn + P];
          bz += b[s * nn + P] * z[(s * dim + q) * nn + P];
        }
        // Runs over the full square, so each off-diagonal element of the packed triangles counts
        // twice, as the trace of D with dJ requires.
        for (int m = 0; m < sys.nbf(); ++m)
          for (int n = 0; n < sys.nbf(); ++n)
            dd += packed_at(D.data() + s * U, m, n) * packed_at(dJ.data() + (s * dim + q) * U, m, n);
      }
      EXPECT_NEAR(cy, g3[q], 1e-12 * gscale) << "c^T y, coordinate " << q;
      EXPECT_NEAR(dd, g3[q], 1e-12 * gscale) << "D . dJ, coordinate " << q;
      EXPECT_NEAR(bz, gp[q], 1e-12 * pscale) << "b^T z, coordinate " << q;
    }
    // The serial assembly uses the driver's threshold 1e-12, so both neglect the same small terms
    // and may be compared to rounding.
    const auto s3 = kernel_hessian(sys, D.data(), c.data(), 2, 1e-12);
    EXPECT_LE(max_abs_diff(H3.data(), s3.data(), hp), 1e-13 * largest(s3));
    const auto sv = kernel_metric_hessian(sys.fit, c.data(), b.data(), 2);
    EXPECT_LE(max_abs_diff(HV.data(), sv.data(), hp), 1e-13 * largest(sv));
    for (std::size_t P = 0; P < nn; ++P) {
      double r = 0.0;
      for (std::size_t Q = 0; Q < nn; ++Q) r += packed_at(V.data(), P, Q) * c[Q];
      EXPECT_NEAR(x[P], r, 1e-13 * (1.0 + std::fabs(r))) << "V c, function " << P;
    }
  }
}

} // namespace
}  // namespace fit_coulomb_gradient_mpi_test
} // namespace talvero::test
