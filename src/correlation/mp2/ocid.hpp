// Closed-shell CI with double substitutions (CID) in an optimised virtual
// space: the first nva virtual orbitals take part in the correlation and are
// rotated against the other virtual orbitals until the orbital gradient of
// the CID energy vanishes. The occupied orbitals stay the Hartree-Fock ones,
// so the reference energy and the Fock operator stay fixed; the virtual
// rotation U carries the virtual Fock block and the integrals along. Neither
// Fock block needs to be diagonal.
//
// The CI is solved over spin orbitals in core (amplitudes in intermediate
// normalisation, Rayleigh-quotient energy, DIIS over four slots). Being
// variational in its coefficients, the CID energy has the orbital gradient
// of its energy expression at fixed coefficients.
#pragma once

#include <vector>

namespace talvero {

struct corr_ocid_space {
  int no = 0;              // correlated occupied orbitals
  int nvir = 0;            // all virtual orbitals
  int nva = 0;             // correlated virtuals
  // Fock blocks of the starting orbitals (column-major, any orthonormal
  // orbitals within each block): occupied no x no, virtual nvir x nvir.
  std::vector<double> foo, fvv0;
  // (pq|rs) over the window of the no occupied and then the nvir virtual
  // starting orbitals (w = no + nvir): ((p w + q) w + r) w + s.
  std::vector<double> g0;
};

struct corr_ocid_ci {
  double threshold = 1e-8; // on the norm of the CI residual
  int iterations = 50;     // CI iteration limit
  bool print = true;       // the per-iteration tables
};

struct corr_ocid_point {
  double ec = 0.0;          // CID correlation energy (Rayleigh quotient)
  double tt = 0.0;          // <T|T>, each determinant once
  double residual = 0.0;    // norm of the last CI residual
  std::vector<double> T;    // spin-orbital amplitudes (see corr_ocid_evaluate)
  std::vector<double> grad; // dE/dkappa(u, e) at u nva + e, u outside, e inside
  std::vector<double> diag; // a positive diagonal estimate of the Hessian, same layout
};

// Solves the CID of the correlated space spanned by the first nva columns
// of U (nvir x nvir, orthogonal, column-major) from the start amplitudes T
// (empty: first order) and evaluates the gradient for the rotation
// C_e -> C_e + kappa C_u. Amplitudes over spin orbitals (occupied alpha
// 0..no-1, beta no..2no-1; virtual alpha 0..nva-1, beta nva..2nva-1), all
// index orders stored: ((I O + J) V + A) V + B, O = 2 no, V = 2 nva.
corr_ocid_point corr_ocid_evaluate(const corr_ocid_space& s, const std::vector<double>& U,
                                   std::vector<double> T, const corr_ocid_ci& ci);

// The CI of corr_ocid_evaluate (its point without grad and diag) and the
// orbital-gradient intermediate over the whole virtual window: with
// W(p, e) = Y(p, e) + 2 sum_w F(p, w) D(w, e) the derivative of the energy by
// the coefficients of the correlated orbital e projected onto the virtual
// orbital p at fixed amplitudes (both spins), so that
// grad(u, e) = W(nva + u, e).
struct corr_ocid_intermediate {
  corr_ocid_point P;
  std::vector<double> F; // the virtual Fock block in the basis of U, nvir x nvir
  std::vector<double> Y; // p + e nvir, p over all virtuals, e over the correlated ones
  std::vector<double> D; // w + e nva, the correlated block of the one-particle density
};
corr_ocid_intermediate corr_ocid_evaluate_intermediate(const corr_ocid_space& s,
                                                       const std::vector<double>& U,
                                                       std::vector<double> T,
                                                       const corr_ocid_ci& ci);

// Collective: the window integrals of corr_ocid_space::g0 over the columns
// nc..n-1 of the orbital record C from the stored AO integral record, on the
// master (empty elsewhere).
std::vector<double> corr_ocid_integrals(const char* integrals, const char* C, int n, int nc);

// Column ranges of two orbital records (the same basis, both n x n): p and q
// over columns of C1, r and s over columns of C2.
struct corr_ocid_window {
  const char* C1 = nullptr;
  const char* C2 = nullptr;
  int p0 = 0, np = 0, q0 = 0, nq = 0, r0 = 0, nr = 0, s0 = 0, ns = 0; // first column, count
};

// Collective: (pq|rs) over the ranges of b at ((p nq + q) nr + r) ns + s
// from the stored AO integral record, on the master (empty elsewhere).
std::vector<double> corr_ocid_integrals(const char* integrals, const corr_ocid_window& b, int n);

// The in-core optimisation, the tests' reference for the driver.
// Collective (s on every process): the macro-cycles from the starting
// virtuals (U = 1): Newton steps solved in a Krylov subspace
// (corr_omp2_newton_minimise, solver threshold the gradient threshold, at
// most 16 cycles), the amplitudes kept between cycles unless the step
// reaches 0.125, until the gradient norm is below threshold (the CI residual
// a hundredth of it); the master prints each cycle. Returns on the master
// the correlation energy and in U the optimised rotation (not
// canonicalised); cycles, when given, receives the number of cycles.
double corr_ocid_optimise(const corr_ocid_space& s, double threshold, int iterations,
                          double e_ref, std::vector<double>& U, int* cycles = nullptr);

// The dealt records of the Hessian products of the OCID orbital steps:
// the closed-shell amplitudes "Tvovopq", S = 2 c0^2 T (c0^2 = 1/(1 + <T|T>))
// in "Svovopq", the density blocks "Pvovopq", "Pvvoopq" and "Pvvvvpq" of S
// and T (twice those of the CI doubles' Lagrangian, so that the kernels give
// the whole derivative of the energy, as the intermediate "Ynop" of the
// orbital steps), the second-index integrals "Rnonopq", "Rnnoopq" of the
// occupied orbitals (with "Rnnnop") and "Rnvnvpq", "Rnnvvpq" of the
// correlated virtuals (with "Rnnnvp"), all over the orbitals of the record
// C from the stored AO integral record. All are collective.
struct corr_ocid_records {
  const char* integrals = nullptr; // every process's stored AO integral record
  const char* C = nullptr;         // the orbitals (n x n, column-major, the master's)
  int n = 0, nc = 0, na = 0, nva = 0; // all, core, occupied (core included), correlated virtuals
};

// Creates the records and fills the occupied integrals (the occupied
// orbitals of C never move).
void corr_ocid_records_open(const corr_ocid_records& r);

// The amplitudes, densities and virtual integrals of one point from the
// master's spin-orbital amplitudes T (layout of corr_ocid_point::T) with
// <T|T> = tt, over the current orbitals of C.
void corr_ocid_point_records(const corr_ocid_records& r, const std::vector<double>& T, double tt);

// The change of the gradient intermediate at fixed density along the
// first-order orbitals of "C1p" into the correlated virtual columns of
// "Y1p": the vovo and vvoo density step (which replaces them), then the
// vvvv step (which adds to them).
void corr_ocid_density_products(const corr_ocid_records& r);

// Frees the records of corr_ocid_records_open.
void corr_ocid_records_close();

struct corr_ocid_args {
  const char* integrals = nullptr; // every process's stored AO integral record
  const char* Fa = nullptr;        // the packed AO Fock matrix of the reference
  const char* Ca = nullptr;        // orbitals and orbital energies (virtuals rewritten)
  const char* ea = nullptr;
  int nc = 0, na = 0, nh = 0, n = 0; // core, occupied (core included), correlation space, all
  double threshold = 1e-6;           // on the orbital gradient norm
  int iterations = 50;               // CI iteration limit per macro-cycle
  double e_ref = 0.0;
};

// Collective: the window integrals on the master, then at most 16 cycles of
// the optimised-virtual-space orbital steps on "Ca" (corr_ovos_newton_cycles,
// solver threshold the gradient threshold): both virtual blocks
// semicanonical, the CI (amplitudes carried between cycles unless a step
// reaches 0.125, its residual a hundredth of the threshold), the gradient
// intermediate "Ynop" from the dual orbitals S C and the density, and
// Hessian products: the density kernels over the dealt records of the
// point (corr_ocid_density_products, the change at fixed density) and, on
// the master, what the CI adds by following the orbitals (central
// differences), until the gradient norm is below threshold. "Ca" and "ea" end with the block-canonical
// optimised virtual orbitals; returns the total energy E_ref + E_c on every
// process. The memory stack must have room for the in-core integrals and
// amplitudes, else the run stops with a message.
double corr_ocid_driver(const corr_ocid_args& a);

} // namespace talvero
