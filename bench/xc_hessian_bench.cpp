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

fs::path source_root() { return fs::path(__FILE__).parent_path().parent_path(); }

// Job input from an XYZ file (angstrom).
std::string make_input(const fs::path& xyz) {
  std::ifstream in(xyz);
  std::string line;
  std::getline(in, line);
  std::getline(in, line);
  std::ostringstream s;
  s << "$system memory=1024 disk=-2048 $end\n"
    << "$control task=energy theory=dft basis=cc-pVDZ $end\n"
    << "$dft functional=PBE $end\n"
    << "$scf convergence=1e-6 $end\n"
    << "$molecule\n cartesian\n";
  s.precision(10);
  const char* symbols[] = {"", "H", "He", "Li", "Be", "B", "C", "N", "O", "F", "Ne"};
  std::string symbol;
  double x, y, z;
  while (in >> symbol >> x >> y >> z) {
    int Z = 0;
    for (int k = 1; k <= 10; ++k)
      if (symbol == symbols[k]) Z = k;
    s << " " << Z << " " << x << " " << y << " " << z << "\n";
  }
  s << "$end\n";
  return s.str();
}

template <class F>
double best_seconds(F&& f, int repeat) {
  double best = 1e30;
  for (int r = 0; r < repeat; ++r) {
    run_barrier();
    const auto t0 = std::chrono::steady_clock::now();
    f();
    run_barrier();
    best = std::min(best,
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  double t = best;
  message(&t, 1, MSG_DOUBLE, 0, 'b');
  return t;
}

std::vector<double> read_master(const char* name, std::int64_t n) {
  std::vector<double> v(n > 0 ? n : 1, 0.0);
  if (run_state.master) rec_read(name, 0, v.data(), 8 * n);
  return v;
}

} // namespace

int main(int argc, char** argv) {
  run_mpi_start(&argc, &argv);
  const fs::path xyz = argc > 1 ? fs::path(argv[1])
                                : source_root() / "../shared/reference/geometries/benzene.xyz";
  const int repeat = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
  const fs::path dir = fs::temp_directory_path() / "talvero_xc_hessian_bench";
  const fs::path input = dir / "job.inp", report = dir / "job.out";
  if (run_state.master) {
    fs::create_directories(dir);
    std::ofstream(input) << make_input(xyz);
  }
  run_barrier();
  std::FILE* out = fdopen(dup(1), "w");
  if (!std::getenv("basis")) setenv("basis", (source_root() / "data/basis").c_str(), 1);
  std::string in_name = input.string(), out_name = report.string();
  char* io[2] = {in_name.data(), out_name.data()};
  run_redirect_io(io, 2);
  run_read_system();
  job_run_task();

  molecule_rec* mol = mol_load(1, "Molecule");
  basis_rec* fit = bas_load(1, "Basis2", mol);
  grid_rec* grid = mol_load_grid(1, "Grid");
  functional_rec f{};
  if (run_state.master) rec_read("functional", 0, &f, sizeof f);
  message(&f, static_cast<int>(sizeof f), MSG_CHAR, 0, 'b');
  const int natom = mol->natom, nfit = fit->nf, npts = grid->npoints[0];
  const std::int64_t n3 = 3 * static_cast<std::int64_t>(natom);
  const std::vector<double> W = read_master("grid_W", npts), ca = read_master("da", nfit),
                            ref = read_master("atomic_d", nfit);
  std::vector<double> va(nfit), vb(nfit), H(n3 * (n3 + 1) / 2),
      K(static_cast<std::int64_t>(nfit) * (nfit + 1) / 2), Va1(n3 * nfit), Vb1(n3 * nfit);
  double ex = 0.0, ec = 0.0;
  const double te = best_seconds([&] {
    grid_xc_energy_potential(mol, fit, grid, W.data(), ca.data(), ca.data(), va.data(), vb.data(),
                             &ex, &ec, f, 1, 1, 1);
  }, repeat);
  const double th = best_seconds([&] {
    std::fill(H.begin(), H.end(), 0.0);
    grid_xc_hessian_fitted(mol, fit, grid, ca.data(), ca.data(), ref.data(), H.data(), f, 1, 1);
  }, repeat);
  const double tk = best_seconds([&] {
    grid_xc_kernel_fitted(mol, fit, grid, ca.data(), ca.data(), ref.data(), K.data(), f, -1, 1);
  }, repeat);
  const double tp = best_seconds([&] {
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
