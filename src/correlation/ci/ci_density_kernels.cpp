/*
 * Accumulates one- and two-particle density sums, and builds Hamiltonian blocks, over determinants
 * held as 64-bit occupation strings. A density kernel takes string tables from a cache, lays out
 * the bra and ket blocks, broadcasts the master's coefficients, sums products of single
 * replacements, removes the reference determinant's share and reduces the result into the master's
 * arrays. The vector and matrix forms share this path and differ in where a pair weight comes
 * from. Kernels are collective, so the processes must call them in the same order. After the last
 * one, dci_density_add_reference restores the reference and rescales off-diagonal elements, once.
 */
#include "correlation/ci/ci_density_kernels.hpp"

#include "correlation/ci/ci_strings.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Position of an unordered pair of pair indices in a packed triangle: (2, 4) and (4, 2) both give
// 4 * 5 / 2 + 2 = 12. The arithmetic is 64-bit because the slot count grows as the fourth power of
// the orbital count.
inline i64 slot_density_kernels(int P, int Q) { return P >= Q ? i64(P) * (P + 1) / 2 + Q : i64(Q) * (Q + 1) / 2 + P; }

int choose(int m, int l) { return static_cast<int>(dci_full_string_count(m, l)); }

// a+_r a_s applied to string S gives sign x string target (global number).
struct SingleDensityKernels {
  // target numbers a string across all levels, local is its rank inside its own level, which is
  // what the BlockLayout offsets take. rs is the packed pair and forgets the order of r and s, so
  // both are kept too.
  int target, local, rs, r, s;
  double sign;
};

// Every string of one spin (ne electrons in n orbitals) of every level, in
// level order and, within a level, particle rank fastest then hole rank; the
// single replacements of each, grouped by the level of the target (one
// lower, the same, one higher). Signs are in the particle-hole phase.
struct SpinStrings {
  // L is the highest level held; it can be lower than requested when electrons or empty orbitals
  // run out.
  int ne = 0, n = 0, nv = 0, L = 0;
  std::vector<int> level_start, level, local;
  std::vector<int> start; // 3 per string, then the end
  std::vector<SingleDensityKernels> singles;
  // d is the level change and must be -1, 0 or +1; other values would run into a neighbouring
  // string's groups. For s = 2 and d = 0 the group spans start[7] to start[8].
  const SingleDensityKernels* begin(int s, int d) const { return singles.data() + start[3 * s + d + 1]; }
  const SingleDensityKernels* end(int s, int d) const { return singles.data() + start[3 * s + d + 2]; }
  const SingleDensityKernels* all_begin(int s) const { return singles.data() + start[3 * s]; }
  const SingleDensityKernels* all_end(int s) const { return singles.data() + start[3 * s + 3]; }
};

double parity_density_kernels(std::uint64_t x) { return __builtin_popcountll(x) % 2 ? -1.0 : 1.0; }

// Works in two passes: the first lists the strings with their phases, levels and ranks, the second
// looks up the result of each single replacement by its bit mask. The lookup needs the complete
// list, so the passes cannot be merged.
SpinStrings build_strings(int ne, int n, int levels) {
  SpinStrings S;
  S.ne = ne;
  S.n = n;
  S.nv = n - ne;
  S.L = std::max(0, std::min({ne, n - ne, levels}));
  std::vector<std::uint64_t> bits;
  std::vector<double> phase;
  // Shifting a 64-bit value by 64 is undefined, so 64 electrons take the all-ones mask directly.
  const std::uint64_t ref = ne >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << ne) - 1;
  S.level_start.push_back(0);
  for (int l = 0; l <= S.L; ++l) {
    const int ch = choose(ne, l), cp = choose(S.nv, l);
    const std::vector<int> H = dci_tuple_list(ne, l), X = dci_tuple_list(S.nv, l);
    for (int hr = 0; hr < ch; ++hr)
      for (int xr = 0; xr < cp; ++xr) {
        std::uint64_t b = ref;
        double sg = 1.0;
        for (int k = 0; k < l; ++k) {
          const int h = H[std::size_t(hr) * l + k], x = ne + X[std::size_t(xr) * l + k];
          const std::uint64_t mh = std::uint64_t{1} << h, mx = std::uint64_t{1} << x;
          // Each removal or insertion contributes the parity of the occupied orbitals below it.
          // With ne = 2, moving orbital 1 to 2 turns 0011 into 0101: both steps pass orbital 0,
          // and the two minus signs give +1.
          sg *= parity_density_kernels(b & (mh - 1));
          b ^= mh;
          sg *= parity_density_kernels(b & (mx - 1));
          b ^= mx;
        }
        bits.push_back(b);
        phase.push_back(sg);
        S.level.push_back(l);
        S.local.push_back(xr + cp * hr);
      }
    S.level_start.push_back(static_cast<int>(bits.size()));
  }
  std::unordered_map<std::uint64_t, int> index;
  for (std::size_t k = 0; k < bits.size(); ++k) index[bits[k]] = static_cast<int>(k);
  const int G = static_cast<int>(bits.size());
  S.start.assign(std::size_t(3) * G + 1, 0);
  std::vector<SingleDensityKernels> group[3];
  for (int k = 0; k < G; ++k) {
    for (auto& v : group) v.clear();
    const std::uint64_t b = bits[k];
    for (int s = 0; s < n; ++s) {
      const std::uint64_t ms = std::uint64_t{1} << s;
      if (!(b & ms)) continue;
      const std::uint64_t c = b ^ ms;
      const double s1 = parity_density_kernels(b & (ms - 1));
      for (int r = 0; r < n; ++r) {
        const std::uint64_t mr = std::uint64_t{1} << r;
        // s is already gone from c, so r == s passes and gives the string itself with sign +1.
        // These entries supply the occupation numbers.
        if (c & mr) continue;
        const auto found = index.find(c | mr);
        if (found == index.end()) continue; // above the levels held
        const int t = found->second;
        // The phases of both ends convert the bit-order sign to the particle-hole phase. In a
        // product of two replacements the phase of the middle string enters twice and cancels.
        const double sign = s1 * parity_density_kernels(c & (mr - 1)) * phase[k] * phase[t];
        // One replacement changes the level by at most one, so the group index stays within 0 to
        // 2.
        group[S.level[t] - S.level[k] + 1].push_back({t, S.local[t], dci_pair_index(r, s), r, s, sign});
      }
    }
    for (int d = 0; d < 3; ++d) {
      S.start[3 * k + d] = static_cast<int>(S.singles.size());
      S.singles.insert(S.singles.end(), group[d].begin(), group[d].end());
    }
  }
  S.start[3 * G] = static_cast<int>(S.singles.size());
  return S;
}

