// SCF level of the DFT/SCF job: the job records the driver reads, and the
// standard fitted-density SCF with its result records and orbitals file.
// The decision tree over the theory words and the post-SCF chain are the
// job driver's (jobs/dft_job.hpp).
#pragma once

#include "dft/functionals/functional_names.hpp"
#include "scf/scf_data.hpp"

namespace talvero {

// Everything the driver reads at the start; the same on every process after
// the broadcasts except field, scfsave and the frequency block (master only).
struct scf_dft_job_input {
  scf_data_rec scf{};
  functional_rec functional{};
  int state_index = 0;  // selected excited state, from 1
  int state_count = 0;  // excited states to compute
  int polariz = 0;
  int magnetic = 0;
  int nwave = 0;
  int grid_adapt = 0;
  int direct = 0;
  int v_alg = 0;
  double field[3] = {0.0, 0.0, 0.0};
  char scfsave[128] = {};
  double* states_and_waves = nullptr;  // master: state_count + nwave doubles
  int closed = 0;
};

// Collective: the master reads the job records ("state", "functional",
// "polariz", "magnetic", "nwave", "field", "grid_adapt", "scf_data",
// "direct", "v_alg", "scfsave", "wave"); the broadcasts follow in a fixed
// order. The master takes the frequency block states_and_waves from the
// memory stack; the caller gives it back.
void scf_dft_read_job_input(scf_dft_job_input& in);

// Collective: the standard fitted-density SCF (scf_dft_iterations) and its
// records. E (7 doubles) receives the energies of the SCF. The master writes
// "NevalF", "scf_Gmax", "Energy", "ESCF", "ET", "Ev", "EJ", "Ex", "Ec", "E6"
// (zero: no nonlocal C6 term), "Dipole" and the orbitals file. Returns the
// largest orbital-gradient element, the same on every process. An SCF that
// stops at the iteration limit, or converges to orbitals that break aufbau
// after its re-occupations, ends the run through run_abort, and so does
// a fit basis without functions on an atom with a nuclear charge.
double scf_dft_run_standard(const scf_dft_job_input& in, double* E);

} // namespace talvero
