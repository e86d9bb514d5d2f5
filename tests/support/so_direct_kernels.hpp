// Direct-sum forms of spin-orbital coupled-cluster residuals, as oracles for
// the factorised kernels of the S_ family: every term a nested sum over
// stored elements, no intermediates, no work space. The blocks come as one
// so_blocks_view (named members, so two blocks of the same shape cannot
// trade places in a call); layouts as in correlation/spin_orbital/so_records.hpp.
#pragma once

#include "correlation/spin_orbital/so_ccsd.hpp"

#include <cmath>
#include <cstdint>
#include <vector>

namespace talvero::test::so {

// CC2: E = <Fvo, T1> + 1/4 <V, T2> + 1/2 V(a,b,i,j) T1(a,i) T1(b,j); R1 the
// fourteen terms of the CCSD singles equation (to third order in T1, first
// in T2); R2 the singles-dressed integrals (to fourth order in T1) plus the
// Fock terms of T2. Every element written, nothing symmetrised.
inline void so_cc2_residual_direct(double* E, double* R1, double* R2, const double* T1,
                                   const double* T2, const so_blocks_view& b, so_dims d) {
  // Each result element is written while later elements still read T1 and T2, so E, R1 and R2 must
  // not overlap the inputs. The stored blocks are taken as they come: whatever index antisymmetry
  // R2 has comes from the symmetry of T2 and the blocks, which is what makes a wrong sign in a
  // block visible here.
  const so_index x(d);
  const int no = d.no, nv = d.nv;
  const double *Foo = b.Foo, *Fvo = b.Fvo, *Fvv = b.Fvv, *Roooo = b.Roooo, *Rvooo = b.Rvooo,
               *Rvvoo = b.V, *Rvovo = b.Rvovo, *Rvvvo = b.Rvvvo, *Rvvvv = b.Rvvvv;
  auto t1 = [&](int a, int i) { return T1[x.vo(a, i)]; };
  auto t2 = [&](int a, int c, int i, int k) { return T2[x.vvoo(a, c, i, k)]; };
  double e1 = 0.0, e2 = 0.0, e3 = 0.0;
  for (int i = 0; i < no; ++i)
    for (int a = 0; a < nv; ++a) e1 += Fvo[x.vo(a, i)] * t1(a, i);
  // The sums run over every ordered index tuple. With antisymmetric blocks and T2, the four
  // orderings of one pair excitation give equal products, so V = 0.2 and T2 = 0.1 on one distinct
  // tuple sum to 0.08 and the factor 1/4 returns 0.02. In e3 only the joint exchange of (a,i) with
  // (b,j) repeats a product, hence the 1/2.
  for (int j = 0; j < no; ++j)
    for (int i = 0; i < no; ++i)
      for (int bb = 0; bb < nv; ++bb)
        for (int a = 0; a < nv; ++a) {
          e2 += Rvvoo[x.vvoo(a, bb, i, j)] * t2(a, bb, i, j);
          e3 += Rvvoo[x.vvoo(a, bb, i, j)] * t1(a, i) * t1(bb, j);
        }
  *E = e1 + 0.25 * e2 + 0.5 * e3;

  for (int i = 0; i < no; ++i)
    for (int a = 0; a < nv; ++a) {
      double r = Fvo[x.vo(a, i)];
      for (int e = 0; e < nv; ++e) r += Fvv[x.vv(a, e)] * t1(e, i);
      // Occupied Fock elements enter with a minus sign. With a diagonal Fock matrix this line and
      // the one before give (Fvv(a,a) - Foo(i,i)) * T1(a,i): for 0.5, -1.0 and 0.1 that is +0.15.
      for (int m = 0; m < no; ++m) r -= Foo[x.oo(i, m)] * t1(a, m);
      // The minus sign belongs to the index order of the stored vovo block: the element read is
      // (a,m,e,i), with the contracted virtual e before the open occupied i. Reading it as
      // (a,m,i,e) would flip the sign for antisymmetric integrals.
      for (int m = 0; m < no; ++m)
        for (int e = 0; e < nv; ++e) r -= Rvovo[x.vovo(a, m, e, i)] * t1(e, m);
      for (int m = 0; m < no; ++m)
        for (int e = 0; e < nv; ++e) r -= Fvo[x.vo(e, m)] * t1(e, i) * t1(a, m);
      for (int m = 0; m < no; ++m)
        for (int e = 0; e < nv; ++e)
          for (int f = 0; f < nv; ++f) r += Rvvvo[x.vvvo(e, f, a, m)] * t1(e, i) * t1(f, m);
      for (int m = 0; m < no; ++m)
        for (int n = 0; n < no; ++n)
          for (int e = 0; e < nv; ++e) r -= Rvooo[x.vooo(e, i, m, n)] * t1(e, m) * t1(a, n);
      for (int m = 0; m < no; ++m)
        for (int n = 0; n < no; ++n)
          for (int e = 0; e < nv; ++e)
            for (int f = 0; f < nv; ++f)
              r -= Rvvoo[x.vvoo(e, f, n, m)] * t1(f, m) * t1(e, i) * t1(a, n);
      for (int m = 0; m < no; ++m)
        for (int e = 0; e < nv; ++e) r += Fvo[x.vo(e, m)] * t2(a, e, i, m);
      // Both orders of e and f are summed and give equal products, so 1/2 counts each pair once.
      // The vooo term below carries its 1/2 for the same reason, there for the pair m, n.
      for (int m = 0; m < no; ++m)
        for (int e = 0; e < nv; ++e)
          for (int f = 0; f < nv; ++f) r += 0.5 * Rvvvo[x.vvvo(e, f, a, m)] * t2(e, f, i, m);
      for (int m = 0; m < no; ++m)
        for (int n = 0; n < no; ++n)
          for (int e = 0; e < nv; ++e) r -= 0.5 * Rvooo[x.vooo(e, i, m, n)] * t2(e, a, m, n);
      for (int m = 0; m < no; ++m)
        for (int n = 0; n < no; ++n)
          for (int e = 0; e < nv; ++e)
            for (int f = 0; f < nv; ++f) {
              // One integral and three ways to share its indices between T1 and T2. In the first
              // T2 takes both virtuals, in the second both occupieds, and each has an equivalent
              // pair and so a 1/2. In the third T1 takes one of each, no two summed indices are
              // equivalent, and the weight is one.
              const double v = Rvvoo[x.vvoo(e, f, n, m)];
              r -= 0.5 * v * t2(e, f, i, m) * t1(a, n);
              r -= 0.5 * v * t2(a, f, n, m) * t1(e, i);
              r += v * t1(f, m) * t2(a, e, i, n);
            }
      R1[x.vo(a, i)] = r;
    }

  for (int j = 0; j < no; ++j)
    for (int i = 0; i < no; ++i)
      for (int bb = 0; bb < nv; ++bb)
        for (int a = 0; a < nv; ++a) {
          double r = Rvvoo[x.vvoo(a, bb, i, j)];
          // The two products are one term and its image under the joint exchange of (a,i) with
          // (b,j), which is why the first reads vvvo with b before a. The vooo line below is
          // paired the same way, so swapping only one of the index pairs there would break the
          // symmetry of R2.
          for (int e = 0; e < nv; ++e)
            r += Rvvvo[x.vvvo(bb, a, e, i)] * t1(e, j) + Rvvvo[x.vvvo(a, bb, e, j)] * t1(e, i);
          for (int m = 0; m < no; ++m)
            r -= Rvooo[x.vooo(a, m, i, j)] * t1(bb, m) + Rvooo[x.vooo(bb, m, j, i)] * t1(a, m);
          // The free sum over e and f already holds both exchange orders. For a block
          // antisymmetric in its last pair, e=0, f=1 gives V t(0,i) t(1,j) and e=1, f=0 gives -V
          // t(1,i) t(0,j), so neither a factor 1/2 nor a term with i and j exchanged is wanted.
          // The oooo term uses the same argument for m and n.
          for (int e = 0; e < nv; ++e)
            for (int f = 0; f < nv; ++f) r += Rvvvv[x.vvvv(a, bb, e, f)] * t1(e, i) * t1(f, j);
          for (int m = 0; m < no; ++m)
            for (int n = 0; n < no; ++n) r += Roooo[x.oooo(m, n, i, j)] * t1(a, m) * t1(bb, n);
          // Here one index of each pair stays on the integral, so no free sum generates the
          // exchanges. All four are written out, with a minus for each single exchange of a with b
          // or i with j and a plus for both together.
          for (int m = 0; m < no; ++m)
            for (int e = 0; e < nv; ++e)
              r += Rvovo[x.vovo(a, m, e, i)] * t1(bb, m) * t1(e, j) -
                   Rvovo[x.vovo(a, m, e, j)] * t1(bb, m) * t1(e, i) -
                   Rvovo[x.vovo(bb, m, e, i)] * t1(a, m) * t1(e, j) +
                   Rvovo[x.vovo(bb, m, e, j)] * t1(a, m) * t1(e, i);
          // Only the exchange of a with b is explicit, because the free sum over e and f with an
          // antisymmetric vvvo supplies that of i with j. In the vooo term that follows the roles
          // are reversed: the sum over m and n covers a with b, and i with j is written out.
          for (int m = 0; m < no; ++m)
            for (int e = 0; e < nv; ++e)
              for (int f = 0; f < nv; ++f)
                r += (Rvvvo[x.vvvo(e, f, bb, m)] * t1(a, m) - Rvvvo[x.vvvo(e, f, a, m)] * t1(bb, m)) *
                     t1(e, i) * t1(f, j);
          for (int m = 0; m < no; ++m)
            for (int n = 0; n < no; ++n)
              for (int e = 0; e < nv; ++e)
                r += (Rvooo[x.vooo(e, j, m, n)] * t1(e, i) - Rvooo[x.vooo(e, i, m, n)] * t1(e, j)) *
                     t1(a, m) * t1(bb, n);
          for (int m = 0; m < no; ++m)
            for (int n = 0; n < no; ++n)
              for (int e = 0; e < nv; ++e)
                for (int f = 0; f < nv; ++f)
                  r += Rvvoo[x.vvoo(e, f, m, n)] * t1(a, m) * t1(bb, n) * t1(e, i) * t1(f, j);
          // T2 enters R2 through these Fock terms alone; everything above depends on T1 and the
          // integrals. For a diagonal Fock matrix the two loops reduce to (Faa + Fbb - Fii - Fjj)
          // * T2: virtuals at 0.5 and 0.6, occupieds at -1.0 and -0.9 and T2 = 0.01 give 0.03.
          for (int e = 0; e < nv; ++e)
            r += Fvv[x.vv(a, e)] * t2(e, bb, i, j) + Fvv[x.vv(bb, e)] * t2(a, e, i, j);
          for (int m = 0; m < no; ++m)
            r -= Foo[x.oo(i, m)] * t2(a, bb, m, j) + Foo[x.oo(j, m)] * t2(a, bb, i, m);
          R2[x.vvoo(a, bb, i, j)] = r;
        }
}

// The connected CCD doubles residual in one pass: for a <= b, i <= j the
// integral, Fock, ladder, ring and quadratic terms, zero when a = b or
// i = j, stored with its three signed copies. No energy term.
inline void so_ccd_doubles_residual(double* R2, const double* T2, const so_blocks_view& b,
                                    so_dims d) {
  const so_index x(d);
  const int no = d.no, nv = d.nv;
  const double *Foo = b.Foo, *Fvv = b.Fvv, *Roooo = b.Roooo, *Rvvoo = b.V, *Rvovo = b.Rvovo,
               *Rvvvv = b.Rvvvv;
  auto t = [&](int a, int c, int i, int k) { return T2[x.vvoo(a, c, i, k)]; };
  // Only the representative with a <= b and i <= j is computed, so the blocks and T2 have to be
  // antisymmetric for the signed copies to be right. R2 is filled while T2 is still being read, so
  // the two must be separate arrays.
  for (int j = 0; j < no; ++j)
    for (int i = 0; i <= j; ++i)
      for (int bb = 0; bb < nv; ++bb)
        for (int a = 0; a <= bb; ++a) {
          double r = Rvvoo[x.vvoo(a, bb, i, j)];
          for (int e = 0; e < nv; ++e)
            r += Fvv[x.vv(a, e)] * t(e, bb, i, j) + Fvv[x.vv(bb, e)] * t(a, e, i, j);
          for (int m = 0; m < no; ++m)
            r -= Foo[x.oo(i, m)] * t(a, bb, m, j) + Foo[x.oo(j, m)] * t(a, bb, i, m);
          for (int e = 0; e < nv; ++e)
            for (int f = 0; f < nv; ++f) r += 0.5 * Rvvvv[x.vvvv(e, f, a, bb)] * t(e, f, i, j);
          // The four products are the four ways of attaching the ring to one of a, b and one of i,
          // j. They share one sign because the exchanged index keeps its slot in T2: e replaces a
          // or b, and m replaces i or j, in place.
          for (int e = 0; e < nv; ++e)
            for (int m = 0; m < no; ++m)
              r -= Rvovo[x.vovo(e, i, a, m)] * t(e, bb, m, j) +
                   Rvovo[x.vovo(e, i, bb, m)] * t(a, e, m, j) +
                   Rvovo[x.vovo(e, j, a, m)] * t(e, bb, i, m) +
                   Rvovo[x.vovo(e, j, bb, m)] * t(a, e, i, m);
          for (int m = 0; m < no; ++m)
            for (int n = 0; n < no; ++n) r += 0.5 * Roooo[x.oooo(m, n, i, j)] * t(a, bb, m, n);
          for (int e = 0; e < nv; ++e)
            for (int f = 0; f < nv; ++f)
              for (int m = 0; m < no; ++m)
                for (int n = 0; n < no; ++n) {
                  // The weights count equivalent summed pairs: 1/4 where both (e,f) and (m,n) stay
                  // together on T2, 1/2 where one pair does, and one for the rings. Two ring
                  // products suffice, since exchanging both a with b and i with j only renames
                  // (e,m) and (f,n) and gives the same sum again.
                  const double q = 0.25 * t(a, bb, m, n) * t(e, f, i, j) +
                                   t(e, bb, m, j) * t(a, f, i, n) + t(a, e, m, j) * t(bb, f, i, n) -
                                   0.5 * t(a, f, m, n) * t(e, bb, i, j) -
                                   0.5 * t(bb, f, m, n) * t(a, e, i, j) -
                                   0.5 * t(e, f, i, n) * t(a, bb, m, j) -
                                   0.5 * t(e, f, j, n) * t(a, bb, i, m);
                  r += Rvvoo[x.vvoo(e, f, m, n)] * q;
                }
          // Antisymmetry requires these elements to vanish, and setting them to zero removes what
          // rounding leaves. It also makes the four writes below consistent, since for a == b or i
          // == j some of them hit the same element with opposite signs. For a=0, b=1, i=0, j=1
          // they are four different elements holding r, -r, -r and r.
          if (a == bb || i == j) r = 0.0;
          R2[x.vvoo(a, bb, i, j)] = r;
          R2[x.vvoo(bb, a, i, j)] = -r;
          R2[x.vvoo(a, bb, j, i)] = -r;
          R2[x.vvoo(bb, a, j, i)] = r;
        }
}

// The CIS2 effective Hamiltonian of the reference and the singles applied
// to (c_ref, C1) without forming it: the Fock and CIS couplings, the
// doubles folded in through first-order denominators, and the second-order
// singles corrections from the MP2 amplitudes. Tuples with a = b or i = j
// (zero numerators for antisymmetric blocks) are skipped rather than
// divided; returns false, leaving the element out, when a denominator of a
// distinct tuple vanishes.
inline bool so_cis2_sigma(double* s_ref, double* S1, double c_ref, const double* C1,
                          const so_blocks_view& b, so_dims d) {
  const so_index x(d);
  const int no = d.no, nv = d.nv;
  const double *Foo = b.Foo, *Fvo = b.Fvo, *Fvv = b.Fvv, *Rvooo = b.Rvooo, *Rvovo = b.Rvovo,
               *Rvvoo = b.V, *Rvvvo = b.Rvvvo;
  const std::size_t M2 = std::size_t(d.vvoo());
  // The zero fill matters: tuples skipped below keep zero in C2 and t2 and so drop out of every
  // later contraction without a test.
  std::vector<double> C2(M2, 0.0), t2(M2, 0.0), Xoo(std::size_t(d.oo())), Xvv(std::size_t(d.vv())),
      Y(std::size_t(d.vo()));
  bool sound = true;
  auto c1 = [&](int a, int i) { return C1[x.vo(a, i)]; };
  auto f = [&](int a, int i) { return Fvo[x.vo(a, i)]; };
  // s_ref has no direct term in c_ref, so it is measured relative to the reference energy. The
  // reference coefficient reaches it only through C2, whose numerator contains c_ref times the
  // integral.
  double s0 = 0.0;
  for (int i = 0; i < no; ++i)
    for (int a = 0; a < nv; ++a) s0 += c1(a, i) * f(a, i);
  for (int i = 0; i < no; ++i)
    for (int a = 0; a < nv; ++a) {
      double r = c_ref * f(a, i);
      for (int e = 0; e < nv; ++e) r += Fvv[x.vv(a, e)] * c1(e, i);
      for (int m = 0; m < no; ++m) r -= Foo[x.oo(i, m)] * c1(a, m);
      for (int m = 0; m < no; ++m)
        for (int e = 0; e < nv; ++e) r -= Rvovo[x.vovo(a, m, e, i)] * c1(e, m);
      S1[x.vo(a, i)] = r;
    }
  // Folded doubles and first-order amplitudes.
  for (int j = 0; j < no; ++j)
    for (int i = 0; i < no; ++i)
      for (int bb = 0; bb < nv; ++bb)
        for (int a = 0; a < nv; ++a) {
          if (a == bb || i == j) continue;
          // Only the Fock diagonals enter, occupied minus virtual, so the value is negative for
          // the usual orbital order. Energies -1.0 and -0.9 against 0.5 and 0.6 give -3.0, and an
          // integral of 0.3 then gives t2 = -0.1.
          const double den = Foo[x.oo(j, j)] + Foo[x.oo(i, i)] - Fvv[x.vv(a, a)] - Fvv[x.vv(bb, bb)];
          // Written as a negated comparison so that a NaN denominator is caught as well;
          // std::abs(den) <= 1e-12 would let it through.
          if (!(std::abs(den) > 1e-12)) {
            sound = false;
            continue;
          }
          // The numerator is the Hamiltonian acting on (c_ref, C1), projected on the doubles: the
          // integral for the reference, then the antisymmetrised product of C1 with Fvo, then C1
          // contracted with vvvo and vooo in the pattern of the linear T1 terms of the CC2
          // doubles.
          double v = c_ref * Rvvoo[x.vvoo(a, bb, i, j)] + c1(a, i) * f(bb, j) - f(a, j) * c1(bb, i) -
                     f(bb, i) * c1(a, j) + c1(bb, j) * f(a, i);
          for (int e = 0; e < nv; ++e)
            v += c1(e, j) * Rvvvo[x.vvvo(bb, a, e, i)] + c1(e, i) * Rvvvo[x.vvvo(a, bb, e, j)];
          for (int m = 0; m < no; ++m)
            v -= Rvooo[x.vooo(a, m, i, j)] * c1(bb, m) + Rvooo[x.vooo(bb, m, j, i)] * c1(a, m);
          // C2 carries the trial vector, while t2 depends on the integrals and denominators alone.
          // Each later product has one factor from C2, C1 or c_ref, which keeps the result linear
          // in the input vector; mixing up the two arrays would break that.
          C2[std::size_t(x.vvoo(a, bb, i, j))] = v / den;
          t2[std::size_t(x.vvoo(a, bb, i, j))] = Rvvoo[x.vvoo(a, bb, i, j)] / den;
        }
  double e2 = 0.0;
  for (std::size_t e = 0; e < M2; ++e) {
    s0 += 0.25 * C2[e] * Rvvoo[e];
    e2 += 0.25 * t2[e] * Rvvoo[e];
  }
  *s_ref = s0;
  auto c2 = [&](int a, int e, int i, int m) { return C2[std::size_t(x.vvoo(a, e, i, m))]; };
  auto t = [&](int a, int e, int i, int m) { return t2[std::size_t(x.vvoo(a, e, i, m))]; };
  for (int j = 0; j < no; ++j)
    for (int i = 0; i < no; ++i) {
      // The 1/4 is 1/2 for the double count of (e,ff) times 1/2 for averaging the two orders of i
      // and j. The averaging makes Xoo symmetric, so the index order in which it is read later
      // does not matter. Xvv is built the same way over (m,n).
      double v = 0.0;
      for (int m = 0; m < no; ++m)
        for (int ff = 0; ff < nv; ++ff)
          for (int e = 0; e < nv; ++e)
            v += t(e, ff, j, m) * Rvvoo[x.vvoo(e, ff, i, m)] + t(e, ff, i, m) * Rvvoo[x.vvoo(e, ff, j, m)];
      Xoo[std::size_t(x.oo(i, j))] = 0.25 * v;
    }
  for (int bb = 0; bb < nv; ++bb)
    for (int a = 0; a < nv; ++a) {
      double v = 0.0;
      for (int n = 0; n < no; ++n)
        for (int m = 0; m < no; ++m)
          for (int e = 0; e < nv; ++e)
            v += t(a, e, m, n) * Rvvoo[x.vvoo(bb, e, m, n)] + t(bb, e, m, n) * Rvvoo[x.vvoo(a, e, m, n)];
      Xvv[std::size_t(x.vv(a, bb))] = 0.25 * v;
    }
  for (int i = 0; i < no; ++i)
    for (int a = 0; a < nv; ++a) {
      // S1 is read back here, so the first-order loop above must have finished filling it. The C2
      // terms that follow are the T2 terms of the singles equation with C2 in place of T2, and h
      // collects the two that share the factor 1/2.
      double r = S1[x.vo(a, i)];
      for (int m = 0; m < no; ++m)
        for (int e = 0; e < nv; ++e) r += c2(a, e, i, m) * f(e, m);
      double h = 0.0;
      for (int m = 0; m < no; ++m)
        for (int e = 0; e < nv; ++e)
          for (int ff = 0; ff < nv; ++ff) h += c2(e, ff, i, m) * Rvvvo[x.vvvo(e, ff, a, m)];
      for (int m = 0; m < no; ++m)
        for (int n = 0; n < no; ++n)
          for (int e = 0; e < nv; ++e) h -= Rvooo[x.vooo(e, i, m, n)] * c2(e, a, m, n);
      // e2 * C1 is the disconnected part, the whole pair energy times the single. The Xoo, Xvv and
      // Y terms are the contractions in which the pair amplitude or its integral shares indices
      // with that single.
      r += 0.5 * h + e2 * c1(a, i);
      for (int m = 0; m < no; ++m) r -= Xoo[std::size_t(x.oo(m, i))] * c1(a, m);
      for (int e = 0; e < nv; ++e) r -= Xvv[std::size_t(x.vv(e, a))] * c1(e, i);
      S1[x.vo(a, i)] = r;
    }
  // The two passes add 1/2 (t2 V + V t2) C1. Either one alone gives a nonsymmetric matrix; their
  // average is symmetric, as with Xoo and Xvv. Y is fully overwritten in each pass, so nothing
  // carries over from the first to the second.
  for (int pass = 0; pass < 2; ++pass) {
    // Yvo through the integrals (then contracted with t2), and through t2
    // (then contracted with the integrals).
    for (int m = 0; m < no; ++m)
      for (int e = 0; e < nv; ++e) {
        double v = 0.0;
        for (int n = 0; n < no; ++n)
          for (int ff = 0; ff < nv; ++ff)
            v += (pass == 0 ? Rvvoo[x.vvoo(e, ff, m, n)] : t(e, ff, m, n)) * c1(ff, n);
        Y[std::size_t(x.vo(e, m))] = v;
      }
    for (int i = 0; i < no; ++i)
      for (int a = 0; a < nv; ++a) {
        double v = 0.0;
        for (int m = 0; m < no; ++m)
          for (int e = 0; e < nv; ++e)
            v += (pass == 0 ? t(a, e, i, m) : Rvvoo[x.vvoo(a, e, i, m)]) * Y[std::size_t(x.vo(e, m))];
        S1[x.vo(a, i)] += 0.5 * v;
      }
  }
  // On false the outputs are still filled, but lack the contributions of the tuples that were left
  // out, so the caller has to test the flag before comparing numbers.
  return sound;
}

// CCSD in its unlinked (projected) form, every element summed without index
// symmetry: E = <0|H e^T|0>, R1 = <ai|H e^T|0> - E T1, R2 = <abij|H e^T|0>
// - E (T2 + T1^T1), the disconnected products included and then taken off.
// For antisymmetric blocks R1 is the connected singles residual and R2 the
// connected doubles residual plus the antisymmetrised product of T1 with it.
inline void so_ccsd_unlinked_residuals(double* E, double* R1, double* R2, const double* T1,
                                       const double* T2, const so_blocks_view& b, so_dims d) {
  const so_index x(d);
  const int no = d.no, nv = d.nv;
  const double *Foo = b.Foo, *Fvo = b.Fvo, *Fvv = b.Fvv, *Roooo = b.Roooo, *Rvooo = b.Rvooo,
               *Rvvoo = b.V, *Rvovo = b.Rvovo, *Rvvvo = b.Rvvvo, *Rvvvv = b.Rvvvv;
  using V = std::vector<double>;
  auto t1 = [&](int a, int i) { return T1[x.vo(a, i)]; };
  auto t2 = [&](int a, int c, int i, int k) { return T2[x.vvoo(a, c, i, k)]; };
  auto f = [&](int a, int i) { return Fvo[x.vo(a, i)]; };
  auto w = [&](int a, int c, int i, int k) { return Rvvoo[x.vvoo(a, c, i, k)]; };
  auto ooo = [&](int c, int i, int k, int l) { return Rvooo[x.vooo(c, i, k, l)]; };
  auto vvo = [&](int a, int c, int e, int k) { return Rvvvo[x.vvvo(a, c, e, k)]; };
  auto vovo = [&](int a, int k, int c, int i) { return Rvovo[x.vovo(a, k, c, i)]; };
  const std::size_t OO = std::size_t(d.oo()), VO = std::size_t(d.vo()), VV = std::size_t(d.vv());
  // These lambdas return offsets into the local intermediates, while the ones above return
  // elements of the input arrays. Because of that, vo(a, i) is a position and f(a, i) a value.
  auto oo = [&](int k, int i) { return std::size_t(x.oo(k, i)); };
  auto vo = [&](int a, int i) { return std::size_t(x.vo(a, i)); };
  auto vv = [&](int a, int c) { return std::size_t(x.vv(a, c)); };
  auto o4 = [&](int p, int q, int r, int t) { return std::size_t(x.oooo(p, q, r, t)); };
  auto v3 = [&](int a, int k, int i, int j) { return std::size_t(x.vooo(a, k, i, j)); };
  auto vov = [&](int a, int k, int c, int i) { return std::size_t(x.vovo(a, k, c, i)); };

  // Energy.
  double e1 = 0.0, e2 = 0.0, e3 = 0.0;
  for (int i = 0; i < no; ++i)
    for (int a = 0; a < nv; ++a) e1 += t1(a, i) * f(a, i);
  for (int j = 0; j < no; ++j)
    for (int i = 0; i < no; ++i)
      for (int bb = 0; bb < nv; ++bb)
        for (int a = 0; a < nv; ++a) {
          e2 += 0.25 * w(a, bb, i, j) * t2(a, bb, i, j);
          e3 += 0.5 * w(a, bb, i, j) * t1(a, i) * t1(bb, j);
        }
  // The three parts are kept apart because the residuals add them back one by one as disconnected
  // products, each with the terms of its own order, before the total is subtracted at the end.
  const double e = e1 + e2 + e3;
  *E = e;

  // Intermediates.
  V Y(VO, 0.0), Gd(OO, 0.0), Zd(VV, 0.0), Gm(OO, 0.0), Zm(VV, 0.0), Gy(OO, 0.0), L(VO, 0.0),
      Mi(VO, 0.0), Ni(VO, 0.0), Uf(VO, 0.0), Gf(OO, 0.0), Zf(VV, 0.0), Uv(VO, 0.0), Zv(VV, 0.0),
      Uo(VO, 0.0), Go(OO, 0.0), Gtt(OO, 0.0), Ztt(VV, 0.0);
  // The vovo-shaped arrays are sized with the vvoo count, since both have two virtual and two
  // occupied indices: 3 virtuals and 2 occupieds make 36 elements in either shape.
  const std::size_t O4 = std::size_t(d.oooo()), V3 = std::size_t(d.vooo()),
                    VOV = std::size_t(d.vvoo());
  V Wv(VOV, 0.0), Kv(V3, 0.0), Ko(V3, 0.0), So(O4, 0.0), Stt(O4, 0.0), Sd(O4, 0.0), Wtt(VOV, 0.0),
      Wd(VOV, 0.0);
  for (int k = 0; k < no; ++k)
    for (int c = 0; c < nv; ++c)
      for (int l = 0; l < no; ++l)
        for (int dd = 0; dd < nv; ++dd) Y[vo(c, k)] += w(c, dd, k, l) * t1(dd, l);
  // The first index of Gd is the one later contracted with an amplitude, the second the open one.
  // The other G arrays follow the same order, and the Z arrays likewise have the contracted
  // virtual first.
  for (int i = 0; i < no; ++i)
    for (int k = 0; k < no; ++k)
      for (int l = 0; l < no; ++l)
        for (int c = 0; c < nv; ++c)
          for (int dd = 0; dd < nv; ++dd) Gd[oo(k, i)] += 0.5 * w(c, dd, k, l) * t2(c, dd, i, l);
  for (int a = 0; a < nv; ++a)
    for (int c = 0; c < nv; ++c)
      for (int k = 0; k < no; ++k)
        for (int l = 0; l < no; ++l)
          for (int dd = 0; dd < nv; ++dd) Zd[vv(c, a)] += 0.5 * w(c, dd, l, k) * t2(a, dd, l, k);
  for (int i = 0; i < no; ++i)
    for (int k = 0; k < no; ++k) {
      double v = 0.0, g = 0.0, y = 0.0, go = 0.0;
      for (int c = 0; c < nv; ++c) {
        v += t1(c, i) * f(c, k);
        g += t1(c, i) * f(c, k);
        y += t1(c, i) * Y[vo(c, k)];
        for (int l = 0; l < no; ++l) {
          // The two ooo reads differ by an exchange of the last two indices and by sign, so for
          // antisymmetric blocks Gm = Gf + Go. Gm serves the pure T1 products through Mi, while Gf
          // and Go stay separate for the products with T2.
          v += t1(c, l) * ooo(c, i, l, k);
          go -= t1(c, l) * ooo(c, i, k, l);
        }
      }
      Gm[oo(k, i)] = v;
      Gf[oo(k, i)] = g;
      Gy[oo(k, i)] = y;
      Go[oo(k, i)] = go;
    }
  for (int a = 0; a < nv; ++a)
    for (int c = 0; c < nv; ++c) {
      double z = 0.0, zf = 0.0;
      for (int k = 0; k < no; ++k) {
        zf += t1(a, k) * f(c, k);
        for (int dd = 0; dd < nv; ++dd) z += vvo(c, dd, a, k) * t1(dd, k);
      }
      Zm[vv(c, a)] = z;
      Zf[vv(c, a)] = zf;
    }
  for (int i = 0; i < no; ++i)
    for (int a = 0; a < nv; ++a) {
      // The vo arrays sort the singles by order: L is linear in T1, Mi quadratic and Ni cubic,
      // while Uf and Uo are linear in T2. Uo is summed over both orders of its occupied pair
      // without a 1/2, which its use in the doubles supplies.
      double l = 0.0, m = 0.0, nn = 0.0, uf = 0.0, uo = 0.0;
      for (int c = 0; c < nv; ++c) {
        l += Fvv[x.vv(a, c)] * t1(c, i);
        m += t1(c, i) * Zm[vv(c, a)];
      }
      for (int k = 0; k < no; ++k) {
        l -= Foo[x.oo(i, k)] * t1(a, k);
        m -= Gm[oo(k, i)] * t1(a, k);
        nn -= Gy[oo(k, i)] * t1(a, k);
        for (int c = 0; c < nv; ++c) {
          l -= vovo(a, k, c, i) * t1(c, k);
          uf += t2(c, a, k, i) * f(c, k);
          for (int l2 = 0; l2 < no; ++l2) uo += t2(c, a, l2, k) * ooo(c, i, l2, k);
        }
      }
      L[vo(a, i)] = l;
      Mi[vo(a, i)] = m;
      Ni[vo(a, i)] = nn;
      Uf[vo(a, i)] = uf;
      Uo[vo(a, i)] = uo;
    }
  for (int i = 0; i < no; ++i)
    for (int bb = 0; bb < nv; ++bb)
      for (int k = 0; k < no; ++k)
        for (int a = 0; a < nv; ++a) {
          // In all three arrays the pair (a,k) is the one summed later and (bb,i) the open one, as
          // ring expects. Wd already includes a factor 1/2; Wv and Wtt do not.
          double v = 0.0, tt = 0.0, dw = 0.0;
          for (int c = 0; c < nv; ++c) {
            v += t1(c, i) * vvo(c, a, bb, k);
            for (int l = 0; l < no; ++l) {
              tt += w(a, c, k, l) * (t1(c, l) * t1(bb, i) - t1(c, i) * t1(bb, l));
              dw += 0.5 * w(a, c, k, l) * t2(bb, c, i, l);
            }
          }
          Wv[vov(a, k, bb, i)] = v;
          Wtt[vov(a, k, bb, i)] = tt;
          Wd[vov(a, k, bb, i)] = dw;
        }
  for (int j = 0; j < no; ++j)
    for (int i = 0; i < no; ++i)
      for (int k = 0; k < no; ++k)
        for (int a = 0; a < nv; ++a) {
          double kv = 0.0, ko = 0.0;
          for (int c = 0; c < nv; ++c) {
            for (int dd = 0; dd < nv; ++dd) kv += t2(dd, c, i, j) * vvo(dd, c, a, k);
            for (int l = 0; l < no; ++l)
              ko += t2(c, a, l, j) * ooo(c, i, l, k) - t2(c, a, l, i) * ooo(c, j, l, k);
          }
          Kv[v3(a, k, i, j)] = kv;
          Ko[v3(a, k, i, j)] = ko;
        }
  for (int i = 0; i < no; ++i)
    for (int a = 0; a < nv; ++a)
      for (int k = 0; k < no; ++k) Uv[vo(a, i)] += Kv[v3(a, k, i, k)];
  for (int bb = 0; bb < nv; ++bb)
    for (int a = 0; a < nv; ++a)
      for (int k = 0; k < no; ++k) {
        // The minus sign makes up for the order (c,a) in which Wv reads vvvo. For a block
        // antisymmetric in that pair Zv equals Zm, and this is why vir(Zv) is added below while
        // the other Z arrays are subtracted.
        Zv[vv(a, bb)] -= Wv[vov(a, k, bb, k)];
        Ztt[vv(a, bb)] += Wtt[vov(a, k, bb, k)];
      }
  for (int i = 0; i < no; ++i)
    for (int k = 0; k < no; ++k)
      for (int c = 0; c < nv; ++c) Gtt[oo(k, i)] += Wtt[vov(c, k, c, i)];
  // For antisymmetric blocks these traces are energies in disguise: tau_tt = 4 e3 and tau_d = 2
  // e2. With e2 = -0.2, tau_d is -0.4.
  double tau_tt = 0.0, tau_d = 0.0;
  for (int k = 0; k < no; ++k) {
    tau_tt += Gtt[oo(k, k)];
    tau_d += Gd[oo(k, k)];
  }
  for (int l = 0; l < no; ++l)
    for (int k = 0; k < no; ++k)
      for (int j = 0; j < no; ++j)
        for (int i = 0; i < no; ++i) {
          // The storage orders differ: So has the open pair (i,j) first, Stt and Sd the summed
          // pair (k,l) first. Only Stt and Sd may therefore be passed to lad, and So is contracted
          // by hand, where its exchange of i and j is also taken.
          double so = 0.0, st = 0.0, sd = 0.0;
          for (int c = 0; c < nv; ++c) {
            so += t1(c, j) * ooo(c, i, k, l);
            for (int dd = 0; dd < nv; ++dd) {
              st += w(c, dd, k, l) * (t1(c, i) * t1(dd, j) - t1(c, j) * t1(dd, i));
              sd += 0.5 * w(c, dd, k, l) * t2(c, dd, i, j);
            }
          }
          So[o4(i, j, k, l)] = so;
          Stt[o4(k, l, i, j)] = st;
          Sd[o4(k, l, i, j)] = sd;
        }

  // Singles.
  for (int i = 0; i < no; ++i)
    for (int a = 0; a < nv; ++a) {
      // e1, e2 and e3 times T1 are the disconnected products and are added in full. The terms in
      // Gd, Y and Zd are the three mixed T1 T2 contractions with the vvoo integrals.
      double r = f(a, i) + L[vo(a, i)] + e2 * t1(a, i);
      for (int k = 0; k < no; ++k) {
        r -= Gd[oo(k, i)] * t1(a, k);
        for (int c = 0; c < nv; ++c) r += t2(a, c, i, k) * Y[vo(c, k)];
      }
      for (int c = 0; c < nv; ++c) r -= Zd[vv(c, a)] * t1(c, i);
      r += e1 * t1(a, i) + Mi[vo(a, i)] + e3 * t1(a, i) + Ni[vo(a, i)];
      for (int k = 0; k < no; ++k)
        for (int c = 0; c < nv; ++c) {
          r += t2(a, c, i, k) * f(c, k);
          for (int dd = 0; dd < nv; ++dd) r += 0.5 * t2(dd, c, i, k) * vvo(dd, c, a, k);
          for (int l = 0; l < no; ++l) r -= 0.5 * ooo(c, i, l, k) * t2(c, a, l, k);
        }
      // Since e is e1 + e2 + e3, this removes exactly the products added above, up to rounding,
      // and leaves the connected singles.
      R1[x.vo(a, i)] = r - e * t1(a, i);
    }

  // Doubles.
  auto pair = [&](auto A, int a, int bb, int i, int j) {
    // P[T1, A] with A given as a function of (a, i).
    return t1(a, i) * A(bb, j) - t1(bb, i) * A(a, j) - t1(a, j) * A(bb, i) + t1(bb, j) * A(a, i);
  };
  // occ and vir return plain sums with a plus sign and no prefactor, as do ring and lad. Signs and
  // weights are set at each call, so they depend on how the intermediate passed in was built.
  auto occ = [&](const V& G, int a, int bb, int i, int j) {
    double v = 0.0;
    for (int k = 0; k < no; ++k) v += G[oo(k, i)] * t2(a, bb, k, j) + G[oo(k, j)] * t2(a, bb, i, k);
    return v;
  };
  auto vir = [&](const V& Z, int a, int bb, int i, int j) {
    double v = 0.0;
    for (int c = 0; c < nv; ++c) v += Z[vv(c, a)] * t2(c, bb, i, j) + Z[vv(c, bb)] * t2(a, c, i, j);
    return v;
  };
  auto ring = [&](const V& W, int a, int bb, int i, int j) {
    double v = 0.0;
    for (int k = 0; k < no; ++k)
      for (int c = 0; c < nv; ++c)
        v += W[vov(c, k, a, i)] * t2(c, bb, k, j) + W[vov(c, k, bb, i)] * t2(a, c, k, j) +
             W[vov(c, k, a, j)] * t2(c, bb, i, k) + W[vov(c, k, bb, j)] * t2(a, c, i, k);
    return v;
  };
  auto lad = [&](const V& S, int a, int bb, int i, int j) {
    double v = 0.0;
    for (int l = 0; l < no; ++l)
      for (int k = 0; k < no; ++k) v += t2(a, bb, k, l) * S[o4(k, l, i, j)];
    return v;
  };
  // Contracts the occupied index k of a three-index-open intermediate with T1 and antisymmetrises
  // in a and b. K must already be antisymmetric in i and j if the result is to be, because nothing
  // is exchanged there.
  auto hole = [&](auto K, int a, int bb, int i, int j) {
    double v = 0.0;
    for (int k = 0; k < no; ++k) v += t1(a, k) * K(bb, k, i, j) - t1(bb, k) * K(a, k, i, j);
    return v;
  };
  // The returned lambda holds the vector by reference and the index function by copy, so the
  // intermediate has to stay alive and keep its size as long as the lambda is used.
  auto of = [](const V& A, auto idx) { return [&A, idx](int a, int i) { return A[idx(a, i)]; }; };
  const auto Fv = [&](int a, int i) { return f(a, i); };
  const auto Lf = of(L, vo), Mf = of(Mi, vo), Nf = of(Ni, vo), Uff = of(Uf, vo), Uvf = of(Uv, vo),
             Uof = of(Uo, vo);
  const auto Ka = [&](int a, int k, int i, int j) {
    double v = 0.0;
    for (int l = 0; l < no; ++l) v += t1(a, l) * Roooo[x.oooo(l, k, i, j)];
    // The factor 2 cancels the -0.5 applied to hole(Ka) up to sign, leaving the four vovo products
    // at unit weight. The oooo part goes without it, since the exchange of a and b in hole yields
    // the same sum twice.
    for (int c = 0; c < nv; ++c) v += 2.0 * (t1(c, j) * vovo(a, k, c, i) - t1(c, i) * vovo(a, k, c, j));
    return v;
  };
  const auto Kb = [&](int ee, int k, int i, int j) {
    double v = 0.0;
    for (int c = 0; c < nv; ++c)
      for (int dd = 0; dd < nv; ++dd) v += t1(c, i) * t1(dd, j) * vvo(c, dd, ee, k);
    return v;
  };
  const auto Kc = [&](int a, int k, int i, int j) {
    double v = 0.0;
    for (int l = 0; l < no; ++l)
      for (int c = 0; c < nv; ++c) v += t1(a, l) * t1(c, i) * ooo(c, j, l, k);
    return v;
  };
  const auto Kvf = [&](int a, int k, int i, int j) { return Kv[v3(a, k, i, j)]; };
  const auto Kof = [&](int a, int k, int i, int j) { return Ko[v3(a, k, i, j)]; };
  for (int j = 0; j < no; ++j)
    for (int i = 0; i < no; ++i)
      for (int bb = 0; bb < nv; ++bb)
        for (int a = 0; a < nv; ++a) {
          // The antisymmetrised product of T1 with itself, zero for a == b or i == j. It is the T1
          // part of the wave function's doubles, so the energy multiplies it as well as T2.
          const double tt = t1(a, i) * t1(bb, j) - t1(a, j) * t1(bb, i);
          double r = w(a, bb, i, j) + pair(Fv, a, bb, i, j);
          for (int c = 0; c < nv; ++c)
            r += t1(c, i) * vvo(a, bb, c, j) + t1(c, j) * vvo(bb, a, c, i);
          for (int k = 0; k < no; ++k) r -= ooo(a, k, i, j) * t1(bb, k) + ooo(bb, k, j, i) * t1(a, k);
          for (int c = 0; c < nv; ++c)
            r += Fvv[x.vv(a, c)] * t2(c, bb, i, j) + Fvv[x.vv(bb, c)] * t2(a, c, i, j);
          for (int k = 0; k < no; ++k)
            r -= Foo[x.oo(i, k)] * t2(a, bb, k, j) + Foo[x.oo(j, k)] * t2(a, bb, i, k);
          for (int c = 0; c < nv; ++c)
            for (int dd = 0; dd < nv; ++dd) r += 0.5 * Rvvvv[x.vvvv(c, dd, a, bb)] * t2(c, dd, i, j);
          for (int k = 0; k < no; ++k)
            for (int c = 0; c < nv; ++c)
              r -= vovo(c, i, a, k) * t2(c, bb, k, j) + vovo(c, i, bb, k) * t2(a, c, k, j) +
                   vovo(c, j, a, k) * t2(c, bb, i, k) + vovo(c, j, bb, k) * t2(a, c, i, k);
          for (int l = 0; l < no; ++l)
            for (int k = 0; k < no; ++k) r += 0.5 * Roooo[x.oooo(k, l, i, j)] * t2(a, bb, k, l);
          // Each pair call adds T1 times a part of the singles equation. These disconnected
          // products are not removed by the energy subtraction, and they are the reason R2
          // vanishes together with R1 but differs from the connected residual elsewhere.
          r += pair(Lf, a, bb, i, j);
          for (int c = 0; c < nv; ++c)
            for (int dd = 0; dd < nv; ++dd) r += Rvvvv[x.vvvv(a, bb, c, dd)] * t1(c, i) * t1(dd, j);
          r -= 0.5 * hole(Ka, a, bb, i, j);
          r += e1 * tt + pair(Mf, a, bb, i, j) + hole(Kb, a, bb, i, j);
          for (int k = 0; k < no; ++k) r += t1(bb, k) * (Kc(a, k, i, j) - Kc(a, k, j, i));
          r += e3 * tt + pair(Nf, a, bb, i, j);
          for (int l = 0; l < no; ++l)
            for (int k = 0; k < no; ++k)
              for (int c = 0; c < nv; ++c)
                for (int dd = 0; dd < nv; ++dd)
                  r += w(c, dd, k, l) * t1(a, k) * t1(bb, l) * t1(c, i) * t1(dd, j);
          r += e1 * t2(a, bb, i, j) + pair(Uff, a, bb, i, j) - occ(Gf, a, bb, i, j) -
               vir(Zf, a, bb, i, j);
          // Uv and Kv sum both orders of their virtual pair, so each gets 1/2; Zv and Wv hold a
          // single T1 contraction and enter whole.
          r += 0.5 * pair(Uvf, a, bb, i, j) + vir(Zv, a, bb, i, j) + ring(Wv, a, bb, i, j) +
               0.5 * hole(Kvf, a, bb, i, j);
          double so = 0.0;
          for (int l = 0; l < no; ++l)
            for (int k = 0; k < no; ++k)
              so += t2(a, bb, k, l) * (So[o4(i, j, k, l)] - So[o4(j, i, k, l)]);
          r += -0.5 * pair(Uof, a, bb, i, j) - occ(Go, a, bb, i, j) - hole(Kof, a, bb, i, j) -
               0.5 * so;
          // The 1/4 is 1/2 for the two orders of (k,l) in lad and 1/2 for Stt, whose explicit
          // exchange doubles a sum over both orders of (c,dd).
          r += 0.25 * lad(Stt, a, bb, i, j);
          double sd = 0.0;
          for (int l = 0; l < no; ++l)
            for (int k = 0; k < no; ++k)
              sd += Sd[o4(k, l, i, j)] * (t1(a, k) * t1(bb, l) - t1(bb, k) * t1(a, l));
          r += 0.5 * sd;
          // Because tau_tt is 4 e3, the first term is e3 * T2. Gtt and Ztt likewise hold each
          // contraction twice and need the 1/2. The ring term is different: its 1/2 is only half
          // of the contribution, and the Wd products in q below supply the other half, so the two
          // weights must change together.
          r += 0.25 * tau_tt * t2(a, bb, i, j) +
               0.5 * (ring(Wtt, a, bb, i, j) - occ(Gtt, a, bb, i, j) - vir(Ztt, a, bb, i, j));
          // With tau_d = 2 e2 this is e2 * tt, the last energy product needed to match the
          // subtraction at the end.
          double q = 0.5 * tau_d * tt;
          for (int c = 0; c < nv; ++c)
            q += Zd[vv(c, a)] * (t1(c, j) * t1(bb, i) - t1(c, i) * t1(bb, j)) +
                 Zd[vv(c, bb)] * (t1(c, i) * t1(a, j) - t1(a, i) * t1(c, j));
          for (int k = 0; k < no; ++k)
            q += Gd[oo(k, i)] * (t1(bb, k) * t1(a, j) - t1(a, k) * t1(bb, j)) +
                 Gd[oo(k, j)] * (t1(a, k) * t1(bb, i) - t1(a, i) * t1(bb, k));
          for (int k = 0; k < no; ++k)
            for (int c = 0; c < nv; ++c)
              q += Wd[vov(c, k, a, i)] * (t1(c, k) * t1(bb, j) - t1(bb, k) * t1(c, j)) +
                   Wd[vov(c, k, bb, i)] * (t1(c, j) * t1(a, k) - t1(c, k) * t1(a, j)) +
                   Wd[vov(c, k, a, j)] * (t1(bb, k) * t1(c, i) - t1(c, k) * t1(bb, i)) +
                   Wd[vov(c, k, bb, j)] * (t1(c, k) * t1(a, i) - t1(c, i) * t1(a, k));
          r += q;
          // The terms quadratic in T2. The factor 1/2 inside Gd, Zd, Wd and Sd combines with these
          // weights to the ones of the CCD residual: lad gives 1/2 * 1/2 = 1/4, and ring four
          // halves in place of two whole products.
          r += e2 * t2(a, bb, i, j) - vir(Zd, a, bb, i, j) - occ(Gd, a, bb, i, j) +
               ring(Wd, a, bb, i, j) + 0.5 * lad(Sd, a, bb, i, j);
          // By now r holds e1, e2 and e3 each multiplied by both T2 and tt, some through the
          // traces, so subtracting e times their sum cancels all six products.
          R2[x.vvoo(a, bb, i, j)] = r - e * (t2(a, bb, i, j) + tt);
        }
}

} // namespace talvero::test::so
