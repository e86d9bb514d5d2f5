// The packed triples storage: occupied slots, the expansion into blocks and
// the spin test of a packed array.
#include "correlation/spin_orbital/so_triples_storage.hpp"

#include "correlation/spin_orbital/so_ring.hpp"
#include "correlation/spin_orbital/so_triples_spin.hpp"

#include <algorithm>
#include <array>

namespace talvero {

// Codes where an occupied tuple lives in the packed storage: twice the number of its sorted
// triple, plus 1 when sorting takes an odd number of exchanges, or -1 for a repeated index.
// Readers take the triple from s >> 1 and the sign from s & 1, so they must test for -1 first. If
// the sorted triple has number t, (2, 0, 1) gives 2t and (1, 0, 2) gives 2t + 1.
std::vector<int> so_t3_occupied_slots(so_dims d) {
  const int no = d.no;
  std::vector<int> slot(std::size_t(no) * no * no, -1);
  for (int k = 0; k < no; ++k)
    for (int j = 0; j < no; ++j)
      for (int i = 0; i < no; ++i) {
        if (i == j || j == k || i == k) continue;
        int o[3] = {i, j, k};
        // Sort the three with the parity of the exchanges.
        int odd = 0;
        for (int p = 0; p < 2; ++p)
          for (int q = 0; q < 2 - p; ++q)
            if (o[q] > o[q + 1]) std::swap(o[q], o[q + 1]), odd ^= 1;
        slot[std::size_t(i + no * (j + no * k))] =
            int(2 * so_t3_packed_index::triple(o[0], o[1], o[2]) + odd);
      }
  return slot;
}

// Numbers the pairs e < f so that pairs with equally many beta members are contiguous: class 0 has
// none, class 1 one, class 2 two. The kernels below can then take one spin class as a plain range
// of rows. With nv = 4 and nva = 2 the ranges are [0,1), [1,5) and [5,6). Entries of pos with e >=
// f stay -1 and must not be used as positions.
so_virtual_pairs::so_virtual_pairs(so_dims d) : nv(d.nv), np(d.nv * (d.nv - 1) / 2) {
  pos.assign(std::size_t(nv) * nv, -1);
  const bool spin = d.nva >= 0 && d.nva <= d.nv;
  nva = spin ? d.nva : -1;
  int next = 0;
  for (int cls = 0; cls < 3; ++cls) {
    lo[cls] = next;
    for (int f = 0; f < nv; ++f)
      for (int e = 0; e < f; ++e)
        if ((spin ? (e >= nva) + (f >= nva) : 0) == cls) pos[std::size_t(e + nv * f)] = next++;
    hi[cls] = next;
  }
}

// Folds the sum over all (e, f) into one over e < f. Against an operand antisymmetric in (e, f),
// A(e,f) t(e,f) + A(f,e) t(f,e) equals (A(e,f) - A(f,e)) t(e,f), so the difference is stored and A
// itself need not be antisymmetric. Rows are the summed pair and columns the pair x < y, both in
// the order of p.
so_vvvv_pairs::so_vvvv_pairs(const double* A, const so_virtual_pairs& p)
    : W(std::int64_t(p.np) * p.np), np(p.np) {
  const std::int64_t V = p.nv, VV = V * V;
  for (int y = 0; y < p.nv; ++y)
    for (int x = 0; x < y; ++x) {
      double* w = W.data() + np * p.at(x, y);
      const double* a = A + VV * (x + V * y);
      for (int f = 0; f < p.nv; ++f)
        for (int e = 0; e < f; ++e) w[p.at(e, f)] = a[e + V * f] - a[f + V * e];
    }
}

// Builds the same kind of folded matrix directly from the product of V and Y summed over m and n,
// without forming the full four-index array. Both arrays are first packed to pairs e < f by pairs
// m < n, which takes them to be antisymmetric in either pair.
so_vvvv_pairs::so_vvvv_pairs(const double* V, const double* Y, const so_virtual_pairs& p,
                             so_dims d)
    : W(std::int64_t(p.np) * p.np), np(p.np) {
  const std::int64_t no2 = std::int64_t(d.no) * (d.no - 1) / 2, VV = d.vv();
  std::vector<double> Vp(std::size_t(np * no2)), Yp(Vp.size());
  std::int64_t mn = 0;
  for (int n = 0; n < d.no; ++n)
    for (int m = 0; m < n; ++m, ++mn) {
      const std::int64_t at = VV * (m + std::int64_t(d.no) * n);
      for (int f = 0; f < d.nv; ++f)
        for (int e = 0; e < f; ++e) {
          Vp[std::size_t(p.at(e, f) + np * mn)] = V[at + e + std::int64_t(d.nv) * f];
          Yp[std::size_t(p.at(e, f) + np * mn)] = Y[at + e + std::int64_t(d.nv) * f];
        }
    }
  // The 4 is two factors of 2: one because m < n stands for both orders of (m, n), the other
  // because the folded difference of an antisymmetric (e, f) element is twice that element.
  so_matmul(Vp.data(), false, Yp.data(), true, W.data(), np, no2, np, 4.0, 0.0);
}

// Folds (e, f) as so_vvvv_pairs does, with one column per y + V m. The columns of one m are
// therefore adjacent, and so_t3_pair_contract relies on this when it steps to R.
so_vvvo_pair_rows::so_vvvo_pair_rows(const double* A, const so_virtual_pairs& p, so_dims d)
    : W(std::int64_t(p.np) * d.vo()), np(p.np), nv(d.nv) {
  const std::int64_t V = nv, VV = V * V;
  for (std::int64_t ym = 0; ym < d.vo(); ++ym) {
    double* w = W.data() + np * ym;
    const double* a = A + VV * ym;
    for (int f = 0; f < p.nv; ++f)
      for (int e = 0; e < f; ++e) w[p.at(e, f)] = a[e + V * f] - a[f + V * e];
  }
}

// Writes each stored element a < b < c to its six signed places in the full block B and to its
// three places in the pair block Bp. The result keeps pointers to E, Ep, P, the slots and the
// order, so all of them must outlive it. E needs VVV and Ep NP V elements per occupied triple.
so_t3_block_source so_t3_expand(double* E, double* Ep, const double* P,
                                const std::vector<int>& slots, const so_virtual_pairs& order,
                                so_dims d) {
  const so_t3_packed_index pk(d);
  const std::int64_t V = d.nv, VV = d.vv(), VVV = VV * d.nv, NP = order.np;
  const int nv = d.nv;
  for (std::int64_t ot = 0; ot < pk.no3; ++ot) {
    double* B = E + VVV * ot;
    double* Bp = Ep + NP * V * ot;
    const double* X = P + pk.nv3 * ot;
    // The clearing supplies the elements with a repeated virtual index, which the loop below never
    // writes.
    std::fill(B, B + VVV, 0.0);
    std::fill(Bp, Bp + NP * V, 0.0);
    std::int64_t vt = 0;
    for (int c = 0; c < nv; ++c)
      for (int b = 0; b < c; ++b)
        for (int a = 0; a < b; ++a, ++vt) {
          const double x = X[vt], m = -x;
          B[a + V * b + VV * c] = x;
          B[b + V * c + VV * a] = x;
          B[c + V * a + VV * b] = x;
          B[b + V * a + VV * c] = m;
          B[a + V * c + VV * b] = m;
          B[c + V * b + VV * a] = m;
          // Bp holds a sorted pair and the remaining index. (a, b, c) and (b, c, a) are even
          // orders and keep the sign; (a, c, b) is one exchange away and takes the minus.
          Bp[order.at(a, b) + NP * c] = x;
          Bp[order.at(b, c) + NP * a] = x;
          Bp[order.at(a, c) + NP * b] = m;
        }
  }
  return {E,  slots.data(), d.no, V,      VV, VVV, so_t3_packed_spin_exact(P, d),
          Ep, &order,       P,    pk.nv3};
}

namespace {

// Four doubles; the AVX2 clones of the kernels below take them in one
// register, the others in two, with the same products and sums in the same
// order (the same bits).
using v4ring = double __attribute__((vector_size(32), aligned(8), may_alias));

// Four doubles read and added in place.
#define SO_LOAD4(p) (*reinterpret_cast<const v4ring*>(p))
// The aligned(8) of v4ring lets these macros work at any double, which the kernels need because
// callers pass pointers offset into a block, and may_alias permits the access through the cast
// pointer.
#define SO_ADD4(p, v) (*reinterpret_cast<v4ring*>(p) += (v))

// C[r + ldc x] += scale sum_e A[r + lda e] B[e + ldb x] for r < m, x < n,
// e < k, in tiles of eight rows and four columns (then four rows, then
// single rows and columns).
[[gnu::target_clones("avx2", "default")]]
void ring_gemm(double* C, std::int64_t ldc, const double* A, std::int64_t lda, const double* B,
               std::int64_t ldb, int m, int k, int n, double scale) {
  const v4ring sc = {scale, scale, scale, scale};
  int x = 0;
  for (; x + 4 <= n; x += 4) {
    const double *b0 = B + ldb * x, *b1 = b0 + ldb, *b2 = b1 + ldb, *b3 = b2 + ldb;
    double *c0 = C + ldc * x, *c1 = c0 + ldc, *c2 = c1 + ldc, *c3 = c2 + ldc;
    int r = 0;
    // Eight accumulators hold the tile, so C is touched once per tile, after the whole sum over e,
    // and scale is applied once to each finished sum.
    for (; r + 8 <= m; r += 8) {
      v4ring s00 = {0, 0, 0, 0}, s01 = s00, s10 = s00, s11 = s00, s20 = s00, s21 = s00,
             s30 = s00, s31 = s00;
      const double* a = A + r;
      for (int e = 0; e < k; ++e, a += lda) {
        const v4ring a0 = SO_LOAD4(a), a1 = SO_LOAD4(a + 4);
        const v4ring w0 = {b0[e], b0[e], b0[e], b0[e]}, w1 = {b1[e], b1[e], b1[e], b1[e]};
        const v4ring w2 = {b2[e], b2[e], b2[e], b2[e]}, w3 = {b3[e], b3[e], b3[e], b3[e]};
        s00 += a0 * w0;
        s01 += a1 * w0;
        s10 += a0 * w1;
        s11 += a1 * w1;
        s20 += a0 * w2;
        s21 += a1 * w2;
        s30 += a0 * w3;
        s31 += a1 * w3;
      }
      SO_ADD4(c0 + r, s00 * sc);
      SO_ADD4(c0 + r + 4, s01 * sc);
      SO_ADD4(c1 + r, s10 * sc);
      SO_ADD4(c1 + r + 4, s11 * sc);
      SO_ADD4(c2 + r, s20 * sc);
      SO_ADD4(c2 + r + 4, s21 * sc);
      SO_ADD4(c3 + r, s30 * sc);
      SO_ADD4(c3 + r + 4, s31 * sc);
    }
    // Up to seven rows are left over and go one at a time. With m = 13 the tile covers rows 0 to 7
    // and this loop rows 8 to 12.
    for (; r < m; ++r) {
      double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
      for (int e = 0; e < k; ++e) {
        const double a = A[r + lda * e];
        s0 += a * b0[e];
        s1 += a * b1[e];
        s2 += a * b2[e];
        s3 += a * b3[e];
      }
      c0[r] += s0 * scale;
      c1[r] += s1 * scale;
      c2[r] += s2 * scale;
      c3[r] += s3 * scale;
    }
  }
  for (; x < n; ++x) {
    const double* bx = B + ldb * x;
    double* cx = C + ldc * x;
    for (int r = 0; r < m; ++r) {
      double s0 = 0.0;
      for (int e = 0; e < k; ++e) s0 += A[r + lda * e] * bx[e];
      cx[r] += s0 * scale;
    }
  }
}

// sum_r a[r] b[r] over r < k from four lanes over r mod 4 (r < k - k mod 4)
// summed as (l0 + l1) + (l2 + l3), then the rest in order.
double dot_lanes(const v4ring& lanes, const double* a, const double* b, int k) {
  // The caller must have filled the lanes for exactly the r below k & ~3. With k = 10 they hold r
  // = 0 to 7 and the loop adds 8 and 9.
  double t = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
  for (int r = k & ~3; r < k; ++r) t += a[r] * b[r];
  return t;
}

} // namespace

// Adds scale sum_r A[r + lda x] B[r + ldb y] to C[x + ldc y]. Both operands are read down
// contiguous columns, so the vectors run along the summed index, whereas ring_gemm runs them along
// the rows of C. The tiles and the leftover loops all sum in four lanes and finish in dot_lanes,
// so the order of summation for an element does not depend on where it falls.
[[gnu::target_clones("avx2", "default")]]
void so_gemm_tn(double* C, std::int64_t ldc, const double* A, std::int64_t lda, const double* B,
                std::int64_t ldb, int m, int k, int n, double scale) {
  const int k4 = k & ~3;
  int y = 0;
  for (; y + 2 <= n; y += 2) {
    const double *b0 = B + ldb * y, *b1 = b0 + ldb;
    int x = 0;
    for (; x + 4 <= m; x += 4) {
      const double *a0 = A + lda * x, *a1 = a0 + lda, *a2 = a1 + lda, *a3 = a2 + lda;
      v4ring s00 = {0, 0, 0, 0}, s10 = s00, s20 = s00, s30 = s00, s01 = s00, s11 = s00,
             s21 = s00, s31 = s00;
      for (int r = 0; r < k4; r += 4) {
        const v4ring w0 = SO_LOAD4(b0 + r), w1 = SO_LOAD4(b1 + r);
        const v4ring u0 = SO_LOAD4(a0 + r), u1 = SO_LOAD4(a1 + r);
        const v4ring u2 = SO_LOAD4(a2 + r), u3 = SO_LOAD4(a3 + r);
        s00 += u0 * w0;
        s10 += u1 * w0;
        s20 += u2 * w0;
        s30 += u3 * w0;
        s01 += u0 * w1;
        s11 += u1 * w1;
        s21 += u2 * w1;
        s31 += u3 * w1;
      }
      double* c0 = C + x + ldc * y;
      double* c1 = c0 + ldc;
      c0[0] += scale * dot_lanes(s00, a0, b0, k);
      c0[1] += scale * dot_lanes(s10, a1, b0, k);
      c0[2] += scale * dot_lanes(s20, a2, b0, k);
      c0[3] += scale * dot_lanes(s30, a3, b0, k);
      c1[0] += scale * dot_lanes(s01, a0, b1, k);
      c1[1] += scale * dot_lanes(s11, a1, b1, k);
      c1[2] += scale * dot_lanes(s21, a2, b1, k);
      c1[3] += scale * dot_lanes(s31, a3, b1, k);
    }
    for (; x < m; ++x) {
      const double* a = A + lda * x;
      v4ring t0 = {0, 0, 0, 0}, t1 = t0;
      for (int r = 0; r < k4; r += 4) {
        const v4ring u = SO_LOAD4(a + r);
        t0 += u * SO_LOAD4(b0 + r);
        t1 += u * SO_LOAD4(b1 + r);
      }
      C[x + ldc * y] += scale * dot_lanes(t0, a, b0, k);
      C[x + ldc * (y + 1)] += scale * dot_lanes(t1, a, b1, k);
    }
  }
  for (; y < n; ++y)
    for (int x = 0; x < m; ++x) {
      const double *a = A + lda * x, *bb = B + ldb * y;
      v4ring t0 = {0, 0, 0, 0};
      for (int r = 0; r < k4; r += 4) t0 += SO_LOAD4(a + r) * SO_LOAD4(bb + r);
      C[x + ldc * y] += scale * dot_lanes(t0, a, bb, k);
    }
}

#undef SO_LOAD4
#undef SO_ADD4

// Makes the file-local ring_gemm callable from outside. C is added to, so a caller that wants the
// bare product must clear it first.
void so_gemm_nn(double* C, std::int64_t ldc, const double* A, std::int64_t lda, const double* B,
                std::int64_t ldb, int m, int k, int n, double scale) {
  ring_gemm(C, ldc, A, lda, B, ldb, m, k, n, scale);
}

// Adds scale sum_ef P(ef, x) W(ef, y m) to S(x, y) over the pairs e < f for one m. The argument
// alpha is the alpha count of the occupied triple that P belongs to. S is not cleared, which lets
// so_t3_pair_sums accumulate over m.
void so_t3_pair_contract(double* S, const double* P, int alpha, const so_vvvo_pair_rows& W, int m,
                         bool spin, const so_virtual_pairs& pr, so_dims d, double scale) {
  const std::int64_t np = pr.np, V = d.nv;
  const int nv = d.nv, nva = d.nva;
  const double* R = W.W.data() + np * V * m;
  if (!spin) {
    so_gemm_tn(S, V, P, np, R, np, nv, int(np), nv, scale);
    return;
  }
  const int ma = m < d.noa;
  for (int cls = 0; cls < 3; ++cls) {
    // A pair of class cls holds 2 - cls alpha members. P leaves alpha minus that for x, and W
    // needs y and m together to match it. With alpha = 2 and m alpha, class 0 gives a beta x and
    // an alpha y, class 1 the reverse, and class 2 would need two alphas in x alone and is
    // skipped.
    const int xa = alpha - (2 - cls), ya = (2 - cls) - ma;
    if (xa < 0 || xa > 1 || ya < 0 || ya > 1) continue;
    const int x0 = xa ? 0 : nva, x1 = xa ? nva : nv, y0 = ya ? 0 : nva, y1 = ya ? nva : nv;
    const int lo = pr.lo[cls], hi = pr.hi[cls];
    if (hi <= lo || x1 <= x0 || y1 <= y0) continue;
    so_gemm_tn(S + x0 + V * y0, V, P + lo + np * x0, np, R + lo + np * y0, np, x1 - x0, hi - lo,
               y1 - y0, scale);
  }
}

// Fills Z(bc, a) for one occupied triple as a sum over its three cyclic orders, which are even and
// so need no sign. Each order adds a product summed over an occupied index (Yp with L) and
// subtracts one summed over a virtual index (Dp with Y). Yp and Dp must have their rows in the
// pair order of pr.
void so_t3_product_block(double* Z, int i, int j, int k, const double* Yp, const double* L,
                         const double* Dp, const double* Y, bool spin, const so_virtual_pairs& pr,
                         so_dims d) {
  const std::int64_t np = pr.np, Vn = d.nv, O = d.no, VV = d.vv();
  const int no = d.no, nv = d.nv;
  std::fill(Z, Z + np * Vn, 0.0);
  const int o[3] = {i, j, k};
  for (int q = 0; q < 3; ++q) {
    const int i1 = o[q], j1 = o[(q + 1) % 3], k1 = o[(q + 2) % 3];
    const double* An = Yp + np * i1;
    const double* Bn = L + O * Vn * (j1 + O * k1);
    const double* Ae = Dp + np * Vn * i1;
    const double* Be = Y + VV * (j1 + O * k1);
    if (!spin) {
      ring_gemm(Z, np, An, np * O, Bn, O, int(np), no, nv, 1.0);
      ring_gemm(Z, np, Ae, np, Be, Vn, int(np), nv, nv, -1.0);
      continue;
    }
    // The summed index and a each of the one spin that conserves spin.
    const int ia = i1 < d.noa, jk = (j1 < d.noa) + (k1 < d.noa);
    for (int cls = 0; cls < 3; ++cls) {
      // The pair's alpha count equals that of i1 plus the summed index, which fixes s; the summed
      // index plus a must match j1 and k1, which fixes aa. With i1 and j1 alpha and k1 beta, class
      // 0 gives s = 1, aa = 0 and class 1 gives s = 0, aa = 1. The same s serves both products.
      const int s = (2 - cls) - ia, aa = jk - s;
      if (s < 0 || s > 1 || aa < 0 || aa > 1 || pr.hi[cls] <= pr.lo[cls]) continue;
      const int lo = pr.lo[cls], rows = pr.hi[cls] - lo;
      const int n0 = s ? 0 : d.noa, n1 = s ? d.noa : no, e0 = s ? 0 : d.nva, e1 = s ? d.nva : nv,
                a0 = aa ? 0 : d.nva, a1 = aa ? d.nva : nv;
      double* C = Z + lo + np * a0;
      if (n1 > n0 && a1 > a0)
        ring_gemm(C, np, An + lo + np * O * n0, np * O, Bn + n0 + O * a0, O, rows, n1 - n0,
                  a1 - a0, 1.0);
      if (e1 > e0 && a1 > a0)
        ring_gemm(C, np, Ae + lo + np * e0, np, Be + e0 + Vn * a0, Vn, rows, e1 - e0, a1 - a0,
                  -1.0);
    }
  }
}

// Copies the elements b < c without subtracting the exchanged ones, since b and c are free indices
// here and not summed over. The rows follow pr, as so_t3_product_block expects of its Yp.
void so_doubles_pairs(double* Yp, const double* Y, const so_virtual_pairs& pr, so_dims d) {
  const std::int64_t V = d.nv, VV = d.vv();
  for (std::int64_t ij = 0; ij < d.oo(); ++ij)
    for (int c = 0; c < d.nv; ++c)
      for (int b = 0; b < c; ++b) Yp[pr.at(b, c) + pr.np * ij] = Y[b + V * c + VV * ij];
}

// Keeps the plain elements, unlike so_vvvo_pair_rows, which stores differences for a summed pair;
// the two results are not interchangeable.
void so_vvvo_pairs_of(double* Ap, const double* A, const so_virtual_pairs& pr, so_dims d) {
  const std::int64_t V = d.nv, VV = d.vv();
  for (std::int64_t ei = 0; ei < d.vo(); ++ei)
    for (int c = 0; c < d.nv; ++c)
      for (int b = 0; b < c; ++b) Ap[pr.at(b, c) + pr.np * ei] = A[b + V * c + VV * ei];
}

// Folds one-index operators into a ring operator by making the other index pair diagonal. The
// third corrects for repeated counting: a ring sum like that of so_t3_ring_block meets m = o_q
// once for each of the three q, so the F term would otherwise enter three times. The G term leaves
// the virtuals unchanged and repeats likewise over the three choices of the single virtual index.
// A null F or G is skipped.
void so_ring_add_one_index(double* W, const double* F, double fv, const double* G, double go,
                           so_dims d) {
  const so_index ix(d);
  if (F)
    for (int x = 0; x < d.nv; ++x)
      for (int o = 0; o < d.no; ++o)
        for (int e = 0; e < d.nv; ++e) W[ix.vovo(e, o, x, o)] += fv * F[ix.vv(e, x)] / 3;
  if (G)
    for (int m = 0; m < d.no; ++m)
      for (int x = 0; x < d.nv; ++x)
        for (int o = 0; o < d.no; ++o) W[ix.vovo(x, o, x, m)] += go * G[ix.oo(m, o)] / 3;
}

void so_t3_pair_sums(double* U, const so_t3_block_source& X, int i, int j,
                     const so_vvvo_pair_rows& W, bool spin, so_dims d) {
  std::fill(U, U + d.vv(), 0.0);
  for (int m = 0; m < d.no; ++m) {
    const so_t3_row r = X.pair_row(m, i, j);
    // A row with a null p adds nothing; otherwise r.s goes in as the scale, so the row itself need
    // not be copied or negated.
    if (!r.p) continue;
    const int alpha = (m < d.noa) + (i < d.noa) + (j < d.noa);
    so_t3_pair_contract(U, r.p, alpha, W, m, spin, *X.order, d, r.s);
  }
}

// Turns both sums over occupied indices into matrix products on the packed array. Each column of
// C1 and C2 lists, for one target triple i < j < k, the weights of the stored triples that
// contribute, so the virtual triples are never unpacked. c1 is read by column i1 and c2 by column
// j1 + no k1.
void so_t3_cyclic_occupied_sums(double* one, double* two, const so_t3_block_source& X,
                                const so_sparse_columns& c1, const so_sparse_columns& c2,
                                bool swap, so_dims d) {
  const std::int64_t no3 = so_t3_packed_index::triple_count(d.no);
  if (no3 == 0 || X.nv3 == 0) return;
  std::vector<double> C1(std::size_t(no3 * no3), 0.0), C2(C1.size(), 0.0);
  auto add = [&](std::vector<double>& C, std::int64_t ot, int u0, int u1, int u2, double w) {
    const int s = X.slot[u0 + X.no * (u1 + X.no * u2)];
    // Different tuples can sort to the same triple, so weights are added up and not assigned. A
    // tuple with an odd slot puts -w in row s >> 1, and one with a repeated index is dropped.
    if (s >= 0) C[std::size_t((s >> 1) + no3 * ot)] += (s & 1) ? -w : w;
  };
  for (int k = 0; k < d.no; ++k)
    for (int j = 0; j < k; ++j)
      for (int i = 0; i < j; ++i) {
        const std::int64_t ot = so_t3_packed_index::triple(i, j, k);
        const int o[3] = {i, j, k};
        for (int q = 0; q < 3; ++q) {
          const int i1 = o[q], j1 = o[(q + 1) % 3], k1 = o[(q + 2) % 3];
          for (std::int64_t e = c1.start[std::size_t(i1)]; e < c1.start[std::size_t(i1) + 1]; ++e)
            add(C1, ot, c1.m[std::size_t(e)], j1, k1, c1.w[std::size_t(e)]);
          const std::size_t p = std::size_t(j1 + std::int64_t(d.no) * k1);
          for (std::int64_t e = c2.start[p]; e < c2.start[p + 1]; ++e) {
            const int m = c2.m[std::size_t(e)], n = c2.n[std::size_t(e)];
            // Exchanging m and n changes the parity of the tuple, so swap reverses the sign of
            // this contribution.
            if (swap)
              add(C2, ot, n, m, i1, c2.w[std::size_t(e)]);
            else
              add(C2, ot, m, n, i1, c2.w[std::size_t(e)]);
          }
        }
      }
  so_matmul(X.packed, false, C1.data(), false, one, X.nv3, no3, no3, 1.0, 0.0);
  so_matmul(X.packed, false, C2.data(), false, two, X.nv3, no3, no3, 1.0, 0.0);
}

// Computes Z(xy, c) as the sum over e < f of W(ef, xy) X(ef, c) for one occupied triple. The
// summed pair runs down the columns of both operands, hence so_gemm_tn. Z is cleared first, so
// pair classes skipped below read as zero.
void so_t3_ladder_block(double* Z, const so_t3_block_source& X, int i, int j, int k,
                        const so_vvvv_pairs& W, bool spin, so_dims d) {
  const so_virtual_pairs& pr = *X.order;
  const std::int64_t np = pr.np, V = d.nv;
  const int nv = d.nv, nva = d.nva, noa = d.noa;
  std::fill(Z, Z + np * V, 0.0);
  const double* B = X.pair_block(i, j, k);
  if (!spin) {
    so_gemm_tn(Z, np, W.W.data(), np, B, np, int(np), int(np), nv, 1.0);
    return;
  }
  const int alpha = (i < noa) + (j < noa) + (k < noa);
  for (int cls = 0; cls < 3; ++cls) {
    // The single index must supply the alphas that the pair lacks. With one alpha in i, j, k,
    // class 0 is skipped, class 1 leaves c beta and class 2 leaves it alpha.
    const int za = alpha - (2 - cls);
    if (za < 0 || za > 1) continue;
    const int z0 = za ? 0 : nva, z1 = za ? nva : nv;
    const int lo = pr.lo[cls], hi = pr.hi[cls];
    if (hi <= lo || z1 <= z0) continue;
    // W conserves spin between its two pairs, so just its diagonal block for the class is used,
    // hence the offset lo + np lo.
    so_gemm_tn(Z + lo + np * z0, np, W.W.data() + lo + np * lo, np, B + lo + np * z0, np,
               hi - lo, hi - lo, z1 - z0, 1.0);
  }
}

// Computes Z(pair, x) by replacing one occupied index o_q at a time with m and contracting the
// single virtual index e of that triple with W. The case m = o_q is included and gives the terms
// diagonal in the occupied index.
void so_t3_ring_block(double* Z, const so_t3_block_source& X, int i, int j, int k,
                      const double* W, int layout, bool spin, so_dims d) {
  const so_virtual_pairs& pr = *X.order;
  const std::int64_t np = pr.np, V = d.nv, VO = d.vo(), VOV = VO * d.nv;
  const int nv = d.nv, no = d.no, nva = d.nva, noa = d.noa;
  std::fill(Z, Z + np * V, 0.0);
  const int o[3] = {i, j, k};
  for (int q = 0; q < 3; ++q)
    for (int m = 0; m < no; ++m) {
      int u[3] = {i, j, k};
      u[q] = m;
      const int slot = X.slot[u[0] + no * (u[1] + no * u[2])];
      // Skips an m equal to one of the two occupied indices that stay, where the antisymmetric
      // amplitude is zero.
      if (slot < 0) continue;
      const double sign = (slot & 1) ? -1.0 : 1.0;
      const double* A = X.pairs + np * V * (slot >> 1);
      // Both layouts have e fastest and x at stride VO. Layout 0 has o_q second and m last, and
      // the other layout exchanges these two, so B is found by a different offset with the same
      // ldb.
      const double* B =
          W + (layout == 0 ? V * o[q] + VOV * m : V * m + VOV * o[q]);
      if (!spin) {
        ring_gemm(Z, np, A, np, B, VO, int(np), nv, nv, sign);
        continue;
      }
      // The alpha spin orbitals of u, and the change of alpha count from e
      // to x: the operator takes (e, m) to (x, o_q) in either layout.
      const int alpha = (u[0] < noa) + (u[1] < noa) + (u[2] < noa);
      // A belongs to u, while Z belongs to i, j, k, so x must make up the difference in alpha
      // count. With o_q alpha and m beta the shift is 1: e has to be beta and x alpha, and an
      // alpha e is skipped.
      const int shift = (o[q] < noa) - (m < noa);
      for (int cls = 0; cls < 3; ++cls) {
        const int ea = alpha - (2 - cls);  // e alpha (1) or beta (0)
        const int xa = ea + shift;
        if (ea < 0 || ea > 1 || xa < 0 || xa > 1) continue;
        const int e0 = ea ? 0 : nva, e1 = ea ? nva : nv;
        const int x0 = xa ? 0 : nva, x1 = xa ? nva : nv;
        const int lo = pr.lo[cls], hi = pr.hi[cls];
        if (hi <= lo || e1 <= e0 || x1 <= x0) continue;
        ring_gemm(Z + lo + np * x0, np, A + lo + np * e0, np, B + e0 + VO * x0, VO, hi - lo,
                  e1 - e0, x1 - x0, sign);
      }
    }
}

// The counterpart of so_t3_spin_exact for packed storage; so_t3_expand stores its result in the
// block source. False covers both unknown spins and a nonzero element in a forbidden place.
bool so_t3_packed_spin_exact(const double* P, so_dims d) {
  if (d.noa < 0 || d.nva < 0 || d.noa > d.no || d.nva > d.nv) return false;
  const so_t3_packed_index pk(d);
  for (int k = 0; k < d.no; ++k)
    for (int j = 0; j < k; ++j)
      for (int i = 0; i < j; ++i) {
        const int alpha = (i < d.noa) + (j < d.noa) + (k < d.noa);
        const double* X = P + pk.nv3 * so_t3_packed_index::triple(i, j, k);
        // vt counts the virtual triples in storage order, c outermost and a innermost as in
        // so_t3_expand, so it must advance for allowed elements too.
        std::int64_t vt = 0;
        for (int c = 0; c < d.nv; ++c)
          for (int b = 0; b < c; ++b)
            for (int a = 0; a < b; ++a, ++vt)
              if ((a < d.nva) + (b < d.nva) + (c < d.nva) != alpha && X[vt] != 0.0) return false;
      }
  return true;
}

} // namespace talvero