// The string tables of the last few spaces, built once with the levels up
// to `levels` (rebuilt when a call needs more). Strings are bit masks.
std::shared_ptr<const SpinStrings> strings_density_kernels(int ne, int n, int levels) {
  if (n > 64) {
    if (run_state.master)
      std::printf("\n CI densities: %d active orbitals, at most 64 are supported\n", n);
    run_stop_all();
  }
  // Callers hold a shared pointer, so erasing or clearing entries does not free tables still in
  // use. The level is not part of the key: a table with more levels serves smaller requests, and
  // since strings are numbered level by level, the lower ones keep their numbers.
  static std::map<std::pair<int, int>, std::shared_ptr<const SpinStrings>> cache;
  auto it = cache.find({ne, n});
  // Clamped as in build_strings; comparing L with the raw request would rebuild the table on each
  // call that asks for more levels than the space has.
  const int want = std::max(0, std::min({ne, n - ne, levels}));
  if (it != cache.end() && it->second->L >= want) return it->second;
  if (it != cache.end()) cache.erase(it);
  if (cache.size() >= 8) cache.clear();
  auto s = std::make_shared<const SpinStrings>(build_strings(ne, n, want));
  cache[{ne, n}] = s;
  return s;
}

// Position of each string of the block's alpha (beta) level in the block:
// index = offA[alpha local] + offB[beta local].
struct BlockLayout {
  int p = 0, q = 0, Cpa = 1, Cha = 1, Cpb = 1, Chb = 1, size = 0;
  std::vector<int> offA, offB;
};

BlockLayout layout(const SpinStrings& A, const SpinStrings& B, int p, int q) {
  BlockLayout x;
  x.p = p;
  x.q = q;
  x.Cpa = choose(A.nv, p);
  x.Cha = choose(A.ne, p);
  x.Cpb = choose(B.nv, q);
  x.Chb = choose(B.ne, q);
  x.size = x.Cpa * x.Cha * x.Cpb * x.Chb;
  if (x.size == 0) return x;
  // The block order is alpha particles fastest, then beta particles, alpha holes and beta holes.
  // With Cpa = 2, Cha = 2, Cpb = 3, Chb = 1, alpha string 3 has offset 1 + 6 = 7 and beta string 2
  // has offset 4; their sum 11 is the last of the 12 positions.
  const int PP = x.Cpa * x.Cpb;
  x.offA.resize(std::size_t(x.Cpa) * x.Cha);
  for (int s = 0; s < x.Cpa * x.Cha; ++s) x.offA[s] = s % x.Cpa + PP * (s / x.Cpa);
  x.offB.resize(std::size_t(x.Cpb) * x.Chb);
  for (int s = 0; s < x.Cpb * x.Chb; ++s)
    x.offB[s] = x.Cpa * (s % x.Cpb) + PP * x.Cha * (s / x.Cpb);
  return x;
}

// Per-process sums of one kernel call.
struct Accum {
  std::vector<double> a, b, two;
  double overlap = 0.0;
  // n = 10 gives 55 pairs and 55 * 56 / 2 = 1540 two-particle slots. Each process holds the full
  // arrays.
  Accum(int n) {
    const i64 g = i64(n) * (n + 1) / 2;
    a.assign(std::size_t(g), 0.0);
    b.assign(std::size_t(g), 0.0);
    two.assign(std::size_t(g * (g + 1) / 2), 0.0);
  }
};

