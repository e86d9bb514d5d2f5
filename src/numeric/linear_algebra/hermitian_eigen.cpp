// Complex Hermitian eigen-solver, eigenvector phase fix and sort, and
// Gram-Schmidt in a Hermitian metric.
#include "numeric/linear_algebra/hermitian_eigen.hpp"

#include "numeric/kernels/complex_vector.hpp"
#include "numeric/kernels/sorting.hpp"
#include "numeric/linear_algebra/complex_matrix.hpp"
#include "numeric/linear_algebra/complex_small_blocks.hpp"
#include "numeric/linear_algebra/eigen_sort.hpp"
#include "numeric/linear_algebra/matrix_storage.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "runtime/memory_stack.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace talvero {

namespace {

using i64 = std::int64_t;

inline i64 packed_pos_hermitian_eigen(i64 i) { return i * (i + 1) / 2; }

// A column is left without reflection only when the part to be annihilated
// is negligible against its diagonal element: 2^-256 * d^2, the rule of the
// real Householder reduction. (A relative bound such as 1e-15 * d^2 would
// drop couplings up to 3e-8 * |d| and spoil nearly degenerate eigenvectors.)
const double kSkipFactor = std::ldexp(1.0, -256);

double* take_hermitian_eigen(i64 doubles) {
  return static_cast<double*>(mem(nullptr, std::max<i64>(doubles, 1) * 8, 1));
}
void give_hermitian_eigen(void* p) { mem(p, 0, -1); }

} // namespace

void eig_hermitian_tridiag(double* H, double* d, double* e, double* phase, int n) {
  if (n < 1) return;
  phase[2 * (n - 1)] = 1.0;
  phase[2 * (n - 1) + 1] = 0.0;
  for (int i = n - 1; i >= 1; --i) {
    double* x = H + 2 * packed_pos_hermitian_eigen(i); // H(0..i, i); the reduced part is x[0..i-1]
    const double h = vec_cdot_real(x, x, i - 1);
    d[i] = x[2 * i];
    const double cr = x[2 * (i - 1)], ci = x[2 * (i - 1) + 1];
    const double ac = std::hypot(cr, ci);
    const double gr = ac != 0.0 ? cr / ac : 1.0;
    const double gi = ac != 0.0 ? ci / ac : 0.0;
    if (h <= kSkipFactor * d[i] * d[i]) {
      e[i] = ac;
      phase[2 * (i - 1)] = gr;
      phase[2 * (i - 1) + 1] = gi;
      vec_cfill(x, i, 0.0, 0.0);
      continue;
    }
    const double s = std::sqrt(ac * ac + h);
    e[i] = s;
    x[2 * (i - 1)] = gr * (ac + s);
    x[2 * (i - 1) + 1] = gi * (ac + s);
    vec_cscale(x, i, std::sqrt(2.0 / ((ac + s) * (ac + s) + h)), 0.0);
    // p = H' u in the phase slots 0..i-1 (the later ones are final already).
    double* p = phase;
    mat_cvec_mult(H, x, p, i, 0, 0, 1.0, 0.0, 0.0);
    const double K = vec_cdot_real(x, p, i);
    vec_caxpy(p, x, i, -0.5 * K, 0.0);
    mat_crank_update(H, x, p, i, 0, 0, -2.0, 0.0, 1.0);
    // The new H(i-1, i) is -g*s.
    if (s != 0.0) {
      phase[2 * (i - 1)] = -gr;
      phase[2 * (i - 1) + 1] = -gi;
    } else {
      phase[2 * (i - 1)] = 1.0;
      phase[2 * (i - 1) + 1] = 0.0;
    }
  }
  d[0] = H[0];
}

