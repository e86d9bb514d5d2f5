// Polynomial-expansion functionals VGGA, VGGA#1 and VT2 at one point.
#include "dft/functionals/xc_expansions.hpp"

#include <cmath>

#include "dft/functionals/functional_names.hpp"

namespace talvero {

namespace {

constexpr double kK = 1.2407009817988;  // 4/3 of the Slater constant
constexpr double kRhoMin = 1e-10;
constexpr int kMax = XC_POLY_MAX_ORDER;

// Powers x^0 .. x^(n-1) (x^0 = 1 also for x = 0).
inline void powers(double* out, double x, int n) {
  double v = 1.0;
  for (int i = 0; i < n; ++i) {
    out[i] = v;
    v *= x;
  }
}

bool expansion_order_ok(int v) { return v >= 0 && v <= kMax; }

// Orders the form can use without leaving the power arrays or p[32].
bool orders_valid(const int* n) {
  // The range test on each order runs before the product, so two negative orders cannot multiply
  // to an acceptable count. With a limit of 32 entries, L = M = N = 3 takes 29 as VGGA and exactly
  // 32 as VGGA#1. N is not looked at for VT2.
  const int L = n[0], M = n[1], N = n[2];
  switch (n[4]) {
    case XC_POLY_VGGA:
      return expansion_order_ok(L) && expansion_order_ok(M) && expansion_order_ok(N) && L * M * N + 2 <= XC_POLY_MAX_COUNT;
    case XC_POLY_VGGA1:
      return expansion_order_ok(L) && expansion_order_ok(M) && expansion_order_ok(N) &&
             N * (L * M + 1) + 2 <= XC_POLY_MAX_COUNT;
    case XC_POLY_VT2:
      return expansion_order_ok(L) && expansion_order_ok(M) && L * M <= XC_POLY_MAX_COUNT;
    default:
      return false;
  }
}

// Variables and powers of the VGGA forms at a point with rho >= 1e-10.
struct vgga_point {
  double r, V, t, U;
  double Vp[kMax], Up[kMax], Dp[kMax];
};

void vgga_setup(vgga_point& s, const double* pt, const double* p, int L, int M, int N) {
  const double rho = pt[0];
  const double g2 = pt[1] * pt[1] + pt[2] * pt[2] + pt[3] * pt[3];
  const double tau = pt[4];
  s.r = std::cbrt(rho);
  s.V = s.r / (p[0] + s.r);
  const double rr = rho * s.r;
  s.t = g2 / (rr * rr);
  s.U = s.t / (p[1] + s.t);
  // N = 1 uses D^0 = 1 alone, so D is formed from N = 2 on. With tau <= 0 it falls back to 0,
  // which avoids the division and drops the terms with k >= 1. For rho = tau = g2 = 1, D is 0.75.
  const double D = (N >= 2 && tau > 0.0) ? (rho * tau - 0.25 * g2) / (rho * tau) : 0.0;
  powers(s.Vp, s.V, L);
  powers(s.Up, s.U, M);
  powers(s.Dp, D, N);
}

// Powers of Z and B of the VT2 form at a point with rho >= 1e-10.
void vt2_setup(double* Zp, double* Bp, const double* pt, int L, int M) {
  const double rho = pt[0];
  const double g2 = pt[1] * pt[1] + pt[2] * pt[2] + pt[3] * pt[3];
  const double tau = pt[4], X = pt[5], Y = pt[6];
  const double Z = tau > 0.0 ? (rho * tau - 0.25 * g2) / (rho * tau) : 0.0;
  const double B = Y > 0.0 ? (rho * Y - X * X) / (rho * Y) : 0.0;
  powers(Zp, Z, L);
  powers(Bp, B, M);
}

} // namespace

void xc_poly_value(double* value, const double* pt, const double* p, const int* n) {
  if (pt[0] < kRhoMin) {
    *value = 0.0;
    return;
  }
  const int form = n[4];
  // The density test comes first, so a low density gives 0 for an unknown form too; above the
  // cut-off an unknown form returns with *value as the caller left it.
  if (form != XC_POLY_VGGA && form != XC_POLY_VGGA1 && form != XC_POLY_VT2) return;
  if (!orders_valid(n)) {
    *value = 0.0;
    return;
  }
  const int L = n[0], M = n[1], N = n[2];

  if (form == XC_POLY_VT2) {
    double Zp[kMax], Bp[kMax];
    vt2_setup(Zp, Bp, pt, L, M);
    double F = 0.0;
    for (int k = 0; k < M; ++k) {
      const double* c = p + L * k;
      double s = 0.0;
      for (int i = 0; i < L; ++i) s += c[i] * Zp[i];
      F += s * Bp[k];
    }
    *value = -kK * std::cbrt(pt[0]) * F;
    return;
  }

  if (N == 0) {
    *value = 0.0;
    return;
  }
  vgga_point s;
  vgga_setup(s, pt, p, L, M, N);
  // Product coefficients start right after p[0] and p[1] for VGGA; VGGA#1 puts its N additive
  // coefficients in between, so with N = 2 its products start at p[4].
  const double* c = p + (form == XC_POLY_VGGA ? 2 : N + 2);
  double F = 0.0;
  for (int k = 0; k < N; ++k) {
    double sk = 0.0;
    for (int j = 0; j < M; ++j) {
      const double* cj = c + L * (j + M * k);
      double sj = 0.0;
      for (int a = 0; a < L; ++a) sj += cj[a] * s.Vp[a];
      sk += sj * s.Up[j];
    }
    F += sk * s.Dp[k];
  }
  double f = -kK * s.r * F;
  if (form == XC_POLY_VGGA1) {
    // The additive terms carry no factor -K r, so they join after the scaling.
    for (int k = 0; k < N; ++k) f += p[2 + k] * s.Dp[k];
  }
  *value = f;
}

void xc_poly_param_gradient(double* weight, const double* pt, double* acc, const double* p,
                            const int* n) {
  if (pt[0] < kRhoMin) {
    *weight = 0.0;
    return;
  }
  const int form = n[4];
  // The orders are checked before any index is formed from them; on refusal both acc and *weight
  // stay as they were.
  if (!orders_valid(n)) return;  // also every form other than 0, 1, 2
  const int L = n[0], M = n[1], N = n[2];
  const double W = *weight;

  if (form == XC_POLY_VT2) {
    if (M == 0) return;
    double Zp[kMax], Bp[kMax];
    vt2_setup(Zp, Bp, pt, L, M);
    const double w = -kK * std::cbrt(pt[0]) * W;
    // f is linear in these coefficients, so each derivative is w times the basis product Z^i B^k
    // and p itself is not read.
    for (int k = 0; k < M; ++k) {
      const double wb = w * Bp[k];
      double* ak = acc + L * k;
      for (int i = 0; i < L; ++i) ak[i] += wb * Zp[i];
    }
    return;
  }

  if (N == 0) return;
  vgga_point s;
  vgga_setup(s, pt, p, L, M, N);
  const double w = -kK * s.r * W;
  const int off = form == XC_POLY_VGGA ? 2 : N + 2;
  const double* c = p + off;
  double* ac = acc + off;
  // dF/dV and dF/dU with the derivative powers a V^(a-1), j U^(j-1).
  double dVp[kMax], dUp[kMax];
  // The lowest power is set apart because its derivative is 0 and a - 1 would index before the
  // array. Using the stored power below, not V^a / V, also keeps V = 0 finite.
  for (int a = 0; a < L; ++a) dVp[a] = a == 0 ? 0.0 : a * s.Vp[a - 1];
  for (int j = 0; j < M; ++j) dUp[j] = j == 0 ? 0.0 : j * s.Up[j - 1];
  double dFdV = 0.0, dFdU = 0.0;
  for (int k = 0; k < N; ++k) {
    const double wd = w * s.Dp[k];
    for (int j = 0; j < M; ++j) {
      const int base = L * (j + M * k);
      const double* cj = c + base;
      double* aj = ac + base;
      const double wdu = wd * s.Up[j];
      double sv = 0.0, sdv = 0.0;
      for (int a = 0; a < L; ++a) {
        aj[a] += wdu * s.Vp[a];
        sv += cj[a] * s.Vp[a];
        sdv += cj[a] * dVp[a];
      }
      // These two sums leave out w, unlike the line that fills aj; it is applied once at the end.
      dFdV += sdv * s.Up[j] * s.Dp[k];
      dFdU += sv * dUp[j] * s.Dp[k];
    }
  }
  if (form == XC_POLY_VGGA1) {
    for (int k = 0; k < N; ++k) acc[2 + k] += W * s.Dp[k];
  }
  // p[0] and p[1] act through V and U: dV/dp[0] = -V/(p[0] + r) and dU/dp[1] = -U/(p[1] + t). With
  // r = p[0] = 1, V is 0.5 and its derivative -0.25. For L = 0 or M = 0 the expansion has no
  // product terms and both derivatives vanish.
  if (L > 0 && M > 0) {
    acc[0] -= w * dFdV * s.V / (p[0] + s.r);
    acc[1] -= w * dFdU * s.U / (p[1] + s.t);
  }
}

} // namespace talvero
