// Distributed four-index contractions, the amplitude-fit iteration and
// small mask and product helpers of density fitting.
#include "scf/ri/ri_kernels_extra.hpp"

#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/ri/ri_pair_local_fit.hpp"
#include "scf/ri/ri_tests.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {
using i64 = std::int64_t;

// Blocks go round the processes in turn. With 3 processes, block 7 belongs to process 1 and is the
// third block held there (7 / 3 = 2), so position gives the byte offset 16 * size in that
// process's own record.
int owner_kernels_extra(int block) { return block % run_state.nproc; }
bool mine(int block) { return owner_kernels_extra(block) == run_state.rank; }
i64 position(int block, i64 size) { return 8 * (block / run_state.nproc) * size; }

// All n blocks of a distributed record on every process.
std::vector<double> broadcast_blocks(const char* name, int n, i64 size) {
  std::vector<double> v(static_cast<std::size_t>(n * size));
  if (size == 0) return v;
  // Every process walks all n blocks in the same order, because each block is a broadcast from its
  // owner that the others must join; only the owner reads its record.
  for (int k = 0; k < n; ++k) {
    double* at = v.data() + k * size;
    if (mine(k)) rec_read(name, position(k, size), at, 8 * size);
    message_long(at, size, MSG_DOUBLE, owner_kernels_extra(k), 'b');
  }
  return v;
}

// Output blocks as accumulators: the owned ones start from factor times
// their old contents (when read), all others from zero.
std::vector<double> start_output(const char* name, int n, i64 size, bool read, double factor) {
  std::vector<double> v(static_cast<std::size_t>(n * size), 0.0);
  // Without read the old record is not touched, so it need not exist yet; finish_output creates
  // it.
  if (!read || size == 0) return v;
  // Only the owner loads the old contents. finish_output sums the copies of all processes, so
  // loading them anywhere else would count them more than once.
  for (int k = run_state.rank; k < n; k += run_state.nproc) {
    double* at = v.data() + k * size;
    rec_read(name, position(k, size), at, 8 * size);
    for (i64 e = 0; e < size; ++e) at[e] *= factor;
  }
  return v;
}

// Sums every block onto its owner, which writes it.
void finish_output(const char* name, std::vector<double>& v, int n, i64 size) {
  // Number of blocks k < n with k mod nproc equal to this rank, rounded up. For n = 6 on 4
  // processes, rank 1 gets 8 / 4 = 2 (blocks 1 and 5) and rank 3 gets 6 / 4 = 1 (block 3).
  const i64 held = (run_state.nproc + n - run_state.rank - 1) / run_state.nproc;
  if (!rec_exists(name)) rec_alloc(name, 8 * held * size);
  // Comes after the allocation, so the record exists even when its blocks are empty.
  if (size == 0) return;
  for (int k = 0; k < n; ++k) {
    double* at = v.data() + k * size;
    message_long(at, size, MSG_DOUBLE, owner_kernels_extra(k), '+');
    if (mine(k)) rec_write(name, position(k, size), at, 8 * size);
  }
}

// The master's alpha and beta replace those of the other processes, so this must run before the
// factors are used.
void share_factors(double f[2]) { message(f, 2, MSG_DOUBLE, 0, 'b'); }

// body(i) for every slab i < n of the distributed record this process
// owns, with the slab (size doubles) read into R.
template <class Body>
void for_each_own_slab(const char* name, int n, i64 size, std::vector<double>& R, Body&& body) {
  // R is overwritten by each slab, so body has to finish with it before it returns. A process
  // whose rank is n or more does nothing here.
  for (int i = run_state.rank; i < n && size > 0; i += run_state.nproc) {
    rec_read(name, position(i, size), R.data(), 8 * size);
    body(i);
  }
}

