// Spring, tension and perpendicular-gradient terms of a discrete path.
#include "geometry/paths/path_terms.hpp"

#include "molecule/superposition.hpp"
#include "report/matrix_printers.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using Vec = std::vector<double>;

// Distances below this count as coincident structures: the gradient of d is
// undefined there and is taken as zero.
constexpr double kCoincident = 1e-12;

// Shared body of the spring value and gradient. With grad null only S.
struct SpringWork {
  // Here a and b hold the gradient of the current distance with respect to its first and second
  // structure, ap and bp those of the distance before it.
  Vec xr, a, b, ap, bp;
  explicit SpringWork(int M) : xr(M), a(M), b(M), ap(M), bp(M) {}
};

// One sweep over neighbouring pairs builds value and gradient together. A null grad skips the
// derivative work but keeps the same value formula, which the difference check relies on.
void spring_terms(double* S, double* T, double* grad, const double* X, const double* w, int N,
                  int n, double ks, double kt) {
  const int M = 3 * N;
  if (grad != nullptr) std::fill(grad, grad + static_cast<std::size_t>(n) * M, 0.0);
  if (n < 2) {
    *S = 0;
    if (T != nullptr) *T = 0;
    return;
  }
  SpringWork wk(M);
  double tension = 0, spring = 0, dprev = 0;
  for (int r = 0; r + 1 < n; ++r) {
    const double* xr = X + static_cast<std::size_t>(r) * M;
    const double* xs = xr + M;
    std::copy(xr, xr + M, wk.xr.begin());
    double D = 0;
    if (grad != nullptr)
      mol_superpose(&D, wk.a.data(), wk.b.data(), wk.xr.data(), xs, w, N, 0);
    else
      mol_superpose_value(&D, wk.xr.data(), xs, w, N);
    const double d = std::sqrt(std::max(D, 0.0));
    tension += kt * d;
    double* gr = grad == nullptr ? nullptr : grad + static_cast<std::size_t>(r) * M;
    if (grad != nullptr) {
      // D is the squared distance, so its derivatives times 0.5 / d become those of d: D = 4 gives
      // d = 2 and the factor 0.25.
      const double f = d > kCoincident ? 0.5 / d : 0.0;
      for (int i = 0; i < M; ++i) wk.a[i] *= f, wk.b[i] *= f;
      for (int i = 0; i < M; ++i) gr[i] += kt * wk.a[i], gr[M + i] += kt * wk.b[i];
    }
    if (r >= 1) {
      // The spring term needs two distances and so begins with the second pair. It touches three
      // structures; the middle one, r, belongs to both distances and gets +a and -bp. Distances
      // 1.0 then 1.5 with ks = 2 give delta = 0.5, a spring part of 0.25 and c = 1.
      const double delta = d - dprev;
      spring += 0.5 * ks * delta * delta;
      if (grad != nullptr) {
        const double c = ks * delta;
        for (int i = 0; i < M; ++i) {
          gr[i] += c * wk.a[i] - c * wk.bp[i];
          gr[M + i] += c * wk.b[i];
          gr[i - M] -= c * wk.ap[i];
        }
      }
    }
    dprev = d;
    // The swap keeps this pair's gradients for the next pass without copying. It must follow the
    // updates above, since a and b hold the older pair's data afterwards.
    if (grad != nullptr) std::swap(wk.a, wk.ap), std::swap(wk.b, wk.bp);
  }
  *S = spring + tension;
  if (T != nullptr) *T = tension;
}

} // namespace

void path_spring_energy(double* S, double* T, double* grad, const double* X, const double* w,
                        int N, int n, double ks, double kt) {
  spring_terms(S, T, grad, X, w, N, n, ks, kt);
}

void path_spring_value(double* S, const double* X, const double* w, int N, int n, double ks,
                       double kt) {
  spring_terms(S, nullptr, nullptr, X, w, N, n, ks, kt);
}

void path_spring_check(const double* X, const double* w, int N, int n, double ks, double kt) {
  const int M = 3 * N;
  const std::size_t all = static_cast<std::size_t>(n) * M;
  Vec g(all), x(X, X + all);
  double S = 0;
  path_spring_energy(&S, nullptr, g.data(), X, w, N, n, ks, kt);
  for (std::size_t i = 0; i < all; ++i) {
    const double x0 = x[i];
    double sp = 0, sm = 0;
    x[i] = x0 + 1e-4;
    path_spring_value(&sp, x.data(), w, N, n, ks, kt);
    x[i] = x0 - 1e-4;
    path_spring_value(&sm, x.data(), w, N, n, ks, kt);
    x[i] = x0;
    std::printf("g:%3d:%3d: %12.8lf (%12.8lf)\n", static_cast<int>(i % M), static_cast<int>(i / M),
                g[i], g[i] - (sp - sm) / 2e-4);
  }
}

