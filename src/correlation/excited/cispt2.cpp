/*
 * Computes excited states by diagonalising the Hamiltonian over the single excitations of a
 * reference determinant, then adds to each state a second-order energy from double and triple
 * excitations. The driver prepares one-electron integrals and orbitals on the master, joins all
 * processes for the frozen-core transformation, and lets the master alone do the rest.
 * Determinants are pairs of bit strings, and matrix elements are worked out on demand from the
 * strings and the active integrals. The same matrix-element code is exported for determinants that
 * fit in one word per spin.
 */
#include "correlation/excited/cispt2.hpp"

#include "correlation/mcscf/casscf.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/record_names.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>

namespace talvero {

namespace {

using i64 = std::int64_t;
using u64 = std::uint64_t;

std::size_t sz(i64 n) { return static_cast<std::size_t>(n); }

// Occupation bits of up to 64 W orbitals, orbital p at bit p % 64 of word
// p / 64.
template <int W>
struct occ_bits {
  u64 w[W] = {};

  static occ_bits first(int n) { // orbitals 0 .. n - 1
    occ_bits x;
    // A full word is handled apart because shifting a 64-bit value by 64 is undefined. With n = 70
    // and W = 2, word 0 is all ones and word 1 has r = 6, giving 0x3f.
    for (int k = 0; k < W; ++k) {
      const int r = n - 64 * k;
      x.w[k] = r >= 64 ? ~u64{0} : r > 0 ? (u64{1} << r) - 1 : 0;
    }
    return x;
  }
  static occ_bits one(int p) {
    occ_bits x;
    x.w[p / 64] = u64{1} << (p % 64);
    return x;
  }
  bool any() const {
    for (int k = 0; k < W; ++k)
      if (w[k]) return true;
    return false;
  }
  int count() const {
    int c = 0;
    for (int k = 0; k < W; ++k) c += std::popcount(w[k]);
    return c;
  }
  // An empty string gives 64 W, one past the last orbital, so callers test any() first or know
  // that a bit is set.
  int lowest() const {
    for (int k = 0; k < W; ++k)
      if (w[k]) return 64 * k + std::countr_zero(w[k]);
    return 64 * W;
  }
  void drop_lowest() {
    for (int k = 0; k < W; ++k)
      if (w[k]) {
        // Subtracting one flips the lowest set bit and the zeros below it, so the AND clears just
        // that bit: 1100 & 1011 = 1000. Loops over orbitals pair this with lowest() on a copy of
        // the string.
        w[k] &= w[k] - 1;
        return;
      }
  }
  // Occupied orbitals strictly between lo and hi (lo < hi).
  int count_between(int lo, int hi) const {
    int c = 0;
    for (int k = lo / 64; k <= hi / 64 && k < W; ++k) {
      u64 m = ~u64{0};
      // Keeps the bits above lo; for lo % 64 = 63 none remain in this word, and the shift would be
      // by 64. With lo = 3 and hi = 7 the two masks together leave bits 4, 5 and 6.
      if (k == lo / 64) m &= lo % 64 == 63 ? 0 : ~u64{0} << (lo % 64 + 1);
      if (k == hi / 64) m &= (u64{1} << (hi % 64)) - 1;
      c += std::popcount(w[k] & m);
    }
    return c;
  }
  bool operator==(const occ_bits&) const = default;
  friend occ_bits operator&(occ_bits x, const occ_bits& y) {
    for (int k = 0; k < W; ++k) x.w[k] &= y.w[k];
    return x;
  }
  friend occ_bits operator|(occ_bits x, const occ_bits& y) {
    for (int k = 0; k < W; ++k) x.w[k] |= y.w[k];
    return x;
  }
  friend occ_bits operator^(occ_bits x, const occ_bits& y) {
    for (int k = 0; k < W; ++k) x.w[k] ^= y.w[k];
    return x;
  }
  // Also sets the bits beyond the last orbital in use, so the result must be ANDed with a string
  // that is limited to real orbitals, as in all & ~ref.a.
  friend occ_bits operator~(occ_bits x) {
    for (int k = 0; k < W; ++k) x.w[k] = ~x.w[k];
    return x;
  }
};

template <int W>
struct det_bits {
  occ_bits<W> a, b;
};

// Sign of a_q^+ a_p on a string holding p (and not q): (-1) to the number of
// occupied orbitals strictly between p and q.
template <int W>
double excitation_sign(const occ_bits<W>& s, int p, int q) {
  const int lo = std::min(p, q), hi = std::max(p, q);
  return (s.count_between(lo, hi) & 1) ? -1.0 : 1.0;
}

// Non-owning view of the active integrals over m orbitals, both stored with the last index running
// fastest. G is in charge-cloud order: G(p, p, q, q) is the Coulomb and G(p, q, q, p) the exchange
// integral.
struct Ints {
  const double* h;
  const double* g;
  int m;
  double G(int p, int q, int r, int s) const { return g[((i64(p) * m + q) * m + r) * m + s]; }
  double H(int p, int q) const { return h[i64(p) * m + q]; }
};

// Every k-subset of the set bits of mask, as masks.
template <int W>
void subsets(const occ_bits<W>& mask, int k, std::vector<occ_bits<W>>& out) {
  out.clear();
  std::vector<int> bits;
  for (occ_bits<W> x = mask; x.any(); x.drop_lowest()) bits.push_back(x.lowest());
  const int n = static_cast<int>(bits.size());
  // k = 0 passes this test and yields exactly one empty subset, which classes that leave one spin
  // unexcited rely on. Asking for more bits than exist yields no subset, so such a class stays
  // empty.
  if (k > n || k < 0) return;
  std::vector<int> idx(sz(k));
  for (int i = 0; i < k; ++i) idx[sz(i)] = i;
  while (true) {
    occ_bits<W> s;
    for (int i = 0; i < k; ++i) s = s | occ_bits<W>::one(bits[sz(idx[sz(i)])]);
    out.push_back(s);
    // Finds the rightmost index that can still advance, then packs those after it directly behind.
    // For n = 4 and k = 2 the order is 01, 02, 03, 12, 13, 23.
    int i = k - 1;
    while (i >= 0 && idx[sz(i)] == n - k + i) --i;
    if (i < 0) break;
    ++idx[sz(i)];
    for (int j = i + 1; j < k; ++j) idx[sz(j)] = idx[sz(j - 1)] + 1;
  }
}

template <int W>
double matrix_element(const det_bits<W>& I, const det_bits<W>& J, const Ints& x) {
  using B = occ_bits<W>;
  const B da = I.a ^ J.a, db = I.b ^ J.b;
  // Each moved electron leaves two differing bits, one at its old and one at its new orbital,
  // hence the halving. More than two moves cannot be coupled by a two-electron operator.
  const int na = da.count() / 2, nb = db.count() / 2;
  if (na + nb > 2 || na + nb == 0) return 0.0;
  if (na + nb == 1) {
    // One excitation p -> q in one spin.
    const bool alpha = na == 1;
    const B& Js = alpha ? J.a : J.b;
    const B& Is = alpha ? I.a : I.b;
    const B& other = alpha ? J.b : J.a;
    const int p = (Js & ~Is).lowest(), q = (Is & ~Js).lowest();
    double v = x.H(q, p);
    // Electrons of the same spin contribute Coulomb minus exchange; those of the other spin, in
    // the next loop, Coulomb only.
    for (B s = Js & ~B::one(p); s.any(); s.drop_lowest()) {
      const int k = s.lowest();
      v += x.G(q, p, k, k) - x.G(q, k, k, p);
    }
    for (B s = other; s.any(); s.drop_lowest()) {
      const int k = s.lowest();
      v += x.G(q, p, k, k);
    }
    return excitation_sign(Js, p, q) * v;
  }
  if (na == 1 && nb == 1) {
    const int p = (J.a & ~I.a).lowest(), q = (I.a & ~J.a).lowest();
    const int r = (J.b & ~I.b).lowest(), s = (I.b & ~J.b).lowest();
    return excitation_sign(J.a, p, q) * excitation_sign(J.b, r, s) * x.G(q, p, s, r);
  }
  // Two excitations in one spin: p1 -> q1, then p2 -> q2.
  const bool alpha = na == 2;
  const B& Js = alpha ? J.a : J.b;
  const B& Is = alpha ? I.a : I.b;
  B holes = Js & ~Is, parts = Is & ~Js;
  const int p1 = holes.lowest(), q1 = parts.lowest();
  holes.drop_lowest();
  parts.drop_lowest();
  const int p2 = holes.lowest(), q2 = parts.lowest();
  const double s1 = excitation_sign(Js, p1, q1);
  // The second sign must be counted on the string left by the first move. From {0,1} to {2,3}, 0
  // -> 2 passes orbital 1 and gives -1, then 1 -> 3 passes the newly filled 2 and gives -1, so the
  // product is +1; counting on the old string would give the wrong sign.
  const B J1 = (Js & ~B::one(p1)) | B::one(q1);
  const double s2 = excitation_sign(J1, p2, q2);
  return s1 * s2 * (x.G(q1, p1, q2, p2) - x.G(q1, p2, q2, p1));
}

// Energy of one determinant without the constant part: one-electron terms, Coulomb minus exchange
// for each same-spin pair, and Coulomb for each alpha-beta pair. The j < i loops count a same-spin
// pair once.
template <int W>
double diagonal_cispt2(const det_bits<W>& I, const Ints& x) {
  double e = 0.0;
  std::vector<int> a, b;
  for (occ_bits<W> s = I.a; s.any(); s.drop_lowest()) a.push_back(s.lowest());
  for (occ_bits<W> s = I.b; s.any(); s.drop_lowest()) b.push_back(s.lowest());
  for (int p : a) e += x.H(p, p);
  for (int p : b) e += x.H(p, p);
  for (std::size_t i = 0; i < a.size(); ++i)
    for (std::size_t j = 0; j < i; ++j) e += x.G(a[i], a[i], a[j], a[j]) - x.G(a[i], a[j], a[j], a[i]);
  for (std::size_t i = 0; i < b.size(); ++i)
    for (std::size_t j = 0; j < i; ++j) e += x.G(b[i], b[i], b[j], b[j]) - x.G(b[i], b[j], b[j], b[i]);
  for (int p : a)
    for (int q : b) e += x.G(p, p, q, q);
  return e;
}

// The reference fills the lowest na alpha and nb beta orbitals, and base is a constant added to
// total energies only. Excitation energies w are measured from e_ref, so the total of a state is w
// + E0 + e2.
template <int W>
std::vector<mcscf_cispt2_state> cispt2_energy(const Ints& x, double base, int na, int nb,
                                              int nstates) {
  using B = occ_bits<W>;
  using Det = det_bits<W>;
  const int m = x.m;
  const B all = B::first(m);
  const Det ref{B::first(na), B::first(nb)};
  const double e_ref = diagonal_cispt2(ref, x);
  const double E0 = base + e_ref;
  std::printf(" E0 = %12.8lf\n", E0);

  // Reference Fock matrices (diagonals) of each spin.
  std::vector<double> fa(sz(m)), fb(sz(m));
  for (int p = 0; p < m; ++p) {
    double va = x.H(p, p), vb = va;
    // For an occupied p the k = p term cancels in its own spin, so an electron does not repel
    // itself.
    for (int k = 0; k < na; ++k) {
      va += x.G(p, p, k, k) - x.G(p, k, k, p);
      vb += x.G(p, p, k, k);
    }
    for (int k = 0; k < nb; ++k) {
      vb += x.G(p, p, k, k) - x.G(p, k, k, p);
      va += x.G(p, p, k, k);
    }
    fa[sz(p)] = va;
    fb[sz(p)] = vb;
  }

  // Singles: alpha (i -> a) then beta, and the packed singles matrix of
  // H - E_ref.
  std::vector<Det> singles;
  for (int i = 0; i < na; ++i)
    for (int a = na; a < m; ++a) singles.push_back({(ref.a & ~B::one(i)) | B::one(a), ref.b});
  // Taken before the beta singles are appended, so f marks the boundary between the spins. With na
  // = 2, nb = 1 and m = 4 there are 4 alpha and 3 beta singles: f = 4, S = 7.
  const int f = static_cast<int>(singles.size());
  for (int i = 0; i < nb; ++i)
    for (int a = nb; a < m; ++a) singles.push_back({ref.a, (ref.b & ~B::one(i)) | B::one(a)});
  const int S = static_cast<int>(singles.size());
  std::vector<double> A(sz(i64(S) * (S + 1) / 2)), V(sz(i64(S) * S)), w(sz(S));
  // Lower triangle packed by rows: element (2, 1) sits at 2 * 3 / 2 + 1 = 4. Subtracting e_ref on
  // the diagonal makes the eigenvalues excitation energies.
  for (int I = 0; I < S; ++I)
    for (int J = 0; J <= I; ++J)
      A[sz(i64(I) * (I + 1) / 2 + J)] = I == J ? diagonal_cispt2(singles[sz(I)], x) - e_ref
                                               : matrix_element(singles[sz(I)], singles[sz(J)], x);
  eig_sym(A.data(), V.data(), w.data(), S);
  const int ns = std::min(nstates, S);
  std::printf("E1:\n");
  out_print_matrix(w.data(), 1, ns, 8);
  std::printf("C11:\n");
  out_print_matrix(V.data(), S, ns, 8);
  std::fflush(stdout);

  // Determinants of each class: (alpha level, beta level).
  const int levels[7][2] = {{2, 0}, {0, 2}, {1, 1}, {3, 0}, {0, 3}, {2, 1}, {1, 2}};
  auto excited = [&](const B& occ, const B& virt, int k, std::vector<B>& out) {
    std::vector<B> holes, parts;
    subsets(occ, k, holes);
    subsets(virt, k, parts);
    out.clear();
    for (const B& hm : holes)
      for (const B& pm : parts) out.push_back((occ & ~hm) | pm);
  };
  std::vector<std::vector<Det>> cls(7);
  // This class order is also the order of r.classes and of the printed Eaa to Eabb lines, so the
  // three must change together. With na = 2, nb = 1 and m = 4, class (1, 1) has 4 * 3 = 12
  // determinants and class (0, 2) none.
  for (int c = 0; c < 7; ++c) {
    std::vector<B> as, bs;
    excited(ref.a, all & ~ref.a, levels[c][0], as);
    excited(ref.b, all & ~ref.b, levels[c][1], bs);
    for (const B& sa : as)
      for (const B& sb : bs) cls[sz(c)].push_back({sa, sb});
  }
  // Zeroth-order excitation energy of D: Fock diagonals of the orbitals it fills minus those of
  // the orbitals it empties, each taken from its own spin.
  auto denominator = [&](const Det& D) {
    double d = 0.0;
    for (B s = D.a & ~ref.a; s.any(); s.drop_lowest()) d += fa[sz(s.lowest())];
    for (B s = ref.a & ~D.a; s.any(); s.drop_lowest()) d -= fa[sz(s.lowest())];
    for (B s = D.b & ~ref.b; s.any(); s.drop_lowest()) d += fb[sz(s.lowest())];
    for (B s = ref.b & ~D.b; s.any(); s.drop_lowest()) d -= fb[sz(s.lowest())];
    return d;
  };

  std::vector<mcscf_cispt2_state> out(sz(ns));
  for (int k = 0; k < ns; ++k) {
    std::printf(" STATE %2d:\n", k + 1);
    std::fflush(stdout);
    // State k owns S consecutive values of V, in the order of singles.
    const double* c = V.data() + i64(k) * S;
    mcscf_cispt2_state& r = out[sz(k)];
    r.w = w[sz(k)];
    // Singles residuals of the same Hamiltonian.
    double ra = 0.0, rb = 0.0;
    // Norms of (H - E_ref) c - w c over the alpha and beta singles, with the elements computed
    // afresh; both should be close to zero for a converged eigenvector.
    for (int I = 0; I < S; ++I) {
      double s = (diagonal_cispt2(singles[sz(I)], x) - e_ref) * c[I];
      for (int J = 0; J < S; ++J)
        if (J != I) s += matrix_element(singles[sz(I)], singles[sz(J)], x) * c[J];
      s -= r.w * c[I];
      (I < f ? ra : rb) += s * s;
    }
    std::printf(" ra   = %15.8lf\n rb   = %15.8lf\n", std::sqrt(ra), std::sqrt(rb));
    for (int cl = 0; cl < 7; ++cl) {
      double e = 0.0;
      for (const Det& D : cls[sz(cl)]) {
        double sigma = 0.0;
        for (int J = 0; J < S; ++J)
          if (c[J] != 0.0) sigma += matrix_element(D, singles[sz(J)], x) * c[J];
        // sigma is the coupling of D to the whole singles state. For example sigma = 0.12, a
        // denominator of 1.6 and w = 0.4 add -0.0144 / 1.2 = -0.012. The term lowers the energy as
        // long as the denominator exceeds w.
        if (sigma != 0.0) e -= sigma * sigma / (denominator(D) - r.w);
      }
      r.classes[cl] = e;
    }
    const double evv = r.classes[0] + r.classes[1] + r.classes[2];
    const double evvv = r.classes[3] + r.classes[4] + r.classes[5] + r.classes[6];
    r.e2 = evv + evvv;
    r.e = r.w + E0 + r.e2;
    std::printf(" Eaa  = %15.8lf\n Ebb  = %15.8lf\n Eab  = %15.8lf\n Eaaa = %15.8lf\n"
                " Ebbb = %15.8lf\n Eaab = %15.8lf\n Eabb = %15.8lf\n Evv  = %15.8lf\n"
                " Evvv = %15.8lf\n E2   = %15.8lf\n E    = %15.8lf\n",
                r.classes[0], r.classes[1], r.classes[2], r.classes[3], r.classes[4],
                r.classes[5], r.classes[6], evv, evvv, r.e2, r.e);
    std::fflush(stdout);
  }
  return out;
}

// Each spin string is a single word, so orbital indices must stay below 64.
det_bits<1> one_word(const dci_bit_determinant& D) {
  det_bits<1> x;
  x.a.w[0] = D.a;
  x.b.w[0] = D.b;
  return x;
}

} // namespace

double dci_bit_matrix_element(const dci_bit_determinant& I, const dci_bit_determinant& J,
                              const double* h, const double* g, int m) {
  return matrix_element(one_word(I), one_word(J), Ints{h, g, m});
}

double dci_bit_diagonal(const dci_bit_determinant& I, const double* h, const double* g, int m) {
  return diagonal_cispt2(one_word(I), Ints{h, g, m});
}

// h and g span the m active orbitals, and na and nb count only electrons in them.
std::vector<mcscf_cispt2_state> mcscf_cispt2_energy(const double* h, const double* g,
                                                    double base, int na, int nb, int m,
                                                    int nstates) {
  const Ints x{h, g, m};
  // The narrowest occupation words that hold the orbitals.
  if (m <= 64) return cispt2_energy<1>(x, base, na, nb, nstates);
  if (m <= 128) return cispt2_energy<2>(x, base, na, nb, nstates);
  return cispt2_energy<4>(x, base, na, nb, nstates);
}

// na and nb exclude the nc core orbitals, since the reference is filled from the first active
// orbital. Both spins use the orbitals read from rec::Ca. Processes other than the master return
// an empty vector.
std::vector<mcscf_cispt2_state> mcscf_cispt2_driver(record_name<mixed_layout> eri, double e_nuc, int nc,
                                                    int na, int nb, int N, int nstates) {
  mcscf_casscf_state st;
  st.s = {N, nc, N - nc, 0};
  st.eri = eri;
  st.e_nuc = e_nuc;
  const i64 N2 = i64(N) * N;
  if (run_state.master) {
    const i64 np = i64(N) * (N + 1) / 2;
    std::vector<double> P(sz(np));
    rec_read(rec::H, 0, P.data(), 8 * np);
    st.h.assign(sz(N2), 0.0);
    // Expands the packed lower triangle into a full symmetric matrix: packed element 4 goes to
    // both (2, 1) and (1, 2).
    for (int i = 0; i < N; ++i)
      for (int j = 0; j <= i; ++j) st.h[sz(i + i64(N) * j)] = st.h[sz(j + i64(N) * i)] = P[sz(i64(i) * (i + 1) / 2 + j)];
    st.C.assign(sz(N2), 0.0);
    rec_read(rec::Ca, 0, st.C.data(), 8 * N2);
  }
  // Called by every process, so the early return of the others has to stay below it. The master
  // must have filled st.h and st.C before this point.
  mcscf_frozen_core_hamiltonian(st);
  if (!run_state.master) return {};
  return mcscf_cispt2_energy(st.hact.data(), st.gact.data(), st.e_core, na, nb, N - nc, nstates);
}

} // namespace talvero