// Both sides of slab i (K slices of n x m, slice doubles apart):
// Y2_k += alpha X_i^T R_ik and Y1_i += alpha W_k R_ik^T-wise, blocks of X
// and Y1 sx apart, of W and Y2 sw apart.
void contract_slab_both_sides(const double* X, const double* W, const double* R, double* Y1,
                              double* Y2, int i, int K, int a, int n, int m, i64 sx, i64 sw,
                              i64 slice, double alpha) {
  // As stored by columns, slice k is m x n, block i of X is a x n and block k of W is a x m. The
  // first product therefore transposes the slice (flag -1) and the second takes it as it is. Both
  // add to their targets, which lets a caller pass one array for Y1 and Y2.
  for (int k = 0; k < K; ++k) {
    const double* Rik = R + k * slice;
    mat_mult_blocked(X + i * sx, Rik, Y2 + k * sw, a, n, m, alpha, 1.0, 1, -1, 1);
    mat_mult_blocked(W + k * sw, Rik, Y1 + i * sx, a, m, n, alpha, 1.0, 1, 1, 1);
  }
}
} // namespace

// X, W and both outputs are held whole on every process, while R is read one slab at a time. Each
// process contracts only its own slabs, so the accumulators are partial until finish_output sums
// them. Each slab serves both outputs, which saves a second reading of R.
void ri_dist_contract_mn(const ri_dist_contraction& c, int n, int m, int a) {
  double f[2] = {c.alpha, c.beta};
  share_factors(f);
  const i64 sx = i64{a} * n, sw = i64{a} * m, slice = i64{m} * n, sr = slice * n;
  const std::vector<double> X = broadcast_blocks(c.X, n, sx), W = broadcast_blocks(c.W, n, sw);
  std::vector<double> Y1 = start_output(c.Y1, n, sx, f[1] != 0.0, f[1]);
  std::vector<double> Y2 = start_output(c.Y2, n, sw, f[1] != 0.0, f[1]);
  std::vector<double> R(static_cast<std::size_t>(sr));
  for_each_own_slab(c.R, n, sr, R, [&](int i) {
    contract_slab_both_sides(X.data(), W.data(), R.data(), Y1.data(), Y2.data(), i, n, a, n, m,
                             sx, sw, slice, f[0]);
  });
  finish_output(c.Y1, Y1, n, sx);
  finish_output(c.Y2, Y2, n, sw);
}

void ri_dist_contract_pair(const ri_dist_contraction& c, int p, int s, int a) {
  double f[2] = {c.alpha, c.beta};
  share_factors(f);
  const i64 s2 = i64{s} * s, sb = i64{a} * p, sw = i64{a} * s, sr = s2 * p;
  const std::vector<double> B = broadcast_blocks(c.X, p, sb), W = broadcast_blocks(c.W, s, sw);
  std::vector<double> Y1 = start_output(c.Y1, p, sb, f[1] != 0.0, f[1]);
  std::vector<double> Y2 = start_output(c.Y2, s, sw, f[1] != 0.0, f[1]);
  std::vector<double> R(static_cast<std::size_t>(sr));
  for_each_own_slab(c.R, p, sr, R, [&](int i) {
    // The s blocks of W and of Y2 (a x s each) lie back to back and are used as one a x s^2
    // matrix, so a slab needs one product per output instead of a loop over slices. s^2 has to fit
    // an int.
    const int n2 = static_cast<int>(s2);
    mat_mult_blocked(B.data() + i * sb, R.data(), Y2.data(), a, p, n2, f[0], 1.0, 1, -1, 1);
    mat_mult_blocked(W.data(), R.data(), Y1.data() + i * sb, a, n2, p, f[0], 1.0, 1, 1, 1);
  });
  finish_output(c.Y1, Y1, p, sb);
  finish_output(c.Y2, Y2, s, sw);
}

// X stands on both sides and Y collects both products: slice k of slab i adds X_i R_ik^T to Y_k
// and X_k R_ik to Y_i. For i = k both land in the same block.
void ri_dist_contract_sym(const ri_dist_contraction& c, int n, int o, int a) {
  double f[2] = {c.alpha, c.beta};
  share_factors(f);
  const i64 sx = i64{a} * o, slice = i64{o} * o, sr = slice * n;
  const std::vector<double> X = broadcast_blocks(c.X, n, sx);
  std::vector<double> Y = start_output(c.Y1, n, sx, f[1] != 0.0, f[1]);
  std::vector<double> R(static_cast<std::size_t>(sr));
  for_each_own_slab(c.R, n, sr, R, [&](int i) {
    contract_slab_both_sides(X.data(), X.data(), R.data(), Y.data(), Y.data(), i, n, a, o, o, sx,
                             sx, slice, f[0]);
  });
  finish_output(c.Y1, Y, n, sx);
}