namespace {

// The lower triangle is stored row by row, with the larger index as the row: (2, 1) and (1, 2)
// both give 3 + 1 = 4.
inline std::size_t packed_index(int i, int j) {
  return i >= j ? static_cast<std::size_t>(i) * (i + 1) / 2 + j
                : static_cast<std::size_t>(j) * (j + 1) / 2 + i;
}

// y = H x for a packed symmetric H of order m.
void packed_apply_path_terms(double* y, const double* H, const double* x, int m) {
  // Each stored off-diagonal element serves twice, for row i through s and for row j directly, so
  // y must start at zero and must not overlap x.
  for (int i = 0; i < m; ++i) y[i] = 0;
  for (int i = 0; i < m; ++i) {
    const double* row = H + static_cast<std::size_t>(i) * (i + 1) / 2;
    double s = 0;
    for (int j = 0; j < i; ++j) {
      s += row[j] * x[j];
      y[j] += row[j] * x[i];
    }
    y[i] += s + row[i] * x[i];
  }
}

double dot_path_terms(const double* a, const double* b, int m) {
  double s = 0;
  for (int i = 0; i < m; ++i) s += a[i] * b[i];
  return s;
}

void perp_terms(double* F, double* grad, double* D, double* O, const path_perp_args& A) {
  const int len = A.len, n = A.n;
  const std::size_t p = static_cast<std::size_t>(len) * (len + 1) / 2;
  const std::size_t sq = static_cast<std::size_t>(len) * len;
  std::fill(grad, grad + static_cast<std::size_t>(n) * len, 0.0);
  if (D != nullptr) {
    std::fill(D, D + n * p, 0.0);
    if (n > 1) std::fill(O, O + (n - 1) * sq, 0.0);
  }
  Vec q(len), Wq(len), Wic(len), Hq(len), HWic(len), pv(len);
  double total = 0;
  for (int i = 0; i < n; ++i) {
    const double* xm = A.X + static_cast<std::ptrdiff_t>(i - 1) * len;
    const double* xp = A.X + static_cast<std::ptrdiff_t>(i + 1) * len;
    const double* c = A.c + static_cast<std::size_t>(i) * len;
    const double* H = A.H + i * p;
    for (int k = 0; k < len; ++k) {
      q[k] = xp[k] - xm[k];
      Wq[k] = A.w[k] * q[k];
      Wic[k] = c[k] / A.w[k];
    }
    const double a = dot_path_terms(q.data(), Wq.data(), len), b = dot_path_terms(c, Wic.data(), len);
    const double s = dot_path_terms(q.data(), c, len);
    // For positive weights f is not negative, and it is zero when c is parallel to Wq. With unit
    // weights, q = (2, 0) and c = (0, 3) give 0.5 * (4 * 9 - 0) = 18, while c = (3, 0) gives 0.5 *
    // (36 - 36) = 0.
    const double f = 0.5 * (a * b - s * s);
    total += f;
    std::printf("f[%2d]=%12.8lf\n", i, f);
    packed_apply_path_terms(HWic.data(), H, Wic.data(), len);
    packed_apply_path_terms(Hq.data(), H, q.data(), len);
    double* gi = grad + static_cast<std::size_t>(i) * len;
    // Moving X_i changes c_i through H, which gives the gi terms. The vector pv is the derivative
    // by q_i, so it goes to X_{i+1} with plus and to X_{i-1} with minus; the fixed ends receive
    // nothing.
    for (int k = 0; k < len; ++k) {
      gi[k] += a * HWic[k] - s * Hq[k];
      pv[k] = b * Wq[k] - s * c[k];
    }
    if (i + 1 <= n - 1)
      for (int k = 0; k < len; ++k) gi[len + k] += pv[k];
    if (i - 1 >= 0)
      for (int k = 0; k < len; ++k) gi[k - len] -= pv[k];
    if (D == nullptr) continue;
    double* Di = D + i * p;
    for (int r = 0; r < len; ++r)
      for (int k = 0; k <= r; ++k) Di[packed_index(r, k)] -= Hq[r] * Hq[k];
    // a H W^-1 H: column by column.
    for (int k = 0; k < len; ++k) {
      // From here pv is reused for column k of W^-1 H, so the neighbours' gradient updates above
      // have to be finished first.
      for (int m = 0; m < len; ++m) pv[m] = H[packed_index(m, k)] / A.w[m];
      for (int r = k; r < len; ++r) {
        double h = 0;
        for (int m = 0; m < len; ++m) h += H[packed_index(r, m)] * pv[m];
        Di[packed_index(r, k)] += a * h;
      }
    }
    // The two neighbours enter q_i with opposite signs, but the sign squares away, so the same b W
    // - c c^T is added to both diagonal blocks.
    for (int nb : {i - 1, i + 1}) {
      if (nb < 0 || nb > n - 1) continue;
      double* Dn = D + nb * p;
      for (int r = 0; r < len; ++r)
        for (int k = 0; k <= r; ++k)
          Dn[packed_index(r, k)] += (r == k ? b * A.w[r] : 0.0) - c[r] * c[k];
    }
    // Block O_j collects two contributions: from i = j + 1 here, where X_i is the row side, and
    // from i = j below, where X_i is the column side. That is why the products there appear
    // transposed and with opposite sign.
    if (i >= 1) {
      double* Ob = O + (i - 1) * sq;
      for (int r = 0; r < len; ++r)
        for (int k = 0; k < len; ++k)
          Ob[static_cast<std::size_t>(r) * len + k] +=
              s * H[packed_index(r, k)] - 2 * HWic[r] * Wq[k] + Hq[r] * c[k];
    }
    if (i <= n - 2) {
      double* Ob = O + i * sq;
      for (int r = 0; r < len; ++r)
        for (int k = 0; k < len; ++k)
          Ob[static_cast<std::size_t>(r) * len + k] +=
              -s * H[packed_index(r, k)] + 2 * Wq[r] * HWic[k] - c[r] * Hq[k];
    }
  }
  *F = total;
}

} // namespace

