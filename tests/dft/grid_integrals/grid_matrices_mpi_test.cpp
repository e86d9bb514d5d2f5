// The density-matrix grid loops and grid tools on several processes: inputs
// on the master only (null elsewhere), results on the master equal to a sum
// over every point of the walk on one process, written here with the point
// kernels; descriptor grids and density partitions on any process count.
#include "../xc_integration_support.hpp"
#include "dft/basis_values/basis_on_grid.hpp"
#include "dft/basis_values/point_kernels.hpp"
#include "dft/basis_values/shell_cutoffs.hpp"
#include "dft/functionals/xc_blocks.hpp"
#include "dft/functionals/xc_evaluator.hpp"
#include "dft/functionals/xc_expansions.hpp"
#include "dft/grid_integrals/density_partitions.hpp"
#include "dft/grid_integrals/grid_tools.hpp"
#include "dft/grid_integrals/model_potential.hpp"
#include "dft/grid_integrals/xc_fitted_response.hpp"
#include "dft/grid_integrals/xc_integration.hpp"
#include "dft/grid_integrals/xc_matrices.hpp"
#include "dft/grids/descriptor_grids.hpp"
#include "grid_records_support.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/record_names.hpp"
#include "test_support.hpp"
#include "molecule/record_names.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace talvero {
namespace grid_matrices_mpi_test {
namespace {

using Vec = std::vector<double>;
using xc_test::System;

// Sums k outer products c c^T, so the matrix is symmetric and positive semidefinite with rank at
// most k, as a density of k occupied orbitals would be. The seed only shifts the sine phase, and
// nothing is random, so every process builds identical matrices without exchanging them.
Vec packed_density(int n, int k, int seed) {
  Vec D(static_cast<std::size_t>(n) * (n + 1) / 2, 0.0);
  for (int c = 0; c < k; ++c)
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j) {
        const double ci = 0.3 * std::sin(0.9 * i + 1.7 * c + seed) + (i == c ? 0.7 : 0.0);
        const double cj = 0.3 * std::sin(0.9 * j + 1.7 * c + seed) + (j == c ? 0.7 : 0.0);
        // Row-wise packed lower triangle: for i = 2, j = 1 the index is 3 + 1 = 4. Off-diagonal
        // elements are stored once and not doubled, so a trace over two such matrices has to
        // weight them by 2.
        D[i * (i + 1) / 2 + j] += ci * cj;
      }
  return D;
}

// The tolerance is relative for large elements and turns into an absolute 1e-12 for elements near
// zero. A size mismatch leaves only this helper, and the calling test goes on.
void expect_close(const Vec& got, const Vec& want, const char* what) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t k = 0; k < got.size(); ++k)
    EXPECT_NEAR(got[k], want[k], 1e-12 * (1.0 + std::fabs(want[k]))) << what << " " << k;
}

// The matrices use the same packed layout as the densities, which lets the test compare them
// element by element.
struct Reference {
  double ex = 0.0, ec = 0.0, electrons = 0.0;
  Vec Fa, Fb, Ra, Rb, Ma, Mb;
};

