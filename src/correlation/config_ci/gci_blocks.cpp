/*
 * Cuts packed molecular integrals into dense internal and external blocks, evaluates determinant
 * energies from them, and applies the all-external two-electron term to amplitudes. Internal
 * orbitals are 0 to c - 1 and external ones follow from c. No all-external block is stored; the
 * contraction routines read those integrals straight from the packed array. They add into sigma
 * instead of setting it, and those that use run_state handle just the current rank's share, so the
 * full result is the sum over ranks.
 */
#include "correlation/config_ci/gci_blocks.hpp"

#include "runtime/run.hpp"

#include <algorithm>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Index into a packed lower triangle, the same for (i, j) and (j, i): both (2, 1) and (1, 2) give
// 4. Applying it again to two pair indices gives the two-electron address, so all eight
// permutations of (pq|rs) reach one stored value.
inline i64 pk_blocks(int i, int j) {
  return i >= j ? i64(i) * (i + 1) / 2 + j : i64(j) * (j + 1) / 2 + i;
}
inline double eri_blocks(const double* R, int p, int q, int r, int s) { return R[pk_blocks(pk_blocks(p, q), pk_blocks(r, s))]; }

// Allocates at least one element, so data() points to real storage even when c or Nv is zero.
inline std::size_t sz(i64 n) { return static_cast<std::size_t>(std::max<i64>(n, 1)); }

// The pair after (a > b) in packed order.
inline void next_pair(int& a, int& b) {
  // Runs (1,0), (2,0), (2,1), (3,0) and so on, which matches the packed position a(a - 1)/2 + b
  // without a diagonal.
  if (++b == a) {
    ++a;
    b = 0;
  }
}

} // namespace

// Fills out densely with i slowest and m fastest, the reverse of the argument order. Flag 0 stores
// (ij|km) and any other value stores (im|kj). If a range is empty, out is left untouched.
void corr_gci_eri_block(double* out, const double* ints, int m0, int k0, int j0, int i0, int nm,
                        int nk, int nj, int ni, int flag) {
  if (ni <= 0 || nj <= 0 || nk <= 0 || nm <= 0) return;
  double* o = out;
  for (int i = i0; i < i0 + ni; ++i)
    for (int j = j0; j < j0 + nj; ++j)
      for (int k = k0; k < k0 + nk; ++k) {
        if (flag == 0) {
          const i64 ij = pk_blocks(i, j);
          for (int m = m0; m < m0 + nm; ++m) *o++ = ints[pk_blocks(ij, pk_blocks(k, m))];
        } else {
          const i64 kj = pk_blocks(k, j);
          for (int m = m0; m < m0 + nm; ++m) *o++ = ints[pk_blocks(pk_blocks(i, m), kj)];
        }
      }
}

// Stores J[k][i][j] = (kk|ij) and K[k][i][j] = (ik|jk), with i and j counted from their offsets.
void corr_gci_eri_coulomb_exchange(double* J, double* K, const double* ints, int j0, int i0,
                                   int nj, int ni, int nk) {
  for (int k = 0; k < nk; ++k) {
    const i64 kk = pk_blocks(k, k);
    for (int i = i0; i < i0 + ni; ++i) {
      // Subtracting j0 here lets the inner loop index by the absolute j: with j0 = 4 the first row
      // is -4, and j = 4 lands on element 0.
      const i64 ik = pk_blocks(i, k), row = (i64(k) * ni + (i - i0)) * nj - j0;
      for (int j = j0; j < j0 + nj; ++j) {
        J[row + j] = ints[pk_blocks(kk, pk_blocks(i, j))];
        K[row + j] = ints[pk_blocks(ik, pk_blocks(j, k))];
      }
    }
  }
}

