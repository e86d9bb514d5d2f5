// Determinant-driven sigma of the unrestricted CI: each determinant is held
// as one occupation word per spin; its connected determinants are reached by
// flipping bits and located in the vector by the string ranks of the layout.
#include "correlation/uci/uci_sigma.hpp"

#include "correlation/uci/uci_lists.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <vector>

namespace talvero {
namespace {

using i64 = std::int64_t;
using u64 = std::uint64_t;

u64 low_bits(int k) { return k >= 64 ? ~u64{0} : (u64{1} << k) - 1; }
u64 bit(int k) { return u64{1} << k; }
// (-1)^(number of occupied orbitals below orbital k)
int below_sign(u64 occ, int k) { return (std::popcount(occ & low_bits(k)) & 1) ? -1 : 1; }

struct SigmaMove {
  u64 occ; // the string after the move
  int sign, i, a;
};

struct Context {
  const uci_operands_rec& op;
  const uci_space_rec& sp;
  int m = 0, L = 0;
  i64 g = 0;
  std::vector<i64> pair;        // m x m -> packed pair index
  std::vector<double> ha, hb;   // core Fock over the active orbitals, m x m
  std::vector<i64> bin;         // binom(x, k) at x 65 + k
  double e_ref = 0.0;           // determinant energy of the reference
  std::vector<i64> cva, cvb, coa; // string counts by level
  // Scratch of the couplings of one determinant: the moves a+(a) a(i) of
  // each spin, grouped by the change of that spin's level (-1, 0, +1).
  mutable std::vector<SigmaMove> moves[2][3];

  Context(const uci_operands_rec& o, const uci_space_rec& s, int level) : op(o), sp(s), L(level) {
    m = o.n;
    if (m > uci_max_active) {
      std::printf("\n unrestricted CI: %d active orbitals per spin exceed the limit of %d\n", m,
                  uci_max_active);
      run_abort();
    }
    g = uci_tri(m);
    pair.resize(i64{m} * m);
    for (int r = 0; r < m; ++r)
      for (int s = 0; s < m; ++s) pair[r * i64{m} + s] = uci_packed(r, s);
    bin.assign(65 * 66, 0);
    for (int x = 0; x <= 64; ++x)
      for (int k = 0; k <= 65; ++k) bin[x * 66 + k] = uci_binom(x, k);
    // The Fock matrices minus the mean field of the reference.
    ha.resize(i64{m} * m);
    hb.resize(i64{m} * m);
    for (int r = 0; r < m; ++r)
      for (int s = 0; s < m; ++s) {
        double a = o.fock_a[uci_packed(r, s)], b = o.fock_b[uci_packed(r, s)];
        for (int k = 0; k < o.noa; ++k) {
          a -= aa(r, s, k, k) - aa(r, k, k, s);
          b -= ab(k, k, r, s);
        }
        for (int k = 0; k < o.nob; ++k) {
          b -= bb(r, s, k, k) - bb(r, k, k, s);
          a -= ab(r, s, k, k);
        }
        ha[r * i64{m} + s] = a;
        hb[r * i64{m} + s] = b;
      }
    e_ref = energy(low_bits(o.noa), low_bits(o.nob));
    for (int k = 0; k <= 64; ++k) {
      cva.push_back(uci_binom(s.nva, k));
      cvb.push_back(uci_binom(s.nvb, k));
      coa.push_back(uci_binom(s.noa, k));
    }
    for (auto& spin : moves)
      for (auto& group : spin) group.reserve(i64{m} * m);
  }

  double aa(int r, int s, int t, int u) const {
    return op.eri_aa[uci_packed(pair[r * i64{m} + s], pair[t * i64{m} + u])];
  }
  double bb(int r, int s, int t, int u) const {
    return op.eri_bb[uci_packed(pair[r * i64{m} + s], pair[t * i64{m} + u])];
  }
  // (rs|tu) with r, s alpha and t, u beta.
  double ab(int r, int s, int t, int u) const {
    return op.eri_ab[pair[t * i64{m} + u] * g + pair[r * i64{m} + s]];
  }

  double energy(u64 oa, u64 ob) const {
    double e = 0.0;
    for (u64 x = oa; x; x &= x - 1) {
      const int i = std::countr_zero(x);
      e += ha[i * i64{m} + i];
      for (u64 y = oa; y; y &= y - 1) {
        const int j = std::countr_zero(y);
        e += 0.5 * (aa(i, i, j, j) - aa(i, j, j, i));
      }
      for (u64 y = ob; y; y &= y - 1) {
        const int j = std::countr_zero(y);
        e += ab(i, i, j, j);
      }
    }
    for (u64 x = ob; x; x &= x - 1) {
      const int i = std::countr_zero(x);
      e += hb[i * i64{m} + i];
      for (u64 y = ob; y; y &= y - 1) {
        const int j = std::countr_zero(y);
        e += 0.5 * (bb(i, i, j, j) - bb(i, j, j, i));
      }
    }
    return e;
  }

