// Drivers of the local-correlation words of the closed-shell distributed
// family. The active occupied and the virtual orbitals are Foster-Boys
// localised (each range on its own, with the dipole matrices), the stored
// AO integrals are transformed to the localised orbitals, and the
// non-canonical equations are solved:
// - LMP2_N5: every occupied orbital keeps the virtuals whose estimate
//   K(a,i)^2 / (e_a - e_i) reaches `ecut`, every pair the union of its two
//   domains, and MP2 is solved inside the pair domains;
// - LCCD: the CCD equations inside the same pair domains;
// - LCCD+MP2: after the localisation the occupied and the virtual orbitals
//   are ordered by decreasing population on the basis functions of the
//   first fragment; the leading No occupied and Nv virtual ones form the
//   fragment, which is correlated by CCD inside the molecule's MP2.
// E[0] (master) receives the total energy. With derivatives (base.derivatives
// != 0) the drivers also leave the relaxed AO density in base.density, the
// AO energy-weighted density in base.wdensity, the AO two-particle density
// over the stored integral record and, in "Wxyz" (made on the master, left
// for the caller to free), the weights of the three dipole matrices that
// the localisation adds to the nuclear gradient.
#pragma once

#include <functional>
#include <vector>

#include "correlation/coupled_cluster/closed_shell_dispatch.hpp"

