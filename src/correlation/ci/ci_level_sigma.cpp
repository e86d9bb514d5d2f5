/*
 * Computes products of the level-blocked determinant Hamiltonian with a vector, the same blocks as
 * dense matrices, and <S^2> of given vectors. The public sigma and matrix kernels go through
 * run_kernel, which broadcasts the inputs, prepares a Frame of lookup tables and calls couple or
 * couple_dense on the rows this process owns before a sum reduction. Both of those draw their
 * couplings from same_spin_entries (one spin changes) and replacement_lists (one replacement or
 * occupation per spin). The two drivers over all blocks must make the same sequence of kernel
 * calls on every process, since each call is collective. The spin-square routine sends no messages
 * and works from the strings alone.
 */
#include "correlation/ci/ci_level_sigma.hpp"

#include "correlation/ci/ci_level_hamiltonian.hpp"
#include "correlation/ci/ci_reference_fock.hpp"

#include "correlation/ci/ci_strings.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Packed twice: first each orbital pair, then the pair of pairs, so the order inside a pair and of
// the two pairs does not matter.
inline double eri_at_level_sigma(const double* eri, int i, int j, int k, int l) {
  return eri[dci_pair_index(dci_pair_index(i, j), dci_pair_index(k, l))];
}

// Narrowed to int, so the tuple counts of one spin must fit an int; products of counts are formed
// in 64 bits elsewhere.
int count_level_sigma(int m, int l) { return int(dci_full_string_count(m, l)); }

// Strings of one spin (m electrons, n orbitals) at level l, hole-major
// (index ih * P + ip): ascending occupied orbitals and the phase of the
// in-place replacement against ascending order.
struct Strings {
  // m electrons, level l, H hole tuples and P particle tuples; string number s splits into s / P
  // and s % P.
  int m = 0, l = 0, H = 0, P = 0;
  std::vector<int> occ;          // m per string
  // Holes are orbital numbers below m, while particles are counted from m, so particle value 0 is
  // orbital m.
  std::vector<int> holes, parts; // tuple lists, l per tuple
  std::vector<double> phase;
  int size() const { return H * P; }
};

// The tuples have to be ascending and listed in the order that edit_rank computes, because
// edited_index turns a rank directly into an index of these arrays.
Strings make_strings(int m, int n, int l) {
  Strings s;
  s.m = m;
  s.l = l;
  // A negative level gives an empty set with H = P = 0.
  if (l < 0) return s;
  s.H = count_level_sigma(m, l);
  s.P = count_level_sigma(n - m, l);
  s.holes = dci_tuple_list(m, l);
  s.parts = dci_tuple_list(n - m, l);
  const std::vector<int>& holes = s.holes;
  const std::vector<int>& parts = s.parts;
  s.occ.resize(static_cast<std::size_t>(s.size()) * m);
  s.phase.resize(static_cast<std::size_t>(s.size()));
  for (int ih = 0; ih < s.H; ++ih) {
    const int* h = holes.data() + i64(ih) * l;
    // Moving the particle in slot h[k] to its final slot m - l + k takes m - l + k - h[k] swaps;
    // summed over k this has the parity of l (m - l) plus the sum of h[k] - k. For m = 3 and hole
    // 1, (0, a, 2) becomes (0, 2, a) by one swap, and the formula gives 2 + 1 = 3, odd too.
    int parity = l * (m - l);
    for (int k = 0; k < l; ++k) parity += h[k] - k;
    for (int ip = 0; ip < s.P; ++ip) {
      const int* a = parts.data() + i64(ip) * l;
      int* o = s.occ.data() + (i64(ih) * s.P + ip) * m;
      int t = 0, k = 0;
      // One pass drops the holes, which works with a single cursor k only because the hole tuple
      // ascends.
      for (int x = 0; x < m; ++x) {
        if (k < l && h[k] == x) {
          ++k;
          continue;
        }
        o[t++] = x;
      }
      // Particles lie above every reference orbital, so appending them keeps the string ascending.
      for (int j = 0; j < l; ++j) o[t++] = m + a[j];
      // The sign depends on the holes alone and is the same for all particle tuples of one hole
      // tuple.
      s.phase[static_cast<std::size_t>(ih) * s.P + ip] = parity % 2 ? -1.0 : 1.0;
    }
  }
  return s;
}

// Rank (sum over k of C(x_k, k+1)) of the sorted set s of l values without
// the values r1, r2 and with a1 < a2 added (-1: none), and in shift the sum
// of x_k - k over the new set. Every position k read stays below the
// table's rows.
inline int edit_rank(const int* s, int l, int r1, int r2, int a1, int a2, const int* T, int len,
                     int& shift) {
  // Merges the kept values with the added ones in ascending order, k being the position in the new
  // set. From {0, 2} with 0 removed and 3 added, 2 lands at position 0 and 3 at position 1: rank
  // C(2,1) + C(3,2) = 2 + 3 = 5 and shift 2 + 2 = 4.
  int rank = 0, k = 0, ai = 0;
  const int adds[2] = {a1, a2};
  // Additions must fill a1 before a2, since a negative a1 means there are none.
  const int nadd = a1 < 0 ? 0 : a2 < 0 ? 1 : 2;
  shift = 0;
  for (int j = 0; j <= l; ++j) {
    // The extra pass at j = l uses a value above any orbital, which flushes additions larger than
    // the last element without reading past the tuple.
    const int x = j < l ? s[j] : 1 << 30;
    while (ai < nadd && adds[ai] < x) {
      rank += T[k * len + adds[ai]];
      shift += adds[ai] - k;
      ++k;
      ++ai;
    }
    if (j == l) break;
    if (x == r1 || x == r2) continue;
    rank += T[k * len + x];
    shift += x - k;
    ++k;
  }
  return rank;
}

// Level of the string after removing the orbitals rem and adding add:
// each removed reference orbital opens a hole, each removed particle closes
// one, and the added orbitals the reverse (holes and particles stay equal).
inline int edited_level(int l, int m, const int* rem, const int* add, int nr) {
  // Moving an electron from below m to an orbital from m on adds 2 to d and raises the level by
  // one; the opposite move lowers it, and a move within one side adds 0. Each pair contributes an
  // even amount, so the halving is exact.
  int d = 0;
  for (int k = 0; k < nr; ++k) d += (rem[k] < m ? 1 : -1) + (add[k] < m ? -1 : 1);
  return l + d / 2;
}