// Number of doubles in all the blocks built below, not bytes. For c = 2 and Nv = 3 it is 261. The
// one-element minimum used when allocating is not counted, so an empty block adds zero here.
std::int64_t corr_gci_blocks_size(int c, int Nv) {
  const i64 C = c, V = Nv;
  return C * C + C * V + V * V + C * C * C * C + C * C * C * V + 2 * C * C * V * V + C * V * V * V +
         2 * (C * C * C + C * C * V + C * V * V);
}

// The sizes here must stay in step with corr_gci_blocks_size. Indices within each block start at
// zero, so external x stands for orbital c + x.
gci_integral_blocks corr_gci_integral_blocks(const double* h, const double* R, int c, int Nv) {
  gci_integral_blocks b;
  b.c = c;
  b.Nv = Nv;
  const i64 C = c, V = Nv;
  b.h_ii.resize(sz(C * C));
  b.h_iv.resize(sz(C * V));
  b.h_vv.resize(sz(V * V));
  for (int i = 0; i < c; ++i) {
    for (int j = 0; j < c; ++j) b.h_ii[i * C + j] = h[pk_blocks(i, j)];
    for (int x = 0; x < Nv; ++x) b.h_iv[i * V + x] = h[pk_blocks(i, c + x)];
  }
  for (int x = 0; x < Nv; ++x)
    for (int y = 0; y < Nv; ++y) b.h_vv[x * V + y] = h[pk_blocks(c + x, c + y)];
  b.g_iiii.resize(sz(C * C * C * C));
  b.g_iiiv.resize(sz(C * C * C * V));
  b.g_iivv.resize(sz(C * C * V * V));
  b.g_ivvi.resize(sz(C * C * V * V));
  b.g_ivvv.resize(sz(C * V * V * V));
  corr_gci_eri_block(b.g_iiii.data(), R, 0, 0, 0, 0, c, c, c, c, 0);
  corr_gci_eri_block(b.g_iiiv.data(), R, c, 0, 0, 0, Nv, c, c, c, 0);
  corr_gci_eri_block(b.g_iivv.data(), R, c, c, 0, 0, Nv, Nv, c, c, 0);
  // Flag 1 gives (ix|yj) at [i][j][y][x], the exchange-type partner of the (ij|yx) block above.
  corr_gci_eri_block(b.g_ivvi.data(), R, c, c, 0, 0, Nv, Nv, c, c, 1);
  corr_gci_eri_block(b.g_ivvv.data(), R, c, c, c, 0, Nv, Nv, Nv, c, 0);
  b.j_ii.resize(sz(C * C * C));
  b.k_ii.resize(sz(C * C * C));
  b.j_iv.resize(sz(C * C * V));
  b.k_iv.resize(sz(C * C * V));
  b.j_vv.resize(sz(C * V * V));
  b.k_vv.resize(sz(C * V * V));
  corr_gci_eri_coulomb_exchange(b.j_ii.data(), b.k_ii.data(), R, 0, 0, c, c, c);
  corr_gci_eri_coulomb_exchange(b.j_iv.data(), b.k_iv.data(), R, c, 0, Nv, c, c);
  corr_gci_eri_coulomb_exchange(b.j_vv.data(), b.k_vv.data(), R, c, c, Nv, Nv, c);
  return b;
}

// Energy of a determinant given as two occupation lists, one per spin. The cross-spin Coulomb sum
// sits in the first loop alone, so each such pair counts once. The order within a list does not
// matter, and an empty list adds nothing.
double corr_gci_det_energy(const double* h_ii, const double* j_ii, const double* k_ii,
                           const int* list1, const int* list2, int len1, int len2, int c) {
  const i64 C = c, blk = C * C;
  // (ll|kk) = j_ii[l][k][k], (kl|kl) = k_ii[l][k][k].
  auto J = [&](int l, int k) { return j_ii[l * blk + k * C + k]; };
  auto K = [&](int l, int k) { return k_ii[l * blk + k * C + k]; };
  double e = 0.0;
  for (int a = 0; a < len1; ++a) {
    const int k = list1[a];
    e += h_ii[k * C + k];
    for (int b = 0; b < a; ++b) e += J(list1[b], k) - K(list1[b], k);
    for (int b = 0; b < len2; ++b) e += J(list2[b], k);
  }
  for (int a = 0; a < len2; ++a) {
    const int k = list2[a];
    e += h_ii[k * C + k];
    for (int b = 0; b < a; ++b) e += J(list2[b], k) - K(list2[b], k);
  }
  return e;
}

