/*
 * Fills the lower triangle of the singles matrix row by row. One helper writes a single spin block
 * at a given offset; the spin-conserving form calls it for alpha and for beta, then fills the
 * rectangle between them, while the spin-flip form is one such block.
 */
#include "correlation/unrestricted/ucc_kernels.hpp"

#include <cstdint>

namespace talvero {

namespace {

using i64 = std::int64_t;

// The triangle of one spin block, rows and columns from offset on.
void singles_triangle(double* H, const double* Foo, const double* Fvv, const double* Rvovo, int No,
                      int Nv, i64 offset) {
  // With Nv = 2 and offset 0, the row a = 0, i = 1 has p = 2 and starts at H[3]. It takes q = 0, 1
  // from k = 0 and q = 2 from k = 1, where q = 3 ends the loop.
  const i64 nv = Nv, no = No;
  for (int i = 0; i < No; ++i)
    for (int a = 0; a < Nv; ++a) {
      const i64 p = offset + a + nv * i;
      double* row = H + p * (p + 1) / 2;
      for (int k = 0; k <= i; ++k)
        for (int b = 0; b < Nv; ++b) {
          const i64 q = offset + b + nv * k;
          if (q > p) break;
          double h = 0.0;
          if (i == k) h = Fvv[b + nv * a];
          if (a == b) h -= Foo[k + no * i];
          h -= Rvovo[b + nv * (i + no * (a + nv * k))];
          row[q] = h;
        }
    }
}

} // namespace

void ucc_cis_matrix_packed(double* H, const double* Fooa, const double* Foob, const double* Fvva,
                           const double* Fvvb, const double* Rvovoaa, const double* Rvovobb,
                           const double* Rvvooab, int Noa, int Nob, int Nva, int Nvb) {
  const i64 na = i64(Noa) * Nva;
  singles_triangle(H, Fooa, Fvva, Rvovoaa, Noa, Nva, 0);
  // The offset na leaves the first na columns of each beta row unset; the loop below writes them.
  singles_triangle(H, Foob, Fvvb, Rvovobb, Nob, Nvb, na);
  // Beta rows (a, i), alpha columns (b, k): <b a|k i> with b, k alpha.
  for (int i = 0; i < Nob; ++i)
    for (int a = 0; a < Nvb; ++a) {
      const i64 p = na + a + i64(Nvb) * i;
      double* row = H + p * (p + 1) / 2;
      for (int k = 0; k < Noa; ++k)
        for (int b = 0; b < Nva; ++b)
          row[b + i64(Nva) * k] = Rvvooab[b + Nva * (a + i64(Nvb) * (k + i64(Noa) * i))];
    }
}

void ucc_cism_matrix_packed(double* H, const double* Foo, const double* Fvv, const double* Rvovo,
                            int No, int Nv) {
  singles_triangle(H, Foo, Fvv, Rvovo, No, Nv, 0);
}

} // namespace talvero
