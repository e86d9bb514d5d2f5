/*
 * Dense loops that build doubles residuals and move operators from the spin-AO basis to orbital
 * blocks. They keep no state: callers own the arrays, including scratch space, and outputs must
 * not overlap inputs.
 */
#include "correlation/spin_orbital_full/sn_kernels.hpp"

#include "correlation/model_methods/full_basis_kernels.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "runtime/timers.hpp"

namespace talvero {

void so_t2_add_oo_vv_terms(double* R, const double* T, const double* Xoo, const double* Xvv,
                           so_dims d) {
  const so_index x(d);
  const int no = d.no, nv = d.nv;
  for (int j = 0; j < no; ++j)
    for (int i = 0; i <= j; ++i)
      for (int b = 0; b < nv; ++b)
        for (int a = 0; a <= b; ++a) {
          double v = 0.0;
          // A repeated index makes an antisymmetric element zero, so the sums are skipped and zero
          // overwrites whatever R held there.
          if (a != b && i != j) {
            double s = 0.0;
            for (int c = 0; c < nv; ++c)
              s += T[x.vvoo(a, c, i, j)] * Xvv[x.vv(b, c)] + Xvv[x.vv(a, c)] * T[x.vvoo(c, b, i, j)];
            for (int k = 0; k < no; ++k)
              s -= Xoo[x.oo(i, k)] * T[x.vvoo(a, b, k, j)] + T[x.vvoo(a, b, i, k)] * Xoo[x.oo(j, k)];
            v = R[x.vvoo(a, b, i, j)] + s;
          }
          // Only a <= b, i <= j is ever read from R, so writing the copies cannot disturb a later
          // element. A value 0.3 at (0,1,0,1) puts -0.3 at (1,0,0,1) and (0,1,1,0), and 0.3 at
          // (1,0,1,0).
          R[x.vvoo(a, b, i, j)] = v;
          R[x.vvoo(b, a, i, j)] = -v;
          R[x.vvoo(a, b, j, i)] = -v;
          R[x.vvoo(b, a, j, i)] = v;
        }
}

void so_nn_orbital_product(double* P, const double* A, const double* M, const double* B, int n,
                           int p, int q, double* work) {
  using i64 = std::int64_t;
  // Forming M B first costs n*n*q and the second step n*p*q, instead of n*n*p*q for the direct
  // double sum.
  for (i64 j = 0; j < q; ++j)
    for (i64 r = 0; r < n; ++r) {
      double s = 0.0;
      for (i64 t = 0; t < n; ++t) s += M[r + n * t] * B[t + n * j];
      work[r + n * j] = s;
    }
  for (i64 j = 0; j < q; ++j)
    for (i64 i = 0; i < p; ++i) P[i + p * j] = vec_dot(A + n * i, work + n * j, n);
}

void so_nn_antisymmetrised_block(double* T, const double* V, const double* C1, const double* C2,
                                 const double* C3, const double* C4, int n, int d1, int d2,
                                 int d3, int d4) {
  // The product is widened before multiplying: 300^4 = 8.1e9 would overflow an int.
  if (std::int64_t(d1) * d2 * d3 * d4 == 0) return;
  timer_op("SN_ transforms", '-');
  mcm_transform_4index(T, V, C1, C2, C3, C4, n, d1, d2, d3, d4, 1, 0);
  timer_op("SN_ transforms", '+');
}

} // namespace talvero
