// Orbital-optimised doubles models of the model correlated family over the
// full in-core arrays: CC02 (first-order doubles equations) and CC0D
// (coupled-cluster doubles equations). The wave function is one closed-shell
// determinant of nc core and no occupied orbitals and doubles amplitudes T;
// instead of singles the orbitals are rotated (core-occupied, core-virtual,
// occupied-virtual) until the rotation residuals vanish with the doubles
// residual. E = E0 + E2, E2 = sum (2 T[i][j][a][b] - T[i][j][b][a]) (ia|jb).
//
// Arrays: H (n x n), V (n^4, V[p][q][r][s] = (pq|rs)), C (n x n, one orbital
// per row: core, occupied, virtual rows in this order), T (no, no, nv, nv),
// integral blocks and Fock blocks in the layouts of the in-core kernels.
#pragma once

#include "correlation/model_methods/model_reference.hpp"
#include "runtime/record_name.hpp"

#include <array>
#include <vector>

namespace talvero {

// One set of the four parameter blocks: rotations core-occupied (nc, no),
// core-virtual (nc, nv), occupied-virtual (no, nv) and doubles (no, no, nv,
// nv).
struct mcm_oo_set {
  int nc = 0, no = 0, nv = 0;
  std::vector<double> co, cv, ov, t2;
  mcm_oo_set(int nc_, int no_, int nv_);
  void zero();
  void axpy(double x, const mcm_oo_set& y); // this += x y
  // g1 .. g4: sqrt(2 sum Y^2) of each rotation block and the spin-adapted
  // norm of the doubles.
  std::array<double, 4> norms() const;
};

// The model and the current amplitudes (not changed by any routine).
struct mcm_oo_input {
  const double* H = nullptr;
  const double* V = nullptr;
  const double* C = nullptr;
  const double* T = nullptr;
  int n = 0, nc = 0, no = 0;
};

// Energies (E0 without the constant term) and the diagonal-space Fock
// blocks of one residual evaluation.
struct mcm_oo_energies {
  double e0 = 0.0, e2 = 0.0;
  std::vector<double> Fcc, Foo, Fvv;
};

enum class mcm_oo_method { cc02, cc0d };

// Residuals R (overwritten): Fco, Fcv, the singles residual at zero singles
// and the doubles residual of the method.
void mcm_oo_residuals(mcm_oo_method m, const mcm_oo_input& in, mcm_oo_set& R, mcm_oo_energies& e);
// W += J X, J the derivative of the residuals with respect to the rotations
// (first order of the plane rotations of the solver) and the doubles. The
// response and the multiplier residual below work on the integrals over
// all orbitals, which they transform on every call; the solver transforms
// them once per set of orbitals.
void mcm_oo_residual_response(mcm_oo_method m, const mcm_oo_input& in, mcm_oo_set& W,
                              const mcm_oo_set& X);
// Z (overwritten): the right-hand side of the multiplier equations (the
// same for both methods).
void mcm_oo_lagrangian_rhs(const mcm_oo_input& in, mcm_oo_set& Z);
// R += the multiplier-dependent part of the multiplier equations.
void mcm_oo_lagrangian_residual(mcm_oo_method m, const mcm_oo_input& in, mcm_oo_set& R,
                                const mcm_oo_set& L);
// The energy-weighted density W (n x n), the relaxed one-particle density D
// (n x n) and the two-particle density P (n^4) in the basis, overwritten:
// the derivatives of the energy with respect to S, H and V.
void mcm_oo_densities(mcm_oo_method m, const mcm_oo_input& in, const mcm_oo_set& L, double* W,
                      double* D, double* P);

inline void mcm_cc02_residuals(const mcm_oo_input& in, mcm_oo_set& R, mcm_oo_energies& e) {
  mcm_oo_residuals(mcm_oo_method::cc02, in, R, e);
}
inline void mcm_cc0d_residuals(const mcm_oo_input& in, mcm_oo_set& R, mcm_oo_energies& e) {
  mcm_oo_residuals(mcm_oo_method::cc0d, in, R, e);
}
inline void mcm_cc02_residual_response(const mcm_oo_input& in, mcm_oo_set& W, const mcm_oo_set& X) {
  mcm_oo_residual_response(mcm_oo_method::cc02, in, W, X);
}
inline void mcm_cc0d_residual_response(const mcm_oo_input& in, mcm_oo_set& W, const mcm_oo_set& X) {
  mcm_oo_residual_response(mcm_oo_method::cc0d, in, W, X);
}
inline void mcm_cc02_lagrangian_rhs(const mcm_oo_input& in, mcm_oo_set& Z) {
  mcm_oo_lagrangian_rhs(in, Z);
}
inline void mcm_cc0d_lagrangian_rhs(const mcm_oo_input& in, mcm_oo_set& Z) {
  mcm_oo_lagrangian_rhs(in, Z);
}
inline void mcm_cc02_lagrangian_residual(const mcm_oo_input& in, mcm_oo_set& R, const mcm_oo_set& L) {
  mcm_oo_lagrangian_residual(mcm_oo_method::cc02, in, R, L);
}
inline void mcm_cc0d_lagrangian_residual(const mcm_oo_input& in, mcm_oo_set& R, const mcm_oo_set& L) {
  mcm_oo_lagrangian_residual(mcm_oo_method::cc0d, in, R, L);
}
inline void mcm_cc02_densities(const mcm_oo_input& in, const mcm_oo_set& L, double* W, double* D,
                               double* P) {
  mcm_oo_densities(mcm_oo_method::cc02, in, L, W, D, P);
}
inline void mcm_cc0d_densities(const mcm_oo_input& in, const mcm_oo_set& L, double* W, double* D,
                               double* P) {
  mcm_oo_densities(mcm_oo_method::cc0d, in, L, W, D, P);
}

// The same CC02 quantities by another route: the core Hamiltonian and the
// integrals transformed into blocks over the three spaces and the algebra
// done in the orbital basis (the three-space kernels). Nothing in the
// solver calls them; they check the routines over the basis.
void mcm_cc02_residuals_mo(const mcm_oo_input& in, mcm_oo_set& R, mcm_oo_energies& e);
// multipliers == false: W += J X as mcm_cc02_residual_response; true: what
// mcm_cc02_lagrangian_residual adds for the multipliers X.
void mcm_cc02_linear_terms_mo(const mcm_oo_input& in, mcm_oo_set& W, const mcm_oo_set& X,
                              bool multipliers);
void mcm_cc02_lagrangian_rhs_mo(const mcm_oo_input& in, mcm_oo_set& Z);
// D and P of mcm_cc02_densities (no energy-weighted density).
void mcm_cc02_densities_mo(const mcm_oo_input& in, const mcm_oo_set& L, double* D, double* P);

// Rotates the orbital rows of C by the angles of X: core against occupied,
// core against virtual, occupied against virtual, each pair in row-major
// order of its block (C_p <- c C_p + s C_q, C_q <- c C_q - s C_p).
void mcm_oo_rotate(double* C, const mcm_oo_set& X, int n);

struct mcm_oo_solve_args {
  mcm_model_records model;          // S, H, V read; orbitals read and written; energies written
  record_name<double> W, D, P;      // written when densities is set
  bool densities = true;
  double enuc = 0.0;
  int n = 0, nc = 0, no = 0;
};

// Solves the orbital and doubles equations by Newton steps (the linear
// equations by Jacobi iterations preconditioned with the Fock diagonals),
// printing "E0=", "E2=", "E =" and the "it=" lines; with densities, solves
// the multiplier equations, writes W, D and P, prints " E(D)=" and makes the
// orbitals semicanonical in each of the three spaces. *energy: E0 + E2 with
// enuc. Linearly dependent start orbitals and iterations that do not
// converge stop the run with a message.
void mcm_oo_solve(mcm_oo_method m, const mcm_oo_solve_args& a, double* energy);
inline void mcm_cc02_solve(const mcm_oo_solve_args& a, double* energy) {
  mcm_oo_solve(mcm_oo_method::cc02, a, energy);
}
inline void mcm_cc0d_solve(const mcm_oo_solve_args& a, double* energy) {
  mcm_oo_solve(mcm_oo_method::cc0d, a, energy);
}

} // namespace talvero
