// SCF with fractional occupations: every spatial orbital carries an
// occupation between 0 and 1 set from the orbital energies by a smearing
// function of width t, so that near-degenerate systems converge. Closed
// shell, fitted Coulomb and exchange-correlation potentials and, for a
// functional with exact exchange, the fitted exchange of the occupied
// orbitals weighted by their occupations, scaled by its fraction; DIIS on
// the Fock matrix in the fixed basis of the starting orbitals.
#pragma once

#include "dft/functionals/functional_names.hpp"
#include "scf/scf_data.hpp"
#include "runtime/record_name.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/ecp_record.hpp"
#include "molecule/molecule_record.hpp"

namespace talvero {

struct scf_fractional_records {
  record_name<double> occupations{};  // n occupations, read (ttype < 0) or written
  record_name<ecp_atom_rec> ecp;          // null: no effective core potentials
};

struct scf_fractional_result {
  double energy = 0.0;
  int nocc = 0;  // orbitals up to the last one occupied
  int converged = 0;
  // Class sizes of the starting basis in the analysis mode (ttype -4).
  int Nc = 0, No = 0, Nv = 0;
};

// The starting orbitals of the analysis mode (ttype -4): writes the n x n
// "Ca" from the overlap, the dipole matrices, the molecule and the basis and
// returns the three class sizes (core, occupied valence, virtual).
// Collective. It lives in a higher layer, which installs it.
using scf_start_orbitals_fn = void (*)(record_name<double> Ca, record_name<double> S,
                                       record_name<double> dipoles,
                                       record_name<molecule_rec> molecule,
                                       record_name<basis_rec> basis, int* Nc, int* No, int* Nv);

// Installs the service (on every process); returns the one replaced.
scf_start_orbitals_fn scf_set_start_orbitals(scf_start_orbitals_fn f);

// Collective. Settings from scf (temperature, fraction, ttype, convergence,
// cutij, vcut, invert, Na, Nb) and the functional; at most maxit passes;
// grid_adapt != 0 builds the grid anew on the first pass. Reads and rewrites
// "Ca", "ea" (with ttype -4 a single pass from the installed starting
// orbitals: "ea" the diagonal of the Fock matrix in their basis, "Ca" kept,
// the class sizes returned); writes "S", "H", "Sxyz", "invA", "Da", "Fa", "da", "d", "fa",
// "grid_W" and the occupations (with exact exchange also "QNN", "Kpr",
// "Krr" and the packed inverse fit metric "VMM"); prints the passes (" It=%2d%c E=... g=...
// no=%d"), " t=%10.8lf,%d q=%11.8lf" and the fractional occupations.
scf_fractional_result scf_fractional_loop(const scf_fractional_records& names,
                                          const scf_data_rec& scf,
                                          const functional_rec& functional, int maxit,
                                          int grid_adapt);

// Master: occupations of the n orbitals: read from occ_rec when ttype < 0,
// else smeared over the energies of e_rec (type ttype, width t) to sum to N
// and written; returns (on every process) the count up to the last positive
// occupation. Energies or a width that are not finite stop the run.
int scf_frac_occupations(const char* occ_rec, const char* e_rec, int n, int ttype, double N,
                         double t);

// Collective: diagonalises the packed n x n F of F_rec; C_out = C_basis V,
// e = the eigenvalues in ascending order.
void scf_frac_rotate_to_eigenbasis(const char* C_out, const char* C_basis, const char* F_rec,
                                   const char* e_rec, int n);

// out_rec = the first m orbitals of C_rec (n rows), each multiplied by the
// square root of the absolute value of its occupation (master; the other
// processes do nothing).
void scf_frac_scale_orbitals(const char* out_rec, const char* C_rec, const char* occ_rec, int n,
                             int m);

// Master: " i=%3d e=%11.8lf o=%10.8lf" from the first orbital occupied
// below 1 to orbital nocc.
void scf_frac_print_occupations(const char* occ_rec, const char* e_rec, int nocc);

} // namespace talvero
