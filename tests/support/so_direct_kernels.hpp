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
  const so_index x(d);
  const int no = d.no, nv = d.nv;
  const double *Foo = b.Foo, *Fvo = b.Fvo, *Fvv = b.Fvv, *Roooo = b.Roooo, *Rvooo = b.Rvooo,
               *Rvvoo = b.V, *Rvovo = b.Rvovo, *Rvvvo = b.Rvvvo, *Rvvvv = b.Rvvvv;
  auto t1 = [&](int a, int i) { return T1[x.vo(a, i)]; };
  auto t2 = [&](int a, int c, int i, int k) { return T2[x.vvoo(a, c, i, k)]; };
  double e1 = 0.0, e2 = 0.0, e3 = 0.0;
  for (int i = 0; i < no; ++i)
    for (int a = 0; a < nv; ++a) e1 += Fvo[x.vo(a, i)] * t1(a, i);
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
      for (int m = 0; m < no; ++m) r -= Foo[x.oo(i, m)] * t1(a, m);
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
          for (int e = 0; e < nv; ++e)
            r += Rvvvo[x.vvvo(bb, a, e, i)] * t1(e, j) + Rvvvo[x.vvvo(a, bb, e, j)] * t1(e, i);
          for (int m = 0; m < no; ++m)
            r -= Rvooo[x.vooo(a, m, i, j)] * t1(bb, m) + Rvooo[x.vooo(bb, m, j, i)] * t1(a, m);
          for (int e = 0; e < nv; ++e)
            for (int f = 0; f < nv; ++f) r += Rvvvv[x.vvvv(a, bb, e, f)] * t1(e, i) * t1(f, j);
          for (int m = 0; m < no; ++m)
            for (int n = 0; n < no; ++n) r += Roooo[x.oooo(m, n, i, j)] * t1(a, m) * t1(bb, n);
          for (int m = 0; m < no; ++m)
            for (int e = 0; e < nv; ++e)
              r += Rvovo[x.vovo(a, m, e, i)] * t1(bb, m) * t1(e, j) -
                   Rvovo[x.vovo(a, m, e, j)] * t1(bb, m) * t1(e, i) -
                   Rvovo[x.vovo(bb, m, e, i)] * t1(a, m) * t1(e, j) +
                   Rvovo[x.vovo(bb, m, e, j)] * t1(a, m) * t1(e, i);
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
                  const double q = 0.25 * t(a, bb, m, n) * t(e, f, i, j) +
                                   t(e, bb, m, j) * t(a, f, i, n) + t(a, e, m, j) * t(bb, f, i, n) -
                                   0.5 * t(a, f, m, n) * t(e, bb, i, j) -
                                   0.5 * t(bb, f, m, n) * t(a, e, i, j) -
                                   0.5 * t(e, f, i, n) * t(a, bb, m, j) -
                                   0.5 * t(e, f, j, n) * t(a, bb, i, m);
                  r += Rvvoo[x.vvoo(e, f, m, n)] * q;
                }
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
  std::vector<double> C2(M2, 0.0), t2(M2, 0.0), Xoo(std::size_t(d.oo())), Xvv(std::size_t(d.vv())),
      Y(std::size_t(d.vo()));
  bool sound = true;
  auto c1 = [&](int a, int i) { return C1[x.vo(a, i)]; };
  auto f = [&](int a, int i) { return Fvo[x.vo(a, i)]; };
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
          const double den = Foo[x.oo(j, j)] + Foo[x.oo(i, i)] - Fvv[x.vv(a, a)] - Fvv[x.vv(bb, bb)];
          if (!(std::abs(den) > 1e-12)) {
            sound = false;
            continue;
          }
          double v = c_ref * Rvvoo[x.vvoo(a, bb, i, j)] + c1(a, i) * f(bb, j) - f(a, j) * c1(bb, i) -
                     f(bb, i) * c1(a, j) + c1(bb, j) * f(a, i);
          for (int e = 0; e < nv; ++e)
            v += c1(e, j) * Rvvvo[x.vvvo(bb, a, e, i)] + c1(e, i) * Rvvvo[x.vvvo(a, bb, e, j)];
          for (int m = 0; m < no; ++m)
            v -= Rvooo[x.vooo(a, m, i, j)] * c1(bb, m) + Rvooo[x.vooo(bb, m, j, i)] * c1(a, m);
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
      r += 0.5 * h + e2 * c1(a, i);
      for (int m = 0; m < no; ++m) r -= Xoo[std::size_t(x.oo(m, i))] * c1(a, m);
      for (int e = 0; e < nv; ++e) r -= Xvv[std::size_t(x.vv(e, a))] * c1(e, i);
      S1[x.vo(a, i)] = r;
    }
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
  return sound;
}

} // namespace talvero::test::so
