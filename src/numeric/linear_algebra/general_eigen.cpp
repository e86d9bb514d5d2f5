#include "numeric/linear_algebra/general_eigen.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

namespace talvero {

namespace {

using Dense = std::vector<double>;
constexpr double kEps = std::numeric_limits<double>::epsilon();

std::size_t at(int i, int j, int n) { return std::size_t(i) + std::size_t(n) * std::size_t(j); }

// The largest column sum of |A|.
double norm1(const double* A, int n) {
  double m = 0.0;
  for (int j = 0; j < n; ++j) {
    double s = 0.0;
    for (int i = 0; i < n; ++i) s += std::fabs(A[at(i, j, n)]);
    m = std::max(m, s);
  }
  return m;
}

// H = Q^T A Q upper Hessenberg by Householder reflections (Q not kept).
void reduce_to_hessenberg(Dense& H, int n) {
  Dense v(std::size_t(n), 0.0);
  for (int k = 0; k + 2 < n; ++k) {
    double s = 0.0;
    for (int i = k + 1; i < n; ++i) s += H[at(i, k, n)] * H[at(i, k, n)];
    if (s == 0.0) continue;
    const double x0 = H[at(k + 1, k, n)];
    const double alpha = x0 > 0.0 ? -std::sqrt(s) : std::sqrt(s);
    for (int i = k + 1; i < n; ++i) v[std::size_t(i)] = H[at(i, k, n)];
    v[std::size_t(k + 1)] -= alpha;
    // v^T v = s - 2 alpha x0 + alpha^2 = 2 (s - alpha x0).
    const double beta = 1.0 / (s - alpha * x0);
    for (int j = k; j < n; ++j) {
      double d = 0.0;
      for (int i = k + 1; i < n; ++i) d += v[std::size_t(i)] * H[at(i, j, n)];
      d *= beta;
      for (int i = k + 1; i < n; ++i) H[at(i, j, n)] -= d * v[std::size_t(i)];
    }
    for (int i = 0; i < n; ++i) {
      double d = 0.0;
      for (int j = k + 1; j < n; ++j) d += H[at(i, j, n)] * v[std::size_t(j)];
      d *= beta;
      for (int j = k + 1; j < n; ++j) H[at(i, j, n)] -= d * v[std::size_t(j)];
    }
    for (int i = k + 2; i < n; ++i) H[at(i, k, n)] = 0.0;
  }
}

// The eigenvalues of the 2 x 2 block [[a, b], [c, d]] into (wr, wi)[0, 1].
void block_values(double a, double b, double c, double d, double* wr, double* wi) {
  const double p = 0.5 * (a - d), disc = p * p + b * c;
  if (disc >= 0.0) {
    const double r = std::sqrt(disc);
    const double z = p >= 0.0 ? p + r : p - r;
    wr[0] = d + z;
    wr[1] = z != 0.0 ? d - b * c / z : d + z;
    wi[0] = wi[1] = 0.0;
  } else {
    wr[0] = wr[1] = d + p;
    wi[0] = std::sqrt(-disc);
    wi[1] = -wi[0];
  }
}

// One implicit double-shift sweep over the active rows l .. hi of the
// Hessenberg matrix H, shifts the roots of x^2 - tr x + det.
void double_shift_sweep(Dense& H, int n, int l, int hi, double tr, double det) {
  auto h = [&](int i, int j) -> double& { return H[at(i, j, n)]; };
  double p = h(l, l) * h(l, l) + h(l, l + 1) * h(l + 1, l) - tr * h(l, l) + det;
  double q = h(l + 1, l) * (h(l, l) + h(l + 1, l + 1) - tr);
  double r = h(l + 1, l) * h(l + 2, l + 1);
  for (int k = l; k < hi; ++k) {
    const int rows = k + 2 <= hi ? 3 : 2;
    if (k > l) {
      p = h(k, k - 1);
      q = h(k + 1, k - 1);
      r = rows == 3 ? h(k + 2, k - 1) : 0.0;
    }
    const double norm = std::sqrt(p * p + q * q + r * r);
    if (norm == 0.0) continue;
    // The reflector I - v v^T / (s (s + p)), v = (p + s, q, r), takes
    // (p, q, r) to (-s, 0, 0).
    const double s = p >= 0.0 ? norm : -norm;
    const double v0 = p + s, v1 = q, v2 = r, f = 1.0 / (s * v0);
    for (int j = k > l ? k - 1 : l; j <= hi; ++j) {
      double d = v0 * h(k, j) + v1 * h(k + 1, j);
      if (rows == 3) d += v2 * h(k + 2, j);
      d *= f;
      h(k, j) -= d * v0;
      h(k + 1, j) -= d * v1;
      if (rows == 3) h(k + 2, j) -= d * v2;
    }
    for (int i = l; i <= std::min(k + 3, hi); ++i) {
      double d = h(i, k) * v0 + h(i, k + 1) * v1;
      if (rows == 3) d += h(i, k + 2) * v2;
      d *= f;
      h(i, k) -= d * v0;
      h(i, k + 1) -= d * v1;
      if (rows == 3) h(i, k + 2) -= d * v2;
    }
    if (k > l) {
      h(k + 1, k - 1) = 0.0;
      if (rows == 3) h(k + 2, k - 1) = 0.0;
    }
  }
}

// x = (M)^-1 x in place for the n x n column-major M (destroyed: its LU
// factors), partial pivoting; a pivot below tiny in magnitude is replaced
// by tiny (with its sign), which keeps the solve of a singular M finite.
void solve_in_place(Dense& M, int n, double* x, double tiny) {
  for (int k = 0; k < n; ++k) {
    int p = k;
    for (int i = k + 1; i < n; ++i)
      if (std::fabs(M[at(i, k, n)]) > std::fabs(M[at(p, k, n)])) p = i;
    if (p != k) {
      for (int j = 0; j < n; ++j) std::swap(M[at(k, j, n)], M[at(p, j, n)]);
      std::swap(x[k], x[p]);
    }
    double& piv = M[at(k, k, n)];
    if (std::fabs(piv) < tiny) piv = piv < 0.0 ? -tiny : tiny;
    for (int i = k + 1; i < n; ++i) {
      const double m = M[at(i, k, n)] / piv;
      if (m == 0.0) continue;
      for (int j = k + 1; j < n; ++j) M[at(i, j, n)] -= m * M[at(k, j, n)];
      x[i] -= m * x[k];
    }
  }
  for (int k = n - 1; k >= 0; --k) {
    double s = x[k];
    for (int j = k + 1; j < n; ++j) s -= M[at(k, j, n)] * x[j];
    x[k] = s / M[at(k, k, n)];
  }
}

double dot(const double* x, const double* y, int n) {
  double s = 0.0;
  for (int i = 0; i < n; ++i) s += x[i] * y[i];
  return s;
}

void normalise(double* x, int n) {
  const double s = std::sqrt(dot(x, x, n));
  if (s > 0.0)
    for (int i = 0; i < n; ++i) x[i] /= s;
}

// x less its projections on the unit vectors V[q n], q in the list.
void orthogonalise(double* x, const double* V, const std::vector<int>& against, int n) {
  for (const int q : against) {
    const double* u = V + std::size_t(q) * std::size_t(n);
    const double c = dot(u, x, n);
    for (int i = 0; i < n; ++i) x[i] -= c * u[i];
  }
}

// A start that no eigenvector is orthogonal to by accident of a pattern.
void start_vector(double* x, int n, int k) {
  for (int i = 0; i < n; ++i) x[i] = 1.0 + 0.37 * std::sin(1.3 * (i + 1) + 0.71 * (k + 1));
}

// The sign that makes the element of largest magnitude positive.
void fix_sign(double* x, int n) {
  int m = 0;
  for (int i = 1; i < n; ++i)
    if (std::fabs(x[i]) > std::fabs(x[m])) m = i;
  if (x[m] < 0.0)
    for (int i = 0; i < n; ++i) x[i] = -x[i];
}

// Unit right eigenvector of the real eigenvalue w by two inverse-iteration
// solves, kept orthogonal to the vectors of the same value before it.
void real_vector(const double* A, int n, double w, double tiny, const double* V,
                 const std::vector<int>& same, int k, double* x) {
  start_vector(x, n, k);
  orthogonalise(x, V, same, n);
  normalise(x, n);
  for (int pass = 0; pass < 2; ++pass) {
    Dense M(A, A + std::size_t(n) * std::size_t(n));
    for (int i = 0; i < n; ++i) M[at(i, i, n)] -= w;
    solve_in_place(M, n, x, tiny);
    normalise(x, n);
    orthogonalise(x, V, same, n);
    normalise(x, n);
  }
  fix_sign(x, n);
}

// z = (xr, xi), the real form of x = xr + i xi, less its projections on
// the unit complex vectors u of the list (real and imaginary parts at V[q n]
// and V[(q+1) n]): the real forms of u and of i u, (ur, ui) and (-ui, ur),
// are orthonormal, and together they take out u^H x.
void orthogonalise_complex(double* z, const double* V, const std::vector<int>& against,
                           int n) {
  for (const int q : against) {
    const double* ur = V + std::size_t(q) * std::size_t(n);
    const double* ui = ur + n;
    const double re = dot(ur, z, n) + dot(ui, z + n, n);
    const double im = dot(ur, z + n, n) - dot(ui, z, n);
    for (int i = 0; i < n; ++i) {
      z[i] -= re * ur[i] - im * ui[i];
      z[i + n] -= re * ui[i] + im * ur[i];
    }
  }
}

// The eigenvector x = xr + i xi of wr + i wi (wi > 0) from the real form
// of the complex solve, [[A - wr, wi], [-wi, A - wr]] (xr, xi), kept
// orthogonal to the vectors of the same value before it; |x| = 1 and its
// element of largest modulus real and positive.
void complex_vector(const double* A, int n, double wr, double wi, double tiny, const double* V,
                    const std::vector<int>& same, double* xr, double* xi) {
  const int m = 2 * n;
  Dense z(std::size_t(m), 0.0);
  start_vector(z.data(), m, n);
  orthogonalise_complex(z.data(), V, same, n);
  normalise(z.data(), m);
  for (int pass = 0; pass < 2; ++pass) {
    Dense M(std::size_t(m) * std::size_t(m), 0.0);
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) {
        const double a = A[at(i, j, n)] - (i == j ? wr : 0.0);
        M[at(i, j, m)] = a;
        M[at(i + n, j + n, m)] = a;
      }
    for (int i = 0; i < n; ++i) {
      M[at(i, i + n, m)] = wi;
      M[at(i + n, i, m)] = -wi;
    }
    solve_in_place(M, m, z.data(), tiny);
    normalise(z.data(), m);
    orthogonalise_complex(z.data(), V, same, n);
    normalise(z.data(), m);
  }
  int big = 0;
  double best = -1.0;
  for (int i = 0; i < n; ++i) {
    const double u = z[std::size_t(i)], v = z[std::size_t(i + n)];
    if (u * u + v * v > best) best = u * u + v * v, big = i;
  }
  const double a = z[std::size_t(big)], b = z[std::size_t(big + n)], r = std::sqrt(best);
  // Multiply by the phase (a - i b) / r.
  for (int i = 0; i < n; ++i) {
    const double u = z[std::size_t(i)], v = z[std::size_t(i + n)];
    xr[i] = (u * a + v * b) / r;
    xi[i] = (v * a - u * b) / r;
  }
}

// Two parts of the window l .. hi with equal spectra (the degenerate
// pairs of a symmetric molecule's states) hold the element that couples
// them at the rounding noise of their values: the QR sweeps converge it at
// the ratio of their eigenvalues, 1, and no shift moves it below the
// negligible size. After the shifted sweeps have stalled, the smallest
// subdiagonal element of the window is taken as zero when it is below
// 1e-10 of the matrix norm: a change of A of that size at most (the
// stalled elements lie at the noise, some 1e-14 of the norm), which moves
// well-separated eigenvalues by as much. Returns whether it split the
// window.
bool split_stalled_window(Dense& H, int n, int l, int hi, double scale) {
  int k_min = -1;
  double smallest = 1e-10 * scale;
  for (int k = l + 1; k <= hi; ++k) {
    const double a = std::fabs(H[at(k, k - 1, n)]);
    if (a <= smallest) smallest = a, k_min = k;
  }
  if (k_min < 0) return false;
  H[at(k_min, k_min - 1, n)] = 0.0;
  return true;
}

} // namespace