// Index (hole-major, P particle tuples per hole tuple) and phase of the
// string of level ls made from the one with hole tuple H and particle tuple
// Pt (level l, m electrons) by removing the orbitals rem and adding add
// (nr of each, ascending).
inline void edited_index(const int* H, const int* Pt, int l, int m, const int* rem,
                         const int* add, int nr, int ls, int P, const int* T, int len, int& index,
                         double& phase) {
  // The value -1 matches no orbital as a removal and stands for none as an addition, so unused
  // slots need no special case.
  int hr[2] = {-1, -1}, ha[2] = {-1, -1}, pr[2] = {-1, -1}, pa[2] = {-1, -1};
  int nhr = 0, nha = 0, npr = 0, npa = 0;
  for (int k = 0; k < nr; ++k) {
    // The roles swap for reference orbitals: removing an electron there adds a hole, and filling
    // one removes a hole. As rem and add ascend, the additions reach edit_rank in ascending order.
    if (rem[k] < m) ha[nha++] = rem[k];
    else pr[npr++] = rem[k] - m;
    if (add[k] < m) hr[nhr++] = add[k];
    else pa[npa++] = add[k] - m;
  }
  int shift = 0, unused = 0;
  const int ih = edit_rank(H, l, hr[0], hr[1], ha[0], ha[1], T, len, shift);
  const int ip = edit_rank(Pt, l, pr[0], pr[1], pa[0], pa[1], T, len, unused);
  // P has to be the particle tuple count of level ls, the level of the result, not that of the
  // starting string.
  index = ih * P + ip;
  // Same parity rule as in make_strings, taken from the shift of the new hole tuple, so the phase
  // needs no lookup in the resulting string set.
  phase = (ls * (m - ls) + shift) % 2 ? -1.0 : 1.0;
}

// One entry of a string coupling list: source string, integral pair (for
// the opposite-spin lists) or value (same-spin lists), and factor.
struct Entry {
  int source;
  int pair;
  double value;
};

// Entries written into storage sized once (no growth inside the loops).
struct EntryList {
  // The vector's size is the capacity; only the first count_level_sigma elements belong to the
  // current list, and begin and end span just those.
  std::vector<Entry> v;
  std::size_t count_level_sigma = 0;
  void reset(std::size_t bound) {
    if (v.size() < bound) v.resize(bound);
    count_level_sigma = 0;
  }
  // Does not grow the storage, so reset must come first with a bound that covers all additions.
  void add(const Entry& e) { v[count_level_sigma++] = e; }
  const Entry* begin() const { return v.data(); }
  const Entry* end() const { return v.data() + count_level_sigma; }
};

// Most couplings one string of m electrons in n orbitals can have: itself,
// singles and doubles.
std::size_t coupling_bound(int m, int n) {
  // An upper bound, not the exact count: for m = 2, n = 4 it gives 1 + 6 + 6 = 13, while 1 + 4 + 1
  // = 6 couplings exist. With m = 0 the unsigned e - 1 wraps, but it is multiplied by 0 and the
  // bound is 1.
  const std::size_t e = std::size_t(m), u = std::size_t(n - m);
  return 1 + e * (u + 1) + e * (e - 1) / 2 * (u * (u - 1) / 2 + u * e + e * (e - 1) / 2);
}

// Read-only context of one kernel call. The pointers h and eri are borrowed from run_kernel and
// must outlive the frame; the tables are owned.
struct Frame {
  int na, nb, n, len;
  std::vector<int> T;
  // Stays null for couplings without a one-electron part; those reach neither the diagonal nor the
  // single-replacement branch of same_spin_entries.
  const double* h = nullptr; // one-electron operator (packed), when needed
  const double* eri = nullptr;
  double eref = 0.0; // subtracted on the diagonal of the same block
  // The integrals unpacked over orbital pairs: (ij|kl) = G[pr[i n + j] v2 +
  // pr[k n + l]], v2 = n(n+1)/2.
  int v2 = 0;
  // Maps every ordered pair (i, j) to its packed pair number, so the inner loops avoid computing
  // it.
  std::vector<int> pr;
  // Full square of v2 x v2 values rather than a triangle: the integrals of one pair lie in one
  // contiguous row, which the alpha-beta loop of couple scans. For n = 4 this is 100 values
  // against 55 packed.
  std::vector<double> G;
  double g(int i, int j, int k, int l) const {
    return G[std::size_t(pr[i * n + j]) * v2 + pr[k * n + l]];
  }
};

// Occupation flags and counts of occupied orbitals below each orbital.
// The empty orbitals below m (empty[0]) and from m (empty[1]), ne of each.
struct Occupation {
  // below has n + 1 entries and below[x] counts the occupied orbitals under x, which is what the
  // sign rules of the replacements use.
  std::vector<char> bit;
  std::vector<int> below;
  // Both lists are allocated for n orbitals once; entries from ne[side] on are left over from
  // earlier strings and must not be read.
  std::vector<int> empty[2];
  int ne[2] = {0, 0};
  explicit Occupation(int n)
      : bit(static_cast<std::size_t>(n), 0), below(static_cast<std::size_t>(n) + 1, 0),
        empty{std::vector<int>(static_cast<std::size_t>(n)), std::vector<int>(static_cast<std::size_t>(n))} {}
  // Rebuilds everything from scratch, so one object can serve string after string. The empty lists
  // come out ascending, which the double replacements rely on for a < b.
  void set(const int* occ, int m) {
    std::fill(bit.begin(), bit.end(), 0);
    for (int k = 0; k < m; ++k) bit[occ[k]] = 1;
    ne[0] = ne[1] = 0;
    for (std::size_t x = 0; x < bit.size(); ++x) {
      below[x + 1] = below[x] + bit[x];
      if (!bit[x]) {
        const int side = int(x) < m ? 0 : 1;
        empty[side][ne[side]++] = int(x);
      }
    }
  }
};

