/*
 * Applies the Hamiltonian less the reference energy to a CI vector stored in (alpha level, beta
 * level) blocks, and evaluates S squared of such vectors. dci_level_sigma walks the blocks and
 * calls one kernel per coupled pair; the kernels differ only in the levels and Fock matrices they
 * hand to run_kernel. That routine shares the master's data, recovers the one-electron operator,
 * lets couple add the rows a process owns, and sums the shares. With several processes, all must
 * enter the same kernels in the same order. Results are added to the target, whose earlier content
 * stays.
 */
#include "correlation/ci_level_sigma.hpp"

#include "correlation/ci_strings.hpp"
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

// The integrals (ij|kl) are packed as a triangle over pairs that are themselves packed triangles,
// so all eight index permutations reach the same element.
inline double eri_at(const double* eri, int i, int j, int k, int l) {
  return eri[dci_pair_index(dci_pair_index(i, j), dci_pair_index(k, l))];
}

int count(int m, int l) { return int(dci_full_string_count(m, l)); }

// Strings of one spin (m electrons, n orbitals) at level l, hole-major
// (index ih * P + ip): ascending occupied orbitals and the phase of the
// in-place replacement against ascending order.
struct Strings {
  int m = 0, l = 0, H = 0, P = 0;
  std::vector<int> occ; // m per string
  std::vector<double> phase;
  int size() const { return H * P; }
};

Strings make_strings(int m, int n, int l) {
  Strings s;
  s.m = m;
  s.l = l;
  // A negative level stands for a neighbour that does not exist; H = P = 0 makes loops over it
  // empty. Levels beyond the available holes or particles end with size 0 as well.
  if (l < 0) return s;
  s.H = count(m, l);
  s.P = count(n - m, l);
  const std::vector<int> holes = dci_tuple_list(m, l), parts = dci_tuple_list(n - m, l);
  s.occ.resize(static_cast<std::size_t>(s.size()) * m);
  s.phase.resize(static_cast<std::size_t>(s.size()));
  for (int ih = 0; ih < s.H; ++ih) {
    const int* h = holes.data() + i64(ih) * l;
    // This phase must agree with the one locate rebuilds from the orbital flags, or off-diagonal
    // elements would change sign. It depends on the holes alone, so one value serves all particle
    // tuples.
    int parity = l * (m - l);
    for (int k = 0; k < l; ++k) parity += h[k] - k;
    for (int ip = 0; ip < s.P; ++ip) {
      const int* a = parts.data() + i64(ip) * l;
      int* o = s.occ.data() + (i64(ih) * s.P + ip) * m;
      int t = 0, k = 0;
      for (int x = 0; x < m; ++x) {
        if (k < l && h[k] == x) {
          ++k;
          continue;
        }
        o[t++] = x;
      }
      for (int j = 0; j < l; ++j) o[t++] = m + a[j];
      s.phase[static_cast<std::size_t>(ih) * s.P + ip] = parity % 2 ? -1.0 : 1.0;
    }
  }
  return s;
}

// Working occupation of one string: orbital flags with creation and
// annihilation in ascending-order sign convention.
struct Occupation {
  std::vector<char> bit;
  explicit Occupation(int n) : bit(static_cast<std::size_t>(n), 0) {}
  void set(const int* occ, int m) {
    std::fill(bit.begin(), bit.end(), 0);
    for (int k = 0; k < m; ++k) bit[occ[k]] = 1;
  }
  int below(int q) const {
    int c = 0;
    for (int x = 0; x < q; ++x) c += bit[x];
    return c;
  }
  // The sign counts the occupied orbitals below q at the time of the call, so operators must be
  // applied in the order in which they act. From {0, 1}, removing 1 flips the sign; removing 0
  // first and then 1 does not.
  void annihilate(int q, int& sign) {
    if (below(q) & 1) sign = -sign;
    bit[q] = 0;
  }
  void create(int q, int& sign) {
    if (below(q) & 1) sign = -sign;
    bit[q] = 1;
  }
};

