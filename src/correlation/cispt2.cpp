/*
 * Finds singly excited states over determinants held as 64-bit alpha and beta occupation strings,
 * then adds a second-order energy from the doubles and triples that couple to them. The driver
 * loads records on the master rank, runs the frozen-core step and hands the resulting active-space
 * integrals to the energy routine. That routine diagonalises H - E_ref over the singles and
 * contracts each root's vector with the matrix elements into the higher classes. Diagonal and
 * off-diagonal elements come from separate functions, and the caller must pick the right one,
 * because the off-diagonal one returns zero for equal determinants.
 */
#include "correlation/cispt2.hpp"

#include "correlation/casscf.hpp"
#include "numeric/symmetric_eigen.hpp"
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

// Needs a nonzero mask: countr_zero(0) is 64, which is neither an orbital index nor a valid shift.
int lowest(u64 x) { return std::countr_zero(x); }

// Sign of a_q^+ a_p on a string holding p (and not q): (-1) to the number of
// occupied orbitals strictly between p and q.
double excitation_sign(u64 s, int p, int q) {
  const int lo = std::min(p, q), hi = std::max(p, q);
  // Keeps the bits above lo and below hi. For p = 1 and q = 4 this is 15 & ~3 = 12, so orbitals 2
  // and 3 are counted. Neighbouring orbitals have none between them and give +1.
  const u64 between = hi - lo > 1 ? ((u64{1} << hi) - 1) & ~((u64{2} << lo) - 1) : 0;
  return (std::popcount(s & between) & 1) ? -1.0 : 1.0;
}

// Non-owning view of dense row-major integrals over m orbitals. G(p, q, r, s) is (pq|rs), and the
// i64 casts keep the four-index offset from overflowing int.
struct Ints {
  const double* h;
  const double* g;
  int m;
  double G(int p, int q, int r, int s) const { return g[((i64(p) * m + q) * m + r) * m + s]; }
  double H(int p, int q) const { return h[i64(p) * m + q]; }
};

// Every k-subset of the set bits of mask, as masks.
void subsets(u64 mask, int k, std::vector<u64>& out) {
  out.clear();
  std::vector<int> bits;
  for (u64 x = mask; x; x &= x - 1) bits.push_back(lowest(x));
  const int n = static_cast<int>(bits.size());
  // An impossible k leaves out empty, while k = 0 goes on to yield a single empty mask, which lets
  // a class leave one spin unexcited.
  if (k > n || k < 0) return;
  std::vector<int> idx(sz(k));
  for (int i = 0; i < k; ++i) idx[sz(i)] = i;
  while (true) {
    u64 s = 0;
    for (int i = 0; i < k; ++i) s |= u64{1} << bits[sz(idx[sz(i)])];
    out.push_back(s);
    // Step to the next combination: raise the rightmost index that still has room and pack the
    // later ones directly behind it. With mask 11 (bits 0, 1, 3) and k = 2 the results are 3, 9
    // and 10.
    int i = k - 1;
    while (i >= 0 && idx[sz(i)] == n - k + i) --i;
    if (i < 0) break;
    ++idx[sz(i)];
    for (int j = i + 1; j < k; ++j) idx[sz(j)] = idx[sz(j - 1)] + 1;
  }
}

} // namespace

// Slater-Condon rules for <I|H|J> between different determinants. Both must hold the same number
// of electrons in each spin, since the excitation level is taken as half the count of differing
// bits.
double dci_bit_matrix_element(const dci_bit_determinant& I, const dci_bit_determinant& J,
                              const double* h, const double* g, int m) {
  const Ints x{h, g, m};
  const u64 da = I.a ^ J.a, db = I.b ^ J.b;
  const int na = std::popcount(da) / 2, nb = std::popcount(db) / 2;
  // H has at most two-electron terms, so a third excitation gives zero. Equal determinants also
  // end here; their value comes from dci_bit_diagonal.
  if (na + nb > 2 || na + nb == 0) return 0.0;
  if (na + nb == 1) {
    // One excitation p -> q in one spin.
    const bool alpha = na == 1;
    const u64 Js = alpha ? J.a : J.b, Is = alpha ? I.a : I.b, other = alpha ? J.b : J.a;
    const int p = lowest(Js & ~Is), q = lowest(Is & ~Js);
    double v = x.H(q, p);
    // Same-spin spectators give Coulomb minus exchange. Orbital p is left out, though its two
    // terms would cancel anyway; the other spin's loop below has no exchange.
    for (u64 s = Js & ~(u64{1} << p); s; s &= s - 1) {
      const int k = lowest(s);
      v += x.G(q, p, k, k) - x.G(q, k, k, p);
    }
    for (u64 s = other; s; s &= s - 1) {
      const int k = lowest(s);
      v += x.G(q, p, k, k);
    }
    return excitation_sign(Js, p, q) * v;
  }
  // Opposite spins have no exchange term, and each string supplies its own sign.
  if (na == 1 && nb == 1) {
    const int p = lowest(J.a & ~I.a), q = lowest(I.a & ~J.a);
    const int r = lowest(J.b & ~I.b), s = lowest(I.b & ~J.b);
    return excitation_sign(J.a, p, q) * excitation_sign(J.b, r, s) * x.G(q, p, s, r);
  }
  // Two excitations in one spin: p1 -> q1, then p2 -> q2.
  const bool alpha = na == 2;
  const u64 Js = alpha ? J.a : J.b, Is = alpha ? I.a : I.b;
  u64 holes = Js & ~Is, parts = Is & ~Js;
  const int p1 = lowest(holes), q1 = lowest(parts);
  holes &= holes - 1;
  parts &= parts - 1;
  const int p2 = lowest(holes), q2 = lowest(parts);
  const double s1 = excitation_sign(Js, p1, q1);
  // The second sign must be counted on the string after the first move, because q1 may now lie
  // between p2 and q2, or p1 may have left that range. Pairing lowest with lowest is a free
  // choice: the other pairing flips the sign and swaps the two integrals, leaving the product
  // unchanged.
  const u64 J1 = (Js & ~(u64{1} << p1)) | (u64{1} << q1);
  const double s2 = excitation_sign(J1, p2, q2);
  return s1 * s2 * (x.G(q1, p1, q2, p2) - x.G(q1, p2, q2, p1));
}

