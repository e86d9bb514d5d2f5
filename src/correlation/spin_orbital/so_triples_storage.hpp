// Two storages of a triples array and the views the triples kernels read
// and write them through.
//
// Full: (Nv No)^3 doubles, every ordering held (see so_triples.hpp).
// Packed: only the ordered elements a < b < c, i < j < k, the virtual
// triple fastest: element at vt + C(Nv,3) ot with vt = a + C(b,2) + C(c,3)
// and ot = i + C(j,2) + C(k,3). A packed array holds 1/36 of the distinct
// elements' copies and none of the zeros at repeated indices.
// Blocks: the packed array expanded along its virtual indices: for each
// ordered occupied triple ot, the full antisymmetric Nv^3 block
// X(a,b,c; ot) at a + Nv b + Nv^2 c + Nv^3 ot. An occupied triple in any
// order reads the block of its sorted triple with the sign of the sort.
//
// A source view reads an element, or a row along the first virtual index,
// at any ordering: at() gives the row's start and its sign (null at a
// repeated occupied index, where the row is zero). The full view's sign is
// always 1, so a kernel that multiplies by it computes the same bits as one
// that reads the full array directly. A target view reads and writes the
// ordered element of a tuple: the full target writes the 36 signed copies.
#pragma once

#include "correlation/spin_orbital/so_records.hpp"
#include "correlation/spin_orbital/so_triples.hpp"
#include "correlation/spin_orbital/so_triples_spin.hpp"

#include "runtime/memory_stack.hpp"

#include <array>
#include <cstdint>
#include <vector>