// Ordinary (not normal-ordered) sums over the determinant pairs (J of the
// bra block, I of the ket block): weight w(J, I) = f_I x_I[J] from col(I).
// Spin-summed two-particle part through E_rs E_tu - delta_st E_ru.
template <class Col>
void block_pair_sums(const SpinStrings& A, const SpinStrings& B, const BlockLayout& ket,
                     const BlockLayout& bra, Col col, Accum& acc, int n) {
  const int dp = bra.p - ket.p, dq = bra.q - ket.q;
  const int a0 = A.level_start[ket.p], b0 = B.level_start[ket.q];
  double* ga = acc.a.data();
  double* gb = acc.b.data();
  double* two = acc.two.data();
  const unsigned P = static_cast<unsigned>(run_state.nproc), rank = static_cast<unsigned>(run_state.rank);
  const int nsa = ket.Cpa * ket.Cha, nsb = ket.Cpb * ket.Chb;
  // The level changes decide which replacements can join the blocks. All five flags hold for equal
  // blocks, only alpha2 for (p - 2, q), and only mixed for (p - 1, q + 1).
  const bool alpha1 = dq == 0 && std::abs(dp) <= 1, beta1 = dp == 0 && std::abs(dq) <= 1;
  const bool alpha2 = dq == 0 && std::abs(dp) <= 2, beta2 = dp == 0 && std::abs(dq) <= 2;
  const bool mixed = std::abs(dp) <= 1 && std::abs(dq) <= 1;
  const int g = n * (n + 1) / 2;
  // Full g x g lookup of packed slots. The inner loops fix a row by the first replacement and read
  // along it instead of computing the slot each time.
  std::vector<i64> table(std::size_t(g) * g);
  for (int X = 0; X < g; ++X)
    for (int Y = 0; Y < g; ++Y) table[std::size_t(X) * g + Y] = slot_density_kernels(X, Y);
  const i64* tab = table.data();
  for (int sb = 0; sb < nsb; ++sb) {
    const unsigned hb = static_cast<unsigned>(sb / ket.Cpb);
    const int gbs = b0 + sb;
    for (int sa = 0; sa < nsa; ++sa) {
      const unsigned unit = hb * static_cast<unsigned>(ket.Cha) + static_cast<unsigned>(sa / ket.Cpa);
      // Work is dealt out by pairs of hole ranks, so each ket determinant is handled by exactly
      // one process and counted once in the later reduction.
      if (unit % P != rank) continue;
      const int i = ket.offA[sa] + ket.offB[sb];
      const auto [x, f] = col(i);
      if (f == 0.0) continue;
      const int gas = a0 + sa;
      // Determinants can coincide only within the same block. For other block pairs the overlap
      // stays 0 and normal_order has no pure reference term to remove.
      if (dp == 0 && dq == 0) acc.overlap += f * x[i];
      if (alpha1) {
        const int jb = bra.offB[sb];
        for (const SingleDensityKernels* e = A.begin(gas, dp); e != A.end(gas, dp); ++e) {
          const double w = f * x[bra.offA[e->local] + jb] * e->sign;
          ga[e->rs] += w;
          // This is the delta term: a replacement r, s takes half its weight from each slot
          // (rt|ts). It cancels the part of the same-spin products below in which both operators
          // act on one electron.
          for (int t = 0; t < n; ++t) two[tab[dci_pair_index(e->r, t) * g + dci_pair_index(t, e->s)]] -= 0.5 * w;
        }
      }
      if (beta1) {
        const int ja = bra.offA[sa];
        for (const SingleDensityKernels* e = B.begin(gbs, dq); e != B.end(gbs, dq); ++e) {
          const double w = f * x[ja + bra.offB[e->local]] * e->sign;
          gb[e->rs] += w;
          for (int t = 0; t < n; ++t) two[tab[dci_pair_index(e->r, t) * g + dci_pair_index(t, e->s)]] -= 0.5 * w;
        }
      }
      if (alpha2) {
        const double* xa = x + bra.offB[sb];
        const int* oa = bra.offA.data();
        for (const SingleDensityKernels* e1 = A.all_begin(gas); e1 != A.all_end(gas); ++e1) {
          // The first replacement may end on any neighbouring level, but the second must land on
          // the bra level in one step. With bra and ket both at level 2, middle strings of levels
          // 1, 2 and 3 take part, which is why the tables reach one level above the blocks.
          const int d = bra.p - A.level[e1->target];
          if (d < -1 || d > 1) continue;
          const i64* row = tab + std::size_t(e1->rs) * g;
          const double w1 = 0.5 * f * e1->sign;
          for (const SingleDensityKernels* e2 = A.begin(e1->target, d); e2 != A.end(e1->target, d); ++e2)
            two[row[e2->rs]] += w1 * e2->sign * xa[oa[e2->local]];
        }
      }
      if (beta2) {
        const double* xb = x + bra.offA[sa];
        const int* ob = bra.offB.data();
        for (const SingleDensityKernels* e1 = B.all_begin(gbs); e1 != B.all_end(gbs); ++e1) {
          const int d = bra.q - B.level[e1->target];
          if (d < -1 || d > 1) continue;
          const i64* row = tab + std::size_t(e1->rs) * g;
          const double w1 = 0.5 * f * e1->sign;
          for (const SingleDensityKernels* e2 = B.begin(e1->target, d); e2 != B.end(e1->target, d); ++e2)
            two[row[e2->rs]] += w1 * e2->sign * xb[ob[e2->local]];
        }
      }
      if (mixed) {
        const int* ob = bra.offB.data();
        const SingleDensityKernels* b_begin = B.begin(gbs, dq);
        const SingleDensityKernels* b_end = B.end(gbs, dq);
        for (const SingleDensityKernels* e1 = A.begin(gas, dp); e1 != A.end(gas, dp); ++e1) {
          const double* xa = x + bra.offA[e1->local];
          const i64* row = tab + std::size_t(e1->rs) * g;
          // No factor 1/2 as in the same-spin products: alpha before beta and beta before alpha
          // give the same term, and only one order is looped over.
          const double w1 = f * e1->sign;
          for (const SingleDensityKernels* e2 = b_begin; e2 != b_end; ++e2) two[row[e2->rs]] += w1 * e2->sign * xa[ob[e2->local]];
        }
      }
    }
  }
}

