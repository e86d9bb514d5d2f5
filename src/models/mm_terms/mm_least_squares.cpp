#include "models/mm_terms/mm_least_squares.hpp"

#include "numeric/linear_algebra/jacobi.hpp"
#include "numeric/linear_algebra/matrix_vector.hpp"
#include "runtime/memory_stack.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace talvero {

int mm_pseudo_inverse_lsq(double* x1, double* x2, const mm_lsq_design& in) {
  const int c = in.c, d = in.d, n = c + d, g = in.g;
  if (n < 1) return 0;
  const std::size_t N = static_cast<std::size_t>(n), G = static_cast<std::size_t>(g > 0 ? g : 0);
  // One block: A (n x g), A diag(w) (n x g), b, eigenvalues, vectors, the
  // packed normal matrix.
  MemDoubles work(static_cast<std::int64_t>(2 * N * G + 2 * N + N * N + N * (N + 1) / 2));
  double* A = work.data();
  double* AW = A + N * G;
  double* b = AW + N * G;
  double* lambda = b + N;
  double* V = lambda + N;
  double* Nm = V + N * N;

  // Rows of A: the unknown's coefficients over the points.
  for (std::size_t k = 0; k < G; ++k) {
    for (int i = 0; i < c; ++i) A[i * G + k] = in.A1[k * c + i];
    for (int i = 0; i < d; ++i) A[(c + i) * G + k] = in.A2[k * d + i];
  }
  for (std::size_t k = 0; k < N * G; ++k) AW[k] = A[k];
  if (G > 0) mat_scale_columns(AW, nullptr, in.w, g, n);

  // b = AW y; the normal matrix AW A^T (packed lower triangle).
  for (std::size_t p = 0; p < N; ++p) {
    const double* ap = AW + p * G;
    double s = 0.0;
    for (std::size_t k = 0; k < G; ++k) s += ap[k] * in.y[k];
    b[p] = s;
    for (std::size_t q = 0; q <= p; ++q) {
      const double* aq = A + q * G;
      double t = 0.0;
      for (std::size_t k = 0; k < G; ++k) t += ap[k] * aq[k];
      Nm[p * (p + 1) / 2 + q] = t;
    }
  }

  for (int i = 0; i < c; ++i) x1[i] = 0.0;
  for (int i = 0; i < d; ++i) x2[i] = 0.0;
  // Data that are not finite would leave the eigen-solver without an
  // answer: they are refused like a zero normal matrix.
  bool finite = true;
  for (std::size_t k = 0; k < N * (N + 1) / 2; ++k) finite = finite && std::isfinite(Nm[k]);
  for (std::size_t p = 0; p < N; ++p) finite = finite && std::isfinite(b[p]);
  double top = 0.0;
  if (finite) {
    eig_jacobi(Nm, V, lambda, n, 0);
    top = lambda[n - 1];
  }
  if (!(top > 0.0)) {
    std::printf(" mm: the normal matrix of the least-squares fit has no positive eigenvalue"
                " (no weighted sample point sees the unknowns, or the data are not finite);"
                " the fitted values are set to 0\n");
    return 0;
  }
  int first = n - 1;
  while (first > 0 && lambda[first - 1] >= in.tau * top) --first;
  const int kept = n - first;

  // x = sum over the kept pairs of u (u . b) / lambda, the vectors scaled
  // by |lambda|^(-1/2).
  double* U = V + static_cast<std::size_t>(first) * N;
  mat_scale_rows_pow(U, lambda + first, n, kept, 1);
  for (int k = 0; k < kept; ++k) {
    const double* u = U + static_cast<std::size_t>(k) * N;
    double ub = 0.0;
    for (std::size_t p = 0; p < N; ++p) ub += u[p] * b[p];
    for (int i = 0; i < c; ++i) x1[i] += ub * u[i];
    for (int i = 0; i < d; ++i) x2[i] += ub * u[c + i];
  }
  return kept;
}

} // namespace talvero
