// The product terms of the CCSDT equations that reach four- and five-fold
// excitations: the triples projections of T1 T3, of two doubles arrays and
// of a doubles times a triples array, and the doubles projection of T1 T3,
// each through intermediates formed once per call (and the doubles-triples
// term also directly, element by element).
#include "correlation/spin_orbital/so_triples.hpp"

#include "runtime/memory_stack.hpp"

#include <algorithm>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Calls f(a, b, c, i, j, k) for every tuple a < b < c, i < j < k, k
// outermost and a innermost.
template <class F> void for_distinct_tuples(so_dims d, F&& f) {
  for (int k = 0; k < d.no; ++k)
    for (int j = 0; j < k; ++j)
      for (int i = 0; i < j; ++i)
        for (int c = 0; c < d.nv; ++c)
          for (int b = 0; b < c; ++b)
            for (int a = 0; a < b; ++a) f(a, b, c, i, j, k);
}

} // namespace

void so_t3_residual_t1_t3(double* R3, const double* T1, const double* T3, const double* Fvo,
                          const double* Rvooo, const double* Rvvvo, double x, so_dims d) {
  const so_t3_index t(d);
  const so_index ix(d);
  const int no = d.no, nv = d.nv;
  const i64 OO = d.oo(), VV = d.vv(), M = d.vvoo();
  MemDoubles block(d.oooo() + 5 * M + d.vvvv() + 2 * OO + 2 * VV);
  double* U5 = block.data();
  double* U1 = U5 + d.oooo();
  double* U7 = U1 + M;
  double* U3 = U7 + M;
  double* U8 = U3 + M;
  double* U9 = U8 + M;
  double* U4 = U9 + M;
  double* U6 = U4 + d.vvvv();
  double* U10 = U6 + OO;
  double* U2 = U10 + OO;
  double* U11 = U2 + VV;
  // U1(d,i,a,l) = sum_e T1(e,i) Rvvvo(d,e,a,l); U2(d,a) = sum_l U1(d,l,a,l).
  for (int l = 0; l < no; ++l)
    for (int a = 0; a < nv; ++a)
      for (int i = 0; i < no; ++i)
        for (int dd = 0; dd < nv; ++dd) {
          double s = 0.0;
          for (int e = 0; e < nv; ++e) s += T1[ix.vo(e, i)] * Rvvvo[ix.vvvo(dd, e, a, l)];
          U1[ix.vovo(dd, i, a, l)] = s;
        }
  for (int a = 0; a < nv; ++a)
    for (int dd = 0; dd < nv; ++dd) {
      double s = 0.0;
      for (int l = 0; l < no; ++l) s += U1[ix.vovo(dd, l, a, l)];
      U2[ix.vv(dd, a)] = s;
    }
  // U3(b,c,j,k) = sum_dem T3(c,d,e,j,k,m) Rvvvo(d,e,b,m), accumulated along
  // the contiguous first index of T3.
  std::fill(U3, U3 + M, 0.0);
  for (int k = 0; k < no; ++k)
    for (int j = 0; j < no; ++j) {
      double* U = U3 + ix.vvoo(0, 0, j, k);
      for (int m = 0; m < no; ++m)
        for (int e = 0; e < nv; ++e)
          for (int dd = 0; dd < nv; ++dd) {
            const double* T = T3 + t.at(0, dd, e, j, k, m);
            for (int b = 0; b < nv; ++b) {
              const double r = Rvvvo[ix.vvvo(dd, e, b, m)];
              for (int c = 0; c < nv; ++c) U[b + i64(nv) * c] += T[c] * r;
            }
          }
    }
  // U4(d,e,b,c) = sum_l T1(c,l) Rvvvo(d,e,b,l).
  for (int c = 0; c < nv; ++c)
    for (int b = 0; b < nv; ++b)
      for (int e = 0; e < nv; ++e)
        for (int dd = 0; dd < nv; ++dd) {
          double s = 0.0;
          for (int l = 0; l < no; ++l) s += T1[ix.vo(c, l)] * Rvvvo[ix.vvvo(dd, e, b, l)];
          U4[ix.vvvv(dd, e, b, c)] = s;
        }
  // U5(j,k,m,l) = sum_d T1(d,j) Rvooo(d,k,m,l); U6(i,l) = sum_m U5(m,i,m,l).
  for (int l = 0; l < no; ++l)
    for (int m = 0; m < no; ++m)
      for (int k = 0; k < no; ++k)
        for (int j = 0; j < no; ++j) {
          double s = 0.0;
          for (int dd = 0; dd < nv; ++dd) s += T1[ix.vo(dd, j)] * Rvooo[ix.vooo(dd, k, m, l)];
          U5[ix.oooo(j, k, m, l)] = s;
        }
  for (int l = 0; l < no; ++l)
    for (int i = 0; i < no; ++i) {
      double s = 0.0;
      for (int m = 0; m < no; ++m) s += U5[ix.oooo(m, i, m, l)];
      U6[ix.oo(i, l)] = s;
    }
  // U7(d,i,a,l) = sum_m T1(a,m) Rvooo(d,i,m,l).
  for (int l = 0; l < no; ++l)
    for (int a = 0; a < nv; ++a)
      for (int i = 0; i < no; ++i)
        for (int dd = 0; dd < nv; ++dd) {
          double s = 0.0;
          for (int m = 0; m < no; ++m) s += T1[ix.vo(a, m)] * Rvooo[ix.vooo(dd, i, m, l)];
          U7[ix.vovo(dd, i, a, l)] = s;
        }
  // U8(c,b,j,k) = sum_dlm T3(c,d,b,k,l,m) Rvooo(d,j,l,m), accumulated along
  // the contiguous first index of T3.
  std::fill(U8, U8 + M, 0.0);
  for (int k = 0; k < no; ++k)
    for (int j = 0; j < no; ++j) {
      double* U = U8 + ix.vvoo(0, 0, j, k);
      for (int m = 0; m < no; ++m)
        for (int l = 0; l < no; ++l)
          for (int dd = 0; dd < nv; ++dd) {
            const double r = Rvooo[ix.vooo(dd, j, l, m)];
            for (int b = 0; b < nv; ++b) {
              const double* T = T3 + t.at(0, dd, b, k, l, m);
              for (int c = 0; c < nv; ++c) U[c + i64(nv) * b] += T[c] * r;
            }
          }
    }
  // U9(b,c,j,k) = sum_dl T3(b,c,d,j,k,l) Fvo(d,l).
  for (int k = 0; k < no; ++k)
    for (int j = 0; j < no; ++j)
      for (int c = 0; c < nv; ++c)
        for (int b = 0; b < nv; ++b) {
          double s = 0.0;
          for (int l = 0; l < no; ++l)
            for (int dd = 0; dd < nv; ++dd) s += T3[t.at(b, c, dd, j, k, l)] * Fvo[ix.vo(dd, l)];
          U9[ix.vvoo(b, c, j, k)] = s;
        }
  // U10(l,i) = sum_d T1(d,i) Fvo(d,l); U11(d,a) = sum_l T1(a,l) Fvo(d,l).
  for (int i = 0; i < no; ++i)
    for (int l = 0; l < no; ++l) {
      double s = 0.0;
      for (int dd = 0; dd < nv; ++dd) s += T1[ix.vo(dd, i)] * Fvo[ix.vo(dd, l)];
      U10[ix.oo(l, i)] = s;
    }
  for (int a = 0; a < nv; ++a)
    for (int dd = 0; dd < nv; ++dd) {
      double s = 0.0;
      for (int l = 0; l < no; ++l) s += T1[ix.vo(a, l)] * Fvo[ix.vo(dd, l)];
      U11[ix.vv(dd, a)] = s;
    }
  double U12 = 0.0;
  for (int l = 0; l < no; ++l) U12 += U10[ix.oo(l, l)];

  for_distinct_tuples(d, [&](int a, int b, int c, int i, int j, int k) {
    const int v[3] = {a, b, c}, o[3] = {i, j, k};
    double A = U12 * T3[t.at(a, b, c, i, j, k)], B = 0.0;
    for (int p = 0; p < 3; ++p) {
      const int a1 = v[p], b1 = v[(p + 1) % 3], c1 = v[(p + 2) % 3];
      for (int q = 0; q < 3; ++q) {
        const int i1 = o[q], j1 = o[(q + 1) % 3], k1 = o[(q + 2) % 3];
        const double t1 = T1[ix.vo(a1, i1)];
        A += t1 * U9[ix.vvoo(b1, c1, j1, k1)];
        B += t1 * (((U3[ix.vvoo(b1, c1, j1, k1)] - U3[ix.vvoo(c1, b1, j1, k1)]) +
                    U8[ix.vvoo(c1, b1, j1, k1)]) -
                   U8[ix.vvoo(c1, b1, k1, j1)]);
        double s = 0.0;
        for (int l = 0; l < no; ++l)
          for (int dd = 0; dd < nv; ++dd)
            s += (U7[ix.vovo(dd, i1, a1, l)] - U1[ix.vovo(dd, i1, a1, l)]) *
                 T3[t.at(dd, b1, c1, l, j1, k1)];
        A += s;
      }
    }
    // The occupied cyclic orders with (a,b,c) as they stand.
    for (int q = 0; q < 3; ++q) {
      const int i1 = o[q], j1 = o[(q + 1) % 3], k1 = o[(q + 2) % 3];
      double s = 0.0;
      for (int l = 0; l < no; ++l)
        s += (U10[ix.oo(l, i1)] + U6[ix.oo(i1, l)]) * T3[t.at(a, b, c, l, j1, k1)];
      A -= s;
      double r = 0.0;
      for (int m = 0; m < no; ++m)
        for (int l = 0; l < no; ++l)
          r += T3[t.at(a, b, c, l, m, i1)] *
               (U5[ix.oooo(j1, k1, m, l)] - U5[ix.oooo(k1, j1, m, l)]);
      B += r;
    }
    // The virtual cyclic orders with (i,j,k) as they stand.
    for (int p = 0; p < 3; ++p) {
      const int a1 = v[p], b1 = v[(p + 1) % 3], c1 = v[(p + 2) % 3];
      double s = 0.0;
      for (int dd = 0; dd < nv; ++dd)
        s += (U2[ix.vv(dd, a1)] - U11[ix.vv(dd, a1)]) * T3[t.at(dd, b1, c1, i, j, k)];
      A += s;
      double r = 0.0;
      for (int e = 0; e < nv; ++e)
        for (int dd = 0; dd < nv; ++dd)
          r += T3[t.at(dd, e, a1, i, j, k)] *
               (U4[ix.vvvv(dd, e, b1, c1)] - U4[ix.vvvv(dd, e, c1, b1)]);
      B += r;
    }
    const double value = R3[t.at(a, b, c, i, j, k)] + (x * A - (x / 2) * B);
    so_t3_store(R3, t, a, b, c, i, j, k, value);
  });
}