namespace talvero {

struct dcc_local_args {
  dcc_dispatch_args base;        // records, energies, counts and settings
  const char* overlap = nullptr; // overlap matrix ("S"): the gradient's localisation response
  double ecut = 1e-8;            // `ci` ecut: domain threshold
  int frag_occ = 0;              // No: active occupied orbitals of the fragment
  int frag_virt = 0;             // Nv: virtual orbitals of the fragment
  int frag_basis = 0;            // M: basis functions on the fragment's atoms
  // LCCD+MP2: orders `count` orbital columns from `first` of the record by
  // decreasing population on the first M basis functions and returns the
  // populations in that order on the master (collective).
  std::function<std::vector<double>(const char* orbitals, int first, int count)>
      order_by_population;
};

// Collective. LMP2_N5 (base.method lmp2_n5) and LCCD (lccd).
void dcc_run_local_mp2(const dcc_local_args& a);

// Collective. LCCD+MP2. Fragment counts outside 1 .. NO (occupied), 1 .. NV
// (virtual) or a fragment basis larger than the molecule's stop the run
// with a message, and so does a fragment that would take one of two
// localised orbitals of equal population (equivalent orbitals, such as the
// two bonds of a symmetric molecule cut by the fragment), which leaves it
// undefined.
void dcc_run_lccd_mp2(const dcc_local_args& a);

// The pair variant of LMP2_N5 and LCCD (base.method lmp2_n5 or lccd; the
// counts and records of dcc_run_local_mp2). Both orbital ranges are
// Boys-localised with their rotations kept; the nine moments of the
// localised occupied orbitals (base.dipole holds x, y, z, xx, yy, zz, xy,
// xz, yz) and their atom populations are printed; there are no domains:
// - LMP2_N5: the unmasked local MP2 with its pair energies, the response
//   tensors of the localised occupied orbitals and the pair-dispersion
//   table; the multipliers are the amplitudes;
// - LCCD: local CCD with its multipliers (at most 64 passes) and the CCD
//   density blocks.
// The density blocks are then taken back to the AO basis: base.density
// (made by the caller) receives the unrelaxed AO density Co Doo Co^T + Cv
// Dvv Cv^T. No localisation response and no orbital response follow. E[0]
// (master) receives the total energy. Every record made here is freed.
// Collective.
struct dcc_local_pairs_args {
  dcc_dispatch_args base;            // records, energies, counts and settings
  const char* overlap = nullptr;     // packed overlap ("S"): Mulliken populations
  const char* overlap_root = nullptr; // packed S^(1/2) ("S12"): squared projections
  // Prints the populations on each atom of `count` orbital columns from
  // `first` over the metric; mode 0 Mulliken, 1 squared projections
  // (collective). Null: no populations are printed.
  std::function<void(const char* metric, const char* orbitals, int first, int count, int mode)>
      populations;
  // Writes to `out` (made on the master, 7 doubles per localised occupied
  // orbital) the components xx, xy, yy, xz, yz, zz of each orbital's
  // response tensor, orbital after orbital, then one scalar per orbital,
  // from the orbitals' diagonal Fock elements and the localised orbitals
  // (collective). Null: no tensors and no dispersion table.
  std::function<void(const char* out, const char* local_energies, const char* local_orbitals)>
      response_tensors;
};
void dcc_run_local_mp2_pairs(const dcc_local_pairs_args& a);

// Master only (other processes return at once). The pair-dispersion table
// of n localised occupied orbitals from their pair energies E (n x n, E(j,
// i) at j + n i), their moments xo (x, y, z, xx, yy, zz, xy, xz, yz per
// orbital) and their response tensors A (six components xx, xy, yy, xz,
// yz, zz per orbital, then one scalar b per orbital): for every pair j < i
// whose centroids lie 2 bohr or more apart, one line with E(j, i), E r^6,
// E r^6 / a, r, a = the full contraction of the two tensors, b = sqrt(b_i
// b_j) and the spreads q_j, q_i (the traces of the second central moments).
void dcc_print_pair_dispersion(const char* E, const char* xo, const char* A, int n);

// Developer check of the embedded CCD+MP2 correlation energy E (reference
// energy zero) over fixed orbitals: its derivative by every element p >= q
// of the packed AO Fock matrix, by central differences (displacement 1e-4, the
// transformation and the solver, tolerance 1e-10 and 80 iterations, redone
// at every point; an off-diagonal derivative halved), printed under
// "D(num):", beside the analytic one from the multipliers, C_O DOO C_O^T +
// C_V DVV C_V^T, printed under "D:". The Fock record is restored.
// Collective; the packed arrays are returned on the master.
struct dcc_lccd_mp2_check_args {
  const char* quartets = nullptr; // stored AO integrals
  const char* fock = nullptr;     // packed AO Fock matrix (displaced)
  const char* orbitals = nullptr; // N x N orbital coefficients
  int N = 0, nc = 0, O = 0, V = 0, o = 0, v = 0;
  // The checks that localise: the three packed dipole matrices, the packed
  // overlap matrix and (optional) the population order of a range of the
  // localised orbitals (as in dcc_local_args).
  const char* dipole = nullptr;
  const char* overlap = nullptr;
  std::function<std::vector<double>(const char* orbitals, int first, int count)>
      order_by_population;
};
struct dcc_fock_derivatives {
  std::vector<double> numerical, analytic;
};
dcc_fock_derivatives dcc_check_lccd_mp2_d(const dcc_lccd_mp2_check_args& c);

// The same energy differentiated by central differences (displacement 1e-4,
// tolerance 1e-10 and 80 iterations at every point), printed with the
// analytic derivative beside it; each displaced record is restored:
// - _y: by every coefficient of the non-core columns of `orbitals`, taken as
//   the localised orbitals ("Y(num):", "Y:", N x N; core columns zero);
// - _y_localized: by every coefficient of the non-core columns of
//   `orbitals`, taken as the canonical orbitals that each point localises
//   (both ranges, then the population order when given) ("Y(num):", "Y:"),
//   the analytic side through the response of the localisation;
// - _wx: by every element p >= q of each of the three packed dipole
//   matrices, the canonical orbitals localised at every point ("Wx(num):",
//   "Wx:", an off-diagonal derivative halved).
// Collective; the arrays are returned on the master.
dcc_fock_derivatives dcc_check_lccd_mp2_y(const dcc_lccd_mp2_check_args& c);
dcc_fock_derivatives dcc_check_lccd_mp2_y_localized(const dcc_lccd_mp2_check_args& c);
dcc_fock_derivatives dcc_check_lccd_mp2_wx(const dcc_lccd_mp2_check_args& c);

} // namespace talvero
