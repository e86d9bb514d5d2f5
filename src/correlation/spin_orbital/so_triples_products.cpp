// The product terms of the CCSDT equations that reach four- and five-fold
// excitations: the triples projections of T1 T3, of two doubles arrays and
// of a doubles times a triples array, and the doubles projection of T1 T3,
// each through intermediates formed once per call (and the doubles-triples
// term also directly, element by element).
#include "correlation/spin_orbital/so_triples.hpp"

#include "correlation/spin_orbital/so_ring.hpp"
#include "correlation/spin_orbital/so_triples_spin.hpp"
#include "correlation/spin_orbital/so_triples_storage.hpp"
#include "correlation/spin_orbital/so_packed_triples.hpp"

#include "runtime/memory_stack.hpp"

#include <algorithm>
#include <optional>
#include <type_traits>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

} // namespace

namespace {

template <class Source, class Target>
void t1_t3_into(Target R3, const double* T1, const Source& T3, const double* Fvo,
                const double* Rvooo, const double* Rvvvo, double x, so_dims d,
                double* ring_operator = nullptr) {
  const so_index ix(d);
  const int no = d.no, nv = d.nv;
  const i64 O = no, OO = d.oo(), VV = d.vv(), M = d.vvoo();
  if (M == 0) return;
  const bool spin =
      T3.spin_exact(d) &&
      so_spin_exact_all({{T1, "vo"}, {Fvo, "vo"}, {Rvooo, "vooo"}, {Rvvvo, "vvvo"}}, d);
  MemDoubles block(2 * d.oooo() + 6 * M + 2 * d.vvvv() + 2 * OO + 2 * VV);
  double* U5 = block.data();
  double* D5 = U5 + d.oooo();
  double* U1 = D5 + d.oooo();
  double* U7 = U1 + M;
  double* U3 = U7 + M;
  double* U8 = U3 + M;
  double* U9 = U8 + M;
  double* D71 = U9 + M;
  double* U4 = D71 + M;
  double* D4 = U4 + d.vvvv();
  double* U6 = D4 + d.vvvv();
  double* U10 = U6 + OO;
  double* U2 = U10 + OO;
  double* U11 = U2 + VV;
  // U1(d,i,a,l) = sum_e T1(e,i) Rvvvo(d,e,a,l); U2(d,a) = sum_l U1(d,l,a,l).
  for (int l = 0; l < no; ++l)
    for (int a = 0; a < nv; ++a)
      for (int i = 0; i < no; ++i)
        for (int dd = 0; dd < nv; ++dd) {
          double s = 0.0;
          for (int e = 0; e < nv; ++e) s += T1[ix.vo(e, i)] * Rvvvo[ix.vvvo(dd, e, a, l)];
          U1[ix.vovo(dd, i, a, l)] = s;
        }
  for (int a = 0; a < nv; ++a)
    for (int dd = 0; dd < nv; ++dd) {
      double s = 0.0;
      for (int l = 0; l < no; ++l) s += U1[ix.vovo(dd, l, a, l)];
      U2[ix.vv(dd, a)] = s;
    }
  // U3(b,c,j,k) = sum_dem T3(c,d,e,j,k,m) Rvvvo(d,e,b,m) (over d < e with a
  // factor 2, both antisymmetric in (d,e); the zeros of Rvvvo skipped),
  // first as U3(c,b,j,k) along the contiguous first index of T3, then
  // transposed in place.
  std::fill(U3, U3 + M, 0.0);
  // Blocks over virtual pairs take these sums as products of the pair
  // blocks with Rvvvo over the pairs (d, e).
  constexpr bool kPairs = std::is_same_v<Source, so_t3_block_source>;
  std::optional<so_vvvo_pair_rows> rp;
  if constexpr (kPairs) rp.emplace(Rvvvo, *T3.order, d);
  for (int k = 0; k < no; ++k)
    for (int j = 0; j < no; ++j) {
      double* U = U3 + ix.vvoo(0, 0, j, k);
      if constexpr (kPairs)
        for (int m = 0; m < no; ++m) {
          const so_t3_row r = T3.pair_row(j, k, m);
          if (!r.p) continue;
          const int alpha = (j < d.noa) + (k < d.noa) + (m < d.noa);
          so_t3_pair_contract(U, r.p, alpha, *rp, m, spin, *T3.order, d, r.s);
        }
      for (int m = 0; m < (kPairs ? 0 : no); ++m)
        for (int e = 0; e < nv; ++e)
          for (int dd = 0; dd < e; ++dd) {
            const so_t3_row row = T3.at(0, dd, e, j, k, m);
            if (!row.p) continue;
            const double* T = row.p;
            for (int b = 0; b < nv; ++b) {
              const double r = Rvvvo[ix.vvvo(dd, e, b, m)];
              if (r == 0.0) continue;
              const double r2 = row.s * (2 * r);
              double* Ub = U + i64(nv) * b;
              for (int c = 0; c < nv; ++c) Ub[c] += T[c] * r2;
            }
          }
      for (int b = 0; b < nv; ++b)
        for (int c = 0; c < b; ++c) std::swap(U[c + i64(nv) * b], U[b + i64(nv) * c]);
    }
  // U4(d,e,b,c) = sum_l T1(c,l) Rvvvo(d,e,b,l); D4(d,e,b,c) = U4(d,e,b,c) -
  // U4(d,e,c,b).
  for (int c = 0; c < nv; ++c)
    for (int b = 0; b < nv; ++b)
      for (int e = 0; e < nv; ++e)
        for (int dd = 0; dd < nv; ++dd) {
          double s = 0.0;
          for (int l = 0; l < no; ++l) s += T1[ix.vo(c, l)] * Rvvvo[ix.vvvo(dd, e, b, l)];
          U4[ix.vvvv(dd, e, b, c)] = s;
        }
  for (int c = 0; c < nv; ++c)
    for (int b = 0; b < nv; ++b)
      for (i64 de = 0; de < VV; ++de)
        D4[de + VV * (b + i64(nv) * c)] =
            U4[de + VV * (b + i64(nv) * c)] - U4[de + VV * (c + i64(nv) * b)];
  // U5(j,k,m,l) = sum_d T1(d,j) Rvooo(d,k,m,l); U6(i,l) = sum_m U5(m,i,m,l);
  // D5(m,l,j,k) = U5(j,k,m,l) - U5(k,j,m,l).
  for (int l = 0; l < no; ++l)
    for (int m = 0; m < no; ++m)
      for (int k = 0; k < no; ++k)
        for (int j = 0; j < no; ++j) {
          double s = 0.0;
          for (int dd = 0; dd < nv; ++dd) s += T1[ix.vo(dd, j)] * Rvooo[ix.vooo(dd, k, m, l)];
          U5[ix.oooo(j, k, m, l)] = s;
        }
  for (int l = 0; l < no; ++l)
    for (int i = 0; i < no; ++i) {
      double s = 0.0;
      for (int m = 0; m < no; ++m) s += U5[ix.oooo(m, i, m, l)];
      U6[ix.oo(i, l)] = s;
    }
  for (int k = 0; k < no; ++k)
    for (int j = 0; j < no; ++j)
      for (int l = 0; l < no; ++l)
        for (int m = 0; m < no; ++m)
          D5[ix.oooo(m, l, j, k)] = U5[ix.oooo(j, k, m, l)] - U5[ix.oooo(k, j, m, l)];
  // U7(d,i,a,l) = sum_m T1(a,m) Rvooo(d,i,m,l); D71 = U7 - U1.
  for (int l = 0; l < no; ++l)
    for (int a = 0; a < nv; ++a)
      for (int i = 0; i < no; ++i)
        for (int dd = 0; dd < nv; ++dd) {
          double s = 0.0;
          for (int m = 0; m < no; ++m) s += T1[ix.vo(a, m)] * Rvooo[ix.vooo(dd, i, m, l)];
          U7[ix.vovo(dd, i, a, l)] = s;
        }
  for (i64 p = 0; p < M; ++p) D71[p] = U7[p] - U1[p];
  // U8(c,b,j,k) = sum_dlm T3(c,d,b,k,l,m) Rvooo(d,j,l,m), accumulated along
  // the contiguous first index of T3 (over l < m with a factor 2, both
  // antisymmetric in (l,m); the zeros of Rvooo skipped).
  std::fill(U8, U8 + M, 0.0);
  for (int k = 0; k < no; ++k)
    for (int j = 0; j < no; ++j) {
      double* U = U8 + ix.vvoo(0, 0, j, k);
      for (int m = 0; m < no; ++m)
        for (int l = 0; l < m; ++l)
          for (int dd = 0; dd < nv; ++dd) {
            const double r = Rvooo[ix.vooo(dd, j, l, m)];
            if (r == 0.0) continue;
            const double r2 = 2 * r;
            for (int b = 0; b < nv; ++b) {
              const so_t3_row row = T3.at(0, dd, b, k, l, m);
              if (!row.p) continue;
              const double* T = row.p;
              const double rs = row.s * r2;
              double* Ub = U + i64(nv) * b;
              for (int c = 0; c < nv; ++c) Ub[c] += T[c] * rs;
            }
          }
    }
  // U9(b,c,j,k) = sum_dl T3(d,b,c,l,j,k) Fvo(d,l) (= T3(b,c,d,j,k,l)).
  for (int k = 0; k < no; ++k)
    for (int j = 0; j < no; ++j)
      for (int c = 0; c < nv; ++c)
        for (int b = 0; b < nv; ++b) {
          double s = 0.0;
          for (int l = 0; l < no; ++l) {
            const so_t3_row row = T3.at(0, b, c, l, j, k);
            if (row.p) s += row.s * so_dot(row.p, Fvo + ix.vo(0, l), nv);
          }
          U9[ix.vvoo(b, c, j, k)] = s;
        }
  // U10(l,i) = sum_d T1(d,i) Fvo(d,l); U11(d,a) = sum_l T1(a,l) Fvo(d,l);
  // then U10(l,i) + U6(i,l) into U10 and U2 - U11 into U2.
  for (int i = 0; i < no; ++i)
    for (int l = 0; l < no; ++l) {
      double s = 0.0;
      for (int dd = 0; dd < nv; ++dd) s += T1[ix.vo(dd, i)] * Fvo[ix.vo(dd, l)];
      U10[ix.oo(l, i)] = s;
    }
  for (int a = 0; a < nv; ++a)
    for (int dd = 0; dd < nv; ++dd) {
      double s = 0.0;
      for (int l = 0; l < no; ++l) s += T1[ix.vo(a, l)] * Fvo[ix.vo(dd, l)];
      U11[ix.vv(dd, a)] = s;
    }
  double U12 = 0.0;
  for (int l = 0; l < no; ++l) U12 += U10[ix.oo(l, l)];
  for (int i = 0; i < no; ++i)
    for (int l = 0; l < no; ++l) U10[ix.oo(l, i)] += U6[ix.oo(i, l)];
  for (i64 p = 0; p < VV; ++p) U2[p] -= U11[p];

  // T3 read along a contiguous index through its antisymmetry:
  // T3(d,b,c,l,j,k) as it stands, T3(d,b,c,i,j,k) and T3(d,e,a,i,j,k) along
  // d and (d,e); T3(a,b,c,l,j,k) and T3(a,b,c,l,m,i), far apart in memory,
  // by the nonzero terms only (D5 and T3 antisymmetric in (m,l): the pairs
  // m < l).
  const so_sparse_columns u10 = so_vector_columns(U10, no, O);
  const so_sparse_columns d5 = so_pair_columns(D5, no, OO);
  // Blocks over virtual pairs take the D4 sums over the pairs e < f, the
  // D71 rings of an occupied triple as block products and its U10 and D5
  // sums over whole packed blocks.
  std::optional<so_vvvv_pairs> d4p;
  std::optional<so_t3_block_sums> bs;
  // A ring operator asked for takes the place of the D71 rings and of the
  // U2 and U10 terms: x D71 with x U2 and -x U10.
  const so_sparse_columns u10_minus =
      ring_operator ? so_empty_columns(no) : so_scaled_columns(u10, -1.0);
  if (ring_operator) {
    for (i64 p = 0; p < M; ++p) ring_operator[p] = x * D71[p];
    so_ring_add_one_index(ring_operator, U2, x, U10, -x, d);
  }
  if constexpr (kPairs) {
    d4p.emplace(D4, *T3.order);
    bs.emplace(T3);
    so_t3_cyclic_occupied_sums(bs->one.data(), bs->two.data(), T3, u10_minus, d5, true, d);
  }
  auto tuple = [&](int a, int b, int c, int i, int j, int k) {
    const int v[3] = {a, b, c}, o[3] = {i, j, k};
    double A = U12 * T3.value(a, b, c, i, j, k), B = 0.0;
    for (int p = 0; p < 3; ++p) {
      const int a1 = v[p], b1 = v[(p + 1) % 3], c1 = v[(p + 2) % 3];
      for (int q = 0; q < 3; ++q) {
        const int i1 = o[q], j1 = o[(q + 1) % 3], k1 = o[(q + 2) % 3];
        const double t1 = T1[ix.vo(a1, i1)];
        A += t1 * U9[ix.vvoo(b1, c1, j1, k1)];
        B += t1 * (((U3[ix.vvoo(b1, c1, j1, k1)] - U3[ix.vvoo(c1, b1, j1, k1)]) +
                    U8[ix.vvoo(c1, b1, j1, k1)]) -
                   U8[ix.vvoo(c1, b1, k1, j1)]);
        if constexpr (!kPairs) {
          // T3(d,b1,c1,l,j1,k1) conserves spin for d of one spin only.
          const int rest = (j1 < d.noa) + (k1 < d.noa) - (b1 < d.nva) - (c1 < d.nva);
          double s = 0.0;
          for (int l = 0; l < no; ++l) {
            const so_virtual_range e(spin, rest + (l < d.noa), d);
            const so_t3_row row = T3.at(e.lo, b1, c1, l, j1, k1);
            if (row.p) s += row.s * so_dot(D71 + ix.vovo(e.lo, i1, a1, l), row.p, e.size());
          }
          A += s;
        }
      }
    }
    // The occupied cyclic orders with (a,b,c) as they stand.
    if constexpr (kPairs) {
      const std::size_t vt = std::size_t(so_t3_packed_index::triple(a, b, c));
      const std::size_t at = vt + std::size_t(T3.nv3 * so_t3_packed_index::triple(i, j, k));
      A += bs->one[at];
      B += bs->two[at];
    } else {
      for (int q = 0; q < 3; ++q) {
        const int i1 = o[q], j1 = o[(q + 1) % 3], k1 = o[(q + 2) % 3];
        A -= so_columns_apply(u10, i1, [&](int m, int) { return T3.value(a, b, c, m, j1, k1); });
        B += so_columns_apply(d5, j1 + O * k1,
                              [&](int m, int n) { return T3.value(a, b, c, n, m, i1); });
      }
    }
    // The virtual cyclic orders with (i,j,k) as they stand.
    for (int p = 0; p < 3; ++p) {
      const int a1 = v[p], b1 = v[(p + 1) % 3], c1 = v[(p + 2) % 3];
      const so_t3_row r1 = T3.at(0, b1, c1, i, j, k);
      if (!ring_operator) A += r1.s * so_dot(U2 + ix.vv(0, a1), r1.p, nv);
      if constexpr (!kPairs) {
        const so_t3_row r2 = T3.at(0, 0, a1, i, j, k);
        B += r2.s * so_dot(r2.p, D4 + ix.vvvv(0, 0, b1, c1), int(VV));
      }
    }
    if constexpr (kPairs) {
      A += so_ring_value(bs->Z.data(), *T3.order, a, b, c);
      B += so_ring_value(bs->Z2.data(), *T3.order, a, b, c);
    }
    const double value = R3.get(a, b, c, i, j, k) + (x * A - (x / 2) * B);
    R3.put(a, b, c, i, j, k, value);
  };
  so_visit_tuples<kPairs>(
      d, spin,
      [&](int i, int j, int k) {
        if constexpr (kPairs) {
          if (!ring_operator) so_t3_ring_block(bs->Z.data(), T3, i, j, k, D71, 0, spin, d);
          so_t3_ladder_block(bs->Z2.data(), T3, i, j, k, *d4p, spin, d);
        }
      },
      tuple);
}

template <class Target>
void t2_t2_into(Target R3, const double* X, const double* Y, const double* Fvo,
                const double* Rvooo, const double* Rvvvo, double x, so_dims d) {
  const so_index ix(d);
  const int no = d.no, nv = d.nv;
  const i64 O = no, Vn = nv, OO = d.oo(), VV = d.vv(), VO = d.vo(), VOOO = d.vooo(),
            VVVO = d.vvvo(), K = d.vo(), M = d.vvoo();
  if (M == 0) return;
  const bool spin = so_spin_exact_all(
      {{X, "vvoo"}, {Y, "vvoo"}, {Fvo, "vo"}, {Rvooo, "vooo"}, {Rvvvo, "vvvo"}}, d);
  MemDoubles block(4 * VOOO + 3 * VVVO + 2 * M + 4 * K);
  double* W3 = block.data();
  double* W4 = W3 + VOOO;
  double* W8 = W4 + VOOO;
  double* Wl = W8 + VOOO;
  double* W1 = Wl + VOOO;
  double* W5 = W1 + VVVO;
  double* Wd = W5 + VVVO;
  double* As = Wd + VVVO;
  double* YT = As + M;
  double* W2 = YT + M;
  double* W6 = W2 + K;
  double* W7 = W6 + K;
  double* Wvo = W7 + K;
  // W1(d,b,c,i) = sum_em X(c,e,i,m) Rvvvo(d,e,b,m), over the copies
  // As(em, ci) = X(c,e,i,m) and Bs(em, db) = Rvvvo(d,e,b,m) (No Nv^3 of them);
  // W2(a,i) = sum_d W1(d,a,d,i).
  {
    MemDoubles Rs(VVVO);
    for (int m = 0; m < no; ++m)
      for (int i = 0; i < no; ++i)
        for (int e = 0; e < nv; ++e)
          for (int c = 0; c < nv; ++c) As[e + Vn * m + VO * (c + Vn * i)] = X[ix.vvoo(c, e, i, m)];
    for (int m = 0; m < no; ++m)
      for (int b = 0; b < nv; ++b)
        for (int e = 0; e < nv; ++e)
          for (int dd = 0; dd < nv; ++dd)
            Rs[e + Vn * m + VO * (dd + Vn * b)] = Rvvvo[ix.vvvo(dd, e, b, m)];
    so_matmul(Rs.data(), true, As, false, W1, VV, VO, VO, 1.0, 0.0);
  }
  for (int i = 0; i < no; ++i)
    for (int a = 0; a < nv; ++a) {
      double s = 0.0;
      for (int dd = 0; dd < nv; ++dd) s += W1[ix.vvvo(dd, a, dd, i)];
      W2[ix.vo(a, i)] = s;
    }
  // W3(a,l,j,k) = sum_de Rvvvo(d,e,a,l) X(d,e,j,k).
  so_matmul(Rvvvo, true, X, false, W3, VO, VV, OO, 1.0, 0.0);
  // W4(a,j,k,l) = sum_dm X(d,a,m,j) Rvooo(d,k,m,l), over the copies
  // As(dm, aj) = X(d,a,m,j) and Bs(dm, kl) = Rvooo(d,k,m,l).
  MemDoubles Bs(VOOO);
  for (int j = 0; j < no; ++j)
    for (int m = 0; m < no; ++m)
      for (int a = 0; a < nv; ++a)
        for (int dd = 0; dd < nv; ++dd) As[dd + Vn * m + VO * (a + Vn * j)] = X[ix.vvoo(dd, a, m, j)];
  for (int l = 0; l < no; ++l)
    for (int m = 0; m < no; ++m)
      for (int k = 0; k < no; ++k)
        for (int dd = 0; dd < nv; ++dd)
          Bs[dd + Vn * m + VO * (k + O * l)] = Rvooo[ix.vooo(dd, k, m, l)];
  so_matmul(As, true, Bs.data(), false, W4, VO, VO, OO, 1.0, 0.0);
  // W5(b,c,d,i) = sum_lm X(b,c,l,m) Rvooo(d,i,l,m); W6(a,i) = sum_d W5(d,a,d,i).
  so_matmul(X, false, Rvooo, true, W5, VV, OO, VO, 1.0, 0.0);
  for (int i = 0; i < no; ++i)
    for (int a = 0; a < nv; ++a) {
      double s = 0.0;
      for (int dd = 0; dd < nv; ++dd) s += W5[ix.vvvo(dd, a, dd, i)];
      W6[ix.vo(a, i)] = s;
    }
  // W7(a,i) = sum_dl X(a,d,i,l) Fvo(d,l); W8(a,l,j,k) = sum_d X(a,d,j,k) Fvo(d,l).
  for (int i = 0; i < no; ++i)
    for (int a = 0; a < nv; ++a) {
      double s = 0.0;
      for (int l = 0; l < no; ++l)
        for (int dd = 0; dd < nv; ++dd) s += X[ix.vvoo(a, dd, i, l)] * Fvo[ix.vo(dd, l)];
      W7[ix.vo(a, i)] = s;
    }
  for (int k = 0; k < no; ++k)
    for (int j = 0; j < no; ++j)
      for (int l = 0; l < no; ++l)
        for (int a = 0; a < nv; ++a) {
          double s = 0.0;
          for (int dd = 0; dd < nv; ++dd) s += X[ix.vvoo(a, dd, j, k)] * Fvo[ix.vo(dd, l)];
          W8[ix.vooo(a, l, j, k)] = s;
        }
  // The combinations the tuples take, with the summed index first:
  // Wvo(a,i) = 2x W7 + x W2 - x W6, Wl(l,a,j,k) = 2x W8(a,l,j,k) +
  // x W3(a,l,j,k) + 2x W4(a,j,k,l) - 2x W4(a,k,j,l), Wd(d,b,c,i) =
  // 2x W1(d,b,c,i) - 2x W1(d,c,b,i) + x W5(b,c,d,i), YT(l,b,c,i) = Y(b,c,i,l).
  for (i64 p = 0; p < K; ++p) Wvo[p] = (2 * x * W7[p] + x * W2[p]) - x * W6[p];
  for (int k = 0; k < no; ++k)
    for (int j = 0; j < no; ++j)
      for (int a = 0; a < nv; ++a)
        for (int l = 0; l < no; ++l)
          Wl[l + O * (a + Vn * (j + O * k))] =
              ((2 * x * W8[ix.vooo(a, l, j, k)] + x * W3[ix.vooo(a, l, j, k)]) +
               2 * x * W4[ix.vooo(a, j, k, l)]) -
              2 * x * W4[ix.vooo(a, k, j, l)];
  for (int i = 0; i < no; ++i)
    for (int c = 0; c < nv; ++c)
      for (int b = 0; b < nv; ++b)
        for (int dd = 0; dd < nv; ++dd)
          Wd[dd + Vn * (b + Vn * (c + Vn * i))] =
              (2 * x * W1[ix.vvvo(dd, b, c, i)] - 2 * x * W1[ix.vvvo(dd, c, b, i)]) +
              x * W5[ix.vvvo(b, c, dd, i)];
  for (int l = 0; l < no; ++l)
    for (int i = 0; i < no; ++i)
      for (int c = 0; c < nv; ++c)
        for (int b = 0; b < nv; ++b) YT[l + O * (b + Vn * (c + Vn * i))] = Y[ix.vvoo(b, c, i, l)];

  // Y(a,d,j,k) = -Y(d,a,j,k) read along d.
  // A packed target takes the Wl and Wd products of each occupied triple at
  // once, over the pairs of Y.
  constexpr bool kBlocks = std::is_same_v<Target, so_t3_packed_target>;
  std::optional<so_virtual_pairs> pr;
  std::vector<double> Yp, Wdp, Z;
  if constexpr (kBlocks) {
    pr.emplace(d);
    const i64 np = pr->np;
    Yp.resize(std::size_t(np * OO));
    Wdp.resize(std::size_t(np * VO));
    Z.resize(std::size_t(np * Vn));
    so_doubles_pairs(Yp.data(), Y, *pr, d);
    for (int i = 0; i < no; ++i)
      for (int dd = 0; dd < nv; ++dd)
        for (int c = 0; c < nv; ++c)
          for (int b = 0; b < c; ++b)
            Wdp[std::size_t(pr->at(b, c) + np * (dd + Vn * i))] =
                Wd[dd + Vn * (b + Vn * (c + Vn * i))];
  }
  auto tuple = [&](int a, int b, int c, int i, int j, int k) {
    const int v[3] = {a, b, c}, o[3] = {i, j, k};
    double s = 0.0;
    for (int p = 0; p < 3; ++p) {
      const int a1 = v[p], b1 = v[(p + 1) % 3], c1 = v[(p + 2) % 3];
      for (int q = 0; q < 3; ++q) {
        const int i1 = o[q], j1 = o[(q + 1) % 3], k1 = o[(q + 2) % 3];
        s += Wvo[ix.vo(a1, i1)] * Y[ix.vvoo(b1, c1, j1, k1)];
        if constexpr (!kBlocks) {
          s += so_dot(YT + O * (b1 + Vn * (c1 + Vn * i1)), Wl + O * (a1 + Vn * (j1 + O * k1)), no);
          s -= so_dot(Y + ix.vvoo(0, a1, j1, k1), Wd + Vn * (b1 + Vn * (c1 + Vn * i1)), nv);
        }
      }
    }
    if constexpr (kBlocks) s += so_ring_value(Z.data(), *pr, a, b, c);
    R3.put(a, b, c, i, j, k, R3.get(a, b, c, i, j, k) + s);
  };
  so_visit_tuples<kBlocks>(
      d, spin,
      [&](int i, int j, int k) {
        if constexpr (kBlocks)
          so_t3_product_block(Z.data(), i, j, k, Yp.data(), Wl, Wdp.data(), Y, spin, *pr, d);
      },
      tuple);
}

template <class Source, class Target>
void t2_t3_into(Target R3, const double* Y, const Source& X, const double* V, so_dims d,
                double* ring_operator = nullptr) {
  const so_index ix(d);
  const int no = d.no, nv = d.nv;
  const i64 O = no, Vn = nv, OO = d.oo(), VV = d.vv(), OOOO = d.oooo(), VOOO = d.vooo(),
            VVVO = d.vvvo(), VVVV = d.vvvv(), M = d.vvoo();
  if (M == 0) return;
  const bool spin = so_spin_exact_all({{Y, "vvoo"}, {V, "vvoo"}}, d) && X.spin_exact(d);
  MemDoubles block(OOOO + 2 * VOOO + 2 * VVVO + VVVV + 4 * M + d.oo() + d.vo() + d.vv());
  double* Koooo = block.data();
  double* Kvooo = Koooo + OOOO;
  double* KvoooT = Kvooo + VOOO;
  double* Kvvvo = KvoooT + VOOO;
  double* KvvvoT = Kvvvo + VVVO;
  double* Kvvvv = KvvvoT + VVVO;
  double* Kvovo = Kvvvv + VVVV;
  double* YT = Kvovo + M;
  double* Ys = YT + M;
  double* Vs = Ys + M;
  double* Koo = Vs + M;
  double* Kvo = Koo + d.oo();
  double* Kvv = Kvo + d.vo();
  // Kvooo(a,i,j,k) = sum_nfe X(a,e,f,i,j,n) V(e,f,k,n) and Kvvvo(a,b,c,i) =
  // sum_enm X(a,b,e,i,m,n) V(c,e,m,n), accumulated with the first index of
  // X innermost; both sums are symmetric in the antisymmetric pair (e,f)
  // and (m,n), so they run over e < f and m < n with a factor 2. The zeros
  // of V (spin) are skipped.
  // Each row of X is read once, for every k (every c) it contributes to.
  std::fill(Kvooo, Kvooo + VOOO, 0.0);
  for (int j = 0; j < no; ++j)
    for (int i = 0; i < no; ++i)
      for (int n = 0; n < no; ++n)
        for (int f = 0; f < nv; ++f)
          for (int e = 0; e < f; ++e) {
            const so_t3_row row = X.at(0, e, f, i, j, n);
            if (!row.p) continue;
            const double* Xs = row.p;
            for (int k = 0; k < no; ++k) {
              const double v = V[ix.vvoo(e, f, k, n)];
              if (v == 0.0) continue;
              const double v2 = row.s * (2 * v);
              double* K = Kvooo + ix.vooo(0, i, j, k);
              for (int a = 0; a < nv; ++a) K[a] += Xs[a] * v2;
            }
          }
  std::fill(Kvvvo, Kvvvo + VVVO, 0.0);
  // Blocks over virtual pairs form Kvvvo over the pairs b < c only, as
  // KP(bc, e, i) = Kvvvo(b,c,e,i) at pos(b,c) + np (e + Nv i), by products
  // of each block (i,m,n) with V(e,f,m,n) = -V(f,e,m,n) over f.
  constexpr bool kPairs = std::is_same_v<Source, so_t3_block_source>;
  if constexpr (kPairs) {
    const so_virtual_pairs& pr = *X.order;
    const i64 np = pr.np;
    for (int i = 0; i < no; ++i)
      for (int n = 0; n < no; ++n)
        for (int m = 0; m < n; ++m) {
          const so_t3_row r = X.pair_row(i, m, n);
          if (!r.p) continue;
          double* C = Kvvvo + np * Vn * i;
          const double* Bv = V + ix.vvoo(0, 0, m, n);
          if (!spin) {
            so_gemm_nn(C, np, r.p, np, Bv, Vn, int(np), nv, nv, -2 * r.s);
            continue;
          }
          const int alpha = (i < d.noa) + (m < d.noa) + (n < d.noa);
          const int mn = (m < d.noa) + (n < d.noa);
          for (int cls = 0; cls < 3; ++cls) {
            const int fa = alpha - (2 - cls), ea = mn - fa;
            if (fa < 0 || fa > 1 || ea < 0 || ea > 1) continue;
            const int f0 = fa ? 0 : d.nva, f1 = fa ? d.nva : nv, e0 = ea ? 0 : d.nva,
                      e1 = ea ? d.nva : nv;
            if (pr.hi[cls] <= pr.lo[cls] || f1 <= f0 || e1 <= e0) continue;
            so_gemm_nn(C + pr.lo[cls] + np * e0, np, r.p + pr.lo[cls] + np * f0, np,
                       Bv + f0 + Vn * e0, Vn, pr.hi[cls] - pr.lo[cls], f1 - f0, e1 - e0,
                       -2 * r.s);
          }
        }
  }
  for (int i = 0; i < (kPairs ? 0 : no); ++i)
    for (int n = 0; n < no; ++n)
      for (int m = 0; m < n; ++m)
        for (int e = 0; e < nv; ++e) {
          const so_t3_row row = X.at(0, 0, e, i, m, n);
          if (!row.p) continue;
          const double* Xs = row.p;
          for (int c = 0; c < nv; ++c) {
            const double v = V[ix.vvoo(c, e, m, n)];
            if (v == 0.0) continue;
            const double v2 = row.s * (2 * v);
            double* K = Kvvvo + ix.vvvo(0, 0, c, i);
            for (i64 ab = 0; ab < VV; ++ab) K[ab] += Xs[ab] * v2;
          }
        }
  for (int i = 0; i < no; ++i)
    for (int a = 0; a < nv; ++a) {
      double s = 0.0;
      for (int j = 0; j < no; ++j) s += Kvooo[ix.vooo(a, i, j, j)];
      Kvo[ix.vo(a, i)] = s;
    }
  // Copies with the summed index first: KvoooT(n,a,j,k) = Kvooo(a,j,k,n),
  // KvvvoT(e,b,c,i) = Kvvvo(b,c,e,i), YT(n,b,c,i) = Y(b,c,i,n).
  for (int n = 0; n < no; ++n)
    for (int k = 0; k < no; ++k)
      for (int j = 0; j < no; ++j)
        for (int a = 0; a < nv; ++a)
          KvoooT[n + O * (a + Vn * (j + O * k))] = Kvooo[ix.vooo(a, j, k, n)];
  if constexpr (kPairs) {
    // Y over the pairs b < c: Yp(bc, i, n) = Y(b,c,i,n) at pos(b,c) + np (i + No n)
    // (in the place of YT).
    so_doubles_pairs(YT, Y, *X.order, d);
  } else {
    for (int i = 0; i < no; ++i)
      for (int e = 0; e < nv; ++e)
        for (int c = 0; c < nv; ++c)
          for (int b = 0; b < nv; ++b)
            KvvvoT[e + Vn * (b + Vn * (c + Vn * i))] = Kvvvo[ix.vvvo(b, c, e, i)];
    for (int n = 0; n < no; ++n)
      for (int i = 0; i < no; ++i)
        for (int c = 0; c < nv; ++c)
          for (int b = 0; b < nv; ++b) YT[n + O * (b + Vn * (c + Vn * i))] = Y[ix.vvoo(b, c, i, n)];
  }
  // Koooo(i,j,k,l) = sum_fe V(e,f,i,j) Y(e,f,k,l); Kvvvv(a,b,c,d) = sum_nm
  // V(a,b,m,n) Y(c,d,m,n).
  so_matmul(V, true, Y, false, Koooo, OO, VV, OO, 1.0, 0.0);
  // (Blocks take Kvvvv over virtual pairs, below.)
  if constexpr (!std::is_same_v<Source, so_t3_block_source>)
    so_matmul(V, false, Y, true, Kvvvv, VV, OO, VV, 1.0, 0.0);
  // Kvovo(a,i,b,j) = sum_ne V(a,e,i,n) Y(b,e,j,n), over the copies
  // Vs(en, ai) = V(a,e,i,n) and Ys(en, bj) = Y(b,e,j,n).
  for (int n = 0; n < no; ++n)
    for (int i = 0; i < no; ++i)
      for (int e = 0; e < nv; ++e)
        for (int a = 0; a < nv; ++a) {
          const i64 to = e + Vn * n + d.vo() * (a + Vn * i);
          Vs[to] = V[ix.vvoo(a, e, i, n)];
          Ys[to] = Y[ix.vvoo(a, e, i, n)];
        }
  so_matmul(Vs, true, Ys, false, Kvovo, d.vo(), d.vo(), d.vo(), 1.0, 0.0);
  for (int b = 0; b < nv; ++b)
    for (int a = 0; a < nv; ++a) {
      double s = 0.0;
      for (int i = 0; i < no; ++i) s += Kvovo[ix.vovo(a, i, b, i)];
      Kvv[ix.vv(a, b)] = s;
    }
  for (int j = 0; j < no; ++j)
    for (int i = 0; i < no; ++i) {
      double s = 0.0;
      for (int a = 0; a < nv; ++a) s += Kvovo[ix.vovo(a, i, a, j)];
      Koo[ix.oo(i, j)] = s;
    }
  double K0 = 0.0;
  for (int i = 0; i < no; ++i) K0 += Koo[ix.oo(i, i)];

  // The sums over occupied indices read X with large strides: only the
  // nonzero terms, over the pairs m < n where both are antisymmetric.
  const so_sparse_columns koo = so_vector_columns(Koo, no, O);
  const so_sparse_columns koooo = so_pair_columns(Koooo, no, OO);
  // Blocks over virtual pairs take the Kvvvv sums over the pairs e < f,
  std::optional<so_vvvv_pairs> kp;
  // and the Kvovo rings of an occupied triple as block products, its Koo and
  // Koooo sums over whole packed blocks,
  std::optional<so_t3_block_sums> bs;
  // A ring operator asked for takes the place of the Kvovo rings and of the
  // Kvv and Koo terms: Kvovo with its occupied indices exchanged,
  // W(e,o,x,m) = Kvovo(e,m,x,o), with -Kvv/2 and -Koo/2.
  const so_sparse_columns koo_minus =
      ring_operator ? so_empty_columns(no) : so_scaled_columns(koo, -1.0);
  if (ring_operator) {
    for (int m = 0; m < no; ++m)
      for (int x = 0; x < nv; ++x)
        for (int o = 0; o < no; ++o)
          for (int e = 0; e < nv; ++e)
            ring_operator[ix.vovo(e, o, x, m)] = Kvovo[ix.vovo(e, m, x, o)];
    so_ring_add_one_index(ring_operator, Kvv, -0.5, Koo, -0.5, d);
  }
  if constexpr (kPairs) {
    kp.emplace(V, Y, *X.order, d);
    bs.emplace(X);
    so_t3_cyclic_occupied_sums(bs->one.data(), bs->two.data(), X, koo_minus, koooo, false, d);
  }
  // and (Z3) the A12 products of an occupied triple at once:
  // Z3(bc, a) = sum_q [sum_n Y(b,c,o_q,n) Kvooo(a,o',o'',n) - sum_e Kvvvo(b,c,e,o_q)
  // Y(e,a,o',o'')], (o_q, o', o'') the cyclic orders of (i, j, k).
  // Each sum reads its operands along a contiguous index, X through its
  // antisymmetry: X(b,c,e,j,k,n) = X(e,b,c,n,j,k), X(a,b,c,j,k,n) =
  // X(a,b,c,n,j,k), X(b,c,e,i,j,k) = X(e,b,c,i,j,k), X(a,b,c,i,m,n) =
  // X(a,b,c,m,n,i), X(a,e,f,i,j,k) = X(e,f,a,i,j,k), Y(a,e,j,k) = -Y(e,a,j,k).
  auto tuple = [&](int a, int b, int c, int i, int j, int k) {
    const int v[3] = {a, b, c}, o[3] = {i, j, k};
    double A12 = 0.0, A3 = 0.0, A4 = 0.0, A5 = 0.0, A6 = 0.0;
    for (int p = 0; p < 3; ++p) {
      const int a1 = v[p], b1 = v[(p + 1) % 3], c1 = v[(p + 2) % 3];
      for (int q = 0; q < 3; ++q) {
        const int i1 = o[q], j1 = o[(q + 1) % 3], k1 = o[(q + 2) % 3];
        if constexpr (!kPairs) {
          A12 += so_dot(KvoooT + O * (a1 + Vn * (j1 + O * k1)),
                        YT + O * (b1 + Vn * (c1 + Vn * i1)), no);
          A12 -= so_dot(KvvvoT + Vn * (b1 + Vn * (c1 + Vn * i1)), Y + ix.vvoo(0, a1, j1, k1), nv);
        }
        A3 += Kvo[ix.vo(a1, i1)] * Y[ix.vvoo(b1, c1, j1, k1)];
        if constexpr (!kPairs) {
          // X(e,b1,c1,n,j1,k1) conserves spin for e of one spin only.
          const double* Kq = Kvovo + ix.vovo(0, 0, a1, i1);
          const int rest = (j1 < d.noa) + (k1 < d.noa) - (b1 < d.nva) - (c1 < d.nva);
          for (int n = 0; n < no; ++n) {
            const so_virtual_range e(spin, rest + (n < d.noa), d);
            const so_t3_row row = X.at(e.lo, b1, c1, n, j1, k1);
            if (row.p) A4 += row.s * so_dot(row.p, Kq + Vn * n + e.lo, e.size());
          }
        }
      }
    }
    if constexpr (kPairs) {
      const std::size_t vt = std::size_t(so_t3_packed_index::triple(a, b, c));
      const std::size_t at = vt + std::size_t(X.nv3 * so_t3_packed_index::triple(i, j, k));
      A5 += bs->one[at];
      A6 += bs->two[at];
    } else {
      for (int q = 0; q < 3; ++q) {
        const int i1 = o[q], j1 = o[(q + 1) % 3], k1 = o[(q + 2) % 3];
        A5 -= so_columns_apply(koo, i1, [&](int m, int) { return X.value(a, b, c, m, j1, k1); });
        A6 += so_columns_apply(koooo, j1 + O * k1,
                               [&](int m, int n) { return X.value(a, b, c, m, n, i1); });
      }
    }
    for (int p = 0; p < 3; ++p) {
      const int a1 = v[p], b1 = v[(p + 1) % 3], c1 = v[(p + 2) % 3];
      const so_t3_row r1 = X.at(0, b1, c1, i, j, k);
      if (!ring_operator) A5 -= r1.s * so_dot(Kvv + ix.vv(0, a1), r1.p, nv);
      if constexpr (!kPairs) {
        const so_t3_row r2 = X.at(0, 0, a1, i, j, k);
        A6 += r2.s * so_dot(r2.p, Kvvvv + ix.vvvv(0, 0, b1, c1), int(VV));
      }
    }
    if constexpr (kPairs) {
      A12 = so_ring_value(bs->Z3.data(), *X.order, a, b, c);
      A4 = so_ring_value(bs->Z.data(), *X.order, a, b, c);
      A6 += so_ring_value(bs->Z2.data(), *X.order, a, b, c);
    }
    double value = R3.get(a, b, c, i, j, k) + 0.25 * K0 * X.value(a, b, c, i, j, k);
    value += 0.5 * A12;
    value += 0.25 * A3;
    value += A4;
    value += 0.5 * A5;
    value += 0.25 * A6;
    R3.put(a, b, c, i, j, k, value);
  };
  so_visit_tuples<kPairs>(
      d, spin,
      [&](int i, int j, int k) {
        if constexpr (kPairs) {
          if (!ring_operator) so_t3_ring_block(bs->Z.data(), X, i, j, k, Kvovo, 1, spin, d);
          so_t3_ladder_block(bs->Z2.data(), X, i, j, k, *kp, spin, d);
          so_t3_product_block(bs->Z3.data(), i, j, k, YT, KvoooT, Kvvvo, Y, spin, *X.order, d);
        }
      },
      tuple);
}

} // namespace

