/*
 * Evaluates two scalar functionals of closed-shell doubles by direct loops, and prints an
 * eigenvalue spectrum per occupied orbital from a virtual density built out of the same kind of
 * array. The three routines are independent, share no state and only read their inputs. Both
 * functionals contract an intermediate s with 2 T[a][b] - T[b][a] and overwrite *E at the end; the
 * spectrum routine hands nothing back and works in stack scratch.
 */
#include "correlation/incore_kernels/orbital_specific.hpp"

#include "numeric/linear_algebra/jacobi.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"

#include <cstdint>
#include <cstdio>

namespace talvero {

namespace {
using i64 = std::int64_t;
}

void ick_hylleraas_t2_closed(const double* Foo, const double* Fvv, const double* R,
                             const double* T, double* E, int o, int v) {
  const i64 O = o, V = v, vv = V * V;
  double e = 0.0;
  for (i64 i = 0; i < O; ++i)
    for (i64 j = 0; j < O; ++j) {
      const double* Tij = T + (i * O + j) * vv;
      const double* Rij = R + (i * O + j) * vv;
      for (i64 a = 0; a < V; ++a)
        for (i64 b = 0; b < V; ++b) {
          double s = 2.0 * Rij[a * V + b];
          for (i64 c = 0; c < V; ++c)
            s += Fvv[c * V + a] * Tij[c * V + b] + Fvv[c * V + b] * Tij[a * V + c];
          for (i64 k = 0; k < O; ++k)
            s -= Foo[k * O + i] * T[(k * O + j) * vv + a * V + b] +
                 Foo[k * O + j] * T[(i * O + k) * vv + a * V + b];
          // If T solves R + A(T) = 0, with A(T) the Fock part of s, then s = 2 R + A(T) collapses
          // to R and the sum becomes T~ . R.
          e += (2.0 * Tij[a * V + b] - Tij[b * V + a]) * s;
        }
    }
  *E = e;
}

void ick_doubles_quadratic_form_closed(const double* T, const double* Foo, const double* Fvv,
                                       const double* W, const double* Y, const double* X,
                                       const double* V, double* E, int o, int v) {
  const i64 O = o, N = v, vv = N * N;
  auto t = [&](i64 i, i64 j, i64 a, i64 b) { return T[((i * O + j) * N + a) * N + b]; };
  double e = 0.0;
  for (i64 i = 0; i < O; ++i)
    for (i64 j = 0; j < O; ++j)
      for (i64 a = 0; a < N; ++a)
        for (i64 b = 0; b < N; ++b) {
          const double tab = t(i, j, a, b), tba = t(i, j, b, a), tt = 2.0 * tab - tba;
          const double* Tij = T + (i * O + j) * vv;
          double s = 0.0;
          for (i64 c = 0; c < N; ++c) s += Fvv[b * N + c] * Tij[a * N + c];
          // Fvv acts on b alone; the factor 2 covers the matching term on a, which is equal when
          // T[i][j][a][b] = T[j][i][b][a]. The Foo term below relies on the same symmetry.
          e += 2.0 * tt * s;
          s = 0.0;
          for (i64 k = 0; k < O; ++k) s += Foo[j * O + k] * t(i, k, a, b);
          e -= 2.0 * tt * s;
          s = 0.0;
          const double* Vab = V + (a * N + b) * vv;
          for (i64 cd = 0; cd < vv; ++cd) s += Vab[cd] * Tij[cd];
          e += tt * s;
          s = 0.0;
          const double* Wij = W + (i * O + j) * O * O;
          for (i64 kl = 0; kl < O * O; ++kl) s += Wij[kl] * T[kl * vv + a * N + b];
          e += tt * s;
          s = 0.0;
          for (i64 k = 0; k < O; ++k)
            for (i64 c = 0; c < N; ++c) {
              const double x = X[((j * O + k) * N + b) * N + c];
              const double y = Y[((j * N + c) * O + k) * N + b];
              const double tkac = t(i, k, a, c), tkca = t(i, k, c, a);
              // For a == b, tab equals tba, so the 8.0 and +4.0 terms drop out and 2 tba tkca x -
              // 4 tba tkca y remains.
              s += 8.0 * (tab - tba) * tkac * x + 2.0 * tba * tkca * x +
                   4.0 * (tba - tab) * tkac * y - 4.0 * tba * tkca * y;
            }
          e += s;
        }
  *E = e;
}

void ick_olmp2_orbital_density_spectrum(const double* T, int o, int v) {
  const i64 O = o, V = v, vv = V * V;
  MemDoubles w(3 * vv + V);
  double* D = w.data();
  double* P = D + vv;
  double* U = P + vv;
  double* lambda = U + vv;
  for (i64 i = 0; i < O; ++i) {
    for (i64 x = 0; x < vv; ++x) D[x] = 0.0;
    for (i64 l = 0; l < O; ++l) {
      const double* X = T + (i * O + l) * vv;
      for (i64 c = 0; c < V; ++c)
        for (i64 j = 0; j < V; ++j) {
          const double tj = X[c * V + j], uj = 2.0 * tj - X[j * V + c];
          for (i64 k = 0; k < V; ++k) {
            const double tk = X[c * V + k], uk = 2.0 * tk - X[k * V + c];
            // Swapping j and k leaves this sum unchanged, so D is symmetric and its lower triangle
            // is enough for the eigenvalue step.
            D[j * V + k] += uk * tj + tk * uj;
          }
        }
    }
    // Packed by rows of the lower triangle: (j, k) = (2, 1) lands at 3 + 1 = 4.
    for (i64 j = 0; j < V; ++j)
      for (i64 k = 0; k <= j; ++k) P[j * (j + 1) / 2 + k] = D[j * V + k];
    eig_jacobi(P, U, lambda, v, 0);
    std::printf("o(%d):\n", static_cast<int>(i));
    out_print_matrix(lambda, 1, v, 0);
  }
}

} // namespace talvero
