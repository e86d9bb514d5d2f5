// Third-order one-centre tensors and their Fock term.
#include "models/qm_kernels/qm_onecentre_tensors.hpp"

#include "models/nddo_integrals/one_centre_blocks.hpp"
#include "models/qm_model/qm_reference.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

i64 tri_onecentre_tensors(i64 n) { return n * (n + 1) / 2; }
// Number of unordered triples, repeats allowed, drawn from n pairs. It serves both as the length
// of a third-order tensor and as the offset of the first triple whose largest pair is n.
i64 tet(i64 n) { return n * (n + 1) * (n + 2) / 6; }

// The order of i and j does not matter: (1, 2) and (2, 1) both give 3 + 1 = 4. The same formula
// packs function pairs and, applied to pair numbers, pairs of pairs.
i64 pk_onecentre_tensors(i64 i, i64 j) {
  const i64 hi = std::max(i, j), lo = std::min(i, j);
  return hi * (hi + 1) / 2 + lo;
}

// Position of the unordered pair triple.
i64 triple_onecentre_tensors(i64 a, i64 b, i64 c) {
  // Three exchanges sort any triple into a >= b >= c, which the offsets need. (0, 1, 2) passes
  // through (1, 0, 2) and (1, 2, 0) to (2, 1, 0), stored at tet(2) + tri(1) + 0 = 4 + 1 + 0 = 5.
  if (a < b) std::swap(a, b);
  if (b < c) std::swap(b, c);
  if (a < b) std::swap(a, b);
  return tet(a) + tri_onecentre_tensors(b) + c;
}

int entry_of_onecentre_tensors(const qmdata_rec* q, int z, int atom) {
  // The range is tested before the table is indexed, so an element number outside 0..QM_MAX_Z
  // takes the same abort path as one without an entry.
  const int e = z >= 0 && z <= QM_MAX_Z ? q->entry_of_z[z] : -1;
  if (e < 0) {
    std::printf("\n QM model: element %d of atom %d has no parameters in \"qmdata\"\n", z, atom + 1);
    std::fflush(stdout);
    run_abort();
  }
  return e;
}

} // namespace

std::int64_t qm_onecentre_tensors_first(double* out, const double* pos, const int* elem, const qmdata_rec* q,
                                        int n) {
  (void)pos;
  i64 off = 0;
  for (int a = 0; a < n; ++a) {
    const int e = entry_of_onecentre_tensors(q, elem[a], a), L = q->l1[e];
    qm_expand_2e_params(out + off, qm_entry_doubles(q, QS_ZA)[e], L, L, L, L, 0, 0, 0);
    // Shells 0..L hold (L+1)^2 functions. For L = 1 that is 4 functions, 10 pairs and 55 doubles.
    // Readers advance by the same amount from s, so the block lengths in s must equal (L+1)^2.
    off += tri_onecentre_tensors(tri_onecentre_tensors(static_cast<i64>(L + 1) * (L + 1)));
  }
  return off;
}

std::int64_t qm_onecentre_tensors_mixed(double* out, const double* pos, const int* elem, const qmdata_rec* q,
                                        int n) {
  (void)pos;
  i64 off = 0;
  for (int a = 0; a < n; ++a) {
    const int e = entry_of_onecentre_tensors(q, elem[a], a), L1 = q->l1[e], L2 = q->l2[e];
    // Skipping leaves off unchanged, in step with the readers, for which such an atom has a
    // zero-length block.
    if (L1 < 0 || L2 < 0) continue;
    qm_expand_2e_params(out + off, qm_entry_doubles(q, QS_Z10A)[e], L2, L1, L1, L1, 1, 0, 1);
    const i64 m = static_cast<i64>(L1 + 1) * (L1 + 1), o = static_cast<i64>(L2 + 1) * (L2 + 1);
    // With L1 = 1 and L2 = 0 this is 1 * 4 * 10 = 40 doubles. There is no symmetry between the
    // last two indices, as they belong to different sets, so o * m is not halved.
    off += o * m * tri_onecentre_tensors(m);
  }
  return off;
}

std::int64_t qm_onecentre_tensors(double* out, const double* pos, const int* elem, const qmdata_rec* q, int n) {
  // The mixed store begins right where the first ends, so the first call must run before the
  // second to supply the offset.
  const i64 first = qm_onecentre_tensors_first(out, pos, elem, q, n);
  return qm_onecentre_tensors_mixed(out + first, pos, elem, q, n);
}

void qm_onecentre_tensor_sizes(std::int64_t* size1, std::int64_t* size2, const int* s, int n) {
  *size1 = 0;
  *size2 = 0;
  for (int a = 0; a < n; ++a) {
    // s[n] both ends the first set and starts the second, so atom a's second-set block begins at
    // s[n + a].
    const i64 m = s[a + 1] - s[a], o = s[n + a + 1] - s[n + a];
    *size1 += tri_onecentre_tensors(tri_onecentre_tensors(m));
    *size2 += m * o * tri_onecentre_tensors(m);
  }
}

