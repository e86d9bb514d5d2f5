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
          e += (2.0 * Tij[a * V + b] - Tij[b * V + a]) * s;
        }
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
            D[j * V + k] += uk * tj + tk * uj;
          }
        }
    }
    for (i64 j = 0; j < V; ++j)
      for (i64 k = 0; k <= j; ++k) P[j * (j + 1) / 2 + k] = D[j * V + k];
    eig_jacobi(P, U, lambda, v, 0);
    std::printf("o(%d):\n", static_cast<int>(i));
    out_print_matrix(lambda, 1, v, 0);
  }
}

} // namespace talvero