// Cross terms of one-particle sums with the reference occupations, times f.
void cross_terms(const double* a, const double* b, double* two, int na, int nb, int n, double f) {
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      const int k = dci_pair_index(i, j);
      const double va = f * a[k], vb = f * b[k];
      if (va == 0.0 && vb == 0.0) continue;
      for (int l = 0; l < std::min(na, n); ++l) {
        // The Coulomb part takes the sum of both spins with each occupied orbital, while the
        // exchange part pairs equal spins: va with the na orbitals here, vb with the nb orbitals
        // in the next loop.
        two[slot_density_kernels(k, dci_pair_index(l, l))] += va + vb;
        two[slot_density_kernels(dci_pair_index(i, l), dci_pair_index(j, l))] -= va;
      }
      for (int l = 0; l < std::min(nb, n); ++l) {
        two[slot_density_kernels(k, dci_pair_index(l, l))] += va + vb;
        two[slot_density_kernels(dci_pair_index(i, l), dci_pair_index(j, l))] -= vb;
      }
    }
}

// The reference determinant's own terms, times f.
void reference_terms(double* a, double* b, double* two, int na, int nb, int n, double f) {
  na = std::min(na, n);
  nb = std::min(nb, n);
  for (int i = 0; i < na; ++i) a[dci_pair_index(i, i)] += f;
  for (int i = 0; i < nb; ++i) b[dci_pair_index(i, i)] += f;
  for (int m : {na, nb})
    for (int i = 0; i < m; ++i)
      for (int j = 0; j <= i; ++j) {
        // For i == j both updates hit the same slot and cancel, so an orbital does not pair with
        // itself within one spin. With na = nb = 1 only the opposite-spin loop leaves f in the
        // (00|00) slot.
        two[slot_density_kernels(dci_pair_index(i, i), dci_pair_index(j, j))] += f;
        two[slot_density_kernels(dci_pair_index(i, j), dci_pair_index(i, j))] -= f;
      }
  for (int i = 0; i < nb; ++i)
    for (int j = 0; j < na; ++j) two[slot_density_kernels(dci_pair_index(i, i), dci_pair_index(j, j))] += f;
}

// Turns ordinary sums into the normal-ordered sums of the kernels.
void normal_order(Accum& acc, int na, int nb, int n) {
  // Runs on each process's partial sums with its partial overlap. All steps are linear in these,
  // so reducing afterwards gives the same result.
  const double S = acc.overlap;
  for (int i = 0; i < std::min(na, n); ++i) acc.a[dci_pair_index(i, i)] -= S;
  for (int i = 0; i < std::min(nb, n); ++i) acc.b[dci_pair_index(i, i)] -= S;
  // Must follow the two loops above, because the cross terms are formed from the one-particle sums
  // with the reference already removed.
  cross_terms(acc.a.data(), acc.b.data(), acc.two.data(), na, nb, n, -1.0);
  if (S != 0.0) {
    // za and zb are discarded: the one-particle share of the reference was subtracted above, and
    // only the two-particle update is wanted here.
    std::vector<double> za(acc.a.size(), 0.0), zb(acc.b.size(), 0.0);
    reference_terms(za.data(), zb.data(), acc.two.data(), na, nb, n, -S);
  }
}

void broadcast_density_kernels(double* x, i64 count) {
  // message takes an int count, so long arrays travel in pieces of at most 2^26 doubles. The
  // processes must pass the same count, or the pieces would not match.
  constexpr i64 chunk = i64{1} << 26;
  for (i64 at = 0; at < count; at += chunk)
    message(x + at, static_cast<int>(std::min(chunk, count - at)), MSG_DOUBLE, 0, 'b');
}
void reduce_density_kernels(double* x, i64 count) {
  constexpr i64 chunk = i64{1} << 26;
  for (i64 at = 0; at < count; at += chunk)
    message(x + at, static_cast<int>(std::min(chunk, count - at)), MSG_DOUBLE, 0, '+');
}

