// Nuclear-attraction matrices of the molecule's nuclei over the orbital
// basis, and the nuclear-attraction part of the magnetic-field derivative of
// the one-electron Hamiltonian.
#pragma once

namespace talvero {

struct basis_rec;
struct molecule_rec;

// out (packed symmetric, master) += sum over nuclei A of
// Z_A <m| -1/|r - R_A| |n>. Collective.
void int1e_nuclear_attraction(double* out, const basis_rec* basis, const molecule_rec* mol,
                              double threshold);

// Relativistic form; mode 1 adds V_L + W_1/4 to one packed matrix, modes 2
// and 5 overwrite 2 or 5 packed matrices. Collective.
void int1e_nuclear_attraction_rel(double* out, const basis_rec* basis, const molecule_rec* mol,
                                  int mode, double threshold);

// out (three packed antisymmetric matrices, storage code 2) += the nuclear
// part of the magnetic-field derivative of the core Hamiltonian. Collective.
void int1e_nuclear_angular(double* out, const basis_rec* basis, const molecule_rec* mol,
                           double threshold);

} // namespace talvero