// Same-spin Hamiltonian between target string t (level of tgt) and the
// source strings (level of src) of one spin: list = {(s, <s|H|t> in the
// level phases)}; E_ref is subtracted on the diagonal when `same`. o is
// work space; list keeps its capacity from call to call.
void same_spin_entries(const Frame& f, const Strings& tgt, int t, const Strings& src, int n,
                       bool same, Occupation& o, EntryList& list) {
  // Works from the target string: it removes and adds orbitals to reach each coupled source
  // string, whose index comes from edited_index rather than from a search. Only electrons of this
  // spin enter; repulsion with the other spin comes from replacement_lists.
  const int m = tgt.m, l = tgt.l, ls = src.l;
  const int dl = std::abs(l - ls);
  const int* T = f.T.data();
  list.reset(coupling_bound(m, n));
  const int* occ = tgt.occ.data() + i64(t) * m;
  const int* H = tgt.holes.data() + i64(t / tgt.P) * l;
  const int* Pt = tgt.parts.data() + i64(t % tgt.P) * l;
  o.set(occ, m);
  const int* cnt = o.below.data();
  const double pt = tgt.phase[t];
  const std::vector<int>* empty = o.empty;
  const int* ne = o.ne;
  // Diagonal of one spin: h_ii over the occupied orbitals plus Coulomb minus exchange once per
  // pair.
  if (dl == 0) {
    double v = 0.0;
    for (int k = 0; k < m; ++k) {
      const int i = occ[k];
      v += f.h[dci_pair_index(i, i)];
      for (int j = 0; j < k; ++j) v += f.g(i, i, occ[j], occ[j]) - f.g(i, occ[j], i, occ[j]);
    }
    // Requested for the alpha list only; subtracting it in the beta list too would count E_ref
    // twice.
    if (same) v -= f.eref;
    list.add({t, 0, v});
  }
  if (dl <= 1)
    for (int k = 0; k < m; ++k) {
      const int i = occ[k];
      // Level change 2 (ls - l) = (removed: +1 below m, -1 from m) + (added: -1, +1).
      const int need = 2 * (ls - l) - (i < m ? 1 : -1);
      // For ls = l + 1 an electron below m gives need = 2 - 1 = 1 and goes to an orbital from m
      // on, while one from m gives 3 and cannot contribute. For ls = l each electron stays on its
      // own side of m.
      if (need != 1 && need != -1) continue;
      const int side = need > 0 ? 1 : 0;
      for (int e = 0; e < ne[side]; ++e) {
        const int a = empty[side][e];
        int s;
        double ps;
        edited_index(H, Pt, l, m, &i, &a, 1, ls, src.P, T, f.len, s, ps);
        // Electrons below i, plus electrons below a once i is gone. From (0, 1, 3), moving 0 to 2
        // gives 0 + 2 - 1 = 1, odd, as (2, 1, 3) needs one swap to ascend.
        const int parity = cnt[i] + cnt[a] - (i < a ? 1 : 0);
        double v = f.h[dci_pair_index(a, i)];
        // The sum may include kk = i, because its Coulomb and exchange terms are then the same
        // integral and cancel.
        for (int j = 0; j < m; ++j) {
          const int kk = occ[j];
          v += f.g(a, i, kk, kk) - f.g(a, kk, kk, i);
        }
        // The factors pt and ps turn the sign for ascending orbital order into the one for the
        // level phases in which the coefficients are stored.
        list.add({s, 0, (parity % 2 ? -pt : pt) * ps * v});
      }
    }
  // Double replacements. k1 < k2 visits each pair of electrons once with rem ascending.
  for (int k2 = 1; k2 < m; ++k2)
    for (int k1 = 0; k1 < k2; ++k1) {
      const int rem[2] = {occ[k1], occ[k2]};
      const int i = rem[0], j = rem[1];
      const int need = 2 * (ls - l) - (i < m ? 1 : -1) - (j < m ? 1 : -1);
      // need is the sum of two terms, +1 for an orbital added from m on and -1 for one below. For
      // ls = l + 2 and two electrons below m it is 4 - 2 = 2, so both go above; 0 means one on
      // each side.
      if (need != -2 && need != 0 && need != 2) continue;
      // a < b: both below m, one each side, or both from m.
      const int sa = need == 2 ? 1 : 0, sb = need == -2 ? 0 : 1;
      for (int eb = 0; eb < ne[sb]; ++eb) {
        const int b = empty[sb][eb];
        // On a common side a runs only over the orbitals before b, so each pair is formed once; on
        // different sides a < b holds by itself.
        const int na_ = sa == sb ? eb : ne[sa];
        for (int ea = 0; ea < na_; ++ea) {
          const int a = empty[sa][ea];
          const int add[2] = {a, b};
          int s;
          double ps;
          edited_index(H, Pt, l, m, rem, add, 2, ls, src.P, T, f.len, s, ps);
          // Signs of removing i, then j (one electron fewer below it), then adding b, then a.
          // Adding b first leaves the count for a unchanged, since a < b.
          const int parity = cnt[i] + cnt[j] - 1 + cnt[b] - (i < b) - (j < b) + cnt[a] - (i < a) -
                             (j < a);
          const double v = f.g(a, i, b, j) - f.g(a, j, b, i);
          list.add({s, 0, (parity % 2 ? -pt : pt) * ps * v});
        }
      }
    }
}

// Replacement lists for the opposite-spin coupling: list[t] = {(s, pair(x,
// y), phase)} with s = a+_x a_y t (x = y occupied for equal levels).
void replacement_lists(const Frame& f, const Strings& tgt, const Strings& src, int n,
                       std::vector<int>& first, std::vector<Entry>& list) {
  // Produces compressed rows: the entries of target string t are list[first[t]] up to, not
  // including, list[first[t + 1]]. The offsets are ints, so the total number of entries must fit
  // one.
  const int m = tgt.m, l = tgt.l, ls = src.l;
  first.assign(static_cast<std::size_t>(tgt.size()) + 1, 0);
  list.clear();
  list.reserve(static_cast<std::size_t>(tgt.size()) * (std::size_t(m) * (n - m + 1) + 1));
  Occupation o(n);
  for (int t = 0; t < tgt.size(); ++t) {
    first[t] = static_cast<int>(list.size());
    const int* occ = tgt.occ.data() + i64(t) * m;
    const int* H = tgt.holes.data() + i64(t / tgt.P) * l;
    const int* Pt = tgt.parts.data() + i64(t % tgt.P) * l;
    o.set(occ, m);
    const int* cnt = o.below.data();
    const double pt = tgt.phase[t];
    // Occupation entries leave the string unchanged and carry phase 1. Paired over both spins they
    // give the Coulomb repulsion between alpha and beta electrons, and paired with a replacement
    // its mean-field part.
    if (l == ls)
      for (int k = 0; k < m; ++k) list.push_back({t, dci_pair_index(occ[k], occ[k]), 1.0});
    for (int k = 0; k < m; ++k) {
      const int y = occ[k];
      for (int x = 0; x < n; ++x) {
        // An occupied x is skipped here; the case x = y is already covered by the entries above.
        if (o.bit[x] || edited_level(l, m, &y, &x, 1) != ls) continue;
        int s;
        double ps;
        edited_index(H, Pt, l, m, &y, &x, 1, ls, src.P, f.T.data(), f.len, s, ps);
        // Same sign rule as for the single replacements in same_spin_entries; both must agree or
        // the parts of one matrix element would combine with wrong signs.
        const int parity = cnt[y] + cnt[x] - (y < x ? 1 : 0);
        list.push_back({s, dci_pair_index(x, y), (parity % 2 ? -pt : pt) * ps});
      }
    }
  }
  // Closing offset, so that the last string has an end like the others.
  first[tgt.size()] = static_cast<int>(list.size());
}

// Block (p, q): counts and the index of (alpha string ia, beta string ib).
struct Block {
  // Determinants are ordered by beta hole tuple, alpha hole tuple, beta particle tuple, then alpha
  // particle tuple, the last running fastest: ((ihb Ha + iha) Pb + ipb) Pa + ipa.
  int Ha = 0, Pa = 0, Hb = 0, Pb = 0;
  Block(int na, int nb, int n, int p, int q)
      : Ha(count_level_sigma(na, p)), Pa(count_level_sigma(n - na, p)), Hb(count_level_sigma(nb, q)), Pb(count_level_sigma(n - nb, q)) {}
  i64 size() const { return i64(Ha) * Pa * Hb * Pb; }
};

