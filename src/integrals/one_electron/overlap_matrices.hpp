// Contracted overlap-type one-electron integrals over shell sets and the
// matrices built from them: overlap, dipole and second moments, the
// magnetic-overlap operator, and the nuclear derivatives of overlap and
// dipole integrals.
//
// Pair kernels write nb blocks of nB rows and nA columns (the function of
// the first set A fastest: element (fA, fB) at fB nA + fA). Derivatives are
// with respect to the centre of A. A primitive pair is skipped when
// ab|A-B|^2/(a+b) exceeds -ln(threshold) (50 when threshold <= 0).
//
// Matrices are packed lower triangles over the basis (storage code 0, or 2
// for the antisymmetric magnetic-overlap matrices), several of one call U =
// n(n+1)/2 doubles apart. The builders compute on the master; every process
// calls them.
#pragma once

namespace talvero {

struct shell_set_rec;
struct basis_rec;

// Blocks: S.
void int1e_overlap_block(double *out, const shell_set_rec *A, const shell_set_rec *B,
                         const double *RA, const double *RB, double threshold);
// Blocks: S, (x - A_x), (y - A_y), (z - A_z).
void int1e_dipole_block(double *out, const shell_set_rec *A, const shell_set_rec *B,
                        const double *RA, const double *RB, double threshold);
// Blocks: S, x', y', z', x'x', y'y', z'z', x'y', x'z', y'z' (about A).
void int1e_second_moment_block(double *out, const shell_set_rec *A, const shell_set_rec *B,
                               const double *RA, const double *RB, double threshold);
// Blocks: the three components of 1/2 (R_B - R_A) x r, r about the origin.
void int1e_angmom_block(double *out, const shell_set_rec *A, const shell_set_rec *B,
                        const double *RA, const double *RB, double threshold);

// S (packed symmetric).
void int1e_overlap(double *S, basis_rec *basis, double threshold);
// X, Y, Z about the coordinate origin.
void int1e_dipole(double *M, basis_rec *basis, double threshold);
// XX, YY, ZZ, XY, XZ, YZ about the origin (note: basis first).
void int1e_second_moments(basis_rec *basis, double *M, double threshold);
// Three matrices of 1/2 (R_n - R_m) x r, storage code 2.
void int1e_angmom(double *M, basis_rec *basis, double threshold);

// Frobenius norm of the overlap block of atoms i >= j at out[i(i+1)/2 + j]
// (on the master). Collective: atom rows are dealt over the processes.
void int1e_overlap_atom_norms(basis_rec *basis, double *out, double threshold);

// Derivative pair kernels, all with respect to the centre of A.
// Blocks dS/dA_x, dS/dA_y, dS/dA_z.
void int1e_overlap_block_d1(double *out, const shell_set_rec *A, const shell_set_rec *B,
                            const double *RA, const double *RB, double threshold);
// Blocks xx, xy, yy, xz, yz, zz of d2S/dA dA (note the argument order).
void int1e_overlap_block_d2(const double *RA, const double *RB, const shell_set_rec *A,
                            const shell_set_rec *B, double *out, double threshold);
// 16 blocks 4d + m: d in (none, A_x, A_y, A_z), m in (1, x - A_x, y - A_y,
// z - A_z); the derivative includes that of the moment factor.
void int1e_dipole_block_d1(double *out, const shell_set_rec *A, const shell_set_rec *B,
                           const double *RA, const double *RB, double threshold);

// gradient (3N) += d Tr(W S)/dR, W packed symmetric.
void int1e_overlap_grad(double *gradient, const double *W, basis_rec *basis, double threshold);
// 3c packed matrices dS/dR_(X, alpha), X = first..first+c-1, matrix
// 3(X - first) + alpha; the output is zeroed first.
void int1e_overlap_deriv1(double *out, basis_rec *basis, int first, int count, double threshold);
// Packed Hessian (3N(3N+1)/2) += second derivatives of Tr(W S).
void int1e_overlap_second_deriv(double *hessian, const double *W, basis_rec *basis,
                                double threshold);
// out[3N k + 3X + alpha] = Tr(D d<r_k>/dR_(X, alpha)), zeroed first.
void int1e_dipole_grad(double *out, const double *D, basis_rec *basis, double threshold);
// gradient[3X + alpha] += sum_k Tr(D_k d<r_k>/dR_(X, alpha)); D holds D_x,
// D_y, D_z one after the other.
void int1e_dipole_grad_contract(double *gradient, const double *D, basis_rec *basis,
                                double threshold);

// gradient (3N) += d/dR of sum over c of x_c^T S y_c, x_c and y_c the rows
// of X and Y (f x n, column-major). Collective: X and Y are broadcast from
// the master, atom rows dealt over the processes, the gradient summed onto
// the master's.
void int1e_overlap_pair_grad(basis_rec *basis, double *X, double *Y, double *gradient, int f,
                             double threshold);

} // namespace talvero
