// SCF level of the DFT/SCF job: reads and broadcasts the job records, runs
// the standard fitted-density SCF and stores its result records and
// orbitals.
#include "scf/ks/dft_job.hpp"

#include "dft/record_names.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/elements.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "report/result_writers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/ks/dft_iterations.hpp"
#include "scf/record_names.hpp"

#include <cstdint>
#include <cstdio>

namespace talvero {

namespace {

using i64 = std::int64_t;

void read_if_present(const char* name, i64 offset, void* out, i64 bytes) {
  if (rec_exists(name)) rec_read(name, offset, out, bytes);
}

void write_double(const char* name, double v) { rec_write(name, 0, &v, 8); }

// Master, after the standard SCF: counters, result records and the
// orbitals. A closed shell keeps the beta orbitals of the guess in
// "Cb"/"eb"; they are replaced by the converged alpha ones so that every
// reader (orbital file, report) sees the SCF orbitals. Without a nonlocal
// C6 term "E6" is written as zero because the report and the result
// section read it; with one the SCF has stored its energy and coefficient.
void store_standard_results(const scf_dft_job_input& in, const double* E, const double* dipole,
                            double gmax, const int* counters) {
  std::printf(" %3d F, %4d F1\n", counters[0], counters[1]);
  std::fflush(stdout);
  rec_write_as(rec::NevalF, counters, 2);
  write_double(rec::scf_Gmax, gmax);
  write_double(rec::Energy, E[0]);
  write_double(rec::ESCF, E[0]);
  write_double(rec::ET, E[1]);
  write_double(rec::Ev, E[2]);
  write_double(rec::EJ, E[3]);
  write_double(rec::Ex, E[4]);
  write_double(rec::Ec, E[5]);
  if (in.functional.np == 0) {
    const double e6[2] = {0.0, 0.0};
    rec_write_as(rec::E6, e6, 2);
  }
  rec_write_as(rec::Dipole, dipole, 3);
  if (in.closed) {
    const i64 n = in.scf.nbasis;
    rec_copy(rec::Cb, rec::Ca, 0, 0, n * n * 8);
    rec_copy(rec::eb, rec::ea, 0, 0, n * 8);
  }
  out_write_orbitals(in.scfsave, rec::Ca, rec::Cb, rec::ea, rec::eb, in.scf.nbasis);
}

// Every atom with a nuclear charge needs fit functions: without them its
// density would carry neither Coulomb nor exchange-correlation terms, and
// the SCF would converge to a wrong energy. Collective: the master checks
// while the others wait, so that its stops end every process.
void check_fit_basis_covers_atoms(const char* fit_name) {
  int missing = -1;
  run_master_only([&] {
    molecule_rec* mol = mol_load(0, rec::Molecule);
    basis_rec* fit = bas_load(0, fit_name, mol);
    for (int i = 0; i < mol->natom && missing < 0; ++i)
      if (mol->z[i] > 0 && fit->atom_first[i + 1] == fit->atom_first[i]) missing = i;
    if (missing >= 0)
      std::printf("\n no fit functions on atom %d (%s): the fit basis has no set for it;"
                  " name one that covers it (`set = orbital&fit` in $molecule)\n",
                  missing + 1, mol_element_symbol(mol->z[missing]));
    mem(mol, 0, -1);
  });
  message(&missing, 1, MSG_INT, 0, 'b');
  if (missing >= 0) run_stop_all();
}

} // namespace

void scf_dft_read_job_input(scf_dft_job_input& in) {
  if (run_state.master) {
    read_if_present(rec::state, 0, &in.state_index, 4);
    read_if_present(rec::state, 8, &in.state_count, 4);
    rec_read_as(rec::functional, &in.functional, 1);
    read_if_present(rec::polariz, 0, &in.polariz, 4);
    read_if_present(rec::magnetic, 0, &in.magnetic, 4);
    read_if_present(rec::nwave, 0, &in.nwave, 4);
    read_if_present(rec::field, 0, in.field, sizeof in.field);
    read_if_present(rec::grid_adapt, 0, &in.grid_adapt, 4);
    rec_read_as(rec::scf_data, &in.scf, 1);
    read_if_present(rec::direct, 0, &in.direct, 4);
    read_if_present(rec::v_alg, 0, &in.v_alg, 4);
    read_if_present(rec::scfsave, 0, in.scfsave, sizeof in.scfsave);
    in.scfsave[sizeof in.scfsave - 1] = '\0';
    if (in.state_count < 0) in.state_count = 0;
    if (in.nwave < 0) in.nwave = 0;
    in.states_and_waves = mem_take_doubles(in.state_count + in.nwave + 1);
    if (in.nwave > 0)
      rec_read_as(rec::wave, in.states_and_waves + in.state_count, static_cast<i64>(in.nwave));
  }
  message(&in.scf, sizeof in.scf, MSG_CHAR, 0, 'b');
  message(&in.functional, sizeof in.functional, MSG_CHAR, 0, 'b');
  int ints[8] = {in.state_index, in.state_count, in.polariz, in.magnetic,
                 in.nwave,       in.grid_adapt,  in.direct,  in.v_alg};
  for (int& v : ints) message(&v, 1, MSG_INT, 0, 'b');
  in.state_index = ints[0];
  in.state_count = ints[1];
  in.polariz = ints[2];
  in.magnetic = ints[3];
  in.nwave = ints[4];
  in.grid_adapt = ints[5];
  in.direct = ints[6];
  in.v_alg = ints[7];
  in.closed = in.scf.restrict_ != 0 && in.scf.na == in.scf.nb;
}

double scf_dft_run_standard(const scf_dft_job_input& in, double* E) {
  double gmax = 0.0;
  int counters[2] = {0, 0};
  if (run_state.master) {
    rec_read_as(rec::scf_Gmax, &gmax, 1);
    read_if_present(rec::NevalF, 0, counters, 8);
  }
  scf_dft_records names;
  if (in.scf.necp == 0) names.ECP = no_record;
  check_fit_basis_covers_atoms(names.Basis2);
  double dipole[3] = {0.0, 0.0, 0.0};
  const int status = scf_dft_iterations(names, in.scf, in.functional, E, dipole, in.field, &gmax,
                                        counters, in.grid_adapt, in.scf.four);
  if (status != SCF_DFT_CONVERGED) {
    if (run_state.master) {
      rec_write_as(rec::NevalF, counters, 2);
      write_double(rec::scf_Gmax, gmax);
      if (status == SCF_DFT_NOT_GROUND_STATE)
        std::printf("\n SCF converged to a state above the ground state: no energy is reported\n");
      else
        std::printf("\n SCF did not converge in %d iterations\n", in.scf.iterations[0]);
    }
    run_stop_all();
  }
  run_master_only([&] { store_standard_results(in, E, dipole, gmax, counters); });
  message(&gmax, 1, MSG_DOUBLE, 0, 'b');
  return gmax;
}

} // namespace talvero
