#include "numeric/kernels/divided_differences.hpp"

#include "numeric/linear_algebra/matrix_storage.hpp"

#include <cmath>
#include <cstdint>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Packed position of element (i, j) for either order of the indices.
inline i64 pk(i64 i, i64 j) { return i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i; }

} // namespace

void orth_invsqrt_divdiff(double* Q, const double* A, const double* lambda, int n, int m) {
  const i64 nn = n > 0 ? n : 0, nt = nn + (m > 0 ? m : 0);
  double* q = Q;
  const double* a = A;
  for (i64 i = 0; i < nn; ++i) {
    const double li = lambda[i], si = std::sqrt(li);
    for (i64 k = 0; k <= i; ++k) {
      const double lk = lambda[k];
      *q++ = -*a++ / (li * std::sqrt(lk) + si * lk);
    }
  }
  for (i64 j = nn; j < nt; ++j) {
    const double lj = lambda[j];
    for (i64 k = 0; k < nn; ++k) {
      const double lk = lambda[k];
      *q++ = *a++ / ((lk - lj) * std::sqrt(lk));
    }
    for (i64 k = nn; k <= j; ++k) {
      *q++ = 0.0;
      ++a;
    }
  }
}

void mat_packed_pivot_sweep(double* A, int n) {
  // Entries are read as the symmetric element (r, i), also when a boundary
  // below the current column makes the scan reach rows r < i.
  auto at = [A](int r, int i) { return A[pk(r, i)]; };
  int b = 0;
  for (int i = 0; i + 1 < n; ++i) {
    if (b >= n - 1) {
      b = n - 1;
      continue;
    }
    int next = b;
    for (int c = n - 1; c > b; --c) {
      if (at(c, i) == 0.0) continue;
      int j = c - 1;
      while (j >= b && at(j, i) != 0.0) --j;
      if (j <= b) { // no zero above, or only at the boundary row
        next = c;
        break;
      }
      mat_packed_swap_indices(A, j, c, n);
    }
    b = next;
  }
}

} // namespace talvero
