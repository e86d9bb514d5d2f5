// Matrix-free Krylov solvers over internal coordinates: every product is
// assembled from the sparse first- and second-derivative products of the
// coordinate list.
#include "geometry/coordinates/ic_solvers.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "geometry/coordinates/internal_coordinates.hpp"
#include "numeric/kernels/vector_kernels.hpp"

namespace talvero {
namespace {

using Vec = std::vector<double>;

double dot_solvers(const double* x, const double* y, int n) {
  double s = 0.0;
  for (int i = 0; i < n; ++i)
    s += x[i] * y[i];
  return s;
}

// Takes the largest Euclidean length over consecutive triples, so an atom's residual is judged as
// one vector: (3, 4, 0) gives 5, not 4. Entries past the last full triple are ignored.
double max_block_norm_solvers(const double* x, int n) {
  double m = 0.0;
  for (int i = 0; i + 2 < n; i += 3)
    m = std::max(m, std::sqrt(x[i] * x[i] + x[i + 1] * x[i + 1] + x[i + 2] * x[i + 2]));
  return m;
}

// q = P x (internal) and x = Q^T p (Cartesian) over the list.
void internal_of(double* q, const double* P, const double* x, const int* list, int count) {
  // The product adds into its target, so q has to start at zero.
  std::fill(q, q + count, 0.0);
  ic_bmatrix_multiply(P, const_cast<double*>(x), q, list, 0);
}
void cartesian_of(double* x, const double* Q, const double* p, const int* list, int n) {
  std::fill(x, x + n, 0.0);
  ic_bmatrix_multiply(Q, x, const_cast<double*>(p), list, 1);
}

} // namespace

// Conjugate gradients started from y = 0, which makes r0 both right-hand side and first residual.
// With o given, y and r0 must hold count + 1 entries, the border unknown last.
int ic_solve_bbt(double* y, const double* r0, const double* o, const double* B, const int* list,
                 int n, double tol, int count, int maxit) {
  const int m = count + (o ? 1 : 0);
  Vec r(r0, r0 + m), p(m), Ap(m), pold(m), Apold(m), f(n);
  std::fill(y, y + m, 0.0);
  // Applies C C^T, where C is B with o as an optional extra row: v is spread into the Cartesian
  // work vector f, then projected back. The operator is symmetric, which the short recurrence
  // below relies on.
  auto apply = [&](const Vec& v, Vec& out) {
    cartesian_of(f.data(), B, v.data(), list, n);
    if (o)
      for (int i = 0; i < n; ++i)
        f[i] += v[count] * o[i];
    internal_of(out.data(), B, f.data(), list, count);
    if (o)
      out[count] = dot_solvers(o, f.data(), n);
  };
  int i = 0;
  for (; i <= maxit; ++i) {
    // Testing before the divisions lets a zero r0 leave at once with y = 0 and result 0. A step
    // made at i == maxit is not tested again, so maxit = 0 allows one step and then returns 1.
    if (vec_max_abs(r.data(), m) <= tol)
      break;
    p = r;
    if (i > 0) {
      // Makes p conjugate to the previous direction; Apold still holds that direction's product,
      // so no further operator call is needed.
      const double beta = dot_solvers(r.data(), Apold.data(), m) / dot_solvers(pold.data(), Apold.data(), m);
      for (int k = 0; k < m; ++k)
        p[k] -= beta * pold[k];
    }
    apply(p, Ap);
    const double alpha = dot_solvers(p.data(), r.data(), m) / dot_solvers(p.data(), Ap.data(), m);
    for (int k = 0; k < m; ++k) {
      y[k] += alpha * p[k];
      r[k] -= alpha * Ap[k];
    }
    std::swap(p, pold);
    std::swap(Ap, Apold);
  }
  return i > maxit ? 1 : 0;
}

// P Q^T need not be symmetric here: directions are chosen so that their images Ap are orthogonal
// to the preceding image, not conjugate.
int ic_solve_bbt_mixed(double* y, const double* r0, const double* P, const double* Q,
                       const int* list, int n, double tol, int count, int maxit) {
  Vec r(r0, r0 + count), p(count), Ap(count), pold(count), Apold(count), f(n);
  std::fill(y, y + count, 0.0);
  int i = 0;
  for (; i <= maxit; ++i) {
    const double g = vec_max_abs(r.data(), count);
    std::printf("it=%3d g=%12.10lf\n", i, g);
    if (g <= tol)
      break;
    p = r;
    cartesian_of(f.data(), Q, p.data(), list, n);
    internal_of(Ap.data(), P, f.data(), list, count);
    if (i > 0) {
      const double beta =
          dot_solvers(Ap.data(), Apold.data(), count) / dot_solvers(Apold.data(), Apold.data(), count);
      // p and Ap take the same combination, so Ap stays the image of p without a second product.
      for (int k = 0; k < count; ++k) {
        p[k] -= beta * pold[k];
        Ap[k] -= beta * Apold[k];
      }
    }
    // This step length minimizes the norm of r - alpha Ap along the current direction.
    const double alpha = dot_solvers(Ap.data(), r.data(), count) / dot_solvers(Ap.data(), Ap.data(), count);
    for (int k = 0; k < count; ++k) {
      y[k] += alpha * p[k];
      r[k] -= alpha * Ap[k];
    }
    std::swap(p, pold);
    std::swap(Ap, Apold);
  }
  return i > maxit ? 1 : 0;
}

// K is symmetric but indefinite, so the iteration solves K K z = K b instead, at two applications
// of K per step. Both tolerances therefore bound K (b - K z), not b - K z itself.
int ic_solve_newton_system(double* x, double* lambda, const double* bx, const double* bq,
                           const double* c, const double* B, double tol, const double* D2,
                           const int* list, int n, int count, int maxit) {
  const int m = n + count;
  Vec d2(12 * static_cast<std::size_t>(count));
  // out = K v with v = (v_x, v_q).
  auto apply = [&](const double* v, double* out) {
    // The copy supplies the identity block and must come first, since both transposed products
    // below add to it.
    std::copy(v, v + n, out);
    std::fill(d2.begin(), d2.end(), 0.0);
    // Yields one B-shaped row of 12 doubles per coordinate, D2_k times v_x; the transposed product
    // with c then sums these rows into the Cartesian part.
    ic_second_derivative_product(D2, v, d2.data(), list);
    ic_bmatrix_multiply(d2.data(), out, const_cast<double*>(c), list, 1);
    ic_bmatrix_multiply(B, out, const_cast<double*>(v + n), list, 1);
    std::fill(out + n, out + m, 0.0);
    ic_bmatrix_multiply(B, const_cast<double*>(v), out + n, list, 0);
  };
  Vec b(m), r(m), z(m, 0.0), p(m), w(m), t(m), pold(m), told(m);
  std::copy(bx, bx + n, b.begin());
  std::copy(bq, bq + count, b.begin() + n);
  apply(b.data(), r.data());
  int i = 0;
  for (; i <= maxit; ++i) {
    const double gx = max_block_norm_solvers(r.data(), n), gr = vec_max_abs(r.data() + n, count);
    std::printf("it=%3d gx=%12.10lf gr=%12.10lf\n", i, gx, gr);
    if (gx <= tol && gr <= tol)
      break;
    p = r;
    if (i > 0) {
      const double beta = dot_solvers(r.data(), told.data(), m) / dot_solvers(pold.data(), told.data(), m);
      for (int k = 0; k < m; ++k)
        p[k] -= beta * pold[k];
    }
    apply(p.data(), w.data());
    apply(w.data(), t.data());
    // As t = K K p, the denominator equals the squared length of K p.
    const double alpha = dot_solvers(p.data(), r.data(), m) / dot_solvers(p.data(), t.data(), m);
    for (int k = 0; k < m; ++k) {
      z[k] += alpha * p[k];
      r[k] -= alpha * t[k];
    }
    std::swap(p, pold);
    std::swap(t, told);
  }
  std::copy(z.begin(), z.begin() + n, x);
  std::copy(z.begin() + n, z.end(), lambda);
  return i > maxit ? 1 : 0;
}

} // namespace talvero
