// Each process back-transforms its own density slices and adds its share of
// the Lagrangian; the two Lagrangian blocks are summed onto the master.
#include "correlation/cc_kernels/open_shell_transform.hpp"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "correlation/cc_kernels/kernel_support.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_vector.hpp"

namespace talvero {

using cck::i64;
using cck::mm;
using cck::slices;

// The coefficient broadcasts and the final sum involve every process, while the loop between them
// works on owned slices i alone. Each half-transformed T is used twice, first for the output block
// and then against the integrals for the Lagrangian, so it must not change between the two
// products.
void icc_open_shell_transform_step(const icc_open_shell_records& r, int N, int nc, int no, int nv) {
  const bool vvoo = r.p_vvoo != nullptr;
  // All three null passes too, and switches off the second half of the loop.
  if (vvoo != (r.out_nnoo != nullptr) || vvoo != (r.r_nnoo != nullptr)) {
    if (cck::master())
      std::printf("\n back-transformation of the doubles densities: the records %s, %s and %s"
                  " are given together or not at all\n",
                  r.p_vvoo ? r.p_vvoo : "(none)", r.out_nnoo ? r.out_nnoo : "(none)",
                  r.r_nnoo ? r.r_nnoo : "(none)");
    run_abort();
  }
  const i64 N2 = i64(N) * N, Np = i64(N) * (N + 1) / 2, v2 = i64(nv) * nv, o2 = i64(no) * no;
  const i64 No = i64(N) * no, Nv = i64(N) * nv;
  drec_create(r.out_nono, N, N, no, no, 1);
  if (vvoo) drec_create(r.out_nnoo, N, -1, no, no, 1);
  drec_create(r.lag, N, nc + no + nv, 0, 0, 1);

  const i64 density = std::max(v2, o2) * no, integrals = std::max(N2, Np) * no;
  MemDoubles buf(No + Nv + No + Nv + density + integrals + N2 * no + Nv + N2);
  double* Co = buf.data();
  double* Cv = Co + No;
  double* Yo = Cv + Nv;
  double* Yv = Yo + No;
  double* p = Yv + Nv;
  double* R = p + density;
  double* out = R + integrals;
  double* T = out + N2 * no;
  // S has to follow T directly: the occupied step puts N x no doubles into T, which run on into S
  // when no exceeds nv, and S is idle then.
  double* S = T + Nv;
  cck::read_broadcast(r.coef, Co, No, i64(N) * nc);
  cck::read_broadcast(r.coef, Cv, Nv, i64(N) * (nc + no));
  vec_fill(Yo, No + Nv, 0.0);

  const slices vovo{r.p_vovo, v2 * no, no}, oooo{r.p_oooo, o2 * no, no};
  const slices rx{r.r_nono, N2 * no, no}, outx{r.out_nono, N2 * no, no};
  const slices vvoo_in{r.p_vvoo, v2 * no, no}, rj{r.r_nnoo, Np * no, no}, outj{r.out_nnoo, Np * no, no};
  for (int i = 0; i < no; ++i) {
    if (!drec_owns(i)) continue;
    vovo.read(i, p);
    rx.read(i, R);
    for (int j = 0; j < no; ++j) {
      mm(Cv, p + j * v2, T, N, nv, nv, 1.0, 0.0, 1, 1, 1);
      mm(T, Cv, out + j * N2, N, nv, N, 1.0, 0.0, 1, -1, 1);
      mm(R + j * N2, T, Yv, N, N, nv, 1.0, 1.0, -1, 1, 1);
    }
    if (r.p_oooo) {
      oooo.read(i, p);
      for (int j = 0; j < no; ++j) {
        mm(Co, p + j * o2, T, N, no, no, 1.0, 0.0, 1, 1, 1);
        // Beta 1 adds to the block that the virtual step started with beta 0, so this loop must
        // come second.
        mm(T, Co, out + j * N2, N, no, N, 1.0, 1.0, 1, -1, 1);
        mm(R + j * N2, T, Yo, N, N, no, 1.0, 1.0, -1, 1, 1);
      }
    }
    // Written before the packed blocks below reuse out, p and R.
    outx.write(i, out);
    if (!vvoo) continue;
    vvoo_in.read(i, p);
    rj.read(i, R);
    for (int j = 0; j < no; ++j) {
      mm(Cv, p + j * v2, T, N, nv, nv, 1.0, 0.0, 1, -1, 1);
      // The lower triangle (row >= column) of T Cv^T, element by element:
      // the product need not be symmetric.
      mm(T, Cv, S, N, nv, N, 1.0, 0.0, 1, -1, 1);
      double* packed = out + j * Np;
      // With N = 4, row 2 and column 1 go to 2 * 3 / 2 + 1 = 4, the fifth of Np = 10 values.
      for (int row = 0; row < N; ++row)
        for (int col = 0; col <= row; ++col) packed[i64(row) * (row + 1) / 2 + col] = S[row + i64(N) * col];
      // Code 0 takes the packed triangle as a symmetric matrix, so no transposition is needed.
      mm(R + j * Np, T, Yv, N, N, nv, 1.0, 1.0, 0, 1, 1);
    }
    outj.write(i, out);
  }
  cck::reduce(Yo, No + Nv, 0);
  if (cck::master()) {
    // The first nc columns are zeroed explicitly, since lag may already exist with other values.
    // With N = 10 and nc = 2 they fill bytes 0 to 159, and Yo starts at byte 160.
    std::vector<double> zeros(static_cast<std::size_t>(i64(N) * nc), 0.0);
    if (nc > 0) rec_write(r.lag, 0, zeros.data(), 8 * i64(N) * nc);
    rec_write(r.lag, 8 * i64(N) * nc, Yo, 8 * (No + Nv));
  }
}

} // namespace talvero
