#include "numeric/kernels/harmonic_rotations.hpp"

#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"

#include <cmath>

namespace talvero {

namespace {

// Degree-2 monomial of x_i x_j.
constexpr int mono2[3][3] = {{0, 3, 4}, {3, 1, 5}, {4, 5, 2}};

// Degree-3 monomial of x_i x_j x_k.
struct Mono3 {
  int idx[3][3][3];
  constexpr Mono3() : idx{} {
    // Sorted triples in table order.
    constexpr int list[10][3] = {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {0, 0, 1}, {0, 0, 2},
                                 {0, 1, 1}, {1, 1, 2}, {0, 2, 2}, {1, 2, 2}, {0, 1, 2}};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        for (int k = 0; k < 3; ++k) {
          int s[3] = {i, j, k};
          for (int x = 0; x < 2; ++x)
            for (int y = 0; y < 2 - x; ++y)
              if (s[y] > s[y + 1]) {
                const int t = s[y];
                s[y] = s[y + 1];
                s[y + 1] = t;
              }
          for (int g = 0; g < 10; ++g)
            if (list[g][0] == s[0] && list[g][1] == s[1] && list[g][2] == s[2]) idx[i][j][k] = g;
        }
  }
};
constexpr Mono3 mono3{};

// Column pairs and triples of the accumulation groups.
constexpr int pairs2[6][2] = {{0, 0}, {1, 1}, {2, 2}, {0, 1}, {0, 2}, {1, 2}};
constexpr int triples3[10][3] = {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {0, 0, 1}, {0, 0, 2},
                                 {1, 1, 0}, {1, 1, 2}, {2, 2, 0}, {2, 2, 1}, {0, 1, 2}};

// Process-wide expansion tables of l = 2 and 3, built on the first call.
double A2t[30], B2t[30], A3t[70], B3t[70];
bool tables_pending = true;

// (l = 1) rows and columns of R in the order (z, x, y).
constexpr int sigma[3] = {2, 0, 1};

void reorder_l1(double* blk, const double* M) {
  for (int mu = 0; mu < 3; ++mu)
    for (int nu = 0; nu < 3; ++nu) blk[3 * mu + nu] = M[sigma[mu] + 3 * sigma[nu]];
}

// blk (row by row) = B N A for the monomial map N held in T (column g =
// group g): first X = N^T B^T (q x d), then blk = A^T X, column-major.
void harmonic_block(double* blk, const double* T, const double* A, const double* B, int q,
                    int d, double* X) {
  mat_mult_blocked(T, B, X, q, q, d, 1.0, 0.0, -1, -1, 1);
  mat_mult_blocked(A, X, blk, d, q, d, 1.0, 0.0, -1, 1, 1);
}

} // namespace

void spf_harmonic_d_tables_init(double* A2, double* B2) {
  const double r5 = std::sqrt(5.0), r15 = std::sqrt(15.0);
  vec_fill(A2, 30, 0.0);
  vec_fill(B2, 30, 0.0);
  // A_2 (6 x 5): column mu = monomial coefficients of S_2mu.
  A2[0] = -r5 / 2; // S20: xx, yy, zz
  A2[1] = -r5 / 2;
  A2[2] = r5;
  A2[6 + 4] = r15;      // S21: xz
  A2[12 + 5] = r15;     // S2-1: yz
  A2[18 + 0] = r15 / 2; // S22: xx, yy
  A2[18 + 1] = -r15 / 2;
  A2[24 + 3] = r15; // S2-2: xy
  // B_2 (5 x 6): c0 = zz/sqrt5, c1 = xz/sqrt15, c2 = yz/sqrt15,
  // c3 = (xx - yy)/sqrt15, c4 = xy/sqrt15.
  auto b = [B2](int mu, int e, double v) { B2[mu + 5 * e] = v; };
  b(0, 2, 1 / r5);
  b(1, 4, 1 / r15);
  b(2, 5, 1 / r15);
  b(3, 0, 1 / r15);
  b(3, 1, -1 / r15);
  b(4, 3, 1 / r15);
}

void spf_harmonic_f_tables_init(double* A3, double* B3) {
  const double r7 = std::sqrt(7.0), r42 = std::sqrt(42.0), r105 = std::sqrt(105.0),
               r70 = std::sqrt(70.0);
  enum { xxx, yyy, zzz, xxy, xxz, xyy, yyz, xzz, yzz, xyz };
  vec_fill(A3, 70, 0.0);
  vec_fill(B3, 70, 0.0);
  auto a = [A3](int mu, int e, double v) { A3[e + 10 * mu] = v; };
  a(0, zzz, r7); // (sqrt7/2) z(2z^2 - 3x^2 - 3y^2)
  a(0, xxz, -1.5 * r7);
  a(0, yyz, -1.5 * r7);
  a(1, xzz, r42); // (sqrt42/4) x(4z^2 - x^2 - y^2)
  a(1, xxx, -r42 / 4);
  a(1, xyy, -r42 / 4);
  a(2, yzz, r42); // (sqrt42/4) y(4z^2 - x^2 - y^2)
  a(2, xxy, -r42 / 4);
  a(2, yyy, -r42 / 4);
  a(3, xxz, r105 / 2); // (sqrt105/2) z(x^2 - y^2)
  a(3, yyz, -r105 / 2);
  a(4, xyz, r105); // sqrt105 xyz
  a(5, xxx, r70 / 4); // (sqrt70/4) x(x^2 - 3y^2)
  a(5, xyy, -3 * r70 / 4);
  a(6, xxy, 3 * r70 / 4); // (sqrt70/4) y(3x^2 - y^2)
  a(6, yyy, -r70 / 4);
  auto b = [B3](int mu, int e, double v) { B3[mu + 7 * e] = v; };
  b(0, zzz, 1 / r7);
  b(1, xzz, 1 / r42);
  b(2, yzz, 1 / r42);
  b(3, xxz, 1 / r105);
  b(3, yyz, -1 / r105);
  b(4, xyz, 1 / r105);
  b(5, xxx, 1 / r70);
  b(5, xyy, -1 / r70);
  b(6, xxy, 1 / r70);
  b(6, yyy, -1 / r70);
}

void spf_quadratic_rotation_accumulate(double* T, const double* U, const double* V) {
  for (int g = 0; g < 6; ++g) {
    const double* u = U + 3 * pairs2[g][0];
    const double* v = V + 3 * pairs2[g][1];
    double* t = T + 6 * g;
    if (g < 3) {
      for (int i = 0; i < 3; ++i) t[i] += u[i] * v[i];
      for (int i = 0; i < 3; ++i)
        for (int j = i + 1; j < 3; ++j) t[mono2[i][j]] += 2.0 * u[i] * v[j];
    } else {
      for (int i = 0; i < 3; ++i) t[i] += u[i] * v[i];
      for (int i = 0; i < 3; ++i)
        for (int j = i + 1; j < 3; ++j) t[mono2[i][j]] += u[i] * v[j] + u[j] * v[i];
    }
  }
}

void spf_cubic_rotation_accumulate(double* T, const double* U, const double* V, const double* W) {
  for (int g = 0; g < 10; ++g) {
    const double* u = U + 3 * triples3[g][0];
    const double* v = V + 3 * triples3[g][1];
    const double* w = W + 3 * triples3[g][2];
    double* t = T + 10 * g;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        const double uv = u[i] * v[j];
        for (int k = 0; k < 3; ++k) t[mono3.idx[i][j][k]] += uv * w[k];
      }
  }
}

