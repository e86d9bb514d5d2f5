// Ionised-state kernels: the packed one-hole matrix, the denominator steps of
// the one-hole and two-hole-one-particle parts, and the four blocks of the
// configuration-interaction product over those parts.
//
// An ionised-state vector holds X1(i), the coefficient of a(i)|ref>, and
// X2(a,i,j), the coefficient of a+(a) a(i) a(j)|ref> (j removed first),
// split by spin as X1a, X1b, X2aa, X2bb, X2ab (a, i alpha, j beta) and X2ba
// (a, i beta, j alpha); the same-spin blocks hold both hole orders.
#include "correlation/unrestricted/ucc_kernels.hpp"

namespace talvero {

using i64 = std::int64_t;

namespace {

// X(a,i,j) += S(a,i,j) / (Foo1(i,i) + Foo2(j,j) - Fvv(a,a) + shift); a and
// i have spin 1, j spin 2.
void ip2_step(double* X, const double* S, const double* Foo1, const double* Foo2,
              const double* Fvv, double shift, int o1, int o2, int v, const char* spins) {
  for (i64 j = 0; j < o2; ++j)
    for (i64 i = 0; i < o1; ++i) {
      const double eij = Foo1[i + o1 * i] + Foo2[j + o2 * j] + shift;
      const i64 base = v * (i + o1 * j);
      for (i64 a = 0; a < v; ++a) {
        const double s = S[base + a];
        if (s == 0.0) continue;
        const double d = eij - Fvv[a + v * a];
        if (cc_denominator_vanishes(d))
          ucc_stop_zero_denominator("ionised states' two-hole one-particle part", spins,
                                    {int(i), int(j)}, {int(a)});
        X[base + a] += s / d;
      }
    }
}

} // namespace

void ucc_ip_1h_matrix_packed(double* H1h, const double* Fooa, const double* Foob, int Noa,
                             int Nob) {
  const i64 n = i64(Noa) + Nob;
  for (i64 p = 0; p < n; ++p)
    for (i64 q = 0; q <= p; ++q) {
      double h = 0.0;
      if (p < Noa) h = -Fooa[q + Noa * p];
      else if (q >= Noa) h = -Foob[(q - Noa) + Nob * (p - Noa)];
      H1h[p * (p + 1) / 2 + q] = h;
    }
}

void ucc_ip_1h_update(double* X1a, double* X1b, const double* S1a, const double* S1b,
                      const double* Fooa, const double* Foob, double shift, int Noa, int Nob) {
  for (i64 i = 0; i < Noa; ++i) {
    if (S1a[i] == 0.0) continue;
    const double d = Fooa[i + Noa * i] + shift;
    if (cc_denominator_vanishes(d)) ucc_stop_zero_denominator("ionised states' one-hole part", "alpha", {int(i)}, {});
    X1a[i] += S1a[i] / d;
  }
  for (i64 i = 0; i < Nob; ++i) {
    if (S1b[i] == 0.0) continue;
    const double d = Foob[i + Nob * i] + shift;
    if (cc_denominator_vanishes(d)) ucc_stop_zero_denominator("ionised states' one-hole part", "beta", {int(i)}, {});
    X1b[i] += S1b[i] / d;
  }
}

void ucc_ip_2h1p_update(double* X2aa, double* X2bb, double* X2ab, double* X2ba,
                        const double* S2aa, const double* S2bb, double shift,
                        const double* S2ab, const double* S2ba, const double* Fooa,
                        const double* Foob, const double* Fvva, const double* Fvvb, int Noa,
                        int Nob, int Nva, int Nvb) {
  ip2_step(X2aa, S2aa, Fooa, Fooa, Fvva, shift, Noa, Noa, Nva, "alpha-alpha");
  ip2_step(X2bb, S2bb, Foob, Foob, Fvvb, shift, Nob, Nob, Nvb, "beta-beta");
  ip2_step(X2ab, S2ab, Fooa, Foob, Fvva, shift, Noa, Nob, Nva, "alpha-beta");
  ip2_step(X2ba, S2ba, Foob, Fooa, Fvvb, shift, Nob, Noa, Nvb, "beta-alpha");
}

void ucc_ip_1h_residual_fock(double* S1a, double* S1b, const double* X1a, const double* X1b,
                             const double* Fooa, const double* Foob, int Noa, int Nob) {
  for (i64 i = 0; i < Noa; ++i) {
    double s = 0.0;
    for (i64 j = 0; j < Noa; ++j) s += Fooa[j + Noa * i] * X1a[j];
    S1a[i] -= s;
  }
  for (i64 i = 0; i < Nob; ++i) {
    double s = 0.0;
    for (i64 j = 0; j < Nob; ++j) s += Foob[j + Nob * i] * X1b[j];
    S1b[i] -= s;
  }
}

namespace {

// S1(i) of the hole spin 1 from the 2h1p blocks: X2ss (both holes of spin 1)
// and X2xs (particle and first hole of spin 2, last hole of spin 1), with
// Fvo and the same-spin Rvooo of spin 1, Fvo of spin 2 and Rvooo with
// electron 1 of spin 2 (x) and electron 2 of spin 1 (s).
void ip_1h_from_2h1p(double* S1, const double* X2ss, const double* X2xs, const double* Fvos,
                     const double* Fvox, const double* Rss, const double* Rxs, i64 os, i64 ox,
                     i64 vs, i64 vx) {
  for (i64 i = 0; i < os; ++i) {
    double s = 0.0;
    // Fvo(a,j) X2ss(a,j,i)
    for (i64 j = 0; j < os; ++j)
      for (i64 a = 0; a < vs; ++a) s += Fvos[a + vs * j] * X2ss[a + vs * (j + os * i)];
    // Fvo(b,q) X2xs(b,q,i)
    for (i64 q = 0; q < ox; ++q)
      for (i64 b = 0; b < vx; ++b) s += Fvox[b + vx * q] * X2xs[b + vx * (q + ox * i)];
    // -1/2 Rss(a,i,j,k) X2ss(a,j,k)
    double t = 0.0;
    for (i64 k = 0; k < os; ++k)
      for (i64 j = 0; j < os; ++j)
        for (i64 a = 0; a < vs; ++a)
          t += Rss[a + vs * (i + os * (j + os * k))] * X2ss[a + vs * (j + os * k)];
    s -= 0.5 * t;
    // -Rxs(b,i,q,j) X2xs(b,q,j), b and q of spin x, i and j of spin s
    t = 0.0;
    for (i64 j = 0; j < os; ++j)
      for (i64 q = 0; q < ox; ++q)
        for (i64 b = 0; b < vx; ++b)
          t += Rxs[b + vx * (i + os * (q + ox * j))] * X2xs[b + vx * (q + ox * j)];
    S1[i] += s - t;
  }
}

} // namespace

void ucc_ip_1h_residual_from_2h1p(double* S1a, double* S1b, const double* X2aa,
                                  const double* X2bb, const double* X2ab, const double* X2ba,
                                  const double* Fvoa, const double* Fvob, const double* Rvoooaa,
                                  const double* Rvooobb, const double* Rvoooab,
                                  const double* Rvoooba, int Noa, int Nob, int Nva, int Nvb) {
  ip_1h_from_2h1p(S1a, X2aa, X2ba, Fvoa, Fvob, Rvoooaa, Rvoooba, Noa, Nob, Nva, Nvb);
  ip_1h_from_2h1p(S1b, X2bb, X2ab, Fvob, Fvoa, Rvooobb, Rvoooab, Nob, Noa, Nvb, Nva);
}

namespace {

// S2ss(a,i,j) += Fvo(a,i) X1(j) - Fvo(a,j) X1(i) - Rss(a,l,i,j) X1(l) over
// one spin.
void ip_2h1p_same_from_1h(double* S2, const double* X1, const double* Fvo, const double* R,
                          i64 o, i64 v) {
  for (i64 j = 0; j < o; ++j)
    for (i64 i = 0; i < o; ++i) {
      double* s = S2 + v * (i + o * j);
      for (i64 a = 0; a < v; ++a) s[a] += Fvo[a + v * i] * X1[j] - Fvo[a + v * j] * X1[i];
      for (i64 l = 0; l < o; ++l) {
        const double x = X1[l];
        if (x == 0.0) continue;
        const double* r = R + v * (l + o * (i + o * j));
        for (i64 a = 0; a < v; ++a) s[a] -= r[a] * x;
      }
    }
}

// S2(a,i,j) += Fvo1(a,i) X1_2(j) - R12(a,l,i,j) X1_2(l): a, i of spin 1;
// j, l of spin 2.
void ip_2h1p_mixed_from_1h(double* S2, const double* X1, const double* Fvo, const double* R,
                           i64 o1, i64 o2, i64 v1) {
  for (i64 j = 0; j < o2; ++j)
    for (i64 i = 0; i < o1; ++i) {
      double* s = S2 + v1 * (i + o1 * j);
      for (i64 a = 0; a < v1; ++a) s[a] += Fvo[a + v1 * i] * X1[j];
      for (i64 l = 0; l < o2; ++l) {
        const double x = X1[l];
        if (x == 0.0) continue;
        const double* r = R + v1 * (l + o2 * (i + o1 * j));
        for (i64 a = 0; a < v1; ++a) s[a] -= r[a] * x;
      }
    }
}

} // namespace

void ucc_ip_2h1p_residual_from_1h(double* S2aa, double* S2bb, double* S2ab, double* S2ba,
                                  const double* X1a, const double* X1b, const double* Fvoa,
                                  const double* Fvob, const double* Rvoooaa,
                                  const double* Rvooobb, const double* Rvoooab,
                                  const double* Rvoooba, int Noa, int Nob, int Nva, int Nvb) {
  ip_2h1p_same_from_1h(S2aa, X1a, Fvoa, Rvoooaa, Noa, Nva);
  ip_2h1p_same_from_1h(S2bb, X1b, Fvob, Rvooobb, Nob, Nvb);
  ip_2h1p_mixed_from_1h(S2ab, X1b, Fvoa, Rvoooab, Noa, Nob, Nva);
  ip_2h1p_mixed_from_1h(S2ba, X1a, Fvob, Rvoooba, Nob, Noa, Nvb);
}

namespace {

// The spins of one 2h1p block: particle and first hole of spin 1, last hole
// of spin 2.
struct Ip2Block {
  double* S;
  const double* X;
  i64 o1, o2, v1;
  i64 at(i64 a, i64 i, i64 j) const { return a + v1 * (i + o1 * j); }
};

// The Fock terms of a block: Fvv1(a,e) X(e,i,j) - Foo1(i,l) X(a,l,j)
// - Foo2(j,l) X(a,i,l).
void ip2_fock(const Ip2Block& b, const double* Foo1, const double* Foo2, const double* Fvv1) {
  const i64 o1 = b.o1, o2 = b.o2, v = b.v1;
  for (i64 j = 0; j < o2; ++j)
    for (i64 i = 0; i < o1; ++i) {
      double* s = b.S + b.at(0, i, j);
      for (i64 e = 0; e < v; ++e) {
        const double x = b.X[b.at(e, i, j)];
        if (x == 0.0) continue;
        for (i64 a = 0; a < v; ++a) s[a] += Fvv1[a + v * e] * x;
      }
      for (i64 l = 0; l < o1; ++l) {
        const double f = Foo1[i + o1 * l];
        const double* x = b.X + b.at(0, l, j);
        for (i64 a = 0; a < v; ++a) s[a] -= f * x[a];
      }
      for (i64 l = 0; l < o2; ++l) {
        const double f = Foo2[j + o2 * l];
        const double* x = b.X + b.at(0, i, l);
        for (i64 a = 0; a < v; ++a) s[a] -= f * x[a];
      }
    }
}

// S(a,i,j) -= R(e,i,a,l) Y(e,l,j) over the first hole: R a vovo block
// whose electron 1 has the spin of a (extent v1, with e) and electron 2 the
// spin of i and l (extent oi, summed over l < oi); Y(e,l,j) laid out with
// extents v1, oi, oj.
void ring_first(double* S, i64 v1, i64 o1, i64 o2, const double* R, const double* Y) {
  for (i64 j = 0; j < o2; ++j)
    for (i64 i = 0; i < o1; ++i) {
      double* s = S + v1 * (i + o1 * j);
      for (i64 l = 0; l < o1; ++l)
        for (i64 e = 0; e < v1; ++e) {
          const double y = Y[e + v1 * (l + o1 * j)];
          if (y == 0.0) continue;
          // R(e,i,a,l) at e + v1 (i + o1 (a + v1 l))
          const double* r = R + e + v1 * i + v1 * o1 * v1 * l;
          for (i64 a = 0; a < v1; ++a) s[a] -= r[v1 * o1 * a] * y;
        }
    }
}

// S(a,i,j) -= R(e,j,a,l) X(e,i,l) over the last hole: R a vovo block with
// electron 1 of the spin of a, e (extent v1) and electron 2 of the spin of
// j, l (extent o2).
void ring_last(double* S, i64 v1, i64 o1, i64 o2, const double* R, const double* X) {
  for (i64 j = 0; j < o2; ++j)
    for (i64 i = 0; i < o1; ++i) {
      double* s = S + v1 * (i + o1 * j);
      for (i64 l = 0; l < o2; ++l)
        for (i64 e = 0; e < v1; ++e) {
          const double x = X[e + v1 * (i + o1 * l)];
          if (x == 0.0) continue;
          const double* r = R + e + v1 * j + v1 * o2 * v1 * l;
          for (i64 a = 0; a < v1; ++a) s[a] -= r[v1 * o2 * a] * x;
        }
    }
}

} // namespace

void ucc_ip_2h1p_residual(double* S2aa, double* S2bb, double* S2ab, double* S2ba,
                          const double* X2aa, const double* X2bb, const double* X2ab,
                          const double* X2ba, const double* Fooa, const double* Foob,
                          const double* Fvva, const double* Fvvb, const double* Rooooaa,
                          const double* Roooobb, const double* Rooooab, const double* Rvovoaa,
                          const double* Rvovobb, const double* Rvovoab, const double* Rvovoba,
                          const double* Rvvooab, int Noa, int Nob, int Nva, int Nvb) {
  const i64 oa = Noa, ob = Nob, va = Nva, vb = Nvb;
  // Fock terms.
  ip2_fock({S2aa, X2aa, oa, oa, va}, Fooa, Fooa, Fvva);
  ip2_fock({S2bb, X2bb, ob, ob, vb}, Foob, Foob, Fvvb);
  ip2_fock({S2ab, X2ab, oa, ob, va}, Fooa, Foob, Fvva);
  ip2_fock({S2ba, X2ba, ob, oa, vb}, Foob, Fooa, Fvvb);
  // Particle-hole rings within one electron: -R(e,i,a,l) X(e,l,j) and
  // -R(e,j,a,l) X(e,i,l).
  ring_first(S2aa, va, oa, oa, Rvovoaa, X2aa);
  ring_last(S2aa, va, oa, oa, Rvovoaa, X2aa);
  ring_first(S2bb, vb, ob, ob, Rvovobb, X2bb);
  ring_last(S2bb, vb, ob, ob, Rvovobb, X2bb);
  ring_first(S2ab, va, oa, ob, Rvovoaa, X2ab);
  ring_last(S2ab, va, oa, ob, Rvovoab, X2ab);
  ring_first(S2ba, vb, ob, oa, Rvovobb, X2ba);
  ring_last(S2ba, vb, ob, oa, Rvovoba, X2ba);
  // Rvvooab(a,f,i,m) at a + va (f + vb (i + oa m)).
  auto vvoo = [&](i64 a, i64 f, i64 i, i64 m) { return Rvvooab[a + va * (f + vb * (i + oa * m))]; };
  // Spin-crossing vovo terms through the mixed vvoo integrals.
  for (i64 j = 0; j < oa; ++j)
    for (i64 i = 0; i < oa; ++i)
      for (i64 a = 0; a < va; ++a) {
        double s = 0.0;
        for (i64 m = 0; m < ob; ++m)
          for (i64 f = 0; f < vb; ++f)
            s += vvoo(a, f, i, m) * X2ba[f + vb * (m + ob * j)] -
                 vvoo(a, f, j, m) * X2ba[f + vb * (m + ob * i)];
        S2aa[a + va * (i + oa * j)] += s;
      }
  for (i64 j = 0; j < ob; ++j)
    for (i64 i = 0; i < ob; ++i)
      for (i64 a = 0; a < vb; ++a) {
        double s = 0.0;
        for (i64 l = 0; l < oa; ++l)
          for (i64 e = 0; e < va; ++e)
            s += vvoo(e, a, l, i) * X2ab[e + va * (l + oa * j)] -
                 vvoo(e, a, l, j) * X2ab[e + va * (l + oa * i)];
        S2bb[a + vb * (i + ob * j)] += s;
      }
  for (i64 j = 0; j < ob; ++j)
    for (i64 i = 0; i < oa; ++i)
      for (i64 a = 0; a < va; ++a) {
        double s = 0.0;
        for (i64 m = 0; m < ob; ++m)
          for (i64 f = 0; f < vb; ++f) s += vvoo(a, f, i, m) * X2bb[f + vb * (m + ob * j)];
        S2ab[a + va * (i + oa * j)] += s;
      }
  for (i64 j = 0; j < oa; ++j)
    for (i64 i = 0; i < ob; ++i)
      for (i64 a = 0; a < vb; ++a) {
        double s = 0.0;
        for (i64 l = 0; l < oa; ++l)
          for (i64 e = 0; e < va; ++e) s += vvoo(e, a, l, i) * X2aa[e + va * (l + oa * j)];
        S2ba[a + vb * (i + ob * j)] += s;
      }
  // Hole-hole ladders: 1/2 Rss(k,l,i,j) X(a,k,l) on the same-spin blocks,
  // Rooooab(k,l,i,j) X2ab(a,k,l) and Rooooab(l,k,j,i) X2ba(a,k,l).
  auto ladder_same = [](double* S, const double* X, const double* R, i64 o, i64 v) {
    for (i64 j = 0; j < o; ++j)
      for (i64 i = 0; i < o; ++i) {
        double* s = S + v * (i + o * j);
        for (i64 l = 0; l < o; ++l)
          for (i64 k = 0; k < o; ++k) {
            const double r = 0.5 * R[k + o * (l + o * (i + o * j))];
            if (r == 0.0) continue;
            const double* x = X + v * (k + o * l);
            for (i64 a = 0; a < v; ++a) s[a] += r * x[a];
          }
      }
  };
  ladder_same(S2aa, X2aa, Rooooaa, oa, va);
  ladder_same(S2bb, X2bb, Roooobb, ob, vb);
  // Rooooab(k,l,i,j) at k + oa (l + ob (i + oa j)).
  for (i64 j = 0; j < ob; ++j)
    for (i64 i = 0; i < oa; ++i) {
      double* s = S2ab + va * (i + oa * j);
      for (i64 l = 0; l < ob; ++l)
        for (i64 k = 0; k < oa; ++k) {
          const double r = Rooooab[k + oa * (l + ob * (i + oa * j))];
          const double* x = X2ab + va * (k + oa * l);
          for (i64 a = 0; a < va; ++a) s[a] += r * x[a];
        }
    }
  for (i64 j = 0; j < oa; ++j)
    for (i64 i = 0; i < ob; ++i) {
      double* s = S2ba + vb * (i + ob * j);
      for (i64 l = 0; l < oa; ++l)
        for (i64 k = 0; k < ob; ++k) {
          const double r = Rooooab[l + oa * (k + ob * (j + oa * i))];
          const double* x = X2ba + vb * (k + ob * l);
          for (i64 a = 0; a < vb; ++a) s[a] += r * x[a];
        }
    }
}

} // namespace talvero