// Master adds its sums to the caller's arrays (those given), then the
// arrays are summed over the processes: alpha, beta, two-particle.
void deliver(Accum& acc, int mask, double* Da, double* Db, double* P) {
  std::vector<double>* own[3] = {&acc.a, &acc.b, &acc.two};
  double* out[3] = {Da, Db, P};
  for (int k = 0; k < 3; ++k) {
    // An array outside the mask is neither touched nor reduced, so callers may pass nullptr for
    // it. The mask has to agree between processes, as each reduction is collective.
    if (!(mask & (1 << k))) continue;
    std::vector<double>& v = *own[k];
    double* dst = v.data();
    if (run_state.master) {
      // What the caller accumulated earlier sits on the master only, so adding there before the
      // reduction counts it once. The other processes contribute just their sums from this call.
      for (std::size_t e = 0; e < v.size(); ++e) out[k][e] += v[e];
      dst = out[k];
    }
    reduce_density_kernels(dst, static_cast<i64>(v.size()));
  }
}

// Levels of the current and the partner block; mask of the arrays the
// kernel adds to (1 alpha, 2 beta, 4 two-particle).
struct Kernel {
  // p and q are the ket levels, pp and qq the bra levels. The wrappers fill the fields by
  // position, so their order must not change.
  int na, nb, n, p, q, pp, qq, mask;
};

// Vector-pair form: bra block of (pp, qq), ket block of (p, q), factor f.
void vector_pair(const Kernel& k, double f, const double* bra, const double* ket, double* Da,
                 double* Db, double* P) {
  // Both spins' tables held before either is used (one cache entry may
  // serve both).
  const int la = std::max(k.p, k.pp) + 1, lb = std::max(k.q, k.qq) + 1;
  // With na == nb both spins use the same cache key; asking for the larger level both times keeps
  // the second call from rebuilding the table.
  const std::shared_ptr<const SpinStrings> sa = strings_density_kernels(k.na, k.n, k.na == k.nb ? std::max(la, lb) : la);
  const std::shared_ptr<const SpinStrings> sb = strings_density_kernels(k.nb, k.n, k.na == k.nb ? std::max(la, lb) : lb);
  const SpinStrings& A = *sa;
  const SpinStrings& B = *sb;
  const BlockLayout cur = layout(A, B, k.p, k.q), par = layout(A, B, k.pp, k.qq);
  std::vector<double> own;
  double* x = const_cast<double*>(bra);
  double* y = const_cast<double*>(ket);
  if (!run_state.master) {
    // One buffer holds the ket block first and the bra block behind it. The master works on the
    // caller's arrays directly and is the source of the broadcasts.
    own.assign(std::size_t(cur.size) + par.size, 0.0);
    y = own.data();
    x = y + cur.size;
  }
  broadcast_density_kernels(y, cur.size);
  broadcast_density_kernels(x, par.size);
  Accum acc(k.n);
  // The pair weight is f * bra[J] * ket[I]. Putting the ket coefficient into the factor lets
  // block_pair_sums skip a whole determinant when it is zero.
  block_pair_sums(A, B, cur, par, [x, y, f](int i) { return std::pair<const double*, double>(x, f * y[i]); }, acc, k.n);
  normal_order(acc, k.na, k.nb, k.n);
  deliver(acc, k.mask, Da, Db, P);
}

// Matrix form: buffer of size(pp, qq) rows and size(p, q) columns.
void matrix_form(const Kernel& k, const double* G, double* Da, double* Db, double* P) {
  // Both spins' tables held before either is used (one cache entry may
  // serve both).
  const int la = std::max(k.p, k.pp) + 1, lb = std::max(k.q, k.qq) + 1;
  const std::shared_ptr<const SpinStrings> sa = strings_density_kernels(k.na, k.n, k.na == k.nb ? std::max(la, lb) : la);
  const std::shared_ptr<const SpinStrings> sb = strings_density_kernels(k.nb, k.n, k.na == k.nb ? std::max(la, lb) : lb);
  const SpinStrings& A = *sa;
  const SpinStrings& B = *sb;
  const BlockLayout cur = layout(A, B, k.p, k.q), par = layout(A, B, k.pp, k.qq);
  const i64 len = i64(cur.size) * par.size;
  std::vector<double> own;
  double* x = const_cast<double*>(G);
  if (!run_state.master) {
    own.assign(std::size_t(len), 0.0);
    x = own.data();
  }
  broadcast_density_kernels(x, len);
  Accum acc(k.n);
  const int np = par.size;
  // Column i holds the bra rows for ket determinant i and has weight 1. Any factor for the
  // transposed block pair must already be in the buffer, whereas the vector form passes it as f.
  block_pair_sums(A, B, cur, par, [x, np](int i) { return std::pair<const double*, double>(x + i64(np) * i, 1.0); }, acc, k.n);
  normal_order(acc, k.na, k.nb, k.n);
  deliver(acc, k.mask, Da, Db, P);
}

} // namespace

