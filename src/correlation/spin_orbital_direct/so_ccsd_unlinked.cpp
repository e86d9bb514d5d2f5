// CCSD energy and residuals in the unlinked form, every element of R1 and
// R2 formed without index symmetry. The projections of H_N e^T are summed
// term group by term group (each a pass over the whole residual), the
// disconnected products included, and the energy terms are taken off last.
// Products of three or four factors go through intermediates contracted one
// index at a time; the intermediates live in seven work arrays of the
// shapes oo, vo, vv, oooo, vooo, vovo and vvvo, each overwritten by the
// next intermediate of its shape.
#include "correlation/spin_orbital_direct/so_direct_kernels.hpp"

#include "runtime/memory_stack.hpp"

namespace talvero {

namespace {

using i64 = std::int64_t;

// The operands, the work arrays and the energy parts of one call.
struct ccsd_unlinked_state {
  so_index x;
  int no, nv;
  const double *T1, *T2;
  const double *Foo, *Fvo, *Fvv, *Roooo, *Rvooo, *Rvovo, *Rvvoo, *Rvvvo, *Rvvvv;
  double *oo, *vo, *vv, *oooo, *vooo, *vovo, *vvvo;
  double e1 = 0.0, e2 = 0.0, e3 = 0.0, e = 0.0;

  double t1(int a, int i) const { return T1[x.vo(a, i)]; }
  double t2(int a, int b, int i, int j) const { return T2[x.vvoo(a, b, i, j)]; }
  double fvo(int a, int i) const { return Fvo[x.vo(a, i)]; }
  double g4(int i, int j, int k, int l) const { return Roooo[x.oooo(i, j, k, l)]; }
  double g3(int a, int i, int j, int k) const { return Rvooo[x.vooo(a, i, j, k)]; }
  double gr(int a, int i, int b, int j) const { return Rvovo[x.vovo(a, i, b, j)]; }
  double g2(int a, int b, int i, int j) const { return Rvvoo[x.vvoo(a, b, i, j)]; }
  double g1(int a, int b, int c, int i) const { return Rvvvo[x.vvvo(a, b, c, i)]; }
  double g0(int a, int b, int c, int e) const { return Rvvvv[x.vvvv(a, b, c, e)]; }
  double tt(int a, int b, int i, int j) const { return t1(a, i) * t1(b, j) - t1(a, j) * t1(b, i); }

  // The doubles forms of the vo, oo, vv, vovo, oooo and vooo intermediates
  // at (a, b, i, j).
  double pair(const double* A, int a, int b, int i, int j) const {
    return t1(a, i) * A[x.vo(b, j)] - t1(b, i) * A[x.vo(a, j)] - t1(a, j) * A[x.vo(b, i)] +
           t1(b, j) * A[x.vo(a, i)];
  }
  double occ(const double* G, int a, int b, int i, int j) const {
    double v = 0.0;
    for (int k = 0; k < no; ++k) v += G[x.oo(k, i)] * t2(a, b, k, j) + G[x.oo(k, j)] * t2(a, b, i, k);
    return v;
  }
  double vir(const double* Z, int a, int b, int i, int j) const {
    double v = 0.0;
    for (int c = 0; c < nv; ++c) v += Z[x.vv(c, a)] * t2(c, b, i, j) + Z[x.vv(c, b)] * t2(a, c, i, j);
    return v;
  }
  double ring(const double* W, int a, int b, int i, int j) const {
    double v = 0.0;
    for (int k = 0; k < no; ++k)
      for (int c = 0; c < nv; ++c)
        v += W[x.vovo(c, k, a, i)] * t2(c, b, k, j) + W[x.vovo(c, k, b, i)] * t2(a, c, k, j) +
             W[x.vovo(c, k, a, j)] * t2(c, b, i, k) + W[x.vovo(c, k, b, j)] * t2(a, c, i, k);
    return v;
  }
  double lad(const double* S, int a, int b, int i, int j) const {
    double v = 0.0;
    for (int l = 0; l < no; ++l)
      for (int k = 0; k < no; ++k) v += t2(a, b, k, l) * S[x.oooo(k, l, i, j)];
    return v;
  }
  double hole(const double* K, int a, int b, int i, int j) const {
    double v = 0.0;
    for (int k = 0; k < no; ++k) v += t1(a, k) * K[x.vooo(b, k, i, j)] - t1(b, k) * K[x.vooo(a, k, i, j)];
    return v;
  }

