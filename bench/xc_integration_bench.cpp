// Fitted-density XC loops on a water molecule: time per call and grid
// points per second of the energy and potential (local and gradient
// functionals), the first-order response with 1 and 8 perturbations and the
// second-order response. Fit basis per atom: O 10 s, 5 p, 3 d; H 5 s, 2 p
// (uncontracted). Grid: 60 radial shells of 302 points per atom.
// Run: build/bench/xc_integration_bench (or under mpiexec).
#include "dft/basis_values/shell_cutoffs.hpp"
#include "dft/functionals/functional_names.hpp"
#include "dft/grid_integrals/xc_fitted_response.hpp"
#include "dft/grid_integrals/xc_integration.hpp"
#include "dft/grids/molecular_grid.hpp"
#include "dft/grids/partition_weights.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/grid_record.hpp"
#include "molecule/molecule_record.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

using namespace talvero;

namespace {

// Turns each (L, exponent) pair into a shell of one primitive with coefficient 1. The records are
// value-initialised first, so the unused primitive slots hold zeros.
shell_set_rec* make_set(const std::vector<std::pair<int, double>>& shells) {
  std::vector<shell_input_rec> in(shells.size());
  for (std::size_t k = 0; k < shells.size(); ++k) {
    in[k] = shell_input_rec{};
    in[k].L = shells[k].first;
    in[k].n = 1;
    in[k].exponent[0] = shells[k].second;
    in[k].coef[0][0] = 1.0;
  }
  return bas_shell_set_build(in.data(), static_cast<int>(in.size()), 0);
}

// Mean wall time of one call. The barriers make the interval start together and end with the
// slowest process, so every process has to call this, in the same order and with the same repeat
// count.
template <class F> double seconds(F&& f, int repeat) {
  run_barrier();
  const auto t0 = std::chrono::steady_clock::now();
  for (int r = 0; r < repeat; ++r) f();
  run_barrier();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / repeat;
}

} // namespace

