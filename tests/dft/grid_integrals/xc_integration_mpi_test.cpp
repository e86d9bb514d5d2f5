// The fitted XC loops on several processes: inputs given on the master only
// (null elsewhere), results on the master equal to a single-process sum over
// every point of the walk written here.
#include "dft/functionals/xc_evaluator.hpp"
#include "dft/basis_values/basis_on_grid.hpp"
#include "dft/grid_integrals/xc_fitted_response.hpp"
#include "dft/grid_integrals/xc_integration.hpp"
#include "runtime/run.hpp"
#include "../xc_integration_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace talvero {
namespace xc_integration_mpi_test {
namespace {

using xc_test::System;

// Per-perturbation vectors are stored end to end: perturbation i occupies entries i * nfit up to
// (i + 1) * nfit of fa, fb, ga and gb, while va and vb hold one vector of nfit entries each.
struct Reference {
  double ex = 0.0, ec = 0.0;
  std::vector<double> va, vb, fa, fb, ga, gb;
};

// Every point on this process alone: energies, potentials and both
// responses of one open-shell set with npert perturbations.
Reference reference(System& S, const functional_rec& f, int s, const std::vector<double>& ca,
                    const std::vector<double>& cb, const std::vector<double>& pa,
                    const std::vector<double>& pb) {
  // The perturbation count is not passed but derived from the length of pa, so 2 * nf entries give
  // npert = 2. pb must be as long as pa because it is read at the same offsets.
  const int nf = S.nfit, npert = static_cast<int>(pa.size()) / nf;
  // A positive xc_type selects the gradient form with four entries per function, a value and three
  // derivatives; otherwise each function has one entry.
  const int g = f.xc_type > 0, m = g ? 4 : 1;
  Reference r;
  r.va.assign(nf, 0.0);
  r.vb.assign(nf, 0.0);
  r.fa.assign(pa.size(), 0.0);
  r.fb.assign(pa.size(), 0.0);
  r.ga.assign(pa.size(), 0.0);
  r.gb.assign(pa.size(), 0.0);
  // The cutoff of point set s has to be applied to S.fit before the walk is given atom_radius2 and
  // before basis values are evaluated, and it changes with s, so each call sets it again.
  bfg_shell_cutoff_radii(S.fit, S.grid->cutoff[s]);
  // Sized for the gradient form with every function present at a point, which also covers the
  // one-entry form.
  std::vector<double> values(4 * nf);
  std::vector<int> index(nf), offsets(S.mol.natom + 1);
  grid_walk_rec walk;
  grid_walk_start(&walk, S.grid, S.coords.data(), S.fit->atom_radius2, s);
  while (grid_walk_next(&walk))
    for (int k = 0; k < walk.npoints; ++k) {
      const double* p = walk.xyz + 3 * k;
      // Weights cover the whole point set, so a point's weight sits at the batch offset plus its
      // place in the batch.
      const double w = S.W[s][walk.offset + k];
      const int n = g ? bfg_basis_values_d1(S.fit, p, walk.near, values.data(), index.data(),
                                            offsets.data())
                      : bfg_basis_values(S.fit, p, walk.near, values.data(), index.data(),
                                         offsets.data());
      double ra[4], rb[4], ex, ec;
      grid_fit_density_point(ra, ca.data(), values.data(), index.data(), m, n, g);
      grid_fit_density_point(rb, cb.data(), values.data(), index.data(), m, n, g);
      xc_deriv_blocks d;
      // Derivatives up to third order are requested because the response below uses the d2 blocks
      // and the second response the d3 blocks.
      xc_functional_eval(&ex, &ec, d.d1a, d.d1b, d.d2aa, d.d2ab, d.d2bb, d.d3aaa, d.d3aab,
                         d.d3abb, d.d3bbb, ra, rb, &f, 3);
      r.ex += w * ex;
      r.ec += w * ec;
      grid_fit_potential_accumulate(d.d1a, w, r.va.data(), values.data(), index.data(), m, n, g);
      grid_fit_potential_accumulate(d.d1b, w, r.vb.data(), values.data(), index.data(), m, n, g);
      for (int i = 0; i < npert; ++i) {
        double xa[8], xb[8], oa[8], ob[8];
        grid_fit_density_point(xa, pa.data() + i * nf, values.data(), index.data(), m, n, g);
        grid_fit_density_point(xb, pb.data() + i * nf, values.data(), index.data(), m, n, g);
        // oa and ob are reused: this result must be scattered into fa and fb before
        // grid_xc_kernel3_apply overwrites them for ga and gb.
        grid_xc_kernel_apply(oa, ob, xa, xb, d.d2aa, d.d2ab, d.d2bb, g, 1);
        grid_fit_potential_accumulate(oa, w, r.fa.data() + i * nf, values.data(), index.data(),
                                      m, n, g);
        grid_fit_potential_accumulate(ob, w, r.fb.data() + i * nf, values.data(), index.data(),
                                      m, n, g);
        grid_xc_kernel3_apply(d.d3aaa, d.d3aab, d.d3abb, d.d3bbb, xa, xb, oa, ob, g, 1);
        grid_fit_potential_accumulate(oa, w, r.ga.data() + i * nf, values.data(), index.data(),
                                      m, n, g);
        grid_fit_potential_accumulate(ob, w, r.gb.data() + i * nf, values.data(), index.data(),
                                      m, n, g);
      }
    }
  grid_walk_end(&walk);
  return r;
}

void expect_close(const std::vector<double>& got, const std::vector<double>& want,
                  const char* what) {
  // Stops this helper before the loop could read past the shorter vector. The tolerance below is
  // absolute near zero and relative for large entries: want = 0 allows 1e-12, want = 99 allows
  // 1e-10.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t k = 0; k < got.size(); ++k)
    EXPECT_NEAR(got[k], want[k], 1e-12 * (1.0 + std::fabs(want[k]))) << what << " " << k;
}

TEST(XcIntegrationMpi, LoopsMatchSingleProcessSums) {
  const bool master = run_state.master != 0;
  // Each process builds the same system and passes its own molecule, basis and grid; just the
  // numerical arrays are restricted to the master.
  System S(xc_test::two_atom_coords(), xc_test::two_atom_sets(), 10, 26, 6, 2.0);
  const int nf = S.nfit, npert = 2;
  const std::vector<double> ca = xc_test::coefficients(S.fit, 0),
                            cb = xc_test::coefficients(S.fit, 1, 0.7);
  std::vector<double> pa = xc_test::perturbation(nf, 0), pb = xc_test::perturbation(nf, 1);
  // Appends a second perturbation after the first. Both expressions read entries i < nf, which the
  // appends leave unchanged, so pa and pb end with 2 * nf entries that differ between spins.
  for (int i = 0; i < nf; ++i) {
    pa.push_back(0.5 * pb[i] - 0.01);
    pb.push_back(0.02 + 0.3 * pa[i]);
  }
  // On the other processes every input and output is null.
  auto in = [&](const std::vector<double>& v) { return master ? v.data() : nullptr; };
  for (const char* name : {"VWN", "PBE"})
    for (int setflag = 0; setflag < 2; ++setflag) {
      const functional_rec f = xc_test::make_functional(name);
      // Flag and set number run opposite ways: setflag 1 uses point set 0 and setflag 0 uses point
      // set 1.
      const int s = setflag ? 0 : 1;
      const Reference r = reference(S, f, s, ca, cb, pa, pb);
      std::vector<double> va(nf), vb(nf), fa(pa.size()), fb(pa.size()), ga(pa.size()),
          gb(pa.size());
      double ex = 0.0, ec = 0.0;
      auto out = [&](std::vector<double>& v) { return master ? v.data() : nullptr; };
      grid_xc_energy_potential(&S.mol, S.fit, S.grid, in(S.W[s]), in(ca), in(cb), out(va),
                               out(vb), master ? &ex : nullptr, master ? &ec : nullptr, f, 1, 0,
                               setflag);
      grid_xc_response(&S.mol, S.fit, S.grid, in(S.W[s]), in(ca), in(cb), in(pa), in(pb), out(fa),
                       out(fb), f, 1, npert, 0, setflag);
      grid_xc_response2(&S.mol, S.fit, S.grid, in(S.W[s]), in(ca), in(cb), in(pa), in(pb),
                        out(ga), out(gb), f, 1, npert, 0, setflag);
      // Closed shell from the master's alpha inputs alone (beta inputs null).
      std::vector<double> fc(pa.size()), fcb(pa.size(), -1.0);
      grid_xc_response(&S.mol, S.fit, S.grid, in(S.W[s]), in(ca), nullptr, in(pa), nullptr,
                       out(fc), out(fcb), f, 1, npert, 1, setflag);
      // The skip comes after the last grid call, so every process takes part in all four.
      // Elsewhere null was passed for the outputs, and the local vectors hold no results to
      // compare.
      if (!master) continue;
      // Purely relative bounds, so they rely on both reference energies being nonzero; a zero
      // reference would demand exact equality.
      EXPECT_NEAR(ex, r.ex, 1e-12 * std::fabs(r.ex)) << name;
      EXPECT_NEAR(ec, r.ec, 1e-12 * std::fabs(r.ec)) << name;
      expect_close(va, r.va, "va");
      expect_close(vb, r.vb, "vb");
      expect_close(fa, r.fa, "fa");
      expect_close(fb, r.fb, "fb");
      expect_close(ga, r.ga, "ga");
      expect_close(gb, r.gb, "gb");
      // fc starts at 0 and fcb at -1, so they can be equal only if the closed-shell call replaces
      // the old contents instead of leaving or adding to them.
      EXPECT_EQ(fc, fcb);
    }
}

} // namespace
}  // namespace xc_integration_mpi_test
} // namespace talvero
