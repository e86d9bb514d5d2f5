// HF error profile: how well the occupied SCF orbitals satisfy the
// Hartree-Fock equations in real space, measured on spherical probe shells
// around every atom. For every occupied orbital phi_k the operator
//   (F phi_k)(p) = -1/2 lap phi_k + (V_nuc + J)(p) phi_k - (K phi_k)(p)
// is evaluated at the probe points, and the grid sums S = <phi|phi>,
// H = <phi|F phi> and R = |F phi - e_k phi|^2 are printed.
//
// Shells i = 0 .. nr-1 at r_i = 2^(k_i/a), k_i = k_first + i, with radial
// weight r_i ln 2 / a and Lebedev order 6 m_i + 5, m_i the rounded
// (L' - 5)/6 clamped to 0 .. 21, L' = La 2^(min(k_i - k_c, 0)/a). A probe
// point of atom A is dropped when another atom lies closer to it than its
// shell radius.
#pragma once
#include "runtime/record_name.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"

namespace talvero {

// Fills r, w, the point counts and the orders of nr shells; returns the
// point count of one atom's shells.
int prop_hferr_radial_shells(double* r, double* w, int* counts, int* orders, int a, int k_first,
                             int k_c, int La, int nr);

// The kept probe points of all atoms (atom by atom, shell by shell): with
// xyz given, their coordinates (3 each), weights 4 pi r^2 w_i lambda_l and
// records (l, i, A); with xyz null only the count. Returns the count.
int prop_hferr_probe_points(double* xyz, double* weights, int* records, const double* atoms,
                            const double* r, const double* w, const int* counts, int nr,
                            int natom);

// Master: the shell table with the kept points per atom and shell.
void prop_hferr_print_table(const int* records, const double* r, const double* w,
                            const int* orders, const int* counts, int Nx, int nr, int natom);

// Master: the points as a "$molecule cart" block of charge-0 centres, a
// line "/" between the points of different atoms.
void prop_write_points_molecule(const double* xyz, const int* records, int Nx);

// Master: reads the group `hferror` as the profile will and stops the run on
// a fault in it; stores nothing.
void prop_check_hferror_input();

// Collective entry (record names of the molecule, basis, orbitals and
// orbital energies; Na, Nb occupied orbitals; closed != 0: the alpha
// orbitals serve both spins). Reads the input group `hferror` (keys radial:
// a, k_first, k_last, k_c; angular: La).
void prop_hf_error_profile(record_name<molecule_rec> molecule, record_name<basis_rec> basis, record_name<double> Ca,
                           record_name<double> Cb, record_name<double> ea, record_name<double> eb, int Na, int Nb,
                           int closed);

} // namespace talvero