void so_t3_residual_t2_t2(double* R3, const double* X, const double* Y, const double* Fvo,
                          const double* Rvooo, const double* Rvvvo, double x, so_dims d) {
  const so_t3_index t(d);
  const so_index ix(d);
  const int no = d.no, nv = d.nv;
  const i64 VOOO = d.vooo(), VVVO = d.vvvo(), K = d.vo();
  MemDoubles block(3 * VOOO + 2 * VVVO + 3 * K);
  double* W3 = block.data();
  double* W4 = W3 + VOOO;
  double* W8 = W4 + VOOO;
  double* W1 = W8 + VOOO;
  double* W5 = W1 + VVVO;
  double* W2 = W5 + VVVO;
  double* W6 = W2 + K;
  double* W7 = W6 + K;
  // W1(d,b,c,i) = sum_em X(c,e,i,m) Rvvvo(d,e,b,m); W2(a,i) = sum_d W1(d,a,d,i).
  for (int i = 0; i < no; ++i)
    for (int c = 0; c < nv; ++c)
      for (int b = 0; b < nv; ++b)
        for (int dd = 0; dd < nv; ++dd) {
          double s = 0.0;
          for (int m = 0; m < no; ++m)
            for (int e = 0; e < nv; ++e) s += X[ix.vvoo(c, e, i, m)] * Rvvvo[ix.vvvo(dd, e, b, m)];
          W1[ix.vvvo(dd, b, c, i)] = s;
        }
  for (int i = 0; i < no; ++i)
    for (int a = 0; a < nv; ++a) {
      double s = 0.0;
      for (int dd = 0; dd < nv; ++dd) s += W1[ix.vvvo(dd, a, dd, i)];
      W2[ix.vo(a, i)] = s;
    }
  // W3(a,l,j,k) = sum_de X(d,e,j,k) Rvvvo(d,e,a,l).
  for (int k = 0; k < no; ++k)
    for (int j = 0; j < no; ++j)
      for (int l = 0; l < no; ++l)
        for (int a = 0; a < nv; ++a) {
          double s = 0.0;
          for (int e = 0; e < nv; ++e)
            for (int dd = 0; dd < nv; ++dd)
              s += X[ix.vvoo(dd, e, j, k)] * Rvvvo[ix.vvvo(dd, e, a, l)];
          W3[ix.vooo(a, l, j, k)] = s;
        }
  // W4(a,j,k,l) = sum_dm X(d,a,m,j) Rvooo(d,k,m,l).
  for (int l = 0; l < no; ++l)
    for (int k = 0; k < no; ++k)
      for (int j = 0; j < no; ++j)
        for (int a = 0; a < nv; ++a) {
          double s = 0.0;
          for (int m = 0; m < no; ++m)
            for (int dd = 0; dd < nv; ++dd)
              s += X[ix.vvoo(dd, a, m, j)] * Rvooo[ix.vooo(dd, k, m, l)];
          W4[ix.vooo(a, j, k, l)] = s;
        }
  // W5(b,c,d,i) = sum_lm X(b,c,l,m) Rvooo(d,i,l,m); W6(a,i) = sum_d W5(d,a,d,i).
  for (int i = 0; i < no; ++i)
    for (int dd = 0; dd < nv; ++dd)
      for (int c = 0; c < nv; ++c)
        for (int b = 0; b < nv; ++b) {
          double s = 0.0;
          for (int m = 0; m < no; ++m)
            for (int l = 0; l < no; ++l) s += X[ix.vvoo(b, c, l, m)] * Rvooo[ix.vooo(dd, i, l, m)];
          W5[ix.vvvo(b, c, dd, i)] = s;
        }
  for (int i = 0; i < no; ++i)
    for (int a = 0; a < nv; ++a) {
      double s = 0.0;
      for (int dd = 0; dd < nv; ++dd) s += W5[ix.vvvo(dd, a, dd, i)];
      W6[ix.vo(a, i)] = s;
    }
  // W7(a,i) = sum_dl X(a,d,i,l) Fvo(d,l); W8(a,l,j,k) = sum_d X(a,d,j,k) Fvo(d,l).
  for (int i = 0; i < no; ++i)
    for (int a = 0; a < nv; ++a) {
      double s = 0.0;
      for (int l = 0; l < no; ++l)
        for (int dd = 0; dd < nv; ++dd) s += X[ix.vvoo(a, dd, i, l)] * Fvo[ix.vo(dd, l)];
      W7[ix.vo(a, i)] = s;
    }
  for (int k = 0; k < no; ++k)
    for (int j = 0; j < no; ++j)
      for (int l = 0; l < no; ++l)
        for (int a = 0; a < nv; ++a) {
          double s = 0.0;
          for (int dd = 0; dd < nv; ++dd) s += X[ix.vvoo(a, dd, j, k)] * Fvo[ix.vo(dd, l)];
          W8[ix.vooo(a, l, j, k)] = s;
        }

  for_distinct_tuples(d, [&](int a, int b, int c, int i, int j, int k) {
    const int v[3] = {a, b, c}, o[3] = {i, j, k};
    double s = 0.0;
    for (int p = 0; p < 3; ++p) {
      const int a1 = v[p], b1 = v[(p + 1) % 3], c1 = v[(p + 2) % 3];
      for (int q = 0; q < 3; ++q) {
        const int i1 = o[q], j1 = o[(q + 1) % 3], k1 = o[(q + 2) % 3];
        s += ((2 * x * W7[ix.vo(a1, i1)] + x * W2[ix.vo(a1, i1)]) - x * W6[ix.vo(a1, i1)]) *
             Y[ix.vvoo(b1, c1, j1, k1)];
        double sl = 0.0;
        for (int l = 0; l < no; ++l)
          sl += Y[ix.vvoo(b1, c1, i1, l)] *
                (((2 * x * W8[ix.vooo(a1, l, j1, k1)] + x * W3[ix.vooo(a1, l, j1, k1)]) +
                  2 * x * W4[ix.vooo(a1, j1, k1, l)]) -
                 2 * x * W4[ix.vooo(a1, k1, j1, l)]);
        double sd = 0.0;
        for (int dd = 0; dd < nv; ++dd)
          sd += Y[ix.vvoo(a1, dd, j1, k1)] *
                ((2 * x * W1[ix.vvvo(dd, b1, c1, i1)] - 2 * x * W1[ix.vvvo(dd, c1, b1, i1)]) +
                 x * W5[ix.vvvo(b1, c1, dd, i1)]);
        s += sl + sd;
      }
    }
    so_t3_store(R3, t, a, b, c, i, j, k, R3[t.at(a, b, c, i, j, k)] + s);
  });
}

