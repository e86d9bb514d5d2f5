// Complex two-spinor Hartree-Fock: the energy is minimised directly by
// quasi-Newton (BFGS) steps over the occupied-virtual rotations, with a
// diagonal orbital-energy preconditioner and a step-length cap; the
// two-electron part of the Fock matrix comes from the integral stream
// (spinor_fock.hpp).
//
// N basis spinors, No occupied (every spinor holds at most one electron, no
// Kramers pairing), nv = N - No, L = No nv rotation parameters, index
// a + nv i for virtual a and occupied i. Complex numbers are (re, im)
// pairs; dense matrices column-major; Hermitian matrices packed
// (spinor_fock.hpp). Parameter vectors have the real inner product
// <x, y> = sum Re x Re y + Im x Im y.
//
// Records: "Snn", "Hnn", "Dnn", "Fnn" packed Hermitian; "Ca" N x N
// (column k orbital k, occupied first); "ea" N energies; "C_core" N x nc.
// Work records of the loop (master): "scf_Gvo" (3 L complex: gradient,
// previous gradient, previous H g), "scf_Xvo" (L complex step), "scf_Avo"
// (L doubles), "scf_Zvo" (2 maxit L complex BFGS pairs).
//
// Every routine is entered by every process; all but the collective Fock
// build run on the master and return at once elsewhere.
#pragma once

#include <limits>

namespace talvero {

struct complex_hf_records {
  const char* overlap;   // "Snn"
  const char* hamiltonian; // "Hnn"
  const char* stream;    // "Vnnnn"
  const char* orbitals;  // "Ca"
  const char* energies;  // "ea"
  const char* density;   // "Dnn"
  const char* fock;      // "Fnn"
};

// Collective. Prints "\n HF: No=%d N=%d\n" and one line
// " it=%2d: E=%20.12lf g=%10.8lf x=%10.8lf" per iteration, " converged!"
// when the gradient norm reaches the threshold (acted on after one more
// evaluation) or a not-converged line after maxit iterations. Leaves the
// semi-canonical orbitals and energies, the density and Fock matrix of the
// last evaluation, and the energy in *energy (master). maxit < 1 stops the
// run with a message. An energy of any iteration below lower_bound (master;
// see dirac_energy_bound.hpp) stops the run with status 1 and a message:
// the basis then admits states below every electronic one, so no later
// stationary point of the loop is a trustworthy result either. Returns 1
// when converged, 0 at the iteration limit (every process).
int mcm_complex_hf_scf(const complex_hf_records& r, double enuc, double threshold,
                        double* energy, int N, int No, int maxit,
                        double lower_bound = -std::numeric_limits<double>::infinity());

// The density-fitted variant: the same loop with J from the fitted density
// and K from the half-transformed three-index integrals (spinor_ri.hpp).
struct complex_rihf_records {
  const char* values;          // "Vmnn"
  const char* index;           // "Imnn"
  const char* inverse_metric;  // "Vmm", M(M+1)/2 doubles
  const char* coefficients;    // "dm", M doubles
  const char* rhs;             // "vm", M doubles
};
int mcm_complex_rihf_scf(const complex_hf_records& r, const complex_rihf_records& f, double enuc,
                          double threshold, double* energy, int N, int No, int M, int maxit,
                          double lower_bound = -std::numeric_limits<double>::infinity());

// Master: the message of an energy below the bound (what names the method).
void mcm_report_energy_below_bound(const char* what, double energy, double bound);

// Moves the nc core orbitals (projection on "C_core" in the S metric above
// 0.75) to the front of the No occupied columns, each group in its order,
// with their energies. Nothing for nc < 1; a count other than nc stops the
// run with a message. Every process: the master's work inside
// run_master_only.
void mcm_order_core_orbitals(const char* overlap, const char* core, const char* orbitals,
                             const char* energies, int N, int nc, int No);

// W = -C_o (C_o^H F C_o) C_o^H over the first Nocc orbitals, packed (the
// energy-weighted density of the HF gradient; -sum_i e_i C_i C_i^H for
// canonical orbitals).
void mcm_hf_energy_weighted_density(const char* weighted, const char* fock, const char* orbitals,
                                    int N, int Nocc);

// Steps of the loop.
void mcm_density_from_orbitals(const char* density, const char* orbitals, int N, int No);
void mcm_trace_energy(const char* a, const char* b, double* out, int ia, int ib, int N);
void mcm_orthonormalize_orbitals(const char* overlap, const char* orbitals, int N);
void mcm_canonicalize_block(const char* fock, const char* orbitals, const char* energies, int N,
                            int first, int count);
void mcm_hf_preconditioner(const char* precond, const char* energies, int N, int No, double floor);
void mcm_orbital_gradient(const char* gradient, const char* fock, const char* orbitals,
                          double* norm, int N, int No);
// Returns through *maxlen the step length (at most the value passed in).
void mcm_bfgs_step(const char* step, const char* gradient, const char* precond, const char* pairs,
                   double* maxlen, int* npairs, int L, int iteration);
void mcm_rotate_orbitals(const char* orbitals, const char* step, int N, int No);

} // namespace talvero
