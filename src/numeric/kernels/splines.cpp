// Interpolation, natural cubic splines, Hermite polynomials and the
// harmonic-oscillator Hamiltonian matrix.
#include "numeric/kernels/splines.hpp"

#include "numeric/kernels/index_search.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_vector.hpp"
#include "numeric/records/diis.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

void give(double* p) { mem(p, 0, -1); }

// Weights of the m equally spaced nodes lo, lo+1, ..., lo+m-1 at t:
// w[i] = (prod over j != i of (t - node_j)) * inv_denominator[i], the
// products formed from prefix and suffix runs.
template <int M>
inline void equal_spaced_weights(double* w, double t, int lo, const double (&inv_denominator)[M]) {
  double prefix[M];
  double p = 1.0;
#pragma GCC unroll 8
  for (int i = 0; i < M; ++i) {
    prefix[i] = p;
    p *= t - (lo + i);
  }
  double suffix = 1.0;
#pragma GCC unroll 8
  for (int i = M - 1; i >= 0; --i) {
    w[i] = prefix[i] * suffix * inv_denominator[i];
    suffix *= t - (lo + i);
  }
}

// 1 / prod over j != i of (node_i - node_j) for equally spaced nodes.
constexpr double kInv4[4] = {-1.0 / 6.0, 1.0 / 2.0, -1.0 / 2.0, 1.0 / 6.0};
constexpr double kInv6[6] = {-1.0 / 120.0, 1.0 / 24.0,  -1.0 / 12.0,
                             1.0 / 12.0,   -1.0 / 24.0, 1.0 / 120.0};
constexpr double kInv8[8] = {
    -0.0001984126984126984, 1.0 / 720.0, -1.0 / 240.0, 1.0 / 144.0,
    -1.0 / 144.0,           1.0 / 240.0, -1.0 / 720.0, 0.0001984126984126984};

// Anchor and offset of the M-point stencil at x: anchor raised to at least
// M/2 - 1, then lowered to at most len - imax_back.
struct Stencil {
  int anchor;
  double t;
};

template <int M> inline Stencil stencil_at(double x, int len, int imax_back) {
  const int imin = M / 2 - 1;
  const int imax = len - imax_back;
  double a = std::trunc(x);
  if (!(a >= imin)) a = imin; // also catches NaN
  if (a > imax) a = imax;
  const int anchor = static_cast<int>(a);
  return {anchor, x - anchor};
}

template <int M>
void interp_tables(double* out, const double* tables, int len, int count, double x, int imax_back,
                   void (*weights)(double*, double)) {
  if (count < 1) return;
  const Stencil st = stencil_at<M>(x, len, imax_back);
  double w[M];
  weights(w, st.t);
  const int lo = -(M / 2 - 1);
  // Stencil points beyond either end of the table count as zero.
  const int first = std::max(0, -(st.anchor + lo));
  const int last = std::min(M - 1, len - 1 - (st.anchor + lo));
  if (first == 0 && last == M - 1) {
    // The whole stencil inside the table (the usual case): a fixed length.
    for (int k = 0; k < count; ++k) {
      const double* tab = tables + static_cast<i64>(k) * len + (st.anchor + lo);
      double sum = 0.0;
#pragma GCC unroll 8
      for (int o = 0; o < M; ++o) sum += w[o] * tab[o];
      out[k] = sum;
    }
    return;
  }
  for (int k = 0; k < count; ++k) {
    const double* tab = tables + static_cast<i64>(k) * len + (st.anchor + lo);
    double sum = 0.0;
    for (int o = first; o <= last; ++o) sum += w[o] * tab[o];
    out[k] = sum;
  }
}

// Y[c*npts + k] = P[k*dim + c]: coordinate c of all points as one row.
void transpose_points(double* Y, const double* P, int dim, int npts) {
  for (int k = 0; k < npts; ++k)
    for (int c = 0; c < dim; ++c)
      Y[static_cast<i64>(c) * npts + k] = P[static_cast<i64>(k) * dim + c];
}