void so_t3_residual_t2_t3(double* R3, const double* Y, const double* X, const double* V,
                          so_dims d) {
  const so_t3_index t(d);
  const so_index ix(d);
  const int no = d.no, nv = d.nv;
  const i64 OOOO = d.oooo(), VOOO = d.vooo(), VVVO = d.vvvo(), VVVV = d.vvvv(), M = d.vvoo(),
            VV_ = d.vv();
  MemDoubles block(OOOO + VOOO + VVVO + VVVV + M + d.oo() + d.vo() + d.vv());
  double* Koooo = block.data();
  double* Kvooo = Koooo + OOOO;
  double* Kvvvo = Kvooo + VOOO;
  double* Kvvvv = Kvvvo + VVVO;
  double* Kvovo = Kvvvv + VVVV;
  double* Koo = Kvovo + M;
  double* Kvo = Koo + d.oo();
  double* Kvv = Kvo + d.vo();
  // Kvooo(a,i,j,k) = sum_nfe X(a,e,f,i,j,n) V(e,f,k,n) and Kvvvo(a,b,c,i) =
  // sum_enm X(a,b,e,i,m,n) V(c,e,m,n), accumulated with the first index of
  // X innermost.
  std::fill(Kvooo, Kvooo + VOOO, 0.0);
  for (int k = 0; k < no; ++k)
    for (int j = 0; j < no; ++j)
      for (int i = 0; i < no; ++i) {
        double* K = Kvooo + ix.vooo(0, i, j, k);
        for (int n = 0; n < no; ++n)
          for (int f = 0; f < nv; ++f)
            for (int e = 0; e < nv; ++e) {
              const double v = V[ix.vvoo(e, f, k, n)];
              const double* Xs = X + t.at(0, e, f, i, j, n);
              for (int a = 0; a < nv; ++a) K[a] += Xs[a] * v;
            }
      }
  std::fill(Kvvvo, Kvvvo + VVVO, 0.0);
  for (int i = 0; i < no; ++i)
    for (int c = 0; c < nv; ++c) {
      double* K = Kvvvo + ix.vvvo(0, 0, c, i);
      for (int n = 0; n < no; ++n)
        for (int m = 0; m < no; ++m)
          for (int e = 0; e < nv; ++e) {
            const double v = V[ix.vvoo(c, e, m, n)];
            const double* Xs = X + t.at(0, 0, e, i, m, n);
            for (i64 ab = 0; ab < VV_; ++ab) K[ab] += Xs[ab] * v;
          }
    }
  for (int i = 0; i < no; ++i)
    for (int a = 0; a < nv; ++a) {
      double s = 0.0;
      for (int j = 0; j < no; ++j) s += Kvooo[ix.vooo(a, i, j, j)];
      Kvo[ix.vo(a, i)] = s;
    }
  // Koooo(i,j,k,l) = sum_fe Y(e,f,k,l) V(e,f,i,j).
  for (int l = 0; l < no; ++l)
    for (int k = 0; k < no; ++k)
      for (int j = 0; j < no; ++j)
        for (int i = 0; i < no; ++i) {
          double s = 0.0;
          for (int f = 0; f < nv; ++f)
            for (int e = 0; e < nv; ++e) s += Y[ix.vvoo(e, f, k, l)] * V[ix.vvoo(e, f, i, j)];
          Koooo[ix.oooo(i, j, k, l)] = s;
        }
  // Kvvvv(a,b,c,d) = sum_nm Y(c,d,m,n) V(a,b,m,n).
  for (int dd = 0; dd < nv; ++dd)
    for (int c = 0; c < nv; ++c)
      for (int b = 0; b < nv; ++b)
        for (int a = 0; a < nv; ++a) {
          double s = 0.0;
          for (int n = 0; n < no; ++n)
            for (int m = 0; m < no; ++m) s += Y[ix.vvoo(c, dd, m, n)] * V[ix.vvoo(a, b, m, n)];
          Kvvvv[ix.vvvv(a, b, c, dd)] = s;
        }
  // Kvovo(a,i,b,j) = sum_ne Y(b,e,j,n) V(a,e,i,n).
  for (int j = 0; j < no; ++j)
    for (int b = 0; b < nv; ++b)
      for (int i = 0; i < no; ++i)
        for (int a = 0; a < nv; ++a) {
          double s = 0.0;
          for (int n = 0; n < no; ++n)
            for (int e = 0; e < nv; ++e) s += Y[ix.vvoo(b, e, j, n)] * V[ix.vvoo(a, e, i, n)];
          Kvovo[ix.vovo(a, i, b, j)] = s;
        }
  for (int b = 0; b < nv; ++b)
    for (int a = 0; a < nv; ++a) {
      double s = 0.0;
      for (int i = 0; i < no; ++i) s += Kvovo[ix.vovo(a, i, b, i)];
      Kvv[ix.vv(a, b)] = s;
    }
  for (int j = 0; j < no; ++j)
    for (int i = 0; i < no; ++i) {
      double s = 0.0;
      for (int a = 0; a < nv; ++a) s += Kvovo[ix.vovo(a, i, a, j)];
      Koo[ix.oo(i, j)] = s;
    }
  double K0 = 0.0;
  for (int i = 0; i < no; ++i) K0 += Koo[ix.oo(i, i)];

  for_distinct_tuples(d, [&](int a, int b, int c, int i, int j, int k) {
    const int v[3] = {a, b, c}, o[3] = {i, j, k};
    double A12 = 0.0, A3 = 0.0, A4 = 0.0, A5 = 0.0, A6 = 0.0;
    for (int p = 0; p < 3; ++p) {
      const int a1 = v[p], b1 = v[(p + 1) % 3], c1 = v[(p + 2) % 3];
      for (int q = 0; q < 3; ++q) {
        const int i1 = o[q], j1 = o[(q + 1) % 3], k1 = o[(q + 2) % 3];
        for (int n = 0; n < no; ++n)
          A12 += Kvooo[ix.vooo(a1, j1, k1, n)] * Y[ix.vvoo(b1, c1, i1, n)];
        for (int e = 0; e < nv; ++e)
          A12 += Kvvvo[ix.vvvo(b1, c1, e, i1)] * Y[ix.vvoo(a1, e, j1, k1)];
        A3 += Kvo[ix.vo(a1, i1)] * Y[ix.vvoo(b1, c1, j1, k1)];
        for (int n = 0; n < no; ++n)
          for (int e = 0; e < nv; ++e)
            A4 += X[t.at(b1, c1, e, j1, k1, n)] * Kvovo[ix.vovo(e, n, a1, i1)];
      }
    }
    for (int q = 0; q < 3; ++q) {
      const int i1 = o[q], j1 = o[(q + 1) % 3], k1 = o[(q + 2) % 3];
      for (int n = 0; n < no; ++n) A5 -= Koo[ix.oo(n, i1)] * X[t.at(a, b, c, j1, k1, n)];
    }
    for (int p = 0; p < 3; ++p) {
      const int a1 = v[p], b1 = v[(p + 1) % 3], c1 = v[(p + 2) % 3];
      for (int e = 0; e < nv; ++e) A5 -= Kvv[ix.vv(e, a1)] * X[t.at(b1, c1, e, i, j, k)];
    }
    for (int q = 0; q < 3; ++q) {
      const int i1 = o[q], j1 = o[(q + 1) % 3], k1 = o[(q + 2) % 3];
      for (int n = 0; n < no; ++n)
        for (int m = 0; m < no; ++m)
          A6 += X[t.at(a, b, c, i1, m, n)] * Koooo[ix.oooo(m, n, j1, k1)];
    }
    for (int p = 0; p < 3; ++p) {
      const int a1 = v[p], b1 = v[(p + 1) % 3], c1 = v[(p + 2) % 3];
      for (int f = 0; f < nv; ++f)
        for (int e = 0; e < nv; ++e)
          A6 += X[t.at(a1, e, f, i, j, k)] * Kvvvv[ix.vvvv(e, f, b1, c1)];
    }
    double value = R3[t.at(a, b, c, i, j, k)] + 0.25 * K0 * X[t.at(a, b, c, i, j, k)];
    value += 0.5 * A12;
    value += 0.25 * A3;
    value += A4;
    value += 0.5 * A5;
    value += 0.25 * A6;
    so_t3_store(R3, t, a, b, c, i, j, k, value);
  });
}