void dci_density_add_reference(double* Da, double* Db, double* P, int na, int nb, int n,
                               int with_reference) {
  if (!run_state.master || n <= 0) return;
  // Reverses normal_order, so the cross terms come first, while Da and Db still lack the
  // reference. The reference enters with weight 1, which restores the ordinary sums when the
  // overlaps met by the kernels add up to 1.
  cross_terms(Da, Db, P, na, nb, n, 1.0);
  if (with_reference) reference_terms(Da, Db, P, na, nb, n, 1.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < i; ++j) {
      // The kernels add (i, j) and (j, i) into one slot, and halving gives the symmetric matrix
      // element. A second call would halve again.
      Da[dci_pair_index(i, j)] *= 0.5;
      Db[dci_pair_index(i, j)] *= 0.5;
    }
  const int g = n * (n + 1) / 2;
  std::vector<char> off(std::size_t(g), 0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < i; ++j) off[dci_pair_index(i, j)] = 1;
  // Divides a slot by the number of index orders that share it, one factor 2 each for an
  // off-diagonal X, an off-diagonal Y and X != Y. (10|00) has one off-diagonal pair and unequal
  // pairs, so it takes 0.25 for its four orders.
  static const double scale[4] = {1.0, 0.5, 0.25, 0.125};
  for (int X = 0; X < g; ++X)
    for (int Y = 0; Y <= X; ++Y) P[slot_density_kernels(X, Y)] *= scale[off[X] + off[Y] + (X != Y)];
}

void dci_vdens_same_block(const double* bra, const double* ket, double* Da, double* Db,
                          double* P, int na, int nb, int n, int p, int q) {
  vector_pair({na, nb, n, p, q, p, q, 7}, 1.0, bra, ket, Da, Db, P);
}
void dci_vdens_alpha_down1(const double* bra, const double* ket, double* Da, double* P, int na,
                           int nb, int n, int p, int q) {
  // Factor 2 stands for the transposed pair as well, so a caller should visit these two blocks
  // from one side only. Mask 5 omits beta, because a beta replacement cannot change the alpha
  // level.
  vector_pair({na, nb, n, p, q, p - 1, q, 5}, 2.0, bra, ket, Da, nullptr, P);
}
void dci_vdens_beta_down1(const double* bra, const double* ket, double* Db, double* P, int na,
                          int nb, int n, int p, int q) {
  vector_pair({na, nb, n, p, q, p, q - 1, 6}, 2.0, bra, ket, nullptr, Db, P);
}
void dci_vdens_alpha_down2(const double* bra, const double* ket, double* P, int na, int nb,
                           int n, int p, int q) {
  // Blocks two levels apart need two replacements, so there is no one-particle part and mask 4
  // selects the two-particle array alone.
  vector_pair({na, nb, n, p, q, p - 2, q, 4}, 2.0, bra, ket, nullptr, nullptr, P);
}
void dci_vdens_both_down1(const double* bra, const double* ket, double* P, int na, int nb, int n,
                          int p, int q) {
  vector_pair({na, nb, n, p, q, p - 1, q - 1, 4}, 2.0, bra, ket, nullptr, nullptr, P);
}
void dci_vdens_beta_down2(const double* bra, const double* ket, double* P, int na, int nb, int n,
                          int p, int q) {
  vector_pair({na, nb, n, p, q, p, q - 2, 4}, 2.0, bra, ket, nullptr, nullptr, P);
}
void dci_vdens_alpha_up_beta_down(const double* bra, const double* ket, double* P, int na,
                                  int nb, int n, int p, int q) {
  // Factor 1 covers one direction. dci_vdens_alpha_down_beta_up called for (p + 1, q - 1) covers
  // the same two blocks with bra and ket exchanged.
  vector_pair({na, nb, n, p, q, p + 1, q - 1, 4}, 1.0, bra, ket, nullptr, nullptr, P);
}
void dci_vdens_alpha_down_beta_up(const double* bra, const double* ket, double* P, int na,
                                  int nb, int n, int p, int q) {
  vector_pair({na, nb, n, p, q, p - 1, q + 1, 4}, 1.0, bra, ket, nullptr, nullptr, P);
}

void dci_mdens_same_block(const double* G, double* Da, double* Db, double* P, int na, int nb,
                          int n, int p, int q) {
  matrix_form({na, nb, n, p, q, p, q, 7}, G, Da, Db, P);
}
void dci_mdens_alpha_down1(const double* G, double* Da, double* P, int na, int nb, int n, int p,
                           int q) {
  // The matrix form applies no factor of its own, so G must arrive doubled where it is to stand
  // for the transposed block too.
  matrix_form({na, nb, n, p, q, p - 1, q, 5}, G, Da, nullptr, P);
}
void dci_mdens_beta_down1(const double* G, double* Db, double* P, int na, int nb, int n, int p,
                          int q) {
  matrix_form({na, nb, n, p, q, p, q - 1, 6}, G, nullptr, Db, P);
}
void dci_mdens_alpha_down2(const double* G, double* P, int na, int nb, int n, int p, int q) {
  matrix_form({na, nb, n, p, q, p - 2, q, 4}, G, nullptr, nullptr, P);
}
void dci_mdens_both_down1(const double* G, double* P, int na, int nb, int n, int p, int q) {
  matrix_form({na, nb, n, p, q, p - 1, q - 1, 4}, G, nullptr, nullptr, P);
}
void dci_mdens_beta_down2(const double* G, double* P, int na, int nb, int n, int p, int q) {
  matrix_form({na, nb, n, p, q, p, q - 2, 4}, G, nullptr, nullptr, P);
}
void dci_mdens_alpha_up_beta_down(const double* G, double* P, int na, int nb, int n, int p,
                                  int q) {
  matrix_form({na, nb, n, p, q, p + 1, q - 1, 4}, G, nullptr, nullptr, P);
}

