// Screened scatter of seven-component shell-triple blocks.
#include "integrals/centre_blocks/block_scatters.hpp"

#include "numeric/kernels/vector_kernels.hpp"

#include <cstdint>

namespace talvero {

namespace {

using i64 = std::int64_t;

// T[(A0 + mA) nfB nfC + (B0 + mB) nfC + C0 + mC] = block[(mA b + mB) c + mC].
void scatter_block(double* T, const double* block, int nfC, int nfB, int A0, int B0, int C0,
                   int a, int b, int c) {
  // The C index runs contiguously in both layouts, so a row of c values is copied at once; the
  // rows lie nfC apart in T but c apart in the block.
  for (int mA = 0; mA < a; ++mA)
    for (int mB = 0; mB < b; ++mB)
      vec_copy(T + (static_cast<i64>(A0 + mA) * nfB + B0 + mB) * nfC + C0,
               block + (static_cast<i64>(mA) * b + mB) * c, c);
}

} // namespace

void gint_block_scatter4_deriv_screened(double* value, double* first, double* second,
                                        const double* source, int nfC, int nfB, double threshold,
                                        int nfA, int C0, int B0, int A0, int c, int b, int a,
                                        int nshC, int nshB, int nshA) {
  if (nshB <= 0) return;
  const i64 blk = static_cast<i64>(a) * b * c;
  const i64 tensor = static_cast<i64>(nfA) * nfB * nfC;
  // The remaining six entries start as null, and a null entry is passed over in the copy loop.
  double* targets[7] = {value};
  for (int k = 0; k < 3; ++k) {
    targets[1 + k] = first ? first + k * tensor : nullptr;
    targets[4 + k] = second ? second + k * tensor : nullptr;
  }
  const double* src = source;
  for (int sA = 0; sA < nshA; ++sA)
    for (int sB = 0; sB < nshB; ++sB)
      for (int sC = 0; sC < nshC; ++sC, src += 7 * blk) {
        // src advances in the loop header, so a skipped triple still moves it on by seven blocks
        // (63 doubles for a = b = 3, c = 1). A maximum equal to the threshold is skipped too, and
        // the targets keep their earlier values there.
        if (!(vec_max_abs(src, 7 * blk) > threshold)) continue;
        for (int k = 0; k < 7; ++k)
          if (targets[k])
            scatter_block(targets[k], src + k * blk, nfC, nfB, A0 + sA * a, B0 + sB * b,
                          C0 + sC * c, a, b, c);
      }
}

} // namespace talvero