// target += H(target block, source block) source on the rows of the target
// block that this process owns. Levels (pt, qt) and (ps, qs).
void couple(double* target, const double* source, const Frame& f, int pt, int qt, int ps,
            int qs) {
  // The reference to itself: H - E_ref is 0 exactly.
  if (pt + qt + ps + qs == 0) return;
  // Adds to target and never clears it. A row is one (beta, alpha) hole tuple pair with its Pb x
  // Pa particle block, and goes to the process given by its number modulo the process count; the
  // reduction in run_kernel needs each row handled by exactly one process.
  const int na = f.na, nb = f.nb, n = f.n;
  const Block bt(na, nb, n, pt, qt), bs(na, nb, n, ps, qs);
  const bool same = pt == ps && qt == qs;
  const int P = run_state.nproc, rank = run_state.rank;
  const Strings at = make_strings(na, n, pt), bt_ = make_strings(nb, n, qt);
  // For a block with itself the target strings double as source strings, so the second set is left
  // empty and A_s and B_s refer to the first.
  const Strings as = same ? Strings{} : make_strings(na, n, ps);
  const Strings bs_ = same ? Strings{} : make_strings(nb, n, qs);
  const Strings& A_s = same ? at : as;
  const Strings& B_s = same ? bt_ : bs_;
  EntryList list;

  // Alpha-alpha part: beta strings equal. The couplings of one target
  // alpha string serve every beta string of its rows.
  if (qt == qs && std::abs(pt - ps) <= 2) {
    Occupation o(n);
    const int Hb = bt.Hb, Pb = bt.Pb;
    for (int iha = 0; iha < bt.Ha; ++iha) {
      bool any = false;
      // Skips the costly coupling list when none of the rows with this alpha hole tuple is owned.
      // With Ha = 4 and two processes, iha = 1 gives rows 1, 5, 9, all odd, so process 0 has
      // nothing to do.
      for (int ihb = 0; ihb < Hb && !any; ++ihb) any = (i64(ihb) * bt.Ha + iha) % P == rank;
      if (!any) continue;
      for (int ipa = 0; ipa < bt.Pa; ++ipa) {
        const int t = iha * bt.Pa + ipa;
        same_spin_entries(f, at, t, A_s, n, same, o, list);
        for (int ihb = 0; ihb < Hb; ++ihb) {
          const i64 row = i64(ihb) * bt.Ha + iha;
          if (row % P != rank) continue;
          // Consecutive beta particle tuples lie bt.Pa apart in the target and bs.Pa apart in the
          // source, hence the two strides in the innermost loop.
          double* y = target + row * Pb * bt.Pa + ipa;
          for (const Entry& e : list) {
            const int sh = e.source / bs.Pa, sp = e.source % bs.Pa;
            const double v = e.value;
            // The beta indices are those of the target, and Pb serves both blocks because their
            // beta levels are equal here.
            const double* x = source + (i64(ihb) * bs.Ha + sh) * Pb * bs.Pa + sp;
            for (int ipb = 0; ipb < Pb; ++ipb) y[i64(ipb) * bt.Pa] += v * x[i64(ipb) * bs.Pa];
          }
        }
      }
    }
  }
  // Beta-beta part: alpha strings equal (the diagonal of the same block
  // carries E_ref in the alpha-alpha part).
  if (pt == ps && std::abs(qt - qs) <= 2) {
    Occupation o(n);
    const int Ha = bt.Ha, Pa = bt.Pa;
    for (int ihb = 0; ihb < bt.Hb; ++ihb) {
      bool any = false;
      for (int iha = 0; iha < Ha && !any; ++iha) any = (i64(ihb) * Ha + iha) % P == rank;
      if (!any) continue;
      for (int ipb = 0; ipb < bt.Pb; ++ipb) {
        const int t = ihb * bt.Pb + ipb;
        // Passes false even for a block with itself, as E_ref has already been taken off by the
        // alpha list.
        same_spin_entries(f, bt_, t, B_s, n, false, o, list);
        for (int iha = 0; iha < Ha; ++iha) {
          const i64 row = i64(ihb) * Ha + iha;
          if (row % P != rank) continue;
          double* y = target + (row * bt.Pb + ipb) * Pa;
          for (const Entry& e : list) {
            const int sh = e.source / bs.Pb, sp = e.source % bs.Pb;
            const double v = e.value;
            // Equal alpha levels mean that Ha and Pa hold for the source as well, so the inner
            // loop runs over contiguous alpha particle tuples on both sides.
            const double* x = source + ((i64(sh) * Ha + iha) * bs.Pb + sp) * Pa;
            for (int ipa = 0; ipa < Pa; ++ipa) y[ipa] += v * x[ipa];
          }
        }
      }
    }
  }
  // Alpha-beta part: one replacement (or occupation) in each spin.
  if (std::abs(pt - ps) <= 1 && std::abs(qt - qs) <= 1) {
    // Each element is the product of an alpha entry, a beta entry and the integral over their two
    // orbital pairs. Building both lists once for all strings keeps the quadruple loop below free
    // of index work.
    std::vector<int> fa, fb;
    std::vector<Entry> la, lb;
    replacement_lists(f, at, A_s, n, fa, la);
    replacement_lists(f, bt_, B_s, n, fb, lb);
    // Source alpha offsets of the alpha entries.
    std::vector<i64> aoff(la.size());
    // Splits the source index into an alpha and a beta part that simply add. With Pb = 3 and Pa =
    // 4, alpha string 6 is hole tuple 1, particle tuple 2, giving 1 * 12 + 2 = 14.
    for (std::size_t e = 0; e < la.size(); ++e) {
      const int s = la[e].source;
      aoff[e] = i64(s / bs.Pa) * bs.Pb * bs.Pa + s % bs.Pa;
    }
    const int v2 = f.v2;
    const std::vector<double>& G = f.G;
    for (int ihb = 0; ihb < bt.Hb; ++ihb)
      for (int iha = 0; iha < bt.Ha; ++iha) {
        const i64 row = i64(ihb) * bt.Ha + iha;
        if (row % P != rank) continue;
        for (int ipb = 0; ipb < bt.Pb; ++ipb) {
          const int tb = ihb * bt.Pb + ipb;
          for (int ipa = 0; ipa < bt.Pa; ++ipa) {
            const int ta = iha * bt.Pa + ipa;
            double acc = 0.0;
            for (int eb = fb[tb]; eb < fb[tb + 1]; ++eb) {
              const int s = lb[eb].source;
              const double* x = source + i64(s / bs.Pb) * bs.Ha * bs.Pb * bs.Pa +
                                i64(s % bs.Pb) * bs.Pa;
              // Fixing the beta pair selects one row of G, so the alpha loop needs only a single
              // index; the beta phase is applied once afterwards.
              const double* g = G.data() + i64(lb[eb].pair) * v2;
              double part = 0.0;
              for (int ea = fa[ta]; ea < fa[ta + 1]; ++ea)
                part += la[ea].value * g[la[ea].pair] * x[aoff[ea]];
              acc += lb[eb].value * part;
            }
            target[(row * bt.Pb + ipb) * bt.Pa + ipa] += acc;
          }
        }
      }
  }
}

