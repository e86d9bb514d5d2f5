// Two-electron part of the first-order Fock matrices of a closed shell in a
// uniform magnetic field (London orbitals), from the stored magnetic
// integrals of int2e_eri_store_magnetic.
#pragma once

namespace talvero {

// Collective. density: packed symmetric D = C_o C_o^T of the occupied
// orbitals (read on the master). Writes on the master three packed
// antisymmetric matrices with a diagonal slot (x, y, z at element offsets
// k N(N+1)/2 of out) in the convention of the magnetic core Hamiltonian
// "Hh": element (m, n) = 1/2 sum_ls 2 D_ls (Q(mn)|ls) - D_ls [(Q(ml)|sn) +
// (ml|Q(sn))], Q(xy) = [(R_y - R_x) x r] chi_x chi_y. Each process contracts
// the blocks of its own record; with print set, prints "F%c:" and each
// matrix.
void scf_mag_fock_stored(const char* out, const char* density, const char* stored, int n,
                         bool print = true);

// The same contraction without printing, with the result left on the
// master in F (3 N(N+1)/2 doubles): the form the shielding solver calls.
void scf_mag_fock_stored_quiet(double* F, const double* D, const char* stored, int n);

} // namespace talvero
