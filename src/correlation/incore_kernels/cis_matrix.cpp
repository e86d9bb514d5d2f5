/*
 * Builds the closed-shell singles matrix in packed form, sums the squares of its off-diagonal
 * elements, and sets up a least-squares fit of its two-electron part. The first two tasks share
 * one element routine, so they agree on signs and index order; the fit forms its integrals
 * directly and uses no Fock blocks.
 */
#include "correlation/incore_kernels/cis_matrix.hpp"

#include "correlation/incore_kernels/ick_loops.hpp"

namespace talvero {

using ick::i64;

namespace {

double element(const double* Foo, const double* Fvv, const double* Jx, const double* Kx,
               const ick::Shape& s, double c, i64 i, i64 a, i64 j, i64 b) {
  double x = c * Kx[s.oovv(i, j, a, b)] - Jx[s.ovov(j, a, i, b)];
  if (i == j) x += Fvv[a * s.v + b];
  if (a == b) x -= Foo[i * s.o + j];
  return x;
}

} // namespace

void ick_cis_matrix_packed(double* M, const double* Foo, const double* Fvv, const double* Jx,
                           const double* Kx, int No, int Nv, int flag) {
  const ick::Shape s{No, Nv};
  const double c = flag == 0 ? 2.0 : 0.0;
  for (i64 i = 0; i < No; ++i)
    for (i64 j = 0; j <= i; ++j)
      for (i64 a = 0; a < Nv; ++a) {
        const i64 I = i * Nv + a;
        for (i64 b = 0; b < Nv; ++b) {
          const i64 J = j * Nv + b;
          // J grows with b, so the rest of the row lies above the diagonal too. This happens just
          // for j = i.
          if (J > I) break;
          M[I * (I + 1) / 2 + J] = element(Foo, Fvv, Jx, Kx, s, c, i, a, j, b);
        }
      }
}

void ick_cis_offdiagonal_sum_squares(double* E, const double* Foo, const double* Fvv,
                                     const double* Jx, const double* Kx, int No, int Nv) {
  const ick::Shape s{No, Nv};
  double t = 0.0;
  for (i64 i = 0; i < No; ++i)
    for (i64 a = 0; a < Nv; ++a)
      for (i64 j = 0; j < No; ++j)
        for (i64 b = 0; b < Nv; ++b) {
          if (i == j && a == b) continue;
          const double x = element(Foo, Fvv, Jx, Kx, s, 2.0, i, a, j, b);
          t += x * x;
        }
  *E = 0.5 * t;
}

void ick_hcis_normal_equations(double* g, double* Nm, const double* K, const double* J, int No,
                               int Nv) {
  const ick::Shape s{No, Nv};
  const i64 nocc = i64(No) * (No + 1) / 2, d = nocc + i64(Nv) * (Nv + 1) / 2;
  for (i64 k = 0; k < d; ++k) g[k] = 0.0;
  for (i64 k = 0; k < d * (d + 1) / 2; ++k) Nm[k] = 0.0;
  auto pair = [](i64 x, i64 y) { return x >= y ? x * (x + 1) / 2 + y : y * (y + 1) / 2 + x; };
  auto diag = [Nm](i64 p) -> double& { return Nm[p * (p + 1) / 2 + p]; };
  for (i64 i = 0; i < No; ++i)
    for (i64 j = 0; j < No; ++j) {
      const i64 q = pair(i, j);
      for (i64 a = 0; a < Nv; ++a)
        for (i64 b = 0; b < Nv; ++b) {
          // Neither delta of the model survives here, so such an element constrains no unknown.
          if (i != j && a != b) continue;
          const double f = 2.0 * K[s.oovv(i, j, a, b)] - J[s.ovov(j, a, i, b)];
          // Virtual unknowns follow the nocc occupied ones, so p > q and the cross term below
          // lands in the lower triangle.
          const i64 p = nocc + pair(a, b);
          if (i == j) {
            g[p] += f;
            // Both orders of a pair reach the same unknown, so an off-diagonal virtual pair
            // collects 2 No and a diagonal one No.
            diag(p) += 1.0;
          }
          if (a == b) {
            g[q] -= f;
            diag(q) += 1.0;
          }
          if (i == j && a == b) Nm[p * (p + 1) / 2 + q] -= 1.0;
        }
    }
}

} // namespace talvero
