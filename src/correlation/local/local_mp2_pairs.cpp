// Pair-block algebra of the local MP2: block walks over the pair records of
// one layout, the Fock terms of the pair equations and the symmetrisation
// of the two stored orders of every pair.
#include "correlation/local/local_mp2_pairs.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "correlation/record_names.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/traces.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"
#include "scf/local/local_three_index.hpp"

namespace talvero {

namespace {

using i64 = std::int64_t;
using i32 = std::int32_t;

double shared_scalar(double a) {
  message(&a, 1, MSG_DOUBLE, 0, 'b');
  return a;
}

// Process that holds each orbital's blocks, on every process (-1: none).
std::vector<int> owner_table(const lri_pair_layout& L) {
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
void walk_mp2_pairs(const lri_pair_layout& L, F&& f) {
  std::vector<int> D(2 * static_cast<std::size_t>(L.W) + 1);
  for (int p = 0; p < L.Nl; ++p)
    for (int i = 0; i < L.No; ++i) {
      const int n = L.pair_domain(i, L.items[p], D.data());
      f(i, p, D.data(), n);
    }
}

// <x, y>~ of one n x n block: z := 2 y - y^T (formed as -y^T + 2 y), then
// the dot product of x and z.
double block_pair_dot(const double* x, const double* y, double* z, int n) {
  const i64 nn = i64(n) * n;
  mat_transpose_combine(z, y, n, 0.0, -1.0);
  vec_axpy(z, y, nn, 2.0);
  return vec_dot(x, z, nn);
}

} // namespace

std::vector<double> lri_read_shared(const char* name, i64 n) {
  std::vector<double> v(static_cast<std::size_t>(n));
  if (run_state.master && n > 0) rec_read(name, 0, v.data(), 8 * n);
  if (n > 0) message(v.data(), static_cast<int>(n), MSG_DOUBLE, 0, 'b');
  return v;
}

void lri_read_pair_block(const char* rec, const lri_pair_layout& L, int i, int p, double* b,
                         int n) {
  if (n > 0) rec_read(rec, 8 * L.off[i + i64(L.No) * p], b, 8 * i64(n) * n);
}
const double* lri_view_pair_block(const char* rec, const lri_pair_layout& L, int i, int p,
                                  double* buf, int n) {
  if (n <= 0) return buf;
  const i64 at = 8 * L.off[i + i64(L.No) * p], bytes = 8 * i64(n) * n;
  // In place only where the record's doubles lie 8-byte aligned in memory
  // (records of a store in memory start on the 8-byte grid).
  const void* v = rec_view(rec, at, bytes);
  if (v && reinterpret_cast<std::uintptr_t>(v) % alignof(double) == 0)
    return static_cast<const double*>(v);
  rec_read(rec, at, buf, bytes);
  return buf;
}
void lri_write_pair_block(const char* rec, const lri_pair_layout& L, int i, int p,
                          const double* b, int n) {
  if (n > 0) rec_write(rec, 8 * L.off[i + i64(L.No) * p], b, 8 * i64(n) * n);
}

std::vector<std::vector<int>> lri_fock_coupling_lists(const std::vector<double>& Fo, int No,
                                                      double threshold) {
  std::vector<std::vector<int>> Nk(No);
  for (int k = 0; k < No; ++k)
    for (int o = 0; o < No; ++o)
      if (std::fabs(Fo[lri_pk(k, o)]) >= threshold) Nk[k].push_back(o);
  return Nk;
}

void lri_pair_domains_with_blocks(const lri_pair_layout& L, int j,
                                  std::vector<std::vector<int>>& D,
                                  std::vector<std::vector<double>>& Y) {
  for (int i = 0; i < L.No; ++i) {
    D[i].resize(2 * static_cast<std::size_t>(L.W) + 1);
    D[i].resize(L.pair_domain(i, j, D[i].data()));
    Y[i].assign(D[i].size() * D[i].size(), 0.0);
  }
}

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

void lri_write_pair_layout(const char* name, const lri_pair_layout& L) {
  std::vector<i32> v = {L.No, L.Nl, L.W};
  v.insert(v.end(), L.items.begin(), L.items.end());
  v.insert(v.end(), L.dsize.begin(), L.dsize.end());
  v.insert(v.end(), L.dlist.begin(), L.dlist.end());
  for (i64 x : L.off) v.push_back(static_cast<i32>(x));
  rec_alloc(name, 4 * static_cast<i64>(v.size()));
  rec_write(name, 0, v.data(), 4 * static_cast<i64>(v.size()));
}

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

void lri_select_virtual_domains(const char* estimates, const char* foo, const char* fvv,
                                const char* domains, int No, int V, double threshold) {
  if (!run_state.master) return;
  std::vector<double> K(static_cast<std::size_t>(i64(No) * V)), Fo(i64(No) * (No + 1) / 2),
      Fv(i64(V) * (V + 1) / 2);
  if (!K.empty()) rec_read(estimates, 0, K.data(), 8 * i64(K.size()));
  if (!Fo.empty()) rec_read(foo, 0, Fo.data(), 8 * i64(Fo.size()));
  if (!Fv.empty()) rec_read(fvv, 0, Fv.data(), 8 * i64(Fv.size()));
  std::vector<i32> d(static_cast<std::size_t>(No + i64(No) * V), -1);
  for (int o = 0; o < No; ++o) {
    int t = 0;
    for (int v = 0; v < V; ++v) {
      const double k = K[v + i64(V) * o];
      const double e = k * k / (Fv[lri_pk(v, v)] - Fo[lri_pk(o, o)]);
      // An estimate that does not compare (0/0) keeps the virtual.
      if (!(e < threshold)) d[No + i64(o) * V + t++] = v;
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

void lri_packed_submatrix_by_index(const double* packed, double* out, const int* list, int n) {
  double* o = out;
  for (int r = 0; r < n; ++r) {
    const double* row = packed + i64(list[r]) * (list[r] + 1) / 2;
    for (int c = 0; c <= r; ++c) *o++ = row[list[c]];
  }
}

void lri_gather_block_segments(const double* vector, double* out, const int* off,
                               const int* blocks, int nblocks) {
  for (int k = 0; k < nblocks; ++k) {
    const int b = blocks[k], len = off[b + 1] - off[b];
    std::copy_n(vector + off[b], len, out);
    out += len;
  }
}

void ri_project_add_block(double* Y, const double* X, const int* list_y, const int* list_x,
                          int ny, int nx, double c) {
  // Runs of common indices consecutive in both lists: (x start, y start,
  // length), kept between calls so that the hot loop allocates nothing.
  static thread_local std::vector<int> runs;
  runs.clear();
  for (int r = 0, q = 0; r < nx && q < ny;) {
    if (list_x[r] < list_y[q]) {
      ++r;
    } else if (list_y[q] < list_x[r]) {
      ++q;
    } else {
      const int r0 = r, q0 = q;
      do {
        ++r;
        ++q;
      } while (r < nx && q < ny && list_x[r] == list_y[q]);
      runs.insert(runs.end(), {r0, q0, r - r0});
    }
  }
  const std::size_t nr = runs.size();
  for (std::size_t cs = 0; cs < nr; cs += 3)
    for (int t = 0; t < runs[cs + 2]; ++t) {
      const double* xc = X + i64(nx) * (runs[cs] + t);
      double* yc = Y + i64(ny) * (runs[cs + 1] + t);
      for (std::size_t rs = 0; rs < nr; rs += 3) {
        const double* xr = xc + runs[rs];
        double* yr = yc + runs[rs + 1];
        const int len = runs[rs + 2];
        for (int e = 0; e < len; ++e) yr[e] += c * xr[e];
      }
    }
}

i64 lri_largest_pair_block(const lri_pair_layout& L) {
  i64 m = 0;
  for (std::size_t b = 0; b + 1 < L.off.size(); ++b) m = std::max(m, L.off[b + 1] - L.off[b]);
  return m;
}

void lri_pair_blocks_axpby(const char* y, const char* x, const char* layout, double a,
                           double b) {
  a = shared_scalar(a);
  b = shared_scalar(b);
  const lri_pair_layout L = lri_read_pair_layout(layout);
  rec_alloc(y, 8 * L.off.back());
  const i64 big = lri_largest_pair_block(L);
  std::vector<double> X(static_cast<std::size_t>(big)), Y(static_cast<std::size_t>(big));
  walk_mp2_pairs(L, [&](int i, int p, const int*, int n) {
    const i64 nn = i64(n) * n;
    if (nn == 0) return;
    if (b != 0.0) {
      const double* yv = lri_view_pair_block(y, L, i, p, Y.data(), n);
      for (i64 k = 0; k < nn; ++k) Y[k] = yv[k] * b;
    } else {
      std::fill_n(Y.data(), nn, 0.0);
    }
    if (a != 0.0) {
      const double* xv = lri_view_pair_block(x, L, i, p, X.data(), n);
      for (i64 k = 0; k < nn; ++k) Y[k] += a * xv[k];
    }
    lri_write_pair_block(y, L, i, p, Y.data(), n);
  });
}

void lri_pair_blocks_dot(const char* x, const char* y, const char* layout, double* result) {
  const lri_pair_layout L = lri_read_pair_layout(layout);
  const bool same = std::strcmp(x, y) == 0;
  const i64 big = lri_largest_pair_block(L);
  std::vector<double> X(static_cast<std::size_t>(big)), Y(X.size()), Z(X.size());
  double s = 0.0;
  walk_mp2_pairs(L, [&](int i, int p, const int*, int n) {
    if (n == 0) return;
    // x is read once when y is x.
    const double* xv = lri_view_pair_block(x, L, i, p, X.data(), n);
    const double* yv = same ? xv : lri_view_pair_block(y, L, i, p, Y.data(), n);
    s += block_pair_dot(xv, yv, Z.data(), n);
  });
  message(&s, 1, MSG_DOUBLE, 0, '+');
  if (run_state.master) *result = s;
}

void lri_pair_blocks_precondition(record_name<double> x, record_name<double> g, record_name<int> layout,
                                  record_name<double> foo, record_name<double> fvv, double a, double b) {
  a = shared_scalar(a);
  b = shared_scalar(b);
  const lri_pair_layout L = lri_read_pair_layout(layout);
  const int V = L.W;
  const std::vector<double> Fo = lri_read_shared(foo, i64(L.No) * (L.No + 1) / 2),
                            Fv = lri_read_shared(fvv, i64(V) * (V + 1) / 2);
  rec_alloc(x, 8 * L.off.back());
  const i64 big = lri_largest_pair_block(L);
  std::vector<double> G(static_cast<std::size_t>(big)), X(static_cast<std::size_t>(big)),
      e(2 * static_cast<std::size_t>(V) + 1);
  walk_mp2_pairs(L, [&](int i, int p, const int* D, int n) {
    if (n == 0) return;
    const int j = L.items[p];
    const double eij = Fo[lri_pk(i, i)] + Fo[lri_pk(j, j)];
    const i64 nn = i64(n) * n;
    if (b != 0.0) {
      const double* xv = lri_view_pair_block(x, L, i, p, X.data(), n);
      for (i64 k = 0; k < nn; ++k) X[k] = xv[k] * b;
    } else {
      std::fill_n(X.data(), nn, 0.0);
    }
    if (a != 0.0) {
      const double* gv = lri_view_pair_block(g, L, i, p, G.data(), n);
      for (int r = 0; r < n; ++r) e[r] = Fv[i64(D[r]) * (D[r] + 3) / 2];
      for (int c = 0; c < n; ++c) {
        double* xc = X.data() + i64(n) * c;
        const double* gc = gv + i64(n) * c;
        for (int r = 0; r < n; ++r) xc[r] += a * gc[r] / (e[r] + e[c] - eij);
      }
    }
    lri_write_pair_block(x, L, i, p, X.data(), n);
  });
}

namespace {

// Entries of D_k n D_i for every coupled (k, i) (i in N(k)), flattened in
// the order of the coupling lists: the pair's list at at[c] .. at[c+1]-1.
struct lri_coupling_overlaps {
  std::vector<int> list;
  std::vector<i64> at;
};

lri_coupling_overlaps coupling_overlaps(const lri_pair_layout& L,
                                        const std::vector<std::vector<int>>& Nk) {
  lri_coupling_overlaps o;
  o.at.push_back(0);
  for (int k = 0; k < L.No; ++k)
    for (int i : Nk[k]) {
      const int* a = L.dlist.data() + i64(k) * L.W;
      const int* b = L.dlist.data() + i64(i) * L.W;
      for (int r = 0, q = 0; r < L.dsize[k] && q < L.dsize[i];) {
        if (a[r] < b[q]) {
          ++r;
        } else if (b[q] < a[r]) {
          ++q;
        } else {
          o.list.push_back(a[r]);
          ++r;
          ++q;
        }
      }
      o.at.push_back(static_cast<i64>(o.list.size()));
    }
  return o;
}

// Positions of the ascending list sub (a subset) in the ascending list full.
void subset_positions(const int* sub, int ns, const int* full, int* pos) {
  for (int r = 0, q = 0; r < ns; ++r) {
    while (full[q] < sub[r]) ++q;
    pos[r] = q;
  }
}

// Y_ij (ny x ny) += c x_kj (nx x nx) over the entries with a row or column
// among the nc virtuals of D_k n D_i outside D_j and the other index in D_j
// or among them: the part of the projection that the product over
// D_j x D_j leaves out. pij, pkj: positions of the m entries of D_j in D_ij
// and D_kj; ci, ck: positions of the nc virtuals there.
void add_border(double* Y, const double* X, int ny, int nx, double c, const int* pij,
                const int* pkj, int m, const int* ci, const int* ck, int nc) {
  for (int t = 0; t < nc; ++t) {
    double* yc = Y + i64(ny) * ci[t];
    const double* xc = X + i64(nx) * ck[t];
    for (int u = 0; u < m; ++u) yc[pij[u]] += c * xc[pkj[u]];
    for (int e = 0; e < nc; ++e) yc[ci[e]] += c * xc[ck[e]];
  }
  for (int s = 0; s < m; ++s) {
    double* yc = Y + i64(ny) * pij[s];
    const double* xc = X + i64(nx) * pkj[s];
    for (int e = 0; e < nc; ++e) yc[ci[e]] += c * xc[ck[e]];
  }
}

} // namespace

void lri_pair_blocks_occupied_coupling(const char* y, const char* x, const char* layout,
                                       const char* foo, double threshold) {
  const lri_pair_layout L = lri_read_pair_layout(layout);
  const int No = L.No, V = L.W;
  const std::vector<double> Fo = lri_read_shared(foo, i64(No) * (No + 1) / 2);
  const std::vector<std::vector<int>> Nk = lri_fock_coupling_lists(Fo, No, threshold);
  rec_alloc(y, 8 * L.off.back());
  // D_kj n D_ij = D_j u (D_k n D_i). The D_j x D_j parts of all x_kj move
  // into every Y_ij by one product with the coupling matrix; the entries
  // with a row or column in D_k n D_i outside D_j (only where the domains of
  // k and i meet) are added one coupling at a time.
  const lri_coupling_overlaps over = coupling_overlaps(L, Nk);
  // Work space of one item: the pair domains of all i (2 W + 1 ints each),
  // all N_o blocks Y_ij back to back and one block of x; the D_j x D_j parts
  // of all x_kj, their products and the coupling matrix.
  const std::size_t dw = 2 * static_cast<std::size_t>(V) + 1;
  i64 item_len = 0, dmax = 0;
  for (int p = 0; p < L.Nl; ++p)
    item_len = std::max(item_len, L.off[i64(p + 1) * No] - L.off[i64(p) * No]);
  for (int p = 0; p < L.Nl; ++p) dmax = std::max<i64>(dmax, L.dsize[L.items[p]]);
  // map[i V + v]: position of virtual v in D_ij (-1: not there).
  std::vector<int> D(dw * No), nd(No), pos(static_cast<std::size_t>(i64(No) * dmax)),
      map(static_cast<std::size_t>(i64(No) * V), -1), ci(dw), ck(dw);
  std::vector<char> in_j(V, 0);
  std::vector<double> Y(static_cast<std::size_t>(item_len)),
      Xk(static_cast<std::size_t>(lri_largest_pair_block(L))),
      A(static_cast<std::size_t>(dmax * dmax * No)), B(A.size()),
      C(static_cast<std::size_t>(i64(No) * No), 0.0);
  for (int k = 0; k < No; ++k)
    for (int i : Nk[k]) C[k + i64(No) * i] = -2.0 * Fo[lri_pk(k, i)];
  std::vector<i64> at(No + 1);
  for (int p = 0; p < L.Nl; ++p) {
    const int j = L.items[p], m = L.dsize[j];
    const int* Dj = L.dlist.data() + i64(j) * V;
    const i64 mm = i64(m) * m;
    at[0] = 0;
    for (int i = 0; i < No; ++i) {
      nd[i] = L.pair_domain(i, j, D.data() + dw * i);
      at[i + 1] = at[i] + i64(nd[i]) * nd[i];
      subset_positions(Dj, m, D.data() + dw * i, pos.data() + i64(i) * m);
      for (int r = 0; r < nd[i]; ++r) map[i64(i) * V + D[dw * i + r]] = r;
    }
    std::fill_n(Y.data(), at[No], 0.0);
    for (int v = 0; v < m; ++v) in_j[Dj[v]] = 1;
    for (int k = 0, c = 0; k < No; ++k) {
      const int nk = nd[k];
      if (nk == 0) {
        c += static_cast<int>(Nk[k].size());
        continue;
      }
      const double* xk = lri_view_pair_block(x, L, k, p, Xk.data(), nk);
      if (m > 0) {
        const int* pk = pos.data() + i64(k) * m;
        double* a = A.data() + mm * k;
        for (int s = 0; s < m; ++s)
          for (int r = 0; r < m; ++r) a[r + i64(m) * s] = xk[pk[r] + i64(nk) * pk[s]];
      }
      for (int i : Nk[k]) {
        bool outside = false;
        for (i64 e = over.at[c]; e < over.at[c + 1] && !outside; ++e)
          outside = !in_j[over.list[e]];
        ++c;
        if (!outside || nd[i] == 0) continue;
        // With an empty D_j nothing went into the product: whole blocks.
        if (m == 0)
          ri_project_add_block(Y.data() + at[i], xk, D.data() + dw * i, D.data() + dw * k, nd[i],
                               nk, -2.0 * Fo[lri_pk(k, i)]);
        else {
          int nc = 0;
          for (i64 e = over.at[c - 1]; e < over.at[c]; ++e) {
            const int v = over.list[e];
            if (in_j[v]) continue;
            ci[nc] = map[i64(i) * V + v];
            ck[nc++] = map[i64(k) * V + v];
          }
          add_border(Y.data() + at[i], xk, nd[i], nk, -2.0 * Fo[lri_pk(k, i)],
                     pos.data() + i64(i) * m, pos.data() + i64(k) * m, m, ci.data(), ck.data(),
                     nc);
        }
      }
    }
    for (int v = 0; v < m; ++v) in_j[Dj[v]] = 0;
    for (int i = 0; i < No; ++i)
      for (int r = 0; r < nd[i]; ++r) map[i64(i) * V + D[dw * i + r]] = -1;
    if (m > 0) {
      // Blocks x_kj of empty pair domains (m = 0 only) do not occur here.
      mat_mult_blocked(A.data(), C.data(), B.data(), static_cast<int>(mm), No, No, 1.0, 0.0, 1, 1,
                       1);
      for (int i = 0; i < No; ++i) {
        const int ni = nd[i];
        const int* pi = pos.data() + i64(i) * m;
        const double* b = B.data() + mm * i;
        double* yi = Y.data() + at[i];
        for (int s = 0; s < m; ++s)
          for (int r = 0; r < m; ++r) yi[pi[r] + i64(ni) * pi[s]] += b[r + i64(m) * s];
      }
    }
    // The item's blocks are consecutive in the record.
    if (at[No] > 0) rec_write(y, 8 * L.off[i64(p) * No], Y.data(), 8 * at[No]);
  }
}

void lri_pair_blocks_add_virtual_fock(const char* y, const char* x, const char* layout,
                                      const char* fvv) {
  const lri_pair_layout L = lri_read_pair_layout(layout);
  const int V = L.W, No = L.No;
  const std::vector<double> Fv = lri_read_shared(fvv, i64(V) * (V + 1) / 2);
  const i64 big = lri_largest_pair_block(L);
  std::vector<double> F(static_cast<std::size_t>(big)), X(F.size()), Xt(F.size()), Y(F.size()),
      Yt(F.size()), P(F.size()), Q(F.size());
  // When both blocks of a pair live here and x_ji = x_ij^T exactly, the
  // terms of (j, i) are the transposes of those of (i, j): F x_ji = (x_ij F)^T
  // and x_ji F = (F x_ij)^T, so one pair of products serves both blocks.
  std::vector<int> local(No, -1);
  for (int p = 0; p < L.Nl; ++p) local[L.items[p]] = p;
  std::vector<char> done(static_cast<std::size_t>(i64(No) * L.Nl), 0);
  walk_mp2_pairs(L, [&](int i, int p, const int* D, int n) {
    if (n == 0 || done[i + i64(No) * p]) return;
    const int j = L.items[p], q = local[i];
    lri_packed_submatrix_by_index(Fv.data(), F.data(), D, n);
    const double* xv = lri_view_pair_block(x, L, i, p, X.data(), n);
    if (q >= 0 && i != j) {
      const double* xt = lri_view_pair_block(x, L, j, q, Xt.data(), n);
      bool mirror = true;
      for (int c = 0; c < n && mirror; ++c)
        for (int r = 0; r < n; ++r)
          if (xt[r + i64(n) * c] != xv[c + i64(n) * r]) {
            mirror = false;
            break;
          }
      if (mirror) {
        mat_mult_blocked(F.data(), xv, P.data(), n, n, n, 1.0, 0.0, 0, 1, 1);
        mat_mult_blocked(xv, F.data(), Q.data(), n, n, n, 1.0, 0.0, 1, 0, 1);
        lri_read_pair_block(y, L, i, p, Y.data(), n);
        lri_read_pair_block(y, L, j, q, Yt.data(), n);
        for (int c = 0; c < n; ++c)
          for (int r = 0; r < n; ++r) {
            const i64 rc = r + i64(n) * c, cr = c + i64(n) * r;
            Y[rc] = (Y[rc] + P[rc]) + Q[rc];
            Yt[cr] = (Yt[cr] + Q[rc]) + P[rc];
          }
        lri_write_pair_block(y, L, i, p, Y.data(), n);
        lri_write_pair_block(y, L, j, q, Yt.data(), n);
        done[j + i64(No) * q] = 1;
        return;
      }
    }
    lri_read_pair_block(y, L, i, p, Y.data(), n);
    mat_mult_blocked(F.data(), xv, Y.data(), n, n, n, 1.0, 1.0, 0, 1, 1);
    mat_mult_blocked(xv, F.data(), Y.data(), n, n, n, 1.0, 1.0, 1, 0, 1);
    lri_write_pair_block(y, L, i, p, Y.data(), n);
  });
}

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
      lri_read_pair_block(y, L, i, q, A.data(), n);
      lri_read_pair_block(y, L, j, p, B.data(), n);
      for (int s = 0; s < n; ++s)
        for (int r = 0; r < n; ++r) A[r + i64(n) * s] = 0.5 * A[r + i64(n) * s] + 0.5 * B[s + i64(n) * r];
      for (int s = 0; s < n; ++s)
        for (int r = 0; r < n; ++r) B[r + i64(n) * s] = A[s + i64(n) * r];
      lri_write_pair_block(y, L, j, p, B.data(), n);
      lri_write_pair_block(y, L, i, q, A.data(), n);
    }
  // Pairs across processes: the holder of i sends first, the holder of k
  // receives first, so the exchange cannot deadlock.
  for (int i = 1; i < No; ++i)
    for (int k = 0; k < i; ++k) {
      if (owner[k] == owner[i] || (owner[i] != me && owner[k] != me)) continue;
      const int n = L.pair_domain(k, i, D.data());
      if (n == 0) continue;
      A.resize(i64(n) * n);
      B.resize(i64(n) * n);
      if (owner[i] == me) {
        lri_read_pair_block(y, L, k, local[i], A.data(), n);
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

bool lri_pair_descent_update(const char* layout, int it, double conv, double* energy) {
  timer_op("Pair Symmetrize", '-');
  lri_pair_blocks_symmetrize(rec::Ynnoo, layout);
  timer_op("Pair Symmetrize", '+');
  // The dots <X, Y>~, <X, G>~, the updates T += alpha X, G += alpha Y and the
  // dots <T, R>~, <T, G>~, <G, G>~ in two passes over the records instead of
  // seven, block by block with the arithmetic of lri_pair_blocks_dot and
  // lri_pair_blocks_axpby (same per-process sums, same blocks).
  timer_op("Pair Update", '-');
  const lri_pair_layout L = lri_read_pair_layout(layout);
  const i64 big = lri_largest_pair_block(L);
  std::vector<double> Tb(static_cast<std::size_t>(big)), Gb(Tb.size()), Xb(Tb.size()),
      Yb(Tb.size()), Rb(Tb.size()), Z(Tb.size());
  double d1[2] = {0.0, 0.0};
  walk_mp2_pairs(L, [&](int i, int p, const int*, int n) {
    if (n == 0) return;
    const double* xv = lri_view_pair_block(rec::Xnnoo, L, i, p, Xb.data(), n);
    d1[0] += block_pair_dot(xv, lri_view_pair_block(rec::Ynnoo, L, i, p, Yb.data(), n), Z.data(), n);
    d1[1] += block_pair_dot(xv, lri_view_pair_block(rec::Gnnoo, L, i, p, Gb.data(), n), Z.data(), n);
  });
  message(d1, 2, MSG_DOUBLE, 0, '+');
  const double xx = d1[0], xg = d1[1];
  // The dots live on the master; the block updates take the master's step.
  double alpha = xx != 0.0 ? -xg / xx : 0.0;
  message(&alpha, 1, MSG_DOUBLE, 0, 'b');
  rec_alloc(rec::Tnnoo, 8 * L.off.back());
  rec_alloc(rec::Gnnoo, 8 * L.off.back());
  double d2[3] = {0.0, 0.0, 0.0};
  walk_mp2_pairs(L, [&](int i, int p, const int*, int n) {
    if (n == 0) return;
    const i64 nn = i64(n) * n;
    const double* tv = lri_view_pair_block(rec::Tnnoo, L, i, p, Tb.data(), n);
    const double* xv = lri_view_pair_block(rec::Xnnoo, L, i, p, Xb.data(), n);
    const double* gv = lri_view_pair_block(rec::Gnnoo, L, i, p, Gb.data(), n);
    const double* yv = lri_view_pair_block(rec::Ynnoo, L, i, p, Yb.data(), n);
    // In place when the store is in files (the views are the buffers).
    for (i64 k = 0; k < nn; ++k) Tb[k] = tv[k] + alpha * xv[k];
    for (i64 k = 0; k < nn; ++k) Gb[k] = gv[k] + alpha * yv[k];
    lri_write_pair_block(rec::Tnnoo, L, i, p, Tb.data(), n);
    lri_write_pair_block(rec::Gnnoo, L, i, p, Gb.data(), n);
    d2[0] += block_pair_dot(Tb.data(), lri_view_pair_block(rec::Rnnoo, L, i, p, Rb.data(), n),
                            Z.data(), n);
    d2[1] += block_pair_dot(Tb.data(), Gb.data(), Z.data(), n);
    d2[2] += block_pair_dot(Gb.data(), Gb.data(), Z.data(), n);
  });
  message(d2, 3, MSG_DOUBLE, 0, '+');
  const double tr = d2[0], tg = d2[1], gg = d2[2];
  timer_op("Pair Update", '+');
  int done = 0;
  if (run_state.master) {
    *energy = tr + tg;
    std::printf(" it=%2d: E =%22.15e, xg=%11.4e, gg=%11.4e\n", it, *energy, xg, gg);
    if (conv * conv > std::fabs(xg)) {
      std::printf(" conv.!\n");
      done = 1;
    }
    std::fflush(stdout);
  }
  message(&done, 1, MSG_INT, 0, 'b');
  return done != 0;
}

} // namespace talvero
