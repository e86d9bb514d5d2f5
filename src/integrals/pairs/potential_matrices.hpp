// Potential matrices: for one atom pair (A, B) and its list of primitive
// pairs, the transpose of the pair densities. Every pair's second buffer
// holds, per set, the values of a potential on the pair's Hermite functions
// (already multiplied by K), ncomp(Lsum) doubles each; a matrix element is
// the sum over primitive pairs of contraction coefficients times the dot
// product of a Hermite expansion with those values.
//
// Output matrices: nfA x nfB, column-major with leading dimension nfA, one
// after another; the kernels zero them first. The pair records are read only
// (except for the lambda addition of gint_prim_2c_value_b). Shell angular
// momenta must not exceed 9 and Lsum must not exceed 22; no checks are made.
#pragma once

#include "integrals/hermite/hermite_expansion.hpp"
#include "integrals/pairs/shell_pairs.hpp"

namespace talvero {

// Adds the primitive blocks (sub-block q of table[h*10 + t] for matrix q) into
// k output matrices, weighted by coefA[j] coefB[i] (rows of the first
// coefficient matrices for the pair's primitives); shells with a zero
// coefficient are skipped.
void gint_scatter_prim_blocks_single(double* const* table, double* out, const double* coefA,
                                     const double* coefB, const int* lA_of_shell,
                                     const int* lB_of_shell, int nshA, int nshB, int nfA, int nfB,
                                     int k);

// The reverse: adds coefA[j] coefB[i] times the shell blocks of k matrices into
// the primitive blocks.
void gint_gather_prim_blocks_single(double* const* table, const double* mats, const double* coefA,
                                    const double* coefB, const int* lA_of_shell,
                                    const int* lB_of_shell, int nshA, int nshB, int nfA, int nfB,
                                    int k);

// Two-coefficient scatter into c*n matrices: matrix k weighted by
// coefA1 coefB1 when k is a multiple of n, else by coefA2 coefB2.
void gint_scatter_prim_blocks(double* const* table, double* out, int nfA, int nfB, int c,
                              const double* coefA1, const double* coefB1, const double* coefA2,
                              const double* coefB2, const int* lA_of_shell, const int* lB_of_shell,
                              int nshA, int nshB, int n);

// Plain potential matrices, one per set. lambda (optional, c doubles): adds
// K/(2 pi) lambda[s] to entry 0 of vector s of every pair (lambda[s] times
// the overlap matrix), the change staying in the pair buffer.
void gint_prim_2c_value_b(prim_pair_rec* pairs, const double* lambda, const double* A,
                          const double* B, const shell_set_rec* setA, const shell_set_rec* setB,
                          double* out, int npairs, int c);

// Centre derivatives with the potential held fixed: per set 6 + m matrices,
// d/dAx ... d/dBz from vector s(m+1), then m plain matrices from vectors
// s(m+1)+1 ... s(m+1)+m.
void gint_prim_2c_deriv_b(prim_pair_rec* pairs, const double* A, const double* B,
                          const shell_set_rec* setA, const shell_set_rec* setB, double* out,
                          int npairs, int c, int m);

// Block kernels of one (lB, lA) block (dest = table[lB*10 + lA], V = the pair's
// potential vectors of vlen doubles). Value: set s, component q < m from
// vector s*vstride + q into sub-block s*dstride + q. Derivative: six
// sub-blocks s*dstride ... s*dstride + 5 from vector s*vstride. E, A, B: the
// whole one-dimensional tables of the three axes (A differentiated by the
// row-index centre, B by the plane-index centre).
void gint_prim_2c_value_b_block(double* dest, const double* V, const xyz_tables& E,
                                const int* lookup, const int* const* lists, int vlen, int lA,
                                int lB, int vstride, int dstride, int m, int c);
void gint_prim_2c_deriv_b_block(double* dest, const double* V, const xyz_tables& E,
                                const xyz_tables& A, const xyz_tables& B, const int* lookup,
                                const int* const* lists, int vlen, int lA, int lB, int vstride,
                                int dstride, int c);

// Gradient-operator potential matrices: c*n matrices, matrix s*n + o holding
// operator o (product, grad a . grad b, (grad a x grad b)_z, _x, _y) of set s.
// With second != 0 operators 1 ... n-1 use the second coefficient matrices.
// lambda (optional) as in gint_prim_2c_value_b.
void gint_prim_2c_multi(prim_pair_rec* pairs, const double* lambda, const double* A,
                        const double* B, const shell_set_rec* setA, const shell_set_rec* setB,
                        double* out, int npairs, int n, int c, int second);

// One (lB, lA) block of gint_prim_2c_multi, from the E, A, B, AB tables.
void gint_prim_2c_multi_block(double* dest, const double* V, const xyz_tables& E,
                              const xyz_tables& A, const xyz_tables& B, const xyz_tables& AB,
                              const int* lookup, const int* const* lists, int len, int lA, int lB,
                              int n, int c);

// Centre derivatives of operators 0 and 1: 12c matrices, matrix 12s + 2d the
// derivative of operator 0 and 12s + 2d + 1 that of operator 1 for the
// coordinate d (Ax ... Bz), the potential held fixed.
void gint_prim_2c_multi_deriv(prim_pair_rec* pairs, const double* A, const double* B,
                              const shell_set_rec* setA, const shell_set_rec* setB, double* out,
                              int npairs, int c, int second);

// First-order field terms of London orbitals: 3 matrices per set, component k
// of (1/2) <a| ((R_B - R_A) x r)_k V |b>, r from the coordinate origin. The
// pair lists carry one extra order.
void gint_prim_2c_cross_r(prim_pair_rec* pairs, const double* A, const double* B,
                          const shell_set_rec* setA, const shell_set_rec* setB, double* out,
                          int npairs, int c);

// Spin-orbit-type operator: 3 matrices per set, the x, y, z components of
// the integral of V (grad a x grad b). Two extra orders.
void gint_prim_2c_grad_cross(prim_pair_rec* pairs, const double* A, const double* B,
                             const shell_set_rec* setA, const shell_set_rec* setB, double* out,
                             int npairs, int c);

// Block kernels of the two members above (c sets, three sub-blocks each).
void gint_prim_2c_cross_r_block(double RAx, double RAy, double RAz, double RBx, double RBy,
                                double RBz, double* dest, const double* V, const xyz_tables& E,
                                const int* lookup, const int* const* lists, int vlen, int lA,
                                int lB, int c);
void gint_prim_2c_grad_cross_block(double* dest, const double* V, const xyz_tables& E,
                                   const xyz_tables& A, const xyz_tables& B, const int* lookup,
                                   const int* const* lists, int vlen, int lA, int lB, int c);

// Second-order field terms of London orbitals: 9 matrices per set, component
// 3i + j; for coinciding centres (1/2) <a| delta_ij (r_G . grad V) -
// (r_G)_j dV/dr_i |b>, r_G = r - (R_A + R_B)/2, plus terms proportional to
// R_B - R_A otherwise. Three extra orders.
void gint_prim_2c_tensor(prim_pair_rec* pairs, const double* A, const double* B,
                         const shell_set_rec* setA, const shell_set_rec* setB, double* out,
                         int npairs, int c);
void gint_prim_2c_tensor_block(double RAx, double RAy, double RAz, double RBx, double RBy,
                               double RBz, double* dest, const double* V, const xyz_tables& E,
                               const xyz_tables& A, const xyz_tables& B, const int* lookup,
                               const int* const* lists, int vlen, int lA, int lB, int c);

} // namespace talvero
