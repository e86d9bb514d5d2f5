// Exchange-correlation passes of the fitted DFT Hessian against one XC
// energy pass, in the same run: a PBE/cc-pVDZ energy (cc-pVDZ-JKFIT fit
// basis, default grid) of a molecule runs through the program first; on its
// converged fitted densities, Grid record and weights the benchmark then
// times the energy pass (grid_xc_energy_potential, what one SCF iteration
// integrates) and the three passes of the Hessian stage: the explicit
// second derivatives (grid_xc_hessian_fitted), the kernel over the fit
// functions (grid_xc_kernel_fitted) and the potential derivatives
// (grid_xc_potential_d1_fitted), each with its ratio to the energy pass.
//
// usage: [mpiexec -n P] xc_hessian_bench [xyz file, default benzene of the
//        shared reference geometries] [repeats, default 1]
// The job report goes to a file in the temporary folder.
#include "dft/functionals/functional_names.hpp"
#include "dft/grid_integrals/xc_hessian.hpp"
#include "dft/grid_integrals/xc_integration.hpp"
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


} // namespace

int main(int argc, char** argv) {
  run_mpi_start(&argc, &argv);
  const fs::path xyz = argc > 1 ? fs::path(argv[1])
                                : source_root() / "../shared/reference/geometries/benzene.xyz";
  const int repeat = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
  std::FILE* out =
      bench::job_bench_detail::run_job_in_process(xyz, kJob, "talvero_xc_hessian_bench");

  molecule_rec* mol = mol_load(1, "Molecule");
  basis_rec* fit = bas_load(1, "Basis2", mol);
  grid_rec* grid = mol_load_grid(1, "Grid");
  functional_rec f{};
  if (run_state.master) rec_read("functional", 0, &f, sizeof f);
  message(&f, static_cast<int>(sizeof f), MSG_CHAR, 0, 'b');
  const int natom = mol->natom, nfit = fit->nf, npts = grid->npoints[0];
  const std::int64_t n3 = 3 * static_cast<std::int64_t>(natom);
  const std::vector<double> W = bench::read_on_master("grid_W", npts),
                            ca = bench::read_on_master("da", nfit),
                            ref = bench::read_on_master("atomic_d", nfit);
  std::vector<double> va(nfit), vb(nfit), H(n3 * (n3 + 1) / 2),
      K(static_cast<std::int64_t>(nfit) * (nfit + 1) / 2), Va1(n3 * nfit), Vb1(n3 * nfit);
  double ex = 0.0, ec = 0.0;
  const double te = bench::master_collective_seconds([&] {
    grid_xc_energy_potential(mol, fit, grid, W.data(), ca.data(), ca.data(), va.data(), vb.data(),
                             &ex, &ec, f, 1, 1, 1);
  }, repeat);
  const double th = bench::master_collective_seconds([&] {
    std::fill(H.begin(), H.end(), 0.0);
    grid_xc_hessian_fitted(mol, fit, grid, ca.data(), ca.data(), ref.data(), H.data(), f, 1, 1);
  }, repeat);
  const double tk = bench::master_collective_seconds([&] {
    grid_xc_kernel_fitted(mol, fit, grid, ca.data(), ca.data(), ref.data(), K.data(), f, -1, 1);
  }, repeat);
  const double tp = bench::master_collective_seconds([&] {
    grid_xc_potential_d1_fitted(mol, fit, grid, ca.data(), ca.data(), ref.data(), Va1.data(),
                                Vb1.data(), f, 1, 1);
  }, repeat);
  if (run_state.master) {
    std::fprintf(out, "%s: %d atoms, %d fit functions, %d grid points, %d process%s\n",
                 xyz.stem().c_str(), natom, nfit, npts, run_state.nproc,
                 run_state.nproc > 1 ? "es" : "");
    std::fprintf(out, "  XC energy pass             %9.3f s\n", te);
    std::fprintf(out, "  XC second derivatives      %9.3f s   ratio %.1f\n", th, th / te);
    std::fprintf(out, "  XC kernel over fit basis   %9.3f s   ratio %.1f\n", tk, tk / te);
    std::fprintf(out, "  XC potential derivatives   %9.3f s   ratio %.1f\n", tp, tp / te);
    std::fflush(out);
  }
  mem(mol, 0, -1);
  run_mpi_stop();
  return 0;
}
