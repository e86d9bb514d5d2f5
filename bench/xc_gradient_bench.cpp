// Exchange-correlation gradient pass against one XC energy pass, in the same
// run: a PBE/cc-pVDZ energy (cc-pVDZ-JKFIT fit basis, default grid) of a
// molecule runs through the program first; on its converged fitted densities,
// Grid record and weights the benchmark then times
//   - the energy pass: grid_xc_energy_potential (energy and potential over
//     the fit basis, what one SCF iteration integrates), and
//   - the gradient pass: grid_xc_gradient (fit coefficients fixed),
// and prints the ratio. It also reports the sum of the XC forces and the
// size of the weight-derivative term (the gradient with it minus the
// gradient without it).
//
// usage: [mpiexec -n P] xc_gradient_bench [xyz file, default benzene of the
//        shared reference geometries] [repeats, default 3]
// The job report goes to a file in the temporary folder.
#include "dft/basis_values/basis_on_grid.hpp"
#include "dft/basis_values/shell_cutoffs.hpp"
#include "dft/functionals/functional_names.hpp"
#include "dft/functionals/xc_evaluator.hpp"
#include "dft/grid_integrals/xc_gradient.hpp"
#include "dft/grid_integrals/xc_gradient_points.hpp"
#include "dft/grid_integrals/xc_integration.hpp"
#include "dft/grid_integrals/xc_matrices.hpp"
#include "dft/grids/atomic_partition.hpp"
#include "dft/grids/grid_weights.hpp"
#include "dft/grids/molecular_grid.hpp"
#include "jobs/task_dispatch.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/grid_record.hpp"
#include "molecule/molecule_record.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

#include "bench_support.hpp"
#include "job_bench.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace talvero;

namespace {

namespace fs = std::filesystem;
using bench::job_bench_detail::source_root;

// The PBE/cc-pVDZ energy job whose converged records the passes run on.
const char* kJob = "$control task=energy theory=dft basis=cc-pVDZ $end\n"
                   "$dft functional=PBE $end\n"
                   "$scf convergence=1e-6 $end\n";


// The gradient of a grid held fixed in space: the point weights as they
// are, only the fit functions moving with their atoms (the owner's
// functions included), sum over the points of w v . d rho/dR for the
// closed-shell fitted density ca. The full gradient minus this one is what
// the moving grid (weight derivatives and points travelling with their
// atoms) adds. Collective; result on the master.
std::vector<double> fixed_grid_gradient(const molecule_rec* mol, basis_rec* fit,
                                        const grid_rec* grid, const double* ca,
                                        const double* ref, const functional_rec& f) {
  const int natom = mol->natom, nfit = fit->nf, grad = f.xc_type > 0 ? 1 : 0;
  const int m = grad ? 10 : 4;
  std::vector<double> G(3 * natom, 0.0), Q(3 * natom), rec(24 * natom),
      chi(static_cast<std::size_t>(m) * nfit), exps(natom), c(ca, ca + nfit), r(ref, ref + nfit);
  std::vector<int> idx(nfit), off(natom + 1);
  message(c.data(), nfit, MSG_DOUBLE, 0, 'b');
  message(r.data(), nfit, MSG_DOUBLE, 0, 'b');
  bfg_shell_cutoff_radii(fit, grid->cutoff[0]);
  double power = 0.0;
  bfg_shell_min_exponents(exps.data(), fit);
  grid_partition_exponents(grid->accuracy[0], exps.data(), exps.data(), &power, natom);
  grid_walk_rec walk;
  grid_walk_start(&walk, grid, mol->coords, fit->atom_radius2, 0);
  while (grid_walk_next(&walk))
    for (int k = walk.first; k < walk.npoints; k += walk.stride) {
      const double* p = walk.xyz + 3 * k;
      const int K = walk.nnear;
      grad ? bfg_basis_values_d2(fit, p, walk.near, chi.data(), idx.data(), off.data())
           : bfg_basis_values_d1(fit, p, walk.near, chi.data(), idx.data(), off.data());
      double w = walk.w[k];
      if (grid->type < 0)
        bfg_partition_weight_grad(&w, nullptr, nullptr, exps.data(), p, walk.coords, power,
                                  walk.near, walk.own, K, 0);
      else
        bfg_partition_weight_hess(&w, nullptr, nullptr, r.data(), chi.data(), idx.data(),
                                  off.data(), walk.own, m, K, 0);
      double rho[4], ex = 0.0, ec = 0.0, va[4], vb[4];
      grid_fitted_density_d1(rho, rec.data(), c.data(), chi.data(), idx.data(), off.data(), m, K,
                             grad);
      xc_functional_eval(&ex, &ec, va, vb, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr, rho, rho, &f, 1);
      grid_chain_rule_d1_spin(Q.data(), rec.data(), rec.data(), va, vb, 3 * K, grad);
      grid_grad_scatter(G.data(), walk.near, Q.data(), K, w);
    }
  grid_walk_end(&walk);
  message(G.data(), 3 * natom, MSG_DOUBLE, 0, '+');
  return G;
}

double max_abs(const std::vector<double>& v) {
  double m = 0.0;
  for (double x : v) m = std::max(m, std::fabs(x));
  return m;
}

} // namespace