void so_t3_residual_t2_t3_direct(double* R3, const double* Y, const double* X, const double* V,
                                 so_dims d) {
  const so_t3_index t(d);
  const so_index ix(d);
  const int no = d.no, nv = d.nv;
  // The ten splits of five positions into a pair and a triple (both in
  // position order) with the sign of listing the pair first.
  struct Split {
    int pair[2], triple[3];
    double sign;
  };
  static constexpr Split kSplits[10] = {
      {{0, 1}, {2, 3, 4}, 1.0},  {{0, 2}, {1, 3, 4}, -1.0}, {{1, 2}, {0, 3, 4}, 1.0},
      {{0, 3}, {1, 2, 4}, 1.0},  {{1, 3}, {0, 2, 4}, -1.0}, {{2, 3}, {0, 1, 4}, 1.0},
      {{0, 4}, {1, 2, 3}, -1.0}, {{1, 4}, {0, 2, 3}, 1.0},  {{2, 4}, {0, 1, 3}, -1.0},
      {{3, 4}, {0, 1, 2}, 1.0}};
  for (int k = 0; k < no; ++k)
    for (int j = 0; j <= k; ++j)
      for (int i = 0; i <= j; ++i)
        for (int c = 0; c < nv; ++c)
          for (int b = 0; b <= c; ++b)
            for (int a = 0; a <= b; ++a) {
              double value = 0.0;
              if (!(a == b || b == c || i == j || j == k)) {
                double S = 0.0;
                for (int n = 0; n < no; ++n)
                  for (int m = 0; m < no; ++m)
                    for (int f = 0; f < nv; ++f)
                      for (int e = 0; e < nv; ++e) {
                        const int w[5] = {a, b, c, e, f}, u[5] = {i, j, k, m, n};
                        double B = 0.0;
                        for (const Split& s : kSplits) {
                          const int* vp = s.pair;
                          const int* vt = s.triple;
                          for (const Split& r : kSplits) {
                            const int* op = r.pair;
                            const int* ot = r.triple;
                            const double y = Y[ix.vvoo(w[vp[0]], w[vp[1]], u[op[0]], u[op[1]])];
                            B += s.sign * r.sign * y *
                                 X[t.at(w[vt[0]], w[vt[1]], w[vt[2]], u[ot[0]], u[ot[1]],
                                        u[ot[2]])];
                          }
                        }
                        S += V[ix.vvoo(e, f, m, n)] * B;
                      }
                value = R3[t.at(a, b, c, i, j, k)] + 0.25 * S;
              }
              so_t3_store(R3, t, a, b, c, i, j, k, value);
            }
}

