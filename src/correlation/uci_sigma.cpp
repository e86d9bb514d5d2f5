// Determinant-driven sigma of the unrestricted CI: each determinant is held
// as one occupation word per spin; its connected determinants are reached by
// flipping bits and located in the vector by the string ranks of the layout.
#include "correlation/uci_sigma.hpp"

#include "runtime/run.hpp"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <vector>

namespace talvero {
namespace {

using i64 = std::int64_t;
using u64 = std::uint64_t;

i64 tri(i64 x) { return x * (x + 1) / 2; }
// Index into a lower triangle, the same for both orders of the pair: packed(1, 3) and packed(3, 1)
// are both tri(3) + 1 = 7.
i64 packed(i64 x, i64 y) { return x >= y ? tri(x) + y : tri(y) + x; }
// A shift by 64 is undefined for a 64-bit word, so the full mask is a case of its own.
u64 low_bits(int k) { return k >= 64 ? ~u64{0} : (u64{1} << k) - 1; }
u64 bit(int k) { return u64{1} << k; }
// (-1)^(number of occupied orbitals below orbital k)
int below_sign(u64 occ, int k) { return (std::popcount(occ & low_bits(k)) & 1) ? -1 : 1; }

// Integrals, effective one-electron matrices and lookup tables shared by one sigma or diagonal
// pass. It keeps references to the operands and the space, so both must outlive it.
struct Context {
  const uci_operands_rec& op;
  const uci_space_rec& sp;
  int m = 0, L = 0;
  i64 g = 0;
  std::vector<i64> pair;        // m x m -> packed pair index
  std::vector<double> ha, hb;   // core Fock over the active orbitals, m x m
  std::vector<i64> bin;         // binom(x, k) at x 65 + k
  double e_ref = 0.0;           // determinant energy of the reference

  Context(const uci_operands_rec& o, const uci_space_rec& s, int level) : op(o), sp(s), L(level) {
    m = o.n;
    // Occupations are single 64-bit words and add_couplings uses 64-entry lists, so the orbital
    // count is checked before a table is built.
    if (m > uci_max_active) {
      std::printf("\n unrestricted CI: %d active orbitals per spin exceed the limit of %d\n", m,
                  uci_max_active);
      run_abort();
    }
    g = tri(m);
    pair.resize(i64{m} * m);
    for (int r = 0; r < m; ++r)
      for (int s = 0; s < m; ++s) pair[r * i64{m} + s] = packed(r, s);
    // Rows of 66 entries, k = 0..65. rank reads column t + 1 for the t-th set bit, so the row
    // length here and the stride there must agree.
    bin.assign(65 * 66, 0);
    for (int x = 0; x <= 64; ++x)
      for (int k = 0; k <= 65; ++k) bin[x * 66 + k] = uci_binom(x, k);
    // The Fock matrices minus the mean field of the reference.
    ha.resize(i64{m} * m);
    hb.resize(i64{m} * m);
    for (int r = 0; r < m; ++r)
      for (int s = 0; s < m; ++s) {
        // The Fock matrices contain the field of the reference electrons, which energy and
        // single_a/single_b add again from the actual occupation. Taking it out here avoids
        // counting it twice.
        double a = o.fock_a[packed(r, s)], b = o.fock_b[packed(r, s)];
        for (int k = 0; k < o.noa; ++k) {
          a -= aa(r, s, k, k) - aa(r, k, k, s);
          // Electrons of the other spin contribute Coulomb but no exchange, so the mixed terms
          // have a single integral.
          b -= ab(k, k, r, s);
        }
        for (int k = 0; k < o.nob; ++k) {
          b -= bb(r, s, k, k) - bb(r, k, k, s);
          a -= ab(r, s, k, k);
        }
        ha[r * i64{m} + s] = a;
        hb[r * i64{m} + s] = b;
      }
    // Must come last, because energy reads pair, ha and hb.
    e_ref = energy(low_bits(o.noa), low_bits(o.nob));
  }

  double aa(int r, int s, int t, int u) const {
    return op.eri_aa[packed(pair[r * i64{m} + s], pair[t * i64{m} + u])];
  }
  double bb(int r, int s, int t, int u) const {
    return op.eri_bb[packed(pair[r * i64{m} + s], pair[t * i64{m} + u])];
  }
  // (rs|tu) with r, s alpha and t, u beta.
  double ab(int r, int s, int t, int u) const {
    // The alpha pair runs fastest and g is the stride of the beta pair, so swapping the two pairs
    // addresses a different integral.
    return op.eri_ab[pair[t * i64{m} + u] * g + pair[r * i64{m} + s]];
  }

