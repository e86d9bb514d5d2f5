// Pair-block algebra of the local MP2: block walks over the pair records of
// one layout, the Fock terms of the pair equations and the symmetrisation
// of the two stored orders of every pair.
#include "correlation/local_mp2_pairs.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "correlation/record_names.hpp"
#include "numeric/matrix_multiply.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/local_three_index.hpp"

namespace talvero {

namespace {

using i64 = std::int64_t;
using i32 = std::int32_t;

// Collective: every process must call this together and gets the master's value back. Step lengths
// built from lri_pair_blocks_dot are right on the master alone, so without the broadcast the
// processes would update their blocks with different factors.
double shared_scalar(double a) {
  message(&a, 1, MSG_DOUBLE, 0, 'b');
  return a;
}

// Process that holds each orbital's blocks, on every process (-1: none).
std::vector<int> owner_table(const lri_pair_layout& L) {
  // Zero must mean "held nowhere" in the sum, so a holder enters rank + 1 and the final decrement
  // restores the rank. An orbital held by rank 2 sums to 3 and ends as 2; one without a holder
  // ends as -1. This needs each orbital in the items of at most one process.
  std::vector<int> w(L.No, 0);
  for (int j : L.items) w[j] = run_state.rank + 1;
  if (L.No > 0) {
    message(w.data(), L.No, MSG_INT, 0, '+');
    message(w.data(), L.No, MSG_INT, 0, 'b');
  }
  for (int& x : w) --x;
  return w;
}

// Position of the block walk: every stored pair in layout order.
template <class F>
void walk(const lri_pair_layout& L, F&& f) {
  // The union of two domains of at most W entries fits into 2 W. The buffer is reused for every
  // pair, so a callback must not keep the pointer.
  std::vector<int> D(2 * static_cast<std::size_t>(L.W) + 1);
  for (int p = 0; p < L.Nl; ++p)
    for (int i = 0; i < L.No; ++i) {
      const int n = L.pair_domain(i, L.items[p], D.data());
      f(i, p, D.data(), n);
    }
}

} // namespace

// Collective: the master reads and broadcasts, so the record need only be readable there. n must
// fit an int for the message; n = 0 gives an empty vector without communication.
std::vector<double> lri_read_shared(const char* name, i64 n) {
  std::vector<double> v(static_cast<std::size_t>(n));
  if (run_state.master && n > 0) rec_read(name, 0, v.data(), 8 * n);
  if (n > 0) message(v.data(), static_cast<int>(n), MSG_DOUBLE, 0, 'b');
  return v;
}

// p is the position in L.items, not the orbital number, and n must be the domain size of the pair
// (i, items[p]). Offsets count doubles: offset 10 with n = 3 reads 72 bytes from byte 80. An empty
// domain touches no record.
void lri_read_pair_block(const char* rec, const lri_pair_layout& L, int i, int p, double* b,
                         int n) {
  if (n > 0) rec_read(rec, 8 * L.off[i + i64(L.No) * p], b, 8 * i64(n) * n);
}
void lri_write_pair_block(const char* rec, const lri_pair_layout& L, int i, int p,
                          const double* b, int n) {
  if (n > 0) rec_write(rec, 8 * L.off[i + i64(L.No) * p], b, 8 * i64(n) * n);
}

// For each k, the orbitals o whose Fock element reaches the threshold in magnitude. The diagonal
// gets no special treatment: k is in its own list only if |F_kk| passes too.
std::vector<std::vector<int>> lri_fock_coupling_lists(const std::vector<double>& Fo, int No,
                                                      double threshold) {
  std::vector<std::vector<int>> Nk(No);
  for (int k = 0; k < No; ++k)
    for (int o = 0; o < No; ++o)
      if (std::fabs(Fo[lri_pk(k, o)]) >= threshold) Nk[k].push_back(o);
  return Nk;
}

// Prepares one column j: the domains D_ij and zeroed n x n blocks for all i. D and Y must already
// hold No entries each.
void lri_pair_domains_with_blocks(const lri_pair_layout& L, int j,
                                  std::vector<std::vector<int>>& D,
                                  std::vector<std::vector<double>>& Y) {
  for (int i = 0; i < L.No; ++i) {
    D[i].resize(2 * static_cast<std::size_t>(L.W) + 1);
    // The union is written into the full-size buffer first; the resize then cuts it to the
    // returned length and keeps the contents.
    D[i].resize(L.pair_domain(i, j, D[i].data()));
    Y[i].assign(D[i].size() * D[i].size(), 0.0);
  }
}

// Sorted union of the two orbital domains: {1, 4} and {2, 4} give {1, 2, 4}, n = 3. Swapping i and
// j gives the same list, so the blocks (i, j) and (j, i) share size and index order, which the
// symmetrisation relies on.
int lri_pair_layout::pair_domain(int i, int j, int* out) const {
  return lri_sorted_list_union(dlist.data() + i64(i) * W, dsize[i], dlist.data() + i64(j) * W,
                               dsize[j], out);
}

lri_pair_layout lri_read_pair_layout(const char* name) {
  lri_pair_layout L;
  i32 h[3];
  rec_read(name, 0, h, 12);
  L.No = h[0];
  L.Nl = h[1];
  L.W = h[2];
  // Integers after the 12-byte header: items, domain sizes, No rows of W domain slots, and one
  // offset per stored pair plus the total. No = 3, Nl = 2, W = 4 gives 2 + 3 + 12 + 6 + 1 = 24.
  // The last offset is the length of a pair record in doubles, used as off.back() when allocating.
  const i64 n = i64(L.Nl) + L.No + i64(L.No) * L.W + i64(L.No) * L.Nl + 1;
  std::vector<i32> v(static_cast<std::size_t>(n));
  rec_read(name, 12, v.data(), 4 * n);
  auto at = v.begin();
  L.items.assign(at, at + L.Nl);
  at += L.Nl;
  L.dsize.assign(at, at + L.No);
  at += L.No;
  L.dlist.assign(at, at + i64(L.No) * L.W);
  at += i64(L.No) * L.W;
  L.off.assign(at, v.end());
  return L;
}

// The order of the sections must stay the one lri_read_pair_layout takes apart, since the record
// holds no markers between them.
void lri_write_pair_layout(const char* name, const lri_pair_layout& L) {
  std::vector<i32> v = {L.No, L.Nl, L.W};
  v.insert(v.end(), L.items.begin(), L.items.end());
  v.insert(v.end(), L.dsize.begin(), L.dsize.end());
  v.insert(v.end(), L.dlist.begin(), L.dlist.end());
  // Offsets are kept as 32-bit counts of doubles, so the blocks of one layout must total less than
  // 2^31 elements.
  for (i64 x : L.off) v.push_back(static_cast<i32>(x));
  rec_alloc(name, 4 * static_cast<i64>(v.size()));
  rec_write(name, 0, v.data(), 4 * static_cast<i64>(v.size()));
}

// Forms B^T A B on the master, A the packed symmetric AO matrix and B the n coefficient columns
// from orbital first on. The result is a packed triangle; the record out is not allocated here.
void lri_mo_block_transform(const char* out, const char* ao_matrix, const char* coefficients,
                            int nbf, int first, int n) {
  if (!run_state.master) return;
  const i64 N = nbf;
  std::vector<double> A(static_cast<std::size_t>(N * (N + 1) / 2)), B(static_cast<std::size_t>(N * n)),
      AB(static_cast<std::size_t>(N * n)), R(static_cast<std::size_t>(i64(n) * (n + 1) / 2));
  rec_read(ao_matrix, 0, A.data(), 8 * i64(A.size()));
  if (n > 0) rec_read(coefficients, 8 * N * first, B.data(), 8 * N * n);
  if (n > 0) {
    mat_mult_blocked(A.data(), B.data(), AB.data(), nbf, nbf, n, 1.0, 0.0, 0, 1, 1);
    mat_mult_blocked(B.data(), AB.data(), R.data(), n, nbf, n, 1.0, 0.0, -1, 1, 0);
  }
  rec_write(out, 0, R.data(), 8 * i64(R.size()));
}

// Keeps virtual v for occupied o when k^2 / (F_vv - F_oo) reaches the threshold. With k = 0.01 and
// a gap of 0.5 the estimate is 2e-4: kept at a threshold of 1e-4, dropped at 1e-3. Runs on the
// master only.
void lri_select_virtual_domains(const char* estimates, const char* foo, const char* fvv,
                                const char* domains, int No, int V, double threshold) {
  if (!run_state.master) return;
  std::vector<double> K(static_cast<std::size_t>(i64(No) * V)), Fo(i64(No) * (No + 1) / 2),
      Fv(i64(V) * (V + 1) / 2);
  if (!K.empty()) rec_read(estimates, 0, K.data(), 8 * i64(K.size()));
  if (!Fo.empty()) rec_read(foo, 0, Fo.data(), 8 * i64(Fo.size()));
  if (!Fv.empty()) rec_read(fvv, 0, Fv.data(), 8 * i64(Fv.size()));
  // No counts come first, then V slots per occupied orbital; slots beyond the count stay -1.
  std::vector<i32> d(static_cast<std::size_t>(No + i64(No) * V), -1);
  for (int o = 0; o < No; ++o) {
    int t = 0;
    // Running v upwards leaves every list ascending, as a sorted union of domains needs.
    for (int v = 0; v < V; ++v) {
      const double k = K[v + i64(V) * o];
      const double e = k * k / (Fv[lri_pk(v, v)] - Fo[lri_pk(o, o)]);
      if (e >= threshold) d[No + i64(o) * V + t++] = v;
    }
    d[o] = t;
  }
  rec_alloc(domains, 4 * static_cast<i64>(d.size()));
  rec_write(domains, 0, d.data(), 4 * static_cast<i64>(d.size()));
  std::printf("\n Lv:");
  for (int o = 0; o < No; ++o) std::printf(" %d", d[o]);
  std::printf("\n Kvo:\n");
  for (int o = 0; o < No; ++o) {
    std::printf(" %3d:", o);
    for (int t = 0; t < d[o]; ++t) std::printf(" %d", d[No + i64(o) * V + t]);
    std::printf("\n");
  }
}

// y := a x + b y, block by block. With a = 0 the record x is not read, and with b = 0 the old y is
// not, so y may then be new.
void lri_pair_blocks_axpby(const char* y, const char* x, const char* layout, double a,
                           double b) {
  a = shared_scalar(a);
  b = shared_scalar(b);
  const lri_pair_layout L = lri_read_pair_layout(layout);
  // Called also when b is nonzero and the old blocks are read afterwards, so the update depends on
  // this call leaving the contents of an existing y in place.
  rec_alloc(y, 8 * L.off.back());
  std::vector<double> X, Y;
  walk(L, [&](int i, int p, const int*, int n) {
    const i64 nn = i64(n) * n;
    X.resize(nn);
    Y.assign(nn, 0.0);
    if (a != 0.0) lri_read_pair_block(x, L, i, p, X.data(), n);
    if (b != 0.0) {
      lri_read_pair_block(y, L, i, p, Y.data(), n);
      for (double& v : Y) v *= b;
    }
    if (a != 0.0)
      for (i64 k = 0; k < nn; ++k) Y[k] += a * X[k];
    lri_write_pair_block(y, L, i, p, Y.data(), n);
  });
}

// Sums X . (2 Y - Y^T) over all stored pairs; a 1 x 1 block with X = 3, Y = 2 adds 3 (4 - 2) = 6.
// The transpose is taken within the block, which stands for the partner pair (j, i) only if y is
// symmetrised. Just the master's *result is set.
void lri_pair_blocks_dot(const char* x, const char* y, const char* layout, double* result) {
  const lri_pair_layout L = lri_read_pair_layout(layout);
  std::vector<double> X, Y;
  double s = 0.0;
  walk(L, [&](int i, int p, const int*, int n) {
    X.resize(i64(n) * n);
    Y.resize(i64(n) * n);
    lri_read_pair_block(x, L, i, p, X.data(), n);
    lri_read_pair_block(y, L, i, p, Y.data(), n);
    for (int c = 0; c < n; ++c)
      for (int r = 0; r < n; ++r)
        s += X[r + i64(n) * c] * (2.0 * Y[r + i64(n) * c] - Y[c + i64(n) * r]);
  });
  message(&s, 1, MSG_DOUBLE, 0, '+');
  if (run_state.master) *result = s;
}

// x := a g / (F_rr + F_ss - F_ii - F_jj) + b x, using only Fock diagonals. With F_rr = 0.5, F_ss =
// 0.7 and an occupied sum of -1.0 the denominator is 2.2, so g = 0.22 and a = -1 add -0.1.
void lri_pair_blocks_precondition(const char* x, const char* g, const char* layout,
                                  const char* foo, const char* fvv, double a, double b) {
  a = shared_scalar(a);
  b = shared_scalar(b);
  const lri_pair_layout L = lri_read_pair_layout(layout);
  // The domain width doubles as the number of virtuals: fvv must be a packed W x W matrix, and
  // domain entries index it directly.
  const int V = L.W;
  const std::vector<double> Fo = lri_read_shared(foo, i64(L.No) * (L.No + 1) / 2),
                            Fv = lri_read_shared(fvv, i64(V) * (V + 1) / 2);
  rec_alloc(x, 8 * L.off.back());
  std::vector<double> G, X;
  walk(L, [&](int i, int p, const int* D, int n) {
    const int j = L.items[p];
    const double eij = Fo[lri_pk(i, i)] + Fo[lri_pk(j, j)];
    G.resize(i64(n) * n);
    X.assign(i64(n) * n, 0.0);
    if (a != 0.0) lri_read_pair_block(g, L, i, p, G.data(), n);
    if (b != 0.0) {
      lri_read_pair_block(x, L, i, p, X.data(), n);
      for (double& v : X) v *= b;
    }
    if (a != 0.0)
      for (int s = 0; s < n; ++s)
        for (int r = 0; r < n; ++r)
          X[r + i64(n) * s] +=
              a * G[r + i64(n) * s] / (Fv[lri_pk(D[r], D[r])] + Fv[lri_pk(D[s], D[s])] - eij);
    lri_write_pair_block(x, L, i, p, X.data(), n);
  });
}

// y_ij = -2 sum_k F_ki X_kj, overwriting y, so it has to run before
// lri_pair_blocks_add_virtual_fock, which adds to y. Only one side of the coupling is formed;
// averaging with the transposed partner block later turns it into -sum_k (F_ki X_kj + X_ik F_kj),
// hence the factor 2. All X_kj of a column j lie on one process, so no blocks are exchanged.
void lri_pair_blocks_occupied_coupling(const char* y, const char* x, const char* layout,
                                       const char* foo, double threshold) {
  const lri_pair_layout L = lri_read_pair_layout(layout);
  const int No = L.No;
  const std::vector<double> Fo = lri_read_shared(foo, i64(No) * (No + 1) / 2);
  const std::vector<std::vector<int>> Nk = lri_fock_coupling_lists(Fo, No, threshold);
  rec_alloc(y, 8 * L.off.back());
  std::vector<int> Dk(2 * static_cast<std::size_t>(L.W) + 1), pos;
  std::vector<std::vector<int>> D(No);
  std::vector<std::vector<double>> Y(No);
  std::vector<double> Xk;
  for (int p = 0; p < L.Nl; ++p) {
    const int j = L.items[p];
    lri_pair_domains_with_blocks(L, j, D, Y);
    for (int k = 0; k < No; ++k) {
      const std::vector<int>& dk = D[k];
      const int nk = static_cast<int>(dk.size());
      Xk.resize(i64(nk) * nk);
      lri_read_pair_block(x, L, k, p, Xk.data(), nk);
      for (int i : Nk[k]) {
        const double f = -2.0 * Fo[lri_pk(k, i)];
        const std::vector<int>& di = D[i];
        const int ni = static_cast<int>(di.size());
        // Positions of D_kj in D_ij (-1: not there).
        pos.assign(nk, -1);
        // Both lists ascend, so q never moves back. D_ij = {1, 2, 4, 7} and D_kj = {2, 5, 7} give
        // the positions 1, -1, 3.
        for (int r = 0, q = 0; r < nk; ++r) {
          while (q < ni && di[q] < dk[r]) ++q;
          if (q < ni && di[q] == dk[r]) pos[r] = q;
        }
        double* Yi = Y[i].data();
        for (int s = 0; s < nk; ++s) {
          // Elements whose virtuals are outside D_ij are dropped: the product is projected onto
          // the domain of the target pair.
          if (pos[s] < 0) continue;
          for (int r = 0; r < nk; ++r)
            if (pos[r] >= 0) Yi[pos[r] + i64(ni) * pos[s]] += f * Xk[r + i64(nk) * s];
        }
      }
    }
    // Any k may add to any i, so the column is written only after the whole k loop.
    for (int i = 0; i < No; ++i)
      lri_write_pair_block(y, L, i, p, Y[i].data(), static_cast<int>(D[i].size()));
  }
}

// y += F X + X F, with F cut to the domain of the pair. y must already hold valid blocks, since
// they are read and accumulated into.
void lri_pair_blocks_add_virtual_fock(const char* y, const char* x, const char* layout,
                                      const char* fvv) {
  const lri_pair_layout L = lri_read_pair_layout(layout);
  const int V = L.W;
  const std::vector<double> Fv = lri_read_shared(fvv, i64(V) * (V + 1) / 2);
  std::vector<double> F, X, Y;
  walk(L, [&](int i, int p, const int* D, int n) {
    const i64 nn = i64(n) * n;
    F.resize(nn);
    X.resize(nn);
    Y.resize(nn);
    for (int s = 0; s < n; ++s)
      for (int r = 0; r < n; ++r) F[r + i64(n) * s] = Fv[lri_pk(D[r], D[s])];
    lri_read_pair_block(x, L, i, p, X.data(), n);
    lri_read_pair_block(y, L, i, p, Y.data(), n);
    if (n > 0) {
      mat_mult_blocked(F.data(), X.data(), Y.data(), n, n, n, 1.0, 1.0, 1, 1, 1);
      mat_mult_blocked(X.data(), F.data(), Y.data(), n, n, n, 1.0, 1.0, 1, 1, 1);
    }
    lri_write_pair_block(y, L, i, p, Y.data(), n);
  });
}

// Sets y_ij to the mean of y_ij and y_ji^T, and y_ji to its transpose. Collective, because the two
// orders of a pair may lie on different processes.
void lri_pair_blocks_symmetrize(const char* y, const char* layout) {
  const lri_pair_layout L = lri_read_pair_layout(layout);
  const int No = L.No, me = run_state.rank;
  const std::vector<int> owner = owner_table(L);
  std::vector<int> local(No, -1);
  for (int p = 0; p < L.Nl; ++p) local[L.items[p]] = p;
  std::vector<int> D(2 * static_cast<std::size_t>(L.W) + 1);
  std::vector<double> A, B;
  // Both blocks here: (i, j) with i = items[p], j = items[q], p <= q.
  for (int q = 0; q < L.Nl; ++q)
    for (int p = 0; p <= q; ++p) {
      const int i = L.items[p], j = L.items[q];
      const int n = L.pair_domain(i, j, D.data());
      A.resize(i64(n) * n);
      B.resize(i64(n) * n);
      // Block (i, j) sits in column q and (j, i) in column p. For p = q both reads fetch the same
      // block, which simply becomes symmetric.
      lri_read_pair_block(y, L, i, q, A.data(), n);
      lri_read_pair_block(y, L, j, p, B.data(), n);
      for (int s = 0; s < n; ++s)
        for (int r = 0; r < n; ++r) A[r + i64(n) * s] = 0.5 * A[r + i64(n) * s] + 0.5 * B[s + i64(n) * r];
      // B is refilled in a second pass because the averaging above still reads its old elements.
      for (int s = 0; s < n; ++s)
        for (int r = 0; r < n; ++r) B[r + i64(n) * s] = A[s + i64(n) * r];
      lri_write_pair_block(y, L, j, p, B.data(), n);
      lri_write_pair_block(y, L, i, q, A.data(), n);
    }
  // Pairs across processes: the holder of i sends first, the holder of k
  // receives first, so the exchange cannot deadlock.
  for (int i = 1; i < No; ++i)
    for (int k = 0; k < i; ++k) {
      // Pairs with one holder were finished above. The rest are visited in the same order on every
      // process, which keeps the messages matched.
      if (owner[k] == owner[i] || (owner[i] != me && owner[k] != me)) continue;
      const int n = L.pair_domain(k, i, D.data());
      // Both holders derive the same n from the shared domains, so they skip an empty pair
      // together.
      if (n == 0) continue;
      A.resize(i64(n) * n);
      B.resize(i64(n) * n);
      if (owner[i] == me) {
        lri_read_pair_block(y, L, k, local[i], A.data(), n);
        // The block goes out before averaging. Each side then forms the same mean from its own
        // block and the transposed partner, so no result has to be sent back.
        message(A.data(), n * n, MSG_DOUBLE, owner[k], 's');
        message(B.data(), n * n, MSG_DOUBLE, owner[k], 'r');
        for (int s = 0; s < n; ++s)
          for (int r = 0; r < n; ++r)
            A[r + i64(n) * s] = 0.5 * A[r + i64(n) * s] + 0.5 * B[s + i64(n) * r];
        lri_write_pair_block(y, L, k, local[i], A.data(), n);
      } else {
        lri_read_pair_block(y, L, i, local[k], A.data(), n);
        message(B.data(), n * n, MSG_DOUBLE, owner[i], 'r');
        message(A.data(), n * n, MSG_DOUBLE, owner[i], 's');
        for (int s = 0; s < n; ++s)
          for (int r = 0; r < n; ++r)
            A[r + i64(n) * s] = 0.5 * A[r + i64(n) * s] + 0.5 * B[s + i64(n) * r];
        lri_write_pair_block(y, L, i, local[k], A.data(), n);
      }
    }
}

// One step along the direction X with Y as its product: T += alpha X, G += alpha Y, alpha = -<X,G>
// / <X,Y>. For <X,G> = -0.2 and <X,Y> = 0.4 alpha is 0.5, and the new <X,G> is -0.2 + 0.5 * 0.4 =
// 0. Y is symmetrised first because the dots use transposes within blocks. *energy is set on the
// master only.
bool lri_pair_descent_update(const char* layout, int it, double conv, double* energy) {
  lri_pair_blocks_symmetrize(rec::Ynnoo, layout);
  double xx = 0.0, xg = 0.0, tr = 0.0, tg = 0.0, gg = 0.0;
  lri_pair_blocks_dot(rec::Xnnoo, rec::Ynnoo, layout, &xx);
  lri_pair_blocks_dot(rec::Xnnoo, rec::Gnnoo, layout, &xg);
  // The dots live on the master; the block updates take the master's step.
  const double alpha = xx != 0.0 ? -xg / xx : 0.0;
  lri_pair_blocks_axpby(rec::Tnnoo, rec::Xnnoo, layout, alpha, 1.0);
  lri_pair_blocks_axpby(rec::Gnnoo, rec::Ynnoo, layout, alpha, 1.0);
  // These dots must follow both updates, as the energy <T,R> + <T,G> belongs to the new T and G.
  lri_pair_blocks_dot(rec::Tnnoo, rec::Rnnoo, layout, &tr);
  lri_pair_blocks_dot(rec::Tnnoo, rec::Gnnoo, layout, &tg);
  lri_pair_blocks_dot(rec::Gnnoo, rec::Gnnoo, layout, &gg);
  int done = 0;
  if (run_state.master) {
    *energy = tr + tg;
    std::printf(" it=%2d: E =%22.15e, xg=%11.4e, gg=%11.4e\n", it, *energy, xg, gg);
    // xg was taken before the step, so the test concerns the gradient that led to it; conv = 1e-5
    // asks for |xg| below 1e-10. The step is kept even when the test passes.
    if (conv * conv > std::fabs(xg)) {
      std::printf(" conv.!\n");
      done = 1;
    }
    std::fflush(stdout);
  }
  // Only the master can decide; the broadcast gives all processes the same return value, so they
  // leave the iteration together.
  message(&done, 1, MSG_INT, 0, 'b');
  return done != 0;
}

} // namespace talvero