void so_t3_residual_t2_t3_direct(double* R3, const double* Y, const double* X, const double* V,
                                 so_dims d) {
  const so_t3_index t(d);
  const so_index ix(d);
  const int no = d.no, nv = d.nv;
  // The ten splits of five positions into a pair and a triple (both in
  // position order) with the sign of listing the pair first.
  struct Split {
    int pair[2], triple[3];
    double sign;
  };
  static constexpr Split kSplits[10] = {
      {{0, 1}, {2, 3, 4}, 1.0},  {{0, 2}, {1, 3, 4}, -1.0}, {{1, 2}, {0, 3, 4}, 1.0},
      {{0, 3}, {1, 2, 4}, 1.0},  {{1, 3}, {0, 2, 4}, -1.0}, {{2, 3}, {0, 1, 4}, 1.0},
      {{0, 4}, {1, 2, 3}, -1.0}, {{1, 4}, {0, 2, 3}, 1.0},  {{2, 4}, {0, 1, 3}, -1.0},
      {{3, 4}, {0, 1, 2}, 1.0}};
  for (int k = 0; k < no; ++k)
    for (int j = 0; j <= k; ++j)
      for (int i = 0; i <= j; ++i)
        for (int c = 0; c < nv; ++c)
          for (int b = 0; b <= c; ++b)
            for (int a = 0; a <= b; ++a) {
              double value = 0.0;
              if (!(a == b || b == c || i == j || j == k)) {
                double S = 0.0;
                for (int n = 0; n < no; ++n)
                  for (int m = 0; m < no; ++m)
                    for (int f = 0; f < nv; ++f)
                      for (int e = 0; e < nv; ++e) {
                        const int w[5] = {a, b, c, e, f}, u[5] = {i, j, k, m, n};
                        double B = 0.0;
                        for (const Split& s : kSplits) {
                          const int* vp = s.pair;
                          const int* vt = s.triple;
                          for (const Split& r : kSplits) {
                            const int* op = r.pair;
                            const int* ot = r.triple;
                            const double y = Y[ix.vvoo(w[vp[0]], w[vp[1]], u[op[0]], u[op[1]])];
                            B += s.sign * r.sign * y *
                                 X[t.at(w[vt[0]], w[vt[1]], w[vt[2]], u[ot[0]], u[ot[1]],
                                        u[ot[2]])];
                          }
                        }
                        S += V[ix.vvoo(e, f, m, n)] * B;
                      }
                value = R3[t.at(a, b, c, i, j, k)] + 0.25 * S;
              }
              so_t3_store(R3, t, a, b, c, i, j, k, value);
            }
}