bool eig_general_values(const double* A, int n, double* wr, double* wi) {
  if (n <= 0) return true;
  Dense H(A, A + std::size_t(n) * std::size_t(n));
  reduce_to_hessenberg(H, n);
  auto h = [&](int i, int j) -> double& { return H[at(i, j, n)]; };
  const double scale = std::max(norm1(H.data(), n), std::numeric_limits<double>::min());
  int hi = n - 1, sweeps = 0;
  while (hi >= 0) {
    int l = hi;
    for (; l > 0; --l) {
      double s = std::fabs(h(l - 1, l - 1)) + std::fabs(h(l, l));
      if (s == 0.0) s = scale;
      if (std::fabs(h(l, l - 1)) <= kEps * s) {
        h(l, l - 1) = 0.0;
        break;
      }
    }
    if (l == hi) {
      wr[hi] = h(hi, hi);
      wi[hi] = 0.0;
      --hi;
      sweeps = 0;
      continue;
    }
    if (l == hi - 1) {
      block_values(h(hi - 1, hi - 1), h(hi - 1, hi), h(hi, hi - 1), h(hi, hi), wr + hi - 1,
                   wi + hi - 1);
      hi -= 2;
      sweeps = 0;
      continue;
    }
    // A cluster of close eigenvalues (a degenerate set not yet converged
    // in a subspace, split at 1e-10) converges slowly: up to 30 sweeps a
    // row of the window, a split tried every 30.
    if (sweeps >= 30 * std::max(10, hi - l + 1) || !std::isfinite(h(hi, hi))) return false;
    if (sweeps > 0 && sweeps % 30 == 0 && split_stalled_window(H, n, l, hi, scale)) {
      sweeps = 0;
      continue;
    }
    double tr = h(hi - 1, hi - 1) + h(hi, hi);
    double det = h(hi - 1, hi - 1) * h(hi, hi) - h(hi, hi - 1) * h(hi - 1, hi);
    if (sweeps > 0 && sweeps % 10 == 0) {
      // Shifts off the trailing block break a cycle of the plain ones: the
      // roots of x^2 - 1.5 s x + s^2 about the last diagonal element.
      const double s = std::fabs(h(hi, hi - 1)) + std::fabs(h(hi - 1, hi - 2)), d = h(hi, hi);
      tr = 1.5 * s + 2.0 * d;
      det = s * s + 1.5 * s * d + d * d;
    }
    ++sweeps;
    double_shift_sweep(H, n, l, hi, tr, det);
  }
  for (int k = 0; k < n; ++k)
    if (!std::isfinite(wr[k]) || !std::isfinite(wi[k])) return false;
  return true;
}