  // Same-spin pairs are visited in both orders, hence the factor 0.5, and i = j cancels to zero.
  // The mixed term is summed once, in the alpha loop, and must not be repeated in the beta loop.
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
    // Bits s_0 < s_1 < ... have rank sum binom(s_t, t + 1). For w = 1010 in binary the bits are 1
    // and 3: the rank is 1 + 3 = 4 and the parity sum grows by 1 + 2 = 3. The parity is added to
    // the caller's value, not reset.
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
    // Holes are the empty bits among the low noa; particles are shifted down so that their strings
    // start at orbital 0.
    const u64 hola = ~oa & low_bits(noa), parta = oa >> noa;
    const u64 holb = ~ob & low_bits(nob), partb = ob >> nob;
    const int p = std::popcount(parta), q = std::popcount(partb);
    // phase is left untouched on this path, so callers must test the index before using it.
    if (p + q > L) return -1;
    // With noa = 3 and one alpha excitation from orbital 1 to 3, par starts at 1 * 2 = 2 and the
    // hole rank adds 1. The phase is -1, matching the one electron passed in between. The particle
    // strings do not enter the parity.
    int par = p * (noa - p) + q * (nob - q), unused = 0;
    const i64 ah = rank(hola, par), bh = rank(holb, par);
    const i64 ap = rank(parta, unused), bp = rank(partb, unused);
    phase = (par & 1) ? -1 : 1;
    const i64 cva = uci_binom(sp.nva, p), cvb = uci_binom(sp.nvb, q), coa = uci_binom(noa, p);
    // The alpha particles run fastest and the beta holes slowest, the same nesting as the loops of
    // for_each_determinant.
    return sp.block(p, q) + ap + cva * (bp + cvb * (ah + coa * bh));
  }