// M[x R + y] += H(y, x) for every determinant y of the target block (R
// determinants, the rows this process owns) and x of the source block.
void couple_dense(double* M, const Frame& f, int pt, int qt, int ps, int qs) {
  if (pt + qt + ps + qs == 0) return;
  // Dense counterpart of couple with the same three parts and the same row ownership, but it
  // stores elements instead of applying them. M must be zeroed beforehand, because the parts
  // accumulate, on the diagonal for example.
  const int na = f.na, nb = f.nb, n = f.n;
  const Block bt(na, nb, n, pt, qt), bs(na, nb, n, ps, qs);
  const i64 R = bt.size();
  const bool same = pt == ps && qt == qs;
  const int P = run_state.nproc, rank = run_state.rank;
  const Strings at = make_strings(na, n, pt), bt_ = make_strings(nb, n, qt);
  const Strings as = same ? Strings{} : make_strings(na, n, ps);
  const Strings bs_ = same ? Strings{} : make_strings(nb, n, qs);
  const Strings& A_s = same ? at : as;
  const Strings& B_s = same ? bt_ : bs_;
  // Has to stay the same rule on all processes: an element formed twice would be doubled by the
  // sum reduction.
  auto owned = [&](int ihb, int iha) { return (i64(ihb) * bt.Ha + iha) % P == rank; };
  auto index = [](const Block& b, int ihb, int iha, int ipb, int ipa) {
    return ((i64(ihb) * b.Ha + iha) * b.Pb + ipb) * b.Pa + ipa;
  };
  EntryList list;
  Occupation o(n);
  if (qt == qs && std::abs(pt - ps) <= 2)
    for (int iha = 0; iha < bt.Ha; ++iha)
      for (int ipa = 0; ipa < bt.Pa; ++ipa) {
        // The list is formed for each alpha string before ownership is tested per beta hole tuple,
        // since it serves all of them.
        same_spin_entries(f, at, iha * bt.Pa + ipa, A_s, n, same, o, list);
        for (int ihb = 0; ihb < bt.Hb; ++ihb) {
          if (!owned(ihb, iha)) continue;
          for (int ipb = 0; ipb < bt.Pb; ++ipb) {
            const i64 y = index(bt, ihb, iha, ipb, ipa);
            for (const Entry& e : list)
              M[index(bs, ihb, e.source / bs.Pa, ipb, e.source % bs.Pa) * R + y] += e.value;
          }
        }
      }
  if (pt == ps && std::abs(qt - qs) <= 2)
    for (int ihb = 0; ihb < bt.Hb; ++ihb)
      for (int ipb = 0; ipb < bt.Pb; ++ipb) {
        same_spin_entries(f, bt_, ihb * bt.Pb + ipb, B_s, n, false, o, list);
        for (int iha = 0; iha < bt.Ha; ++iha) {
          if (!owned(ihb, iha)) continue;
          for (int ipa = 0; ipa < bt.Pa; ++ipa) {
            const i64 y = index(bt, ihb, iha, ipb, ipa);
            for (const Entry& e : list)
              M[index(bs, e.source / bs.Pb, iha, e.source % bs.Pb, ipa) * R + y] += e.value;
          }
        }
      }
  if (std::abs(pt - ps) <= 1 && std::abs(qt - qs) <= 1) {
    std::vector<int> fa, fb;
    std::vector<Entry> la, lb;
    replacement_lists(f, at, A_s, n, fa, la);
    replacement_lists(f, bt_, B_s, n, fb, lb);
    for (int ihb = 0; ihb < bt.Hb; ++ihb)
      for (int iha = 0; iha < bt.Ha; ++iha) {
        if (!owned(ihb, iha)) continue;
        for (int ipb = 0; ipb < bt.Pb; ++ipb)
          for (int ipa = 0; ipa < bt.Pa; ++ipa) {
            const i64 y = index(bt, ihb, iha, ipb, ipa);
            const int ta = iha * bt.Pa + ipa, tb = ihb * bt.Pb + ipb;
            for (int eb = fb[tb]; eb < fb[tb + 1]; ++eb)
              for (int ea = fa[ta]; ea < fa[ta + 1]; ++ea) {
                const int sa = la[ea].source, sb = lb[eb].source;
                const i64 x = index(bs, sb / bs.Pb, sa / bs.Pa, sb % bs.Pb, sa % bs.Pa);
                // Reads the packed integrals: the two pair numbers are themselves paired, which
                // gives the position in the twice-packed array.
                M[x * R + y] += la[ea].value * lb[eb].value *
                                f.eri[dci_pair_index(la[ea].pair, lb[eb].pair)];
              }
          }
      }
  }
}

// h from a reference Fock matrix of the spin with `own` electrons (the
// other spin has `other`).
std::vector<double> one_electron_from_fock(const double* F, const double* eri, int own, int other,
                                           int n) {
  // Undoes the mean field of the reference, in which the lowest `own` and `other` orbitals are
  // occupied: Coulomb minus exchange for the same spin, Coulomb alone for the other. The kernels
  // need the bare operator because they add the repulsion of the electrons actually present in
  // each string.
  std::vector<double> h(static_cast<std::size_t>(n) * (n + 1) / 2);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      double v = F[dci_pair_index(i, j)];
      for (int k = 0; k < own; ++k) v -= eri_at_level_sigma(eri, i, j, k, k) - eri_at_level_sigma(eri, i, k, k, j);
      for (int k = 0; k < other; ++k) v -= eri_at_level_sigma(eri, i, j, k, k);
      h[dci_pair_index(i, j)] = v;
    }
  return h;
}

// E_ref from h and the integrals.
double reference_energy(const double* h, const double* eri, int na, int nb) {
  // Same-spin pairs count once with exchange, and opposite-spin pairs all count without it. For na
  // = nb = 1 this is 2 h_00 + (00|00).
  double e = 0.0;
  for (int i = 0; i < na; ++i) e += h[dci_pair_index(i, i)];
  for (int i = 0; i < nb; ++i) e += h[dci_pair_index(i, i)];
  for (int i = 0; i < na; ++i)
    for (int j = 0; j < i; ++j) e += eri_at_level_sigma(eri, i, i, j, j) - eri_at_level_sigma(eri, i, j, i, j);
  for (int i = 0; i < nb; ++i)
    for (int j = 0; j < i; ++j) e += eri_at_level_sigma(eri, i, i, j, j) - eri_at_level_sigma(eri, i, j, i, j);
  for (int i = 0; i < na; ++i)
    for (int j = 0; j < nb; ++j) e += eri_at_level_sigma(eri, i, i, j, j);
  return e;
}

// Tells which Fock matrices a kernel takes. With both, h is derived from the alpha one, since the
// bare operator does not depend on spin, and E_ref is formed as well.
enum class Fock { none, alpha, beta, both };

