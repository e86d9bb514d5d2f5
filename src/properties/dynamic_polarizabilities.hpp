// Frequency-dependent response tensors of a closed-shell fitted-density
// Kohn-Sham wave function by coupled linear response: the electric
// dipole-electric dipole polarisability, the electric dipole-magnetic dipole
// tensor and the electric dipole-electric quadrupole tensor, per photon
// energy. Pure functionals only (the fitted model has no exact exchange), so
// the response matrix is
//   [ D + w + K    K     ] [X]   [mu]
//   [   K        D - w + K] [Y] = [mu]
// with D the orbital-energy differences e_a - e_i and K the fitted Coulomb
// plus exchange-correlation coupling of the density of X + Y.
//
// Response vectors: 2u doubles, u = nocc nv, the X half then the Y half;
// within a half the nv virtual amplitudes of occupied orbital 1, then those
// of orbital 2 and so on.
#pragma once

#include "dft/functionals/functional_names.hpp"
#include "scf/scf_data.hpp"
#include "runtime/record_name.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/grid_record.hpp"

namespace talvero {

// Names of the records the response reads and the result record.
struct prop_polarizability_records {
  record_name<molecule_rec> molecule;
  record_name<basis_rec> basis;
  record_name<basis_rec> fit_basis;
  record_name<grid_rec> grid{};
  record_name<double> Ca{};       // n x n orbitals, occupied columns first
  record_name<double> ea{};       // n orbital energies
  record_name<double> invA{};     // factored fit metric of the SCF
  record_name<double> da{};       // fit coefficients of the alpha density
  record_name<double> fa{};       // fit coefficients of the Kohn-Sham potential (Coulomb plus XC)
  record_name<double> atomic_d{}; // reference density of the grid partitions
  record_name<double> polariz{};  // result: 33 doubles per frequency
};

// Per frequency k, at double 33 k of the result record: the polarisability
// packed (xx, xy, yy, xz, yz, zz); the dipole-magnetic dipole tensor G(a, b)
// at 6 + a + 3 b; the dipole-quadrupole tensor A(a, q) at 15 + a + 3 q with q
// the packed second-moment index xx, xy, yy, xz, yz, zz (plain second
// moments about the origin). The record must hold 33 count doubles.
//
// Collective; waves (photon energies in hartree) is read on the master.
// count <= 0 returns at once. A solve that does not reach the SCF's first
// convergence threshold within the room of 120 trial vectors says so and
// keeps the last solutions. G contracts the responses with the London-orbital
// magnetic operators (field derivatives of the Kohn-Sham and overlap
// matrices); it is 0 at zero frequency (X = Y there). The London terms of the
// electric response density itself are not included, so at w != 0 G (its
// trace too) still moves slightly with the position of the molecule.
void prop_dynamic_polarizabilities(const prop_polarizability_records& r, const scf_data_rec& scf,
                                   const functional_rec& functional, const double* waves,
                                   int count);

// Collective; the master's data count. The uncoupled equations
// ((e_a - e_i + w) X = y_X, (e_a - e_i - w) Y = y_Y) for three right-hand
// sides y (3 response vectors) by the same subspace solver and trial-vector
// room as the coupled response; the master receives the solutions in sol
// (3 response vectors), printing a line per step and a note when the room
// of 120 trial vectors runs out first. Returns 1 when converged, else 0.
// e: the nocc + nv orbital energies.
int prop_response_solve_uncoupled(const double* e, int nocc, int nv, double w, const double* y,
                                  double threshold, double* sol);

// Master only. Occupied-virtual blocks M_vo = C_virt^T M C_occ (nv x nocc,
// occupied-major) of count packed n x n matrices M (matrix k at
// k n(n+1)/2; code: the storage code, 0 symmetric, 2 antisymmetric),
// written to out (block k at k nv nocc).
void prop_response_vo_blocks(double* out, const double* M, const double* C, int n, int nocc,
                             int count, int code = 0);

// Master only. Solves the dense n x n system A x = b for m right-hand sides
// (A column-major, destroyed; b overwritten by x, one vector after another)
// by Gaussian elimination with partial pivoting. Returns 0, or -1 for a
// singular matrix (b then undefined).
int prop_dense_solve(double* A, double* b, int n, int m);

// Master only. The uncoupled variant of the contraction for frequency w:
// out[b an + a] = 2 sum over i, v of A_a(i, v) B_b(i, v)
//                 [1/(w + e_i - e_v) + s/(e_i - e_v - w)],
// A and B an resp. bn occupied-major blocks (nocc x nv each, v fastest), e
// the nocc occupied then the nv virtual energies.
void prop_uncoupled_contract(double* out, double w, const double* A, const double* B,
                             const double* e, int an, int bn, int nocc, int nv, double s);

// In-place Taylor shift: the m coefficients of p(t) become those of p(t + x).
void prop_taylor_shift(double* c, int m, double x);

} // namespace talvero