void so_t2_residual_t1_t3(double* R2, const double* T1, const double* T3, const double* W,
                          double x, so_dims d) {
  const so_t3_index t(d);
  const so_index ix(d);
  const int no = d.no, nv = d.nv;
  const i64 VOOO = d.vooo(), VVVO = d.vvvo(), K = d.vo();
  MemDoubles block(VOOO + VVVO + 2 * K);
  double* Tvooo = block.data();
  double* Tvvvo = Tvooo + VOOO;
  double* Tvo = Tvvvo + VVVO;
  double* Svo = Tvo + K;
  // Tvooo(a,i,j,k) = sum_e W(a,e,j,k) T1(e,i).
  for (int k = 0; k < no; ++k)
    for (int j = 0; j < no; ++j)
      for (int i = 0; i < no; ++i)
        for (int a = 0; a < nv; ++a) {
          double s = 0.0;
          for (int e = 0; e < nv; ++e) s += T1[ix.vo(e, i)] * W[ix.vvoo(a, e, j, k)];
          Tvooo[ix.vooo(a, i, j, k)] = s;
        }
  // Tvvvo(a,b,c,i) = sum_m W(a,b,m,i) T1(c,m); Tvo(a,i) = sum_e Tvvvo(e,a,e,i).
  for (int i = 0; i < no; ++i)
    for (int c = 0; c < nv; ++c)
      for (int b = 0; b < nv; ++b)
        for (int a = 0; a < nv; ++a) {
          double s = 0.0;
          for (int m = 0; m < no; ++m) s += T1[ix.vo(c, m)] * W[ix.vvoo(a, b, m, i)];
          Tvvvo[ix.vvvo(a, b, c, i)] = s;
        }
  for (int i = 0; i < no; ++i)
    for (int a = 0; a < nv; ++a) {
      double s = 0.0;
      for (int e = 0; e < nv; ++e) s += Tvvvo[ix.vvvo(e, a, e, i)];
      Tvo[ix.vo(a, i)] = s;
    }
  // Svo(a,i) = sum_kjcb T3(a,b,c,i,j,k) W(b,c,j,k).
  for (int i = 0; i < no; ++i)
    for (int a = 0; a < nv; ++a) {
      double s = 0.0;
      for (int k = 0; k < no; ++k)
        for (int j = 0; j < no; ++j)
          for (int c = 0; c < nv; ++c)
            for (int b = 0; b < nv; ++b) s += T3[t.at(a, b, c, i, j, k)] * W[ix.vvoo(b, c, j, k)];
      Svo[ix.vo(a, i)] = s;
    }
  for (int j = 0; j < no; ++j)
    for (int i = 0; i <= j; ++i)
      for (int b = 0; b < nv; ++b)
        for (int a = 0; a <= b; ++a) {
          const i64 p = ix.vvoo(a, b, i, j);
          double value = 0.0;
          if (a != b && i != j) {
            double s = ((T1[ix.vo(b, j)] * Svo[ix.vo(a, i)] + T1[ix.vo(a, i)] * Svo[ix.vo(b, j)]) -
                        T1[ix.vo(b, i)] * Svo[ix.vo(a, j)]) -
                       T1[ix.vo(a, j)] * Svo[ix.vo(b, i)];
            double A12 = 0.0;
            for (int m = 0; m < no; ++m)
              for (int n = 0; n < no; ++n)
                for (int e = 0; e < nv; ++e) {
                  const double tj = Tvooo[ix.vooo(e, j, n, m)], ti = Tvooo[ix.vooo(e, i, n, m)];
                  A12 += (T3[t.at(e, a, b, n, m, i)] * tj - T3[t.at(e, a, b, j, n, m)] * ti) +
                         (T3[t.at(a, b, e, n, m, i)] * tj - T3[t.at(a, b, e, j, n, m)] * ti);
                }
            double A34 = 0.0;
            for (int m = 0; m < no; ++m)
              for (int f = 0; f < nv; ++f)
                for (int e = 0; e < nv; ++e) {
                  const double ta = Tvvvo[ix.vvvo(e, f, a, m)], tb = Tvvvo[ix.vvvo(e, f, b, m)];
                  A34 += (T3[t.at(b, e, f, m, i, j)] * ta - T3[t.at(e, f, a, m, i, j)] * tb) +
                         (T3[t.at(b, e, f, i, j, m)] * ta - T3[t.at(e, f, a, i, j, m)] * tb);
                }
            double A58 = 0.0;
            for (int m = 0; m < no; ++m)
              for (int e = 0; e < nv; ++e) {
                const double te = Tvo[ix.vo(e, m)];
                A58 += ((T3[t.at(e, a, b, m, i, j)] + T3[t.at(a, b, e, m, i, j)]) +
                        (T3[t.at(e, a, b, i, j, m)] + T3[t.at(a, b, e, i, j, m)])) *
                       te;
              }
            value = R2[p] + (x / 4) * (((s + A12) + A34) + A58);
          }
          R2[p] = value;
          R2[ix.vvoo(b, a, i, j)] = -value;
          R2[ix.vvoo(a, b, j, i)] = -value;
          R2[ix.vvoo(b, a, j, i)] = value;
        }
}

} // namespace talvero