void spf_harmonic_tables(double* const* out, const double* Rd, int lmax, int order) {
  if (tables_pending) {
    spf_harmonic_d_tables_init(A2t, B2t);
    spf_harmonic_f_tables_init(A3t, B3t);
    tables_pending = false;
  }
  const int nd1 = order >= 1 ? 3 : 0, nd2 = order >= 2 ? 6 : 0;
  const double* R = Rd;
  const double* d1 = Rd + 9;  // dR/dp_k at 9k
  const double* d2 = Rd + 36; // d2R for pair q at 9q
  // Pair (i, j) of second-derivative slot q.
  constexpr int pi[6] = {0, 1, 1, 2, 2, 2}, pj[6] = {0, 0, 1, 0, 1, 2};

  out[0][0] = 1.0;
  vec_fill(out[0] + 1, nd1 + nd2, 0.0);
  if (lmax < 1) return;

  reorder_l1(out[1], R);
  for (int k = 0; k < nd1; ++k) reorder_l1(out[1] + 9 * (1 + k), d1 + 9 * k);
  for (int q = 0; q < nd2; ++q) reorder_l1(out[1] + 9 * (4 + q), d2 + 9 * q);
  if (lmax < 2) return;

  double T[100], X[70];
  {
    double* o = out[2];
    vec_fill(T, 36, 0.0);
    spf_quadratic_rotation_accumulate(T, R, R);
    harmonic_block(o, T, A2t, B2t, 6, 5, X);
    for (int k = 0; k < nd1; ++k) {
      const double* dk = d1 + 9 * k;
      vec_fill(T, 36, 0.0);
      spf_quadratic_rotation_accumulate(T, dk, R);
      spf_quadratic_rotation_accumulate(T, R, dk);
      harmonic_block(o + 25 * (1 + k), T, A2t, B2t, 6, 5, X);
    }
    for (int q = 0; q < nd2; ++q) {
      const double *di = d1 + 9 * pi[q], *dj = d1 + 9 * pj[q], *dq = d2 + 9 * q;
      vec_fill(T, 36, 0.0);
      spf_quadratic_rotation_accumulate(T, di, dj);
      spf_quadratic_rotation_accumulate(T, dj, di);
      spf_quadratic_rotation_accumulate(T, dq, R);
      spf_quadratic_rotation_accumulate(T, R, dq);
      harmonic_block(o + 25 * (4 + q), T, A2t, B2t, 6, 5, X);
    }
  }
  if (lmax < 3) return;

  double* o = out[3];
  vec_fill(T, 100, 0.0);
  spf_cubic_rotation_accumulate(T, R, R, R);
  harmonic_block(o, T, A3t, B3t, 10, 7, X);
  for (int k = 0; k < nd1; ++k) {
    const double* dk = d1 + 9 * k;
    vec_fill(T, 100, 0.0);
    spf_cubic_rotation_accumulate(T, dk, R, R);
    spf_cubic_rotation_accumulate(T, R, dk, R);
    spf_cubic_rotation_accumulate(T, R, R, dk);
    harmonic_block(o + 49 * (1 + k), T, A3t, B3t, 10, 7, X);
  }
  for (int q = 0; q < nd2; ++q) {
    const double *di = d1 + 9 * pi[q], *dj = d1 + 9 * pj[q], *dq = d2 + 9 * q;
    vec_fill(T, 100, 0.0);
    spf_cubic_rotation_accumulate(T, di, dj, R);
    spf_cubic_rotation_accumulate(T, dj, di, R);
    spf_cubic_rotation_accumulate(T, di, R, dj);
    spf_cubic_rotation_accumulate(T, dj, R, di);
    spf_cubic_rotation_accumulate(T, R, di, dj);
    spf_cubic_rotation_accumulate(T, R, dj, di);
    spf_cubic_rotation_accumulate(T, dq, R, R);
    spf_cubic_rotation_accumulate(T, R, dq, R);
    spf_cubic_rotation_accumulate(T, R, R, dq);
    harmonic_block(o + 49 * (4 + q), T, A3t, B3t, 10, 7, X);
  }
}

