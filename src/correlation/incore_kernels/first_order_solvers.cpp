/*
 * Solves linear equations for singles and doubles amplitudes when the blocks Foo and Fvv need not
 * be diagonal. The iterative route repeats a diagonal-preconditioned descent with callbacks for
 * the singles or doubles action, and reports failure through its return value. The direct route,
 * for doubles, diagonalizes both blocks, rotates the right-hand side into their eigenvectors,
 * divides by orbital-energy differences and rotates back. Its rotations rely on the pair symmetry
 * X[i][j][a][b] = X[j][i][b][a].
 */
#include "correlation/incore_kernels/first_order_solvers.hpp"

#include "correlation/incore_kernels/doubles_linear.hpp"
#include "correlation/incore_kernels/ick_loops.hpp"
#include "correlation/incore_kernels/linear_coupling.hpp"
#include "correlation/incore_kernels/products_updates.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/jacobi.hpp"
#include "runtime/memory_stack.hpp"

#include <cmath>
#include <cstdio>

namespace talvero {

using ick::i64;

namespace {

constexpr int kSteps = 64;
// Compared with |z.r|, which is quadratic in the residual: with denominators near one, 1e-24 means
// a residual norm near 1e-12.
constexpr double kTolerance = 1e-24;

// The descent shared by both solvers; precondition(z, r) adds r / D to z and
// apply(w, z) adds A z to w.
template <class Precondition, class Apply>
bool descent(const char* name, double* T, const double* R, i64 n, Precondition precondition,
             Apply apply) {
  MemDoubles work(3 * n);
  double* z = work.data();
  double* w = z + n;
  double* r = w + n;
  // T starts at zero, so r = R + A T holds here and after each update; the solution therefore
  // satisfies A T = -R.
  vec_fill(T, n, 0.0);
  vec_copy(r, R, n);
  double beta = 0.0;
  for (int step = 0; step < kSteps; ++step) {
    // Both callbacks accumulate, so z and w must be cleared on each step.
    vec_fill(z, n, 0.0);
    precondition(z, r);
    vec_fill(w, n, 0.0);
    apply(w, z);
    const double alpha = vec_dot(z, w, n);
    beta = vec_dot(z, r, n);
    // Tested before alpha, so that a zero R returns true with T = 0 instead of failing on z.Az =
    // 0. The absolute value is needed because z.r takes the sign of the denominators.
    if (std::fabs(beta) <= kTolerance) return true;
    if (alpha == 0.0) {
      std::printf(" %s: no descent along the preconditioned residual (z.Az = 0) at step %d,"
                  " |z.r|=%8.1e: not converged\n",
                  name, step, std::fabs(beta));
      std::fflush(stdout);
      return false;
    }
    // This step makes the new residual orthogonal to z. With one element, A = D = -2 and R = 4: z
    // = -2, w = 4, alpha = beta = -8, c = -1, giving T = 2 and r = 0.
    const double c = -beta / alpha;
    vec_axpy(T, z, n, c);
    vec_axpy(r, w, n, c);
  }
  std::printf(" %s: not converged in %d steps, |z.r|=%8.1e\n", name, kSteps, std::fabs(beta));
  std::fflush(stdout);
  return false;
}

// Packed lower triangle of a symmetric n x n block (row-major).
void pack_lower(double* P, const double* M, i64 n) {
  // Element (2, 1) lands at 2 * 3 / 2 + 1 = 4; the upper triangle of M is not read.
  for (i64 i = 0; i < n; ++i)
    for (i64 j = 0; j <= i; ++j) P[i * (i + 1) / 2 + j] = M[i * n + j];
}

// B' = E B E^T (direction +1) or E^T B E (-1) for an n x n block B, E one
// eigenvector per row; P is a scratch block.
void two_sided(double* Bout, const double* B, const double* E, double* P, i64 n, int direction) {
  // B is consumed by the first product, so Bout may be B itself, as in the calls below; P must be
  // separate from both.
  if (direction > 0) {
    ick::gemm_rm(P, E, B, n, n, n, 1.0, 0.0, false, false);
    ick::gemm_rm(Bout, P, E, n, n, n, 1.0, 0.0, false, true);
  } else {
    ick::gemm_rm(P, E, B, n, n, n, 1.0, 0.0, true, false);
    ick::gemm_rm(Bout, P, E, n, n, n, 1.0, 0.0, false, false);
  }
}

} // namespace

bool ick_t1_iterative_solve(double* T, const double* R, const double* Foo, const double* Fvv, int o,
                            int v) {
  return descent(
      "the first-order singles of the non-canonical Fock matrix", T, R, i64{o} * v,
      [&](double* z, const double* r) { ick_t1_update_denominators(z, r, Foo, Fvv, o, v, 0.0); },
      [&](double* w, const double* z) { ick_t1_fock_action(w, z, Foo, Fvv, o, v); });
}

bool ick_t2_iterative_solve(double* T, const double* R, const double* Foo, const double* Fvv, int o,
                            int v) {
  return descent(
      "the first-order doubles of the non-canonical Fock matrix", T, R, i64{o} * o * v * v,
      [&](double* z, const double* r) { ick_t2_update_denominators(z, r, Foo, Fvv, o, v, 0.0); },
      [&](double* w, const double* z) { ick_t2_fock_action(w, z, Foo, Fvv, o, v, 1.0); });
}

void ick_t2_divide_noncanonical(double* T, const double* R, const double* Foo, const double* Fvv,
                                int o_, int v_) {
  const i64 o = o_, v = v_, n = o * o * v * v;
  if (o <= 0 || v <= 0) return;
  MemDoubles work(2 * o * o + o + 2 * v * v + v);
  double* Ao = work.data();
  double* U = Ao + o * o;
  double* eo = U + o * o;
  double* Av = eo + o;
  double* V = Av + v * v;
  double* ev = V + v * v;
  pack_lower(Ao, Foo, o);
  eig_jacobi(Ao, U, eo, o_, 0);
  pack_lower(Av, Fvv, v);
  eig_jacobi(Av, V, ev, v_, 0);
  vec_copy(T, R, n);
  ick_t2_transform_pairs(T, U, V, o_, v_, +1);
  const ick::Shape s{o, v};
  for (i64 p = 0; p < o; ++p)
    for (i64 q = 0; q < o; ++q)
      for (i64 e = 0; e < v; ++e)
        for (i64 f = 0; f < v; ++f) {
          double& x = T[s.oovv(p, q, e, f)];
          // An exact zero stays zero and skips the denominator check, so a vanishing difference
          // matters only where there is something to divide.
          if (x == 0.0) continue;
          const double d = eo[p] + eo[q] - ev[e] - ev[f];
          // These indices number eigenvectors of Foo and Fvv, not the caller's orbitals.
          if (cc_denominator_vanishes(d))
            ick::zero_denominator("first-order doubles", int(p), int(q), -1, int(e), int(f), -1);
          x /= d;
        }
  ick_t2_transform_pairs(T, U, V, o_, v_, -1);
}

void ick_t2_transform_pairs(double* X, const double* U, const double* V, int o_, int v_,
                            int direction) {
  const i64 o = o_, v = v_;
  if (o <= 0 || v <= 0) return;
  const ick::Shape s{o, v};
  MemDoubles work(2 * v * v + 2 * o * o);
  double* B = work.data();
  double* Pv = B + v * v;
  double* G = Pv + v * v;
  double* Po = G + o * o;
  // Only pairs with j <= i are rotated; the mirrored write fills (j, i), whose input is ignored,
  // so an X without the pair symmetry would lose data.
  for (i64 i = 0; i < o; ++i)
    for (i64 j = 0; j <= i; ++j) {
      vec_copy(B, X + s.oovv(i, j, 0, 0), v * v);
      two_sided(B, B, V, Pv, v, direction);
      for (i64 a = 0; a < v; ++a)
        for (i64 b = 0; b < v; ++b) {
          X[s.oovv(i, j, a, b)] = B[a * v + b];
          X[s.oovv(j, i, b, a)] = B[a * v + b];
        }
    }
  // This pass reads all (k, l) for b <= a, including the blocks mirrored above, so it must follow
  // the complete virtual pass.
  for (i64 a = 0; a < v; ++a)
    for (i64 b = 0; b <= a; ++b) {
      for (i64 k = 0; k < o; ++k)
        for (i64 l = 0; l < o; ++l) G[k * o + l] = X[s.oovv(k, l, a, b)];
      two_sided(G, G, U, Po, o, direction);
      for (i64 k = 0; k < o; ++k)
        for (i64 l = 0; l < o; ++l) {
          X[s.oovv(k, l, a, b)] = G[k * o + l];
          X[s.oovv(l, k, b, a)] = G[k * o + l];
        }
    }
}

} // namespace talvero