// Sums diagonal elements of a square matrix with row length c; an orbital listed twice is counted
// twice.
double corr_gci_list_h_sum(const double* h, const int* list, int n, int c) {
  double e = 0.0;
  for (int a = 0; a < n; ++a) e += h[i64(list[a]) * c + list[a]];
  return e;
}

// Adds the sum over z and w of (yz|xw) t[q][z][w] to sigma[q][y][x] for n configurations. Rows y
// are dealt out cyclically: with 4 ranks and Nv = 10, rank 1 takes 1, 5 and 9. sigma and t must
// not overlap, since t is still read after sigma has been written.
void corr_gci_vvvv_opposite(double* sigma, const double* t, const double* ints, int c, int Nv,
                            std::int64_t n) {
  if (Nv <= 0) return;
  const i64 V = Nv, blk = V * V;
  std::vector<double> T(sz(blk));
  for (int y = run_state.rank; y < Nv; y += run_state.nproc)
    for (int z = 0; z < Nv; ++z) {
      const i64 yz = pk_blocks(c + y, c + z);
      for (int x = 0; x < Nv; ++x)
        for (int w = 0; w <= x; ++w)
          T[x * V + w] = T[w * V + x] = ints[pk_blocks(yz, pk_blocks(c + x, c + w))];
      // T depends on y and z but not on the configuration, so one unpacking serves all n of them.
      for (i64 q = 0; q < n; ++q) {
        double* s = sigma + q * blk + y * V;
        const double* in = t + q * blk + z * V;
        for (int x = 0; x < Nv; ++x) {
          const double* Tx = T.data() + x * V;
          double acc = 0.0;
          for (int w = 0; w < Nv; ++w) acc += Tx[w] * in[w];
          s[x] += acc;
        }
      }
    }
}

// Same-spin counterpart over pairs a > b, with the antisymmetrised integral (ae|bf) - (af|be).
// Pairs are handled in square blocks of L by L so that the integral buffer stays small, and the
// row blocks are shared among the ranks.
void corr_gci_vvvv_same(double* sigma, const double* t, const double* ints, int c, int Nv,
                        std::int64_t n) {
  if (Nv < 2) return;
  const i64 P = i64(Nv) * (Nv - 1) / 2;
  // This L divides the pair count exactly, so no short block is left over: Nv = 6 has 15 pairs in
  // 3 blocks of 5, and Nv = 7 has 21 in 3 blocks of 7.
  const int L = Nv % 2 == 0 ? Nv - 1 : Nv;
  const int nblk = static_cast<int>(P / L);
  // First pair (a, b) of every block of L pairs.
  std::vector<int> first(static_cast<std::size_t>(2 * nblk));
  // Saves each block's starting pair so that any block can be entered directly. For Nv = 4 the
  // blocks start at (1,0) and (3,0).
  for (int a = 1, b = 0, k = 0; a < Nv; next_pair(a, b), ++k)
    if (k % L == 0) {
      first[2 * (k / L)] = a;
      first[2 * (k / L) + 1] = b;
    }
  std::vector<double> T(static_cast<std::size_t>(L) * L);
  for (int u = run_state.rank; u < nblk; u += run_state.nproc)
    for (int v = 0; v < nblk; ++v) {
      int a = first[2 * u], b = first[2 * u + 1];
      for (int r = 0; r < L; ++r, next_pair(a, b)) {
        int e = first[2 * v], f = first[2 * v + 1];
        for (int s = 0; s < L; ++s, next_pair(e, f))
          T[i64(r) * L + s] =
              eri_blocks(ints, c + a, c + e, c + b, c + f) - eri_blocks(ints, c + a, c + f, c + b, c + e);
      }
      for (i64 q = 0; q < n; ++q) {
        double* out = sigma + q * P + i64(u) * L;
        const double* in = t + q * P + i64(v) * L;
        for (int r = 0; r < L; ++r) {
          const double* Tr = T.data() + i64(r) * L;
          double acc = 0.0;
          for (int s = 0; s < L; ++s) acc += Tr[s] * in[s];
          out[r] += acc;
        }
      }
    }
}

