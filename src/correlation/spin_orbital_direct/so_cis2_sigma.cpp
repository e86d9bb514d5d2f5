// The CIS2 operator on one vector of the reference and the singles: the
// Fock couplings of the reference, the CIS block, the doubles of the vector
// folded in through first-order denominators, and the second-order terms of
// the singles block from the first-order doubles t2 (E2 on the diagonal,
// the one-particle intermediates Xoo and Xvv and the couplings through t2
// and the vvoo integrals).
#include "correlation/spin_orbital_direct/so_direct_kernels.hpp"

#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"

#include <cstdio>

namespace talvero {

namespace {

using i64 = std::int64_t;

struct cis2_sigma_operands {
  so_index x;
  int no, nv;
  double c_ref;
  const double *C1, *Foo, *Fvo, *Fvv, *Rvooo, *Rvovo, *Rvvoo, *Rvvvo;
  double c1(int a, int i) const { return C1[x.vo(a, i)]; }
  double fvo(int a, int i) const { return Fvo[x.vo(a, i)]; }
  double vvoo(int a, int b, int i, int j) const { return Rvvoo[x.vvoo(a, b, i, j)]; }
  double vooo(int a, int i, int j, int k) const { return Rvooo[x.vooo(a, i, j, k)]; }
  double vvvo(int a, int b, int c, int i) const { return Rvvvo[x.vvvo(a, b, c, i)]; }
  // The orbital-energy denominator of the doubles tuple; a zero one has no
  // first-order amplitude, and the run stops rather than divide by it.
  double denominator(int a, int b, int i, int j) const {
    const double D = Foo[x.oo(j, j)] + Foo[x.oo(i, i)] - Fvv[x.vv(a, a)] - Fvv[x.vv(b, b)];
    if (D == 0.0) {
      std::printf("\n CIS2: the doubles denominator of virtuals %d, %d and occupied %d, %d is"
                  " zero\n",
                  a, b, i, j);
      std::fflush(stdout);
      run_abort();
    }
    return D;
  }
};

// S1 = c_ref Fvo plus the CIS block on C1; returns <C1, Fvo>.
double cis2_sigma_cis_block(const cis2_sigma_operands& o, double* S1) {
  const so_index& x = o.x;
  double s = 0.0;
  for (int i = 0; i < o.no; ++i)
    for (int a = 0; a < o.nv; ++a) s += o.c1(a, i) * o.fvo(a, i);
  for (int i = 0; i < o.no; ++i)
    for (int a = 0; a < o.nv; ++a) S1[x.vo(a, i)] = o.c_ref * o.fvo(a, i);
  for (int i = 0; i < o.no; ++i)
    for (int a = 0; a < o.nv; ++a) {
      double r = 0.0;
      for (int e = 0; e < o.nv; ++e) r += o.Fvv[x.vv(a, e)] * o.c1(e, i);
      for (int m = 0; m < o.no; ++m) r -= o.Foo[x.oo(i, m)] * o.c1(a, m);
      for (int m = 0; m < o.no; ++m)
        for (int e = 0; e < o.nv; ++e) r -= o.Rvovo[x.vovo(a, m, e, i)] * o.c1(e, m);
      S1[x.vo(a, i)] += r;
    }
  return s;
}

// N2 = the couplings of the reference and of the singles to every doubles
// tuple, then C2 = N2 / denominator.
void cis2_sigma_fold_doubles(const cis2_sigma_operands& o, double* N2, double* C2) {
  const so_index& x = o.x;
  for (int j = 0; j < o.no; ++j)
    for (int i = 0; i < o.no; ++i)
      for (int b = 0; b < o.nv; ++b)
        for (int a = 0; a < o.nv; ++a) {
          double v = o.c_ref * o.vvoo(a, b, i, j);
          v += o.c1(a, i) * o.fvo(b, j) - o.fvo(a, j) * o.c1(b, i) - o.fvo(b, i) * o.c1(a, j) +
               o.c1(b, j) * o.fvo(a, i);
          for (int e = 0; e < o.nv; ++e)
            v += o.c1(e, j) * o.vvvo(b, a, e, i) + o.c1(e, i) * o.vvvo(a, b, e, j);
          for (int m = 0; m < o.no; ++m)
            v -= o.vooo(a, m, i, j) * o.c1(b, m) + o.vooo(b, m, j, i) * o.c1(a, m);
          N2[x.vvoo(a, b, i, j)] = v;
        }
  for (int j = 0; j < o.no; ++j)
    for (int i = 0; i < o.no; ++i)
      for (int b = 0; b < o.nv; ++b)
        for (int a = 0; a < o.nv; ++a)
          C2[x.vvoo(a, b, i, j)] = N2[x.vvoo(a, b, i, j)] / o.denominator(a, b, i, j);
}

// S1 += the couplings of the folded doubles C2 back to the singles.
void cis2_sigma_doubles_to_singles(const cis2_sigma_operands& o, const double* C2, double* S1) {
  const so_index& x = o.x;
  for (int i = 0; i < o.no; ++i)
    for (int a = 0; a < o.nv; ++a) {
      double r = 0.0;
      for (int m = 0; m < o.no; ++m)
        for (int e = 0; e < o.nv; ++e) r += C2[x.vvoo(a, e, i, m)] * o.fvo(e, m);
      double h = 0.0;
      for (int m = 0; m < o.no; ++m)
        for (int f = 0; f < o.nv; ++f)
          for (int e = 0; e < o.nv; ++e) h += C2[x.vvoo(e, f, i, m)] * o.vvvo(e, f, a, m);
      for (int n = 0; n < o.no; ++n)
        for (int m = 0; m < o.no; ++m)
          for (int e = 0; e < o.nv; ++e) h -= o.vooo(e, i, m, n) * C2[x.vvoo(e, a, m, n)];
      S1[x.vo(a, i)] += r + 0.5 * h;
    }
}

// Xoo and Xvv of the first-order doubles t2: the symmetrised contractions
// of t2 with the vvoo integrals over all indices but one pair.
void cis2_sigma_one_particle(const cis2_sigma_operands& o, const double* t2, double* Xoo, double* Xvv) {
  const so_index& x = o.x;
  for (int j = 0; j < o.no; ++j)
    for (int i = 0; i < o.no; ++i) {
      double v = 0.0;
      for (int m = 0; m < o.no; ++m)
        for (int f = 0; f < o.nv; ++f)
          for (int e = 0; e < o.nv; ++e)
            v += t2[x.vvoo(e, f, j, m)] * o.vvoo(e, f, i, m) + t2[x.vvoo(e, f, i, m)] * o.vvoo(e, f, j, m);
      Xoo[x.oo(i, j)] = 0.25 * v;
    }
  for (int b = 0; b < o.nv; ++b)
    for (int a = 0; a < o.nv; ++a) {
      double v = 0.0;
      for (int n = 0; n < o.no; ++n)
        for (int m = 0; m < o.no; ++m)
          for (int e = 0; e < o.nv; ++e)
            v += t2[x.vvoo(a, e, m, n)] * o.vvoo(b, e, m, n) + t2[x.vvoo(b, e, m, n)] * o.vvoo(a, e, m, n);
      Xvv[x.vv(a, b)] = 0.25 * v;
    }
}

// S1 += 1/2 sum_em P(a,e,i,m) Y(e,m) with Y(e,m) = sum_fn Q(e,f,m,n) C1(f,n):
// the coupling of the singles through the vvoo arrays P and Q.
void cis2_sigma_pair_coupling(const cis2_sigma_operands& o, const double* P, const double* Q, double* Y,
                              double* S1) {
  const so_index& x = o.x;
  for (int m = 0; m < o.no; ++m)
    for (int e = 0; e < o.nv; ++e) {
      double v = 0.0;
      for (int n = 0; n < o.no; ++n)
        for (int f = 0; f < o.nv; ++f) v += Q[x.vvoo(e, f, m, n)] * o.c1(f, n);
      Y[x.vo(e, m)] = v;
    }
  for (int i = 0; i < o.no; ++i)
    for (int a = 0; a < o.nv; ++a) {
      double v = 0.0;
      for (int m = 0; m < o.no; ++m)
        for (int e = 0; e < o.nv; ++e) v += P[x.vvoo(a, e, i, m)] * Y[x.vo(e, m)];
      S1[x.vo(a, i)] += 0.5 * v;
    }
}

} // namespace

void so_cis2_sigma(double* s_ref, double* S1, double c_ref, const double* C1,
                   const so_blocks_view& b, so_dims d) {
  const cis2_sigma_operands o{so_index(d), d.no,    d.nv, c_ref, C1,      b.Foo,
                              b.Fvo,       b.Fvv,   b.Rvooo,     b.Rvovo, b.V,   b.Rvvvo};
  const so_index& x = o.x;
  const i64 M = d.vvoo();
  // Xoo, Yvo, Xvv, N2 and C2 (C2 later holding t2), in one block.
  MemDoubles work(d.oo() + d.vo() + d.vv() + 2 * M);
  double* Xoo = work.data();
  double* Yvo = Xoo + d.oo();
  double* Xvv = Yvo + d.vo();
  double* N2 = Xvv + d.vv();
  double* C2 = N2 + M;

  double s = cis2_sigma_cis_block(o, S1);
  cis2_sigma_fold_doubles(o, N2, C2);
  for (i64 p = 0; p < M; ++p) s += 0.25 * C2[p] * b.V[p];
  *s_ref = s;
  cis2_sigma_doubles_to_singles(o, C2, S1);

  // The first-order doubles, over C2, and the second-order energy.
  double* t2 = C2;
  for (int j = 0; j < d.no; ++j)
    for (int i = 0; i < d.no; ++i)
      for (int bb = 0; bb < d.nv; ++bb)
        for (int a = 0; a < d.nv; ++a)
          t2[x.vvoo(a, bb, i, j)] = o.vvoo(a, bb, i, j) / o.denominator(a, bb, i, j);
  double e2 = 0.0;
  for (i64 p = 0; p < M; ++p) e2 += t2[p] * b.V[p];
  e2 *= 0.25;
  for (int i = 0; i < d.no; ++i)
    for (int a = 0; a < d.nv; ++a) S1[x.vo(a, i)] += e2 * o.c1(a, i);

  cis2_sigma_one_particle(o, t2, Xoo, Xvv);
  for (int i = 0; i < d.no; ++i)
    for (int a = 0; a < d.nv; ++a) {
      double v = 0.0;
      for (int m = 0; m < d.no; ++m) v += Xoo[x.oo(m, i)] * o.c1(a, m);
      for (int e = 0; e < d.nv; ++e) v += Xvv[x.vv(e, a)] * o.c1(e, i);
      S1[x.vo(a, i)] -= v;
    }
  cis2_sigma_pair_coupling(o, t2, b.V, Yvo, S1);
  cis2_sigma_pair_coupling(o, b.V, t2, Yvo, S1);
}

} // namespace talvero
