#include "integrals/hermite/hermite_expansion.hpp"

namespace talvero {

namespace {

// Zeros written above the highest meaningful entry of every row.
constexpr int kTail = 4;

// One step of the recurrence: row nw (t = 0 ... n+1) from row old (t = 0 ...
// n), x the centre offset of the raised index; then the zero tail.
inline void hermite_step(double* nw, const double* old, int n, double x, double d) {
  if (n == 0) {
    nw[0] = -x * old[0];
  } else {
    nw[0] = -x * old[0] + old[1];
    for (int t = 1; t < n; ++t)
      nw[t] = (d * old[t - 1] - x * old[t]) + static_cast<double>(t + 1) * old[t + 1];
    nw[n] = d * old[n - 1] - x * old[n];
  }
  nw[n + 1] = d * old[n];
  for (int t = n + 2; t <= n + 1 + kTail; ++t) nw[t] = 0.0;
}

// The terms of the order-p centre-derivative rule of a factor of power k and
// exponent e, as shifts of the power with their coefficients, the raising
// term first; terms with a negative power are left out.
struct Rule {
  int count = 0;
  int shift[4] = {};
  double coef[4] = {};
  void add(int k, int s, double c) {
    if (k + s < 0) return;
    shift[count] = s;
    coef[count] = c;
    ++count;
  }
};

inline Rule derivative_rule(int p, int k, double e) {
  Rule r;
  const double e2 = 2.0 * e;
  const double kd = static_cast<double>(k);
  switch (p) {
  case 0: r.add(k, 0, 1.0); break;
  case 1:
    r.add(k, 1, e2);
    r.add(k, -1, -kd);
    break;
  case 2:
    r.add(k, 2, e2 * e2);
    r.add(k, 0, -e2 * (2.0 * kd + 1.0));
    r.add(k, -2, kd * (kd - 1.0));
    break;
  default:
    r.add(k, 3, e2 * e2 * e2);
    r.add(k, 1, -(e2 * e2) * (3.0 * kd + 3.0));
    r.add(k, -1, e2 * (3.0 * kd * kd));
    r.add(k, -3, -kd * (kd - 1.0) * (kd - 2.0));
    break;
  }
  return r;
}

// out[i][j][t] = sum_{r,s} c_P(i, a; r) c_Q(j, b; s) in[i+r][j+s][t], each
// input row taken only up to its own highest meaningful order; zero tail to
// t = i + j + 4.
template <int P, int Q>
void deriv_table(double* out, const double* in, int jmax, int imax, double a, double b) {
  for (int i = 0; i <= imax; ++i) {
    const Rule ri = derivative_rule(P, i, a);
    for (int j = 0; j <= jmax; ++j) {
      const Rule rj = derivative_rule(Q, j, b);
      double* o = out + kHermitePlane * i + kHermiteRow * j;
      const int top = i + j + P + Q;
      for (int x = 0; x < ri.count; ++x) {
        for (int y = 0; y < rj.count; ++y) {
          const int ii = i + ri.shift[x], jj = j + rj.shift[y];
          const double c = ri.coef[x] * rj.coef[y];
          const double* src = in + kHermitePlane * ii + kHermiteRow * jj;
          if (x == 0 && y == 0) {
            // The raising term reaches the top of the row.
            for (int t = 0; t <= top; ++t) o[t] = c * src[t];
          } else {
            const int tmax = ii + jj;
            for (int t = 0; t <= tmax; ++t) o[t] += c * src[t];
          }
        }
      }
      for (int t = top + 1; t <= i + j + kTail; ++t) o[t] = 0.0;
    }
  }
}

} // namespace

void irec_hermite_e1d(double* table, int jmax, int imax, double xb, double xa, double p) {
  const double d = 0.5 / p;
  table[0] = 1.0;
  for (int t = 1; t <= kTail; ++t) table[t] = 0.0;
  // Rows (i, 0) along i, rows (0, j) along j, then every (i, j) along j.
  for (int i = 1; i <= imax; ++i)
    hermite_step(table + kHermitePlane * i, table + kHermitePlane * (i - 1), i - 1, xa, d);
  for (int j = 1; j <= jmax; ++j)
    hermite_step(table + kHermiteRow * j, table + kHermiteRow * (j - 1), j - 1, xb, d);
  for (int i = 1; i <= imax; ++i) {
    double* plane = table + kHermitePlane * i;
    for (int j = 1; j <= jmax; ++j)
      hermite_step(plane + kHermiteRow * j, plane + kHermiteRow * (j - 1), i + j - 1, xb, d);
  }
}

void irec_deriv_i(double* out, const double* in, int jmax, int imax, double a) {
  deriv_table<1, 0>(out, in, jmax, imax, a, 0.0);
}
void irec_deriv_j(double* out, const double* in, int jmax, int imax, double b) {
  deriv_table<0, 1>(out, in, jmax, imax, 0.0, b);
}
void irec_deriv_ii(double* out, const double* in, int jmax, int imax, double a) {
  deriv_table<2, 0>(out, in, jmax, imax, a, 0.0);
}
void irec_deriv_jj(double* out, const double* in, int jmax, int imax, double b) {
  deriv_table<0, 2>(out, in, jmax, imax, 0.0, b);
}
void irec_deriv_ij(double* out, const double* in, int jmax, int imax, double b, double a) {
  deriv_table<1, 1>(out, in, jmax, imax, a, b);
}
void irec_deriv_iij(double* out, const double* in, int jmax, int imax, double b, double a) {
  deriv_table<2, 1>(out, in, jmax, imax, a, b);
}
void irec_deriv_ijj(double* out, const double* in, int jmax, int imax, double b, double a) {
  deriv_table<1, 2>(out, in, jmax, imax, a, b);
}
void irec_deriv_iiij(double* out, const double* in, int jmax, int imax, double b, double a) {
  deriv_table<3, 1>(out, in, jmax, imax, a, b);
}
void irec_deriv_ijjj(double* out, const double* in, int jmax, int imax, double b, double a) {
  deriv_table<1, 3>(out, in, jmax, imax, a, b);
}
void irec_deriv_iijj(double* out, const double* in, int jmax, int imax, double b, double a) {
  deriv_table<2, 2>(out, in, jmax, imax, a, b);
}

} // namespace talvero