// Every point of point set 0 on this process: energy matrices, response to
// one perturbation (Pa, Pb) and the model-potential matrices of g.
Reference reference(System& S, const functional_rec& f, const functional_rec& g, const Vec& Da,
                    const Vec& Db, const Vec& Pa, const Vec& Pb) {
  const int nbf = S.fit->nf, m = 4;
  Reference r;
  // The point kernels below add their contribution to these matrices, so they have to start at
  // zero with the packed length of Da.
  for (Vec* v : {&r.Fa, &r.Fb, &r.Ra, &r.Rb, &r.Ma, &r.Mb}) v->assign(Da.size(), 0.0);
  // Comes before the walk starts, because the walk is handed the atom radii held in S.fit. The
  // cutoff has to be that of the same point set, here 0.
  bfg_shell_cutoff_radii(S.fit, S.grid->cutoff[0]);
  Vec chi(4 * nbf);
  std::vector<int> idx(nbf), off(S.mol.natom + 1);
  grid_walk_rec walk;
  grid_walk_start(&walk, S.grid, S.coords.data(), S.fit->atom_radius2, 0);
  while (grid_walk_next(&walk))
    for (int k = 0; k < walk.npoints; ++k) {
      // walk.offset is the position of the current batch in the whole point set and k counts
      // inside the batch, so their sum finds the weight.
      const double w = S.W[0][walk.offset + k];
      // Only n functions are returned for this point, stored compactly in chi. idx maps them back
      // to basis numbers, which the kernels need to address the packed matrices.
      const int n = bfg_basis_values_d1(S.fit, walk.xyz + 3 * k, walk.near, chi.data(),
                                        idx.data(), off.data());
      double ra[7] = {}, rb[7] = {}, xa[8] = {}, xb[8] = {}, ex, ec;
      grid_density_tau_point(ra, Da.data(), chi.data(), idx.data(), m, n);
      grid_density_tau_point(rb, Db.data(), chi.data(), idx.data(), m, n);
      grid_density_grad_point(xa, Pa.data(), chi.data(), idx.data(), m, n);
      grid_density_grad_point(xb, Pb.data(), chi.data(), idx.data(), m, n);
      xc_deriv_blocks d;
      // First derivatives feed the energy matrices and second derivatives the response, both taken
      // at the unperturbed densities ra and rb.
      xc_functional_eval(&ex, &ec, d.d1a, d.d1b, d.d2aa, d.d2ab, d.d2bb, nullptr, nullptr,
                         nullptr, nullptr, ra, rb, &f, 2);
      r.ex += w * ex;
      r.ec += w * ec;
      r.electrons += w * (ra[0] + rb[0]);
      grid_vxc_matrix_gga_point(w, r.Fa.data(), d.d1a, chi.data(), idx.data(), m, n);
      grid_vxc_matrix_gga_point(w, r.Fb.data(), d.d1b, chi.data(), idx.data(), m, n);
      double oa[8], ob[8];
      // The second derivatives turn the perturbed densities xa and xb into first-order potentials
      // oa and ob. These have the form of a first-derivative block, so the same matrix kernel
      // integrates them.
      grid_xc_kernel_apply(oa, ob, xa, xb, d.d2aa, d.d2ab, d.d2bb, 1, 1);
      grid_vxc_matrix_gga_point(w, r.Ra.data(), oa, chi.data(), idx.data(), m, n);
      grid_vxc_matrix_gga_point(w, r.Rb.data(), ob, chi.data(), idx.data(), m, n);
      double va = 0.0, vb = 0.0;
      xc_poly_value(&va, ra, g.p, g.n);
      xc_poly_value(&vb, rb, g.p, g.n);
      // The model potential is a plain multiplicative value at each point, so the kernel without
      // gradient terms is enough.
      grid_vxc_matrix_point(w, r.Ma.data(), &va, chi.data(), idx.data(), m, n);
      grid_vxc_matrix_point(w, r.Mb.data(), &vb, chi.data(), idx.data(), m, n);
    }
  grid_walk_end(&walk);
  return r;
}

