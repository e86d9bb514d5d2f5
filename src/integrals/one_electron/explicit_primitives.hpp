// One-electron integrals beside the matrix builders: integrals of two
// contracted shells given as explicit primitive lists, with derivatives with
// respect to the separation of their centres; overlaps of every basis
// function with a contracted s-type Gaussian at a point, with derivatives
// with respect to the point; the overlap and dipole matrices over the
// per-element atomic orbitals.
//
// Explicit shell: angular momentum L, N exponents and N coefficients (used
// unchanged on unnormalised Cartesian primitives of the spherical
// components) and a centre. Results for shell 1 (L1, R1) and shell 2 (L2,
// R2): each component a (2L2+1) x (2L1+1) block, shell 1's index fastest
// (element (m2, m1) at m2 (2L1+1) + m1), the components one after another.
// Derivatives are with respect to R1 (for two centres the separation R1 -
// R2): order b = 0, 1 or 2 gives 1, 3 (x, y, z) or 6 (xx, xy, yy, xz, yz,
// zz) components. A primitive pair is skipped when a1 a2 |R1 - R2|^2 / (a1 +
// a2) exceeds -ln(threshold) (50 when the threshold is not positive).
#pragma once

namespace talvero {

struct basis_rec;
struct shell_set_rec;

// Overlap and its derivatives.
void int1e_overlap_lderiv(double* out, const double* R1, const double* R2, const double* exps1,
                          const double* exps2, const double* coefs1, double threshold,
                          const double* coefs2, int N1, int N2, int L1, int L2, int b);

// Kinetic energy (1/2 the integral of grad chi_2 . grad chi_1) and its
// derivatives.
void int1e_kinetic_lderiv(double* out, const double* R1, const double* R2, const double* exps1,
                          const double* exps2, const double* coefs1, double threshold,
                          const double* coefs2, int N1, int N2, int L1, int L2, int b);

// Ten blocks: chi_2 f chi_1 for f = 1, x, y, z, xx, yy, zz, xy, xz, yz with
// x = x - R1x and so on.
void int1e_pair_block_screened(double* out, const double* R1, const double* R2, const double* exps1,
                               const double* exps2, const double* coefs1, double threshold,
                               const double* coefs2, int N1, int N2, int L1, int L2);

// out[f] (nf values, zeroed first) = sum over g of d_g times the overlap of
// function f of the shell set on A with exp(-gamma_g |r - Q|^2); _d1: out[c
// nf + f] its derivatives with respect to Q_c (x, y, z); _d2: the six second
// derivatives (xx, xy, yy, xz, yz, zz).
void int1e_point_overlap(double* out, const double* Q, const double* A, const double* gamma,
                         const double* d, const shell_set_rec* set, double threshold, int Ng);
void int1e_point_overlap_d1(double* out, const double* Q, const double* A, const double* gamma,
                            const double* d, const shell_set_rec* set, double threshold, int Ng);
void int1e_point_overlap_d2(double* out, const double* Q, const double* A, const double* gamma,
                            const double* d, const shell_set_rec* set, double threshold, int Ng);

// The same for every function of the basis: out[first_i + f] (n values);
// the derivative forms fill n x 3 and n x 6 column-major arrays (out[c n +
// first_i + f]). Computed on the calling process.
void int1e_point_overlap_vec(double* out, const basis_rec* basis, const double* Q,
                             const double* gamma, const double* d, int Ng, double threshold);
void int1e_point_overlap_vec_d1(double* out, const basis_rec* basis, const double* Q,
                                const double* gamma, const double* d, int Ng, double threshold);
void int1e_point_overlap_vec_d2(double* out, const basis_rec* basis, const double* Q,
                                const double* gamma, const double* d, int Ng, double threshold);

// Over the atomic orbitals of the shell sets (nf_active of them per atom,
// coefficient columns in the set's work matrix, numbered atom by atom from
// the basis's atom_active offsets): the packed overlap matrix (m(m+1)/2),
// and the x, y, z moment matrices about the origin (three packed matrices).
// Computed on the master; collective for the timer "One-Electron
// Integrals".
void int1e_overlap_atomic(const basis_rec* basis, double* out, double threshold);
void int1e_dipole_atomic(const basis_rec* basis, double* out, double threshold);

} // namespace talvero
