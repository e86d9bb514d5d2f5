#include "models/nddo_integrals/gaunt_matrix.hpp"

#include "integrals/shells/gaunt_coefficients.hpp"
#include "runtime/run.hpp"

#include <cstdio>

namespace talvero {

void nddo_gaunt_build(nddo_gaunt_matrix* g, int L, int a, int b) {
  if (L < 0 || a < 0 || b < 0 || L > NDDO_MAX_COUPLED_DEGREE || a > NDDO_MAX_COUPLED_DEGREE ||
      b > NDDO_MAX_COUPLED_DEGREE || (2 * L + 1) * (2 * a + 1) * (2 * b + 1) > NDDO_GAUNT_CAPACITY) {
    std::printf("\n NDDO blocks: coupled degrees %d, %d, %d outside the coupling table\n", L, a, b);
    run_abort();
  }
  g->rows = 2 * L + 1;
  g->cols = (2 * a + 1) * (2 * b + 1);
  gint_gaunt_block(g->v, L, a, b);
  double s = 0.0;
  for (int k = 0; k < g->rows * g->cols; ++k) s += g->v[k] * g->v[k];
  g->norm2 = s;
}

} // namespace talvero