TEST(GridMatricesMpi, DensityMatrixLoopsMatchSingleProcessSums) {
  const bool master = run_state.master != 0;
  System S(xc_test::two_atom_coords(), xc_test::two_atom_sets(), 8, 26, 6, 2.0);
  const int nbf = S.fit->nf;
  // Different ranks and seeds for alpha and beta make the system spin-polarised, so swapped spin
  // arguments would show up in the results.
  const Vec Da = packed_density(nbf, 3, 0), Db = packed_density(nbf, 2, 3);
  const Vec Pa = packed_density(nbf, 1, 7), Pb = packed_density(nbf, 1, 11);
  const functional_rec f = xc_test::make_functional("PBE");
  functional_rec g;
  xc_functional_record_init(&g);
  g.n[0] = g.n[1] = g.n[2] = 2;
  ASSERT_EQ(xc_functional_parse(&g, "VGGA"), 0);
  // The parameters lie between 0.2 and 0.8, for example 0.8 at k = 0, so none vanishes and each
  // one influences the result.
  for (int k = 0; k < g.poly_count; ++k) g.p[k] = 0.5 + 0.3 * std::cos(k);
  const Reference r = reference(S, f, g, Da, Db, Pa, Pb);

  auto in = [&](const Vec& v) { return master ? v.data() : nullptr; };
  Vec Fa(Da.size()), Fb(Da.size()), Ra(Da.size(), 0.0), Rb(Da.size(), 0.0), Ma(Da.size()),
      Mb(Da.size()), out(g.poly_count, -1.0);
  auto mine = [&](Vec& v) { return master ? v.data() : nullptr; };
  double ex = -1.0, ec = -1.0, electrons = -1.0;
  grid_xc_energy_matrices(&ex, &ec, mine(Fa), mine(Fb), in(Da), in(Db), S.fit, S.grid, in(S.W[0]),
                          &f, 0, 1, &electrons);
  grid_xc_response_matrices(mine(Ra), mine(Rb), in(Pa), in(Pb), in(Da), in(Db), S.fit, S.grid,
                            in(S.W[0]), &f, 0, 1);
  grid_model_potential_matrices(&S.mol, S.fit, S.grid, in(S.W[0]), in(Da), in(Db), mine(Ma),
                                mine(Mb), g, 0, 1);
  grid_model_potential_coeff_integrals(&S.mol, S.fit, S.grid, in(S.W[0]), in(Da), in(Db), in(Pa),
                                       in(Pb), mine(out), g, 0, 1);
  // The other processes may leave only here, after taking part in all four grid calls. They passed
  // null for the outputs and have nothing to compare.
  if (!master) return;
  // Splitting the points over processes changes the order of summation, so agreement is asked for
  // within rounding and not bit for bit.
  EXPECT_NEAR(ex, r.ex, 1e-12 * std::fabs(r.ex));
  EXPECT_NEAR(ec, r.ec, 1e-12 * std::fabs(r.ec));
  EXPECT_NEAR(electrons, r.electrons, 1e-12 * r.electrons);
  expect_close(Fa, r.Fa, "Fa");
  expect_close(Fb, r.Fb, "Fb");
  expect_close(Ra, r.Ra, "Ra");
  expect_close(Rb, r.Rb, "Rb");
  expect_close(Ma, r.Ma, "Ma");
  expect_close(Mb, r.Mb, "Mb");
  // The parameter integrals of the linear coefficients recombine into the
  // potential's integrals against P.
  double sum = 0.0, want = 0.0;
  // The potential is linear in the parameters from index 2 on. If V = p2 A + p3 B, the integrals
  // out[2] and out[3] are those of A and B against P, and weighting them with p2 and p3 gives back
  // V. Entries 0 and 1 do not belong to this sum.
  for (int k = 2; k < g.poly_count; ++k) sum += g.p[k] * out[k];
  // Steps through the packed triangle while tracking row and column: e = 0, 1, 2 are (0,0), (1,0),
  // (1,1). Off-diagonal elements count twice because each stands for two elements of the full
  // matrix.
  for (std::size_t e = 0, i = 0, j = 0; e < Da.size(); ++e) {
    want += (i == j ? 1.0 : 2.0) * (r.Ma[e] * Pa[e] + r.Mb[e] * Pb[e]);
    if (++j > i) {
      ++i;
      j = 0;
    }
  }
  EXPECT_NEAR(sum, want, 1e-11 * std::fabs(want));
}

