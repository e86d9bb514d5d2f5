/*
 * Accumulates scaled products of singles and doubles arrays into a caller's array, and moves
 * doubles between full, packed and leading-block storage. The products add to their target and
 * leave it untouched when the scale is zero, whereas packing and unpacking overwrite. Packing
 * followed by unpacking restores an array that is symmetric under exchange of its two (occupied,
 * virtual) pairs.
 */
#include "correlation/incore_kernels/amplitude_products.hpp"

#include "correlation/incore_kernels/ick_loops.hpp"
#include "runtime/run.hpp"

#include <cstdio>

namespace talvero {

using ick::i64;

void ick_t1_from_t2_fock_ov(double* R, const double* X, const double* T, int o, int v, double s) {
  if (s == 0.0) return;
  for (i64 i = 0; i < o; ++i)
    for (i64 a = 0; a < v; ++a) {
      R[i * v + a] += s * ick::ring_back(X, T, o, v, i, a);
    }
}

// The sum is unchanged when (i,a) and (j,b) are swapped, so a symmetric Z stays symmetric. With P
// = Q both terms coincide, and s = 0.5 adds the plain product once.
void ick_t2_add_t1_outer(double* Z, const double* P, const double* Q, int o, int v, double s) {
  if (s == 0.0) return;
  const ick::Shape sh{o, v};
  for (i64 i = 0; i < o; ++i)
    for (i64 j = 0; j < o; ++j)
      for (i64 a = 0; a < v; ++a) {
        double* z = Z + sh.oovv(i, j, a, 0);
        const double p = P[i * v + a], q = Q[i * v + a];
        for (i64 b = 0; b < v; ++b) z[b] += s * (Q[j * v + b] * p + P[j * v + b] * q);
      }
}

void ick_2h1p_add_outer(double* Z, const double* X, const double* Y, int o, int v, double s) {
  if (s == 0.0) return;
  for (i64 i = 0; i < o; ++i)
    for (i64 j = 0; j < o; ++j) ick::axpy(Z + (i * o + j) * v, s * Y[i], X + j * v, v);
}

// Z is updated while A and B are still being read, so it must not overlap them. The cost grows as
// o^3 v^3.
void ick_t2_ring_product(double* Z, const double* A, const double* B, int o, int v, double s) {
  if (s == 0.0) return;
  const ick::Shape sh{o, v};
  auto at = [&](const double* X, i64 p, i64 q, i64 r, i64 t) { return X[sh.oovv(p, q, r, t)]; };
  for (i64 i = 0; i < o; ++i)
    for (i64 j = 0; j < o; ++j)
      for (i64 a = 0; a < v; ++a)
        for (i64 b = 0; b < v; ++b) {
          double t = 0.0;
          for (i64 m = 0; m < o; ++m)
            for (i64 c = 0; c < v; ++c) {
              const double bi = at(B, m, i, c, a), bj = at(B, m, j, c, b);
              const double ai = at(A, m, i, c, a), aj = at(A, m, j, c, b);
              // The terms form two mirror pairs under (i,a) <-> (j,b). For A = B, with direct
              // elements 0.3 and 0.2 and both exchanged ones 0.1, one (m,c) gives 0.24 - 0.04 -
              // 0.06 = 0.14.
              t += (bi - at(B, m, i, a, c)) * aj + (bj - at(B, m, j, b, c)) * ai +
                   bj * (ai - at(A, m, i, a, c)) + bi * (aj - at(A, m, j, b, c));
            }
          Z[sh.oovv(i, j, a, b)] += s * t;
        }
}

void ick_pack_ovov_lower(double* P, const double* X, int o, int v) {
  const ick::Shape sh{o, v};
  for (i64 i = 0; i < o; ++i)
    for (i64 a = 0; a < v; ++a) {
      const i64 p = i * v + a;
      for (i64 k = 0; k < o; ++k)
        for (i64 b = 0; b < v; ++b) {
          const i64 q = k * v + b;
          // Elements above the diagonal are dropped, so X should be symmetric. For v = 3, (i,a) =
          // (1,0) and (k,b) = (0,2) give p = 3, q = 2 and position 8.
          if (q <= p) P[p * (p + 1) / 2 + q] = X[sh.oovv(i, k, a, b)];
        }
    }
}

void ick_unpack_ovov_lower(double* X, const double* P, int o, int v) {
  const ick::Shape sh{o, v};
  for (i64 i = 0; i < o; ++i)
    for (i64 a = 0; a < v; ++a) {
      const i64 p = i * v + a;
      for (i64 k = 0; k < o; ++k)
        for (i64 b = 0; b < v; ++b) {
          const i64 q = k * v + b;
          if (q > p) continue;
          const double x = P[p * (p + 1) / 2 + q];
          X[sh.oovv(i, k, a, b)] = x;
          // Fills the mirrored element; for q = p both writes hit the same place.
          X[sh.oovv(k, i, b, a)] = x;
        }
    }
}

void ick_t2_leading_block_add(double* Big, double* Small, int a, int b, int c, int direction) {
  // Checked before anything is written, since a larger block would run past the rows of Big.
  if (c > b) {
    std::printf("\n doubles amplitudes: the leading block of %d virtual orbitals is larger than"
                " the virtual space of %d\n",
                c, b);
    std::fflush(stdout);
    run_abort();
  }
  for (i64 i = 0; i < a; ++i)
    for (i64 j = 0; j < a; ++j)
      for (i64 k = 0; k < c; ++k) {
        // Rows have different strides: with b = 5 and c = 3, row k = 1 starts 5 elements into
        // Big's pair block but 3 into Small's.
        double* big = Big + ick::at4(i, j, k, 0, a, b, b);
        double* small = Small + ick::at4(i, j, k, 0, a, c, c);
        if (direction <= 0)
          ick::axpy(big, 1.0, small, c);
        else
          ick::axpy(small, 1.0, big, c);
      }
}

} // namespace talvero