namespace {

template <class Source>
void t2_t1_t3_into(double* R2, const double* T1, const Source& T3, const double* W, double x,
                   so_dims d) {
  const so_index ix(d);
  const int no = d.no, nv = d.nv;
  const i64 VOOO = d.vooo(), VVVO = d.vvvo(), K = d.vo();
  const bool spin =
      so_spin_exact_all({{R2, "vvoo"}, {T1, "vo"}, {W, "vvoo"}}, d) && T3.spin_exact(d);
  MemDoubles block(VOOO + VVVO + 2 * K);
  double* Tvooo = block.data();
  double* Tvvvo = Tvooo + VOOO;
  double* Tvo = Tvvvo + VVVO;
  double* Svo = Tvo + K;
  // Tvooo(a,i,j,k) = sum_e W(a,e,j,k) T1(e,i).
  for (int k = 0; k < no; ++k)
    for (int j = 0; j < no; ++j)
      for (int i = 0; i < no; ++i)
        for (int a = 0; a < nv; ++a) {
          double s = 0.0;
          for (int e = 0; e < nv; ++e) s += T1[ix.vo(e, i)] * W[ix.vvoo(a, e, j, k)];
          Tvooo[ix.vooo(a, i, j, k)] = s;
        }
  // Tvvvo(a,b,c,i) = sum_m W(a,b,m,i) T1(c,m); Tvo(a,i) = sum_e Tvvvo(e,a,e,i).
  for (int i = 0; i < no; ++i)
    for (int c = 0; c < nv; ++c)
      for (int b = 0; b < nv; ++b)
        for (int a = 0; a < nv; ++a) {
          double s = 0.0;
          for (int m = 0; m < no; ++m) s += T1[ix.vo(c, m)] * W[ix.vvoo(a, b, m, i)];
          Tvvvo[ix.vvvo(a, b, c, i)] = s;
        }
  for (int i = 0; i < no; ++i)
    for (int a = 0; a < nv; ++a) {
      double s = 0.0;
      for (int e = 0; e < nv; ++e) s += Tvvvo[ix.vvvo(e, a, e, i)];
      Tvo[ix.vo(a, i)] = s;
    }
  // Svo(a,i) = sum_kjcb T3(a,b,c,i,j,k) W(b,c,j,k), with T3(a,b,c,i,j,k) =
  // T3(b,c,a,j,k,i) read along (b,c).
  const int VV = nv * nv;
  for (int i = 0; i < no; ++i)
    for (int a = 0; a < nv; ++a) {
      double s = 0.0;
      for (int k = 0; k < no; ++k)
        for (int j = 0; j < no; ++j) {
          const so_t3_row row = T3.at(0, 0, a, j, k, i);
          if (row.p) s += row.s * so_dot(row.p, W + ix.vvoo(0, 0, j, k), VV);
        }
      Svo[ix.vo(a, i)] = s;
    }
  // T3 read along e (or e and f) through its antisymmetry: T3(a,b,e,.) =
  // T3(e,a,b,.), T3(b,e,f,.) = T3(e,f,b,.) and T3(.,i,j,m) = T3(.,m,i,j), so
  // the two halves of each pair of terms are equal. A pair whose virtual and
  // occupied indices hold different numbers of alpha spin orbitals takes
  // nothing when every operand conserves spin.
  // Blocks over virtual pairs take the Tvvvo sums of each occupied pair as
  // products over the pairs e < f: U(a,b) = sum_m sum_{e<f} T3(e,f,a,m,i,j)
  // (Tvvvo(e,f,b,m) - Tvvvo(f,e,b,m)).
  constexpr bool kPairs = std::is_same_v<Source, so_t3_block_source>;
  std::optional<so_t3_pair_sums_work> ps;
  const double* U = nullptr;
  if constexpr (kPairs) ps.emplace(Tvvvo, *T3.order, d);
  for (int j = 0; j < no; ++j)
    for (int i = 0; i <= j; ++i) {
      if constexpr (kPairs) U = ps->of(T3, i, j, spin, d);
      for (int b = 0; b < nv; ++b)
        for (int a = 0; a <= b; ++a) {
          const i64 p = ix.vvoo(a, b, i, j);
          double value = 0.0;
          if (a != b && i != j) {
            if (spin && (a < d.nva) + (b < d.nva) != (i < d.noa) + (j < d.noa)) continue;
            double s = ((T1[ix.vo(b, j)] * Svo[ix.vo(a, i)] + T1[ix.vo(a, i)] * Svo[ix.vo(b, j)]) -
                        T1[ix.vo(b, i)] * Svo[ix.vo(a, j)]) -
                       T1[ix.vo(a, j)] * Svo[ix.vo(b, i)];
            // T3(e,a,b,n,m,i) and T3(e,a,b,j,n,m) conserve spin for e of one
            // spin only.
            const int rest = -(a < d.nva) - (b < d.nva);
            double A12 = 0.0;
            for (int m = 0; m < no; ++m)
              for (int n = 0; n < no; ++n) {
                const int mn = rest + (m < d.noa) + (n < d.noa);
                const so_virtual_range ei(spin, mn + (i < d.noa), d),
                    ej(spin, mn + (j < d.noa), d);
                const so_t3_row ri = T3.at(ei.lo, a, b, n, m, i), rj = T3.at(ej.lo, a, b, j, n, m);
                const double si =
                    ri.p ? ri.s * so_dot(ri.p, Tvooo + ix.vooo(ei.lo, j, n, m), ei.size()) : 0.0;
                const double sj =
                    rj.p ? rj.s * so_dot(rj.p, Tvooo + ix.vooo(ej.lo, i, n, m), ej.size()) : 0.0;
                A12 += si - sj;
              }
            double A34 = 0.0;
            if constexpr (kPairs)
              A34 = U[b + nv * a] - U[a + nv * b];
            else
              A34 = so_t3_vvvo_exchange_sum(T3, b, a, i, j, Tvvvo, d);
            double A58 = 0.0;
            for (int m = 0; m < no; ++m) {
              const so_t3_row r = T3.at(0, a, b, m, i, j);
              if (r.p) A58 += r.s * so_dot(r.p, Tvo + ix.vo(0, m), nv);
            }
            value = R2[p] + (x / 4) * (((s + 2 * A12) + 2 * A34) + 4 * A58);
          }
          R2[p] = value;
          R2[ix.vvoo(b, a, i, j)] = -value;
          R2[ix.vvoo(a, b, j, i)] = -value;
          R2[ix.vvoo(b, a, j, i)] = value;
        }
    }
}

} // namespace