// The frame of every kernel: copies on the workers, broadcasts (source,
// Fock matrices, integrals), the coupling on owned target rows, reduction.
// With dense, target is the R x S matrix block M[x R + y] of H between
// the target block (y) and the source block (x), overwritten on the master;
// there is no source then.
void run_kernel(double* target, const double* source, const double* Fa, const double* Fb,
                const double* eri, int na, int nb, int n, int pt, int qt, int ps, int qs,
                Fock fock, bool dense = false) {
  const i64 R0 = Block(na, nb, n, pt, qt).size(), S0 = Block(na, nb, n, ps, qs).size();
  // In dense mode the target holds R0 x S0 elements and S = 0 removes the source from both the
  // worker buffer and the broadcasts.
  const i64 R = dense ? R0 * S0 : R0, S = dense ? 0 : S0;
  const int v = n * (n + 1) / 2;
  const i64 nv = i64(v) * (v + 1) / 2;
  const bool master = run_state.master, many = run_state.nproc > 1;
  std::vector<double> own;
  double* y = target;
  const double* x = source;
  const double* fa = Fa;
  const double* fb = Fb;
  const double* g = eri;
  const int nf = fock == Fock::both ? 2 : fock == Fock::none ? 0 : 1;
  if (!master) {
    // One allocation holds target, source, Fock matrices and integrals in that order. The zeros
    // matter for the target: each worker then adds only its own rows to what the master already
    // has.
    own.assign(static_cast<std::size_t>(R + S + nf * i64(v) + nv), 0.0);
    y = own.data();
    x = y + R;
    // With a single Fock matrix both names point to it; only the case of two needs the second
    // moved on by v.
    fa = fb = x + S;
    if (fock == Fock::both) fb = fa + v;
    g = fa + nf * i64(v);
  }
  if (many) {
    // The element count is passed as an int, so long arrays go in pieces of 2^28. All processes
    // derive the same pieces from the dimensions and must run these messages in the same order. On
    // workers the const_cast target is their own buffer, which the broadcast fills.
    for (i64 at = 0; at < S; at += i64{1} << 28)
      message(const_cast<double*>(x) + at, int(std::min(i64{1} << 28, S - at)), MSG_DOUBLE, 0,
              'b');
    if (fock == Fock::alpha || fock == Fock::both) message(const_cast<double*>(fa), v, MSG_DOUBLE, 0, 'b');
    if (fock == Fock::beta || fock == Fock::both) message(const_cast<double*>(fb), v, MSG_DOUBLE, 0, 'b');
    for (i64 at = 0; at < nv; at += i64{1} << 28)
      message(const_cast<double*>(g) + at, int(std::min(i64{1} << 28, nv - at)), MSG_DOUBLE, 0,
              'b');
  }
  Frame f;
  f.na = na;
  f.nb = nb;
  f.n = n;
  // Tuple values stay below the largest of these four orbital counts, so this many columns cover
  // all lookups.
  f.len = std::max({na, nb, n - na, n - nb}) + 1;
  // At least one row, so that the table is not empty when all levels are 0.
  const int rows = std::max({pt, qt, ps, qs, 1});
  f.T.assign(static_cast<std::size_t>(f.len) * rows, 0);
  dci_binomial_table(f.T.data(), f.len, rows);
  f.eri = g;
  f.v2 = v;
  f.pr.resize(static_cast<std::size_t>(n) * n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) f.pr[std::size_t(i) * n + j] = dci_pair_index(i, j);
  // Both triangles are filled, as the pair of either spin may be the larger one.
  f.G.resize(static_cast<std::size_t>(v) * v);
  for (int ij = 0; ij < v; ++ij)
    for (int kl = 0; kl <= ij; ++kl)
      f.G[std::size_t(ij) * v + kl] = f.G[std::size_t(kl) * v + ij] =
          g[std::size_t(ij) * (ij + 1) / 2 + kl];
  std::vector<double> h;
  if (fock == Fock::alpha || fock == Fock::both) h = one_electron_from_fock(fa, g, na, nb, n);
  else if (fock == Fock::beta) h = one_electron_from_fock(fb, g, nb, na, n);
  if (!h.empty()) {
    // Points into the local vector h, which lives until the end of this call.
    f.h = h.data();
    if (fock == Fock::both) f.eref = reference_energy(h.data(), g, na, nb);
  }
  if (dense) {
    // The dense kernels accumulate, so the old content of the master's buffer has to go first; in
    // sigma mode the target is deliberately kept.
    std::fill(y, y + R, 0.0);
    couple_dense(y, f, pt, qt, ps, qs);
  } else {
    couple(y, x, f, pt, qt, ps, qs);
  }
  // Adds the rows of all processes into the master's target. A single process already has the full
  // result.
  for (i64 at = 0; many && at < R; at += i64{1} << 28)
    message(y + at, int(std::min(i64{1} << 28, R - at)), MSG_DOUBLE, 0, '+');
}

} // namespace

// Target and source are the same block of levels, the one case that contains diagonal elements and
// therefore E_ref.
void dci_sigma_same_block(double* sigma, const double* c, const double* Fa, const double* Fb,
                          const double* eri, int na, int nb, int n, int p, int q) {
  run_kernel(sigma, c, Fa, Fb, eri, na, nb, n, p, q, p, q, Fock::both);
}

// In the down kernels (p, q) is the source and the lower block the target.
void dci_sigma_alpha_down1(double* sigma, const double* c, const double* Fa, const double* eri,
                           int na, int nb, int n, int p, int q) {
  run_kernel(sigma, c, Fa, nullptr, eri, na, nb, n, p - 1, q, p, q, Fock::alpha);
}

void dci_sigma_beta_down1(double* target, const double* source, const double* fock_beta,
                          const double* eri, int na, int nb, int n, int p, int q) {
  run_kernel(target, source, nullptr, fock_beta, eri, na, nb, n, p, q - 1, p, q, Fock::beta);
}

// Two levels apart in alpha, the strings differ by a double replacement, so only that branch of
// same_spin_entries contributes and no Fock matrix is needed.
void dci_sigma_alpha_down2(double* target, const double* source, const double* eri, int na,
                           int nb, int n, int p, int q) {
  run_kernel(target, source, nullptr, nullptr, eri, na, nb, n, p - 2, q, p, q, Fock::none);
}

void dci_sigma_beta_down2(double* target, const double* source, const double* eri, int na,
                          int nb, int n, int p, int q) {
  run_kernel(target, source, nullptr, nullptr, eri, na, nb, n, p, q - 2, p, q, Fock::none);
}

// Both spins change level, which leaves only the alpha-beta part of couple.
void dci_sigma_both_down1(double* target, const double* source, const double* eri, int na,
                          int nb, int n, int p, int q) {
  run_kernel(target, source, nullptr, nullptr, eri, na, nb, n, p - 1, q - 1, p, q, Fock::none);
}

// In the up kernels (p, q) is the target, and source is the vector's block at the lower level.
void dci_sigma_alpha_up1(double* target, const double* source, const double* fock_alpha,
                         const double* eri, int na, int nb, int n, int p, int q) {
  run_kernel(target, source, fock_alpha, nullptr, eri, na, nb, n, p, q, p - 1, q, Fock::alpha);
}

void dci_sigma_beta_up1(double* target, const double* source, const double* fock_beta,
                        const double* eri, int na, int nb, int n, int p, int q) {
  run_kernel(target, source, nullptr, fock_beta, eri, na, nb, n, p, q, p, q - 1, Fock::beta);
}

void dci_sigma_alpha_up2(double* target, const double* source, const double* eri, int na, int nb,
                         int n, int p, int q) {
  run_kernel(target, source, nullptr, nullptr, eri, na, nb, n, p, q, p - 2, q, Fock::none);
}

