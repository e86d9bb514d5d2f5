// Kinetic-energy integrals over contracted real spherical Gaussians: the
// one-dimensional kinetic recurrence on top of the one-dimensional overlap
// tables, the spherical output kernels of one primitive pair and (La, Lb),
// the contracted pair kernels and the matrix, gradient and derivative
// drivers.
//
// One-dimensional tables: 23 x 23 doubles, entry (i, j) at i + 23 j (i the
// power of the first function, j of the second), first-derivative block 529
// and second-derivative block 1058 doubles further. Derivatives are always
// with respect to the centre A of the first function.
//
// Pair blocks: element (fA, fB) at fA + nA fB, components one after another.
#pragma once

namespace talvero {

struct shell_set_rec;
struct basis_rec;

// T_s(i, j) = 1/2 <f'_i | (x - A)^s | g'_j> from the overlap table S, for
// i = 0 .. la + d, j = 0 .. lb; with d >= 1 also T'_s (i = 0 .. la + d - 1)
// at out + 529, with d = 2 also T''_s (i = 0 .. la) at out + 1058. Reads S
// up to i = s + la + d + 1 and j = lb + 1. s is 0, 1 or 2 (2 with d = 0
// only), d is 0, 1 or 2.
void int1e_kinetic_1d_table(double* out, const double* S, int s, int la, int lb, int d, double a,
                            double b);

// Spherical output kernels of one primitive pair and (La, Lb), La, Lb <= 9.
// X, Y, Z: overlap tables; TX, TY, TZ: kinetic tables T_0; T1X, T1Y, T1Z:
// kinetic tables T_1; cart: the per-L Cartesian triples of gint_cart_tables.
// Output blocks (2La+1)(2Lb+1), element (ma, mb) at ma + (2La+1) mb.
// 1 component: K = 1/2 <grad f | grad g>.
void int1e_out_kinetic(double* out, const double* X, const double* Y, const double* Z,
                       const double* TX, const double* TY, const double* TZ,
                       const int* const* cart, int La, int Lb);
// 3 components: dK/dA_x, dK/dA_y, dK/dA_z.
void int1e_out_kinetic_d1(double* out, const double* X, const double* Y, const double* Z,
                          const double* TX, const double* TY, const double* TZ,
                          const int* const* cart, int La, int Lb);
// 6 components: second derivatives xx, xy, yy, xz, yz, zz with respect to A.
void int1e_out_kinetic_d2(double* out, const double* X, const double* Y, const double* Z,
                          const double* TX, const double* TY, const double* TZ,
                          const int* const* cart, int La, int Lb);
// 4 components: K, Mx, My, Mz with Mx = 1/2 <grad f | (x - A_x) | grad g>.
void int1e_out_kinetic_moments1(double* out, const double* X, const double* Y, const double* Z,
                                const double* TX, const double* TY, const double* TZ,
                                const double* T1X, const double* T1Y, const double* T1Z,
                                const int* const* cart, int La, int Lb);
// 10 components: K, Mx, My, Mz, then Mxx, Myy, Mzz, Mxy, Mxz, Myz with
// Mxy = 1/2 <grad f | (x - A_x)(y - A_y) | grad g>. ov: overlap tables to
// powers (La + 3, Lb + 1); T0, T1, T2: kinetic tables T_0, T_1, T_2 (x, y, z).
void int1e_out_kinetic_moments2(double* out, const double* const ov[3], const double* const T0[3],
                                const double* const T1[3], const double* const T2[3],
                                const int* const* cart, int La, int Lb);
// 16 components, 4d + m: d = (none, A_x, A_y, A_z), m = (K, Mx, My, Mz). The
// derivatives move the moment factor (x - A) with the centre throughout.
void int1e_out_kinetic_moments1_d1(double* out, const double* X, const double* Y,
                                   const double* Z, const double* TX, const double* TY,
                                   const double* TZ, const double* T1X, const double* T1Y,
                                   const double* T1Z, const int* const* cart, int La, int Lb);
// 3 components: x, y, z of the antisymmetric operator of int1e_angmom_deriv.
// A and B: the two centres. Overlap tables with first-derivative blocks to
// powers (La + 2, Lb + 2), kinetic tables T_0 to (La + 1, Lb + 1).
void int1e_out_angmom_deriv(double* out, const double* X, const double* Y, const double* Z,
                            const double* TX, const double* TY, const double* A, const double* B,
                            const double* TZ, const int* const* cart, int La, int Lb);

// Contracted pair kernels: shell set A at position A (first), B at position
// B; block receives nA nB doubles per component. A primitive pair is skipped
// when a b |A - B|^2 / (a + b) exceeds -ln(threshold) (50 when threshold <= 0).
void int1e_kinetic_block(const double* posA, const double* posB, const shell_set_rec* setA,
                         const shell_set_rec* setB, double* block, double threshold);
// dT/dA_x, dT/dA_y, dT/dA_z.
void int1e_kinetic_block_d1(const double* posA, const double* posB, const shell_set_rec* setA,
                            const shell_set_rec* setB, double* block, double threshold);
// xx, xy, yy, xz, yz, zz.
void int1e_kinetic_block_d2(const double* posA, const double* posB, const shell_set_rec* setA,
                            const shell_set_rec* setB, double* block, double threshold);
// The four components of int1e_out_kinetic_moments1.
void int1e_kinetic_moments_block(double* block, const shell_set_rec* setA,
                                 const shell_set_rec* setB, const double* posA,
                                 const double* posB, double threshold);
// The ten components of int1e_out_kinetic_moments2.
void int1e_kinetic_moments2_block(double* block, const shell_set_rec* setA,
                                  const shell_set_rec* setB, const double* posA,
                                  const double* posB, double threshold);
// The sixteen components of int1e_out_kinetic_moments1_d1.
void int1e_kinetic_moments_block_d1(double* block, const shell_set_rec* setA,
                                    const shell_set_rec* setB, const double* posA,
                                    const double* posB, double threshold);
// Component k = 1/2 <f | [(r - G) x grad]_k | g> + 1/4 [(B - A) x W]_k with
// G = (A + B)/2 and W_x = sum_q <d_q f | x | d_q g> (x about the origin).
void int1e_angmom_deriv_block(double* block, const shell_set_rec* setA, const shell_set_rec* setB,
                              const double* posA, const double* posB, double threshold);

// Drivers: collective (timers), computing on the master only.
// T (packed lower, n(n+1)/2) = 1/2 <grad chi_mu | grad chi_nu>.
void int1e_kinetic(double* T, const basis_rec* basis, double threshold);
// Three packed antisymmetric matrices (storage code 2) of the operator of
// int1e_angmom_deriv_block, x, y, z one after another.
void int1e_angmom_deriv(double* out, const basis_rec* basis, double threshold);
// gradient (N x 3, accumulated) += sum D(mu, nu) dT(mu, nu)/dR; D packed.
void int1e_kinetic_grad(double* gradient, const double* density, const basis_rec* basis,
                        double threshold);
// 3 count packed matrices: matrix 3 (k - first) + c = dT/dR(k, c).
void int1e_kinetic_deriv1(double* matrices, const basis_rec* basis, int first, int count,
                          double threshold);
// Hessian (packed lower over the 3N coordinates 3k + c, accumulated) +=
// sum D(mu, nu) d2T(mu, nu)/dR dR'; D packed.
void int1e_kinetic_second_deriv(double* hessian, const double* density, const basis_rec* basis,
                                double threshold);

} // namespace talvero
