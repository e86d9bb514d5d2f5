// STO-nG expansions: the tables of sto_ng_tables.inc scaled to zeta.
#include "models/nddo/sto_ng_expansion.hpp"

#include "runtime/run.hpp"

#include <cmath>
#include <cstdio>

namespace talvero {
namespace {

#include "models/nddo/sto_ng_tables.inc"

const double* sto_row(int N, int l, int n) {
  // Rows follow the order 1s, 2s, 2p, 3s, 3p, 3d: N = 3, l = 2 gives row 3 + 2 = 5.
  const int row = N * (N - 1) / 2 + l;
  switch (n) {
  case 2: return kStoRows2[row];
  case 3: return kStoRows3[row];
  case 4: return kStoRows4[row];
  case 5: return kStoRows5[row];
  case 6: return kStoRows6[row];
  default: return nullptr;
  }
}

} // namespace

int nddo_sto_ng_supported(int N, int l, int n) {
  if (n < 2 || n > 6) return 0;
  const int top = n <= 4 ? 7 : 6;
  return N >= 1 && N <= top && l >= 0 && l < N ? 1 : 0;
}

void nddo_sto_ng_expansion(double* exponents, double* coefficients, int N, int l, int n,
                           double zeta) {
  // This return must precede the table check, which would stop the run for n = 0.
  if (n <= 0) return;
  if (!nddo_sto_ng_supported(N, l, n)) {
    std::printf("\n STO-%dG expansion of a Slater shell n=%d l=%d: no table (2 to 6 Gaussians,"
                " n <= 7 for up to 4 and n <= 6 for 5 or 6 Gaussians, l < n)\n",
                n, N, l);
    run_abort();
  }
  double scale = std::sqrt(zeta);
  // sqrt(zeta) times l + 1 factors of zeta is zeta^(l+3/2): l = 1, zeta = 4 gives 2 * 4 * 4 = 32,
  // while the exponents grow by zeta^2 = 16.
  for (int k = 0; k <= l; ++k) scale *= zeta;
  const double* row = sto_row(N, l, n);
  for (int k = 0; k < n; ++k) {
    exponents[k] = row[2 * k] * zeta * zeta;
    coefficients[k] = row[2 * k + 1] * scale;
  }
}

} // namespace talvero
