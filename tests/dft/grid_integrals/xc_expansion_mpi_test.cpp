// The expanded XC loop on several processes: inputs on the master only (null
// elsewhere), results on the master equal to a sum over every point of the
// walk written here.
#include "../xc_integration_support.hpp"
#include "dft/basis_values/basis_on_grid.hpp"
#include "dft/functionals/xc_contractions.hpp"
#include "dft/functionals/xc_evaluator.hpp"
#include "dft/grid_integrals/xc_expansion.hpp"
#include "dft/grid_integrals/xc_integration.hpp"
#include "runtime/run.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace talvero {
namespace xc_expansion_mpi_test {
namespace {

// Every process builds the system and sums the whole walk for itself, so the reference needs no
// communication. The call under test sees real inputs on the master only, and only the master
// compares.
TEST(XcExpansionMpi, MatchesTheSumOverAllPoints) {
  const bool master = run_state.master != 0;
  xc_test::System S(xc_test::two_atom_coords(), xc_test::two_atom_sets(), 10, 26, 6, 2.0);
  const int nf = S.nfit;
  const std::vector<double> ref = xc_test::coefficients(S.fit, 0),
                            da = xc_test::perturbation(nf, 1), db = xc_test::perturbation(nf, 2);
  // The vectors exist on every process, but all except the master pass null, so the routine has to
  // distribute the data itself.
  auto in = [&](const std::vector<double>& v) { return master ? v.data() : nullptr; };
  for (const char* name : {"S_2", "PBE_1", "PBE_2"}) {
    const functional_rec f = xc_test::make_functional(name);
    // m is the number of values per basis function: 4 with the gradient, 1 for a local functional.
    // The variant q is the order of the expansion.
    const int g = f.xc_type > 0, m = g ? 4 : 1, q = f.variant;
    // Reference: every point on this process.
    double e_ref = 0.0, e_exp = 0.0;
    std::vector<double> ra(nf, 0.0), rb(nf, 0.0), values(4 * nf);
    std::vector<int> index(nf), offsets(S.mol.natom + 1);
    bfg_shell_cutoff_radii(S.fit, S.grid->cutoff[0]);
    grid_walk_rec walk;
    grid_walk_start(&walk, S.grid, S.coords.data(), S.fit->atom_radius2, 0);
    while (grid_walk_next(&walk))
      for (int k = 0; k < walk.npoints; ++k) {
        const double w = S.W[0][walk.offset + k];
        const int n = g ? bfg_basis_values_d1(S.fit, walk.xyz + 3 * k, walk.near, values.data(),
                                              index.data(), offsets.data())
                        : bfg_basis_values(S.fit, walk.xyz + 3 * k, walk.near, values.data(),
                                           index.data(), offsets.data());
        double r[4], xa[4], xb[4], ex, ec;
        grid_fit_density_point(r, ref.data(), values.data(), index.data(), m, n, g);
        grid_fit_density_point(xa, da.data(), values.data(), index.data(), m, n, g);
        grid_fit_density_point(xb, db.data(), values.data(), index.data(), m, n, g);
        xc_deriv_blocks d{};
        // The reference density r is passed for both spins, since the expansion point is
        // spin-unpolarised. Second derivatives are requested for order 1 as well; they are just
        // not used then.
        xc_functional_eval(&ex, &ec, d.d1a, d.d1b, d.d2aa, d.d2ab, d.d2bb, nullptr, nullptr,
                           nullptr, nullptr, r, r, &f, 2);
        // For order 1 these stay zero, so the quadratic energy term vanishes and the potential is
        // the plain first derivative.
        double ka[4] = {}, kb[4] = {}, ua[4], ub[4];
        if (q == 2) xc_response_contract(ka, kb, d.d2aa, d.d2ab, d.d2bb, xa, xb, g);
        for (int c = 0; c < 4; ++c) {
          // The derivative of v x + x K x / 2 with respect to x is v + K x, which is why the full
          // contraction enters here while the energy below takes half of it.
          ua[c] = d.d1a[c] + ka[c];
          ub[c] = d.d1b[c] + kb[c];
        }
        e_ref += w * (ex + ec);
        e_exp += w * (xc_pair_dot(d.d1a, d.d1b, xa, xb, g) +
                      0.5 * xc_pair_dot(ka, kb, xa, xb, g));
        grid_fit_potential_accumulate(ua, w, ra.data(), values.data(), index.data(), m, n, g);
        grid_fit_potential_accumulate(ub, w, rb.data(), values.data(), index.data(), m, n, g);
      }
    grid_walk_end(&walk);

    std::vector<double> va(nf), vb(nf);
    double er = 0.0, ee = 0.0;
    // Reached by every process, before the master is singled out. The results are null elsewhere,
    // just like the inputs.
    grid_xc_expanded(&S.mol, S.fit, S.grid, in(S.W[0]), in(da), in(db), in(ref),
                     master ? va.data() : nullptr, master ? vb.data() : nullptr,
                     master ? &er : nullptr, master ? &ee : nullptr, f, 0, 1);
    // Moves on to the next functional instead of leaving the test. The other processes must take
    // part in the next call too, or the master would wait for them.
    if (!master) continue;
    EXPECT_NEAR(er, e_ref, 1e-12 * std::fabs(e_ref)) << name;
    EXPECT_NEAR(ee, e_exp, 1e-12 * (1.0 + std::fabs(e_exp))) << name;
    for (int k = 0; k < nf; ++k) {
      EXPECT_NEAR(va[k], ra[k], 1e-12 * (1.0 + std::fabs(ra[k]))) << name << " " << k;
      EXPECT_NEAR(vb[k], rb[k], 1e-12 * (1.0 + std::fabs(rb[k]))) << name << " " << k;
    }
  }
}

} // namespace
}  // namespace xc_expansion_mpi_test
} // namespace talvero
