#include "models/nddo_integrals/gaunt_matrix.hpp"

#include "integrals/shells/gaunt_coefficients.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

constexpr int kDegrees = NDDO_MAX_COUPLED_DEGREE + 1;

// One matrix G(L; a, b) as it was first formed: its values and their sum of
// squares.
struct GauntEntry {
  std::vector<double> v;
  double norm2 = 0.0;
};

// The matrices formed so far, by (L, a, b). The block forms ask for the
// same few of them for every atom pair; each is formed once per process.
GauntEntry& entry(int L, int a, int b) {
  static std::array<GauntEntry, kDegrees * kDegrees * kDegrees> table;
  return table[static_cast<std::size_t>(L + kDegrees * (a + kDegrees * b))];
}

} // namespace

void nddo_gaunt_build(nddo_gaunt_matrix* g, int L, int a, int b) {
  if (L < 0 || a < 0 || b < 0 || L > NDDO_MAX_COUPLED_DEGREE || a > NDDO_MAX_COUPLED_DEGREE ||
      b > NDDO_MAX_COUPLED_DEGREE || (2 * L + 1) * (2 * a + 1) * (2 * b + 1) > NDDO_GAUNT_CAPACITY) {
    std::printf("\n NDDO blocks: coupled degrees %d, %d, %d outside the coupling table\n", L, a, b);
    run_abort();
  }
  g->rows = 2 * L + 1;
  g->cols = (2 * a + 1) * (2 * b + 1);
  const int size = g->rows * g->cols;
  GauntEntry& e = entry(L, a, b);
  if (e.v.empty()) {
    e.v.resize(static_cast<std::size_t>(size));
    gint_gaunt_block(e.v.data(), L, a, b);
    double s = 0.0;
    for (double x : e.v) s += x * x;
    e.norm2 = s;
  }
  std::copy(e.v.begin(), e.v.end(), g->v);
  g->norm2 = e.norm2;
}

} // namespace talvero
