/*
 * Rotates Cartesian data in place with a 3 x 3 matrix and orthonormalises three vectors known only
 * through their Gram matrix. The rotation routines copy each small block or vector into a local
 * buffer, multiply there and write the result back, so input and output never mix within a
 * product. The Gram-Schmidt part runs its formulas once on numbers that carry their own
 * derivatives, so values and derivatives come out of the same arithmetic.
 */
#include "numeric/kernels/tensor_rotation.hpp"

#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/matrix_storage.hpp"
#include "numeric/linear_algebra/matrix_vector.hpp"

#include <cmath>
#include <initializer_list>

namespace talvero {

void mat_rotate_hessian_blocks(double* H, const double* R, int a) {
  if (a <= 0) return;
  const int N = 3 * a;
  double B[9], W[9];
  // Blocks with I <= J suffice because the matrix is symmetric: the block (J, I) is the transpose
  // and shares the same packed storage.
  for (int J = 0; J < a; ++J)
    for (int I = 0; I <= J; ++I) {
      mat_block_copy(H, B, N, N, 0, 3 * I, 3 * J, 3, 3, 1);
      mat_mult_blocked(B, R, W, 3, 3, 3, 1.0, 0.0, 1, 1, 1);
      mat_mult_blocked(R, W, B, 3, 3, 3, 1.0, 0.0, -1, 1, 1);
      mat_block_copy(H, B, N, N, 0, 3 * I, 3 * J, 3, 3, 0);
    }
}

void mat_rotate_tensor_list(double* T, const double* R, int count, int full) {
  const int code = full ? 1 : 0, step = full ? 9 : 6;
  double W[9];
  for (int t = 0; t < count; ++t, T += step) {
    mat_mult_blocked(T, R, W, 3, 3, 3, 1.0, 0.0, code, 1, 1);
    // W = T R is generally not symmetric and needs all 9 values; only R^T W is symmetric again and
    // fits the packed form.
    mat_mult_blocked(R, W, T, 3, 3, 3, 1.0, 0.0, -1, 1, code);
  }
}

void mat_rotate_vector_blocks(double* G, const double* R, int n, int a) {
  if (a <= 0 || n <= 0) return;
  const int N = 3 * a;
  double v[3], y[3];
  for (int J = 0; J < a; ++J)
    for (int r = 0; r < n; ++r) {
      mat_block_copy(G, v, n, N, 1, r, 3 * J, 1, 3, 1);
      mat_vec_mult(R, v, y, 3, 3, -1, 1.0, 0.0); // R read row-major: R^T v
      mat_block_copy(G, y, n, N, 1, r, 3 * J, 1, 3, 0);
    }
}

namespace {

// Number with first derivatives along t and u and the mixed second
// derivative d2/dt du: value + t*a + u*b + t*u*ab (t^2 = u^2 = 0).
struct Hyper {
  double v = 0, a = 0, b = 0, ab = 0;
};

inline Hyper operator+(const Hyper& x, const Hyper& y) {
  return {x.v + y.v, x.a + y.a, x.b + y.b, x.ab + y.ab};
}
inline Hyper operator-(const Hyper& x, const Hyper& y) {
  return {x.v - y.v, x.a - y.a, x.b - y.b, x.ab - y.ab};
}
inline Hyper operator-(const Hyper& x) { return {-x.v, -x.a, -x.b, -x.ab}; }
inline Hyper operator*(const Hyper& x, const Hyper& y) {
  // Example: {0,1,0,0} times {0,0,1,0}, that is t times u, gives ab = 1 and zeros elsewhere.
  return {x.v * y.v, x.v * y.a + x.a * y.v, x.v * y.b + x.b * y.v,
          x.v * y.ab + x.ab * y.v + x.a * y.b + x.b * y.a};
}

// 1/sqrt(x): f' = -f/(2x), f'' = 3f/(4x^2).
inline Hyper inv_sqrt(const Hyper& x) {
  const double f = 1.0 / std::sqrt(x.v);
  const double f1 = -0.5 * f / x.v, f2 = 0.75 * f / (x.v * x.v);
  return {f, f1 * x.a, f1 * x.b, f1 * x.ab + f2 * x.a * x.b};
}

inline int pk3(int i, int j) { return i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i; }

} // namespace

void orth_gram3_pivoted(double* K, double* dK1, double* dK2, double* d2K, const double* S,
                        const double* dS1, double thr, const double* dS2, const double* d2S) {
  // Clearing comes before the pointers are nulled below, so a requested derivative that cannot be
  // formed still returns zeros.
  for (double* M : {K, dK1, dK2, d2K})
    if (M)
      for (int e = 0; e < 9; ++e) M[e] = 0.0;
  // A derivative whose inputs are missing stays zero.
  if (!dS1) dK1 = nullptr;
  if (!dS2) dK2 = nullptr;
  if (!dK1 || !dK2 || !d2S) d2K = nullptr;

  // Pivot order by decreasing diagonal; the lower index stays first on ties.
  int p[3] = {0, 1, 2};
  // Insertion sort: diagonals 1, 3, 3 give p = {1, 2, 0}.
  for (int x = 1; x < 3; ++x)
    for (int y = x; y > 0 && S[pk3(p[y], p[y])] > S[pk3(p[y - 1], p[y - 1])]; --y) {
      const int t = p[y];
      p[y] = p[y - 1];
      p[y - 1] = t;
    }

  // Gram matrix with its derivatives, in pivot order.
  Hyper s[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      const int q = pk3(p[i], p[j]);
      s[i][j] = {S[q], dK1 ? dS1[q] : 0.0, dK2 ? dS2[q] : 0.0, d2K ? d2S[q] : 0.0};
    }
  Hyper k[3][3]; // k[r][m]: coefficient of pivot vector r in new vector m
  int built = 0;
  // With thr >= 0, passing this test also keeps inv_sqrt away from zero and negative arguments.
  if (s[0][0].v > thr) {
    const Hyper c00 = inv_sqrt(s[0][0]);
    k[0][0] = c00;
    built = 1;
    // beta is minus the overlap of the second pivot vector with the first new one, and Q the
    // squared norm left after projection. With s00 = 4, s01 = 2, s11 = 2: c00 = 0.5, beta = -1, Q
    // = 1 and k[0][1] = -0.5.
    const Hyper beta = -(c00 * s[0][1]);
    const Hyper Q = s[1][1] - beta * beta;
    if (Q.v > thr) {
      const Hyper c11 = inv_sqrt(Q);
      k[1][1] = c11;
      k[0][1] = c00 * beta * c11;
      built = 2;
      const Hyper alpha = -(c00 * s[0][2]);
      const Hyper gamma = -(k[0][1] * s[0][2] + c11 * s[1][2]);
      const Hyper Z = s[2][2] - alpha * alpha - gamma * gamma;
      if (Z.v > thr) {
        const Hyper c22 = inv_sqrt(Z);
        k[2][2] = c22;
        k[1][2] = gamma * c11 * c22;
        k[0][2] = (c00 * alpha + k[0][1] * gamma) * c22;
        built = 3;
      }
    }
  }
  for (int m = 0; m < built; ++m)
    for (int r = 0; r <= m; ++r) {
      // Rows go back to the caller's vector numbering, while columns stay in pivot order.
      const int e = p[r] + 3 * m;
      K[e] = k[r][m].v;
      if (dK1) dK1[e] = k[r][m].a;
      if (dK2) dK2[e] = k[r][m].b;
      if (d2K) d2K[e] = k[r][m].ab;
    }
}

} // namespace talvero
