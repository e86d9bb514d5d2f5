/*
 * Adds into closed-shell doubles arrays row by row: for fixed i, j, a the row over b is
 * contiguous, so the updates run as axpys and dots wherever the operand is contiguous too. The
 * updates accumulate into R2, so a caller can apply several in turn. The ring sums return one
 * element per call, and the stop for a vanishing denominator does not return.
 */
#include "correlation/incore_kernels/ick_loops.hpp"

#include "correlation/cc_kernels/denominators.hpp"

#include <initializer_list>
#include <span>

namespace talvero::ick {

// Negative indices are dropped and the others keep their order: i = 2, j = -1, k = 0 passes the
// occupied list {2, 0}.
void zero_denominator(const char* what, int i, int j, int k, int a, int b, int c) {
  int occupied[3], virtuals[3];
  int no = 0, nv = 0;
  for (int x : {i, j, k})
    if (x >= 0) occupied[no++] = x;
  for (int x : {a, b, c})
    if (x >= 0) virtuals[nv++] = x;
  cc_stop_zero_denominator(
      {.what = what,
       .shell = "as in a closed shell forced onto a partly filled degenerate shell",
       .advice = "another charge, or an open-shell method with the multiplicity of the partly"
                 " filled shell"},
      std::span<const int>(occupied, no), std::span<const int>(virtuals, nv));
}

} // namespace talvero::ick

namespace talvero::ick {

// When A and B are the same array both axpys add the same term, giving 2c A[i][a] A[j][b]. R2 must
// not overlap either operand.
void add_outer(double* R2, const double* A, const double* B, double c, i64 o, i64 v) {
  const Shape sh{o, v};
  for (i64 i = 0; i < o; ++i)
    for (i64 j = 0; j < o; ++j)
      for (i64 a = 0; a < v; ++a) {
        double* r = R2 + sh.oovv(i, j, a, 0);
        axpy(r, c * A[i * v + a], B + j * v, v);
        axpy(r, c * B[i * v + a], A + j * v, v);
      }
}

// T and R2 must be separate arrays, because rows of T at other m and e are read after rows of R2
// have changed.
void one_index_actions(double* R2, const double* T, const double* G, const double* H, double c,
                       i64 o, i64 v) {
  const Shape sh{o, v};
  for (i64 i = 0; i < o; ++i)
    for (i64 j = 0; j < o; ++j)
      for (i64 a = 0; a < v; ++a) {
        double* r = R2 + sh.oovv(i, j, a, 0);
        if (G)
          for (i64 m = 0; m < o; ++m) {
            axpy(r, -c * G[j * o + m], T + sh.oovv(i, m, a, 0), v);
            axpy(r, -c * G[i * o + m], T + sh.oovv(m, j, a, 0), v);
          }
        if (H) {
          const double* t = T + sh.oovv(i, j, a, 0);
          for (i64 b = 0; b < v; ++b) r[b] -= c * dot(H + b * v, t, v);
          for (i64 e = 0; e < v; ++e) axpy(r, -c * H[a * v + e], T + sh.oovv(i, j, e, 0), v);
        }
      }
}

void add_pair_matrix(double* R2, const double* W, double s, i64 o, i64 v, bool swapped) {
  const Shape sh{o, v};
  const i64 ov = o * v;
  for (i64 i = 0; i < o; ++i)
    for (i64 j = 0; j < o; ++j)
      for (i64 a = 0; a < v; ++a) {
        double* r = R2 + sh.oovv(i, j, a, 0);
        // Successive b lie ov apart in W here, so the contiguous axpy cannot be used.
        if (swapped)
          for (i64 b = 0; b < v; ++b) r[b] += s * W[(i * v + b) * ov + j * v + a];
        else
          axpy(r, s, W + (i * v + a) * ov + j * v, v);
      }
}

double ring_back(const double* A, const double* B, i64 o, i64 v, i64 i, i64 a) {
  const Shape sh{o, v};
  double t = 0.0;
  for (i64 k = 0; k < o; ++k) {
    const double* b = B + sh.oovv(k, i, 0, 0);
    // Stride v from b + a walks B[k][i][c][a] over c; the row at b + a * v holds B[k][i][a][c].
    t += 2.0 * dot_strided(A + k * v, b + a, v, v) - dot(A + k * v, b + a * v, v);
  }
  return t;
}

double ring_front(const double* A, const double* B, i64 o, i64 v, i64 i, i64 a) {
  const Shape sh{o, v};
  double t = 0.0;
  for (i64 k = 0; k < o; ++k) {
    const double* b = B + sh.oovv(i, k, 0, 0);
    // Here the doubled term is the contiguous row and the exchange term the strided column, the
    // reverse of ring_back.
    t += 2.0 * dot(A + k * v, b + a * v, v) - dot_strided(A + k * v, b + a, v, v);
  }
  return t;
}

} // namespace talvero::ick