void dci_sigma_beta_up2(double* target, const double* source, const double* eri, int na, int nb,
                        int n, int p, int q) {
  run_kernel(target, source, nullptr, nullptr, eri, na, nb, n, p, q, p, q - 2, Fock::none);
}

void dci_sigma_both_up1(double* target, const double* source, const double* eri, int na, int nb,
                        int n, int p, int q) {
  run_kernel(target, source, nullptr, nullptr, eri, na, nb, n, p, q, p - 1, q - 1, Fock::none);
}

// The total level is unchanged: alpha gains a level and beta loses one, again through the
// alpha-beta part alone.
void dci_sigma_alpha_up_beta_down(double* target, const double* source, const double* eri,
                                  int na, int nb, int n, int p, int q) {
  run_kernel(target, source, nullptr, nullptr, eri, na, nb, n, p + 1, q - 1, p, q, Fock::none);
}

void dci_sigma_alpha_down_beta_up(double* target, const double* source, const double* eri,
                                  int na, int nb, int n, int p, int q) {
  run_kernel(target, source, nullptr, nullptr, eri, na, nb, n, p - 1, q + 1, p, q, Fock::none);
}

// Adds H - E_ref times c to sigma, which the caller must have initialised. The two arrays must not
// overlap, because later calls still read blocks of c whose sigma blocks have already been
// updated.
void dci_level_sigma(double* sigma, const double* c, const double* Fa, const double* Fb,
                     const double* eri, int na, int nb, int n, int K) {
  const dci_level_tables_rec t = dci_level_space_tables(na, nb, n, K);
  const bool master = run_state.master;
  // Block size, 0 outside the space.
  auto size = [&](int p, int q) -> i64 {
    // Computed alike on all processes, so they agree on which collective calls to skip.
    if (p < 0 || q < 0 || p + q > K) return 0;
    return i64(t.alpha_count()[p]) * t.beta_count()[q];
  };
  // Only the master has the full vectors; the others pass null and run_kernel gives them buffers
  // of their own.
  auto at = [&](double* v, int p, int q) { return master ? v + t.offset(p, q) : nullptr; };
  auto cat = [&](const double* v, int p, int q) { return master ? v + t.offset(p, q) : nullptr; };
  // Between blocks of different total level, both directions are handled at the higher block: down
  // kernels write to the lower one, up kernels read from it. Blocks of equal total level are each
  // visited as source, so every ordered pair of coupled blocks is applied exactly once.
  for (int L = 0; L <= K; ++L)
    for (int q = 0; q <= L; ++q) {
      const int p = L - q;
      if (size(p, q) == 0) continue;
      const double* x = cat(c, p, q);
      dci_sigma_same_block(at(sigma, p, q), x, Fa, Fb, eri, na, nb, n, p, q);
      if (size(p - 1, q + 1))
        dci_sigma_alpha_down_beta_up(at(sigma, p - 1, q + 1), x, eri, na, nb, n, p, q);
      if (size(p + 1, q - 1))
        dci_sigma_alpha_up_beta_down(at(sigma, p + 1, q - 1), x, eri, na, nb, n, p, q);
      if (size(p - 1, q)) dci_sigma_alpha_down1(at(sigma, p - 1, q), x, Fa, eri, na, nb, n, p, q);
      if (size(p, q - 1)) dci_sigma_beta_down1(at(sigma, p, q - 1), x, Fb, eri, na, nb, n, p, q);
      if (size(p - 2, q)) dci_sigma_alpha_down2(at(sigma, p - 2, q), x, eri, na, nb, n, p, q);
      if (size(p - 1, q - 1))
        dci_sigma_both_down1(at(sigma, p - 1, q - 1), x, eri, na, nb, n, p, q);
      if (size(p, q - 2)) dci_sigma_beta_down2(at(sigma, p, q - 2), x, eri, na, nb, n, p, q);
      // The up kernels all add into this one block, each reading a different lower block of c.
      double* y = at(sigma, p, q);
      if (size(p - 1, q))
        dci_sigma_alpha_up1(y, cat(c, p - 1, q), Fa, eri, na, nb, n, p, q);
      if (size(p, q - 1))
        dci_sigma_beta_up1(y, cat(c, p, q - 1), Fb, eri, na, nb, n, p, q);
      if (size(p - 2, q)) dci_sigma_alpha_up2(y, cat(c, p - 2, q), eri, na, nb, n, p, q);
      if (size(p - 1, q - 1)) dci_sigma_both_up1(y, cat(c, p - 1, q - 1), eri, na, nb, n, p, q);
      if (size(p, q - 2)) dci_sigma_beta_up2(y, cat(c, p, q - 2), eri, na, nb, n, p, q);
    }
}

// Here M has the rows of block (p - 1, q) and the columns of (p, q); there is no source vector,
// and the last argument selects dense mode.
void dci_hmat_alpha_down1(double* M, const double* Fa, const double* eri, int na, int nb, int n,
                          int p, int q) {
  run_kernel(M, nullptr, Fa, nullptr, eri, na, nb, n, p - 1, q, p, q, Fock::alpha, true);
}

void dci_hmat_beta_down1(double* M, const double* Fb, const double* eri, int na, int nb, int n,
                         int p, int q) {
  run_kernel(M, nullptr, nullptr, Fb, eri, na, nb, n, p, q - 1, p, q, Fock::beta, true);
}

void dci_hmat_alpha_down2(double* buffer, const double* eri, int na, int nb, int n, int p, int q) {
  run_kernel(buffer, nullptr, nullptr, nullptr, eri, na, nb, n, p - 2, q, p, q, Fock::none, true);
}

void dci_hmat_beta_down2(double* buffer, const double* eri, int na, int nb, int n, int p, int q) {
  run_kernel(buffer, nullptr, nullptr, nullptr, eri, na, nb, n, p, q - 2, p, q, Fock::none, true);
}

void dci_hmat_both_down1(double* buffer, const double* eri, int na, int nb, int n, int p, int q) {
  run_kernel(buffer, nullptr, nullptr, nullptr, eri, na, nb, n, p - 1, q - 1, p, q, Fock::none,
             true);
}

// The neighbour has the same total level but one beta level less, so it precedes (p, q) in the
// loop order of the matrix builder.
void dci_hmat_alpha_up_beta_down(double* buffer, const double* eri, int na, int nb, int n, int p,
                                 int q) {
  run_kernel(buffer, nullptr, nullptr, nullptr, eri, na, nb, n, p + 1, q - 1, p, q, Fock::none,
             true);
}