void qm_export_onecentre_blocks(double* out, const double* store, const int* s, int n, int second) {
  if (n < 1) return;
  // Without the second-set flag only s[0..n] is read, so s may then stop at n + 1 entries.
  const i64 np = tri_onecentre_tensors(second ? s[2 * n] : s[n]);
  std::fill(out, out + tri_onecentre_tensors(np), 0.0);
  auto put = [&](i64 a, i64 b, i64 c, i64 d, double v) {
    out[pk_onecentre_tensors(pk_onecentre_tensors(a, b), pk_onecentre_tensors(c, d))] = v;
  };
  i64 off = 0;
  for (int a = 0; a < n; ++a) {
    const int s0 = s[a], m = s[a + 1] - s[a];
    // The pairs (k, l) run over the full range rather than up to (i, j), so elements off the pair
    // diagonal are written twice. That is harmless because put assigns the same stored value and
    // does not add.
    for (int i = 0; i < m; ++i)
      for (int j = 0; j <= i; ++j)
        for (int k = 0; k < m; ++k)
          for (int l = 0; l <= k; ++l)
            put(s0 + i, s0 + j, s0 + k, s0 + l, store[off + pk_onecentre_tensors(pk_onecentre_tensors(i, j), pk_onecentre_tensors(k, l))]);
    off += tri_onecentre_tensors(tri_onecentre_tensors(m));
  }
  // off now stands at the end of the first store, which is where the mixed blocks start; the loop
  // below carries on from it without a reset.
  if (!second) return;
  // [A1A1|A1A2]: the atom's first-set pair, then x1, then x2 fastest.
  for (int a = 0; a < n; ++a) {
    const int s0 = s[a], m = s[a + 1] - s[a], t0 = s[n + a], o = s[n + a + 1] - s[n + a];
    for (int i = 0, p = 0; i < m; ++i)
      for (int j = 0; j <= i; ++j, ++p)
        for (int x = 0; x < m; ++x)
          for (int y = 0; y < o; ++y)
            put(s0 + i, s0 + j, s0 + x, t0 + y, store[off + (static_cast<i64>(p) * m + x) * o + y]);
    off += static_cast<i64>(m) * o * tri_onecentre_tensors(m);
  }
}

void qm_three_pair_tensor(double* out, const double* params, int L) {
  if (L < 0) return;
  const i64 n = static_cast<i64>(L + 1) * (L + 1), b = tri_onecentre_tensors(n);
  std::fill(out, out + tet(b), 0.0);
  std::vector<double> block;
  int at = 0;
  // The bounds keep l1 >= l2, l3 >= l4, l5 >= l6 and the shell pairs in descending lexicographic
  // order, so each unordered triple of shell pairs comes once. For L = 1 the three shell pairs
  // give tet(3) = 10 passes. Changing the loop order would pair parameters with the wrong shells,
  // since they are consumed in sequence.
  for (int l1 = 0; l1 <= L; ++l1)
    for (int l2 = 0; l2 <= l1; ++l2)
      for (int l3 = 0; l3 <= l1; ++l3)
        for (int l4 = 0; l4 <= (l3 == l1 ? l2 : l3); ++l4)
          for (int l5 = 0; l5 <= l3; ++l5)
            for (int l6 = 0; l6 <= (l5 == l3 ? l4 : l5); ++l6) {
              const int d[6] = {2 * l6 + 1, 2 * l5 + 1, 2 * l4 + 1, 2 * l3 + 1, 2 * l2 + 1, 2 * l1 + 1};
              block.assign(static_cast<std::size_t>(d[0] * d[1] * d[2] * d[3] * d[4] * d[5]), 0.0);
              // Called with the shells reversed, the block consumes the
              // couplings in the list's order (first pair's order outer);
              // its index order is l6 fastest, l1 slowest.
              const int used = nddo_three_pair_invariant_block(block.data(), params + at, l6, l5, l4, l3, l2, l1);
              // A combination that consumes no parameters keeps the zeros from the fill, and the
              // parameter position stays put.
              if (used == 0) continue;
              at += used;
              for (int m1 = 0; m1 < d[5]; ++m1)
                for (int m2 = 0; m2 < d[4]; ++m2)
                  for (int m3 = 0; m3 < d[3]; ++m3)
                    for (int m4 = 0; m4 < d[2]; ++m4)
                      for (int m5 = 0; m5 < d[1]; ++m5)
                        for (int m6 = 0; m6 < d[0]; ++m6) {
                          const auto e = static_cast<std::size_t>(
                              m6 + d[0] * (m5 + d[1] * (m4 + d[2] * (m3 + d[3] * (m2 + d[4] * m1)))));
                          // Shell l starts at function l * l, so l = 1 covers functions 1..3 and l
                          // = 2 covers 4..8.
                          const i64 P = pk_onecentre_tensors(l1 * l1 + m1, l2 * l2 + m2), Q = pk_onecentre_tensors(l3 * l3 + m3, l4 * l4 + m4);
                          const i64 R = pk_onecentre_tensors(l5 * l5 + m5, l6 * l6 + m6);
                          // When shells coincide, several component sets reach one slot, such as
                          // m1 and m2 exchanged for l1 = l2. The value is assigned, not added, so
                          // repeats do not accumulate; the last one stays.
                          out[triple_onecentre_tensors(P, Q, R)] = block[e];
                        }
            }
}