// Interval of t: the largest i in 0..n-1 with t >= x[i], 0 when t < x[1].
inline int spline_interval(const double* x, int n, double t) {
  return static_cast<int>(std::upper_bound(x + 1, x + n, t) - (x + 1));
}

} // namespace

void spf_lagrange4_weights(double* w, double t) { equal_spaced_weights<4>(w, t, -1, kInv4); }
void spf_lagrange6_weights(double* w, double t) { equal_spaced_weights<6>(w, t, -2, kInv6); }
void spf_lagrange8_weights(double* w, double t) { equal_spaced_weights<8>(w, t, -3, kInv8); }

void spf_lagrange_weights(double* w, const double* x, int m, double t) {
  for (int i = 0; i < m; ++i) {
    double p = 1.0;
    for (int j = 0; j < m; ++j)
      if (j != i) p *= (t - x[j]) / (x[i] - x[j]);
    w[i] = p;
  }
}

void spf_interp4_tables(double* out, const double* tables, int len, int count, double x) {
  interp_tables<4>(out, tables, len, count, x, 3, spf_lagrange4_weights);
}

void spf_interp6_tables(double* out, const double* tables, int len, int count, double x) {
  interp_tables<6>(out, tables, len, count, x, 4, spf_lagrange6_weights);
}

void spf_interp8_tables(double* out, const double* tables, int len, int count, double x) {
  interp_tables<8>(out, tables, len, count, x, 4, spf_lagrange8_weights);
}

void spf_interp8_tables_add(double* tables, const double* v, int len, int count, double x) {
  if (count < 1) return;
  const Stencil st = stencil_at<8>(x, len, 4);
  double w[8];
  spf_lagrange8_weights(w, st.t);
  const int lo = -3;
  const int first = std::max(0, -(st.anchor + lo));
  const int last = std::min(7, len - 1 - (st.anchor + lo));
  if (first == 0 && last == 7) {
    for (int k = 0; k < count; ++k) {
      double* tab = tables + static_cast<i64>(k) * len + (st.anchor + lo);
#pragma GCC unroll 8
      for (int o = 0; o < 8; ++o) tab[o] += w[o] * v[k];
    }
    return;
  }
  for (int k = 0; k < count; ++k) {
    double* tab = tables + static_cast<i64>(k) * len + (st.anchor + lo);
    for (int o = first; o <= last; ++o) tab[o] += w[o] * v[k];
  }
}

void spf_spline_second_derivs(const double* x, const double* y, double* y2, int n) {
  if (n < 0) return;
  y2[0] = 0.0;
  y2[n] = 0.0;
  if (n <= 1) return;
  double* r = mem_take_doubles(2 * static_cast<i64>(n));
  double* s = r + n;
  // Tridiagonal system of the interior knots, right side into y2:
  // (x_i - x_i-1) y2_i-1 + r_i y2_i + s_i y2_i+1 = slope difference.
  for (int i = 1; i < n; ++i) {
    r[i] = 2.0 * (x[i + 1] - x[i - 1]);
    s[i] = x[i + 1] - x[i];
    y2[i] = (y[i + 1] - y[i]) / (x[i + 1] - x[i]) - (y[i] - y[i - 1]) / (x[i] - x[i - 1]);
  }
  // The matrix is symmetric and diagonally dominant: no pivoting.
  for (int i = 2; i < n; ++i) {
    const double f = s[i - 1] / r[i - 1];
    r[i] -= s[i - 1] * f;
    y2[i] -= f * y2[i - 1];
  }
  y2[n - 1] /= r[n - 1];
  for (int i = n - 2; i >= 1; --i) y2[i] = (y2[i] - s[i] * y2[i + 1]) / r[i];
  give(r);
}