// Index and phase of the string held in o among the strings of level l of
// a spin with m electrons; false when o is of another level. T is the
// binomial table with len columns.
bool locate(const Occupation& o, int m, int n, int l, int P, const int* T, int len, int& index,
            double& phase) {
  int holes = 0, parts = 0, ih = 0, parity = 0;
  for (int x = m; x < n; ++x) parts += o.bit[x];
  // The electron number is kept, so holes equal particles and this test settles the level. It also
  // keeps the row indices holes and k below l, hence inside T.
  if (parts != l) return false;
  for (int x = 0; x < m; ++x)
    if (!o.bit[x]) {
      ih += T[holes * len + x];
      parity += x - holes;
      ++holes;
    }
  // Particle rank: sum over positions k of C(a_k, k+1).
  int ip = 0, k = 0;
  for (int x = m; x < n; ++x)
    if (o.bit[x]) {
      ip += T[k * len + (x - m)];
      ++k;
    }
  parity += l * (m - l);
  // With m = 3, n = 7, l = 1 (P = 4), a hole at 1 and a particle in orbital 5 give ih = 1, ip = 2
  // and index 6; the parity is 1 + 2 = 3, so the phase is -1.
  index = ih * P + ip;
  phase = parity % 2 ? -1.0 : 1.0;
  return true;
}

// One entry of a string coupling list: source string, integral pair (for
// the opposite-spin lists) or value (same-spin lists), and factor.
struct Entry {
  int source;
  int pair;
  double value;
};

// What one run_kernel call shares with the list builders. h stays null for Fock::none, the
// couplings that move one spin by two levels or both spins by one, because these use two-electron
// integrals only.
struct Frame {
  int na, nb, n, len;
  std::vector<int> T;
  const double* h = nullptr; // one-electron operator (packed), when needed
  const double* eri = nullptr;
  double eref = 0.0; // subtracted on the diagonal of the same block
};

// Same-spin Hamiltonian between target strings (level of tgt) and source
// strings (level of src) of one spin: list[t] = {(s, <s|H|t> in the level
// phases)}; offsets in first (size tgt + 1).
void same_spin_lists(const Frame& f, const Strings& tgt, const Strings& src, int n, bool same,
                     std::vector<int>& first, std::vector<Entry>& list) {
  // Applies the single and double replacements to each target string and keeps those that locate
  // finds at the source level. H is real and symmetric, so starting from the target gives the
  // elements needed. Entries of string t run from first[t] up to, but not including, first[t + 1].
  const int m = tgt.m;
  const int dl = std::abs(tgt.l - src.l);
  first.assign(static_cast<std::size_t>(tgt.size()) + 1, 0);
  list.clear();
  Occupation o(n), w(n);
  for (int t = 0; t < tgt.size(); ++t) {
    first[t] = static_cast<int>(list.size());
    const int* occ = tgt.occ.data() + i64(t) * m;
    o.set(occ, m);
    const double pt = tgt.phase[t];
    if (dl == 0) {
      // Diagonal energy of this spin alone: h plus Coulomb less exchange over pairs taken once.
      // The repulsion with the other spin comes from the alpha-beta part of couple.
      double v = 0.0;
      for (int k = 0; k < m; ++k) {
        const int i = occ[k];
        v += f.h[dci_pair_index(i, i)];
        for (int j = 0; j < k; ++j)
          v += eri_at(f.eri, i, i, occ[j], occ[j]) - eri_at(f.eri, i, occ[j], i, occ[j]);
      }
      if (same) v -= f.eref;
      list.push_back({t, 0, v});
    }
    // A single replacement shifts the level by at most one, so lists between levels two apart hold
    // double replacements only and leave h untouched.
    if (dl <= 1)
      for (int k = 0; k < m; ++k) {
        const int i = occ[k];
        // The target orbital may also be a reference orbital: filling a hole with a particle
        // lowers the level, while moves among holes or among particles keep it. locate drops the
        // moves that end at another level.
        for (int a = 0; a < n; ++a) {
          if (o.bit[a]) continue;
          w.bit = o.bit;
          int sign = 1;
          w.annihilate(i, sign);
          w.create(a, sign);
          int s;
          double ps;
          if (!locate(w, m, n, src.l, src.P, f.T.data(), f.len, s, ps)) continue;
          double v = f.h[dci_pair_index(a, i)];
          for (int j = 0; j < m; ++j) {
            const int kk = occ[j];
            // At kk = i the two integrals are equal and would cancel, so the skip does not change
            // the sum.
            if (kk == i) continue;
            v += eri_at(f.eri, a, i, kk, kk) - eri_at(f.eri, a, kk, kk, i);
          }
          list.push_back({s, 0, pt * ps * sign * v});
        }
      }
    for (int k2 = 1; k2 < m; ++k2)
      for (int k1 = 0; k1 < k2; ++k1) {
        const int i = occ[k1], j = occ[k2];
        for (int b = 1; b < n; ++b) {
          if (o.bit[b]) continue;
          for (int a = 0; a < b; ++a) {
            if (o.bit[a]) continue;
            w.bit = o.bit;
            int sign = 1;
            // i < j and a < b visit each double replacement once. The four calls build a+_a a+_b
            // a_j a_i, whose sign belongs to (ai|bj) - (aj|bi); exchanging the two removals or the
            // two creations would reverse it.
            w.annihilate(i, sign);
            w.annihilate(j, sign);
            w.create(b, sign);
            w.create(a, sign);
            int s;
            double ps;
            if (!locate(w, m, n, src.l, src.P, f.T.data(), f.len, s, ps)) continue;
            const double v = eri_at(f.eri, a, i, b, j) - eri_at(f.eri, a, j, b, i);
            list.push_back({s, 0, pt * ps * sign * v});
          }
        }
      }
  }
  first[tgt.size()] = static_cast<int>(list.size());
}

