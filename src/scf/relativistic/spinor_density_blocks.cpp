#include "scf/relativistic/spinor_density_blocks.hpp"

#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

#include <cstdint>

namespace talvero {

namespace {

using i64 = std::int64_t;

// One term sign * X Y^T of a density block.
struct block_term {
  int x, y;    // split matrices: 2(k-1) real part of component k, 2(k-1)+1 imaginary
  double sign;
};

// The four terms of each block, in the sums' order.
constexpr block_term kTerms[5][4] = {
    {{0, 0, 1.0}, {1, 1, 1.0}, {4, 4, 1.0}, {5, 5, 1.0}},     // D0
    {{2, 2, 1.0}, {3, 3, 1.0}, {6, 6, 1.0}, {7, 7, 1.0}},     // D1
    {{2, 3, 1.0}, {3, 2, -1.0}, {6, 7, -1.0}, {7, 6, 1.0}},   // D2
    {{2, 7, 1.0}, {3, 6, -1.0}, {7, 2, -1.0}, {6, 3, 1.0}},   // D3
    {{2, 6, -1.0}, {3, 7, -1.0}, {6, 2, 1.0}, {7, 3, 1.0}}};  // D4

} // namespace

void icc_spinor_density_blocks(const char* out, const char* coef, int a, int c) {
  const bool master = run_state.master != 0;
  const i64 n = c, na = static_cast<i64>(c) * a, np = n * (n + 1) / 2;
  MemDoubles split(master ? 8 * na : 0);
  if (master && na > 0) {
    MemDoubles raw(8 * na);
    rec_read(coef, 0, raw.data(), 8 * 8 * na);
    // raw: spinor s, component k, function mu, (re, im); split matrix
    // 2k + part holds (mu, s) at mu + c s.
    for (i64 s = 0; s < a; ++s)
      for (int k = 0; k < 4; ++k)
        for (i64 mu = 0; mu < n; ++mu)
          for (int part = 0; part < 2; ++part)
            split.data()[(2 * k + part) * na + mu + n * s] = raw.data()[2 * (mu + n * (k + 4 * s)) + part];
  }
  MemDoubles D(master ? 5 * np : 0);
  for (int b = 0; b < 5; ++b) {
    double* Db = master ? D.data() + b * np : nullptr;
    const int code = b < 2 ? 0 : 2;
    for (int t = 0; t < 4; ++t) {
      const block_term& term = kTerms[b][t];
      const double* X = master ? split.data() + term.x * na : nullptr;
      const double* Y = master ? split.data() + term.y * na : nullptr;
      mat_mult(X, Y, Db, c, a, c, term.sign, t == 0 ? 0.0 : 1.0, 1, -1, code);
    }
    if (master && code == 2)
      for (i64 mu = 0; mu < n; ++mu) Db[mu * (mu + 1) / 2 + mu] = 0.0;
  }
  if (master) rec_write(out, 0, D.data(), 8 * 5 * np);
}

} // namespace talvero