bool eig_general_sorted(const double* A, int n, double* wr, double* wi, double* V) {
  if (n <= 0) return true;
  Dense r(static_cast<std::size_t>(n)), im(static_cast<std::size_t>(n));
  if (!eig_general_values(A, n, r.data(), im.data())) return false;
  // The values sort as units, a real value or a complex pair (adjacent,
  // the positive part first), so that equal pairs stay pairs.
  std::vector<int> units;
  for (int k = 0; k < n; ++k) {
    units.push_back(k);
    if (im[std::size_t(k)] > 0.0 && k + 1 < n) ++k;
  }
  std::sort(units.begin(), units.end(), [&](int p, int q) {
    if (r[std::size_t(p)] != r[std::size_t(q)]) return r[std::size_t(p)] < r[std::size_t(q)];
    return im[std::size_t(p)] > im[std::size_t(q)];
  });
  int k = 0;
  for (const int u : units)
    for (int j = u; j <= u + (im[std::size_t(u)] > 0.0 ? 1 : 0); ++j, ++k)
      wr[k] = r[std::size_t(j)], wi[k] = im[std::size_t(j)];
  const double norm = std::max(norm1(A, n), std::numeric_limits<double>::min());
  const double tiny = kEps * norm, same = 1e-10 * norm;
  for (k = 0; k < n; ++k) {
    double* x = V + std::size_t(k) * std::size_t(n);
    const bool pair = wi[k] > 0.0 && k + 1 < n;
    std::vector<int> cluster;
    for (int q = 0; q < k; ++q)
      if ((pair ? wi[q] > 0.0 : wi[q] == 0.0) && std::fabs(wr[q] - wr[k]) <= same &&
          std::fabs(wi[q] - wi[k]) <= same)
        cluster.push_back(q);
    if (pair) {
      complex_vector(A, n, wr[k], wi[k], tiny, V, cluster, x, x + n);
      ++k;
      continue;
    }
    real_vector(A, n, wr[k], tiny, V, cluster, k, x);
  }
  return true;
}

} // namespace talvero