void dci_hmat_same_block(double* H, const double* Fa, const double* Fb, const double* g, int na,
                         int nb, int n, int p, int q) {
  // Follows the same replacement products as block_pair_sums, but contracts them with integrals
  // and stores them by column. One extra level is needed for middle strings above the block.
  const std::shared_ptr<const SpinStrings> sa = strings_density_kernels(na, n, na == nb ? std::max(p, q) + 1 : p + 1);
  const std::shared_ptr<const SpinStrings> sb = strings_density_kernels(nb, n, na == nb ? std::max(p, q) + 1 : q + 1);
  const SpinStrings& A = *sa;
  const SpinStrings& B = *sb;
  const BlockLayout x = layout(A, B, p, q);
  const i64 N = x.size, v = i64(n) * (n + 1) / 2, vv = v * (v + 1) / 2;
  std::vector<double> own;
  double *M = H, *fa = const_cast<double*>(Fa), *fb = const_cast<double*>(Fb), *gg = const_cast<double*>(g);
  if (!run_state.master) {
    own.assign(std::size_t(N * N + 2 * v + vv), 0.0);
    M = own.data();
    fa = M + N * N;
    fb = fa + v;
    gg = fb + v;
  }
  broadcast_density_kernels(fa, v);
  broadcast_density_kernels(fb, v);
  broadcast_density_kernels(gg, vv);
  std::fill(M, M + N * N, 0.0);
  auto eri = [gg](int r, int s, int t, int u) { return gg[slot_density_kernels(dci_pair_index(r, s), dci_pair_index(t, u))]; };
  // One-electron operator and reference energy from the alpha Fock matrix;
  // k = h - 1/2 sum_t (rt|tu) takes the exchange-like part of E_rs E_tu.
  std::vector<double> k(static_cast<std::size_t>(v));
  double eref = 0.0;
  for (int r = 0; r < n; ++r)
    for (int s = 0; s <= r; ++s) {
      double h = fa[dci_pair_index(r, s)];
      // Takes the reference's Coulomb and exchange out of the alpha Fock matrix, which leaves the
      // bare one-electron operator. It is the same for both spins, so the beta Fock matrix is used
      // for the reference energy only.
      for (int m = 0; m < std::min(na, n); ++m) h -= eri(r, s, m, m) - eri(r, m, s, m);
      for (int m = 0; m < std::min(nb, n); ++m) h -= eri(r, s, m, m);
      if (r == s) {
        // Each occupied spin orbital adds half of its one-electron plus its Fock value. This has
        // to happen before the loop over t changes h.
        if (r < na) eref += 0.5 * (h + fa[dci_pair_index(r, r)]);
        if (r < nb) eref += 0.5 * (h + fb[dci_pair_index(r, r)]);
      }
      for (int t = 0; t < n; ++t) h -= 0.5 * eri(r, t, t, s);
      k[dci_pair_index(r, s)] = h;
    }
  const unsigned P = static_cast<unsigned>(run_state.nproc), rank = static_cast<unsigned>(run_state.rank);
  const int nsa = x.Cpa * x.Cha, nsb = x.Cpb * x.Chb;
  const int a0 = A.level_start[p], b0 = B.level_start[q];
  for (int sb = 0; sb < nsb; ++sb) {
    const unsigned hb = static_cast<unsigned>(sb / x.Cpb);
    const int gb = b0 + sb;
    for (int sa = 0; sa < nsa; ++sa) {
      const unsigned unit = hb * static_cast<unsigned>(x.Cha) + static_cast<unsigned>(sa / x.Cpa);
      if (unit % P != rank) continue;
      const int J = x.offA[sa] + x.offB[sb];
      double* col = M + i64(J) * N;
      const int ga = a0 + sa;
      // Shifts the diagonal so that the block is relative to the reference energy.
      col[J] -= eref;
      for (const SingleDensityKernels* e = A.begin(ga, 0); e != A.end(ga, 0); ++e)
        col[x.offA[A.local[e->target]] + x.offB[sb]] += e->sign * k[dci_pair_index(e->r, e->s)];
      for (const SingleDensityKernels* e = B.begin(gb, 0); e != B.end(gb, 0); ++e)
        col[x.offA[sa] + x.offB[B.local[e->target]]] += e->sign * k[dci_pair_index(e->r, e->s)];
      // Same-spin products through a middle string, with d choosing the step back to level p. For
      // l electrons moved, levels p - 1, p and p + 1 can serve as the middle.
      for (const SingleDensityKernels* e1 = A.all_begin(ga); e1 != A.all_end(ga); ++e1) {
        const int d = p - A.level[e1->target];
        if (d < -1 || d > 1) continue;
        for (const SingleDensityKernels* e2 = A.begin(e1->target, d); e2 != A.end(e1->target, d); ++e2)
          col[x.offA[A.local[e2->target]] + x.offB[sb]] +=
              0.5 * e1->sign * e2->sign * eri(e2->r, e2->s, e1->r, e1->s);
      }
      for (const SingleDensityKernels* e1 = B.all_begin(gb); e1 != B.all_end(gb); ++e1) {
        const int d = q - B.level[e1->target];
        if (d < -1 || d > 1) continue;
        for (const SingleDensityKernels* e2 = B.begin(e1->target, d); e2 != B.end(e1->target, d); ++e2)
          col[x.offA[sa] + x.offB[B.local[e2->target]]] +=
              0.5 * e1->sign * e2->sign * eri(e2->r, e2->s, e1->r, e1->s);
      }
      // Opposite-spin part. Both replacements keep their level, since each spin has to stay inside
      // the block, and the weight is 1 because only one operator order is visited.
      for (const SingleDensityKernels* e1 = A.begin(ga, 0); e1 != A.end(ga, 0); ++e1)
        for (const SingleDensityKernels* e2 = B.begin(gb, 0); e2 != B.end(gb, 0); ++e2)
          col[x.offA[A.local[e1->target]] + x.offB[B.local[e2->target]]] +=
              e1->sign * e2->sign * eri(e1->r, e1->s, e2->r, e2->s);
    }
  }
  // Each column was filled by one process and is zero on the others, so the sum assembles the
  // matrix.
  reduce_density_kernels(M, N * N);
}