// The slabs run over q and the slices over p, so X and Y1 have q blocks and W and Y2 have p, all
// of size a x p.
void ri_dist_contract_cube(const ri_dist_contraction& c, int q, int p, int a) {
  double f[2] = {c.alpha, c.beta};
  share_factors(f);
  const i64 sx = i64{a} * p, slice = i64{p} * p, sr = slice * p;
  const std::vector<double> X = broadcast_blocks(c.X, q, sx), W = broadcast_blocks(c.W, p, sx);
  std::vector<double> Y1 = start_output(c.Y1, q, sx, f[1] != 0.0, f[1]);
  std::vector<double> Y2 = start_output(c.Y2, p, sx, f[1] != 0.0, 1.0);
  std::vector<double> R(static_cast<std::size_t>(sr));
  for_each_own_slab(c.R, q, sr, R, [&](int j) {
    contract_slab_both_sides(X.data(), W.data(), R.data(), Y1.data(), Y2.data(), j, p, a, p, p,
                             sx, sx, slice, f[0]);
  });
  finish_output(c.Y1, Y1, q, sx);
  finish_output(c.Y2, Y2, p, sx);
}

namespace {
// W_i = B G_i - G_i A for the a blocks (r x b) of G.
void pair_operator(const double* A, const double* B, const double* G, double* W, int a, int b,
                   int r) {
  const i64 blk = i64{r} * b;
  // The first product overwrites W_i and the second subtracts from it, so their order is fixed. G
  // and W must not overlap.
  for (int i = 0; i < a; ++i) {
    mat_mult_blocked(B, G + i * blk, W + i * blk, r, r, b, 1.0, 0.0, 1, 1, 1);
    mat_mult_blocked(G + i * blk, A, W + i * blk, r, b, b, -1.0, 1.0, 1, 1, 1);
  }
}
// C (a x a) = P^T Q for n x a matrices P, Q.
void cross(const double* P, const double* Q, double* C, int n, int a) {
  mat_mult_blocked(P, Q, C, a, n, a, 1.0, 0.0, -1, 1, 1);
}
// The length is that of x; y must hold at least as many elements.
double dot_kernels_extra(const std::vector<double>& x, const double* y) {
  double s = 0.0;
  for (std::size_t k = 0; k < x.size(); ++k) s += x[k] * y[k];
  return s;
}
} // namespace

// With L G = B G - G A, the energy is 2 tr(G^T L G G^T G) - 2 |X^T G|^2. For symmetric A and B, g
// is a quarter of its derivative. With a = b = r = 1, A = 1, B = 3, G = 2, X = 5: W = 4, S = 4, GW
// = 8, XG = 10, so e = 64 - 200 = -136 and g = 16 + 16 - 50 = -18. W is also an output, needed by
// ri_pair_fit_hessian_vector.
double ri_pair_fit_energy(const double* A, const double* B, const double* G, const double* X,
                          double* g, double* W, int a, int b, int r) {
  const int n = r * b;
  pair_operator(A, B, G, W, a, b, r);
  std::vector<double> S(i64{a} * a), GW(i64{a} * a), XG(i64{a} * a);
  cross(G, G, S.data(), n, a);
  cross(G, W, GW.data(), n, a);
  cross(X, G, XG.data(), n, a);
  const double e = 2.0 * dot_kernels_extra(GW, S.data()) - 2.0 * dot_kernels_extra(XG, XG.data());
  mat_mult_blocked(W, S.data(), g, n, a, a, 1.0, 0.0, 1, 1, 1);
  mat_mult_blocked(G, GW.data(), g, n, a, a, 1.0, 1.0, 1, 1, 1);
  mat_mult_blocked(X, XG.data(), g, n, a, a, -1.0, 1.0, 1, 1, 1);
  return e;
}

