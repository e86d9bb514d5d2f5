// Second-order optimisation of closed-shell orbitals whose density fits a
// target matrix in the Coulomb metric of the model integrals.
#include "correlation/model_methods/model_reference.hpp"

#include "correlation/model_methods/full_basis_kernels.hpp"
#include "numeric/linear_algebra/plane_rotations.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;
using Vec = std::vector<double>;

// Fits closed-shell orbitals to a target matrix by Newton steps. With A = Co^T Co - M/2, the value
// is the Coulomb self-interaction of A, and its gradient and Hessian products over
// occupied-virtual rotations are built from Coulomb contractions of A and of the density change.
// mcm_density_fit_newton evaluates the gradient, solves the linear Newton equations by conjugate
// directions that need only Hessian products, and rotates the orbitals in place. The inputs
// structure points at that same orbital array, so the next evaluation sees the rotated orbitals
// without being rebuilt.
double dot_fit(const Vec& x, const Vec& y) {
  double s = 0.0;
  for (std::size_t k = 0; k < x.size(); ++k) s += x[k] * y[k];
  return s;
}

// B = 2 J(A) = 2 sum_kl A[k][l] V[k][l][.][.].
Vec coulomb_of(const double* V, const Vec& A, int n) {
  Vec B(A.size(), 0.0);
  mcm_coulomb_contract(B.data(), A.data(), V, n, 2.0);
  return B;
}

// A = Co^T Co - M/2.
Vec fit_difference(const mcm_density_fit_inputs& in) {
  const int n = in.n;
  Vec A(std::size_t(i64(n) * n));
  for (int p = 0; p < n; ++p)
    for (int q = 0; q < n; ++q) {
      double s = 0.0;
      for (int i = 0; i < in.nocc; ++i) s += in.Cmo[i64(i) * n + p] * in.Cmo[i64(i) * n + q];
      // Halving M makes a target of 2 Co^T Co the exact fit: with n = nocc = 1, C = 1 and M = 2
      // the entry is 1 - 1 = 0, and the value is 0 too.
      A[std::size_t(i64(p) * n + q)] = s - 0.5 * in.M[i64(p) * n + q];
    }
  return A;
}

// Y (rows x n) += s X W: X rows x k, W k x n (row-major).
void add_product(double* Y, const double* X, const double* W, int rows, int k, int n, double s) {
  for (int i = 0; i < rows; ++i)
    for (int a = 0; a < k; ++a) {
      const double x = s * X[i64(i) * k + a];
      if (x == 0.0) continue;
      for (int p = 0; p < n; ++p) Y[i64(i) * n + p] += x * W[i64(a) * n + p];
    }
}

} // namespace

double mcm_density_fit_value_gradient(const mcm_density_fit_inputs& in, double* G) {
  const int n = in.n, nocc = in.nocc, nv = n - nocc;
  const Vec A = fit_difference(in), B = coulomb_of(in.V, A, n);
  const double* Co = in.Cmo;
  const double* Cv = in.Cmo + i64(nocc) * n;
  // G is the occupied-virtual block of B. The constant factor of the full derivative is left out
  // here and in mcm_density_fit_hessian_product alike, so it cancels in the Newton equations;
  // scale both or neither. Without occupied or virtual orbitals G is left untouched.
  if (nocc > 0 && nv > 0) mcm_matrix_triple_product(G, B.data(), Cv, Co, n, nv, nocc, 0);
  return dot_fit(B, A);
}