void so_t3_residual_t1_t3(double* R3, const double* T1, const double* T3, const double* Fvo,
                          const double* Rvooo, const double* Rvvvo, double x, so_dims d) {
  t1_t3_into(so_t3_full_target(R3, d), T1, so_t3_full_source(T3, d), Fvo, Rvooo, Rvvvo, x, d);
}

void so_t3_packed_residual_t1_t3(double* R3, const double* T1, const so_t3_block_source& T3,
                                 const double* Fvo, const double* Rvooo, const double* Rvvvo,
                                 double x, so_dims d, double* ring_operator) {
  t1_t3_into(so_t3_packed_target(R3, d), T1, T3, Fvo, Rvooo, Rvvvo, x, d, ring_operator);
}

void so_t3_residual_t2_t2(double* R3, const double* X, const double* Y, const double* Fvo,
                          const double* Rvooo, const double* Rvvvo, double x, so_dims d) {
  t2_t2_into(so_t3_full_target(R3, d), X, Y, Fvo, Rvooo, Rvvvo, x, d);
}

void so_t3_packed_residual_t2_t2(double* R3, const double* X, const double* Y, const double* Fvo,
                                 const double* Rvooo, const double* Rvvvo, double x, so_dims d) {
  t2_t2_into(so_t3_packed_target(R3, d), X, Y, Fvo, Rvooo, Rvvvo, x, d);
}