// Approximate inverse of the leading Hessian term, (B x - x A) S, with A and B reduced to their
// diagonals. x keeps the sign of the gradient, so the caller's step must turn it downhill. No
// diagonal element of B may equal one of A, since their differences are divisors.
void ri_pair_fit_direction(const double* A, const double* B, const double* G, const double* g,
                           double* x, int a, int b, int r) {
  const int n = r * b;
  std::vector<double> S(i64{a} * a), Sp(i64{a} * (a + 1) / 2), Si(i64{a} * a), w(a);
  cross(G, G, S.data(), n, a);
  for (int i = 0; i < a; ++i)
    for (int j = 0; j <= i; ++j) Sp[i64{i} * (i + 1) / 2 + j] = S[i + i64{a} * j];
  ri_eigen_inverse_power(Sp.data(), Si.data(), w.data(), a, 1);
  mat_mult_blocked(g, Si.data(), x, n, a, a, 1.0, 0.0, 1, 1, 1);
  // Diagonal preconditioner, the same in every block.
  for (int i = 0; i < a; ++i)
    for (int j = 0; j < b; ++j)
      for (int k = 0; k < r; ++k)
        x[k + i64{r} * j + i64{n} * i] /= B[k + i64{r} * k] - A[j + i64{b} * j];
}

// Derivative of the gradient g along x, by the product rule on each of its terms. W must come from
// ri_pair_fit_energy at the same G. In the one-element example there, x = 1 gives Wx = 2, T = 4, U
// = 8 and y = 8 + 16 + 8 + 16 - 25 = 23.
void ri_pair_fit_hessian_vector(const double* A, const double* B, const double* G,
                                const double* X, const double* W, const double* x, double* y,
                                int a, int b, int r) {
  const int n = r * b;
  const i64 aa = i64{a} * a;
  std::vector<double> Wx(i64{n} * a), S(aa), T(aa), GW(aa), U(aa), Xx(aa);
  pair_operator(A, B, x, Wx.data(), a, b, r);
  cross(G, G, S.data(), n, a);
  cross(G, x, T.data(), n, a);  // G^T x; T + T^T = G^T x + x^T G
  for (int i = 0; i < a; ++i)
    for (int j = 0; j <= i; ++j) {
      // Each pair is visited once and both elements are written together; a loop over the full
      // square would add already symmetrised values again. The diagonal is doubled, as the sum
      // with the transpose requires.
      const double t = T[i + a * j] + T[j + a * i];
      T[i + a * j] = T[j + a * i] = t;
    }
  cross(G, W, GW.data(), n, a);
  // For symmetric A and B, x^T W is the transpose of G^T W_x, so this one product yields both
  // parts of the change of G^T W.
  cross(G, Wx.data(), U.data(), n, a);  // G^T W_x, symmetrised below
  for (int i = 0; i < a; ++i)
    for (int j = 0; j <= i; ++j) {
      const double t = U[i + a * j] + U[j + a * i];
      U[i + a * j] = U[j + a * i] = t;
    }
  cross(X, x, Xx.data(), n, a);
  mat_mult_blocked(Wx.data(), S.data(), y, n, a, a, 1.0, 0.0, 1, 1, 1);
  mat_mult_blocked(W, T.data(), y, n, a, a, 1.0, 1.0, 1, 1, 1);
  mat_mult_blocked(x, GW.data(), y, n, a, a, 1.0, 1.0, 1, 1, 1);
  mat_mult_blocked(G, U.data(), y, n, a, a, 1.0, 1.0, 1, 1, 1);
  mat_mult_blocked(X, Xx.data(), y, n, a, a, -1.0, 1.0, 1, 1, 1);
}

