// Doubles residual terms quadratic in doubles, in the general bilinear form
// of two doubles arrays X, Y and a doubles-shaped array W (conventions of
// linear_coupling.hpp). Intermediates from X and W:
//   P[i][j][k][l] = sum_cd X[i][j][c][d] W[k][l][c][d]
//   Q[i][a][k][b] = 1/2 sum_me (X~[i][m][a][e] W[m][k][e][b] - X[i][m][a][e] W[m][k][b][e])
//   S[i][a][k][b] = 1/2 sum_me X[m][i][a][e] W[m][k][b][e]
//   Goo[i][j] = sum_a (Q[i][a][j][a] + 2 S[i][a][j][a]),
//   Gvv[a][b] = sum_m (Q[m][a][m][b] + 2 S[m][a][m][b]), g = 2 sum_i Goo[i][i]
// and R2[i][j][a][b] += s [ (g/2) Y[i][j][a][b]
//   - sum_e (Gvv[b][e] Y[i][j][a][e] + Gvv[a][e] Y[i][j][e][b])
//   - sum_m (Goo[j][m] Y[i][m][a][b] + Goo[i][m] Y[m][j][a][b])
//   + sum_me (Q[j][b][m][e] Y~[i][m][a][e] + Q[i][a][m][e] Y~[m][j][e][b])
//   + sum_me (S[i][b][m][e] Y[m][j][a][e] + S[j][b][m][e] Y[i][m][a][e]
//             + S[i][a][m][e] Y[m][j][e][b] + S[j][a][m][e] Y[i][m][e][b])
//   + sum_mn P[i][j][m][n] Y[m][n][a][b] ].
// With X = Y = T2, W = Rvvoo these are the CCD quadratic terms, including the
// disconnected (g/2) T2 = <T2|Rvvoo> T2.
#pragma once

#include <vector>

namespace talvero {

// Every element read as the formulas name it (no symmetry assumed); the
// contractions are matrix products of gathered pair matrices. Work space
// o^4 + 2 o^2 v^2 + o^2 + v^2 doubles and a second block of 3 o^2 v^2.
void ick_t2_residual_quadratic_ccd(double* R2, const double* X, const double* Y, const double* W,
                                   int o, int v, double s);

// The same in two steps, for intermediates used more than once: the
// intermediates of X and W (linear in each), their sum, and their terms on Y,
// so that ick_quadratic_ccd_apply(R2, ick_quadratic_ccd_form(X, W), Y, s) is
// ick_t2_residual_quadratic_ccd(R2, X, Y, W, s) to rounding.
struct ick_quadratic_ccd_terms {
  int o = 0, v = 0;
  std::vector<double> P, Q, S, Goo, Gvv;
  double g = 0.0;
};
ick_quadratic_ccd_terms ick_quadratic_ccd_form(const double* X, const double* W, int o, int v);
// t += u (the intermediates of the same o and v).
void ick_quadratic_ccd_add(ick_quadratic_ccd_terms& t, const ick_quadratic_ccd_terms& u);
void ick_quadratic_ccd_apply(double* R2, const ick_quadratic_ccd_terms& t, const double* Y, double s);

// The same from blocked matrix products, for X and Y with the pair symmetry
// A[i][j][a][b] = A[j][i][b][a] (W needs none); work space o^4 + 4 o^2 v^2
// + o^2 + v^2 doubles in two blocks.
void ick_t2_residual_quadratic_ccd_gemm(double* R2, const double* X, const double* Y,
                                        const double* W, int o, int v, double s);

} // namespace talvero
