// Scalar real <-> two-spinor transform of one shell-pair block.
#include "integrals/one_electron/spinor_blocks.hpp"

#include "numeric/kernels/spinor_tables.hpp"
#include "numeric/linear_algebra/complex_small_blocks.hpp"
#include "runtime/memory_stack.hpp"

#include <cstdint>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Moves a dense nr x nc complex block to or from rows r0.., columns c0.. of
// the column-major complex matrix M (leading dimension ld).
void move_block(double* M, int ld, int r0, int c0, double* blk, int nr, int nc, bool to_matrix) {
  for (int c = 0; c < nc; ++c) {
    double* m = M + 2 * (r0 + i64{ld} * (c0 + c));
    double* b = blk + 2 * i64{nr} * c;
    for (int r = 0; r < 2 * nr; ++r) {
      if (to_matrix)
        m[r] = b[r];
      else
        b[r] = m[r];
    }
  }
}

// Joins the j blocks into P (to_p) or cuts P into them.
void j_blocks(double* P, double* Pmm, double* Ppm, double* Pmp, double* Ppp, int l1, int l2,
              bool to_p) {
  const int ld = 4 * l1 + 2;
  move_block(P, ld, 0, 0, Pmm, 2 * l1, 2 * l2, to_p);
  move_block(P, ld, 2 * l1, 0, Ppm, 2 * l1 + 2, 2 * l2, to_p);
  move_block(P, ld, 0, 2 * l2, Pmp, 2 * l1, 2 * l2 + 2, to_p);
  move_block(P, ld, 2 * l1, 2 * l2, Ppp, 2 * l1 + 2, 2 * l2 + 2, to_p);
}

} // namespace

void int1e_spinor_block(double* Pmm, double* Ppm, double* Pmp, double* Ppp, double* R, int l1,
                        int l2, int direction) {
  const int w1 = 2 * l1 + 1, w2 = 2 * l2 + 1;
  const double *U1a = nullptr, *U1b = nullptr, *U2a = nullptr, *U2b = nullptr;
  spf_spin_orbit_tables(&U1a, &U1b, l1);
  spf_spin_orbit_tables(&U2a, &U2b, l2);
  const i64 np = 4 * i64{w1} * w2;
  // Spinor block (np complex) and one w1 x 2 w2 intermediate.
  auto* P = static_cast<double*>(mem(nullptr, 16 * (np + 2 * i64{w1} * w2), 1));
  double* G = P + 2 * np;
  if (direction >= 1) {
    mat_cmult_real_right(R, U2a, G, w1, w2, 2 * w2, 1.0, 0.0, 0.0);
    mat_cmult_conj_small(U1a, G, P, 2 * w1, w1, 2 * w2, 1.0, 0.0, 0.0);
    mat_cmult_real_right(R, U2b, G, w1, w2, 2 * w2, 1.0, 0.0, 0.0);
    mat_cmult_conj_small(U1b, G, P, 2 * w1, w1, 2 * w2, 1.0, 0.0, 1.0);
    j_blocks(P, Pmm, Ppm, Pmp, Ppp, l1, l2, false);
  } else {
    j_blocks(P, Pmm, Ppm, Pmp, Ppp, l1, l2, true);
    mat_cmult_small(U1a, P, G, w1, 2 * w1, 2 * w2, 1.0, 0.0, 0.0);
    mat_cmult_real_part(G, U2a, R, w1, 2 * w2, w2, 1.0, 0.0, 0.0);
    mat_cmult_small(U1b, P, G, w1, 2 * w1, 2 * w2, 1.0, 0.0, 0.0);
    mat_cmult_real_part(G, U2b, R, w1, 2 * w2, w2, 1.0, 0.0, 1.0);
  }
  mem(P, 0, -1);
}

} // namespace talvero