void path_perp_objective(double* F, double* grad, const path_perp_args& a) {
  perp_terms(F, grad, nullptr, nullptr, a);
}

void path_perp_objective_hessian(double* F, double* grad, double* D, double* O,
                                 const path_perp_args& a) {
  perp_terms(F, grad, D, O, a);
}

void path_perp_objective_check(const path_perp_args& a) {
  const int len = a.len, n = a.n;
  const std::size_t p = static_cast<std::size_t>(len) * (len + 1) / 2;
  const std::size_t sq = static_cast<std::size_t>(len) * len;
  const std::size_t all = static_cast<std::size_t>(n) * len;
  // Work copies of the whole path (with both ends) and of the gradients.
  Vec X(a.X - len, a.X + all + len), c(a.c, a.c + all);
  path_perp_args b = a;
  b.X = X.data() + len;
  b.c = c.data();
  Vec g(all), gp(all), gm(all), D(n * p), O(n > 1 ? (n - 1) * sq : 1), row(len), num(len);
  double F = 0, Fp = 0, Fm = 0;
  path_perp_objective_hessian(&F, g.data(), D.data(), O.data(), b);
  for (std::size_t k = 0; k < all; ++k) {
    const int m = static_cast<int>(k / len), j = static_cast<int>(k % len);
    const double* H = a.H + m * p;
    // Displacing a coordinate also moves that image's gradient by h times column j of its Hessian,
    // with H held fixed. This matches the neglect of third derivatives in the formulas; with c
    // left alone the differences would lack the terms in H.
    auto shift = [&](double h) {
      X[len + k] += h;
      for (int r = 0; r < len; ++r) c[static_cast<std::size_t>(m) * len + r] += h * H[packed_index(r, j)];
    };
    shift(1e-4);
    path_perp_objective(&Fp, gp.data(), b);
    shift(-2e-4);
    path_perp_objective(&Fm, gm.data(), b);
    shift(1e-4);
    std::printf("n=%2d, i=%2d, g=%15.10lf (%15.10lf)\n", m, j, g[k], g[k] - (Fp - Fm) / 2e-4);
    std::printf("H0:\n");
    for (int r = 0; r < len; ++r) {
      row[r] = D[m * p + packed_index(j, r)];
      num[r] = (gp[static_cast<std::size_t>(m) * len + r] - gm[static_cast<std::size_t>(m) * len + r]) * 5000;
    }
    out_print_matrix(row.data(), len, 1, 0);
    out_print_matrix(num.data(), len, 1, 0);
    // The last image has no following one, so the blocks end at m = n - 2. Rows belong to X_{m+1},
    // so that image's gradient is differenced while X_m is the one shifted.
    if (m <= n - 2) {
      std::printf("H1:\n");
      for (int r = 0; r < len; ++r) {
        row[r] = O[m * sq + static_cast<std::size_t>(r) * len + j];
        num[r] = (gp[static_cast<std::size_t>(m + 1) * len + r] -
                  gm[static_cast<std::size_t>(m + 1) * len + r]) * 5000;
      }
      out_print_matrix(row.data(), len, 1, 0);
      out_print_matrix(num.data(), len, 1, 0);
    }
  }
  std::printf("exit!\n");
}

} // namespace talvero