// Energy of one determinant without the constant base: one-electron terms, Coulomb minus exchange
// for each same-spin pair counted once, and plain Coulomb for each alpha-beta pair.
double dci_bit_diagonal(const dci_bit_determinant& I, const double* h, const double* g, int m) {
  const Ints x{h, g, m};
  double e = 0.0;
  std::vector<int> a, b;
  for (u64 s = I.a; s; s &= s - 1) a.push_back(lowest(s));
  for (u64 s = I.b; s; s &= s - 1) b.push_back(lowest(s));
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

std::vector<mcscf_cispt2_state> mcscf_cispt2_energy(const double* h, const double* g,
                                                    double base, int na, int nb, int m,
                                                    int nstates) {
  const Ints x{h, g, m};
  // Shifting a 64-bit value by 64 is undefined, so a full set of 64 orbitals gets its mask
  // separately.
  const u64 all = m >= 64 ? ~u64{0} : (u64{1} << m) - 1;
  const dci_bit_determinant ref{(u64{1} << na) - 1, (u64{1} << nb) - 1};
  const double e_ref = dci_bit_diagonal(ref, h, g, m);
  const double E0 = base + e_ref;
  std::printf(" E0 = %12.8lf\n", E0);

  // Reference Fock matrices (diagonals) of each spin.
  std::vector<double> fa(sz(m)), fb(sz(m));
  // For an orbital occupied in the reference, the k = p term of its own spin cancels, so no
  // self-interaction remains.
  for (int p = 0; p < m; ++p) {
    double va = x.H(p, p), vb = va;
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
  std::vector<dci_bit_determinant> singles;
  for (int i = 0; i < na; ++i)
    for (int a = na; a < m; ++a) singles.push_back({(ref.a & ~(u64{1} << i)) | (u64{1} << a), ref.b});
  // Alpha singles occupy indices below f and beta singles the rest; the residual split further
  // down relies on this order.
  const int f = static_cast<int>(singles.size());
  for (int i = 0; i < nb; ++i)
    for (int a = nb; a < m; ++a) singles.push_back({ref.a, (ref.b & ~(u64{1} << i)) | (u64{1} << a)});
  const int S = static_cast<int>(singles.size());
  // A holds the lower triangle packed by rows, with (I, J) at I(I + 1)/2 + J, so (2, 1) is at 4.
  // Subtracting e_ref on the diagonal makes the roots excitation energies.
  std::vector<double> A(sz(i64(S) * (S + 1) / 2)), V(sz(i64(S) * S)), w(sz(S));
  for (int I = 0; I < S; ++I)
    for (int J = 0; J <= I; ++J)
      A[sz(i64(I) * (I + 1) / 2 + J)] =
          I == J ? dci_bit_diagonal(singles[sz(I)], h, g, m) - e_ref
                 : dci_bit_matrix_element(singles[sz(I)], singles[sz(J)], h, g, m);
  eig_sym(A.data(), V.data(), w.data(), S);
  const int ns = std::min(nstates, S);
  std::printf("E1:\n");
  out_print_matrix(w.data(), 1, ns, 8);
  std::printf("C11:\n");
  out_print_matrix(V.data(), S, ns, 8);
  std::fflush(stdout);

  // Determinants of each class: (alpha level, beta level).
  const int levels[7][2] = {{2, 0}, {0, 2}, {1, 1}, {3, 0}, {0, 3}, {2, 1}, {1, 2}};
  // Builds every string that moves k electrons from occ to virt. If either side has too few
  // orbitals the list is empty, so the class is empty and its energy stays zero.
  auto excited = [&](u64 occ, u64 virt, int k, std::vector<u64>& out) {
    std::vector<u64> holes, parts;
    subsets(occ, k, holes);
    subsets(virt, k, parts);
    out.clear();
    for (u64 hm : holes)
      for (u64 pm : parts) out.push_back((occ & ~hm) | pm);
  };
  std::vector<std::vector<dci_bit_determinant>> cls(7);
  for (int c = 0; c < 7; ++c) {
    std::vector<u64> as, bs;
    excited(ref.a, all & ~ref.a, levels[c][0], as);
    excited(ref.b, all & ~ref.b, levels[c][1], bs);
    for (u64 sa : as)
      for (u64 sb : bs) cls[sz(c)].push_back({sa, sb});
  }
  // Particle minus hole Fock energies of D relative to the reference, each spin using its own
  // diagonal.
  auto denominator = [&](const dci_bit_determinant& D) {
    double d = 0.0;
    for (u64 s = D.a & ~ref.a; s; s &= s - 1) d += fa[sz(lowest(s))];
    for (u64 s = ref.a & ~D.a; s; s &= s - 1) d -= fa[sz(lowest(s))];
    for (u64 s = D.b & ~ref.b; s; s &= s - 1) d += fb[sz(lowest(s))];
    for (u64 s = ref.b & ~D.b; s; s &= s - 1) d -= fb[sz(lowest(s))];
    return d;
  };

  std::vector<mcscf_cispt2_state> out(sz(ns));
  for (int k = 0; k < ns; ++k) {
    std::printf(" STATE %2d:\n", k + 1);
    std::fflush(stdout);
    // Eigenvector k is the contiguous run of S values starting at k * S.
    const double* c = V.data() + i64(k) * S;
    mcscf_cispt2_state& r = out[sz(k)];
    r.w = w[sz(k)];
    // Singles residuals of the same Hamiltonian.
    double ra = 0.0, rb = 0.0;
    // Applies H - E_ref - w to the vector with freshly computed elements, so the printed norms
    // test the eigensolver's result independently of A.
    for (int I = 0; I < S; ++I) {
      double s = (dci_bit_diagonal(singles[sz(I)], h, g, m) - e_ref) * c[I];
      for (int J = 0; J < S; ++J)
        if (J != I) s += dci_bit_matrix_element(singles[sz(I)], singles[sz(J)], h, g, m) * c[J];
      s -= r.w * c[I];
      (I < f ? ra : rb) += s * s;
    }
    std::printf(" ra   = %15.8lf\n rb   = %15.8lf\n", std::sqrt(ra), std::sqrt(rb));
    for (int cl = 0; cl < 7; ++cl) {
      double e = 0.0;
      for (const dci_bit_determinant& D : cls[sz(cl)]) {
        double sigma = 0.0;
        for (int J = 0; J < S; ++J)
          if (c[J] != 0.0) sigma += dci_bit_matrix_element(D, singles[sz(J)], h, g, m) * c[J];
        // Second-order term with the denominator shifted by the root. For sigma = 0.1, a Fock
        // difference of 2.2 and w = 0.3 it adds -0.01 / 1.9, about -0.00526.
        if (sigma != 0.0) e -= sigma * sigma / (denominator(D) - r.w);
      }
      r.classes[cl] = e;
    }
    const double evv = r.classes[0] + r.classes[1] + r.classes[2];
    const double evvv = r.classes[3] + r.classes[4] + r.classes[5] + r.classes[6];
    r.e2 = evv + evvv;
    // w is relative to the reference, so E0, which already includes base, is added back for the
    // total.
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

std::vector<mcscf_cispt2_state> mcscf_cispt2_driver(const char* eri, double e_nuc, int nc,
                                                    int na, int nb, int N, int nstates) {
  mcscf_casscf_state st;
  st.s = {N, nc, N - nc, 0};
  st.eri = eri;
  st.e_nuc = e_nuc;
  const i64 N2 = i64(N) * N;
  // The records are read on the master only. H arrives as a packed lower triangle and is mirrored
  // into a full N by N array.
  if (run_state.master) {
    const i64 np = i64(N) * (N + 1) / 2;
    std::vector<double> P(sz(np));
    rec_read(rec::H, 0, P.data(), 8 * np);
    st.h.assign(sz(N2), 0.0);
    for (int i = 0; i < N; ++i)
      for (int j = 0; j <= i; ++j) st.h[sz(i + i64(N) * j)] = st.h[sz(j + i64(N) * i)] = P[sz(i64(i) * (i + 1) / 2 + j)];
    st.C.assign(sz(N2), 0.0);
    rec_read(rec::Ca, 0, st.C.data(), 8 * N2);
  }
  // Called by every rank, outside the master branch, and after h and C are filled. The other ranks
  // then return an empty vector, so callers must use the states on the master only.
  mcscf_frozen_core_hamiltonian(st);
  if (!run_state.master) return {};
  return mcscf_cispt2_energy(st.hact.data(), st.gact.data(), st.e_core, na, nb, N - nc, nstates);
}

} // namespace talvero
