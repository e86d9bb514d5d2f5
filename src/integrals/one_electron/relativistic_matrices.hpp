// Scalar-relativistic one-electron matrices over a basis whose functions
// carry a large-component contraction (coefficient set 1) and a
// small-component contraction (set 2), the small component being
// (1/2) sigma.p applied to its contraction; the speed of light c137 of the
// basis record goes into the operators.
//
// Pair blocks: for shell set P (centre R1, nf1 functions, fastest) and Q
// (centre R2), B1 = S_LL, B2 = T_SL, B3 = T_LS, B4 = T_SS with T = -1/2 nabla^2
// (first index small or large as named); component k of a kernel with nc
// components lies at k nf1 nf2 in each output. Derivatives are with respect
// to R1.
#pragma once

namespace talvero {

struct basis_rec;
struct shell_set_rec;

// Value (nc 1).
void int1e_rel_four_block_kernel(double* B1, double* B2, double* B3, double* B4,
                                 const shell_set_rec* P, const shell_set_rec* Q, double threshold,
                                 const double* R1, const double* R2);
// nc 4: value, then the moments (x - R1x), (y - R1y), (z - R1z); the kinetic
// moments are 1/2 sum_d <d_d mu| (r_k - R1k) |d_d nu>.
void int1e_rel_moment_block_kernel(double* B1, double* B2, double* B3, double* B4,
                                   const shell_set_rec* P, const shell_set_rec* Q,
                                   double threshold, const double* R1, const double* R2);
// nc 3: d/dR1x, d/dR1y, d/dR1z.
void int1e_rel_deriv_block_kernel(double* B1, double* B2, double* B3, double* B4,
                                  const shell_set_rec* P, const shell_set_rec* Q, double threshold,
                                  const double* R1, const double* R2);
// nc 16: 4 d + k, d in (value, d/dR1x, d/dR1y, d/dR1z), k in (1, x - R1x,
// y - R1y, z - R1z); the moment factor moves with R1.
void int1e_rel_moment_deriv_block_kernel(double* B1, double* B2, double* B3, double* B4,
                                         const shell_set_rec* P, const shell_set_rec* Q,
                                         double threshold, const double* R1, const double* R2);
// nc 6: second derivatives xx, xy, yy, xz, yz, zz with respect to R1.
void int1e_rel_second_deriv_block_kernel(const double* R1, const double* R2,
                                         const shell_set_rec* P, const shell_set_rec* Q,
                                         double* B1, double* B2, double threshold, double* B3,
                                         double* B4);

// Builders: collective (timer), computing on the master only. mode 1 is the
// summed form over the four-component functions, any other mode the block
// form.
// mode 1: one packed matrix S_LL + 1/2 T_SS; otherwise two packed matrices.
void int1e_overlap_rel(double* out, const basis_rec* basis, int mode, double threshold);
// mode 1: one packed matrix c (T_LS + T_SL) - c^2 T_SS; otherwise one dense
// n x n matrix c T_LS (large-component row, small-component column).
void int1e_kinetic_rel(double* out, const basis_rec* basis, int mode, double threshold);
// Dipoles about the origin; mode 1: three packed matrices X, Y, Z of
// S_LL,k + 1/2 T_SS,k; otherwise six: the three large parts, then 1/2 T_SS,k.
void int1e_moments_rel(double* out, const basis_rec* basis, int mode, double threshold);
// Second moments about the origin in the order XX, YY, ZZ, XY, XZ, YZ;
// mode 1: six packed matrices of S_LL,ab + 1/2 T_SS,ab (T_SS,ab the
// kinetic-type <grad m| x_a x_b |grad n> over the small contractions);
// otherwise twelve: the six large parts, then the six 1/2 T_SS,ab.
void int1e_second_moments_rel(double* out, const basis_rec* basis, int mode, double threshold);
// Dense n_r x n_c overlap between two bases of one molecule (rows over the
// first); mode 1: S_LL + 1/2 T_SS, otherwise S_LL then 1/2 T_SS.
void int1e_overlap_rel_mixed(const basis_rec* rows, const basis_rec* cols, double* out, int mode,
                             double threshold);

// Nuclear derivatives. mode 1: D packed over the summed functions; block form
// of the overlap builders: D_LL then D_SS packed; of the kinetic builders: a
// dense n x n P (large row, small column). Gradients (3N) and Hessians
// (packed over 3N coordinates) are accumulated.
void int1e_overlap_rel_grad(double* gradient, const double* density, const basis_rec* basis,
                            int mode, double threshold);
void int1e_kinetic_rel_grad(double* gradient, const double* density, const basis_rec* basis,
                            int mode, double threshold);
// 3m packed matrices: matrix 3 (A - a) + d = dS/dR(A, d) for atoms a .. a+m-1.
void int1e_overlap_rel_deriv1(double* matrices, const basis_rec* basis, int a, int m,
                              double threshold);
void int1e_kinetic_rel_deriv1(double* matrices, const basis_rec* basis, int a, int m,
                              double threshold);
void int1e_overlap_rel_second_deriv(double* hessian, const double* density,
                                    const basis_rec* basis, int mode, double threshold);
void int1e_kinetic_rel_hess(double* hessian, const double* density, const basis_rec* basis,
                            int mode, double threshold);
// 9N doubles, element (k, A, d) at 3N k + 3A + d: d Tr(D M_k) / dR(A, d) of
// the summed dipole (electronic, without sign), overwritten.
void int1e_dipole_rel_grad(double* out, const double* density, const basis_rec* basis,
                           double threshold);

// Two-component spinor matrices. Shell of angular momentum l: 2l spinors of
// j = l - 1/2 (large set 1, small set 2), then 2l + 2 of j = l + 1/2 (large
// set 3, small set 4); spinor index 2 f(s) + t. Complex numbers interleaved
// (re, im); pair blocks column-major 2 nf1 x 2 nf2; matrices packed
// Hermitian of dimension 2n (complex block copy code 0).
// S: spinor S_LL; T: spinor 1/2 T_SS.
void int1e_spinor_overlap_kernel(const double* R1, const double* R2, const shell_set_rec* P,
                                 const shell_set_rec* Q, double* S, double* T, double threshold);
// Three components d/dR1x, y, z of each.
void int1e_spinor_overlap_deriv_kernel(const double* R1, const double* R2,
                                       const shell_set_rec* P, const shell_set_rec* Q, double* S,
                                       double* T, double threshold);
// Spinor T_LS, T_SL, T_SS.
void int1e_spinor_kinetic_kernel(const double* R1, const double* R2, const shell_set_rec* P,
                                 const shell_set_rec* Q, double* K_LS, double* K_SL,
                                 double threshold, double* K_SS);
void int1e_spinor_kinetic_deriv_kernel(const double* R1, const double* R2,
                                       const shell_set_rec* P, const shell_set_rec* Q,
                                       double* K_LS, double* K_SL, double threshold,
                                       double* K_SS);
// The metric S_LL + 1/2 T_SS and the kinetic operator c (T_LS + T_SL) -
// c^2 T_SS, packed Hermitian of dimension 2n (master).
void int1e_spinor_matrix(const basis_rec* basis, double* out, double threshold);
void int1e_spinor_matrix2(const basis_rec* basis, double* out, double threshold);
// gradient (3N) += Re Tr(D dS/dR), resp. Re Tr(D dK/dR); D packed Hermitian.
void int1e_spinor_grad(double* gradient, const double* density, const basis_rec* basis,
                       double threshold);
void int1e_spinor_grad2(double* gradient, const double* density, const basis_rec* basis,
                        double threshold);
// The metric over the atomic two-component functions: 2 K_a of them per atom
// (K_a = nf_active of its set), the columns of the set's work matrix (2 nf
// rows), numbered from 2 atom_active; packed Hermitian of dimension
// 2 nf_active of the basis (master).
void int1e_spinor_overlap_atomic(const basis_rec* basis, double* out, double threshold);

} // namespace talvero