void eig_hermitian_back(double* V, const double* H, const double* phase, int n) {
  if (n < 1) return;
  for (int r0 = 0; r0 < n; r0 += 8) {
    const int r1 = std::min(r0 + 8, n);
    for (int r = r0; r < r1; ++r) {
      double* v = V + 2 * i64{r} * n;
      const auto p = cmul(phase[0], phase[1], v[0], v[1]);
      v[0] = p.real();
      v[1] = p.imag();
    }
    for (int j = 2; j < n; ++j) {
      const double* u = H + 2 * packed_pos_hermitian_eigen(j);
      const double fr = phase[2 * (j - 1)], fi = phase[2 * (j - 1) + 1];
      for (int r = r0; r < r1; ++r) {
        double* v = V + 2 * i64{r} * n;
        vec_cscale(v, j, fr, fi);
        const auto c = vec_cdotc(u, v, j);
        vec_caxpy(v, u, j, -c.real(), -c.imag());
      }
    }
  }
}

void eig_hermitian(double* H, double* V, double* e, int n) {
  if (n < 1) return;
  double* phase = take_hermitian_eigen(2 * i64{n});
  double* d = take_hermitian_eigen(2 * i64{n});
  double* sub = d + n;
  eig_hermitian_tridiag(H, d, sub, phase, n);
  eig_tridiag(d, sub, e, V, n);
  eig_sort_vectors(V, e, n, n, 1);
  // Expand the real rows in place into complex rows, last row first.
  for (int r = n - 1; r >= 0; --r) vec_real_to_complex(V + 2 * i64{r} * n, V + i64{r} * n, n);
  give_hermitian_eigen(d);
  eig_hermitian_back(V, H, phase, n);
  give_hermitian_eigen(phase);
}

void eig_csort_vectors(double* V, double* e, int len, int n, int mode) {
  if (n < 1) return;
  for (int r = 0; r < n; ++r) {
    double* v = V + 2 * i64{r} * len;
    const int p = vec_cindex_max_abs(v, len);
    const double zr = v[2 * p], zi = v[2 * p + 1];
    const double a = std::hypot(zr, zi);
    // A zero vector has no phase to fix (conj(z)/|z| would be NaN).
    if (a > 0.0) vec_cscale(v, len, zr / a, -zi / a);
  }
  if (n == 1 || (mode != 1 && mode != -1)) return;
  for (int j = 0; j < n - 1; ++j) {
    const int k = j + (mode == 1 ? vec_index_min(e + j, n - j) : vec_index_max(e + j, n - j));
    if (k == j) continue;
    std::swap(e[j], e[k]);
    vec_swap(V + 2 * i64{j} * len, V + 2 * i64{k} * len, 2 * i64{len});
  }
}

int orth_cgram_schmidt_drop(const double* S, double* V, int len, int count, double thr) {
  if (count < 1) return 0;
  double* q = take_hermitian_eigen(2 * i64{len});
  const double thr2 = thr * thr;
  int kept = 0;
  // Projects the kept vectors out of v with the overlaps c = r^H S v taken
  // from q = S v (classical Gram-Schmidt); returns v^H S v minus the |c|^2.
  auto project = [&](double* v) {
    mat_cvec_mult(S, v, q, len, 0, 0, 1.0, 0.0, 0.0);
    double b = vec_cdot_real(v, q, len);
    for (int l = 0; l < kept; ++l) {
      const double* r = V + 2 * i64{l} * len;
      const auto c = vec_cdotc(r, q, len);
      vec_caxpy(v, r, len, -c.real(), -c.imag());
      b -= c.real() * c.real() + c.imag() * c.imag();
    }
    return b;
  };
  for (int j = 0; j < count; ++j) {
    double* v = V + 2 * i64{j} * len;
    if (thr2 >= project(v)) continue;
    // A second pass restores orthogonality lost to cancellation in nearly
    // dependent sets and gives an accurate norm.
    const double b = project(v);
    if (thr2 >= b) continue;
    vec_cscale(v, len, 1.0 / std::sqrt(b), 0.0);
    if (kept != j) vec_ccopy(V + 2 * i64{kept} * len, v, len);
    ++kept;
  }
  give_hermitian_eigen(q);
  return kept;
}

} // namespace talvero