  // R1(a,i) += f(a, i) and R2(a,b,i,j) += f(a, b, i, j) over every element.
  template <class F>
  void add_singles(double* R1, F f) const {
    for (int i = 0; i < no; ++i)
      for (int a = 0; a < nv; ++a) R1[x.vo(a, i)] += f(a, i);
  }
  template <class F>
  void add_doubles(double* R2, F f) const {
    for (int j = 0; j < no; ++j)
      for (int i = 0; i < no; ++i)
        for (int b = 0; b < nv; ++b)
          for (int a = 0; a < nv; ++a) R2[x.vvoo(a, b, i, j)] += f(a, b, i, j);
  }
};

// ---- The vo, oo and vv intermediates ----------------------------------------

// Y(c,k) = sum_ld Rvvoo(c,d,k,l) T1(d,l), into vo.
void ccsd_unlinked_Y(ccsd_unlinked_state& s) {
  for (int k = 0; k < s.no; ++k)
    for (int c = 0; c < s.nv; ++c) {
      double v = 0.0;
      for (int l = 0; l < s.no; ++l)
        for (int d = 0; d < s.nv; ++d) v += s.g2(c, d, k, l) * s.t1(d, l);
      s.vo[s.x.vo(c, k)] = v;
    }
}

// Gd(k,i) = 1/2 sum_lcd Rvvoo(c,d,k,l) T2(c,d,i,l) into oo and Zd(c,a) =
// 1/2 sum_kld Rvvoo(c,d,l,k) T2(a,d,l,k) into vv.
void ccsd_unlinked_Gd_Zd(ccsd_unlinked_state& s) {
  for (int i = 0; i < s.no; ++i)
    for (int k = 0; k < s.no; ++k) {
      double v = 0.0;
      for (int l = 0; l < s.no; ++l)
        for (int d = 0; d < s.nv; ++d)
          for (int c = 0; c < s.nv; ++c) v += s.g2(c, d, k, l) * s.t2(c, d, i, l);
      s.oo[s.x.oo(k, i)] = 0.5 * v;
    }
  for (int a = 0; a < s.nv; ++a)
    for (int c = 0; c < s.nv; ++c) {
      double v = 0.0;
      for (int k = 0; k < s.no; ++k)
        for (int l = 0; l < s.no; ++l)
          for (int d = 0; d < s.nv; ++d) v += s.g2(c, d, l, k) * s.t2(a, d, l, k);
      s.vv[s.x.vv(c, a)] = 0.5 * v;
    }
}

// L(a,i) = sum_c Fvv(a,c) T1(c,i) - sum_k Foo(i,k) T1(a,k) - sum_kc
// Rvovo(a,k,c,i) T1(c,k), into vo.
void ccsd_unlinked_L(ccsd_unlinked_state& s) {
  for (int i = 0; i < s.no; ++i)
    for (int a = 0; a < s.nv; ++a) {
      double v = 0.0;
      for (int c = 0; c < s.nv; ++c) v += s.Fvv[s.x.vv(a, c)] * s.t1(c, i);
      for (int k = 0; k < s.no; ++k) v -= s.Foo[s.x.oo(i, k)] * s.t1(a, k);
      for (int k = 0; k < s.no; ++k)
        for (int c = 0; c < s.nv; ++c) v -= s.gr(a, k, c, i) * s.t1(c, k);
      s.vo[s.x.vo(a, i)] = v;
    }
}

// M(a,i) = sum_c T1(c,i) Zm(c,a) - sum_k Gm(k,i) T1(a,k) into vo, with
// Zm(c,a) = sum_kd Rvvvo(c,d,a,k) T1(d,k) in vv and Gm(k,i) = sum_c T1(c,i)
// Fvo(c,k) + sum_lc T1(c,l) Rvooo(c,i,l,k) in oo.
void ccsd_unlinked_M(ccsd_unlinked_state& s) {
  for (int a = 0; a < s.nv; ++a)
    for (int c = 0; c < s.nv; ++c) {
      double v = 0.0;
      for (int k = 0; k < s.no; ++k)
        for (int d = 0; d < s.nv; ++d) v += s.g1(c, d, a, k) * s.t1(d, k);
      s.vv[s.x.vv(c, a)] = v;
    }
  for (int i = 0; i < s.no; ++i)
    for (int k = 0; k < s.no; ++k) {
      double v = 0.0;
      for (int c = 0; c < s.nv; ++c) v += s.t1(c, i) * s.fvo(c, k);
      for (int l = 0; l < s.no; ++l)
        for (int c = 0; c < s.nv; ++c) v += s.t1(c, l) * s.g3(c, i, l, k);
      s.oo[s.x.oo(k, i)] = v;
    }
  for (int i = 0; i < s.no; ++i)
    for (int a = 0; a < s.nv; ++a) {
      double v = 0.0;
      for (int c = 0; c < s.nv; ++c) v += s.t1(c, i) * s.vv[s.x.vv(c, a)];
      for (int k = 0; k < s.no; ++k) v -= s.oo[s.x.oo(k, i)] * s.t1(a, k);
      s.vo[s.x.vo(a, i)] = v;
    }
}

// N(a,i) = -sum_k Gy(k,i) T1(a,k) into vo, with Gy(k,i) = sum_c T1(c,i)
// Y(c,k) in oo (Y formed first in vo).
void ccsd_unlinked_N(ccsd_unlinked_state& s) {
  ccsd_unlinked_Y(s);
  for (int i = 0; i < s.no; ++i)
    for (int k = 0; k < s.no; ++k) {
      double v = 0.0;
      for (int c = 0; c < s.nv; ++c) v += s.t1(c, i) * s.vo[s.x.vo(c, k)];
      s.oo[s.x.oo(k, i)] = v;
    }
  for (int i = 0; i < s.no; ++i)
    for (int a = 0; a < s.nv; ++a) {
      double v = 0.0;
      for (int k = 0; k < s.no; ++k) v -= s.oo[s.x.oo(k, i)] * s.t1(a, k);
      s.vo[s.x.vo(a, i)] = v;
    }
}

// ---- Energy and singles ------------------------------------------------------

void ccsd_unlinked_energy(ccsd_unlinked_state& s) {
  double e1 = 0.0, e2 = 0.0, e3 = 0.0;
  for (int i = 0; i < s.no; ++i)
    for (int a = 0; a < s.nv; ++a) e1 += s.t1(a, i) * s.fvo(a, i);
  for (int j = 0; j < s.no; ++j)
    for (int i = 0; i < s.no; ++i)
      for (int b = 0; b < s.nv; ++b)
        for (int a = 0; a < s.nv; ++a) {
          e2 += s.g2(a, b, i, j) * s.t2(a, b, i, j);
          e3 += s.g2(a, b, i, j) * s.t1(a, i) * s.t1(b, j);
        }
  s.e1 = e1;
  s.e2 = 0.25 * e2;
  s.e3 = 0.5 * e3;
  s.e = s.e1 + s.e2 + s.e3;
}

void ccsd_unlinked_singles(ccsd_unlinked_state& s, double* R1) {
  const so_index& x = s.x;
  for (int i = 0; i < s.no; ++i)
    for (int a = 0; a < s.nv; ++a) R1[x.vo(a, i)] = s.fvo(a, i);
  ccsd_unlinked_L(s);
  s.add_singles(R1, [&](int a, int i) { return s.vo[x.vo(a, i)]; });
  s.add_singles(R1, [&](int a, int i) { return s.e2 * s.t1(a, i); });
  ccsd_unlinked_Y(s);
  ccsd_unlinked_Gd_Zd(s);
  s.add_singles(R1, [&](int a, int i) {
    double v = 0.0;
    for (int k = 0; k < s.no; ++k)
      for (int c = 0; c < s.nv; ++c) v += s.t2(a, c, i, k) * s.vo[x.vo(c, k)];
    for (int k = 0; k < s.no; ++k) v -= s.oo[x.oo(k, i)] * s.t1(a, k);
    for (int c = 0; c < s.nv; ++c) v -= s.vv[x.vv(c, a)] * s.t1(c, i);
    return v;
  });
  s.add_singles(R1, [&](int a, int i) { return s.e1 * s.t1(a, i); });
  ccsd_unlinked_M(s);
  s.add_singles(R1, [&](int a, int i) { return s.vo[x.vo(a, i)]; });
  s.add_singles(R1, [&](int a, int i) { return s.e3 * s.t1(a, i); });
  ccsd_unlinked_N(s);
  s.add_singles(R1, [&](int a, int i) { return s.vo[x.vo(a, i)]; });
  s.add_singles(R1, [&](int a, int i) {
    double v = 0.0;
    for (int k = 0; k < s.no; ++k)
      for (int c = 0; c < s.nv; ++c) {
        v += s.t2(a, c, i, k) * s.fvo(c, k);
        double w = 0.0;
        for (int d = 0; d < s.nv; ++d) w += s.t2(d, c, i, k) * s.g1(d, c, a, k);
        for (int l = 0; l < s.no; ++l) w -= s.g3(c, i, l, k) * s.t2(c, a, l, k);
        v += 0.5 * w;
      }
    return v;
  });
  s.add_singles(R1, [&](int a, int i) { return -s.e * s.t1(a, i); });
}

// ---- Doubles -----------------------------------------------------------------

// The integrals, the terms linear in T1 and those linear in T2 (items of
// first order in the amplitudes).
void ccsd_unlinked_doubles_linear(ccsd_unlinked_state& s, double* R2) {
  const so_index& x = s.x;
  const int no = s.no, nv = s.nv;
  for (i64 p = 0; p < i64(nv) * nv * no * no; ++p) R2[p] = s.Rvvoo[p];
  s.add_doubles(R2, [&](int a, int b, int i, int j) { return s.pair(s.Fvo, a, b, i, j); });
  s.add_doubles(R2, [&](int a, int b, int i, int j) {
    double v = 0.0;
    for (int c = 0; c < nv; ++c) v += s.t1(c, i) * s.g1(a, b, c, j) + s.t1(c, j) * s.g1(b, a, c, i);
    for (int k = 0; k < no; ++k) v -= s.g3(a, k, i, j) * s.t1(b, k) + s.g3(b, k, j, i) * s.t1(a, k);
    return v;
  });
  s.add_doubles(R2, [&](int a, int b, int i, int j) {
    double v = 0.0;
    for (int c = 0; c < nv; ++c) v += s.Fvv[x.vv(a, c)] * s.t2(c, b, i, j) + s.Fvv[x.vv(b, c)] * s.t2(a, c, i, j);
    for (int k = 0; k < no; ++k) v -= s.Foo[x.oo(i, k)] * s.t2(a, b, k, j) + s.Foo[x.oo(j, k)] * s.t2(a, b, i, k);
    double ladder = 0.0;
    for (int d = 0; d < nv; ++d)
      for (int c = 0; c < nv; ++c) ladder += s.g0(c, d, a, b) * s.t2(c, d, i, j);
    v += 0.5 * ladder;
    for (int k = 0; k < no; ++k)
      for (int c = 0; c < nv; ++c)
        v -= s.gr(c, i, a, k) * s.t2(c, b, k, j) + s.gr(c, i, b, k) * s.t2(a, c, k, j) +
             s.gr(c, j, a, k) * s.t2(c, b, i, k) + s.gr(c, j, b, k) * s.t2(a, c, i, k);
    double holes = 0.0;
    for (int l = 0; l < no; ++l)
      for (int k = 0; k < no; ++k) holes += s.g4(k, l, i, j) * s.t2(a, b, k, l);
    v += 0.5 * holes;
    return v;
  });
}

// The products of the singles with the singles projection and with the
// integrals, to fourth order in T1.
void ccsd_unlinked_doubles_singles(ccsd_unlinked_state& s, double* R2) {
  const so_index& x = s.x;
  const int no = s.no, nv = s.nv;
  ccsd_unlinked_L(s);
  s.add_doubles(R2, [&](int a, int b, int i, int j) { return s.pair(s.vo, a, b, i, j); });
  // Rvvvv with two singles: Xv(a,b,c,k) = sum_d Rvvvv(a,b,c,d) T1(d,k).
  for (int k = 0; k < no; ++k)
    for (int c = 0; c < nv; ++c)
      for (int b = 0; b < nv; ++b)
        for (int a = 0; a < nv; ++a) {
          double v = 0.0;
          for (int d = 0; d < nv; ++d) v += s.g0(a, b, c, d) * s.t1(d, k);
          s.vvvo[x.vvvo(a, b, c, k)] = v;
        }
  s.add_doubles(R2, [&](int a, int b, int i, int j) {
    double v = 0.0;
    for (int c = 0; c < nv; ++c) v += s.t1(c, i) * s.vvvo[x.vvvo(a, b, c, j)];
    return v;
  });
  // Ka(a,k,i,j) = sum_l T1(a,l) Roooo(l,k,i,j) + 2 sum_c [T1(c,j)
  // Rvovo(a,k,c,i) - T1(c,i) Rvovo(a,k,c,j)].
  for (int j = 0; j < no; ++j)
    for (int i = 0; i < no; ++i)
      for (int k = 0; k < no; ++k)
        for (int a = 0; a < nv; ++a) {
          double v = 0.0;
          for (int l = 0; l < no; ++l) v += s.t1(a, l) * s.g4(l, k, i, j);
          double w = 0.0;
          for (int c = 0; c < nv; ++c) w += s.t1(c, j) * s.gr(a, k, c, i) - s.t1(c, i) * s.gr(a, k, c, j);
          s.vooo[x.vooo(a, k, i, j)] = v + 2.0 * w;
        }
  s.add_doubles(R2, [&](int a, int b, int i, int j) { return -0.5 * s.hole(s.vooo, a, b, i, j); });
  s.add_doubles(R2, [&](int a, int b, int i, int j) { return s.e1 * s.tt(a, b, i, j); });
  ccsd_unlinked_M(s);
  s.add_doubles(R2, [&](int a, int b, int i, int j) { return s.pair(s.vo, a, b, i, j); });
  // Kb(e,k,i,j) = sum_cd T1(c,i) T1(d,j) Rvvvo(c,d,e,k) through U(d,e,k,i) =
  // sum_c T1(c,i) Rvvvo(c,d,e,k) in the vovo array.
  for (int i = 0; i < no; ++i)
    for (int k = 0; k < no; ++k)
      for (int e = 0; e < nv; ++e)
        for (int d = 0; d < nv; ++d) {
          double v = 0.0;
          for (int c = 0; c < nv; ++c) v += s.t1(c, i) * s.g1(c, d, e, k);
          s.vovo[x.vvoo(d, e, k, i)] = v;
        }
  for (int j = 0; j < no; ++j)
    for (int i = 0; i < no; ++i)
      for (int k = 0; k < no; ++k)
        for (int e = 0; e < nv; ++e) {
          double v = 0.0;
          for (int d = 0; d < nv; ++d) v += s.t1(d, j) * s.vovo[x.vvoo(d, e, k, i)];
          s.vooo[x.vooo(e, k, i, j)] = v;
        }
  s.add_doubles(R2, [&](int a, int b, int i, int j) { return s.hole(s.vooo, a, b, i, j); });
  // Kc(a,k,i,j) = sum_lc T1(a,l) T1(c,i) Rvooo(c,j,l,k) through O(i,j,l,k) =
  // sum_c T1(c,i) Rvooo(c,j,l,k) in the oooo array.
  for (int k = 0; k < no; ++k)
    for (int l = 0; l < no; ++l)
      for (int j = 0; j < no; ++j)
        for (int i = 0; i < no; ++i) {
          double v = 0.0;
          for (int c = 0; c < nv; ++c) v += s.t1(c, i) * s.g3(c, j, l, k);
          s.oooo[x.oooo(i, j, l, k)] = v;
        }
  for (int j = 0; j < no; ++j)
    for (int i = 0; i < no; ++i)
      for (int k = 0; k < no; ++k)
        for (int a = 0; a < nv; ++a) {
          double v = 0.0;
          for (int l = 0; l < no; ++l) v += s.t1(a, l) * s.oooo[x.oooo(i, j, l, k)];
          s.vooo[x.vooo(a, k, i, j)] = v;
        }
  s.add_doubles(R2, [&](int a, int b, int i, int j) {
    double v = 0.0;
    for (int k = 0; k < no; ++k) v += s.t1(b, k) * (s.vooo[x.vooo(a, k, i, j)] - s.vooo[x.vooo(a, k, j, i)]);
    return v;
  });
  s.add_doubles(R2, [&](int a, int b, int i, int j) { return s.e3 * s.tt(a, b, i, j); });
  ccsd_unlinked_N(s);
  s.add_doubles(R2, [&](int a, int b, int i, int j) { return s.pair(s.vo, a, b, i, j); });
  // Rvvoo with four singles: A(d,k,l,i) = sum_c Rvvoo(c,d,k,l) T1(c,i) (vooo),
  // B(k,l,i,j) = sum_d A(d,k,l,i) T1(d,j) (oooo), C(a,l,i,j) = sum_k T1(a,k)
  // B(k,l,i,j) (vooo, over A), then T1(b,l) over l.
  for (int i = 0; i < no; ++i)
    for (int l = 0; l < no; ++l)
      for (int k = 0; k < no; ++k)
        for (int d = 0; d < nv; ++d) {
          double v = 0.0;
          for (int c = 0; c < nv; ++c) v += s.g2(c, d, k, l) * s.t1(c, i);
          s.vooo[x.vooo(d, k, l, i)] = v;
        }
  for (int j = 0; j < no; ++j)
    for (int i = 0; i < no; ++i)
      for (int l = 0; l < no; ++l)
        for (int k = 0; k < no; ++k) {
          double v = 0.0;
          for (int d = 0; d < nv; ++d) v += s.vooo[x.vooo(d, k, l, i)] * s.t1(d, j);
          s.oooo[x.oooo(k, l, i, j)] = v;
        }
  for (int j = 0; j < no; ++j)
    for (int i = 0; i < no; ++i)
      for (int l = 0; l < no; ++l)
        for (int a = 0; a < nv; ++a) {
          double v = 0.0;
          for (int k = 0; k < no; ++k) v += s.t1(a, k) * s.oooo[x.oooo(k, l, i, j)];
          s.vooo[x.vooo(a, l, i, j)] = v;
        }
  s.add_doubles(R2, [&](int a, int b, int i, int j) {
    double v = 0.0;
    for (int l = 0; l < no; ++l) v += s.t1(b, l) * s.vooo[x.vooo(a, l, i, j)];
    return v;
  });
}

// The products linear in T2 and in T1 through Fvo, Rvvvo and Rvooo.
void ccsd_unlinked_doubles_mixed(ccsd_unlinked_state& s, double* R2) {
  const so_index& x = s.x;
  const int no = s.no, nv = s.nv;
  // Through Fvo: Uf(a,i) = sum_kc T2(c,a,k,i) Fvo(c,k), Gf(k,i) = sum_c
  // T1(c,i) Fvo(c,k), Zf(c,a) = sum_k T1(a,k) Fvo(c,k).
  for (int i = 0; i < no; ++i)
    for (int a = 0; a < nv; ++a) {
      double v = 0.0;
      for (int k = 0; k < no; ++k)
        for (int c = 0; c < nv; ++c) v += s.t2(c, a, k, i) * s.fvo(c, k);
      s.vo[x.vo(a, i)] = v;
    }
  for (int i = 0; i < no; ++i)
    for (int k = 0; k < no; ++k) {
      double v = 0.0;
      for (int c = 0; c < nv; ++c) v += s.t1(c, i) * s.fvo(c, k);
      s.oo[x.oo(k, i)] = v;
    }
  for (int a = 0; a < nv; ++a)
    for (int c = 0; c < nv; ++c) {
      double v = 0.0;
      for (int k = 0; k < no; ++k) v += s.t1(a, k) * s.fvo(c, k);
      s.vv[x.vv(c, a)] = v;
    }
  s.add_doubles(R2, [&](int a, int b, int i, int j) {
    return s.e1 * s.t2(a, b, i, j) + s.pair(s.vo, a, b, i, j) - s.occ(s.oo, a, b, i, j) -
           s.vir(s.vv, a, b, i, j);
  });
  // Through Rvvvo: Wv(a,k,b,i) = sum_c T1(c,i) Rvvvo(c,a,b,k), Kv(a,k,i,j) =
  // sum_cd T2(d,c,i,j) Rvvvo(d,c,a,k), Uv(a,i) = sum_k Kv(a,k,i,k), Zv(a,b) =
  // -sum_k Wv(a,k,b,k).
  for (int i = 0; i < no; ++i)
    for (int b = 0; b < nv; ++b)
      for (int k = 0; k < no; ++k)
        for (int a = 0; a < nv; ++a) {
          double v = 0.0;
          for (int c = 0; c < nv; ++c) v += s.t1(c, i) * s.g1(c, a, b, k);
          s.vovo[x.vovo(a, k, b, i)] = v;
        }
  for (int j = 0; j < no; ++j)
    for (int i = 0; i < no; ++i)
      for (int k = 0; k < no; ++k)
        for (int a = 0; a < nv; ++a) {
          double v = 0.0;
          for (int c = 0; c < nv; ++c)
            for (int d = 0; d < nv; ++d) v += s.t2(d, c, i, j) * s.g1(d, c, a, k);
          s.vooo[x.vooo(a, k, i, j)] = v;
        }
  for (int i = 0; i < no; ++i)
    for (int a = 0; a < nv; ++a) {
      double v = 0.0;
      for (int k = 0; k < no; ++k) v += s.vooo[x.vooo(a, k, i, k)];
      s.vo[x.vo(a, i)] = v;
    }
  for (int b = 0; b < nv; ++b)
    for (int a = 0; a < nv; ++a) {
      double v = 0.0;
      for (int k = 0; k < no; ++k) v -= s.vovo[x.vovo(a, k, b, k)];
      s.vv[x.vv(a, b)] = v;
    }
  s.add_doubles(R2, [&](int a, int b, int i, int j) {
    return 0.5 * s.pair(s.vo, a, b, i, j) + s.vir(s.vv, a, b, i, j) + s.ring(s.vovo, a, b, i, j) +
           0.5 * s.hole(s.vooo, a, b, i, j);
  });
  // Through Rvooo: Ko(a,k,i,j) = sum_lc [T2(c,a,l,j) Rvooo(c,i,l,k) -
  // T2(c,a,l,i) Rvooo(c,j,l,k)], Uo(a,i) = sum_klc T2(c,a,l,k) Rvooo(c,i,l,k),
  // So(i,j,k,l) = sum_c T1(c,j) Rvooo(c,i,k,l), Go(k,i) = -sum_lc T1(c,l)
  // Rvooo(c,i,k,l).
  for (int j = 0; j < no; ++j)
    for (int i = 0; i < no; ++i)
      for (int k = 0; k < no; ++k)
        for (int a = 0; a < nv; ++a) {
          double v = 0.0;
          for (int l = 0; l < no; ++l)
            for (int c = 0; c < nv; ++c)
              v += s.t2(c, a, l, j) * s.g3(c, i, l, k) - s.t2(c, a, l, i) * s.g3(c, j, l, k);
          s.vooo[x.vooo(a, k, i, j)] = v;
        }
  for (int i = 0; i < no; ++i)
    for (int a = 0; a < nv; ++a) {
      double v = 0.0;
      for (int k = 0; k < no; ++k)
        for (int l = 0; l < no; ++l)
          for (int c = 0; c < nv; ++c) v += s.t2(c, a, l, k) * s.g3(c, i, l, k);
      s.vo[x.vo(a, i)] = v;
    }
  for (int l = 0; l < no; ++l)
    for (int k = 0; k < no; ++k)
      for (int j = 0; j < no; ++j)
        for (int i = 0; i < no; ++i) {
          double v = 0.0;
          for (int c = 0; c < nv; ++c) v += s.t1(c, j) * s.g3(c, i, k, l);
          s.oooo[x.oooo(i, j, k, l)] = v;
        }
  for (int i = 0; i < no; ++i)
    for (int k = 0; k < no; ++k) {
      double v = 0.0;
      for (int l = 0; l < no; ++l)
        for (int c = 0; c < nv; ++c) v -= s.t1(c, l) * s.g3(c, i, k, l);
      s.oo[x.oo(k, i)] = v;
    }
  s.add_doubles(R2, [&](int a, int b, int i, int j) {
    double so = 0.0;
    for (int l = 0; l < no; ++l)
      for (int k = 0; k < no; ++k)
        so += s.t2(a, b, k, l) * (s.oooo[x.oooo(i, j, k, l)] - s.oooo[x.oooo(j, i, k, l)]);
    return -0.5 * s.pair(s.vo, a, b, i, j) - s.occ(s.oo, a, b, i, j) - s.hole(s.vooo, a, b, i, j) -
           0.5 * so;
  });
}

// The products through Rvvoo of T2 with two singles and of T2 with T2.
void ccsd_unlinked_doubles_quadratic(ccsd_unlinked_state& s, double* R2) {
  const so_index& x = s.x;
  const int no = s.no, nv = s.nv;
  // Stt(k,l,i,j) = sum_cd Rvvoo(c,d,k,l) [T1(c,i) T1(d,j) - T1(c,j) T1(d,i)].
  for (int j = 0; j < no; ++j)
    for (int i = 0; i < no; ++i)
      for (int l = 0; l < no; ++l)
        for (int k = 0; k < no; ++k) {
          double v = 0.0;
          for (int d = 0; d < nv; ++d)
            for (int c = 0; c < nv; ++c)
              v += s.g2(c, d, k, l) * (s.t1(c, i) * s.t1(d, j) - s.t1(c, j) * s.t1(d, i));
          s.oooo[x.oooo(k, l, i, j)] = v;
        }
  s.add_doubles(R2, [&](int a, int b, int i, int j) { return 0.25 * s.lad(s.oooo, a, b, i, j); });
  // Sd(k,l,i,j) = 1/2 sum_cd Rvvoo(c,d,k,l) T2(c,d,i,j), kept in the oooo
  // array for the doubles-doubles ladder below.
  for (int j = 0; j < no; ++j)
    for (int i = 0; i < no; ++i)
      for (int l = 0; l < no; ++l)
        for (int k = 0; k < no; ++k) {
          double v = 0.0;
          for (int d = 0; d < nv; ++d)
            for (int c = 0; c < nv; ++c) v += s.g2(c, d, k, l) * s.t2(c, d, i, j);
          s.oooo[x.oooo(k, l, i, j)] = 0.5 * v;
        }
  s.add_doubles(R2, [&](int a, int b, int i, int j) {
    double v = 0.0;
    for (int l = 0; l < no; ++l)
      for (int k = 0; k < no; ++k)
        v += s.oooo[x.oooo(k, l, i, j)] * (s.t1(a, k) * s.t1(b, l) - s.t1(b, k) * s.t1(a, l));
    return 0.5 * v;
  });
  // Wtt(a,k,b,i) = sum_lc Rvvoo(a,c,k,l) [T1(c,l) T1(b,i) - T1(c,i) T1(b,l)],
  // Gtt(k,i) = sum_c Wtt(c,k,c,i), Ztt(a,b) = sum_k Wtt(a,k,b,k), tau_tt =
  // sum_k Gtt(k,k).
  for (int i = 0; i < no; ++i)
    for (int b = 0; b < nv; ++b)
      for (int k = 0; k < no; ++k)
        for (int a = 0; a < nv; ++a) {
          double v = 0.0;
          for (int l = 0; l < no; ++l)
            for (int c = 0; c < nv; ++c)
              v += s.g2(a, c, k, l) * (s.t1(c, l) * s.t1(b, i) - s.t1(c, i) * s.t1(b, l));
          s.vovo[x.vovo(a, k, b, i)] = v;
        }
  // Gd, Zd and tau_d below come from Wd as these do from Wtt.
  auto traces = [&](double* tau) {
    for (int i = 0; i < no; ++i)
      for (int k = 0; k < no; ++k) {
        double v = 0.0;
        for (int c = 0; c < nv; ++c) v += s.vovo[x.vovo(c, k, c, i)];
        s.oo[x.oo(k, i)] = v;
      }
    for (int b = 0; b < nv; ++b)
      for (int a = 0; a < nv; ++a) {
        double v = 0.0;
        for (int k = 0; k < no; ++k) v += s.vovo[x.vovo(a, k, b, k)];
        s.vv[x.vv(a, b)] = v;
      }
    *tau = 0.0;
    for (int k = 0; k < no; ++k) *tau += s.oo[x.oo(k, k)];
  };
  double tau_tt = 0.0;
  traces(&tau_tt);
  s.add_doubles(R2, [&](int a, int b, int i, int j) {
    return 0.25 * tau_tt * s.t2(a, b, i, j) +
           0.5 * (s.ring(s.vovo, a, b, i, j) - s.occ(s.oo, a, b, i, j) - s.vir(s.vv, a, b, i, j));
  });
  // Wd(a,k,b,i) = 1/2 sum_lc Rvvoo(a,c,k,l) T2(b,c,i,l).
  for (int i = 0; i < no; ++i)
    for (int b = 0; b < nv; ++b)
      for (int k = 0; k < no; ++k)
        for (int a = 0; a < nv; ++a) {
          double v = 0.0;
          for (int l = 0; l < no; ++l)
            for (int c = 0; c < nv; ++c) v += s.g2(a, c, k, l) * s.t2(b, c, i, l);
          s.vovo[x.vovo(a, k, b, i)] = 0.5 * v;
        }
  double tau_d = 0.0;
  traces(&tau_d);
  const double* Gd = s.oo;
  const double* Zd = s.vv;
  const double* Wd = s.vovo;
  s.add_doubles(R2, [&](int a, int b, int i, int j) {
    double v = 0.5 * tau_d * s.tt(a, b, i, j);
    for (int c = 0; c < nv; ++c)
      v += Zd[x.vv(c, a)] * (s.t1(c, j) * s.t1(b, i) - s.t1(c, i) * s.t1(b, j)) +
           Zd[x.vv(c, b)] * (s.t1(c, i) * s.t1(a, j) - s.t1(a, i) * s.t1(c, j));
    for (int k = 0; k < no; ++k)
      v += Gd[x.oo(k, i)] * (s.t1(b, k) * s.t1(a, j) - s.t1(a, k) * s.t1(b, j)) +
           Gd[x.oo(k, j)] * (s.t1(a, k) * s.t1(b, i) - s.t1(a, i) * s.t1(b, k));
    for (int k = 0; k < no; ++k)
      for (int c = 0; c < nv; ++c)
        v += Wd[x.vovo(c, k, a, i)] * (s.t1(c, k) * s.t1(b, j) - s.t1(b, k) * s.t1(c, j)) +
             Wd[x.vovo(c, k, b, i)] * (s.t1(c, j) * s.t1(a, k) - s.t1(c, k) * s.t1(a, j)) +
             Wd[x.vovo(c, k, a, j)] * (s.t1(b, k) * s.t1(c, i) - s.t1(c, k) * s.t1(b, i)) +
             Wd[x.vovo(c, k, b, j)] * (s.t1(c, k) * s.t1(a, i) - s.t1(c, i) * s.t1(a, k));
    return v;
  });
  s.add_doubles(R2, [&](int a, int b, int i, int j) {
    return s.e2 * s.t2(a, b, i, j) - s.vir(Zd, a, b, i, j) - s.occ(Gd, a, b, i, j) +
           s.ring(Wd, a, b, i, j) + 0.5 * s.lad(s.oooo, a, b, i, j);
  });
  s.add_doubles(R2, [&](int a, int b, int i, int j) {
    return -s.e * (s.t2(a, b, i, j) + s.tt(a, b, i, j));
  });
}

} // namespace

void so_ccsd_unlinked_residuals(double* E, double* R1, double* R2, const double* T1,
                                const double* T2, const so_blocks_view& b, so_dims d) {
  // oo, vo, vv, oooo, vooo, vovo and vvvo, in this order, in one block.
  MemDoubles work(d.oo() + d.vo() + d.vv() + d.oooo() + d.vooo() + d.vvoo() + d.vvvo());
  double* oo = work.data();
  double* vo = oo + d.oo();
  double* vv = vo + d.vo();
  double* oooo = vv + d.vv();
  double* vooo = oooo + d.oooo();
  double* vovo = vooo + d.vooo();
  double* vvvo = vovo + d.vvoo();
  ccsd_unlinked_state s{so_index(d), d.no,  d.nv,    T1,   T2,   b.Foo, b.Fvo, b.Fvv,
                        b.Roooo,     b.Rvooo, b.Rvovo, b.V,  b.Rvvvo, b.Rvvvv, oo,  vo,
                        vv,          oooo,  vooo,    vovo, vvvo};
  ccsd_unlinked_energy(s);
  *E = s.e;
  ccsd_unlinked_singles(s, R1);
  ccsd_unlinked_doubles_linear(s, R2);
  ccsd_unlinked_doubles_singles(s, R2);
  ccsd_unlinked_doubles_mixed(s, R2);
  ccsd_unlinked_doubles_quadratic(s, R2);
}

} // namespace talvero
