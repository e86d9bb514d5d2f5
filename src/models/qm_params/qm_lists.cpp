// The 17 index-list generators of the QM parameter set.
#include "models/qm_params/qm_lists.hpp"

#include <algorithm>
#include <cstdlib>
#include <initializer_list>

namespace talvero {

namespace {

// Appends one byte string per tuple and counts them.
class ListOut {
public:
  // A null dest turns the run into a pure count, so one generator serves both to size a buffer and
  // to fill it. A non-null dest must have room for count times entry width bytes; nothing here
  // checks the end.
  explicit ListOut(qm_list_byte* dest) : dest_(dest) {}
  // Each call must pass as many values as the family's entry width, since the tuples lie back to
  // back without separators.
  void put(std::initializer_list<int> bytes) {
    // Values pass through signed char, so a negative one is kept as its two's-complement byte: -1
    // is stored as 255, and a reader must cast back through signed char to get -1.
    if (dest_)
      for (int b : bytes) *dest_++ = static_cast<qm_list_byte>(static_cast<signed char>(b));
    ++count_;
  }
  int count() const { return count_; }

private:
  qm_list_byte* dest_;
  int count_ = 0;
};

// Lower and upper end of the coupling set S(a, b) = {|a-b|, |a-b|+2, .., a+b}.
int s_lo(int a, int b) { return std::abs(a - b); }
int s_hi(int a, int b) { return a + b; }
// The parity test matters as much as the range: S(1, 2) is {1, 3}, so 2 lies between the ends but
// is refused.
bool in_s(int k, int a, int b) { return k >= s_lo(a, b) && k <= s_hi(a, b) && (k - s_lo(a, b)) % 2 == 0; }

// L in S(l1, l2) and S(l3, l4): the common values, ascending.
template <class F>
void common_l(int l1, int l2, int l3, int l4, F&& f) {
  // The values of S(a, b) all have the parity of a+b, so an odd total means that the two sets
  // share nothing. Without this exit (1 1 | 1 0) would yield L = 1 from the range ends alone,
  // although S(1, 1) is {0, 2}.
  if ((l1 + l2 + l3 + l4) % 2 != 0) return;
  // Both lower ends now have equal parity, so steps of 2 from the larger one stay in both sets: (2
  // 2 | 1 1) has {0, 2, 4} and {0, 2} and gives L = 0, 2.
  const int lo = std::max(s_lo(l1, l2), s_lo(l3, l4));
  const int hi = std::min(s_hi(l1, l2), s_hi(l3, l4));
  for (int L = lo; L <= hi; L += 2) f(L);
}

// (l3, l4) <= (l1, l2) lexicographically.
bool lex_le(int l3, int l4, int l1, int l2) { return l3 < l1 || (l3 == l1 && l4 <= l2); }

// Pairs (KA, KB), KA in S(l1, l2) and KB in S(l3, l4), by KA+KB ascending and
// for equal sums KA descending.
template <class F>
void k_pairs(int a1, int a2, int b1, int b2, F&& f) {
  // For four l of 1 both sets are {0, 2}, and the pairs come as (0,0), (2,0), (0,2), (2,2). This
  // order fixes the positions of parameter values in the lists built on it.
  const int alo = s_lo(a1, a2), ahi = s_hi(a1, a2), blo = s_lo(b1, b2), bhi = s_hi(b1, b2);
  // KA+KB has a fixed parity, hence the step of 2. Starting KA at no more than sum - blo keeps KB
  // from falling below its lower end.
  for (int sum = alo + blo; sum <= ahi + bhi; sum += 2)
    for (int ka = std::min(ahi, sum - blo); ka >= alo; ka -= 2) {
      const int kb = sum - ka;
      // KB grows as KA falls, so the first KB above its upper end finishes this sum.
      if (kb > bhi) break;
      if ((ka - alo) % 2 == 0 && kb >= blo && (kb - blo) % 2 == 0) f(ka, kb);
    }
}

// Four-index one-centre lists (l1 l2 | l3 l4; L): a bound test per tuple.
template <class Keep>
int one_centre_four(qm_list_byte* dest, int b1, int b2, int b3, int b4, Keep&& keep) {
  // The loop nest defines the list order, l1 slowest and L fastest, while the bytes are written
  // with l4 first. Reordering the loops would shift the index of every value keyed by the list.
  ListOut out(dest);
  for (int l1 = 0; l1 <= b1; ++l1)
    for (int l2 = 0; l2 <= b2; ++l2)
      for (int l3 = 0; l3 <= b3; ++l3)
        for (int l4 = 0; l4 <= b4; ++l4)
          if (keep(l1, l2, l3, l4))
            common_l(l1, l2, l3, l4, [&](int L) { out.put({l4, l3, l2, l1, L}); });
  return out.count();
}

// Two-centre lists (l1 l2 on A, l3 l4 on B; KA KB m).
template <class Keep>
int two_centre_four(qm_list_byte* dest, int b1, int b2, int b3, int b4, Keep&& keep) {
  // The two sides couple independently, with no parity condition between them: (1 0 | 0 0) gives
  // KA = 1, KB = 0, m = 0, a combination that the one-centre lists drop.
  ListOut out(dest);
  for (int l1 = 0; l1 <= b1; ++l1)
    for (int l2 = 0; l2 <= b2; ++l2)
      for (int l3 = 0; l3 <= b3; ++l3)
        for (int l4 = 0; l4 <= b4; ++l4) {
          if (!keep(l1, l2, l3, l4)) continue;
          k_pairs(l1, l2, l3, l4, [&](int ka, int kb) {
            for (int m = 0; m <= std::min(ka, kb); ++m) out.put({l4, l3, l2, l1, kb, ka, m});
          });
        }
  return out.count();
}

// The pairs of pairs (l1 l2, l3 l4) with l2 <= l1 <= n, l4 <= l3 and
// (l3, l4) <= (l1, l2) lexicographically, in lexicographic order.
template <class F>
void ordered_pair_pairs(int n, F&& f) {
  // The bound l3 <= l1 only shortens the search; lex_le removes the rest, where l3 equals l1 and
  // l4 exceeds l2. For n = 1 six pairs of pairs remain.
  for (int l1 = 0; l1 <= n; ++l1)
    for (int l2 = 0; l2 <= l1; ++l2)
      for (int l3 = 0; l3 <= l1; ++l3)
        for (int l4 = 0; l4 <= l3; ++l4)
          if (lex_le(l3, l4, l1, l2)) f(l1, l2, l3, l4);
}

// Pair lists (l1 l2; K), K in S(l1, l2), l1 <= b1 and l2 <= b2, or l2 <= l1
// where triangular.
int pair_couplings(qm_list_byte* dest, int b1, int b2, bool triangular) {
  // With triangular set, b2 is ignored and l2 runs up to l1; for b1 = 1 that gives four tuples, K
  // = 0, 1, 0 and 2.
  ListOut out(dest);
  for (int l1 = 0; l1 <= b1; ++l1)
    for (int l2 = 0; l2 <= (triangular ? l1 : b2); ++l2)
      for (int K = s_lo(l1, l2); K <= s_hi(l1, l2); K += 2) out.put({l2, l1, K});
  return out.count();
}

bool negative(std::initializer_list<int> bounds) {
  for (int b : bounds)
    if (b < 0) return true;
  return false;
}

} // namespace

// Keeps one of each set of tuples that differ only by swaps within a pair or of the two pairs. For
// n = 1 five tuples remain: one each for (00|00), (10|10) and (11|00), and L = 0, 2 for (11|11).
int qm_list_ga(qm_list_byte* dest, int n) {
  if (n < 0) return 0;
  return one_centre_four(dest, n, n, n, n, [](int l1, int l2, int l3, int l4) {
    return l2 <= l1 && l4 <= l3 && lex_le(l3, l4, l1, l2);
  });
}

// The first pair is bounded by y and the second by x, so each is triangular in itself but no order
// is imposed between them.
int qm_list_g20a(qm_list_byte* dest, int x, int y) {
  if (negative({x, y})) return 0;
  return one_centre_four(dest, y, y, x, x,
                         [](int l1, int l2, int l3, int l4) { return l2 <= l1 && l4 <= l3; });
}

// Only l1 and l2 share a role here; l3 runs to y and l4 to x, so both orders of their values are
// kept.
int qm_list_g10a(qm_list_byte* dest, int x, int y) {
  if (negative({x, y})) return 0;
  return one_centre_four(dest, y, y, y, x, [](int l1, int l2, int, int) { return l2 <= l1; });
}

int qm_list_g12a(qm_list_byte* dest, int x, int y) {
  if (negative({x, y})) return 0;
  return one_centre_four(dest, x, x, y, x, [](int l1, int l2, int, int) { return l2 <= l1; });
}

// Each pair mixes a y-bounded and an x-bounded l, so l2 <= l1 is not required; only the exchange
// of the two whole pairs is removed.
int qm_list_g11a(qm_list_byte* dest, int x, int y) {
  if (negative({x, y})) return 0;
  return one_centre_four(dest, y, x, y, x,
                         [](int l1, int l2, int l3, int l4) { return lex_le(l3, l4, l1, l2); });
}

// Three pairs in descending lexicographic order, each with its own coupling value, kept only when
// k3 lies in S(k1, k2).
int qm_list_ha(qm_list_byte* dest, int n) {
  if (n < 0) return 0;
  ListOut out(dest);
  ordered_pair_pairs(n, [&](int l1, int l2, int l3, int l4) {
    for (int l5 = 0; l5 <= l3; ++l5)
      for (int l6 = 0; l6 <= l5; ++l6) {
        // l5 <= l3 still admits l5 = l3 with l6 > l4, such as (1, 1) after (1, 0), which would
        // repeat a combination already listed in another order.
        if (!lex_le(l5, l6, l3, l4)) continue;
        for (int k1 = s_lo(l1, l2); k1 <= s_hi(l1, l2); k1 += 2)
          for (int k2 = s_lo(l3, l4); k2 <= s_hi(l3, l4); k2 += 2)
            for (int k3 = s_lo(l5, l6); k3 <= s_hi(l5, l6); k3 += 2)
              if (in_s(k3, k1, k2)) out.put({l6, l5, l4, l3, l2, l1, k3, k2, k1});
      }
  });
  return out.count();
}

int qm_list_fb(qm_list_byte* dest, int x, int y) {
  if (negative({x, y})) return 0;
  ListOut out(dest);
  for (int l1 = 0; l1 <= y; ++l1)
    for (int l2 = 0; l2 <= x; ++l2)
      for (int m = 0; m <= std::min(l1, l2); ++m) out.put({l2, l1, m});
  return out.count();
}

int qm_list_qa(qm_list_byte* dest, int n) {
  if (n < 0) return 0;
  return pair_couplings(dest, n, n, true);
}

int qm_list_q1a(qm_list_byte* dest, int x, int y) {
  if (negative({x, y})) return 0;
  return pair_couplings(dest, y, x, false);
}

int qm_list_gb(qm_list_byte* dest, int x, int y) {
  if (negative({x, y})) return 0;
  return two_centre_four(dest, y, y, x, x,
                         [](int l1, int l2, int l3, int l4) { return l2 <= l1 && l4 <= l3; });
}

int qm_list_g10b(qm_list_byte* dest, int x, int y, int z) {
  if (negative({x, y, z})) return 0;
  return two_centre_four(dest, z, z, y, x, [](int l1, int l2, int, int) { return l2 <= l1; });
}

// The bounds run opposite to the indices: l1 goes to z and l4 to w. All four have separate roles,
// so nothing is filtered.
int qm_list_g11b(qm_list_byte* dest, int w, int x, int y, int z) {
  if (negative({w, x, y, z})) return 0;
  return two_centre_four(dest, z, y, x, w, [](int, int, int, int) { return true; });
}

// KA and KB come in plain nested order, KA slowest, unlike the order by sum of k_pairs: four l of
// 1 give (0,0), (0,2), (2,0), (2,2), each followed by its K values.
int qm_list_vb(qm_list_byte* dest, int n) {
  if (n < 0) return 0;
  ListOut out(dest);
  ordered_pair_pairs(n, [&](int l1, int l2, int l3, int l4) {
    for (int ka = s_lo(l1, l2); ka <= s_hi(l1, l2); ka += 2)
      for (int kb = s_lo(l3, l4); kb <= s_hi(l3, l4); kb += 2)
        for (int K = s_lo(ka, kb); K <= s_hi(ka, kb); K += 2) out.put({l4, l3, l2, l1, kb, ka, K});
  });
  return out.count();
}

// A chain of couplings: l1 and l2 give k1, k1 and l3 give k2, and m is limited by k2 and l4. The
// bytes hold k1 before k2, whereas gb writes kb before ka.
int qm_list_yb(qm_list_byte* dest, int x, int y) {
  if (negative({x, y})) return 0;
  ListOut out(dest);
  for (int l1 = 0; l1 <= y; ++l1)
    for (int l2 = 0; l2 <= l1; ++l2)
      for (int l3 = 0; l3 <= y; ++l3)
        for (int l4 = 0; l4 <= x; ++l4)
          for (int k1 = s_lo(l1, l2); k1 <= s_hi(l1, l2); k1 += 2)
            for (int k2 = s_lo(k1, l3); k2 <= s_hi(k1, l3); k2 += 2)
              for (int m = 0; m <= std::min(k2, l4); ++m) out.put({l4, l3, l2, l1, k1, k2, m});
  return out.count();
}

// KA couples l1 with l3 and KB couples l2 with l4, not the neighbours as in gb. So l1 = l3 = 1
// with l2 = l4 = 0 gives KA = 0 and 2 with KB = 0, two tuples.
int qm_list_wb(qm_list_byte* dest, int x, int y) {
  if (negative({x, y})) return 0;
  ListOut out(dest);
  for (int l1 = 0; l1 <= y; ++l1)
    for (int l2 = 0; l2 <= x; ++l2)
      for (int l3 = 0; l3 <= l1; ++l3)
        for (int l4 = 0; l4 <= x; ++l4) {
          if (!lex_le(l3, l4, l1, l2)) continue;
          k_pairs(l1, l3, l2, l4, [&](int ka, int kb) {
            for (int m = 0; m <= std::min(ka, kb); ++m) out.put({l4, l3, l2, l1, kb, ka, m});
          });
        }
  return out.count();
}

// For each q, p runs 0, 1, -1, 2, -2 and so on; at q = 0 the negative p are left out. With l1 = l2
// = 1 that makes two tuples for q = 0 and three for q = 1.
int qm_list_fc(qm_list_byte* dest, int x, int y) {
  if (negative({x, y})) return 0;
  ListOut out(dest);
  for (int l1 = 0; l1 <= y; ++l1)
    for (int l2 = 0; l2 <= x; ++l2)
      for (int q = 0; q <= l1; ++q) {
        out.put({l2, l1, 0, q});
        for (int p = 1; p <= l2; ++p) {
          out.put({l2, l1, p, q});
          if (q > 0) out.put({l2, l1, -p, q});
        }
      }
  return out.count();
}

// For n = 1 the list has seven tuples: one for (0 0), two for (1 0), and one plus three for (1 1)
// with K = 0 and 2.
int qm_list_uc(qm_list_byte* dest, int n) {
  if (n < 0) return 0;
  ListOut out(dest);
  for (int l1 = 0; l1 <= n; ++l1)
    for (int l2 = 0; l2 <= l1; ++l2)
      for (int K = s_lo(l1, l2); K <= s_hi(l1, l2); K += 2)
        for (int m = 0; m <= K; ++m) out.put({l2, l1, K, m});
  return out.count();
}

namespace {

// The first numbers must follow on without gaps, each family taking 4^arity numbers: g10b starts
// at 128 and has 64, so g11b starts at 192. The last, uc, ends at 499. The row order is tied to
// the case numbers in qm_list_run.
constexpr qm_list_family FAMILIES[QM_LIST_FAMILIES] = {
    {"ga", 0, 1, QM_LIST_W_GA},    {"g20a", 4, 2, QM_LIST_W_GA},  {"g10a", 20, 2, QM_LIST_W_GA},
    {"g12a", 36, 2, QM_LIST_W_GA}, {"g11a", 52, 2, QM_LIST_W_GA}, {"ha", 68, 1, QM_LIST_W_HA},
    {"fb", 72, 2, QM_LIST_W_FB},   {"qa", 88, 1, QM_LIST_W_FB},   {"q1a", 92, 2, QM_LIST_W_FB},
    {"vb", 108, 1, QM_LIST_W_GB},  {"gb", 112, 2, QM_LIST_W_GB},  {"g10b", 128, 3, QM_LIST_W_GB},
    {"g11b", 192, 4, QM_LIST_W_GB}, {"yb", 448, 2, QM_LIST_W_GB}, {"wb", 464, 2, QM_LIST_W_GB},
    {"fc", 480, 2, QM_LIST_W_FC},  {"uc", 496, 1, QM_LIST_W_FC},
};

// Each bound takes the values 0 to 3, two bits apiece.
int family_size(const qm_list_family& f) { return 1 << (2 * f.arity); }

} // namespace

const qm_list_family* qm_list_families() { return FAMILIES; }

// The scan from the last family stops at the first start not above the number. The upper check
// then refuses 500 and more, and a negative number falls through to -1.
int qm_list_family_of(int list) {
  for (int f = QM_LIST_FAMILIES - 1; f >= 0; --f)
    if (list >= FAMILIES[f].first) return list < FAMILIES[f].first + family_size(FAMILIES[f]) ? f : -1;
  return -1;
}

// Reads the offset in the family as base-4 digits, lowest first, and sets unused places to -1.
// List 150 is g10b with offset 22 = 2 + 4*1 + 16*1, so args = {2, 1, 1, -1}. The number must lie
// in 0..499, since the family index is used without a test.
void qm_list_args(int list, int args[4]) {
  const qm_list_family& f = FAMILIES[qm_list_family_of(list)];
  int rest = list - f.first;
  for (int a = 0; a < 4; ++a) {
    args[a] = a < f.arity ? rest % 4 : -1;
    rest /= 4;
  }
}

// The same precondition on the number holds as for qm_list_args, which runs first. List 150
// becomes qm_list_g10b(dest, 2, 1, 1).
int qm_list_run(int list, qm_list_byte* dest) {
  int a[4];
  qm_list_args(list, a);
  switch (qm_list_family_of(list)) {
  case 0: return qm_list_ga(dest, a[0]);
  case 1: return qm_list_g20a(dest, a[0], a[1]);
  case 2: return qm_list_g10a(dest, a[0], a[1]);
  case 3: return qm_list_g12a(dest, a[0], a[1]);
  case 4: return qm_list_g11a(dest, a[0], a[1]);
  case 5: return qm_list_ha(dest, a[0]);
  case 6: return qm_list_fb(dest, a[0], a[1]);
  case 7: return qm_list_qa(dest, a[0]);
  case 8: return qm_list_q1a(dest, a[0], a[1]);
  case 9: return qm_list_vb(dest, a[0]);
  case 10: return qm_list_gb(dest, a[0], a[1]);
  case 11: return qm_list_g10b(dest, a[0], a[1], a[2]);
  case 12: return qm_list_g11b(dest, a[0], a[1], a[2], a[3]);
  case 13: return qm_list_yb(dest, a[0], a[1]);
  case 14: return qm_list_wb(dest, a[0], a[1]);
  case 15: return qm_list_fc(dest, a[0], a[1]);
  case 16: return qm_list_uc(dest, a[0]);
  default: return 0;
  }
}

} // namespace talvero
