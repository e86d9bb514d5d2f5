// Second-order forward arithmetic over the local variables of one pair,
// angle or torsion: the Cartesian coordinates of its atoms followed by the
// per-atom sums it depends on. The Hessian kernels build each factor of a
// term as a jet (value, gradient, symmetric Hessian in these variables),
// combine the factors, and scatter the Hessian of the result into the
// global Hessian, the chain columns and the Hessian by the sums. The
// arithmetic forms only the upper triangle (element (p, q), p <= q, at
// p NV + q); the constructors may fill both.
#pragma once

#include "models/bond_model/bm_bond_order.hpp"

namespace talvero {

// Per-atom quantities of the Hessian contract, in the order of the column
// arrays.
enum bm_quantity : int { kBmQs = 0, kBmQso, kBmQsa, kBmQsb, kBmQsc, kBmQs8, kBmQuantities };

// The variables of one local problem: `atoms` atoms (Cartesian variables
// 3a .. 3a+2 belong to atom[a]), then `sums` sum variables, variable
// 3 atoms + k being quantity q[k] of atom at[k].
struct bm_local_vars {
  int atoms = 0, sums = 0;
  int atom[4] = {0, 0, 0, 0};
  int q[8] = {0, 0, 0, 0, 0, 0, 0, 0}, at[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  int add_sum(int quantity, int a) {
    q[sums] = quantity;
    at[sums] = a;
    return 3 * atoms + sums++;
  }
};

template <int NV>
struct bm_ljet {
  double v = 0, g[NV] = {}, h[NV * NV] = {};
};

template <int NV>
inline bm_ljet<NV> bm_lj_variable(int k, double x) {
  bm_ljet<NV> j;
  j.v = x;
  j.g[k] = 1;
  return j;
}

template <int NV>
inline bm_ljet<NV> bm_lj_constant(double x) {
  bm_ljet<NV> j;
  j.v = x;
  return j;
}

template <int NV>
inline bm_ljet<NV> operator+(const bm_ljet<NV>& a, const bm_ljet<NV>& b) {
  bm_ljet<NV> c;
  c.v = a.v + b.v;
  for (int p = 0; p < NV; ++p) c.g[p] = a.g[p] + b.g[p];
  for (int p = 0; p < NV * NV; ++p) c.h[p] = a.h[p] + b.h[p];
  return c;
}

template <int NV>
inline bm_ljet<NV> operator*(double s, const bm_ljet<NV>& a) {
  bm_ljet<NV> c;
  c.v = s * a.v;
  for (int p = 0; p < NV; ++p) c.g[p] = s * a.g[p];
  for (int p = 0; p < NV * NV; ++p) c.h[p] = s * a.h[p];
  return c;
}

template <int NV>
inline bm_ljet<NV> operator*(const bm_ljet<NV>& a, const bm_ljet<NV>& b) {
  bm_ljet<NV> c;
  c.v = a.v * b.v;
  for (int p = 0; p < NV; ++p) c.g[p] = a.g[p] * b.v + a.v * b.g[p];
  for (int p = 0; p < NV; ++p) {
    const double ap = a.g[p], bp = b.g[p];
    double* row = c.h + p * NV;
    const double* ar = a.h + p * NV;
    const double* br = b.h + p * NV;
    for (int q = p; q < NV; ++q) row[q] = ar[q] * b.v + a.v * br[q] + ap * b.g[q] + a.g[q] * bp;
  }
  return c;
}

// f(a) from f, f', f'' at a.v.
template <int NV>
inline bm_ljet<NV> bm_lj_compose(const bm_ljet<NV>& a, double f, double f1, double f2) {
  bm_ljet<NV> c;
  c.v = f;
  for (int p = 0; p < NV; ++p) c.g[p] = f1 * a.g[p];
  for (int p = 0; p < NV; ++p) {
    const double w = f2 * a.g[p];
    for (int q = p; q < NV; ++q) c.h[p * NV + q] = f1 * a.h[p * NV + q] + w * a.g[q];
  }
  return c;
}

// F(a_0 .. a_{m-1}) from its value F[0], first derivatives F[1 .. m] and
// packed second derivatives (00, 10, 11, 20, 21, 22 ...) at the values of
// the arguments.
template <int NV, int M>
inline bm_ljet<NV> bm_lj_compose(const bm_ljet<NV>* const (&a)[M], const double* F) {
  bm_ljet<NV> c;
  c.v = F[0];
  for (int k = 0; k < M; ++k) {
    const double d = F[1 + k];
    if (d == 0) continue;
    const double* ak = a[k]->h;
    for (int p = 0; p < NV; ++p) c.g[p] += d * a[k]->g[p];
    for (int p = 0; p < NV; ++p)
      for (int q = p; q < NV; ++q) c.h[p * NV + q] += d * ak[p * NV + q];
  }
  int e = 1 + M;
  for (int k = 0; k < M; ++k)
    for (int l = 0; l <= k; ++l, ++e) {
      const double d = F[e];
      if (d == 0) continue;
      const double* gk = a[k]->g;
      const double* gl = a[l]->g;
      for (int p = 0; p < NV; ++p) {
        const double u = d * gk[p], w = d * gl[p];
        if (u == 0 && w == 0) continue;
        double* row = c.h + p * NV;
        if (k == l) {
          for (int q = p; q < NV; ++q) row[q] += u * gk[q];
        } else {
          for (int q = p; q < NV; ++q) row[q] += u * gl[q] + w * gk[q];
        }
      }
    }
  return c;
}

// A bond-order block (see bm_bond_order.hpp) of the pair with first atom at
// Cartesian offset ca and second at cb; xa, xb the variables of the two
// atoms' raw sums (the block's x_i and x_j), or -1 when the block does not
// depend on them.
template <int NV>
inline bm_ljet<NV> bm_lj_bond(const double* b, int ca, int cb, int xa, int xb) {
  bm_ljet<NV> j;
  j.v = b[0];
  for (int a = 0; a < 3; ++a) {
    j.g[ca + a] = b[3 + a];
    j.g[cb + a] = -b[3 + a];
  }
  int k = 15;
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x <= y; ++x, ++k) {
      const double v = b[k];
      const int P[2] = {ca, cb};
      for (int u = 0; u < 2; ++u)
        for (int w = 0; w < 2; ++w) {
          const double s = u == w ? v : -v;
          j.h[(P[u] + x) * NV + P[w] + y] = s;
          j.h[(P[u] + y) * NV + P[w] + x] = s;
        }
    }
  if (xa < 0) return j;
  j.g[xa] = b[1];
  j.g[xb] = b[2];
  j.h[xa * NV + xa] = b[6];
  j.h[xa * NV + xb] = j.h[xb * NV + xa] = b[7];
  j.h[xb * NV + xb] = b[8];
  for (int a = 0; a < 3; ++a) {
    const double da = b[9 + a], db = b[12 + a];
    j.h[(ca + a) * NV + xa] = j.h[xa * NV + ca + a] = da;
    j.h[(cb + a) * NV + xa] = j.h[xa * NV + cb + a] = -da;
    j.h[(ca + a) * NV + xb] = j.h[xb * NV + ca + a] = db;
    j.h[(cb + a) * NV + xb] = j.h[xb * NV + cb + a] = -db;
  }
  return j;
}

// A Cartesian pair form (value, gradient by the first point, packed block
// xx, xy, yy, xz, yz, zz) as a jet: the bond-order layout without sums.
template <int NV>
inline bm_ljet<NV> bm_lj_pair_form(const double* f, int ca, int cb) {
  double b[kBmBoBlock] = {};
  b[0] = f[0];
  for (int a = 0; a < 3; ++a) b[3 + a] = f[1 + a];
  for (int k = 0; k < 6; ++k) b[15 + k] = f[4 + k];
  return bm_lj_bond<NV>(b, ca, cb, -1, -1);
}

// The angle cosine at the vertex (offset co) between P (offset cp) and Q
// (offset cq) with the outputs of bm_angle_cos.
template <int NV>
inline bm_ljet<NV> bm_lj_angle(double c, const double* dP, const double* dQ, const double* PP,
                               const double* PQ, const double* QQ, int cp, int cq, int co) {
  bm_ljet<NV> j;
  j.v = c;
  double B[3][3][9]; // B[X][Y][3b + a] = d2c / dX_a dY_b, X, Y in P, Q, O
  for (int b = 0; b < 3; ++b)
    for (int a = 0; a < 3; ++a) {
      const int lo = a < b ? a : b, hi = a < b ? b : a, k = hi * (hi + 1) / 2 + lo;
      B[0][0][3 * b + a] = PP[k];
      B[1][1][3 * b + a] = QQ[k];
      B[0][1][3 * b + a] = PQ[3 * b + a];
      B[1][0][3 * b + a] = PQ[3 * a + b];
    }
  // Translation invariance: d/dO = -(d/dP + d/dQ).
  for (int e = 0; e < 9; ++e) {
    for (int X = 0; X < 2; ++X) B[X][2][e] = -(B[X][0][e] + B[X][1][e]);
  }
  for (int b = 0; b < 3; ++b)
    for (int a = 0; a < 3; ++a) {
      B[2][0][3 * b + a] = B[0][2][3 * a + b];
      B[2][1][3 * b + a] = B[1][2][3 * a + b];
    }
  for (int e = 0; e < 9; ++e) B[2][2][e] = -(B[0][2][e] + B[1][2][e]);
  const int off[3] = {cp, cq, co};
  for (int a = 0; a < 3; ++a) {
    j.g[cp + a] = dP[a];
    j.g[cq + a] = dQ[a];
    j.g[co + a] = -(dP[a] + dQ[a]);
  }
  for (int X = 0; X < 3; ++X)
    for (int Y = 0; Y < 3; ++Y)
      for (int b = 0; b < 3; ++b)
        for (int a = 0; a < 3; ++a) j.h[(off[X] + a) * NV + off[Y] + b] = B[X][Y][3 * b + a];
  return j;
}

// Everything the Hessian kernels add into: the packed 3N x 3N Hessian, the
// chain columns C_q (3N x N each, element (c, a) at c N + a) and the dense
// Hessian by the sums S (6N x 6N, row (q, a) at q N + a), which the driver
// turns into whole-column chain terms.
struct bm_hessian_sink {
  double* H;
  double* C[kBmQuantities];
  double* S;
  int n;
};

// Adds the Hessian of one local problem: Cartesian blocks into H, the
// Cartesian-by-sum entries into the chain columns (rows of the atom,
// column of the sum's atom) and the sum-by-sum entries into S.
void bm_lj_scatter(const bm_hessian_sink& sink, const bm_local_vars& lv, const double* h, int nv);

template <int NV>
inline void bm_lj_scatter(const bm_hessian_sink& sink, const bm_local_vars& lv,
                          const bm_ljet<NV>& e) {
  bm_lj_scatter(sink, lv, e.h, NV);
}

} // namespace talvero