// Replacement lists for the opposite-spin coupling: list[t] = {(s, pair(x,
// y), phase)} with s = a+_x a_y t (x = y occupied for equal levels).
void replacement_lists(const Frame& f, const Strings& tgt, const Strings& src, int n,
                       std::vector<int>& first, std::vector<Entry>& list) {
  // An entry carries a pair index instead of an integral, because the integral also depends on the
  // pair moved in the other spin; couple brings the two together.
  const int m = tgt.m;
  first.assign(static_cast<std::size_t>(tgt.size()) + 1, 0);
  list.clear();
  Occupation o(n), w(n);
  for (int t = 0; t < tgt.size(); ++t) {
    first[t] = static_cast<int>(list.size());
    const int* occ = tgt.occ.data() + i64(t) * m;
    o.set(occ, m);
    const double pt = tgt.phase[t];
    // Unmoved electrons enter as replacements x = y with factor 1, since the phase of the string
    // would appear twice. Paired with a replacement in the other spin they give the Coulomb field
    // of this string.
    if (tgt.l == src.l)
      for (int k = 0; k < m; ++k) list.push_back({t, dci_pair_index(occ[k], occ[k]), 1.0});
    for (int k = 0; k < m; ++k) {
      const int y = occ[k];
      for (int x = 0; x < n; ++x) {
        if (o.bit[x]) continue;
        w.bit = o.bit;
        int sign = 1;
        w.annihilate(y, sign);
        w.create(x, sign);
        int s;
        double ps;
        if (!locate(w, m, n, src.l, src.P, f.T.data(), f.len, s, ps)) continue;
        list.push_back({s, dci_pair_index(x, y), pt * ps * sign});
      }
    }
  }
  first[tgt.size()] = static_cast<int>(list.size());
}

// Block (p, q): counts and the index of (alpha string ia, beta string ib).
struct Block {
  // Elements are indexed ((ihb * Ha + iha) * Pb + ipb) * Pa + ipa, so one pair of hole tuples
  // holds a contiguous run of Pb * Pa doubles. A negative or too high level gives a count of 0 and
  // an empty block.
  int Ha = 0, Pa = 0, Hb = 0, Pb = 0;
  Block(int na, int nb, int n, int p, int q)
      : Ha(count(na, p)), Pa(count(n - na, p)), Hb(count(nb, q)), Pb(count(n - nb, q)) {}
  i64 size() const { return i64(Ha) * Pa * Hb * Pb; }
};