  // One-electron coupling of r <- s in spin alpha (mine == oa) or beta.
  double single_a(int a, int i, u64 oa, u64 ob) const {
    // oa and ob are the occupations before the move. Orbital i may stay in the sum, since its
    // Coulomb and exchange terms cancel at k = i.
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
  // Reads just the four orbital counts of sp, so a caller may pass a space whose other members are
  // not set up.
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
          // XOR on the reference word clears the hole and sets the particle: 0111 with hole 1 and
          // particle 0 at noa = 3 becomes 1101.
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
  // The second sign is counted after i has been removed; counting it on the original word would
  // include i itself whenever i < a.
  int s = below_sign(occ, i);
  occ ^= bit(i);
  s *= below_sign(occ, a);
  occ |= bit(a);
  return s;
}

// Adds one column of the Hamiltonian times coef: the source determinant is fixed and sigma is
// written at each connected target. The diagonal is left to the caller.
void add_couplings(const Context& c, double* sigma, u64 oa, u64 ob, double coef, int phase) {
  const int m = c.m;
  int oA[64], vA[64], oB[64], vB[64], na = 0, nva = 0, nb = 0, nvb = 0;
  for (int r = 0; r < m; ++r) {
    if (oa & bit(r)) oA[na++] = r; else vA[nva++] = r;
    if (ob & bit(r)) oB[nb++] = r; else vB[nvb++] = r;
  }
  auto add = [&](u64 ta, u64 tb, double h) {
    int ph = 1;
    const i64 t = c.address(ta, tb, ph);
    // Signs from bit moves refer to ascending orbital order, so the phases of source and target
    // convert the element to the convention of the stored vector. A target above level L has index
    // -1 and is dropped.
    if (t >= 0) sigma[t] += ph * phase * h * coef;
  };
  // Singles of each spin.
  for (int x = 0; x < na; ++x)
    for (int y = 0; y < nva; ++y) {
      const int i = oA[x], a = vA[y];
      u64 t = oa;
      const int s = move_sign(t, i, a);
      add(t, ob, s * c.single_a(a, i, oa, ob));
    }
  for (int x = 0; x < nb; ++x)
    for (int y = 0; y < nvb; ++y) {
      const int i = oB[x], a = vB[y];
      u64 t = ob;
      const int s = move_sign(t, i, a);
      add(oa, t, s * c.single_b(a, i, oa, ob));
    }
  // Same-spin doubles: a+(a) a+(b) a(j) a(i), i < j, a < b.
  auto same_spin = [&](const int* o, int no, const int* v, int nv, u64 occ, bool alpha) {
    for (int x1 = 0; x1 < no; ++x1)
      for (int x2 = x1 + 1; x2 < no; ++x2)
        for (int y1 = 0; y1 < nv; ++y1)
          for (int y2 = y1 + 1; y2 < nv; ++y2) {
            const int i = o[x1], j = o[x2], a = v[y1], b = v[y2];
            u64 t = occ;
            // Each sign is taken on the word as left by the previous operator, in the order i, j,
            // b, a. Changing that order changes the sign.
            int s = below_sign(t, i);
            t ^= bit(i);
            s *= below_sign(t, j);
            t ^= bit(j);
            s *= below_sign(t, b);
            t |= bit(b);
            s *= below_sign(t, a);
            t |= bit(a);
            const double h = alpha ? c.aa(a, i, b, j) - c.aa(a, j, b, i)
                                   : c.bb(a, i, b, j) - c.bb(a, j, b, i);
            if (alpha) add(t, ob, s * h);
            else add(oa, t, s * h);
          }
  };
  same_spin(oA, na, vA, nva, oa, true);
  same_spin(oB, nb, vB, nvb, ob, false);
  // Opposite-spin doubles.
  for (int x1 = 0; x1 < na; ++x1)
    for (int y1 = 0; y1 < nva; ++y1) {
      const int i = oA[x1], a = vA[y1];
      u64 ta = oa;
      const int sa = move_sign(ta, i, a);
      for (int x2 = 0; x2 < nb; ++x2)
        for (int y2 = 0; y2 < nvb; ++y2) {
          const int j = oB[x2], b = vB[y2];
          u64 tb = ob;
          const int sb = move_sign(tb, j, b);
          // A move within one spin is a pair of operators and commutes with the pair of the other
          // spin, so the two signs just multiply.
          add(ta, tb, sa * sb * c.ab(a, i, b, j));
        }
    }
}

} // namespace

void uci_sigma_levels(const uci_operands_rec& op, const uci_space_rec& sp, double* sigma,
                      const double* v, int L) {
  const Context c(op, sp, L);
  // sigma is cleared before v is read, so the two must not overlap. The length covers levels 0 to
  // L.
  std::fill(sigma, sigma + sp.level_start[L + 1], 0.0);
  for (int k = 0; k <= L; ++k)
    for (int q = 0; q <= k; ++q) {
      const int p = k - q;
      const i64 start = sp.block(p, q);
      for_each_determinant(sp, p, q, [&](i64 idx, u64 oa, u64 ob) {
        const double coef = v[start + idx];
        if (coef == 0.0) return;
        // Energies are relative to the reference, whose own diagonal element is therefore zero.
        sigma[start + idx] += (c.energy(oa, ob) - c.e_ref) * coef;
        int phase = 1;
        // Called for the phase alone; the index is already start + idx. The level is at most L, so
        // phase does get set.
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

void uci_block_denominator_update(double* x, const double* r, const double* fock_a,
                                  const double* fock_b, int noa, int nob, int nva, int nvb, int p,
                                  int q, double shift) {
  uci_space_rec sp;
  sp.noa = noa;
  sp.nob = nob;
  sp.nva = nva;
  sp.nvb = nvb;
  for_each_determinant(sp, p, q, [&](i64 idx, u64 oa, u64 ob) {
    double delta = 0.0;
    const u64 ra = low_bits(noa), rb = low_bits(nob);
    // The diagonal element of orbital k sits at tri(k) + k in the packed triangle.
    for (u64 w = oa & ~ra; w; w &= w - 1) delta += fock_a[tri(std::countr_zero(w)) + std::countr_zero(w)];
    for (u64 w = ~oa & ra; w; w &= w - 1) delta -= fock_a[tri(std::countr_zero(w)) + std::countr_zero(w)];
    for (u64 w = ob & ~rb; w; w &= w - 1) delta += fock_b[tri(std::countr_zero(w)) + std::countr_zero(w)];
    for (u64 w = ~ob & rb; w; w &= w - 1) delta -= fock_b[tri(std::countr_zero(w)) + std::countr_zero(w)];
    x[idx] += r[idx] / (shift - delta);
  });
}

} // namespace talvero
