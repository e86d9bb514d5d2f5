// Cartesian-internal transformations through the weighted metric
// M = B^T W B + V^T V, applied through sparse B products and solved by
// conjugate gradients.
#include "geometry/coordinates/ic_transforms.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "geometry/coordinates/internal_coordinates.hpp"
#include "molecule/geometry_helpers.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/jacobi.hpp"

namespace talvero {
namespace {

double dot_transforms(const double* x, const double* y, int n) {
  double s = 0.0;
  for (int i = 0; i < n; ++i)
    s += x[i] * y[i];
  return s;
}

// Ap = B^T (W . (B p)) + V^T (V p); q is count work doubles.
void apply_metric(double* Ap, const double* p, const double* V, int nv, const double* B,
                  const double* W, const int* list, int n, int count, double* q) {
  // q first receives B p and is then scaled in place by W, so its earlier contents are lost.
  std::fill(q, q + count, 0.0);
  ic_bmatrix_multiply(B, const_cast<double*>(p), q, list, 0);
  for (int c = 0; c < count; ++c)
    q[c] *= W[c];
  std::fill(Ap, Ap + n, 0.0);
  ic_bmatrix_multiply(B, Ap, q, list, 1);
  // Adds V^T V p one row at a time. Rigid motions that leave the coordinates unchanged are
  // annihilated by B, and this term keeps the metric nonsingular along them.
  for (int v = 0; v < nv; ++v) {
    const double* row = V + static_cast<long>(v) * n;
    const double s = dot_transforms(row, p, n);
    for (int i = 0; i < n; ++i)
      Ap[i] += s * row[i];
  }
}

} // namespace

// Fills V with orthonormal rows of length n, three translations followed by up to three rotations.
// V must have room for 6 n doubles and there must be at least one atom; rows beyond the returned
// count stay zero.
void ic_rigid_body_vectors(double* V, const double* coords, int* count, int n) {
  const int natom = n / 3;
  std::fill(V, V + 6 * static_cast<long>(n), 0.0);
  double c[3] = {0, 0, 0};
  for (int a = 0; a < natom; ++a)
    for (int k = 0; k < 3; ++k)
      c[k] += coords[3 * a + k];
  for (double& v : c)
    v /= natom;
  // Normalizes each translation row: with 4 atoms the entries are 0.5, and 4 * 0.25 = 1.
  const double t = 1.0 / std::sqrt(static_cast<double>(natom));
  for (int k = 0; k < 3; ++k)
    for (int a = 0; a < natom; ++a)
      V[static_cast<long>(k) * n + 3 * a + k] = t;
  // Rotation generators about the centroid.
  std::vector<double> R(3 * static_cast<std::size_t>(n), 0.0);
  for (int a = 0; a < natom; ++a) {
    // Measuring from the centroid makes the rotation rows orthogonal to the translation rows,
    // because the shifted coordinates sum to zero.
    const double x = coords[3 * a] - c[0], y = coords[3 * a + 1] - c[1],
                 z = coords[3 * a + 2] - c[2];
    double* rx = R.data() + 3 * a;
    double* ry = R.data() + n + 3 * a;
    double* rz = R.data() + 2 * n + 3 * a;
    rx[1] = -z;
    rx[2] = y;
    ry[0] = z;
    ry[2] = -x;
    rz[0] = -y;
    rz[1] = x;
  }
  // Packed lower triangle of the generators' overlaps; its eigenvectors combine the three
  // generators into mutually orthogonal rotations, and dividing by sqrt(w) gives them unit length.
  double S[6];
  for (int i = 0, ij = 0; i < 3; ++i)
    for (int j = 0; j <= i; ++j, ++ij)
      S[ij] = dot_transforms(R.data() + i * n, R.data() + j * n, n);
  double U[9], w[3];
  eig_jacobi(S, U, w, 3, 0);
  int nv = 3;
  for (int e = 0; e < 3; ++e) {
    // Drops rotations that move no atom, which could not be normalized. Two atoms at z = -1 and z
    // = 1 give eigenvalues 2, 2 and 0, hence five rows; a single atom leaves just the three
    // translations.
    if (w[e] < 1e-8)
      continue;
    double* out = V + static_cast<long>(nv) * n;
    const double s = 1.0 / std::sqrt(w[e]);
    for (int b = 0; b < 3; ++b)
      for (int i = 0; i < n; ++i)
        out[i] += U[3 * e + b] * s * R[static_cast<std::size_t>(b) * n + i];
    ++nv;
  }
  *count = nv;
}

// Solves M x = b by conjugate gradients from x = 0. No status is returned: x holds the last
// iterate even when the residual message is printed.
void ic_metric_solve(double* x, const double* b, const double* coords, const double* B,
                     const double* W, const int* list, int n, int count) {
  std::vector<double> V(6 * static_cast<std::size_t>(n));
  int nv = 0;
  ic_rigid_body_vectors(V.data(), coords, &nv, n);
  std::vector<double> r(b, b + n), p(n), Ap(n), pold(n), Apold(n), q(count > 0 ? count : 1);
  const double bmax = vec_max_abs(b, n);
  std::fill(x, x + n, 0.0);
  // The threshold scales with b: for n = 9 it is 3e-12 times the largest entry. If b is zero, both
  // sides of the first test are zero and the loop ends before any division.
  const double stop = 1e-12 * std::sqrt(static_cast<double>(n)) * bmax;
  for (int it = 0; it < 2 * n; ++it) {
    if (vec_max_abs(r.data(), n) <= stop)
      break;
    std::copy(r.begin(), r.end(), p.begin());
    if (it > 0) {
      const double beta = dot_transforms(r.data(), Apold.data(), n) / dot_transforms(pold.data(), Apold.data(), n);
      for (int i = 0; i < n; ++i)
        p[i] -= beta * pold[i];
    }
    apply_metric(Ap.data(), p.data(), V.data(), nv, B, W, list, n, count, q.data());
    const double alpha = dot_transforms(p.data(), r.data(), n) / dot_transforms(p.data(), Ap.data(), n);
    for (int i = 0; i < n; ++i) {
      x[i] += alpha * p[i];
      r[i] -= alpha * Ap[i];
    }
    std::swap(p, pold);
    std::swap(Ap, Apold);
  }
  const double rmax = vec_max_abs(r.data(), n);
  if (rmax > 1e-7 * std::sqrt(static_cast<double>(n)) * bmax)
    std::printf(" coordinv: g=%7.1e (v=%7.1e)\n", rmax, bmax);
}

// Computes gq = W B M^-1 g. Where B annihilates the rigid-body rows and g has no component along
// them, B^T gq reproduces g.
void ic_internal_gradient(double* gq, const double* g, const double* coords, const double* B,
                          const double* W, const int* list, int n, int count) {
  std::vector<double> y(n);
  ic_metric_solve(y.data(), g, coords, B, W, list, n, count);
  std::fill(gq, gq + count, 0.0);
  ic_bmatrix_multiply(B, y.data(), gq, list, 0);
  for (int c = 0; c < count; ++c)
    gq[c] *= W[c];
}

// Computes dx = M^-1 B^T W r, the weighted least-squares answer to B dx = r, so redundant
// coordinates that cannot all be met are balanced by their weights.
void ic_internal_to_cartesian_step(double* dx, const double* r, const double* coords,
                                   const double* B, const double* W, const int* list, int n,
                                   int count) {
  std::vector<double> wr(count > 0 ? count : 1), rhs(n, 0.0);
  for (int c = 0; c < count; ++c)
    wr[c] = W[c] * r[c];
  ic_bmatrix_multiply(B, rhs.data(), wr.data(), list, 1);
  ic_metric_solve(dx, rhs.data(), coords, B, W, list, n, count);
}

// Updates coords in place by repeated linearized steps, re-evaluating values and B each time
// because both change with the geometry.
void ic_backtransform_to_cartesian(double* coords, const double* target, const double* W,
                                   const int* list, int n, int count, int print) {
  std::vector<double> q(count > 0 ? count : 1), B(12 * static_cast<std::size_t>(count) + 12), dx(n);
  for (int it = 0; it < 64; ++it) {
    ic_evaluate(q.data(), B.data(), nullptr, coords, list);
    for (int c = 0; c < count; ++c)
      q[c] -= target[c];
    // Torsions jump between -pi and pi: 3.1 against a target of -3.1 differs by 6.2, though the
    // short way round is about -0.083. Wrapping has to precede the step, which would otherwise
    // chase the full turn.
    mol_wrap_torsions(q.data(), list);
    const double rmax = vec_max_abs(q.data(), count);
    ic_internal_to_cartesian_step(dx.data(), q.data(), coords, B.data(), W, list, n, count);
    double xmax = vec_max_abs(dx.data(), n);
    // Scales the whole step so that its largest component is 0.1, keeping its direction: a maximum
    // of 0.4 multiplies every entry by 0.25.
    if (xmax > 0.1) {
      const double s = 0.1 / xmax;
      for (double& v : dx)
        v *= s;
      xmax = 0.1;
    }
    if (print)
      std::printf(" iter %3d: rmax = %12.10lf, xmax = %12.10lf\n", it, rmax, xmax);
    // Convergence is judged by the Cartesian step, not by rmax, which can stay finite when the
    // targets are mutually inconsistent. The final tiny step is not applied.
    if (xmax < 1e-10)
      break;
    // q holds current minus target, so the step is subtracted.
    for (int i = 0; i < n; ++i)
      coords[i] -= dx[i];
  }
}

} // namespace talvero