void dci_build_hamiltonian_matrix(double* H, double* energy, const double* h, const double* eri,
                                  int na, int nb, int n, int K) {
  const dci_level_tables_rec t = dci_level_space_tables(na, nb, n, K);
  const bool master = run_state.master;
  // The largest block squared is enough for the R x S buffer of any pair of blocks, so one
  // allocation serves all calls.
  const i64 NK = t.dimension, MT = t.largest_block;
  const std::size_t v = static_cast<std::size_t>(n) * (n + 1) / 2;
  std::vector<double> buffer, Fa, Fb;
  if (master) {
    buffer.assign(static_cast<std::size_t>(MT * MT), 0.0);
    Fa.assign(v, 0.0);
    Fb.assign(v, 0.0);
    // Block pairs that never couple are not visited below, so their elements must be 0 from the
    // start.
    std::fill(H, H + NK * (NK + 1) / 2, 0.0);
  }
  // Must precede the kernels, which recover h from these Fock matrices instead of taking it
  // directly.
  dci_reference_fock(Fa.data(), Fb.data(), energy, h, eri, na, nb, n);
  const int* A = t.alpha_count();
  const int* B = t.beta_count();
  // Blocks beyond the limit are not in the space.
  auto size = [&](int p, int q) -> i64 {
    return p < 0 || q < 0 || p + q > K ? 0 : i64(A[p]) * B[q];
  };
  // Master: the R x S buffer of the neighbour (pn, qn) and the column block
  // (p, q) into the packed matrix.
  auto place = [&](int pn, int qn, int p, int q) {
    if (!master) return;
    const i64 R = size(pn, qn), S = size(p, q), on = t.offset(pn, qn), oc = t.offset(p, q);
    for (i64 x = 0; x < S; ++x)
      for (i64 y = 0; y < R; ++y) {
        // Positions in the whole space: the block offset plus the index within the block.
        const i64 I = on + y, J = oc + x;
        // Off-diagonal blocks are copied whole, while a diagonal block gives only y <= x, so each
        // packed element is written once. The larger index picks the packed row: I = 2, J = 5 goes
        // to 5 * 6 / 2 + 2 = 17.
        if (I == J || on != oc || y < x)
          H[I >= J ? I * (I + 1) / 2 + J : J * (J + 1) / 2 + I] = buffer[x * R + y];
      }
  };
  double* buf = master ? buffer.data() : nullptr;
  for (int L = 0; L <= K; ++L)
    for (int q = 0; q <= L; ++q) {
      const int p = L - q;
      if (size(p, q) == 0) continue;
      // Each kernel overwrites the shared buffer, so its place call has to come before the next
      // kernel.
      run_kernel(buf, nullptr, Fa.data(), Fb.data(), eri, na, nb, n, p, q, p, q, Fock::both, true);
      place(p, q, p, q);
      // The mirror neighbour (p - 1, q + 1) is not treated here; that pair is filled when the loop
      // reaches the other block, since the matrix is symmetric.
      if (size(p + 1, q - 1)) {
        dci_hmat_alpha_up_beta_down(buf, eri, na, nb, n, p, q);
        place(p + 1, q - 1, p, q);
      }
      if (size(p - 1, q)) {
        dci_hmat_alpha_down1(buf, Fa.data(), eri, na, nb, n, p, q);
        place(p - 1, q, p, q);
      }
      if (size(p, q - 1)) {
        dci_hmat_beta_down1(buf, Fb.data(), eri, na, nb, n, p, q);
        place(p, q - 1, p, q);
      }
      if (size(p - 2, q)) {
        dci_hmat_alpha_down2(buf, eri, na, nb, n, p, q);
        place(p - 2, q, p, q);
      }
      if (size(p - 1, q - 1)) {
        dci_hmat_both_down1(buf, eri, na, nb, n, p, q);
        place(p - 1, q - 1, p, q);
      }
      if (size(p, q - 2)) {
        dci_hmat_beta_down2(buf, eri, na, nb, n, p, q);
        place(p, q - 2, p, q);
      }
    }
}

// Uses S^2 = S- S+ + Sz (Sz + 1), so the value is the squared norm of S+ x plus a constant. S+ x
// has other electron counts and can leave the level limit, so it is collected in a map by
// occupation rather than in a vector over the space.
void dci_level_spin_square_values(double* values, const double* vectors, int na, int nb, int n,
                                  int K, int M) {
  const dci_level_tables_rec t = dci_level_space_tables(na, nb, n, K);
  const i64 D = t.dimension;
  const double sz = 0.5 * (na - nb);
  for (int k = 0; k < M; ++k) {
    const double* x = vectors + k * D;
    // S+ x over determinants keyed by their alpha and beta occupation flags.
    std::unordered_map<std::string, double> image;
    // The first n characters are alpha flags and the next n beta flags; for n = 3, beta orbital 1
    // is character 4.
    std::string key(static_cast<std::size_t>(2 * n), '0');
    double norm = 0.0;
    for (int L = 0; L <= K; ++L)
      for (int q = 0; q <= L; ++q) {
        const int p = L - q;
        if (i64(t.alpha_count()[p]) * t.beta_count()[q] == 0) continue;
        const Strings a = make_strings(na, n, p), b = make_strings(nb, n, q);
        const double* xb = x + t.offset(p, q);
        for (int ihb = 0; ihb < b.H; ++ihb)
          for (int iha = 0; iha < a.H; ++iha)
            for (int ipb = 0; ipb < b.P; ++ipb)
              for (int ipa = 0; ipa < a.P; ++ipa) {
                const int sa = iha * a.P + ipa, sb = ihb * b.P + ipb;
                // The two phases turn the stored coefficient into the one for ascending orbital
                // order, which the sign below assumes.
                const double c = a.phase[sa] * b.phase[sb] *
                                 xb[((i64(ihb) * a.H + iha) * b.P + ipb) * a.P + ipa];
                norm += c * c;
                const int* oa = a.occ.data() + i64(sa) * na;
                const int* ob = b.occ.data() + i64(sb) * nb;
                std::fill(key.begin(), key.end(), '0');
                for (int j = 0; j < na; ++j) key[oa[j]] = '1';
                for (int j = 0; j < nb; ++j) key[n + ob[j]] = '1';
                for (int j = 0; j < nb; ++j) {
                  const int i = ob[j];
                  // An orbital that already holds an alpha electron cannot take another, so doubly
                  // occupied orbitals add nothing.
                  if (key[i] == '1') continue;
                  // a_(i beta) passes na + j electrons, a+_(i alpha) those
                  // alpha electrons below i.
                  int below = 0;
                  for (int y = 0; y < i; ++y) below += key[y] == '1';
                  const double s = (na + j + below) % 2 ? -1.0 : 1.0;
                  key[i] = '1';
                  key[n + i] = '0';
                  // Several determinants can reach the same image, and their amplitudes must be
                  // summed with sign before squaring. With alpha in 0 and beta in 1 the sign is +
                  // (1 + 0 + 1), with the two exchanged it is - (1 + 0 + 0): equal coefficients
                  // cancel and give 0, opposite ones of 1/sqrt(2) give 2.
                  image[key] += s * c;
                  // The key is restored because the next beta electron starts from the original
                  // determinant.
                  key[i] = '0';
                  key[n + i] = '1';
                }
              }
      }
    double plus = 0.0;
    for (const auto& e : image) plus += e.second * e.second;
    // Dividing by the norm lets the vectors have any length; a zero vector yields 0 instead of a
    // division by zero.
    values[k] = norm > 0.0 ? plus / norm + sz * (sz + 1.0) : 0.0;
  }
}

} // namespace talvero
