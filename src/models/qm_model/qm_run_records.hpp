// The master's side of a QM evaluation's records, shared by the entries of
// theories QM and QM_N3: the run options, the start orbitals and the
// orbital records written back.
#pragma once

#include "models/qm_params/qm_control.hpp"

#include <string>
#include <vector>

namespace talvero {

struct qm_run_options {
  double field[3] = {0, 0, 0};
  qmctrl_rec ctrl{};
  char save[129] = {}; // binary save target ("" when none)
};

// Reads "field" (when present), "qmctrl" and the save target "scfsave".
qm_run_options qm_read_run_options();

// Why the binary save target cannot take the orbitals at the end of the
// run (it must be a regular file that can be written, or a new file in a
// writable directory), or "" when it can or when there is none; checked
// before the SCF, so that no run's work is lost at its last step.
std::string qm_save_target_fault(const char* path);

// Start orbitals of an evaluation: at the first (neval < 1) writes "Nbasis",
// "closed" and zero orbital records and reads the save target's vectors
// into them when it has some; returns 1 when a start exists (always after
// the first evaluation), then with "Ca" (and "Cb") read into orbitals.
int qm_start_orbitals(std::vector<double>& orbitals, std::vector<double>& energies, int nb,
                      int closed, const char* save, int neval);

// Writes the orbitals and their energies to "Ca"/"ea" (and "Cb"/"eb").
void qm_write_orbital_records(const std::vector<double>& orbitals,
                              const std::vector<double>& energies, int nb, int closed);

} // namespace talvero
