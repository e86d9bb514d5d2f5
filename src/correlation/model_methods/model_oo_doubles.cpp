// Orbital-optimised CC02 and CC0D over the full model arrays: residuals,
// their linear response, the multiplier equations, the relaxed densities and
// the Newton solver.
#include "correlation/model_methods/model_oo_doubles.hpp"

#include "correlation/incore_kernels/density_pairs.hpp"
#include "correlation/incore_kernels/doubles_linear.hpp"
#include "correlation/incore_kernels/doubles_quadratic.hpp"
#include "correlation/incore_kernels/linear_coupling.hpp"
#include "correlation/incore_kernels/products_updates.hpp"
#include "correlation/incore_kernels/spin_adapted.hpp"
#include "correlation/model_methods/full_basis_kernels.hpp"
#include "numeric/linear_algebra/gram_schmidt.hpp"
#include "numeric/linear_algebra/jacobi.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/plane_rotations.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <new>
#include <utility>

namespace talvero {

namespace {

using i64 = std::int64_t;
using Vec = std::vector<double>;

enum Space { kc = 0, ko = 1, kv = 2 };

// The orbital rows of the three spaces of one coefficient array (C, its
// change dC or a gradient laid out like C).
template <class T> struct Rows {
  T* row[3];
  int cnt[3];
  int n;
};
using Frame = Rows<const double>;
using GradRows = Rows<double>;

template <class T> Rows<T> rows_of(T* C, int n, int nc, int no) {
  const int nv = n - nc - no;
  return {{C, C + i64(nc) * n, C + i64(nc + no) * n}, {nc, no, nv}, n};
}

double dot_oo_doubles(const double* x, const double* y, i64 m) {
  double s = 0.0;
  for (i64 k = 0; k < m; ++k) s += x[k] * y[k];
  return s;
}

void axpy_oo_doubles(Vec& y, double x, const Vec& v) {
  for (std::size_t k = 0; k < y.size(); ++k) y[k] += x * v[k];
}

// D = sum of c c^T over the first nd rows of C.
Vec density_oo_doubles(const double* C, int nd, int n) {
  Vec D(i64(n) * n, 0.0);
  for (int p = 0; p < nd; ++p) {
    const double* c = C + i64(p) * n;
    for (int x = 0; x < n; ++x)
      for (int y = 0; y < n; ++y) D[i64(x) * n + y] += c[x] * c[y];
  }
  return D;
}

// F += xj J(D) - xk K(D) (the terms of mcm_coulomb_contract and
// mcm_exchange_contract) in one pass over V: each n x n block V[p][q] gives
// F += xj D[p][q] V[p][q] and row p of F -= xk sum_r D[r][q] V[p][q][r].
void add_jk(Vec& F, const Vec& D, const double* V, int n, double xj, double xk) {
  const i64 n2 = i64(n) * n;
  for (int p = 0; p < n; ++p) {
    double* fp = F.data() + i64(p) * n;
    for (int q = 0; q < n; ++q) {
      const double* block = V + (i64(p) * n + q) * n2;
      const double dj = xj * D[i64(p) * n + q];
      for (i64 rs = 0; rs < n2; ++rs) F[rs] += dj * block[rs];
      for (int r = 0; r < n; ++r) {
        const double dk = xk * D[i64(r) * n + q];
        const double* row = block + i64(r) * n;
        for (int t = 0; t < n; ++t) fp[t] -= dk * row[t];
      }
    }
  }
}

// B (+)= X M Y^T over the rows of space X of a and space Y of b.
void add_block(Vec& B, const Vec& M, const Frame& a, int X, const Frame& b, int Y, int acc) {
  if (a.cnt[X] <= 0 || b.cnt[Y] <= 0) return;
  mcm_matrix_triple_product(B.data(), M.data(), b.row[Y], a.row[X], a.n, b.cnt[Y], a.cnt[X], acc);
}

Vec block_oo_doubles(const Vec& M, const Frame& f, int X, int Y) {
  Vec B(i64(f.cnt[X]) * f.cnt[Y], 0.0);
  add_block(B, M, f, X, f, Y, 0);
  return B;
}

// The orbital index of the first orbital of each space.
int space_offset(const Frame& f, int X) { return X == kc ? 0 : X == ko ? f.cnt[kc] : f.cnt[kc] + f.cnt[ko]; }

// d(C_X F C_Y^T) = C_X F dC_Y^T + dC_X F C_Y^T + C_X dF C_Y^T, the last from
// the change dFmo = C dF C^T over all orbitals.
Vec block_change(const Vec& F, const Vec& dFmo, const Frame& f, const Frame& d, int X, int Y) {
  const int cx = f.cnt[X], cy = f.cnt[Y], ox = space_offset(f, X), oy = space_offset(f, Y);
  Vec B(i64(cx) * cy, 0.0);
  add_block(B, F, f, X, d, Y, 1);
  add_block(B, F, d, X, f, Y, 1);
  for (int x = 0; x < cx; ++x)
    for (int y = 0; y < cy; ++y) B[i64(x) * cy + y] += dFmo[i64(ox + x) * f.n + oy + y];
  return B;
}

// The integral blocks of the kernels and the orbital spaces of their slots
// C1 .. C4 of mcm_transform_4index.
enum Block { vooo, vvoo, vvvo, oooo, vovo, vvvv, kBlocksOoDoubles };
constexpr int kSlots[kBlocksOoDoubles][4] = {{kv, ko, ko, ko}, {kv, kv, ko, ko}, {kv, kv, kv, ko},
                                    {ko, ko, ko, ko}, {kv, ko, kv, ko}, {kv, kv, kv, kv}};

i64 block_size(const Frame& f, Block b) {
  i64 s = 1;
  for (int k = 0; k < 4; ++k) s *= f.cnt[kSlots[b][k]];
  return s;
}

// The block b of the integrals over the orbital rows of its slots.
Vec transform(const double* V, const Frame& f, Block b) {
  Vec T(block_size(f, b), 0.0);
  if (T.empty()) return T;
  const int* s = kSlots[b];
  mcm_transform_4index(T.data(), V, f.row[s[0]], f.row[s[1]], f.row[s[2]], f.row[s[3]], f.n,
                       f.cnt[s[0]], f.cnt[s[1]], f.cnt[s[2]], f.cnt[s[3]], 0, 0);
  return T;
}

// G += the derivative, at fixed M, of sum X . (C_X M C_Y^T) with respect to
// the rows of both spaces.
void triple_gradient(const Vec& X, const Vec& M, const Frame& f, int SX, int SY, GradRows& G) {
  if (f.cnt[SX] <= 0 || f.cnt[SY] <= 0) return;
  mcm_triple_product_gradient(X.data(), M.data(), f.row[SY], f.row[SX], G.row[SY], G.row[SX], f.n,
                              f.cnt[SY], f.cnt[SX]);
}

// The first-order change of the orbitals under the rotation angles of X.
Vec orbital_change(const Frame& f, const mcm_oo_set& X) {
  const int n = f.n, nc = f.cnt[kc], no = f.cnt[ko], nv = f.cnt[kv];
  Vec dC(i64(n) * n, 0.0);
  GradRows d = rows_of(dC.data(), n, nc, no);
  auto pair = [&](int P, int Q, int p, int q, double t) {
    if (t == 0.0) return;
    double* dp = d.row[P] + i64(p) * n;
    double* dq = d.row[Q] + i64(q) * n;
    const double* cp = f.row[P] + i64(p) * n;
    const double* cq = f.row[Q] + i64(q) * n;
    for (int x = 0; x < n; ++x) {
      dp[x] += t * cq[x];
      dq[x] -= t * cp[x];
    }
  };
  for (int I = 0; I < nc; ++I)
    for (int i = 0; i < no; ++i) pair(kc, ko, I, i, X.co[i64(I) * no + i]);
  for (int I = 0; I < nc; ++I)
    for (int a = 0; a < nv; ++a) pair(kc, kv, I, a, X.cv[i64(I) * nv + a]);
  for (int i = 0; i < no; ++i)
    for (int a = 0; a < nv; ++a) pair(ko, kv, i, a, X.ov[i64(i) * nv + a]);
  return dC;
}

// The determinant's density and Fock matrix F = H + 2 J(D) - K(D).
struct Reference {
  Vec D, F;
};
Reference reference_of(const mcm_oo_input& in) {
  const i64 n2 = i64(in.n) * in.n;
  Reference r{density_oo_doubles(in.C, in.nc + in.no, in.n), Vec(in.H, in.H + n2)};
  add_jk(r.F, r.D, in.V, in.n, 2.0, 1.0);
  return r;
}

bool is_ccd(mcm_oo_method m) { return m == mcm_oo_method::cc0d; }

// The integral blocks a method needs: three for CC02, six for CC0D.
int blocks_of(mcm_oo_method m) { return is_ccd(m) ? kBlocksOoDoubles : oooo; }

struct Integrals {
  Vec b[kBlocksOoDoubles];
};
Integrals integrals_of(mcm_oo_method m, const double* V, const Frame& f) {
  Integrals I;
  for (int k = 0; k < blocks_of(m); ++k) I.b[k] = transform(V, f, Block(k));
  return I;
}

// The block b read from the integrals over all orbitals, M[p][q][r][s] =
// (pq|rs) (with its eight-fold symmetry). Given instead N[p][x] =
// sum_u K[p][u] M[u][x] (rotated_integrals), its first-order change when
// every orbital p gains sum_u K[p][u] C_u: the four index changes of each
// integral, each a read of N by the symmetry of M.
Vec block_of_orbital_integrals(const Vec& M, const Frame& f, Block b, bool change) {
  const int n = f.n;
  const int* s = kSlots[b];
  const int d1 = f.cnt[s[0]], d2 = f.cnt[s[1]], d3 = f.cnt[s[2]], d4 = f.cnt[s[3]];
  const int o1 = space_offset(f, s[0]), o2 = space_offset(f, s[1]), o3 = space_offset(f, s[2]),
            o4 = space_offset(f, s[3]);
  const i64 n2 = i64(n) * n, n3 = n2 * n;
  Vec T(block_size(f, b), 0.0);
  i64 at = 0;
  // Element [i4][i3][i2][i1] = <i4 i3|i2 i1> = (i4 i2|i3 i1) = (pq|rt):
  // its change is N[p][q][r][t] + N[q][p][r][t] + N[r][t][p][q] + N[t][r][p][q].
  for (int i4 = 0; i4 < d4; ++i4)
    for (int i3 = 0; i3 < d3; ++i3)
      for (int i2 = 0; i2 < d2; ++i2) {
        const i64 p = o4 + i4, q = o2 + i2, r = o3 + i3;
        const double* pqr = M.data() + p * n3 + q * n2 + r * n + o1;
        if (!change) {
          for (int i1 = 0; i1 < d1; ++i1, ++at) T[at] = pqr[i1];
          continue;
        }
        const double* qpr = M.data() + q * n3 + p * n2 + r * n + o1;
        const double* rpq = M.data() + r * n3 + p * n + q;  // + t n^2
        const double* tpq = M.data() + r * n2 + p * n + q;  // + t n^3
        for (int i1 = 0; i1 < d1; ++i1, ++at) {
          const i64 t = o1 + i1;
          T[at] = pqr[i1] + qpr[i1] + rpq[t * n2] + tpq[t * n3];
        }
      }
  return T;
}

// The rows of space X of the orbitals and the orbital ranges of the other
// spaces, where the rotation generators and the orbital gradients of the
// rotations live.
struct CrossRange {
  int a, c, lo, hi;
};
std::vector<CrossRange> cross_ranges(const Frame& f) {
  std::vector<CrossRange> out;
  for (int X : {kc, ko, kv}) {
    const int a = space_offset(f, X), c = f.cnt[X];
    if (c <= 0) continue;
    if (a > 0) out.push_back({a, c, 0, a});
    if (a + c < f.n) out.push_back({a, c, a + c, f.n});
  }
  return out;
}

// N[p][x] = sum_u K[p][u] M[u][x] over the n^3 compound x, for a generator K
// that is zero within each space, into N (n^4, reused from step to step):
// the first product into the rows of a space overwrites them, a second one
// adds.
void rotated_integrals(Vec& N, const Vec& M, const Vec& K, const Frame& f) {
  const int n = f.n;
  const i64 n3 = i64(n) * n * n;
  const std::vector<CrossRange> ranges = cross_ranges(f);
  if (ranges.empty()) {  // one space only: K is zero
    N.assign(n3 * n, 0.0);
    return;
  }
  N.resize(n3 * n);
  Vec Ks;
  int last = -1;
  for (const CrossRange& x : ranges) {
    const int ku = x.hi - x.lo;
    Ks.assign(i64(ku) * x.c, 0.0);
    for (int p = 0; p < x.c; ++p)
      for (int u = 0; u < ku; ++u) Ks[u + i64(p) * ku] = K[i64(x.a + p) * n + x.lo + u];
    const double beta = x.a == last ? 1.0 : 0.0;
    last = x.a;
    mat_mult_blocked(M.data() + x.lo * n3, Ks.data(), N.data() + x.a * n3, int(n3), ku, x.c, 1.0,
                     beta, 1, 1, 1);
  }
}

// The change of the Fock matrix over the orbitals, C (2 J(dD) - K(dD)) C^T,
// when the determinant's orbitals p < nd gain sum_u K[p][u] C_u: dD =
// sum_pu K[p][u] (c_u c_p^T + c_p c_u^T) gives
// dF[r][s] = sum_{p<nd,u} K[p][u] (4 (up|rs) - (ur|ps) - (us|rp)),
// the last two Z[r][s] + Z[s][r] with Z[r][s] = sum K[p][u] M[u][r][p][s]
// (M symmetric in its last pair).
Vec fock_change_of_rotation(const Vec& M, const Vec& K, int n, int nd) {
  const i64 n2 = i64(n) * n, n3 = n2 * n;
  Vec dF(n2, 0.0), Z(n2, 0.0), k(nd);
  for (int u = 0; u < n; ++u) {
    bool any = false;
    for (int p = 0; p < nd; ++p) {
      k[p] = K[i64(p) * n + u];
      any = any || k[p] != 0.0;
    }
    if (!any) continue;
    const double* mu = M.data() + u * n3;
    for (int p = 0; p < nd; ++p) {
      const double w = 4.0 * k[p];
      const double* up = mu + p * n2;
      for (i64 rs = 0; rs < n2; ++rs) dF[rs] += w * up[rs];
    }
    for (int r = 0; r < n; ++r) {
      const double* ur = mu + r * n2;
      double* row = Z.data() + r * n;
      for (int p = 0; p < nd; ++p) {
        const double* urp = ur + i64(p) * n;
        for (int t = 0; t < n; ++t) row[t] += k[p] * urp[t];
      }
    }
  }
  for (int r = 0; r < n; ++r)
    for (int t = 0; t < n; ++t) dF[i64(r) * n + t] -= Z[i64(r) * n + t] + Z[i64(t) * n + r];
  return dF;
}

// M[p][q][r][s] = (pq|rs) over all orbitals, into M (n^4), with the work
// arrays w1 and w2 (each n^2 (n+1)/2; all three kept from call to call).
// The integrals are symmetric in each pair, so each pair is transformed over
// its unique members p >= q only: the ket indices for the unique bra pairs of
// V, then the bra indices for the unique ket pairs, each index a blocked
// product that puts the new index first.
void orbital_integrals(Vec& M, Vec& w1, Vec& w2, const double* V, const double* C, int n) {
  const i64 n2 = i64(n) * n, np = i64(n) * (n + 1) / 2;
  M.resize(n2 * n2);
  // Work arrays only grow (a shorter resize and a longer one would fill
  // the difference with zeros).
  if (i64(w1.size()) < np * n2) w1.resize(np * n2);
  if (i64(w2.size()) < np * n2) w2.resize(np * n2);
  // w1[pq][r][s] = V[p][q][r][s] over p >= q.
  i64 k = 0;
  for (int p = 0; p < n; ++p)
    for (int q = 0; q <= p; ++q, ++k) {
      const double* src = V + (i64(p) * n + q) * n2;
      std::copy(src, src + n2, w1.data() + k * n2);
    }
  // w2[l][pq][r], then w1[k][l][pq] = (pq|kl).
  mat_mult_blocked(w1.data(), C, w2.data(), int(np * n), n, n, 1.0, 0.0, -1, 1, 1);
  mat_mult_blocked(w2.data(), C, w1.data(), int(np * n), n, n, 1.0, 0.0, -1, 1, 1);
  // w2[kl][p][q] = (pq|kl) over k >= l, every p and q.
  k = 0;
  for (int a = 0; a < n; ++a)
    for (int b = 0; b <= a; ++b, ++k) {
      const double* src = w1.data() + (i64(a) * n + b) * np;
      double* dst = w2.data() + k * n2;
      i64 pq = 0;
      for (int p = 0; p < n; ++p)
        for (int q = 0; q <= p; ++q, ++pq) dst[i64(p) * n + q] = dst[i64(q) * n + p] = src[pq];
    }
  // w1[j][kl][p], then w2[i][j][kl] = (ij|kl).
  mat_mult_blocked(w2.data(), C, w1.data(), int(np * n), n, n, 1.0, 0.0, -1, 1, 1);
  mat_mult_blocked(w1.data(), C, w2.data(), int(np * n), n, n, 1.0, 0.0, -1, 1, 1);
  for (i64 ij = 0; ij < n2; ++ij) {
    const double* src = w2.data() + ij * np;
    double* dst = M.data() + ij * n2;
    i64 kl = 0;
    for (int a = 0; a < n; ++a)
      for (int b = 0; b <= a; ++b, ++kl) dst[i64(a) * n + b] = dst[i64(b) * n + a] = src[kl];
  }
}

// The generator K of the first-order orbital change of a rotation step:
// dC_p = sum_q K[p][q] C_q, K antisymmetric.
Vec rotation_generator(const Frame& f, const mcm_oo_set& X) {
  const int n = f.n, nc = f.cnt[kc], no = f.cnt[ko], nv = f.cnt[kv];
  Vec K(i64(n) * n, 0.0);
  auto pair = [&](int p, int q, double t) {
    K[i64(p) * n + q] += t;
    K[i64(q) * n + p] -= t;
  };
  for (int I = 0; I < nc; ++I)
    for (int i = 0; i < no; ++i) pair(I, nc + i, X.co[i64(I) * no + i]);
  for (int I = 0; I < nc; ++I)
    for (int a = 0; a < nv; ++a) pair(I, nc + no + a, X.cv[i64(I) * nv + a]);
  for (int i = 0; i < no; ++i)
    for (int a = 0; a < nv; ++a) pair(nc + i, nc + no + a, X.ov[i64(i) * nv + a]);
  return K;
}

// S[p][x] += the weights of sum A . block on the integrals M[u][x] when
// orbital p gains C_u: the four index changes of (pq|rt), placed by the
// symmetry of M as in block_of_orbital_integrals.
void scatter_orbital_weights(Vec& S, const Frame& f, const Vec& A, Block b) {
  const int n = f.n;
  const int* s = kSlots[b];
  const int d1 = f.cnt[s[0]], d2 = f.cnt[s[1]], d3 = f.cnt[s[2]], d4 = f.cnt[s[3]];
  const int o1 = space_offset(f, s[0]), o2 = space_offset(f, s[1]), o3 = space_offset(f, s[2]),
            o4 = space_offset(f, s[3]);
  const i64 n2 = i64(n) * n, n3 = n2 * n;
  i64 at = 0;
  for (int i4 = 0; i4 < d4; ++i4)
    for (int i3 = 0; i3 < d3; ++i3)
      for (int i2 = 0; i2 < d2; ++i2) {
        const i64 p = o4 + i4, q = o2 + i2, r = o3 + i3;
        double* pqr = S.data() + p * n3 + q * n2 + r * n + o1;
        double* qpr = S.data() + q * n3 + p * n2 + r * n + o1;
        double* rpq = S.data() + r * n3 + p * n + q;
        double* tpq = S.data() + r * n2 + p * n + q;
        for (int i1 = 0; i1 < d1; ++i1, ++at) {
          const double w = A[at];
          const i64 t = o1 + i1;
          pqr[i1] += w;
          qpr[i1] += w;
          rpq[t * n2] += w;
          tpq[t * n3] += w;
        }
      }
}

// The four index changes of a block element [i4][i3][i2][i1] = (pq|rt) (p,
// q, r, t the orbitals of i4, i2, i3, i1) when one orbital gains C_u, as in
// scatter_orbital_weights: p gives M[u][q][r][t], q M[u][p][r][t], r
// M[u][t][p][q] and t M[u][r][p][q]. For each, the position (0 .. 3 for i4,
// i3, i2, i1) of the changed index, those of the other three in the order
// of the gathered integrals, and those whose orbitals index M[u][.][.][.].
struct IndexChange {
  int free, rest[3], m[3];
};
constexpr IndexChange kIndexChanges[4] = {{0, {1, 2, 3}, {2, 1, 3}},
                                          {2, {0, 1, 3}, {0, 1, 3}},
                                          {1, {0, 2, 3}, {3, 0, 2}},
                                          {3, {0, 1, 2}, {1, 0, 2}}};

constexpr int kTile = 64;  // the tile width of the blocked product

int padded_oo_doubles(int kt) { return (kt + 3) & ~3; }

// A first factor op(A) (m x k) of many products, packed once into the panels
// of the tile kernel: per row tile and summation tile, xt rows of kp values,
// one after the other (panel xi * ktiles + ki at at[xi * ktiles + ki]).
struct PackedFactor {
  int m = 0, k = 0, ktiles = 0;
  std::vector<i64> at;
  Vec p;
};

void pack_factor(PackedFactor& P, const double* A, int m, int k, int codeA) {
  P.m = m;
  P.k = k;
  P.ktiles = (k + kTile - 1) / kTile;
  const int xtiles = (m + kTile - 1) / kTile;
  P.at.assign(i64(xtiles) * P.ktiles + 1, 0);
  for (int xi = 0; xi < xtiles; ++xi)
    for (int ki = 0; ki < P.ktiles; ++ki) {
      const int xt = std::min(kTile, m - xi * kTile), kt = std::min(kTile, k - ki * kTile);
      const i64 t = i64(xi) * P.ktiles + ki;
      P.at[t + 1] = P.at[t] + i64(xt) * padded_oo_doubles(kt);
    }
  if (i64(P.p.size()) < P.at.back()) P.p.resize(P.at.back());
  for (int xi = 0; xi < xtiles; ++xi)
    for (int ki = 0; ki < P.ktiles; ++ki) {
      const int x0 = xi * kTile, k0 = ki * kTile;
      const int xt = std::min(kTile, m - x0), kt = std::min(kTile, k - k0);
      mat_pack_panel(A, P.p.data() + P.at[i64(xi) * P.ktiles + ki], k, m, -codeA, k0, x0, kt, xt,
                     padded_oo_doubles(kt));
    }
}

// The product of a packed factor with op(B) (k x n), tile by tile: for each
// column tile, pack(k0, y0, kt, yt, kp, panel) fills the panels of op(B)
// (panel[r*kp + s] = op(B)(k0 + s, y0 + r), zero for kt <= s < kp), and each
// tile of the product (xt x yt, column-major, summed over k in increasing
// tiles) goes to emit(x0, y0, xt, yt, tile). bp, ct: work arrays.
template <class Pack, class Emit>
void packed_product(const PackedFactor& P, int n, Vec& bp, Vec& ct, Pack pack, Emit emit) {
  const int m = P.m, k = P.k;
  if (m <= 0 || k <= 0 || n <= 0) return;
  const i64 panel = i64(kTile) * std::min(kTile, n);
  if (i64(bp.size()) < P.ktiles * panel) bp.resize(P.ktiles * panel);
  if (i64(ct.size()) < i64(kTile) * kTile) ct.resize(i64(kTile) * kTile);
  for (int y0 = 0; y0 < n; y0 += kTile) {
    const int yt = std::min(kTile, n - y0);
    for (int ki = 0; ki < P.ktiles; ++ki) {
      const int k0 = ki * kTile, kt = std::min(kTile, k - k0);
      pack(k0, y0, kt, yt, padded_oo_doubles(kt), bp.data() + ki * panel);
    }
    for (int x0 = 0, xi = 0; x0 < m; x0 += kTile, ++xi) {
      const int xt = std::min(kTile, m - x0);
      double* t = ct.data();
      for (i64 e = 0; e < i64(xt) * yt; ++e) t[e] = 0.0;
      for (int ki = 0; ki < P.ktiles; ++ki) {
        const int kt = std::min(kTile, k - ki * kTile);
        mat_mult_tile_kernel(P.p.data() + P.at[i64(xi) * P.ktiles + ki], bp.data() + ki * panel, t,
                             xt, padded_oo_doubles(kt), yt);
      }
      emit(x0, y0, xt, yt, t);
    }
  }
}

// One index change of one block with the integrals it reads, gathered once
// per set of orbitals: G[u][J] = M[u][.][.][.] over the orbitals u outside
// the changed index's space and the other three indices J (rest order).
struct GatheredChange {
  IndexChange c{};
  int dim[4] = {0, 0, 0, 0}, off[4] = {0, 0, 0, 0};
  i64 cols = 0;
  std::vector<int> u;
  // The block element of changed index f and others J: f * fstride + at[J].
  i64 fstride = 0;
  std::vector<i64> at;
  // G packed as the first factor of the block's change (G^T, cols x nu)
  // and of the orbital gradient (G, nu x cols).
  PackedFactor change, gradient;
};

// G: work array.
void gather_change(GatheredChange& g, Vec& G, const Vec& M, const Frame& f, Block b,
                   const IndexChange& c) {
  const int n = f.n;
  const i64 n2 = i64(n) * n, n3 = n2 * n;
  const int* s = kSlots[b];
  g.c = c;
  for (int k = 0; k < 4; ++k) {
    g.dim[k] = f.cnt[s[3 - k]];
    g.off[k] = space_offset(f, s[3 - k]);
  }
  const int r0 = c.rest[0], r1 = c.rest[1], r2 = c.rest[2];
  g.cols = i64(g.dim[r0]) * g.dim[r1] * g.dim[r2];
  const int lo = g.off[c.free], hi = lo + g.dim[c.free];
  g.u.clear();
  for (int u = 0; u < n; ++u)
    if (u < lo || u >= hi) g.u.push_back(u);
  const int nu = int(g.u.size());
  // The stride in M of each position of the element.
  i64 stride[4] = {0, 0, 0, 0};
  stride[c.m[0]] = n2;
  stride[c.m[1]] = n;
  stride[c.m[2]] = 1;
  const i64 base = g.off[c.m[0]] * n2 + i64(g.off[c.m[1]]) * n + g.off[c.m[2]];
  if (i64(G.size()) < nu * g.cols) G.resize(nu * g.cols);
  double* dst = G.data();
  for (const int u : g.u) {
    const double* mu = M.data() + u * n3 + base;
    for (int j0 = 0; j0 < g.dim[r0]; ++j0)
      for (int j1 = 0; j1 < g.dim[r1]; ++j1) {
        const double* row = mu + j0 * stride[r0] + j1 * stride[r1];
        for (int j2 = 0; j2 < g.dim[r2]; ++j2) *dst++ = row[j2 * stride[r2]];
      }
  }
  // The block's own strides: [i4][i3][i2][i1].
  i64 bs[4];
  bs[3] = 1;
  bs[2] = g.dim[3];
  bs[1] = bs[2] * g.dim[2];
  bs[0] = bs[1] * g.dim[1];
  g.fstride = bs[c.free];
  g.at.resize(g.cols);
  i64* a = g.at.data();
  for (int j0 = 0; j0 < g.dim[r0]; ++j0)
    for (int j1 = 0; j1 < g.dim[r1]; ++j1)
      for (int j2 = 0; j2 < g.dim[r2]; ++j2) *a++ = j0 * bs[r0] + j1 * bs[r1] + j2 * bs[r2];
  if (nu == 0 || g.cols == 0) {
    g.change.m = g.gradient.m = 0;
    return;
  }
  pack_factor(g.change, G.data(), int(g.cols), nu, 1);
  pack_factor(g.gradient, G.data(), nu, int(g.cols), -1);
}

// go[p][u] += the derivative of sum A . block when orbital p gains C_u, for
// the orbitals u of the spaces other than p's: for each of the four index
// changes, the gathered integrals times the weights (read through at).
void add_gathered_gradient(Vec& go, const GatheredChange* changes, const Vec& A, int n, Vec& bp,
                           Vec& ct) {
  for (int k = 0; k < 4; ++k) {
    const GatheredChange& g = changes[k];
    const int df = g.dim[g.c.free], lo = g.off[g.c.free];
    if (g.u.empty() || df == 0 || g.cols == 0) continue;
    auto pack = [&](int k0, int y0, int kt, int yt, int kp, double* panel) {
      for (int r = 0; r < yt; ++r) {
        const i64* a = g.at.data() + k0;
        const double* w = A.data() + (y0 + r) * g.fstride;
        double* row = panel + i64(r) * kp;
        int s = 0;
        for (; s < kt; ++s) row[s] = w[a[s]];
        for (; s < kp; ++s) row[s] = 0.0;
      }
    };
    auto emit = [&](int x0, int y0, int xt, int yt, const double* t) {
      for (int y = 0; y < yt; ++y) {
        double* gp = go.data() + i64(lo + y0 + y) * n;
        for (int x = 0; x < xt; ++x) gp[g.u[x0 + x]] += t[x + i64(y) * xt];
      }
    };
    packed_product(g.gradient, df, bp, ct, pack, emit);
  }
}

// out (overwritten): the first-order change of a block when every orbital p
// gains sum_u K[p][u] C_u (K zero within each space), each of the four index
// changes the gathered integrals times the generator's rows. Kc, bp, ct:
// work arrays.
void block_change_gathered(Vec& out, const GatheredChange* changes, const Vec& K, int n, Vec& Kc,
                           Vec& bp, Vec& ct) {
  const GatheredChange& g0 = changes[0];
  out.resize(i64(g0.dim[0]) * g0.dim[1] * g0.dim[2] * g0.dim[3]);
  // The first change (of i4) writes every element of the block.
  if (g0.u.empty() || g0.dim[0] == 0 || g0.cols == 0) std::fill(out.begin(), out.end(), 0.0);
  for (int k = 0; k < 4; ++k) {
    const GatheredChange& g = changes[k];
    const int nu = int(g.u.size()), df = g.dim[g.c.free], lo = g.off[g.c.free];
    if (nu == 0 || df == 0 || g.cols == 0) continue;
    if (i64(Kc.size()) < i64(nu) * df) Kc.resize(i64(nu) * df);
    for (int p = 0; p < df; ++p)
      for (int x = 0; x < nu; ++x) Kc[x + i64(p) * nu] = K[i64(lo + p) * n + g.u[x]];
    auto pack = [&](int k0, int y0, int kt, int yt, int kp, double* panel) {
      for (int r = 0; r < yt; ++r) {
        const double* kr = Kc.data() + i64(y0 + r) * nu + k0;
        double* row = panel + i64(r) * kp;
        int s = 0;
        for (; s < kt; ++s) row[s] = kr[s];
        for (; s < kp; ++s) row[s] = 0.0;
      }
    };
    const bool first = k == 0;
    auto emit = [&](int x0, int y0, int xt, int yt, const double* t) {
      for (int y = 0; y < yt; ++y) {
        const i64* a = g.at.data() + x0;
        double* o = out.data() + (y0 + y) * g.fstride;
        const double* ty = t + i64(y) * xt;
        if (first)
          for (int x = 0; x < xt; ++x) o[a[x]] = ty[x];
        else
          for (int x = 0; x < xt; ++x) o[a[x]] += ty[x];
      }
    };
    packed_product(g.change, df, bp, ct, pack, emit);
  }
}

// g[p][u] += sum_x S[p][x] M[u][x] for every p and u.
void add_orbital_gradient_all(Vec& g, const Vec& M, const Vec& S, int n) {
  const i64 n3 = i64(n) * n * n;
  mat_mult_blocked(M.data(), S.data(), g.data(), n, int(n3), n, 1.0, 1.0, -1, 1, 1);
}

// out[x][y] += go[x][y] - go[y][x] over the rows of space X and the columns
// of space Y (orbital indices): the derivative with respect to the rotation
// between X and Y of the sum whose orbital gradient is go[p][u] = <G_p, C_u>.
void add_rotation_of_orbital_gradient(Vec& out, const Vec& go, const Frame& f, int X, int Y) {
  const int n = f.n, ox = space_offset(f, X), oy = space_offset(f, Y);
  for (int x = 0; x < f.cnt[X]; ++x)
    for (int y = 0; y < f.cnt[Y]; ++y)
      out[i64(x) * f.cnt[Y] + y] += go[i64(ox + x) * n + oy + y] - go[i64(oy + y) * n + ox + x];
}

// What the response needs of fixed orbitals at every step: the
// determinant's density and Fock matrix, its Fock blocks, the integrals over
// all orbitals and the method's integral blocks.
struct OrbitalContext {
  Reference ref;
  Vec Foo, Fvv, Fvo, M;
  Integrals I;
  // CC0D: the quadratic intermediates of (T, vvoo) and of (vvoo, T), fixed
  // over the response and the multiplier steps.
  ick_quadratic_ccd_terms TI, IT;
  // The index changes of the method's blocks with their gathered integrals.
  GatheredChange changes[kBlocksOoDoubles][4];
  // Work arrays kept from step to step: the rotated integrals of a CC0D
  // response step (n^4), the orbital weights (n^4), the two halves of the
  // orbital integrals' transformation (also the gathered integrals before
  // they are packed), and the generator rows, panels and product tiles of
  // the products with the gathered integrals.
  mutable Vec N, Sw, half1, half2, Kc, Bp, Ct;
  mutable Integrals dI;  // the blocks' changes of a response step
};

// Fills x for the orbitals of in, reusing its arrays.
void refresh_context(OrbitalContext& x, mcm_oo_method m, const mcm_oo_input& in) {
  const int n = in.n;
  const Frame f = rows_of(in.C, n, in.nc, in.no);
  x.ref = reference_of(in);
  orbital_integrals(x.M, x.half1, x.half2, in.V, in.C, n);
  x.Foo = block_oo_doubles(x.ref.F, f, ko, ko);
  x.Fvv = block_oo_doubles(x.ref.F, f, kv, kv);
  x.Fvo = block_oo_doubles(x.ref.F, f, ko, kv);
  for (int k = 0; k < blocks_of(m); ++k) {
    x.I.b[k] = block_of_orbital_integrals(x.M, f, Block(k), false);
    for (int c = 0; c < 4; ++c)
      gather_change(x.changes[k][c], x.half1, x.M, f, Block(k), kIndexChanges[c]);
  }
  if (is_ccd(m)) {
    x.TI = ick_quadratic_ccd_form(in.T, x.I.b[vvoo].data(), in.no, n - in.nc - in.no);
    x.IT = ick_quadratic_ccd_form(x.I.b[vvoo].data(), in.T, in.no, n - in.nc - in.no);
  }
}

OrbitalContext context_of(mcm_oo_method m, const mcm_oo_input& in) {
  OrbitalContext x;
  refresh_context(x, m, in);
  return x;
}

// ΔD = sum of sym(C_X^T d_XY C_Y) over the correlation density blocks.
Vec density_correction(const Frame& f, const Vec& Lco, const Vec& Lcv, const Vec& dov,
                       const Vec& doo, const Vec& dvv) {
  const int n = f.n;
  Vec dD(i64(n) * n, 0.0);
  auto add = [&](const Vec& X, int SX, int SY) {
    if (f.cnt[SX] <= 0 || f.cnt[SY] <= 0) return;
    mcm_symmetric_product_add(X.data(), dD.data(), f.row[SY], f.row[SX], n, f.cnt[SY], f.cnt[SX]);
  };
  add(Lco, kc, ko);
  add(Lcv, kc, kv);
  add(dov, ko, kv);
  add(doo, ko, ko);
  add(dvv, kv, kv);
  return dD;
}

// A += x (2 Y - Y^T) of a doubles array.
void add_spin_adapted(Vec& A, const Vec& Y, double x, int no, int nv) {
  ick_t2_add_spin_adapted(Y.data(), A.data(), x, no, nv);
}

double pair_energy(const Vec& X, const Vec& Y, int no, int nv) {
  double e = 0.0;
  return ick_energy_t2_closed(X.data(), Y.data(), &e, no, nv);
}

// The correlation density blocks shared by the multiplier equations and the
// densities.
struct CorrelationBlocks {
  Vec dov, dooov, dovvv, doo, dvv, doooo, dovov, dvvvv, A;
};

} // namespace

mcm_oo_set::mcm_oo_set(int nc_, int no_, int nv_)
    : nc(nc_), no(no_), nv(nv_), co(i64(nc_) * no_, 0.0), cv(i64(nc_) * nv_, 0.0),
      ov(i64(no_) * nv_, 0.0), t2(i64(no_) * no_ * nv_ * nv_, 0.0) {}

void mcm_oo_set::zero() {
  for (Vec* x : {&co, &cv, &ov, &t2}) std::fill(x->begin(), x->end(), 0.0);
}

void mcm_oo_set::axpy(double x, const mcm_oo_set& y) {
  talvero::axpy_oo_doubles(co, x, y.co);
  talvero::axpy_oo_doubles(cv, x, y.cv);
  talvero::axpy_oo_doubles(ov, x, y.ov);
  talvero::axpy_oo_doubles(t2, x, y.t2);
}

std::array<double, 4> mcm_oo_set::norms() const {
  double e = 0.0;
  auto g1 = [&](const Vec& x) { return std::sqrt(2.0 * dot_oo_doubles(x.data(), x.data(), i64(x.size()))); };
  return {g1(co), g1(cv), g1(ov),
          std::sqrt(std::max(0.0, ick_energy_t2_closed(t2.data(), t2.data(), &e, no, nv)))};
}

namespace {

// The residuals over the method's integral blocks I of the orbitals of in.
void residuals_with(mcm_oo_method m, const mcm_oo_input& in, const Reference& ref, const Integrals& I,
                    mcm_oo_set& R, mcm_oo_energies& e) {
  const int n = in.n, no = in.no, nv = n - in.nc - in.no;
  const i64 n2 = i64(n) * n;
  const Frame f = rows_of(in.C, n, in.nc, in.no);
  e.e0 = dot_oo_doubles(in.H, ref.D.data(), n2) + dot_oo_doubles(ref.F.data(), ref.D.data(), n2);
  R.co = block_oo_doubles(ref.F, f, kc, ko);
  R.cv = block_oo_doubles(ref.F, f, kc, kv);
  e.Fcc = block_oo_doubles(ref.F, f, kc, kc);
  e.Foo = block_oo_doubles(ref.F, f, ko, ko);
  e.Fvv = block_oo_doubles(ref.F, f, kv, kv);
  const Vec Fvo = block_oo_doubles(ref.F, f, ko, kv);
  R.ov = Fvo;
  ick_t1_residual_from_t2(R.ov.data(), in.T, Fvo.data(), I.b[vooo].data(), I.b[vvvo].data(), no, nv);
  const Vec T(in.T, in.T + R.t2.size());
  e.e2 = pair_energy(I.b[vvoo], T, no, nv);
  R.t2 = I.b[vvoo];
  if (!is_ccd(m)) {
    ick_t2_fock_action(R.t2.data(), in.T, e.Foo.data(), e.Fvv.data(), no, nv, 1.0);
    return;
  }
  ick_t2_residual_t2_linear(R.t2.data(), in.T, e.Foo.data(), e.Fvv.data(), I.b[oooo].data(),
                            I.b[vovo].data(), I.b[vvoo].data(), I.b[vvvv].data(), no, nv);
  // The quadratic terms hold the disconnected E2 T: removed.
  axpy_oo_doubles(R.t2, -e.e2, T);
  ick_t2_residual_quadratic_ccd(R.t2.data(), in.T, in.T, I.b[vvoo].data(), no, nv, 1.0);
}

} // namespace

void mcm_oo_residuals(mcm_oo_method m, const mcm_oo_input& in, mcm_oo_set& R,
                      mcm_oo_energies& e) {
  residuals_with(m, in, reference_of(in), integrals_of(m, in.V, rows_of(in.C, in.n, in.nc, in.no)),
                 R, e);
}

namespace {

void residual_response(mcm_oo_method m, const mcm_oo_input& in, const OrbitalContext& ctx,
                       mcm_oo_set& W, const mcm_oo_set& X) {
  const int n = in.n, nd = in.nc + in.no, no = in.no, nv = n - nd;
  const Frame f = rows_of(in.C, n, in.nc, in.no);
  const Vec dC = orbital_change(f, X);
  const Frame d = rows_of<const double>(dC.data(), n, in.nc, in.no);
  const Reference& ref = ctx.ref;
  const Vec K = rotation_generator(f, X);
  const Vec dF = fock_change_of_rotation(ctx.M, K, n, nd);
  axpy_oo_doubles(W.co, 1.0, block_change(ref.F, dF, f, d, kc, ko));
  axpy_oo_doubles(W.cv, 1.0, block_change(ref.F, dF, f, d, kc, kv));
  const Vec &Foo = ctx.Foo, &Fvv = ctx.Fvv, &Fvo = ctx.Fvo;
  const Vec dFoo = block_change(ref.F, dF, f, d, ko, ko), dFvv = block_change(ref.F, dF, f, d, kv, kv),
            dFvo = block_change(ref.F, dF, f, d, ko, kv);
  const Integrals& I = ctx.I;
  // The blocks' changes: CC0D from the rotated integrals over all orbitals
  // (shared by its six blocks), CC02 from the gathered integrals of its
  // three.
  Integrals& dI = ctx.dI;
  if (is_ccd(m)) {
    rotated_integrals(ctx.N, ctx.M, K, f);
    for (int k = 0; k < blocks_of(m); ++k) dI.b[k] = block_of_orbital_integrals(ctx.N, f, Block(k), true);
  } else {
    for (int k = 0; k < blocks_of(m); ++k)
      block_change_gathered(dI.b[k], ctx.changes[k], K, n, ctx.Kc, ctx.Bp, ctx.Ct);
  }
  axpy_oo_doubles(W.ov, 1.0, dFvo);
  ick_t1_residual_from_t2(W.ov.data(), in.T, dFvo.data(), dI.b[vooo].data(), dI.b[vvvo].data(), no, nv);
  ick_t1_residual_from_t2(W.ov.data(), X.t2.data(), Fvo.data(), I.b[vooo].data(), I.b[vvvo].data(),
                          no, nv);
  axpy_oo_doubles(W.t2, 1.0, dI.b[vvoo]);
  if (!is_ccd(m)) {
    ick_t2_fock_action(W.t2.data(), in.T, dFoo.data(), dFvv.data(), no, nv, 1.0);
    ick_t2_fock_action(W.t2.data(), X.t2.data(), Foo.data(), Fvv.data(), no, nv, 1.0);
    return;
  }
  ick_t2_residual_t2_linear(W.t2.data(), in.T, dFoo.data(), dFvv.data(), dI.b[oooo].data(),
                            dI.b[vovo].data(), dI.b[vvoo].data(), dI.b[vvvv].data(), no, nv);
  ick_t2_residual_t2_linear(W.t2.data(), X.t2.data(), Foo.data(), Fvv.data(), I.b[oooo].data(),
                            I.b[vovo].data(), I.b[vvoo].data(), I.b[vvvv].data(), no, nv);
  const Vec T(in.T, in.T + W.t2.size());
  const double e2 = pair_energy(I.b[vvoo], T, no, nv);
  const double de = pair_energy(dI.b[vvoo], T, no, nv) + pair_energy(I.b[vvoo], X.t2, no, nv);
  axpy_oo_doubles(W.t2, -e2, X.t2);
  axpy_oo_doubles(W.t2, -de, T);
  // The quadratic terms' change: (T, dI) and (dT, I) on T, (T, I) on dT.
  ick_quadratic_ccd_terms q = ick_quadratic_ccd_form(in.T, dI.b[vvoo].data(), no, nv);
  ick_quadratic_ccd_add(q, ick_quadratic_ccd_form(X.t2.data(), I.b[vvoo].data(), no, nv));
  ick_quadratic_ccd_apply(W.t2.data(), q, in.T, 1.0);
  ick_quadratic_ccd_apply(W.t2.data(), ctx.TI, X.t2.data(), 1.0);
}

} // namespace

void mcm_oo_residual_response(mcm_oo_method m, const mcm_oo_input& in, mcm_oo_set& W,
                              const mcm_oo_set& X) {
  residual_response(m, in, context_of(m, in), W, X);
}

namespace {

// The right-hand side of the multiplier equations over the integrals over
// the orbitals of ctx.
void lagrangian_rhs_with(const mcm_oo_input& in, const OrbitalContext& ctx, mcm_oo_set& Z) {
  const int n = in.n, no = in.no, nv = n - in.nc - in.no;
  const Frame f = rows_of(in.C, n, in.nc, in.no);
  Z.cv = block_oo_doubles(ctx.ref.F, f, kc, kv);
  Z.ov = ctx.Fvo;
  Z.t2 = ctx.I.b[vvoo];
  const Vec T(in.T, in.T + Z.t2.size());
  Vec A(T.size(), 0.0);
  add_spin_adapted(A, T, 0.25, no, nv);
  // The orbital gradient of sum A . vvoo, go[p][u] = <G_p, C_u>, from the
  // gathered integrals.
  Vec go(i64(n) * n, 0.0);
  add_gathered_gradient(go, ctx.changes[vvoo], A, n, ctx.Bp, ctx.Ct);
  std::fill(Z.co.begin(), Z.co.end(), 0.0);
  add_rotation_of_orbital_gradient(Z.co, go, f, kc, ko);
  add_rotation_of_orbital_gradient(Z.cv, go, f, kc, kv);
  add_rotation_of_orbital_gradient(Z.ov, go, f, ko, kv);
  for (Vec* x : {&Z.co, &Z.cv, &Z.ov})
    for (double& z : *x) z *= 2.0;
  for (double& z : Z.t2) z *= 0.25;
}

} // namespace

void mcm_oo_lagrangian_rhs(const mcm_oo_input& in, mcm_oo_set& Z) {
  lagrangian_rhs_with(in, context_of(mcm_oo_method::cc02, in), Z);
}

namespace {

// The F-weighted part of the orbital gradient of the multiplier terms: the
// derivatives, at fixed F, of sum Lco Fco + Lcv Fcv + d_oo Foo + d_ov Fvo +
// d_vv Fvv.
void add_fock_weight_gradient(GradRows& g, const Vec& F, const Frame& f, const mcm_oo_set& L,
                              const CorrelationBlocks& b) {
  triple_gradient(L.co, F, f, kc, ko, g);
  triple_gradient(L.cv, F, f, kc, kv, g);
  triple_gradient(b.doo, F, f, ko, ko, g);
  triple_gradient(b.dov, F, f, ko, kv, g);
  triple_gradient(b.dvv, F, f, kv, kv, g);
}

// The four-index density blocks of a method with their integral blocks.
struct WeightedBlock {
  const Vec* A;
  Block b;
};
std::vector<WeightedBlock> four_index_weights(mcm_oo_method m, const CorrelationBlocks& d) {
  if (!is_ccd(m)) return {{&d.dooov, vooo}, {&d.A, vvoo}, {&d.dovvv, vvvo}};
  return {{&d.doooo, oooo}, {&d.dooov, vooo}, {&d.A, vvoo},
          {&d.dovov, vovo}, {&d.dovvv, vvvo}, {&d.dvvvv, vvvv}};
}

// The blocks at zero; doooo, dovov and dvvvv (read by CC0D only) empty
// unless ccd.
CorrelationBlocks zero_blocks(int no, int nv, bool ccd) {
  const i64 o = no, v = nv, c = ccd ? 1 : 0;
  return {Vec(o * v, 0.0),             Vec(o * o * o * v, 0.0), Vec(o * v * v * v, 0.0),
          Vec(o * o, 0.0),             Vec(v * v, 0.0),         Vec(c * o * o * o * o, 0.0),
          Vec(c * o * v * o * v, 0.0), Vec(c * v * v * v * v, 0.0), Vec(o * o * v * v, 0.0)};
}

// P += the adjoint of the blocks' transformations applied to their
// weights, then P symmetrised over the eight permutations (when a block is
// not empty): the weights placed over the orbitals, X[p][q][r][t] for the
// orbitals p of the spaces of the blocks' first index, and the four indices
// taken back to the basis one at a time, each a blocked product that puts
// the new index first. X and Y: work arrays.
void back_transform_weights(const std::vector<WeightedBlock>& weights, double* P, const Frame& f,
                            Vec& X, Vec& Y) {
  const int n = f.n;
  const i64 n2 = i64(n) * n, n3 = n2 * n;
  int lo = n, hi = 0;
  for (const WeightedBlock& w : weights) {
    if (block_size(f, w.b) == 0) continue;
    const int sp = kSlots[w.b][3];
    lo = std::min(lo, space_offset(f, sp));
    hi = std::max(hi, space_offset(f, sp) + f.cnt[sp]);
  }
  if (hi <= lo) return;
  const int np = hi - lo;
  X.assign(np * n3, 0.0);
  Y.resize(np * n3);
  for (const WeightedBlock& w : weights) {
    if (block_size(f, w.b) == 0) continue;
    const int* s = kSlots[w.b];
    const int d1 = f.cnt[s[0]], d2 = f.cnt[s[1]], d3 = f.cnt[s[2]], d4 = f.cnt[s[3]];
    const int o1 = space_offset(f, s[0]), o2 = space_offset(f, s[1]), o3 = space_offset(f, s[2]),
              o4 = space_offset(f, s[3]) - lo;
    const double* a = w.A->data();
    for (int i4 = 0; i4 < d4; ++i4)
      for (int i3 = 0; i3 < d3; ++i3)
        for (int i2 = 0; i2 < d2; ++i2, a += d1) {
          double* x = X.data() + (o4 + i4) * n3 + i64(o2 + i2) * n2 + i64(o3 + i3) * n + o1;
          for (int i1 = 0; i1 < d1; ++i1) x[i1] += a[i1];
        }
  }
  // Y[d][p][q][r], X[c][d][p][q], Y[b][c][d][p], then P[a][b][c][d] +=
  // sum_p C[p][a] Y[b][c][d][p] over the orbitals p of the range.
  const double* C = f.row[kc];
  mat_mult_blocked(X.data(), C, Y.data(), int(np * n2), n, n, 1.0, 0.0, -1, -1, 1);
  mat_mult_blocked(Y.data(), C, X.data(), int(np * n2), n, n, 1.0, 0.0, -1, -1, 1);
  mat_mult_blocked(X.data(), C, Y.data(), int(np * n2), n, n, 1.0, 0.0, -1, -1, 1);
  mat_mult_blocked(Y.data(), C + i64(lo) * n, P, int(n3), np, n, 1.0, 1.0, -1, -1, 1);
  mcm_symmetrise_eightfold(P, n);
}

} // namespace

namespace {

void lagrangian_residual(mcm_oo_method m, const mcm_oo_input& in, const OrbitalContext& ctx,
                         mcm_oo_set& R, const mcm_oo_set& L) {
  const int n = in.n, no = in.no, nv = n - in.nc - in.no;
  const Frame f = rows_of(in.C, n, in.nc, in.no);
  const Reference& ref = ctx.ref;
  const Vec &Foo = ctx.Foo, &Fvv = ctx.Fvv, &Fvo = ctx.Fvo;
  const Integrals& I = ctx.I;
  const Vec T(in.T, in.T + L.t2.size());
  Vec Lq = L.ov;
  for (double& x : Lq) x *= 0.25;
  ick_t2_residual_from_t1(R.t2.data(), Lq.data(), Fvo.data(), I.b[vooo].data(), I.b[vvvo].data(),
                          no, nv);
  CorrelationBlocks b = zero_blocks(no, nv, is_ccd(m));
  add_spin_adapted(b.A, L.t2, 2.0, no, nv);
  if (!is_ccd(m)) {
    ick_t2_fock_action(R.t2.data(), L.t2.data(), Foo.data(), Fvv.data(), no, nv, 1.0);
  } else {
    ick_t2_residual_t2_linear(R.t2.data(), L.t2.data(), Foo.data(), Fvv.data(), I.b[oooo].data(),
                              I.b[vovo].data(), I.b[vvoo].data(), I.b[vvvv].data(), no, nv);
    const double e2 = pair_energy(I.b[vvoo], T, no, nv), eL = pair_energy(L.t2, T, no, nv);
    axpy_oo_doubles(R.t2, -eL, I.b[vvoo]);
    axpy_oo_doubles(R.t2, -e2, L.t2);
    ick_t2_residual_quadratic_ccd(R.t2.data(), L.t2.data(), I.b[vvoo].data(), in.T, no, nv, 1.0);
    ick_quadratic_ccd_apply(R.t2.data(), ctx.IT, L.t2.data(), 1.0);
  }
  b.dov = L.ov;
  Vec Lh = L.ov;
  for (double& x : Lh) x *= 0.5;
  ick_t1_contract_spin_adapted(Lh.data(), in.T, b.dov.data(), b.dooov.data(), b.dovvv.data(), no, nv);
  const bool ccd = is_ccd(m);
  for (auto [X, Y] : {std::pair{&L.t2, &T}, std::pair{&T, &L.t2}})
    ick_densities_from_t2_pair(X->data(), Y->data(), b.doo.data(), b.dvv.data(),
                               ccd ? b.doooo.data() : nullptr, ccd ? b.dovov.data() : nullptr,
                               ccd ? b.A.data() : nullptr, ccd ? b.dvvvv.data() : nullptr, no, nv);
  if (ccd) {
    const double eL = pair_energy(L.t2, T, no, nv);
    add_spin_adapted(b.A, T, -2.0 * eL, no, nv);
    Vec Y(T.size(), 0.0);
    ick_t2_residual_quadratic_ccd(Y.data(), in.T, in.T, L.t2.data(), no, nv, 1.0);
    add_spin_adapted(b.A, Y, 2.0, no, nv);
  }
  // The orbital gradient in the orbital basis, go[p][u] = <G_p, C_u>: the
  // Fock-weighted part from its coefficient gradient, the four-index part
  // from the integrals over the orbitals.
  Vec G(i64(n) * n, 0.0);
  GradRows g = rows_of(G.data(), n, in.nc, in.no);
  add_fock_weight_gradient(g, ref.F, f, L, b);
  Vec go(i64(n) * n, 0.0);
  for (int p = 0; p < n; ++p)
    for (int u = 0; u < n; ++u) go[i64(p) * n + u] = dot_oo_doubles(G.data() + i64(p) * n, in.C + i64(u) * n, n);
  for (const WeightedBlock& w : four_index_weights(m, b))
    add_gathered_gradient(go, ctx.changes[w.b], *w.A, n, ctx.Bp, ctx.Ct);
  add_rotation_of_orbital_gradient(R.co, go, f, kc, ko);
  add_rotation_of_orbital_gradient(R.cv, go, f, kc, kv);
  add_rotation_of_orbital_gradient(R.ov, go, f, ko, kv);
  // The change of F with the density, Q = 4 J(ΔD) - 2 K(ΔD), on the
  // core-virtual and occupied-virtual blocks, over the orbitals: ΔD =
  // C^T Dmo C with Dmo the symmetrised density blocks, so that
  // Q[r][s] = sum_pq Dmo[p][q] (4 (rs|pq) - 2 (rp|sq)).
  const i64 n2 = i64(n) * n, n3 = n2 * n;
  Vec Dmo(n2, 0.0);
  auto place = [&](const Vec& X, int SX, int SY) {
    const int ox = space_offset(f, SX), oy = space_offset(f, SY), cy = f.cnt[SY];
    for (int x = 0; x < f.cnt[SX]; ++x)
      for (int y = 0; y < cy; ++y) {
        const double h = 0.5 * X[i64(x) * cy + y];
        Dmo[i64(ox + x) * n + oy + y] += h;
        Dmo[i64(oy + y) * n + ox + x] += h;
      }
  };
  place(L.co, kc, ko);
  place(L.cv, kc, kv);
  place(b.dov, ko, kv);
  place(b.doo, ko, ko);
  place(b.dvv, kv, kv);
  const int nd = in.nc + in.no;
  for (int r = 0; r < nd; ++r)
    for (int a = 0; a < nv; ++a) {
      const i64 t = nd + a;
      const double* rs = ctx.M.data() + r * n3 + t * n2;  // (rs|pq) over pq
      double q = 0.0;
      for (int p = 0; p < n; ++p) {
        const double* rp = ctx.M.data() + r * n3 + i64(p) * n2 + t * n;  // (rp|sq) over q
        const double* dp = Dmo.data() + i64(p) * n;
        for (int u = 0; u < n; ++u) q += dp[u] * (4.0 * rs[i64(p) * n + u] - 2.0 * rp[u]);
      }
      if (r < in.nc)
        R.cv[i64(r) * nv + a] += q;
      else
        R.ov[i64(r - in.nc) * nv + a] += q;
    }
}

} // namespace

void mcm_oo_lagrangian_residual(mcm_oo_method m, const mcm_oo_input& in, mcm_oo_set& R,
                                const mcm_oo_set& L) {
  lagrangian_residual(m, in, context_of(m, in), R, L);
}

namespace {

void densities_with(mcm_oo_method m, const mcm_oo_input& in, const OrbitalContext& ctx,
                    const mcm_oo_set& L, double* W, double* D, double* P) {
  const int n = in.n, nd = in.nc + in.no, no = in.no, nv = n - nd;
  const i64 n2 = i64(n) * n;
  const Frame f = rows_of(in.C, n, in.nc, in.no);
  const Vec T(in.T, in.T + L.t2.size());
  CorrelationBlocks b = zero_blocks(no, nv, is_ccd(m));
  ick_t1_contract_spin_adapted(L.ov.data(), in.T, b.dov.data(), b.dooov.data(), b.dovvv.data(), no, nv);
  for (double& x : b.dov) x *= 0.5;
  axpy_oo_doubles(b.dov, 1.0, L.ov);
  add_spin_adapted(b.A, T, 1.0, no, nv);
  add_spin_adapted(b.A, L.t2, 4.0, no, nv);
  if (!is_ccd(m)) {
    ick_densities_from_t2_pair(L.t2.data(), in.T, b.doo.data(), b.dvv.data(), nullptr, nullptr,
                               nullptr, nullptr, no, nv);
    ick_densities_from_t2_pair(in.T, L.t2.data(), b.doo.data(), b.dvv.data(), nullptr, nullptr,
                               nullptr, nullptr, no, nv);
  } else {
    Vec L4 = L.t2;
    for (double& x : L4) x *= 4.0;
    ick_densities_from_t2_pair(L4.data(), in.T, b.doo.data(), b.dvv.data(), b.doooo.data(),
                               b.dovov.data(), b.A.data(), b.dvvvv.data(), no, nv);
    for (Vec* x : {&b.doo, &b.dvv})
      for (double& y : *x) y *= 0.5;
    add_spin_adapted(b.A, T, -pair_energy(L4, T, no, nv), no, nv);
    Vec Y(T.size(), 0.0);
    ick_t2_residual_quadratic_ccd(Y.data(), in.T, in.T, L4.data(), no, nv, 1.0);
    add_spin_adapted(b.A, Y, 1.0, no, nv);
  }
  const Reference& ref = ctx.ref;
  const Vec dD = density_correction(f, L.co, L.cv, b.dov, b.doo, b.dvv);
  Vec G(n2, 0.0);
  GradRows g = rows_of(G.data(), n, in.nc, in.no);
  add_fock_weight_gradient(g, ref.F, f, L, b);
  Vec F = ref.F;
  add_jk(F, dD, in.V, n, 2.0, 1.0);
  for (int p = 0; p < nd; ++p) {
    const double* c = in.C + i64(p) * n;
    double* gp = G.data() + i64(p) * n;
    for (int x = 0; x < n; ++x) gp[x] += 2.0 * dot_oo_doubles(F.data() + i64(x) * n, c, n);
  }
  std::fill(P, P + n2 * n2, 0.0);
  mcm_coulomb_density_add(ref.D.data(), ref.D.data(), P, n, 2.0);
  mcm_exchange_density_add(ref.D.data(), ref.D.data(), P, n, 1.0);
  mcm_coulomb_density_add(dD.data(), ref.D.data(), P, n, 4.0);
  mcm_exchange_density_add(dD.data(), ref.D.data(), P, n, 2.0);
  for (i64 k = 0; k < n2; ++k) D[k] = 2.0 * (ref.D[k] + dD[k]);
  for (double& x : G) x *= 2.0;
  // The orbital gradient go[p][q] = <G_p, C_q>: the parts above from G, the
  // four-index part from the integrals over the orbitals.
  Vec& Sw = ctx.Sw;
  Sw.assign(ctx.M.size(), 0.0);
  const std::vector<WeightedBlock> weights = four_index_weights(m, b);
  for (const WeightedBlock& w : weights) scatter_orbital_weights(Sw, f, *w.A, w.b);
  Vec work;
  back_transform_weights(weights, P, f, ctx.N, work);
  Vec go(n2);
  for (int p = 0; p < n; ++p)
    for (int q = 0; q < n; ++q)
      go[i64(p) * n + q] = dot_oo_doubles(G.data() + i64(p) * n, in.C + i64(q) * n, n);
  add_orbital_gradient_all(go, ctx.M, Sw, n);
  // Wmo = (go + go^T)/2; W = -1/2 C^T Wmo C.
  Vec Wmo(n2);
  for (int p = 0; p < n; ++p)
    for (int q = 0; q < n; ++q)
      Wmo[i64(p) * n + q] = 0.5 * (go[i64(p) * n + q] + go[i64(q) * n + p]);
  Vec X(n2, 0.0); // Wmo C
  for (int p = 0; p < n; ++p)
    for (int q = 0; q < n; ++q) {
      const double w = Wmo[i64(p) * n + q];
      if (w == 0.0) continue;
      const double* cq = in.C + i64(q) * n;
      double* xp = X.data() + i64(p) * n;
      for (int y = 0; y < n; ++y) xp[y] += w * cq[y];
    }
  std::fill(W, W + n2, 0.0);
  for (int p = 0; p < n; ++p) {
    const double* cp = in.C + i64(p) * n;
    const double* xp = X.data() + i64(p) * n;
    for (int x = 0; x < n; ++x) {
      if (cp[x] == 0.0) continue;
      for (int y = 0; y < n; ++y) W[i64(x) * n + y] -= 0.5 * cp[x] * xp[y];
    }
  }
}

} // namespace

void mcm_oo_densities(mcm_oo_method m, const mcm_oo_input& in, const mcm_oo_set& L, double* W,
                      double* D, double* P) {
  densities_with(m, in, context_of(m, in), L, W, D, P);
}

void mcm_oo_rotate(double* C, const mcm_oo_set& X, int n) {
  double* Cc = C;
  double* Co = C + i64(X.nc) * n;
  double* Cv = Co + i64(X.no) * n;
  if (X.nc > 0 && X.no > 0) vec_rotate_by_angles(Cc, Co, X.co.data(), n, X.nc, X.no);
  if (X.nc > 0 && X.nv > 0) vec_rotate_by_angles(Cc, Cv, X.cv.data(), n, X.nc, X.nv);
  if (X.no > 0 && X.nv > 0) vec_rotate_by_angles(Co, Cv, X.ov.data(), n, X.no, X.nv);
}

namespace {

// Y += Q / Δ with the Fock diagonals of the three spaces.
void update_by_denominators(mcm_oo_set& Y, const mcm_oo_set& Q, const mcm_oo_energies& e) {
  ick_t1_update_denominators(Y.co.data(), Q.co.data(), e.Fcc.data(), e.Foo.data(), Y.nc, Y.no, 0.0);
  ick_t1_update_denominators(Y.cv.data(), Q.cv.data(), e.Fcc.data(), e.Fvv.data(), Y.nc, Y.nv, 0.0);
  ick_t1_update_denominators(Y.ov.data(), Q.ov.data(), e.Foo.data(), e.Fvv.data(), Y.no, Y.nv, 0.0);
  ick_t2_update_denominators(Y.t2.data(), Q.t2.data(), e.Foo.data(), e.Fvv.data(), Y.no, Y.nv, 0.0);
}

bool converged_oo_doubles(const std::array<double, 4>& g) { return g[0] + g[1] + g[2] + g[3] < 1e-9; }

const char* method_name(mcm_oo_method m) { return is_ccd(m) ? "CC0D" : "CC02"; }

// The symmetric m x m block, packed, diagonalised: its eigenvectors rotate
// the m orbital rows and its eigenvalues (ascending) go to eps.
void semicanonical_oo_doubles(const Vec& B, double* rows, double* eps, int m, int n) {
  if (m <= 0) return;
  Vec p(i64(m) * (m + 1) / 2);
  i64 k = 0;
  for (int i = 0; i < m; ++i)
    for (int j = 0; j <= i; ++j) p[k++] = 0.5 * (B[i64(i) * m + j] + B[i64(j) * m + i]);
  eig_jacobi(p.data(), rows, eps, m, n);
}

} // namespace

namespace {

void solve(mcm_oo_method m, const mcm_oo_solve_args& a, double* energy) {
  const int n = a.n, nc = a.nc, no = a.no, nv = n - nc - no;
  const i64 n2 = i64(n) * n;
  const Vec S = mcm_read_all(a.model.S, n2), H = mcm_read_all(a.model.H, n2),
            V = mcm_read_all(a.model.V, n2 * n2);
  Vec C = mcm_read_all(a.model.orbitals, n2);
  {
    Vec Sp(i64(n) * (n + 1) / 2);
    i64 k = 0;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j) Sp[k++] = S[i64(i) * n + j];
    // The orbitals are of unit norm: a remainder below 1e-8 after projection
    // is a dependent one. A zero bound would keep an exact repeat by its
    // rounding remainder (about 1e-16) and scale that up to garbage.
    if (orth_gram_schmidt_drop(Sp.data(), C.data(), n, n, 1e-8) != n) {
      std::printf("\n %s: the starting orbitals are linearly dependent in the overlap metric\n",
                  method_name(m));
      run_abort();
    }
  }
  mcm_oo_set R(nc, no, nv), X(nc, no, nv), W(nc, no, nv), L(nc, no, nv);
  Vec T(R.t2.size(), 0.0);
  mcm_oo_energies e;
  const mcm_oo_input in{H.data(), V.data(), C.data(), T.data(), n, nc, no};
  constexpr int kMacro = 64, kInner = 16, kMultiplier = 64;
  bool done = false;
  // The integrals over the orbitals of the current step: the residuals, the
  // response steps and, once converged, the multiplier equations.
  OrbitalContext ctx;
  for (int it = 0; it < kMacro && !done; ++it) {
    // The arrays stay allocated from one macro-iteration to the next.
    refresh_context(ctx, m, in);
    residuals_with(m, in, ctx.ref, ctx.I, R, e);
    e.e0 += a.enuc;
    *energy = e.e0 + e.e2;
    std::printf("E0=%15.10lf\nE2=%15.10lf\nE =%15.10lf\n", e.e0, e.e2, e.e0 + e.e2);
    const auto g = R.norms();
    std::printf("it=%2d: E=%15.10lf g=%10.8lf,%10.8lf,%10.8lf,%10.8lf\n", it, e.e0 + e.e2, g[0],
                g[1], g[2], g[3]);
    std::fflush(stdout);
    if (converged_oo_doubles(g)) {
      done = true;
      break;
    }
    X.zero();
    update_by_denominators(X, R, e);
    for (int k = 0; k < kInner; ++k) {
      W = R;
      residual_response(m, in, ctx, W, X);
      const auto w = W.norms();
      std::printf("it=%2d:                   g=%10.8lf,%10.8lf,%10.8lf,%10.8lf\n", k, w[0], w[1],
                  w[2], w[3]);
      std::fflush(stdout);
      update_by_denominators(X, W, e);
      if (converged_oo_doubles(w)) break;
    }
    mcm_oo_rotate(C.data(), X, n);
    axpy_oo_doubles(T, 1.0, X.t2);
  }
  if (!done) {
    std::printf("\n %s: the orbital and doubles equations did not converge in %d iterations\n",
                method_name(m), kMacro);
    run_abort();
  }
  rec_write_as(a.model.orbitals, C.data(), n2);
  if (!a.densities) return;