namespace talvero {

// Offsets of a packed triples array.
struct so_t3_packed_index {
  std::int64_t nv3, no3;
  explicit so_t3_packed_index(so_dims d)
      : nv3(triple_count(d.nv)), no3(triple_count(d.no)) {}
  static std::int64_t triple_count(std::int64_t n) { return n * (n - 1) * (n - 2) / 6; }
  // The rank of p < q < r among the ordered triples (r slowest).
  static std::int64_t triple(int p, int q, int r) {
    return p + std::int64_t(q) * (q - 1) / 2 + std::int64_t(r) * (r - 1) * (r - 2) / 6;
  }
  std::int64_t size() const { return nv3 * no3; }
  std::int64_t at(int a, int b, int c, int i, int j, int k) const {
    return triple(a, b, c) + nv3 * triple(i, j, k);
  }
};

// Doubles of a packed triples array.
inline std::int64_t so_t3_packed_size(so_dims d) { return so_t3_packed_index(d).size(); }

// Doubles of the blocks of a packed array: C(No,3) Nv^3.
inline std::int64_t so_t3_blocks_size(so_dims d) {
  return so_t3_packed_index::triple_count(d.no) * d.vv() * d.nv;
}

// The sorted occupied triple of every ordering (i, j, k) at i + No (j + No k):
// 2 ot + 1 for an odd sort, 2 ot for an even one, -1 at a repeated index.
std::vector<int> so_t3_occupied_slots(so_dims d);

// The virtual pairs e < f, grouped by their spin class (two alpha, one of
// each, two beta; one group when the spins are not known): pos(e, f) is the
// rank of the pair, the pairs of a class consecutive.
struct so_virtual_pairs {
  int nv = 0, np = 0, nva = -1;
  std::vector<int> pos;  // at e + nv f for e < f
  int lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
  explicit so_virtual_pairs(so_dims d);
  int at(int e, int f) const { return pos[std::size_t(e + nv * f)]; }
  // The ranks of the pairs of the spin class of (x, y) (x != y), or of all
  // pairs when spin is false.
  void range(bool spin, int x, int y, int* from, int* to) const {
    if (!spin || nva < 0) {
      *from = 0;
      *to = np;
      return;
    }
    const int c = (x >= nva) + (y >= nva);
    *from = lo[c];
    *to = hi[c];
  }
};

// A vvvv-shaped operator A(e,f,x,y), antisymmetric in (x, y), over the
// pairs e < f of its first two indices and x < y of its last two, for the
// sums sum_ef A(e,f,x,y) X(e,f,..) with X antisymmetric in (e, f):
// W[pos(e,f) + np pos(x,y)] = A(e,f,x,y) - A(f,e,x,y).
struct so_vvvv_pairs {
  MemDoubles W;
  std::int64_t np;
  so_vvvv_pairs(const double* A, const so_virtual_pairs& p);
  // That of A(e,f,x,y) = sum_mn V(e,f,m,n) Y(x,y,m,n), V and Y doubles arrays
  // antisymmetric in both pairs: 4 sum_{m<n} over their pairs e < f, x < y.
  so_vvvv_pairs(const double* V, const double* Y, const so_virtual_pairs& p, so_dims d);
};

// A vvvo-shaped operator A(e,f,y,m) over the pairs e < f of its first two
// indices: W[pos(e,f) + np (y + nv m)] = A(e,f,y,m) - A(f,e,y,m).
struct so_vvvo_pair_rows {
  MemDoubles W;
  std::int64_t np, nv;
  so_vvvo_pair_rows(const double* A, const so_virtual_pairs& p, so_dims d);
};

// C[r + ldc x] += scale sum_e A[r + lda e] B[e + ldb x] for r < m, x < n,
// e < k.
void so_gemm_nn(double* C, std::int64_t ldc, const double* A, std::int64_t lda, const double* B,
                std::int64_t ldb, int m, int k, int n, double scale);

// C[x + ldc y] += scale sum_r A[r + lda x] B[r + ldb y] for x < m, y < n,
// r < k (both operands read along the summed index).
void so_gemm_tn(double* C, std::int64_t ldc, const double* A, std::int64_t lda, const double* B,
                std::int64_t ldb, int m, int k, int n, double scale);

// A row of a triples array along its first virtual index and its sign.
struct so_t3_row {
  const double* p;
  double s;
};

// A full triples array read at any ordering.
struct so_t3_full_source {
  const double* X;
  so_t3_index t;
  so_t3_full_source(const double* x, so_dims d) : X(x), t(d) {}
  so_t3_row at(int a, int b, int c, int i, int j, int k) const {
    return {X + t.at(a, b, c, i, j, k), 1.0};
  }
  double value(int a, int b, int c, int i, int j, int k) const {
    return X[t.at(a, b, c, i, j, k)];
  }
  bool spin_exact(so_dims d) const { return so_t3_spin_exact(X, d); }
};

// Blocks read at any ordering of the occupied indices (the virtual ones as
// they stand in the full block).
struct so_t3_block_source {
  const double* E;
  const int* slot;
  int no;
  std::int64_t V, VV, VVV;
  bool exact;  // every element that does not conserve spin is zero
  // The same blocks over the pairs of their first two virtual indices:
  // X(e,f,z; ot) at pos(e,f) + np (z + Nv ot), zero where z is e or f.
  const double* pairs;
  const so_virtual_pairs* order;
  // The packed array itself: the block of ot at packed + nv3 ot.
  const double* packed;
  std::int64_t nv3;
  // The pair block of an ordered occupied triple.
  const double* pair_block(int i, int j, int k) const {
    return pairs + std::int64_t(order->np) * V * (slot[i + no * (j + no * k)] >> 1);
  }
  // The pair block of an occupied triple in any order with the sign of its
  // sort (null at a repeated index).
  so_t3_row pair_row(int i, int j, int k) const {
    const int s = slot[i + no * (j + no * k)];
    if (s < 0) return {nullptr, 0.0};
    return {pairs + std::int64_t(order->np) * V * (s >> 1), (s & 1) ? -1.0 : 1.0};
  }
  so_t3_row at(int a, int b, int c, int i, int j, int k) const {
    const int s = slot[i + no * (j + no * k)];
    if (s < 0) return {nullptr, 0.0};
    return {E + VVV * (s >> 1) + a + V * b + VV * c, (s & 1) ? -1.0 : 1.0};
  }
  double value(int a, int b, int c, int i, int j, int k) const {
    const so_t3_row r = at(a, b, c, i, j, k);
    return r.p ? r.s * r.p[0] : 0.0;
  }
  bool spin_exact(so_dims) const { return exact; }
};

// Doubles of the pair blocks of a packed array: C(No,3) Nv C(Nv,2).
inline std::int64_t so_t3_pair_blocks_size(so_dims d) {
  return so_t3_packed_index::triple_count(d.no) * d.nv * (std::int64_t(d.nv) * (d.nv - 1) / 2);
}

// The blocks of a packed array P, expanded into E (so_t3_blocks_size
// doubles) and into the pair blocks Ep (so_t3_pair_blocks_size), read
// through the occupied slots of so_t3_occupied_slots.
so_t3_block_source so_t3_expand(double* E, double* Ep, const double* P,
                                const std::vector<int>& slots, const so_virtual_pairs& order,
                                so_dims d);

// A full triples array written with its 36 signed copies.
struct so_t3_full_target {
  double* X;
  so_t3_index t;
  so_t3_full_target(double* x, so_dims d) : X(x), t(d) {}
  // Zeros at the repeated indices (an inclusive kernel's first step).
  void zero_repeated(so_dims d) { so_t3_zero_repeated(X, d); }
  double get(int a, int b, int c, int i, int j, int k) const { return X[t.at(a, b, c, i, j, k)]; }
  void put(int a, int b, int c, int i, int j, int k, double x) {
    so_t3_store(X, t, a, b, c, i, j, k, x);
  }
  bool spin_exact(so_dims d) const { return so_t3_spin_exact(X, d); }
};

// True when every ordered element of the packed array that does not
// conserve spin is zero (false with the spins unknown).
bool so_t3_packed_spin_exact(const double* P, so_dims d);

// A packed triples array: the ordered element only.
struct so_t3_packed_target {
  double* P;
  so_t3_packed_index t;
  so_t3_packed_target(double* p, so_dims d) : P(p), t(d) {}
  void zero_repeated(so_dims) {}
  double get(int a, int b, int c, int i, int j, int k) const { return P[t.at(a, b, c, i, j, k)]; }
  void put(int a, int b, int c, int i, int j, int k, double x) { P[t.at(a, b, c, i, j, k)] = x; }
  bool spin_exact(so_dims d) const { return so_t3_packed_spin_exact(P, d); }
};

// The ring sums of a triples-linear term at the ordered occupied triple
// (i, j, k) of blocks X, for every virtual x and pair y < z:
// Z[pos(y,z) + np x] = sum_q sum_m sum_e W(e, o_q, x, m) X(e, y, z; (i,j,k)
// with o_q replaced by m), o_q the q-th of (i, j, k). The operator is read
// at W[e + Nv o + Nv No x + Nv^2 No m] (layout 0) or, with its two
// occupied indices exchanged, at W[e + Nv m + Nv No x + Nv^2 No o] (layout
// 1). With spin true (every operand conserving spin) only the blocks of
// spin-conserving pairs, e and x are formed; the others are zero. The
// ring term of the tuple a < b < c is then
// Z[pos(b,c) + np a] - Z[pos(a,c) + np b] + Z[pos(a,b) + np c].
void so_t3_ring_block(double* Z, const so_t3_block_source& X, int i, int j, int k,
                      const double* W, int layout, bool spin, so_dims d);

// The ladder sums of a triples-linear term at the ordered occupied triple
// (i, j, k) of blocks X, for every virtual z and pair x < y:
// Z[pos(x,y) + np z] = sum_{e<f} W[pos(e,f) + np pos(x,y)] X(e,f,z; i,j,k)
// (spin as in so_t3_ring_block). The ladder term of the tuple a < b < c,
// sum over its pairs of W on the pair times X at the third index with the
// sign of that order, is so_ring_value of Z.
void so_t3_ladder_block(double* Z, const so_t3_block_source& X, int i, int j, int k,
                        const so_vvvv_pairs& W, bool spin, so_dims d);

// S[x + nv y] += scale sum_{e<f} X(e,f,x; u) W(e,f,y,m) for every x, y:
// the pair block P of the occupied triple u (alpha spin orbitals alpha)
// against the operator's column m (with spin true only the spin blocks
// where x, y and the pairs conserve spin with u and m).
void so_t3_pair_contract(double* S, const double* P, int alpha, const so_vvvo_pair_rows& W, int m,
                         bool spin, const so_virtual_pairs& pr, so_dims d, double scale);

// The doubles products of a triples term at the ordered occupied triple
// (i, j, k), for every virtual a and pair b < c:
// Z[pos(b,c) + np a] = sum over the cyclic orders (o, o', o'') of (i, j, k) of
//   sum_n Yp[pos(b,c) + np (o + No n)] L[n + No (a + Nv (o' + No o''))]
//   - sum_e Dp[pos(b,c) + np (e + Nv o)] Y[e + Nv a + Nv^2 (o' + No o'')],
// Y a doubles array and Yp its pairs b < c, L and Dp operators of the
// shapes vooo and vvvo; with spin true only the spin blocks (Y, L and Dp
// conserving spin). so_ring_value of Z sums the nine cyclic terms of the
// tuple a < b < c.
void so_t3_product_block(double* Z, int i, int j, int k, const double* Yp, const double* L,
                         const double* Dp, const double* Y, bool spin, const so_virtual_pairs& pr,
                         so_dims d);

// The pairs b < c of a doubles array Y: Yp[pos(b,c) + np (i + No j)] =
// Y(b,c,i,j); and of a vvvo operator A antisymmetric in its first two
// indices: Ap[pos(b,c) + np (e + Nv i)] = A(b,c,e,i).
void so_doubles_pairs(double* Yp, const double* Y, const so_virtual_pairs& pr, so_dims d);
void so_vvvo_pairs_of(double* Ap, const double* A, const so_virtual_pairs& pr, so_dims d);

// U[x + nv y] = sum_m sum_{e<f} X(e,f,x; m,i,j) W(e,f,y,m) (zero when
// i = j): so_t3_pair_contract over the occupied m.
void so_t3_pair_sums(double* U, const so_t3_block_source& X, int i, int j,
                     const so_vvvo_pair_rows& W, bool spin, so_dims d);

// sum_m [sum_ef X(e,f,x,m,i,j) W(e,f,y,m) - sum_ef X(e,f,y,m,i,j) W(e,f,x,m)]
// for a triples source X read along its first two indices and a vvvo
// operator W (a repeated occupied index adds nothing).
template <class Source>
double so_t3_vvvo_exchange_sum(const Source& X, int x, int y, int i, int j, const double* W,
                               so_dims d) {
  const std::int64_t VV = d.vv(), VVV = VV * d.nv;
  double u = 0.0;
  for (int m = 0; m < d.no; ++m) {
    const so_t3_row rx = X.at(0, 0, x, m, i, j), ry = X.at(0, 0, y, m, i, j);
    if (!rx.p) continue;
    u += rx.s * so_dot(rx.p, W + VV * y + VVV * m, int(VV)) -
         ry.s * so_dot(ry.p, W + VV * x + VVV * m, int(VV));
  }
  return u;
}

// The pair rows of a vvvo operator with room for the pair sums of one
// occupied pair.
struct so_t3_pair_sums_work {
  so_vvvo_pair_rows W;
  std::vector<double> U;
  so_t3_pair_sums_work(const double* A, const so_virtual_pairs& p, so_dims d)
      : W(A, p, d), U(std::size_t(d.vv())) {}
  // so_t3_pair_sums of (i, j): U(x, y) at x + Nv y.
  const double* of(const so_t3_block_source& X, int i, int j, bool spin, so_dims d) {
    so_t3_pair_sums(U.data(), X, i, j, W, spin, d);
    return U.data();
  }
};

// That ring (or ladder) term of one tuple.
inline double so_ring_value(const double* Z, const so_virtual_pairs& p, int a, int b, int c) {
  const std::int64_t np = p.np;
  return (Z[p.at(b, c) + np * a] - Z[p.at(a, c) + np * b]) + Z[p.at(a, b) + np * c];
}

// Calls block(i, j, k) at each ordered occupied triple, then f(a, b, c, i,
// j, k) at each of its tuples a < b < c (those that conserve spin with spin
// true), in the order of so_for_distinct_tuples.
template <class B, class F> void so_for_tuples_by_block(so_dims d, bool spin, B&& block, F&& f) {
  const so_triple_lists v(d.nv, spin ? d.nva : d.nv);
  for (int k = 0; k < d.no; ++k)
    for (int j = 0; j < k; ++j)
      for (int i = 0; i < j; ++i) {
        block(i, j, k);
        if (!spin) {
          for (int c = 0; c < d.nv; ++c)
            for (int b = 0; b < c; ++b)
              for (int a = 0; a < b; ++a) f(a, b, c, i, j, k);
          continue;
        }
        const int alpha = (i < d.noa) + (j < d.noa) + (k < d.noa);
        for (const std::array<int, 3>& t : v.by_alpha[alpha]) f(t[0], t[1], t[2], i, j, k);
      }
}

// so_for_tuples_by_block with blocks, else so_for_distinct_tuples (block
// not called).
template <bool kBlocks, class B, class F>
void so_visit_tuples(so_dims d, bool spin, B&& block, F&& f) {
  if constexpr (kBlocks)
    so_for_tuples_by_block(d, spin, block, f);
  else
    so_for_distinct_tuples(d, spin, f);
}

// The sums of one occupied triple that a triples kernel with blocks forms
// before its tuples: rings (Z), ladders (Z2) and doubles products (Z3) at
// pos(y,z) + np x; and two occupied sums (one, two) of every triple at the
// ordered virtual triples (so_t3_cyclic_occupied_sums).
struct so_t3_block_sums {
  std::vector<double> Z, Z2, Z3, one, two;
  explicit so_t3_block_sums(const so_t3_block_source& X)
      : Z(std::size_t(X.order->np * X.V)), Z2(Z.size()), Z3(Z.size()),
        one(std::size_t(X.nv3 * (X.no * (X.no - 1) * (X.no - 2) / 6))), two(one.size()) {}
};

// Adds to a ring operator W(e,o,x,m) (at e + Nv o + Nv No x + Nv^2 No m)
// the one-index terms that act as rings: fv F(e,x) / 3 at o = m and
// go G(m,o) / 3 at e = x (F at e + Nv x, G at m + No o; a null one adds
// nothing), so that Ring[W; X] takes fv sum_p sum_e F(e,v_p) X(v_p -> e) +
// go sum_q sum_m G(m,o_q) X(o_q -> m) as well.
void so_ring_add_one_index(double* W, const double* F, double fv, const double* G, double go,
                           so_dims d);

// Columns with no entries.
inline so_sparse_columns so_empty_columns(std::int64_t columns) {
  return {std::vector<std::int64_t>(std::size_t(columns) + 1, 0), {}, {}, {}};
}

// The columns with every weight times f.
inline so_sparse_columns so_scaled_columns(so_sparse_columns c, double f) {
  for (double& w : c.w) w *= f;
  return c;
}

// With (o, o', o'') the cyclic orders of each ordered occupied triple
// (i, j, k) at ot: one[vt + nv3 ot] = sum_q sum_m c1(m; o) X(vt; m, o', o'')
// and two[vt + nv3 ot] = sum_q sum_(m,n) c2(m, n; o' + No o'') X(vt; m, n, o)
// (X(vt; n, m, o) with swap), for every triple at once: the packed array of
// X times the matrices of the weights (both set anew).
void so_t3_cyclic_occupied_sums(double* one, double* two, const so_t3_block_source& X,
                                const so_sparse_columns& c1, const so_sparse_columns& c2,
                                bool swap, so_dims d);

// sum over the entries of column p of w X(m, n) for an accessor X of the
// two occupied indices (so_sparse_columns of so_triples_spin.hpp).
template <class Columns, class F>
double so_columns_apply(const Columns& c, std::int64_t p, F&& x) {
  double s = 0.0;
  for (std::int64_t e = c.start[std::size_t(p)]; e < c.start[std::size_t(p) + 1]; ++e)
    s += c.w[std::size_t(e)] * x(c.m[std::size_t(e)], c.n[std::size_t(e)]);
  return s;
}

} // namespace talvero
