// Spinor sweeps: complex Y += w X over spinor-indexed blocks, the real
// weight of each element the product of two coefficients chosen by the j of
// two spinor indices (j = l - 1/2 for the first 2l spinors of a shell of
// angular momentum l, j = l + 1/2 for the other 2l + 2). Complex values are
// interleaved (real, imaginary) doubles.
#pragma once

namespace talvero {

// Y += w X over [i < 4c+2][j < 4b+2][k < 2a+1] (k fastest), w = o(i) d(j):
// d(j) = d_minus for j < 2b else d_plus, o(i) = o_minus for i < 2c else
// o_plus.
void gint_spinor_axpy_3i(double* Y, const double* X, int a, int b, int c, double d_minus,
                         double d_plus, double o_minus, double o_plus);

// Y += w X over [r < (4c+2)(4d+2)][j < 4b+2][k < 8a+4] (k fastest), w =
// e(k) g(j): e(k) = e_minus for k < 4a else e_plus, g(j) = g_minus for j <
// 2b else g_plus.
void gint_spinor_axpy_4i_lead(double* Y, const double* X, int a, int b, int c, int d,
                              double e_minus, double e_plus, double g_minus, double g_plus);

// Y += w X over [i < 4d+2][j < 4c+2][k < (8a+4)(4b+2)] (k fastest), w =
// e(j) g(i): e(j) = e_minus for j < 2c else e_plus, g(i) = g_minus for i <
// 2d else g_plus.
void gint_spinor_axpy_4i_trail(double* Y, const double* X, int a, int b, int c, int d,
                               double e_minus, double e_plus, double g_minus, double g_plus);

// Y += w X over [r < rows][j < 4c+2][k < 4d+2] (k fastest), w = e(k)
// g(j): e(k) = e_minus for k < 2d else e_plus, g(j) = g_minus for j < 2c
// else g_plus. (The pair-index sweep of half-transformed quartet blocks.)
void gint_spinor_axpy_pair(double* Y, const double* X, long long rows, int c, int d,
                           double e_minus, double e_plus, double g_minus, double g_plus);

} // namespace talvero
