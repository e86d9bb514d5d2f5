// Measures the error of the fitted exchange-correlation energy of a
// Kohn-Sham job: runs the job of the input like the talvero executable
// (task ENERGY, theory DFT), then integrates the XC energy of the exact
// density of the converged orbitals on the same grid and prints one line
//
//   xfe> E=<total> Exc_fit=<Ex+Ec of the SCF> Exc_exact=<exact density>
//        error=<Exc_fit - Exc_exact> E_exact_xc=<E - error> n=<electrons>
//        cutoff=<Exc_exact with the job's small-density cut-offs - Exc_exact>
//
// Exc_exact uses small-density cut-offs of 1e-12 (the job's functional
// otherwise); the last value is the part of the error that the job's
// cut-offs make at the exact density.
// E_exact_xc is the energy with the XC term of the exact density at the
// same orbitals (fitted Coulomb kept), comparable with a program that fits
// only the Coulomb density. tools/xc_fit_table.py runs it over molecules,
// orbital bases and fit sets.
//
// Usage: mpiexec -n P build/tools/xc_fit_error job.inp   (environment as for talvero)
#include "dft/functionals/functional_names.hpp"
#include "jobs/task_dispatch.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/ks/xc_for_densities.hpp"
#include "scf/scf_data.hpp"
#include "scf/steps/scf_step_algebra.hpp"
#include "molecule/record_names.hpp"

#include <cstdio>

int main(int argc, char** argv) {
  using namespace talvero;
  run_mpi_start(&argc, &argv);
  run_redirect_io(argv + 1, argc - 1);
  run_read_system();
  job_run_task();

  scf_data_rec s{};
  functional_rec f{};
  double parts[3] = {0.0, 0.0, 0.0};  // E, Ex, Ec
  if (run_state.master) {
    rec_read("scf_data", 0, &s, sizeof s);
    rec_read("functional", 0, &f, sizeof f);
    rec_read("Energy", 0, &parts[0], 8);
    rec_read("Ex", 0, &parts[1], 8);
    rec_read("Ec", 0, &parts[2], 8);
  }
  message(&s, sizeof s, MSG_CHAR, 0, 'b');
  message(&f, sizeof f, MSG_CHAR, 0, 'b');
  const int closed = s.restrict_ != 0 && s.na == s.nb;
  // Alpha and beta densities of the converged orbitals.
  scf_density_build("xfe_Da", nullptr, "Ca", s.nbasis, s.na);
  if (!closed) scf_density_build("xfe_Db", nullptr, s.restrict_ ? "Ca" : "Cb", s.nbasis, s.nb);
  double electrons = 0.0, exc_job = 0.0, exc = 0.0;
  scf_xc_potential_on_grid(record_name<double>{"xfe_Va"}, record_name<double>{"xfe_Vb"}, record_name<double>{"xfe_Da"}, record_name<double>{"xfe_Db"}, rec::Molecule, rec::Basis, rec::Grid,
                           record_name<double>{"xfe_W"}, f, &electrons, &exc_job, closed, 0, 1);
  f.zero[0] = f.zero[1] = 1e-12;
  scf_xc_potential_on_grid(record_name<double>{"xfe_Va"}, record_name<double>{"xfe_Vb"}, record_name<double>{"xfe_Da"}, record_name<double>{"xfe_Db"}, rec::Molecule, rec::Basis, rec::Grid,
                           record_name<double>{"xfe_W"}, f, &electrons, &exc, closed, 0, 0);
  if (run_state.master) {
    const double fit = parts[1] + parts[2];
    std::printf("\nxfe> E=%.10f Exc_fit=%.10f Exc_exact=%.10f error=%.3e E_exact_xc=%.10f "
                "n=%.8f cutoff=%.3e\n",
                parts[0], fit, exc, fit - exc, parts[0] - (fit - exc), electrons, exc_job - exc);
    std::fflush(stdout);
  }
  run_summary();
  run_mpi_stop();
  return 0;
}
