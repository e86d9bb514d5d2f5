// One-dimensional Obara-Saika overlap tables, the one-centre moment
// recurrence, block accumulation helpers and the spherical output kernels of
// the overlap-type operators.
//
// A one-dimensional table holds 23 x 23 doubles, entry (i, j) at i + 23 j:
// the overlap along one axis of (x - A)^i exp(-a (x - A)^2) with
// (x - B)^j exp(-b (x - B)^2). Derivative blocks with respect to A follow at
// offsets 529 (first) and 1058 (second). Entry (0, 0) is preset by the
// caller (1 for x and y, the pair prefactor for z), so the product of the
// three tables is the full primitive integral.
#pragma once

namespace talvero {

inline constexpr int kOvlStride = 23;
inline constexpr int kOvlBlock = 529;

// Fills S(i, j) for i <= la + d, j <= lb and, for d >= 1, the derivative
// blocks (D1 rows 0..la+d-1, D2 rows 0..la). X = A_x - B_x. la + d <= 22,
// lb <= 22, d in 0..2.
void int1e_overlap_1d_table(double *table, int la, int lb, int d, double a, double b, double X);

// M(1) = 0, M(k+1) = k/(2a) M(k-1); M(0) given; fills M(0..K).
void int1e_gauss_moments_1d(double *M, int K, double a);

// out[(r0 + i) ld + c0 + j] += x block[i nc + j], i < nr, j < nc.
void int1e_block_accumulate(double *out, const double *block, int ld, int c0, int r0, int nc,
                            double x, int nr);
// The same over complex elements (two doubles each) with a real factor.
void int1e_block_accumulate_complex(double *out, const double *block, int ld, int c0, int r0,
                                    int nc, double x, int nr);
// block[i nc + j] += x matrix[(r0 + i) ld + c0 + j] over complex elements.
void int1e_block_gather_complex(const double *matrix, double *block, int ld, int c0, int r0, int nc,
                                double x, int nr);
// out[L3 (o2 + L2 (o1 + i) + j) + o3 + k] += x block[q], i < e1, j < e2,
// k < e3, q = e3 (e2 i + j) + k when order == 1, else e3 (i + e1 j) + k.
void int1e_block_accumulate3(double *out, const double *block, int L3, int L2, int o3, int o2,
                             double x, int o1, int e3, int e2, int e1, int order);

// Spherical output kernels. `cart` is the component-list table of
// gint_cart_tables (entry L: the triples of order L). Each writes nb blocks
// of (2La+1)(2Lb+1) doubles, first function fastest; La, Lb in 0..9.
using cart_lists = const int *const *;
void int1e_out_overlap(double *out, const double *X, const double *Y, const double *Z,
                       cart_lists cart, int La, int Lb);
void int1e_out_overlap_d1(double *out, const double *X, const double *Y, const double *Z,
                          cart_lists cart, int La, int Lb);
void int1e_out_overlap_d2(double *out, const double *X, const double *Y, const double *Z,
                          cart_lists cart, int La, int Lb);
void int1e_out_moments1(double *out, const double *X, const double *Y, const double *Z,
                        cart_lists cart, int La, int Lb);
void int1e_out_moments2(double *out, const double *X, const double *Y, const double *Z,
                        cart_lists cart, int La, int Lb);
void int1e_out_moments1_d1(double *out, const double *X, const double *Y, const double *Z,
                           cart_lists cart, int La, int Lb);
// A and B: the two centres (three coordinates each).
void int1e_out_angmom(double *out, const double *X, const double *Y, const double *Z,
                      cart_lists cart, int La, const double *A, const double *B, int Lb);

// Triple overlap of a function on A (La) with the product of two functions
// on B (Lb, Lc): tables of the first exponent against the sum of the two B
// exponents, filled to lb = Lb + Lc. Output element (ma, mb, mc) at
// mc + (2Lc+1) (ma + (2La+1) mb).
void int1e_out_triple(double *out, const double *X, const double *Y, const double *Z,
                      cart_lists cart, int La, int Lb, int Lc);
// One-centre moments of a primitive shell: M (per axis) the moment vector
// of int1e_gauss_moments_1d up to L + 1. Four vectors of 2L+1 values: the
// integral of each spherical component, then its x, y and z moments about
// the centre.
void int1e_out_shell_moments(double *out, const double *Mx, const double *My, const double *Mz,
                             cart_lists cart, int L);

} // namespace talvero
