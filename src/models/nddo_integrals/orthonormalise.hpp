// Two-set orthonormalisation of the NDDO functions (o functions first, then
// v functions): the o functions by the inverse square root of their
// overlap; the v functions projected against the whole o space, scaled to
// unit diagonal and orthonormalised the same way. C (dense n x n,
// column-major, new function k = sum_i C_ik old function i) has C^T S C = 1
// and the blocks C_oo = X = S_oo^(-1/2), C_ov = -X T M, C_vo = 0, C_vv = M,
// where T = X S_ov, S' = S_vv - T^T T, d_i = S'_ii^(-1/2), N = D S' D,
// M = D N^(-1/2). With n_v = 0, C = S^(-1/2).
//
// An overlap that is not positive definite (an eigenvalue of S_oo or of N
// at or below 1e-10, or a v function inside the o space) stops the run with
// a message naming the two atoms whose functions carry the failing
// direction, read from atom_of_function (the atom of every function, n
// ints, 0-based; null: functions are named instead).
#pragma once

#include <memory>

namespace talvero {

// The factors of C(S) (the eigen-decompositions and blocks above), formed
// once and kept where the same S is taken again: the energy's C and, later,
// the gradient's adjoint.
class nddo_orthonormal_factors {
public:
  // S packed (n = n_o + n_v), read only here.
  nddo_orthonormal_factors(const double* S, int n_o, int n_v,
                           const int* atom_of_function = nullptr);
  ~nddo_orthonormal_factors();
  nddo_orthonormal_factors(nddo_orthonormal_factors&&) noexcept;
  nddo_orthonormal_factors& operator=(nddo_orthonormal_factors&&) noexcept;

  // C (dense n x n).
  void assemble(double* C) const;
  // C and its derivative dC along the packed symmetric direction dS.
  void derivative(double* C, double* dC, const double* dS) const;
  // W = dE/dS (packed) from G = dE/dC, as nddo_orthonormalise_sets_adjoint.
  void adjoint(double* W, const double* G) const;

private:
  struct Forward;
  std::unique_ptr<Forward> f_;
};

// S packed (n = n_o + n_v), not changed.
void nddo_orthonormalise_sets(double* C, const double* S, int n_o, int n_v,
                              const int* atom_of_function = nullptr);
// The same operation (the bond-frame pair correction and the check call it).
void nddo_orthonormalise_sets_alt(double* C, const double* S, int n_o, int n_v,
                                  const int* atom_of_function = nullptr);
// C and its derivative dC along the packed symmetric direction dS.
void nddo_orthonormalise_sets_deriv(double* C, double* dC, const double* S, const double* dS,
                                    int n_o, int n_v, const int* atom_of_function = nullptr);

// A (packed m x m) <- D A D with d_i = A_ii^(-1/2), d returned.
void nddo_unit_diagonal_scale(double* A, double* d, int m);
// As above, and dA <- the derivative of D A D along dA; dd the derivative of d.
void nddo_unit_diagonal_scale_deriv(double* A, double* dA, double* d, double* dd, int m);

// Collective, data on the master: C_oo (n_o x n_o), C_ov (n_o x n_v), C_vv
// (n_v x n_v) dense from S_oo, S_vv packed and S_vo dense n_v x n_o (the
// layout of the distributed overlap builder); returns after C_oo when
// n_v < 1.
void nddo_orthonormalise_blocks_mpi(double* C_oo, double* C_ov, double* C_vv, const double* S_oo,
                                    const double* S_vo, const double* S_vv, int n_o, int n_v,
                                    const int* atom_of_function = nullptr);

// Prints "Cx:" with the analytic dC, "max=%12.10lf:" with the largest
// difference to the central difference of C at S +- 1e-5 dS, and the
// difference matrix; returns the largest difference. The _all form runs it
// for every unit direction of the packed storage and returns the largest.
double nddo_orthonormalise_deriv_check(const double* S, const double* dS, int n_o, int n_v);
double nddo_orthonormalise_deriv_check_all(const double* S, int n_o, int n_v);

// The gradient W = dE/dS (packed; dE = sum over all n^2 elements of
// W_ij dS_ij) of a scalar E(C(S)) from G = dE/dC (dense n x n; the o-o, o-v
// and v-v blocks are read).
void nddo_orthonormalise_sets_adjoint(double* W, const double* S, const double* G, int n_o,
                                      int n_v, const int* atom_of_function = nullptr);
// Reverse step of nddo_unit_diagonal_scale: on entry Gbar (packed) the
// gradient with respect to N = D A D, A the unscaled matrix, gd the gradient
// already collected with respect to d; on return Gbar the gradient with
// respect to A.
void nddo_unit_diagonal_scale_adjoint(double* Gbar, const double* A, double* gd, const double* d,
                                      int m);
// Reverse step of M = D Y (dense m x m): gd_j += sum_i Gbar_ji M_ji, gd_j /=
// d_j, Gbar <- D Gbar.
void nddo_row_scale_adjoint(double* Gbar, const double* M, double* gd, const double* d, int m);
// Finite-difference check of the adjoint (step 1e-4 on every packed element
// of S): prints "C:", "W(num):", "W(diff): max=%8.1e" and the difference;
// returns the largest difference.
double nddo_orthonormalise_adjoint_check(const double* S, const double* G, int n_o, int n_v);

} // namespace talvero