namespace {

// Factors of the pairs (L, s), L >= s, at 7 (L(L+1)/2 + s), with the sign
// (-1)^(s + m).
struct AxialTable {
  double f[28 * 7] = {};
  AxialTable() {
    double fact[13], dfact[7]; // n!, (2n-1)!!
    fact[0] = 1;
    for (int i = 1; i < 13; ++i) fact[i] = fact[i - 1] * i;
    dfact[0] = 1;
    for (int i = 1; i < 7; ++i) dfact[i] = dfact[i - 1] * (2 * i - 1);
    for (int L = 0; L <= 6; ++L)
      for (int s = 0; s <= L; ++s) {
        const double c = fact[L + s] * dfact[L] * dfact[s] * std::sqrt((2.0 * L + 1) * (2 * s + 1));
        for (int m = 0; m <= s; ++m) {
          const double v =
              c / std::sqrt(fact[s + m] * fact[s - m] * fact[L + m] * fact[L - m]);
          f[7 * (L * (L + 1) / 2 + s) + m] = (s + m) % 2 ? -v : v;
        }
      }
  }
};

} // namespace

double* spf_axial_pair_factors(double* f, int a, int b) {
  static const AxialTable table;
  const int L = a > b ? a : b, s = a > b ? b : a;
  const double* t = table.f + 7 * (L * (L + 1) / 2 + s);
  const double sign = (b < a && (a + b) % 2) ? -1.0 : 1.0;
  for (int m = 0; m <= s; ++m) f[m] = sign * t[m];
  return f;
}

} // namespace talvero