void mcm_density_fit_hessian_product(const mcm_density_fit_inputs& in, const double* z,
                                     double* Z) {
  const int n = in.n, nocc = in.nocc, nv = n - nocc;
  if (nocc == 0 || nv == 0) return;
  const double* Co = in.Cmo;
  const double* Cv = in.Cmo + i64(nocc) * n;
  // The first-order orbitals of the rotation z: dCo = z Cv, dCv = -z^T Co.
  Vec dCo(std::size_t(i64(nocc) * n), 0.0), dCv(std::size_t(i64(nv) * n), 0.0),
      zt(std::size_t(i64(nv) * nocc));
  add_product(dCo.data(), z, Cv, nocc, nv, n, 1.0);
  for (int i = 0; i < nocc; ++i)
    for (int a = 0; a < nv; ++a) zt[std::size_t(i64(a) * nocc + i)] = z[i64(i) * nv + a];
  add_product(dCv.data(), zt.data(), Co, nv, nocc, n, -1.0);
  Vec dD(std::size_t(i64(n) * n), 0.0);
  for (int i = 0; i < nocc; ++i) {
    const double* c = Co + i64(i) * n;
    const double* dc = dCo.data() + i64(i) * n;
    for (int p = 0; p < n; ++p)
      for (int q = 0; q < n; ++q) dD[std::size_t(i64(p) * n + q)] += dc[p] * c[q] + c[p] * dc[q];
  }
  const Vec B = coulomb_of(in.V, fit_difference(in), n), Bd = coulomb_of(in.V, dD, n);
  // The derivative of G has three terms: changed virtual orbitals, changed occupied orbitals and
  // changed B. The final 0 overwrites Z and the two 1s add to it, so this call has to come first.
  mcm_matrix_triple_product(Z, B.data(), dCv.data(), Co, n, nv, nocc, 0);
  mcm_matrix_triple_product(Z, B.data(), Cv, dCo.data(), n, nv, nocc, 1);
  mcm_matrix_triple_product(Z, Bd.data(), Cv, Co, n, nv, nocc, 1);
}

void mcm_density_fit_newton(const mcm_density_fit_records& r, int n, int nocc) {
  const i64 n2 = i64(n) * n, l = i64(nocc) * (n - nocc);
  (void)mcm_read_all(r.unused, n2);
  const Vec V = mcm_read_all(r.V, n2 * n2), M = mcm_read_all(r.target, n2);
  Vec C = mcm_read_all(r.orbitals, n2);
  const mcm_density_fit_inputs in{V.data(), M.data(), C.data(), n, nocc};
  // At least one element is kept, so with no possible rotation the gradient stays a single zero
  // and the loop ends at step 0.
  const std::size_t len = std::size_t(std::max<i64>(l, 1));
  Vec G(len, 0.0), x(len), res(len), z(len), Hz(len), p(len), Hp(len);
  for (int step = 0; step < 8; ++step) {
    const double f = mcm_density_fit_value_gradient(in, G.data());
    const double g = std::sqrt(dot_fit(G, G));
    std::printf(" It=%2d: f=%14.12lf g=%12.10lf\n", step, f, g);
    std::fflush(stdout);
    if (g <= 1e-10) break;
    // Conjugate directions for H x = -G, the residual r = G + H x.
    std::fill(x.begin(), x.end(), 0.0);
    res = G;
    for (int it = 0; it < 128; ++it) {
      const double rn = std::sqrt(dot_fit(res, res));
      // rn is above 1e-10 here, because both loops leave once the norm is at or below that, so the
      // division is defined.
      for (std::size_t k = 0; k < len; ++k) z[k] = res[k] / rn;
      if (it > 0) {
        const double c = dot_fit(z, Hp) / dot_fit(p, Hp);
        for (std::size_t k = 0; k < len; ++k) z[k] -= c * p[k];
      }
      mcm_density_fit_hessian_product(in, z.data(), Hz.data());
      // This step makes the new residual orthogonal to z: with z.res = 2 and z.Hz = 4, alpha is
      // -0.5 and z.res becomes 2 - 0.5 * 4 = 0.
      const double alpha = -dot_fit(z, res) / dot_fit(z, Hz);
      for (std::size_t k = 0; k < len; ++k) {
        x[k] += alpha * z[k];
        res[k] += alpha * Hz[k];
      }
      const double left = std::sqrt(dot_fit(res, res));
      std::printf(" it=%2d: g=%14.12lf\n", it, left);
      std::fflush(stdout);
      if (left <= 1e-10) break;
      p = z;
      Hp = Hz;
    }
    std::printf(" x=%14.12lf\n", std::sqrt(dot_fit(x, x)));
    std::fflush(stdout);
    vec_rotate_by_angles(C.data(), C.data() + i64(nocc) * n, x.data(), n, nocc, n - nocc);
  }
}

} // namespace talvero