int main(int argc, char** argv) {
  run_mpi_start(&argc, &argv);
  mem_stack(nullptr, std::int64_t{256} << 20, 0);
  std::vector<std::pair<int, double>> O, H;
  // Each series of exponents is geometric: the oxygen s shells run from 0.2 up to 0.2 * 2.8^9,
  // about 2116.
  for (int k = 0; k < 10; ++k) O.push_back({0, 0.2 * std::pow(2.8, k)});
  for (int k = 0; k < 5; ++k) O.push_back({1, 0.3 * std::pow(2.5, k)});
  for (int k = 0; k < 3; ++k) O.push_back({2, 0.4 * std::pow(2.5, k)});
  for (int k = 0; k < 5; ++k) H.push_back({0, 0.15 * std::pow(3.0, k)});
  for (int k = 0; k < 2; ++k) H.push_back({1, 0.4 * std::pow(3.0, k)});
  const shell_set_rec* const sets[2] = {make_set(O), make_set(H)};
  std::vector<double> coords = {0.0, 0.0, 0.2217, 0.0, 1.4309, -0.8867, 0.0, -1.4309, -0.8867};
  const int natom = 3, nshell = 60, count = 302;
  // Position in sets for each atom: the oxygen takes set 0 and both hydrogens share set 1.
  const int index[3] = {0, 1, 1};
  basis_rec* fit = bas_build(natom, index, sets, coords.data());
  const int nfit = fit->nf;
  // Only the atom count and coordinates are filled in, the rest stays zero. The record points into
  // the coords vector, which must therefore not be resized or destroyed while mol is in use.
  molecule_rec mol{};
  mol.natom = natom;
  mol.coords = coords.data();

  grid_rec* grid = mol_grid_alloc(natom, natom * nshell);
  grid->cutoff[0] = grid->cutoff[1] = 1e-12;
  grid->accuracy[0] = grid->accuracy[1] = 1e-8;
  grid->type = GRID_PARTITION_NEW;
  for (int a = 0; a < natom; ++a) {
    grid->nradial[a] = nshell;
    grid->radial_scale[a] = a == 0 ? 2.5 : 2.0;
    // q % 4 == 0 holds for elements 0, 4 and 8 of the nine, the diagonal, so each atom gets the
    // identity as its orientation.
    for (int q = 0; q < 9; ++q) grid->orientation[9 * a + q] = q % 4 == 0 ? 1.0 : 0.0;
  }
  // Has to come before the next loop, which writes through shell_sizes[a].
  mol_grid_set_shell_pointers(grid);
  for (int a = 0; a < natom; ++a)
    for (int j = 0; j < nshell; ++j) grid->shell_sizes[a][2 * j] = grid->shell_sizes[a][2 * j + 1] = count;
  // Must agree with the shell sizes set above, since W is allocated from it: 3 atoms * 60 shells *
  // 302 points = 54360.
  const int npts = grid->npoints[0] = grid->npoints[1] = natom * nshell * count;

  std::vector<double> W(npts);
  // Done before the walk, which takes the squared atom radii of this basis as an argument.
  bfg_shell_cutoff_radii(fit, grid->cutoff[0]);
  grid_walk_rec walk;
  grid_walk_start(&walk, grid, coords.data(), fit->atom_radius2, 0);
  while (grid_walk_next(&walk))
    for (int k = 0; k < walk.npoints; ++k)
      W[walk.offset + k] =
          walk.w[k] * grid_partition_weight_k3(coords.data(), walk.xyz + 3 * k, walk.atom, natom);
  grid_walk_end(&walk);

  std::vector<double> ca(nfit), cb(nfit), va(nfit), vb(nfit);
  // Made-up but deterministic coefficients, so that runs can be compared. The two spins differ,
  // which gives an open-shell density.
  for (int k = 0; k < nfit; ++k) {
    ca[k] = 0.3 + 0.1 * std::sin(0.7 * k);
    cb[k] = 0.25 + 0.1 * std::cos(0.5 * k);
  }
  const int npmax = 8;
  // Sized for the largest perturbation count timed below; the runs with one perturbation reuse the
  // same buffers.
  std::vector<double> pa(npmax * nfit), pb(npmax * nfit), fa(npmax * nfit), fb(npmax * nfit);
  for (int k = 0; k < npmax * nfit; ++k) {
    pa[k] = 0.01 * std::sin(1.3 * k);
    pb[k] = 0.01 * std::cos(0.9 * k);
  }
  if (run_state.master)
    std::printf("fit functions %d, grid points %d, processes %d\n", nfit, npts, run_state.nproc);
  for (const char* name : {"VWN", "PBE"}) {
    functional_rec f;
    xc_functional_record_init(&f);
    xc_functional_parse(&f, name);
    xc_functional_resolve_cutoffs(&f, 1);
    double ex, ec;
    const double te = seconds([&] {
      grid_xc_energy_potential(&mol, fit, grid, W.data(), ca.data(), cb.data(), va.data(),
                               vb.data(), &ex, &ec, f, 1, 0, 1);
    }, 3);
    // Both response routines take the same arguments, so one lambda times either: second picks the
    // second-order one, np is the number of perturbations.
    auto resp = [&](int np, bool second) {
      return seconds([&] {
        (second ? grid_xc_response2 : grid_xc_response)(&mol, fit, grid, W.data(), ca.data(),
                                                        cb.data(), pa.data(), pb.data(), fa.data(),
                                                        fb.data(), f, 1, np, 0, 1);
      }, 3);
    };
    const double t1 = resp(1, false), t8 = resp(8, false), t2 = resp(1, true);
    // Only the printing is limited to the master; the timings above contain barriers and must run
    // on all processes.
    if (run_state.master) {
      std::printf("%-4s energy+potential  %8.2f ms  %6.2f Mpoints/s  (Ex %.10f)\n", name,
                  1e3 * te, npts / te * 1e-6, ex);
      std::printf("%-4s response npert=1  %8.2f ms  %6.2f Mpoints/s\n", name, 1e3 * t1,
                  npts / t1 * 1e-6);
      // The rate counts each grid point once, not once per perturbation, so the work per
      // perturbation shows only when t8 is compared with 8 * t1.
      std::printf("%-4s response npert=8  %8.2f ms  %6.2f Mpoints/s\n", name, 1e3 * t8,
                  npts / t8 * 1e-6);
      std::printf("%-4s response2 npert=1 %8.2f ms  %6.2f Mpoints/s\n", name, 1e3 * t2,
                  npts / t2 * 1e-6);
    }
  }
  run_mpi_stop();
  return 0;
}