void so_t3_residual_t2_t3(double* R3, const double* Y, const double* X, const double* V,
                          so_dims d) {
  t2_t3_into(so_t3_full_target(R3, d), Y, so_t3_full_source(X, d), V, d);
}

void so_t3_packed_residual_t2_t3(double* R3, const double* Y, const so_t3_block_source& X,
                                 const double* V, so_dims d, double* ring_operator) {
  t2_t3_into(so_t3_packed_target(R3, d), Y, X, V, d, ring_operator);
}

void so_t2_residual_t1_t3(double* R2, const double* T1, const double* T3, const double* W,
                          double x, so_dims d) {
  t2_t1_t3_into(R2, T1, so_t3_full_source(T3, d), W, x, d);
}

void so_t2_packed_residual_t1_t3(double* R2, const double* T1, const so_t3_block_source& T3,
                                 const double* W, double x, so_dims d) {
  t2_t1_t3_into(R2, T1, T3, W, x, d);
}

void so_t3_packed_rings(double* R3, const so_t3_block_source& X, const double* W, double x,
                        so_dims d) {
  if (d.vvoo() == 0) return;
  const so_t3_packed_index t(d);
  const bool spin = X.spin_exact(d) && so_t3_packed_spin_exact(R3, d) &&
                    so_spin_exact_all({{W, "vovo"}}, d);
  std::vector<double> Z(std::size_t(X.order->np) * d.nv);
  so_for_tuples_by_block(
      d, spin, [&](int i, int j, int k) { so_t3_ring_block(Z.data(), X, i, j, k, W, 0, spin, d); },
      [&](int a, int b, int c, int i, int j, int k) {
        R3[t.at(a, b, c, i, j, k)] += x * so_ring_value(Z.data(), *X.order, a, b, c);
      });
}

