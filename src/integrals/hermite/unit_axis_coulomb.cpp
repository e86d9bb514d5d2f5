#include "integrals/hermite/unit_axis_coulomb.hpp"

#include "integrals/hermite/hermite_coulomb.hpp"

namespace talvero {

void irec_unit_z_coulomb_table(double* table, double* sequence, int n) {
  sequence[0] = 1.0;
  if (n < 0) return;
  // (-1)^m (2m - 1)!!: each order multiplies by -(2m - 1).
  for (int m = 1; m <= n; ++m) sequence[m] = -(2.0 * m - 1.0) * sequence[m - 1];
  // The general recurrence on the vector (0, 0, 1): the x and y steps
  // multiply by an exact zero, so odd t or odd u come out zero.
  const double unit_z[3] = {0.0, 0.0, 1.0};
  irec_hermite_r(table, sequence, unit_z, n);
}

void irec_gather_dot_set(double* out, const double* table, const double* w, const int* rows,
                         const int* terms, int count, int nterms) {
  for (int i = 0; i < count; ++i) {
    const double* t = table + rows[i];
    double s = 0.0;
    for (int j = 0; j < nterms; ++j) s += t[terms[j]] * w[j];
    out[i] = s;
  }
}

void irec_gather_copy(double* dst, const double* src, const int* idx, const int* offsets, int count,
                      int m) {
  if (m < 1 || count < 1) return;
  for (int q = 0; q < m; ++q) {
    const double* s = src + offsets[q];
    double* d = dst + static_cast<long long>(q) * count;
    for (int i = 0; i < count; ++i) d[i] = s[idx[i]];
  }
}

} // namespace talvero
