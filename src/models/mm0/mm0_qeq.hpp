// The charge-equilibration variant of the MM0 model (model 8) with its
// damped Coulomb matrix, the unit-charge potential rows at outside points and
// the model-Hessian variant (model -2), whose stretch, bend and torsion terms
// come from the geometry layer through a registered service.
#pragma once

#include "models/mm0/mm0_model.hpp"

namespace talvero {

// Potential at A of a unit charge cloud rho ~ r^(n-1) e^(-beta r) centred at
// B (with_point != 0), or only its penetration part (with_point = 0), with
// the gradient by A and the packed Hessian (xx, xy, yy, xz, yz, zz) when the
// pointers are given (hess only together with grad). rcut > 0 brings the
// exponential smoothly to zero at r = rcut.
void mm0_pair_slater_potential(double* value, double* grad, double* hess, const double* A,
                               const double* B, int n, double beta, double rcut,
                               int with_point);

// The eigenvalue size below which the MM0 charge models treat a symmetric
// matrix whose largest eigenvalue magnitude is `largest` as singular.
double mm0_eigenvalue_threshold(double largest);

// Damped Coulomb matrix of unit charges on the atoms (zero diagonal) or the
// contraction of its coordinate derivatives.
//   value mode (no gradient, Hessian or mixed): matrix (packed N x N) is
//     overwritten with V;
//   gradient: adds sum over pairs of w_ij dV_ij/dx, w the packed matrix;
//   hessian (packed 3N): adds sum over pairs of w_ij d2V_ij/dx dy;
//   mixed: adds, for each of ncolumns columns d_c (N values each, one after
//     the other), the 3N x N matrix d(V d_c)_atom / dx at mixed[c 3N N +
//     x N + atom]; the weights are not read for it.
// With neighbour lists, a listed bonded pair whose special bond entry has a
// negative kvb is left out.
struct mm0_coulomb_args {
  double* gradient = nullptr;
  double* hessian = nullptr;
  double* mixed = nullptr;
  double* matrix = nullptr;
  const double* columns = nullptr;
  const double* coords = nullptr;
  const int* types = nullptr;
  const int* klist = nullptr;
  const int* kmult = nullptr;
  const mm0data_rec* params = nullptr;
  int K = 0;
  int n = 0;
  int ncolumns = 0;
};
void mm0_coulomb_matrix(const mm0_coulomb_args& a);

// row[i] = 1/|point - r_i|; with levels, the multipole components of orders
// 1..L_i of each atom (2j + 1 per order, blocks in atom order) of the
// interaction with a unit charge at the point.
void mm0_point_potential_row(double* row, double* multipole_row, const double* point,
                             const double* coords, const int* levels, int n);

// Eigenvalues lambda (ascending) and eigenvectors C (rows) of the packed
// n x n matrix V, and W = sum_k c_k c_k^T / |lambda_k| (full n x n), the
// inverse of V when it is positive definite. An eigenvalue that vanishes
// beside the largest stops the run with a message.
void mm0_abs_pseudo_inverse(double* W, double* lambda, double* C, const double* V, int n);

// E0 = sum of the types' e; u_i = uq and h_i = vq of each atom's type.
void mm0_qeq_atom_params(double* E0, double* u, double* h, const int* types,
                         const mm0data_rec* params, int n);

// Model 8: charges q minimising E0 + u.q + q.Vq/2 at sum q = Q, u_i = uq +
// r_i.F, V the damped Coulomb matrix plus the vq diagonal. Writes the
// energy, the dipole sum q_i r_i, the potentials at the outside points, and
// the exact first and second derivatives by coordinates and field (the
// charges are stationary, so the first derivatives need no charge response;
// the second ones take it through the constrained inverse of V). A singular
// V stops the run; derivatives need V positive definite.
void mm0_qeq_model(const mm0_model_call& call);

// Equilibrated charges alone (N values), the same algorithm as the model.
void mm0_qeq_charges(double* q, const mm0_model_call& call);

// The nine per-type fields of the model Hessian read from the atom columns:
//   exponents of stretch, bend, torsion and out-of-plane  a0 (one exponent)
//   stretch factor                                       h11
//   bend factor                                          h22
//   out-of-plane factor                                  cq
//   torsion factor                                       h33
//   radius                                               ra
//   torsion cut-off radius                               r0
// in the order alpha_stretch, alpha_bend, alpha_torsion, s, b, o, t, r,
// r_torsion (9 per type, type_count types); increments are the record's r0
// vector (stretch, bend, torsion).
constexpr int MM0_HESSIAN_FIELDS = 9;
void mm0_model_hessian_fields(double* fields, double* increments, const mm0data_rec* params);

// Adds the stretch, bend and torsion/out-of-plane terms to the packed 3N
// Hessian from per-type fields laid out as above.
using mm0_model_hessian_terms_fn = void (*)(double* hessian, const double* coords,
                                            const int* types, const double* fields,
                                            const double* increments, int n);
void mm0_set_model_hessian_terms(mm0_model_hessian_terms_fn fn);

// Model -2: energy, dipole, gradient, polarisability and dipole derivatives
// zero; the Hessian (when wanted) is the model Hessian of the atom types.
void mm0_model_hessian_variant(const mm0_model_call& call);

// A radial function's first and second derivatives (f1, f2 at r = |D|) as
// the Cartesian gradient by A (D = A - B) and, when hess is not null, its
// packed 3 x 3 Hessian.
void mm0_radial_to_cartesian(double* grad, double* hess, const double* D, double r, double f1,
                             double f2);

} // namespace talvero