void so_t3_packed_rings_of_product(double* R3, const double* W, const double* Y, const double* D,
                                   double x, so_dims d) {
  const int no = d.no, nv = d.nv;
  const i64 V = nv, O = no, VO = d.vo(), M = d.vvoo();
  if (M == 0) return;
  const so_index ix(d);
  const so_t3_packed_index t(d);
  const so_virtual_pairs pr(d);
  const i64 np = pr.np;
  const bool spin = so_t3_packed_spin_exact(R3, d) &&
                    so_spin_exact_all({{W, "vovo"}, {Y, "vo"}, {D, "vvoo"}}, d);
  // With X = Y^D the nine placements of Y(a',i') D(b'c',j'k'), the ring
  // sums split by where e and m fall: both on Y (I1 times D), both on D
  // (Y times H), e on Y and m on D (L) or e on D and m on Y (Dp), with
  // I1(x,o) = sum_em W(e,o,x,m) Y(e,m),
  // J(x,o,o',m) = sum_e W(e,o,x,m) Y(e,o'), L(n; a,j,k) = J(a,j,k,n) - J(a,k,j,n),
  // K(e,o,x,y) = sum_m W(e,o,x,m) Y(y,m), Dp(bc,e,o) = K(e,o,b,c) - K(e,o,c,b),
  // G(x,o;y,o') = sum_em W(e,o,x,m) D(y,e,o',m) and
  // H(b,c;j,k) = G(b,j;c,k) - G(b,k;c,j) - G(c,j;b,k) + G(c,k;b,j).
  std::vector<double> I1(std::size_t(VO), 0.0), L(std::size_t(d.vooo()), 0.0),
      Dp(std::size_t(np * VO), 0.0), H(std::size_t(M), 0.0), Ap(std::size_t(M), 0.0),
      Bp(std::size_t(M), 0.0), G(std::size_t(M), 0.0), Yp(std::size_t(np * d.oo()), 0.0),
      Z(std::size_t(np * V), 0.0);
  auto w = [&](int e, int o, int xx, int m) { return W[ix.vovo(e, o, xx, m)]; };
  for (int o = 0; o < no; ++o)
    for (int xx = 0; xx < nv; ++xx) {
      double s = 0.0;
      for (int m = 0; m < no; ++m)
        for (int e = 0; e < nv; ++e) s += w(e, o, xx, m) * Y[ix.vo(e, m)];
      I1[std::size_t(ix.vo(xx, o))] = s;
    }
  for (int k = 0; k < no; ++k)
    for (int j = 0; j < no; ++j)
      for (int a = 0; a < nv; ++a)
        for (int n = 0; n < no; ++n) {
          double s = 0.0;
          for (int e = 0; e < nv; ++e)
            s += w(e, j, a, n) * Y[ix.vo(e, k)] - w(e, k, a, n) * Y[ix.vo(e, j)];
          L[std::size_t(n + O * (a + V * (j + O * k)))] = s;
        }
  for (int o = 0; o < no; ++o)
    for (int e = 0; e < nv; ++e)
      for (int c = 0; c < nv; ++c)
        for (int b = 0; b < c; ++b) {
          double s = 0.0;
          for (int m = 0; m < no; ++m)
            s += w(e, o, b, m) * Y[ix.vo(c, m)] - w(e, o, c, m) * Y[ix.vo(b, m)];
          Dp[std::size_t(pr.at(b, c) + np * (e + V * o))] = s;
        }
  // G over the copies Ap((e,m), (x,o)) = W(e,o,x,m) and Bp((e,m), (y,o')) =
  // D(y,e,o',m).
  for (int o = 0; o < no; ++o)
    for (int xx = 0; xx < nv; ++xx)
      for (int m = 0; m < no; ++m)
        for (int e = 0; e < nv; ++e) {
          const std::size_t at = std::size_t(e + V * m + VO * (xx + V * o));
          Ap[at] = w(e, o, xx, m);
          Bp[at] = D[ix.vvoo(xx, e, o, m)];
        }
  so_matmul(Ap.data(), true, Bp.data(), false, G.data(), VO, VO, VO, 1.0, 0.0);
  auto g = [&](int xx, int o, int y, int o2) { return G[std::size_t(xx + V * o + VO * (y + V * o2))]; };
  for (int k = 0; k < no; ++k)
    for (int j = 0; j < no; ++j)
      for (int c = 0; c < nv; ++c)
        for (int b = 0; b < nv; ++b)
          H[std::size_t(ix.vvoo(b, c, j, k))] =
              ((g(b, j, c, k) - g(b, k, c, j)) - g(c, j, b, k)) + g(c, k, b, j);
  so_t3_packed_add_scaled_vo_vvoo_product(R3, I1.data(), D, x, d);
  so_t3_packed_add_scaled_vo_vvoo_product(R3, Y, H.data(), x, d);
  so_doubles_pairs(Yp.data(), D, pr, d);
  so_for_tuples_by_block(
      d, spin,
      [&](int i, int j, int k) {
        so_t3_product_block(Z.data(), i, j, k, Yp.data(), L.data(), Dp.data(), D, spin, pr, d);
      },
      [&](int a, int b, int c, int i, int j, int k) {
        R3[t.at(a, b, c, i, j, k)] += x * so_ring_value(Z.data(), pr, a, b, c);
      });
}

} // namespace talvero