// target += H(target block, source block) source on the rows of the target
// block that this process owns. Levels (pt, qt) and (ps, qs).
void couple(double* target, const double* source, const Frame& f, int pt, int qt, int ps,
            int qs) {
  // The source block must be complete on every process, since owned target rows read source rows
  // regardless of ownership. One block pair can meet several of the three parts: the same block
  // takes all of them, a step of one alpha level takes alpha-alpha and alpha-beta.
  const int na = f.na, nb = f.nb, n = f.n;
  const Block bt(na, nb, n, pt, qt), bs(na, nb, n, ps, qs);
  const bool same = pt == ps && qt == qs;
  const int P = run_state.nproc, rank = run_state.rank;
  const Strings at = make_strings(na, n, pt), bt_ = make_strings(nb, n, qt);
  const Strings as = same ? Strings{} : make_strings(na, n, ps);
  const Strings bs_ = same ? Strings{} : make_strings(nb, n, qs);
  const Strings& A_s = same ? at : as;
  const Strings& B_s = same ? bt_ : bs_;
  std::vector<int> first;
  std::vector<Entry> list;

  // Alpha-alpha part: beta strings equal.
  if (qt == qs && std::abs(pt - ps) <= 2) {
    same_spin_lists(f, at, A_s, n, same, first, list);
    const int Hb = bt.Hb, Pb = bt.Pb;
    for (int ihb = 0; ihb < Hb; ++ihb)
      for (int iha = 0; iha < bt.Ha; ++iha) {
        const i64 row = i64(ihb) * bt.Ha + iha;
        // Rows are dealt out in turn: with 3 processes, rank 1 takes rows 1, 4, 7. The three parts
        // share this rule, so the rows of a process are disjoint from those of the others and the
        // final sum counts each once.
        if (row % P != rank) continue;
        for (int ipa = 0; ipa < bt.Pa; ++ipa) {
          const int t = iha * bt.Pa + ipa;
          double* y = target + row * Pb * bt.Pa + ipa;
          for (int e = first[t]; e < first[t + 1]; ++e) {
            // Splits a string index into hole and particle rank: with bs.Pa = 3, s = 7 is hole
            // tuple 2 and particle tuple 1.
            const int s = list[e].source, sh = s / bs.Pa, sp = s % bs.Pa;
            const double v = list[e].value;
            const double* x = source + (i64(ihb) * bs.Ha + sh) * Pb * bs.Pa + sp;
            // Alpha particles vary fastest, so a step in the beta particles strides over one alpha
            // run. Its length can differ between target and source, hence the two strides.
            for (int ipb = 0; ipb < Pb; ++ipb) y[i64(ipb) * bt.Pa] += v * x[i64(ipb) * bs.Pa];
          }
        }
      }
  }
  // Beta-beta part: alpha strings equal (the diagonal went with alpha-alpha).
  if (pt == ps && std::abs(qt - qs) <= 2) {
    // The beta list still holds its own diagonal of h and beta pairs. Zeroing eref and passing
    // false for same makes the reference energy leave each determinant once, in the alpha pass.
    Frame g = f;
    g.eref = 0.0;
    same_spin_lists(g, bt_, B_s, n, false, first, list);
    const int Ha = bt.Ha, Pa = bt.Pa;
    for (int ihb = 0; ihb < bt.Hb; ++ihb)
      for (int iha = 0; iha < Ha; ++iha) {
        const i64 row = i64(ihb) * Ha + iha;
        if (row % P != rank) continue;
        for (int ipb = 0; ipb < bt.Pb; ++ipb) {
          const int t = ihb * bt.Pb + ipb;
          double* y = target + (row * bt.Pb + ipb) * Pa;
          for (int e = first[t]; e < first[t + 1]; ++e) {
            const int s = list[e].source, sh = s / bs.Pb, sp = s % bs.Pb;
            const double v = list[e].value;
            const double* x = source + ((i64(sh) * Ha + iha) * bs.Pb + sp) * Pa;
            // The alpha string is the same on both sides, so a whole run of Pa neighbours is
            // updated with one matrix element.
            for (int ipa = 0; ipa < Pa; ++ipa) y[ipa] += v * x[ipa];
          }
        }
      }
  }
  // Alpha-beta part: one replacement (or occupation) in each spin.
  if (std::abs(pt - ps) <= 1 && std::abs(qt - qs) <= 1) {
    std::vector<int> fa, fb;
    std::vector<Entry> la, lb;
    replacement_lists(f, at, A_s, n, fa, la);
    replacement_lists(f, bt_, B_s, n, fb, lb);
    // Source alpha offsets of the alpha entries.
    std::vector<i64> aoff(la.size());
    for (std::size_t e = 0; e < la.size(); ++e) {
      const int s = la[e].source;
      // The alpha share of the source index. Added to the beta share formed in x below, it gives
      // the full position, so the inner loop needs no division.
      aoff[e] = i64(s / bs.Pa) * bs.Pb * bs.Pa + s % bs.Pa;
    }
    const int v2 = n * (n + 1) / 2;
    // Square copy of the packed integrals: a beta pair selects a row and the inner loop reads it
    // by alpha pair. n = 10 takes 55 * 55 = 3025 doubles against 1540 packed.
    std::vector<double> G(static_cast<std::size_t>(v2) * v2);
    for (int ij = 0; ij < v2; ++ij)
      for (int kl = 0; kl < v2; ++kl) G[i64(ij) * v2 + kl] = f.eri[dci_pair_index(ij, kl)];
    for (int ihb = 0; ihb < bt.Hb; ++ihb)
      for (int iha = 0; iha < bt.Ha; ++iha) {
        const i64 row = i64(ihb) * bt.Ha + iha;
        if (row % P != rank) continue;
        for (int ipb = 0; ipb < bt.Pb; ++ipb) {
          const int tb = ihb * bt.Pb + ipb;
          for (int ipa = 0; ipa < bt.Pa; ++ipa) {
            const int ta = iha * bt.Pa + ipa;
            double acc = 0.0;
            // Sums phase_b * phase_a * (pair_a|pair_b) * c over both lists. Within the same block,
            // the x = y entries of both spins supply the na * nb Coulomb terms of the diagonal.
            for (int eb = fb[tb]; eb < fb[tb + 1]; ++eb) {
              const int s = lb[eb].source;
              const double* x = source + i64(s / bs.Pb) * bs.Ha * bs.Pb * bs.Pa +
                                i64(s % bs.Pb) * bs.Pa;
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

// h from a reference Fock matrix of the spin with `own` electrons (the
// other spin has `other`).
std::vector<double> one_electron_from_fock(const double* F, const double* eri, int own, int other,
                                           int n) {
  std::vector<double> h(static_cast<std::size_t>(n) * (n + 1) / 2);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      // The Fock matrix contains the field of the reference, which fills orbitals from 0 up. That
      // field is taken out because the coupling lists add the field of the actual string; leaving
      // it in would count it twice.
      double v = F[dci_pair_index(i, j)];
      for (int k = 0; k < own; ++k) v -= eri_at(eri, i, j, k, k) - eri_at(eri, i, k, k, j);
      for (int k = 0; k < other; ++k) v -= eri_at(eri, i, j, k, k);
      h[dci_pair_index(i, j)] = v;
    }
  return h;
}

// E_ref from h and the integrals.
double reference_energy(const double* h, const double* eri, int na, int nb) {
  // Same-spin pairs are taken once and carry exchange, alpha-beta pairs carry Coulomb only. This
  // is the diagonal element of the level 0 determinant, which therefore becomes 0 after the
  // subtraction.
  double e = 0.0;
  for (int i = 0; i < na; ++i) e += h[dci_pair_index(i, i)];
  for (int i = 0; i < nb; ++i) e += h[dci_pair_index(i, i)];
  for (int i = 0; i < na; ++i)
    for (int j = 0; j < i; ++j) e += eri_at(eri, i, i, j, j) - eri_at(eri, i, j, i, j);
  for (int i = 0; i < nb; ++i)
    for (int j = 0; j < i; ++j) e += eri_at(eri, i, i, j, j) - eri_at(eri, i, j, i, j);
  for (int i = 0; i < na; ++i)
    for (int j = 0; j < nb; ++j) e += eri_at(eri, i, i, j, j);
  return e;
}

// Tells which Fock matrices a call receives and so how many are sent. The value both also marks
// the diagonal block, the one case that subtracts the reference energy.
enum class Fock { none, alpha, beta, both };

// The frame of every kernel: copies on the workers, broadcasts (source,
// Fock matrices, integrals), the coupling on owned target rows, reduction.
void run_kernel(double* target, const double* source, const double* Fa, const double* Fb,
                const double* eri, int na, int nb, int n, int pt, int qt, int ps, int qs,
                Fock fock) {
  const i64 R = Block(na, nb, n, pt, qt).size(), S = Block(na, nb, n, ps, qs).size();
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
  // Workers ignore the passed pointers and use one zeroed buffer holding target, source, Fock
  // matrices and integrals in turn. The target part must start at zero, because it is summed with
  // the master's target, which already holds earlier contributions.
  if (!master) {
    own.assign(static_cast<std::size_t>(R + S + nf * i64(v) + nv), 0.0);
    y = own.data();
    x = y + R;
    fa = fb = x + S;
    // With a single Fock matrix, fa and fb share its one slot; only two matrices need a second.
    if (fock == Fock::both) fb = fa + v;
    g = fa + nf * i64(v);
  }
  if (many) {
    message(const_cast<double*>(x), int(S), MSG_DOUBLE, 0, 'b');
    if (fock == Fock::alpha || fock == Fock::both) message(const_cast<double*>(fa), v, MSG_DOUBLE, 0, 'b');
    if (fock == Fock::beta || fock == Fock::both) message(const_cast<double*>(fb), v, MSG_DOUBLE, 0, 'b');
    // The message length is an int, so the integrals go out in pieces of at most 2^28 doubles. n =
    // 220 has 295500205 of them and takes two pieces.
    for (i64 at = 0; at < nv; at += i64{1} << 28)
      message(const_cast<double*>(g) + at, int(std::min(i64{1} << 28, nv - at)), MSG_DOUBLE, 0,
              'b');
  }
  Frame f;
  f.na = na;
  f.nb = nb;
  f.n = n;
  // Columns of T are indexed by reference orbitals below na or nb and by particle positions below
  // n - na or n - nb, so the largest of these sets the width. The rows follow the highest level in
  // the call.
  f.len = std::max({na, nb, n - na, n - nb}) + 1;
  const int rows = std::max({pt, qt, ps, qs, 1});
  f.T.assign(static_cast<std::size_t>(f.len) * rows, 0);
  dci_binomial_table(f.T.data(), f.len, rows);
  f.eri = g;
  std::vector<double> h;
  // One h serves both spins; when both matrices are given it is taken from Fa. For beta the counts
  // are swapped, as its own electrons number nb.
  if (fock == Fock::alpha || fock == Fock::both) h = one_electron_from_fock(fa, g, na, nb, n);
  else if (fock == Fock::beta) h = one_electron_from_fock(fb, g, nb, na, n);
  if (!h.empty()) {
    f.h = h.data();
    if (fock == Fock::both) f.eref = reference_energy(h.data(), g, na, nb);
  }
  couple(y, x, f, pt, qt, ps, qs);
  if (many) message(y, int(R), MSG_DOUBLE, 0, '+');
}

} // namespace

void dci_sigma_same_block(double* sigma, const double* c, const double* Fa, const double* Fb,
                          const double* eri, int na, int nb, int n, int p, int q) {
  run_kernel(sigma, c, Fa, Fb, eri, na, nb, n, p, q, p, q, Fock::both);
}

// In the down kernels (p, q) names the source, and the target lies below it. A step of one level
// in one spin involves h, so the Fock matrix of that spin is needed.
void dci_sigma_alpha_down1(double* sigma, const double* c, const double* Fa, const double* eri,
                           int na, int nb, int n, int p, int q) {
  run_kernel(sigma, c, Fa, nullptr, eri, na, nb, n, p - 1, q, p, q, Fock::alpha);
}

void dci_sigma_beta_down1(double* target, const double* source, const double* fock_beta,
                          const double* eri, int na, int nb, int n, int p, int q) {
  run_kernel(target, source, nullptr, fock_beta, eri, na, nb, n, p, q - 1, p, q, Fock::beta);
}

// Two levels in one spin take a double replacement, which has no one-electron part.
void dci_sigma_alpha_down2(double* target, const double* source, const double* eri, int na,
                           int nb, int n, int p, int q) {
  run_kernel(target, source, nullptr, nullptr, eri, na, nb, n, p - 2, q, p, q, Fock::none);
}

void dci_sigma_beta_down2(double* target, const double* source, const double* eri, int na,
                          int nb, int n, int p, int q) {
  run_kernel(target, source, nullptr, nullptr, eri, na, nb, n, p, q - 2, p, q, Fock::none);
}

// One replacement in each spin: of the three parts in couple, only alpha-beta applies.
void dci_sigma_both_down1(double* target, const double* source, const double* eri, int na,
                          int nb, int n, int p, int q) {
  run_kernel(target, source, nullptr, nullptr, eri, na, nb, n, p - 1, q - 1, p, q, Fock::none);
}

// In the up kernels (p, q) names the target, and the source is the lower block. Mixing this up
// with the down kernels would exchange the two block sizes.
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

// One level moves from beta to alpha and the total level stays the same; (p, q) is the source.
void dci_sigma_alpha_up_beta_down(double* target, const double* source, const double* eri,
                                  int na, int nb, int n, int p, int q) {
  run_kernel(target, source, nullptr, nullptr, eri, na, nb, n, p + 1, q - 1, p, q, Fock::none);
}

void dci_sigma_alpha_down_beta_up(double* target, const double* source, const double* eri,
                                  int na, int nb, int n, int p, int q) {
  run_kernel(target, source, nullptr, nullptr, eri, na, nb, n, p - 1, q + 1, p, q, Fock::none);
}

// Covers each coupled pair of blocks once in either direction: (p, q) serves as source for targets
// at lower or equal total level, and as target for sources below it. For K = 0 only the reference
// element remains, E_ref - E_ref, so nothing but rounding is added.
void dci_level_sigma(double* sigma, const double* c, const double* Fa, const double* Fb,
                     const double* eri, int na, int nb, int n, int K) {
  const dci_level_tables_rec t = dci_level_space_tables(na, nb, n, K);
  const bool master = run_state.master;
  // Block size, 0 outside the space.
  auto size = [&](int p, int q) -> i64 {
    // Rejects neighbours outside the truncated space before the tables are read. Each process
    // builds the tables itself from the same arguments, so all take the same branches and the
    // collective calls stay matched.
    if (p < 0 || q < 0 || p + q > K) return 0;
    return i64(t.alpha_count()[p]) * t.beta_count()[q];
  };
  // Workers get null instead of an offset pointer, since run_kernel replaces their pointers by its
  // own buffer.
  auto at = [&](double* v, int p, int q) { return master ? v + t.offset(p, q) : nullptr; };
  auto cat = [&](const double* v, int p, int q) { return master ? v + t.offset(p, q) : nullptr; };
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

// Uses S^2 = S- S+ + sz (sz + 1), so the value is |S+ x|^2 / |x|^2 plus a constant. One beta
// electron alone (na = 0, nb = 1) gives 1 - 0.25 = 0.75. No messages are exchanged, so the vectors
// must be present where this is called.
void dci_level_spin_square_values(double* values, const double* vectors, int na, int nb, int n,
                                  int K, int M) {
  const dci_level_tables_rec t = dci_level_space_tables(na, nb, n, K);
  const i64 D = t.dimension;
  const double sz = 0.5 * (na - nb);
  for (int k = 0; k < M; ++k) {
    const double* x = vectors + k * D;
    // S+ x over determinants keyed by their alpha and beta occupation flags.
    std::unordered_map<std::string, double> image;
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
                // The two phases turn the stored coefficient into that of ascending orbital order,
                // the convention in which the sign further down is counted.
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
                  if (key[i] == '1') continue;
                  // a_(i beta) passes na + j electrons, a+_(i alpha) those
                  // alpha electrons below i.
                  int below = 0;
                  for (int y = 0; y < i; ++y) below += key[y] == '1';
                  // For na = nb = 1, alpha in 0 and beta in 1 gives 1 + 0 + 1, so +1; alpha in 1
                  // and beta in 0 gives 1 + 0 + 0, so -1. Both reach the same image: equal
                  // coefficients cancel to S^2 = 0, opposite ones give 2.
                  const double s = (na + j + below) % 2 ? -1.0 : 1.0;
                  key[i] = '1';
                  key[n + i] = '0';
                  // Several determinants can reach one image, so their amplitudes must be added
                  // here before any squaring.
                  image[key] += s * c;
                  // Restores the key, so the next beta electron starts from the source determinant
                  // again.
                  key[i] = '0';
                  key[n + i] = '1';
                }
              }
      }
    double plus = 0.0;
    for (const auto& e : image) plus += e.second * e.second;
    // Dividing by the norm admits vectors that are not normalised; a zero vector reports 0.
    values[k] = norm > 0.0 ? plus / norm + sz * (sz + 1.0) : 0.0;
  }
}

} // namespace talvero