  mcm_oo_set& Z = W;
  lagrangian_rhs_with(in, ctx, Z);
  done = false;
  for (int k = 0; k < kMultiplier; ++k) {
    R.zero();
    lagrangian_residual(m, in, ctx, R, L);
    R.axpy(1.0, Z);
    const auto g = R.norms();
    std::printf("it=%2d: g=%10.8lf,%10.8lf,%10.8lf,%10.8lf\n", k, g[0], g[1], g[2], g[3]);
    std::fflush(stdout);
    if (converged_oo_doubles(g)) {
      done = true;
      break;
    }
    update_by_denominators(L, R, e);
  }
  if (!done) {
    std::printf("\n %s: the multiplier equations did not converge in %d iterations\n",
                method_name(m), kMultiplier);
    run_abort();
  }
  Vec Wd(n2), D(n2), P(n2 * n2);
  densities_with(m, in, ctx, L, Wd.data(), D.data(), P.data());
  const double ed = dot_oo_doubles(H.data(), D.data(), n2) + a.enuc + dot_oo_doubles(V.data(), P.data(), n2 * n2);
  std::printf(" E(D)=%15.10lf\n", ed);
  std::fflush(stdout);
  rec_write_as(a.W, Wd.data(), n2);
  rec_write_as(a.D, D.data(), n2);
  rec_write_as(a.P, P.data(), n2 * n2);
  Vec eps(n, 0.0);
  semicanonical_oo_doubles(e.Fcc, C.data(), eps.data(), nc, n);
  semicanonical_oo_doubles(e.Foo, C.data() + i64(nc) * n, eps.data() + nc, no, n);
  semicanonical_oo_doubles(e.Fvv, C.data() + i64(nc + no) * n, eps.data() + nc + no, nv, n);
  rec_write_as(a.model.energies, eps.data(), n);
  rec_write_as(a.model.orbitals, C.data(), n2);
}

} // namespace

void mcm_oo_solve(mcm_oo_method m, const mcm_oo_solve_args& a, double* energy) {
  try {
    solve(m, a, energy);
  } catch (const std::bad_alloc&) {
    const double n4 = double(a.n) * a.n * a.n * a.n;
    std::printf("\n %s: not enough memory for the arrays of %d basis functions (several arrays of"
                " n^4 doubles, %.1f MiB each)\n",
                method_name(m), a.n, 8.0 * n4 / 1048576.0);
    run_abort();
  }
}

} // namespace talvero