namespace {

// Row y of the opposite-spin term for one configuration.
void opposite_row(double* sigma, const double* t, const double* ints, int c, int Nv, int y) {
  // Same contraction as the buffered routine, but reading each integral in place, so it needs no
  // scratch array.
  for (int x = 0; x < Nv; ++x) {
    double acc = 0.0;
    for (int z = 0; z < Nv; ++z) {
      const i64 yz = pk_blocks(c + y, c + z);
      for (int w = 0; w < Nv; ++w) acc += ints[pk_blocks(yz, pk_blocks(c + x, c + w))] * t[i64(z) * Nv + w];
    }
    sigma[i64(y) * Nv + x] += acc;
  }
}

// Element (a > b) of the same-spin term for one configuration.
double same_element(const double* t, const double* ints, int c, int Nv, int a, int b) {
  // Amplitudes are stored for e > f, so each antisymmetric pair enters once and the integral
  // difference accounts for the swapped order.
  double acc = 0.0;
  for (int e = 1, f = 0; e < Nv; next_pair(e, f))
    acc += (eri_blocks(ints, c + a, c + e, c + b, c + f) - eri_blocks(ints, c + a, c + f, c + b, c + e)) *
           t[i64(e) * (e - 1) / 2 + f];
  return acc;
}

} // namespace

// Treats all rows of one configuration on the calling rank, with no sharing; summing its result
// over ranks would count it once per rank.
void corr_gci_vvvv_opposite_one(double* sigma, const double* t, const double* ints, int c,
                                int Nv) {
  for (int y = 0; y < Nv; ++y) opposite_row(sigma, t, ints, c, Nv, y);
}

void corr_gci_vvvv_same_one(double* sigma, const double* t, const double* ints, int c, int Nv) {
  for (int a = 1, b = 0; a < Nv; next_pair(a, b))
    sigma[i64(a) * (a - 1) / 2 + b] += same_element(t, ints, c, Nv, a, b);
}

// Shares rows y among ranks by the same rule as corr_gci_vvvv_opposite, so a single rank fills the
// same rows in either routine.
void corr_gci_vvvv_opposite_rows(double* sigma, const double* t, const double* ints, int c, int Nv,
                                 std::int64_t n) {
  const i64 blk = i64(Nv) * Nv;
  for (i64 q = 0; q < n; ++q)
    for (int y = run_state.rank; y < Nv; y += run_state.nproc)
      opposite_row(sigma + q * blk, t + q * blk, ints, c, Nv, y);
}

void corr_gci_vvvv_same_rows(double* sigma, const double* t, const double* ints, int c, int Nv,
                             std::int64_t n) {
  const i64 P = i64(Nv) * (Nv - 1) / 2;
  for (i64 q = 0; q < n; ++q) {
    i64 k = 0;
    // Shares single pairs, not blocks, so a rank's part differs from that of corr_gci_vvvv_same
    // although the sums over ranks agree. k must advance on every pair, including skipped ones,
    // because it is also the position in sigma.
    for (int a = 1, b = 0; a < Nv; next_pair(a, b), ++k)
      if (k % run_state.nproc == run_state.rank)
        sigma[q * P + k] += same_element(t + q * P, ints, c, Nv, a, b);
  }
}

} // namespace talvero