double spf_spline_value(const double* x, const double* y, const double* s, int n, double t) {
  const int i = spline_interval(x, n, t);
  const double L = x[i + 1] - x[i];
  const double A = t - x[i];
  const double B = x[i + 1] - t;
  const double lin = y[i] * B + y[i + 1] * A;
  if (A < 0.0) return (lin - A * L * L * (2.0 * s[i] + s[i + 1])) / L;
  if (B < 0.0) return (lin - B * L * L * (2.0 * s[i + 1] + s[i])) / L;
  return (lin - A * B * ((L + A) * s[i + 1] + (L + B) * s[i])) / L;
}

double spf_spline_derivative(const double* x, const double* y, const double* s, int n, double t) {
  t = std::clamp(t, x[0], x[n]);
  const int i = spline_interval(x, n, t);
  const double L = x[i + 1] - x[i];
  const double A = t - x[i];
  const double B = x[i + 1] - t;
  return ((A - B) * ((L + A) * s[i + 1] + (L + B) * s[i]) + (y[i + 1] - y[i]) -
          A * B * (s[i + 1] - s[i])) /
         L;
}

void spf_spline_resample_path(const double* t, double* P, double* T, int dim, int npts) {
  if (dim < 1 || npts < 2) return;
  const i64 total = static_cast<i64>(dim) * npts;
  double* Y = mem_take_doubles(2 * total);
  double* S = Y + total;
  const int n = npts - 1;
  const i64 np = npts;
  // Coordinate c of all points as row c (npts values at c*npts).
  transpose_points(Y, P, dim, npts);
  for (int c = 0; c < dim; ++c) spf_spline_second_derivs(t, Y + c * np, S + c * np, n);
  const double t0 = t[0], tl = t[n];
  for (int j = 0; j < npts; ++j) {
    const double u = ((n - j) * t0 + j * tl) / n;
    double* p = P + static_cast<i64>(j) * dim;
    double* d = T + static_cast<i64>(j) * dim;
    for (int c = 0; c < dim; ++c) {
      p[c] = spf_spline_value(t, Y + c * np, S + c * np, n, u);
      d[c] = spf_spline_derivative(t, Y + c * np, S + c * np, n, u);
    }
    const double len = std::sqrt(vec_dot(d, d, dim));
    if (len > 0.0) vec_scale(d, dim, 1.0 / len); // a standing point keeps a zero tangent
  }
  give(Y);
}

void spf_spline_arc_length_reparam(double* s, const double* P, int dim, int npts) {
  if (dim < 1 || npts < 2) return;
  constexpr int kHistory = 8;
  const i64 np = npts;
  const i64 total = static_cast<i64>(dim) * npts;
  double* Y = mem_take_doubles(2 * total + 3 * kHistory * np + 44);
  double* S = Y + total;
  double* Tp = S + total;         // parameter history, slot j at j*npts
  double* R = Tp + kHistory * np; // cumulative lengths
  double* Q = R + kHistory * np;  // residuals r - t
  double* B = Q + kHistory * np;  // packed DIIS overlap (36)
  double* c = B + 36;             // DIIS weights (8)
  const int n = npts - 1;
  transpose_points(Y, P, dim, npts);
  for (int k = 0; k < npts; ++k) Tp[k] = static_cast<double>(k) / n;

  int m = 0;
  for (int iter = 0; iter < 128; ++iter) {
    const double* t = Tp;
    for (int cc = 0; cc < dim; ++cc) spf_spline_second_derivs(t, Y + cc * np, S + cc * np, n);
    // Cumulative length: 32 sample points per interval.
    R[0] = 0.0;
    for (int k = 0; k < n; ++k) {
      const double h = t[k + 1] - t[k];
      double len = 0.0;
      for (int l = 0; l < 32; ++l) {
        const double u = t[k] + l * h / 31.0;
        double speed2 = 0.0;
        for (int cc = 0; cc < dim; ++cc) {
          const double d = spf_spline_derivative(t, Y + cc * np, S + cc * np, n, u);
          speed2 += d * d;
        }
        const double w = (l == 0 || l == 31) ? h / 64.0 : h / 32.0;
        len += w * std::sqrt(speed2);
      }
      R[k + 1] = R[k] + len;
    }
    for (int k = 0; k < npts; ++k) Q[k] = R[k] - t[k];
    const double rmax = std::fabs(Q[vec_index_max_abs(Q, np)]);
    std::printf(" iter = %3d, rmax = %12.8lf:\n", iter, rmax);
    if (rmax < 1e-6) break;

    m = std::min(m + 1, kHistory);
    // Residuals far larger than the newest are left out: the weight solver
    // drops eigenvalues below 1e-10 of the largest overlap element, so one
    // stale large residual would hide the small recent ones and stall or
    // derail the iteration.
    const double q0 = vec_dot(Q, Q, np);
    for (int j = 1; j < m; ++j)
      if (vec_dot(Q + j * np, Q + j * np, np) > 1e6 * q0) {
        m = j;
        break;
      }
    for (int i = 0; i < m; ++i)
      for (int j = 0; j <= i; ++j) B[i * (i + 1) / 2 + j] = vec_dot(Q + i * np, Q + j * np, np);
    diis_coefficients(B, c, m);
    // Shift the histories by one slot (the oldest drops out), then the
    // extrapolated parameters enter slot 0.
    const i64 keep = (kHistory - 1) * np;
    std::memmove(Tp + np, Tp, keep * sizeof(double));
    std::memmove(R + np, R, keep * sizeof(double));
    std::memmove(Q + np, Q, keep * sizeof(double));
    mat_vec_mult(R + np, c, Tp, npts, m, 1, 1.0, 0.0);
  }
  vec_copy(s, Tp, np);
  for (int k = 0; k < n; ++k) Tp[k] = Tp[k] - Tp[k + 1];
  std::printf("s:\n");
  out_print_matrix(Tp, n, 1, 0);
  give(Y);
}