void dci_density_from_matrix(const double* G, double* D1, double* P, int na, int nb, int n,
                             int K, int with_reference) {
  const dci_level_tables_rec lt = dci_level_space_tables(na, nb, n, K);
  const int* A = lt.alpha_count();
  const int* B = lt.beta_count();
  const i64 g = i64(n) * (n + 1) / 2;
  std::vector<double> buf, da, db;
  if (run_state.master) {
    buf.resize(std::size_t(i64(lt.largest_block) * lt.largest_block));
    da.assign(std::size_t(g), 0.0);
    db.assign(std::size_t(g), 0.0);
    std::fill(P, P + g * (g + 1) / 2, 0.0);
  }
  // Copies one block of the packed symmetric G into a column-major buffer with the bra block as
  // rows, the layout matrix_form reads. Elements above the diagonal come from their mirror: R = 1,
  // C = 3 reads 3 * 4 / 2 + 1 = 7.
  auto fill = [&](int pp, int qq, int p, int q, double factor) {
    if (!run_state.master) return;
    const i64 r0 = lt.offset(pp, qq), c0 = lt.offset(p, q);
    const i64 nr = i64(A[pp]) * B[qq], nc = i64(A[p]) * B[q];
    for (i64 c = 0; c < nc; ++c)
      for (i64 r = 0; r < nr; ++r) {
        const i64 R = r0 + r, C = c0 + c;
        buf[std::size_t(c * nr + r)] = factor * G[R >= C ? R * (R + 1) / 2 + C : C * (C + 1) / 2 + R];
      }
  };
  double* a = da.data();
  double* b = db.data();
  // Every process walks the same blocks even though only the master has data, because the kernels
  // are collective. The tests below read counts at indices down to -2 and up to K + 1, and rely on
  // a zero count for levels below 0.
  for (int h = 0; h <= K; ++h)
    for (int q = 0; q <= h; ++q) {
      const int p = h - q;
      if (A[p] * B[q] == 0) continue;
      fill(p, q, p, q, 1.0);
      dci_mdens_same_block(buf.data(), a, b, P, na, nb, n, p, q);
      if (A[p + 1] * B[q - 1] > 0) {
        // Both blocks have the same total level, so this pair would turn up again from the other
        // side. Only the alpha-up direction is taken, with factor 2 for both.
        fill(p + 1, q - 1, p, q, 2.0);
        dci_mdens_alpha_up_beta_down(buf.data(), P, na, nb, n, p, q);
      }
      if (A[p - 1] * B[q] > 0) {
        fill(p - 1, q, p, q, 2.0);
        dci_mdens_alpha_down1(buf.data(), a, P, na, nb, n, p, q);
      }
      if (A[p] * B[q - 1] > 0) {
        fill(p, q - 1, p, q, 2.0);
        dci_mdens_beta_down1(buf.data(), b, P, na, nb, n, p, q);
      }
      if (A[p - 2] * B[q] > 0) {
        fill(p - 2, q, p, q, 2.0);
        dci_mdens_alpha_down2(buf.data(), P, na, nb, n, p, q);
      }
      if (A[p - 1] * B[q - 1] > 0) {
        fill(p - 1, q - 1, p, q, 2.0);
        dci_mdens_both_down1(buf.data(), P, na, nb, n, p, q);
      }
      if (A[p] * B[q - 2] > 0) {
        fill(p, q - 2, p, q, 2.0);
        dci_mdens_beta_down2(buf.data(), P, na, nb, n, p, q);
      }
    }
  // Runs once after all blocks are in, since it rescales the totals. D1 is formed afterwards and
  // so holds the spin sum of finished matrix elements.
  dci_density_add_reference(a, b, P, na, nb, n, with_reference);
  if (run_state.master)
    for (i64 k = 0; k < g; ++k) D1[k] = a[k] + b[k];
}

} // namespace talvero