std::int64_t qm_cubic_tensors(double* out, const double* pos, const int* elem, const qmdata_rec* q, int n) {
  (void)pos;
  // Nothing is written to out in this case, while qm_cubic_tensor_size works from s alone and
  // still reports the full length.
  if (!q->options.ha_read || n < 1) return 0;
  i64 off = 0;
  for (int a = 0; a < n; ++a) {
    const int e = elem[a] >= 0 && elem[a] <= QM_MAX_Z ? q->entry_of_z[elem[a]] : -1;
    if (e < 0) {
      std::printf("\n QM model: element %d of atom %d has no parameters in \"qmdata\"\n", elem[a], a + 1);
      std::fflush(stdout);
      run_abort();
    }
    const int L = q->l1[e];
    qm_three_pair_tensor(out + off, qm_entry_doubles(q, QS_HA)[e], L);
    off += tet(tri_onecentre_tensors(static_cast<i64>(L + 1) * (L + 1)));
  }
  return off;
}

void qm_cubic_tensor_size(std::int64_t* size, const int* s, int n) {
  *size = 0;
  for (int a = 0; a < n; ++a) *size += tet(tri_onecentre_tensors(s[a + 1] - s[a]));
}

void qm_fock_cubic_onecentre(double* F, const double* P, const double* R, const double* tensor, const int* s,
                             int n) {
  if (!tensor) return;
  if (!R) R = P;
  std::vector<double> wp, wr;
  i64 off = 0;
  for (int a = 0; a < n; ++a) {
    const int s0 = s[a], m = s[a + 1] - s[a];
    const i64 b = tri_onecentre_tensors(m);
    wp.resize(static_cast<std::size_t>(b));
    wr.resize(static_cast<std::size_t>(b));
    for (int i = 0, p = 0; i < m; ++i)
      for (int j = 0; j <= i; ++j, ++p) {
        // A sum over ordered pairs is folded onto the stored ones: the off-diagonal pair stands
        // for (i, j) and (j, i). With two functions the weights 1, 2, 1 account for all four
        // ordered pairs.
        const double w = i == j ? 1.0 : 2.0;
        wp[static_cast<std::size_t>(p)] = w * P[pk_onecentre_tensors(s0 + i, s0 + j)];
        wr[static_cast<std::size_t>(p)] = w * R[pk_onecentre_tensors(s0 + i, s0 + j)];
      }
    const double* T = tensor + off;
    for (int i = 0, p = 0; i < m; ++i)
      for (int j = 0; j <= i; ++j, ++p) {
        double f = 0.0;
        // Both pair loops run over the full range because R and P may differ, so exchanging k and
        // l changes the product even though T does not change. The work per atom grows as b^3;
        // nine functions give b = 45 and 91125 terms.
        for (i64 k = 0; k < b; ++k)
          for (i64 l = 0; l < b; ++l) f += T[triple_onecentre_tensors(p, k, l)] * wr[static_cast<std::size_t>(k)] * wp[static_cast<std::size_t>(l)];
        F[pk_onecentre_tensors(s0 + i, s0 + j)] += f;
      }
    off += tet(b);
  }
}

void qm_export_cubic_blocks(double* out, const double* dD, const double* cubic, const int* s, int n) {
  if (!cubic) return;
  std::vector<double> w;
  i64 off = 0;
  for (int a = 0; a < n; ++a) {
    const int s0 = s[a], m = s[a + 1] - s[a];
    const i64 b = tri_onecentre_tensors(m);
    // The atom block of dD over its pairs, off-diagonal pairs counted twice.
    w.resize(static_cast<std::size_t>(b));
    for (int i = 0, p = 0; i < m; ++i)
      for (int j = 0; j <= i; ++j, ++p)
        w[static_cast<std::size_t>(p)] = (i == j ? 1.0 : 2.0) * dD[pk_onecentre_tensors(s0 + i, s0 + j)];
    const double* T = cubic + off;
    // Here the target is added to, so each pair of pairs must be visited once only: the bounds on
    // k and l keep q <= p. For (i, j) = (1, 0), p = 1 and q takes 0 and 1. Since out is not zeroed
    // here, an export that clears the same array has to come before this call.
    for (int i = 0, p = 0; i < m; ++i)
      for (int j = 0; j <= i; ++j, ++p)
        for (int k = 0; k <= i; ++k)
          for (int l = 0; l <= (k == i ? j : k); ++l) {
            const i64 q = tri_onecentre_tensors(k) + l;
            double v = 0.0;
            for (i64 c = 0; c < b; ++c) v += T[triple_onecentre_tensors(p, q, c)] * w[static_cast<std::size_t>(c)];
            out[pk_onecentre_tensors(pk_onecentre_tensors(s0 + i, s0 + j), pk_onecentre_tensors(s0 + k, s0 + l))] += v;
          }
    off += tet(b);
  }
}

} // namespace talvero
