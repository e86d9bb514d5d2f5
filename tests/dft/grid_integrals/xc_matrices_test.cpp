// XC matrices of density matrices over the stored grid: against the fitted
// XC loop for a density that a fit basis represents exactly, the potential
// matrices as derivatives of the energy, the response matrices as
// derivatives of the potential matrices (central differences), the VGGA
// point energy, and the refusals.
#include "dft/grid_integrals/xc_matrices.hpp"

#include "../xc_integration_support.hpp"
#include "dft/basis_values/basis_on_grid.hpp"
#include "dft/basis_values/shell_cutoffs.hpp"
#include "dft/grid_integrals/xc_integration.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace talvero {
namespace xc_matrices_test {
namespace {

using xc_test::make_functional;
using xc_test::Shell;
using xc_test::System;
using Vec = std::vector<double>;

// Packed D = C C^T over k columns of n rows.
Vec packed_density(const Vec& C, int n, int k) {
  // Holds the lower triangle row by row: element (i, j) with j <= i is at i(i+1)/2 + j, so (2, 1)
  // is entry 4. Orbital c is the column starting at c * n.
  Vec D(static_cast<std::size_t>(n) * (n + 1) / 2, 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j)
      for (int c = 0; c < k; ++c) D[i * (i + 1) / 2 + j] += C[c * n + i] * C[c * n + j];
  return D;
}

// Coefficients of k orbitals with a dominant diagonal.
Vec orbitals(int n, int k, int seed) {
  // The sine part stays within 0.3 in size, so entries with i == c lie between 0.4 and 1.0 and the
  // others between -0.3 and 0.3. Different seeds give different densities.
  Vec C(static_cast<std::size_t>(n) * k);
  for (int c = 0; c < k; ++c)
    for (int i = 0; i < n; ++i)
      C[c * n + i] = 0.3 * std::sin(0.9 * i + 1.7 * c + seed) + (i == c ? 0.7 : 0.0);
  return C;
}

// A symmetric direction in packed form, not built from orbitals, with entries no larger than 0.05.
// It is added to a density in small multiples and need not be a density itself.
Vec packed_perturbation(int n, int seed) {
  Vec P(static_cast<std::size_t>(n) * (n + 1) / 2);
  for (std::size_t e = 0; e < P.size(); ++e) P[e] = 0.05 * std::cos(1.3 * e + seed);
  return P;
}

// Fa and Fb use the same packed layout as the density matrices, so entry e of each belongs to
// entry e of D.
struct Energy {
  double ex = 0.0, ec = 0.0, electrons = 0.0;
  Vec Fa, Fb;
};

// A null Db selects the closed-shell form. Da is then still the density of one spin, not the
// total: the result matches an open-shell call with Da given for both spins.
Energy energy(System& S, const Vec& Da, const Vec* Db, const functional_rec& f, int setflag = 1) {
  Energy e;
  e.Fa.assign(Da.size(), 0.0);
  e.Fb.assign(Da.size(), 0.0);
  grid_xc_energy_matrices(&e.ex, &e.ec, e.Fa.data(), e.Fb.data(), Da.data(),
                          Db ? Db->data() : nullptr, S.fit, S.grid, S.W[setflag ? 0 : 1].data(),
                          &f, Db ? 0 : 1, setflag, &e.electrons);
  return e;
}

// A single-atom density over s functions is a combination of s Gaussians
// of the pair exponents: the fitted loop over those Gaussians gives the same
// energies, and its potential vector the same matrix elements.
TEST(XcMatrices, EqualFittedLoopForExactlyFittedDensity) {
  test::init_runtime(32, 16);
  const double a[3] = {0.3, 1.1, 4.0};
  System S({0.1, 0.2, -0.3}, {{{0, {{a[0], 1.0}}}, {0, {{a[1], 1.0}}}, {0, {{a[2], 1.0}}}}}, 60,
           26, 6, 1.2);
  const int n = S.fit->nf;
  ASSERT_EQ(n, 3);
  // Fit functions: one s Gaussian per pair exponent, pair (k, l) at pair[k][l].
  std::vector<Shell> fit_shells;
  // Maps both (k, l) and (l, k) to one fit function. The six exponent sums 0.6, 1.4, 2.2, 4.3, 5.1
  // and 8.0 are all different, so no two fit functions coincide. The shell number serves as the
  // function number because an s shell has one function.
  int pair[3][3];
  for (int k = 0; k < 3; ++k)
    for (int l = 0; l <= k; ++l) {
      pair[k][l] = pair[l][k] = static_cast<int>(fit_shells.size());
      fit_shells.push_back({0, {{a[k] + a[l], 1.0}}});
    }
  shell_set_rec* set = xc_test::make_set(fit_shells);
  const int index[1] = {0};
  basis_rec* fit = bas_build(1, index, &set, S.coords.data());
  ASSERT_EQ(fit->nf, 6);
  // Values at the nucleus: chi_k = N_k exp(-a_k r^2), phi_e = M_e exp(-b_e r^2).
  bfg_shell_cutoff_radii(S.fit, 1e-14);
  bfg_shell_cutoff_radii(fit, 1e-14);
  // At the nucleus r = 0 and each exponential is 1, so the values returned there are the
  // prefactors N_k and M_e themselves.
  double N[3], M[6];
  int num[6], off[2];
  // The near-atom list names atom 0 and ends with -1.
  const int list[2] = {0, -1};
  ASSERT_EQ(bfg_basis_values(S.fit, S.coords.data(), list, N, num, off), 3);
  ASSERT_EQ(bfg_basis_values(fit, S.coords.data(), list, M, num, off), 6);

  const Vec D = packed_density(orbitals(3, 2, 1), 3, 2);
  Vec c(6, 0.0);
  for (int k = 0; k < 3; ++k)
    for (int l = 0; l < 3; ++l) {
      // Only the lower triangle is stored, so for k < l the indices are swapped.
      const double Dkl = k >= l ? D[k * (k + 1) / 2 + l] : D[l * (l + 1) / 2 + k];
      // The loops visit ordered pairs, so an off-diagonal element enters twice, as it does in the
      // density: c for pair (1, 0) becomes 2 D_10 N_1 N_0 / M. Dividing by M cancels the prefactor
      // carried by the fit function.
      c[pair[k][l]] += Dkl * N[k] * N[l] / M[pair[k][l]];
    }
  for (const char* name : {"PBE", "S"}) {
    SCOPED_TRACE(name);
    const functional_rec f = make_functional(name);
    const Energy e = energy(S, D, nullptr, f);
    Vec va(6), vb(6);
    double ex = 0.0, ec = 0.0;
    // c is passed for both spins with the closed flag set, matching the one-spin meaning of D
    // above. Both routes use the same points and weights, so grid error cancels and the tolerances
    // can be close to rounding.
    grid_xc_energy_potential(&S.mol, fit, S.grid, S.W[0].data(), c.data(), c.data(), va.data(),
                             vb.data(), &ex, &ec, f, 1, 1, 1);
    EXPECT_NEAR(e.ex, ex, 1e-11 * std::fabs(ex));
    // The added 1e-15 keeps the bound above zero when the correlation energy vanishes; a relative
    // bound alone would then require exact equality.
    EXPECT_NEAR(e.ec, ec, 1e-11 * std::fabs(ec) + 1e-15);
    for (int k = 0; k < 3; ++k)
      for (int l = 0; l <= k; ++l) {
        // The product chi_k chi_l equals N_k N_l / M times one fit function, so the matrix element
        // is the fitted potential entry times that ratio. No factor 2 appears, since F_kl belongs
        // to a single ordered pair.
        const double want = N[k] * N[l] / M[pair[k][l]] * va[pair[k][l]];
        EXPECT_NEAR(e.Fa[k * (k + 1) / 2 + l], want, 1e-11 * std::fabs(want));
      }
  }
}

// dE/dD_kl = F_kl on the diagonal, 2 F_kl off it (packed storage).
void expect_potential_is_gradient(System& S, const Vec& Da, const Vec& Db,
                                  const functional_rec& f, bool exchange_only) {
  const Energy e0 = energy(S, Da, &Db, f);
  const double h = 1e-6;
  // Entries 0, 2 and the last are diagonal; entry 7 is (3, 1), the off-diagonal case. The matrix
  // therefore needs at least four functions.
  for (std::size_t e : {std::size_t{0}, std::size_t{2}, std::size_t{7}, Da.size() - 1}) {
    for (int spin = 0; spin < 2; ++spin) {
      // Both spins are copied afresh and just one is shifted, so the difference isolates the
      // derivative for that spin, including its effect through terms that mix the spins.
      Vec Dp[2] = {Da, Db}, Dm[2] = {Da, Db};
      Dp[spin][e] += h;
      Dm[spin][e] -= h;
      const Energy ep = energy(S, Dp[0], &Dp[1], f), em = energy(S, Dm[0], &Dm[1], f);
      const double dE = ((ep.ex + ep.ec) - (em.ex + em.ec)) / (2 * h);
      // Finds the row of packed entry e as the largest i with i(i+1)/2 <= e. For e = 7 the starts
      // 1, 3 and 6 are passed and 10 is not, giving i = 3.
      int i = 0;
      while ((i + 1) * (i + 2) / 2 <= static_cast<int>(e)) ++i;
      // Row i ends at its diagonal entry i(i+1)/2 + i. A packed off-diagonal entry stands for both
      // D_ij and D_ji, so shifting it by h moves two matrix elements and doubles the energy
      // change. Entry 7 differs from the diagonal 9 of row 3, so its factor is 2.
      const double factor = static_cast<int>(e) == i * (i + 1) / 2 + i ? 1.0 : 2.0;
      const double v = spin == 0 ? e0.Fa[e] : e0.Fb[e];
      EXPECT_NEAR(dE, factor * v, 2e-7 * (1.0 + std::fabs(v)))
          << "element " << e << " spin " << spin;
    }
  }
  if (exchange_only) {
    EXPECT_EQ(e0.ec, 0.0);
  }
}

TEST(XcMatrices, PotentialMatricesAreEnergyGradients) {
  test::init_runtime(32, 16);
  System S(xc_test::two_atom_coords(), xc_test::two_atom_sets(), 16, 50, 26, 2.0);
  const int n = S.fit->nf;
  // Three alpha and two beta orbitals with different seeds keep the spins unequal, so a mix-up of
  // Fa and Fb would show.
  const Vec Da = packed_density(orbitals(n, 3, 0), n, 3);
  const Vec Db = packed_density(orbitals(n, 2, 5), n, 2);
  for (const char* name : {"PBE", "VWN"}) {
    SCOPED_TRACE(name);
    expect_potential_is_gradient(S, Da, Db, make_functional(name), false);
  }
  // The VGGA point energy: exchange only, with the kinetic term.
  functional_rec vgga;
  xc_functional_record_init(&vgga);
  vgga.n[0] = vgga.n[1] = vgga.n[2] = 1;
  ASSERT_EQ(xc_functional_parse(&vgga, "VGGA"), 0);
  xc_functional_resolve_cutoffs(&vgga, 1);
  // Runs the same gradient check, where the kinetic part of the energy must also reach the
  // matrices, and requires the correlation energy to be exactly zero.
  expect_potential_is_gradient(S, Da, Db, vgga, true);

  // Closed shell with Da equals open shell with Da = Db; the electron count
  // is the integral of both spins.
  const functional_rec f = make_functional("PBE");
  const Energy open = energy(S, Da, &Da, f), closed = energy(S, Da, nullptr, f);
  EXPECT_NEAR(closed.ex, open.ex, 1e-13 * std::fabs(open.ex));
  EXPECT_NEAR(closed.ec, open.ec, 1e-13 * std::fabs(open.ec));
  EXPECT_NEAR(closed.electrons, open.electrons, 1e-13 * open.electrons);
  for (std::size_t k = 0; k < Da.size(); ++k) EXPECT_NEAR(closed.Fa[k], open.Fa[k], 1e-14);
  // Point set 1 is a different (coarser) grid.
  EXPECT_NE(energy(S, Da, &Db, f, 0).ex, energy(S, Da, &Db, f, 1).ex);
}

// Response of n perturbations = central difference of the potential
// matrices along each perturbation; it adds onto the master's matrices.
TEST(XcMatrices, ResponseIsDerivativeOfPotential) {
  test::init_runtime(32, 16);
  System S(xc_test::two_atom_coords(), xc_test::two_atom_sets(), 14, 50, 26, 2.0);
  const int nbf = S.fit->nf;
  const std::size_t np = static_cast<std::size_t>(nbf) * (nbf + 1) / 2;
  const Vec Da = packed_density(orbitals(nbf, 3, 2), nbf, 3);
  const Vec Db = packed_density(orbitals(nbf, 2, 7), nbf, 2);
  const int npert = 2;
  Vec Pa(npert * np), Pb(npert * np);
  for (int v = 0; v < npert; ++v) {
    // The seeds 0, 1, 3 and 4 make all four perturbation matrices different, so swapped spins or
    // swapped perturbations would be noticed.
    const Vec a = packed_perturbation(nbf, 3 * v), b = packed_perturbation(nbf, 3 * v + 1);
    std::copy(a.begin(), a.end(), Pa.begin() + v * np);
    std::copy(b.begin(), b.end(), Pb.begin() + v * np);
  }
  for (const char* name : {"PBE", "S"}) {
    for (int closed = 0; closed < 2; ++closed) {
      SCOPED_TRACE(std::string(name) + (closed ? " closed" : " open"));
      const functional_rec f = make_functional(name);
      // Must start at zero because the response call adds to these matrices.
      Vec Ra(npert * np, 0.0), Rb(npert * np, 0.0);
      // Beta inputs are supplied even when closed is 1, but the reference below then uses alpha
      // data alone, so agreement requires the closed form to ignore Pb and Db.
      grid_xc_response_matrices(Ra.data(), Rb.data(), Pa.data(), Pb.data(), Da.data(), Db.data(),
                                S.fit, S.grid, S.W[0].data(), &f, closed, npert);
      const double h = 1e-5;
      for (int v = 0; v < npert; ++v) {
        Vec ap = Da, am = Da, bp = Db, bm = Db;
        for (std::size_t e = 0; e < np; ++e) {
          ap[e] += h * Pa[v * np + e];
          am[e] -= h * Pa[v * np + e];
          bp[e] += h * Pb[v * np + e];
          bm[e] -= h * Pb[v * np + e];
        }
        // With a null beta density, shifting alpha shifts both spins together. The closed-shell
        // response therefore includes the effect of the same perturbation in the other spin.
        const Energy ep = closed ? energy(S, ap, nullptr, f) : energy(S, ap, &bp, f);
        const Energy em = closed ? energy(S, am, nullptr, f) : energy(S, am, &bm, f);
        for (std::size_t e = 0; e < np; ++e) {
          const double da = (ep.Fa[e] - em.Fa[e]) / (2 * h);
          EXPECT_NEAR(Ra[v * np + e], da, 1e-6 * (1.0 + std::fabs(da))) << v << " " << e;
          // Rb is compared in the open-shell case only; the closed-shell check rests on Ra.
          if (!closed) {
            const double db = (ep.Fb[e] - em.Fb[e]) / (2 * h);
            EXPECT_NEAR(Rb[v * np + e], db, 1e-6 * (1.0 + std::fabs(db))) << v << " " << e;
          }
        }
      }
      // A second call adds the same response again.
      Vec twice = Ra;
      // twice begins as a copy of Ra, so one more addition should give 2 * Ra while Ra stays
      // available for comparison. Rb also receives a second addition, which is harmless here
      // because its checks are done.
      grid_xc_response_matrices(twice.data(), Rb.data(), Pa.data(), Pb.data(), Da.data(),
                                Db.data(), S.fit, S.grid, S.W[0].data(), &f, closed, npert);
      for (std::size_t e = 0; e < twice.size(); ++e)
        EXPECT_NEAR(twice[e], 2 * Ra[e], 1e-13 * (1.0 + std::fabs(Ra[e])));
    }
  }
}

TEST(XcMatrices, VggaPointEnergyAndDerivatives) {
  // The five entries are the density, the three components of its gradient and the kinetic term.
  const double block[5] = {0.37, 0.11, -0.21, 0.05, 0.9};
  double v[5];
  const double e = grid_xc_vgga_point(block, v);
  const double K = 0.375 * std::cbrt(3.0 / (4.0 * std::numbers::pi));
  const double g2 = 0.11 * 0.11 + 0.21 * 0.21 + 0.05 * 0.05;
  // The energy is -K rho^(1/3) |grad rho|^2 / t. Here the squared gradient is 0.0121 + 0.0441 +
  // 0.0025 = 0.0587 and t is 0.9, which gives about -0.0109.
  EXPECT_NEAR(e, -K * std::cbrt(0.37) * g2 / 0.9, 1e-15);
  // Shifts one entry at a time and compares with v from the unshifted call. The derivatives at the
  // shifted points go to w, so v is not overwritten.
  for (int c = 0; c < 5; ++c) {
    double bp[5], bm[5], w[5];
    std::copy(block, block + 5, bp);
    std::copy(block, block + 5, bm);
    bp[c] += 1e-6;
    bm[c] -= 1e-6;
    EXPECT_NEAR((grid_xc_vgga_point(bp, w) - grid_xc_vgga_point(bm, w)) / 2e-6, v[c], 1e-9);
  }
  // Below the density threshold, and without a kinetic term, nothing.
  const double tiny[5] = {0.99e-10, 0.1, 0.1, 0.1, 1.0};
  // The kinetic term is the divisor in the energy, so zero has to be caught before the division.
  const double no_t[5] = {0.5, 0.1, 0.1, 0.1, 0.0};
  for (const double* b : {tiny, no_t}) {
    // On the first pass v still holds the nonzero derivatives from above, so the zeros checked
    // next must have been written by this call, not left from before.
    EXPECT_EQ(grid_xc_vgga_point(b, v), 0.0);
    for (int c = 0; c < 5; ++c) EXPECT_EQ(v[c], 0.0);
  }
  // A density of exactly 1e-10 still counts, so the cutoff is a strict less-than. With a squared
  // gradient of 1e-18 and t = 1e-8 the energy is only about -1e-14, hence the test for nonzero
  // instead of a tolerance.
  const double at[5] = {1e-10, 0.0, 0.0, 1e-9, 1e-8};
  EXPECT_NE(grid_xc_vgga_point(at, v), 0.0);
}

TEST(XcMatrices, RefusesFormsWithoutEnergyOrKernel) {
  // A refusal ends the process with status 1, so it runs in a child whose status and output the
  // parent can examine. The runtime and the system are set up inside the child.
  const test::ChildResult r = test::run_in_child([] {
    test::init_runtime(32, 16);
    System S(xc_test::two_atom_coords(), xc_test::two_atom_sets(), 2, 6, 6, 2.0);
    functional_rec f;
    xc_functional_record_init(&f);
    f.n[0] = f.n[1] = 1;
    xc_functional_parse(&f, "VT2");
    const int n = S.fit->nf;
    Vec D = packed_density(orbitals(n, 2, 0), n, 2), F(D.size());
    double ex, ec;
    grid_xc_energy_matrices(&ex, &ec, F.data(), nullptr, D.data(), nullptr, S.fit, S.grid,
                            S.W[0].data(), &f, 1, 1);
  });
  EXPECT_EQ(r.status, 1);
  // Matches a fragment of the output, so text before or after it does not matter.
  EXPECT_NE(r.out.find("XC energy matrices: functional type 2"), std::string::npos) << r.out;

  // VGGA is accepted by the energy routine, as the gradient test shows, but refused for the
  // response. This child therefore calls the response routine with the same kind of closed-shell
  // input.
  const test::ChildResult q = test::run_in_child([] {
    test::init_runtime(32, 16);
    System S(xc_test::two_atom_coords(), xc_test::two_atom_sets(), 2, 6, 6, 2.0);
    functional_rec f;
    xc_functional_record_init(&f);
    f.n[0] = f.n[1] = f.n[2] = 1;
    xc_functional_parse(&f, "VGGA");
    const int n = S.fit->nf;
    Vec D = packed_density(orbitals(n, 2, 0), n, 2), F(D.size());
    grid_xc_response_matrices(F.data(), nullptr, D.data(), nullptr, D.data(), nullptr, S.fit,
                              S.grid, S.W[0].data(), &f, 1, 1);
  });
  EXPECT_EQ(q.status, 1);
  EXPECT_NE(q.out.find("XC response matrices: functional type 1"), std::string::npos) << q.out;
}

} // namespace
}  // namespace xc_matrices_test
} // namespace talvero
