/*
 * Evaluates a pairwise spread of expectation vectors, its gradient and its Hessian-vector product,
 * and climbs it in fixed steps from the unit matrix. The pairwise routine sums f as it is defined,
 * while the gradient uses the equivalent form n sum_i |m_i|^2 - |S|^2. Gradient and Hessian-vector
 * product share their intermediates through products, which must run before expectations. The
 * ascent passes its normalized direction to the Hessian-vector product only to print the
 * curvature; the step length does not depend on it.
 */
#include "selfcheck/spread_ascent.hpp"

#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/matrix_vector.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace talvero {

namespace {

using i64 = std::int64_t;

double dot(const double* x, const double* y, i64 n) {
  double s = 0;
  for (i64 i = 0; i < n; ++i) s += x[i] * y[i];
  return s;
}

// XV[c] = X_c V (dense n x n each) for c = 0..2.
void products(double* XV, const double* X, const double* V, int n) {
  // Each packed X_c takes n(n+1)/2 elements and each dense product n^2, so the two strides differ:
  // 6 and 9 for n = 3.
  const i64 np = i64(n) * (n + 1) / 2, nn = i64(n) * n;
  for (int c = 0; c < 3; ++c)
    mat_mult_blocked(X + c * np, V, XV + c * nn, n, n, n, 1.0, 0.0, 0, 1, 1);
}

// Per column: w_i = 1/(v_i.v_i), m_ic, and S_c.
void expectations(double* w, double* m, double* S, const double* XV, const double* V, int n) {
  const i64 nn = i64(n) * n;
  std::fill(S, S + 3, 0.0);
  for (int i = 0; i < n; ++i) {
    const double* v = V + i64(i) * n;
    // Dividing by v.v makes m independent of the length of v, so the columns need not be
    // normalized; a zero column has no expectation value and is not allowed.
    w[i] = 1 / dot(v, v, n);
    for (int c = 0; c < 3; ++c) {
      m[3 * i + c] = dot(v, XV + c * nn + i64(i) * n, n) * w[i];
      S[c] += m[3 * i + c];
    }
  }
}

} // namespace

double test_spread_pairs(const double* X, const double* V, int n) {
  if (n <= 1) return 0;
  const i64 np = i64(n) * (n + 1) / 2;
  MemDoubles work(3 * i64(n) + n);
  double* m = work.data();
  double* y = m + 3 * i64(n);
  for (int i = 0; i < n; ++i) {
    const double* v = V + i64(i) * n;
    const double N = dot(v, v, n);
    for (int c = 0; c < 3; ++c) {
      mat_vec_mult(X + c * np, v, y, n, n, 0, 1.0, 0.0);
      m[3 * i + c] = dot(v, y, n) / N;
    }
  }
  // For n = 2 with m = 1 and 3 along one axis this sum gives 4, as does the closed form of the
  // gradient routine: 2 (1 + 9) - 4^2 = 4.
  double f = 0;
  for (int i = 1; i < n; ++i)
    for (int j = 0; j < i; ++j)
      for (int c = 0; c < 3; ++c) {
        const double d = m[3 * i + c] - m[3 * j + c];
        f += d * d;
      }
  return f;
}

double test_spread_gradient(double* G, const double* X, const double* V, int n) {
  const i64 nn = i64(n) * n;
  MemDoubles work(3 * nn + 4 * i64(n) + 3);
  double* XV = work.data();
  double* w = XV + 3 * nn;
  double* m = w + n;
  double* S = m + 3 * i64(n);
  products(XV, X, V, n);
  expectations(w, m, S, XV, V, n);
  double f = -(S[0] * S[0] + S[1] * S[1] + S[2] * S[2]);
  for (int i = 0; i < n; ++i) {
    const double* mi = m + 3 * i;
    f += n * (mi[0] * mi[0] + mi[1] * mi[1] + mi[2] * mi[2]);
    // J_ic = df/dm_ic; G_i = 2 w_i (sum_c J_ic X_c v_i - Q_i v_i).
    double J[3], Q = 0;
    for (int c = 0; c < 3; ++c) J[c] = 2 * (n * mi[c] - S[c]), Q += J[c] * mi[c];
    double* g = G + i64(i) * n;
    const double* v = V + i64(i) * n;
    for (int r = 0; r < n; ++r) {
      // The Q term removes the part along v_i, because v_i.(sum_c J_c X_c v_i) = Q (v_i.v_i). G_i
      // is thus orthogonal to v_i, as it must be for an f that ignores column lengths.
      double s = -Q * v[r];
      for (int c = 0; c < 3; ++c) s += J[c] * XV[c * nn + i64(i) * n + r];
      g[r] = 2 * w[i] * s;
    }
  }
  return f;
}

