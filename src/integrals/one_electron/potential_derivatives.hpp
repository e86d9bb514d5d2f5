// Nuclear derivatives of the nuclear-attraction term and density traces of
// the per-centre magnetic operators, over the potential kernels of
// nuclear_attraction.hpp.
//
// Every operation is collective and is called by all processes with the
// same arguments; densities are read on the master only and dealt to the
// processes as row strips (row atom d on process d mod P), results are
// summed onto the master (worker copies are private and zeroed) or, for
// matrices, gathered by row strips and added on the master. Outputs on the
// master are added to, never cleared.
//
// Gradients: 3N doubles, atom-major. Hessian: packed lower triangle of the
// 3N x 3N matrix, coordinate index 3 atom + component. Densities: packed
// symmetric matrices; magnetic first-order densities packed antisymmetric
// with a diagonal slot (storage code 2).
#pragma once

namespace talvero {

struct basis_rec;
struct molecule_rec;
struct prim_pair_rec;

// out[x] = w sum over the pairs of sum_tuv R_tuv h_x,tuv for the k
// consecutive Hermite blocks h_x of each pair's first buffer (zeroed
// first), R the table of the potential of one centre (position, exponent
// zeta, 0 for a point) with scale +K/pi^(3/2).
void int1e_potential_grad_kernel(double* out, const double* position, const prim_pair_rec* pairs,
                                 int npairs, int k, double zeta, double w);

// grad += d/dX of sum D_mn V_mn (V the nuclear-attraction matrix) for every
// atom; grad_op += the part from moving the nuclei (operator centres) alone.
// Timer "One-Electron Gradient".
void int1e_potential_grad_nr(double* grad, double* grad_op, const double* D, const basis_rec* basis,
                             const molecule_rec* mol, double threshold);

// Relativistic one-matrix form: grad += d/dX of tr(D_0 V_L) + tr(D_1 W_1)/4,
// D_1 = D_0 when a = 1, the second matrix of D otherwise. "One-Electron
// Gradient".
void int1e_potential_grad(double* grad, const double* D, const basis_rec* basis,
                          const molecule_rec* mol, int a, double threshold);

// hess += second derivatives of tr(D V). "One-Electron 2nd Derivatives".
void int1e_potential_hess(double* hess, const double* D, const basis_rec* basis,
                          const molecule_rec* mol, double threshold);

// hess += second derivatives of tr(D_0 V_L) + tr(D_1 W_1)/4 (D_1 as for
// int1e_potential_grad). "One-Electron 2nd Derivatives".
void int1e_potential_hess_rel(double* hess, const double* D, const basis_rec* basis,
                              const molecule_rec* mol, int a, double threshold);

// out[3(k - a0) + i] += dV/dX_(k,i) for the atoms k = a0 ... a0 + m - 1
// (3m packed matrices). "One-Electron 1st Derivatives".
void int1e_potential_deriv1(double* out, const basis_rec* basis, const molecule_rec* mol, int a0,
                            int m, double threshold);

// The same for V_L + W_1/4.
void int1e_potential_deriv1_rel(double* out, const basis_rec* basis, const molecule_rec* mol,
                                int a0, int m, double threshold);

// out[9k + 3i + j] += sum D_mn T(k)_ij,mn, T(k) the moment-field tensor of
// centre k (the matrices of int1e_potential_tensor_per_centre); positions
// (3n) and exponents (n) are read on the master. "One-Electron Gradient".
void int1e_nmr_diamagnetic_trace(const double* D, double* out, const basis_rec* basis,
                                 const double* positions, const double* exponents, int n,
                                 double threshold);

// out[9k + 3j + i] += sum D1(j)_mn X(k)_i,mn, D1 three packed antisymmetric
// matrices (field components x, y, z), X(k)_i the cross-product components
// of centre k (the matrices of int1e_potential_cross_per_centre).
// "One-Electron Gradient".
void int1e_nmr_paramagnetic_trace(const double* D1, double* out, const basis_rec* basis,
                                  const double* positions, const double* exponents, int n,
                                  double threshold);

} // namespace talvero