void spf_hermite(double* H, double x, int n) {
  H[0] = 1.0;
  H[1] = 2.0 * x;
  for (int k = 1; k < n; ++k) H[k + 1] = 2.0 * (x * H[k] - k * H[k - 1]);
}

void spf_ho_hamiltonian(double* Hm, const double* q, const double* V, int np, int nb, double b) {
  if (nb < 1) return;
  const double alpha = std::sqrt(b);
  const i64 packed = static_cast<i64>(nb) * (nb + 1) / 2;
  vec_fill(Hm, packed, 0.0);
  constexpr double kSqrtPi = 1.7724538509055159;
  const double N0 = std::sqrt(std::sqrt(alpha) / kSqrtPi); // (alpha/pi)^(1/4)
  const double ra = std::sqrt(alpha);
  std::vector<double> phi(nb);
  for (int i = 0; i < np; ++i) {
    const double y = ra * q[i];
    // phi_k = N_k H_k(y) e^(-y^2/2) by the recurrence of the normalised
    // functions, which stays finite where H_k and N_k alone would not.
    phi[0] = N0 * std::exp(-0.5 * y * y);
    if (nb > 1) phi[1] = std::sqrt(2.0) * y * phi[0];
    for (int k = 1; k + 1 < nb; ++k)
      phi[k + 1] = std::sqrt(2.0 / (k + 1)) * y * phi[k] -
                   std::sqrt(static_cast<double>(k) / (k + 1)) * phi[k - 1];
    double W = 0.0; // a single sample covers no interval
    if (np > 1) {
      if (i == 0)
        W = 0.5 * (q[1] - q[0]);
      else if (i == np - 1)
        W = 0.5 * (q[np - 1] - q[np - 2]);
      else
        W = 0.5 * (q[i + 1] - q[i - 1]);
    }
    mat_rank_update(Hm, phi.data(), phi.data(), nb, nb, 0, W * V[i], 1.0);
  }
  for (int k = 0; k < nb; ++k) {
    const i64 row = static_cast<i64>(k) * (k + 1) / 2;
    Hm[row + k] += (0.5 * k + 0.25) * alpha;
    if (k >= 2) Hm[row + k - 2] -= 0.25 * alpha * std::sqrt(static_cast<double>(k) * (k - 1));
  }
}

} // namespace talvero