  // Rank of the set bits of w as a string, and its parity sum of (s_t - t).
  i64 rank(u64 w, int& shift_parity) const {
    i64 r = 0;
    int t = 0;
    for (; w; w &= w - 1, ++t) {
      const int x = std::countr_zero(w);
      r += bin[x * 66 + t + 1];
      shift_parity += x - t;
    }
    return r;
  }

  // Index of the determinant in the vector (-1 above level L) and its phase.
  i64 address(u64 oa, u64 ob, int& phase) const {
    const int noa = sp.noa, nob = sp.nob;
    const u64 hola = ~oa & low_bits(noa), parta = oa >> noa;
    const u64 holb = ~ob & low_bits(nob), partb = ob >> nob;
    const int p = std::popcount(parta), q = std::popcount(partb);
    if (p + q > L) return -1;
    int par = p * (noa - p) + q * (nob - q), unused = 0;
    const i64 ah = rank(hola, par), bh = rank(holb, par);
    const i64 ap = rank(parta, unused), bp = rank(partb, unused);
    phase = (par & 1) ? -1 : 1;
    return sp.block(p, q) + ap + cva[p] * (bp + cvb[q] * (ah + coa[p] * bh));
  }

  // One-electron coupling of r <- s in spin alpha (mine == oa) or beta.
  double single_a(int a, int i, u64 oa, u64 ob) const {
    double e = ha[a * i64{m} + i];
    for (u64 y = oa; y; y &= y - 1) {
      const int k = std::countr_zero(y);
      e += aa(a, i, k, k) - aa(a, k, k, i);
    }
    for (u64 y = ob; y; y &= y - 1) {
      const int k = std::countr_zero(y);
      e += ab(a, i, k, k);
    }
    return e;
  }
  double single_b(int a, int i, u64 oa, u64 ob) const {
    double e = hb[a * i64{m} + i];
    for (u64 y = ob; y; y &= y - 1) {
      const int k = std::countr_zero(y);
      e += bb(a, i, k, k) - bb(a, k, k, i);
    }
    for (u64 y = oa; y; y &= y - 1) {
      const int k = std::countr_zero(y);
      e += ab(k, k, a, i);
    }
    return e;
  }
};

// Calls f(index within the block, oa, ob) for every determinant of block
// (p, q) in storage order.
template <class F>
void for_each_determinant(const uci_space_rec& sp, int p, int q, F&& f) {
  if (p > sp.noa || p > sp.nva || q > sp.nob || q > sp.nvb) return;
  std::vector<int> ah(p + 1), ap(p + 1), bh(q + 1), bp(q + 1);
  i64 idx = 0;
  uci_string_first(bh.data(), q, sp.nob);
  do {
    uci_string_first(ah.data(), p, sp.noa);
    do {
      uci_string_first(bp.data(), q, sp.nvb);
      do {
        uci_string_first(ap.data(), p, sp.nva);
        do {
          u64 oa = low_bits(sp.noa), ob = low_bits(sp.nob);
          for (int t = 0; t < p; ++t) oa ^= bit(ah[t]) | bit(sp.noa + ap[t]);
          for (int t = 0; t < q; ++t) ob ^= bit(bh[t]) | bit(sp.nob + bp[t]);
          f(idx++, oa, ob);
        } while (uci_string_next(ap.data(), p, sp.nva));
      } while (uci_string_next(bp.data(), q, sp.nvb));
    } while (uci_string_next(ah.data(), p, sp.noa));
  } while (uci_string_next(bh.data(), q, sp.nob));
}

// Sign of a+(a) a(i) on occ (occ updated).
int move_sign(u64& occ, int i, int a) {
  int s = below_sign(occ, i);
  occ ^= bit(i);
  s *= below_sign(occ, a);
  occ |= bit(a);
  return s;
}

// Adds H(target, source) coef into every target of level L or below; level
// changes are counted per spin so that moves beyond L are never formed.
void add_couplings(const Context& c, double* sigma, u64 oa, u64 ob, double coef, int phase) {
  const int m = c.m;
  const int no[2] = {c.sp.noa, c.sp.nob};
  const u64 occ[2] = {oa, ob};
  int level = 0;
  for (int sp = 0; sp < 2; ++sp) {
    level += std::popcount(occ[sp] >> no[sp]);
    for (auto& group : c.moves[sp]) group.clear();
    for (u64 x = occ[sp]; x; x &= x - 1) {
      const int i = std::countr_zero(x);
      for (int a = 0; a < m; ++a) {
        if (occ[sp] & bit(a)) continue;
        u64 t = occ[sp];
        const int s = move_sign(t, i, a);
        c.moves[sp][(a >= no[sp]) - (i >= no[sp]) + 1].push_back({t, s, i, a});
      }
    }
  }
  const int budget = c.L - level;
  auto add = [&](u64 ta, u64 tb, double h) {
    int ph = 1;
    const i64 t = c.address(ta, tb, ph);
    if (t >= 0) sigma[t] += ph * phase * h * coef;
  };
  // Singles of each spin.
  for (int d = -1; d <= std::min(1, budget); ++d) {
    for (const SigmaMove& x : c.moves[0][d + 1]) add(x.occ, ob, x.sign * c.single_a(x.a, x.i, oa, ob));
    for (const SigmaMove& x : c.moves[1][d + 1]) add(oa, x.occ, x.sign * c.single_b(x.a, x.i, oa, ob));
  }
  // Opposite-spin doubles: a+(a) a(i) alpha times a+(b) a(j) beta.
  for (int da = -1; da <= 1; ++da)
    for (int db = -1; db <= std::min(1, budget - da); ++db)
      for (const SigmaMove& x : c.moves[0][da + 1])
        for (const SigmaMove& y : c.moves[1][db + 1])
          add(x.occ, y.occ, x.sign * y.sign * c.ab(x.a, x.i, y.a, y.i));
  // Same-spin doubles: a+(a) a+(b) a(j) a(i), i < j, a < b.
  int oL[64], vL[64];
  for (int sp = 0; sp < 2; ++sp) {
    int n_o = 0, n_v = 0;
    for (int r = 0; r < m; ++r) {
      if (occ[sp] & bit(r)) oL[n_o++] = r;
      else vL[n_v++] = r;
    }
    const int nos = no[sp];
    for (int x1 = 0; x1 < n_o; ++x1)
      for (int x2 = x1 + 1; x2 < n_o; ++x2) {
        const int i = oL[x1], j = oL[x2];
        const int down = (i >= nos) + (j >= nos);
        for (int y1 = 0; y1 < n_v; ++y1)
          for (int y2 = y1 + 1; y2 < n_v; ++y2) {
            const int a = vL[y1], b = vL[y2];
            if ((a >= nos) + (b >= nos) - down > budget) continue;
            u64 t = occ[sp];
            int s = below_sign(t, i);
            t ^= bit(i);
            s *= below_sign(t, j);
            t ^= bit(j);
            s *= below_sign(t, b);
            t |= bit(b);
            s *= below_sign(t, a);
            t |= bit(a);
            if (sp == 0) add(t, ob, s * (c.aa(a, i, b, j) - c.aa(a, j, b, i)));
            else add(oa, t, s * (c.bb(a, i, b, j) - c.bb(a, j, b, i)));
          }
      }
  }
}

} // namespace

void uci_sigma_levels(const uci_operands_rec& op, const uci_space_rec& sp, double* sigma,
                      const double* v, int L) {
  const Context c(op, sp, L);
  std::fill(sigma, sigma + sp.level_start[L + 1], 0.0);
  for (int k = 0; k <= L; ++k)
    for (int q = 0; q <= k; ++q) {
      const int p = k - q;
      const i64 start = sp.block(p, q);
      for_each_determinant(sp, p, q, [&](i64 idx, u64 oa, u64 ob) {
        const double coef = v[start + idx];
        if (coef == 0.0) return;
        sigma[start + idx] += (c.energy(oa, ob) - c.e_ref) * coef;
        int phase = 1;
        c.address(oa, ob, phase);
        add_couplings(c, sigma, oa, ob, coef, phase);
      });
    }
}

void uci_diagonal(const uci_operands_rec& op, const uci_space_rec& sp, double* diag, int L) {
  const Context c(op, sp, L);
  for (int k = 0; k <= L; ++k)
    for (int q = 0; q <= k; ++q) {
      const int p = k - q;
      const i64 start = sp.block(p, q);
      for_each_determinant(sp, p, q, [&](i64 idx, u64 oa, u64 ob) {
        diag[start + idx] = c.energy(oa, ob) - c.e_ref;
      });
    }
}

void uci_denominator_update(double* x, const double* r, const double* fock_a,
                            const double* fock_b, int noa, int nob, double E, int nva, int nvb,
                            int p, int q) {
  if (p > noa || q > nob || p > nva || q > nvb) return;
  std::vector<double> ea(noa + nva), eb(nob + nvb);
  for (int k = 0; k < noa + nva; ++k) ea[k] = fock_a[uci_tri(k) + k];
  for (int k = 0; k < nob + nvb; ++k) eb[k] = fock_b[uci_tri(k) + k];
  std::vector<int> bh(q + 1), ah(p + 1), bp(q + 1), ap(p + 1);
  i64 X = 0;
  uci_string_first(bh.data(), q, nob);
  do {
    double s_bh = 0.0;
    for (int t = 0; t < q; ++t) s_bh += eb[bh[t]];
    uci_string_first(ah.data(), p, noa);
    do {
      double s_ah = 0.0;
      for (int t = 0; t < p; ++t) s_ah += ea[ah[t]];
      uci_string_first(bp.data(), q, nvb);
      do {
        double s_bp = 0.0;
        for (int t = 0; t < q; ++t) s_bp += eb[nob + bp[t]];
        uci_string_first(ap.data(), p, nva);
        do {
          double s_ap = 0.0;
          for (int t = 0; t < p; ++t) s_ap += ea[noa + ap[t]];
          x[X] -= r[X] / ((((s_bp + s_ap) - s_ah) - s_bh) - E);
          ++X;
        } while (uci_string_next(ap.data(), p, nva));
      } while (uci_string_next(bp.data(), q, nvb));
    } while (uci_string_next(ah.data(), p, noa));
  } while (uci_string_next(bh.data(), q, nob));
}

} // namespace talvero