void test_spread_hessian_vector(double* HD, const double* X, const double* V, const double* D,
                                int n) {
  const i64 nn = i64(n) * n;
  MemDoubles work(6 * nn + 8 * i64(n) + 6);
  double* XV = work.data();
  double* XD = XV + 3 * nn;
  double* w = XD + 3 * nn;
  double* m = w + n;
  double* dw = m + 3 * i64(n);
  double* dm = dw + n;
  double* S = dm + 3 * i64(n);
  double* dS = S + 3;
  products(XV, X, V, n);
  products(XD, X, D, n);
  expectations(w, m, S, XV, V, n);
  std::fill(dS, dS + 3, 0.0);
  for (int i = 0; i < n; ++i) {
    const double* v = V + i64(i) * n;
    const double* d = D + i64(i) * n;
    // Derivative of 1/(v.v) along d: v = (2, 0) and d = (1, 0) give w = 0.25 and dw = -2 * 2 / 16
    // = -0.25.
    dw[i] = -2 * dot(d, v, n) * w[i] * w[i];
    for (int c = 0; c < 3; ++c) {
      const double* xv = XV + c * nn + i64(i) * n;
      // The factor 2 relies on the symmetry of X_c, which makes d.X_c v equal to v.X_c d.
      dm[3 * i + c] = 2 * dot(d, xv, n) * w[i] + dot(v, xv, n) * dw[i];
      dS[c] += dm[3 * i + c];
    }
  }
  // A second pass is needed because dJ of each column contains dS, which is complete only after
  // the loop over all columns.
  for (int i = 0; i < n; ++i) {
    const double* mi = m + 3 * i;
    const double* dmi = dm + 3 * i;
    double J[3], dJ[3], Q = 0, dQ = 0;
    for (int c = 0; c < 3; ++c) {
      J[c] = 2 * (n * mi[c] - S[c]);
      dJ[c] = 2 * (n * dmi[c] - dS[c]);
      Q += J[c] * mi[c];
      dQ += J[c] * dmi[c] + dJ[c] * mi[c];
    }
    const double* v = V + i64(i) * n;
    const double* d = D + i64(i) * n;
    double* h = HD + i64(i) * n;
    for (int r = 0; r < n; ++r) {
      // Product rule on G_i / 2 = w sum_c J_c X_c v - Q w v, collected by the vectors d, v, X_c d
      // and X_c v.
      double s = -Q * w[i] * d[r] - (w[i] * dQ + Q * dw[i]) * v[r];
      for (int c = 0; c < 3; ++c)
        s += w[i] * J[c] * XD[c * nn + i64(i) * n + r] +
             (dJ[c] * w[i] + J[c] * dw[i]) * XV[c * nn + i64(i) * n + r];
      h[r] = 2 * s;
    }
  }
}

void test_spread_ascent(const double* X, int n) {
  const i64 nn = i64(n) * n;
  MemDoubles work(4 * nn);
  double* V = work.data();
  double* G = V + nn;
  double* D = G + nn;
  double* HD = D + nn;
  std::fill(V, V + nn, 0.0);
  for (int i = 0; i < n; ++i) V[i + i64(i) * n] = 1;
  for (int step = 0; step < 500; ++step) {
    const double f = test_spread_gradient(G, X, V, n);
    // From here G is minus the gradient, so D points downhill and the negative t below moves V
    // uphill. Changing only one of the two signs would turn the ascent into a descent.
    for (i64 k = 0; k < nn; ++k) G[k] = -G[k];
    const double gn = std::sqrt(dot(G, G, nn));
    // Written as a negated comparison so that a NaN norm ends the loop too.
    if (!(gn > 0)) {
      // A zero gradient (a stationary V, or n = 1) gives no direction.
      if (run_state.master)
        std::printf("f=%17.10e xg=%15.10lf xy=%15.10lf\n zero gradient: the ascent ends\n", f, 0.0,
                    0.0);
      break;
    }
    for (i64 k = 0; k < nn; ++k) D[k] = G[k] / gn;
    test_spread_hessian_vector(HD, X, V, D, n);
    const double xg = dot(D, G, nn), xy = dot(D, HD, nn);
    if (run_state.master) std::printf("f=%17.10e xg=%15.10lf xy=%15.10lf\n", f, xg, xy);
    // A fixed step of length 0.01 along the gradient of f: the Newton
    // length min(-xg/xy, -0.01) for negative curvature is never shorter, and
    // at zero curvature it is not defined.
    const double t = -0.01;
    // D is orthogonal to V column by column, so apart from rounding a step can only lengthen the
    // columns. The squared norm of V grows by 1e-4 per step, from n to at most n + 0.05, and w
    // stays finite without renormalizing.
    for (i64 k = 0; k < nn; ++k) V[k] += t * D[k];
  }
  if (run_state.master) {
    std::printf("V:\n");
    out_print_matrix(V, n, n, 0);
  }
}

} // namespace talvero