TEST(GridMatricesMpi, ToolsAndDescriptorGridsOnAnyProcessCount) {
  const bool master = run_state.master != 0;
  System S(xc_test::two_atom_coords(), xc_test::two_atom_sets(), 8, 26, 6, 2.0);
  const Vec c = xc_test::coefficients(S.fit, 2);
  // The density table: the same on the master as point by point here.
  Vec table(4 * S.W[1].size(), -1.0);
  // The table holds four numbers per point of point set 1, hence its size from W[1] and the check
  // below with cutoff[1] and a walk of set 1.
  grid_fit_density_all_points(&S.mol, S.fit, S.grid, master ? table.data() : nullptr,
                              master ? c.data() : nullptr, 0);
  Vec spectrum(4, -1.0);
  grid_density_s_spectrum(&S.mol, S.fit, S.grid, master ? S.W[0].data() : nullptr,
                          master ? c.data() : nullptr, nullptr, 4.0,
                          master ? spectrum.data() : nullptr, 4, 1);
  if (master) {
    bfg_shell_cutoff_radii(S.fit, S.grid->cutoff[1]);
    Vec v(4 * S.fit->nf);
    std::vector<int> idx(S.fit->nf), off(3);
    grid_walk_rec walk;
    grid_walk_start(&walk, S.grid, S.coords.data(), S.fit->atom_radius2, 1);
    while (grid_walk_next(&walk))
      for (int k = 0; k < walk.npoints; ++k) {
        const int n = bfg_basis_values_d1(S.fit, walk.xyz + 3 * k, walk.near, v.data(), idx.data(),
                                          off.data());
        double want[4];
        grid_fit_density_point(want, c.data(), v.data(), idx.data(), 4, n, 1);
        // Each entry belongs to a single point and is no sum over the grid, so a much tighter
        // tolerance than for the matrices holds.
        for (int q = 0; q < 4; ++q)
          EXPECT_NEAR(table[4 * (walk.offset + k) + q], want[q], 1e-14 * (1.0 + std::fabs(want[q])));
      }
    grid_walk_end(&walk);
    EXPECT_GT(std::fabs(spectrum[0]), 0.01);
  }

  // Descriptor grids: the adapted orders agree on every process and the
  // summed weights equal the local expansion of all shells.
  radial_grid_rec* d = grid_radial_desc_from_basis(S.fit, 1e-6, 1e-9);
  grid_radial_desc_adapt_orders(d, S.fit, 1, 1e-6, 0.0);
  // counts keeps the orders found by this process, while the broadcast overwrites master_counts
  // with those of process 0.
  std::vector<int> counts(d->angular_counts, d->angular_counts + d->nradial), master_counts = counts;
  message(master_counts.data(), d->nradial, MSG_INT, 0, 'b');
  EXPECT_EQ(counts, master_counts);
  Vec w(d->total_points, 0.0), xyz(3 * static_cast<std::size_t>(d->total_points), 0.0);
  grid_radial_desc_points(master ? w.data() : nullptr, master ? xyz.data() : nullptr,
                          S.coords.data(), d, 1);
  // Naming this process as owner of every shell makes the call expand the full grid locally, so it
  // has to return total_points.
  std::vector<int> owner(d->nradial, run_state.rank);
  Vec lw(d->total_points), lxyz(3 * static_cast<std::size_t>(d->total_points));
  EXPECT_EQ(grid_radial_desc_points_owned(lw.data(), lxyz.data(), S.coords.data(), d,
                                          owner.data(), run_state.rank),
            d->total_points);
  if (master) {
    // Exact equality is possible because adding zeros from processes that do not own a point
    // causes no rounding.
    for (int p = 0; p < d->total_points; ++p) EXPECT_EQ(w[p], lw[p]) << p;
    EXPECT_EQ(xyz, lxyz);
  }
  mem(d, 0, -1);
}

TEST(GridMatricesMpi, DensityPartitionsOfOneAtom) {
  grid_test::store_records({0.1, 0.0, -0.2}, {2}, {{{0, {{2.5, 1.0}}}, {0, {{0.6, 1.0}}}}},
                           rec::Basis2, 60, 6, 5.0);
  // With the factor (a/pi)^1.5 a Gaussian exp(-a r^2) integrates to one, so the coefficients below
  // are electron counts.
  const double g25 = std::pow(2.5 / std::numbers::pi, 1.5), g06 = std::pow(0.6 / std::numbers::pi, 1.5);
  if (run_state.master) {
    // Alpha holds 0.6 + 0.4 = 1.0 electrons and beta 0.5 + 0.2 = 0.7. The total is 1.7, the spin
    // 0.3 and the charge 2 - 1.7 = 0.3, as expected in the printed lines.
    const double ref[2] = {g25, g06}, da[2] = {0.6 * g25, 0.4 * g06}, db[2] = {0.5 * g25, 0.2 * g06};
    rec_write(rec::atomic_d, 0, ref, 16);
    rec_write(rec::da, 0, da, 16);
    rec_write(rec::db, 0, db, 16);
  }
  const std::string out =
      test::capture_stdout([] { grid_density_partitions(rec::atomic_d, rec::da, rec::db, 1); });
  if (run_state.master)
    EXPECT_NE(out.find("   1 He    0.3000    0.3000\n  total    1.7000    0.3000\n"),
              std::string::npos)
        << out;
  else
    EXPECT_EQ(out, "");
}

} // namespace
}  // namespace grid_matrices_mpi_test
} // namespace talvero