int main(int argc, char** argv) {
  run_mpi_start(&argc, &argv);
  const fs::path xyz = argc > 1 ? fs::path(argv[1])
                                : source_root() / "../shared/reference/geometries/benzene.xyz";
  const int repeat = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  // The benchmark's own lines go to the original standard output.
  std::FILE* out =
      bench::job_bench_detail::run_job_in_process(xyz, kJob, "talvero_xc_gradient_bench");

  molecule_rec* mol = mol_load(1, "Molecule");
  basis_rec* fit = bas_load(1, "Basis2", mol);
  grid_rec* grid = mol_load_grid(1, "Grid");
  functional_rec f{};
  if (run_state.master) rec_read("functional", 0, &f, sizeof f);
  message(&f, static_cast<int>(sizeof f), MSG_CHAR, 0, 'b');
  const int natom = mol->natom, nfit = fit->nf, npts = grid->npoints[0];
  const std::vector<double> W = bench::read_on_master("grid_W", npts),
                            ca = bench::read_on_master("da", nfit),
                            ref = bench::read_on_master("atomic_d", nfit);
  std::vector<double> va(nfit), vb(nfit), G(3 * natom), Gw(3 * natom);
  double ex = 0.0, ec = 0.0;

  const double te = bench::master_collective_seconds([&] {
    grid_xc_energy_potential(mol, fit, grid, W.data(), ca.data(), ca.data(), va.data(), vb.data(),
                             &ex, &ec, f, 1, 1, 1);
  }, repeat);
  const double tg = bench::master_collective_seconds([&] {
    std::fill(G.begin(), G.end(), 0.0);
    grid_xc_gradient(mol, fit, grid, ca.data(), ca.data(), ref.data(), G.data(), f, 1, 1);
  }, repeat);

  const std::vector<double> F = fixed_grid_gradient(mol, fit, grid, ca.data(), ref.data(), f);

  // The density-matrix members on the same grid: energy matrices against
  // the gradient, with the orbital-basis weights.
  basis_rec* basis = bas_load(1, "Basis", mol);
  const std::int64_t np = static_cast<std::int64_t>(basis->nf) * (basis->nf + 1) / 2;
  const std::vector<double> Da = bench::read_on_master("Da", np);
  std::vector<double> Wo(run_state.master ? npts : 1), Fa(np), Go(3 * natom);
  grid_build_points(run_state.master ? Wo.data() : nullptr, nullptr, nullptr, basis, grid, 1);
  double oex = 0.0, oec = 0.0;
  const double tme = bench::master_collective_seconds([&] {
    grid_xc_energy_matrices(&oex, &oec, Fa.data(), nullptr, Da.data(), nullptr, basis, grid,
                            Wo.data(), &f, 1, 1);
  }, repeat);
  const double tmg = bench::master_collective_seconds([&] {
    std::fill(Go.begin(), Go.end(), 0.0);
    grid_xc_gradient_orbital(Go.data(), Da.data(), nullptr, basis, grid, &f, 1);
  }, repeat);

  if (run_state.master) {
    double sum[3] = {0.0, 0.0, 0.0}, gmax = 0.0;
    for (int a = 0; a < natom; ++a)
      for (int c = 0; c < 3; ++c) {
        sum[c] += G[3 * a + c];
        gmax = std::max(gmax, std::fabs(G[3 * a + c]));
      }
    std::fprintf(out, "%s: %d atoms, %d fit functions, %d grid points, %d process%s\n",
                 xyz.stem().c_str(), natom, nfit, npts, run_state.nproc,
                 run_state.nproc > 1 ? "es" : "");
    std::fprintf(out, "  XC energy pass    %9.3f s   (Exc %.10f)\n", te, ex + ec);
    std::fprintf(out, "  XC gradient pass  %9.3f s   ratio gradient/energy %.2f\n", tg, tg / te);
    std::fprintf(out, "  largest XC gradient component %.3e, sum of forces %.1e %.1e %.1e\n", gmax,
                 sum[0], sum[1], sum[2]);
    std::vector<double> moving(3 * natom);
    double fsum[3] = {0.0, 0.0, 0.0};
    for (int x = 0; x < 3 * natom; ++x) {
      moving[x] = G[x] - F[x];
      fsum[x % 3] += F[x];
    }
    double rms = 0.0;
    for (double x : moving) rms += x * x;
    rms = std::sqrt(rms / (3.0 * natom));
    std::fprintf(out,
                 "  moving grid (weight derivatives, points with their atoms): largest component "
                 "%.3e, rms %.3e\n  fixed-grid gradient alone: sum of forces %.1e %.1e %.1e\n",
                 max_abs(moving), rms, fsum[0], fsum[1], fsum[2]);
    std::fprintf(out, "  density matrices: XC energy matrices %.3f s, XC gradient %.3f s, ratio %.2f\n",
                 tme, tmg, tmg / tme);
    std::fflush(out);
  }
  mem(mol, 0, -1);
  run_mpi_stop();
  return 0;
}
