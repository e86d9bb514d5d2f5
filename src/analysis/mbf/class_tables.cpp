/*
 * Builds the per-atom, per-L class tables and derives counts from them. One integer store holds
 * the rows of all atoms, and the pointer vectors n, c, o and v address into it, so the count-table
 * views handed out stay valid only while the owning tables are neither rebuilt nor destroyed. The
 * counting helpers walk such rows to size function sets and to number rotation parameters atom by
 * atom. The last two routines work on plain arrays: one clears diagonal blocks, the other groups
 * columns by key.
 */
#include "analysis/mbf/class_tables.hpp"

#include "molecule/basis_record.hpp"
#include "numeric/kernels/sorting.hpp"
#include "numeric/kernels/vector_kernels.hpp"

#include <algorithm>

namespace talvero {

mbf_count_tables mbf_class_tables::kept() const {
  mbf_count_tables t;
  t.lmax = lmax.data();
  t.n = n.data();
  t.nc = c.data();
  t.no = o.data();
  t.count = count();
  return t;
}

mbf_count_tables mbf_class_tables::all() const {
  mbf_count_tables t = kept();
  t.nv = v.data();
  return t;
}

void mbf_build_shell_classes(mbf_class_tables& t, const shell_set_rec* const* sets, int K) {
  std::size_t total = 0;
  for (int a = 0; a < K; ++a) total += static_cast<std::size_t>(std::max(sets[a]->lmax + 1, 0));
  t.lmax.assign(static_cast<std::size_t>(K), -1);
  t.store.assign(4 * total, 0);
  t.n.assign(static_cast<std::size_t>(K), nullptr);
  t.c = t.o = t.v = t.n;
  int* p = t.store.data();
  for (int a = 0; a < K; ++a) {
    const shell_set_rec* s = sets[a];
    // An atom without shells (lmax -1) takes no store, and its row pointers then coincide with
    // whatever follows, so lmax has to be tested before a row is read.
    const int nl = std::max(s->lmax + 1, 0);
    t.lmax[a] = s->lmax;
    t.n[a] = p;
    t.c[a] = p + nl;
    t.o[a] = p + 2 * nl;
    t.v[a] = p + 3 * nl;
    for (int L = 0; L < nl; ++L) {
      const int n = s->l_count[L];
      int c = s->l_core[L], o = s->l_active[L] - s->l_core[L];
      // With a core count of 1, an occupied count of 3 and 5 shells, c = 1 and o = 2 become c = 2
      // and o = 1, leaving v = 2.
      if (o >= 2) {
        c += o - 1;
        o = 1;
      }
      t.n[a][L] = n;
      t.c[a][L] = c;
      t.o[a][L] = o;
      t.v[a][L] = n - c - o;
    }
    p += 4 * nl;
  }
}

int mbf_atom_function_count(const int* table, int lmax) {
  if (!table || lmax < 0) return 0;
  int s = 0;
  for (int L = 0; L <= lmax; ++L) s += (2 * L + 1) * table[L];
  return s;
}

int mbf_count_functions(int* totals, const int* const* table, const int* lmax, const int* index,
                        int count) {
  if (!table || count < 1) return 0;
  int s = 0;
  for (int i = 0; i < count; ++i) {
    const int a = index ? index[i] : i;
    const int f = mbf_atom_function_count(table[a], lmax[a]);
    if (totals) totals[i] = f;
    s += f;
  }
  return s;
}

int mbf_atom_rotation_count(const int* n, const int* c, const int* o, int nl, int flag) {
  int s = 0;
  for (int L = 0; L < nl; ++L) {
    // Counted per shell, not per m component: n = 5, c = 1, o = 1 gives 3 * 2 = 6, or 7 with the
    // core-valence pair that flag adds.
    s += (n[L] - c[L] - o[L]) * (c[L] + o[L]);
    if (flag) s += c[L] * o[L];
  }
  return s;
}

int mbf_count_rotation_params(int* owner, const int* const* n, const int* const* c,
                              const int* const* o, const int* lmax, int K, int flag) {
  if (!o || K < 1) return 0;
  int total = 0;
  for (int a = 0; a < K; ++a) {
    if (lmax[a] < 0) continue;
    const int m = mbf_atom_rotation_count(n[a], c[a], o[a], lmax[a] + 1, flag);
    if (owner) vec_fill_int(owner + total, a, m);
    total += m;
  }
  return total;
}

int mbf_count_extra_s(int* owner, const int* const* n, const int* lmax, const int* flags, int K) {
  int total = 0;
  for (int a = 0; a < K; ++a) {
    if (flags[a] <= 0 || lmax[a] < 0 || n[a][0] < 2) continue;
    if (owner) vec_fill_int(owner + total, a, n[a][0] - 1);
    total += n[a][0] - 1;
  }
  return total;
}

int mbf_sum_int(const int* v, int n) {
  int s = 0;
  for (int i = 0; i < n; ++i) s += v[i];
  return s;
}

int mbf_sum_int_indexed(const int* v, const int* index, int n) {
  int s = 0;
  for (int i = 0; i < n; ++i) s += v[index[i]];
  return s;
}

void mbf_zero_packed_diag_blocks(double* P, const int* sizes, int nblocks) {
  int start = 0;
  for (int b = 0; b < nblocks; ++b) {
    // Strict packing has no diagonal and puts element (i, j) at i(i-1)/2 + j; sizes {2, 3} clear
    // the positions 0, 5, 8 and 9.
    for (int i = start + 1; i < start + sizes[b]; ++i)
      for (int j = start; j < i; ++j) P[static_cast<std::size_t>(i) * (i - 1) / 2 + j] = 0.0;
    start += sizes[b];
  }
}

void mbf_move_largest_first(double* M, double* companion, double* keys, int a, int b, int c) {
  const int d = b + c;
  if (d < 1) return;
  std::vector<int> order(static_cast<std::size_t>(d)), work(static_cast<std::size_t>(d));
  vec_sort_index_double(keys, order.data(), work.data(), d);
  std::vector<char> marked(static_cast<std::size_t>(d), 0);
  // The order runs from the smallest to the largest key, so its last b entries are the wanted
  // columns; marking them lets the copy below keep the original order within both groups. Keys
  // 0.2, 0.9, 0.5 with b = 1 give the column order 1, 0, 2.
  for (int k = d - b; k < d; ++k) marked[order[k]] = 1;
  std::vector<double> cols(static_cast<std::size_t>(a) * d), comp(d), key(d);
  int pos = 0;
  for (int pass = 1; pass >= 0; --pass)
    for (int j = 0; j < d; ++j) {
      if (marked[j] != pass) continue;
      std::copy(M + static_cast<std::size_t>(j) * a, M + static_cast<std::size_t>(j + 1) * a,
                cols.begin() + static_cast<std::ptrdiff_t>(pos) * a);
      comp[pos] = companion[j];
      key[pos] = keys[j];
      ++pos;
    }
  std::copy(cols.begin(), cols.end(), M);
  std::copy(comp.begin(), comp.end(), companion);
  std::copy(key.begin(), key.end(), keys);
}

} // namespace talvero