void ri_test_pair_fit(const char* A_rec, const char* B_rec, const char* X_rec, int a, int b,
                      int r) {
  const i64 size = i64{r} * b * a;
  std::vector<double> A(i64{b} * b), B(i64{r} * r), X(size), G(size), g(size), W(size), x(size),
      y(size);
  rec_read(A_rec, 0, A.data(), 8 * i64{b} * b);
  rec_read(B_rec, 0, B.data(), 8 * i64{r} * r);
  rec_read(X_rec, 0, X.data(), 8 * size);
  ri_scale_by_denominators(A.data(), B.data(), G.data(), X.data(), a, b, r);
  // Runs a fixed 24 steps with no convergence test. Within a step the order matters: the energy
  // fills g and W for the current G, the direction and Hessian product use them, and G changes
  // last.
  for (int it = 0; it < 24; ++it) {
    const double e = ri_pair_fit_energy(A.data(), B.data(), G.data(), X.data(), g.data(),
                                        W.data(), a, b, r);
    std::printf(" Eab=%22.15e\n", e);
    std::printf(" g=%22.15e\n", std::sqrt(dot_kernels_extra(g, g.data())));
    ri_pair_fit_direction(A.data(), B.data(), G.data(), g.data(), x.data(), a, b, r);
    ri_pair_fit_hessian_vector(A.data(), B.data(), G.data(), X.data(), W.data(), x.data(),
                               y.data(), a, b, r);
    const double xg = dot_kernels_extra(x, g.data()), xy = dot_kernels_extra(x, y.data());
    std::printf("xg=%22.15e\n", xg);
    std::printf("xy=%22.15e\n", xy);
    // Newton step along x; the common factor of a quarter in g and y cancels. The absolute value
    // keeps the step downhill where the curvature is negative. With xg = -18 and xy = 23 it is
    // about 0.78.
    const double step = -xg / std::fabs(xy);
    for (i64 k = 0; k < size; ++k) G[k] += step * x[k];
  }
  std::fflush(stdout);
}

// Marks segment g of column s when an element in its rows reaches the threshold in any of the
// count layers. Marks are only set, never cleared, so the caller provides a zeroed mask or
// accumulates over calls. The segment list ends at b entries or at the first negative one.
void ri_block_significance_mask(const double* values, int* mask, const int* seg_off,
                                const int* seg_list, const int* col_list, int a, double threshold,
                                int b, int c, int d, int count) {
  for (int o = 0; o < count; ++o)
    for (int t = 0; t < c; ++t) {
      const int s = col_list[t];
      const double* col = values + i64{a} * (s + i64{d} * o);
      for (int u = 0; u < b && seg_list[u] >= 0; ++u) {
        const int g = seg_list[u];
        double big = 0.0;
        for (int row = seg_off[g]; row < seg_off[g + 1]; ++row)
          big = std::max(big, std::fabs(col[row]));
        if (big >= threshold) mask[g + i64{b} * s] = 1;
      }
    }
}

// Turns each mask column into its list of set rows and, in place, into the reverse map from row to
// list position. A column 0 1 0 1 gives the list 1 3 -1 and the mask -1 0 -1 1. It must not run
// twice on one mask, as position 0 would then read as unset and -1 as set.
void ri_mask_to_lists(int* mask, int* lists, int count, int n) {
  for (int j = 0; j < n; ++j) {
    int* m = mask + i64{count} * j;
    int* l = lists + i64{count} * j;
    int next = 0;
    for (int row = 0; row < count; ++row) {
      if (m[row] != 0) {
        l[next] = row;
        m[row] = next++;
      } else {
        m[row] = -1;
      }
    }
    // A full list has no end mark, so readers must also stop at count.
    if (next < count) l[next] = -1;
  }
}

// T(m,l,k,j) = sum_i V(m,k,i) W(l,j,i), first index fastest. T is cleared first, so it must not
// overlap the inputs, and count = 0 leaves it zero.
void ri_outer_product4(double* T, const double* V, const double* W, int count, int a, int b,
                       int c, int d) {
  std::fill(T, T + i64{a} * b * c * d, 0.0);
  for (int i = 0; i < count; ++i)
    for (int j = 0; j < d; ++j)
      for (int k = 0; k < c; ++k) {
        const double* v = V + i64{a} * k + i64{a} * c * i;
        double* t = T + i64{a} * b * (k + i64{c} * j);
        for (int l = 0; l < b; ++l) {
          const double w = W[l + i64{b} * j + i64{b} * d * i];
          double* tl = t + i64{a} * l;
          for (int m = 0; m < a; ++m) tl[m] += v[m] * w;
        }
      }
}

} // namespace talvero
